// fltInfo of the input. The first byte picks the sizing mode (0 to 3), whether the request
// asks for a size, and the drawing mode (bit 6: cad); the rest is the file. A probe gives
// 1, -1, -7 or -9; a successful one fills the record with a size within the one asked for,
// and a failed one leaves the record untouched. A probe that parses agrees with a load of
// the same bytes: a file that loads probes, and a probe that fails with -7 or -1 is a load
// that fails so.
#include <string.h>

#include "filter/requests.h"
#include "fuzz/fuzz_support.h"
#include "host/calls.h"
#include "host/records.h"
#include "host/rk.h"
#include "host/status.h"

namespace {

int OneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile input("fuzz-info");
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  if (!input.Set(data + 1, size - 1)) return 0;
  fuzz::SetDrawMode(fuzz::kDrawModes[(choice >> 6) & 1]);

  const int32_t file = rkOpen(input.path(), kRkOpenBinary, kRkPermissionRead);
  FUZZ_CHECK(file >= 0, file);
  FileInfoRecord info;
  memset(&info, 0xA5, sizeof info);
  FileInfoRecord untouched;
  memcpy(&untouched, &info, sizeof info);

  InfoRequest request;
  memset(&request, 0, sizeof request);
  request.file = file;
  request.info = &info;
  request.passThrough1 = 11;
  request.passThrough2 = 22;
  static const int32_t kSizes[4] = {0, 64, 1000, -5};
  request.width = kSizes[(choice >> 2) & 3];
  request.height = kSizes[(choice >> 4) & 3];
  request.sizingMode = choice & 3;
  const int32_t status = fltInfo(&request);
  rkClose(file);

  FUZZ_CHECK(status == kStatusOk || status == kStatusNoMemory || status == kStatusReadFailed ||
                 status == kStatusNotDxf,
             status);
  // A probe that got past the first 1024 bytes and parsed the file.
  if (request.sizingMode != kSizingKeepRequest && status != kStatusNotDxf && size - 1 >= 1024) {
    VectorDrawing drawing;
    vkDrawingInit(&drawing);
    const int32_t loaded = HostLoadDrawing(input.path(), &drawing);
    fuzz::FreeLoadedDrawing(&drawing);
    if (loaded == kStatusOk) FUZZ_CHECK(status == kStatusOk, status);
    if (status == kStatusReadFailed || status == kStatusNoMemory) FUZZ_CHECK(loaded == status, loaded);
  }
  if (status != kStatusOk) {
    FUZZ_CHECK(memcmp(&info, &untouched, sizeof info) == 0, status);
    return 0;
  }
  const int32_t askedWidth = request.width > 0 ? request.width : kDefaultRasterSize;
  const int32_t askedHeight = request.height > 0 ? request.height : kDefaultRasterSize;
  FUZZ_CHECK(info.format == kInfoFormatNumber && info.bitsPerPixel == 8, info.format);
  FUZZ_CHECK(info.width >= 1 && info.width <= askedWidth, info.width);
  FUZZ_CHECK(info.height >= 1 && info.height <= askedHeight, info.height);
  if (request.sizingMode == kSizingKeepRequest) {
    FUZZ_CHECK(info.width == askedWidth && info.height == askedHeight, info.width);
  }
  const uint32_t row = (static_cast<uint32_t>(info.width) + 3u) & ~3u;
  FUZZ_CHECK(info.imageSize == row * static_cast<uint32_t>(info.height), info.imageSize);
  FUZZ_CHECK(strcmp(info.compression, "None") == 0, 0);
  FUZZ_CHECK(info.passThrough1 == 11 && info.passThrough2 == 22, info.passThrough1);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return OneInput(data, size);
}
