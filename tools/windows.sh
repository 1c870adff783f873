#!/usr/bin/env bash
# Cross-builds Olvo for 64-bit Windows on Debian 12 into ./build-win:
# Olvo.vst3 (bundle layout Contents/x86_64-win/) and olvo-compare.exe, linked
# statically so that they import only Windows system DLLs, and from them an
# NSIS installer and a zip (build-win/package).
#
# Installs the mingw-w64 toolchain and Wine with apt when missing. The
# libraries JUCE needs for images and codecs (libpng, libjpeg-turbo, flac,
# libogg, libvorbis) have no mingw builds in Debian: they are built from
# Debian's own source packages into build-win/thirdparty, fetched with a
# private apt configuration (the machine's own archives as deb-src), which
# leaves the system's apt state as it was. A second run reuses them.
#
#   bash tools/windows.sh [TARGET...]          build (default: the plug-in, the tool, the test programs)
#   bash tools/windows.sh --test [TARGET...]   build, then run the tests under Wine (tests/windows);
#                                              with a Linux build in ./build, compare the figures with it
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
run_tests=0
if [ "${1:-}" = "--test" ]; then
    run_tests=1
    shift
fi

build=${OLVO_WINDOWS_BUILD:-$root/build-win}
third=$build/thirdparty
prefix=$third/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc 2>/dev/null || echo 2)

# ---------------------------------------------------------------------------
packages=(
    cmake pkg-config dpkg-dev
    g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
    wine wine64 xvfb xauth nsis zip python3 ffmpeg
    juce-modules-source juce-tools
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
    echo "windows: installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---------------------------------------------------------------------------
# Debian's source packages, through apt configuration of our own.
fetch_sources() {
    local apt=$third/apt
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" "$third/src"
    : > "$apt/sources.list"
    # The archives this machine installs from, as source archives.
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >> "$apt/sources.list"
    fi
    local f
    for f in /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$apt/sources.list"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt/sources.list.d/$(basename "$f")"
    done
    local options=(
        -o "Dir::Etc::SourceList=$apt/sources.list"
        -o "Dir::Etc::SourceParts=$apt/sources.list.d"
        -o "Dir::State::Lists=$apt/lists"
        -o "Dir::Cache=$apt/cache"
        -o "Dir::State::status=/var/lib/dpkg/status"
        -o "APT::Sandbox::User=$(id -un)"
        -o "Debug::NoLocking=1"
    )
    apt-get "${options[@]}" update -qq
    # Each library's source in the version this machine runs where the
    # archives still hold it, otherwise the newest the archives can deliver
    # (a mirror may list an upload whose files it does not have yet).
    local pair source binary version candidates
    for pair in libpng1.6:libpng16-16 libjpeg-turbo:libjpeg62-turbo flac:libflac12 libogg:libogg0 libvorbis:libvorbis0a; do
        source=${pair%%:*} binary=${pair#*:}
        version=$(dpkg-query -W -f='${db:Status-Status} ${source:Version}' "$binary" 2>/dev/null \
            | sed -n 's/^installed //p')
        candidates=$( { [ -n "$version" ] && echo "$version"
                        apt-cache "${options[@]}" showsrc "$source" | sed -n 's/^Version: //p' | sort -rV; } | awk '!seen[$0]++')
        for version in $candidates; do
            (cd "$third/src" && apt-get "${options[@]}" source -qq --download-only "$source=$version" >/dev/null 2>&1) && break
            version=""
        done
        [ -n "$version" ] || { echo "windows: the archives give no source of $source" >&2; exit 1; }
        (cd "$third/src" && dpkg-source -q -x "${source}_${version#*:}.dsc" >/dev/null 2>&1)
    done
}

source_dir() { # the unpacked folder of a source package
    [ -d "$third/src" ] || return 0
    find "$third/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | sort | tail -n 1
}

build_library() { # name, then its CMake options
    local name=$1; shift
    [ -f "$prefix/.built-$name" ] && return 0
    local src; src=$(source_dir "$name")
    [ -n "$src" ] || { echo "windows: no source of $name" >&2; exit 1; }
    cmake -S "$src" -B "$third/build/$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DOLVO_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POLICY_DEFAULT_CMP0074=NEW "$@" >/dev/null
    cmake --build "$third/build/$name" -j"$jobs" >/dev/null
    cmake --install "$third/build/$name" >/dev/null
    touch "$prefix/.built-$name"
}

build_thirdparty() {
    [ -f "$prefix/.complete" ] && return 0
    echo "windows: building libpng, libjpeg-turbo, flac, libogg and libvorbis from Debian's sources"
    [ -n "$(source_dir libvorbis)" ] || fetch_sources
    mkdir -p "$prefix/lib" "$prefix/include"
    # Only the static zlib, so that nothing links the DLL's import library.
    cp /usr/x86_64-w64-mingw32/lib/libz.a "$prefix/lib/"
    cp /usr/x86_64-w64-mingw32/include/zlib.h /usr/x86_64-w64-mingw32/include/zconf.h "$prefix/include/"

    build_library libogg -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
    build_library libvorbis -DOGG_ROOT="$prefix" -DBUILD_TESTING=OFF
    build_library flac -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
        -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
    build_library libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"
    build_library libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
    # JUCE reads libjpeg's internal header too; and its loader needs libjpeg's
    # boolean even after Windows' rpcndr.h (which otherwise hides the typedef).
    cp "$(source_dir libjpeg-turbo)/jpegint.h" "$prefix/include/"
    sed -i 's/^#ifndef __RPCNDR_H__.*$/#if 1 \/* olvo: boolean always declared *\//' "$prefix/include/jconfig.h"
    touch "$prefix/.complete"
}

build_thirdparty

# ---------------------------------------------------------------------------
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DOLVO_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 \
    -DOLVO_BUILD_TESTS=OFF -DOLVO_BUILD_BENCH=OFF ${OLVO_WINDOWS_CMAKE_ARGS:-} >/dev/null
if [ $# -gt 0 ]; then
    cmake --build "$build" -j"$jobs" --target "$@"
else
    cmake --build "$build" -j"$jobs" --target Olvo_VST3 olvo-compare olvo_pair_host olvo_segment_probe olvo_paths_probe
fi

# The installer and the zip, from what was just built (a partial build makes neither).
if [ $# -eq 0 ]; then
    version=$(sed -n 's/^project(Olvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    vst3=$build/Olvo_artefacts/Release/VST3/Olvo.vst3
    compare=$build/tools/olvo-compare_artefacts/Release/olvo-compare.exe
    package=$build/package
    rm -rf "$package"
    mkdir -p "$package/zip"
    makensis -V2 -DVERSION="$version" -DVST3="$vst3" -DCOMPARE="$compare" -DLICENCE="$root/COPYING" \
        -DOUTFILE="$package/Olvo-$version-windows-x64-setup.exe" packaging/windows/olvo.nsi
    cp -r "$vst3" "$compare" "$package/zip/"
    cp COPYING "$package/zip/COPYING.txt"
    (cd "$package/zip" && zip -q -r -X "../Olvo-$version-windows-x64.zip" .)
    rm -rf "$package/zip"
    echo "windows: $package/Olvo-$version-windows-x64-setup.exe and Olvo-$version-windows-x64.zip"
fi

if [ "$run_tests" -eq 1 ]; then
    linux=-
    if [ -x build/tools/olvo-compare_artefacts/Release/olvo-compare ] \
        && [ -x build/tests/host/pairhost/olvo_pair_host_artefacts/Release/olvo_pair_host ]; then
        linux=$root/build
    fi
    xvfb-run -a python3 tests/windows/wine_test.py "$build" "$linux" Imports PairHost Demo Isolate Segment Batch Inputs Installer Paths State Editor
fi
