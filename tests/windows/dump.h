// What the Windows check and its Linux counterpart print of the module's results, so that
// the two builds can be compared byte for byte: statuses, the loaded objects, the image
// description, a summary of the rasterised load, and the saved DXF files.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

typedef int32_t (*FilterEntry)(void* request);

struct FilterEntries {
  FilterEntry info;
  FilterEntry load;
  FilterEntry save;
};

// Runs every check on each sample and the failure cases, and returns the listing. Files
// the module saves go to outDir (which must exist) as <sample name>.saved.dxf; the failure
// cases make their own small files there. Sample names are printed as given.
std::string DumpAll(const FilterEntries& entries, const std::string& outDir,
                    const std::vector<std::string>& samples);

// Writes text to path in binary; false on failure.
bool WriteWholeFile(const std::string& path, const std::string& text);
