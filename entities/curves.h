// The geometry of CAD-faithful drawing: bulge arcs, ellipses, splines, the object
// coordinate system of an extrusion direction, and wide segments. Plain functions over
// plain records in double precision; nothing here touches a drawing.
#pragma once
#include <stdint.h>

// Flattening: a curve becomes straight segments whose distance from the curve is at most
// this share of the curve's size (an ellipse's semi-major axis, an arc's radius, the
// diagonal of a spline's control points), and a whole turn never takes more than
// kMaxTurnSegments of them.
constexpr double kChordErrorShare = 1.0 / 1000.0;
enum : int32_t {
  kMaxTurnSegments = 1024,
  kMaxSplineDegree = 15,         // a higher degree is drawn through its control points
  kMaxSplineSubdivision = 10,    // halvings of one piece of a knot span
  kMaxInterpolatedFitPoints = 256,  // more fit points are joined by straight lines
};

struct CurvePoint {
  double x;
  double y;
  double z;
};

// Called with each point of a flattened curve in order; a result other than 1 stops the
// flattening and is returned.
typedef int32_t (*CurveSink)(void* data, const CurvePoint* point);

// --- Bulges -------------------------------------------------------------------------------

// The circular arc of a polyline segment from (x0, y0) to (x1, y1) with a bulge (the
// tangent of a quarter of the included angle; positive turns counter-clockwise).
struct BulgeArc {
  double centre[2];
  double radius;
  double startAngle;  // radians, of the segment's first vertex
  double sweep;       // radians, signed: positive counter-clockwise, |sweep| < 2 pi
};
// 1 and the arc when the segment is one; 0 when it is straight (a bulge of 0, not finite,
// or ends that coincide).
int32_t BulgeToArc(double x0, double y0, double x1, double y1, double bulge, BulgeArc* arc);

// --- Segment counts -----------------------------------------------------------------------

// The straight segments that follow an arc of that sweep (radians, any sign) of a circle,
// or of an ellipse whose larger semi-axis is the radius, within the chord rule; at least 1.
int32_t ArcSegmentCount(double sweep);

// --- Ellipses -----------------------------------------------------------------------------

// An ellipse in world coordinates: centre + cos t · major + sin t · minor for t from
// start to end (radians, end > start).
struct EllipseCurve {
  CurvePoint centre;
  CurvePoint major;
  CurvePoint minor;
  double start;
  double end;
};
// The ELLIPSE of DXF: centre (10/20/30), major-axis end relative to the centre
// (11/21/31), ratio (40), parameters (41/42) and extrusion (210/220/230). The minor axis
// is extrusion × major · ratio; the end parameter is raised past the start by whole turns,
// and equal parameters (or none) give the whole turn. Returns 0 when the ellipse has no
// usable size or direction.
int32_t MakeEllipse(const CurvePoint* centre, const CurvePoint* major, double ratio,
                    double startParameter, double endParameter, const double extrusion[3],
                    EllipseCurve* ellipse);
CurvePoint EllipsePoint(const EllipseCurve* ellipse, double t);
// The sine and cosine of t together, within an ulp of the library's: reduced by quarter
// turns and summed by polynomials for |t| up to kCurveSinCosRange (the parameters of
// curves); any other t, not finite among them, goes to the library.
constexpr double kCurveSinCosRange = 64.0;
void CurveSinCos(double t, double* sine, double* cosine);
// The ellipse as points within the chord rule of its major axis (twice the larger
// semi-axis), at equal parameter steps: its start, then the end of every segment (a whole
// ellipse ends on its start point exactly). Returns 1 or the sink's status.
int32_t FlattenEllipse(const EllipseCurve* ellipse, CurveSink sink, void* data);
// What the flattening steps by: the segments, and the sine and cosine of the start, of a
// step and of the last point (the start again for a whole ellipse).
struct EllipseSteps {
  int32_t count;
  double startSine, startCosine;
  double stepSine, stepCosine;
  double endSine, endCosine;
};
void PrepareEllipseSteps(const EllipseCurve* ellipse, EllipseSteps* steps);
// FlattenEllipse with the sink drawn into the loop: sink(const CurvePoint&) gives 1 to go
// on. The points between the ends turn by the step's sine and cosine from the one before;
// the last is worked out afresh, so a whole ellipse closes on its start exactly.
template <typename Sink>
inline int32_t FlattenEllipseWith(const EllipseCurve* e, Sink&& sink) {
  EllipseSteps steps;
  PrepareEllipseSteps(e, &steps);
  const int32_t n = steps.count;
  const double sd = steps.stepSine, cd = steps.stepCosine;
  double st = steps.startSine, ct = steps.startCosine;
  int32_t status = sink(CurvePoint{e->centre.x + ct * e->major.x + st * e->minor.x,
                                   e->centre.y + ct * e->major.y + st * e->minor.y,
                                   e->centre.z + ct * e->major.z + st * e->minor.z});
  for (int32_t i = 1; i <= n && status == 1; ++i) {
    if (i == n) {
      st = steps.endSine;
      ct = steps.endCosine;
    } else {
      const double s = st * cd + ct * sd;
      ct = ct * cd - st * sd;
      st = s;
    }
    status = sink(CurvePoint{e->centre.x + ct * e->major.x + st * e->minor.x,
                             e->centre.y + ct * e->major.y + st * e->minor.y,
                             e->centre.z + ct * e->major.z + st * e->minor.z});
  }
  return status;
}
// 1 when the ellipse's axes lie along the world's x and y (within rounding) and its plane
// faces up or down, so that an axis-parallel arc object draws it.
int32_t EllipseIsAxisParallel(const EllipseCurve* ellipse);

// --- Object coordinate systems ------------------------------------------------------------

// The axes of an extrusion direction by DXF's arbitrary-axis rule: world = x·ax + y·ay + z·n.
struct ObjectAxes {
  double ax[3];
  double ay[3];
  double n[3];
  int32_t plain;   // 1 for (0, 0, 1): object and world coordinates are the same
  int32_t mirror;  // 1 for (0, 0, -1): x and z change sign, y stays
};
// An extrusion that is absent, not finite or of no length is (0, 0, 1).
void BuildObjectAxes(const double extrusion[3], ObjectAxes* axes);
// Object to world coordinates; (0, 0, 1) and (0, 0, -1) exactly.
CurvePoint ObjectToWorld(const ObjectAxes* axes, double x, double y, double z);
// The world direction of an object-coordinate angle (radians) in the plane, viewed from
// above, as an angle in radians.
double ObjectAngleToWorld(const ObjectAxes* axes, double angle);

// --- Splines ------------------------------------------------------------------------------

// A B-spline: degree, knots, control points and weights (none: all 1). The curve runs over
// knots[degree] .. knots[count], count being the number of control points.
struct SplineCurve {
  int32_t degree;
  int32_t controlCount;
  const CurvePoint* control;
  const double* weights;  // controlCount values, or null
  const double* knots;    // controlCount + degree + 1 values
};
// 1 when the spline can be evaluated: a degree from 1 to kMaxSplineDegree, more control
// points than the degree, finite knots that never decrease, a domain of some length, and
// positive finite weights.
int32_t SplineIsUsable(const SplineCurve* spline);
// The point at parameter u (clamped to the domain).
CurvePoint SplinePoint(const SplineCurve* spline, double u);
// Fills knots (controlCount + degree + 1 values) with a clamped uniform vector: the one a
// spline gets when its own knots are missing or unusable.
void ClampedUniformKnots(int32_t controlCount, int32_t degree, double* knots);

// The spline as points within the chord rule: its start, then the end of every segment.
// Returns 1 or the sink's status.
int32_t FlattenSpline(const SplineCurve* spline, CurveSink sink, void* data);

// The cubic spline through fit points (count of them, 2 to kMaxInterpolatedFitPoints) as
// CAD programs build it: chord-length parameters, the parameters as inner knots, and end
// tangents as given (null: estimated from the points) scaled to the length of the polygon
// through the fit points. Fit points that repeat the one before are dropped. Writes up to
// count + 2 control points and 4 more knots than control points, and returns the number
// of control points; 0 when the points give no curve (all at one place, or a singular
// system, or no memory for it).
int32_t InterpolateFitPoints(const CurvePoint* fit, int32_t count, const CurvePoint* startTangent,
                             const CurvePoint* endTangent, CurvePoint* control, double* knots);

// --- Widths -------------------------------------------------------------------------------

// The four corners, in outline order, of a straight segment from a to b that is startWidth
// wide at a and endWidth wide at b. Returns 0 when the segment has no length.
int32_t WideSegment(const CurvePoint* a, const CurvePoint* b, double startWidth, double endWidth,
                    CurvePoint corners[4]);
