# Thin wrapper around CMake. `make run` builds the Release build and runs the
# example basin (the first half of its year, then the second half from the
# state the first left); `make test` builds and runs every test; `make test-sanitize`
# does the same with AddressSanitizer and UndefinedBehaviorSanitizer.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
CMAKE_FLAGS ?=

.PHONY: deps run test test-sanitize bench bench-throughput format format-check clean

deps:
	@scripts/ensure-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

run: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target quelmovco64
	cd examples && ../$(BUILD)/quelmovco64 basin.ctl -diagfile:../$(BUILD)/example_diag.xml
	mkdir -p examples/output/warm examples/output/grids
	cd examples && ../$(BUILD)/quelmovco64 basin_warm.ctl -diagfile:../$(BUILD)/example_warm_diag.xml
	@echo "first half of the year in examples/output/, the warm second half in examples/output/warm/;"
	@echo "diagnostics in $(BUILD)/example_diag.xml and $(BUILD)/example_warm_diag.xml"

# CTest runs many test processes at once; each keeps to TEST_THREADS OpenMP
# threads, which wait passively, so that they do not oversubscribe the cores
# (tests that compare thread counts set their own count).
TEST_THREADS ?= 2

test: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && OMP_NUM_THREADS=$(TEST_THREADS) OMP_WAIT_POLICY=PASSIVE ctest --output-on-failure -j$(JOBS)

$(SANITIZE_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUELMO_SANITIZE=ON \
	    -DQUELMO_BENCH=OFF $(CMAKE_FLAGS)

test-sanitize: deps $(SANITIZE_BUILD)/CMakeCache.txt
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	cd $(SANITIZE_BUILD) && OMP_NUM_THREADS=$(TEST_THREADS) OMP_WAIT_POLICY=PASSIVE ctest --output-on-failure -j$(JOBS)

# `make bench` runs the module benchmarks, the set-up runs of generated basins
# and a week of the throughput runs; `make bench-throughput` runs the
# throughput runs at their full lengths (35,064 and 720 hourly steps, 1, 4 and
# 8 threads, with the module shares; about an hour on one core per
# configuration), BENCH_FLAGS passing --steps, --threads, --only or --shares.
BENCH_FLAGS ?= --shares

bench: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target quelmo_bench quelmo_basin_bench quelmovco64
	$(BUILD)/bench/quelmo_bench
	$(BUILD)/bench/quelmo_basin_bench $(BUILD)/quelmovco64 tools/make-basin $(BUILD)/bench-basins
	$(BUILD)/bench/quelmo_basin_bench $(BUILD)/quelmovco64 tools/make-basin $(BUILD)/bench-basins \
	    --throughput --steps 168

bench-throughput: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target quelmo_basin_bench quelmovco64
	$(BUILD)/bench/quelmo_basin_bench $(BUILD)/quelmovco64 tools/make-basin $(BUILD)/bench-basins \
	    --throughput $(BENCH_FLAGS)

# `make fuzz` builds the libFuzzer targets with clang in $(FUZZ_BUILD), replays
# the saved regression inputs and runs each target for FUZZ_SECONDS on a copy
# of its seed corpus; findings land in $(FUZZ_BUILD)/fuzz/<target>/artifacts/.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_FLAGS ?=
FUZZ_TARGETS := control_file ascii_grid binary_grid gif_grid stack time_series station_file \
    regression_file routing_description superposition_entity rule_table storage_file

.PHONY: fuzz

$(FUZZ_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Release \
	    -DQUELMO_FUZZ=ON -DQUELMO_BENCH=OFF $(CMAKE_FLAGS)

fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target quelmo_fuzz_targets
	@failed=""; for t in $(FUZZ_TARGETS); do \
	    target=$(FUZZ_BUILD)/tests/fuzz/$${t}_fuzz; work=$(FUZZ_BUILD)/fuzz/$$t; \
	    rm -rf $$work; mkdir -p $$work/artifacts; cp -r tests/fuzz/corpus/$$t $$work/corpus; \
	    if [ -d tests/fuzz/regressions/$$t ]; then \
	        echo "replaying the regression inputs of $$t"; \
	        $$target tests/fuzz/regressions/$$t/* || failed="$$failed $$t"; \
	    fi; \
	    echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	    $$target -max_total_time=$(FUZZ_SECONDS) $(FUZZ_FLAGS) -artifact_prefix=$$work/artifacts/ \
	        $$work/corpus || failed="$$failed $$t"; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz findings in:$$failed"; exit 1; fi

format:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format-14 -i

format-check:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format-14 --dry-run --Werror

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
