// SPDX-License-Identifier: Apache-2.0
#include "core/result_names.hpp"

#include <qimg/qimg.h>

namespace qimgtool {
namespace {

// Turns the library's integer result codes into text for messages and reports. One constant table
// holds the code, its symbolic name and a plain meaning, and the three public functions look a
// code up in it through find. Each has its own fallback text, so a code outside the table still
// gives a usable string.
struct Entry {
    int code;
    const char* name;
    const char* meaning;
};

constexpr Entry kResults[] = {
    {SUCCESS, "SUCCESS", "done"},
    {ERR_NO_MEMORY, "ERR_NO_MEMORY", "out of memory"},
    {ERR_NO_BITMAP, "ERR_NO_BITMAP", "the image has no pixel data"},
    {ERR_SIZE_MISMATCH, "ERR_SIZE_MISMATCH", "the images differ in size"},
    {ERR_SAMPLE_FORMAT, "ERR_SAMPLE_FORMAT", "it does not take samples of this kind"},
    {ERR_INVALID_PARAMETER, "ERR_INVALID_PARAMETER",
     "an option is out of range for this page, or it does not take pages of this kind"},
    {ERR_NOT_IMPLEMENTED, "ERR_NOT_IMPLEMENTED", "not implemented"},
    {ERR_INVALID_BITS_PER_PIXEL, "ERR_INVALID_BITS_PER_PIXEL",
     "it does not take pages of this depth"},
    {ERR_NOT_BLACK_WHITE, "ERR_NOT_BLACK_WHITE", "the 1-bit image is not black and white"},
    {ERR_PATTERN_COUNT, "ERR_PATTERN_COUNT", "too few patterns"},
    {ERR_NOTHING_TO_TRIM, "ERR_NOTHING_TO_TRIM", "nothing to trim, or the scan was stopped"},
    {ERR_TRIM_DEGENERATE, "ERR_TRIM_DEGENERATE", "content along one line only"},
    {ERR_WRONG_STRUCT_SIZE, "ERR_WRONG_STRUCT_SIZE", "a record has the wrong size"},
    {ERR_POINTER_NULL, "ERR_POINTER_NULL", "a required argument is missing"},
    {ERR_SIGNED_DATA_NOT_SUPPORTED, "ERR_SIGNED_DATA_NOT_SUPPORTED",
     "it does not take signed samples"},
    {ERR_DATA_ORDER_NOT_SUPPORTED, "ERR_DATA_ORDER_NOT_SUPPORTED",
     "32-bit grayscale is not supported"},
};

// Scans the table from the top and returns the first match, or null for an unknown code. The entry
// lives in static storage, so the pointer stays valid and callers need not copy it.
const Entry* find(int code) {
    for (const Entry& e : kResults)
        if (e.code == code) return &e;
    return nullptr;
}

}  // namespace

std::string result_name(int code) {
    if (const Entry* e = find(code)) return e->name;
    // The number is kept in the text so that an unknown code can still be traced.
    return "code " + std::to_string(code);
}

std::string result_meaning(int code) {
    if (const Entry* e = find(code)) return e->meaning;
    return "the library answered an unknown result";
}

std::string describe_result(int code) {
    if (const Entry* e = find(code))
        return std::string(e->name) + " (" + std::to_string(code) + "): " + e->meaning;
    // Without an entry there is no meaning to add, so this form ends after the number.
    return "result " + std::to_string(code);
}

}  // namespace qimgtool
