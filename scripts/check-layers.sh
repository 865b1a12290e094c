#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The layer rule: includes point down only. Prints every project include that points sideways or
# up, with the rule it breaks, and exits 1 if there is one. Includes without a folder (a file
# beside the includer, uic's ui_*.h) and folders outside the layers (the tests') are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."

# What each folder may include besides itself.
declare -A may=(
  [base]=""
  [platform]="base"
  [net]="base"
  [tftp]="base"
  [workflow]="base platform net tftp"
  [controls]="base"
  # The command line runs without widgets, so neither the window nor the controls.
  [cli]="base platform net tftp workflow"
  [app]="base platform net tftp workflow controls cli"
  [tools]="base platform net tftp workflow controls cli bench"
  [bench]="base platform net tftp workflow controls cli tools"
  [fuzz]="base platform net tftp workflow"
)
declare -A rule=(
  [base]="base/ includes nothing of the project"
  [platform]="platform/ includes only base/ and itself"
  [net]="net/ includes only base/ and itself"
  [tftp]="tftp/ includes only base/ and itself"
  [workflow]="workflow/ includes only base/, platform/, net/, tftp/ and itself"
  [controls]="controls/ includes only base/ and itself"
  [cli]="cli/ includes nothing of app/ or controls/"
  [app]="app/ may include every layer"
  [tools]="tools/ includes nothing of app/"
  [bench]="bench/ includes nothing of app/"
  [fuzz]="fuzz/ includes only base/, platform/, net/, tftp/, workflow/ and itself"
)

hits=$(
  for folder in base platform net tftp workflow controls cli app tools bench fuzz; do
    [ -d "$folder" ] || continue
    grep -rnE --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.c' --include='*.in' \
      '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$folder" || true
  done
)
broken=0
while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  target=${rest#*\"}
  target=${target%%\"*}
  folder=${file%%/*}
  top=${target%%/*}
  [ -n "${may[$top]+set}" ] || continue
  allowed=" $folder ${may[$folder]} "
  if [[ $allowed != *" $top "* ]]; then
    echo "$file:$line: #include \"$target\": ${rule[$folder]}"
    broken=1
  fi
done <<<"$hits"

if [ $broken -ne 0 ]; then
  echo "check-layers: includes must point down only (docs/ARCHITECTURE.md draws the layers)" >&2
  exit 1
fi
