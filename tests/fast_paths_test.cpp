// The short cuts taken for speed give the answers of the general paths: three-column group
// codes and the four-digit float parse of the group reader, the layer index of the colour
// resolution and the LAYER table, the shared pen cache, the writer's six-decimal numbers
// and the CR LF translation of text-mode writes; the code slots of the shared group loop.
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/rk.h"
#include "host/status.h"
#include "host/vk.h"
#include "reader/context.h"
#include "reader/groups.h"
#include "reader/layer_index.h"
#include "tests/support.h"

namespace {

constexpr int32_t kBlock = test::FileReader::kBlock;
using Reader = test::FileReader;

TEST(ReaderFastPaths, GroupCodesInEveryForm) {
  struct Case {
    const char* line;  // with its line end
    int32_t code;
  } cases[] = {
      {"  0\n", 0},     {" 10\n", 10},    {"330\n", 330},    {"  0\r\n", 0},   {"100\r\n", 100},
      {"  0\r", 0},     {"0\n", 0},       {" 8 \n", 8},      {"+62\n", 62},    {" -1\n", -1},
      {"007\n", 7},     {"1071\n", 1071}, {"   \n", 0},      {" 1 0\n", 1},    {"12a\n", 12},
      {"\t10\n", 10},   {"  9\n", 9},      {"8\n", 8},       {"62\n", 62},     {"08\r\n", 8},
      {"5\r\n", 5},     {"7\r", 7},       {"42\r", 42},     {"4 \n", 4},      {"6x\n", 6},
  };
  std::string file;
  for (const Case& c : cases) file += std::string(c.line) + "VALUE\n";
  Reader reader(file);
  ASSERT_EQ(reader.opened, 1);
  char value[kVkTextBufferSize];
  for (const Case& c : cases) {
    int32_t code = -99;
    ASSERT_NE(vkReadInt(&reader.r, &code), 0) << c.line;
    EXPECT_EQ(code, c.code) << '"' << c.line << '"';
    ASSERT_NE(vkReadString(&reader.r, value), 0) << c.line;
    EXPECT_STREQ(value, "VALUE") << c.line;
  }
}

// The group loop's code slots find what a scan of the table would: the first entry of a
// code, codes past the slots, entries of a table longer than the slots can name, common's
// 8, 62 and 67 ahead of the table, and every other group read and dropped.
TEST(ReaderFastPaths, GroupLoopFindsTheFieldsAScanWould) {
  struct State {
    int32_t first, high, last, eight, paper;
    float twice;
    char name[kVkTextBufferSize];
  };
  std::vector<GroupField> fields = {
      {40, kFieldFloat, offsetof(State, twice)}, {40, kFieldInt, offsetof(State, first)},
      {230, kFieldInt, offsetof(State, high)},   {2, kFieldString, offsetof(State, name)},
      {8, kFieldInt, offsetof(State, eight)},    {67, kFieldInt, offsetof(State, paper)},
  };
  while (fields.size() < 300) fields.push_back({1071, kFieldInt, offsetof(State, first)});
  fields.push_back({71, kFieldInt, offsetof(State, last)});  // past every slot
  const std::string groups =
      " 40\n2.5\n230\n17\n  2\nNAME\n 71\n9\n  5\nABC\n 62\n3\n  8\n0\n 67\n1\n 99\n1\n-5\nx\n1071\n4\n  0\nEOF\n";
  for (const bool withCommon : {false, true}) {
    Reader reader(groups);
    ASSERT_EQ(reader.opened, 1);
    State state;
    memset(&state, 0, sizeof state);
    state.eight = -1;
    CommonGroups common;
    InitCommonGroups(&common);
    ASSERT_EQ(ReadEntityGroups(&reader.r, withCommon ? &common : nullptr, fields.data(),
                               static_cast<int32_t>(fields.size()), &state, nullptr),
              kStatusOk);
    EXPECT_EQ(state.twice, 2.5f);
    EXPECT_EQ(state.high, 17);
    EXPECT_STREQ(state.name, "NAME");
    EXPECT_EQ(state.last, 9);
    EXPECT_EQ(state.first, 4);  // 1071's first entry
    EXPECT_EQ(state.eight, withCommon ? -1 : 0);
    EXPECT_EQ(state.paper, withCommon ? 0 : 1);
    EXPECT_EQ(common.paperSpace, withCommon ? 1 : 0);
    EXPECT_STREQ(common.layer, withCommon ? "0" : "");
    EXPECT_EQ(common.color, withCommon ? 3 : kColorAbsent);
    int32_t code = -1;
    ASSERT_NE(vkReadInt(&reader.r, &code), 0);
    EXPECT_EQ(code, 0);  // pushed back
  }
}

// A hook is called after every group, or only after those of the codes its table names;
// a status other than 1 from it ends the loop there either way.
TEST(ReaderFastPaths, HookCalledAfterTheGroupsItsTableNames) {
  struct State {
    float x;
    std::vector<int32_t> seen;
    int32_t answer;  // what the hook gives
  };
  static constexpr GroupField kFields[] = {{10, kFieldFloat, offsetof(State, x)}};
  static constexpr GroupTable kAll = MakeGroupTable(kFields);
  static constexpr GroupTable kSome = HookOnly(MakeGroupTable(kFields), {10, 1001});
  static constexpr GroupTable kLow = HookOnly(MakeGroupTable(kFields), {8});
  const std::string groups = "  5\nAB\n  8\nL\n 10\n1.5\n 62\n3\n1001\nAPP\n330\nCD\n 10\n2\n  0\nEOF\n";
  struct Case {
    const GroupTable* table;
    int32_t answer;
    std::vector<int32_t> seen;
    float x;  // the value of 10 when the loop ends
  } cases[] = {
      {&kAll, kStatusOk, {5, 8, 10, 62, 1001, 330, 10}, 2.0f},
      {&kSome, kStatusOk, {10, 1001, 330, 10}, 2.0f},  // codes past the slots all count as named
      {&kLow, kStatusOk, {8}, 2.0f},
      {&kSome, kStatusNoMemory, {10}, 1.5f},  // the first call's status ends the loop
  };
  for (const Case& c : cases) {
    Reader reader(groups);
    ASSERT_EQ(reader.opened, 1);
    State state{};
    state.answer = c.answer;
    CommonGroups common;
    InitCommonGroups(&common);
    auto note = [](void* s, int32_t code) {
      static_cast<State*>(s)->seen.push_back(code);
      return static_cast<State*>(s)->answer;
    };
    EXPECT_EQ(ReadTableGroups(&reader.r, &common, c.table, &state, note), c.answer);
    EXPECT_EQ(state.seen, c.seen);
    EXPECT_EQ(state.x, c.x);
    EXPECT_STREQ(common.layer, "L");
  }
}

TEST(ReaderFastPaths, CodesAcrossTheBlockBoundary) {
  // A code line that starts 1 to 5 bytes before the end of the first block.
  for (int32_t before = 1; before <= 5; ++before) {
    std::string file(static_cast<size_t>(kBlock - before - 1), 'x');
    file += "\n 10\r\n1.5\n";
    Reader reader(file);
    char line[kVkTextBufferSize];
    ASSERT_NE(vkReadText(&reader.r, line), 0);
    int32_t code = -1;
    ASSERT_NE(vkReadInt(&reader.r, &code), 0) << before;
    EXPECT_EQ(code, 10) << before;
    float value = 0;
    ASSERT_NE(vkReadFloat(&reader.r, &value), 0) << before;
    EXPECT_EQ(value, 1.5f) << before;
  }
}

// Decimal texts of every shape a writer produces, read back as strtof reads them (glibc's
// strtof rounds correctly).
TEST(ReaderFastPaths, FloatsAgreeWithCorrectRounding) {
  std::mt19937 rng(20261222);
  std::vector<std::string> texts = {"4523.125000", "0.0078125", "-0.000001", "1234.5678", "0.5",
                                    "100000000", "123456789", "1234567890123456789", "0.000000",
                                    "-0.0", "99999999.99999999", "1e10", "3.4028234e38",
                                    "1.17549435e-38", "16777217", "0.100000001490116119384765625",
                                    // halfway between two floats, the tie going to the even one
                                    "16777219", "-33554438", "33554434", "16777217.000", "-134217740.0",
                                    "268435464", "2147483.5", "8388608.5", "8388609.5"};
  char buffer[64];
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 17);
    const int decimals = static_cast<int>(rng() % 10);
    std::string mantissa;
    for (int d = 0; d < digits; ++d) mantissa += static_cast<char>('0' + rng() % 10);
    std::string text = (rng() % 3 == 0 ? "-" : "") + mantissa;
    if (decimals > 0 && decimals < digits) text.insert(text.size() - decimals, ".");
    if (rng() % 5 == 0) {
      snprintf(buffer, sizeof buffer, "E%+d", static_cast<int>(rng() % 40) - 20);
      text += buffer;
    }
    texts.push_back(text);
  }
  std::string file;
  for (const std::string& t : texts) file += t + "\n";
  Reader reader(file);
  for (const std::string& t : texts) {
    float value = 0;
    ASSERT_NE(vkReadFloat(&reader.r, &value), 0) << t;
    float expected = strtof(t.c_str(), nullptr);
    if (std::isinf(expected)) expected = expected < 0 ? -3.40282347e38f : 3.40282347e38f;
    EXPECT_EQ(value, expected) << t;
  }
}

// The index must answer as the scan does: the first layer of a name (ignoring case), 7 for
// an unknown one, also once it has grown several times and for layers stored without it.
TEST(LayerIndex, FirstRecordWinsIgnoringCase) {
  std::string records;
  std::vector<std::pair<std::string, int>> expected;
  for (int i = 0; i < 300; ++i) {
    std::string name = "Layer_" + std::to_string(i);
    records += test::Pairs({{0, "LAYER"}, {2, name}, {70, "0"}, {62, std::to_string(1 + i % 250)}});
    expected.push_back({name, 1 + i % 250});
    if (i % 7 == 0) {  // the same name in capitals later on: dropped
      for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      records += test::Pairs({{0, "LAYER"}, {2, name}, {62, "254"}});
    }
  }
  const std::string tables = test::Pairs({{0, "TABLE"}, {2, "LAYER"}}) + records + test::Pairs({{0, "ENDTAB"}});
  std::string body;
  for (const auto& [name, color] : expected) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    body += test::Pairs({{0, "LINE"}, {8, lower}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}});
  }
  body += test::Pairs({{0, "LINE"}, {8, "NOT_A_LAYER"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}});
  test::Drawing drawing;
  ASSERT_EQ(test::LoadText(test::File("", tables, "", body), &drawing), kStatusOk);
  ASSERT_EQ(drawing.ObjectCount(), static_cast<int32_t>(expected.size()) + 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(drawing.Object(static_cast<int32_t>(i))->colour, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(drawing.Object(static_cast<int32_t>(expected.size()))->colour, 7);
}

TEST(LayerIndex, LayersStoredWithoutTheIndexAreScanned) {
  DxfLoadContext context;
  context.vectorTarget = 1;
  InitLoadContext(&context);
  LayerEntry layer;
  memset(&layer, 0, sizeof layer);
  strcpy(layer.name, "Direct");
  layer.color = 3;
  ASSERT_EQ(vkArrayAppend(&context.layers, &layer, sizeof layer), 1);
  strcpy(layer.name, "Indexed");
  layer.color = 4;
  ASSERT_EQ(vkArrayAppend(&context.layers, &layer, sizeof layer), 1);
  EXPECT_EQ(IndexLayer(&context, 1), kStatusOk);  // not from the first: no index, a scan
  EXPECT_EQ(FindLayer(&context, "DIRECT"), 0);
  EXPECT_EQ(FindLayer(&context, "indexed"), 1);
  EXPECT_EQ(FindLayer(&context, "other"), -1);
  FreeLoadContext(&context);
}

TEST(PenCache, AlternatingAndCopiedPensKeepTheirIndices) {
  test::Drawing drawing;
  PenRecord a = {24, 1, 0, 1, 0, 0x0000FF};
  PenRecord b = a;
  b.colour = 0x00FF00;
  EXPECT_EQ(vkAddPen(&drawing.d, &a), 0);
  EXPECT_EQ(vkAddPen(&drawing.d, &a), 0);
  EXPECT_EQ(vkAddPen(&drawing.d, &b), 1);
  EXPECT_EQ(vkAddPen(&drawing.d, &a), 0);
  EXPECT_EQ(vkAddPen(&drawing.d, &b), 1);
  test::Drawing copy;
  ASSERT_EQ(vkDrawingCopy(&copy.d, &drawing.d), 1);
  EXPECT_EQ(vkAddPen(&copy.d, &b), 1);
  EXPECT_EQ(vkAddPen(&copy.d, &a), 0);
  EXPECT_EQ(copy.d.pens.count, 2);
}

// fltSave writes every coordinate as printf's "%f" would.
TEST(WriterNumbers, SixDecimalsAsPrintf) {
  std::vector<float> values = {0.0f, -0.0f, 0.0078125f, -0.0078125f, 0.5f, 1.0f / 3, 2.5e-7f,
                               7.62939453125e-06f, 1e-5f, 1e-9f, 123456.789f, -4523.125f,
                               16777216.0f, 2147483520.0f, 4294967040.0f, 1e20f, -3.4e38f};
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    const uint32_t bits = rng();
    float f;
    memcpy(&f, &bits, sizeof f);
    if (std::isfinite(f)) values.push_back(f);
    values.push_back(std::uniform_real_distribution<float>(-20000, 20000)(rng));
  }
  if (values.size() % 2) values.push_back(1.0f);
  test::Drawing drawing;
  PenRecord pen = {24, 1, 0, 1, 0, 0xFFFFFF};
  const int32_t penIndex = vkAddPen(&drawing.d, &pen);
  std::vector<std::string> expected;
  char text[400];
  for (size_t i = 0; i + 1 < values.size(); i += 2) {
    LineObjectRecord line;
    memset(&line, 0, sizeof line);
    line.header = {static_cast<int32_t>(sizeof line), kObjectLine, 7, 0};
    line.start = {values[i], values[i + 1], 0.0f, 0};
    line.end = {values[i + 1], values[i], 1.0f, 0};  // never equal: no POINT
    line.pen = penIndex;
    ASSERT_EQ(vkAddLine(&drawing.d, &line), 1);
    for (float v : {values[i], values[i + 1], 0.0f, values[i + 1], values[i], 1.0f}) {
      snprintf(text, sizeof text, "%f", static_cast<double>(v));
      expected.push_back(text);
    }
  }
  test::TempFile out;
  ASSERT_EQ(test::SaveFile(&drawing.d, out.path()), kStatusOk);
  const std::string saved = out.Read();
  // The ENTITIES section: every value after a code 10 to 31 is a coordinate, in order.
  const size_t entities = saved.find("ENTITIES");
  ASSERT_NE(entities, std::string::npos);
  std::vector<std::string> lines;
  size_t at = entities;
  while (at < saved.size()) {
    size_t end = saved.find('\n', at);
    if (end == std::string::npos) end = saved.size();
    std::string line = saved.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  std::vector<std::string> coordinates;
  for (size_t i = 0; i + 1 < lines.size(); i += 1) {
    const int code = atoi(lines[i].c_str());
    if (lines[i].find_first_not_of("0123456789 ") == std::string::npos && code >= 10 && code <= 31) {
      coordinates.push_back(lines[i + 1]);
      ++i;
    }
  }
  EXPECT_EQ(coordinates, expected);
}

// A text-mode write turns every LF into CR LF, wherever the LF falls in the buffers.
TEST(TextModeWrite, EveryLfBecomesCrLf) {
  std::string bytes;
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) bytes += rng() % 6 == 0 ? '\n' : static_cast<char>('a' + rng() % 26);
  bytes += "\n\n\n";
  std::string expected;
  for (char c : bytes) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  test::TempFile out;
  const int32_t file = rkOpen(out.path().c_str(), kRkOpenText | kRkOpenCreate | kRkOpenTruncate | kRkOpenReadWrite,
                              kRkPermissionRead | kRkPermissionWrite);
  ASSERT_GE(file, 0);
  size_t at = 0;
  for (int32_t piece : {1, 2047, 2048, 2049, 4096, 3, 9000}) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(piece), bytes.size() - at));
    ASSERT_EQ(rkWrite(file, bytes.data() + at, n), n);
    at += static_cast<size_t>(n);
  }
  ASSERT_EQ(rkWrite(file, bytes.data() + at, static_cast<int32_t>(bytes.size() - at)),
            static_cast<int32_t>(bytes.size() - at));
  ASSERT_EQ(rkClose(file), 0);
  EXPECT_EQ(out.Read(), expected);
}

}  // namespace
