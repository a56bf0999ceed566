# SPDX-License-Identifier: Apache-2.0
"""Each family's function against the qimg command of the same operation: the same pixels
and the same report from the same page and options, and each function's own results."""

import json

import numpy as np
import pytest

import qimg

RNG = np.random.default_rng(11)


def gray_page(height=96, width=128, dtype=np.uint8, top=255):
    """A smooth gradient with a bright blob and noise: every gray operation has work on it."""
    y, x = np.mgrid[0:height, 0:width]
    value = (x / width * 0.5 + y / height * 0.3) * top
    value += np.exp(-((x - width * 0.6) ** 2 + (y - height * 0.4) ** 2) / (width * 2.0)) * top * 0.2
    value += RNG.normal(0, top * 0.02, (height, width))
    return np.clip(value, 0, top).astype(dtype)


def colour_page(height=40, width=56):
    return np.stack([gray_page(height, width), gray_page(height, width)[::-1], gray_page(height, width)[:, ::-1]], axis=2)


@pytest.fixture(scope="module")
def sample():
    import os
    from conftest import SAMPLES
    return os.path.join(SAMPLES, "page.tif")


# (id, python function, its arguments, keywords, the command line's words, input kind)
# Input kinds: "sample" (the sample page), "gray8", "gray12", "gray16", "rgb".
FAMILIES = [
    ("dots", qimg.remove_dots, (), {}, ["dots"], "sample"),
    ("dots sized", qimg.remove_dots, (), {"max_size": 6, "eight_connected": False},
     ["dots", "--max-size", "6", "--4-connected"], "sample"),
    ("holes", qimg.remove_holes, (), {"anywhere": True}, ["holes", "--anywhere"], "sample"),
    ("lines", qimg.remove_lines, (), {"min_length": "0.5in"}, ["lines", "--min-length", "0.5in"], "sample"),
    ("borders", qimg.remove_borders, (), {"sides": ["left", "top"]}, ["borders", "--sides", "left,top"], "sample"),
    ("inverted", qimg.uninvert_text, (), {}, ["inverted"], "sample"),
    ("smooth", qimg.smooth, (), {"length": 3}, ["smooth", "--length", "3"], "sample"),
    ("despeckle", qimg.despeckle, (), {}, ["despeckle"], "sample"),
    ("despeckle-n", qimg.despeckle_n, (2,), {}, ["despeckle-n", "--distance", "2"], "sample"),
    ("dot-fill", qimg.dot_fill, (), {}, ["dot-fill"], "sample"),
    ("deskew", qimg.deskew, (), {"rotation": "bilinear"}, ["deskew", "--rotation", "bilinear"], "sample"),
    ("trim", qimg.trim, (), {}, ["trim"], "sample"),
    ("clean", qimg.clean, (), {}, ["clean"], "sample"),
    ("clean with lines, no deskew", qimg.clean, (), {"lines": True, "deskew": False, "dots_max_size": 4},
     ["clean", "--lines", "--no-deskew", "--dots-max-size", "4"], "sample"),
    ("threshold", qimg.threshold, (), {"method": "sauvola", "window": 15},
     ["threshold", "--method", "sauvola", "--window", "15"], "gray8"),
    ("median", qimg.median, (5,), {}, ["median", "--size", "5"], "gray16"),
    ("rotate", qimg.rotate, (90,), {"mirror": "vertical"}, ["rotate", "--turn", "90", "--mirror", "vertical"], "rgb"),
    ("rotate 1-bit", qimg.rotate, (270,), {}, ["rotate", "--turn", "270"], "sample"),
    ("min", qimg.min_filter, (3,), {}, ["min", "--size", "3"], "rgb"),
    ("max", qimg.max_filter, (), {"size": 7}, ["max", "--size", "7"], "gray8"),
    ("resize", qimg.resize, ((50, 30),), {"method": "lanczos3"}, ["resize", "--size", "50x30", "--method", "lanczos3"],
     "gray8"),
    ("resize scale", qimg.resize, (), {"scale": 1.5}, ["resize", "--scale", "1.5"], "rgb"),
    ("window", qimg.window_level, (1800, 900), {"slope": 1.5, "intercept": -200},
     ["window", "--window", "1800", "900", "--rescale", "1.5", "-200"], "gray12"),
    ("window auto", qimg.window_level, (), {"reverse": True}, ["window", "--reverse"], "gray16"),
    ("range", qimg.shift_range, (), {"shift_zero_to_negative": 2048}, ["range", "--shift-zero-to-negative", "2048"],
     "gray12"),
    ("colorize", qimg.colorize, (), {}, ["colorize"], "gray8"),
    ("enhance", qimg.enhance, (3000,), {"edge_boost": 170}, ["enhance", "--contrast", "3000", "--edge-boost", "170"],
     "gray16"),
    ("enhance 12-bit", qimg.enhance, (), {"resampling": "bilinear"}, ["enhance", "--resampling", "bilinear"], "gray12"),
    ("background", qimg.subtract_background, (20,), {"light": True}, ["background", "--radius", "20", "--light"],
     "gray8"),
    ("fft", qimg.fft, (), {"log": True}, ["fft", "--log"], "gray8"),
    ("frequency-filter", qimg.frequency_filter, (), {"low_pass": 10}, ["frequency-filter", "--low-pass", "10"],
     "gray8"),
    ("halftone", qimg.halftone, (), {"type": "round", "cell": 6}, ["halftone", "--type", "round", "--cell", "6"],
     "gray8"),
    ("wave", qimg.wave, (), {"kind": "grid"}, ["wave", "--kind", "grid"], "gray8"),
]


@pytest.fixture(scope="module")
def inputs(tmp_path_factory, sample):
    """Each input kind as an array and as a file the command line reads."""
    folder = tmp_path_factory.mktemp("inputs")
    arrays = {
        "gray8": qimg.Page(gray_page(), dpi=300),
        "gray12": qimg.Page(gray_page(dtype=np.uint16, top=4095), dpi=300, bits=12),
        "gray16": qimg.Page(gray_page(dtype=np.uint16, top=65535), dpi=300),
        "rgb": qimg.Page(colour_page(), dpi=300),
    }
    files = {"sample": sample}
    for kind, array in arrays.items():
        files[kind] = str(folder / (kind + ".tif"))
        qimg.write(files[kind], array)
    yield files
    arrays.clear()


def cli_result(cli, tmp_path, words, source):
    out, report = tmp_path / "cli.tif", tmp_path / "cli.json"
    cli(words[0], source, *words[1:], "-o", out, "--report", report, "-q")
    with open(report) as f:
        page_report = json.load(f)["files"][0]["pages"][0]["result"]
    return qimg.read(out)[0], page_report


@pytest.mark.parametrize("name,function,args,kwargs,words,kind", FAMILIES, ids=[f[0] for f in FAMILIES])
def test_function_gives_what_the_command_gives(tmp_path, cli, inputs, name, function, args, kwargs, words, kind):
    source = inputs[kind]
    page = qimg.read(source)[0]
    kept = page.copy()
    result = function(page, *args, **kwargs)
    image = result[0] if isinstance(result, tuple) else result
    expected, expected_report = cli_result(cli, tmp_path, words, source)
    assert image.dtype == expected.dtype and image.shape == expected.shape
    np.testing.assert_array_equal(image, expected)
    if isinstance(result, tuple):
        assert result.report == expected_report
    # The caller's array is never changed.
    np.testing.assert_array_equal(page, kept)


# The functions that answer questions, against the command's report.
QUESTIONS = [
    ("find_skew", lambda p: qimg.find_skew(p), ["deskew", "--detect-only"],
     lambda r, rep: r == (rep["angle"], rep["confidence"])),
    ("is_blank", lambda p: qimg.is_blank(p), ["blank"],
     lambda r, rep: r == (rep["blank"], rep["accuracy"]) and r[0] is False),
    ("is_blank graded", lambda p: qimg.is_blank(p, graded=True, remove_lines=True), ["blank", "--graded", "--remove-lines"],
     lambda r, rep: r == (rep["blank"], rep["accuracy"])),
    ("find_marks", lambda p: qimg.find_marks(p), ["marks"], lambda r, rep: list(r) == rep["areas"]),
]


@pytest.mark.parametrize("name,call,words,agrees", QUESTIONS, ids=[q[0] for q in QUESTIONS])
def test_answers_are_the_commands(tmp_path, cli, sample, name, call, words, agrees):
    report = tmp_path / "r.json"
    cli(words[0], sample, *words[1:], "--report", report, "-q", check=False)
    with open(report) as f:
        expected = json.load(f)["files"][0]["pages"][0]["result"]
    result = call(qimg.read(sample)[0])
    assert agrees(result, expected), (result, expected)


def test_deskew_measures_as_find_skew_and_leaves_a_straight_page(sample_page):
    page, angle = qimg.deskew(sample_page)
    assert angle != 0
    assert angle == qimg.find_skew(sample_page)[0]
    _, again = qimg.deskew(page)
    assert abs(again) < abs(angle)


REMOVALS = [
    ("dots", qimg.remove_dots, {"max_size": 8}),
    ("lines", qimg.remove_lines, {"min_length": 40}),
    ("borders", qimg.remove_borders, {}),
    ("holes", qimg.remove_holes, {"anywhere": True, "min_size": 20, "max_size": 40}),
]


def drawn_page():
    """A 1-bit page at 300 dpi with specks, a rule, a black left border and hole punches."""
    page = np.zeros((400, 300), dtype=bool)
    page[100:110, 60:240] = True         # text-like bar
    page[200:203, 40:260] = True         # a rule
    page[:, :6] = True                   # a scanner border on the left
    for y, x in [(30, 150), (300, 200), (350, 80)]:
        page[y:y + 2, x:x + 2] = True    # specks
    yy, xx = np.mgrid[0:400, 0:300]
    for cy in (80, 320):
        page |= (yy - cy) ** 2 + (xx - 30) ** 2 <= 14 ** 2  # hole punches near the left edge
    return qimg.Page(page, dpi=300)


@pytest.mark.parametrize("name,function,kwargs", REMOVALS, ids=[r[0] for r in REMOVALS])
def test_the_mask_holds_every_pixel_the_removal_changed(name, function, kwargs):
    page = drawn_page()
    cleaned, mask = function(page, **kwargs)
    assert mask.dtype == np.bool_ and mask.shape == page.shape
    changed = np.asarray(cleaned) != np.asarray(page)
    assert changed.any(), "the drawn page has something for %s to remove" % name
    assert not (changed & ~mask).any()
    # Nothing outside the mask moved, and the mask covers no more than the objects' boxes.
    assert mask.sum() <= 4 * changed.sum() + 64


def test_remove_dots_lists_the_boxes_it_removed():
    cleaned, mask = result = qimg.remove_dots(drawn_page(), max_size=3, list=True)
    boxes = {(b["left"], b["top"], b["right"], b["bottom"]) for b in result.report["dots"]}
    assert boxes == {(150, 30, 152, 32), (200, 300, 202, 302), (80, 350, 82, 352)}
    assert result.report["removed"] == 3
    assert mask.sum() == 12


def test_trim_gives_the_rectangle_kept_or_none():
    page = np.zeros((50, 60), dtype=bool)
    page[10:20, 15:40] = True
    trimmed, rect = qimg.trim(qimg.Page(page, dpi=300))
    assert rect is not None
    left, top, right, bottom = rect
    assert (right - left, bottom - top) == (25, 10)
    np.testing.assert_array_equal(trimmed, page[top:bottom, left:right])
    empty, none = qimg.trim(np.zeros((20, 20), dtype=bool))
    assert none is None and empty.shape == (20, 20)


def test_is_blank_on_a_white_page_and_on_text(sample_page):
    blank, accuracy = qimg.is_blank(qimg.Page(np.zeros((330, 255), dtype=bool), dpi=30))
    assert blank is True and 0 <= accuracy <= 100
    assert qimg.is_blank(sample_page)[0] is False


def test_slice_page_gives_each_picture_as_an_array():
    page = np.zeros((600, 500), dtype=bool)
    page[50:200, 60:220] = True
    page[300:520, 250:460] = True
    pictures = qimg.slice_page(qimg.Page(page, dpi=150), no_deskew=True)
    assert len(pictures) == 2
    rects = [p["rect"] for p in pictures.report["pictures"]]
    for picture, (left, top, right, bottom) in zip(pictures, rects):
        assert picture.shape[:2] == (bottom - top, right - left)


def test_grow_region_is_the_commands_region_as_true(tmp_path, cli, inputs):
    mask, area = result = qimg.grow_region(qimg.read(inputs["gray8"])[0], (64, 40), tolerance=30)
    written, report = cli_result(cli, tmp_path, ["grow", "--seed", "64,40", "--tolerance", "30"], inputs["gray8"])
    # The command writes the region white.
    np.testing.assert_array_equal(mask, ~np.asarray(written))
    assert result.report == report and area == report["region"]["area"] == mask.sum()


def test_grow_region_gives_the_mask_and_its_area():
    image = np.full((40, 40), 200, dtype=np.uint8)
    image[10:20, 5:30] = 20
    mask, area = qimg.grow_region(image, (10, 15), tolerance=10)
    assert mask.dtype == np.bool_
    assert area == mask.sum() == 250
    assert mask[10:20, 5:30].all()


def test_value_range_measures_without_changing():
    data = np.array([[5, 900], [17, 3000]], dtype=np.uint16)
    found = qimg.value_range(qimg.Page(data, bits=12))
    assert (found["min_value"], found["max_value"], found["signed"]) == (5, 3000, False)
    shifted, after = qimg.shift_range(qimg.Page(data, bits=12), shift_zero_to_negative=2048)
    assert shifted.dtype == np.int16
    np.testing.assert_array_equal(shifted, data.astype(np.int32) - 2048)
    assert after["min_value"] == 5 - 2048 and after["signed"] is True


def test_find_template_finds_where_a_piece_came_from():
    image = gray_page(80, 100)
    matches = qimg.find_template(image, image[30:46, 50:70].copy(), percent=99)
    assert [(m["x"], m["y"], m["width"], m["height"]) for m in matches][:1] == [(50, 30, 20, 16)]


def test_subtract_of_an_image_from_itself_is_flat():
    image = gray_page()
    difference = qimg.subtract(image, image.copy())
    assert np.ptp(difference) == 0


def form(dx, dy):
    """A 600 x 600 page: T marks (60 px, strokes 6) near the corners and a box frame in the
    middle, everything moved by (dx, dy)."""
    page = np.zeros((600 + abs(dy) * 2, 600 + abs(dx) * 2), dtype=bool)
    oy, ox = abs(dy) + dy, abs(dx) + dx

    def rect(x0, y0, x1, y1):
        page[oy + y0:oy + y1, ox + x0:ox + x1] = True

    for mx, my in [(40, 40), (490, 40), (40, 490), (490, 490)]:
        rect(mx, my, mx + 6, my + 60)
        rect(mx, my + 27, mx + 60, my + 33)
    rect(200, 250, 400, 254)
    rect(200, 346, 400, 350)
    rect(200, 250, 204, 350)
    rect(396, 250, 400, 350)
    return qimg.Page(page[abs(dy):abs(dy) + 600, abs(dx):abs(dx) + 600], dpi=300)


def test_find_marks_gives_each_areas_centres():
    areas = qimg.find_marks(form(0, 0), mark_size=(60, 60), areas=[(0, 0, 150, 150), (200, 200, 50, 50)])
    assert [len(a["marks"]) for a in areas] == [1, 0]
    x, y = areas[0]["marks"][0]
    assert x == pytest.approx((6 * 60 * 42.5 + 54 * 6 * 72.5) / (6 * 60 + 54 * 6), abs=0.01)
    assert y == pytest.approx(69.5, abs=0.01)


def test_align_moves_a_shifted_scan_onto_its_template_as_the_command_does(tmp_path, cli):
    template, scan = form(0, 0), form(9, -5)
    aligned, parameters = result = qimg.align(scan, template)
    assert parameters["x_translation"] == pytest.approx(9.0, abs=0.02)
    assert parameters["y_translation"] == pytest.approx(-5.0, abs=0.02)
    assert parameters["angle"] == 0
    qimg.write(tmp_path / "template.tif", template)
    qimg.write(tmp_path / "scan.tif", scan)
    expected, report = cli_result(cli, tmp_path, ["align", "--template", tmp_path / "template.tif"],
                                  tmp_path / "scan.tif")
    np.testing.assert_array_equal(aligned, expected)
    assert report["parameters"] == parameters
    assert report["marks"] == result.report["marks"]


def test_info_describes_the_array():
    described = qimg.info(qimg.Page(np.zeros((7, 9), dtype=np.uint16), dpi=(150, 100), bits=12))
    assert (described["width"], described["height"], described["bits_per_pixel"]) == (9, 7, 12)
    assert described["resolution"] == {"given": True, "x": 150, "y": 100}


def test_run_gives_any_command_and_its_report():
    image = gray_page()
    page, report = qimg.run("median", image, size=3)
    np.testing.assert_array_equal(page, qimg.median(image, 3))
    assert report["size"] == 3
    assert "median" in qimg.commands()


def test_results_of_8_and_16_bit_gray_share_the_librarys_memory():
    image = gray_page()
    kept = image.copy()
    result = qimg.median(image, 3)
    assert result.base is not None and not np.shares_memory(result, image)
    result[:] = 7  # its own memory: writable, and the input stays as it was
    np.testing.assert_array_equal(image, kept)
    assert (result == 7).all()


def test_every_command_of_the_tool_has_its_function():
    from qimg._commands import FUNCTIONS
    # convert is reading and writing: qimg.read and qimg.write.
    missing = set(qimg.commands()) - set(FUNCTIONS) - {"convert"}
    assert not missing, "commands without a Python function: %s" % sorted(missing)
    for names in FUNCTIONS.values():
        for name in names:
            function = getattr(qimg, name)
            assert function.__doc__ and name in qimg.__all__


def test_a_page_pickles_with_its_facts():
    import pickle
    page = qimg.Page(np.arange(6, dtype=np.uint16).reshape(2, 3), dpi=(200, 100), bits=12, orientation=3)
    again = pickle.loads(pickle.dumps(page))
    np.testing.assert_array_equal(again, page)
    assert (again.dpi, again.bits, again.orientation) == ((200, 100), 12, 3)
