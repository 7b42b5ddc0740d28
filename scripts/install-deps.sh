#!/usr/bin/env bash
# Installs every Debian package the project needs, when one is missing.
# Idempotent: a machine that has everything returns in about a second.
set -euo pipefail

packages=(
  # toolchain
  clang-16 libclang-rt-16-dev lld-16 clang-format clang-tidy-16 cmake ninja-build ccache pkg-config git python3
  # Qt and coroutines
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-svg-dev
  libgl-dev qcoro-qt6-dev qtkeychain-qt6-dev
  # formats and storage
  nlohmann-json3-dev libsqlite3-dev libarchive-dev libzstd-dev libyaml-cpp-dev
  libqrencode-dev libzxing-dev libmpv-dev
  # the Windows build of the parts without Qt, and its tests under Wine: clang
  # with mingw-w64's headers, CRT and libstdc++, its resource compiler, and
  # dpkg-dev to unpack the Debian sources of the libraries it builds for Windows
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 dpkg-dev
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth zstd time python3-graphql-core
  # a real Blender on the machine, as users have one: the suite must not lean on
  # it, and the discovery test meets it as a real peer
  blender
  # the image benchmark's reference decoder
  libjpeg-turbo-progs
  # HLS fixtures of the player tests and the player benchmark's reference
  ffmpeg mpv
  # the scene-save benchmark's reference (curl for the slot upload, xxd for the checksums)
  curl xxd
  # the bridge benchmark's load generator
  apache2-utils
  # the take download benchmark's reference unpacker (bsdtar)
  libarchive-tools
  # the end-to-end road: accessibility bus and client, input, screenshots,
  # the QR decoder (ZXingReader), the cache checks
  xdotool at-spi2-core python3-pyatspi dbus-daemon imagemagick ffmpeg sqlite3 zxing-cpp-tools
)

# The Firebase Auth emulator for the auth integration test: firebase-tools at
# a pinned version, installed through npm into the user's cache folder. Only
# the presence of the pinned version is checked on a warm machine; without
# Node.js 20 or newer the test is skipped and says why.
firebase_tools_version=15.37.0
firebase_tools_dir="${QUORVEL_FIREBASE_TOOLS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-hub/firebase-tools}"
install_firebase_tools() {
  local installed="$firebase_tools_dir/node_modules/firebase-tools/package.json"
  if [ -f "$installed" ] && grep -q "\"version\": \"$firebase_tools_version\"" "$installed"; then
    return 0
  fi
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    echo "Node.js is missing: the Firebase Auth emulator test will be skipped."
    return 0
  fi
  local major
  major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
  if [ "$major" -lt 20 ]; then
    echo "Node.js $(node --version) is older than 20: the Firebase Auth emulator test will be skipped."
    return 0
  fi
  echo "Installing firebase-tools $firebase_tools_version into $firebase_tools_dir"
  mkdir -p "$firebase_tools_dir"
  if ! npm install --prefix "$firebase_tools_dir" --no-audit --no-fund --loglevel=error \
      "firebase-tools@$firebase_tools_version"; then
    echo "firebase-tools could not be installed: the Firebase Auth emulator test will be skipped." >&2
  fi
}
with_emulator=0
if [ "${1:-}" = "--with-emulator" ]; then
  with_emulator=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Only the tests need the emulator (scripts/test.sh asks for it).
if [ "$with_emulator" = 1 ]; then
  install_firebase_tools
fi
