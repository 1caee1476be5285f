/*
 * Reads the groups of one entity, up to the next code 0, into the caller's state and the common
 * fields. A GroupTable decides where each value goes: the slot look-up answers first, a linear
 * scan covers what the slots cannot name, and the rest is read and dropped so that the reader
 * stays in step. The coloured variants run the same loop, then turn the collected layer and colour
 * into a final colour, negative when cad mode hides the entity. The hidden tests and the vertex
 * list wrapper serve entity readers directly.
 */
#include "reader/groups.h"

#include <string.h>

#include "host/status.h"
#include "reader/layer_index.h"

// Has to run before the group loop, since a group the entity lacks leaves its field untouched. It
// also clears the memo, so a caller sets layerMemo after this call.
void InitCommonGroups(CommonGroups* common) {
  common->layer[0] = '\0';
  common->color = kColorAbsent;
  common->paperSpace = 0;
  common->layerMemo = nullptr;
}

namespace {

// The target must match the type, as the casts check nothing; any type other than the first three
// is read as a float.
int32_t ReadField(GroupReader* reader, int32_t type, void* target) {
  switch (type) {
    case kFieldString: return vkReadString(reader, static_cast<char*>(target));
    case kFieldText: return vkReadText(reader, static_cast<char*>(target));
    case kFieldInt: return vkReadInt(reader, static_cast<int32_t*>(target));
    default: return vkReadFloat(reader, static_cast<float*>(target));
  }
}

// The first entry of the table with this code, or null.
const GroupField* ScanFields(const GroupField* fields, int32_t fieldCount, int32_t code) {
  for (int32_t i = 0; i < fieldCount; ++i)
    if (fields[i].code == code) return &fields[i];
  return nullptr;
}

// The group loop, built apart for readers with a hook and those without one.
template <bool kHooked>
int32_t ReadGroupsWith(GroupReader* reader, CommonGroups* common, const GroupTable* table,
                       void* state, GroupHook hook) {
  const GroupField* const fields = table->fields;
  char scratch[kTextBufferSize];
  for (;;) {
    int32_t code = 0;
    if (!vkReadInt(reader, &code)) return kStatusReadFailed;
    // The 0 is pushed back because it already belongs to what follows the entity, and the next
    // read must find it.
    if (code == 0) return vkUnreadGroup(reader, 0) ? kStatusOk : kStatusReadFailed;

    // The unsigned cast lets one comparison refuse negative codes too: -1 becomes 4294967295, well
    // past 128.
    const bool direct = static_cast<uint32_t>(code) < static_cast<uint32_t>(kGroupSlotCodes);
    const uint8_t s = direct ? table->slot[code] : 0;
    int32_t ok;
    // Slots hold the index plus one, so that 0 can mean no entry: slot 1 leads to fields[0].
    if (s != 0 && s <= kGroupSlotFields) {
      const GroupField* field = &fields[s - 1];
      void* target = static_cast<char*>(state) + field->offset;
      ok = field->type == kFieldFloat ? vkReadFloat(reader, static_cast<float*>(target))
                                      : ReadField(reader, field->type, target);
    } else if (s == kGroupSlotLayer) {
      ok = vkReadString(reader, common->layer);
      if (common->layerMemo) PrefetchLayer(common->layerMemo, common->layer);
    } else if (s == kGroupSlotColor) {
      ok = vkReadInt(reader, &common->color);
    } else if (s == kGroupSlotPaperSpace) {
      // Read as text, as every group nobody asked for: only an exact 1 is paper space.
      ok = vkReadString(reader, scratch);
      common->paperSpace = ok && strcmp(scratch, "1") == 0 ? 1 : 0;
    } else {
      // The flags spare the scan when it could find nothing: code 210 is searched for only if the
      // table has an entry outside the slots' codes.
      const GroupField* field =
          (direct ? table->scanLow : table->scanHigh) ? ScanFields(fields, table->fieldCount, code) : nullptr;
      // A value nobody asked for needs no trimming.
      ok = field ? ReadField(reader, field->type, static_cast<char*>(state) + field->offset)
                 : vkReadText(reader, scratch);
    }
    if (!ok) return kStatusReadFailed;
    if constexpr (kHooked) {
      const bool hooked =
          direct ? (table->hookCodes[code / 32] >> (code % 32)) & 1u : table->hookHigh != 0;
      // One bit per code: 62 is bit 30 of word 1.
      if (hooked) {
        // The value is already stored when the hook runs. A status other than kStatusOk leaves at
        // once, without a push-back, so the reader then stands in the middle of the entity.
        const int32_t status = hook(state, code);
        if (status != kStatusOk) return status;
      }
    }
  }
}

}  // namespace

int32_t ReadTableGroups(GroupReader* reader, CommonGroups* common, const GroupTable* table,
                        void* state, GroupHook hook) {
  return hook ? ReadGroupsWith<true>(reader, common, table, state, hook)
              : ReadGroupsWith<false>(reader, common, table, state, nullptr);
}

int32_t ReadEntityGroups(GroupReader* reader, CommonGroups* common, const GroupField* fields,
                         int32_t fieldCount, void* state, GroupHook hook) {
  // With common set, groups 8, 62 and 67 go there even if the field table lists them; with null,
  // they are treated like any other code.
  const GroupTable table = BuildGroupTable(fields, fieldCount, common != nullptr);
  return ReadTableGroups(reader, common, &table, state, hook);
}

int32_t ReadColoredTableEntity(GroupReader* reader, const DxfLoadContext* context,
                               const GroupTable* table, void* state, GroupHook hook,
                               int32_t* color) {
  CommonGroups common;
  InitCommonGroups(&common);
  common.layerMemo = &context->layerMemo;
  const int32_t status = ReadTableGroups(reader, &common, table, state, hook);
  if (status != kStatusOk) return status;
  *color = ResolveEntityColor(context, common.layer, common.color, context->mainDrawing);
  // This overrides the resolved colour, so callers need to test only for a negative value. On a
  // failed status *color is not written.
  if (context->drawMode == kDrawCad && CadEntityHidden(context, &common)) *color = -1;
  return kStatusOk;
}

int32_t ReadColoredEntity(GroupReader* reader, const DxfLoadContext* context,
                          const GroupField* fields, int32_t fieldCount, void* state,
                          GroupHook hook, int32_t* color) {
  const GroupTable table = BuildGroupTable(fields, fieldCount, true);
  return ReadColoredTableEntity(reader, context, &table, state, hook, color);
}

bool CadLayerHidden(const DxfLoadContext* context, const char* layer) {
  if (context->hiddenLayers == 0) return false;
  // A negative colour marks a hidden layer; a layer that is not found counts as visible.
  int32_t color;
  return FindLayerColor(context, layer, &color) >= 0 && color < 0;
}

bool CadEntityHidden(const DxfLoadContext* context, const CommonGroups* common) {
  // Outside the main drawing group 67 is ignored and only the layer decides.
  if (common->paperSpace == 1 && context->mainDrawing) return true;
  return CadLayerHidden(context, common->layer);
}

int32_t ReadWithVertexList(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                           VertexListReader read) {
  GrowableArray vertices;
  vkArrayInit(&vertices, sizeof(VkPoint), kVertexGrowthStep);
  // The list lives only for this call, so the reader must not keep pointers into it.
  const int32_t status = read(reader, context, drawing, &vertices);
  vkArrayFree(&vertices);
  return status;
}

