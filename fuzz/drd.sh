#!/bin/sh
# Runs the concurrency tests, and the group reader's hand-over of pieces between its
# thread and the caller's, under valgrind's DRD thread checker; any race it reports fails
# the run (exit status 9).
#   fuzz/drd.sh VALGRIND TEST_BINARY
set -eu
valgrind="$1"
tests="$2"
exec "$valgrind" --tool=drd --error-exitcode=9 --quiet "$tests" --gtest_filter='ReliabilityConcurrency*:VKernelReaderAhead.AFailed*:VKernelReaderAhead.Closes*:VKernelReaderAhead.TakesOver*'
