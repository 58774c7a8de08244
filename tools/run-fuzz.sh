#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, several at once, each over a
# copy of its seed corpus (the repository's corpus is never written). A crash leaves its input
# in the target's folder under the run's temporary folder and fails the run; add that input to
# fuzz/regressions/NAME/ under a name that says what it found, where the corpus test replays it.
#   tools/run-fuzz.sh BUILD_DIR [SECONDS] [PARALLEL]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:?usage: tools/run-fuzz.sh BUILD_DIR [SECONDS] [PARALLEL]}" && pwd)
SECONDS_EACH=${2:-30}
PARALLEL=${3:-4}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qm-fuzz-XXXXXX")

run_one() {
    local name=$1 build=$2 seconds=$3 work=$4
    local dir="$work/$name"
    mkdir -p "$dir/corpus"
    cp -r "fuzz/corpus/$name/." "$dir/corpus/"
    if [ -d "fuzz/regressions/$name" ]; then cp -r "fuzz/regressions/$name/." "$dir/corpus/"; fi
    # Each target runs in its own folder with its own TMPDIR, so its files stay apart.
    mkdir -p "$dir/tmp"
    if (cd "$dir" && TMPDIR="$dir/tmp" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
            "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -max_len=65536 -print_final_stats=1 corpus > log.txt 2>&1); then
        echo "fuzz_$name: no crash ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log.txt" | grep -o '[0-9]*$' || echo '?') runs)"
    else
        echo "fuzz_$name: FAILED; input and log in $dir"
        tail -40 "$dir/log.txt"
        return 1
    fi
}
export -f run_one

names=$(sed -n 's/^set(QM_FUZZ_[A-Z_]*TARGETS \(.*\)/\1/p; s/^ *\([a-z_ ]*\))$/\1/p' fuzz/CMakeLists.txt | tr -d ')' | tr -s ' \n' '\n' | grep -v '^$' | sort -u)
status=0
printf '%s\n' $names | xargs -P "$PARALLEL" -I{} bash -c 'run_one "$@"' _ {} "$BUILD" "$SECONDS_EACH" "$WORK" || status=1
if [ "$status" = 0 ]; then rm -rf "$WORK"; fi
exit $status
