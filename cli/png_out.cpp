// The rasterised load into an 8-bit palette PNG. fltLoad hands over the rows, top of the
// picture first, which is the order a PNG holds them in. They are gathered into slices of
// about kSliceBytes; each slice is deflated on its own into a piece of the one zlib stream
// of the image (a piece ends on a byte boundary, the last one ends the stream), by a few
// threads at once for a large picture, and the pieces go to the output in order as they are
// done, so that only a few slices are held at a time.
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "host/calls.h"
#include "host/rk.h"
#include "host/status.h"
#include "kernels/raster/rk_surface.h"

namespace cli {

namespace {

// Flags of the row callback.
enum : int32_t {
  kRowFirst = 4,
  kRowLast = 8,
};
// What the row callback returns to end the load; the sink keeps the words.
constexpr int32_t kRowRejected = 0;

// Bytes gathered before each write to the output.
constexpr size_t kOutputBuffer = 1 << 16;
// Rows are deflated in slices of about this many bytes; pictures of at least
// kThreadedSlices slices are deflated by up to kMaxDeflaters threads, each with at most
// kSlicesPerDeflater slices waiting.
constexpr size_t kSliceBytes = 1 << 18;
constexpr size_t kThreadedSlices = 12;
constexpr int32_t kMaxDeflaters = 4;
constexpr size_t kSlicesPerDeflater = 2;
// A deflater needs little stack: zlib keeps its state on the heap.
constexpr size_t kDeflaterStack = 256 * 1024;
constexpr uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// The zlib stream's header: deflate with a 32 KB window, no dictionary.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};
constexpr uint8_t kFilterNone = 0;

// Rows of the PNG, each after its filter byte, and what deflating them gave.
struct Slice {
  std::vector<uint8_t> raw;
  std::vector<uint8_t> packed;
  uLong adler = 0;  // of raw
  bool last = false;
  bool done = false;
  bool packedOk = false;
};

// A deflate state: made at its first piece and reset for each next one.
class Deflate {
 public:
  Deflate() = default;
  Deflate(const Deflate&) = delete;
  Deflate& operator=(const Deflate&) = delete;
  ~Deflate() { End(); }

  // The state, ready for a new piece; null when zlib has no memory for it.
  z_stream* Fresh() {
    if (ready_) return deflateReset(&z_) == Z_OK ? &z_ : nullptr;
    memset(&z_, 0, sizeof z_);
    ready_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_RLE) == Z_OK;
    return ready_ ? &z_ : nullptr;
  }

  void End() {
    if (ready_) deflateEnd(&z_);
    ready_ = false;
  }

 private:
  z_stream z_;
  bool ready_ = false;
};

// What a thread keeps from one small picture's slice to the next: its deflate state and the
// buffers of the last slice it wrote. A batch of pictures then neither makes and frees
// zlib's windows and tables for every slice nor grows and shrinks the thread's heap around
// each picture. A large picture's slices, deflated on several threads, keep nothing: there
// the memory is worth more than the time.
class ThreadPngMemory {
 public:
  Deflate deflate;

  // An empty slice, the kept one when there is one. Throws std::bad_alloc.
  std::unique_ptr<Slice> NewSlice() {
    if (!spare_) return std::make_unique<Slice>();
    std::unique_ptr<Slice> slice = std::move(spare_);
    slice->raw.clear();
    slice->packed.clear();
    slice->adler = 0;
    slice->last = slice->done = slice->packedOk = false;
    return slice;
  }

  // A written slice: kept for the next, or freed when one is kept already.
  void Done(std::unique_ptr<Slice> slice) {
    if (!spare_) spare_ = std::move(slice);
  }

  void Release() {
    deflate.End();
    spare_.reset();
  }

 private:
  std::unique_ptr<Slice> spare_;
};

thread_local ThreadPngMemory tPngMemory;

// Deflates a slice into its piece of the stream. Drawings are long runs of one index:
// run-length matching finds them at a fraction of the default strategy's time.
void Pack(Slice* slice, Deflate* state) {
  slice->adler = adler32(adler32(0, nullptr, 0), slice->raw.data(), static_cast<uInt>(slice->raw.size()));
  z_stream* z = state->Fresh();
  if (!z) return;
  try {
    slice->packed.resize(deflateBound(z, static_cast<uLong>(slice->raw.size())) + 64);
  } catch (const std::bad_alloc&) {
    return;
  }
  z->next_in = slice->raw.data();
  z->avail_in = static_cast<uInt>(slice->raw.size());
  z->next_out = slice->packed.data();
  z->avail_out = static_cast<uInt>(slice->packed.size());
  const int result = deflate(z, slice->last ? Z_FINISH : Z_SYNC_FLUSH);
  slice->packedOk = slice->last ? result == Z_STREAM_END : result == Z_OK && z->avail_in == 0 && z->avail_out > 0;
  slice->packed.resize(slice->packedOk ? z->total_out : 0);
}

struct PngSink {
  int fd = -1;
  std::vector<uint8_t> pending;  // bytes for the output
  Size size;           // of the image the filter paints
  int32_t margin = 0;  // empty pixels around it in the PNG
  Look look;
  size_t rowBytes = 0;        // of a PNG row with its filter byte
  size_t rowsPerSlice = 1;
  int32_t rows = 0;  // rows taken from the filter
  bool started = false;
  bool finished = false;
  bool noMemory = false;
  bool wroteHeader = false;  // of the zlib stream
  uLong adler = 1;           // of every row written so far
  std::unique_ptr<Slice> filling;
  std::string error;

  // The slices handed out, in their order in the image; those not yet taken, first to last.
  std::mutex lock;
  std::condition_variable toDo, done;
  std::deque<std::unique_ptr<Slice>> queued;
  std::deque<Slice*> waiting;
  bool stop = false;
  std::vector<pthread_t> deflaters;
  bool threaded = false;  // deflaters were started: a large picture

  ~PngSink() { StopDeflaters(); }

  void StopDeflaters() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stop = true;
      toDo.notify_all();
    }
    for (pthread_t t : deflaters) pthread_join(t, nullptr);
    deflaters.clear();
  }

  static void* RunDeflater(void* sink) {
    static_cast<PngSink*>(sink)->Deflater();
    return nullptr;
  }

  void Deflater() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      toDo.wait(hold, [this] { return stop || !waiting.empty(); });
      if (waiting.empty()) return;  // stopped with nothing left
      Slice* slice = waiting.front();
      waiting.pop_front();
      hold.unlock();
      {
        Deflate own;
        Pack(slice, &own);
      }
      hold.lock();
      slice->done = true;
      done.notify_all();
    }
  }
};

bool WritePending(PngSink* sink) {
  const uint8_t* bytes = sink->pending.data();
  size_t count = sink->pending.size();
  while (count > 0) {
    const ssize_t n = write(sink->fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink->error = std::string("cannot be written (") + strerror(n < 0 ? errno : EIO) + ")";
      return false;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  sink->pending.clear();
  return true;
}

void PutWord(std::vector<uint8_t>* out, uint32_t v) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  out->insert(out->end(), bytes, bytes + 4);
}

// A chunk of the PNG of the given type, its data the pieces one after the other. Throws
// std::bad_alloc.
bool PutChunk(PngSink* sink, const char type[4],
              std::initializer_list<std::pair<const uint8_t*, size_t>> pieces) {
  size_t length = 0;
  for (const auto& piece : pieces) length += piece.second;
  std::vector<uint8_t>& out = sink->pending;
  PutWord(&out, static_cast<uint32_t>(length));
  const uint8_t* name = reinterpret_cast<const uint8_t*>(type);
  out.insert(out.end(), name, name + 4);
  uLong crc = crc32(crc32(0, nullptr, 0), name, 4);
  for (const auto& piece : pieces) {
    out.insert(out.end(), piece.first, piece.first + piece.second);
    crc = crc32(crc, piece.first, static_cast<uInt>(piece.second));
  }
  PutWord(&out, static_cast<uint32_t>(crc));
  return out.size() < kOutputBuffer || WritePending(sink);
}

// The PNG palette: the image's palette as the look shows it. The pixels stay palette
// indices.
bool MakePalette(PngSink* sink, HPALETTE palette, uint8_t out[kPaletteSize * 3]) {
  Rgb colours[kPaletteSize];
  if (!DisplayPalette(palette, sink->look, colours)) {
    sink->error = "the image came without a palette";
    return false;
  }
  for (int i = 0; i < kPaletteSize; ++i) {
    out[3 * i] = colours[i].red;
    out[3 * i + 1] = colours[i].green;
    out[3 * i + 2] = colours[i].blue;
  }
  return true;
}

bool OutOfMemory(PngSink* sink) {
  sink->error = "cannot write the PNG (out of memory)";
  sink->noMemory = true;
  tPngMemory.Release();
  return false;
}

// The signature, the header and the palette; the deflaters of a large picture.
bool StartPng(PngSink* sink, const uint8_t* palette) {
  const uint32_t width = static_cast<uint32_t>(sink->size.width + 2 * sink->margin);
  const uint32_t height = static_cast<uint32_t>(sink->size.height + 2 * sink->margin);
  sink->rowBytes = 1 + static_cast<size_t>(width);
  sink->rowsPerSlice = std::max<size_t>(1, kSliceBytes / sink->rowBytes);
  try {
    std::vector<uint8_t> header;
    PutWord(&header, width);
    PutWord(&header, height);
    // 8 bits, palette colours, deflate, adaptive filtering (each row's byte says none),
    // no interlace.
    const uint8_t rest[5] = {8, 3, 0, 0, 0};
    header.insert(header.end(), rest, rest + 5);
    sink->pending.insert(sink->pending.end(), kPngSignature, kPngSignature + 8);
    if (!PutChunk(sink, "IHDR", {{header.data(), header.size()}}) ||
        !PutChunk(sink, "PLTE", {{palette, kPaletteSize * 3}})) {
      return false;
    }
  } catch (const std::bad_alloc&) {
    return OutOfMemory(sink);
  }
  const size_t slices = (height + sink->rowsPerSlice - 1) / sink->rowsPerSlice;
  if (slices >= kThreadedSlices) {
    const int32_t processors = static_cast<int32_t>(std::thread::hardware_concurrency());
    const int32_t count = std::min<int32_t>({processors, kMaxDeflaters, static_cast<int32_t>(slices)});
    // Those started do the work; with none, the rows' own thread does.
    pthread_attr_t attributes;
    if (count > 0 && pthread_attr_init(&attributes) == 0) {
      pthread_attr_setstacksize(&attributes, kDeflaterStack);
      try {
        sink->deflaters.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
          pthread_t thread;
          if (pthread_create(&thread, &attributes, PngSink::RunDeflater, sink) != 0) break;
          sink->deflaters.push_back(thread);
          sink->threaded = true;
        }
      } catch (const std::bad_alloc&) {
      }
      pthread_attr_destroy(&attributes);
    }
  }
  return true;
}

// Writes a deflated slice as an IDAT chunk, the stream's header before the first and its
// check value after the last.
bool WriteSlice(PngSink* sink, const Slice& slice) {
  if (!slice.packedOk) return OutOfMemory(sink);
  sink->adler = adler32_combine(sink->adler, slice.adler, static_cast<z_off_t>(slice.raw.size()));
  uint8_t check[4];
  for (int i = 0; i < 4; ++i) check[i] = static_cast<uint8_t>(sink->adler >> (24 - 8 * i));
  const size_t headerBytes = sink->wroteHeader ? 0 : sizeof kZlibHeader;
  sink->wroteHeader = true;
  try {
    return PutChunk(sink, "IDAT", {{kZlibHeader, headerBytes},
                                   {slice.packed.data(), slice.packed.size()},
                                   {check, slice.last ? sizeof check : 0}});
  } catch (const std::bad_alloc&) {
    return OutOfMemory(sink);
  }
}

// Writes the slices at the front that are done; with `all`, waits for every one.
bool WriteDone(PngSink* sink, bool all) {
  std::unique_lock<std::mutex> hold(sink->lock);
  while (!sink->queued.empty()) {
    if (!sink->queued.front()->done) {
      if (!all && sink->queued.size() <= kSlicesPerDeflater * sink->deflaters.size()) return true;
      sink->done.wait(hold, [sink] { return sink->queued.front()->done; });
    }
    std::unique_ptr<Slice> slice = std::move(sink->queued.front());
    sink->queued.pop_front();
    hold.unlock();
    if (!WriteSlice(sink, *slice)) return false;
    hold.lock();
  }
  return true;
}

// Hands the slice being filled to the deflaters, or deflates and writes it here.
bool Submit(PngSink* sink) {
  std::unique_ptr<Slice> slice = std::move(sink->filling);
  if (sink->deflaters.empty()) {
    Pack(slice.get(), &tPngMemory.deflate);
    if (!WriteSlice(sink, *slice)) return false;
    tPngMemory.Done(std::move(slice));
    return true;
  }
  {
    std::lock_guard<std::mutex> hold(sink->lock);
    try {
      sink->queued.push_back(std::move(slice));
    } catch (const std::bad_alloc&) {
      return OutOfMemory(sink);  // the slice is still this function's, and goes with it
    }
    try {
      sink->waiting.push_back(sink->queued.back().get());
    } catch (const std::bad_alloc&) {
      sink->queued.pop_back();  // no deflater has seen it
      return OutOfMemory(sink);
    }
    sink->toDo.notify_one();
  }
  return WriteDone(sink, false);
}

// A row of the PNG: the filter's row with the margin on both sides, or a row of margin.
bool AddRow(PngSink* sink, const uint8_t* row, bool last) {
  try {
    if (!sink->filling) {
      sink->filling = sink->threaded ? std::make_unique<Slice>() : tPngMemory.NewSlice();
      sink->filling->raw.reserve(sink->rowsPerSlice * sink->rowBytes);
    }
    std::vector<uint8_t>& raw = sink->filling->raw;
    raw.push_back(kFilterNone);
    raw.insert(raw.end(), static_cast<size_t>(sink->margin), 0);
    if (row) {
      raw.insert(raw.end(), row, row + sink->size.width);
    } else {
      raw.insert(raw.end(), static_cast<size_t>(sink->size.width), 0);
    }
    raw.insert(raw.end(), static_cast<size_t>(sink->margin), 0);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(sink);
  }
  sink->filling->last = last;
  if (!last && sink->filling->raw.size() < sink->rowsPerSlice * sink->rowBytes) return true;
  return Submit(sink);
}

bool WriteMarginRows(PngSink* sink, bool ending) {
  for (int32_t i = 0; i < sink->margin; ++i) {
    if (!AddRow(sink, nullptr, ending && i == sink->margin - 1)) return false;
  }
  return true;
}

bool FinishPng(PngSink* sink) {
  if (!WriteDone(sink, true)) return false;
  try {
    if (!PutChunk(sink, "IEND", {})) return false;
  } catch (const std::bad_alloc&) {
    return OutOfMemory(sink);
  }
  return WritePending(sink);
}

// The RowCallback: one row of palette indices at a time, row 0 the top line.
int32_t TakeRow(void* context, void* bitmap, uint8_t* row, int32_t flags, int32_t rowNumber,
                int32_t rowCount, int32_t) {
  auto* sink = static_cast<PngSink*>(context);
  if (rowCount != 1 || rowNumber != sink->rows || rowNumber >= sink->size.height || !row) {
    sink->error = "the filter delivered row " + std::to_string(rowNumber) + " out of order";
    return kRowRejected;
  }
  if (flags & kRowFirst) {
    uint8_t palette[kPaletteSize * 3];
    const auto* target = static_cast<const BitmapRecord*>(bitmap);
    if (!MakePalette(sink, target->palette, palette) || !StartPng(sink, palette) ||
        !WriteMarginRows(sink, false)) {
      return kRowRejected;
    }
    sink->started = true;
  }
  if (!sink->started) {
    sink->error = "the filter delivered rows without a first one";
    return kRowRejected;
  }
  const bool lastRow = (flags & kRowLast) != 0;
  if (!AddRow(sink, row, lastRow && sink->margin == 0)) return kRowRejected;
  ++sink->rows;
  if (lastRow) {
    if (sink->rows != sink->size.height) {
      sink->error = "the filter ended the image early";
      return kRowRejected;
    }
    if (!WriteMarginRows(sink, true) || !FinishPng(sink)) {
      if (sink->error.empty()) sink->error = "the filter ended the image early";
      return kRowRejected;
    }
    sink->finished = true;
  }
  return kStatusOk;
}

}  // namespace

void ReleasePngMemory() { tPngMemory.Release(); }

RenderResult RenderPng(const std::string& in, const std::string& out, Size size, const Look& look) {
  RenderResult result;
  result.errorFile = out;
  OutputFile output;
  if (!output.Open(out, &result.error)) return result;
  PngSink sink;
  sink.fd = output.fd();
  // The margin is taken from the size asked for; the filter paints what is inside it.
  sink.margin = MarginFor(look, size);
  sink.size = Size{size.width - 2 * sink.margin, size.height - 2 * sink.margin};
  sink.look = look;

  BitmapRecord target;
  memset(&target, 0, sizeof target);
  HostRaster raster;
  memset(&raster, 0, sizeof raster);
  raster.width = sink.size.width;
  raster.height = sink.size.height;
  raster.callback = TakeRow;
  raster.callbackContext = &sink;
  const int32_t status = HostLoadRaster(in.c_str(), &target, &raster);
  if (target.palette) DeleteObject(target.palette);
  sink.StopDeflaters();

  if (status != kStatusOk && sink.error.empty()) {
    result.errorFile = in;
    result.error = StatusText(status);
    result.status = status;
    result.noMemory = status == kStatusNoMemory;
    return result;
  }
  if (status == kStatusOk && !sink.finished) {
    result.errorFile = in;
    result.error = sink.error.empty() ? "the filter delivered no image" : sink.error;
    result.noMemory = sink.noMemory;  // a batch tries it again alone
    return result;
  }
  if (status != kStatusOk) {
    result.error = sink.error;
    result.noMemory = sink.noMemory;
    return result;
  }
  if (!output.Commit(&result.error)) return result;
  result.ok = true;
  return result;
}

}  // namespace cli
