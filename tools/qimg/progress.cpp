// SPDX-License-Identifier: Apache-2.0
#include "progress.hpp"

#include <qimg/kernel.h>

#include <algorithm>

#include "core/stop.hpp"

namespace qimgtool {
namespace {
constexpr int kBarWidth = 30;
constexpr int kStopAnswer = 0;  // any answer but SUCCESS stops the library's operation
}

// A count of zero or less is stored as 1, because draw_locked() divides by files_.
ProgressBoard::ProgressBoard(int files, int workers, bool draw)
    : slots_(static_cast<size_t>(workers)),
      shares_(static_cast<size_t>(workers)), files_(files > 0 ? files : 1), draw_(draw) {
    // The library keeps a raw pointer to a slot between install() and uninstall(), so slots_ must
    // not be resized after this, and the board must outlive the installed callbacks.
    for (int i = 0; i < workers; ++i) slots_[static_cast<size_t>(i)] = Slot{this, i};
}

ProgressBoard::~ProgressBoard() { finish(); }

void ProgressBoard::install(int worker) {
    SetStatusCallback(&ProgressBoard::on_status, slot(worker), nullptr, nullptr);
}

void ProgressBoard::uninstall() { SetStatusCallback(nullptr, nullptr, nullptr, nullptr); }

int ProgressBoard::on_status(int percent, void* userData) {
    // Checked before the lock is taken, so a stop neither waits for another worker's drawing nor
    // moves the bar.
    if (stop_signal()) return kStopAnswer;
    auto* slot = static_cast<Slot*>(userData);
    slot->board->set(slot->index, percent);
    return SUCCESS;
}

void ProgressBoard::set(int worker, int percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    Share& share = shares_[static_cast<size_t>(worker)];
    percent = std::clamp(percent, 0, 100);
    // Finished pages count in full: page 1 (the second) of 4 at 50 percent gives (100 + 50) / 4 =
    // 37.
    const int ofFile = (share.page * 100 + percent) / std::max(1, share.pages);
    share.percent = std::max(share.percent, ofFile);
    draw_locked();
}

void ProgressBoard::file_started(int worker) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Starting from 0 rather than the last file's value matters because set() and page_started()
    // only ever raise the percentage.
    shares_[static_cast<size_t>(worker)] = Share{0, 0, 1};
    draw_locked();
}

void ProgressBoard::page_started(int worker, int page, int pages) {
    std::lock_guard<std::mutex> lock(mutex_);
    Share& share = shares_[static_cast<size_t>(worker)];
    share.page = page;
    share.pages = std::max(1, pages);
    share.percent = std::max(share.percent, page * 100 / share.pages);
    draw_locked();
}

void ProgressBoard::file_done(int worker) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The share goes idle and done_ rises under one lock; a draw between the two would count the
    // file twice or not at all.
    shares_[static_cast<size_t>(worker)].percent = -1;
    ++done_;
    draw_locked();
}

std::string terminal_safe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and get escaped as
    // control characters.
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void ProgressBoard::print(std::FILE* stream, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    clear_locked();
    // The newline is added after escaping, so one inside `line` shows as \x0a and the message
    // stays on one row.
    std::fprintf(stream, "%s\n", terminal_safe(line).c_str());
    std::fflush(stream);
    lastShown_ = -1;
    draw_locked();
}

// Can be called again, as the destructor does: by then drawn_ is false and nothing is erased.
// Later print() calls still work, without a bar.
void ProgressBoard::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    clear_locked();
    draw_ = false;
}

// The caller holds mutex_, which is not recursive, so the _locked methods must not lock it
// themselves.
void ProgressBoard::draw_locked() {
    if (!draw_) return;
    // With 4 files, one done and two running at 50 and 30, the sum is 180 and the bar shows 45
    // percent.
    long long sum = static_cast<long long>(done_) * 100;
    for (const Share& share : shares_)
        if (share.percent > 0) sum += share.percent;
    // A file done adds its 100 as its share leaves, so the sum does not fall; kept so anyway.
    const int percent = std::max(lastPercent_, static_cast<int>(std::min<long long>(100, sum / files_)));
    lastPercent_ = percent;
    // Skips output that would look the same, unless clear_locked() has erased the bar since.
    if (percent == lastShown_ && done_ == lastDone_ && drawn_) return;
    lastShown_ = percent;
    lastDone_ = done_;
    // Rounds down: 45 percent fills 13 of the 30 cells, and only 100 fills them all.
    const int filled = percent * kBarWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    std::fprintf(stderr, "\r[%s] %3d%%  %d/%d files", bar.c_str(), percent, done_, files_);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBoard::clear_locked() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace qimgtool
