// What the module makes of every file of the shared corpus, against the checked-in table
// tests/corpus_results.tsv: the load's status and its objects by kind, the size the probe
// gives (sizing mode 0, 1024 x 1024 asked for) and the status of a rasterised load at
// 64 x 64. Any change fails the test, which prints the new table and leaves it in the
// build folder as corpus_results.new.tsv, to be reviewed and copied over the old one.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filter/requests.h"
#include "host/records.h"
#include "host/rk.h"
#include "host/status.h"
#include "tests/support.h"

namespace {

constexpr char kTableHeader[] =
    "file\tload\tlines\ttexts\tpolygons\tarcs\tprobe\twidth\theight\traster64";

int32_t CountRow(void* context, void*, uint8_t*, int32_t, int32_t, int32_t, int32_t) {
  ++*static_cast<int32_t*>(context);
  return kStatusOk;
}

int32_t RasterStatus(const std::string& path) {
  int32_t rows = 0;
  const int32_t status = test::RasterLoadFile(path, 64, 64, CountRow, &rows);
  return status == kStatusOk && rows != 64 ? -1000 - rows : status;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ResultRow(const std::string& path) {
  test::Drawing d;
  const int32_t load = test::LoadFile(path, &d);
  FileInfoRecord info;
  memset(&info, 0, sizeof info);
  const int32_t probe = test::InfoFile(path, &info, 1024, 1024, 0);
  std::ostringstream row;
  row << BaseName(path) << '\t' << load;
  for (int32_t kind : {kObjectLine, kObjectText, kObjectPolygon, kObjectArc}) {
    row << '\t' << d.ObjectsOfKind(kind).size();
  }
  row << '\t' << probe << '\t' << (probe == kStatusOk ? info.width : 0) << '\t'
      << (probe == kStatusOk ? info.height : 0) << '\t' << RasterStatus(path);
  return row.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(CorpusResults, MatchTheCheckedInTable) {
  const std::vector<std::string> files = test::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus folder";

  std::vector<std::string> now = {kTableHeader};
  for (const std::string& path : files) now.push_back(ResultRow(path));

  std::ifstream in(std::string(DXF_SOURCE_DIR) + "/tests/corpus_results.tsv");
  std::stringstream stored;
  stored << in.rdbuf();
  const std::vector<std::string> before = Lines(stored.str());
  if (now == before) return;

  std::string table;
  for (const std::string& line : now) table += line + "\n";
  const std::string newPath = std::string(DXF_BINARY_DIR) + "/corpus_results.new.tsv";
  std::ofstream(newPath) << table;
  std::string changes;
  for (const std::string& line : now) {
    if (std::find(before.begin(), before.end(), line) == before.end()) changes += "  now:    " + line + "\n";
  }
  for (const std::string& line : before) {
    if (std::find(now.begin(), now.end(), line) == now.end()) changes += "  before: " + line + "\n";
  }
  ADD_FAILURE() << "the corpus results changed:\n"
                << changes << "the new table (also in " << newPath
                << "; review it and copy it to tests/corpus_results.tsv):\n"
                << table;
}

// Every file of the corpus loads, probes and renders.
TEST(CorpusResults, EveryFileLoadsProbesAndRenders) {
  const std::vector<std::string> files = test::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus folder";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    test::Drawing d;
    EXPECT_EQ(test::LoadFile(path, &d), kStatusOk);
    FileInfoRecord info;
    EXPECT_EQ(test::InfoFile(path, &info, 1024, 1024, 0), kStatusOk);
    EXPECT_EQ(RasterStatus(path), kStatusOk);
  }
}

}  // namespace
