// SPDX-License-Identifier: Apache-2.0
//
// qimg: the command line over the qimg library (cli.cpp).
#include <malloc.h>

#include "cli.hpp"

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // A page's steps make and drop bitmaps of the page's size, one after another. By default
    // glibc maps each such block afresh and hands freed memory back at once, so that every new
    // bitmap costs a page fault per 4 KiB touched: about half the faults of a run, several
    // milliseconds a page. Blocks below 32 MiB come from the heap instead, and up to 128 MiB
    // of freed memory is kept for the next ones.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
    return qimgtool::run_command_line(argc, argv);
}
