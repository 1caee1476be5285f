// dxfflt_load: one entry point of the module on one file, and nothing else, so that a
// whole-process timing of this program is the cost of that call plus the program's start.
//
//   dxfflt_load FILE                     vector load (fltLoad into a drawing)
//   dxfflt_load --raster WxH FILE        rasterised load, rows copied into an image as a host
//                                        would, then a checksum of the image
//   dxfflt_load --probe FILE             fltInfo sizing the image from the drawing
//   dxfflt_load --save OUT FILE          vector load, then fltSave of the drawing to OUT
//   --phases                             also print the time of each step on stderr
//
// Prints one line: the status and what was loaded. Exit status 0 when every call returned 1.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include <chrono>
#include <vector>

#include "host/calls.h"
#include "host/status.h"
#include "host/vk.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// The host's image: each delivered row is copied into its place, as a host that keeps the
// picture would; the checksum is worked out once, over the whole image, after the load.
struct RowCount {
  int32_t width = 0;
  int32_t height = 0;
  int32_t rows = 0;
  std::vector<uint8_t> image;
};

int32_t TakeRow(void* context, void*, uint8_t* row, int32_t, int32_t number, int32_t, int32_t) {
  auto* count = static_cast<RowCount*>(context);
  ++count->rows;
  if (number >= 0 && number < count->height) {
    memcpy(count->image.data() + static_cast<size_t>(number) * count->width, row,
           static_cast<size_t>(count->width));
  }
  return kStatusOk;
}

// FNV-1a over the image's 32-bit words (the last few bytes one by one), to compare pictures.
uint32_t Checksum(const std::vector<uint8_t>& image) {
  uint32_t sum = 2166136261u;
  const size_t words = image.size() / 4;
  for (size_t i = 0; i < words; ++i) {
    uint32_t word;
    memcpy(&word, image.data() + 4 * i, sizeof word);
    sum = (sum ^ word) * 16777619u;
  }
  for (size_t i = 4 * words; i < image.size(); ++i) sum = (sum ^ image[i]) * 16777619u;
  return sum;
}

int Usage() {
  fprintf(stderr, "usage: dxfflt_load [--raster WxH | --probe | --save OUT] [--phases] FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  const char* saveTo = nullptr;
  int width = 0;
  int height = 0;
  bool probe = false;
  bool phases = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--raster") == 0 && i + 1 < argc) {
      if (sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 1 || height < 1) return Usage();
    } else if (strcmp(argv[i], "--probe") == 0) {
      probe = true;
    } else if (strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
      saveTo = argv[++i];
    } else if (strcmp(argv[i], "--phases") == 0) {
      phases = true;
    } else if (argv[i][0] == '-' || file) {
      return Usage();
    } else {
      file = argv[i];
    }
  }
  if (!file) return Usage();

  const auto start = Clock::now();
  if (probe) {
    FileInfoRecord info;
    memset(&info, 0, sizeof info);
    const int32_t status = HostProbeFile(file, 2048, 2048, 0, &info);
    if (status == kStatusReadFailed && access(file, R_OK) != 0) {
      fprintf(stderr, "dxfflt_load: %s: cannot open\n", file);
      return 1;
    }
    if (phases) fprintf(stderr, "probe %.6f s\n", Seconds(start));
    printf("probe status %d size %dx%d\n", status, info.width, info.height);
    return status == kStatusOk ? 0 : 1;
  }

  if (width > 0) {
    BitmapRecord target;
    memset(&target, 0, sizeof target);
    RowCount count;
    count.width = width;
    count.height = height;
    count.image.assign(static_cast<size_t>(width) * height, 0);
    HostRaster raster = {};
    raster.width = width;
    raster.height = height;
    raster.callback = TakeRow;
    raster.callbackContext = &count;
    const int32_t status = HostLoadRaster(file, &target, &raster);
    if (target.palette) DeleteObject(target.palette);
    if (phases) fprintf(stderr, "raster %.6f s\n", Seconds(start));
    printf("raster status %d rows %d checksum %08x\n", status, count.rows, Checksum(count.image));
    return status == kStatusOk ? 0 : 1;
  }

  VectorDrawing drawing;
  vkDrawingInit(&drawing);
  int32_t status = HostLoadDrawing(file, &drawing);
  if (phases) fprintf(stderr, "load %.6f s\n", Seconds(start));
  printf("load status %d objects %d points %d pens %d brushes %d fonts %d\n", status,
         drawing.objects.count, drawing.points.count, drawing.pens.count, drawing.brushes.count,
         drawing.fonts.count);
  if (status == kStatusOk && saveTo) {
    const auto saveStart = Clock::now();
    status = HostSave(&drawing, saveTo);
    if (phases) fprintf(stderr, "save %.6f s\n", Seconds(saveStart));
    printf("save status %d\n", status);
  }
  vkDrawingFree(&drawing);
  return status == kStatusOk ? 0 : 1;
}
