# The prefix's Bluetooth for the service under Wine, before it starts: the BLE library stand-in
# vxble.dll beside corvane.exe, and a radio. Wine 8 has none: its BluetoothApis.dll leaves the
# radio calls unimplemented, and SetupDi finds no Bluetooth port. So the stand-in
# BluetoothApis.dll goes into the system folder, loaded as native instead of Wine's own, and a
# Bluetooth port device interface is registered where Wine's SetupDi reads device interfaces
# (DeviceClasses\{interface}\<link>\#, linked, for a device under Enum with its class). Sourced
# by scripts/windows-smoke.sh before the first net start (uses its run and expect_rc).

cp "$build/bin/vxble.dll" "$program_dir/vxble.dll"
# In place of Wine's own file (bluetoothapis.dll in lower case): two names that differ in case
# alone would leave the choice between them to Wine's file lookup.
cp "$build/bin/BluetoothApis.dll" "$WINEPREFIX/drive_c/windows/system32/bluetoothapis.dll"
# Loaded as native, not as Wine's builtin: for corvane.exe in the registry (a service gets its
# environment from services.exe, not from net start) and for this shell's Wine programs in
# WINEDLLOVERRIDES. Wine 8 already prefers a real DLL in the system folder; another Wine may not.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}bluetoothapis=n"
run reg add 'HKCU\Software\Wine\AppDefaults\corvane.exe\DllOverrides' /v bluetoothapis /t REG_SZ /d native /f
expect_rc 0 "the native override of BluetoothApis.dll"

ble_port_class='{0850302A-B344-4FDA-9BE9-90576B8D46F0}'
ble_instance='ROOT\BTHSTANDIN\0000'
ble_link="\\\\?\\ROOT#BTHSTANDIN#0000#${ble_port_class,,}"
ble_iface_key="HKLM\\System\\CurrentControlSet\\Control\\DeviceClasses\\$ble_port_class\\##?#ROOT#BTHSTANDIN#0000#${ble_port_class,,}"
run reg add "HKLM\\System\\CurrentControlSet\\Enum\\$ble_instance" /v ClassGUID /t REG_SZ \
  /d '{e0cbf06c-cd8b-4647-bb8a-263b43f0f974}' /f
expect_rc 0 "the Bluetooth radio's device"
run reg add "$ble_iface_key" /v DeviceInstance /t REG_SZ /d "$ble_instance" /f
expect_rc 0 "the Bluetooth port interface"
run reg add "$ble_iface_key\\#" /v SymbolicLink /t REG_SZ /d "$ble_link" /f
expect_rc 0 "the Bluetooth port interface's link"
run reg add "$ble_iface_key\\#\\Control" /v Linked /t REG_DWORD /d 1 /f
expect_rc 0 "the Bluetooth port interface, linked"
echo "vxble.dll beside corvane.exe; a Bluetooth port and the radio stand-in BluetoothApis.dll in the prefix"
