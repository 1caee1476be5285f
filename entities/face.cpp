// 3DFACE, SOLID and TRACE: one four-cornered polygon each (filled for a SOLID only), or,
// for a 3DFACE with invisible edges, one line per visible edge. SOLID and TRACE give their
// third and fourth corners crosswise; they are exchanged into outline order here.
#include <stddef.h>

#include "entities/cad.h"
#include "entities/entities.h"
#include "entities/registry.h"
#include "host/status.h"
#include "reader/groups.h"

namespace {

// A coordinate the file did not give.
constexpr float kMissingCoordinate = -100000.0f;

enum : int32_t { kCorners = 4 };

struct FaceState {
  VkPoint corners[kCorners];  // 10..13, 20..23, 30..33
  int32_t edgeFlags;          // 70: bit 1 << i hides the edge from corner i to corner i + 1
  float extrusion[3];         // 210, 220, 230: the object plane of a SOLID or TRACE (cad mode)
};

constexpr size_t CornerField(int32_t corner, size_t axis) {
  return offsetof(FaceState, corners) + sizeof(VkPoint) * static_cast<size_t>(corner) + axis;
}

constexpr GroupField kFaceFields[] = {
    {10, kFieldFloat, CornerField(0, offsetof(VkPoint, x))},
    {20, kFieldFloat, CornerField(0, offsetof(VkPoint, y))},
    {30, kFieldFloat, CornerField(0, offsetof(VkPoint, z))},
    {11, kFieldFloat, CornerField(1, offsetof(VkPoint, x))},
    {21, kFieldFloat, CornerField(1, offsetof(VkPoint, y))},
    {31, kFieldFloat, CornerField(1, offsetof(VkPoint, z))},
    {12, kFieldFloat, CornerField(2, offsetof(VkPoint, x))},
    {22, kFieldFloat, CornerField(2, offsetof(VkPoint, y))},
    {32, kFieldFloat, CornerField(2, offsetof(VkPoint, z))},
    {13, kFieldFloat, CornerField(3, offsetof(VkPoint, x))},
    {23, kFieldFloat, CornerField(3, offsetof(VkPoint, y))},
    {33, kFieldFloat, CornerField(3, offsetof(VkPoint, z))},
    {70, kFieldInt, offsetof(FaceState, edgeFlags)},
    {210, kFieldFloat, offsetof(FaceState, extrusion) + 0 * sizeof(float)},
    {220, kFieldFloat, offsetof(FaceState, extrusion) + 1 * sizeof(float)},
    {230, kFieldFloat, offsetof(FaceState, extrusion) + 2 * sizeof(float)},
};
constexpr GroupTable kFaceTable = MakeGroupTable(kFaceFields);

// Only x and y are required; a z the file does not give is 0, as DXF has it.
bool AnyCornerMissing(const FaceState* state) {
  for (const VkPoint& corner : state->corners) {
    if (corner.x == kMissingCoordinate || corner.y == kMissingCoordinate) return true;
  }
  return false;
}

// The visible edges of a 3DFACE, in the order 1-2, 2-3, 3-4, 4-1. The first edge the
// kernel refuses ends the face with that status, so that a refusal is never hidden by a
// later edge that succeeds; otherwise the last edge's status, or 1 when none is visible.
int32_t EmitVisibleEdges(DxfLoadContext* context, VectorDrawing* drawing, const FaceState* state,
                         int32_t color) {
  int32_t status = kStatusOk;
  for (int32_t edge = 0; edge < kCorners; ++edge) {
    if (state->edgeFlags & (1 << edge)) continue;
    status = EmitLine(context, drawing, &state->corners[edge],
                      &state->corners[(edge + 1) % kCorners], color);
    if (status != kStatusOk) return status;
  }
  return status;
}

// In cad mode a SOLID's or TRACE's corners lie in the plane of its extrusion.
void PlaceInObjectPlane(FaceState* state) {
  const double extrusion[3] = {state->extrusion[0], state->extrusion[1], state->extrusion[2]};
  ObjectAxes axes;
  BuildObjectAxes(extrusion, &axes);
  for (VkPoint& corner : state->corners) corner = CadWorldPoint(&axes, corner.x, corner.y, corner.z);
}

}  // namespace

int32_t ReadFaceEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                       int32_t row) {
  FaceState state = {};
  state.extrusion[2] = 1.0f;
  for (VkPoint& corner : state.corners) {
    corner.x = kMissingCoordinate;
    corner.y = kMissingCoordinate;
    corner.z = 0.0f;
  }
  int32_t color = 0;
  const int32_t status = ReadColoredTableEntity(reader, context, &kFaceTable,
                                                &state, nullptr, &color);
  if (status != kStatusOk) return status;
  if (color < 0 || AnyCornerMissing(&state)) return kStatusOk;

  const int32_t kind = RowKind(row);
  const bool solidOrTrace = kind == kEntitySolid || kind == kEntityTrace;
  if (solidOrTrace && !vkPointsEqual(&state.corners[2], &state.corners[3])) {
    VkPoint third;
    vkPointCopy(&third, &state.corners[2]);
    vkPointCopy(&state.corners[2], &state.corners[3]);
    vkPointCopy(&state.corners[3], &third);
  }

  if (kind == kEntity3dFace && state.edgeFlags != 0) {
    return EmitVisibleEdges(context, drawing, &state, color);
  }
  // CAD programs fill a TRACE as they fill a SOLID.
  const bool cad = context->drawMode == kDrawCad;
  if (cad && solidOrTrace) PlaceInObjectPlane(&state);
  const int32_t filled = kind == kEntitySolid || (cad && kind == kEntityTrace) ? 1 : 0;
  return EmitPolygon(context, drawing, &state.corners[0], &state.corners[1], &state.corners[2],
                     &state.corners[3], filled, color);
}
