// SPDX-License-Identifier: Apache-2.0
//
// Running the built qimg and pagegen programs from tests, and small files made in the test.
// Programs are started with posix_spawn and an argument vector (no shell); their standard
// output and error are captured to files in the test's scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/image.hpp"
#include "core/image_io.hpp"

extern char** environ;

namespace qimg::tooltest {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A scratch directory for one test, removed afterwards.
class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "qimg-tool-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        dir_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    const fs::path& path() const { return dir_; }
    // Names of the entries in a directory (to see that no temporary file is left).
    std::vector<std::string> entries(const fs::path& dir) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path dir_;
};

// Starts a program with arguments in the scratch directory, its output going to files there.
inline pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                           const Scratch& scratch) {
    const fs::path out = scratch / ".stdout", err = scratch / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, scratch.path().c_str());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << program;
    return rc == 0 ? pid : -1;
}

// Waits for a started program and collects its exit code and output.
inline Outcome finish_program(pid_t pid, const Scratch& scratch) {
    Outcome run;
    if (pid <= 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = slurp(scratch / ".stdout");
    run.err = slurp(scratch / ".stderr");
    fs::remove(scratch / ".stdout");
    fs::remove(scratch / ".stderr");
    return run;
}

inline Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                           const Scratch& scratch) {
    return finish_program(start_program(program, args, scratch), scratch);
}

inline Outcome qimg(const std::vector<std::string>& args, const Scratch& scratch) {
    return run_program(QIMG_TOOL_EXE, args, scratch);
}

inline std::string sample_page() { return std::string(QIMG_SAMPLES_DIR) + "/page.tif"; }
inline std::string sample_facts() { return std::string(QIMG_SAMPLES_DIR) + "/page.json"; }

inline nlohmann::json read_json(const fs::path& path) {
    return nlohmann::json::parse(slurp(path));
}

// A gray or colour image whose sample at (x, y) is f(x, y) (stored values, one per sample).
template <class F>
qimgtool::Image make_image(int width, int height, int bits, int order, F f) {
    qimgtool::Image image;
    EXPECT_EQ(image.create(width, height, bits, order, nullptr, TOP_LEFT), SUCCESS);
    std::vector<uint8_t> row;
    const int bytesPerSample = bits == 16 || bits == 48 ? 2 : 1;
    const int samples = bits >= 24 ? 3 : 1;
    for (int y = 0; y < height; ++y) {
        image.read_row(y, row);
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < samples; ++s) {
                const uint32_t v = f(x, y, s);
                uint8_t* p = row.data() + (static_cast<size_t>(x) * samples + s) * bytesPerSample;
                p[0] = static_cast<uint8_t>(v);
                if (bytesPerSample == 2) p[1] = static_cast<uint8_t>(v >> 8);
            }
        image.write_row(y, row);
    }
    return image;
}

// A 1-bit image from ASCII art ('#' black), with bit value 1 black when zeroIsWhite.
inline qimgtool::Image make_binary(const std::vector<std::string>& art, bool zeroIsWhite) {
    const RGBQUAD white{255, 255, 255, 0}, black{0, 0, 0, 0};
    const RGBQUAD palette[2] = {zeroIsWhite ? white : black, zeroIsWhite ? black : white};
    qimgtool::Image image;
    const int w = static_cast<int>(art[0].size()), h = static_cast<int>(art.size());
    EXPECT_EQ(image.create(w, h, 1, ORDER_BGR, palette, TOP_LEFT), SUCCESS);
    std::vector<uint8_t> row;
    for (int y = 0; y < h; ++y) {
        image.read_row(y, row);
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; ++x) {
            const bool ink = art[y][x] == '#';
            if (ink == zeroIsWhite) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        }
        image.write_row(y, row);
    }
    return image;
}

// Whether the pixel is black, whatever the palette order.
inline bool is_black(const qimgtool::Image& image, int x, int y) {
    std::vector<uint8_t> row;
    image.read_row(y, row);
    const int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
    return (bit == 1) == (qimgtool::binary_palette(image.record()) == qimgtool::BinaryPalette::ZeroIsWhite);
}

// Stored sample s of pixel x in row y of a 8/16/24/48-bit image.
inline uint32_t sample(const qimgtool::Image& image, int x, int y, int s = 0) {
    std::vector<uint8_t> row;
    image.read_row(y, row);
    const int bits = image.bits();
    const int bytesPerSample = bits == 16 || bits == 48 ? 2 : 1;
    const int samples = bits >= 24 ? 3 : 1;
    const uint8_t* p = row.data() + (static_cast<size_t>(x) * samples + s) * bytesPerSample;
    return bytesPerSample == 2 ? static_cast<uint32_t>(p[0] | (p[1] << 8)) : p[0];
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The first page of an image file the tool wrote; the test fails when it cannot be read.
inline qimgtool::Image read_back(const fs::path& path) {
    qimgtool::Image back;
    EXPECT_EQ(qimgtool::read_image(path.string(), back), "") << path;
    return back;
}

inline void write_or_fail(const fs::path& path, const qimgtool::Image& image,
                          qimgtool::Compression compression = qimgtool::Compression::Default) {
    qimgtool::WriteOptions options;
    options.compression = compression;
    ASSERT_EQ(qimgtool::write_image(path.string(), image, options), "");
}

}  // namespace qimg::tooltest
