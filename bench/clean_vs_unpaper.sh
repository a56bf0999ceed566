#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Whole-process time of `qimg clean` on the sample page against unpaper's default run on the
# same page (unpaper reads the page as PNG and writes PBM), measured with hyperfine in the
# same run. Also pages per second of `qimg clean` on a batch of generated pages with one job
# per core. Argument: the build directory holding tools/ (default: build).
set -eu
build=${1:-build}
qimg="$build/tools/qimg/qimg"
pagegen="$build/tools/pagegen/pagegen"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

"$qimg" convert samples/page.tif -o "$work/page.png" -q
mkdir -p "$work/qimg-out"
hyperfine --warmup 1 --runs 10 --export-json "$work/times.json" \
  -n "qimg clean" "$qimg clean samples/page.tif -o $work/qimg-out/ -q -j 1" \
  -n "unpaper" "unpaper --overwrite $work/page.png $work/unpaper.pbm"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
q, u = r["qimg clean"], r["unpaper"]
print(f"qimg clean {q*1000:.0f} ms, unpaper {u*1000:.0f} ms: qimg takes {100*q/u:.1f}% of unpaper's time")
PY

# A batch of 32 generated pages, one job per core.
mkdir -p "$work/batch" "$work/batch-out"
i=0
while [ $i -lt 32 ]; do
  "$pagegen" -o "$work/batch/page$i.tif" --seed $((i + 1)) >/dev/null
  i=$((i + 1))
done
jobs=$(nproc)
start=$(date +%s.%N)
"$qimg" clean "$work"/batch/*.tif -o "$work/batch-out/" -q -j "$jobs"
end=$(date +%s.%N)
python3 -c "import sys; s=float(sys.argv[2])-float(sys.argv[1]); print(f'32 pages with -j {sys.argv[3]}: {s:.2f} s, {32/s:.0f} pages/s')" "$start" "$end" "$jobs"
