# The front door. Every target sets up what it needs (Debian packages, then CMake) itself.
# The build lives in build/ (preset "default"); executables land in build/bin/.

JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test test-plain test-asan fuzz bench package screenshot clean \
        windows test-windows screenshot-windows windows-engine test-windows-engine format format-check

all: build

setup:
	@bash scripts/setup.sh packages.txt

configure: setup
	@cmake --preset default >/dev/null

build: configure
	@cmake --build --preset default -j $(JOBS)

# Opens the window. It needs a graphical session (X11 or Wayland); without one the program says
# so and ends with status 1 (the command line build/bin/paginor-cli needs none).
run: build
	@if [ -x build/bin/paginor ]; then build/bin/paginor; else build/bin/paginor-cli; fi

test: build
	@ctest --preset default -j $(JOBS)

# The build with every vector path off (-DPAGINOR_VEKTOR=OFF: only the plain twins of the
# SSE2, SSSE3, AVX and AVX2 loops are built; build-plain/, preset "plain"), and there the tests whose code
# takes a vector path (the readers that filter, swap, sum or strip rows, Flate, run-length, the
# pages), then paginor-cli's PDFs of every corpus file compared byte for byte with build/'s,
# when it is there. The default build's vektor_test holds every variant against its plain twin
# on the same rows; this checks that the plain build compiles and gives the same PDFs.
PLAIN_TESTS = ^(vektor|png|bmp|tiff|tiff_entpacken|flate|flate_index|flate_lz77|flate_huffman|inflieren|seite|to_pdf)_test[.]
test-plain: setup
	@cmake --preset plain >/dev/null
	@cmake --build --preset plain -j $(JOBS) --target paginor-cli engine_tests
	@ctest --preset plain -j $(JOBS) -R '$(PLAIN_TESTS)'
	@bash scripts/gleiche_ausgabe.sh --vergleich build/bin/paginor-cli build-plain/bin/paginor-cli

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

# The Debian package (the window as the installed program, paginor-cli, manual pages), built in
# build-package/; the .deb lands in out/ and must pass lintian without errors or warnings.
package: setup
	@cmake --preset package >/dev/null
	@cmake --build --preset package -j $(JOBS)
	@cd build-package && cpack -G DEB
	@report=$$(lintian --fail-on error,warning out/*.deb 2>&1); status=$$?; \
	  printf '%s\n' "$$report" | grep -v 'with root privileges' || true; exit $$status
	@ls out/*.deb

# The README's picture of the window (docs/fenster.png), taken under Xvfb.
screenshot: build
	@cmake --build --preset default --target paginor_screenshot
	@xvfb-run -a -s "-screen 0 1280x900x24" build/bin/paginor_screenshot docs/fenster.png

# The benchmark against the peers (not part of test): installs the peers and what makes the
# real-world sets, builds the release preset (build-release/) with the codec floor program, makes
# the inputs once (cached in build-bench/) and writes docs/benchmarks.md and docs/benchmarks.png.
# Takes about 40 minutes; BENCH_ARGS="--sets png,screens --extra memory" runs a part.
# BENCH_TOOLS names the peers timed beside paginor-cli; img2pdf (bench/packages-img2pdf.txt) is
# installed whenever it is named there (or in BENCH_ARGS' --tools), as it is by default.
BENCH_ARGS ?= --runs 3 --slow-runs 2
BENCH_TOOLS ?= paginor,img2pdf,pillow,imagemagick
bench: setup
	@bash scripts/setup.sh bench/packages.txt
	@case "$(BENCH_TOOLS) $(BENCH_ARGS)" in *img2pdf*) bash scripts/setup.sh bench/packages-img2pdf.txt;; esac
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@cmake --build --preset release -j $(JOBS) --target paginor_floor
	@/usr/bin/python3 bench/run.py --cli build-release/bin/paginor-cli --data build-bench/data \
	  --work build-bench/work --doc docs/benchmarks.md --chart docs/benchmarks.png \
	  --tools $(BENCH_TOOLS) $(BENCH_ARGS)

# The Windows build (see README, "Windows"): the dependencies from Debian's source packages once
# into ~/.cache/paginor-windows (PAGINOR_WINDOWS_CACHE; Qt takes about 8 minutes on 6 cores), then
# Paginor with MinGW-w64 (preset "windows", build-windows/), the installer, a portable zip and the
# source archive in out/. A second run rebuilds only Paginor.
windows:
	@JOBS=$(JOBS) bash scripts/windows/build.sh

# Under Wine: the engine's tests and the Windows tests built for Windows, the installer, and
# paginor-cli.exe against the Linux build on every corpus file.
test-windows: windows build
	@bash scripts/windows/test.sh

# The engine, the command line and their tests for Windows without Qt (build-windows/engine; the
# libraries from the same cache, which takes a few minutes to fill), and under Wine those tests,
# the CLI against the Linux build on every corpus file, and killed jobs: the Windows system layer,
# checked without the hour Qt takes to build on two cores.
windows-engine:
	@JOBS=$(JOBS) bash scripts/windows/build.sh engine

test-windows-engine: windows-engine build
	@bash scripts/windows/test.sh engine

# The README's picture of the window under Wine (docs/fenster-windows.png), taken under Xvfb.
screenshot-windows: windows
	@bash scripts/windows/screenshot.sh docs/fenster-windows.png

# The house format (.clang-format) over every C++ file of the repository: format-check lists the
# files that differ and fails (CI runs it), format rewrites them.
FORMAT_FILES = git ls-files '*.cpp' '*.h'
format: setup
	@$(FORMAT_FILES) | xargs clang-format -i
format-check: setup
	@bad=$$($(FORMAT_FILES) | xargs -n 20 -P $(JOBS) sh -c 'for f; do clang-format --dry-run --Werror "$$f" 2>/dev/null || echo "$$f"; done' sh); \
	  if [ -n "$$bad" ]; then echo "not in the house format (make format rewrites them):"; echo "$$bad"; exit 1; fi

# Every build folder and out/; the caches that take long to make again stay: the benchmark's
# inputs (build-bench/) and the Windows build (build-windows/, ~/.cache/paginor-windows/).
clean:
	rm -rf build build-plain build-asan build-fuzz build-package build-release out
