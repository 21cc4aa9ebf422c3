# make run  — install what is missing, build, start Vantoli
# make test — install what is missing, build, run every test (also under ASan+UBSan)
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
# Tests wait for their children, the browser and the disk as well as
# compute: one test more than the cores keeps the cores busy.
TEST_JOBS  ?= $(shell echo $$(( $(JOBS) + 1 )))
FUZZ_SECONDS ?= 10
CMAKE_ARGS ?=
# Put before a build that runs beside tests: it takes only the time the tests
# leave idle (while they wait for their children, the browser or the disk), so
# the tests run as fast as alone.
IDLE       := nice -n 19

.PHONY: all deps build build-asan build-asan-idle build-fuzz-idle run test test-unit test-asan test-fuzz clean \
	format check-format

all: build

# Once a run: the steps of `make test` below are told it has been done.
deps:
ifndef DEPS_DONE
	@bash scripts/install-deps
endif

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

# The sanitizer tree builds only what the tests run: no desktop module, no
# benchmarks, and the front end the normal tree has built.
$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTOLI_SANITIZE=ON -DVANTOLI_DESKTOP=OFF \
	  -DVANTOLI_BENCH=OFF -DVANTOLI_UI_DIST=$(abspath $(BUILD))/ui-dist $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(BUILD)/build.ninja $(ASAN_BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target vantoli_ui_dist
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The sanitizer tree and the fuzz targets at the lowest priority, for `make
# test` to build beside tests; each build's output is shown when it ends, apart
# from the tests'.
build-asan-idle: build $(ASAN_BUILD)/build.ninja
	@$(IDLE) cmake --build $(ASAN_BUILD) -j $(JOBS) >$(ASAN_BUILD)/idle-build.log 2>&1; \
	  rc=$$?; cat $(ASAN_BUILD)/idle-build.log; exit $$rc

build-fuzz-idle: deps
	@mkdir -p build-fuzz; FUZZ_BUILD_ONLY=1 $(IDLE) scripts/fuzz-smoke >build-fuzz/idle-build.log 2>&1; \
	  rc=$$?; cat build-fuzz/idle-build.log; exit $$rc

run: build
	./$(BUILD)/src/vantoli

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(TEST_JOBS)

# Every fuzz target is built and run for a few seconds, so none can rot.
test-fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz-smoke

# Every test of the three, in three steps: the normal tests while the
# sanitizer tree builds in the time they leave idle, then the sanitizer tests
# while the fuzz targets build in theirs, then the fuzz runs.
test: build
	$(MAKE) --no-print-directory -j 2 DEPS_DONE=1 test-unit build-asan-idle
	$(MAKE) --no-print-directory -j 2 DEPS_DONE=1 test-asan build-fuzz-idle
	$(MAKE) --no-print-directory DEPS_DONE=1 test-fuzz

format:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

check-format:
	@scripts/check-format

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
