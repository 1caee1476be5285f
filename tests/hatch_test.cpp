// HATCH of CAD-faithful drawing: boundary paths of both kinds, islands, solid and gradient
// fills as four-cornered polygons, pattern lines clipped to the boundary and their limit.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "entities/entities.h"
#include "entities/hatch.h"
#include "tests/reader_run.h"
#include "tests/support.h"

namespace {

using test::Num;
using test::PairList;
using test::Pairs;

// Builds HATCH entities as lists of group codes and values, reads them with ReadHatchEntity and
// checks the polygons and lines that reach the drawing. An entity is joined in the order Head,
// boundary paths, Tail, and ReadHatch runs it and hands back the status and the objects.
// FilledArea and Covered judge a fill without regard to how it is split into polygons, while
// Length serves the pattern lines. Several tests change single groups by their position in these
// lists, so the helpers' layout is part of what the tests rely on. The last test drives
// HatchBuilder directly.
constexpr double kPi = 3.14159265358979323846;

// The groups of a HATCH up to its paths, with its fill flag and colour.
PairList Head(int solid, int paths) {
  // Tests overwrite entries by index: 1 is the colour (group 62) and 12 the number of paths (group
  // 91). A group added before them would shift both.
  return {{8, "0"},   {62, "3"},  {100, "AcDbHatch"}, {10, "0"},  {20, "0"},
          {30, "0"},  {210, "0"}, {220, "0"},         {230, "1"}, {2, solid ? "SOLID" : "USER"},
          {70, std::to_string(solid)}, {71, "0"}, {91, std::to_string(paths)}};
}

// A polyline path through the points (x, y, bulge).
PairList PolylinePath(const std::vector<std::vector<double>>& points, int outer = 1) {
  bool bulges = false;
  // One bulge other than zero makes every vertex carry a group 42, with 0 for the straight ones,
  // to agree with the flag in group 72.
  for (const auto& p : points) bulges |= p.size() > 2 && p[2] != 0;
  // In group 92, bit 2 marks a polyline and bit 1 an external path: 3 for an outer path, 2 for an
  // island.
  PairList out = {{92, std::to_string(2 | outer)}, {72, bulges ? "1" : "0"}, {73, "1"},
                  {93, std::to_string(points.size())}};
  for (const auto& p : points) {
    out.push_back({10, Num(p[0])});
    out.push_back({20, Num(p[1])});
    if (bulges) out.push_back({42, Num(p.size() > 2 ? p[2] : 0)});
  }
  out.push_back({97, "0"});
  return out;
}

// The style (group 75) has to stay first, since the style test overwrites index 0. Without a
// pattern the pattern's groups are left out altogether.
PairList Tail(const PairList& pattern = {}) {
  PairList out = {{75, "0"}, {76, "1"}};
  if (!pattern.empty()) {
    out.push_back({52, "0"});
    out.push_back({41, "1"});
    out.push_back({77, "0"});
  }
  out.insert(out.end(), pattern.begin(), pattern.end());
  out.push_back({98, "1"});
  out.push_back({10, "5"});  // a seed point: not part of any boundary
  out.push_back({20, "5"});
  return out;
}

// Runs counter-clockwise from the lower left corner; outer = 0 clears the external flag, as for an
// island.
PairList Square(double x0, double y0, double size, int outer = 1) {
  return PolylinePath({{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}}, outer);
}

struct HatchRun {
  int32_t status;
  test::DrawingObjects objects;
};

// Adds an end of file after the entity, so that there is a next group 0 for the reader to stop at.
HatchRun ReadHatch(const PairList& pairs) {
  test::ReaderRun run(Pairs(pairs) + "0\nEOF\n");
  HatchRun out{};
  out.status = ReadHatchEntity(run.reader(), run.context(), run.drawing(), 10);
  out.objects = test::ObjectsOf(*run.drawing());
  EXPECT_EQ(run.NextCode(), 0);  // the entity's end is left for the parser
  return out;
}

// Signed area by the cross products of neighbouring corners, positive when they run
// counter-clockwise. A corner given twice adds nothing, so a triangle stored as four corners is
// measured correctly too.
double Area(const test::PolygonObject& p) {
  double a = 0;
  for (int i = 0; i < 4; ++i) {
    const VkPoint& u = p.corners[i];
    const VkPoint& v = p.corners[(i + 1) % 4];
    a += static_cast<double>(u.x) * v.y - static_cast<double>(v.x) * u.y;
  }
  return 0.5 * a;
}

// Sums absolute areas, so the direction of a polygon does not matter. Overlapping polygons count
// twice and show as too large a total.
double FilledArea(const HatchRun& run) {
  double total = 0;
  for (const auto& p : run.objects.polygons) {
    EXPECT_EQ(p.brush.style, kBrushSolid);
    total += fabs(Area(p));
  }
  return total;
}

// Whether a point lies in one of the filled polygons (each convex).
bool Covered(const HatchRun& run, double x, double y) {
  for (const auto& p : run.objects.polygons) {
    int sign = 0;
    bool inside = true;
    for (int i = 0; i < 4 && inside; ++i) {
      const VkPoint& u = p.corners[i];
      const VkPoint& v = p.corners[(i + 1) % 4];
      const double cross = (v.x - u.x) * (y - u.y) - (v.y - u.y) * (x - u.x);
      // A point on an edge's line, or an edge of no length, decides nothing and is skipped.
      if (fabs(cross) < 1e-9) continue;
      const int s = cross > 0 ? 1 : -1;
      // The first side found sets the side that the other edges must agree with, so either
      // direction of the corners works.
      if (sign == 0) sign = s;
      inside = s == sign;
    }
    if (inside) return true;
  }
  return false;
}

double Length(const test::LineObject& l) {
  return hypot(static_cast<double>(l.end.x) - l.start.x, static_cast<double>(l.end.y) - l.start.y);
}

struct FillCase {
  const char* what;
  PairList paths;
  // Goes into group 91, so it has to equal the number of paths joined in the case.
  int paths_count;
  double area;
  double tolerance;  // share of the area
};

TEST(HatchFill, BoundaryPathsOfBothKinds) {
  const double halfDisc = kPi / 2;
  // Nested squares alternate: 100 - 36 + 4 = 68. A bulge of 1 is a half circle, so two of them
  // over a chord of 2 enclose a disc of radius 1. The ellipse has half axes 3 and 3 * 0.5 = 1.5.
  // The spline is a parabola of height 1 over a base of 2, with an area of 2/3 * 2 * 1 = 4/3.
  // Curved cases are allowed one percent.
  const FillCase cases[] = {
      {"square", Square(0, 0, 10), 1, 100, 1e-6},
      {"square with an island", test::Join(Square(0, 0, 10), Square(3, 3, 4, 0)), 2, 84, 1e-6},
      {"island in an island", test::Join(test::Join(Square(0, 0, 10), Square(2, 2, 6, 0)), Square(4, 4, 2, 0)),
       3, 100 - 36 + 4, 1e-6},
      {"two bulges make a circle", PolylinePath({{0, 0, 1}, {2, 0, 1}}), 1, kPi, 0.01},
      {"edges: line and arc",
       {{92, "1"}, {93, "2"},
        {72, "1"}, {10, "-1"}, {20, "0"}, {11, "1"}, {21, "0"},
        {72, "2"}, {10, "0"}, {20, "0"}, {40, "1"}, {50, "0"}, {51, "180"}, {73, "1"},
        {97, "0"}},
       1, halfDisc, 0.01},
      {"edges: clockwise arc stores complements",
       {{92, "1"}, {93, "2"},
        {72, "1"}, {10, "1"}, {20, "0"}, {11, "-1"}, {21, "0"},
        {72, "2"}, {10, "0"}, {20, "0"}, {40, "1"}, {50, "180"}, {51, "360"}, {73, "0"},
        {97, "0"}},
       1, halfDisc, 0.01},
      {"edges: whole ellipse",
       {{92, "1"}, {93, "1"},
        {72, "3"}, {10, "5"}, {20, "5"}, {11, "3"}, {21, "0"}, {40, "0.5"}, {50, "0"}, {51, "360"}, {73, "1"},
        {97, "0"}},
       1, kPi * 3 * 1.5, 0.01},
      {"edges: quadratic spline and its chord",
       {{92, "1"}, {93, "2"},
        {72, "4"}, {94, "2"}, {73, "0"}, {74, "0"}, {95, "6"}, {96, "3"},
        {40, "0"}, {40, "0"}, {40, "0"}, {40, "1"}, {40, "1"}, {40, "1"},
        {10, "0"}, {20, "0"}, {10, "1"}, {20, "2"}, {10, "2"}, {20, "0"},
        {97, "0"},  // no fit points (a later version's count)
        {72, "1"}, {10, "2"}, {20, "0"}, {11, "0"}, {21, "0"},
        {97, "0"}},
       1, 4.0 / 3.0, 0.01},
  };
  for (const FillCase& c : cases) {
    const HatchRun run = ReadHatch(test::Join(test::Join(Head(1, c.paths_count), c.paths), Tail()));
    EXPECT_EQ(run.status, kStatusOk) << c.what;
    EXPECT_TRUE(run.objects.lines.empty()) << c.what << ": a filled hatch draws no outline";
    EXPECT_NEAR(FilledArea(run), c.area, c.area * c.tolerance + 1e-6) << c.what;
    // Colour 3 is the group 62 that Head writes.
    for (const auto& p : run.objects.polygons) EXPECT_EQ(p.color, 3) << c.what;
  }
}

TEST(HatchFill, IslandsStayOpen) {
  const HatchRun run = ReadHatch(test::Join(test::Join(Head(1, 2), test::Join(Square(0, 0, 10), Square(3, 3, 4, 0))), Tail()));
  EXPECT_TRUE(Covered(run, 1, 1));
  // Above the island, which spans 3 to 7 both ways, but still inside the square.
  EXPECT_TRUE(Covered(run, 5, 8.5));
  EXPECT_FALSE(Covered(run, 5, 5));
  EXPECT_FALSE(Covered(run, 11, 5));
  // The bands between the same two edges are one trapezoid: below, beside (two) and above.
  EXPECT_EQ(run.objects.polygons.size(), 4u);
}

TEST(HatchFill, TheHatchStyleLeavesInnerPathsOut) {
  // An external square of 10, an outermost island of 6 and an inner one of 2 in it.
  PairList paths = test::Join(test::Join(Square(0, 0, 10, 1), Square(2, 2, 6, 0)), Square(4, 4, 2, 0));
  // A square takes 4 + 4 * 2 + 1 = 13 pairs, so index 13 is group 92 of the second path. 18 is 16
  // for outermost plus 2 for polyline; the innermost square keeps a plain 2.
  paths[PolylinePath({{0, 0}, {1, 0}, {1, 1}, {0, 1}}).size()].second = "18";  // polyline, outermost
  struct Case {
    const char* style;
    bool external;  // whether the square is flagged external
    double area;
  };
  const Case cases[] = {
      {"0", true, 100 - 36 + 4},  // nested: every path, even-odd
      {"1", true, 100 - 36},      // outer: the external and the outermost paths
      {"2", true, 100},           // ignore: the external path only
      {"2", false, 100 - 36 + 4}, // nothing flagged external: every path
  };
  for (const Case& c : cases) {
    PairList withFlags = paths;
    // Keeps the polyline bit of the first path and drops its external bit.
    if (!c.external) withFlags[0].second = "2";
    PairList tail = Tail();
    tail[0].second = c.style;
    const HatchRun run = ReadHatch(test::Join(test::Join(Head(1, 3), withFlags), tail));
    EXPECT_NEAR(FilledArea(run), c.area, 1e-6) << "style " << c.style;
  }
}

// The solid flag is 0 here, so the fill comes from the gradient groups alone. The result must take
// 5, the first group 63, and neither the entity's own colour 3 nor the second stop's 2.
TEST(HatchFill, GradientIsSolidInItsFirstColour) {
  PairList tail = Tail();
  tail.insert(tail.end(), {{450, "1"}, {451, "0"}, {452, "0"}, {453, "2"}, {460, "0"}, {461, "0"},
                           {463, "0"}, {63, "5"}, {421, "255"}, {463, "1"}, {63, "2"}, {470, "LINEAR"}});
  const HatchRun run = ReadHatch(test::Join(test::Join(Head(0, 1), Square(0, 0, 2)), tail));
  ASSERT_FALSE(run.objects.polygons.empty());
  EXPECT_NEAR(FilledArea(run), 4, 1e-6);
  for (const auto& p : run.objects.polygons) EXPECT_EQ(p.color, 5);
}

// One family of parallel lines: angle, base point, the offset from one line to the next, then the
// dashes. A positive length is a stroke, a negative one a gap and zero a dot; no dashes at all
// means an unbroken line.
PairList PatternLine(double angle, double baseX, double baseY, double offsetX, double offsetY,
                     const std::vector<double>& dashes) {
  PairList out = {{53, Num(angle)}, {43, Num(baseX)}, {44, Num(baseY)}, {45, Num(offsetX)},
                  {46, Num(offsetY)}, {79, std::to_string(dashes.size())}};
  for (double d : dashes) out.push_back({49, Num(d)});
  return out;
}

// count goes into group 78 and must equal the number of families in lines. Head is told of one
// path, so a caller with more has to correct group 91.
PairList PatternHatch(const PairList& path, const PairList& lines, int count) {
  PairList pattern = {{78, std::to_string(count)}};
  pattern.insert(pattern.end(), lines.begin(), lines.end());
  return test::Join(test::Join(Head(0, 1), path), Tail(pattern));
}

TEST(HatchPattern, LinesClippedToTheBoundary) {
  struct Case {
    const char* what;
    PairList path;
    PairList lines;
    int count;
    size_t segments;
    double length;  // of all segments together
  };
  // Eleven lines meet the first square at y 0 to 10, but only one of the two lying on its edges
  // counts: 10 segments. Dashes 2, -1 repeat every 3 and give 0-2, 3-5, 6-8 and a clipped 9-10,
  // together 7. Dots fall at 0, 2.5, 5 and 7.5, while the one at 10 is not drawn. An offset of 20
  // leaves a single line in the square; at y 5 the island cuts it into 0-3 and 7-10.
  const Case cases[] = {
      {"horizontal lines", Square(0, 0, 10), PatternLine(0, 0, 0, 0, 1, {}), 1, 10, 100},
      {"dashes and gaps", Square(0, 0, 10), PatternLine(0, 0, 0.5, 0, 20, {2, -1}), 1, 4, 7},
      {"dots", Square(0, 0, 10), PatternLine(0, 0, 0.5, 0, 20, {0, -2.5}), 1, 4, 0},
      {"two families cross", Square(0, 0, 10),
       test::Join(PatternLine(0, 0, 0.5, 0, 5, {}), PatternLine(90, 0.5, 0, -5, 0, {})), 2, 4, 40},
      {"the island is left open", test::Join(Square(0, 0, 10), Square(3, 3, 4, 0)),
       PatternLine(0, 0, 5, 0, 20, {}), 1, 2, 6},
      {"gaps only draw nothing", Square(0, 0, 10), PatternLine(0, 0, 0.5, 0, 1, {-1, -2}), 1, 0, 0},
  };
  for (const Case& c : cases) {
    PairList hatch = PatternHatch(c.path, c.lines, c.count);
    // A path list longer than one square's holds the island too.
    if (c.path.size() > Square(0, 0, 1).size()) hatch[12].second = "2";  // group 91: two paths
    const HatchRun run = ReadHatch(hatch);
    EXPECT_EQ(run.status, kStatusOk) << c.what;
    EXPECT_TRUE(run.objects.polygons.empty()) << c.what;
    EXPECT_EQ(run.objects.lines.size(), c.segments) << c.what;
    double total = 0;
    for (const auto& l : run.objects.lines) total += Length(l);
    EXPECT_NEAR(total, c.length, 1e-4) << c.what;
  }
}

TEST(HatchPattern, BeyondTheSegmentLimitOnlyTheBoundaryIsDrawn) {
  // Lines a thousandth apart in a square of 100: 100000 of them.
  const HatchRun run = ReadHatch(PatternHatch(Square(0, 0, 100), PatternLine(0, 0, 0, 0, 0.001, {}), 1));
  // Passing the limit is not a read error: the status stays ok, and the four sides replace the
  // pattern with no part of it left among them.
  EXPECT_EQ(run.status, kStatusOk);
  ASSERT_EQ(run.objects.lines.size(), 4u);
  for (const auto& l : run.objects.lines) EXPECT_NEAR(Length(l), 100, 1e-3);
}

PairList PatternLine(double angle, double baseX, double baseY, double offsetX, double offsetY,
                     const std::vector<double>& dashes);
PairList PatternHatch(const PairList& path, const PairList& lines, int count);

TEST(HatchFill, BeyondTheWorkLimitOnlyTheBoundaryIsDrawn) {
  // A comb of 5000 teeth of different heights: its edges together cross about 25 million
  // bands.
  std::vector<std::vector<double>> comb;
  // Tooth i has two upright edges that cross i + 1 bands each, so the sum is 5000 * 5001.
  const int teeth = 5000;
  // Each height is different, so every tooth top starts a new band for all the taller teeth.
  for (int i = 0; i < teeth; ++i) {
    comb.push_back({2.0 * i, 0});
    comb.push_back({2.0 * i, 1.0 + i});
    comb.push_back({2.0 * i + 1, 1.0 + i});
    comb.push_back({2.0 * i + 1, 0});
  }
  comb.push_back({2.0 * teeth, -1});
  comb.push_back({0, -1});
  const HatchRun run = ReadHatch(test::Join(test::Join(Head(1, 1), PolylinePath(comb)), Tail()));
  EXPECT_EQ(run.status, kStatusOk);
  EXPECT_TRUE(run.objects.polygons.empty());
  // A closed path has as many edges as vertices, here 4 * 5000 + 2 = 20002.
  EXPECT_EQ(run.objects.lines.size(), comb.size());
  // Horizontal pattern lines one apart look at about as many edges.
  const HatchRun pattern = ReadHatch(PatternHatch(PolylinePath(comb), PatternLine(0, 0, 0.5, 0, 1, {}), 1));
  EXPECT_EQ(pattern.objects.lines.size(), comb.size());

  // A thousand teeth stay within it and are filled, one trapezoid a tooth and the base.
  comb.clear();
  // The same sum is now 1000 * 1001, about a twenty-fifth. A tooth still crosses many bands, but
  // they lie between the same two edges and join into one trapezoid.
  for (int i = 0; i < 1000; ++i) {
    comb.push_back({2.0 * i, 0});
    comb.push_back({2.0 * i, 1.0 + i});
    comb.push_back({2.0 * i + 1, 1.0 + i});
    comb.push_back({2.0 * i + 1, 0});
  }
  comb.push_back({2000, -1});
  comb.push_back({0, -1});
  const HatchRun filled = ReadHatch(test::Join(test::Join(Head(1, 1), PolylinePath(comb)), Tail()));
  EXPECT_TRUE(filled.objects.lines.empty());
  EXPECT_EQ(filled.objects.polygons.size(), 1001u);
}

// Near 1e15 neighbouring doubles are 0.125 apart, so adding a dash of 1e-6 to a position there
// gives the same position again.
TEST(HatchPattern, DashesTooFineForTheirDistanceEndThePattern) {
  // A square far from the pattern's base, dashes far shorter than a step of a double there:
  // only the boundary, and no endless walk along the line.
  const HatchRun run = ReadHatch(
      PatternHatch(Square(1e15, 0, 10), PatternLine(0, 0, 0.5, 0, 20, {1e-6, -1e-6}), 1));
  EXPECT_EQ(run.status, kStatusOk);
  EXPECT_EQ(run.objects.lines.size(), 4u);
}

// Near 1e17 neighbouring doubles are 16 apart, so a line's number plus 1 is the same number. The
// square is 1000 high so that its own top and bottom stay distinct there.
TEST(HatchPattern, LinesNumberedBeyondADoublesStepEndThePattern) {
  // Lines one apart whose numbers there are about 1e17: only the boundary.
  const HatchRun run = ReadHatch(PatternHatch(Square(0, 1e17, 1000), PatternLine(0, 0, 0, 0, 1, {}), 1));
  EXPECT_EQ(run.status, kStatusOk);
  EXPECT_EQ(run.objects.lines.size(), 4u);
}

TEST(HatchBoundary, DrawnWhenThereIsNoFill) {
  // A pattern hatch whose pattern has no definition lines shows its outline.
  const HatchRun run = ReadHatch(test::Join(test::Join(Head(0, 1), Square(0, 0, 10)), Tail()));
  EXPECT_EQ(run.objects.lines.size(), 4u);
  EXPECT_TRUE(run.objects.polygons.empty());
}

// An extrusion of (0, 0, -1) turns the entity's x axis round, so a square from x 1 to 3 has to
// come out between -3 and -1.
TEST(HatchBoundary, MirroredExtrusionFlipsX) {
  PairList head = Head(1, 1);
  for (auto& pair : head) {
    if (pair.first == 230) pair.second = "-1";
  }
  const HatchRun run = ReadHatch(test::Join(test::Join(head, Square(1, 0, 2)), Tail()));
  ASSERT_FALSE(run.objects.polygons.empty());
  for (const auto& p : run.objects.polygons) {
    for (const auto& c : p.corners) {
      EXPECT_LE(c.x, -1 + 1e-6);
      EXPECT_GE(c.x, -3 - 1e-6);
    }
  }
}

TEST(HatchRead, HiddenAndBrokenInput) {
  struct Case {
    const char* what;
    PairList pairs;
    size_t objects;
  };
  PairList hidden = test::Join(test::Join(Head(1, 1), Square(0, 0, 1)), Tail());
  // Index 1 is group 62; a negative colour number hides the entity.
  hidden[1].second = "-3";
  // Every case must still return an ok status: a broken hatch costs its own objects and not the
  // rest of the drawing. The last one announces two thousand million vertices and gives none, so
  // the count cannot be taken as a promise of data.
  const Case cases[] = {
      {"hidden by its colour", hidden, 0},
      {"no paths", test::Join(Head(1, 0), Tail()), 0},
      {"a path without vertices", test::Join(Head(1, 1), PolylinePath({})), 0},
      {"coordinates that are not numbers",
       test::Join(Head(1, 1), PolylinePath({{NAN, 0}, {1, 0}, {1, INFINITY}})), 0},
      {"a spline of a degree beyond the limit",
       test::Join(Head(0, 1), PairList{{92, "1"}, {93, "1"}, {72, "4"}, {94, "40"}, {10, "0"}, {20, "0"},
                                       {10, "1"}, {20, "1"}}),
       1},
      {"edge fields before any edge type",
       test::Join(Head(0, 1), PairList{{92, "1"}, {10, "0"}, {20, "0"}, {40, "3"}}), 0},
      {"huge counts that never come", test::Join(Head(1, 1), PairList{{92, "2"}, {93, "2000000000"}}), 0},
  };
  for (const Case& c : cases) {
    const HatchRun run = ReadHatch(c.pairs);
    EXPECT_EQ(run.status, kStatusOk) << c.what;
    EXPECT_EQ(run.objects.total(), c.objects) << c.what;
  }
}

// The input stops after a group code whose value is absent. ReadHatch would not do here, as it
// adds a proper end and expects to find it. The failed read must leave no object in the drawing.
TEST(HatchRead, EndOfFileInsideTheEntity) {
  test::ReaderRun run(Pairs(test::Join(Head(1, 1), PairList{{92, "2"}, {10, "1"}})) + "20\n");
  EXPECT_EQ(ReadHatchEntity(run.reader(), run.context(), run.drawing(), 10), kStatusReadFailed);
  EXPECT_EQ(run.drawing()->objects.count, 0);
}

TEST(HatchRead, BoundaryVerticesAreBounded) {
  PairList path = {{92, "2"}, {72, "0"}, {73, "1"}, {93, "100000"}};
  // 70000 points a ten-thousandth of a radian apart on a circle of radius 10, a little more than
  // one turn.
  for (int i = 0; i < 70000; ++i) {
    path.push_back({10, Num(cos(i * 0.0001) * 10)});
    path.push_back({20, Num(sin(i * 0.0001) * 10)});
  }
  HatchBuilder* hatch = new HatchBuilder;
  HatchInit(hatch);
  for (const auto& pair : test::Join(Head(1, 1), path)) {
    // Groups past the limit are still accepted with an ok status; the overflow shows only in
    // tooLarge, checked below.
    ASSERT_EQ(HatchGroup(hatch, pair.first, atof(pair.second.c_str())), kStatusOk);
  }
  EXPECT_EQ(HatchEndPath(hatch), kStatusOk);
  EXPECT_EQ(hatch->tooLarge, 1);
  EXPECT_LE(hatch->segments.count, kHatchVertexLimit);
  // Frees what the builder holds; the builder itself is deleted after it.
  HatchFree(hatch);
  delete hatch;
}

}  // namespace
