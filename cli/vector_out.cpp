// dxfflt render to SVG and PDF: the vector load drawn with the view, the colours and the
// background of the PNG of the same size. The drawing's objects are walked once and handed
// to a canvas: SVG is written as XML text, with texts as <text> elements; PDF is drawn with
// cairo, whose PDF surface keeps texts as text in an embedded font.
#include <cairo-pdf.h>
#include <cairo.h>
#include <errno.h>
#include <fontconfig/fontconfig.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "cli/cli.h"
#include "host/records.h"
#include "host/status.h"
#include "host/vk.h"

namespace cli {

namespace {

// Draws a loaded drawing as SVG or PDF. RenderVector loads the file, builds the palette and a View
// that fits the extents into the picture, and lets a Walker turn the stored objects into calls on
// a Canvas in picture coordinates. SvgCanvas writes each call as XML text, while PdfCanvas passes
// it to cairo, and both send their bytes through an FdWriter to the open output file. A canvas
// needs Background first and Finish last, and the file is committed only when Finish succeeded.
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr int32_t kPenStyleNull = 5;  // the GDI pen that draws nothing
// CapHeightEm measures this font and both canvases name it, so text keeps its height only while
// all three use the same one.
constexpr const char* kTextFont = "Liberation Sans";
// Texts whose em is beyond this many times the picture's longer side are left out, as the
// painter leaves them out.
constexpr double kMaxEmPerSide = 4.0;

bool EndsWith(std::string name, std::string_view extension) {
  if (name.size() < extension.size()) return false;
  name = name.substr(name.size() - extension.size());
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return name == extension;
}

// Drawing coordinates to picture coordinates, as the painter fits the extents into the
// image: the limiting side runs from the first to the last pixel centre, centred, y up;
// without usable extents the origin is at the centre at one pixel per unit. Picture
// coordinates put pixel (i, j) between i and i + 1.
struct View {
  double scale = 1;
  double centreX = 0, centreY = 0;
  double deviceX = 0, deviceY = 0;

  // With a content of 101 by 51 pixels, no margin and extents 10 by 5 from the origin, both sides
  // give a scale of 10. deviceX is 50.5, so x 0 lands on 0.5 and x 10 on 100.5, the centres of the
  // first and last pixel.
  View(const VectorDrawing& d, Size content, int32_t margin) {
    const double width = content.width;
    const double height = content.height;
    deviceX = margin + (width - 1) / 2 + 0.5;
    deviceY = margin + (height - 1) / 2 + 0.5;
    const double x0 = d.extMin.x, y0 = d.extMin.y, x1 = d.extMax.x, y1 = d.extMax.y;
    // Returning here keeps the defaults, scale 1 about the origin. Extents that are not finite or
    // are the wrong way round end here, before the divisions below.
    if (!isfinite(x0) || !isfinite(y0) || !isfinite(x1) || !isfinite(y1) || x0 > x1 || y0 > y1) return;
    centreX = (x0 + x1) / 2;
    centreY = (y0 + y1) / 2;
    // A side without length sets no limit. When both have none, s stays infinite and the scale
    // stays 1, with the single point in the middle of the picture. The max keeps a picture one
    // pixel wide from giving a scale of zero.
    double s = INFINITY;
    if (x1 > x0) s = std::min(s, std::max(width - 1, 1.0) / (x1 - x0));
    if (y1 > y0) s = std::min(s, std::max(height - 1, 1.0) / (y1 - y0));
    if (isfinite(s) && s > 0) scale = s;
  }
  double X(double x) const { return deviceX + (x - centreX) * scale; }
  double Y(double y) const { return deviceY - (y - centreY) * scale; }
};

struct Point2 {
  double x, y;
};

// What a backend draws; coordinates are picture coordinates.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void Background(const Rgb& colour) = 0;
  virtual void Line(Point2 a, Point2 b, const Rgb& colour) = 0;
  virtual void Polygon(const Point2 (&corners)[4], const Rgb* fill, const Rgb* stroke) = 0;
  virtual void Ellipse(Point2 centre, double rx, double ry, const Rgb* fill, const Rgb* stroke) = 0;
  // From angle from, sweep radians counter-clockwise on the drawing (clockwise on the picture).
  virtual void Arc(Point2 centre, double rx, double ry, double from, double sweep, const Rgb& colour) = 0;
  // At the start of the baseline, em high, turned counter-clockwise by degrees; UTF-8.
  virtual void Text(Point2 origin, double em, int32_t degrees, bool underline, const std::string& text,
                    const Rgb& colour) = 0;
  // Whether everything was written; *error says why not.
  virtual bool Finish(std::string* error) = 0;
};

// The length of the well-formed UTF-8 sequence at s (1 to 4), or 0 when there is none: no
// overlong forms, no surrogates, nothing beyond U+10FFFF.
size_t Utf8Sequence(const uint8_t* s) {
  const uint8_t b = s[0];
  if (b < 0x80) return 1;
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are left out because they could only start overlong forms. E0 and F0 narrow the
  // second byte for the same reason, ED does it to keep out the surrogates from U+D800, and F4 to
  // stop at U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    const uint8_t c = s[i];  // the terminating zero fails the test
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// Whether the text is UTF-8 holding at least one multi-byte sequence, which is how the
// painter tells UTF-8 texts from Windows-1252 ones.
bool IsUtf8(const uint8_t* s) {
  bool multiByte = false;
  while (*s) {
    const size_t n = Utf8Sequence(s);
    if (n == 0) return false;
    multiByte |= n > 1;
    s += n;
  }
  return multiByte;
}

// Three bytes are enough because the codes come from single bytes or a 16-bit table. The code 0xE9
// becomes C3 A9.
void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A text's characters as the painter reads them, in UTF-8: a UTF-8 text as it is, any other
// byte by byte in Windows-1252. Control characters and bytes without a character become '?',
// which XML would not take.
std::string Utf8(const char* text) {
  static constexpr uint16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  std::string out;
  if (IsUtf8(bytes)) {
    for (const uint8_t* p = bytes; *p;) {
      const size_t n = Utf8Sequence(p);
      if (n == 1 && (*p < 0x20 || *p == 0x7F)) {
        out += '?';
      } else {
        out.append(reinterpret_cast<const char*>(p), n);
      }
      p += n;
    }
    return out;
  }
  for (const uint8_t* p = bytes; *p; ++p) {
    // Outside 0x80 to 0x9F a Windows-1252 byte is its own Unicode code point, so the table need
    // cover just these 32.
    uint32_t code = *p >= 0x80 && *p <= 0x9F ? kHigh[*p - 0x80] : *p;
    if (code == 0 || code < 0x20 || code == 0x7F) code = '?';
    AppendUtf8(code, &out);
  }
  return out;
}

// The height of a capital H of the text font, in em: the painter scales a text so that its
// capitals are the text's height, and so do these outputs.
double CapHeightEm() {
  // A static local is initialised once even when several render threads arrive together; the
  // others wait and then share the number.
  static const double ratio = [] {
    // Measured large and divided out again, so that rounding to whole units hardly matters. The
    // bearing is negative above the baseline: -700 gives 0.7.
    constexpr double kSize = 1000;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, kTextFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kSize);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, "H", &extents);
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    const double found = -extents.y_bearing / kSize;
    // Where the font does not tell, as the painter assumes.
    return ok && found > 0.2 && found < 1.5 ? found : 0.7;
  }();
  return ratio;
}

// Walks the drawing's objects in their order, as the painter paints them.
class Walker {
 public:
  Walker(const VectorDrawing& d, const View& view, const Rgb (&colours)[kPaletteSize], Size picture)
      : d_(d), view_(view), colours_(colours), picture_(picture) {}

  void DrawAll(Canvas* canvas) {
    // Has to come before the objects: it covers the whole picture, and the SVG canvas opens its
    // group there.
    canvas->Background(colours_[0]);
    for (int32_t i = 0; i < d_.objects.count; ++i) {
      const auto* element = static_cast<const uint8_t*>(vkArrayGet(&d_.objects, i));
      if (!element) continue;
      ObjectHeader header;
      // Records are copied out of the array's bytes before use, which needs no alignment. The
      // header tells the kind, and with it which structure the handler copies.
      memcpy(&header, element, sizeof header);
      switch (header.kind) {
        case kObjectLine: Line(canvas, element); break;
        case kObjectText: Text(canvas, element); break;
        case kObjectPolygon: Polygon(canvas, element); break;
        case kObjectArc: Arc(canvas, element); break;
        default: break;
      }
    }
  }

 private:
  const VkPoint* At(int32_t index) const { return static_cast<const VkPoint*>(vkArrayGet(&d_.points, index)); }

  // False for a missing point and for one whose mapped place is not finite, so the canvases get no
  // infinities from here. out may have been written even then.
  bool Map(int32_t index, Point2* out) const {
    const VkPoint* p = At(index);
    if (!p) return false;
    *out = Point2{view_.X(p->x), view_.Y(p->y)};
    return isfinite(out->x) && isfinite(out->y);
  }

  const Rgb& Colour(uint32_t gdi) {
    gdi &= 0x00FF'FFFFu;
    // A small direct-mapped cache in front of PaletteIndex. The product wraps at 32 bits and its
    // top 6 pick one of the 64 slots: colour 1 gives slot 39. Two colours on one slot replace each
    // other, which costs time but not correctness. used is needed because colour 0 is a real
    // colour and equals an empty slot's value.
    Slot& slot = slots_[(gdi * 2654435761u) >> 26];
    if (!slot.used || slot.colour != gdi) slot = Slot{gdi, PaletteIndex(d_.palette, gdi), true};
    return colours_[slot.index];
  }

  const Rgb* PenColour(int32_t index) {
    const void* element = vkArrayGet(&d_.pens, index);
    if (!element) return nullptr;
    PenRecord pen;
    memcpy(&pen, element, sizeof pen);
    if (pen.style == kPenStyleNull) return nullptr;
    return &Colour(pen.colour);
  }

  const Rgb* FillColour(int32_t index) {
    const void* element = vkArrayGet(&d_.brushes, index);
    if (!element) return nullptr;
    BrushRecord brush;
    memcpy(&brush, element, sizeof brush);
    if (brush.style != kBrushSolid) return nullptr;
    return &Colour(brush.colour);
  }

  void Line(Canvas* canvas, const uint8_t* element) {
    StoredLine line;
    memcpy(&line, element, sizeof line);
    Point2 a, b;
    const Rgb* colour = PenColour(line.pen);
    if (!Map(line.start, &a) || !Map(line.end, &b) || !colour) return;
    canvas->Line(a, b, *colour);
  }

  void Polygon(Canvas* canvas, const uint8_t* element) {
    StoredPolygon polygon;
    memcpy(&polygon, element, sizeof polygon);
    Point2 corners[4];
    for (int i = 0; i < 4; ++i) {
      if (!Map(polygon.corners[i], &corners[i])) return;
    }
    const Rgb* fill = FillColour(polygon.brush);
    const Rgb* stroke = PenColour(polygon.pen);
    if (fill || stroke) canvas->Polygon(corners, fill, stroke);
  }

  // The parameter angle of a point of the ellipse, in [0, 2 pi).
  static double Angle(const VkPoint& centre, const VkPoint& p, double a, double b) {
    // Dividing by the semi-axes turns the ellipse into a unit circle, so the result is the
    // parameter that the canvases put into cos and sin, not the direction seen from the centre.
    // With a 4 and b 2, the point (2.83, 1.41) gives 45 degrees, though it lies at about 27. A
    // zero axis adds 0 and avoids the division.
    const double u = a > 0 ? (static_cast<double>(p.x) - centre.x) / a : 0.0;
    const double v = b > 0 ? (static_cast<double>(p.y) - centre.y) / b : 0.0;
    if (!isfinite(u) || !isfinite(v)) return 0;
    const double t = atan2(v, u);
    return t < 0 ? t + kTwoPi : t;
  }

  void Arc(Canvas* canvas, const uint8_t* element) {
    StoredArc arc;
    memcpy(&arc, element, sizeof arc);
    const VkPoint* centre = At(arc.centre);
    if (!centre) return;
    const double a = fabs(static_cast<double>(arc.semiAxes.x));
    const double b = fabs(static_cast<double>(arc.semiAxes.y));
    const Point2 c{view_.X(centre->x), view_.Y(centre->y)};
    const double rx = a * view_.scale, ry = b * view_.scale;
    if (!isfinite(c.x) || !isfinite(c.y) || !isfinite(rx) || !isfinite(ry)) return;
    const Rgb* stroke = PenColour(arc.pen);
    // A whole ellipse may have a fill and needs no end points; a partial arc is stroked only, and
    // without a pen it is dropped.
    if (arc.whole != 0) {
      const Rgb* fill = FillColour(arc.brush);
      if (fill || stroke) canvas->Ellipse(c, rx, ry, fill, stroke);
      return;
    }
    const VkPoint* start = At(arc.start);
    const VkPoint* end = At(arc.end);
    if (!start || !end || !stroke) return;
    const double from = Angle(*centre, *start, a, b);
    double sweep = Angle(*centre, *end, a, b) - from;
    // From 270 to 90 degrees the difference is -180 and becomes a sweep of 180 across zero.
    if (sweep <= 0) sweep += kTwoPi;  // the same point both ends: the whole turn
    canvas->Arc(c, rx, ry, from, sweep, *stroke);
  }

  void Text(Canvas* canvas, const uint8_t* element) {
    StoredText text;
    memcpy(&text, element, sizeof text);
    if (!text.text || text.text[0] == '\0') return;
    Point2 origin;
    if (!Map(text.insertion, &origin)) return;
    // The stored height is that of the capitals, so it is divided by their share of the em: height
    // 7 at scale 10 with a ratio of 0.7 gives an em of 100 pixels.
    const double em = fabs(static_cast<double>(text.height) * view_.scale) / CapHeightEm();
    const double longer = std::max(picture_.width, picture_.height);
    if (!isfinite(em) || em <= 0 || em > kMaxEmPerSide * longer) return;
    bool underline = false;
    if (const void* font = vkArrayGet(&d_.fonts, text.font)) {
      FontRecord record;
      memcpy(&record, font, sizeof record);
      underline = record.underline != 0;
    }
    canvas->Text(origin, em, text.rotation, underline, Utf8(text.text), Colour(text.textColour));
  }

  struct Slot {
    uint32_t colour = 0;
    uint8_t index = 0;
    bool used = false;
  };

  const VectorDrawing& d_;
  View view_;
  const Rgb (&colours_)[kPaletteSize];
  Size picture_;
  Slot slots_[64];
};

// Bytes gathered and written to a descriptor; the first failure is kept.
class FdWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  // After a failure everything is discarded, so callers need to check just once at the end. Bytes
  // gather until 65536 are there, so an error can surface well after the call that supplied them.
  void Put(std::string_view bytes) {
    if (failed_) return;
    pending_.append(bytes);
    if (pending_.size() >= (1 << 16)) Flush();
  }
  void Put(const unsigned char* bytes, size_t count) { Put(std::string_view(reinterpret_cast<const char*>(bytes), count)); }
  // Must be called at the end, as the destructor writes nothing. A short write goes on with the
  // rest; zero bytes written counts as EIO, which keeps the loop from spinning. The buffer is
  // emptied on failure too.
  bool Flush() {
    const char* p = pending_.data();
    size_t count = pending_.size();
    while (count > 0 && !failed_) {
      const ssize_t n = write(fd_, p, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        error_ = n < 0 ? errno : EIO;
        break;
      }
      p += n;
      count -= static_cast<size_t>(n);
    }
    pending_.clear();
    return !failed_;
  }
  bool failed() const { return failed_; }
  int error() const { return error_; }

 private:
  int fd_;
  std::string pending_;
  bool failed_ = false;
  int error_ = 0;
};

// Fixed notation with two decimals keeps a point in the text, so stripping zeros stops there:
// 100.00 becomes 100 and 12.50 becomes 12.5. A value of -0.001 is rounded to -0.00 and ends as 0.
// to_chars ignores the locale, which could otherwise put a comma into the SVG.
std::string Num(double v) {
  char buffer[48];
  if (!isfinite(v)) v = 0;
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2);
  if (ec != std::errc{}) return "0";
  std::string out(buffer, end);
  while (out.size() > 1 && out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  if (out == "-0") out = "0";
  return out;
}

std::string Hex(const Rgb& c) {
  char buffer[8];
  snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.red, c.green, c.blue);
  return buffer;
}

// Works byte by byte, since the bytes of a multi-byte UTF-8 sequence are all above 0x7F and cannot
// match. Control characters were replaced by Utf8 before.
std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

class SvgCanvas final : public Canvas {
 public:
  SvgCanvas(int fd, Size picture) : out_(fd), picture_(picture) {
    const std::string w = std::to_string(picture.width), h = std::to_string(picture.height);
    out_.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w +
             "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\">\n");
  }
  void Background(const Rgb& colour) override {
    // The group opened here gives the later elements their defaults and is closed by Finish, so
    // this must be called exactly once, before any drawing.
    out_.Put("<rect width=\"" + std::to_string(picture_.width) + "\" height=\"" + std::to_string(picture_.height) +
             "\" fill=\"" + Hex(colour) + "\"/>\n<g fill=\"none\" stroke-width=\"1\" stroke-linecap=\"round\" "
             "stroke-linejoin=\"round\">\n");
  }
  void Line(Point2 a, Point2 b, const Rgb& colour) override {
    out_.Put("<line x1=\"" + Num(a.x) + "\" y1=\"" + Num(a.y) + "\" x2=\"" + Num(b.x) + "\" y2=\"" + Num(b.y) +
             "\" stroke=\"" + Hex(colour) + "\"/>\n");
  }
  void Polygon(const Point2 (&corners)[4], const Rgb* fill, const Rgb* stroke) override {
    std::string points;
    for (const Point2& p : corners) points += (points.empty() ? "" : " ") + Num(p.x) + "," + Num(p.y);
    out_.Put("<polygon points=\"" + points + "\"" + Paint(fill, stroke) + "/>\n");
  }
  void Ellipse(Point2 c, double rx, double ry, const Rgb* fill, const Rgb* stroke) override {
    out_.Put("<ellipse cx=\"" + Num(c.x) + "\" cy=\"" + Num(c.y) + "\" rx=\"" + Num(rx) + "\" ry=\"" + Num(ry) +
             "\"" + Paint(fill, stroke) + "/>\n");
  }
  void Arc(Point2 c, double rx, double ry, double from, double sweep, const Rgb& colour) override {
    // Counter-clockwise on the drawing is the negative direction on the picture (sweep
    // flag 0). A whole turn is drawn as two halves.
    const auto at = [&](double t) { return Point2{c.x + rx * cos(t), c.y - ry * sin(t)}; };
    const Point2 start = at(from);
    std::string d = "M" + Num(start.x) + " " + Num(start.y);
    // Pieces of at most half a turn let the large-arc flag stay 0, and SVG draws nothing for an
    // arc whose ends coincide. A sweep of 270 degrees becomes two of 135; the small tolerance
    // keeps a rounded half turn in one piece.
    const int pieces = sweep > kPi + 1e-9 ? 2 : 1;
    for (int i = 1; i <= pieces; ++i) {
      const Point2 p = at(from + sweep * i / pieces);
      d += " A" + Num(rx) + " " + Num(ry) + " 0 0 0 " + Num(p.x) + " " + Num(p.y);
    }
    out_.Put("<path d=\"" + d + "\" stroke=\"" + Hex(colour) + "\"/>\n");
  }
  void Text(Point2 origin, double em, int32_t degrees, bool underline, const std::string& text,
            const Rgb& colour) override {
    std::string element = "<text x=\"" + Num(origin.x) + "\" y=\"" + Num(origin.y) + "\" font-family=\"" + kTextFont +
                          "\" font-size=\"" + Num(em) + "\" fill=\"" + Hex(colour) + "\"";
    if (degrees % 360 != 0) {
      // SVG turns clockwise for positive angles, as y points down, hence the minus sign. The turn
      // is about the start of the baseline.
      element += " transform=\"rotate(" + std::to_string(-degrees) + " " + Num(origin.x) + " " + Num(origin.y) + ")\"";
    }
    if (underline) element += " text-decoration=\"underline\"";
    out_.Put(element + " xml:space=\"preserve\">" + XmlText(text) + "</text>\n");
  }
  bool Finish(std::string* error) override {
    out_.Put("</g>\n</svg>\n");
    if (!out_.Flush()) {
      *error = std::string("cannot be written (") + strerror(out_.error()) + ")";
      return false;
    }
    return true;
  }

 private:
  static std::string Paint(const Rgb* fill, const Rgb* stroke) {
    std::string out;
    if (fill) out += " fill=\"" + Hex(*fill) + "\" fill-rule=\"evenodd\"";
    out += stroke ? " stroke=\"" + Hex(*stroke) + "\"" : std::string(" stroke=\"none\"");
    return out;
  }

  FdWriter out_;
  Size picture_;
};

cairo_status_t WriteToFd(void* closure, const unsigned char* data, unsigned int length) {
  auto* writer = static_cast<FdWriter*>(closure);
  writer->Put(data, length);
  // cairo gives up on the surface once this returns an error. Put may just have buffered the
  // bytes, so success here does not mean they are written; Finish flushes the rest.
  return writer->failed() ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
}

class PdfCanvas final : public Canvas {
 public:
  // out_ is handed to cairo by address, so the canvas must stay where it is while the surface
  // lives.
  PdfCanvas(int fd, Size picture) : out_(fd) {
    // One point of the page is one pixel of the PNG.
    surface_ = cairo_pdf_surface_create_for_stream(WriteToFd, &out_, picture.width, picture.height);
    cr_ = cairo_create(surface_);
    cairo_set_line_width(cr_, 1.0);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    cairo_select_font_face(cr_, kTextFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  }
  // Destroying the surface may still write through out_, which lives until after this body.
  ~PdfCanvas() override {
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
  }
  void Background(const Rgb& colour) override {
    Set(colour);
    cairo_paint(cr_);
  }
  void Line(Point2 a, Point2 b, const Rgb& colour) override {
    cairo_move_to(cr_, a.x, a.y);
    cairo_line_to(cr_, b.x, b.y);
    Set(colour);
    cairo_stroke(cr_);
  }
  void Polygon(const Point2 (&corners)[4], const Rgb* fill, const Rgb* stroke) override {
    cairo_move_to(cr_, corners[0].x, corners[0].y);
    for (int i = 1; i < 4; ++i) cairo_line_to(cr_, corners[i].x, corners[i].y);
    cairo_close_path(cr_);
    FillAndStroke(fill, stroke);
  }
  void Ellipse(Point2 c, double rx, double ry, const Rgb* fill, const Rgb* stroke) override {
    EllipsePath(c, rx, ry, 0, kTwoPi);
    cairo_close_path(cr_);
    FillAndStroke(fill, stroke);
  }
  void Arc(Point2 c, double rx, double ry, double from, double sweep, const Rgb& colour) override {
    EllipsePath(c, rx, ry, from, sweep);
    Set(colour);
    cairo_stroke(cr_);
  }
  void Text(Point2 origin, double em, int32_t degrees, bool underline, const std::string& text,
            const Rgb& colour) override {
    cairo_save(cr_);
    cairo_translate(cr_, origin.x, origin.y);
    // cairo's positive angles turn clockwise with y down, so the sign is reversed. The translation
    // before it makes the baseline's start the pivot.
    cairo_rotate(cr_, -(degrees % 360) * kPi / 180);
    cairo_set_font_size(cr_, em);
    cairo_move_to(cr_, 0, 0);
    Set(colour);
    cairo_show_text(cr_, text.c_str());
    if (underline) {
      cairo_text_extents_t extents;
      cairo_text_extents(cr_, text.c_str(), &extents);
      // At an em of 100 the line is 5 thick and starts 10 below the baseline; small texts keep at
      // least half a pixel.
      cairo_rectangle(cr_, 0, em * 0.1, extents.x_advance, std::max(em * 0.05, 0.5));
      cairo_fill(cr_);
    }
    cairo_restore(cr_);
  }
  bool Finish(std::string* error) override {
    // Makes cairo write the rest of the document, so it has to come before the flush and the
    // status. The writer is asked first, because its errno says more than cairo's general write
    // error.
    cairo_surface_finish(surface_);
    const cairo_status_t status = cairo_surface_status(surface_);
    if (!out_.Flush() || out_.failed()) {
      *error = std::string("cannot be written (") + strerror(out_.error()) + ")";
      return false;
    }
    if (status != CAIRO_STATUS_SUCCESS) {
      *error = std::string("cannot be drawn (") + cairo_status_to_string(status) + ")";
      return false;
    }
    return true;
  }
  bool NoMemory() const { return cairo_surface_status(surface_) == CAIRO_STATUS_NO_MEMORY; }

 private:
  void Set(const Rgb& c) { cairo_set_source_rgb(cr_, c.red / 255.0, c.green / 255.0, c.blue / 255.0); }

  // The path of an axis-parallel elliptical arc, counter-clockwise on the drawing.
  void EllipsePath(Point2 c, double rx, double ry, double from, double sweep) {
    cairo_new_path(cr_);
    // Scaling by zero gives a matrix that cannot be inverted, which would put the context into an
    // error state and stop all later drawing.
    if (rx <= 0 || ry <= 0) {
      // A flat ellipse is the line it covers.
      cairo_move_to(cr_, c.x + rx * cos(from), c.y - ry * sin(from));
      cairo_line_to(cr_, c.x + rx * cos(from + sweep), c.y - ry * sin(from + sweep));
      return;
    }
    // The scale shapes the path alone. It is undone before the stroke, or the pen would be
    // stretched with the ellipse; the path itself survives the restore.
    cairo_save(cr_);
    cairo_translate(cr_, c.x, c.y);
    cairo_scale(cr_, rx, ry);
    // With y down, counter-clockwise on the drawing means falling angles: from 0 with a sweep of
    // 90 degrees runs from 0 to -90, the top.
    cairo_arc_negative(cr_, 0, 0, 1, -from, -(from + sweep));
    cairo_restore(cr_);
  }

  void FillAndStroke(const Rgb* fill, const Rgb* stroke) {
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    if (fill) {
      Set(*fill);
      if (stroke) {
        cairo_fill_preserve(cr_);
      } else {
        cairo_fill(cr_);
      }
    }
    if (stroke) {
      Set(*stroke);
      cairo_stroke(cr_);
    }
    cairo_new_path(cr_);
  }

  FdWriter out_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

}  // namespace

void ReleaseVectorResources() {
  // cairo goes first, as its font caches hold fontconfig objects, and FcFini must not find them in
  // use. Call it when no canvas is alive and no thread renders.
  cairo_debug_reset_static_data();
  FcFini();
}

bool FormatOfName(const std::string& name, Format* format) {
  for (Format f : {Format::kPng, Format::kSvg, Format::kPdf}) {
    if (EndsWith(name, "." + std::string(FormatExtension(f)))) {
      *format = f;
      return true;
    }
  }
  return false;
}

std::string_view FormatExtension(Format format) {
  switch (format) {
    case Format::kPng: return "png";
    case Format::kSvg: return "svg";
    case Format::kPdf: return "pdf";
  }
  return "png";
}

RenderResult RenderVector(const std::string& in, const std::string& out, Format format, Size size,
                          const Look& look) {
  RenderResult result;
  result.errorFile = in;
  LoadedDrawing loaded;
  const int32_t status = loaded.Load(in);
  if (status != kStatusOk) {
    result.error = StatusText(status);
    result.status = status;
    result.noMemory = status == kStatusNoMemory;
    return result;
  }
  const VectorDrawing& d = loaded.drawing();
  Rgb colours[kPaletteSize];
  if (!DisplayPalette(d.palette, look, colours)) {
    result.error = "the drawing came without a palette";
    return result;
  }
  // The margin comes off both sides: 1000 pixels with a margin of 20 leave 960 for the drawing,
  // and the View adds it back to reach the centre, 500.
  const int32_t margin = MarginFor(look, size);
  const View view(d, Size{size.width - 2 * margin, size.height - 2 * margin}, margin);
  // Set before the output is opened, so the manifest has the count even when writing fails.
  result.objects = d.objects.count;

  result.errorFile = out;
  OutputFile output;
  if (!output.Open(out, &result.error)) return result;
  bool drawn = false;
  if (format == Format::kSvg) {
    SvgCanvas canvas(output.fd(), size);
    Walker(d, view, colours, size).DrawAll(&canvas);
    drawn = canvas.Finish(&result.error);
  } else {
    PdfCanvas canvas(output.fd(), size);
    Walker(d, view, colours, size).DrawAll(&canvas);
    drawn = canvas.Finish(&result.error);
    // Lets RunRenderFiles try the file again alone.
    result.noMemory = !drawn && canvas.NoMemory();
  }
  // The commit waits for Finish, so a half-written picture does not take the output's name.
  if (!drawn || !output.Commit(&result.error)) return result;
  result.ok = true;
  return result;
}

}  // namespace cli
