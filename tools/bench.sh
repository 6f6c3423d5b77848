#!/usr/bin/env bash
# zelvan beside the usual tools, side by side in one run, against a loopback
# server (tools/bench_server.py) serving generated list answers of 50 MiB and
# 10 MiB (an array of data-source records, the shape of `datasource list keys`):
#   - `datasource list keys -o json` (50 MiB) vs `jq .` on the same bytes,
#     with `curl` fetching them as the floor;
#   - `-o yaml` (10 MiB) vs `yq -y .` on the same bytes (Debian's yq is the
#     Python wrapper around jq: slow by nature, run once), and the 50 MiB one;
#   - `--outputTemplate '{{range .}}{{.connectionKey}}{{"\n"}}{{end}}'` vs
#     `jq -r '.[].connectionKey'` (50 MiB);
#   - a small GET vs `curl` sending the same headers;
#   - `zelvan --version` and `zelvan --help` vs `/bin/true`.
# Prints the mean times (hyperfine), the ratios and the peak RSS of each
# command (/usr/bin/time -f %M). Too slow for CI (a few minutes).
#   tools/bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
zelvan="$(cd "$build" && pwd)/zelvan"
if [ ! -x "$zelvan" ]; then
  echo "build first: $zelvan is missing" >&2
  exit 1
fi
for tool in hyperfine jq yq curl python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "$tool is needed (tools/deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do { kill "$pid" && wait "$pid"; } 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The answers: records like a server's data-source list, with escapes and
# text outside ASCII in their strings.
python3 - "$work" << 'EOF'
import json, random, sys

rng = random.Random(42)
tags = ["pii", "finance", "eu", "hr", "gdpr", "internal", "public", "restricted"]
words = ["customer", "orders", "daily", "snapshot", "with", "\"quoted\"", "caf\u00e9", "line\nbreak", "<legacy>",
         "replica", "archive", "2024"]

def answer(path, size):
    with open(path, "w", encoding="utf-8") as f:
        f.write("[")
        written, i = 1, 0
        while written < size:
            r = rng.getrandbits(32)
            rec = {"id": i + 1000, "name": "datasource-%d" % (r % 100000),
                   "connectionKey": "postgres-%d.example.com:5432/db_%d" % (r % 97, r % 10),
                   "enabled": r % 3 == 0, "score": (r % 10000) / 1000, "rows": r % 100000000,
                   "createdAt": "2024-%02d-%02dT12:00:00Z" % (r % 12 + 1, r % 28 + 1),
                   "tags": rng.sample(tags, 3), "owner": {"id": r % 1000, "email": "user%d@example.com" % (r % 1000),
                                                         "admin": None},
                   "description": " ".join(rng.choice(words) for _ in range(9))}
            text = ("," if i else "") + json.dumps(rec, ensure_ascii=False, separators=(",", ":"))
            f.write(text)
            written += len(text.encode())
            i += 1
        f.write("]")

answer(sys.argv[1] + "/big.json", 50 << 20)
answer(sys.argv[1] + "/mid.json", 10 << 20)
EOF

serve() {  # NAME FILE: a server answering /api/v2/data/list with FILE
  python3 tools/bench_server.py "$work/$1.port" "/api/v2/data/list=$2" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/$1.port" ] && return; sleep 0.1; done
  echo "the bench server did not start" >&2
  exit 1
}
serve big "$work/big.json"
serve mid "$work/mid.json"
big_url="http://127.0.0.1:$(cat "$work/big.port")"
mid_url="http://127.0.0.1:$(cat "$work/mid.port")"
key=bench-key
cat > "$work/cfg.yaml" << EOF
default:
  host: $big_url
  api_key: $key
mid:
  host: $mid_url
  api_key: $key
EOF

z="$zelvan --config $work/cfg.yaml"
tmpl='{{range .}}{{.connectionKey}}{{"\n"}}{{end}}'
version=$("$zelvan" --version | sed 's/.* //')
# What zelvan sends with a GET: its key, its user agent, no Accept, the
# encodings libcurl can undo.
curl_get="curl -sS --compressed -H 'Accept:' -H 'Authorization: Bearer $key' -A 'zelvan/$version' -o /dev/null"

echo "answers: $(stat -c %s "$work/big.json") and $(stat -c %s "$work/mid.json") bytes; $runs runs each"
hf() {  # NAME OPTIONS... -- COMMANDS...: hyperfine, its means kept in NAME.json
  local name=$1
  shift
  hyperfine --style basic --export-json "$work/$name.json" "$@" | grep -E "^Benchmark|Time \(" || true
}
hf json --warmup 1 --runs "$runs" "$z datasource list keys -o json" "jq . $work/big.json" \
  "$curl_get $big_url/api/v2/data/list"
hf template --warmup 1 --runs "$runs" "$z datasource list keys -o json --outputTemplate '$tmpl'" \
  "jq -r '.[].connectionKey' $work/big.json"
# api --jq against fetching the same answer with curl and filtering it with jq.
hf jq --warmup 1 --runs "$runs" "$z api api/v2/data/list --jq '.[].connectionKey' > /dev/null" \
  "curl -sS -H 'Authorization: Bearer $key' $big_url/api/v2/data/list | jq -r '.[].connectionKey' > /dev/null"
hf yaml --warmup 1 --runs "$runs" "$z -p mid datasource list keys -o yaml" "$z datasource list keys -o yaml"
# yq takes minutes: one run, which also gives its peak RSS.
hf yq --runs 1 "/usr/bin/time -f %M -o $work/yq.rss yq -y . $work/mid.json"
hf get -N --warmup 20 --runs 200 "$z api other/path" "$curl_get $mid_url/other/path"
hf start -N --warmup 50 --runs 1000 "/bin/true" "$zelvan --version" "$zelvan --help"

rss() {  # the peak RSS of a command, in KiB
  /usr/bin/time -f %M -o "$work/rss" bash -c "$1" > /dev/null
  cat "$work/rss"
}
{
  echo "json $(rss "$z datasource list keys -o json") $(rss "jq . $work/big.json") $(rss "$curl_get $big_url/api/v2/data/list")"
  echo "template $(rss "$z datasource list keys -o json --outputTemplate '$tmpl'") $(rss "jq -r '.[].connectionKey' $work/big.json")"
  echo "yaml $(rss "$z -p mid datasource list keys -o yaml") $(rss "$z datasource list keys -o yaml")"
  echo "yq $(cat "$work/yq.rss")"
} > "$work/rss.txt"

python3 - "$work" "$(stat -c %s "$work/big.json")" << 'EOF'
import json, sys

work, big = sys.argv[1], int(sys.argv[2])
def results(name):  # [(wall, cpu)] per command, means in seconds
    return [(r["mean"], r["user"] + r["system"]) for r in json.load(open("%s/%s.json" % (work, name)))["results"]]
rss = {}
for line in open(work + "/rss.txt"):
    name, *kib = line.split()
    rss[name] = [int(k) * 1024 for k in kib]
mb = lambda b: "%.0f MB" % (b / 1e6)
def row(what, mine, other, verdict):
    print("%-34s %8.3fs %8.3fs  %7.3fs %7.3fs  %s" % (what, mine[0], other[0], mine[1], other[1], verdict))

json_t, tmpl_t, yaml_t, yq_t = results("json"), results("template"), results("yaml"), results("yq")
get_t, start_t = results("get"), results("start")
print()
print("%-34s %9s %9s  %8s %8s  %s" % ("", "wall", "other", "cpu", "other", "ratio (of wall, of cpu), target"))
row("50 MB -o json vs jq .", json_t[0], json_t[1], "%.1fx, %.1fx faster (target 10x); curl fetch %.3fs" %
    (json_t[1][0] / json_t[0][0], json_t[1][1] / json_t[0][1], json_t[2][0]))
print("%-34s peak RSS %s: %.2fx the answer (target 1.3x); jq %s (%.2fx zelvan's), curl %s (%.2fx)" %
      ("", mb(rss["json"][0]), rss["json"][0] / big, mb(rss["json"][1]), rss["json"][1] / rss["json"][0],
       mb(rss["json"][2]), rss["json"][2] / rss["json"][0]))
row("50 MB --outputTemplate vs jq -r", tmpl_t[0], tmpl_t[1], "%.1fx, %.1fx faster (target 5x)" %
    (tmpl_t[1][0] / tmpl_t[0][0], tmpl_t[1][1] / tmpl_t[0][1]))
print("%-34s peak RSS %s: %.2fx the answer (target 1.5x); jq %s (%.2fx zelvan's)" %
      ("", mb(rss["template"][0]), rss["template"][0] / big, mb(rss["template"][1]),
       rss["template"][1] / rss["template"][0]))
row("10 MB -o yaml vs yq -y .", yaml_t[0], yq_t[0], "%.0fx, %.0fx faster (target 50x); yq peak RSS %s" %
    (yq_t[0][0] / yaml_t[0][0], yq_t[0][1] / yaml_t[0][1], mb(rss["yq"][0])))
# yq takes too long on 50 MB; its peer there is `jq .` on the same bytes.
print("%-34s 50 MB: %.3fs wall, %.3fs cpu (%.1fx, %.1fx faster than jq .); peak RSS %s: %.2fx the answer "
      "(target 3x), %.2fx jq's" %
      ("", yaml_t[1][0], yaml_t[1][1], json_t[1][0] / yaml_t[1][0], json_t[1][1] / yaml_t[1][1], mb(rss["yaml"][1]),
       rss["yaml"][1] / big, rss["yaml"][1] / rss["json"][1]))
row("small GET vs curl", get_t[0], get_t[1], "%.2fx, %.2fx curl's (target at most 1x)" %
    (get_t[0][0] / get_t[1][0], get_t[0][1] / get_t[1][1]))
for i, flag in ((1, "--version"), (2, "--help")):
    row("zelvan %s vs /bin/true" % flag, start_t[i], start_t[0],
        "%.2fx, %.2fx: +%.2f ms wall, +%.2f ms cpu (target 1 ms)" %
        (start_t[i][0] / start_t[0][0], start_t[i][1] / start_t[0][1], (start_t[i][0] - start_t[0][0]) * 1e3,
         (start_t[i][1] - start_t[0][1]) * 1e3))
EOF
