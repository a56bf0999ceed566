#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The Python binding's overhead: qimg.median(page, 3) from Python (keywords, the command's
option parsing, the copy into a bitmap, the call, the array out) against Q_MedianFilterBitmap
alone, timed in the same process by the extension (qimg._native.time_median, a fresh copy of
the page before each call, outside the clock). The two are interleaved, one of each per
repetition, and the medians printed. PYTHONPATH must hold the built package (build-bench/python)."""
import statistics
import sys
import time

import numpy as np

import qimg
from qimg import _native

CASES = [(256, 400), (4096, 9)]  # page side, repetitions


def main():
    rng = np.random.default_rng(1)
    rows = []
    for side, reps in CASES:
        page = rng.integers(0, 256, (side, side), dtype=np.uint8)
        # The results agree before anything is timed.
        c_done = qimg.run("median", page, size=3)[0]
        assert np.array_equal(qimg.median(page, 3), c_done)
        c_times, py_times = [], []
        for _ in range(reps):
            c_times += _native.time_median(page, 3, 1)
            start = time.perf_counter()
            qimg.median(page, 3)
            py_times.append(time.perf_counter() - start)
        c, py = statistics.median(c_times) * 1e3, statistics.median(py_times) * 1e3
        rows.append((side, c, py))
    print("python_overhead: qimg.median(page, 3) against Q_MedianFilterBitmap, 8-bit gray, "
          "medians of interleaved runs (ms)")
    print("%-11s %10s %12s %12s" % ("page", "C call", "qimg.median", "overhead"))
    for side, c, py in rows:
        print("%-11s %10.3f %12.3f %+9.3f (%+.0f%%)" % ("%dx%d" % (side, side), c, py, py - c, (py - c) / c * 100))
    return 0


if __name__ == "__main__":
    sys.exit(main())
