// dxfflt: the command line. Parses the arguments, runs the command, and returns
// 0 when everything was done, 1 when some input failed and 2 for wrong usage.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "host/status.h"

namespace cli {

namespace {

constexpr const char* kToolHelp =
    "Usage: dxfflt COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Renders, inspects and converts DXF drawings through the dxfflt filter.\n"
    "\n"
    "Commands:\n"
    "  render IN.dxf... [-o OUT.png] [--out-dir DIR] [--size WxH] [--background COLOUR] [-j N]\n"
    "                          the drawing as an 8-bit palette PNG with the 256 DXF colours\n"
    "  info IN.dxf... [--json] what a file holds, and what of it the filter leaves out\n"
    "  convert IN.dxf OUT.dxf  loads a drawing and saves it again as DXF\n"
    "\n"
    "Options:\n"
    "  -h, --help              show this help; after a command, the command's help\n"
    "      --version           show the version\n"
    "\n"
    "Exit status: 0 all done, 1 some input failed, 2 wrong usage.\n";

constexpr const char* kRenderHelp =
    "Usage: dxfflt render IN.dxf... [OPTIONS]\n"
    "\n"
    "Renders each drawing as an 8-bit palette PNG with the 256 DXF colours. The PNG is IN\n"
    "with .png instead of .dxf, next to the input unless -o or --out-dir says otherwise.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE        the PNG to write (one input only)\n"
    "      --out-dir DIR        write the PNGs into DIR, created when missing\n"
    "      --size WxH           the image size in pixels; by default the drawing's extents\n"
    "                           size it, with 1024 pixels on its longer side\n"
    "      --background COLOUR  black, white or #RRGGBB: the colour behind the drawing\n"
    "                           (palette entry 0); on a light one, colour 7 shows black\n"
    "  -j, --jobs N             render N files at a time (default: the number of cores)\n"
    "  -h, --help               show this help\n"
    "\n"
    "With several inputs a progress bar runs on standard error when it is a terminal;\n"
    "each failure is reported on a line of its own.\n";

constexpr const char* kInfoHelp =
    "Usage: dxfflt info IN.dxf... [--json]\n"
    "\n"
    "Tells for each file whether the filter recognises it, the size a render would get,\n"
    "the extents and the objects of the loaded drawing, the layers and blocks, and the\n"
    "entity types the file holds with their counts, marking those that are not drawn.\n"
    "\n"
    "Options:\n"
    "      --json               one JSON object a line, one line per file\n"
    "  -h, --help               show this help\n";

constexpr const char* kConvertHelp =
    "Usage: dxfflt convert IN.dxf OUT.dxf\n"
    "\n"
    "Loads the drawing of IN.dxf through the filter and saves it as OUT.dxf: the extents\n"
    "and the drawn entities, on layer 0, each with its colour.\n"
    "\n"
    "Options:\n"
    "  -h, --help               show this help\n";

struct OptionSpec {
  std::string_view name;  // without the leading "--"
  char shortName;         // 0 when there is none
  bool takesValue;
};

struct ParsedArgs {
  std::vector<std::pair<std::string, std::string>> options;  // long name, value
  std::vector<std::string> positionals;
};

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// The option an argument names ("--size", "--size=8x8", "-j", "-j4"), or null.
const OptionSpec* FindOption(const std::string& arg, std::span<const OptionSpec> specs, bool* attached) {
  *attached = false;
  if (arg.size() < 2 || arg[0] != '-') return nullptr;
  if (arg[1] == '-') {
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    for (const OptionSpec& s : specs) {
      if (s.name == name) {
        *attached = equals != std::string::npos;
        return &s;
      }
    }
    return nullptr;
  }
  for (const OptionSpec& s : specs) {
    if (s.shortName == arg[1]) {
      *attached = arg.size() > 2;
      return &s;
    }
  }
  return nullptr;
}

// Whether --help or -h comes before any "--", other than as the value of an option.
bool WantsHelp(const std::vector<std::string>& args, std::span<const OptionSpec> specs) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") return false;
    if (IsHelp(arg)) return true;
    bool attached = false;
    const OptionSpec* spec = FindOption(arg, specs, &attached);
    if (spec && spec->takesValue && !attached) ++i;
  }
  return false;
}

// Splits the arguments into options and positionals; reports a usage error and returns
// false for an unknown option or a missing value.
bool ParseArgs(std::string_view command, const std::vector<std::string>& args,
               std::span<const OptionSpec> specs, ParsedArgs* out) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out->positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    bool attached = false;
    const OptionSpec* spec = FindOption(arg, specs, &attached);
    std::string value;
    if (spec && attached) value = arg[1] == '-' ? arg.substr(arg.find('=') + 1) : arg.substr(2);
    if (!spec || (attached && !spec->takesValue)) {
      ReportUsage("unknown option '" + arg + "'", command);
      return false;
    }
    if (spec->takesValue && !attached) {
      if (i + 1 >= args.size()) {
        ReportUsage("option '" + arg + "' needs a value", command);
        return false;
      }
      value = args[++i];
    }
    out->options.emplace_back(std::string(spec->name), value);
  }
  return true;
}

bool ParseInt(std::string_view text, int min, int max, int* out) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max) return false;
  *out = value;
  return true;
}

// "WxH", each side from 1 to kMaxSide.
bool ParseSize(const std::string& text, Size* size) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  int width = 0;
  int height = 0;
  if (!ParseInt(std::string_view(text).substr(0, x), 1, kMaxSide, &width) ||
      !ParseInt(std::string_view(text).substr(x + 1), 1, kMaxSide, &height)) {
    return false;
  }
  *size = Size{width, height};
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "black", "white" or "#RRGGBB".
bool ParseBackground(const std::string& text, Background* out) {
  if (text == "black") {
    *out = Background{true, 0, 0, 0};
    return true;
  }
  if (text == "white") {
    *out = Background{true, 255, 255, 255};
    return true;
  }
  if (text.size() != 7 || text[0] != '#') return false;
  uint8_t channels[3];
  for (int i = 0; i < 3; ++i) {
    const int high = HexDigit(text[1 + 2 * i]);
    const int low = HexDigit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return false;
    channels[i] = static_cast<uint8_t>(high * 16 + low);
  }
  *out = Background{true, channels[0], channels[1], channels[2]};
  return true;
}

// Replaces a "-" among the inputs by the copy of standard input. Reports a usage error for
// a second "-" and returns kExitUsage, or kExitFailed when standard input cannot be read;
// kExitOk otherwise.
int TakeStandardInput(std::string_view command, std::vector<std::string>* inputs) {
  bool taken = false;
  for (std::string& in : *inputs) {
    if (in != "-") continue;
    if (taken) {
      ReportUsage("standard input ('-') can be read only once", command);
      return kExitUsage;
    }
    taken = true;
    std::string error;
    if (!ReadStandardInput(&in, &error)) {
      ReportFailure("-", error);
      return kExitFailed;
    }
  }
  return kExitOk;
}

int Render(const std::vector<std::string>& args) {
  static constexpr OptionSpec kSpecs[] = {
      {"output", 'o', true}, {"out-dir", 0, true}, {"size", 0, true},
      {"background", 0, true}, {"jobs", 'j', true}, {"format", 0, true},
  };
  if (WantsHelp(args, kSpecs)) {
    fputs(kRenderHelp, stdout);
    return kExitOk;
  }
  ParsedArgs parsed;
  if (!ParseArgs("render", args, kSpecs, &parsed)) return kExitUsage;
  RenderOptions options;
  options.inputs = parsed.positionals;
  bool outputSet = false;
  for (const auto& [name, value] : parsed.options) {
    if (name == "output") {
      if (value.empty()) {
        ReportUsage("-o needs a file name, or '-' for standard output", "render");
        return kExitUsage;
      }
      options.output = value;
      outputSet = true;
    } else if (name == "out-dir") {
      if (value.empty()) {
        ReportUsage("--out-dir needs a folder name", "render");
        return kExitUsage;
      }
      options.outDir = value;
    } else if (name == "size") {
      if (!ParseSize(value, &options.size)) {
        ReportUsage("--size takes WxH, each side from 1 to " + std::to_string(kMaxSide) + ", not '" + value + "'",
                    "render");
        return kExitUsage;
      }
      options.sizeSet = true;
    } else if (name == "background") {
      if (!ParseBackground(value, &options.look.background)) {
        ReportUsage("--background takes black, white or #RRGGBB, not '" + value + "'", "render");
        return kExitUsage;
      }
    } else if (name == "format") {
      if (!FormatOfName("." + value, &options.format) || value.find('.') != std::string::npos) {
        ReportUsage("--format takes png, svg or pdf, not '" + value + "'", "render");
        return kExitUsage;
      }
      options.formatSet = true;
    } else if (name == "jobs") {
      if (!ParseInt(value, 1, 1024, &options.jobs)) {
        ReportUsage("-j takes a number of files from 1 to 1024, not '" + value + "'", "render");
        return kExitUsage;
      }
    }
  }
  if (options.inputs.empty()) {
    ReportUsage("render needs at least one input file", "render");
    return kExitUsage;
  }
  if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1) {
    ReportUsage("standard input ('-') can be read only once", "render");
    return kExitUsage;
  }
  if (outputSet && options.inputs.size() > 1) {
    ReportUsage("-o names the output of one input; use --out-dir for several", "render");
    return kExitUsage;
  }
  if (outputSet && !options.outDir.empty()) {
    ReportUsage("use either -o or --out-dir, not both", "render");
    return kExitUsage;
  }
  if (!outputSet && std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end()) {
    ReportUsage("standard input has no name to derive the output's from; give -o", "render");
    return kExitUsage;
  }
  // The format comes from --format, else from the extension of -o; a device or a pipe
  // (standard output among them) takes a PNG unless --format says otherwise.
  struct stat target;
  const bool special = options.output == "-" || (stat(options.output.c_str(), &target) == 0 &&
                                                  !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode));
  if (outputSet && !options.formatSet && !special && !FormatOfName(options.output, &options.format)) {
    ReportUsage("cannot tell the format of '" + options.output + "' from its extension: name a .png, .svg or .pdf "
                "file, or give --format",
                "render");
    return kExitUsage;
  }
  Format named = options.format;
  if (outputSet && options.formatSet && FormatOfName(options.output, &named) && named != options.format) {
    ReportUsage("'" + options.output + "' names another format than --format " +
                std::string(FormatExtension(options.format)), "render");
    return kExitUsage;
  }
  if (const int status = TakeStandardInput("render", &options.inputs); status != kExitOk) return status;
  return RunRenderFiles(options);
}

int Info(const std::vector<std::string>& args) {
  static constexpr OptionSpec kSpecs[] = {{"json", 0, false}};
  if (WantsHelp(args, kSpecs)) {
    fputs(kInfoHelp, stdout);
    return kExitOk;
  }
  ParsedArgs parsed;
  if (!ParseArgs("info", args, kSpecs, &parsed)) return kExitUsage;
  if (parsed.positionals.empty()) {
    ReportUsage("info needs at least one input file", "info");
    return kExitUsage;
  }
  if (const int status = TakeStandardInput("info", &parsed.positionals); status != kExitOk) return status;
  return RunInfoFiles(parsed.positionals, !parsed.options.empty());
}

int Convert(const std::vector<std::string>& args) {
  if (WantsHelp(args, {})) {
    fputs(kConvertHelp, stdout);
    return kExitOk;
  }
  ParsedArgs parsed;
  if (!ParseArgs("convert", args, {}, &parsed)) return kExitUsage;
  if (parsed.positionals.size() != 2) {
    ReportUsage("convert needs an input and an output file", "convert");
    return kExitUsage;
  }
  if (parsed.positionals[1].empty()) {
    ReportUsage("the output needs a file name, or '-' for standard output", "convert");
    return kExitUsage;
  }
  std::vector<std::string> inputs = {parsed.positionals[0]};
  if (const int status = TakeStandardInput("convert", &inputs); status != kExitOk) return status;
  return RunConvert(inputs[0], parsed.positionals[1]);
}

int Main(const std::vector<std::string>& args) {
  if (args.empty()) {
    ReportUsage("missing command");
    return kExitUsage;
  }
  const std::string& first = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (IsHelp(first)) {
    fputs(kToolHelp, stdout);
    return kExitOk;
  }
  if (first == "--version") {
    printf("%.*s %.*s\n", static_cast<int>(kProgram.size()), kProgram.data(),
           static_cast<int>(kVersion.size()), kVersion.data());
    return kExitOk;
  }
  if (first == "render") return Render(rest);
  if (first == "info") return Info(rest);
  if (first == "convert") return Convert(rest);
  if (first.size() > 1 && first[0] == '-') {
    ReportUsage("unknown option '" + first + "'");
  } else {
    ReportUsage("unknown command '" + first + "'");
  }
  return kExitUsage;
}

}  // namespace

int RunConvert(const std::string& in, const std::string& out) {
  const std::string problem = InputProblem(in);
  if (!problem.empty()) {
    ReportFailure(in, problem);
    return kExitFailed;
  }
  if (SameFile(in, out)) {
    ReportFailure(out, "is the input itself; choose another output");
    return kExitFailed;
  }
  int32_t status = CheckRecognised(in);
  LoadedDrawing loaded;
  if (status == kStatusOk) status = loaded.Load(in);
  if (status != kStatusOk) {
    ReportFailure(in, StatusText(status));
    return kExitFailed;
  }
  // The module writes by name: into a temporary beside the output, or for standard output
  // into one in the temporary folder, copied out once complete.
  std::string error;
  OutputFile output;
  TemporaryFile spool;
  std::string writePath;
  if (out == "-") {
    const char* dir = getenv("TMPDIR");
    if (!spool.Create(dir && *dir ? dir : "/tmp", "convert", &error)) {
      ReportFailure(out, StatusText(kStatusCannotCreate) + error);
      return kExitFailed;
    }
    writePath = spool.path();
  } else {
    if (!output.Open(out, &error)) {
      ReportFailure(out, error);
      return kExitFailed;
    }
    writePath = output.WritePath();
  }
  errno = 0;
  status = SaveDrawing(loaded.drawing(), writePath);
  const int saveError = errno;
  if (status != kStatusOk) {
    // The module says only that the file could not be written; the system said why.
    std::string words = StatusText(status);
    if (status == kStatusCannotCreate && saveError != 0) {
      words = std::string("cannot be written (") + strerror(saveError) + ")";
    }
    ReportFailure(out, words);
    return kExitFailed;
  }
  const bool placed = out == "-" ? CopyToStandardOutput(spool.path(), &error) : output.Commit(&error);
  if (!placed) {
    ReportFailure(out, error);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace cli

int main(int argc, char** argv) {
  cli::InstallSignalCleanup();
  int status = cli::kExitFailed;
  try {
    status = cli::Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    fputs("dxfflt: out of memory\n", stderr);
    status = cli::kExitFailed;
  } catch (const std::exception& e) {
    fprintf(stderr, "dxfflt: %s\n", e.what());
    status = cli::kExitFailed;
  }
  cli::RemoveStandardInputCopy();
  // Results that did not reach standard output are a failure too.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fputs("dxfflt: standard output cannot be written\n", stderr);
    return cli::kExitFailed;
  }
  return status;
}
