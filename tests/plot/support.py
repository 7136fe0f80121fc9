"""Shared helpers of the wirax-plot tests: the package on the path, fixture paths, PNG checks."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
DATA = os.path.join(HERE, "data")
TOOL = os.path.join(REPO, "plot", "wirax-plot")
sys.path.insert(0, os.path.join(REPO, "plot"))


def fixture(*parts):
    return os.path.join(DATA, *parts)


def read(*parts):
    with open(fixture(*parts), encoding="ascii") as f:
        return f.read()


def png_size(path):
    """Width and height from the PNG header; fails on anything that is not a PNG."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])
