#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for the given number of
# seconds (default 60), one after the other, starting from a copy of its kept corpus in
# fuzz/corpus/<name>/. Findings land in build-fuzz/findings/<name>/; keep each one as a corpus
# file once it is fixed. fuzz/options/<name>, when present, holds further libFuzzer flags for
# that target (they win over the defaults). Usage: scripts/fuzz.sh [seconds] [name...]
# With --replay in place of the seconds, each target only runs its kept corpus once (the test
# command does this, so a change clang cannot build, or that a kept input breaks, is red there).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

seconds="${1:-60}"
shift || true
replay=0
if [ "$seconds" = "--replay" ]; then replay=1; fi
build="${FUZZ_BUILD:-build-fuzz}"
jobs="${JOBS:-3}"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTREL_BUILD_FUZZ=ON -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF >/dev/null

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for corpus in fuzz/corpus/*/; do names+=("$(basename "$corpus")"); done
fi
targets=()
for name in "${names[@]}"; do targets+=("fuzz_$name"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

status=0
for name in "${names[@]}"; do
  extra=()
  if [ -f "fuzz/options/$name" ]; then read -r -a extra < "fuzz/options/$name"; fi
  if [ $replay -eq 1 ]; then
    log="$build/replay_$name.log"
    if "$build/fuzz/fuzz_$name" -runs=0 "${extra[@]}" "fuzz/corpus/$name" > "$log" 2>&1; then
      echo "== fuzz_$name: kept corpus replayed"
    else
      cat "$log"
      echo "== fuzz_$name failed on its kept corpus"
      status=1
    fi
    continue
  fi
  work="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$work" "$findings"
  cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
  echo "== fuzz_$name for ${seconds}s ${extra[*]:-}"
  if ! "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${extra[@]}" \
      -artifact_prefix="$findings/" -print_final_stats=1 "$work"; then
    echo "== fuzz_$name found a fault: see $findings"
    status=1
  fi
done
exit $status
