# SPDX-License-Identifier: Apache-2.0
"""Reading and writing image files with the qimg tool's own readers and writers."""

import os

from . import _native
from ._page import Page, make_page, page_facts


def read(path, dpi=None, max_image_bytes=0):
    """read(path, dpi=None, max_image_bytes=0) -> list of Page

    Reads every page of a TIFF, PNG, JPEG, PNM, BMP or DICOM file, as ``qimg`` reads its
    inputs: 1-bit black-and-white pages as bool arrays (True black), gray as uint8 or uint16
    (12-bit data as uint16 with ``bits`` 12, signed data as int16), colour as H x W x 3
    (RGB), palette images as their colours. Each Page carries ``dpi`` (None when the file gives none),
    ``bits`` and ``orientation`` (the file's Orientation; the rows are as stored). A DICOM
    file's display attributes (rescale, windows, VOI tables) stay in the file: give
    window_level the slope, intercept and window, or run ``qimg.run_tool(["window", ...])``.

    dpi              the resolution taken for a file that records none (as --dpi)
    max_image_bytes  the most bytes one page's image may take (0: only the fixed caps)

    Raises qimg.FileError for a file that cannot be read."""
    pages = _native.read(os.fspath(path), int(dpi or 0), int(max_image_bytes))
    return [make_page(array, facts) for array, facts in pages]


def write(path, pages, format=None, compression="default"):
    """write(path, pages, format=None, compression="default")

    Writes one page (an array or Page) or a list of pages to one file, atomically: the file
    appears complete or not at all, as with ``qimg ... -o``. Plain arrays are written
    without a resolution; a Page's ``dpi``, ``bits`` and ``orientation`` are kept.

    format       a format as ``qimg ... --format`` names it ("tiff", "png", ...); None: from
                 the file name's extension (.tif, .png, ...)
    compression  "default" (G4 for 1-bit TIFF, LZW for other TIFF), "none", "g4", "lzw",
                 "deflate"

    Raises qimg.FileError when the file cannot be written (the target is then unchanged)."""
    if not isinstance(pages, (list, tuple)):
        pages = [pages]
    if not pages:
        raise ValueError("write: no page to write")
    prepared = [page_facts(page) for page in pages]
    _native.write(os.fspath(path), prepared, format or "", compression)
