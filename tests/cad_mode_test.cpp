// The two drawing modes side by side: each small drawing is loaded through fltLoad once
// with DXFFLT_DRAW unset (the default drawing) and once with DXFFLT_DRAW=cad, and
// both results are compared with what each mode must give.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <numbers>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/status.h"
#include "kernels/raster/rk_faults.h"
#include "tests/draw_mode.h"
#include "tests/reader_run.h"
#include "tests/support.h"

namespace {

using test::Join;
using test::Num;
using test::PairList;
using test::Pairs;

constexpr double kPi = std::numbers::pi;

std::string Fmt(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.3f", fabs(v) < 5e-4 ? 0.0 : v);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}
std::string Pt(const VkPoint& p) { return "(" + Fmt(p.x) + "," + Fmt(p.y) + ")"; }

// The objects in words: each one when there are few, else how many lines there are.
std::string Describe(const test::DrawingObjects& o) {
  if (o.lines.size() > 4 && o.total() == o.lines.size()) {
    return std::to_string(o.lines.size()) + " lines " + Pt(o.lines.front().start) + "->" + Pt(o.lines.back().end);
  }
  std::string out;
  auto add = [&](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
  for (const auto& l : o.lines) add("L" + Pt(l.start) + Pt(l.end));
  for (const auto& a : o.arcs) {
    std::string s = "A" + Pt(a.centre) + " " + Fmt(a.horizontal) + "x" + Fmt(a.vertical);
    if (!a.whole) s += " " + Pt(a.start) + "->" + Pt(a.end);
    add(s);
  }
  for (const auto& p : o.polygons) {
    std::string s = p.brush.style == kBrushSolid ? "F" : "P";
    for (const VkPoint& c : p.corners) s += Pt(c);
    add(s);
  }
  for (const auto& t : o.texts) add("T" + Pt(t.insertion) + " " + std::to_string(t.rotation) + " " + t.text);
  return out.empty() ? "nothing" : out;
}

struct Loaded {
  int32_t status;
  test::Drawing drawing;
  test::DrawingObjects objects;
};

void Load(const std::string& dxf, const char* mode, Loaded* out) {
  test::DrawModeScope scope(mode);
  out->status = test::LoadText(dxf, &out->drawing);
  out->objects = test::ObjectsOf(out->drawing.d);
}

struct ModeCase {
  const char* name;
  std::string dxf;
  std::string spec;  // Describe() of the spec-mode drawing
  std::string cad;   // Describe() of the cad-mode drawing
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class BothModes : public testing::TestWithParam<ModeCase> {};

TEST_P(BothModes, EachModeDrawsItsWay) {
  const ModeCase& c = GetParam();
  Loaded spec, cad;
  Load(c.dxf, nullptr, &spec);
  Load(c.dxf, "cad", &cad);
  ASSERT_EQ(spec.status, kStatusOk);
  ASSERT_EQ(cad.status, kStatusOk);
  EXPECT_EQ(Describe(spec.objects), c.spec);
  EXPECT_EQ(Describe(cad.objects), c.cad);
}

std::string File(const PairList& entities, const std::string& tables = "", const std::string& blocks = "") {
  return test::File("", tables, blocks, Pairs(entities));
}

PairList Lw(const PairList& groups) { return Join({{0, "LWPOLYLINE"}, {8, "0"}}, groups); }
PairList Xy(double x, double y) { return {{10, Num(x)}, {20, Num(y)}}; }
const PairList kDown = {{210, "0"}, {220, "0"}, {230, "-1"}};

PairList Polyline(const PairList& header, const std::vector<PairList>& vertices) {
  PairList out = Join({{0, "POLYLINE"}, {8, "0"}, {66, "1"}}, header);
  for (const PairList& v : vertices) out = Join(Join(out, {{0, "VERTEX"}, {8, "0"}}), v);
  return Join(out, {{0, "SEQEND"}, {8, "0"}});
}

PairList Ellipse(double mx, double my, double ratio, const PairList& more = {}) {
  return Join({{0, "ELLIPSE"}, {8, "0"}, {10, "0"}, {20, "0"}, {30, "0"}, {11, Num(mx)}, {21, Num(my)}, {31, "0"},
               {40, Num(ratio)}},
              more);
}

std::string LayerTable(const char* name, int color, int flags) {
  return Pairs({{0, "TABLE"}, {2, "LAYER"}, {0, "LAYER"}, {2, name}, {70, std::to_string(flags)},
                {62, std::to_string(color)}, {0, "ENDTAB"}});
}

const PairList kLine = {{0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, BothModes,
    testing::Values(
        // Bulges: the half circle below the chord, and the one above it written clockwise.
        ModeCase{"BulgeIsAnArc", File(Lw(Join(Join(Xy(0, 0), {{42, "1"}}), Xy(10, 0)))), "L(0,0)(10,0)",
                 "A(5,0) 5x5 (0,0)->(10,0)"},
        ModeCase{"NegativeBulgeRunsTheOtherWay", File(Lw(Join(Join(Xy(0, 0), {{42, "-1"}}), Xy(10, 0)))),
                 "L(0,0)(10,0)", "A(5,0) 5x5 (10,0)->(0,0)"},
        ModeCase{"ClosingSegmentBulges",
                 File(Lw(Join(Join({{70, "1"}}, Join(Xy(0, 0), Xy(10, 0))), {{42, "1"}}))),
                 "L(0,0)(10,0) L(10,0)(0,0)", "L(0,0)(10,0) A(5,0) 5x5 (10,0)->(0,0)"},
        ModeCase{"VertexBulge",
                 File(Polyline({}, {Join(Xy(0, 0), {{42, "-1"}}), Xy(0, 10)})), "L(0,0)(0,10)",
                 "A(0,5) 5x5 (0,10)->(0,0)"},
        // Widths: a filled band of the width, per segment.
        ModeCase{"ConstantWidth", File(Lw(Join({{43, "2"}}, Join(Xy(0, 0), Xy(10, 0))))), "L(0,0)(10,0)",
                 "F(0,1)(10,1)(10,-1)(0,-1)"},
        ModeCase{"TaperingVertexWidths",
                 File(Polyline({}, {Join(Xy(0, 0), {{40, "4"}, {41, "0"}}), Xy(10, 0)})), "L(0,0)(10,0)",
                 "F(0,2)(10,0)(10,0)(0,-2)"},
        ModeCase{"DefaultWidthOfThePolyline",
                 File(Polyline({{40, "2"}, {41, "2"}}, {Xy(0, 0), Xy(10, 0)})), "L(0,0)(10,0)",
                 "F(0,1)(10,1)(10,-1)(0,-1)"},
        // ELLIPSE: tilt and parameters.
        ModeCase{"TiltedEllipseIsLines", File(Ellipse(3, 4, 0.5)), "A(0,0) 2.5x5", "50 lines (3,4)->(3,4)"},
        ModeCase{"PartialEllipseAlongX", File(Ellipse(5, 0, 0.5, {{41, "0"}, {42, Num(kPi / 2)}})),
                 "A(0,0) 5x2.5", "A(0,0) 5x2.5 (5,0)->(0,2.5)"},
        ModeCase{"PartialEllipseFacingDown",
                 File(Ellipse(5, 0, 0.5, Join({{41, "0"}, {42, Num(kPi / 2)}}, kDown))), "A(0,0) 5x2.5",
                 "A(0,0) 5x2.5 (0,-2.5)->(5,0)"},
        ModeCase{"WholeEllipseByParameters", File(Ellipse(0, 5, 0.5, {{41, "0"}, {42, Num(2 * kPi)}})),
                 "A(0,0) 2.5x5", "A(0,0) 2.5x5"},
        // ARC angles are exact in cad mode.
        ModeCase{"ArcAnglesExact",
                 File({{0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "10"}, {50, "30.9"}, {51, "120.2"}}),
                 "A(0,0) 10x10 (8.66,5)->(-5,8.66)", "A(0,0) 10x10 (8.581,5.135)->(-5.03,8.643)"},
        ModeCase{"CircleWithoutRadius", File({{0, "CIRCLE"}, {8, "0"}, {10, "1"}, {20, "1"}}), "A(1,1) 0x0",
                 "nothing"},
        // Extrusion (0, 0, -1): x mirrored, arcs reversed.
        ModeCase{"ArcFacingDown",
                 File(Join({{0, "ARC"}, {8, "0"}, {10, "10"}, {20, "0"}, {40, "2"}, {50, "0"}, {51, "90"}}, kDown)),
                 "A(10,0) 2x2 (12,0)->(10,2)", "A(-10,0) 2x2 (-10,2)->(-12,0)"},
        ModeCase{"CircleFacingDown", File(Join({{0, "CIRCLE"}, {8, "0"}, {10, "10"}, {20, "3"}, {40, "2"}}, kDown)),
                 "A(10,3) 2x2", "A(-10,3) 2x2"},
        ModeCase{"LwPolylineFacingDown",
                 File(Lw(Join(kDown, Join(Join(Xy(1, 1), {{42, "1"}}), Xy(5, 1))))), "L(1,1)(5,1)",
                 "A(-3,1) 2x2 (-5,1)->(-1,1)"},
        ModeCase{"SolidFacingDown",
                 File(Join({{0, "SOLID"}, {8, "0"}, {10, "1"}, {20, "0"}, {11, "3"}, {21, "0"}, {12, "1"}, {22, "2"},
                            {13, "3"}, {23, "2"}},
                           kDown)),
                 "F(1,0)(3,0)(3,2)(1,2)", "F(-1,0)(-3,0)(-3,2)(-1,2)"},
        // A mirrored text is read the usual way over the same stretch: from 3.2 units left
        // of the mirrored insertion point to it.
        ModeCase{"TextFacingDown",
                 File(Join({{0, "TEXT"}, {8, "0"}, {10, "10"}, {20, "5"}, {40, "1"}, {1, "ABCD"}}, kDown)),
                 // the far end of its run: ABCD is 5690 / 1409 capital heights wide
                 "T(10,5) 0 ABCD", "T(-14.038,5) 0 ABCD"},
        ModeCase{"TextTurnedFacingDown",
                 File(Join({{0, "TEXT"}, {8, "0"}, {10, "10"}, {20, "5"}, {40, "1"}, {50, "90"}, {1, "AB"}}, kDown)),
                 "T(10,5) 90 AB", "T(-10,6.939) 270 AB"},
        ModeCase{"MTextIsInWorldCoordinates",
                 File(Join({{0, "MTEXT"}, {8, "0"}, {10, "10"}, {20, "5"}, {40, "1"}, {1, "AB"}}, kDown)),
                 // attached at its top left: the baseline lies a capital height lower
                 "T(10,5) 0 AB", "T(10,4) 0 AB"},
        ModeCase{"PointIsInWorldCoordinates", File(Join({{0, "POINT"}, {8, "0"}, {10, "4"}, {20, "2"}}, kDown)),
                 "L(4,2)(4,2)", "L(4,2)(4,2)"},
        // TRACE is filled like SOLID.
        ModeCase{"TraceIsFilled",
                 File({{0, "TRACE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "4"}, {21, "0"}, {12, "0"}, {22, "1"},
                       {13, "4"}, {23, "1"}}),
                 "P(0,0)(4,0)(4,1)(0,1)", "F(0,0)(4,0)(4,1)(0,1)"},
        // SPLINE: skipped in spec mode, even with an entity's name among its values.
        ModeCase{"SplineByControlPoints",
                 File({{0, "SPLINE"}, {8, "0"}, {70, "8"}, {71, "2"}, {72, "6"}, {73, "3"}, {40, "0"}, {40, "0"},
                       {40, "0"}, {40, "1"}, {40, "1"}, {40, "1"}, {10, "0"}, {20, "0"}, {30, "0"}, {10, "5"},
                       {20, "10"}, {30, "0"}, {10, "10"}, {20, "0"}, {30, "0"}}),
                 "nothing", "48 lines (0,0)->(10,0)"},
        ModeCase{"SplineByFitPoints",
                 File({{0, "SPLINE"}, {8, "0"}, {70, "8"}, {71, "3"}, {74, "3"}, {11, "0"}, {21, "0"}, {31, "0"},
                       {11, "5"}, {21, "5"}, {31, "0"}, {11, "10"}, {21, "0"}, {31, "0"}}),
                 "nothing", "48 lines (0,0)->(10,0)"},
        ModeCase{"SplineOfTwoControlPointsIsALine",
                 File({{0, "SPLINE"}, {8, "0"}, {71, "1"}, {10, "0"}, {20, "0"}, {10, "3"}, {20, "4"}}), "nothing",
                 "L(0,0)(3,4)"},
        ModeCase{"SplineWithAnEntityNameAmongItsValues",
                 File({{0, "SPLINE"}, {8, "0"}, {1, "LINE"}, {10, "0"}, {20, "0"}, {71, "1"}, {10, "3"}, {20, "4"}}),
                 "nothing", "L(0,0)(3,4)"},
        // Visibility: frozen layers and paper space.
        ModeCase{"FrozenLayer", File(Join(kLine, {{8, "F"}}), LayerTable("F", 3, 1)), "L(0,0)(1,1)", "nothing"},
        ModeCase{"FrozenLayerWithExplicitColour", File(Join(kLine, {{8, "F"}, {62, "2"}}), LayerTable("F", 3, 1)),
                 "L(0,0)(1,1)", "nothing"},
        ModeCase{"LockedLayerIsDrawn", File(Join(kLine, {{8, "K"}}), LayerTable("K", 3, 4)), "L(0,0)(1,1)",
                 "L(0,0)(1,1)"},
        ModeCase{"PaperSpace", File(Join(kLine, {{67, "1"}})), "L(0,0)(1,1)", "nothing"},
        ModeCase{"ModelSpaceSaidSo", File(Join(kLine, {{67, "0"}})), "L(0,0)(1,1)", "L(0,0)(1,1)"},
        ModeCase{"PaperSpacePolyline", File(Polyline({{67, "1"}}, {Xy(0, 0), Xy(1, 0)})), "L(0,0)(1,0)",
                 "nothing"},
        ModeCase{"InsertOnAFrozenLayer",
                 File({{0, "INSERT"}, {8, "F"}, {2, "B"}, {10, "5"}, {20, "5"}}, LayerTable("F", 3, 1),
                      Pairs(Join({{0, "BLOCK"}, {8, "0"}, {2, "B"}, {10, "0"}, {20, "0"}},
                                 Join(kLine, {{0, "ENDBLK"}, {8, "0"}})))),
                 "L(5,5)(6,6)", "nothing"}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// The tilted ellipse in cad mode: a closed chain of lines on the curve, within 1/1000 of its
// major axis (100 long) of it.
TEST(CadMode, TiltedEllipseFollowsTheCurve) {
  Loaded cad;
  Load(File(Ellipse(30, 40, 0.5)), "cad", &cad);
  ASSERT_EQ(cad.status, kStatusOk);
  const auto& lines = cad.objects.lines;
  ASSERT_GT(lines.size(), 16u);
  ASSERT_LE(lines.size(), 1024u);
  // The ellipse's own axes: unit major (0.6, 0.8), minor (-0.8, 0.6); a = 50, b = 25.
  auto inAxes = [](const VkPoint& p, double* u, double* v) {
    *u = (0.6 * p.x + 0.8 * p.y) / 50.0;
    *v = (-0.8 * p.x + 0.6 * p.y) / 25.0;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    double u, v;
    inAxes(lines[i].start, &u, &v);
    EXPECT_NEAR(u * u + v * v, 1.0, 1e-5) << i;
    EXPECT_TRUE(lines[i].end.x == lines[(i + 1) % lines.size()].start.x &&
                lines[i].end.y == lines[(i + 1) % lines.size()].start.y)
        << "the chain is closed and unbroken at " << i;
    // The middle of each chord is within the rule of the curve (nearest of many points).
    const double mx = (lines[i].start.x + lines[i].end.x) / 2, my = (lines[i].start.y + lines[i].end.y) / 2;
    double nearest = INFINITY;
    for (int k = 0; k < 20000; ++k) {
      const double t = 2 * kPi * k / 20000;
      const double x = 50 * cos(t) * 0.6 - 25 * sin(t) * 0.8, y = 50 * cos(t) * 0.8 + 25 * sin(t) * 0.6;
      nearest = fmin(nearest, hypot(x - mx, y - my));
    }
    EXPECT_LE(nearest, 100.0 / 1000 * 1.01) << i;
    EXPECT_GE(nearest, 100.0 / 1000 * 0.2) << i << ": no more chords than the rule needs";
  }
}

// The mode is read at every call: loads in one process switch freely.
TEST(CadMode, ModeIsReadAtEveryCall) {
  const std::string dxf = File(Lw(Join(Join(Xy(0, 0), {{42, "1"}}), Xy(10, 0))));
  for (const char* mode : {"cad", "spec", "cad", "", "CAD", "other"}) {
    Loaded loaded;
    Load(dxf, mode, &loaded);
    const bool cad = std::string(mode) == "cad" || std::string(mode) == "CAD";
    EXPECT_EQ(loaded.objects.arcs.size(), cad ? 1u : 0u) << mode;
    EXPECT_EQ(loaded.objects.lines.size(), cad ? 0u : 1u) << mode;
  }
}

// A wide polyline that turns gets its outer corner filled at the turn.
TEST(CadMode, WidePolylineTurnsWithoutAGap) {
  Loaded cad;
  Load(File(Lw(Join({{43, "2"}}, Join(Join(Xy(0, 0), Xy(10, 0)), Xy(10, 10))))), "cad", &cad);
  ASSERT_EQ(cad.status, kStatusOk);
  // Two bands and the two wedges of the joint at (10, 0); the outer wedge reaches (11, 0)
  // and (10, -1), the corners the two bands leave open.
  EXPECT_EQ(Describe(cad.objects),
            "F(0,1)(10,1)(10,-1)(0,-1) F(9,0)(9,10)(11,10)(11,0) F(10,0)(10,1)(9,0)(10,0) "
            "F(10,0)(11,0)(10,-1)(10,0)");
}

// A straight polyline's segments lie at their first vertex's elevation: where a VERTEX
// changes it, the next segment starts afresh rather than at the line before's end.
TEST(CadMode, StraightPolylineSegmentsTakeTheirFirstVertexsElevation) {
  const PairList closed = Polyline({{70, "1"}}, {Join(Xy(0, 0), {{30, "1"}}), Join(Xy(1, 0), {{30, "2"}}),
                                                 Join(Xy(1, 1), {{30, "2"}})});
  Loaded cad;
  Load(File(closed), "cad", &cad);
  ASSERT_EQ(cad.status, kStatusOk);
  std::string got;
  auto xyz = [](const VkPoint& p) { return "(" + Fmt(p.x) + "," + Fmt(p.y) + "," + Fmt(p.z) + ")"; };
  for (const auto& l : cad.objects.lines) got += (got.empty() ? "" : " ") + xyz(l.start) + xyz(l.end);
  EXPECT_EQ(got, "(0,0,1)(1,0,1) (1,0,2)(1,1,2) (1,1,2)(0,0,2)");
}

// A polyline (LWPOLYLINE or POLYLINE) of many vertices keeps every one of them, with the bulge and the widths of
// vertices far along it; with its vertices refused memory the load ends with -3.
TEST(CadMode, LongPolylineKeepsEveryVertex) {
  PairList groups;
  const int kVertices = 300;
  for (int i = 0; i < kVertices; ++i) {
    groups = Join(groups, Xy(i, 0));
    if (i == 250) groups = Join(groups, {{42, "1"}});
    if (i == 260) groups = Join(groups, {{40, "2"}, {41, "2"}});
  }
  // The same as a POLYLINE of VERTEX entities.
  std::vector<PairList> vertices;
  for (int i = 0; i < kVertices; ++i) {
    vertices.push_back(Xy(i, 0));
    if (i == 250) vertices.back() = Join(vertices.back(), {{42, "1"}});
    if (i == 260) vertices.back() = Join(vertices.back(), {{40, "2"}, {41, "2"}});
  }
  for (const PairList& entity : {Lw(groups), Polyline({}, vertices)}) {
    Loaded cad;
    Load(File(entity), "cad", &cad);
    ASSERT_EQ(cad.status, kStatusOk);
    EXPECT_EQ(cad.objects.lines.size(), static_cast<size_t>(kVertices - 3));
    ASSERT_EQ(cad.objects.arcs.size(), 1u);
    EXPECT_EQ(cad.objects.arcs[0].centre.x, 250.5f);
    ASSERT_EQ(cad.objects.polygons.size(), 1u);
    EXPECT_EQ(Describe({{}, {}, cad.objects.polygons, {}}), "F(260,1)(261,1)(261,-1)(260,-1)");
  }

  // Each allocation of the load refused in turn, those of the growing vertex list among
  // them.
  rkFaultFailNth(kRkFaultAlloc, 0);
  Loaded counted;
  Load(File(Lw(groups)), "cad", &counted);
  const int32_t all = rkFaultCalls(kRkFaultAlloc);
  EXPECT_GE(all, 4);  // the list doubles at least four times on its way to 300
  for (int32_t n = 1; n <= all; ++n) {
    rkFaultFailNth(kRkFaultAlloc, n);
    Loaded refused;
    Load(File(Lw(groups)), "cad", &refused);
    rkFaultFailNth(kRkFaultAlloc, 0);
    EXPECT_EQ(refused.status, kStatusNoMemory) << "allocation " << n;
    EXPECT_EQ(refused.objects.total(), 0u) << "allocation " << n;
  }
}

}  // namespace

namespace {

// Hostile values in the groups cad mode reads: every load ends, succeeds, and adds a bounded
// number of objects, whose coordinates are numbers or infinities but never a crash.
TEST(CadMode, HostileValuesLoadAndEnd) {
  const char* values[] = {"1e30", "-1e30", "nan", "inf", "-inf", "0", "1e-30", "3.4e38"};
  std::vector<std::pair<const char*, PairList>> shapes;
  for (const char* v : values) {
    shapes.push_back({"bulge", Lw(Join(Join(Xy(0, 0), {{42, v}}), Xy(10, 0)))});
    shapes.push_back({"width", Lw(Join({{43, v}}, Join(Join(Xy(0, 0), {{42, "0.5"}}), Xy(10, 0))))});
    shapes.push_back({"vertex width", Polyline({{40, v}}, {Join(Xy(0, 0), {{40, v}, {41, v}, {42, v}}), Xy(1, 1)})});
    shapes.push_back({"elevation", Lw(Join({{38, v}}, Join(Xy(0, 0), Xy(1, 1))))});
    shapes.push_back({"ellipse ratio", Ellipse(3, 4, 0.5, {{40, v}})});
    shapes.push_back({"ellipse parameters", Ellipse(3, 4, 0.5, {{41, v}, {42, "1"}})});
    shapes.push_back({"ellipse axis", Ellipse(1, 1, 0.5, {{11, v}, {21, v}})});
    shapes.push_back({"ellipse extrusion", Ellipse(5, 0, 0.5, {{210, v}, {220, "0"}, {230, v}})});
    shapes.push_back({"arc in a tilted plane",
                      {{0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, v}, {50, v}, {51, "10"}, {210, "1"}, {220, "1"}, {230, "1"}}});
    shapes.push_back({"text extrusion", {{0, "TEXT"}, {8, "0"}, {1, "A"}, {40, v}, {210, v}, {220, "0"}, {230, "-1"}}});
    shapes.push_back({"spline knots", {{0, "SPLINE"}, {8, "0"}, {71, "3"}, {40, "0"}, {40, v}, {40, "0"}, {40, "1"},
                                       {40, v}, {40, "1"}, {40, "2"}, {40, v}, {10, "0"}, {20, "0"}, {10, v}, {20, "1"},
                                       {10, "2"}, {20, v}, {10, "3"}, {20, "0"}}});
    shapes.push_back({"spline weights", {{0, "SPLINE"}, {8, "0"}, {71, "2"}, {40, "0"}, {40, "0"}, {40, "0"}, {40, "1"},
                                         {40, "1"}, {40, "1"}, {41, v}, {41, "1"}, {41, v}, {10, "0"}, {20, "0"},
                                         {10, "5"}, {20, "9"}, {10, "9"}, {20, "0"}}});
    shapes.push_back({"spline fit points", {{0, "SPLINE"}, {8, "0"}, {11, "0"}, {21, "0"}, {11, v}, {21, "1"},
                                            {11, "2"}, {21, v}, {12, v}, {22, "0"}, {13, "0"}, {23, v}}});
  }
  shapes.push_back({"spline of high degree", {{0, "SPLINE"}, {8, "0"}, {71, "99"}, {10, "0"}, {20, "0"}, {10, "1"}, {20, "1"}}});
  PairList many = {{0, "SPLINE"}, {8, "0"}, {71, "3"}};
  for (int i = 0; i < 300; ++i) many = Join(many, {{11, Num(i)}, {21, Num(i % 7)}});
  shapes.push_back({"more fit points than are interpolated", many});
  for (const auto& [name, groups] : shapes) {
    SCOPED_TRACE(name);
    Loaded cad;
    Load(File(groups), "cad", &cad);
    EXPECT_EQ(cad.status, kStatusOk) << Pairs(groups);
    EXPECT_LE(cad.objects.total(), 20000u) << Pairs(groups);
  }
}

}  // namespace
