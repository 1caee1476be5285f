// fltLoad of the input into a vector drawing. A load gives 1, -1 or -7 and nothing else;
// a failed one leaves the caller's drawing untouched. A loaded drawing names only points,
// pens, brushes and fonts it has, saves with status 1, and the saved file loads again
// with no more objects than were written. Every input is tried in both drawing modes, the
// second with the group reader reading ahead on its thread in small pieces.
#include <string.h>

#include "filter/requests.h"
#include "fuzz/fuzz_support.h"
#include "host/calls.h"
#include "host/status.h"
#include "kernels/vector/reader_hooks.h"

namespace {

void Run(const fuzz::InputFile& input, const fuzz::InputFile& saved) {
  VectorDrawing drawing;
  vkDrawingInit(&drawing);
  const int32_t status = HostLoadDrawing(input.path(), &drawing);
  FUZZ_CHECK(fuzz::LoadStatusExpected(status), status);
  if (status != kStatusOk) {
    FUZZ_CHECK(drawing.objects.count == 0 && drawing.points.count == 0, drawing.objects.count);
    vkDrawingFree(&drawing);
    return;
  }
  fuzz::CheckLoadedDrawing(&drawing);

  const int32_t written = drawing.objects.count;
  const int32_t saveStatus = HostSave(&drawing, saved.path());
  FUZZ_CHECK(saveStatus == kStatusOk, saveStatus);
  fuzz::FreeLoadedDrawing(&drawing);

  VectorDrawing again;
  vkDrawingInit(&again);
  const int32_t reload = HostLoadDrawing(saved.path(), &again);
  FUZZ_CHECK(reload == kStatusOk, reload);
  fuzz::CheckLoadedDrawing(&again);
  FUZZ_CHECK(again.objects.count <= written, again.objects.count);
  fuzz::FreeLoadedDrawing(&again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::InputFile input("fuzz-load");
  static fuzz::InputFile saved("fuzz-load-saved");
  if (!input.Set(data, size)) return 0;
  bool ahead = false;
  for (const char* mode : fuzz::kDrawModes) {
    fuzz::SetDrawMode(mode);
    vkReaderAheadPieces(ahead ? 1 + static_cast<int32_t>(size % 61) : 0);
    Run(input, saved);
    ahead = true;
  }
  vkReaderAheadPieces(0);
  return 0;
}
