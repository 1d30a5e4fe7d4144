#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Idempotent: safe to run before every build.
# Usage: deps.sh [fuzz|bench]
set -euo pipefail

packages=(cmake ninja-build ccache g++ make libgtest-dev libgmock-dev libbenchmark-dev
          zlib1g-dev libicu-dev uuid-dev pkg-config
          python3  # the layering check that make test runs (scripts/check-layers.py)
          libncurses-dev tmux  # the terminal UI and its smoke test
          libpam0g-dev libacl1-dev  # the service account's password check and folder access
          libssl-dev  # TLS for the web servers
          mold  # a faster linker, used when present
          libsqlite3-dev liblmdb-dev)  # SQLite and LMDB only for the comparison benchmarks
# "deps.sh fuzz" adds clang with its runtime libraries (libFuzzer) for make fuzz.
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-dev)
fi
# "deps.sh bench" adds PostgreSQL with pgbench, only for make bench: the
# TCP benchmark compares with it on a cluster of its own, started and
# stopped by the benchmark (make test and CI never install or start it).
# wrk and nginx likewise serve only the web server's benchmark, which runs
# nginx from a configuration of its own.
if [ "${1:-}" = bench ]; then
  # Lua only for the script compiler's comparison
  packages+=(postgresql libpq-dev liblua5.4-dev wrk nginx-light)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
