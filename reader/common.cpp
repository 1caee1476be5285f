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
int32_t LookupLayerColor(const DxfLoadContext* context, const char* layerName) {
  int32_t color;
  if (FindLayerColor(context, layerName, &color) < 0) return kColorDefault;
  if (color >= 1 && color <= 255) return color;
  if (color <= -1 && color >= -255) return color;
  return color < 0 ? -kColorDefault : kColorDefault;
}

int32_t PaletteIndex(int32_t color) { return color >= 1 && color <= 255 ? color : kColorDefault; }

// A switched-off layer's colour, or any colour, as the palette index it is drawn with.
int32_t Magnitude(int32_t color) { return color < 0 ? PaletteIndex(-(color < -255 ? 7 : color)) : color; }

bool IsLayerZero(const char* layerName) { return strcmp(layerName, "0") == 0; }

bool Inside(const DxfLoadContext* context, const VkPoint* p) {
  // A coordinate that is not a number fails every comparison and counts as outside.
  return p->x >= context->extMin.x && p->x <= context->extMax.x &&
         p->y >= context->extMin.y && p->y <= context->extMax.y &&
         p->z >= context->extMin.z && p->z <= context->extMax.z;
}

}  // namespace

int32_t ResolveEntityColor(const DxfLoadContext* context, const char* layerName, int32_t color,
                           int32_t level) {
  const bool byLayer = color == kColorByLayer || color == kColorAbsent;
  if (color < 0 && color != kColorAbsent) return color;  // not drawn, wherever it lies
  if (level != 0) {
    if (byLayer) return LookupLayerColor(context, layerName);
    if (color == kColorByBlock) {
      // No block to take it from; a switched-off layer still hides the entity.
      return LookupLayerColor(context, layerName) < 0 ? -1 : kColorDefault;
    }
    return color;
  }
  // Inside a block definition: an object on layer "0" takes the INSERT's layer, and one
  // by block the INSERT's colour, when the block is placed.
  if (IsLayerZero(layerName)) {
    if (byLayer) return kColorByLayer | kColorOnInsertLayer;
    if (color == kColorByBlock) return kColorByBlock | kColorOnInsertLayer;
    return PaletteIndex(color) | kColorOnInsertLayer;
  }
  if (byLayer) return LookupLayerColor(context, layerName);
  if (color == kColorByBlock) return LookupLayerColor(context, layerName) < 0 ? -1 : kColorByBlock;
  return PaletteIndex(color);
}

void PreparePlacedColor(const DxfLoadContext* context, const char* insertLayer, int32_t insertColor,
                        int32_t level, PlacedColor* placed) {
  // An INSERT on layer "0" inside a block being defined has no layer of its own yet: what
  // depends on it stays open for the INSERT that places the outer block.
  const bool layerOpen = level == 0 && IsLayerZero(insertLayer);
  // The colour of the INSERT's layer, once its layer is known.
  const int32_t insertLayerColor = layerOpen ? kColorDefault : LookupLayerColor(context, insertLayer);

  // The INSERT's own colour, for the objects by block. A switched-off layer still lends
  // its colour: the objects' own layers decide whether they are drawn.
  int32_t blockColor = PaletteIndex(insertColor);
  if (insertColor == kColorByLayer || insertColor == kColorAbsent) {
    blockColor = layerOpen ? kColorByLayer : Magnitude(insertLayerColor);
  } else if (insertColor == kColorByBlock) {
    blockColor = level == 0 ? kColorByBlock : kColorDefault;
  }
  placed->layerOpen = layerOpen ? 1 : 0;
  placed->insertLayerColor = insertLayerColor;
  placed->blockColor = blockColor;
  placed->level = level;
}

int32_t PlacedObjectColor(const PlacedColor* placed, int32_t objectColor) {
  const bool layerOpen = placed->layerOpen != 0;
  const bool onInsertLayer = (objectColor & kColorOnInsertLayer) != 0;
  const int32_t base = objectColor & ~kColorOnInsertLayer;
  int32_t layerColor = kColorDefault;
  if (!layerOpen) {
    layerColor = placed->insertLayerColor;
    if (onInsertLayer && layerColor < 0) return -1;  // the copy lands on a switched-off layer
    layerColor = Magnitude(layerColor);
  }

  int32_t color = base;
  if (base == kColorByBlock) {
    color = placed->blockColor;  // 256 when the INSERT itself is by layer and its layer open
  } else if (base == kColorByLayer) {
    color = layerOpen ? kColorByLayer : layerColor;
  }
  if (placed->level != 0) return PaletteIndex(color);  // nothing is left open in the main drawing
  return onInsertLayer && layerOpen ? color | kColorOnInsertLayer : color;
}

int32_t ResolvePlacedColor(const DxfLoadContext* context, const char* insertLayer,
                           int32_t insertColor, int32_t objectColor, int32_t level) {
  PlacedColor placed;
  PreparePlacedColor(context, insertLayer, insertColor, level, &placed);
  return PlacedObjectColor(&placed, objectColor);
}

int32_t TestPointsInHeaderBox(DxfLoadContext* context, const VkPoint* p1, const VkPoint* p2, const VkPoint* p3,
                              const VkPoint* p4) {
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
