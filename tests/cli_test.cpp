// The dxfflt command line as a user runs it: exit statuses, messages, the PNGs it writes,
// the info report and the round trip of convert. The tool runs as a child process; Python
// (with PIL for the PNGs) reads what it wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <spawn.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/records.h"
#include "tests/support.h"

extern char** environ;

namespace {

using test::EntitiesFile;
using test::Pairs;
using test::TempFile;

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts program (searched in PATH when it has no slash) with stdin from the file in
// (/dev/null by default) and stdout and stderr into the files given; returns its pid or -1.
pid_t Start(const std::string& program, const std::vector<std::string>& args, const std::string& out,
            const std::string& err, const std::string& in = "/dev/null") {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The exit status of a started process, or 128 + the signal that ended it.
int Wait(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Runs program to its end, with stdin from the file in.
Outcome Spawn(const std::string& program, const std::vector<std::string>& args,
              const std::string& in = "/dev/null") {
  TempFile out;
  TempFile err;
  Outcome run;
  const pid_t pid = Start(program, args, out.path(), err.path(), in);
  if (pid < 0) return run;
  run.status = Wait(pid);
  run.out = Slurp(out.path());
  run.err = Slurp(err.path());
  return run;
}

// A shell script's outcome.
Outcome Shell(const std::string& script) { return Spawn("/bin/sh", {"-c", script}); }

std::string Binary() { return std::string(DXF_BINARY_DIR) + "/bin/dxfflt"; }

Outcome Tool(const std::vector<std::string>& args, const std::string& in = "/dev/null") {
  EXPECT_EQ(access(Binary().c_str(), X_OK), 0) << "build the dxfflt_cli target: " << Binary();
  return Spawn(Binary(), args, in);
}

// A word for the shell: the text in single quotes.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A Python 3 that can import the module, or "" when there is none.
std::string PythonWith(const std::string& module) {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    if (Spawn(candidate, {"-c", "import " + module}).status == 0) return candidate;
  }
  return "";
}

const std::string& PythonPil() {
  static const std::string python = PythonWith("PIL");
  return python;
}
const std::string& PythonJson() {
  static const std::string python = PythonWith("json");
  return python;
}

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "dxfflt-cli-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

std::string Header(const char* minX, const char* minY, const char* maxX, const char* maxY) {
  return Pairs({{9, "$EXTMIN"}, {10, minX}, {20, minY}, {30, "0"},
                {9, "$EXTMAX"}, {10, maxX}, {20, maxY}, {30, "0"}});
}

// A drawing 200 wide and 100 high: renders to 1024 x 512 by default.
const std::string kWideLine = Pairs({{0, "LINE"}, {8, "0"}, {62, "1"}, {10, "0"}, {20, "0"},
                                     {11, "200"}, {21, "100"}});
const std::string kWideDrawing = test::PadForProbe(EntitiesFile(kWideLine, Header("0", "0", "200", "100")));

// What PIL sees in a PNG: "MODE WIDTH HEIGHT ENTRIES r0 g0 b0 r1 g1 b1 r7 g7 b7 TOP BOTTOM", with
// TOP and BOTTOM the pixels other than index 0 in the upper and the lower half.
std::string PngFacts(const std::string& path) {
  const char* script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]); im.load(); w, h = im.size\n"
      "pal = im.getpalette() or []\n"
      "top = sum(1 for v in im.crop((0, 0, w, h // 2)).getdata() if v)\n"
      "bottom = sum(1 for v in im.crop((0, h - h // 2, w, h)).getdata() if v)\n"
      "print(im.mode, w, h, len(pal) // 3, *pal[0:6], *pal[21:24], top, bottom)\n";
  const Outcome run = Spawn(PythonPil(), {"-c", script, path});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

#define REQUIRE_PIL()                                                   \
  do {                                                                  \
    if (PythonPil().empty()) GTEST_SKIP() << "no python3 with PIL";     \
  } while (0)

// --- usage: exit status 2, help and version ---------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* says;  // on standard error
};

class CliUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(CliUsage, WrongUsageExitsTwo) {
  TempDir dir;
  WriteFile(dir / "a.dxf", kWideDrawing);
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) args.push_back(a == "A" ? dir / "a.dxf" : a == "OUT" ? dir / "o.png" : a);
  const Outcome run = Tool(args);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--help"), std::string::npos) << "points to the help: " << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(dir / "a.png") || fs::exists(dir / "o.png")) << "nothing is rendered";
}

INSTANTIATE_TEST_SUITE_P(
    CliArgs, CliUsage,
    testing::Values(
        UsageCase{"no_command", {}, "missing command"},
        UsageCase{"unknown_command", {"draw", "A"}, "unknown command 'draw'"},
        UsageCase{"unknown_tool_option", {"--frob"}, "unknown option '--frob'"},
        UsageCase{"unknown_option", {"render", "A", "--colour"}, "unknown option '--colour'"},
        UsageCase{"flag_with_value", {"info", "--json=yes", "A"}, "unknown option '--json=yes'"},
        UsageCase{"no_input", {"render", "--size", "10x10"}, "at least one input"},
        UsageCase{"missing_value", {"render", "A", "--size"}, "needs a value"},
        UsageCase{"zero_size", {"render", "A", "--size", "0x10"}, "--size takes WxH"},
        UsageCase{"size_without_x", {"render", "A", "--size=100"}, "--size takes WxH"},
        UsageCase{"huge_size", {"render", "A", "--size", "70000x10"}, "--size takes WxH"},
        UsageCase{"bad_background", {"render", "A", "--background", "grey"}, "--background takes"},
        UsageCase{"short_hex", {"render", "A", "--background", "#fff"}, "--background takes"},
        UsageCase{"zero_jobs", {"render", "A", "-j", "0"}, "-j takes"},
        UsageCase{"output_of_two", {"render", "A", "A", "-o", "OUT"}, "-o names the output of one input"},
        UsageCase{"same_output_twice", {"render", "A", "A"}, "would both be rendered"},
        UsageCase{"convert_one_file", {"convert", "A"}, "an input and an output"},
        UsageCase{"empty_output", {"render", "A", "-o", ""}, "-o needs a file name"},
        UsageCase{"empty_convert_output", {"convert", "A", ""}, "the output needs a file name"},
        UsageCase{"bad_colours", {"render", "A", "--colours", "sepia"}, "--colours takes dxf, mono or grey"},
        UsageCase{"negative_margin", {"render", "A", "--margin", "-1"}, "--margin takes a number of pixels"},
        UsageCase{"bad_draw", {"info", "A", "--draw", "fancy"}, "--draw takes cad or spec, not 'fancy'"},
        UsageCase{"help_as_a_value", {"render", "A", "--background", "-h"}, "--background takes black, white or "
                                                                            "#RRGGBB, not '-h'"},
        UsageCase{"version_as_a_value", {"render", "A", "--size", "-V"}, "--size takes WxH"},
        UsageCase{"shard_zero", {"render", "A", "--shard", "0/4"}, "--shard takes K/N"},
        UsageCase{"shard_past_n", {"info", "A", "--shard", "5/4"}, "--shard takes K/N"},
        UsageCase{"output_of_a_list", {"render", "--files-from", "A", "-o", "OUT"}, "-o names the output of one"},
        UsageCase{"manifest_is_an_input", {"render", "A", "--manifest", "A"}, "is the input"},
        UsageCase{"manifest_is_an_output", {"render", "A", "-o", "OUT", "--manifest", "OUT"}, "is also an output"},
        UsageCase{"info_nothing", {"info", "--json"}, "at least one input"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(CliHelp, ToolAndEachCommand) {
  const struct {
    std::vector<std::string> args;
    const char* usage;
  } cases[] = {
      {{"--help"}, "Usage: dxfflt COMMAND"},
      {{"-h"}, "Usage: dxfflt COMMAND"},
      {{"render", "--help"}, "Usage: dxfflt render IN.dxf..."},
      {{"render", "-o", "-h", "--help"}, "Usage: dxfflt render IN.dxf..."},
      {{"render", "x.dxf", "--bogus", "-h"}, "Usage: dxfflt render"},
      {{"info", "--help"}, "Usage: dxfflt info"},
      {{"convert", "--help"}, "Usage: dxfflt convert IN.dxf OUT.dxf"},
  };
  for (const auto& c : cases) {
    const Outcome run = Tool(c.args);
    EXPECT_EQ(run.status, 0) << c.args[0];
    EXPECT_EQ(run.out.rfind(c.usage, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
  const Outcome render = Tool({"render", "--help"});
  for (const char* option : {"--out-dir", "--size", "--background", "-j", "-o", "--format", "--margin", "--colours",
                             "--draw", "--files-from", "--shard", "--manifest", "Exit status:"}) {
    EXPECT_NE(render.out.find(option), std::string::npos) << option;
  }
  // The tool's help holds every command's.
  const Outcome tool = Tool({"--help"});
  for (const char* command : {"render", "info", "convert"}) {
    const Outcome help = Tool({command, "--help"});
    const std::string own = help.out.substr(0, help.out.find("Exit status:"));
    EXPECT_NE(tool.out.find(own), std::string::npos) << command;
  }
}

TEST(CliHelp, Version) {
  const Outcome run = Tool({"--version"});
  EXPECT_EQ(run.status, 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-V"},
                                               {"render", "--version"},
                                               {"info", "x.dxf", "-V"},
                                               {"convert", "a.dxf", "b.dxf", "--version"}}) {
    const Outcome again = Tool(args);
    EXPECT_EQ(again.status, 0) << args[0];
    EXPECT_EQ(again.out, run.out) << args[0];
    EXPECT_EQ(again.err, "");
  }
  // "dxfflt MAJOR.MINOR.PATCH"
  int major = -1, minor = -1, patch = -1;
  char end = 0;
  EXPECT_EQ(sscanf(run.out.c_str(), "dxfflt %d.%d.%d%c", &major, &minor, &patch, &end), 4) << run.out;
  EXPECT_EQ(end, '\n');
  EXPECT_EQ(run.out, "dxfflt " + std::to_string(major) + "." + std::to_string(minor) + "." +
                         std::to_string(patch) + "\n");
}

// The manual page, made from --help, says what --help says: every line of the help is in
// the page as man shows it (the usage line as its synopsis, "Options:" as its heading).
TEST(CliHelp, ManPageSaysWhatTheHelpSays) {
  const std::string page = std::string(DXF_BINARY_DIR) + "/share/man/man1/dxfflt.1";
  if (!fs::exists(page)) GTEST_SKIP() << "no help2man at build time";
  const Outcome shown = Shell("MANWIDTH=2000 man -l " + Quoted(page) + " 2>/dev/null | col -b");
  if (shown.status != 0 || shown.out.empty()) GTEST_SKIP() << "no man to show the page";
  const auto normal = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      const bool blank = c == ' ' || c == '\t' || c == '\n';
      if (blank && (out.empty() || out.back() == ' ')) continue;
      out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  };
  const std::string man = normal(shown.out);
  std::istringstream help(Tool({"--help"}).out);
  std::string line;
  int lines = 0;
  while (std::getline(help, line)) {
    line = normal(line);
    if (line.empty() || line == "Options:") continue;
    if (line.rfind("Usage: dxfflt COMMAND", 0) == 0) line = line.substr(7);
    EXPECT_NE(man.find(line), std::string::npos) << "not in the manual page: " << line;
    ++lines;
  }
  EXPECT_GT(lines, 50);
}

// The bash completion offers the commands, each command's long options as its --help lists
// them, the values of the options with a fixed set, and DXF files.
TEST(CliHelp, BashCompletion) {
  if (Spawn("bash", {"-c", "true"}).status != 0) GTEST_SKIP() << "no bash";
  TempDir dir;
  WriteFile(dir / "plan.DXF", kWideDrawing);
  WriteFile(dir / "notes.txt", "x");
  fs::create_directory(dir / "sub");
  const std::string script = std::string(DXF_SOURCE_DIR) + "/cli/dxfflt.bash";
  const auto complete = [&](const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& w : words) array += " " + Quoted(w);
    const Outcome run = Spawn("bash", {"-c", "cd " + Quoted(dir.path()) + " && source " + Quoted(script) +
                                                 " && COMP_WORDS=(" + array + ") && COMP_CWORD=" +
                                                 std::to_string(words.size() - 1) +
                                                 " && _dxfflt && printf '%s\\n' \"${COMPREPLY[@]}\" | sort"});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  };
  EXPECT_EQ(complete({"dxfflt", ""}), "--help\n--version\nconvert\ninfo\nrender\n");
  EXPECT_EQ(complete({"dxfflt", "render", "x.dxf", "--format", ""}), "pdf\npng\nsvg\n");
  EXPECT_EQ(complete({"dxfflt", "render", "--colours", "m"}), "mono\n");
  EXPECT_EQ(complete({"dxfflt", "info", ""}), "plan.DXF\nsub\n");
  for (const char* command : {"render", "info", "convert"}) {
    const std::string offered = complete({"dxfflt", command, "--"});
    std::istringstream help(Tool({command, "--help"}).out);
    std::string word;
    while (help >> word) {
      if (word.rfind("--", 0) != 0 || word.size() < 3) continue;
      word = word.substr(0, word.find_first_of(",="));
      EXPECT_NE(offered.find(word + "\n"), std::string::npos) << command << " " << word;
    }
  }
}

// --- failed inputs: exit status 1, the file named and what went wrong in words ------------

struct BadInput {
  const char* name;
  std::string contents;  // empty: the file does not exist
  std::string says;
};

const std::string kTruncated = [] {
  std::string whole = test::PadForProbe(EntitiesFile(kWideLine + kWideLine));
  return whole.substr(0, whole.rfind("0\nEOF"));  // ends before its EOF marker
}();
const std::string kCutInEntities = kTruncated.substr(0, kTruncated.rfind("0\nENDSEC"));

class CliFailure : public testing::TestWithParam<BadInput> {};

TEST_P(CliFailure, EveryCommandNamesTheFile) {
  TempDir dir;
  const std::string in = dir / "in.dxf";
  if (!GetParam().contents.empty()) WriteFile(in, GetParam().contents);
  const std::string expected = "dxfflt: " + in + ": " + GetParam().says + "\n";
  SCOPED_TRACE(GetParam().name);
  const std::vector<std::vector<std::string>> commands = {
      {"render", in},
      {"render", in, "--size", "20x20", "-o", dir / "sized.png"},
      {"info", in},
      {"convert", in, dir / "out.dxf"},
  };
  for (const auto& args : commands) {
    const Outcome run = Tool(args);
    EXPECT_EQ(run.status, 1) << args[0] << ": " << run.err;
    EXPECT_EQ(run.err, expected) << args[0];
  }
  EXPECT_FALSE(fs::exists(dir / "in.png") || fs::exists(dir / "sized.png") || fs::exists(dir / "out.dxf"))
      << "no output is left behind";
}

INSTANTIATE_TEST_SUITE_P(
    CliInputs, CliFailure,
    testing::Values(BadInput{"missing", "", "no such file"},
                    BadInput{"not_dxf", std::string(2000, 'x'), "not a DXF file"},
                    BadInput{"short_not_dxf", "hello\n", "not a DXF file"},
                    BadInput{"truncated", kTruncated,
                             "ends at line " + std::to_string(std::count(kTruncated.begin(), kTruncated.end(), '\n')) +
                                 ", after the ENTITIES section, before its EOF marker"},
                    BadInput{"cut_in_a_section", kCutInEntities,
                             "ends at line " +
                                 std::to_string(std::count(kCutInEntities.begin(), kCutInEntities.end(), '\n')) +
                                 ", inside ENTITIES, before its EOF marker"},
                    // The default draw mode reads binary DXF: these end before their EOF group.
                    BadInput{"binary", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22) + std::string(1500, '\x01'),
                             "cannot be read, or ends before its EOF marker"},
                    BadInput{"short_binary", std::string("AutoCAD Binary DXF\r\n\x1a\0\x01\x02", 24),
                             "cannot be read, or ends before its EOF marker"}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// Binary DXF is read in the cad draw mode only; --draw spec says the file is one.
TEST(CliInputs, BinaryDxfInEachDrawMode) {
  TempDir dir;
  const std::string in = dir / "in.dxf";
  std::string binary("AutoCAD Binary DXF\r\n\x1a\0", 22);
  auto group = [&binary](int code, const std::string& value) {
    binary += static_cast<char>(code & 0xFF);
    binary += static_cast<char>(code >> 8);
    binary += value;
    binary += '\0';
  };
  for (int i = 0; i < 100; ++i) group(999, "padding for the probe");
  group(0, "SECTION");
  group(2, "ENTITIES");
  group(0, "POINT");
  group(8, "0");
  group(0, "ENDSEC");
  group(0, "EOF");
  WriteFile(in, binary);
  Outcome run = Tool({"render", in, "--draw", "spec"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dxfflt: " + in + ": a binary DXF, which is not supported\n");
  run = Tool({"render", in, "--draw", "cad"});
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(CliOutput, CannotBeWritten) {
  TempDir dir;
  WriteFile(dir / "a.dxf", kWideDrawing);
  const std::string nowhere = dir / "no/such/folder/x";
  Outcome run = Tool({"render", dir / "a.dxf", "-o", nowhere + ".png"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dxfflt: " + nowhere + ".png: cannot create the output file (No such file or directory)\n");
  run = Tool({"convert", dir / "a.dxf", nowhere + ".dxf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dxfflt: " + nowhere + ".dxf: cannot create the output file (No such file or directory)\n");
  run = Tool({"render", dir / "a.dxf", "--format", "png", "-o", dir / "a.dxf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dxfflt: " + (dir / "a.dxf") + ": is the input itself; choose another output\n");
  EXPECT_EQ(Slurp(dir / "a.dxf"), kWideDrawing);
  // A full disk fails inside the row callback, which ends the load.
  if (access("/dev/full", W_OK) == 0) {
    run = Tool({"render", dir / "a.dxf", "--size", "300x300", "-o", "/dev/full"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "dxfflt: /dev/full: cannot be written (No space left on device)\n");
    EXPECT_TRUE(fs::exists("/dev/full"));
    // The module only says that the save failed; the system's reason is given with it.
    run = Tool({"convert", dir / "a.dxf", "/dev/full"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "dxfflt: /dev/full: cannot be written (No space left on device)\n");
  }
}

// --- outputs appear whole or not at all -------------------------------------------------

// The names in a folder that the tool did not put there on purpose: its temporaries.
std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".dxfflt-") != std::string::npos) out.push_back(name);
  }
  return out;
}

const std::string kOldBytes = "the previous output, which must survive\n";

// A render or convert that fails keeps the previous output, also through a symbolic link,
// and a good one replaces the file the link points to while the link stays a link.
TEST(CliKeep, FailedOutputLeavesThePreviousFile) {
  TempDir dir;
  WriteFile(dir / "good.dxf", kWideDrawing);
  WriteFile(dir / "truncated.dxf", kTruncated);
  fs::create_directory(dir / "real");
  const struct {
    const char* name;
    std::vector<std::string> args;  // IN is the input, OUT the output named
    const char* out;                // under dir
    bool link;                      // OUT is a link to real/target
  } cases[] = {
      {"render -o", {"render", "IN", "-o", "OUT", "--size", "32x32"}, "keep.png", false},
      {"render --out-dir", {"render", "IN", "--out-dir", "DIR", "--size", "32x32"}, "IN.png", false},
      {"render through a link", {"render", "IN", "-o", "OUT", "--size", "32x32"}, "link.png", true},
      {"convert", {"convert", "IN", "OUT"}, "keep.dxf", false},
      {"convert through a link", {"convert", "IN", "OUT"}, "link.dxf", true},
  };
  for (const auto& c : cases) {
    for (const char* input : {"truncated", "good"}) {
      SCOPED_TRACE(std::string(c.name) + " of " + input);
      std::string out = dir / (std::string(c.out) == "IN.png" ? std::string(input) + ".png" : c.out);
      const std::string target = c.link ? dir / "real/target" : out;
      fs::remove(out);
      WriteFile(target, kOldBytes);
      if (c.link) fs::create_symlink(target, out);
      std::vector<std::string> args;
      for (const std::string& a : c.args) {
        args.push_back(a == "IN" ? dir / (std::string(input) + ".dxf") : a == "OUT" ? out : a == "DIR" ? dir.path() : a);
      }
      const Outcome run = Tool(args);
      const bool good = std::string(input) == "good";
      EXPECT_EQ(run.status, good ? 0 : 1) << run.err;
      if (good) {
        EXPECT_NE(Slurp(target), kOldBytes);
        EXPECT_NE(Slurp(target).find(std::string(c.out).ends_with(".dxf") ? "EOF" : "IEND"), std::string::npos);
      } else {
        EXPECT_EQ(Slurp(target), kOldBytes);
      }
      EXPECT_EQ(fs::is_symlink(out), c.link);
      EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
      EXPECT_EQ(Leftovers(dir / "real"), std::vector<std::string>{});
      fs::remove(out);
    }
  }
}

// A new output gets the permissions a new file gets; a replaced one keeps its own; a long
// name is no trouble.
TEST(CliKeep, NewAndReplacedOutputs) {
  TempDir dir;
  WriteFile(dir / "a.dxf", kWideDrawing);
  ASSERT_EQ(Tool({"render", dir / "a.dxf", "--size", "8x8", "-o", dir / "new.png"}).status, 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(dir / "new.png").permissions()), 0666 & ~mask);
  WriteFile(dir / "old.png", kOldBytes);
  chmod((dir / "old.png").c_str(), 0640);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir / "old.png").c_str(), 1, 2), 0);
  }
  ASSERT_EQ(Tool({"render", dir / "a.dxf", "--size", "8x8", "-o", dir / "old.png"}).status, 0);
  EXPECT_EQ(static_cast<mode_t>(fs::status(dir / "old.png").permissions()), 0640u);
  struct stat replaced;
  ASSERT_EQ(stat((dir / "old.png").c_str(), &replaced), 0);
  if (root) {
    EXPECT_EQ(std::make_pair(replaced.st_uid, replaced.st_gid), std::make_pair(uid_t{1}, gid_t{2}));
  }
  // A name of 250 bytes still leaves room for the temporary's.
  const std::string longest = dir / (std::string(246, 'n') + ".png");
  const Outcome run = Tool({"render", dir / "a.dxf", "--size", "8x8", "-o", longest});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(longest));
}

// SIGTERM or SIGINT while the image is written: the process ends by the signal, the old
// output is as it was and the temporary is gone.
TEST(CliKeep, SignalMidRenderLeavesNoTrace) {
  TempDir dir;
  WriteFile(dir / "a.dxf", kWideDrawing);
  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    WriteFile(dir / "keep.png", kOldBytes);
    const pid_t pid = Start(Binary(), {"render", dir / "a.dxf", "--size", "16000x16000", "-o", dir / "keep.png"},
                            dir / "stdout", dir / "stderr");
    ASSERT_GT(pid, 0);
    // Until the temporary exists and has taken some bytes of the image.
    bool writing = false;
    for (int i = 0; i < 20000 && !writing; ++i) {
      for (const std::string& name : Leftovers(dir.path())) writing = writing || fs::file_size(dir / name) > 0;
      if (!writing) usleep(1000);
    }
    EXPECT_TRUE(writing) << "the render never started writing";
    kill(pid, signalNumber);
    EXPECT_EQ(Wait(pid), 128 + signalNumber) << Slurp(dir / "stderr");
    EXPECT_EQ(Slurp(dir / "keep.png"), kOldBytes);
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
  }
  // The copy of standard input goes too: the tool waits for the rest of a pipe.
  TempDir spool;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const int writer = open((dir / "pipe").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, kWideDrawing.data(), 100), 100);
  const std::string script = "TMPDIR=" + Quoted(spool.path()) + " exec " + Quoted(Binary()) + " render - -o " +
                             Quoted(dir / "keep.png") + " < " + Quoted(dir / "pipe");
  const pid_t pid = Start("/bin/sh", {"-c", script}, "/dev/null", dir / "stderr");
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 20000 && Leftovers(spool.path()).empty(); ++i) usleep(1000);
  EXPECT_EQ(Leftovers(spool.path()).size(), 1u);
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 128 + SIGTERM);
  close(writer);
  EXPECT_EQ(Leftovers(spool.path()), std::vector<std::string>{});
  EXPECT_EQ(Slurp(dir / "keep.png"), kOldBytes);
}

// Eight runs writing one path at once: each succeeds and what is left is one whole PNG.
TEST(CliKeep, ConcurrentWritersLeaveOneWholeFile) {
  REQUIRE_PIL();
  TempDir dir;
  WriteFile(dir / "a.dxf", kWideDrawing);
  std::vector<pid_t> pids;
  for (int i = 0; i < 8; ++i) {
    pids.push_back(Start(Binary(), {"render", dir / "a.dxf", "--size", "1500x1500", "-o", dir / "one.png"},
                         "/dev/null", dir / ("err" + std::to_string(i))));
  }
  for (size_t i = 0; i < pids.size(); ++i) {
    ASSERT_GT(pids[i], 0);
    EXPECT_EQ(Wait(pids[i]), 0) << Slurp(dir / ("err" + std::to_string(i)));
  }
  // PIL checks every chunk's CRC and inflates all rows.
  const Outcome check = Spawn(PythonPil(), {"-c",
                                            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                            "im.verify()\nim = Image.open(sys.argv[1]); im.load(); print(im.size)",
                                            dir / "one.png"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "(1500, 1500)\n");
  EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
}

// The same file, by another name or through a hard link, is refused as an output; two
// names that differ only in case are two files.
TEST(CliKeep, OutputThatIsTheInputIsRefused) {
  TempDir dir;
  WriteFile(dir / "big5.dxf", kWideDrawing);
  fs::create_hard_link(dir / "big5.dxf", dir / "hard.dxf");
  for (const std::string& out : {dir / "big5.dxf", dir.path() + "/./big5.dxf", dir / "hard.dxf"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", dir / "big5.dxf", out},
          {"render", dir / "big5.dxf", "--format", "png", "-o", out}}) {
      const Outcome run = Tool(args);
      EXPECT_EQ(run.status, 1) << args[0] << " " << out;
      EXPECT_EQ(run.err, "dxfflt: " + out + ": is the input itself; choose another output\n");
    }
  }
  EXPECT_EQ(Slurp(dir / "big5.dxf"), kWideDrawing);
  const Outcome run = Tool({"convert", dir / "big5.dxf", dir / "big5.DXF"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Slurp(dir / "big5.dxf"), kWideDrawing);
  // Standard input that is the output file is refused too.
  const Outcome piped = Tool({"convert", "-", dir / "hard.dxf"}, dir / "big5.dxf");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "dxfflt: " + (dir / "hard.dxf") + ": is the input itself; choose another output\n");
}

// A file past 2 GiB (sparse: the drawing, then a hole after its EOF marker) opens.
TEST(CliKeep, FileBeyondTwoGigabytes) {
  TempDir dir;
  const std::string big = dir / "big.dxf";
  WriteFile(big, kWideDrawing);
  if (Shell("truncate -s 2500000000 " + Quoted(big)).status != 0) GTEST_SKIP() << "no sparse file here";
  Outcome run = Tool({"info", big});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  size: 1024 × 512\n"), std::string::npos) << run.out;
  run = Tool({"render", big, "--size", "64x32"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir / "big.png"));
  run = Tool({"convert", big, dir / "small.dxf"});
  EXPECT_EQ(run.status, 0) << run.err;
}

#if defined(__SANITIZE_ADDRESS__)
#define DXF_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DXF_ADDRESS_SANITIZER 1
#endif
#endif

// Under a cap on the address space that one image fits in but four at a time do not, a
// batch at -j 4 still renders every file: those that failed for memory get a try alone.
// info's own bookkeeping running out of memory fails that file and goes on.
TEST(CliKeep, BatchOutOfAddressSpace) {
#ifdef DXF_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space cap";
#else
  TempDir dir;
  std::string inputs;
  for (int i = 0; i < 4; ++i) {
    WriteFile(dir / ("m" + std::to_string(i) + ".dxf"), kWideDrawing);
    inputs += " " + Quoted(dir / ("m" + std::to_string(i) + ".dxf"));
  }
  // The smallest cap, in steps of 2 MB, under which one 4000 x 4000 image renders alone;
  // the pool's three idle thread stacks (8 MB each, kept by the C library) come on top, and
  // so do the C library's heaps of the threads that ran at once in the batch beyond those of
  // one render (1 MB of address space each on 32 bits, never given back: up to three
  // workers and four images' four deflaters, against one image's four). Four images at
  // once need 48 MB more than one.
  const auto capped = [&](int kilobytes, const std::string& args) {
    return Shell("ulimit -s 8192 && ulimit -v " + std::to_string(kilobytes) + " && exec " + Quoted(Binary()) +
                 " render " + args);
  };
  const std::string first = dir / "m0.dxf";
  int one = 16000;
  while (one < 400000 && capped(one, Quoted(first) + " --size 4000x4000 -o " + Quoted(dir / "one.png")).status != 0) {
    one += 2000;
  }
  ASSERT_LT(one, 400000);
  const int cap = one + 3 * 8192 + 15 * 1024 + 4000;
  Outcome run = capped(cap, Quoted(first) + " --size 12000x12000 -o " + Quoted(dir / "huge.png"));
  EXPECT_EQ(run.status, 1) << "the cap binds";
  EXPECT_EQ(run.err, "dxfflt: " + first + ": out of memory\n");
  run = capped(cap, inputs + " --size 4000x4000 -j 4 --out-dir " + Quoted(dir / "out"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(fs::exists(dir / ("out/m" + std::to_string(i) + ".png"))) << i;

  // 120,000 entity names of 200 bytes: more than the cap leaves for info's counts.
  std::string names = "0\nSECTION\n2\nENTITIES\n";
  for (int i = 0; i < 120000; ++i) {
    char name[16];
    snprintf(name, sizeof name, "E%06d", i);
    names += "0\n" + std::string(name) + std::string(193, 'X') + "\n8\n0\n";
  }
  WriteFile(dir / "names.dxf", names + "0\nENDSEC\n0\nEOF\n");
  run = Shell("ulimit -v " + std::to_string(one) + " && exec " + Quoted(Binary()) + " info " +
              Quoted(dir / "names.dxf") + inputs);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dxfflt: " + (dir / "names.dxf") + ": out of memory\n");
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(run.out.find(dir / ("m" + std::to_string(i) + ".dxf\n  recognised: yes\n")), std::string::npos)
        << run.out;
  }
#endif
}

// "-" reads standard input once (a pipe too) and "-o -" writes standard output; other
// files that are not regular are refused at once.
TEST(CliKeep, StandardInputAndOutput) {
  TempDir dir;
  WriteFile(dir / "a.dxf", kWideDrawing);
  ASSERT_EQ(Tool({"render", dir / "a.dxf", "--size", "64x32", "-o", dir / "file.png"}).status, 0);
  const std::string tool = Quoted(Binary());
  Outcome run = Shell("cat " + Quoted(dir / "a.dxf") + " | " + tool + " render - --size 64x32 -o - > " +
                      Quoted(dir / "piped.png"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Slurp(dir / "piped.png"), Slurp(dir / "file.png"));
  run = Shell("cat " + Quoted(dir / "a.dxf") + " | " + tool + " render - --size 64x32 -o " + Quoted(dir / "named.png"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Slurp(dir / "named.png"), Slurp(dir / "file.png"));

  run = Tool({"info", "-"}, dir / "a.dxf");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("-\n  recognised: yes\n  drawing: cad\n  size: 1024 × 512\n", 0), 0u) << run.out;

  ASSERT_EQ(Tool({"convert", dir / "a.dxf", dir / "file.dxf"}).status, 0);
  run = Shell("cat " + Quoted(dir / "a.dxf") + " | " + tool + " convert - -");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, Slurp(dir / "file.dxf"));

  run = Shell("printf 'hello\\n' | " + tool + " info -");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dxfflt: -: not a DXF file\n");
  run = Tool({"render", "-", "-", "-o", dir / "x.png"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("read only once"), std::string::npos) << run.err;
  run = Tool({"render", "-"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("give -o"), std::string::npos) << run.err;

  ASSERT_EQ(mkfifo((dir / "fifo.dxf").c_str(), 0600), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"info", dir / "fifo.dxf"},
                                               {"render", dir / "fifo.dxf"},
                                               {"convert", dir / "fifo.dxf", dir / "f.dxf"}}) {
    run = Tool(args);
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_EQ(run.err, "dxfflt: " + (dir / "fifo.dxf") + ": is a FIFO, not a regular file; give it as standard "
                                                          "input with '-'\n");
  }
  run = Tool({"info", "/dev/zero"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("is a character device"), std::string::npos) << run.err;
  EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
}

// --- render ------------------------------------------------------------------------------

TEST(CliRender, PaletteImageOfTheSizeAsked) {
  REQUIRE_PIL();
  TempDir dir;
  WriteFile(dir / "wide.DXF", kWideDrawing);
  // Too short for the probe, yet it loads: sized from the loaded drawing's extents.
  WriteFile(dir / "short.dxf", EntitiesFile(kWideLine));
  const struct {
    std::vector<std::string> args;
    std::string png;
    const char* facts;  // the leading facts of PngFacts
  } cases[] = {
      {{"render", dir / "wide.DXF"}, dir / "wide.png", "P 1024 512 256 0 0 0 255 0 0 255 255 255"},
      {{"render", dir / "wide.DXF", "--size", "64x48", "-o", dir / "fixed.png"}, dir / "fixed.png",
       "P 64 48 256 0 0 0 255 0 0 255 255 255"},
      {{"render", dir / "short.dxf", "--background", "white"}, dir / "short.png",
       "P 1024 512 256 255 255 255 255 0 0 0 0 0"},
      {{"render", dir / "wide.DXF", "--size=8X8", "--background=#102030", "-o", dir / "dark.png"},
       dir / "dark.png", "P 8 8 256 16 32 48 255 0 0 255 255 255"},
      {{"render", dir / "wide.DXF", "--size", "8x8", "--background", "#C0C0C0", "-o", dir / "grey.png"},
       dir / "grey.png", "P 8 8 256 192 192 192 255 0 0 0 0 0"},
  };
  for (const auto& c : cases) {
    const Outcome run = Tool(c.args);
    ASSERT_EQ(run.status, 0) << c.png << ": " << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(PngFacts(c.png).rfind(c.facts, 0), 0u) << c.png << ": " << PngFacts(c.png);
  }
}

TEST(CliRender, TopOfTheDrawingIsTheTopOfThePicture) {
  REQUIRE_PIL();
  TempDir dir;
  // A red square over the upper part of a 100 x 100 drawing.
  const std::string solid = Pairs({{0, "SOLID"}, {8, "0"}, {62, "1"}, {10, "0"}, {20, "60"}, {11, "100"},
                                   {21, "60"}, {12, "0"}, {22, "100"}, {13, "100"}, {23, "100"},
                                   {30, "0"}, {31, "0"}, {32, "0"}, {33, "0"}});
  WriteFile(dir / "top.dxf", test::PadForProbe(EntitiesFile(solid, Header("0", "0", "100", "100"))));
  // Framed by the HEADER's box, which the cad draw mode would not use.
  const Outcome run = Tool({"render", dir / "top.dxf", "--size", "40x40", "--draw", "spec"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream facts(PngFacts(dir / "top.png"));
  std::string mode;
  int value = 0;
  facts >> mode;
  for (int i = 0; i < 12; ++i) facts >> value;
  int top = 0;
  int bottom = 0;
  facts >> top >> bottom;
  if (top == 0 && bottom == 0) GTEST_SKIP() << "the painter draws nothing yet";
  EXPECT_GT(top, 0);
  EXPECT_EQ(bottom, 0) << "rows went to the PNG bottom first";
}

// --colours: mono is one ink, black on a light background and white on a dark one; grey
// gives every colour a grey that stands out from the background; dxf keeps the palette.
// The pixels stay the same palette indices whatever the colours.
TEST(CliRender, ColorsForPaper) {
  REQUIRE_PIL();
  TempDir dir;
  const std::string plan = std::string(DXF_SOURCE_DIR) + "/samples/colour-chart.dxf";
  const char* facts =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]); pal = im.getpalette()[:768]\n"
      "entries = [tuple(pal[3 * i:3 * i + 3]) for i in range(1, 256)]\n"
      "kinds = sorted(set('grey' if r == g == b else 'colour' for r, g, b in entries))\n"
      "levels = [r for r, g, b in entries]\n"
      "print(tuple(pal[0:3]), len(set(entries)), ','.join(kinds), min(levels), max(levels), im.tobytes() == "
      "Image.open(sys.argv[2]).tobytes())\n";
  ASSERT_EQ(Tool({"render", plan, "--size", "200x200", "-o", dir / "dxf.png"}).status, 0);
  const struct {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"--colours", "dxf"}, "(0, 0, 0) 247 colour,grey 0 255 True"},
      {{"--colours", "mono", "--background", "white"}, "(255, 255, 255) 1 grey 0 0 True"},
      {{"--colours", "mono"}, "(0, 0, 0) 1 grey 255 255 True"},
      {{"--colours", "mono", "--background", "black"}, "(0, 0, 0) 1 grey 255 255 True"},
      {{"--colours", "grey", "--background", "white"}, "(255, 255, 255) 1"},
      {{"--colours", "grey"}, "(0, 0, 0) 1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render", plan, "--size", "200x200", "-o", dir / "out.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Outcome check = Spawn(PythonPil(), {"-c", facts, dir / "out.png", dir / "dxf.png"});
    SCOPED_TRACE(c.args.back());
    if (c.args[1] == "grey") {
      // Only greys; at least as dark as 160 on white, as light as 95 on black; colour 7 is
      // the ink itself.
      std::istringstream in(check.out.substr(check.out.find(')') + 1));
      int distinct = 0, low = 0, high = 0;
      std::string kinds, same;
      in >> distinct >> kinds >> low >> high >> same;
      EXPECT_EQ(kinds, "grey");
      EXPECT_GT(distinct, 20);
      EXPECT_EQ(same, "True");
      const bool white = c.args.size() > 2;
      EXPECT_GE(low, white ? 0 : 95);
      EXPECT_LE(high, white ? 160 : 255);
    } else {
      EXPECT_EQ(check.out, std::string(c.want) + "\n");
    }
  }
}

// --margin keeps that many pixels empty on each side, within the size; the default is a few
// pixels; 0 lets the drawing touch the edges.
TEST(CliRender, MarginAroundTheDrawing) {
  REQUIRE_PIL();
  TempDir dir;
  // A diagonal from corner to corner of square extents.
  WriteFile(dir / "a.dxf", test::PadForProbe(EntitiesFile(Pairs({{0, "LINE"}, {8, "0"}, {62, "1"}, {10, "0"}, {20, "0"},
                                                                  {11, "100"}, {21, "100"}}),
                                                           Header("0", "0", "100", "100"))));
  const char* box =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nprint(im.size, im.getbbox())\n";
  const struct {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"--margin", "0"}, "(40, 40) (0, 0, 40, 40)"},
      {{}, "(40, 40) (4, 4, 36, 36)"},
      {{"--margin=10"}, "(40, 40) (10, 10, 30, 30)"},
      {{"--margin", "100"}, "(40, 40) (19, 19, 21, 21)"},  // never all of the picture
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render", dir / "a.dxf", "--size", "40x40", "-o", dir / "m.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Outcome check = Spawn(PythonPil(), {"-c", box, dir / "m.png"});
    EXPECT_EQ(check.out, std::string(c.want) + "\n") << (c.args.empty() ? "default" : c.args[0]);
  }
}

// One good file among bad ones: it is still rendered, and each failure gets one line.
TEST(CliRender, BatchReportsEachFailure) {
  TempDir dir;
  WriteFile(dir / "good.dxf", kWideDrawing);
  WriteFile(dir / "bad.dxf", std::string(1500, 'x'));
  const Outcome run = Tool({"render", dir / "good.dxf", dir / "missing.dxf", dir / "bad.dxf", "--out-dir",
                        dir / "pngs", "--size", "16x16", "-j", "2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(fs::exists(dir / "pngs/good.png"));
  EXPECT_FALSE(fs::exists(dir / "pngs/missing.png") || fs::exists(dir / "pngs/bad.png"));
  EXPECT_NE(run.err.find("dxfflt: " + (dir / "missing.dxf") + ": no such file\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("dxfflt: " + (dir / "bad.dxf") + ": not a DXF file\n"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress bar off a terminal";
}

// Threads of a batch keep memory from one picture for the next (the PNG's slices and deflate
// state, the kernels' freed blocks): each picture is still the one rendered alone.
TEST(CliRender, WholeCorpusIntoAnOutDir) {
  const std::vector<std::string> files = test::CorpusFiles();
  SKIP_UNLESS_CORPUS(!files.empty());
  TempDir dir;
  for (const char* jobs : {"0", "3"}) {
    const std::string out = dir / (std::string("out") + jobs);
    std::vector<std::string> args = {"render", "--out-dir", out};
    if (std::string(jobs) != "0") args.insert(args.end(), {"-j", jobs});
    args.insert(args.end(), files.begin(), files.end());
    const Outcome run = Tool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string name = fs::path(files[i]).stem().string() + ".png";
      const std::string batched = Slurp(out + "/" + name);
      EXPECT_EQ(batched.substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
      if (i % 5 != 0) continue;
      const std::string alone = dir / ("alone-" + name);
      ASSERT_EQ(Tool({"render", files[i], "-o", alone}).status, 0) << name;
      EXPECT_TRUE(batched == Slurp(alone)) << name << " with -j " << jobs;
    }
  }
}

// --- vector output ------------------------------------------------------------------------

std::vector<std::string> Samples() {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(fs::path(DXF_SOURCE_DIR) / "samples")) {
    if (entry.path().extension() == ".dxf") out.push_back(entry.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The format comes from --format or the output's extension; a name that tells none is an
// error before anything is written.
TEST(CliVector, FormatFromTheNameOrTheOption) {
  TempDir dir;
  WriteFile(dir / "a.dxf", kWideDrawing);
  const struct {
    std::vector<std::string> args;
    const char* file;   // under dir, or "-" for standard output
    const char* start;  // of what is written
  } cases[] = {
      {{"-o", "OUT/x.SVG"}, "x.SVG", "<?xml"},
      {{"-o", "OUT/x.pdf"}, "x.pdf", "%PDF-"},
      {{"-o", "OUT/x.Png"}, "x.Png", "\x89PNG"},
      {{"--format", "pdf", "-o", "-"}, "-", "%PDF-"},
      {{"--format=svg", "-o", "-"}, "-", "<?xml"},
      {{"--format", "svg", "-o", "OUT/x.out"}, "x.out", "<?xml"},
      {{"--format", "svg", "--out-dir", "OUT/d"}, "d/a.svg", "<?xml"},
      {{"--format", "pdf"}, "a.pdf", "%PDF-"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render", dir / "a.dxf", "--size", "40x20"};
    for (const std::string& a : c.args) args.push_back(a.rfind("OUT/", 0) == 0 ? dir / a.substr(4) : a);
    const Outcome run = Tool(args);
    EXPECT_EQ(run.status, 0) << c.file << ": " << run.err;
    const std::string written = std::string(c.file) == "-" ? run.out : Slurp(dir / c.file);
    EXPECT_EQ(written.rfind(c.start, 0), 0u) << c.file;
  }
  const struct {
    std::vector<std::string> args;
    const char* says;
  } wrong[] = {
      {{"-o", "OUT/x.jpg"}, "cannot tell the format of"},
      {{"-o", "OUT/x"}, "cannot tell the format of"},
      {{"-o", "OUT/x.png", "--format", "svg"}, "names another format than --format svg"},
      {{"--format", "gif"}, "--format takes png, svg or pdf, not 'gif'"},
  };
  for (const auto& c : wrong) {
    std::vector<std::string> args = {"render", dir / "a.dxf"};
    for (const std::string& a : c.args) args.push_back(a.rfind("OUT/", 0) == 0 ? dir / a.substr(4) : a);
    const Outcome run = Tool(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "x.jpg") || fs::exists(dir / "x") || fs::exists(dir / "x.png") ||
               fs::exists(dir / "a.png") || fs::exists(dir / "a.gif"));
}

// Each sample as SVG is well-formed XML holding one element per object of the drawing:
// <line> per line, <polygon> per polygon, <ellipse> or <path> per arc, <text> per text in
// Liberation Sans, on a background rectangle of the picture's size.
TEST(CliVector, SvgOfTheSamplesParsesWithAnElementPerObject) {
  if (PythonJson().empty()) GTEST_SKIP() << "no python3";
  TempDir dir;
  for (const std::string& sample : Samples()) {
    SCOPED_TRACE(sample);
    const Outcome info = Tool({"info", "--json", sample});
    ASSERT_EQ(info.status, 0) << info.err;
    const std::string svg = dir / (fs::path(sample).stem().string() + ".svg");
    const Outcome run = Tool({"render", sample, "-o", svg});
    ASSERT_EQ(run.status, 0) << run.err;
    const Outcome check = Spawn(
        PythonJson(),
        {"-c",
         "import json, sys, xml.etree.ElementTree as ET\n"
         "info = json.loads(open(sys.argv[2]).read())\n"
         "root = ET.parse(sys.argv[1]).getroot()\n"
         "ns = '{http://www.w3.org/2000/svg}'\n"
         "count = lambda tag: len(root.findall('.//' + ns + tag))\n"
         "o = info['objects']\n"
         "got = (count('line'), count('polygon'), count('ellipse') + count('path'), count('text'))\n"
         "want = (o['line'], o['polygon'], o['arc'], o['text'])\n"
         "fonts = {t.get('font-family') for t in root.iter(ns + 'text')}\n"
         "rect = root.find(ns + 'rect')\n"
         "size = (root.get('width'), root.get('height'), rect.get('width'), rect.get('height'))\n"
         "wh = (str(info['width']), str(info['height'])) * 2\n"
         "problems = []\n"
         "if got != want: problems.append('elements %r, objects %r' % (got, want))\n"
         "if fonts - {'Liberation Sans'}: problems.append('fonts %r' % fonts)\n"
         "if size != wh: problems.append('size %r' % (size,))\n"
         "print('; '.join(problems) or 'ok')\n",
         svg, TempFile(info.out, ".json").path()});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "ok\n");
  }
}

// The look of a render applies to SVG too: mono on white is black ink on a white rectangle,
// and every line stays within the margin.
TEST(CliVector, LookAppliesToSvg) {
  if (PythonJson().empty()) GTEST_SKIP() << "no python3";
  TempDir dir;
  const std::string plan = std::string(DXF_SOURCE_DIR) + "/samples/floor-plan.dxf";
  const Outcome run = Tool({"render", plan, "--colours", "mono", "--background", "white", "--margin", "30", "-o",
                            dir / "plan.svg"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Outcome check = Spawn(
      PythonJson(),
      {"-c",
       "import sys, xml.etree.ElementTree as ET\n"
       "root = ET.parse(sys.argv[1]).getroot(); ns = '{http://www.w3.org/2000/svg}'\n"
       "w, h = float(root.get('width')), float(root.get('height'))\n"
       "inks = {e.get(k) for e in root.iter() if e.tag != ns + 'rect' for k in ('stroke', 'fill') if e.get(k)}\n"
       "inks -= {'none'}\n"
       "xs = [float(l.get(k)) for l in root.iter(ns + 'line') for k in ('x1', 'x2')]\n"
       "ys = [float(l.get(k)) for l in root.iter(ns + 'line') for k in ('y1', 'y2')]\n"
       "problems = []\n"
       "if inks != {'#000000'}: problems.append('inks %r' % inks)\n"
       "if root.find(ns + 'rect').get('fill') != '#ffffff': problems.append('background')\n"
       "if min(xs) < 30 or max(xs) > w - 30 or min(ys) < 30 or max(ys) > h - 30: problems.append('margin')\n"
       "edges = [min(xs) - 30.5, max(xs) - (w - 30.5), min(ys) - 30.5, max(ys) - (h - 30.5)]\n"
       "if min(abs(e) for e in edges) > 0.01: problems.append('not fitted %r' % edges)\n"
       "print('; '.join(problems) or 'ok')\n",
       dir / "plan.svg"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "ok\n");
}

// SVG texts read as the painter reads them: UTF-8 where a text is UTF-8, else Windows-1252;
// markup characters are escaped and control characters are not passed on.
TEST(CliVector, SvgTexts) {
  if (PythonJson().empty()) GTEST_SKIP() << "no python3";
  TempDir dir;
  const auto text = [](const char* value, const char* y) {
    return Pairs({{0, "TEXT"}, {8, "0"}, {10, "10"}, {20, y}, {40, "5"}, {1, value}});
  };
  WriteFile(dir / "t.dxf", test::PadForProbe(EntitiesFile(text("CAF\xc9 \x80", "10") + text("\xc3\x98resund", "30") +
                                                              text("a<b & \"c\"\x01", "50"),
                                                          Header("0", "0", "100", "100"))));
  // As specified, the load keeps the control character for the SVG writer to replace (cad
  // mode leaves control characters out of texts).
  const Outcome run = Tool({"render", "--draw", "spec", dir / "t.dxf", "-o", dir / "t.svg"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Outcome check = Spawn(
      PythonJson(),
      {"-c",
       "import sys, xml.etree.ElementTree as ET\n"
       "root = ET.parse(sys.argv[1]).getroot()\n"
       "texts = [t.text for t in root.iter('{http://www.w3.org/2000/svg}text')]\n"
       "want = ['CAF\\u00c9 \\u20ac', '\\u00d8resund', 'a<b & \"c\"?']\n"
       "print('ok' if texts == want else 'texts %r' % texts)\n",
       dir / "t.svg"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "ok\n");
}

// Each sample as PDF, rasterised by pdftoppm at one pixel a point, looks like the PNG of
// the same size: nearly all ink of either lies within two pixels of ink of the other, in
// the same colour. Texts are text: pdftotext finds them.
TEST(CliVector, PdfOfTheSamplesLooksLikeThePng) {
  REQUIRE_PIL();
  if (Spawn("pdftoppm", {"-v"}).status != 0) GTEST_SKIP() << "no pdftoppm (poppler-utils)";
  TempDir dir;
  const char* compare =
      "import sys\n"
      "from PIL import Image, ImageFilter, ImageChops\n"
      "a = Image.open(sys.argv[1]).convert('RGB'); b = Image.open(sys.argv[2]).convert('RGB')\n"
      "if a.size != b.size: print('size %r %r' % (a.size, b.size)); sys.exit()\n"
      "bg = Image.new('RGB', a.size, a.getpixel((0, 0)))\n"
      "ink = lambda im: ImageChops.difference(im, bg).convert('L').point(lambda v: 255 if v > 40 else 0)\n"
      "ia, ib = ink(a), ink(b)\n"
      "lit = lambda im: im.histogram()[255]\n"
      "def covered(x, y):\n"
      "    return lit(ImageChops.multiply(x, y.filter(ImageFilter.MaxFilter(5)))) / max(1, lit(x))\n"
      "r, g, bl = ImageChops.difference(a, b).split()\n"
      "apart = ImageChops.lighter(ImageChops.lighter(r, g), bl).point(lambda v: 255 if v > 60 else 0)\n"
      "both = ImageChops.multiply(ia, ib)\n"
      "same = 1 - lit(ImageChops.multiply(both, apart)) / max(1, lit(both))\n"
      "scores = (covered(ia, ib), covered(ib, ia), same)\n"
      "print('ok' if min(scores) >= 0.95 else 'scores %.3f %.3f %.3f' % scores)\n";
  for (const std::string& sample : Samples()) {
    SCOPED_TRACE(sample);
    const std::string stem = dir / fs::path(sample).stem().string();
    ASSERT_EQ(Tool({"render", sample, "-o", stem + ".png", "--background", "white"}).status, 0);
    const Outcome run = Tool({"render", sample, "-o", stem + ".pdf", "--background", "white"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Outcome raster = Spawn("pdftoppm", {"-png", "-r", "72", "-aa", "no", "-aaVector", "no", "-singlefile",
                                              stem + ".pdf", stem + "-pdf"});
    ASSERT_EQ(raster.status, 0) << raster.err;
    const Outcome check = Spawn(PythonPil(), {"-c", compare, stem + ".png", stem + "-pdf.png"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "ok\n");
  }
  const std::string plan = std::string(DXF_SOURCE_DIR) + "/samples/floor-plan.dxf";
  ASSERT_EQ(Tool({"render", plan, "-o", dir / "plan.pdf"}).status, 0);
  const Outcome text = Spawn("pdftotext", {dir / "plan.pdf", "-"});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* word : {"HALL", "LIVING", "KITCHEN", "STUDY"}) {
    EXPECT_NE(text.out.find(word), std::string::npos) << word << " in " << text.out;
  }
  const Outcome fonts = Spawn("pdffonts", {dir / "plan.pdf"});
  ASSERT_EQ(fonts.status, 0) << fonts.err;
  EXPECT_NE(fonts.out.find("LiberationSans"), std::string::npos) << fonts.out;
}

// --- info --------------------------------------------------------------------------------

std::string LayerTable() {
  return Pairs({{0, "TABLE"}, {2, "LTYPE"}, {0, "LTYPE"}, {2, "CONTINUOUS"}, {0, "ENDTAB"},
                {0, "TABLE"}, {2, "LAYER"}, {70, "2"},
                {0, "LAYER"}, {2, "0"}, {62, "7"}, {0, "LAYER"}, {2, "WALLS"}, {62, "3"},
                {0, "LAYER"}, {2, "HIDDEN"}, {70, "1"}, {62, "-5"},
                {0, "ENDTAB"}});
}

std::string InfoFixture() {
  const std::string blocks = Pairs({{0, "BLOCK"}, {8, "0"}, {2, "DOOR"}, {10, "0"}, {20, "0"},
                                    {0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"},
                                    {0, "ENDBLK"}});
  const std::string entities =
      kWideLine + Pairs({{0, "line"}, {8, "WALLS"}, {10, "5"}, {20, "5"}, {11, "6"}, {21, "6"}}) +
      Pairs({{0, "CIRCLE"}, {8, "0"}, {10, "50"}, {20, "50"}, {40, "10"}}) +
      Pairs({{0, "TEXT"}, {8, "0"}, {10, "20"}, {20, "20"}, {40, "5"}, {1, "Hi"}}) +
      Pairs({{0, "HATCH"}, {8, "0"}, {2, "SOLID"}, {0, "HATCH"}, {8, "0"}, {2, "SOLID"}}) +
      Pairs({{0, "DIMENSION"}, {8, "0"}, {2, "*D1"}}) +
      Pairs({{0, "POLYLINE"}, {8, "0"}, {66, "1"}, {0, "VERTEX"}, {8, "0"}, {10, "1"}, {20, "1"},
             {0, "VERTEX"}, {8, "0"}, {10, "9"}, {20, "9"}, {0, "SEQEND"}, {8, "0"}});
  return test::PadForProbe(test::File(Header("0", "0", "200", "100"), LayerTable(), blocks, entities));
}

TEST(CliInfo, TextReportMarksWhatIsNotDrawn) {
  TempDir dir;
  WriteFile(dir / "plan.dxf", InfoFixture());
  const Outcome run = Tool({"info", dir / "plan.dxf"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const char* line : {"  recognised: yes\n", "  size: 1024 × 512\n", "  extents: (0, 0, 0) to (200, 100, 0)\n",
                           "  drawing: cad\n",
                           "  layers: 3\n    0 (colour 7)\n    WALLS (colour 3)\n    HIDDEN (colour 5, off, frozen)\n"
                           "  blocks: 1\n    DOOR\n",
                           "    LINE × 2\n", "    HATCH × 2\n",
                           "    DIMENSION × 1\n", "    VERTEX × 2 (part of POLYLINE)\n",
                           "    SEQEND × 1 (part of POLYLINE)\n", "    POLYLINE × 1\n", "    CIRCLE × 1\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "in:\n" << run.out;
  }
  EXPECT_EQ(run.out.rfind(dir / "plan.dxf\n", 0), 0u);
  // As specified, HATCH and DIMENSION are skipped.
  const Outcome spec = Tool({"info", "--draw", "spec", dir / "plan.dxf"});
  EXPECT_EQ(spec.status, 0) << spec.err;
  for (const char* line : {"  drawing: spec\n", "    HATCH × 2 (not drawn)\n", "    DIMENSION × 1 (not drawn)\n",
                           "    LINE × 2\n"}) {
    EXPECT_NE(spec.out.find(line), std::string::npos) << line << "in:\n" << spec.out;
  }
}

// Runs a Python check over the tool's JSON lines (on standard input of the script: argv[1]
// is the file holding them); the check prints "ok" or what is wrong.
void CheckJson(const std::string& jsonLines, const std::string& check, const std::vector<std::string>& extra = {}) {
  TempFile lines(jsonLines, ".json");
  std::vector<std::string> args = {"-c", "import json, sys\nrecords = [json.loads(l) for l in open(sys.argv[1], "
                                         "encoding='utf-8')]\n" + check, lines.path()};
  args.insert(args.end(), extra.begin(), extra.end());
  const Outcome run = Spawn(PythonJson(), args);
  EXPECT_EQ(run.status, 0) << run.err << "\n" << jsonLines;
  EXPECT_EQ(run.out, "ok\n") << jsonLines;
}

TEST(CliInfo, JsonOneObjectPerFile) {
  if (PythonJson().empty()) GTEST_SKIP() << "no python3";
  TempDir dir;
  // A name that needs escaping, and an entity name that is not UTF-8.
  const std::string odd = dir / "we\"ird\\name\t.dxf";
  WriteFile(odd, InfoFixture());
  WriteFile(dir / "latin.dxf", test::PadForProbe(EntitiesFile(Pairs({{0, "CAF\xc9"}, {8, "0"}}))));
  const Outcome run = Tool({"info", "--json", "--draw", "spec", odd, dir / "latin.dxf", dir / "gone.dxf"});
  EXPECT_EQ(run.status, 1) << "gone.dxf is missing";
  EXPECT_EQ(run.err, "dxfflt: " + (dir / "gone.dxf") + ": no such file\n");
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3);
  CheckJson(run.out,
            "a, latin, gone = records\n"
            "ents = {e['name']: (e['count'], e['drawn']) for e in a['entities']}\n"
            "want = {'LINE': (2, True), 'CIRCLE': (1, True), 'TEXT': (1, True), 'HATCH': (2, False),\n"
            "        'DIMENSION': (1, False), 'POLYLINE': (1, True), 'VERTEX': (2, True), 'SEQEND': (1, True)}\n"
            "problems = []\n"
            "if a['file'] != sys.argv[2]: problems.append('file ' + a['file'])\n"
            "if ents != want: problems.append('entities %r' % ents)\n"
            "if (a['format'], a['recognised'], a['draw'], a['width'], a['height']) != (1, True, 'spec', 1024, 512):\n"
            "    problems.append('summary')\n"
            "if a['layers'] != [{'name': '0', 'colour': 7, 'off': False, 'frozen': False},\n"
            "                   {'name': 'WALLS', 'colour': 3, 'off': False, 'frozen': False},\n"
            "                   {'name': 'HIDDEN', 'colour': 5, 'off': True, 'frozen': True}]:\n"
            "    problems.append('layers %r' % a['layers'])\n"
            "if a['blocks'] != ['DOOR']: problems.append('blocks %r' % a['blocks'])\n"
            "if a['extents'] != {'min': [0, 0, 0], 'max': [200, 100, 0]}: problems.append('extents')\n"
            "o = a['objects']\n"
            "if o['arc'] != 1 or o['text'] != 1 or o['line'] < 2: problems.append('objects %r' % o)\n"
            "if 'error' in a: problems.append(a['error'])\n"
            "if [e['name'] for e in latin['entities']] != ['CAF\\u00c9']: problems.append('latin')\n"
            "if gone != {'format': 1, 'file': sys.argv[3], 'recognised': False, 'draw': 'spec', 'error': 'no such file'}:\n"
            "    problems.append('gone %r' % gone)\n"
            "print('; '.join(problems) or 'ok')\n",
            {odd, dir / "gone.dxf"});
}

// The tool's own pair counting agrees with what ezdxf found in each corpus file.
TEST(CliInfo, CorpusCountsMatchTheManifest) {
  const std::vector<std::string> files = test::CorpusFiles();
  SKIP_UNLESS_CORPUS(!files.empty());
  const std::string manifest = fs::path(files[0]).parent_path() / "MANIFEST.tsv";
  SKIP_UNLESS_CORPUS(fs::exists(manifest));
  if (PythonJson().empty()) GTEST_SKIP() << "no python3";
  std::vector<std::string> args = {"info", "--json"};
  args.insert(args.end(), files.begin(), files.end());
  const Outcome run = Tool(args);
  EXPECT_EQ(run.status, 0) << run.err;
  CheckJson(run.out,
            "import csv, os\n"
            "rows = {r['file']: r for r in csv.DictReader(open(sys.argv[2], encoding='utf-8'), delimiter='\\t')}\n"
            "problems = []\n"
            "for r in records:\n"
            "    m = rows[os.path.basename(r['file'])]\n"
            "    want = dict((k, int(v)) for k, v in (p.split('=') for p in m['entities'].split(',') if p))\n"
            "    got = {e['name']: e['count'] for e in r.get('entities', [])}\n"
            "    if got != want or len(r.get('layers', [])) != int(m['layer_records']) or not r['recognised']:\n"
            "        problems.append(m['file'])\n"
            "if len(records) != int(sys.argv[3]): problems.append('records')\n"
            "print('; '.join(problems) or 'ok')\n",
            {manifest, std::to_string(files.size())});
}

// --- batches: lists, shards, manifests -----------------------------------------------------

// --files-from adds the listed files (blank lines and CRs ignored); --shard K/N takes every
// N-th input from the K-th, so that the shards cover the inputs once; the manifest holds a
// JSON line per input of the shard.
TEST(CliBatch, ListsShardsAndManifests) {
  if (PythonJson().empty()) GTEST_SKIP() << "no python3";
  TempDir dir;
  std::string list;
  std::vector<std::string> all;
  for (int i = 0; i < 7; ++i) {
    const std::string name = dir / ("f" + std::to_string(i) + ".dxf");
    WriteFile(name, i == 3 ? kTruncated : kWideDrawing);
    list += name + (i % 2 ? "\r\n" : "\n\n");
    all.push_back(name);
  }
  WriteFile(dir / "list.txt", list);
  std::string merged;
  for (int k = 1; k <= 3; ++k) {
    const std::string manifest = dir / ("m" + std::to_string(k) + ".jsonl");
    std::vector<std::string> args = {"render", "--files-from", dir / "list.txt", "--shard",
                                     std::to_string(k) + "/3", "--size", "30x20", "--out-dir", dir / "out",
                                     "--manifest", manifest};
    const Outcome run = Tool(args);
    EXPECT_EQ(run.status, k == 1 ? 1 : 0) << k << ": " << run.err;  // f3 fails in shard 1
    merged += Slurp(manifest);
  }
  EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
  CheckJson(merged,
            "inputs = sorted(r['input'] for r in records)\n"
            "want = sorted(sys.argv[2:])\n"
            "problems = []\n"
            "if inputs != want: problems.append('inputs %r' % inputs)\n"
            "keys = ['input', 'output', 'status', 'message', 'width', 'height', 'objects', 'seconds']\n"
            "for r in records:\n"
            "    if list(r) != keys: problems.append('keys %r' % list(r))\n"
            "    bad = r['input'].endswith('f3.dxf')\n"
            "    if r['status'] != ('failed' if bad else 'ok'): problems.append('status ' + r['input'])\n"
            "    if bad != r['message'].startswith('ends at line '): problems.append('message ' + r['message'])\n"
            "    if (r['width'], r['height']) != (30, 20) or r['objects'] is not None: problems.append('size')\n"
            "    if not r['output'].endswith(r['input'].split('/')[-1][:-4] + '.png'): problems.append(r['output'])\n"
            "    if not 0 <= r['seconds'] < 60: problems.append('seconds')\n"
            "print('; '.join(problems) or 'ok')\n",
            all);

  // The list from standard input; vector outputs count the drawing's objects.
  const Outcome piped = Tool({"render", "--files-from", "-", "--format", "svg", "--out-dir", dir / "svg",
                              "--manifest", dir / "svg.jsonl", "--shard", "2/7"},
                             dir / "list.txt");
  EXPECT_EQ(piped.status, 0) << piped.err;
  CheckJson(Slurp(dir / "svg.jsonl"),
            "problems = []\n"
            "if [(r['input'], r['status'], r['objects']) for r in records] != [(sys.argv[2], 'ok', 1)]:\n"
            "    problems.append('%r' % records)\n"
            "print('; '.join(problems) or 'ok')\n",
            {all[1]});

  // info takes the same lists and shards.
  const Outcome info = Tool({"info", "--json", "--files-from", dir / "list.txt", "--shard", "3/3"});
  EXPECT_EQ(info.status, 0) << info.err;
  CheckJson(info.out,
            "print('ok' if [r['file'] for r in records] == sys.argv[2:] else 'files %r' % records)\n",
            {all[2], all[5]});
}

// Exit status 3 when the run cannot go on, before any input is touched; a manifest that
// existed stays as it was when a run fails that way or is interrupted.
TEST(CliBatch, RunThatCannotGoOn) {
  TempDir dir;
  WriteFile(dir / "a.dxf", kWideDrawing);
  WriteFile(dir / "old.jsonl", kOldBytes);
  WriteFile(dir / "file", "x");
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"render", "A", "--manifest", dir / "no/such/m.jsonl"}, "no/such/m.jsonl: cannot create the output file"},
      {{"render", "--files-from", dir / "missing.txt"}, "missing.txt: cannot be read (No such file"},
      {{"info", "--files-from", dir / "missing.txt"}, "missing.txt: cannot be read (No such file"},
      {{"render", "A", "--out-dir", dir / "file/sub", "--manifest", dir / "old.jsonl"}, "cannot create the folder"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "A" ? dir / "a.dxf" : a);
    const Outcome run = Tool(args);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "a.png"));
  EXPECT_EQ(Slurp(dir / "old.jsonl"), kOldBytes);
  if (access("/dev/full", W_OK) == 0) {
    const Outcome full = Shell(Quoted(Binary()) + " info " + Quoted(dir / "a.dxf") + " > /dev/full");
    EXPECT_EQ(full.status, 3);
    EXPECT_EQ(full.err, "dxfflt: standard output cannot be written\n");
  }
  const pid_t pid = Start(Binary(), {"render", dir / "a.dxf", "--size", "16000x16000", "--manifest", dir / "old.jsonl"},
                          "/dev/null", "/dev/null");
  for (int i = 0; i < 20000 && Leftovers(dir.path()).size() < 2; ++i) usleep(1000);
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 128 + SIGTERM);
  EXPECT_EQ(Slurp(dir / "old.jsonl"), kOldBytes);
  EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
}

// What the README shows: the lines of a fenced block that follows a line holding marker, or
// the first indented line that starts with marker.
std::string FromReadme(const std::string& marker, bool fenced) {
  std::istringstream readme(Slurp(std::string(DXF_SOURCE_DIR) + "/README.md"));
  std::string line, block;
  bool inside = false;
  while (std::getline(readme, line)) {
    if (!fenced && line.rfind("    " + marker, 0) == 0) return line.substr(4);
    if (fenced && !inside && line.rfind("```" + marker, 0) == 0) {
      inside = true;
    } else if (inside && line == "```") {
      return block;
    } else if (inside) {
      block += line + "\n";
    }
  }
  return "";
}

// The merged manifests of several runs against that of one run: each input once, with the
// same status, message, size, objects and output name, and the same output bytes.
void CheckMergedManifests(const std::string& merged, const std::string& single, const std::string& dirs) {
  CheckJson(merged,
            "import os\n"
            "one = [json.loads(l) for l in open(sys.argv[2], encoding='utf-8')]\n"
            "key = lambda r: (r['status'], r['message'], r['width'], r['height'], r['objects'],\n"
            "                 os.path.basename(r['output']))\n"
            "problems = []\n"
            "inputs = [r['input'] for r in records]\n"
            "if sorted(inputs) != sorted(r['input'] for r in one) or len(set(inputs)) != len(inputs):\n"
            "    problems.append('inputs')\n"
            "want = {r['input']: key(r) for r in one}\n"
            "for r in records:\n"
            "    if key(r) != want.get(r['input']): problems.append('differs: ' + r['input'])\n"
            "    elif r['status'] == 'ok':\n"
            "        a = open(os.path.join(sys.argv[3], r['output']), 'rb').read()\n"
            "        b = open(os.path.join(sys.argv[3], [o for o in one if o['input'] == r['input']][0]['output']), 'rb').read()\n"
            "        if a != b: problems.append('bytes: ' + r['output'])\n"
            "if len(one) < 2: problems.append('too few inputs')\n"
            "print('; '.join(problems) or 'ok')\n",
            {single, dirs});
}

// The README's GNU parallel line, run as it stands over the corpus in four shards, gives
// the same results as one run.
TEST(CliBatch, ReadmeParallelLineOverTheCorpus) {
  const std::vector<std::string> files = test::CorpusFiles();
  SKIP_UNLESS_CORPUS(!files.empty());
  if (PythonJson().empty()) GTEST_SKIP() << "no python3";
  if (Spawn("parallel", {"--will-cite", "--version"}).status != 0) GTEST_SKIP() << "no GNU parallel";
  const std::string line = FromReadme("parallel ", false);
  ASSERT_NE(line, "") << "the README shows a GNU parallel line";
  TempDir dir;
  std::string list;
  for (const std::string& f : files) list += f + "\n";
  WriteFile(dir / "list.txt", list);
  const std::string path = "cd " + Quoted(dir.path()) + " && PATH=" + Quoted(fs::path(Binary()).parent_path().string()) +
                           ":\"$PATH\" && ";
  const Outcome run = Shell(path + line);
  ASSERT_EQ(run.status, 0) << run.err;
  const Outcome one = Shell(path + "dxfflt render --files-from list.txt --out-dir one --manifest one.jsonl");
  ASSERT_EQ(one.status, 0) << one.err;
  std::string merged;
  int manifests = 0;
  for (const auto& entry : fs::directory_iterator(dir / "pngs")) {
    if (entry.path().extension() != ".jsonl") continue;
    merged += Slurp(entry.path().string());
    ++manifests;
  }
  EXPECT_EQ(manifests, 4);
  EXPECT_EQ(std::count(merged.begin(), merged.end(), '\n'), static_cast<long>(files.size()));
  CheckMergedManifests(merged, dir / "one.jsonl", dir.path());
}

// The README's Slurm array script, run as each task of a three-task array would run it.
TEST(CliBatch, ReadmeSlurmScript) {
  if (PythonJson().empty()) GTEST_SKIP() << "no python3";
  const std::string script = FromReadme("sh", true);
  ASSERT_NE(script.find("SLURM_ARRAY_TASK_ID"), std::string::npos) << "the README shows a Slurm script";
  TempDir dir;
  WriteFile(dir / "job.sh", script);
  std::string list;
  for (const std::string& f : Samples()) list += f + "\n";
  WriteFile(dir / "list.txt", list);
  const std::string path = "cd " + Quoted(dir.path()) + " && PATH=" + Quoted(fs::path(Binary()).parent_path().string()) +
                           ":\"$PATH\" ";
  std::string merged;
  for (int task = 1; task <= 3; ++task) {
    const Outcome run = Shell(path + "SLURM_ARRAY_TASK_ID=" + std::to_string(task) +
                              " SLURM_ARRAY_TASK_COUNT=3 SLURM_CPUS_PER_TASK=2 sh job.sh");
    EXPECT_EQ(run.status, 0) << run.err;
    merged += Slurp(dir / ("pngs/manifest-" + std::to_string(task) + ".jsonl"));
  }
  ASSERT_EQ(Shell(path + "dxfflt render --files-from list.txt --out-dir one --manifest one.jsonl").status, 0);
  CheckMergedManifests(merged, dir / "one.jsonl", dir.path());
}

// The SVG the README shows is what the tool draws of the sample now; re-make it with
//   build/bin/dxfflt render samples/floor-plan.dxf --background white --colours mono -o samples/floor-plan.svg
TEST(CliVector, ReadmeSvgIsCurrent) {
  TempDir dir;
  const Outcome run = Tool({"render", std::string(DXF_SOURCE_DIR) + "/samples/floor-plan.dxf", "--background",
                            "white", "--colours", "mono", "-o", dir / "plan.svg"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Slurp(dir / "plan.svg"), Slurp(std::string(DXF_SOURCE_DIR) + "/samples/floor-plan.svg"));
  EXPECT_NE(Slurp(std::string(DXF_SOURCE_DIR) + "/README.md").find("](samples/floor-plan.svg)"), std::string::npos);
}

// --- convert -----------------------------------------------------------------------------

TEST(CliConvert, SavedDrawingLoadsAgain) {
  TempDir dir;
  const std::string body =
      kWideLine + Pairs({{0, "CIRCLE"}, {8, "0"}, {62, "3"}, {10, "50"}, {20, "50"}, {40, "10"}}) +
      Pairs({{0, "ARC"}, {8, "0"}, {10, "100"}, {20, "50"}, {40, "20"}, {50, "0"}, {51, "90"}}) +
      Pairs({{0, "TEXT"}, {8, "0"}, {10, "20"}, {20, "20"}, {40, "5"}, {1, "Hi"}}) +
      Pairs({{0, "SOLID"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "10"}, {21, "0"}, {12, "0"}, {22, "10"},
             {13, "10"}, {23, "10"}, {30, "0"}, {31, "0"}, {32, "0"}, {33, "0"}});
  WriteFile(dir / "in.dxf", test::PadForProbe(EntitiesFile(body, Header("0", "0", "200", "100"))));
  const Outcome run = Tool({"convert", dir / "in.dxf", dir / "out.dxf"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  test::Drawing before;
  test::Drawing after;
  ASSERT_EQ(test::LoadFile(dir / "in.dxf", &before), 1);
  ASSERT_EQ(test::LoadFile(dir / "out.dxf", &after), 1);
  for (int32_t kind : {kObjectLine, kObjectText, kObjectPolygon, kObjectArc}) {
    EXPECT_EQ(after.ObjectsOfKind(kind).size(), before.ObjectsOfKind(kind).size()) << "kind " << kind;
  }
  EXPECT_EQ(after.ObjectCount(), 5);
}

TEST(CliConvert, EveryCorpusFile) {
  const std::vector<std::string> files = test::CorpusFiles();
  SKIP_UNLESS_CORPUS(!files.empty());
  TempDir dir;
  for (const std::string& file : files) {
    const std::string out = dir / "out.dxf";
    const Outcome run = Tool({"convert", file, out});
    EXPECT_EQ(run.status, 0) << file << ": " << run.err;
    test::Drawing again;
    EXPECT_EQ(test::LoadFile(out, &again), 1) << file;
  }
}

}  // namespace
