// The vector kernel's painter: the view, lines, polygons, arcs, texts, colours, clipping and
// determinism, checked pixel by pixel on small drawings painted into raster kernel bitmaps.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/records.h"
#include "host/rk.h"
#include "host/vk.h"
#include "kernels/vector/paint_hooks.h"
#include "reader/context.h"
#include "tests/support.h"

namespace {

// GDI colours of the colour index palette and their first indices there.
constexpr uint32_t kRed = 0x0000FF;     // 1 (and again 10)
constexpr uint32_t kYellow = 0x00FFFF;  // 2
constexpr uint32_t kGreen = 0x00FF00;   // 3
constexpr uint32_t kBlue = 0xFF0000;    // 5
constexpr uint32_t kWhite = 0xFFFFFF;   // 7
constexpr uint8_t kIndexRed = 1, kIndexYellow = 2, kIndexGreen = 3, kIndexBlue = 5, kIndexWhite = 7;

using Pixel = std::pair<int32_t, int32_t>;  // device x, y (y down from the top)
using PixelSet = std::set<Pixel>;

// An 8-bit bitmap with the colour index palette selected into a device context on it.
class Picture {
 public:
  Picture(int32_t width, int32_t height) : width_(width), height_(height) {
    rkInitBitmap(&bitmap_, width, height, 8);
    rkAllocBitmap(&bitmap_, 1);
    palette_ = rkCreatePalette(kColorIndexPalette, 256);
    dc_ = rkCreateBitmapDC(&bitmap_);
    SelectPalette(dc_, palette_, 0);
  }
  ~Picture() {
    SelectPalette(dc_, nullptr, 0);
    rkDeleteBitmapDC(dc_);
    DeleteObject(palette_);
    rkFreeBitmap(&bitmap_);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Paints as the rasterised load does, into the whole bitmap unless told otherwise.
  int32_t Paint(VectorDrawing* d, const RECT* destination = nullptr, float dx = 0, float dy = 0) {
    vkResetView(d, 0);
    const RECT whole = {0, 0, width_, height_};
    CopyRect(&d->destination, destination ? destination : &whole);
    const float origin[2] = {dx, dy};
    vkSetViewOrigin(d, origin);
    return vkPaint(dc_, d, 1);
  }

  // The device row y (0 at the top): the bitmap's row height - 1 - y.
  std::vector<uint8_t> Row(int32_t y) const {
    std::vector<uint8_t> row(static_cast<size_t>(bitmap_.bytesPerRow));
    rkGetBitmapRow(const_cast<BitmapRecord*>(&bitmap_), row.data(), height_ - 1 - y, bitmap_.bytesPerRow);
    row.resize(static_cast<size_t>(width_));
    return row;
  }
  std::vector<uint8_t> Pixels() const {
    std::vector<uint8_t> all;
    for (int32_t y = 0; y < height_; ++y) {
      const std::vector<uint8_t> row = Row(y);
      all.insert(all.end(), row.begin(), row.end());
    }
    return all;
  }
  uint8_t At(int32_t x, int32_t y) const { return Row(y)[static_cast<size_t>(x)]; }
  // The inked pixels, and the set of values they hold.
  PixelSet Ink() const {
    PixelSet ink;
    for (int32_t y = 0; y < height_; ++y) {
      const std::vector<uint8_t> row = Row(y);
      for (int32_t x = 0; x < width_; ++x) {
        if (row[static_cast<size_t>(x)] != 0) ink.insert({x, y});
      }
    }
    return ink;
  }
  std::set<uint8_t> Values() const {
    const std::vector<uint8_t> all = Pixels();
    return std::set<uint8_t>(all.begin(), all.end());
  }
  // Rows as text, '.' for 0, for failure messages.
  std::string Art() const {
    std::string art;
    for (int32_t y = 0; y < height_ && y < 64; ++y) {
      for (uint8_t v : Row(y)) art += v == 0 ? '.' : static_cast<char>('0' + v % 10);
      art += '\n';
    }
    return art;
  }

  HDC dc() const { return dc_; }
  const BitmapRecord& bitmap() const { return bitmap_; }

 private:
  int32_t width_, height_;
  BitmapRecord bitmap_{};
  HPALETTE palette_ = nullptr;
  HDC dc_ = nullptr;
};

VkPoint P(double x, double y) { return VkPoint{static_cast<float>(x), static_cast<float>(y), 0, 0}; }

// Adds objects through the kernel's add operations, with records as the emitters fill them.
class Builder {
 public:
  explicit Builder(VectorDrawing* d) : d_(d) {}

  Builder& Extents(double x0, double y0, double x1, double y1) {
    d_->extMin = P(x0, y0);
    d_->extMax = P(x1, y1);
    return *this;
  }
  Builder& Line(double x0, double y0, double x1, double y1, uint32_t color) {
    LineObjectRecord r{};
    r.header = {52, kObjectLine, 1, 0};
    r.start = P(x0, y0);
    r.end = P(x1, y1);
    r.pen = Pen(color);
    EXPECT_EQ(vkAddLine(d_, &r), 1);
    return *this;
  }
  Builder& Dot(double x, double y, uint32_t color) { return Line(x, y, x, y, color); }
  Builder& Polygon(const VkPoint (&corners)[4], bool filled, uint32_t color, uint32_t fill = 0) {
    PolygonObjectRecord r{};
    r.header = {88, kObjectPolygon, 1, 0};
    for (int i = 0; i < 4; ++i) r.corners[i] = corners[i];
    r.pen = Pen(color);
    r.brush = Brush(filled ? kBrushSolid : kBrushHollow, filled ? (fill ? fill : color) : 0);
    EXPECT_EQ(vkAddPolygon(d_, &r), 1);
    return *this;
  }
  // A whole ellipse when from == to, else the part from `from` to `to` degrees with its end
  // points placed as the arc reader places them.
  Builder& Arc(double cx, double cy, double a, double b, int32_t from, int32_t to, uint32_t color,
               bool filled = false) {
    ArcObjectRecord r{};
    r.header = {92, kObjectArc, 1, 0};
    r.centre = P(cx, cy);
    r.whole = from == to ? 1 : 0;
    if (!r.whole) {
      r.start = P(cx + a * vkCosDeg(from), cy + b * vkSinDeg(from));
      r.end = P(cx + a * vkCosDeg(to), cy + b * vkSinDeg(to));
    }
    r.semiAxes = P(a, b);
    r.pen = Pen(color);
    r.brush = Brush(filled ? kBrushSolid : kBrushHollow, filled ? color : 0);
    EXPECT_EQ(vkAddArc(d_, &r), 1);
    return *this;
  }
  Builder& Text(double x, double y, double height, int32_t rotation, const char* text,
                uint32_t color, bool underline = false) {
    FontRecord font{};
    font.size = 68;
    font.format = 1;
    font.underline = underline ? 1 : 0;
    std::strcpy(font.faceName, "Arial");
    TextObjectRecord r{};
    r.header = {68, kObjectText, 1, 0};
    r.insertion = P(x, y);
    r.textColour = color;
    r.font = vkAddFont(d_, &font);
    r.height = static_cast<float>(height);
    r.rotation = rotation;
    r.text = text;
    EXPECT_EQ(vkAddText(d_, &r), 1);
    return *this;
  }

 private:
  int32_t Pen(uint32_t color) {
    const PenRecord pen{24, 1, 0, 1, 0, color};
    return vkAddPen(d_, &pen);
  }
  int32_t Brush(int32_t style, uint32_t color) {
    const BrushRecord brush{20, 1, style, color, 0};
    return vkAddBrush(d_, &brush);
  }
  VectorDrawing* d_;
};

PixelSet Box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  PixelSet s;
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x) s.insert({x, y});
  return s;
}

// --- The view ---

TEST(PaintView, ExtentsFitTheDestinationUprightAndCentred) {
  const float kNone = 1e20f;
  struct Case {
    const char* name;
    int32_t width, height;
    double x0, y0, x1, y1;  // extents
    std::vector<std::pair<double, double>> dots;
    PixelSet expected;
    RECT destination = {0, 0, 0, 0};  // the whole bitmap when empty
    float dx = 0, dy = 0;
  } cases[] = {
      {"the top of the drawing is the top row", 11, 11, 0, 0, 10, 10, {{0, 10}, {10, 10}}, {{0, 0}, {10, 0}}},
      {"the bottom of the drawing is the last row", 11, 11, 0, 0, 10, 10, {{0, 0}, {10, 0}}, {{0, 10}, {10, 10}}},
      {"a square in a wide picture is centred", 21, 11, 0, 0, 10, 10, {{0, 0}, {10, 10}}, {{5, 10}, {15, 0}}},
      {"a square in a tall picture is centred", 11, 21, 0, 0, 10, 10, {{0, 0}, {10, 10}}, {{0, 15}, {10, 5}}},
      {"a wide drawing is limited by its width", 11, 11, 0, 0, 20, 4, {{0, 0}, {20, 4}}, {{0, 6}, {10, 4}}},
      {"single-point extents: the point at the centre", 11, 11, 3, 3, 3, 3, {{3, 3}, {5, 3}}, {{5, 5}, {7, 5}}},
      {"flat extents are fitted by their length", 11, 11, 0, 5, 10, 5, {{0, 5}, {10, 5}}, {{0, 5}, {10, 5}}},
      {"no extents: the origin at the centre", 11, 11, kNone, kNone, -kNone, -kNone, {{0, 0}, {2, 1}}, {{5, 5}, {7, 4}}},
      {"non-finite extents: the origin at the centre", 11, 11, NAN, 0, 10, INFINITY, {{0, 0}, {-2, -1}}, {{5, 5}, {3, 6}}},
      {"the origin moves the picture right and down", 11, 11, 0, 0, 10, 10, {{0, 10}}, {{2, 1}}, {0, 0, 0, 0}, 2, 1},
      {"an offset destination", 21, 11, 0, 0, 10, 10, {{0, 0}, {10, 10}}, {{10, 10}, {20, 0}}, {10, 0, 21, 11}},
  };
  for (const Case& c : cases) {
    test::Drawing d;
    Builder b(&d.d);
    b.Extents(c.x0, c.y0, c.x1, c.y1);
    for (const auto& [x, y] : c.dots) b.Dot(x, y, kWhite);
    Picture picture(c.width, c.height);
    const bool whole = c.destination.right == 0;
    EXPECT_EQ(picture.Paint(&d.d, whole ? nullptr : &c.destination, c.dx, c.dy), 1) << c.name;
    EXPECT_EQ(picture.Ink(), c.expected) << c.name << "\n" << picture.Art();
  }
}

TEST(PaintView, TheTopRowIsTheBitmapsLastRowAndResetForgetsTheOrigin) {
  test::Drawing d;
  Builder(&d.d).Extents(0, 0, 4, 4).Line(0, 4, 4, 4, kRed);
  Picture picture(5, 5);
  ASSERT_EQ(picture.Paint(&d.d), 1);
  std::vector<uint8_t> last(8);
  ASSERT_EQ(rkGetBitmapRow(const_cast<BitmapRecord*>(&picture.bitmap()), last.data(), 4, 8), 1);
  EXPECT_EQ(std::vector<uint8_t>(last.begin(), last.begin() + 5), std::vector<uint8_t>(5, kIndexRed));

  // An origin set before vkResetView does not survive it.
  const float origin[2] = {0, 3};
  ASSERT_EQ(vkSetViewOrigin(&d.d, origin), 1);
  ASSERT_EQ(vkResetView(&d.d, 0), 1);
  Picture again(5, 5);
  ASSERT_EQ(vkPaint(again.dc(), &d.d, 1), 1);
  EXPECT_EQ(again.Ink(), Box(0, 0, 4, 0)) << again.Art();
}

// --- Lines and colours ---

TEST(PaintLines, OnePixelWideWithBothEnds) {
  struct Case {
    const char* name;
    double x0, y0, x1, y1;
    PixelSet expected;
  } cases[] = {
      {"horizontal", 2, 5, 7, 5, Box(2, 5, 7, 5)},
      {"horizontal, drawn backwards", 7, 5, 2, 5, Box(2, 5, 7, 5)},
      {"vertical", 4, 1, 4, 9, Box(4, 1, 4, 9)},
      {"diagonal", 1, 1, 4, 4, {{1, 9}, {2, 8}, {3, 7}, {4, 6}}},
      {"zero length is one pixel", 6, 3, 6, 3, {{6, 7}}},
      {"from far outside into the picture", -1e6, 5, 3, 5, Box(0, 5, 3, 5)},
  };
  for (const Case& c : cases) {
    test::Drawing d;
    Builder(&d.d).Extents(0, 0, 10, 10).Line(c.x0, c.y0, c.x1, c.y1, kGreen);
    Picture picture(11, 11);
    ASSERT_EQ(picture.Paint(&d.d), 1) << c.name;
    EXPECT_EQ(picture.Ink(), c.expected) << c.name << "\n" << picture.Art();
    EXPECT_EQ(picture.At(c.expected.begin()->first, c.expected.begin()->second), kIndexGreen) << c.name;
  }
}

TEST(PaintLines, ColorsTakeTheFirstExactOrTheNearestEntry) {
  struct Case {
    uint32_t color;
    uint8_t index;
  } cases[] = {
      {kRed, kIndexRed},       // also entry 10: the first one counts
      {0x0000F0, kIndexRed},   // no exact entry: the nearest
      {kBlue, kIndexBlue},
      {kWhite, kIndexWhite},
      {0x0200FF00, kIndexGreen},  // the flag byte is not part of the colour
  };
  test::Drawing d;
  Builder b(&d.d);
  b.Extents(0, 0, 10, 10);
  for (size_t i = 0; i < std::size(cases); ++i) b.Dot(static_cast<double>(i), 5, cases[i].color);
  Picture picture(11, 11);
  ASSERT_EQ(picture.Paint(&d.d), 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(picture.At(static_cast<int32_t>(i), 5), cases[i].index) << i;
  }
}

// --- Polygons ---

TEST(PaintPolygons, ASolidFillsItsAreaAndATraceOnlyItsOutline) {
  const VkPoint square[4] = {P(2, 2), P(8, 2), P(8, 8), P(2, 8)};
  const PixelSet area = Box(2, 2, 8, 8);
  PixelSet outline = area;
  for (const Pixel& p : Box(3, 3, 7, 7)) outline.erase(p);

  {
    test::Drawing d;
    Builder(&d.d).Extents(0, 0, 10, 10).Polygon(square, true, kGreen);
    Picture picture(11, 11);
    ASSERT_EQ(picture.Paint(&d.d), 1);
    EXPECT_EQ(picture.Ink(), area) << "solid\n" << picture.Art();
    EXPECT_EQ(picture.Values(), (std::set<uint8_t>{0, kIndexGreen}));
  }
  {
    test::Drawing d;
    Builder(&d.d).Extents(0, 0, 10, 10).Polygon(square, false, kGreen);
    Picture picture(11, 11);
    ASSERT_EQ(picture.Paint(&d.d), 1);
    EXPECT_EQ(picture.Ink(), outline) << "trace\n" << picture.Art();
  }
  {
    // The pen's outline goes over the brush's fill.
    test::Drawing d;
    Builder(&d.d).Extents(0, 0, 10, 10).Polygon(square, true, kRed, kBlue);
    Picture picture(11, 11);
    ASSERT_EQ(picture.Paint(&d.d), 1);
    EXPECT_EQ(picture.At(2, 5), kIndexRed);
    EXPECT_EQ(picture.At(5, 5), kIndexBlue);
  }
  {
    // A triangle repeats its last corner; a crossed (bow-tie) outline fills both halves and
    // leaves the wedges between them empty.
    test::Drawing d;
    const VkPoint triangle[4] = {P(1, 1), P(9, 1), P(5, 9), P(5, 9)};
    const VkPoint bowTie[4] = {P(0, 0), P(10, 10), P(10, 0), P(0, 10)};
    Builder(&d.d).Extents(0, 0, 10, 10).Polygon(triangle, true, kGreen);
    Picture picture(11, 11);
    ASSERT_EQ(picture.Paint(&d.d), 1);
    EXPECT_EQ(picture.At(5, 5), kIndexGreen) << picture.Art();
    EXPECT_EQ(picture.At(1, 3), 0) << picture.Art();

    test::Drawing tie;
    Builder(&tie.d).Extents(0, 0, 10, 10).Polygon(bowTie, true, kGreen);
    Picture tied(11, 11);
    ASSERT_EQ(tied.Paint(&tie.d), 1);
    EXPECT_EQ(tied.At(1, 5), kIndexGreen) << tied.Art();
    EXPECT_EQ(tied.At(9, 5), kIndexGreen) << tied.Art();
    EXPECT_EQ(tied.At(5, 2), 0) << tied.Art();
    EXPECT_EQ(tied.At(5, 8), 0) << tied.Art();
  }
}

// --- Arcs ---

TEST(PaintArcs, WholeAndPartialCounterClockwise) {
  // A circle of radius 4 about the centre of an 11 x 11 picture, device (5, 5). Quadrants
  // of the device, off the axes: upper right, upper left, lower left, lower right.
  enum : int { kUR = 1, kUL = 2, kLL = 4, kLR = 8 };
  auto quadrant = [](const Pixel& p) -> int {
    if (p.first == 5 || p.second == 5) return 0;
    return p.first > 5 ? (p.second < 5 ? kUR : kLR) : (p.second < 5 ? kUL : kLL);
  };
  struct Case {
    const char* name;
    double a, b;
    int32_t from, to;
    int quadrants;  // those with ink; the others have none
    PixelSet inked, empty;
  } cases[] = {
      {"whole circle", 4, 4, 0, 0, kUR | kUL | kLL | kLR, {{9, 5}, {5, 1}, {1, 5}, {5, 9}}, {{5, 5}}},
      {"0 to 90 degrees", 4, 4, 0, 90, kUR, {{9, 5}, {5, 1}}, {{1, 5}, {5, 9}}},
      {"90 to 0 degrees goes the long way round", 4, 4, 90, 0, kUL | kLL | kLR,
       {{9, 5}, {5, 1}, {1, 5}, {5, 9}}, {}},
      {"350 to 10 degrees crosses 0", 4, 4, 350, 10, kUR | kLR, {{9, 5}}, {{5, 1}, {1, 5}, {5, 9}}},
      {"semi-axes: x horizontal, y vertical", 4, 2, 0, 0, kUR | kUL | kLL | kLR,
       {{9, 5}, {1, 5}, {5, 3}, {5, 7}}, {{5, 1}, {5, 9}}},
      {"negative semi-axes count by their size", -4, -4, 0, 0, kUR | kUL | kLL | kLR,
       {{9, 5}, {5, 1}, {1, 5}, {5, 9}}, {{5, 5}}},
  };
  for (const Case& c : cases) {
    test::Drawing d;
    Builder(&d.d).Extents(0, 0, 10, 10).Arc(5, 5, c.a, c.b, c.from, c.to, kYellow);
    Picture picture(11, 11);
    ASSERT_EQ(picture.Paint(&d.d), 1) << c.name;
    int seen = 0;
    for (const Pixel& p : picture.Ink()) seen |= quadrant(p);
    EXPECT_EQ(seen, c.quadrants) << c.name << "\n" << picture.Art();
    for (const Pixel& p : c.inked) {
      EXPECT_EQ(picture.At(p.first, p.second), kIndexYellow) << c.name << " at " << p.first << ","
                                                             << p.second << "\n" << picture.Art();
    }
    for (const Pixel& p : c.empty) {
      EXPECT_EQ(picture.At(p.first, p.second), 0) << c.name << " at " << p.first << "," << p.second
                                                   << "\n" << picture.Art();
    }
  }
}

// The number of 8-connected pieces of a set of pixels.
int32_t Pieces(PixelSet pixels) {
  int32_t pieces = 0;
  while (!pixels.empty()) {
    ++pieces;
    std::vector<Pixel> open{*pixels.begin()};
    pixels.erase(pixels.begin());
    while (!open.empty()) {
      const Pixel p = open.back();
      open.pop_back();
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const auto it = pixels.find({p.first + dx, p.second + dy});
          if (it == pixels.end()) continue;
          open.push_back(*it);
          pixels.erase(it);
        }
      }
    }
  }
  return pieces;
}

TEST(PaintArcs, WholeEllipsesAreClosedThinAndOnTheCurve) {
  // Circles and ellipses of a few sizes at fractional centres: every pixel lies on the curve
  // (within about half a pixel along the normal), the outline is one piece, and it closes:
  // the inside cannot reach the picture's border through sideways steps.
  const struct {
    double cx, cy, a, b;
  } cases[] = {{50, 50, 2, 2}, {50.3, 49.6, 3.3, 3.3}, {50.5, 50.5, 7.5, 7.5}, {49.8, 50.1, 20, 20},
               {50.2, 50.7, 30, 6}, {50, 50, 4.4, 25}, {50.5, 50, 45, 44.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " x " << c.b << " at " << c.cx << ", " << c.cy);
    test::Drawing d;
    Builder(&d.d).Extents(0, 0, 100, 100).Arc(c.cx, c.cy, c.a, c.b, 0, 0, kWhite);
    Picture picture(101, 101);
    ASSERT_EQ(picture.Paint(&d.d), 1);
    const PixelSet ink = picture.Ink();
    ASSERT_FALSE(ink.empty());
    for (const Pixel& p : ink) {
      // The distance from the curve to first order: |g| / |grad g| for g = (x/a)^2 + (y/b)^2 - 1.
      const double x = p.first - c.cx, y = (100 - p.second) - c.cy;
      const double g = x * x / (c.a * c.a) + y * y / (c.b * c.b) - 1;
      const double gx = 2 * x / (c.a * c.a), gy = 2 * y / (c.b * c.b);
      EXPECT_LE(std::fabs(g) / std::sqrt(gx * gx + gy * gy), 0.75) << p.first << "," << p.second;
    }
    EXPECT_EQ(Pieces(ink), 1);
    std::set<Pixel> reached;
    std::vector<Pixel> open{{static_cast<int32_t>(c.cx), 100 - static_cast<int32_t>(c.cy)}};
    bool border = false;
    while (!open.empty() && !border) {
      const Pixel p = open.back();
      open.pop_back();
      if (ink.count(p) || !reached.insert(p).second) continue;
      border = p.first == 0 || p.second == 0 || p.first == 100 || p.second == 100;
      for (const Pixel& q : {Pixel{p.first + 1, p.second}, Pixel{p.first - 1, p.second},
                             Pixel{p.first, p.second + 1}, Pixel{p.first, p.second - 1}}) {
        open.push_back(q);
      }
    }
    EXPECT_FALSE(border) << picture.Art();
  }
}

TEST(PaintArcs, PartsStayOnTheirRangeAndReachBothEnds) {
  const struct {
    double cx, cy, a, b;
    int32_t from, to;
  } cases[] = {{50.3, 49.6, 20, 20, 10, 80},  {50, 50, 30, 12, 300, 60}, {49.5, 50.5, 15, 25, 45, 315},
               {50.2, 50.7, 8, 8, 170, 100}, {50, 50, 40, 40, 89, 181}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " x " << c.b << " from " << c.from << " to " << c.to);
    test::Drawing d;
    Builder(&d.d).Extents(0, 0, 100, 100).Arc(c.cx, c.cy, c.a, c.b, c.from, c.to, kWhite);
    Picture picture(101, 101);
    ASSERT_EQ(picture.Paint(&d.d), 1);
    const PixelSet ink = picture.Ink();
    ASSERT_FALSE(ink.empty());
    EXPECT_EQ(Pieces(ink), 1) << picture.Art();
    const double from = c.from * M_PI / 180, to = (c.to > c.from ? c.to : c.to + 360) * M_PI / 180;
    const double slack = 1.5 / std::min(c.a, c.b);  // radians: about a pixel and a half
    for (const Pixel& p : ink) {
      const double x = p.first - c.cx, y = (100 - p.second) - c.cy;
      const double g = x * x / (c.a * c.a) + y * y / (c.b * c.b) - 1;
      const double gx = 2 * x / (c.a * c.a), gy = 2 * y / (c.b * c.b);
      EXPECT_LE(std::fabs(g) / std::sqrt(gx * gx + gy * gy), 0.75) << p.first << "," << p.second;
      double t = std::atan2(y / c.b, x / c.a);
      while (t < from - slack) t += 2 * M_PI;
      EXPECT_LE(t, to + slack) << p.first << "," << p.second;
    }
    for (const double t : {from, to}) {
      const double ex = c.cx + c.a * std::cos(t), ey = 100 - (c.cy + c.b * std::sin(t));
      bool reached = false;
      for (const Pixel& p : ink) reached |= std::hypot(p.first - ex, p.second - ey) <= 1.0;
      EXPECT_TRUE(reached) << "end at " << ex << "," << ey << "\n" << picture.Art();
    }
  }
}

TEST(PaintArcs, ASolidBrushFillsAWholeEllipse) {
  test::Drawing d;
  Builder(&d.d).Extents(0, 0, 10, 10).Arc(5, 5, 4, 4, 0, 0, kBlue, true);
  Picture picture(11, 11);
  ASSERT_EQ(picture.Paint(&d.d), 1);
  EXPECT_EQ(picture.At(5, 5), kIndexBlue) << picture.Art();
  EXPECT_EQ(picture.At(3, 7), kIndexBlue) << picture.Art();
  EXPECT_EQ(picture.At(0, 0), 0) << picture.Art();
}

// --- Texts ---

// The inked pixels of one text painted into a 101 x 101 picture of the drawing (0, 0)-(100,
// 100), one pixel per unit: device (x, 100 - y) shows drawing (x, y).
PixelSet TextInk(double x, double y, double height, int32_t rotation, const char* text,
                 bool underline = false, std::set<uint8_t>* values = nullptr) {
  test::Drawing d;
  Builder(&d.d).Extents(0, 0, 100, 100).Text(x, y, height, rotation, text, kYellow, underline);
  Picture picture(101, 101);
  EXPECT_EQ(picture.Paint(&d.d), 1);
  if (values) *values = picture.Values();
  return picture.Ink();
}

TEST(PaintTexts, InkOfTheTextColorAlongTheTextsDirection) {
  std::set<uint8_t> values;
  // "HH" at (10, 50), 20 units high: right of and above the insertion point.
  const PixelSet plain = TextInk(10, 50, 20, 0, "HH", false, &values);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(values, (std::set<uint8_t>{0, kIndexYellow}));  // no blended colours
  for (const Pixel& p : plain) {
    EXPECT_TRUE(p.first >= 10 && p.first <= 10 + 2 * 20 && p.second >= 50 - 20 && p.second <= 50)
        << p.first << "," << p.second;
  }
  // Turned by 90 degrees at (50, 10): above the insertion point and to its left.
  const PixelSet turned = TextInk(50, 10, 20, 90, "HH");
  ASSERT_FALSE(turned.empty());
  for (const Pixel& p : turned) {
    EXPECT_TRUE(p.first >= 50 - 20 && p.first <= 50 && p.second >= 100 - 10 - 40 && p.second <= 90)
        << p.first << "," << p.second;
  }
  // The underline adds ink below the baseline, where "HH" alone has none.
  const PixelSet underlined = TextInk(10, 50, 20, 0, "HH", true);
  auto below = [](const PixelSet& s) {
    int n = 0;
    for (const Pixel& p : s) n += p.second > 50 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(below(plain), 0);
  EXPECT_GT(below(underlined), 10);
  // Too small to reach half a pixel, or far larger than the picture: nothing.
  EXPECT_TRUE(TextInk(10, 50, 0, 0, "HH").empty());
  EXPECT_TRUE(TextInk(10, 50, 1e6, 0, "HH").empty());
  EXPECT_TRUE(TextInk(10, 50, 20, 0, "  ").empty());
}

TEST(PaintTexts, AMissingFontFileSkipsTexts) {
  vkPaintFontFile("/nonexistent/dxfflt-no-font.ttf");
  test::Drawing d;
  Builder(&d.d).Extents(0, 0, 100, 100).Text(10, 50, 20, 0, "HH", kYellow).Line(0, 0, 100, 0, kRed);
  Picture picture(101, 101);
  const int32_t status = picture.Paint(&d.d);
  vkPaintFontFile(nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(picture.Ink(), Box(0, 100, 100, 100));
}

TEST(PaintTexts, WideCanvasesAreRenderedInTilesWithoutSeams) {
  // Glyph spans count columns in 16 bits: a text across column 16384 of a wide picture
  // must still land where it belongs, on both sides.
  constexpr int32_t kWidth = 16400;
  test::Drawing d;
  Builder(&d.d).Extents(0, 0, kWidth - 1, 39).Text(16364, 10, 20, 0, "HHHH", kYellow);
  Picture picture(kWidth, 40);
  ASSERT_EQ(picture.Paint(&d.d), 1);
  int32_t left = 0, right = 0;
  for (const Pixel& p : picture.Ink()) {
    EXPECT_TRUE(p.first >= 16364 && p.first < kWidth && p.second >= 39 - 10 - 20 && p.second <= 29)
        << p.first << "," << p.second;
    (p.first < 16384 ? left : right) += 1;
  }
  EXPECT_GT(left, 10);
  EXPECT_GT(right, 10);
}

TEST(PaintTexts, TheHeightIsTheHeightOfTheCapitals) {
  // A capital H stands on the baseline and reaches the text's height, at any size.
  for (const double height : {8.0, 20.0, 45.0}) {
    SCOPED_TRACE(height);
    const PixelSet ink = TextInk(10, 50, height, 0, "H");
    ASSERT_FALSE(ink.empty());
    int32_t top = 100, bottom = 0;
    for (const Pixel& p : ink) {
      top = std::min(top, p.second);
      bottom = std::max(bottom, p.second);
    }
    // Device row 50 - height is the top edge of the capitals, row 50 the baseline's.
    EXPECT_NEAR(bottom - top + 1, height, 1.0);
    EXPECT_NEAR(top, 50 - height, 1.0);
  }
}

TEST(PaintTexts, SmallTextsKeepTheirStrokesInTheTextsColor) {
  // Glyphs of one stroke stay one piece a few pixels high, in the text's own colour,
  // wherever the text sits on the pixel grid; a cut at half coverage breaks the round ones
  // into dots.
  for (const char* glyph : {"o", "e", "s", "C", "S", "G", "O", "a", "2", "3", "8"}) {
    for (const double height : {4.0, 5.0, 6.0, 8.0}) {
      for (const double shift : {0.0, 0.25, 0.5, 0.75}) {
        SCOPED_TRACE(::testing::Message() << glyph << ", " << height << " high, shifted by " << shift);
        std::set<uint8_t> values;
        const PixelSet ink = TextInk(10 + shift, 50 + shift, height, 0, glyph, false, &values);
        EXPECT_EQ(values, (std::set<uint8_t>{0, kIndexYellow}));
        EXPECT_EQ(Pieces(ink), 1);
      }
    }
  }
}

TEST(PaintTexts, KeptSmallGlyphsDrawAsWhenDrawnAlone) {
  // Many small texts of every size, turn and position in one paint (enough glyphs to make
  // the painter keep thousands of them) paint what each paints alone in a paint of its own.
  constexpr int32_t kColumns = 60, kRows = 40, kCell = 14;
  const char* words[] = {"Ag5", "9%e", "Wy@", "Q&s", "fiB"};
  struct Placed {
    double x, y, height;
    int32_t rotation;
    const char* text;
  };
  std::vector<Placed> placed;
  uint32_t state = 7;
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  };
  for (int32_t row = 0; row < kRows; ++row) {
    for (int32_t column = 0; column < kColumns; ++column) {
      placed.push_back(Placed{column * kCell + 3 + next(100) / 100.0, row * kCell + 4 + next(100) / 100.0,
                              1.5 + next(60) / 10.0, static_cast<int32_t>(next(8) == 0 ? next(360) : 0),
                              words[next(5)]});
    }
  }
  const int32_t width = kColumns * kCell, height = kRows * kCell;
  test::Drawing all;
  Builder everything(&all.d);
  everything.Extents(0, 0, width - 1, height - 1);
  for (const Placed& p : placed) everything.Text(p.x, p.y, p.height, p.rotation, p.text, kYellow);
  Picture together(width, height);
  ASSERT_EQ(together.Paint(&all.d), 1);
  const PixelSet ink = together.Ink();
  PixelSet alone;
  for (const Placed& p : placed) {
    test::Drawing one;
    Builder(&one.d).Extents(0, 0, width - 1, height - 1).Text(p.x, p.y, p.height, p.rotation, p.text, kYellow);
    Picture picture(width, height);
    ASSERT_EQ(picture.Paint(&one.d), 1);
    const PixelSet own = picture.Ink();
    alone.insert(own.begin(), own.end());
  }
  EXPECT_GT(ink.size(), 4000u);
  EXPECT_EQ(ink, alone);
}

TEST(PaintTexts, SmallGlyphsArePlacedInStepsOfTheirSize) {
  // A glyph under 8 pixels is placed on a quarter of a pixel, one under 4 pixels on a whole
  // pixel, upright or turned: a shift within the step paints the same pixels, a whole pixel
  // moves them by one.
  struct Case {
    double height;
    double step;  // pixels
  };
  for (const Case c : {Case{2.5, 1.0}, Case{3.5, 1.0}, Case{6.0, 0.25}}) {
    for (const int32_t rotation : {0, 30, 90}) {
      for (const char* glyph : {"e", "A"}) {
        SCOPED_TRACE(::testing::Message() << glyph << ", " << c.height << " high, turned " << rotation);
        const double x = 20 + c.step, y = 50 + c.step;
        const PixelSet at = TextInk(x, y, c.height, rotation, glyph);
        ASSERT_FALSE(at.empty());
        for (const double shift : {-0.4, -0.2, 0.2, 0.4}) {
          EXPECT_EQ(TextInk(x + shift * c.step, y + shift * c.step, c.height, rotation, glyph), at)
              << "shifted by " << shift * c.step;
        }
        PixelSet moved;
        for (const Pixel& p : at) moved.insert({p.first + 1, p.second - 1});
        EXPECT_EQ(TextInk(x + 1, y + 1, c.height, rotation, glyph), moved);
      }
    }
  }
}

TEST(PaintTexts, Utf8WhenTheBytesAreUtf8ElseWindows1252) {
  // Each pair draws the same glyphs: the first as read by the rule, the second in UTF-8.
  const struct {
    const char* bytes;
    const char* utf8;
  } cases[] = {
      {"Gr\xFC\xDF" "e", "Gr\xC3\xBC\xC3\x9F" "e"},           // Windows-1252 umlauts
      {"\x80 \x8A\x9F", "\xE2\x82\xAC \xC5\xA0\xC5\xB8"},   // its 0x80-0x9F block
      {"\xC3\xBC\xFC", "\xC3\x83\xC2\xBC\xC3\xBC"},          // a stray byte: all 1252
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                        // an overlong form
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},      // a surrogate
      {"ab\xC3", "ab\xC3\x83"},                                  // cut short at the end
      {"\xF4\x90\x80\x80", "\xC3\xB4\xE2\x82\xAC\xE2\x82\xAC"},  // past U+10FFFF (0x90: none)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const PixelSet want = TextInk(5, 50, 15, 0, c.utf8);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(TextInk(5, 50, 15, 0, c.bytes), want);
  }
  // UTF-8 is not read as Windows-1252: "\xC3\xBC" is one glyph, not two.
  EXPECT_NE(TextInk(5, 50, 15, 0, "Gr\xC3\xBC"), TextInk(5, 50, 15, 0, "Gr\xC3\x83\xC2\xBC"));
  EXPECT_EQ(TextInk(5, 50, 15, 0, "Gr\xC3\xBC"), TextInk(5, 50, 15, 0, "Gr\xFC"));

  // Painting leaves the stored bytes as they were.
  const char* bytes = "Gr\xC3\xBC\xC3\x9F" "e \xFC";
  test::Drawing d;
  Builder(&d.d).Extents(0, 0, 100, 100).Text(5, 50, 15, 0, bytes, kYellow);
  Picture picture(101, 101);
  ASSERT_EQ(picture.Paint(&d.d), 1);
  StoredText stored;
  std::memcpy(&stored, vkArrayGet(&d.d.objects, 0), sizeof stored);
  EXPECT_STREQ(stored.text, bytes);
}

// --- Clipping and cost ---

TEST(PaintClipping, HugeAndFarCoordinatesPaintOnlyTheVisiblePart) {
  test::Drawing d;
  Builder b(&d.d);
  b.Extents(0, 0, 10, 10);
  const double big = FLT_MAX;
  b.Line(-big, 5, big, 5, kRed)                      // through the picture
      .Line(-big, -big, big, big, kRed)              // corner to corner, far beyond
      .Line(big, -big, big, big, kRed)               // far off, never visible
      .Line(5, 5, NAN, 5, kRed)                      // a coordinate that is not a number
      .Line(5, 5, INFINITY, 5, kRed);
  const VkPoint huge[4] = {P(-big, -big), P(big, -big), P(big, -1e30), P(-big, -1e30)};
  b.Polygon(huge, true, kGreen);                     // fills the far space below the picture
  b.Arc(5, 5, 1e30, 1e30, 0, 0, kBlue)               // a circle around everything
      .Arc(5, 5 - 1e9, 1e9, 1e9, 0, 0, kBlue)        // its top runs through the picture
      .Arc(1e20, 1e20, 3, 3, 0, 0, kBlue)            // far away
      .Arc(5, 5, big, big, 30, 120, kBlue)
      .Arc(5, 5, -1e30, 2, 0, 0, kBlue);
  b.Text(5, 5, 1e30, 0, "enormous", kWhite)
      .Text(1e30, 1e30, 5, 0, "far away", kWhite)
      .Text(-1e6, 5, 3, 0, std::string(200, 'W').c_str(), kWhite)
      .Text(5, 5, 3, 45, "", kWhite);
  Picture picture(64, 64);
  const RECT destination = {16, 16, 48, 48};
  ASSERT_EQ(picture.Paint(&d.d, &destination), 1);
  const PixelSet ink = picture.Ink();
  for (const Pixel& p : ink) {
    EXPECT_TRUE(p.first >= 16 && p.first < 48 && p.second >= 16 && p.second < 48)
        << p.first << "," << p.second;
  }
  // The line at y = 5 runs across the destination (drawing y 5 is device row 32 there), and
  // the top of the circle of radius 1e9 just below runs along drawing y 0, device row 47.
  EXPECT_EQ(picture.At(16, 32), kIndexRed) << picture.Art();
  EXPECT_EQ(picture.At(47, 32), kIndexRed) << picture.Art();
  EXPECT_EQ(picture.At(20, 47), kIndexBlue) << picture.Art();
  // The corner-to-corner line passes drawing (10, 10), device (47, 16); the polygon and
  // the texts leave nothing.
  EXPECT_EQ(picture.At(47, 16), kIndexRed) << picture.Art();
  EXPECT_EQ(picture.Values(), (std::set<uint8_t>{0, kIndexRed, kIndexBlue})) << picture.Art();
}

// --- Threads and repeatability ---

TEST(PaintDeterminism, TheSamePixelsOnEveryRunAndThread) {
  test::Drawing d;
  const VkPoint quad[4] = {P(10, 10), P(60, 20), P(50, 70), P(15, 40)};
  Builder(&d.d)
      .Extents(0, 0, 100, 80)
      .Polygon(quad, true, kGreen, kBlue)
      .Arc(60, 40, 30, 20, 200, 100, kYellow)
      .Line(0, 0, 100, 80, kRed)
      .Text(5, 60, 9, 15, "Repeatable 123", kWhite, true)
      .Text(90, 5, 7, 90, "Upwards", kRed);
  auto paint = [&d]() {
    VectorDrawing copy;
    vkDrawingInit(&copy);
    EXPECT_EQ(vkDrawingCopy(&copy, &d.d), 1);
    Picture picture(237, 181);
    picture.Paint(&copy);
    vkDrawingFree(&copy);
    return picture.Pixels();
  };
  const std::vector<uint8_t> first = paint();
  EXPECT_EQ(paint(), first);
  std::vector<std::vector<uint8_t>> results(6);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&result, &paint]() { result = paint(); });
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(result, first);
}

TEST(PaintDeterminism, APaintInBandsGivesTheSamePixelsAsAWholeOne) {
  // Lines, outlines, fills, arcs and texts of every size, many of them across the edges of
  // the bands, some reaching far outside the picture.
  test::Drawing d;
  Builder b(&d.d);
  b.Extents(0, 0, 300, 200);
  uint32_t state = 11;
  auto next = [&state](int32_t n) {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) % static_cast<uint32_t>(n));
  };
  const uint32_t colours[] = {kRed, kYellow, kGreen, kBlue, kWhite};
  const char* words[] = {"Band", "edge 42", "Ag&y", "tiny text"};
  for (int32_t i = 0; i < 60; ++i) {
    const uint32_t colour = colours[i % 5];
    b.Line(next(400) - 50, next(300) - 50, next(400) - 50, next(300) - 50, colour);
    const VkPoint quad[4] = {P(next(300), next(200)), P(next(300), next(200)), P(next(300), next(200)),
                             P(next(300), next(200))};
    b.Polygon(quad, i % 2 == 0, colour, colours[(i + 2) % 5]);
    b.Arc(next(300), next(200), 1 + next(60), 1 + next(40), static_cast<int32_t>(next(360)),
          static_cast<int32_t>(next(360)), colour, i % 3 == 0);
    b.Text(next(300), next(200), 1 + next(25), i % 4 == 0 ? static_cast<int32_t>(next(360)) : 0,
           words[i % 4], colour, i % 5 == 0);
  }
  auto paint = [&d](int32_t bands, int32_t width, int32_t height) {
    vkPaintBands(bands);
    Picture picture(width, height);
    EXPECT_EQ(picture.Paint(&d.d), 1);
    vkPaintBands(0);
    return picture.Pixels();
  };
  for (const auto& [width, height] : {std::pair{301, 201}, std::pair{640, 427}, std::pair{97, 13}}) {
    SCOPED_TRACE(::testing::Message() << width << " x " << height);
    const std::vector<uint8_t> whole = paint(1, width, height);
    ASSERT_GT(std::count_if(whole.begin(), whole.end(), [](uint8_t v) { return v != 0; }), 100);
    for (const int32_t bands : {2, 3, 4, 7, 16}) {
      EXPECT_EQ(paint(bands, width, height), whole) << bands << " bands";
    }
  }
}

// --- Statuses ---

TEST(PaintStatus, NullOrUnusableArgumentsAreRefused) {
  test::Drawing d;
  Builder(&d.d).Extents(0, 0, 10, 10).Line(0, 0, 10, 10, kRed);
  Picture picture(11, 11);
  const float origin[2] = {0, 0};
  const float notANumber[2] = {NAN, 0};
  VectorDrawing zeroed;
  std::memset(&zeroed, 0, sizeof zeroed);
  uint32_t foreign[4] = {};

  EXPECT_LT(vkResetView(nullptr, 0), 0);
  EXPECT_LT(vkResetView(&zeroed, 0), 0);
  EXPECT_LT(vkSetViewOrigin(nullptr, origin), 0);
  EXPECT_LT(vkSetViewOrigin(&d.d, nullptr), 0);
  EXPECT_LT(vkSetViewOrigin(&d.d, notANumber), 0);
  EXPECT_LT(vkPaint(nullptr, &d.d, 1), 0);
  EXPECT_LT(vkPaint(reinterpret_cast<HDC>(foreign), &d.d, 1), 0);
  EXPECT_LT(vkPaint(picture.dc(), nullptr, 1), 0);
  EXPECT_LT(vkPaint(picture.dc(), &zeroed, 1), 0);
  EXPECT_TRUE(picture.Ink().empty());

  // An empty destination or an empty bitmap paints nothing and succeeds.
  const RECT empty = {5, 5, 5, 9};
  EXPECT_EQ(picture.Paint(&d.d, &empty), 1);
  EXPECT_TRUE(picture.Ink().empty());
  Picture none(0, 0);
  EXPECT_EQ(none.Paint(&d.d), 1);
}

// --- Arithmetic ---

}  // namespace

// The painter's inline arithmetic in the painter's own floating-point mode, which applies to
// the rest of this file.
#include "kernels/vector/paint_fp.h"

namespace {


uint64_t Bits(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

TEST(PaintArithmetic, InlineRoundingGivesTheLibrarysValues) {
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 0.49999999999999994,
                                -0.49999999999999994, 2147483647.0, 2147483647.5, 2147483648.0,
                                -2147483648.0, -2147483648.5, -2147483649.0, 4503599627370495.5,
                                -4503599627370495.5, 1e300, -1e300, 5e-324, -5e-324,
                                INFINITY, -INFINITY};
  uint64_t state = 12345;
  for (int i = 0; i < 100000; ++i) {  // random magnitudes up to 2^40, of either sign
    state = state * 6364136223846793005u + 1442695040888963407u;
    const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
    values.push_back((i % 2 ? -1 : 1) * std::ldexp(unit, i % 41));
  }
  for (const double v : values) {
    SCOPED_TRACE(v);
    EXPECT_EQ(Bits(vk::paint::Floor(v)), Bits(floor(v)));
    EXPECT_EQ(Bits(vk::paint::Ceil(v)), Bits(ceil(v)));
    if (std::fabs(v) < 2147483647.0) {
      EXPECT_EQ(vk::paint::NearestInt(v), static_cast<int32_t>(floor(v + 0.5)));
    }
  }
  EXPECT_TRUE(std::isnan(vk::paint::Floor(NAN)) && std::isnan(vk::paint::Ceil(NAN)));
}

}  // namespace
