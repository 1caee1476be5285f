// LINE and POINT: one line object each; a POINT is a line whose two ends coincide.
// Thickness, extrusion and the POINT's angle are read and dropped.
#include <stddef.h>

#include "entities/entities.h"
#include "entities/registry.h"
#include "host/status.h"
#include "reader/groups.h"

namespace {

struct LineState {
  VkPoint start;  // 10, 20, 30
  VkPoint end;    // 11, 21, 31
};

constexpr GroupField kLineFields[] = {
    {10, kFieldFloat, offsetof(LineState, start) + offsetof(VkPoint, x)},
    {20, kFieldFloat, offsetof(LineState, start) + offsetof(VkPoint, y)},
    {30, kFieldFloat, offsetof(LineState, start) + offsetof(VkPoint, z)},
    {11, kFieldFloat, offsetof(LineState, end) + offsetof(VkPoint, x)},
    {21, kFieldFloat, offsetof(LineState, end) + offsetof(VkPoint, y)},
    {31, kFieldFloat, offsetof(LineState, end) + offsetof(VkPoint, z)},
};
constexpr GroupTable kLineTable = MakeGroupTable(kLineFields);

}  // namespace

int32_t ReadLineEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                       int32_t row) {
  LineState state = {};
  int32_t color = 0;
  const int32_t status = ReadColoredTableEntity(reader, context, &kLineTable,
                                                &state, nullptr, &color);
  if (status != kStatusOk) return status;
  if (color < 0) return kStatusOk;

  // A POINT's groups 11/21/31, if any, are overwritten by its position.
  if (RowKind(row) == kEntityPoint) vkPointCopy(&state.end, &state.start);
  return EmitLine(context, drawing, &state.start, &state.end, color);
}
