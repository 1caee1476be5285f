// What the tool says on standard error: the words for each status, failures, usage errors
// and the progress bar of a batch.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "cli/cli.h"
#include "host/status.h"

namespace cli {

std::string StatusText(int32_t status) {
  switch (status) {
    case kStatusOk: return "done";
    case kStatusNoMemory: return "out of memory";
    case kStatusReadFailed: return "cannot be read, or ends before its EOF marker";
    case kStatusNotDxf: return "not a DXF file";
    case kStatusNoDrawing: return "nothing to save";
    case kStatusCannotCreate: return "cannot create the output file";
  }
  return "failed with status " + std::to_string(status);
}

std::string InputProblem(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "no such file";
    return std::string("cannot be opened (") + strerror(errno) + ")";
  }
  if (S_ISDIR(info.st_mode)) return "is a directory";
  // The module opens a file several times by name: only a regular file reads the same each
  // time. Opening a FIFO here would wait for a writer.
  if (!S_ISREG(info.st_mode)) {
    const char* kind = S_ISFIFO(info.st_mode)  ? "a FIFO"
                       : S_ISCHR(info.st_mode) ? "a character device"
                       : S_ISBLK(info.st_mode) ? "a block device"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                                                : "a special file";
    return std::string("is ") + kind + ", not a regular file; give it as standard input with '-'";
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot be opened (") + strerror(errno) + ")";
  close(fd);
  return "";
}

namespace {

// Everything written to standard error goes through here, so that lines from several
// threads do not mix and the progress bar is redrawn below them.
struct Console {
  std::mutex lock;
  bool bar = false;  // a progress bar is shown
  int total = 0;
  int done = 0;
  int failed = 0;
};

Console& TheConsole() {
  static Console console;
  return console;
}

constexpr int kBarWidth = 30;

void DrawBar(const Console& c) {
  const int filled = c.total > 0 ? c.done * kBarWidth / c.total : kBarWidth;
  std::string line = "\r[";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(kBarWidth - filled), '.');
  line += "] " + std::to_string(c.done) + "/" + std::to_string(c.total);
  if (c.failed > 0) line += ", " + std::to_string(c.failed) + " failed";
  line += "\x1b[K";
  fputs(line.c_str(), stderr);
  fflush(stderr);
}

void ClearBar() { fputs("\r\x1b[K", stderr); }

}  // namespace

void ReportFailure(const std::string& file, const std::string& what) {
  Console& c = TheConsole();
  std::lock_guard guard(c.lock);
  if (c.bar) ClearBar();
  fprintf(stderr, "%.*s: %s: %s\n", static_cast<int>(kProgram.size()), kProgram.data(),
          DisplayName(file).c_str(), what.c_str());
  if (c.bar) DrawBar(c);
  fflush(stderr);
}

void ReportUsage(const std::string& what, std::string_view command) {
  std::string help(kProgram);
  if (!command.empty()) {
    help += ' ';
    help += command;
  }
  fprintf(stderr, "%.*s: %s\nTry '%s --help' for more information.\n",
          static_cast<int>(kProgram.size()), kProgram.data(), what.c_str(), help.c_str());
}

void ProgressStart(int total) {
  Console& c = TheConsole();
  std::lock_guard guard(c.lock);
  c.bar = isatty(STDERR_FILENO) == 1;
  c.total = total;
  c.done = 0;
  c.failed = 0;
  if (c.bar) DrawBar(c);
}

void ProgressStep(bool failed) {
  Console& c = TheConsole();
  std::lock_guard guard(c.lock);
  ++c.done;
  if (failed) ++c.failed;
  if (c.bar) DrawBar(c);
}

void ProgressEnd() {
  Console& c = TheConsole();
  std::lock_guard guard(c.lock);
  if (c.bar) {
    DrawBar(c);
    fputc('\n', stderr);
    fflush(stderr);
  }
  c.bar = false;
}

}  // namespace cli
