// The rasterised load: the drawing is painted once into an 8-bit work bitmap of the
// final size, released, and the rows go to the host one at a time, top of the picture
// first, through a single reused row buffer.
#include <string.h>

#include "filter/filter.h"
#include "host/rk.h"
#include "host/status.h"

namespace {

enum : int32_t {
  kRowFlagsEach = 3,
  kRowFlagFirst = 4,
  kRowFlagLast = 8,
};

// Paints the drawing into the work bitmap through a device context on it.
// Returns 1, or -1 when no device context could be made.
int32_t Paint(const LoadRequest* request, DxfLoadContext* context, BitmapRecord* work) {
  HDC dc = rkCreateBitmapDC(work);
  if (!dc) return kStatusNoMemory;
  rkFillBitmap(work, 0);

  VectorDrawing* drawing = &context->drawing;
  vkResetView(drawing, 0);
  const RECT destination = {0, 0, request->rasterWidth, request->rasterHeight};
  CopyRect(&drawing->destination, &destination);
  const float origin[2] = {0.0f, 0.0f};
  vkSetViewOrigin(drawing, origin);

  HPALETTE replaced = SelectPalette(dc, work->palette, 0);
  RealizePalette(dc);
  vkPaint(dc, drawing, 1);
  SelectPalette(dc, replaced, 0);
  rkDeleteBitmapDC(dc);
  return kStatusOk;
}

int32_t DeliverRows(const LoadRequest* request, BitmapRecord* work, uint8_t* row) {
  int32_t status = kStatusOk;
  const int32_t rows = rkAccessBitmap(work) == kStatusOk ? work->rowCount : 0;
  for (int32_t i = 0; i < rows; ++i) {
    rkGetBitmapRow(work, row, rows - 1 - i, work->bytesPerRow);
    int32_t flags = kRowFlagsEach;
    if (i == 0) flags += kRowFlagFirst;
    if (i == rows - 1) flags += kRowFlagLast;
    status = request->callback(request->callbackContext, request->targetBitmap, row, flags, i, 1,
                               request->callbackValue);
    if (status != kStatusOk) break;
  }
  rkReleaseBitmap(work);
  return status;
}

}  // namespace

int32_t RasterizeDrawing(const LoadRequest* request, DxfLoadContext* context) {
  auto* work = static_cast<BitmapRecord*>(rkAlloc(sizeof(BitmapRecord)));
  if (!work) {
    FreeLoadContext(context);
    return kStatusNoMemory;
  }
  auto* target = static_cast<BitmapRecord*>(request->targetBitmap);
  rkInitBitmap(work, request->rasterWidth, request->rasterHeight, kBitsPerPixel);
  work->copiedField = target->copiedField;

  int32_t status = rkAllocBitmap(work, 1);
  if (status != kStatusOk) {
    FreeLoadContext(context);
    rkFree(work);
    return status;
  }
  work->paletteSize = kPaletteEntries;
  work->palette = rkDupPalette(context->drawing.palette);

  if (Paint(request, context, work) != kStatusOk) {
    FreeLoadContext(context);
    rkFreeBitmap(work);
    rkFree(work);
    return kStatusNoMemory;
  }
  FreeLoadContext(context);

  target->hostValue1 = request->bitmapValue1;
  target->hostValue2 = request->bitmapValue2;
  target->paletteSize = kPaletteEntries;
  target->palette = rkDupPalette(work->palette);
  target->copiedField = 0;

  auto* row = static_cast<uint8_t*>(rkAlloc(static_cast<uint32_t>(work->bytesPerRow > 0 ? work->bytesPerRow : 1)));
  if (!row) {
    status = kStatusNoMemory;
  } else {
    status = DeliverRows(request, work, row);
    rkFree(row);
  }
  rkFreeBitmap(work);
  rkFree(work);
  return status;
}
