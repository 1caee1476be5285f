// Helpers shared by the vector kernel's own sources; nothing here is exported.
#pragma once
#include <stdint.h>

#include <cfloat>

#include "host/vk.h"

#if defined(_WIN32)
#  define VK_HIDDEN  // a DLL exports only what its .def file lists
#else
#  define VK_HIDDEN __attribute__((visibility("hidden")))
#endif

namespace vk {

// Counts a call of the fault class op; true when that call is the one set to fail.
VK_HIDDEN bool FaultStrikes(int32_t op);

// Appends one element of the array's element size without counting it as a vkArrayAppend.
VK_HIDDEN bool AppendRaw(GrowableArray* array, const void* element);
// Makes room for at least `wanted` elements; false when the size cannot be had.
VK_HIDDEN bool Reserve(GrowableArray* array, int64_t wanted);

// Whether the drawing's arrays have the element sizes vkDrawingInit gives them: the add
// operations and the painter read and write elements of those sizes only.
VK_HIDDEN bool UsableDrawing(const VectorDrawing* drawing);

// v as a float, cut to the finite range.
inline float Saturate(double v) {
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}

}  // namespace vk
