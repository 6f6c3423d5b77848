#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build and test zelvan.
#   clang, libclang-rt-14-dev: the libFuzzer targets (runtime of -fsanitize=fuzzer)
#   clang-tidy (with python3 for run-clang-tidy), clang-format: the CI checks
#   libjq-dev: `api --jq` (the jq library, loaded on demand; its headers at build time)
#   bash-completion, zsh, fish: the shell-completion tests load the scripts into them
#   dpkg-dev, file, groff-base, man-db: the package test (dpkg-shlibdeps and CPack's use of file, rendering the manual pages)
#   hyperfine, time, jq, yq: tools/bench.sh (timings, peak memory, the tools it compares with)
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  ca-certificates g++ clang lld libclang-rt-14-dev clang-tidy clang-format python3 git \
  cmake ninja-build pkg-config ccache \
  libyaml-dev libjq-dev libcurl4-openssl-dev libssl-dev libcpp-httplib-dev libtomlplusplus-dev \
  libgtest-dev libgmock-dev libbenchmark-dev curl bash-completion zsh fish \
  hyperfine time jq yq dpkg-dev file groff-base man-db >/dev/null
