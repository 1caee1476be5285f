// Counting a file's group pairs: the entities of the ENTITIES section by name, the records
// of the LAYER table and the definitions of the BLOCKS section. The tool reads the pairs
// itself through the vector kernel's group reader, so that it also sees what the filter
// passes over.
#include <ctype.h>

#include <array>
#include <string>

#include "cli/cli.h"
#include "host/rk.h"
#include "host/status.h"
#include "host/vk.h"

namespace cli {

namespace {

// The entities the filter turns into objects.
constexpr std::array<std::string_view, 13> kDrawnEntities = {
    "LINE",  "POINT", "ARC",        "CIRCLE",   "ELLIPSE", "3DFACE", "SOLID",
    "TRACE", "LWPOLYLINE", "POLYLINE", "TEXT", "MTEXT",  "INSERT",
};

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

  // False once the file's EOF marker is reached.
  bool Take(int32_t code, const char* value) {
    if (code == 0) return TakeStart(Upper(value));
    if (code != 2) return true;
    if (sectionNamePending) {
      section = SectionNamed(Upper(value));
      sectionNamePending = false;
    } else if (tableNamePending) {
      inLayerTable = Upper(value) == "LAYER";
      tableNamePending = false;
    }
    return true;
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
          ++counts->layers;
        }
        break;
      case Section::kBlocks:
        if (name == "BLOCK") ++counts->blocks;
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
  for (std::string_view drawn : kDrawnEntities) {
    if (name == drawn) return true;
  }
  return false;
}

std::string_view EntityOwner(std::string_view name) {
  if (name == "VERTEX" || name == "SEQEND") return "POLYLINE";
  return {};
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
