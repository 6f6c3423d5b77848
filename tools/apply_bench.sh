#!/usr/bin/env bash
# Speed and memory of `zelvan diff DIR` and `zelvan apply DIR` against
# zelvan-sandbox holding COUNT objects of each of the four kinds (default
# 2500: about 50 MB of clone answers, 10,000 files), side by side with their
# floors measured in the same run:
#   - an unchanged tree: diff and apply beside `curl --parallel` fetching the
#     four clone answers plus reading the tree's files (cat);
#   - CHANGED policies edited (default 1000): apply beside `curl --parallel`
#     (at most --concurrency at once, 4) posting the same bodies to the same
#     endpoint.
# The sandbox starts from a state file it never writes (--load), so a save
# costs what the server does, not the rewriting of 50 MB. Reports medians of
# RUNS runs (default 3), peak RSS and objects per second.
# With SDD (default 0), the sandbox also holds SDD classifiers and SDD
# templates, measured apart on a tree of their two folders alone (clone
# --sdd): diff and apply of it unchanged beside curl fetching every page of
# the two searches plus cat, and apply of min(CHANGED, SDD) classifiers
# edited (PUT each). The figures above stay those of the four kinds' tree.
# --shape chooses the objects' shapes: "standard" (the default, make_state of
# tools/bench_sandbox.sh), "mixed" (make_state_mixed below: unicode and
# multi-line text, numbers of every kind, deep and long lists, many small
# objects) or "both", one after the other, each with its own report.
#   tools/apply_bench.sh [--shape standard|mixed|both] [BUILD_DIR] [COUNT] [RUNS] [CHANGED] [SDD]
set -euo pipefail
cd "$(dirname "$0")/.."
shape=standard
if [ "${1:-}" = --shape ]; then
  shape=${2:?--shape needs standard, mixed or both}
  shift 2
fi
case $shape in
  standard | mixed) ;;
  both)
    "$0" --shape standard "$@"
    exec "$0" --shape mixed "$@"
    ;;
  *) echo "--shape must be standard, mixed or both" >&2 && exit 1 ;;
esac
build=${1:-build}
count=${2:-2500}
runs=${3:-3}
changed=${4:-1000}
sdd=${5:-0}
zelvan="$build/zelvan"
sandbox="$build/zelvan-sandbox"
if [ ! -x "$zelvan" ] || [ ! -x "$sandbox" ]; then
  echo "build first: $zelvan and $sandbox are missing" >&2
  exit 1
fi
for tool in curl python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "$tool is needed" >&2; exit 1; }
done
[ "$changed" -le "$count" ] || { echo "CHANGED must not exceed COUNT" >&2; exit 1; }

work=$(mktemp -d)
sandbox_pid=""
cleanup() {
  [ -n "$sandbox_pid" ] && kill "$sandbox_pid" 2> /dev/null && wait "$sandbox_pid" 2> /dev/null
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT INT TERM

. tools/bench_sandbox.sh

# The state of the "mixed" shape: objects of about the standard size, made of
# other things. Data sources of many small columns with unicode names and
# multi-line comments; policies whose circumstances nest lists eight deep and
# hold numbers of every kind (with "circumstanceOperator: all", which the
# changed run edits); projects with long lists of numbers and of short
# strings that read as other types unless quoted; purposes with multi-line
# unicode text (blank lines, indented lines).
make_state_mixed() {
  python3 - "$1" > "$2" << 'EOF'
import json, sys

n = int(sys.argv[1])
now = "2024-01-01T00:00:00Z"
words = ["Kunde", "commande", "pago", "счёт", "регион", "客户", "订单", "支払い", "δεδομένα", "email", "😀", "✓",
         "naïve", "Ünïcödé", "ĳssel", "שלום", "مرحبا", "x"]
lookalikes = ["0123", "1e3", "yes", "no", "null", "~", "0x1F", "1_000", ".inf", "-.5", "2024-01-01", "12:30",
              "true", "on", "+1", "0o17", "NaN", "-", "a: b", "#tag", "'q'", "\"dq\"", "x # y", " lead", "trail "]

def text(i, k, count=8):
    return " ".join(words[(i * 5 + j * k) % len(words)] for j in range(count))

def lines(i, k, count):
    out = []
    for j in range(count):
        if j % 7 == 3:
            out.append("")
        elif j % 5 == 4:
            out.append("    indented " + text(i, j + k, 3))
        else:
            out.append(text(i, j + k, 6))
    return "\n".join(out) + ("\n" if i % 2 else "")

def numbers(i, count):
    kinds = [lambda j: i * 1000 + j, lambda j: -(i + j), lambda j: (i + j + 1) * 1.25e-7,
             lambda j: 6.02214076e23 / (j + 3), lambda j: 2 ** 63 + i * 7 + j, lambda j: -(2 ** 62) - j,
             lambda j: (j + 0.5) / 3, lambda j: 0, lambda j: 1e-300 * (j + 1.5), lambda j: 123456789.0625 + j]
    return [kinds[j % len(kinds)](j) for j in range(count)]

def deep(i, depth):
    v = [i, "leaf %d ✓" % i, {"k": -i, "v": 0.25}]
    for d in range(depth):
        v = [v, {"level": d, "name": text(i, d, 2)}] if d % 2 else [v]
    return v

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
    conn["sources"].append({"name": "%s таблица_%05d" % (key, i), "schema": "public", "table": "table_%05d" % i,
                            "description": lines(i, 1, 6),
                            "columns": [{"n": "列_%d" % c, "t": ["int", "text", "ts"][c % 3], "null": c % 4 == 0}
                                        for c in range(60)],
                            "comment": lines(i, 2, 3)})
    policies["policy %05d" % i] = {
        "id": next_id, "createdAt": now, "updatedAt": now, "promoted": False,
        "body": {"name": "Policy %05d" % i, "policyKey": "policy %05d" % i, "type": "data",
                 "actions": [{"rules": [{"type": "Masking", "config": {
                     "fields": [{"type": "columnTags", "columnTag": "Discovered.PII.%d" % f} for f in range(8)],
                     "conditionalPredicate": "@columnTagged('Discovered.Country') = 'Ελλάδα'",
                     "maskingConfig": {"type": "Hash", "weights": numbers(i, 30)}}}]}],
                 "circumstanceOperator": "all",
                 "circumstances": [{"type": "columnTags", "columnTag": "Discovered.%d" % c, "tree": deep(i + c, 8)}
                                   for c in range(6)]}}
    projects["project %05d" % i] = {
        "id": next_id + 1, "createdAt": now, "updatedAt": now, "disabled": False,
        "body": {"name": "Project %05d" % i, "projectKey": "project %05d" % i, "description": text(i, 2),
                 "datasources": ["conn-%03d таблица_%05d" % ((i + d) % n // 50, (i + d) % n) for d in range(40)],
                 "purposes": ["Purpose %05d" % i], "tags": [lookalikes[(i + t) % len(lookalikes)] for t in range(50)],
                 "metrics": numbers(i + 1, 200)}}
    purposes["Purpose %05d" % i] = {
        "id": next_id + 2, "root": "Purpose %05d" % i,
        "body": {"name": "Purpose %05d" % i, "acknowledgement": lines(i, 3, 40), "description": text(i, 5),
                 "settings": {"limits": numbers(i, 40), "flags": [{"on": f % 2 == 0} for f in range(30)]}}}
    next_id += 3

json.dump({"format": "zelvan-sandbox-state", "version": 1, "nextId": next_id, "nextJobId": 1,
           "currentProject": None, "connections": connections, "policies": policies, "projects": projects,
           "purposes": purposes, "classifiers": {}, "templates": {}}, sys.stdout, ensure_ascii=False)
EOF
}

if [ "$shape" = mixed ]; then
  make_state_mixed "$count" "$work/state.json"
else
  make_state "$count" "$work/state.json" "$sdd"
fi
start_sandbox --load "$work/state.json"
zc=("$zelvan" --config "$work/cfg.yaml")
z() { "${zc[@]}" "$@"; }
# Runs the command, appending its wall time (ms) to $1.ms and its peak RSS
# (KB) to $1.kb.
timed() {
  local name=$1
  shift
  local t0 t1
  t0=$(now)
  /usr/bin/time -f %M -o "$work/rss" "$@" > "$work/last.out" 2> "$work/last.err" || [ $? -eq 1 ]
  t1=$(now)
  ms "$t0" "$t1" >> "$work/$name.ms"
  cat "$work/rss" >> "$work/$name.kb"
}

z clone "$work/tree" > /dev/null
files=$(find "$work/tree" -type f | wc -l)
file_bytes=$(find "$work/tree" -type f -exec cat {} + | wc -c)
mkdir "$work/answers"
fetch "$work/answers"
answer_bytes=$(cat "$work/answers"/*.json | wc -c)

# The CHANGED policies' files, and the bodies curl posts for them: each
# policy with its circumstance operator switched between "all" and "any".
find "$work/tree/policy" -type f | sort | sed -n "1,${changed}p" > "$work/changed.list"
python3 - "$work/answers/policy.json" "$changed" "$work/bodies" "$url" "$key" << 'EOF'
import json, os, sys
answer, changed, out, url, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
policies = json.load(open(answer))
os.makedirs(out)
for op in ("any", "all"):
    with open(os.path.join(out, op + ".curl"), "w") as cfg:
        for i, name in enumerate(sorted(policies)[:changed]):
            path = os.path.join(out, "%s-%05d.json" % (op, i))
            json.dump(dict(policies[name], circumstanceOperator=op), open(path, "w"), separators=(",", ":"))
            if i > 0:
                cfg.write("next\n")
            cfg.write('url = "%s/api/v2/policy?dryRun=false&reCertify=false"\n' % url)
            cfg.write('header = "Authorization: Bearer %s"\nheader = "Content-Type: application/json"\n' % key)
            cfg.write('data-binary = "@%s"\noutput = "/dev/null"\nfail\nsilent\nshow-error\n' % path)
EOF
switch() { xargs sed -i "s/^circumstanceOperator: $1\$/circumstanceOperator: $2/" < "$work/changed.list"; }
post() { curl -s --parallel --parallel-max 4 -K "$work/bodies/$1.curl"; }

for _ in $(seq "$runs"); do
  timed diff "${zc[@]}" diff "$work/tree"
  timed apply0 "${zc[@]}" apply "$work/tree"
  rm -rf "$work/floor" && mkdir "$work/floor"
  t0=$(now)
  fetch "$work/floor"
  find "$work/tree" -type f -exec cat {} + > /dev/null
  t1=$(now)
  ms "$t0" "$t1" >> "$work/floor0.ms"

  # 1000 changes, applied by zelvan, then switched back by curl posting.
  switch all any
  timed apply1 "${zc[@]}" apply "$work/tree"
  grep -q "Applied: 0 created, $changed updated, 0 deleted." "$work/last.out" || {
    echo "apply did not update $changed policies:" >&2
    tail -3 "$work/last.out" "$work/last.err" >&2
    exit 1
  }
  switch any all
  t0=$(now)
  post all
  t1=$(now)
  ms "$t0" "$t1" >> "$work/post.ms"
  # Back to the files' state for the next run (curl set "all" again).
done

med() { median < "$work/$1.ms"; }
peak() { sort -n "$work/$1.kb" | tail -1; }
awk -v shape="$shape" -v n="$count" -v runs="$runs" -v ab="$answer_bytes" -v files="$files" -v fb="$file_bytes" -v ch="$changed" \
  -v d="$(med diff)" -v a0="$(med apply0)" -v f0="$(med floor0)" -v a1="$(med apply1)" -v p="$(med post)" \
  -v rd="$(peak diff)" -v ra0="$(peak apply0)" -v ra1="$(peak apply1)" 'BEGIN {
  printf "shape: %s\n", shape
  printf "objects: %d per kind; answers: %.1f MB; files: %d, %.1f MB; medians of %d runs\n", n, ab / 1e6, files, fb / 1e6, runs
  printf "unchanged tree: zelvan diff     %6d ms  %7.0f objects/s  ratio %.2f (target 1.5)  peak RSS %.1f MB = %.2f x answers+files (target 2)\n", d, files * 1000 / d, d / f0, rd / 1024, rd * 1024 / (ab + fb)
  printf "unchanged tree: zelvan apply    %6d ms  %7.0f objects/s  ratio %.2f (target 1.5)  peak RSS %.1f MB = %.2f x answers+files\n", a0, files * 1000 / a0, a0 / f0, ra0 / 1024, ra0 * 1024 / (ab + fb)
  printf "unchanged tree: floor (curl --parallel + cat)  %6d ms\n", f0
  printf "%d changed: zelvan apply      %6d ms  %7.0f saves/s    ratio %.2f to curl posting (target 1.3)  peak RSS %.1f MB\n", ch, a1, ch * 1000 / a1, a1 / p, ra1 / 1024
  printf "%d changed: curl --parallel posting (4 at a time)  %6d ms  %7.0f saves/s\n", ch, p, ch * 1000 / p
  printf "%d changed: zelvan apply beyond the unchanged-tree apply (its own fetch and read): %d ms, ratio %.2f to curl\n", ch, a1 - a0, (a1 - a0) / p
}'

{ [ "$sdd" -gt 0 ] && [ "$shape" = standard ]; } || exit 0

# The SDD kinds on a tree of their own.
z clone "$work/sdd" --sdd > /dev/null
rm -rf "$work/sdd"/{data,policy,purpose,project}
sdd_files=$(find "$work/sdd" -type f | wc -l)
sdd_changed=$((changed < sdd ? changed : sdd))
find "$work/sdd/classifier" -type f | sort | sed -n "1,${sdd_changed}p" > "$work/sdd_changed.list"
# Every page of both searches at once, as diff asks for them (100 a page).
fetch_sdd() {
  local args=() kind offset
  for kind in classifier template; do
    for ((offset = 0; offset < sdd; offset += 100)); do
      args+=(-o "$1/$kind-$offset.json" "$url/sdd/$kind?limit=100&offset=$offset&sortField=id")
    done
  done
  curl -sSf --no-progress-meter --parallel --parallel-immediate -H "Authorization: Bearer $key" "${args[@]}"
}
confidence() { xargs sed -i "s/^    minConfidence: $1\$/    minConfidence: $2/" < "$work/sdd_changed.list"; }
for _ in $(seq "$runs"); do
  timed sdd_diff "${zc[@]}" diff "$work/sdd"
  timed sdd_apply0 "${zc[@]}" apply "$work/sdd"
  rm -rf "$work/sdd_floor" && mkdir "$work/sdd_floor"
  t0=$(now)
  fetch_sdd "$work/sdd_floor"
  find "$work/sdd" -type f -exec cat {} + > /dev/null
  t1=$(now)
  ms "$t0" "$t1" >> "$work/sdd_floor0.ms"
  # Edited and applied, then back and applied again: two samples a run.
  for step in "0.5 0.6" "0.6 0.5"; do
    confidence $step
    timed sdd_apply1 "${zc[@]}" apply "$work/sdd"
    grep -q "Applied: 0 created, $sdd_changed updated, 0 deleted." "$work/last.out" || {
      echo "apply did not update $sdd_changed classifiers:" >&2
      tail -3 "$work/last.out" "$work/last.err" >&2
      exit 1
    }
  done
done
awk -v n="$sdd" -v runs="$runs" -v files="$sdd_files" -v ch="$sdd_changed" \
  -v d="$(med sdd_diff)" -v a0="$(med sdd_apply0)" -v f0="$(med sdd_floor0)" -v a1="$(med sdd_apply1)" \
  -v rd="$(peak sdd_diff)" -v ra1="$(peak sdd_apply1)" 'BEGIN {
  printf "SDD: %d classifiers and %d templates; files: %d; medians of %d runs\n", n, n, files, runs
  printf "SDD unchanged tree: zelvan diff   %6d ms  %7.0f objects/s  ratio %.2f  peak RSS %.1f MB\n", d, files * 1000 / d, d / f0, rd / 1024
  printf "SDD unchanged tree: zelvan apply  %6d ms  %7.0f objects/s  ratio %.2f\n", a0, files * 1000 / a0, a0 / f0
  printf "SDD unchanged tree: floor (curl --parallel, every page, + cat)  %6d ms\n", f0
  printf "SDD %d changed classifiers: zelvan apply  %6d ms  %7.0f saves/s  peak RSS %.1f MB\n", ch, a1, ch * 1000 / a1, ra1 / 1024
}'
