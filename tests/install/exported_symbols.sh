#!/usr/bin/env bash
# Checks that a shared librankpic exports exactly the functions the C header
# marks RANKPIC_API: no codec internals, no C++ names.
# Arguments: LIBRARY HEADER [OBJDUMP]
# A Windows DLL's exports are read from its export table with OBJDUMP (the
# toolchain's, x86_64-w64-mingw32-objdump).
set -euo pipefail
library=$1 header=$2 objdump=${3:-objdump}
# The name just before the parenthesis: a return type may be a rankpic_ name too.
want=$(grep -oE 'RANKPIC_API [^(]*\brankpic_[a-z_]+\(' "$header" | grep -oE 'rankpic_[a-z_]+\($' | tr -d '(' | sort)
case "$library" in
  *.dll) have=$("$objdump" -p "$library" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    awk '/^\t\[/ { print $NF }' | sort) ;;
  *) have=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRVW]$/ { print $3 }' | sort) ;;
esac
if [ "$want" != "$have" ]; then
  echo "exported symbols differ from the header's RANKPIC_API functions:" >&2
  diff <(echo "$want") <(echo "$have") >&2 || true
  exit 1
fi
echo "exports exactly: $(echo "$have" | tr '\n' ' ')"
