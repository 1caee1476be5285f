// Texts as CAD programs lay them out: the special characters of TEXT and ATTRIB values,
// the formatting codes of MTEXT content, the widths of the painter's font, the placement
// of aligned TEXT and the lines of an MTEXT. Plain functions over code points; nothing
// here touches a drawing.
#pragma once
#include <stdint.h>

// The painter's font (Liberation Sans, the metric twin of Arial), in font units. The
// painter scales a text so that its capitals are the text's height.
constexpr double kFontCapHeight = 1409;
constexpr double kFontXHeight = 1082;
constexpr double kFontDescender = 425;        // below the baseline, of a "p"
constexpr double kFontDefaultAdvance = 1139;  // of code points the width table does not hold

// Advance widths of the code points first .. end - 1, in font units (text_metrics.cpp).
struct TextAdvanceRange {
  uint32_t first;
  uint32_t end;
  const uint16_t* advance;
};
extern const TextAdvanceRange kTextAdvanceRanges[];
extern const int32_t kTextAdvanceRangeCount;

// The advance of one code point, in capital heights.
double CodePointAdvance(uint32_t code);
// The width of code points drawn one after the other, in capital heights.
double TextWidth(const uint32_t* codes, int32_t count);

// 1 when the bytes are valid UTF-8 holding at least one multi-byte sequence: the painter
// then draws them as UTF-8, else each byte as Windows-1252.
int32_t TextIsUtf8(const char* text);
// The code points of a text by that rule, at most capacity of them; returns the count.
int32_t DecodeTextBytes(const char* text, uint32_t* codes, int32_t capacity);
// TextWidth of the code points DecodeTextBytes would give, however many.
double TextBytesWidth(const char* text);
// The code points as UTF-8 (ASCII stays as it is, so a plain text keeps its bytes), cut at
// a whole character to fit size bytes with the terminating zero; returns the bytes written
// and, when consumed is not null, the code points that went into them.
int32_t EncodeUtf8(const uint32_t* codes, int32_t count, char* out, int32_t size,
                   int32_t* consumed = nullptr);

// A TEXT or ATTRIB value with its control codes resolved: %%d, %%c, %%p, %%% and %%nnn as
// their characters, \U+XXXX as that code point, the %%u, %%o and %%k toggles and control
// characters removed (a saved text then reads back as it was written).
// *underline is 1 when the value begins with %%u (as the painter underlines a whole text).
// Returns the count of code points written (at most capacity).
int32_t DecodeTextValue(const char* text, uint32_t* codes, int32_t capacity, int32_t* underline);
// MTEXT content (groups 3 then 1, joined) with its formatting codes interpreted or removed:
// \P, \X and ^J break the line ('\n'); \~ is a no-break space (U+00A0) and ^I a space;
// \\, \{ and \} are the characters; braces group and vanish; \S...; is stacked as one line
// ("1/2"); codes with a value up to ';' (\f, \H, \C, \W, \Q, \T, \A, \p, ...) and the
// toggles \L \l \O \o \K \k vanish; the special characters of DecodeTextValue are resolved.
// Returns the count of code points.
int32_t DecodeMTextContent(const char* content, uint32_t* codes, int32_t capacity);

// --- TEXT placement ------------------------------------------------------------------------

// What places a TEXT or ATTRIB: the first point (10/20), the alignment point (11/21) when
// given, the justifications (72 horizontal: 0 left, 1 centre, 2 right, 3 aligned, 4 middle,
// 5 fit; 73, of an ATTRIB 74, vertical: 0 baseline, 1 bottom, 2 middle, 3 top), the height
// (40), the rotation (50, degrees), the width factor (41) and the width of the text in
// capital heights (TextWidth).
struct TextPlacementInput {
  double x, y;
  double alignX, alignY;
  int32_t hasAlign;
  int32_t horizontal;
  int32_t vertical;
  double height;
  double rotation;
  double widthFactor;
  double width;
};
// Where the text is drawn: the left end of its baseline, its height and its rotation
// (with the cosine and sine of its radians, rotation · pi / 180).
struct TextPlacement {
  double x, y;
  double height;
  double rotation;
  double cosine, sine;
};
void PlaceText(const TextPlacementInput* in, TextPlacement* out);

// --- MTEXT layout --------------------------------------------------------------------------

struct MTextFrame {
  double x, y;            // 10/20
  double height;          // 40, the capitals' height
  double rotation;        // degrees, from 11/21 when given, else 50
  double referenceWidth;  // 41; 0 or less: no wrapping
  double lineSpacing;     // 44, a factor; 0 or less counts as 1
  int32_t attachment;     // 71: 1 top left .. 9 bottom right; others count as 1
};
// One line of an MTEXT: its code points, the left end of its baseline and its width in
// capital heights (TextWidth of its code points).
struct MTextLine {
  int32_t first;
  int32_t count;
  double x, y;
  double width;
};
// Breaks the code points into lines (at '\n', and at spaces where a line is wider than
// the reference width) and places each line by the attachment point, the line spacing
// (5/3 of the height times the factor, baseline to baseline) and the rotation. Writes at
// most maxLines lines and returns their count; empty lines are counted but not written
// (they only take their room).
int32_t LayoutMText(const MTextFrame* frame, const uint32_t* codes, int32_t count,
                    MTextLine* lines, int32_t maxLines);
