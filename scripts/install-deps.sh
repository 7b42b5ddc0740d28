#!/usr/bin/env bash
# Installs every Debian package the project needs, when one is missing.
# Idempotent: a machine that has everything returns in about a second.
set -euo pipefail

packages=(
  # toolchain
  clang-16 libclang-rt-16-dev cmake ninja-build ccache pkg-config git python3
  # Qt and coroutines
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-svg-dev qt6-httpserver-dev
  libqt6sql6-sqlite libgl-dev qcoro-qt6-dev qtkeychain-qt6-dev
  # formats and storage
  nlohmann-json3-dev libsqlite3-dev libarchive-dev libzstd-dev libyaml-cpp-dev
  libdivsufsort-dev libqrencode-dev libzxing-dev libmpv-dev
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth zstd time python3-graphql-core
  # the image benchmark's reference decoder
  libjpeg-turbo-progs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
