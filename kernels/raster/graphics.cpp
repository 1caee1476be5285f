// Palettes, bitmaps and device contexts, and the GDI and user-interface calls over them.
#include <stdlib.h>
#include <string.h>

#include "host/rk.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/raster/rk_internal.h"
#include "kernels/raster/rk_surface.h"

namespace {

constexpr uint32_t kPaletteMagic = 0x4C41504Bu;  // "KPAL"
constexpr uint32_t kDcMagic = 0x43444B52u;       // "RKDC"
constexpr uint32_t kBitmapMagic = 0x4D424B52u;   // "RKBM"
constexpr uint32_t kDeadMagic = 0xDEADDEADu;     // left in a released object

constexpr int32_t kMaxPaletteEntries = 256;
constexpr int32_t kBitsPerPixel = 8;              // the only depth the kernel draws
constexpr int64_t kMaxBitmapBytes = 1ll << 30;    // 1 GiB of pixels at most
constexpr UINT kClrInvalid = 0xFFFFFFFFu;
constexpr UINT kGdiError = 0xFFFFFFFFu;

struct Palette {
  uint32_t magic;
  int32_t count;
  uint8_t entries[kMaxPaletteEntries][4];  // blue, green, red, flags
};

struct DeviceContext {
  uint32_t magic;
  BitmapRecord* bitmap;  // not owned; must keep its pixels while the context lives
  HPALETTE palette;      // selected, not owned
};

// The object behind a handle, or null when the handle is null or not one of ours. Only
// obvious misuse is caught: the first word of the pointed-to memory is read.
Palette* AsPalette(HGDIOBJ handle) {
  auto* p = static_cast<Palette*>(handle);
  return p && p->magic == kPaletteMagic ? p : nullptr;
}

DeviceContext* AsDc(HDC handle) {
  auto* dc = static_cast<DeviceContext*>(handle);
  return dc && dc->magic == kDcMagic ? dc : nullptr;
}

Palette* NewPalette(const uint8_t* entries, int32_t count) {
  auto* p = static_cast<Palette*>(malloc(sizeof(Palette)));
  if (!p) return nullptr;
  p->magic = kPaletteMagic;
  p->count = count;
  memset(p->entries, 0, sizeof p->entries);
  memcpy(p->entries, entries, static_cast<size_t>(count) * 4);
  return p;
}

// Bytes of pixel memory the record asks for, or -1 when its sizes are not usable.
int64_t PixelBytes(const BitmapRecord* bitmap) {
  if (bitmap->rowCount < 0 || bitmap->bytesPerRow < 0) return -1;
  int64_t bytes = static_cast<int64_t>(bitmap->rowCount) * bitmap->bytesPerRow;
  return bytes > kMaxBitmapBytes ? -1 : bytes;
}

}  // namespace

extern "C" {

// ---- Palettes ----

RK_EXPORT HPALETTE rkCreatePalette(const void* entries, int32_t count) {
  if (!entries || count < 1 || count > kMaxPaletteEntries) return nullptr;
  return NewPalette(static_cast<const uint8_t*>(entries), count);
}

RK_EXPORT HPALETTE rkDupPalette(HPALETTE palette) {
  const Palette* p = AsPalette(palette);
  return p ? NewPalette(&p->entries[0][0], p->count) : nullptr;
}

RK_EXPORT int32_t rkPaletteEntries(HPALETTE palette, uint8_t entries[256][4], int32_t* count) {
  const Palette* p = AsPalette(palette);
  if (!p || !entries) return -1;
  memcpy(entries, p->entries, sizeof p->entries);  // unused entries are zero
  if (count) *count = p->count;
  return 1;
}

// Palettes are the only objects deleted this way; a device context goes with
// rkDeleteBitmapDC. A palette must not be deleted while a device context has it selected.
RK_EXPORT BOOL DeleteObject(HGDIOBJ object) {
  Palette* p = AsPalette(object);
  if (!p) return 0;
  p->magic = kDeadMagic;
  free(p);
  return 1;
}

// The first entry of least squared distance in red, green and blue.
RK_EXPORT UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour) {
  const Palette* p = AsPalette(palette);
  if (!p) return kClrInvalid;
  const int32_t red = colour & 0xFF;
  const int32_t green = (colour >> 8) & 0xFF;
  const int32_t blue = (colour >> 16) & 0xFF;
  UINT best = 0;
  int32_t bestDistance = INT32_MAX;
  for (int32_t i = 0; i < p->count && bestDistance > 0; ++i) {
    const int32_t db = p->entries[i][0] - blue;
    const int32_t dg = p->entries[i][1] - green;
    const int32_t dr = p->entries[i][2] - red;
    const int32_t distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<UINT>(i);
    }
  }
  return best;
}

// ---- Bitmaps ----

RK_EXPORT int32_t rkInitBitmap(BitmapRecord* bitmap, int32_t width, int32_t height,
                               int32_t bitsPerPixel) {
  if (!bitmap) return -1;
  memset(bitmap, 0, sizeof *bitmap);
  bitmap->magic = kBitmapMagic;
  bitmap->bitsPerPixel = bitsPerPixel;
  if (bitsPerPixel != kBitsPerPixel || width < 0 || height < 0) return -1;
  const int64_t bytesPerRow = (static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4;
  if (bytesPerRow > INT32_MAX) return -1;  // stays an empty bitmap
  bitmap->width = width;
  bitmap->rowCount = height;
  bitmap->bytesPerRow = static_cast<int32_t>(bytesPerRow);
  const int64_t bytes = PixelBytes(bitmap);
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
  const int64_t bytes = PixelBytes(bitmap);
  if (bytes < 0) return -1;
  free(bitmap->pixels);
  bitmap->pixels = nullptr;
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
  const int64_t bytes = PixelBytes(bitmap);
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
  if (row < 0 || row >= bitmap->rowCount || PixelBytes(bitmap) < 0) return -1;
  const int32_t n = bytes < bitmap->bytesPerRow ? bytes : bitmap->bytesPerRow;
  memcpy(buffer, bitmap->pixels + static_cast<size_t>(row) * bitmap->bytesPerRow,
         static_cast<size_t>(n));
  return 1;
}

// ---- Device contexts ----

RK_EXPORT HDC rkCreateBitmapDC(BitmapRecord* bitmap) {
  if (rk::FaultHit(kRkFaultCreateDC)) return nullptr;
  if (!bitmap || !bitmap->pixels || bitmap->bitsPerPixel != kBitsPerPixel) return nullptr;
  if (PixelBytes(bitmap) < 0) return nullptr;
  auto* dc = static_cast<DeviceContext*>(malloc(sizeof(DeviceContext)));
  if (!dc) return nullptr;
  dc->magic = kDcMagic;
  dc->bitmap = bitmap;
  dc->palette = nullptr;
  return dc;
}

RK_EXPORT void rkDeleteBitmapDC(HDC dc) {
  DeviceContext* d = AsDc(dc);
  if (!d) return;
  d->magic = kDeadMagic;
  free(d);
}

RK_EXPORT int32_t rkDcSurface(HDC dc, RkSurface* out) {
  const DeviceContext* d = AsDc(dc);
  if (!d || !out || !d->bitmap->pixels || PixelBytes(d->bitmap) < 0) return -1;
  const BitmapRecord* b = d->bitmap;
  out->topRow = b->pixels;
  if (b->rowCount > 0) out->topRow += static_cast<size_t>(b->rowCount - 1) * b->bytesPerRow;
  out->stride = -b->bytesPerRow;
  out->width = b->width;
  out->height = b->rowCount;
  out->palette = d->palette;
  return 1;
}

// A null palette selects none, which is how a context starts; a foreign handle fails.
RK_EXPORT HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground) {
  (void)forceBackground;  // one device, no foreground or background
  DeviceContext* d = AsDc(dc);
  if (!d || (palette && !AsPalette(palette))) return nullptr;
  HPALETTE previous = d->palette;
  d->palette = palette;
  return previous;
}

RK_EXPORT UINT RealizePalette(HDC dc) {
  const DeviceContext* d = AsDc(dc);
  if (!d) return kGdiError;
  const Palette* p = AsPalette(d->palette);
  return p ? static_cast<UINT>(p->count) : 0;
}

RK_EXPORT BOOL CopyRect(RECT* destination, const RECT* source) {
  if (!destination || !source) return 0;
  memmove(destination, source, sizeof *destination);
  return 1;
}

}  // extern "C"
