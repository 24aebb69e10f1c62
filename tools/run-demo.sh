#!/bin/sh
# Starts Corandel the way the host does (the launch record, base64-encoded, as
# the one argument) against the reference meeting service and crash collector
# on loopback, lets it show its window for a few seconds, then the host's end
# of the host link asks it to leave the meeting, which it does by itself. When
# it can (janus installed, root for Janus's private network namespace), it
# also starts the reference RTC service with Janus's videoroom over HTTPS with
# a CA of its own, gives the launch record its address and waits for Corandel
# to enter the RTC room; otherwise it says so and goes on without RTC. With
# the RTC service a second client, the demo guest, enters the same meeting;
# each client runs on an X server of its own (Xvfb) with a sound server of its
# own (a USB-like microphone and speaker) and a test camera serving an ffmpeg
# pattern, and the host's screen is saved as a picture once both are in.
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
client="$build/bin/Corandel"
run="$(cd "$build" && pwd)/demo-run"
window_line="会中窗口已显示"
show_seconds=3
video_seconds=10
wait_steps=300  # tenths of a second, only against a hang
rtc_wait_steps=150  # tenths of a second for the RTC login once the window shows
leave_wait_steps=150  # tenths of a second for the client to leave and end by itself
# The user signature the client presents when the host gives none of its own.
rtc_user_sig=corandel-signature-callback
rtc_sign_key=demoSign
rtc_sign=""

rm -rf "$run"
mkdir -p "$run"

server_pids=""
client_pid=""
guest_pid=""
cleanup() {
  if [ -n "$client_pid" ]; then kill -TERM "$client_pid" 2>/dev/null || true; fi
  if [ -n "$guest_pid" ]; then kill -TERM "$guest_pid" 2>/dev/null || true; fi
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

# start_display NAME: an X server of its own; sets $display (empty without Xvfb).
start_display() {
  display=""
  command -v Xvfb >/dev/null 2>&1 || return 0
  : >"$run/$1.display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$run/$1.display" </dev/null >"$run/$1-xvfb.log" 2>&1 &
  server_pids="$server_pids $!"
  steps=0
  while [ ! -s "$run/$1.display" ] && [ "$steps" -lt "$wait_steps" ]; do
    steps=$((steps + 1))
    sleep 0.1
  done
  if [ -s "$run/$1.display" ]; then display=":$(cat "$run/$1.display")"; fi
}

# start_sound NAME: a PulseAudio daemon of its own with a USB-like microphone
# (fed by nothing: silence) and speaker; sets $pulse_server (empty without it).
start_sound() {
  pulse_server=""
  command -v pulseaudio >/dev/null 2>&1 && command -v pactl >/dev/null 2>&1 || return 0
  dir="$run/$1-pulse"
  mkdir -m 700 "$dir"
  mkdir "$dir/home" "$dir/run"
  cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=demo_speaker sink_properties="device.class=sound device.bus=usb device.description=USB-Speaker"
load-module module-null-sink sink_name=demo_mic_feed sink_properties="device.class=sound"
load-module module-remap-source source_name=demo_mic master=demo_mic_feed.monitor source_properties="device.bus=usb device.description=USB-Microphone"
set-default-source demo_mic
set-default-sink demo_speaker
PA
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run" \
    PULSE_STATE_PATH="$dir/run" pulseaudio -n -F "$dir/default.pa" --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --realtime=no --high-priority=no --log-target=stderr </dev/null >"$dir/daemon.log" 2>&1 &
  server_pids="$server_pids $!"
  steps=0
  while ! PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; do
    steps=$((steps + 1))
    if [ "$steps" -gt "$wait_steps" ]; then return 0; fi
    sleep 0.1
  done
  pulse_server="unix:$dir/native"
}

# make_camera NAME SOURCE: raw NV12 frames of an ffmpeg pattern; sets $camera (empty without ffmpeg).
make_camera() {
  camera=""
  command -v ffmpeg >/dev/null 2>&1 || return 0
  if ffmpeg -nostdin -loglevel error -y -f lavfi -i "$2=size=1280x720:rate=15" -frames:v 15 -pix_fmt nv12 \
       -f rawvideo "$run/$1-camera.nv12" >"$run/$1-ffmpeg.log" 2>&1; then
    camera="1280x720:$run/$1-camera.nv12"
  fi
}

# launch NAME RECORD HOST_PORT: runs a client with folders, display, sound and camera of its own; sets $launched.
launch() {
  home="$run/$1"
  mkdir -p "$home/config" "$home/data" "$home/cache" "$home/home"
  mkdir -m 700 "$home/runtime"
  if [ -n "$display" ]; then platform="QT_QPA_PLATFORM=xcb"; else platform="QT_QPA_PLATFORM=offscreen"; fi
  env -u DISPLAY -u PULSE_SERVER "$platform" ${display:+"DISPLAY=$display"} ${pulse_server:+"PULSE_SERVER=$pulse_server"} \
    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" HOME="$home/home" \
    XDG_RUNTIME_DIR="$home/runtime" \
    CORANDEL_ASSUME_NETWORK=1 CORANDEL_HOST_LINK_URL="ws://127.0.0.1:$3" \
    ${camera:+"CORANDEL_VIRTUAL_CAMERA_NV12=$camera"} ${ca_env:+"$ca_env"} \
    "$client" "$2" >"$home/console.log" 2>&1 &
  launched=$!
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

# make_record [ACCOUNT NAME]: the sample record, pointed at the servers just
# started (with another account for the guest), base64-encoded.
make_record() {
  "$python" - "$here/demo/launch-record.json" "$meeting_port" "$collector_port" "$rtc_port" \
    "$rtc_sign_key" "$rtc_sign" "$@" <<'PY'
import base64, json, sys, time
record = json.load(open(sys.argv[1], encoding="utf-8"))
meeting, collector, rtc, sign_key, sign = sys.argv[2:7]
if len(sys.argv) > 8:
    record["accountId"], record["name"] = sys.argv[7:9]
    record["token"] = record["accountId"] + "-meeting-token"
    record["sessionId"] = record["accountId"] + "-session-id"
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
}
record=$(make_record)

# The demo meeting, with the demo user as its host and creator.
control "$meeting_port" POST ws/meeting "$("$python" -c 'import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
print(json.dumps({"meetingId": r["meetingId"], "host": r["accountId"], "creator": r["accountId"], "title": r["topic"],
                  "waterMark": bool(r.get("waterMark"))}, ensure_ascii=False))' "$here/demo/launch-record.json")" \
  >/dev/null

# Programs started now trust the RTC service's test CA (and only it).
ca_env=""
if [ -n "$rtc_port" ]; then ca_env="SSL_CERT_FILE=$run/rtc-ca/ca.pem"; fi
start_display host
host_display=$display
start_sound host
make_camera host smptebars
launch host "$record" "$host_port"
client_pid=$launched
if [ -n "$host_display" ]; then
  echo "run-demo: Corandel runs on its own X server $host_display${pulse_server:+ with a sound server of its own}${camera:+ and a test camera}"
else
  echo "run-demo: Corandel runs offscreen (Xvfb is not installed)"
fi

steps=0
while ! grep -qs "$window_line" "$run"/host/data/Logs/WdSDKLogFlow-*; do
  steps=$((steps + 1))
  if ! kill -0 "$client_pid" 2>/dev/null || [ "$steps" -gt "$wait_steps" ]; then break; fi
  sleep 0.1
done
if grep -qs "$window_line" "$run"/host/data/Logs/WdSDKLogFlow-*; then
  echo "run-demo: Corandel shows its meeting window"
else
  echo "run-demo: Corandel did not show its window (see $run/host/console.log)" >&2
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
    echo "run-demo: Corandel did not log in to the RTC service (see $run/rtc.log and $run/host/console.log)" >&2
  fi
  echo "run-demo: RTC service: $(control "$rtc_port" GET http/requests 2>/dev/null | "$python" -c 'import json, sys
requests = json.load(sys.stdin)
names = [r.get("endpoint") or r.get("path") for r in requests]
bad = sum(1 for r in requests if r.get("violations"))
print("%d HTTP request(s) %s, %d with violations" % (len(names), names, bad))' 2>/dev/null || echo "?")"
fi
guest_seen=""
if [ -n "$rtc_port" ] && [ -n "$entered" ]; then
  # The guest: a client of its own, entering the same meeting as an attendee.
  if start_server guest-host host_link_peer.py; then
    guest_host_port=$(cat "$run/guest-host.port")
    start_display guest
    start_sound guest
    make_camera guest testsrc2
    launch guest "$(make_record demo-guest-0002 "演示访客 Guest")" "$guest_host_port"
    guest_pid=$launched
    steps=0
    while kill -0 "$guest_pid" 2>/dev/null && [ "$steps" -lt "$rtc_wait_steps" ]; do
      case " $(rtc_rooms) " in *:demo-guest-0002\ *) guest_seen=yes; break ;; esac
      steps=$((steps + 1))
      sleep 0.1
    done
    if [ -n "$guest_seen" ]; then
      echo "run-demo: the demo guest entered the meeting too"
    else
      echo "run-demo: the demo guest did not enter (see $run/guest/console.log)" >&2
    fi
  fi
fi
if [ -n "$guest_seen" ] && [ -n "$host_display" ] && command -v xwd >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1; then
  # Cameras reach full size through the room after some seconds.
  sleep "$video_seconds"
  if xwd -root -silent -display "$host_display" >"$run/host-screen.xwd" 2>/dev/null &&
     ffmpeg -nostdin -loglevel error -y -f xwd_pipe -i "$run/host-screen.xwd" "$run/meeting.png" >/dev/null 2>&1; then
    echo "run-demo: the host's screen with the meeting: $run/meeting.png"
  fi
fi
if [ -n "$guest_pid" ]; then
  control "$guest_host_port" POST send '{"command": "Quit_Meeting"}' >/dev/null 2>&1 || true
  steps=0
  while kill -0 "$guest_pid" 2>/dev/null && [ "$steps" -lt "$leave_wait_steps" ]; do
    steps=$((steps + 1))
    sleep 0.1
  done
  if kill -0 "$guest_pid" 2>/dev/null; then
    echo "run-demo: the demo guest did not end by itself; ending it (see $run/guest/console.log)" >&2
    kill -TERM "$guest_pid" 2>/dev/null || true
  else
    echo "run-demo: the demo guest left the meeting and ended by itself"
  fi
  wait "$guest_pid" 2>/dev/null || true
  guest_pid=""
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
  echo "run-demo: Corandel did not end by itself; ending it (see $run/host/console.log)" >&2
  kill -TERM "$client_pid" 2>/dev/null || true
fi
status=0
wait "$client_pid" 2>/dev/null || status=$?
client_pid=""
# The client ends itself with signal 9 (exit status 137) once it has logged its end.
case "$status" in
  0 | 137) echo "run-demo: Corandel ended${left_alone:+ by itself} (status $status)" ;;
  *) echo "run-demo: Corandel ended with status $status (see $run/host/console.log)" >&2 ;;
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
echo "run-demo: flow log: $(ls "$run"/host/data/Logs/WdSDKLogFlow-* 2>/dev/null | grep -v '\.zip$' | tr '\n' ' ')"
echo "run-demo: console output: $run/host/console.log${guest_seen:+, $run/guest/console.log}"
