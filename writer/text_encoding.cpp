// The HEADER of a save in the CAD drawing mode: besides the extents, the variables that
// tell a reader how the texts are encoded. Texts are written as the drawing stores them;
// a CAD-mode load stores them as UTF-8, which files from AC1021 on hold.
#include "host/records.h"
#include "host/status.h"
#include "reader/context.h"
#include "writer/writer.h"

namespace {

// Whether the text holds bytes above 0x7F, and whether it is then valid UTF-8.
void Classify(const char* text, bool* high, bool* utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    *high = true;
    int32_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0) {
      *utf8 = false;
      return;
    }
    for (int32_t i = 1; i < n; ++i) {
      if ((p[i] & 0xC0) != 0x80) {
        *utf8 = false;
        return;
      }
    }
    p += n;
  }
}

}  // namespace

int32_t WriteCadHeader(DxfWriter* state, const VkPoint* min, const VkPoint* max) {
  bool high = false;
  bool utf8 = true;
  const GrowableArray* objects = &state->drawing->objects;
  for (int32_t i = 0; i < objects->count && utf8; ++i) {
    const auto* text = static_cast<const StoredText*>(vkArrayGet(objects, i));
    if (text && text->header.kind == kObjectText && text->text) Classify(text->text, &high, &utf8);
  }
  // UTF-8 texts make the file one of AC1021 or later; any other bytes are taken, as the
  // painter takes them, for Windows-1252.
  int32_t status = WriteFormatted(state, "0\nSECTION\n2\nHEADER\n");
  if (status == kStatusOk && high && utf8) status = WriteFormatted(state, "9\n$ACADVER\n1\nAC1021\n");
  if (status == kStatusOk) status = WriteFormatted(state, "9\n$DWGCODEPAGE\n3\nANSI_1252\n");
  if (status != kStatusOk) return status;
  return WriteFormatted(state,
                        "9\n$EXTMIN\n10\n%f\n20\n%f\n30\n%f\n"
                        "9\n$EXTMAX\n10\n%f\n20\n%f\n30\n%f\n"
                        "0\nENDSEC\n",
                        min->x, min->y, min->z, max->x, max->y, max->z);
}
