#!/usr/bin/env bash
# Puts Debian's luabind source package into third_party/luabind (git-ignored),
# unpacked with Debian's patches applied; the build compiles it against
# LuaJIT as a library of its own (cmake/Luabind.cmake). Debian's binary
# package is built for Lua 5.2 and cannot run on a LuaJIT state.
#
# The source index is read through a private apt configuration in a
# temporary folder, so the system's apt sources stay as they are (a fresh
# Debian has no deb-src lines). apt checks the downloaded files against the
# signed index. A quick no-op when the sources are present.
set -euo pipefail
if [[ ${1:-} == --help || ${1:-} == -h ]]; then sed -n '2,/^set /s/^# \{0,1\}//p' "$0" | grep -v '^set '; exit 0; fi
root=$(cd "$(dirname "$0")/.." && pwd)
version="0.9.1+git20150823+dfsg-3"
dest="$root/third_party/luabind"
stamp="$dest/.debian-version"

if [[ -f $stamp && $(cat "$stamp") == "$version" ]]; then
  echo "fetch-luabind: luabind $version present"
  exit 0
fi
for tool in apt-get dpkg-source; do
  if ! command -v "$tool" >/dev/null; then
    echo "fetch-luabind: $tool is missing (install dpkg-dev)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
echo "deb-src http://deb.debian.org/debian bookworm main" >"$work/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$work/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$work/lists"
  -o "Dir::Cache=$work/cache"
  -o "APT::Sandbox::User=$(id -un)"
)
echo "fetch-luabind: fetching Debian's luabind $version source package"
apt-get "${apt_options[@]}" -qq update
(cd "$work/src" && apt-get "${apt_options[@]}" -qq source --download-only "luabind=$version")
dpkg-source -x "$work/src/luabind_${version}.dsc" "$work/luabind" >/dev/null

rm -rf "$dest"
mkdir -p "$root/third_party"
mv "$work/luabind" "$dest"
echo "$version" >"$stamp"
echo "fetch-luabind: luabind sources in $dest"
