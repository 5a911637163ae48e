# The front door. Every target sets up what it needs (Debian packages, then CMake) itself.
# The build lives in build/ (preset "default"); executables land in build/bin/.

JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test package clean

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

clean:
	rm -rf build
