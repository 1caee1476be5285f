// The groups every entity carries (layer and colour), the clip test against the header
// extents, and case-insensitive comparison of DXF names.
#include <string.h>

#include <cmath>
#include <initializer_list>

#include "reader/context.h"
#include "reader/layer_index.h"

int32_t EqualsNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a);
    unsigned char cb = static_cast<unsigned char>(*b);
    // Names mostly match byte for byte (or differ at once): fold only when they differ.
    if (ca == cb) {
      if (ca == 0) return 1;
      continue;
    }
    if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 'a' + 'A');
    if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 'a' + 'A');
    if (ca != cb) return 0;
    if (ca == 0) return 1;
  }
}

namespace {

// The colour of the first layer of that name, or the default colour when the LAYER table
// has none.
int32_t LookupLayerColour(const DxfLoadContext* context, const char* layerName) {
  const int32_t found = FindLayer(context, layerName);
  const auto* layer = found >= 0 ? static_cast<const LayerEntry*>(vkArrayGet(&context->layers, found)) : nullptr;
  return layer ? layer->colour : kColourDefault;
}

bool IsLayerZero(const char* layerName) { return strcmp(layerName, "0") == 0; }

bool Inside(const DxfLoadContext* context, const VkPoint* p) {
  // A coordinate that is not a number fails every comparison and counts as outside.
  return p->x >= context->extMin.x && p->x <= context->extMax.x &&
         p->y >= context->extMin.y && p->y <= context->extMax.y &&
         p->z >= context->extMin.z && p->z <= context->extMax.z;
}

}  // namespace

int32_t ResolveEntityColor(const DxfLoadContext* context, const char* layerName, int32_t colour,
                           int32_t level) {
  const bool layerZero = IsLayerZero(layerName);
  if (level == 0) {
    if (layerZero) {
      return (colour == kColourByLayer || colour == kColourAbsent)
                 ? LookupLayerColour(context, layerName)
                 : colour;
    }
    if (colour == kColourByLayer) return kColourByLayer;
    if (colour == kColourByBlock || colour == kColourAbsent) {
      return LookupLayerColour(context, layerName);
    }
    return colour;
  }
  if (colour == kColourByLayer) return kColourDefault;
  if (layerZero && (colour == kColourByBlock || colour == kColourAbsent)) {
    return LookupLayerColour(context, layerName);
  }
  if (colour == kColourByBlock) return kColourDefault;
  if (colour == kColourAbsent) return LookupLayerColour(context, layerName);
  return colour;
}

int32_t ClipTest(DxfLoadContext* context, const VectorDrawing* drawing, const VkPoint* p1,
                 const VkPoint* p2, const VkPoint* p3, const VkPoint* p4) {
  if (!context->extentsKnown || drawing != &context->drawing) return 1;
  for (const VkPoint* p : {p1, p2, p3, p4}) {
    if (p && !Inside(context, p)) {
      // Headers are often stale: the object stays, and the box no longer stands for the
      // drawing.
      context->extentsStale = 1;
      return 0;
    }
  }
  return 1;
}
