#!/bin/sh
# Starts Corandel the way the host does (the launch record, base64-encoded, as
# the one argument) against the reference meeting service and crash collector
# on loopback, lets it show its window for a few seconds, then the host's end
# of the host link asks it to leave the meeting, which it does by itself. When
# it can (janus installed, root for Janus's private network namespace), it
# also starts the reference RTC service with Janus's videoroom over HTTPS with
# a CA of its own, gives the launch record its address and waits for Corandel
# to enter the RTC room; otherwise it says so and goes on without RTC.
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
client="$build/bin/Corandel"
run="$(cd "$build" && pwd)/demo-run"
window_line="会中窗口已显示"
show_seconds=3
wait_steps=300  # tenths of a second, only against a hang
rtc_wait_steps=150  # tenths of a second for the RTC login once the window shows
leave_wait_steps=150  # tenths of a second for the client to leave and end by itself
# The user signature the client presents when the host gives none of its own.
rtc_user_sig=corandel-signature-callback
rtc_sign_key=demoSign
rtc_sign=""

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

# start_server NAME SCRIPT [ARGS...]: runs a reference server on a free port, waits for its port file.
# Returns 1 (with the server's exit status in $server_status) when it ends before listening.
start_server() {
  name=$1
  script=$2
  shift 2
  # The host link's peer keeps no log file of its own.
  log_args="--log-file $run/$name.log"
  if [ "$script" = host_link_peer.py ]; then log_args=""; fi
  # shellcheck disable=SC2086
  "$python" -B -E -s "$here/servers/$script" --port 0 --port-file "$run/$name.port" $log_args \
    "$@" </dev/null 2>"$run/$name.stderr" &
  pid=$!
  server_pids="$server_pids $pid"
  steps=0
  while [ ! -s "$run/$name.port" ]; do
    steps=$((steps + 1))
    if ! kill -0 "$pid" 2>/dev/null; then
      server_status=0
      wait "$pid" 2>/dev/null || server_status=$?
      return 1
    fi
    if [ "$steps" -gt "$wait_steps" ]; then
      echo "run-demo: $script did not start (see $run/$name.log)" >&2
      exit 1
    fi
    sleep 0.1
  done
}

# control PORT METHOD ACTION [BODY]: one control call of a reference server; prints the answer.
control() {
  "$python" - "$@" <<'PY'
import sys, urllib.request
port, method, action = sys.argv[1:4]
body = sys.argv[4].encode("utf-8") if len(sys.argv) > 4 else None
request = urllib.request.Request("http://127.0.0.1:%s/__control/%s" % (port, action), data=body, method=method,
                                 headers={"Content-Type": "application/json"})
print(urllib.request.urlopen(request, timeout=5).read().decode("utf-8"))
PY
}

for script in meeting_service.py crash_collector.py; do
  if ! start_server "${script%%_*}" "$script"; then
    echo "run-demo: $script ended with status $server_status (see $run/${script%%_*}.stderr)" >&2
    exit 1
  fi
done
meeting_port=$(cat "$run/meeting.port")
collector_port=$(cat "$run/crash.port")
# The host application's end of the host link, on a port of its own.
if ! start_server host host_link_peer.py; then
  echo "run-demo: host_link_peer.py ended with status $server_status (see $run/host.stderr)" >&2
  exit 1
fi
host_port=$(cat "$run/host.port")

# The RTC service with Janus's videoroom in its private namespace, over HTTPS
# with a test CA, as the meeting scenarios run it.
rtc_port=""
rtc_why=""
if ! command -v janus >/dev/null 2>&1 && [ ! -x /usr/bin/janus ]; then
  rtc_why="janus is not installed (Debian package janus)"
elif [ "$(id -u)" -ne 0 ] || ! command -v ip >/dev/null 2>&1; then
  rtc_why="Janus's private network namespace needs root and ip netns"
elif ! command -v openssl >/dev/null 2>&1; then
  rtc_why="openssl is missing for the test CA"
else
  ca="$run/rtc-ca"
  mkdir -p "$ca"
  printf 'subjectAltName=IP:127.0.0.1\n' >"$ca/server.ext"
  if ! { openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=corandel-demo-ca \
           -keyout "$ca/ca.key" -out "$ca/ca.pem" &&
         openssl req -newkey rsa:2048 -nodes -subj /CN=rtc-demo -keyout "$ca/server.key" -out "$ca/server.csr" &&
         openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -days 2 \
           -extfile "$ca/server.ext" -out "$ca/server.pem"; } >"$ca/openssl.log" 2>&1; then
    rtc_why="openssl could not make the test CA (see $ca/openssl.log)"
  elif ! start_server rtc rtc_signalling_service.py --listen 127.0.0.1 \
           --tls-cert "$ca/server.pem" --tls-key "$ca/server.key" --upload-dir "$run/rtc-uploads" \
           --http-token "$rtc_user_sig" --http-app-key "$("$python" -c 'import json, sys
print(json.load(open(sys.argv[1], encoding="utf-8"))["sdkAppId"])' "$here/demo/launch-record.json")" \
           --user-sig "$rtc_user_sig" \
           --janus --janus-netns --janus-plugin videoroom --janus-work-dir "$run/janus"; then
    rtc_why="the RTC service ended with status $server_status: $(tail -n 1 "$run/rtc.stderr")"
  else
    rtc_port=$(cat "$run/rtc.port")
    # The room's signature, fresh per run, goes in the launch record; Janus takes only protected media.
    rtc_sign=$("$python" -c 'import secrets; print(secrets.token_hex(12))')
    control "$rtc_port" POST http/config "{\"app_config\": {\"enableMediaSecure\": true},
      \"signature\": {\"kind\": 1, \"pairs\": {\"$rtc_sign_key\": \"$rtc_sign\"}}}" >/dev/null
  fi
fi
if [ -n "$rtc_port" ]; then
  echo "run-demo: RTC service with Janus's videoroom at https://127.0.0.1:$rtc_port (log $run/rtc.log)"
else
  echo "run-demo: no RTC service: $rtc_why; Corandel runs without RTC"
fi

# The sample record, pointed at the servers just started.
record=$("$python" - "$here/demo/launch-record.json" "$meeting_port" "$collector_port" "$rtc_port" \
  "$rtc_sign_key" "$rtc_sign" <<'PY'
import base64, json, sys, time
record = json.load(open(sys.argv[1], encoding="utf-8"))
meeting, collector, rtc, sign_key, sign = sys.argv[2:7]
base = "http://127.0.0.1:%s" % meeting
record["serverUrl"] = base
record["webUrl"] = base + "/web"
record["joinUrl"] = "%s/join/%s" % (base, record.get("pmi", ""))
record["url"] = "ws://127.0.0.1:%s/meeting/ws?X-BIZ-VER=1.9.0009" % meeting
record["extension"] = {"mac": {"dsn": "http://demo-key@127.0.0.1:%s/1" % collector}}
if rtc:
    record["sdkRtcUrl"] = "https://127.0.0.1:%s" % rtc
    record["zdRtcInfo"] = [{"location": "query", "key": sign_key, "value": sign}]
record["startup"] = int(time.time() * 1000)
print(base64.b64encode(json.dumps(record, ensure_ascii=False).encode("utf-8")).decode("ascii"))
PY
)

# The demo meeting, with the demo user as its host and creator.
control "$meeting_port" POST ws/meeting "$("$python" -c 'import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
print(json.dumps({"meetingId": r["meetingId"], "host": r["accountId"], "creator": r["accountId"], "title": r["topic"],
                  "waterMark": bool(r.get("waterMark"))}, ensure_ascii=False))' "$here/demo/launch-record.json")" \
  >/dev/null

# Programs started now trust the RTC service's test CA (and only it).
ca_env=""
if [ -n "$rtc_port" ]; then ca_env="SSL_CERT_FILE=$run/rtc-ca/ca.pem"; fi
env QT_QPA_PLATFORM=offscreen \
  XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" XDG_CACHE_HOME="$run/cache" HOME="$run/home" \
  XDG_RUNTIME_DIR="$run/runtime" \
  CORANDEL_ASSUME_NETWORK=1 CORANDEL_HOST_LINK_URL="ws://127.0.0.1:$host_port" \
  ${ca_env:+"$ca_env"} \
  "$client" "$record" >"$run/console.log" 2>&1 &
client_pid=$!

steps=0
while ! grep -qs "$window_line" "$run"/data/Logs/WdSDKLogFlow-*; do
  steps=$((steps + 1))
  if ! kill -0 "$client_pid" 2>/dev/null || [ "$steps" -gt "$wait_steps" ]; then break; fi
  sleep 0.1
done
if grep -qs "$window_line" "$run"/data/Logs/WdSDKLogFlow-*; then
  echo "run-demo: Corandel shows its meeting window"
else
  echo "run-demo: Corandel did not show its window (see $run/console.log)" >&2
fi

# rtc_rooms: "room:user ..." of every RTC participant logged in so far.
rtc_rooms() {
  control "$rtc_port" GET rooms 2>/dev/null | "$python" -c 'import json, sys
rooms = json.load(sys.stdin)
rooms = rooms.values() if isinstance(rooms, dict) else rooms
out = []
for room in rooms:
    people = room.get("participants", {})
    people = people.values() if isinstance(people, dict) else people
    out += ["%s:%s" % (room.get("roomId", "?"), p.get("userId", "?") if isinstance(p, dict) else p) for p in people]
print(" ".join(out))' 2>/dev/null || true
}
if [ -n "$rtc_port" ]; then
  steps=0
  entered=""
  while kill -0 "$client_pid" 2>/dev/null && [ "$steps" -lt "$rtc_wait_steps" ]; do
    entered=$(rtc_rooms)
    if [ -n "$entered" ]; then break; fi
    steps=$((steps + 1))
    sleep 0.1
  done
  if [ -n "$entered" ]; then
    echo "run-demo: Corandel entered the RTC room (room:user $entered)"
  else
    echo "run-demo: Corandel did not log in to the RTC service (see $run/rtc.log and $run/console.log)" >&2
  fi
  echo "run-demo: RTC service: $(control "$rtc_port" GET http/requests 2>/dev/null | "$python" -c 'import json, sys
requests = json.load(sys.stdin)
names = [r.get("endpoint") or r.get("path") for r in requests]
bad = sum(1 for r in requests if r.get("violations"))
print("%d HTTP request(s) %s, %d with violations" % (len(names), names, bad))' 2>/dev/null || echo "?")"
fi
echo "run-demo: the host asks Corandel to leave the meeting in ${show_seconds} s"
sleep "$show_seconds"

control "$host_port" POST send '{"command": "Quit_Meeting"}' >/dev/null 2>&1 || true
# It leaves by itself: the leave command, the RTC exit, the host told, then its end.
steps=0
while kill -0 "$client_pid" 2>/dev/null && [ "$steps" -lt "$leave_wait_steps" ]; do
  steps=$((steps + 1))
  sleep 0.1
done
left_alone=yes
if kill -0 "$client_pid" 2>/dev/null; then
  left_alone=""
  echo "run-demo: Corandel did not end by itself; ending it (see $run/console.log)" >&2
  kill -TERM "$client_pid" 2>/dev/null || true
fi
status=0
wait "$client_pid" 2>/dev/null || status=$?
client_pid=""
# The client ends itself with signal 9 (exit status 137) once it has logged its end.
case "$status" in
  0 | 137) echo "run-demo: Corandel ended${left_alone:+ by itself} (status $status)" ;;
  *) echo "run-demo: Corandel ended with status $status (see $run/console.log)" >&2 ;;
esac
echo "run-demo: host link: $(control "$host_port" GET requests 2>/dev/null | "$python" -c 'import json, sys
got = [m.get("json") or {} for m in json.load(sys.stdin)]
names = [g.get("command") for g in got if str(g.get("command", "")).startswith("Notify_")]
print("the host heard %s" % (", ".join(names) or "nothing"))' 2>/dev/null || echo "?")"

events=$("$python" -c 'import json, sys, urllib.request
print(len(json.load(urllib.request.urlopen("http://127.0.0.1:%s/__control/events" % sys.argv[1], timeout=5))))' \
  "$collector_port" 2>/dev/null || echo "?")
echo "run-demo: crash collector received $events event(s)"
echo "run-demo: meeting socket: $(control "$meeting_port" GET ws/connections 2>/dev/null | "$python" -c 'import json, sys
conns = json.load(sys.stdin)
state = sum(1 for c in conns for m in c["sent"] if m["json"].get("command") == "NOTIFY_MEETING_INFO")
over = [(m.get("json") or {}).get("data", {}).get("type") for c in conns for m in c["messages"]
        if (m.get("json") or {}).get("command") == "OVER"]
print("%d connection(s), room state sent %d time(s), OVER %s" % (len(conns), state, over or "none"))' 2>/dev/null || echo "?")"
echo "run-demo: flow log: $(ls "$run"/data/Logs/WdSDKLogFlow-* 2>/dev/null | grep -v '\.zip$' | tr '\n' ' ')"
echo "run-demo: console output: $run/console.log"
