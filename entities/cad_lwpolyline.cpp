// LWPOLYLINE as CAD programs draw it: bulges as arcs, widths as filled polygons, the
// elevation and the extrusion's object plane.
#include <stddef.h>

#include "entities/cad.h"
#include "entities/entities.h"
#include "host/status.h"

namespace {

enum : int32_t { kLwClosed = 1 };

struct CadLwState {
  float x, y;            // 10, 20 of the vertex being read
  float startWidth;      // 40 of the last vertex
  float endWidth;        // 41 of the last vertex
  float bulge;           // 42 of the last vertex
  float constantWidth;   // 43
  float elevation;       // 38
  float extrusion[3];    // 210, 220, 230
  int32_t flags;         // 70
  int32_t xGiven, yGiven;
  CadVertexList* vertices;
};

constexpr GroupField kCadLwFields[] = {
    {10, kFieldFloat, offsetof(CadLwState, x)},
    {20, kFieldFloat, offsetof(CadLwState, y)},
    {38, kFieldFloat, offsetof(CadLwState, elevation)},
    {40, kFieldFloat, offsetof(CadLwState, startWidth)},
    {41, kFieldFloat, offsetof(CadLwState, endWidth)},
    {42, kFieldFloat, offsetof(CadLwState, bulge)},
    {43, kFieldFloat, offsetof(CadLwState, constantWidth)},
    {70, kFieldInt, offsetof(CadLwState, flags)},
    {210, kFieldFloat, offsetof(CadLwState, extrusion) + 0 * sizeof(float)},
    {220, kFieldFloat, offsetof(CadLwState, extrusion) + 1 * sizeof(float)},
    {230, kFieldFloat, offsetof(CadLwState, extrusion) + 2 * sizeof(float)},
};
constexpr GroupTable kCadLwTable = HookOnly(MakeGroupTable(kCadLwFields), {10, 20, 40, 41, 42});

// Width value that marks "not given": the constant width applies.
constexpr float kNoWidth = -1.0f;

// Out of the way of the hook, which runs at every group: the vertex of the 10 and 20 just
// read.
[[gnu::noinline]] int32_t AppendVertex(CadLwState* s) {
  s->xGiven = 0;
  s->yGiven = 0;
  CadVertex* v = AddCadVertex(s->vertices);
  if (!v) return kStatusNoMemory;
  v->x = s->x;
  v->y = s->y;
  v->z = 0.0f;
  v->bulge = 0.0f;
  v->startWidth = kNoWidth;
  v->endWidth = kNoWidth;
  return kStatusOk;
}

// A vertex is stored as soon as one 10 and one 20 have both arrived since the last one;
// its 40, 41 and 42, which follow them, go to the vertex stored last.
int32_t StoreVertex(void* state, int32_t code) {
  auto* s = static_cast<CadLwState*>(state);
  switch (code) {
    case 10: s->xGiven = 1; break;
    case 20: s->yGiven = 1; break;
    case 40:
    case 41:
    case 42: {
      const int32_t count = s->vertices->count;
      if (count == 0) return kStatusOk;
      CadVertex* last = &s->vertices->items[count - 1];
      if (code == 40) last->startWidth = s->startWidth;
      if (code == 41) last->endWidth = s->endWidth;
      if (code == 42) last->bulge = s->bulge;
      return kStatusOk;
    }
    default: return kStatusOk;
  }
  if (!s->xGiven || !s->yGiven) return kStatusOk;
  return AppendVertex(s);
}

int32_t ReadAndEmit(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                    CadVertexList* vertices) {
  CadLwState state = {};
  state.extrusion[2] = 1.0f;
  state.vertices = vertices;
  int32_t color = 0;
  const int32_t status = ReadColoredTableEntity(reader, context, &kCadLwTable, &state, StoreVertex, &color);
  if (status != kStatusOk) return status;
  if (color < 0) return kStatusOk;
  for (int32_t i = 0; i < vertices->count; ++i) {
    CadVertex* v = &vertices->items[i];
    v->z = state.elevation;
    if (v->startWidth == kNoWidth && v->endWidth == kNoWidth) {
      v->startWidth = v->endWidth = state.constantWidth;
    } else {
      if (v->startWidth == kNoWidth) v->startWidth = 0.0f;
      if (v->endWidth == kNoWidth) v->endWidth = 0.0f;
    }
  }
  const double extrusion[3] = {state.extrusion[0], state.extrusion[1], state.extrusion[2]};
  ObjectAxes axes;
  BuildObjectAxes(extrusion, &axes);
  return EmitCadPolyline(context, drawing, vertices, state.flags & kLwClosed, &axes, color);
}

}  // namespace

int32_t ReadCadLwPolylineEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                                int32_t) {
  CadVertexList vertices;
  InitCadVertexList(&vertices);
  const int32_t status = ReadAndEmit(reader, context, drawing, &vertices);
  FreeCadVertexList(&vertices);
  return status;
}
