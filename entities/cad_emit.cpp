// The emitters of CAD-faithful drawing: polylines with bulges and widths, arcs of an
// object plane, and chains of lines along flattened curves.
#include <math.h>
#include <string.h>

#include "entities/cad.h"
#include "entities/entities.h"
#include "host/rk.h"
#include "host/status.h"

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

VkPoint ToVk(const CurvePoint& p) {
  VkPoint v = {};
  v.x = static_cast<float>(p.x);
  v.y = static_cast<float>(p.y);
  v.z = static_cast<float>(p.z);
  return v;
}

bool Usable(double width) { return isfinite(width) && width > 0.0; }

// A filled four-cornered polygon of object-plane corners.
int32_t EmitWideQuad(DxfLoadContext* context, VectorDrawing* drawing, const ObjectAxes* axes,
                     const CurvePoint corners[4], int32_t color) {
  VkPoint c[4];
  for (int i = 0; i < 4; ++i) c[i] = CadWorldPoint(axes, corners[i].x, corners[i].y, corners[i].z);
  return EmitPolygon(context, drawing, &c[0], &c[1], &c[2], &c[3], 1, color);
}

// The two corners at either end of a wide segment, in the object plane: where the next
// wide segment's corners meet them, the gap on the outer side of the turn is filled.
struct WideEnds {
  int32_t valid;
  CurvePoint startLeft, startRight;  // corners at the segment's first vertex
  CurvePoint endLeft, endRight;      // corners at its second vertex
};

// Fills the wedges between the end of one wide segment and the start of the next at their
// shared vertex (a bevelled joint).
int32_t EmitJoint(DxfLoadContext* context, VectorDrawing* drawing, const ObjectAxes* axes,
                  const CurvePoint* vertex, const WideEnds* before, const WideEnds* after, int32_t color) {
  const CurvePoint left[4] = {*vertex, before->endLeft, after->startLeft, *vertex};
  int32_t status = EmitWideQuad(context, drawing, axes, left, color);
  if (status != kStatusOk) return status;
  const CurvePoint right[4] = {*vertex, after->startRight, before->endRight, *vertex};
  return EmitWideQuad(context, drawing, axes, right, color);
}

// A wide arc segment: one filled polygon per piece, between the inner and the outer circle,
// the width changing evenly from start to end.
int32_t EmitWideArc(DxfLoadContext* context, VectorDrawing* drawing, const ObjectAxes* axes,
                    const BulgeArc* arc, double z, double w0, double w1, int32_t color, WideEnds* ends) {
  const int32_t pieces = ArcSegmentCount(arc->sweep);
  for (int32_t i = 0; i < pieces; ++i) {
    const double t0 = arc->startAngle + arc->sweep * i / pieces;
    const double t1 = arc->startAngle + arc->sweep * (i + 1) / pieces;
    const double h0 = 0.5 * (w0 + (w1 - w0) * i / pieces);
    const double h1 = 0.5 * (w0 + (w1 - w0) * (i + 1) / pieces);
    const double cx = arc->centre[0], cy = arc->centre[1], r = arc->radius;
    const CurvePoint corners[4] = {
        {cx + (r + h0) * cos(t0), cy + (r + h0) * sin(t0), z},
        {cx + (r + h1) * cos(t1), cy + (r + h1) * sin(t1), z},
        {cx + fmax(r - h1, 0.0) * cos(t1), cy + fmax(r - h1, 0.0) * sin(t1), z},
        {cx + fmax(r - h0, 0.0) * cos(t0), cy + fmax(r - h0, 0.0) * sin(t0), z},
    };
    // Left of the way the segment runs: outside for a clockwise arc, inside otherwise.
    const bool outerLeft = arc->sweep < 0.0;
    if (i == 0) {
      ends->startLeft = outerLeft ? corners[0] : corners[3];
      ends->startRight = outerLeft ? corners[3] : corners[0];
    }
    if (i + 1 == pieces) {
      ends->endLeft = outerLeft ? corners[1] : corners[2];
      ends->endRight = outerLeft ? corners[2] : corners[1];
    }
    const int32_t status = EmitWideQuad(context, drawing, axes, corners, color);
    if (status != kStatusOk) return status;
  }
  ends->valid = 1;
  return kStatusOk;
}

// Whether every segment of the polyline is a plain straight line: no bulge, no width, in
// the world's own plane.
bool AllStraight(const CadVertex* vertices, int32_t count, const ObjectAxes* axes) {
  if (!axes->plain) return false;
  for (int32_t i = 0; i < count; ++i) {
    const CadVertex* v = &vertices[i];
    if (v->bulge != 0.0f || Usable(v->startWidth) || Usable(v->endWidth)) return false;
  }
  return true;
}

// The lines of such a polyline, as the general loop below draws them: each segment at its
// first vertex's elevation, a start that is the line before's end taken from it and not
// clip-tested again.
int32_t EmitStraightRun(DxfLoadContext* context, VectorDrawing* drawing, const CadVertex* vertices,
                        int32_t count, int32_t segments, int32_t color) {
  int32_t pen = -1;
  VkPoint end = {};
  float endZ = 0.0f;
  for (int32_t i = 0; i < segments; ++i) {
    const CadVertex* a = &vertices[i];
    const CadVertex* b = i + 1 == count ? &vertices[0] : &vertices[i + 1];
    VkPoint p;
    int32_t test = 1;
    if (i > 0 && memcmp(&endZ, &a->z, sizeof endZ) == 0) {
      p = end;
      test = 0;
    } else {
      p = VkPoint{a->x, a->y, a->z, 0};
      if (i > 0 && p.x == end.x && p.y == end.y && p.z == end.z) test = 0;
    }
    const VkPoint q = {b->x, b->y, a->z, 0};
    const int32_t status = EmitRunLine(context, drawing, &p, &q, color, &pen, test);
    if (status != kStatusOk) return status;
    end = q;
    endZ = a->z;
  }
  return kStatusOk;
}

}  // namespace

VkPoint CadWorldPoint(const ObjectAxes* axes, double x, double y, double z) {
  if (axes->plain) return ToVk(CurvePoint{x, y, z});  // what ObjectToWorld gives
  return ToVk(ObjectToWorld(axes, x, y, z));
}

void StartLineChain(CadLineChain* chain, DxfLoadContext* context, VectorDrawing* drawing, int32_t color) {
  chain->context = context;
  chain->drawing = drawing;
  chain->color = color;
  chain->started = 0;
  chain->pen = -1;
  chain->previous = VkPoint{};
}

int32_t AddToLineChain(void* data, const CurvePoint* point) {
  return ChainPoint(static_cast<CadLineChain*>(data), *point);
}

int32_t EmitCadArc(DxfLoadContext* context, VectorDrawing* drawing, const ObjectAxes* axes, double cx,
                   double cy, double elevation, double radius, double startAngle, double sweep,
                   int32_t whole, int32_t byEnds, int32_t color) {
  if (whole) sweep = kTwoPi;
  if (axes->plain || axes->mirror) {
    const VkPoint centre = CadWorldPoint(axes, cx, cy, elevation);
    const float r = static_cast<float>(radius);
    if (whole) return EmitArc(context, drawing, &centre, r, r, nullptr, nullptr, color);
    const double endAngle = startAngle + sweep;
    double s0, c0, s1, c1;
    CurveSinCos(startAngle, &s0, &c0);
    CurveSinCos(endAngle, &s1, &c1);
    VkPoint from = CadWorldPoint(axes, cx + radius * c0, cy + radius * s0, elevation);
    VkPoint to = CadWorldPoint(axes, cx + radius * c1, cy + radius * s1, elevation);
    // Arc objects run counter-clockwise; a mirror turns the sense as a clockwise sweep does.
    const bool counterClockwise = (sweep > 0.0) != (axes->mirror != 0);
    const VkPoint* first = counterClockwise ? &from : &to;
    const VkPoint* last = counterClockwise ? &to : &from;
    return byEnds ? EmitArcByEnds(context, drawing, &centre, r, r, first, last, color)
                  : EmitArc(context, drawing, &centre, r, r, first, last, color);
  }
  // A tilted plane: seen from above the arc is a piece of an ellipse, drawn as lines.
  CadLineChain chain;
  StartLineChain(&chain, context, drawing, color);
  const int32_t n = ArcSegmentCount(sweep);
  int32_t status = kStatusOk;
  for (int32_t i = 0; i <= n && status == kStatusOk; ++i) {
    const double t = startAngle + sweep * i / n;
    double s, c;
    CurveSinCos(t, &s, &c);
    const CurvePoint p = ObjectToWorld(axes, cx + radius * c, cy + radius * s, elevation);
    status = AddToLineChain(&chain, &p);
  }
  return status;
}

void InitCadVertexList(CadVertexList* list) {
  list->items = list->local;
  list->count = 0;
  list->capacity = kCadLocalVertices;
}

void FreeCadVertexList(CadVertexList* list) {
  if (list->items != list->local) rkFree(list->items);
  InitCadVertexList(list);
}

bool GrowCadVertexList(CadVertexList* list) {
  if (list->count < list->capacity) return true;
  // The block's byte size stays within what an allocation can be asked for.
  constexpr int32_t kMostVertices = static_cast<int32_t>(0x7FFFFFF0u / sizeof(CadVertex));
  if (list->capacity > kMostVertices / 2) return false;
  const int32_t capacity = list->capacity * 2;
  auto* grown = static_cast<CadVertex*>(rkAlloc(static_cast<uint32_t>(capacity * sizeof(CadVertex))));
  if (!grown) return false;
  memcpy(grown, list->items, static_cast<size_t>(list->count) * sizeof(CadVertex));
  if (list->items != list->local) rkFree(list->items);
  list->items = grown;
  list->capacity = capacity;
  return true;
}

int32_t EmitCadPolyline(DxfLoadContext* context, VectorDrawing* drawing, const CadVertexList* list,
                        int32_t closed, const ObjectAxes* axes, int32_t color) {
  const CadVertex* vertices = list->items;
  const int32_t count = list->count;
  if (count <= 0) return kStatusOk;
  if (count == 1) {
    const CadVertex* v = &vertices[0];
    const VkPoint p = CadWorldPoint(axes, v->x, v->y, v->z);
    return EmitLine(context, drawing, &p, &p, color);
  }
  const int32_t segments = closed ? count : count - 1;
  if (AllStraight(vertices, count, axes)) return EmitStraightRun(context, drawing, vertices, count, segments, color);
  // The corners of wide segments are kept only while valid: a segment that is not wide
  // just marks them invalid.
  WideEnds previous, first, ends;
  previous.valid = first.valid = 0;
  // The straight segments share one pen; a start where the straight segment just before
  // ended has been clip-tested already.
  int32_t pen = -1;
  bool lineBefore = false;
  VkPoint lineEnd = {};
  double lineEndZ = 0.0;  // the elevation lineEnd was taken at (its segment's first vertex's)
  const CadVertex* v0 = &vertices[0];
  for (int32_t i = 0; i < segments; ++i) {
    // The segment from a to b.
    const CadVertex* a = &vertices[i];
    const CadVertex* b = i + 1 == count ? v0 : &vertices[i + 1];
    ends.valid = 0;
    const double w0 = Usable(a->startWidth) ? a->startWidth : 0.0;
    const double w1 = Usable(a->endWidth) ? a->endWidth : 0.0;
    const bool wide = w0 > 0.0 || w1 > 0.0;
    BulgeArc arc;
    int32_t status;
    bool line = false;
    if (a->bulge != 0.0 && BulgeToArc(a->x, a->y, b->x, b->y, a->bulge, &arc)) {
      status = wide ? EmitWideArc(context, drawing, axes, &arc, a->z, w0, w1, color, &ends)
                    : EmitCadArc(context, drawing, axes, arc.centre[0], arc.centre[1], a->z, arc.radius,
                                 arc.startAngle, arc.sweep, 0, 1, color);
    } else {
      const CurvePoint from = {a->x, a->y, a->z}, to = {b->x, b->y, a->z};
      CurvePoint corners[4];
      if (wide && WideSegment(&from, &to, w0, w1, corners)) {
        ends = WideEnds{1, corners[0], corners[3], corners[1], corners[2]};
        status = EmitWideQuad(context, drawing, axes, corners, color);
      } else {
        // Where the straight segment before ended at this vertex's elevation, its end is
        // this start.
        const bool again = lineBefore && memcmp(&lineEndZ, &from.z, sizeof from.z) == 0;
        const VkPoint p = again ? lineEnd : CadWorldPoint(axes, from.x, from.y, from.z);
        const VkPoint q = CadWorldPoint(axes, to.x, to.y, to.z);
        const bool tested = lineBefore && p.x == lineEnd.x && p.y == lineEnd.y && p.z == lineEnd.z;
        status = EmitRunLine(context, drawing, &p, &q, color, &pen, tested ? 0 : 1);
        line = true;
        lineEnd = q;
        lineEndZ = to.z;
      }
    }
    lineBefore = line;
    if (status != kStatusOk) return status;
    if (previous.valid && ends.valid) {
      const CurvePoint vertex = {a->x, a->y, a->z};
      status = EmitJoint(context, drawing, axes, &vertex, &previous, &ends, color);
      if (status != kStatusOk) return status;
    }
    if (i == 0 && ends.valid) first = ends;
    if (ends.valid) {
      previous = ends;
    } else {
      previous.valid = 0;
    }
  }
  // A closed polyline turns at its first vertex too.
  if (closed && segments > 1 && previous.valid && first.valid) {
    const CurvePoint vertex = {v0->x, v0->y, v0->z};
    return EmitJoint(context, drawing, axes, &vertex, &previous, &first, color);
  }
  return kStatusOk;
}
