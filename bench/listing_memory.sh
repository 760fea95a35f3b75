#!/usr/bin/env bash
# Runs every case of bench_listing_memory, one process at a time (some cases take gigabytes
# before the listing bound applies to them).
#   bench/listing_memory.sh [BUILD_DIR] [CASE...]
set -euo pipefail
build=${1:-build}
shift || true
program="$build/bench/bench_listing_memory"
cases=("$@")
if [[ ${#cases[@]} -eq 0 ]]; then mapfile -t cases < <("$program"); fi
for c in "${cases[@]}"; do "$program" "$c"; done
