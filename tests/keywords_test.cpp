// Inside a section a value is a keyword (an entity's name, BLOCK, ENDBLK, ENDTAB, ENDSEC)
// only under group code 0; between sections and for a section's name the value decides.
#include <gtest/gtest.h>

#include <string>

#include "host/status.h"
#include "tests/reader_run.h"
#include "tests/support.h"

namespace {

using test::Pairs;

const std::string kLine = Pairs({{0, "LINE"}, {8, "0"}, {10, "1"}, {20, "2"}, {30, "0"},
                                 {11, "3"}, {21, "4"}, {31, "0"}});

std::string Block(const std::string& name, const std::string& body,
                  const std::string& endGroups = Pairs({{8, "0"}})) {
  return Pairs({{0, "BLOCK"}, {8, "0"}, {2, name}, {70, "0"}, {10, "0"}, {20, "0"}, {30, "0"}}) +
         body + Pairs({{0, "ENDBLK"}}) + endGroups;
}

std::string Insert(const std::string& name) {
  return Pairs({{0, "INSERT"}, {8, "0"}, {2, name}, {10, "0"}, {20, "0"}, {30, "0"}});
}

struct Counts {
  size_t lines, texts, polygons, arcs;
  bool operator==(const Counts&) const = default;
};

void PrintTo(const Counts& c, std::ostream* os) {
  *os << c.lines << " lines, " << c.texts << " texts, " << c.polygons << " polygons, " << c.arcs
      << " arcs";
}

struct KeywordCase {
  const char* name;
  std::string dxf;
  Counts want;
};

void PrintTo(const KeywordCase& c, std::ostream* os) { *os << c.name; }

class Keywords : public testing::TestWithParam<KeywordCase> {};

TEST_P(Keywords, OnlyCodeZeroNamesOrEnds) {
  const KeywordCase& c = GetParam();
  test::Drawing d;
  ASSERT_EQ(test::LoadText(c.dxf, &d), kStatusOk);
  const test::DrawingObjects objects = test::ObjectsOf(d.d);
  EXPECT_EQ((Counts{objects.lines.size(), objects.texts.size(), objects.polygons.size(),
                    objects.arcs.size()}),
            c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Keywords,
    testing::Values(
        // Values of entities without a reader: none starts an entity.
        KeywordCase{"HatchPatternSolidIsNoSolid",
                    test::EntitiesFile(Pairs({{0, "HATCH"}, {8, "0"}, {2, "SOLID"}, {70, "1"},
                                              {10, "0"}, {20, "0"}, {11, "5"}, {21, "0"},
                                              {12, "5"}, {22, "5"}, {13, "0"}, {23, "5"}}) +
                                       kLine),
                    {1, 0, 0, 0}},
        KeywordCase{"LayerNamedTextIsNoText",
                    test::EntitiesFile(Pairs({{0, "DIMENSION"}, {8, "TEXT"}, {10, "5"}, {20, "5"},
                                              {40, "2.5"}, {1, "<>"}}) +
                                       kLine),
                    {1, 0, 0, 0}},
        KeywordCase{"LayerNamedCircleIsNoArc",
                    test::EntitiesFile(Pairs({{0, "SPLINE"}, {8, "Circle"}, {10, "1"}, {20, "1"},
                                              {40, "2"}}) +
                                       kLine),
                    {1, 0, 0, 0}},
        // An attribute whose value is ENDSEC does not end the ENTITIES section.
        KeywordCase{"AttributeEndsecKeepsTheRest",
                    test::EntitiesFile(Pairs({{0, "INSERT"}, {8, "0"}, {66, "1"}, {2, "NONE"},
                                              {10, "0"}, {20, "0"}, {0, "ATTRIB"}, {8, "0"},
                                              {1, "ENDSEC"}, {2, "TAG"}, {0, "SEQEND"}}) +
                                       kLine),
                    {1, 0, 0, 0}},
        // An attribute definition whose default is ENDBLK does not end its block.
        KeywordCase{"AttdefEndblkKeepsTheBlock",
                    test::File("", "",
                               Block("B", Pairs({{0, "ATTDEF"}, {8, "0"}, {1, "ENDBLK"}, {2, "TAG"}}) +
                                              kLine),
                               Insert("B")),
                    {1, 0, 0, 0}},
        // Between definitions: a layer named BLOCK starts no definition, and one named
        // ENDSEC does not end the section.
        KeywordCase{"LayerNamedBlockBetweenDefinitions",
                    test::File("", "", Block("A", "", Pairs({{8, "BLOCK"}})) + Block("B", kLine),
                               Insert("B")),
                    {1, 0, 0, 0}},
        KeywordCase{"LayerNamedEndsecBetweenDefinitions",
                    test::File("", "", Block("A", "", Pairs({{8, "ENDSEC"}})) + Block("B", kLine),
                               Insert("B")),
                    {1, 0, 0, 0}},
        // After the LAYER table the rest of TABLES is skipped pair by pair: a text style
        // named ENDSEC does not end it, so one named EOF does not end the file.
        KeywordCase{"TablesAfterLayerSkippedByPairs",
                    test::File("",
                               Pairs({{0, "TABLE"}, {2, "LAYER"}, {0, "LAYER"}, {2, "0"}, {62, "7"},
                                      {0, "ENDTAB"}, {0, "TABLE"}, {2, "STYLE"}, {0, "STYLE"},
                                      {2, "ENDSEC"}, {0, "STYLE"}, {2, "EOF"}, {0, "ENDTAB"}}),
                               "", kLine),
                    {1, 0, 0, 0}},
        // The same after usable extents in the HEADER.
        KeywordCase{"HeaderAfterExtentsSkippedByPairs",
                    test::EntitiesFile(kLine, Pairs({{9, "$EXTMIN"}, {10, "0"}, {20, "0"},
                                                     {30, "0"}, {9, "$EXTMAX"}, {10, "10"},
                                                     {20, "10"}, {30, "0"}, {9, "$MENU"},
                                                     {1, "ENDSEC"}, {9, "$PROJECTNAME"},
                                                     {1, "EOF"}})),
                    {1, 0, 0, 0}},
        // In a section of another name only 0/ENDSEC ends it; a value ENDSEC or ENTITIES
        // under another code is data.
        KeywordCase{"SkippedSectionEndsOnlyAtCodeZero",
                    "0\nSECTION\n2\nOBJECTS\n" +
                        Pairs({{0, "DICTIONARY"}, {3, "ENDSEC"}, {350, "1F"}, {3, "EOF"},
                               {350, "20"}, {0, "ENDSEC"}}) +
                        test::EntitiesFile(kLine),
                    {1, 0, 0, 0}},
        // Kept: a 0 pair naming a section inside a skipped one starts that section, the
        // section's name counts under any code (comments before it passed over), and the
        // outer level takes EOF and SECTION whatever their codes.
        KeywordCase{"SkippedSectionCodeZeroSectionName",
                    "0\nSECTION\n2\nOBJECTS\n" + Pairs({{0, "DICTIONARY"}, {0, "ENTITIES"}}) +
                        kLine + "0\nENDSEC\n0\nEOF\n",
                    {1, 0, 0, 0}},
        KeywordCase{"SectionNameAfterAComment",
                    "0\nSECTION\n999\nwritten by hand\n5\nENTITIES\n" + kLine + "0\nENDSEC\n0\nEOF\n",
                    {1, 0, 0, 0}},
        KeywordCase{"OuterLevelValuesDecide",
                    "7\nSECTION\n2\nENTITIES\n" + kLine + "0\nENDSEC\n999\nEOF\n", {1, 0, 0, 0}}),
    [](const testing::TestParamInfo<KeywordCase>& info) { return std::string(info.param.name); });

}  // namespace
