// The section parser: walks the file section by section and hands each part to its
// reader. It is forgiving: whatever it does not know is skipped pair by pair, and only a
// file that ends before its EOF marker (or a refused allocation) fails the parse.
//
// Inside a section a value is a keyword (an entity's name, BLOCK, ENDSEC) only under group
// code 0: a layer named TEXT, a hatch pattern named SOLID or an attribute whose value is
// ENDSEC is data. Between sections, and for the section's name after "SECTION", the value
// decides whatever its code.
#include <string.h>

#include "host/status.h"
#include "reader/context.h"

namespace {

struct Pair {
  int32_t code;
  char value[kTextBufferSize];
};

int32_t Next(GroupReader* reader, DxfLoadContext* context, Pair* pair) {
  return ReadNextPair(reader, context, &pair->code, pair->value);
}

bool Failed(const DxfLoadContext* context) { return context->failure != kStatusOk; }

// A pair that starts something: group code 0 and the keyword.
bool IsKeyword(const Pair* pair, const char* keyword) {
  return pair->code == 0 && EqualsNoCase(pair->value, keyword);
}

enum : int32_t { kCommentCode = 999 };

void ReadTables(GroupReader* reader, DxfLoadContext* context, Pair* pair) {
  for (;;) {
    if (Next(reader, context, pair) != kStatusOk) return;
    if (IsKeyword(pair, "LAYER")) {
      if (NoteStatus(context, ReadLayerTable(reader, context)) != kStatusOk) return;
      // Only the first LAYER table is read; a file that ends in the rest of the section
      // fails at the parser's next read.
      SkipRestOfSection(reader);
      return;
    }
    if (IsKeyword(pair, "ENDSEC")) return;
  }
}

void ReadBlocks(GroupReader* reader, DxfLoadContext* context, Pair* pair) {
  if (Next(reader, context, pair) != kStatusOk) return;
  for (;;) {
    if (IsKeyword(pair, "ENDSEC")) return;
    if (IsKeyword(pair, "BLOCK")) {
      if (NoteStatus(context, ReadBlock(reader, context)) != kStatusOk) return;
    }
    if (Next(reader, context, pair) != kStatusOk) return;
  }
}

void ReadEntities(GroupReader* reader, DxfLoadContext* context, Pair* pair) {
  if (Next(reader, context, pair) != kStatusOk) return;
  for (;;) {
    if (IsKeyword(pair, "ENDSEC")) return;
    const int32_t passOver = context->drawMode == kDrawCad ? 0 : kRowCadOnly;
    const int32_t row = pair->code == 0 ? FindDispatchRow(pair->value, passOver) : -1;
    if (row >= 0) {
      // A reader's failure does not end the section; a refused allocation ends the parse.
      NoteStatus(context, kEntityDispatchTable[row].reader(reader, context, &context->drawing, row));
      if (Failed(context)) return;
    }
    if (Next(reader, context, pair) != kStatusOk) return;
  }
}

// One section, from the pair after "SECTION". Returns the HEADER reader's status when the
// section was a HEADER, else 0. The section's name is the first pair after "SECTION" that
// is not a comment, whatever its code; in a section of another name the pairs are skipped
// up to a 0/ENDSEC, and a 0 pair naming one of the four sections starts that one there.
int32_t ReadSection(GroupReader* reader, DxfLoadContext* context, Pair* pair) {
  if (Next(reader, context, pair) != kStatusOk) return 0;
  bool namePair = true;
  for (;;) {
    if (namePair || pair->code == 0) {
      if (EqualsNoCase(pair->value, "ENDSEC")) return 0;
      if (EqualsNoCase(pair->value, "HEADER")) return NoteStatus(context, ReadHeaderSection(reader, context));
      if (EqualsNoCase(pair->value, "TABLES")) {
        ReadTables(reader, context, pair);
        return 0;
      }
      if (EqualsNoCase(pair->value, "BLOCKS")) {
        ReadBlocks(reader, context, pair);
        return 0;
      }
      if (EqualsNoCase(pair->value, "ENTITIES")) {
        ReadEntities(reader, context, pair);
        return 0;
      }
    }
    if (pair->code != kCommentCode) namePair = false;
    if (Next(reader, context, pair) != kStatusOk) return 0;
  }
}

}  // namespace

int32_t ParseSections(GroupReader* reader, DxfLoadContext* context) {
  // The main drawing starts empty: no pen or brush of it is known yet.
  memset(context->mainMemo, 0, sizeof context->mainMemo);
  Pair pair;
  if (Next(reader, context, &pair) != kStatusOk) return kStatusReadFailed;
  for (;;) {
    if (EqualsNoCase(pair.value, "EOF")) return kStatusOk;
    if (EqualsNoCase(pair.value, "SECTION")) {
      const int32_t header = ReadSection(reader, context, &pair);
      if (Failed(context)) return context->failure;
      // A probe reads nothing after a HEADER section that gave both extents.
      if (header == kStatusOk && context->extentsKnown && context->probe) return kStatusOk;
    }
    if (Next(reader, context, &pair) != kStatusOk) return kStatusReadFailed;
  }
}
