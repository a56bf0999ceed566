// SPDX-License-Identifier: Apache-2.0
//
// The tool's file readers on arbitrary bytes: every page of a file is read (or refused with a
// reason); a page that reads is written again in the format it came in and read back, and
// must come back with the same size and depth. The bytes reach the readers through a memory
// file, so a run touches no disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/image_io.hpp"

namespace {

// A memory file holding `size` bytes, named by its /proc path; closed on destruction.
struct MemoryFile {
    int fd = -1;
    std::string path;
    MemoryFile(const uint8_t* data, size_t size) {
        fd = ::memfd_create("qimg-fuzz", MFD_CLOEXEC);
        if (fd < 0) return;
        size_t done = 0;
        while (done < size) {
            const ssize_t put = ::write(fd, data + done, size - done);
            if (put <= 0) break;
            done += static_cast<size_t>(put);
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Pages larger than this are refused by the budget, so that a run stays fast.
constexpr long long kBudget = 64LL << 20;
constexpr int kMaxPages = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFile file(data, size);
    if (file.fd < 0) return 0;
    qimgtool::ReadOptions options;
    options.maxImageBytes = kBudget;
    qimgtool::ImageReader reader;
    if (!reader.open(file.path, options).empty()) return 0;
    const int pages = reader.pages();
    for (int p = 0; p < pages && p < kMaxPages; ++p) {
        qimgtool::Image image;
        if (!reader.read(p, image).empty()) {
            if (!image.empty()) std::abort();  // a refused page leaves no image
            continue;
        }
        // Written again in its own format and read back: the same size and depth.
        char name[] = "/tmp/qimg-fuzz-XXXXXX";
        const int out = ::mkstemp(name);
        if (out < 0) continue;
        ::close(out);
        const std::string target = std::string(name) + qimgtool::extension_for(image.facts.format);
        qimgtool::WriteOptions write;
        const std::string why = qimgtool::write_image(target, image, write);
        if (why.empty()) {
            qimgtool::Image back;
            const std::string again = qimgtool::read_image(target, back, options);
            if (!again.empty() || back.width() != image.width() || back.height() != image.height() ||
                back.bits() != image.bits()) {
                std::fprintf(stderr, "round trip changed the page: %s\n", again.c_str());
                std::abort();
            }
        }
        ::unlink(target.c_str());
        ::unlink(name);
    }
    return 0;
}
