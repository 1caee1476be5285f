// The read driver: one load context, one group reader, one parse.
#include <math.h>
#include <string.h>

#include "host/rk.h"
#include "host/status.h"
#include "reader/context.h"
#include "reader/layer_index.h"
#include "reader/name_index.h"

namespace {

void EmptyState(DxfLoadContext* context) {
  context->probe = 0;
  context->mainDrawing = 0;
  context->extentsKnown = 0;
  context->extentsStale = 0;
  context->framedByGeometry = 0;
  context->blocks = nullptr;
  context->blockCount = 0;
  context->blockCapacity = 0;
  context->hiddenLayers = 0;
  context->expansionLeft = kExpansionBudget;
  context->failure = kStatusOk;
  context->heldPair = 0;
  context->heldCode = 0;
  context->heldValue[0] = '\0';
  context->dimArrowSize = kHeaderValueAbsent;
  context->dimScale = kHeaderValueAbsent;
  context->textBoxes = TextBoxes{};
  for (int i = 0; i < 3; ++i) {
    context->textBoxes.min[i] = HUGE_VAL;
    context->textBoxes.max[i] = -HUGE_VAL;
  }
  vkArrayInit(&context->layers, kLayerElementSize, kLayerGrowthStep);
  vkDrawingInit(&context->drawing);
}

// Passes over a UTF-8 byte-order mark at the file's position, or leaves the position where
// it was: 1, or -7 when the file cannot be read.
int32_t SkipByteOrderMark(int32_t file) {
  const int32_t start = rkSeek(file, 0, 1);
  if (start < 0) return kStatusOk;  // a file that cannot tell its position is read as it is
  char bytes[kUtf8ByteOrderMarkSize];
  const int32_t got = rkRead(file, bytes, kUtf8ByteOrderMarkSize);
  if (got < 0) return kStatusReadFailed;
  if (got == kUtf8ByteOrderMarkSize && memcmp(bytes, kUtf8ByteOrderMark, kUtf8ByteOrderMarkSize) == 0) {
    return kStatusOk;
  }
  return rkSeek(file, start, 0) == start ? kStatusOk : kStatusReadFailed;
}

// Passes over the sentinel of a binary file at the file's position: 1 when it was there,
// 0 when the file is text (the position is left where it was), -7 when the file cannot be
// read.
int32_t SkipBinarySentinel(int32_t file) {
  const int32_t start = rkSeek(file, 0, 1);
  if (start < 0) return 0;
  char bytes[kBinaryDxfSentinelSize];
  const int32_t got = rkRead(file, bytes, kBinaryDxfSentinelSize);
  if (got < 0) return kStatusReadFailed;
  if (got == kBinaryDxfSentinelSize && memcmp(bytes, kBinaryDxfSentinel, kBinaryDxfSentinelSize) == 0) return 1;
  return rkSeek(file, start, 0) == start ? 0 : kStatusReadFailed;
}

}  // namespace

void InitLoadContext(DxfLoadContext* context) {
  const int32_t vectorTarget = context->vectorTarget;
  memset(context, 0, sizeof *context);
  context->vectorTarget = vectorTarget;
  EmptyState(context);
}

void FreeLoadContext(DxfLoadContext* context) {
  if (context->blocks) {
    for (int32_t i = 0; i < context->blockCount; ++i) {
      VectorDrawing* drawing = context->blocks[i].drawing;
      if (drawing) {
        vkDrawingFree(drawing);
        rkFree(drawing);
      }
    }
    rkFree(context->blocks);
  }
  ReleaseTextEncoding(context);
  NameIndexFree(&context->blockIndex);
  FreeLayerIndex(context);
  vkArrayFree(&context->layers);
  vkDrawingFree(&context->drawing);
  EmptyState(context);
}

int32_t ReadGroupPair(GroupReader* reader, int32_t* code, char* text) {
  const int32_t codeRead = vkReadInt(reader, code);
  const int32_t textRead = vkReadString(reader, text);
  return codeRead && textRead ? kStatusOk : kStatusReadFailed;
}

int32_t ReadNextPair(GroupReader* reader, DxfLoadContext* context, int32_t* code, char* text) {
  if (context->heldPair) {
    context->heldPair = 0;
    *code = context->heldCode;
    memcpy(text, context->heldValue, kTextBufferSize);
    return kStatusOk;
  }
  return ReadGroupPair(reader, code, text);
}

void HoldPair(DxfLoadContext* context, int32_t code, const char* text) {
  context->heldPair = 1;
  context->heldCode = code;
  strncpy(context->heldValue, text, kTextBufferSize - 1);
  context->heldValue[kTextBufferSize - 1] = '\0';
}

int32_t SkipRestOfSection(GroupReader* reader) {
  int32_t code = 0;
  char value[kTextBufferSize];
  while (ReadGroupPair(reader, &code, value) == kStatusOk) {
    if (code == 0 && EqualsNoCase(value, "ENDSEC")) return kStatusOk;
  }
  return kStatusReadFailed;
}

int32_t NoteStatus(DxfLoadContext* context, int32_t status) {
  // A refused allocation leaves a drawing with holes: the whole load fails with it.
  if (status == kStatusNoMemory) context->failure = kStatusNoMemory;
  return status;
}

int32_t ReadDxf(DxfLoadContext* context, int32_t file, int32_t probe) {
  // CAD programs also read binary DXF, which the group reader decodes into the same groups.
  const int32_t binary = context->drawMode == kDrawCad ? SkipBinarySentinel(file) : 0;
  if (binary < 0) return binary;
  if (!binary && SkipByteOrderMark(file) != kStatusOk) return kStatusReadFailed;
  GroupReader reader;
  vkReaderInit(&reader);
  int32_t status = binary ? vkReaderOpenBinary(&reader, file) : vkReaderOpen(&reader, file);
  if (status != kStatusOk) {
    vkReaderClose(&reader);
    return status;
  }

  // Back to the empty state (releasing, not just forgetting, whatever the context held).
  FreeLoadContext(context);
  // The extents of a drawing that no HEADER sized, which the kernel measures at the end.
  VkPoint unsizedMin;
  VkPoint unsizedMax;
  vkPointCopy(&unsizedMin, &context->drawing.extMin);
  vkPointCopy(&unsizedMax, &context->drawing.extMax);
  context->mainDrawing = 1;
  // CAD programs frame a drawing by its geometry: a probe of a file that is not large reads
  // it whole, like a load.
  const bool cad = context->drawMode == kDrawCad;
  context->probe = cad && probe && ProbeReadsWholeFile(file) ? 0 : probe;
  context->framedByGeometry = cad && !context->probe ? 1 : 0;

  context->blocks = static_cast<BlockEntry*>(rkAlloc(sizeof(BlockEntry) * kInitialBlockSlots));
  if (!context->blocks) {
    FreeLoadContext(context);
    vkReaderClose(&reader);
    return kStatusNoMemory;
  }
  memset(context->blocks, 0, sizeof(BlockEntry) * kInitialBlockSlots);
  context->blockCapacity = kInitialBlockSlots;

  context->drawing.rasterFlag = context->vectorTarget == 0 ? 1 : 0;

  status = ParseSections(&reader, context);
  if (context->failure != kStatusOk) status = context->failure;

  // Only a probe that stopped after a HEADER with usable extents is framed by them in CAD
  // mode.
  const bool geometryFrames = cad && !(context->probe && context->extentsKnown);
  if (context->extentsStale || geometryFrames) {
    // The header's box does not hold every object: the geometry sizes the drawing, as for
    // a file whose HEADER gives no extents.
    vkPointCopy(&context->drawing.extMin, &unsizedMin);
    vkPointCopy(&context->drawing.extMax, &unsizedMax);
  } else if (context->extentsKnown) {
    vkPointCopy(&context->drawing.extMin, &context->extMin);
    vkPointCopy(&context->drawing.extMax, &context->extMax);
  }
  vkReaderClose(&reader);

  if (status == kStatusOk) {
    vkDrawingFinalize(&context->drawing);
    if (geometryFrames) IncludeTextBoxes(context);
  } else {
    FreeLoadContext(context);
  }
  return status;
}
