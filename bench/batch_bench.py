#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Pages per second of `python3 -m qimg.batch clean` on a LocalCluster of 1, 2, 4 and 8
worker processes (one thread each) against `qimg clean -j N` on the same 200 pages, and the
scheduler's own cost per page.

usage: bench/batch_bench.py [BUILD_DIR]   (default build-bench; its qimg, pagegen and Python
package are used)

The pages are 300 dpi letter scans from pagegen (20 seeds, each file copied 10 times under
its own name). For each N the tool and the batch run in turn (QIMG_BATCH_BENCH_REPS times,
default 1; the median is shown), both on a started cluster and warm file cache; the batch's
time includes its check of the command line (the tool's dry run over the 200 files) and the
merging of the report. Columns:
  tool p/s, batch p/s   pages per second of each
  batch/tool            the batch's rate over the tool's
  extra ms/page         (batch time - tool time) / pages: what the batch adds per page, wall
  empty ms/page         200 tasks that do nothing on the same cluster, wall time / 200: the
                        scheduler's round trip per task when nothing else runs
  start s               starting the LocalCluster of N workers (not in the batch's time)
The outputs of the batch are checked to be byte-identical to the tool's.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else "build-bench").resolve()
TOOL = BUILD / "tools" / "qimg" / "qimg"
PAGEGEN = BUILD / "tools" / "pagegen" / "pagegen"
sys.path.insert(0, str(BUILD / "python"))

import qimg.batch as batch  # noqa: E402

PAGES = 200
SEEDS = 20
WORKERS = (1, 2, 4, 8)
REPS = int(os.environ.get("QIMG_BATCH_BENCH_REPS", "1"))


def nothing(i):
    return i


def make_pages(directory: Path) -> list[str]:
    seeds = directory / "seeds"
    seeds.mkdir()
    for s in range(SEEDS):
        subprocess.run([PAGEGEN, "-o", seeds / f"s{s}.tif", "--json", seeds / f"s{s}.json", "--seed", str(s + 1),
                        "--skew", f"{(s % 9 - 4) * 0.3:.1f}"], check=True, stdout=subprocess.DEVNULL)
    pages = directory / "pages"
    pages.mkdir()
    names = []
    for i in range(PAGES):
        name = pages / f"page{i:03d}.tif"
        shutil.copyfile(seeds / f"s{i % SEEDS}.tif", name)
        names.append(str(name))
    return names


def timed(action) -> float:
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def files_of(directory: Path) -> dict:
    return {p.name: p.read_bytes() for p in directory.iterdir()}


def main() -> int:
    for needed in (TOOL, PAGEGEN):
        if not needed.exists():
            print(f"batch_bench: {needed} is missing; build {BUILD} first", file=sys.stderr)
            return 1
    cores = batch.usable_cores()
    with tempfile.TemporaryDirectory(prefix="qimg-batch-bench-") as tmp:
        root = Path(tmp)
        pages = make_pages(root)
        rows = []
        for n in WORKERS:
            tool_out, batch_out = root / f"tool{n}", root / f"batch{n}"

            def run_tool():
                subprocess.run([TOOL, "clean", "-q", "-j", str(n), "-o", f"{tool_out}/", "--", *pages],
                               check=True)

            def run_batch():
                report, status = batch.run("clean", pages, batch_out, client=client)
                assert status == 0 and report["summary"]["failed"] == 0, report["summary"]

            started = time.perf_counter()
            with batch.connect(workers=n) as client:
                client.wait_for_workers(n)
                start_s = time.perf_counter() - started
                tool_s, batch_s, empty_s = [], [], []
                for _ in range(REPS):
                    tool_s.append(timed(run_tool))
                    batch_s.append(timed(run_batch))
                    empty_s.append(timed(lambda: client.gather(
                        [client.submit(nothing, i, pure=False) for i in range(PAGES)])))
                if files_of(tool_out) != files_of(batch_out):
                    print(f"batch_bench: {n} workers: the batch's outputs differ from the tool's", file=sys.stderr)
                    return 1
            t, b, e = (statistics.median(x) for x in (tool_s, batch_s, empty_s))
            rows.append((n, PAGES / t, PAGES / b, t / b, (b - t) / PAGES * 1000, e / PAGES * 1000, start_s))
            shutil.rmtree(tool_out)
            shutil.rmtree(batch_out)

    print(f"\nqimg.batch clean vs qimg clean -j N: {PAGES} pages (300 dpi letter, 1 bit), "
          f"{cores} usable cores, median of {REPS}")
    header = ("workers", "tool p/s", "batch p/s", "batch/tool", "extra ms/page", "empty ms/page", "start s")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---:" for _ in header) + "|")
    for n, tool_rate, batch_rate, ratio, extra, empty, start in rows:
        print(f"| {n} | {tool_rate:.1f} | {batch_rate:.1f} | {ratio:.2f} | {extra:.2f} | {empty:.2f} | {start:.1f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
