// The rasterised load into an 8-bit palette PNG: fltLoad hands over the rows, top of the
// picture first, which is the order libpng takes them in, so each row is written as it
// comes and no image is held here.
#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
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

struct PngSink {
  int fd = -1;
  std::vector<uint8_t> pending;
  png_structp png = nullptr;
  png_infop info = nullptr;
  Size size;      // of the image the filter paints
  int32_t margin = 0;  // empty pixels around it in the PNG
  Look look;
  std::vector<uint8_t> padded;  // a row of the PNG
  int32_t rows = 0;  // rows taken from the filter
  bool started = false;
  bool finished = false;
  std::string error;
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  if (sink->error.empty()) sink->error = std::string("cannot write the PNG (") + message + ")";
  png_longjmp(png, 1);  // back to the setjmp of the call that failed
}

void OnPngWarning(png_structp, png_const_charp) {}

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

void OnPngWrite(png_structp png, png_bytep bytes, png_size_t count) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->pending.insert(sink->pending.end(), bytes, bytes + count);
  if (sink->pending.size() >= kOutputBuffer && !WritePending(sink)) png_error(png, "write failed");
}

void OnPngFlush(png_structp png) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (!WritePending(sink)) png_error(png, "write failed");
}

// The PNG palette: the image's palette as the look shows it. The pixels stay palette
// indices.
bool MakePalette(PngSink* sink, HPALETTE palette, png_color out[kPaletteSize]) {
  Rgb colours[kPaletteSize];
  if (!DisplayPalette(palette, sink->look, colours)) {
    sink->error = "the image came without a palette";
    return false;
  }
  for (int i = 0; i < kPaletteSize; ++i) out[i] = png_color{colours[i].red, colours[i].green, colours[i].blue};
  return true;
}

// The libpng calls, each behind its own setjmp; no object with a destructor lives in them.
bool StartPng(PngSink* sink, const png_color* palette) {
  if (setjmp(png_jmpbuf(sink->png))) return false;
  png_set_write_fn(sink->png, sink, OnPngWrite, OnPngFlush);
  png_set_IHDR(sink->png, sink->info, static_cast<png_uint_32>(sink->size.width + 2 * sink->margin),
               static_cast<png_uint_32>(sink->size.height + 2 * sink->margin), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(sink->png, sink->info, palette, kPaletteSize);
  // Drawings are long runs of one index: run-length matching finds them at a fraction of
  // the default strategy's time, and the rows' filters are left out since they only blur
  // the runs.
  png_set_compression_strategy(sink->png, Z_RLE);
  png_set_filter(sink->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(sink->png, sink->info);
  return true;
}

// A row of the filter's image with the margin on both sides; null for a row of margin.
bool WritePngRow(PngSink* sink, const uint8_t* row) {
  if (setjmp(png_jmpbuf(sink->png))) return false;
  if (sink->margin == 0) {
    png_write_row(sink->png, row);
    return true;
  }
  uint8_t* out = sink->padded.data();
  if (row) memcpy(out + sink->margin, row, static_cast<size_t>(sink->size.width));
  png_write_row(sink->png, out);
  if (row) memset(out + sink->margin, 0, static_cast<size_t>(sink->size.width));
  return true;
}

bool WriteMarginRows(PngSink* sink) {
  for (int32_t i = 0; i < sink->margin; ++i) {
    if (!WritePngRow(sink, nullptr)) return false;
  }
  return true;
}

bool FinishPng(PngSink* sink) {
  if (setjmp(png_jmpbuf(sink->png))) return false;
  png_write_end(sink->png, nullptr);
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
    png_color palette[kPaletteSize];
    const auto* target = static_cast<const BitmapRecord*>(bitmap);
    if (!MakePalette(sink, target->palette, palette) || !StartPng(sink, palette) || !WriteMarginRows(sink)) {
      return kRowRejected;
    }
    sink->started = true;
  }
  if (!sink->started) {
    sink->error = "the filter delivered rows without a first one";
    return kRowRejected;
  }
  if (!WritePngRow(sink, row)) return kRowRejected;
  ++sink->rows;
  if (flags & kRowLast) {
    if (sink->rows != sink->size.height || !WriteMarginRows(sink) || !FinishPng(sink)) {
      if (sink->error.empty()) sink->error = "the filter ended the image early";
      return kRowRejected;
    }
    sink->finished = true;
  }
  return kStatusOk;
}

}  // namespace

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
  sink.padded.assign(static_cast<size_t>(size.width), 0);
  sink.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
  if (sink.png) sink.info = png_create_info_struct(sink.png);
  if (!sink.info) {
    png_destroy_write_struct(&sink.png, nullptr);
    result.error = StatusText(kStatusNoMemory);
    result.noMemory = true;
    return result;
  }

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
  png_destroy_write_struct(&sink.png, &sink.info);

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
    return result;
  }
  if (status != kStatusOk) {
    result.error = sink.error;
    return result;
  }
  if (!output.Commit(&result.error)) return result;
  result.ok = true;
  return result;
}

}  // namespace cli
