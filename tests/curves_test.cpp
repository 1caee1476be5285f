// The geometry of CAD-faithful drawing on its own: bulge arcs, segment counts, ellipses,
// object axes, splines, fit-point interpolation and wide segments; and the load option.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <numbers>
#include <string>
#include <vector>

#include "entities/curves.h"
#include "filter/filter.h"

namespace {

// Checks the curve functions against tables of cases with worked-out results, each row named
// through SCOPED_TRACE so that a failure says which one broke. Functions that can refuse their
// input are first checked for that answer, and the numbers are looked at only when a result was
// made. Flattened curves arrive one point at a time through a callback and are then held against
// the exact curve, evaluated by EllipsePoint or SplinePoint, so those two carry the weight of the
// accuracy tests. The last test changes an environment variable of the whole process and puts it
// back.
constexpr double kPi = std::numbers::pi;

// The tolerance holds for each axis on its own, not for the distance. A coordinate that is not a
// number makes the answer false, and a tolerance of 0 asks for equal coordinates, which the
// fit-point test uses to find repeats.
bool Near(const CurvePoint& a, const CurvePoint& b, double tolerance = 1e-9) {
  return fabs(a.x - b.x) <= tolerance && fabs(a.y - b.y) <= tolerance && fabs(a.z - b.z) <= tolerance;
}
std::string Show(const CurvePoint& p) {
  return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
}

double AngleNear(double a, double b) {  // difference of two angles, modulo a turn
  // fmod keeps the sign of the difference and leaves it within one turn either way; the two
  // corrections then fold it into half a turn. For 3.1 and -3.1 the difference 6.2 becomes about
  // -0.083, so the angles count as 0.083 apart.
  double d = fmod(a - b, 2 * kPi);
  if (d > kPi) d -= 2 * kPi;
  if (d < -kPi) d += 2 * kPi;
  return fabs(d);
}

struct Collected {
  std::vector<CurvePoint> points;
};
int32_t Collect(void* data, const CurvePoint* p) {
  // The point is copied into the vector, so the tests can look at it after the flattening has
  // returned. The answer 1 asks for the next point; SinkStatusStopsTheFlattening covers another
  // answer.
  static_cast<Collected*>(data)->points.push_back(*p);
  return 1;
}

TEST(Curves, BulgeArcs) {
  struct Case {
    const char* name;
    double x0, y0, x1, y1, bulge;
    int32_t arc;
    double cx, cy, radius, start, sweep;
  };
  // A bulge is the tangent of a quarter of the sweep, so a sweep of kPi / 2 has the bulge tan(kPi
  // / 8), and a half turn has tan(kPi / 4) = 1. Its sign gives the direction, positive being
  // counter-clockwise.
  const double quarter = tan(kPi / 8);  // a quarter turn
  const Case cases[] = {
      // A half circle below the chord when going left to right counter-clockwise.
      {"half, positive", 0, 0, 10, 0, 1, 1, 5, 0, 5, kPi, kPi},
      {"half, negative", 0, 0, 10, 0, -1, 1, 5, 0, 5, kPi, -kPi},
      {"quarter about the origin", 1, 0, 0, 1, quarter, 1, 0, 0, 1, 0, kPi / 2},
      {"quarter, clockwise", 0, 1, 1, 0, -quarter, 1, 0, 0, 1, kPi / 2, -kPi / 2},
      // Three quarters: the centre lies on the other side of the chord.
      {"three quarters", 1, 0, 0, -1, tan(3 * kPi / 8), 1, 0, 0, 1, 0, 3 * kPi / 2},
      {"no bulge", 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0},
      {"ends coincide", 3, 3, 3, 3, 1, 0, 0, 0, 0, 0, 0},
      {"bulge not a number", 0, 0, 10, 0, NAN, 0, 0, 0, 0, 0, 0},
      {"bulge infinite", 0, 0, 10, 0, INFINITY, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BulgeArc arc = {};
    ASSERT_EQ(BulgeToArc(c.x0, c.y0, c.x1, c.y1, c.bulge, &arc), c.arc);
    // For a refused segment the table's centre, radius and angles are mere fillers and must not be
    // compared.
    if (!c.arc) continue;
    EXPECT_NEAR(arc.centre[0], c.cx, 1e-9);
    EXPECT_NEAR(arc.centre[1], c.cy, 1e-9);
    EXPECT_NEAR(arc.radius, c.radius, 1e-9);
    // The start is compared modulo a turn, since kPi and -kPi name the same direction. The sweep
    // below is compared as it stands, because its sign and size tell which way round the arc goes.
    EXPECT_LT(AngleNear(arc.startAngle, c.start), 1e-9);
    EXPECT_NEAR(arc.sweep, c.sweep, 1e-9);
    // The arc ends at the segment's second vertex.
    const double end = arc.startAngle + arc.sweep;
    EXPECT_NEAR(arc.centre[0] + arc.radius * cos(end), c.x1, 1e-9);
    EXPECT_NEAR(arc.centre[1] + arc.radius * sin(end), c.y1, 1e-9);
  }
}

TEST(Curves, SegmentCountsKeepTheChordRule) {
  // A chord over the angle 2 * kPi / n strays from its arc by 1 - cos(kPi / n) of the radius. The
  // two checks on that value pin the count from both sides: whole segments meet the limit and one
  // fewer would not.
  const int32_t whole = ArcSegmentCount(2 * kPi);
  EXPECT_LE(whole, kMaxTurnSegments);
  EXPECT_LE(1 - cos(kPi / whole), kChordErrorShare);             // close enough
  EXPECT_GT(1 - cos(kPi / (whole - 1)), kChordErrorShare);       // and no more than needed
  EXPECT_EQ(ArcSegmentCount(-2 * kPi), whole);
  // With no sweep, hardly any, or one that is not a number, the count is still 1, so a division by
  // it stays defined.
  EXPECT_EQ(ArcSegmentCount(0), 1);
  EXPECT_EQ(ArcSegmentCount(1e-9), 1);
  EXPECT_EQ(ArcSegmentCount(NAN), 1);
  // (whole + 3) / 4 is a quarter of the whole count rounded up; the 1 on top leaves room for
  // rounding.
  EXPECT_LE(ArcSegmentCount(kPi / 2), (whole + 3) / 4 + 1);
}

TEST(Curves, Ellipses) {
  struct Case {
    const char* name;
    CurvePoint major;
    double ratio, start, end;
    double extrusion[3];
    int32_t made;
    double sweep;
    CurvePoint atStart;    // relative to the centre (1, 2, 0)
    CurvePoint atQuarter;  // a quarter turn after the start
    int32_t axisParallel;
  };
  // The minor axis is the extrusion crossed with the major axis, times the ratio: (0, 0, 1) x (3,
  // 4, 0) is (-4, 3, 0), and half of it (-2, 1.5, 0). Turning the extrusion down flips that sign
  // and so the direction of travel. Equal parameters mean a whole turn, and an end below the start
  // gains a turn: from 3 * kPi / 2 to kPi / 2 the sweep is kPi. An extrusion without length counts
  // as (0, 0, 1).
  const Case cases[] = {
      {"tilted, whole", {3, 4, 0}, 0.5, 0, 2 * kPi, {0, 0, 1}, 1, 2 * kPi, {3, 4, 0}, {-2, 1.5, 0}, 0},
      {"tilted, extrusion down", {3, 4, 0}, 0.5, 0, 2 * kPi, {0, 0, -1}, 1, 2 * kPi, {3, 4, 0}, {2, -1.5, 0}, 0},
      {"along x, half", {5, 0, 0}, 0.4, 0, kPi, {0, 0, 1}, 1, kPi, {5, 0, 0}, {0, 2, 0}, 1},
      {"along y", {0, -5, 0}, 0.4, 0, 0, {0, 0, 1}, 1, 2 * kPi, {0, -5, 0}, {2, 0, 0}, 1},
      {"end below start", {5, 0, 0}, 1, 3 * kPi / 2, kPi / 2, {0, 0, 1}, 1, kPi, {0, -5, 0}, {5, 0, 0}, 1},
      {"parameters a turn apart", {5, 0, 0}, 1, 1, 1 + 2 * kPi, {0, 0, 1}, 1, 2 * kPi, {5 * cos(1.0), 5 * sin(1.0), 0}, {-5 * sin(1.0), 5 * cos(1.0), 0}, 1},
      {"no extrusion length", {5, 0, 0}, 1, 0, 0, {0, 0, 0}, 1, 2 * kPi, {5, 0, 0}, {0, 5, 0}, 1},
      {"no major axis", {0, 0, 0}, 1, 0, 0, {0, 0, 1}, 0, 0, {}, {}, 0},
      {"major axis along the extrusion", {0, 0, 5}, 1, 0, 0, {0, 0, 1}, 0, 0, {}, {}, 0},
      {"ratio not a number", {5, 0, 0}, NAN, 0, 0, {0, 0, 1}, 0, 0, {}, {}, 0},
  };
  const CurvePoint centre = {1, 2, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EllipseCurve e = {};
    ASSERT_EQ(MakeEllipse(&centre, &c.major, c.ratio, c.start, c.end, c.extrusion, &e), c.made);
    if (!c.made) continue;
    EXPECT_NEAR(e.end - e.start, c.sweep, 1e-9);
    const CurvePoint a = EllipsePoint(&e, e.start);
    // The quarter turn is one of the parameter, not of the angle seen from the centre. The point
    // at t is centre + major * cos(t) + minor * sin(t), so from a start of 0 this lands on the tip
    // of the minor axis.
    const CurvePoint q = EllipsePoint(&e, e.start + kPi / 2);
    EXPECT_TRUE(Near(a, {centre.x + c.atStart.x, centre.y + c.atStart.y, c.atStart.z})) << Show(a);
    EXPECT_TRUE(Near(q, {centre.x + c.atQuarter.x, centre.y + c.atQuarter.y, c.atQuarter.z})) << Show(q);
    EXPECT_EQ(EllipseIsAxisParallel(&e), c.axisParallel);
  }
}

// The ellipse of a case, about (-7, 3) in the plane of the world's z axis, and its points
// as FlattenEllipse gives them.
void FlattenCaseEllipse(const CurvePoint& major, double ratio, double start, double end, EllipseCurve* e,
                        Collected* out) {
  const CurvePoint centre = {-7, 3, 0};
  const double up[3] = {0, 0, 1};
  // An ASSERT returns only from the function it stands in, which must be void. Callers therefore
  // wrap this helper in ASSERT_NO_FATAL_FAILURE, or they would go on with an ellipse that was
  // never made.
  ASSERT_EQ(MakeEllipse(&centre, &major, ratio, start, end, up, e), 1);
  ASSERT_EQ(FlattenEllipse(e, Collect, out), 1);
}

TEST(Curves, EllipsesFlattenWithinTheChordRule) {
  struct Case {
    const char* name;
    CurvePoint major;
    double ratio, start, end;
    size_t most;  // points at most
  };
  const Case cases[] = {
      {"circle", {10, 0, 0}, 1, 0, 0, 52},
      {"tilted, half as wide", {30, 40, 0}, 0.5, 0, 0, 52},
      {"thin", {0, 100, 0}, 0.01, 0, 0, 52},
      {"partial, tilted", {3, -4, 0}, 0.3, 1, 2.5, 20},
      {"tiny piece", {3, -4, 0}, 0.3, 1, 1.001, 3},
      {"ratio above 1", {5, 5, 0}, 3, 0, 0, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EllipseCurve e;
    Collected out;
    ASSERT_NO_FATAL_FAILURE(FlattenCaseEllipse(c.major, c.ratio, c.start, c.end, &e, &out));
    ASSERT_GE(out.points.size(), 2u);
    EXPECT_LE(out.points.size(), c.most);
    EXPECT_TRUE(Near(out.points.front(), EllipsePoint(&e, e.start), 1e-12));
    // The end gets a looser tolerance than the start: a closed ellipse finishes on the point of
    // e.start, which differs by rounding from the one evaluated at e.end.
    EXPECT_TRUE(Near(out.points.back(), EllipsePoint(&e, e.end), 1e-9));
    // Every point of the curve lies within 1/1000 of the major axis of the chords.
    const double a = hypot(e.major.x, e.major.y), b = hypot(e.minor.x, e.minor.y);
    // The axes are half lengths, hence the 2. With a ratio above 1 the minor axis is the longer
    // one, so the larger of the two sets the scale. For the circle of radius 10, 50 chords stray
    // by 10 * (1 - cos(kPi / 50)), about 0.0197.
    const double tolerance = 2 * fmax(a, b) * kChordErrorShare;
    double worst = 0;
    for (int i = 0; i <= 2000; ++i) {
      const CurvePoint p = EllipsePoint(&e, e.start + (e.end - e.start) * i / 2000);
      double best = INFINITY;
      for (size_t k = 0; k + 1 < out.points.size(); ++k) {
        const CurvePoint& u = out.points[k];
        const CurvePoint& v = out.points[k + 1];
        const double dx = v.x - u.x, dy = v.y - u.y, px = p.x - u.x, py = p.y - u.y;
        const double dd = dx * dx + dy * dy;
        // t is the foot of the perpendicular from p, as a share of the chord. Clamping it to 0 to
        // 1 measures to the nearer end when the foot falls outside, and a chord of no length is
        // treated as the point u.
        double t = dd > 0 ? (dx * px + dy * py) / dd : 0;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        best = fmin(best, hypot(px - t * dx, py - t * dy));
      }
      worst = fmax(worst, best);
    }
    EXPECT_LE(worst, tolerance * 1.0001);
  }
}

// The points of a flattened ellipse lie at equal parameter steps, as many as the chord rule
// needs for the sweep whatever the axes: round or flat, wider or taller than long, partial,
// huge, tiny, with axes whose squares overflow, and out of the plane. The ends are the
// curve's own points exactly.
TEST(Curves, EllipsePointsLieAtEqualParameterSteps) {
  struct Case {
    const char* name;
    CurvePoint major;
    double ratio, start, end;
    size_t points;
  };
  // 51 points are 50 steps of a whole turn, about 0.1257 each, and a partial sweep takes as many
  // steps as it needs, rounded up. From 0.5 to 5 the sweep 4.5 is 35.8 steps, so 36 pieces and 37
  // points; from 6 round to 0.5 it is 0.783, or 6.2 steps, so 7 pieces and 8 points.
  const Case cases[] = {
      {"circle", {10, 0, 0}, 1, 0, 0, 51},
      {"tilted, half as wide", {30, 40, 0}, 0.5, 0, 0, 51},
      {"thin", {0, 100, 0}, 0.01, 0, 0, 51},
      {"flatter than the series reaches", {70, 70, 0}, 1e-5, 0, 0, 51},
      {"no width", {3, 4, 0}, 0, 0, 0, 51},
      {"ratio above 1", {5, 5, 0}, 3, 0, 0, 51},
      {"ratio far above 1", {1, 2, 0}, 400, 0.5, 5, 37},
      {"partial, tilted", {3, -4, 0}, 0.3, 1, 2.5, 13},
      {"partial across the sharpest point", {3, -4, 0}, 0.2, 6, 0.5, 8},
      {"tiny piece", {3, -4, 0}, 0.3, 1, 1.001, 2},
      {"huge", {3e153, 4e153, 0}, 0.7, 0, 0, 51},
      {"beyond squares", {3e150, 4e150, 0}, 1e8, 0, 0, 51},
      {"tiny", {3e-160, 4e-160, 0}, 0.6, 0, 0, 51},
      {"out of the plane", {3, 4, 5}, 0.4, 0, 0, 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EllipseCurve e;
    Collected out;
    ASSERT_NO_FATAL_FAILURE(FlattenCaseEllipse(c.major, c.ratio, c.start, c.end, &e, &out));
    ASSERT_EQ(out.points.size(), c.points);
    const size_t n = out.points.size() - 1;
    // The comparison has no slack. The whole ellipses here all start at 0, where subtracting the
    // start loses nothing; another start could cost the last bit and make a closed curve look
    // partial.
    const bool whole = e.end - e.start >= 2 * kPi;
    // Nested hypot calls give the length without overflow where the squares themselves would not
    // fit, as with the minor axis of 5e158. The result scales the tolerance below, which must
    // serve axes from 1e-160 up to 1e158.
    const double size = fmax(hypot(hypot(e.major.x, e.major.y), e.major.z), hypot(hypot(e.minor.x, e.minor.y), e.minor.z));
    for (size_t i = 0; i <= n; ++i) {
      const double t = i == n ? (whole ? e.start : e.end) : e.start + (e.end - e.start) * static_cast<double>(i) / n;
      const CurvePoint expected = EllipsePoint(&e, t);
      if (i == 0 || i == n) {
        // The ends are compared bit by bit, so that a closed outline really closes and a partial
        // one stops on its own end; even -0.0 in place of 0.0 would fail. The inner points may
        // differ by rounding.
        ASSERT_EQ(memcmp(&out.points[i], &expected, sizeof(CurvePoint)), 0) << i << " " << Show(out.points[i]);
      } else {
        const double off = hypot(hypot(out.points[i].x - expected.x, out.points[i].y - expected.y),
                                 out.points[i].z - expected.z);
        ASSERT_LE(off, 1e-12 * size) << i << " " << Show(out.points[i]);
      }
    }
  }
}

// The private sine and cosine stay within an ulp of the library's over the range of curve
// parameters, near every quarter turn too, and hand anything else to the library.
double UlpsApart(double ours, double library) {
  // Equal values return early, which also makes 0.0 and -0.0 agree. Otherwise the unit is the gap
  // from the library's value to the next larger double, about 2.2e-16 at 1.0. Where the library
  // gives 0 that gap is the smallest double there is, so any other answer counts as far off.
  if (ours == library) return 0.0;
  const double ulp = nextafter(fabs(library), INFINITY) - fabs(library);
  return fabs(ours - library) / ulp;
}

TEST(Curves, SinCosAgreesWithTheLibrary) {
  std::vector<double> inRange = {0.0, -0.0, 1e-300, -1e-300, 1e-10, 0.5, -0.75, kPi / 4,
                                 kCurveSinCosRange, -kCurveSinCosRange};
  for (double t = -kCurveSinCosRange; t <= kCurveSinCosRange; t += 0.000731) inRange.push_back(t);
  for (int k = -40; k <= 40; ++k) {  // the quarter turns and their neighbours, where one vanishes
    double t = k * (kPi / 2);
    // Four steps down and then nine values upward cover the four doubles below the quarter turn,
    // the turn itself and the four above.
    for (int i = 0; i < 4; ++i) t = nextafter(t, -INFINITY);
    for (int i = 0; i < 9; ++i, t = nextafter(t, INFINITY)) inRange.push_back(t);
    inRange.push_back(k * (kPi / 2) + kPi / 4);  // where the polynomials meet
  }
  double worstSine = 0.0, worstCosine = 0.0;
  for (double t : inRange) {
    double s = 0.0, c = 0.0;
    CurveSinCos(t, &s, &c);
    const double ds = UlpsApart(s, sin(t)), dc = UlpsApart(c, cos(t));
    EXPECT_LE(ds, 1.0) << "sin " << t;
    EXPECT_LE(dc, 1.0) << "cos " << t;
    worstSine = fmax(worstSine, ds);
    worstCosine = fmax(worstCosine, dc);
  }
  // The worst errors go into the test's recorded result, so a loss of accuracy can be seen while
  // it is still under the limit of one ulp.
  RecordProperty("worst_sine_ulps", std::to_string(worstSine));
  RecordProperty("worst_cosine_ulps", std::to_string(worstCosine));

  // Beyond the range, and not finite: the library's values, bit for bit (or both not numbers).
  for (double t : {nextafter(kCurveSinCosRange, INFINITY), -65.0, 1e6, 1e300, double{INFINITY},
                   -double{INFINITY}, double{NAN}}) {
    double s = 0.0, c = 0.0;
    CurveSinCos(t, &s, &c);
    // A value that is not a number is unequal even to itself, so the infinite and NaN inputs need
    // a check of their own.
    if (isnan(sin(t))) {
      EXPECT_TRUE(isnan(s) && isnan(c)) << t;
    } else {
      EXPECT_EQ(s, sin(t)) << t;
      EXPECT_EQ(c, cos(t)) << t;
    }
  }
}

TEST(Curves, ObjectAxes) {
  struct Case {
    const char* name;
    double extrusion[3];
    CurvePoint object;
    CurvePoint world;
    double angle, worldAngle;  // degrees
  };
  const double s = sqrt(0.5);
  // Near the z axis the object's x axis is the world y axis crossed with the extrusion, elsewhere
  // the world z axis crossed with it; its y axis is the extrusion crossed with that x axis. For
  // (1, 0, 0) the axes become world y, z and x, so (1, 2, 3) lands on (3, 1, 2) and the angle 0 on
  // 90 degrees. The last row's 0.01 lies under the DXF limit of 1/64 and takes the first rule.
  const Case cases[] = {
      {"up", {0, 0, 1}, {1, 2, 3}, {1, 2, 3}, 30, 30},
      {"absent", {0, 0, 0}, {1, 2, 3}, {1, 2, 3}, 30, 30},
      {"not a number", {NAN, 0, 1}, {1, 2, 3}, {1, 2, 3}, 30, 30},
      {"down mirrors x", {0, 0, -1}, {1, 2, 3}, {-1, 2, -3}, 30, 150},
      {"down, not unit", {0, 0, -7}, {1.5, -2, 0}, {-1.5, -2, 0}, 0, 180},
      {"along x", {1, 0, 0}, {1, 2, 3}, {3, 1, 2}, 0, 90},
      {"along y", {0, 1, 0}, {1, 2, 3}, {-1, 3, 2}, 0, 180},
      // Away from z the rule crosses the world z axis with the extrusion.
      {"tilted", {0, s, s}, {1, 0, 0}, {-1, 0, 0}, 0, 180},
      {"near z, inside the limit", {0.01, 0, 1}, {0, 1, 0}, {0, 1, 0}, 90, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectAxes axes;
    BuildObjectAxes(c.extrusion, &axes);
    const CurvePoint w = ObjectToWorld(&axes, c.object.x, c.object.y, c.object.z);
    EXPECT_TRUE(Near(w, c.world, 1e-12)) << Show(w);
    EXPECT_LT(AngleNear(ObjectAngleToWorld(&axes, c.angle * kPi / 180), c.worldAngle * kPi / 180), 1e-9);
  }
  // (0, 0, -1) is exact: no rounding creeps into the mirrored coordinates.
  ObjectAxes down;
  const double n[3] = {0, 0, -1};
  BuildObjectAxes(n, &down);
  const CurvePoint w = ObjectToWorld(&down, 123456.789, 0.1, 0.0);
  // Compared with EXPECT_EQ rather than a tolerance, since a mirrored coordinate must come back
  // with the same digits.
  EXPECT_EQ(w.x, -123456.789);
  EXPECT_EQ(w.y, 0.1);
}


// Largest distance of the exact curve from the chords between the flattened points,
// sampled finely in each parameter piece.
double ChordError(const SplineCurve& s, const std::vector<CurvePoint>& points) {
  double worst = 0;
  // A spline is defined only between these two knots, where degree + 1 control points act at once.
  // With degree 2, three control points and the knots 0, 0, 0, 1, 1, 1 they are the third and
  // fourth, 0 and 1.
  const double low = s.knots[s.degree], high = s.knots[s.controlCount];
  for (int i = 0; i <= 4000; ++i) {
    const CurvePoint p = SplinePoint(&s, low + (high - low) * i / 4000.0);
    double best = INFINITY;
    for (size_t k = 0; k + 1 < points.size(); ++k) {
      const CurvePoint& a = points[k];
      const CurvePoint& b = points[k + 1];
      const double ux = b.x - a.x, uy = b.y - a.y, vx = p.x - a.x, vy = p.y - a.y;
      const double uu = ux * ux + uy * uy;
      double t = uu > 0 ? (ux * vx + uy * vy) / uu : 0;
      t = t < 0 ? 0 : (t > 1 ? 1 : t);
      best = fmin(best, hypot(vx - t * ux, vy - t * uy));
    }
    worst = fmax(worst, best);
  }
  return worst;
}

TEST(Curves, Splines) {
  const double w = sqrt(0.5);
  struct Case {
    const char* name;
    int32_t degree;
    std::vector<CurvePoint> control;
    std::vector<double> weights;
    std::vector<double> knots;
    int32_t usable;
    CurvePoint middle;  // at the middle of the domain
  };
  // The knots number control points + degree + 1. The middle of the quadratic is a quarter of each
  // end plus half of the inner point: (0.5 + 0.5, 1), so (1, 1). In the quarter circle the inner
  // weight sqrt(0.5), the cosine of half its sweep, makes the curve a true arc. "no domain" has
  // ordered knots, but the third and fourth are equal and leave no length to draw.
  const std::vector<Case> cases = {
      {"degree 1 is the control polygon", 1, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, {}, {0, 0, 0.5, 1, 1}, 1, {4, 0, 0}},
      {"quadratic Bezier", 2, {{0, 0, 0}, {1, 2, 0}, {2, 0, 0}}, {}, {0, 0, 0, 1, 1, 1}, 1, {1, 1, 0}},
      {"rational quarter circle", 2, {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {1, w, 1}, {0, 0, 0, 1, 1, 1}, 1, {w, w, 0}},
      {"knots not in order", 2, {{0, 0, 0}, {1, 2, 0}, {2, 0, 0}}, {}, {0, 0, 1, 0, 1, 1}, 0, {}},
      {"no domain", 2, {{0, 0, 0}, {1, 2, 0}, {2, 0, 0}}, {}, {0, 0, 0, 0, 0, 0}, 0, {}},
      {"weight 0", 2, {{0, 0, 0}, {1, 2, 0}, {2, 0, 0}}, {1, 0, 1}, {0, 0, 0, 1, 1, 1}, 0, {}},
      {"too few control points", 3, {{0, 0, 0}, {1, 2, 0}, {2, 0, 0}}, {}, {0, 0, 0, 0, 1, 1, 1}, 0, {}},
      {"degree 0", 0, {{0, 0, 0}, {1, 2, 0}}, {}, {0, 0.5, 1}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The curve holds pointers into the vectors of the case, which must outlive it. Null weights
    // give every control point the same weight.
    const SplineCurve s = {c.degree, static_cast<int32_t>(c.control.size()), c.control.data(),
                           c.weights.empty() ? nullptr : c.weights.data(), c.knots.data()};
    ASSERT_EQ(SplineIsUsable(&s), c.usable);
    if (!c.usable) continue;
    const double mid = 0.5 * (c.knots[c.degree] + c.knots[c.control.size()]);
    EXPECT_TRUE(Near(SplinePoint(&s, mid), c.middle, 1e-12)) << Show(SplinePoint(&s, mid));
    Collected out;
    ASSERT_EQ(FlattenSpline(&s, Collect, &out), 1);
    ASSERT_GE(out.points.size(), 2u);
    // Each usable case repeats its first and last knot degree + 1 times, which makes the curve
    // begin and end on its outer control points.
    EXPECT_TRUE(Near(out.points.front(), c.control.front(), 1e-12));
    EXPECT_TRUE(Near(out.points.back(), c.control.back(), 1e-12));
    double low[2] = {INFINITY, INFINITY}, high[2] = {-INFINITY, -INFINITY};
    for (const CurvePoint& p : c.control) {
      low[0] = fmin(low[0], p.x), low[1] = fmin(low[1], p.y);
      high[0] = fmax(high[0], p.x), high[1] = fmax(high[1], p.y);
    }
    // The limit for a spline is a share of the diagonal of the box around its control points, as
    // there is no radius or axis to measure by.
    const double size = hypot(high[0] - low[0], high[1] - low[1]);
    EXPECT_LE(ChordError(s, out.points), size * kChordErrorShare * 1.0001);
  }
  // The points of the circle all lie on it.
  const std::vector<CurvePoint> arc = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const double weights[] = {1, w, 1}, knots[] = {0, 0, 0, 1, 1, 1};
  const SplineCurve circle = {2, 3, arc.data(), weights, knots};
  Collected out;
  FlattenSpline(&circle, Collect, &out);
  // This holds only if the flattening puts out points of the curve itself; a point taken from the
  // middle of a chord would lie inside the circle.
  for (const CurvePoint& p : out.points) EXPECT_NEAR(hypot(p.x, p.y), 1.0, 1e-12);

  double uniform[8];
  ClampedUniformKnots(5, 2, uniform);
  // Five control points of degree 2 need 8 knots: three at each end and two between, which split
  // the domain into 5 - 2 = 3 equal spans.
  const double want[8] = {0, 0, 0, 1.0 / 3, 2.0 / 3, 1, 1, 1};
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(uniform[i], want[i]) << i;
}

TEST(Curves, SinkStatusStopsTheFlattening) {
  const std::vector<CurvePoint> control = {{0, 0, 0}, {1, 2, 0}, {2, 0, 0}, {3, 2, 0}};
  const double knots[] = {0, 0, 0, 0, 1, 1, 1, 1};
  const SplineCurve s = {3, 4, control.data(), nullptr, knots};
  int calls = 0;
  // The lambda captures nothing, so that it converts to a plain function pointer; the count
  // travels through data instead. Its third call answers -1, which must come back as the result
  // with no fourth call made.
  auto stop = [](void* data, const CurvePoint*) -> int32_t {
    return ++*static_cast<int*>(data) == 3 ? -1 : 1;
  };
  EXPECT_EQ(FlattenSpline(&s, stop, &calls), -1);
  EXPECT_EQ(calls, 3);
}

TEST(Curves, FitPointsAreInterpolated) {
  struct Case {
    const char* name;
    std::vector<CurvePoint> fit;
    bool tangents;
    int32_t controls;
  };
  const std::vector<Case> cases = {
      {"two points", {{0, 0, 0}, {10, 0, 0}}, false, 4},
      {"wave", {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, -1, 0}, {4, 0, 0}, {5, 2, 0}}, false, 8},
      {"wave with end tangents", {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, -1, 0}, {4, 0, 0}}, true, 7},
      {"a repeated point is dropped", {{0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {2, 0, 0}}, false, 5},
      {"in space", {{0, 0, 0}, {1, 1, 1}, {2, 0, 2}, {3, 1, 3}}, false, 6},
      {"all at one place", {{2, 2, 0}, {2, 2, 0}, {2, 2, 0}}, false, 0},
  };
  const CurvePoint startTangent = {0, 1, 0}, endTangent = {1, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.fit.size());
    // The caller provides the room: a cubic through n points takes up to n + 2 control points and
    // n + 2 + 3 + 1 knots. Dropped repeats leave some unused, as with four points of which three
    // differ, giving 5 control points.
    std::vector<CurvePoint> control(n + 2);
    std::vector<double> knots(n + 6);
    const int32_t made = InterpolateFitPoints(c.fit.data(), n, c.tangents ? &startTangent : nullptr,
                                              c.tangents ? &endTangent : nullptr, control.data(), knots.data());
    ASSERT_EQ(made, c.controls);
    if (!made) continue;
    const SplineCurve s = {3, made, control.data(), nullptr, knots.data()};
    ASSERT_EQ(SplineIsUsable(&s), 1);
    // The curve passes through every fit point, at its inner knots and its ends.
    std::vector<double> at = {0.0};
    // The first four knots are 0 and the last four 1, so the inner ones run from index 4 to made -
    // 1. With both ends added that makes made - 2 parameters, one for each distinct fit point.
    for (int32_t i = 4; i < made; ++i) at.push_back(knots[i]);
    at.push_back(1.0);
    std::vector<CurvePoint> distinct;
    for (const CurvePoint& p : c.fit) {
      if (distinct.empty() || !Near(p, distinct.back(), 0)) distinct.push_back(p);
    }
    ASSERT_EQ(at.size(), distinct.size());
    for (size_t i = 0; i < at.size(); ++i) {
      EXPECT_TRUE(Near(SplinePoint(&s, at[i]), distinct[i], 1e-9)) << i << " " << Show(SplinePoint(&s, at[i]));
    }
    if (c.tangents) {  // the curve leaves along the start tangent and arrives along the end one
      // At a clamped end the curve runs along the line between its two outermost control points,
      // so their difference shows the tangent: (0, 1, 0) at the start allows no x, and a y above 0
      // fixes the direction.
      EXPECT_NEAR(control[1].x - control[0].x, 0, 1e-9);
      EXPECT_GT(control[1].y - control[0].y, 0);
      EXPECT_NEAR(control[made - 1].y - control[made - 2].y, 0, 1e-9);
      EXPECT_GT(control[made - 1].x - control[made - 2].x, 0);
    }
  }
  std::vector<CurvePoint> many(kMaxInterpolatedFitPoints + 1, CurvePoint{0, 0, 0});
  // Spreading the points along x makes them all distinct, so that their number, one above the
  // limit, is the only reason for the 0.
  for (size_t i = 0; i < many.size(); ++i) many[i].x = static_cast<double>(i);
  std::vector<CurvePoint> control(many.size() + 2);
  std::vector<double> knots(many.size() + 6);
  EXPECT_EQ(InterpolateFitPoints(many.data(), static_cast<int32_t>(many.size()), nullptr, nullptr,
                                 control.data(), knots.data()),
            0);
}

TEST(Curves, WideSegments) {
  struct Case {
    const char* name;
    CurvePoint a, b;
    double w0, w1;
    int32_t made;
    CurvePoint corners[4];
  };
  // The corners go left of the start, left of the end, right of the end, right of the start, each
  // half the width away. Going up from (0, 0) with width 4, left is (-2, 0); an end width of 0
  // puts both end corners on the end point. The height is kept.
  const Case cases[] = {
      {"constant", {0, 0, 0}, {10, 0, 0}, 2, 2, 1, {{0, 1, 0}, {10, 1, 0}, {10, -1, 0}, {0, -1, 0}}},
      {"tapering, upward", {0, 0, 5}, {0, 10, 5}, 4, 0, 1, {{-2, 0, 5}, {0, 10, 5}, {0, 10, 5}, {2, 0, 5}}},
      {"no length", {3, 3, 0}, {3, 3, 0}, 2, 2, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CurvePoint corners[4];
    ASSERT_EQ(WideSegment(&c.a, &c.b, c.w0, c.w1, corners), c.made);
    for (int i = 0; c.made && i < 4; ++i) EXPECT_TRUE(Near(corners[i], c.corners[i])) << i << Show(corners[i]);
  }
}

TEST(DrawMode, ReadFromTheEnvironmentAtEachCall) {
  struct Case {
    const char* value;  // null: unset
    int32_t mode;
  };
  // Capitals do not matter, but the whole value must match: "cad " with its trailing space falls
  // back to kDrawSpec, as do an empty, unknown or unset value.
  const Case cases[] = {{nullptr, kDrawSpec}, {"spec", kDrawSpec}, {"cad", kDrawCad},
                        {"CAD", kDrawCad},    {"", kDrawSpec},     {"cad ", kDrawSpec},
                        {"bogus", kDrawSpec}};
  const char* before = getenv("DXFFLT_DRAW");
  // The text is copied because the pointer from getenv may no longer hold the old value once
  // setenv has run. The null check on before is kept apart, so that a variable set to nothing is
  // not confused with one that was unset.
  const std::string saved = before ? before : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) setenv("DXFFLT_DRAW", c.value, 1);
    else unsetenv("DXFFLT_DRAW");
    // An EXPECT lets the loop go on after a mismatch, so the restoring lines below are still
    // reached; an ASSERT would return first and leave the changed mode to later tests in the
    // process.
    EXPECT_EQ(ReadDrawMode(), c.mode);
  }
  if (before) setenv("DXFFLT_DRAW", saved.c_str(), 1);
  else unsetenv("DXFFLT_DRAW");
}

}  // namespace
