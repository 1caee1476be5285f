# Run by ctest after the tests (the build's CTestCustom.cmake): one line that counts the
# corpus tests that skipped, each of which left a note in the folder SKIPS.
file(GLOB skipped "${SKIPS}/*")
list(LENGTH skipped count)
if(count EQUAL 1)
  message("1 corpus test was skipped: no corpus at ${CORPUS} (with CI=true it fails)")
elseif(count GREATER 1)
  message("${count} corpus tests were skipped: no corpus at ${CORPUS} (with CI=true they fail)")
endif()
