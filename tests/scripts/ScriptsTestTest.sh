#!/usr/bin/env bash
# scripts/test's exit status and failure report, on a planted project laid out
# like this tree: small gtest programs (gtest's own main) registered by the
# build's own kova_register_test (an entry per test, labelled `single`, and
# the whole run or its shards, labelled `whole`).
#
# Usage: ScriptsTestTest.sh <scripts/test to check> <cmake/Kova.cmake>
set -uo pipefail
script=$(realpath "$1")
kova_cmake=$(realpath "$2")
plant=$(mktemp -d)
trap 'rm -rf "$plant"' EXIT
# The inner run is a ctest run of its own, in its own build folder.
unset BUILD_DIR MAKEFLAGS CMAKE_GENERATOR CTEST_PARALLEL_LEVEL CTEST_RESOURCE_SPEC_FILE
# Its programs compiled once for every plant: paths are taken from the plant
# on, so the cache finds them whatever its folder.
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$plant

mkdir "$plant/scripts"
cp "$script" "$plant/scripts/test"
printf '#!/bin/sh\n' >"$plant/scripts/setup"
chmod +x "$plant/scripts/test" "$plant/scripts/setup"

cat >"$plant/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.22)
project(plant CXX)
find_package(GTest REQUIRED)
include("$kova_cmake")
enable_testing()
# plant(<program> [registration options]): <program>.cpp with gtest's own
# main, registered as the build registers its test programs.
function(plant program)
  add_executable(\${program} \${program}.cpp)
  target_link_libraries(\${program} PRIVATE GTest::gtest GTest::gtest_main)
  kova_register_test(\${program} \${ARGN})
endfunction()
plant(alpha)
plant(beta)
plant(gamma)
set_tests_properties(gamma.whole PROPERTIES TIMEOUT 5)
plant(delta)
plant(epsilon SHARDS 2)
plant(zeta)
EOF

# A test does what its name says, unless PLANT_ALL_PASS is set.
cat >"$plant/plant.h" <<'EOF'
#include <gtest/gtest.h>
#include <cstdlib>

inline bool allPass() { return std::getenv("PLANT_ALL_PASS") != nullptr; }
// Whether the process runs this test alone (its single entry), not after others.
inline bool alone() { return ::testing::UnitTest::GetInstance()->test_to_run_count() == 1; }
EOF
cat >"$plant/alpha.cpp" <<'EOF'
#include "plant.h"
#include <fstream>
#include <iterator>
#include <string>

TEST(Alpha, Passes) {}
TEST(Alpha, Skips) { if (!allPass()) GTEST_SKIP() << "Alpha.Skips says why"; }
TEST(Alpha, SharesState) { if (!allPass() && !alone()) ADD_FAILURE() << "Alpha.SharesState went wrong"; }
TEST(Alpha, Broken) { if (!allPass()) ADD_FAILURE() << "Alpha.Broken went wrong"; }

struct NoEntry : ::testing::Test {
    void TestBody() override { if (!allPass()) ADD_FAILURE() << "Alpha.NoEntry went wrong"; }
};
// Registered when the program runs its tests, never when it lists them: no
// entry runs it alone. The last test of the run, and it fails.
const bool noEntry = [] {
    std::ifstream in("/proc/self/cmdline");
    const std::string arguments{std::istreambuf_iterator<char>(in), {}};
    if (arguments.find("--gtest_list_tests") == std::string::npos)
        ::testing::RegisterTest("Alpha", "NoEntry", nullptr, nullptr, __FILE__, __LINE__,
                                []() -> ::testing::Test* { return new NoEntry; });
    return true;
}();
EOF
cat >"$plant/beta.cpp" <<'EOF'
#include "plant.h"

TEST(Beta, Passes) {}
// Ends the program mid-test: nothing follows its start.
TEST(Beta, Aborts) { if (!allPass()) std::abort(); }
EOF
cat >"$plant/gamma.cpp" <<'EOF'
#include "plant.h"
#include <chrono>
#include <thread>

TEST(Gamma, Passes) {}
TEST(Gamma, Hangs) { if (!allPass() && !alone()) std::this_thread::sleep_for(std::chrono::seconds(60)); }
EOF
cat >"$plant/delta.cpp" <<'EOF'
#include "plant.h"
#include <csignal>

// Passes, and the program crashes once its tests are done.
TEST(Delta, CrashesAtExit) { if (!allPass()) std::atexit([] { std::raise(SIGSEGV); }); }
EOF
# gtest's shards take its tests in turn: Broken runs in shard 1.
cat >"$plant/epsilon.cpp" <<'EOF'
#include "plant.h"

TEST(Epsilon, Passes) {}
TEST(Epsilon, Broken) { if (!allPass()) ADD_FAILURE() << "Epsilon.Broken went wrong"; }
EOF
# The values are not their indexes, and 1 and 0 are each other's: an entry
# named by its test's value runs another test.
cat >"$plant/zeta.cpp" <<'EOF'
#include "plant.h"

class Zeta : public ::testing::TestWithParam<int> {};
TEST_P(Zeta, Checks) { if (!allPass() && GetParam() != 0) ADD_FAILURE() << "Zeta.Checks went wrong at " << GetParam(); }
INSTANTIATE_TEST_SUITE_P(Values, Zeta, ::testing::Values(1, 0, 2));
EOF

failures=0
check() {
    local what=$1; shift
    if ! "$@"; then
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
# The report's block that begins with a line starting with $1, to the next block.
block() {
    awk -v head="$1" '
        /^==== / { mine = (index($0, head) == 1) }
        mine { print }' "$out"
}
has_line() { grep -qxF -- "$2" <<<"$1"; }
count_lines() { grep -c -- "$1" "$out"; }
# Whether a block holds no start of a test but its own.
only_its_own() { ! grep '^\[ RUN      \] ' <<<"$1" | grep -vqxF -- "[ RUN      ] $2"; }

out=$plant/passing.out
PLANT_ALL_PASS=1 bash "$plant/scripts/test" >"$out" 2>&1
status=$?
check "a passing project exits 0 (it exited $status)" test "$status" -eq 0
check "a passing project reports nothing" test "$(count_lines '^==== ')" -eq 0

out=$plant/failing.out
bash "$plant/scripts/test" >"$out" 2>&1
status=$?
check "a failing project exits non-zero" test "$status" -ne 0

# Each failed test once, with how its whole run ended, how it does alone,
# and its own block only.
# test | its whole run | how that run ended | how it does alone | a line of its block
failed_tests=0
while IFS='|' read -r test entry end alone line; do
    failed_tests=$((failed_tests + 1))
    head="==== $test failed in $entry (the run $end); $alone"
    report=$(block "$head")
    check "'$head' is reported" test -n "$report"
    check "$test is reported once" test "$(count_lines "^==== $test failed")" -eq 1
    check "$test's block has its start" has_line "$report" "[ RUN      ] $test"
    check "$test's block has '$line'" has_line "$report" "$line"
    check "$test's block is its own only" only_its_own "$report" "$test"
done <<'EOF'
Alpha.SharesState|alpha.whole|failed|passes alone|Alpha.SharesState went wrong
Alpha.Broken|alpha.whole|failed|fails alone too|Alpha.Broken went wrong
Alpha.NoEntry|alpha.whole|failed|no entry runs it alone|Alpha.NoEntry went wrong
Beta.Aborts|beta.whole|crashed: Subprocess aborted|fails alone too|[ RUN      ] Beta.Aborts
Gamma.Hangs|gamma.whole|timed out|passes alone|[ RUN      ] Gamma.Hangs
Epsilon.Broken|epsilon.whole.1|failed|fails alone too|Epsilon.Broken went wrong
Values/Zeta.Checks/0|zeta.whole|failed|fails alone too|Zeta.Checks went wrong at 1
Values/Zeta.Checks/2|zeta.whole|failed|fails alone too|Zeta.Checks went wrong at 2
EOF
check "only the failed tests are reported" test "$(count_lines '^==== .* failed in ')" -eq "$failed_tests"

report=$(block "==== the end of delta.whole's output (the run crashed: SEGFAULT, naming no failed test)")
check "a whole run that names no failed test shows its output's end" \
    has_line "$report" "[  PASSED  ] 1 test."

report=$(block "==== tests skipped")
check "the skipped test is listed" has_line "$report" "Alpha.Skips"
check "only the skipped test is listed" test "$(wc -l <<<"$report")" -eq 2

check "the report comes after ctest's summary" awk '
    /^Total Test time/ { summary = 1 }
    /^==== / && !summary { exit 1 }' "$out"
check "ctest's log is the run's again, not a rerun's" \
    grep -q '^[0-9]*/[0-9]* Test: delta\.whole$' "$plant/build/Testing/Temporary/LastTest.log"

# scripts/test --single: the tests named, each alone, or none at all if one
# of the names matches no entry.
# names | exit status (0, or 1 for any failure) | a line of the output
singles=0
while IFS='|' read -r names exits line; do
    singles=$((singles + 1))
    out=$plant/single-$singles.out
    # shellcheck disable=SC2086 # the names are words
    bash "$plant/scripts/test" --single $names >"$out" 2>&1
    status=$?
    check "--single $names exits $exits (it exited $status)" test "$((status != 0))" -eq "$exits"
    check "--single $names says '$line'" grep -qxF -- "$line" "$out"
done <<'EOF'
Values/Zeta.Checks/1|0|100% tests passed, 0 tests failed out of 1
Values/Zeta.Checks/0|1|0% tests passed, 1 tests failed out of 1
Alpha.Passes Nothing.Here|1|scripts/test: no test is named 'Nothing.Here' (ctest -N -L single lists them)
EOF

if [[ $failures -ne 0 ]]; then
    # Indented: the planted run's report is not this run's.
    for out in "$plant"/*.out; do
        echo "---- scripts/test's output, $(basename "$out" .out):"
        sed 's/^/    /' "$out"
    done
    exit 1
fi
