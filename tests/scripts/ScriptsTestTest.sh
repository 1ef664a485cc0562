#!/usr/bin/env bash
# scripts/test's exit status and failure report, on a planted project laid out
# like this tree: shell programs that print what gtest prints, registered as
# kova_add_test registers a program (a whole run, labelled `whole`, and an
# entry per test, labelled `single`).
#
# Usage: ScriptsTestTest.sh <scripts/test to check>
set -uo pipefail
script=$(realpath "$1")
plant=$(mktemp -d)
trap 'rm -rf "$plant"' EXIT
# The inner run is a ctest run of its own, in its own build folder.
unset BUILD_DIR MAKEFLAGS CMAKE_GENERATOR CTEST_PARALLEL_LEVEL CTEST_RESOURCE_SPEC_FILE

mkdir "$plant/scripts"
cp "$script" "$plant/scripts/test"
printf '#!/bin/sh\n' >"$plant/scripts/setup"
chmod +x "$plant/scripts/test" "$plant/scripts/setup"

# program whole TEST... runs the tests in one process; program alone TEST
# runs one. A test does what its name says, unless PLANT_ALL_PASS is set.
cat >"$plant/program" <<'EOF'
mode=$1; shift
failed=() skipped=() crash=""
for test in "$@"; do
    echo "[ RUN      ] $test"
    verdict=OK
    if [[ -z ${PLANT_ALL_PASS:-} ]]; then
        case $test in
            *.Skips) verdict=SKIPPED ;;
            *.Broken|*.NoEntry) verdict=FAILED ;;
            *.SharesState) [[ $mode == alone ]] || verdict=FAILED ;;
            *.Aborts) kill -ABRT $$ ;;
            *.Hangs) [[ $mode == alone ]] || exec sleep 60 ;;
            *.CrashesAtExit) crash=1 ;;
        esac
    fi
    case $verdict in
        OK) echo "[       OK ] $test (0 ms)" ;;
        SKIPPED) echo "[  SKIPPED ] $test (0 ms)"; skipped+=("$test") ;;
        FAILED) echo "plant.cpp:1: Failure"; echo "$test went wrong"
                echo "[  FAILED  ] $test (0 ms)"; failed+=("$test") ;;
    esac
done
echo "[==========] $# tests ran. (0 ms total)"
echo "[  PASSED  ] $(($# - ${#failed[@]} - ${#skipped[@]})) tests."
[[ ${#skipped[@]} -eq 0 ]] || echo "[  SKIPPED ] ${#skipped[@]} tests, listed below:"
for test in "${skipped[@]}"; do echo "[  SKIPPED ] $test"; done
[[ ${#failed[@]} -eq 0 ]] || echo "[  FAILED  ] ${#failed[@]} tests, listed below:"
for test in "${failed[@]}"; do echo "[  FAILED  ] $test"; done
[[ -z $crash ]] || kill -SEGV $$
[[ ${#failed[@]} -eq 0 ]]
EOF

cat >"$plant/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.22)
project(plant NONE)
enable_testing()
# plant(<program> <test>... [NO_ENTRY <test>...]): the program's whole run,
# and an entry alone for each test but the NO_ENTRY ones.
function(plant program)
  cmake_parse_arguments(P "" "" "NO_ENTRY" ${ARGN})
  add_test(NAME ${program}.whole
           COMMAND bash ${CMAKE_SOURCE_DIR}/program whole ${P_UNPARSED_ARGUMENTS} ${P_NO_ENTRY})
  set_tests_properties(${program}.whole PROPERTIES LABELS whole TIMEOUT 30)
  foreach(test ${P_UNPARSED_ARGUMENTS})
    add_test(NAME ${test} COMMAND bash ${CMAKE_SOURCE_DIR}/program alone ${test})
    set_tests_properties(${test} PROPERTIES LABELS single TIMEOUT 30)
  endforeach()
endfunction()
plant(alpha Alpha.Passes Alpha.Skips Alpha.SharesState Alpha.Broken NO_ENTRY Alpha.NoEntry)
plant(beta Beta.Passes Beta.Aborts)
plant(gamma Gamma.Passes Gamma.Hangs)
set_tests_properties(gamma.whole PROPERTIES TIMEOUT 5)
plant(delta Delta.CrashesAtExit)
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

out=$plant/passing.out
PLANT_ALL_PASS=1 bash "$plant/scripts/test" >"$out" 2>&1
status=$?
check "a passing project exits 0 (it exited $status)" test "$status" -eq 0
check "a passing project reports nothing" test "$(count_lines '^==== ')" -eq 0

out=$plant/failing.out
bash "$plant/scripts/test" >"$out" 2>&1
status=$?
check "a failing project exits non-zero" test "$status" -ne 0

# Each failed test once, with how it does alone and its block.
# test | its whole run | how it does alone | a line of its block
failed_tests=0
while IFS='|' read -r test entry alone line; do
    failed_tests=$((failed_tests + 1))
    head="==== $test failed in $entry ($alone"
    report=$(block "$head")
    check "'$head' is reported" test -n "$report"
    check "$test is reported once" test "$(count_lines "^==== $test failed")" -eq 1
    check "$test's block has its start" has_line "$report" "[ RUN      ] $test"
    check "$test's block has '$line'" has_line "$report" "$line"
done <<'EOF'
Alpha.SharesState|alpha.whole|passes alone|Alpha.SharesState went wrong
Alpha.Broken|alpha.whole|fails alone too|Alpha.Broken went wrong
Alpha.NoEntry|alpha.whole|no entry|[  FAILED  ] Alpha.NoEntry (0 ms)
Beta.Aborts|beta.whole|fails alone too|[ RUN      ] Beta.Aborts
Gamma.Hangs|gamma.whole|passes alone|[ RUN      ] Gamma.Hangs
EOF
check "only the failed tests are reported" test "$(count_lines '^==== .* failed in ')" -eq "$failed_tests"

report=$(block "==== the end of delta.whole's output")
check "a whole run that names no failed test shows its output's end" \
    has_line "$report" "[       OK ] Delta.CrashesAtExit (0 ms)"

report=$(block "==== tests skipped")
check "the skipped test is listed" has_line "$report" "Alpha.Skips"
check "only the skipped test is listed" test "$(wc -l <<<"$report")" -eq 2

check "the report comes after ctest's summary" awk '
    /^Total Test time/ { summary = 1 }
    /^==== / && !summary { exit 1 }' "$out"
check "ctest's log is the run's again, not a rerun's" \
    grep -q '^[0-9]*/[0-9]* Test: delta\.whole$' "$plant/build/Testing/Temporary/LastTest.log"

if [[ $failures -ne 0 ]]; then
    # Indented: the planted run's report is not this run's.
    for out in "$plant/passing.out" "$plant/failing.out"; do
        echo "---- scripts/test's output, $(basename "$out" .out) project:"
        sed 's/^/    /' "$out"
    done
    exit 1
fi
