// Load, save, load again: a drawing keeps its objects through the DXF we write, apart from
// what that DXF cannot carry by design, which is named where it is allowed for:
// - the end points of a partial arc come back from the whole degrees of groups 50 and 51,
//   on a circle of the horizontal semi-axis; a partial arc whose ends lie in one direction
//   from the centre is written with equal angles and comes back as a whole circle;
// - an underline is not written;
// - a text is written in caret notation and read back as written, at most 255 characters;
//   an empty text is written but a reader adds nothing for it.
// - a line shorter than six decimals show is written as a LINE whose ends print alike; it
//   comes back as a line with equal ends, which the next save writes as a POINT.
// A drawing without partial arcs and without such lines, saved again after the reload,
// gives the same bytes.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
#include "host/status.h"
#include "reader/context.h"
#include "tests/support.h"
#include "writer/writer.h"

namespace {

constexpr size_t kReadTextLimit = kTextBufferSize - 1;

// Whether two values agree as far as "%f" carries them: six decimals, then the nearest
// float. scale widens the bound for a value computed from a six-decimal ratio of it.
bool Near(float a, float b, float scale = 0) {
  if (isnan(a) || isnan(b)) return isnan(a) && isnan(b);
  if (a == b) return true;
  const double m = std::max(fabs(static_cast<double>(a)), fabs(static_cast<double>(b)));
  return fabs(static_cast<double>(a) - b) <= 1e-6 + m * 2.4e-7 + fabs(scale) * 6e-7;
}

bool NearPoint(const VkPoint& a, const VkPoint& b) {
  return Near(a.x, b.x) && Near(a.y, b.y) && Near(a.z, b.z);
}

std::string Show(const VkPoint& p) {
  return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
}

// What a reader gets back of a text we wrote: control characters in caret notation, cut to
// what a value line holds, and a leading underline code taken as such.
std::string TextAsReloaded(const char* text, bool* underline) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x20) {
      out += '^';
      out += static_cast<char>(*p + 64);
    } else {
      out += static_cast<char>(*p);
    }
  }
  out.resize(std::min(out.size(), kReadTextLimit));
  *underline = out.size() >= 3 && strncasecmp(out.c_str(), "%%U", 3) == 0;
  if (*underline) out.erase(0, 3);
  return out;
}

uint32_t PenColor(const test::Drawing& d, int32_t pen) {
  const PenRecord* record = d.Pen(pen);
  return record ? record->colour : 0;
}

// The direction of a point from a centre in degrees, in [0, 360).
double Direction(const VkPoint& centre, const VkPoint& p) {
  double a = atan2(static_cast<double>(p.y) - centre.y, static_cast<double>(p.x) - centre.x) *
             180.0 / M_PI;
  return a < 0 ? a + 360 : a;
}

// A reloaded partial-arc end point: on the circle of the written radius, in the direction of
// the original point cut to whole degrees (up to a degree less, and the 0.012 degrees by
// which the written angle may be off).
void ExpectArcEndPoint(const VkPoint& centre, float radius, const VkPoint& original,
                       const VkPoint& reloaded) {
  const double dx = static_cast<double>(reloaded.x) - centre.x;
  const double dy = static_cast<double>(reloaded.y) - centre.y;
  // The reloaded point is a float sum of the centre and the radius' share.
  const double room = fabs(centre.x) + fabs(centre.y) + 2 * fabs(radius);
  EXPECT_NEAR(hypot(dx, dy), fabs(radius), 1e-5 + room * 1.2e-7) << Show(reloaded);
  const double span = hypot(static_cast<double>(original.x) - centre.x,
                            static_cast<double>(original.y) - centre.y);
  if (span < 1e-3 || fabs(radius) < 1e-3) return;  // no usable direction
  // Far from the origin a small arc's float coordinates blur the direction too.
  const double blur = 2 * room * 1.2e-7 / fabs(radius) * 180.0 / M_PI;
  double lost = Direction(centre, original) - Direction(centre, reloaded);
  if (lost > 180) lost -= 360;
  if (lost < -180) lost += 360;
  EXPECT_GE(lost, -0.02 - blur) << Show(original) << " came back as " << Show(reloaded);
  EXPECT_LE(lost, 1.02 + blur) << Show(original) << " came back as " << Show(reloaded);
}

void ExpectSameObject(const test::Drawing& a, const ObjectHeader* oa, const test::Drawing& b,
                      const ObjectHeader* ob) {
  ASSERT_EQ(ob->kind, oa->kind);
  switch (oa->kind) {
    case kObjectLine: {
      const auto* la = reinterpret_cast<const StoredLine*>(oa);
      const auto* lb = reinterpret_cast<const StoredLine*>(ob);
      EXPECT_TRUE(NearPoint(a.Point(la->start), b.Point(lb->start)))
          << Show(a.Point(la->start)) << " " << Show(b.Point(lb->start));
      EXPECT_TRUE(NearPoint(a.Point(la->end), b.Point(lb->end)))
          << Show(a.Point(la->end)) << " " << Show(b.Point(lb->end));
      EXPECT_EQ(PenColor(b, lb->pen), PenColor(a, la->pen));
      break;
    }
    case kObjectPolygon: {
      const auto* pa = reinterpret_cast<const StoredPolygon*>(oa);
      const auto* pb = reinterpret_cast<const StoredPolygon*>(ob);
      for (int32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(NearPoint(a.Point(pa->corners[i]), b.Point(pb->corners[i])))
            << "corner " << i + 1 << " " << Show(a.Point(pa->corners[i])) << " "
            << Show(b.Point(pb->corners[i]));
      }
      EXPECT_EQ(PenColor(b, pb->pen), PenColor(a, pa->pen));
      const BrushRecord* ba = a.Brush(pa->brush);
      const BrushRecord* bb = b.Brush(pb->brush);
      ASSERT_TRUE(bb);
      const bool filled = ba && ba->style != kBrushHollow;
      EXPECT_EQ(bb->style != kBrushHollow, filled);
      if (filled) {
        EXPECT_EQ(bb->colour, ba->colour);
      }
      break;
    }
    case kObjectArc: {
      const auto* aa = reinterpret_cast<const StoredArc*>(oa);
      const auto* ab = reinterpret_cast<const StoredArc*>(ob);
      const VkPoint centre = a.Point(aa->centre);
      EXPECT_TRUE(NearPoint(centre, b.Point(ab->centre)))
          << Show(centre) << " " << Show(b.Point(ab->centre));
      EXPECT_EQ(PenColor(b, ab->pen), PenColor(a, aa->pen));
      const float h = aa->semiAxes.x;
      const float v = aa->semiAxes.y;
      if (aa->whole == 0) {
        // A circular arc of the horizontal semi-axis, its ends at whole degrees.
        EXPECT_TRUE(Near(ab->semiAxes.x, h)) << h << " " << ab->semiAxes.x;
        EXPECT_TRUE(Near(ab->semiAxes.y, h)) << h << " " << ab->semiAxes.y;
        // Ends in one direction from the centre, a full turn, are written with equal angles,
        // which read back as a whole circle.
        const VkPoint start = a.Point(aa->start);
        const VkPoint end = a.Point(aa->end);
        const float from = PointAngle(&centre, &start);
        const float to = PointAngle(&centre, &end);
        if (ab->whole != 0) {
          EXPECT_TRUE(from == to || fabsf(from - to) == 360.0f) << from << " " << to;
          break;
        }
        ExpectArcEndPoint(centre, h, a.Point(aa->start), b.Point(ab->start));
        ExpectArcEndPoint(centre, h, a.Point(aa->end), b.Point(ab->end));
      } else {
        EXPECT_NE(ab->whole, 0);
        // The minor semi-axis comes back through a ratio of six decimals.
        const float major = std::max(fabsf(h), fabsf(v));
        EXPECT_TRUE(Near(ab->semiAxes.x, h, major)) << h << " " << ab->semiAxes.x;
        EXPECT_TRUE(Near(ab->semiAxes.y, v, major)) << v << " " << ab->semiAxes.y;
      }
      break;
    }
    case kObjectText: {
      const auto* ta = reinterpret_cast<const StoredText*>(oa);
      const auto* tb = reinterpret_cast<const StoredText*>(ob);
      bool underline = false;
      ASSERT_TRUE(tb->text);
      EXPECT_EQ(std::string(tb->text), TextAsReloaded(ta->text, &underline));
      EXPECT_TRUE(NearPoint(a.Point(ta->insertion), b.Point(tb->insertion)));
      EXPECT_EQ(tb->textColour, ta->textColour);
      const FontRecord* fb = b.Font(tb->font);
      ASSERT_TRUE(fb);
      EXPECT_EQ(fb->underline, underline ? 1 : 0);  // the original's underline is not carried
      if (a.Font(ta->font)) {
        EXPECT_TRUE(Near(tb->height, ta->height)) << ta->height << " " << tb->height;
        EXPECT_EQ(tb->rotation, ta->rotation);
      } else {
        EXPECT_EQ(tb->height, 0.0f);
        EXPECT_EQ(tb->rotation, 0);
      }
      break;
    }
    default:
      ADD_FAILURE() << "unexpected kind " << oa->kind;
  }
}

// Whether the writer writes the object in a form that a reader adds again.
bool ComesBack(const ObjectHeader* o) {
  if (static_cast<uint32_t>(o->kind) > kObjectArc) return false;
  if (o->kind != kObjectText) return true;
  const auto* t = reinterpret_cast<const StoredText*>(o);
  bool underline = false;
  return t->text && !TextAsReloaded(t->text, &underline).empty();
}

bool HasPartialArc(const test::Drawing& d) {
  for (const ObjectHeader* o : d.ObjectsOfKind(kObjectArc)) {
    if (reinterpret_cast<const StoredArc*>(o)->whole == 0) return true;
  }
  return false;
}

std::string Printed(float value) {
  char text[64];
  snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return text;
}

bool HasLineShorterThanPrinted(const test::Drawing& d) {
  for (const ObjectHeader* o : d.ObjectsOfKind(kObjectLine)) {
    const auto* line = reinterpret_cast<const StoredLine*>(o);
    const VkPoint a = d.Point(line->start);
    const VkPoint b = d.Point(line->end);
    if (vkPointsEqual(&a, &b)) continue;
    if (Printed(a.x) == Printed(b.x) && Printed(a.y) == Printed(b.y) &&
        Printed(a.z) == Printed(b.z)) {
      return true;
    }
  }
  return false;
}

// Saves the loaded drawing, loads the file, compares, and for a drawing without partial
// arcs and lines shorter than printed saves again and compares the bytes.
void RoundTrip(const test::Drawing& first) {
  test::TempFile saved;
  ASSERT_EQ(test::SaveFile(&first.d, saved.path()), kStatusOk);
  test::Drawing second;
  ASSERT_EQ(test::LoadFile(saved.path(), &second), kStatusOk);

  // The saved box also holds the arcs' centres (a reader clips arcs by their centre), so it
  // may be larger than the drawn extents; it never loses any of them.
  EXPECT_TRUE(second.d.extMin.x <= first.d.extMin.x + 1e-5f && second.d.extMin.y <= first.d.extMin.y + 1e-5f)
      << Show(first.d.extMin) << " " << Show(second.d.extMin);
  EXPECT_TRUE(second.d.extMax.x >= first.d.extMax.x - 1e-5f && second.d.extMax.y >= first.d.extMax.y - 1e-5f)
      << Show(first.d.extMax) << " " << Show(second.d.extMax);

  int32_t j = 0;
  for (int32_t i = 0; i < first.ObjectCount(); ++i) {
    const ObjectHeader* oa = first.Object(i);
    if (!oa || !ComesBack(oa)) continue;
    SCOPED_TRACE(testing::Message() << "object " << i << " (kind " << oa->kind << ")");
    const ObjectHeader* ob = second.Object(j++);
    ASSERT_TRUE(ob) << "missing after the reload";
    ExpectSameObject(first, oa, second, ob);
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(second.ObjectCount(), j);

  if (HasPartialArc(first) || HasLineShorterThanPrinted(first)) return;
  test::TempFile again;
  ASSERT_EQ(test::SaveFile(&second.d, again.path()), kStatusOk);
  EXPECT_TRUE(again.Read() == saved.Read()) << "the second save differs from the first";
}

TEST(RoundTripCorpus, EveryFileKeepsItsObjects) {
  const std::vector<std::string> files = test::CorpusFiles();
  SKIP_UNLESS_CORPUS(!files.empty());
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    test::Drawing first;
    const int32_t status = test::LoadFile(path, &first);
    EXPECT_EQ(status, kStatusOk);
    if (status != kStatusOk) continue;
    RoundTrip(first);
  }
}

// Every object kind and every form a reader makes of it: lines and points, whole circles
// and ellipses both ways round, partial arcs also from an INSERT that scales unevenly,
// filled and outline polygons, texts with an underline code, a tab and a rotation, and
// colour numbers that share their colour with a lower one.
struct FixtureEntity {
  std::vector<std::pair<int, std::string>> groups;
  bool partialArc;
};

const std::vector<FixtureEntity> kFixture = {
    {{{0, "LINE"}, {8, "0"}, {62, "1"}, {10, "0"}, {20, "0"}, {11, "10"}, {21, "5"}}, false},
    {{{0, "LINE"}, {8, "A"}, {62, "10"}, {10, "-1.25"}, {20, "2.5"}, {30, "1"}, {11, "3.125"},
      {21, "-4"}, {31, "0.001"}},
     false},
    {{{0, "LINE"}, {8, "0"}, {10, "1e-7"}, {20, "123456.7"}, {11, "0.1"}, {21, "0.2"}}, false},
    {{{0, "POINT"}, {8, "0"}, {62, "256"}, {10, "3"}, {20, "4"}, {30, "5"}}, false},
    {{{0, "CIRCLE"}, {8, "0"}, {62, "3"}, {10, "1"}, {20, "2"}, {30, "3"}, {40, "5"}}, false},
    {{{0, "ELLIPSE"}, {8, "0"}, {62, "5"}, {10, "0"}, {20, "0"}, {11, "4"}, {21, "3"}, {40, "0.5"}},
     false},
    {{{0, "ELLIPSE"}, {8, "0"}, {62, "6"}, {10, "0"}, {20, "0"}, {11, "0"}, {21, "7"},
      {40, "0.333333333"}},
     false},
    {{{0, "SOLID"}, {8, "0"}, {62, "250"}, {10, "0"}, {20, "0"}, {11, "10"}, {21, "0"},
      {12, "0"}, {22, "10"}, {13, "10"}, {23, "10"}},
     false},
    {{{0, "SOLID"}, {8, "0"}, {62, "234"}, {10, "0"}, {20, "0"}, {11, "10"}, {21, "0"},
      {12, "5"}, {22, "8"}, {13, "5"}, {23, "8"}},
     false},
    {{{0, "TRACE"}, {8, "0"}, {62, "2"}, {10, "0"}, {20, "0"}, {11, "10"}, {21, "0"}, {12, "0"},
      {22, "1"}, {13, "10"}, {23, "1"}},
     false},
    {{{0, "3DFACE"}, {8, "0"}, {62, "4"}, {10, "0"}, {20, "0"}, {30, "1"}, {11, "10"}, {21, "0"},
      {31, "2"}, {12, "10"}, {22, "10"}, {32, "3"}, {13, "0"}, {23, "10"}, {33, "4"}},
     false},
    {{{0, "LWPOLYLINE"}, {8, "0"}, {62, "7"}, {90, "3"}, {70, "1"}, {10, "0"}, {20, "0"},
      {10, "4"}, {20, "0"}, {10, "4"}, {20, "3"}},
     false},
    {{{0, "TEXT"}, {8, "0"}, {62, "3"}, {1, "Hello"}, {10, "1"}, {20, "2"}, {40, "2.5"},
      {50, "90"}},
     false},
    {{{0, "TEXT"}, {8, "0"}, {1, "%%uUnderlined"}, {10, "1"}, {20, "4"}, {40, "1"}, {50, "-30.5"}},
     false},
    {{{0, "TEXT"}, {8, "0"}, {62, "9"}, {1, "tab\there ^ caret"}, {10, "1"}, {20, "6"}, {40, "0.75"}},
     false},
    {{{0, "MTEXT"}, {8, "0"}, {62, "140"}, {1, "multi\\Pline"}, {3, "more"}, {10, "2"}, {20, "8"},
      {40, "1.5"}},
     false},
    {{{0, "INSERT"}, {8, "0"}, {2, "WHOLE"}, {10, "20"}, {20, "20"}, {41, "2"}, {42, "1"}}, false},
    {{{0, "ARC"}, {8, "0"}, {62, "1"}, {10, "0"}, {20, "0"}, {30, "5"}, {40, "10"}, {50, "30.9"},
      {51, "120.2"}},
     true},
    {{{0, "ARC"}, {8, "0"}, {10, "1"}, {20, "1"}, {40, "2"}, {50, "350"}, {51, "10"}}, true},
    {{{0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "3"}, {50, "0"}, {51, "0"}}, true},
    {{{0, "INSERT"}, {8, "0"}, {2, "PARTIAL"}, {10, "-20"}, {20, "20"}, {41, "2"}, {42, "1"}},
     true},
};

const std::string kFixtureBlocks = test::Pairs({
    {0, "BLOCK"}, {8, "0"}, {2, "WHOLE"}, {70, "0"}, {10, "0"}, {20, "0"}, {30, "0"},
    {0, "CIRCLE"}, {8, "0"}, {62, "1"}, {10, "1"}, {20, "1"}, {40, "2"},
    {0, "LINE"}, {8, "0"}, {62, "2"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"},
    {0, "ENDBLK"}, {8, "0"},
    {0, "BLOCK"}, {8, "0"}, {2, "PARTIAL"}, {70, "0"}, {10, "0"}, {20, "0"}, {30, "0"},
    {0, "ARC"}, {8, "0"}, {62, "3"}, {10, "0"}, {20, "0"}, {40, "2"}, {50, "0"}, {51, "90"},
    {0, "ENDBLK"}, {8, "0"},
});

std::string FixtureFile(bool withPartialArcs) {
  std::string entities;
  for (const FixtureEntity& e : kFixture) {
    if (e.partialArc && !withPartialArcs) continue;
    entities += test::Pairs(e.groups);
  }
  return test::File("", "", kFixtureBlocks, entities);
}

TEST(RoundTripFixture, EveryObjectKind) {
  for (bool withPartialArcs : {true, false}) {
    SCOPED_TRACE(withPartialArcs ? "with partial arcs" : "without partial arcs");
    test::Drawing first;
    ASSERT_EQ(test::LoadText(FixtureFile(withPartialArcs), &first), kStatusOk);
    // Each entity of the fixture gives one object, the closed LWPOLYLINE three and each
    // INSERT two or one.
    EXPECT_EQ(first.ObjectCount(), withPartialArcs ? 24 : 20);
    EXPECT_EQ(HasPartialArc(first), withPartialArcs);
    RoundTrip(first);
  }
}

// The losses named above, shown on one object each.
TEST(RoundTripFixture, WhatThisDxfCannotCarry) {
  test::Drawing first;
  ASSERT_EQ(test::LoadText(test::EntitiesFile(test::Pairs({
                               {0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "10"},
                               {50, "30"}, {51, "120"},
                               {0, "TEXT"}, {8, "0"}, {1, "%%UUnder"}, {10, "0"}, {20, "0"},
                               {40, "1"},
                               {0, "LINE"}, {8, "0"}, {10, "1"}, {20, "1"}, {11, "1.0000002"},
                               {21, "1"},
                           })),
                           &first),
            kStatusOk);
  ASSERT_EQ(first.ObjectCount(), 3);
  test::TempFile saved;
  ASSERT_EQ(test::SaveFile(&first.d, saved.path()), kStatusOk);
  test::Drawing second;
  ASSERT_EQ(test::LoadFile(saved.path(), &second), kStatusOk);
  ASSERT_EQ(second.ObjectCount(), 3);
  // With the half turn of 3.142 the start at 30 degrees is written as 29.996113 and comes
  // back at 29 degrees; the end at 120 degrees is written as 120.0078 and stays.
  const auto* arc = reinterpret_cast<const StoredArc*>(second.Object(0));
  ASSERT_EQ(arc->header.kind, kObjectArc);
  EXPECT_NEAR(Direction(second.Point(arc->centre), second.Point(arc->start)), 29.0, 1e-4);
  EXPECT_NEAR(Direction(second.Point(arc->centre), second.Point(arc->end)), 120.0, 1e-4);
  const auto* text = reinterpret_cast<const StoredText*>(second.Object(1));
  ASSERT_EQ(text->header.kind, kObjectText);
  EXPECT_STREQ(text->text, "Under");
  EXPECT_EQ(second.Font(text->font)->underline, 0);
  EXPECT_EQ(first.Font(reinterpret_cast<const StoredText*>(first.Object(1))->font)->underline, 1);
  // The short line is written as a LINE and comes back with equal ends: saved again, a POINT.
  EXPECT_TRUE(HasLineShorterThanPrinted(first));
  EXPECT_NE(saved.Read().find("LINE"), std::string::npos);
  test::TempFile again;
  ASSERT_EQ(test::SaveFile(&second.d, again.path()), kStatusOk);
  EXPECT_EQ(again.Read().find("LINE"), std::string::npos);
  EXPECT_NE(again.Read().find("POINT"), std::string::npos);
}

}  // namespace
