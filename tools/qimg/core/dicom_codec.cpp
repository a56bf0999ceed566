// SPDX-License-Identifier: Apache-2.0
//
// The DICOM openers: those the DCMTK code registered, or, in the tool, those of its module,
// loaded once when a run first meets a DICOM file. The module is looked for beside the
// executable (the build tree) and where installing puts it, both found from the executable's
// own path, never from the environment or the working directory.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>

#include "core/image.hpp"
#include "core/io_formats.hpp"

#ifndef QIMG_DICOM_MODULE_INSTALLED
#define QIMG_DICOM_MODULE_INSTALLED "../lib/qimg/qimg_dicom.so"
#endif

namespace qimgtool::formats {
namespace {

constexpr const char* kModuleName = "qimg_dicom.so";

// Written once, by the registration, before any reader (a static initializer of the program,
// or of the module inside the load below).
DicomCodec registeredCodec{};
std::atomic<bool> codecRegistered{false};

std::string executable_folder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

// Loads the module, which registers the openers as it loads; the reason when it cannot.
std::string load_module() {
    const std::string folder = executable_folder();
    std::string error;
    for (const std::string& candidate : {folder + kModuleName, folder + QIMG_DICOM_MODULE_INSTALLED}) {
        if (::access(candidate.c_str(), R_OK) != 0) continue;
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle && codecRegistered) return {};  // stays loaded to the end of the process
        error = handle ? candidate + " registers no DICOM code" : ::dlerror();
        if (handle) ::dlclose(handle);
    }
    return "DICOM support is not available: " +
           (error.empty() ? std::string("the module ") + kModuleName + " is neither beside the program nor in " +
                                QIMG_DICOM_MODULE_INSTALLED + " from it"
                          : error);
}

// The registered openers, loading the module the first time; null and the reason if there are none.
const DicomCodec* codec(std::string& why) {
    static std::once_flag once;
    static std::string failure;  // the same reason for every later file
    std::call_once(once, [] {
        if (!codecRegistered) failure = load_module();
    });
    if (codecRegistered) return &registeredCodec;
    why = failure;
    return nullptr;
}

}  // namespace

void register_dicom_codec(const DicomCodec& c) {
    registeredCodec = c;
    codecRegistered = true;
}

std::unique_ptr<PageSource> open_dicom_source(const std::string& path, long long budget, std::string& why) {
    const DicomCodec* c = codec(why);
    return c ? c->open_source(path, budget, why) : nullptr;
}

std::unique_ptr<PageSink> open_dicom_sink(const std::string& path, std::string& why) {
    const DicomCodec* c = codec(why);
    return c ? c->open_sink(path, why) : nullptr;
}

std::string check_dicom(const Image& image) {
    const BitmapHandle& b = image.record();
    if (b.BitsPerPixel == 24) return {};
    if (!image.gray() || (b.BitsPerPixel != 8 && b.BitsPerPixel != 16))
        return "only 8- and 16-bit gray and 24-bit colour images can be written as DICOM";
    return {};
}

}  // namespace qimgtool::formats
