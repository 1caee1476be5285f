#include "entities/curves.h"

#include <math.h>
#include <string.h>

#include "host/rk.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// Directions closer than this (relative) to an axis count as along it.
constexpr double kAxisSlack = 1e-6;
// Parameters closer than this (radians) to a whole turn apart are a whole turn apart.
constexpr double kWholeTurnSlack = 1e-6;
// Below this in both x and y, the arbitrary-axis rule takes the world y axis.
constexpr double kArbitraryAxisLimit = 1.0 / 64.0;

double Length3(const double v[3]) { return sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void Cross(double out[3], const double a[3], const double b[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

bool Normalize(double v[3]) {
  const double length = Length3(v);
  if (!(length > 0.0) || !isfinite(length)) return false;
  for (int i = 0; i < 3; ++i) v[i] /= length;
  return true;
}

bool Finite(const CurvePoint* p) { return isfinite(p->x) && isfinite(p->y) && isfinite(p->z); }

double Distance(const CurvePoint* a, const CurvePoint* b) {
  const double dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
  return sqrt(dx * dx + dy * dy + dz * dz);
}

// Distance of p from the segment a-b.
double DistanceFromChord(const CurvePoint* p, const CurvePoint* a, const CurvePoint* b) {
  const double ux = b->x - a->x, uy = b->y - a->y, uz = b->z - a->z;
  const double vx = p->x - a->x, vy = p->y - a->y, vz = p->z - a->z;
  const double uu = ux * ux + uy * uy + uz * uz;
  double s = uu > 0.0 ? (ux * vx + uy * vy + uz * vz) / uu : 0.0;
  if (s < 0.0) s = 0.0;
  if (s > 1.0) s = 1.0;
  const double dx = vx - s * ux, dy = vy - s * uy, dz = vz - s * uz;
  return sqrt(dx * dx + dy * dy + dz * dz);
}

// The largest parameter step of a circle of radius 1 whose chords keep within the rule.
double MaxTurnStep() {
  static const double step = 2.0 * acos(1.0 - kChordErrorShare);
  return step;
}

// The steps of at most `step` that a turn (radians, not negative) takes, at least 1 and at
// most kMaxTurnSegments for a whole turn.
int32_t StepsOver(double turn, double step) {
  if (!isfinite(turn) || turn <= 0.0) return 1;
  double n = ceil(turn / step);
  const double most = static_cast<double>(kMaxTurnSegments);
  const double cap = ceil(most * turn / kTwoPi);
  if (n > cap) n = cap;
  if (n > most) n = most;
  return n < 1.0 ? 1 : static_cast<int32_t>(n);
}

}  // namespace

// --- Bulges -------------------------------------------------------------------------------

int32_t BulgeToArc(double x0, double y0, double x1, double y1, double bulge, BulgeArc* arc) {
  if (!isfinite(bulge) || bulge == 0.0) return 0;
  const double dx = x1 - x0, dy = y1 - y0;
  const double chord = sqrt(dx * dx + dy * dy);
  if (!(chord > 0.0) || !isfinite(chord)) return 0;
  // The centre lies on the chord's perpendicular through its middle, at (chord / 2) times
  // the cotangent of half the included angle, to the left for a counter-clockwise turn.
  const double offset = (1.0 - bulge * bulge) / (4.0 * bulge);  // times the chord
  const double cx = (x0 + x1) * 0.5 - dy * offset;
  const double cy = (y0 + y1) * 0.5 + dx * offset;
  arc->centre[0] = cx;
  arc->centre[1] = cy;
  arc->radius = chord * (1.0 + bulge * bulge) / (4.0 * fabs(bulge));
  arc->startAngle = atan2(y0 - cy, x0 - cx);
  arc->sweep = 4.0 * atan(bulge);
  return isfinite(arc->radius) && isfinite(cx) && isfinite(cy) ? 1 : 0;
}

// --- Segment counts -----------------------------------------------------------------------

int32_t ArcSegmentCount(double sweep) { return StepsOver(fabs(sweep), MaxTurnStep()); }

// --- Ellipses -----------------------------------------------------------------------------

int32_t MakeEllipse(const CurvePoint* centre, const CurvePoint* major, double ratio,
                    double startParameter, double endParameter, const double extrusion[3],
                    EllipseCurve* ellipse) {
  double n[3] = {extrusion[0], extrusion[1], extrusion[2]};
  if (!Normalize(n)) {
    n[0] = 0.0;
    n[1] = 0.0;
    n[2] = 1.0;
  }
  const double m[3] = {major->x, major->y, major->z};
  double minor[3];
  Cross(minor, n, m);
  const double majorLength = Length3(m);
  if (!Finite(centre) || !(majorLength > 0.0) || !isfinite(majorLength) || !isfinite(ratio)) {
    return 0;
  }
  // A major axis that does not lie in the plane of the extrusion: the minor axis stays
  // at right angles to it, of the ratio's length.
  const double minorLength = Length3(minor);
  if (!(minorLength > 0.0)) return 0;
  const double scale = majorLength * ratio / minorLength;
  ellipse->centre = *centre;
  ellipse->major = *major;
  ellipse->minor = CurvePoint{minor[0] * scale, minor[1] * scale, minor[2] * scale};

  double start = isfinite(startParameter) ? fmod(startParameter, kTwoPi) : 0.0;
  double end = isfinite(endParameter) ? fmod(endParameter, kTwoPi) : kTwoPi;
  if (start < 0.0) start += kTwoPi;
  if (end < 0.0) end += kTwoPi;
  while (end <= start) end += kTwoPi;
  // Parameters that differ by rounding only (0 and 2 pi among them, read as 32-bit
  // floats) give the whole turn.
  if (end - start >= kTwoPi - kWholeTurnSlack || end - start < kWholeTurnSlack) end = start + kTwoPi;
  ellipse->start = start;
  ellipse->end = end;
  return 1;
}

namespace {

// Quarter turns in three parts of 33 bits, 33 bits and the rest: a multiple of up to
// kCurveSinCosRange of the first two is exact in a double.
constexpr double kQuarterTurn1 = 1.57079632673412561417e+00;
constexpr double kQuarterTurn2 = 6.07710050630396597660e-11;
constexpr double kQuarterTurn3 = 2.02226624879595063154e-21;
constexpr double kTurnsPerQuarter = 6.36619772367581382433e-01;  // 2 / pi

// sin(x + y) and cos(x + y) for |x| <= pi / 4 and y a tail far below x's last bit, by
// minimax polynomials of x.
double SinKernel(double x, double y) {
  constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                   S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                   S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
  const double z = x * x, v = z * x;
  const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
  return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

double CosKernel(double x, double y) {
  constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                   C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                   C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
  const double z = x * x, w2 = z * z;
  const double r = z * (C1 + z * (C2 + z * C3)) + w2 * w2 * (C4 + z * (C5 + z * C6));
  const double hz = 0.5 * z;
  const double w = 1.0 - hz;
  return w + (((1.0 - w) - hz) + (z * r - x * y));
}

}  // namespace

namespace {

// CurveSinCos, drawn into the loops that take it at every point.
[[gnu::always_inline]] inline void SinCosOf(double t, double* sine, double* cosine) {
  if (!(fabs(t) <= kCurveSinCosRange)) {
    *sine = sin(t);
    *cosine = cos(t);
    return;
  }
  const int32_t k = static_cast<int32_t>(t * kTurnsPerQuarter + (t >= 0.0 ? 0.5 : -0.5));
  const double fk = static_cast<double>(k);
  // t - k pi / 2 as hi + lo: the first two products and the first difference are exact,
  // the second difference's rounding error is kept.
  const double r0 = t - fk * kQuarterTurn1;
  const double w = fk * kQuarterTurn2;
  const double r1 = r0 - w;
  const double back = r1 - r0;
  const double error = (r0 - (r1 - back)) - (w + back);
  const double lo0 = error - fk * kQuarterTurn3;
  const double hi = r1 + lo0;
  const double lo = lo0 - (hi - r1);
  const double s = SinKernel(hi, lo), c = CosKernel(hi, lo);
  switch (k & 3) {
    case 0: *sine = s; *cosine = c; break;
    case 1: *sine = c; *cosine = -s; break;
    case 2: *sine = -s; *cosine = -c; break;
    default: *sine = -c; *cosine = s; break;
  }
}

}  // namespace

void CurveSinCos(double t, double* sine, double* cosine) {
  // No turn at all, as for most texts: what the reduction below gives for 0 and -0 alike.
  if (t == 0.0) {
    *sine = 0.0;
    *cosine = 1.0;
    return;
  }
  SinCosOf(t, sine, cosine);
}

CurvePoint EllipsePoint(const EllipseCurve* e, double t) {
  double c, s;
  CurveSinCos(t, &s, &c);
  return CurvePoint{e->centre.x + c * e->major.x + s * e->minor.x,
                    e->centre.y + c * e->major.y + s * e->minor.y,
                    e->centre.z + c * e->major.z + s * e->minor.z};
}

namespace {

// An ellipse is the image of a circle of radius 1 under the linear map of its axes. A chord
// of that circle over a parameter step h strays from its arc by at most 1 - cos(h / 2), all
// of it across the chord, and the map stretches that by at most the larger semi-axis. So
// equal steps with 1 - cos(h / 2) within twice the rule's share keep every chord of the
// ellipse within the share of its major axis, however flat it is: at most 50 for a turn.
int32_t EllipseSegmentCount(double sweep) {
  static const double step = 2.0 * acos(1.0 - 2.0 * kChordErrorShare);
  return StepsOver(sweep, step);
}

}  // namespace

void PrepareEllipseSteps(const EllipseCurve* e, EllipseSteps* steps) {
  const double sweep = e->end - e->start;
  const bool whole = sweep >= kTwoPi;
  steps->count = EllipseSegmentCount(sweep);
  SinCosOf(e->start, &steps->startSine, &steps->startCosine);
  SinCosOf(sweep / steps->count, &steps->stepSine, &steps->stepCosine);
  SinCosOf(whole ? e->start : e->end, &steps->endSine, &steps->endCosine);
}

int32_t FlattenEllipse(const EllipseCurve* e, CurveSink sink, void* data) {
  return FlattenEllipseWith(e, [&](const CurvePoint& p) { return sink(data, &p); });
}

int32_t EllipseIsAxisParallel(const EllipseCurve* e) {
  const double a = sqrt(e->major.x * e->major.x + e->major.y * e->major.y + e->major.z * e->major.z);
  const double b = sqrt(e->minor.x * e->minor.x + e->minor.y * e->minor.y + e->minor.z * e->minor.z);
  const double slackA = kAxisSlack * a, slackB = kAxisSlack * b;
  if (fabs(e->major.z) > slackA || fabs(e->minor.z) > slackB) return 0;
  const bool majorAlongX = fabs(e->major.y) <= slackA;
  const bool majorAlongY = fabs(e->major.x) <= slackA;
  if (majorAlongX) return fabs(e->minor.x) <= slackB ? 1 : 0;
  if (majorAlongY) return fabs(e->minor.y) <= slackB ? 1 : 0;
  return 0;
}

// --- Object coordinate systems ------------------------------------------------------------

void BuildObjectAxes(const double extrusion[3], ObjectAxes* axes) {
  // The usual extrusion, exactly (0, 0, 1) (not -0): the rule below gives the world's axes.
  static const double kUp[3] = {0.0, 0.0, 1.0};
  if (memcmp(extrusion, kUp, sizeof kUp) == 0) {
    *axes = ObjectAxes{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}, 1, 0};
    return;
  }
  double* n = axes->n;
  for (int i = 0; i < 3; ++i) n[i] = extrusion[i];
  if (!isfinite(n[0]) || !isfinite(n[1]) || !isfinite(n[2]) || !Normalize(n)) {
    n[0] = 0.0;
    n[1] = 0.0;
    n[2] = 1.0;
  }
  static const double kWorldY[3] = {0.0, 1.0, 0.0};
  static const double kWorldZ[3] = {0.0, 0.0, 1.0};
  const bool nearZ = fabs(n[0]) < kArbitraryAxisLimit && fabs(n[1]) < kArbitraryAxisLimit;
  Cross(axes->ax, nearZ ? kWorldY : kWorldZ, n);
  Normalize(axes->ax);
  Cross(axes->ay, n, axes->ax);
  Normalize(axes->ay);
  axes->plain = n[0] == 0.0 && n[1] == 0.0 && n[2] > 0.0;
  axes->mirror = n[0] == 0.0 && n[1] == 0.0 && n[2] < 0.0;
}

CurvePoint ObjectToWorld(const ObjectAxes* axes, double x, double y, double z) {
  if (axes->plain) return CurvePoint{x, y, z};
  if (axes->mirror) return CurvePoint{-x, y, -z};
  return CurvePoint{x * axes->ax[0] + y * axes->ay[0] + z * axes->n[0],
                    x * axes->ax[1] + y * axes->ay[1] + z * axes->n[1],
                    x * axes->ax[2] + y * axes->ay[2] + z * axes->n[2]};
}

double ObjectAngleToWorld(const ObjectAxes* axes, double angle) {
  if (axes->plain) return angle;
  if (axes->mirror) return kPi - angle;
  const double c = cos(angle), s = sin(angle);
  const double x = c * axes->ax[0] + s * axes->ay[0];
  const double y = c * axes->ax[1] + s * axes->ay[1];
  return atan2(y, x);
}

// --- Splines ------------------------------------------------------------------------------

int32_t SplineIsUsable(const SplineCurve* s) {
  if (s->degree < 1 || s->degree > kMaxSplineDegree) return 0;
  if (s->controlCount <= s->degree || !s->control || !s->knots) return 0;
  const int32_t knotCount = s->controlCount + s->degree + 1;
  for (int32_t i = 0; i < knotCount; ++i) {
    if (!isfinite(s->knots[i])) return 0;
    if (i > 0 && s->knots[i] < s->knots[i - 1]) return 0;
  }
  if (!(s->knots[s->controlCount] > s->knots[s->degree])) return 0;
  for (int32_t i = 0; i < s->controlCount; ++i) {
    if (!Finite(&s->control[i])) return 0;
    if (s->weights && !(s->weights[i] > 0.0 && isfinite(s->weights[i]))) return 0;
  }
  return 1;
}

CurvePoint SplinePoint(const SplineCurve* s, double u) {
  const int32_t p = s->degree;
  const int32_t n = s->controlCount;
  const double* k = s->knots;
  if (u < k[p]) u = k[p];
  if (u > k[n]) u = k[n];
  // The knot span: k[span] <= u < k[span + 1], the last non-empty span at the end.
  int32_t low = p, high = n;
  if (u >= k[n]) {
    int32_t span = n - 1;
    while (span > p && k[span] >= k[n]) --span;
    low = span;
  } else {
    while (high - low > 1) {
      const int32_t mid = (low + high) / 2;
      if (u < k[mid]) high = mid; else low = mid;
    }
  }
  const int32_t span = low;
  // de Boor's algorithm in homogeneous coordinates.
  double d[kMaxSplineDegree + 1][4];
  for (int32_t j = 0; j <= p; ++j) {
    const CurvePoint& c = s->control[span - p + j];
    const double w = s->weights ? s->weights[span - p + j] : 1.0;
    d[j][0] = c.x * w;
    d[j][1] = c.y * w;
    d[j][2] = c.z * w;
    d[j][3] = w;
  }
  for (int32_t r = 1; r <= p; ++r) {
    for (int32_t j = p; j >= r; --j) {
      const int32_t i = span - p + j;
      const double denominator = k[i + p - r + 1] - k[i];
      const double alpha = denominator > 0.0 ? (u - k[i]) / denominator : 0.0;
      for (int c = 0; c < 4; ++c) d[j][c] = (1.0 - alpha) * d[j - 1][c] + alpha * d[j][c];
    }
  }
  const double w = d[p][3];
  return CurvePoint{d[p][0] / w, d[p][1] / w, d[p][2] / w};
}

void ClampedUniformKnots(int32_t controlCount, int32_t degree, double* knots) {
  const int32_t count = controlCount + degree + 1;
  const int32_t inner = controlCount - degree;  // spans
  for (int32_t i = 0; i < count; ++i) {
    if (i <= degree) knots[i] = 0.0;
    else if (i >= controlCount) knots[i] = 1.0;
    else knots[i] = static_cast<double>(i - degree) / inner;
  }
}

namespace {

struct Flattening {
  const SplineCurve* spline;
  double tolerance;
  CurveSink sink;
  void* data;
};

int32_t Refine(const Flattening* f, double u0, const CurvePoint* p0, double u1,
               const CurvePoint* p1, int32_t depth) {
  const double um = 0.5 * (u0 + u1);
  const CurvePoint pm = SplinePoint(f->spline, um);
  if (depth < kMaxSplineSubdivision && DistanceFromChord(&pm, p0, p1) > f->tolerance) {
    const int32_t status = Refine(f, u0, p0, um, &pm, depth + 1);
    if (status != 1) return status;
    return Refine(f, um, &pm, u1, p1, depth + 1);
  }
  return f->sink(f->data, p1);
}

}  // namespace

int32_t FlattenSpline(const SplineCurve* s, CurveSink sink, void* data) {
  // The size of the curve: the diagonal of its control points' box.
  double low[3] = {s->control[0].x, s->control[0].y, s->control[0].z};
  double high[3] = {low[0], low[1], low[2]};
  for (int32_t i = 1; i < s->controlCount; ++i) {
    const double v[3] = {s->control[i].x, s->control[i].y, s->control[i].z};
    for (int c = 0; c < 3; ++c) {
      if (v[c] < low[c]) low[c] = v[c];
      if (v[c] > high[c]) high[c] = v[c];
    }
  }
  const double diagonal[3] = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
  // The curve itself may span less than its control points: a quarter of the rule keeps
  // the chords within it for all but the most folded control polygons.
  const Flattening f = {s, Length3(diagonal) * kChordErrorShare * 0.25, sink, data};

  const int32_t p = s->degree;
  const double* k = s->knots;
  CurvePoint previous = SplinePoint(s, k[p]);
  int32_t status = sink(data, &previous);
  // Every non-empty knot span in a few pieces, so that a wave inside one span is seen.
  const int32_t pieces = p < 2 ? 1 : 4;
  for (int32_t span = p; span < s->controlCount && status == 1; ++span) {
    if (!(k[span + 1] > k[span])) continue;
    for (int32_t piece = 0; piece < pieces && status == 1; ++piece) {
      const double u0 = k[span] + (k[span + 1] - k[span]) * piece / pieces;
      const double u1 = piece + 1 == pieces ? k[span + 1]
                                             : k[span] + (k[span + 1] - k[span]) * (piece + 1) / pieces;
      const CurvePoint next = SplinePoint(s, u1);
      status = p < 2 ? sink(data, &next) : Refine(&f, u0, &previous, u1, &next, 0);
      previous = next;
    }
  }
  return status;
}

namespace {

// The nonzero cubic basis functions at u in the span (Cox-de Boor), into N[0..3].
void CubicBasis(const double* k, int32_t span, double u, double N[4]) {
  double left[4], right[4];
  N[0] = 1.0;
  for (int32_t j = 1; j <= 3; ++j) {
    left[j] = u - k[span + 1 - j];
    right[j] = k[span + j] - u;
    double saved = 0.0;
    for (int32_t r = 0; r < j; ++r) {
      const double denominator = right[r + 1] + left[j - r];
      const double temp = denominator != 0.0 ? N[r] / denominator : 0.0;
      N[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    N[j] = saved;
  }
}

// Akima's estimate of the tangent at an end of the fit points (first when atStart).
CurvePoint EndTangent(const CurvePoint* q, int32_t count, bool atStart) {
  auto diff = [&](int32_t i) {  // fit point i + 1 minus fit point i, in the walking direction
    const CurvePoint& a = atStart ? q[i] : q[count - 1 - i];
    const CurvePoint& b = atStart ? q[i + 1] : q[count - 2 - i];
    return CurvePoint{b.x - a.x, b.y - a.y, b.z - a.z};
  };
  const CurvePoint d1 = diff(0);
  if (count < 3) return atStart ? d1 : CurvePoint{-d1.x, -d1.y, -d1.z};
  const CurvePoint d2 = diff(1);
  // The differences before the first one, continued linearly.
  const CurvePoint d0 = {2 * d1.x - d2.x, 2 * d1.y - d2.y, 2 * d1.z - d2.z};
  const CurvePoint dm = {2 * d0.x - d1.x, 2 * d0.y - d1.y, 2 * d0.z - d1.z};
  auto crossLength = [](const CurvePoint& a, const CurvePoint& b) {
    const double v[3] = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    return Length3(v);
  };
  const double v1 = crossLength(dm, d0);
  const double v2 = crossLength(d1, d2);
  const double alpha = v1 + v2 > 0.0 ? v1 / (v1 + v2) : 0.5;
  CurvePoint t = {(1 - alpha) * d0.x + alpha * d1.x, (1 - alpha) * d0.y + alpha * d1.y,
                  (1 - alpha) * d0.z + alpha * d1.z};
  if (!atStart) t = CurvePoint{-t.x, -t.y, -t.z};
  return t;
}

bool ScaleTo(CurvePoint* v, double length) {
  const double a[3] = {v->x, v->y, v->z};
  const double l = Length3(a);
  if (!(l > 0.0) || !isfinite(l)) return false;
  v->x *= length / l;
  v->y *= length / l;
  v->z *= length / l;
  return true;
}

}  // namespace

int32_t InterpolateFitPoints(const CurvePoint* fit, int32_t count, const CurvePoint* startTangent,
                             const CurvePoint* endTangent, CurvePoint* control, double* knots) {
  if (count < 2 || count > kMaxInterpolatedFitPoints) return 0;
  // Fit points that repeat the one before add nothing.
  CurvePoint q[kMaxInterpolatedFitPoints];
  int32_t m = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!Finite(&fit[i])) return 0;
    if (m > 0 && Distance(&fit[i], &q[m - 1]) == 0.0) continue;
    q[m++] = fit[i];
  }
  if (m < 2) return 0;
  double total = 0.0;
  double t[kMaxInterpolatedFitPoints];
  t[0] = 0.0;
  for (int32_t i = 1; i < m; ++i) {
    total += Distance(&q[i], &q[i - 1]);
    t[i] = total;
  }
  if (!(total > 0.0) || !isfinite(total)) return 0;
  for (int32_t i = 1; i < m; ++i) t[i] /= total;
  t[m - 1] = 1.0;

  CurvePoint d0, d1;
  if (startTangent && endTangent) {
    d0 = *startTangent;
    d1 = *endTangent;
  } else {
    d0 = EndTangent(q, m, true);
    d1 = EndTangent(q, m, false);
  }
  if (!ScaleTo(&d0, total) || !ScaleTo(&d1, total)) return 0;

  // Knots: four at 0, the inner parameters, four at 1.
  const int32_t controls = m + 2;
  const int32_t knotCount = controls + 4;
  for (int32_t i = 0; i < 4; ++i) {
    knots[i] = 0.0;
    knots[knotCount - 1 - i] = 1.0;
  }
  for (int32_t i = 1; i < m - 1; ++i) knots[3 + i] = t[i];

  // One equation per control point: the two ends, the two end derivatives, the inner fit
  // points, solved with partial pivoting.
  static_assert(kMaxInterpolatedFitPoints <= 256, "the dense system stays small");
  const int32_t size = controls;
  const int32_t stride = size + 3;
  auto* a = static_cast<double*>(rkAlloc(static_cast<uint32_t>(sizeof(double) * size * stride)));
  if (!a) return 0;
  memset(a, 0, sizeof(double) * static_cast<size_t>(size) * stride);
  auto row = [&](int32_t r) { return a + static_cast<size_t>(r) * stride; };
  auto setRight = [&](int32_t r, const CurvePoint& v) {
    row(r)[size] = v.x;
    row(r)[size + 1] = v.y;
    row(r)[size + 2] = v.z;
  };
  row(0)[0] = 1.0;
  setRight(0, q[0]);
  const double startFactor = knots[4] / 3.0;
  row(1)[0] = -1.0;
  row(1)[1] = 1.0;
  setRight(1, CurvePoint{d0.x * startFactor, d0.y * startFactor, d0.z * startFactor});
  for (int32_t i = 1; i < m - 1; ++i) {
    const int32_t span = 3 + i;  // knots[span] = t[i] <= u < knots[span + 1]
    double N[4];
    CubicBasis(knots, span, t[i], N);
    for (int32_t j = 0; j < 4; ++j) row(i + 1)[span - 3 + j] = N[j];
    setRight(i + 1, q[i]);
  }
  const double endFactor = (1.0 - knots[controls - 1]) / 3.0;
  row(size - 2)[size - 2] = -1.0;
  row(size - 2)[size - 1] = 1.0;
  setRight(size - 2, CurvePoint{d1.x * endFactor, d1.y * endFactor, d1.z * endFactor});
  row(size - 1)[size - 1] = 1.0;
  setRight(size - 1, q[m - 1]);

  // The system is banded: below the diagonal only the next row holds a value, above it at
  // most two columns, and the row exchanges of partial pivoting widen that by one. So each
  // column is eliminated from the one row below it, and the solution is substituted back
  // from the last row, in time linear in the number of fit points.
  enum : int32_t { kBelow = 1, kAbove = 3 };
  bool solved = true;
  for (int32_t col = 0; col < size && solved; ++col) {
    const int32_t next = col + kBelow < size ? col + kBelow : col;
    const int32_t pivot = fabs(row(next)[col]) > fabs(row(col)[col]) ? next : col;
    if (!(fabs(row(pivot)[col]) > 1e-300)) {
      solved = false;
      break;
    }
    if (pivot != col) {
      for (int32_t c = 0; c < stride; ++c) {
        const double tmp = row(col)[c];
        row(col)[c] = row(pivot)[c];
        row(pivot)[c] = tmp;
      }
    }
    if (next != col && row(next)[col] != 0.0) {
      const double factor = row(next)[col] / row(col)[col];
      const int32_t last = col + kAbove < size ? col + kAbove : size - 1;
      for (int32_t c = col; c <= last; ++c) row(next)[c] -= factor * row(col)[c];
      for (int32_t c = size; c < stride; ++c) row(next)[c] -= factor * row(col)[c];
    }
  }
  for (int32_t r = size - 1; r >= 0 && solved; --r) {
    double v[3] = {row(r)[size], row(r)[size + 1], row(r)[size + 2]};
    const int32_t last = r + kAbove < size ? r + kAbove : size - 1;
    for (int32_t c = r + 1; c <= last; ++c) {
      v[0] -= row(r)[c] * control[c].x;
      v[1] -= row(r)[c] * control[c].y;
      v[2] -= row(r)[c] * control[c].z;
    }
    const double d = row(r)[r];
    control[r] = CurvePoint{v[0] / d, v[1] / d, v[2] / d};
    if (!Finite(&control[r])) solved = false;
  }
  rkFree(a);
  return solved ? controls : 0;
}

// --- Widths -------------------------------------------------------------------------------

int32_t WideSegment(const CurvePoint* a, const CurvePoint* b, double startWidth, double endWidth,
                    CurvePoint corners[4]) {
  const double dx = b->x - a->x, dy = b->y - a->y;
  const double length = sqrt(dx * dx + dy * dy);
  if (!(length > 0.0) || !isfinite(length)) return 0;
  // The left normal, half a width long at each end.
  const double nx = -dy / length, ny = dx / length;
  const double h0 = startWidth * 0.5, h1 = endWidth * 0.5;
  corners[0] = CurvePoint{a->x + nx * h0, a->y + ny * h0, a->z};
  corners[1] = CurvePoint{b->x + nx * h1, b->y + ny * h1, b->z};
  corners[2] = CurvePoint{b->x - nx * h1, b->y - ny * h1, b->z};
  corners[3] = CurvePoint{a->x - nx * h0, a->y - ny * h0, a->z};
  return 1;
}
