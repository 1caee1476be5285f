// The limits of the module, each in one place with its reason. The module and its hosts
// share them: a host that wants to know whether a file is long enough to be recognised
// asks kProbeBytes here.
#pragma once
#include <stdint.h>

enum : int32_t {
  // The bytes fltInfo reads to recognise a file. A DXF file opens with a comment or with
  // "0" and "SECTION", which fit many times over; reading a fixed block keeps the probe to
  // one read whatever the file holds. A shorter file is never recognised.
  kProbeBytes = 1024,

  // The slots of the block table when a parse starts. Most drawings define far fewer
  // blocks; a drawing with more doubles the table as it goes (kBlockTableGrowth), so that
  // no definition is lost to a fixed size.
  kInitialBlockSlots = 256,
  kBlockTableGrowth = 2,
};

// In the CAD drawing mode a probe reads a file of up to this many bytes whole, to size the
// picture by the drawing's geometry as a load frames it; a larger file is sized from a
// HEADER with usable extents, as in spec mode, so that sizing stays quick, and the load
// then keeps the geometry's aspect inside that size.
constexpr int32_t kProbeWholeFileBytes = 8 << 20;

// Bytes that block expansion may add to the drawings of one load, counted as the copies
// store them (objects, their points, their texts): 512 MiB, which leaves a 32-bit host room
// for everything else. A few nested INSERTs with arrays multiply into more copies than
// memory holds; past the budget the expansion stops instead of exhausting the process.
constexpr uint32_t kExpansionBudget = 512u * 1024u * 1024u;

// The hash index over the names of the layers, and the one over the names of the blocks,
// start with kNameIndexFirstSlots slots and double while more than half full, up to
// kNameIndexMaxSlots (1 GB of int32 slots). Half of that many layers would take 35 GB of
// 260-byte layer records (or of block entries), more than a 32-bit process holds, so an
// index that would pass the cap fails the load with -1, as refused memory does.
constexpr uint32_t kNameIndexFirstSlots = 64;
constexpr uint32_t kNameIndexMaxSlots = 1u << 28;
