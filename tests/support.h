// Helpers shared by the tests: inline DXF fixtures, temporary files, loads.
#pragma once
#include <stdint.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "filter/requests.h"
#include "host/calls.h"
#include "host/records.h"
#include "host/rk.h"
#include "host/vk.h"

namespace test {

using PairList = std::vector<std::pair<int, std::string>>;

// A number as a DXF value line: enough digits to give back the same float.
std::string Num(double v);
// The pairs of a followed by those of b.
PairList Join(PairList a, const PairList& b);

// Joins group pairs into DXF text, each line ended by "\n": {{0, "LINE"}, {8, "0"}}.
std::string Pairs(const PairList& pairs);
// A whole file: a HEADER section when header is not empty, then an ENTITIES section
// holding body, then EOF. body and header are DXF text (for instance from Pairs).
std::string EntitiesFile(const std::string& body, const std::string& header = "");
// The same with a TABLES section (tables, DXF text) and a BLOCKS section (blocks).
std::string File(const std::string& header, const std::string& tables, const std::string& blocks,
                 const std::string& entities);
// Pads a DXF text with comment pairs to at least 1024 bytes, so that the probe reads it.
std::string PadForProbe(std::string dxf);
// The text as a text-mode file stores it: each line feed as a carriage return and a line
// feed.
std::string ToCrlf(const std::string& lf);

// A file in the test's temporary folder, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& contents, const std::string& suffix = ".dxf");
  TempFile();  // a fresh name, no file yet
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  std::string Read() const;

 private:
  std::string path_;
};

// A drawing the test owns; freed on destruction.
struct Drawing {
  VectorDrawing d;
  Drawing();
  ~Drawing();
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;
  int32_t ObjectCount() const { return d.objects.count; }
  const ObjectHeader* Object(int32_t i) const;
  std::vector<const ObjectHeader*> ObjectsOfKind(int32_t kind) const;
  VkPoint Point(int32_t index) const;  // (nan, nan, nan) when missing
  const PenRecord* Pen(int32_t index) const;
  const BrushRecord* Brush(int32_t index) const;
  const FontRecord* Font(int32_t index) const;
};

// The vector kernel's group reader over a temporary file holding contents.
class FileReader {
 public:
  // The reader's block size: lines that cross it take the reader's slow path.
  static constexpr int32_t kBlock = 1 << 20;

  explicit FileReader(const std::string& contents);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  // Every remaining line, read with vkReadText.
  std::vector<std::string> Lines();
  // The pushed-back flag at byte 8 of the reader record.
  int32_t Flag() const;

  GroupReader r;
  int32_t opened = 0;  // vkReaderOpen's status, 0 when the file could not be opened

 private:
  TempFile file_;
  int32_t handle_ = -1;
};

// fltLoad of a file rasterised at width x height, each row handed to callback with
// context; the target bitmap's palette is released. Returns fltLoad's status.
int32_t RasterLoadFile(const std::string& path, int32_t width, int32_t height, RowCallback callback,
                       void* context);

// fltLoad of a file into a vector drawing; returns fltLoad's status.
int32_t LoadFile(const std::string& path, Drawing* out);
// The same for DXF text, through a temporary file.
int32_t LoadText(const std::string& dxf, Drawing* out);
// fltSave of a drawing to a file through a SaveRequest; returns fltSave's status.
int32_t SaveFile(const VectorDrawing* drawing, const std::string& path);
// fltInfo of a file with the given request fields; fills info on success, -7 when the file
// cannot be opened.
int32_t InfoFile(const std::string& path, FileInfoRecord* info, int32_t width = 0,
                 int32_t height = 0, int32_t mode = 1);

// Switches the process to a locale whose decimal separator is a comma, as a host in
// Germany may run: an installed one, or one made for the test with localedef. Everything
// is set back when the object goes. active() is false when no such locale could be set.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale();
  ~DecimalCommaLocale();
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
  bool active() const { return active_; }
  const std::string& name() const { return name_; }

 private:
  bool active_ = false;
  std::string name_;
  std::string made_;       // folder of a locale made for the test, or empty
  bool hadLocpath_ = false;
  std::string locpath_;
};

// The folder of the shared corpus: DXF_CORPUS_DIR from the environment, else the one
// next to the source tree.
std::string CorpusDir();
// The files of the shared corpus (sorted), or empty when the folder is not there.
std::vector<std::string> CorpusFiles();
// Whether a test that finds no corpus fails rather than skips: under CI=true, where the
// corpus must be there.
bool CorpusRequired();
// Notes that the running test skipped for want of the corpus; a ctest run ends with a line
// that counts these.
void NoteCorpusSkip();

}  // namespace test

// Ends a test that needs the corpus when present is false: a failure under CI=true, else
// a skip that the run counts.
#define SKIP_UNLESS_CORPUS(present)                                                        \
  do {                                                                                     \
    if (!(present)) {                                                                      \
      if (test::CorpusRequired()) FAIL() << "no corpus at " << test::CorpusDir() << " (CI=true)"; \
      test::NoteCorpusSkip();                                                              \
      GTEST_SKIP() << "no corpus at " << test::CorpusDir();                                \
    }                                                                                      \
  } while (0)

namespace test {

// Running the python3-ezdxf helpers of tests/tools/.
std::string Quote(const std::string& s);  // for the shell
// A python3 that has ezdxf, or empty.
const std::string& Python();
// The path of a helper script of tests/tools/.
std::string Tool(const char* name);
// Runs a shell command and returns its output; status gets the exit status (-1 when it
// could not run or did not exit).
std::string RunCommand(const std::string& command, int* status);

}  // namespace test
