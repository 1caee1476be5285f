// The vector kernel: group reader, drawings, arrays, writer, maths and fault hooks.
#include <gtest/gtest.h>
#include <locale.h>
#include <math.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <random>
#include <algorithm>
#include <system_error>
#include <cfloat>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/records.h"
#include "host/rk.h"
#include "host/vk.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/raster/rk_surface.h"
#include "kernels/vector/drawing_hooks.h"
#include "kernels/vector/reader_hooks.h"
#include "kernels/vector/vk_faults.h"
#include "tests/support.h"

namespace {

constexpr int32_t kBlock = test::FileReader::kBlock;
using Reader = test::FileReader;

using Lines = std::vector<std::string>;

TEST(VKernelReader, LineEnds) {
  const std::string longLine(kBlock - 1, 'x');  // puts a CR LF pair across the block boundary
  struct Case {
    const char* name;
    std::string input;
    Lines expected;
  } cases[] = {
      {"LF", "0\nLINE\n", {"0", "LINE"}},
      {"CRLF", "0\r\nLINE\r\n", {"0", "LINE"}},
      {"CR", "0\rLINE\r", {"0", "LINE"}},
      {"mixed and empty lines", "a\r\n\rb\n\nc\r\r\n", {"a", "", "b", "", "c", ""}},
      {"no final line end", "a\nb", {"a", "b"}},
      {"empty file", "", {}},
      {"CRLF across blocks", longLine + "\r\nnext\n", {std::string(255, 'x'), "next"}},
      {"CR at the very end", longLine + "\r", {std::string(255, 'x')}},
  };
  for (const Case& c : cases) {
    Reader reader(c.input);
    ASSERT_EQ(reader.opened, 1) << c.name;
    EXPECT_EQ(reader.Lines(), c.expected) << c.name;
  }
}

// A closed reader's block is kept for the next reader: after a file that filled it and was
// closed unread, shorter files give their own lines only, and nothing of the bytes left.
TEST(VKernelReader, AReaderReadsOnlyItsOwnFileAfterAnother) {
  std::string full;  // most of a block, so that it is all read into the block
  while (full.size() < static_cast<size_t>(kBlock) - 100) full += " 10\n12.5\nLINE\n";
  const struct {
    std::string input;
    Lines expected;
  } files[] = {
      {"", {}},
      {"7", {"7"}},
      {"0\nEOF", {"0", "EOF"}},
      {"0\r", {"0"}},
  };
  for (const auto& f : files) {
    {
      Reader filler(full);  // one line read: the rest of the block is left unread
      char line[kVkTextBufferSize];
      ASSERT_EQ(vkReadText(&filler.r, line), 1);
    }
    Reader reader(f.input);
    ASSERT_EQ(reader.opened, 1);
    EXPECT_EQ(reader.Lines(), f.expected) << f.input;
  }
}

TEST(VKernelReader, LongLinesAreCutAndTheRestDropped) {
  const std::string cut = std::string(254, 'a') + "b";
  const std::string big(3 * kBlock + 17, 'z');  // longer than the reader's buffer
  Reader reader(cut + "TAIL\n1\n" + big + "\n2\n" + std::string(255, 'c') + "\n");
  EXPECT_EQ(reader.Lines(), (Lines{cut, "1", std::string(255, 'z'), "2", std::string(255, 'c')}));
}

TEST(VKernelReader, StringTrimsBlanksTextKeepsThem) {
  Reader reader(" \tLINE  \n \tLINE  \n   \n");
  char buffer[kVkTextBufferSize];
  ASSERT_NE(vkReadString(&reader.r, buffer), 0);
  EXPECT_STREQ(buffer, "LINE");
  ASSERT_NE(vkReadText(&reader.r, buffer), 0);
  EXPECT_STREQ(buffer, " \tLINE  ");
  ASSERT_NE(vkReadString(&reader.r, buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(vkReadString(&reader.r, buffer), 0);
}

TEST(VKernelReader, Floats) {
  struct Case {
    const char* text;
    float value;
  } cases[] = {
      {" 1.5 ", 1.5f},        {"\t-2.25\t", -2.25f},  {"1.0E 20", 1.0e20f},  {"1.0E  20", 1.0e20f},
      {"1.0e+20", 1.0e20f},   {"-3E-2", -0.03f},      {"+4", 4.0f},          {".5", 0.5f},
      {"12abc", 12.0f},       {"1.2.3", 1.2f},        {"7e", 7.0f},          {"1 2", 1.0f},
      {"abc", 0.0f},          {"", 0.0f},             {"-", 0.0f},           {"+-1", 0.0f},
      {"nan", 0.0f},          {"inf", 0.0f},          {"-Infinity", 0.0f},   {"0x1p4", 0.0f},
      {"1e39", FLT_MAX},      {"-1e400", -FLT_MAX},   {"3.5e38", FLT_MAX},   {"1e-60", 0.0f},
      {"123456789012345678901234567890123456789012", FLT_MAX},
  };
  std::string file;
  for (const Case& c : cases) file += std::string(c.text) + "\n";
  Reader reader(file);
  for (const Case& c : cases) {
    float value = -99.0f;
    ASSERT_NE(vkReadFloat(&reader.r, &value), 0) << c.text;
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
  float value = -99.0f;
  EXPECT_EQ(vkReadFloat(&reader.r, &value), 0);
}

// Plain decimals of every length the reader's fast paths take and of the lengths just
// past them, with LF and CR LF, each read as the correctly rounded float; among them the
// exact midpoints between neighbouring floats, which must round to even.
TEST(VKernelReader, DecimalsReadCorrectlyRounded) {
  std::mt19937 random(12345);
  std::vector<std::string> texts;
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + random() % 10);
    return d;
  };
  for (int whole = 0; whole <= 11; ++whole) {
    for (int fraction = -1; fraction <= 11; ++fraction) {
      for (int k = 0; k < 40; ++k) {
        std::string t = (k % 3 == 0 ? "-" : "") + digits(whole);
        if (fraction >= 0) t += "." + digits(fraction);
        if (whole + std::max(fraction, 0) > 0) texts.push_back(t);
      }
    }
  }
  for (int k = 0; k < 4000; ++k) {
    // A float and its neighbour above, and the decimal of the midpoint between them when it
    // has few digits (a multiple of 2^-n for small n).
    const float f = static_cast<float>(random() % 100000000) / static_cast<float>(1 << (random() % 12));
    const double mid = (static_cast<double>(f) + static_cast<double>(nextafterf(f, FLT_MAX))) / 2;
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.12f", mid);
    std::string t = buffer;
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    texts.push_back(t);
  }
  std::string file;
  for (size_t i = 0; i < texts.size(); ++i) file += texts[i] + (i % 2 ? "\r\n" : "\n");
  Reader reader(file);
  for (const std::string& t : texts) {
    float value = -99.0f;
    ASSERT_NE(vkReadFloat(&reader.r, &value), 0) << t;
    float expected = 0.0f;
    ASSERT_EQ(std::from_chars(t.data(), t.data() + t.size(), expected).ec, std::errc{}) << t;
    uint32_t got;
    uint32_t want;
    memcpy(&got, &value, sizeof got);
    memcpy(&want, &expected, sizeof want);
    EXPECT_EQ(got, want) << '"' << t << '"';
  }
}

TEST(VKernelReader, Ints) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {" 42 ", 42},           {"\t-7", -7},          {"+8", 8},    {"5.0", 5},
      {"1e3", 1},             {"0x10", 0},           {"x", 0},     {"", 0},
      {"2147483647", INT32_MAX}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
      {"  0  ", 0},
      // Three columns, the group codes' usual form, and near misses of it.
      {"  0", 0},             {" 10", 10},           {"330", 330}, {"007", 7},
      {"   ", 0},             {" 1 ", 1},            {"0 5", 0},   {"-10", -10},
      {"+10", 10},            {"1\t2", 1},           {" :0", 0},   {"/10", 0},
  };
  std::string file;
  for (size_t i = 0; i < std::size(cases); ++i) file += std::string(cases[i].text) + (i % 2 ? "\r\n" : "\n");
  Reader reader(file);
  for (const Case& c : cases) {
    int32_t value = -99;
    ASSERT_NE(vkReadInt(&reader.r, &value), 0) << c.text;
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
  int32_t value = -99;
  EXPECT_EQ(vkReadInt(&reader.r, &value), 0);
}

TEST(VKernelReader, NumbersIgnoreTheLocale) {
  Reader reader("1.5\n2.25E 1\n");
  float first = 0, second = 0;
  {
    test::DecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma could be set";
    EXPECT_NE(vkReadFloat(&reader.r, &first), 0);
    EXPECT_NE(vkReadFloat(&reader.r, &second), 0);
  }
  EXPECT_EQ(first, 1.5f);
  EXPECT_EQ(second, 22.5f);
}

// --- Reading ahead on a thread ----------------------------------------------------------------

// Readers opened on this thread while one lives read ahead in pieces of the given size.
class AheadPieces {
 public:
  explicit AheadPieces(int32_t bytes) { vkReaderAheadPieces(bytes); }
  ~AheadPieces() { vkReaderAheadPieces(0); }
};

// Lines of every kind the reads meet, with every line end, some longer than a line delivers.
std::string RandomLines(std::mt19937* random, int count) {
  static const char* const kLines[] = {
      "  0", " 10", "330", "1071", "0", "1", "-5", "  42 ", "+7", "-0", "+0", "007", "16777215", "16777216",
      "-16777217", "123456789", "1234567890", "99999999999", "1.5", "-0.25", "3.061616997868383e-16", "1e5",
      ".5", "-.5", "5.", "-", "+", ".", "+.5", "1.0E 20", "00012.5000", "1.2.3", "12abc", " 1.5 ", "\t-2.25\t",
      "123456789.123456789", "1234567890.5", "0.0000000001", "LINE", "AcDbEntity", "2F", "A1", "", " ", "\t x \t",
      "nan", "inf", "1 2", "0x10", "\xE4\xF6", "-1.250000000000001", "  -12.5  ", "1e39", "-1e-60"};
  static const char* const kEnds[] = {"\n", "\n", "\n", "\r\n", "\r\n", "\r"};
  std::string text;
  for (int i = 0; i < count; ++i) {
    const uint32_t pick = (*random)() % 100;
    if (pick < 3) {
      const size_t length = 16 + (*random)() % 600;
      for (size_t k = 0; k < length; ++k) text += static_cast<char>(" 0123456789.-eAZaz\t"[(*random)() % 19]);
    } else {
      text += kLines[(*random)() % std::size(kLines)];
    }
    if (i + 1 < count || (*random)() % 2) text += kEnds[(*random)() % std::size(kEnds)];
  }
  return text;
}

// Reads the whole file with a seeded mix of every read operation and pushed-back codes,
// and writes down everything each gave.
std::vector<std::string> ReadEverything(const std::string& file, uint32_t seed) {
  std::vector<std::string> seen;
  Reader reader(file);
  if (reader.opened != 1) return {"not opened"};
  std::mt19937 random(seed);
  for (int guard = 0; guard < 1000000; ++guard) {
    char buffer[kVkTextBufferSize];
    int32_t status = 0;
    std::string got;
    switch (random() % 6) {
      case 0:
      case 1: {
        int32_t value = -99;
        status = vkReadInt(&reader.r, random() % 16 ? &value : nullptr);
        got = "int " + std::to_string(value);
        if (status && random() % 8 == 0) got += " unread " + std::to_string(vkUnreadGroup(&reader.r, value));
        break;
      }
      case 2: {
        float value = -99.0f;
        status = vkReadFloat(&reader.r, random() % 16 ? &value : nullptr);
        uint32_t bits;
        memcpy(&bits, &value, sizeof bits);
        got = "float " + std::to_string(bits);
        break;
      }
      case 3:
        status = vkReadString(&reader.r, buffer);
        got = std::string("string ") + buffer;
        break;
      default:
        status = vkReadText(&reader.r, buffer);
        got = std::string("text ") + buffer;
        break;
    }
    seen.push_back(std::to_string(status) + " " + got);
    if (status == 0 && seen.size() > 1 && seen[seen.size() - 2][0] == '0') break;  // twice at the end
  }
  return seen;
}

TEST(VKernelReaderAhead, GivesWhatReadingOnOneThreadGives) {
  std::mt19937 random(2024);
  std::vector<std::string> files = {"", "\n", "\r", "\r\n", "a", "0\nLINE", std::string(300, 'x'),
                                    std::string(255, 'y') + "\r", std::string(256, 'z') + "\n1\n"};
  for (int i = 0; i < 24; ++i) files.push_back(RandomLines(&random, 1 + static_cast<int>(random() % 3000)));
  for (size_t f = 0; f < files.size(); ++f) {
    const uint32_t seed = static_cast<uint32_t>(f) * 7919u + 1;
    std::vector<std::string> alone;
    {
      AheadPieces never(-1);
      alone = ReadEverything(files[f], seed);
    }
    for (const int32_t piece : {1, 2, 3, 15, 16, 17, 255, 256, 1000, 32768}) {
      AheadPieces ahead(piece);
      const std::vector<std::string> read = ReadEverything(files[f], seed);
      ASSERT_EQ(read.size(), alone.size()) << "file " << f << ", pieces of " << piece;
      for (size_t k = 0; k < read.size(); ++k) {
        ASSERT_EQ(read[k], alone[k]) << "file " << f << ", pieces of " << piece << ", read " << k;
      }
    }
  }
}

// Files past the first block read ahead from there on, whatever the line that crosses it.
TEST(VKernelReaderAhead, TakesOverAtTheFirstBlock) {
  std::mt19937 random(77);
  const std::string body = RandomLines(&random, 40000);
  for (const size_t before : {size_t{0}, size_t{1}, size_t{2}, size_t{100}, size_t{300}}) {
    // A line starting that many bytes before the block's end; CR LF pairs split at it too.
    std::string file(kBlock - before, 'p');
    file[kBlock - before - 1] = '\n';
    file += std::string(before, 'q') + "\r\n" + body;
    std::vector<std::string> alone;
    {
      AheadPieces never(-1);
      alone = ReadEverything(file, 5);
    }
    EXPECT_EQ(ReadEverything(file, 5), alone) << before;
  }
}

// A read that fails ends the lines where it would on one thread: every line ended before it
// is delivered, the line it cuts is not, and nothing comes after. Whichever side makes the
// reads: a caller that takes its time leaves them to the thread.
TEST(VKernelReaderAhead, AFailedReadStopsAtTheLastWholeLine) {
  std::mt19937 random(99);
  const std::string file = RandomLines(&random, 400);
  constexpr int32_t kPiece = 64;
  AheadPieces ahead(kPiece);
  for (const bool slowCaller : {false, true}) {
    for (int32_t failing = 1; failing * kPiece <= static_cast<int32_t>(file.size()) + kPiece; ++failing) {
      // The whole lines of the bytes read before the failure.
      const std::string prefix = file.substr(0, static_cast<size_t>(failing - 1) * kPiece);
      Lines expected;
      std::string line;
      for (size_t i = 0; i < prefix.size(); ++i) {
        const char c = prefix[i];
        if (c != '\n' && c != '\r') {
          line += c;
          continue;
        }
        expected.push_back(line.substr(0, 255));
        line.clear();
        if (c == '\r' && i + 1 < prefix.size() && prefix[i + 1] == '\n') ++i;
      }
      // Set before the file is opened: its reads count for this thread wherever they are made.
      rkFaultFailNth(kRkFaultRead, failing);
      Reader reader(file);
      Lines read;
      char buffer[kVkTextBufferSize];
      while (vkReadText(&reader.r, buffer)) {
        read.push_back(buffer);
        if (slowCaller && read.size() % 25 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      rkFaultFailNth(kRkFaultRead, 0);
      ASSERT_EQ(read, expected) << "read " << failing << " failed" << (slowCaller ? ", slow caller" : "");
    }
  }
}

TEST(VKernelReaderAhead, ClosesAtAnyPoint) {
  std::mt19937 random(5);
  const std::string file = RandomLines(&random, 5000);
  for (const int32_t taken : {0, 1, 7, 500, 4999, 6000}) {
    AheadPieces ahead(100);
    Reader reader(file);
    char buffer[kVkTextBufferSize];
    for (int32_t i = 0; i < taken; ++i) vkReadText(&reader.r, buffer);
    vkReaderClose(&reader.r);  // the thread is stopped and everything released
    EXPECT_EQ(vkReadText(&reader.r, buffer), 0);
    EXPECT_EQ(vkReaderOpen(&reader.r, -1), 1) << "the record can be opened again";
  }
}

TEST(VKernelReader, PushBack) {
  Reader reader("10\n20\n");
  int32_t code = 0;
  ASSERT_NE(vkReadInt(&reader.r, &code), 0);
  EXPECT_EQ(vkUnreadGroup(&reader.r, code), 1);
  EXPECT_EQ(reader.Flag(), 1);
  EXPECT_EQ(vkUnreadGroup(&reader.r, 99), 0);  // one code at a time
  code = 0;
  ASSERT_NE(vkReadInt(&reader.r, &code), 0);
  EXPECT_EQ(code, 10);
  EXPECT_EQ(reader.Flag(), 0);

  // Writing 0 into the flag throws the code away.
  EXPECT_EQ(vkUnreadGroup(&reader.r, 5), 1);
  int32_t zero = 0;
  std::memcpy(reinterpret_cast<uint8_t*>(&reader.r) + 8, &zero, sizeof zero);
  ASSERT_NE(vkReadInt(&reader.r, &code), 0);
  EXPECT_EQ(code, 20);
  EXPECT_EQ(vkReadInt(&reader.r, &code), 0);
  // A pushed-back code is delivered even at the end of the data.
  EXPECT_EQ(vkUnreadGroup(&reader.r, 0), 1);
  ASSERT_NE(vkReadInt(&reader.r, &code), 0);
  EXPECT_EQ(code, 0);
}

TEST(VKernelReader, EndOfDataAndReadFailure) {
  char buffer[kVkTextBufferSize];
  float f;
  int32_t i;
  {
    Reader reader("0\n");
    EXPECT_NE(vkReadInt(&reader.r, &i), 0);
    EXPECT_EQ(vkReadInt(&reader.r, &i), 0);
    EXPECT_EQ(vkReadFloat(&reader.r, &f), 0);
    EXPECT_EQ(vkReadString(&reader.r, buffer), 0);
    EXPECT_EQ(vkReadText(&reader.r, buffer), 0);
  }
  {
    // rkRead fails on the second block: the line in progress and everything after is lost.
    // Set before the file is opened: its reads count for this thread wherever they are made
    // (the second is the read-ahead's, on either side).
    rkFaultFailNth(kRkFaultRead, 2);
    Reader reader(std::string(kBlock - 2, 'x') + "\n1234\n5\n");
    EXPECT_NE(vkReadText(&reader.r, buffer), 0);
    EXPECT_EQ(vkReadText(&reader.r, buffer), 0);
    EXPECT_EQ(vkReadText(&reader.r, buffer), 0);
    rkFaultFailNth(kRkFaultRead, 0);
  }
  {
    GroupReader reader;
    vkReaderInit(&reader);
    ASSERT_EQ(vkReaderOpen(&reader, -1), 1);  // a handle that cannot be read
    EXPECT_EQ(vkReadInt(&reader, &i), 0);
    vkReaderClose(&reader);
    vkReaderClose(&reader);
    EXPECT_EQ(vkReadText(&reader, buffer), 0);  // closed
  }
}

TEST(VKernelArray, GrowthAndBounds) {
  GrowableArray a;
  vkArrayInit(&a, sizeof(int32_t), 4);
  EXPECT_EQ(vkArrayGet(&a, 0), nullptr);
  for (int32_t i = 0; i < 100000; ++i) ASSERT_EQ(vkArrayAppend(&a, &i, sizeof i), 1);
  EXPECT_EQ(a.count, 100000);
  EXPECT_GE(a.capacity, a.count);
  for (int32_t i : {0, 4, 99999}) {
    int32_t v;
    std::memcpy(&v, vkArrayGet(&a, i), sizeof v);
    EXPECT_EQ(v, i);
  }
  EXPECT_EQ(vkArrayGet(&a, -1), nullptr);
  EXPECT_EQ(vkArrayGet(&a, 100000), nullptr);
  EXPECT_EQ(vkArrayGet(nullptr, 0), nullptr);
  int64_t wide = 0;
  EXPECT_EQ(vkArrayAppend(&a, &wide, sizeof wide), 0);  // not the element size
  EXPECT_EQ(vkArrayAppend(&a, nullptr, sizeof(int32_t)), 0);
  EXPECT_EQ(a.count, 100000);
  vkArrayFree(&a);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.elementSize, 4);
  EXPECT_EQ(vkArrayGet(&a, 0), nullptr);
  vkArrayFree(&a);

  // An element of the array itself may be appended while the array moves.
  vkArrayInit(&a, 100, 1);
  char element[100] = "first";
  ASSERT_EQ(vkArrayAppend(&a, element, 100), 1);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(vkArrayAppend(&a, vkArrayGet(&a, 0), 100), 1);
  EXPECT_STREQ(static_cast<const char*>(vkArrayGet(&a, 20)), "first");
  vkArrayFree(&a);
}

VkPoint P(float x, float y, float z = 0) { return VkPoint{x, y, z, 0xA5A5A5A5u}; }

LineObjectRecord Line(VkPoint a, VkPoint b, int32_t pen = 0, int32_t color = 7) {
  return LineObjectRecord{{52, kObjectLine, color, 0}, a, b, pen};
}

ArcObjectRecord Arc(VkPoint centre, float rx, float ry, int32_t whole, VkPoint start = {},
                    VkPoint end = {}) {
  return ArcObjectRecord{{92, kObjectArc, 3, 0}, centre, start, end, whole, {rx, ry, 0, 0}, 4, 5};
}

template <class T>
T Stored(const test::Drawing& d, int32_t index) {
  T t;
  std::memcpy(&t, d.Object(index), sizeof t);
  return t;
}

void ExpectPoint(const test::Drawing& d, int32_t index, float x, float y, float z = 0) {
  const VkPoint p = d.Point(index);
  EXPECT_EQ(p.x, x);
  EXPECT_EQ(p.y, y);
  EXPECT_EQ(p.z, z);
}

TEST(VKernelDrawing, InitAndFree) {
  VectorDrawing d;
  std::memset(&d, 0xCC, sizeof d);
  vkDrawingInit(&d);
  EXPECT_EQ(d.objects.elementSize, kStoredObjectSize);
  EXPECT_EQ(d.points.elementSize, 16);
  EXPECT_EQ(d.pens.elementSize, 24);
  EXPECT_EQ(d.fonts.elementSize, 68);
  EXPECT_EQ(d.brushes.elementSize, 20);
  EXPECT_EQ(d.extMin.x, 1e20f);
  EXPECT_EQ(d.extMax.y, -1e20f);
  EXPECT_EQ(d.palette, nullptr);
  const LineObjectRecord line = Line(P(1, 2), P(3, 4));
  ASSERT_EQ(vkAddLine(&d, &line), 1);
  uint8_t entries[256 * 4] = {};
  d.palette = rkCreatePalette(entries, 256);
  vkDrawingFree(&d);  // the palette goes too
  EXPECT_EQ(d.objects.count, 0);
  EXPECT_EQ(d.palette, nullptr);
  EXPECT_EQ(d.points.elementSize, 16);
  vkDrawingFree(&d);
  EXPECT_EQ(vkAddLine(&d, &line), 1);  // still usable
  vkDrawingFree(&d);
}

TEST(VKernelDrawing, StoredForms) {
  test::Drawing d;
  const LineObjectRecord line = Line(P(1, 2, 3), P(4, 5, 6), 9, 42);
  ASSERT_EQ(vkAddLine(&d.d, &line), 1);
  const ArcObjectRecord partial = Arc(P(10, 10), 2, 3, 0, P(12, 10), P(10, 13));
  ASSERT_EQ(vkAddArc(&d.d, &partial), 1);
  const ArcObjectRecord whole = Arc(P(20, 20), 5, 5, 1, P(99, 99), P(98, 98));
  ASSERT_EQ(vkAddArc(&d.d, &whole), 1);
  PolygonObjectRecord polygon{{88, kObjectPolygon, 1, 0}, {P(0, 0), P(1, 0), P(1, 1), P(0, 1)}, 2, 3};
  ASSERT_EQ(vkAddPolygon(&d.d, &polygon), 1);
  ASSERT_EQ(d.ObjectCount(), 4);
  EXPECT_EQ(d.d.points.count, 2 + 3 + 1 + 4);

  const auto l = Stored<StoredLine>(d, 0);
  EXPECT_EQ(l.header.size, 52);
  EXPECT_EQ(l.header.kind, kObjectLine);
  EXPECT_EQ(l.header.colour, 42);
  EXPECT_EQ(l.start, 0);
  EXPECT_EQ(l.end, 1);
  EXPECT_EQ(l.pen, 9);
  ExpectPoint(d, 1, 4, 5, 6);
  EXPECT_EQ(d.Point(0).unused, 0u);

  const auto a = Stored<StoredArc>(d, 1);
  EXPECT_EQ(a.header.kind, kObjectArc);
  EXPECT_EQ(a.header.size, 92);
  EXPECT_EQ(a.centre, 2);
  EXPECT_EQ(a.start, 3);
  EXPECT_EQ(a.end, 4);
  EXPECT_EQ(a.whole, 0);
  EXPECT_EQ(a.semiAxes.x, 2.0f);
  EXPECT_EQ(a.semiAxes.y, 3.0f);
  EXPECT_EQ(a.pen, 4);
  EXPECT_EQ(a.brush, 5);
  ExpectPoint(d, 4, 10, 13);

  const auto w = Stored<StoredArc>(d, 2);
  EXPECT_EQ(w.centre, 5);
  EXPECT_EQ(w.start, -1);
  EXPECT_EQ(w.end, -1);
  EXPECT_EQ(w.whole, 1);
  ExpectPoint(d, 5, 20, 20);

  const auto p = Stored<StoredPolygon>(d, 3);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.corners[i], 6 + i);
  ExpectPoint(d, 8, 1, 1);
  EXPECT_EQ(p.pen, 2);
  EXPECT_EQ(p.brush, 3);
}

TEST(VKernelDrawing, TextIsCopied) {
  test::Drawing d;
  char text[] = "HELLO";
  TextObjectRecord record{{68, kObjectText, 2, 0}, P(7, 8), 0x00112233u, 0, 1, 12.5f, 2.5f, 0, 0, 30, text};
  ASSERT_EQ(vkAddText(&d.d, &record), 1);
  record.text = nullptr;
  ASSERT_EQ(vkAddText(&d.d, &record), 1);
  text[0] = 'J';
  const auto t = Stored<StoredText>(d, 0);
  ASSERT_NE(t.text, nullptr);
  EXPECT_NE(t.text, text);
  EXPECT_STREQ(t.text, "HELLO");
  EXPECT_EQ(t.insertion, 0);
  EXPECT_EQ(t.textColour, 0x00112233u);
  EXPECT_EQ(t.font, 1);
  EXPECT_EQ(t.estimatedWidth, 12.5f);
  EXPECT_EQ(t.height, 2.5f);
  EXPECT_EQ(t.rotation, 30);
  ExpectPoint(d, 0, 7, 8);
  EXPECT_EQ(Stored<StoredText>(d, 1).text, nullptr);
}

TEST(VKernelDrawing, EqualPensBrushesFontsAreShared) {
  test::Drawing d;
  PenRecord red{24, 1, 0, 1, 0, 0x0000FFu}, blue{24, 1, 0, 1, 0, 0xFF0000u};
  EXPECT_EQ(vkAddPen(&d.d, &red), 0);
  EXPECT_EQ(vkAddPen(&d.d, &blue), 1);
  EXPECT_EQ(vkAddPen(&d.d, &red), 0);
  EXPECT_EQ(d.d.pens.count, 2);
  EXPECT_EQ(d.Pen(1)->colour, 0xFF0000u);

  BrushRecord solid{20, 1, kBrushSolid, 0x00FF00u, 0}, hollow{20, 1, kBrushHollow, 0, 0};
  EXPECT_EQ(vkAddBrush(&d.d, &solid), 0);
  EXPECT_EQ(vkAddBrush(&d.d, &hollow), 1);
  EXPECT_EQ(vkAddBrush(&d.d, &solid), 0);

  FontRecord plain{}, underlined{}, noisy{};
  plain.size = 68;
  std::strcpy(plain.faceName, "Arial");
  underlined = plain;
  underlined.underline = 1;
  noisy = plain;
  std::memset(noisy.faceName + 6, 0x5A, sizeof noisy.faceName - 6);  // bytes after the name
  EXPECT_EQ(vkAddFont(&d.d, &plain), 0);
  EXPECT_EQ(vkAddFont(&d.d, &underlined), 1);
  EXPECT_EQ(vkAddFont(&d.d, &noisy), 0);
  EXPECT_EQ(d.d.fonts.count, 2);

  // Many distinct pens, then each again: every one finds itself.
  for (uint32_t c = 0; c < 1000; ++c) {
    PenRecord pen{24, 1, 0, 1, 0, c + 0x1000u};
    ASSERT_EQ(vkAddPen(&d.d, &pen), static_cast<int32_t>(c) + 2);
  }
  for (uint32_t c = 0; c < 1000; ++c) {
    PenRecord pen{24, 1, 0, 1, 0, c + 0x1000u};
    ASSERT_EQ(vkAddPen(&d.d, &pen), static_cast<int32_t>(c) + 2);
  }
}

// What a drawing holds as its user sees it: the bytes of every element of every array,
// each text object with its text in place of the pointer, the extents and the palette's
// colours.
std::string Contents(const VectorDrawing& d) {
  std::string out;
  auto bytes = [&out](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  const GrowableArray* arrays[] = {&d.objects, &d.points, &d.pens, &d.fonts, &d.brushes};
  for (const GrowableArray* a : arrays) {
    out += "|" + std::to_string(a->count) + ":";
    for (int32_t i = 0; i < a->count; ++i) {
      const auto* e = static_cast<const uint8_t*>(vkArrayGet(a, i));
      if (a == &d.objects && reinterpret_cast<const ObjectHeader*>(e)->kind == kObjectText) {
        StoredText t;
        memcpy(&t, e, sizeof t);
        bytes(e, offsetof(StoredText, text));
        out += t.text ? std::string(t.text) + '\0' : std::string("(none)");
        bytes(e + sizeof t, kStoredObjectSize - sizeof t);
      } else {
        bytes(e, static_cast<size_t>(a->elementSize));
      }
    }
  }
  bytes(&d.extMin, sizeof d.extMin);
  bytes(&d.extMax, sizeof d.extMax);
  uint8_t entries[256][4] = {};
  int32_t count = 0;
  if (d.palette && rkPaletteEntries(d.palette, entries, &count) == 1) {
    uint32_t hash = 2166136261u;
    for (const auto& entry : entries) {
      for (uint8_t b : entry) hash = (hash ^ b) * 16777619u;
    }
    out += "|palette " + std::to_string(count) + " " + std::to_string(hash);
  }
  return out;
}

// A drawing with one of everything, two texts among them, and a palette.
void FillSource(VectorDrawing* d) {
  PenRecord pen{24, 1, 0, 1, 0, 0x123456u};
  BrushRecord brush{20, 1, 0, 1, 0};
  FontRecord font{};
  font.size = 68;
  ASSERT_EQ(vkAddPen(d, &pen), 0);
  ASSERT_EQ(vkAddBrush(d, &brush), 0);
  ASSERT_EQ(vkAddFont(d, &font), 0);
  const LineObjectRecord line = Line(P(1, 1), P(2, 2));
  ASSERT_EQ(vkAddLine(d, &line), 1);
  TextObjectRecord text{{68, kObjectText, 2, 0}, P(3, 4), 0, 0, 0, 1, 1, 0, 0, 0, "ABC"};
  ASSERT_EQ(vkAddText(d, &text), 1);
  text.text = "DEF";
  ASSERT_EQ(vkAddText(d, &text), 1);
  d->extMin = P(-1, -2);
  d->extMax = P(5, 6);
  d->rasterFlag = 1;
  uint8_t entries[256 * 4] = {};
  for (int i = 0; i < 256 * 4; ++i) entries[i] = static_cast<uint8_t>(i * 7);
  d->palette = rkCreatePalette(entries, 256);
  ASSERT_NE(d->palette, nullptr);
}

// The changes a holder of a copied drawing can make, each with its result on success.
struct Change {
  const char* name;
  int32_t (*apply)(VectorDrawing*);
  int32_t ok;
  bool alters = true;  // the drawing is not the same afterwards
};
const Change kChanges[] = {
    {"add line", [](VectorDrawing* d) { const LineObjectRecord r = Line(P(7, 7), P(8, 8)); return vkAddLine(d, &r); }, 1},
    {"add text",
     [](VectorDrawing* d) {
       TextObjectRecord r{{68, kObjectText, 2, 0}, P(9, 9), 0, 0, 0, 1, 1, 0, 0, 0, "GHI"};
       return vkAddText(d, &r);
     },
     1},
    {"add arc",
     [](VectorDrawing* d) {
       ArcObjectRecord r{};
       r.header = {sizeof r, kObjectArc, 3, 0};
       r.centre = P(1, 2);
       r.whole = 1;
       r.semiAxes = P(1, 1);
       return vkAddArc(d, &r);
     },
     1},
    {"add polygon",
     [](VectorDrawing* d) {
       PolygonObjectRecord r{};
       r.header = {sizeof r, kObjectPolygon, 3, 0};
       for (int i = 0; i < 4; ++i) r.corners[i] = P(float(i), float(i * i));
       return vkAddPolygon(d, &r);
     },
     1},
    {"add a new pen", [](VectorDrawing* d) { PenRecord r{24, 1, 0, 1, 0, 0xABCDEFu}; return vkAddPen(d, &r); }, 1},
    {"add the same pen", [](VectorDrawing* d) { PenRecord r{24, 1, 0, 1, 0, 0x123456u}; return vkAddPen(d, &r); }, 0, false},
    {"add a new brush", [](VectorDrawing* d) { BrushRecord r{20, 1, 1, 0, 0}; return vkAddBrush(d, &r); }, 1},
    {"add a new font",
     [](VectorDrawing* d) {
       FontRecord r{};
       r.size = 68;
       r.height = 5;
       return vkAddFont(d, &r);
     },
     1},
    {"finalize with new extents",
     [](VectorDrawing* d) {
       d->extMin = P(0, 0);
       d->extMax = P(0, 0);
       return vkDrawingFinalize(d);
     },
     1},
};

// A copy, then a change to either side, leaves the other as it was; freeing either leaves
// the other whole (and readable to the end under the sanitizers).
TEST(VKernelDrawing, CopyAndChangeEitherSide) {
  for (const Change& c : kChanges) {
    for (const bool changeCopy : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (changeCopy ? " on the copy" : " on the source"));
      auto source = std::make_unique<test::Drawing>();
      auto copy = std::make_unique<test::Drawing>();
      FillSource(&source->d);
      ASSERT_EQ(vkDrawingCopy(&copy->d, &source->d), 1);
      const std::string before = Contents(source->d);
      ASSERT_EQ(Contents(copy->d), before);
      EXPECT_NE(copy->d.palette, source->d.palette);  // each owns its palette
      EXPECT_EQ(copy->d.rasterFlag, 1);
      test::Drawing& changed = changeCopy ? *copy : *source;
      test::Drawing& other = changeCopy ? *source : *copy;
      EXPECT_EQ(c.apply(&changed.d), c.ok);
      if (c.alters) {
        EXPECT_NE(Contents(changed.d), before);
      }
      EXPECT_EQ(Contents(other.d), before);
      // A second change goes to the changed side's own storage.
      const LineObjectRecord line = Line(P(5, 5), P(6, 6));
      ASSERT_EQ(vkAddLine(&changed.d, &line), 1);
      EXPECT_EQ(Contents(other.d), before);
      (changeCopy ? source : copy).reset();
      EXPECT_EQ(changed.ObjectCount() > 0, true);
      ASSERT_EQ(vkAddLine(&changed.d, &line), 1);
    }
    // Freeing either side of an unchanged copy.
    for (const bool freeCopy : {true, false}) {
      auto source = std::make_unique<test::Drawing>();
      auto copy = std::make_unique<test::Drawing>();
      FillSource(&source->d);
      ASSERT_EQ(vkDrawingCopy(&copy->d, &source->d), 1);
      const std::string before = Contents(source->d);
      (freeCopy ? copy : source).reset();
      test::Drawing& kept = freeCopy ? *source : *copy;
      EXPECT_EQ(Contents(kept.d), before);
      PenRecord pen{24, 1, 0, 1, 0, 0x123456u};
      EXPECT_EQ(vkAddPen(&kept.d, &pen), 0);  // the sharing of equal pens came along
      EXPECT_EQ(c.apply(&kept.d), c.ok);
    }
  }
}

// Drawings whose arrays grow past a megabyte, copied part way and grown further on both
// sides: every element on either side is the one written there (the sanitizers see any
// write past a block).
TEST(VKernelDrawing, LargeDrawingsCopiedWhileGrowing) {
  auto source = std::make_unique<test::Drawing>();
  auto copy = std::make_unique<test::Drawing>();
  auto add = [](VectorDrawing* d, int32_t from, int32_t to, float side) {
    for (int32_t i = from; i < to; ++i) {
      const LineObjectRecord line = Line(P(static_cast<float>(i), side), P(side, static_cast<float>(i)));
      ASSERT_EQ(vkAddLine(d, &line), 1);
    }
  };
  auto check = [](const VectorDrawing& d, int32_t count, int32_t shared, float side) {
    ASSERT_EQ(d.objects.count, count);
    for (int32_t i = 0; i < count; ++i) {
      StoredLine s;
      std::memcpy(&s, vkArrayGet(&d.objects, i), sizeof s);
      const float expected = i < shared ? 1.0f : side;
      VkPoint a;
      VkPoint b;
      std::memcpy(&a, vkArrayGet(&d.points, s.start), sizeof a);
      std::memcpy(&b, vkArrayGet(&d.points, s.end), sizeof b);
      if (a.x != static_cast<float>(i) || a.y != expected || b.x != expected || b.y != static_cast<float>(i)) {
        FAIL() << "object " << i;
      }
    }
  };
  constexpr int32_t kShared = 60000;  // about 3.4 MB of objects, 1.9 MB of points
  add(&source->d, 0, kShared, 1.0f);
  ASSERT_EQ(vkDrawingCopy(&copy->d, &source->d), 1);
  add(&copy->d, kShared, 2 * kShared, 2.0f);
  add(&source->d, kShared, kShared + 1000, 3.0f);
  check(copy->d, 2 * kShared, kShared, 2.0f);
  check(source->d, kShared + 1000, kShared, 3.0f);
  source.reset();
  add(&copy->d, 2 * kShared, 3 * kShared, 2.0f);
  check(copy->d, 3 * kShared, kShared, 2.0f);
}

// Blocks large enough to be given back by several threads: a copy keeps the blocks it
// shares whole when the source is freed, and drawings built after the last holder freed
// them hold their own points, on several threads at once (the sanitizers see a block's
// start damaged for the free).
TEST(VKernelDrawing, LargeBlocksFreedWhileHeldAndAfter) {
  constexpr int32_t kLines = 300000;  // 19 MB of objects, 9.6 MB of points
  auto build = [](float seed) {
    auto d = std::make_unique<test::Drawing>();
    for (int32_t i = 0; i < kLines; ++i) {
      const LineObjectRecord line = Line(P(seed, static_cast<float>(i)), P(static_cast<float>(i), seed));
      if (vkAddLine(&d->d, &line) != 1) return std::unique_ptr<test::Drawing>();
    }
    return d;
  };
  auto whole = [](const test::Drawing& d, float seed) {
    if (d.d.objects.count != kLines) return false;
    for (int32_t i = 0; i < kLines; ++i) {
      const auto s = Stored<StoredLine>(d, i);
      const auto* a = static_cast<const VkPoint*>(vkArrayGet(&d.d.points, s.start));
      const auto* b = static_cast<const VkPoint*>(vkArrayGet(&d.d.points, s.end));
      if (!a || !b || a->x != seed || a->y != static_cast<float>(i) || b->x != static_cast<float>(i) || b->y != seed) {
        return false;
      }
    }
    return true;
  };
  std::atomic<int32_t> failures{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      const float seed = static_cast<float>(t + 1);
      auto source = build(seed);
      auto copy = std::make_unique<test::Drawing>();
      if (!source || vkDrawingCopy(&copy->d, &source->d) != 1) {
        ++failures;
        return;
      }
      source.reset();
      if (!whole(*copy, seed)) ++failures;
      copy.reset();
      const auto again = build(seed + 10);
      if (!again || !whole(*again, seed + 10)) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Copies of one source made, changed and freed on several threads at once: each holder
// ends with its own drawing and the source stays whole (the sanitizers see any block or
// text freed twice, used after its free, or left behind).
TEST(VKernelDrawing, CopiesOnSeveralThreads) {
  auto source = std::make_unique<test::Drawing>();
  FillSource(&source->d);
  const std::string before = Contents(source->d);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::thread> threads;
    std::vector<int32_t> ok(8, 0);
    for (size_t t = 0; t < ok.size(); ++t) {
      threads.emplace_back([&, t]() {
        test::Drawing copy;
        if (vkDrawingCopy(&copy.d, &source->d) != 1) return;
        // Half of the holders write (a text and a line) before they free, half only free.
        if (t % 2 == 0 && (kChanges[1].apply(&copy.d) != 1 || kChanges[0].apply(&copy.d) != 1)) return;
        ok[t] = Contents(copy.d) != before || t % 2 == 1 ? 1 : 0;
      });
    }
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < ok.size(); ++t) EXPECT_EQ(ok[t], 1) << "thread " << t << " of round " << round;
    ASSERT_EQ(Contents(source->d), before);
  }
}

// Copies of copies: every holder sees its own drawing, and the last one frees.
TEST(VKernelDrawing, CopiesOfCopies) {
  std::vector<std::unique_ptr<test::Drawing>> drawings;
  drawings.push_back(std::make_unique<test::Drawing>());
  FillSource(&drawings[0]->d);
  const std::string first = Contents(drawings[0]->d);
  for (int i = 1; i < 4; ++i) {
    drawings.push_back(std::make_unique<test::Drawing>());
    ASSERT_EQ(vkDrawingCopy(&drawings[i]->d, &drawings[i - 1]->d), 1);
  }
  ASSERT_EQ(vkDrawingCopy(&drawings[2]->d, &drawings[2]->d), 1);  // onto itself: nothing changes
  ASSERT_EQ(vkDrawingCopy(&drawings[1]->d, &drawings[3]->d), 1);  // replaces a holder by another
  TextObjectRecord text{{68, kObjectText, 2, 0}, P(1, 1), 0, 0, 0, 1, 1, 0, 0, 0, "NEW"};
  ASSERT_EQ(vkAddText(&drawings[2]->d, &text), 1);
  const std::string changed = Contents(drawings[2]->d);
  for (int i : {0, 3, 1}) {
    EXPECT_EQ(Contents(drawings[i]->d), first) << i;
    drawings[i].reset();
  }
  EXPECT_EQ(Contents(drawings[2]->d), changed);
}

// Thousands of texts of many lengths, one longer than any piece of storage the kernel
// takes at once: each keeps its bytes through a copy, a text added to the copy (which then
// copies all of them) and the freeing of the source.
TEST(VKernelDrawing, ManyTextsKeptThroughCopies) {
  auto source = std::make_unique<test::Drawing>();
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) texts.push_back(std::string(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26)) + std::to_string(i));
  texts.insert(texts.begin() + 1500, std::string(200000, 'L'));
  TextObjectRecord record{{68, kObjectText, 2, 0}, P(1, 1), 0, 0, 0, 1, 1, 0, 0, 0, nullptr};
  for (const std::string& t : texts) {
    record.text = t.c_str();
    ASSERT_EQ(vkAddText(&source->d, &record), 1);
  }
  auto expectTexts = [&](const test::Drawing& d, size_t count) {
    ASSERT_EQ(static_cast<size_t>(d.ObjectCount()), count);
    for (size_t i = 0; i < texts.size(); ++i) {
      const auto t = Stored<StoredText>(d, static_cast<int32_t>(i));
      ASSERT_NE(t.text, nullptr) << i;
      ASSERT_EQ(std::string(t.text), texts[i]) << i;
    }
  };
  expectTexts(*source, texts.size());
  auto copy = std::make_unique<test::Drawing>();
  ASSERT_EQ(vkDrawingCopy(&copy->d, &source->d), 1);
  record.text = "ADDED";
  ASSERT_EQ(vkAddText(&copy->d, &record), 1);
  EXPECT_NE(Stored<StoredText>(*copy, 0).text, Stored<StoredText>(*source, 0).text);  // its own copies
  source.reset();
  expectTexts(*copy, texts.size() + 1);
  EXPECT_STREQ(Stored<StoredText>(*copy, static_cast<int32_t>(texts.size())).text, "ADDED");
}

// The first write to what a copy shares asks for memory: each refused request fails that
// operation alone, with -1, and leaves both drawings as they were; the operation then
// succeeds once nothing is refused.
TEST(VKernelDrawing, RefusedFirstWriteAfterACopy) {
  for (const Change& c : kChanges) {
    for (const bool changeCopy : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (changeCopy ? " on the copy" : " on the source"));
      int32_t refusals = 0;
      for (int32_t n = 1;; ++n) {
        ASSERT_LT(n, 100);
        test::Drawing source;
        test::Drawing copy;
        FillSource(&source.d);
        ASSERT_EQ(vkDrawingCopy(&copy.d, &source.d), 1);
        const std::string before = Contents(source.d);
        test::Drawing& changed = changeCopy ? copy : source;
        test::Drawing& other = changeCopy ? source : copy;
        vkFaultFailNth(kVkFaultCopyAlloc, n);
        const int32_t status = c.apply(&changed.d);
        const int32_t calls = vkFaultCalls(kVkFaultCopyAlloc);
        vkFaultFailNth(kVkFaultCopyAlloc, 0);
        EXPECT_EQ(Contents(other.d), before) << n;
        if (calls < n) {
          EXPECT_EQ(status, c.ok);
          break;
        }
        ++refusals;
        EXPECT_EQ(status, -1) << n;
        EXPECT_EQ(Contents(changed.d), before) << n;
        EXPECT_EQ(c.apply(&changed.d), c.ok) << n;  // nothing refused now
        EXPECT_EQ(Contents(other.d), before) << n;
      }
      // Every add of something new writes to what is shared, and a copy builds its tables for
      // equal pens at its first pen; finalizing writes only the drawing's own record.
      if ((c.alters && c.apply != kChanges[std::size(kChanges) - 1].apply) || (!c.alters && changeCopy)) {
        EXPECT_GT(refusals, 0);
      }
    }
  }
}

TEST(VKernelDrawing, FailedCopyLeavesTheTargetEmpty) {
  test::Drawing source;
  PenRecord pen{24, 1, 0, 1, 0, 1};
  BrushRecord brush{20, 1, 0, 1, 0};
  FontRecord font{};
  ASSERT_EQ(vkAddPen(&source.d, &pen), 0);
  ASSERT_EQ(vkAddBrush(&source.d, &brush), 0);
  ASSERT_EQ(vkAddFont(&source.d, &font), 0);
  TextObjectRecord text{{68, kObjectText, 2, 0}, P(3, 4), 0, 0, 0, 1, 1, 0, 0, 0, "ONE"};
  ASSERT_EQ(vkAddText(&source.d, &text), 1);
  text.text = "TWO";
  ASSERT_EQ(vkAddText(&source.d, &text), 1);
  uint8_t entries[256 * 4] = {};
  source.d.palette = rkCreatePalette(entries, 256);
  // Fail each memory request of the copy in turn, until the copy needs no more.
  for (int32_t n = 1;; ++n) {
    ASSERT_LT(n, 100);
    test::Drawing target;
    const LineObjectRecord line = Line(P(1, 1), P(2, 2));
    ASSERT_EQ(vkAddLine(&target.d, &line), 1);  // replaced by the copy
    vkFaultFailNth(kVkFaultCopyAlloc, n);
    const int32_t status = vkDrawingCopy(&target.d, &source.d);
    const int32_t calls = vkFaultCalls(kVkFaultCopyAlloc);
    vkFaultFailNth(kVkFaultCopyAlloc, 0);
    if (calls < n) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(target.ObjectCount(), 2);
      break;
    }
    EXPECT_EQ(status, -1) << n;
    EXPECT_EQ(target.ObjectCount(), 0) << n;
    EXPECT_EQ(target.d.points.count, 0) << n;
    EXPECT_EQ(target.d.pens.count, 0) << n;
    EXPECT_EQ(target.d.palette, nullptr) << n;
    EXPECT_EQ(target.d.extMin.x, 1e20f) << n;
  }
}

// Large blocks have their pages brought in on a thread of the kernel's own; a child forked
// after that thread started has none, and its drawings still grow and are freed.
TEST(VKernelDrawing, LargeDrawingsGrowInAForkedChild) {
  const auto grow = [] {
    test::Drawing d;
    for (int32_t i = 0; i < 100000; ++i) {
      const LineObjectRecord line = Line(P(static_cast<float>(i), 0), P(0, static_cast<float>(i)));
      if (vkAddLine(&d.d, &line) != 1) return false;
    }
    return d.ObjectCount() == 100000;
  };
  ASSERT_TRUE(grow());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // a child that hangs is ended, and fails the test
    _exit(grow() && grow() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(grow());
}

// Drawings freed one after another, on several threads at once, leave their large blocks
// for the next drawings to grow into: what those hold is only their own, their texts
// included, whatever sizes the freed blocks had.
TEST(VKernelDrawing, DrawingsGrowIntoTheBlocksOfFreedOnes) {
  const auto build = [](int32_t seed, int32_t lines) {
    auto d = std::make_unique<test::Drawing>();
    TextObjectRecord text{{68, kObjectText, 2, 0}, P(1, 1), 0, 0, 0, 1, 1, 0, 0, 0, nullptr};
    for (int32_t i = 0; i < lines; ++i) {
      const LineObjectRecord line = Line(P(static_cast<float>(seed), static_cast<float>(i)), P(static_cast<float>(i), 0));
      if (vkAddLine(&d->d, &line) != 1) return std::unique_ptr<test::Drawing>();
      if (i % 7 == 0) {
        const std::string t = std::to_string(seed) + "/" + std::to_string(i);
        text.text = t.c_str();
        if (vkAddText(&d->d, &text) != 1) return std::unique_ptr<test::Drawing>();
      }
    }
    return d;
  };
  const auto holdsItsOwn = [](const test::Drawing& d, int32_t seed, int32_t lines) {
    int32_t line = 0;
    for (int32_t k = 0; k < d.ObjectCount(); ++k) {
      const auto kind = Stored<StoredLine>(d, k).header.kind;
      if (kind == kObjectText) {
        const auto t = Stored<StoredText>(d, k);
        if (!t.text || std::string(t.text) != std::to_string(seed) + "/" + std::to_string(line - 1)) return false;
        continue;
      }
      const auto s = Stored<StoredLine>(d, k);
      const auto* a = static_cast<const VkPoint*>(vkArrayGet(&d.d.points, s.start));
      const auto* b = static_cast<const VkPoint*>(vkArrayGet(&d.d.points, s.end));
      if (!a || !b || a->x != static_cast<float>(seed) || a->y != static_cast<float>(line) ||
          b->x != static_cast<float>(line)) {
        return false;
      }
      ++line;
    }
    return line == lines;
  };
  std::atomic<int32_t> failures{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int32_t round = 0; round < 6; ++round) {
        const int32_t seed = t * 100 + round;
        const int32_t lines = 20000 + 9000 * ((round + t) % 4);  // blocks of several sizes
        const auto d = build(seed, lines);
        if (!d || !holdsItsOwn(*d, seed, lines)) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(VKernelDrawing, FinalizeComputesMissingExtents) {
  test::Drawing d;
  const LineObjectRecord line = Line(P(0, 0, -1), P(10, 5, 2));
  const ArcObjectRecord arc = Arc(P(20, 20), 3, 4, 1);
  ASSERT_EQ(vkAddLine(&d.d, &line), 1);
  ASSERT_EQ(vkAddArc(&d.d, &arc), 1);
  EXPECT_EQ(vkDrawingFinalize(&d.d), 1);
  EXPECT_EQ(d.d.extMin.x, 0.0f);
  EXPECT_EQ(d.d.extMin.y, 0.0f);
  EXPECT_EQ(d.d.extMin.z, -1.0f);
  EXPECT_EQ(d.d.extMax.x, 23.0f);
  EXPECT_EQ(d.d.extMax.y, 24.0f);
  EXPECT_EQ(d.d.extMax.z, 2.0f);

  // A box from the file stands; inverted, degenerate or non-finite extents are measured.
  d.d.extMin = P(-100, -100);
  d.d.extMax = P(100, 100);
  vkDrawingFinalize(&d.d);
  EXPECT_EQ(d.d.extMax.x, 100.0f);
  const struct {
    VkPoint min, max;
  } unusable[] = {{P(5, -100), P(4, 100)},     {P(0, 0, 5), P(10, 10, 0)}, {P(0, 0), P(0, 0)},
                  {P(3, 0), P(3, 50)},         {P(0, 7), P(1000, 7)},      {P(0, 0), P(INFINITY, 9)}};
  for (const auto& u : unusable) {
    d.d.extMin = u.min;
    d.d.extMax = u.max;
    vkDrawingFinalize(&d.d);
    EXPECT_EQ(d.d.extMin.x, 0.0f) << u.min.x << " " << u.max.x;
    EXPECT_EQ(d.d.extMin.y, 0.0f) << u.min.x << " " << u.max.x;
    EXPECT_EQ(d.d.extMax.x, 23.0f) << u.min.x << " " << u.max.x;
  }

  test::Drawing empty;
  EXPECT_EQ(vkDrawingFinalize(&empty.d), 1);
  EXPECT_EQ(empty.d.extMin.x, 1e20f);
  EXPECT_EQ(empty.d.extMax.x, -1e20f);
}

TEST(VKernelDrawing, FinalizePassesOverNonFinitePointsAndKeepsTheFirstZero) {
  // A point with any coordinate that is not finite is left out on every axis; of 0 and -0
  // the one measured first stays.
  struct Case {
    const char* name;
    VkPoint a, b;
    VkPoint min, max;
  };
  const float inf = INFINITY;
  const float nan = NAN;
  const float big = FLT_MAX;
  const Case cases[] = {
      {"NaN x", P(nan, -50, -50), P(1, 2, 3), P(1, 2, 3), P(1, 2, 3)},
      {"infinite y", P(-50, -inf, -50), P(1, 2, 3), P(1, 2, 3), P(1, 2, 3)},
      {"NaN z", P(-50, -50, nan), P(1, 2, 3), P(1, 2, 3), P(1, 2, 3)},
      {"largest finite", P(-big, 0, big), P(1, 2, 3), P(-big, 0, 3), P(1, 2, big)},
      {"0 before -0", P(0, 0, 0), P(-0.0f, -0.0f, -0.0f), P(0, 0, 0), P(0, 0, 0)},
      {"-0 before 0", P(-0.0f, -0.0f, -0.0f), P(0, 0, 0), P(-0.0f, -0.0f, -0.0f),
       P(-0.0f, -0.0f, -0.0f)},
  };
  for (const Case& c : cases) {
    test::Drawing d;
    const LineObjectRecord line = Line(c.a, c.b);
    ASSERT_EQ(vkAddLine(&d.d, &line), 1);
    vkDrawingFinalize(&d.d);
    const float got[6] = {d.d.extMin.x, d.d.extMin.y, d.d.extMin.z, d.d.extMax.x, d.d.extMax.y, d.d.extMax.z};
    const float want[6] = {c.min.x, c.min.y, c.min.z, c.max.x, c.max.y, c.max.z};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(got[i], want[i]) << c.name << " " << i;
      EXPECT_EQ(std::signbit(got[i]), std::signbit(want[i])) << c.name << " " << i;
    }
  }
  // Nothing finite at all: the drawing has no extents.
  test::Drawing none;
  const LineObjectRecord line = Line(P(nan, 0), P(0, inf));
  ASSERT_EQ(vkAddLine(&none.d, &line), 1);
  vkDrawingFinalize(&none.d);
  EXPECT_EQ(none.d.extMin.x, 1e20f);
  EXPECT_EQ(none.d.extMax.x, -1e20f);
}

TEST(VKernelDrawing, EachAddStoresItsOwnKind) {
  // A record that claims another kind must not make readers of the stored object take one
  // layout for another (an arc read as a text would follow its brush index as a pointer).
  test::Drawing d;
  ArcObjectRecord arc = Arc(P(1, 1), 2, 2, 1);
  arc.header.kind = kObjectText;
  ASSERT_EQ(vkAddArc(&d.d, &arc), 1);
  LineObjectRecord line = Line(P(0, 0), P(1, 1));
  line.header.kind = kObjectPolygon;
  ASSERT_EQ(vkAddLine(&d.d, &line), 1);
  EXPECT_EQ(d.Object(0)->kind, kObjectArc);
  EXPECT_EQ(d.Object(1)->kind, kObjectLine);
}

TEST(VKernelDrawing, FinalizeMeasuresPartialArcsByTheirWay) {
  // A partial arc's centre is not on the drawing: only its ends and the axis ends it
  // passes counter-clockwise count.
  struct Case {
    const char* name;
    VkPoint start, end;
    float minX, minY, maxX, maxY;
  };
  const Case cases[] = {
      {"first quadrant", P(110, 100), P(100, 110), 100, 100, 110, 110},
      {"from 90 through 180 to 270", P(100, 110), P(100, 90), 90, 90, 100, 110},
      {"from 270 over 0 to 90", P(100, 90), P(100, 110), 100, 90, 110, 110},
      {"coinciding ends paint whole", P(110, 100), P(110, 100), 90, 90, 110, 110},
  };
  // After a line from (95, 85) to (120, 115): the box holds every axis end but the one at
  // 180 degrees, which widens it only for an arc that passes there.
  const Case framed[] = {
      {"framed, first quadrant", P(110, 100), P(100, 110), 95, 85, 120, 115},
      {"framed, from 90 through 180 to 270", P(100, 110), P(100, 90), 90, 85, 120, 115},
      {"framed, from 270 over 0 to 90", P(100, 90), P(100, 110), 95, 85, 120, 115},
  };
  const auto measure = [](const Case& c, bool afterLine) {
    test::Drawing d;
    if (afterLine) {
      const LineObjectRecord line = Line(P(95, 85), P(120, 115));
      ASSERT_EQ(vkAddLine(&d.d, &line), 1);
    }
    const ArcObjectRecord arc = Arc(P(100, 100), 10, 10, 0, c.start, c.end);
    ASSERT_EQ(vkAddArc(&d.d, &arc), 1);
    vkDrawingFinalize(&d.d);
    EXPECT_EQ(d.d.extMin.x, c.minX) << c.name;
    EXPECT_EQ(d.d.extMin.y, c.minY) << c.name;
    EXPECT_EQ(d.d.extMax.x, c.maxX) << c.name;
    EXPECT_EQ(d.d.extMax.y, c.maxY) << c.name;
  };
  for (const Case& c : framed) measure(c, true);
  for (const Case& c : cases) measure(c, false);
}

// A drawing measured in parts on several threads gets the box of one walk bit for bit:
// random objects of every kind over few values, with 0 and -0, ties, points that are not
// finite and arcs that reach past their ends, in 2 to 4 parts and in the parts a large
// drawing gets by itself.
TEST(VKernelDrawing, FinalizeInPartsGivesTheBoxOfOneWalk) {
  // Most seeds draw from the wide set; every third from zeros of both signs, where the
  // first zero measured must stay.
  const std::vector<float> wide = {0.0f, -0.0f, 1, -1, 2.5f, -7, 1000, -1000, FLT_MAX, NAN, INFINITY};
  const std::vector<float> zeros = {0.0f, -0.0f, NAN, INFINITY};
  const auto fill = [&](test::Drawing* d, int32_t objects, uint32_t seed) {
    std::mt19937 random(seed);
    const std::vector<float>& values = seed % 3 == 0 ? zeros : wide;
    const auto value = [&] { return values[random() % values.size()]; };
    const auto point = [&] { return P(value(), value(), value()); };
    for (int32_t i = 0; i < objects; ++i) {
      switch (random() % 4) {
        case 0: {
          const LineObjectRecord line = Line(point(), point());
          ASSERT_EQ(vkAddLine(&d->d, &line), 1);
          break;
        }
        case 1: {
          const PolygonObjectRecord polygon{{88, kObjectPolygon, 1, 0}, {point(), point(), point(), point()}, 2, 3};
          ASSERT_EQ(vkAddPolygon(&d->d, &polygon), 1);
          break;
        }
        case 2: {
          const TextObjectRecord text{{68, kObjectText, 2, 0}, point(), 0, 0, 0, 1, 1, 0, 0, 0, "T"};
          ASSERT_EQ(vkAddText(&d->d, &text), 1);
          break;
        }
        default: {
          const VkPoint centre = P(value(), value());
          const float r = static_cast<float>(1 + random() % 5);
          const ArcObjectRecord arc =
              Arc(centre, r, r * 0.5f, static_cast<int32_t>(random() % 2), P(centre.x + r, centre.y),
                  P(centre.x, centre.y - r * 0.5f));
          ASSERT_EQ(vkAddArc(&d->d, &arc), 1);
        }
      }
    }
  };
  const auto box = [](test::Drawing* d, int32_t parts) {
    vkMeasureParts(parts);
    d->d.extMin = P(1, 1);
    d->d.extMax = P(0, 0);  // inverted: measured
    EXPECT_EQ(vkDrawingFinalize(&d->d), 1);
    vkMeasureParts(0);
    std::vector<uint32_t> bits(6);
    const float got[6] = {d->d.extMin.x, d->d.extMin.y, d->d.extMin.z, d->d.extMax.x, d->d.extMax.y, d->d.extMax.z};
    std::memcpy(bits.data(), got, sizeof got);
    return bits;
  };
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    test::Drawing d;
    fill(&d, 1 + static_cast<int32_t>(seed * 37 % 300), seed);
    const std::vector<uint32_t> one = box(&d, 1);
    for (int32_t parts : {2, 3, 4, 9}) EXPECT_EQ(box(&d, parts), one) << seed << " " << parts;
  }
  test::Drawing large;
  fill(&large, 300000, 99);
  EXPECT_EQ(box(&large, 0), box(&large, 1));
}

TEST(VKernelDrawing, RasterSize) {
  struct Case {
    const char* name;
    VkPoint min, max;
    int32_t mode, w, h, wantW, wantH;
  } cases[] = {
      {"mode 1 keeps the request", P(0, 0), P(200, 100), 1, 100, 100, 100, 100},
      {"wide drawing", P(0, 0), P(200, 100), 0, 100, 100, 100, 50},
      {"tall drawing", P(0, 0), P(100, 200), 2, 100, 100, 50, 100},
      {"offset extents", P(-50, 10), P(50, 60), 0, 640, 480, 640, 320},
      {"rounded", P(0, 0), P(3, 2), 0, 100, 100, 100, 67},
      {"at least one pixel", P(0, 0), P(100000, 1), 0, 10, 10, 10, 1},
      {"no extents", P(1e20f, 1e20f), P(-1e20f, -1e20f), 0, 100, 80, 100, 80},
      {"inverted", P(10, 0), P(0, 10), 0, 100, 80, 100, 80},
      {"a single point", P(3, 3), P(3, 3), 0, 100, 80, 100, 80},
      {"horizontal line", P(0, 5), P(10, 5), 0, 100, 80, 100, 1},
      {"vertical line", P(5, 0), P(5, 10), 0, 100, 80, 1, 80},
  };
  for (const Case& c : cases) {
    test::Drawing d;
    d.d.extMin = c.min;
    d.d.extMax = c.max;
    int32_t w = c.w, h = c.h;
    EXPECT_EQ(vkComputeRasterSize(&d.d, c.mode, &w, &h), 1) << c.name;
    EXPECT_EQ(w, c.wantW) << c.name;
    EXPECT_EQ(h, c.wantH) << c.name;
  }
}

TEST(VKernelMaths, Trigonometry) {
  struct Case {
    int32_t degrees;
    double sine, cosine;
  } exact[] = {{0, 0, 1}, {90, 1, 0}, {180, 0, -1}, {270, -1, 0}, {360, 0, 1},
               {-90, -1, 0}, {450, 1, 0}, {-720, 0, 1}, {INT32_MIN + 38, -1, 0}};
  for (const Case& c : exact) {
    EXPECT_EQ(vkSinDeg(c.degrees), c.sine) << c.degrees;
    EXPECT_EQ(vkCosDeg(c.degrees), c.cosine) << c.degrees;
  }
  // INT32_MIN is 232 modulo 360, INT32_MAX is 127.
  for (int32_t degrees : {30, 45, 135, 200, -30, INT32_MIN, INT32_MAX}) {
    const int64_t reduced = ((static_cast<int64_t>(degrees) % 360) + 360) % 360;
    const double radians = static_cast<double>(reduced) * M_PI / 180.0;
    EXPECT_NEAR(vkSinDeg(degrees), std::sin(radians), 1e-15) << degrees;
    EXPECT_NEAR(vkCosDeg(degrees), std::cos(radians), 1e-15) << degrees;
  }
}

TEST(VKernelMaths, PointsAndVectors) {
  VkPoint a = P(1, 2, 3), b = P(1, 2, 3);
  b.unused = 7;
  EXPECT_NE(vkPointsEqual(&a, &b), 0);  // the unused bytes do not count
  b.z = 3.0001f;
  EXPECT_EQ(vkPointsEqual(&a, &b), 0);
  VkPoint target{0, 0, 0, 0xDEADBEEFu};
  vkPointCopy(&target, &a);
  EXPECT_EQ(target.unused, 0xDEADBEEFu);
  EXPECT_NE(vkPointsEqual(&target, &a), 0);

  float zero[3] = {0, 0, 0};
  vkNormalize(zero);
  EXPECT_EQ(zero[0], 0.0f);
  EXPECT_EQ(zero[2], 0.0f);
  float v[3] = {3, 0, 4};
  vkNormalize(v);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[2], 0.8f);

  float x[3] = {1, 0, 0};
  const float y[3] = {0, 1, 0};
  vkCross(x, x, y);  // the result may be an argument
  EXPECT_EQ(x[0], 0.0f);
  EXPECT_EQ(x[1], 0.0f);
  EXPECT_EQ(x[2], 1.0f);
}

// The rotation by `degrees` about z for row vectors: (1, 0, 0) goes to (cos, sin, 0).
void RotationZ(float m[16], int32_t degrees) {
  vkMatIdentity(m);
  const float c = static_cast<float>(vkCosDeg(degrees)), s = static_cast<float>(vkSinDeg(degrees));
  m[0] = c;
  m[1] = s;
  m[4] = -s;
  m[5] = c;
}

VkPoint Apply(const float m[16], VkPoint p) {
  VkPoint q{};
  vkTransformPoint(&q, m, &p);
  return q;
}

void ExpectXyz(VkPoint p, float x, float y, float z) {
  EXPECT_EQ(p.x, x);
  EXPECT_EQ(p.y, y);
  EXPECT_EQ(p.z, z);
}

// A transformed coordinate c is ((x m[c] + y m[4 + c]) + z m[8 + c]) + m[12 + c] in double,
// cut to the finite float range, bit for bit; a NaN stays a NaN.
TEST(VKernelMaths, TransformPointIsTheDoubleSumCutToFloat) {
  auto expected = [](const float m[16], const VkPoint& p, int c) {
    const double v = static_cast<double>(p.x) * m[c] + static_cast<double>(p.y) * m[4 + c] +
                     static_cast<double>(p.z) * m[8 + c] + m[12 + c];
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(v);
  };
  auto bits = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  };
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, 3.0e38f, -3.0e38f, FLT_MAX, -FLT_MAX,
                            INFINITY, -INFINITY, NAN, 123456.789f, 1e-45f};
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> pick(0, std::size(specials) - 1);
  std::uniform_real_distribution<float> any(-1e6f, 1e6f);
  for (int round = 0; round < 20000; ++round) {
    float m[16];
    for (float& v : m) v = round % 3 == 0 ? specials[pick(random)] : any(random);
    const VkPoint p = round % 5 == 0 ? P(specials[pick(random)], specials[pick(random)], specials[pick(random)])
                                     : P(any(random), any(random), any(random));
    VkPoint q{};
    vkTransformPoint(&q, m, &p);
    const float got[3] = {q.x, q.y, q.z};
    for (int c = 0; c < 3; ++c) {
      const float want = expected(m, p, c);
      if (std::isnan(want)) {
        ASSERT_TRUE(std::isnan(got[c])) << round << " " << c;
      } else {
        ASSERT_EQ(bits(got[c]), bits(want)) << round << " " << c;
      }
    }
  }
}

TEST(VKernelMaths, MatrixConventions) {
  float r[16], s[16], m[16];
  RotationZ(r, 90);
  ExpectXyz(Apply(r, P(1, 0, 0)), 0, 1, 0);

  const float factors[3] = {2, 3, 4};
  vkMatIdentity(s);
  vkMatScale(s, factors);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s[i], i == 0 ? 2 : i == 5 ? 3 : i == 10 ? 4 : i == 15 ? 1 : 0) << i;

  vkMatMultiply(m, r, s);  // s first, then r
  ExpectXyz(Apply(m, P(1, 0, 0)), 0, 2, 0);
  vkMatMultiply(m, s, r);  // r first, then s
  ExpectXyz(Apply(m, P(1, 0, 0)), 0, 3, 0);
  float aliased[16];
  RotationZ(aliased, 90);
  vkMatMultiply(aliased, aliased, s);
  ExpectXyz(Apply(aliased, P(1, 0, 0)), 0, 2, 0);

  // Scaling a matrix scales before what it held.
  RotationZ(m, 90);
  vkMatScale(m, factors);
  ExpectXyz(Apply(m, P(1, 0, 0)), 0, 2, 0);

  // The last row translates; vkMatSet takes the values in index order.
  const float values[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  vkMatSet(m, values);
  EXPECT_EQ(m[13], 6.0f);
  ExpectXyz(Apply(m, P(1, 2, 3)), 6, 8, 10);
}

struct Sink {
  std::vector<std::string> chunks;
  int32_t failOn = 0;  // the chunk number (from 1) that is refused, 0 for none
  int32_t failure = -14;
};

int32_t Collect(const void* bytes, int32_t count, void* data) {
  auto* sink = static_cast<Sink*>(data);
  if (static_cast<int32_t>(sink->chunks.size()) + 1 == sink->failOn) {
    sink->chunks.push_back("<refused>");
    return sink->failure;
  }
  sink->chunks.emplace_back(static_cast<const char*>(bytes), static_cast<size_t>(count));
  return 0;
}

TEST(VKernelWriter, FlushesFullBuffersAndTheRestOnClose) {
  Sink sink;
  BufferedWriter w;
  vkWriterInit(&w);
  ASSERT_EQ(vkWriterOpen(&w, 4, Collect, &sink), 1);
  EXPECT_EQ(vkWrite(&w, "ab", 2), 1);
  EXPECT_EQ(vkWrite(&w, "cdefghijklm", 11), 1);
  EXPECT_EQ(vkWrite(&w, "", 0), 1);
  EXPECT_EQ(sink.chunks, (Lines{"abcd", "efgh", "ijkl"}));
  EXPECT_EQ(vkWriterClose(&w), 1);
  EXPECT_EQ(sink.chunks, (Lines{"abcd", "efgh", "ijkl", "m"}));
  EXPECT_EQ(vkWriterClose(&w), 1);  // twice
}

TEST(VKernelWriter, KeepsTheFirstFailure) {
  for (int32_t failure : {-14, 1, 7}) {
    Sink sink;
    sink.failOn = 2;
    sink.failure = failure;
    const int32_t kept = failure == 1 ? -1 : failure;  // 1 would read as success
    BufferedWriter w;
    vkWriterInit(&w);
    ASSERT_EQ(vkWriterOpen(&w, 4, Collect, &sink), 1);
    EXPECT_EQ(vkWrite(&w, "abcdef", 6), 1);
    EXPECT_EQ(vkWrite(&w, "gh", 2), kept);
    EXPECT_EQ(vkWrite(&w, "ijklmnop", 8), kept);
    EXPECT_EQ(vkWriterClose(&w), kept);
    EXPECT_EQ(sink.chunks, (Lines{"abcd", "<refused>"}));  // nothing after the failure
  }
}

TEST(VKernelWriter, OpenFailures) {
  Sink sink;
  BufferedWriter w;
  vkWriterInit(&w);
  EXPECT_EQ(vkWriterOpen(&w, 0, Collect, &sink), -1);
  EXPECT_EQ(vkWriterOpen(&w, 16, nullptr, &sink), -1);
  vkFaultFailNth(kVkFaultWriterOpen, 1);
  EXPECT_EQ(vkWriterOpen(&w, 16, Collect, &sink), -1);
  EXPECT_EQ(vkFaultCalls(kVkFaultWriterOpen), 1);
  vkFaultFailNth(kVkFaultWriterOpen, 0);
  EXPECT_EQ(vkWrite(&w, "x", 1), -1);
  EXPECT_EQ(vkWriterClose(&w), 1);
  EXPECT_EQ(vkWriterClose(&w), 1);
  EXPECT_TRUE(sink.chunks.empty());
}

TEST(VKernelFaults, AddFailsWholeAndIsCounted) {
  TextObjectRecord text{{68, kObjectText, 2, 0}, P(3, 4), 0, 0, 0, 1, 1, 0, 0, 0, "T"};
  const LineObjectRecord line = Line(P(1, 1), P(2, 2));
  const ArcObjectRecord arc = Arc(P(0, 0), 1, 1, 0, P(1, 0), P(0, 1));
  PolygonObjectRecord polygon{{88, kObjectPolygon, 1, 0}, {P(0, 0), P(1, 0), P(1, 1), P(0, 1)}, 0, 0};
  PenRecord pen{24, 1, 0, 1, 0, 5};
  BrushRecord brush{20, 1, 0, 5, 0};
  FontRecord font{};
  struct Case {
    const char* name;
    int32_t (*add)(VectorDrawing*, const void*);
    const void* record;
  } cases[] = {{"line", vkAddLine, &line},          {"arc", vkAddArc, &arc},
               {"polygon", vkAddPolygon, &polygon}, {"text", vkAddText, &text},
               {"pen", vkAddPen, &pen},             {"brush", vkAddBrush, &brush},
               {"font", vkAddFont, &font}};
  for (const Case& c : cases) {
    test::Drawing d;
    vkFaultFailNth(kVkFaultAdd, 1);
    vkFaultFailNth(kVkFaultAppend, 0);
    EXPECT_EQ(c.add(&d.d, c.record), -1) << c.name;
    EXPECT_EQ(d.ObjectCount() + d.d.points.count + d.d.pens.count + d.d.brushes.count +
                  d.d.fonts.count,
              0)
        << c.name;
    EXPECT_GE(c.add(&d.d, c.record), 0) << c.name;  // only the first call fails
    EXPECT_EQ(vkFaultCalls(kVkFaultAdd), 2) << c.name;
    EXPECT_EQ(vkFaultCalls(kVkFaultAppend), 0) << c.name;  // its own appends do not count
  }
  vkFaultFailNth(kVkFaultAdd, 0);
}

TEST(VKernelFaults, AppendAndReaderOpen) {
  GrowableArray a;
  vkArrayInit(&a, sizeof(int32_t), 8);
  const int32_t v = 1;
  vkFaultFailNth(kVkFaultAppend, 2);
  EXPECT_EQ(vkArrayAppend(&a, &v, sizeof v), 1);
  EXPECT_EQ(vkArrayAppend(&a, &v, sizeof v), 0);
  EXPECT_EQ(vkArrayAppend(&a, &v, sizeof v), 1);
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(vkFaultCalls(kVkFaultAppend), 3);
  vkFaultFailNth(kVkFaultAppend, 0);
  vkArrayFree(&a);

  GroupReader reader;
  vkReaderInit(&reader);
  vkFaultFailNth(kVkFaultReaderOpen, 1);
  EXPECT_EQ(vkReaderOpen(&reader, 0), -1);
  EXPECT_EQ(reader.state, nullptr);
  vkFaultFailNth(kVkFaultReaderOpen, 0);
  vkReaderClose(&reader);  // after a failed open
  vkReaderClose(&reader);
}

TEST(VKernelFaults, SettingsBelongToTheThread) {
  vkFaultFailNth(kVkFaultAdd, 1);
  int32_t otherStatus = 0, otherCalls = -1;
  std::thread other([&] {
    test::Drawing d;
    PenRecord pen{24, 1, 0, 1, 0, 5};
    otherStatus = vkAddPen(&d.d, &pen);
    otherCalls = vkFaultCalls(kVkFaultAdd);
  });
  other.join();
  EXPECT_EQ(otherStatus, 0);
  EXPECT_EQ(otherCalls, 1);
  EXPECT_EQ(vkFaultCalls(kVkFaultAdd), 0);
  vkFaultFailNth(kVkFaultAdd, 0);
}

}  // namespace
