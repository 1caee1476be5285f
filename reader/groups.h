// One group loop for every entity reader, driven by a small table of codes and fields.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "reader/context.h"

// The groups every entity carries.
struct CommonGroups {
  char layer[kTextBufferSize];  // group 8, empty when absent
  int32_t color;                // group 62, kColorAbsent when absent
  int32_t paperSpace;           // group 67, 0 when absent (model space)
  // The layer memo to bring the layer's entry in from as soon as group 8 is read, so that
  // it is at hand when the entity's colour is resolved; null for none.
  const LayerMemo* layerMemo;
};
void InitCommonGroups(CommonGroups* common);

enum GroupFieldType : int32_t {
  kFieldString = 0,  // vkReadString into a kTextBufferSize buffer
  kFieldText = 1,    // vkReadText into a kTextBufferSize buffer
  kFieldInt = 2,     // vkReadInt into an int32_t
  kFieldFloat = 3,   // vkReadFloat into a float
};

// Group code → where its value goes, as an offset into the reader's working state.
struct GroupField {
  int32_t code;
  int32_t type;
  size_t offset;
};

// How ReadEntityGroups finds where a group goes: a slot per code below kGroupSlotCodes
// (0: not in the table; 1 to kGroupSlotFields: fields[slot - 1]; the rest: the common
// groups), and a scan of the table for the entries the slots cannot name.
enum : int32_t {
  kGroupSlotCodes = 128,
  kGroupSlotFields = 252,
  kGroupSlotPaperSpace = 253,  // group 67 into common
  kGroupSlotLayer = 254,       // group 8 into common
  kGroupSlotColor = 255,       // group 62 into common
};
struct GroupTable {
  const GroupField* fields;
  int32_t fieldCount;
  uint8_t slot[kGroupSlotCodes];
  uint8_t scanHigh;  // 1 when an entry's code lies past the slots
  uint8_t scanLow;   // 1 when an entry lies past kGroupSlotFields of a long table
  // The codes below kGroupSlotCodes after whose groups a hook is called, a bit each, and
  // whether it is called after the groups of higher codes: all of them unless the table
  // names the few its hook acts on (HookOnly).
  uint8_t hookHigh;
  uint32_t hookCodes[kGroupSlotCodes / 32];
};

// The look-up of a field table, with the common groups in their slots when common is set.
// Filling from the end lets the first entry of a code win, as a scan would.
constexpr GroupTable BuildGroupTable(const GroupField* fields, int32_t fieldCount, bool common) {
  GroupTable table{fields, fieldCount, {}, 0, 0, 1, {}};
  for (uint32_t& bits : table.hookCodes) bits = ~0u;
  for (int32_t i = fieldCount - 1; i >= 0; --i) {
    const int32_t code = fields[i].code;
    if (code < 0 || code >= kGroupSlotCodes)
      table.scanHigh = 1;
    else if (i >= kGroupSlotFields)
      table.scanLow = 1;
    else
      table.slot[code] = static_cast<uint8_t>(i + 1);
  }
  if (common) {
    table.slot[8] = kGroupSlotLayer;
    table.slot[62] = kGroupSlotColor;
    table.slot[67] = kGroupSlotPaperSpace;
  }
  return table;
}

// The look-up of a constant field table, made when the program is built; for readers that
// always pass their common groups.
template <size_t N>
constexpr GroupTable MakeGroupTable(const GroupField (&fields)[N]) {
  return BuildGroupTable(fields, static_cast<int32_t>(N), true);
}

// The table with its hook called only after the groups of these codes: for a hook that
// does nothing after any other group, which then costs no call.
template <size_t N>
constexpr GroupTable HookOnly(GroupTable table, const int32_t (&codes)[N]) {
  table.hookHigh = 0;
  for (uint32_t& bits : table.hookCodes) bits = 0;
  for (const int32_t code : codes) {
    if (code >= 0 && code < kGroupSlotCodes) {
      table.hookCodes[code / 32] |= 1u << (code % 32);
    } else {
      table.hookHigh = 1;
    }
  }
  return table;
}

// Called after each group that was read (code is that group's code), or after those of
// the codes its table names (HookOnly); a result other than 1 ends the loop with that status.
typedef int32_t (*GroupHook)(void* state, int32_t code);

// Reads an entity's groups up to the next code 0 and pushes that code back. Groups 8 and
// 62 go to common (when common is not null), the codes of the table to state, every other
// value is read as text and dropped; group 67 goes to common too. Returns 1, -7 on a failed read or push-back, or the
// hook's status.
int32_t ReadEntityGroups(GroupReader* reader, CommonGroups* common, const GroupField* fields,
                         int32_t fieldCount, void* state, GroupHook hook);

// ReadEntityGroups with the look-up of its field table made beforehand (common not null).
int32_t ReadTableGroups(GroupReader* reader, CommonGroups* common, const GroupTable* table,
                        void* state, GroupHook hook);

// ReadEntityGroups with the entity's own layer and colour groups, then its colour resolved
// for the drawing being read (negative when the entity is not drawn). Returns 1 with
// *colour set, or the group loop's status.
int32_t ReadColoredEntity(GroupReader* reader, const DxfLoadContext* context,
                          const GroupField* fields, int32_t fieldCount, void* state,
                          GroupHook hook, int32_t* color);
// ReadColoredEntity with the look-up of its field table made beforehand.
int32_t ReadColoredTableEntity(GroupReader* reader, const DxfLoadContext* context,
                               const GroupTable* table, void* state, GroupHook hook,
                               int32_t* color);

// Whether an entity is left out in cad mode: in paper space (group 67 = 1) while the main
// drawing is read, or on a layer that is frozen or switched off.
bool CadEntityHidden(const DxfLoadContext* context, const CommonGroups* common);
// Whether the layer of that name is frozen or switched off.
bool CadLayerHidden(const DxfLoadContext* context, const char* layer);

// The entries of a field table.
template <typename T, size_t N>
constexpr int32_t CountOf(const T (&)[N]) {
  return static_cast<int32_t>(N);
}

// A reader that fills a list of VkPoint vertices and draws from it.
typedef int32_t (*VertexListReader)(GroupReader* reader, DxfLoadContext* context,
                                    VectorDrawing* drawing, GrowableArray* vertices);
// Runs the reader with an empty vertex list and releases the list after it, on every path.
int32_t ReadWithVertexList(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                           VertexListReader read);
