#!/usr/bin/env bash
# The Debian package on this very machine: apt-get installs it, the installed velmora runs, and
# removing it with --purge leaves none of its files behind. Needs root and apt-get; skipped
# (status 77) without them, or when a velmora package is already installed that is not ours to
# replace. Waits for a dpkg lock held by someone else, up to a deadline.
# Usage: apt-install-test.sh BUILD_DIR PROJECT_VERSION
set -euo pipefail
build="$(cd "$1" && pwd)"
version="$2"
skip=77
lock_timeout=300

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing a package needs root (running as uid $(id -u))"
  exit $skip
fi
if ! command -v apt-get >/dev/null || ! command -v dpkg >/dev/null; then
  echo "SKIP: apt-get and dpkg are needed to install the package"
  exit $skip
fi
if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q "ok installed"; then
  echo "SKIP: a velmora package is already installed here; it is left as it is"
  exit $skip
fi

work="$(mktemp -d)"
installed=0
apt() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_timeout" -y -q "$@"
}
cleanup() {
  [ "$installed" -eq 1 ] && apt remove --purge velmora >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/velmora_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: cpack made no velmora_*.deb" >&2; exit 1; }

# Its dependencies are already here (the build needed them): nothing is fetched or recommended.
installed=1
apt install --no-install-recommends "${debs[0]}" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; echo "FAIL: apt-get install of $(basename "${debs[0]}")" >&2; exit 1; }
dpkg-query -W -f='${Version}' velmora | grep -qx "$version" \
  || { echo "FAIL: the installed velmora is not version $version" >&2; exit 1; }

out="$(env -u DISPLAY velmora --version)" || { echo "FAIL: the installed velmora --version failed" >&2; exit 1; }
[ "$(command -v velmora)" = /usr/bin/velmora ] || { echo "FAIL: velmora on the path is $(command -v velmora)" >&2; exit 1; }
echo "installed: $out"

files=()
while IFS= read -r path; do
  [ -d "$path" ] || files+=("$path")
done < <(dpkg -L velmora)
[ "${#files[@]}" -gt 0 ] || { echo "FAIL: dpkg lists no files of velmora" >&2; exit 1; }

apt remove --purge velmora >"$work/remove.log" 2>&1 \
  || { cat "$work/remove.log" >&2; echo "FAIL: apt-get remove --purge velmora" >&2; exit 1; }
installed=0
left=0
for path in "${files[@]}"; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    echo "FAIL: $path is left after the package was purged" >&2
    left=1
  fi
done
status="$(dpkg-query -W -f='${Status}' velmora 2>/dev/null || true)"
if [ -n "$status" ] && [[ "$status" != *" not-installed" ]]; then
  echo "FAIL: dpkg still knows velmora: $status" >&2
  left=1
fi
[ "$left" -eq 0 ] || exit 1
echo "removed: none of its ${#files[@]} files is left"
