// SPDX-License-Identifier: Apache-2.0
//
// The skew of a 1-bit page from the projection profile of its black pixels: the page is cut
// into strips 32 pixels wide, each strip's black pixels are counted row by row once, and for
// every angle tried the strips are shifted against each other by the angle's slope and their
// counts summed into one profile down the page. Text lines make the profile swing sharply
// between lines and gaps when the angle is the lines' own; the score of an angle is the sum
// of the squared differences of neighbouring rows of its profile. Columns whose lines do not
// line up (a two- or three-column page, an index) add to one profile without disturbing its
// peak, which measurements that compare parts of the page with each other cannot say.
#pragma once

#include <string>

#include "core/image.hpp"

namespace qimgtool {

struct ProfileSkew {
    bool measured = false;  // false: the page is not a 1-bit page in its viewed orientation
    bool sure = false;
    int angle = 0;            // hundredths of a degree, the correcting rotation (as Q_DeskewBitmap answers it)
    double peak = 0;          // the best score over the median score of the sweep
    double runnerUp = 0;      // the best score at least two degrees from the peak, over the peak
    double shoulder = 0;      // the better score 0.6 degree to either side of the peak, over the peak
    std::string reason;       // when not sure
};

// Angles within +-rangeHundredths are tried, every 0.2 degree, then within 0.4 degree of the
// best every 0.02 degree. Sure when the best coarse score is well above the sweep's median and
// no angle two degrees away or more comes near it. A broad peak (a page of a few short lines)
// is placed by the middle of its top, on the pages measured as well as a narrow one.
ProfileSkew measure_profile_skew(const Image& page, int rangeHundredths);

}  // namespace qimgtool
