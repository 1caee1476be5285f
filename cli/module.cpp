// The filter's entry points as the tool calls them: recognising and sizing a file, the
// vector load and the save.
#include <string.h>
#include <sys/stat.h>

#include "cli/cli.h"
#include "filter/requests.h"
#include "host/rk.h"
#include "host/status.h"

namespace cli {

namespace {

// The bytes fltInfo reads before it recognises a file.
constexpr off_t kProbeBytes = 1024;
// vkComputeRasterSize's mode that sizes the image from the drawing.
constexpr int32_t kSizingFromDrawing = 0;

}  // namespace

bool ShorterThanProbe(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size < kProbeBytes;
}

int32_t Probe(const std::string& path, int32_t mode, Size* size) {
  const int32_t file = rkOpen(path.c_str(), kRkOpenBinary, kRkPermissionRead);
  if (file < 0) return kStatusReadFailed;
  InfoRequest request;
  memset(&request, 0, sizeof request);
  FileInfoRecord info;
  memset(&info, 0, sizeof info);
  request.file = file;
  request.info = &info;
  request.width = size->width;
  request.height = size->height;
  request.sizingMode = mode;
  const int32_t status = fltInfo(&request);
  rkClose(file);
  if (status == kStatusOk) {
    size->width = info.width;
    size->height = info.height;
  }
  return status;
}

LoadedDrawing::LoadedDrawing() { vkDrawingInit(&drawing_); }

// The drawing's palette, put there by fltLoad, goes with the drawing.
LoadedDrawing::~LoadedDrawing() { vkDrawingFree(&drawing_); }

int32_t LoadedDrawing::Load(const std::string& path) {
  vkDrawingFree(&drawing_);
  LoadRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = path.c_str();
  request.targetDrawing = &drawing_;
  return fltLoad(&request);
}

Size LoadedDrawing::RasterSize(Size request) const {
  vkComputeRasterSize(&drawing_, kSizingFromDrawing, &request.width, &request.height);
  return request;
}

int32_t DefaultRasterSize(const std::string& path, Size* size) {
  *size = Size{kDefaultSide, kDefaultSide};
  const int32_t status = Probe(path, kSizingFromDrawing, size);
  if (status != kStatusReadFailed || !ShorterThanProbe(path)) return status;
  LoadedDrawing loaded;
  const int32_t loadStatus = loaded.Load(path);
  if (loadStatus != kStatusOk) return loadStatus;
  *size = loaded.RasterSize(Size{kDefaultSide, kDefaultSide});
  return kStatusOk;
}

int32_t CheckRecognised(const std::string& path) {
  Size size{kDefaultSide, kDefaultSide};
  const int32_t status = Probe(path, kSizingKeepRequest, &size);
  if (status == kStatusReadFailed && ShorterThanProbe(path)) return kStatusOk;
  return status;
}

int32_t SaveDrawing(const VectorDrawing& drawing, const std::string& path) {
  SaveRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = path.c_str();
  // fltSave only reads the drawing.
  const VectorDrawing* pointer = &drawing;
  memcpy(request.drawing, &pointer, sizeof request.drawing);
  return fltSave(&request);
}

}  // namespace cli
