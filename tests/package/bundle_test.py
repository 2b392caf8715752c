#!/usr/bin/env python3
"""The add-in bundle as the platform reads it: MANIFEST.XML and INFO.XML at the root of the ZIP
parse and say what they must; every component's path is in the ZIP and is a binary of the
system and architecture the manifest gives (the PE machine field; the ELF class and machine);
INFO.XML's name and version are what the add-in itself gives.

Usage: bundle_test.py --dist DIR --linux BIN --win64 BIN [--class NAME]
"""

import argparse
import json
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

import installed_session as s

# (os, arch) -> the kind of binary the platform loads there.
EXPECTED_KIND = {
    ("Windows", "i386"): ("PE", 0x014C),  # IMAGE_FILE_MACHINE_I386
    ("Windows", "x86_64"): ("PE", 0x8664),  # IMAGE_FILE_MACHINE_AMD64
    ("Linux", "x86_64"): ("ELF64", 62),  # EM_X86_64
}
PLATFORMS = list(EXPECTED_KIND)


def binary_kind(data):
    """("PE", machine) for a DLL, ("ELF32"/"ELF64", machine) for a shared object, else None."""
    if data[:2] == b"MZ" and len(data) >= 0x40:
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            return None
        machine, characteristics = struct.unpack_from("<H", data, pe + 4)[0], \
            struct.unpack_from("<H", data, pe + 22)[0]
        if not characteristics & 0x2000:  # IMAGE_FILE_DLL
            return ("PE executable, not a DLL", machine)
        return ("PE", machine)
    if data[:4] == b"\x7fELF":
        elf_class = {1: "ELF32", 2: "ELF64"}.get(data[4])
        endian = "<" if data[5] == 1 else ">"
        e_type, machine = struct.unpack_from(endian + "HH", data, 16)
        if e_type != 3:  # ET_DYN
            return (f"{elf_class} of type {e_type}, not a shared object", machine)
        return (elf_class, machine)
    return None


def check_layout(bundle):
    with zipfile.ZipFile(bundle) as z:
        names = z.namelist()
    for root_file in ("MANIFEST.XML", "INFO.XML"):
        if root_file not in names:
            raise s.Failure(f"{root_file} is not at the ZIP's root: {names}")
    return f"{len(names)} files"


def check_manifest(bundle, win64_present):
    components = s.manifest(bundle)
    seen = [(o, a) for o, a, _, _ in components]
    if len(set(seen)) != len(seen):
        raise s.Failure(f"a system is named twice: {seen}")
    for o, a, kind, path in components:
        if (o, a) not in EXPECTED_KIND:
            raise s.Failure(f"unknown os/arch {o}/{a}")
        if kind != "native":
            raise s.Failure(f"{path}: type {kind!r}, not native")
        if not path or "/" in path or "\\" in path:
            raise s.Failure(f"{path!r} is not a file name at the ZIP's root")
    wanted = [p for p in PLATFORMS if win64_present or p != ("Windows", "x86_64")]
    if sorted(seen) != sorted(wanted):
        raise s.Failure(f"components for {seen}, expected {wanted}")
    return ", ".join(f"{o} {a}" for o, a in seen)


def check_binaries(bundle):
    with zipfile.ZipFile(bundle) as z:
        names = set(z.namelist())
        for o, a, _, path in s.manifest(bundle):
            if path not in names:
                raise s.Failure(f"{path} is named by the manifest but not in the ZIP")
            got = binary_kind(z.read(path))
            if got != EXPECTED_KIND[(o, a)]:
                raise s.Failure(f"{path} is {got}, the manifest says {o} {a} "
                                f"({EXPECTED_KIND[(o, a)]})")


def check_info(bundle, linux_bin, class_name):
    with zipfile.ZipFile(bundle) as z:
        root = ET.fromstring(z.read("INFO.XML"))
    if root.tag != "drivers" or len(root) != 1 or root[0].tag != "component":
        raise s.Failure(f"INFO.XML is not one component in drivers: {ET.tostring(root)}")
    c = root[0].attrib
    with tempfile.TemporaryDirectory() as work:
        addin = s.extract_addin(bundle, "Linux", "x86_64", work)
        host = [str(linux_bin / "v8host"), "--addin", str(addin), "--class", class_name]
        # The current interface's GetDescription gives a DriverDescription document in its one
        # parameter; the older classes' give the name and type in the first and third of seven.
        methods = subprocess.run([*host, "describe"], capture_output=True, text=True, timeout=60,
                                 check=True).stdout
        current = re.search(r"GetDescription / \S+\s+params 1,", methods) is not None
        calls = "GetVersion\nGetDescription " + ("-" if current else "- - - - - - -") + "\n"
        out = subprocess.run([*host, "run"], input=calls, capture_output=True, text=True,
                             timeout=60, check=True).stdout
    answers = [json.loads(line) for line in out.splitlines()]
    params = answers[1]["params"]
    if current:
        d = ET.fromstring(params[0]["value"].encode("utf-8")).attrib
        name, kind = d.get("Name"), d.get("EquipmentType")
    else:
        name, kind = params[0]["value"], params[2]["value"]
    wanted = {"progid": f"AddIn.TavrixLBSDrvN8.{class_name}", "name": name,
              "version": answers[0]["ret"]["value"], "type": "ВесыСПечатьюЭтикеток"}
    if kind != wanted["type"]:
        raise s.Failure(f"the add-in's equipment type is {kind}")
    if wanted["version"] != s.version():
        raise s.Failure(f"the add-in gives version {wanted['version']}, VERSION {s.version()}")
    if c != wanted:
        raise s.Failure(f"INFO.XML's component is {c}, expected {wanted}")
    return f"{c['progid']} {c['version']}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", type=Path, required=True)
    parser.add_argument("--linux", type=Path, required=True)
    parser.add_argument("--win64", type=Path, required=True)
    parser.add_argument("--class", dest="class_name", default="T_TavrixLBSDrv")
    args = parser.parse_args()
    report = s.Report("bundle")
    bundle = args.dist / "TavrixLBSDrvN8.zip"
    win64 = (args.win64 / "tavrixdrv_n8.dll").is_file()
    if not win64:
        report.skip("the Windows x86_64 component", f"no win64 build in {args.win64}; the bundle "
                    "is checked for the other two")
    report.check("MANIFEST.XML and INFO.XML at the root", check_layout, bundle)
    report.check("the manifest's components", check_manifest, bundle, win64)
    report.check("each path is a binary of its system", check_binaries, bundle)
    report.check("INFO.XML names the add-in as it describes itself", check_info, bundle,
                 args.linux, args.class_name)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
