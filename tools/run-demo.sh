#!/bin/sh
# Starts Corandel the way the host does: the launch record, base64-encoded, as
# the one argument.
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
record=$(base64 -w0 "$here/demo/launch-record.json")
exec "$build/bin/Corandel" "$record"
