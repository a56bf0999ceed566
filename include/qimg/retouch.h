/* SPDX-License-Identifier: Apache-2.0
 *
 * Page retouching: border removal, smoothing of character edges, despeckle.
 * Included by qimg/qimg.h; may be included on its own.
 */
#ifndef QIMG_RETOUCH_H
#define QIMG_RETOUCH_H

#include "qimg/cleanup.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* QIMG_RETOUCH_H */
