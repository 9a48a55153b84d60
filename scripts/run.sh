#!/usr/bin/env bash
# The run command: installs what is needed, builds build/ and starts the program Vantrel.
#
#   scripts/run.sh              the program, talking to the sensor as its settings say
#   scripts/run.sh --stand-in   also starts the stand-in sensor on a pseudo-terminal and points
#                               the program at it over USB, with settings of its own in a
#                               temporary folder (your own settings stay as they are)
set -euo pipefail
cd "$(dirname "$0")/.."

stand_in=0
for arg in "$@"; do
  case "$arg" in
    --stand-in) stand_in=1 ;;
    *) echo "usage: scripts/run.sh [--stand-in]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target vantrel_program driver_00vantrel sensor_sim \
  vantrel_vr_host_program

if [ "$stand_in" = 0 ]; then
  exec build/app/Vantrel
fi

data="$(mktemp -d)"
sensor_out="$data/sensor_sim.out"
cleanup() {
  [ -n "${sensor_pid:-}" ] && kill "$sensor_pid" 2>/dev/null && wait "$sensor_pid" 2>/dev/null
  rm -rf "$data"
}
trap cleanup EXIT

# A sensor the program accepts that stands, walks, runs and keeps walking.
build/tools/sensor_sim/sensor_sim --firmware 3.1.2 --speed steps:0@3,2@10,6@5,2@3600 >"$sensor_out" &
sensor_pid=$!
port=""
for _ in $(seq 50); do
  port="$(head -n1 "$sensor_out" 2>/dev/null || true)"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the stand-in sensor did not start" >&2; exit 1; }

# The program's own default settings (it writes them and stops when it finds no display), with
# the USB link chosen as the user would choose it.
XDG_DATA_HOME="$data" DISPLAY= WAYLAND_DISPLAY= build/app/Vantrel >/dev/null 2>&1 || true
settings="$data/Vantrel/config/app_config.json"
[ -s "$settings" ] || { echo "the program wrote no settings file" >&2; exit 1; }
sed -i 's/"driver_transport": *"[^"]*"/"driver_transport": "USB"/' "$settings"
echo "stand-in sensor on $port; settings and logs in $data/Vantrel" >&2
XDG_DATA_HOME="$data" VANTREL_SERIAL_PORT="$port" build/app/Vantrel
