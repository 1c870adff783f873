#!/usr/bin/env bash
# The Debian package as a user gets it: CPack makes it from an existing build
# (nothing is compiled here), dpkg unpacks it into a temporary root, and the
# root must hold exactly the files a system install needs, each of them sound:
# the plug-in bundles where hosts look, olvo-compare running from there, its
# manual page matching its --help, the licence and the AppStream metainfo.
#
#   check_deb.sh BUILD_DIR VERSION LV2_URI
set -euo pipefail

build=$1 version=$2 uri=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/olvo-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# --- The package ------------------------------------------------------------
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack could not make the package"
    exit 1
fi

arch=$(dpkg --print-architecture)
deb="$work/out/olvo_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
    ls "$work/out" >&2
    fail "no olvo_${version}_${arch}.deb"
    exit 1
fi
echo "package: $(basename "$deb"), $(du -h "$deb" | cut -f1)"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = olvo ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = sound ] || fail "Section is '$(field Section)'"

# What the binaries link (found by dpkg-shlibdeps) and what JUCE opens itself.
depends=$(field Depends)
echo "Depends: $depends"
for package in libc6 libstdc++6 libgcc-s1 libfreetype6 libflac12 libvorbis0a libx11-6 libxext6; do
    tr ',' '\n' <<<"$depends" | awk '{ print $1 }' | grep -qxF "$package" || fail "Depends lacks $package"
done

# --- Its files --------------------------------------------------------------
root="$work/root"
dpkg -x "$deb" "$root"

expected=(
    usr/bin/olvo-compare
    usr/lib/vst3/Olvo.vst3/Contents/$(uname -m)-linux/Olvo.so
    usr/lib/lv2/Olvo.lv2/Olvo.so
    usr/share/doc/olvo/copyright
    usr/share/man/man1/olvo-compare.1.gz
    usr/share/metainfo/com.calderovento.olvo.metainfo.xml
)
# The LV2 bundle's turtle, as the build wrote it.
turtle=0
for ttl in "$build"/lv2/Olvo.lv2/*.ttl; do
    expected+=("usr/lib/lv2/Olvo.lv2/$(basename "$ttl")")
    turtle=$((turtle + 1))
done
[ "$turtle" -ge 2 ] || fail "the build's LV2 bundle has $turtle turtle files"

for f in "${expected[@]}"; do
    [ -f "$root/$f" ] || fail "missing $f"
done
extra=$(comm -13 <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . -type f | sed 's|^\./||' | sort))
[ -z "$extra" ] || fail "files nobody asked for: $extra"

# Nothing in the package points back into the build.
for f in usr/bin/olvo-compare usr/lib/vst3/Olvo.vst3/Contents/$(uname -m)-linux/Olvo.so usr/lib/lv2/Olvo.lv2/Olvo.so; do
    [ -f "$root/$f" ] || continue
    ! grep -q "$build" <(readelf -d "$root/$f") || fail "$f has a library path into the build"
done

# --- Each file sound --------------------------------------------------------
compare="$root/usr/bin/olvo-compare"
if [ -x "$compare" ]; then
    [ "$("$compare" --version)" = "olvo-compare $version" ] || fail "olvo-compare --version says '$("$compare" --version)'"

    # Every option --help names has its entry in the manual page.
    manual="$root/usr/share/man/man1/olvo-compare.1.gz"
    if [ -f "$manual" ]; then
        page=$(zcat "$manual")
        warnings=$(groff -man -Tutf8 -ww -z <<<"$page" 2>&1) || true
        [ -z "$warnings" ] || fail "the manual page does not format cleanly: $warnings"
        grep -q "Olvo $version" <<<"$page" || fail "the manual page is not for version $version"
        for option in $("$compare" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
            grep -qF -- "$option" <<<"${page//\\-/-}" || fail "the manual page lacks $option"
        done
    fi
fi

metainfo="$root/usr/share/metainfo/com.calderovento.olvo.metainfo.xml"
if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.log" 2>&1 \
        || { cat "$work/appstream.log" >&2; fail "the metainfo does not validate"; }
fi

copyright="$root/usr/share/doc/olvo/copyright"
[ ! -f "$copyright" ] || grep -q "^License: GPL-3+" "$copyright" || fail "the copyright file names no GPL-3+ licence"

# The installed LV2 bundle as a host finds it in the system folder.
if ! LV2_PATH="$root/usr/lib/lv2" lv2info "$uri" >"$work/lv2info.log" 2>&1 || ! grep -q "Name: *Olvo" "$work/lv2info.log"; then
    cat "$work/lv2info.log" >&2
    fail "no host finds $uri in the installed bundle"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package checks passed: ${#expected[@]} files"
