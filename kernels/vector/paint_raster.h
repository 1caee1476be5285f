// The painter's rasteriser: one-pixel lines, even-odd polygon fill and elliptical arcs on
// an 8-bit canvas, every operation clipped to the canvas before it steps, so that its cost
// follows the visible part and nothing is written outside.
#pragma once
#include <stdint.h>

#include "kernels/vector/vk_internal.h"

// The inline arithmetic below in the painter's floating point (see paint_fp.h), wherever this
// is included: the view map gives the same values in every build.
#if defined(__i386__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("sse2,fpmath=sse")
#endif

namespace vk::paint {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;

// Device positions in pixel-centre units: device pixel (i, j) is centred on (i, j); y counts
// down from the top of the device.
struct DevicePoint {
  double x;
  double y;
};

// Positions in drawing units, y up.
struct DrawingPoint {
  double x;
  double y;
};

// Drawing units to device units: a uniform scale, y turned over, (centreX, centreY) landing
// on (deviceX, deviceY).
struct VK_HIDDEN ViewMap {
  double scale = 1;
  double centreX = 0, centreY = 0;
  double deviceX = 0, deviceY = 0;

  DevicePoint Map(DrawingPoint p) const {
    return {deviceX + (p.x - centreX) * scale, deviceY - (p.y - centreY) * scale};
  }
  double DrawingX(double x) const { return centreX + (x - deviceX) / scale; }
  double DrawingY(double y) const { return centreY - (y - deviceY) / scale; }
  // The map under which device point (x, y) is drawing point (x, -y).
  static ViewMap Device() { return ViewMap{}; }
};

// The pixels a paint may touch: device pixel (x, y), left <= x < right and top <= y < bottom,
// is topRow[y * stride + x].
struct Canvas {
  uint8_t* topRow = nullptr;
  int32_t stride = 0;
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  // The rows that may be written, bandTop <= y < bandBottom: a paint in bands lays every shape
  // over the whole canvas as it would alone and writes only the rows of its band.
  int32_t bandTop = INT32_MIN;
  int32_t bandBottom = INT32_MAX;

  bool Empty() const { return left >= right || top >= bottom; }
  bool InBand(int64_t y) const { return y >= bandTop && y < bandBottom; }
  // Whether something within reach of device row y may touch the band (a pixel to spare).
  bool NearBand(double y, double reach) const {
    return y + reach >= bandTop - 1.0 && y - reach <= bandBottom;
  }
  void Plot(int32_t x, int32_t y, uint8_t colour) const {
    if (x < left || x >= right || y < top || y >= bottom || !InBand(y)) return;
    topRow[static_cast<int64_t>(y) * stride + x] = colour;
  }
  // Device pixels first..last (inclusive) of row y, cut to the canvas.
  VK_HIDDEN void Span(int32_t y, int64_t first, int64_t last, uint8_t colour) const;
};

// An axis-parallel ellipse in device units; rx is horizontal, ry vertical, both >= 0.
struct Ellipse {
  DevicePoint centre;
  double rx;
  double ry;
};

// A one-pixel line; both end pixels are drawn, a zero-length line is one pixel.
VK_HIDDEN void DrawLine(const Canvas& canvas, DevicePoint a, DevicePoint b, uint8_t colour);

// The same for a line given in drawing units. It is cut to the canvas in drawing units from
// the line's own equation, so that a line whose ends lie far beyond the picture (where a
// double no longer resolves a pixel) still lands on its pixels.
VK_HIDDEN void DrawLine(const Canvas& canvas, const ViewMap& map, DrawingPoint a, DrawingPoint b,
                        uint8_t colour);

// The box lines are cut to in drawing units, for many lines of one canvas and map.
struct VK_HIDDEN LineBox {
  LineBox(const Canvas& canvas, const ViewMap& map);
  Canvas canvas;
  ViewMap map;
  bool usable;  // the canvas has pixels and the map a usable scale
  double xmin, ymin, xmax, ymax;
  double deviceXMin, deviceYMin, deviceXMax, deviceYMax;  // the same box in device units
};
VK_HIDDEN void DrawLine(const LineBox& box, DrawingPoint a, DrawingPoint b, uint8_t colour);

// Fills the inside of a closed polygon given in drawing units, by the even-odd rule: the
// pixels whose centres lie inside. The outline itself is not drawn.
VK_HIDDEN void FillPolygon(const Canvas& canvas, const ViewMap& map, const DrawingPoint* corners,
                           int32_t count, uint8_t colour);

// The part of an ellipse's outline from the parameter angle `from` (radians, counted
// counter-clockwise as the drawing sees it, y up) over `sweep` radians, 0 < sweep <= 2 pi.
VK_HIDDEN void DrawEllipseArc(const Canvas& canvas, const Ellipse& ellipse, double from,
                              double sweep, uint8_t colour);

// Fills the inside of an ellipse: the pixels whose centres lie inside or on it.
VK_HIDDEN void FillEllipse(const Canvas& canvas, const Ellipse& ellipse, uint8_t colour);

}  // namespace vk::paint

#if defined(__i386__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
