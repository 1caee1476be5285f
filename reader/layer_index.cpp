// The layer index, a name index over the context's layers, with recent answers kept.
#include "reader/layer_index.h"

#include <string.h>

#include "host/rk.h"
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

// The hash of a name of that length that picks its memo entries, over all its bytes four at
// a time (names of a drawing often differ in one digit anywhere).
uint32_t MemoHash(const char* name, int32_t length) {
  uint32_t hash = static_cast<uint32_t>(length) * 0x85EBCA77u;
  int32_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t word;
    memcpy(&word, name + i, sizeof word);
    hash = ((hash ^ word) * 0x9E3779B1u);
    hash ^= hash >> 15;
  }
  uint32_t tail = 0;
  for (; i < length; ++i) tail = tail << 8 | static_cast<uint8_t>(name[i]);
  // The top bits of a product depend on every bit of the word multiplied.
  return (hash ^ tail) * 0x9E3779B1u;
}

// The memo's entries (1 << *bits), grown first to twice the layers when there are more than
// half as many layers as entries. A grown memo starts empty; where no memory can be had,
// the one there stays.
LayerMemoEntry* MemoEntries(LayerMemo* memo, int32_t layers, uint32_t* bits) {
  uint32_t have = memo->entries ? memo->bits : static_cast<uint32_t>(kLayerMemoBits);
  LayerMemoEntry* entries = memo->entries ? memo->entries : memo->own;
  if (static_cast<uint32_t>(layers) > (1u << have) / 2 && have < kLayerMemoMostBits) {
    uint32_t want = have;
    while (want < kLayerMemoMostBits && (1u << want) / 2 < static_cast<uint32_t>(layers)) ++want;
    const size_t bytes = (static_cast<size_t>(1) << want) * sizeof(LayerMemoEntry);
    if (void* block = rkAlloc(static_cast<uint32_t>(bytes + sizeof(LayerMemoEntry)))) {
      // Entries start on a 64-byte boundary, so that each lies in one cache line.
      const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + sizeof(LayerMemoEntry) - 1) &
                           ~static_cast<uintptr_t>(sizeof(LayerMemoEntry) - 1);
      entries = reinterpret_cast<LayerMemoEntry*>(at);
      memset(entries, 0, bytes);
      rkFree(memo->grown);
      memo->grown = block;
      memo->entries = entries;
      memo->bits = have = want;
    }
  }
  *bits = have;
  return entries;
}

int32_t LayerColor(const DxfLoadContext* context, int32_t found) {
  const auto* layer = static_cast<const LayerEntry*>(vkArrayGet(&context->layers, found));
  return layer ? layer->color : 0;
}

// The first of the set of entries a name of that length picks among 1 << bits.
uint32_t MemoSet(const char* name, int32_t length, uint32_t bits) {
  return (MemoHash(name, length) >> (32 - bits)) & ~static_cast<uint32_t>(kLayerMemoWays - 1);
}

}  // namespace

int32_t FindLayerColor(const DxfLoadContext* context, const char* name, int32_t* color) {
  // Layers are only ever appended: while their count is what it was, the same name (byte
  // for byte) has the same answer.
  const int32_t count = context->layers.count;
  const size_t length = strlen(name);
  if (length >= static_cast<size_t>(kLayerMemoNameSize)) {
    const int32_t found = NameIndexFind(&context->layerIndex, context, LayerName, count, name);
    if (found >= 0) *color = LayerColor(context, found);
    return found;
  }
  const auto n = static_cast<int32_t>(length);
  uint32_t bits;
  LayerMemoEntry* const entries = MemoEntries(&context->layerMemo, count, &bits);
  // A name has a set of entries, the newest answer first: a few names that pick one set do
  // not push each other out (with pairs, a sixth of the look-ups in a load of 20,000 layers
  // missed for that).
  LayerMemoEntry* entry = &entries[MemoSet(name, n, bits)];
  auto holds = [&](const LayerMemoEntry* e) {
    return e->layerCount == count + 1 && e->length == n && SameBytes(e->name, name, n);
  };
  int32_t way = 0;
  while (way < kLayerMemoWays && !holds(entry + way)) ++way;
  if (way < kLayerMemoWays) {
    entry += way;
  } else {
    const int32_t found = NameIndexFind(&context->layerIndex, context, LayerName, count, name);
    memmove(entry + 1, entry, (kLayerMemoWays - 1) * sizeof *entry);
    memset(entry->name, 0, sizeof entry->name);
    memcpy(entry->name, name, length);
    entry->length = n;
    entry->layerCount = count + 1;
    entry->found = found;
    entry->color = LayerColor(context, found);
  }
  if (entry->found >= 0) *color = entry->color;
  return entry->found;
}

void PrefetchLayer(const LayerMemo* memo, const char* name) {
  if (!memo->entries) return;
  const size_t length = strlen(name);
  if (length >= static_cast<size_t>(kLayerMemoNameSize)) return;
  // The first two entries of its set: a set holds more than two names only rarely.
  const LayerMemoEntry* set = &memo->entries[MemoSet(name, static_cast<int32_t>(length), memo->bits)];
  __builtin_prefetch(set);
  __builtin_prefetch(set + 1);
}

int32_t FindLayer(const DxfLoadContext* context, const char* name) {
  // The LAYER table's duplicate test: each answer would lapse at the next layer, so none is
  // remembered.
  return NameIndexFind(&context->layerIndex, context, LayerName, context->layers.count, name);
}

int32_t IndexLayer(DxfLoadContext* context, int32_t element) {
  // A new layer changes the count, and with it every remembered answer lapses.
  return NameIndexAdd(&context->layerIndex, context, LayerName, context->layers.count, element);
}

void FreeLayerIndex(DxfLoadContext* context) {
  rkFree(context->layerMemo.grown);
  memset(&context->layerMemo, 0, sizeof context->layerMemo);
  NameIndexFree(&context->layerIndex);
}
