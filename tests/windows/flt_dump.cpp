// The Linux counterpart of flt_check.exe: the same listing of the module's results, from
// the Linux build, to compare the Windows build's with.
//
//   flt_dump OUT_DIR SAMPLE...   (writes OUT_DIR/listing.txt)
#include <stdio.h>

#include <string>
#include <vector>

#include "filter/requests.h"
#include "tests/windows/dump.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: flt_dump OUT_DIR SAMPLE...\n");
    return 2;
  }
  const std::string outDir = argv[1];
  const FilterEntries entries = {fltInfo, fltLoad, fltSave};
  if (!WriteWholeFile(outDir + "/listing.txt",
                      DumpAll(entries, outDir, std::vector<std::string>(argv + 2, argv + argc)))) {
    fprintf(stderr, "flt_dump: cannot write %s/listing.txt\n", outDir.c_str());
    return 1;
  }
  return 0;
}
