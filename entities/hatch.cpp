// HATCH: the boundary paths read group by group into straight segments, then filled by
// horizontal bands (even-odd, islands stay open), or crossed by the pattern lines.
#include "entities/hatch.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "entities/entities.h"
#include "entities/object_plane.h"
#include "host/rk.h"
#include "host/status.h"
#include "reader/groups.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// A bulge, a pattern spacing or a dash period below this is none.
constexpr double kTiny = 1e-12;
enum : int32_t {
  kMaxDeBoor = static_cast<int32_t>(kHatchSplineDegreeLimit) + 1,
  kPathExternal = 1,  // bits of group 92
  kPathPolyline = 2,
  kPathOutermost = 16,
  kGrowth = 64,
};

bool Finite(double v) { return isfinite(v) != 0; }

// A group's whole number (its value came from an int32 group; anything else is clamped).
int32_t IntOf(double v) {
  if (!(v > -2147483648.0)) return v < 0 ? INT32_MIN : 0;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

int32_t AddSegment(HatchBuilder* hatch, double x0, double y0, double x1, double y1) {
  if (!Finite(x0) || !Finite(y0) || !Finite(x1) || !Finite(y1)) return kStatusOk;
  if (hatch->segments.count >= kHatchVertexLimit) {
    hatch->tooLarge = 1;
    return kStatusOk;
  }
  const HatchSegment s{x0, y0, x1, y1, hatch->pathClass};
  if (!vkArrayAppend(&hatch->segments, &s, sizeof s)) {
    hatch->noMemory = 1;
    return kStatusNoMemory;
  }
  return kStatusOk;
}

// Points of a curve joined into segments as they come.
struct Chain {
  HatchBuilder* hatch;
  int32_t started;
  double x, y;
  int32_t status;
};

void ChainTo(Chain* chain, double x, double y) {
  if (chain->started && chain->status == kStatusOk) {
    chain->status = AddSegment(chain->hatch, chain->x, chain->y, x, y);
  }
  chain->started = 1;
  chain->x = x;
  chain->y = y;
}

// Counter-clockwise sweep in radians from start to end (both radians): equal angles and
// a whole turn or more give the whole turn.
double Sweep(double start, double end) {
  double sweep = fmod(end - start, 2 * kPi);
  if (!Finite(sweep)) return 0;
  if (sweep <= kTiny) sweep += 2 * kPi;
  return sweep;
}

int32_t CurveSegments(double sweep) {
  const int32_t n = static_cast<int32_t>(ceil(static_cast<double>(kHatchCurveSegments) * sweep / (2 * kPi)));
  return std::max<int32_t>(2, std::min<int32_t>(n, kHatchCurveSegments));
}

// An arc of the ellipse centre + cos t · major + sin t · minor, t from start over sweep.
void EllipseChain(Chain* chain, double cx, double cy, double mx, double my, double nx, double ny,
                  double start, double sweep) {
  const int32_t n = CurveSegments(sweep);
  for (int32_t i = 0; i <= n; ++i) {
    const double t = start + sweep * i / n;
    ChainTo(chain, cx + cos(t) * mx + sin(t) * nx, cy + cos(t) * my + sin(t) * ny);
  }
}

// The start and sweep of an arc edge: clockwise edges store the complements of their
// angles, so they run counter-clockwise from 360 - end to 360 - start.
void EdgeAngles(const HatchEdge* e, double* start, double* sweep) {
  double a = e->start, b = e->end;
  if (!e->ccw) {
    a = 360.0 - e->end;
    b = 360.0 - e->start;
  }
  *start = a * kDegree;
  *sweep = (fabs(b - a) >= 360.0) ? 2 * kPi : Sweep(a * kDegree, b * kDegree);
}

// The point at u of a B-spline (de Boor, rational through the weights in z).
void SplinePoint(const HatchVertex* control, int32_t count, const double* knots, int32_t degree,
                 double u, double* x, double* y) {
  int32_t span = degree;
  while (span < count - 1 && u >= knots[span + 1]) ++span;
  double px[kMaxDeBoor], py[kMaxDeBoor], pw[kMaxDeBoor];
  for (int32_t j = 0; j <= degree; ++j) {
    const HatchVertex& c = control[span - degree + j];
    pw[j] = c.bulge;
    px[j] = c.x * c.bulge;
    py[j] = c.y * c.bulge;
  }
  for (int32_t r = 1; r <= degree; ++r) {
    for (int32_t j = degree; j >= r; --j) {
      const int32_t i = span - degree + j;
      const double denominator = knots[i + degree - r + 1] - knots[i];
      const double alpha = denominator > kTiny ? (u - knots[i]) / denominator : 0.0;
      px[j] = (1 - alpha) * px[j - 1] + alpha * px[j];
      py[j] = (1 - alpha) * py[j - 1] + alpha * py[j];
      pw[j] = (1 - alpha) * pw[j - 1] + alpha * pw[j];
    }
  }
  const double w = fabs(pw[degree]) > kTiny ? pw[degree] : 1.0;
  *x = px[degree] / w;
  *y = py[degree] / w;
}

// The knots of a spline edge when they can be used, else a clamped uniform vector in
// place (the array then holds count + degree + 1 of them).
int32_t UsableKnots(GrowableArray* knots, int32_t count, int32_t degree) {
  const int32_t needed = count + degree + 1;
  bool usable = knots->count == needed;
  for (int32_t i = 0; usable && i < needed; ++i) {
    const double k = *static_cast<const double*>(vkArrayGet(knots, i));
    if (!Finite(k)) usable = false;
    if (i > 0 && k < *static_cast<const double*>(vkArrayGet(knots, i - 1))) usable = false;
  }
  if (usable) {
    const double* k = static_cast<const double*>(vkArrayGet(knots, 0));
    if (k[count] - k[degree] > kTiny) return kStatusOk;
  }
  knots->count = 0;
  for (int32_t i = 0; i < needed; ++i) {
    double k;
    if (i <= degree) {
      k = 0;
    } else if (i >= count) {
      k = 1;
    } else {
      k = static_cast<double>(i - degree) / (count - degree);
    }
    if (!vkArrayAppend(knots, &k, sizeof k)) return kStatusNoMemory;
  }
  return kStatusOk;
}

int32_t FlushSpline(HatchBuilder* hatch, Chain* chain) {
  HatchEdge* e = &hatch->edge;
  const int32_t count = hatch->controls.count;
  const int32_t degree = e->degree;
  if (degree >= 1 && degree < kMaxDeBoor && count > degree) {
    if (UsableKnots(&hatch->knots, count, degree) != kStatusOk) {
      hatch->noMemory = 1;
      return kStatusNoMemory;
    }
    const auto* control = static_cast<const HatchVertex*>(vkArrayGet(&hatch->controls, 0));
    const auto* knots = static_cast<const double*>(vkArrayGet(&hatch->knots, 0));
    const double u0 = knots[degree], u1 = knots[count];
    const int32_t n = std::min<int32_t>(kHatchCurveSegments * 4, std::max<int32_t>(16, 8 * count));
    for (int32_t i = 0; i <= n; ++i) {
      double x, y;
      SplinePoint(control, count, knots, degree, i == n ? u1 : u0 + (u1 - u0) * i / n, &x, &y);
      ChainTo(chain, x, y);
    }
    return chain->status;
  }
  // Without usable control points: through the fit points, else the control points.
  const GrowableArray* points = hatch->fits.count >= 2 ? &hatch->fits : &hatch->controls;
  for (int32_t i = 0; i < points->count; ++i) {
    const auto* p = static_cast<const HatchVertex*>(vkArrayGet(points, i));
    ChainTo(chain, p->x, p->y);
  }
  return chain->status;
}

int32_t FlushEdge(HatchBuilder* hatch) {
  HatchEdge* e = &hatch->edge;
  Chain chain{hatch, 0, 0, 0, kStatusOk};
  switch (e->type) {
    case kHatchEdgeLine:
      ChainTo(&chain, e->x[0], e->y[0]);
      ChainTo(&chain, e->x[1], e->y[1]);
      break;
    case kHatchEdgeArc: {
      double start, sweep;
      EdgeAngles(e, &start, &sweep);
      const double r = e->radius;
      if (Finite(r) && r > 0) EllipseChain(&chain, e->x[0], e->y[0], r, 0, 0, r, start, sweep);
      break;
    }
    case kHatchEdgeEllipse: {
      double start, sweep;
      EdgeAngles(e, &start, &sweep);
      const double mx = e->x[1], my = e->y[1], ratio = e->radius;
      if (Finite(ratio) && ratio > 0) {
        EllipseChain(&chain, e->x[0], e->y[0], mx, my, -my * ratio, mx * ratio, start, sweep);
      }
      break;
    }
    case kHatchEdgeSpline: FlushSpline(hatch, &chain); break;
    default: break;
  }
  e->type = kHatchEdgeNone;
  hatch->knots.count = 0;
  hatch->controls.count = 0;
  hatch->fits.count = 0;
  return hatch->noMemory ? kStatusNoMemory : chain.status;
}

// A polyline path is always closed; a bulge turns its segment into an arc.
int32_t FlushPolyline(HatchBuilder* hatch) {
  const int32_t count = hatch->vertices.count;
  Chain chain{hatch, 0, 0, 0, kStatusOk};
  for (int32_t i = 0; i < count && chain.status == kStatusOk; ++i) {
    const auto* a = static_cast<const HatchVertex*>(vkArrayGet(&hatch->vertices, i));
    const auto* b = static_cast<const HatchVertex*>(vkArrayGet(&hatch->vertices, (i + 1) % count));
    ChainTo(&chain, a->x, a->y);
    const double bulge = hatch->polylineHasBulge || a->bulge != 0 ? a->bulge : 0;
    const double dx = b->x - a->x, dy = b->y - a->y;
    if (fabs(bulge) > kTiny && Finite(bulge) && (dx != 0 || dy != 0)) {
      // Centre from the chord and the bulge (the tangent of a quarter of the angle).
      const double k = (1 - bulge * bulge) / (4 * bulge);
      const double cx = 0.5 * (a->x + b->x) - dy * k, cy = 0.5 * (a->y + b->y) + dx * k;
      const double start = atan2(a->y - cy, a->x - cx);
      const double sweep = 4 * atan(bulge);
      const double r = hypot(a->x - cx, a->y - cy);
      const int32_t n = CurveSegments(fabs(sweep));
      for (int32_t j = 1; j < n; ++j) {
        const double t = start + sweep * j / n;
        ChainTo(&chain, cx + r * cos(t), cy + r * sin(t));
      }
    }
  }
  if (count > 0 && chain.status == kStatusOk) {
    const auto* first = static_cast<const HatchVertex*>(vkArrayGet(&hatch->vertices, 0));
    ChainTo(&chain, first->x, first->y);
  }
  hatch->vertices.count = 0;
  return chain.status;
}

bool IsTailCode(int32_t code) {
  switch (code) {
    case 75: case 76: case 52: case 41: case 77: case 78: case 47: case 98:
    case 450: case 451: case 452: case 453: case 460: case 461: case 462: case 463: case 470:
      return true;
    default:
      return false;
  }
}

HatchVertex* Last(GrowableArray* array) {
  return array->count > 0 ? static_cast<HatchVertex*>(vkArrayGet(array, array->count - 1)) : nullptr;
}

int32_t AppendVertex(HatchBuilder* hatch, GrowableArray* array, double x, double y, double w,
                     int32_t limit) {
  if (array->count >= limit) {
    hatch->tooLarge = 1;
    return kStatusOk;
  }
  const HatchVertex v{x, y, w};
  if (!vkArrayAppend(array, &v, sizeof v)) {
    hatch->noMemory = 1;
    return kStatusNoMemory;
  }
  return kStatusOk;
}

int32_t PolylineGroup(HatchBuilder* hatch, int32_t code, double value) {
  switch (code) {
    case 72: hatch->polylineHasBulge = value != 0; break;
    case 10: return AppendVertex(hatch, &hatch->vertices, value, 0, 0, kHatchVertexLimit);
    case 20:
      if (HatchVertex* v = Last(&hatch->vertices)) v->y = value;
      break;
    case 42:
      if (HatchVertex* v = Last(&hatch->vertices)) v->bulge = value;
      break;
    default: break;
  }
  return kStatusOk;
}

int32_t SplineGroup(HatchBuilder* hatch, int32_t code, double value) {
  HatchEdge* e = &hatch->edge;
  switch (code) {
    case 94: e->degree = IntOf(value); break;
    case 73: e->rational = value != 0; break;
    case 40:
      if (hatch->knots.count < static_cast<int32_t>(kHatchSplinePointLimit) + kMaxDeBoor) {
        if (!vkArrayAppend(&hatch->knots, &value, sizeof value)) {
          hatch->noMemory = 1;
          return kStatusNoMemory;
        }
      }
      break;
    case 10: return AppendVertex(hatch, &hatch->controls, value, 0, 1, kHatchSplinePointLimit);
    case 20:
      if (HatchVertex* v = Last(&hatch->controls)) v->y = value;
      break;
    case 42:
      // The i-th weight belongs to the i-th control point, whether the weights follow each
      // point or all points.
      if (e->fitCount < 0) {
        const int32_t index = e->weightCount++;
        if (index < hatch->controls.count) {
          auto* v = static_cast<HatchVertex*>(vkArrayGet(&hatch->controls, index));
          v->bulge = Finite(value) && value > 0 ? value : 1.0;
        }
      }
      break;
    case 97:
      e->fitCount = IntOf(value);
      break;
    case 11: return AppendVertex(hatch, &hatch->fits, value, 0, 1, kHatchSplinePointLimit);
    case 21:
      if (HatchVertex* v = Last(&hatch->fits)) v->y = value;
      break;
    default: break;
  }
  return kStatusOk;
}

int32_t EdgeGroup(HatchBuilder* hatch, int32_t code, double value) {
  HatchEdge* e = &hatch->edge;
  if (code == 72) {
    const int32_t status = FlushEdge(hatch);
    memset(e, 0, sizeof *e);
    e->type = IntOf(value);
    e->ccw = 1;
    e->fitCount = -1;
    return status;
  }
  if (e->type == kHatchEdgeSpline) return SplineGroup(hatch, code, value);
  switch (code) {
    case 10: e->x[0] = value; break;
    case 20: e->y[0] = value; break;
    case 11: e->x[1] = value; break;
    case 21: e->y[1] = value; break;
    case 40: e->radius = value; break;
    case 50: e->start = value; break;
    case 51: e->end = value; break;
    case 73: e->ccw = value != 0; break;
    default: break;
  }
  return kStatusOk;
}

int32_t TailGroup(HatchBuilder* hatch, int32_t code, double value) {
  switch (code) {
    case 70: hatch->solid = value != 0; return kStatusOk;
    case 75: hatch->style = IntOf(value); return kStatusOk;
    case 98: hatch->phase = kHatchSeeds; return kStatusOk;
    case 450: hatch->gradient = value != 0; return kStatusOk;
    case 63:
      if (hatch->gradientColor == kColorAbsent) hatch->gradientColor = IntOf(value);
      return kStatusOk;
    case 53:
      hatch->patternCurrent = -1;
      if (hatch->patternCount < kHatchPatternLineLimit) {
        hatch->patternCurrent = hatch->patternCount++;
        HatchPatternLine* line = &hatch->pattern[hatch->patternCurrent];
        memset(line, 0, sizeof *line);
        line->angle = value;
      }
      return kStatusOk;
    default: break;
  }
  if (hatch->patternCurrent < 0) return kStatusOk;
  HatchPatternLine* line = &hatch->pattern[hatch->patternCurrent];
  switch (code) {
    case 43: line->baseX = value; break;
    case 44: line->baseY = value; break;
    case 45: line->offsetX = value; break;
    case 46: line->offsetY = value; break;
    case 49:
      if (line->dashCount < kHatchDashLimit) line->dashes[line->dashCount++] = value;
      break;
    default: break;
  }
  return kStatusOk;
}

}  // namespace

void HatchInit(HatchBuilder* hatch) {
  memset(hatch, 0, sizeof *hatch);
  hatch->phase = kHatchHead;
  hatch->gradientColor = kColorAbsent;
  hatch->extrusion[2] = 1;
  hatch->edge.ccw = 1;
  hatch->edge.fitCount = -1;
  hatch->patternCurrent = -1;
  vkArrayInit(&hatch->vertices, sizeof(HatchVertex), kGrowth);
  vkArrayInit(&hatch->knots, sizeof(double), kGrowth);
  vkArrayInit(&hatch->controls, sizeof(HatchVertex), kGrowth);
  vkArrayInit(&hatch->fits, sizeof(HatchVertex), kGrowth);
  vkArrayInit(&hatch->segments, sizeof(HatchSegment), kGrowth);
}

void HatchFree(HatchBuilder* hatch) {
  vkArrayFree(&hatch->vertices);
  vkArrayFree(&hatch->knots);
  vkArrayFree(&hatch->controls);
  vkArrayFree(&hatch->fits);
  vkArrayFree(&hatch->segments);
}

int32_t HatchEndPath(HatchBuilder* hatch) {
  int32_t status = kStatusOk;
  if (hatch->phase == kHatchPolyline) status = FlushPolyline(hatch);
  if (hatch->phase == kHatchEdges) status = FlushEdge(hatch);
  if (hatch->phase == kHatchPolyline || hatch->phase == kHatchEdges) hatch->phase = kHatchTail;
  return status;
}

int32_t HatchGroup(HatchBuilder* hatch, int32_t code, double value) {
  if (hatch->noMemory) return kStatusNoMemory;
  if (code == 210) hatch->extrusion[0] = value;
  if (code == 220) hatch->extrusion[1] = value;
  if (code == 230) hatch->extrusion[2] = value;
  if (code == 92) {
    const int32_t status = HatchEndPath(hatch);
    if (status != kStatusOk) return status;
    const int32_t flags = IntOf(value);
    hatch->pathIsPolyline = (flags & kPathPolyline) != 0;
    hatch->pathClass = (flags & kPathExternal)    ? kHatchPathExternal
                       : (flags & kPathOutermost) ? kHatchPathOutermost
                                                  : kHatchPathInner;
    hatch->polylineHasBulge = 0;
    hatch->phase = hatch->pathIsPolyline ? kHatchPolyline : kHatchEdges;
    memset(&hatch->edge, 0, sizeof hatch->edge);
    hatch->edge.ccw = 1;
    hatch->edge.fitCount = -1;
    return kStatusOk;
  }
  const bool inPath = hatch->phase == kHatchPolyline || hatch->phase == kHatchEdges;
  const bool splineFitCount = hatch->phase == kHatchEdges && code == 97 &&
                              hatch->edge.type == kHatchEdgeSpline && hatch->edge.fitCount < 0;
  if (inPath && !splineFitCount && (code == 97 || IsTailCode(code))) {
    const int32_t status = HatchEndPath(hatch);
    if (status != kStatusOk) return status;
  }
  switch (hatch->phase) {
    case kHatchHead:
      if (code == 30) hatch->elevation = value;
      if (code == 70) hatch->solid = value != 0;
      if (IsTailCode(code)) hatch->phase = kHatchTail;
      return hatch->phase == kHatchTail ? TailGroup(hatch, code, value) : kStatusOk;
    case kHatchPolyline: return PolylineGroup(hatch, code, value);
    case kHatchEdges: return EdgeGroup(hatch, code, value);
    default: return TailGroup(hatch, code, value);
  }
}

namespace {

// A non-horizontal segment with its lower end first.
struct FillEdge {
  double y0, x0, y1, x1;
  double XAt(double y) const { return x0 + (x1 - x0) * (y - y0) / (y1 - y0); }
};

// A trapezoid growing band by band while the same two edges bound it.
struct Span {
  int32_t left, right;  // indices into the edges
  double y;             // where it began
};

// The line numbers of a pattern family between which a boundary segment lies.
struct Reach {
  double low, high;
  int32_t segment;
};

struct Crossing {
  double key;  // the x at the middle of the band
  int32_t edge;
};

template <typename T>
T* AllocateArray(int32_t count) {
  return static_cast<T*>(rkAlloc(static_cast<uint32_t>(sizeof(T)) * static_cast<uint32_t>(count > 0 ? count : 1)));
}

int32_t FlushSpan(const FillEdge* edges, const Span& span, double y, HatchTrapezoidSink sink,
                  void* data) {
  if (y <= span.y) return kStatusOk;
  const FillEdge& l = edges[span.left];
  const FillEdge& r = edges[span.right];
  const double corners[8] = {l.XAt(span.y), span.y, r.XAt(span.y), span.y,
                             r.XAt(y),      y,      l.XAt(y),      y};
  return sink(data, corners);
}

}  // namespace

int32_t HatchFillTrapezoids(const GrowableArray* segments, HatchTrapezoidSink sink, void* data) {
  const int32_t total = segments->count;
  FillEdge* edges = AllocateArray<FillEdge>(total);
  double* heights = AllocateArray<double>(2 * total);
  int32_t* active = AllocateArray<int32_t>(total);
  Crossing* crossings = AllocateArray<Crossing>(total);
  Span* spans = AllocateArray<Span>(total);
  Span* next = AllocateArray<Span>(total);
  int32_t status = kStatusOk;
  if (!edges || !heights || !active || !crossings || !spans || !next) status = kStatusNoMemory;

  int32_t edgeCount = 0, heightCount = 0;
  for (int32_t i = 0; status == kStatusOk && i < total; ++i) {
    const auto* s = static_cast<const HatchSegment*>(vkArrayGet(segments, i));
    if (s->y0 == s->y1) continue;  // a horizontal edge crosses no band
    FillEdge e = s->y0 < s->y1 ? FillEdge{s->y0, s->x0, s->y1, s->x1} : FillEdge{s->y1, s->x1, s->y0, s->x0};
    edges[edgeCount++] = e;
    heights[heightCount++] = e.y0;
    heights[heightCount++] = e.y1;
  }
  if (status == kStatusOk) {
    std::sort(edges, edges + edgeCount, [](const FillEdge& a, const FillEdge& b) { return a.y0 < b.y0; });
    std::sort(heights, heights + heightCount);
    heightCount = static_cast<int32_t>(std::unique(heights, heights + heightCount) - heights);
    // The bands' crossings together, before any is made: an edge crosses every band between
    // its ends. The band tops are the heights in order, so the count is the sum over the
    // edges of the heights they pass.
    double work = 0;
    for (int32_t i = 0; i < edgeCount; ++i) {
      const double* from = std::lower_bound(heights, heights + heightCount, edges[i].y0);
      const double* to = std::lower_bound(heights, heights + heightCount, edges[i].y1);
      work += static_cast<double>(to - from);
    }
    if (work > static_cast<double>(kHatchWorkLimit)) status = 0;
  }

  int32_t activeCount = 0, nextEdge = 0, spanCount = 0;
  for (int32_t band = 0; status == kStatusOk && band + 1 < heightCount; ++band) {
    const double y0 = heights[band], y1 = heights[band + 1];
    // The edges that span this band: begun at or below y0, ending at or above y1.
    while (nextEdge < edgeCount && edges[nextEdge].y0 <= y0) active[activeCount++] = nextEdge++;
    int32_t kept = 0;
    for (int32_t i = 0; i < activeCount; ++i) {
      if (edges[active[i]].y1 > y0) active[kept++] = active[i];
    }
    activeCount = kept;
    const double middle = 0.5 * (y0 + y1);
    int32_t crossingCount = 0;
    for (int32_t i = 0; i < activeCount; ++i) {
      crossings[crossingCount++] = Crossing{edges[active[i]].XAt(middle), active[i]};
    }
    std::sort(crossings, crossings + crossingCount,
              [](const Crossing& a, const Crossing& b) { return a.key < b.key; });
    // Even-odd: inside between the first and second crossing, the third and fourth, ...
    int32_t nextCount = 0;
    for (int32_t i = 0; i + 1 < crossingCount; i += 2) {
      next[nextCount++] = Span{crossings[i].edge, crossings[i + 1].edge, y0};
    }
    // A span that goes on between the same edges keeps growing; the others end at y0. Both
    // lists run from left to right, and edges do not cross inside a band, so one walk
    // along both finds every span that goes on.
    int32_t j = 0;
    for (int32_t i = 0; i < spanCount && status == kStatusOk; ++i) {
      const double x = edges[spans[i].left].XAt(y0);
      while (j < nextCount && edges[next[j].left].XAt(y0) < x &&
             !(next[j].left == spans[i].left && next[j].right == spans[i].right)) {
        ++j;
      }
      if (j < nextCount && next[j].left == spans[i].left && next[j].right == spans[i].right) {
        next[j++].y = spans[i].y;
      } else {
        status = FlushSpan(edges, spans[i], y0, sink, data);
      }
    }
    std::swap(spans, next);
    spanCount = nextCount;
  }
  if (heightCount > 0) {
    for (int32_t i = 0; i < spanCount && status == kStatusOk; ++i) {
      status = FlushSpan(edges, spans[i], heights[heightCount - 1], sink, data);
    }
  }
  rkFree(edges);
  rkFree(heights);
  rkFree(active);
  rkFree(crossings);
  rkFree(spans);
  rkFree(next);
  return status;
}

int32_t HatchPatternSegments(const GrowableArray* segments, const HatchPatternLine* lines,
                             int32_t lineCount, GrowableArray* out) {
  const int32_t total = segments->count;
  if (total == 0) return kStatusOk;
  double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
  for (int32_t i = 0; i < total; ++i) {
    const auto* s = static_cast<const HatchSegment*>(vkArrayGet(segments, i));
    minX = std::min({minX, s->x0, s->x1});
    maxX = std::max({maxX, s->x0, s->x1});
    minY = std::min({minY, s->y0, s->y1});
    maxY = std::max({maxY, s->y0, s->y1});
  }
  double* cuts = AllocateArray<double>(total);
  Reach* reach = AllocateArray<Reach>(total);
  int32_t* active = AllocateArray<int32_t>(total);
  int32_t status = kStatusOk;
  if (!cuts || !reach || !active) status = kStatusNoMemory;

  // First how many lines the families need: the limit is checked before any is drawn.
  double lineTotal = 0;
  for (int32_t f = 0; f < lineCount; ++f) {
    const HatchPatternLine& line = lines[f];
    const double nx = -sin(line.angle * kDegree), ny = cos(line.angle * kDegree);
    const double spacing = line.offsetX * nx + line.offsetY * ny;
    if (!(fabs(spacing) > kTiny) || !Finite(spacing)) continue;
    const double reach = (fabs(nx) * (maxX - minX) + fabs(ny) * (maxY - minY)) / fabs(spacing);
    lineTotal += reach + 1;
  }
  if (status == kStatusOk && !(lineTotal <= static_cast<double>(kHatchSegmentLimit))) status = 0;

  for (int32_t f = 0; f < lineCount && status == kStatusOk; ++f) {
    const HatchPatternLine& line = lines[f];
    const double ux = cos(line.angle * kDegree), uy = sin(line.angle * kDegree);
    const double nx = -uy, ny = ux;
    const double spacing = line.offsetX * nx + line.offsetY * ny;
    if (!(fabs(spacing) > kTiny) || !Finite(spacing) || !Finite(line.baseX) || !Finite(line.baseY)) {
      continue;
    }
    // The family's lines k whose offset from the base along the normal meets the box.
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    const double xs[2] = {minX, maxX}, ys[2] = {minY, maxY};
    for (double x : xs) {
      for (double y : ys) {
        const double d = ((x - line.baseX) * nx + (y - line.baseY) * ny) / spacing;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
      }
    }
    double period = 0;
    bool drawn = false;
    for (int32_t i = 0; i < line.dashCount; ++i) {
      period += fabs(line.dashes[i]);
      if (line.dashes[i] >= 0) drawn = true;
    }
    if (line.dashCount > 0 && !drawn) continue;  // only gaps
    const bool continuous = line.dashCount == 0 || !(period > kTiny);
    // The lines are taken in order, each against the segments that reach it: a segment
    // joins when the lines reach its lower end (in line numbers) and leaves past its upper.
    for (int32_t i = 0; i < total; ++i) {
      const auto* s = static_cast<const HatchSegment*>(vkArrayGet(segments, i));
      const double a = ((s->x0 - line.baseX) * nx + (s->y0 - line.baseY) * ny) / spacing;
      const double b = ((s->x1 - line.baseX) * nx + (s->y1 - line.baseY) * ny) / spacing;
      reach[i] = Reach{std::min(a, b), std::max(a, b), i};
    }
    std::sort(reach, reach + total, [](const Reach& a, const Reach& b) { return a.low < b.low; });
    double work = 0;  // segments looked at, by all lines of the family
    int32_t joined = 0, activeCount = 0;
    // Lines numbered so far from their base that the next number is the same one end the
    // pattern; otherwise there are at most kHatchSegmentLimit of them (checked above).
    const double first = ceil(lo), last = floor(hi);
    if (!(first + 1 > first)) {
      status = 0;
      continue;
    }
    if (!(last >= first)) continue;  // no line of the family meets the boundary
    const int32_t lineCount = static_cast<int32_t>(last - first) + 1;
    for (int32_t j = 0; j < lineCount && status == kStatusOk; ++j) {
      const double k = first + j;
      const double px = line.baseX + k * line.offsetX, py = line.baseY + k * line.offsetY;
      while (joined < total && reach[joined].low <= k + 1e-9) active[activeCount++] = joined++;
      int32_t kept = 0;
      for (int32_t i = 0; i < activeCount; ++i) {
        if (reach[active[i]].high >= k - 1e-9) active[kept++] = active[i];
      }
      activeCount = kept;
      work += activeCount;
      if (work > static_cast<double>(kHatchWorkLimit)) {
        status = 0;
        break;
      }
      int32_t cutCount = 0;
      for (int32_t a = 0; a < activeCount; ++a) {
        const auto* s = static_cast<const HatchSegment*>(vkArrayGet(segments, reach[active[a]].segment));
        const double da = (s->x0 - px) * nx + (s->y0 - py) * ny;
        const double db = (s->x1 - px) * nx + (s->y1 - py) * ny;
        if ((da > 0) == (db > 0)) continue;  // a vertex on the line counts on one side only
        const double ta = (s->x0 - px) * ux + (s->y0 - py) * uy;
        const double tb = (s->x1 - px) * ux + (s->y1 - py) * uy;
        cuts[cutCount++] = ta + (tb - ta) * da / (da - db);
      }
      std::sort(cuts, cuts + cutCount);
      for (int32_t i = 0; i + 1 < cutCount && status == kStatusOk; i += 2) {
        const double t0 = cuts[i], t1 = cuts[i + 1];
        auto add = [&](double a, double b) {
          if (out->count >= kHatchSegmentLimit) {
            status = 0;
            return;
          }
          const HatchSegment seg{px + a * ux, py + a * uy, px + b * ux, py + b * uy, kHatchPathInner};
          if (!vkArrayAppend(out, &seg, sizeof seg)) status = kStatusNoMemory;
        };
        if (continuous) {
          add(t0, t1);
          continue;
        }
        // The dashes repeat along the line from its own base point. Periods that would pass
        // the segment limit on this stretch alone end the pattern here, and so do periods
        // too short to tell apart at the stretch's distance from the base.
        if ((t1 - t0) / period > static_cast<double>(kHatchSegmentLimit) ||
            !(fabs(t0) + period > fabs(t0)) || !(fabs(t1) + period > fabs(t1))) {
          status = 0;
          break;
        }
        double at = floor(t0 / period) * period;
        for (int32_t d = 0; at < t1 && status == kStatusOk; d = (d + 1) % line.dashCount) {
          const double length = fabs(line.dashes[d]);
          if (line.dashes[d] >= 0) {
            const double a = std::max(at, t0), b = std::min(at + length, t1);
            if (a < b || (length == 0 && at >= t0)) add(a, std::max(a, b));
          }
          at += length;
        }
      }
    }
  }
  rkFree(cuts);
  rkFree(reach);
  rkFree(active);
  return status;
}

namespace {

struct FillTarget {
  DxfLoadContext* context;
  VectorDrawing* drawing;
  const ObjectPlane* plane;
  int32_t color;
};

int32_t EmitTrapezoid(void* data, const double c[8]) {
  const auto* t = static_cast<const FillTarget*>(data);
  VkPoint p[4];
  for (int32_t i = 0; i < 4; ++i) p[i] = PlaneToWorld(t->plane, c[2 * i], c[2 * i + 1]);
  return EmitPolygon(t->context, t->drawing, &p[0], &p[1], &p[2], &p[3], 1, t->color);
}

int32_t EmitSegments(DxfLoadContext* context, VectorDrawing* drawing, const ObjectPlane* plane,
                     const GrowableArray* segments, int32_t color) {
  int32_t status = kStatusOk;
  for (int32_t i = 0; i < segments->count && status == kStatusOk; ++i) {
    const auto* s = static_cast<const HatchSegment*>(vkArrayGet(segments, i));
    const VkPoint a = PlaneToWorld(plane, s->x0, s->y0), b = PlaneToWorld(plane, s->x1, s->y1);
    status = EmitLine(context, drawing, &a, &b, color);
  }
  return status;
}

// Values of the groups as the field table reads them, and the builder they go to.
struct HatchReadState {
  float number;
  int32_t integer;
  HatchBuilder* hatch;
};

const GroupField kHatchFields[] = {
    {10, kFieldFloat, offsetof(HatchReadState, number)},
    {20, kFieldFloat, offsetof(HatchReadState, number)},
    {30, kFieldFloat, offsetof(HatchReadState, number)},
    {11, kFieldFloat, offsetof(HatchReadState, number)},
    {21, kFieldFloat, offsetof(HatchReadState, number)},
    {12, kFieldFloat, offsetof(HatchReadState, number)},
    {22, kFieldFloat, offsetof(HatchReadState, number)},
    {13, kFieldFloat, offsetof(HatchReadState, number)},
    {23, kFieldFloat, offsetof(HatchReadState, number)},
    {40, kFieldFloat, offsetof(HatchReadState, number)},
    {41, kFieldFloat, offsetof(HatchReadState, number)},
    {42, kFieldFloat, offsetof(HatchReadState, number)},
    {43, kFieldFloat, offsetof(HatchReadState, number)},
    {44, kFieldFloat, offsetof(HatchReadState, number)},
    {45, kFieldFloat, offsetof(HatchReadState, number)},
    {46, kFieldFloat, offsetof(HatchReadState, number)},
    {47, kFieldFloat, offsetof(HatchReadState, number)},
    {49, kFieldFloat, offsetof(HatchReadState, number)},
    {50, kFieldFloat, offsetof(HatchReadState, number)},
    {51, kFieldFloat, offsetof(HatchReadState, number)},
    {52, kFieldFloat, offsetof(HatchReadState, number)},
    {53, kFieldFloat, offsetof(HatchReadState, number)},
    {210, kFieldFloat, offsetof(HatchReadState, number)},
    {220, kFieldFloat, offsetof(HatchReadState, number)},
    {230, kFieldFloat, offsetof(HatchReadState, number)},
    {460, kFieldFloat, offsetof(HatchReadState, number)},
    {461, kFieldFloat, offsetof(HatchReadState, number)},
    {462, kFieldFloat, offsetof(HatchReadState, number)},
    {463, kFieldFloat, offsetof(HatchReadState, number)},
    {63, kFieldInt, offsetof(HatchReadState, integer)},
    {70, kFieldInt, offsetof(HatchReadState, integer)},
    {71, kFieldInt, offsetof(HatchReadState, integer)},
    {72, kFieldInt, offsetof(HatchReadState, integer)},
    {73, kFieldInt, offsetof(HatchReadState, integer)},
    {74, kFieldInt, offsetof(HatchReadState, integer)},
    {75, kFieldInt, offsetof(HatchReadState, integer)},
    {76, kFieldInt, offsetof(HatchReadState, integer)},
    {77, kFieldInt, offsetof(HatchReadState, integer)},
    {78, kFieldInt, offsetof(HatchReadState, integer)},
    {79, kFieldInt, offsetof(HatchReadState, integer)},
    {91, kFieldInt, offsetof(HatchReadState, integer)},
    {92, kFieldInt, offsetof(HatchReadState, integer)},
    {93, kFieldInt, offsetof(HatchReadState, integer)},
    {94, kFieldInt, offsetof(HatchReadState, integer)},
    {95, kFieldInt, offsetof(HatchReadState, integer)},
    {96, kFieldInt, offsetof(HatchReadState, integer)},
    {97, kFieldInt, offsetof(HatchReadState, integer)},
    {98, kFieldInt, offsetof(HatchReadState, integer)},
    {450, kFieldInt, offsetof(HatchReadState, integer)},
    {451, kFieldInt, offsetof(HatchReadState, integer)},
    {452, kFieldInt, offsetof(HatchReadState, integer)},
    {453, kFieldInt, offsetof(HatchReadState, integer)},
};

int32_t FeedHatch(void* state, int32_t code) {
  auto* s = static_cast<HatchReadState*>(state);
  for (const GroupField& field : kHatchFields) {
    if (field.code != code) continue;
    const double value = field.type == kFieldFloat ? static_cast<double>(s->number) : s->integer;
    return HatchGroup(s->hatch, code, value);
  }
  return kStatusOk;  // text groups (pattern name, handles, extended data) tell nothing here
}

// Fills, patterns or outlines the region of the chosen boundary segments.
int32_t DrawHatchRegion(DxfLoadContext* context, VectorDrawing* drawing, const HatchBuilder* hatch,
                        const GrowableArray* segments, const ObjectPlane* plane, int32_t color) {
  if (hatch->solid || hatch->gradient) {
    int32_t fillColor = color;
    if (hatch->gradient && hatch->gradientColor >= 1 && hatch->gradientColor <= 255) {
      fillColor = hatch->gradientColor;
    }
    FillTarget target{context, drawing, plane, fillColor};
    const int32_t status = HatchFillTrapezoids(segments, EmitTrapezoid, &target);
    if (status != 0) return status;
    // A fill beyond the work limit shows its boundary.
    return EmitSegments(context, drawing, plane, segments, color);
  }
  if (hatch->patternCount > 0) {
    GrowableArray lines;
    vkArrayInit(&lines, sizeof(HatchSegment), kGrowth * 16);
    int32_t status = HatchPatternSegments(segments, hatch->pattern, hatch->patternCount, &lines);
    if (status == kStatusOk) status = EmitSegments(context, drawing, plane, &lines, color);
    vkArrayFree(&lines);
    if (status != 0) return status;
    // Beyond the limit only the boundary shows.
  }
  return EmitSegments(context, drawing, plane, segments, color);
}

}  // namespace

int32_t DrawHatch(DxfLoadContext* context, VectorDrawing* drawing, const HatchBuilder* hatch,
                  int32_t color) {
  ObjectPlane plane;
  MakeObjectPlane(hatch->extrusion, hatch->elevation, &plane);
  // A boundary cut short at the vertex limit no longer encloses its region: only what was
  // read of it is drawn.
  if (hatch->tooLarge) return EmitSegments(context, drawing, &plane, &hatch->segments, color);
  // The hatch style leaves inner paths out, as CAD programs do: style 1 keeps the external
  // and the outermost paths, style 2 the external ones only. A style that would leave
  // nothing keeps every path.
  const int32_t below = hatch->style == 1 ? kHatchPathInner : hatch->style == 2 ? kHatchPathOutermost : -1;
  GrowableArray chosen;
  vkArrayInit(&chosen, sizeof(HatchSegment), kGrowth);
  const GrowableArray* segments = &hatch->segments;
  if (below >= 0) {
    for (int32_t i = 0; i < hatch->segments.count; ++i) {
      const auto* s = static_cast<const HatchSegment*>(vkArrayGet(&hatch->segments, i));
      if (s->path < below && !vkArrayAppend(&chosen, s, sizeof *s)) {
        vkArrayFree(&chosen);
        return kStatusNoMemory;
      }
    }
    if (chosen.count > 0) segments = &chosen;
  }
  const int32_t status = DrawHatchRegion(context, drawing, hatch, segments, &plane, color);
  vkArrayFree(&chosen);
  return status;
}

int32_t ReadHatchEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                        int32_t) {
  HatchBuilder* hatch = static_cast<HatchBuilder*>(rkAlloc(sizeof(HatchBuilder)));
  if (!hatch) return kStatusNoMemory;
  HatchInit(hatch);
  HatchReadState state{0, 0, hatch};
  int32_t color = 0;
  int32_t status = ReadColoredEntity(reader, context, kHatchFields, CountOf(kHatchFields), &state,
                                      FeedHatch, &color);
  if (status == kStatusOk) status = HatchEndPath(hatch);
  if (status == kStatusOk && color >= 0) status = DrawHatch(context, drawing, hatch, color);
  HatchFree(hatch);
  rkFree(hatch);
  return status;
}
