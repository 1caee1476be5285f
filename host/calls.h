// The host's side of the filter's entry points: one call each for the probe, the vector
// load, the rasterised load and the save, each filling the request record its entry point
// takes (every field it does not set is zero). The command line, the benchmarks and the
// tests call the module through these; the module itself never includes this header.
#pragma once
#include <stdint.h>

#include "filter/requests.h"
#include "host/rk.h"
#include "host/vk.h"

// fltInfo on a file the host opened through the raster kernel, asking for width x height
// (0 or less means 400) with the sizing mode (1 keeps the size). Fills info on success.
int32_t HostProbe(int32_t file, int32_t width, int32_t height, int32_t sizingMode,
                  FileInfoRecord* info);
// The same on a file by name, opened and closed around the call: -7 when it cannot be
// opened.
int32_t HostProbeFile(const char* path, int32_t width, int32_t height, int32_t sizingMode,
                      FileInfoRecord* info);

// fltLoad of a file into the caller's drawing, which fltLoad initialises: whatever the
// drawing held is the caller's to release first.
int32_t HostLoadDrawing(const char* path, VectorDrawing* target);

// A rasterised load: the image's size, where its rows go, and the values the filter passes
// through unchanged.
struct HostRaster {
  int32_t width;
  int32_t height;
  RowCallback callback;
  void* callbackContext;   // the callback's first argument
  int32_t callbackValue;   // its last argument
  int32_t bitmapValue1;    // copied into the target bitmap
  int32_t bitmapValue2;
};
// fltLoad of a file painted into an image whose rows go to the raster's callback; target
// gets the image's description, including a palette of its own that the caller deletes.
int32_t HostLoadRaster(const char* path, BitmapRecord* target, const HostRaster* raster);

// fltSave of a drawing into a file by name.
int32_t HostSave(const VectorDrawing* drawing, const char* path);
