// TEXT, ATTRIB and MTEXT as CAD programs draw them: special characters resolved, TEXT and
// ATTRIB placed by their justification, MTEXT broken into lines placed by its attachment
// point, each line one text object.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "entities/curves.h"
#include "entities/entities.h"
#include "entities/object_plane.h"
#include "entities/text_layout.h"
#include "host/limits.h"
#include "host/rk.h"
#include "host/status.h"
#include "reader/groups.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
enum : int32_t {
  kAttribInvisible = 1,     // bit of an ATTRIB's group 70
  kMTextInlineContent = 1024,  // content bytes held without an allocation of their own
  kMTextShortContent = 256,    // content bytes whose code points and lines need no allocation
};

struct PlacedTextState {
  char text[kTextBufferSize];  // 1, blanks kept (first: the rest is cleared apart from it)
  VkPoint insertion;           // 10, 20, 30
  VkPoint alignment;           // 11, 21, 31
  float height;                // 40
  float widthFactor;           // 41
  float rotation;              // 50, degrees
  float oblique;               // 51, degrees; the painter has no slant
  int32_t flags;               // 70 of an ATTRIB
  int32_t horizontal;          // 72
  int32_t vertical;            // 73 of a TEXT
  int32_t attribVertical;      // 74 of an ATTRIB (its 73 is the field length)
  int32_t alignGiven;          // 1 once 11 or 21 was read
  float extrusion[3];          // 210, 220, 230
};
static_assert(offsetof(PlacedTextState, text) == 0);

constexpr GroupField kPlacedTextFields[] = {
    {1, kFieldText, offsetof(PlacedTextState, text)},
    {10, kFieldFloat, offsetof(PlacedTextState, insertion) + offsetof(VkPoint, x)},
    {20, kFieldFloat, offsetof(PlacedTextState, insertion) + offsetof(VkPoint, y)},
    {30, kFieldFloat, offsetof(PlacedTextState, insertion) + offsetof(VkPoint, z)},
    {11, kFieldFloat, offsetof(PlacedTextState, alignment) + offsetof(VkPoint, x)},
    {21, kFieldFloat, offsetof(PlacedTextState, alignment) + offsetof(VkPoint, y)},
    {31, kFieldFloat, offsetof(PlacedTextState, alignment) + offsetof(VkPoint, z)},
    {40, kFieldFloat, offsetof(PlacedTextState, height)},
    {41, kFieldFloat, offsetof(PlacedTextState, widthFactor)},
    {50, kFieldFloat, offsetof(PlacedTextState, rotation)},
    {51, kFieldFloat, offsetof(PlacedTextState, oblique)},
    {70, kFieldInt, offsetof(PlacedTextState, flags)},
    {72, kFieldInt, offsetof(PlacedTextState, horizontal)},
    {73, kFieldInt, offsetof(PlacedTextState, vertical)},
    {74, kFieldInt, offsetof(PlacedTextState, attribVertical)},
    {210, kFieldFloat, offsetof(PlacedTextState, extrusion) + 0 * sizeof(float)},
    {220, kFieldFloat, offsetof(PlacedTextState, extrusion) + 1 * sizeof(float)},
    {230, kFieldFloat, offsetof(PlacedTextState, extrusion) + 2 * sizeof(float)},
};
constexpr GroupTable kPlacedTextTable = HookOnly(MakeGroupTable(kPlacedTextFields), {11, 21});

int32_t NoteAlignment(void* state, int32_t code) {
  if (code == 11 || code == 21) static_cast<PlacedTextState*>(state)->alignGiven = 1;
  return kStatusOk;
}

// One line of code points drawn from the left end of its baseline; width is the TextWidth
// of its code points. A text object holds at most kTextBufferSize - 1 bytes (what a DXF
// value line holds, so that a saved drawing reads back whole): a longer line goes on in
// further objects along the same baseline.
int32_t EmitLineOfText(DxfLoadContext* context, VectorDrawing* drawing, const uint32_t* codes,
                       int32_t count, double width, double x, double y, float z, double height,
                       double rotation, int32_t underline, int32_t color) {
  if (count > kTextLineCodePoints) count = kTextLineCodePoints;
  int32_t status = kStatusOk;
  int32_t first = 0;
  while (first < count && status == kStatusOk) {
    char bytes[kTextBufferSize];
    int32_t taken = 0;
    const int32_t used = EncodeUtf8(codes + first, count - first, bytes, sizeof bytes, &taken);
    if (taken == 0) break;
    // The room the piece's letters take: the line's own when the piece is all of it.
    const double letters = taken == count ? width : TextWidth(codes + first, taken);
    if (used > 0) {
      VkPoint at{};
      at.x = static_cast<float>(x);
      at.y = static_cast<float>(y);
      at.z = z;
      // The line is final: converted from the file's code page and its escapes decoded
      // when its value was read, so nothing in it is converted or decoded again.
      status = EmitFinalText(context, drawing, &at, static_cast<float>(height), static_cast<float>(rotation),
                             underline, bytes, static_cast<size_t>(used), letters, color);
    }
    first += taken;
    if (first >= count) break;  // no piece follows: nowhere further to go
    const double radians = rotation * kPi / 180.0;
    const double advance = letters * height;
    double s, c;
    CurveSinCos(radians, &s, &c);
    x += advance * c;
    y += advance * s;
  }
  return status;
}

int32_t ReadPlacedText(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                       int32_t attribute) {
  // The value's room is written before it is read: only what follows it is cleared.
  PlacedTextState state;
  state.text[0] = '\0';
  memset(reinterpret_cast<char*>(&state) + sizeof state.text, 0, sizeof state - sizeof state.text);
  state.widthFactor = 1.0f;
  state.extrusion[2] = 1.0f;
  int32_t color = 0;
  const int32_t status = ReadColoredTableEntity(reader, context, &kPlacedTextTable, &state, NoteAlignment, &color);
  if (status != kStatusOk) return status;
  if (color < 0 || state.text[0] == '\0') return kStatusOk;
  if (attribute && (state.flags & kAttribInvisible)) return kStatusOk;

  uint32_t codes[kTextBufferSize];
  int32_t underline = 0;
  // The value as UTF-8, from the file's code page and with its escapes decoded.
  char* owned = nullptr;
  const char* utf8 = DrawingText(context, &context->drawing, state.text, &owned);
  if (!utf8) return NoteStatus(context, kStatusNoMemory);
  const int32_t count = DecodeTextValue(utf8, codes, kTextBufferSize, &underline);
  rkFree(owned);
  TextPlacementInput in{};
  in.x = state.insertion.x;
  in.y = state.insertion.y;
  in.alignX = state.alignment.x;
  in.alignY = state.alignment.y;
  in.hasAlign = state.alignGiven;
  in.horizontal = state.horizontal;
  in.vertical = attribute ? state.attribVertical : state.vertical;
  in.height = state.height;
  in.rotation = state.rotation;
  in.widthFactor = state.widthFactor;
  in.width = TextWidth(codes, count);
  TextPlacement out{};
  PlaceText(&in, &out);
  if (!isfinite(out.x) || !isfinite(out.y) || !isfinite(out.height) || !isfinite(out.rotation)) {
    return kStatusOk;
  }

  // The placement is in the text's own plane; seen from above, a plane facing down shows
  // the text mirrored, which a text object cannot be: it becomes the same text read the
  // usual way over the same stretch of the baseline.
  const double extrusion[3] = {state.extrusion[0], state.extrusion[1], state.extrusion[2]};
  ObjectPlane plane;
  MakeObjectPlane(extrusion, state.insertion.z, &plane);
  const VkPoint at = PlaneToWorld(&plane, out.x, out.y);
  // The baseline's direction in the world, seen from above.
  const double dx = out.cosine * plane.axes.ax[0] + out.sine * plane.axes.ay[0];
  const double dy = out.cosine * plane.axes.ax[1] + out.sine * plane.axes.ay[1];
  // A baseline along +x, as most texts have, is the angle atan2 gives it, ±0, without a call.
  double rotation = dy == 0.0 && dx > 0.0 ? dy * 180.0 / kPi
                    : (dx != 0 || dy != 0) ? atan2(dy, dx) * 180.0 / kPi
                                           : out.rotation;
  double x = at.x, y = at.y;
  if (PlaneSeenFromBelow(&plane)) {
    const double run = in.width * out.height;
    const double length = sqrt(dx * dx + dy * dy);
    if (length > 0) {
      x += run * dx / length;
      y += run * dy / length;
    }
    rotation += 180.0;
  }
  if (rotation >= 360.0) rotation -= 360.0;
  if (rotation <= -360.0) rotation += 360.0;
  return EmitLineOfText(context, drawing, codes, count, in.width, x, y, at.z, out.height, rotation,
                        underline, color);
}

struct MTextState {
  char chunk[kTextBufferSize];  // the latest 1 or 3, blanks kept
  VkPoint insertion;            // 10, 20, 30
  VkPoint direction;            // 11, 21, 31
  float height;                 // 40
  float referenceWidth;         // 41
  float lineSpacing;            // 44
  float rotation;               // 50, degrees
  int32_t attachment;           // 71
  int32_t directionGiven;       // 1 once 11 or 21 was read
  char* content;                // groups 3 and 1 in file order, zero-terminated
  int32_t length;
  int32_t capacity;             // bytes of content, the terminating zero included
  char inlineContent[kMTextInlineContent];  // the content while it fits
};

constexpr GroupField kMTextFields[] = {
    {1, kFieldText, offsetof(MTextState, chunk)},
    {3, kFieldText, offsetof(MTextState, chunk)},
    {10, kFieldFloat, offsetof(MTextState, insertion) + offsetof(VkPoint, x)},
    {20, kFieldFloat, offsetof(MTextState, insertion) + offsetof(VkPoint, y)},
    {30, kFieldFloat, offsetof(MTextState, insertion) + offsetof(VkPoint, z)},
    {11, kFieldFloat, offsetof(MTextState, direction) + offsetof(VkPoint, x)},
    {21, kFieldFloat, offsetof(MTextState, direction) + offsetof(VkPoint, y)},
    {31, kFieldFloat, offsetof(MTextState, direction) + offsetof(VkPoint, z)},
    {40, kFieldFloat, offsetof(MTextState, height)},
    {41, kFieldFloat, offsetof(MTextState, referenceWidth)},
    {44, kFieldFloat, offsetof(MTextState, lineSpacing)},
    {50, kFieldFloat, offsetof(MTextState, rotation)},
    {71, kFieldInt, offsetof(MTextState, attachment)},
};
constexpr GroupTable kMTextTable = HookOnly(MakeGroupTable(kMTextFields), {1, 3, 11, 21});

// Appends each text chunk to the content as it comes (beyond the limit it is dropped).
int32_t CollectContent(void* state, int32_t code) {
  auto* s = static_cast<MTextState*>(state);
  if (code == 11 || code == 21) s->directionGiven = 1;
  if (code != 1 && code != 3) return kStatusOk;
  const int32_t n = static_cast<int32_t>(strlen(s->chunk));
  const int32_t room = kMTextContentLimit - s->length;
  const int32_t taken = n < room ? n : room;
  if (s->length + taken + 1 > s->capacity) {
    // Grown by doubling, up to the limit.
    int32_t capacity = s->capacity;
    while (capacity < s->length + taken + 1) capacity *= 2;
    if (capacity > kMTextContentLimit + 1) capacity = kMTextContentLimit + 1;
    char* grown = static_cast<char*>(rkAlloc(static_cast<uint32_t>(capacity)));
    if (!grown) return kStatusNoMemory;
    memcpy(grown, s->content, static_cast<size_t>(s->length) + 1);
    if (s->content != s->inlineContent) rkFree(s->content);
    s->content = grown;
    s->capacity = capacity;
  }
  memcpy(s->content + s->length, s->chunk, static_cast<size_t>(taken));
  s->length += taken;
  s->content[s->length] = '\0';
  return kStatusOk;
}

int32_t DrawMText(DxfLoadContext* context, VectorDrawing* drawing, const MTextState* state,
                  int32_t color, uint32_t* codes, MTextLine* lines, int32_t lineRoom) {
  // The content as UTF-8, from the file's code page and with its escapes decoded (it has no
  // more code points than it had bytes).
  char* owned = nullptr;
  const char* utf8 = DrawingText(context, &context->drawing, state->content, &owned);
  if (!utf8) return NoteStatus(context, kStatusNoMemory);
  const int32_t count = DecodeMTextContent(utf8, codes, state->length + 1);
  rkFree(owned);
  MTextFrame frame{};
  frame.x = state->insertion.x;
  frame.y = state->insertion.y;
  frame.height = state->height;
  frame.rotation = state->rotation;
  if (state->directionGiven && (state->direction.x != 0 || state->direction.y != 0)) {
    frame.rotation = atan2(static_cast<double>(state->direction.y), state->direction.x) * 180.0 / kPi;
  }
  frame.referenceWidth = state->referenceWidth;
  frame.lineSpacing = state->lineSpacing;
  frame.attachment = state->attachment;
  const int32_t lineCount = LayoutMText(&frame, codes, count, lines, lineRoom);
  int32_t status = kStatusOk;
  for (int32_t i = 0; i < lineCount && status == kStatusOk; ++i) {
    if (!isfinite(lines[i].x) || !isfinite(lines[i].y)) continue;
    status = EmitLineOfText(context, drawing, codes + lines[i].first, lines[i].count, lines[i].width,
                            lines[i].x, lines[i].y, state->insertion.z, state->height, frame.rotation, 0,
                            color);
  }
  return status;
}

}  // namespace

int32_t ReadCadTextEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                          int32_t) {
  return ReadPlacedText(reader, context, drawing, 0);
}

int32_t ReadAttribEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                         int32_t) {
  return ReadPlacedText(reader, context, drawing, 1);
}

int32_t ReadCadMTextEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                           int32_t) {
  MTextState state;
  // The content's own room is written before it is read: only what comes before it is
  // cleared.
  memset(&state, 0, offsetof(MTextState, inlineContent));
  state.inlineContent[0] = '\0';
  state.attachment = 1;
  state.lineSpacing = 1.0f;
  state.content = state.inlineContent;
  state.capacity = kMTextInlineContent;
  int32_t color = 0;
  int32_t status = ReadColoredTableEntity(reader, context, &kMTextTable, &state, CollectContent, &color);
  if (status == kStatusOk && color >= 0 && state.length > 0) {
    // Its code points and lines, no more of either than it has bytes: a short content's
    // in room of its own.
    const uint32_t room = static_cast<uint32_t>(state.length) + 1;
    const uint32_t lineLimit = kMTextLineLimit;
    const uint32_t lineRoom = room < lineLimit ? room : lineLimit;
    if (room <= kMTextShortContent) {
      uint32_t codes[kMTextShortContent];
      MTextLine lines[kMTextShortContent];
      status = DrawMText(context, drawing, &state, color, codes, lines, static_cast<int32_t>(lineRoom));
    } else {
      uint32_t* codes = static_cast<uint32_t*>(rkAlloc(sizeof(uint32_t) * room));
      MTextLine* lines = static_cast<MTextLine*>(rkAlloc(sizeof(MTextLine) * lineRoom));
      status = codes && lines ? DrawMText(context, drawing, &state, color, codes, lines,
                                          static_cast<int32_t>(lineRoom))
                              : kStatusNoMemory;
      rkFree(lines);
      rkFree(codes);
    }
  }
  if (state.content != state.inlineContent) rkFree(state.content);
  return status;
}
