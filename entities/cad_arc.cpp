// ARC, CIRCLE and ELLIPSE as CAD programs draw them: exact angles, the extrusion's object
// plane, and an ELLIPSE's tilt and start and end parameters. An arc or ellipse whose axes
// lie along the drawing's is an arc object; a tilted one becomes lines along the curve.
#include <math.h>
#include <stddef.h>

#include "entities/cad.h"
#include "entities/entities.h"
#include "entities/registry.h"
#include "host/status.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiansPerDegree = kPi / 180.0;

struct CadArcState {
  VkPoint centre;      // 10, 20, 30
  VkPoint axis;        // 11, 21, 31: end of the ELLIPSE's major axis, relative to the centre
  float radius;        // 40: the ELLIPSE's ratio of minor to major axis
  float startParameter;  // 41
  float endParameter;    // 42
  float start;         // 50, degrees
  float end;           // 51, degrees
  float extrusion[3];  // 210, 220, 230
};

constexpr GroupField kCadArcFields[] = {
    {10, kFieldFloat, offsetof(CadArcState, centre) + offsetof(VkPoint, x)},
    {20, kFieldFloat, offsetof(CadArcState, centre) + offsetof(VkPoint, y)},
    {30, kFieldFloat, offsetof(CadArcState, centre) + offsetof(VkPoint, z)},
    {11, kFieldFloat, offsetof(CadArcState, axis) + offsetof(VkPoint, x)},
    {21, kFieldFloat, offsetof(CadArcState, axis) + offsetof(VkPoint, y)},
    {31, kFieldFloat, offsetof(CadArcState, axis) + offsetof(VkPoint, z)},
    {40, kFieldFloat, offsetof(CadArcState, radius)},
    {41, kFieldFloat, offsetof(CadArcState, startParameter)},
    {42, kFieldFloat, offsetof(CadArcState, endParameter)},
    {50, kFieldFloat, offsetof(CadArcState, start)},
    {51, kFieldFloat, offsetof(CadArcState, end)},
    {210, kFieldFloat, offsetof(CadArcState, extrusion) + 0 * sizeof(float)},
    {220, kFieldFloat, offsetof(CadArcState, extrusion) + 1 * sizeof(float)},
    {230, kFieldFloat, offsetof(CadArcState, extrusion) + 2 * sizeof(float)},
};
constexpr GroupTable kCadArcTable = MakeGroupTable(kCadArcFields);

// The counter-clockwise sweep from start to end, in (0, 360] degrees; equal angles (and
// angles a whole number of turns apart) are the full circle.
double SweepDegrees(double start, double end) {
  double sweep = fmod(end - start, 360.0);
  if (sweep < 0.0) sweep += 360.0;
  return sweep == 0.0 ? 360.0 : sweep;
}

int32_t EmitEllipse(DxfLoadContext* context, VectorDrawing* drawing, const CadArcState* s, int32_t color) {
  const CurvePoint centre = {s->centre.x, s->centre.y, s->centre.z};
  const CurvePoint major = {s->axis.x, s->axis.y, s->axis.z};
  const double extrusion[3] = {s->extrusion[0], s->extrusion[1], s->extrusion[2]};
  EllipseCurve e;
  if (!MakeEllipse(&centre, &major, s->radius, s->startParameter, s->endParameter, extrusion, &e)) {
    return kStatusOk;
  }
  const double sweep = e.end - e.start;
  const bool whole = sweep >= 2.0 * kPi;
  if (EllipseIsAxisParallel(&e)) {
    const double a = sqrt(e.major.x * e.major.x + e.major.y * e.major.y);
    const double b = sqrt(e.minor.x * e.minor.x + e.minor.y * e.minor.y);
    const bool wide = fabs(e.major.x) >= fabs(e.major.y);
    const float horizontal = static_cast<float>(wide ? a : b);
    const float vertical = static_cast<float>(wide ? b : a);
    VkPoint c = {};
    c.x = s->centre.x;
    c.y = s->centre.y;
    c.z = s->centre.z;
    if (whole) return EmitArc(context, drawing, &c, horizontal, vertical, nullptr, nullptr, color);
    const CurvePoint p = EllipsePoint(&e, e.start), q = EllipsePoint(&e, e.end);
    VkPoint from = {}, to = {};
    from.x = static_cast<float>(p.x), from.y = static_cast<float>(p.y), from.z = static_cast<float>(p.z);
    to.x = static_cast<float>(q.x), to.y = static_cast<float>(q.y), to.z = static_cast<float>(q.z);
    // Parameters run counter-clockwise when the minor axis lies a quarter turn
    // counter-clockwise of the major one, seen from above.
    const bool counterClockwise = e.major.x * e.minor.y - e.major.y * e.minor.x > 0.0;
    return counterClockwise ? EmitArc(context, drawing, &c, horizontal, vertical, &from, &to, color)
                            : EmitArc(context, drawing, &c, horizontal, vertical, &to, &from, color);
  }
  CadLineChain chain;
  StartLineChain(&chain, context, drawing, color);
  return FlattenEllipseWith(&e, [&](const CurvePoint& p) { return ChainPoint(&chain, p); });
}

}  // namespace

int32_t ReadCadArcEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t row) {
  CadArcState state = {};
  state.start = 0.0f;
  state.end = 360.0f;
  state.endParameter = static_cast<float>(2.0 * kPi);
  state.extrusion[2] = 1.0f;
  int32_t color = 0;
  const int32_t status = ReadColoredTableEntity(reader, context, &kCadArcTable, &state, nullptr, &color);
  if (status != kStatusOk) return status;
  if (color < 0) return kStatusOk;
  const int32_t kind = RowKind(row);
  if (kind == kEntityEllipse) return EmitEllipse(context, drawing, &state, color);
  // A circle without a radius is no curve at all.
  if (!(state.radius > 0.0f) || !isfinite(state.radius)) return kStatusOk;

  const double extrusion[3] = {state.extrusion[0], state.extrusion[1], state.extrusion[2]};
  ObjectAxes axes;
  BuildObjectAxes(extrusion, &axes);
  const bool whole = kind == kEntityCircle || !isfinite(state.start) || !isfinite(state.end);
  const double sweep = whole ? 360.0 : SweepDegrees(state.start, state.end);
  return EmitCadArc(context, drawing, &axes, state.centre.x, state.centre.y, state.centre.z, state.radius,
                    whole ? 0.0 : fmod(static_cast<double>(state.start), 360.0) * kRadiansPerDegree,
                    sweep * kRadiansPerDegree, whole || sweep >= 360.0 ? 1 : 0, 0, color);
}
