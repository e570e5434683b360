#!/usr/bin/env bash
# The archive commands against their peers, in one run:
#  1. dump of every shared sample (34 files) in one process, against the Rust
#     evtx_dump run once per file and evtxexport (libevtx-utils) once per
#     file: whole-process records/s by wall time (aims: 2x and 30x).
#  2. dump --format json of one large file (MIB MiB grown from a sample with
#     evtx_grow) against evtx_dump -o jsonl, each with 1 and 2 threads.
#  3. forward of the records of a grown file (FORWARD_MIB MiB, about a million
#     records by default) to the test bulk endpoint (bench_bulk_receiver),
#     against the service reading the same file as a channel into the same
#     endpoint: records/s of each.
# evtx_dump is the peer built by `bash ../shared/anchors/evtx_dump/build.sh OUTDIR`;
# give it as EVTX_DUMP=OUTDIR/evtx_dump (default build/anchors/evtx_dump/evtx_dump).
# Without it, its rows say so and the rest runs.
#
# usage: [MIB=256] [FORWARD_MIB=512] [REPEAT=3] [EVTX_DUMP=path] bench/archives.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
shared=${ZOR_SHARED_DIR:-../shared}
samples=$shared/evtx-samples
MIB=${MIB:-256}
FORWARD_MIB=${FORWARD_MIB:-512}
REPEAT=${REPEAT:-3}
EVTX_DUMP=${EVTX_DUMP:-build/anchors/evtx_dump/evtx_dump}
binary=$build/bin/zor-event-exporter
grow=$build/tests/evtx_grow
receiver=$build/bench/bench_bulk_receiver
if [[ $build == build/release && ! ( -x $binary && -x $grow && -x $receiver ) ]]; then
  ZOR_TARGETS="zor-event-exporter evtx_grow bench_bulk_receiver" bash scripts/build.sh release
fi
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

have_evtx_dump=0
if [[ -x $EVTX_DUMP ]]; then
  have_evtx_dump=1
else
  echo "evtx_dump: not found at $EVTX_DUMP (build it with: bash $shared/anchors/evtx_dump/build.sh OUTDIR," \
    "then EVTX_DUMP=OUTDIR/evtx_dump); its rows are left out"
fi
have_evtxexport=0
command -v evtxexport >/dev/null && have_evtxexport=1 || echo "evtxexport: not installed (libevtx-utils); its row is left out"

# best_wall COMMAND...: the best wall seconds of REPEAT runs of a shell command.
best_wall() {
  local best=""
  for _ in $(seq "$REPEAT"); do
    /usr/bin/time -o "$tmp/time" -f "%e" bash -c "$1" >/dev/null 2>&1 || true
    local w
    w=$(cat "$tmp/time" | tail -1)
    if [[ -z $best ]] || awk -v a="$w" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$w; fi
  done
  echo "$best"
}
row() { awk -v n="$1" -v w="$2" -v r="$3" 'BEGIN {printf "%-34s %10.3f %14.0f\n", n, w, r / w}'; }
header() { printf '%-34s %10s %14s\n' run "wall s" "records/s"; }
# peer_row LABEL OURS_WALL AIM COMMAND: the peer's best run, and ours against it.
peer_row() {
  local w
  w=$(best_wall "$4")
  row "$1" "$w" "$records"
  awk -v a="$w" -v b="$2" -v aim="$3" -v n="$1" 'BEGIN {printf "   ours against %s: %.2fx (aim: %s)\n", n, a / b, aim}'
}

# ---- 1. the samples, one process against one per file ----------------------------
mapfile -t files < <(ls "$samples"/*.evtx | sort)
records=$("$binary" dump "$samples" 2>&1 >/dev/null | awk '/ records$/ {print $1}' || true)
echo
echo "1. dump of ${#files[@]} samples ($records records), one process against one process per file"
header
ours=$(best_wall "'$binary' dump '$samples'")
row "ours (one process)" "$ours" "$records"
((have_evtx_dump)) && peer_row "evtx_dump (per file)" "$ours" 2x \
  "for f in ${files[*]@Q}; do '$EVTX_DUMP' -o xml \"\$f\"; done"
((have_evtxexport)) && peer_row "evtxexport (per file)" "$ours" 30x \
  "for f in ${files[*]@Q}; do evtxexport -f xml \"\$f\"; done"

# ---- 2. JSON of one large file ------------------------------------------------------
large=$tmp/large.evtx
"$grow" "$samples/omer_security.evtx" "$large" "$MIB" >/dev/null
records=$("$binary" dump "$large" 2>&1 >/dev/null | awk '/ records$/ {print $1}' || true)
echo
echo "2. dump --format json of $(du -m "$large" | cut -f1) MiB ($records records)"
header
for t in 1 2; do
  ours=$(best_wall "'$binary' dump --format json --threads $t '$large'")
  row "ours json, $t thread(s)" "$ours" "$records"
  ((have_evtx_dump)) && peer_row "evtx_dump jsonl, $t thread(s)" "$ours" "above 1x" "'$EVTX_DUMP' -o jsonl -t $t '$large'"
done
rm -f "$large"

# ---- 3. forward against the service --------------------------------------------------
big=$tmp/forward.evtx
"$grow" "$samples/omer_security.evtx" "$big" "$FORWARD_MIB" >/dev/null
big=$(realpath "$big")
records=$("$binary" dump "$big" 2>&1 >/dev/null | awk '/ records$/ {print $1}' || true)
echo
echo "3. $records records to the bulk endpoint: forward against the service"
# start_receiver DIR: a bulk endpoint that reports once it has every record
# (and goes on answering, so that the last answers arrive).
start_receiver() {
  mkdir -p "$1"
  "$receiver" --documents "$records" --port-file "$1/port" --idle-timeout 120 --linger >"$1/out" 2>"$1/err" &
  receiver_pid=$!
  pids+=("$receiver_pid")
  for _ in $(seq 200); do [[ -s $1/port ]] && break; sleep 0.05; done
  port=$(cat "$1/port")
}
# wait_receiver DIR: until the endpoint has every record (or gave up), then stops it.
wait_receiver() {
  while ! grep -q '^documents=' "$1/out" 2>/dev/null && kill -0 "$receiver_pid" 2>/dev/null; do sleep 0.05; done
  kill -TERM "$receiver_pid" 2>/dev/null || true
  wait "$receiver_pid" 2>/dev/null || true
}
header
start_receiver "$tmp/f"
start=$(date +%s.%N)
"$binary" --programdata "$tmp/f" forward "$big" --beat "http://127.0.0.1:$port" >"$tmp/f/forward.out" 2>&1 || true
end=$(date +%s.%N)
wait_receiver "$tmp/f"
forward_wall=$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')
row "forward" "$forward_wall" "$records"

start_receiver "$tmp/s"
mkdir -p "$tmp/s/Velmora/WinEvtSvc/Svc" "$tmp/s/eventlogs"
# The service reads channels of its event log root: the file, linked in.
ln "$big" "$tmp/s/eventlogs/Big.evtx"
cat >"$tmp/s/Velmora/WinEvtSvc/Svc/SvcConfig.json" <<JSON
{"logLevel": 2, "port": 0, "interfaces": [{"name": "Big", "path": "Big", "startAtBeginning": true, "batchSize": 1000,
  "beatReceivers": [{"protocol": "http", "host": "127.0.0.1", "port": $port}]}]}
JSON
start=$(date +%s.%N)
"$binary" --programdata "$tmp/s" --home "$tmp/s" --eventlog-dir "$tmp/s/eventlogs" >/dev/null 2>&1 &
service_pid=$!
pids+=("$service_pid")
wait_receiver "$tmp/s"
end=$(date +%s.%N)
kill -TERM "$service_pid" 2>/dev/null || true
wait "$service_pid" 2>/dev/null || true
service_wall=$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')
row "service (same file)" "$service_wall" "$records"
awk -v a="$service_wall" -v b="$forward_wall" 'BEGIN {printf "   forward / service: %.2fx (aim: at least 1x)\n", a / b}'
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
