# What tools/clone_bench.sh and tools/apply_bench.sh share; sourced, with
# $sandbox, $work and $sandbox_pid set by the script (its cleanup stops the
# sandbox).
#   make_state COUNT FILE: the sandbox's state file, COUNT data sources (fifty
#     per connection key), global policies, projects and root purposes, each
#     about 5 KB as JSON.
#     With a third argument SDD, also SDD SDD classifiers and SDD templates
#     (each naming five classifiers), about 0.5 KB each; none without it.
#   start_sandbox OPTION STATE: zelvan-sandbox on a free loopback port with
#     the state file given to OPTION (--data or --load); sets $url and $key and
#     writes $work/cfg.yaml, a profile for it.
#   fetch DIR: the four clone answers at once, as DIR/<kind>.json.
#   now, ms T0 T1, median: nanoseconds, their difference in milliseconds, the
#     median of the numbers on standard input.

make_state() {
  python3 - "$1" "${3:-0}" > "$2" << 'EOF'
import json, sys

n = int(sys.argv[1])
sdd = int(sys.argv[2])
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

classifiers, templates = {}, {}
for i in range(sdd):
    classifiers["CLASSIFIER_%05d" % i] = {
        "id": next_id, "createdAt": now, "updatedAt": now,
        "body": {"name": "CLASSIFIER_%05d" % i, "displayName": "Classifier %05d" % i, "description": text(i, 4),
                 "type": "regex", "config": {"regex": "^[0-9]{%d}-[A-Z]{3}$" % (i % 12 + 4), "minConfidence": 0.5,
                                             "tags": ["Discovered.%d" % (i % 23), "Discovered.PII"]}}}
    templates["TEMPLATE_%05d" % i] = {
        "id": next_id + 1, "createdAt": now, "updatedAt": now,
        "body": {"name": "TEMPLATE_%05d" % i, "displayName": "Template %05d" % i, "description": text(i, 6),
                 "classifiers": [{"name": "CLASSIFIER_%05d" % ((i + c) % sdd)} for c in range(5)],
                 "sampleSize": 100 + i % 900}}
    next_id += 2

json.dump({"format": "zelvan-sandbox-state", "version": 1, "nextId": next_id, "nextJobId": 1,
           "currentProject": None, "connections": connections, "policies": policies, "projects": projects,
           "purposes": purposes, "classifiers": classifiers, "templates": templates}, sys.stdout)
EOF
}

key=bench-key
start_sandbox() {
  "$sandbox" --listen 127.0.0.1:0 --api-key "$key" "$1" "$2" --quiet > "$work/sandbox.out" 2> "$work/sandbox.log" &
  sandbox_pid=$!
  for _ in $(seq 600); do
    grep -q '^listening on ' "$work/sandbox.out" 2> /dev/null && break
    kill -0 "$sandbox_pid" 2> /dev/null || { cat "$work/sandbox.log" >&2; exit 1; }
    sleep 0.05
  done
  url=$(sed -n 's/^listening on //p' "$work/sandbox.out")
  [ -n "$url" ] || { echo "the sandbox did not start" >&2; exit 1; }
  printf 'default:\n  host: %s\n  api_key: %s\n' "$url" "$key" > "$work/cfg.yaml"
}

kinds="data policy purpose project"
fetch() {
  local args=()
  for kind in $kinds; do args+=(-o "$1/$kind.json" "$url/api/v2/$kind/clone"); done
  curl -sSf --no-progress-meter --parallel --parallel-immediate -H "Authorization: Bearer $key" "${args[@]}"
}

now() { date +%s%N; }
ms() { echo $((($2 - $1) / 1000000)); }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
