// The one place that decides between the Windows host and the Linux stand-in.
// On Windows the GDI and user-interface types are the system's own; elsewhere the
// raster kernel provides functions of the same names and shapes over these types.
#pragma once
#include <stdint.h>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
typedef void* HPALETTE;
typedef void* HDC;
typedef void* HGDIOBJ;
typedef void* HINSTANCE;
typedef void* LPVOID;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int BOOL;
typedef uint32_t COLORREF;
typedef struct tagRECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} RECT;
#  ifndef WINAPI
#    define WINAPI
#  endif
#endif

// Marks the module's exported entry points. On Windows the .def file lists them instead.
#if defined(_WIN32)
#  define DXF_EXPORT
#else
#  define DXF_EXPORT __attribute__((visibility("default")))
#endif

static_assert(sizeof(RECT) == 16, "RECT is four int32 values");
static_assert(sizeof(void*) == 4, "the host records hold 4-byte pointers: build for 32-bit x86");
