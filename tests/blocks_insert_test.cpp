// Block definitions (ReadBlock, FindBlock) and their expansion by INSERT.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "entities/entities.h"
#include "host/records.h"
#include "host/rk.h"
#include "host/status.h"
#include "host/vk.h"
#include "kernels/raster/rk_faults.h"
#include "kernels/vector/vk_faults.h"
#include "reader/context.h"
#include "tests/support.h"

namespace {

using Groups = test::PairList;
using test::Num;

struct P3 {
  double x, y, z;
};

std::string BlockDef(const std::string& name, P3 base, const std::string& body) {
  return test::Pairs({{0, "BLOCK"}, {8, "0"}, {2, name}, {70, "0"}, {10, Num(base.x)},
                      {20, Num(base.y)}, {30, Num(base.z)}}) +
         body + test::Pairs({{0, "ENDBLK"}, {8, "0"}});
}

std::string LineEnt(P3 a, P3 b, const Groups& extra = {}) {
  Groups g = {{0, "LINE"}, {8, "0"}};
  g.insert(g.end(), extra.begin(), extra.end());
  Groups coords = {{10, Num(a.x)}, {20, Num(a.y)}, {30, Num(a.z)},
                   {11, Num(b.x)}, {21, Num(b.y)}, {31, Num(b.z)}};
  g.insert(g.end(), coords.begin(), coords.end());
  return test::Pairs(g);
}

std::string InsertEnt(const std::string& name, const Groups& groups) {
  Groups g = {{0, "INSERT"}, {8, "0"}, {2, name}};
  g.insert(g.end(), groups.begin(), groups.end());
  return test::Pairs(g);
}

// A file with the given blocks and entities; no header, no tables.
std::string FileOf(const std::string& blocks, const std::string& entities,
                   const std::string& header = "", const std::string& tables = "") {
  return test::File(header, tables, blocks, entities);
}

struct Seg {
  P3 a, b;
};

P3 Pt(const VkPoint& p) { return P3{p.x, p.y, p.z}; }

VkPoint PointOf(const VectorDrawing* d, int32_t index) {
  const auto* p = static_cast<const VkPoint*>(vkArrayGet(&d->points, index));
  return p ? *p : VkPoint{NAN, NAN, NAN, 0};
}

std::vector<const ObjectHeader*> ObjectsOf(const VectorDrawing* d, int32_t kind) {
  std::vector<const ObjectHeader*> out;
  for (int32_t i = 0; i < d->objects.count; ++i) {
    const auto* o = static_cast<const ObjectHeader*>(vkArrayGet(&d->objects, i));
    if (o && o->kind == kind) out.push_back(o);
  }
  return out;
}

std::vector<Seg> LinesOf(const VectorDrawing* d) {
  std::vector<Seg> out;
  for (const ObjectHeader* o : ObjectsOf(d, kObjectLine)) {
    const auto* l = reinterpret_cast<const StoredLine*>(o);
    out.push_back(Seg{Pt(PointOf(d, l->start)), Pt(PointOf(d, l->end))});
  }
  return out;
}

bool Near(const P3& p, const P3& q, double tol = 1e-4) {
  return fabs(p.x - q.x) <= tol && fabs(p.y - q.y) <= tol && fabs(p.z - q.z) <= tol;
}

std::string Show(const P3& p) { return "(" + Num(p.x) + ", " + Num(p.y) + ", " + Num(p.z) + ")"; }

std::string Show(const std::vector<Seg>& segs) {
  std::string out;
  for (const Seg& s : segs) out += Show(s.a) + "-" + Show(s.b) + " ";
  return out;
}

// The two lists hold the same segments, each end within the tolerance, in any order.
::testing::AssertionResult SameSegments(const std::vector<Seg>& actual,
                                        const std::vector<Seg>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "got " << actual.size() << " segments: "
                                         << Show(actual) << "\nwanted " << Show(expected);
  }
  std::vector<bool> used(actual.size(), false);
  for (const Seg& e : expected) {
    bool found = false;
    for (size_t i = 0; i < actual.size() && !found; ++i) {
      if (!used[i] && Near(actual[i].a, e.a) && Near(actual[i].b, e.b)) used[i] = found = true;
    }
    if (!found) {
      return ::testing::AssertionFailure() << "missing " << Show(e.a) << "-" << Show(e.b)
                                           << "\ngot " << Show(actual);
    }
  }
  return ::testing::AssertionSuccess();
}

// A whole read through ReadDxf, keeping the context (and so the block table) to look at.
struct Parsed {
  DxfLoadContext context;
  int32_t status = 0;
  explicit Parsed(const std::string& dxf, int32_t probe = 0) {
    memset(&context, 0, sizeof context);
    InitLoadContext(&context);
    test::TempFile file(dxf);
    const int32_t handle = rkOpen(file.path().c_str(), kRkOpenBinary, kRkPermissionRead);
    status = handle >= 0 ? ReadDxf(&context, handle, probe) : -1000;
    if (handle >= 0) rkClose(handle);
  }
  ~Parsed() { FreeLoadContext(&context); }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  VectorDrawing* Block(const char* name, VkPoint* base = nullptr) {
    VkPoint scratch;
    return FindBlock(&context, name, base ? base : &scratch);
  }
};

// ReadBlock on its own, with the reader just after a "BLOCK" pair, as the parser calls it.
class BlockReading {
 public:
  explicit BlockReading(const std::string& text) : file_(text) {
    memset(&context_, 0, sizeof context_);
    InitLoadContext(&context_);
    context_.mainDrawing = 1;
    context_.blocks = static_cast<BlockEntry*>(rkAlloc(sizeof(BlockEntry) * kInitialBlockSlots));
    memset(context_.blocks, 0, sizeof(BlockEntry) * kInitialBlockSlots);
    context_.blockCapacity = kInitialBlockSlots;
    handle_ = rkOpen(file_.path().c_str(), kRkOpenBinary, kRkPermissionRead);
    vkReaderInit(&reader_);
    opened_ = handle_ >= 0 && vkReaderOpen(&reader_, handle_) == kStatusOk;
  }
  ~BlockReading() {
    vkReaderClose(&reader_);
    if (handle_ >= 0) rkClose(handle_);
    FreeLoadContext(&context_);
  }
  BlockReading(const BlockReading&) = delete;
  BlockReading& operator=(const BlockReading&) = delete;

  int32_t Read() { return opened_ ? ReadBlock(&reader_, &context_) : -1000; }
  int32_t SkipPair() {
    int32_t code = 0;
    char value[kTextBufferSize];
    return ReadNextPair(&reader_, &context_, &code, value);
  }
  DxfLoadContext& context() { return context_; }

 private:
  test::TempFile file_;
  DxfLoadContext context_;
  GroupReader reader_;
  int32_t handle_ = -1;
  bool opened_ = false;
};

// Lines of the main drawing after a whole load.
std::vector<Seg> LoadLines(const std::string& dxf, int32_t* status = nullptr) {
  test::Drawing drawing;
  const int32_t s = test::LoadText(dxf, &drawing);
  if (status) *status = s;
  return LinesOf(&drawing.d);
}

const std::string kUnitLine = LineEnt({0, 0, 0}, {1, 0, 0});

// ---------------------------------------------------------------------------------------
// ReadBlock and FindBlock

TEST(BlockTable, StoresNameBasePointAndObjectsInItsOwnDrawing) {
  Parsed parsed(FileOf(BlockDef("DOOR", {1, 2, 0}, kUnitLine), ""));
  ASSERT_EQ(parsed.status, kStatusOk);
  ASSERT_EQ(parsed.context.blockCount, 1);
  VkPoint base = {};
  VectorDrawing* door = parsed.Block("door", &base);
  ASSERT_NE(door, nullptr);
  EXPECT_TRUE(Near(Pt(base), {1, 2, 0}));
  EXPECT_TRUE(SameSegments(LinesOf(door), {{{0, 0, 0}, {1, 0, 0}}}));
  EXPECT_EQ(parsed.context.drawing.objects.count, 0);
  EXPECT_EQ(parsed.context.mainDrawing, 1);
}

TEST(BlockTable, FirstDefinitionOfANameWins) {
  Parsed parsed(FileOf(BlockDef("DOOR", {0, 0, 0}, kUnitLine) +
                           BlockDef("door", {5, 5, 0}, LineEnt({7, 7, 0}, {8, 8, 0})),
                       ""));
  ASSERT_EQ(parsed.status, kStatusOk);
  EXPECT_EQ(parsed.context.blockCount, 1);
  VkPoint base = {};
  VectorDrawing* door = parsed.Block("Door", &base);
  ASSERT_NE(door, nullptr);
  EXPECT_TRUE(Near(Pt(base), {0, 0, 0}));
  EXPECT_TRUE(SameSegments(LinesOf(door), {{{0, 0, 0}, {1, 0, 0}}}));
}

TEST(BlockTable, GrowsBeyondItsFirstSlotsAndFindsEveryBlock) {
  constexpr int kBlocks = 300;
  std::string blocks;
  for (int i = 0; i < kBlocks; ++i) {
    blocks += BlockDef("B" + std::to_string(i), {0, 0, 0}, LineEnt({double(i), 0, 0}, {double(i), 1, 0}));
  }
  std::string entities;
  for (int i = 0; i < kBlocks; ++i) entities += InsertEnt("b" + std::to_string(i), {{10, "0"}, {20, "5"}});
  Parsed parsed(FileOf(blocks, entities));
  ASSERT_EQ(parsed.status, kStatusOk);
  ASSERT_EQ(parsed.context.blockCount, kBlocks);
  EXPECT_GE(parsed.context.blockCapacity, kBlocks);
  for (int i = 0; i < kBlocks; ++i) {
    VectorDrawing* block = parsed.Block(("B" + std::to_string(i)).c_str());
    ASSERT_NE(block, nullptr) << i;
    ASSERT_TRUE(SameSegments(LinesOf(block), {{{double(i), 0, 0}, {double(i), 1, 0}}})) << i;
  }
  // Every INSERT found its block, the last ones too.
  std::vector<Seg> expected;
  for (int i = 0; i < kBlocks; ++i) expected.push_back({{double(i), 5, 0}, {double(i), 6, 0}});
  EXPECT_TRUE(SameSegments(LinesOf(&parsed.context.drawing), expected));
}

TEST(BlockTable, NameComesFromTheLaterOfGroups2And3AndMayBeEmpty) {
  const std::string body = kUnitLine;
  Parsed parsed(FileOf(test::Pairs({{0, "BLOCK"}, {2, "FIRST"}, {3, "SECOND"}, {10, "1"}}) + body +
                           test::Pairs({{0, "ENDBLK"}}) + test::Pairs({{0, "BLOCK"}, {10, "2"}}) +
                           body + test::Pairs({{0, "ENDBLK"}}),
                       ""));
  ASSERT_EQ(parsed.status, kStatusOk);
  EXPECT_EQ(parsed.Block("FIRST"), nullptr);
  EXPECT_NE(parsed.Block("second"), nullptr);
  VkPoint base = {};
  EXPECT_NE(parsed.Block("", &base), nullptr);
  EXPECT_TRUE(Near(Pt(base), {2, 0, 0}));
}

TEST(BlockTable, EntitiesStartOnlyAtCodeZero) {
  // 8/LINE inside the skipped SPLINE is a layer name, not an entity; 0/line is one.
  const std::string body = test::Pairs({{0, "SPLINE"}, {8, "LINE"}, {10, "5"}, {20, "5"},
                                        {11, "6"}, {21, "6"}, {0, "line"}, {10, "1"}, {20, "2"},
                                        {11, "3"}, {21, "4"}});
  Parsed parsed(FileOf(BlockDef("B", {0, 0, 0}, body), ""));
  ASSERT_EQ(parsed.status, kStatusOk);
  VectorDrawing* block = parsed.Block("B");
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(SameSegments(LinesOf(block), {{{1, 2, 0}, {3, 4, 0}}}));
}

TEST(BlockTable, PairLeftByAnEntityReaderIsSeenByTheBlock) {
  // A POLYLINE whose vertices run straight into ENDBLK leaves that pair behind; the block
  // must end there and the next definition must be read as one.
  const std::string polyline =
      test::Pairs({{0, "POLYLINE"}, {8, "0"}, {66, "1"}, {70, "0"}, {0, "VERTEX"}, {8, "0"},
                   {10, "0"}, {20, "0"}, {0, "VERTEX"}, {8, "0"}, {10, "1"}, {20, "1"}});
  const std::string blocks =
      test::Pairs({{0, "BLOCK"}, {2, "P"}, {10, "0"}, {20, "0"}}) + polyline +
      test::Pairs({{0, "ENDBLK"}}) + BlockDef("NEXT", {0, 0, 0}, kUnitLine);
  Parsed parsed(FileOf(blocks, InsertEnt("NEXT", {{10, "3"}})));
  ASSERT_EQ(parsed.status, kStatusOk);
  EXPECT_EQ(parsed.context.blockCount, 2);
  EXPECT_NE(parsed.Block("P"), nullptr);
  EXPECT_TRUE(SameSegments(LinesOf(&parsed.context.drawing), {{{3, 0, 0}, {4, 0, 0}}}));
}

TEST(BlockTable, ProbeSkipsTextsButConvertsMTexts) {
  const std::string body =
      test::Pairs({{0, "TEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "1"}, {1, "plain"},
                   {0, "MTEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "1"}, {1, "multi"}});
  for (const int32_t probe : {0, 1}) {
    Parsed parsed(FileOf(BlockDef("T", {0, 0, 0}, body), ""), probe);
    ASSERT_EQ(parsed.status, kStatusOk);
    VectorDrawing* block = parsed.Block("T");
    ASSERT_NE(block, nullptr);
    std::vector<std::string> texts;
    for (const ObjectHeader* o : ObjectsOf(block, kObjectText)) {
      const char* t = reinterpret_cast<const StoredText*>(o)->text;
      texts.push_back(t ? t : "(null)");
    }
    const std::vector<std::string> expected =
        probe ? std::vector<std::string>{"multi"} : std::vector<std::string>{"plain", "multi"};
    EXPECT_EQ(texts, expected) << "probe " << probe;
  }
}

TEST(BlockTable, CopiesOutsideTheHeaderExtentsAreKept) {
  const std::string header = test::Pairs({{9, "$EXTMIN"}, {10, "0"}, {20, "0"}, {30, "0"},
                                          {9, "$EXTMAX"}, {10, "10"}, {20, "10"}, {30, "0"}});
  const std::string blocks = BlockDef("FAR", {0, 0, 0}, LineEnt({0, 0, 0}, {100, 100, 0}));
  Parsed parsed(FileOf(blocks, InsertEnt("FAR", {}) + InsertEnt("FAR", {{41, "0.05"}, {42, "0.05"}}),
                       header));
  ASSERT_EQ(parsed.status, kStatusOk);
  VectorDrawing* block = parsed.Block("FAR");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(LinesOf(block).size(), 1u);
  // The full-size copy reaches outside the extents and is kept like the small one; the
  // drawing's extents are then its geometry's.
  EXPECT_TRUE(SameSegments(LinesOf(&parsed.context.drawing),
                           {{{0, 0, 0}, {100, 100, 0}}, {{0, 0, 0}, {5, 5, 0}}}));
  EXPECT_EQ(parsed.context.drawing.extMax.x, 100.0f);
  EXPECT_EQ(parsed.context.drawing.extMax.y, 100.0f);
}

// A block's drawing costs memory in proportion to what it holds: an empty one has no
// lists, and one line takes lists of a few elements, not the main drawing's large steps.
TEST(BlockTable, BlockDrawingsHoldListsOfTheirOwnSize) {
  Parsed parsed(FileOf(BlockDef("EMPTY", {0, 0, 0}, "") + BlockDef("ONE", {0, 0, 0}, kUnitLine), ""));
  ASSERT_EQ(parsed.status, kStatusOk);
  const VectorDrawing* empty = parsed.Block("EMPTY");
  ASSERT_NE(empty, nullptr);
  for (const GrowableArray* list : {&empty->objects, &empty->points, &empty->pens, &empty->brushes, &empty->fonts}) {
    EXPECT_EQ(list->capacity, 0);
    EXPECT_EQ(list->data, nullptr);
  }
  const VectorDrawing* one = parsed.Block("ONE");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->objects.count, 1);
  EXPECT_LE(one->objects.capacity, 4);
  EXPECT_LE(one->points.capacity, 4);
  EXPECT_LE(one->pens.capacity, 4);
}

// The lookup is by a hash index: 100,000 blocks load in time linear in their number. A
// walk of the table per name takes about 80 s here (N^2 / 2 name comparisons), a linear
// load well under 1 s; the bound only tells the two apart. Later definitions of a name,
// in another case, still lose to the first.
TEST(BlockTable, HundredThousandBlocksLoadInLinearTime) {
  constexpr int kBlocks = 100000;
  std::string blocks;
  blocks.reserve(static_cast<size_t>(kBlocks) * 90);
  for (int i = 0; i < kBlocks; ++i) {
    blocks += "0\nBLOCK\n2\nBLK" + std::to_string(i) + "\n0\nLINE\n10\n" + std::to_string(i) +
              "\n20\n0\n11\n" + std::to_string(i) + "\n21\n1\n0\nENDBLK\n";
  }
  blocks += BlockDef("blk0", {0, 0, 0}, LineEnt({5, 5, 0}, {6, 6, 0}));
  const std::string entities = InsertEnt("Blk0", {{20, "10"}}) + InsertEnt("BLK99999", {{20, "10"}}) +
                               InsertEnt("blk50000", {{20, "10"}});
  test::Drawing drawing;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(test::LoadText(FileOf(blocks, entities), &drawing), kStatusOk);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20.0) << "the block lookup is not linear";
  EXPECT_TRUE(SameSegments(LinesOf(&drawing.d), {{{0, 10, 0}, {0, 11, 0}},
                                                  {{99999, 10, 0}, {99999, 11, 0}},
                                                  {{50000, 10, 0}, {50000, 11, 0}}}));
}

TEST(BlockRead, DefinitionThatRunsIntoTheEndOfTheFileFailsAndIsNotStored) {
  struct Case {
    const char* name;
    std::string text;  // what follows the "BLOCK" pair
  };
  const Case cases[] = {
      {"in the header groups", test::Pairs({{2, "CUT"}, {10, "1"}}) + "20\n"},
      {"between entities", test::Pairs({{2, "CUT"}, {10, "1"}}) + kUnitLine},
      {"inside an entity", test::Pairs({{2, "CUT"}, {0, "LINE"}, {10, "1"}}) + "20\n"},
      {"inside an INSERT", test::Pairs({{2, "CUT"}, {0, "INSERT"}, {2, "ANY"}, {10, "1"}}) + "20\n"},
  };
  for (const Case& c : cases) {
    BlockReading reading(c.text);
    EXPECT_EQ(reading.Read(), kStatusReadFailed) << c.name;
    EXPECT_EQ(reading.context().blockCount, 0) << c.name;
    EXPECT_EQ(FindBlock(&reading.context(), "CUT", nullptr), nullptr) << c.name;
    EXPECT_EQ(reading.context().mainDrawing, 1) << c.name;
  }
  // Through the whole parse the file fails and nothing is delivered.
  test::Drawing drawing;
  const int32_t status = test::LoadText("0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nCUT\n" + kUnitLine, &drawing);
  EXPECT_EQ(status, kStatusReadFailed);
  EXPECT_EQ(drawing.ObjectCount(), 0);
}

TEST(BlockRead, FailingEntityEndsTheDefinitionWithItsStatus) {
  const std::string text = test::Pairs({{2, "ONE"}}) + kUnitLine + test::Pairs({{0, "ENDBLK"}}) +
                           test::Pairs({{0, "BLOCK"}, {2, "BOMB"}}) +
                           InsertEnt("ONE", {{70, "100000"}, {71, "100000"}}) + kUnitLine +
                           test::Pairs({{0, "ENDBLK"}});
  BlockReading reading(text);
  ASSERT_EQ(reading.Read(), kStatusOk);
  ASSERT_EQ(reading.SkipPair(), kStatusOk);  // the "BLOCK" pair, as the parser would
  EXPECT_EQ(reading.Read(), kStatusNoMemory);
  EXPECT_EQ(reading.context().blockCount, 1);
  EXPECT_EQ(FindBlock(&reading.context(), "BOMB", nullptr), nullptr);
  EXPECT_EQ(reading.context().failure, kStatusNoMemory);
  EXPECT_EQ(reading.context().mainDrawing, 1);
}

// ---------------------------------------------------------------------------------------
// INSERT placement

struct PlacementCase {
  const char* name;
  P3 base;
  Seg line;        // in the block
  Groups groups;   // of the INSERT
  std::vector<Seg> expected;
};

std::vector<Seg> ArrayOf(int columns, int rows, double spacingX, double spacingY, double turn) {
  std::vector<Seg> out;
  const double c = cos(turn * M_PI / 180), s = sin(turn * M_PI / 180);
  for (int i = 0; i < columns; ++i) {
    for (int j = 0; j < rows; ++j) {
      const double dx = i * spacingX, dy = j * spacingY;
      const P3 origin = {c * dx - s * dy, s * dx + c * dy, 0};
      out.push_back({origin, {origin.x + c, origin.y + s, 0}});
    }
  }
  return out;
}

const Seg kUnit = {{0, 0, 0}, {1, 0, 0}};

TEST(InsertPlacement, PlacesTheBlockAsDxfDoes) {
  const PlacementCase cases[] = {
      PlacementCase{"plain", {0, 0, 0}, kUnit, {{10, "10"}, {20, "5"}}, {{{10, 5, 0}, {11, 5, 0}}}},
      PlacementCase{"base point", {1, 0, 0}, kUnit, {{10, "10"}, {20, "5"}}, {{{9, 5, 0}, {10, 5, 0}}}},
      PlacementCase{"uniform scale", {0, 0, 0}, kUnit,
                      {{10, "10"}, {20, "5"}, {41, "2"}, {42, "2"}, {43, "2"}}, {{{10, 5, 0}, {12, 5, 0}}}},
      PlacementCase{"rotation truncated to whole degrees", {0, 0, 0}, kUnit,
                      {{10, "10"}, {20, "5"}, {50, "90.7"}}, {{{10, 5, 0}, {10, 6, 0}}}},
      PlacementCase{"negative rotation truncated toward zero", {0, 0, 0}, kUnit,
                      {{10, "10"}, {20, "5"}, {50, "-90.7"}}, {{{10, 5, 0}, {10, 4, 0}}}},
        // p − B = (0, 0) and (2, 1); scaled (0, 0) and (4, 3); turned (0, 0) and (−3, 4).
      PlacementCase{"base point taken off before scale and rotation", {1, 2, 0},
                      {{1, 2, 0}, {3, 3, 0}},
                      {{10, "10"}, {20, "5"}, {41, "2"}, {42, "3"}, {50, "90"}},
                      {{{10, 5, 0}, {7, 9, 0}}}},
      PlacementCase{"scale before rotation", {0, 0, 0}, {{0, 0, 0}, {1, 1, 0}},
                      {{10, "10"}, {20, "5"}, {41, "2"}, {50, "90"}}, {{{10, 5, 0}, {9, 7, 0}}}},
      PlacementCase{"base point z and insertion z", {0, 0, 2}, {{0, 0, 2}, {1, 0, 2}},
                      {{10, "10"}, {20, "5"}, {30, "1"}}, {{{10, 5, 1}, {11, 5, 1}}}},
      PlacementCase{"columns along x, rows along y", {0, 0, 0}, kUnit,
                      {{70, "3"}, {71, "2"}, {44, "10"}, {45, "20"}}, ArrayOf(3, 2, 10, 20, 0)},
      PlacementCase{"array turns with the rotation", {0, 0, 0}, kUnit,
                      {{70, "3"}, {71, "2"}, {44, "10"}, {45, "20"}, {50, "90"}},
                      ArrayOf(3, 2, 10, 20, 90)},
      PlacementCase{"array spacing is not scaled", {0, 0, 0}, kUnit,
                      {{70, "2"}, {44, "10"}, {41, "3"}},
                      {{{0, 0, 0}, {3, 0, 0}}, {{10, 0, 0}, {13, 0, 0}}}},
      PlacementCase{"extrusion down mirrors x", {0, 0, 0}, kUnit,
                      {{10, "10"}, {20, "5"}, {210, "0"}, {220, "0"}, {230, "-1"}},
                      {{{-10, 5, 0}, {-11, 5, 0}}}},
      PlacementCase{"extrusion down with rotation", {0, 0, 0}, kUnit,
                      {{10, "10"}, {20, "5"}, {50, "90"}, {210, "0"}, {220, "0"}, {230, "-1"}},
                      {{{-10, 5, 0}, {-10, 6, 0}}}},
      PlacementCase{"extrusion of any length", {0, 0, 0}, kUnit,
                      {{10, "10"}, {20, "5"}, {210, "0"}, {220, "0"}, {230, "-2"}},
                      {{{-10, 5, 0}, {-11, 5, 0}}}},
      PlacementCase{"extrusion without length is none", {0, 0, 0}, kUnit,
                      {{10, "10"}, {20, "5"}, {210, "0"}, {220, "0"}, {230, "0"}},
                      {{{10, 5, 0}, {11, 5, 0}}}},
        // N = x: object x goes to world y, object y to world z, object z to world x.
      PlacementCase{"extrusion along x", {0, 0, 0}, kUnit,
                      {{10, "10"}, {20, "5"}, {30, "3"}, {210, "1"}, {220, "0"}, {230, "0"}},
                      {{{3, 10, 5}, {3, 11, 5}}}},
  };
  for (const PlacementCase& c : cases) {
    int32_t status = 0;
    const std::vector<Seg> lines = LoadLines(
        FileOf(BlockDef("B", c.base, LineEnt(c.line.a, c.line.b)), InsertEnt("B", c.groups)), &status);
    ASSERT_EQ(status, kStatusOk) << c.name;
    EXPECT_TRUE(SameSegments(lines, c.expected)) << c.name;
  }
}

TEST(InsertExtrusion, ExplicitUpIsExactlyNoExtrusion) {
  const std::string blocks = BlockDef("B", {1, 2, 3}, LineEnt({1, 2, 3}, {4.5, -7.25, 1}) +
                                                         LineEnt({0.1, 0.2, 0.3}, {9, 8, 7}));
  const Groups placement = {{10, "10.5"}, {20, "-5"}, {30, "2"}, {41, "1.5"}, {42, "-2"},
                            {43, "3"}, {50, "33"}, {70, "2"}, {71, "3"}, {44, "7"}, {45, "11"}};
  Groups up = placement;
  up.insert(up.end(), {{210, "0"}, {220, "0"}, {230, "1"}});
  int32_t s1 = 0, s2 = 0;
  const std::vector<Seg> none = LoadLines(FileOf(blocks, InsertEnt("B", placement)), &s1);
  const std::vector<Seg> explicitUp = LoadLines(FileOf(blocks, InsertEnt("B", up)), &s2);
  ASSERT_EQ(s1, kStatusOk);
  ASSERT_EQ(s2, kStatusOk);
  ASSERT_EQ(none.size(), 12u);
  ASSERT_EQ(explicitUp.size(), none.size());
  for (size_t i = 0; i < none.size(); ++i) {
    EXPECT_TRUE(Near(none[i].a, explicitUp[i].a, 0) && Near(none[i].b, explicitUp[i].b, 0))
        << Show(none[i].a) << " vs " << Show(explicitUp[i].a);
  }
}

// ---------------------------------------------------------------------------------------
// Arcs and texts in copies

struct ArcCase {
  const char* name;
  Groups groups;
  P3 centre;
  P3 start;
  P3 end;
  float horizontal;
  float vertical;
};

TEST(InsertArc, PartialArcsStayCounterClockwiseInMirroredCopies) {
  // A quarter arc from (1, 0) to (0, 1) around the origin.
  const std::string blocks = BlockDef(
      "Q", {0, 0, 0},
      test::Pairs({{0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "1"}, {50, "0"}, {51, "90"}}));
  const ArcCase cases[] = {
      {"not mirrored", {{10, "10"}}, {10, 0, 0}, {11, 0, 0}, {10, 1, 0}, 1, 1},
      {"x mirrored", {{10, "10"}, {41, "-1"}}, {10, 0, 0}, {10, 1, 0}, {9, 0, 0}, 1, 1},
      {"both mirrored is a half turn", {{10, "10"}, {41, "-1"}, {42, "-1"}},
       {10, 0, 0}, {9, 0, 0}, {10, -1, 0}, 1, 1},
      {"y mirrored and stretched", {{10, "10"}, {42, "-2"}}, {10, 0, 0}, {10, -2, 0}, {11, 0, 0}, 1, 2},
      {"extrusion down", {{10, "10"}, {230, "-1"}}, {-10, 0, 0}, {-10, 1, 0}, {-11, 0, 0}, 1, 1},
      {"extrusion down and x mirrored", {{10, "10"}, {41, "-1"}, {230, "-1"}},
       {-10, 0, 0}, {-9, 0, 0}, {-10, 1, 0}, 1, 1},
  };
  for (const ArcCase& c : cases) {
    test::Drawing drawing;
    ASSERT_EQ(test::LoadText(FileOf(blocks, InsertEnt("Q", c.groups)), &drawing), kStatusOk) << c.name;
    const auto arcs = drawing.ObjectsOfKind(kObjectArc);
    ASSERT_EQ(arcs.size(), 1u) << c.name;
    const auto* arc = reinterpret_cast<const StoredArc*>(arcs[0]);
    EXPECT_EQ(arc->whole, 0) << c.name;
    EXPECT_TRUE(Near(Pt(drawing.Point(arc->centre)), c.centre)) << c.name;
    EXPECT_TRUE(Near(Pt(drawing.Point(arc->start)), c.start))
        << c.name << ": start " << Show(Pt(drawing.Point(arc->start)));
    EXPECT_TRUE(Near(Pt(drawing.Point(arc->end)), c.end))
        << c.name << ": end " << Show(Pt(drawing.Point(arc->end)));
    EXPECT_FLOAT_EQ(arc->semiAxes.x, c.horizontal) << c.name;
    EXPECT_FLOAT_EQ(arc->semiAxes.y, c.vertical) << c.name;
  }
}

TEST(InsertArc, WholeCircleBecomesAnAxisParallelEllipseWithPositiveSemiAxes) {
  const std::string blocks =
      BlockDef("C", {0, 0, 0}, test::Pairs({{0, "CIRCLE"}, {8, "0"}, {10, "1"}, {20, "0"}, {40, "1"}}));
  test::Drawing drawing;
  ASSERT_EQ(test::LoadText(FileOf(blocks, InsertEnt("C", {{41, "-2"}, {42, "3"}, {50, "90"}})), &drawing),
            kStatusOk);
  const auto arcs = drawing.ObjectsOfKind(kObjectArc);
  ASSERT_EQ(arcs.size(), 1u);
  const auto* arc = reinterpret_cast<const StoredArc*>(arcs[0]);
  EXPECT_NE(arc->whole, 0);
  // The centre (1, 0) is scaled to (−2, 0) and turned to (0, −2); the axes keep their directions.
  EXPECT_TRUE(Near(Pt(drawing.Point(arc->centre)), {0, -2, 0}));
  EXPECT_FLOAT_EQ(arc->semiAxes.x, 2.0f);
  EXPECT_FLOAT_EQ(arc->semiAxes.y, 3.0f);
}

TEST(InsertText, HeightScalesByTheSizeOfYAndRotationsAdd) {
  const std::string blocks = BlockDef(
      "T", {0, 0, 0},
      test::Pairs({{0, "TEXT"}, {8, "0"}, {10, "1"}, {20, "1"}, {40, "2"}, {50, "30"}, {1, "label"}}));
  for (const char* sy : {"4", "-4"}) {
    test::Drawing drawing;
    ASSERT_EQ(test::LoadText(FileOf(blocks, InsertEnt("T", {{41, "3"}, {42, sy}, {50, "15"}})), &drawing),
              kStatusOk);
    const auto texts = drawing.ObjectsOfKind(kObjectText);
    ASSERT_EQ(texts.size(), 1u) << sy;
    const auto* text = reinterpret_cast<const StoredText*>(texts[0]);
    EXPECT_FLOAT_EQ(text->height, 8.0f) << sy;
    EXPECT_EQ(text->rotation, 45) << sy;
    EXPECT_STREQ(text->text, "label");
    const double c = cos(15 * M_PI / 180), s = sin(15 * M_PI / 180), y = atof(sy);
    EXPECT_TRUE(Near(Pt(drawing.Point(text->insertion)), {3 * c - y * s, 3 * s + y * c, 0}))
        << sy << ": " << Show(Pt(drawing.Point(text->insertion)));
  }
}

// ---------------------------------------------------------------------------------------
// Nesting, lookup and colours

TEST(InsertNesting, NestedBlocksComposeTheirPlacements) {
  // A in B: turned a quarter and arrayed along B's x; B in the model: scaled 2, half turn.
  const std::string blocks =
      BlockDef("A", {0, 0, 0}, kUnitLine) +
      BlockDef("B", {0, 0, 0}, InsertEnt("A", {{10, "1"}, {50, "90"}, {70, "2"}, {44, "5"}}));
  int32_t status = 0;
  const auto lines =
      LoadLines(FileOf(blocks, InsertEnt("B", {{10, "10"}, {41, "2"}, {42, "2"}, {50, "180"}})), &status);
  ASSERT_EQ(status, kStatusOk);
  // In B: (1, 0)-(1, 1) and (1, 5)-(1, 6); then (x, y) → (10 − 2x, −2y).
  EXPECT_TRUE(SameSegments(lines, {{{8, 0, 0}, {8, -2, 0}}, {{8, -10, 0}, {8, -12, 0}}}));
}

TEST(InsertLookup, ReferencesThatFindNoBlockAddNothing) {
  const std::string blocks = BlockDef("OUTER", {0, 0, 0}, InsertEnt("LATER", {})) +
                             BlockDef("LATER", {0, 0, 0}, LineEnt({0, 0, 0}, {0, 1, 0}));
  struct Case {
    const char* name;
    std::string entities;
    std::vector<Seg> expected;
  };
  const Case cases[] = {
      {"undefined block", InsertEnt("NOWHERE", {}), {}},
      {"block defined after the block that uses it", InsertEnt("OUTER", {}), {}},
      {"the later block itself", InsertEnt("later", {{10, "2"}}), {{{2, 0, 0}, {2, 1, 0}}}},
  };
  for (const Case& c : cases) {
    int32_t status = 0;
    const auto lines = LoadLines(FileOf(blocks, c.entities), &status);
    EXPECT_EQ(status, kStatusOk) << c.name;
    EXPECT_TRUE(SameSegments(lines, c.expected)) << c.name;
  }
}

TEST(InsertCounts, NegativeColorAndEmptyArraysAddNothing) {
  const std::string blocks =
      BlockDef("B", {0, 0, 0}, kUnitLine) + BlockDef("EMPTY", {0, 0, 0}, "");
  const std::pair<const char*, std::string> cases[] = {
      {"negative colour", InsertEnt("B", {{62, "-1"}})},
      {"no columns", InsertEnt("B", {{70, "0"}})},
      {"negative rows", InsertEnt("B", {{71, "-3"}})},
      // Nothing to copy: no per-copy work, whatever the counts say.
      {"empty block, huge array", InsertEnt("EMPTY", {{70, "2000000000"}, {71, "2000000000"}})},
  };
  for (const auto& [name, entities] : cases) {
    int32_t status = 0;
    EXPECT_TRUE(LoadLines(FileOf(blocks, entities), &status).empty()) << name;
    EXPECT_EQ(status, kStatusOk) << name;
  }
}

const std::string kInsertLayers =
    test::Pairs({{0, "TABLE"}, {2, "LAYER"}, {0, "LAYER"}, {2, "0"}, {62, "2"}, {0, "LAYER"},
                 {2, "OFF"}, {62, "-5"}, {0, "LAYER"}, {2, "RED"}, {62, "1"}, {0, "LAYER"},
                 {2, "GREEN"}, {62, "3"}, {0, "ENDTAB"}});

// The colours of the line objects of a load, in the order they were added.
std::vector<int32_t> LineColors(const test::Drawing& drawing) {
  std::vector<int32_t> colors;
  for (const ObjectHeader* line : drawing.ObjectsOfKind(kObjectLine)) colors.push_back(line->colour);
  return colors;
}

// By layer on layer "0" takes the INSERT's layer, by block the INSERT's colour (its layer's
// when the INSERT is by layer); an object that lands on a switched-off layer is dropped.
TEST(InsertColor, OpenColorsTakeTheInsertsLayerAndColor) {
  struct Case {
    const char* lineLayer;
    const char* lineColor;     // group 62 of the line in the block, or null
    const char* insertLayer;
    const char* insertColor;   // group 62 of the INSERT, or null
    int32_t color;             // of the copy, or -1 when there is none
  };
  const Case cases[] = {
      {"0", nullptr, "RED", nullptr, 1},   // by layer on layer 0: the INSERT's layer
      {"0", "256", "RED", nullptr, 1},
      {"0", "256", "RED", "4", 1},         // the INSERT's own colour does not matter
      {"0", "0", "RED", nullptr, 1},       // by block, the INSERT by layer
      {"0", "0", "RED", "256", 1},
      {"0", "0", "RED", "4", 4},           // by block, the INSERT's explicit colour
      {"0", "0", "RED", "0", 7},           // by block twice: nothing left to take it from
      {"0", "0", "nowhere", nullptr, 7},
      {"0", "6", "RED", nullptr, 6},       // an explicit colour stays
      {"0", nullptr, "OFF", nullptr, -1},  // on layer 0 the copy lands on the switched-off layer
      {"0", "0", "OFF", nullptr, -1},
      {"0", "6", "OFF", nullptr, -1},
      {"GREEN", "0", "OFF", nullptr, 5},   // on a layer of its own it is drawn, in the off layer's colour
      {"GREEN", nullptr, "OFF", "4", 3},   // by layer on a layer of its own: that layer's colour
      {"GREEN", "256", "RED", nullptr, 3},
      {"GREEN", "0", "RED", "4", 4},
      {"OFF", nullptr, "RED", nullptr, -1},  // on a switched-off layer of its own: not drawn
  };
  for (const Case& c : cases) {
    Groups line = {{8, c.lineLayer}};
    if (c.lineColor) line.push_back({62, c.lineColor});
    Groups insert = {{8, c.insertLayer}};
    if (c.insertColor) insert.push_back({62, c.insertColor});
    const std::string blocks = BlockDef("B", {0, 0, 0}, LineEnt({0, 0, 0}, {1, 0, 0}, line));
    test::Drawing drawing;
    ASSERT_EQ(test::LoadText(FileOf(blocks, InsertEnt("B", insert), "", kInsertLayers), &drawing), kStatusOk);
    const std::string what = std::string(c.lineLayer) + " " + (c.lineColor ? c.lineColor : "-") + " in " +
                             c.insertLayer + " " + (c.insertColor ? c.insertColor : "-");
    const auto lines = drawing.ObjectsOfKind(kObjectLine);
    if (c.color < 0) {
      EXPECT_TRUE(lines.empty()) << what;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << what;
    EXPECT_EQ(lines[0]->colour, c.color) << what;
    const PenRecord* pen = drawing.Pen(reinterpret_cast<const StoredLine*>(lines[0])->pen);
    ASSERT_NE(pen, nullptr);
    EXPECT_EQ(pen->colour, ColorIndexToRgb(c.color)) << what;
  }
}

// Nested INSERTs resolve level by level: an inner INSERT on layer 0, or by block, leaves
// its objects open for the outer one.
TEST(InsertColor, NestedInsertsResolveLevelByLevel) {
  const std::string inner =
      BlockDef("IN", {0, 0, 0}, LineEnt({0, 0, 0}, {1, 0, 0}, {{62, "0"}}) + LineEnt({0, 1, 0}, {1, 1, 0}));
  struct Case {
    Groups innerInsert;  // the INSERT of IN inside OUT
    Groups outerInsert;  // the INSERT of OUT in the main drawing
    std::vector<int32_t> colors;  // of the by-block and the by-layer line
  };
  const Case cases[] = {
      {{{62, "0"}}, {{8, "RED"}, {62, "4"}}, {4, 1}},  // both open to the outer INSERT
      {{}, {{8, "RED"}, {62, "4"}}, {1, 1}},           // inner by layer on 0: the outer layer
      {{{8, "GREEN"}}, {{8, "RED"}, {62, "4"}}, {3, 3}},  // the inner INSERT's own layer decides
      {{{62, "5"}}, {{8, "RED"}, {62, "4"}}, {5, 1}},
      {{{62, "0"}}, {{8, "OFF"}, {62, "4"}}, {}},      // layer 0 all the way down to a layer that is off
      {{{8, "GREEN"}}, {{8, "OFF"}}, {3, 3}},
      {{{8, "OFF"}}, {{8, "RED"}}, {}},
  };
  for (const Case& c : cases) {
    const std::string outer = BlockDef("OUT", {0, 0, 0}, InsertEnt("IN", c.innerInsert));
    test::Drawing drawing;
    ASSERT_EQ(test::LoadText(FileOf(inner + outer, InsertEnt("OUT", c.outerInsert), "", kInsertLayers), &drawing),
              kStatusOk);
    EXPECT_EQ(LineColors(drawing), c.colors) << testing::PrintToString(c.colors);
  }
}

// One load asking for layers in every order: names that differ only in case are one layer
// (its first definition), and each INSERT's copies take that INSERT's layer, whatever the
// entities before it asked for.
TEST(InsertColor, LayersAskedForInAnyOrderInOneLoad) {
  const std::string layers =
      test::Pairs({{0, "TABLE"}, {2, "LAYER"}, {0, "LAYER"}, {2, "0"}, {62, "2"}, {0, "LAYER"},
                   {2, "Walls"}, {62, "3"}, {0, "LAYER"}, {2, "WALLS"}, {62, "5"}, {0, "LAYER"},
                   {2, "Roof"}, {62, "4"}, {0, "LAYER"}, {2, "OFF"}, {62, "-6"}, {0, "ENDTAB"}});
  // The block's lines: by layer on layer 0, by layer on a layer of its own, by block on 0.
  const std::string block =
      BlockDef("B", {0, 0, 0}, LineEnt({0, 0, 0}, {1, 0, 0}) + LineEnt({0, 1, 0}, {1, 1, 0}, {{8, "walls"}}) +
                                   LineEnt({0, 2, 0}, {1, 2, 0}, {{62, "0"}}));
  struct Step {
    std::string entity;
    std::vector<int32_t> colors;  // of the lines it adds
  };
  const Step steps[] = {
      {LineEnt({0, 0, 0}, {1, 0, 0}, {{8, "WALLS"}}), {3}},
      {LineEnt({0, 0, 0}, {1, 0, 0}, {{8, "walls"}}), {3}},
      {InsertEnt("B", {{8, "Roof"}}), {4, 3, 4}},
      {InsertEnt("B", {{8, "ROOF"}}), {4, 3, 4}},
      {InsertEnt("B", {{8, "WALLS"}}), {3, 3, 3}},
      {LineEnt({0, 0, 0}, {1, 0, 0}, {{8, "nowhere"}}), {7}},
      {InsertEnt("B", {{8, "nowhere"}}), {7, 3, 7}},
      {InsertEnt("B", {{8, "OFF"}}), {3}},
      {LineEnt({0, 0, 0}, {1, 0, 0}, {{8, "OFF"}}), {}},
      {InsertEnt("B", {{8, "Roof"}, {62, "1"}}), {4, 3, 1}},
      {LineEnt({0, 0, 0}, {1, 0, 0}, {{8, "Walls"}}), {3}},
      {LineEnt({0, 0, 0}, {1, 0, 0}, {{8, "0"}}), {2}},
  };
  std::string entities;
  std::vector<int32_t> expected;
  for (const Step& step : steps) {
    entities += step.entity;
    expected.insert(expected.end(), step.colors.begin(), step.colors.end());
  }
  test::Drawing drawing;
  ASSERT_EQ(test::LoadText(FileOf(block, entities, "", layers), &drawing), kStatusOk);
  EXPECT_EQ(LineColors(drawing), expected);
}

// In the main drawing, by layer is the layer's colour, given or not, and by block is 7.
TEST(InsertColor, MainDrawingByLayerAndByBlock) {
  const std::string entities = LineEnt({0, 0, 0}, {1, 0, 0}, {{8, "RED"}, {62, "256"}}) +
                               LineEnt({0, 1, 0}, {1, 1, 0}, {{8, "RED"}}) +
                               LineEnt({0, 2, 0}, {1, 2, 0}, {{62, "0"}}) +
                               LineEnt({0, 3, 0}, {1, 3, 0}, {{8, "RED"}, {62, "0"}}) +
                               LineEnt({0, 4, 0}, {1, 4, 0}, {{8, "OFF"}, {62, "256"}});
  test::Drawing drawing;
  ASSERT_EQ(test::LoadText(FileOf("", entities, "", kInsertLayers), &drawing), kStatusOk);
  EXPECT_EQ(LineColors(drawing), (std::vector<int32_t>{1, 1, 7, 7}));
}

// ---------------------------------------------------------------------------------------
// Bounded work

// Levels first to last − 1 of a chain of blocks: L0 holds a line, each later level inserts
// the one before with the given groups.
std::string Levels(int first, int last, const Groups& array) {
  std::string blocks;
  for (int i = first; i < last; ++i) {
    blocks += i == 0 ? BlockDef("L0", {0, 0, 0}, kUnitLine)
                     : BlockDef("L" + std::to_string(i), {0, 0, 0}, InsertEnt("L" + std::to_string(i - 1), array));
  }
  return blocks;
}

std::string NestedBlocks(int levels, const Groups& array) { return Levels(0, levels, array); }

// Objects added to any drawing while the text loads, and the load's status.
int32_t AddsDuringLoad(const std::string& dxf, int32_t* status) {
  test::Drawing drawing;
  vkFaultFailNth(kVkFaultAdd, 0);
  *status = test::LoadText(dxf, &drawing);
  return vkFaultCalls(kVkFaultAdd);
}

// What one copied line stores: the object and its two points.
constexpr uint32_t kLineBytes = kStoredObjectSize + 2 * sizeof(VkPoint);

// Levels first to last − 1 of a chain of blocks: T0 holds a text of 200 characters, each
// later level inserts the one before 16 · 15 times.
std::string TextLevels(int first, int last) {
  std::string blocks;
  for (int i = first; i < last; ++i) {
    blocks += i == 0 ? BlockDef("T0", {0, 0, 0},
                                test::Pairs({{0, "TEXT"}, {8, "0"}, {40, "1"}, {1, std::string(200, 'x')}}))
                     : BlockDef("T" + std::to_string(i), {0, 0, 0},
                                InsertEnt("T" + std::to_string(i - 1), {{70, "16"}, {71, "15"}}));
  }
  return blocks;
}

TEST(InsertBudget, ExpansionsBeyondTheBudgetFailTheLoadAndAddNothing) {
  std::string manyLines;
  for (int i = 0; i < 256; ++i) manyLines += LineEnt({0, double(i), 0}, {1, double(i), 0});
  const std::string blocks = BlockDef("ONE", {0, 0, 0}, kUnitLine) + BlockDef("MANY", {0, 0, 0}, manyLines);
  struct Case {
    const char* name;
    std::string before;  // blocks read before the failing INSERT
    std::string rest;    // further blocks, the last holding the failing INSERT
    std::string entities;
  };
  const Case cases[] = {
      {"array bomb", blocks, "", InsertEnt("ONE", {{70, "100000"}, {71, "100000"}})},
      // Products that wrap in 32 bits: 2^16 · 2^16 copies, and 2^24 copies of 2^8 objects.
      {"copies beyond 32 bits", blocks, "", InsertEnt("ONE", {{70, "65536"}, {71, "65536"}})},
      {"objects beyond 32 bits", blocks, "", InsertEnt("MANY", {{70, "65536"}, {71, "256"}})},
      // Ten levels, each 100 · 100 copies of the one before: the third level cannot fit.
      {"nested bomb", Levels(0, 2, {{70, "100"}, {71, "100"}}), Levels(2, 10, {{70, "100"}, {71, "100"}}),
       InsertEnt("L9", {})},
      // 64 · 64 copies of one line, then as many copies of those as the whole budget
      // holds: they would fit only if the first expansion had not been counted.
      {"budget spent across expansions", Levels(0, 2, {{70, "64"}, {71, "64"}}),
       BlockDef("L2", {0, 0, 0}, InsertEnt("L1", {{70, std::to_string(kExpansionBudget / (4096 * kLineBytes))}})),
       ""},
      // Nested blocks of long texts, 16 · 15 copies a level: a small file whose fourth level
      // would store 3.8 GB in 13.8 million objects, well within a budget of objects.
      {"nested texts", TextLevels(0, 3), TextLevels(3, 4), InsertEnt("T3", {})},
  };
  for (const Case& c : cases) {
    int32_t status = 0;
    const int32_t baseline = AddsDuringLoad(FileOf(c.before, ""), &status);
    ASSERT_EQ(status, kStatusOk) << c.name;
    const int32_t adds = AddsDuringLoad(FileOf(c.before + c.rest, c.entities), &status);
    EXPECT_EQ(status, kStatusNoMemory) << c.name;
    // Refused before the first copy, and nothing read after it.
    EXPECT_EQ(adds, baseline) << c.name;
  }
  vkFaultFailNth(kVkFaultAdd, 0);
}

TEST(InsertBudget, TheNestedTextsFileIsSmallAndFailsAtOnce) {
  const std::string file = FileOf(TextLevels(0, 4), InsertEnt("T3", {}));
  EXPECT_LT(file.size(), 1400u);
  int32_t status = 0;
  test::Drawing drawing;
  EXPECT_EQ(test::LoadText(file, &drawing), kStatusNoMemory);
  // Three levels of the same texts fit: 57,600 texts of 201 bytes and their objects.
  const auto texts = [&] {
    test::Drawing d;
    status = test::LoadText(FileOf(TextLevels(0, 3), InsertEnt("T2", {})), &d);
    return d.ObjectsOfKind(kObjectText).size();
  }();
  EXPECT_EQ(status, kStatusOk);
  EXPECT_EQ(texts, 57600u);
}

TEST(InsertBudget, ExpansionsWithinTheBudgetSucceed) {
  // Two levels of 10 · 10 copies in blocks, then the last level in the model: 10^4 lines.
  int32_t status = 0;
  const auto lines =
      LoadLines(FileOf(NestedBlocks(3, {{70, "10"}, {71, "10"}, {44, "1"}, {45, "1"}}), InsertEnt("L2", {})),
                &status);
  EXPECT_EQ(status, kStatusOk);
  EXPECT_EQ(lines.size(), 10000u);
}

// ---------------------------------------------------------------------------------------
// Failures

TEST(InsertFailure, RefusedObjectsFailTheLoad) {
  // Every add operation of the expansion, in the model and inside a block, is refused once.
  const std::string blocks = BlockDef("B", {0, 0, 0}, kUnitLine +
      test::Pairs({{0, "ARC"}, {8, "0"}, {40, "1"}, {50, "0"}, {51, "90"}}) +
      test::Pairs({{0, "TEXT"}, {8, "0"}, {40, "1"}, {1, "t"}}) +
      test::Pairs({{0, "SOLID"}, {8, "0"}, {10, "0"}, {11, "1"}, {12, "0"}, {22, "1"}, {13, "1"}, {23, "1"}}));
  const std::string files[] = {
      FileOf(blocks, InsertEnt("B", {{70, "3"}})),
      FileOf(blocks + BlockDef("OUTER", {0, 0, 0}, InsertEnt("B", {{70, "3"}})), ""),
  };
  const std::string blockOnly = FileOf(blocks, "");
  test::Drawing drawing;
  vkFaultFailNth(kVkFaultAdd, 0);
  ASSERT_EQ(test::LoadText(blockOnly, &drawing), kStatusOk);
  const int32_t before = vkFaultCalls(kVkFaultAdd);
  for (const std::string& dxf : files) {
    vkFaultFailNth(kVkFaultAdd, 0);
    ASSERT_EQ(test::LoadText(dxf, &drawing), kStatusOk);
    const int32_t all = vkFaultCalls(kVkFaultAdd);
    ASSERT_GT(all, before);
    for (int32_t n = before + 1; n <= all; ++n) {
      vkFaultFailNth(kVkFaultAdd, n);
      EXPECT_EQ(test::LoadText(dxf, &drawing), kStatusNoMemory) << "add " << n;
      EXPECT_EQ(drawing.ObjectCount(), 0) << "add " << n;
    }
  }
  vkFaultFailNth(kVkFaultAdd, 0);
}

TEST(BlockFailure, RefusedMemoryFailsTheLoad) {
  // 257 blocks make the table grow once; each allocation of the load is refused in turn.
  std::string blocks;
  for (int i = 0; i < kInitialBlockSlots + 1; ++i) blocks += BlockDef("B" + std::to_string(i), {0, 0, 0}, kUnitLine);
  const std::string dxf = FileOf(blocks, InsertEnt("B256", {}));
  test::TempFile file(dxf);
  test::Drawing drawing;
  rkFaultFailNth(kRkFaultAlloc, 0);
  ASSERT_EQ(test::LoadFile(file.path(), &drawing), kStatusOk);
  ASSERT_EQ(drawing.ObjectCount(), 1);
  const int32_t all = rkFaultCalls(kRkFaultAlloc);
  for (int32_t n = 1; n <= all; ++n) {
    rkFaultFailNth(kRkFaultAlloc, n);
    EXPECT_EQ(test::LoadFile(file.path(), &drawing), kStatusNoMemory) << "allocation " << n;
    EXPECT_EQ(drawing.ObjectCount(), 0) << "allocation " << n;
  }
  rkFaultFailNth(kRkFaultAlloc, 0);
}

// ---------------------------------------------------------------------------------------
// AxisRotation

TEST(InsertAxisRotation, TurnsRowVectorsCounterClockwise) {
  const float z[3] = {0, 0, 2};  // normalised inside
  struct Case {
    int32_t angle;
    P3 image;  // of (1, 0, 0)
  };
  const Case cases[] = {{0, {1, 0, 0}},    {90, {0, 1, 0}},   {-90, {0, -1, 0}}, {180, {-1, 0, 0}},
                        {450, {0, 1, 0}},  {-450, {0, -1, 0}}, {-361, {cos(M_PI / 180), -sin(M_PI / 180), 0}},
                        {INT32_MIN, {cos((INT32_MIN % 360) * M_PI / 180), sin((INT32_MIN % 360) * M_PI / 180), 0}}};
  for (const Case& c : cases) {
    float m[16];
    AxisRotation(m, z, c.angle);
    VkPoint p = {1, 0, 0, 0}, q = {};
    vkTransformPoint(&q, m, &p);
    EXPECT_TRUE(Near(Pt(q), c.image, 1e-6)) << c.angle << ": " << Show(Pt(q));
    EXPECT_EQ(m[15], 1.0f);
  }
  // About x: y goes to z.
  const float x[3] = {1, 0, 0};
  float m[16];
  AxisRotation(m, x, 90);
  VkPoint p = {0, 1, 0, 0}, q = {};
  vkTransformPoint(&q, m, &p);
  EXPECT_TRUE(Near(Pt(q), {0, 0, 1}, 1e-6)) << Show(Pt(q));
}

}  // namespace
