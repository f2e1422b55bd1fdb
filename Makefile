# Thin wrapper over CMake and CTest.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test demo benchmarks clean windows test-windows

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/bin/bwtool demo --out $(BUILD)/demo

# Benchmarks get a Release tree of their own, so `build` keeps its settings.
BENCH_BUILD ?= build-bench
benchmarks:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) --target benchmarks -j $(JOBS)

clean:
	rm -rf $(BUILD)

# The 32-bit Windows DLL, cross-built with mingw-w64, and its suite under Wine.
# Wine gets a prefix and home of its own; its server is started once, detached
# from our output, so that nothing waiting on the output waits on Wine.
WINDOWS_BUILD ?= build-windows
WINE_DIR = $(abspath $(WINDOWS_BUILD))/wine
WINE_ENV = WINEPREFIX=$(WINE_DIR)/prefix HOME=$(WINE_DIR)/home WINEDEBUG=-all \
  WINEDLLOVERRIDES=winemenubuilder.exe=d

windows:
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

test-windows: windows
	mkdir -p $(WINE_DIR)/home $(WINE_DIR)/prefix
	$(WINE_ENV) wineserver -p </dev/null >/dev/null 2>&1
	$(WINE_ENV) wineboot -i </dev/null >/dev/null 2>&1
	$(WINE_ENV) ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS); \
	  status=$$?; $(WINE_ENV) wineserver -k; exit $$status
