#!/bin/sh
# The engine's symbol gate. Debian's webrtc-audio-processing exports webrtc::
# and rtc:: classes (with layouts of their own) and global C functions named
# WebRtc...; an engine library that defines any such symbol could clash with it
# at link time or, worse, silently break the one-definition rule. Fails when
# `nm -C --defined-only` of a library shows one, or when a library calls that
# library's global signal-processing initialiser WebRtcSpl_Init (the engine's
# own is vesmo::InitSignalProcessing).
# One object may hold such names: the classic processors' adapter, the only
# file that includes the library's headers. The weak template and inline
# instances those headers leave there (and their local clones) are the same
# code the library has, so they are allowed in that object alone; a strong
# definition is refused there as everywhere.
#   check-engine-symbols.sh <library>...
#   check-engine-symbols.sh --self-test    (compiles with $CXX, default c++)
set -eu

# A name component webrtc or rtc before "::", or a WebRtc name that is not
# inside a namespace or class of ours.
pattern='(^|[^A-Za-z0-9_:])(webrtc|rtc)::|(^|[^A-Za-z0-9_:~])WebRtc'
# The archive member of the adapter.
adapter_object='classic_apm_adapter.cc.o'

# nm's listing of one library, the offending symbols out, each with why.
offending() {
  awk -v pat="$pattern" -v adapter="$adapter_object" -v lib="$1" '
    BEGIN { member = lib; sub(".*/", "", member) }
    /^$/ { next }
    /^[^ ]+:$/ && $0 !~ /^[0-9A-Fa-f]+ [A-Za-z?-] / { member = substr($0, 1, length($0) - 1); next }
    match($0, /^[0-9A-Fa-f]* *[A-Za-z?-] /) {
      type = substr($0, RLENGTH - 1, 1)
      name = substr($0, RLENGTH + 1)
      if (name !~ pat) next
      # Weak (W, V, w, v), unique (u) and local (lowercase) symbols are
      # header instances; everything else is a strong definition.
      header_instance = (type ~ /^[VvWwu]$/ || type ~ /^[a-z]$/)
      if (header_instance && member == adapter) next
      if (header_instance) print "header instance outside the adapter: " name
      else print "strong definition: " name
    }'
}

check() {
  status=0
  for lib in "$@"; do
    if [ ! -f "$lib" ]; then
      echo "check-engine-symbols: $lib: not built" >&2
      status=1
      continue
    fi
    if ! symbols=$(nm -C --defined-only "$lib" 2>/dev/null); then
      echo "check-engine-symbols: $lib: nm failed" >&2
      status=1
      continue
    fi
    bad=$(printf '%s\n' "$symbols" | offending "$lib")
    if [ -n "$bad" ]; then
      echo "check-engine-symbols: $lib defines symbols that clash with webrtc-audio-processing:" >&2
      printf '%s\n' "$bad" | sort -u | sed 's/^/  /' >&2
      status=1
    fi
    if nm --undefined-only "$lib" 2>/dev/null | grep -qE '[[:space:]]WebRtcSpl_Init$'; then
      echo "check-engine-symbols: $lib calls WebRtcSpl_Init" >&2
      status=1
    fi
  done
  return $status
}

self_test() {
  cxx=${CXX:-c++}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  failures=0
  n=0
  # expected result | case | object name (- for any other) | source
  while IFS='|' read -r expect name object source; do
    n=$((n + 1))
    [ "$object" = "-" ] && object="case$n.cpp"
    mkdir -p "$work/case$n"
    printf '%s\n' "$source" >"$work/case$n/$object"
    "$cxx" -x c++ -c -o "$work/case$n/$object.o" "$work/case$n/$object"
    rm -f "$work/libcase$n.a"
    ar rcs "$work/libcase$n.a" "$work/case$n/$object.o"
    if check "$work/libcase$n.a" 2>/dev/null; then got=pass; else got=fail; fi
    if [ "$got" = "$expect" ]; then
      echo "ok   $name: gate says $got"
    else
      echo "FAIL $name: gate says $got, expected $expect"
      failures=$((failures + 1))
    fi
  done <<'CASES'
fail|a function in namespace webrtc|-|namespace webrtc { void f() {} }
fail|a class with a vtable in namespace rtc|-|namespace rtc { struct E { virtual ~E(); }; E::~E() {} }
fail|an extern-C WebRtc function|-|extern "C" void WebRtcSpl_Init() {}
fail|a global C++ WebRtc function|-|int WebRtc_ReadBuffer(int n) { return n; }
fail|an engine function taking a webrtc type|-|namespace webrtc { struct AudioFrame; } namespace vesmo { void f(webrtc::AudioFrame*) {} }
fail|a call of the library's signal-processing initialiser|-|extern "C" void WebRtcSpl_Init(); namespace vesmo { void InitSignalProcessing() { WebRtcSpl_Init(); } }
pass|engine code with look-alike names|-|namespace vesmo { void WebRtcOpus_EncoderCreate() {} int rtc_count = 1; namespace artc { void g() {} } struct RtpRtcp { virtual ~RtpRtcp(); }; RtpRtcp::~RtpRtcp() {} }
pass|a destructor of an engine class named WebRtc...|-|namespace vesmo { struct WebRtcRTPHeader { ~WebRtcRTPHeader(); }; WebRtcRTPHeader::~WebRtcRTPHeader() {} }
pass|weak template and inline instances of the library headers in the adapter|classic_apm_adapter.cc|namespace webrtc { struct Option { virtual ~Option() {} }; struct Config { template <typename T> void Set(T* t) { p = new Option; (void)t; } ~Config() { delete p; } Option* p = nullptr; }; } namespace vesmo { void Configure() { webrtc::Config c; int x = 0; c.Set(&x); } }
fail|the same header instances in any other object|-|namespace webrtc { struct Option { virtual ~Option() {} }; struct Config { template <typename T> void Set(T* t) { p = new Option; (void)t; } ~Config() { delete p; } Option* p = nullptr; }; } namespace vesmo { void Configure() { webrtc::Config c; int x = 0; c.Set(&x); } }
fail|a strong definition in namespace webrtc in the adapter|classic_apm_adapter.cc|namespace webrtc { void f() {} }
fail|an extern-C WebRtc function in the adapter|classic_apm_adapter.cc|extern "C" void WebRtcAec_Create() {}
fail|a strong rtc:: definition beside header instances in the adapter|classic_apm_adapter.cc|namespace webrtc { struct Option { virtual ~Option() {} }; struct Config { template <typename T> void Set(T* t) { p = new Option; (void)t; } ~Config() { delete p; } Option* p = nullptr; }; } namespace vesmo { void Configure() { webrtc::Config c; int x = 0; c.Set(&x); } } namespace rtc { int count = 1; }
CASES
  if ! check 2>/dev/null "$work/missing.a"; then
    echo "ok   a library that was not built fails the gate"
  else
    echo "FAIL a library that was not built passes the gate"
    failures=$((failures + 1))
  fi
  [ "$failures" -eq 0 ]
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
  exit $?
fi
if [ $# -eq 0 ]; then
  echo "usage: check-engine-symbols.sh <library>... | --self-test" >&2
  exit 2
fi
check "$@"
