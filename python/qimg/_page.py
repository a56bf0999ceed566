# SPDX-License-Identifier: Apache-2.0
"""Page: a NumPy array that also carries what a file said about it."""

import numpy as np


class Page(np.ndarray):
    """An image as a NumPy array (any function of qimg takes a plain array as well), with:

    - ``dpi``: (x, y) dots per inch, or None when unknown;
    - ``bits``: significant bits of a gray sample (12 for 12-bit data in uint16), or None
      for the dtype's own;
    - ``orientation``: how the stored rows are shown (1 to 8, the TIFF Orientation values;
      1 is rows top down, columns left to right).

    Arrays of 1-bit pages are bool, True black. Slicing and NumPy arithmetic keep the
    attributes; ``np.asarray(page)`` gives the plain array."""

    def __new__(cls, array, dpi=None, bits=None, orientation=1):
        page = np.asarray(array).view(cls)
        page.dpi = _dpi_pair(dpi)
        page.bits = bits
        page.orientation = orientation
        return page

    def __array_finalize__(self, obj):
        self.dpi = getattr(obj, "dpi", None)
        self.bits = getattr(obj, "bits", None)
        self.orientation = getattr(obj, "orientation", 1)

    def __reduce__(self):
        base = super().__reduce__()
        return base[0], base[1], (base[2], self.dpi, self.bits, self.orientation)

    def __setstate__(self, state):
        array_state, self.dpi, self.bits, self.orientation = state
        super().__setstate__(array_state)

    def __repr__(self):
        return "Page(%s, dpi=%r, bits=%r, orientation=%r)" % (
            np.asarray(self).__repr__(), self.dpi, self.bits, self.orientation)


def _dpi_pair(dpi):
    if dpi is None:
        return None
    if isinstance(dpi, (int, float, np.integer, np.floating)):
        return (int(dpi), int(dpi))
    x, y = dpi
    return (int(x), int(y))


def page_facts(image, dpi=None, bits=None):
    """(array, dpi pair or None, bits, orientation) of an image for the extension: the
    keywords given win over what a Page carries."""
    array = np.asarray(image)
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    page_dpi = _dpi_pair(dpi) if dpi is not None else getattr(image, "dpi", None)
    page_bits = bits if bits is not None else getattr(image, "bits", None)
    # The depth of the dtype itself needs no mention.
    if page_bits is not None and page_bits == array.dtype.itemsize * 8 and array.dtype != np.bool_:
        page_bits = None
    orientation = getattr(image, "orientation", 1)
    return array, page_dpi, int(page_bits or 0), int(orientation)


def make_page(array, facts):
    """A Page from the extension's array and its facts dict."""
    bits = facts.get("bits")
    if bits in (1, 8, 16, 24, 48, 32, 64):
        bits = None
    return Page(array, dpi=facts.get("dpi"), bits=bits, orientation=facts.get("orientation", 1))
