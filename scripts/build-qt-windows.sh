#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Puts what the Windows build links against into a cache folder and prints that folder (the
# only line on standard output; everything else goes to standard error):
#   qt/      Qt 6.4.2 for x86_64-w64-mingw32: Core, Gui, Widgets, Network, Test, SerialPort
#   vterm/   libvterm, a static library built from Debian's source package
#
#   scripts/build-qt-windows.sh [--prebuilt ARCHIVE] [--from-source] [--jobs N]
#
# Qt comes from a prebuilt archive when one is given, or found at ../shared/qt-windows beside
# the clone; otherwise, or with --from-source, it is built from Debian's source packages
# (qt6-base, qt6-serialport; `apt-get source` through a package list of its own, so the
# system's apt settings stay as they are) with mingw-w64 and the host's Qt tools: about
# 45 minutes on two cores. libvterm is always built from source, in seconds.
# Idempotent: a second run with the same input does nothing and prints the same folder.
# The folder: $MODFLASH_WINDOWS_CACHE, or ~/.cache/modflash/windows-x64.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
qt_version=6.4.2
prebuilt_name=qt6.4.2-mingw64-posix.tar.xz
prebuilt=
from_source=0
jobs=${JOBS:-2}

while [ $# -gt 0 ]; do
  case $1 in
    --prebuilt) prebuilt=$2; shift 2 ;;
    --from-source) from_source=1; shift ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '3,16p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
    *) echo "build-qt-windows: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done

cache=${MODFLASH_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/modflash/windows-x64}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
say() { echo "build-qt-windows: $*" >&2; }

# Two builds at once (several work trees) would unpack over each other.
exec 9>"$cache/.lock"
flock 9

if [ "$from_source" = 0 ] && [ -z "$prebuilt" ] && [ -f "$root/../shared/qt-windows/$prebuilt_name" ]; then
  prebuilt=$root/../shared/qt-windows/$prebuilt_name
fi
if [ -n "$prebuilt" ]; then
  [ -d "$prebuilt" ] && prebuilt=$prebuilt/$prebuilt_name
  [ -f "$prebuilt" ] || { say "no prebuilt Qt at $prebuilt"; exit 1; }
  prebuilt=$(cd "$(dirname "$prebuilt")" && pwd)/$(basename "$prebuilt")
fi

# Debian's source packages, fetched with a deb-src list of our own.
apt_dir=$cache/apt
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
             -o Acquire::Retries=3 -o APT::Sandbox::User=root)
source_lists_ready=0
fetch_source() { # package folder: unpacks the source package into folder/<package>-<version>
  local package=$1 into=$2
  if [ "$source_lists_ready" = 0 ]; then
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    # The suites the system installs from, as source lines.
    { grep -h '^deb ' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' || true
      for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '/^URIs:/{u=$2} /^Suites:/{$1=""; s=$0} /^Components:/{$1=""; c=$0}
             /^$/{ if (u!="") for (i=split(s,a," "); i>0; i--) print "deb-src " u " " a[i] c; u="" }
             END{ if (u!="") for (i=split(s,a," "); i>0; i--) print "deb-src " u " " a[i] c }' "$f"
      done
    } | grep 'debian' | sort -u >"$apt_dir/sources.list"
    apt-get "${apt_options[@]}" -qq update >&2
    source_lists_ready=1
  fi
  mkdir -p "$into"
  if ! (cd "$into" && apt-get "${apt_options[@]}" -qq source --download-only "$package" >&2); then
    say "the source package $package cannot be fetched from the archive reachable here."
    say "Use the prebuilt copy instead: $prebuilt_name with its README (how it was made), as in"
    say "../shared/qt-windows/ beside the clone: scripts/build-qt-windows.sh --prebuilt DIR"
    exit 1
  fi
  (cd "$into" && rm -rf "$package"-*/ && dpkg-source --no-check -x ./"$package"_*.dsc >&2)
}

# Points the text files that name the prefix's build place at `$2`.
relocate() {
  grep -rlI --null -F "$1" "$2" | xargs -0r sed -i "s|$1|$2|g"
}

qt_stamp=$cache/qt.stamp
if [ -n "$prebuilt" ]; then
  want="prebuilt $(sha256sum "$prebuilt" | cut -d' ' -f1)"
else
  want="source qt6-base qt6-serialport $qt_version"
fi
if [ "$(cat "$qt_stamp" 2>/dev/null)" != "$want" ]; then
  # The Qt there stays until its successor is complete.
  rm -rf "$cache/qt.new" "$cache/qt.unpack"
  if [ -n "$prebuilt" ]; then
    say "unpacking $prebuilt"
    mkdir -p "$cache/qt.unpack"
    tar -xJf "$prebuilt" -C "$cache/qt.unpack"
    rm -f "$qt_stamp"
    rm -rf "$cache/qt"
    mv "$cache/qt.unpack/prefix" "$cache/qt"
    rm -rf "$cache/qt.unpack"
    relocate /build/qtw/prefix "$cache/qt"
  else
    say "building Qt $qt_version for Windows from Debian's sources (about 45 minutes on two cores)"
    for tool in x86_64-w64-mingw32-g++-posix ninja cmake dpkg-source /usr/lib/qt6/libexec/moc; do
      command -v "$tool" >/dev/null || { say "$tool is missing: run scripts/setup.sh first"; exit 1; }
    done
    src=$cache/src
    # The small one first: a missing package is found before the large download.
    fetch_source qt6-serialport "$src"
    fetch_source qt6-base "$src"
    base_src=$(echo "$src"/qt6-base-*/)
    serial_src=$(echo "$src"/qt6-serialport-*/)
    for patch in "$here"/windows/qt-*.patch; do
      patch -d "$base_src" -p1 --forward <"$patch" >&2
    done
    toolchain=$cache/qt-toolchain.cmake
    sed 's|^list(APPEND CMAKE_TRY_COMPILE.*||' "$here/windows/mingw-w64.cmake" >"$toolchain"
    rm -rf "$cache/build-qtbase" "$cache/build-qtserialport"
    # No OpenGL, Vulkan, D-Bus, ICU, OpenSSL (TLS is Schannel), SQL, XML, printing, Direct2D;
    # the third-party libraries Qt carries instead of the system's, which has none for Windows.
    cmake -S "$base_src" -B "$cache/build-qtbase" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$cache/qt.new" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
      -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
      -DFEATURE_pkg_config=OFF \
      -DFEATURE_opengl=OFF -DFEATURE_opengles2=OFF -DFEATURE_vulkan=OFF \
      -DFEATURE_dbus=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF \
      -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF \
      -DFEATURE_direct2d=OFF -DFEATURE_tabletevent=OFF \
      -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
      -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
      -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF -DFEATURE_zstd=OFF \
      -DFEATURE_sql_sqlite=OFF -DFEATURE_system_sqlite=OFF >&2
    cmake --build "$cache/build-qtbase" -j "$jobs" >&2
    cmake --install "$cache/build-qtbase" >&2
    mkdir -p "$cache/build-qtserialport"
    (cd "$cache/build-qtserialport" &&
      "$cache/qt.new/bin/qt-configure-module" "$serial_src" -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" >&2 &&
      cmake --build . -j "$jobs" >&2 && cmake --install . >&2)
    find "$cache/qt.new/bin" "$cache/qt.new/plugins" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
    rm -f "$qt_stamp"
    rm -rf "$cache/qt"
    mv "$cache/qt.new" "$cache/qt"
    relocate "$cache/qt.new" "$cache/qt"
    rm -rf "$cache/build-qtbase" "$cache/build-qtserialport"
  fi
  echo "$want" >"$qt_stamp"
fi

# libvterm: the terminal view's emulator. A handful of C files; the Windows build links it
# statically, so no DLL of it travels with the program.
vterm_stamp=$cache/vterm.stamp
vterm_want="libvterm $(dpkg-query -W -f='${Version}' libvterm-dev 2>/dev/null || echo any)"
if [ "$(cat "$vterm_stamp" 2>/dev/null)" != "$vterm_want" ]; then
  say "building libvterm for Windows from Debian's source package"
  rm -rf "$cache/vterm" "$cache/vterm-src" "$vterm_stamp"
  fetch_source libvterm "$cache/vterm-src"
  vsrc=$(echo "$cache"/vterm-src/libvterm-*/)
  mkdir -p "$cache/vterm/include" "$cache/vterm/lib" "$cache/vterm-src/obj"
  for c in "$vsrc"/src/*.c; do
    x86_64-w64-mingw32-gcc-posix -O2 -w -std=c99 -I"$vsrc/include" -c "$c" \
      -o "$cache/vterm-src/obj/$(basename "$c" .c).o"
  done
  x86_64-w64-mingw32-ar rcs "$cache/vterm/lib/libvterm.a" "$cache"/vterm-src/obj/*.o
  cp "$vsrc"/include/*.h "$cache/vterm/include/"
  cp "$vsrc/LICENSE" "$cache/vterm/LICENSE"
  rm -rf "$cache/vterm-src"
  echo "$vterm_want" >"$vterm_stamp"
fi

echo "$cache"
