#!/usr/bin/env bash
# Runs Lumidra's benchmarks from a build folder and prints their figures.
set -euo pipefail
build_dir=${1:-build}

echo "== Test run through the main window against the bare echoes (loopback) =="
"$build_dir/bench/test_run_bench" 2>/dev/null
echo
echo "== Accuracy of the reported round-trip times (private test network) =="
"$build_dir/bench/echo_accuracy" 200
echo
echo "== A realistic server list in a private test network, beside fping =="
"$build_dir/bench/realistic_bench" 2>/dev/null
echo
echo "== DNS over TLS and HTTPS over the same kind of list, beside UDP =="
"$build_dir/bench/encrypted_bench" 2>/dev/null
