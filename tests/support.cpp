/*
 * Turns group pairs into DXF text, puts that text on disk and runs the host's load, save and probe
 * calls on it. The usual path is Pairs for a body, File for the sections around it, then LoadText,
 * which goes through a TempFile into a Drawing. Drawing, FileReader, TempFile and
 * DecimalCommaLocale release what they hold in their destructors; the last changes the locale and
 * LOCPATH for the whole process while it lives. The remaining helpers find the corpus and run
 * Python tools through the shell.
 */
#include "tests/support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test {

std::string Num(double v) {
  char text[64];
  // snprintf follows the process locale: under an active DecimalCommaLocale 1.5 comes out as
  // "1,5".
  snprintf(text, sizeof text, "%.9g", v);
  return text;
}

PairList Join(PairList a, const PairList& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Pairs(const PairList& pairs) {
  std::string out;
  for (const auto& [code, value] : pairs) {
    out += std::to_string(code);
    out += '\n';
    out += value;
    out += '\n';
  }
  return out;
}

std::string File(const std::string& header, const std::string& tables, const std::string& blocks,
                 const std::string& entities) {
  std::string out;
  auto section = [&out](const char* name, const std::string& body) {
    out += "0\nSECTION\n2\n";
    out += name;
    out += '\n';
    out += body;
    out += "0\nENDSEC\n";
  };
  // An empty body leaves its section out altogether, while ENTITIES is written even when empty.
  if (!header.empty()) section("HEADER", header);
  if (!tables.empty()) section("TABLES", tables);
  if (!blocks.empty()) section("BLOCKS", blocks);
  section("ENTITIES", entities);
  out += "0\nEOF\n";
  return out;
}

std::string EntitiesFile(const std::string& body, const std::string& header) {
  return File(header, "", "", body);
}

std::string PadForProbe(std::string dxf) {
  // Each turn adds 44 bytes, so a text of 300 bytes takes 19 turns and ends at 1136; one of 1100
  // or more is returned unchanged. The padding goes in front, which keeps the EOF pair last.
  std::string pad;
  while (pad.size() + dxf.size() < 1100) pad += "999\npadding comment to reach the probe size\n";
  return pad + dxf;
}

std::string ToCrlf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    // Expects bare line feeds: a "\r\n" already in the text would become "\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

static std::string TempDir() {
  const char* dir = getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

TempFile::TempFile() {
  // The process id keeps test programs running side by side apart, the atomic counter the threads
  // and objects within one.
  static std::atomic<int> counter{0};
  path_ = TempDir() + "/dxfflt-test-" + std::to_string(getpid()) + "-" +
          std::to_string(counter.fetch_add(1));
}

TempFile::TempFile(const std::string& contents, const std::string& suffix) : TempFile() {
  path_ += suffix;
  // The stream is closed when the constructor ends, so the contents are written out before the
  // path can be used.
  std::ofstream out(path_, std::ios::binary);
  out << contents;
}

TempFile::~TempFile() { unlink(path_.c_str()); }

std::string TempFile::Read() const {
  std::ifstream in(path_, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Drawing::Drawing() { vkDrawingInit(&d); }

Drawing::~Drawing() {
  if (d.palette) DeleteObject(d.palette);
  // vkDrawingFree releases a palette that is still set, so the pointer is cleared first to keep it
  // from being released twice.
  d.palette = nullptr;
  vkDrawingFree(&d);
}

const ObjectHeader* Drawing::Object(int32_t i) const {
  return static_cast<const ObjectHeader*>(vkArrayGet(&d.objects, i));
}

std::vector<const ObjectHeader*> Drawing::ObjectsOfKind(int32_t kind) const {
  std::vector<const ObjectHeader*> out;
  for (int32_t i = 0; i < d.objects.count; ++i) {
    const ObjectHeader* o = Object(i);
    if (o && o->kind == kind) out.push_back(o);
  }
  return out;
}

VkPoint Drawing::Point(int32_t index) const {
  const auto* p = static_cast<const VkPoint*>(vkArrayGet(&d.points, index));
  // NaN equals nothing, itself included, so a test comparing a missing point fails on its
  // expectation instead of following a null pointer.
  if (!p) return VkPoint{NAN, NAN, NAN, 0};
  return *p;
}

const PenRecord* Drawing::Pen(int32_t index) const {
  return static_cast<const PenRecord*>(vkArrayGet(&d.pens, index));
}
const BrushRecord* Drawing::Brush(int32_t index) const {
  return static_cast<const BrushRecord*>(vkArrayGet(&d.brushes, index));
}
const FontRecord* Drawing::Font(int32_t index) const {
  return static_cast<const FontRecord*>(vkArrayGet(&d.fonts, index));
}

FileReader::FileReader(const std::string& contents) : file_(contents, ".txt") {
  handle_ = rkOpen(file_.path().c_str(), kRkOpenBinary, kRkPermissionRead);
  // Runs even when rkOpen failed, because the destructor calls vkReaderClose in either case.
  vkReaderInit(&r);
  opened = handle_ >= 0 ? vkReaderOpen(&r, handle_) : 0;
}

FileReader::~FileReader() {
  // The reader goes before the handle it reads from, as it may still be reading ahead on a thread.
  // The file itself is removed last, when file_ is destroyed after this body.
  vkReaderClose(&r);
  if (handle_ >= 0) rkClose(handle_);
}

std::vector<std::string> FileReader::Lines() {
  std::vector<std::string> lines;
  char buffer[kVkTextBufferSize];
  while (vkReadText(&r, buffer)) lines.push_back(buffer);
  return lines;
}

int32_t FileReader::Flag() const {
  int32_t flag;
  // Reads the raw byte offset on purpose: the push-back test also writes to the record there.
  std::memcpy(&flag, reinterpret_cast<const uint8_t*>(&r) + 8, sizeof flag);
  return flag;
}

int32_t RasterLoadFile(const std::string& path, int32_t width, int32_t height, RowCallback callback,
                       void* context) {
  BitmapRecord target;
  // Zeroed so that the palette check after the load sees null if the load sets none.
  std::memset(&target, 0, sizeof target);
  HostRaster raster = {};
  raster.width = width;
  raster.height = height;
  raster.callback = callback;
  raster.callbackContext = context;
  const int32_t status = HostLoadRaster(path.c_str(), &target, &raster);
  if (target.palette) DeleteObject(target.palette);
  return status;
}

int32_t LoadFile(const std::string& path, Drawing* out) {
  // fltLoad initialises the target; release what the test's drawing held first.
  if (out->d.palette) DeleteObject(out->d.palette);
  out->d.palette = nullptr;
  vkDrawingFree(&out->d);
  return HostLoadDrawing(path.c_str(), &out->d);
}

int32_t LoadText(const std::string& dxf, Drawing* out) {
  // Lives until the return, so the file is there for the whole load and gone afterwards.
  TempFile file(dxf);
  return LoadFile(file.path(), out);
}

int32_t SaveFile(const VectorDrawing* drawing, const std::string& path) {
  return HostSave(drawing, path.c_str());
}

int32_t InfoFile(const std::string& path, FileInfoRecord* info, int32_t width, int32_t height,
                 int32_t mode) {
  return HostProbeFile(path.c_str(), width, height, mode, info);
}

DecimalCommaLocale::DecimalCommaLocale() {
  const char* const names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de_DE@euro", "fr_FR.UTF-8"};
  for (const char* name : names) {
    // A name that is not installed gives null and leaves the locale as it was, so the first one
    // that works wins.
    if (setlocale(LC_ALL, name)) {
      name_ = name;
      break;
    }
  }
  const char* locpath = getenv("LOCPATH");
  // Kept apart from the value so that a LOCPATH set to an empty string is restored as empty, not
  // unset.
  hadLocpath_ = locpath != nullptr;
  if (locpath) locpath_ = locpath;
  if (name_.empty() && access("/usr/share/i18n/locales/de_DE", R_OK) == 0) {
    // Only the unique name is wanted: the temporary object is gone at the end of this statement,
    // and the folder is made under the longer name.
    made_ = TempFile().path() + "-locales";
    const std::string target = made_ + "/de_DE.UTF-8";
    if (mkdir(made_.c_str(), 0700) == 0) {
      const pid_t pid = fork();
      if (pid == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
          dup2(quiet, 1);
          dup2(quiet, 2);
        }
        execlp("localedef", "localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr);
        // Reached only if execlp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be flushed twice.
        _exit(127);
      }
      int status = 0;
      if (pid > 0) waitpid(pid, &status, 0);
      // Must come before setlocale, which searches this folder. Whether setlocale then succeeds
      // decides the outcome; localedef's exit status is not looked at.
      setenv("LOCPATH", made_.c_str(), 1);
      if (setlocale(LC_ALL, "de_DE.UTF-8")) name_ = "de_DE.UTF-8 (made for the test)";
    }
  }
  char probe[32];
  snprintf(probe, sizeof probe, "%.1f", 1.5);
  // A locale counts only if it really prints 1.5 as "1,5", whatever its name promises.
  active_ = !name_.empty() && strcmp(probe, "1,5") == 0;
}

DecimalCommaLocale::~DecimalCommaLocale() {
  setlocale(LC_ALL, "C");
  if (hadLocpath_) {
    setenv("LOCPATH", locpath_.c_str(), 1);
  } else {
    unsetenv("LOCPATH");
  }
  if (!made_.empty()) {
    // With an error code remove_all reports failure without throwing, as a destructor must not
    // throw.
    std::error_code ignored;
    std::filesystem::remove_all(made_, ignored);
  }
}

std::string CorpusDir() {
  const char* env = getenv("DXF_CORPUS_DIR");
  if (env && *env) return env;
#ifdef DXF_CORPUS_DIR
  return DXF_CORPUS_DIR;
#else
  return "";
#endif
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  const std::string dir = CorpusDir();
  DIR* d = opendir(dir.c_str());
  if (!d) return files;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // Case is ignored, so "PART.DXF" is taken, but a file named just ".dxf" is not.
    if (name.size() > 4) {
      std::string ext = name.substr(name.size() - 4);
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      if (ext == ".dxf") files.push_back(dir + "/" + name);
    }
  }
  closedir(d);
  // readdir gives no fixed order; sorting makes runs comparable.
  std::sort(files.begin(), files.end());
  return files;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
    if (ch == '\'') out += "'\\''";
    else out += ch;
  }
  return out + "'";
}

const std::string& Python() {
  // Searched once per process, and a failed search is remembered too. An interpreter that cannot
  // import ezdxf is passed over.
  static const std::string found = [] {
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
      const std::string command = std::string(candidate) + " -c 'import ezdxf' >/dev/null 2>&1";
      if (system(command.c_str()) == 0) return std::string(candidate);
    }
    return std::string();
  }();
  return found;
}

std::string Tool(const char* name) { return std::string(DXF_SOURCE_DIR) + "/tests/tools/" + name; }

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  // Captures standard output only; a command must redirect its error output itself to have it
  // included.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

bool CorpusRequired() {
  const char* ci = getenv("CI");
  // The match is exact: CI=1 does not count.
  return ci && strcmp(ci, "true") == 0;
}

void NoteCorpusSkip() {
#ifdef DXF_BINARY_DIR
  // One file per skipped test in the build folder; the ctest run counts them at its end
  // (CTestCustom.cmake, written by the build) and clears them before it starts.
  const std::string dir = std::string(DXF_BINARY_DIR) + "/corpus-skips";
  mkdir(dir.c_str(), 0777);
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "unknown";
  for (char& c : name) {
    // Parameterised tests have slashes in their names, which would be taken for folders:
    // "Cases/TextEncoding" becomes "Cases_TextEncoding".
    if (c == '/') c = '_';
  }
  std::ofstream(dir + "/" + name) << "skipped\n";
#endif
}

}  // namespace test
