// fltLoad of the input rasterised at 64 x 48. A load gives 1, -1 or -7, the same as a
// vector load of the same bytes; a successful one delivers every row once, top first,
// with the flags of its place, and the target bitmap gets its palette; a failed one
// delivers no row.
#include <string.h>

#include "filter/requests.h"
#include "fuzz/fuzz_support.h"
#include "host/rk.h"
#include "host/status.h"

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr int32_t kRowBytes = (kWidth + 3) & ~3;

struct Rows {
  int32_t delivered = 0;
  uint32_t checksum = 0;
};

int32_t TakeRow(void* context, void*, uint8_t* row, int32_t flags, int32_t number,
                int32_t count, int32_t value) {
  auto* rows = static_cast<Rows*>(context);
  FUZZ_CHECK(number == rows->delivered, number);
  FUZZ_CHECK(count == 1 && value == 77, count);
  int32_t want = 3;
  if (number == 0) want += 4;
  if (number == kHeight - 1) want += 8;
  FUZZ_CHECK(flags == want, flags);
  for (int32_t i = 0; i < kRowBytes; ++i) rows->checksum += row[i];  // every byte is readable
  ++rows->delivered;
  return kStatusOk;
}

int OneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile input("fuzz-raster");
  if (!input.Set(data, size)) return 0;

  BitmapRecord target;
  memset(&target, 0, sizeof target);
  Rows rows;
  LoadRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = input.path();
  request.targetBitmap = &target;
  request.callback = TakeRow;
  request.callbackValue = 77;
  request.callbackContext = &rows;
  request.rasterWidth = kWidth;
  request.rasterHeight = kHeight;
  const int32_t status = fltLoad(&request);
  FUZZ_CHECK(fuzz::LoadStatusExpected(status), status);
  VectorDrawing drawing;
  vkDrawingInit(&drawing);
  request.targetBitmap = nullptr;
  request.targetDrawing = &drawing;
  const int32_t vectorStatus = fltLoad(&request);
  fuzz::FreeLoadedDrawing(&drawing);
  FUZZ_CHECK(vectorStatus == status, vectorStatus);
  if (status == kStatusOk) {
    FUZZ_CHECK(rows.delivered == kHeight, rows.delivered);
    FUZZ_CHECK(target.paletteSize == 256 && target.palette != nullptr, target.paletteSize);
  } else {
    FUZZ_CHECK(rows.delivered == 0, rows.delivered);
  }
  if (target.palette) DeleteObject(target.palette);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::InEachDrawMode(OneInput, data, size);
}
