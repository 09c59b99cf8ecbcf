#!/usr/bin/env bash
# Every program the README names is built by the target the demo script builds: a newcomer who ran
# the README's first command finds each program the README then tells them to run.
# Arguments: the source folder and the build folder (a Ninja build).
set -euo pipefail
source_dir=$1 build_dir=$2

targets=$(grep -o -- '--target [A-Za-z0-9_-]*' "$source_dir/scripts/run-demo" | awk '{print $2}')
[ -n "$targets" ] || { echo "scripts/run-demo builds no named target"; exit 1; }

built=$(for target in $targets; do ninja -C "$build_dir" -t query "$target"; done |
  grep -o 'bin/fendrel[a-z-]*$' | sed 's|^bin/||' | sort -u)

named=$(grep -oE '`(build/dev/bin/)?fendrel(-[a-z]+)*[` ]' "$source_dir/README.md" |
  sed -E 's/^`(build\/dev\/bin\/)?//; s/[` ]$//' | sort -u)

missing=$(comm -23 <(echo "$named") <(echo "$built"))
if [ -n "$missing" ]; then
  echo "The README names programs that scripts/run-demo does not build:"
  echo "$missing"
  exit 1
fi
echo "scripts/run-demo builds every program the README names: $(echo $named)"
