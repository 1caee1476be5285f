// The limits of the module, each in one place with its reason. The module and its hosts
// share them: a host that wants to know whether a file is long enough to be recognised
// asks kProbeBytes here.
#pragma once
#include <stdint.h>

enum : int32_t {
  // The bytes fltInfo reads to recognise a file. A DXF file opens with a comment or with
  // "0" and "SECTION", which fit many times over; reading a fixed block keeps the probe to
  // one read whatever the file holds. A shorter file is never recognised.
  kProbeBytes = 1024,

  // The slots of the block table when a parse starts. Most drawings define far fewer
  // blocks; a drawing with more doubles the table as it goes (kBlockTableGrowth), so that
  // no definition is lost to a fixed size.
  kInitialBlockSlots = 256,
  kBlockTableGrowth = 2,
};

// In the CAD drawing mode a probe reads a file of up to this many bytes whole, to size the
// picture by the drawing's geometry as a load frames it; a larger file is sized from a
// HEADER with usable extents, as in spec mode, so that sizing stays quick, and the load
// then keeps the geometry's aspect inside that size.
constexpr int32_t kProbeWholeFileBytes = 8 << 20;

// Bytes that block expansion may add to the drawings of one load, counted as the copies
// store them (objects, their points, their texts): 512 MiB, which leaves a 32-bit host room
// for everything else. A few nested INSERTs with arrays multiply into more copies than
// memory holds; past the budget the expansion stops instead of exhausting the process.
constexpr uint32_t kExpansionBudget = 512u * 1024u * 1024u;

// The hash index over the names of the layers, and the one over the names of the blocks,
// start with kNameIndexFirstSlots slots and double while more than half full, up to
// kNameIndexMaxSlots (1 GB of slots of 8 bytes). Half of that many layers would take 17 GB
// of 260-byte layer records (or of block entries), more than a 32-bit process holds, so an
// index that would pass the cap fails the load with -1, as refused memory does.
constexpr uint32_t kNameIndexFirstSlots = 64;
constexpr uint32_t kNameIndexMaxSlots = 1u << 27;

// CAD-faithful drawing (DXFFLT_DRAW=cad): whatever a file says, a text, an MTEXT or a
// HATCH costs at most what these allow.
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
  // The boundary edges one HATCH's fill may look at, band by band, and one pattern family
  // line by line: a boundary of many edges that all span most of its height (a comb of
  // tens of thousands of teeth) would cost their product. Beyond it the boundary is drawn.
  kHatchWorkLimit = 20000000,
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
