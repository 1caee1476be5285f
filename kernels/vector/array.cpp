// Growable arrays: one block of equal-sized elements that grows geometrically.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "host/vk.h"
#include "kernels/vector/vk_faults.h"
#include "kernels/vector/vk_internal.h"

namespace vk {

bool Reserve(GrowableArray* array, int64_t wanted) {
  if (array->elementSize <= 0 || wanted < 0) return false;
  if (wanted <= array->capacity) return true;
  // Neither the element count nor the byte size may leave int32 (and so size_t here).
  const int64_t limit = INT32_MAX / array->elementSize;
  if (wanted > limit) return false;
  const int64_t step = array->growthStep > 0 ? array->growthStep : 1;
  int64_t grown = static_cast<int64_t>(array->capacity) + (array->capacity > step ? array->capacity : step);
  if (grown < wanted) grown = wanted;
  if (grown > limit) grown = limit;
  void* data = realloc(array->data, static_cast<size_t>(grown * array->elementSize));
  if (!data) return false;
  array->data = static_cast<uint8_t*>(data);
  array->capacity = static_cast<int32_t>(grown);
  return true;
}

bool AppendRaw(GrowableArray* array, const void* element) {
  if (array->count == INT32_MAX) return false;
  const size_t size = static_cast<size_t>(array->elementSize);
  // The element may lie inside the array itself; find it again after the block moves.
  const uint8_t* source = static_cast<const uint8_t*>(element);
  const uintptr_t at = reinterpret_cast<uintptr_t>(source);
  const uintptr_t begin = reinterpret_cast<uintptr_t>(array->data);
  const uintptr_t bytes = static_cast<uintptr_t>(array->count) * size;
  const bool inside = array->data && at >= begin && at - begin < bytes;
  const size_t offset = inside ? static_cast<size_t>(at - begin) : 0;
  if (!Reserve(array, static_cast<int64_t>(array->count) + 1)) return false;
  if (inside) source = array->data + offset;
  memcpy(array->data + static_cast<size_t>(array->count) * size, source, size);
  ++array->count;
  return true;
}

}  // namespace vk

extern "C" {

void vkArrayInit(GrowableArray* array, int32_t elementSize, int32_t growthStep) {
  if (!array) return;
  array->elementSize = elementSize;
  array->count = 0;
  array->capacity = 0;
  array->growthStep = growthStep > 0 ? growthStep : 1;
  array->data = nullptr;
  array->reserved = 0;
}

void vkArrayFree(GrowableArray* array) {
  if (!array) return;
  free(array->data);
  vkArrayInit(array, array->elementSize, array->growthStep);
}

int32_t vkArrayAppend(GrowableArray* array, const void* element, int32_t size) {
  if (vk::FaultStrikes(kVkFaultAppend)) return 0;
  if (!array || !element || size <= 0 || size != array->elementSize) return 0;
  return vk::AppendRaw(array, element) ? 1 : 0;
}

void* vkArrayGet(const GrowableArray* array, int32_t index) {
  if (!array || !array->data || index < 0 || index >= array->count || array->elementSize <= 0) {
    return nullptr;
  }
  return array->data + static_cast<size_t>(index) * static_cast<size_t>(array->elementSize);
}

}  // extern "C"
