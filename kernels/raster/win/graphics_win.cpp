// Palettes and device contexts on Windows: real GDI objects, so that the module's own
// calls of gdi32 (SelectPalette, RealizePalette, GetNearestPaletteIndex, DeleteObject)
// work on the handles the kernel gives out.
#include <string.h>

#include <vector>

#include "host/rk.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/raster/rk_internal.h"
#include "kernels/raster/rk_surface.h"

namespace {

constexpr int32_t kMaxPaletteEntries = 256;
constexpr WORD kPaletteVersion = 0x300;

// LOGPALETTE with room for every entry.
struct FullLogPalette {
  WORD version;
  WORD count;
  PALETTEENTRY entries[kMaxPaletteEntries];
};

// Entries of blue, green, red, flags to a GDI palette; null when GDI refuses it.
HPALETTE NewPalette(const uint8_t (*entries)[4], int32_t count) {
  FullLogPalette log;
  log.version = kPaletteVersion;
  log.count = static_cast<WORD>(count);
  for (int32_t i = 0; i < count; ++i) {
    log.entries[i].peBlue = entries[i][0];
    log.entries[i].peGreen = entries[i][1];
    log.entries[i].peRed = entries[i][2];
    log.entries[i].peFlags = entries[i][3];
  }
  return CreatePalette(reinterpret_cast<const LOGPALETTE*>(&log));
}

// The palette's entries as blue, green, red, flags, the rest zero; the count, or -1 for
// a handle that is not a palette.
int32_t ReadPalette(HPALETTE palette, uint8_t (*entries)[4]) {
  if (!palette || GetObjectType(palette) != OBJ_PAL) return -1;
  PALETTEENTRY got[kMaxPaletteEntries];
  const UINT count = GetPaletteEntries(palette, 0, kMaxPaletteEntries, got);
  memset(entries, 0, kMaxPaletteEntries * 4);
  for (UINT i = 0; i < count; ++i) {
    entries[i][0] = got[i].peBlue;
    entries[i][1] = got[i].peGreen;
    entries[i][2] = got[i].peRed;
    entries[i][3] = got[i].peFlags;
  }
  return static_cast<int32_t>(count);
}

// The bitmap behind each device context the kernel made: GDI keeps no data of ours on
// a device context, so rkDcSurface looks it up here.
class SurfaceTable {
 public:
  SurfaceTable() { InitializeSRWLock(&lock_); }

  bool Add(HDC dc, BitmapRecord* bitmap) {
    AcquireSRWLockExclusive(&lock_);
    bool added = true;
    try {
      entries_.push_back({dc, bitmap});
    } catch (...) {
      added = false;
    }
    ReleaseSRWLockExclusive(&lock_);
    return added;
  }

  // Forgets dc; false when it is not one of ours.
  bool Remove(HDC dc) {
    AcquireSRWLockExclusive(&lock_);
    bool found = false;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->dc == dc) {
        entries_.erase(it);
        found = true;
        break;
      }
    }
    ReleaseSRWLockExclusive(&lock_);
    return found;
  }

  BitmapRecord* Find(HDC dc) {
    AcquireSRWLockShared(&lock_);
    BitmapRecord* bitmap = nullptr;
    for (const Entry& e : entries_) {
      if (e.dc == dc) bitmap = e.bitmap;
    }
    ReleaseSRWLockShared(&lock_);
    return bitmap;
  }

 private:
  struct Entry {
    HDC dc;
    BitmapRecord* bitmap;  // not owned; must keep its pixels while the context lives
  };
  SRWLOCK lock_;
  std::vector<Entry> entries_;
};

SurfaceTable& Surfaces() {
  static SurfaceTable table;
  return table;
}

}  // namespace

extern "C" {

// ---- Palettes ----

RK_EXPORT HPALETTE rkCreatePalette(const void* entries, int32_t count) {
  if (!entries || count < 1 || count > kMaxPaletteEntries) return nullptr;
  return NewPalette(static_cast<const uint8_t(*)[4]>(entries), count);
}

RK_EXPORT HPALETTE rkDupPalette(HPALETTE palette) {
  uint8_t entries[kMaxPaletteEntries][4];
  const int32_t count = ReadPalette(palette, entries);
  return count > 0 ? NewPalette(entries, count) : nullptr;
}

RK_EXPORT int32_t rkPaletteEntries(HPALETTE palette, uint8_t entries[256][4], int32_t* count) {
  if (!entries) return -1;
  uint8_t got[kMaxPaletteEntries][4];
  const int32_t n = ReadPalette(palette, got);
  if (n < 0) return -1;
  memcpy(entries, got, sizeof got);
  if (count) *count = n;
  return 1;
}

// ---- Device contexts ----

// A memory device context of the screen; the painter reaches the bitmap's pixels through
// rkDcSurface.
RK_EXPORT HDC rkCreateBitmapDC(BitmapRecord* bitmap) {
  if (rk::FaultHit(kRkFaultCreateDC)) return nullptr;
  if (!bitmap || !bitmap->pixels || bitmap->bitsPerPixel != rk::kBitsPerPixel) return nullptr;
  if (rk::PixelBytes(bitmap) < 0) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return nullptr;
  if (!Surfaces().Add(dc, bitmap)) {
    DeleteDC(dc);
    return nullptr;
  }
  return dc;
}

RK_EXPORT void rkDeleteBitmapDC(HDC dc) {
  if (dc && Surfaces().Remove(dc)) DeleteDC(dc);
}

RK_EXPORT int32_t rkDcSurface(HDC dc, RkSurface* out) {
  const BitmapRecord* b = dc ? Surfaces().Find(dc) : nullptr;
  if (!b || !out || !rk::BitmapSurface(b, out)) return -1;
  // A fresh context holds the stock default palette, which counts as none.
  HGDIOBJ palette = GetCurrentObject(dc, OBJ_PAL);
  out->palette = palette == GetStockObject(DEFAULT_PALETTE) ? nullptr
                                                             : static_cast<HPALETTE>(palette);
  return 1;
}

}  // extern "C"
