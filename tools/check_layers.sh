#!/usr/bin/env bash
# Fails when an #include crosses the layering of README.md's Layout table:
# each folder under src/ may include only the folders listed for it.
set -euo pipefail
cd "$(dirname "$0")/.."

# The folders a layer may include besides itself.
allowed() {
  case "$1" in
    base) echo "" ;;
    cli) echo "base" ;;
    formats | fs | prompt) echo "base" ;;
    config) echo "base fs formats" ;;
    client) echo "base fs formats config" ;;
    cmd/common) echo "base cli fs formats config client prompt" ;;
    cmd/root) echo "base cli fs formats config client prompt cmd/common cmd/*" ;;
    cmd/*) echo "base cli fs formats config client prompt cmd/common" ;;
    sandbox) echo "base fs formats" ;;
    main) echo "base cmd/root" ;;
    manpages) echo "base cli fs cmd/root" ;;
    *) echo "?" ;;
  esac
}

# The layer of a path below src/ ("cmd/datasource/list/x.h" is in cmd/datasource).
layer() {
  case "$1" in
    main.cpp) echo main ;;
    manpages.cpp) echo manpages ;;
    cmd/*) echo "$1" | cut -d/ -f1-2 ;;
    *) echo "$1" | cut -d/ -f1 ;;
  esac
}

status=0
while IFS= read -r file; do
  rel=${file#src/}
  from=$(layer "$rel")
  ok=$(allowed "$from")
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
      echo "$file includes \"$inc\": $from may include only: ${ok:-nothing of ours}"
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard 'src/*.cpp' 'src/*.h')

[ $status -eq 0 ] && echo "layers: every #include follows the table"
exit $status
