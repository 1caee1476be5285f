// The painter's texts: one line of text in Liberation Sans, the metric twin of Arial,
// rendered from the font's outlines through FreeType straight into the canvas.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>

#include "kernels/vector/paint_raster.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;
struct FT_Matrix_;

namespace vk::paint {

struct TextJob {
  DevicePoint origin;  // the insertion point: the left end of the baseline
  double height;       // the height of the capital letters in device pixels
  int32_t rotation;    // whole degrees, counter-clockwise as the drawing sees it
  bool underline;
  // Zero-terminated; UTF-8 when its bytes are valid UTF-8 holding at least one multi-byte
  // sequence, else Windows-1252.
  const char* text;
  uint8_t colour;
};

// Renders the texts of one paint. The font is opened at the first text and closed with the
// object, so paints on different threads share nothing. Without the font file every text is
// skipped. A text is scaled so that a capital H is its height. A pixel is inked where the
// glyph covers at least half of it (a quarter for texts a few pixels high, whose strokes
// would otherwise break into dots), so no colour but the text's own is written.
// The font file the calling thread's paints open (empty: the built-in one), and setting it,
// so that a paint shared out to other threads opens the same font.
VK_HIDDEN std::string ThreadFontFile();
VK_HIDDEN void SetThreadFontFile(const std::string& path);

class VK_HIDDEN TextPainter {
 public:
  // share: the number of painters of one paint at once, who share out the memory for kept
  // glyphs.
  explicit TextPainter(int32_t share = 1);
  ~TextPainter();
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  void Draw(const Canvas& canvas, const TextJob& job);

 private:
  struct Glyph;
  struct Run;
  struct Mask;
  struct Glyphs;

  bool Open();
  // The glyph for a code point, loaded once per paint; null when it does not load.
  const Glyph* Find(uint32_t code);
  // Renders a glyph turned and scaled by the matrix (font units to 26.6 pixels) with its
  // origin at the pen; reach: how far from the pen the glyph may ink.
  void Render(const Canvas& canvas, const Glyph& glyph, const FT_Matrix_& matrix, DevicePoint pen,
              double reach, uint8_t colour, int32_t ink);
  // Renders a glyph of lines and quadratic pieces without FreeType, with the pen at `at`,
  // appending its runs to those kept. Throws std::bad_alloc.
  void RasterizeSmall(const Glyph& glyph, double perUnit, double cosine, double sine,
                      DevicePoint at, int32_t ink);
  // Draws the glyph of a small text (of em size `em`) through the kept masks.
  void DrawSmall(const Canvas& canvas, const Glyph& glyph, double em, int32_t rotation,
                 double cosine, double sine, DevicePoint pen, uint8_t colour);

  FT_LibraryRec_* library_ = nullptr;
  FT_FaceRec_* face_ = nullptr;
  double capUnits_ = 0;    // the height of a capital H in font units
  bool opened_ = false;  // Open has run, whatever it found
  int32_t share_ = 1;
  std::unique_ptr<Glyphs> glyphs_;  // made by Open
};

}  // namespace vk::paint
