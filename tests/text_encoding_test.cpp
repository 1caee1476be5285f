// Texts in the code page of the file: the CAD drawing mode hands them to the drawing as
// UTF-8 with their \U+ and \M+ escapes decoded; spec mode keeps their bytes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "host/status.h"
#include "tests/reader_run.h"
#include "tests/support.h"

namespace {

class DrawMode {
 public:
  explicit DrawMode(const char* mode) { setenv("DXFFLT_DRAW", mode, 1); }
  ~DrawMode() { unsetenv("DXFFLT_DRAW"); }
};

struct EncodingCase {
  const char* name;
  const char* version;   // $ACADVER, or empty for none
  const char* codePage;  // $DWGCODEPAGE, or empty for none
  std::string stored;    // the text's bytes in the file
  std::string utf8;      // what the drawing holds in CAD mode
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

std::string Header(const char* version, const char* codePage, bool codePageLast) {
  test::PairList pairs;
  if (*version) pairs = test::Join(pairs, {{9, "$ACADVER"}, {1, version}});
  const test::PairList page = *codePage ? test::PairList{{9, "$DWGCODEPAGE"}, {3, codePage}} : test::PairList{};
  if (!codePageLast) pairs = test::Join(pairs, page);
  pairs = test::Join(pairs, {{9, "$EXTMIN"}, {10, "0"}, {20, "0"}, {9, "$EXTMAX"}, {10, "100"}, {20, "100"}});
  if (codePageLast) pairs = test::Join(pairs, page);
  return test::Pairs(pairs);
}

std::string TextEntity(const std::string& text) {
  return test::Pairs({{0, "TEXT"}, {8, "0"}, {10, "1"}, {20, "2"}, {40, "2"}, {1, text}});
}

// The texts of a drawing, in order.
std::vector<std::string> Texts(const test::Drawing& drawing) {
  std::vector<std::string> out;
  for (const auto& t : test::ObjectsOf(drawing.d).texts) out.push_back(t.text);
  return out;
}

const EncodingCase kCases[] = {
    {"Ansi1252", "AC1015", "ANSI_1252", "Caf\xE9", "Caf\xC3\xA9"},
    {"Ansi1251", "AC1015", "ANSI_1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
    {"Ansi1250", "AC1009", "ANSI_1250", "\xA3\xF3" "d\x9F", "\xC5\x81\xC3\xB3" "d\xC5\xBA"},
    {"Ansi932", "AC1018", "ANSI_932", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
    {"Ansi936", "AC1015", "ANSI_936", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
    {"Ansi949", "AC1015", "ANSI_949", "\xC7\xD1\xB1\xB9", "\xED\x95\x9C\xEA\xB5\xAD"},
    {"Ansi950", "AC1015", "ANSI_950", "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87"},
    {"Dos437", "AC1009", "DOS437", "\x81\xAB", "\xC3\xBC\xC2\xBD"},
    {"Dos850", "AC1009", "dos850", "\xA5\x9B", "\xC3\x91\xC3\xB8"},
    // Without a code page, or with one the converter does not know: Windows-1252.
    {"NoHeaderVariables", "", "", "\xE9", "\xC3\xA9"},
    {"UnknownCodePage", "AC1015", "ANSI_99999", "\xE9", "\xC3\xA9"},
    // From AC1021 on texts are UTF-8, whatever the code page says.
    {"Utf8Version", "AC1027", "ANSI_1251", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
    // UTF-8 in a file that claims a single-byte code page is taken as UTF-8.
    {"MislabelledUtf8", "AC1015", "ANSI_1252", "\xD0\x96", "\xD0\x96"},
    // A lead byte without its second byte: the replacement character.
    {"CutDoubleByte", "AC1015", "ANSI_932", "a\x82", "a\xEF\xBF\xBD"},
    // Escapes, in every version; a doubled backslash stays for the MTEXT codes.
    {"UnicodeEscapes", "AC1015", "ANSI_1252", "\\U+0041\\U+03A9\\U+0416", "A\xCE\xA9\xD0\x96"},
    {"SurrogatePair", "AC1027", "", "\\U+D83D\\U+DE00", "\xF0\x9F\x98\x80"},
    {"LoneSurrogate", "AC1027", "", "\\U+D83Dx", "\xEF\xBF\xBDx"},
    {"MultiByteEscape", "AC1015", "ANSI_1252", "\\M+1829F\\M+5D6D0", "\xE3\x81\x81\xE4\xB8\xAD"},
    // In a TEXT a backslash before an escape is a plain character: the escape after it counts.
    {"NotEscapes", "AC1015", "ANSI_1252", "\\\\U+0041 \\U+00G1 \\M+9829F \\P", "\\A \\U+00G1 \\M+9829F \\P"},
    {"EscapeAfterCodePage", "AC1015", "ANSI_1251", "\xCF \\U+263A", "\xD0\x9F \xE2\x98\xBA"},
};

class TextEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(TextEncoding, CadModeGivesUtf8SpecModeKeepsBytes) {
  const EncodingCase& c = GetParam();
  for (bool codePageLast : {false, true}) {
    SCOPED_TRACE(codePageLast ? "code page after the extents" : "code page before the extents");
    const std::string file = test::EntitiesFile(TextEntity(c.stored), Header(c.version, c.codePage, codePageLast));
    {
      DrawMode cad("cad");
      test::Drawing drawing;
      ASSERT_EQ(test::LoadText(file, &drawing), kStatusOk);
      EXPECT_EQ(Texts(drawing), std::vector<std::string>{c.utf8});
    }
    DrawMode spec("spec");
    test::Drawing drawing;
    ASSERT_EQ(test::LoadText(file, &drawing), kStatusOk);
    EXPECT_EQ(Texts(drawing), std::vector<std::string>{c.stored});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextEncoding, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

// A text of a block is converted once, and a long text grows past the 256 bytes of a value
// without losing any of it.
TEST(TextEncodingPlaces, BlockTextsOnceAndLongTextsWhole) {
  DrawMode cad("cad");
  const std::string cyrillic(200, '\xC6');  // Ж in Windows-1251, two bytes in UTF-8
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "\xD0\x96";
  const std::string blocks = test::Pairs({{0, "BLOCK"}, {8, "0"}, {2, "B"}, {70, "0"}, {10, "0"}, {20, "0"}}) +
                             TextEntity("\xE9\\U+00E9") + test::Pairs({{0, "ENDBLK"}});
  const std::string entities = test::Pairs({{0, "INSERT"}, {8, "0"}, {2, "B"}, {10, "5"}, {20, "5"}}) +
                               test::Pairs({{0, "INSERT"}, {8, "0"}, {2, "B"}, {10, "9"}, {20, "9"}}) +
                               TextEntity(cyrillic);
  const std::string file = test::File(Header("AC1015", "ANSI_1251", false), "", blocks, entities);
  test::Drawing drawing;
  ASSERT_EQ(test::LoadText(file, &drawing), kStatusOk);
  // A converted text longer than a value line goes on in further objects along its baseline,
  // so that a saved drawing reads back whole: together they hold it all.
  std::vector<std::string> texts = Texts(drawing);
  ASSERT_GE(texts.size(), 3u);
  std::string joined;
  for (size_t i = 2; i < texts.size(); ++i) {
    EXPECT_LT(texts[i].size(), 256u);
    joined += texts[i];
  }
  texts.resize(2);
  EXPECT_EQ(texts, (std::vector<std::string>{"\xD0\xB9\xC3\xA9", "\xD0\xB9\xC3\xA9"}));
  EXPECT_EQ(joined, expected);
}

}  // namespace

namespace {

// A save's lines end in CR LF, as the file layer stores them in text mode.
std::string WithoutCarriageReturns(std::string s) {
  std::erase(s, '\r');
  return s;
}

// A save writes each text's bytes as the drawing holds them; CAD mode declares their
// encoding in the HEADER, spec mode writes the extents only.
TEST(TextEncodingSave, DeclaresTheEncodingOfTheStoredTexts) {
  struct Case {
    const char* name;
    const char* codePage;  // of the file loaded
    std::string stored;
    const char* cadHeader;  // what CAD mode writes before the extents
  };
  const Case cases[] = {
      {"Utf8Texts", "ANSI_1251", "\xCF\xF0\xE8", "9\n$ACADVER\n1\nAC1021\n9\n$DWGCODEPAGE\n3\nANSI_1252\n"},
      {"AsciiTexts", "ANSI_1251", "plain", "9\n$DWGCODEPAGE\n3\nANSI_1252\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = test::EntitiesFile(TextEntity(c.stored), Header("AC1015", c.codePage, false));
    for (const char* mode : {"spec", "cad"}) {
      SCOPED_TRACE(mode);
      DrawMode drawMode(mode);
      const bool cad = std::string(mode) == "cad";
      test::Drawing drawing;
      ASSERT_EQ(test::LoadText(file, &drawing), kStatusOk);
      const std::string text = Texts(drawing).at(0);
      test::TempFile saved;
      ASSERT_EQ(test::SaveFile(&drawing.d, saved.path()), kStatusOk);
      const std::string out = WithoutCarriageReturns(saved.Read());
      const std::string opening = "0\nSECTION\n2\nHEADER\n";
      ASSERT_EQ(out.compare(0, opening.size(), opening), 0);
      EXPECT_EQ(out.compare(opening.size(), 10, cad ? std::string(c.cadHeader).substr(0, 10) : "9\n$EXTMIN\n"), 0)
          << out.substr(0, 120);
      if (cad) {
        EXPECT_NE(out.find(c.cadHeader), std::string::npos);
      }
      EXPECT_NE(out.find("\n1\n" + text + "\n"), std::string::npos) << "the stored bytes";
      // Loaded again in the same mode, the texts come back unchanged.
      test::Drawing again;
      ASSERT_EQ(test::LoadFile(saved.path(), &again), kStatusOk);
      EXPECT_EQ(Texts(again), std::vector<std::string>{text});
    }
  }
}

// Bytes that are not UTF-8 (a spec-mode load keeps the file's own) are declared as the
// Windows-1252 the painter takes them for.
TEST(TextEncodingSave, OtherBytesAreDeclaredWindows1252) {
  const std::string file = test::EntitiesFile(TextEntity("Caf\xE9"), Header("AC1015", "ANSI_1252", false));
  test::Drawing drawing;
  {
    DrawMode spec("spec");
    ASSERT_EQ(test::LoadText(file, &drawing), kStatusOk);
  }
  DrawMode cad("cad");
  test::TempFile saved;
  ASSERT_EQ(test::SaveFile(&drawing.d, saved.path()), kStatusOk);
  const std::string out = WithoutCarriageReturns(saved.Read());
  EXPECT_EQ(out.find("$ACADVER"), std::string::npos);
  EXPECT_NE(out.find("9\n$DWGCODEPAGE\n3\nANSI_1252\n"), std::string::npos);
  EXPECT_NE(out.find("\n1\nCaf\xE9\n"), std::string::npos);
}

}  // namespace

namespace {

int32_t CountInk(void* context, void*, uint8_t* row, int32_t, int32_t, int32_t, int32_t) {
  auto* inked = static_cast<int32_t*>(context);
  for (int32_t x = 0; x < 64; ++x) *inked += row[x] != 0;
  return 1;
}

// A character the font lacks is drawn as the font's missing-glyph box, not left out.
TEST(TextEncodingPaint, MissingCharactersDrawAsTheMissingGlyphBox) {
  DrawMode cad("cad");
  auto inkOf = [](const std::string& text) {
    // A line under the text frames the picture; the text stands above it.
    const std::string body = test::Pairs({{0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "10"}, {21, "0"}}) +
                             test::Pairs({{0, "TEXT"}, {8, "0"}, {10, "1"}, {20, "1"}, {40, "6"}, {1, text}});
    test::TempFile file(test::PadForProbe(test::EntitiesFile(body, Header("AC1015", "ANSI_1252", false))));
    int32_t inked = 0;
    EXPECT_EQ(test::RasterLoadFile(file.path(), 64, 64, CountInk, &inked), kStatusOk);
    return inked;
  };
  const int32_t line = inkOf(" ");
  EXPECT_GT(inkOf("\\U+4E2D"), line + 10);
  EXPECT_GT(inkOf("\xE9"), line + 10);  // a character the font has, for comparison
}

}  // namespace
