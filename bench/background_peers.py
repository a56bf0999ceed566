#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Times scikit-image's restoration.rolling_ball and ImageJ's "Subtract Background" on the
pictures that the qimg benchmark wrote (QIMG_BENCH_DIR, default /tmp/qimg-bench), one core,
each peer's own timing of the operation (start-up and file reading excluded), and prints the
table next to qimg's figures. A missing peer is an error.

ImageJ runs in batch mode on a virtual display (xvfb-run; Debian's ImageJ 1.52 cannot run
commands with java.awt.headless); its background
("create") is compared with qimg's (SUBBG_BACKGROUND_ONLY): both reduce by the same factor
for these radii (4 for 50, 2 for 20)."""
import os
import subprocess
import sys
import time

import numpy as np

DIR = os.environ.get("QIMG_BENCH_DIR", "/tmp/qimg-bench")
IJ_JAR = os.environ.get("QIMG_IJ_JAR", "/usr/share/java/ij.jar")
CASES = [(1024, 8), (1024, 16), (4096, 8), (4096, 16)]
RADII = [50, 20]


def load(name, size, bits, big_endian=False):
    # ImageJ writes 16-bit raw data big-endian.
    dtype = np.uint8 if bits == 8 else np.dtype(">u2" if big_endian else "<u2")
    return np.fromfile(os.path.join(DIR, name), dtype=dtype).reshape(size, size)


def skimage_ms(image, radius, reps):
    from skimage import restoration
    best = []
    for _ in range(reps):
        t0 = time.perf_counter()
        restoration.rolling_ball(image, radius=radius)
        best.append((time.perf_counter() - t0) * 1000)
    return float(np.median(best))


def imagej(size, bits, radius, reps):
    """ImageJ's median time of the command over reps runs, and its background."""
    raw = os.path.join(DIR, "bg_%d_%d.raw" % (size, bits))
    out = os.path.join(DIR, "ij_bg_%d_%d_r%d.raw" % (size, bits, radius))
    kind = "8-bit" if bits == 8 else "[16-bit Unsigned]"
    macro = """
setBatchMode(true);
times = newArray(%(reps)d);
for (i = 0; i < %(reps)d; i++) {
  run("Raw...", "open=%(raw)s image=%(kind)s width=%(n)d height=%(n)d little-endian");
  t0 = getTime();
  run("Subtract Background...", "rolling=%(r)d");
  times[i] = getTime() - t0;
  close();
}
Array.sort(times);
print("MS " + times[floor(%(reps)d / 2)]);
run("Raw...", "open=%(raw)s image=%(kind)s width=%(n)d height=%(n)d little-endian");
run("Subtract Background...", "rolling=%(r)d create");
saveAs("Raw Data", "%(out)s");
close();
""" % dict(reps=reps, raw=raw, kind=kind, n=size, r=radius, out=out)
    path = os.path.join(DIR, "subtract.ijm")
    with open(path, "w") as f:
        f.write(macro)
    # ImageJ 1.52's run() builds its menus, which java.awt.headless refuses: it runs on a
    # virtual display instead (xvfb-run), still in batch mode with no window shown.
    cmd = ["taskset", "-c", "0", "xvfb-run", "-a", "java", "-XX:ActiveProcessorCount=1", "-Xmx4g",
           "-jar", IJ_JAR, "-batch", path]
    res = subprocess.run(cmd, capture_output=True, text=True, timeout=1800)
    ms = [line for line in (res.stdout + res.stderr).splitlines() if line.startswith("MS ")]
    if not ms:
        raise SystemExit("ImageJ did not run: " + (res.stdout + res.stderr)[-2000:])
    return float(ms[-1].split()[1]), load(os.path.basename(out), size, bits, big_endian=True)


def main():
    try:
        os.sched_setaffinity(0, {0})
    except (AttributeError, OSError):
        pass
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    if not os.path.exists(IJ_JAR):
        raise SystemExit("ImageJ is missing: " + IJ_JAR + " (Debian package imagej)")
    import skimage  # noqa: F401  (a missing peer fails here)
    ours = {}
    with open(os.path.join(DIR, "qimg_times.txt")) as f:
        for line in f:
            n, b, r, ms = line.split()
            ours[(int(n), int(b), int(r))] = float(ms)
    print("| picture | radius | qimg ms | ImageJ ms | scikit-image ms | qimg / ImageJ | qimg / scikit-image "
          "| largest \\|background - ImageJ's\\| |")
    print("|---|---|---|---|---|---|---|---|")
    for size, bits in CASES:
        image = load("bg_%d_%d.raw" % (size, bits), size, bits)
        for radius in RADII:
            q = ours[(size, bits, radius)]
            reps = 3 if size > 2048 else 5
            ij_ms, ij_bg = imagej(size, bits, radius, reps)
            sk = skimage_ms(image, radius, 1 if size > 2048 else 3)
            mine = load("qimg_bg_%d_%d_r%d.raw" % (size, bits, radius), size, bits)
            diff = int(np.max(np.abs(mine.astype(np.int64) - ij_bg.astype(np.int64))))
            print("| %d^2 %d-bit | %d | %.1f | %.1f | %.1f | %.2fx | %.3fx | %d |" % (
                size, bits, radius, q, ij_ms, sk, q / ij_ms, q / sk, diff))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
