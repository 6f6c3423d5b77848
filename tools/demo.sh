#!/usr/bin/env bash
# A short tour of zelvan against a local sandbox server: starts zelvan-sandbox
# over TLS on a free loopback port with a one-off API key, writes a temporary
# profile that trusts the sandbox's certificate, saves each example request
# file, lists, renames and deletes, clones the server into a tree and takes
# it through diff, a saved plan, apply and a refresh, starts SDD jobs, then
# stops the sandbox.
# Leaves nothing running and nothing behind.
#   tools/demo.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
zelvan="$build/zelvan"
sandbox="$build/zelvan-sandbox"
[ -x "$zelvan" ] && [ -x "$sandbox" ] || { echo "build first: $zelvan and $sandbox are missing" >&2; exit 1; }
# Absolute, since some steps run in the work directory.
zelvan=$(realpath "$zelvan")
sandbox=$(realpath "$sandbox")

work=$(mktemp -d)
sandbox_pid=""
cleanup() {
  [ -n "$sandbox_pid" ] && kill "$sandbox_pid" 2>/dev/null && wait "$sandbox_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A one-off key, handed over in a file readable by us only.
umask 077
head -c 24 /dev/urandom | base64 | tr -d '/+=' > "$work/api-key"

"$sandbox" --listen 127.0.0.1:0 --api-key-file "$work/api-key" --tls --tls-dir "$work/tls" --seed --quiet \
  > "$work/sandbox.out" 2> "$work/sandbox.log" &
sandbox_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/sandbox.out" 2>/dev/null && break
  kill -0 "$sandbox_pid" 2>/dev/null || { cat "$work/sandbox.log" >&2; exit 1; }
  sleep 0.05
done
url=$(sed -n 's/^listening on //p' "$work/sandbox.out")
cert=$(sed -n 's/^certificate: //p' "$work/sandbox.out")
[ -n "$url" ] || { echo "the sandbox did not start" >&2; cat "$work/sandbox.log" >&2; exit 1; }

cfg="$work/zelvancfg.yaml"
printf 'default:\n  host: %s\n  api_key: %s\n  external_tls: %s\n' "$url" "$(cat "$work/api-key")" "$cert" > "$cfg"

export PGPASSWORD=example-password   # read by examples/datasource.yaml through EnvVar
# A word as it is typed at a shell prompt: quoted when it holds anything
# besides letters, digits and a few safe marks, so the line can be copied.
shell_word() {
  local q="'\\''"
  if [[ $1 =~ ^[A-Za-z0-9_./:=@%+,-]+$ ]]; then
    printf '%s' "$1"
  else
    printf "'%s'" "${1//\'/$q}"
  fi
}
run() {
  local line="\$ zelvan" word
  for word in "$@"; do line+=" $(shell_word "$word")"; done
  printf '\n%s\n' "$line"
  "$zelvan" --config "$cfg" "$@"
}

echo "zelvan-sandbox is serving $url (TLS, trusted through the profile's external_tls)"

# configure asks on a terminal: `script` lends it one, and each answer is typed
# once its question shows (the key shows as asterisks). The system does not
# trust the sandbox's certificate, so the first test fails and the TLS choices
# follow: the certificate file is named.
configured="$work/configured.yaml"
screen="$work/configure.screen"
answer() {  # waits for the text on configure's screen, then types the answer
  for _ in $(seq 200); do grep -qF -- "$1" "$screen" 2>/dev/null && break; sleep 0.05; done
  [ $# -lt 2 ] || printf '%s\r' "$2"
}
printf '\n$ zelvan configure\n'
{
  answer "url of the zelvan instance" "$url"
  answer "api key of your" "$(cat "$work/api-key")"
  answer "ignore TLS checks" ""
  answer "path to certificate file" "$cert"
  answer "Updated the config"
} | script -qefc "$zelvan --config $configured configure" "$screen" > /dev/null
tr -d '\r' < "$screen" | sed '/^Script \(started\|done\) on /d' | sed '${/^$/d}'
printf '\n$ zelvan --config configured.yaml purpose list\n'
"$zelvan" --config "$configured" purpose list
run purpose save examples/purpose.yaml
run purpose list
run datasource save examples/datasource.yaml --dryRun
run datasource save examples/datasource.yaml
run datasource save examples/datasource-snowflake.yaml -o yaml
run datasource list keys
run datasource list sources "postgres example" -o json
run project save examples/project.yaml
run project list
run policy save examples/policy.yaml --dryRun
run policy save examples/policy.yaml
run policy list
# clone writes every resource into a YAML file that the save commands take back.
printf '\n$ zelvan clone governance --sdd\n'
(cd "$work" && "$zelvan" --config "$cfg" clone governance --sdd)
printf '\n$ cat governance/policy/data--conditional--masking.yaml\n'
cat "$work/governance/policy/data--conditional--masking.yaml"
printf '\n$ zelvan policy save governance/policy/data--conditional--masking.yaml --dryRun\n'
(cd "$work" && "$zelvan" --config "$cfg" policy save governance/policy/data--conditional--masking.yaml --dryRun)
# diff and apply take the whole directory back: one edit, one new file, and
# only those are sent (diff exits 1 when something differs).
inwork() {
  printf '\n$ zelvan %s\n' "$*"
  (cd "$work" && "$zelvan" --config "$cfg" "$@")
}
printf '\n$ sed -i "s/circumstanceOperator: all/circumstanceOperator: any/" governance/policy/data--conditional--masking.yaml\n'
sed -i 's/circumstanceOperator: all/circumstanceOperator: any/' "$work/governance/policy/data--conditional--masking.yaml"
printf 'name: Research\ndescription: Studies of anonymised data\n' > "$work/governance/purpose/research.yaml"
printf '\n$ cat governance/purpose/research.yaml\n'
cat "$work/governance/purpose/research.yaml"
# The plan a reviewer approves is the plan that runs: diff --out saves it,
# apply --plan carries out exactly that, or nothing if a file or the server
# changed since.
inwork diff governance --out plan.json || [ $? -eq 1 ]
inwork apply governance --dryRun
inwork apply --plan plan.json governance
inwork diff governance
# A secret stays out of git: clone writes the server's stub where a password
# goes, and apply refuses to send a stub back. The file reads the password
# from the environment instead; diff needs no secrets, and apply
# --push-secrets saves an object whose secret changed and nothing else.
printf '\n$ %s\n' "sed -i \"s/password: .*/password: '{{EnvVar \\\"PGPASSWORD\\\"}}'/\" governance/data/*.yaml"
sed -i "s/password: .*/password: '{{EnvVar \"PGPASSWORD\"}}'/" "$work"/governance/data/*.yaml
printf '\n$ env -u PGPASSWORD zelvan diff governance\n'
(cd "$work" && env -u PGPASSWORD "$zelvan" --config "$cfg" diff governance)
printf '\n$ PGPASSWORD=rotated zelvan apply governance --push-secrets\n'
(cd "$work" && PGPASSWORD=rotated "$zelvan" --config "$cfg" apply governance --push-secrets)
run sdd run "postgres example customers" "postgres example orders" --dryRun --template PII_TEMPLATE
run sdd run --force
run sdd template create examples/template.yaml
run sdd template search --classifiers ACCOUNT_NUMBER_CLASSIFIER
# Drift back into git: what changed on the server since the clone (the
# template just created) comes back into the tree, each file keeping its name;
# api --paginate reads a paged list to its end.
inwork clone governance --refresh
inwork diff governance
run api sdd/template --paginate -q limit=1 --jq '.hits[].name'
run project rename "databricks native project" "native project"
run project delete "native project" --hardDelete
run datasource rename "postgres example" "postgres demo"
run datasource list keys
# Completion reads the default configuration file (flags typed on the line
# are words to complete, not settings), so it gets a home of its own here.
mkdir -p "$work/home" && cp "$cfg" "$work/home/.zelvancfg.yaml"
printf '\n# <TAB> after "zelvan datasource delete " offers the server'"'"'s keys (then a directive line)\n'
printf '$ zelvan __complete datasource delete ""\n'
HOME="$work/home" "$zelvan" __complete datasource delete ""
run datasource delete "postgres demo"
run purpose list -o yaml
run purpose delete "Purpose Hierarchy"
run api tag -q searchText=discovered -q limit=3
run api tag -q limit=4 --outputTemplate '{{range .}}{{.name}}{{"\n"}}{{end}}'
run api dataSource/detectRemoteChanges -X PUT -d table=customers -d schema=public -o yaml
echo
echo "Tour finished; the sandbox is stopped."
