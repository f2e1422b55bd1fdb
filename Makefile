# Thin wrapper over CMake and CTest.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test demo benchmarks clean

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
