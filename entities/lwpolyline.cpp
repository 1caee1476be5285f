// LWPOLYLINE: the vertices' x and y, the closed flag, the layer and the colour. Bulges
// and widths are not read, so every segment is a straight line with the one-unit pen.
#include <stddef.h>

#include "entities/cad.h"
#include "entities/entities.h"
#include "host/status.h"
#include "reader/groups.h"

namespace {

enum : int32_t { kLwClosed = 1 };

struct LwPolylineState {
  VkPoint pending;  // z stays 0
  int32_t flags;
  int32_t xGiven;
  int32_t yGiven;
  GrowableArray* vertices;
};

constexpr GroupField kLwPolylineFields[] = {
    {10, kFieldFloat, offsetof(LwPolylineState, pending) + offsetof(VkPoint, x)},
    {20, kFieldFloat, offsetof(LwPolylineState, pending) + offsetof(VkPoint, y)},
    {70, kFieldInt, offsetof(LwPolylineState, flags)},
};
constexpr GroupTable kLwPolylineTable = HookOnly(MakeGroupTable(kLwPolylineFields), {10, 20});

// A vertex is stored as soon as one 10 and one 20 have both arrived since the last one,
// in either order; a second 10 before its 20 replaces the first x.
int32_t StoreCompleteVertex(void* state, int32_t code) {
  auto* s = static_cast<LwPolylineState*>(state);
  if (code == 10) {
    s->xGiven = 1;
  } else if (code == 20) {
    s->yGiven = 1;
  } else {
    return kStatusOk;
  }
  if (!s->xGiven || !s->yGiven) return kStatusOk;
  s->xGiven = 0;
  s->yGiven = 0;
  return vkArrayAppend(s->vertices, &s->pending, sizeof s->pending) ? kStatusOk : kStatusNoMemory;
}

int32_t ReadAndEmitLwPolyline(GroupReader* reader, DxfLoadContext* context,
                              VectorDrawing* drawing, GrowableArray* vertices) {
  LwPolylineState state = {};
  state.vertices = vertices;
  int32_t color = 0;
  const int32_t status = ReadColoredTableEntity(reader, context, &kLwPolylineTable, &state,
                                                StoreCompleteVertex, &color);
  if (status != kStatusOk) return status;
  if (color < 0) return kStatusOk;
  // A single vertex is one line from the vertex to itself, closed or not.
  const int32_t closed = (state.flags & kLwClosed) || vertices->count == 1;
  return EmitPolylineSegments(context, drawing, vertices, closed, color);
}

}  // namespace

int32_t ReadLwPolylineEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                             int32_t row) {
  if (context->drawMode == kDrawCad) return ReadCadLwPolylineEntity(reader, context, drawing, row);
  return ReadWithVertexList(reader, context, drawing, ReadAndEmitLwPolyline);
}
