// Bounds of CAD-faithful drawing on untrusted input, each with its reason. Whatever a file
// says, a text, an MTEXT or a HATCH costs at most what these allow.
#pragma once
#include <stdint.h>

enum : int32_t {
  // The bytes of one MTEXT's content (groups 3 and 1) that are kept: far beyond any
  // paragraph of a drawing (CAD programs split content into 250-byte groups), small enough
  // that one MTEXT's working buffers stay below a megabyte.
  kMTextContentLimit = 65536,
  // The lines one MTEXT is drawn as; each line is a text object.
  kMTextLineLimit = 2048,
  // The code points of one TEXT, ATTRIB or MTEXT line handed to the painter: a value of
  // 255 bytes decodes to at most 255 of them, and a wrapped MTEXT line is cut here.
  kTextLineCodePoints = 1024,

  // The vertices of all boundary loops of one HATCH after curves were flattened: keeps the
  // fill (a sweep over the vertices' heights) and the pattern clipping (a sweep of each
  // family's lines over the edges) well within a second for the largest hatch. A boundary
  // cut short here is drawn as what was read of it, without fill or pattern.
  kHatchVertexLimit = 65536,
  // The pattern line segments one HATCH may draw. A pattern whose spacing is tiny beside
  // its boundary (a file in millimetres with a pattern scaled for metres) would otherwise
  // add millions of lines; beyond this only the boundary is drawn.
  kHatchSegmentLimit = 50000,
  // The pattern definition lines and the dashes of one line that are read.
  kHatchPatternLineLimit = 64,
  kHatchDashLimit = 16,
  // The control points, knots and fit points of one spline edge that are read; more cut
  // the boundary short as above.
  kHatchSplinePointLimit = 1024,
  // The highest spline degree evaluated (DXF allows far less in practice); a higher one is
  // drawn through its points.
  kHatchSplineDegreeLimit = 15,
  // The segments one arc, ellipse or spline edge of a boundary is flattened into.
  kHatchCurveSegments = 64,
};
