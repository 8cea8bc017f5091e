#!/usr/bin/env bash
# The wizard's run against a system bus that takes connections and never answers (a socket of
# our own that nobody reads): the demo's wizard (pelmo-upgrader-demo --auto, under Xvfb) must
# still upgrade its card, within a few seconds more than a run needs, with one log line saying
# there is no sleep lock. A run that waits on such a bus for good ends at the check's time limit
# and fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(cd "${BUILD_DIR:-build}" && pwd)"
demo="$build/bin/pelmo-upgrader-demo"
limit=${PELMO_SILENT_BUS_LIMIT:-120}
for tool in xvfb-run python3; do
  command -v "$tool" >/dev/null || { echo "silent_bus: skipped, $tool is missing"; exit 0; }
done
[ -x "$demo" ] || { echo "silent_bus: $demo is not built"; exit 1; }

work="$(mktemp -d /tmp/pelmo-silent-bus-XXXXXX)"
listener=""
cleanup() {
  if [ -n "$listener" ]; then kill "$listener" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
chmod 700 "$work"

# The bus: it listens, and the connections it is offered stay in its queue unread.
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
s.listen(64)
print("listening", flush=True)
time.sleep(3600)
' "$work/bus" >"$work/listener.log" &
listener=$!
for _ in $(seq 100); do grep -q listening "$work/listener.log" 2>/dev/null && break; sleep 0.05; done
grep -q listening "$work/listener.log" || { echo "silent_bus: the socket does not listen"; exit 1; }

mkdir -m 700 "$work/runtime" "$work/state"
start=$SECONDS
status=0
DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus" XDG_RUNTIME_DIR="$work/runtime" \
  XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=xcb \
  timeout "$limit" xvfb-run -a -s "-screen 0 1280x1024x24" "$demo" --auto --out "$work/demo" \
  >"$work/demo.log" 2>&1 || status=$?
[ -z "${PELMO_SILENT_BUS_SHOW:-}" ] || cat "$work/demo.log"
took=$((SECONDS - start))
if [ "$status" = 124 ]; then
  tail -n 20 "$work/demo.log"
  echo "silent_bus: the wizard's run still waits after ${limit}s"
  exit 1
fi
[ "$status" = 0 ] || { tail -n 40 "$work/demo.log"; echo "silent_bus: the demo failed ($status)"; exit 1; }
lines=$(grep -c 'no logind inhibitor lock' "$work/demo.log" || true)
[ "$lines" = 1 ] || { cat "$work/demo.log"; echo "silent_bus: $lines log lines about the lock, not 1"; exit 1; }
grep -q '^  ~ zulp.xml' "$work/demo.log" || { cat "$work/demo.log"; echo "silent_bus: the card was not upgraded"; exit 1; }
echo "silent_bus: the run ended in ${took}s, the card upgraded; $(grep 'no logind inhibitor lock' "$work/demo.log" | sed 's/^pelmo-upgrader: //')"
