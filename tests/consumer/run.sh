#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a scratch prefix, then builds the consumer program against it
# twice: through find_package(qimg) and through pkg-config. Arguments: build dir, source
# dir of this test, scratch dir.
set -eu
build=$1
here=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$work/cmake/consumer_shared"
"$work/cmake/consumer_static"

libdir=$(ls -d "$prefix"/lib*/pkgconfig | head -n 1)
export PKG_CONFIG_PATH="$libdir"
cc -std=c99 -Wall -Werror $(pkg-config --cflags qimg) "$here/consumer.c" -o "$work/consumer_pc" \
   $(pkg-config --libs qimg)
LD_LIBRARY_PATH="$(dirname "$libdir")" "$work/consumer_pc"
# Fully static, from what pkg-config alone says.
cc -std=c99 -static $(pkg-config --cflags --static qimg) "$here/consumer.c" -o "$work/consumer_pc_static" \
   $(pkg-config --libs --static qimg)
"$work/consumer_pc_static"

# A program of the shared library alone needs no pkg-config file of pixman.
empty="$work/no-pkgconfig"
mkdir -p "$empty"
PKG_CONFIG_PATH="$empty" PKG_CONFIG_LIBDIR="$empty" \
  cmake -S "$here" -B "$work/cmake-shared" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCONSUMER_SHARED_ONLY=ON >/dev/null
cmake --build "$work/cmake-shared" >/dev/null
LD_LIBRARY_PATH="$prefix/lib" "$work/cmake-shared/consumer_shared"

# The installed tool finds its DICOM module from where it is installed (the module is loaded
# only when a run meets a DICOM file).
if [ -x "$prefix/bin/qimg" ]; then
  { printf 'P5\n4 2\n255\n'; printf '\001\002\003\004\005\006\007\010'; } > "$work/gray.pgm"
  "$prefix/bin/qimg" convert "$work/gray.pgm" -o "$work/gray.dcm" -q
  "$prefix/bin/qimg" convert "$work/gray.dcm" -o "$work/back.pgm" -q
  cmp "$work/gray.pgm" "$work/back.pgm"
fi
