#!/usr/bin/env python3
"""What Windows shows of Zelbrin.exe and what a Windows user copies, read
here with Debian's tools: the icon (16, 32, 48 and 256 px, the images of
resources/zelbrin.ico), the version resource (1.2.0, product name Zelbrin),
and a zip whose programs need no DLLs beyond Windows' own.

    resources_test.py --app Zelbrin.exe --zip PACKAGE.zip --icon zelbrin.ico --work DIR
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from app_under_xvfb import Failure, check  # noqa: E402

# Libraries every Windows x64 has; anything else would have to be shipped.
SYSTEM_DLLS = {
    "advapi32.dll", "comdlg32.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
    "oleaut32.dll", "opengl32.dll", "rpcrt4.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "version.dll",
    "winmm.dll", "wininet.dll", "ws2_32.dll", "dxgi.dll", "d2d1.dll", "dwrite.dll", "comctl32.dll",
    "setupapi.dll", "dwmapi.dll", "uuid.dll", "winhttp.dll", "crypt32.dll", "iphlpapi.dll", "netapi32.dll",
    "wsock32.dll", "bcrypt.dll", "cfgmgr32.dll", "mpr.dll", "userenv.dll", "avrt.dll", "winspool.drv",
}


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, timeout=120).stdout


def icon_images(path):
    """Each image of an .ico as (width, height, pixel signature), sorted."""
    out = run("identify", "-format", "%w %h %#\n", path).decode()
    return sorted(tuple(line.split()) for line in out.splitlines())


def version_strings(resource):
    """The fixed file version number and the string table of a VS_VERSIONINFO."""
    at = resource.find(struct.pack("<I", 0xFEEF04BD))
    check(at >= 0, "the version resource has no fixed file information")
    file_ms, file_ls = struct.unpack_from("<II", resource, at + 8)
    number = (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16)
    text = resource.decode("utf-16-le", errors="replace")
    strings = {}
    for key in ("ProductName", "ProductVersion", "FileVersion", "CompanyName", "FileDescription"):
        i = text.find(key + "\0")
        if i >= 0:
            # The value follows the key's terminating zero and padding.
            rest = text[i + len(key):].lstrip("\0")
            strings[key] = rest.split("\0", 1)[0]
    return number, strings


def imported_dlls(path):
    out = run("x86_64-w64-mingw32-objdump", "-p", path).decode()
    return {line.split(":", 1)[1].strip().lower() for line in out.splitlines() if "DLL Name:" in line}


def main():
    parser = argparse.ArgumentParser()
    for option in ("--app", "--zip", "--icon", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    try:
        listing = run("wrestool", "-l", args.app).decode()
        check("--type=14" in listing, "no icon group among the resources:\n" + listing)
        check("--type=16" in listing, "no version resource among the resources:\n" + listing)

        icon = os.path.join(work, "icon.ico")
        run("wrestool", "-x", "--type=14", "-o", icon, args.app)
        images = icon_images(icon)
        sizes = sorted(int(w) for w, h, _ in images if w == h)
        check(sizes == [16, 32, 48, 256], "the icon holds the sizes %s" % sizes)
        check(images == icon_images(args.icon), "the icon's images are not those of %s" % args.icon)

        number, strings = version_strings(run("wrestool", "-x", "--raw", "--type=16", args.app))
        check(number == (1, 2, 0), "the file version number is %s" % (number,))
        check(strings.get("ProductName") == "Zelbrin", "the product name is %r" % strings.get("ProductName"))
        check(strings.get("ProductVersion") == "1.2.0" and strings.get("FileVersion") == "1.2.0",
              "the version strings are %s" % strings)
        print("icon sizes %s; version %s" % (sizes, strings), flush=True)

        with zipfile.ZipFile(args.zip) as package:
            names = package.namelist()
            folder = os.path.splitext(os.path.basename(args.zip))[0] + "/"
            for wanted in ("Zelbrin.exe", "zelbrin-render.exe", "Zelbrin.vst3/Contents/x86_64-win/Zelbrin.vst3",
                           "licences/Zelbrin.txt", "licences/libpng1.6.txt", "licences/flac.txt"):
                check(folder + wanted in names, "the zip has no %s" % wanted)
            package.extractall(work)
        with open(args.app, "rb") as built, open(os.path.join(work, folder, "Zelbrin.exe"), "rb") as zipped:
            check(built.read() == zipped.read(), "the zip holds another Zelbrin.exe than the build")

        for program in ("Zelbrin.exe", "zelbrin-render.exe", "Zelbrin.vst3/Contents/x86_64-win/Zelbrin.vst3"):
            foreign = imported_dlls(os.path.join(work, folder, program)) - SYSTEM_DLLS
            check(not foreign, "%s needs DLLs that Windows does not have: %s" % (program, sorted(foreign)))
    except (Failure, subprocess.CalledProcessError, zipfile.BadZipFile, OSError) as failure:
        print("FAILED: %s" % failure, flush=True)
        return 1

    print("passed: resources and package", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
