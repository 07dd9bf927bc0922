#!/usr/bin/env bash
# Writes the streams and decoded pictures of every picture in a folder and
# compares them with the recorded checksums.
# Arguments: RANKPIC_STREAMS PICTURES_DIR OUTPUTS.md5 [LAUNCHER...]
# LAUNCHER, where given, runs the program: the emulator of a cross build.
set -euo pipefail
program=$1 pictures=$2 recorded=$3
shift 3
outputs=$(mktemp -d)
trap 'rm -rf "$outputs"' EXIT
"$@" "$program" "$outputs" "$pictures"/*.ppm
if ! (cd "$outputs" && md5sum --quiet -c "$recorded"); then
  echo "the streams or decoded pictures differ from $recorded" >&2
  exit 1
fi
echo "outputs: all $(wc -l <"$recorded") recorded streams and pictures unchanged"
