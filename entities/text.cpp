// TEXT and MTEXT: one text object each, in "Arial", underlined when the text begins with
// the control code %%U. Alignment, style, width factor and obliquing are dropped; of an
// MTEXT only group 1 counts, and its formatting codes stay in the text as characters.
#include <stddef.h>

#include "entities/entities.h"
#include "entities/registry.h"
#include "host/status.h"
#include "reader/groups.h"

namespace {

constexpr char kUnderlineCode[] = "%%U";
enum : int32_t { kUnderlineCodeLength = sizeof kUnderlineCode - 1 };

struct TextState {
  char text[kTextBufferSize];  // 1, blanks kept
  VkPoint insertion;           // 10, 20, 30
  float height;                // 40
  float rotation;              // 50, degrees
};

constexpr GroupField kTextFields[] = {
    {1, kFieldText, offsetof(TextState, text)},
    {10, kFieldFloat, offsetof(TextState, insertion) + offsetof(VkPoint, x)},
    {20, kFieldFloat, offsetof(TextState, insertion) + offsetof(VkPoint, y)},
    {30, kFieldFloat, offsetof(TextState, insertion) + offsetof(VkPoint, z)},
    {40, kFieldFloat, offsetof(TextState, height)},
    {50, kFieldFloat, offsetof(TextState, rotation)},
};
constexpr GroupTable kTextTable = MakeGroupTable(kTextFields);

bool StartsWithUnderline(const char* text) {
  for (int32_t i = 0; i < kUnderlineCodeLength; ++i) {
    char c = text[i];  // a shorter text ends at its terminator, which matches nothing
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kUnderlineCode[i]) return false;
  }
  return true;
}

}  // namespace

int32_t ReadTextEntity(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing,
                       int32_t row) {
  // CAD-faithful drawing places texts and lays out MTEXT (cad_text.cpp).
  if (context->drawMode == kDrawCad) {
    return RowKind(row) == kEntityMText ? ReadCadMTextEntity(reader, context, drawing, row)
                                        : ReadCadTextEntity(reader, context, drawing, row);
  }
  TextState state = {};
  int32_t color = 0;
  const int32_t status = ReadColoredTableEntity(reader, context, &kTextTable,
                                                &state, nullptr, &color);
  if (status != kStatusOk) return status;
  if (color < 0 || state.text[0] == '\0') return kStatusOk;

  const int32_t underline = StartsWithUnderline(state.text) ? 1 : 0;
  const char* text = underline ? state.text + kUnderlineCodeLength : state.text;
  return EmitText(context, drawing, &state.insertion, state.height, state.rotation, underline,
                  text, color);
}
