// Where the tests and benchmarks find the built programs and the shared test
// documents. These absolute paths differ from one clone to the next, so they
// are defined once, in a source the build generates (build_paths.cpp in the
// build folder), instead of in every test object's compile flags: a fresh
// clone elsewhere then reuses the cached objects of all the rest.
// tests/CMakeLists.txt includes this header ahead of every test source.
#pragma once

namespace vantoli::build_paths {
extern const char TEST_FIXTURES[];
extern const char TESTDATA[];
extern const char BINARY[];
extern const char WORKER_DIR[];
}  // namespace vantoli::build_paths

#define VANTOLI_TEST_FIXTURES (::vantoli::build_paths::TEST_FIXTURES)
#define VANTOLI_TESTDATA (::vantoli::build_paths::TESTDATA)
#define VANTOLI_BINARY (::vantoli::build_paths::BINARY)
#define VANTOLI_WORKER_DIR (::vantoli::build_paths::WORKER_DIR)
