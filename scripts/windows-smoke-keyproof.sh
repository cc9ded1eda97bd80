# The companion CSP's stand-in as a real CryptoAPI provider under Wine, and the service's key
# proof through it. Sourced by scripts/windows-smoke.sh: keyproof_install before `net start`
# (the provider DLL and the tools beside corvane.exe, the provider registered, the LAN phone
# paired, the certificates and containers in the key store, the authority in the Root store),
# keyproof_scene while the service runs (uses the smoke's run, expect_out and fail).
# Certificates and keys are made on Linux with openssl; the LAN phone is the Linux
# corvane-lanphone from the default Linux tree (CORVANE_LINUX_BIN, default build/default/bin).

keyproof_device='{3F2504E0-4F89-11D3-9A0C-0305E82C3301}'
keyproof_provider_key='HKLM\SOFTWARE\Microsoft\Cryptography\Defaults\Provider\Tovrel pkcs11 CSP'
keyproof_linux_bin=${CORVANE_LINUX_BIN:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/default/bin}

keyproof_cert() {  # NAME UPN: NAME.key and NAME.pem, issued by the smoke's authority for client logon
  openssl req -new -newkey rsa:2048 -nodes -keyout "$keyproof_dir/$1.key" -subj "/CN=$1" \
    -out "$keyproof_dir/$1.csr" 2>/dev/null || fail "openssl cannot make the request of $1"
  printf '%s\n' "subjectAltName=otherName:1.3.6.1.4.1.311.20.2.3;UTF8:$2" "extendedKeyUsage=clientAuth" \
    "keyUsage=critical,digitalSignature,keyEncipherment" >"$keyproof_dir/$1.ext"
  openssl x509 -req -in "$keyproof_dir/$1.csr" -CA "$keyproof_dir/ca.pem" -CAkey "$keyproof_dir/ca.key" \
    -CAcreateserial -days 30 -extfile "$keyproof_dir/$1.ext" -out "$keyproof_dir/$1.pem" 2>/dev/null ||
    fail "openssl cannot issue the certificate of $1"
}
keyproof_container() {  # NAME KEY CERT: a container of the paired phone in the stand-in's key store
  local folder=$WINEPREFIX/drive_c/ProgramData/Corvane/csp/$keyproof_device/$1
  mkdir -p "$folder"
  cp "$2" "$folder/key.pem"
  cp "$3" "$folder/cert.pem"
}

keyproof_install() {
  echo "=== windows: the CSP stand-in registered with CryptoAPI ==="
  keyproof_dir=$(mktemp -d)
  cp "$build/bin/TovrelCsp.dll" "$build/bin/corvane-keyproof.exe" "$build/bin/corvane-certs.exe" "$program_dir/"
  run reg add "$keyproof_provider_key" /v 'Image Path' /t REG_SZ /d 'C:\Program Files\Corvane\TovrelCsp.dll' /f
  expect_rc 0 "registering the provider's image path"
  run reg add "$keyproof_provider_key" /v Type /t REG_DWORD /d 1 /f
  expect_rc 0 "registering the provider's type"
  # The LAN phone is paired before the service starts, which reads the paired list once.
  run reg add "HKLM\\SOFTWARE\\Tovrel\\Pair\\$keyproof_device" /f
  expect_rc 0 "pairing the LAN phone"

  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keyproof_dir/ca.key" -subj "/CN=Corvane Smoke Authority" \
    -days 30 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -out "$keyproof_dir/ca.pem" 2>/dev/null || fail "openssl cannot make the authority"
  keyproof_cert anna anna@winedom.test
  keyproof_cert bob bob@winedom.test
  # Another key of the certificate's own size: only the signature can tell it from the right one.
  openssl genrsa -out "$keyproof_dir/other.key" 2048 2>/dev/null || fail "openssl cannot make a key"
  keyproof_container anna "$keyproof_dir/anna.key" "$keyproof_dir/anna.pem"
  keyproof_container bob "$keyproof_dir/bob.key" "$keyproof_dir/bob.pem"
  keyproof_container mismatch "$keyproof_dir/other.key" "$keyproof_dir/anna.pem"
  openssl x509 -in "$keyproof_dir/ca.pem" -outform DER -out "$keyproof_dir/ca.der"
  cp "$keyproof_dir/ca.der" "$WINEPREFIX/drive_c/corvane-smoke-ca.der"
  run "$program_dir/corvane-certs.exe" add root 'C:\corvane-smoke-ca.der'
  expect_rc 0 "corvane-certs add root"
  run "$program_dir/corvane-certs.exe" list root
  expect_out "Corvane Smoke Authority $(openssl x509 -in "$keyproof_dir/ca.pem" -noout -fingerprint -sha1 |
    sed 's/.*=//; s/://g')" "the authority listed in the Root store with its thumbprint"
  # And in NTAuth, as for smart-card logon on a domain; under Wine 8 no policy consults that store.
  run "$program_dir/corvane-certs.exe" add ntauth 'C:\corvane-smoke-ca.der'
  expect_rc 0 "corvane-certs add ntauth"
  run "$program_dir/corvane-certs.exe" list ntauth
  expect_out "^Corvane Smoke Authority [0-9A-F]{40}$" "the authority listed in the NTAuth store"
  echo "provider registered, phone $keyproof_device paired, authority in the Root and NTAuth stores"
}

keyproof_status() {  # the status word printed by corvane-keyproof
  tr -d '\r' <"$out" | sed -n 's/^status=\(0x[0-9A-F]*\).*/\1/p'
}
keyproof_run() {  # CONTAINER-NAME UPN | --possession CONTAINER-NAME
  if [[ $1 == --possession ]]; then
    run "$program_dir/corvane-keyproof.exe" --possession "\\\\?\\$keyproof_device\\$2"
  else
    run "$program_dir/corvane-keyproof.exe" "\\\\?\\$keyproof_device\\$1" "$2"
  fi
}

keyproof_scene() {
  echo "=== windows: the key proof through the registered CSP ==="
  # The name read through the provider; the proof then stops at the NT authentication policy.
  keyproof_run anna anna@winedom.test
  expect_out '^status=0x[0-9A-F]{8} upn=anna@winedom\.test$' "the principal name read through the provider"
  local policy
  policy=$(keyproof_status)
  case $policy in
    0x20000003|0x8009001D|0x80090016|0x8009000D|0x80090011|0x80090354|0x80090355)
      fail "anna's own certificate gave $policy" ;;
  esac
  echo "anna's certificate read through the provider: upn=anna@winedom.test; the whole proof answers $policy"
  if [[ $policy == 0x00000002 || $policy == 0x800B010B ]]; then
    echo "  (Wine 8 leaves CertVerifyCertificateChainPolicy with CERT_CHAIN_POLICY_NT_AUTH unimplemented: it"
    echo "   logs 'unimplemented for 6', finds no policy function for that OID and fails with"
    echo "   ERROR_FILE_NOT_FOUND (0x00000002); it consults no NTAuth store. A policy call that failed with no"
    echo "   error at all would be refused as TRUST_E_FAIL (0x800B010B). The chain to the authority in Root"
    echo "   was built and trusted (else 0x80090354). Wine cannot show the whole proof succeed; the proof of"
    echo "   possession is shown on its own below)"
  elif [[ $policy != 0x00000000 ]]; then
    fail "anna's own certificate gave $policy, neither a pass nor the refusal of an unchecked policy"
  fi

  keyproof_run bob anna@winedom.test
  expect_out '^status=0x20000003 upn=bob@winedom\.test$' "another user's certificate"
  echo "another user's certificate: 0x20000003 (the name match, before the chain)"

  keyproof_run missing anna@winedom.test
  [[ $rc -ne 0 ]] || fail "a missing container passed"
  expect_out '^status=0x80090016 upn=$' "a missing container gives the provider's NTE_BAD_KEYSET"
  echo "a missing container: the provider's 0x80090016 (NTE_BAD_KEYSET)"

  keyproof_run --possession anna
  expect_rc 0 "the proof of possession with the container's own key"
  expect_out '^status=0x00000000$' "the proof of possession with the container's own key"
  keyproof_run --possession mismatch
  expect_out '^status=0x20000002$' "the proof of possession with another key of the same size"
  echo "proof of possession: 0 for the container's own key, 0x20000002 for another key of its size"

  echo "=== windows: a LAN phone's remote logoff (0x3015) through the registered CSP ==="
  local lanphone=$keyproof_linux_bin/corvane-lanphone
  [[ -x $lanphone ]] || fail "no $lanphone: build the default Linux tree first, or set CORVANE_LINUX_BIN"
  local reply=$logs/keyproof-lanphone.out
  "$lanphone" logoff "$keyproof_device" anna --wait 3000 >"$reply" 2>&1 || true
  grep -q 'logoff reply from .*status=0x20000013' "$reply" ||
    { cat "$reply"; fail "no 0x20000013 reply to the LAN phone's remote logoff"; }
  echo "remote logoff of anna from the LAN phone: $(grep -o 'status=0x[0-9a-f]*' "$reply" | head -1) (no session)"
  echo "  (the service read the certificate through the registered provider, or it would not have answered;"
  echo "   Wine 8 has no sessions: WTSEnumerateSessionsW lists none, so the logoff itself cannot be shown)"
  rm -rf "$keyproof_dir"
}
