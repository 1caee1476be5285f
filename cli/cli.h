// The dxfflt command line: a host of the filter module. It reaches the module only through
// fltInfo, fltLoad and fltSave, and uses the host's kernels directly where any host would.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"
#include "host/status.h"
#include "host/vk.h"

namespace cli {

#ifdef DXF_VERSION
inline constexpr std::string_view kVersion = DXF_VERSION;
#else
inline constexpr std::string_view kVersion = "0.1.0";
#endif
inline constexpr std::string_view kProgram = "dxfflt";

// Exit statuses of the tool.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,  // some input failed
  kExitUsage = 2,   // unknown command or option, missing arguments
  kExitEnvironment = 3,  // an output folder, the manifest, a list or a standard stream failed
};

// The longer side a render gets when nothing fixes the size.
inline constexpr int32_t kDefaultSide = 1024;
// The empty pixels on each side of a render when --margin does not say.
inline constexpr int32_t kDefaultMargin = 4;
// The largest side --size accepts: the image's bytes stay countable in 32 bits.
inline constexpr int32_t kMaxSide = 65535;

struct Size {
  int32_t width = 0;
  int32_t height = 0;
};

// ---- messages.cpp ----

// The words for a status of the module, from the one table of statuses.
std::string StatusText(int32_t status);
// Why a file cannot be used as an input, in words ("no such file"), or "" when it can.
std::string InputProblem(const std::string& path);
// "dxfflt: FILE: what" on standard error; safe from several threads.
void ReportFailure(const std::string& file, const std::string& what);
// "dxfflt: what" and a pointer to the help, on standard error.
void ReportUsage(const std::string& what, std::string_view command = {});

// A progress bar on standard error while a batch runs, when standard error is a terminal.
// Failures reported meanwhile are printed above it.
void ProgressStart(int total);
void ProgressStep(bool failed);
void ProgressEnd();

// ---- module.cpp ----

// Whether the file is shorter than the probe of fltInfo reads; such a file is never
// recognised by fltInfo, but may still load.
bool ShorterThanProbe(const std::string& path);

// fltInfo on the file with the requested size. mode 1 keeps the size, mode 0 lets the
// drawing size it (the longer side gets the request). On success *size gets the result.
int32_t Probe(const std::string& path, int32_t mode, Size* size);

// A drawing loaded through fltLoad; released with the object.
class LoadedDrawing {
 public:
  LoadedDrawing();
  ~LoadedDrawing();
  LoadedDrawing(const LoadedDrawing&) = delete;
  LoadedDrawing& operator=(const LoadedDrawing&) = delete;

  int32_t Load(const std::string& path);
  const VectorDrawing& drawing() const { return drawing_; }
  // The size a render would get from the drawing's extents (the longer side gets the
  // request), as fltInfo sizes a probed file.
  Size RasterSize(Size request) const;

 private:
  VectorDrawing drawing_;
};

// The size a render gets by default: fltInfo's sizing from the drawing, or for a file too
// short to probe, the loaded drawing's extents under the same rule. Returns a status.
int32_t DefaultRasterSize(const std::string& path, Size* size);

// Whether the module recognises the file, checked without a parse: 1, kStatusNotDxf, or a
// failure; a file too short to probe counts as recognised here, since the load decides.
int32_t CheckRecognised(const std::string& path);

// fltSave of a drawing into a file.
int32_t SaveDrawing(const VectorDrawing& drawing, const std::string& path);

// ---- png_out.cpp ----

struct Background {
  bool set = false;
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

// ---- look.cpp ----

enum class Colours {
  kDxf,   // the 256 DXF colours
  kMono,  // every colour black on a light background, white on a dark one
  kGrey,  // each colour as a grey of its luminance, kept readable on the background
};

// How a picture looks beyond its geometry.
struct Look {
  Background background;
  Colours colours = Colours::kDxf;
  int32_t margin = kDefaultMargin;  // pixels left empty on each side
};

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

inline constexpr int kPaletteSize = 256;

// The colours a picture shows for each palette index of the drawing's palette (entries of
// blue, green, red, 0): index 0 is the background, the rest as the look says. False when
// the palette cannot be read.
bool DisplayPalette(HPALETTE palette, const Look& look, Rgb out[kPaletteSize]);

// The margin a picture of this size gets: the look's, but never all of the picture.
int32_t MarginFor(const Look& look, Size size);

// The palette index the painter gives a GDI colour (0x00BBGGRR): the first entry equal to
// it, else the nearest.
uint8_t PaletteIndex(HPALETTE palette, uint32_t colour);

// What became of one output.
struct RenderResult {
  bool ok = false;
  bool noMemory = false;  // failed for want of memory: worth another try alone
  std::string error;      // why it failed, in words
  std::string errorFile;  // the file the words are about
  Size size;              // of the picture
  int64_t objects = -1;   // of the drawing, where the vector load was made
  int32_t status = 0;     // the module's status when the module failed
};

// The rasterised load of in into an 8-bit palette PNG at out, which appears only when
// complete.
RenderResult RenderPng(const std::string& in, const std::string& out, Size size, const Look& look);
// Frees what the calling thread keeps between the PNGs it writes.
void ReleasePngMemory();

// ---- vector_out.cpp ----

enum class Format { kPng, kSvg, kPdf };

// The format a file name's extension asks for (.png, .svg, .pdf, in any case); false for
// any other.
bool FormatOfName(const std::string& name, Format* format);
std::string_view FormatExtension(Format format);  // "png", "svg" or "pdf"
// Gives back what cairo and fontconfig keep for the process; called once at its end, when
// no other thread runs.
void ReleaseVectorResources();

// The vector load of in drawn as SVG or PDF at out, with the view, colours and background
// of the PNG of the same size.
RenderResult RenderVector(const std::string& in, const std::string& out, Format format, Size size,
                          const Look& look);

// ---- output.cpp ----

// Removes every registered temporary file when SIGHUP, SIGINT, SIGTERM, SIGPIPE or SIGXFSZ
// ends the process. Called once, before any thread starts.
void InstallSignalCleanup();

// A temporary file whose name a terminating signal removes; removed with the object unless
// renamed into place or released.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // A fresh file ".STEM.dxfflt-XXXXXX" in folder; on failure *error gets " (reason)".
  bool Create(const std::string& folder, const std::string& stem, std::string* error);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int slot() const { return slot_; }
  // Closes the file and renames it; on failure *error gets " (reason)" and the file stays.
  bool RenameTo(const std::string& target, std::string* error);
  // Forgets the descriptor, which the caller has closed.
  void ForgetDescriptor() { fd_ = -1; }
  // Keeps the file: the caller takes over the registry slot, which is returned.
  int Release() {
    const int slot = slot_;
    if (fd_ >= 0) CloseDescriptor();
    slot_ = -1;
    path_.clear();
    return slot;
  }
  void Remove();

 private:
  void CloseDescriptor();
  std::string path_;
  int fd_ = -1;
  int slot_ = -1;
};

// An output that appears whole or not at all: written to a temporary file beside the
// target and renamed over it by Commit. "-" is standard output; an existing target that
// is neither a regular file nor a folder (a device, a pipe) is written in place.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // abandons an output that was not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // On failure *error says why, in words.
  bool Open(const std::string& target, std::string* error);
  int fd() const { return fd_; }
  // The name to write under, for writers that open by name (empty for standard output).
  const std::string& WritePath() const;
  bool ToStandardOutput() const { return target_ == "-"; }
  // Puts the output in place. The caller has stopped writing to fd().
  bool Commit(std::string* error);
  void Abandon();

 private:
  std::string target_;
  std::string final_;  // the target with symbolic links followed
  bool direct_ = false;
  int fd_ = -1;
  TemporaryFile temporary_;
};

// Copies a file to standard output.
bool CopyToStandardOutput(const std::string& path, std::string* error);

// Standard input, copied once into a temporary file whose name is given to the module.
bool ReadStandardInput(std::string* path, std::string* error);
void RemoveStandardInputCopy();
bool IsStandardInputCopy(const std::string& path);
// The name of an input as the user gave it: "-" for the copy of standard input.
std::string DisplayName(const std::string& path);
// Whether the output names the same file as the input (device and inode).
bool SameFile(const std::string& input, const std::string& output);

// ---- scan.cpp ----

// A record of the LAYER table.
struct LayerEntry {
  std::string name;
  int32_t colour = 7;   // group 62 without its sign
  bool off = false;     // group 62 negative
  bool frozen = false;  // bit 1 of group 70
};

// What the file's group pairs hold, counted without the module.
struct GroupCounts {
  std::map<std::string, int64_t> entities;  // code-0 names of the ENTITIES section, upper case
  std::vector<LayerEntry> layers;           // LAYER records of the LAYER table, in order
  std::vector<std::string> blocks;          // names of the BLOCK definitions of the BLOCKS section
};

// Reads every group pair of the file through the vector kernel's group reader.
int32_t ScanGroups(const std::string& path, GroupCounts* counts);

// The words for a failed status of the module about an input, with what the tool finds in
// the file itself: where a file that ends early ends, and that a binary DXF is one.
std::string InputStatusText(int32_t status, const std::string& path);

// Whether the filter draws entities of this (upper-case) name.
bool EntityDrawn(std::string_view name);
// The entity that owns entities of this name (VERTEX and SEQEND: POLYLINE), or "".
std::string_view EntityOwner(std::string_view name);

// A JSON string of the text; bytes that are not UTF-8 are taken as Latin-1.
std::string Json(const std::string& text);

// ---- info.cpp ----

// Reports on each file, as text or one JSON object a line. Returns the exit status.
// draw is the drawing mode of the loads, as the report names it.
int RunInfoFiles(const std::vector<std::string>& files, bool json, const std::string& draw);

// ---- render.cpp ----

struct RenderOptions {
  std::vector<std::string> inputs;
  std::string output;  // -o: the PNG of the one input
  std::string outDir;  // --out-dir: where the PNGs go instead of next to their inputs
  bool sizeSet = false;
  Size size;
  Look look;
  bool formatSet = false;  // --format
  Format format = Format::kPng;
  int jobs = 0;  // files rendered at a time; 0 for the number of cores
  std::string manifest;  // --manifest: a JSON line per input, or empty
};

// The output name of an input: IN with .EXT instead of .dxf, next to it or in outDir.
std::string DefaultOutputName(const std::string& input, const std::string& outDir, std::string_view extension);

// Renders every input, several at a time. Returns the exit status.
int RunRenderFiles(const RenderOptions& options);

// ---- convert (main.cpp) ----

int RunConvert(const std::string& in, const std::string& out);

}  // namespace cli
