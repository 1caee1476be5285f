// The filter's own pieces behind the entry points.
#pragma once
#include <stdint.h>

#include "filter/requests.h"
#include "reader/context.h"

// Paints the loaded drawing into an 8-bit work bitmap and hands its rows to the host's
// callback. Releases the context on every path.
int32_t RasterizeDrawing(const LoadRequest* request, DxfLoadContext* context);

// Whether the first bytes of a file open like a DXF file.
bool LooksLikeDxf(const char* bytes);

enum : int32_t {
  kProbeBytes = 1024,
  kBitsPerPixel = 8,
  kPaletteEntries = 256,
};
