# SPDX-License-Identifier: Apache-2.0
"""Fixtures of the package's tests: the sample page, the built qimg tool, small pages, and
the library's leak check after every test."""

import gc
import os
import struct
import subprocess
import zlib

import numpy as np
import pytest

import qimg
from qimg import _native

SAMPLES = os.environ.get("QIMG_SAMPLES_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "samples"))
TOOL = os.environ.get("QIMG_TOOL_EXE", "qimg")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call":
        item.call_failed = report.failed


@pytest.fixture(autouse=True)
def no_leaks(request):
    """Every array the test made is released at its end, and with it every bitmap, region
    and block of the library. (A failed test's traceback still holds its arrays.)"""
    yield
    if getattr(request.node, "call_failed", False):
        return
    gc.collect()
    live = _native.live_objects()
    assert all(count == 0 for count in live.values()), live


def plain_png(path, array):
    """Writes an 8-bit gray PNG with no resolution recorded (no pHYs chunk)."""
    height, width = array.shape
    raw = b"".join(b"\0" + bytes(row) for row in array.astype(np.uint8))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


@pytest.fixture
def sample_path():
    return os.path.join(SAMPLES, "page.tif")


@pytest.fixture
def sample_page(sample_path):
    return qimg.read(sample_path)[0]


def run_cli(*args, check=True):
    """Runs the built qimg tool; returns the CompletedProcess."""
    done = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError("qimg %s: %d\n%s" % (" ".join(map(str, args)), done.returncode, done.stderr))
    return done


@pytest.fixture
def cli():
    return run_cli


@pytest.fixture
def text_page():
    """A 1-bit page, 200 x 160 at 300 dpi: two text-like bars, a few specks."""
    page = np.zeros((160, 200), dtype=bool)
    page[40:52, 20:180] = True
    page[80:92, 20:150] = True
    for y, x in [(10, 10), (120, 30), (140, 170)]:
        page[y, x] = True
    return qimg.Page(page, dpi=300)
