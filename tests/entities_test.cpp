// The readers of LINE, POINT, ARC, CIRCLE, ELLIPSE, 3DFACE, SOLID, TRACE, TEXT and MTEXT
// and the four emitters, read back through the kernel's stored objects.
#include <gtest/gtest.h>

#include <cmath>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "entities/entities.h"
#include "host/records.h"
#include "host/status.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/vector/vk_faults.h"
#include "reader/context.h"
#include "tests/reader_run.h"
#include "tests/support.h"

namespace {

using test::PairList;
using test::Num;
using test::Join;
using test::Pairs;
using test::ReaderRun;

// An expected point in a form short enough for the case tables, where {x, y, z} is written inline.
// VkPoint stays the type of what the kernel stored.
struct P {
  float x, y, z;
};

// Exact float equality, for coordinates that a reader passes through without arithmetic. A point
// that went through a sine or cosine needs Near instead.
bool Same(const VkPoint& a, const P& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
// The tolerance holds for each coordinate by itself, not for the distance, so a point may be off
// by it in x, y and z at once. A NaN coordinate fails the comparison.
bool Near(const VkPoint& a, const P& b, float tolerance = 1e-4f) {
  return fabsf(a.x - b.x) <= tolerance && fabsf(a.y - b.y) <= tolerance && fabsf(a.z - b.z) <= tolerance;
}
// Seven significant digits are enough to tell the test coordinates apart in a failure message;
// Same may still fail on two points that print alike.
std::string Show(const VkPoint& p) {
  char text[128];
  snprintf(text, sizeof text, "(%.7g, %.7g, %.7g)", p.x, p.y, p.z);
  return text;
}

// How a reader is run: into the main drawing or a block's, with or without a clip box,
// in a probe or a load.
struct Setup {
  // Clears the context's mainDrawing flag and hands the reader a second drawing, the two things
  // that together make a run a block's.
  bool block = false;
  // The smallest and the largest corner of the header's box; empty means the context is given no
  // extents at all, which a probe treats differently from having some.
  std::optional<std::pair<P, P>> extents;
  // With extents in the main drawing a probe adds no objects; into a block, or without extents, it
  // adds them as a load does.
  bool probe = false;
};

// What one reader run left behind. It outlives the ReaderRun and the drawings that RunReader
// creates, so everything the tests look at is gathered here before they go.
struct Result {
  int32_t status;
  int32_t nextCode;  // what the parser reads next: the pushed-back 0
  test::DrawingObjects objects;
  bool extentsStale;  // an object lay outside the box (and was kept)
};

// Runs reader `read` (row `row`) over the entity's groups, followed by the next entity.
Result RunReader(EntityReader read, int32_t row, const std::string& groups, const Setup& setup = {}) {
  // The closing code 0 is what ends an entity. Without it the reader would meet the end of the
  // input and return kStatusReadFailed, as EndOfFileInsideTheEntity checks.
  ReaderRun run(groups + Pairs({{0, "EOF"}}));
  if (setup.extents) {
    const auto& [min, max] = *setup.extents;
    run.SetExtents({min.x, min.y, min.z, 0}, {max.x, max.y, max.z, 0});
  }
  run.context()->probe = setup.probe ? 1 : 0;
  // Declared outside the branch because target may point into it until ObjectsOf has run.
  test::Drawing block;
  VectorDrawing* target = run.drawing();
  if (setup.block) {
    // The reader takes the drawing as an argument but learns from the context whether it is the
    // main one, so both have to change together. With the flag left set, the header's box would be
    // applied to the block's objects.
    run.context()->mainDrawing = 0;
    target = &block.d;
  }
  Result r;
  r.status = read(run.reader(), run.context(), target, row);
  // Asked for after the reader has returned: a 0 shows that it put the next entity's code back, so
  // that the parser's loop can dispatch on it. A reader that swallowed the code would make the
  // load lose an entity.
  r.nextCode = run.NextCode();
  r.objects = test::ObjectsOf(*target);
  r.extentsStale = run.context()->extentsStale != 0;
  return r;
}

// --- LINE and POINT ----------------------------------------------------------------------

const std::pair<P, P> kBox = {{0, 0, 0}, {10, 10, 0}};

// One LINE or POINT entity with the lines expected from it, in order. An empty list means that the
// entity is read to its end with kStatusOk and adds nothing.
struct LineCase {
  const char* name;
  int32_t row;
  PairList groups;
  Setup setup;
  std::vector<std::pair<P, P>> lines;
  bool outsideTheBox = false;  // the object is kept, and the header's box no longer stands
};

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// LineCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineReader : public testing::TestWithParam<LineCase> {};

TEST_P(LineReader, Objects) {
  const LineCase& c = GetParam();
  const Result r = RunReader(ReadLineEntity, c.row, Pairs(c.groups), c.setup);
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(r.nextCode, 0);
  // An ASSERT, because the loop below indexes the stored lines by the expected count. The total
  // after it catches an object of another kind that the line count would miss.
  ASSERT_EQ(r.objects.lines.size(), c.lines.size());
  EXPECT_EQ(r.objects.total(), c.lines.size());
  EXPECT_EQ(r.extentsStale, c.outsideTheBox);
  for (size_t i = 0; i < c.lines.size(); ++i) {
    EXPECT_TRUE(Same(r.objects.lines[i].start, c.lines[i].first)) << Show(r.objects.lines[i].start);
    EXPECT_TRUE(Same(r.objects.lines[i].end, c.lines[i].second)) << Show(r.objects.lines[i].end);
  }
}

// The end x of 11 lies one unit beyond kBox, whose largest x is 10, while the start (1, 1, 0) is
// inside.
const PairList kLine11 = {{8, "0"}, {10, "1"}, {20, "1"}, {30, "0"}, {11, "11"}, {21, "1"}, {31, "0"}};
// Ends exactly on the box's corner (10, 10, 0), which counts as inside: the comparison with the
// box is inclusive.
const PairList kLineDiagonal = {{8, "0"}, {10, "1"}, {20, "1"}, {30, "0"}, {11, "10"}, {21, "10"}, {31, "0"}};
// Inside kBox in x and y but at z 0.5, where the box has no height. It shows that z is compared
// too.
const PairList kLineHalfUp = {{8, "0"}, {10, "1"}, {20, "1"}, {30, "0.5"}, {11, "2"}, {21, "2"}, {31, "0.5"}};

// A coordinate that the file leaves out is 0, and a repeated group replaces the earlier value: 10
// = 1 followed by 10 = 2 starts the line at x 2. For the POINT row groups 11, 21 and 31 are
// ignored and the end is the start, so (3, 4, 5) gives a line of no length. The three probe cases
// differ in one condition each: nothing is added when the drawing is the main one and extents are
// there, and the line is added as soon as either is not so.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineReader,
    testing::Values(
        LineCase{"NoCoordinates", test::RowOf("LINE"), {{8, "0"}}, {}, {{{0, 0, 0}, {0, 0, 0}}}},
        LineCase{"OnlyXAndY", test::RowOf("LINE"), {{10, "1.5"}, {20, "2"}, {11, "3"}, {21, "-4"}}, {},
                 {{{1.5f, 2, 0}, {3, -4, 0}}}},
        LineCase{"LaterGroupOverwrites", test::RowOf("LINE"), {{10, "1"}, {10, "2"}, {11, "5"}}, {},
                 {{{2, 0, 0}, {5, 0, 0}}}},
        LineCase{"PointEndsCoincide", test::RowOf("POINT"),
                 {{8, "0"}, {10, "3"}, {20, "4"}, {30, "5"}, {11, "9"}, {21, "9"}, {31, "9"}, {50, "45"}},
                 {}, {{{3, 4, 5}, {3, 4, 5}}}},
        LineCase{"DroppedGroups", test::RowOf("LINE"),
                 Join({{5, "2F"}, {100, "AcDbLine"}, {39, "7"}, {999, "comment"}}, Join(kLine11,
                      {{210, "0"}, {220, "0"}, {230, "-1"}, {370, "25"}})),
                 {}, {{{1, 1, 0}, {11, 1, 0}}}},
        LineCase{"HiddenByNegativeColor", test::RowOf("LINE"), Join(kLine11, {{62, "-1"}}), {}, {}},
        // Header extents drop nothing: a line outside them is kept, and marks them stale.
        LineCase{"OneEndOutsideTheBox", test::RowOf("LINE"), kLine11, {false, kBox}, {{{1, 1, 0}, {11, 1, 0}}}, true},
        LineCase{"EndsOnTheBoxBoundary", test::RowOf("LINE"), kLineDiagonal, {false, kBox}, {{{1, 1, 0}, {10, 10, 0}}}},
        LineCase{"AboveTheBox", test::RowOf("LINE"), kLineHalfUp, {false, kBox}, {{{1, 1, 0.5f}, {2, 2, 0.5f}}}, true},
        LineCase{"BlockIsNotClipped", test::RowOf("LINE"), kLine11, {true, kBox}, {{{1, 1, 0}, {11, 1, 0}}}},
        LineCase{"BlockIsNotClippedInZ", test::RowOf("LINE"), kLineHalfUp, {true, kBox},
                 {{{1, 1, 0.5f}, {2, 2, 0.5f}}}},
        LineCase{"ProbeWithExtentsAddsNothing", test::RowOf("LINE"), kLineDiagonal, {false, kBox, true}, {}},
        LineCase{"ProbeIntoABlockAdds", test::RowOf("LINE"), kLineDiagonal, {true, kBox, true},
                 {{{1, 1, 0}, {10, 10, 0}}}},
        LineCase{"ProbeWithoutExtentsAdds", test::RowOf("LINE"), kLineDiagonal, {false, std::nullopt, true},
                 {{{1, 1, 0}, {10, 10, 0}}}}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// The object carries the resolved colour number, the pen its GDI value.
TEST(LineColor, ObjectNumberAndPenValue) {
  // The pen's value has red in the low byte and blue in the third, so number 1 gives 0x000000FF
  // and number 5 gives 0x00FF0000. On layer 0 an entity with colour 256 and one without group 62
  // both resolve to 7. The number 1999 is kept in the object as it is, while its pen is white like
  // that of 7.
  struct Case {
    PairList groups;
    int32_t color;
    uint32_t rgb;
  } cases[] = {
      {{{8, "0"}, {62, "256"}}, 7, 0x00FFFFFFu},
      {{{8, "0"}, {62, "1"}}, 1, 0x000000FFu},
      {{{8, "0"}, {62, "5"}}, 5, 0x00FF0000u},
      {{{8, "0"}, {62, "1999"}}, 1999, 0x00FFFFFFu},
      {{{8, "0"}}, 7, 0x00FFFFFFu},
  };
  for (const Case& c : cases) {
    const Result r = RunReader(ReadLineEntity, test::RowOf("LINE"), Pairs(c.groups));
    ASSERT_EQ(r.objects.lines.size(), 1u);
    EXPECT_EQ(r.objects.lines[0].color, c.color);
    // The size, format, style and widths are the same for each of the colours; of the pen's fields
    // checked here, the colour value alone follows the entity.
    const PenRecord& pen = r.objects.lines[0].pen;
    EXPECT_EQ(pen.size, 24);
    EXPECT_EQ(pen.format, 1);
    EXPECT_EQ(pen.style, 0);
    EXPECT_EQ(pen.widthX, 1);
    EXPECT_EQ(pen.widthY, 0);
    EXPECT_EQ(pen.colour, c.rgb) << c.color;
  }
}

// --- every reader at the end of the file, and the kernel refusing each add --------------

struct ReaderKind {
  // Becomes the test's name, so it has to be unique in the table and made of letters, digits or
  // underscores.
  const char* name;
  // The type name as a file writes it after code 0. The whole-load test needs it, while a direct
  // call is given the row instead.
  const char* entity;
  EntityReader read;
  int32_t row;
  PairList groups;  // a complete entity that adds at least one object
};

void PrintTo(const ReaderKind& k, std::ostream* os) { *os << k.name; }

// One entry for each path through the readers rather than for each entity type: the 3DFACE has
// flags 5, which hide its first and third edges, so it adds two lines where the SOLID adds one
// polygon. The rows are looked up while this table is initialised, normally before main, so RowOf
// must not need anything set up by a test.
const ReaderKind kReaderKinds[] = {
    {"Line", "LINE", ReadLineEntity, test::RowOf("LINE"), {{8, "0"}, {10, "1"}, {20, "2"}, {11, "3"}, {21, "4"}}},
    {"Point", "POINT", ReadLineEntity, test::RowOf("POINT"), {{8, "0"}, {10, "1"}, {20, "2"}}},
    {"Arc", "ARC", ReadArcEntity, test::RowOf("ARC"), {{8, "0"}, {10, "1"}, {40, "2"}, {50, "10"}, {51, "20"}}},
    {"Circle", "CIRCLE", ReadArcEntity, test::RowOf("CIRCLE"), {{8, "0"}, {10, "1"}, {40, "2"}}},
    {"Ellipse", "ELLIPSE", ReadArcEntity, test::RowOf("ELLIPSE"), {{8, "0"}, {10, "1"}, {11, "3"}, {40, "0.5"}}},
    {"Solid", "SOLID", ReadFaceEntity, test::RowOf("SOLID"),
     {{8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {12, "0"}, {22, "1"}, {13, "1"}, {23, "1"}}},
    {"FaceEdges", "3DFACE", ReadFaceEntity, test::RowOf("3DFACE"),
     {{8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {12, "1"}, {22, "1"}, {13, "0"}, {23, "1"}, {70, "5"}}},
    {"Text", "TEXT", ReadTextEntity, test::RowOf("TEXT"), {{8, "0"}, {1, "Hello"}, {10, "1"}, {40, "2"}}},
    {"MText", "MTEXT", ReadTextEntity, test::RowOf("MTEXT"), {{8, "0"}, {3, "chunk"}, {1, "abc"}}},
};

// Runs each test below once for each entry of kReaderKinds.
class EntitiesEveryReader : public testing::TestWithParam<ReaderKind> {};

TEST_P(EntitiesEveryReader, EndOfFileInsideTheEntity) {
  const ReaderKind& k = GetParam();
  const std::string whole = Pairs(k.groups);
  // Cut after every line: after a code line, and after a value line (no closing code 0).
  size_t cut = 0;
  while ((cut = whole.find('\n', cut)) != std::string::npos) {
    // Steps past the newline, so that the cut text keeps it and the next search starts behind it;
    // otherwise find would return the same position for good. The last cut is the complete entity,
    // which still has to fail because no code 0 follows.
    ++cut;
    ReaderRun run(whole.substr(0, cut));
    EXPECT_EQ(k.read(run.reader(), run.context(), run.drawing(), k.row), kStatusReadFailed)
        << "cut after byte " << cut;
    // An entity cut short leaves no object behind, even when the groups read so far would have
    // been enough for one. The readers must therefore add objects after they have seen the closing
    // code, not while groups come in.
    EXPECT_EQ(run.drawing()->objects.count, 0);
  }
}

// Every pen, brush, font and object the kernel refuses makes the reader return -1.
TEST_P(EntitiesEveryReader, KernelRefusalIsNoMemory) {
  const ReaderKind& k = GetParam();
  const std::string text = Pairs(k.groups);
  // With 0 no add is refused, and the loop below relies on the count starting over here:
  // vkFaultCalls then gives the number of adds that one clean run makes.
  vkFaultFailNth(kVkFaultAdd, 0);
  const Result clean = RunReader(k.read, k.row, text);
  const int32_t adds = vkFaultCalls(kVkFaultAdd);
  ASSERT_EQ(clean.status, kStatusOk);
  // A pen and an object at the least. A smaller count would mean that the adds don't pass through
  // the fault counter and that the loop proves little.
  ASSERT_GE(adds, 2);
  for (int32_t n = 1; n <= adds; ++n) {
    // Refuses the n-th add of the next run, so the loop hits each pen, brush, font and object of
    // the entity in turn.
    vkFaultFailNth(kVkFaultAdd, n);
    const Result r = RunReader(k.read, k.row, text);
    // Disarmed before the checks, so that a pending refusal cannot reach a later run or another
    // test in the same process.
    vkFaultFailNth(kVkFaultAdd, 0);
    EXPECT_EQ(r.status, kStatusNoMemory) << "add " << n << " of " << adds;
    // Fewer than the clean run, not necessarily none: FaceEdges adds two lines, and when the
    // second is refused the first may already be stored.
    EXPECT_LT(r.objects.total(), clean.objects.total()) << "add " << n;
  }
}

// The same through the whole load: the parser ends it with -1.
TEST_P(EntitiesEveryReader, KernelRefusalFailsTheLoad) {
  const ReaderKind& k = GetParam();
  const std::string file = test::EntitiesFile(Pairs({{0, k.entity}}) + Pairs(k.groups));
  test::Drawing drawing;
  // Counts the adds of a clean load, which may be more than those of the reader alone, so the
  // bound is measured again here and not taken over from the test above.
  vkFaultFailNth(kVkFaultAdd, 0);
  ASSERT_EQ(test::LoadText(file, &drawing), kStatusOk);
  const int32_t adds = vkFaultCalls(kVkFaultAdd);
  ASSERT_GE(adds, 2);
  for (int32_t n = 1; n <= adds; ++n) {
    vkFaultFailNth(kVkFaultAdd, n);
    // The same Drawing is used for each load, so a load also has to cope with whatever the refused
    // one before it left there.
    const int32_t status = test::LoadText(file, &drawing);
    vkFaultFailNth(kVkFaultAdd, 0);
    EXPECT_EQ(status, kStatusNoMemory) << "add " << n << " of " << adds;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EntitiesEveryReader, testing::ValuesIn(kReaderKinds),
                         [](const testing::TestParamInfo<ReaderKind>& info) {
                           return std::string(info.param.name);
                         });

// --- ARC, CIRCLE and ELLIPSE ---------------------------------------------------------------

struct ArcCase {
  // One ARC, CIRCLE or ELLIPSE and the single arc object expected from it; each of these cases
  // adds exactly one.
  const char* name;
  int32_t row;
  PairList groups;
  // A whole circle or ellipse comes from an entity without groups 50 and 51, or from angles that
  // are equal once normalised. The end points are then not checked.
  bool whole;
  // Half axes along x and y. For an ELLIPSE the longer one is the length of the vector in groups
  // 11 and 21, and group 40 is the ratio of the other: (3, 4) with 0.5 gives 5 and 2.5. It goes
  // along the axis in which the vector is larger, so (3, 4) gives horizontal 2.5 and vertical 5,
  // and (4, 3) the reverse.
  float horizontal, vertical;
  // After normalising and dropping the fraction: 30.9 is expected at 30 and 120.2 at 120.
  int32_t startDegrees, endDegrees;  // of the end points, for a partial arc
};

void PrintTo(const ArcCase& c, std::ostream* os) { *os << c.name; }

class ArcReader : public testing::TestWithParam<ArcCase> {};

// The angle is the ellipse's parameter, not the direction seen from the centre; the two agree on a
// circle or on an axis. With h 4 and v 1, 10 degrees gives about (3.939, 0.174) from the centre,
// whose direction is much flatter than 10 degrees. The sums are done in double and narrowed once
// at the end.
P OnEllipse(const VkPoint& c, float h, float v, int32_t degrees) {
  const double a = degrees * std::numbers::pi / 180.0;
  return {static_cast<float>(c.x + h * cos(a)), static_cast<float>(c.y + v * sin(a)), c.z};
}

TEST_P(ArcReader, Object) {
  const ArcCase& c = GetParam();
  const Result r = RunReader(ReadArcEntity, c.row, Pairs(c.groups));
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(r.nextCode, 0);
  ASSERT_EQ(r.objects.arcs.size(), 1u);
  const test::ArcObject& a = r.objects.arcs[0];
  EXPECT_EQ(a.whole, c.whole ? 1 : 0);
  // Compared within a few units in the last place, because an ellipse's half axes come out of a
  // square root, such as 4.2426407 for the vector (3, 3).
  EXPECT_FLOAT_EQ(a.horizontal, c.horizontal);
  EXPECT_FLOAT_EQ(a.vertical, c.vertical);
  if (!c.whole) {
    // The ends are measured from the stored centre, so a wrong centre would not show here; the
    // ArcEmitter test checks the centre itself.
    EXPECT_TRUE(Near(a.start, OnEllipse(a.centre, c.horizontal, c.vertical, c.startDegrees)))
        << Show(a.start);
    EXPECT_TRUE(Near(a.end, OnEllipse(a.centre, c.horizontal, c.vertical, c.endDegrees))) << Show(a.end);
  }
}

// Radius 10 about the origin. The angles are passed as text so that the reader does the conversion
// to float, which is part of what the rounding cases test.
PairList ArcAt(const char* start, const char* end) {
  return {{8, "0"}, {10, "0"}, {20, "0"}, {40, "10"}, {50, start}, {51, end}};
}

// The angles follow the steps of FloatNormalise. 350 and 10: the end is raised to 370 to lie above
// the start, then lowered to 10. -800 and -700: the end is above already, and three and two turns
// bring them to 280 and 20. 45 and 45: the end becomes 405, then 45 again, so the arc is whole. 0
// and 0: the end becomes 360, which is not above 360 and stays, so the ends differ and the arc is
// partial although it goes all the way round.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArcReader,
    testing::Values(
        ArcCase{"CircleIsWhole", test::RowOf("CIRCLE"), {{8, "0"}, {10, "1"}, {20, "2"}, {40, "3"}}, true, 3, 3, 0, 0},
        ArcCase{"EqualAnglesAreWhole", test::RowOf("ARC"), ArcAt("45", "45"), true, 10, 10, 0, 0},
        // 126.99999 + 360 rounds to 487 in float arithmetic: back at 127, the whole circle.
        ArcCase{"EndJustBelowStartRoundsToAWholeTurn", test::RowOf("ARC"), ArcAt("127", "126.99999"), true, 10, 10, 0, 0},
        ArcCase{"ZeroAndZeroIsPartial", test::RowOf("ARC"), ArcAt("0", "0"), false, 10, 10, 0, 360},
        ArcCase{"ZeroAnd360IsPartial", test::RowOf("ARC"), ArcAt("0", "360"), false, 10, 10, 0, 360},
        ArcCase{"EndPassesThrough370", test::RowOf("ARC"), ArcAt("350", "10"), false, 10, 10, 350, 10},
        ArcCase{"NegativeStart", test::RowOf("ARC"), ArcAt("-90", "90"), false, 10, 10, 270, 90},
        ArcCase{"StartTwoTurnsUp", test::RowOf("ARC"), ArcAt("720.5", "90"), false, 10, 10, 0, 90},
        ArcCase{"BothFarBelow", test::RowOf("ARC"), ArcAt("-800", "-700"), false, 10, 10, 280, 20},
        ArcCase{"AnglesTruncated", test::RowOf("ARC"),
                {{8, "0"}, {10, "0"}, {20, "0"}, {30, "5"}, {40, "10"}, {50, "30.9"}, {51, "120.2"}},
                false, 10, 10, 30, 120},
        ArcCase{"CircleWithAnglesIsPartial", test::RowOf("CIRCLE"), ArcAt("10", "20"), false, 10, 10, 10, 20},
        ArcCase{"ExtrusionIgnored", test::RowOf("ARC"),
                Join(ArcAt("0", "90"), {{210, "0"}, {220, "0"}, {230, "-1"}, {39, "2"}}), false, 10, 10, 0, 90},
        ArcCase{"NoRadius", test::RowOf("ARC"), {{8, "0"}, {50, "0"}, {51, "90"}}, false, 0, 0, 0, 90},
        ArcCase{"EllipseUpright", test::RowOf("ELLIPSE"), {{11, "0"}, {21, "5"}, {31, "0"}, {40, "0.5"}}, true, 2.5f, 5, 0, 0},
        ArcCase{"EllipseTiltLost", test::RowOf("ELLIPSE"), {{11, "3"}, {21, "4"}, {40, "0.5"}}, true, 2.5f, 5, 0, 0},
        ArcCase{"EllipseWide", test::RowOf("ELLIPSE"), {{11, "4"}, {21, "3"}, {40, "0.5"}}, true, 5, 2.5f, 0, 0},
        ArcCase{"EllipseDiagonalGoesAcross", test::RowOf("ELLIPSE"), {{11, "3"}, {21, "3"}, {40, "1"}}, true,
                4.2426407f, 4.2426407f, 0, 0},
        ArcCase{"EllipseParametersIgnored", test::RowOf("ELLIPSE"), {{11, "2"}, {40, "0.5"}, {41, "1"}, {42, "2"}},
                true, 2, 1, 0, 0},
        // Groups 50 and 51 are read for every row, an ELLIPSE's too.
        ArcCase{"EllipseWithArcAnglesIsPartial", test::RowOf("ELLIPSE"),
                {{11, "-4"}, {21, "0"}, {40, "0.25"}, {50, "10"}, {51, "20"}}, false, 4, 1, 10, 20}),
    [](const testing::TestParamInfo<ArcCase>& info) { return std::string(info.param.name); });

// Angles that one turn at a time would never bring into range still end, on the ellipse.
TEST(ArcAngles, HugeAnglesEndOnTheCircle) {
  // From about 1e10 on, neighbouring floats are 1024 or more apart, so adding or taking away 360
  // gives the same number again and a loop by single turns would not finish. 1e39 is beyond the
  // range of a float, and the difference between 3e38 and -3e38 overflows it. 16777217 has no
  // float of its own and becomes 16777216.
  const char* huge[][2] = {{"1e10", "5"},     {"5", "-1e10"},   {"1e39", "0"},    {"-1e39", "1e39"},
                           {"1e30", "1e30"},  {"3e38", "-3e38"}, {"16777217", "0"}, {"-2e9", "2e9"}};
  for (const auto& angles : huge) {
    const Result r = RunReader(ReadArcEntity, test::RowOf("ARC"), Pairs(ArcAt(angles[0], angles[1])));
    ASSERT_EQ(r.objects.arcs.size(), 1u) << angles[0];
    const test::ArcObject& a = r.objects.arcs[0];
    // Either outcome is accepted for such angles, since the direction has lost its meaning. A
    // partial arc must still have its ends at radius 10, which a NaN or an infinite coordinate
    // would fail.
    if (a.whole) continue;
    EXPECT_NEAR(hypot(a.start.x, a.start.y), 10.0, 1e-3) << angles[0] << " " << angles[1];
    EXPECT_NEAR(hypot(a.end.x, a.end.y), 10.0, 1e-3) << angles[0] << " " << angles[1];
  }
}

// The angle normalisation done here step by step in 32-bit floats (volatile, so that no
// wider register keeps a value between steps).
void FloatNormalise(float* startOut, float* endOut) {
  // The end is first raised above the start, then both are brought to 0 or more, then both to 360
  // or less. Equal results mean a whole circle. The loops go one turn at a time, so the angles
  // must be moderate; the pairs made below stay within about 1160 degrees of zero.
  volatile float start = *startOut;
  // Each store rounds to a float, and the result depends on it. 126.99999 + 360 lies nearer to 487
  // than to the float below it, so it becomes 487 and later 127, equal to a start of 127. Kept in
  // a wider register it would come back just under 127 and give an arc of almost a full turn.
  volatile float end = *endOut;
  while (end <= start) end = end + 360.0f;
  while (start < 0.0f) start = start + 360.0f;
  while (end < 0.0f) end = end + 360.0f;
  while (start > 360.0f) start = start - 360.0f;
  while (end > 360.0f) end = end - 360.0f;
  *startOut = start;
  *endOut = end;
}

// Random angle pairs, half of them an end a hair below the start plus whole turns, where
// a wider intermediate value would give a different arc, against the float reference.
TEST(ArcAngles, RandomPairsFollowFloatArithmetic) {
  // A fixed seed makes a failing pair come up again on the next run.
  uint32_t seed = 12345u;
  auto next = [&seed]() {
    // The product is meant to overflow: unsigned arithmetic wraps modulo 2^32, which is the
    // modulus of this generator.
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so the lowest eight are
    // dropped. The 24 bits left over, divided by 2^24, stay below 1.
    return static_cast<double>(seed >> 8) / 16777216.0;  // [0, 1)
  };
  // Counts the pairs that rounding closed to a whole turn, for the check after the loop.
  int32_t wholeSeen = 0;
  for (int i = 0; i < 4000; ++i) {
    float start = static_cast<float>(next() * 1600.0 - 800.0);
    // For odd i the floor gives -1, 0 or 1 turns, and up to a thousandth of a degree is taken off.
    // With no turn added, a start of 127 may get an end of 126.99999, the case that rounds to a
    // whole circle. For even i the end is independent of the start.
    float end = i % 2 ? static_cast<float>(start + 360.0 * floor(next() * 3.0 - 1.0) - next() * 1e-3)
                      : static_cast<float>(next() * 1600.0 - 800.0);
    char startText[32], endText[32];
    snprintf(startText, sizeof startText, "%.9g", start);  // read back exactly
    snprintf(endText, sizeof endText, "%.9g", end);
    // Overwrites both angles, so the texts for the reader have to be written before this. From
    // here on start and end are the reference values.
    FloatNormalise(&start, &end);
    const Result r = RunReader(ReadArcEntity, test::RowOf("ARC"), Pairs(ArcAt(startText, endText)));
    ASSERT_EQ(r.objects.arcs.size(), 1u) << startText << " " << endText;
    const test::ArcObject& a = r.objects.arcs[0];
    ASSERT_EQ(a.whole, start == end ? 1 : 0) << startText << " " << endText << " -> " << start << " " << end;
    if (a.whole) {
      ++wholeSeen;
      continue;
    }
    // Ends in whole degrees, but an arc of less than a degree within one degree keeps its
    // exact angles.
    const int32_t first = static_cast<int32_t>(start);
    const int32_t last = static_cast<int32_t>(end);
    // Again stored as a float, so that the comparison with 1 below sees a rounded value and not a
    // wider one.
    volatile float sweep = end - start;
    // The end may be the smaller number after normalising: from 350 to 10 the difference is -340
    // and the arc covers 20 degrees.
    if (sweep < 0.0f) sweep = sweep + 360.0f;
    // Both conditions are needed. From 182.24 to 182.43 the degree is the same and the sweep 0.19,
    // so the exact angles are kept. From 182.43 to 182.24 the degree is the same too, but the arc
    // goes 359.81 degrees round and its ends are put on whole degrees.
    const bool exact = first == last && sweep < 1.0f;
    const auto at = [&](float degrees, int32_t whole) {
      // The exact branch below leaves the centre out, which holds because ArcAt puts it at the
      // origin.
      if (!exact) return OnEllipse(a.centre, 10, 10, whole);
      const double radians = degrees * std::numbers::pi / 180.0;
      return P{static_cast<float>(10 * cos(radians)), static_cast<float>(10 * sin(radians)), 0};
    };
    const P wantStart = at(start, first);
    const P wantEnd = at(end, last);
    // At radius 10 one degree is about 0.17 long and this tolerance about 0.006 degrees, so an end
    // put on the whole degree is told from an exact one unless the two nearly coincide.
    ASSERT_TRUE(Near(a.start, wantStart, 1e-3f)) << startText << " " << endText << " " << Show(a.start);
    ASSERT_TRUE(Near(a.end, wantEnd, 1e-3f)) << startText << " " << endText << " " << Show(a.end);
  }
  // Keeps the test from passing without having met the case it is for: if the generator or the
  // ranges change, some pairs must still close by rounding.
  EXPECT_GT(wholeSeen, 0) << "no pair rounded to a whole turn: the table misses the case";
}

TEST(ArcEmitter, PenBrushColorAndClip) {
  // Radius 100 about (5, 5), so the curve runs far outside kBox while its centre is within.
  const PairList circle = {{8, "0"}, {62, "1"}, {10, "5"}, {20, "5"}, {40, "100"}};
  const Result r = RunReader(ReadArcEntity, test::RowOf("CIRCLE"), Pairs(circle), {false, kBox});
  ASSERT_EQ(r.objects.arcs.size(), 1u);  // inside by its centre, though it reaches far out
  const test::ArcObject& a = r.objects.arcs[0];
  EXPECT_EQ(a.color, 1);
  EXPECT_TRUE(Same(a.centre, {5, 5, 0}));
  EXPECT_EQ(a.pen.colour, 0x000000FFu);
  EXPECT_EQ(a.pen.style, 0);
  EXPECT_EQ(a.pen.widthX, 1);
  EXPECT_EQ(a.brush.size, 20);
  EXPECT_EQ(a.brush.format, 1);
  // A circle is drawn as an outline: the brush is hollow with colour 0, and the entity's colour
  // goes into the pen alone.
  EXPECT_EQ(a.brush.style, kBrushHollow);
  EXPECT_EQ(a.brush.colour, 0u);
  EXPECT_EQ(a.brush.hatch, 0);

  // The box is compared with the centre and not with the curve, so it still stands.
  EXPECT_FALSE(r.extentsStale);

  // A centre outside the box: the circle is kept, and the box no longer stands (in a
  // block's drawing no box applies).
  const PairList outside = {{8, "0"}, {10, "11"}, {20, "5"}, {40, "1"}};
  const Result kept = RunReader(ReadArcEntity, test::RowOf("CIRCLE"), Pairs(outside), {false, kBox});
  EXPECT_EQ(kept.objects.arcs.size(), 1u);
  EXPECT_TRUE(kept.extentsStale);
  const Result inBlock = RunReader(ReadArcEntity, test::RowOf("CIRCLE"), Pairs(outside), {true, kBox});
  EXPECT_EQ(inBlock.objects.arcs.size(), 1u);
  EXPECT_FALSE(inBlock.extentsStale);
  // The circle that was added above adds nothing in a probe with extents. The line after it runs a
  // load without a box, so there the negative colour is the one reason for the empty result.
  EXPECT_EQ(RunReader(ReadArcEntity, test::RowOf("CIRCLE"), Pairs(circle), {false, kBox, true}).objects.total(), 0u);
  EXPECT_EQ(RunReader(ReadArcEntity, test::RowOf("ARC"), Pairs(Join(ArcAt("0", "90"), {{62, "-3"}}))).objects.total(), 0u);
}

// --- 3DFACE, SOLID and TRACE ---------------------------------------------------------------

PairList Corners(P a, P b, P c, P d, bool withZ = true) {
  PairList out;
  const P corners[] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) {
    out.push_back({10 + i, Num(corners[i].x)});
    out.push_back({20 + i, Num(corners[i].y)});
    if (withZ) out.push_back({30 + i, Num(corners[i].z)});
  }
  return out;
}

// The order in which a SOLID or TRACE lists a square: the third corner lies opposite the second
// across the diagonal, so joining the corners as they come would give a bow tie. The reader
// exchanges the last two.
const PairList kSquare = Corners({0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0});
// The same square listed round its edge, as a 3DFACE gives it, so nothing has to be exchanged.
const PairList kFace = Corners({0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0});

// One face and what it should turn into: a polygon, some lines, or nothing when both lists are
// empty.
struct FaceCase {
  const char* name;
  int32_t row;
  PairList groups;
  Setup setup;
  std::vector<std::vector<P>> polygons;  // corners in order
  // Looked at for an expected polygon; in a case that gives lines or nothing its value has no
  // effect.
  bool filled;
  std::vector<std::pair<P, P>> lines;
  bool outsideTheBox = false;  // the object is kept, and the header's box no longer stands
};

void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.name; }

class FaceReader : public testing::TestWithParam<FaceCase> {};

TEST_P(FaceReader, Objects) {
  const FaceCase& c = GetParam();
  // The layer and colour 3 are put before the groups of each case, so the checks below can expect
  // number 3 and the green pen value throughout.
  const Result r = RunReader(ReadFaceEntity, c.row, Pairs(Join({{8, "FACES"}, {62, "3"}}, c.groups)), c.setup);
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(r.nextCode, 0);
  ASSERT_EQ(r.objects.polygons.size(), c.polygons.size());
  // Both counts are asserted before the loops use them as index bounds, and the total then rules
  // out an arc or a text.
  ASSERT_EQ(r.objects.lines.size(), c.lines.size());
  EXPECT_EQ(r.objects.total(), c.polygons.size() + c.lines.size());
  EXPECT_EQ(r.extentsStale, c.outsideTheBox);
  for (size_t i = 0; i < c.polygons.size(); ++i) {
    const test::PolygonObject& p = r.objects.polygons[i];
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(Same(p.corners[k], c.polygons[i][k])) << k << Show(p.corners[k]);
    EXPECT_EQ(p.color, 3);
    EXPECT_EQ(p.pen.colour, 0x0000FF00u);
    EXPECT_EQ(p.brush.size, 20);
    EXPECT_EQ(p.brush.format, 1);
    EXPECT_EQ(p.brush.hatch, 0);
    EXPECT_EQ(p.brush.style, c.filled ? kBrushSolid : kBrushHollow);
    // A filled polygon's brush repeats the pen's colour; a hollow one carries 0.
    EXPECT_EQ(p.brush.colour, c.filled ? 0x0000FF00u : 0u);
  }
  for (size_t i = 0; i < c.lines.size(); ++i) {
    EXPECT_TRUE(Same(r.objects.lines[i].start, c.lines[i].first)) << i << Show(r.objects.lines[i].start);
    EXPECT_TRUE(Same(r.objects.lines[i].end, c.lines[i].second)) << i << Show(r.objects.lines[i].end);
    EXPECT_EQ(r.objects.lines[i].color, 3);
  }
}

const P k00 = {0, 0, 0}, k10 = {10, 0, 0}, k11 = {10, 10, 0}, k01 = {0, 10, 0};
// The value by which the reader knows a corner that the file does not give. An x of this value
// written in the file therefore counts as missing too and drops the face, as
// CornerGivenAsTheMarker shows, while a written z of this value is taken as it is.
constexpr float kMissing = -100000.0f;

// For a 3DFACE group 70 picks the form: 0 gives a polygon, and a value other than 0 gives a line
// for each edge whose bit is clear. 5 is 1 + 4, so the first and third edges go and k10 to k11 and
// k01 to k00 remain; 15 leaves none; 16 has no edge bit set, so all four come as lines. In a SOLID
// with equal third and fourth corners the exchange changes nothing. A face lacking the x or y of a
// corner adds nothing and still returns kStatusOk.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaceReader,
    testing::Values(
        FaceCase{"SolidExchangesTheLastCorners", test::RowOf("SOLID"), kSquare, {}, {{k00, k10, k11, k01}}, true, {}},
        FaceCase{"SolidTriangleKeepsItsOrder", test::RowOf("SOLID"), Corners(k00, k10, k01, k01), {},
                 {{k00, k10, k01, k01}}, true, {}},
        FaceCase{"TraceIsAnOutline", test::RowOf("TRACE"), kSquare, {}, {{k00, k10, k11, k01}}, false, {}},
        FaceCase{"FaceInFileOrder", test::RowOf("3DFACE"), kFace, {}, {{k00, k10, k11, k01}}, false, {}},
        FaceCase{"FaceWithFlagsZero", test::RowOf("3DFACE"), Join(kFace, {{70, "0"}}), {}, {{k00, k10, k11, k01}},
                 false, {}},
        FaceCase{"FaceInvisibleEdgesGiveLines", test::RowOf("3DFACE"), Join(kFace, {{70, "5"}}), {}, {}, false,
                 {{k10, k11}, {k01, k00}}},
        FaceCase{"FaceAllEdgesInvisible", test::RowOf("3DFACE"), Join(kFace, {{70, "15"}}), {}, {}, false, {}},
        FaceCase{"FaceOtherFlagGivesFourLines", test::RowOf("3DFACE"), Join(kFace, {{70, "16"}}), {}, {}, false,
                 {{k00, k10}, {k10, k11}, {k11, k01}, {k01, k00}}},
        FaceCase{"SolidIgnoresFlags", test::RowOf("SOLID"), Join(kSquare, {{70, "5"}}), {}, {{k00, k10, k11, k01}},
                 true, {}},
        FaceCase{"FourthCornerMissing", test::RowOf("SOLID"),
                 {{10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {12, "0"}, {22, "1"}}, {}, {}, false, {}},
        FaceCase{"OnlyYMissing", test::RowOf("TRACE"),
                 {{10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {12, "0"}, {22, "1"}, {13, "1"}}, {}, {}, false, {}},
        FaceCase{"CornerGivenAsTheMarker", test::RowOf("3DFACE"), Corners(k00, k10, {-100000, 5, 0}, k01), {}, {},
                 false, {}},
        // A z the file does not give is 0, for every kind and every corner; a given one,
        // even the marker value, stands.
        FaceCase{"MissingZIsZero", test::RowOf("3DFACE"), Corners(k00, k10, k11, k01, false), {},
                 {{k00, k10, k11, k01}}, false, {}},
        FaceCase{"SolidMissingZIsZero", test::RowOf("SOLID"), Corners(k00, k10, k01, k11, false), {},
                 {{k00, k10, k11, k01}}, true, {}},
        FaceCase{"TraceMissingZIsZero", test::RowOf("TRACE"), Corners(k00, k10, k01, k11, false), {},
                 {{k00, k10, k11, k01}}, false, {}},
        FaceCase{"SomeZGiven", test::RowOf("SOLID"),
                 Join(Corners(k00, k10, k01, k11, false), {{30, "2"}, {33, Num(kMissing)}}), {},
                 {{{0, 0, 2}, k10, {10, 10, kMissing}, k01}}, true, {}},
        FaceCase{"MissingZIsInsideAFlatBox", test::RowOf("3DFACE"), Corners(k00, k10, k11, k01, false), {false, kBox},
                 {{k00, k10, k11, k01}}, false, {}},
        FaceCase{"OneCornerOutsideTheBox", test::RowOf("SOLID"), Corners(k00, k10, k01, {11, 10, 0}), {false, kBox},
                 {{k00, k10, {11, 10, 0}, k01}}, true, {}, true},
        FaceCase{"OnTheBoxIsInside", test::RowOf("SOLID"), kSquare, {false, kBox}, {{k00, k10, k11, k01}}, true, {}},
        FaceCase{"EdgesOutsideTheBoxKept", test::RowOf("3DFACE"),
                 Join(Corners(k00, k10, {20, 10, 0}, k01), {{70, "1"}}), {false, kBox}, {}, false,
                 {{k10, {20, 10, 0}}, {{20, 10, 0}, k01}, {k01, k00}}, true},
        FaceCase{"BlockIsNotClipped", test::RowOf("SOLID"), Corners(k00, k10, k01, {11, 10, 0}), {true, kBox},
                 {{k00, k10, {11, 10, 0}, k01}}, true, {}},
        FaceCase{"ProbeWithExtentsAddsNothing", test::RowOf("SOLID"), kSquare, {false, kBox, true}, {}, false, {}}),
    [](const testing::TestParamInfo<FaceCase>& info) { return std::string(info.param.name); });

// A flat SOLID written without groups 30 to 33 is saved flat, not at the marker's depth.
TEST(FaceSave, TwoDimensionalSolidIsSavedAtZeroZ) {
  test::Drawing loaded;
  ASSERT_EQ(test::LoadText(test::EntitiesFile(Pairs(Join({{0, "SOLID"}, {8, "0"}},
                                                            Corners(k00, k10, k01, k11, false)))),
                           &loaded),
            kStatusOk);
  // One object, so the single SOLID looked for in the saved file is the one that was loaded.
  ASSERT_EQ(loaded.ObjectCount(), 1);
  test::TempFile out;
  ASSERT_EQ(test::SaveFile(&loaded.d, out.path()), kStatusOk);
  // The pairs of the saved SOLID, up to the next code 0.
  std::vector<std::string> lines;
  std::istringstream in(out.Read());
  for (std::string line; std::getline(in, line);) {
    // Takes off the carriage return of a CR LF line end, which std::getline leaves in place and
    // which would spoil the comparisons with "0" and "SOLID".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // Moves two lines at a time so that it stays on code lines. Stepping by one would also compare
  // values, and the "0" of a layer name would look like the code that starts an entity.
  size_t at = 0;
  while (at + 1 < lines.size() && !(lines[at] == "0" && lines[at + 1] == "SOLID")) at += 2;
  ASSERT_LT(at + 1, lines.size()) << "no SOLID saved";
  std::vector<std::string> z;
  // Starts behind the SOLID's own pair and stops at the next code 0, so that z values of other
  // entities aren't counted.
  for (at += 2; at + 1 < lines.size() && lines[at] != "0"; at += 2) {
    const int code = atoi(lines[at].c_str());
    if (code >= 30 && code <= 33) z.push_back(lines[at + 1]);
  }
  // All four must be written; a file that left them out would otherwise pass, since the loop below
  // would have nothing to compare.
  ASSERT_EQ(z.size(), 4u);
  // Compared as numbers, so the test doesn't depend on how many decimals the writer prints.
  for (const std::string& value : z) EXPECT_EQ(strtod(value.c_str(), nullptr), 0.0) << value;
}

TEST(FaceColor, HiddenFaceAddsNothing) {
  // No extents and no probe here, so the negative colour alone keeps out a face that is otherwise
  // complete.
  const Result r = RunReader(ReadFaceEntity, test::RowOf("SOLID"), Pairs(Join({{8, "0"}, {62, "-2"}}, kSquare)));
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(r.objects.total(), 0u);
}

// --- TEXT and MTEXT ------------------------------------------------------------------------

struct TextCase {
  // One TEXT or MTEXT entity with the text object expected from it. The cases leave out group 40
  // where the height doesn't matter, and it is then 0.
  const char* name;
  int32_t row;
  PairList groups;
  std::optional<std::string> text;  // nullopt: nothing added
  int32_t underline;
  float height;
  // Whole degrees, cut towards zero: 45.9 gives 45 and -30.5 gives -30, not -31.
  int32_t rotation;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextReader : public testing::TestWithParam<TextCase> {};

TEST_P(TextReader, Object) {
  const TextCase& c = GetParam();
  const Result r = RunReader(ReadTextEntity, c.row, Pairs(Join({{8, "0"}}, c.groups)));
  EXPECT_EQ(r.status, kStatusOk);
  EXPECT_EQ(r.nextCode, 0);
  // A text that adds nothing is still a successful read, so the status and the next code have been
  // checked before this return.
  if (!c.text) {
    EXPECT_EQ(r.objects.total(), 0u);
    return;
  }
  ASSERT_EQ(r.objects.texts.size(), 1u);
  EXPECT_EQ(r.objects.total(), 1u);
  const test::TextObject& t = r.objects.texts[0];
  EXPECT_EQ(t.text, *c.text);
  EXPECT_EQ(t.font.underline, c.underline);
  EXPECT_FLOAT_EQ(t.height, c.height);
  EXPECT_EQ(t.rotation, c.rotation);
  // The estimate takes one character more than the text has, after an underline code was removed.
  // An empty text of height 1, as in OnlyTheCode, gives (1 x 1 - 1) x 0.5 = 0, and a height of 0
  // gives -0.5.
  const double n = static_cast<double>(c.text->size()) + 1.0;
  EXPECT_FLOAT_EQ(t.estimatedWidth, static_cast<float>((n * c.height - 1.0) * 0.5));
}

// The underline code, in either case, is removed and acted on just at the very start: "Hello%%U"
// and "%%D%%U" keep theirs and aren't underlined. An empty group 1 adds nothing, but "%%U" alone
// adds an underlined empty text, so the test for empty text comes before the code is taken off. Of
// an MTEXT the group 1 is kept and the pieces in group 3 are dropped, whether they come before or
// after it; its formatting codes stay in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextReader,
    testing::Values(
        TextCase{"Hello", test::RowOf("TEXT"), {{1, "Hello"}, {10, "1"}, {20, "2"}, {30, "0"}, {40, "2.5"}, {50, "90"}},
                 "Hello", 0, 2.5f, 90},
        TextCase{"Underlined", test::RowOf("TEXT"), {{1, "%%UHello"}, {40, "1"}}, "Hello", 1, 1, 0},
        TextCase{"UnderlinedLowerCase", test::RowOf("TEXT"), {{1, "%%uHello"}, {40, "1"}}, "Hello", 1, 1, 0},
        TextCase{"CodeAtTheEndStays", test::RowOf("TEXT"), {{1, "Hello%%U"}, {40, "1"}}, "Hello%%U", 0, 1, 0},
        TextCase{"OnlyTheCode", test::RowOf("TEXT"), {{1, "%%U"}, {40, "1"}}, "", 1, 1, 0},
        TextCase{"ShorterThanTheCode", test::RowOf("TEXT"), {{1, "%%"}}, "%%", 0, 0, 0},
        TextCase{"OtherCodesStay", test::RowOf("TEXT"), {{1, "%%D%%U"}}, "%%D%%U", 0, 0, 0},
        TextCase{"NoText", test::RowOf("TEXT"), {{10, "1"}, {40, "2"}}, std::nullopt, 0, 0, 0},
        TextCase{"EmptyText", test::RowOf("TEXT"), {{1, ""}, {40, "2"}}, std::nullopt, 0, 0, 0},
        TextCase{"RotationTruncated", test::RowOf("TEXT"), {{1, "a"}, {50, "45.9"}}, "a", 0, 0, 45},
        TextCase{"NegativeRotationTruncated", test::RowOf("TEXT"), {{1, "a"}, {50, "-30.5"}}, "a", 0, 0, -30},
        TextCase{"BlanksKept", test::RowOf("TEXT"), {{1, "  x "}, {40, "3"}}, "  x ", 0, 3, 0},
        TextCase{"LaterTextGroupWins", test::RowOf("TEXT"), {{1, "first"}, {1, "second"}}, "second", 0, 0, 0},
        TextCase{"DroppedGroups", test::RowOf("TEXT"),
                 {{7, "STANDARD"}, {1, "abc"}, {11, "5"}, {21, "5"}, {41, "0.8"}, {51, "15"}, {72, "1"},
                  {73, "2"}, {39, "1"}, {210, "0"}, {220, "0"}, {230, "-1"}},
                 "abc", 0, 0, 0},
        TextCase{"MTextFirstGroupOnly", test::RowOf("MTEXT"), {{3, "more of it"}, {1, "abc"}, {3, "again"}, {50, "30"}},
                 "abc", 0, 0, 30},
        TextCase{"MTextKeepsFormatting", test::RowOf("MTEXT"), {{1, "\\A1;one\\Ptwo"}, {71, "1"}}, "\\A1;one\\Ptwo",
                 0, 0, 0},
        TextCase{"HiddenByNegativeColor", test::RowOf("TEXT"), {{1, "abc"}, {62, "-1"}}, std::nullopt, 0, 0, 0}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(TextEmitter, RecordFontAndColor) {
  const Result r = RunReader(ReadTextEntity, test::RowOf("TEXT"),
                       Pairs({{8, "0"}, {62, "1"}, {1, "Hello"}, {10, "1"}, {20, "2"}, {30, "0"},
                              {40, "2.5"}, {50, "90"}}));
  ASSERT_EQ(r.objects.texts.size(), 1u);
  const test::TextObject& t = r.objects.texts[0];
  EXPECT_EQ(t.color, 1);
  EXPECT_EQ(t.textColor, 0x000000FFu);
  EXPECT_TRUE(Same(t.insertion, {1, 2, 0}));
  EXPECT_FLOAT_EQ(t.estimatedWidth, 7.0f);  // ((6 x 2.5) - 1) x 0.5
  // The font: size, format, all zero but the underline byte and the face name.
  FontRecord expected;
  // Zeroed first because the memcmp below compares every byte, including those of the face name
  // behind its end.
  memset(&expected, 0, sizeof expected);
  expected.size = 68;
  expected.format = 1;
  // Six bytes: the five letters and the terminating zero.
  memcpy(expected.faceName, "Arial", 6);
  EXPECT_EQ(memcmp(&t.font, &expected, sizeof expected), 0);
}

// A rotation too large for an int32 is a whole number of degrees; it is taken modulo a turn.
TEST(TextEmitter, LargeRotations) {
  // 2147483520 is the largest float that fits an int32 and is kept, although it is a whole number
  // of turns. -2147483648 is already reduced: it is 5965232 turns and 128 degrees, so -128, with
  // the sign kept. 3e9 is 8333333 turns and 120 degrees. 1e39 is beyond the range of a float and
  // gives 0.
  const std::pair<const char*, int32_t> cases[] = {
      {"2147483520", 2147483520}, {"-2147483648", -128}, {"3e9", 120},
      {"-3e9", -120},             {"1e39", 0},           {"-1e39", 0},
  };
  for (const auto& [rotation, expected] : cases) {
    const Result r = RunReader(ReadTextEntity, test::RowOf("TEXT"), Pairs({{8, "0"}, {1, "a"}, {50, rotation}}));
    ASSERT_EQ(r.objects.texts.size(), 1u) << rotation;
    EXPECT_EQ(r.objects.texts[0].rotation, expected) << rotation;
  }
}

TEST(TextEmitter, ClipAndProbe) {
  // Its insertion point has y 11, one unit above kBox.
  const std::string outside = Pairs({{8, "0"}, {1, "a long text reaching far"}, {10, "9"}, {20, "11"}});
  // The insertion point (9, 9) decides alone. With 24 characters of height 50 the estimated width
  // is (25 x 50 - 1) x 0.5 = 624.5, far beyond the box, and the extents still hold.
  const std::string inside = Pairs({{8, "0"}, {1, "a long text reaching far"}, {10, "9"}, {20, "9"}, {40, "50"}});
  const Result kept = RunReader(ReadTextEntity, test::RowOf("TEXT"), outside, {false, kBox});
  EXPECT_EQ(kept.objects.texts.size(), 1u);
  EXPECT_TRUE(kept.extentsStale);
  const Result held = RunReader(ReadTextEntity, test::RowOf("TEXT"), inside, {false, kBox});
  EXPECT_EQ(held.objects.texts.size(), 1u);
  EXPECT_FALSE(held.extentsStale);
  // The box means nothing in a block, so the text that lay outside it is added there, and a probe
  // with extents in the main drawing adds none, even from inside.
  EXPECT_EQ(RunReader(ReadTextEntity, test::RowOf("TEXT"), outside, {true, kBox}).objects.texts.size(), 1u);
  EXPECT_EQ(RunReader(ReadTextEntity, test::RowOf("TEXT"), inside, {false, kBox, true}).objects.total(), 0u);
}

// The text copy that goes to the kernel cannot be allocated: -1, and nothing is added.
TEST(TextEmitter, CopyAllocationRefused) {
  // The reader is called directly here and not through RunReader, so the closing code 0 has to be
  // given with the groups.
  ReaderRun run(Pairs({{8, "0"}, {1, "abc"}, {0, "EOF"}}));
  // Armed after the ReaderRun has been built, so that the first allocation counted is the reader's
  // own.
  rkFaultFailNth(kRkFaultAlloc, 1);
  const int32_t status = ReadTextEntity(run.reader(), run.context(), run.drawing(), test::RowOf("TEXT"));
  // Read before the fault is disarmed, since that call starts the count again. One allocation
  // means that the reader gives up at the refusal and doesn't try a second time.
  const int32_t allocations = rkFaultCalls(kRkFaultAlloc);
  rkFaultFailNth(kRkFaultAlloc, 0);
  EXPECT_EQ(status, kStatusNoMemory);
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(run.drawing()->objects.count, 0);
  // A refused copy leaves no font without a text behind either.
  EXPECT_EQ(run.drawing()->fonts.count, 0);
}

TEST(TextEmitter, CopyAllocationRefusedFailsTheLoad) {
  // Two texts, so that a refusal can also strike after the first has been added.
  const std::string file = test::EntitiesFile(Pairs({{0, "TEXT"}, {8, "0"}, {1, "abc"}, {0, "TEXT"},
                                                     {8, "0"}, {1, "def"}}));
  test::Drawing drawing;
  rkFaultFailNth(kRkFaultAlloc, 0);
  ASSERT_EQ(test::LoadText(file, &drawing), kStatusOk);
  const int32_t allocations = rkFaultCalls(kRkFaultAlloc);
  ASSERT_GE(allocations, 3);  // the block table and the two copies at least
  for (int32_t n = 1; n <= allocations; ++n) {
    rkFaultFailNth(kRkFaultAlloc, n);
    // As with the refused adds, one Drawing takes all the loads, so each follows a failed one,
    // apart from the first.
    const int32_t status = test::LoadText(file, &drawing);
    rkFaultFailNth(kRkFaultAlloc, 0);
    EXPECT_EQ(status, kStatusNoMemory) << "allocation " << n << " of " << allocations;
  }
}

// --- through the whole load: the dispatch rows reach the readers ----------------------------

TEST(EntitiesLoad, EveryKindFromOneFile) {
  // "line" and "Point" are written in other cases on purpose: type names are matched without
  // regard to case. The SPLINE has no reader and must be passed over with its groups, without an
  // object and without disturbing the 3DFACE after it. The faces give no z and must come out all
  // the same.
  const std::string body =
      Pairs({{0, "line"}, {8, "0"}, {10, "1"}, {20, "1"}, {11, "2"}, {21, "2"},
             {0, "Point"}, {8, "0"}, {10, "3"}, {20, "4"}, {30, "5"},
             {0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "1"}, {50, "0"}, {51, "90"},
             {0, "CIRCLE"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "2"},
             {0, "ELLIPSE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "4"}, {21, "0"}, {40, "0.5"},
             {0, "SPLINE"}, {8, "0"}, {10, "9"}, {20, "9"},
             {0, "3DFACE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {12, "1"}, {22, "1"},
             {13, "0"}, {23, "1"}, {70, "5"},
             {0, "SOLID"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {12, "0"}, {22, "1"},
             {13, "1"}, {23, "1"},
             {0, "TRACE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {12, "0"}, {22, "1"},
             {13, "1"}, {23, "1"},
             {0, "TEXT"}, {8, "0"}, {1, "%%uT"}, {40, "1"},
             {0, "MTEXT"}, {8, "0"}, {1, "M"}, {40, "1"}});
  test::Drawing drawing;
  ASSERT_EQ(test::LoadText(test::EntitiesFile(body), &drawing), kStatusOk);
  const test::DrawingObjects o = test::ObjectsOf(drawing.d);
  EXPECT_EQ(o.lines.size(), 4u);     // LINE, POINT and two face edges
  EXPECT_EQ(o.arcs.size(), 3u);      // ARC, CIRCLE, ELLIPSE
  EXPECT_EQ(o.polygons.size(), 2u);  // SOLID, TRACE
  // An ASSERT because the texts are indexed below. The objects of a kind are in file order, so
  // texts[0] is the TEXT and texts[1] the MTEXT.
  ASSERT_EQ(o.texts.size(), 2u);
  EXPECT_EQ(o.texts[0].text, "T");
  EXPECT_EQ(o.texts[0].font.underline, 1);
  EXPECT_STREQ(o.texts[0].font.faceName, "Arial");
  EXPECT_EQ(o.texts[1].text, "M");
  // The second line is the POINT, with its z kept and both ends in one place.
  EXPECT_TRUE(Same(o.lines[1].start, {3, 4, 5}));
  EXPECT_TRUE(Same(o.lines[1].end, {3, 4, 5}));
  // The same corners give a filled polygon for the SOLID, which comes first, and an outline for
  // the TRACE.
  EXPECT_EQ(o.polygons[0].brush.style, kBrushSolid);
  EXPECT_EQ(o.polygons[1].brush.style, kBrushHollow);
}

TEST(ArcAngles, ArcOfLessThanADegreeKeepsItsWay) {
  // 182.24 and 182.43 both truncate to 182: with whole degrees its ends would coincide and
  // the arc would be painted as a whole circle; its ends keep their exact angles instead.
  const std::string body =
      Pairs({{0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "1000"}, {50, "182.24"}, {51, "182.43"},
             {0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "1000"}, {50, "182.24"}, {51, "183.43"}});
  test::Drawing drawing;
  ASSERT_EQ(test::LoadText(test::EntitiesFile(body), &drawing), kStatusOk);
  const test::DrawingObjects o = test::ObjectsOf(drawing.d);
  ASSERT_EQ(o.arcs.size(), 2u);
  EXPECT_EQ(o.arcs[0].whole, 0);
  // At radius 1000 these ends have y of about -39.09 and -42.40, while whole degrees would put
  // both at -34.90, so the tolerance of 0.01 tells the two apart clearly.
  EXPECT_NEAR(o.arcs[0].start.y, 1000 * std::sin(182.24 * M_PI / 180), 1e-2);
  EXPECT_NEAR(o.arcs[0].end.y, 1000 * std::sin(182.43 * M_PI / 180), 1e-2);
  EXPECT_NE(o.arcs[0].start.y, o.arcs[0].end.y);
  // One degree or more apart, the ends stay on whole degrees.
  EXPECT_NEAR(o.arcs[1].start.y, 1000 * std::sin(182 * M_PI / 180), 1e-2);
  // From 182.24 to 183.43 is 1.19 degrees across two different whole degrees, so the ends go to
  // 182 and 183.
  EXPECT_NEAR(o.arcs[1].end.y, 1000 * std::sin(183 * M_PI / 180), 1e-2);
}

TEST(EntitiesLoad, FileEndingInsideAnEntityFails) {
  for (const char* name : {"LINE", "POINT", "ARC", "CIRCLE", "ELLIPSE", "3DFACE", "SOLID", "TRACE", "TEXT", "MTEXT"}) {
    // The text stops after a complete pair inside the entity, with neither a code 0 nor the end of
    // the section, so the reader's failure has to come through the parser as the result of the
    // load.
    const std::string dxf = "0\nSECTION\n2\nENTITIES\n" + Pairs({{0, name}, {8, "0"}, {10, "1"}});
    test::Drawing drawing;
    EXPECT_EQ(test::LoadText(dxf, &drawing), kStatusReadFailed) << name;
  }
}

}  // namespace
