// The state of one load, and the services of the reading core that every reader uses.
#pragma once
#include <stdint.h>

#include "host/limits.h"
#include "host/vk.h"
#include "reader/extents.h"
#include "reader/palette.h"

// Sizes of the reading core's buffers and arrays (the limits are in host/limits.h).
enum : int32_t {
  kTextBufferSize = kVkTextBufferSize,   // every value read as text
  kLayerElementSize = 260,               // a 256-byte name and an int32 colour
  kLayerGrowthStep = 500,
  kVertexGrowthStep = 50,
  kDispatchRows = 34,
  kCodePageNameSize = 32,
};

// How a load draws, chosen by the host for each fltInfo and fltLoad call: as the filter
// has always drawn, or as CAD programs draw (true curves, placement, widths, visibility).
enum : int32_t {
  kDrawSpec = 0,
  kDrawCad = 1,
};

// A UTF-8 byte-order mark, which some writers put before the first group of a file.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
enum : int32_t { kUtf8ByteOrderMarkSize = 3 };

// The sentinel that opens a binary DXF file: a title, CR LF, SUB and a zero byte.
constexpr char kBinaryDxfSentinel[] = "AutoCAD Binary DXF\r\n\x1a";  // the zero ends it
enum : int32_t { kBinaryDxfSentinelSize = 22 };
static_assert(sizeof kBinaryDxfSentinel == kBinaryDxfSentinelSize);

// The colour number that stands for an absent group 62.
enum : int32_t { kColorAbsent = -20 };
// Colour numbers with a meaning of their own.
enum : int32_t {
  kColorByBlock = 0,
  kColorDefault = 7,    // of an entity whose layer the LAYER table does not list
  kColorByLayer = 256,
};
// The colour numbers stored in a block's objects. Colours that depend on the INSERT that
// places the block stay open until the expansion: 0 (by block) takes the INSERT's colour,
// and an object drawn on layer "0" carries kColorOnInsertLayer, which puts it on the
// INSERT's layer (its visibility, and with 256 its colour). Every other stored colour is
// a palette index from 1 to 255.
constexpr int32_t kColorOnInsertLayer = 0x01000000;

struct LayerEntry {
  char name[kTextBufferSize];
  int32_t color;
};
static_assert(sizeof(LayerEntry) == kLayerElementSize);

// A hash index over named elements (reader/name_index.h), released by FreeLoadContext.
struct NameIndex {
  int32_t* slots;     // per slot, element number + 1 (0 when empty) and the hash; or null
  int32_t slotCount;  // a power of two
  int32_t indexed;    // the elements 0 .. indexed - 1 are in the index
};

// The palette colours whose pens and brushes the emitters remember for the main drawing.
enum : int32_t { kMainMemoColours = 256 };

// Layers that recent look-ups by name found (or did not find), with the colour of the layer
// found, while the layers are as they were then: entities mostly use a few layers, and the
// copies of one INSERT the same one. A name picks its set of four entries by a hash of its
// bytes. A load of many layers grows the memo to twice their number of entries, so that
// each name keeps its own: a look-up then reads an entry of 64 bytes instead of the index
// and the layer. Written by the look-up, which sees the context as const; all zero is
// empty.
enum : int32_t {
  kLayerMemoBits = 6,          // the entries a context holds itself
  kLayerMemoWays = 4,          // the entries of a set, the newest answer first
  kLayerMemoMostBits = 16,     // a grown memo: at most 65,536 entries (4 MiB)
  kLayerMemoNameSize = 48,     // longer names are not remembered
};
struct LayerMemoEntry {
  int32_t layerCount;               // context->layers.count + 1 at the look-up; 0: nothing
  int32_t found;                    // its answer: a layer index, or -1
  int32_t color;                    // the colour number of the layer found
  int32_t length;                   // of the name
  char name[kLayerMemoNameSize];    // the name asked for, byte for byte, zero-filled
};
static_assert(sizeof(LayerMemoEntry) == 64, "an entry is one cache line");
struct LayerMemo {
  LayerMemoEntry* entries;  // the grown memo's 1 << bits entries, or null: the own
  uint32_t bits;            // of a grown memo
  void* grown;              // the block of a grown memo (rkAlloc), or null
  LayerMemoEntry own[1 << kLayerMemoBits];
};

struct BlockEntry {
  char name[kTextBufferSize];
  VkPoint basePoint;
  VectorDrawing* drawing;
};

// The boxes of the texts of the main drawing, gathered in cad mode as each is added
// (framing.cpp).
struct TextBoxes {
  int32_t any;       // 1 once a text with a finite height was added
  double min[3];     // of the finite corners; +HUGE_VAL, -HUGE_VAL while none
  double max[3];
};

struct DxfLoadContext {
  int32_t vectorTarget;      // 1 when the drawing goes to the caller
  int32_t probe;             // 1 while fltInfo sizes the file
  int32_t mainDrawing;       // 1 while entities go to the main drawing, 0 inside a block
  int32_t extentsKnown;      // 1 once the HEADER gave usable extents
  VkPoint extMin;
  VkPoint extMax;
  // 1 once an object of the main drawing lay outside the header's extents (the object is
  // kept): the drawing's extents are then measured from its geometry.
  int32_t extentsStale;
  VectorDrawing drawing;     // the main drawing
  GrowableArray layers;      // LayerEntry elements
  BlockEntry* blocks;        // the block table, or null
  int32_t blockCount;
  int32_t blockCapacity;     // slots allocated in the block table
  uint32_t expansionLeft;    // bytes block expansion may still add
  int32_t failure;           // a status that ends the parse (kStatusNoMemory), or 1
  // A pair that a reader read past the end of its entity and leaves for the parser.
  int32_t heldPair;
  int32_t heldCode;
  char heldValue[kTextBufferSize];
  NameIndex layerIndex;      // over the layers (reader/layer_index.h)
  mutable LayerMemo layerMemo;  // FindLayerColor's recent answers (reader/layer_index.h)
  NameIndex blockIndex;      // over the block table's used slots
  int32_t drawMode;          // kDrawSpec or kDrawCad; set by the entry point after
                             // InitLoadContext, kept by FreeLoadContext
  int32_t hiddenLayers;      // layers with a negative colour (switched off, or frozen in
                             // cad mode) in the LAYER table
  // The encoding of the file's texts, from its HEADER in the CAD drawing mode
  // (text_encoding.cpp); released and cleared by FreeLoadContext.
  int32_t headerVariable;    // the HEADER variable whose value groups come next
  int32_t textsUtf8;         // 1 for AC1021 and later, whose texts are UTF-8
  char codePage[kCodePageNameSize];  // $DWGCODEPAGE, or empty
  void* textDecoder;         // the converter from that code page, or null
  int32_t textDecoderTried;  // 1 once the converter was asked for
  // $DIMASZ and $DIMSCALE of the HEADER, read in cad mode for the arrowheads of LEADERs;
  // kHeaderValueAbsent when the HEADER gives none.
  float dimArrowSize;
  float dimScale;
  TextBoxes textBoxes;       // cleared by FreeLoadContext
  // 1 for a load in cad mode that is not a probe: the geometry frames it whatever the
  // HEADER's box says, so no object needs testing against that box.
  int32_t framedByGeometry;
  // The pens, solid brushes and hollow brush (slot 0) of palette colours that the emitters
  // added to the main drawing: index + 1, or 0 while not added (entities/emit.cpp).
  // Cleared when the sections are parsed.
  int32_t mainMemo[3][kMainMemoColours];
};

// A HEADER variable the file did not give.
constexpr float kHeaderValueAbsent = -1.0f;

// The reader signature of the dispatch table.
typedef int32_t (*EntityReader)(GroupReader* reader, DxfLoadContext* context,
                                VectorDrawing* drawing, int32_t row);

// Flags of a dispatch row.
enum : int32_t {
  // A probe passes over the entity inside a block definition: sizing a drawing lays out no
  // texts (an MTEXT still counts).
  kRowSkippedInProbedBlock = 1,
  // Only cad mode reads the entity; the specified drawing skips it.
  kRowCadOnly = 2,
};

// One row of the dispatch table. The rows themselves are the entity registry
// (entities/registry.h), which also defines the kinds; the reading core sees only this.
struct EntityDispatchRow {
  char name[80];
  EntityReader reader;   // or null: the entity is skipped
  int32_t kind;          // EntityKind
  int32_t drawn;         // 1 when a load turns the entity into objects
  const char* partOf;    // the entity whose reader reads this one, or ""
  int32_t flags;         // kRowSkippedInProbedBlock, kRowCadOnly
};

extern const EntityDispatchRow kEntityDispatchTable[kDispatchRows];

// The read driver (read_dxf.cpp).
void InitLoadContext(DxfLoadContext* context);
void FreeLoadContext(DxfLoadContext* context);
int32_t ReadDxf(DxfLoadContext* context, int32_t file, int32_t probe);
int32_t ReadGroupPair(GroupReader* reader, int32_t* code, char* text);
// Reads the next pair at the entity level: the pair a reader left behind, if any,
// else a fresh pair from the file.
int32_t ReadNextPair(GroupReader* reader, DxfLoadContext* context, int32_t* code, char* text);
// Leaves a pair that was read past the end of an entity for the parser's next ReadNextPair.
void HoldPair(DxfLoadContext* context, int32_t code, const char* text);
// Skips the rest of a section pair by pair, starting with a pushed-back code if there is
// one: 1 after the pair 0/ENDSEC, -7 when the file ends before it.
int32_t SkipRestOfSection(GroupReader* reader);
int32_t ParseSections(GroupReader* reader, DxfLoadContext* context);
// The first row whose name equals the value, which has a reader and none of the flags in
// passOver, or -1 (entities/registry.cpp).
int32_t FindDispatchRow(const char* name, int32_t passOver);
// The kind of a row, or -1 for a number that is no row.
int32_t RowKind(int32_t row);
// Records a status that must end the whole parse (a refused allocation).
int32_t NoteStatus(DxfLoadContext* context, int32_t status);

// Section readers.
int32_t ReadHeaderSection(GroupReader* reader, DxfLoadContext* context);  // header.cpp
int32_t ReadLayerTable(GroupReader* reader, DxfLoadContext* context);     // layers.cpp
int32_t ReadBlock(GroupReader* reader, DxfLoadContext* context);          // blocks.cpp
VectorDrawing* FindBlock(DxfLoadContext* context, const char* name, VkPoint* basePoint);

// Framing by the geometry (framing.cpp). Whether a CAD-mode probe reads the file (from its
// position) whole: 1 when it is small enough.
int32_t ProbeReadsWholeFile(int32_t file);
// Notes the box of a text just added to the main drawing, from the values the kernel stores
// and the width of its letters in capital heights, as the painter's font sets them (cad
// mode; entities/emit.cpp).
void NoteTextBox(DxfLoadContext* context, const struct TextObjectRecord* text, double width);
// Widens the main drawing's extents to hold the box of each of its texts.
void IncludeTextBoxes(DxfLoadContext* context);

// The encoding of texts in the CAD drawing mode (text_encoding.cpp). The HEADER reader
// notes each of its pairs, to the end of the section in that mode.
void NoteHeaderText(DxfLoadContext* context, int32_t code, const char* value);
// A copy of a text for an object of the drawing, from rkAlloc (null when no memory): in the
// CAD drawing mode a text of the main drawing is converted to UTF-8 from the file's code
// page, its escapes decoded; otherwise the bytes as they are.
char* DrawingTextCopy(DxfLoadContext* context, const VectorDrawing* drawing, const char* text);
// The text as DrawingTextCopy would give it, without a copy where it would hold the same
// bytes: either the text itself (*owned null) or the copy (*owned, for rkFree; null when
// no memory).
const char* DrawingText(DxfLoadContext* context, const VectorDrawing* drawing, const char* text,
                        char** owned);
void ReleaseTextEncoding(DxfLoadContext* context);

// Common groups, clipping and colour (common.cpp, palette.cpp).
int32_t ResolveEntityColor(const DxfLoadContext* context, const char* layerName, int32_t color,
                           int32_t level);
// The colour of a block object placed by an INSERT with that layer and colour (group 62 as
// read, kColorAbsent when absent), into the main drawing (level 1) or into the block being
// defined (level 0, where what the outer INSERT decides stays open). Negative when the copy
// is not drawn: the object lands on a switched-off layer.
int32_t ResolvePlacedColor(const DxfLoadContext* context, const char* insertLayer,
                           int32_t insertColor, int32_t objectColor, int32_t level);
// ResolvePlacedColor in two steps, for the objects of one block placed by one INSERT: what
// depends on the INSERT alone (its layer looked up once), then each object's colour.
struct PlacedColor {
  int32_t layerOpen;         // 1 when the INSERT's layer is left open (layer "0" at level 0)
  int32_t insertLayerColor;  // the colour of the INSERT's layer (kColorDefault while open)
  int32_t blockColor;        // the colour the objects by block take
  int32_t level;
};
static_assert(sizeof(PlacedColor) == 16);
void PreparePlacedColor(const DxfLoadContext* context, const char* insertLayer, int32_t insertColor,
                        int32_t level, PlacedColor* placed);
int32_t PlacedObjectColor(const PlacedColor* placed, int32_t objectColor);
// 1 when the header's box holds the points (or no box applies: no usable extents, a
// block's drawing, or a load framed by its geometry); 0 when it does not, which marks the header's extents stale. The test
// never drops anything: the emitters add the object either way.
int32_t TestPointsInHeaderBox(DxfLoadContext* context, const VkPoint* p1, const VkPoint* p2, const VkPoint* p3,
                              const VkPoint* p4);
inline int32_t ClipTest(DxfLoadContext* context, const VectorDrawing* drawing, const VkPoint* p1,
                        const VkPoint* p2, const VkPoint* p3, const VkPoint* p4) {
  if (!context->extentsKnown || context->framedByGeometry || drawing != &context->drawing) return 1;
  return TestPointsInHeaderBox(context, p1, p2, p3, p4);
}

// Text helpers.
int32_t EqualsNoCase(const char* a, const char* b);
