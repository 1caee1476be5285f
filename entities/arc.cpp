// ARC, CIRCLE and ELLIPSE: one axis-parallel arc object each. An ELLIPSE keeps its two
// axis lengths but not its tilt and always comes out whole; thickness, extrusion and the
// ELLIPSE's start and end parameters are read and dropped.
#include <math.h>
#include <stddef.h>

#include "entities/cad.h"
#include "entities/entities.h"
#include "entities/registry.h"
#include "host/status.h"
#include "reader/groups.h"

namespace {

constexpr float kFullTurn = 360.0f;
// Angles up to this magnitude, when the end lies at most kStepTurnsLimit turns below the
// start, are raised one turn at a time in float arithmetic, rounding included. Beyond,
// each step would barely move the value (or not at all), so the turns are counted at once.
constexpr float kStepAngleLimit = 16777216.0f;
constexpr double kStepTurnsLimit = 4096.0;

struct ArcState {
  VkPoint centre;  // 10, 20, 30
  VkPoint axis;    // 11, 21, 31: end of the ELLIPSE's major axis, relative to the centre
  float radius;    // 40: the ELLIPSE's ratio of minor to major axis
  float start;     // 50, degrees
  float end;       // 51, degrees
};

constexpr GroupField kArcFields[] = {
    {10, kFieldFloat, offsetof(ArcState, centre) + offsetof(VkPoint, x)},
    {20, kFieldFloat, offsetof(ArcState, centre) + offsetof(VkPoint, y)},
    {30, kFieldFloat, offsetof(ArcState, centre) + offsetof(VkPoint, z)},
    {11, kFieldFloat, offsetof(ArcState, axis) + offsetof(VkPoint, x)},
    {21, kFieldFloat, offsetof(ArcState, axis) + offsetof(VkPoint, y)},
    {31, kFieldFloat, offsetof(ArcState, axis) + offsetof(VkPoint, z)},
    {40, kFieldFloat, offsetof(ArcState, radius)},
    {50, kFieldFloat, offsetof(ArcState, start)},
    {51, kFieldFloat, offsetof(ArcState, end)},
};
constexpr GroupTable kArcTable = MakeGroupTable(kArcFields);

// Brings an angle into [0, 360] by whole turns: one below 0 is raised until it is not
// below 0, one above 360 is lowered until it is not above 360, and 0 and 360 themselves
// stay. Below 2^27 in magnitude every one of those float steps is exact except the last
// upward one, so the exact remainder, with that last step done as a float addition, gives
// the step-by-step value; beyond, the remainder is the value. An angle that is not a number,
// or infinite, becomes 0.
float ReduceTurns(double angle) {
  if (!isfinite(angle)) return 0.0f;
  if (angle < 0.0) {
    const double rest = fmod(angle, 360.0);  // (-360, 0]
    return rest < 0.0 ? static_cast<float>(rest) + kFullTurn : 0.0f;
  }
  if (angle > 360.0) {
    const double rest = fmod(angle, 360.0);  // [0, 360)
    return rest == 0.0 ? kFullTurn : static_cast<float>(rest);
  }
  return static_cast<float>(angle);
}

// The end is raised past the start a turn at a time, then both are brought into [0, 360].
void NormaliseAngles(float* start, float* end) {
  double raised = *end;
  if (isfinite(*start) && isfinite(*end) && *end <= *start) {
    const double gap = static_cast<double>(*start) - static_cast<double>(*end);
    if (fabsf(*start) <= kStepAngleLimit && gap <= kStepTurnsLimit * kFullTurn) {
      float stepped = *end;
      while (stepped <= *start) stepped += kFullTurn;
      raised = stepped;
    } else {
      raised += kFullTurn * (floor(gap / kFullTurn) + 1.0);
    }
  }
  *start = ReduceTurns(*start);
  *end = ReduceTurns(raised);
}

// The point of the ellipse at a whole number of degrees, in the centre's plane.
VkPoint PointAt(const VkPoint* centre, float horizontal, float vertical, int32_t whole) {
  VkPoint p = {};
  p.x = static_cast<float>(centre->x + horizontal * vkCosDeg(whole));
  p.y = static_cast<float>(centre->y + vertical * vkSinDeg(whole));
  p.z = centre->z;
  return p;
}

VkPoint ExactPointAt(const VkPoint* centre, float horizontal, float vertical, float degrees) {
  constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
  VkPoint p = {};
  p.x = static_cast<float>(centre->x + horizontal * cos(degrees * kRadiansPerDegree));
  p.y = static_cast<float>(centre->y + vertical * sin(degrees * kRadiansPerDegree));
  p.z = centre->z;
  return p;
}

}  // namespace

int32_t ReadArcEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                      int32_t row) {
  if (context->drawMode == kDrawCad) return ReadCadArcEntity(reader, context, drawing, row);
  ArcState state = {};
  state.start = kFullTurn;
  state.end = kFullTurn;
  int32_t color = 0;
  const int32_t status = ReadColoredTableEntity(reader, context, &kArcTable,
                                                &state, nullptr, &color);
  if (status != kStatusOk) return status;
  if (color < 0) return kStatusOk;

  NormaliseAngles(&state.start, &state.end);

  float horizontal = state.radius;
  float vertical = state.radius;
  if (RowKind(row) == kEntityEllipse) {
    // The axis keeps its length and goes to whichever drawing axis it is closer to.
    const double mx = state.axis.x;
    const double my = state.axis.y;
    const double major = sqrt(mx * mx + my * my);
    const double minor = major * state.radius;
    const bool wide = fabs(mx) >= fabs(my);
    horizontal = static_cast<float>(wide ? major : minor);
    vertical = static_cast<float>(wide ? minor : major);
  }

  // Equal angles, a CIRCLE's 360 and 360 among them, make the ellipse whole.
  if (state.start == state.end) {
    return EmitArc(context, drawing, &state.centre, horizontal, vertical, nullptr, nullptr, color);
  }
  // Both angles in whole degrees, truncated toward zero (they lie in [0, 360]).
  const int32_t first = static_cast<int32_t>(state.start);
  const int32_t last = static_cast<int32_t>(state.end);
  // An arc of less than a degree whose two angles truncate to the same degree would come
  // out with coinciding ends, which paints as a whole ellipse: its ends keep their exact
  // angles instead.
  float sweep = state.end - state.start;
  if (sweep < 0) sweep += kFullTurn;
  if (first == last && sweep < 1.0f) {
    const VkPoint from = ExactPointAt(&state.centre, horizontal, vertical, state.start);
    const VkPoint to = ExactPointAt(&state.centre, horizontal, vertical, state.end);
    return EmitArc(context, drawing, &state.centre, horizontal, vertical, &from, &to, color);
  }
  const VkPoint from = PointAt(&state.centre, horizontal, vertical, first);
  const VkPoint to = PointAt(&state.centre, horizontal, vertical, last);
  return EmitArc(context, drawing, &state.centre, horizontal, vertical, &from, &to, color);
}
