// The readers of CAD-faithful drawing for TEXT, ATTRIB, MTEXT and LEADER, each run by
// itself over inline groups.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "entities/entities.h"
#include "entities/leader.h"
#include "tests/reader_run.h"
#include "tests/support.h"

namespace {

using test::PairList;
using test::Pairs;

// The common signature lets one table drive every entity reader. The last argument is 0 in every
// call made here.
typedef int32_t (*Reader)(GroupReader*, DxfLoadContext*, VectorDrawing*, int32_t);

// Runs one reader over the given groups and returns what it drew. The groups must not include the
// entity's own group 0, since the reader is entered as if that had already been read.
test::DrawingObjects RunReader(Reader read, const PairList& pairs, int32_t* status = nullptr) {
  // The closing group 0 gives the reader something to stop at, as the next entity would in a real
  // file.
  test::ReaderRun run(Pairs(pairs) + "0\nEOF\n");
  run.context()->drawMode = kDrawCad;  // as a cad load reads them, whatever the environment says
  const int32_t s = read(run.reader(), run.context(), run.drawing(), 0);
  if (status) *status = s;
  // The reader must leave off exactly where the next group code is the 0 of EOF. Stopping early or
  // reading past it fails here, also for entities that draw nothing.
  EXPECT_EQ(run.NextCode(), 0);
  return test::ObjectsOf(*run.drawing());
}

// One entity and what it must draw. Position, height, rotation and underline are checked on the
// first text only, so rows with no texts fill them with zeros that are never compared.
struct TextCase {
  const char* what;
  Reader read;
  PairList pairs;
  std::vector<std::string> texts;  // UTF-8
  double x, y;                     // of the first text, when there is one
  float height;
  int32_t rotation;
  uint8_t underline;
};

// Expected positions are worked out from advance widths in capital heights. The right-aligned "HH"
// is 2 × 1479 / 1409 = 2.099 wide, so it starts at x = 10 - 2.099 = 7.901. Facing down, x = 1
// mirrors to -1 and the run ends there, so it starts at -3.099. Turned by 90 it becomes 270 and
// runs down from y = 4.099 to 2. For MTEXT the direction in 11/21 wins over the 45 degrees in 50.
TEST(CadTextReaders, PlacementAndCharacters) {
  const TextCase cases[] = {
      {"left text, special characters", ReadCadTextEntity,
       {{8, "0"}, {1, "%%c20 %%p0.1 30%%d"}, {10, "1"}, {20, "2"}, {40, "2"}, {50, "90"}},
       {"\xC3\x98" "20 \xC2\xB1" "0.1 30\xC2\xB0"}, 1, 2, 2, 90, 0},
      {"right-aligned text ends at its alignment point", ReadCadTextEntity,
       // "HH": 2 × 1479 / 1409 capital heights wide
       {{1, "HH"}, {10, "0"}, {20, "0"}, {11, "10"}, {21, "5"}, {40, "1"}, {72, "2"}},
       {"HH"}, 10 - 2 * 1479.0 / 1409.0, 5, 1, 0, 0},
      {"top-left text hangs below its point", ReadCadTextEntity,
       {{1, "T"}, {10, "0"}, {20, "0"}, {11, "3"}, {21, "3"}, {40, "2"}, {73, "3"}},
       {"T"}, 3, 1, 2, 0, 0},
      {"a text whose plane faces down reads the usual way over the same stretch", ReadCadTextEntity,
       {{1, "HH"}, {10, "1"}, {20, "2"}, {40, "1"}, {210, "0"}, {220, "0"}, {230, "-1"}},
       {"HH"}, -1 - 2 * 1479.0 / 1409.0, 2, 1, 0, 0},
      {"a turned text in a plane facing down", ReadCadTextEntity,
       {{1, "HH"}, {10, "1"}, {20, "2"}, {40, "1"}, {50, "90"}, {230, "-1"}},
       {"HH"}, -1, 2 + 2 * 1479.0 / 1409.0, 1, 270, 0},
      {"underlined text", ReadCadTextEntity, {{1, "%%uLow"}, {40, "1"}}, {"Low"}, 0, 0, 1, 0, 1},
      {"an attribute's vertical justification is 74", ReadAttribEntity,
       {{1, "A"}, {2, "TAG"}, {70, "0"}, {11, "3"}, {21, "3"}, {40, "2"}, {73, "12"}, {74, "3"}},
       {"A"}, 3, 1, 2, 0, 0},
      {"an invisible attribute", ReadAttribEntity, {{1, "A"}, {40, "1"}, {70, "1"}}, {}, 0, 0, 0, 0, 0},
      {"a constant attribute is shown", ReadAttribEntity, {{1, "A"}, {40, "1"}, {70, "2"}}, {"A"}, 0, 0, 1, 0, 0},
      {"a hidden layer colour", ReadCadTextEntity, {{1, "x"}, {62, "-1"}}, {}, 0, 0, 0, 0, 0},
      {"MTEXT lines in order of groups 3 then 1", ReadCadMTextEntity,
       {{3, "{\\fArial;First "}, {3, "line}\\P"}, {1, "Second \\S1/2;"}, {10, "0"}, {20, "10"},
        {40, "1"}, {71, "1"}},
       {"First line", "Second 1/2"}, 0, 9, 1, 0, 0},
      {"MTEXT direction turns it", ReadCadMTextEntity,
       {{1, "Up"}, {10, "0"}, {20, "0"}, {40, "1"}, {11, "0"}, {21, "1"}, {50, "45"}, {71, "7"}},
       {"Up"}, -425.0 / 1409.0, 0, 1, 90, 0},
      {"MTEXT rotation without direction", ReadCadMTextEntity,
       {{1, "R"}, {40, "1"}, {50, "30"}, {71, "7"}}, {"R"}, -sin(30 * M_PI / 180) * 425.0 / 1409.0,
       cos(30 * M_PI / 180) * 425.0 / 1409.0, 1, 30, 0},
      {"MTEXT wrapped at its reference width", ReadCadMTextEntity,
       {{1, "one two three"}, {40, "1"}, {41, "3"}}, {"one", "two", "three"}, 0, -1, 1, 0, 0},
      {"MTEXT of codes only", ReadCadMTextEntity, {{1, "{\\H2;}\\P"}, {40, "1"}}, {}, 0, 0, 0, 0, 0},
      {"an escaped backslash in MTEXT starts no escape of its own", ReadCadMTextEntity,
       {{1, "\\\\U+0042 \\\\M+28140"}, {40, "1"}}, {"\\U+0042 \\M+28140"}, 0, -1, 1, 0, 0},
  };
  for (const TextCase& c : cases) {
    int32_t status = 0;
    const test::DrawingObjects objects = RunReader(c.read, c.pairs, &status);
    EXPECT_EQ(status, kStatusOk) << c.what;
    // Stops the test on a wrong count, because the lines below index both lists by it.
    ASSERT_EQ(objects.texts.size(), c.texts.size()) << c.what;
    for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(objects.texts[i].text, c.texts[i]) << c.what;
    if (c.texts.empty()) continue;
    const test::TextObject& t = objects.texts[0];
    EXPECT_NEAR(t.insertion.x, c.x, 1e-4) << c.what;
    EXPECT_NEAR(t.insertion.y, c.y, 1e-4) << c.what;
    EXPECT_FLOAT_EQ(t.height, c.height) << c.what;
    EXPECT_EQ(t.rotation, c.rotation) << c.what;
    EXPECT_EQ(t.font.underline, c.underline) << c.what;
  }
}

// That the surplus is consumed is checked by RunReader, which needs the next code to be 0 although
// the content was cut short.
TEST(CadTextReaders, LongMTextIsBoundedAndConsumed) {
  PairList pairs;
  // Each value is 252 bytes, 250 letters and a paragraph break, so 400 of them make 100800 bytes,
  // well over the limit. As 65536 / 252 is 260 with 16 bytes left, 260 full lines and one partial
  // line give 261 texts, and the final "end" is never drawn.
  for (int i = 0; i < 400; ++i) pairs.push_back({3, std::string(250, 'a' + i % 26) + "\\P"});
  pairs.push_back({1, "end"});
  pairs.push_back({40, "1"});
  int32_t status = 0;
  const test::DrawingObjects objects = RunReader(ReadCadMTextEntity, pairs, &status);
  EXPECT_EQ(status, kStatusOk);
  // 65536 bytes of content keep 259 whole lines of 252 bytes and the start of the next.
  EXPECT_EQ(objects.texts.size(), 261u);
}

TEST(CadTextReaders, ALineLongerThanAValueGoesOnInFurtherTexts) {
  // 300 degree signs are 600 bytes of UTF-8: three text objects on one baseline, each
  // under the 256 bytes of a value line, together the whole line.
  std::string content;
  for (int i = 0; i < 300; ++i) content += "%%d";
  PairList pairs;
  // Pieces of 250 bytes cut through a three-byte "%%d" at 250 and 500, so the reader has to join
  // the values before it decodes the codes.
  for (size_t i = 0; i < content.size(); i += 250) pairs.push_back({3, content.substr(i, 250)});
  pairs.push_back({1, ""});
  pairs.push_back({40, "1"});
  const test::DrawingObjects objects = RunReader(ReadCadMTextEntity, pairs);
  ASSERT_EQ(objects.texts.size(), 3u);
  size_t bytes = 0;
  const double degree = 819.0 / 1409.0;  // the advance of the degree sign in capital heights
  for (const test::TextObject& t : objects.texts) {
    EXPECT_LT(t.text.size(), 256u);
    // Each sign takes two bytes, so bytes / 2 counts the signs already placed. After 254 bytes,
    // for example, the next text would start at 127 × 0.5813 = 73.82. This also requires that no
    // sign is split between two texts.
    EXPECT_NEAR(t.insertion.x, degree * static_cast<double>(bytes / 2), 1e-3);
    EXPECT_NEAR(t.insertion.y, -1, 1e-6);
    bytes += t.text.size();
  }
  // The pieces add up to the whole line, with nothing dropped or repeated at the joins.
  EXPECT_EQ(bytes, 600u);
}

// The input breaks off after code 40, before its value. RunReader can't be used, as it would
// append an ending. The text "abc" has been read by then, but a failed read must leave the drawing
// empty.
TEST(CadTextReaders, EndOfFileInsideTheEntity) {
  for (Reader read : {ReadCadTextEntity, ReadAttribEntity, ReadCadMTextEntity}) {
    test::ReaderRun run("1\nabc\n40\n");
    EXPECT_EQ(read(run.reader(), run.context(), run.drawing(), 0), kStatusReadFailed);
    EXPECT_EQ(run.drawing()->objects.count, 0);
  }
}

// Adapts the leader reader to the Reader signature, fixing the arrow size at 0.5 and ignoring the
// fourth argument.
int32_t ReadLeader(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing, int32_t) {
  return ReadLeaderWithArrowSize(reader, context, drawing, 0.5);
}

TEST(Leader, LinesAndArrowhead) {
  struct Case {
    const char* what;
    PairList pairs;
    size_t lines;
    size_t arrows;
  };
  // An L-shaped path from (0,0) to (4,0) to (4,3): three vertices, hence two lines.
  const PairList vertices = {{76, "3"}, {10, "0"}, {20, "0"}, {30, "0"}, {10, "4"},
                             {20, "0"}, {30, "0"}, {10, "4"}, {20, "3"}, {30, "0"}};
  const Case cases[] = {
      {"arrow by default", test::Join({{8, "0"}, {3, "Standard"}}, vertices), 2, 1},
      {"71 = 0: no arrow", test::Join({{71, "0"}}, vertices), 2, 0},
      {"a single vertex draws nothing", {{10, "1"}, {20, "1"}}, 0, 0},
      {"hidden", test::Join({{62, "-2"}}, vertices), 0, 0},
  };
  for (const Case& c : cases) {
    const test::DrawingObjects objects = RunReader(ReadLeader, c.pairs);
    EXPECT_EQ(objects.lines.size(), c.lines) << c.what;
    ASSERT_EQ(objects.polygons.size(), c.arrows) << c.what;
    // Without an arrowhead there is no polygon to index.
    if (c.arrows == 0) continue;
    const test::PolygonObject& arrow = objects.polygons[0];
    EXPECT_EQ(arrow.brush.style, kBrushSolid);
    // The tip at the first vertex, the base half a unit along the first segment.
    EXPECT_NEAR(arrow.corners[0].x, 0, 1e-6);
    EXPECT_NEAR(arrow.corners[1].x, 0.5, 1e-6);
    EXPECT_NEAR(arrow.corners[2].x, 0.5, 1e-6);
    // The base is a third of the arrow's length, 2 × 0.5 / 6 = 0.167. The absolute value accepts
    // its two corners in either order.
    EXPECT_NEAR(fabs(arrow.corners[1].y - arrow.corners[2].y), 2 * 0.5 / 6, 1e-6);
  }
}

}  // namespace
