// dxfflt render: each input as an 8-bit palette PNG, several files at a time. The module is
// reentrant, so each file is loaded on a thread of its own.
#include <algorithm>
#include <atomic>
#include <cctype>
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

bool EndsWithDxf(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".dxf";
}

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
    result.error = StatusText(status);
    result.noMemory = status == kStatusNoMemory;
    return result;
  }
  result = options.format == Format::kPng ? RenderPng(in, out, size, options.look)
                                          : RenderVector(in, out, options.format, size, options.look);
  result.size = size;
  return result;
}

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

}  // namespace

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
    const auto [it, fresh] = writers.emplace(outputs.back(), in);
    if (!fresh) {
      ReportUsage(it->second + " and " + in + " would both be rendered to " + outputs.back(), "render");
      return kExitUsage;
    }
  }
  if (!options.outDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.outDir, ec);
    if (ec || !std::filesystem::is_directory(options.outDir, ec)) {
      ReportFailure(options.outDir, "cannot create the folder" + (ec ? " (" + ec.message() + ")" : ""));
      return kExitFailed;
    }
  }

  size_t jobs = options.jobs > 0 ? static_cast<size_t>(options.jobs) : std::thread::hardware_concurrency();
  jobs = std::clamp<size_t>(jobs, 1, count);
  const bool batch = count > 1;
  std::atomic<size_t> next{0};
  std::atomic<size_t> failures{0};
  // Files that failed for memory while others shared the address space; each gets another
  // try alone before its failure counts.
  std::mutex retryLock;
  std::vector<size_t> retries;
  auto finish = [&](const RenderResult& result) {
    if (!result.ok) {
      ReportFailure(result.errorFile, result.error);
      ++failures;
    }
    if (batch) ProgressStep(!result.ok);
  };
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) {
      const RenderResult result = RenderGuarded(options.inputs[i], outputs[i], options);
      if (!result.ok && result.noMemory && jobs > 1) {
        try {
          std::lock_guard guard(retryLock);
          retries.push_back(i);
          continue;
        } catch (const std::bad_alloc&) {
        }
      }
      finish(result);
    }
  };
  if (batch) ProgressStart(static_cast<int>(count));
  std::vector<std::thread> pool;
  for (size_t j = 1; j < jobs; ++j) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads do the same work
    }
  }
  work();
  for (std::thread& t : pool) t.join();
  std::sort(retries.begin(), retries.end());
  for (size_t i : retries) finish(RenderGuarded(options.inputs[i], outputs[i], options));
  if (batch) ProgressEnd();
  return failures > 0 ? kExitFailed : kExitOk;
}

}  // namespace cli
