// The four emitters: each adds one object with its pen (and brush or font) to a drawing.
// The entity readers, the polyline readers and the INSERT expansion all go through them,
// so the probe guard and the clip test are applied in exactly one place per object kind.
// The clip test drops nothing: an object outside the header's extents is added, and the
// load then takes the drawing's extents from its geometry.
#include <math.h>
#include <string.h>

#include "entities/entities.h"
#include "entities/text_layout.h"
#include "host/records.h"
#include "host/rk.h"
#include "host/status.h"

namespace {

enum : int32_t {
  kFormatField = 1,
  kPenSolid = 0,
  kPenWidth = 1,
};

constexpr char kFontFaceName[] = "Arial";

// The font of every text, plain and underlined: size 68, format 1, all zero but the
// underline byte, face name "Arial". Handed to the kernel as they stand, never written.
constexpr FontRecord MakeTextFont(uint8_t underline) {
  FontRecord font{};
  font.size = sizeof font;
  font.format = kFormatField;
  font.underline = underline;
  for (size_t i = 0; i < sizeof kFontFaceName; ++i) font.faceName[i] = kFontFaceName[i];
  return font;
}
constexpr FontRecord kTextFonts[2] = {MakeTextFont(0), MakeTextFont(1)};

// A probe that already has its extents from the HEADER needs no objects of the main drawing.
bool ProbeKnowsExtents(const DxfLoadContext* context) {
  return context->probe && context->extentsKnown && context->mainDrawing;
}

// A solid pen, one unit wide, in the colour's GDI value; its index, or -1.
int32_t AddPen(VectorDrawing* drawing, uint32_t rgb) {
  PenRecord pen;
  memset(&pen, 0, sizeof pen);
  pen.size = sizeof pen;
  pen.format = kFormatField;
  pen.style = kPenSolid;
  pen.widthX = kPenWidth;
  pen.widthY = 0;
  pen.colour = rgb;
  return vkAddPen(drawing, &pen);
}

// A solid brush in the colour, or a hollow one (colour 0); its index, or -1.
int32_t AddBrush(VectorDrawing* drawing, int32_t filled, uint32_t rgb);

// The pen, or the brush (kind 1 solid, 2 hollow), of a palette colour in the drawing: for
// the main drawing, the index an add of it returned before, else added now (-1 when that
// fails).
enum : int32_t { kMemoPen = 0, kMemoSolidBrush = 1, kMemoHollowBrush = 2 };
int32_t PenOrBrush(DxfLoadContext* context, VectorDrawing* drawing, int32_t kind, int32_t color) {
  const uint32_t rgb = ColorIndexToRgb(color);
  auto add = [&]() { return kind == kMemoPen ? AddPen(drawing, rgb) : AddBrush(drawing, kind == kMemoSolidBrush, rgb); };
  if (drawing != &context->drawing || color < 0 || color >= kMainMemoColours) return add();
  // Equal records share the first one's index, which stays the same for the whole load;
  // a hollow brush is the same for every colour.
  int32_t& known = context->mainMemo[kind][kind == kMemoHollowBrush ? 0 : color];
  if (known == 0) {
    const int32_t index = add();
    if (index < 0) return index;
    known = index + 1;
  }
  return known - 1;
}

int32_t AddBrush(VectorDrawing* drawing, int32_t filled, uint32_t rgb) {
  BrushRecord brush;
  memset(&brush, 0, sizeof brush);
  brush.size = sizeof brush;
  brush.format = kFormatField;
  brush.style = filled ? kBrushSolid : kBrushHollow;
  brush.colour = filled ? rgb : 0;
  brush.hatch = 0;
  return vkAddBrush(drawing, &brush);
}

// A rotation in whole degrees, truncated toward zero. A rotation too large for an int32 is
// already a whole number of degrees and is taken modulo a full turn; one that is not a
// number (or infinite) is no rotation.
int32_t TruncateDegrees(float degrees) {
  if (!isfinite(degrees)) return 0;
  constexpr float kInt32Limit = 2147483648.0f;
  if (degrees >= kInt32Limit || degrees <= -kInt32Limit) degrees = fmodf(degrees, 360.0f);
  return static_cast<int32_t>(degrees);
}

// A point's coordinates into a record's slot, as vkPointCopy copies them (nothing for a
// missing point; the slot's unused last bytes stay as they are), without a kernel call.
void CopyPoint(VkPoint* target, const VkPoint* source) {
  if (!source) return;
  target->x = source->x;
  target->y = source->y;
  target->z = source->z;
}

void FillHeader(ObjectHeader* header, int32_t size, int32_t kind, int32_t color) {
  header->size = size;
  header->kind = kind;
  header->colour = color;
  header->reserved = 0;
}

}  // namespace

int32_t EmitLine(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* start,
                 const VkPoint* end, int32_t color) {
  // A run of one line: both ends tested, its own pen.
  int32_t pen = -1;
  return EmitRunLine(context, drawing, start, end, color, &pen, 1);
}

int32_t EmitRunLine(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* start,
                    const VkPoint* end, int32_t color, int32_t* pen, int32_t testStart) {
  if (ProbeKnowsExtents(context)) return kStatusOk;
  ClipTest(context, drawing, testStart ? start : nullptr, end, nullptr, nullptr);

  // Equal pens share the first one's index, so the run's pen is the one each line would add.
  if (*pen < 0) {
    *pen = PenOrBrush(context, drawing, kMemoPen, color);
    if (*pen == -1) return kStatusNoMemory;
  }

  LineObjectRecord record;
  memset(&record, 0, sizeof record);
  FillHeader(&record.header, sizeof record, kObjectLine, color);
  CopyPoint(&record.start, start);
  CopyPoint(&record.end, end);
  record.pen = *pen;
  return vkAddLine(drawing, &record);
}

namespace {

// *pen and *hollowBrush are the arc's pen and brush when known, else -1 and set here.
int32_t AddArc(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* centre,
               float horizontal, float vertical, const VkPoint* start, const VkPoint* end,
               int32_t color, int32_t* pen, int32_t* hollowBrush) {
  if (*pen < 0) {
    *pen = PenOrBrush(context, drawing, kMemoPen, color);
    if (*pen == -1) return kStatusNoMemory;
  }
  if (*hollowBrush < 0) {
    *hollowBrush = PenOrBrush(context, drawing, kMemoHollowBrush, color);
    if (*hollowBrush == -1) return kStatusNoMemory;
  }

  // A whole ellipse leaves both end point slots zero.
  ArcObjectRecord record;
  memset(&record, 0, sizeof record);
  FillHeader(&record.header, sizeof record, kObjectArc, color);
  CopyPoint(&record.centre, centre);
  if (start && end) {
    CopyPoint(&record.start, start);
    CopyPoint(&record.end, end);
    record.whole = 0;
  } else {
    record.whole = 1;
  }
  record.semiAxes.x = horizontal;
  record.semiAxes.y = vertical;
  record.semiAxes.z = 0.0f;
  record.pen = *pen;
  record.brush = *hollowBrush;
  return vkAddArc(drawing, &record);
}

}  // namespace

int32_t EmitArc(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* centre,
                float horizontal, float vertical, const VkPoint* start, const VkPoint* end,
                int32_t color) {
  // An arc alone: its own pen and brush.
  int32_t pen = -1;
  int32_t hollowBrush = -1;
  return EmitRunArc(context, drawing, centre, horizontal, vertical, start, end, color, &pen, &hollowBrush);
}

int32_t EmitRunArc(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* centre,
                   float horizontal, float vertical, const VkPoint* start, const VkPoint* end,
                   int32_t color, int32_t* pen, int32_t* hollowBrush) {
  if (ProbeKnowsExtents(context)) return kStatusOk;
  // Only the centre is tested: an arc that reaches beyond the box still leaves it standing.
  ClipTest(context, drawing, centre, nullptr, nullptr, nullptr);
  return AddArc(context, drawing, centre, horizontal, vertical, start, end, color, pen, hollowBrush);
}

int32_t EmitArcByEnds(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* centre,
                      float horizontal, float vertical, const VkPoint* start, const VkPoint* end,
                      int32_t color) {
  if (ProbeKnowsExtents(context)) return kStatusOk;
  ClipTest(context, drawing, start, end, nullptr, nullptr);
  int32_t pen = -1;
  int32_t hollowBrush = -1;
  return AddArc(context, drawing, centre, horizontal, vertical, start, end, color, &pen, &hollowBrush);
}

int32_t EmitPolygon(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* c1,
                    const VkPoint* c2, const VkPoint* c3, const VkPoint* c4, int32_t filled,
                    int32_t color) {
  if (ProbeKnowsExtents(context)) return kStatusOk;
  ClipTest(context, drawing, c1, c2, c3, c4);

  const int32_t pen = PenOrBrush(context, drawing, kMemoPen, color);
  if (pen == -1) return kStatusNoMemory;
  const int32_t brush = PenOrBrush(context, drawing, filled ? kMemoSolidBrush : kMemoHollowBrush, color);
  if (brush == -1) return kStatusNoMemory;

  PolygonObjectRecord record;
  memset(&record, 0, sizeof record);
  FillHeader(&record.header, sizeof record, kObjectPolygon, color);
  CopyPoint(&record.corners[0], c1);
  CopyPoint(&record.corners[1], c2);
  CopyPoint(&record.corners[2], c3);
  CopyPoint(&record.corners[3], c4);
  record.pen = pen;
  record.brush = brush;
  return vkAddPolygon(drawing, &record);
}

namespace {

// The font and the text object of a text whose bytes (length of them, without the
// terminating zero) are final; the kernel keeps a copy of its own. width is the room its
// letters take in capital heights, or below 0 to be measured from its bytes.
int32_t AddTextObject(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* insertion,
                      float height, float rotation, int32_t underline, const char* text, size_t length,
                      double width, int32_t color) {
  const int32_t n = static_cast<int32_t>(length) + 1;
  const uint32_t rgb = ColorIndexToRgb(color);

  const int32_t fontIndex = vkAddFont(drawing, &kTextFonts[underline ? 1 : 0]);
  if (fontIndex == -1) return kStatusNoMemory;

  TextObjectRecord record;
  memset(&record, 0, sizeof record);
  FillHeader(&record.header, sizeof record, kObjectText, color);
  CopyPoint(&record.insertion, insertion);
  record.textColour = rgb;
  record.reserved36 = 0;
  record.font = fontIndex;
  record.estimatedWidth = static_cast<float>((static_cast<double>(n) * height - 1.0) * 0.5);
  record.height = height;
  record.reserved52 = 0;
  record.reserved56 = 0;
  record.rotation = TruncateDegrees(rotation);
  record.text = text;

  const int32_t status = vkAddText(drawing, &record);
  // Cad mode frames the main drawing by its texts' boxes too.
  if (status == 1 && context->drawMode == kDrawCad && drawing == &context->drawing) {
    NoteTextBox(context, &record, width >= 0 ? width : TextBytesWidth(text));
  }
  return status;
}

}  // namespace

int32_t EmitText(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* insertion,
                 float height, float rotation, int32_t underline, const char* text, int32_t color) {
  if (ProbeKnowsExtents(context)) return kStatusOk;
  // Only the insertion point is tested, whatever the text's length.
  ClipTest(context, drawing, insertion, nullptr, nullptr, nullptr);

  // The kernel keeps a copy of its own; this one lives only around vkAddText.
  char* copy = DrawingTextCopy(context, drawing, text);
  if (!copy) return kStatusNoMemory;
  const int32_t status =
      AddTextObject(context, drawing, insertion, height, rotation, underline, copy, strlen(copy), -1, color);
  rkFree(copy);
  return status;
}

int32_t EmitFinalText(DxfLoadContext* context, VectorDrawing* drawing, const VkPoint* insertion,
                      float height, float rotation, int32_t underline, const char* text, size_t length,
                      double width, int32_t color) {
  if (ProbeKnowsExtents(context)) return kStatusOk;
  ClipTest(context, drawing, insertion, nullptr, nullptr, nullptr);
  return AddTextObject(context, drawing, insertion, height, rotation, underline, text, length, width, color);
}
