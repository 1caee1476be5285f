// The layer index: open addressing over case-folded name hashes, a slot holding the
// element index plus one (0 for an empty slot), at most half full.
#include "reader/layer_index.h"

#include "host/rk.h"
#include "host/status.h"

namespace {

constexpr uint32_t kFirstSlotCount = 64;
constexpr uint32_t kLastSlotCount = 1u << 28;  // a table of 1 GB

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// FNV-1a over the name as EqualsNoCase compares it (a to z folded to A to Z).
uint32_t HashName(const char* name) {
  uint32_t hash = 2166136261u;
  for (; *name; ++name) {
    hash ^= static_cast<uint8_t>(Fold(*name));
    hash *= 16777619u;
  }
  return hash;
}

const LayerEntry* Layer(const DxfLoadContext* context, int32_t element) {
  return static_cast<const LayerEntry*>(vkArrayGet(&context->layers, element));
}

int32_t ScanLayers(const DxfLoadContext* context, const char* name) {
  const int32_t count = context->layers.count;
  for (int32_t i = 0; i < count; ++i) {
    const LayerEntry* layer = Layer(context, i);
    if (layer && EqualsNoCase(layer->name, name)) return i;
  }
  return -1;
}

void Insert(int32_t* slots, uint32_t slotCount, uint32_t hash, int32_t element) {
  const uint32_t mask = slotCount - 1;
  uint32_t at = hash & mask;
  while (slots[at] != 0) at = (at + 1) & mask;
  slots[at] = element + 1;
}

// A table of slotCount slots holding the layers 0 .. count - 1; false when no memory.
bool Rebuild(DxfLoadContext* context, uint32_t slotCount, int32_t count) {
  auto* slots = static_cast<int32_t*>(rkAlloc(slotCount * sizeof(int32_t)));
  if (!slots) return false;
  for (uint32_t i = 0; i < slotCount; ++i) slots[i] = 0;
  for (int32_t i = 0; i < count; ++i) {
    const LayerEntry* layer = Layer(context, i);
    if (layer) Insert(slots, slotCount, HashName(layer->name), i);
  }
  rkFree(context->layerSlots);
  context->layerSlots = slots;
  context->layerSlotCount = static_cast<int32_t>(slotCount);
  context->layersIndexed = count;
  return true;
}

}  // namespace

int32_t FindLayer(const DxfLoadContext* context, const char* name) {
  if (!context->layerSlots || context->layersIndexed != context->layers.count) {
    return ScanLayers(context, name);
  }
  const uint32_t mask = static_cast<uint32_t>(context->layerSlotCount) - 1;
  // Names equal but for case hash alike, and the LAYER table stores only the first of
  // them, so the first hit is the first layer of that name; a scan order is kept anyway
  // by taking the lowest element among the hits.
  int32_t found = -1;
  for (uint32_t at = HashName(name) & mask; context->layerSlots[at] != 0; at = (at + 1) & mask) {
    const int32_t element = context->layerSlots[at] - 1;
    const LayerEntry* layer = Layer(context, element);
    if (layer && (found < 0 || element < found) && EqualsNoCase(layer->name, name)) found = element;
  }
  return found;
}

int32_t IndexLayer(DxfLoadContext* context, int32_t element) {
  const int32_t count = context->layers.count;
  // The index covers the layers from the first on, or none: layers stored without it
  // (element beyond those indexed) leave FindLayer to its scan.
  const int32_t indexed = context->layerSlots ? context->layersIndexed : 0;
  if (element != count - 1 || element != indexed) {
    FreeLayerIndex(context);
    return kStatusOk;
  }
  const uint32_t slotCount = static_cast<uint32_t>(context->layerSlotCount);
  if (context->layerSlots && static_cast<uint32_t>(count) * 2 <= slotCount) {
    Insert(context->layerSlots, slotCount, HashName(Layer(context, element)->name), element);
    context->layersIndexed = count;
    return kStatusOk;
  }
  uint32_t grown = slotCount ? slotCount * 2 : kFirstSlotCount;
  while (grown < static_cast<uint32_t>(count) * 2) grown *= 2;
  if (grown > kLastSlotCount || !Rebuild(context, grown, count)) {
    FreeLayerIndex(context);
    return kStatusNoMemory;
  }
  return kStatusOk;
}

void FreeLayerIndex(DxfLoadContext* context) {
  rkFree(context->layerSlots);
  context->layerSlots = nullptr;
  context->layerSlotCount = 0;
  context->layersIndexed = 0;
}
