#!/bin/sh
# check-symbols.sh NM LIBRARY DENY-LIST
# Lists the library's undefined dynamic symbols and fails on each one the
# deny list names: calls that Android's libc, libm, libdl, liblog, libEGL,
# libGLESv2 and libandroid do not offer from API 21 on.
#
# Why a deny list and not the symbol versions: a glibc build records glibc's
# versions (GLIBC_2.x), which tell when glibc gained a function, nothing about
# whether bionic has it or from which API level. An allow list of bionic's API
# 21 exports would need the NDK's stub libraries, which a Linux build machine
# does not have. So the list names what is known to be glibc-only (or another
# library that Android lacks) or newer than API 21, and each line says why.
set -eu
nm_tool="$1" lib="$2" deny="$3"
if [ ! -f "$lib" ]; then
  echo "check-symbols: no library at $lib" >&2
  exit 2
fi
undefined=$("$nm_tool" -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
found=0
# Deny-list lines: NAME  # reason
names=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$deny" | grep -v '^[[:space:]]*$' || true)
for name in $names; do
  if printf '%s\n' "$undefined" | grep -qx "$name"; then
    reason=$(grep -E "^$name([[:space:]]|$)" "$deny" | sed -n 's/^[^#]*#[[:space:]]*//p' | head -n 1)
    echo "check-symbols: $(basename "$lib") needs $name, which Android lacks at API 21: $reason"
    found=$((found + 1))
  fi
done
count=$(printf '%s\n' "$undefined" | grep -c . || true)
if [ "$found" -ne 0 ]; then
  echo "check-symbols: $found denied symbol(s) among $count undefined"
  exit 1
fi
echo "check-symbols: $count undefined symbols, none denied"
