// dxfflt: the command line. Parses the arguments, runs the command, and returns
// 0 when everything was done, 1 when some input failed and 2 for wrong usage.
#include <errno.h>
#ifdef __GLIBC__
#  include <malloc.h>
#endif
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

// Each command owns one help text here, printed by HelpOrVersion with kExitHelp after it; Main
// prints them all in one go for a leading --help. The texts are plain literals that the parser
// never reads, so an option added to a command's kSpecs table has to be described in its help by
// hand.
constexpr const char* kToolHelp =
    "Usage: dxfflt COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Renders, inspects and converts DXF drawings through the dxfflt filter.\n"
    "\n"
    "Commands:\n"
    "  render IN.dxf... [OPTIONS]  the drawing as a PNG, SVG or PDF\n"
    "  info IN.dxf... [OPTIONS]    what a file holds, and what of it the filter leaves out\n"
    "  convert IN.dxf OUT.dxf      loads a drawing and saves it again as DXF\n"
    "\n"
    "Options:\n"
    "  -h, --help                  show this help; after a command, the command's help\n"
    "  -V, --version               show the version; after a command too\n"
    "\n"
    "An input or output named '-' is standard input or standard output. Every output is\n"
    "written to a temporary file beside it and put in place only when complete: a failed\n"
    "or interrupted run leaves the previous file as it was.\n"
    "\n";

// Shared by every help page and printed last. The numbers are typed out, so they must stay equal
// to the ExitStatus values in cli.h.
constexpr const char* kExitHelp =
    "Exit status:\n"
    "  0    every input was done\n"
    "  1    some input failed; each is named on standard error (and in the manifest)\n"
    "  2    wrong usage: unknown command or option, a bad value, missing arguments\n"
    "  3    the run could not go on: an output folder, the manifest, the list of files,\n"
    "       standard input or standard output cannot be written or read\n"
    "  128+N  ended by signal N, with no output left half-written\n";

// The defaults quoted here, 1024 pixels and a margin of 4, repeat kDefaultSide and kDefaultMargin
// as text and have to change together with them.
constexpr const char* kRenderHelp =
    "Usage: dxfflt render IN.dxf... [OPTIONS]\n"
    "\n"
    "Renders each drawing as an 8-bit palette PNG with the 256 DXF colours, or as SVG or\n"
    "PDF drawn from the vector load with the same view, colours and background. The\n"
    "output is IN with .png, .svg or .pdf instead of .dxf, next to the input unless -o or\n"
    "--out-dir says otherwise; the format is that of --format, else of the extension of -o.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE        the file to write (one input only); '-' for standard output\n"
    "      --out-dir DIR        write the outputs into DIR, created when missing\n"
    "      --format FORMAT      png, svg or pdf (default: from -o, else png)\n"
    "      --size WxH           the picture's size in pixels; by default the drawing's extents\n"
    "                           size it, with 1024 pixels on its longer side\n"
    "      --margin PX          empty pixels on each side, within the size (default 4)\n"
    "      --background COLOUR  black, white or #RRGGBB: the colour behind the drawing\n"
    "                           (palette entry 0); on a light one, colour 7 shows black\n"
    "      --colours MODE       dxf (the DXF colours), mono (black on a light background,\n"
    "                           white on a dark one) or grey (greys of the colours'\n"
    "                           luminance, readable on the background); default dxf\n"
    "      --draw MODE          cad (as CAD programs draw, the default) or spec\n"
    "  -j, --jobs N             render N files at a time (default: the number of cores)\n"
    "      --files-from FILE    also render the files named in FILE, one a line; '-' for\n"
    "                           standard input\n"
    "      --shard K/N          take only every N-th input, from the K-th (1 <= K <= N)\n"
    "      --manifest FILE      write a JSON line per input to FILE (.jsonl): input, output,\n"
    "                           status, message, width, height, objects, seconds\n"
    "  -h, --help               show this help\n"
    "  -V, --version            show the version\n"
    "\n"
    "With several inputs a progress bar runs on standard error when it is a terminal;\n"
    "each failure is reported on a line of its own. A file that fails for want of memory\n"
    "while others are rendered is tried again alone before it counts as failed.\n";

constexpr const char* kInfoHelp =
    "Usage: dxfflt info IN.dxf... [OPTIONS]\n"
    "\n"
    "Tells for each file whether the filter recognises it, the size a render would get,\n"
    "the extents and the objects of the loaded drawing, the layers (colour, off, frozen)\n"
    "and blocks by name, and the entity types the file holds with their counts, marking\n"
    "those that are not drawn.\n"
    "\n"
    "Options:\n"
    "      --json               one JSON object a line, one line per file\n"
    "      --draw MODE          cad (the default) or spec: the load the report is made of\n"
    "      --files-from FILE    also report on the files named in FILE, one a line; '-' for\n"
    "                           standard input\n"
    "      --shard K/N          take only every N-th input, from the K-th (1 <= K <= N)\n"
    "  -h, --help               show this help\n"
    "  -V, --version            show the version\n";

constexpr const char* kConvertHelp =
    "Usage: dxfflt convert IN.dxf OUT.dxf [OPTIONS]\n"
    "\n"
    "Loads the drawing of IN.dxf through the filter and saves it as OUT.dxf: the extents\n"
    "and the drawn entities, on layer 0, each with its colour. OUT.dxf must not be IN.dxf.\n"
    "\n"
    "Options:\n"
    "      --draw MODE          cad (the default) or spec: the load that is saved\n"
    "  -h, --help               show this help\n"
    "  -V, --version            show the version\n";

// One row of a command's option table. ParseArgs, WantsHelp and WantsVersion must all be given the
// same table, because takesValue decides whether the next argument is a value or an argument of
// its own. -h and -V are in no table; HelpOrVersion deals with them before ParseArgs runs.
struct OptionSpec {
  std::string_view name;  // without the leading "--"
  char shortName;         // 0 when there is none
  bool takesValue;
};

// Options keep their command-line order and repeats are kept too. The commands apply them from
// first to last, so for an option that stores a value the last one given wins.
struct ParsedArgs {
  // A short option is stored under its long name, so "-j4" becomes {"jobs", "4"}; an option
  // without a value gets an empty string.
  std::vector<std::pair<std::string, std::string>> options;  // long name, value
  std::vector<std::string> positionals;
};

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// The option an argument names ("--size", "--size=8x8", "-j", "-j4"), or null.
const OptionSpec* FindOption(const std::string& arg, std::span<const OptionSpec> specs, bool* attached) {
  *attached = false;
  // A lone "-" stands for a standard stream and is never an option.
  if (arg.size() < 2 || arg[0] != '-') return nullptr;
  if (arg[1] == '-') {
    const size_t equals = arg.find('=');
    // The name lies between the dashes and the first '='. In "--size=8x8" the '=' is at 6, so
    // substr(2, 4) gives "size"; without one the rest of the argument is the name. It must match
    // in full, as abbreviations are not accepted.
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
    // Just the first letter after the dash is looked at, and whatever follows it counts as an
    // attached value. Flags therefore cannot be bundled behind one dash.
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
    // Steps over the value, so that "-o -h" names an output file called "-h" instead of asking for
    // help. An attached value sits in the same argument and needs no step.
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
    // After "--" everything is a positional, even names that begin with a dash. A lone "-" and an
    // empty argument land here as well.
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
    // The long form is cut at the first '=' only, so "--output=a=b.png" keeps "a=b.png". The short
    // form takes all after the letter: "-j4" gives "4".
    if (spec && attached) value = arg[1] == '-' ? arg.substr(arg.find('=') + 1) : arg.substr(2);
    // A value attached to a flag that takes none, such as "--json=1", is turned down with the same
    // message as an unknown name.
    if (!spec || (attached && !spec->takesValue)) {
      ReportUsage("unknown option '" + arg + "'", command);
      return false;
    }
    if (spec->takesValue && !attached) {
      if (i + 1 >= args.size()) {
        ReportUsage("option '" + arg + "' needs a value", command);
        return false;
      }
      // The next argument is taken whatever it looks like, which is what lets "-o -" name standard
      // output. "--margin -1" gets as far as the command, whose range check refuses it.
      value = args[++i];
    }
    out->options.emplace_back(std::string(spec->name), value);
  }
  return true;
}

// Accepts only a whole decimal number within min and max. from_chars takes no leading space or '+'
// and reports empty text and overflow through ec; comparing end with the end of the text refuses
// trailing characters, as in "12px". On failure *out is left as it was.
bool ParseInt(std::string_view text, int min, int max, int* out) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max) return false;
  *out = value;
  return true;
}

// "WxH", each side from 1 to kMaxSide.
bool ParseSize(const std::string& text, Size* size) {
  // Splits at the first x of either case: "800x600" gives 800 and 600. In "8x8x8" the second part
  // is "8x8", which ParseInt refuses because of the rest after the 8.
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

// The value 0 to 15 of a hex digit in either case, or -1 for any other character, which the caller
// must test before combining two digits.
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
    // Channel i has its digits at positions 1 + 2i and 2 + 2i, after the '#'. For "#1A80ff" that
    // makes 1*16+10 = 26, then 128 and 255.
    const int high = HexDigit(text[1 + 2 * i]);
    const int low = HexDigit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return false;
    channels[i] = static_cast<uint8_t>(high * 16 + low);
  }
  *out = Background{true, channels[0], channels[1], channels[2]};
  return true;
}

// Tested before FindOption in WantsVersion, since the option tables do not hold these two
// spellings.
bool IsVersion(const std::string& arg) { return arg == "--version" || arg == "-V"; }

// Whether -V or --version comes before any "--", other than as the value of an option.
bool WantsVersion(const std::vector<std::string>& args, std::span<const OptionSpec> specs) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") return false;
    if (IsVersion(arg)) return true;
    bool attached = false;
    const OptionSpec* spec = FindOption(arg, specs, &attached);
    if (spec && spec->takesValue && !attached) ++i;
  }
  return false;
}

int PrintVersion() {
  // A string_view need not end in a null byte, so the lengths are passed to printf as precisions.
  printf("%.*s %.*s\n", static_cast<int>(kProgram.size()), kProgram.data(), static_cast<int>(kVersion.size()),
         kVersion.data());
  return kExitOk;
}

// --help and --version of a command; -1 when neither was asked for.
int HelpOrVersion(const std::vector<std::string>& args, std::span<const OptionSpec> specs, const char* help) {
  // Help is looked for over the whole argument list before version, so "-V -h" prints the help.
  // Both run ahead of ParseArgs, so they also answer a command line that has mistakes elsewhere.
  if (WantsHelp(args, specs)) {
    fputs(help, stdout);
    fputs("\n", stdout);
    fputs(kExitHelp, stdout);
    return kExitOk;
  }
  if (WantsVersion(args, specs)) return PrintVersion();
  return -1;
}

// Replaces a "-" among the inputs by the copy of standard input. Reports a usage error for
// a second "-" and returns kExitUsage, or kExitEnvironment when standard input cannot be
// read; kExitOk otherwise.
int TakeStandardInput(std::string_view command, std::vector<std::string>* inputs) {
  // Standard input can be consumed just once, so a second "-" is an error and not a second copy.
  bool taken = false;
  for (std::string& in : *inputs) {
    if (in != "-") continue;
    if (taken) {
      ReportUsage("standard input ('-') can be read only once", command);
      return kExitUsage;
    }
    taken = true;
    std::string error;
    // Overwrites the list entry itself with the name of the temporary copy; from here on the input
    // is handled like any other file, and DisplayName turns the name back into "-" for messages.
    if (!ReadStandardInput(&in, &error)) {
      ReportFailure("-", error);
      return kExitEnvironment;
    }
  }
  return kExitOk;
}

// "spec" or "cad" into the load option the module reads at each call.
bool ParseDraw(const std::string& value, std::string_view command, std::string* mode) {
  if (value != "spec" && value != "cad") {
    ReportUsage("--draw takes cad or spec, not '" + value + "'", command);
    return false;
  }
  *mode = value;
  return true;
}

// The inputs of a batch: the arguments, then the lines of --files-from; then --shard's part.
struct BatchArgs {
  std::vector<std::string> inputs;
  std::string filesFrom;  // empty when not given
  // The defaults mean shard 1 of 1: any number modulo 1 is 0, so every input is kept.
  int shardIndex = 0;     // K - 1
  int shardCount = 1;     // N
};

// "K/N" with 1 <= K <= N.
bool ParseShard(const std::string& text, BatchArgs* batch) {
  const size_t slash = text.find('/');
  int k = 0;
  int n = 0;
  // Both numbers are at least 1, so the count later used as a divisor is never zero, and k <= n
  // keeps shardIndex below shardCount. "2/4" becomes index 1 of 4.
  if (slash == std::string::npos || !ParseInt(std::string_view(text).substr(0, slash), 1, 1 << 30, &k) ||
      !ParseInt(std::string_view(text).substr(slash + 1), 1, 1 << 30, &n) || k > n) {
    return false;
  }
  batch->shardIndex = k - 1;
  batch->shardCount = n;
  return true;
}

// Reads the list of --files-from and keeps this shard's inputs: the arguments and then the
// lines of the list are numbered together, and only this shard's are kept, so that a
// process holds no more of a long list than its part. Returns kExitOk, or an exit status
// after reporting why not.
int CollectInputs(std::string_view command, BatchArgs* batch) {
  size_t number = 0;
  // Records that some input was named at all, in whichever shard. With two files and --shard 3/3
  // nothing is kept, yet that is a valid empty share and not the usage error for missing inputs.
  bool any = false;
  std::vector<std::string> mine;
  const auto take = [&](std::string&& input) {
    any = true;
    // The number goes up for every input, kept or not, so all shards agree on the numbering. With
    // arguments a and b, list lines c, d and e, and shard 2/2, the numbers 1 and 3 are kept: b and
    // d.
    if (number++ % static_cast<size_t>(batch->shardCount) == static_cast<size_t>(batch->shardIndex)) {
      mine.push_back(std::move(input));
    }
  };
  for (std::string& input : batch->inputs) take(std::move(input));
  if (!batch->filesFrom.empty()) {
    const bool standardInput = batch->filesFrom == "-";
    // The list would use up the very stream that the "-" input needs.
    if (standardInput && std::find(mine.begin(), mine.end(), "-") != mine.end()) {
      ReportUsage("standard input cannot be both an input and the list of files", command);
      return kExitUsage;
    }
    FILE* list = standardInput ? stdin : fopen(batch->filesFrom.c_str(), "rb");
    if (!list) {
      ReportFailure(batch->filesFrom, std::string("cannot be read (") + strerror(errno) + ")");
      return kExitEnvironment;
    }
    std::string line;
    int c;
    while ((c = getc(list)) != EOF) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      // Drops the carriage return of a list with CRLF line ends; a line that is empty after that
      // is skipped and gets no number.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) take(std::move(line));
      // Needed after either outcome: take may have moved the text out of line, or left it there
      // when the input belongs to another shard.
      line.clear();
    }
    // The last line may lack a newline.
    if (!line.empty()) take(std::move(line));
    // getc returns EOF for a read error as well as for the end, and ferror tells them apart. It
    // has to be asked before fclose, after which the stream may not be used.
    const bool failed = ferror(list) != 0;
    if (!standardInput) fclose(list);
    if (failed) {
      ReportFailure(batch->filesFrom, "cannot be read");
      return kExitEnvironment;
    }
  }
  if (!any) {
    ReportUsage(std::string(command) + " needs at least one input file", command);
    return kExitUsage;
  }
  batch->inputs = std::move(mine);
  return kExitOk;
}

// Applied even when --draw is absent: SetDrawMode overwrites the environment variable, so a value
// inherited from the shell does not change the result.
constexpr std::string_view kDefaultDraw = "cad";

// The load option every module call of this process reads.
void SetDrawMode(const std::string& mode) { setenv("DXFFLT_DRAW", mode.c_str(), 1); }

// Checks the whole command line before touching any input: options first, then conflicts between
// them, then the list of files, and standard input last. A usage error found on the way thus
// consumes nothing from standard input.
int Render(const std::vector<std::string>& args) {
  static constexpr OptionSpec kSpecs[] = {
      {"output", 'o', true},     {"out-dir", 0, true},    {"size", 0, true},       {"background", 0, true},
      {"jobs", 'j', true},       {"format", 0, true},     {"colours", 0, true},    {"margin", 0, true},
      {"draw", 0, true},         {"files-from", 0, true}, {"shard", 0, true},      {"manifest", 0, true},
  };
  if (const int status = HelpOrVersion(args, kSpecs, kRenderHelp); status >= 0) return status;
  ParsedArgs parsed;
  if (!ParseArgs("render", args, kSpecs, &parsed)) return kExitUsage;
  RenderOptions options;
  BatchArgs batch;
  batch.inputs = parsed.positionals;
  std::string draw(kDefaultDraw);
  // Kept apart from options.output because several checks below depend on whether -o was given,
  // not on the name it carries.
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
    } else if (name == "colours") {
      if (value == "dxf") {
        options.look.colours = Colours::kDxf;
      } else if (value == "mono") {
        options.look.colours = Colours::kMono;
      } else if (value == "grey") {
        options.look.colours = Colours::kGrey;
      } else {
        ReportUsage("--colours takes dxf, mono or grey, not '" + value + "'", "render");
        return kExitUsage;
      }
    } else if (name == "margin") {
      // The upper limit here is only the largest side; MarginFor later fits the margin to the
      // picture. A margin of 40 on a 100x50 picture becomes min(40, 49, 24) = 24.
      if (!ParseInt(value, 0, kMaxSide, &options.look.margin)) {
        ReportUsage("--margin takes a number of pixels from 0 to " + std::to_string(kMaxSide) + ", not '" + value +
                        "'",
                    "render");
        return kExitUsage;
      }
    } else if (name == "format") {
      // FormatOfName expects a file name, so a dot is put in front: "svg" is tested as ".svg". The
      // search for a dot refuses values such as "a.svg", which would otherwise pass on their
      // extension.
      if (!FormatOfName("." + value, &options.format) || value.find('.') != std::string::npos) {
        ReportUsage("--format takes png, svg or pdf, not '" + value + "'", "render");
        return kExitUsage;
      }
      options.formatSet = true;
    } else if (name == "draw") {
      if (!ParseDraw(value, "render", &draw)) return kExitUsage;
    } else if (name == "jobs") {
      // Zero is refused because RenderOptions uses it for "not given", meaning the number of
      // cores.
      if (!ParseInt(value, 1, 1024, &options.jobs)) {
        ReportUsage("-j takes a number of files from 1 to 1024, not '" + value + "'", "render");
        return kExitUsage;
      }
    } else if (name == "files-from") {
      if (value.empty()) {
        ReportUsage("--files-from needs a file name, or '-' for standard input", "render");
        return kExitUsage;
      }
      batch.filesFrom = value;
    } else if (name == "shard") {
      if (!ParseShard(value, &batch)) {
        ReportUsage("--shard takes K/N with 1 <= K <= N, not '" + value + "'", "render");
        return kExitUsage;
      }
    } else if (name == "manifest") {
      if (value.empty() || value == "-") {
        ReportUsage("--manifest needs a file name", "render");
        return kExitUsage;
      }
      options.manifest = value;
    }
  }
  // TakeStandardInput makes the same check, but only on this shard's inputs and after the list was
  // read. Here the arguments are checked as typed, so each shard of a run gives the same answer.
  if (std::count(batch.inputs.begin(), batch.inputs.end(), "-") > 1) {
    ReportUsage("standard input ('-') can be read only once", "render");
    return kExitUsage;
  }
  // With a list or shards the number of inputs is not known yet, so -o is refused even if a single
  // file would turn out to remain.
  const bool listed = !batch.filesFrom.empty() || batch.shardCount > 1;
  if (outputSet && (batch.inputs.size() > 1 || listed)) {
    ReportUsage("-o names the output of one input; use --out-dir for several", "render");
    return kExitUsage;
  }
  if (outputSet && !options.outDir.empty()) {
    ReportUsage("use either -o or --out-dir, not both", "render");
    return kExitUsage;
  }
  if (!outputSet && std::find(batch.inputs.begin(), batch.inputs.end(), "-") != batch.inputs.end()) {
    ReportUsage("standard input has no name to derive the output's from; give -o", "render");
    return kExitUsage;
  }
  // The format comes from --format, else from the extension of -o; a device or a pipe
  // (standard output among them) takes a PNG unless --format says otherwise.
  struct stat target;
  // stat follows symbolic links and fails for a file that does not exist yet, which then counts as
  // ordinary and is judged by its extension. A folder is not special either.
  const bool special = options.output == "-" || (stat(options.output.c_str(), &target) == 0 &&
                                                  !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode));
  // The call also stores the format it finds in options.format. With --format given it is skipped,
  // so the option's choice stands.
  if (outputSet && !options.formatSet && !special && !FormatOfName(options.output, &options.format)) {
    ReportUsage("cannot tell the format of '" + options.output + "' from its extension: name a .png, .svg or .pdf "
                "file, or give --format",
                "render");
    return kExitUsage;
  }
  Format named = options.format;
  // Only an extension that names a known format can contradict --format; one that names none, as
  // in "-o picture.tmp --format svg", is accepted.
  if (outputSet && options.formatSet && FormatOfName(options.output, &named) && named != options.format) {
    ReportUsage("'" + options.output + "' names another format than --format " +
                    std::string(FormatExtension(options.format)),
                "render");
    return kExitUsage;
  }
  if (const int status = CollectInputs("render", &batch); status != kExitOk) return status;
  options.inputs = std::move(batch.inputs);
  // Runs after the shard is chosen, so only the process whose share holds the "-" reads standard
  // input.
  if (const int status = TakeStandardInput("render", &options.inputs); status != kExitOk) return status;
  // Must come before the first call into the module, which reads the mode at each load, and before
  // the render starts threads, since changing the environment while other threads read it is not
  // allowed.
  SetDrawMode(draw);
  return RunRenderFiles(options);
}

// Takes its inputs the same way as Render: the arguments and the list are sharded first, then
// standard input is copied. There is no output file, so Render's checks on names and formats have
// no counterpart here.
int Info(const std::vector<std::string>& args) {
  static constexpr OptionSpec kSpecs[] = {
      {"json", 0, false}, {"draw", 0, true}, {"files-from", 0, true}, {"shard", 0, true}};
  if (const int status = HelpOrVersion(args, kSpecs, kInfoHelp); status >= 0) return status;
  ParsedArgs parsed;
  if (!ParseArgs("info", args, kSpecs, &parsed)) return kExitUsage;
  BatchArgs batch;
  batch.inputs = parsed.positionals;
  std::string draw(kDefaultDraw);
  bool json = false;
  for (const auto& [name, value] : parsed.options) {
    if (name == "json") {
      json = true;
    } else if (name == "draw") {
      if (!ParseDraw(value, "info", &draw)) return kExitUsage;
    } else if (name == "files-from") {
      if (value.empty()) {
        ReportUsage("--files-from needs a file name, or '-' for standard input", "info");
        return kExitUsage;
      }
      batch.filesFrom = value;
    } else if (name == "shard") {
      if (!ParseShard(value, &batch)) {
        ReportUsage("--shard takes K/N with 1 <= K <= N, not '" + value + "'", "info");
        return kExitUsage;
      }
    }
  }
  if (const int status = CollectInputs("info", &batch); status != kExitOk) return status;
  if (const int status = TakeStandardInput("info", &batch.inputs); status != kExitOk) return status;
  SetDrawMode(draw);
  // The mode is passed on as well as set in the environment, because the report names it.
  return RunInfoFiles(batch.inputs, json, draw);
}

int Convert(const std::vector<std::string>& args) {
  static constexpr OptionSpec kSpecs[] = {{"draw", 0, true}};
  if (const int status = HelpOrVersion(args, kSpecs, kConvertHelp); status >= 0) return status;
  ParsedArgs parsed;
  if (!ParseArgs("convert", args, kSpecs, &parsed)) return kExitUsage;
  std::string draw(kDefaultDraw);
  for (const auto& [name, value] : parsed.options) {
    if (name == "draw" && !ParseDraw(value, "convert", &draw)) return kExitUsage;
  }
  if (parsed.positionals.size() != 2) {
    ReportUsage("convert needs an input and an output file", "convert");
    return kExitUsage;
  }
  if (parsed.positionals[1].empty()) {
    ReportUsage("the output needs a file name, or '-' for standard output", "convert");
    return kExitUsage;
  }
  // Only the input goes through the list, so a "-" as the output stays as it is and means standard
  // output to RunConvert.
  std::vector<std::string> inputs = {parsed.positionals[0]};
  if (const int status = TakeStandardInput("convert", &inputs); status != kExitOk) return status;
  SetDrawMode(draw);
  return RunConvert(inputs[0], parsed.positionals[1]);
}

// Picks the command by the first argument alone. Options placed before the command are not
// supported: "--json info a.dxf" ends as an unknown option.
int Main(const std::vector<std::string>& args) {
  if (args.empty()) {
    ReportUsage("missing command");
    return kExitUsage;
  }
  const std::string& first = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (IsHelp(first)) {
    // The whole reference: the tool, then each command.
    fputs(kToolHelp, stdout);
    for (const char* help : {kRenderHelp, kInfoHelp, kConvertHelp}) {
      fputs(help, stdout);
      fputs("\n", stdout);
    }
    fputs(kExitHelp, stdout);
    return kExitOk;
  }
  if (IsVersion(first)) return PrintVersion();
  if (first == "render") return Render(rest);
  if (first == "info") return Info(rest);
  if (first == "convert") return Convert(rest);
  // A lone "-" is reported as an unknown command, as it is not an option.
  if (first.size() > 1 && first[0] == '-') {
    ReportUsage("unknown option '" + first + "'");
  } else {
    ReportUsage("unknown command '" + first + "'");
  }
  return kExitUsage;
}

}  // namespace

// Loads the drawing fully before any output is opened, so an input that cannot be loaded leaves
// the target alone. After that, each early return relies on the destructors: OutputFile abandons
// what was not committed, and TemporaryFile removes the spool.
int RunConvert(const std::string& in, const std::string& out) {
  const std::string problem = InputProblem(in);
  if (!problem.empty()) {
    ReportFailure(in, problem);
    return kExitFailed;
  }
  // Compares device and inode, so another path or a link to the input is caught too, not just the
  // same name.
  if (SameFile(in, out)) {
    ReportFailure(out, "is the input itself; choose another output");
    return kExitFailed;
  }
  int32_t status = CheckRecognised(in);
  LoadedDrawing loaded;
  if (status == kStatusOk) status = loaded.Load(in);
  if (status != kStatusOk) {
    ReportFailure(in, InputStatusText(status, in));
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
    // An unset and an empty TMPDIR both fall back to /tmp. Create appends its reason to the status
    // words in the form " (reason)".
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
  // A successful call does not reset errno, so an old value could pass for the reason of a failed
  // save. It is cleared before the save and copied right after, before building the message can
  // change it.
  errno = 0;
  status = SaveDrawing(loaded.drawing(), writePath);
  const int saveError = errno;
  if (status != kStatusOk) {
    // The module says only that the file could not be written; the system said why.
    std::string words = StatusText(status);
    // Only the status for a file that cannot be created is replaced by the system's reason; for
    // other statuses errno may have nothing to do with the failure.
    if (status == kStatusCannotCreate && saveError != 0) {
      words = std::string("cannot be written (") + strerror(saveError) + ")";
    }
    ReportFailure(out, words);
    return kExitFailed;
  }
  // Nothing shows under the target's name until this step, except where Open writes in place, such
  // as to a device. Both calls can fail although the save succeeded, and both explain it in error.
  const bool placed = out == "-" ? CopyToStandardOutput(spool.path(), &error) : output.Commit(&error);
  if (!placed) {
    ReportFailure(out, error);
    return kExitFailed;
  }
  return kExitOk;
}

// The C library's allocator keeps what a render frees for the next one: blocks up to
// 512 KiB come from its heap instead of being mapped and unmapped one by one, and up to
// 64 MiB of freed memory at the heap's top stay. A batch of renders on several threads then
// seldom faults in fresh pages or makes every thread's processor drop its address
// translations for an unmapped block. (Padding the heaps' tops would keep the other threads'
// heaps mapped too, but then a file tried again alone for want of memory finds their
// address space still taken.)
void KeepFreedMemory() {
#ifdef __GLIBC__
  // Setting the threshold by hand also turns off glibc's own adjustment of it, which would
  // otherwise move it as mapped blocks are freed.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace cli

// The allocator settings and the signal handlers come first, before any command can start a thread
// or create a temporary file. Whatever the command returns or throws, control goes on to the
// cleanup and the check of standard output below.
int main(int argc, char** argv) {
  cli::KeepFreedMemory();
  cli::InstallSignalCleanup();
  int status = cli::kExitFailed;
  try {
    status = cli::Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, from which bad_alloc derives. The message is a fixed string,
    // so reporting it needs no new std::string when memory has run out.
    fputs("dxfflt: out of memory\n", stderr);
    status = cli::kExitFailed;
  } catch (const std::exception& e) {
    fprintf(stderr, "dxfflt: %s\n", e.what());
    status = cli::kExitFailed;
  }
  // Placed after the handlers so that the copy of standard input is removed on failure too.
  cli::RemoveStandardInputCopy();
  cli::ReleaseVectorResources();
  // Results that did not reach standard output are a failure too.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    // Output to a file or pipe is buffered, so a full disk may show only at this flush, while
    // ferror remembers an earlier failed write. Either one replaces the command's own status with
    // 3, even if every input was done.
    fputs("dxfflt: standard output cannot be written\n", stderr);
    return cli::kExitEnvironment;
  }
  return status;
}
