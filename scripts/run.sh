#!/usr/bin/env bash
# The run command: installs what is needed, builds (build/) and starts the program's core
# without its window (vantrel_core_runner). Arguments go to the program, e.g. --usb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target vantrel_core_runner_program driver_00vantrel sensor_sim vantrel_vr_host_program
exec build/tools/core_runner/vantrel_core_runner "$@"
