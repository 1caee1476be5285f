// Framing: spec mode frames a drawing by its HEADER extents; the CAD drawing mode by its
// geometry (whole arcs by their outline, texts by their estimated box), except that a probe
// of a large file still sizes from a usable HEADER, and the picture then keeps the
// geometry's aspect.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/status.h"
#include "reader/context.h"
#include "tests/support.h"

namespace {

class DrawMode {
 public:
  explicit DrawMode(const char* mode) { setenv("DXFFLT_DRAW", mode, 1); }
  ~DrawMode() { unsetenv("DXFFLT_DRAW"); }
};

// Extents of 1000 by 1000, far larger than any geometry below.
std::string OversizedHeader() {
  return test::Pairs({{9, "$EXTMIN"}, {10, "0"}, {20, "0"}, {30, "0"}, {9, "$EXTMAX"}, {10, "1000"}, {20, "1000"},
                      {30, "0"}});
}

struct Box {
  float x0, y0, x1, y1;
};

struct FramingCase {
  const char* name;
  std::string entities;
  Box cad;  // the extents in CAD mode
  std::string blocks = "";
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

const FramingCase kFramingCases[] = {
    {"Line", test::Pairs({{0, "LINE"}, {8, "0"}, {10, "10"}, {20, "10"}, {11, "20"}, {21, "15"}}), {10, 10, 20, 15}},
    // A whole circle by its outline; an arc by the part of it that is drawn.
    {"Circle", test::Pairs({{0, "CIRCLE"}, {8, "0"}, {10, "50"}, {20, "40"}, {40, "5"}}), {45, 35, 55, 45}},
    {"Arc", test::Pairs({{0, "ARC"}, {8, "0"}, {10, "50"}, {20, "40"}, {40, "5"}, {50, "0"}, {51, "90"}}),
     {50, 40, 55, 45}},
    // "Hello" 2 high: its letters as wide as the painter's font sets them (3.3123 heights),
    // descenders 0.3 of the height below.
    {"Text", test::Pairs({{0, "TEXT"}, {8, "0"}, {10, "100"}, {20, "100"}, {40, "2"}, {1, "Hello"}}),
     {100, 99.4f, 106.624556f, 102}},
    {"TurnedText",
     test::Pairs({{0, "TEXT"}, {8, "0"}, {10, "100"}, {20, "100"}, {40, "2"}, {50, "90"}, {1, "Hello"}}),
     {98, 100, 100.6f, 106.624556f}},
    // A turn below zero is a turn of its own, not the same as 360 degrees more.
    {"TextTurnedBack",
     test::Pairs({{0, "TEXT"}, {8, "0"}, {10, "100"}, {20, "100"}, {40, "2"}, {50, "-90"}, {1, "Hello"}}),
     {99.4f, 93.375444f, 102, 100}},
    // The letters of a UTF-8 text, not its bytes (two of 1.3421 heights).
    {"Utf8Text",
     test::Pairs({{0, "TEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "10"}, {1, "\xD0\x96\xD0\x96"}}),
     {0, -3, 26.841732f, 10}},
    // A wide letter centred on its point (MTEXT, middle centre): the box reaches as far to
    // the right as the letter is drawn (1.3719 heights in all).
    {"CentredMTextLetter",
     test::Pairs({{0, "MTEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "10"}, {71, "5"}, {1, "W"}}),
     {-6.859475f, -6.839603f, 6.859475f, 6.160397f}},
    // A text at 30 degrees at the corner of a line: its far corners widen the box.
    {"TurnedTextAtTheEdge",
     test::Pairs({{0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "10"}, {21, "10"}, {0, "TEXT"}, {8, "0"},
                  {10, "10"}, {20, "10"}, {40, "1"}, {50, "30"}, {1, "ABCDE"}}),
     {0, 0, 14.486888f, 13.369929f}},
    // Texts of several turns, back and forth.
    {"TextsOfSeveralTurns",
     test::Pairs({{0, "TEXT"}, {8, "0"}, {10, "100"}, {20, "100"}, {40, "2"}, {50, "90"}, {1, "Hello"},
                  {0, "TEXT"}, {8, "0"}, {10, "200"}, {20, "100"}, {40, "2"}, {1, "Hi"},
                  {0, "TEXT"}, {8, "0"}, {10, "150"}, {20, "50"}, {40, "2"}, {50, "90"}, {1, "A"}}),
     {98, 50, 202.745209f, 106.624556f}},
    // The only text comes from an INSERT (twice the size); a block's own texts are not the
    // drawing's until inserted.
    {"TextOnlyFromAnInsert",
     test::Pairs({{0, "INSERT"}, {8, "0"}, {2, "T"}, {10, "100"}, {20, "100"}, {41, "2"}, {42, "2"}}),
     {100, 98.8f, 113.249113f, 104},
     test::Pairs({{0, "BLOCK"}, {8, "0"}, {2, "T"}, {70, "0"}, {10, "0"}, {20, "0"}, {0, "TEXT"}, {8, "0"},
                  {10, "0"}, {20, "0"}, {40, "2"}, {1, "Hello"}, {0, "ENDBLK"},
                  {0, "BLOCK"}, {8, "0"}, {2, "UNUSED"}, {70, "0"}, {10, "0"}, {20, "0"}, {0, "TEXT"}, {8, "0"},
                  {10, "500"}, {20, "500"}, {40, "2"}, {1, "Far"}, {0, "ENDBLK"}})},
    // An attribute of an INSERT is a text of the drawing too.
    {"AttributeText",
     test::Pairs({{0, "INSERT"}, {8, "0"}, {66, "1"}, {2, "B"}, {10, "0"}, {20, "0"}, {0, "ATTRIB"}, {8, "0"},
                  {10, "50"}, {20, "50"}, {40, "2"}, {1, "Hello"}, {2, "TAG"}, {70, "0"}, {0, "SEQEND"}, {8, "0"}}),
     {0, 0, 56.624556f, 52},
     test::Pairs({{0, "BLOCK"}, {8, "0"}, {2, "B"}, {70, "2"}, {10, "0"}, {20, "0"}, {0, "LINE"}, {8, "0"},
                  {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}, {0, "ENDBLK"}})},
};

class Framing : public testing::TestWithParam<FramingCase> {};

TEST_P(Framing, ByHeaderInSpecModeByGeometryInCadMode) {
  const FramingCase& c = GetParam();
  test::TempFile file(test::PadForProbe(test::File(OversizedHeader(), "", c.blocks, c.entities)));
  {
    DrawMode spec("spec");
    test::Drawing drawing;
    ASSERT_EQ(test::LoadFile(file.path(), &drawing), kStatusOk);
    EXPECT_EQ(drawing.d.extMin.x, 0);
    EXPECT_EQ(drawing.d.extMin.y, 0);
    EXPECT_EQ(drawing.d.extMax.x, 1000);
    EXPECT_EQ(drawing.d.extMax.y, 1000);
    FileInfoRecord info = {};
    ASSERT_EQ(test::InfoFile(file.path(), &info, 400, 400, 0), kStatusOk);
    EXPECT_EQ(info.width, 400);
    EXPECT_EQ(info.height, 400);
  }
  DrawMode cad("cad");
  test::Drawing drawing;
  ASSERT_EQ(test::LoadFile(file.path(), &drawing), kStatusOk);
  EXPECT_NEAR(drawing.d.extMin.x, c.cad.x0, 1e-4);
  EXPECT_NEAR(drawing.d.extMin.y, c.cad.y0, 1e-4);
  EXPECT_NEAR(drawing.d.extMax.x, c.cad.x1, 1e-4);
  EXPECT_NEAR(drawing.d.extMax.y, c.cad.y1, 1e-4);
  // The probe reads the small file whole and sizes the picture by the same box.
  FileInfoRecord info = {};
  ASSERT_EQ(test::InfoFile(file.path(), &info, 400, 400, 0), kStatusOk);
  const double aspect = (c.cad.x1 - c.cad.x0) / (c.cad.y1 - c.cad.y0);
  EXPECT_NEAR(static_cast<double>(info.width) / info.height, aspect, 0.02 * aspect);
}

INSTANTIATE_TEST_SUITE_P(Cases, Framing, testing::ValuesIn(kFramingCases),
                         [](const testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

struct Picture {
  int32_t width = 0;
  std::vector<std::vector<uint8_t>> rows;
};

int32_t TakeRow(void* context, void*, uint8_t* row, int32_t, int32_t, int32_t, int32_t) {
  auto* picture = static_cast<Picture*>(context);
  picture->rows.emplace_back(row, row + picture->width);
  return 1;
}

// The inked columns and rows of a picture: first and last of each, or -1.
void InkedSpan(const Picture& p, int32_t* left, int32_t* right, int32_t* top, int32_t* bottom) {
  *left = *top = INT32_MAX;
  *right = *bottom = -1;
  for (int32_t y = 0; y < static_cast<int32_t>(p.rows.size()); ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      if (!p.rows[y][x]) continue;
      *left = std::min(*left, x);
      *right = std::max(*right, x);
      *top = std::min(*top, y);
      *bottom = std::max(*bottom, y);
    }
  }
}

// A large file: its probe stops at the HEADER, whose box (2 by 1) sizes the picture; the
// load then frames the square geometry inside it, centred, its aspect kept.
TEST(FramingLargeFile, ProbeSizesByHeaderLoadKeepsTheGeometrysAspect) {
  const std::string header = test::Pairs({{9, "$EXTMIN"}, {10, "0"}, {20, "0"}, {9, "$EXTMAX"}, {10, "200"},
                                          {20, "100"}});
  std::string padding;
  const std::string comment = "999\n" + std::string(100, 'c') + "\n";
  while (padding.size() <= static_cast<size_t>(kProbeWholeFileBytes)) padding += comment;
  const std::string square = test::Pairs({{0, "LINE"}, {8, "0"}, {10, "10"}, {20, "10"}, {11, "20"}, {21, "20"},
                                          {0, "LINE"}, {8, "0"}, {10, "10"}, {20, "20"}, {11, "20"}, {21, "10"}});
  test::TempFile file("0\nSECTION\n2\nHEADER\n" + header + "0\nENDSEC\n" + padding + "0\nSECTION\n2\nENTITIES\n" +
                      square + "0\nENDSEC\n0\nEOF\n");
  for (const char* mode : {"spec", "cad"}) {
    SCOPED_TRACE(mode);
    DrawMode drawMode(mode);
    FileInfoRecord info = {};
    ASSERT_EQ(test::InfoFile(file.path(), &info, 400, 400, 0), kStatusOk);
    EXPECT_EQ(info.width, 400);
    EXPECT_EQ(info.height, 200);
    Picture picture;
    picture.width = info.width;
    ASSERT_EQ(test::RasterLoadFile(file.path(), info.width, info.height, TakeRow, &picture), kStatusOk);
    int32_t left, right, top, bottom;
    InkedSpan(picture, &left, &right, &top, &bottom);
    if (std::string(mode) == "spec") {
      // The header's box: the square is 10 of 200 units wide, near the lower left.
      EXPECT_LT(right - left, 30);
      EXPECT_LE(right, 41);
    } else {
      EXPECT_LE(top, 1);
      EXPECT_GE(bottom, 198);
      EXPECT_NEAR(left, 100, 2);
      EXPECT_NEAR(right, 299, 2);
    }
  }
}

}  // namespace
