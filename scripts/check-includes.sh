#!/usr/bin/env bash
# Fails when a source file includes a header from a folder above its own. The folders, from the top
# of the program down; a folder may include its own headers and those of any folder after it.
set -euo pipefail
cd "$(dirname "$0")/.."
floors=(App SelfTest Screens Player Model Recorder Notation Audio Design Bridge demucs)

declare -A rank
for i in "${!floors[@]}"; do rank[${floors[$i]}]=$i; done

status=0
for from in "${floors[@]}"; do
  [ -d "$from" ] || continue
  while IFS=: read -r file line include; do
    to=${include%%/*}
    [ -n "${rank[$to]:-}" ] || continue
    if [ "${rank[$to]}" -lt "${rank[$from]}" ]; then
      echo "$file:$line: $from includes $include from $to, a floor above it"
      status=1
    fi
  done < <(grep -rn -o -E '^\s*#\s*include\s*"[^"]+"' "$from" --include='*.h' --include='*.hpp' --include='*.cpp' \
             | sed -E 's/^([^:]+):([0-9]+):\s*#\s*include\s*"([^"]+)"/\1:\2:\3/')
done
[ "$status" -eq 0 ] && echo "includes: every folder includes only its own floor and those below"
exit "$status"
