# kServer build entry points. Every target first makes sure the build's
# Debian packages are present (scripts/deps.sh), so a fresh machine needs
# nothing by hand.

JOBS        ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR    := build/test
TSAN_DIR    := build/tsan
DATA_DIR    := data

# The test suites that exercise threads, run under ThreadSanitizer: a suite
# runs when its name contains one of these (ctest names a test Suite.Test).
TSAN_SUITES := BufferManager|BlockTransaction|CacheTiers|Padlock|Portal|Sync|Thread|Timer|Queue|Event|Breath|Allocator|ItemStress|Bitmap|BlockManager|Interfaced|LifetimeMonitor|ListHead|Locked
# The programs that hold those suites; nothing else is built for the run.
TSAN_TARGETS := zb_test_platform zb_test_memory zb_test_foundation zb_test_storage

.PHONY: all deps release test tsan bench run clean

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

# Debug build with ThreadSanitizer (the engine allocator takes its blocks
# from the platform heap there); only the thread suites run.
tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZB_TSAN=ON -DZB_BUILD_BENCH=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp $(TSAN_OPTIONS)" \
	  ctest --test-dir $(TSAN_DIR) -j $(JOBS) --output-on-failure --no-tests=error \
	  -R '^([^./]*/)?[^.]*($(TSAN_SUITES))[^.]*\.'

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
