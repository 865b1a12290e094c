#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the files the package holds beside the programs: a man page for the program, one for
# each of its commands and one for the simulated module, all from the programs' own --help and
# --version so that they cannot drift from them; and the compressed changelog.
#
#   package-files.sh BUILD     (the files go to BUILD/package-files)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
out=$build/package-files
mkdir -p "$out/man" "$out/bin"
rm -f "$out"/man/*

# The help must come without a display, as it does on a server reached over ssh.
unset DISPLAY WAYLAND_DISPLAY

# The commands and their one-line summaries, as the program's own help lists them.
mapfile -t commands < <("$build/modflash" --help |
  awk '/^Commands:/ { listing = 1; next } listing && /^  [a-z]/ { print; next } listing { exit }')
if [ ${#commands[@]} -eq 0 ]; then
  echo "package-files: modflash --help lists no commands" >&2
  exit 1
fi

see_also="modflash(1)"
for line in "${commands[@]}"; do
  name=$(awk '{ print $1 }' <<<"$line")
  see_also+=", modflash-$name(1)"
done
see_also+=", modflash-module-sim(1)"
printf '[SEE ALSO]\n%s\n' "$see_also" >"$out/see-also.h2m"

page() { # page NAME SUMMARY PROGRAM
  help2man --no-info --section=1 --name="$2" --include="$out/see-also.h2m" \
    --output="$out/man/$1.1" "$3"
  gzip -9n -f "$out/man/$1.1"
}

page modflash "update the firmware of networked modules" "$build/modflash"
for line in "${commands[@]}"; do
  name=$(awk '{ print $1 }' <<<"$line")
  summary=$(sed -E 's/^  [a-z-]+ +//' <<<"$line")
  # help2man runs a program; this one runs the command.
  printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$build/modflash" "$name" >"$out/bin/modflash-$name"
  chmod +x "$out/bin/modflash-$name"
  page "modflash-$name" "$summary" "$out/bin/modflash-$name"
done
page modflash-module-sim "a simulated module for trying modflash without hardware" "$build/modflash-module-sim"

gzip -9n -c "$build/package-files/changelog" >"$out/changelog.gz"
echo "package-files: $(ls "$out/man" | wc -l) man pages in $out/man"
