#!/usr/bin/env python3
"""The Windows installer as a technician runs it: in a fresh Wine prefix, silently (/S); the
scale library in one folder under Program Files, DLLPath under HKLM naming it (ending in a
backslash), the uninstaller in the system's list of programs; then a whole session with each
Windows add-in taken from the bundle, which finds the library only through that DLLPath (the
prefix has no user's one, and the add-in's folder has no library); the installed tavrix-scale.exe,
of the prefix's width, asking the simulator for its status; then the uninstaller, run
silently, removes the files and the value. Once more where the system speaks English: the
installer's texts are Russian and English.

A 64-bit prefix and both add-ins when the win64 build exists; else a 32-bit prefix, and the
64-bit parts are SKIPPED.

Usage: windows_install_test.py --dist DIR --win32 BIN --win64 BIN --linux BIN
"""

import argparse
import os
import subprocess
import sys
from pathlib import Path

import installed_session as s
from installed_session import demo

KEY = r"HKLM\SOFTWARE\Kelvaro\TavrixLBSDrvN8"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrixLBSDrvN8"
INSTALL_DIR = r"C:\Program Files\Kelvaro\TavrixLBSDrvN8"
WAIT_S = 600  # a fresh prefix on a loaded machine takes its time


def windows_path(path):
    """A path of this system as Wine's programs open it (drive Z: is the root)."""
    return "Z:" + str(path).replace("/", "\\")


class Prefix:
    def __init__(self, directory, arch):
        self.directory = directory
        self.arch = arch
        self.env = dict(os.environ, WINEPREFIX=str(directory), WINEARCH=arch, WINEDEBUG="-all",
                        LANG="ru_RU.UTF-8", LC_ALL="ru_RU.UTF-8", DISPLAY="",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.env.pop("TAVRIX_REGISTRY", None)

    def run(self, *args, check=True, locale=None):
        """A program of the prefix; `locale` another one than the prefix's Russian."""
        env = dict(self.env, LANG=locale, LC_ALL=locale) if locale else self.env
        # Console programs write to a pipe in the OEM code page: 866 in the Russian locale.
        done = subprocess.run(["wine", *map(str, args)], env=env, capture_output=True,
                              text=True, encoding="cp866", errors="replace", timeout=WAIT_S)
        if check and done.returncode != 0:
            raise s.Failure(f"wine {' '.join(map(str, args))}: {done.returncode}\n"
                            f"{done.stdout}{done.stderr}")
        return done

    def wait(self):
        """Until every program of the prefix has ended (the uninstaller runs as a copy)."""
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=WAIT_S)

    def create(self):
        subprocess.run(["wineboot", "-i"], env=self.env, capture_output=True, timeout=WAIT_S)
        self.wait()
        if not (self.directory / "system.reg").is_file():
            raise s.Failure(f"wineboot made no prefix in {self.directory}")

    def unix(self, windows):
        """A C: path of the prefix as a path of this system."""
        return self.directory / "drive_c" / windows[3:].replace("\\", "/")

    def query(self, key, value):
        """The text of a registry value as the real registry holds it; None when it is not
        there. The installer is a 32-bit program: its view of HKLM\\SOFTWARE is the one read."""
        view = ["/reg:32"] if self.arch == "win64" else []
        done = self.run("reg", "query", key, "/v", value, *view, check=False)
        if done.returncode != 0:
            return None
        for line in done.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0] == value:
                return parts[2] if len(parts) == 3 else ""
        raise s.Failure(f"reg query {key} /v {value} gave no value line: {done.stdout!r}")

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)


def check_install(prefix, setup, libraries):
    prefix.run(setup, "/S")
    prefix.wait()
    folder = prefix.unix(INSTALL_DIR)
    missing = [f for f in [*libraries, "uninstall.exe"] if not (folder / f).is_file()]
    if missing:
        raise s.Failure(f"not installed into {folder}: {missing}")
    path = prefix.query(KEY, "DLLPath")
    if path != INSTALL_DIR + "\\":
        raise s.Failure(f"DLLPath is {path!r}, expected {INSTALL_DIR}\\")
    return f"{', '.join(libraries)} in {INSTALL_DIR}; DLLPath {path}"


RUSSIAN_NAME = "Библиотека весов Tavrix LBS для 1С:Предприятия"
ENGLISH_NAME = "Tavrix LBS scale library for 1C:Enterprise"


def check_listed(prefix, display_name=RUSSIAN_NAME):
    uninstall = prefix.query(UNINSTALL_KEY, "UninstallString")
    if uninstall != f'"{INSTALL_DIR}\\uninstall.exe"':
        raise s.Failure(f"UninstallString is {uninstall!r}")
    name = prefix.query(UNINSTALL_KEY, "DisplayName")
    version = prefix.query(UNINSTALL_KEY, "DisplayVersion")
    # The installer speaks the language of the locale it runs in.
    if name != display_name or version != s.version():
        raise s.Failure(f"listed as {name!r} {version!r}")
    return f"{name} {version}"


def check_session(prefix, bundle, arch, v8host, simulator, work):
    work.mkdir()
    addin_dir = work / "addin"
    addin_dir.mkdir()
    addin = s.extract_addin(bundle, "Windows", arch, addin_dir)
    counts = s.run_session(["wine", str(v8host)], addin, simulator, prefix.env, work,
                           host_path=windows_path)
    return f"{counts['byte_equal']} records held byte for byte"


TOOL = "tavrix-scale.exe"


def check_tool(prefix, simulator, work):
    """The installed tool is of the system's width (a 64-bit one in a 64-bit prefix) and, run
    from the install folder, loads the library beside it and answers."""
    work.mkdir()
    tool = prefix.unix(INSTALL_DIR) / TOOL
    machine = demo.pe_machine(tool)
    wanted = 0x8664 if prefix.arch == "win64" else 0x14C
    if machine != wanted:
        raise s.Failure(f"{TOOL} is for PE machine {machine:#x}, expected {wanted:#x}")
    return s.tool_status(["wine", str(tool)], simulator, prefix.env, work)


def check_uninstall(prefix, libraries):
    prefix.run(prefix.unix(INSTALL_DIR) / "uninstall.exe", "/S")
    prefix.wait()
    folder = prefix.unix(INSTALL_DIR)
    left = [f for f in [*libraries, "uninstall.exe"] if (folder / f).exists()]
    if left or folder.exists():
        raise s.Failure(f"left in {folder}: {left}")
    if prefix.query(KEY, "DLLPath") is not None:
        raise s.Failure("DLLPath is still there")
    if prefix.query(UNINSTALL_KEY, "UninstallString") is not None:
        raise s.Failure("still in the list of programs")


def check_english(prefix, setup, libraries):
    """Run where the language is English, the installer says it in English; and goes again."""
    prefix.run(setup, "/S", locale="C.UTF-8")
    prefix.wait()
    listed = check_listed(prefix, ENGLISH_NAME)
    check_uninstall(prefix, libraries)
    return listed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", type=Path, required=True)
    parser.add_argument("--win32", type=Path, required=True)
    parser.add_argument("--win64", type=Path, required=True)
    parser.add_argument("--linux", type=Path, required=True)
    args = parser.parse_args()
    report = s.Report("windows")
    setup = args.dist / f"tavrix-lbs-setup-{s.version()}.exe"
    bundle = args.dist / "TavrixLBSDrvN8.zip"
    win64 = (args.win64 / "v8host.exe").is_file() and (args.win64 / "zel64.dll").is_file()
    arch = "win64" if win64 else "win32"
    libraries = ["zel.dll", "zel64.dll"] if win64 else ["zel.dll"]
    installed = [*libraries, TOOL]
    if not win64:
        report.skip("zel64.dll and the 64-bit add-in's session", f"no win64 build in "
                    f"{args.win64}; a 32-bit prefix with the 32-bit parts only")
    work = report.work
    prefix = Prefix(work / "prefix", arch)
    try:
        if report.check(f"a fresh {arch} prefix", prefix.create) and \
                report.check("the silent install", check_install, prefix, setup, installed):
            report.check("listed among the programs", check_listed, prefix)
            sessions = [("i386", args.win32)] + ([("x86_64", args.win64)] if win64 else [])
            for addin_arch, bin_dir in sessions:
                report.check(f"a whole session with the bundle's Windows {addin_arch} add-in",
                             check_session, prefix, bundle, addin_arch, bin_dir / "v8host.exe",
                             args.linux / "scale-sim", work / f"session-{addin_arch}")
            report.check(f"{TOOL} status from the install folder", check_tool, prefix,
                         args.linux / "scale-sim", work / "tool")
            if report.check("the silent uninstall removes the files and the value",
                            check_uninstall, prefix, installed):
                report.check("in English where the system speaks English", check_english,
                             prefix, setup, installed)
    finally:
        prefix.stop()
    return report.finish()

if __name__ == "__main__":
    sys.exit(main())
