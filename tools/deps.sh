#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build and test zelvan.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  ca-certificates g++ clang cmake ninja-build pkg-config ccache \
  libyaml-dev libcurl4-openssl-dev libssl-dev libcpp-httplib-dev libtomlplusplus-dev \
  libgtest-dev libgmock-dev libbenchmark-dev curl >/dev/null
