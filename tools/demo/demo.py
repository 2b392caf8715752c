#!/usr/bin/env python3
"""make demo: the add-in uploads a goods table through the real scale library to the scale
simulator, driven through v8host as the host's equipment library drives it; then the scale's PLU
table is checked against the goods table, record by record and byte by byte.

Usage: demo.py --build BUILD_DIR [--serial] [--goods N]
A Windows build (build/win32, build/win64) runs its own programs, the add-in and the scale library
under Wine with the build's prefix, over TCP.
Exit status: 0 when the scale holds exactly the records sent; 1 when anything differs or fails.
"""

import argparse
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr
from pathlib import Path

# The demo leaves nothing behind in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import goods as sample  # noqa: E402

PACKAGE = 10
CALL_WAIT_S = 60  # generous: a package of ten takes milliseconds
COM_NUMBER = 7  # the name the pseudo-terminal gets in the registry
CLASSES = {"": "T_TavrixLBSDrv", "4": "T_TavrixLBSDrv4"}


class Failure(Exception):
    pass


def pe_machine(path):
    """The machine field of a Windows program's PE header (0x14c x86, 0x8664 x86-64), or None."""
    data = Path(path).read_bytes()[:4096]
    if data[:2] != b"MZ" or len(data) < 64:
        return None
    pe = int.from_bytes(data[60:64], "little")
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    return int.from_bytes(data[pe + 4:pe + 6], "little")


class Build:
    """The build's programs, and how to run them: natively, or a Windows build's under Wine with
    the build's own prefix (cmake/wine-run.sh), which sees this system's files on drive Z:."""

    def __init__(self, build_dir):
        self.bin = build_dir / "bin"
        self.windows = (self.bin / "v8host.exe").exists()
        if self.windows:
            self.addin = self.bin / "tavrixdrv_n8.dll"
            # One DLLPath serves both kinds of host: the 64-bit add-in loads zel64.dll.
            bits64 = self.addin.exists() and pe_machine(self.addin) == 0x8664
            self.zel = self.bin / ("zel64.dll" if bits64 else "zel.dll")
            self.programs = {"scale-sim": self.bin / "scale-sim.exe",
                             "v8host": self.bin / "v8host.exe"}
            self.prefix = build_dir / "wineprefix"
            self.wine_run = Path(__file__).resolve().parents[2] / "cmake" / "wine-run.sh"
        else:
            self.addin = self.bin / "libtavrixdrv_n8.so"
            self.zel = self.bin / "libzel.so"
            self.programs = {"scale-sim": self.bin / "scale-sim", "v8host": self.bin / "v8host"}
        for f in [*self.programs.values(), self.addin, self.zel]:
            if not f.exists():
                raise Failure(f"{f} is missing: build first (make demo builds it)")

    def path(self, path):
        """A path of this system as the build's programs name it."""
        return "Z:" + str(path).replace("/", "\\") if self.windows else str(path)

    def command(self, program, *args):
        if not self.windows:
            return [str(program), *args]
        return ["sh", str(self.wine_run), str(self.prefix), str(program), *args]

    def start(self):
        """Under Wine: the prefix made on first use, for the build's architecture (the program
        tells it), and Wine's start-up kept out of the upload's timing."""
        if self.windows:
            subprocess.run(self.command(self.programs["v8host"], "--help"), check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def import_registry(self, work, name, text):
        """Windows: the keys of a .reg text go into the prefix's registry; the file's path."""
        path = work / name
        path.write_text(text, encoding="utf-16")
        result = subprocess.run(self.command("regedit", "/S", self.path(path)),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if result.returncode != 0:
            raise Failure(f"regedit could not import {path}")
        return path


class LineReader:
    """The lines a child writes, read on a thread of their own so that a wait can end."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            self.lines.put(line.rstrip("\r\n"))
        self.lines.put(None)

    def next(self, what, wait_s=CALL_WAIT_S):
        try:
            line = self.lines.get(timeout=wait_s)
        except queue.Empty:
            raise Failure(f"no answer within {wait_s} s to {what}")
        if line is None:
            raise Failure(f"the program ended before answering {what}")
        return line


class Simulator:
    def __init__(self, build, work, serial):
        self.build = build
        self.err = open(work / "scale-sim.err", "w")
        args = ["--exit-on-eof", "--max-requests", "100000"]
        if serial:
            # The pace of the real line the driver sets up, so that the time shown is a line's.
            args += ["--baud", "57600"]
        else:
            args += ["--serial", "off"]
        args = build.command(build.programs["scale-sim"], *args)
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.err, text=True, encoding="utf-8")
        self.out = LineReader(self.proc.stdout)
        self.scale = json.loads(self.out.next("the start-up", 10))
        ready = json.loads(self.out.next("the start-up", 10))
        if self.scale.get("event") != "scale" or ready.get("event") != "ready":
            raise Failure("the simulator did not start as expected")

    def dump(self, path):
        self.proc.stdin.write(f"dump {self.build.path(path)}\n")
        self.proc.stdin.flush()
        reply = json.loads(self.out.next("dump"))
        if reply.get("event") != "ok":
            raise Failure(f"the simulator's dump failed: {reply}")
        return json.loads(Path(path).read_text(encoding="utf-8"))["scales"][0]

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.terminate()
                self.proc.wait(10)
        self.err.close()


def text_arg(text):
    escaped = (text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
               .replace("\r", "\\r").replace("\t", "\\t"))
    return f's:"{escaped}"'


class Host:
    """v8host running the add-in; one call a line, each answered before the next is chosen."""

    def __init__(self, build, env, work, class_name):
        self.err = open(work / "v8host.err", "w")
        args = build.command(build.programs["v8host"], "--addin", build.path(build.addin),
                             "--class", class_name, "run")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.err, text=True,
                                     encoding="utf-8", env=env)
        self.out = LineReader(self.proc.stdout)

    def call(self, method, *args):
        line = " ".join([method, *args])
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        result = json.loads(self.out.next(method))
        if not result.get("ok"):
            raise Failure(f"{method}: the host could not call it: {result}")
        if result.get("errors"):
            raise Failure(f"{method}: the add-in reported to the host: {result['errors']}")
        return result

    def succeeded(self, method, *args):
        """The call, and on a false result GetLastError, as the host's library does."""
        result = self.call(method, *args)
        if result["ret"]["value"] is not True:
            last = self.call("GetLastError", "-")
            raise Failure(f"{method} returned false; GetLastError: {last['ret']['value']}, "
                          f"{last['params'][0]['value']!r}")
        return result

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(30)
        self.err.close()
        return self.proc.returncode


def settings_from_page(document):
    """Each setting of the settings page with its type and default, in page order."""
    root = ET.fromstring(document)
    return [(p.get("Name"), p.get("TypeValue"), p.get("DefaultValue"), p)
            for p in root.iter("Parameter")]


def xml_value(kind, value):
    """A setting's value in the XML form of a ConnectionParameters document."""
    if kind == "Number":
        return str(int(value))
    if kind == "Boolean":
        return "true" if str(value).lower() in ("true", "1") else "false"
    return str(value)


def parameters_xml(values):
    rows = "".join(f"<Parameter Name={quoteattr(n)} Value={quoteattr(str(v))}/>" for n, v in values)
    return f'<?xml version="1.0" encoding="UTF-8"?><Parameters>{rows}</Parameters>'


def value_arg(kind, value):
    if kind == "Number":
        return f"i:{int(value)}"
    if kind == "Boolean":
        return "b:" + ("true" if str(value).lower() in ("true", "1") else "false")
    return text_arg(str(value))


DRIVER_KEY = r"HKEY_CURRENT_USER\Software\Kelvaro\TavrixLBSDrvN8"


def registry_text(keys):
    """A .reg file's text: `keys` maps a key to its values, or to None to remove the key."""
    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, values in keys.items():
        if values is None:
            lines += [f"[-{key}]", ""]
            continue
        lines.append(f"[{key}]")
        for name, text in values.items():
            escaped = text.replace("\\", "\\\\").replace('"', '\\"')
            lines.append(f'"{name}"="{escaped}"')
        lines.append("")
    return "\r\n".join(lines)


def set_registry(build, work, serial_device):
    """DLLPath names the build's bin folder (with the final separator), and the serial line
    gets its COM name: in a registry file of the demo's own on Linux, in the prefix's registry
    under Wine. The environment for the host."""
    keys = {DRIVER_KEY: {"DLLPath": build.path(build.bin) + ("\\" if build.windows else "/")}}
    if serial_device:
        keys[r"HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM"] = {
            serial_device: f"COM{COM_NUMBER}"}
    env = dict(os.environ, LOCALAPPDATA=build.path(work))
    if build.windows:
        build.import_registry(work, "registry.reg", registry_text(keys))
    else:
        registry = work / "registry.reg"
        registry.write_text(registry_text(keys), encoding="utf-8")
        env["TAVRIX_REGISTRY"] = str(registry)
    return env


def check_scale(scale, goods, expected, via):
    """What the scale holds and what it was sent, against the goods table; the problems."""
    problems = []
    held = {r["key"]: r for r in scale["plu"]}
    wanted = {g.plu: (g, expected[g.plu]) for g in goods}
    missing = sorted(set(wanted) - set(held))
    extra = sorted(set(held) - set(wanted))
    if missing:
        problems.append(f"{len(missing)} records missing, first PLU {missing[0]}")
    if extra:
        problems.append(f"{len(extra)} records the goods table does not have, first {extra[0]}")
    byte_equal = field_equal = 0
    for plu in sorted(set(held) & set(wanted)):
        g, record = wanted[plu]
        got = held[plu]
        if got["hex"] == record.hex() and got["size"] == len(record):
            byte_equal += 1
        elif len(problems) < 10:
            problems.append(f"PLU {plu}: held {got['hex']}, expected {record.hex()}")
        f = got.get("fields") or {}
        want = {"name": g.name, "sostav": g.description, "code": g.code,
                "price": sample.price_units(g.price, sample.SETTINGS["FPriceDelim"]),
                "dategoden": g.shelf_life * 1440,
                "prefix": sample.SETTINGS["PrefixWeight" if g.is_weighed() else "PrefixPiece"]}
        if all(f.get(k) == v for k, v in want.items()):
            field_equal += 1
        elif len(problems) < 10:
            problems.append(f"PLU {plu}: decoded {f}, goods table says {want}")

    frames = [r for r in scale["requests"] if r["name"] == "CMD_TCP_DFILE"]
    frame_ok = 0
    for frame, g in zip(frames, goods):
        record = expected[g.plu]
        header = bytes([101]) + (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + \
            len(record).to_bytes(2, "little")
        if (frame["data"] == (header + record).hex() and frame["via"] == via
                and frame["answer"] == "CMD_TCP_ACK_DFILE"):
            frame_ok += 1
        elif len(problems) < 10:
            problems.append(f"frame {frame['seq']} ({frame['via']}, {frame['answer']}) is not "
                            f"PLU {g.plu}'s single-chunk record")
    if len(frames) != len(goods):
        problems.append(f"{len(frames)} CMD_TCP_DFILE frames came for {len(goods)} goods")
    polls = [r for r in scale["requests"] if r["name"] == "CMD_UDP_POLL"]
    poll_via = "udp" if via == "tcp" else via
    if not polls or any(p["via"] != poll_via for p in polls):
        problems.append(f"the presence check did not come by {poll_via}")
    return problems, {"held": len(held), "byte_equal": byte_equal, "field_equal": field_equal,
                      "frames": len(frames), "frames_ok": frame_ok, "polls": len(polls)}


def read_log(path):
    if not path.exists():
        return []
    return [line for line in path.read_bytes().decode("cp1251").split("\r\n") if line]


def show_log(lines):
    """The add-in's log, with the uploads of the packages folded into one line."""
    upload = []
    for line in lines:
        message = line[23:]
        if message.startswith("UploadGoods {") or message.startswith("Found ") \
                or message in ("True}", "False}") and upload:
            upload.append(message)
            continue
        if upload:
            calls = sum(1 for m in upload if m.startswith("UploadGoods {"))
            print(f"     ... {calls} × UploadGoods {{ Found N items  True}} ...")
            upload = []
        print("    " + line)
    if upload:
        print(f"     ... {len(upload)} lines of UploadGoods ...")


def meet_old(host, s, args, work, build):
    """The class of revision 2001, as the host's library drives it: the settings one by one
    through SetParameter, then Open. The DeviceID."""
    print("== The host's equipment library meets the driver")
    version = host.call("GetVersion")["ret"]["value"]
    desc = host.succeeded("GetDescription", *["-"] * 7)["params"]
    print(f"   GetVersion: {version}; GetDescription: {desc[0]['value']!r}, "
          f"equipment type {desc[2]['value']}, interface revision {desc[3]['value']}")
    page = host.succeeded("GetParameters", "-")["params"][0]["value"]
    settings = settings_from_page(page)
    ours = {"PortType": 0 if args.serial else 1, "IP": "127.0.0.1", "TCPPort": s["tcp"],
            "Timeout": 500, "LogFileName": build.path(work), "Debuge": True}
    if args.serial:
        names = {i.text: i.get("Value") for p in settings if p[0] == "PortNumber"
                 for i in p[3].iter("Item")}
        if f"COM{COM_NUMBER}" not in names:
            raise Failure(f"the settings page does not offer COM{COM_NUMBER}: {names}")
        ours["PortNumber"] = names[f"COM{COM_NUMBER}"]
    ours.update(sample.SETTINGS)
    for name, kind, default, _ in settings:
        host.succeeded("SetParameter", text_arg(name),
                       value_arg(kind, ours.get(name, default)))
    print(f"   GetParameters: {len(settings)} settings; SetParameter for each: "
          + ", ".join(f"{k}={v}" for k, v in ours.items() if k != "LogFileName"))
    host.call("GetAdditionalActions", "-")
    return host.succeeded("Open", "-")["params"][0]["value"]


def meet_current(host, s, args, work, build):
    """The class of revision 4005, as the host's current library drives it: the revision, the
    XML description, the settings page, automatic setup (by the scale's address here: the demo
    broadcasts nowhere), then one ConnectionParameters document. The DeviceID."""
    print("== The host's current equipment library meets the driver")
    revision = host.call("GetInterfaceRevision")["ret"]["value"]
    desc = host.succeeded("GetDescription", "-")["params"][0]["value"]
    attrs = ET.fromstring(desc).attrib
    print(f"   GetInterfaceRevision: {revision}; GetDescription: {attrs['Name']!r}, "
          f"version {attrs['DriverVersion']}, AutoSetup {attrs['AutoSetup']}")
    page = host.succeeded("EquipmentParameters", text_arg(attrs["EquipmentType"]), "-")
    settings = settings_from_page(page["params"][1]["value"])
    ours = {"PortType": 0 if args.serial else 1, "IP": "127.0.0.1", "TCPPort": s["tcp"],
            "Timeout": 500, "LogFileName": build.path(work), "Debuge": True}
    ours.update(sample.SETTINGS)
    if args.serial:
        ours["PortNumber"] = COM_NUMBER
    values = [("EquipmentType", attrs["EquipmentType"])] + [
        (name, xml_value(kind, ours.get(name, default))) for name, kind, default, _ in settings]
    if not args.serial:
        found = host.succeeded("EquipmentAutoSetup", text_arg(attrs["EquipmentType"]),
                               text_arg(parameters_xml(values)), "-", "b:false", "d:3")
        values = [(p.get("Name"), p.get("Value"))
                  for p in ET.fromstring(found["params"][2]["value"]).iter("Parameter")]
        got = dict(values)
        print(f"   EquipmentAutoSetup: PortType {got['PortType']}, IP {got['IP']}, "
              f"TCPPort {got['TCPPort']}")
    print(f"   EquipmentParameters: {len(settings)} settings; ConnectEquipment with "
          f"{len(values)} parameters in one document")
    return host.succeeded("ConnectEquipment", "-", text_arg(attrs["EquipmentType"]),
                          text_arg(parameters_xml(values)))["params"][0]["value"]


def package_status(n, count, current):
    """The status of package n of count: the current library's in lower case, one package alone
    being "last"; the old class's "LAST" for the last only."""
    if not current:
        return "LAST" if n == count - 1 else ""
    return "last" if n == count - 1 else "first" if n == 0 else "regular"


def run(args):
    build = Build(Path(args.build).resolve())
    if build.windows and args.serial:
        raise Failure("under Wine the demo runs over TCP only")
    build.start()
    work = Path(tempfile.mkdtemp(prefix="tavrix-demo-"))
    via = "serial" if args.serial else "tcp"
    sim = host = None
    registry_set = False
    status = 1
    try:
        goods = sample.make_goods(args.goods)
        expected = {g.plu: sample.plu_record(g) for g in goods}
        packages = [goods[i:i + PACKAGE] for i in range(0, len(goods), PACKAGE)]
        for n, package in enumerate(packages):
            (work / f"package{n:05d}.xml").write_text(sample.table_xml(package), encoding="utf-8")
        weighed = sum(g.is_weighed() for g in goods)
        print(f"== Goods table: {len(goods)} goods ({weighed} weighed, {len(goods) - weighed} "
              f"piece), {len(packages)} packages of {PACKAGE}, "
              + ("first, regular, last" if args.class_ == "4" else "the last marked LAST"))

        sim = Simulator(build, work, args.serial)
        s = sim.scale
        print(f"== Scale simulator: {s['name']} on {s['address']}, TCP and UDP port {s['tcp']}"
              + (f", serial line {s['serial']} (registered as COM{COM_NUMBER})"
                 if args.serial else ""))
        if args.serial and not s.get("serial"):
            raise Failure("the simulator has no serial line on this system")

        env = set_registry(build, work, s["serial"] if args.serial else None)
        registry_set = True
        current = args.class_ == "4"
        host = Host(build, env, work, CLASSES[args.class_])
        print(f"== The add-in: {build.addin.name} with {build.zel.name} from DLLPath"
              + (f", under Wine ({build.prefix})" if build.windows else ""))
        device = (meet_current if current else meet_old)(host, s, args, work, build)
        how = (f"RS-232 COM{COM_NUMBER} (the pseudo-terminal)" if args.serial
               else f"TCP/IP 127.0.0.1:{s['tcp']}")
        print(f"== {'ConnectEquipment' if current else 'Open'} over {how}: DeviceID {device}")

        sent = 0
        started = time.monotonic()
        step = max(1, len(packages) // 10)
        for n, package in enumerate(packages):
            status = package_status(n, len(packages), current)
            host.succeeded("UploadGoods", text_arg(device),
                           f"s:@{build.path(work / f'package{n:05d}.xml')}", text_arg(status))
            sent += len(package)
            if (n + 1) % step == 0 or n == len(packages) - 1:
                elapsed = time.monotonic() - started
                print(f"   uploaded {sent:6d} of {len(goods)} goods ({n + 1} packages), "
                      f"{sent / elapsed:8.0f} records/s", flush=True)
        elapsed = time.monotonic() - started

        print("== The scale's PLU table against the goods table")
        scale = sim.dump(work / "after-upload.json")
        problems, counts = check_scale(scale, goods, expected, via)
        print(f"   held {counts['held']} records for {len(goods)} goods; "
              f"{counts['byte_equal']} equal byte for byte to the records computed from the "
              f"goods table; {counts['field_equal']} with the simulator's decoded fields "
              f"(name, composition, code, price, shelf life, prefix) equal to the table's")
        print(f"   {counts['frames']} CMD_TCP_DFILE frames by {via}, {counts['frames_ok']} of them "
              f"one chunk {{101, 1, 1}} holding the expected record and acknowledged; "
              f"{counts['polls']} presence check(s) by {'udp' if via == 'tcp' else via}")

        host.succeeded("ClearGoods", text_arg(device))
        deadline = time.monotonic() + 10
        while True:
            cleared = sim.dump(work / "after-clear.json")
            if any(r["name"] == "CMD_TCP_RESET_FILES" for r in cleared["requests"]):
                break
            if time.monotonic() > deadline:
                problems.append("ClearGoods: no reset reached the scale within 10 s")
                break
            time.sleep(0.05)
        print(f"== ClearGoods: the scale's PLU table holds {len(cleared['plu'])} records now")
        if cleared["plu"]:
            problems.append(f"after ClearGoods the scale still holds {len(cleared['plu'])}")
        host.succeeded("DisconnectEquipment" if current else "Close", text_arg(device))
        status = host.close()
        host = None
        if status != 0:
            problems.append(f"v8host ended with status {status} (see {work / 'v8host.err'})")

        log = read_log(work / "TavrixLBSDrvN8.log")
        print("== The add-in's operation log (Windows-1251, shown as UTF-8)")
        show_log(log)
        loaded = [line for line in log if "Successfully loaded" in line]
        if len(loaded) != 1 or not loaded[0].endswith(f"Successfully loaded {len(goods)} pieces"):
            problems.append(f"the log's count of loaded records: {loaded}")

        exact = not problems
        print("== Summary")
        print(f"   goods sent:       {sent}")
        print(f"   time taken:       {elapsed:.2f} s ({len(packages)} UploadGoods calls)")
        print(f"   records/second:   {sent / elapsed:.0f}")
        print(f"   the scale holds exactly the records sent, byte for byte: "
              f"{'yes' if exact else 'NO'}")
        for p in problems:
            print(f"   ! {p}")
        status = 0 if exact else 1
        return status
    finally:
        if host:
            host.close()
        if sim:
            sim.stop()
        if registry_set and build.windows:
            build.import_registry(work, "registry-removed.reg", registry_text({DRIVER_KEY: None}))
        if args.keep or status != 0:
            print(f"   (work files kept in {work}: the goods packages, registry, logs, dumps)")
        else:
            for f in sorted(work.iterdir()):
                f.unlink()
            work.rmdir()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/linux-x64")
    parser.add_argument("--serial", action="store_true",
                        help="connect over the simulator's serial pseudo-terminal")
    parser.add_argument("--goods", type=int, default=3000)
    parser.add_argument("--keep", action="store_true", help="keep the work files")
    parser.add_argument("--class", dest="class_", choices=sorted(CLASSES), default="",
                        help="4: the class of the current equipment interface")
    args = parser.parse_args()
    if args.goods < 1:
        parser.error("--goods needs at least one goods item")
    try:
        return run(args)
    except Failure as e:
        print(f"demo: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
