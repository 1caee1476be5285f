// The colours of a picture: the drawing's palette with the background at index 0, and the
// DXF colours as they are, in black or white only, or as greys.
#include <stdint.h>

#include <algorithm>

#include "cli/cli.h"
#include "host/rk.h"
#include "kernels/raster/rk_surface.h"

namespace cli {

namespace {

constexpr int kColourSeven = 7;  // white on a dark background, black on a light one

// Luma of the sRGB primaries (Rec. 601 weights), 0 to 255.
int Luma(int red, int green, int blue) { return (299 * red + 587 * green + 114 * blue + 500) / 1000; }

bool Light(const Rgb& c) { return Luma(c.red, c.green, c.blue) > 127; }

// A grey of the colour's luminance within the part of the scale that stands out from the
// background: 0 to 160 on a light one, 95 to 255 on a dark one.
Rgb Grey(const Rgb& c, bool lightBackground) {
  const int luma = Luma(c.red, c.green, c.blue);
  const auto level = static_cast<uint8_t>(lightBackground ? luma * 160 / 255 : 95 + luma * 160 / 255);
  return Rgb{level, level, level};
}

}  // namespace

bool DisplayPalette(HPALETTE palette, const Look& look, Rgb out[kPaletteSize]) {
  uint8_t entries[kPaletteSize][4];
  if (!palette || rkPaletteEntries(palette, entries, nullptr) != 1) return false;
  for (int i = 0; i < kPaletteSize; ++i) out[i] = Rgb{entries[i][2], entries[i][1], entries[i][0]};
  const Background& b = look.background;
  if (b.set) out[0] = Rgb{b.red, b.green, b.blue};
  const bool light = Light(out[0]);
  // Colour 7 is the colour that shows on the background, as in a CAD program.
  if (light) out[kColourSeven] = Rgb{0, 0, 0};
  const Rgb ink = light ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
  for (int i = 1; i < kPaletteSize; ++i) {
    switch (look.colours) {
      case Colours::kDxf: break;
      case Colours::kMono: out[i] = ink; break;
      case Colours::kGrey: out[i] = i == kColourSeven ? ink : Grey(out[i], light); break;
    }
  }
  return true;
}

int32_t MarginFor(const Look& look, Size size) {
  return std::max(0, std::min({look.margin, (size.width - 1) / 2, (size.height - 1) / 2}));
}

uint8_t PaletteIndex(HPALETTE palette, uint32_t colour) {
  uint8_t entries[kPaletteSize][4];
  int32_t count = 0;
  if (!palette || rkPaletteEntries(palette, entries, &count) != 1 || count <= 0) return 0;
  colour &= 0x00FF'FFFFu;
  const uint8_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
  for (int32_t i = 0; i < count && i < kPaletteSize; ++i) {
    if (entries[i][0] == blue && entries[i][1] == green && entries[i][2] == red) return static_cast<uint8_t>(i);
  }
  const UINT nearest = GetNearestPaletteIndex(palette, colour);
  return nearest < static_cast<UINT>(count) && nearest < kPaletteSize ? static_cast<uint8_t>(nearest) : 0;
}

}  // namespace cli
