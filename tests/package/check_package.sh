#!/usr/bin/env bash
# What `cmake --install` and CPack make of a build directory: the installed
# files and their modes, every manual page rendered without a warning, and
# the Debian package's contents and control fields. The package is built
# once, into a temporary directory.
#   tests/package/check_package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# Installed files: path and mode.
root="$tmp/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
installed=(
  "/usr/bin/zelvan 755"
  "/usr/bin/zelvan-sandbox 755"
  "/usr/share/man/man1/zelvan.1.gz 644"
  "/usr/share/man/man1/zelvan-datasource-list-sources.1.gz 644"
  "/usr/share/man/man1/zelvan-sdd-template-update.1.gz 644"
  "/usr/share/man/man1/zelvan-sandbox.1.gz 644"
  "/usr/share/bash-completion/completions/zelvan 644"
  "/usr/share/zsh/vendor-completions/_zelvan 644"
  "/usr/share/fish/vendor_completions.d/zelvan.fish 644"
)
for entry in "${installed[@]}"; do
  path=${entry% *} mode=${entry##* }
  if [[ ! -f $root$path ]]; then
    fail "not installed: $path"
  elif [[ $(stat -c %a "$root$path") != "$mode" ]]; then
    fail "$path has mode $(stat -c %a "$root$path"), not $mode"
  fi
done
# One page per command: as many as the generator wrote, none for the hidden
# or deprecated commands.
pages=$(find "$root/usr/share/man/man1" -name '*.1.gz' | wc -l)
made=$(find "$build/man" -name '*.1' | wc -l)
[[ $pages -eq $made && $pages -gt 30 ]] || fail "$pages pages installed, $made made"
for hidden in zelvan-version zelvan-__complete zelvan-help; do
  [[ ! -e $root/usr/share/man/man1/$hidden.1.gz ]] || fail "a page for $hidden"
done
grep -q '^complete -F _zelvan zelvan$' "$root/usr/share/bash-completion/completions/zelvan" ||
  fail "bash script without its complete line"
[[ $(head -n 1 "$root/usr/share/zsh/vendor-completions/_zelvan") == "#compdef zelvan" ]] ||
  fail "zsh script without #compdef"
grep -q "^complete -c zelvan -f -a '(__zelvan_complete)'$" "$root/usr/share/fish/vendor_completions.d/zelvan.fish" ||
  fail "fish script without its complete line"

# Every page renders without a warning, and names itself.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  name=$(basename "$page" .1.gz)
  warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1) || fail "$name: groff failed"
  [[ -z $warnings ]] || fail "$name: $warnings"
  zcat "$page" | grep -q "^${name//-/\\\\-} \\\\- " || fail "$name: no NAME line"
done
if command -v man >/dev/null; then
  text=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/zelvan-datasource-save.1.gz" 2>&1)
  [[ $text == *"zelvan datasource save <filepath> [flags]"* && $text == *"--dryRun"* ]] ||
    fail "man -l zelvan-datasource-save: $text"
fi

# The package.
cpack --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log" >&2
  fail "cpack failed"
  exit 1
}
debs=("$tmp"/pkg/zelvan_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "not one zelvan_*.deb: ${debs[*]}"
deb=${debs[0]}
contents=$(dpkg-deb --contents "$deb")
for entry in "${installed[@]}"; do
  path=${entry% *} mode=${entry##* }
  perms=-rw-r--r--
  [[ $mode == 755 ]] && perms=-rwxr-xr-x
  grep -qE "^$perms root/root +[0-9]+ [0-9-]+ [0-9:]+ \.$path\$" <<<"$contents" ||
    fail "package lacks $perms .$path"
done
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == zelvan ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$(sed -n 's/^project(zelvan VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")" ]] ||
  fail "Version: $(field Version)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "no Maintainer or Description"
depends=$(field Depends)
# The libraries loaded with dlopen, and what dpkg-shlibdeps found.
for dep in libcurl4 libjq1 libssl3 libc6; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep: $depends"
done

[[ $status -eq 0 ]] && echo "package: $(basename "$deb"), $pages pages, Depends: $depends"
exit $status
