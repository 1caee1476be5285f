// The filter's entry points as the tool calls them: recognising and sizing a file, the
// vector load and the save.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/cli.h"
#include "host/calls.h"
#include "host/limits.h"
#include "host/status.h"

namespace cli {

namespace {

// vkComputeRasterSize's mode that sizes the image from the drawing.
constexpr int32_t kSizingFromDrawing = 0;

}  // namespace

bool ShorterThanProbe(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size < kProbeBytes;
}

int32_t Probe(const std::string& path, int32_t mode, Size* size) {
  FileInfoRecord info;
  memset(&info, 0, sizeof info);
  const int32_t status = HostProbeFile(path.c_str(), size->width, size->height, mode, &info);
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
  return HostLoadDrawing(path.c_str(), &drawing_);
}

Size LoadedDrawing::RasterSize(Size request) const {
  vkComputeRasterSize(&drawing_, kSizingFromDrawing, &request.width, &request.height);
  return request;
}

namespace {
int32_t RecogniseShortFile(const std::string& path);
}  // namespace

int32_t DefaultRasterSize(const std::string& path, Size* size) {
  *size = Size{kDefaultSide, kDefaultSide};
  const int32_t status = Probe(path, kSizingFromDrawing, size);
  if (status != kStatusReadFailed || !ShorterThanProbe(path)) return status;
  if (RecogniseShortFile(path) == kStatusNotDxf) return kStatusNotDxf;
  LoadedDrawing loaded;
  const int32_t loadStatus = loaded.Load(path);
  if (loadStatus != kStatusOk) return loadStatus;
  *size = loaded.RasterSize(Size{kDefaultSide, kDefaultSide});
  return kStatusOk;
}

namespace {

// The module never recognises a file shorter than its probe, though such a file may load.
// To tell a user that a short file is not a DXF file at all, the filter is asked about a
// copy padded with blank lines to the probe's length (blank lines do not change its tokens).
int32_t RecogniseShortFile(const std::string& path) {
  FILE* in = fopen(path.c_str(), "rb");
  if (!in) return kStatusReadFailed;
  char bytes[kProbeBytes];
  const size_t got = fread(bytes, 1, sizeof bytes, in);
  fclose(in);
  memset(bytes + got, '\n', sizeof bytes - got);
  const char* dir = getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/dxfflt-probe-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return kStatusOk;  // cannot tell: the load decides
  const bool written = write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
  close(fd);
  Size size{kDefaultSide, kDefaultSide};
  const int32_t status = written ? Probe(name, kSizingKeepRequest, &size) : kStatusOk;
  unlink(name.c_str());
  return status == kStatusNotDxf ? kStatusNotDxf : kStatusOk;
}

}  // namespace

int32_t CheckRecognised(const std::string& path) {
  Size size{kDefaultSide, kDefaultSide};
  const int32_t status = Probe(path, kSizingKeepRequest, &size);
  if (status == kStatusReadFailed && ShorterThanProbe(path)) return RecogniseShortFile(path);
  return status;
}

int32_t SaveDrawing(const VectorDrawing& drawing, const std::string& path) {
  return HostSave(&drawing, path.c_str());
}

}  // namespace cli
