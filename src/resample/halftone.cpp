// SPDX-License-Identifier: Apache-2.0
//
// Q_HalfToneBitmap: a bitmap of any depth to a 1-bit halftone, by an 8 x 8 screen turned by
// any angle (types 0 and 1) or by cells painted with dot patterns (types 2 to 7).
//
// Screens. Each pixel's 8-bit gray level is compared with the screen's threshold at the
// pixel's place on the turned screen; the place is stepped in 14-bit fixed point from pixel
// to pixel and from row to row (u = x C - y S, v = x S + y C), each coordinate kept as a
// whole part and a fraction within +-16383, and the screen is indexed by the whole parts.
// The whole parts of a row follow in closed form from its first pixel (see ScreenRow), so a
// row's thresholds are made eight pixels at a time, or, for a screen turned by a quarter
// turn, whose rows repeat every 8 pixels, from its first 8; then the row's levels are
// compared with them 32 pixels at a time.
//
// Cells. The picture is cut into cells of n x n pixels from the top left corner; a band of n
// rows at a time, each cell's mean sample m (of a range 0..M) picks the pattern L = A -
// m A / M (A = n * n, integer division) of the A + 1 patterns, whose rows are copied into the
// output as bits (as whole bytes when n is a multiple of 8).
//
// The result is built in a new 1-bit record (set bits white, the palette black and white)
// that replaces the caller's pixels only on success, so a failure or a stop leaves the
// bitmap as it was.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "frame/frame.hpp"
#include "platform/kernel/bitmap_like.hpp"
#include "platform/kernel/fixed_trig.hpp"
#include "platform/kernel/pixel_colour.hpp"
#include "platform/kernel/pixels.hpp"
#include "resample/dot_patterns.hpp"
#include "resample/halftone_rows.hpp"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/Halftone";

// Thresholds [row][column] of the two screens: a clustered dot (type 0) and a dispersed one
// (type 1).
constexpr uint8_t kScreens[2][8][8] = {
    {{112, 40, 72, 104, 144, 176, 208, 136},
     {88, 8, 16, 48, 192, 232, 240, 168},
     {56, 24, 0, 80, 160, 224, 248, 200},
     {96, 64, 32, 120, 128, 216, 184, 152},
     {148, 180, 212, 140, 116, 44, 76, 108},
     {196, 236, 244, 172, 92, 12, 20, 52},
     {164, 228, 252, 204, 60, 28, 4, 84},
     {132, 220, 188, 156, 100, 68, 36, 124}},
    {{0, 128, 32, 160, 8, 136, 40, 168},
     {192, 64, 224, 96, 200, 72, 232, 104},
     {48, 176, 16, 144, 56, 184, 24, 152},
     {236, 112, 208, 80, 244, 120, 216, 88},
     {12, 140, 44, 172, 4, 132, 36, 164},
     {204, 76, 232, 108, 196, 68, 228, 100},
     {60, 188, 28, 156, 52, 180, 20, 148},
     {248, 124, 220, 92, 240, 116, 212, 84}},
};

// The gray of a colour as the halftones weigh it.
inline uint8_t weighted_gray(uint32_t b, uint32_t g, uint32_t r) {
    return static_cast<uint8_t>((b + 5 * g + 2 * r + 4) >> 3);
}

// Gray levels of the stored rows of any depth. Screens read 8-bit levels; cells read the
// samples of grayscale data on their own range (8 bits, or the bit range of 12- and 16-bit
// data) and the 8-bit level of everything else.
class GrayRows {
public:
    explicit GrayRows(BitmapHandle& b) : b_(&b), rows_(b) {}
    int begin() {
        const BitmapHandle& b = *b_;
        bits_ = b.BitsPerPixel;
        const int32_t high = sample_high_bit(b);
        low_ = std::clamp(b.LowBit, 0, high);
        fieldBits_ = high - low_ + 1;
        lut_ = (b.Flags & BITMAP_USE_LUT) && b.Lut && b.LutLength && IsGrayBitmap(&b);
        if (bits_ <= 8) {
            RGBQUAD entries[256];
            const int count = 1 << bits_;
            if (GetBitmapColors(b_, 0, count, entries) != count) return ERR_NO_BITMAP;
            identity_ = count == 256;
            for (int i = 0; i < count; ++i) {
                table_[i] = weighted_gray(entries[i].rgbBlue, entries[i].rgbGreen, entries[i].rgbRed);
                if (table_[i] != i) identity_ = false;
            }
        }
        if (lut_) {
            // Gray data whose colours come from its table: the level of each table entry.
            lutTable_ = WorkBuffer<uint8_t>(b.LutLength, __LINE__, kModule);
            if (!lutTable_) return ERR_NO_MEMORY;
            for (uint32_t i = 0; i < b.LutLength; ++i)
                lutTable_[i] = weighted_gray(b.Lut[i].rgbBlue, b.Lut[i].rgbGreen, b.Lut[i].rgbRed);
            identity_ = false;
        }
        const size_t w = static_cast<size_t>(b.Width);
        levels_ = WorkBuffer<uint8_t>(w, __LINE__, kModule);
        samples_ = WorkBuffer<uint16_t>(w, __LINE__, kModule);
        if (!levels_ || !samples_) return ERR_NO_MEMORY;
        return rows_.prepare(__LINE__, kModule);
    }

    // 8-bit gray levels of row y.
    const uint8_t* levels(int32_t y) {
        const uint8_t* row = rows_.read(y);
        if (identity_) return row;
        uint8_t* out = levels_.get();
        const int32_t w = b_->Width;
        switch (bits_) {
        case 1:
        case 4:
        case 8:
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t raw = static_cast<uint32_t>(load_pixel(row, x, bits_));
                out[x] = lut_ ? lut_level(field(raw)) : table_[raw];
            }
            break;
        case 12:
        case 16:
        case 32:
            if (bits_ == 32 && b_->Order != ORDER_GRAY) {
                colour_levels(row, out, w);
                break;
            }
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t u = field(static_cast<uint32_t>(load_pixel(row, x, bits_)));
                out[x] = lut_ ? lut_level(u)
                              : static_cast<uint8_t>(fieldBits_ >= 8 ? u >> (fieldBits_ - 8) : u << (8 - fieldBits_));
            }
            break;
        default: colour_levels(row, out, w); break;
        }
        return out;
    }

    // Cells: whether rows come as 16-bit samples (12- and 16-bit grayscale) and the top of
    // their range.
    bool wide() const { return bits_ == 12 || bits_ == 16; }
    uint32_t top() const { return wide() ? (1u << fieldBits_) - 1 : 255; }
    // Cells: the samples of row y (8-bit data: its bytes, or the levels of palette and
    // colour data).
    const uint8_t* narrow_samples(int32_t y) {
        if (IsGrayBitmap(b_) && bits_ == 8) return rows_.read(y);
        return levels(y);
    }
    const uint16_t* wide_samples(int32_t y) {
        const uint8_t* row = rows_.read(y);
        uint16_t* out = samples_.get();
        for (int32_t x = 0; x < b_->Width; ++x)
            out[x] = static_cast<uint16_t>(field(static_cast<uint32_t>(load_pixel(row, x, bits_))));
        return out;
    }
    // Cells on grayscale data: whether the sample 0 and the top sample look light once the
    // 1-bit result replaces them (a lookup table in force may turn them over).
    void looks(bool* zeroLight, bool* topLight) const {
        if (!lut_ || !(wide() || (bits_ == 8 && IsGrayBitmap(b_)))) {
            *zeroLight = false;
            *topLight = true;
            return;
        }
        auto light = [&](uint32_t index) {
            const RGBQUAD& e = b_->Lut[std::min<uint32_t>(index, b_->LutLength - 1)];
            return luminance(e.rgbRed, e.rgbGreen, e.rgbBlue) >= 128;
        };
        *zeroLight = light(0);
        *topLight = light((1u << fieldBits_) - 1);
    }

private:
    uint32_t field(uint32_t raw) const {
        return (raw >> low_) & ((fieldBits_ >= 32) ? 0xFFFFFFFFu : ((1u << fieldBits_) - 1));
    }
    uint8_t lut_level(uint32_t index) const {
        return lutTable_[std::min<uint32_t>(index, b_->LutLength - 1)];
    }
    void colour_levels(const uint8_t* row, uint8_t* out, int32_t w) const {
        const bool bgr = b_->Order == ORDER_BGR;
        const int32_t step = bits_ / 8;
        const bool wideComponents = bits_ >= 48;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = row + static_cast<int64_t>(x) * step;
            uint32_t c0, c1, c2;
            if (wideComponents) {
                c0 = p[1];
                c1 = p[3];
                c2 = p[5];
            } else {
                c0 = p[0];
                c1 = p[1];
                c2 = p[2];
            }
            out[x] = bgr ? weighted_gray(c0, c1, c2) : weighted_gray(c2, c1, c0);
        }
    }

    const BitmapHandle* b_;
    int32_t bits_ = 8, low_ = 0, fieldBits_ = 8;
    bool lut_ = false, identity_ = false;
    uint8_t table_[256] = {};
    WorkBuffer<uint8_t> lutTable_;
    WorkBuffer<uint8_t> levels_;
    WorkBuffer<uint16_t> samples_;
    StoredRows rows_;
};

// The new 1-bit record of the result, its rows written in turn.
class OutputRows {
public:
    explicit OutputRows(OwnedBitmap& made) : made_(made), rows_(made.b) {}
    int begin(const BitmapHandle& source) {
        if (int rc = CreateBitmapLike(&made_.b, &source, kBitmapStructSize, source.Width, source.Height, 1, 0);
            rc != SUCCESS)
            return rc;
        return rows_.prepare(__LINE__, kModule);
    }
    uint8_t* row(int32_t y) { return rows_.modify(y); }
    int commit(int32_t y) { return rows_.commit(y); }

private:
    OwnedBitmap& made_;
    StoredRows rows_;
};

// The screen's turn: the angle taken clockwise for the stored rows, mirrored when they are.
void screen_steps(const BitmapHandle& b, int angle, int32_t* c, int32_t* s) {
    int64_t a = (-int64_t{angle}) % 36000;
    if (a < 0) a += 36000;
    switch (b.ViewPerspective) {
    case 2: case 4: case 5: case 7: a = 36000 - a; break;
    default: break;
    }
    *c = FixedCos(static_cast<int32_t>(a));
    *s = FixedSin(static_cast<int32_t>(a));
}

int screen_method(BitmapHandle& bitmap, int type, int angle) {
    int32_t c = 0, s = 0;
    screen_steps(bitmap, angle, &c, &s);
    const uint8_t(*screen)[8] = kScreens[type];

    OwnedBitmap made;
    OutputRows out(made);
    if (int rc = out.begin(bitmap); rc != SUCCESS) return rc;
    GrayRows gray(bitmap);
    if (int rc = gray.begin(); rc != SUCCESS) return rc;
    WorkBuffer<uint8_t> threshold(static_cast<size_t>(bitmap.Width), __LINE__, kModule);
    if (!threshold) return ERR_NO_MEMORY;

    StatusRecord status;
    StatusReportBegin(&status);
    ProgressSteps progress(status, bitmap.Height);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    ScreenCoord rowU, rowV;
    for (int32_t y = 0; y < bitmap.Height; ++y) {
        if (y > 0) {
            rowU.add(-s);
            rowV.add(c);
        }
        ScreenRow(screen, rowU, rowV, c, s, threshold.get(), bitmap.Width);
        PackGreater(gray.levels(y), threshold.get(), out.row(y), bitmap.Width);
        if (int rc = out.commit(y); rc != SUCCESS) return rc;
        if (int rc = progress.step(); rc != SUCCESS) return rc;
    }
    take_image(bitmap, made.b);
    return SUCCESS;
}

// Appends rows of bits: put() takes the first `count` (1 ... 64) bits of a word, from bit
// 63 down; whole 64-bit words go out as they fill, most significant byte first.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    void put(uint64_t bits, int32_t count) {
        const uint64_t high = count >= 64 ? bits : bits & ~(~uint64_t{0} >> count);
        acc_ |= high >> fill_;
        const int32_t total = fill_ + count;
        if (total < 64) {
            fill_ = total;
            return;
        }
        const uint64_t word = __builtin_bswap64(acc_);
        std::memcpy(out_, &word, 8);
        out_ += 8;
        acc_ = total > 64 ? high << (64 - fill_) : 0;
        fill_ = total - 64;
    }
    void finish() {
        for (int32_t b = 0; b < fill_; b += 8) *out_++ = static_cast<uint8_t>(acc_ >> (56 - b));
    }

private:
    uint8_t* out_;
    uint64_t acc_ = 0;  // fill_ (< 64) bits from bit 63 down
    int32_t fill_ = 0;
};

// Cells of one band of rows: the pattern level of every cell from the mean of its samples
// (levelOfMean[m] = A - m A / top, made once).
void cell_levels(const uint32_t* columnSums, int32_t width, int32_t n, int32_t rows, const int32_t* levelOfMean,
                 int32_t* levels) {
    for (int32_t x0 = 0, cell = 0; x0 < width; x0 += n, ++cell) {
        const int32_t w = std::min(n, width - x0);
        uint32_t sum = 0;  // at most 181 * 181 samples of 65535: within 32 bits
        for (int32_t x = x0; x < x0 + w; ++x) sum += columnSums[x];
        levels[cell] = levelOfMean[sum / static_cast<uint32_t>(w * rows)];
    }
}

int cell_method(BitmapHandle& bitmap, const DotPatterns& patterns) {
    const int32_t n = patterns.n(), width = bitmap.Width, height = bitmap.Height;
    OwnedBitmap made;
    OutputRows out(made);
    if (int rc = out.begin(bitmap); rc != SUCCESS) return rc;
    GrayRows gray(bitmap);
    if (int rc = gray.begin(); rc != SUCCESS) return rc;
    const size_t cells = static_cast<size_t>((width + n - 1) / n);
    WorkBuffer<uint32_t> columnSums(static_cast<size_t>(width), __LINE__, kModule);
    WorkBuffer<int32_t> levels(cells, __LINE__, kModule);
    const uint32_t top = gray.top();
    WorkBuffer<int32_t> levelOfMean(size_t{top} + 1, __LINE__, kModule);
    if (!columnSums || !levels || !levelOfMean) return ERR_NO_MEMORY;
    const uint64_t area = static_cast<uint64_t>(n) * n;
    for (uint32_t m = 0; m <= top; ++m) levelOfMean[m] = static_cast<int32_t>(area - m * area / top);
    bool zeroLight = false, topLight = true;
    gray.looks(&zeroLight, &topLight);
    // A dot is a sample 0, the rest the top sample: which of them look light.
    const uint8_t constant = zeroLight == topLight ? (topLight ? 0xFF : 0x00) : 0;
    const bool invert = !zeroLight && topLight;

    StatusRecord status;
    StatusReportBegin(&status);
    ProgressSteps progress(status, height);
    if (int rc = progress.start(); rc != SUCCESS) return rc;
    const size_t rowBytes = static_cast<size_t>((width + 7) / 8);
    for (int32_t y0 = 0; y0 < height; y0 += n) {
        const int32_t rows = std::min(n, height - y0);
        std::fill(columnSums.get(), columnSums.get() + width, 0u);
        for (int32_t y = y0; y < y0 + rows; ++y) {
            uint32_t* sums = columnSums.get();
            if (gray.wide()) {
                const uint16_t* v = gray.wide_samples(y);
                for (int32_t x = 0; x < width; ++x) sums[x] += v[x];
            } else {
                const uint8_t* v = gray.narrow_samples(y);
                for (int32_t x = 0; x < width; ++x) sums[x] += v[x];
            }
        }
        cell_levels(columnSums.get(), width, n, rows, levelOfMean.get(), levels.get());
        for (int32_t r = 0; r < rows; ++r) {
            const int32_t y = y0 + r;
            uint8_t* row = out.row(y);
            if (zeroLight == topLight) {
                std::memset(row, constant, rowBytes);
            } else if (n % 8 == 0 && n <= 64) {
                // Cells of whole bytes: each cell's row goes out as its bytes.
                // (Locals: the byte stores could alias anything the loop reads through memory.)
                const uint64_t flip = invert ? ~uint64_t{0} : 0;
                const size_t cellBytes = static_cast<size_t>(n / 8);
                const uint64_t* rowOfLevel0 = patterns.row(0, r);
                const size_t levelWords = static_cast<size_t>(n);  // n rows of one word
                const int32_t* cellLevel = levels.get();
                uint8_t* to = row;
                int32_t x0 = 0, cell = 0;
                if (cellBytes == 1) {
                    for (; x0 + 8 <= width; x0 += 8, ++cell)
                        *to++ = static_cast<uint8_t>((rowOfLevel0[cellLevel[cell] * levelWords] ^ flip) >> 56);
                } else {
                    for (; x0 + n <= width; x0 += n, ++cell, to += cellBytes) {
                        const uint64_t word = __builtin_bswap64(rowOfLevel0[cellLevel[cell] * levelWords] ^ flip);
                        std::memcpy(to, &word, cellBytes);
                    }
                }
                if (x0 < width) {
                    BitWriter bits(row + x0 / 8);
                    bits.put(patterns.row(levels[cell], r)[0] ^ flip, width - x0);
                    bits.finish();
                }
            } else {
                BitWriter bits(row);
                for (int32_t x0 = 0, cell = 0; x0 < width; x0 += n, ++cell) {
                    const uint64_t* dots = patterns.row(levels[cell], r);
                    int32_t left = std::min(n, width - x0);
                    for (int32_t word = 0; left > 0; ++word, left -= 64)
                        bits.put(invert ? ~dots[word] : dots[word], std::min(left, 64));
                }
                bits.finish();
            }
            if (width % 8) row[rowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
            if (int rc = out.commit(y); rc != SUCCESS) return rc;
            if (int rc = progress.step(); rc != SUCCESS) return rc;
        }
    }
    take_image(bitmap, made.b);
    return SUCCESS;
}

// Builds the patterns of a cell type; type 7 checks its list first.
int build_patterns(DotPatterns& set, int type, int angle, BitmapList list) {
    const int32_t n = set.n();
    if (type == HALFTONE_USER) {
        if (!list) return ERR_INVALID_PARAMETER;
        uint32_t count = 0;
        if (int rc = GetBitmapListCount(list, &count); rc != SUCCESS) return rc;
        if (count < static_cast<uint32_t>(set.area()) + 1) return ERR_PATTERN_COUNT;
        return UserPatterns(set, list);
    }
    WorkBuffer<int32_t> rank(static_cast<size_t>(set.area()), __LINE__, kModule);
    int rc = ERR_INVALID_PARAMETER;
    switch (type) {
    case HALFTONE_SQUARE: rc = SquareGrowthOrder(n, rank.get()); break;
    case HALFTONE_ROUND: rc = RoundGrowthOrder(n, rank.get()); break;
    case HALFTONE_ELLIPSE: rc = EllipseGrowthOrder(n, angle, rank.get()); break;
    case HALFTONE_RANDOM:
        rc = RandomGrowthOrder(n, static_cast<uint32_t>(std::time(nullptr)), rank.get());
        break;
    case HALFTONE_LINE: rc = LineGrowthOrder(n, angle, rank.get()); break;
    default: break;
    }
    if (rc != SUCCESS) return rc;
    return set.from_growth_order(rank.get());
}

int halftone(BitmapHandle& bitmap, int type, int angle, int cellSize, BitmapList patterns) {
    if (!is_allocated(bitmap)) return ERR_NO_BITMAP;
    if (type < HALFTONE_SCREEN || type > HALFTONE_USER) return ERR_INVALID_PARAMETER;
    if (type == HALFTONE_SCREEN || type == HALFTONE_DITHER) return screen_method(bitmap, type, angle);
    if (cellSize < 1 || cellSize > HALFTONE_MAX_CELL) return ERR_INVALID_PARAMETER;
    if (cellSize == 1) {
        frame::StatusSuspend quiet;
        return ConvertBitmapColorRes(&bitmap, &bitmap, kBitmapStructSize, 1, KERNEL_CONVERT_FIXED_PALETTE,
                                     nullptr, nullptr, 0, nullptr, nullptr);
    }
    DotPatterns set;
    if (int rc = set.allocate(cellSize); rc != SUCCESS) return rc;
    if (int rc = build_patterns(set, type, angle, patterns); rc != SUCCESS) return rc;
    return cell_method(bitmap, set);
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_HalfToneBitmap(BitmapHandle* bitmap, int type, int angle, int cellSize,
                                         BitmapList patterns) noexcept {
    if (!bitmap) return ERR_POINTER_NULL;
    if (int rc = frame::CallFrame::struct_size(bitmap); rc != SUCCESS) return rc;
    if (bitmap->HighBit == -1) bitmap->HighBit = bitmap->BitsPerPixel - 1;
    if (is_signed(*bitmap)) return ERR_SIGNED_DATA_NOT_SUPPORTED;
    // The whole bitmap is halftoned; its region comes back as it was.
    frame::RegionSaveRestore region(*bitmap);
    // The result is already 1 bit with the palette black, white: the conversion the
    // result would go through changes nothing.
    return halftone(*bitmap, type, angle, cellSize, patterns);
}
