/* SPDX-License-Identifier: Apache-2.0 */
/* Symbol visibility of the public API. */
#ifndef QIMG_EXPORT_H
#define QIMG_EXPORT_H

#if defined(_WIN32)
#if defined(QIMG_BUILDING)
#define QIMG_API __declspec(dllexport)
#elif defined(QIMG_STATIC)
#define QIMG_API
#else
#define QIMG_API __declspec(dllimport)
#endif
#elif defined(QIMG_BUILDING)
#define QIMG_API __attribute__((visibility("default")))
#else
#define QIMG_API
#endif

/* Exports never throw; C++ callers see that in their declarations. */
#ifdef __cplusplus
#define QIMG_NOEXCEPT noexcept
#else
#define QIMG_NOEXCEPT
#endif

#endif /* QIMG_EXPORT_H */
