// The buffered writer: bytes gather in a buffer that goes to the flush callback when full.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "host/vk.h"
#include "kernels/vector/vk_faults.h"
#include "kernels/vector/vk_internal.h"

namespace {

// A failure reported by the callback. 1 would read as success, so it is kept as -1.
int32_t Failure(int32_t result) { return result == 1 ? -1 : result; }

// Hands count bytes to the callback; false (with the status kept) when it refused them.
bool Flush(BufferedWriter* w, const void* bytes, int32_t count) {
  const int32_t result = w->flush(bytes, count, w->data);
  if (result == 0) return true;
  w->status = Failure(result);
  return false;
}

}  // namespace

extern "C" {

void vkWriterInit(BufferedWriter* writer) {
  if (writer) memset(writer, 0, sizeof *writer);
}

int32_t vkWriterOpen(BufferedWriter* writer, int32_t size, VkFlushFn flush, void* data) {
  if (vk::FaultStrikes(kVkFaultWriterOpen)) return -1;
  if (!writer || size <= 0 || !flush) return -1;
  free(writer->buffer);
  vkWriterInit(writer);
  auto* buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
  if (!buffer) return -1;
  writer->buffer = buffer;
  writer->size = size;
  writer->used = 0;
  writer->flush = flush;
  writer->data = data;
  writer->status = 1;
  return 1;
}

int32_t vkWrite(BufferedWriter* writer, const void* bytes, int32_t count) {
  if (!writer || !writer->buffer || !writer->flush) return -1;
  if (writer->status != 1) return writer->status;
  if (count <= 0) return 1;
  if (!bytes) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  int32_t left = count;
  while (left > 0) {
    if (writer->used == 0 && left >= writer->size) {
      // A whole buffer's worth goes on directly, without the copy.
      if (!Flush(writer, p, writer->size)) return writer->status;
      p += writer->size;
      left -= writer->size;
      continue;
    }
    int32_t take = writer->size - writer->used;
    if (take > left) take = left;
    memcpy(writer->buffer + writer->used, p, static_cast<size_t>(take));
    writer->used += take;
    p += take;
    left -= take;
    if (writer->used == writer->size) {
      writer->used = 0;
      if (!Flush(writer, writer->buffer, writer->size)) return writer->status;
    }
  }
  return 1;
}

int32_t vkWriterClose(BufferedWriter* writer) {
  if (!writer) return -1;
  int32_t status = writer->status == 0 ? 1 : writer->status;
  if (writer->buffer && writer->flush && status == 1 && writer->used > 0) {
    if (!Flush(writer, writer->buffer, writer->used)) status = writer->status;
  }
  free(writer->buffer);
  vkWriterInit(writer);
  return status;
}

}  // extern "C"
