// dxfflt render: each input as a PNG, SVG or PDF, several files at a time. The module is
// reentrant, so each file is loaded on a thread of its own.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "cli/cli.h"
#include "host/status.h"

namespace cli {

namespace {

// Renders a list of inputs to image files on several threads and can log each result to a
// manifest. RunRenderFiles first settles the output names and refuses clashes, so that a usage
// error leaves nothing written, then opens the manifest and starts the workers. A worker takes the
// next index from a shared counter, and the file passes through RenderGuarded and RenderOne into a
// RenderResult, which the finish lambda logs, reports and counts. Files that ran out of memory
// wait until the workers have been joined, then run once more one by one.
bool EndsWithDxf(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".dxf";
}

// The input is named as the file at fault from the start, so that the early returns need only set
// the error text. Only the test against overwriting the input blames the output instead.
RenderResult RenderOne(const std::string& in, const std::string& out, const RenderOptions& options) {
  RenderResult result;
  result.errorFile = in;
  result.error = InputProblem(in);
  if (!result.error.empty()) return result;
  if (SameFile(in, out)) {
    result.errorFile = out;
    result.error = "is the input itself; choose another output";
    return result;
  }
  Size size = options.size;
  // With the size fixed, fltInfo only recognises the file; otherwise it sizes it too.
  const int32_t status = options.sizeSet ? CheckRecognised(in) : DefaultRasterSize(in, &size);
  if (status != kStatusOk) {
    result.error = InputStatusText(status, in);
    result.noMemory = status == kStatusNoMemory;
    return result;
  }
  result = options.format == Format::kPng ? RenderPng(in, out, size, options.look)
                                          : RenderVector(in, out, options.format, size, options.look);
  // The assignment above replaces the whole result, so the size can only be stored after it.
  result.size = size;
  // A status about the input gets the fuller text that looks into the file; a failure blamed on
  // another file, such as the output, keeps the renderer's own message.
  if (!result.ok && result.status != 0 && result.errorFile == in) result.error = InputStatusText(result.status, in);
  return result;
}

// Turns std::bad_alloc into an ordinary failed result: an exception leaving a pool thread would
// end the process, and noMemory lets the caller queue the file for another try.
RenderResult RenderGuarded(const std::string& in, const std::string& out, const RenderOptions& options) {
  try {
    return RenderOne(in, out, options);
  } catch (const std::bad_alloc&) {
    RenderResult result;
    result.errorFile = in;
    result.error = StatusText(kStatusNoMemory);
    result.noMemory = true;
    return result;
  }
}

// The manifest: one JSON line per input, written as each is done into a temporary file
// that is put in place when the batch ends.
class Manifest {
 public:
  bool Open(const std::string& path) {
    // No path means no manifest: open_ stays false, and Add and Close then do nothing.
    if (path.empty()) return true;
    path_ = path;
    std::string error;
    if (!file_.Open(path, &error)) {
      ReportFailure(path, error);
      return false;
    }
    open_ = true;
    return true;
  }

  void Add(const std::string& in, const std::string& out, const RenderResult& result, double seconds) {
    if (!open_) return;
    std::string line = "{\"input\":" + Json(DisplayName(in)) + ",\"output\":" + Json(out) + ",\"status\":\"" +
                       (result.ok ? "ok" : "failed") + "\",\"message\":" + Json(result.ok ? "" : result.error);
    const bool sized = result.size.width > 0 && result.size.height > 0;
    line += ",\"width\":" + (sized ? std::to_string(result.size.width) : std::string("null"));
    line += ",\"height\":" + (sized ? std::to_string(result.size.height) : std::string("null"));
    line += ",\"objects\":" + (result.objects >= 0 ? std::to_string(result.objects) : std::string("null"));
    char time[32];
    snprintf(time, sizeof time, "%.3f", seconds);
    line += ",\"seconds\":" + std::string(time) + "}\n";
    // The line is built before the lock is taken and written wholly under it, so lines of
    // different threads cannot mix. The lock also covers failed_ and error_; after one failure
    // later lines are skipped.
    std::lock_guard guard(lock_);
    const char* bytes = line.data();
    size_t count = line.size();
    while (count > 0 && !failed_) {
      const ssize_t n = write(file_.fd(), bytes, count);
      if (n < 0 && errno == EINTR) continue;
      // A write that returns 0 sets no errno, so EIO stands in for it.
      if (n <= 0) {
        failed_ = true;
        error_ = std::string("cannot be written (") + strerror(n < 0 ? errno : EIO) + ")";
      }
      // A short write moves on by what was taken: 120 of 300 bytes leaves 180 for the next round.
      bytes += n > 0 ? n : 0;
      count -= n > 0 ? static_cast<size_t>(n) : 0;
    }
  }

  // Puts the manifest in place; false (reported) when it could not be written.
  bool Close() {
    if (!open_) return true;
    open_ = false;
    if (failed_) {
      file_.Abandon();
      ReportFailure(path_, error_);
      return false;
    }
    std::string error;
    if (!file_.Commit(&error)) {
      ReportFailure(path_, error);
      return false;
    }
    return true;
  }

 private:
  std::string path_;
  OutputFile file_;
  std::mutex lock_;
  bool open_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

// With "png", "a/b.DXF" becomes "a/b.png", or "out/b.png" when outDir is "out". Another ending is
// kept: "plan.txt" becomes "plan.txt.png".
std::string DefaultOutputName(const std::string& input, const std::string& outDir, std::string_view extension) {
  const size_t slash = input.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : input.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  if (EndsWithDxf(name)) name.resize(name.size() - 4);
  name += ".";
  name += extension;
  if (outDir.empty()) return folder + name;
  return outDir.back() == '/' ? outDir + name : outDir + "/" + name;
}

int RunRenderFiles(const RenderOptions& options) {
  const size_t count = options.inputs.size();
  std::vector<std::string> outputs;
  outputs.reserve(count);
  std::map<std::string, std::string> writers;  // output name to the input that writes it
  for (const std::string& in : options.inputs) {
    outputs.push_back(options.output.empty()
                          ? DefaultOutputName(in, options.outDir, FormatExtension(options.format))
                          : options.output);
    // emplace keeps the earlier entry, so it->second is the first input with this output. This
    // also catches a single output name given for several inputs.
    const auto [it, fresh] = writers.emplace(outputs.back(), in);
    if (!fresh) {
      ReportUsage(it->second + " and " + in + " would both be rendered to " + outputs.back(), "render");
      return kExitUsage;
    }
  }
  if (!options.manifest.empty()) {
    const bool named = writers.count(options.manifest) > 0;
    for (size_t i = 0; i < count && !named; ++i) {
      if (SameFile(options.inputs[i], options.manifest)) {
        ReportUsage("the manifest " + options.manifest + " is the input " + DisplayName(options.inputs[i]), "render");
        return kExitUsage;
      }
    }
    if (named) {
      ReportUsage("the manifest " + options.manifest + " is also an output of the render", "render");
      return kExitUsage;
    }
  }
  if (!options.outDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.outDir, ec);
    if (ec || !std::filesystem::is_directory(options.outDir, ec)) {
      ReportFailure(options.outDir, "cannot create the folder" + (ec ? " (" + ec.message() + ")" : ""));
      return kExitEnvironment;
    }
  }
  Manifest manifest;
  if (!manifest.Open(options.manifest)) return kExitEnvironment;
  // Must come before the clamp below, whose upper bound may not be less than 1.
  if (count == 0) return manifest.Close() ? kExitOk : kExitEnvironment;

  size_t jobs = options.jobs > 0 ? static_cast<size_t>(options.jobs) : std::thread::hardware_concurrency();
  // hardware_concurrency may return 0, which becomes 1; 8 jobs for 3 files become 3.
  jobs = std::clamp<size_t>(jobs, 1, count);
  const bool batch = count > 1;
  std::atomic<size_t> next{0};
  std::atomic<size_t> failures{0};
  // Files that failed for memory while others shared the address space; each gets another
  // try alone before its failure counts.
  std::mutex retryLock;
  std::vector<size_t> retries;
  using Clock = std::chrono::steady_clock;
  // Runs on several threads at once: the manifest locks itself and the failure count is atomic.
  auto finish = [&](size_t i, const RenderResult& result, Clock::time_point start) {
    manifest.Add(options.inputs[i], outputs[i], result, std::chrono::duration<double>(Clock::now() - start).count());
    if (!result.ok) {
      ReportFailure(result.errorFile, result.error);
      ++failures;
    }
    if (batch) ProgressStep(!result.ok);
  };
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) {
      const Clock::time_point start = Clock::now();
      const RenderResult result = RenderGuarded(options.inputs[i], outputs[i], options);
      // A file put aside skips finish, so it is logged and counted once, after its second try.
      // With one job nothing else was rendering beside it, so the failure stands. If the queue
      // itself cannot grow, control falls through to finish.
      if (!result.ok && result.noMemory && jobs > 1) {
        try {
          std::lock_guard guard(retryLock);
          retries.push_back(i);
          continue;
        } catch (const std::bad_alloc&) {
        }
      }
      finish(i, result, start);
    }
  };
  if (batch) ProgressStart(static_cast<int>(count));
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread is a worker too, which also gets the work done when no
  // thread can be started.
  for (size_t j = 1; j < jobs; ++j) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads do the same work
    }
  }
  work();
  // After the joins the retry list can be read without its lock.
  for (std::thread& t : pool) t.join();
  // Workers queue files in the order they fail; sorting brings back the input order.
  std::sort(retries.begin(), retries.end());
  if (!retries.empty()) ReleasePngMemory();  // all the memory there is, for each file alone
  for (size_t i : retries) {
    const Clock::time_point start = Clock::now();
    // This result is final, even if memory runs out again, and its time covers the second try
    // only.
    finish(i, RenderGuarded(options.inputs[i], outputs[i], options), start);
  }
  if (batch) ProgressEnd();
  // A manifest that cannot be put in place decides the exit code, even when files failed as well.
  if (!manifest.Close()) return kExitEnvironment;
  return failures > 0 ? kExitFailed : kExitOk;
}

}  // namespace cli
