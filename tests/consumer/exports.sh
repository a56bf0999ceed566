#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The shared library exports plain C names only: every defined dynamic symbol must be
# declared in a public header. Argument: the shared library, the include directory.
set -eu
lib=$1
include=$2
status=0
for sym in $(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRW]$/ {print $3}'); do
  case "$sym" in
    _init|_fini|_edata|_end|__bss_start) continue ;;
  esac
  if ! grep -rqw -- "$sym" "$include"; then
    echo "exported but not public: $sym"
    status=1
  fi
done
exit $status
