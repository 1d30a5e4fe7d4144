#!/usr/bin/env bash
# Where a build's time goes: the slowest units, the headers that cost most
# (their own lines times the units that include them) and the links.
#
#   scripts/build-times.sh [--cold] [build-folder]
#
# Without --cold it reads the last build of the folder (default build/test,
# the configuration of make test). With --cold it first builds the folder
# from nothing (default build/times) in that configuration, with the compiler
# cache switched off, so the figures are those of a new machine.
# TOP (default 25) sets the length of each list.
#
#   scripts/build-times.sh --test-costs [build-folder]
#
# writes tests/ctest-costs.cmake anew from the test times ctest kept in the
# folder (default build/test): the tests of 3 s or more that the folder
# still has, with their seconds as their cost, so that ctest -j starts them
# first even in a new clone, which has no times of its own yet. A test named
# there runs in a process of its own; the others run a suite at a time
# ("Suite.*", which may have a cost there too).
set -eu  # no pipefail: "sort | head" ends its sort early on purpose
cd "$(dirname "$0")/.."

if [ "${1:-}" = --test-costs ]; then
  folder=${2:-build/test}
  data=$folder/Testing/Temporary/CTestCostData.txt
  if [ ! -f "$data" ]; then
    echo "build-times: $data is missing; run the tests there first" >&2
    exit 2
  fi
  # The times of tests that are gone (or were run another way) stay in the data.
  names=$(mktemp)
  trap 'rm -f "$names"' EXIT
  ctest --test-dir "$folder" -N | sed -n 's/^ *Test *#[0-9]*: //p' > "$names"
  {
    echo "# The tests that run longest, with their seconds as their cost: ctest -j"
    echo "# starts the costliest first, so that none of them is left to run alone at"
    echo "# the end. Written by scripts/build-times.sh --test-costs; the times ctest"
    echo "# keeps in a build folder take over from these once it has run there."
    echo "# A test named here runs in a process of its own, the others of its suite"
    echo "# together (\"Suite.*\"): see cmake/ZbTestSuites.cmake."
    # The lines before "---" are "name runs seconds".
    awk 'FNR == NR { known[$0] = 1; next } $0 == "---" { exit }
         NF == 3 && $3 >= 3 && ($1 in known) { printf "%.1f\t%s\n", $3, $1 }' "$names" "$data" | sort -k1,1rn -k2 |
      awk -F'\t' '{ printf "set_tests_properties(%s PROPERTIES COST %s)\n", $2, $1 }'
  } > tests/ctest-costs.cmake
  echo "build-times: tests/ctest-costs.cmake has $(grep -c '^set_tests' tests/ctest-costs.cmake) tests"
  exit 0
fi

cold=0
if [ "${1:-}" = --cold ]; then
  cold=1
  shift
fi
dir=${1:-}
top=${TOP:-25}

if [ "$cold" = 1 ]; then
  dir=${dir:-build/times}
  scripts/deps.sh
  rm -rf "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZB_SANITIZE=ON >/dev/null
  start=$(date +%s)
  CCACHE_DISABLE=1 cmake --build "$dir" -j "${JOBS:-$(nproc)}" >/dev/null
  echo "cold build of $dir: $(( $(date +%s) - start )) s wall on ${JOBS:-$(nproc)} jobs"
fi
dir=${dir:-build/test}
log=$dir/.ninja_log
if [ ! -f "$log" ]; then
  echo "build-times: $dir has no build log; build it first or use --cold" >&2
  exit 2
fi

# The log keeps every run; the newest entry of each output counts.
entries=$(awk -F'\t' 'NR > 1 { t[$4] = $2 - $1 } END { for (o in t) printf "%d\t%s\n", t[o], o }' "$log")

echo
echo "== Steps: $(printf '%s\n' "$entries" | wc -l), their times summed: $(printf '%s\n' "$entries" |
  awk -F'\t' '{ s += $1 } END { printf "%.0f s", s / 1000 }')"
printf '%s\n' "$entries" | awk -F'\t' '
  { kind = $2 ~ /\.o$/ ? ($2 ~ /^tests\// ? "test units" : $2 ~ /^bench\// ? "benchmark units" : "library units") \
                       : $2 ~ /\.gch$/ ? "precompiled headers" : $2 ~ /\.a$/ ? "archives" : "links";
    s[kind] += $1; n[kind]++ }
  END { for (k in s) printf "  %-20s %5d steps %8.0f s\n", k, n[k], s[k] / 1000 }' | sort -k4 -rn

echo
echo "== The $top slowest units (s)"
printf '%s\n' "$entries" | awk -F'\t' '$2 ~ /\.o$/ { printf "%8.1f  %s\n", $1 / 1000, $2 }' | sort -rn | head -n "$top"

echo
echo "== Links (s)"
printf '%s\n' "$entries" | awk -F'\t' '$2 !~ /\.(o|a|gch)$/ && $2 !~ /\.(cmake|ninja)$/ && $2 !~ /^CMakeFiles/ { printf "%8.1f  %s\n", $1 / 1000, $2 }' |
  sort -rn | head -n "$top"

echo
echo "== The $top costliest headers of ours: lines x including units = cost (lines parsed)"
# The sources the folder was configured from (another work tree, maybe).
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt")
# Paths in the log are absolute, or relative to the build folder where the
# compiler cache rewrote them.
ninja -C "$dir" -t deps 2>/dev/null | awk -v src="$src/" -v bld="$(cd "$dir" && pwd)" '
  function norm(p,   n, i, k, part, out) {
    if (p !~ /^\//) p = bld "/" p
    n = split(p, part, "/"); k = 0
    for (i = 1; i <= n; i++) {
      if (part[i] == "" || part[i] == ".") continue
      if (part[i] == "..") { if (k > 0) k--; continue }
      out[++k] = part[i]
    }
    p = ""; for (i = 1; i <= k; i++) p = p "/" out[i]
    return p
  }
  /^[^ ]/ { next }
  /^    / { h = norm($1); if (index(h, src) == 1) { n[substr(h, length(src) + 1)]++ } else if (h ~ /\/c\+\+\//) { lib[h]++ } }
  END {
    for (h in n) printf "%s\t%d\n", h, n[h]
    for (h in lib) { printf "<C++ library>\t%d\t%s\n", lib[h], h }
  }' > "$dir/.header-counts"
awk -F'\t' '$1 != "<C++ library>" { print }' "$dir/.header-counts" | while IFS=$'\t' read -r h units; do
  [ -f "$src/$h" ] || continue
  lines=$(wc -l < "$src/$h")
  printf '%d\t%d\t%d\t%s\n' $(( lines * units )) "$lines" "$units" "$h"
done | sort -rn | head -n "$top" | awk -F'\t' '{ printf "%10d  %6d lines x %4d units  %s\n", $1, $2, $3, $4 }'
awk -F'\t' '$1 == "<C++ library>" { print $3 "\t" $2 }' "$dir/.header-counts" | while IFS=$'\t' read -r h units; do
  [ -f "$h" ] && printf '%d\n' $(( $(wc -l < "$h") * units ))
done | awk '{ s += $1 } END { printf "%10d  the C++ library headers of every unit together\n", s }'
rm -f "$dir/.header-counts"
