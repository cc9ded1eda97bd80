# A phone over BLE to the service under Wine, driven from Linux: vxble.dll, the service's BLE
# library under Wine, listens on loopback TCP 45470 (HKLM\SOFTWARE\Tovrel\BleStandIn LinkPort
# absent); a Linux corvane-phone run --link 127.0.0.1:45470 says hello and keys its session, the
# stream channel's device list (0x4101) holds it, its keyed status query is answered, and the
# service reaches it over the active channel that vxble.dll opens to the phone's own port. The
# phone's logon is relayed to a Linux corvane-logon, whose report leaves the audit row (event 101,
# dev_type 2) in the prefix's audit database, read on Linux with corvane-ctl. Then the phone
# leaves and the device's offline test comes due; what Wine cannot show of it is said. Sourced by
# scripts/windows-smoke.sh while the service runs (uses its run, fail, tovrel_value, logs).
# The Linux programs come from the default tree: $CORVANE_LINUX_BIN, default build/default/bin.

ble_bin=${CORVANE_LINUX_BIN:-$PWD/build/default/bin}
for tool in corvane-phone corvane-logon corvane-ctl; do
  [[ -x $ble_bin/$tool ]] ||
    fail "the BLE scene needs the Linux $tool in $ble_bin: build the default tree first (cmake --build build/default), or set CORVANE_LINUX_BIN"
done
ble_dir=$logs/ble
mkdir -p "$ble_dir/phone-root" "$ble_dir/audit-root/var/lib/corvane"
ble_phone_log=$ble_dir/phone.log
ble_logon_log=$ble_dir/logon.log
ble_pids=()
ble_fail() {
  echo "--- phone"; cat "$ble_phone_log" 2>/dev/null || true
  echo "--- logon component"; cat "$ble_logon_log" 2>/dev/null || true
  echo "--- event log"; tail -20 "$WINEPREFIX/drive_c/windows/system32/Zentik.Log" 2>/dev/null || true
  kill "${ble_pids[@]}" 2>/dev/null || true
  fail "$@"
}
ble_wait() {  # SECONDS COMMAND...: true once COMMAND succeeds
  local tries=$(( $1 * 10 )); shift
  for _ in $(seq 1 "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}
# The Linux programs: the phone and the logon component with a state root of their own; the
# control tool reads the prefix's audit folder through a state root whose program-data folder
# holds it.
ble_phone() { CORVANE_ROOT=$ble_dir/phone-root "$ble_bin/corvane-phone" "$@"; }
ble_ctl() { CORVANE_ROOT=$ble_dir/audit-root "$ble_bin/corvane-ctl" "$@"; }
ln -sfn "$WINEPREFIX/drive_c/ProgramData/Corvane" "$ble_dir/audit-root/var/lib/corvane/Corvane"
ble_listening() { (exec 3<>/dev/tcp/127.0.0.1/45470) 2>/dev/null; }
hexof() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
ble_slot() { local h; h=$(hexof "$1"); printf '%s%0*d' "$h" $(( 80 - ${#h} )) 0; }

# The radio stand-in and a Bluetooth port in the prefix: the service starts its BLE service.
ble_wait 15 ble_listening || ble_fail "vxble.dll does not listen on 127.0.0.1:45470: the service found no radio, or no library"
ble_ctl ble-status >"$ble_dir/status" || ble_fail "ble-status: $(cat "$ble_dir/status")"
host=$(tovrel_value HostGUID)
grep -qix "flags=0x00000002 ble-service=running host-guid=$host" "$ble_dir/status" ||
  ble_fail "the BLE status is not the running service's: $(cat "$ble_dir/status")"
echo "the service under Wine found the radio stand-in and runs its BLE service on vxble.dll: $(cat "$ble_dir/status")"

CORVANE_ROOT=$ble_dir/phone-root "$ble_bin/corvane-logon" --tcp 6001 --udp 6000 --computer WINEPC >"$ble_logon_log" 2>&1 &
ble_pids+=($!)
ble_wait 10 grep -q "forwarding on: reply code=0xc002 length=0 status=0x00000000" "$ble_logon_log" ||
  ble_fail "the logon component did not announce itself to the service"

ble_phone run phone-w --name "Wine phone" --rssi -58 --link 127.0.0.1:45470 >"$ble_phone_log" 2>&1 &
ble_pids+=($!)
ble_wait 20 grep -q "hello ok" "$ble_phone_log" || ble_fail "no hello through vxble.dll"
grep -qiF "hello ok: host $host " "$ble_phone_log" || ble_fail "the hello reply lacks the host GUID $host"
echo "a Linux phone said hello through vxble.dll and unwrapped its session key: $(grep -m1 "hello ok" "$ble_phone_log")"
ble_phone phone-w status >"$ble_dir/out" || ble_fail "the phone's keyed status query: $(cat "$ble_dir/out")"
grep -qx "status 0x00000000" "$ble_dir/out" || ble_fail "keyed status reply: $(cat "$ble_dir/out")"
echo "its keyed status query was answered: $(tr '\n' ' ' <"$ble_dir/out")"

ble_ctl stream 0x4101 >"$ble_dir/out" || ble_fail "the device list: $(cat "$ble_dir/out")"
grep -q "^reply code=0xc101 length=[0-9]* status=0x00000000 payload=0100$(ble_slot phone-w)" "$ble_dir/out" ||
  ble_fail "the device list does not hold phone-w: $(cat "$ble_dir/out")"
echo "the stream channel's device list (0x4101) holds phone-w"
ble_ctl stream 0x5111 0 "$(ble_slot phone-w)" >"$ble_dir/out" || ble_fail "session report: $(cat "$ble_dir/out")"
grep -q "^reply code=0xd111 length=0 status=0x00000000 payload=$" "$ble_dir/out" ||
  ble_fail "the session report did not reach the phone: $(cat "$ble_dir/out")"
echo "the service reached the phone over the active channel vxble.dll opened to the phone's port"

# The phone's logon: relayed to the logon component, whose report lands in the audit database.
ble_phone phone-w logon anna WINEDOM --option 1 --delay 2 >"$ble_dir/out" || ble_fail "logon: $(cat "$ble_dir/out")"
grep -qx "status 0x00000000" "$ble_dir/out" || ble_fail "logon reply: $(cat "$ble_dir/out")"
ble_wait 10 grep -q "reported the result to the service: code=0xb013 length=0 status=0x00000000" "$ble_logon_log" ||
  ble_fail "the logon component's report was not accepted"
ble_audit_row() {
  ble_ctl audit --csv 2>/dev/null | awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    { print $col["event_type"], $col["user_name"], $col["logon_server"], $col["dev_type"], $col["dev_guid"], $col["logon_option"], $col["logon_param"] }' \
    >"$ble_dir/audit"
  grep -qx "101 anna WINEDOM 2 phone-w 1 2" "$ble_dir/audit"
}
ble_wait 10 ble_audit_row || ble_fail "no audit row of the phone's logon in the prefix: $(cat "$ble_dir/audit")"
echo "the relayed logon's audit row, read on Linux from the prefix's database: $(grep -m1 "^101 anna WINEDOM 2 " "$ble_dir/audit")"

# Wine's session manager has no sessions: the phone's list of its user's sessions is empty.
ble_phone phone-w sessions >"$ble_dir/out" || ble_fail "sessions: $(cat "$ble_dir/out")"
grep -qx "sessions 0" "$ble_dir/out" || ble_fail "the phone's session list: $(cat "$ble_dir/out")"
echo "Wine cannot show: anna's console session (WTSEnumerateSessionsW answers no sessions, so the phone lists none)"

# The phone leaves: its link drops, the device list no longer holds it, and once the option's
# 2 s have passed the device's offline test looks for anna's session to lock. Under Wine it finds
# none, so no lock is taken: no "Lock" line in the event log and no audit row beyond the logon.
ble_log=$WINEPREFIX/drive_c/windows/system32/Zentik.Log
ble_phone phone-w away >"$ble_dir/out" || ble_fail "away: $(cat "$ble_dir/out")"
ble_gone() {
  ble_ctl stream 0x4101 >"$ble_dir/out" 2>&1 && ! grep -q "$(ble_slot phone-w)" "$ble_dir/out"
}
ble_wait 10 ble_gone || ble_fail "the device list still holds the phone after it left: $(cat "$ble_dir/out")"
echo "the phone left: the device list no longer holds it"
sleep 4
ble_ctl audit --csv >"$ble_dir/audit-all" 2>&1 || ble_fail "audit: $(cat "$ble_dir/audit-all")"
grep -q ",phone-w," "$ble_dir/audit-all" || ble_fail "the audit rows of phone-w are gone"
if grep -v ",101,EVENT_TYPE_VSC_LOGON," "$ble_dir/audit-all" | grep -q ",phone-w,"; then
  ble_fail "an audit row for phone-w beyond its logon although Wine has no session: $(grep ",phone-w," "$ble_dir/audit-all")"
fi
if grep -a "Wine phone" "$ble_log" | grep -aqv "|Logon|"; then
  ble_fail "an event line for the phone beyond its logon: $(grep -a "Wine phone" "$ble_log")"
fi
run sc query Corvane
expect_out 'STATE +: 4' "the service after the phone's offline test"
echo "the option's 2 s offline delay has passed and the service still runs; it took no action: no event line"
echo "  and no audit row beyond the logon. Wine cannot show the offline lock itself: the offline test finds no"
echo "  session of anna (WTSEnumerateSessionsW answers none, and WTSDisconnectSession is a stub that answers"
echo "  TRUE), so the lock, its event line and its audit row are checked on Linux only"

# The phone comes back: a fresh hello through vxble.dll, and the device list holds it again.
ble_phone phone-w back >"$ble_dir/out" || ble_fail "back: $(cat "$ble_dir/out")"
[[ $(grep -c "hello ok" "$ble_phone_log") -ge 2 ]] || ble_fail "no second hello after the phone came back"
ble_ctl stream 0x4101 >"$ble_dir/out" || ble_fail "the device list: $(cat "$ble_dir/out")"
grep -q "$(ble_slot phone-w)" "$ble_dir/out" || ble_fail "the device list lacks the returned phone: $(cat "$ble_dir/out")"
echo "the phone came back: a second hello through vxble.dll, listed again"

kill "${ble_pids[@]}" 2>/dev/null || true
wait "${ble_pids[@]}" 2>/dev/null || true
