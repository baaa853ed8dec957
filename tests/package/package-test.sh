#!/usr/bin/env bash
# The installed layout of a build tree and its Debian package: every file where the freedesktop
# rules put it and nothing else, the desktop entry and AppStream data valid, the icon in the sizes
# its folders name, the manual page clean, and the package's control fields.
# Usage: package-test.sh BUILD_DIR PROJECT_VERSION
set -euo pipefail
build="$(cd "$1" && pwd)"
version="$2"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The same tree as the package would install, by cmake and by the .deb.
DESTDIR="$work/destdir" cmake --install "$build" --prefix /usr >/dev/null
(cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/cpack/velmora_*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: cpack made no velmora_*.deb" >&2; exit 1; }
deb="${debs[0]}"
root="$work/root"
dpkg-deb -x "$deb" "$root"

sizes=(16 22 24 32 48 64 128 256)
expected="$work/expected"
{
  echo usr/bin/velmora
  echo usr/share/applications/velmora.desktop
  echo usr/share/metainfo/io.github.velmora.Velmora.metainfo.xml
  echo usr/share/man/man1/velmora.1.gz
  echo usr/share/doc/velmora/copyright
  echo usr/share/icons/hicolor/scalable/apps/velmora.svg
  for n in "${sizes[@]}"; do echo "usr/share/icons/hicolor/${n}x${n}/apps/velmora.png"; done
} | sort >"$expected"
(cd "$root" && find . ! -type d | sed 's|^\./||' | sort) >"$work/in-deb"
(cd "$work/destdir" && find . ! -type d | sed 's|^\./||' | sort) >"$work/in-destdir"
diff -u "$expected" "$work/in-deb" || fail "the package holds other files than the application's"
diff -u "$work/in-deb" "$work/in-destdir" || fail "cmake --install and the package install different files"

share="$root/usr/share"
entry="$share/applications/velmora.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects velmora.desktop"
appstreamcli validate --no-net "$share/metainfo/io.github.velmora.Velmora.metainfo.xml" >"$work/appstream.log" \
  || fail "appstreamcli rejects the AppStream metadata: $(cat "$work/appstream.log")"
grep -q "<release version=\"$version\"" "$share/metainfo/io.github.velmora.Velmora.metainfo.xml" \
  || fail "the AppStream releases do not name version $version"
launchable="$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' \
  "$share/metainfo/io.github.velmora.Velmora.metainfo.xml")"
[ -f "$share/applications/$launchable" ] || fail "the AppStream launchable '$launchable' is not installed"

# Width and height are the big-endian words at bytes 16 and 20 of a PNG, after its signature.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }
for n in "${sizes[@]}"; do
  png="$share/icons/hicolor/${n}x${n}/apps/velmora.png"
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is no PNG"
  [ "$(png_size "$png")" = "${n}x${n}" ] || fail "$png is $(png_size "$png"), not ${n}x${n}"
done
grep -q '<svg' "$share/icons/hicolor/scalable/apps/velmora.svg" || fail "the scalable icon is no SVG"

# What a menu does with the entry: find its icon in the theme and its program on the path.
key() { sed -n "s/^$1=//p" "$entry" | head -n1; }
icon="$(key Icon)"
found="$(find "$share/icons/hicolor" -path "*/apps/*" \( -name "$icon.png" -o -name "$icon.svg" \) | wc -l)"
[ "$found" -eq $((${#sizes[@]} + 1)) ] || fail "Icon=$icon is found $found times in hicolor, not $((${#sizes[@]} + 1))"
program="$(key Exec | cut -d' ' -f1)"
[ -x "$root/usr/bin/$program" ] || fail "Exec=$program is not an installed program in /usr/bin"

# The program itself: every shared library found, and it answers without a display.
if ldd "$root/usr/bin/velmora" | grep -q "not found"; then
  fail "velmora needs libraries that are not there: $(ldd "$root/usr/bin/velmora" | grep 'not found')"
fi
out="$(env -u DISPLAY "$root/usr/bin/velmora" --version)" || fail "velmora --version failed"
[[ "$out" == "velmora "* ]] || fail "velmora --version printed '$out'"

# The manual page formats without a single groff warning.
warnings="$(zcat "$share/man/man1/velmora.1.gz" | groff -man -Tutf8 -ww -z 2>&1)"
[ -z "$warnings" ] || fail "groff warns about velmora.1: $warnings"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = velmora ] || fail "package name is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "package version is '$(field Version)', not $version"
[ "$(field Section)" = utils ] || fail "package section is '$(field Section)'"
[[ "$(field Maintainer)" == *"<"*"@"*">" ]] || fail "maintainer '$(field Maintainer)' has no address"
# dpkg-shlibdeps found the libraries: Qt's and the C++ runtime's packages are among them.
for dependency in libqt6widgets6 libstdc++6 libxcb1; do
  field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$dependency" || fail "Depends lacks $dependency: $(field Depends)"
done

[ "$failures" -eq 0 ] || exit 1
echo "package: $(basename "$deb") and its installed tree are in order"
