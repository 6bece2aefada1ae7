"""How the Windows tests reach Wine: the script that runs a program in a
prefix (made on first use), and the Windows names of files here."""

import os

WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine-run.sh")


def wine_path(path):
    """The Windows name of a file here: Wine maps the root folder to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")
