#!/usr/bin/env bash
# The list road under Wine, unattended, with the demo key, as one table
# against a server of the test's own (list_road_server.py), on one computer
# (a Wine prefix of its own, so that the highest list version it keeps is
# this table's alone): a list installs; an older genuine list, an expired
# one, one without version or expiry are refused with 7 and nothing of them
# is installed; an endless answer is cut at the listed size; a server that
# drips 50 bytes a second fails within about a minute; an ETag holding a line
# break and a value file holding CR LF never reach a request.
#   list_road_test.sh E2E_DIR BVSTARTUP_EXE WORK_DIR
# Versions are offset by 9e18 so that they lie above any list version the
# prepared prefix may have kept (the fixture signs with the time).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
e2e=$1 exe=$2 work=$3
key=$root/server/demo-key/vendor.pem
base=9000000000000000000

rm -rf "$work"
mkdir -p "$work/sites" "$work/runs"
bash "$root/tests/wine_shard.sh" start "$work/wine" >/dev/null 2>&1 || { echo "no Wine prefix"; exit 1; }
export WINEPREFIX=$work/wine/prefix HOME=$work/wine/home
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  bash "$root/tests/wine_shard.sh" stop "$work/wine" >/dev/null 2>&1
}
trap cleanup EXIT

# site NAME MODE [sign-folder option]...: a copy of the fixture's main site
# without its value file (the wizard then asks the vendor host's folder),
# signed as the options say.
site() {
  local name=$1 mode=$2
  shift 2
  cp -r "$e2e/main-site" "$work/sites/$name"
  rm -f "$work/sites/$name/values/bvstartup.url"
  echo "$mode" > "$work/sites/$name/MODE"
  "$root/server/sign-folder" "$@" "$work/sites/$name/bvfiles/bvstartup" "$key" >/dev/null || exit 1
}
# without NAME LINE: the site's list without its "# LINE: " line, signed again.
without() {
  local files=$work/sites/$1/bvfiles/bvstartup
  grep -v "^# $2: " "$files/sha256sums" > "$files/list" && mv "$files/list" "$files/sha256sums"
  openssl dgst -sha256 -sign "$key" -out "$files/sha256sums.sig" "$files/sha256sums"
}

site v200 plain --version $((base + 200))
site v100 plain --version $((base + 100))
site expired plain --version $((base + 300)) --expires 2026-01-02T00:00:00Z
site noversion plain --version $((base + 400)); without noversion version
site noexpiry plain --version $((base + 400)); without noexpiry expires
site endless endless --version $((base + 200))
site drip drip --version $((base + 200))
site etaglf etag-lf --version $((base + 200))
site crlfvalue plain --version $((base + 200))
printf 'http://127.0.0.1:1/other/\r\nX-Injected: 1\r\n' > "$work/sites/crlfvalue/values/bvstartup.url"

python3 "$root/tests/web/list_road_server.py" "$work/sites" &
server_pid=$!
for _ in $(seq 100); do [ -f "$work/sites/ports" ] && break; sleep 0.1; done
port() { awk -v n="$1" '$1 == n { print $2 }' "$work/sites/ports"; }

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# run NAME: the wizard unattended into a folder of its own; sets status and
# seconds.
# The folder is named through Wine's Z: drive (the whole file system):
# winepath, started beside seven other Wine programs, has once answered
# nothing, and the case then ran with an empty --folder=.
run() {
  local name=$1 folder=$work/runs/$1
  mkdir -p "$folder"
  local start=$SECONDS install="$folder/install"
  (cd "$folder" && timeout 150 wine "$exe" -L --auto "--folder=Z:${install//\//\\}" \
    "--vendor-host=127.0.0.1:$(port "$name")" >"$folder/output.txt" 2>&1)
  status=$?
  seconds=$((SECONDS - start))
}

# installed NAME: how many files of the batch are in its folder.
installed() { find "$work/runs/$1/install" -maxdepth 1 -type f 2>/dev/null | wc -l; }

# Each case runs in the background, its status and time in runs/NAME.result.
cases=()
start_case() {
  (
    run "$1"
    echo "$status $seconds" > "$work/runs/$1.result"
  ) &
  cases+=($!)
}

# The drip takes a minute: it starts at once and the rest run beside it.
# The newer list goes first: the older one must meet its version kept; the
# other cases do not depend on the order.
start_case drip
start_case v200
wait "$!"
for name in v100 expired noversion noexpiry endless etaglf crlfvalue; do start_case "$name"; done
for pid in "${cases[@]}"; do wait "$pid"; done

# name | expected status | what must be in the output
table=(
  "v200|0|"
  "v100|7|the vendor's list of files is older than one this computer has already used (version $((base + 100)) < $((base + 200)))"
  "expired|7|the vendor's list of files expired on 2026-01-02 (this computer's clock says "
  "noversion|7|the vendor's list of files says no version"
  "noexpiry|7|the vendor's list of files says no expiry"
  "endless|4,7|"
  "etaglf|4,7|"
  "crlfvalue|0|"
  "drip|4,7|"
)
for row in "${table[@]}"; do
  IFS='|' read -r name want text <<<"$row"
  read -r status seconds < "$work/runs/$name.result" || status=none
  out=$(cat "$work/runs/$name/output.txt")
  echo "$name: status $status in ${seconds}s, $(installed "$name") files installed"
  [[ ",$want," == *",$status,"* ]] || fail "$name: status $status, not $want: $(tail -5 <<<"$out")"
  [ -z "$text" ] || grep -qF -- "$text" <<<"$out" || fail "$name: the output does not say: $text"
  case "$want" in
    7) [ "$(installed "$name")" = 0 ] || fail "$name: files were installed from a refused list" ;;
  esac
done

# Nothing over its listed size was left of the endless answers.
while read -r _ size file; do
  for f in "$work/runs/endless/install/$file" "$work/runs/endless/install/$file.part"; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" -gt "$size" ] && fail "endless: $f holds more than $size bytes"
  done
done < <(grep '^# size: ' "$work/sites/endless/bvfiles/bvstartup/sha256sums")

# No injected line and no If-Range ever reached the server; the value file
# with CR LF fell back to the vendor host's folder.
grep -q 'X-Injected' "$work/sites/etaglf.log" "$work/sites/crlfvalue.log" && fail "a line of the server's choosing reached a request"
grep -qi '^If-Range' "$work/sites/etaglf.log" && fail "etaglf: the ETag went back to the server"
grep -q '/other/' "$work/sites/crlfvalue.log" && fail "crlfvalue: the value file's address was used"
grep -q '^GET /bvfiles/bvstartup/' "$work/sites/crlfvalue.log" || fail "crlfvalue: nothing was fetched from the fallback folder"
echo "etaglf: $(grep -c '^GET ' "$work/sites/etaglf.log") requests; crlfvalue: $(grep -c '^GET ' "$work/sites/crlfvalue.log") requests"

read -r status seconds < "$work/runs/drip.result"
[ "$seconds" -le 100 ] || fail "drip: took ${seconds}s"
grep -q 'Too slow' "$work/runs/drip/"BVSTARTUP_*.txt 2>/dev/null || grep -q 'Too slow' "$work/runs/drip/output.txt" ||
  fail "drip: neither output nor log names the rate"

[ "$failures" = 0 ] && echo "all cases as expected"
exit $((failures > 0))
