// Symbol visibility of the library's public interface.
//
// The library is built with hidden visibility; only declarations marked
// XQT_EXPORT are part of the shared library's interface.
#ifndef XQT_EXPORT_H_
#define XQT_EXPORT_H_

#if defined(_WIN32)
#if defined(XQT_BASE_IMPLEMENTATION)
#define XQT_EXPORT __declspec(dllexport)
#else
#define XQT_EXPORT __declspec(dllimport)
#endif
#else
#define XQT_EXPORT __attribute__((visibility("default")))
#endif

#endif  // XQT_EXPORT_H_
