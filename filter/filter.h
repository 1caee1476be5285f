// The filter's own pieces behind the entry points.
#pragma once
#include <stdint.h>

#include "filter/requests.h"
#include "reader/context.h"

// Paints the loaded drawing into an 8-bit work bitmap and hands its rows to the host's
// callback. Releases the context on every path.
int32_t RasterizeDrawing(const LoadRequest* request, DxfLoadContext* context);

// The drawing mode of this call, from the environment variable DXFFLT_DRAW: "cad" gives
// kDrawCad; unset, "spec" or any other value gives kDrawSpec. Read anew at every call.
int32_t ReadDrawMode();

// Whether the first bytes of a file open like a DXF file.
bool LooksLikeDxf(const char* bytes);
// Whether the first bytes (at least kBinaryDxfSentinelSize) open a binary DXF file.
bool LooksLikeBinaryDxf(const char* bytes);

enum : int32_t { kBitsPerPixel = 8 };
