#!/bin/sh
# The module's dynamic symbol table exports exactly the four entry points.
set -eu
lib="$1"
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRW]$/ {print $3}' | sort | tr '\n' ' ')
want="DllMain fltInfo fltLoad fltSave "
if [ "$got" != "$want" ]; then
  echo "exports of $lib: '$got', expected '$want'" >&2
  exit 1
fi
file -L "$lib" | grep -q "ELF 32-bit LSB shared object, Intel 80386" || { file -L "$lib" >&2; exit 1; }
