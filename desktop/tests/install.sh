#!/usr/bin/env bash
# Installs the desktop files of the build tree into a scratch prefix, as a user
# without root would, and checks that each lands where the desktop looks under
# that prefix and that the installed module loads.
# Arguments: BUILD_DIR SCRATCH CMAKE LOADER_DIR DATADIR QUERY_LOADERS [PRELOAD]
set -euo pipefail
build=$1 scratch=$2 cmake=$3 loader_dir=$4 datadir=$5 query_loaders=$6 preload=${7:-}
prefix=$scratch/prefix
rm -rf "$scratch"
"$cmake" --install "$build" --prefix "$prefix" --component desktop >/dev/null

case "$loader_dir" in
  /*) module=$loader_dir/libpixbufloader-rankpic.so ;;
  *) module=$prefix/$loader_dir/libpixbufloader-rankpic.so ;;
esac
status=0
for file in "$module" "$prefix/$datadir/mime/packages/rankpic.xml" "$prefix/$datadir/thumbnailers/rankpic.thumbnailer"; do
  [ -f "$file" ] || { echo "not installed: $file" >&2; status=1; }
done
installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
[ "$(echo "$installed" | wc -w)" -eq 3 ] || { echo "installed more than the three desktop files: $installed" >&2; status=1; }
[ $status -eq 0 ] || exit 1

# The rest of the install beside it: a module built on a shared librankpic
# finds the library there, through its run path.
"$cmake" --install "$build" --prefix "$prefix" --component Unspecified >/dev/null

if [ -n "$preload" ]; then
  cache=$(LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$query_loaders" "$module")
else
  cache=$("$query_loaders" "$module")
fi
grep -q '^"rankpic" ' <<<"$cache" || { echo "the installed module does not load:" >&2; echo "$cache" >&2; exit 1; }
