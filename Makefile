# Thin front over CMake. `make test` sets up, builds and runs every test;
# `make build` builds an optimised tree without sanitizers.
BUILD_TEST ?= build/test
BUILD_REL  ?= build/release
JOBS       ?= $(shell nproc)

.PHONY: test build run bench bench-engine fuzz lint format bootstrap clean

bootstrap:
	@scripts/bootstrap

test: bootstrap
	@cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DZOR_SANITIZE=ON -DZOR_WERROR=ON >/dev/null
	@cmake --build $(BUILD_TEST) -j $(JOBS)
	@cd $(BUILD_TEST) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 600

build: bootstrap
	@cmake -S . -B $(BUILD_REL) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
	@cmake --build $(BUILD_REL) -j $(JOBS)

# The program on the sample city: generated once into $(BUILD_REL)/data/sample
# (again when the generator changes), DATA and readme.doc linked beside zor.
# Without a display it says how to start it instead.
run: build
	@cmake --build $(BUILD_REL) --target sample_data
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display (DISPLAY and WAYLAND_DISPLAY are unset), zor not started; the sample data is ready, start it on a virtual display with: xvfb-run -a make run"; \
	else \
	  $(BUILD_REL)/app/zor; \
	fi

# The search benchmark of an optimised build: our engine and SQLite (FTS5)
# side by side on the 300,000-firm sample city, made on first use in
# $(BUILD_REL)/data/bench; the report goes to standard output and
# bench/RESULTS.md. Options of search_bench in BENCH_ARGS ("--reps 100",
# "--rebuild"). Speed figures live here, never in tests.
bench: bootstrap
	@cmake -S . -B $(BUILD_REL) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOR_BENCH=ON >/dev/null
	@cmake --build $(BUILD_REL) -j $(JOBS) --target search_bench zor-sample
	@$(BUILD_REL)/bench/search_bench --root $(BUILD_REL)/data/bench --out bench/RESULTS.md $(BENCH_ARGS)

# The micro-benchmarks of the engine layers (Google Benchmark).
bench-engine: bootstrap
	@cmake -S . -B $(BUILD_REL) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOR_BENCH=ON >/dev/null
	@cmake --build $(BUILD_REL) -j $(JOBS) --target storage_bench tables_bench directory_bench
	@$(BUILD_REL)/bench/storage_bench
	@$(BUILD_REL)/bench/tables_bench
	@$(BUILD_REL)/bench/directory_bench

# Every fuzz target for SECONDS each (JOBS at once, one core each) in a clang
# build with libFuzzer, ASan and UBSan; the figures and findings are printed.
BUILD_FUZZ ?= build/fuzz
SECONDS    ?= 60
fuzz:
	@scripts/bootstrap --fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O2 -g" -DZOR_FUZZ=ON >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_targets
	@fuzz/run.sh $(BUILD_FUZZ) $(SECONDS) $(JOBS)

SOURCES = $(shell git ls-files '*.cc' '*.h')

# Formatting and static analysis; both must stay silent.
lint: build
	@clang-format --dry-run -Werror $(SOURCES)
	@printf '%s\n' $(filter %.cc,$(SOURCES)) | xargs -P $(JOBS) -n 2 clang-tidy -p $(BUILD_REL) --quiet 2>&1 \
	  | grep -E 'warning:|error:' && exit 1 || echo "lint: clean"

format:
	@clang-format -i $(SOURCES)

clean:
	rm -rf build
