// SPDX-License-Identifier: Apache-2.0
//
// Progress of a batch on stderr, fed by the library's status callback. Each worker thread
// installs the callback for itself (the setting is per thread) with its own slot as user
// data; the board adds the slots up into one bar. Once a stop is requested (stop.hpp) the
// callback answers so that the running operation stops. When stderr is not a terminal, or with
// --quiet, the board draws nothing but still serialises the tool's messages.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace qimgtool {

// `text` with its control characters (bytes below 0x20 but tab, and 0x7F) written as \xNN, and
// backslashes as \\, so that a file name or a message can never move the cursor, clear the
// screen or change the terminal's settings. Other bytes, UTF-8 included, pass unchanged.
std::string terminal_safe(const std::string& text);

class ProgressBoard {
public:
    ProgressBoard(int files, int workers, bool draw);
    ~ProgressBoard();

    struct Slot {
        ProgressBoard* board;
        int index;
    };
    Slot* slot(int worker) { return &slots_[static_cast<size_t>(worker)]; }

    // Installs the status callback on the calling thread for this worker; uninstall() on
    // the same thread removes it.
    void install(int worker);
    static void uninstall();

    void file_started(int worker);
    // The worker begins page `page` (from 0) of `pages`: the library's percentages that follow
    // fill that page's share of the file. A file's share never goes back, even when one
    // operation runs several library calls that each count from 0.
    void page_started(int worker, int page, int pages);
    void file_done(int worker);
    // Prints a line to `stream` without tearing the bar.
    void print(std::FILE* stream, const std::string& line);
    void finish();

private:
    static int on_status(int percent, void* userData);
    void set(int worker, int percent);
    void draw_locked();
    void clear_locked();

    std::mutex mutex_;
    std::vector<Slot> slots_;
    struct Share {
        int percent = -1;  // of the file, -1: idle
        int page = 0, pages = 1;
    };
    std::vector<Share> shares_;
    int files_;
    int done_ = 0;
    bool draw_;
    bool drawn_ = false;
    int lastShown_ = -1;
    int lastPercent_ = 0;  // the highest share drawn: the bar never falls
    int lastDone_ = -1;
};

}  // namespace qimgtool
