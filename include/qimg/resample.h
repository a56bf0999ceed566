/* SPDX-License-Identifier: Apache-2.0
 *
 * Resampling and neighbourhood filters: median, minimum and maximum filters.
 * Included by qimg/qimg.h; may be included on its own.
 */
#ifndef QIMG_RESAMPLE_H
#define QIMG_RESAMPLE_H

#include "qimg/qimg.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* QIMG_RESAMPLE_H */
