#!/usr/bin/env bash
# The run command: installs what is needed, builds build/ and starts the program Vantrel.
#
#   scripts/run.sh              the program, talking to the sensor as its settings say
#   scripts/run.sh --stand-in   also starts the stand-in sensor on a pseudo-terminal and points
#                               the program at it over USB, with settings and logs of its own in
#                               a temporary folder that is kept afterwards (your own settings
#                               stay as they are)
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
  vantrel_vr_host_program vantrel_core_runner_program

if [ "$stand_in" = 0 ]; then
  exec build/app/Vantrel
fi

# The run's own folder: settings, logs and the sensor link. Kept afterwards, so a run that went
# wrong can be read.
data="$(mktemp -d -t vantrel-run.XXXXXX)"
sensor_out="$data/sensor_sim.out"
# The program reaches the stand-in through this link, removed before the stand-in goes: a
# program still retrying it then finds nothing, never a terminal the system handed to another.
link="$data/sensor"
# Ends with the program's exit status (0 after a Ctrl-C it handled), whatever is already gone.
cleanup() {
  local status=$?
  set +e
  rm -f "$link"
  [ -n "${watch_pid:-}" ] && kill "$watch_pid" 2>/dev/null
  if [ -n "${sensor_pid:-}" ]; then
    kill "$sensor_pid" 2>/dev/null
    wait "$sensor_pid" 2>/dev/null
  fi
  echo "this run's settings and logs are kept in $data/Vantrel" >&2
  exit "$status"
}
trap cleanup EXIT

# A sensor the program accepts that stands, walks, runs and keeps walking. In a session of its
# own, so Ctrl-C in the terminal reaches only the program, which may still write to the sensor
# while it ends; the stand-in is stopped once the program has ended.
setsid build/tools/sensor_sim/sensor_sim --firmware 3.1.2 --speed steps:0@3,2@10,6@5,2@3600 >"$sensor_out" &
sensor_pid=$!
port=""
for _ in $(seq 50); do
  port="$(head -n1 "$sensor_out" 2>/dev/null || true)"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the stand-in sensor did not start" >&2; exit 1; }
ln -s "$port" "$link"
# Should the stand-in end first, its link goes with it.
(while kill -0 "$sensor_pid" 2>/dev/null; do sleep 0.2; done; rm -f "$link") &
watch_pid=$!

# The program's own default settings with the USB link, as the user would choose it: the
# program writes its settings only once it runs, so the windowless core writes them. That start
# runs in a folder of its own, so its lines stay out of this run's log.
bootstrap="$(mktemp -d -t vantrel-settings.XXXXXX)"
XDG_DATA_HOME="$bootstrap" build/tools/core_runner/vantrel_core_runner --usb --seconds 0.1 >/dev/null 2>&1 || true
mkdir -p "$data/Vantrel/config"
cp "$bootstrap/Vantrel/config/app_config.json" "$data/Vantrel/config/" 2>/dev/null || true
rm -rf "$bootstrap"
settings="$data/Vantrel/config/app_config.json"
[ -s "$settings" ] || { echo "the program wrote no settings file" >&2; exit 1; }
echo "stand-in sensor on $port (as $link); settings and logs in $data/Vantrel" >&2
XDG_DATA_HOME="$data" VANTREL_SERIAL_PORT="$link" build/app/Vantrel
