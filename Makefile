# Thin wrappers over CMake and CTest. `make run` and `make test` install any
# missing Debian packages first, so both work on a fresh Debian 12 machine.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# Let ccache share objects between checkouts of the tree in different folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: deps configure build run demo test test-asan bench fuzz format clean

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/Korvel

# Korvel against the fake service and a demo engine on this machine, with a
# data folder of its own (see scripts/demo).
demo:
	@BUILD="$(BUILD)" JOBS="$(JOBS)" CMAKE_FLAGS="$(CMAKE_FLAGS)" scripts/demo

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer (the
# benchmarks are compiled by the normal build; not again here), with
# leak detection: what our code leaks fails its test. Leaks inside the system's
# libraries are suppressed by tests/lsan.supp, each with its reason.
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON -DKORVEL_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(ASAN_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cmake --build $(BUILD) --target bench-run

# libFuzzer (clang) on the metadata readers and rewriters; FUZZ_SECONDS per run.
FUZZ_SECONDS ?= 600
FUZZ_BUILD ?= build-fuzz
FUZZ_SOURCES = fuzz/metadata/fuzz_metadata.cpp \
  $(addprefix src/core/images/,EXIFMetadata.cpp PNGMetadata.cpp JPEGMetadata.cpp WebPTools.cpp CodecProcess.cpp) \
  $(addprefix src/core/foundation/,Errors.cpp ChildProcess.cpp Files.cpp Ids.cpp Resources.cpp)
fuzz:
	@scripts/install-deps fuzz
	mkdir -p $(FUZZ_BUILD)/corpus
	clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -DQT_NO_KEYWORDS -Isrc/core \
	  $$(pkg-config --cflags Qt6Core) $(FUZZ_SOURCES) $$(pkg-config --libs Qt6Core) -o $(FUZZ_BUILD)/fuzz_metadata
	$(FUZZ_BUILD)/fuzz_metadata -max_total_time=$(FUZZ_SECONDS) -max_len=4096 $(FUZZ_BUILD)/corpus

format:
	find src tests tools bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
