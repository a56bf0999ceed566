// SPDX-License-Identifier: Apache-2.0
// Sample tables applied in place: the row kernels against a per-sample loop on both builds,
// a row context's table pass against reading, mapping and writing each row, and the bit-field
// shift done where the rows lie against the shift on a copy and the per-sample rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/kernel/pixels.hpp"
#include "platform/util/gray_util.hpp"
#include "platform/util/row_context.hpp"
#include "platform/kernel/sample_tables.hpp"
#include "support/fixtures.hpp"
#include "support/row_fixtures.hpp"
#include "support/sweep.hpp"
#include "support/vector_paths.hpp"
#include "platform/util/simd.hpp"

namespace qimg::test {
namespace {

// Compares fast ways of mapping samples with plain loops that follow the rule one sample at a
// time. Random rows and tables come from this helper, with the mask limiting the values, and the
// seeds are fixed so that failures repeat. The kernels run inside on_both_paths, on fresh copies
// of the input wherever they work in place. Later tests go through whole bitmaps: one is processed
// by the code under test, and the result is held against a second bitmap or a computed list of
// pixels.
template <class T>
std::vector<T> random_values(Rng& rng, size_t n, uint32_t mask) {
    std::vector<T> v(n);
    for (T& x : v) x = static_cast<T>(rng.next() & mask);
    return v;
}

TEST(SampleTables, ByteAndWordRowsMatchTheTableSampleBySample) {
    Rng rng(7);
    const std::vector<uint8_t> bytes = random_values<uint8_t>(rng, 256, 0xFF);
    const std::vector<uint16_t> words = random_values<uint16_t>(rng, 65536, 0xFFFF);
    // Lengths around the 32-byte vectors; offsets that leave the row unaligned.
    for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{31}, size_t{32}, size_t{33}, size_t{64}, size_t{95},
                     size_t{1000}}) {
        for (size_t offset : {size_t{0}, size_t{5}}) {
            SCOPED_TRACE(testing::Message() << n << " samples at " << offset);
            // The row is longer than the part mapped, by offset samples in front and two behind.
            // Whole vectors are compared, so a write outside the n samples shows up as well.
            std::vector<uint8_t> b8 = random_values<uint8_t>(rng, n + offset + 2, 0xFF);
            std::vector<uint16_t> b16 = random_values<uint16_t>(rng, n + offset + 2, 0xFFFF);
            on_both_paths([&] {
                // The copies are made inside the lambda because mapping is in place: the second
                // path must start from the original samples, not from those already mapped.
                std::vector<uint8_t> got8 = b8, want8 = b8;
                std::vector<uint16_t> got16 = b16, want16 = b16;
                map_bytes(got8.data() + offset, n, bytes.data());
                map_words(got16.data() + offset, n, words.data());
                for (size_t i = offset; i < offset + n; ++i) {
                    want8[i] = bytes[want8[i]];
                    want16[i] = words[want16[i]];
                }
                EXPECT_EQ(got8, want8);
                EXPECT_EQ(got16, want16);
            });
        }
    }
    // Every byte value, each through a table that tells the sixteen rows apart.
    std::vector<uint8_t> all(256), reversed(256);
    for (int i = 0; i < 256; ++i) {
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        // Entry i holds 255 - i, so no two entries are equal and a byte looked up in the wrong
        // place cannot give the right result by chance.
        reversed[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - i);
    }
    on_both_paths([&] {
        std::vector<uint8_t> got = all;
        map_bytes(got.data(), got.size(), reversed.data());
        EXPECT_EQ(got, reversed);
    });
}

TEST(SampleTables, ClampedWordsThroughAByteTableMatchSampleBySample) {
    Rng rng(13);
    // The padding lies behind entry 65535, where no clamped sample can point; the expected values
    // never come from it.
    std::vector<uint8_t> table = random_values<uint8_t>(rng, 65536 + kClampedTablePadding, 0xFF);
    struct Range {
        uint16_t first, last;
    };
    // The full range clamps nothing, and 1000..1000 sends every sample to one entry. 22768..42767
    // straddles 32768, where a 16-bit comparison taken as signed would go wrong.
    for (Range r : {Range{0, 65535}, Range{1000, 1000}, Range{22768, 42767}, Range{65000, 65535}, Range{0, 3}}) {
        for (size_t n : {size_t{0}, size_t{7}, size_t{16}, size_t{17}, size_t{100}}) {
            SCOPED_TRACE(testing::Message() << r.first << ".." << r.last << ", " << n << " samples");
            std::vector<uint16_t> s = random_values<uint16_t>(rng, n, 0xFFFF);
            // Random samples may miss the limits, so both ends of the range and the largest value
            // are planted whenever the row has room for them.
            if (n > 2) {
                s[0] = r.first;
                s[1] = r.last;
                s[2] = 65535;
            }
            on_both_paths([&] {
                // One byte more than the row needs: it must keep 0xA5, which shows that nothing is
                // written past n.
                std::vector<uint8_t> got(n + 1, 0xA5), want(n + 1, 0xA5);
                lookup_clamped_bytes(s.data(), got.data(), n, table.data(), r.first, r.last);
                for (size_t i = 0; i < n; ++i) want[i] = table[std::clamp(s[i], r.first, r.last)];
                EXPECT_EQ(got, want);
            });
        }
    }
}

// Staircases of 256 levels over first..last as the linear VOI window makes them (double
// arithmetic, truncated), flat ends outside.
std::vector<uint8_t> window_table(uint32_t first, uint32_t last) {
    std::vector<uint8_t> t(65536 + kClampedTablePadding);
    // For 1000..1299 the width is 300 and the centre 1150. Entry 1000 gives (1000 - 1149.5) / 299
    // + 0.5 = 0, and entry 1299 gives 1, scaled to 255. The divisor is width - 1, so last must be
    // greater than first.
    const double width = double(last) - first + 1, centre = first + width / 2;
    for (uint32_t v = 0; v < 65536; ++v) {
        const double g = ((double(std::clamp(v, first, last)) - (centre - 0.5)) / (width - 1) + 0.5) * 255;
        t[v] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
    }
    return t;
}

// The computed form against the table at every 16-bit value, through the row kernel as the
// pixels go through it (unaligned, with a tail); the plain build looks the table up.
TEST(SampleTables, RampFormOnlyWhereItGivesEveryEntry) {
    struct Case {
        const char* name;
        uint32_t first, last;
        int defect;  // a step moved one entry early, or -1
        // Whether a computed ramp is expected to reproduce every entry; where it is not, the row
        // kernel must still give the table's values.
        bool fits;
    };
    // The narrow case climbs 255 / 299, or about 0.85 levels per entry, so no level is left out.
    // The last case climbs 255 / 99, about 2.6, and has to jump over levels.
    const Case cases[] = {
        {"wide", 22768, 42767, -1, true},
        {"narrow, one level per entry or so", 1000, 1299, -1, true},
        {"most of the range", 1000, 61000, -1, true},
        {"at the top", 62500, 65535, -1, true},
        {"a step one entry early", 22768, 42767, 30000, false},
        {"levels skipped", 1000, 1099, -1, false},
    };
    // Indexes 7 and up hold each value 0..65535 once, and seven large values stand in front. The
    // kernel starts at index 1, which makes the row unaligned, and gets 65542 samples: 4096 groups
    // of 16 and a tail of 6.
    std::vector<uint16_t> all(65536 + 7);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint16_t>(i >= 7 ? i - 7 : 65535 - i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> t = window_table(c.first, c.last);
        // Walks from the given entry to the last one of its level and raises that one to the next
        // level. From 30000 this ends at entry 30061, which changes from 92 to 93, so a single
        // entry no longer fits the ramp.
        if (c.defect >= 0) {
            auto at = static_cast<uint32_t>(c.defect);
            while (t[at + 1] == t[at]) ++at;
            t[at] = t[at + 1];
        }
        // Ends on the last entry of the lower flat and the first of the upper one. The undamaged
        // wide table gives 22846..42767. Clamping to this stretch changes no result, because the
        // entries beyond it equal the ones at its ends.
        uint32_t first = 0, last = 65535;  // the stretch between the flat ends
        while (first < last && t[first + 1] == t[first]) ++first;
        while (last > first && t[last - 1] == t[last]) --last;
        on_both_paths([&] {
            const SampleRamp r = fit_ramp(t.data(), first, last);
            // A slope of 0 means there is no computed form. That is the answer for tables that do
            // not fit, and for every table on the plain path.
            EXPECT_EQ(r.slope != 0, c.fits && simd::UseAvx2());
            std::vector<uint8_t> got(all.size() + 1, 0xA5);
            lookup_clamped_bytes(all.data() + 1, got.data() + 1, all.size() - 1, t.data(), static_cast<uint16_t>(first),
                                 static_cast<uint16_t>(last), r);
            // The output starts at got[1], so the byte before it must be untouched.
            EXPECT_EQ(got[0], 0xA5);
            for (size_t i = 1; i < all.size(); ++i) ASSERT_EQ(got[i], t[all[i]]) << "value " << all[i];
        });
    }
}

// In place: the bytes written over the samples they come from, front to back, as a row
// narrowed to 8 bits is; on both builds, computed and looked up.
TEST(SampleTables, ClampedBytesOverTheirOwnSamples) {
    const std::vector<uint8_t> t = window_table(22768, 42767);
    uint32_t first = 0, last = 65535;
    while (first < last && t[first + 1] == t[first]) ++first;
    while (last > first && t[last - 1] == t[last]) --last;
    Rng rng(17);
    // 301 samples are 18 groups of 16 and a tail of 13, so the end of the row is covered as well.
    const std::vector<uint16_t> samples = random_values<uint16_t>(rng, 301, 0xFFFF);
    on_both_paths([&] {
        for (bool computed : {true, false}) {
            SCOPED_TRACE(computed ? "computed" : "looked up");
            // An empty SampleRamp makes the kernel look the table up even where a computed form
            // exists.
            const SampleRamp r = computed ? fit_ramp(t.data(), first, last) : SampleRamp{};
            std::vector<uint16_t> memory = samples;
            // Byte i falls within sample i / 2, so the output never runs ahead of the input. A
            // sample has to be read before the bytes written reach it, which rules out working
            // from the back.
            auto* bytes = reinterpret_cast<uint8_t*>(memory.data());
            lookup_clamped_bytes(memory.data(), bytes, memory.size(), t.data(), static_cast<uint16_t>(first),
                                 static_cast<uint16_t>(last), r);
            // The expected values come from the separate copy in samples, since the input in
            // memory has been overwritten by now.
            for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(bytes[i], t[samples[i]]) << i;
        }
    });
}

TEST(SampleTables, PackedTwelveBitPixelsKeepTheirNeighbours) {
    Rng rng(11);
    const std::vector<uint16_t> table = random_values<uint16_t>(rng, 4096, 0xFFFF);  // high bits ignored
    const int32_t w = 9;
    // All ranges within nine pixels, the empty ones included. Two pixels share three bytes, so an
    // odd x1 or x2 cuts through a byte whose other half belongs to a neighbour.
    for (int32_t x1 = 0; x1 <= w; ++x1) {
        for (int32_t x2 = x1; x2 <= w; ++x2) {
            SCOPED_TRACE(testing::Message() << "[" << x1 << ", " << x2 << ")");
            // Nine pixels take 13.5 bytes. The comparison covers all 16, including the spare half
            // byte and the bytes behind it.
            std::vector<uint8_t> row = random_values<uint8_t>(rng, 16, 0xFF), want = row;
            map_packed12(row.data(), x1, x2, table.data());
            for (int32_t x = x1; x < x2; ++x) store_packed12(want.data(), x, table[load_packed12(want.data(), x)]);
            EXPECT_EQ(row, want);
        }
    }
}

// A table pass through a row context against the plain form: every row read, each sample s
// replaced by table[s], the row written back.
TEST(SampleTables, ContextTablePassEqualsReadingMappingAndWritingRows) {
    struct Case {
        const char* name;
        int bits, mode;
        int lowBit, highBit;  // record's range, or the range set on the context
        // setRange picks the source of the range: RowContextSetBitRange if true, the bitmap's
        // LowBit and HighBit if false. samplesAreStored is the expected answer to whether
        // delivered samples equal the stored ones.
        bool setRange, isSigned, samplesAreStored;
    };
    // Delivered and stored samples agree at 8 bits and at 16 bits with the full range 0..15,
    // signed or not. The 12-bit depth and the narrower ranges need a converted table.
    const Case cases[] = {
        {"8 bits", 8, kRowModeSamples, 0, 7, false, false, true},
        {"8 bits, gray mode", 8, kRowModeGray, 0, 7, false, false, true},
        {"12 bits", 12, kRowModeSamples, 0, 11, false, false, false},
        {"16 bits", 16, kRowModeSamples, 0, 15, false, false, true},
        {"12 bits, gray mode", 12, kRowModeGray, 0, 11, false, false, false},
        {"12 bits, gray mode, signed", 12, kRowModeGray, 0, 11, false, true, false},
        {"12 bits, gray mode, bits 2..9", 12, kRowModeGray, 2, 9, true, false, false},
        {"16 bits, gray mode", 16, kRowModeGray, 0, 15, false, false, true},
        {"16 bits, gray mode, signed", 16, kRowModeGray, 0, 15, false, true, true},
        {"16 bits, gray mode, HighBit 11", 16, kRowModeGray, 0, 11, false, false, false},
        {"16 bits, gray mode, HighBit 11, signed", 16, kRowModeGray, 0, 11, false, true, false},
        {"16 bits, gray mode, bits 4..13 set", 16, kRowModeGray, 4, 13, true, false, false},
        {"16 bits, gray mode, bits 3..15 set, signed", 16, kRowModeGray, 3, 15, true, true, false},
    };
    Rng rng(3);
    for (const Case& c : cases) {
        for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
            for (bool region : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << ", kind " << kind << (region ? ", region" : ""));
                const int w = 37, h = 4;
                const uint32_t mask = c.bits == 8 ? 0xFF : c.bits == 12 ? 0xFFF : 0xFFFF;
                std::vector<uint64_t> values;
                for (int i = 0; i < w * h; ++i) values.push_back(rng.next() & mask);
                // 12-bit pixels need the full 65536 entries too, because they are delivered as
                // 16-bit samples.
                const size_t entries = c.bits == 8 ? 256 : 65536;
                const std::vector<uint16_t> table = random_values<uint16_t>(rng, entries, c.bits == 8 ? 0xFF : 0xFFFF);
                // The byte table serves the 8-bit cases, whose entries were masked to 0xFF above,
                // so narrowing loses nothing there.
                const std::vector<uint8_t> table8(table.begin(), table.end());
                TestBitmap plain({w, h, c.bits, ORDER_GRAY, kind}), mapped({w, h, c.bits, ORDER_GRAY, kind});
                for (TestBitmap* b : {&plain, &mapped}) {
                    b->fill(values);
                    if (!c.setRange) {
                        (*b)->LowBit = c.lowBit;
                        (*b)->HighBit = c.highBit;
                    }
                    if (c.isSigned) (*b)->Flags |= BITMAP_SIGNED;
                    // Row 0 gets pixels 0..4, rows 1 and 2 get 3..35, and row 3 gets 30..36. Every
                    // row thus has mapped pixels next to ones that must survive, and some edges
                    // fall inside packed 12-bit pairs.
                    if (region) attach_rects(b->get(), {{0, 0, 5, 1}, {3, 1, 36, 3}, {30, 3, 37, 4}});
                }

                // The reference: each row is read in delivered form, mapped here and put back, so
                // the context does the conversion in both directions.
                OpenedRows<uint8_t> rows;
                ASSERT_EQ(rows.open(plain.get(), c.mode), SUCCESS);
                if (c.setRange) {
                    ASSERT_EQ(RowContextSetBitRange(rows.guard.get(), c.lowBit, c.highBit), SUCCESS);
                }
                for (int y = 0; y < h; ++y) {
                    ASSERT_EQ(rows.get(y), SUCCESS);
                    for (int x = 0; x < w; ++x) {
                        if (c.bits == 8) {
                            rows.row[static_cast<size_t>(x)] = table8[rows.row[static_cast<size_t>(x)]];
                        } else {
                            uint16_t s;
                            std::memcpy(&s, rows.row.data() + 2 * x, 2);
                            std::memcpy(rows.row.data() + 2 * x, &table[s], 2);
                        }
                    }
                    ASSERT_EQ(rows.put(y), SUCCESS);
                }

                RowContextGuard context;
                ASSERT_EQ(context.begin(mapped.get(), c.mode), SUCCESS);
                if (c.setRange) {
                    ASSERT_EQ(RowContextSetBitRange(context.get(), c.lowBit, c.highBit), SUCCESS);
                }
                EXPECT_EQ(RowContextSamplesAreStored(context.get()), c.samplesAreStored);
                ASSERT_EQ(RowContextPrepare(context.get()), SUCCESS);
                // Indexed by the stored pixel and not by the delivered sample: 4096 entries at 12
                // bits, 65536 at 16.
                std::vector<uint16_t> stored(size_t{1} << c.bits);
                const uint16_t* words = table.data();
                // RowContextMapRow takes its table by stored value. Where delivery changes the
                // sample, RowContextStoredTable first turns the table for delivered samples into
                // one for stored pixels; otherwise the table serves as it is.
                if (!c.samplesAreStored) {
                    ASSERT_EQ(RowContextStoredTable(context.get(), table.data(), stored.data()), SUCCESS);
                    words = stored.data();
                }
                for (int y = 0; y < h; ++y) {
                    const int rc = c.bits == 8 ? RowContextMapRow(context.get(), y, table8.data())
                                               : RowContextMapRow(context.get(), y, words);
                    ASSERT_EQ(rc, SUCCESS);
                }
                // Compares the raw memory, so pixels outside the region and the bits around packed
                // ones count too.
                EXPECT_EQ(mapped.bytes(), plain.bytes());
                // Without this, two passes that both did nothing would count as equal.
                EXPECT_NE(mapped.values(), values) << "the table changed something";
            }
        }
    }
}

TEST(SampleTables, ContextTablePassRefusesOtherForms) {
    TestBitmap colour({4, 1, 24, ORDER_BGR}), gray8({4, 1, 8}), gray16({4, 1, 16});
    const std::vector<uint16_t> words(65536);
    const std::vector<uint8_t> bytes(256);
    std::vector<uint16_t> stored(65536);
    {
        RowContextGuard c;
        ASSERT_EQ(c.begin(colour.get(), kRowModeSamples), SUCCESS);
        ASSERT_EQ(RowContextPrepare(c.get()), SUCCESS);
        EXPECT_FALSE(RowContextSamplesAreStored(c.get()));
        // Three samples per pixel have no table pass, even with a byte table and a prepared
        // context.
        EXPECT_EQ(RowContextMapRow(c.get(), 0, bytes.data()), ERR_INVALID_PARAMETER);
        EXPECT_EQ(RowContextStoredTable(c.get(), words.data(), stored.data()), ERR_INVALID_PARAMETER);
    }
    {
        RowContextGuard c;
        ASSERT_EQ(c.begin(gray8.get(), kRowModeSamples), SUCCESS);
        // RowContextPrepare has to come before RowContextMapRow; the identical call is refused
        // until then.
        EXPECT_EQ(RowContextMapRow(c.get(), 0, bytes.data()), ERR_INVALID_PARAMETER) << "not prepared";
        ASSERT_EQ(RowContextPrepare(c.get()), SUCCESS);
        EXPECT_EQ(RowContextMapRow(c.get(), 0, words.data()), ERR_INVALID_PARAMETER) << "words for bytes";
        EXPECT_EQ(RowContextMapRow(c.get(), 1, bytes.data()), ERR_INVALID_PARAMETER) << "row outside";
        // The cast gives the null pointer a type, since there are overloads for byte and word
        // tables.
        EXPECT_EQ(RowContextMapRow(c.get(), 0, static_cast<const uint8_t*>(nullptr)), ERR_POINTER_NULL);
    }
    {
        RowContextGuard c;
        ASSERT_EQ(c.begin(gray16.get(), kRowModeGray), SUCCESS);
        ASSERT_EQ(RowContextPrepare(c.get()), SUCCESS);
        EXPECT_EQ(RowContextMapRow(c.get(), 0, bytes.data()), ERR_INVALID_PARAMETER) << "bytes for words";
    }
}

// The shift in place without a callback works on the source's rows; with one, on a copy; into
// another bitmap, on a copy. All three give the per-sample rule.
TEST(SampleTables, ShiftWhereTheRowsLieEqualsTheShiftOnACopy) {
    struct Case {
        // The field takes bits lo..hi, both included, and its lowest bit moves to bit `to`.
        int bits, lo, hi, to, flags;
    };
    const Case cases[] = {
        {16, 0, 11, 4, 0}, {16, 0, 11, 4, SHIFT_DATA_SIGNED}, {16, 4, 15, 0, SHIFT_DATA_SIGNED}, {16, 0, 15, 0, 0},
        {16, 3, 9, 6, SHIFT_DATA_SIGNED}, {16, 8, 8, 15, 0}, {12, 0, 7, 4, SHIFT_DATA_SIGNED}, {12, 2, 11, 1, 0},
        {8, 1, 6, 2, SHIFT_DATA_SIGNED},
    };
    Rng rng(5);
    for (const Case& c : cases) {
        for (int kind : {KERNEL_MEMORY_CONVENTIONAL, KERNEL_MEMORY_ROWS_ONLY}) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, field " << c.lo << ".." << c.hi << " to " << c.to
                                            << (c.flags ? " signed" : "") << ", kind " << kind);
            const int w = 35, h = 3;
            std::vector<uint64_t> values;
            for (int i = 0; i < w * h; ++i) values.push_back(rng.next() & ((1u << c.bits) - 1));
            // The rule, sample by sample.
            const int width = c.hi - c.lo;
            std::vector<uint64_t> want;
            int64_t lo = INT64_MAX, hi = INT64_MIN;
            for (uint64_t v : values) {
                int64_t f = static_cast<int64_t>((v >> c.lo) & ((uint64_t{1} << (width + 1)) - 1));
                // For bits 3..9 moved to 6, a field of 80 has its top bit set and becomes 80 - 128
                // = -48. Times 64 that is -3072, stored in 16 bits as 0xF400.
                if ((c.flags & SHIFT_DATA_SIGNED) && (f >> width)) f -= int64_t{1} << (width + 1);
                // Multiplies because shifting a negative value left is undefined before C++20.
                f *= int64_t{1} << c.to;
                // The range is taken before masking, so MinVal and MaxVal are expected as signed
                // values, such as -3072 and not 0xF400.
                lo = std::min(lo, f);
                hi = std::max(hi, f);
                // In these cases the moved field fits the depth, so the mask cuts off only the
                // sign extension of negative values.
                want.push_back(static_cast<uint64_t>(f) & ((uint64_t{1} << c.bits) - 1));
            }
            auto check = [&](TestBitmap& b) {
                EXPECT_EQ(b.values(), want);
                EXPECT_EQ(b->MinVal, lo);
                EXPECT_EQ(b->MaxVal, hi);
                EXPECT_EQ(b->LowBit, c.to);
                EXPECT_EQ(b->HighBit, c.to + width);
                EXPECT_EQ(bool(b->Flags & BITMAP_SIGNED), bool(c.flags & SHIFT_DATA_SIGNED));
            };
            on_both_paths([&] {
                for (int way = 0; way < 3; ++way) {
                    SCOPED_TRACE(way == 0 ? "in place" : way == 1 ? "in place with a callback" : "into another");
                    // A new source for each way, because the first two overwrite it.
                    TestBitmap source({w, h, c.bits, ORDER_GRAY, kind});
                    source.fill(values);
                    if (way == 2) {
                        TestBitmap made;
                        ASSERT_EQ(UtilShiftBitmapData(made.get(), source.get(), c.lo, c.hi, c.to, c.flags), SUCCESS);
                        check(made);
                        EXPECT_EQ(source.values(), values) << "source untouched";
                        continue;
                    }
                    // Built for the second way alone, and it lives until the end of this turn of
                    // the loop, so the others run without it.
                    std::optional<ContinuingCallback> callback;
                    if (way == 1) callback.emplace();
                    // A null destination asks for the shift in place, so the result is checked in
                    // source itself.
                    ASSERT_EQ(UtilShiftBitmapData(nullptr, source.get(), c.lo, c.hi, c.to, c.flags), SUCCESS);
                    check(source);
                }
            });
        }
    }
}

}  // namespace
}  // namespace qimg::test
