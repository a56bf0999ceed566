// SPDX-License-Identifier: Apache-2.0
//
// Header-only: sequential, buffered reading of an open descriptor from its start, for the
// formats that qimg parses itself (PNM, BMP). The descriptor stays the caller's. A short
// file shows as get() answering -1 and read() answering false, never as an exception.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qimgtool::formats {

class ByteStream {
public:
    explicit ByteStream(int fd) : fd_(fd), buffer_(1 << 16) {}

    // The file's size in bytes (0 when it cannot be told).
    long long size() const {
        struct stat info {};
        return ::fstat(fd_, &info) == 0 ? static_cast<long long>(info.st_size) : 0;
    }
    // Bytes consumed so far.
    long long offset() const { return offset_; }
    // The next byte, or -1 at the end of the file or on an error.
    int get() {
        if (at_ == end_ && !fill()) return -1;
        ++offset_;
        return buffer_[at_++];
    }
    int peek() {
        if (at_ == end_ && !fill()) return -1;
        return buffer_[at_];
    }
    // Exactly `count` bytes into `to`; false when the file ends first.
    bool read(void* to, size_t count) {
        auto* out = static_cast<uint8_t*>(to);
        while (count > 0) {
            if (at_ == end_ && !fill()) return false;
            const size_t n = std::min(count, end_ - at_);
            std::memcpy(out, buffer_.data() + at_, n);
            at_ += n;
            out += n;
            count -= n;
            offset_ += static_cast<long long>(n);
        }
        return true;
    }
    // Passes over `count` bytes; false when the file ends first.
    bool skip(long long count) {
        while (count > 0) {
            if (at_ == end_ && !fill()) return false;
            const size_t n = static_cast<size_t>(std::min<long long>(count, static_cast<long long>(end_ - at_)));
            at_ += n;
            count -= static_cast<long long>(n);
            offset_ += static_cast<long long>(n);
        }
        return true;
    }

private:
    bool fill() {
        for (;;) {
            const ssize_t got = ::pread(fd_, buffer_.data(), buffer_.size(), fileAt_);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            fileAt_ += got;
            at_ = 0;
            end_ = static_cast<size_t>(got);
            return true;
        }
    }

    int fd_;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0, end_ = 0;
    long long fileAt_ = 0;  // where the next fill reads
    long long offset_ = 0;  // bytes handed out
};

}  // namespace qimgtool::formats
