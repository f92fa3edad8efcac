# Thin wrapper over CMake for the README's commands.
BUILD ?= build
JOBS  ?= 2

.PHONY: all deps test-deps build run test bench clean

all: build

deps:
	@scripts/install-deps.sh

test-deps:
	@scripts/install-deps.sh test

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/korvale --windowed

test: test-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Medians of interleaved repetitions, so that other work on the machine
# disturbs every benchmark alike; ends with the ratios.
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
              --benchmark_report_aggregates_only=true

bench: test-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target korvale_bench
	$(BUILD)/bench/korvale_bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD)
