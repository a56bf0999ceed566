// SPDX-License-Identifier: Apache-2.0
//
// End points and junctions of a thinned figure, and the fork and close-pair clean-ups.
#include "marks/skeleton.hpp"

#include <array>
#include <cmath>
#include <cstring>

#include "platform/kernel/bitmap.hpp"
#include "platform/util/row_context.hpp"

namespace qimg::marks {

namespace {

// Turns the set pixels of a bitmap into two point lists by looking up each pixel's eight-neighbour
// mask in tables built at compile time, then filters those lists by distance. The scan keeps three
// rows at a time and appends hits to GrowingList work buffers; hand_out_both then copies both into
// shared blocks that the caller owns. The two filters read such lists without changing or freeing
// them, mark points in byte arrays first and build new lists afterwards. SkeletonPointsMerged
// chains the scan and the fork filter.
constexpr char kModuleScan[] = "Common/RegEndP";
constexpr char kModuleForks[] = "Common/RegREndP";
constexpr char kModulePairs[] = "Common/RegRClsP";

// Neighbour bits, clockwise around the pixel.
enum : uint8_t { TL = 1, T = 2, TR = 4, R = 8, BR = 16, B = 32, BL = 64, L = 128 };
// The sides group the neighbours that lie outside the scanned rectangle for a pixel in its first
// or last column; kLeftSide is 1 + 128 + 64 = 193.
constexpr uint8_t kLeftSide = TL | L | BL;
constexpr uint8_t kRightSide = TR | R | BR;

// Stored as bytes in the tables. kNone must stay 0, because make_tables starts from zeroed tables
// and writes only the end and junction patterns.
enum Kind : uint8_t { kNone = 0, kEnd = 1, kJunction = 2 };

// One entry for each 8-bit neighbour mask, so a lookup needs no range check. inner serves pixels
// with a column on both sides, first and last those in the outer columns of a rectangle at least
// two wide.
struct Tables {
    std::array<uint8_t, 256> inner{}, first{}, last{};
};

// Patterns not written here stay kNone, such as an isolated pixel (0) or the middle of a vertical
// line, T | B = 34. End patterns have one or two bits and junction patterns three to five, so no
// write replaces a value of the other kind and the order of the loops does not matter.
constexpr Tables make_tables() {
    Tables t{};
    constexpr uint8_t ring[8] = {TL, T, TR, R, BR, B, BL, L};
    constexpr uint8_t three[16] = {
        T | B | R,   T | B | L,    L | B | R,   L | T | R,     // straight T
        TL | BR | TR, TL | BR | BL, BL | TR | TL, BL | TR | BR,  // diagonal T
        T | R | BL,  R | B | TL,   L | T | BR,  L | B | TR,    // corner and opposite diagonal
        T | BL | BR, L | BR | TR,  B | TL | TR, R | BL | TL};  // side and opposite diagonals
    // Each row stands for two masks of four neighbours: the three in set plus either pair1 or
    // pair2. The first row gives TR | R | B | TL = 45 and TR | R | B | L = 172.
    struct Four {
        uint8_t set, pair1, pair2;
    };
    constexpr Four four[16] = {
        {TR | R | B, TL, L},   {T | TR | BR, L, BL}, {TL | T | R, BL, B},  {TL | TR | L, B, BR},
        {T | L | BL, R, BR},   {TL | BL | B, TR, R}, {L | B | BR, TR, T},  {R | BL | BR, TL, T},
        {TR | L | T, BR, B},   {T | TL | BL, R, BR}, {TL | B | L, R, TR},  {BL | BR | L, T, TR},
        {B | R | BL, T, TL},   {TR | BR | B, TL, L}, {R | T | BR, L, BL},  {R | TL | TR, BL, B}};
    // These masks name the three clear neighbours; the other five are set. T | BL | BR is 82, and
    // its complement in eight bits is 173, that is TL, TR, R, B and L.
    constexpr uint8_t fiveClear[8] = {T | BL | BR, TL | R | B, L | TR | BR, T | R | BL,
                                      B | TL | TR, BR | L | T, R | TL | BL, B | L | TR};
    for (int i = 0; i < 8; ++i) {
        t.inner[1u << i] = kEnd;
        // Two neighbours make an end point only when they are next to each other on the ring. The
        // % 8 closes the ring, so that L and TL, 128 + 1 = 129, count as a pair too.
        const uint8_t pair = ring[i] | ring[(i + 1) % 8];
        t.inner[pair] = kEnd;
    }
    for (uint8_t s : three) t.inner[s] = kJunction;
    for (const Four& f : four) {
        t.inner[f.set | f.pair1] = kJunction;
        t.inner[f.set | f.pair2] = kJunction;
    }
    // The complement is computed as an int and is negative, so the cast back to uint8_t is what
    // brings the index into 0 to 255.
    for (uint8_t c : fiveClear) t.inner[static_cast<uint8_t>(~c)] = kJunction;
    // Edge columns see only one side; a single neighbour is an end point wherever it is.
    for (int i = 0; i < 8; ++i) {
        t.first[1u << i] = kEnd;
        t.last[1u << i] = kEnd;
    }
    // With the left side out of sight five neighbours remain, T, TR, R, BR and B, and these are
    // their four adjacent pairs. The last column mirrors them.
    for (uint8_t p : {uint8_t(T | TR), uint8_t(TR | R), uint8_t(R | BR), uint8_t(BR | B)})
        t.first[p] = kEnd;
    for (uint8_t p : {uint8_t(TL | L), uint8_t(TL | T), uint8_t(B | BL), uint8_t(BL | L)})
        t.last[p] = kEnd;
    // Only the straight T facing inwards is a junction in an edge column; other masks with three
    // or more neighbours stay kNone there.
    t.first[T | B | R] = kJunction;
    t.last[T | B | L] = kJunction;
    return t;
}

constexpr Tables kTables = make_tables();

// A working list growing one element at a time in the Work pool.
struct GrowingList {
    SkeletonPoint* points = nullptr;
    uint32_t count = 0;
    const char* module;
    explicit GrowingList(const char* m) : module(m) {}
    // A copy would free the same block twice, hence neither copying nor assignment.
    GrowingList(const GrowingList&) = delete;
    GrowingList& operator=(const GrowingList&) = delete;
    ~GrowingList() {
        if (points) MemFree(points, __LINE__, module);
    }
    // Reallocates on every call, so the block is sized for exactly count elements. points is
    // replaced only after success; on failure the destructor still frees the pointer held before.
    bool push(int32_t x, int32_t y) {
        void* grown = MemRealloc(points, (size_t{count} + 1) * sizeof(SkeletonPoint), __LINE__, module);
        if (!grown) return false;
        points = static_cast<SkeletonPoint*>(grown);
        points[count++] = {x, y};
        return true;
    }
};

// A SharedAlloc copy of n points (null when n is 0); false on allocation failure.
bool hand_out(const SkeletonPoint* points, uint32_t n, SkeletonPoint** out, const char* module) {
    *out = nullptr;
    // An empty list succeeds without a block, so a null result is not by itself a failure; the
    // return value tells the two apart.
    if (n == 0) return true;
    auto* block = static_cast<SkeletonPoint*>(SharedAlloc(size_t{n} * sizeof(SkeletonPoint), __LINE__, module));
    if (!block) return false;
    std::memcpy(block, points, size_t{n} * sizeof(SkeletonPoint));
    *out = block;
    return true;
}

// Hands out both lists or neither.
int hand_out_both(const GrowingList& ends, const GrowingList& junctions, SkeletonPoint** outEnd,
                  SkeletonPoint** outJunction, uint32_t* outEndCount, uint32_t* outJunctionCount,
                  const char* module) {
    SkeletonPoint* e = nullptr;
    SkeletonPoint* j = nullptr;
    if (!hand_out(ends.points, ends.count, &e, module)) return ERR_NO_MEMORY;
    // The end list may already have its block here, so it must be released before failing. The
    // caller's four outputs are written only after both copies exist, which leaves them as they
    // were on an error.
    if (!hand_out(junctions.points, junctions.count, &j, module)) {
        if (e) SharedFree(e, __LINE__, module);
        return ERR_NO_MEMORY;
    }
    *outEnd = e;
    *outJunction = j;
    *outEndCount = ends.count;
    *outJunctionCount = junctions.count;
    return SUCCESS;
}

// Straight-line distance in pixels: 3 columns and 4 rows apart gives 5.0.
double distance(const SkeletonPoint& a, const SkeletonPoint& b) {
    return std::hypot(static_cast<double>(a.x - b.x), static_cast<double>(a.y - b.y));
}

// A null array is accepted when its count is 0, which is how an empty list arrives from an earlier
// step. A null array with a count is refused before any element is read.
int check_lists(const SkeletonPoint* endPoints, const SkeletonPoint* junctions, uint32_t endCount,
                uint32_t junctionCount, SkeletonPoint** outEnd, SkeletonPoint** outJunction,
                uint32_t* outEndCount, uint32_t* outJunctionCount) {
    if ((!endPoints && endCount) || (!junctions && junctionCount)) return ERR_INVALID_PARAMETER;
    if (!outEnd || !outJunction || !outEndCount || !outJunctionCount) return ERR_INVALID_PARAMETER;
    return SUCCESS;
}

// Copies both lists unchanged.
int copy_both(const SkeletonPoint* endPoints, const SkeletonPoint* junctions, uint32_t endCount,
              uint32_t junctionCount, SkeletonPoint** outEnd, SkeletonPoint** outJunction,
              uint32_t* outEndCount, uint32_t* outJunctionCount, const char* module) {
    // Builds new lists rather than handing back the input arrays, so the caller frees inputs and
    // outputs separately.
    GrowingList e(module), j(module);
    for (uint32_t i = 0; i < endCount; ++i)
        if (!e.push(endPoints[i].x, endPoints[i].y)) return ERR_NO_MEMORY;
    for (uint32_t i = 0; i < junctionCount; ++i)
        if (!j.push(junctions[i].x, junctions[i].y)) return ERR_NO_MEMORY;
    return hand_out_both(e, j, outEnd, outJunction, outEndCount, outJunctionCount, module);
}

}  // namespace

// Visits the pixels top to bottom and left to right, and both lists keep that order. Coordinates
// are those of the bitmap, not of the scanned rectangle. Pixels outside the rectangle count as
// clear, so a line that crosses its border is cut there and may yield an end point.
int FindSkeletonPoints(BitmapHandle* bitmap, SkeletonPoint** endPoints, uint32_t* endCount,
                       SkeletonPoint** junctions, uint32_t* junctionCount) {
    if (!bitmap || !is_allocated(*bitmap)) return ERR_NO_BITMAP;
    if (!endPoints || !endCount || !junctions || !junctionCount) return ERR_INVALID_PARAMETER;
    RowContextGuard context;
    if (int rc = context.begin(bitmap, kRowModeGray); rc != SUCCESS) return rc;
    if (int rc = RowContextPrepare(context.get()); rc != SUCCESS) return rc;
    RECT area{};
    RowContextBounds(context.get(), &area);
    const int32_t rowBytes = RowContextBufferSize(context.get());
    const int sampleBytes = RowContextSampleBits(context.get()) > 8 ? 2 : 1;
    // Sizes raw, the row as the context delivers it, with room for four extra samples; despite its
    // name it has no part in the size of ring.
    const size_t ringBytes = static_cast<size_t>(rowBytes) + 4u * sampleBytes;
    // The ring holds the samples as set flags, one byte a pixel, with a clear pixel on each
    // side so that every column reads its eight neighbours.
    WorkBuffer<uint8_t> raw(ringBytes, __LINE__, kModuleScan);
    const int32_t w = area.right - area.left;
    // The width is clamped at 0 so that a negative one cannot turn into a huge size_t.
    WorkBuffer<uint8_t> ring(3 * (static_cast<size_t>(w > 0 ? w : 0) + 2), __LINE__, kModuleScan);
    if (!raw || !ring) return ERR_NO_MEMORY;
    GrowingList ends(kModuleScan), joins(kModuleScan);
    // An empty rectangle skips the scan and still succeeds, handing out two null lists with counts
    // of 0.
    if (w > 0 && area.bottom > area.top) {
        const size_t stride = static_cast<size_t>(w) + 2;
        std::memset(ring.get(), 0, 3 * stride);
        // Maps a row to one of three slots. The + 3 is for negative rows: with area.top at 0 the
        // first load is row -1, where -1 % 3 is -1 and the slot becomes 2, beside slots 0 and 1
        // for rows 0 and 1.
        auto slot = [&](int32_t y) { return ring.get() + static_cast<size_t>((y % 3 + 3) % 3) * stride; };
        auto load = [&](int32_t y) -> int {
            uint8_t* dst = slot(y);
            // Clearing comes first because the slot may still hold the row three above, and
            // because a row outside the rectangle returns on the next line and must read as all
            // clear.
            std::memset(dst, 0, stride);
            if (y < area.top || y >= area.bottom) return SUCCESS;
            if (int rc = RowContextGetRow(context.get(), raw.get(), y, nullptr, nullptr); rc != SUCCESS) return rc;
            if (sampleBytes == 1) {
                // The row buffer is indexed from column 0 of the bitmap, hence the offset by
                // area.left. Writing to x + 1 leaves cell 0 as the clear pixel on the left.
                const uint8_t* s = raw.get() + area.left;
                for (int32_t x = 0; x < w; ++x) dst[x + 1] = s[x] != 0;
            } else {
                const auto* s = reinterpret_cast<const uint16_t*>(raw.get()) + area.left;
                for (int32_t x = 0; x < w; ++x) dst[x + 1] = s[x] != 0;
            }
            return SUCCESS;
        };
        if (int rc = load(area.top - 1); rc != SUCCESS) return rc;
        if (int rc = load(area.top); rc != SUCCESS) return rc;
        for (int32_t y = area.top; y < area.bottom; ++y) {
            // Loading y + 1 overwrites the slot of y - 2, which is no longer needed. The two loads
            // before the loop supply y - 1 and y for the first pass.
            if (int rc = load(y + 1); rc != SUCCESS) return rc;
            const uint8_t* up = slot(y - 1);
            const uint8_t* mid = slot(y);
            const uint8_t* down = slot(y + 1);
            for (int32_t i = 1; i <= w; ++i) {
                if (!mid[i]) continue;
                // Packs the neighbours in the bit order that the tables are indexed by. Set
                // neighbours above, below and to the right give 2 + 32 + 8 = 42, a junction in
                // inner.
                uint8_t m = static_cast<uint8_t>((up[i - 1] ? TL : 0) | (up[i] ? T : 0) | (up[i + 1] ? TR : 0) |
                                                 (mid[i + 1] ? R : 0) | (down[i + 1] ? BR : 0) |
                                                 (down[i] ? B : 0) | (down[i - 1] ? BL : 0) | (mid[i - 1] ? L : 0));
                const bool first = i == 1, last = i == w;
                Kind kind;
                // A rectangle one column wide has no side neighbours, so neither edge table fits.
                // A pixel with exactly one of T and B is an end point; one in mid-line or alone is
                // neither kind.
                if (first && last) {
                    m &= static_cast<uint8_t>(T | B);
                    kind = (m == T || m == B) ? kEnd : kNone;
                } else if (first) {
                    kind = static_cast<Kind>(kTables.first[m & static_cast<uint8_t>(~kLeftSide)]);
                } else if (last) {
                    kind = static_cast<Kind>(kTables.last[m & static_cast<uint8_t>(~kRightSide)]);
                } else {
                    kind = static_cast<Kind>(kTables.inner[m]);
                }
                // Undoes the shift by one: with area.left = 10, cell 1 is column 10.
                const int32_t x = area.left + i - 1;
                if (kind == kEnd && !ends.push(x, y)) return ERR_NO_MEMORY;
                if (kind == kJunction && !joins.push(x, y)) return ERR_NO_MEMORY;
            }
        }
    }
    return hand_out_both(ends, joins, endPoints, junctions, endCount, junctionCount, kModuleScan);
}

int MergeForkJunctions(const SkeletonPoint* endPoints, const SkeletonPoint* junctions,
                       uint32_t endCount, uint32_t junctionCount, SkeletonPoint** outEnd,
                       SkeletonPoint** outJunction, uint32_t* outEndCount,
                       uint32_t* outJunctionCount, int distanceTenths) {
    if (int rc = check_lists(endPoints, junctions, endCount, junctionCount, outEnd, outJunction,
                             outEndCount, outJunctionCount);
        rc != SUCCESS)
        return rc;
    // With either list empty there can be no fork, so both are copied as they are. Past this point
    // both counts are at least 1 and no buffer has size 0.
    if (endCount == 0 || junctionCount == 0)
        return copy_both(endPoints, junctions, endCount, junctionCount, outEnd, outJunction,
                         outEndCount, outJunctionCount, kModuleForks);
    // 25 tenths make a limit of 2.5 pixels. The comparison below is strict, so with a distance of
    // 0 or less nothing is near and the points come out unchanged.
    const double limit = distanceTenths / 10.0;
    // near[j] holds the first two near end points; fork[j] whether exactly two are near.
    WorkBuffer<int32_t> near(size_t{junctionCount} * 2, __LINE__, kModuleForks);
    WorkBuffer<uint8_t> fork(junctionCount, __LINE__, kModuleForks);
    WorkBuffer<uint8_t> gone(endCount, __LINE__, kModuleForks);
    if (!near || !fork || !gone) return ERR_NO_MEMORY;
    std::memset(gone.get(), 0, endCount);
    // Each junction is judged against all end points, even those already marked gone, so which
    // points survive does not depend on the order of the junctions. With end points (0, 0) and (4,
    // 0), a junction at (2, 2) is about 2.83 from each, and a limit of 3.0 makes it a fork.
    for (uint32_t j = 0; j < junctionCount; ++j) {
        int found = 0;
        for (uint32_t e = 0; e < endCount; ++e) {
            if (!(distance(endPoints[e], junctions[j]) < limit)) continue;
            // Only two indices fit, but found counts on, so a third near end point makes the test
            // for exactly two fail.
            if (found < 2) near[2 * j + found] = static_cast<int32_t>(e);
            ++found;
        }
        fork[j] = found == 2;
        // near is never cleared; both entries of a junction are sure to be written only when found
        // reached 2, so they are read only under fork[j].
        if (fork[j]) {
            gone[near[2 * j]] = 1;
            gone[near[2 * j + 1]] = 1;
        }
    }
    GrowingList e(kModuleForks), jl(kModuleForks);
    for (uint32_t i = 0; i < endCount; ++i)
        if (!gone[i] && !e.push(endPoints[i].x, endPoints[i].y)) return ERR_NO_MEMORY;
    for (uint32_t j = 0; j < junctionCount; ++j) {
        // A fork junction goes into the end list behind the surviving end points, at its own
        // position.
        GrowingList& to = fork[j] ? e : jl;
        if (!to.push(junctions[j].x, junctions[j].y)) return ERR_NO_MEMORY;
    }
    return hand_out_both(e, jl, outEnd, outJunction, outEndCount, outJunctionCount, kModuleForks);
}

int RemoveClosePairs(const SkeletonPoint* endPoints, const SkeletonPoint* junctions,
                     uint32_t endCount, uint32_t junctionCount, SkeletonPoint** outEnd,
                     SkeletonPoint** outJunction, uint32_t* outEndCount,
                     uint32_t* outJunctionCount, int distanceTenths) {
    if (int rc = check_lists(endPoints, junctions, endCount, junctionCount, outEnd, outJunction,
                             outEndCount, outJunctionCount);
        rc != SUCCESS)
        return rc;
    if (endCount == 0 || junctionCount == 0)
        return copy_both(endPoints, junctions, endCount, junctionCount, outEnd, outJunction,
                         outEndCount, outJunctionCount, kModulePairs);
    const double limit = distanceTenths / 10.0;
    WorkBuffer<uint8_t> endGone(endCount, __LINE__, kModulePairs);
    WorkBuffer<uint8_t> joinGone(junctionCount, __LINE__, kModulePairs);
    if (!endGone || !joinGone) return ERR_NO_MEMORY;
    std::memset(endGone.get(), 0, endCount);
    std::memset(joinGone.get(), 0, junctionCount);
    // Does not stop at the first hit or skip marked points, so one end point can take several
    // junctions with it. With a limit of 3.0, an end point at (0, 0) removes junctions at both (1,
    // 0) and (0, 2).
    for (uint32_t e = 0; e < endCount; ++e)
        for (uint32_t j = 0; j < junctionCount; ++j)
            if (distance(endPoints[e], junctions[j]) < limit) endGone[e] = joinGone[j] = 1;
    GrowingList e(kModulePairs), jl(kModulePairs);
    for (uint32_t i = 0; i < endCount; ++i)
        if (!endGone[i] && !e.push(endPoints[i].x, endPoints[i].y)) return ERR_NO_MEMORY;
    for (uint32_t j = 0; j < junctionCount; ++j)
        if (!joinGone[j] && !jl.push(junctions[j].x, junctions[j].y)) return ERR_NO_MEMORY;
    return hand_out_both(e, jl, outEnd, outJunction, outEndCount, outJunctionCount, kModulePairs);
}

// The raw lists belong to local PointList objects, whose destructors free them on every return. A
// failing scan leaves the caller's lists untouched, while a failing merge leaves them empty.
int SkeletonPointsMerged(BitmapHandle* thinned, int distanceTenths, PointList& ends, PointList& junctions) {
    PointList rawEnds, rawJoins;
    if (int rc = FindSkeletonPoints(thinned, &rawEnds.points, &rawEnds.count, &rawJoins.points, &rawJoins.count);
        rc != SUCCESS)
        return rc;
    // The merge overwrites the pointers, so blocks held from an earlier call must be freed here or
    // they would leak.
    ends.reset();
    junctions.reset();
    return MergeForkJunctions(rawEnds.points, rawJoins.points, rawEnds.count, rawJoins.count, &ends.points,
                              &junctions.points, &ends.count, &junctions.count, distanceTenths);
}

}  // namespace qimg::marks
