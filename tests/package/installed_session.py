"""What the installed-package tests share: the bundle read as the platform reads it, a whole
session (Open over TCP, UploadGoods in packages, ClearGoods, Close) of an add-in taken from the
bundle against the simulator, driven through v8host, with the demo's goods and checks; and the
installed tavrix-scale asked for a scale's status."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True
sys.path.insert(0, str(SOURCE / "tools" / "demo"))
import demo  # noqa: E402
import goods as sample  # noqa: E402

BUNDLE_NS = "{http://v8.1c.ru/8.2/addin/bundle}"
PACKAGE = 10
GOODS = 120


class Failure(Exception):
    pass


def version():
    return (SOURCE / "VERSION").read_text(encoding="utf-8").strip()


def manifest(bundle):
    """(os, arch, type, path) of each component of the bundle's MANIFEST.XML."""
    with zipfile.ZipFile(bundle) as z:
        root = ET.fromstring(z.read("MANIFEST.XML"))
    if root.tag != BUNDLE_NS + "bundle":
        raise Failure(f"MANIFEST.XML's root is {root.tag}")
    return [(c.get("os"), c.get("arch"), c.get("type"), c.get("path"))
            for c in root if c.tag == BUNDLE_NS + "component"]


def extract_addin(bundle, os_name, arch, into):
    """The add-in the bundle gives for that system, as a file of its own in `into`."""
    for o, a, _, path in manifest(bundle):
        if (o, a) == (os_name, arch):
            with zipfile.ZipFile(bundle) as z:
                target = Path(into) / path
                target.write_bytes(z.read(path))
            return target
    raise Failure(f"the bundle has no add-in for {os_name} {arch}")


class CommandHost(demo.Host):
    """demo's host, with v8host started by a command (under Wine: the runner and the .exe)."""

    def __init__(self, command, addin, env, work):
        self.err = open(work / "v8host.err", "w")
        self.proc = subprocess.Popen([*command, "--addin", addin, "run"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.err, text=True,
                                     encoding="utf-8", env=env)
        self.out = demo.LineReader(self.proc.stdout)


class NativeSimulator:
    """The simulator program given, run as it is (with `extra` arguments), in the shape
    demo.Simulator takes a build."""

    def __init__(self, program, extra=()):
        self.programs = {"scale-sim": program}
        self.extra = list(extra)

    def command(self, program, *args):
        return [str(program), *args, *self.extra]

    path = staticmethod(str)


def run_session(v8host, addin, simulator, env, work, host_path=str):
    """The session; raises Failure with what went wrong. `host_path` turns a path of this system
    into one the add-in's system opens."""
    goods = sample.make_goods(GOODS)
    expected = {g.plu: sample.plu_record(g) for g in goods}
    packages = [goods[i:i + PACKAGE] for i in range(0, len(goods), PACKAGE)]
    for n, package in enumerate(packages):
        (work / f"package{n:03d}.xml").write_text(sample.table_xml(package), encoding="utf-8")
    sim = demo.Simulator(NativeSimulator(simulator), work, serial=False)
    host = None
    try:
        host = CommandHost(v8host, host_path(str(addin)), env, work)
        got = host.call("GetVersion")["ret"]["value"]
        if got != version():
            raise Failure(f"GetVersion gives {got}, VERSION says {version()}")
        page = host.succeeded("GetParameters", "-")["params"][0]["value"]
        ours = {"PortType": 1, "IP": "127.0.0.1", "TCPPort": sim.scale["tcp"], "Timeout": 500,
                "LogFileName": host_path(str(work)), "Debuge": True, **sample.SETTINGS}
        for name, kind, default, _ in demo.settings_from_page(page):
            host.succeeded("SetParameter", demo.text_arg(name),
                           demo.value_arg(kind, ours.get(name, default)))
        device = host.succeeded("Open", "-")["params"][0]["value"]
        for n in range(len(packages)):
            status = "LAST" if n == len(packages) - 1 else ""
            package_file = host_path(str(work / f"package{n:03d}.xml"))
            host.succeeded("UploadGoods", demo.text_arg(device), f"s:@{package_file}",
                           demo.text_arg(status))
        problems, counts = demo.check_scale(sim.dump(work / "after-upload.json"), goods,
                                            expected, "tcp")
        host.succeeded("ClearGoods", demo.text_arg(device))
        deadline = time.monotonic() + 30
        while True:
            cleared = sim.dump(work / "after-clear.json")
            if any(r["name"] == "CMD_TCP_RESET_FILES" for r in cleared["requests"]):
                break
            if time.monotonic() > deadline:
                problems.append("ClearGoods: no reset reached the scale within 30 s")
                break
            time.sleep(0.1)
        if cleared["plu"]:
            problems.append(f"after ClearGoods the scale still holds {len(cleared['plu'])}")
        host.succeeded("Close", demo.text_arg(device))
        status = host.close()
        host = None
        if status != 0:
            problems.append(f"v8host ended with status {status}")
        loaded = [line for line in demo.read_log(work / "TavrixLBSDrvN8.log")
                  if "Successfully loaded" in line]
        if len(loaded) != 1 or not loaded[0].endswith(f"Successfully loaded {len(goods)} pieces"):
            problems.append(f"the log's count of loaded records: {loaded}")
        if problems:
            raise Failure("; ".join(problems))
        return counts
    except demo.Failure as e:
        raise Failure(str(e)) from e
    finally:
        if host:
            host.close()
        sim.stop()


TOOL_WAIT_S = 120  # under Wine on a loaded machine a program's start takes its time


def tool_status(tool, simulator, env, work):
    """`tool status 127.0.0.1:PORT --json` (`tool` the command that runs the installed program)
    against the simulator: the scale answers the presence check, takes the connection and gives
    the file mask the simulator holds. Raises Failure otherwise."""
    # A file mask of its own, which the tool can only give by asking the scale.
    sim = demo.Simulator(NativeSimulator(simulator, ["--mask", "0x0a"]), work, serial=False)
    try:
        host = f"127.0.0.1:{sim.scale['tcp']}"
        done = subprocess.run([*tool, "status", host, "--json"], env=env, capture_output=True,
                              text=True, encoding="utf-8", errors="replace",
                              timeout=TOOL_WAIT_S)
        if done.returncode != 0:
            raise Failure(f"tavrix-scale status {host}: status {done.returncode}\n"
                          f"{done.stdout}{done.stderr}")
        doc = json.loads(done.stdout)
        result = doc["result"]
        mask = sim.dump(work / "after-status.json")["mask"]
        if not (doc["ok"] and result["presence"]["answered"] and
                result["connection"]["connected"] and result["mask"] == mask):
            raise Failure(f"tavrix-scale status {host}: {done.stdout.strip()} (the simulator's "
                          f"mask {mask})")
        return (f"presence in {result['presence']['ms']} ms, connected in "
                f"{result['connection']['ms']} ms, mask {result['mask']:#06x}")
    finally:
        sim.stop()


class Report:
    """Checks by name, each passed, failed or skipped with why; the closing count line."""

    def __init__(self, suite):
        self.suite = suite
        self.counts = {"passed": 0, "failed": 0, "skipped": 0}
        # The suite's scratch folder: removed at the end when all passed, else kept to look at.
        self.work = Path(tempfile.mkdtemp(prefix=f"tavrix-{suite}-test-"))

    def check(self, name, fn, *args):
        try:
            detail = fn(*args)
        except (Failure, OSError, subprocess.SubprocessError, KeyError, ValueError) as e:
            self.counts["failed"] += 1
            print(f"FAILED  {self.suite}: {name}: {e}", flush=True)
            return False
        self.counts["passed"] += 1
        print(f"ok      {self.suite}: {name}" + (f" ({detail})" if detail else ""), flush=True)
        return True

    def skip(self, name, why):
        self.counts["skipped"] += 1
        print(f"SKIPPED {self.suite}: {name}: {why}", flush=True)

    def finish(self):
        c = self.counts
        if c["failed"]:
            print(f"{self.suite}: work files kept in {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)
        print(f"{self.suite}: {c['passed']} passed, {c['failed']} failed, {c['skipped']} skipped")
        return 1 if c["failed"] else 0


def env_without_settings(work):
    """This process's environment with no registry or log settings of the user's."""
    env = dict(os.environ)
    env.pop("TAVRIX_REGISTRY", None)
    config = work / "config"
    config.mkdir(exist_ok=True)
    env["XDG_CONFIG_HOME"] = str(config)
    env["LOCALAPPDATA"] = str(work)
    return env
