#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lists the C++ files that differ from what clang-format makes of them with the tree's
# .clang-format, and exits 1 if there is one. With --apply, formats them in place instead.
# Build directories and anything else .gitignore names are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

apply=0
case "${1:-}" in
  --apply) apply=1 ;;
  "") ;;
  *) echo "usage: $0 [--apply]" >&2; exit 2 ;;
esac

if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is missing (make format installs it)" >&2
  exit 2
fi
# Another major version lays some lines out differently; the tree follows Debian 12's.
version=$(clang-format --version | sed -nE 's/.*version ([0-9]+)\..*/\1/p')
if [ "$version" != 14 ]; then
  echo "check-format: clang-format $version here; the tree is laid out by version 14, so expect noise" >&2
fi

files=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] && files+=("$file")
done < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || exit 0

if [ $apply -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" clang-format -i --style=file
  exit 0
fi

# --dry-run names every file it would change, once per change; one line per file is enough.
differing=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 16 -P "$(nproc)" clang-format --dry-run --style=file 2>&1 |
  sed -nE 's/^([^:]+):[0-9]+:[0-9]+: (warning|error): code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$differing" ]; then
  echo "$differing"
  echo "check-format: $(wc -l <<<"$differing") file(s) differ from .clang-format; make format fixes them" >&2
  exit 1
fi
