#!/usr/bin/env bash
# The test command: installs what is needed, builds the fuzz targets with clang and replays
# their kept corpora, then builds and runs the whole suite twice, once normally (each test case
# alone) and once with AddressSanitizer + UndefinedBehaviorSanitizer (each test program whole, so
# cases that depend on their neighbours show).
# Any failure fails the run. Build folders: build-fuzz/, build/ and build-asan/ (override with
# BUILD_ROOT).
# The tests bind fixed loopback ports and keep their files under $TMPDIR: to test two checkouts
# at once, give each a temporary folder of its own (README, "Tests side by side").
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# The suites run in a private network namespace whenever one can be made (as root), so nothing
# else on this machine that holds the fixed loopback ports (a running program or driver, another
# checkout's tests) can answer or take them. The namespace has no network: the packages are
# installed above. Inside it the fixed ports are never a connection's source port: the kernel
# picks source ports from a range that holds them, and a closed connection keeps its source port
# for a minute (also one that, reconnecting to a fixed port nobody listens on, met itself).
if [[ -z "${VANTREL_TEST_IN_NETNS:-}" ]] && unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
  export VANTREL_TEST_IN_NETNS=1
  exec unshare -n sh -c 'ip link set lo up &&
    { echo 52236-52239 > /proc/sys/net/ipv4/ip_local_reserved_ports ||
      echo "test.sh: the fixed ports may be taken as source ports" >&2; } &&
    exec bash "$0" "$@"' "$PWD/scripts/test.sh" "$@"
fi
if [[ -n "${VANTREL_TEST_IN_NETNS:-}" ]]; then
  echo "test.sh: the suites run in a private network namespace (its own loopback ports, no network)"
else
  echo "test.sh: no private network namespace (needs root); the tests share this machine's loopback ports"
fi

root="${BUILD_ROOT:-.}"
# Paths inside the checkout are hashed relative to it, so a clean clone elsewhere shares the
# compiler cache of earlier builds.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
jobs="${JOBS:-$(nproc)}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_suite() {
  local dir="$1"; shift
  echo "== configure $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  echo "== build $dir"
  cmake --build "$dir" -j "$jobs"
  echo "== test $dir"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

# The suites build with GCC, the fuzz targets with clang: building the targets first makes a
# change that only clang refuses red at once.
echo "== fuzz targets (clang) $root/build-fuzz"
FUZZ_BUILD="$root/build-fuzz" JOBS="$jobs" bash scripts/fuzz.sh --replay

run_suite "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_BENCH=OFF \
  -DVANTREL_WHOLE_TEST_PROGRAMS=ON
echo "== all suites passed"
