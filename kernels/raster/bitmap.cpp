// Bitmaps: the record, its pixel memory and its rows.
#include <stdlib.h>
#include <string.h>

#include "host/rk.h"
#include "kernels/kept_blocks.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/raster/rk_internal.h"
#include "kernels/raster/rk_surface.h"

namespace {

constexpr uint32_t kBitmapMagic = 0x4D424B52u;  // "RKBM"
constexpr int64_t kMaxBitmapBytes = 1ll << 30;  // 1 GiB of pixels at most

#if KERNEL_KEEP_BLOCKS
// The pixels of freed bitmaps stay with the process for the next bitmaps while others are
// still in use: a batch of rasterised loads on several threads then paints into pages it
// has, instead of faulting in fresh ones for every picture and unmapping them again.
struct PixelBlocks;
constexpr kernel_blocks::Limits kKeptPixels = {
    size_t{256} << 10,  // smaller blocks come from the heap
    size_t{8} << 20,    // larger ones are mapped and unmapped
    size_t{64} << 20,   // all blocks kept at once
    16,                 // blocks
};

kernel_blocks::KeptBlocks* Kept() { return kernel_blocks::ListOf<PixelBlocks>::Get(kKeptPixels); }

uint8_t* NewPixels(size_t size, bool clear) {
  kernel_blocks::KeptBlocks* kept = Kept();
  void* block = kept ? kept->Take(size) : nullptr;
  if (block) {
    if (clear) memset(block, 0, size);
  } else {
    block = clear ? calloc(1, size) : malloc(size);
  }
  if (block && kept) kept->CountHeld(kept->BlockClass(block), 0);
  return static_cast<uint8_t*>(block);
}

void FreePixels(uint8_t* pixels) {
  if (!pixels) return;
  if (kernel_blocks::KeptBlocks* kept = Kept()) {
    kept->CountHeld(0, kept->BlockClass(pixels));
    if (kept->Keep(pixels)) return;
  }
  free(pixels);
}

// The kept pixels go back to the C library with the kernel's code.
__attribute__((destructor)) void FreeKeptPixels() { kernel_blocks::ListOf<PixelBlocks>::FreeAll(); }
#else
uint8_t* NewPixels(size_t size, bool clear) { return static_cast<uint8_t*>(clear ? calloc(1, size) : malloc(size)); }
void FreePixels(uint8_t* pixels) { free(pixels); }
#endif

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
  FreePixels(bitmap->pixels);
  const size_t size = bytes > 0 ? static_cast<size_t>(bytes) : 1;
  bitmap->pixels = NewPixels(size, clear != 0);
  if (!bitmap->pixels) return -1;
  bitmap->imageSize = static_cast<uint32_t>(bytes);
  return 1;
}

RK_EXPORT void rkFreeBitmap(BitmapRecord* bitmap) {
  if (!bitmap) return;
  FreePixels(bitmap->pixels);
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
