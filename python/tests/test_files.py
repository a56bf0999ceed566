# SPDX-License-Identifier: Apache-2.0
"""qimg.read and qimg.write: the tool's own readers and writers, arrays of every kind in and
out unchanged, and the failures of both."""

import os

import numpy as np
import pytest

import qimg
from conftest import plain_png

RNG = np.random.default_rng(7)

ROUND_TRIPS = [
    ("bool", RNG.random((17, 29)) < 0.3, None, ".tif"),
    ("uint8 gray", RNG.integers(0, 256, (13, 21), dtype=np.uint8), None, ".png"),
    ("uint16 gray", RNG.integers(0, 65536, (11, 9), dtype=np.uint16), None, ".tif"),
    ("12-bit gray", RNG.integers(0, 4096, (7, 13), dtype=np.uint16), 12, ".tif"),
    ("int16 signed", RNG.integers(-32768, 32768, (5, 6), dtype=np.int16), None, ".tif"),
    ("12-bit signed", RNG.integers(-2048, 2048, (5, 7), dtype=np.int16), 12, ".tif"),
    ("rgb8", RNG.integers(0, 256, (6, 10, 3), dtype=np.uint8), None, ".png"),
    ("rgb16", RNG.integers(0, 65536, (4, 5, 3), dtype=np.uint16), None, ".tif"),
]


@pytest.mark.parametrize("name,array,bits,ext", ROUND_TRIPS, ids=[r[0] for r in ROUND_TRIPS])
def test_write_then_read_gives_the_same_pixels(tmp_path, name, array, bits, ext):
    path = tmp_path / ("page" + ext)
    qimg.write(path, qimg.Page(array, dpi=(200, 150), bits=bits))
    pages = qimg.read(path)
    assert len(pages) == 1
    page = pages[0]
    assert page.dtype == array.dtype and page.shape == array.shape
    np.testing.assert_array_equal(page, array)
    assert page.dpi == (200, 150)
    assert page.bits == bits


def test_strided_and_non_native_arrays_are_read_as_they_look(tmp_path):
    base = RNG.integers(0, 65536, (20, 30), dtype=np.uint16)
    views = [base[::2, ::3], base.T, base[::-1, :], base.astype(">u2")]
    for i, view in enumerate(views):
        path = tmp_path / ("v%d.tif" % i)
        qimg.write(path, view)
        np.testing.assert_array_equal(qimg.read(path)[0], view)


def test_pages_of_a_file_in_order_each_with_its_resolution(tmp_path):
    pages = [qimg.Page(np.full((8, 8), v, dtype=np.uint8), dpi=d) for v, d in ((10, 100), (20, 200), (30, 300))]
    path = tmp_path / "three.tif"
    qimg.write(path, pages)
    read = qimg.read(path)
    assert [int(p[0, 0]) for p in read] == [10, 20, 30]
    assert [p.dpi for p in read] == [(100, 100), (200, 200), (300, 300)]


def test_dpi_is_taken_only_for_a_file_that_records_none(tmp_path):
    plain = tmp_path / "plain.png"
    plain_png(plain, np.arange(12, dtype=np.uint8).reshape(3, 4))
    assert qimg.read(plain)[0].dpi is None
    assert qimg.read(plain, dpi=240)[0].dpi == (240, 240)
    recorded = tmp_path / "recorded.png"
    qimg.write(recorded, qimg.Page(np.zeros((3, 4), dtype=np.uint8), dpi=150))
    assert qimg.read(recorded, dpi=240)[0].dpi == (150, 150)


def test_the_sample_page_is_a_1_bit_page_with_its_resolution(sample_page):
    assert sample_page.dtype == np.bool_ and sample_page.ndim == 2
    assert sample_page.dpi is not None and sample_page.dpi[0] > 0
    # Ink covers a little of a page of text, not most of it.
    assert 0.005 < sample_page.mean() < 0.5


def test_input_array_is_not_changed_by_writing(tmp_path):
    array = RNG.integers(0, 256, (9, 9), dtype=np.uint8)
    kept = array.copy()
    qimg.write(tmp_path / "a.png", array)
    np.testing.assert_array_equal(array, kept)


BAD_ARRAYS = [
    ("float", np.zeros((4, 4), dtype=np.float32)),
    ("int32", np.zeros((4, 4), dtype=np.int32)),
    ("1-D", np.zeros(16, dtype=np.uint8)),
    ("4 channels", np.zeros((4, 4, 4), dtype=np.uint8)),
    ("4-D", np.zeros((2, 2, 2, 3), dtype=np.uint8)),
    ("no rows", np.zeros((0, 4), dtype=np.uint8)),
    ("bool colour", np.zeros((4, 4, 3), dtype=bool)),
    ("int16 colour", np.zeros((4, 4, 3), dtype=np.int16)),
]


@pytest.mark.parametrize("name,array", BAD_ARRAYS, ids=[b[0] for b in BAD_ARRAYS])
def test_arrays_that_are_no_image_raise_array_error(tmp_path, name, array):
    with pytest.raises(qimg.ArrayError):
        qimg.write(tmp_path / "x.tif", array)
    assert not os.path.exists(tmp_path / "x.tif")


BAD_BITS = [
    ("12-bit value too large", np.array([[4096]], dtype=np.uint16), 12),
    ("12-bit signed too small", np.array([[-2049]], dtype=np.int16), 12),
    ("uint8 1-bit not 0/1", np.array([[0, 2]], dtype=np.uint8), 1),
    ("uint8 bits 12", np.zeros((2, 2), dtype=np.uint8), 12),
    ("bool bits 8", np.zeros((2, 2), dtype=bool), 8),
    ("10-bit value too large", np.array([[1024]], dtype=np.uint16), 10),
]


@pytest.mark.parametrize("name,array,bits", BAD_BITS, ids=[b[0] for b in BAD_BITS])
def test_values_outside_the_bits_given_raise(tmp_path, name, array, bits):
    with pytest.raises(qimg.ArrayError):
        qimg.write(tmp_path / "x.tif", qimg.Page(array, bits=bits))


def test_uint8_zero_one_with_bits_1_is_a_1_bit_page(tmp_path):
    array = (RNG.random((10, 12)) < 0.5).astype(np.uint8)
    qimg.write(tmp_path / "b.tif", qimg.Page(array, bits=1))
    page = qimg.read(tmp_path / "b.tif")[0]
    assert page.dtype == np.bool_
    np.testing.assert_array_equal(page, array.astype(bool))


@pytest.mark.parametrize("path,why", [
    ("missing.tif", "no such file"),
    ("not-an-image.tif", "not an image file"),
])
def test_unreadable_files_raise_file_error(tmp_path, path, why):
    (tmp_path / "not-an-image.tif").write_text("plain text, no image")
    with pytest.raises(qimg.FileError, match=why) as caught:
        qimg.read(tmp_path / path)
    assert isinstance(caught.value, OSError)


def test_a_failed_write_leaves_the_target_as_it_was(tmp_path):
    target = tmp_path / "kept.png"
    target.write_bytes(b"old contents")
    # PNG takes no 12-bit gray: refused, and the old file stays.
    with pytest.raises(qimg.Error):
        qimg.write(target, qimg.Page(np.zeros((4, 4), dtype=np.uint16), bits=12), compression="g4")
    assert target.read_bytes() == b"old contents"


def test_unknown_extension_needs_a_format(tmp_path):
    with pytest.raises(qimg.OptionError, match="format="):
        qimg.write(tmp_path / "page.xyz", np.zeros((2, 2), dtype=np.uint8))
    qimg.write(tmp_path / "page.xyz", np.zeros((2, 2), dtype=np.uint8), format="png")
    assert qimg.read(tmp_path / "page.xyz")[0].shape == (2, 2)


def test_orientation_travels_with_the_page(tmp_path):
    page = qimg.Page(RNG.integers(0, 256, (6, 9), dtype=np.uint8), dpi=200, orientation=6)
    qimg.write(tmp_path / "turned.tif", page)
    read = qimg.read(tmp_path / "turned.tif")[0]
    assert read.orientation == 6 and read.shape == (6, 9)
    assert qimg.median(read, 3).orientation == 6
    with pytest.raises(qimg.OptionError, match="orientation"):
        qimg.write(tmp_path / "bad.tif", qimg.Page(page, orientation=9))
