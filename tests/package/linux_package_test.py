#!/usr/bin/env python3
"""The Debian package as installed: unpacked into a scratch root (dpkg-deb -x), its files at
their Debian paths, lintian without errors, the machine-wide registry file naming the folder of
libzel.so; then a whole session with the Linux add-in taken from the bundle, the library found
through that file's DLLPath in the package's layout (the user has none), and the package's own
v8host and scale-sim.

Usage: linux_package_test.py --dist DIR
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

import installed_session as s

LIBDIR = "usr/lib/tavrix-lbs"
FILES = [f"{LIBDIR}/libzel.so", f"{LIBDIR}/libtavrixdrv_n8.so", "usr/bin/v8host",
         "usr/bin/scale-sim", "usr/share/doc/tavrix-lbs/README.md",
         "usr/share/doc/tavrix-lbs/copyright", "etc/tavrix/registry.reg"]
REGISTRY = "etc/tavrix/registry.reg"
MACHINE_KEY = r"[HKEY_LOCAL_MACHINE\SOFTWARE\Kelvaro\TavrixLBSDrvN8]"


def unpack(deb, root):
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True, capture_output=True)


def check_fields(deb):
    fields = subprocess.run(["dpkg-deb", "-f", str(deb), "Package", "Version", "Architecture"],
                            capture_output=True, text=True, check=True).stdout
    wanted = f"Package: tavrix-lbs\nVersion: {s.version()}\nArchitecture: amd64\n"
    if fields != wanted:
        raise s.Failure(f"control fields {fields!r}, expected {wanted!r}")
    conffiles = subprocess.run(["dpkg-deb", "-I", str(deb), "conffiles"], capture_output=True,
                               text=True, check=True).stdout.split()
    if conffiles != ["/" + REGISTRY]:
        raise s.Failure(f"conffiles {conffiles}: the registry file must be kept on upgrades")


def check_files(root):
    missing = [f for f in FILES if not (root / f).is_file()]
    if missing:
        raise s.Failure(f"missing from the package: {missing}")
    for f in ("usr/bin/v8host", "usr/bin/scale-sim"):
        if not (root / f).stat().st_mode & 0o111:
            raise s.Failure(f"{f} is not executable")


def dll_path(root):
    """The DLLPath of the machine-wide key in the package's registry file."""
    lines = (root / REGISTRY).read_text(encoding="utf-8").splitlines()
    if not lines or lines[0] != "Windows Registry Editor Version 5.00":
        raise s.Failure(f"{REGISTRY} does not begin as a .reg file: {lines[:1]}")
    in_key = False
    for line in lines:
        if line.startswith("["):
            in_key = line.lower() == MACHINE_KEY.lower()
        elif in_key and (m := re.fullmatch(r'"DLLPath"="(.*)"', line)):
            return m.group(1)
    raise s.Failure(f"{REGISTRY} has no DLLPath under {MACHINE_KEY}")


def check_registry(root):
    path = dll_path(root)
    if not path.startswith("/") or not path.endswith("/"):
        raise s.Failure(f"DLLPath {path!r} is not an absolute folder ending in /")
    if not (root / path.lstrip("/") / "libzel.so").is_file():
        raise s.Failure(f"DLLPath {path} does not hold the package's libzel.so")
    return f"DLLPath {path}"


def check_lintian(deb):
    done = subprocess.run(["lintian", "--fail-on", "error", str(deb)], capture_output=True,
                          text=True, timeout=600)
    errors = [line for line in done.stdout.splitlines() if line.startswith("E:")]
    if done.returncode != 0 or errors:
        raise s.Failure(f"lintian: {done.returncode}\n{done.stdout}{done.stderr}")
    warnings = [line for line in done.stdout.splitlines() if line.startswith("W:")]
    return f"{len(warnings)} warnings"


def check_session(root, bundle, work):
    # The package's registry file as this scratch root would have it at /: its DLLPath, which
    # is also what the add-in would read from /etc/tavrix/registry.reg, moved under the root.
    text = (root / REGISTRY).read_text(encoding="utf-8")
    path = dll_path(root)
    registry = work / "machine.reg"
    registry.write_text(text.replace(f'"DLLPath"="{path}"',
                                     f'"DLLPath"="{root}{path}"'), encoding="utf-8")
    env = s.env_without_settings(work)
    env["TAVRIX_REGISTRY"] = str(registry)  # only the machine's key is in it
    addin_dir = work / "addin"
    addin_dir.mkdir()
    addin = s.extract_addin(bundle, "Linux", "x86_64", addin_dir)
    counts = s.run_session([str(root / "usr/bin/v8host")], addin, root / "usr/bin/scale-sim",
                           env, work)
    return f"{counts['byte_equal']} records held byte for byte"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", type=Path, required=True)
    args = parser.parse_args()
    report = s.Report("deb")
    deb = args.dist / f"tavrix-lbs_{s.version()}_amd64.deb"
    bundle = args.dist / "TavrixLBSDrvN8.zip"
    work = report.work
    root = work / "root"
    if not report.check("unpacked (dpkg-deb -x)", unpack, deb, root):
        return report.finish()
    report.check("the control fields and conffiles", check_fields, deb)
    report.check("the files at their Debian paths", check_files, root)
    report.check("the machine-wide registry file", check_registry, root)
    report.check("lintian reports no errors", check_lintian, deb)
    report.check("a whole session: the bundle's add-in, the package's library",
                 check_session, root, bundle, work)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
