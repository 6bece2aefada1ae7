#!/usr/bin/env python3
"""What Windows shows of the shipped binaries and what a Windows user gets,
read here with Debian's tools, on the files as they ship (in the zip):

- each of Zelbrin.exe, zelbrin-render.exe and the VST3 carries a version
  block: file and product version 1.2.0.0, made for Windows NT, of the right
  file type, product name Zelbrin;
- the two programs carry the icon (16, 32, 48 and 256 px, the images of
  resources/zelbrin.ico, the 256 px one a PNG of 8 bits per channel) and an
  application manifest (asInvoker, supported systems, long paths; the app
  also per-monitor DPI awareness);
- all three are stripped of their symbol tables, which the build tree keeps,
  and need no DLLs beyond Windows' own;
- the zip holds them with a README for Windows users and the licences, and
  the installer carries its own version block.

    resources_test.py --zip PACKAGE.zip --installer SETUP.exe --icon zelbrin.ico
                      --built-app Zelbrin.exe --work DIR
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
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

VERSION_NUMBER = (1, 2, 0, 0)
VERSION_TEXT = "1.2.0"
VOS_NT_WINDOWS32 = 0x00040004
VFT_APP, VFT_DLL = 1, 2

# file in the zip's folder, file type, description, whether it is a program
# with icon and manifest, whether it is the app (DPI awareness)
BINARIES = [
    ("Zelbrin.exe", VFT_APP, "Zelbrin", True, True),
    ("zelbrin-render.exe", VFT_APP, "Zelbrin renderer", True, False),
    ("Zelbrin.vst3/Contents/x86_64-win/Zelbrin.vst3", VFT_DLL, "Zelbrin VST3 plug-in", False, False),
]

WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, timeout=120).stdout


def resource_types(path):
    listing = run("wrestool", "-l", path).decode()
    return {part.split("=", 1)[1] for line in listing.splitlines() for part in line.split()
            if part.startswith("--type=")}


def icon_images(path):
    """Each image of an .ico as (width, height, pixel signature), sorted."""
    out = run("identify", "-format", "%w %h %#\n", path).decode()
    return sorted(tuple(line.split()) for line in out.splitlines())


def png_bit_depths(ico):
    """The bit depth of each PNG image stored in an .ico, by its size."""
    with open(ico, "rb") as f:
        data = f.read()
    _, _, count = struct.unpack_from("<HHH", data, 0)
    depths = {}
    for i in range(count):
        width, height, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        image = data[offset:offset + size]
        if image.startswith(b"\x89PNG\r\n\x1a\n"):
            png_width, png_height, depth = struct.unpack_from(">IIB", image, 16)
            depths[png_width] = depth
    return depths


def version_block(resource):
    """The fixed file information and the string table of a VS_VERSIONINFO."""
    at = resource.find(struct.pack("<I", 0xFEEF04BD))
    check(at >= 0, "the version resource has no fixed file information")
    file_ms, file_ls, product_ms, product_ls, _, _, file_os, file_type = struct.unpack_from("<8I", resource, at + 8)
    fixed = {
        "file": (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
        "product": (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF),
        "os": file_os,
        "type": file_type,
    }
    text = resource.decode("utf-16-le", errors="replace")
    strings = {}
    for key in ("ProductName", "ProductVersion", "FileVersion", "CompanyName", "FileDescription",
                "OriginalFilename"):
        i = text.find(key + "\0")
        if i >= 0:
            # The value follows the key's terminating zero and padding.
            rest = text[i + len(key):].lstrip("\0")
            strings[key] = rest.split("\0", 1)[0]
    return fixed, strings


def coff_symbol_count(path):
    """The number of entries in a PE file's COFF symbol table (0 when stripped)."""
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", "%s is not a PE file" % path)
    pointer, count = struct.unpack_from("<II", data, pe + 4 + 8)
    return count if pointer else 0


def imported_dlls(path):
    out = run("x86_64-w64-mingw32-objdump", "-p", path).decode()
    return {line.split(":", 1)[1].strip().lower() for line in out.splitlines() if "DLL Name:" in line}


def check_manifest(path, work, is_app):
    manifest = os.path.join(work, os.path.basename(path) + ".manifest")
    run("wrestool", "-x", "--raw", "--type=24", "-o", manifest, path)
    root = ElementTree.parse(manifest).getroot()
    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    check(levels == ["asInvoker"], "%s asks for the execution level %s" % (path, levels))
    systems = [e.get("Id") for e in root.iter(COMPATIBILITY + "supportedOS")]
    check(WINDOWS_10 in systems, "%s does not declare Windows 10 and 11: %s" % (path, systems))
    settings = {e.tag.split("}")[1]: (e.text or "").strip() for e in root.iter()
                if e.tag.endswith(("}longPathAware", "}dpiAwareness", "}dpiAware"))}
    check(settings.get("longPathAware") == "true", "%s is not aware of long paths" % path)
    if is_app:
        check(settings.get("dpiAwareness", "").startswith("PerMonitorV2"),
              "%s is not aware of each monitor's DPI: %s" % (path, settings))
    check(root.tag == ASM_V1 + "assembly", "%s's manifest is not an assembly" % path)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--zip", "--installer", "--icon", "--built-app", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    try:
        with zipfile.ZipFile(args.zip) as package:
            names = package.namelist()
            folder = os.path.splitext(os.path.basename(args.zip))[0] + "/"
            for wanted in [b[0] for b in BINARIES] + ["README.txt", "licences/Zelbrin.txt",
                                                      "licences/libpng1.6.txt", "licences/flac.txt"]:
                check(folder + wanted in names, "the zip has no %s" % wanted)
            package.extractall(work)
        shipped = os.path.join(work, folder)

        with open(os.path.join(shipped, "README.txt"), "rb") as f:
            readme = f.read()
        check(b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""),
              "README.txt does not end its lines as Windows does")
        check(b"Zelbrin.exe" in readme and b"setup.exe" in readme, "README.txt names neither the app nor the installer")

        for name, file_type, description, is_program, is_app in BINARIES:
            path = os.path.join(shipped, name)
            types = resource_types(path)
            check("16" in types, "%s has no version resource" % name)
            fixed, strings = version_block(run("wrestool", "-x", "--raw", "--type=16", path))
            check(fixed["file"] == VERSION_NUMBER and fixed["product"] == VERSION_NUMBER,
                  "%s: file version %s, product version %s" % (name, fixed["file"], fixed["product"]))
            check(fixed["os"] == VOS_NT_WINDOWS32 and fixed["type"] == file_type,
                  "%s: FileOS 0x%x, FileType %d" % (name, fixed["os"], fixed["type"]))
            check(strings.get("ProductName") == "Zelbrin" and strings.get("CompanyName") == "Kestrova",
                  "%s: product %r of %r" % (name, strings.get("ProductName"), strings.get("CompanyName")))
            check(strings.get("ProductVersion") == VERSION_TEXT and strings.get("FileVersion") == VERSION_TEXT,
                  "%s: the version strings are %s" % (name, strings))
            check(strings.get("FileDescription") == description
                  and strings.get("OriginalFilename") == os.path.basename(name),
                  "%s: described as %s" % (name, strings))

            if is_program:
                check("14" in types, "%s has no icon" % name)
                icon = os.path.join(work, os.path.basename(name) + ".ico")
                run("wrestool", "-x", "--type=14", "-o", icon, path)
                images = icon_images(icon)
                sizes = sorted(int(w) for w, h, _ in images if w == h)
                check(sizes == [16, 32, 48, 256], "%s's icon holds the sizes %s" % (name, sizes))
                check(images == icon_images(args.icon), "%s's icon images are not those of %s" % (name, args.icon))
                depths = png_bit_depths(icon)
                check(depths == {256: 8}, "%s's icon: PNG images of these sizes and bit depths: %s" % (name, depths))
                check("24" in types, "%s has no application manifest" % name)
                check_manifest(path, work, is_app)
            else:
                check("24" not in types and "14" not in types, "the plug-in carries an icon or a manifest")

            check(coff_symbol_count(path) == 0, "%s is not stripped" % name)
            foreign = imported_dlls(path) - SYSTEM_DLLS
            check(not foreign, "%s needs DLLs that Windows does not have: %s" % (name, sorted(foreign)))
            print("%s: %.1f MB, version %s, %s" % (name, os.path.getsize(path) / 1e6,
                                                  ".".join(map(str, fixed["file"])), strings["FileDescription"]),
                  flush=True)

        # The build tree keeps the symbols for debugging.
        check(coff_symbol_count(args.built_app) > 0, "the build tree's %s has no symbols" % args.built_app)

        fixed, strings = version_block(run("wrestool", "-x", "--raw", "--type=16", args.installer))
        check(strings.get("ProductName") == "Zelbrin" and strings.get("ProductVersion") == VERSION_TEXT
              and fixed["product"] == VERSION_NUMBER, "the installer's version block: %s %s" % (fixed, strings))
    except (Failure, subprocess.CalledProcessError, zipfile.BadZipFile, ElementTree.ParseError, OSError,
            struct.error) as failure:
        print("FAILED: %s" % failure, flush=True)
        return 1

    print("passed: resources and package", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
