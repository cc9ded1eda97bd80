#!/usr/bin/env bash
# The BLE library stand-in over loopback TCP, in a network namespace of its own: the service's
# library listens on $CORVANE_BLE_LINK_PORT instead of its Unix-domain socket, and a phone run
# with --link 127.0.0.1:PORT says hello and keys its session on the passive channel, sends its
# signal, answers a session report and a token command that the library brings over the active
# channel to the phone's own loopback port, and obeys the command line's verbs as any phone does.
# Exits 77 (skipped) when no network namespace can be made.
set -euo pipefail
# shellcheck source=tests/support/scene_netns.sh
source "$(dirname "$0")/../support/scene_netns.sh"

corvane=$1
ctl=$2
phone=$3
export CORVANE_ROOT=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$CORVANE_ROOT"' EXIT
out=$CORVANE_ROOT/out
fail() {
  echo "FAIL: $*"
  echo "--- last output"; cat "$out" 2>/dev/null || true
  echo "--- phone"; cat "$CORVANE_ROOT/phone.log" 2>/dev/null || true
  echo "--- service"; cat "$CORVANE_ROOT/service.log" 2>/dev/null || true
  exit 1
}
wait_for() {  # wait_for SECONDS COMMAND...
  local tries=$(( $1 * 20 )); shift
  for _ in $(seq 1 "$tries"); do "$@" && return 0; sleep 0.05; done
  return 1
}
hexof() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
slot() { local h; h=$(hexof "$1"); printf '%s%0*d' "$h" $(( 80 - ${#h} )) 0; }
link_port=45470
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$link_port") 2>/dev/null; }

CORVANE_BLE_LINK_PORT=$link_port "$corvane" >"$CORVANE_ROOT/service.log" 2>&1 &
wait_running "$ctl" || fail "service did not report RUNNING"
wait_for 10 listening || fail "the library does not listen on 127.0.0.1:$link_port"
test ! -e "$CORVANE_ROOT/run/corvane/ble/host.sock" || fail "the library made its Unix-domain socket too"
"$ctl" session logon anna CORP >/dev/null

# A bad --link is refused before anything runs.
for bad in 10.0.0.1:45470 127.0.0.1:0 127.0.0.1:65536 127.0.0.1 ''; do
  "$phone" run phone-1 --link "$bad" >"$out" 2>&1 && fail "--link '$bad' was taken"
  grep -q "bad --link" "$out" || fail "--link '$bad' was not refused with its reason"
done

"$phone" run phone-1 --name "Anna's phone" --rssi -61 --link "127.0.0.1:$link_port" >"$CORVANE_ROOT/phone.log" 2>&1 &
wait_for 20 grep -q "hello ok" "$CORVANE_ROOT/phone.log" || fail "no hello over TCP"
grep -q "^link 127.0.0.1:$link_port, active channel on 127.0.0.1:[0-9]*$" "$CORVANE_ROOT/phone.log" ||
  fail "the phone did not name its own port"

# The keyed passive channel: the phone's status query and its user's sessions.
"$phone" phone-1 status >"$out" || fail "status"
grep -qx "status 0x00000000" "$out" || fail "status reply"
"$phone" phone-1 sessions >"$out" || fail "sessions"
grep -q "^session anna@CORP state " "$out" || fail "anna's session is not listed to the phone"

# The phone list shows the phone with its signal, which came over the signal stream.
wait_for 10 bash -c "'$ctl' stream 0x4101 | grep -q '$(slot phone-1)'" || fail "the phone is not listed"
"$ctl" stream 0x4101 >"$out" || fail "phone list"
grep -q "^reply code=0xc101 length=[0-9]* status=0x00000000 payload=0100$(slot phone-1)" "$out" || fail "phone list reply"

# The active channel: a session report reaches the phone keyed, and a token command comes back
# with the phone's own answer.
"$ctl" stream 0x5111 0 "$(slot phone-1)" >"$out" || fail "session report"
grep -q "^reply code=0xd111 length=0 status=0x00000000 payload=$" "$out" || fail "session report to the phone"
"$ctl" stream 0x5101 0 "$(slot phone-1)0170000000000000" >"$out" && fail "token command succeeded"
grep -q "^reply code=0xf001 length=0 status=0x80090029 " "$out" || fail "token command to the phone"

# Away and back: the link drops and the phone says hello again over TCP.
"$phone" phone-1 away >"$out" || fail "away"
"$phone" phone-1 back >"$out" || fail "back"
grep -qx "connected" "$out" || fail "the phone did not reconnect over TCP"
test "$(grep -c "hello ok" "$CORVANE_ROOT/phone.log")" -ge 2 || fail "no second hello"

"$ctl" stop >/dev/null || fail "stop"
echo "BLE over loopback TCP: all checks passed"
