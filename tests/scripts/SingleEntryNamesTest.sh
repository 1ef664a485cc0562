#!/usr/bin/env bash
# Each `single` entry bears the name gtest gives its test and runs that test:
# for every program registered with kova_register_test, the names of its
# single entries are exactly the full names its --gtest_list_tests prints,
# and each entry's filter is its own name. (A name of another form finds
# nothing under `scripts/test --single`, and a failure reported by gtest's
# name would find no entry to run it alone, or another test's.)
#
# Usage: SingleEntryNamesTest.sh <ctest> <build folder>
set -euo pipefail
export LC_ALL=C
ctest=$1
build=$(realpath "$2")
# ctest rewrites its logs where it runs, even only to list: listed from the
# build folder, the logs of the run this check is part of would be spoilt.
view=$(mktemp -d)
trap 'rm -rf "$view"' EXIT
echo "subdirs(\"$build\")" >"$view/CTestTestfile.cmake"
(cd "$view" && "$ctest" --show-only=json-v1) >"$view/tests.json"

# One line per entry of a label: program, entry name, its --gtest_filter.
entries() {
    jq -r --arg wanted "$1" '
        .tests[]
        | select(any(.properties[]?; .name == "LABELS" and any(.value[]; . == $wanted)))
        | [.command[0], .name, ((.command[1] // "") | ltrimstr("--gtest_filter="))]
        | @tsv' "$view/tests.json"
}
entries single >"$view/single"
entries whole >"$view/whole"

# The full names a program's listing prints: "Suite." lines, each followed by
# its tests indented; either may carry a "  # ..." comment of its parameter.
listed() {
    "$1" --gtest_list_tests | awk '
        /^[^ ]/ { suite = $1 }
        /^  / { print suite $1 }'
}

# A program's entries and its tests, each list sorted, one name a line.
wrong_entries=0 untested=0
while IFS= read -r program; do
    if ! listed "$program" | sort >"$view/tests"; then
        echo "FAILED: $program --gtest_list_tests"
        untested=$((untested + 1))
        continue
    fi
    awk -F'\t' -v p="$program" '$1 == p { print $2 }' "$view/single" | sort >"$view/entries"
    while IFS= read -r entry; do
        echo "$(basename "$program"): the entry '$entry' is no test's name"
        wrong_entries=$((wrong_entries + 1))
    done < <(comm -13 "$view/tests" "$view/entries")
    while IFS= read -r test; do
        echo "$(basename "$program"): the test $test has no entry of its name"
        untested=$((untested + 1))
    done < <(comm -23 "$view/tests" "$view/entries")
done < <(cut -f1 "$view/single" "$view/whole" | sort -u)

misfiltered=0
while IFS=$'\t' read -r program name filter; do
    echo "$(basename "$program"): the entry '$name' runs '$filter'"
    misfiltered=$((misfiltered + 1))
done < <(awk -F'\t' '$2 != $3' "$view/single")

if [[ $wrong_entries -ne 0 || $untested -ne 0 || $misfiltered -ne 0 ]]; then
    echo "FAILED: of $(wc -l <"$view/single") single entries, $wrong_entries bear no test's name" \
        "and $misfiltered run another test than their name's; $untested tests have no entry of their name"
    exit 1
fi
echo "$(wc -l <"$view/single") single entries, each named as its program lists its test and running it"
