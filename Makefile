# kServer build entry points. Every target first makes sure the build's
# Debian packages are present (scripts/deps.sh), so a fresh machine needs
# nothing by hand.

JOBS        ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR    := build/test
DATA_DIR    := data

.PHONY: all deps release test bench run clean

all: release

deps:
	@scripts/deps.sh

release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer; every test
# runs through ctest in parallel and any failure makes the target fail.
test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZB_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_DIR) -j $(JOBS) --output-on-failure --no-tests=error

bench: release
	@set -e; for b in $(RELEASE_DIR)/bench/zb_bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done

run: release
	@mkdir -p $(DATA_DIR)
	@echo "kServer: the server host is not built yet, so there is no server to start."
	@echo "Only the foundation libraries exist; 'make test' builds and tests them."
	@exit 1

clean:
	rm -rf build
