/* SPDX-License-Identifier: Apache-2.0
 *
 * Connected objects on 1-bit pages: hole punches, dots and specks, inverted text.
 * Included by qimg/qimg.h; may be included on its own.
 */
#ifndef QIMG_OBJECTS_H
#define QIMG_OBJECTS_H

#include "qimg/cleanup.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* QIMG_OBJECTS_H */
