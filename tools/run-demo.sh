#!/bin/sh
# Starts Corandel the way the host does (the launch record, base64-encoded, as
# the one argument) against the reference meeting service and crash collector
# on loopback, lets it show its window for a few seconds, then ends it.
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
client="$build/bin/Corandel"
run="$(cd "$build" && pwd)/demo-run"
window_line="会中窗口已显示"
show_seconds=3
wait_steps=300  # tenths of a second, only against a hang

rm -rf "$run"
mkdir -p "$run/config" "$run/data" "$run/cache" "$run/home"
mkdir -m 700 "$run/runtime"

server_pids=""
client_pid=""
cleanup() {
  if [ -n "$client_pid" ]; then kill -TERM "$client_pid" 2>/dev/null || true; fi
  for pid in $server_pids; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# start_server NAME SCRIPT: runs a reference server on a free port, waits for its port file.
start_server() {
  "$python" -B -E -s "$here/servers/$2" --port 0 --port-file "$run/$1.port" --log-file "$run/$1.log" </dev/null &
  server_pids="$server_pids $!"
  steps=0
  while [ ! -s "$run/$1.port" ]; do
    steps=$((steps + 1))
    if [ "$steps" -gt "$wait_steps" ]; then
      echo "run-demo: $2 did not start (see $run/$1.log)" >&2
      exit 1
    fi
    sleep 0.1
  done
}

start_server meeting meeting_service.py
start_server collector crash_collector.py
meeting_port=$(cat "$run/meeting.port")
collector_port=$(cat "$run/collector.port")

# The sample record, pointed at the servers just started.
record=$("$python" - "$here/demo/launch-record.json" "$meeting_port" "$collector_port" <<'PY'
import base64, json, sys, time
record = json.load(open(sys.argv[1], encoding="utf-8"))
meeting, collector = sys.argv[2], sys.argv[3]
base = "http://127.0.0.1:%s" % meeting
record["serverUrl"] = base
record["webUrl"] = base + "/web"
record["joinUrl"] = "%s/join/%s" % (base, record.get("pmi", ""))
record["url"] = "ws://127.0.0.1:%s/meeting/ws?X-BIZ-VER=1.9.0009" % meeting
record["extension"] = {"mac": {"dsn": "http://demo-key@127.0.0.1:%s/1" % collector}}
record["startup"] = int(time.time() * 1000)
print(base64.b64encode(json.dumps(record, ensure_ascii=False).encode("utf-8")).decode("ascii"))
PY
)

env QT_QPA_PLATFORM=offscreen \
  XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" XDG_CACHE_HOME="$run/cache" HOME="$run/home" \
  XDG_RUNTIME_DIR="$run/runtime" \
  CORANDEL_ASSUME_NETWORK=1 \
  "$client" "$record" >"$run/console.log" 2>&1 &
client_pid=$!

steps=0
while ! grep -qs "$window_line" "$run"/data/Logs/WdSDKLogFlow-*; do
  steps=$((steps + 1))
  if ! kill -0 "$client_pid" 2>/dev/null || [ "$steps" -gt "$wait_steps" ]; then break; fi
  sleep 0.1
done
if grep -qs "$window_line" "$run"/data/Logs/WdSDKLogFlow-*; then
  echo "run-demo: Corandel shows its meeting window; ending it in ${show_seconds} s"
  sleep "$show_seconds"
else
  echo "run-demo: Corandel did not show its window (see $run/console.log)" >&2
fi

kill -TERM "$client_pid" 2>/dev/null || true
status=0
wait "$client_pid" 2>/dev/null || status=$?
client_pid=""
# The client ends itself with signal 9 (exit status 137) once it has logged its end.
case "$status" in
  0 | 137) echo "run-demo: Corandel ended (status $status)" ;;
  *) echo "run-demo: Corandel ended with status $status (see $run/console.log)" >&2 ;;
esac

events=$("$python" -c 'import json, sys, urllib.request
print(len(json.load(urllib.request.urlopen("http://127.0.0.1:%s/__control/events" % sys.argv[1], timeout=5))))' \
  "$collector_port" 2>/dev/null || echo "?")
echo "run-demo: crash collector received $events event(s)"
echo "run-demo: flow log: $(ls "$run"/data/Logs/WdSDKLogFlow-* 2>/dev/null | grep -v '\.zip$' | tr '\n' ' ')"
echo "run-demo: console output: $run/console.log"
