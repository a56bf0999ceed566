/* SPDX-License-Identifier: Apache-2.0
 *
 * Grayscale and medical display: lookup tables, window level, bit selection, colorize.
 * Included by qimg/qimg.h; may be included on its own.
 */
#ifndef QIMG_GRAY_H
#define QIMG_GRAY_H

#include "qimg/qimg.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* QIMG_GRAY_H */
