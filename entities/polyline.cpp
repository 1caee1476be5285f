// POLYLINE with its VERTEX entities and the SEQEND that closes them: ordinary polylines
// become lines, polygon meshes one outlined polygon per cell, and the face records of a
// polyface mesh outlined polygons as they are read.
#include <stddef.h>

#include "entities/cad.h"
#include "entities/entities.h"
#include "host/status.h"
#include "reader/groups.h"

namespace {

// Polyline flags (group 70 of the POLYLINE).
enum : int32_t {
  kPolylineClosed = 1,       // for a polygon mesh: closed in the M direction
  kPolygonMesh = 16,
  kPolyline3d = 8,
  kMeshClosedN = 32,
  kPolyfaceMesh = 64,
};

// A vertex width that the VERTEX did not give: the POLYLINE's default applies.
constexpr float kNoWidth = -1.0f;

// Vertex flags (group 70 of a VERTEX): any of the low seven bits makes a location vertex,
// bit 128 alone a face record.
enum : int32_t {
  kLocationVertexBits = 0x7f,
  kFaceRecord = 128,
};

struct PolylineState {
  // The POLYLINE's own groups.
  VkPoint headerPoint;
  int32_t verticesFollow;
  int32_t flags;
  int32_t meshM;
  int32_t meshN;
  // The VERTEX being read.
  VkPoint location;
  int32_t vertexFlags;
  int32_t face[4];  // face[3] stays 0 unless group 74 gives another value
  // What cad mode draws of a 2-D polyline: widths, bulges, the object plane.
  float defaultStartWidth;  // 40 of the POLYLINE
  float defaultEndWidth;    // 41 of the POLYLINE
  float extrusion[3];       // 210, 220, 230 of the POLYLINE
  float startWidth;         // 40 of the VERTEX
  float endWidth;           // 41 of the VERTEX
  float bulge;              // 42 of the VERTEX
  CadVertexList* cadVertices;  // beside the vertex list in cad mode, or null
};

constexpr GroupField kHeaderFields[] = {
    {10, kFieldFloat, offsetof(PolylineState, headerPoint) + offsetof(VkPoint, x)},
    {20, kFieldFloat, offsetof(PolylineState, headerPoint) + offsetof(VkPoint, y)},
    {30, kFieldFloat, offsetof(PolylineState, headerPoint) + offsetof(VkPoint, z)},
    {66, kFieldInt, offsetof(PolylineState, verticesFollow)},
    {70, kFieldInt, offsetof(PolylineState, flags)},
    {71, kFieldInt, offsetof(PolylineState, meshM)},
    {72, kFieldInt, offsetof(PolylineState, meshN)},
    {40, kFieldFloat, offsetof(PolylineState, defaultStartWidth)},
    {41, kFieldFloat, offsetof(PolylineState, defaultEndWidth)},
    {210, kFieldFloat, offsetof(PolylineState, extrusion) + 0 * sizeof(float)},
    {220, kFieldFloat, offsetof(PolylineState, extrusion) + 1 * sizeof(float)},
    {230, kFieldFloat, offsetof(PolylineState, extrusion) + 2 * sizeof(float)},
};
constexpr GroupTable kHeaderTable = MakeGroupTable(kHeaderFields);

constexpr GroupField kVertexFields[] = {
    {10, kFieldFloat, offsetof(PolylineState, location) + offsetof(VkPoint, x)},
    {20, kFieldFloat, offsetof(PolylineState, location) + offsetof(VkPoint, y)},
    {30, kFieldFloat, offsetof(PolylineState, location) + offsetof(VkPoint, z)},
    {70, kFieldInt, offsetof(PolylineState, vertexFlags)},
    {71, kFieldInt, offsetof(PolylineState, face) + 0 * sizeof(int32_t)},
    {72, kFieldInt, offsetof(PolylineState, face) + 1 * sizeof(int32_t)},
    {73, kFieldInt, offsetof(PolylineState, face) + 2 * sizeof(int32_t)},
    {74, kFieldInt, offsetof(PolylineState, face) + 3 * sizeof(int32_t)},
    {40, kFieldFloat, offsetof(PolylineState, startWidth)},
    {41, kFieldFloat, offsetof(PolylineState, endWidth)},
    {42, kFieldFloat, offsetof(PolylineState, bulge)},
};
constexpr GroupTable kVertexTable = MakeGroupTable(kVertexFields);

// The colour of the polyline or face as read so far; negative when it is not drawn (in
// cad mode also in paper space or on a frozen or switched-off layer).
int32_t PolylineColor(const DxfLoadContext* context, const CommonGroups* common) {
  if (context->drawMode == kDrawCad && CadEntityHidden(context, common)) return -1;
  return ResolveEntityColor(context, common->layer, common->color, context->mainDrawing);
}

const VkPoint* VertexAt(const GrowableArray* vertices, int64_t index) {
  if (index < 0 || index >= vertices->count) return nullptr;
  return static_cast<const VkPoint*>(vkArrayGet(vertices, static_cast<int32_t>(index)));
}

// A face index as a list position: its absolute value, and 1 when that lies outside
// the vertices stored so far; vertex number k is list element k - 1.
int32_t FaceCorner(int32_t index, int32_t stored) {
  const int64_t magnitude = index < 0 ? -static_cast<int64_t>(index) : index;
  return (magnitude < 1 || magnitude > stored) ? 0 : static_cast<int32_t>(magnitude - 1);
}

int32_t EmitFaceRecord(DxfLoadContext* context, VectorDrawing* drawing,
                       const GrowableArray* vertices, const PolylineState* state,
                       const CommonGroups* common) {
  const int32_t stored = vertices->count;
  const int32_t a = FaceCorner(state->face[0], stored);
  const int32_t b = FaceCorner(state->face[1], stored);
  const int32_t c = FaceCorner(state->face[2], stored);
  if (a == b || b == c || a == c) return kStatusOk;

  const int32_t color = PolylineColor(context, common);
  if (color < 0) return kStatusOk;

  // Without a fourth index the face is a triangle that repeats its third corner.
  const int32_t d = (stored > 3 && state->face[3] != 0) ? FaceCorner(state->face[3], stored) : c;
  const VkPoint* corners[4] = {VertexAt(vertices, a), VertexAt(vertices, b),
                               VertexAt(vertices, c), VertexAt(vertices, d)};
  for (const VkPoint* corner : corners) {
    if (!corner) return kStatusOk;
  }
  return EmitPolygon(context, drawing, corners[0], corners[1], corners[2], corners[3], 0, color);
}

// Reads one VERTEX's groups and stores or draws it. The code 0 that ends it is pushed back.
int32_t ReadVertex(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                   GrowableArray* vertices, PolylineState* state, CommonGroups* common) {
  state->location = VkPoint{};
  state->vertexFlags = 0;
  state->face[0] = state->face[1] = state->face[2] = 1;
  state->face[3] = 0;
  state->startWidth = kNoWidth;
  state->endWidth = kNoWidth;
  state->bulge = 0.0f;
  const int32_t status =
      ReadTableGroups(reader, common, &kVertexTable, state, nullptr);
  if (status != kStatusOk || !state->verticesFollow) return status;

  const int32_t flags = state->vertexFlags;
  if (flags == 0 || (flags & kLocationVertexBits)) {
    VkPoint vertex = {};
    vertex.x = state->location.x + state->headerPoint.x;
    vertex.y = state->location.y + state->headerPoint.y;
    vertex.z = state->location.z + state->headerPoint.z;
    if (!vkArrayAppend(vertices, &vertex, sizeof vertex)) return kStatusNoMemory;
    if (!state->cadVertices) return kStatusOk;
    CadVertex* cad = AddCadVertex(state->cadVertices);
    if (!cad) return kStatusNoMemory;
    cad->x = vertex.x;
    cad->y = vertex.y;
    cad->z = vertex.z;
    cad->bulge = state->bulge;
    cad->startWidth = state->startWidth == kNoWidth ? state->defaultStartWidth : state->startWidth;
    cad->endWidth = state->endWidth == kNoWidth ? state->defaultEndWidth : state->endWidth;
    return kStatusOk;
  }
  if (flags & kFaceRecord) return EmitFaceRecord(context, drawing, vertices, state, common);
  return kStatusOk;
}

// One outlined polygon per mesh cell, rows outer and columns inner; vertex (r, c) is list
// element r * N + c, and closed directions wrap to row 0 or column 0. The counts come from
// the file, so the loops stop at the last stored vertex instead of walking M x N cells.
int32_t EmitMeshCells(DxfLoadContext* context, VectorDrawing* drawing,
                      const GrowableArray* vertices, const PolylineState* state, int32_t color) {
  const int64_t rows = state->meshM;
  const int64_t columns = state->meshN;
  const int64_t lastRow = rows - 2 + ((state->flags & kPolylineClosed) ? 1 : 0);
  const int64_t lastColumn = columns - 2 + ((state->flags & kMeshClosedN) ? 1 : 0);
  if (lastRow < 0 || lastColumn < 0) return kStatusOk;  // also rules out M or N below 1

  const int64_t stored = vertices->count;
  for (int64_t r = 0; r <= lastRow && r * columns < stored; ++r) {
    const int64_t next = (r + 1) % rows;
    for (int64_t c = 0; c <= lastColumn && r * columns + c < stored; ++c) {
      const int64_t right = (c + 1) % columns;
      const VkPoint* corners[4] = {
          VertexAt(vertices, r * columns + c), VertexAt(vertices, r * columns + right),
          VertexAt(vertices, next * columns + right), VertexAt(vertices, next * columns + c)};
      if (!corners[0] || !corners[1] || !corners[2] || !corners[3]) continue;
      const int32_t status =
          EmitPolygon(context, drawing, corners[0], corners[1], corners[2], corners[3], 0, color);
      if (status != kStatusOk) return status;
    }
  }
  return kStatusOk;
}

int32_t ReadAndEmitWith(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                        GrowableArray* vertices, CadVertexList* cadVertices) {
  CommonGroups common;
  InitCommonGroups(&common);
  PolylineState state = {};
  state.extrusion[2] = 1.0f;
  state.cadVertices = cadVertices;
  int32_t status =
      ReadTableGroups(reader, &common, &kHeaderTable, &state, nullptr);
  if (status != kStatusOk) return status;

  int32_t code = 0;
  char name[kTextBufferSize];
  status = ReadGroupPair(reader, &code, name);
  if (status != kStatusOk) return status;
  // Only a name pair continues the sequence: the pair after a SEQEND is normally its
  // first group, which ends the sequence whatever its value.
  for (;;) {
    const bool vertex = code == 0 && EqualsNoCase(name, "VERTEX");
    if (!vertex && !(code == 0 && EqualsNoCase(name, "SEQEND"))) break;
    if (vertex) {
      status = ReadVertex(reader, context, drawing, vertices, &state, &common);
      if (status != kStatusOk) return status;
    }
    status = ReadGroupPair(reader, &code, name);
    if (status != kStatusOk) return status;
  }
  // A name pair that ended the sequence (a SEQEND without groups, vertices followed by
  // another entity, or the section's end) belongs to the parser.
  if (code == 0) HoldPair(context, code, name);

  if (!state.verticesFollow || vertices->count == 0) return kStatusOk;
  const int32_t color = PolylineColor(context, &common);
  if (color < 0) return kStatusOk;
  if (cadVertices && !(state.flags & (kPolyline3d | kPolygonMesh | kPolyfaceMesh))) {
    const double extrusion[3] = {state.extrusion[0], state.extrusion[1], state.extrusion[2]};
    ObjectAxes axes;
    BuildObjectAxes(extrusion, &axes);
    return EmitCadPolyline(context, drawing, cadVertices, state.flags & kPolylineClosed, &axes, color);
  }
  if (state.flags & kPolygonMesh) return EmitMeshCells(context, drawing, vertices, &state, color);
  // A polyface mesh is drawn by its faces alone.
  if (state.flags & kPolyfaceMesh) return kStatusOk;
  return EmitPolylineSegments(context, drawing, vertices, state.flags & kPolylineClosed, color);
}

int32_t ReadAndEmitPolyline(GroupReader* reader, DxfLoadContext* context,
                            VectorDrawing* drawing, GrowableArray* vertices) {
  return ReadAndEmitWith(reader, context, drawing, vertices, nullptr);
}

// Cad mode keeps each location vertex's bulge and widths beside the vertex list.
int32_t ReadAndEmitCadPolyline(GroupReader* reader, DxfLoadContext* context,
                               VectorDrawing* drawing, GrowableArray* vertices) {
  CadVertexList cadVertices;
  InitCadVertexList(&cadVertices);
  const int32_t status = ReadAndEmitWith(reader, context, drawing, vertices, &cadVertices);
  FreeCadVertexList(&cadVertices);
  return status;
}

}  // namespace

int32_t EmitPolylineSegments(DxfLoadContext* context, VectorDrawing* drawing,
                             const GrowableArray* vertices, int32_t closed, int32_t color) {
  const int32_t count = vertices->count;
  if (count == 0) return kStatusOk;
  const int32_t segments = closed ? count : count - 1;
  // One pen for all; a start that is the end of the segment before was clip-tested there.
  int32_t pen = -1;
  const VkPoint* tested = nullptr;
  const VkPoint* to = VertexAt(vertices, 0);
  for (int32_t i = 0; i < segments; ++i) {
    const VkPoint* from = to;  // vertex i, the end of the segment before
    to = VertexAt(vertices, i + 1 == count ? 0 : i + 1);
    if (!from || !to) continue;
    const int32_t status = EmitRunLine(context, drawing, from, to, color, &pen, from != tested ? 1 : 0);
    if (status != kStatusOk) return status;
    tested = to;
  }
  return kStatusOk;
}

int32_t ReadPolylineEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                           int32_t) {
  return ReadWithVertexList(reader, context, drawing,
                            context->drawMode == kDrawCad ? ReadAndEmitCadPolyline : ReadAndEmitPolyline);
}
