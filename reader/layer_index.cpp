// The layer index, a name index over the context's layers, with recent answers kept.
#include "reader/layer_index.h"

#include <string.h>

#include "reader/name_index.h"

namespace {

const char* LayerName(const DxfLoadContext* context, int32_t element) {
  const auto* layer = static_cast<const LayerEntry*>(vkArrayGet(&context->layers, element));
  return layer ? layer->name : nullptr;
}

// Whether the length bytes at a and b are equal, four at a time; names are short, and a
// library call would cost more than the loop.
bool SameBytes(const char* a, const char* b, int32_t length) {
  int32_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t x;
    uint32_t y;
    memcpy(&x, a + i, sizeof x);
    memcpy(&y, b + i, sizeof y);
    if (x != y) return false;
  }
  for (; i < length; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The memo entry for a name of that length: its first and last four bytes pick it (names
// of a drawing mostly differ in a number at the end).
uint32_t MemoSlot(const char* name, int32_t length) {
  uint32_t first = 0;
  uint32_t last = 0;
  if (length >= 4) {
    memcpy(&first, name, sizeof first);
    memcpy(&last, name + length - 4, sizeof last);
  } else {
    for (int32_t i = 0; i < length; ++i) first = first << 8 | static_cast<uint8_t>(name[i]);
  }
  // The top bits of a product depend on every bit of the word multiplied.
  const uint32_t hash = ((last ^ (first * 0x85EBCA77u) ^ static_cast<uint32_t>(length)) * 0x9E3779B1u);
  return hash >> (32 - kLayerMemoBits);
}

}  // namespace

int32_t FindLayer(const DxfLoadContext* context, const char* name) {
  // Layers are only ever appended: while their count is what it was, the same name (byte
  // for byte) has the same answer.
  const int32_t count = context->layers.count;
  const size_t length = strlen(name);
  if (length >= static_cast<size_t>(kLayerMemoNameSize)) {
    return NameIndexFind(&context->layerIndex, context, LayerName, count, name);
  }
  const auto n = static_cast<int32_t>(length);
  // A name has a pair of entries, the latest answer first: two names that pick one pair
  // do not push each other out.
  LayerMemoEntry* entry = &context->layerMemo.entries[MemoSlot(name, n) & ~1u];
  auto holds = [&](const LayerMemoEntry* e) {
    return e->valid && e->layerCount == count && e->length == n && SameBytes(e->name, name, n);
  };
  if (holds(entry)) return entry->found;
  if (holds(entry + 1)) return entry[1].found;
  const int32_t found = NameIndexFind(&context->layerIndex, context, LayerName, count, name);
  entry[1] = entry[0];
  memset(entry->name, 0, sizeof entry->name);
  memcpy(entry->name, name, length);
  entry->length = n;
  entry->layerCount = count;
  entry->found = found;
  entry->valid = 1;
  return found;
}

int32_t IndexLayer(DxfLoadContext* context, int32_t element) {
  // A new layer changes the count, and with it every remembered answer lapses.
  return NameIndexAdd(&context->layerIndex, context, LayerName, context->layers.count, element);
}

void FreeLayerIndex(DxfLoadContext* context) {
  memset(&context->layerMemo, 0, sizeof context->layerMemo);
  NameIndexFree(&context->layerIndex);
}
