#!/usr/bin/env bash
# Builds the caches the desktop tests run against, in SCRATCH: a gdk-pixbuf
# loader cache listing the system's loaders and the module from the build tree
# (the tests read photographs and PNG files through the system's loaders), and
# a MIME database with image/x-rankpic for *.rkp, for XDG_DATA_HOME.
# Arguments: SCRATCH QUERY_LOADERS SYSTEM_MODULEDIR MODULE MIME_XML UPDATE_MIME_DATABASE [PRELOAD]
# PRELOAD, in a sanitizer build, is the sanitizer runtime that query-loaders
# needs to load the instrumented module.
set -euo pipefail
scratch=$1 query_loaders=$2 system_moduledir=$3 module=$4 mime_xml=$5 update_mime_database=$6 preload=${7:-}
rm -rf "$scratch"
mkdir -p "$scratch/data/mime/packages"

system_modules=("$system_moduledir"/*.so)
[ -e "${system_modules[0]}" ] || system_modules=()
if [ -n "$preload" ]; then
  # query-loaders is not instrumented; its own one-time allocations are no
  # concern of ours, and the module does nothing here but fill in its tables.
  LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    "$query_loaders" "${system_modules[@]}" "$module" >"$scratch/loaders.cache"
else
  "$query_loaders" "${system_modules[@]}" "$module" >"$scratch/loaders.cache"
fi
# query-loaders skips a module it cannot load with only a warning. Flags 5:
# writable and thread-safe (gdk-pixbuf serializes loaders without the latter).
if ! grep -q "^\"$module\"" "$scratch/loaders.cache" || ! grep -q '^"rankpic" 5 ' "$scratch/loaders.cache" ||
   ! grep -q '^"image/x-rankpic" ' "$scratch/loaders.cache"; then
  echo "the loader cache does not list the rankpic module:" >&2
  cat "$scratch/loaders.cache" >&2
  exit 1
fi

cp "$mime_xml" "$scratch/data/mime/packages/"
"$update_mime_database" "$scratch/data/mime"
if ! grep -qx '[0-9]*:image/x-rankpic:\*\.rkp' "$scratch/data/mime/globs2"; then
  echo "the MIME database has no *.rkp glob for image/x-rankpic" >&2
  exit 1
fi
