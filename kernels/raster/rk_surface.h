// What the painter needs of the raster kernel: the pixels behind a device context and
// the colours of a palette. The module itself does not include this header.
#pragma once
#include <stdint.h>

#include "host/platform.h"

// The pixels of a device context in device order, top line first: device pixel (x, y),
// y counted down from the top, is topRow[y * stride + x]. stride is negative because
// the bitmap stores its bottom line first. An empty bitmap (no rows) gives topRow at the
// start of its pixel block, which must not be read.
struct RkSurface {
  uint8_t* topRow;
  int32_t stride;
  int32_t width;
  int32_t height;
  HPALETTE palette;  // the palette selected into the device context, or null
};

#ifdef __cplusplus
extern "C" {
#endif

// Fills out for the device context; 1, or -1 for a null or foreign device context or one
// whose bitmap has lost its pixels.
int32_t rkDcSurface(HDC dc, RkSurface* out);

// Copies the palette's entries (blue, green, red, flags) into entries and zeroes the rest
// of the 256; count (may be null) receives the number of entries. 1, or -1 for a null or
// foreign palette or a null entries array.
int32_t rkPaletteEntries(HPALETTE palette, uint8_t entries[256][4], int32_t* count);

#ifdef __cplusplus
}
#endif
