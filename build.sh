#!/usr/bin/env bash
# Lumidra's one entry for developers and users:
#   ./build.sh run    install what is missing, build, and start Lumidra
#   ./build.sh test   install what is missing, build, and run every test
#   ./build.sh bench  build and run the benchmarks
#   ./build.sh package  build the Debian package lumidra_<version>_amd64.deb
#   ./build.sh fuzz   build the libFuzzer programs with clang and run each for
#                     LUMIDRA_FUZZ_SECONDS (default 60); crash inputs land in tests/fuzz/crashes/
set -euo pipefail
cd "$(dirname "$0")"

build_dir=${LUMIDRA_BUILD_DIR:-build}

# The whole test suite once more with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitized_tests() {
    local dir="$build_dir-sanitize"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIDRA_SANITIZE=ON -DLUMIDRA_BUILD_BENCH=OFF
    cmake --build "$dir"
    ASAN_OPTIONS=detect_leaks=1 \
    LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer-suppressions.txt" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$dir" --output-on-failure
}

fuzz() {
    local dir="$build_dir-fuzz" seconds=${LUMIDRA_FUZZ_SECONDS:-60}
    bash scripts/install-deps.sh
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DLUMIDRA_FUZZ=ON -DLUMIDRA_BUILD_BENCH=OFF
    cmake --build "$dir" --target fuzz_all
    for program in "$dir"/tests/fuzz/fuzz_*; do
        local name=${program##*/fuzz_}
        mkdir -p "$dir/corpus/$name" "tests/fuzz/crashes/$name"
        echo "== $name: ${seconds}s"
        # New inputs go to the build folder's corpus; the stored one only seeds it.
        "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="tests/fuzz/crashes/$name/" \
            "$dir/corpus/$name" "tests/fuzz/corpus/$name" 2>&1 | grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|==.*ERROR|SUMMARY|artifact_prefix|Test unit written)" || true
    done
}

build() {
    bash scripts/install-deps.sh
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build_dir"
}

case "${1:-}" in
    run)
        build
        # The build folder is the program directory: the settings file and the
        # server list live beside the program.
        cd "$build_dir/lumidra" && exec ./lumidra
        ;;
    test)
        build
        ctest --test-dir "$build_dir" --output-on-failure
        sanitized_tests
        ;;
    bench)
        build
        bash scripts/run-benchmarks.sh "$build_dir"
        ;;
    package)
        build
        (cd "$build_dir" && cpack -G DEB)
        ls "$build_dir"/lumidra_*_amd64.deb
        ;;
    fuzz)
        fuzz
        ;;
    *)
        echo "usage: $0 run|test|bench|fuzz|package" >&2
        exit 2
        ;;
esac
