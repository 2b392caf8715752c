#!/usr/bin/env python3
"""The Debian package as installed: unpacked into a scratch root (dpkg-deb -x), its files at
their Debian paths, lintian without errors, the machine-wide registry file naming the folder of
libzel.so; then a whole session with the Linux add-in taken from the bundle, the library found
through that file's DLLPath (the user has none), driven by the package's own v8host inside the
scratch root (chroot) as the package lays them out, against the package's scale-sim; and the
package's tavrix-scale, in the same root, asking the simulator for its status with the library
found the same way.

Usage: linux_package_test.py --dist DIR
"""

import argparse
import os
import re
import subprocess
import sys
from pathlib import Path

import installed_session as s

LIBDIR = "usr/lib/tavrix-lbs"
PROGRAMS = ["usr/bin/v8host", "usr/bin/scale-sim", "usr/bin/tavrix-scale"]
FILES = [f"{LIBDIR}/libzel.so", f"{LIBDIR}/libtavrixdrv_n8.so", *PROGRAMS,
         *(f"usr/share/man/man1/{Path(p).name}.1.gz" for p in PROGRAMS),
         "usr/share/doc/tavrix-lbs/README.md",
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
    for f in PROGRAMS:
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


# Runs a program inside the scratch root, in a mount namespace of its own, with this system's C
# library bound in (the root holds only the package): $1 the root, then the program and its
# arguments. The binds end with the program.
CHROOT = (
    'root="$1"; shift; '
    'mount --bind /usr/lib/x86_64-linux-gnu "$root/usr/lib/x86_64-linux-gnu" && '
    'mount --bind /usr/lib64 "$root/usr/lib64" && exec chroot "$root" "$@"'
)


def in_root(root, name):
    """The command that runs `name` of the package inside the scratch root, and an environment
    with no user's registry file or settings there; `name`'s own folder in the root for work."""
    if os.geteuid() != 0:
        raise s.Failure("a chroot needs root (make test runs as root)")
    for folder in ("usr/lib/x86_64-linux-gnu", "usr/lib64", "tmp", name):
        (root / folder).mkdir(parents=True, exist_ok=True)
    for link, target in (("lib", "usr/lib"), ("lib64", "usr/lib64")):
        if not (root / link).exists():
            (root / link).symlink_to(target)
    work = root / name
    env = s.env_without_settings(work)
    env.update(XDG_CONFIG_HOME=f"/{name}/config", HOME=f"/{name}", LOCALAPPDATA=f"/{name}")
    command = ["unshare", "--mount", "--propagation", "private", "sh", "-c", CHROOT, "sh",
               str(root), f"/usr/bin/{name}"]
    return command, env, work


def check_session(root, bundle):
    """The package as installed at /: the host tool reads /etc/tavrix/registry.reg as packaged,
    with no user's file, and loads the library from that DLLPath."""
    command, env, work = in_root(root, "v8host")
    addin = s.extract_addin(bundle, "Linux", "x86_64", work)
    inside = lambda path: "/" + str(Path(path).relative_to(root))  # noqa: E731
    counts = s.run_session(command, addin, root / "usr/bin/scale-sim", env, work,
                           host_path=inside)
    return f"{counts['byte_equal']} records held byte for byte"


def check_tool(root):
    """The package's tavrix-scale at /usr/bin, apart from libzel.so: found through the same
    registry file's DLLPath."""
    command, env, work = in_root(root, "tavrix-scale")
    return s.tool_status(command, root / "usr/bin/scale-sim", env, work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", type=Path, required=True)
    args = parser.parse_args()
    report = s.Report("deb")
    deb = args.dist / f"tavrix-lbs_{s.version()}_amd64.deb"
    bundle = args.dist / "TavrixLBSDrvN8.zip"
    root = report.work / "root"
    if not report.check("unpacked (dpkg-deb -x)", unpack, deb, root):
        return report.finish()
    report.check("the control fields and conffiles", check_fields, deb)
    report.check("the files at their Debian paths", check_files, root)
    report.check("the machine-wide registry file", check_registry, root)
    report.check("lintian reports no errors", check_lintian, deb)
    report.check("a whole session: the bundle's add-in, the package's library and registry file",
                 check_session, root, bundle)
    report.check("tavrix-scale status: the package's tool and library, through the registry "
                 "file", check_tool, root)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
