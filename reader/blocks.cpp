// Block definitions of the BLOCKS section: each one is read into a drawing of its own and
// kept in the block table under its name and base point, for the INSERT expansion.
#include <stddef.h>
#include <string.h>

#include "host/records.h"
#include "host/rk.h"
#include "host/status.h"
#include "reader/context.h"
#include "reader/groups.h"
#include "reader/name_index.h"

namespace {

// The groups between "BLOCK" and the first entity.
struct BlockHeader {
  char name[kTextBufferSize];  // 2 or 3, the later wins
  VkPoint basePoint;           // 10, 20, 30
  int32_t color;               // 62, read and dropped
};

const GroupField kBlockHeaderFields[] = {
    {2, kFieldString, offsetof(BlockHeader, name)},
    {3, kFieldString, offsetof(BlockHeader, name)},
    {10, kFieldFloat, offsetof(BlockHeader, basePoint) + offsetof(VkPoint, x)},
    {20, kFieldFloat, offsetof(BlockHeader, basePoint) + offsetof(VkPoint, y)},
    {30, kFieldFloat, offsetof(BlockHeader, basePoint) + offsetof(VkPoint, z)},
    {62, kFieldInt, offsetof(BlockHeader, color)},
};

// The growth step of a block drawing's lists: most blocks hold a few objects, so the
// lists start small and double, and a block costs memory in proportion to what it holds.
enum : int32_t { kBlockListGrowth = 4 };

const char* BlockName(const DxfLoadContext* context, int32_t element) {
  return element >= 0 && element < context->blockCount ? context->blocks[element].name : nullptr;
}

// The used slot of that name, or -1.
int32_t FindBlockSlot(const DxfLoadContext* context, const char* name) {
  if (!context->blocks) return -1;
  return NameIndexFind(&context->blockIndex, context, BlockName, context->blockCount, name);
}

// A fresh, empty drawing for a block, its lists (still without memory) set to grow from
// a few elements.
void InitBlockDrawing(VectorDrawing* drawing) {
  vkDrawingInit(drawing);
  vkArrayInit(&drawing->objects, kStoredObjectSize, kBlockListGrowth);
  vkArrayInit(&drawing->points, sizeof(VkPoint), kBlockListGrowth);
  vkArrayInit(&drawing->pens, sizeof(PenRecord), kBlockListGrowth);
  vkArrayInit(&drawing->fonts, sizeof(FontRecord), kBlockListGrowth);
  vkArrayInit(&drawing->brushes, sizeof(BrushRecord), kBlockListGrowth);
}

void ReleaseBlockDrawing(VectorDrawing* drawing) {
  vkDrawingFree(drawing);
  rkFree(drawing);
}

// Makes room for one more slot: a table kBlockTableGrowth times the size, the used slots
// copied over.
int32_t GrowBlockTable(DxfLoadContext* context) {
  const uint32_t capacity = context->blockCapacity > 0
                                ? static_cast<uint32_t>(context->blockCapacity)
                                : static_cast<uint32_t>(kInitialBlockSlots);
  const uint32_t newCapacity =
      context->blockCapacity > 0 ? capacity * static_cast<uint32_t>(kBlockTableGrowth) : capacity;
  // The table's size in bytes must fit the allocator's 32-bit size and the int32 count.
  if (newCapacity > static_cast<uint32_t>(INT32_MAX) ||
      newCapacity > UINT32_MAX / sizeof(BlockEntry)) {
    return kStatusNoMemory;
  }
  const uint32_t bytes = newCapacity * static_cast<uint32_t>(sizeof(BlockEntry));
  auto* table = static_cast<BlockEntry*>(rkAlloc(bytes));
  if (!table) return kStatusNoMemory;
  memset(table, 0, bytes);
  if (context->blocks && context->blockCount > 0) {
    memcpy(table, context->blocks, sizeof(BlockEntry) * static_cast<size_t>(context->blockCount));
  }
  rkFree(context->blocks);
  context->blocks = table;
  context->blockCapacity = static_cast<int32_t>(newCapacity);
  return kStatusOk;
}

// Reads the entities of a definition into its drawing, up to and including the pair
// 0/ENDBLK. An entity starts, and the definition ends, only at a code 0 (an attribute
// definition whose default is ENDBLK is data); a failing entity reader ends the definition.
int32_t ReadBlockEntities(GroupReader* reader, DxfLoadContext* context, VectorDrawing* drawing) {
  int32_t code = 0;
  char value[kTextBufferSize];
  int32_t status = ReadNextPair(reader, context, &code, value);
  while (status == kStatusOk && !(code == 0 && EqualsNoCase(value, "ENDBLK"))) {
    if (code == 0) {
      const int32_t row = FindDispatchRow(value, (context->probe ? kRowSkippedInProbedBlock : 0) |
                                                      (context->drawMode == kDrawCad ? 0 : kRowCadOnly));
      if (row >= 0) {
        status = kEntityDispatchTable[row].reader(reader, context, drawing, row);
      }
    }
    if (status != kStatusOk) break;
    status = ReadNextPair(reader, context, &code, value);
  }
  return status;
}

}  // namespace

int32_t ReadBlock(GroupReader* reader, DxfLoadContext* context) {
  auto* drawing = static_cast<VectorDrawing*>(rkAlloc(sizeof(VectorDrawing)));
  if (!drawing) return NoteStatus(context, kStatusNoMemory);
  InitBlockDrawing(drawing);

  BlockHeader header = {};
  int32_t status = ReadEntityGroups(reader, nullptr, kBlockHeaderFields,
                                    CountOf(kBlockHeaderFields), &header, nullptr);
  if (status != kStatusOk) {
    ReleaseBlockDrawing(drawing);
    return status;
  }

  // Inside a definition entities go to the block's drawing: no clip test, and the probe
  // converts them too.
  context->mainDrawing = 0;
  status = ReadBlockEntities(reader, context, drawing);
  context->mainDrawing = 1;
  if (status != kStatusOk) {
    ReleaseBlockDrawing(drawing);
    return NoteStatus(context, status);
  }

  // The first definition of a name wins.
  if (FindBlockSlot(context, header.name) >= 0) {
    ReleaseBlockDrawing(drawing);
    return kStatusOk;
  }
  if (!context->blocks || context->blockCount >= context->blockCapacity) {
    status = GrowBlockTable(context);
    if (status != kStatusOk) {
      ReleaseBlockDrawing(drawing);
      return NoteStatus(context, status);
    }
  }

  BlockEntry* slot = &context->blocks[context->blockCount];
  memcpy(slot->name, header.name, kTextBufferSize);
  slot->name[kTextBufferSize - 1] = '\0';
  vkPointCopy(&slot->basePoint, &header.basePoint);
  slot->drawing = drawing;
  ++context->blockCount;
  // Stored, the block is released with the table; an index that cannot grow fails the
  // load, as every refused allocation does.
  return NoteStatus(context, NameIndexAdd(&context->blockIndex, context, BlockName,
                                          context->blockCount, context->blockCount - 1));
}

VectorDrawing* FindBlock(DxfLoadContext* context, const char* name, VkPoint* basePoint) {
  const int32_t found = FindBlockSlot(context, name);
  if (found < 0) return nullptr;
  BlockEntry* slot = &context->blocks[found];
  if (basePoint) vkPointCopy(basePoint, &slot->basePoint);
  return slot->drawing;
}
