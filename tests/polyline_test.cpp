// LWPOLYLINE and POLYLINE with its VERTEX/SEQEND sequence, polygon meshes and polyface
// meshes.
#include <gtest/gtest.h>

#include <string.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "entities/entities.h"
#include "host/records.h"
#include "host/rk.h"
#include "host/status.h"
#include "kernels/vector/vk_faults.h"
#include "reader/context.h"
#include "tests/reader_run.h"
#include "tests/support.h"

namespace {

using test::Drawing;
using test::EntitiesFile;
using test::Pairs;
using test::PairList;
using test::Num;
using test::Join;

// --- fixtures --------------------------------------------------------------------------

std::string LwPolyline(const PairList& groups) {
  // The entity name and layer come first and the caller's groups follow in the order given, so a
  // case decides for itself where flags stand relative to coordinates.
  return Pairs(Join({{0, "LWPOLYLINE"}, {8, "0"}}, groups));
}

// One LWPOLYLINE vertex is a 10 group followed by a 20 group. Cases that need another order or an
// incomplete pair spell out their groups by hand.
PairList Xy(double x, double y) { return {{10, Num(x)}, {20, Num(y)}}; }

// The four corners of the square (0, 0) (10, 0) (10, 10) (0, 10) as LWPOLYLINE groups.
PairList SquareXy() {
  return Join(Join(Xy(0, 0), Xy(10, 0)), Join(Xy(10, 10), Xy(0, 10)));
}

// Writes only the header. The vertices and the SEQEND are separate entities in the text, so a test
// appends them itself and can leave either out.
std::string Polyline(const PairList& header) {
  return Pairs(Join({{0, "POLYLINE"}, {8, "0"}}, header));
}

// The extra groups come after the coordinates. There is no 30 group unless extra holds one, so z
// is then expected to be 0 before the header's point is added.
std::string Vertex(double x, double y, const PairList& extra = {}) {
  return Pairs(Join({{0, "VERTEX"}, {8, "0"}, {10, Num(x)}, {20, Num(y)}}, extra));
}

// The corners run in the same order as in SquareXy, so both entity kinds can be checked against
// SquareLines.
std::string Square() {
  return Vertex(0, 0) + Vertex(10, 0) + Vertex(10, 10) + Vertex(0, 10);
}

// This SEQEND carries a layer group, so the group after its name still belongs to it. Tests where
// the next entity follows the bare name write their own SEQEND.
const std::string kSeqend = Pairs({{0, "SEQEND"}, {8, "0"}});

// --- what a load produced -----------------------------------------------------------------

struct P {
  float x, y, z;
  // Exact comparison is sound here because the coordinates in the tests are integers no larger
  // than 100000, which a float holds without rounding.
  bool operator==(const P& o) const { return x == o.x && y == o.y && z == o.z; }
};

// GoogleTest finds these PrintTo overloads by argument-dependent lookup and uses them in failure
// messages, so each must stay in the namespace of the type it prints.
void PrintTo(const P& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ", " << p.z << ")"; }

struct Segment {
  P from, to;
  // The direction counts: a segment drawn from its end to its start is not equal, which lets the
  // tests pin down the order in which vertices are joined.
  bool operator==(const Segment& o) const { return from == o.from && to == o.to; }
};

void PrintTo(const Segment& s, std::ostream* os) {
  PrintTo(s.from, os);
  *os << "->";
  PrintTo(s.to, os);
}

struct Quad {
  P c[4];
  // Corners are compared position by position, so the same outline started at another corner is a
  // different Quad. The case index_of_last_vertex depends on this: it wants V4, V1, V2, V3.
  bool operator==(const Quad& o) const {
    return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2] && c[3] == o.c[3];
  }
};

void PrintTo(const Quad& q, std::ostream* os) {
  for (int i = 0; i < 4; ++i) {
    if (i) *os << " ";
    PrintTo(q.c[i], os);
  }
}

// Stored objects hold indices into the drawing's points, not coordinates. Resolving them here lets
// a test compare positions without knowing how the points are numbered.
P At(const Drawing& d, int32_t index) {
  const VkPoint p = d.Point(index);
  return P{p.x, p.y, p.z};
}

// Collects just the line objects, in the order ObjectsOfKind gives them. Other kinds are passed
// over, so tests compare ObjectCount as well to notice an object that is not a line.
std::vector<Segment> Lines(const Drawing& d) {
  std::vector<Segment> out;
  for (const ObjectHeader* o : d.ObjectsOfKind(kObjectLine)) {
    // The cast relies on the kind filter in the loop: only an object stored as kObjectLine may be
    // viewed as a StoredLine.
    const auto* line = reinterpret_cast<const StoredLine*>(o);
    out.push_back(Segment{At(d, line->start), At(d, line->end)});
  }
  return out;
}

std::vector<Quad> Polygons(const Drawing& d) {
  std::vector<Quad> out;
  for (const ObjectHeader* o : d.ObjectsOfKind(kObjectPolygon)) {
    const auto* polygon = reinterpret_cast<const StoredPolygon*>(o);
    Quad q;
    // Four corners are read for each polygon; a triangle is expected to fill the fourth with a
    // repeat of its third.
    for (int i = 0; i < 4; ++i) q.c[i] = At(d, polygon->corners[i]);
    out.push_back(q);
  }
  return out;
}

// Takes every object whatever its kind, so an expected list needs one entry per object, in drawing
// order.
std::vector<int32_t> Colors(const Drawing& d) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < d.ObjectCount(); ++i) out.push_back(d.Object(i)->colour);
  return out;
}

Segment S(float x1, float y1, float x2, float y2) { return Segment{{x1, y1, 0}, {x2, y2, 0}}; }

// The square's outline in order, open (three sides) or closed (four).
std::vector<Segment> SquareLines(bool closed) {
  // The closing side is added last and runs from the last vertex back to the first, (0, 10) to (0,
  // 0), which is where the readers are expected to emit it.
  std::vector<Segment> out = {S(0, 0, 10, 0), S(10, 0, 10, 10), S(10, 10, 0, 10)};
  if (closed) out.push_back(S(0, 10, 0, 0));
  return out;
}

// One entity reader run straight on a group reader over the text, which starts with the
// groups after the entity's name.
class ReaderRun {
 public:
  // The reader is initialised even when rkOpen fails, because the destructor closes it in either
  // case. vkReaderOpen runs only on a valid handle. A constructor cannot use the ASSERT macros, so
  // the outcome is kept in opened_ and each test asserts it before calling Run.
  explicit ReaderRun(const std::string& text) : file_(text) {
    handle_ = rkOpen(file_.path().c_str(), kRkOpenBinary, kRkPermissionRead);
    vkReaderInit(&reader_);
    opened_ = handle_ >= 0 && vkReaderOpen(&reader_, handle_) == kStatusOk;
    memset(&context_, 0, sizeof context_);
    InitLoadContext(&context_);
    context_.mainDrawing = 1;
  }
  // The reader is closed before the handle it was opened on. The file_ member is destroyed after
  // this body, so the temporary file outlives the open handle.
  ~ReaderRun() {
    FreeLoadContext(&context_);
    vkReaderClose(&reader_);
    if (handle_ >= 0) rkClose(handle_);
  }
  // A copy would free the same load context and close the same handle a second time.
  ReaderRun(const ReaderRun&) = delete;
  ReaderRun& operator=(const ReaderRun&) = delete;

  bool opened() const { return opened_; }
  // Calls the entity reader directly, without the loop that reads entity names. The text must
  // therefore begin after the name, and the status returned is the reader's own rather than that
  // of a whole load.
  int32_t Run(EntityReader entityReader, int32_t row) {
    return entityReader(&reader_, &context_, &context_.drawing, row);
  }
  int32_t objects() const { return context_.drawing.objects.count; }
  const DxfLoadContext& context() const { return context_; }

 private:
  // Declared first so that it is constructed before the constructor body asks for its path.
  test::TempFile file_;
  int32_t handle_ = -1;
  GroupReader reader_;
  DxfLoadContext context_;
  bool opened_ = false;
};

// --- LWPOLYLINE --------------------------------------------------------------------------

struct LwCase {
  const char* name;
  PairList groups;  // after "0"/"LWPOLYLINE" and its layer
  std::vector<Segment> lines;
};

void PrintTo(const LwCase& c, std::ostream* os) { *os << c.name; }

class LwPolylineShapes : public testing::TestWithParam<LwCase> {};

TEST_P(LwPolylineShapes, Lines) {
  Drawing d;
  ASSERT_EQ(test::LoadText(EntitiesFile(LwPolyline(GetParam().groups)), &d), kStatusOk);
  EXPECT_EQ(Lines(d), GetParam().lines);
  // With the line list already matched, an equal object count shows that the entity added nothing
  // besides its lines.
  EXPECT_EQ(d.ObjectCount(), static_cast<int32_t>(GetParam().lines.size()));
}

// A vertex is complete once it has both a 10 and a 20, in either order: y_before_x pairs y 1 with
// x 2 to give (2, 1), and in second_x_replaces_first the 5 overwrites the 1. Only bit 1 of group
// 70 closes the outline, as 129 = 128 + 1 shows. Two closed vertices give a segment out and one
// back. A single vertex gives a zero-length segment whether open or closed, which differs from
// POLYLINE, where an open one gives none.
INSTANTIATE_TEST_SUITE_P(
    Cases, LwPolylineShapes,
    testing::Values(
        LwCase{"closed_square", Join({{70, "1"}}, SquareXy()), SquareLines(true)},
        LwCase{"open_square", Join({{70, "0"}}, SquareXy()), SquareLines(false)},
        LwCase{"closed_bit_among_others", Join({{70, "129"}}, SquareXy()), SquareLines(true)},
        LwCase{"closed_two_vertices", Join({{70, "1"}}, Join(Xy(0, 0), Xy(10, 0))),
               {S(0, 0, 10, 0), S(10, 0, 0, 0)}},
        LwCase{"single_vertex_open", Xy(3, 4), {S(3, 4, 3, 4)}},
        LwCase{"single_vertex_closed", Join({{70, "1"}}, Xy(3, 4)), {S(3, 4, 3, 4)}},
        LwCase{"no_complete_vertex", {{10, "1"}, {10, "2"}, {70, "1"}}, {}},
        LwCase{"trailing_x_not_stored", Join(Join(Xy(0, 0), Xy(10, 0)), {{10, "99"}}),
               {S(0, 0, 10, 0)}},
        LwCase{"y_before_x", {{20, "1"}, {10, "2"}, {20, "3"}, {10, "4"}}, {S(2, 1, 4, 3)}},
        LwCase{"second_x_replaces_first", {{10, "1"}, {10, "5"}, {20, "6"}, {10, "7"}, {20, "8"}},
               {S(5, 6, 7, 8)}},
        LwCase{"groups_not_read",
               {{90, "7"}, {38, "7"}, {39, "2"}, {43, "5"}, {10, "0"}, {20, "0"}, {42, "1"},
                {40, "2"}, {41, "3"}, {10, "10"}, {20, "0"}, {210, "0"}, {220, "0"}, {230, "-1"},
                {999, "LINE"}},
               {S(0, 0, 10, 0)}}),
    [](const testing::TestParamInfo<LwCase>& info) { return std::string(info.param.name); });

TEST(LwPolyline, ColorAndPen) {
  struct Case {
    PairList common;
    int32_t color;
    uint32_t pen;
  };
  // Colour 3 is explicit and gives a green pen. With no 62 group, or with 256, which means the
  // layer's colour, the missing layer leads to colour 7 and a white pen.
  const Case cases[] = {
      {{{62, "3"}}, 3, 0x0000FF00u},
      {{}, 7, 0x00FFFFFFu},               // layer "0" is not in the table
      {{{62, "256"}}, 7, 0x00FFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color);
    Drawing d;
    // Group 43 asks for a constant width of 5, so the pen width of 1 checked below shows that the
    // group has no effect.
    ASSERT_EQ(test::LoadText(EntitiesFile(LwPolyline(Join(c.common, Join({{43, "5"}}, SquareXy())))), &d),
              kStatusOk);
    // The square has no 70 group and stays open, hence three lines. The assertion also guards the
    // indexing in the loop.
    ASSERT_EQ(d.ObjectCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
      const auto* line = reinterpret_cast<const StoredLine*>(d.Object(i));
      EXPECT_EQ(line->header.colour, c.color);
      const PenRecord* pen = d.Pen(line->pen);
      ASSERT_NE(pen, nullptr);
      EXPECT_EQ(pen->colour, c.pen);
      EXPECT_EQ(pen->widthX, 1) << "widths are not read";
    }
  }
}

TEST(LwPolyline, NegativeColorAddsNothing) {
  // The ENDSEC gives the reader the group 0 that ends the entity; without one the text would run
  // out and the result would be a read failure instead of an empty success.
  ReaderRun run(Pairs(Join({{8, "0"}, {62, "-1"}}, SquareXy())) + Pairs({{0, "ENDSEC"}}));
  ASSERT_TRUE(run.opened());
  EXPECT_EQ(run.Run(ReadLwPolylineEntity, test::RowOf("LWPOLYLINE")), kStatusOk);
  EXPECT_EQ(run.objects(), 0);
}

// Header extents that a vertex lies outside of lose no segment.
TEST(LwPolyline, SegmentsOutsideTheHeaderExtentsAreKept) {
  const std::string header = Pairs({{9, "$EXTMIN"}, {10, "0"}, {20, "0"}, {30, "0"},
                                    {9, "$EXTMAX"}, {10, "10"}, {20, "10"}, {30, "0"}});
  // The vertex (15, 1) has x beyond the maximum of 10. Both segments that touch it, from (5, 1)
  // and to (5, 5), must survive along with the two that lie wholly inside.
  const std::string body =
      LwPolyline(Join(Join(Xy(1, 1), Xy(5, 1)), Join(Join(Xy(15, 1), Xy(5, 5)), Xy(10, 10))));
  Drawing d;
  ASSERT_EQ(test::LoadText(EntitiesFile(body, header), &d), kStatusOk);
  EXPECT_EQ(Lines(d), (std::vector<Segment>{S(1, 1, 5, 1), S(5, 1, 15, 1), S(15, 1, 5, 5),
                                            S(5, 5, 10, 10)}));
}

TEST(LwPolyline, ManyVertices) {
  // Runs a short and a very long vertex list through the same checks, so that growing the list
  // must neither lose nor reorder vertices.
  for (int32_t count : {51, 100000}) {
    SCOPED_TRACE(count);
    PairList groups = {{70, "1"}};
    for (int32_t i = 0; i < count; ++i) {
      groups.push_back({10, std::to_string(i)});
      // The y values repeat with period 7, so a vertex that was shifted or paired with the wrong y
      // shows up in the comparison.
      groups.push_back({20, std::to_string(i % 7)});
    }
    Drawing d;
    ASSERT_EQ(test::LoadText(EntitiesFile(LwPolyline(groups)), &d), kStatusOk);
    const std::vector<Segment> lines = Lines(d);
    // A closed outline has as many segments as vertices. For 51 vertices, segment 49 runs from
    // (49, 0) to (50, 1), since 49 % 7 is 0 and 50 % 7 is 1, and segment 50 returns to (0, 0).
    ASSERT_EQ(lines.size(), static_cast<size_t>(count));
    EXPECT_EQ(lines[count - 2], S(count - 2, (count - 2) % 7, count - 1, (count - 1) % 7));
    EXPECT_EQ(lines[count - 1], S(count - 1, (count - 1) % 7, 0, 0));
  }
}

TEST(LwPolyline, CutOffFileFails) {
  // The first text stops after a group code that has no value. The second holds whole groups only
  // and completes the vertex (1, 2), but ends where the next group should start. Neither may draw
  // anything, because drawing waits until the end of the entity has been seen.
  for (const char* text : {"8\n0\n10\n1\n20\n", "8\n0\n10\n1\n20\n2\n10\n3\n"}) {
    SCOPED_TRACE(text);
    ReaderRun run(text);
    ASSERT_TRUE(run.opened());
    EXPECT_EQ(run.Run(ReadLwPolylineEntity, test::RowOf("LWPOLYLINE")), kStatusReadFailed);
    EXPECT_EQ(run.objects(), 0);
  }
}

// Every refused vertex append ends the reader with -1, before anything is drawn, and the
// load with it; the sanitizer build shows that the vertex list is released.
TEST(LwPolyline, RefusedAppend) {
  // The four corners need four appends, so n from 1 to 4 refuses each of them in turn.
  const std::string groups = Pairs(Join({{8, "0"}, {70, "1"}}, SquareXy())) + Pairs({{0, "ENDSEC"}});
  for (int32_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    ReaderRun run(groups);
    ASSERT_TRUE(run.opened());
    vkFaultFailNth(kVkFaultAppend, n);
    EXPECT_EQ(run.Run(ReadLwPolylineEntity, test::RowOf("LWPOLYLINE")), kStatusNoMemory);
    // The fault setting is not tied to the run object, so it is switched off at once to keep it
    // from reaching later iterations and tests.
    vkFaultFailNth(kVkFaultAppend, 0);
    EXPECT_EQ(run.objects(), 0);
  }
  Drawing d;
  // Repeats the check through a whole load, to show that the reader's failure is passed up as the
  // load's status and not swallowed.
  vkFaultFailNth(kVkFaultAppend, 3);
  EXPECT_EQ(test::LoadText(EntitiesFile(LwPolyline(SquareXy())), &d), kStatusNoMemory);
  vkFaultFailNth(kVkFaultAppend, 0);
}

// --- POLYLINE: ordinary polylines -----------------------------------------------------------

struct PolylineCase {
  const char* name;
  std::string body;  // the ENTITIES section's contents
  std::vector<Segment> lines;
  std::vector<int32_t> colors = {};  // of every object, when not empty
};

void PrintTo(const PolylineCase& c, std::ostream* os) { *os << c.name; }

class PolylineShapes : public testing::TestWithParam<PolylineCase> {};

TEST_P(PolylineShapes, Lines) {
  Drawing d;
  ASSERT_EQ(test::LoadText(EntitiesFile(GetParam().body), &d), kStatusOk);
  EXPECT_EQ(Lines(d), GetParam().lines);
  EXPECT_EQ(d.ObjectCount(), static_cast<int32_t>(GetParam().lines.size()));
  // A case without colours skips this check; the line and object counts have been compared by
  // then.
  if (!GetParam().colors.empty()) {
    EXPECT_EQ(Colors(d), GetParam().colors);
  }
}

Segment S3(P a, P b) { return Segment{a, b}; }

// The header's point is added to every vertex: (1, 0, 5) turns (0, 0, 0) into (1, 0, 5) and (10,
// 0, 2) into (11, 0, 7). Vertices count only when group 66 is 1; otherwise the same square draws
// nothing. In vertex_color_counts the second vertex sets colour 3 and even the first segment has
// it, so colour is settled only after the whole sequence. A negative colour on a vertex hides the
// entire polyline. Entity names match in any letter case.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolylineShapes,
    testing::Values(
        PolylineCase{"closed_square", Polyline({{66, "1"}, {70, "1"}}) + Square() + kSeqend,
                     SquareLines(true)},
        PolylineCase{"open_square", Polyline({{66, "1"}}) + Square() + kSeqend, SquareLines(false)},
        PolylineCase{"header_point_offsets_every_vertex",
                     Polyline({{66, "1"}, {10, "1"}, {20, "0"}, {30, "5"}}) + Vertex(0, 0) +
                         Vertex(10, 0, {{30, "2"}}) + kSeqend,
                     {S3({1, 0, 5}, {11, 0, 7})}},
        PolylineCase{"single_vertex_open", Polyline({{66, "1"}}) + Vertex(3, 4) + kSeqend, {}},
        PolylineCase{"single_vertex_closed", Polyline({{66, "1"}, {70, "1"}}) + Vertex(3, 4) + kSeqend,
                     {S(3, 4, 3, 4)}},
        PolylineCase{"no_vertices_follow_flag", Polyline({{70, "1"}}) + Square() + kSeqend, {}},
        PolylineCase{"vertices_follow_flag_zero", Polyline({{66, "0"}, {70, "1"}}) + Square() + kSeqend,
                     {}},
        PolylineCase{"vertex_color_counts",
                     Polyline({{66, "1"}, {62, "1"}}) + Vertex(0, 0) + Vertex(10, 0, {{62, "3"}}) +
                         Vertex(10, 10) + kSeqend,
                     {S(0, 0, 10, 0), S(10, 0, 10, 10)},
                     {3, 3}},
        PolylineCase{"negative_vertex_color_hides",
                     Polyline({{66, "1"}, {62, "1"}}) + Vertex(0, 0) + Vertex(10, 0, {{62, "-2"}}) +
                         kSeqend,
                     {}},
        PolylineCase{"lower_case_names",
                     Polyline({{66, "1"}}) + Pairs({{0, "vertex"}, {10, "0"}, {20, "0"}}) +
                         Pairs({{0, "Vertex"}, {10, "10"}, {20, "0"}}) + Pairs({{0, "seqEnd"}, {8, "0"}}),
                     {S(0, 0, 10, 0)}},
        PolylineCase{"vertex_kinds",
                     // Curve-fit, spline frame and 3-D vertices are stored; 256 alone is not,
                     // nor is a face record.
                     Polyline({{66, "1"}, {70, "8"}}) + Vertex(0, 0, {{70, "1"}}) +
                         Vertex(5, 5, {{70, "256"}}) + Vertex(10, 0, {{70, "16"}}) +
                         Vertex(7, 7, {{70, "128"}, {71, "1"}, {72, "2"}, {73, "3"}}) +
                         Vertex(10, 10, {{70, "32"}}) + kSeqend,
                     {S(0, 0, 10, 0), S(10, 0, 10, 10)}},
        PolylineCase{"groups_not_read",
                     Polyline({{66, "1"}, {40, "3"}, {41, "3"}, {39, "2"}, {210, "0"}, {999, "VERTEX"}}) +
                         Vertex(0, 0, {{42, "1"}, {40, "2"}, {41, "2"}, {50, "30"}}) + Vertex(10, 0) +
                         kSeqend,
                     {S(0, 0, 10, 0)}},
        PolylineCase{"polyface_mesh_draws_no_lines",
                     Polyline({{66, "1"}, {70, "64"}, {71, "3"}, {72, "0"}}) +
                         Vertex(0, 0, {{70, "192"}}) + Vertex(10, 0, {{70, "192"}}) +
                         Vertex(10, 10, {{70, "192"}}) + kSeqend,
                     {}}),
    [](const testing::TestParamInfo<PolylineCase>& info) { return std::string(info.param.name); });

TEST(Polyline, ManyVertices) {
  const int32_t count = 100000;
  std::string body = Polyline({{66, "1"}});
  for (int32_t i = 0; i < count; ++i) body += Pairs({{0, "VERTEX"}, {10, std::to_string(i)}, {20, "1"}});
  body += kSeqend;
  Drawing d;
  ASSERT_EQ(test::LoadText(EntitiesFile(body), &d), kStatusOk);
  const std::vector<Segment> lines = Lines(d);
  // The polyline is open, so 100000 vertices give 99999 segments, the last of which ends at the
  // last vertex.
  ASSERT_EQ(lines.size(), static_cast<size_t>(count - 1));
  EXPECT_EQ(lines.back(), S(count - 2, 1, count - 1, 1));
}

// --- POLYLINE: what follows the sequence ---------------------------------------------------

struct FollowCase {
  // When status is not kStatusOk the load is expected to fail and the value of lines is not looked
  // at.
  const char* name;
  std::string afterVertices;  // what comes after the square's four vertices
  int32_t lines;              // all lines in the drawing
  int32_t status;
};

void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }

class PolylineSequenceEnd : public testing::TestWithParam<FollowCase> {};

// The second entity is an LWPOLYLINE of one segment from (20, 0) to (30, 0).
const std::string kNext = LwPolyline(Join(Xy(20, 0), Xy(30, 0)));

TEST_P(PolylineSequenceEnd, NextEntityIsRead) {
  const FollowCase& c = GetParam();
  Drawing d;
  // The body is written whole, so that a test can end the section itself.
  const std::string file = Pairs({{0, "SECTION"}, {2, "ENTITIES"}}) + Polyline({{66, "1"}, {70, "1"}}) +
                           Square() + c.afterVertices + Pairs({{0, "EOF"}});
  ASSERT_EQ(test::LoadText(file, &d), c.status);
  // After an expected failure the contents of the drawing are not examined.
  if (c.status != kStatusOk) return;
  const std::vector<Segment> lines = Lines(d);
  ASSERT_EQ(static_cast<int32_t>(lines.size()), c.lines);
  // Taking the first four elements needs at least four lines. The size assertion above ensures
  // that, since each case expected to succeed asks for 4 or 5.
  EXPECT_EQ(std::vector<Segment>(lines.begin(), lines.begin() + 4), SquareLines(true));
  if (c.lines > 4) {
    EXPECT_EQ(lines[4], S(20, 0, 30, 0));
  }
}

const std::string kEndSec = Pairs({{0, "ENDSEC"}});

// To find the end of the sequence the reader has to read one group beyond it. After a bare SEQEND,
// or with none at all, that group is the name of the next entity and must be handed on: if it were
// lost, kNext would not be drawn and the count would be 4 instead of 5. ENDSEC needs the same
// care, or the section would not end. In section_never_ends only EOF follows, so the load fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolylineSequenceEnd,
    testing::Values(
        FollowCase{"seqend_with_layer", kSeqend + kNext + kEndSec, 5, kStatusOk},
        FollowCase{"seqend_with_handle_and_layer",
                   Pairs({{0, "SEQEND"}, {5, "2F"}, {330, "1A"}, {100, "AcDbEntity"}, {8, "0"}}) + kNext +
                       kEndSec,
                   5, kStatusOk},
        FollowCase{"seqend_without_groups", Pairs({{0, "SEQEND"}}) + kNext + kEndSec, 5, kStatusOk},
        FollowCase{"no_seqend", kNext + kEndSec, 5, kStatusOk},
        FollowCase{"seqend_then_endsec", Pairs({{0, "SEQEND"}}) + kEndSec, 4, kStatusOk},
        FollowCase{"vertices_then_endsec", kEndSec, 4, kStatusOk},
        // A SEQEND's first group ends the sequence whatever its value: a layer named
        // VERTEX adds no vertex.
        FollowCase{"seqend_on_layer_vertex", Pairs({{0, "SEQEND"}, {8, "VERTEX"}}) + kNext + kEndSec, 5,
                   kStatusOk},
        FollowCase{"seqend_then_seqend", Pairs({{0, "seqend"}, {0, "SEQEND"}, {8, "0"}}) + kNext + kEndSec,
                   5, kStatusOk},
        FollowCase{"section_never_ends", Pairs({{0, "SEQEND"}}), 0, kStatusReadFailed}),
    [](const testing::TestParamInfo<FollowCase>& info) { return std::string(info.param.name); });

// The header promises vertices but the next entity follows at once. Its name must again be handed
// on, and the empty polyline itself draws nothing.
TEST(PolylineSequenceEnd, PolylineWithoutVerticesLeavesNextEntity) {
  Drawing d;
  ASSERT_EQ(test::LoadText(EntitiesFile(Polyline({{66, "1"}}) + kNext), &d), kStatusOk);
  EXPECT_EQ(Lines(d), (std::vector<Segment>{S(20, 0, 30, 0)}));
}

TEST(PolylineSequenceEnd, NextLineIsRead) {
  const std::string line = Pairs({{0, "LINE"}, {8, "0"}, {10, "1"}, {20, "2"}, {11, "3"}, {21, "4"}});
  // The three endings are a SEQEND with a layer, a bare SEQEND and no SEQEND. All of them must
  // leave the LINE to be read in full.
  for (const std::string& seqend : {kSeqend, Pairs({{0, "SEQEND"}}), std::string()}) {
    SCOPED_TRACE(seqend);
    Drawing d;
    ASSERT_EQ(test::LoadText(EntitiesFile(Polyline({{66, "1"}}) + Square() + seqend + line), &d),
              kStatusOk);
    // This polyline has no 70 group, so three sides are expected and not four.
    std::vector<Segment> want = SquareLines(false);
    want.push_back(S(1, 2, 3, 4));
    EXPECT_EQ(Lines(d), want);
  }
}

// Inside a block definition the vertices may run straight into the ENDBLK.
TEST(PolylineSequenceEnd, BlockEndsAfterVertices) {
  // In both variants the ENDBLK name is read while looking for the end of the sequence, and it
  // must still close the block.
  for (const std::string& seqend : {Pairs({{0, "SEQEND"}}), std::string()}) {
    SCOPED_TRACE(seqend);
    const std::string blocks = Pairs({{0, "BLOCK"}, {8, "0"}, {2, "SQ"}, {10, "0"}, {20, "0"}, {30, "0"}}) +
                               Polyline({{66, "1"}, {70, "1"}}) + Square() + seqend +
                               Pairs({{0, "ENDBLK"}, {8, "0"}});
    // Inserting at x = 100 moves the square from (0, 0) to (100, 0), while kNext stays at x = 20
    // because it lies outside the block. Finding it shows that reading went on correctly after the
    // block.
    const std::string entities =
        Pairs({{0, "INSERT"}, {8, "0"}, {2, "SQ"}, {10, "100"}, {20, "0"}, {30, "0"}}) + kNext;
    Drawing d;
    ASSERT_EQ(test::LoadText(test::File("", "", blocks, entities), &d), kStatusOk);
    EXPECT_EQ(Lines(d), (std::vector<Segment>{S(100, 0, 110, 0), S(110, 0, 110, 10), S(110, 10, 100, 10),
                                              S(100, 10, 100, 0), S(20, 0, 30, 0)}));
  }
}

// Read on its own, the reader reports each way the file may end inside the sequence.
TEST(Polyline, CutOffFileFails) {
  // Each text begins after the entity name and sets group 66 to 1, without which the reader would
  // not go on to the vertices.
  const char* const texts[] = {
      "66\n1\n10\n",                              // inside the header
      "66\n1\n0\n",                               // no name after the header
      "66\n1\n0\nVERTEX\n10\n1\n20\n",            // inside a vertex
      "66\n1\n0\nVERTEX\n10\n1\n0\nVERTEX\n10\n",  // inside the second vertex
      "66\n1\n0\nVERTEX\n0\nVERTEX\n0\nSEQEND\n",  // nothing after the SEQEND
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ReaderRun run(text);
    ASSERT_TRUE(run.opened());
    EXPECT_EQ(run.Run(ReadPolylineEntity, test::RowOf("POLYLINE")), kStatusReadFailed);
    EXPECT_EQ(run.objects(), 0);
    // A failed run must not leave a pair waiting in the context, where it would be taken for the
    // start of another entity.
    EXPECT_EQ(run.context().heldPair, 0);
  }
}

TEST(Polyline, RefusedAppend) {
  // Starts after the entity name, as ReaderRun requires. The four vertices need four appends, one
  // for each n below.
  const std::string text = "8\n0\n66\n1\n70\n1\n" + Square() + kSeqend;
  for (int32_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    ReaderRun run(text);
    ASSERT_TRUE(run.opened());
    vkFaultFailNth(kVkFaultAppend, n);
    EXPECT_EQ(run.Run(ReadPolylineEntity, test::RowOf("POLYLINE")), kStatusNoMemory);
    vkFaultFailNth(kVkFaultAppend, 0);
    EXPECT_EQ(run.objects(), 0);
  }
  Drawing d;
  vkFaultFailNth(kVkFaultAppend, 2);
  EXPECT_EQ(test::LoadText(EntitiesFile(Polyline({{66, "1"}}) + Square() + kSeqend), &d),
            kStatusNoMemory);
  vkFaultFailNth(kVkFaultAppend, 0);
}

// A refused pen, brush or object stops the emission with -1 and ends the load with it,
// whichever object it hits.
TEST(Polyline, RefusedObject) {
  // The first two bodies exercise lines from each entity kind. The third is a mesh of 2 by 2
  // vertices, a single cell, and brings in the polygon and its brush.
  const std::string bodies[] = {
      LwPolyline(Join({{70, "1"}}, SquareXy())),
      Polyline({{66, "1"}, {70, "1"}}) + Square() + kSeqend,
      Polyline({{66, "1"}, {70, "16"}, {71, "2"}, {72, "2"}}) + Square() + kSeqend,
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    Drawing clean;
    // A run with nothing refused counts how many additions the body makes, so the loop below can
    // refuse each one without a fixed number written here.
    vkFaultFailNth(kVkFaultAdd, 0);
    ASSERT_EQ(test::LoadText(EntitiesFile(body), &clean), kStatusOk);
    const int32_t calls = vkFaultCalls(kVkFaultAdd);
    // Without this check a count of zero would skip the loop and the test would pass without
    // testing anything.
    ASSERT_GT(calls, 0);
    for (int32_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(n);
      // Each attempt loads into a fresh drawing, so nothing added before one refusal can affect
      // the next.
      Drawing d;
      vkFaultFailNth(kVkFaultAdd, n);
      EXPECT_EQ(test::LoadText(EntitiesFile(body), &d), kStatusNoMemory);
      vkFaultFailNth(kVkFaultAdd, 0);
    }
  }
}

// --- POLYLINE: polygon meshes ------------------------------------------------------------

P G(int r, int c) { return P{static_cast<float>(c), static_cast<float>(r), 0}; }
// The corners go round the cell: along row r, across to row r1, then back. In a closed mesh r1 or
// c1 may be smaller than r or c: Cell(2, 0, 0, 1) joins row 2 back to row 0.
Quad Cell(int r, int c, int r1, int c1) { return Quad{{G(r, c), G(r, c1), G(r1, c1), G(r1, c)}}; }

// Vertex (r, c) of a mesh lies at x = c, y = r.
std::string MeshVertices(int rows, int columns) {
  // Rows are the outer loop, so the column changes fastest and vertex (r, c) is number r * columns
  // + c, counted from 0.
  std::string out;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) out += Vertex(c, r, {{70, "64"}});
  }
  return out;
}

// The declared counts m and n are independent of how many vertices are written, so a case can
// declare more than it stores. They are passed as text so that extreme values go into the file
// exactly as spelled.
std::string Mesh(const std::string& m, const std::string& n, int flags, int storedRows,
                 int storedColumns) {
  return Polyline({{66, "1"}, {70, std::to_string(flags)}, {71, m}, {72, n}}) +
         MeshVertices(storedRows, storedColumns) + kSeqend;
}

struct MeshCase {
  const char* name;
  std::string body;
  std::vector<Quad> cells;  // in emission order; empty with count -1 means "count only"
  int32_t count;
};

void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

class PolylineMesh : public testing::TestWithParam<MeshCase> {};

TEST_P(PolylineMesh, Cells) {
  Drawing d;
  ASSERT_EQ(test::LoadText(EntitiesFile(GetParam().body), &d), kStatusOk);
  const std::vector<Quad> cells = Polygons(d);
  EXPECT_EQ(static_cast<int32_t>(cells.size()), GetParam().count);
  // An empty list skips only the comparison of corners; the number of cells has been checked in
  // any case.
  if (!GetParam().cells.empty()) {
    EXPECT_EQ(cells, GetParam().cells);
  }
  EXPECT_TRUE(Lines(d).empty()) << "a mesh draws no lines";
  for (int32_t i = 0; i < d.ObjectCount(); ++i) {
    const auto* polygon = reinterpret_cast<const StoredPolygon*>(d.Object(i));
    const BrushRecord* brush = d.Brush(polygon->brush);
    ASSERT_NE(brush, nullptr);
    // The brush must be hollow, so that a cell shows its outline and does not cover what lies
    // behind it.
    EXPECT_EQ(brush->style, kBrushHollow);
  }
}

// An open mesh has one cell fewer than vertices in each direction: 2 * 3 = 6 for 3 by 4.
std::vector<Quad> OpenCells3x4() {
  std::vector<Quad> out;
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) out.push_back(Cell(r, c, r + 1, c + 1));
  }
  return out;
}

// Closed both ways, every vertex starts a cell, 3 * 4 = 12. The remainders wrap the last row and
// column, so the cell at (2, 3) uses row 0 and column 0.
std::vector<Quad> ClosedCells3x4() {
  std::vector<Quad> out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) out.push_back(Cell(r, c, (r + 1) % 3, (c + 1) % 4));
  }
  return out;
}

// Flag 16 marks a mesh, 1 closes it across the rows (71) and 32 across the columns (72), so 49
// sets all three. In missing_last_vertex, vertex (2, 3) is a corner of the cells at (1, 2), (1,
// 3), (2, 2) and (2, 3), which leaves 12 - 4 = 8. With 100000 columns declared and four vertices
// stored, the second row would begin at vertex 100000, so no cell is complete. The extreme counts
// have products too large for 32 bits and must not lead to cells either.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolylineMesh,
    testing::Values(
        MeshCase{"open_3x4", Mesh("3", "4", 16, 3, 4), OpenCells3x4(), 6},
        MeshCase{"closed_both_3x4", Mesh("3", "4", 16 + 1 + 32, 3, 4), ClosedCells3x4(), 12},
        MeshCase{"closed_m_only", Mesh("3", "2", 16 + 1, 3, 2),
                 {Cell(0, 0, 1, 1), Cell(1, 0, 2, 1), Cell(2, 0, 0, 1)}, 3},
        MeshCase{"closed_n_only", Mesh("2", "3", 16 + 32, 2, 3),
                 {Cell(0, 0, 1, 1), Cell(0, 1, 1, 2), Cell(0, 2, 1, 0)}, 3},
        MeshCase{"missing_last_row", Mesh("3", "4", 16, 2, 4), {}, 3},
        // Eleven of twelve vertices: the cells that need vertex (2, 3) are skipped.
        MeshCase{"missing_last_vertex",
                 Polyline({{66, "1"}, {70, "49"}, {71, "3"}, {72, "4"}}) +
                     [] {
                       std::string v;
                       for (int i = 0; i < 11; ++i) v += Vertex(i % 4, i / 4);
                       return v;
                     }() + kSeqend,
                 {}, 8},
        MeshCase{"single_row", Mesh("1", "4", 16, 1, 4), {}, 0},
        MeshCase{"zero_rows_closed", Mesh("0", "4", 16 + 1, 1, 4), {}, 0},
        MeshCase{"negative_columns", Mesh("2", "-4", 16 + 1 + 32, 2, 2), {}, 0},
        MeshCase{"counts_beyond_vertices", Mesh("100000", "100000", 16, 2, 2), {}, 0},
        MeshCase{"largest_counts_closed", Mesh("2147483647", "2147483647", 16 + 1 + 32, 2, 2), {}, 0},
        MeshCase{"smallest_counts", Mesh("-2147483648", "-2147483648", 16 + 1 + 32, 2, 2), {}, 0},
        // M = 1 but closed in M: one row that wraps onto itself.
        MeshCase{"one_row_closed", Mesh("1", "3", 16 + 1, 1, 3), {Cell(0, 0, 0, 1), Cell(0, 1, 0, 2)}, 2},
        MeshCase{"no_counts", Polyline({{66, "1"}, {70, "16"}}) + MeshVertices(2, 2) + kSeqend, {}, 0}),
    [](const testing::TestParamInfo<MeshCase>& info) { return std::string(info.param.name); });

// Counts far beyond the stored vertices are bounded by what is stored: loading this
// 300-byte file is immediate.
TEST(PolylineMesh, HugeCountsLoad) {
  // Four stored vertices do not fill even the first declared row, so no cell has all its corners.
  const std::string body = Mesh("100000", "100000", 16 + 1 + 32, 1, 4);
  Drawing d;
  ASSERT_EQ(test::LoadText(EntitiesFile(body), &d), kStatusOk);
  EXPECT_EQ(d.ObjectCount(), 0);
  // A wide mesh with all of its first two rows stored gives exactly their cells.
  const std::string wide = Polyline({{66, "1"}, {70, "16"}, {71, "2147483647"}, {72, "3"}}) +
                           MeshVertices(2, 3) + kSeqend;
  ASSERT_EQ(test::LoadText(EntitiesFile(wide), &d), kStatusOk);
  // Six vertices fill two rows of three, which gives one row of two cells however many rows are
  // declared.
  EXPECT_EQ(Polygons(d), (std::vector<Quad>{Cell(0, 0, 1, 1), Cell(0, 1, 1, 2)}));
}

// --- POLYLINE: polyface meshes ------------------------------------------------------------

std::string FaceRecord(const PairList& indices, const PairList& extra = {}) {
  // Flag 128 without 64 marks a face, whereas location vertices carry 192 = 128 + 64. The
  // coordinates here are placeholders: the corners come from the indices in groups 71 to 74.
  return Pairs(Join(Join({{0, "VERTEX"}, {8, "0"}, {10, "0"}, {20, "0"}, {70, "128"}}, indices), extra));
}

// Leaves out group 74 altogether, which is a different input from a 74 of zero; the cases cover
// both.
PairList Indices(int a, int b, int c) {
  return {{71, std::to_string(a)}, {72, std::to_string(b)}, {73, std::to_string(c)}};
}

PairList Indices(int a, int b, int c, int d) {
  return Join(Indices(a, b, c), {{74, std::to_string(d)}});
}

// Location vertices 1 to 4 of a polyface mesh: (0,0) (10,0) (10,10) (0,10).
std::string FaceVertices(int count) {
  // The table has four rows, so count must not exceed 4.
  const double xy[4][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  std::string out;
  for (int i = 0; i < count; ++i) out += Vertex(xy[i][0], xy[i][1], {{70, "192"}});
  return out;
}

// The declared counts stay at four vertices and one face even for cases that hold three vertices
// or two faces. Those are expected to draw normally, so the result must follow the records and not
// the counts.
std::string Polyface(const std::string& records) {
  return Polyline({{66, "1"}, {70, "64"}, {71, "4"}, {72, "1"}}) + records + kSeqend;
}

// Numbered from 1 like the indices in a face record, so an expected face reads the same as its
// groups.
constexpr P V1{0, 0, 0}, V2{10, 0, 0}, V3{10, 10, 0}, V4{0, 10, 0};

struct FaceCase {
  const char* name;
  std::string body;
  std::vector<Quad> faces;
  std::vector<int32_t> colors = {};  // of every object, when not empty
};

void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.name; }

class PolylineFaces : public testing::TestWithParam<FaceCase> {};

TEST_P(PolylineFaces, Polygons) {
  Drawing d;
  ASSERT_EQ(test::LoadText(EntitiesFile(GetParam().body), &d), kStatusOk);
  EXPECT_EQ(Polygons(d), GetParam().faces);
  // Location vertices must not be joined up like those of an ordinary polyline.
  EXPECT_EQ(d.ObjectCount(), static_cast<int32_t>(GetParam().faces.size())) << "faces only, no lines";
  if (!GetParam().colors.empty()) {
    EXPECT_EQ(Colors(d), GetParam().colors);
  }
}

// The sign of an index does not change its corner: 1, -2, 3, -4 gives V1 to V4. An index that
// cannot be used becomes 1, as 9 does with four vertices, and so does -2147483648, which has no
// positive 32-bit counterpart. A face that repeats a corner among its first three is dropped.
// Faces are resolved as they are read, so one standing before the third vertex is lost even though
// that vertex follows. A face without a colour keeps the previous one, and a negative colour drops
// just its own face.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolylineFaces,
    testing::Values(
        FaceCase{"quad", Polyface(FaceVertices(4) + FaceRecord(Indices(1, 2, 3, 4))), {{{V1, V2, V3, V4}}}},
        FaceCase{"negative_indices_mark_invisible_edges",
                 Polyface(FaceVertices(4) + FaceRecord(Indices(1, -2, 3, -4))), {{{V1, V2, V3, V4}}}},
        FaceCase{"index_of_last_vertex", Polyface(FaceVertices(4) + FaceRecord(Indices(4, 1, 2, 3))),
                 {{{V4, V1, V2, V3}}}},
        FaceCase{"triangle_of_three_vertices", Polyface(FaceVertices(3) + FaceRecord(Indices(1, 2, 3, 1))),
                 {{{V1, V2, V3, V3}}}},
        FaceCase{"triangle_without_74", Polyface(FaceVertices(4) + FaceRecord(Indices(2, 3, 4))),
                 {{{V2, V3, V4, V4}}}},
        FaceCase{"triangle_with_74_zero", Polyface(FaceVertices(4) + FaceRecord(Indices(2, 3, 4, 0))),
                 {{{V2, V3, V4, V4}}}},
        FaceCase{"fourth_index_beyond_becomes_1",
                 Polyface(FaceVertices(4) + FaceRecord(Indices(2, 3, 4, 9))), {{{V2, V3, V4, V1}}}},
        FaceCase{"repeated_index_dropped", Polyface(FaceVertices(4) + FaceRecord(Indices(2, 2, 3, 4))), {}},
        FaceCase{"indices_beyond_dropped", Polyface(FaceVertices(4) + FaceRecord(Indices(5, 6, 7, 8))), {}},
        FaceCase{"smallest_index_becomes_1",
                 Polyface(FaceVertices(4) + FaceRecord(Indices(-2147483647 - 1, 2, 3, 4))),
                 {{{V1, V2, V3, V4}}}},
        FaceCase{"face_before_three_vertices",
                 Polyface(FaceVertices(2) + FaceRecord(Indices(1, 2, 3)) + Vertex(10, 10, {{70, "192"}})), {}},
        FaceCase{"vertex_without_flags_after_face",
                 Polyface(FaceVertices(3) + FaceRecord(Indices(1, 2, 3)) + Vertex(0, 10) +
                          FaceRecord(Indices(1, 3, 4))),
                 {{{V1, V2, V3, V3}}, {{V1, V3, V4, V4}}}},
        FaceCase{"face_color_carries_on",
                 Polyface(FaceVertices(4) + FaceRecord(Indices(1, 2, 3), {{62, "2"}}) +
                          FaceRecord(Indices(1, 3, 4))),
                 {{{V1, V2, V3, V3}}, {{V1, V3, V4, V4}}},
                 {2, 2}},
        FaceCase{"hidden_face_dropped",
                 Polyface(FaceVertices(4) + FaceRecord(Indices(1, 2, 3), {{62, "-2"}}) +
                          FaceRecord(Indices(1, 3, 4), {{62, "5"}})),
                 {{{V1, V3, V4, V4}}},
                 {5}},
        FaceCase{"no_vertices_follow_flag",
                 Polyline({{70, "64"}}) + FaceVertices(4) + FaceRecord(Indices(1, 2, 3, 4)) + kSeqend, {}}),
    [](const testing::TestParamInfo<FaceCase>& info) { return std::string(info.param.name); });

TEST(PolylineFaces, Cube) {
  // Eight corners of the unit cube and its six sides.
  const int corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                             {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  // Corner numbers count from 1, as a face record has them.
  const int sides[6][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 6, 5},
                           {2, 3, 7, 6}, {3, 4, 8, 7}, {4, 1, 5, 8}};
  std::string body = Polyline({{66, "1"}, {70, "64"}, {71, "8"}, {72, "6"}});
  for (const auto& c : corners) {
    body += Pairs({{0, "VERTEX"}, {8, "0"}, {10, std::to_string(c[0])}, {20, std::to_string(c[1])},
                   {30, std::to_string(c[2])}, {70, "192"}});
  }
  // The faces come after all eight vertices, because a face can refer only to vertices already
  // read.
  for (const auto& s : sides) body += FaceRecord(Indices(s[0], s[1], s[2], s[3]));
  body += kSeqend;

  Drawing d;
  ASSERT_EQ(test::LoadText(EntitiesFile(body), &d), kStatusOk);
  std::vector<Quad> want;
  for (const auto& s : sides) {
    Quad q;
    for (int i = 0; i < 4; ++i) {
      // Subtracting 1 turns the file's numbering into an index into the table, so side {4, 1, 5,
      // 8} starts at corners[3], which is (0, 1, 0).
      const int* c = corners[s[i] - 1];
      q.c[i] = P{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
    }
    want.push_back(q);
  }
  EXPECT_EQ(Polygons(d), want);
  EXPECT_EQ(d.ObjectCount(), 6);
}

}  // namespace
