#!/usr/bin/env bash
# dump of a large .evtx file with its chunks decoded on one thread and on
# several, against the Rust evtx_dump (the fastest open EVTX parser) with as
# many threads on the same file: wall and CPU seconds per run, records/s, the
# rate against our one thread and evtx_dump's wall time over ours.
# The file is made at run time out of a sample's chunks (evtx_grow).
#
# usage: [MIB=256] [THREADS="1 2"] [REPEAT=5] [EVTX_DUMP=PATH] bench/dump_parallel.sh [BUILD_DIR] [SAMPLE]
#   BUILD_DIR defaults to build/release (configured and built when missing);
#   SAMPLE to omer_security.evtx of the shared sample set. EVTX_DUMP defaults
#   to build/anchors/evtx_dump/evtx_dump, which
#     bash ../shared/anchors/evtx_dump/build.sh build/anchors/evtx_dump
#   builds; without it the rows of evtx_dump are left out (said so). Runs
#   alternate between the programs and thread counts, so that a change in the
#   machine's load touches them alike; the best wall time of each counts (the
#   machine may be shared: the load is printed at the end). Output goes to
#   /dev/null; evtx_dump writes XML (-o xml), ours Windows' own event XML, so
#   the bytes differ and the record counts are compared instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
sample=${2:-${ZOR_SHARED_DIR:-../shared}/evtx-samples/omer_security.evtx}
MIB=${MIB:-256}
THREADS=${THREADS:-"1 2"}
REPEAT=${REPEAT:-5}
peer=${EVTX_DUMP:-build/anchors/evtx_dump/evtx_dump}
binary=$build/bin/zor-event-exporter
grow=$build/tests/evtx_grow
if [[ $build == build/release && ! -f $build/build.ninja ]]; then
  # A clean checkout: configure and build what this needs alone.
  ZOR_TARGETS="zor-event-exporter evtx_grow" bash scripts/build.sh release
fi
[[ -x $binary && -x $grow ]] || cmake --build "$build" --target zor-event-exporter evtx_grow
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=$tmp/large.evtx
"$grow" "$sample" "$file" "$MIB" >/dev/null
records=$("$binary" dump --threads 1 "$file" 2>&1 >/dev/null | awk '/ records$/ {print $1}')
echo "file: $(du -m "$file" | cut -f1) MiB, $records records (from $(basename "$sample"))"

programs=(ours)
if [[ -x $peer ]]; then
  programs+=(evtx_dump)
  # Its XML output starts each record's document with "<Event ".
  peerRecords=$("$peer" -t 1 -o xml "$file" 2>/dev/null | grep -c '<Event ' || true)
  echo "evtx_dump: $peer, $peerRecords records"
else
  echo "evtx_dump: not found at $peer, its rows are left out" \
    "(build it with: bash ../shared/anchors/evtx_dump/build.sh $(dirname "$peer"))"
fi

# command PROGRAM THREADS: the command line of one run.
command() {
  case $1 in
    ours) echo "$binary dump --threads $2 $file" ;;
    evtx_dump) echo "$peer -t $2 -o xml $file" ;;
  esac
}

declare -A best cpu
for _ in $(seq "$REPEAT"); do
  for t in $THREADS; do
    for p in "${programs[@]}"; do
      # shellcheck disable=SC2046
      /usr/bin/time -o "$tmp/time" -f "%e %U %S" $(command "$p" "$t") >/dev/null 2>&1
      read -r w u s <"$tmp/time"
      key="$p $t"
      if [[ -z ${best[$key]:-} ]] || awk -v a="$w" -v b="${best[$key]}" 'BEGIN {exit !(a < b)}'; then
        best[$key]=$w
        cpu[$key]=$(awk -v u="$u" -v s="$s" 'BEGIN {print u + s}')
      fi
    done
  done
done
first=${THREADS%% *}
printf '%-10s %-8s %10s %14s %10s %12s %12s\n' program threads "wall s" "records/s" "cpu s" "x rate" "peer/ours"
for p in "${programs[@]}"; do
  for t in $THREADS; do
    key="$p $t"
    n=$records peerWall=0
    if [[ $p == evtx_dump ]]; then n=$peerRecords; else peerWall=${best["evtx_dump $t"]:-0}; fi
    awk -v p="$p" -v t="$t" -v w="${best[$key]}" -v c="${cpu[$key]}" -v r="$n" -v b="${best["$p $first"]}" \
      -v e="$peerWall" \
      'BEGIN {ratio = e > 0 ? sprintf("%.2f", e / w) : "-"
              printf "%-10s %-8s %10.3f %14.0f %10.3f %12.2f %12s\n", p, t, w, r / w, c, b / w, ratio}'
  done
done
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
