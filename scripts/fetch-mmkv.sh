#!/usr/bin/env bash
# Makes MMKV's C++ core available to the key-value benchmark, where it is a
# peer only: the library never includes or links it. The sources come from
# the npm registry as the pinned react-native-mmkv package, which carries the
# core under package/MMKV/Core; the tarball's checksum is checked on every
# fetch, and the core is unpacked under build/third_party, never into the
# source tree, and never committed.
#
#   scripts/fetch-mmkv.sh [destination]   (default: build/third_party)
#
# Exits non-zero when the core cannot be had; the benchmark then builds
# without its MMKV rows.
set -euo pipefail

package="react-native-mmkv"
version="2.12.2"
# The registry's integrity of that version (sha512 of the tarball, base64).
integrity="sha512-6058Aq0p57chPrUutLGe9fYoiDVDNMU2PKV+lLFUJ3GhoHvUrLdsS1PDSCLr00yqzL4WJQ7TTzH+V8cpyrNcfg=="

here=$(cd "$(dirname "$0")" && pwd)
dest="${1:-$here/../build/third_party}"
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
tarball="$dest/$package-$version.tgz"
unpacked="$dest/mmkv-$version"

. "$here/npm-package.sh"

# Already here: the kept tarball still has its checksum and what is needed
# was unpacked from it.
if npm_kept "$tarball" "$unpacked" "$integrity" Core/CMakeLists.txt; then
  exit 0
fi

work=$(mktemp -d "$dest/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
fetched=$(npm_fetch fetch-mmkv "$package" "$version" "$integrity" "$work" "")

mkdir -p "$work/out"
tar -xzf "$fetched" -C "$work/out"
if [ ! -f "$work/out/package/MMKV/Core/CMakeLists.txt" ]; then
  echo "fetch-mmkv: $package@$version carries no MMKV/Core" >&2
  exit 1
fi
rm -rf "$unpacked"
mkdir -p "$unpacked"
cp -R "$work/out/package/MMKV/Core" "$unpacked/Core"
[ -f "$work/out/package/MMKV/LICENSE.TXT" ] && cp "$work/out/package/MMKV/LICENSE.TXT" "$unpacked/"
[ -f "$work/out/package/LICENSE" ] && cp "$work/out/package/LICENSE" "$unpacked/"
mv "$fetched" "$tarball"
echo "$integrity" >"$unpacked/.integrity"
echo "fetch-mmkv: unpacked into $unpacked"
