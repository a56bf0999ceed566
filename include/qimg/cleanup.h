/* SPDX-License-Identifier: Apache-2.0
 *
 * Document cleanup on 1-bit pages: dots, specks, staples, lines, borders, smoothing.
 * Included by qimg/qimg.h; may be included on its own.
 */
#ifndef QIMG_CLEANUP_H
#define QIMG_CLEANUP_H

#include "qimg/qimg.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* QIMG_CLEANUP_H */
