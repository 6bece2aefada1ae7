"""How the Windows tests reach Wine: the script that runs a program in a
prefix (made on first use), the Windows names of files here, and the wait
for a prefix's programs to end."""

import os
import subprocess

WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine-run.sh")


def wine_path(path):
    """The Windows name of a file here: Wine maps the root folder to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_for_wineserver(env):
    """Waits until the programs run in the prefix of env's WINEPREFIX have
    ended: Wine's own processes end a few seconds after the last program."""
    subprocess.run(["wineserver", "--wait"], env=env, timeout=120, check=False)
