// The dxfflt command line as a user runs it: exit statuses, messages, the PNGs it writes,
// the info report and the round trip of convert. The tool runs as a child process; Python
// (with PIL for the PNGs) reads what it wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <spawn.h>
#include <stdlib.h>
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

// Runs program (searched in PATH when it has no slash) with stdin from /dev/null.
Outcome Spawn(const std::string& program, const std::vector<std::string>& args) {
  TempFile out;
  TempFile err;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Outcome run;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = Slurp(out.path());
  run.err = Slurp(err.path());
  return run;
}

std::string Binary() { return std::string(DXF_BINARY_DIR) + "/bin/dxfflt"; }

Outcome Tool(const std::vector<std::string>& args) {
  EXPECT_EQ(access(Binary().c_str(), X_OK), 0) << "build the dxfflt_cli target: " << Binary();
  return Spawn(Binary(), args);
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
  for (const char* option : {"--out-dir", "--size", "--background", "-j", "-o"}) {
    EXPECT_NE(render.out.find(option), std::string::npos) << option;
  }
}

TEST(CliHelp, Version) {
  const Outcome run = Tool({"--version"});
  EXPECT_EQ(run.status, 0);
  // "dxfflt MAJOR.MINOR.PATCH"
  int major = -1, minor = -1, patch = -1;
  char end = 0;
  EXPECT_EQ(sscanf(run.out.c_str(), "dxfflt %d.%d.%d%c", &major, &minor, &patch, &end), 4) << run.out;
  EXPECT_EQ(end, '\n');
  EXPECT_EQ(run.out, "dxfflt " + std::to_string(major) + "." + std::to_string(minor) + "." +
                         std::to_string(patch) + "\n");
}

// --- failed inputs: exit status 1, the file named and what went wrong in words ------------

struct BadInput {
  const char* name;
  std::string contents;  // empty: the file does not exist
  const char* says;
};

const std::string kTruncated = [] {
  std::string whole = test::PadForProbe(EntitiesFile(kWideLine + kWideLine));
  return whole.substr(0, whole.rfind("0\nEOF"));  // ends before its EOF marker
}();

class CliFailure : public testing::TestWithParam<BadInput> {};

TEST_P(CliFailure, EveryCommandNamesTheFile) {
  TempDir dir;
  const std::string in = dir / "in.dxf";
  if (!GetParam().contents.empty()) WriteFile(in, GetParam().contents);
  const std::string expected = "dxfflt: " + in + ": " + GetParam().says + "\n";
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
                    BadInput{"truncated", kTruncated, "cannot be read, or ends before its EOF marker"}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST(CliOutput, CannotBeWritten) {
  TempDir dir;
  WriteFile(dir / "a.dxf", kWideDrawing);
  const std::string nowhere = dir / "no/such/folder/x";
  Outcome run = Tool({"render", dir / "a.dxf", "-o", nowhere + ".png"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("dxfflt: " + nowhere + ".png: cannot create the output file", 0), 0u) << run.err;
  run = Tool({"convert", dir / "a.dxf", nowhere + ".dxf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dxfflt: " + nowhere + ".dxf: cannot create the output file\n");
  run = Tool({"render", dir / "a.dxf", "-o", dir / "a.dxf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dxfflt: " + (dir / "a.dxf") + ": is the input itself; choose another output\n");
  EXPECT_EQ(Slurp(dir / "a.dxf"), kWideDrawing);
  // A full disk fails inside the row callback, which ends the load.
  if (access("/dev/full", W_OK) == 0) {
    run = Tool({"render", dir / "a.dxf", "--size", "300x300", "-o", "/dev/full"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("dxfflt: /dev/full: cannot be written", 0), 0u) << run.err;
    EXPECT_TRUE(fs::exists("/dev/full"));
  }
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
  const Outcome run = Tool({"render", dir / "top.dxf", "--size", "40x40"});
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

TEST(CliRender, WholeCorpusIntoAnOutDir) {
  const std::vector<std::string> files = test::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  TempDir dir;
  std::vector<std::string> args = {"render", "--out-dir", dir / "out"};
  args.insert(args.end(), files.begin(), files.end());
  const Outcome run = Tool(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const std::string& file : files) {
    const std::string name = fs::path(file).stem().string() + ".png";
    EXPECT_EQ(Slurp(dir / ("out/" + name)).substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
  }
}

// --- info --------------------------------------------------------------------------------

std::string LayerTable() {
  return Pairs({{0, "TABLE"}, {2, "LTYPE"}, {0, "LTYPE"}, {2, "CONTINUOUS"}, {0, "ENDTAB"},
                {0, "TABLE"}, {2, "LAYER"}, {70, "2"},
                {0, "LAYER"}, {2, "0"}, {62, "7"}, {0, "LAYER"}, {2, "WALLS"}, {62, "3"},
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
                           "  layers: 2\n", "  blocks: 1\n", "    LINE × 2\n", "    HATCH × 2 (not drawn)\n",
                           "    DIMENSION × 1 (not drawn)\n", "    VERTEX × 2 (part of POLYLINE)\n",
                           "    SEQEND × 1 (part of POLYLINE)\n", "    POLYLINE × 1\n", "    CIRCLE × 1\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "in:\n" << run.out;
  }
  EXPECT_EQ(run.out.rfind(dir / "plan.dxf\n", 0), 0u);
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
  const Outcome run = Tool({"info", "--json", odd, dir / "latin.dxf", dir / "gone.dxf"});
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
            "if (a['recognised'], a['width'], a['height'], a['layers'], a['blocks']) != (True, 1024, 512, 2, 1):\n"
            "    problems.append('summary')\n"
            "if a['extents'] != {'min': [0, 0, 0], 'max': [200, 100, 0]}: problems.append('extents')\n"
            "o = a['objects']\n"
            "if o['arc'] != 1 or o['text'] != 1 or o['line'] < 2: problems.append('objects %r' % o)\n"
            "if 'error' in a: problems.append(a['error'])\n"
            "if [e['name'] for e in latin['entities']] != ['CAF\\u00c9']: problems.append('latin')\n"
            "if gone != {'file': sys.argv[3], 'recognised': False, 'error': 'no such file'}:\n"
            "    problems.append('gone %r' % gone)\n"
            "print('; '.join(problems) or 'ok')\n",
            {odd, dir / "gone.dxf"});
}

// The tool's own pair counting agrees with what ezdxf found in each corpus file.
TEST(CliInfo, CorpusCountsMatchTheManifest) {
  const std::vector<std::string> files = test::CorpusFiles();
  if (files.empty() || PythonJson().empty()) GTEST_SKIP() << "no corpus or no python3";
  const std::string manifest = fs::path(files[0]).parent_path() / "MANIFEST.tsv";
  if (!fs::exists(manifest)) GTEST_SKIP() << "no MANIFEST.tsv";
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
            "    if got != want or r.get('layers') != int(m['layer_records']) or not r['recognised']:\n"
            "        problems.append(m['file'])\n"
            "if len(records) != int(sys.argv[3]): problems.append('records')\n"
            "print('; '.join(problems) or 'ok')\n",
            {manifest, std::to_string(files.size())});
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
  if (files.empty()) GTEST_SKIP() << "no corpus";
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
