// Texts through FreeType. Each glyph outline is loaded once per paint, unhinted in font units,
// then scaled and turned by one matrix, moved to its pen position and rendered by FreeType's
// span renderer clipped to the canvas, so that a glyph costs only its visible part. Coverage
// is cut at one half: the pixel gets the text's colour or stays as it was. Small texts are
// cut lower, down to a quarter, since their strokes are no wider than a pixel and a cut at
// one half would break them into scattered dots. Glyphs of small texts are rasterised by the
// painter itself into runs of pixels, kept for the rest of the paint and copied wherever the
// same glyph comes again at about the same size, turn and place within a pixel.
#include "kernels/vector/paint_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/vk.h"
#include "kernels/vector/paint_hooks.h"
#include "kernels/vector/paint_fp.h"

#ifndef DXF_FONT_PATH
#define DXF_FONT_PATH "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
#endif

namespace vk::paint {

namespace {

// The font file set for this thread's paints; empty for the built-in one.
thread_local std::string tFontFile;

// Em sizes in pixels outside which a text is not drawn: below, the text would be a dot of
// less than a pixel; above, the text is far larger than the picture (kMaxEmPerSide times its
// longer side) or than the renderer's coordinates allow.
constexpr double kMinEm = 1.0;
constexpr double kMaxEmPerSide = 4.0;
constexpr double kMaxEm = 32768.0;
// Every glyph of the font lies within kGlyphReach em of its pen position, and no advance
// exceeds kMaxAdvance em.
constexpr double kGlyphReach = 3.0;
constexpr double kMaxAdvance = 2.0;
// FreeType's spans count columns in 16 bits: a canvas is rendered in tiles of this size.
constexpr int32_t kTile = 16384;
// Coverage from which a pixel is inked: kInkCoverage for texts whose capitals are at least
// kLargeText pixels high, kSmallInkCoverage up to kSmallText pixels, in between a blend.
constexpr int32_t kInkCoverage = 128;
constexpr int32_t kSmallInkCoverage = 64;
constexpr double kSmallText = 6.0;
constexpr double kLargeText = 10.0;
// Underlines thinner than this many pixels are drawn as a one-pixel line.
constexpr double kThinUnderline = 1.5;
// Glyphs of texts whose capitals are less than kSmallGlyph pixels high are rendered for their
// size in steps of 1 / kSmallSizeSteps of a pixel of em, their turn in whole degrees and the
// position of the pen in steps of 1 / kSmallPhases of a pixel; they are kept as runs of pixels
// for the rest of the paint (kMaxMaskRuns in all, shared out among the bands of a paint in
// bands), and the same glyph again is copied.
// Glyphs whose capitals are less than kTinyGlyph pixels high, blots of a few pixels, are
// sized in steps of 1 / kTinySizeSteps and placed on whole pixels: finer steps change a pixel
// here and there, but make the same glyph rarely meet again.
constexpr double kSmallGlyph = 8.0;
constexpr int32_t kSmallSizeSteps = 8;
constexpr int32_t kSmallPhases = 4;
constexpr double kTinyGlyph = 4.0;
constexpr int32_t kTinySizeSteps = 4;
constexpr size_t kMaxMaskRuns = 1 << 20;
constexpr int32_t kFirstMaskBits = 12;
constexpr int32_t kMaxMaskBits = 18;
// Code points below this have their glyph index kept once looked up.
constexpr uint32_t kKnownCodes = 0x800;
// Where the font does not tell: a capital's height in em.
constexpr double kCapHeightEm = 0.7;
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;

// Code points of the bytes 0x80 to 0x9F in Windows-1252; 0 where the code page has none.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

uint32_t CodePoint1252(uint8_t byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kCp1252High[byte - 0x80];
  return byte;
}

// The length of the well-formed UTF-8 sequence at s (1 to 4), or 0 when there is none:
// no overlong forms, no surrogates, nothing beyond U+10FFFF.
size_t Utf8Sequence(const uint8_t* s, uint32_t* code) {
  const uint8_t b = s[0];
  if (b < 0x80) {
    *code = b;
    return 1;
  }
  size_t length;
  uint32_t value;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    value = b & 0x0F;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    value = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    const uint8_t c = s[i];  // the terminating zero fails the test below
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
    value = (value << 6) | (c & 0x3F);
  }
  *code = value;
  return length;
}

// Whether the text is valid UTF-8 holding at least one multi-byte sequence.
bool IsUtf8(const uint8_t* s) {
  bool multiByte = false;
  uint32_t code;
  while (*s) {
    const size_t n = Utf8Sequence(s, &code);
    if (n == 0) return false;
    multiByte |= n > 1;
    s += n;
  }
  return multiByte;
}

// The code points of a text, one after the other: UTF-8 when IsUtf8 says so, else each byte
// in Windows-1252 (0 for the bytes the code page leaves undefined).
class CodePoints {
 public:
  explicit CodePoints(const char* text)
      : s_(reinterpret_cast<const uint8_t*>(text)), utf8_(IsUtf8(s_)) {}
  // The next code point; false at the end.
  bool Next(uint32_t* code) {
    if (*s_ == 0) return false;
    if (utf8_) {
      s_ += Utf8Sequence(s_, code);
    } else {
      *code = CodePoint1252(*s_++);
    }
    return true;
  }

 private:
  const uint8_t* s_;
  bool utf8_;
};

// Whether the square of half-size reach around p meets the canvas (with a pixel of margin).
bool Near(const Canvas& canvas, DevicePoint p, double reach) {
  return p.x + reach >= canvas.left - 1 && p.x - reach <= canvas.right &&
         p.y + reach >= canvas.top - 1 && p.y - reach <= canvas.bottom;
}

// Where FreeType's spans go: outline row r of a tile is device row bottom - 1 - r, and
// outline column c is device column left + c.
struct SpanTarget {
  const Canvas* tile;
  uint8_t colour;
  int32_t ink;  // the least coverage inked
};

void InkSpans(int y, int count, const FT_Span* spans, void* user) {
  const auto* target = static_cast<const SpanTarget*>(user);
  const Canvas& tile = *target->tile;
  const int32_t row = tile.bottom - 1 - y;
  for (int i = 0; i < count; ++i) {
    if (spans[i].coverage < target->ink) continue;
    const int64_t first = static_cast<int64_t>(tile.left) + spans[i].x;
    tile.Span(row, first, first + spans[i].len - 1, target->colour);
  }
}

// The cbox of a glyph's outline in font units; false when it has no outline.
bool GlyphBox(FT_Face face, uint32_t code, FT_BBox* box) {
  const FT_UInt glyph = FT_Get_Char_Index(face, code);
  if (glyph == 0 || FT_Load_Glyph(face, glyph, kLoadFlags) != 0) return false;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_contours <= 0) {
    return false;
  }
  FT_Outline_Get_CBox(&face->glyph->outline, box);
  return box->yMax > box->yMin && box->xMax > box->xMin;
}

// The least coverage inked in a text whose capitals are `height` pixels high.
int32_t InkFor(double height) {
  const double large = Clamp((height - kSmallText) / (kLargeText - kSmallText), 0.0, 1.0);
  return static_cast<int32_t>(kSmallInkCoverage + large * (kInkCoverage - kSmallInkCoverage) + 0.5);
}

FT_Fixed ToFixed(double v) { return static_cast<FT_Fixed>(Floor(v * 65536.0 + 0.5)); }
FT_Pos ToPos(double v) { return static_cast<FT_Pos>(Floor(v * 64.0 + 0.5)); }

// The coverage of a small glyph's pixels, worked out exactly for its outline flattened into
// lines: each line adds the area it bounds to its right, signed by its direction, to the
// cells it crosses; the running sum of a row's cells is then the covered part of each pixel
// (for outlines whose contours do not overlap, as a font's do not).
class SmallRaster {
 public:
  // A box of width x height pixels; pixel (i, j) covers [i, i + 1] x [j, j + 1], y down.
  // Throws std::bad_alloc.
  void Reset(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
    cells_.assign(static_cast<size_t>(height) * (width + 2), 0.0f);
  }

  void Line(double x0, double y0, double x1, double y1) {
    if (y0 == y1) return;
    float direction = 1;
    if (y0 > y1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
      direction = -1;
    }
    const int32_t width = width_ + 2;
    // Everything lies inside the box; the clamps only absorb rounding.
    x0 = Clamp(x0, 0.0, width_);
    x1 = Clamp(x1, 0.0, width_);
    const double slope = (x1 - x0) / (y1 - y0);
    const int32_t first = std::max<int32_t>(0, FloorInt(y0));
    const int32_t end = std::min<int32_t>(height_, CeilInt(y1));
    if (first >= end) return;
    double rowTop = first;  // the row's top edge; whole numbers stay exact
    double x = x0 + (Max(y0, rowTop) - y0) * slope;
    float* cell = cells_.data() + static_cast<size_t>(first) * width;
    for (int32_t row = first; row < end; ++row, cell += width) {
      const double rowBottom = rowTop + 1.0;
      const double top = Max(y0, rowTop), bottom = Min(y1, rowBottom);
      rowTop = rowBottom;
      const double dy = bottom - top;
      const double next = x + slope * dy;
      const float d = static_cast<float>(dy) * direction;
      const double left = Min(x, next), right = Max(x, next);
      const int32_t i0 = FloorInt(left);
      const int32_t i1 = CeilInt(right);
      if (i1 <= i0 + 1) {
        // Within one column: the part of the column right of the line's middle.
        const float beyond = static_cast<float>(0.5 * (x + next) - i0);
        cell[i0] += d * (1 - beyond);
        cell[i0 + 1] += d * beyond;
      } else {
        // Across columns: the area right of the line, column by column.
        const double across = 1.0 / (right - left);
        const double f0 = left - i0;
        const double a0 = 0.5 * across * (1 - f0) * (1 - f0);
        const double f1 = right - i1 + 1;
        const double a1 = 0.5 * across * f1 * f1;
        cell[i0] += static_cast<float>(d * a0);
        if (i1 == i0 + 2) {
          cell[i0 + 1] += static_cast<float>(d * (1 - a0 - a1));
        } else {
          const double second = across * (1.5 - f0);
          cell[i0 + 1] += static_cast<float>(d * (second - a0));
          for (int32_t i = i0 + 2; i < i1 - 1; ++i) cell[i] += static_cast<float>(d * across);
          const double last = second + (i1 - i0 - 3) * across;
          cell[i1 - 1] += static_cast<float>(d * (1 - last - a1));
        }
        cell[i1] += static_cast<float>(d * a1);
      }
      x = next;
    }
  }

  // A quadratic piece from the current point, in lines short enough for the pixels.
  void Conic(double x0, double y0, double cx, double cy, double x1, double y1) {
    const double bendX = x0 - 2 * cx + x1, bendY = y0 - 2 * cy + y1;
    const double bend = 0.25 * std::sqrt(bendX * bendX + bendY * bendY);  // its furthest stray
    const int32_t pieces = bend < kFlatness ? 1 : std::min<int32_t>(16, static_cast<int32_t>(std::sqrt(bend / kFlatness)) + 1);
    double px = x0, py = y0;
    for (int32_t i = 1; i <= pieces; ++i) {
      const double t = static_cast<double>(i) / pieces, u = 1 - t;
      const double qx = i == pieces ? x1 : u * u * x0 + 2 * u * t * cx + t * t * x1;
      const double qy = i == pieces ? y1 : u * u * y0 + 2 * u * t * cy + t * t * y1;
      Line(px, py, qx, qy);
      px = qx;
      py = qy;
    }
  }

  // Appends the runs of pixels whose coverage reaches ink / 256, each moved by (dx, dy).
  // Throws std::bad_alloc.
  template <class Run>
  void Runs(int32_t ink, int32_t dx, int32_t dy, std::vector<Run>* runs) const {
    const int32_t width = width_ + 2;
    const float least = static_cast<float>(ink) / 256.0f;
    for (int32_t row = 0; row < height_; ++row) {
      const float* cell = &cells_[static_cast<size_t>(row) * width];
      float sum = 0;
      int32_t first = -1;  // the start of the run being read
      for (int32_t i = 0; i < width_; ++i) {
        sum += cell[i];
        const bool inked = std::fabs(sum) >= least;
        if (inked == (first >= 0)) continue;
        if (inked) {
          first = i;
        } else {
          runs->push_back(Run{static_cast<int16_t>(row + dy), static_cast<int16_t>(first + dx),
                              static_cast<int16_t>(i - first)});
          first = -1;
        }
      }
      if (first >= 0) {  // a run up to the box's right edge
        runs->push_back(Run{static_cast<int16_t>(row + dy), static_cast<int16_t>(first + dx),
                            static_cast<int16_t>(width_ - first)});
      }
    }
  }

 private:
  static constexpr double kFlatness = 0.2;  // pixels a flattened curve may stray
  int32_t width_ = 0, height_ = 0;
  std::vector<float> cells_;
};

}  // namespace

// A glyph as FreeType loads it unscaled, kept for the rest of the paint.
struct TextPainter::Glyph {
  bool known = false;    // looked up already
  bool usable = false;   // it loaded
  bool outline = false;  // it has contours to render
  bool quadratic = false;  // its contours hold lines and quadratic pieces only
  FT_Pos advance = 0;    // font units
  double extent = 0;     // font units: no point lies further from the origin in x or y
  int flags = 0;         // the outline's flags
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
};

// A small glyph's inked pixels: runs of a row, relative to the pixel of the pen.
struct TextPainter::Run {
  int16_t y, x, length;
};
struct TextPainter::Mask {
  uint64_t key = 0;     // 0: an empty slot
  uint32_t first = 0;   // its runs in Glyphs::runs
  uint16_t count = 0;
  int16_t corner = 0;   // the runs' row and column 0 lie at the pen's pixel - corner
};

struct TextPainter::Glyphs {
  std::vector<Glyph> byIndex;
  // Small glyphs by index, size, turn and pen phase, found by their key's hash in an open
  // table that doubles when it is three quarters full, up to kMaxMaskSlots slots; kept while
  // there is room and their runs number at most kMaxMaskRuns.
  std::vector<Mask> masks;
  int32_t maskBits = 0;
  int32_t maxBits = kMaxMaskBits;    // the most the table grows to
  size_t maxRuns = kMaxMaskRuns;     // the most runs kept
  size_t maskCount = 0;
  std::vector<Run> runs;
  std::vector<uint8_t> square;      // where a small glyph is rendered
  SmallRaster raster;
  std::vector<DevicePoint> placed;  // a small glyph's points in pixels

  // The slot of the key, or the empty one where it would go.
  size_t Slot(uint64_t key) const {
    const size_t wrap = masks.size() - 1;
    size_t slot = static_cast<size_t>((key * 0x9E37'79B9'7F4A'7C15u) >> (64 - maskBits));
    while (masks[slot].key != 0 && masks[slot].key != key) slot = (slot + 1) & wrap;
    return slot;
  }
  // Makes the table 2^bits slots; false when it stays as it is.
  bool Grow(int32_t bits) {
    if (bits > maxBits) return false;
    std::vector<Mask> old;
    try {
      old.resize(size_t{1} << bits);
    } catch (const std::bad_alloc&) {
      return false;
    }
    old.swap(masks);
    maskBits = bits;
    for (const Mask& m : old) {
      if (m.key != 0) masks[Slot(m.key)] = m;
    }
    return true;
  }
  std::vector<uint32_t> ofCode;     // glyph index + 1 of the first code points; 0 unknown
  std::vector<FT_Vector> scratch;   // the points of the glyph being rendered
};

namespace {

// The default font's bytes, read once for the process and kept to its end. A face made
// from them maps and unmaps nothing, where one opened from the file maps the file at every
// paint and unmaps it after, which makes every processor of the process drop its address
// translations. Null when the file cannot be read.
const std::vector<FT_Byte>* DefaultFontBytes() {
  static const std::vector<FT_Byte>* const bytes = []() -> const std::vector<FT_Byte>* {
    FILE* file = fopen(DXF_FONT_PATH, "rb");
    if (!file) return nullptr;
    auto* read = new (std::nothrow) std::vector<FT_Byte>;
    bool ok = read != nullptr;
    try {
      FT_Byte chunk[65536];
      size_t got;
      while (ok && (got = fread(chunk, 1, sizeof chunk, file)) > 0) read->insert(read->end(), chunk, chunk + got);
      ok = ok && !ferror(file) && !read->empty();
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    fclose(file);
    if (!ok) {
      delete read;
      return nullptr;
    }
    return read;
  }();
  return bytes;
}

}  // namespace

TextPainter::TextPainter(int32_t share) : share_(std::max(1, share)) {}

TextPainter::~TextPainter() {
  if (face_) FT_Done_Face(face_);
  if (library_) FT_Done_FreeType(library_);
}

bool TextPainter::Open() {
  if (opened_) return face_ != nullptr;
  opened_ = true;
  if (FT_Init_FreeType(&library_) != 0) {
    library_ = nullptr;
    return false;
  }
  const std::vector<FT_Byte>* bytes = tFontFile.empty() ? DefaultFontBytes() : nullptr;
  const char* file = tFontFile.empty() ? DXF_FONT_PATH : tFontFile.c_str();
  const FT_Error opened = bytes ? FT_New_Memory_Face(library_, bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &face_)
                                : FT_New_Face(library_, file, 0, &face_);
  if (opened != 0) {
    face_ = nullptr;
    return false;
  }
  if (!FT_IS_SCALABLE(face_) || face_->units_per_EM == 0) {
    FT_Done_Face(face_);
    face_ = nullptr;
    return false;
  }
  FT_Select_Charmap(face_, FT_ENCODING_UNICODE);  // a font without one keeps its default map
  try {
    glyphs_ = std::make_unique<Glyphs>();
    glyphs_->byIndex.resize(static_cast<size_t>(face_->num_glyphs));
    glyphs_->ofCode.assign(kKnownCodes, 0);
    glyphs_->maxRuns = kMaxMaskRuns / static_cast<size_t>(share_);
    for (int32_t share = share_; share > 1 && glyphs_->maxBits > kFirstMaskBits; share /= 2) --glyphs_->maxBits;
  } catch (const std::bad_alloc&) {
    FT_Done_Face(face_);
    face_ = nullptr;
    return false;
  }
  // The capital height: the top of H, else what the font's OS/2 table says.
  const double units = face_->units_per_EM;
  FT_BBox box;
  capUnits_ = kCapHeightEm * units;
  if (GlyphBox(face_, 'H', &box) && box.yMax > 0) {
    capUnits_ = static_cast<double>(box.yMax);
  } else if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
             os2 && os2->version >= 2 && os2->sCapHeight > 0) {
    capUnits_ = os2->sCapHeight;
  }
  return true;
}

const TextPainter::Glyph* TextPainter::Find(uint32_t code) {
  std::vector<uint32_t>& ofCode = glyphs_->ofCode;
  uint32_t glyph;
  if (code < kKnownCodes && ofCode[code] != 0) {
    glyph = ofCode[code] - 1;
  } else {
    glyph = FT_Get_Char_Index(face_, code);
    if (code < kKnownCodes) ofCode[code] = glyph + 1;
  }
  if (glyph >= glyphs_->byIndex.size()) return nullptr;
  Glyph& g = glyphs_->byIndex[glyph];
  if (g.known) return g.usable ? &g : nullptr;
  g.known = true;
  if (FT_Load_Glyph(face_, glyph, kLoadFlags) != 0) return nullptr;
  FT_GlyphSlot slot = face_->glyph;
  g.advance = slot->metrics.horiAdvance;
  const FT_Outline& o = slot->outline;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE && o.n_contours > 0) {
    FT_BBox box;
    FT_Outline_Get_CBox(&o, &box);
    g.extent = static_cast<double>(std::max(std::max(labs(box.xMin), labs(box.xMax)),
                                            std::max(labs(box.yMin), labs(box.yMax))));
    try {
      g.points.assign(o.points, o.points + o.n_points);
      g.tags.assign(o.tags, o.tags + o.n_points);
      g.contours.assign(o.contours, o.contours + o.n_contours);
      if (glyphs_->scratch.size() < g.points.size()) glyphs_->scratch.resize(g.points.size());
    } catch (const std::bad_alloc&) {
      return nullptr;  // known and not usable: the glyph is left out
    }
    g.flags = o.flags;
    g.outline = true;
    g.quadratic = true;
    for (int i = 0; i < o.n_points; ++i) {
      if (FT_CURVE_TAG(o.tags[i]) == FT_CURVE_TAG_CUBIC) g.quadratic = false;
    }
  }
  g.usable = true;
  return &g;
}

void TextPainter::Render(const Canvas& canvas, const Glyph& glyph, const FT_Matrix& matrix,
                         DevicePoint pen, double reach, uint8_t colour, int32_t ink) {
  // The glyph's own points, turned and scaled, in the scratch outline.
  FT_Vector* points = glyphs_->scratch.data();
  std::copy(glyph.points.begin(), glyph.points.end(), points);
  FT_Outline scaled;
  scaled.n_points = static_cast<short>(glyph.points.size());
  scaled.n_contours = static_cast<short>(glyph.contours.size());
  scaled.points = points;
  scaled.tags = const_cast<char*>(glyph.tags.data());
  scaled.contours = const_cast<short*>(glyph.contours.data());
  scaled.flags = glyph.flags;
  FT_Outline* outline = &scaled;
  FT_Outline_Transform(outline, &matrix);
  for (int32_t tileTop = canvas.top; tileTop < canvas.bottom; tileTop += kTile) {
    for (int32_t tileLeft = canvas.left; tileLeft < canvas.right; tileLeft += kTile) {
      Canvas tile = canvas;
      tile.left = tileLeft;
      tile.top = tileTop;
      tile.right = std::min<int64_t>(canvas.right, static_cast<int64_t>(tileLeft) + kTile);
      tile.bottom = std::min<int64_t>(canvas.bottom, static_cast<int64_t>(tileTop) + kTile);
      if (!Near(tile, pen, reach)) continue;
      // The pen in the tile's outline space: pixel edges at whole numbers, y up from the
      // tile's bottom edge.
      const FT_Pos dx = ToPos(pen.x + 0.5 - tile.left);
      const FT_Pos dy = ToPos(tile.bottom - (pen.y + 0.5));
      FT_Outline_Translate(outline, dx, dy);
      // FreeType sweeps the whole clip box, band by band, decomposing the outline once per
      // band: the box is cut down to the glyph's own pixels (with a pixel to spare), outside
      // which there is no coverage, so the spans come out the same.
      FT_BBox glyphBox;
      FT_Outline_Get_CBox(outline, &glyphBox);
      const FT_Pos clipLeft = std::max<FT_Pos>(0, (glyphBox.xMin >> 6) - 1);
      const FT_Pos clipBottom = std::max<FT_Pos>(0, (glyphBox.yMin >> 6) - 1);
      const FT_Pos clipRight = std::min<FT_Pos>(tile.right - tile.left, (glyphBox.xMax >> 6) + 2);
      const FT_Pos clipTop = std::min<FT_Pos>(tile.bottom - tile.top, (glyphBox.yMax >> 6) + 2);
      if (clipLeft < clipRight && clipBottom < clipTop) {
        SpanTarget target{&tile, colour, ink};
        FT_Raster_Params params;
        memset(&params, 0, sizeof params);
        params.source = outline;
        params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        params.gray_spans = InkSpans;
        params.user = &target;
        params.clip_box.xMin = clipLeft;
        params.clip_box.yMin = clipBottom;
        params.clip_box.xMax = clipRight;
        params.clip_box.yMax = clipTop;
        FT_Outline_Render(library_, outline, &params);
      }
      FT_Outline_Translate(outline, -dx, -dy);
    }
  }
}

void TextPainter::RasterizeSmall(const Glyph& glyph, double perUnit, double cosine, double sine,
                                 DevicePoint at, int32_t ink) {
  // Font units to pixel edges, y down, and the pixels the points span (the curves keep
  // within their points).
  const double ax = at.x + 0.5, ay = at.y + 0.5;
  const double xx = perUnit * cosine, xy = -perUnit * sine;
  const double yx = -perUnit * sine, yy = -perUnit * cosine;
  std::vector<DevicePoint>& placed = glyphs_->placed;
  placed.resize(glyph.points.size());
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (size_t i = 0; i < glyph.points.size(); ++i) {
    const FT_Vector& p = glyph.points[i];
    const DevicePoint q{ax + xx * p.x + xy * p.y, ay + yx * p.x + yy * p.y};
    placed[i] = q;
    minX = Min(minX, q.x);
    maxX = Max(maxX, q.x);
    minY = Min(minY, q.y);
    maxY = Max(maxY, q.y);
  }
  if (!(minX <= maxX) || !(minY <= maxY)) return;
  const int32_t left = static_cast<int32_t>(Floor(minX)), top = static_cast<int32_t>(Floor(minY));
  SmallRaster& raster = glyphs_->raster;
  raster.Reset(static_cast<int32_t>(Ceil(maxX)) - left + 1, static_cast<int32_t>(Ceil(maxY)) - top + 1);
  auto point = [&](int32_t i, double* x, double* y) {
    const DevicePoint& q = placed[static_cast<size_t>(i)];
    *x = q.x - left;
    *y = q.y - top;
  };
  auto on = [&](int32_t i) { return FT_CURVE_TAG(glyph.tags[static_cast<size_t>(i)]) == FT_CURVE_TAG_ON; };
  int32_t start = 0;
  for (const short last : glyph.contours) {
    const int32_t end = last;
    if (end < start || end >= static_cast<int32_t>(glyph.points.size())) break;
    // Begin at a point on the curve: the first, else the last, else the middle of the two.
    double sx, sy;
    int32_t from = start, to = end;  // the points that follow the beginning
    if (on(start)) {
      point(start, &sx, &sy);
      from = start + 1;
    } else if (on(end)) {
      point(end, &sx, &sy);
      to = end - 1;
    } else {
      double ex, ey;
      point(start, &sx, &sy);
      point(end, &ex, &ey);
      sx = 0.5 * (sx + ex);
      sy = 0.5 * (sy + ey);
    }
    double px = sx, py = sy, cx = 0, cy = 0;
    bool control = false;  // (cx, cy) is a control point still to be used
    for (int32_t i = from; i <= to; ++i) {
      double x, y;
      point(i, &x, &y);
      if (on(i)) {
        if (control) {
          raster.Conic(px, py, cx, cy, x, y);
        } else {
          raster.Line(px, py, x, y);
        }
        control = false;
        px = x;
        py = y;
      } else {
        if (control) {  // two control points in a row: an implied point between them
          const double mx = 0.5 * (cx + x), my = 0.5 * (cy + y);
          raster.Conic(px, py, cx, cy, mx, my);
          px = mx;
          py = my;
        }
        cx = x;
        cy = y;
        control = true;
      }
    }
    // Close the contour.
    if (control) {
      raster.Conic(px, py, cx, cy, sx, sy);
    } else {
      raster.Line(px, py, sx, sy);
    }
    start = end + 1;
  }
  raster.Runs(ink, left, top, &glyphs_->runs);
}

void TextPainter::DrawSmall(const Canvas& canvas, const Glyph& glyph, double em, int32_t rotation,
                            double cosine, double sine, DevicePoint pen, uint8_t colour) {
  // The size and the pen in their steps: the pixel the pen falls in, and where in it.
  const bool tiny = em * capUnits_ / face_->units_per_EM < kTinyGlyph;
  const int32_t steps = tiny ? kTinySizeSteps : kSmallSizeSteps;
  const int32_t phases = tiny ? 1 : kSmallPhases;
  const int32_t size = NearestInt(em * steps);
  const double sizeEm = static_cast<double>(size) / steps;
  const double height = sizeEm * capUnits_ / face_->units_per_EM;
  int32_t penX = static_cast<int32_t>(Floor(pen.x)), penY = static_cast<int32_t>(Floor(pen.y));
  int32_t phaseX = NearestInt((pen.x - penX) * phases);
  int32_t phaseY = NearestInt((pen.y - penY) * phases);
  if (phaseX == phases) {
    phaseX = 0;
    ++penX;
  }
  if (phaseY == phases) {
    phaseY = 0;
    ++penY;
  }
  int32_t turn = rotation % 360;
  if (turn < 0) turn += 360;
  // The key is never 0, the mark of an empty slot.
  const uint64_t key = (uint64_t{1} << 63) |
                       (static_cast<uint64_t>(&glyph - glyphs_->byIndex.data()) << 32) |
                       (static_cast<uint64_t>(size) << 16) | (static_cast<uint64_t>(tiny) << 14) |
                       (static_cast<uint64_t>(turn) << 4) |
                       static_cast<uint64_t>(phaseX << 2 | phaseY);
  Glyphs& kept = *glyphs_;
  // Without room for the table the glyph is rendered and not kept.
  const bool keep = !kept.masks.empty() || kept.Grow(kFirstMaskBits);
  size_t slot = keep ? kept.Slot(key) : 0;
  Mask mask = keep ? kept.masks[slot] : Mask{};
  size_t count = mask.count;
  if (mask.key == 0) {
    // The glyph rendered on a blank square around the pen, as Render draws it.
    const double perUnit = sizeEm / face_->units_per_EM;
    const int32_t half = static_cast<int32_t>(glyph.extent * perUnit * 1.5) + 2;
    const int32_t side = 2 * half + 1;
    const DevicePoint at{half + static_cast<double>(phaseX) / phases,
                         half + static_cast<double>(phaseY) / phases};
    mask.key = key;
    mask.first = static_cast<uint32_t>(kept.runs.size());
    mask.corner = static_cast<int16_t>(half);
    // The inked runs of each row, after those kept.
    try {
      if (glyph.quadratic) {
        RasterizeSmall(glyph, perUnit, cosine, sine, at, InkFor(height));
      } else {
        std::vector<uint8_t>& square = kept.square;
        square.assign(static_cast<size_t>(side) * side, 0);
        Canvas blank;
        blank.topRow = square.data();
        blank.stride = side;
        blank.right = side;
        blank.bottom = side;
        const double k = perUnit * 64.0;
        FT_Matrix matrix;
        matrix.xx = ToFixed(k * cosine);
        matrix.xy = ToFixed(-k * sine);
        matrix.yx = ToFixed(k * sine);
        matrix.yy = ToFixed(k * cosine);
        Render(blank, glyph, matrix, at, half, 1, InkFor(height));
        for (int32_t y = 0; y < side; ++y) {
          const uint8_t* row = &square[static_cast<size_t>(y) * side];
          for (int32_t x = 0; x < side;) {
            if (!row[x]) {
              ++x;
              continue;
            }
            const int32_t first = x;
            while (x < side && row[x]) ++x;
            kept.runs.push_back(Run{static_cast<int16_t>(y), static_cast<int16_t>(first),
                                    static_cast<int16_t>(x - first)});
          }
        }
      }
    } catch (const std::bad_alloc&) {
      kept.runs.resize(mask.first);
      return;
    }
    count = kept.runs.size() - mask.first;
    mask.count = static_cast<uint16_t>(count);  // checked before it is kept
  }
  const int64_t left = static_cast<int64_t>(penX) - mask.corner;
  const int64_t top = static_cast<int64_t>(penY) - mask.corner;
  for (const Run* run = kept.runs.data() + mask.first, *end = run + count; run < end; ++run) {
    const int64_t y = top + run->y;
    if (y < canvas.top || y >= canvas.bottom) continue;
    const int64_t first = left + run->x;
    canvas.Span(static_cast<int32_t>(y), first, first + run->length - 1, colour);
  }
  if (!keep) {
    kept.runs.resize(mask.first);
  } else if (kept.masks[slot].key == 0) {
    // Kept while there is room, else forgotten.
    if (4 * (kept.maskCount + 1) > 3 * kept.masks.size() && kept.Grow(kept.maskBits + 1)) {
      slot = kept.Slot(key);
    }
    if (4 * (kept.maskCount + 1) <= 3 * kept.masks.size() && kept.runs.size() <= kept.maxRuns &&
        mask.count == count) {
      kept.masks[slot] = mask;
      ++kept.maskCount;
    } else {
      kept.runs.resize(mask.first);
    }
  }
}

void TextPainter::Draw(const Canvas& canvas, const TextJob& job) {
  if (canvas.Empty() || !job.text || job.text[0] == '\0') return;
  if (!IsFinite(job.origin.x) || !IsFinite(job.origin.y) || !IsFinite(job.height)) return;
  if (!Open()) return;
  const double height = fabs(job.height);
  const double em = height * face_->units_per_EM / capUnits_;
  const double longerSide =
      std::max(canvas.right - canvas.left, canvas.bottom - canvas.top);
  if (!(em >= kMinEm) || em > kMaxEmPerSide * longerSide || em > kMaxEm) return;
  const size_t bytes = strlen(job.text);
  const double textReach = (static_cast<double>(bytes) * kMaxAdvance + kGlyphReach) * em;
  if (!Near(canvas, job.origin, textReach) || !canvas.NearBand(job.origin.y, textReach)) return;
  CodePoints codes(job.text);

  const double perUnit = em / face_->units_per_EM;  // pixels per font unit
  const int32_t ink = InkFor(height);
  const double cosine = vkCosDeg(job.rotation);
  const double sine = vkSinDeg(job.rotation);
  // Font units (y up) to 26.6 pixels (y up), turned counter-clockwise.
  const double k = perUnit * 64.0;
  FT_Matrix matrix;
  matrix.xx = ToFixed(k * cosine);
  matrix.xy = ToFixed(-k * sine);
  matrix.yx = ToFixed(k * sine);
  matrix.yy = ToFixed(k * cosine);
  // The text's direction in device units (y down).
  const DevicePoint along{cosine, -sine};

  // A circle around the canvas that holds every glyph that can show: once the pen has
  // left it moving away from its centre, the rest of the text cannot show.
  const DevicePoint middle{0.5 * (canvas.left + canvas.right), 0.5 * (canvas.top + canvas.bottom)};
  const double halfWidth = 0.5 * (canvas.right - canvas.left) + 1;
  const double halfHeight = 0.5 * (canvas.bottom - canvas.top) + 1;
  const double within = sqrt(halfWidth * halfWidth + halfHeight * halfHeight) + kGlyphReach * em;
  DevicePoint pen = job.origin;
  double advanced = 0;  // pixels along the baseline
  for (uint32_t code; codes.Next(&code);) {
    const double fromX = pen.x - middle.x, fromY = pen.y - middle.y;
    if (fromX * along.x + fromY * along.y > 0 && fromX * fromX + fromY * fromY > within * within) {
      break;
    }
    if (code < 0x20) continue;  // control characters take no room
    const Glyph* glyph = Find(code);
    if (!glyph) continue;
    const double advance = static_cast<double>(glyph->advance) * perUnit;
    if (glyph->outline) {
      const double reach = glyph->extent * perUnit * 1.5 + 1.0;
      // The glyph's pixels lie within reach of the pen, a small glyph's within a pixel more.
      if (Near(canvas, pen, reach) && canvas.NearBand(pen.y, reach + 1)) {
        if (height < kSmallGlyph) {
          DrawSmall(canvas, *glyph, em, job.rotation, cosine, sine, pen, job.colour);
        } else {
          Render(canvas, *glyph, matrix, pen, reach, job.colour, ink);
        }
      }
    }
    pen.x += advance * along.x;
    pen.y += advance * along.y;
    advanced += advance;
  }

  if (!job.underline) return;
  // The underline runs under the whole advance, at the font's own position and thickness.
  const double thickness =
      Max(1.0, (face_->underline_thickness > 0 ? face_->underline_thickness
                                                    : face_->units_per_EM / 14.0) * perUnit);
  const double offset = face_->underline_position * perUnit;  // y up: below is negative
  const DevicePoint up{-sine, -cosine};                        // the drawing's up, in device units
  auto at = [&](double s, double t) {
    return DevicePoint{job.origin.x + s * along.x + t * up.x, job.origin.y + s * along.y + t * up.y};
  };
  if (thickness < kThinUnderline) {
    DrawLine(canvas, at(0, offset), at(advanced, offset), job.colour);
  } else {
    // Device point (x, y) is the point (x, -y) of the device's own map.
    DrawingPoint corners[4];
    const double across[4][2] = {{0, -0.5}, {advanced, -0.5}, {advanced, 0.5}, {0, 0.5}};
    for (int i = 0; i < 4; ++i) {
      const DevicePoint p = at(across[i][0], offset + across[i][1] * thickness);
      corners[i] = DrawingPoint{p.x, -p.y};
    }
    FillPolygon(canvas, ViewMap::Device(), corners, 4, job.colour);
  }
}

}  // namespace vk::paint

namespace vk::paint {

std::string ThreadFontFile() { return tFontFile; }
void SetThreadFontFile(const std::string& path) { tFontFile = path; }

}  // namespace vk::paint

extern "C" void vkPaintFontFile(const char* path) { vk::paint::tFontFile = path ? path : ""; }
