// Binary DXF for the group reader: the groups of a binary file, typed by their codes, are
// handed to the reader as the lines of the text form, so every read operation and the
// push-back work on them unchanged.
#pragma once
#include <stdint.h>

#include "kernels/vector/vk_internal.h"

namespace vk {

struct BinaryGroups;

// A decoder for the binary groups that start at the file's position (just after the
// file's sentinel); null when no memory.
VK_HIDDEN BinaryGroups* OpenBinaryGroups(int32_t file);
VK_HIDDEN void CloseBinaryGroups(BinaryGroups* groups);

// Fills out with the text form of whole groups, each a code line and a value line ended by
// LF: the bytes written (at least one group's when any is left), 0 at the end of the
// groups (the end of the file, or a group cut short by it), -1 when the file cannot be
// read. capacity must be at least kBinaryGroupText.
VK_HIDDEN int32_t ReadBinaryAsText(BinaryGroups* groups, uint8_t* out, int32_t capacity);

// The most text one group can give: a code, a value of at most kVkTextBufferSize - 1
// characters, two line ends.
constexpr int32_t kBinaryGroupText = 16 + kVkTextBufferSize;

}  // namespace vk
