# Thin wrapper around CMake. `make run` builds the Release build and runs the
# example basin; `make test` builds and runs every test; `make test-sanitize`
# does the same with AddressSanitizer and UndefinedBehaviorSanitizer.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
CMAKE_FLAGS ?=

.PHONY: deps run test test-sanitize bench format format-check clean

deps:
	@scripts/ensure-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

run: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target quelmovco64
	cd examples && ../$(BUILD)/quelmovco64 basin.ctl -diagfile:../$(BUILD)/example_diag.xml
	@echo "results in examples/output/, diagnostics in $(BUILD)/example_diag.xml"

test: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

$(SANITIZE_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUELMO_SANITIZE=ON \
	    -DQUELMO_BENCH=OFF $(CMAKE_FLAGS)

test-sanitize: deps $(SANITIZE_BUILD)/CMakeCache.txt
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j$(JOBS)

bench: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target quelmo_bench
	$(BUILD)/bench/quelmo_bench

format:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format-14 -i

format-check:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format-14 --dry-run --Werror

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
