// Texts through FreeType. Each glyph outline is taken unhinted in font units, scaled and
// turned by one matrix, moved to its pen position and rendered by FreeType's span renderer
// clipped to the canvas, so that a glyph costs only its visible part. Coverage is cut at one
// half: the pixel gets the text's colour or stays as it was.
#include "kernels/vector/paint_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>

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

// Em sizes in pixels outside which a text is not drawn: below, nothing would reach half a
// pixel's coverage; above, the text is far larger than the picture (kMaxEmPerSide times its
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
// Coverage from which a pixel is inked.
constexpr int32_t kInkCoverage = 128;
// Underlines thinner than this many pixels are drawn as a one-pixel line.
constexpr double kThinUnderline = 1.5;
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;

// Code points of the bytes 0x80 to 0x9F in Windows-1252; 0 where the code page has none.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

uint32_t CodePoint(uint8_t byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kCp1252High[byte - 0x80];
  return byte;
}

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
};

void InkSpans(int y, int count, const FT_Span* spans, void* user) {
  const auto* target = static_cast<const SpanTarget*>(user);
  const Canvas& tile = *target->tile;
  const int32_t row = tile.bottom - 1 - y;
  for (int i = 0; i < count; ++i) {
    if (spans[i].coverage < kInkCoverage) continue;
    const int64_t first = static_cast<int64_t>(tile.left) + spans[i].x;
    tile.Span(row, first, first + spans[i].len - 1, target->colour);
  }
}

FT_Fixed ToFixed(double v) { return static_cast<FT_Fixed>(floor(v * 65536.0 + 0.5)); }
FT_Pos ToPos(double v) { return static_cast<FT_Pos>(floor(v * 64.0 + 0.5)); }

}  // namespace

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
  const char* file = tFontFile.empty() ? DXF_FONT_PATH : tFontFile.c_str();
  if (FT_New_Face(library_, file, 0, &face_) != 0) {
    face_ = nullptr;
    return false;
  }
  if (!FT_IS_SCALABLE(face_) || face_->units_per_EM == 0) {
    FT_Done_Face(face_);
    face_ = nullptr;
    return false;
  }
  FT_Select_Charmap(face_, FT_ENCODING_UNICODE);  // a font without one keeps its default map
  return true;
}

void TextPainter::Draw(const Canvas& canvas, const TextJob& job) {
  if (canvas.Empty() || !job.text || job.text[0] == '\0') return;
  if (!isfinite(job.origin.x) || !isfinite(job.origin.y) || !isfinite(job.em)) return;
  const double em = fabs(job.em);
  const double longerSide =
      std::max(canvas.right - canvas.left, canvas.bottom - canvas.top);
  if (em < kMinEm || em > kMaxEmPerSide * longerSide || em > kMaxEm) return;
  const size_t length = strlen(job.text);
  if (!Near(canvas, job.origin, (static_cast<double>(length) * kMaxAdvance + kGlyphReach) * em)) {
    return;
  }
  if (!Open()) return;

  const double perUnit = em / face_->units_per_EM;  // pixels per font unit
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
  for (size_t i = 0; i < length; ++i) {
    const double fromX = pen.x - middle.x, fromY = pen.y - middle.y;
    if (fromX * along.x + fromY * along.y > 0 && fromX * fromX + fromY * fromY > within * within) {
      break;
    }
    const uint8_t byte = static_cast<uint8_t>(job.text[i]);
    if (byte < 0x20) continue;  // control characters take no room
    const FT_UInt glyph = FT_Get_Char_Index(face_, CodePoint(byte));
    if (FT_Load_Glyph(face_, glyph, kLoadFlags) != 0) continue;
    FT_GlyphSlot slot = face_->glyph;
    const double advance = static_cast<double>(slot->metrics.horiAdvance) * perUnit;
    FT_Outline* outline = &slot->outline;
    if (glyph != 0 && slot->format == FT_GLYPH_FORMAT_OUTLINE && outline->n_contours > 0) {
      FT_BBox box;
      FT_Outline_Get_CBox(outline, &box);
      const double extent = static_cast<double>(std::max(
          std::max(labs(box.xMin), labs(box.xMax)), std::max(labs(box.yMin), labs(box.yMax))));
      const double reach = extent * perUnit * 1.5 + 1.0;
      if (Near(canvas, pen, reach)) {
        FT_Outline_Transform(outline, &matrix);
        for (int32_t tileTop = canvas.top; tileTop < canvas.bottom; tileTop += kTile) {
          for (int32_t tileLeft = canvas.left; tileLeft < canvas.right; tileLeft += kTile) {
            Canvas tile = canvas;
            tile.left = tileLeft;
            tile.top = tileTop;
            tile.right = std::min<int64_t>(canvas.right, static_cast<int64_t>(tileLeft) + kTile);
            tile.bottom = std::min<int64_t>(canvas.bottom, static_cast<int64_t>(tileTop) + kTile);
            if (!Near(tile, pen, reach)) continue;
            // The pen in the tile's outline space: pixel edges at whole numbers, y up from
            // the tile's bottom edge.
            const FT_Pos dx = ToPos(pen.x + 0.5 - tile.left);
            const FT_Pos dy = ToPos(tile.bottom - (pen.y + 0.5));
            FT_Outline_Translate(outline, dx, dy);
            // FreeType sweeps the whole clip box, band by band, decomposing the outline once
            // per band: the box is cut down to the glyph's own pixels (with a pixel to
            // spare), outside which there is no coverage, so the spans come out the same.
            FT_BBox glyphBox;
            FT_Outline_Get_CBox(outline, &glyphBox);
            const FT_Pos clipLeft = std::max<FT_Pos>(0, (glyphBox.xMin >> 6) - 1);
            const FT_Pos clipBottom = std::max<FT_Pos>(0, (glyphBox.yMin >> 6) - 1);
            const FT_Pos clipRight = std::min<FT_Pos>(tile.right - tile.left, (glyphBox.xMax >> 6) + 2);
            const FT_Pos clipTop = std::min<FT_Pos>(tile.bottom - tile.top, (glyphBox.yMax >> 6) + 2);
            if (clipLeft < clipRight && clipBottom < clipTop) {
              SpanTarget target{&tile, job.colour};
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
    }
    pen.x += advance * along.x;
    pen.y += advance * along.y;
    advanced += advance;
  }

  if (!job.underline) return;
  // The underline runs under the whole advance, at the font's own position and thickness.
  const double thickness =
      std::max(1.0, (face_->underline_thickness > 0 ? face_->underline_thickness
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

extern "C" void vkPaintFontFile(const char* path) { vk::paint::tFontFile = path ? path : ""; }
