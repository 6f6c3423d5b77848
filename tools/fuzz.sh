#!/usr/bin/env bash
# The libFuzzer targets of fuzz/, built with clang in build/fuzz.
#   tools/fuzz.sh build   builds them (RelWithDebInfo, ASan + UBSan + fuzzer)
#   tools/fuzz.sh run [BUILD_DIR]
#                         runs each target of BUILD_DIR (default build/fuzz;
#                         CI runs those of its sanitizer build, which holds
#                         them too) on ZELVAN_FUZZ_RUNS inputs (default
#                         300000) with mutation seed ZELVAN_FUZZ_SEED (default
#                         1), for at most ZELVAN_FUZZ_SECONDS (default 120),
#                         $(nproc) at a time; ZELVAN_FUZZ_ONLY=<name> runs one,
#                         ZELVAN_FUZZ_SKIP="<name> ..." leaves those out
# With a fixed seed and count a run tries the same inputs on any machine, so
# it passes or fails the same way everywhere (CI runs it so).
# A campaign: ZELVAN_FUZZ_RUNS=-1 ZELVAN_FUZZ_SECONDS=600 ZELVAN_FUZZ_SEED=$RANDOM tools/fuzz.sh run
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

fuzz_build() {
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVAN_FUZZ=ON \
    -DZELVAN_TESTS=OFF -DZELVAN_BENCH=OFF -DZELVAN_WERROR=ON "${launcher[@]}" >/dev/null
  cmake --build build/fuzz -j"$jobs" --target fuzz_targets
}

# Runs every target of fuzz/ (<name>_fuzz.cpp), $jobs at a time, on a scratch
# corpus seeded from fuzz/corpus/<name>/ where that exists; new inputs go to
# the scratch corpus, never into the tree. A crash, leak, time-out or failed
# check fails the stage and leaves its input in BUILD_DIR/runs/<name>/.
fuzz_run() {
  local seconds=${ZELVAN_FUZZ_SECONDS:-120} seed=${ZELVAN_FUZZ_SEED:-1} count=${ZELVAN_FUZZ_RUNS:-300000}
  local dir=${1:-build/fuzz}
  local runs=$dir/runs failed=0 src name
  # The library leaks named there, and nothing else, are not findings.
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}
  rm -rf "$runs"
  local names=()
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    [[ " ${ZELVAN_FUZZ_SKIP:-} " == *" $name "* ]] && continue
    [[ -z ${ZELVAN_FUZZ_ONLY:-} || $name == "$ZELVAN_FUZZ_ONLY" ]] && names+=("$name")
  done
  ((${#names[@]})) || { echo "no fuzz target named ${ZELVAN_FUZZ_ONLY:-}" >&2; return 1; }
  # The targets that take longest (each input costs them the most) start
  # first, so that the others fill the other cores meanwhile instead of one
  # long run ending the stage alone; the report keeps the names' order.
  local slow=" trace_fuzz line_diff_fuzz yaml_fast_fuzz " order=()
  for name in $slow; do [[ " ${names[*]} " == *" $name "* ]] && order+=("$name"); done
  for name in "${names[@]}"; do [[ $slow == *" $name "* ]] || order+=("$name"); done
  for name in "${order[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    mkdir -p "$runs/$name/corpus"
    local seeds=()
    [[ -d fuzz/corpus/$name ]] && seeds=("fuzz/corpus/$name")
    (
      rc=0
      "$dir/fuzz/$name" -seed="$seed" -runs="$count" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$runs/$name/" "$runs/$name/corpus" "${seeds[@]}" >"$runs/$name/log" 2>&1 || rc=$?
      echo "$rc" >"$runs/$name/status"
    ) &
  done
  wait
  for name in "${names[@]}"; do
    local rc execs seeds_note=""
    rc=$(cat "$runs/$name/status")
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$runs/$name/log")
    [[ -d fuzz/corpus/$name ]] && seeds_note=", seeds: $(find "fuzz/corpus/$name" -type f | wc -l)"
    if [[ $rc == 0 ]]; then
      echo "$name: ok, ${execs:-?} runs$seeds_note"
    else
      echo "$name: FAILED (exit status $rc$seeds_note); the end of its log:"
      tail -n 40 "$runs/$name/log"
      failed=1
    fi
  done
  return "$failed"
}

case ${1:-} in
  build) fuzz_build ;;
  run) fuzz_run "${2:-}" ;;
  *)
    echo "usage: tools/fuzz.sh build | tools/fuzz.sh run [BUILD_DIR]" >&2
    exit 2
    ;;
esac
