#!/usr/bin/env bash
# Runs a libFuzzer target for a while over a scratch copy of its seed corpus,
# so the corpus in the source tree is never changed by a test run.
# Usage: run_fuzz.sh FUZZER CORPUS_DIR SECONDS
set -euo pipefail
fuzzer=$1
corpus=$2
seconds=$3
work=$(mktemp -d /tmp/q4729-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp -r "$corpus"/. "$work/"
cd "$work"
"$fuzzer" -max_total_time="$seconds" -max_len=2100 -print_final_stats=1 "$work"
