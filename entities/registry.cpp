// The dispatch table, built from the entity registry's rows, and its lookup.
#include "entities/registry.h"

#include "entities/entities.h"
#include "reader/context.h"

#define DXF_DISPATCH_ROW(name, reader, kind, drawn, partOf, flags) {name, reader, kind, drawn, partOf, flags},
extern const EntityDispatchRow kEntityDispatchTable[kDispatchRows] = {DXF_ENTITY_ROWS(DXF_DISPATCH_ROW)};
#undef DXF_DISPATCH_ROW
static_assert(static_cast<int32_t>(kEntityKinds) == kDispatchRows, "the registry holds one row per dispatch row");

int32_t FindDispatchRow(const char* name, int32_t passOver) {
  // The rows are scanned in order; a row whose first letter differs is passed over
  // without the full comparison (the table's names are upper case).
  const char first = name[0] >= 'a' && name[0] <= 'z' ? static_cast<char>(name[0] - 'a' + 'A') : name[0];
  for (int32_t row = 0; row < kDispatchRows; ++row) {
    const EntityDispatchRow& entry = kEntityDispatchTable[row];
    if (entry.name[0] != first || !entry.reader || (entry.flags & passOver)) continue;
    if (EqualsNoCase(entry.name, name)) return row;
  }
  return -1;
}

int32_t RowKind(int32_t row) {
  return row >= 0 && row < kDispatchRows ? kEntityDispatchTable[row].kind : -1;
}
