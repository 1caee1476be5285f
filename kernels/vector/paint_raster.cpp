// The painter's rasteriser. Every shape is cut to the canvas (with a pixel of margin, so that
// rounding at the edge keeps its own edge pixels) in floating point before any pixel is
// stepped, and every pixel write is checked against the canvas once more.
#include "kernels/vector/paint_raster.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "kernels/vector/paint_fp.h"

namespace vk::paint {

namespace {

// A curve is followed by chords at most kChordLength pixels long that stray from it by at
// most kChordError pixels.
constexpr double kChordError = 0.25;
constexpr double kChordLength = 2.0;
// Along an ellipse, each point is turned from the one before it, but every this many steps
// is worked out from its angle.
constexpr int64_t kTurnsPerSincos = 256;
// Ellipses with both radii within these many pixels and inside the canvas, whole or parts of
// at least kStepperSweep, are stepped pixel by pixel rather than followed by chords.
constexpr double kStepperRadius = 2.0;
constexpr double kStepperSweep = kPi / 4;
constexpr double kMaxStepperRadius = 1 << 20;
// Below this radius an ellipse is a single pixel.
constexpr double kDotRadius = 0.5;
// Lines shorter than this many pixels both ways are stepped in int32 arithmetic.
constexpr int32_t kPlainSpan = 1 << 29;
// The most polygon corners one fill takes.
constexpr int32_t kMaxCorners = 16;

bool Finite(DevicePoint p) { return IsFinite(p.x) && IsFinite(p.y); }
bool Finite(DrawingPoint p) { return IsFinite(p.x) && IsFinite(p.y); }

// v (already a whole number, or anything at all) as an integer within lo..hi.
int64_t ClampWhole(double v, int64_t lo, int64_t hi) {
  if (!(v >= static_cast<double>(lo))) return lo;  // also takes NaN
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(v);
}

// The box shapes are cut to: the canvas and one pixel around it.
struct Box {
  double xmin, ymin, xmax, ymax;
  explicit Box(const Canvas& c)
      : xmin(c.left - 1.0), ymin(c.top - 1.0), xmax(c.right), ymax(c.bottom) {}
  bool Holds(DevicePoint p) const {
    return p.x >= xmin && p.x <= xmax && p.y >= ymin && p.y <= ymax;
  }
  DevicePoint Clamp(DevicePoint p) const {
    return {paint::Clamp(p.x, xmin, xmax), paint::Clamp(p.y, ymin, ymax)};
  }
};

// The sides of the box a line can enter or leave it by.
enum class Side { kNone, kXMin, kXMax, kYMin, kYMax };

// One boundary of the Liang-Barsky cut: keeps the part of the line's parameter range
// [t0, t1] on the inner side of the boundary p t <= q, noting which side each end is on.
bool Cut(double p, double q, Side side, double* t0, Side* s0, double* t1, Side* s1) {
  if (p == 0) return q >= 0;
  const double r = q / p;
  if (p < 0) {
    if (r > *t1) return false;
    if (r > *t0) {
      *t0 = r;
      *s0 = side;
    }
  } else {
    if (r < *t0) return false;
    if (r < *t1) {
      *t1 = r;
      *s1 = side;
    }
  }
  return true;
}

// Cuts the line from a to b to the box [xmin, xmax] x [ymin, ymax]; false when it misses.
// Each cut end gets the side's own coordinate and the other one from the line's equation
// dy x - dx y = k, taken from whichever of a and b is nearer to that side: what is lost to
// rounding then stays of the size of the box's coordinates, however far off a and b are.
template <class Point>
bool CutLine(Point a, Point b, double xmin, double ymin, double xmax, double ymax, Point* from,
             Point* to) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  if (!IsFinite(dx) || !IsFinite(dy)) return false;
  double t0 = 0, t1 = 1;
  Side s0 = Side::kNone, s1 = Side::kNone;
  if (!Cut(-dx, a.x - xmin, Side::kXMin, &t0, &s0, &t1, &s1) ||
      !Cut(dx, xmax - a.x, Side::kXMax, &t0, &s0, &t1, &s1) ||
      !Cut(-dy, a.y - ymin, Side::kYMin, &t0, &s0, &t1, &s1) ||
      !Cut(dy, ymax - a.y, Side::kYMax, &t0, &s0, &t1, &s1)) {
    return false;
  }
  const double k = a.x * b.y - a.y * b.x;
  auto on = [&](Side side, Point end) -> Point {
    switch (side) {
      case Side::kXMin: return {xmin, (dy * xmin - k) / dx};
      case Side::kXMax: return {xmax, (dy * xmax - k) / dx};
      case Side::kYMin: return {(k + dx * ymin) / dy, ymin};
      case Side::kYMax: return {(k + dx * ymax) / dy, ymax};
      case Side::kNone: break;
    }
    return end;
  };
  *from = on(s0, a);
  *to = on(s1, b);
  return true;
}

double Wrap(double angle) {
  angle = fmod(angle, kTwoPi);
  return angle < 0 ? angle + kTwoPi : angle;
}

DevicePoint OnEllipse(const Ellipse& e, double cosine, double sine) {
  return {e.centre.x + e.rx * cosine, e.centre.y - e.ry * sine};
}
DevicePoint OnEllipse(const Ellipse& e, double t) { return OnEllipse(e, cos(t), sin(t)); }

// Steps the pixels from one device point to another, both already inside the box.
void Step(const Canvas& canvas, DevicePoint from, DevicePoint to, uint8_t colour) {
  int32_t x = NearestInt(from.x), y = NearestInt(from.y);
  const int32_t x1 = NearestInt(to.x), y1 = NearestInt(to.y);
  const int32_t stepX = x < x1 ? 1 : -1;
  const int32_t stepY = y < y1 ? 1 : -1;
  const int32_t spanX = x < x1 ? x1 - x : x - x1;
  const int32_t spanY = -(y < y1 ? y1 - y : y - y1);
  int32_t error = spanX + spanY;
  // Every pixel's row lies between the ends' rows.
  if ((y < canvas.bandTop && y1 < canvas.bandTop) || (y >= canvas.bandBottom && y1 >= canvas.bandBottom)) {
    return;
  }
  const int32_t top = std::max(canvas.top, canvas.bandTop);
  const int32_t bottom = std::min(canvas.bottom, canvas.bandBottom);
  if (x >= canvas.left && x < canvas.right && x1 >= canvas.left && x1 < canvas.right &&
      y >= top && y < bottom && y1 >= top && y1 < bottom && spanX < kPlainSpan && -spanY < kPlainSpan) {
    // Every pixel lies between the ends, so within the canvas; twice the error fits int32.
    // Along the longer axis every step moves; across it, a step moves where the error says.
    uint8_t* pixel = canvas.topRow + static_cast<int64_t>(y) * canvas.stride + x;
    const int32_t down = stepY * canvas.stride;
    const int32_t dx = spanX, dy = -spanY;
    if (dy == 0) {
      memset(x < x1 ? pixel : pixel - dx, colour, static_cast<size_t>(dx) + 1);
    } else if (dx >= dy) {
      for (int32_t left = dx;; --left) {
        *pixel = colour;
        if (left == 0) break;
        const bool across = 2 * error <= dx;
        error -= dy;
        pixel += stepX;
        if (across) {
          error += dx;
          pixel += down;
        }
      }
    } else {
      for (int32_t left = dy;; --left) {
        *pixel = colour;
        if (left == 0) break;
        const bool across = 2 * error >= -dy;
        error += dx;
        pixel += down;
        if (across) {
          error -= dy;
          pixel += stepX;
        }
      }
    }
    return;
  }
  for (;;) {
    canvas.Plot(x, y, colour);
    if (x == x1 && y == y1) break;
    const int64_t twice = 2 * static_cast<int64_t>(error);  // 2^30-pixel spans overflow int32
    if (twice >= spanY) {
      error += spanY;
      x += stepX;
    }
    if (twice <= spanX) {
      error += spanX;
      y += stepY;
    }
  }
}

// Whether the parameter ranges [u0, u1] and [v0, v1] (radians) meet, a turn either way.
bool Meet(double u0, double u1, double v0, double v1) {
  for (const double shift : {-kTwoPi, 0.0, kTwoPi}) {
    if (u0 <= v1 + shift && v0 + shift <= u1) return true;
  }
  return false;
}

// An ellipse that lies inside the canvas, or the part of it from the parameter angle `from`
// (in [0, 2 pi)) over `sweep`, pixel by pixel: each quarter from the pixel nearest its top or
// bottom, first along the columns while the curve is flatter than 45 degrees, then along the
// rows down to the centre's row, moving to whichever neighbour the curve passes nearer to (by
// the sign of the ellipse's equation at the midpoint between the two choices). A part takes
// the quarters it meets and the pixels whose parameter angle lies within it.
// Checked: some rows of the ellipse lie outside the canvas's band and are left out.
template <bool Checked>
void StepEllipse(const Canvas& canvas, const Ellipse& e, double from, double sweep, uint8_t colour) {
  const double a2 = e.rx * e.rx, b2 = e.ry * e.ry;
  // Positive outside the ellipse, negative inside; (u, w) from the centre, w up.
  auto outside = [&](double u, double w) { return b2 * u * u + a2 * w * w - a2 * b2; };
  const bool whole = sweep >= kTwoPi;
  const bool wide = sweep > kPi;
  // The directions of the ends in the parameter plane; a point (x, y) from the centre, y up,
  // is at parameter angle atan2(y / ry, x / rx), the direction of (x ry, y rx).
  const double startX = cos(from), startY = sin(from);
  const double endX = cos(from + sweep), endY = sin(from + sweep);
  auto within = [&](double x, double y) {
    const double px = x * e.ry, py = y * e.rx;
    const bool afterStart = startX * py - startY * px >= 0;
    const bool beforeEnd = px * endY - py * endX >= 0;
    return wide ? afterStart || beforeEnd : afterStart && beforeEnd;
  };
  if (!whole) {
    // The end pixels themselves, which the test of the angle may leave out by rounding.
    for (const double t : {from, from + sweep}) {
      const DevicePoint end = OnEllipse(e, t);
      canvas.Plot(NearestInt(end.x), NearestInt(end.y), colour);
    }
  }
  int32_t quarter = 0;
  for (const auto& signs : {std::pair{1, 1}, std::pair{-1, 1}, std::pair{-1, -1}, std::pair{1, -1}}) {
    // Plain copies, which a lambda may capture (not every compiler captures a binding).
    const int32_t sx = signs.first, sy = signs.second;
    const double low = quarter * (kPi / 2);
    ++quarter;
    if (!whole && !Meet(from, from + sweep, low, low + kPi / 2)) continue;
    {
      int32_t x = NearestInt(e.centre.x);
      int32_t y = NearestInt(e.centre.y - sy * e.ry);
      double u = sx * (x - e.centre.x), w = sy * (e.centre.y - y);
      uint8_t* pixel = canvas.topRow + static_cast<int64_t>(y) * canvas.stride + x;
      const int32_t across = sx, down = sy * canvas.stride;
      int32_t row = y;
      auto plot = [&] {
        if (Checked && !canvas.InBand(row)) return;
        if (whole || within(sx * u, sy * w)) *pixel = colour;
      };
      // Along the columns while the slope is below one.
      while (w >= -0.5 && b2 * u < a2 * w) {
        plot();
        if (outside(u + 1, w - 0.5) > 0) {
          w -= 1;
          pixel += down;
          row += sy;
        }
        u += 1;
        pixel += across;
      }
      // Along the rows to the centre's.
      while (w >= -0.5) {
        plot();
        if (outside(u + 0.5, w - 1) < 0) {
          u += 1;
          pixel += across;
        }
        w -= 1;
        pixel += down;
        row += sy;
      }
    }
  }
}

}  // namespace

void Canvas::Span(int32_t y, int64_t first, int64_t last, uint8_t colour) const {
  if (y < top || y >= bottom || !InBand(y)) return;
  first = std::max<int64_t>(first, left);
  last = std::min<int64_t>(last, right - 1);
  if (first > last) return;
  memset(topRow + static_cast<int64_t>(y) * stride + first, colour,
         static_cast<size_t>(last - first + 1));
}

void DrawLine(const Canvas& canvas, DevicePoint a, DevicePoint b, uint8_t colour) {
  if (canvas.Empty() || !Finite(a) || !Finite(b)) return;
  const Box box(canvas);
  // Ends inside the box are what the cut would leave them.
  if (box.Holds(a) && box.Holds(b)) {
    Step(canvas, a, b, colour);
    return;
  }
  DevicePoint from, to;
  if (!CutLine(a, b, box.xmin, box.ymin, box.xmax, box.ymax, &from, &to)) return;
  // The clamp only absorbs rounding: the stepping never leaves the box.
  Step(canvas, box.Clamp(from), box.Clamp(to), colour);
}

LineBox::LineBox(const Canvas& c, const ViewMap& m) : canvas(c), map(m) {
  usable = !canvas.Empty() && map.scale > 0 && IsFinite(map.scale);
  // The box in drawing units, where y runs the other way.
  xmin = map.DrawingX(c.left - 1.0);
  ymin = map.DrawingY(c.bottom);
  xmax = map.DrawingX(c.right);
  ymax = map.DrawingY(c.top - 1.0);
  const Box device(c);
  deviceXMin = device.xmin;
  deviceYMin = device.ymin;
  deviceXMax = device.xmax;
  deviceYMax = device.ymax;
}

void DrawLine(const LineBox& box, DrawingPoint a, DrawingPoint b, uint8_t colour) {
  if (!box.usable) return;
  // Ends inside the box (never NaN) are what the cut would leave them.
  auto inside = [&box](DrawingPoint p) {
    return p.x >= box.xmin && p.x <= box.xmax && p.y >= box.ymin && p.y <= box.ymax;
  };
  DrawingPoint from = a, to = b;
  if (!inside(a) || !inside(b)) {
    if (!Finite(a) || !Finite(b) || !CutLine(a, b, box.xmin, box.ymin, box.xmax, box.ymax, &from, &to)) {
      return;
    }
  }
  // The clamp only absorbs rounding.
  auto clamp = [&box](DevicePoint p) {
    return DevicePoint{Clamp(p.x, box.deviceXMin, box.deviceXMax), Clamp(p.y, box.deviceYMin, box.deviceYMax)};
  };
  Step(box.canvas, clamp(box.map.Map(from)), clamp(box.map.Map(to)), colour);
}

void DrawLine(const Canvas& canvas, const ViewMap& map, DrawingPoint a, DrawingPoint b,
              uint8_t colour) {
  DrawLine(LineBox(canvas, map), a, b, colour);
}

void FillPolygon(const Canvas& canvas, const ViewMap& map, const DrawingPoint* corners,
                 int32_t count, uint8_t colour) {
  if (canvas.Empty() || count < 3 || count > kMaxCorners) return;
  if (!(map.scale > 0) || !IsFinite(map.scale)) return;
  struct Edge {
    DrawingPoint a;
    double dx, dy, k;  // the edge's line: dy x - dx y = k
  } edges[kMaxCorners];
  double low = INFINITY, high = -INFINITY;  // device rows
  for (int32_t i = 0; i < count; ++i) {
    const DrawingPoint a = corners[i], b = corners[(i + 1) % count];
    if (!Finite(a)) return;
    edges[i] = Edge{a, b.x - a.x, b.y - a.y, a.x * b.y - a.y * b.x};
    if (!IsFinite(edges[i].dx) || !IsFinite(edges[i].dy)) return;
    const double y = map.Map(a).y;
    low = Min(low, y);
    high = Max(high, y);
  }
  // Every row the polygon may reach, cut to the canvas and its band; each row's crossings
  // decide.
  const int32_t top = std::max(canvas.top, canvas.bandTop);
  const int32_t bottom = std::min(canvas.bottom, canvas.bandBottom);
  if (top >= bottom) return;
  const int64_t firstRow = ClampWhole(Floor(low), top, bottom);
  const int64_t endRow = ClampWhole(Ceil(high) + 1, top, bottom);
  double crossings[kMaxCorners];
  for (int64_t row = firstRow; row < endRow; ++row) {
    const double y = map.DrawingY(static_cast<double>(row));
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
      const Edge& e = edges[i];
      // An edge takes the rows from its lower end up to, not including, its upper end.
      if ((e.a.y <= y) == (e.a.y + e.dy <= y)) continue;
      crossings[n++] = map.Map({(e.k + e.dx * y) / e.dy, y}).x;
    }
    std::sort(crossings, crossings + n);
    for (int32_t i = 0; i + 1 < n; i += 2) {
      // The pixels whose centres c have crossings[i] <= c < crossings[i + 1].
      const int64_t first = ClampWhole(Ceil(crossings[i]), canvas.left - 1, canvas.right);
      const int64_t end = ClampWhole(Ceil(crossings[i + 1]), canvas.left - 1, canvas.right);
      canvas.Span(static_cast<int32_t>(row), first, end - 1, colour);
    }
  }
}

void DrawEllipseArc(const Canvas& canvas, const Ellipse& e, double from, double sweep,
                    uint8_t colour) {
  if (canvas.Empty() || !Finite(e.centre) || !IsFinite(e.rx) || !IsFinite(e.ry)) return;
  if (!(e.rx >= 0) || !(e.ry >= 0) || !IsFinite(from) || !(sweep > 0)) return;
  sweep = Min(sweep, kTwoPi);
  const Box box(canvas);
  const DevicePoint c = e.centre;
  if (c.x + e.rx < box.xmin || c.x - e.rx > box.xmax || c.y + e.ry < box.ymin ||
      c.y - e.ry > box.ymax) {
    return;
  }
  if (!canvas.NearBand(c.y, e.ry + 1)) return;
  if (Max(e.rx, e.ry) < kDotRadius) {
    DrawLine(canvas, c, c, colour);
    return;
  }
  if (sweep >= kStepperSweep && e.rx >= kStepperRadius && e.ry >= kStepperRadius &&
      e.rx <= kMaxStepperRadius && e.ry <= kMaxStepperRadius && c.x - e.rx - 1 >= canvas.left &&
      c.x + e.rx + 1 < canvas.right && c.y - e.ry - 1 >= canvas.top && c.y + e.ry + 1 < canvas.bottom) {
    if (c.y - e.ry - 1 >= canvas.bandTop && c.y + e.ry + 1 < canvas.bandBottom) {
      StepEllipse<false>(canvas, e, Wrap(from), sweep, colour);
    } else {
      StepEllipse<true>(canvas, e, Wrap(from), sweep, colour);
    }
    return;
  }

  // The parameter ranges in which the ellipse is inside the box: cut the turn where the
  // ellipse crosses the box's sides and keep the pieces whose middle lies inside.
  double cuts[10];
  int32_t n = 0;
  cuts[n++] = 0;
  cuts[n++] = kTwoPi;
  for (const double side : {box.xmin, box.xmax}) {
    const double q = e.rx > 0 ? (side - c.x) / e.rx : 2;
    if (q >= -1 && q <= 1) {
      const double a = acos(q);
      cuts[n++] = a;
      cuts[n++] = Wrap(kTwoPi - a);
    }
  }
  for (const double side : {box.ymin, box.ymax}) {
    const double q = e.ry > 0 ? (c.y - side) / e.ry : 2;
    if (q >= -1 && q <= 1) {
      const double a = asin(q);
      cuts[n++] = Wrap(a);
      cuts[n++] = Wrap(kPi - a);
    }
  }
  std::sort(cuts, cuts + n);

  // The arc itself, as at most two ranges within [0, 2 pi].
  from = Wrap(from);
  double arcs[2][2] = {{from, Min(from + sweep, kTwoPi)}, {0, from + sweep - kTwoPi}};
  const int32_t arcCount = from + sweep > kTwoPi ? 2 : 1;

  const double radius = Max(e.rx, e.ry);
  const double step = Min(radius > kChordError ? 2 * acos(1 - kChordError / radius) : kTwoPi,
                               kChordLength / radius);
  const int64_t maxSteps =
      4 * (static_cast<int64_t>(canvas.right - canvas.left) + (canvas.bottom - canvas.top)) + 64;

  for (int32_t i = 0; i + 1 < n; ++i) {
    const double low = cuts[i], high = cuts[i + 1];
    if (!(high > low) || !box.Holds(OnEllipse(e, 0.5 * (low + high)))) continue;
    for (int32_t k = 0; k < arcCount; ++k) {
      const double u = Max(low, arcs[k][0]);
      const double v = Min(high, arcs[k][1]);
      if (!(v > u)) continue;
      const int64_t steps = std::max<int64_t>(ClampWhole(Ceil((v - u) / step), 1, maxSteps), 1);
      // The points between the ends come from turning (cos t, sin t) by one step at a time,
      // taken afresh from the angle every kTurnsPerSincos steps so that rounding cannot add
      // up; the last point is the end itself.
      const double turn = (v - u) / static_cast<double>(steps);
      const double turnCos = steps > 1 ? cos(turn) : 1.0, turnSin = steps > 1 ? sin(turn) : 0.0;
      double c = cos(u), sn = sin(u);
      DevicePoint previous = OnEllipse(e, c, sn);
      for (int64_t s = 1; s <= steps; ++s) {
        if (s == steps) {
          c = cos(v);
          sn = sin(v);
        } else if (s % kTurnsPerSincos == 0) {
          const double t = u + (v - u) * static_cast<double>(s) / static_cast<double>(steps);
          c = cos(t);
          sn = sin(t);
        } else {
          const double turned = c * turnCos - sn * turnSin;
          sn = sn * turnCos + c * turnSin;
          c = turned;
        }
        const DevicePoint next = OnEllipse(e, c, sn);
        DrawLine(canvas, previous, next, colour);
        previous = next;
      }
    }
  }
}

void FillEllipse(const Canvas& canvas, const Ellipse& e, uint8_t colour) {
  if (canvas.Empty() || !Finite(e.centre) || !IsFinite(e.rx) || !IsFinite(e.ry)) return;
  if (!(e.rx >= 0) || !(e.ry >= 0)) return;
  const int32_t top = std::max(canvas.top, canvas.bandTop);
  const int32_t bottom = std::min(canvas.bottom, canvas.bandBottom);
  if (top >= bottom) return;
  const int64_t firstRow = ClampWhole(Ceil(e.centre.y - e.ry), top, bottom);
  const int64_t lastRow = ClampWhole(Floor(e.centre.y + e.ry), top - 1, bottom - 1);
  for (int64_t row = firstRow; row <= lastRow; ++row) {
    const double dy = static_cast<double>(row) - e.centre.y;
    double half;
    if (e.ry > 0) {
      const double q = dy / e.ry;
      if (q < -1 || q > 1) continue;
      half = e.rx * sqrt(1 - q * q);
    } else {
      if (dy != 0) continue;
      half = e.rx;
    }
    const int64_t first = ClampWhole(Ceil(e.centre.x - half), canvas.left - 1, canvas.right);
    const int64_t last = ClampWhole(Floor(e.centre.x + half), canvas.left - 1, canvas.right);
    canvas.Span(static_cast<int32_t>(row), first, last, colour);
  }
}

}  // namespace vk::paint
