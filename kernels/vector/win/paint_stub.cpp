// The painter of the Windows build: none. The painter renders texts with FreeType, which
// this build does not have, so the view calls only check their drawing and vkPaint leaves
// the device context as it is: a rasterised load delivers rows of colour index 0.
#include "host/vk.h"

extern "C" {

int32_t vkResetView(VectorDrawing* drawing, int32_t mode) {
  (void)mode;
  return drawing ? 1 : -1;
}

int32_t vkSetViewOrigin(VectorDrawing* drawing, const float origin[2]) {
  return drawing && origin ? 1 : -1;
}

int32_t vkPaint(HDC dc, VectorDrawing* drawing, int32_t mode) {
  (void)dc;
  (void)drawing;
  (void)mode;
  return 1;
}

}  // extern "C"
