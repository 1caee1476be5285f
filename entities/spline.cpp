// SPLINE, drawn in cad mode as lines along the curve: evaluated from its degree, knots,
// control points and weights, or, without control points, interpolated through its fit
// points. A spline that cannot be evaluated is drawn through its control points (or fit
// points) as straight lines.
#include <math.h>
#include <stddef.h>

#include "entities/cad.h"
#include "entities/entities.h"
#include "host/rk.h"
#include "host/status.h"

namespace {

// What the groups of one SPLINE gather before anything is drawn. The state only points to its four
// arrays; ReadSplineEntity owns and frees them.
struct SplineState {
  int32_t degree;          // 71
  float value;             // 40, 41 and the coordinates, as each arrives
  float startTangent[3];   // 12, 22, 32
  float endTangent[3];     // 13, 23, 33
  int32_t tangents;        // bit 1: start tangent given, bit 2: end tangent given
  GrowableArray* knots;    // double
  GrowableArray* weights;  // double
  GrowableArray* control;  // CurvePoint
  GrowableArray* fit;      // CurvePoint
};

// Nine codes share the one slot `value`, so each number must be taken out by Collect before the
// next group overwrites it. The tangents have slots of their own, as they come once and need no
// list.
const GroupField kSplineFields[] = {
    {71, kFieldInt, offsetof(SplineState, degree)},
    {40, kFieldFloat, offsetof(SplineState, value)},
    {41, kFieldFloat, offsetof(SplineState, value)},
    {10, kFieldFloat, offsetof(SplineState, value)},
    {20, kFieldFloat, offsetof(SplineState, value)},
    {30, kFieldFloat, offsetof(SplineState, value)},
    {11, kFieldFloat, offsetof(SplineState, value)},
    {21, kFieldFloat, offsetof(SplineState, value)},
    {31, kFieldFloat, offsetof(SplineState, value)},
    {12, kFieldFloat, offsetof(SplineState, startTangent) + 0 * sizeof(float)},
    {22, kFieldFloat, offsetof(SplineState, startTangent) + 1 * sizeof(float)},
    {32, kFieldFloat, offsetof(SplineState, startTangent) + 2 * sizeof(float)},
    {13, kFieldFloat, offsetof(SplineState, endTangent) + 0 * sizeof(float)},
    {23, kFieldFloat, offsetof(SplineState, endTangent) + 1 * sizeof(float)},
    {33, kFieldFloat, offsetof(SplineState, endTangent) + 2 * sizeof(float)},
};

int32_t Append(GrowableArray* array, const void* element, int32_t size) {
  return vkArrayAppend(array, element, size) ? kStatusOk : kStatusNoMemory;
}

// A 10 (or 11) starts a point, its 20 and 30 (21 and 31) complete the last one started.
int32_t SetCoordinate(GrowableArray* points, int32_t axis, double value) {
  // y and z start at 0, so a point given without its 20 or 30 lies at 0 on that axis.
  if (axis == 0) {
    const CurvePoint p = {value, 0.0, 0.0};
    return Append(points, &p, sizeof p);
  }
  // A 20 or 30 before any 10 has no point to complete and is passed over without failing the
  // entity.
  if (points->count == 0) return kStatusOk;
  auto* p = static_cast<CurvePoint*>(vkArrayGet(points, points->count - 1));
  (axis == 1 ? p->y : p->z) = value;
  return kStatusOk;
}

// Called with the code of a group whose number already lies in the state: moves list values into
// their array and notes which tangents came.
int32_t Collect(void* state, int32_t code) {
  auto* s = static_cast<SplineState*>(state);
  const double v = s->value;
  switch (code) {
    case 40: return Append(s->knots, &v, sizeof v);
    case 41: return Append(s->weights, &v, sizeof v);
    // The code gives the axis: 10, 20, 30 become 0, 1, 2; below, 21 becomes (21 - 1) / 10 - 1 = 1.
    case 10: case 20: case 30: return SetCoordinate(s->control, code / 10 - 1, v);
    case 11: case 21: case 31: return SetCoordinate(s->fit, (code - 1) / 10 - 1, v);
    // One coordinate is enough to mark the tangent as given; those that do not come stay 0.
    case 12: case 22: case 32: s->tangents |= 1; return kStatusOk;
    case 13: case 23: case 33: s->tangents |= 2; return kStatusOk;
    default: return kStatusOk;
  }
}

// Both give the array's elements as one run. The callers check the count first, so element 0
// exists.
const CurvePoint* PointsOf(const GrowableArray* a) { return static_cast<const CurvePoint*>(vkArrayGet(a, 0)); }
const double* ValuesOf(const GrowableArray* a) { return static_cast<const double*>(vkArrayGet(a, 0)); }

// Straight lines through the points, for a spline that cannot be evaluated.
int32_t EmitThrough(DxfLoadContext* context, VectorDrawing* drawing, const GrowableArray* points, int32_t color) {
  CadLineChain chain;
  StartLineChain(&chain, context, drawing, color);
  int32_t status = kStatusOk;
  // No points draw no lines and still give kStatusOk; the first failure ends the loop and is
  // returned.
  for (int32_t i = 0; i < points->count && status == kStatusOk; ++i) {
    status = AddToLineChain(&chain, static_cast<const CurvePoint*>(vkArrayGet(points, i)));
  }
  return status;
}

int32_t EmitSpline(DxfLoadContext* context, VectorDrawing* drawing, const SplineCurve* spline, int32_t color) {
  CadLineChain chain;
  StartLineChain(&chain, context, drawing, color);
  return FlattenSpline(spline, AddToLineChain, &chain);
}

// The spline by its control points; knots that do not fit them give way to clamped
// uniform ones, weights that do not fit them to none.
int32_t EmitByControlPoints(DxfLoadContext* context, VectorDrawing* drawing, const SplineState* s, int32_t color) {
  const int32_t n = s->control->count;
  const int32_t p = s->degree;
  // A curve of degree p needs at least p + 1 control points: a cubic with 3 is drawn as straight
  // lines.
  if (p < 1 || p > kMaxSplineDegree || n <= p) return EmitThrough(context, drawing, s->control, color);
  // A count that does not match means null here: 7 control points of degree 3 take exactly 7
  // weights and 11 knots.
  SplineCurve spline = {p, n, PointsOf(s->control), s->weights->count == n ? ValuesOf(s->weights) : nullptr,
                        s->knots->count == n + p + 1 ? ValuesOf(s->knots) : nullptr};
  if (spline.knots && SplineIsUsable(&spline)) return EmitSpline(context, drawing, &spline, color);
  const uint32_t bytes = static_cast<uint32_t>(sizeof(double)) * static_cast<uint32_t>(n + p + 1);
  auto* uniform = static_cast<double*>(rkAlloc(bytes));
  if (!uniform) return kStatusNoMemory;
  ClampedUniformKnots(n, p, uniform);
  spline.knots = uniform;
  // The weights are first tried with the new knots and dropped only if the spline is still not
  // usable.
  if (!SplineIsUsable(&spline)) spline.weights = nullptr;
  const int32_t status = SplineIsUsable(&spline) ? EmitSpline(context, drawing, &spline, color)
                                                 : EmitThrough(context, drawing, s->control, color);
  // spline.knots points into this block, so it is freed only after the drawing is done.
  rkFree(uniform);
  return status;
}

// The cubic spline through the fit points.
int32_t EmitByFitPoints(DxfLoadContext* context, VectorDrawing* drawing, const SplineState* s, int32_t color) {
  const int32_t n = s->fit->count;
  // The upper limit also keeps the two fixed arrays below from overflowing.
  if (n < 2 || n > kMaxInterpolatedFitPoints) return EmitThrough(context, drawing, s->fit, color);
  // Room for n + 2 control points, and for the (n + 2) + 3 + 1 = n + 6 knots a cubic then has: 5
  // fit points give 7 and 11.
  CurvePoint control[kMaxInterpolatedFitPoints + 2];
  double knots[kMaxInterpolatedFitPoints + 6];
  const CurvePoint start = {s->startTangent[0], s->startTangent[1], s->startTangent[2]};
  const CurvePoint end = {s->endTangent[0], s->endTangent[1], s->endTangent[2]};
  // Tangents count only as a pair; with just one given, neither is passed on.
  const bool both = (s->tangents & 3) == 3;
  const int32_t made =
      InterpolateFitPoints(PointsOf(s->fit), n, both ? &start : nullptr, both ? &end : nullptr, control, knots);
  if (made == 0) return EmitThrough(context, drawing, s->fit, color);
  const SplineCurve spline = {3, made, control, nullptr, knots};
  return EmitSpline(context, drawing, &spline, color);
}

// Reads the whole entity before drawing, since the counts that decide how to draw are known only
// at its end.
int32_t ReadAndEmit(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, SplineState* s) {
  int32_t color = 0;
  const int32_t status =
      ReadColoredEntity(reader, context, kSplineFields, CountOf(kSplineFields), s, Collect, &color);
  if (status != kStatusOk) return status;
  // A negative color means there is nothing to draw, which is not an error.
  if (color < 0) return kStatusOk;
  // Control points win when both kinds are given. With neither, the fit path gets an empty list
  // and draws nothing.
  if (s->control->count > 0) return EmitByControlPoints(context, drawing, s, color);
  return EmitByFitPoints(context, drawing, s, color);
}

}  // namespace

// Sets up the arrays and frees them on a single path: ReadAndEmit may return early, but always
// comes back here. The row number is not needed, as one row uses this reader.
int32_t ReadSplineEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t) {
  GrowableArray knots, weights, control, fit;
  vkArrayInit(&knots, sizeof(double), kVertexGrowthStep);
  vkArrayInit(&weights, sizeof(double), kVertexGrowthStep);
  vkArrayInit(&control, sizeof(CurvePoint), kVertexGrowthStep);
  vkArrayInit(&fit, sizeof(CurvePoint), kVertexGrowthStep);
  // Zeroing matters: the tangent bits are only ever set, and missing tangent coordinates must read
  // as 0.
  SplineState state = {};
  // The degree when no group 71 comes.
  state.degree = 3;
  state.knots = &knots;
  state.weights = &weights;
  state.control = &control;
  state.fit = &fit;
  const int32_t status = ReadAndEmit(reader, context, drawing, &state);
  vkArrayFree(&fit);
  vkArrayFree(&control);
  vkArrayFree(&weights);
  vkArrayFree(&knots);
  return status;
}
