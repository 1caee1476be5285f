// The name index: FNV-1a over the name as EqualsNoCase compares it (a to z folded to
// A to Z), linear probing, the table doubled when it would be more than half full. Each
// slot is a pair: the element number plus one, and the name's hash, so that names are
// compared only where the hashes agree (names equal but for case hash alike).
#include "reader/name_index.h"

#include "host/limits.h"
#include "host/rk.h"
#include "host/status.h"

namespace {

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

uint32_t HashName(const char* name) {
  uint32_t hash = 2166136261u;
  for (; *name; ++name) {
    hash ^= static_cast<uint8_t>(Fold(*name));
    hash *= 16777619u;
  }
  return hash;
}

int32_t Scan(const DxfLoadContext* context, IndexedName nameOf, int32_t count, const char* name) {
  for (int32_t i = 0; i < count; ++i) {
    const char* candidate = nameOf(context, i);
    if (candidate && EqualsNoCase(candidate, name)) return i;
  }
  return -1;
}

void Insert(int32_t* slots, uint32_t slotCount, uint32_t hash, int32_t element) {
  const uint32_t mask = slotCount - 1;
  uint32_t at = hash & mask;
  while (slots[2 * at] != 0) at = (at + 1) & mask;
  slots[2 * at] = element + 1;
  slots[2 * at + 1] = static_cast<int32_t>(hash);
}

// A table of slotCount slots holding the elements 0 .. count - 1; false when no memory.
bool Rebuild(NameIndex* index, const DxfLoadContext* context, IndexedName nameOf, uint32_t slotCount,
             int32_t count) {
  auto* slots = static_cast<int32_t*>(rkAlloc(2 * slotCount * sizeof(int32_t)));
  if (!slots) return false;
  for (uint32_t i = 0; i < 2 * slotCount; ++i) slots[i] = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* name = nameOf(context, i);
    if (name) Insert(slots, slotCount, HashName(name), i);
  }
  rkFree(index->slots);
  index->slots = slots;
  index->slotCount = static_cast<int32_t>(slotCount);
  index->indexed = count;
  return true;
}

}  // namespace

int32_t NameIndexFind(const NameIndex* index, const DxfLoadContext* context, IndexedName nameOf,
                      int32_t count, const char* name) {
  if (!index->slots || index->indexed != count) return Scan(context, nameOf, count, name);
  const uint32_t mask = static_cast<uint32_t>(index->slotCount) - 1;
  // Names equal but for case hash alike; the lowest element among the hits is the one a
  // scan finds first.
  int32_t found = -1;
  const uint32_t hash = HashName(name);
  for (uint32_t at = hash & mask; index->slots[2 * at] != 0; at = (at + 1) & mask) {
    const int32_t element = index->slots[2 * at] - 1;
    if (static_cast<uint32_t>(index->slots[2 * at + 1]) != hash || (found >= 0 && element > found)) continue;
    const char* candidate = nameOf(context, element);
    if (candidate && EqualsNoCase(candidate, name)) found = element;
  }
  return found;
}

int32_t NameIndexAdd(NameIndex* index, const DxfLoadContext* context, IndexedName nameOf,
                     int32_t count, int32_t element) {
  // The index covers the elements from the first on, or none: elements stored without it
  // leave NameIndexFind to its scan.
  const int32_t indexed = index->slots ? index->indexed : 0;
  if (element != count - 1 || element != indexed) {
    NameIndexFree(index);
    return kStatusOk;
  }
  const uint32_t slotCount = static_cast<uint32_t>(index->slotCount);
  const char* name = nameOf(context, element);
  if (index->slots && name && static_cast<uint32_t>(count) * 2 <= slotCount) {
    Insert(index->slots, slotCount, HashName(name), element);
    index->indexed = count;
    return kStatusOk;
  }
  uint32_t grown = slotCount ? slotCount * 2 : kNameIndexFirstSlots;
  while (grown < static_cast<uint32_t>(count) * 2) grown *= 2;
  if (grown > kNameIndexMaxSlots || !Rebuild(index, context, nameOf, grown, count)) {
    NameIndexFree(index);
    return kStatusNoMemory;
  }
  return kStatusOk;
}

void NameIndexFree(NameIndex* index) {
  rkFree(index->slots);
  index->slots = nullptr;
  index->slotCount = 0;
  index->indexed = 0;
}
