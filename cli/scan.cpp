// Counting a file's group pairs: the entities of the ENTITIES section by name, the records
// of the LAYER table and the definitions of the BLOCKS section. The tool reads the pairs
// itself through the vector kernel's group reader, so that it also sees what the filter
// passes over.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <charconv>
#include <string>

#include "cli/cli.h"
#include "entities/registry.h"
#include "reader/context.h"
#include "host/rk.h"
#include "host/status.h"
#include "host/vk.h"

namespace cli {

namespace {

// What the module's entity registry says of each name it knows: whether a load draws it,
// and the entity it is part of. The readers' column is left alone: the tool does not link
// them.
struct RegistryRow {
  std::string_view name;
  bool drawn;
  std::string_view partOf;
  bool cadOnly;  // drawn in cad mode only
};
#define DXF_CLI_ROW(name, reader, kind, drawn, partOf, flags) \
  {name, (drawn) != 0, partOf, ((flags) & kRowCadOnly) != 0},
constexpr RegistryRow kRegistry[] = {DXF_ENTITY_ROWS(DXF_CLI_ROW)};
#undef DXF_CLI_ROW

const RegistryRow* RegistryRowOf(std::string_view name) {
  for (const RegistryRow& row : kRegistry) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string Upper(const char* text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

enum class Section { kNone, kEntities, kTables, kBlocks, kOther };

Section SectionNamed(const std::string& name) {
  if (name == "ENTITIES") return Section::kEntities;
  if (name == "TABLES") return Section::kTables;
  if (name == "BLOCKS") return Section::kBlocks;
  return Section::kOther;
}

// Follows the sections and tables pair by pair.
struct Scanner {
  GroupCounts* counts;
  Section section = Section::kNone;
  bool sectionNamePending = false;  // after 0 SECTION, until its group 2
  bool tableNamePending = false;    // after 0 TABLE, until its group 2
  bool inLayerTable = false;
  LayerEntry* layer = nullptr;      // the LAYER record being read
  bool blockNamePending = false;    // after 0 BLOCK, until its group 2

  // False once the file's EOF marker is reached.
  bool Take(int32_t code, const char* value) {
    if (code == 0) {
      layer = nullptr;
      blockNamePending = false;
      return TakeStart(Upper(value));
    }
    if (layer) TakeLayerGroup(code, value);
    if (code != 2) return true;
    if (blockNamePending) {
      counts->blocks.back() = value;
      blockNamePending = false;
    }
    if (sectionNamePending) {
      section = SectionNamed(Upper(value));
      sectionNamePending = false;
    } else if (tableNamePending) {
      inLayerTable = Upper(value) == "LAYER";
      tableNamePending = false;
    }
    return true;
  }

  void TakeLayerGroup(int32_t code, const char* value) {
    int32_t number = 0;
    if (code == 2) {
      layer->name = value;
    } else if (code == 62 && ParseInt32(value, &number)) {
      layer->off = number < 0;
      layer->colour = number < 0 ? -(number == INT32_MIN ? INT32_MAX : number) : number;
    } else if (code == 70 && ParseInt32(value, &number)) {
      layer->frozen = (number & 1) != 0;
    }
  }

  static bool ParseInt32(const char* text, int32_t* out) {
    while (*text == ' ' || *text == '\t') ++text;
    const char* end = text + strlen(text);
    while (end > text && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
    if (*text == '+') ++text;
    const auto [stop, ec] = std::from_chars(text, end, *out);
    return ec == std::errc{} && stop == end;
  }

  bool TakeStart(const std::string& name) {
    sectionNamePending = false;
    tableNamePending = false;
    if (name == "EOF") return false;
    if (name == "SECTION") {
      section = Section::kNone;
      sectionNamePending = true;
      inLayerTable = false;
      return true;
    }
    if (name == "ENDSEC") {
      section = Section::kNone;
      inLayerTable = false;
      return true;
    }
    switch (section) {
      case Section::kEntities:
        ++counts->entities[name];
        break;
      case Section::kTables:
        if (name == "TABLE") {
          tableNamePending = true;
        } else if (name == "ENDTAB") {
          inLayerTable = false;
        } else if (inLayerTable && name == "LAYER") {
          counts->layers.emplace_back();
          layer = &counts->layers.back();
        }
        break;
      case Section::kBlocks:
        if (name == "BLOCK") {
          counts->blocks.emplace_back();
          blockNamePending = true;
        }
        break;
      case Section::kNone:
      case Section::kOther:
        break;
    }
    return true;
  }
};

}  // namespace

bool EntityDrawn(std::string_view name) {
  const RegistryRow* row = RegistryRowOf(name);
  if (!row || !row->drawn) return false;
  if (!row->cadOnly) return true;
  const char* mode = getenv("DXFFLT_DRAW");  // as the module reads it
  return mode && strcasecmp(mode, "cad") == 0;
}

std::string_view EntityOwner(std::string_view name) {
  const RegistryRow* row = RegistryRowOf(name);
  return row ? row->partOf : std::string_view();
}

namespace {

// The opening of a binary DXF file.
constexpr char kBinarySentinel[] = "AutoCAD Binary DXF\r\n\x1a";  // and a NUL, the string's own

bool IsBinaryDxf(const std::string& path) {
  FILE* in = fopen(path.c_str(), "rb");
  if (!in) return false;
  char head[sizeof kBinarySentinel];
  const size_t got = fread(head, 1, sizeof head, in);
  fclose(in);
  return got == sizeof head && memcmp(head, kBinarySentinel, sizeof head) == 0;
}

// "4,512"
std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits;
}

std::string Trimmed(const std::string& line) {
  size_t start = 0;
  size_t end = line.size();
  while (start < end && isspace(static_cast<unsigned char>(line[start]))) ++start;
  while (end > start && isspace(static_cast<unsigned char>(line[end - 1]))) --end;
  return line.substr(start, end - start);
}

// Where a file without its EOF marker ends: "ends at line N, inside ENTITIES, before its
// EOF marker". Empty when the file has the marker or cannot be read, or a code line is not
// a number (the module then stops elsewhere).
std::string WhereItEnds(const std::string& path) {
  FILE* in = fopen(path.c_str(), "rb");
  if (!in) return "";
  int64_t lines = 0;
  bool codeLine = true;
  int32_t code = 0;
  bool sectionNamePending = false;
  bool inSection = false;
  std::string section;  // the last section named
  std::string line;
  bool ended = false;
  bool bad = false;
  for (;;) {
    line.clear();
    int c;
    while ((c = getc(in)) != EOF && c != '\n') {
      if (line.size() < kVkTextBufferSize) line += static_cast<char>(c);
    }
    if (c == EOF && line.empty()) break;
    ++lines;
    const std::string text = Trimmed(line);
    if (codeLine) {
      const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
      if (ec != std::errc{} || stop != text.data() + text.size()) {
        bad = true;
        break;
      }
    } else if (code == 0) {
      const std::string name = Upper(text.c_str());
      sectionNamePending = name == "SECTION";
      if (name == "SECTION") inSection = true;
      if (name == "ENDSEC") inSection = false;
      if (name == "EOF") {
        ended = true;
        break;
      }
    } else if (code == 2 && sectionNamePending) {
      section = Upper(text.c_str());
      sectionNamePending = false;
    }
    codeLine = !codeLine;
    if (c == EOF) break;
  }
  const bool readError = ferror(in) != 0;
  fclose(in);
  if (ended || bad || readError || lines == 0) return "";
  std::string where = "ends at line " + Grouped(lines);
  if (inSection && !section.empty()) {
    where += ", inside " + section;
  } else if (!section.empty()) {
    where += ", after the " + section + " section";
  }
  return where + ", before its EOF marker";
}

}  // namespace

std::string InputStatusText(int32_t status, const std::string& path) {
  if (status == kStatusNotDxf && IsBinaryDxf(path)) return "a binary DXF, which is not supported";
  if (status == kStatusReadFailed) {
    const std::string where = WhereItEnds(path);
    if (!where.empty()) return where;
  }
  return StatusText(status);
}

int32_t ScanGroups(const std::string& path, GroupCounts* counts) {
  *counts = GroupCounts{};
  const int32_t file = rkOpen(path.c_str(), kRkOpenBinary, kRkPermissionRead);
  if (file < 0) return kStatusReadFailed;
  GroupReader reader;
  vkReaderInit(&reader);
  int32_t status = vkReaderOpen(&reader, file);
  if (status == kStatusOk) {
    Scanner scanner{counts};
    char value[kVkTextBufferSize];
    int32_t code = 0;
    while (vkReadInt(&reader, &code) && vkReadString(&reader, value)) {
      if (!scanner.Take(code, value)) break;
    }
  }
  vkReaderClose(&reader);
  rkClose(file);
  return status;
}

}  // namespace cli
