// The section parser: walks the file section by section and hands each part to its
// reader. It is forgiving: whatever it does not know is skipped pair by pair, and only a
// file that ends before its EOF marker (or a refused allocation) fails the parse.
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

void ReadTables(GroupReader* reader, DxfLoadContext* context, Pair* pair) {
  for (;;) {
    if (Next(reader, context, pair) != kStatusOk) return;
    if (pair->code == 0 && EqualsNoCase(pair->value, "LAYER")) {
      if (NoteStatus(context, ReadLayerTable(reader, context)) != kStatusOk) return;
      // Only the first LAYER table is read; a file that ends in the rest of the section
      // fails at the parser's next read.
      SkipRestOfSection(reader);
      return;
    }
    if (pair->code == 0 && EqualsNoCase(pair->value, "ENDSEC")) return;
  }
}

void ReadBlocks(GroupReader* reader, DxfLoadContext* context, Pair* pair) {
  if (Next(reader, context, pair) != kStatusOk) return;
  for (;;) {
    if (EqualsNoCase(pair->value, "ENDSEC")) return;
    if (EqualsNoCase(pair->value, "BLOCK")) {
      if (NoteStatus(context, ReadBlock(reader, context)) != kStatusOk) return;
    }
    if (Next(reader, context, pair) != kStatusOk) return;
  }
}

void ReadEntities(GroupReader* reader, DxfLoadContext* context, Pair* pair) {
  if (Next(reader, context, pair) != kStatusOk) return;
  for (;;) {
    if (EqualsNoCase(pair->value, "ENDSEC")) return;
    const int32_t row = FindDispatchRow(pair->value);
    if (row >= 0) {
      // A reader's failure does not end the section; a refused allocation ends the parse.
      NoteStatus(context, kEntityDispatchTable[row].reader(reader, context, &context->drawing, row));
      if (Failed(context)) return;
    }
    if (Next(reader, context, pair) != kStatusOk) return;
  }
}

// One section, from the pair after "SECTION". Returns the HEADER reader's status when the
// section was a HEADER, else 0.
int32_t ReadSection(GroupReader* reader, DxfLoadContext* context, Pair* pair) {
  if (Next(reader, context, pair) != kStatusOk) return 0;
  for (;;) {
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
    if (Next(reader, context, pair) != kStatusOk) return 0;
  }
}

}  // namespace

int32_t ParseSections(GroupReader* reader, DxfLoadContext* context) {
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
