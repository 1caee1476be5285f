// The dispatch table, built from the entity registry's rows, and its lookup.
#include "entities/registry.h"

#include "entities/entities.h"
#include "reader/context.h"

#define DXF_DISPATCH_ROW(name, reader, kind, drawn, partOf, flags) {name, reader, kind, drawn, partOf, flags},
extern const EntityDispatchRow kEntityDispatchTable[kDispatchRows] = {DXF_ENTITY_ROWS(DXF_DISPATCH_ROW)};
#undef DXF_DISPATCH_ROW
static_assert(static_cast<int32_t>(kEntityKinds) == kDispatchRows, "the registry holds one row per dispatch row");

namespace {

// The rows by the first letter of their names: a chain per letter A to Z, and one for any
// other first byte, each in row order, built when compiling.
constexpr int32_t kOtherLetter = 26;
struct LetterChains {
  int8_t first[kOtherLetter + 1];
  int8_t next[kDispatchRows];
};

constexpr int32_t LetterOf(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return kOtherLetter;
}

#define DXF_ROW_NAME(name, reader, kind, drawn, partOf, flags) name,
constexpr const char* kRowNames[kDispatchRows] = {DXF_ENTITY_ROWS(DXF_ROW_NAME)};
#undef DXF_ROW_NAME

constexpr LetterChains BuildChains() {
  LetterChains chains{};
  for (int32_t letter = 0; letter <= kOtherLetter; ++letter) chains.first[letter] = -1;
  for (int32_t row = kDispatchRows - 1; row >= 0; --row) {
    const int32_t letter = LetterOf(kRowNames[row][0]);
    chains.next[row] = chains.first[letter];
    chains.first[letter] = static_cast<int8_t>(row);
  }
  return chains;
}
constexpr LetterChains kChains = BuildChains();
static_assert(kDispatchRows <= 127, "rows are chained by int8 numbers");

}  // namespace

int32_t FindDispatchRow(const char* name, int32_t passOver) {
  // The rows are tried in order; only those whose first letter matches are compared whole
  // (the table's names are upper case).
  const char first = name[0] >= 'a' && name[0] <= 'z' ? static_cast<char>(name[0] - 'a' + 'A') : name[0];
  for (int32_t row = kChains.first[LetterOf(first)]; row >= 0; row = kChains.next[row]) {
    const EntityDispatchRow& entry = kEntityDispatchTable[row];
    if (entry.name[0] != first || !entry.reader || (entry.flags & passOver)) continue;
    // Names mostly come in upper case, byte for byte a row's name: those need no folding.
    const char* a = entry.name + 1;
    const char* b = name + 1;
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    if (*a == *b || EqualsNoCase(a, b)) return row;
  }
  return -1;
}

int32_t RowKind(int32_t row) {
  return row >= 0 && row < kDispatchRows ? kEntityDispatchTable[row].kind : -1;
}
