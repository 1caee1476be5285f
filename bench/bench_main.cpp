// Benchmarks of the module over generated drawings of 1, 10 and 100 MB (and the 100 MB
// drawing again with 20,000 layers): the group reader alone, the probe, the vector load,
// the rasterised load at 2048 x 2048, the painter alone at that size and the save of a loaded
// drawing.
//
//   build/bin/dxfflt_bench [--benchmark_filter=Load]
//
// The drawings are written on first use by gen_drawing.py into the build's bench-data
// folder (DXF_BENCH_DATA env overrides it); DXF_PYTHON names the interpreter with ezdxf.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "host/calls.h"
#include "host/status.h"
#include "host/vk.h"

namespace {

struct Drawing {
  int sizeMb;
  int layers;
};

std::string DataDir() {
  const char* env = getenv("DXF_BENCH_DATA");
  return env && *env ? env : DXF_BENCH_DATA_DIR;
}

std::string Python() {
  const char* env = getenv("DXF_PYTHON");
  if (env && *env) return env;
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

int64_t FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// The path of the generated drawing, written first when it is not there yet. The name
// carries the generator's arguments, so bench/compare and this program share the files.
std::string DrawingPath(const Drawing& d) {
  const std::string dir = DataDir();
  const std::string path = dir + "/mixed-" + std::to_string(d.sizeMb) + "mb-" +
                           std::to_string(d.layers) + "layers.dxf";
  if (FileSize(path) > 0) return path;
  mkdir(dir.c_str(), 0777);
  const std::string command = Python() + " '" + DXF_BENCH_GENERATOR + "' '" + path + ".tmp' --size-mb " +
                              std::to_string(d.sizeMb) + " --layers " + std::to_string(d.layers) +
                              " --seed 1 && mv '" + path + ".tmp' '" + path + "'";
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "dxfflt_bench: cannot write %s\n", path.c_str());
    exit(1);
  }
  return path;
}

Drawing Pick(const benchmark::State& state) {
  return Drawing{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

void SetRates(benchmark::State& state, int64_t bytes, int64_t lines) {
  state.SetBytesProcessed(bytes * state.iterations());
  if (lines > 0) {
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
  }
}

// Counts the lines of a file once (for the lines/s figures).
int64_t CountLines(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  static char buffer[1 << 16];
  int64_t lines = 0;
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
    for (const char* p = buffer; (p = static_cast<const char*>(memchr(p, '\n', buffer + n - p))); ++p) ++lines;
  }
  fclose(f);
  return lines;
}

// The group loop: a code with vkReadInt, its value with vkReadString, to the end.
void BM_GroupReader(benchmark::State& state) {
  const std::string path = DrawingPath(Pick(state));
  char value[kVkTextBufferSize];
  int64_t groups = 0;
  for (auto _ : state) {
    const int32_t file = rkOpen(path.c_str(), kRkOpenBinary, kRkPermissionRead);
    GroupReader reader;
    vkReaderInit(&reader);
    if (file < 0 || vkReaderOpen(&reader, file) != 1) {
      state.SkipWithError("cannot open");
      break;
    }
    groups = 0;
    int32_t code = 0;
    while (vkReadInt(&reader, &code) && vkReadString(&reader, value)) ++groups;
    benchmark::DoNotOptimize(code);
    vkReaderClose(&reader);
    rkClose(file);
  }
  SetRates(state, FileSize(path), 2 * groups);
}

void BM_Probe(benchmark::State& state) {
  const std::string path = DrawingPath(Pick(state));
  for (auto _ : state) {
    FileInfoRecord info;
    const int32_t status = HostProbeFile(path.c_str(), 2048, 2048, 0, &info);
    if (status != kStatusOk) {
      state.SkipWithError("fltInfo failed");
      break;
    }
  }
}

void BM_VectorLoad(benchmark::State& state) {
  const std::string path = DrawingPath(Pick(state));
  int32_t objects = 0;
  for (auto _ : state) {
    VectorDrawing drawing;
    vkDrawingInit(&drawing);
    const int32_t status = HostLoadDrawing(path.c_str(), &drawing);
    objects = drawing.objects.count;
    vkDrawingFree(&drawing);
    if (status != kStatusOk) {
      state.SkipWithError("fltLoad failed");
      break;
    }
  }
  state.counters["objects"] = objects;
  SetRates(state, FileSize(path), CountLines(path));
}

// A drawing of `count` blocks of one line each, written on first use, and INSERTs of the
// last hundred of them.
std::string BlocksPath(int64_t count) {
  const std::string dir = DataDir();
  const std::string path = dir + "/blocks-" + std::to_string(count) + ".dxf";
  if (FileSize(path) > 0) return path;
  mkdir(dir.c_str(), 0777);
  FILE* f = fopen((path + ".tmp").c_str(), "wb");
  if (!f) return path;
  fputs("0\nSECTION\n2\nBLOCKS\n", f);
  for (int64_t i = 0; i < count; ++i) {
    fprintf(f, "0\nBLOCK\n8\n0\n2\nB%lld\n70\n0\n10\n0\n20\n0\n30\n0\n", static_cast<long long>(i));
    fputs("0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n0\nENDBLK\n8\n0\n", f);
  }
  fputs("0\nENDSEC\n0\nSECTION\n2\nENTITIES\n", f);
  for (int64_t i = count > 100 ? count - 100 : 0; i < count; ++i) {
    fprintf(f, "0\nINSERT\n8\n0\n2\nb%lld\n10\n%lld\n20\n0\n", static_cast<long long>(i),
            static_cast<long long>(i));
  }
  fputs("0\nENDSEC\n0\nEOF\n", f);
  fclose(f);
  rename((path + ".tmp").c_str(), path.c_str());
  return path;
}

// A vector load of many small blocks: the block lookup's cost per block.
void BM_ManyBlocks(benchmark::State& state) {
  const std::string path = BlocksPath(state.range(0));
  for (auto _ : state) {
    VectorDrawing drawing;
    vkDrawingInit(&drawing);
    const int32_t status = HostLoadDrawing(path.c_str(), &drawing);
    vkDrawingFree(&drawing);
    if (status != kStatusOk) {
      state.SkipWithError("fltLoad failed");
      break;
    }
  }
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

int32_t DropRow(void* context, void*, uint8_t* row, int32_t, int32_t, int32_t, int32_t) {
  *static_cast<uint32_t*>(context) += row[0];
  return kStatusOk;
}

void BM_RasterLoad(benchmark::State& state) {
  const std::string path = DrawingPath(Pick(state));
  for (auto _ : state) {
    BitmapRecord target;
    memset(&target, 0, sizeof target);
    uint32_t sum = 0;
    HostRaster raster = {};
    raster.width = 2048;
    raster.height = 2048;
    raster.callback = DropRow;
    raster.callbackContext = &sum;
    const int32_t status = HostLoadRaster(path.c_str(), &target, &raster);
    if (target.palette) DeleteObject(target.palette);
    benchmark::DoNotOptimize(sum);
    if (status != kStatusOk) {
      state.SkipWithError("fltLoad failed");
      break;
    }
  }
  SetRates(state, FileSize(path), 0);
}

// The painter alone: a loaded drawing painted into a 2048 x 2048 bitmap, again and again.
void BM_Paint(benchmark::State& state) {
  const std::string path = DrawingPath(Pick(state));
  VectorDrawing drawing;
  vkDrawingInit(&drawing);
  LoadRequest load;
  memset(&load, 0, sizeof load);
  load.fileName = path.c_str();
  load.targetDrawing = &drawing;
  BitmapRecord bitmap;
  memset(&bitmap, 0, sizeof bitmap);
  if (fltLoad(&load) != kStatusOk || rkInitBitmap(&bitmap, 2048, 2048, 8) != kStatusOk ||
      rkAllocBitmap(&bitmap, 1) != kStatusOk) {
    state.SkipWithError("load or bitmap failed");
    vkDrawingFree(&drawing);
    return;
  }
  HDC dc = rkCreateBitmapDC(&bitmap);
  const RECT whole = {0, 0, 2048, 2048};
  for (auto _ : state) {
    vkResetView(&drawing, 0);
    CopyRect(&drawing.destination, &whole);
    if (vkPaint(dc, &drawing, 1) != kStatusOk) {
      state.SkipWithError("vkPaint failed");
      break;
    }
  }
  state.counters["objects"] = drawing.objects.count;
  SetRates(state, FileSize(path), 0);
  rkDeleteBitmapDC(dc);
  rkFreeBitmap(&bitmap);
  vkDrawingFree(&drawing);
}

void BM_Save(benchmark::State& state) {
  const std::string path = DrawingPath(Pick(state));
  VectorDrawing drawing;
  vkDrawingInit(&drawing);
  if (HostLoadDrawing(path.c_str(), &drawing) != kStatusOk) {
    state.SkipWithError("fltLoad failed");
    return;
  }
  char out[] = "/tmp/dxfflt_bench_XXXXXX";
  const int fd = mkstemp(out);
  if (fd >= 0) close(fd);
  for (auto _ : state) {
    if (HostSave(&drawing, out) != kStatusOk) {
      state.SkipWithError("fltSave failed");
      break;
    }
  }
  state.counters["objects"] = drawing.objects.count;
  SetRates(state, FileSize(out), 0);
  unlink(out);
  vkDrawingFree(&drawing);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1, 20})->Args({10, 20})->Args({100, 20});
  b->ArgNames({"MB", "layers"});
  b->Unit(benchmark::kMillisecond);
}

void SizesAndLayers(benchmark::internal::Benchmark* b) {
  Sizes(b);
  b->Args({100, 20000});
}

}  // namespace

BENCHMARK(BM_GroupReader)->Apply(Sizes);
BENCHMARK(BM_Probe)->Apply(Sizes);
BENCHMARK(BM_VectorLoad)->Apply(SizesAndLayers);
BENCHMARK(BM_RasterLoad)->Apply(Sizes);
BENCHMARK(BM_Paint)->Apply(Sizes);
BENCHMARK(BM_Save)->Apply(Sizes);
BENCHMARK(BM_ManyBlocks)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
