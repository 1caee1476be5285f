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
// has none. A negative colour marks a switched-off layer; a colour that is no palette index
// (0, 256 and beyond) is drawn as the default, with its sign.
int32_t LookupLayerColour(const DxfLoadContext* context, const char* layerName) {
  const int32_t found = FindLayer(context, layerName);
  const auto* layer = found >= 0 ? static_cast<const LayerEntry*>(vkArrayGet(&context->layers, found)) : nullptr;
  if (!layer) return kColourDefault;
  const int32_t colour = layer->colour;
  if (colour >= 1 && colour <= 255) return colour;
  if (colour <= -1 && colour >= -255) return colour;
  return colour < 0 ? -kColourDefault : kColourDefault;
}

int32_t PaletteIndex(int32_t colour) { return colour >= 1 && colour <= 255 ? colour : kColourDefault; }

// A switched-off layer's colour, or any colour, as the palette index it is drawn with.
int32_t Magnitude(int32_t colour) { return colour < 0 ? PaletteIndex(-(colour < -255 ? 7 : colour)) : colour; }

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
  const bool byLayer = colour == kColourByLayer || colour == kColourAbsent;
  if (colour < 0 && colour != kColourAbsent) return colour;  // not drawn, wherever it lies
  if (level != 0) {
    if (byLayer) return LookupLayerColour(context, layerName);
    if (colour == kColourByBlock) {
      // No block to take it from; a switched-off layer still hides the entity.
      return LookupLayerColour(context, layerName) < 0 ? -1 : kColourDefault;
    }
    return colour;
  }
  // Inside a block definition: an object on layer "0" takes the INSERT's layer, and one
  // by block the INSERT's colour, when the block is placed.
  if (IsLayerZero(layerName)) {
    if (byLayer) return kColourByLayer | kColourOnInsertLayer;
    if (colour == kColourByBlock) return kColourByBlock | kColourOnInsertLayer;
    return PaletteIndex(colour) | kColourOnInsertLayer;
  }
  if (byLayer) return LookupLayerColour(context, layerName);
  if (colour == kColourByBlock) return LookupLayerColour(context, layerName) < 0 ? -1 : kColourByBlock;
  return PaletteIndex(colour);
}

int32_t ResolvePlacedColor(const DxfLoadContext* context, const char* insertLayer,
                           int32_t insertColour, int32_t objectColour, int32_t level) {
  // An INSERT on layer "0" inside a block being defined has no layer of its own yet: what
  // depends on it stays open for the INSERT that places the outer block.
  const bool layerOpen = level == 0 && IsLayerZero(insertLayer);

  // The INSERT's own colour, for the objects by block. A switched-off layer still lends
  // its colour: the objects' own layers decide whether they are drawn.
  int32_t blockColour = PaletteIndex(insertColour);
  if (insertColour == kColourByLayer || insertColour == kColourAbsent) {
    blockColour = layerOpen ? kColourByLayer : Magnitude(LookupLayerColour(context, insertLayer));
  } else if (insertColour == kColourByBlock) {
    blockColour = level == 0 ? kColourByBlock : kColourDefault;
  }
  const bool onInsertLayer = (objectColour & kColourOnInsertLayer) != 0;
  const int32_t base = objectColour & ~kColourOnInsertLayer;
  int32_t layerColour = kColourDefault;
  if (!layerOpen) {
    layerColour = LookupLayerColour(context, insertLayer);
    if (onInsertLayer && layerColour < 0) return -1;  // the copy lands on a switched-off layer
    layerColour = Magnitude(layerColour);
  }

  int32_t colour = base;
  if (base == kColourByBlock) {
    colour = blockColour;  // 256 when the INSERT itself is by layer and its layer open
  } else if (base == kColourByLayer) {
    colour = layerOpen ? kColourByLayer : layerColour;
  }
  if (level != 0) return PaletteIndex(colour);  // nothing is left open in the main drawing
  return onInsertLayer && layerOpen ? colour | kColourOnInsertLayer : colour;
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
