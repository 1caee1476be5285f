// HATCH, placed TEXT, MTEXT, special characters, ATTRIB, ATTDEF, DIMENSION and LEADER
// through whole loads, in both drawing modes: the filter's own drawing keeps its results,
// CAD-faithful drawing draws them as CAD programs do.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/reader_run.h"
#include "tests/support.h"

namespace {

using test::Num;
using test::PairList;
using test::Pairs;

// Sets DXFFLT_DRAW for the life of the object and unsets it after.
class DrawMode {
 public:
  // A null mode unsets the variable instead of leaving it alone, so a value inherited from the
  // shell can't turn a default-mode load into a cad one.
  explicit DrawMode(const char* mode) {
    if (mode) {
      setenv("DXFFLT_DRAW", mode, 1);
    } else {
      unsetenv("DXFFLT_DRAW");
    }
  }
  // Unsets the variable and doesn't bring back an earlier value, so a scope nested in another
  // would leave the outer one without its mode.
  ~DrawMode() { unsetenv("DXFFLT_DRAW"); }
  DrawMode(const DrawMode&) = delete;
  DrawMode& operator=(const DrawMode&) = delete;
};

// Loads the DXF text in one mode (null for the filter's own drawing) and returns its objects. The
// scope is declared first, so the variable stays set for the whole load and is unset on return. A
// bad status is a non-fatal failure: the caller still gets whatever objects there are, and the
// status if it asked for it.
test::DrawingObjects Load(const char* mode, const std::string& dxf, int32_t* status = nullptr) {
  DrawMode scope(mode);
  test::Drawing drawing;
  const int32_t s = test::LoadText(dxf, &drawing);
  if (status) *status = s;
  EXPECT_EQ(s, kStatusOk);
  return test::ObjectsOf(drawing.d);
}

// Placed after an entity under test to show that reading picks up again at the next entity.
const PairList kLine = {{0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}};

// A solid-filled square from (0, 0) to (10, 10) in colour 2, so its area is 100. The order of the
// groups matters: the first 10/20/30 is the elevation point, and only the four 10/20 pairs after
// the vertex count (group 93) are corners.
PairList SolidHatch() {
  return {{0, "HATCH"}, {8, "0"},  {62, "2"}, {100, "AcDbHatch"}, {10, "0"}, {20, "0"}, {30, "0"},
          {2, "SOLID"}, {70, "1"}, {71, "0"}, {91, "1"},  {92, "3"},  {72, "0"}, {73, "1"},
          {93, "4"},    {10, "0"}, {20, "0"}, {10, "10"}, {20, "0"},  {10, "10"}, {20, "10"},
          {10, "0"},    {20, "10"}, {97, "0"}, {75, "0"}, {76, "1"},  {98, "0"}};
}

// Sums the area of each four-cornered polygon by the shoelace formula. The absolute value is taken
// per polygon, so pieces wound in opposite directions add up instead of cancelling. A triangle
// held with a repeated corner still comes out right, since the repeated edge adds nothing.
// Overlapping pieces count twice.
double PolygonArea(const test::DrawingObjects& objects) {
  double total = 0;
  for (const auto& p : objects.polygons) {
    double a = 0;
    for (int i = 0; i < 4; ++i) {
      const VkPoint& u = p.corners[i];
      const VkPoint& v = p.corners[(i + 1) % 4];
      // Widened before multiplying, so the products and their difference aren't rounded to float.
      a += static_cast<double>(u.x) * v.y - static_cast<double>(v.x) * u.y;
    }
    total += fabs(a) / 2;
  }
  return total;
}

TEST(CadEntities, HatchIsFilledInCadModeOnly) {
  const std::string dxf = test::EntitiesFile(Pairs(test::Join(SolidHatch(), kLine)));
  const test::DrawingObjects spec = Load(nullptr, dxf);
  EXPECT_TRUE(spec.polygons.empty());
  EXPECT_EQ(spec.lines.size(), 1u);  // the LINE after the skipped HATCH
  const test::DrawingObjects cad = Load("cad", dxf);
  // The total is compared, not the number of polygons, so the test doesn't depend on how the fill
  // is cut up.
  EXPECT_NEAR(PolygonArea(cad), 100, 1e-3);
  EXPECT_EQ(cad.lines.size(), 1u);
  for (const auto& p : cad.polygons) EXPECT_EQ(p.color, 2);
}

// The scale of 0.5 turns the 10 by 10 square into 5 by 5, hence an area of 25, and the insertion
// point puts its left edge at x = 100.
TEST(CadEntities, HatchInABlockIsCopiedByItsInserts) {
  const std::string blocks = Pairs(test::Join(
      test::Join({{0, "BLOCK"}, {8, "0"}, {2, "H"}, {70, "0"}, {10, "0"}, {20, "0"}, {30, "0"}}, SolidHatch()),
      {{0, "ENDBLK"}}));
  const std::string entities =
      Pairs({{0, "INSERT"}, {8, "0"}, {2, "H"}, {10, "100"}, {20, "0"}, {41, "0.5"}, {42, "0.5"}});
  const test::DrawingObjects cad = Load("cad", test::File("", "", blocks, entities));
  EXPECT_NEAR(PolygonArea(cad), 25, 1e-3);
  for (const auto& p : cad.polygons) {
    for (const auto& c : p.corners) EXPECT_GE(c.x, 100 - 1e-4);
  }
  EXPECT_TRUE(Load(nullptr, test::File("", "", blocks, entities)).polygons.empty());
}

struct TextModeCase {
  const char* what;
  PairList pairs;
  std::vector<std::string> spec;  // the texts each mode draws
  std::vector<std::string> cad;
};

TEST(CadEntities, TextsInBothModes) {
  // The UTF-8 literals are split after each escape because a hex escape would otherwise take in a
  // following digit such as the 5. In the MTEXT case group 3 holds the first chunk and group 1 the
  // last: cad mode joins them before reading the codes, while the default drawing shows group 1
  // alone, codes included.
  const TextModeCase cases[] = {
      {"special characters", {{0, "TEXT"}, {8, "0"}, {1, "%%c5 %%p1 90%%d"}, {40, "1"}},
       {"%%c5 %%p1 90%%d"}, {"\xC3\x98" "5 \xC2\xB1" "1 90\xC2\xB0"}},
      {"unicode escape", {{0, "TEXT"}, {8, "0"}, {1, "\\U+03A9"}, {40, "1"}}, {"\\U+03A9"}, {"\xCE\xA9"}},
      {"MTEXT lines", {{0, "MTEXT"}, {8, "0"}, {3, "{\\H2;one"}, {1, "}\\Ptwo"}, {40, "1"}},
       {"}\\Ptwo"}, {"one", "two"}},
  };
  for (const TextModeCase& c : cases) {
    const std::string dxf = test::EntitiesFile(Pairs(c.pairs));
    for (int mode = 0; mode < 2; ++mode) {
      const test::DrawingObjects objects = Load(mode ? "cad" : nullptr, dxf);
      const std::vector<std::string>& expected = mode ? c.cad : c.spec;
      // Must be an ASSERT: the loop below indexes the texts by the expected count.
      ASSERT_EQ(objects.texts.size(), expected.size()) << c.what << " mode " << mode;
      for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(objects.texts[i].text, expected[i]) << c.what;
    }
  }
}

// Group 72 = 2 aligns the text to the right, which makes group 11/21 the alignment point. The
// default drawing ignores that and stays at group 10.
TEST(CadEntities, TextAlignmentInCadModeOnly) {
  const std::string dxf = test::EntitiesFile(Pairs(
      {{0, "TEXT"}, {8, "0"}, {1, "H"}, {10, "1"}, {20, "1"}, {11, "20"}, {21, "5"}, {40, "1"}, {72, "2"}}));
  const test::DrawingObjects spec = Load(nullptr, dxf);
  ASSERT_EQ(spec.texts.size(), 1u);
  EXPECT_FLOAT_EQ(spec.texts[0].insertion.x, 1);
  const test::DrawingObjects cad = Load("cad", dxf);
  ASSERT_EQ(cad.texts.size(), 1u);
  // The H is 1479 / 1409 = 1.0497 capital heights wide, so at height 1 it starts at x = 18.9503.
  EXPECT_NEAR(cad.texts[0].insertion.x, 20 - 1479.0 / 1409.0, 1e-4);  // H ends at the point
  EXPECT_NEAR(cad.texts[0].insertion.y, 5, 1e-5);
}

// A block with an attribute definition and a text, inserted with two attributes.
std::string AttributeFile(const char* secondFlags) {
  const std::string blocks = Pairs({{0, "BLOCK"}, {8, "0"}, {2, "B"}, {70, "2"}, {10, "0"}, {20, "0"},
                                    {30, "0"}, {0, "ATTDEF"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "1"},
                                    {1, "default"}, {3, "prompt"}, {2, "TAG"}, {70, "0"}, {0, "TEXT"},
                                    {8, "0"}, {10, "0"}, {20, "2"}, {40, "1"}, {1, "label"}, {0, "ENDBLK"}});
  const std::string entities =
      Pairs({{0, "INSERT"}, {8, "0"}, {66, "1"}, {2, "B"}, {10, "10"}, {20, "10"},
             {0, "ATTRIB"}, {8, "0"}, {62, "3"}, {10, "10"}, {20, "10"}, {40, "1"}, {1, "shown"}, {2, "TAG"}, {70, "0"},
             {0, "ATTRIB"}, {8, "0"}, {10, "10"}, {20, "12"}, {40, "1"}, {1, "other"}, {2, "TAG2"}, {70, secondFlags},
             {0, "SEQEND"}, {8, "0"}});
  return test::File("", "", blocks, entities);
}

TEST(CadEntities, AttributesAfterAnInsert) {
  struct Case {
    const char* mode;
    const char* flags;
    std::vector<std::string> texts;
  };
  // Bit 1 of the flags hides an attribute and bit 8 alone doesn't: 9 is 8 + 1, so it is hidden
  // too.
  const Case cases[] = {
      {nullptr, "0", {"label"}},
      {"cad", "0", {"label", "shown", "other"}},
      {"cad", "1", {"label", "shown"}},  // invisible
      {"cad", "9", {"label", "shown"}},  // invisible and preset
      {"cad", "8", {"label", "shown", "other"}},
  };
  for (const Case& c : cases) {
    const test::DrawingObjects objects = Load(c.mode, AttributeFile(c.flags));
    std::vector<std::string> texts;
    for (const auto& t : objects.texts) texts.push_back(t.text);
    // Compares the order as well: the block's own text comes first, then the attributes as they
    // stand in the file.
    EXPECT_EQ(texts, c.texts) << (c.mode ? c.mode : "spec") << " flags " << c.flags;
    for (const auto& t : objects.texts) {
      if (t.text == "shown") {
        EXPECT_EQ(t.color, 3);  // the attribute's own colour
      }
    }
  }
}

TEST(CadEntities, DimensionDrawsItsBlock) {
  const std::string blocks = Pairs({{0, "BLOCK"}, {8, "0"}, {2, "*D1"}, {70, "1"}, {10, "0"}, {20, "0"},
                                    {30, "0"}, {0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "5"}, {21, "0"},
                                    {0, "ENDBLK"}});
  const PairList dimension = {{0, "DIMENSION"}, {8, "0"}, {62, "4"}, {2, "*D1"}, {10, "5"}, {20, "0"},
                              {11, "2.5"}, {21, "1"}, {70, "32"}, {1, ""}};
  // Names a block that isn't defined; it must add nothing and still let the load succeed.
  const PairList undefined = {{0, "DIMENSION"}, {8, "0"}, {2, "*D9"}, {10, "5"}, {20, "0"}};
  const std::string dxf = test::File("", "", blocks, Pairs(test::Join(dimension, undefined)));
  EXPECT_EQ(Load(nullptr, dxf).total(), 0u);
  const test::DrawingObjects cad = Load("cad", dxf);
  ASSERT_EQ(cad.lines.size(), 1u);
  EXPECT_FLOAT_EQ(cad.lines[0].start.x, 0);  // where the block holds it, not at group 10
  EXPECT_FLOAT_EQ(cad.lines[0].end.x, 5);
  EXPECT_EQ(cad.total(), 1u);
}

TEST(CadEntities, LeaderArrowSizedFromTheHeader) {
  const PairList leader = {{0, "LEADER"}, {8, "0"}, {71, "1"}, {76, "2"}, {10, "0"}, {20, "0"},
                           {30, "0"},      {10, "10"}, {20, "0"}, {30, "0"}};
  struct Case {
    const char* what;
    PairList header;
    double size;
  };
  // The expected size is $DIMASZ times $DIMSCALE, for example 0.5 * 4 = 2. The two variables
  // appear in both orders, so neither may depend on the other having been read first.
  const Case cases[] = {
      {"defaults", {}, 0.18},
      {"$DIMASZ", {{9, "$DIMASZ"}, {40, "2.5"}}, 2.5},
      {"$DIMASZ and $DIMSCALE", {{9, "$DIMSCALE"}, {40, "4"}, {9, "$DIMASZ"}, {40, "0.5"}}, 2.0},
      {"$DIMSCALE 0 counts as 1", {{9, "$DIMASZ"}, {40, "0.5"}, {9, "$DIMSCALE"}, {40, "0"}}, 0.5},
      {"after the extents",
       {{9, "$EXTMIN"}, {10, "-1"}, {20, "-1"}, {30, "0"}, {9, "$EXTMAX"}, {10, "20"}, {20, "20"}, {30, "0"},
        {9, "$DIMASZ"}, {40, "3"}},
       3.0},
  };
  for (const Case& c : cases) {
    const std::string dxf = test::EntitiesFile(Pairs(leader), Pairs(c.header));
    EXPECT_EQ(Load(nullptr, dxf).total(), 0u) << c.what;
    const test::DrawingObjects cad = Load("cad", dxf);
    EXPECT_EQ(cad.lines.size(), 1u) << c.what;
    ASSERT_EQ(cad.polygons.size(), 1u) << c.what;
    // The leader starts at the origin and runs along +x, so the x of this corner is the arrow's
    // length itself.
    EXPECT_NEAR(cad.polygons[0].corners[1].x, c.size, 1e-5) << c.what;
  }
}

}  // namespace
