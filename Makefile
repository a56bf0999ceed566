# SPDX-License-Identifier: Apache-2.0
# Convenience targets. `make test` sets up a fresh Debian machine, builds and runs the suite.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Extra arguments of the benchmark program, e.g. BENCH_ARGS=--tables-only or --tables=deskew.
BENCH_ARGS ?=
# The core the benchmarks run on (default: the first one `make` may run on).
BENCH_CORE ?=

.PHONY: all bootstrap configure build test bench sanitize install clean demo fuzz
PREFIX ?= /usr/local

all: build

bootstrap:
	./scripts/bootstrap

configure: bootstrap
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQIMG_BUILD_TESTS=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only what is installed (the libraries, the tool and the Python package), not the test suite.
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target qimg qimg_static qimg_cli qimg_man \
	  $$(grep -q '^QIMG_BUILD_PYTHON:BOOL=ON' $(BUILD)/CMakeCache.txt && echo qimg_python)
	cmake --install $(BUILD) --prefix $(PREFIX)

bench:
	./scripts/bootstrap --bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQIMG_BUILD_TESTS=OFF -DQIMG_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	$(if $(BENCH_CORE),taskset -c $(BENCH_CORE)) ./build-bench/bench/qimg_bench $(BENCH_ARGS)
	QIMG_BENCH_CORE=$(BENCH_CORE) ./bench/clean_vs_unpaper.sh build-bench
	/usr/bin/python3 ./bench/background_peers.py
	$(if $(BENCH_CORE),taskset -c $(BENCH_CORE)) env PYTHONPATH=build-bench/python /usr/bin/python3 ./bench/python_overhead.py
	/usr/bin/python3 ./bench/batch_bench.py build-bench
	@echo "### qimg clean on real pages"
	/usr/bin/python3 ./scripts/cleanup_corpus build build-bench/corpus
	/usr/bin/python3 ./scripts/cleanup_corpus measure build-bench/corpus build-bench/tools/qimg/qimg \
	  --residual build-bench/bench/leptonica_clean
	/usr/bin/python3 ./scripts/cleanup_corpus leptonica build-bench/corpus build-bench/bench/leptonica_clean \
	  build-bench/tools/qimg/qimg $(BENCH_CORE)
	/usr/bin/python3 ./scripts/cleanup_corpus unpaper build-bench/corpus build-bench/tools/qimg/qimg $(BENCH_CORE)

sanitize: bootstrap
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQIMG_BUILD_TESTS=ON -DQIMG_SANITIZE=address,undefined $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The fuzzers (clang, ASan + UBSan), each for FUZZ_SECONDS seconds.
FUZZ_SECONDS ?= 60
fuzz:
	./scripts/fuzz $(FUZZ_SECONDS)

# Bootstrap, build, then run qimg on the sample page into out/ with a report.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target qimg_cli
	./scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-bench build-fuzz
