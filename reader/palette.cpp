// The 256 colours of the DXF colour numbers: the palette of every rasterised image and
// the table the writer matches colours against.
#include <array>

#include "reader/context.h"
#include "reader/palette.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// Component values C0..C4 of the hue rule, by value level (255, 165, 127, 76, 38).
constexpr uint8_t kFull[5][5] = {
    {0, 63, 127, 191, 255}, {0, 41, 82, 124, 165}, {0, 31, 63, 95, 127},
    {0, 19, 38, 57, 76},    {0, 9, 19, 28, 38},
};
constexpr uint8_t kHalf[5][5] = {
    {127, 159, 191, 223, 255}, {82, 103, 124, 145, 165}, {63, 79, 95, 111, 127},
    {38, 47, 57, 66, 76},      {19, 23, 28, 33, 38},
};

constexpr Rgb HueEntry(int n) {
  int h = (n - 10) / 10;
  int k = (n - 10) % 10;
  const uint8_t* c = (k % 2 == 0) ? kFull[k / 2] : kHalf[k / 2];
  int s = h / 4;
  int q = h % 4;
  switch (s) {
    case 0: return {c[4], c[q], c[0]};
    case 1: return {c[4 - q], c[4], c[0]};
    case 2: return {c[0], c[4], c[q]};
    case 3: return {c[0], c[4 - q], c[4]};
    case 4: return {c[q], c[0], c[4]};
    default: return {c[4], c[0], c[4 - q]};
  }
}

constexpr Rgb Entry(int n) {
  constexpr Rgb kFirst[10] = {{0, 0, 0},     {255, 0, 0},   {255, 255, 0},   {0, 255, 0},
                              {0, 255, 255}, {0, 0, 255},   {255, 0, 255},   {255, 255, 255},
                              {127, 127, 127}, {127, 127, 127}};
  constexpr Rgb kGreys[6] = {{84, 84, 84},    {118, 118, 118}, {152, 152, 152},
                             {186, 186, 186}, {220, 220, 220}, {255, 255, 255}};
  if (n < 10) return kFirst[n];
  if (n >= 250) return kGreys[n - 250];
  if (n == 234) return {79, 0, 63};  // the one entry that departs from the hue rule
  return HueEntry(n);
}

constexpr std::array<std::array<uint8_t, 4>, 256> BuildPalette() {
  std::array<std::array<uint8_t, 4>, 256> p{};
  for (int n = 0; n < 256; ++n) {
    Rgb c = Entry(n);
    p[n] = {c.b, c.g, c.r, 0};
  }
  return p;
}

constexpr auto kPalette = BuildPalette();

}  // namespace

// Laid out as a plain array of quads so that it can go to rkCreatePalette directly.
extern const uint8_t kColorIndexPalette[kPaletteEntries][4] = {
#define E(n) {kPalette[n][0], kPalette[n][1], kPalette[n][2], 0}
#define E8(n) E(n), E(n + 1), E(n + 2), E(n + 3), E(n + 4), E(n + 5), E(n + 6), E(n + 7)
#define E64(n) E8(n), E8(n + 8), E8(n + 16), E8(n + 24), E8(n + 32), E8(n + 40), E8(n + 48), E8(n + 56)
    E64(0), E64(64), E64(128), E64(192)
#undef E64
#undef E8
#undef E
};

uint32_t ColorIndexToRgb(int32_t color) {
  if (color < 0 || color > 255) color = kColorDefault;
  const uint8_t* e = kColorIndexPalette[color];
  return static_cast<uint32_t>(e[0]) << 16 | static_cast<uint32_t>(e[1]) << 8 | e[2];
}
