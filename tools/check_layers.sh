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

# The layer of a path below src/ ("cmd/datasource/list/x.h" is in
# cmd/datasource), into $layer: no subshell, as it runs for every #include.
layer_of() {
  case "$1" in
    main.cpp) layer=main ;;
    manpages.cpp) layer=manpages ;;
    cmd/*)
      local rest=${1#cmd/}
      layer=cmd/${rest%%/*}
      ;;
    *) layer=${1%%/*} ;;
  esac
}

# The row of a layer, into $row: its own, else the group row for a folder of
# cmd/, else empty.
row_of() {
  row=""
  if [ -n "${allowed_of[$1]+x}" ]; then
    row=$1
  elif [[ $1 == cmd/* && -n ${allowed_of["cmd/*"]+x} ]]; then
    row="cmd/*"
  fi
}

set -f  # cmd/* in the lists is a pattern, not a file name
status=0
mapfile -t files < <(git ls-files --cached --others --exclude-standard 'src/*.cpp' 'src/*.h')
for file in "${files[@]}"; do
  layer_of "${file#src/}"
  row_of "$layer"
  if [ -z "$row" ]; then
    echo "$file: $layer has no row in the Layers table of $doc"
    status=1
  fi
done
# Every #include "..." of every file, read in one pass: FILE:#include "INC".
while IFS= read -r line; do
  file=${line%%:*}
  inc=${line#*:#include \"}
  inc=${inc%%\"*}
  [ -n "$inc" ] || continue
  layer_of "${file#src/}"
  from=$layer
  row_of "$from"
  [ -n "$row" ] || continue
  layer_of "$inc"
  to=$layer
  [ "$to" = "$from" ] && continue
  ok=${allowed_of[$row]}
  pass=false
  for a in $ok; do
    # shellcheck disable=SC2053  # glob patterns such as cmd/* are intended
    if [[ $to == $a ]]; then pass=true; break; fi
  done
  if ! $pass; then
    echo "$file includes \"$inc\": $from may include only:${ok:- nothing of ours}"
    status=1
  fi
done < <(grep -H '^#include "' "${files[@]}" /dev/null || true)

[ $status -eq 0 ] && echo "layers: every #include follows the table of $doc"
exit $status
