// Bitmaps: the record, its pixel memory and its rows.
#include <stdlib.h>
#include <string.h>

#include "host/rk.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/raster/rk_internal.h"
#include "kernels/raster/rk_surface.h"

namespace {

constexpr uint32_t kBitmapMagic = 0x4D424B52u;  // "RKBM"
constexpr int64_t kMaxBitmapBytes = 1ll << 30;  // 1 GiB of pixels at most

}  // namespace

namespace rk {

int64_t PixelBytes(const BitmapRecord* bitmap) {
  if (bitmap->rowCount < 0 || bitmap->bytesPerRow < 0) return -1;
  int64_t bytes = static_cast<int64_t>(bitmap->rowCount) * bitmap->bytesPerRow;
  return bytes > kMaxBitmapBytes ? -1 : bytes;
}

bool BitmapSurface(const BitmapRecord* b, RkSurface* out) {
  if (!b->pixels || PixelBytes(b) < 0) return false;
  out->topRow = b->pixels;
  if (b->rowCount > 0) out->topRow += static_cast<size_t>(b->rowCount - 1) * b->bytesPerRow;
  out->stride = -b->bytesPerRow;
  out->width = b->width;
  out->height = b->rowCount;
  return true;
}

}  // namespace rk

extern "C" {

RK_EXPORT int32_t rkInitBitmap(BitmapRecord* bitmap, int32_t width, int32_t height,
                               int32_t bitsPerPixel) {
  if (!bitmap) return -1;
  memset(bitmap, 0, sizeof *bitmap);
  bitmap->magic = kBitmapMagic;
  bitmap->bitsPerPixel = bitsPerPixel;
  if (bitsPerPixel != rk::kBitsPerPixel || width < 0 || height < 0) return -1;
  const int64_t bytesPerRow = (static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4;
  if (bytesPerRow > INT32_MAX) return -1;  // stays an empty bitmap
  bitmap->width = width;
  bitmap->rowCount = height;
  bitmap->bytesPerRow = static_cast<int32_t>(bytesPerRow);
  const int64_t bytes = rk::PixelBytes(bitmap);
  // Too large: the sizes stay, so that rkAllocBitmap refuses the record as well.
  if (bytes < 0) return -1;
  bitmap->imageSize = static_cast<uint32_t>(bytes);
  return 1;
}

// An empty bitmap gets a one-byte block, so that it has pixels and a device context.
// Pixels already there are released first.
RK_EXPORT int32_t rkAllocBitmap(BitmapRecord* bitmap, int32_t clear) {
  if (rk::FaultHit(kRkFaultAllocBitmap)) return -1;
  if (!bitmap) return -1;
  const int64_t bytes = rk::PixelBytes(bitmap);
  if (bytes < 0) return -1;
  free(bitmap->pixels);
  const size_t size = bytes > 0 ? static_cast<size_t>(bytes) : 1;
  bitmap->pixels = static_cast<uint8_t*>(clear ? calloc(1, size) : malloc(size));
  if (!bitmap->pixels) return -1;
  bitmap->imageSize = static_cast<uint32_t>(bytes);
  return 1;
}

RK_EXPORT void rkFreeBitmap(BitmapRecord* bitmap) {
  if (!bitmap) return;
  free(bitmap->pixels);
  bitmap->pixels = nullptr;
  if (bitmap->palette) DeleteObject(bitmap->palette);
  bitmap->palette = nullptr;
  bitmap->accessCount = 0;
}

RK_EXPORT void rkFillBitmap(BitmapRecord* bitmap, int32_t value) {
  if (!bitmap || !bitmap->pixels) return;
  const int64_t bytes = rk::PixelBytes(bitmap);
  if (bytes > 0) memset(bitmap->pixels, value & 0xFF, static_cast<size_t>(bytes));
}

RK_EXPORT int32_t rkAccessBitmap(BitmapRecord* bitmap) {
  if (!bitmap || !bitmap->pixels) return -1;
  if (bitmap->accessCount < INT32_MAX) ++bitmap->accessCount;
  return 1;
}

RK_EXPORT void rkReleaseBitmap(BitmapRecord* bitmap) {
  if (bitmap && bitmap->accessCount > 0) --bitmap->accessCount;
}

// Rows can be read whether or not an access is open.
RK_EXPORT int32_t rkGetBitmapRow(BitmapRecord* bitmap, void* buffer, int32_t row, int32_t bytes) {
  if (!bitmap || !bitmap->pixels || !buffer || bytes < 0) return -1;
  if (row < 0 || row >= bitmap->rowCount || rk::PixelBytes(bitmap) < 0) return -1;
  const int32_t n = bytes < bitmap->bytesPerRow ? bytes : bitmap->bytesPerRow;
  memcpy(buffer, bitmap->pixels + static_cast<size_t>(row) * bitmap->bytesPerRow,
         static_cast<size_t>(n));
  return 1;
}

}  // extern "C"
