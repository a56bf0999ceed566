// SPDX-License-Identifier: Apache-2.0
//
// The library's exports on fuzzed bitmaps and arguments: any depth and order the kernel
// holds, both memory kinds, fuzzed pixels, HighBit, LowBit, signed flag, resolution, palette
// and region, then one export with fuzzed arguments and option records, optionally with an
// allocation that fails or a stop from the status callback. Whatever the result, nothing
// may be read or written out of bounds (the sanitizers watch), and once the bitmap and what
// the export handed over are released, no allocation or tracked object is left.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qimg/kernel.h"
#include "platform/kernel/fault_injection.h"
#include "qimg/qimg.h"

namespace {

// It also keeps sides below the range of small(), which reaches 120, so size arguments often
// exceed the whole bitmap.
constexpr int kMaxSide = 48;  // a size budget: each input runs in well under a millisecond or two

// Set only at the start of run(), so a report made before that call carries the previous input's
// number, or -1 on the first input.
int last_export = -1;  // the export of the input, for the report of a finding
// -1 means no stop is due. The entry point sets it anew for each input.
int stop_after = -1;  // status reports left before the callback stops the operation
// Counts down one per report and returns the stop code once. Starting from 2, two reports return
// SUCCESS, the third finds 0 and returns -1000, and the decrement leaves -1, so later reports
// return SUCCESS again.
int on_status(int, void*) {
    if (stop_after < 0) return SUCCESS;
    return stop_after-- == 0 ? -1000 : SUCCESS;
}

// Compares the kernel's counters with zero, not with an earlier snapshot, so it may be called only
// when every bitmap and region of the input has been released. The abort makes the fuzzer keep the
// input as a finding.
void check_nothing_left(const char* what) {
    KernelCounters c{};
    KernelGetCounters(&c);
    if (c.WorkBlocks || c.SharedBlocks || c.BitmapBlocks || c.Regions || c.TrackedObjects) {
        std::fprintf(stderr, "%s (case %d) left work %lld shared %lld bitmap %lld regions %lld tracked %lld\n", what,
                     last_export, static_cast<long long>(c.WorkBlocks), static_cast<long long>(c.SharedBlocks),
                     static_cast<long long>(c.BitmapBlocks), static_cast<long long>(c.Regions),
                     static_cast<long long>(c.TrackedObjects));
        std::abort();
    }
}

// A callback answer for removal operations: apply, leave, or (rarely) stop. Regions handed to
// the callbacks are theirs: they are deleted here.
struct Answers {
    // At most 16 bytes of the input. Once they are used up, b is 0 and every further answer is 1,
    // so an operation with many callbacks still runs to its end.
    std::vector<uint8_t> bytes;
    size_t next = 0;
    int answer() {
        const uint8_t b = next < bytes.size() ? bytes[next++] : 0;
        // Bytes 0 to 199 give 1, 200 to 249 give 2, and 250 to 255 give the stop code -77, about 2
        // % of the byte values.
        return b < 200 ? 1 : b < 250 ? 2 : -77;
    }
};
// Global because run() passes null as the callbacks' user pointer. The entry point refills it and
// resets its position for each input.
Answers answers;

// Deletes the region before answering, so it is released whichever answer is drawn, the stop
// included.
int object_callback(HRGN region, const RECT*, int, int, void*) {
    if (region) DeleteObject(region);
    return answers.answer();
}
int hole_callback(HRGN region, const RECT*, int, int, int, int, void*) {
    if (region) DeleteObject(region);
    return answers.answer();
}
// Whether line_callback must delete its region. Case 25 sets it from LINE_CALLBACK_REGION before
// the call, because the callback itself cannot see the option flags.
bool lineOwnsRegion = false;
int line_callback(HRGN region, int, int, int, void*) {
    if (region && lineOwnsRegion) DeleteObject(region);
    return answers.answer();
}
int border_callback(HRGN region, unsigned, const RECT*, void*) {
    if (region) DeleteObject(region);
    return answers.answer();
}
int smooth_callback(int, int, int, int, int, void*) { return answers.answer(); }
// Owns the slice it receives and frees it at once. Answers 1 and 2 both become SUCCESS here; only
// -77 passes through and stops the slicing.
int slice_callback(BitmapHandle* slice, RECT*, int32_t, void*) {
    if (slice) FreeBitmapTracked(slice);
    return answers.answer() == -77 ? -77 : SUCCESS;
}

const int kDepths[] = {1, 4, 8, 12, 16, 24, 32, 48, 64};

// Pixels come from a small generator (a pattern and a seed from the input), so that the
// input's bytes steer the bitmap's shape and the export's arguments rather than being spent
// on pixel values.
struct PixelSource {
    // Must not be zero: the xorshift steps map zero to zero, and the noise would be blank.
    // make_bitmap ORs the seed with 1 for this reason.
    uint64_t state;
    int pattern;  // 0 noise, 1 blank, 2 full, 3 blocks, 4 stripes, 5 sparse specks
    uint8_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Takes bits 24 to 31 of the 64-bit state.
        return static_cast<uint8_t>(state >> 24);
    }
    // x is a pixel column, not a byte index. Only noise and specks advance the generator; the
    // other patterns depend on position alone.
    uint8_t byte(int x, int y) {
        switch (pattern) {
        case 1: return 0x00;
        case 2: return 0xFF;
        // Cells 3 columns wide and 5 rows high, one in three filled along diagonals: at y = 0,
        // columns 0 to 2 are 0xFF, 3 to 8 are 0x00, and 9 to 11 are 0xFF again.
        case 3: return ((x / 3) + (y / 5)) % 3 == 0 ? 0xFF : 0x00;
        case 4: return y % 7 < 2 ? 0xFF : 0x00;
        // Two filled rows in every seven: rows 0 and 1, then 7 and 8.
        case 5: return next() < 8 ? 0xFF : 0x00;
        // Sets a whole byte for 8 of 256 generator values, about 3 %. At 1 bit per pixel, one
        // speck is therefore a run of eight pixels.
        default: return next();
        }
    }
};

// Builds a bitmap from the input and returns false if the kernel refuses the combination, in which
// case the caller has nothing to free. An exhausted provider returns the lowest value of each
// range, so the "one in four" tests for 0 below all succeed once the input has run out.
bool make_bitmap(FuzzedDataProvider& in, BitmapHandle& b) {
    const int w = in.ConsumeIntegralInRange(1, kMaxSide), h = in.ConsumeIntegralInRange(1, kMaxSide);
    const int bits = in.PickValueInArray(kDepths);
    const int order = in.ConsumeIntegralInRange(0, 3);
    const int kind = in.ConsumeBool() ? KERNEL_MEMORY_CONVENTIONAL : KERNEL_MEMORY_ROWS_ONLY;
    PixelSource pixels{in.ConsumeIntegral<uint32_t>() | 1ull, in.ConsumeIntegralInRange(0, 5)};
    RGBQUAD palette[256];
    // Three draws in four give a black and white palette: entry 0 black, all others white. The
    // rest get generated colours.
    const bool bw = in.ConsumeIntegralInRange(0, 3) != 0;
    for (int i = 0; i < 256; ++i) {
        const uint8_t v = bw ? static_cast<uint8_t>(i == 0 ? 0 : 255) : pixels.next();
        // The products wrap modulo 256: v = 100 gives 100, 44 and 188.
        palette[i] = RGBQUAD{v, bw ? v : static_cast<uint8_t>(v * 3), bw ? v : static_cast<uint8_t>(v * 7), 0};
    }
    // Makes entry 0 white and entry 1 black, the opposite polarity for 1-bit pages. Entries from 2
    // on stay white.
    if (bw && in.ConsumeBool()) std::swap(palette[0], palette[1]);
    // The palette goes in only for depths up to 8. Creation gets no pixel data; the rows are
    // written below.
    if (KernelCreateBitmap(&b, sizeof b, kind, w, h, bits, order, bits <= 8 ? palette : nullptr,
                           in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegralInRange(1, 8) : 1, nullptr) != SUCCESS)
        return false;
    std::vector<uint8_t> row(static_cast<size_t>(b.BytesPerLine));
    for (int y = 0; y < h; ++y) {
        // i * 8 / bits turns the byte index into a pixel column, so patterns keep their shape at
        // each depth: at 1 bit, byte 1 is column 8; at 24 bits, bytes 3 to 5 are all column 1.
        for (size_t i = 0; i < row.size(); ++i) row[i] = pixels.byte(static_cast<int>(i * 8 / bits), y);
        PutBitmapRow(&b, row.data(), y, static_cast<uint32_t>(row.size()));
    }
    // Written straight into the handle after creation, so the exports meet values that do not fit
    // the depth, such as negative ones or a HighBit of 70 on 1-bit pixels.
    if (in.ConsumeIntegralInRange(0, 3) == 0) b.HighBit = in.ConsumeIntegralInRange(-2, 70);
    if (in.ConsumeIntegralInRange(0, 3) == 0) b.LowBit = in.ConsumeIntegralInRange(-2, 20);
    if (in.ConsumeIntegralInRange(0, 3) == 0) b.Flags |= BITMAP_SIGNED;
    if (in.ConsumeBool()) b.XResolution = b.YResolution = in.ConsumeIntegralInRange(0, 1200);
    const int rects = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegralInRange(1, 3) : 0;
    for (int r = 0; r < rects; ++r) {
        const int x0 = in.ConsumeIntegralInRange(-2, w + 2), y0 = in.ConsumeIntegralInRange(-2, h + 2);
        // The rectangle may be empty or lie partly or wholly off the bitmap: with w = 48, x0 = 50
        // starts beyond the right edge.
        HRGN region = CreateRectRgn(x0, y0, x0 + in.ConsumeIntegralInRange(0, w), y0 + in.ConsumeIntegralInRange(0, h));
        if (!region) continue;
        // The first rectangle sets the region; later ones are combined with it in a fuzzed mode.
        SetBitmapRegionHandle(&b, 0, region, r == 0 ? REGION_SET : in.ConsumeIntegralInRange(1, 5));
        // The handle stays ours whether or not the call succeeded, so it is deleted on every pass.
        DeleteObject(region);
    }
    return true;
}

// Option records: every scalar field fuzzed, the size right most of the time, the changes
// bitmap a record of ours.
template <class T>
void fuzz_record(FuzzedDataProvider& in, T& r, BitmapHandle* changes) {
    // Clears ChangesRegion too, so run() reads null from it if the export never writes the field.
    std::memset(&r, 0, sizeof r);
    // One draw in 16 replaces the right size with a value from 0 to 255.
    r.StructSize = in.ConsumeIntegralInRange(0, 15) == 0 ? in.ConsumeIntegral<uint8_t>() : sizeof(T);
    // Half the time only the low eight flag bits are kept, so that inputs also reach combinations
    // without high bits set.
    r.Flags = in.ConsumeIntegral<uint32_t>() & (in.ConsumeBool() ? 0xFFu : 0xFFFFFFFFu);
    r.ChangesBitmap = in.ConsumeBool() ? changes : nullptr;
    r.ChangesBitmapStructSize = in.ConsumeIntegralInRange(0, 7) == 0 ? 3 : sizeof(BitmapHandle);
}

// Covers negative values, zero, and lengths beyond the largest side. Callers that need signed
// shifts subtract 60, which gives -63 to 60.
int32_t small(FuzzedDataProvider& in) { return in.ConsumeIntegralInRange(-3, 120); }



// `made` receives a new bitmap (its former contents are overwritten, not freed: it starts empty).
int run(int which, FuzzedDataProvider& in, BitmapHandle& b, BitmapHandle& other, BitmapHandle& made,
        BitmapHandle& changes, HRGN& handed) {
    // Recorded before the call so that the leak report can name the export.
    last_export = which;
    switch (which) {
    case 0: return Q_DespeckleBitmap(&b);
    case 1: return Q_DespeckleN(&b, in.ConsumeIntegralInRange(-1, 4));
    // other is an empty record with only its size set unless the input built a second bitmap.
    case 2: return Q_DotFill(&other, &b);
    case 3: return Q_MedianFilterBitmap(&b, in.ConsumeIntegralInRange(0u, 12u));
    case 4: return Q_MinFilterBitmap(&b, in.ConsumeIntegralInRange(0u, 12u));
    case 5: return Q_MaxFilterBitmap(&b, in.ConsumeIntegralInRange(0u, 12u));
    case 6: {
        int lo = 0, hi = 0;
        return Q_GetMinMaxBits(&b, &lo, &hi);
    }
    case 7: {
        int lo = 0, hi = 0;
        return Q_GetMinMaxVal(&b, &lo, &hi);
    }
    // The range goes past both ends of a signed 16-bit value.
    case 8: return Q_ShiftZeroToNegative(&b, in.ConsumeIntegralInRange(-40000, 40000), 0, 0, 0, in.ConsumeIntegral<int>());
    case 9: {
        int shift = 0;
        return Q_ShiftMinimumToZero(&b, &shift);
    }
    // The destination is either the source itself, for the in-place path, or the empty record
    // made.
    case 10: return Q_ShiftBitmapData(in.ConsumeBool() ? &b : &made, &b, small(in) - 60, small(in) - 60, small(in) - 60, in.ConsumeIntegral<int>());
    case 11: return Q_ConvertBitmapSignedToUnsigned(&b, in.ConsumeIntegralInRange(0, 2));
    case 12: return Q_ConvertBitmapUnsignedToSigned(&b, in.ConsumeIntegralInRange(0, 2));
    case 13: return Q_ApplyLinearModalityLUT(&b, in.ConsumeFloatingPoint<double>(), in.ConsumeFloatingPoint<double>(),
                                             in.ConsumeIntegral<uint8_t>());
    case 14: return Q_ApplyLinearVOILUT(&b, in.ConsumeFloatingPointInRange(-70000.0, 70000.0),
                                        in.ConsumeFloatingPointInRange(-10.0, 70000.0), in.ConsumeIntegral<uint8_t>());
    case 15: {
        double c = 0, w = 0;
        return Q_GetLinearVOILUT(&b, &c, &w, in.ConsumeIntegral<uint8_t>());
    }
    case 16: return Q_AutoTrimBitmap(&b, in.ConsumeIntegralInRange(0u, 300u));
    case 17: {
        RECT r{};
        return Q_GetAutoTrimRect(&b, in.ConsumeIntegralInRange(0u, 300u), &r);
    }
    case 18: {
        int blank = 0, accuracy = 0;
        BlankPageMargins m{small(in), small(in), small(in), small(in)};
        return Q_BlankPageDetectorBitmap(&b, &blank, &accuracy, in.ConsumeBool() ? &m : nullptr, in.ConsumeIntegral<uint16_t>());
    }
    case 19: {
        int angle = 0;
        return Q_DeskewBitmap(&b, &angle, in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint16_t>());
    }
    case 20: {
        int angle = 0;
        return Q_DeskewCheckBitmap(&b, &angle, in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint16_t>());
    }
    case 21: {
        int angle = 0;
        return Q_DeskewBitmapExt(&b, &angle, in.ConsumeIntegralInRange(0u, 2000u), in.ConsumeIntegralInRange(0u, 200u),
                                 in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint16_t>());
    }
    case 22: {
        DotRemoveOptions o;
        fuzz_record(in, o, &changes);
        o.MinWidth = small(in), o.MinHeight = small(in), o.MaxWidth = small(in), o.MaxHeight = small(in);
        const int rc = Q_DotRemoveBitmap(&b, &o, in.ConsumeBool() ? object_callback : nullptr, nullptr);
        // Taken whatever rc is, since a stopped or failed export may still have handed over a
        // region. The entry point deletes it.
        handed = o.ChangesRegion;
        return rc;
    }
    case 23: {
        HolePunchOptions o;
        fuzz_record(in, o, &changes);
        o.MinHoleCount = small(in), o.MaxHoleCount = small(in), o.MinHoleWidth = small(in);
        o.MinHoleHeight = small(in), o.MaxHoleWidth = small(in), o.MaxHoleHeight = small(in);
        o.Location = in.ConsumeIntegralInRange(-1, 5);
        const int rc = Q_HolePunchRemoveBitmap(&b, &o, in.ConsumeBool() ? hole_callback : nullptr, nullptr);
        handed = o.ChangesRegion;
        return rc;
    }
    case 24: {
        InvertedTextOptions o;
        fuzz_record(in, o, &changes);
        o.MinInvertWidth = small(in), o.MinInvertHeight = small(in);
        o.MinBlackPercent = small(in), o.MaxBlackPercent = small(in);
        const int rc = Q_InvertedTextBitmap(&b, &o, in.ConsumeBool() ? object_callback : nullptr, nullptr);
        handed = o.ChangesRegion;
        return rc;
    }
    case 25: {
        LineRemoveOptions o;
        fuzz_record(in, o, &changes);
        o.MinLineLength = small(in), o.MaxLineWidth = small(in), o.WallHeight = small(in);
        o.MaxWallPercent = small(in), o.GapLength = small(in), o.Variance = small(in);
        o.RemoveType = in.ConsumeIntegralInRange(0, 3);
        // Must come before the call: line_callback reads it while the export runs.
        lineOwnsRegion = (o.Flags & LINE_CALLBACK_REGION) != 0;
        const int rc = Q_LineRemoveBitmap(&b, &o, in.ConsumeBool() ? line_callback : nullptr, nullptr);
        handed = o.ChangesRegion;
        return rc;
    }
    case 26: {
        BorderRemoveOptions o;
        fuzz_record(in, o, &changes);
        o.BorderToRemove = in.ConsumeIntegralInRange(0u, 31u);
        o.BorderPercent = small(in), o.WhiteNoiseLength = small(in), o.Variance = small(in);
        const int rc = Q_BorderRemoveBitmap(&b, &o, in.ConsumeBool() ? border_callback : nullptr, nullptr);
        handed = o.ChangesRegion;
        return rc;
    }
    case 27: {
        SmoothOptions o;
        fuzz_record(in, o, &changes);
        o.Length = small(in);
        const int rc = Q_SmoothBitmap(&b, &o, in.ConsumeBool() ? smooth_callback : nullptr, nullptr);
        handed = o.ChangesRegion;
        return rc;
    }
    case 28: {
        SliceOptions o{in.ConsumeIntegralInRange(0, 15) == 0 ? 3u : static_cast<uint32_t>(sizeof(SliceOptions)),
                       in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint16_t>()};
        int32_t angle = 0;
        return Q_SliceBitmap(&b, &o, &angle, in.ConsumeBool() ? slice_callback : nullptr, nullptr);
    }
    case 29: {
        // An empty table is passed as a null pointer with a count of 0, so the count in the
        // descriptor always matches the memory behind the pointer.
        std::vector<uint16_t> table(in.ConsumeIntegralInRange(0, 4096));
        for (auto& v : table) v = in.ConsumeIntegral<uint16_t>();
        LutDescriptor d{in.ConsumeIntegralInRange(0, 7) == 0 ? 3u : static_cast<uint32_t>(sizeof(LutDescriptor)),
                        static_cast<int32_t>(table.size()), in.ConsumeIntegralInRange(-70000, 70000),
                        in.ConsumeIntegralInRange(0, 20)};
        return Q_ApplyModalityLUT(&b, table.empty() ? nullptr : table.data(), &d, in.ConsumeIntegral<uint8_t>());
    }
    case 30: {
        std::vector<uint16_t> table(in.ConsumeIntegralInRange(0, 4096));
        for (auto& v : table) v = in.ConsumeIntegral<uint16_t>();
        LutDescriptor d{in.ConsumeIntegralInRange(0, 7) == 0 ? 3u : static_cast<uint32_t>(sizeof(LutDescriptor)),
                        static_cast<int32_t>(table.size()), in.ConsumeIntegralInRange(-70000, 70000),
                        in.ConsumeIntegralInRange(0, 20)};
        return Q_ApplyVOILUT(&b, table.empty() ? nullptr : table.data(), &d, in.ConsumeIntegral<uint8_t>());
    }
    case 31: {
        // Up to 600 entries, so tables shorter and longer than 256 are both tried.
        std::vector<DisplayEntry> lut(in.ConsumeIntegralInRange(0, 600));
        for (auto& e : lut) e = DisplayEntry{in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(), 0};
        return Q_WindowLevelBitmap(&b, small(in) - 60, small(in) - 60, lut.empty() ? nullptr : lut.data(),
                                   static_cast<unsigned>(lut.size()), in.ConsumeIntegralInRange(0, 2));
    }
    case 32: {
        std::vector<DisplayEntry> lut(in.ConsumeIntegralInRange(0, 600));
        for (auto& e : lut) e = DisplayEntry{in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>(), 0};
        unsigned count = 0;
        int first = 0;
        return Q_CountLUTColors(lut.empty() ? nullptr : lut.data(), static_cast<unsigned>(lut.size()), &count, &first,
                                in.ConsumeIntegralInRange(-1, 2));
    }
    case 33: return Q_SelectBitmapData(&made, &b, in.ConsumeIntegral<uint32_t>(), small(in) - 60, small(in) - 60,
                                       small(in), in.ConsumeIntegralInRange(0, 1));
    case 34: {
        std::vector<ColorizeEntry> table(in.ConsumeIntegralInRange(0, 40));
        for (auto& e : table) {
            std::memset(&e, 0, sizeof e);
            e.StructSize = sizeof e;
            // Only the range ends are fuzzed, so they can be unsorted, repeated or negative. The
            // other fields stay zero.
            e.RangeEnd = in.ConsumeIntegralInRange(-70000, 70000);
        }
        return Q_ColorizeGrayBitmap(&made, &b, table.empty() ? nullptr : table.data(), static_cast<unsigned>(table.size()));
    }
    // Number 35, the highest the entry point draws. A new case also needs that range widened, or
    // it is never reached.
    default: {
        StapleOptions o;
        fuzz_record(in, o, &changes);
        return Q_StapleRemoveBitmap(&b, &o, nullptr, nullptr);
    }
    }
}

}  // namespace

// Runs one input: build the bitmaps, arm the stop and the allocation failure, call one export,
// disarm both, release everything, then check the counters. The steps must stay in this order,
// because the check counts whatever is still held.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Drawn first and reduced modulo the range, so changing the upper bound changes which export a
    // saved input calls.
    const int which = in.ConsumeIntegralInRange(0, 35);
    {
        BitmapHandle b{}, other{}, made{}, changes{};
        if (!make_bitmap(in, b)) {
            check_nothing_left("a refused bitmap");
            return 0;
        }
        // The second bitmap: a reference, a destination, or a record the export fills.
        if (in.ConsumeIntegralInRange(0, 3) == 0) {
            // A refused second bitmap is cleared again, so it counts as an empty record and the
            // release below skips it.
            if (!make_bitmap(in, other)) std::memset(&other, 0, sizeof other);
        }
        // Set after the possible memset, which would wipe it.
        other.StructSize = sizeof other;
        changes.StructSize = sizeof changes;
        made.StructSize = sizeof made;
        answers.bytes = in.ConsumeBytes<uint8_t>(16);
        // answers outlives the input, so the position must go back to the start of the new bytes.
        answers.next = 0;
        // One draw in four arms a stop, after 0 to 12 reports that succeed.
        stop_after = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegralInRange(0, 12) : -1;
        SetStatusCallback(stop_after >= 0 ? on_status : nullptr, nullptr, nullptr, nullptr);
        const int failAt = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegralInRange(1, 60) : 0;
        // Armed only after both bitmaps exist, so the failure falls on the export's own
        // allocations. 0 means no failure.
        KernelFailAllocation(failAt);
        HRGN handed = nullptr;
        // QIMG_FUZZ_VERBOSE=1 names the call, for triage of a finding.
        static const bool verbose = std::getenv("QIMG_FUZZ_VERBOSE") != nullptr;
        // Only the variable's presence is tested, so any value turns this on. The line is printed
        // before the call, so it is there even if the export crashes.
        if (verbose)
            std::fprintf(stderr, "case %d on %d x %d, %d bits, order %d, view %d, high %d, low %d, flags %#x, stop %d, fail %d\n",
                         which, b.Width, b.Height, b.BitsPerPixel, b.Order, b.ViewPerspective, b.HighBit, b.LowBit,
                         b.Flags, stop_after, failAt);
        // The result is ignored on purpose: any return code is acceptable, and only memory errors
        // and leftovers count as findings.
        run(which, in, b, other, made, changes, handed);
        // Disarmed before the cleanup, so a failure that has not yet fired cannot hit the releases
        // or the next input.
        KernelFailAllocation(0);
        SetStatusCallback(nullptr, nullptr, nullptr, nullptr);
        if (handed) DeleteObject(handed);
        // changes was zeroed, so its region is null unless the export filled the record.
        if (changes.Region) FreeBitmapRegion(&changes);
        // The flag tells a bitmap that holds memory from an empty record. b needs no such test,
        // since make_bitmap succeeded for it.
        if (other.Flags & BITMAP_ALLOCATED) FreeBitmap(&other);
        if (made.Flags & BITMAP_ALLOCATED) FreeBitmap(&made);
        FreeBitmap(&b);
    }
    check_nothing_left("an export");
    return 0;
}
