// Texts as CAD programs lay them out: special characters, MTEXT formatting codes, the
// widths of the painter's font, TEXT alignment and MTEXT lines.
#include "entities/text_layout.h"

#include <math.h>
#include <stddef.h>

#include "entities/curves.h"
#include "host/limits.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Baseline to baseline of MTEXT lines, in heights, at a line spacing factor of 1.
constexpr double kMTextLineSpacing = 5.0 / 3.0;
constexpr uint32_t kNoBreakSpace = 0x00A0;

// Code points of the bytes 0x80 to 0x9F in Windows-1252; 0 where the code page has none.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

uint32_t Cp1252(uint8_t byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kCp1252High[byte - 0x80];
  return byte;
}

// The length of the well-formed UTF-8 sequence at s (1 to 4) and its code point, or 0:
// no overlong forms, no surrogates, nothing beyond U+10FFFF.
int32_t Utf8Sequence(const uint8_t* s, uint32_t* code) {
  const uint8_t b = s[0];
  if (b < 0x80) {
    *code = b;
    return 1;
  }
  int32_t length;
  uint32_t value;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    value = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    value = b & 0x0Fu;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    value = b & 0x07u;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (int32_t i = 1; i < length; ++i) {
    const uint8_t c = s[i];  // a terminating zero fails the test
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
    value = (value << 6) | (c & 0x3Fu);
  }
  *code = value;
  return length;
}

int32_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char Lower(uint32_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Code points appended to a bounded list.
struct CodeSink {
  uint32_t* codes;
  int32_t capacity;
  int32_t count;
};

// Control characters show nothing and are left out (a line break is the one kept).
void Put(CodeSink* sink, uint32_t code) {
  if (code < 0x20 && code != '\n') return;
  if (sink->count < sink->capacity) sink->codes[sink->count++] = code;
}

// The special character that starts at codes[i] ("%%" and a letter or three digits, or
// \U+XXXX); returns the code points it takes (0 when none starts there) and what it gives
// in *out (0 for a toggle, which shows nothing).
int32_t SpecialAt(const uint32_t* codes, int32_t count, int32_t i, uint32_t* out) {
  if (codes[i] == '%' && i + 2 < count && codes[i + 1] == '%') {
    const uint32_t c = codes[i + 2];
    switch (Lower(c)) {
      case 'd': *out = 0x00B0; return 3;  // degree sign
      case 'c': *out = 0x00D8; return 3;  // diameter, as ezdxf and most fonts show it
      case 'p': *out = 0x00B1; return 3;  // plus-minus
      case '%': *out = '%'; return 3;
      case 'u': case 'o': case 'k': *out = 0; return 3;  // underline, overline, strike
      default: break;
    }
    if (c >= '0' && c <= '9' && i + 4 < count && codes[i + 3] >= '0' && codes[i + 3] <= '9' &&
        codes[i + 4] >= '0' && codes[i + 4] <= '9') {
      const uint32_t n = (c - '0') * 100 + (codes[i + 3] - '0') * 10 + (codes[i + 4] - '0');
      *out = n < 256 ? Cp1252(static_cast<uint8_t>(n)) : n;
      return 5;
    }
    return 0;
  }
  if (codes[i] == '\\' && i + 6 < count && (codes[i + 1] == 'U' || codes[i + 1] == 'u') &&
      codes[i + 2] == '+') {
    uint32_t value = 0;
    for (int32_t k = 3; k < 7; ++k) {
      const int32_t digit = codes[i + k] < 0x80 ? HexDigit(static_cast<char>(codes[i + k])) : -1;
      if (digit < 0) return 0;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    // A surrogate or nothing shows as nothing.
    *out = (value >= 0xD800 && value <= 0xDFFF) ? 0 : value;
    return 7;
  }
  return 0;
}

// The code points of the bytes, by the painter's rule, into a list of the bytes' length.
int32_t DecodeAll(const char* text, uint32_t* codes, int32_t capacity) {
  return DecodeTextBytes(text, codes, capacity);
}

}  // namespace

namespace {

// The advance of a code point from the width table.
double TableAdvance(uint32_t code) {
  for (int32_t i = 0; i < kTextAdvanceRangeCount; ++i) {
    const TextAdvanceRange& range = kTextAdvanceRanges[i];
    if (code >= range.first && code < range.end) {
      const uint16_t advance = range.advance[code - range.first];
      return (advance ? advance : (code < 0x20 ? 0 : kFontDefaultAdvance)) /
             kFontCapHeight;
    }
  }
  if (code < 0x20) return 0;  // control characters take no room
  return kFontDefaultAdvance / kFontCapHeight;
}

// The advances of the first code points, as TableAdvance gives them.
struct LatinAdvances {
  double advance[256];
};

LatinAdvances MakeLatinAdvances() {
  LatinAdvances table;
  for (uint32_t code = 0; code < 256; ++code) table.advance[code] = TableAdvance(code);
  return table;
}

const LatinAdvances& Latin() {
  static const LatinAdvances latin = MakeLatinAdvances();
  return latin;
}

}  // namespace

double CodePointAdvance(uint32_t code) {
  const LatinAdvances& latin = Latin();
  return code < 256 ? latin.advance[code] : TableAdvance(code);
}

double TextWidth(const uint32_t* codes, int32_t count) {
  const LatinAdvances& latin = Latin();
  double width = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t code = codes[i];
    width += code < 256 ? latin.advance[code] : TableAdvance(code);
  }
  return width;
}

int32_t TextIsUtf8(const char* text) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  int32_t multiByte = 0;
  uint32_t code;
  while (*s) {
    const int32_t n = Utf8Sequence(s, &code);
    if (n == 0) return 0;
    if (n > 1) multiByte = 1;
    s += n;
  }
  return multiByte;
}

namespace {

// Hands each code point of a text, by the painter's rule, to take, while take gives true.
template <typename Take>
void WalkCodePoints(const char* text, Take&& take) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  // Plain ASCII is its bytes by either rule.
  while (*s && *s < 0x80) {
    if (!take(static_cast<uint32_t>(*s++))) return;
  }
  if (!*s) return;
  const int32_t utf8 = TextIsUtf8(text);
  while (*s) {
    uint32_t code;
    if (utf8) {
      s += Utf8Sequence(s, &code);  // valid throughout: never 0
    } else {
      code = Cp1252(*s++);
    }
    if (!take(code)) return;
  }
}

}  // namespace

int32_t DecodeTextBytes(const char* text, uint32_t* codes, int32_t capacity) {
  int32_t count = 0;
  if (capacity <= 0) return 0;
  WalkCodePoints(text, [&](uint32_t code) {
    codes[count++] = code;
    return count < capacity;
  });
  return count;
}

double TextBytesWidth(const char* text) {
  const LatinAdvances& latin = Latin();
  double width = 0;
  WalkCodePoints(text, [&](uint32_t code) {
    width += code < 256 ? latin.advance[code] : TableAdvance(code);
    return true;
  });
  return width;
}

int32_t EncodeUtf8(const uint32_t* codes, int32_t count, char* out, int32_t size,
                   int32_t* consumed) {
  if (consumed) *consumed = 0;
  if (size <= 0) return 0;
  int32_t used = 0;
  int32_t i = 0;
  // ASCII, mostly, is its own byte.
  while (i < count && codes[i] - 1u < 0x7Fu && used + 1 < size) out[used++] = static_cast<char>(codes[i++]);
  for (; i < count; ++i) {
    uint32_t c = codes[i];
    if (c == 0) continue;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    uint8_t bytes[4];
    int32_t n;
    if (c < 0x80) {
      bytes[0] = static_cast<uint8_t>(c);
      n = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
      bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
      bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
      bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 4;
    }
    if (used + n >= size) break;
    for (int32_t k = 0; k < n; ++k) out[used++] = static_cast<char>(bytes[k]);
  }
  out[used] = '\0';
  if (consumed) *consumed = i;
  return used;
}

int32_t DecodeTextValue(const char* text, uint32_t* codes, int32_t capacity, int32_t* underline) {
  // Decoded in place: a special character never gives more code points than it takes.
  const int32_t count = DecodeAll(text, codes, capacity);
  *underline = count >= 3 && codes[0] == '%' && codes[1] == '%' && Lower(codes[2]) == 'u';
  int32_t out = 0;
  for (int32_t i = 0; i < count;) {
    uint32_t special = 0;
    const int32_t taken = SpecialAt(codes, count, i, &special);
    if (taken > 0) {
      if (special >= 0x20) codes[out++] = special;
      i += taken;
    } else if (codes[i] < 0x20) {
      ++i;  // control characters show nothing
    } else {
      codes[out++] = codes[i++];
    }
  }
  return out;
}

int32_t DecodeMTextContent(const char* content, uint32_t* codes, int32_t capacity) {
  const int32_t count = DecodeAll(content, codes, capacity);
  CodeSink sink{codes, capacity, 0};  // written behind the reading position
  int32_t nextSemicolon = -1;         // the first ';' at or after the last search, or count
  int32_t i = 0;
  while (i < count) {
    const uint32_t c = codes[i];
    uint32_t special = 0;
    const int32_t taken = SpecialAt(codes, count, i, &special);
    if (taken > 0) {
      if (special != '\n') Put(&sink, special);
      i += taken;
      continue;
    }
    if (c == '{' || c == '}') {
      ++i;
      continue;
    }
    if (c == '^' && i + 1 < count) {  // caret notation of control characters
      const uint32_t next = codes[i + 1];
      if (next == 'J' || next == 'M') {
        Put(&sink, '\n');
        i += 2;
        continue;
      }
      if (next == 'I') {
        Put(&sink, ' ');
        i += 2;
        continue;
      }
      if (next == ' ') {
        Put(&sink, '^');
        i += 2;
        continue;
      }
    }
    if (c != '\\') {
      Put(&sink, c == '\t' || c == '\n' ? ' ' : c);  // a tab is a space
      ++i;
      continue;
    }
    if (i + 1 >= count) {  // a backslash at the very end stays
      Put(&sink, c);
      ++i;
      continue;
    }
    const uint32_t code = codes[i + 1];
    i += 2;
    switch (code) {
      case '\\': case '{': case '}': Put(&sink, code); break;
      case 'P': case 'X': Put(&sink, '\n'); break;
      case '~': Put(&sink, kNoBreakSpace); break;  // a space that does not break the line
      case 'N': Put(&sink, ' '); break;
      case 'L': case 'l': case 'O': case 'o': case 'K': case 'k': break;
      case 'S': {
        // Stacked: upper and lower part on one line, divided by a slash.
        while (i < count && codes[i] != ';') {
          uint32_t part = codes[i];
          if (part == '\\' && i + 1 < count) {
            part = codes[++i];  // an escaped divider is the character itself
          } else if (part == '^' || part == '#' || part == '/') {
            part = '/';
          }
          Put(&sink, part);
          ++i;
        }
        if (i < count) ++i;  // the ';'
        break;
      }
      default: {
        // A code with a value up to ';' (\f, \F, \H, \C, \c, \W, \Q, \T, \A, \p): dropped.
        // Without its ';' the rest of the content is kept as text, as CAD programs show it.
        // The search goes on from where the last one stopped, so that many codes without
        // their ';' cost one pass over the content.
        if (nextSemicolon < i) {
          nextSemicolon = i;
          while (nextSemicolon < count && codes[nextSemicolon] != ';') ++nextSemicolon;
        }
        const int32_t end = nextSemicolon;
        if (end < count) {
          i = end + 1;
        } else {
          Put(&sink, '\\');
          Put(&sink, code);
        }
        break;
      }
    }
  }
  return sink.count;
}

void PlaceText(const TextPlacementInput* in, TextPlacement* out) {
  const double height = in->height;
  const double cap = height;
  const double x = kFontXHeight / kFontCapHeight * height;
  const double descender = kFontDescender / kFontCapHeight * height;
  const double width = in->width * height;  // unscaled, at the text's height
  const int32_t horizontal = (in->horizontal >= 0 && in->horizontal <= 5) ? in->horizontal : 0;
  int32_t vertical = (in->vertical >= 0 && in->vertical <= 3) ? in->vertical : 0;

  double scaleX = in->widthFactor > 0 && isfinite(in->widthFactor) ? in->widthFactor : 1.0;
  double scaleY = 1.0;
  double rotation = in->rotation;
  double anchorX = in->hasAlign ? in->alignX : in->x;
  double anchorY = in->hasAlign ? in->alignY : in->y;
  // Where along the text the anchor lies (0 left, 0.5 centre, 1 right), and how far the
  // baseline lies above it.
  double along = 0;
  double baselineAbove = 0;

  if ((horizontal == 3 || horizontal == 5) && !in->hasAlign) {
    // Aligned or fit without its second point: nothing to fit between, left on the baseline.
    anchorX = in->x;
    anchorY = in->y;
    vertical = 0;
  } else if (horizontal == 3 || horizontal == 5) {
    // Aligned and fit: the text runs from the first point to the alignment point; aligned
    // keeps its proportions, fit keeps its height.
    const double dx = anchorX - in->x, dy = anchorY - in->y;
    const double length = sqrt(dx * dx + dy * dy);
    if (length > 1e-12) rotation = atan2(dy, dx) * 180.0 / kPi;
    if (width > 1e-9 && length > 1e-12) {
      scaleX = length / width;
      if (horizontal == 3) scaleY = scaleX;
    }
    anchorX = 0.5 * (in->x + anchorX);
    anchorY = 0.5 * (in->y + anchorY);
    along = 0.5;
    vertical = 0;
  } else if (horizontal == 4) {
    // Middle: centred on half the height of the small letters.
    along = 0.5;
    baselineAbove = -0.5 * x;
    vertical = -1;
  } else {
    along = 0.5 * horizontal;
    if (horizontal == 0 && vertical == 0) {
      anchorX = in->x;
      anchorY = in->y;
    }
  }
  switch (vertical) {
    case 1: baselineAbove = descender; break;
    case 2: baselineAbove = -0.5 * cap; break;
    case 3: baselineAbove = -cap; break;
    default: break;
  }
  const double localX = -along * width * scaleX;
  const double localY = baselineAbove * scaleY;
  const double radians = rotation * kPi / 180.0;
  double c, s;
  CurveSinCos(radians, &s, &c);
  out->x = anchorX + localX * c - localY * s;
  out->y = anchorY + localX * s + localY * c;
  out->height = height * scaleY;
  out->rotation = rotation;
  out->cosine = c;
  out->sine = s;
}

int32_t LayoutMText(const MTextFrame* frame, const uint32_t* codes, int32_t count,
                    MTextLine* lines, int32_t maxLines) {
  const LatinAdvances& latin = Latin();
  // First the lines and their widths (in capital heights), kept in the output as they go.
  const double height = frame->height;
  const double box = frame->referenceWidth > 0 && height > 0 ? frame->referenceWidth / height : 0;
  int32_t total = 0;    // lines, empty ones included
  int32_t written = 0;  // non-empty lines in the output
  double widest = 0;
  // Widths ride in the x field until the lines are placed.
  auto add = [&](int32_t first, int32_t n, double width) {
    if (n > 0 && written < maxLines) {
      lines[written].first = first;
      lines[written].count = n;
      lines[written].x = width;
      lines[written].y = total;
      lines[written].width = width;
      ++written;
    }
    if (width > widest) widest = width;
    ++total;
  };
  int32_t start = 0;
  while (start <= count && total < kMTextLineLimit) {
    int32_t end = start;
    while (end < count && codes[end] != '\n') ++end;
    // The paragraph start .. end, broken at spaces where it is wider than the box.
    int32_t lineStart = start;
    while (true) {
      while (lineStart < end && codes[lineStart] == ' ' && lineStart > start) ++lineStart;
      int32_t lineEnd = lineStart;
      double width = 0;
      int32_t lastBreak = -1;  // the space before which the line may end
      double widthAtBreak = 0;
      while (lineEnd < end) {
        const uint32_t code = codes[lineEnd];
        const double advance = code < 256 ? latin.advance[code] : TableAdvance(code);
        if (box > 0 && width + advance > box && codes[lineEnd] != ' ' && lastBreak > lineStart) {
          break;
        }
        if (codes[lineEnd] == ' ') {
          lastBreak = lineEnd;
          widthAtBreak = width;
        }
        width += advance;
        ++lineEnd;
      }
      if (lineEnd < end) {  // broken at the last space
        add(lineStart, lastBreak - lineStart, widthAtBreak);
        lineStart = lastBreak + 1;
        if (total >= kMTextLineLimit) break;
        continue;
      }
      // Trailing blanks do not count toward the width.
      int32_t n = lineEnd - lineStart;
      double w = width;
      while (n > 0 && codes[lineStart + n - 1] == ' ') {
        w -= latin.advance[static_cast<uint32_t>(' ')];
        --n;
      }
      add(lineStart, n, w);
      break;
    }
    if (end >= count) break;
    start = end + 1;
  }

  // Then their places: line i's baseline lies (1 + i · spacing) heights below the top.
  const double spacing =
      kMTextLineSpacing * (frame->lineSpacing > 0 && isfinite(frame->lineSpacing) ? frame->lineSpacing : 1.0);
  const int32_t attachment = frame->attachment >= 1 && frame->attachment <= 9 ? frame->attachment : 1;
  const int32_t column = (attachment - 1) % 3;  // 0 left, 1 centre, 2 right
  const int32_t row = (attachment - 1) / 3;     // 0 top, 1 middle, 2 bottom
  const double boxWidth = box > 0 ? box : widest;
  const double lastBaseline = -(1.0 + (total > 0 ? total - 1 : 0) * spacing);
  const double xHeight = kFontXHeight / kFontCapHeight;
  double anchorY = 0;
  if (row == 1) anchorY = (-1.0 + xHeight + lastBaseline) / 2;  // as ezdxf: small letters
  if (row == 2) anchorY = lastBaseline - kFontDescender / kFontCapHeight;
  const double anchorX = 0.5 * column * boxWidth;
  const double radians = frame->rotation * kPi / 180.0;
  double c, s;
  CurveSinCos(radians, &s, &c);
  for (int32_t i = 0; i < written; ++i) {
    const double width = lines[i].x;
    const double index = lines[i].y;
    const double lineX = 0.5 * column * (boxWidth - width) - anchorX;
    const double lineY = -(1.0 + index * spacing) - anchorY;
    lines[i].x = frame->x + (lineX * c - lineY * s) * height;
    lines[i].y = frame->y + (lineX * s + lineY * c) * height;
  }
  return written;
}
