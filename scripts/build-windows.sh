#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build: cross-compiles modflash with mingw-w64 against the Qt for Windows that
# scripts/build-qt-windows.sh provides, puts the DLLs and plugins it needs beside it and packs
# modflash-<version>-windows-x64.zip.
#
#   scripts/build-windows.sh [BUILD] [--tests]     (BUILD: build-windows)
#
# --tests also builds the tests that run under wine (scripts/test-windows.sh runs them).
# Optimised lightly (-O1) and without debug information: it compiles in half the time of -O2,
# and the program waits on a serial port and the network, not on its own code. WINDOWS_OPT
# overrides it: the test pass builds unoptimised (-O0) in a folder of its own, which costs CI
# the least.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
with_tests=0
[ "${2:-}" = --tests ] && with_tests=1
jobs=${JOBS:-2}

prefix=$(./scripts/build-qt-windows.sh)
qt=$prefix/qt

options=(-DCMAKE_TOOLCHAIN_FILE="$PWD/scripts/windows/mingw-w64.cmake" -DMODFLASH_WINDOWS_PREFIX="$prefix"
         -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr -DCMAKE_BUILD_TYPE=Release
         "-DCMAKE_CXX_FLAGS_RELEASE=${WINDOWS_OPT:--O1} -DNDEBUG" -DMODFLASH_WERROR="${WERROR:-OFF}")
if command -v ccache >/dev/null; then
  options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Configured again only when the options changed; Ninja follows CMakeLists.txt changes itself.
if ! [ -f "$build/build.ninja" ] || ! printf '%s\n' "${options[@]}" | cmp -s - "$build/make-options"; then
  cmake -S . -B "$build" -G Ninja "${options[@]}" >/dev/null
  printf '%s\n' "${options[@]}" >"$build/make-options"
fi

targets=(modflash modflash_console)
if [ "$with_tests" = 1 ]; then
  targets+=(windows_tests)
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# What the programs load at run time, beside them: Qt's DLLs and plugins, the compiler's
# run-time libraries. The tests find them there too.
runtime_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
program_dlls=("$qt"/bin/Qt6{Core,Gui,Widgets,Network,SerialPort}.dll
              "$runtime_dir"/libgcc_s_seh-1.dll "$runtime_dir"/libstdc++-6.dll
              /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll)
mkdir -p "$build/platforms" "$build/styles"
cp -u "${program_dlls[@]}" "$qt/bin/Qt6Test.dll" "$build/"
cp -u "$qt"/plugins/platforms/{qwindows,qoffscreen}.dll "$build/platforms/"
cp -u "$qt/plugins/styles/qwindowsvistastyle.dll" "$build/styles/"
# The offscreen platform, which the tests use, draws with Qt's own font engine and looks for
# fonts in lib/fonts beside the program: the Linux tests' fonts, so both measure the same text.
mkdir -p "$build/lib/fonts"
cp -u /usr/share/fonts/truetype/liberation/*.ttf /usr/share/fonts/truetype/dejavu/*.ttf "$build/lib/fonts/"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=modflash-$version-windows-x64
stage=$build/package/$name
rm -rf "$build/package"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$build/modflash.exe" "$build/modflash.com" "${program_dlls[@]}" "$stage/"
# Debian ships the compiler's DLLs with their symbols (libstdc++ is 23 MB so, 2 MB without).
x86_64-w64-mingw32-strip "$stage/modflash.exe" "$stage/modflash.com"
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/lib{gcc_s_seh-1,stdc++-6,winpthread-1}.dll
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
sed "s/@VERSION@/$version/" scripts/windows/README.txt | sed 's/$/\r/' >"$stage/README.txt"
rm -f "$build/$name.zip"
(cd "$build/package" && zip -qr9 "../$name.zip" "$name")
rm -rf "$build/package"
echo "build-windows: $build/$name.zip"
