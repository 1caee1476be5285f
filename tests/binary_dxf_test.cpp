// Binary DXF: recognised and read in the CAD drawing mode only, into the very objects the
// text form of the same groups gives.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/status.h"
#include "reader/context.h"
#include "tests/reader_run.h"
#include "tests/support.h"

namespace {

// Checks that a drawing written in binary DXF loads to the same result as its text form. A list of
// groups goes to the loader once as text and once through Binary, which encodes it with one-byte
// or two-byte group codes. Describe turns each loaded drawing into a string, so a plain string
// comparison covers the objects. The drawing mode is an environment variable shared by the whole
// process, so a test holds a DrawMode object alive around the loads it governs. Other tests look
// at the group reader alone, at the mode switch, at shortened files and at files converted by
// ezdxf.
class DrawMode {
 public:
  // A null mode removes the variable, which is a different case from setting it to some word.
  explicit DrawMode(const char* mode) {
    if (mode) {
      setenv("DXFFLT_DRAW", mode, 1);
    } else {
      unsetenv("DXFFLT_DRAW");
    }
  }
  // The variable is removed, not put back to an earlier value, so two of these objects must not be
  // nested: the end of the inner one would also end the outer one's mode.
  ~DrawMode() { unsetenv("DXFFLT_DRAW"); }
};

// Every object of a drawing with its points, pen, brush and font, numbers exact.
std::string Describe(const VectorDrawing& d) {
  std::string out;
  char line[512];
  // %a prints the exact binary value in hexadecimal, so two numbers that differ in the last bit
  // give different strings, and so do 0 and -0.
  auto point = [&](const VkPoint& p) {
    snprintf(line, sizeof line, " (%a %a %a)", p.x, p.y, p.z);
    out += line;
  };
  // The objects come out kind by kind. A change of order within one list shows in the string, a
  // change of order between a line and an arc does not.
  const test::DrawingObjects o = test::ObjectsOf(d);
  out += "extents";
  point(d.extMin);
  point(d.extMax);
  out += "\n";
  for (const auto& l : o.lines) {
    snprintf(line, sizeof line, "line %d pen %08x", l.color, l.pen.colour);
    out += line;
    point(l.start);
    point(l.end);
    out += "\n";
  }
  for (const auto& a : o.arcs) {
    snprintf(line, sizeof line, "arc %d whole %d axes %a %a pen %08x brush %d", a.color, a.whole, a.horizontal,
             a.vertical, a.pen.colour, a.brush.style);
    out += line;
    point(a.centre);
    point(a.start);
    point(a.end);
    out += "\n";
  }
  for (const auto& p : o.polygons) {
    snprintf(line, sizeof line, "polygon %d pen %08x brush %d %08x", p.color, p.pen.colour, p.brush.style,
             p.brush.colour);
    out += line;
    for (const auto& c : p.corners) point(c);
    out += "\n";
  }
  for (const auto& t : o.texts) {
    snprintf(line, sizeof line, "text %d %08x h %a w %a r %d u %d [", t.color, t.textColor, t.height,
             t.estimatedWidth, t.rotation, t.font.underline);
    out += line;
    // The text is appended directly because its length is not bounded here; through the 512-byte
    // line buffer a long one would be cut and a difference near its end lost.
    out += t.text + "]";
    point(t.insertion);
    out += "\n";
  }
  return out;
}

// The binary form of a list of groups, typed by code as binary DXF types them; one-byte
// codes (255 escaping larger ones) or two-byte codes.
std::string Binary(const test::PairList& pairs, int codeBytes) {
  // The size is passed because the sentinel may hold a zero byte, at which construction from a
  // plain C string would stop.
  std::string out(kBinaryDxfSentinel, kBinaryDxfSentinelSize);
  // Writes the low n bytes of v, lowest first, whatever the byte order of the host: 1071 in two
  // bytes is 2F 04. A negative number cast to uint64_t keeps its two's complement form in the low
  // bytes, so -3 in two bytes is FD FF.
  auto put = [&out](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto in = [](int code, int low, int high) { return code >= low && code <= high; };
  for (const auto& [code, value] : pairs) {
    if (codeBytes == 1) {
      // 255 itself needs the escape too, since a single byte 255 announces a two-byte code. Code
      // 330 becomes FF 4A 01, code 62 the single byte 3E.
      if (code >= 255) {
        put(255, 1);
        put(static_cast<uint64_t>(code), 2);
      } else {
        put(static_cast<uint64_t>(code), 1);
      }
    } else {
      put(static_cast<uint64_t>(code), 2);
    }
    if (in(code, 10, 59) || in(code, 110, 149) || in(code, 210, 239) || in(code, 1010, 1059)) {
      const double v = strtod(value.c_str(), nullptr);
      uint64_t raw;
      // Copies the bit pattern of the double, so that put can shift it as an integer; a cast would
      // convert the value and lose the fraction.
      memcpy(&raw, &v, sizeof raw);
      put(raw, 8);
    } else if (in(code, 60, 79) || in(code, 170, 179) || in(code, 270, 289) || in(code, 370, 389)) {
      put(static_cast<uint64_t>(strtol(value.c_str(), nullptr, 10)), 2);
    } else if (in(code, 90, 99) || code == 1071) {
      put(static_cast<uint64_t>(strtol(value.c_str(), nullptr, 10)), 4);
    } else if (in(code, 160, 169)) {
      // strtoll, because the sample's 123456789012 does not fit in 32 bits.
      put(static_cast<uint64_t>(strtoll(value.c_str(), nullptr, 10)), 8);
    } else if (in(code, 290, 299)) {
      put(static_cast<uint64_t>(strtol(value.c_str(), nullptr, 10)), 1);
    } else if (in(code, 310, 319) || code == 1004) {
      // A chunk is a length byte followed by that many bytes: "DEADBEEF00" becomes 05 DE AD BE EF
      // 00. One length byte limits a value to 510 hexadecimal digits.
      put(value.size() / 2, 1);
      // Written as i + 1 < size so that an empty value runs no step; size() - 1 would wrap round
      // to a huge number.
      for (size_t i = 0; i + 1 < value.size(); i += 2) put(std::stoul(value.substr(i, 2), nullptr, 16), 1);
    } else {
      out += value;
      // The zero byte ends the string, so an empty value is still one byte long and the next code
      // starts in the right place.
      out += '\0';
    }
  }
  return out;
}

// A drawing of every family the module reads, with groups of each binary value form.
test::PairList SampleGroups() {
  using test::PairList;
  const std::string longText(400, 'x');
  // The LINE carries groups of many value sizes before and after its coordinates. A reader that
  // takes one size wrongly loses its place and misreads what follows, even where the group itself
  // is not used for drawing.
  return PairList{
      {0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1015"}, {9, "$DWGCODEPAGE"}, {3, "ANSI_1251"}, {9, "$EXTMIN"}, {10, "-1.5"}, {20, "-2"},
      {30, "0"}, {9, "$EXTMAX"}, {10, "100.25"}, {20, "50.125"}, {30, "0"}, {0, "ENDSEC"},
      {0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "LAYER"}, {70, "1"}, {0, "LAYER"}, {2, "WALLS"},
      {70, "0"}, {62, "3"}, {6, "CONTINUOUS"}, {0, "ENDTAB"}, {0, "ENDSEC"},
      {0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"}, {8, "0"}, {2, "B"}, {70, "0"}, {10, "0"}, {20, "0"},
      {30, "0"}, {0, "CIRCLE"}, {8, "0"}, {10, "1"}, {20, "1"}, {30, "0"}, {40, "0.5"}, {0, "ENDBLK"},
      {0, "ENDSEC"},
      {0, "SECTION"}, {2, "ENTITIES"},
      {0, "LINE"}, {5, "2F"}, {330, "1F"}, {100, "AcDbEntity"}, {8, "walls"}, {160, "123456789012"},
      {290, "1"}, {370, "-1"}, {100, "AcDbLine"}, {10, "0.1"}, {20, "0.2"}, {30, "0"}, {11, "10.3"},
      {21, "20.7"}, {31, "0"}, {310, "DEADBEEF00"}, {1001, "APP"}, {1000, "data"}, {1004, "0102"},
      {1040, "2.5"}, {1070, "7"}, {1071, "70000"},
      {0, "ARC"}, {8, "0"}, {62, "5"}, {10, "5"}, {20, "5"}, {30, "0"}, {40, "2"}, {50, "10"}, {51, "100"},
      {0, "SOLID"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {12, "0"}, {22, "1"}, {13, "1"},
      {23, "1"},
      {0, "LWPOLYLINE"}, {8, "0"}, {90, "3"}, {70, "1"}, {10, "0"}, {20, "0"}, {10, "3"}, {20, "0"},
      {10, "3"}, {20, "3"},
      {0, "TEXT"}, {8, "0"}, {10, "1"}, {20, "2"}, {30, "0"}, {40, "2.5"}, {50, "90"}, {1, "  Hello"},
      {0, "TEXT"}, {8, "0"}, {10, "3"}, {20, "4"}, {40, "1"}, {1, longText},
      {0, "TEXT"}, {8, "0"}, {10, "5"}, {20, "6"}, {40, "1"}, {1, "\xCF\xF0\xE8 \\U+263A"},
      {0, "MTEXT"}, {8, "0"}, {10, "7"}, {20, "8"}, {40, "1"}, {3, "chunk"}, {1, "abc"},
      {0, "INSERT"}, {8, "WALLS"}, {2, "B"}, {10, "20"}, {20, "20"}, {41, "2"}, {42, "2"},
      {0, "ENDSEC"}, {0, "EOF"}};
}

// Zero bytes in the data are kept in the argument, because a std::string carries its own length.
int32_t LoadBytes(const std::string& bytes, test::Drawing* drawing) { return test::LoadText(bytes, drawing); }

TEST(BinaryDxf, LoadsToTheObjectsOfItsTextForm) {
  DrawMode cad("cad");
  const test::PairList groups = SampleGroups();
  test::Drawing text;
  ASSERT_EQ(test::LoadText(test::Pairs(groups), &text), kStatusOk);
  // Guards the comparison below: two drawings that both came out empty would also be equal.
  ASSERT_GE(text.ObjectCount(), 7);
  const std::string expected = Describe(text.d);
  // The file's code page applies to binary files as to text files.
  EXPECT_NE(expected.find("[\xD0\x9F\xD1\x80\xD0\xB8 \xE2\x98\xBA]"), std::string::npos) << expected;
  for (int codeBytes : {1, 2}) {
    SCOPED_TRACE(codeBytes);
    test::Drawing binary;
    ASSERT_EQ(LoadBytes(Binary(groups, codeBytes), &binary), kStatusOk);
    EXPECT_EQ(Describe(binary.d), expected);
  }
}

// The group reader gives the binary groups as the lines of the text form: codes, numbers
// in their shortest exact text, strings cut at 255 characters, chunks in hexadecimal.
TEST(BinaryDxf, ReaderGivesTheLinesOfTheTextForm) {
  const std::string longText(300, 'y');
  const test::PairList groups = {{0, "SECTION"}, {10, "0.1"},        {62, "-3"},       {90, "-70000"},
                                 {160, "-5"},    {290, "1"},         {310, "00FF10"}, {1, longText},
                                 {1, "a\rb\nc"}, {1071, "2147483647"}, {1000, ""},     {0, "EOF"}};
  // The sentinel is taken off because this test opens the group reader directly, and the first
  // bytes it meets must be a group code.
  const std::string bytes = Binary(groups, 2).substr(kBinaryDxfSentinelSize);
  test::TempFile file(bytes);
  const int32_t handle = rkOpen(file.path().c_str(), kRkOpenBinary, kRkPermissionRead);
  ASSERT_GE(handle, 0);
  GroupReader reader;
  vkReaderInit(&reader);
  ASSERT_EQ(vkReaderOpenBinary(&reader, handle), 1);
  std::vector<std::string> lines;
  char line[kTextBufferSize];
  while (vkReadText(&reader, line)) lines.push_back(line);
  vkReaderClose(&reader);
  rkClose(handle);
  // Each group gives two lines, the code padded to three places and then the value. The carriage
  // return and the line feed inside a string each become a space, as otherwise one value would
  // look like several lines. The empty string still gives its own line, which keeps codes and
  // values in step.
  const std::vector<std::string> expected = {
      "  0", "SECTION", " 10", "0.1", " 62",  "-3",  " 90", "-70000", "160", "-5", "290", "1", "310", "00FF10",
      "  1", std::string(255, 'y'), "  1", "a b c", "1071", "2147483647", "1000", "", "  0", "EOF"};
  EXPECT_EQ(lines, expected);
}

// Spec mode knows only the text form; CAD mode recognises the sentinel in the probe.
TEST(BinaryDxf, RecognisedInCadModeOnly) {
  test::TempFile file(Binary(SampleGroups(), 2));
  struct Case {
    const char* mode;
    int32_t info;
  };
  for (const Case& c : {Case{nullptr, kStatusNotDxf}, Case{"spec", kStatusNotDxf}, Case{"cad", kStatusOk}}) {
    SCOPED_TRACE(c.mode ? c.mode : "unset");
    // Made anew in each round, so the mode of one case is gone before the next begins.
    DrawMode mode(c.mode);
    FileInfoRecord info = {};
    EXPECT_EQ(test::InfoFile(file.path(), &info, 0, 0, 0), c.info);
    test::Drawing drawing;
    const int32_t load = test::LoadFile(file.path(), &drawing);
    if (c.info == kStatusOk) {
      EXPECT_EQ(load, kStatusOk);
      EXPECT_GT(info.width, 0);
    } else {
      EXPECT_NE(load, kStatusOk);  // the bytes hold no text group "EOF"
    }
  }
}

// A binary file cut anywhere ends before its EOF group: -7, never a crash or a hang.
TEST(BinaryDxf, CutFilesFailAsUnfinished) {
  DrawMode cad("cad");
  for (int codeBytes : {1, 2}) {
    const std::string bytes = Binary(SampleGroups(), codeBytes);
    // The first cut leaves the sentinel alone, so the file is still recognised as binary. The full
    // length is left out because that file would load. Steps of 7 shift against the 2, 4 and 8
    // byte fields, so cuts fall at different places inside values.
    for (size_t cut = kBinaryDxfSentinelSize; cut < bytes.size(); cut += 7) {
      test::Drawing drawing;
      ASSERT_EQ(LoadBytes(bytes.substr(0, cut), &drawing), kStatusReadFailed) << codeBytes << " " << cut;
    }
  }
}

// Every corpus file that ezdxf saves in binary loads to the objects of the same document
// saved by ezdxf as text.
TEST(BinaryDxf, CorpusSavedInBinaryByEzdxf) {
  const std::string& python = test::Python();
  if (python.empty()) GTEST_SKIP() << "python3 with ezdxf (python3-ezdxf) is not installed";
  const std::vector<std::string> files = test::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  // Only its unique path is used, as the stem of the directory name.
  test::TempFile dirName;
  const std::filesystem::path dir = dirName.path() + "-binary";
  std::filesystem::create_directories(dir);
  std::string list;
  for (const auto& f : files) list += " " + test::Quote(f);
  int status = 0;
  const std::string output =
      test::RunCommand(python + " " + test::Quote(test::Tool("ezdxf_binary.py")) + " " + test::Quote(dir.string()) +
                           list + " 2>&1",
                       &status);
  ASSERT_EQ(status, 0) << output;

  DrawMode cad("cad");
  int compared = 0;
  for (const auto& f : files) {
    const std::string stem = std::filesystem::path(f).stem().string();
    const std::filesystem::path text = dir / (stem + ".asc.dxf");
    const std::filesystem::path binary = dir / (stem + ".bin.dxf");
    if (!std::filesystem::exists(binary)) continue;  // ezdxf could not read it
    SCOPED_TRACE(stem);
    test::Drawing fromText;
    test::Drawing fromBinary;
    const int32_t textStatus = test::LoadFile(text.string(), &fromText);
    // The text form need not load: what counts is that both forms end with the same status.
    EXPECT_EQ(test::LoadFile(binary.string(), &fromBinary), textStatus);
    EXPECT_EQ(Describe(fromBinary.d), Describe(fromText.d));
    FileInfoRecord textInfo = {};
    FileInfoRecord binaryInfo = {};
    EXPECT_EQ(test::InfoFile(binary.string(), &binaryInfo, 1024, 1024, 0),
              test::InfoFile(text.string(), &textInfo, 1024, 1024, 0));
    EXPECT_EQ(binaryInfo.width, textInfo.width);
    EXPECT_EQ(binaryInfo.height, textInfo.height);
    ++compared;
  }
  std::filesystem::remove_all(dir);
  // Keeps the test from passing when the tool converted little or nothing. The division rounds
  // down, so 3 compared files are enough for 7.
  EXPECT_GE(compared, static_cast<int>(files.size()) / 2) << output;
}

}  // namespace
