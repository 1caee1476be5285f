// The layer index, a name index over the context's layers, with the last answer kept.
#include "reader/layer_index.h"

#include <string.h>

#include "reader/name_index.h"

namespace {

const char* LayerName(const DxfLoadContext* context, int32_t element) {
  const auto* layer = static_cast<const LayerEntry*>(vkArrayGet(&context->layers, element));
  return layer ? layer->name : nullptr;
}

// Whether two names are equal byte for byte; names are short, and a library call would
// cost more than the loop.
bool SameBytes(const char* a, const char* b) {
  for (; *a == *b; ++a, ++b)
    if (*a == '\0') return true;
  return false;
}

}  // namespace

int32_t FindLayer(const DxfLoadContext* context, const char* name) {
  // Layers are only ever appended: while their count is what it was, the same name (byte
  // for byte) has the same answer.
  LayerMemo* memo = &context->layerMemo;
  const int32_t count = context->layers.count;
  if (memo->valid && memo->layerCount == count && SameBytes(memo->name, name)) return memo->found;
  const int32_t found = NameIndexFind(&context->layerIndex, context, LayerName, count, name);
  const size_t length = strlen(name);
  if (length < sizeof memo->name) {
    memcpy(memo->name, name, length + 1);
    memo->layerCount = count;
    memo->found = found;
    memo->valid = 1;
  } else {
    memo->valid = 0;
  }
  return found;
}

int32_t IndexLayer(DxfLoadContext* context, int32_t element) {
  context->layerMemo.valid = 0;
  return NameIndexAdd(&context->layerIndex, context, LayerName, context->layers.count, element);
}

void FreeLayerIndex(DxfLoadContext* context) {
  context->layerMemo.valid = 0;
  NameIndexFree(&context->layerIndex);
}
