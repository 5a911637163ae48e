# The front door. Every target sets up what it needs (Debian packages, then CMake) itself.
# The build lives in build/ (preset "default"); executables land in build/bin/.

JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test test-asan fuzz package clean

all: build

setup:
	@bash scripts/setup.sh packages.txt

configure: setup
	@cmake --preset default >/dev/null

build: configure
	@cmake --build --preset default -j $(JOBS)

# Opens the window; until a display is there it needs one (see README).
run: build
	@if [ -x build/bin/paginor ]; then build/bin/paginor; else build/bin/paginor-cli; fi

test: build
	@ctest --preset default -j $(JOBS)

# The whole test suite under AddressSanitizer and UBSan (build-asan/, preset "asan").
test-asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS (clang, libFuzzer, ASan, UBSan; build-fuzz/, preset "fuzz").
FUZZ_SECONDS ?= 10
FUZZ_JOBS ?= $(JOBS)
fuzz: setup
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@bash fuzz/run.sh $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf build build-asan build-fuzz
