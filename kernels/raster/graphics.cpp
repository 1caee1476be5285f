// Palettes and device contexts, and the GDI and user-interface calls over them.
#include <stdlib.h>
#include <string.h>

#include "host/rk.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/raster/rk_internal.h"
#include "kernels/raster/rk_surface.h"

namespace {

constexpr uint32_t kPaletteMagic = 0x4C41504Bu;  // "KPAL"
constexpr uint32_t kDcMagic = 0x43444B52u;       // "RKDC"
constexpr uint32_t kDeadMagic = 0xDEADDEADu;     // left in a released object

constexpr int32_t kMaxPaletteEntries = 256;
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

// ---- Device contexts ----

RK_EXPORT HDC rkCreateBitmapDC(BitmapRecord* bitmap) {
  if (rk::FaultHit(kRkFaultCreateDC)) return nullptr;
  if (!bitmap || !bitmap->pixels || bitmap->bitsPerPixel != rk::kBitsPerPixel) return nullptr;
  if (rk::PixelBytes(bitmap) < 0) return nullptr;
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
  if (!d || !out || !rk::BitmapSurface(d->bitmap, out)) return -1;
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
