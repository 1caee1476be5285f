// The 256 colours of the DXF colour numbers: the palette of every rasterised image, the
// colours the readers give their pens, brushes and texts, and the table the writer matches
// colours against. The reader and the writer share this header and nothing else.
#pragma once
#include <stdint.h>

enum : int32_t { kPaletteEntries = 256 };

// kPaletteEntries entries of blue, green, red, 0.
extern const uint8_t kColorIndexPalette[kPaletteEntries][4];

// The GDI colour value (0x00BBGGRR) of a colour number; white for a number outside 0 to 255.
uint32_t ColorIndexToRgb(int32_t color);
