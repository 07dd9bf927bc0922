#!/usr/bin/env bash
# Checks that a shared librankpic exports exactly the functions the C header
# marks RANKPIC_API: no codec internals, no C++ names.
# Arguments: LIBRARY HEADER
set -euo pipefail
library=$1 header=$2
# The name just before the parenthesis: a return type may be a rankpic_ name too.
want=$(grep -oE 'RANKPIC_API [^(]*\brankpic_[a-z_]+\(' "$header" | grep -oE 'rankpic_[a-z_]+\($' | tr -d '(' | sort)
have=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRVW]$/ { print $3 }' | sort)
if [ "$want" != "$have" ]; then
  echo "exported symbols differ from the header's RANKPIC_API functions:" >&2
  diff <(echo "$want") <(echo "$have") >&2 || true
  exit 1
fi
echo "exports exactly: $(echo "$have" | tr '\n' ' ')"
