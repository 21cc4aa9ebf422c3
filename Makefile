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

.PHONY: all deps build build-asan run test test-unit test-asan test-fuzz clean format check-format

all: build

deps:
	@bash scripts/install-deps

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

run: build
	./$(BUILD)/src/vantoli

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(TEST_JOBS)

# Every fuzz target is built and run for a few seconds, so none can rot.
test-fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz-smoke

test: test-unit test-asan test-fuzz

format:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

check-format:
	@scripts/check-format

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
