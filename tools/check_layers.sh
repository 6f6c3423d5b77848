#!/usr/bin/env bash
# Fails when an #include crosses the layering of the Layers table of
# docs/ARCHITECTURE.md: each folder under src/ may include only itself and the
# layers named in its row's last column. The table is read, not copied here:
#
#   | `src/cmd/common/` | what | cli, client, prompt, config, formats, fs, base |
#
# A row's first column names a layer (`src/base/`, `src/cmd/<group>/` for
# every group folder, `src/main.cpp`); in the last column, each
# comma-separated item that names a layer counts (`common` is `cmd/common`,
# `cmd/<group>` every group folder); anything else there (libraries, prose)
# allows nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
doc=docs/ARCHITECTURE.md

# The layer a Folder cell names: `src/cmd/common/` -> cmd/common,
# `src/cmd/<group>/` -> cmd/*, `src/main.cpp` -> main.
cell_layer() {
  local c=${1//\`/}
  c=${c//[[:space:]]/}
  c=${c#src/}
  c=${c%/}
  c=${c%.cpp}
  [[ $c == "cmd/<group>" ]] && c="cmd/*"
  echo "$c"
}

declare -A deps_of=()
layers=()
while IFS='|' read -r _ folder _ deps _; do
  name=$(cell_layer "$folder")
  layers+=("$name")
  deps_of[$name]=$deps
done < <(awk '/^## /{on = ($0 ~ /^## Layers/)} on && /^\| *`src\//' "$doc")
if [ ${#layers[@]} -eq 0 ]; then
  echo "$doc: no rows of src/ folders in its Layers table"
  exit 1
fi

# The layers a row's last column allows.
declare -A allowed_of=()
for name in "${layers[@]}"; do
  list=""
  IFS=',' read -ra items <<<"${deps_of[$name]}"
  for item in "${items[@]}"; do
    item=${item//\`/}
    item=$(echo "$item" | sed 's/([^)]*)//g; s/^[[:space:]]*//; s/[[:space:]]*$//')
    case "$item" in
      common) item=cmd/common ;;
      "cmd/<group>") item="cmd/*" ;;
    esac
    for known in "${layers[@]}"; do
      if [ "$item" = "$known" ]; then
        list+=" $item"
        break
      fi
    done
  done
  allowed_of[$name]=$list
done

# The layer of a path below src/ ("cmd/datasource/list/x.h" is in cmd/datasource).
layer() {
  case "$1" in
    main.cpp) echo main ;;
    manpages.cpp) echo manpages ;;
    cmd/*) echo "$1" | cut -d/ -f1-2 ;;
    *) echo "$1" | cut -d/ -f1 ;;
  esac
}

# The row of a layer: its own, else the group row for a folder of cmd/.
row_of() {
  if [ -n "${allowed_of[$1]+x}" ]; then
    echo "$1"
  elif [[ $1 == cmd/* && -n ${allowed_of["cmd/*"]+x} ]]; then
    echo "cmd/*"
  fi
}

set -f  # cmd/* in the lists is a pattern, not a file name
status=0
while IFS= read -r file; do
  rel=${file#src/}
  from=$(layer "$rel")
  row=$(row_of "$from")
  if [ -z "$row" ]; then
    echo "$file: $from has no row in the Layers table of $doc"
    status=1
    continue
  fi
  ok=${allowed_of[$row]}
  while IFS= read -r inc; do
    [ -n "$inc" ] || continue
    to=$(layer "$inc")
    [ "$to" = "$from" ] && continue
    pass=false
    for a in $ok; do
      # shellcheck disable=SC2053  # glob patterns such as cmd/* are intended
      if [[ $to == $a ]]; then pass=true; break; fi
    done
    if ! $pass; then
      echo "$file includes \"$inc\": $from may include only:${ok:- nothing of ours}"
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard 'src/*.cpp' 'src/*.h')

[ $status -eq 0 ] && echo "layers: every #include follows the table of $doc"
exit $status
