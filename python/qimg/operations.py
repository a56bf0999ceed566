# SPDX-License-Identifier: Apache-2.0
"""qimg's operations, one function per operation family, each the tool's command of that
operation run on an array (see _commands.py). Keywords are the command's options in
snake_case, with its defaults; sizes are pixels when given as numbers and may be strings
with a unit ("0.02in", "0.5mm") as on the command line."""

import os

import numpy as np

from ._commands import Command, Result, ResultList, make_function
from .errors import OptionError
from .files import read


def _box(rect):
    return None if rect is None else (rect["left"], rect["top"], rect["right"], rect["bottom"])


def _page(page, report, mask, extras=None):
    return page


def _page_and_mask(page, report, mask, extras=None):
    return Result((page, mask), report)


_REMOVED = "(page, mask): the cleaned page and a bool mask of the pixels it changed; " \
           ".report lists what was found"

# ---- Document cleanup (1-bit pages) -------------------------------------------------------

remove_dots = make_function("remove_dots", "dots", None, _REMOVED, _page_and_mask, changes=True)
remove_holes = make_function("remove_holes", "holes", None, _REMOVED + " (.report['holes'] their boxes)",
                             _page_and_mask, changes=True)
remove_lines = make_function("remove_lines", "lines", None, _REMOVED + " (.report['lines'])",
                             _page_and_mask, changes=True)
remove_borders = make_function("remove_borders", "borders", None, _REMOVED + " (.report['borders'])",
                               _page_and_mask, changes=True)
uninvert_text = make_function("uninvert_text", "inverted", None, _REMOVED + " (.report['areas'] the boxes)",
                              _page_and_mask, changes=True)
smooth = make_function("smooth", "smooth", None, _REMOVED, _page_and_mask, changes=True)
despeckle = make_function("despeckle", "despeckle", None, "the page", _page)
despeckle_n = make_function("despeckle_n", "despeckle-n", None, "the page", _page, positional=("distance",))
dot_fill = make_function("dot_fill", "dot-fill", None, "the page", _page)


# ---- Page geometry -----------------------------------------------------------------------

def _deskewed(page, report, mask, extras=None):
    return Result((page, report["angle"]), report)


deskew = make_function("deskew", "deskew", None,
                       "(page, angle): the straightened page and the skew measured, in degrees "
                       "(.report['confidence'], ['confident'], ['rotated'])", _deskewed)


def _skew(page, report, mask, extras=None):
    return Result((report["angle"], report["confidence"]), report)


find_skew = make_function("find_skew", "deskew", "Measure how far a page is rotated, changing nothing",
                          "(angle, confidence): the skew in degrees and how sure the measurement is "
                          "(.report['confident'] says whether deskew would turn the page)", _skew,
                          hidden=("detect_only", "rotation", "fill", "skip_negligible"),
                          extra=lambda kw: ["--detect-only"])


def _trimmed(page, report, mask, extras=None):
    return Result((page, _box(report.get("rect")) if report.get("trimmed") else None), report)


trim = make_function("trim", "trim", None,
                     "(page, rect): the page cropped to its content and the rectangle kept "
                     "(left, top, right, bottom; right and bottom exclusive), or None when "
                     "nothing was trimmed", _trimmed, positional=("threshold",))


def _blank(page, report, mask, extras=None):
    return Result((bool(report["blank"]), report["accuracy"]), report)


is_blank = make_function("is_blank", "blank", "Tell whether a page is blank",
                         "(blank, accuracy): whether the page is blank and how sure, in percent (.report['margins'])", _blank)


def _slice(page, report, mask, extras=None):
    pictures = [read(p["output"])[0] for p in report["pictures"]]
    for p in report["pictures"]:
        p["rect"] = _box(p.pop("rect"))
        p.pop("output")
    return ResultList(pictures, report)


# The command writes each picture as a file: here into the call's temporary directory, from
# which _slice reads them back.
slice_page = make_function(
    "slice_page", "slice", "Cut a scanned page into the pictures on it",
    "a list of pages, one per picture (.report['angle'] the skew corrected, "
    ".report['pictures'][i]['rect'] where each lay)", _slice,
    hidden=("output", "format"),
    extra=lambda kw: ["--output", lambda files: os.path.join(files.folder, "pictures"), "--format", "tiff"])


# ---- Gray and medical data ---------------------------------------------------------------

def _window_words(kwargs):
    words = []
    center, width = kwargs.pop("center", None), kwargs.pop("width", None)
    slope, intercept = kwargs.pop("slope", None), kwargs.pop("intercept", None)
    if (center is None) != (width is None):
        raise OptionError("window_level: give both center and width, or neither (the data's whole range)")
    if center is not None:
        words += ["--window", repr(float(center)), repr(float(width))]
    if slope is not None or intercept is not None:
        words += ["--rescale", repr(float(1 if slope is None else slope)),
                  repr(float(0 if intercept is None else intercept))]
    return words


window_level = make_function(
    "window_level", "window",
    "Window level 12- and 16-bit gray data into 8 bits: the stored samples s become "
    "s * slope + intercept (slope 1 and intercept 0 unless given), then center - width/2 .. "
    "center + width/2 is shown from black to white (without center and width: the data's whole "
    "range, as auto)",
    "the 8-bit page", _page, hidden=("window", "rescale"), extra=_window_words,
    added=(("center", True), ("width", True), ("slope", False), ("intercept", False)))


def _range(page, report, mask, extras=None):
    return report["before"]


value_range = make_function("value_range", "range", "Measure the value range of gray data",
                            "a dict: min_value, max_value, signed, and for 12- and 16-bit data "
                            "low_bit and high_bit", _range,
                            hidden=("shift_zero_to_negative", "shift_minimum_to_zero", "to_unsigned",
                                    "to_signed", "move_bits", "signed_field"), options_doc=False)


def _shifted(page, report, mask, extras=None):
    return Result((page, report.get("after")), report)


shift_range = make_function("shift_range", "range",
                            "Shift the value range of gray data, or convert signed and unsigned data",
                            "(page, after): the page and its value range afterwards (.report['before'])",
                            _shifted)
colorize = make_function("colorize", "colorize", None, "the H x W x 3 colour page", _page)


def _grown(page, report, mask, extras=None):
    # The command's mask image shows the region white: here it is True.
    return Result((np.logical_not(page), report["region"]["area"]), report)


grow_region = make_function("grow_region", "grow", None,
                            "(mask, area): the region as a bool mask and its area in pixels", _grown,
                            positional=("seed",))
enhance = make_function("enhance", "enhance", None, "the enhanced page (.report['enhance'] the settings used)",
                        _page, positional=("contrast",))
subtract_background = make_function("subtract_background", "background", None, "the page", _page,
                                    positional=("radius",))

# ---- Frequency domain --------------------------------------------------------------------

fft = make_function("fft", "fft", None, "the spectrum as an 8-bit page, centred", _page)
frequency_filter = make_function("frequency_filter", "frequency-filter", None,
                                 "the filtered page (mask: a gray array of the page's size)", _page)

# ---- Registration marks ------------------------------------------------------------------


def _marks(page, report, mask, extras=None):
    return ResultList(report["areas"], report)


find_marks = make_function("find_marks", "marks", None,
                           "a list with each area searched and the mark centres found in it", _marks)


def _aligned(page, report, mask, extras=None):
    return Result((page, report["parameters"]), report)


align = make_function("align", "align", None,
                      "(page, parameters): the page moved onto the template and the transformation "
                      "(x_translation, y_translation, angle, x_scale, y_scale); template: an array",
                      _aligned, positional=("template",))

# ---- Correlation and subtraction ---------------------------------------------------------


def _matches(page, report, mask, extras=None):
    matches = report["matches"]
    for m in matches:
        m.pop("template", None)
    return ResultList(matches, report)


find_template = make_function("find_template", "find", "Find where a template occurs on a page",
                              "a list of matches, each a dict of x, y, width and height; template: "
                              "an array or a list of arrays of one size", _matches,
                              positional=("template",))
subtract = make_function("subtract", "subtract", "Subtract a mask exposure from a live exposure",
                         "the difference page; mask: the mask exposure, an array of the same size "
                         "and kind", _page, positional=("mask",))

# ---- Resampling and filters --------------------------------------------------------------

resize = make_function("resize", "resize", None, "the resized page (size: (width, height))", _page,
                       positional=("size",))
rotate = make_function("rotate", "rotate", None, "the turned (and mirrored) page, stored upright",
                       _page, positional=("turn",))
median = make_function("median", "median", None, "the filtered page", _page, positional=("size",))
min_filter = make_function("min_filter", "min", None, "the filtered page", _page, positional=("size",))
max_filter = make_function("max_filter", "max", None, "the filtered page", _page, positional=("size",))
halftone = make_function("halftone", "halftone", None,
                         "the 1-bit page (patterns: a list of N * N + 1 arrays, darkest first)", _page)
wave = make_function("wave", "wave", None, "the two-colour page", _page)
threshold = make_function("threshold", "threshold", None, "the 1-bit page", _page)


def _info(page, report, mask, extras=None):
    return extras["image"]


info = make_function("info", "info", "Describe an image as qimg info does",
                     "a dict of its size, depth, palette order, resolution and orientation", _info,
                     describe=True)


# ---- The whole cleanup pipeline ----------------------------------------------------------

def _cleaned(page, report, mask, extras=None):
    return Result((page, report), report)


clean = make_function("clean", "clean", None,
                      "(page, report): the cleaned 1-bit page (None when drop_blank left it out) "
                      "and what every step found, step by step (report['steps'])", _cleaned)


def run(command, image, **options):
    """run(command, image, **options) -> (page, report)

    Runs any qimg command on one page with its options in snake_case (as the functions above
    do) and returns the page it made and the command's whole report."""
    dpi, bits, progress = options.pop("dpi", None), options.pop("bits", None), options.pop("progress", None)
    page, report, mask = Command.get(command).run(image, options, dpi=dpi, bits=bits, progress=progress)
    return Result((page, report), report)


def commands():
    """The names of the qimg tool's commands."""
    from . import _native
    return list(_native.commands())


__all__ = [name for name in dir() if not name.startswith("_") and name not in (
    "os", "Command", "Result", "ResultList", "make_function", "OptionError", "read")]
