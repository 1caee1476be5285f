// Text layout of CAD-faithful drawing: special characters, MTEXT formatting codes, TEXT
// alignment and MTEXT lines, the placements checked against python3-ezdxf's drawing add-on
// (tests/tools/ezdxf_text_placement.py, measured with the same font widths).
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "host/limits.h"
#include "entities/text_layout.h"

namespace {

// Marks a placement case that has no second alignment point. The test looks for it with isnan,
// since NaN compares unequal even to itself, and tests alignX alone, so a row without the point
// must hold it there.
constexpr double kNone = NAN;

// A code point takes at most four bytes in UTF-8, and one more byte holds the terminator, so
// nothing is cut here, even for an empty list. The result is read back as a C string, so a zero
// code would end it early.
std::string Utf8(const std::vector<uint32_t>& codes) {
  std::vector<char> out(codes.size() * 4 + 1);
  EncodeUtf8(codes.data(), static_cast<int32_t>(codes.size()), out.data(),
             static_cast<int32_t>(out.size()));
  return out.data();
}

// Decodes a TEXT value and encodes it again, so that cases can compare plain strings. Escapes
// shrink as they decode, so one code per input byte is room enough; the extra one keeps the buffer
// non-empty for an empty value.
std::string TextValue(const std::string& in, int32_t* underline = nullptr) {
  std::vector<uint32_t> codes(in.size() + 1);
  int32_t u = 0;
  const int32_t n = DecodeTextValue(in.c_str(), codes.data(), static_cast<int32_t>(codes.size()), &u);
  if (underline) *underline = u;
  // Drops the unused tail before encoding; its zeros are not part of the text.
  codes.resize(n);
  return Utf8(codes);
}

// The MTEXT counterpart of TextValue: the same buffer rule, but this decoder reports no underline.
std::string MText(const std::string& in) {
  std::vector<uint32_t> codes(in.size() + 1);
  const int32_t n = DecodeMTextContent(in.c_str(), codes.data(), static_cast<int32_t>(codes.size()));
  codes.resize(n);
  return Utf8(codes);
}

// Shared by the TEXT and the MTEXT decoding cases; underline is compared for TEXT only, so the
// MTEXT rows just hold 0.
struct ValueCase {
  const char* in;
  const char* out;  // UTF-8
  int32_t underline;
};

TEST(TextValue, SpecialCharacters) {
  // Some literals are split because a hex escape in C++ takes in every hex digit after it: "\x98"
  // "12" written as one literal would be a single oversized escape. The codes after %% are decimal
  // and three digits long, so %%065 is 65, the letter A, and %%010 is a line feed, which is
  // dropped like other control characters.
  const ValueCase cases[] = {
      {"Hello", "Hello", 0},
      {"30%%d", "30\xC2\xB0", 0},
      {"%%c12 %%p0.1", "\xC3\x98" "12 \xC2\xB1" "0.1", 0},
      {"%%C12 %%D %%P", "\xC3\x98" "12 \xC2\xB0 \xC2\xB1", 0},
      {"100%%%", "100%", 0},
      {"%%065%%066", "AB", 0},
      {"%%128", "\xE2\x82\xAC", 0},        // code 128 of Windows-1252: the euro sign
      {"\\U+2205 \\u+00e9", "\xE2\x88\x85 \xC3\xA9", 0},
      {"%%uUnder%%u line", "Under line", 1},
      {"a%%Ob%%kc", "abc", 0},
      {"50%", "50%", 0},                     // a single percent sign stays
      {"%%x", "%%x", 0},                     // unknown codes stay as written
      {"\\U+12", "\\U+12", 0},               // too few digits
      {"caf\xE9 %%d", "caf\xC3\xA9 \xC2\xB0", 0},  // Windows-1252 bytes become UTF-8 too
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 0},  // UTF-8 stays UTF-8
      {"a\x1B" "b\x02%%010c", "abc", 0},     // control characters show nothing
  };
  for (const ValueCase& c : cases) {
    int32_t underline = -1;
    EXPECT_EQ(TextValue(c.in, &underline), c.out) << c.in;
    // The flag tells that an underline code occurred somewhere, not which part it covers; overline
    // and strike codes vanish without setting it.
    EXPECT_EQ(underline, c.underline) << c.in;
  }
}

TEST(TextValue, PlainBytesKeepTheirEncoding) {
  // A value without a character outside ASCII is handed on byte for byte, and the painter's
  // rule (UTF-8 only when valid and multi-byte) reads an encoded value as UTF-8.
  EXPECT_EQ(TextValue("plain text"), "plain text");
  // Pure ASCII counts as not UTF-8, although it is valid as such, because it holds no multi-byte
  // character.
  EXPECT_EQ(TextIsUtf8("plain"), 0);
  EXPECT_EQ(TextIsUtf8(TextValue("%%d").c_str()), 1);
  EXPECT_EQ(TextIsUtf8("caf\xE9"), 0);
}

// The buffer has 4 bytes: 'a' and the euro fill them and leave none for the terminator. The euro
// is therefore dropped whole, and encoding stops there, although 'b' would still fit. The returned
// length leaves out the terminator.
TEST(TextValue, EncodingIsCutAtAWholeCharacter) {
  const std::vector<uint32_t> codes = {'a', 0x20AC, 'b'};
  char out[4];
  EXPECT_EQ(EncodeUtf8(codes.data(), 3, out, sizeof out), 1);  // the euro takes 3 bytes
  EXPECT_STREQ(out, "a");
}

TEST(MTextContent, FormattingCodes) {
  const ValueCase cases[] = {
      {"One\\PTwo", "One\nTwo", 0},
      {"a\\~b", "a\xC2\xA0" "b", 0},
      {"{\\fArial|b1|i0;Bold} text", "Bold text", 0},
      {"\\H2.5;big \\C1;red \\c255;true", "big red true", 0},
      {"\\Lunder\\l \\Oover\\o \\Kstrike\\k", "under over strike", 0},
      {"\\S1/2; and \\S1^2; and \\S3#4;", "1/2 and 1/2 and 3/4", 0},
      {"\\\\ \\{ \\}", "\\ { }", 0},
      {"\\W0.8;\\Q15;\\T1.1;\\A1;\\pxi-3;x", "x", 0},
      {"%%d %%c %%p \\U+03B1", "\xC2\xB0 \xC3\x98 \xC2\xB1 \xCE\xB1", 0},
      {"line^Jnext^Itab", "line\nnext tab", 0},
      {"\\X dimension", "\n dimension", 0},
      {"\\Hno end", "\\Hno end", 0},        // a code without its ';' stays as text
      {"end\\", "end\\", 0},
      {"a\tb\x1B" "c", "a bc", 0},
      {"\\S1\x01/\x02" "2;\\\x03", "1/2\\", 0},  // none inside codes either
  };
  for (const ValueCase& c : cases) EXPECT_EQ(MText(c.in), c.out) << c.in;
}

TEST(MTextContent, CodesWithoutTheirEndCostOnePass) {
  // 32768 codes without a ';': each stays as text, and the content is read once.
  std::string in;
  // This makes 65536 characters. Searching for the missing semicolon anew from each code would
  // visit about a billion of them; no time is asserted, so a return to that shows only as a slow
  // test.
  for (int i = 0; i < 32768; ++i) in += "\\H";
  std::vector<uint32_t> codes(in.size() + 1);
  const int32_t n = DecodeMTextContent(in.c_str(), codes.data(), static_cast<int32_t>(codes.size()));
  EXPECT_EQ(n, static_cast<int32_t>(in.size()));
  // With a ';' at the end the first code takes everything up to it.
  in += ";x";
  // The input has grown by two characters, so the buffer must grow before its new size is passed
  // as the capacity.
  codes.resize(in.size() + 1);
  // Just the final x is left, as everything before it has become the value of the first \H.
  EXPECT_EQ(DecodeMTextContent(in.c_str(), codes.data(), static_cast<int32_t>(codes.size())), 1);
}

TEST(MTextContent, NeverWritesPastItsCapacity) {
  const std::string in(1000, 'x');
  // Two codes more than the capacity passed below, filled with a marker so that a write past the
  // end shows without leaving the vector.
  std::vector<uint32_t> codes(10, 0xDEADu);
  EXPECT_EQ(DecodeMTextContent(in.c_str(), codes.data(), 8), 8);
  EXPECT_EQ(codes[8], 0xDEADu);
}

// Widths are in units of the capital height, so multiplying by a text height gives drawing units:
// "Hello" is 4667 / 1409 = 3.312 wide, or 8.28 at height 2.5.
TEST(TextWidths, FromThePaintersFont) {
  // "Hello": H 1479, e 1139, l 455, l 455, o 1139 font units; capitals are 1409 units.
  const uint32_t hello[] = {'H', 'e', 'l', 'l', 'o'};
  EXPECT_NEAR(TextWidth(hello, 5), 4667.0 / 1409.0, 1e-9);
  EXPECT_NEAR(CodePointAdvance(0x4E2D), 1139.0 / 1409.0, 1e-9);  // not in the table
  EXPECT_EQ(CodePointAdvance('\n'), 0.0);
}

// One TEXT and the left end of its baseline as ezdxf computes it. For example, "Hello" centred on
// (10, 5) at height 2.5 is 8.281 wide, so it starts at 10 - 4.140 = 5.860.
struct PlacementCase {
  const char* text;
  int32_t horizontal, vertical;
  double height, rotation, widthFactor;
  // Left-baseline text stands at x, y. Other justifications use the alignment point, and aligned
  // (3) and fit (5) run from the first point to the second.
  double x, y, alignX, alignY;
  double ezdxfX, ezdxfY;
};

// tests/tools/ezdxf_text_placement.py
const PlacementCase kPlacements[] = {
    {"Hello", 0, 0, 2.5, 0, 1, 1, 2, kNone, kNone, 1.000000, 2.000000},
    {"Hello", 1, 0, 2.5, 0, 1, 0, 0, 10, 5, 5.859652, 5.000000},
    {"Hello", 2, 0, 2.5, 30, 1, 0, 0, 10, 5, 2.828707, 0.859652},
    {"Wide text", 2, 0, 1, 0, 0.5, 0, 0, 4, 4, 0.970901, 4.000000},
    {"Hello", 0, 1, 2, 0, 1, 0, 0, 3, 3, 3.000000, 3.603265},
    {"Hello", 1, 2, 2, 90, 1, 0, 0, 3, 3, 4.000000, -0.312278},
    {"Hello", 2, 3, 2, 0, 1, 0, 0, 3, 3, -3.624556, 1.000000},
    {"Hello", 0, 3, 1.5, 45, 1, 0, 0, -2, 7, -0.939340, 5.939340},
    {"Hello", 4, 0, 2, 0, 1, 0, 0, 5, 5, 1.687722, 4.232079},
    {"Aligned", 3, 0, 1, 0, 1, 0, 0, 20, 10, -0.000000, 0.000000},
    {"Fit", 5, 0, 1, 0, 1, 2, 1, 12, 1, 2.000000, 1.000000},
    {"Fit", 5, 3, 1, 0, 1, 2, 1, 12, 1, 2.000000, 1.000000},
};

TEST(TextPlacement, AsEzdxfPlacesIt) {
  for (const PlacementCase& c : kPlacements) {
    // Each byte becomes one code, which holds only while the texts of the table are ASCII.
    std::vector<uint32_t> codes(c.text, c.text + strlen(c.text));
    TextPlacementInput in{};
    in.x = c.x;
    in.y = c.y;
    in.hasAlign = !isnan(c.alignX);
    // The NaN marker is replaced by 0 to keep it out of the arithmetic.
    in.alignX = in.hasAlign ? c.alignX : 0;
    in.alignY = in.hasAlign ? c.alignY : 0;
    in.horizontal = c.horizontal;
    in.vertical = c.vertical;
    in.height = c.height;
    in.rotation = c.rotation;
    in.widthFactor = c.widthFactor;
    // The width is for height 1 and width factor 1; PlaceText applies both itself, so scaling it
    // here would count them twice.
    in.width = TextWidth(codes.data(), static_cast<int32_t>(codes.size()));
    TextPlacement out{};
    PlaceText(&in, &out);
    const std::string what = std::string(c.text) + " " + std::to_string(c.horizontal) + "/" +
                             std::to_string(c.vertical);
    // The tolerance grows with the text, 0.25 at height 2.5, and leaves room for small differences
    // in font metrics between the two programs.
    EXPECT_NEAR(out.x, c.ezdxfX, 0.1 * c.height) << what;
    EXPECT_NEAR(out.y, c.ezdxfY, 0.1 * c.height) << what;
  }
}

// The line runs from (0, 0) to (0, 10), so its direction is 90 degrees whatever the rotation
// given. Text of height h is h times in.width long, so a height of 10 / in.width fills the line
// exactly.
TEST(TextPlacement, AlignedScalesTheHeightAndTurnsAlongTheLine) {
  const uint32_t codes[] = {'A', 'B'};
  TextPlacementInput in{};
  in.alignX = 0;
  in.alignY = 10;
  in.hasAlign = 1;
  in.horizontal = 3;
  in.height = 1;
  in.widthFactor = 1;
  in.width = TextWidth(codes, 2);
  TextPlacement out{};
  PlaceText(&in, &out);
  EXPECT_NEAR(out.rotation, 90, 1e-9);
  EXPECT_NEAR(out.height, 10 / in.width, 1e-9);
  EXPECT_NEAR(out.x, 0, 1e-9);
  EXPECT_NEAR(out.y, 0, 1e-9);
  in.horizontal = 5;  // fit keeps the height
  PlaceText(&in, &out);
  EXPECT_NEAR(out.height, 1, 1e-9);
}

// hasAlign stays 0, so there is no line to fit to. The vertical value must be ignored as well: top
// alignment would lower y from 2 to 1.
TEST(TextPlacement, FitWithoutItsSecondPointIsLeftBaseline) {
  TextPlacementInput in{};
  in.x = 1;
  in.y = 2;
  in.horizontal = 5;
  in.vertical = 3;
  in.height = 1;
  in.widthFactor = 1;
  in.width = 3;
  TextPlacement out{};
  PlaceText(&in, &out);
  EXPECT_NEAR(out.x, 1, 1e-9);
  EXPECT_NEAR(out.y, 2, 1e-9);
  EXPECT_NEAR(out.height, 1, 1e-9);
}

// The alignment point lies far off at (50, 50), so using it for either invalid value would show at
// once.
TEST(TextPlacement, OutOfRangeJustificationsAreLeftBaseline) {
  TextPlacementInput in{};
  in.x = 1;
  in.y = 2;
  in.alignX = 50;
  in.alignY = 50;
  in.hasAlign = 1;
  in.horizontal = 99;
  in.vertical = -4;
  in.height = 1;
  in.width = 3;
  TextPlacement out{};
  PlaceText(&in, &out);
  EXPECT_NEAR(out.x, 1, 1e-9);
  EXPECT_NEAR(out.y, 2, 1e-9);
}

// The text of one laid-out line and the left end of its baseline, after wrapping and rotation.
struct MTextLineCase {
  const char* text;
  double x, y;
};
// Attachments run from 1 at the top left to 9 at the bottom right, three to a row. A width of 0
// means no wrapping. Baselines lie 5/3 of the height times spacing apart: at height 2 and spacing
// 1 that is 3.333, from -2 to -5.333 in the first case.
struct MTextCase {
  const char* content;
  int32_t attachment;
  double height, rotation, width, spacing, x, y;
  std::vector<MTextLineCase> lines;
};

// tests/tools/ezdxf_text_placement.py
const MTextCase kMTexts[] = {
    {"One\\PTwo lines", 1, 2, 0, 0, 1, 0, 0, {{"One", 0.000000, -2.000000}, {"Two lines", 0.000000, -5.333333}}},
    {"One\\PTwo lines", 5, 2, 0, 0, 1, 10, 10, {{"One", 7.252661, 10.898746}, {"Two lines", 3.860894, 7.565413}}},
    {"One\\PTwo lines", 9, 1, 30, 0, 1.5, 10, 10, {{"One", 6.219919, 11.052616}, {"Two lines", 4.532562, 7.191668}}},
    {"Short words wrapped at the box", 2, 1, 0, 8, 1, 0, 0, {{"Short words", -3.877573, -1.000000}, {"wrapped at", -3.595813, -2.666667}, {"the box", -2.383960, -4.333333}}},
    {"Short words wrapped at the box", 7, 1, 90, 8, 1, 5, 0, {{"Short words", 1.365034, 0.000000}, {"wrapped at", 3.031701, 0.000000}, {"the box", 4.698368, 0.000000}}},
};

TEST(MTextLayout, AsEzdxfPlacesTheLines) {
  for (const MTextCase& c : kMTexts) {
    std::vector<uint32_t> codes(strlen(c.content) + 1);
    const int32_t n = DecodeMTextContent(c.content, codes.data(), static_cast<int32_t>(codes.size()));
    // The frame takes attachment last, unlike MTextCase, so the order of these values matters.
    MTextFrame frame{c.x, c.y, c.height, c.rotation, c.width, c.spacing, c.attachment};
    MTextLine lines[8];
    const int32_t count = LayoutMText(&frame, codes.data(), n, lines, 8);
    // Has to stop the test on a mismatch, as the loop below indexes the expected lines by count.
    ASSERT_EQ(count, static_cast<int32_t>(c.lines.size())) << c.content;
    for (int32_t i = 0; i < count; ++i) {
      // A line is a range of the decoded codes, not a copy. The space at which a line wraps
      // belongs to neither neighbour, so the texts compare without trailing blanks.
      const std::vector<uint32_t> line(codes.begin() + lines[i].first,
                                       codes.begin() + lines[i].first + lines[i].count);
      EXPECT_EQ(Utf8(line), c.lines[i].text) << c.content;
      EXPECT_NEAR(lines[i].x, c.lines[i].x, 0.1 * c.height) << c.content << " line " << i;
      EXPECT_NEAR(lines[i].y, c.lines[i].y, 0.1 * c.height) << c.content << " line " << i;
    }
  }
}

TEST(MTextLayout, EmptyLinesTakeTheirRoomAndTheLineListIsBounded) {
  const char* content = "a\\P\\Pb";
  std::vector<uint32_t> codes(16);
  const int32_t n = DecodeMTextContent(content, codes.data(), 16);
  MTextFrame frame{0, 0, 1, 0, 0, 1, 1};
  MTextLine lines[4];
  // The content has three lines, but the empty one gets no entry; it only moves the next baseline
  // down.
  ASSERT_EQ(LayoutMText(&frame, codes.data(), n, lines, 4), 2);
  EXPECT_NEAR(lines[1].y, -(1 + 2 * 5.0 / 3.0), 1e-9);  // the third line's baseline

  // A content of only line breaks writes no line, and a long one stops at the line limit.
  std::vector<uint32_t> breaks(3 * kMTextLineLimit, 'x');
  // Alternating x and line break gives one and a half times the limit in non-empty lines, and the
  // output list has room beyond the limit, so it is the limit that stops the layout.
  for (size_t i = 1; i < breaks.size(); i += 2) breaks[i] = '\n';
  std::vector<MTextLine> many(kMTextLineLimit + 10);
  EXPECT_EQ(LayoutMText(&frame, breaks.data(), static_cast<int32_t>(breaks.size()), many.data(),
                        static_cast<int32_t>(many.size())),
            kMTextLineLimit);
  // Starts at the second code, a single line break.
  EXPECT_EQ(LayoutMText(&frame, breaks.data() + 1, 1, lines, 4), 0);
}

TEST(MTextLayout, NoBreakSpacesKeepWordsTogether) {
  const char* content = "one\\~two three";
  std::vector<uint32_t> codes(32);
  const int32_t n = DecodeMTextContent(content, codes.data(), 32);
  MTextFrame frame{0, 0, 1, 0, 3, 1, 1};
  MTextLine lines[4];
  ASSERT_EQ(LayoutMText(&frame, codes.data(), n, lines, 4), 2);
  // The no-break space counts as an ordinary code of the line; the plain space after "two" is the
  // wrap point and is in neither count: 7 + 1 + 5 = 13 codes.
  EXPECT_EQ(lines[0].count, 7);  // "one~two"
  EXPECT_EQ(lines[1].count, 5);
}

// The first word exceeds the box width of 2, yet it is neither split nor preceded by an empty
// line; the next word then starts a line of its own.
TEST(MTextLayout, AWordWiderThanTheBoxStaysWhole) {
  const char* content = "Extraordinarily long";
  std::vector<uint32_t> codes(32);
  const int32_t n = DecodeMTextContent(content, codes.data(), 32);
  MTextFrame frame{0, 0, 1, 0, 2, 1, 1};
  MTextLine lines[4];
  ASSERT_EQ(LayoutMText(&frame, codes.data(), n, lines, 4), 2);
  EXPECT_EQ(lines[0].count, 15);
  EXPECT_EQ(lines[1].count, 4);
}

}  // namespace
