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

# The sandbox's state file: COUNT data sources (fifty per connection key),
# global policies, projects and root purposes, each about 5 KB as JSON.
python3 - "$count" > "$work/state.json" << 'EOF'
import json, sys

n = int(sys.argv[1])
now = "2024-01-01T00:00:00Z"
words = "customer order payment invoice ledger account region country email phone address status".split()

def text(i, k):
    return " ".join(words[(i * 7 + j * k) % len(words)] for j in range(12)) + " %d" % (i * k)

def columns(i, count):
    return [{"name": "col_%d_%d" % (i, c), "type": ["varchar", "integer", "numeric", "timestamp"][c % 4],
             "nullable": c % 3 == 0, "length": 16 * (c % 9 + 1), "precision": 1000000 + c * 17 + i,
             "ratio": (c + 1) / 8, "tags": ["Discovered.PII", "Region.%d" % (c % 5)] if c % 2 else [],
             "comment": text(i, c + 3)} for c in range(count)]

connections, policies, projects, purposes = {}, {}, {}, {}
next_id = 1
for i in range(n):
    key = "conn-%03d" % (i // 50)
    conn = connections.setdefault(key, {
        "connection": {"handler": "PostgreSQL", "hostname": key + ".db.example", "port": 5432, "ssl": True,
                       "database": "analytics", "schema": "public", "username": "analyst",
                       "password": "<REDACTED>"},
        "settings": {"owners": [{"type": "group", "name": "analysts"}], "staleDataTolerance": 86400},
        "createdAt": now, "sources": []})
    conn["sources"].append({"name": "%s table_%05d" % (key, i), "schema": "public", "table": "table_%05d" % i,
                            "description": text(i, 1), "columns": columns(i, 20)})
    policies["policy %05d" % i] = {
        "id": next_id, "createdAt": now, "updatedAt": now, "promoted": False,
        "body": {"name": "Policy %05d" % i, "policyKey": "policy %05d" % i, "type": "data",
                 "actions": [{"rules": [{"type": "Masking", "config": {
                     "fields": [{"type": "columnTags", "columnTag": "Discovered.PII.%d" % f} for f in range(22)],
                     "conditionalPredicate": "@columnTagged('Discovered.Country') = 'USA'",
                     "maskingConfig": {"type": "Hash"}}}]}],
                 "circumstanceOperator": "all",
                 "circumstances": [{"type": "columnTags", "columnTag": "Discovered.%d" % c, "note": text(i, c)}
                                   for c in range(23)]}}
    projects["project %05d" % i] = {
        "id": next_id + 1, "createdAt": now, "updatedAt": now, "disabled": False,
        "body": {"name": "Project %05d" % i, "projectKey": "project %05d" % i, "description": text(i, 2),
                 "datasources": ["conn-%03d table_%05d" % ((i + d) % n // 50, (i + d) % n) for d in range(200)],
                 "purposes": ["Purpose %05d" % i], "tags": ["Team.%d" % (i % 17)]}}
    purposes["Purpose %05d" % i] = {
        "id": next_id + 2, "root": "Purpose %05d" % i,
        "body": {"name": "Purpose %05d" % i, "acknowledgement": "\n".join(text(i, a) for a in range(40)),
                 "description": text(i, 5), "settings": {"limits": list(range(i, i + 150))}}}
    next_id += 3

json.dump({"format": "zelvan-sandbox-state", "version": 1, "nextId": next_id, "nextJobId": 1,
           "currentProject": None, "connections": connections, "policies": policies, "projects": projects,
           "purposes": purposes, "classifiers": {}, "templates": {}}, sys.stdout)
EOF

key=bench-key
"$sandbox" --listen 127.0.0.1:0 --api-key "$key" --data "$work/state.json" --quiet \
  > "$work/sandbox.out" 2> "$work/sandbox.log" &
sandbox_pid=$!
for _ in $(seq 600); do
  grep -q '^listening on ' "$work/sandbox.out" 2> /dev/null && break
  kill -0 "$sandbox_pid" 2> /dev/null || { cat "$work/sandbox.log" >&2; exit 1; }
  sleep 0.05
done
url=$(sed -n 's/^listening on //p' "$work/sandbox.out")
[ -n "$url" ] || { echo "the sandbox did not start" >&2; exit 1; }
printf 'default:\n  host: %s\n  api_key: %s\n' "$url" "$key" > "$work/cfg.yaml"

kinds="data policy purpose project"
fetch() {  # the floor's download: the four answers at once
  local args=()
  for kind in $kinds; do args+=(-o "$1/$kind.json" "$url/api/v2/$kind/clone"); done
  curl -sSf --no-progress-meter --parallel --parallel-immediate -H "Authorization: Bearer $key" "${args[@]}"
}
now() { date +%s%N; }
ms() { echo $((($2 - $1) / 1000000)); }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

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
