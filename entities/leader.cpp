// LEADER: lines through the vertices and a filled arrowhead at the first one.
#include "entities/leader.h"

#include <math.h>
#include <stddef.h>

#include "entities/entities.h"
#include "host/status.h"
#include "reader/groups.h"

namespace {

enum : int32_t { kVertexGrowth = 8 };

// Groups 10, 20 and 30 share the one slot value, so CollectVertex has to move each number into
// pending before the next group overwrites it.
struct LeaderState {
  float value;      // the latest 10, 20 or 30
  int32_t arrow;    // 71
  VkPoint pending;  // the vertex being read
  int32_t started;  // 1 once a 10 began it
  GrowableArray* vertices;
};

const GroupField kLeaderFields[] = {
    {10, kFieldFloat, offsetof(LeaderState, value)},
    {20, kFieldFloat, offsetof(LeaderState, value)},
    {30, kFieldFloat, offsetof(LeaderState, value)},
    {71, kFieldInt, offsetof(LeaderState, arrow)},
};

// Clearing started before the append makes a repeated call do nothing. With three 10s in the
// entity, CollectVertex stores the first two vertices through here and ReadLeaderWithArrowSize the
// third.
int32_t StorePending(LeaderState* s) {
  if (!s->started) return kStatusOk;
  s->started = 0;
  return vkArrayAppend(s->vertices, &s->pending, sizeof s->pending) ? kStatusOk : kStatusNoMemory;
}

// Each 10 begins a vertex (storing the one before); 20 and 30 complete it.
int32_t CollectVertex(void* state, int32_t code) {
  auto* s = static_cast<LeaderState*>(state);
  switch (code) {
    case 10: {
      const int32_t status = StorePending(s);
      if (status != kStatusOk) return status;
      // Without this reset, a vertex lacking 20 or 30 would inherit y or z from the one before;
      // now they are 0.
      s->pending = VkPoint{};
      s->pending.x = s->value;
      s->started = 1;
      break;
    }
    case 20: s->pending.y = s->value; break;
    case 30: s->pending.z = s->value; break;
    default: break;
  }
  return kStatusOk;
}

}  // namespace

int32_t DrawLeader(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* vertices,
                   int32_t count, int32_t arrow, double arrowSize, int32_t color) {
  int32_t status = kStatusOk;
  for (int32_t i = 0; i + 1 < count && status == kStatusOk; ++i) {
    status = EmitLine(context, drawing, &vertices[i], &vertices[i + 1], color);
  }
  // The negated comparison also turns away a NaN size; the lines already emitted stay.
  if (status != kStatusOk || !arrow || count < 2 || !(arrowSize > 0) || !isfinite(arrowSize)) {
    return status;
  }
  // Only x and y give the direction, so the arrowhead lies flat at the tip's z even on a sloping
  // leader.
  const double dx = static_cast<double>(vertices[0].x) - vertices[1].x;
  const double dy = static_cast<double>(vertices[0].y) - vertices[1].y;
  const double length = sqrt(dx * dx + dy * dy);
  // Coinciding first vertices give no direction, and the division below would be by zero.
  if (!(length > 0) || !isfinite(length)) return status;
  const double ux = dx / length, uy = dy / length;  // toward the tip
  const double w = arrowSize * kArrowHalfWidth;
  const VkPoint& tip = vertices[0];
  VkPoint left = tip, right = tip;
  // The base corners lie arrowSize behind the tip, w to either side. Tip (10, 0), second vertex
  // (0, 0) and size 3 give w = 0.5, left (7, 0.5) and right (7, -0.5).
  left.x = static_cast<float>(tip.x - ux * arrowSize - uy * w);
  left.y = static_cast<float>(tip.y - uy * arrowSize + ux * w);
  right.x = static_cast<float>(tip.x - ux * arrowSize + uy * w);
  right.y = static_cast<float>(tip.y - uy * arrowSize - ux * w);
  // A triangle repeats its last corner.
  return EmitPolygon(context, drawing, &tip, &left, &right, &right, 1, color);
}

int32_t ReadLeaderWithArrowSize(GroupReader* reader, DxfLoadContext* context,
                                VectorDrawing* drawing, double arrowSize) {
  GrowableArray vertices;
  vkArrayInit(&vertices, sizeof(VkPoint), kVertexGrowth);
  LeaderState state = {};
  state.arrow = 1;  // CAD programs draw the arrowhead unless 71 is 0
  state.vertices = &vertices;
  int32_t color = 0;
  int32_t status = ReadColoredEntity(reader, context, kLeaderFields, CountOf(kLeaderFields), &state,
                                      CollectVertex, &color);
  // No further 10 follows the last vertex, so it is stored here, before the count is tested.
  if (status == kStatusOk) status = StorePending(&state);
  if (status == kStatusOk && color >= 0 && vertices.count >= 2) {
    status = DrawLeader(context, drawing, static_cast<const VkPoint*>(vkArrayGet(&vertices, 0)),
                        vertices.count, state.arrow, arrowSize, color);
  }
  // Failures above fall through to this point instead of returning, so the list is freed on every
  // path.
  vkArrayFree(&vertices);
  return status;
}

// An arrow size of 0 is kept and leaves just the lines; a negative one gives way to the default.
// With the default 0.18, a scale of 50 makes the arrowhead 9 long.
int32_t ReadLeaderEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                         int32_t) {
  // $DIMSCALE 0 leaves the scale to the viewport in CAD programs; here it is 1.
  const double size = context->dimArrowSize >= 0 ? context->dimArrowSize : kDefaultArrowSize;
  const double scale = context->dimScale > 0 ? context->dimScale : 1.0;
  return ReadLeaderWithArrowSize(reader, context, drawing, size * scale);
}
