// Shared inside the raster kernel only.
#pragma once
#include <stdint.h>

struct BitmapRecord;
struct RkSurface;

#define RK_EXPORT __attribute__((visibility("default")))
#if defined(_WIN32)
#  define RK_INTERNAL  // a DLL exports only what its .def file lists
#else
#  define RK_INTERNAL __attribute__((visibility("hidden")))
#endif

namespace rk {

constexpr int32_t kBitsPerPixel = 8;  // the only depth the kernel draws

// Counts a call of the fault op on this thread; true when this call is the one to fail.
RK_INTERNAL bool FaultHit(int32_t op);

// Bytes of pixel memory the record asks for, or -1 when its sizes are not usable.
RK_INTERNAL int64_t PixelBytes(const BitmapRecord* bitmap);

// Fills out with the bitmap's pixels in device order, all but the palette; false, with out
// untouched, when the bitmap has no pixels or unusable sizes.
RK_INTERNAL bool BitmapSurface(const BitmapRecord* bitmap, RkSurface* out);

}  // namespace rk
