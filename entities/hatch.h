// HATCH as CAD programs draw it: the boundary paths (polylines with bulges; edges of
// lines, circular and elliptic arcs and splines) flattened into straight segments, the
// region inside them by the even-odd rule filled with four-cornered polygons, or the
// entity's own pattern lines clipped to it.
#pragma once
#include <stdint.h>

#include "host/limits.h"
#include "reader/context.h"

struct HatchSegment {
  double x0, y0, x1, y1;
  int32_t path;  // the class of the boundary path it is part of (HatchPathClass)
};

// What a boundary path is by its flags (92): the hatch style (75) says which are used.
enum HatchPathClass : int32_t {
  kHatchPathExternal = 0,   // flag 1
  kHatchPathOutermost = 1,  // flag 16
  kHatchPathInner = 2,      // neither
};

struct HatchPatternLine {
  double angle;          // 53, degrees
  double baseX, baseY;   // 43, 44
  double offsetX, offsetY;  // 45, 46: from one line of the family to the next
  int32_t dashCount;     // 49 values read (79 announces them)
  double dashes[kHatchDashLimit];  // > 0 a dash, < 0 a gap, 0 a dot
};

// Where the builder stands in the entity's groups.
enum HatchPhase : int32_t {
  kHatchHead = 0,      // before the first boundary path
  kHatchPolyline = 1,  // in a polyline path
  kHatchEdges = 2,     // in an edge path
  kHatchTail = 3,      // after the paths: style, pattern, seeds, gradient
  kHatchSeeds = 4,     // in the seed points
};

enum : int32_t {
  kHatchEdgeNone = 0,
  kHatchEdgeLine = 1,
  kHatchEdgeArc = 2,
  kHatchEdgeEllipse = 3,
  kHatchEdgeSpline = 4,
};

// A boundary point in the entity's own plane with the bulge of the segment that follows.
struct HatchVertex {
  double x, y, bulge;
};

// The edge being read: every field that any edge type uses.
struct HatchEdge {
  int32_t type;
  double x[4], y[4];   // 10/20, 11/21, 12/22, 13/23
  double radius;       // 40 of an arc, ratio of an ellipse
  double start, end;   // 50, 51
  int32_t ccw;         // 73 (1 when absent)
  int32_t degree;      // 94 of a spline
  int32_t rational;    // 73 of a spline
  int32_t fitCount;    // 97 of a spline, or -1 before it
  int32_t weightCount; // 42 values of a spline read so far
};

// Everything a HATCH entity gives, read group by group with HatchGroup.
struct HatchBuilder {
  HatchPhase phase;
  int32_t solid;           // 70
  int32_t style;           // 75: 0 every path, 1 external and outermost ones, 2 external ones
  int32_t pathClass;       // HatchPathClass of the path being read
  int32_t gradient;        // 450 non-zero
  int32_t gradientColor;  // the first 63 of the gradient, or kColorAbsent
  double elevation;        // 30 of the first point
  double extrusion[3];     // 210/220/230
  int32_t seenElevation;   // 10 of the head read (a later 10 is a boundary's)
  // The path being read.
  int32_t pathIsPolyline;
  int32_t polylineHasBulge;
  GrowableArray vertices;  // HatchVertex of a polyline path
  HatchEdge edge;
  GrowableArray knots;     // double, of a spline edge
  GrowableArray controls;  // HatchVertex (x, y, weight) of a spline edge
  GrowableArray fits;      // HatchVertex of a spline edge's fit points
  // The result.
  GrowableArray segments;  // HatchSegment of every loop, in the entity's plane
  int32_t tooLarge;        // 1 when the boundary passed kHatchVertexLimit (the rest is dropped)
  int32_t noMemory;        // 1 when an array refused an element
  int32_t patternCount;
  int32_t patternCurrent;  // the line that 43 to 49 go to, or -1 (none yet, or past the limit)
  HatchPatternLine pattern[kHatchPatternLineLimit];
};

void HatchInit(HatchBuilder* hatch);
void HatchFree(HatchBuilder* hatch);
// Takes one group of the entity (8 and 62 excepted); numeric values come as numbers,
// text values are not needed. Returns 1, or kStatusNoMemory when a list cannot grow.
int32_t HatchGroup(HatchBuilder* hatch, int32_t code, double value);
// Ends the path being read; HatchGroup does it at the next path and after the paths.
int32_t HatchEndPath(HatchBuilder* hatch);

// Calls the sink with each trapezoid (four corners, in outline order) of the region inside
// the segments by the even-odd rule: between consecutive crossings of each horizontal
// band between two heights of the segments' ends. Returns 1 or the sink's first other
// result, kStatusNoMemory, or 0 (before any trapezoid) when the bands' crossings together
// would pass kHatchWorkLimit.
typedef int32_t (*HatchTrapezoidSink)(void* data, const double corners[8]);
int32_t HatchFillTrapezoids(const GrowableArray* segments, HatchTrapezoidSink sink, void* data);

// The pattern lines clipped to the region inside the segments, appended to out
// (HatchSegment). Returns 1; 0 when they would pass kHatchSegmentLimit, or the work of one
// family (segments looked at by its lines) kHatchWorkLimit (out then holds what was made
// so far); kStatusNoMemory.
int32_t HatchPatternSegments(const GrowableArray* segments, const HatchPatternLine* lines,
                             int32_t lineCount, GrowableArray* out);

// Draws what a builder holds in a colour, as ReadHatchEntity (entities.h) does after reading:
// fills a solid or gradient hatch, draws a pattern hatch's lines, and draws the boundary
// when there is neither (or the pattern passes its limit, or the boundary the vertex limit).
int32_t DrawHatch(DxfLoadContext* context, VectorDrawing* drawing, const HatchBuilder* hatch,
                  int32_t color);
