// The painter: the view state (the drawing's kernelView bytes belong to it) and painting a
// drawing into a device context.
//
// The view. vkResetView starts a view of the whole drawing; vkSetViewOrigin moves it. The
// mapping itself is made by vkPaint from the extents, the destination rectangle and the
// origin as they are then, since the destination is usually set between the two calls. The
// extents' box is fitted into the destination with its aspect ratio kept and centred: the
// longer (limiting) side runs from the first to the last pixel centre of the destination,
// x to the right and y up, so that the top of the drawing is the top device row. Extents
// that are missing, inverted or not finite put the drawing's origin at the centre at one
// pixel per unit; extents of a single point put that point at the centre at one pixel per
// unit; a box flat in one direction is fitted by the other. The origin moves the picture
// by that many device pixels, x to the right and y down.
//
// Colours. Every GDI colour (pens, brushes, texts) becomes the index of the first entry of
// the device context's palette that equals it, else of the nearest one, once per colour and
// paint; without a palette in the device context the drawing's own is used.
//
// A large picture of many objects is painted in horizontal bands on a few threads at once:
// each band lays every object over the whole picture as a single paint would, and writes only
// its own rows, so that the pixels are the same. A band whose thread cannot be started is
// painted on the calling thread.
//
// Objects are painted in their order in the drawing: lines and outlines one pixel wide, a
// solid brush filling polygons (even-odd rule) and whole ellipses first, then the pen's
// outline over it; texts as TextPainter renders them. A pen of the null style draws no
// outline, a brush of any style but solid fills nothing, and an object that names a point,
// pen or brush the drawing lacks leaves that part out.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "host/records.h"
#include "host/rk.h"
#include "host/vk.h"
#include "kernels/raster/rk_surface.h"
#include "kernels/vector/paint_hooks.h"
#include "kernels/vector/paint_raster.h"
#include "kernels/vector/paint_text.h"
#include "kernels/vector/vk_internal.h"
#include "kernels/vector/paint_fp.h"

namespace {

using vk::paint::Canvas;
using vk::paint::DevicePoint;
using vk::paint::DrawingPoint;
using vk::paint::Ellipse;
using vk::paint::IsFinite;
using vk::paint::kTwoPi;
using vk::paint::Max;
using vk::paint::Min;
using vk::paint::ViewMap;

constexpr int32_t kPaintInvalid = -1;  // a null or unusable drawing or device context
constexpr uint32_t kViewMagic = 0x5756'4B56u;  // "VKVW"
constexpr int32_t kPenStyleNull = 5;            // the GDI pen that draws nothing
constexpr UINT kNoPaletteIndex = 0xFFFFFFFFu;   // what GetNearestPaletteIndex gives on failure
// Pictures of at least kBandedPixels pixels and drawings of at least kBandedObjects objects
// are painted in up to kMaxBands bands, one thread each, as far as the processors go round
// the paints under way in the process.
constexpr int64_t kBandedPixels = 1'500'000;
constexpr int32_t kBandedObjects = 1000;
constexpr int32_t kMaxBands = 12;

// The paints under way in the process, the calling one included.
std::atomic<int32_t> paintsUnderWay{0};

// The number of bands a test asks for on this thread; 0 leaves it to the picture.
thread_local int32_t tBands = 0;

// What the drawing's kernelView bytes hold.
struct ViewState {
  uint32_t magic;     // kViewMagic once vkResetView or vkSetViewOrigin has run
  int32_t mode;       // as vkResetView was given it; every mode fits the whole drawing
  float origin[2];    // the picture's shift in device pixels, x right, y down
};
static_assert(sizeof(ViewState) <= sizeof(VectorDrawing::kernelView));

ViewState LoadView(const VectorDrawing* d) {
  ViewState view;
  memcpy(&view, d->kernelView, sizeof view);
  if (view.magic != kViewMagic) view = ViewState{kViewMagic, 0, {0, 0}};
  return view;
}

void StoreView(VectorDrawing* d, const ViewState& view) {
  memcpy(d->kernelView, &view, sizeof view);
}

ViewMap ComputeMapping(const VectorDrawing* d, const ViewState& view) {
  const RECT& r = d->destination;
  const double width = static_cast<double>(r.right) - r.left;
  const double height = static_cast<double>(r.bottom) - r.top;
  ViewMap m;
  const double shiftX = IsFinite(view.origin[0]) ? view.origin[0] : 0.0;
  const double shiftY = IsFinite(view.origin[1]) ? view.origin[1] : 0.0;
  m.deviceX = r.left + (width - 1) / 2 + shiftX;
  m.deviceY = r.top + (height - 1) / 2 + shiftY;

  const double x0 = d->extMin.x, y0 = d->extMin.y, x1 = d->extMax.x, y1 = d->extMax.y;
  if (!IsFinite(x0) || !IsFinite(y0) || !IsFinite(x1) || !IsFinite(y1) || x0 > x1 || y0 > y1) {
    return m;
  }
  m.centreX = (x0 + x1) / 2;
  m.centreY = (y0 + y1) / 2;
  double scale = INFINITY;
  if (x1 > x0) scale = Min(scale, Max(width - 1, 1.0) / (x1 - x0));
  if (y1 > y0) scale = Min(scale, Max(height - 1, 1.0) / (y1 - y0));
  if (IsFinite(scale) && scale > 0) m.scale = scale;
  return m;
}

// GDI colours to palette indices, each worked out once: the palette's colours are found
// through a table of them, the others through the palette's nearest entry.
class ColourMap {
 public:
  explicit ColourMap(HPALETTE palette) : palette_(palette) {
    if (!palette || rkPaletteEntries(palette, entries_, &count_) != 1) count_ = 0;
    // Each colour of the palette with its first entry; later equal entries are not kept.
    for (int32_t i = 0; i < count_; ++i) {
      const uint32_t colour = static_cast<uint32_t>(entries_[i][2]) |
                              static_cast<uint32_t>(entries_[i][1]) << 8 |
                              static_cast<uint32_t>(entries_[i][0]) << 16;
      size_t at = Hash(colour, kEntryBits);
      while (entrySlots_[at].used && entrySlots_[at].colour != colour) at = (at + 1) & (kEntrySlots - 1);
      if (!entrySlots_[at].used) entrySlots_[at] = Slot{colour, static_cast<uint8_t>(i), true};
    }
  }

  uint8_t Index(uint32_t colour) {
    colour &= 0x00FF'FFFFu;
    Slot& slot = slots_[Hash(colour, kSlotBits)];
    if (slot.used && slot.colour == colour) return slot.index;
    slot = Slot{colour, Lookup(colour), true};
    return slot.index;
  }

 private:
  struct Slot {
    uint32_t colour;
    uint8_t index;
    bool used;
  };
  static constexpr int32_t kSlotBits = 10;
  static constexpr int32_t kEntryBits = 9;
  static constexpr size_t kEntrySlots = size_t{1} << kEntryBits;  // twice the largest palette

  static size_t Hash(uint32_t colour, int32_t bits) { return (colour * 2654435761u) >> (32 - bits); }

  uint8_t Lookup(uint32_t colour) const {
    if (count_ == 0) return 0;
    for (size_t at = Hash(colour, kEntryBits); entrySlots_[at].used; at = (at + 1) & (kEntrySlots - 1)) {
      if (entrySlots_[at].colour == colour) return entrySlots_[at].index;
    }
    const UINT nearest = GetNearestPaletteIndex(palette_, colour);
    return nearest == kNoPaletteIndex || nearest >= static_cast<UINT>(count_)
               ? 0
               : static_cast<uint8_t>(nearest);
  }

  HPALETTE palette_;
  uint8_t entries_[256][4] = {};
  int32_t count_ = 0;
  Slot entrySlots_[kEntrySlots] = {};
  Slot slots_[size_t{1} << kSlotBits] = {};
};

class Painter {
 public:
  // share: the number of bands painted at once.
  Painter(const VectorDrawing* d, const Canvas& canvas, const ViewMap& mapping, HPALETTE palette,
          int32_t share)
      : d_(d), canvas_(canvas), mapping_(mapping), lines_(canvas, mapping), colours_(palette),
        share_(share) {
    // The rows that may be written, in drawing units (y up) with two pixels to spare: a shape
    // wholly above or below them is passed over.
    if (lines_.usable) {
      const double first = std::max(canvas.top, canvas.bandTop);
      const double end = std::min(canvas.bottom, canvas.bandBottom);
      low_ = mapping.DrawingY(end + 1.0);
      high_ = mapping.DrawingY(first - 2.0);
    }
  }

  void PaintAll() {
    // The stored objects in order, straight from the array's block.
    const GrowableArray& objects = d_->objects;
    if (!objects.data || objects.elementSize <= 0) return;
    const size_t size = static_cast<size_t>(objects.elementSize);
    const uint8_t* element = objects.data;
    for (int32_t i = 0; i < objects.count; ++i, element += size) {
      ObjectHeader header;
      memcpy(&header, element, sizeof header);
      switch (header.kind) {
        case kObjectLine: Line(element); break;
        case kObjectText: Text(element); break;
        case kObjectPolygon: Polygon(element); break;
        case kObjectArc: Arc(element); break;
        default: break;
      }
    }
  }

 private:
  const VkPoint* Point(int32_t index) const {
    return reinterpret_cast<const VkPoint*>(vk::ElementAt(&d_->points, index));
  }

  bool At(int32_t index, DrawingPoint* out) const {
    const VkPoint* p = Point(index);
    if (!p) return false;
    *out = DrawingPoint{p->x, p->y};
    return true;
  }

  // The pen's palette index; false when the pen draws nothing. Runs of objects share a pen,
  // so the last answer is kept.
  bool PenColour(int32_t index, uint8_t* colour) {
    if (index != lastPen_) {
      lastPen_ = index;
      lastPenDraws_ = false;
      const void* element = vk::ElementAt(&d_->pens, index);
      if (!element) return false;
      PenRecord pen;
      memcpy(&pen, element, sizeof pen);
      if (pen.style == kPenStyleNull) return false;
      lastPenColour_ = colours_.Index(pen.colour);
      lastPenDraws_ = true;
    }
    *colour = lastPenColour_;
    return lastPenDraws_;
  }

  // The brush's palette index; false when it does not fill.
  bool FillColour(int32_t index, uint8_t* colour) {
    const void* element = vk::ElementAt(&d_->brushes, index);
    if (!element) return false;
    BrushRecord brush;
    memcpy(&brush, element, sizeof brush);
    if (brush.style != kBrushSolid) return false;
    *colour = colours_.Index(brush.colour);
    return true;
  }

  void Line(const uint8_t* element) {
    StoredLine line;
    memcpy(&line, element, sizeof line);
    DrawingPoint a, b;
    uint8_t colour;
    if (!At(line.start, &a) || !At(line.end, &b) || Passed(Min(a.y, b.y), Max(a.y, b.y))) return;
    if (!PenColour(line.pen, &colour)) return;
    vk::paint::DrawLine(lines_, a, b, colour);
  }

  void Polygon(const uint8_t* element) {
    StoredPolygon polygon;
    memcpy(&polygon, element, sizeof polygon);
    DrawingPoint corners[4];
    for (int i = 0; i < 4; ++i) {
      if (!At(polygon.corners[i], &corners[i])) return;
    }
    if (Passed(Min(Min(corners[0].y, corners[1].y), Min(corners[2].y, corners[3].y)),
               Max(Max(corners[0].y, corners[1].y), Max(corners[2].y, corners[3].y)))) {
      return;
    }
    uint8_t colour;
    if (FillColour(polygon.brush, &colour)) {
      vk::paint::FillPolygon(canvas_, mapping_, corners, 4, colour);
    }
    if (PenColour(polygon.pen, &colour)) {
      for (int i = 0; i < 4; ++i) {
        vk::paint::DrawLine(lines_, corners[i], corners[(i + 1) % 4], colour);
      }
    }
  }

  void Arc(const uint8_t* element) {
    StoredArc arc;
    memcpy(&arc, element, sizeof arc);
    const VkPoint* centre = Point(arc.centre);
    if (!centre) return;
    const double a = fabs(static_cast<double>(arc.semiAxes.x));
    const double b = fabs(static_cast<double>(arc.semiAxes.y));
    if (Passed(centre->y - b, centre->y + b)) return;
    const Ellipse ellipse{mapping_.Map({centre->x, centre->y}), a * mapping_.scale,
                          b * mapping_.scale};
    double from = 0, sweep = kTwoPi;
    if (arc.whole == 0) {
      const VkPoint* start = Point(arc.start);
      const VkPoint* end = Point(arc.end);
      if (!start || !end) return;
      from = Angle(*centre, *start, a, b);
      sweep = Angle(*centre, *end, a, b) - from;
      if (sweep <= 0) sweep += kTwoPi;  // the same point both ends: the whole turn
    }
    uint8_t colour;
    if (arc.whole != 0 && FillColour(arc.brush, &colour)) vk::paint::FillEllipse(canvas_, ellipse, colour);
    if (PenColour(arc.pen, &colour)) vk::paint::DrawEllipseArc(canvas_, ellipse, from, sweep, colour);
  }

  // The parameter angle of a point of the ellipse, in [0, 2 pi).
  static double Angle(const VkPoint& centre, const VkPoint& p, double a, double b) {
    const double u = a > 0 ? (static_cast<double>(p.x) - centre.x) / a : 0.0;
    const double v = b > 0 ? (static_cast<double>(p.y) - centre.y) / b : 0.0;
    if (!IsFinite(u) || !IsFinite(v)) return 0;
    const double t = atan2(v, u);
    return t < 0 ? t + kTwoPi : t;
  }

  void Text(const uint8_t* element) {
    StoredText text;
    memcpy(&text, element, sizeof text);
    if (!text.text || text.text[0] == '\0') return;
    DrawingPoint insertion;
    if (!At(text.insertion, &insertion)) return;
    const DevicePoint origin = mapping_.Map(insertion);
    bool underline = false;
    if (const void* font = vk::ElementAt(&d_->fonts, text.font)) {
      FontRecord record;
      memcpy(&record, font, sizeof record);
      underline = record.underline != 0;
    }
    if (!texts_) texts_ = std::make_unique<vk::paint::TextPainter>(share_);
    const vk::paint::TextJob job{origin, static_cast<double>(text.height) * mapping_.scale,
                                 text.rotation, underline, text.text,
                                 colours_.Index(text.textColour)};
    texts_->Draw(canvas_, job);
  }

  // Whether drawing rows from y0 up to y1 lie wholly outside those that may be written
  // (never for NaN).
  bool Passed(double y0, double y1) const { return y1 < low_ || y0 > high_; }

  const VectorDrawing* d_;
  Canvas canvas_;
  ViewMap mapping_;
  vk::paint::LineBox lines_;
  ColourMap colours_;
  std::unique_ptr<vk::paint::TextPainter> texts_;  // made at the first text
  int32_t lastPen_ = -1;  // the pen PenColour looked at last; -1 names none
  bool lastPenDraws_ = false;
  uint8_t lastPenColour_ = 0;
  double low_ = -INFINITY, high_ = INFINITY;
  int32_t share_;
};

// Paints the rows of the canvas's band. A refused allocation leaves out what needed it.
void PaintBand(const VectorDrawing* d, const Canvas& canvas, const ViewMap& mapping,
               HPALETTE palette, int32_t share = 1) {
  try {
    auto painter = std::make_unique<Painter>(d, canvas, mapping, palette, share);
    painter->PaintAll();
  } catch (const std::bad_alloc&) {
  }
}

int32_t BandsFor(const VectorDrawing* d, const Canvas& canvas) {
  const int32_t rows = canvas.bottom - canvas.top;
  if (tBands > 0) return std::min(tBands, rows);
  const int64_t pixels = static_cast<int64_t>(canvas.right - canvas.left) * rows;
  if (pixels < kBandedPixels || d->objects.count < kBandedObjects) return 1;
  const int32_t processors = static_cast<int32_t>(std::thread::hardware_concurrency());
  const int32_t paints = std::max(1, paintsUnderWay.load(std::memory_order_relaxed));
  return std::max(1, std::min({processors / paints, kMaxBands, rows}));
}

void PaintInBands(const VectorDrawing* d, const Canvas& canvas, const ViewMap& mapping,
                  HPALETTE palette) {
  const int32_t bands = BandsFor(d, canvas);
  if (bands <= 1) {
    PaintBand(d, canvas, mapping, palette);
    return;
  }
  const int64_t rows = canvas.bottom - canvas.top;
  Canvas parts[kMaxBands * 4];  // tests may ask for more bands than the threads used here
  const int32_t count = std::min<int32_t>(bands, sizeof parts / sizeof parts[0]);
  for (int32_t i = 0; i < count; ++i) {
    parts[i] = canvas;
    parts[i].bandTop = static_cast<int32_t>(canvas.top + rows * i / count);
    parts[i].bandBottom = static_cast<int32_t>(canvas.top + rows * (i + 1) / count);
  }
  std::string font;
  try {
    font = vk::paint::ThreadFontFile();
  } catch (const std::bad_alloc&) {
    PaintBand(d, canvas, mapping, palette);
    return;
  }
  constexpr int32_t kParts = sizeof parts / sizeof parts[0];
  std::thread workers[kParts];
  bool started[kParts] = {};
  bool painted[kParts] = {};  // each written by its own thread only
  for (int32_t i = 1; i < count; ++i) {
    try {
      workers[i] = std::thread([&, i] {
        try {
          vk::paint::SetThreadFontFile(font);
        } catch (const std::bad_alloc&) {
          return;  // left to the calling thread
        }
        PaintBand(d, parts[i], mapping, palette, count);
        painted[i] = true;
      });
      started[i] = true;
    } catch (const std::system_error&) {
      // not started (no thread to be had): painted below
    } catch (const std::bad_alloc&) {
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if (i == 0 || !started[i]) PaintBand(d, parts[i], mapping, palette, count);
  }
  for (int32_t i = 1; i < count; ++i) {
    if (!started[i]) continue;
    workers[i].join();
    if (!painted[i]) PaintBand(d, parts[i], mapping, palette, count);
  }
}

}  // namespace

extern "C" {

int32_t vkResetView(VectorDrawing* d, int32_t mode) {
  if (!d || !vk::UsableDrawing(d)) return kPaintInvalid;
  StoreView(d, ViewState{kViewMagic, mode, {0, 0}});
  return 1;
}

int32_t vkSetViewOrigin(VectorDrawing* d, const float origin[2]) {
  if (!d || !origin || !vk::UsableDrawing(d)) return kPaintInvalid;
  if (!IsFinite(origin[0]) || !IsFinite(origin[1])) return kPaintInvalid;
  ViewState view = LoadView(d);
  view.origin[0] = origin[0];
  view.origin[1] = origin[1];
  StoreView(d, view);
  return 1;
}

int32_t vkPaint(HDC dc, VectorDrawing* d, int32_t mode) {
  (void)mode;  // every mode paints every object
  if (!d || !vk::UsableDrawing(d)) return kPaintInvalid;
  RkSurface surface;
  if (rkDcSurface(dc, &surface) != 1) return kPaintInvalid;

  // The destination rectangle cut to the device's pixels.
  const RECT& r = d->destination;
  Canvas canvas;
  canvas.topRow = surface.topRow;
  canvas.stride = surface.stride;
  canvas.left = std::max<int32_t>(r.left, 0);
  canvas.top = std::max<int32_t>(r.top, 0);
  canvas.right = std::min<int32_t>(r.right, surface.width);
  canvas.bottom = std::min<int32_t>(r.bottom, surface.height);
  if (canvas.Empty()) return 1;

  const ViewMap mapping = ComputeMapping(d, LoadView(d));
  paintsUnderWay.fetch_add(1, std::memory_order_relaxed);
  PaintInBands(d, canvas, mapping, surface.palette ? surface.palette : d->palette);
  paintsUnderWay.fetch_sub(1, std::memory_order_relaxed);
  return 1;
}

void vkPaintBands(int32_t bands) { tBands = bands < 0 ? 0 : bands; }

}  // extern "C"
