// SPDX-License-Identifier: Apache-2.0
//
// Q_LineRemoveBitmap: finding and removing thin straight-ish lines on 1-bit pages.
//
// A line is traced column by column from a starting black pixel. At each column the tracer
// measures the black run through the line's current row (up to WallHeight pixels above and
// below), follows the line when it steps to a neighbouring row, bridges white columns with
// a gap budget, and records as walls the columns where something thicker than WallHeight (a
// character stem, a crossing rule) crosses it. Traced pixels are marked in a bit plane so
// that a thick line is traced once and not once per row of its thickness. A trace is
// accepted when it is long enough, thin enough on average and not mostly walls; then it is
// offered to the caller's callback, whitened, and collected into the changes region.
//
// The engine looks at the page the way it traces: for vertical lines it is the page turned a
// quarter turn counter-clockwise, so that vertical lines run along its rows; for
// ViewPerspective 5 to 8 it is the page turned to its upright perspective first. The tracer
// reads a foreground plane (1 = black inside the region) of that view with rows and columns
// exchanged: row x of the plane is column x of the view, so that starting pixels are found
// and thicknesses measured a word at a time along a column, and the marks of traced pixels
// are kept the same way. The caller's bitmap itself is
// never turned: every whitened pixel is mapped back to its stored position and written
// through the pixel family, so a failure or a stop can never leave the bitmap turned. The
// callback sees the coordinates of the upright page; the changes region is mapped back to
// the stored rows.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "binary/binary_rows.hpp"
#include "binary/bit_plane.hpp"
#include "binary/foreground_plane.hpp"
#include "binary/pixel_family.hpp"
#include "binary/turn.hpp"
#include "cleanup/changes_output.hpp"
#include "cleanup/removal_checks.hpp"
#include "frame/frame.hpp"
#include "platform/kernel/grid_map.hpp"
#include "platform/region/hrgn.hpp"
#include "platform/kernel/orientation.hpp"
#include "platform/region/region.hpp"
#include "platform/region/region_rects.hpp"
#include "platform/kernel/status.hpp"
#include "platform/util/object_services.hpp"
#include "qimg/cleanup.h"

namespace qimg {
namespace {

constexpr char kModule[] = "Common/lines";

constexpr uint32_t kKnownFlags = LINE_USE_DPI | LINE_COLLECT_CHANGES | LINE_CHANGES_AS_BITMAP |
                                 LINE_CALLBACK_REGION | LINE_DONT_MODIFY | LINE_MEND_WALLS | LINE_USE_GAP |
                                 LINE_USE_VARIANCE;

// Kinds of traced columns.
constexpr uint32_t TRACE_LINE = 1;    // a line column
constexpr uint32_t TRACE_WALL = 2;    // black thicker than WallHeight crosses here
constexpr uint32_t TRACE_STEP = 4;    // a line column that thickens by more than Variance
constexpr uint32_t TRACE_GAP = 8;     // no black found; Start = End = the line's row
constexpr uint32_t TRACE_FILLED = 0x10000000;  // a wall or step given the line's extent

constexpr int kMaxCandidates = 100;  // rows tried in a column where the line's row is white

// Percentages of the caller's progress for the stages of a vertical pass.
constexpr int kTurnFirst = 0, kTurnLast = 10, kEngineFirst = 11, kEngineLast = 90, kBackFirst = 91, kBackLast = 100;

struct TraceColumn {
    int32_t Start;  // top row of the column's black run
    int32_t End;    // bottom row, inclusive
    uint32_t Kind;
};

// The options in pixels.
struct LineParams {
    uint32_t flags;
    int32_t minLength, maxWidth, wallHeight, maxWallPercent, gapLength;
    int64_t variance;
    bool vertical;
};

LineParams pixel_params(const LineRemoveOptions& o, int32_t xResolution) {
    LineParams p{o.Flags, o.MinLineLength, o.MaxLineWidth, o.WallHeight, o.MaxWallPercent, o.GapLength,
                 o.Variance, o.RemoveType == LINE_VERTICAL};
    if (o.Flags & LINE_USE_DPI) {
        p.minLength = cleanup::thousandths_in_pixels(p.minLength, xResolution);
        p.maxWidth = cleanup::thousandths_in_pixels(p.maxWidth, xResolution);
        p.wallHeight = cleanup::thousandths_in_pixels(p.wallHeight, xResolution);
        p.gapLength = cleanup::thousandths_in_pixels(p.gapLength, xResolution);
        p.variance = cleanup::thousandths_in_pixels(o.Variance, xResolution);
    }
    if (!(o.Flags & LINE_USE_GAP)) p.gapLength = 0;
    if (!(o.Flags & LINE_USE_VARIANCE)) p.variance = INT32_MAX;
    return p;
}

int check_arguments(const BitmapHandle* bitmap, const LineRemoveOptions* options) {
    if (int rc = cleanup::check_removal(bitmap, options, kKnownFlags, LINE_COLLECT_CHANGES, LINE_CHANGES_AS_BITMAP);
        rc != SUCCESS)
        return rc;
    const LineRemoveOptions& o = *options;
    if (o.MinLineLength < 1 || o.MaxLineWidth < 1 || o.MaxLineWidth > 100) return ERR_INVALID_PARAMETER;
    if ((o.Flags & LINE_USE_GAP) && o.GapLength < 0) return ERR_INVALID_PARAMETER;
    if ((o.Flags & LINE_USE_VARIANCE) && o.Variance < 0) return ERR_INVALID_PARAMETER;
    if (o.MaxWallPercent < 0 || o.MaxWallPercent > 100) return ERR_INVALID_PARAMETER;
    if (o.RemoveType != LINE_HORIZONTAL && o.RemoveType != LINE_VERTICAL) return ERR_INVALID_PARAMETER;
    return SUCCESS;
}

// How the page is seen: stored rows -> upright page (the caller's coordinates) -> the view
// the engine traces along its rows -> that view with rows and columns exchanged.
struct PageMaps {
    GridMap storedToUpright;
    GridMap uprightToEngine;
    GridMap storedToEngine;
    GridMap storedToColumns;
};

PageMaps page_maps(const BitmapHandle& b, bool vertical) {
    PageMaps m;
    turn_map(UprightTurnAngle(b.ViewPerspective), b.Height, b.Width, &m.storedToUpright);
    const int32_t rows = m.storedToUpright.dstRows(), cols = m.storedToUpright.dstCols();
    m.uprightToEngine = vertical ? quarter_turn(rows, cols, 0) : identity_map(rows, cols);
    m.storedToEngine = m.storedToUpright.then(m.uprightToEngine);
    const GridMap exchange{true, false, false, m.storedToEngine.dstRows(), m.storedToEngine.dstCols()};
    m.storedToColumns = m.storedToEngine.then(exchange);
    return m;
}

// The tracer over the engine's view; `columns` and `marks` hold its columns as rows.
class LineTracer {
public:
    LineTracer(const BitPlane& columns, BitPlane& marks, TraceColumn* trace, const LineParams& p, const RECT& search)
        : columns_(columns), marks_(marks), col_(trace), p_(p), search_(search) {}

    bool black(int32_t r, int32_t x) const { return RowBitIsSet(bit_plane_row(columns_, x), r); }
    bool marked(int32_t r, int32_t x) const { return RowBitIsSet(bit_plane_row(marks_, x), r); }
    TraceColumn* columns() const { return col_; }

    // Columns traced from (y0, x0); 0 when no line starts there.
    int32_t trace(int32_t y0, int32_t x0) {
        if (x0 < search_.left || x0 >= search_.right || y0 < search_.top || y0 >= search_.bottom) return 0;
        if (!black(y0, x0) || marked(y0, x0)) return 0;
        int32_t u = 0, d = 0;
        measure(y0, x0, &u, &d);
        if (int64_t{u} + d + 1 > p_.wallHeight) return 0;
        col_[x0] = {y0 - u, y0 + d, TRACE_LINE};
        int32_t c = y0, g = p_.gapLength;
        bool inGap = false;
        int32_t x = x0 + 1;
        for (; x < search_.right && !marked(c, x); ++x) {
            int32_t hit;
            if (black(c, x)) {
                hit = c;
                inGap = false;
                g = p_.gapLength;
            } else {
                hit = candidate(c, u, d, x);
                if (hit < 0) {
                    if (g < 1) break;
                    --g;
                    inGap = true;
                    col_[x] = {c, c, TRACE_GAP};
                    continue;
                }
            }
            if (inGap) {
                col_[x] = {c, c, TRACE_GAP};  // the gap ends only on the line's own row
                continue;
            }
            int32_t u2 = 0, d2 = 0;
            measure(hit, x, &u2, &d2);
            if (int64_t{u2} + d2 + 1 > p_.wallHeight) {
                col_[x] = {c - u2, c + d2, TRACE_WALL};
            } else {
                c = hit;
                u = u2;
                d = d2;
                SetRowBits(bit_plane_row(marks_, x), c - u, c + d);
                col_[x] = {c - u, c + d, TRACE_LINE};
            }
        }
        return x - x0;
    }

    // Judges the n columns from x0 (walls and steps may be changed); true to accept.
    bool accept(int32_t x0, int32_t n) {
        TraceColumn* t = col_ + x0;
        if (p_.flags & LINE_USE_VARIANCE) mark_steps(t, n);
        if (p_.flags & LINE_MEND_WALLS) mend_walls(t, n);
        int32_t walls = 0;
        for (int32_t i = 0; i < n; ++i) walls += (t[i].Kind & TRACE_WALL) ? 1 : 0;
        const int64_t wallPercent = n ? int64_t{walls} * 100 / n : 100;
        return mean_thickness(t, n) <= p_.maxWidth && wallPercent <= p_.maxWallPercent;
    }

private:
    // Black pixels directly below and above row r in column x, at most WallHeight each:
    // runs of set bits along the column, a word at a time.
    void measure(int32_t r, int32_t x, int32_t* up, int32_t* down) const {
        const int64_t limit = std::max(p_.wallHeight, 0);
        const uint8_t* column = bit_plane_row(columns_, x);
        const int32_t rows = columns_.Width;
        *down = limit > 0 && r + 1 < rows
                    ? set_run_length(column, r + 1, static_cast<int32_t>(std::min<int64_t>(rows, r + 1 + limit)))
                    : 0;
        *up = limit > 0 && r > 0
                  ? set_run_length_back(column, r - 1, static_cast<int32_t>(std::max<int64_t>(0, r - limit)))
                  : 0;
    }

    // The first black row among the candidates of column x: the rows of the previous
    // column's run (c - u .. c + d) by increasing distance from c, below before above, then
    // the rows just below and just above the run; at most kMaxCandidates rows. -1 for none.
    int32_t candidate(int32_t c, int32_t u, int32_t d, int32_t x) const {
        int listed = 0;
        int32_t k = 1;
        for (const int32_t pairs = std::min(u, d); k <= pairs && listed < kMaxCandidates - 1; ++k) {
            listed += 2;
            if (black(c + k, x)) return c + k;
            if (black(c - k, x)) return c - k;
        }
        const bool below = d > u;
        for (const int32_t longer = std::max(u, d); k <= longer && listed < kMaxCandidates; ++k) {
            ++listed;
            const int32_t r = below ? c + k : c - k;
            if (black(r, x)) return r;
        }
        if (listed < kMaxCandidates - 1) {
            if (c + d + 1 <= search_.bottom - 1 && black(c + d + 1, x)) return c + d + 1;
            if (c - u - 1 >= 0 && black(c - u - 1, x)) return c - u - 1;
        }
        return -1;
    }

    // Mean of End - Start over the columns of kind exactly TRACE_LINE (0 without any).
    static int64_t mean_thickness(const TraceColumn* t, int32_t n) {
        int64_t sum = 0, count = 0;
        for (int32_t i = 0; i < n; ++i)
            if (t[i].Kind == TRACE_LINE) {
                sum += t[i].End - t[i].Start;
                ++count;
            }
        return count ? sum / count : 0;
    }

    // Line columns that thicken by more than Variance over the reference become steps; the
    // reference starts at the first line column at least as thick as the mean and follows
    // every column that is not a step, forward and then backward.
    void mark_steps(TraceColumn* t, int32_t n) const {
        const int64_t m = mean_thickness(t, n);
        auto first_reference = [&] {
            for (int32_t i = 0; i < n; ++i)
                if (t[i].Kind == TRACE_LINE && t[i].End - t[i].Start >= m) return i;
            return int32_t{-1};
        };
        auto walk = [&](int32_t from, int32_t step) {
            int64_t ref = t[from].End - t[from].Start;
            for (int32_t i = from; i >= 0 && i < n; i += step) {
                if (t[i].Kind != TRACE_LINE) continue;
                const int64_t s = t[i].End - t[i].Start;
                if (s - ref > p_.variance) {
                    t[i].Kind = TRACE_STEP;
                } else {
                    ref = s;
                }
            }
        };
        int32_t start = first_reference();
        if (start < 0) return;
        walk(start, +1);
        start = first_reference();
        if (start >= 0) walk(start, -1);
    }

    // Walls and steps take the extent of the nearest line column before them (forward),
    // then those before the first line column that of the nearest one after them (backward).
    static void mend_walls(TraceColumn* t, int32_t n) {
        auto pass = [&](int32_t from, int32_t step) {
            int32_t start = t[from].Start, end = t[from].End;
            for (int32_t i = from + step; i >= 0 && i < n; i += step) {
                if (t[i].Kind == TRACE_WALL || t[i].Kind == TRACE_STEP) {
                    t[i].Start = start;
                    t[i].End = end;
                    t[i].Kind |= TRACE_FILLED;
                } else {
                    start = t[i].Start;
                    end = t[i].End;
                }
            }
        };
        int32_t first = -1, last = -1;
        for (int32_t i = 0; i < n; ++i)
            if (t[i].Kind == TRACE_LINE) {
                if (first < 0) first = i;
                last = i;
            }
        if (first < 0) return;
        pass(first, +1);
        pass(last, -1);
    }

    const BitPlane& columns_;
    BitPlane& marks_;
    TraceColumn* col_;
    const LineParams& p_;
    RECT search_;
};

bool removable(uint32_t kind) { return (kind & (TRACE_LINE | TRACE_FILLED)) != 0; }

// One pass of the engine over the page: tracing, judging, offering, removing, collecting.
class LineEngine {
public:
    LineEngine(BitmapHandle& bitmap, BinaryRows& rows, const PixelRoles& roles, const PageMaps& maps,
               const LineParams& params, LineRemoveCallback callback, void* userData)
        : bitmap_(bitmap), rows_(rows), roles_(roles), p_(params), callback_(callback),
          userData_(userData), engineToStored_(maps.storedToEngine.inverse()),
          engineToUpright_(maps.uprightToEngine.inverse()) {}

    // Runs over the view's columns (a plane whose row x is column x) and the search
    // rectangle (engine coordinates); `removal` collects.
    int run(BitPlane& columns, const RECT& search, HRGN removal, StatusRecord& status, int first, int last) {
        // Starting pixels are visited column by column, the next black unmarked pixel of a
        // column found a word at a time.
        OwnedBitPlane marks(kModule);
        const int32_t width = columns.Rows;
        WorkBuffer<TraceColumn> trace(static_cast<size_t>(std::max(width, 1)), __LINE__, kModule);
        rects_ = WorkBuffer<RECT>(static_cast<size_t>(std::max(width, 1)), __LINE__, kModule);
        if (!trace || !rects_ || !marks.create(columns.Rows, columns.Width)) return ERR_NO_MEMORY;
        LineTracer tracer(columns, *marks.get(), trace.get(), p_, search);
        columns_ = &columns;

        ProgressSteps progress(status, int64_t{search.right} - search.left, first, last);
        if (int rc = progress.start(); rc != SUCCESS) return rc;
        for (int32_t x = search.left; x < search.right; ++x) {
            const uint8_t* black = bit_plane_row(columns, x);
            const uint8_t* marked = bit_plane_row(*marks, x);
            for (int32_t y = first_unmarked_set(black, marked, search.top, search.bottom); y < search.bottom;
                 y = first_unmarked_set(black, marked, y + 1, search.bottom)) {
                int32_t n = tracer.trace(y, x);
                if (n == 0) {
                    // The start's black run is thicker than WallHeight, and so is that of
                    // every other pixel of the same run of the column (each pixel of a run of
                    // more than WallHeight has at least WallHeight black pixels above and
                    // below it together): none of them starts a line, and a refused start
                    // changes nothing, so the scan goes on past the run.
                    y += set_run_length(black, y, columns.Width) - 1;
                    continue;
                }
                const TraceColumn* t = tracer.columns();
                while (n > 0 && (t[x + n - 1].Kind == TRACE_WALL || t[x + n - 1].Kind == TRACE_GAP)) --n;
                if (n < 1 || n < p_.minLength || !tracer.accept(x, n)) continue;
                if (int rc = found(t + x, x, n, removal); rc != SUCCESS) return rc;
            }
            if (int rc = progress.step(); rc != SUCCESS) return rc;
        }
        return SUCCESS;
    }

    bool changed() const { return changed_; }

private:
    // An accepted line of n columns from x0.
    int found(const TraceColumn* t, int32_t x0, int32_t n, HRGN removal) {
        const bool collect = (p_.flags & LINE_COLLECT_CHANGES) != 0;
        const bool handRegion = (p_.flags & LINE_CALLBACK_REGION) != 0;
        TrackedRegion line;
        if (collect || handRegion) {
            line.reset(line_region(t, x0, n));
            if (!line) return ERR_NO_MEMORY;
        }
        bool remove = !(p_.flags & LINE_DONT_MODIFY);
        bool collectIt = true;
        if (callback_) {
            const RECT first = engineToUpright_.apply_rect(RECT{x0, t[0].Start, x0 + 1, t[0].End + 1});
            HRGN given = line.get();
            if (handRegion) line.release();  // the callback owns it now
            const int answer = callback_(given, first.top, first.left, n, userData_);
            if (answer == 1) {
                remove = true;
            } else if (answer == 2) {
                remove = false;
                collectIt = false;
            } else {
                return answer;
            }
        }
        if (collect && collectIt && line) {
            if (CombineRgn(removal, removal, line.get(), RGN_OR) == RGN_ERROR) return ERR_NO_MEMORY;
        } else if (collect && collectIt) {
            // The callback took the line's region: collect a copy made again.
            TrackedRegion again(line_region(t, x0, n));
            if (!again || CombineRgn(removal, removal, again.get(), RGN_OR) == RGN_ERROR) return ERR_NO_MEMORY;
        }
        if (remove) whiten(t, x0, n);
        return SUCCESS;
    }

    // The line's pixels in the caller's coordinates, as a new tracked region.
    HRGN line_region(const TraceColumn* t, int32_t x0, int32_t n) {
        // At most one rectangle per column: neighbouring columns with the same rows share one.
        size_t count = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (!removable(t[i].Kind)) continue;
            const int32_t x = x0 + i;
            RECT* last = count ? &rects_[count - 1] : nullptr;
            if (last && last->right == x && last->top == t[i].Start && last->bottom == t[i].End + 1) {
                ++last->right;
            } else {
                rects_[count++] = RECT{x, t[i].Start, x + 1, t[i].End + 1};
            }
        }
        for (size_t i = 0; i < count; ++i) rects_[i] = engineToUpright_.apply_rect(rects_[i]);
        return region_from_rects(rects_.get(), count, __LINE__, kModule);
    }

    void whiten(const TraceColumn* t, int32_t x0, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            if (!removable(t[i].Kind)) continue;
            const int32_t x = x0 + i;
            for (int32_t r = t[i].Start; r <= t[i].End; ++r) {
                ClearRowBit(bit_plane_row(*columns_, x), r);
                const GridPoint s = engineToStored_.apply(r, x);
                roles_.makeWhite(&bitmap_, rows_.row(s.r), s.r, s.c);
                rows_.touch(s.r);
            }
        }
        changed_ = true;
    }

    BitmapHandle& bitmap_;
    BinaryRows& rows_;
    const PixelRoles& roles_;
    const LineParams& p_;
    LineRemoveCallback callback_;
    void* userData_;
    GridMap engineToStored_, engineToUpright_;
    BitPlane* columns_ = nullptr;
    WorkBuffer<RECT> rects_;  // a line's rectangles, one column each at most
    bool changed_ = false;
};

// Hands the removal region (caller coordinates) to the caller in stored coordinates.
int hand_over(BitmapHandle& bitmap, LineRemoveOptions& options, TrackedRegion removal, const PageMaps& maps) {
    if (!maps.storedToUpright.identity()) {
        TrackedRegion stored(map_region(removal.get(), maps.storedToUpright.inverse(), __LINE__, kModule));
        if (!stored) return ERR_NO_MEMORY;
        removal = std::move(stored);
    }
    return cleanup::hand_over_changes(bitmap, cleanup::changes_slots(options, LINE_CHANGES_AS_BITMAP),
                                      std::move(removal));
}

int remove_lines(BitmapHandle& bitmap, LineRemoveOptions& options, LineRemoveCallback callback, void* userData) {
    const LineParams params = pixel_params(options, bitmap.XResolution);
    if (params.vertical && (bitmap.ViewPerspective < 1 || bitmap.ViewPerspective > 8)) return ERR_INVALID_PARAMETER;
    const BinaryPaletteKind kind = GetBinaryPaletteKind(&bitmap);
    const PixelRoles roles = SelectPixelRoles(bitmap, kind, PixelSource::RowBuffer);
    const PageMaps maps = page_maps(bitmap, params.vertical);

    TrackedRegion removal(CreateRectRegionTracked(0, 0, 0, 0, __LINE__, kModule));
    if (!removal) return ERR_NO_MEMORY;
    if (int rc = AccessBitmapStorage(bitmap); rc != SUCCESS) return rc;
    StatusRecord status;
    StatusReportBegin(&status);
    BinaryRows rows(bitmap, kModule);
    OwnedBitPlane columns(kModule);
    LineEngine engine(bitmap, rows, roles, maps, params, callback, userData);

    if (params.vertical) {
        // The page is looked at a quarter turn round: this stage stands for the turn.
        if (int rc = ReportStatus(&status, kTurnFirst); rc != SUCCESS) return rc;
    }
    if (int rc = rows.open(); rc != SUCCESS) return rc;
    if (int rc = BuildForegroundPlane(rows, kind, maps.storedToColumns, columns, kModule); rc != SUCCESS) return rc;
    RECT bounds;
    GetBitmapRegionBounds(&bitmap, 0, &bounds);
    const RECT search = maps.storedToEngine.apply_rect(bounds);

    int rc = SUCCESS;
    if (params.vertical) {
        rc = ReportStatus(&status, kTurnLast);
        if (rc == SUCCESS) rc = engine.run(*columns.get(), search, removal.get(), status, kEngineFirst, kEngineLast);
        if (rc == SUCCESS) rc = ReportStatus(&status, kBackFirst);
    } else {
        rc = engine.run(*columns.get(), search, removal.get(), status, 0, 100);
    }
    // Whatever happened, what was whitened reaches the bitmap.
    const int flushed = rows.flush();
    if (rc == SUCCESS) rc = flushed;
    if (rc == SUCCESS && params.vertical) rc = ReportStatus(&status, kBackLast);
    if (engine.changed()) NotifyBitmapChanged(&bitmap);
    if (!(options.Flags & LINE_COLLECT_CHANGES)) return rc;
    if (rc != SUCCESS) {
        // A stop or a failure after some lines were whitened: each line joined the removal
        // region before it was whitened, so the region is what changed; the caller still
        // gets it (when the hand-over itself can be made).
        if (engine.changed()) hand_over(bitmap, options, std::move(removal), maps);
        return rc;
    }
    return hand_over(bitmap, options, std::move(removal), maps);
}

}  // namespace
}  // namespace qimg

using namespace qimg;

extern "C" QIMG_API int Q_LineRemoveBitmap(BitmapHandle* bitmap, LineRemoveOptions* options,
                                           LineRemoveCallback callback, void* userData) noexcept {
    if (!bitmap) return ERR_NO_BITMAP;
    if (int rc = check_arguments(bitmap, options); rc != SUCCESS) return rc;
    BitmapDataLock lock(*bitmap);
    return remove_lines(*bitmap, *options, callback, userData);
}
