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

}  // namespace

int32_t ReadEntityGroups(GroupReader* reader, CommonGroups* common, const GroupField* fields,
                         int32_t fieldCount, void* state, GroupHook hook) {
  char scratch[kTextBufferSize];
  for (;;) {
    int32_t code = 0;
    if (!vkReadInt(reader, &code)) return kStatusReadFailed;
    if (code == 0) return vkUnreadGroup(reader, 0) ? kStatusOk : kStatusReadFailed;

    int32_t ok;
    if (common && code == 8) {
      ok = vkReadString(reader, common->layer);
    } else if (common && code == 62) {
      ok = vkReadInt(reader, &common->color);
    } else if (common && code == 67) {
      // Read as text, as every group nobody asked for: only an exact 1 is paper space.
      ok = vkReadString(reader, scratch);
      common->paperSpace = ok && strcmp(scratch, "1") == 0 ? 1 : 0;
    } else {
      const GroupField* field = nullptr;
      for (int32_t i = 0; i < fieldCount; ++i) {
        if (fields[i].code == code) {
          field = &fields[i];
          break;
        }
      }
      ok = field ? ReadField(reader, field->type, static_cast<char*>(state) + field->offset)
                 : vkReadString(reader, scratch);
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

