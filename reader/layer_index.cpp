// The layer index, a name index over the context's layers.
#include "reader/layer_index.h"

#include "reader/name_index.h"

namespace {

const char* LayerName(const DxfLoadContext* context, int32_t element) {
  const auto* layer = static_cast<const LayerEntry*>(vkArrayGet(&context->layers, element));
  return layer ? layer->name : nullptr;
}

}  // namespace

int32_t FindLayer(const DxfLoadContext* context, const char* name) {
  return NameIndexFind(&context->layerIndex, context, LayerName, context->layers.count, name);
}

int32_t IndexLayer(DxfLoadContext* context, int32_t element) {
  return NameIndexAdd(&context->layerIndex, context, LayerName, context->layers.count, element);
}

void FreeLayerIndex(DxfLoadContext* context) { NameIndexFree(&context->layerIndex); }
