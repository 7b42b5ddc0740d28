#!/usr/bin/env bash
# Makes the root the Windows cross-build (cmake/windows-mingw-clang.cmake)
# builds against: two links that let clang find Debian's mingw-w64 GCC, and the
# libraries Debian ships for Linux only (zstd, GoogleTest, nlohmann-json),
# built for Windows from Debian's own source packages at the versions the
# Linux build uses.
#
# Everything lives in the user's cache folder (QH_WINDOWS_ROOT names another).
# The sources come through apt-get source with a source list and apt state of
# that folder's own, never the system's apt configuration: one deb-src line per
# Debian source the system uses, read from the system's sources. A library is
# fetched and built once and built again only when its version, its options or
# the toolchain file change; a warm run does nothing and needs no network.
set -euo pipefail
cd "$(dirname "$0")/.."
source_root=$PWD

triple=x86_64-w64-mingw32
root="${QH_WINDOWS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-hub/windows}"
jobs="${QH_WINDOWS_JOBS:-$(nproc)}"
toolchain="$source_root/cmake/windows-mingw-clang.cmake"

# clang reads the GCC it uses from <root>/lib/gcc/<triple>/<version>, and
# Debian names that folder "12-posix".
gcc_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix | sed 's/-.*//')
gcc_dir=/usr/lib/gcc/$triple/$(basename "$(ls -d /usr/lib/gcc/$triple/*-posix | head -1)")
mkdir -p "$root/sysroot/lib/gcc/$triple" "$root/prefix"
# One run at a time per root (two checkouts share the user's cache).
exec 9>"$root/.lock"
flock 9
ln -sfn "$gcc_dir" "$root/sysroot/lib/gcc/$triple/$gcc_version"
ln -sfn /usr/$triple "$root/sysroot/$triple"

apt_dir="$root/apt"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State=$apt_dir/state"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::status=/var/lib/dpkg/status"
  -o "APT::Sandbox::User=$(id -un)"
)

# deb-src lines for the Debian sources of the system, in one-line form:
# the same mirror, suites, components and signing keys.
write_source_list() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
  python3 - "$apt_dir/sources.list" <<'PY'
import glob, os, re, sys

codename = ""
for line in open("/etc/os-release"):
    if line.startswith("VERSION_CODENAME="):
        codename = line.split("=", 1)[1].strip().strip('"')

entries = []  # (options, uri, suites, components)
def one_line(text):
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        m = re.match(r"deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s*(.*)", line)
        if m:
            options = (m.group(1) or "").strip()[1:-1].split()
            entries.append((options, m.group(2), [m.group(3)], m.group(4).split()))
def deb822(text):
    for stanza in re.split(r"\n\s*\n", text):
        fields = {}
        key = None
        for line in stanza.splitlines():
            if line.startswith("#"):
                continue
            if line[:1].isspace() and key:
                fields[key] += " " + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                key = key.strip().lower()
                fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split() or fields.get("enabled", "yes") == "no":
            continue
        options = []
        if "signed-by" in fields:
            options.append("signed-by=" + fields["signed-by"])
        for uri in fields.get("uris", "").split():
            entries.append((options, uri, fields.get("suites", "").split(), fields.get("components", "").split()))

if os.path.exists("/etc/apt/sources.list"):
    one_line(open("/etc/apt/sources.list").read())
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    one_line(open(path).read())
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    deb822(open(path).read())

lines = []
for options, uri, suites, components in entries:
    for suite in suites:
        # Only the release's own suites (bookworm, bookworm-updates,
        # bookworm-security), not third-party archives.
        if codename and not (suite == codename or suite.startswith(codename + "-") or suite.startswith(codename + "/")):
            continue
        keep = [o for o in options if o.startswith("signed-by=")]
        prefix = "[" + " ".join(keep) + "] " if keep else ""
        lines.append(f"deb-src {prefix}{uri} {suite} {' '.join(components)}")
if not lines:
    sys.exit("no Debian source of this system's release found in its apt sources")
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
PY
}

lists_fresh=0
update_lists() {
  if [ "$lists_fresh" = 0 ]; then
    write_source_list
    apt-get "${apt_options[@]}" -qq update
    lists_fresh=1
  fi
}

# fetch <source package> <version>: unpacks the source with Debian's patches
# applied into $root/src/<package>-<version> (once).
fetch() {
  local package=$1 version=$2 dir="$root/src/$1-$2"
  if [ -f "$dir/.unpacked" ]; then
    return 0
  fi
  update_lists
  rm -rf "$dir" "$root/src/.fetch"
  mkdir -p "$root/src/.fetch"
  # The wanted version first, then the others the lists hold, newest first
  # (a security update's pool can lag behind its index on some mirrors).
  local candidate fetched=0
  for candidate in "$version" $(apt-cache "${apt_options[@]}" showsrc "$package" 2>/dev/null \
      | sed -n 's/^Version: //p' | sort -u | sort -r -V); do
    if (cd "$root/src/.fetch" && apt-get "${apt_options[@]}" -qq source "$package=$candidate" >/dev/null 2>&1); then
      fetched=1
      break
    fi
    rm -rf "${root:?}/src/.fetch" && mkdir -p "$root/src/.fetch"
  done
  if [ "$fetched" = 0 ]; then
    echo "windows-sysroot: no source of $package could be fetched" >&2
    exit 1
  fi
  if [ "$candidate" != "$version" ]; then
    echo "windows-sysroot: $package $version could not be fetched; built from $candidate" >&2
  fi
  local unpacked
  unpacked=$(find "$root/src/.fetch" -mindepth 1 -maxdepth 1 -type d | head -1)
  mv "$unpacked" "$dir"
  rm -rf "$root/src/.fetch"
  touch "$dir/.unpacked"
}

# The version of the Debian source package a Linux development package was
# built from: the Windows build uses the same.
source_version() {
  dpkg-query -W -f='${source:Version}' "$1"
}

# build <source package> <version> <cmake source subfolder> <cmake options...>
build() {
  local package=$1 version=$2 subfolder=$3
  shift 3
  local stamp="$root/stamps/$package"
  local want
  want=$(printf '%s\n' "$version" "$*" "$(sha256sum "$toolchain" | cut -d' ' -f1)" "$(clang++-16 --version | head -1)")
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    return 0
  fi
  echo "windows-sysroot: building $package $version for Windows"
  fetch "$package" "$version"
  local build_dir="$root/build/$package"
  rm -rf "$build_dir"
  cmake -S "$root/src/$package-$version/$subfolder" -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$root/prefix" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$build_dir" -j "$jobs" >/dev/null
  cmake --install "$build_dir" >/dev/null
  rm -rf "$build_dir"
  mkdir -p "$root/stamps"
  printf '%s' "$want" >"$stamp"
}

build libzstd "$(source_version libzstd-dev)" build/cmake \
  -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF \
  -DZSTD_LEGACY_SUPPORT=OFF
build googletest "$(source_version libgtest-dev)" . -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
build nlohmann-json3 "$(source_version nlohmann-json3-dev)" . -DJSON_BuildTests=OFF -DJSON_Install=ON
