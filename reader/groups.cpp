#include "reader/groups.h"

#include <string.h>

#include "host/status.h"
#include "reader/layer_index.h"

void InitCommonGroups(CommonGroups* common) {
  common->layer[0] = '\0';
  common->color = kColorAbsent;
  common->paperSpace = 0;
}

namespace {

int32_t ReadField(GroupReader* reader, int32_t type, void* target) {
  switch (type) {
    case kFieldString: return vkReadString(reader, static_cast<char*>(target));
    case kFieldText: return vkReadText(reader, static_cast<char*>(target));
    case kFieldInt: return vkReadInt(reader, static_cast<int32_t*>(target));
    default: return vkReadFloat(reader, static_cast<float*>(target));
  }
}

// Where the value of a group goes: a slot per code below kDirectCodeLimit, filled from the
// reader's field table once per entity, so each group costs one look-up instead of a scan.
constexpr int32_t kDirectCodeLimit = 128;
constexpr uint8_t kSlotNone = 0;           // not in the table: read as text and dropped
constexpr uint8_t kSlotPaperSpace = 253;   // group 67 into common
constexpr uint8_t kSlotLayer = 254;        // group 8 into common
constexpr uint8_t kSlotColor = 255;        // group 62 into common
constexpr int32_t kMaxSlottedField = 252;  // slot k names fields[k - 1]

// The first entry of the table with this code, or null.
const GroupField* ScanFields(const GroupField* fields, int32_t fieldCount, int32_t code) {
  for (int32_t i = 0; i < fieldCount; ++i)
    if (fields[i].code == code) return &fields[i];
  return nullptr;
}

}  // namespace

int32_t ReadEntityGroups(GroupReader* reader, CommonGroups* common, const GroupField* fields,
                         int32_t fieldCount, void* state, GroupHook hook) {
  static_assert(kSlotNone == 0);
  uint8_t slot[kDirectCodeLimit] = {};  // cleared by wide stores, not a string instruction
  // Entries the slots cannot name are found by a scan: codes past the slots (scanHigh), and
  // entries past kMaxSlottedField of an unusually long table (scanLow). Filling from the
  // end lets the first entry of a code win, as a scan would.
  bool scanHigh = false;
  bool scanLow = false;
  for (int32_t i = fieldCount - 1; i >= 0; --i) {
    const int32_t code = fields[i].code;
    if (code < 0 || code >= kDirectCodeLimit)
      scanHigh = true;
    else if (i >= kMaxSlottedField)
      scanLow = true;
    else
      slot[code] = static_cast<uint8_t>(i + 1);
  }
  // The common groups go to common ahead of the table.
  if (common) {
    slot[8] = kSlotLayer;
    slot[62] = kSlotColor;
    slot[67] = kSlotPaperSpace;
  }

  char scratch[kTextBufferSize];
  for (;;) {
    int32_t code = 0;
    if (!vkReadInt(reader, &code)) return kStatusReadFailed;
    if (code == 0) return vkUnreadGroup(reader, 0) ? kStatusOk : kStatusReadFailed;

    const bool direct = static_cast<uint32_t>(code) < static_cast<uint32_t>(kDirectCodeLimit);
    const uint8_t s = direct ? slot[code] : kSlotNone;
    int32_t ok;
    if (s != kSlotNone && s <= kMaxSlottedField) {
      const GroupField* field = &fields[s - 1];
      void* target = static_cast<char*>(state) + field->offset;
      ok = field->type == kFieldFloat ? vkReadFloat(reader, static_cast<float*>(target))
                                      : ReadField(reader, field->type, target);
    } else if (s == kSlotLayer) {
      ok = vkReadString(reader, common->layer);
    } else if (s == kSlotColor) {
      ok = vkReadInt(reader, &common->color);
    } else if (s == kSlotPaperSpace) {
      // Read as text, as every group nobody asked for: only an exact 1 is paper space.
      ok = vkReadString(reader, scratch);
      common->paperSpace = ok && strcmp(scratch, "1") == 0 ? 1 : 0;
    } else {
      const GroupField* field = (direct ? scanLow : scanHigh) ? ScanFields(fields, fieldCount, code) : nullptr;
      // A value nobody asked for needs no trimming.
      ok = field ? ReadField(reader, field->type, static_cast<char*>(state) + field->offset)
                 : vkReadText(reader, scratch);
    }
    if (!ok) return kStatusReadFailed;
    if (hook) {
      int32_t status = hook(state, code);
      if (status != kStatusOk) return status;
    }
  }
}

int32_t ReadColoredEntity(GroupReader* reader, const DxfLoadContext* context,
                          const GroupField* fields, int32_t fieldCount, void* state,
                          GroupHook hook, int32_t* color) {
  CommonGroups common;
  InitCommonGroups(&common);
  const int32_t status = ReadEntityGroups(reader, &common, fields, fieldCount, state, hook);
  if (status != kStatusOk) return status;
  *color = ResolveEntityColor(context, common.layer, common.color, context->mainDrawing);
  if (context->drawMode == kDrawCad && CadEntityHidden(context, &common)) *color = -1;
  return kStatusOk;
}

bool CadLayerHidden(const DxfLoadContext* context, const char* layer) {
  if (context->hiddenLayers == 0) return false;
  const int32_t found = FindLayer(context, layer);
  if (found < 0) return false;
  const auto* entry = static_cast<const LayerEntry*>(vkArrayGet(&context->layers, found));
  return entry && entry->color < 0;
}

bool CadEntityHidden(const DxfLoadContext* context, const CommonGroups* common) {
  if (common->paperSpace == 1 && context->mainDrawing) return true;
  return CadLayerHidden(context, common->layer);
}

int32_t ReadWithVertexList(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                           VertexListReader read) {
  GrowableArray vertices;
  vkArrayInit(&vertices, sizeof(VkPoint), kVertexGrowthStep);
  const int32_t status = read(reader, context, drawing, &vertices);
  vkArrayFree(&vertices);
  return status;
}

