#!/usr/bin/env python3
"""make demo: the add-in uploads a goods table through the real scale library to the scale
simulator, driven through v8host as the host's equipment library drives it; then the scale's PLU
table is checked against the goods table, record by record and byte by byte.

Usage: demo.py --build BUILD_DIR [--serial] [--goods N]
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
from pathlib import Path

# The demo leaves nothing behind in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import goods as sample  # noqa: E402

PACKAGE = 10
CALL_WAIT_S = 60  # generous: a package of ten takes milliseconds
COM_NUMBER = 7  # the name the pseudo-terminal gets in the registry


class Failure(Exception):
    pass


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
    def __init__(self, program, work, serial):
        self.err = open(work / "scale-sim.err", "w")
        args = [program, "--exit-on-eof", "--max-requests", "100000"]
        if serial:
            # The pace of the real line the driver sets up, so that the time shown is a line's.
            args += ["--baud", "57600"]
        else:
            args += ["--serial", "off"]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.err, text=True, encoding="utf-8")
        self.out = LineReader(self.proc.stdout)
        self.scale = json.loads(self.out.next("the start-up", 10))
        ready = json.loads(self.out.next("the start-up", 10))
        if self.scale.get("event") != "scale" or ready.get("event") != "ready":
            raise Failure("the simulator did not start as expected")

    def dump(self, path):
        self.proc.stdin.write(f"dump {path}\n")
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

    def __init__(self, v8host, addin, env, work):
        self.err = open(work / "v8host.err", "w")
        self.proc = subprocess.Popen([v8host, "--addin", addin, "run"], stdin=subprocess.PIPE,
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


def value_arg(kind, value):
    if kind == "Number":
        return f"i:{int(value)}"
    if kind == "Boolean":
        return "b:" + ("true" if str(value).lower() in ("true", "1") else "false")
    return text_arg(str(value))


def write_registry(path, bin_dir, serial_device):
    lines = ["Windows Registry Editor Version 5.00", "",
             r"[HKEY_CURRENT_USER\Software\Kelvaro\TavrixLBSDrvN8]",
             f'"DLLPath"="{bin_dir}/"', ""]
    if serial_device:
        lines += [r"[HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM]",
                  f'"{serial_device}"="COM{COM_NUMBER}"', ""]
    path.write_text("\r\n".join(lines), encoding="utf-8")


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


def run(args):
    build = Path(args.build).resolve()
    bin_dir = build / "bin"
    for f in ("scale-sim", "v8host", "libtavrixdrv_n8.so", "libzel.so"):
        if not (bin_dir / f).exists():
            raise Failure(f"{bin_dir / f} is missing: build first (make demo builds it)")
    work = Path(tempfile.mkdtemp(prefix="tavrix-demo-"))
    via = "serial" if args.serial else "tcp"
    sim = host = None
    status = 1
    try:
        goods = sample.make_goods(args.goods)
        expected = {g.plu: sample.plu_record(g) for g in goods}
        packages = [goods[i:i + PACKAGE] for i in range(0, len(goods), PACKAGE)]
        for n, package in enumerate(packages):
            (work / f"package{n:05d}.xml").write_text(sample.table_xml(package), encoding="utf-8")
        weighed = sum(g.is_weighed() for g in goods)
        print(f"== Goods table: {len(goods)} goods ({weighed} weighed, {len(goods) - weighed} "
              f"piece), {len(packages)} packages of {PACKAGE}, the last marked LAST")

        sim = Simulator(str(bin_dir / "scale-sim"), work, args.serial)
        s = sim.scale
        print(f"== Scale simulator: {s['name']} on {s['address']}, TCP and UDP port {s['tcp']}"
              + (f", serial line {s['serial']} (registered as COM{COM_NUMBER})"
                 if args.serial else ""))
        if args.serial and not s.get("serial"):
            raise Failure("the simulator has no serial line on this system")

        registry = work / "registry.reg"
        write_registry(registry, bin_dir, s["serial"] if args.serial else None)
        env = dict(os.environ, TAVRIX_REGISTRY=str(registry), LOCALAPPDATA=str(work))
        host = Host(str(bin_dir / "v8host"), str(bin_dir / "libtavrixdrv_n8.so"), env, work)

        print("== The host's equipment library meets the driver")
        version = host.call("GetVersion")["ret"]["value"]
        desc = host.succeeded("GetDescription", *["-"] * 7)["params"]
        print(f"   GetVersion: {version}; GetDescription: {desc[0]['value']!r}, "
              f"equipment type {desc[2]['value']}, interface revision {desc[3]['value']}")
        page = host.succeeded("GetParameters", "-")["params"][0]["value"]
        settings = settings_from_page(page)
        ours = {"PortType": 0 if args.serial else 1, "IP": "127.0.0.1", "TCPPort": s["tcp"],
                "Timeout": 500, "LogFileName": str(work), "Debuge": True}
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

        device = host.succeeded("Open", "-")["params"][0]["value"]
        how = (f"RS-232 COM{COM_NUMBER} (the pseudo-terminal)" if args.serial
               else f"TCP/IP 127.0.0.1:{s['tcp']}")
        print(f"== Open over {how}: DeviceID {device}")

        sent = 0
        started = time.monotonic()
        step = max(1, len(packages) // 10)
        for n, package in enumerate(packages):
            status = "LAST" if n == len(packages) - 1 else ""
            host.succeeded("UploadGoods", text_arg(device), f"s:@{work / f'package{n:05d}.xml'}",
                           text_arg(status))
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
        host.succeeded("Close", text_arg(device))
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
