// CAD-faithful drawing (DXFFLT_DRAW=cad): the readers and emitters that draw curves,
// placement, widths and visibility as CAD programs do. The readers of the filter's own
// drawing hand over to these when the load context's draw mode is kDrawCad.
#pragma once
#include <stdint.h>

#include "entities/curves.h"
#include "entities/entities.h"
#include "host/status.h"
#include "reader/groups.h"
#include "reader/context.h"

// A polyline vertex in object coordinates with what its segment to the next vertex needs,
// each value as the reader gave it.
struct CadVertex {
  float x;
  float y;
  float z;           // the elevation of the vertex
  float bulge;       // of the segment that starts here
  float startWidth;  // of the segment that starts here
  float endWidth;
};
static_assert(sizeof(CadVertex) == 24);

// The vertices of a polyline as they are read: in the list's own room while they fit,
// then in a block (rkAlloc) that doubles as it fills.
enum : int32_t { kCadLocalVertices = 64 };
struct CadVertexList {
  CadVertex* items;
  int32_t count;
  int32_t capacity;
  CadVertex local[kCadLocalVertices];
};
void InitCadVertexList(CadVertexList* list);
// Releases the block, if any, and leaves the list empty.
void FreeCadVertexList(CadVertexList* list);
// Room for one more vertex: false when there is no memory for it (the list is as it was).
bool GrowCadVertexList(CadVertexList* list);
// The next vertex of the list, for the caller to fill in place (a vertex made elsewhere and
// copied in whole would be read back before its fields' writes are done); null when there
// is no memory for it.
inline CadVertex* AddCadVertex(CadVertexList* list) {
  if (list->count == list->capacity && !GrowCadVertexList(list)) return nullptr;
  return &list->items[list->count++];
}

// World coordinates of an object-coordinate point, as the kernel holds them.
VkPoint CadWorldPoint(const ObjectAxes* axes, double x, double y, double z);

// The segments through the vertices of the list (and back to the first when closed;
// one zero-length line for a single vertex): bulges as arc objects (or lines along the
// arc when the extrusion tilts the plane), wide segments as filled polygons. Returns 1 or
// the first emitter status that is not.
int32_t EmitCadPolyline(DxfLoadContext* context, VectorDrawing* drawing, const CadVertexList* vertices,
                        int32_t closed, const ObjectAxes* axes, int32_t color);

// A circular arc of the object plane: centre, radius, start angle and signed sweep in
// radians (whole: the full circle), at the elevation. Up or down the extrusion gives an
// arc object, the right way round; any other direction lines along the arc in space.
// byEnds: the clip test takes the arc's ends (a bulge) instead of its centre (an ARC).
int32_t EmitCadArc(DxfLoadContext* context, VectorDrawing* drawing, const ObjectAxes* axes, double cx,
                   double cy, double elevation, double radius, double startAngle, double sweep,
                   int32_t whole, int32_t byEnds, int32_t color);

// Lines through points given one at a time (a CurveSink); the first point only starts.
struct CadLineChain {
  DxfLoadContext* context;
  VectorDrawing* drawing;
  int32_t color;
  int32_t started;
  int32_t pen;  // of the chain's lines, once the first has added it
  VkPoint previous;
};
void StartLineChain(CadLineChain* chain, DxfLoadContext* context, VectorDrawing* drawing, int32_t color);
int32_t AddToLineChain(void* chain, const CurvePoint* point);
// The same, drawn into the loop that makes the points.
inline int32_t ChainPoint(CadLineChain* chain, const CurvePoint& point) {
  VkPoint next = {};
  next.x = static_cast<float>(point.x);
  next.y = static_cast<float>(point.y);
  next.z = static_cast<float>(point.z);
  int32_t status = kStatusOk;
  // Each point is clip-tested once: the first as the first line's start, then as ends.
  if (chain->started) {
    status = EmitRunLine(chain->context, chain->drawing, &chain->previous, &next, chain->color, &chain->pen,
                         chain->started == 1 ? 1 : 0);
    chain->started = 2;
  } else {
    chain->started = 1;
  }
  chain->previous = next;
  return status;
}

// The cad-mode readers.
int32_t ReadCadArcEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
int32_t ReadCadLwPolylineEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                                int32_t row);
int32_t ReadSplineEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row);
