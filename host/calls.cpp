/*
 * Wraps fltInfo, fltLoad and fltSave: each call builds a zeroed request on its own stack, fills in
 * the caller's values and hands back the entry point's status unchanged. The requests carry the
 * caller's pointers, so paths, records and drawings must stay valid until the call returns.
 */
#include "host/calls.h"

#include <string.h>

#include "host/status.h"

int32_t HostProbe(int32_t file, int32_t width, int32_t height, int32_t sizingMode,
                  FileInfoRecord* info) {
  InfoRequest request;
  memset(&request, 0, sizeof request);
  request.file = file;
  request.info = info;
  request.width = width;
  request.height = height;
  request.sizingMode = sizingMode;
  return fltInfo(&request);
}

int32_t HostProbeFile(const char* path, int32_t width, int32_t height, int32_t sizingMode,
                      FileInfoRecord* info) {
  const int32_t file = rkOpen(path, kRkOpenBinary, kRkPermissionRead);
  // Nothing was opened, so there is nothing to close, and info stays as it was.
  if (file < 0) return kStatusReadFailed;
  const int32_t status = HostProbe(file, width, height, sizingMode, info);
  // Reached whatever the probe returned, so a failed probe does not leak the handle.
  rkClose(file);
  return status;
}

int32_t HostLoadDrawing(const char* path, VectorDrawing* target) {
  LoadRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = path;
  // The bitmap and callback fields stay null, which makes this a vector load.
  request.targetDrawing = target;
  return fltLoad(&request);
}

int32_t HostLoadRaster(const char* path, BitmapRecord* target, const HostRaster* raster) {
  LoadRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = path;
  request.targetBitmap = target;
  // The raster is read without a null check, so the caller must pass one.
  request.callback = raster->callback;
  request.callbackValue = raster->callbackValue;
  request.bitmapValue1 = raster->bitmapValue1;
  request.bitmapValue2 = raster->bitmapValue2;
  request.rasterWidth = raster->width;
  request.rasterHeight = raster->height;
  request.callbackContext = raster->callbackContext;
  return fltLoad(&request);
}

int32_t HostSave(const VectorDrawing* drawing, const char* path) {
  SaveRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = path;
  // The drawing pointer lies unaligned in the record: its four bytes are copied in.
  static_assert(sizeof drawing == sizeof request.drawing);
  // This copies the pointer's own value, not the drawing behind it.
  memcpy(request.drawing, &drawing, sizeof request.drawing);
  return fltSave(&request);
}
