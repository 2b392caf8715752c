#!/usr/bin/env python3
"""make package: what a shop is handed, in dist/: the add-in bundle that the 1C equipment
catalogue loads (TavrixLBSDrvN8.zip), the Windows installer of the scale library
(tavrix-lbs-setup-VERSION.exe) and the Debian package (tavrix-lbs_VERSION_amd64.deb).

Usage: make_package.py --win32 DIR --win64 DIR --linux DIR [--class NAME] [--out DIR]
Each DIR is a build's bin folder. A missing Windows x86_64 build leaves its add-in out of the
bundle and zel64.dll and the 64-bit tool out of the installer, and says so (SKIPPED); the other two
are required.
"""

import argparse
import email.utils
import gzip
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent
EXTENSION = "TavrixLBSDrvN8"
BUNDLE = f"{EXTENSION}.zip"
BUNDLE_NS = "http://v8.1c.ru/8.2/addin/bundle"
DEB_NAME = "tavrix-lbs"
# Where the package puts the scale library and the add-in: a private folder, as they are loaded
# by path, not linked against.
DEB_LIBDIR = f"/usr/lib/{DEB_NAME}/"
# The machine-wide registry file of the Linux build (platform/posix/registry_posix.cpp).
DEB_REGISTRY = "/etc/tavrix/registry.reg"
MACHINE_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Kelvaro" + "\\" + EXTENSION
# Fixed times inside the ZIP, so that the same binaries give the same bundle.
MAINTAINER = "Kelvaro <support@kelvaro.example>"
ZIP_TIME = (2020, 1, 1, 0, 0, 0)


class Failure(Exception):
    pass


def say(text):
    print(f"package: {text}", flush=True)


def run(args, **kw):
    done = subprocess.run(args, capture_output=True, text=True, **kw)
    if done.returncode != 0:
        raise Failure(f"{' '.join(map(str, args))} failed ({done.returncode}):\n"
                      f"{done.stdout}{done.stderr}")
    return done.stdout


def need(path, what):
    if not path.is_file():
        raise Failure(f"{path} is missing ({what}): build it first")
    return path


def read_version():
    version = (SOURCE / "VERSION").read_text(encoding="utf-8").strip()
    if not version:
        raise Failure("VERSION is empty")
    return version


def describe_addin(linux_bin, addin, class_name, version):
    """The name, version and equipment type the add-in itself gives, through the host tool: the
    older classes' GetDescription gives them in its first and third of seven parameters, the
    current interface's in the DriverDescription document of its one parameter."""
    host = [str(linux_bin / "v8host"), "--addin", str(addin), "--class", class_name]
    counts = re.search(r"^\s*\d+\s+GetDescription / \S+\s+params (\d+)", run([*host, "describe"]),
                       re.MULTILINE)
    if not counts:
        raise Failure(f"the add-in's class {class_name} has no GetDescription")
    arguments = int(counts.group(1))
    out = run([*host, "run"], input="GetVersion\nGetDescription" + " -" * arguments + "\n")
    answers = [json.loads(line) for line in out.splitlines() if line.strip()]
    got_version = answers[0]["ret"]["value"]
    if got_version != version:
        raise Failure(f"the add-in says version {got_version}, VERSION says {version}: rebuild")
    params = answers[1]["params"]
    if arguments == 1:
        d = ET.fromstring(params[0]["value"].encode("utf-8")).attrib
        return {"name": d["Name"], "version": got_version, "type": d["EquipmentType"]}
    return {"name": params[0]["value"], "version": got_version, "type": params[2]["value"]}


def xml_bytes(root):
    ET.indent(root, space="    ")
    return (b'<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(root, encoding="utf-8")
            + b"\n")


# The strip tool for each system and architecture of the shipped binaries.
STRIP = {("Linux", "x86_64"): "strip", ("Windows", "i386"): "i686-w64-mingw32-strip",
         ("Windows", "x86_64"): "x86_64-w64-mingw32-strip"}


def strip(path, os_name, arch="x86_64"):
    """Without the debugging information, which the builds keep for the tests."""
    tool = STRIP[(os_name, arch)]
    if not shutil.which(tool):
        raise Failure(f"{tool} is missing (make deps installs it)")
    run([tool, "--strip-unneeded", str(path)])


def make_bundle(out, components, description, class_name, work):
    bundle = ET.Element("bundle", xmlns=BUNDLE_NS)
    for c in components:
        ET.SubElement(bundle, "component", os=c["os"], path=c["path"], type="native",
                      arch=c["arch"])
    drivers = ET.Element("drivers")
    ET.SubElement(drivers, "component", progid=f"AddIn.{EXTENSION}.{class_name}",
                  name=description["name"], version=description["version"],
                  type=description["type"])
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        def add(name, data):
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
        add("MANIFEST.XML", xml_bytes(bundle))
        add("INFO.XML", xml_bytes(drivers))
        for c in components:
            shipped = work / c["path"]
            shutil.copyfile(c["source"], shipped)
            strip(shipped, c["os"], c["arch"])
            add(c["path"], shipped.read_bytes())


def make_installer(out, version, shipped):
    """`shipped`: the stripped files by the installer's name for each (ZEL32, TOOL32, and ZEL64
    and TOOL64 where the win64 build is there)."""
    defines = [f"-DVERSION={version}", f"-DOUTFILE={out}",
               *(f"-D{name}={path}" for name, path in shipped.items())]
    run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", *defines, str(HERE / "installer.nsi")])


def deb_depends(stage, binaries):
    """The packages the ELF files need, as dpkg-shlibdeps finds them."""
    with tempfile.TemporaryDirectory() as work:
        (Path(work) / "debian").mkdir()
        (Path(work) / "debian" / "control").write_text(
            f"Source: {DEB_NAME}\n\nPackage: {DEB_NAME}\nArchitecture: amd64\n")
        out = run(["dpkg-shlibdeps", "-O", "--ignore-missing-info",
                   *[f"-e{stage / b}" for b in binaries]], cwd=work)
    for line in out.splitlines():
        if line.startswith("shlibs:Depends="):
            return line.split("=", 1)[1]
    raise Failure(f"dpkg-shlibdeps gave no dependencies: {out}")


def debian_changelog(version):
    """Debian's changelog entry for the version; the project's own history is CHANGELOG.md."""
    stamp = email.utils.formatdate(int(os.environ.get("SOURCE_DATE_EPOCH", time.time())))
    return (f"{DEB_NAME} ({version}) stable; urgency=medium\n\n"
            f"  * Version {version}; the changes are in CHANGELOG.md beside this file.\n\n"
            f" -- {MAINTAINER}  {stamp}\n")


# The tools' manual pages: a line of what each is, then its own --help (and each command's).
TOOLS = {"v8host": "a stand-in for the 1C:Enterprise host that loads and drives an add-in",
         "scale-sim": "plays Tavrix LBS label scales on this machine",
         "tavrix-scale": "finds Tavrix LBS scales, checks them, uploads goods, moves files and "
                         "configures the terminal"}
# The commands of a tool whose --help of each has a section of the manual page.
TOOL_COMMANDS = {"tavrix-scale": ["find", "status", "upload", "clear", "send-file", "get-file",
                                  "config get", "config set"]}


def write_gzip(path, data):
    with open(path, "wb") as f:
        # No name or time in the gzip header (mtime 0), as Debian's tools make it.
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as g:
            g.write(data)


def manual_page(tool, version, help_text, commands=()):
    """`commands`: (name, its --help) for a section each."""
    def roff(text):
        def line(t):
            t = t.replace("\\", "\\e").replace("-", "\\-")
            return "\\&" + t if t.startswith((".", "'")) else t
        return "\n".join(line(t) for t in text.rstrip("\n").splitlines())
    page = (f'.TH {tool.upper()} 1 "" "{DEB_NAME} {version}" "User Commands"\n'
            f".SH NAME\n{tool} \\- {TOOLS[tool]}\n"
            f".SH DESCRIPTION\n.nf\n{roff(help_text)}\n.fi\n")
    for name, text in commands:
        page += f'.SS "{roff(name)}"\n.nf\n{roff(text)}\n.fi\n'
    return page


def make_deb(out, version, linux_bin, addin):
    with tempfile.TemporaryDirectory() as work:
        stage = Path(work) / "root"
        doc = stage / "usr/share/doc" / DEB_NAME
        files = {  # path in the package: (source, mode)
            f"{DEB_LIBDIR}libzel.so": (linux_bin / "libzel.so", 0o644),
            f"{DEB_LIBDIR}libtavrixdrv_n8.so": (addin, 0o644),
            "/usr/bin/v8host": (linux_bin / "v8host", 0o755),
            "/usr/bin/scale-sim": (linux_bin / "scale-sim", 0o755),
            "/usr/bin/tavrix-scale": (linux_bin / "tavrix-scale", 0o755),
        }
        for target, (source, mode) in files.items():
            dest = stage / target.lstrip("/")
            dest.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(source, dest)
            strip(dest, "Linux")
            dest.chmod(mode)
        doc.mkdir(parents=True)
        shutil.copyfile(SOURCE / "README.md", doc / "README.md")
        shutil.copyfile(HERE / "debian/copyright", doc / "copyright")
        for extra in ("CHANGELOG.md",):
            if (SOURCE / extra).is_file():
                shutil.copyfile(SOURCE / extra, doc / extra)
        changelog = debian_changelog(version)
        write_gzip(doc / "changelog.gz", changelog.encode("utf-8"))
        man = stage / "usr/share/man/man1"
        man.mkdir(parents=True)
        for tool in TOOLS:
            help_text = run([str(linux_bin / tool), "--help"])
            commands = [(c, run([str(linux_bin / tool), *c.split(), "--help"]))
                        for c in TOOL_COMMANDS.get(tool, [])]
            write_gzip(man / f"{tool}.1.gz",
                       manual_page(tool, version, help_text, commands).encode())
        registry = stage / DEB_REGISTRY.lstrip("/")
        registry.parent.mkdir(parents=True)
        registry.write_text("Windows Registry Editor Version 5.00\n\n"
                            f"[{MACHINE_KEY}]\n\"DLLPath\"=\"{DEB_LIBDIR}\"\n", encoding="utf-8")
        for p in [stage, *stage.rglob("*")]:
            if p.is_dir():
                p.chmod(0o755)
            elif p.suffix in (".md", ".gz", ".reg") or p.name == "copyright":
                p.chmod(0o644)

        depends = deb_depends(stage, [t.lstrip("/") for t in files])
        size_kb = sum(p.stat().st_size for p in stage.rglob("*") if p.is_file()) // 1024 + 1
        control = (HERE / "debian/control.in").read_text(encoding="utf-8")
        control = (control.replace("@VERSION@", version).replace("@DEPENDS@", depends)
                   .replace("@SIZE@", str(size_kb)).replace("@MAINTAINER@", MAINTAINER))
        meta = stage / "DEBIAN"
        meta.mkdir()
        (meta / "control").write_text(control, encoding="utf-8")
        (meta / "conffiles").write_text(DEB_REGISTRY + "\n", encoding="utf-8")
        sums = []
        for p in sorted(stage.rglob("*")):
            if p.is_file() and meta not in p.parents:
                rel = p.relative_to(stage)
                sums.append(f"{hashlib.md5(p.read_bytes()).hexdigest()}  {rel}\n")
        (meta / "md5sums").write_text("".join(sums), encoding="utf-8")
        for p in meta.iterdir():
            p.chmod(0o644)
        run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", str(stage), str(out)])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--win32", required=True, type=Path)
    parser.add_argument("--win64", required=True, type=Path)
    parser.add_argument("--linux", required=True, type=Path)
    parser.add_argument("--class", dest="class_name", default="T_TavrixLBSDrv")
    parser.add_argument("--out", default=SOURCE / "dist", type=Path)
    args = parser.parse_args()
    try:
        version = read_version()
        linux_addin = need(args.linux / "libtavrixdrv_n8.so", "the Linux add-in")
        need(args.linux / "libzel.so", "the Linux scale library")
        need(args.linux / "v8host", "the Linux host tool")
        need(args.linux / "scale-sim", "the simulator")
        need(args.linux / "tavrix-scale", "the technician's tool")
        components = [
            {"os": "Windows", "arch": "i386", "path": "tavrixdrv_n8_win32.dll",
             "source": need(args.win32 / "tavrixdrv_n8.dll", "the Windows i386 add-in")},
            {"os": "Linux", "arch": "x86_64", "path": "libtavrixdrv_n8_linux64.so",
             "source": linux_addin},
        ]
        # The installer's files by its name for each: (source, architecture).
        installed = {
            "ZEL32": (need(args.win32 / "zel.dll", "the Windows i386 scale library"), "i386"),
            "TOOL32": (need(args.win32 / "tavrix-scale.exe", "the Windows i386 tool"), "i386")}
        win64_addin = args.win64 / "tavrixdrv_n8.dll"
        win64_files = [win64_addin, args.win64 / "zel64.dll", args.win64 / "tavrix-scale.exe"]
        if all(f.is_file() for f in win64_files):
            components.insert(1, {"os": "Windows", "arch": "x86_64",
                                  "path": "tavrixdrv_n8_win64.dll", "source": win64_addin})
            installed["ZEL64"] = (args.win64 / "zel64.dll", "x86_64")
            installed["TOOL64"] = (args.win64 / "tavrix-scale.exe", "x86_64")
        else:
            say(f"SKIPPED: Windows x86_64: no {', '.join(map(str, win64_files))} (the win64 "
                "build); the bundle and the installer go without it")

        description = describe_addin(args.linux, linux_addin, args.class_name, version)
        args.out.mkdir(parents=True, exist_ok=True)
        for old in args.out.glob("*"):
            if old.name == BUNDLE or old.name.startswith(DEB_NAME):
                old.unlink()
        bundle = args.out / BUNDLE
        with tempfile.TemporaryDirectory() as work:
            make_bundle(bundle, components, description, args.class_name, Path(work))
        say(f"{bundle}: " + ", ".join(f"{c['os']} {c['arch']}" for c in components))
        setup = args.out / f"{DEB_NAME}-setup-{version}.exe"
        with tempfile.TemporaryDirectory() as work:
            shipped = {}
            for name, (source, arch) in installed.items():
                shipped[name] = Path(work) / f"{name}-{source.name}"
                shutil.copyfile(source, shipped[name])
                strip(shipped[name], "Windows", arch)
            make_installer(setup.resolve(), version, shipped)
        say(f"{setup}: zel.dll" + (", zel64.dll" if "ZEL64" in installed else "") +
            ", tavrix-scale.exe" + (" (32- and 64-bit)" if "TOOL64" in installed else ""))
        deb = args.out / f"{DEB_NAME}_{version}_amd64.deb"
        make_deb(deb, version, args.linux, linux_addin)
        say(f"{deb}")
        return 0
    except Failure as e:
        print(f"package: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
