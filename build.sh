#!/usr/bin/env bash
# Lumidra's one entry for developers and users:
#   ./build.sh run    install what is missing, build, and start Lumidra
#   ./build.sh test   install what is missing, build, and run every test
#   ./build.sh bench  build and run the benchmarks
set -euo pipefail
cd "$(dirname "$0")"

build_dir=${LUMIDRA_BUILD_DIR:-build}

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
        ;;
    bench)
        build
        bash scripts/run-benchmarks.sh "$build_dir"
        ;;
    *)
        echo "usage: $0 run|test|bench" >&2
        exit 2
        ;;
esac
