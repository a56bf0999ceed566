#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Whole-process time of `qimg clean` on the sample page against unpaper's default run on the
# same page, interleaved by hyperfine on one pinned core, medians of the runs; then pages per
# second of `qimg clean` on a batch of 32 generated pages with one job on the same core.
# Argument: the build directory holding tools/ (default: build). QIMG_BENCH_CORE chooses
# the core (default: the first one this process may run on).
#
# What each side does:
#   qimg clean: reads the G4 TIFF, runs its default steps (borders, hole punches, dots and
#     specks, the skew measured by the profile and corrected by the nearest-neighbour
#     rotation), writes a G4 TIFF.
#   unpaper (default run): reads the page as PNG, runs its black, noise, blur and gray
#     filters, finds and centres the content masks, deskews, finds the border, writes PBM.
set -eu
build=${1:-build}
qimg="$build/tools/qimg/qimg"
pagegen="$build/tools/pagegen/pagegen"
core=${QIMG_BENCH_CORE:-$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

"$qimg" convert samples/page.tif -o "$work/page.png" -q
mkdir -p "$work/qimg-out"
echo "pinned to core $core"
taskset -c "$core" hyperfine -N --warmup 1 --runs 7 --export-json "$work/times.json" \
  -n "qimg clean" "$qimg clean samples/page.tif -o $work/qimg-out/ -q -j 1" \
  -n "unpaper" "unpaper --overwrite $work/page.png $work/unpaper.pbm"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
q, u = r["qimg clean"], r["unpaper"]
print(f"median of 7: qimg clean {q*1000:.0f} ms, unpaper {u*1000:.0f} ms: qimg takes {100*q/u:.1f}% of unpaper's time")
PY

# A batch of 32 generated pages, one job on the pinned core.
mkdir -p "$work/batch" "$work/batch-out"
i=0
while [ $i -lt 32 ]; do
  "$pagegen" -o "$work/batch/page$i.tif" --seed $((i + 1)) >/dev/null
  i=$((i + 1))
done
taskset -c "$core" hyperfine -N --warmup 1 --runs 5 --export-json "$work/batch.json" \
  -n "qimg clean, 32 pages" "$qimg clean $(echo "$work"/batch/*.tif) -o $work/batch-out/ -q -j 1"
python3 - "$work/batch.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))["results"][0]["median"]
print(f"median of 5: 32 pages with -j 1 on one core: {s:.2f} s, {32/s:.1f} pages/s")
PY
