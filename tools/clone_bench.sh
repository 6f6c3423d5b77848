#!/usr/bin/env bash
# Speed and memory of `zelvan clone DIR` against zelvan-sandbox serving
# COUNT resources of each of the four kinds (default 2500, about 5 KB each:
# about 50 MB over the four answers and 10,000 files), side by side with its
# floor measured in the same run: `curl --parallel` fetching the four answers,
# plus one plain loop (split(1)) writing the same number of files of the same
# total size. Reports the median of RUNS runs (default 5) and the peak RSS.
#   tools/clone_bench.sh [BUILD_DIR] [COUNT] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-2500}
runs=${3:-5}
zelvan="$build/zelvan"
sandbox="$build/zelvan-sandbox"
if [ ! -x "$zelvan" ] || [ ! -x "$sandbox" ]; then
  echo "build first: $zelvan and $sandbox are missing" >&2
  exit 1
fi
for tool in curl python3 split /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
sandbox_pid=""
cleanup() {
  [ -n "$sandbox_pid" ] && kill "$sandbox_pid" 2> /dev/null && wait "$sandbox_pid" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

. tools/bench_sandbox.sh
make_state "$count" "$work/state.json"
start_sandbox --data "$work/state.json"

# Sizes of the answers, and the clone's own files (count and bytes) that the
# floor's write loop reproduces.
mkdir "$work/answers"
fetch "$work/answers"
answer_bytes=$(cat "$work/answers"/*.json | wc -c)
for kind in $kinds; do
  printf '%s answer: %d bytes\n' "$kind" "$(wc -c < "$work/answers/$kind.json")"
done
"$zelvan" --config "$work/cfg.yaml" clone "$work/out" > /dev/null
files=$(find "$work/out" -type f | wc -l)
find "$work/out" -type f -exec cat {} + > "$work/blob"
file_bytes=$(wc -c < "$work/blob")

: > "$work/clone.ms"
: > "$work/floor.ms"
: > "$work/rss.kb"
# Each side removes its own files of the previous run just before it starts, so
# that both pay alike for what the file system does after a removal.
for _ in $(seq "$runs"); do
  rm -rf "$work/out"
  t0=$(now)
  /usr/bin/time -f %M -o "$work/rss" "$zelvan" --config "$work/cfg.yaml" clone "$work/out" > /dev/null
  t1=$(now)
  ms "$t0" "$t1" >> "$work/clone.ms"
  cat "$work/rss" >> "$work/rss.kb"

  rm -rf "$work/floor"
  mkdir -p "$work/floor/answers" "$work/floor/files"
  t0=$(now)
  fetch "$work/floor/answers"
  split -a 6 -n "$files" "$work/blob" "$work/floor/files/f"
  t1=$(now)
  ms "$t0" "$t1" >> "$work/floor.ms"
done

clone_ms=$(median < "$work/clone.ms")
floor_ms=$(median < "$work/floor.ms")
rss_kb=$(sort -n "$work/rss.kb" | tail -1)
awk -v n="$count" -v runs="$runs" -v ab="$answer_bytes" -v files="$files" -v fb="$file_bytes" \
  -v c="$clone_ms" -v f="$floor_ms" -v rss="$rss_kb" 'BEGIN {
  printf "resources: %d per kind; answers: %.1f MB; files: %d, %.1f MB\n", n, ab / 1e6, files, fb / 1e6
  printf "zelvan clone:          %6d ms (median of %d)   %7.0f files/s\n", c, runs, files * 1000 / c
  printf "floor (curl + split):  %6d ms (median of %d)   %7.0f files/s\n", f, runs, files * 1000 / f
  printf "ratio to the floor:    %6.2f   (target at most 1.5)\n", c / f
  printf "peak RSS:              %6.1f MB = %.2f x the answers (target at most 2)\n", rss / 1024, rss * 1024 / ab
}'
