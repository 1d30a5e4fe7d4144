#!/usr/bin/env bash
# Compiler launcher for units that only need to compile: the compiler checks
# the unit (parse, templates, diagnostics) without generating code, and the
# object the build expects is left empty.
set -eu
out=""
prev=""
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then out=$arg; fi
  prev=$arg
done
"$@" -fsyntax-only
if [ -n "$out" ]; then
  mkdir -p "$(dirname "$out")"
  : > "$out"
fi
