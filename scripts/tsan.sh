#!/usr/bin/env bash
# A third build with ThreadSanitizer (build-tsan/, override with TSAN_BUILD), its tests run case
# by case; any report but those of the library internals named in tests/tsan.supp fails the
# test that made it (TsanSuppressions.* checks that a race of ours on a library's thread is
# still reported). Slower than the two suites of scripts/test.sh and not part of them. Extra arguments go to
# ctest, e.g. `scripts/tsan.sh -R Parking`.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build="${TSAN_BUILD:-build-tsan}"
jobs="${JOBS:-3}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1 halt_on_error=0}"

# Left out by name, each for a reason ThreadSanitizer itself brings (README, "Threads"):
# restoring an entry whose bytes cross a cache line needs every other thread parked, and the
# sanitizer's own background thread blocks every signal, so such a restore is refused
# (kThreadsRunning) where these cases expect it to go through.
left_out=(
  '^Parking\.NoJumpIsWrittenWhileAThreadRuns$'
  '^Parking\.AThreadLeftRunningSeesARestoreAsOneChange$'
  '^Parking\.AnEntryTheLastUninitializeCannotRestoreIsSharedWhenHookedAgain$'
  '^KeptHook\.AHookKeptAfterTheLastUninitializePassesCallsToTheRealFunction$'
  # Counts the threads before and after an activation: the background thread comes in between.
  '^DriverDevice\.AFailedActivationLeavesNothingRunning$'
)

echo "== configure $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE_THREAD=ON \
  -DVANTREL_BUILD_BENCH=OFF >/dev/null
echo "== build $build"
cmake --build "$build" -j "$jobs"
echo "== test $build"
exclude="$(IFS='|'; echo "${left_out[*]}")"
# Without address-space randomisation: GCC 12's ThreadSanitizer cannot place its shadow memory
# beside every randomised layout of newer kernels.
(cd "$build" && setarch "$(uname -m)" -R ctest --output-on-failure -j "$jobs" --timeout 600 -E "$exclude" "$@")
echo "== ThreadSanitizer suite passed"
