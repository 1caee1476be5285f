// The HEADER reader (drawing extents, and extents that were never measured) and the
// LAYER table reader.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/records.h"
#include "host/status.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/vector/vk_faults.h"
#include "reader/context.h"
#include "reader/layer_index.h"
#include "tests/reader_run.h"
#include "tests/support.h"

namespace {

using test::PairList;
using test::Num;
using test::Join;
using test::Pairs;
using test::ReaderRun;

// A point variable of the HEADER: name, then groups 10, 20 (and 30 when given).
PairList Var(const std::string& name, double x, double y, std::optional<double> z = 0.0) {
  // Passing std::nullopt leaves group 30 out altogether, while the default 0.0 writes an explicit
  // zero. The two-dimensional cases depend on that difference.
  PairList out = {{9, name}, {10, Num(x)}, {20, Num(y)}};
  if (z) out.push_back({30, Num(*z)});
  return out;
}

// The lines left in the reader, joined with "|".
std::string Rest(ReaderRun* run) {
  // Reads the reader to its end, so it can be called once per run. The text
  // "0\nSECTION\n2\nENTITIES\n" comes back as "0|SECTION|2|ENTITIES".
  std::string out;
  for (;;) {
    std::string line = run->NextLine();
    if (line == "<end>") return out;
    // The separator is added only once there is text before it, so a blank first line leaves no
    // trace in the result.
    if (!out.empty()) out += "|";
    out += line;
  }
}

// An aggregate, so the case tables can write a corner as {1, 2, 3}. Its fields are floats so that
// the comparison with VkPoint is made in float.
struct P {
  float x, y, z;
};

// Compares exactly, with no tolerance. That works because the expected corners are small whole
// numbers, which float holds exactly, or the 1e20f constants.
bool Same(const VkPoint& a, const P& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

std::string Show(const VkPoint& p) {
  // Three %g values with six significant digits and the punctuation fit easily in 128 bytes, and
  // snprintf would cut the text rather than run past the end.
  char text[128];
  snprintf(text, sizeof text, "(%g, %g, %g)", p.x, p.y, p.z);
  return text;
}

// After the section: the next section's opening, which the reader must leave alone.
const std::string kAfter = "0\nSECTION\n2\nENTITIES\n";
// The closing pair as the reader expects it, under group code 0. Cases add it by hand because
// leaving it out is how a section is made to end too early.
const std::string kEndsec = Pairs({{0, "ENDSEC"}});
// A value ENDSEC under a group code other than 0: neither the reading of the variables nor
// the skip that follows usable extents stops there.
const std::string kFakeEndsec = Pairs({{9, "$FOO"}, {1, "ENDSEC"}});

// One run of ReadHeaderSection. The text starts after the section's opening pair, since the test
// calls the section reader directly. The name becomes part of the test's name, so it must be
// unique in the suite and hold only letters, digits and underscores.
struct HeaderCase {
  const char* name;
  std::string text;
  int32_t status;
  // Compared even when the read fails: EndsWhileSkipping expects kStatusReadFailed together with
  // 1, because both corners were accepted before the text ran out.
  int32_t known;
  std::optional<P> min;  // nullopt: never written
  std::optional<P> max;
  std::string rest;
};

// googletest finds this by the argument's type and prints the name in failures instead of the
// bytes of the struct, so it must stay in the same namespace as HeaderCase.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderSection : public testing::TestWithParam<HeaderCase> {};

// Runs the section reader on one text and checks four results: the status, the flag, the corners
// in both the context and the drawing, and the point in the text where reading stopped.
TEST_P(HeaderSection, ExtentsFlagAndPosition) {
  const HeaderCase& c = GetParam();
  ReaderRun run(c.text);
  ASSERT_TRUE(run.opened());
  VectorDrawing fresh;
  // A second drawing that nothing is read into. It supplies the initial extents to compare with,
  // so the test does not depend on what vkDrawingInit sets.
  vkDrawingInit(&fresh);

  EXPECT_EQ(ReadHeaderSection(run.reader(), run.context()), c.status);
  EXPECT_EQ(run.context()->extentsKnown, c.known);
  const DxfLoadContext* context = run.context();
  const VectorDrawing* drawing = run.drawing();
  // A corner that was read must be in the load context and in the drawing alike, whether or not
  // the flag says the extents are known.
  if (c.min) {
    EXPECT_TRUE(Same(context->extMin, *c.min)) << Show(context->extMin);
    EXPECT_TRUE(Same(drawing->extMin, *c.min)) << Show(drawing->extMin);
  } else {
    // No corner was stored, so the drawing must still hold its initial value. The context's copy
    // is not checked here.
    EXPECT_TRUE(Same(drawing->extMin, {fresh.extMin.x, fresh.extMin.y, fresh.extMin.z}));
  }
  if (c.max) {
    EXPECT_TRUE(Same(context->extMax, *c.max)) << Show(context->extMax);
    EXPECT_TRUE(Same(drawing->extMax, *c.max)) << Show(drawing->extMax);
  } else {
    EXPECT_TRUE(Same(drawing->extMax, {fresh.extMax.x, fresh.extMax.y, fresh.extMax.z}));
  }
  // After a failed read the position in the text has no defined meaning for these cases, so it is
  // compared only on success.
  if (c.status == kStatusOk) {
    EXPECT_EQ(Rest(&run), c.rest);
  }
  // Reached on failure too, because the checks since vkDrawingInit are EXPECTs. An ASSERT added
  // between the two calls would return early and skip this.
  vkDrawingFree(&fresh);
}

// With 1e20 as minimum and -1e20 as maximum the box is inverted on each axis. The pair serves as
// expected values here and as header input in the load tests below.
const P kUnsetMin = {1e20f, 1e20f, 1e20f};
const P kUnsetMax = {-1e20f, -1e20f, -1e20f};

// The cases fix what counts as usable: the maximum must exceed the minimum in x and y, while in z
// equality is enough, so (0, 0, 0) to (100, 50, 0) passes. A corner without group 30 takes the z
// read before it: after a minimum with z 5, the maximum 4, 5 becomes (4, 5, 5). A variable is
// stored when the next group 9 or 0 arrives, so in EndsAfterAVariable the complete-looking 1, 2 is
// not written. In NameInsideAVariableIsDropped the later 3, 4 overwrites 1, 2 in the minimum.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderSection,
    testing::Values(
        HeaderCase{"BothCornersSkipTheRest",
                   Pairs(Join(Var("$EXTMIN", 0, 0, 0), Var("$EXTMAX", 100, 50, 0))) + kFakeEndsec +
                       kEndsec + kAfter,
                   kStatusOk, 1, P{0, 0, 0}, P{100, 50, 0}, "0|SECTION|2|ENTITIES"},
        HeaderCase{"NamesIgnoreCase",
                   Pairs(Join(Var("$extmin", 1, 2, 3), Var("$ExtMax", 4, 5, 6))) + kEndsec + kAfter,
                   kStatusOk, 1, P{1, 2, 3}, P{4, 5, 6}, "0|SECTION|2|ENTITIES"},
        HeaderCase{"MaximumFirst",
                   Pairs(Join(Var("$EXTMAX", 4, 5, 6), Var("$EXTMIN", 1, 2, 3))) + kEndsec + kAfter,
                   kStatusOk, 1, P{1, 2, 3}, P{4, 5, 6}, "0|SECTION|2|ENTITIES"},
        HeaderCase{"OnlyMinimum",
                   Pairs(Var("$EXTMIN", 1, 2, 3)) + kFakeEndsec + kEndsec + kAfter, kStatusOk, 0,
                   P{1, 2, 3}, std::nullopt, "0|SECTION|2|ENTITIES"},
        HeaderCase{"TwoDimensionalKeepsTheFirstZ",
                   Pairs(Join(Var("$EXTMIN", 1, 2, 5), Var("$EXTMAX", 4, 5, std::nullopt))) +
                       kEndsec + kAfter,
                   kStatusOk, 1, P{1, 2, 5}, P{4, 5, 5}, "0|SECTION|2|ENTITIES"},
        HeaderCase{"TwoDimensionalBoth",
                   Pairs(Join(Var("$EXTMIN", 1, 2, std::nullopt), Var("$EXTMAX", 4, 5, std::nullopt))) +
                       kEndsec + kAfter,
                   kStatusOk, 1, P{1, 2, 0}, P{4, 5, 0}, "0|SECTION|2|ENTITIES"},
        HeaderCase{"OtherVariablesPassedOver",
                   Pairs(Join(Join(Join({{9, "$ACADVER"}, {1, "AC1009"}}, Var("$INSBASE", 7, 8, 9)),
                                   Join(Var("$EXTMIN", 1, 2, 0), Var("$LIMMIN", -7, -8, -9))),
                              Var("$EXTMAX", 4, 5, std::nullopt))) +
                       Pairs(Var("$LIMMAX", 70, 80, 90)) + kEndsec + kAfter,
                   kStatusOk, 1, P{1, 2, 0}, P{4, 5, 0}, "0|SECTION|2|ENTITIES"},
        HeaderCase{"VariableNameUnderAnyCode",
                   Pairs({{9, "$ACADVER"}, {1, "$EXTMAX"}, {10, "3"}, {20, "4"}, {9, "$EXTMIN"},
                          {10, "1"}, {20, "2"}}) +
                       kEndsec + kAfter,
                   kStatusOk, 1, P{1, 2, 0}, P{3, 4, 0}, "0|SECTION|2|ENTITIES"},
        // A variable's groups run to the next group 9 or 0, so a name under another code
        // inside them is dropped and the groups after it still belong to the first variable.
        HeaderCase{"NameInsideAVariableIsDropped",
                   Pairs({{9, "$EXTMIN"}, {10, "1"}, {20, "2"}, {7, "$EXTMAX"}, {10, "3"}, {20, "4"}}) +
                       kEndsec + kAfter,
                   kStatusOk, 0, P{3, 4, 0}, std::nullopt, "0|SECTION|2|ENTITIES"},
        HeaderCase{"StrayGroupsInsideAVariableDropped",
                   Pairs({{9, "$EXTMIN"}, {10, "1"}, {999, "a comment"}, {20, "2"}, {9, "$EXTMAX"},
                          {10, "3"}, {5, "20"}, {20, "4"}}) +
                       kEndsec + kAfter,
                   kStatusOk, 1, P{1, 2, 0}, P{3, 4, 0}, "0|SECTION|2|ENTITIES"},
        HeaderCase{"NoExtents", Pairs({{9, "$ACADVER"}, {1, "AC1015"}, {10, "5"}}) + kEndsec + kAfter,
                   kStatusOk, 0, std::nullopt, std::nullopt, "0|SECTION|2|ENTITIES"},
        HeaderCase{"EmptySection", kEndsec + kAfter, kStatusOk, 0, std::nullopt, std::nullopt,
                   "0|SECTION|2|ENTITIES"},
        // Extents that were never measured: copied, but the flag stays 0 and the section is
        // read pair by pair to its closing pair.
        HeaderCase{"UnsetExtentsAreNotKnown",
                   Pairs(Join(Var("$EXTMIN", 1e20, 1e20, 1e20), Var("$EXTMAX", -1e20, -1e20, -1e20))) +
                       kFakeEndsec + kEndsec + kAfter,
                   kStatusOk, 0, kUnsetMin, kUnsetMax, "0|SECTION|2|ENTITIES"},
        HeaderCase{"ZeroBoxIsNotKnown",
                   Pairs(Join(Var("$EXTMIN", 0, 0, 0), Var("$EXTMAX", 0, 0, 0))) + kFakeEndsec +
                       kEndsec + kAfter,
                   kStatusOk, 0, P{0, 0, 0}, P{0, 0, 0}, "0|SECTION|2|ENTITIES"},
        HeaderCase{"ZeroWidthIsNotKnown",
                   Pairs(Join(Var("$EXTMIN", 5, 0, 0), Var("$EXTMAX", 5, 10, 0))) + kEndsec + kAfter,
                   kStatusOk, 0, P{5, 0, 0}, P{5, 10, 0}, "0|SECTION|2|ENTITIES"},
        HeaderCase{"ZeroHeightIsNotKnown",
                   Pairs(Join(Var("$EXTMIN", 0, 0, 0), Var("$EXTMAX", 1000, 0, 0))) + kEndsec + kAfter,
                   kStatusOk, 0, P{0, 0, 0}, P{1000, 0, 0}, "0|SECTION|2|ENTITIES"},
        HeaderCase{"InvertedXIsNotKnown",
                   Pairs(Join(Var("$EXTMIN", 10, 0, 0), Var("$EXTMAX", 0, 10, 0))) + kEndsec + kAfter,
                   kStatusOk, 0, P{10, 0, 0}, P{0, 10, 0}, "0|SECTION|2|ENTITIES"},
        HeaderCase{"InvertedZIsNotKnown",
                   Pairs(Join(Var("$EXTMIN", 0, 0, 1), Var("$EXTMAX", 10, 10, 0))) + kEndsec + kAfter,
                   kStatusOk, 0, P{0, 0, 1}, P{10, 10, 0}, "0|SECTION|2|ENTITIES"},
        HeaderCase{"LaterUsablePairCounts",
                   Pairs(Join(Join(Var("$EXTMIN", 1e20, 1e20, 1e20), Var("$EXTMAX", -1e20, -1e20, -1e20)),
                              Join(Var("$EXTMIN", 0, 0, 0), Var("$EXTMAX", 10, 10, 0)))) +
                       kFakeEndsec + kEndsec + kAfter,
                   kStatusOk, 1, P{0, 0, 0}, P{10, 10, 0}, "0|SECTION|2|ENTITIES"},
        // The file ends inside the section.
        HeaderCase{"EndsAtOnce", "", kStatusReadFailed, 0, std::nullopt, std::nullopt, ""},
        HeaderCase{"EndsAfterACode", "9\n", kStatusReadFailed, 0, std::nullopt, std::nullopt, ""},
        HeaderCase{"EndsInsideAVariable", Pairs({{9, "$EXTMIN"}, {10, "1"}}) + "20\n",
                   kStatusReadFailed, 0, std::nullopt, std::nullopt, ""},
        HeaderCase{"EndsAfterAVariable", Pairs({{9, "$EXTMIN"}, {10, "1"}, {20, "2"}}),
                   kStatusReadFailed, 0, std::nullopt, std::nullopt, ""},
        HeaderCase{"EndsAfterOtherPairs", Pairs({{9, "$ACADVER"}, {1, "AC1009"}}), kStatusReadFailed,
                   0, std::nullopt, std::nullopt, ""},
        HeaderCase{"EndsWhileSkipping",
                   Pairs(Join(Var("$EXTMIN", 0, 0, 0), Var("$EXTMAX", 1, 1, 0))) + "9\n$FOO\n",
                   kStatusReadFailed, 1, P{0, 0, 0}, P{1, 1, 0}, ""},
        HeaderCase{"EndsAfterUnsetExtents",
                   Pairs(Join(Join(Var("$EXTMIN", 1e20, 1e20, 1e20), Var("$EXTMAX", -1e20, -1e20, -1e20)),
                              {{9, "$FOO"}, {1, "x"}})),
                   kStatusReadFailed, 0, kUnsetMin, kUnsetMax, "" }),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// --- whole loads and probes with measured, unset and zero-area extents -------------------

std::string Line(double x1, double y1, double x2, double y2) {
  // Gives one LINE on layer "0" at z 0 without a colour group. It has no section around it, so
  // calls can be joined into one body.
  return Pairs({{0, "LINE"}, {8, "0"}, {10, Num(x1)}, {20, Num(y1)}, {30, "0"}, {11, Num(x2)},
                {21, Num(y2)}, {31, "0"}});
}

// Three lines spanning (0, 0) to (200, 100).
const std::string kThreeLines = Line(0, 0, 200, 0) + Line(200, 0, 200, 100) + Line(5, 5, 6, 6);

// Gives the two variables alone, without the section's opening or ENDSEC, so a caller that builds
// the file by hand must add both.
std::string ExtentsHeader(P min, P max) {
  return Pairs(Join(Var("$EXTMIN", min.x, min.y, min.z), Var("$EXTMAX", max.x, max.y, max.z)));
}

// Holds no expected result, because the outcome must be the same for each of these boxes: the
// extents and image size that come from kThreeLines.
struct UnusableCase {
  const char* name;
  P min, max;
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class HeaderUnusableExtents : public testing::TestWithParam<UnusableCase> {};

// Feeds the same text to a whole load and to a probe, so the two must agree that the header box is
// to be ignored.
TEST_P(HeaderUnusableExtents, EveryEntityLoadsAndTheGeometrySizesTheImage) {
  const UnusableCase& c = GetParam();
  const std::string dxf = test::PadForProbe(test::EntitiesFile(kThreeLines, ExtentsHeader(c.min, c.max)));

  test::Drawing drawing;
  ASSERT_EQ(test::LoadText(dxf, &drawing), kStatusOk);
  EXPECT_EQ(test::ObjectsOf(drawing.d).lines.size(), 3u);
  // The delivered extents are those of the geometry.
  EXPECT_TRUE(Same(drawing.d.extMin, {0, 0, 0})) << Show(drawing.d.extMin);
  EXPECT_TRUE(Same(drawing.d.extMax, {200, 100, 0})) << Show(drawing.d.extMax);

  test::TempFile file(dxf);
  FileInfoRecord info;
  // Cleared first, so the width and height checked below cannot be leftover stack values.
  memset(&info, 0, sizeof info);
  ASSERT_EQ(test::InfoFile(file.path(), &info, 400, 400, 2), kStatusOk);
  // The geometry is 200 by 100. Fitted into 400 by 400 it is scaled by 2, which gives 400 by 200.
  EXPECT_EQ(info.width, 400);
  EXPECT_EQ(info.height, 200);
}

// Each box fails in its own way. ZeroHeight is also 1000 wide, so a loader that trusted its x
// range would deliver 1000 instead of 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderUnusableExtents,
    testing::Values(UnusableCase{"Unset", kUnsetMin, kUnsetMax},
                    UnusableCase{"ZeroBox", {0, 0, 0}, {0, 0, 0}},
                    UnusableCase{"ZeroHeight", {0, 0, 0}, {1000, 0, 0}},
                    UnusableCase{"ZeroWidth", {3, 0, 0}, {3, 50, 0}},
                    UnusableCase{"InvertedZ", {0, 0, 5}, {10, 10, 0}}),
    [](const testing::TestParamInfo<UnusableCase>& info) { return std::string(info.param.name); });

// Header extents lose nothing: a box that holds the geometry stands as the drawing's
// extents; one that does not (stale headers are common) keeps every object, and the
// drawing's extents are then measured from its geometry, as without a HEADER.
struct StaleCase {
  // Has no status field, since a stale box must not make a load fail: the test asserts kStatusOk
  // for each case.
  const char* name;
  std::string dxf;
  // The number of LINE entities written into the text, so an object dropped for lying outside the
  // header box shows up as a lower count.
  size_t lines;
  P min, max;  // the delivered extents
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class HeaderStaleExtents : public testing::TestWithParam<StaleCase> {};

// Checks that the count of lines does not depend on the header box, and that the delivered extents
// are either that box or the measured geometry.
TEST_P(HeaderStaleExtents, EveryObjectLoads) {
  const StaleCase& c = GetParam();
  test::Drawing drawing;
  ASSERT_EQ(test::LoadText(c.dxf, &drawing), kStatusOk);
  EXPECT_EQ(test::ObjectsOf(drawing.d).lines.size(), c.lines);
  EXPECT_TRUE(Same(drawing.d.extMin, c.min)) << Show(drawing.d.extMin);
  EXPECT_TRUE(Same(drawing.d.extMax, c.max)) << Show(drawing.d.extMax);
}

// Used where the test needs two HEADER sections or one placed after ENTITIES. It must be followed
// by the variables and then kEndsec.
const std::string kHeaderOpen = "0\nSECTION\n2\nHEADER\n";

// BoxHoldsTheGeometry delivers the header's (-1, -2) to (300, 200) although the lines span only
// (0, 0) to (200, 100), so a box that fits is not tightened. BoxTooFlat fits in x and y and fails
// in z alone: the lines lie at 0 and the box runs from 1 to 2. HeaderAfterTheEntities has a box
// that is usable by itself, yet the measured extents are expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderStaleExtents,
    testing::Values(
        StaleCase{"BoxHoldsTheGeometry",
                  test::EntitiesFile(kThreeLines, ExtentsHeader({-1, -2, 0}, {300, 200, 0})), 3,
                  {-1, -2, 0}, {300, 200, 0}},
        StaleCase{"BoxTooSmall", test::EntitiesFile(kThreeLines, ExtentsHeader({0, 0, 0}, {10, 10, 0})),
                  3, {0, 0, 0}, {200, 100, 0}},
        // Geometry around the origin, a header that says 0 to 1000: once drawn blank.
        StaleCase{"GeometryAroundTheOrigin",
                  test::EntitiesFile(Line(-5, -5, 5, 5) + Line(-5, 5, 5, -5),
                                     ExtentsHeader({0, 0, 0}, {1000, 1000, 0})),
                  2, {-5, -5, 0}, {5, 5, 0}},
        StaleCase{"BoxTooFlat", test::EntitiesFile(kThreeLines, ExtentsHeader({0, 0, 1}, {300, 200, 2})),
                  3, {0, 0, 0}, {200, 100, 0}},
        // A second HEADER with unset extents leaves the first one's box.
        StaleCase{"SecondHeaderUnset",
                  kHeaderOpen + ExtentsHeader({-1, -2, 0}, {300, 200, 0}) + kEndsec + kHeaderOpen +
                      ExtentsHeader(kUnsetMin, kUnsetMax) + kEndsec +
                      test::EntitiesFile(kThreeLines),
                  3, {-1, -2, 0}, {300, 200, 0}},
        // A box that comes after the objects was never tried on them.
        StaleCase{"HeaderAfterTheEntities",
                  "0\nSECTION\n2\nENTITIES\n" + kThreeLines + kEndsec + kHeaderOpen +
                      ExtentsHeader({0, 0, 0}, {10, 10, 0}) + kEndsec + "0\nEOF\n",
                  3, {0, 0, 0}, {200, 100, 0}}),
    [](const testing::TestParamInfo<StaleCase>& info) { return std::string(info.param.name); });

// With stale extents the probe still stops after the HEADER and sizes from it; the
// rasterised load paints the whole geometry into that size, and fltSave writes a HEADER
// that holds every object, so the saved file loads without loss as it is.
TEST(HeaderExtents, StaleExtentsProbeRasterAndSave) {
  // The header's box is a 10 by 10 square and the geometry is 200 by 100. The differing shapes
  // reveal which of the two a step worked from.
  const std::string dxf = test::PadForProbe(test::EntitiesFile(kThreeLines, ExtentsHeader({0, 0, 0}, {10, 10, 0})));
  test::TempFile file(dxf);
  FileInfoRecord info;
  memset(&info, 0, sizeof info);
  ASSERT_EQ(test::InfoFile(file.path(), &info, 400, 300, 2), kStatusOk);
  // The square box fitted into 400 by 300 is limited by the height and gives 300 by 300. Sizing
  // from the geometry would have given 400 by 200.
  EXPECT_EQ(info.width, 300);
  EXPECT_EQ(info.height, 300);

  // Pixels inked per row, top row first.
  std::vector<int32_t> inked;
  // The lambda captures nothing, so that it can be passed as a plain function pointer. The result
  // vector reaches it through the context argument instead.
  const auto callback = [](void* context, void*, uint8_t* row, int32_t, int32_t, int32_t, int32_t) {
    int32_t n = 0;
    // The comparison adds 1 for each nonzero byte, with one byte per pixel. The fixed 300 must
    // match the width asked for below.
    for (int32_t x = 0; x < 300; ++x) n += row[x] != 0;
    static_cast<std::vector<int32_t>*>(context)->push_back(n);
    return 1;
  };
  // Passes on the size that the probe reported, so the raster load has to fit the larger geometry
  // into an image sized from the stale box.
  ASSERT_EQ(test::RasterLoadFile(file.path(), info.width, info.height, callback, &inked), kStatusOk);
  // An ASSERT, because the loop below indexes rows 0 to 299 directly.
  ASSERT_EQ(inked.size(), 300u);
  // The geometry, twice as wide as high, fills the width and the middle half of the height:
  // the line along y = 0 crosses the whole picture some 75 rows above its bottom.
  int32_t first = -1, last = -1, widest = 0;
  // Finds the first and last rows with ink and the largest count in a single row. Both row numbers
  // stay -1 if the picture is blank, and then the check on the first row fails.
  for (int32_t y = 0; y < 300; ++y) {
    if (inked[y] == 0) continue;
    if (first < 0) first = y;
    last = y;
    widest = std::max(widest, inked[y]);
  }
  // At 300 pixels for 200 units the scale is 1.5, so the height of 100 takes 150 rows, from about
  // 75 to 225 when centred. The limits 60 and 240 leave some 15 rows of slack on either side, and
  // 290 allows a few missing pixels in the line that spans the full width.
  EXPECT_GT(first, 60);
  EXPECT_LT(last, 240);
  EXPECT_GT(widest, 290);

  // Loads, saves and loads again. The second load must find the geometry's extents, not the 10 by
  // 10 box of the original header.
  test::Drawing loaded;
  ASSERT_EQ(test::LoadFile(file.path(), &loaded), kStatusOk);
  test::TempFile saved;
  ASSERT_EQ(test::SaveFile(&loaded.d, saved.path()), kStatusOk);
  test::Drawing reloaded;
  ASSERT_EQ(test::LoadFile(saved.path(), &reloaded), kStatusOk);
  EXPECT_EQ(test::ObjectsOf(reloaded.d).lines.size(), 3u);
  EXPECT_TRUE(Same(reloaded.d.extMin, {0, 0, 0})) << Show(reloaded.d.extMin);
  EXPECT_TRUE(Same(reloaded.d.extMax, {200, 100, 0})) << Show(reloaded.d.extMax);
}

// A probe stops after a HEADER with usable extents, so a file cut off after it still sizes;
// unusable extents make the probe read (and need) the whole file.
TEST(HeaderExtents, ProbeStopsOnlyAfterUsableExtents) {
  // The single line spans a square, so it could not produce the 400 by 200 expected below. That
  // size can only come from the 100 by 50 header box.
  const std::string cut = "0\nSECTION\n2\nENTITIES\n" + Line(0, 0, 1, 1);  // no ENDSEC, no EOF
  struct Case {
    P min, max;
    int32_t status;
  } cases[] = {
      {{0, 0, 0}, {100, 50, 0}, kStatusOk},
      {kUnsetMin, kUnsetMax, kStatusReadFailed},
      {{0, 0, 0}, {0, 0, 0}, kStatusReadFailed},
  };
  for (const Case& c : cases) {
    const std::string dxf = test::PadForProbe("0\nSECTION\n2\nHEADER\n" + ExtentsHeader(c.min, c.max) +
                                              kEndsec + cut);
    test::TempFile file(dxf);
    FileInfoRecord info;
    memset(&info, 0, sizeof info);
    // The maximum's x is printed to tell the cases apart: 100, -1e20 and 0.
    EXPECT_EQ(test::InfoFile(file.path(), &info, 400, 400, 2), c.status) << c.max.x;
    // A failed probe is held to its status alone, not to what it leaves in the record.
    if (c.status == kStatusOk) {
      EXPECT_EQ(info.width, 400);
      EXPECT_EQ(info.height, 200);
    }
  }
}

// --- the LAYER table -------------------------------------------------------------------

struct Layer {
  // A copy of a layer's name and colour that can be compared as a whole. The names are compared
  // with case, so a test also sees which spelling was kept.
  std::string name;
  int32_t color;
  bool operator==(const Layer& o) const { return name == o.name && color == o.color; }
};

// Makes a mismatch between two lists readable, with entries such as WALLS=3.
void PrintTo(const Layer& l, std::ostream* os) { *os << l.name << "=" << l.color; }

// Copies the entries in the order of the array, which is the order in which the reader added them.
// Names become std::string, so the result does not point into the context.
std::vector<Layer> LayersOf(const DxfLoadContext* context) {
  std::vector<Layer> out;
  for (int32_t i = 0; i < context->layers.count; ++i) {
    const auto* e = static_cast<const LayerEntry*>(vkArrayGet(&context->layers, i));
    out.push_back({e->name, e->color});
  }
  return out;
}

// Records after the first "0"/"LAYER": each is its groups, then "0" and the next value.
std::string Records(const std::vector<PairList>& records, const char* last = "ENDTAB") {
  // Two records A and B give A's groups, 0/LAYER, B's groups, 0/ENDTAB. No LAYER pair comes first,
  // because ReadLayerTable starts after it. An empty list gives an empty text without a closing
  // pair, while one empty record still gives the closing pair.
  std::string out;
  for (size_t i = 0; i < records.size(); ++i) {
    out += Pairs(records[i]);
    out += Pairs({{0, i + 1 < records.size() ? "LAYER" : last}});
  }
  return out;
}

// The layers are compared on failure as well, since records completed before the text ran out stay
// in the context. The rest is compared only on success.
struct LayerCase {
  const char* name;
  std::string text;
  int32_t status;
  std::vector<Layer> layers;
  std::string rest;
};

void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }

class LayerTable : public testing::TestWithParam<LayerCase> {};

// Calls the table reader directly and checks its status, the layers it gathered and, after
// success, that it consumed ENDTAB and nothing beyond it.
TEST_P(LayerTable, NamesColorsAndPosition) {
  const LayerCase& c = GetParam();
  ReaderRun run(c.text);
  ASSERT_TRUE(run.opened());
  EXPECT_EQ(ReadLayerTable(run.reader(), run.context()), c.status);
  EXPECT_EQ(LayersOf(run.context()), c.layers);
  if (c.status == kStatusOk) {
    EXPECT_EQ(Rest(&run), c.rest);
  }
}

// Follows the table in some cases to show that the reader leaves the end of the section to its
// caller.
const std::string kRestOfTables = Pairs({{0, "ENDSEC"}});

// A record is stored once the next group code 0 is read, even if its value is missing:
// EndsAfterARecordCode keeps A, while EndsInsideARecord keeps nothing. In NameAndColorCarryOver, A
// has no colour and gets 1999, B sets 4, and C inherits that 4. The last record has colour 6 but
// no name, so it counts as C again and is dropped as a repeat, which leaves three layers.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayerTable,
    testing::Values(
        LayerCase{"ThreeRecordsAndDroppedGroups",
                  Records({{{5, "10"}, {100, "AcDbSymbolTableRecord"}, {2, "0"}, {70, "0"}, {62, "7"},
                            {6, "CONTINUOUS"}, {370, "-3"}},
                           {{2, "WALLS"}, {999, "a comment"}, {62, "3"}, {70, "4"}},
                           {{2, "Doors"}, {62, "-5"}, {6, "DASHED"}}}) +
                      kRestOfTables,
                  kStatusOk, {{"0", 7}, {"WALLS", 3}, {"Doors", -5}}, "0|ENDSEC"},
        LayerCase{"FirstRecordOfANameWins",
                  Records({{{2, "WALLS"}, {62, "3"}}, {{2, "walls"}, {62, "5"}}, {{2, "Roof"}, {62, "2"}}}),
                  kStatusOk, {{"WALLS", 3}, {"Roof", 2}}, ""},
        LayerCase{"NameAndColorCarryOver",
                  Records({{{2, "A"}, {70, "0"}}, {{2, "B"}, {62, "4"}}, {{2, "C"}}, {{62, "6"}}}),
                  kStatusOk, {{"A", 1999}, {"B", 4}, {"C", 4}}, ""},
        LayerCase{"EndtabIgnoresCase", Records({{{2, "A"}, {62, "1"}}}, "endtab") + kRestOfTables,
                  kStatusOk, {{"A", 1}}, "0|ENDSEC"},
        LayerCase{"EmptyRecord", Records({{}}), kStatusOk, {{"", 1999}}, ""},
        LayerCase{"EndsInsideARecord", Pairs({{2, "A"}, {62, "1"}, {2, "B"}}) + "62\n",
                  kStatusReadFailed, {}, ""},
        LayerCase{"EndsAfterACode", Pairs({{2, "A"}}) + "70\n", kStatusReadFailed, {}, ""},
        LayerCase{"EndsAfterARecordCode", Pairs({{2, "A"}}) + "0\n", kStatusReadFailed, {{"A", 1999}}, ""},
        LayerCase{"EndsBetweenRecords", Pairs({{2, "A"}, {0, "LAYER"}, {2, "B"}}), kStatusReadFailed,
                  {{"A", 1999}}, ""},
        LayerCase{"EndsAtOnce", "", kStatusReadFailed, {}, ""}),
    [](const testing::TestParamInfo<LayerCase>& info) { return std::string(info.param.name); });

// Look-ups between layer tables: a name not found yet is found once a later table defines
// it, case ignored, and the first definition of a name keeps winning.
TEST(LayerLookups, AnswersFollowTheTables) {
  // Two tables in one text: the second ReadLayerTable call continues where the first stopped,
  // after ENDTAB. The expected indexes are A at 0 and b at 1, and the second "a" adds nothing.
  ReaderRun run(Records({{{2, "A"}, {62, "1"}}}) + Records({{{2, "b"}, {62, "4"}}, {{2, "a"}, {62, "5"}}}));
  DxfLoadContext* context = run.context();
  struct Ask {
    const char* name;
    int32_t found;
  };
  // B is asked for repeatedly while it is missing, so that a remembered miss would show as a wrong
  // -1 once the second table has defined it.
  const std::vector<Ask> beforeSecond = {{"B", -1}, {"B", -1}, {"a", 0}, {"A", 0}, {"B", -1}};
  const std::vector<Ask> afterSecond = {{"B", 1}, {"b", 1}, {"a", 0}, {"A", 0}, {"B", 1}, {"c", -1}};
  // The name c was looked up and missed just before the append, so that earlier miss must not hide
  // the new layer at index 2.
  const std::vector<Ask> afterAppend = {{"c", 2}, {"C", 2}, {"A", 0}};
  ASSERT_EQ(ReadLayerTable(run.reader(), context), kStatusOk);
  for (const Ask& ask : beforeSecond) EXPECT_EQ(FindLayer(context, ask.name), ask.found) << ask.name;
  ASSERT_EQ(ReadLayerTable(run.reader(), context), kStatusOk);
  for (const Ask& ask : afterSecond) EXPECT_EQ(FindLayer(context, ask.name), ask.found) << ask.name;
  // A layer appended without the index is still found, by the scan.
  run.AddLayer("C", 6);
  for (const Ask& ask : afterAppend) EXPECT_EQ(FindLayer(context, ask.name), ask.found) << ask.name;
}

// Thousands of layers grow the look-ups' memo; its answers and colours stay those of a scan
// from the first layer: names that differ in one digit anywhere, in case only, repeated
// later in the table, too long to remember, and unknown. A memo that cannot grow gives the
// same answers.
TEST(LayerLookups, ManyLayersKeepTheScansAnswers) {
  std::vector<std::pair<std::string, int>> layers;
  for (int i = 0; i < 3000; ++i) {
    char name[64];
    snprintf(name, sizeof name, i % 3 == 0 ? "Floor%d-Wall" : i % 3 == 1 ? "WALL-%04d" : "x%d", i);
    layers.push_back({name, 1 + i % 255});
  }
  layers.push_back({"floor3-wall", 9});  // the same name as layer 1 (case aside): not stored
  layers.push_back({std::string(60, 'L') + "1", 11});
  layers.push_back({std::string(60, 'L') + "2", 12});
  std::vector<PairList> records;
  for (const auto& [name, color] : layers) records.push_back({{2, name}, {62, std::to_string(color)}});
  std::vector<std::string> asks;
  uint32_t seed = 12345;
  for (int i = 0; i < 6000; ++i) {
    seed = seed * 1103515245u + 12345u;
    std::string name = layers[(seed >> 8) % layers.size()].first;
    if (seed & 0x10000) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    if ((seed & 0x60000) == 0x60000) name += "?";  // no such layer
    asks.push_back(name);
  }
  // The answers of a scan over the layers stored.
  ReaderRun plain(Records(records));
  ASSERT_EQ(ReadLayerTable(plain.reader(), plain.context()), kStatusOk);
  const std::vector<Layer> stored = LayersOf(plain.context());
  ASSERT_EQ(stored.size(), layers.size() - 1);
  std::vector<int32_t> expected;
  for (const std::string& name : asks) {
    int32_t found = -1;
    for (size_t i = 0; i < stored.size() && found < 0; ++i)
      if (EqualsNoCase(stored[i].name.c_str(), name.c_str())) found = static_cast<int32_t>(i);
    expected.push_back(found);
  }
  auto answersAsTheScan = [&](const DxfLoadContext* context) {
    for (size_t k = 0; k < asks.size(); ++k) {
      int32_t color = -7777;
      ASSERT_EQ(FindLayerColor(context, asks[k].c_str(), &color), expected[k]) << asks[k];
      if (expected[k] >= 0) {
        ASSERT_EQ(color, stored[expected[k]].color) << asks[k];
      }
    }
  };
  answersAsTheScan(plain.context());
  // Every allocation refused in turn: one the index needs fails the table, the one the memo
  // wants at the first look-up leaves the answers as they were.
  rkFaultFailNth(kRkFaultAlloc, 0);
  ReaderRun counted(Records(records));
  const int32_t before = rkFaultCalls(kRkFaultAlloc);
  ASSERT_EQ(ReadLayerTable(counted.reader(), counted.context()), kStatusOk);
  int32_t color;
  FindLayerColor(counted.context(), asks[0].c_str(), &color);
  const int32_t allocations = rkFaultCalls(kRkFaultAlloc) - before;
  int32_t memoRefusals = 0;
  for (int32_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    ReaderRun run(Records(records));
    rkFaultFailNth(kRkFaultAlloc, n);
    const int32_t status = ReadLayerTable(run.reader(), run.context());
    if (status == kStatusNoMemory) {
      rkFaultFailNth(kRkFaultAlloc, 0);
      continue;
    }
    ASSERT_EQ(status, kStatusOk);
    ++memoRefusals;
    answersAsTheScan(run.context());
    rkFaultFailNth(kRkFaultAlloc, 0);
  }
  EXPECT_GT(memoRefusals, 0);
}

TEST(LayerTableFaults, RefusedAppendIsNoMemory) {
  ReaderRun run(Records({{{2, "A"}, {62, "1"}}, {{2, "B"}, {62, "2"}}, {{2, "C"}, {62, "3"}}}));
  // Makes the second append fail. A is stored, B is refused, and the reader must stop there with A
  // kept and C not added.
  vkFaultFailNth(kVkFaultAppend, 2);
  const int32_t status = ReadLayerTable(run.reader(), run.context());
  // Switched off before the checks, so that the setting does not carry over into later appends or
  // tests.
  vkFaultFailNth(kVkFaultAppend, 0);
  EXPECT_EQ(status, kStatusNoMemory);
  EXPECT_EQ(LayersOf(run.context()), (std::vector<Layer>{{"A", 1}}));
}

// A real TABLES section: tables before and after LAYER, the layers' colours reaching the
// entities, a switched-off layer hiding its entities, and a refused layer failing the load.
const std::string kTables =
    Pairs({{0, "TABLE"}, {2, "LTYPE"}, {70, "1"}, {0, "LTYPE"}, {2, "CONTINUOUS"}, {70, "0"},
           {0, "ENDTAB"}, {0, "TABLE"}, {2, "LAYER"}, {70, "3"}, {0, "LAYER"}, {2, "0"}, {70, "0"},
           {62, "7"}, {6, "CONTINUOUS"}, {0, "LAYER"}, {2, "WALLS"}, {70, "0"}, {62, "3"},
           {0, "LAYER"}, {2, "Doors"}, {70, "0"}, {62, "-5"}, {0, "ENDTAB"}, {0, "TABLE"},
           {2, "STYLE"}, {70, "0"}, {0, "ENDTAB"}});

// With std::nullopt the entity has no group 62, which is a different input from an explicit 0 or
// 256. The line runs from x 0 to 1 at height y, and y serves as the entity's label in the test.
std::string ColoredLine(const char* layer, std::optional<int> color, double y) {
  PairList groups = {{0, "LINE"}, {8, layer}};
  if (color) groups.push_back({62, std::to_string(*color)});
  return Pairs(Join(groups, {{10, "0"}, {20, Num(y)}, {11, "1"}, {21, Num(y)}}));
}

TEST(LayerColors, LayersColorAndHideEntities) {
  // WALLS has colour 3. On that layer a missing colour and 256 both give 3, an explicit 0 gives 7
  // and an explicit 5 stays 5. Doors has colour -5, so the line at y 5 must be absent. Layer 0
  // gives its own 7, and the undefined layer "nowhere" gives 7 as well. The layer names differ in
  // case from the table on purpose of matching without case.
  const std::string entities = ColoredLine("walls", std::nullopt, 1) + ColoredLine("walls", 256, 2) +
                               ColoredLine("walls", 0, 3) + ColoredLine("walls", 5, 4) +
                               ColoredLine("DOORS", std::nullopt, 5) + ColoredLine("0", std::nullopt, 6) +
                               ColoredLine("nowhere", std::nullopt, 7);
  test::Drawing drawing;
  ASSERT_EQ(test::LoadText(test::File("", kTables, "", entities), &drawing), kStatusOk);
  const auto lines = test::ObjectsOf(drawing.d).lines;
  std::vector<std::pair<float, int32_t>> got;
  // Pairs each colour with the line's y, so a failure shows which entity is wrong or missing. The
  // order of the lines is checked too.
  for (const auto& l : lines) got.push_back({l.start.y, l.color});
  EXPECT_EQ(got, (std::vector<std::pair<float, int32_t>>{{1, 3}, {2, 3}, {3, 7}, {4, 5}, {6, 7}, {7, 7}}));
  // Stops the test here if the count is wrong, before the first element is used.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].pen.colour, 0x0000FF00u);  // colour 3 is green
}

TEST(LayerColors, RefusedLayerFailsTheLoad) {
  test::Drawing drawing;
  // The count covers appends during the whole load, and kTables has three LAYER records. An append
  // made before that table would change which one is refused.
  vkFaultFailNth(kVkFaultAppend, 3);
  const int32_t status = test::LoadText(test::File("", kTables, "", ColoredLine("0", 1, 0)), &drawing);
  // Reset before the status is checked, for the same reason as in the table test above.
  vkFaultFailNth(kVkFaultAppend, 0);
  EXPECT_EQ(status, kStatusNoMemory);
}

}  // namespace
