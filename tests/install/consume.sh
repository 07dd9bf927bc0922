#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then builds and runs two small
# programs against that install: a C++ one through find_package and a C one
# through pkg-config, the way users outside the project would.
# Arguments: BUILD_DIR TESTS_SOURCE_DIR SCRATCH_DIR CMAKE GENERATOR C_COMPILER CXX_COMPILER [FLAGS]
# FLAGS go to every link of the consumers (a sanitizer build's runtime).
set -euo pipefail
build=$1 tests=$2 scratch=$3 cmake=$4 generator=$5 cc=$6 cxx=$7 extra=${8:-}
prefix=$scratch/prefix
rm -rf "$scratch"
mkdir -p "$scratch"

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
if [ "$headers" != "./rankpic/rankpic.h ./rankpic/rankpic.hpp ./rankpic/version.h " ]; then
  echo "installed headers should be the public ones only, found: $headers" >&2
  exit 1
fi
libraries=$(cd "$prefix" && find . -name 'librankpic*' -o -name 'rankpic_*' | sort | tr '\n' ' ')
case "$libraries" in
  *rankpic_codec* | *rankpic_picture_files* | *rankpic_image_formats*) echo "internal libraries installed: $libraries" >&2; exit 1 ;;
esac
"$prefix/bin/rankpic-convert" --version >/dev/null  # also finds a shared library from its own place
[ -x "$prefix/bin/rankpic" ]

# C++ through the CMake package.
"$cmake" -S "$tests/install/cxx_consumer" -B "$scratch/cxx" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXE_LINKER_FLAGS="$extra" >/dev/null
"$cmake" --build "$scratch/cxx" >/dev/null
LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$scratch/cxx/consumer"

# C through pkg-config, with no C++ compiler involved; only this install is visible.
pc_dir=$(dirname "$(find "$prefix" -name rankpic.pc)")
flags=$(PKG_CONFIG_LIBDIR="$pc_dir" pkg-config --cflags --libs rankpic)
# shellcheck disable=SC2086 # the flags are words
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $extra "$tests/c_api_test.c" -o "$scratch/c_consumer" $flags
LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$scratch/c_consumer"

# C++ through pkg-config too, at the compiler's own default standard where
# that is C++17 or later (g++'s; clang 14's is C++14, which rankpic.hpp refuses).
standard=()
printf '#if __cplusplus < 201703L\n#error\n#endif\n' | "$cxx" -x c++ -fsyntax-only - 2>/dev/null || standard=(-std=c++17)
# shellcheck disable=SC2086
"$cxx" "${standard[@]}" -Wall -Wextra -Wpedantic -Werror $extra "$tests/install/cxx_consumer/main.cpp" \
  -o "$scratch/cxx_pkg_config" $flags
LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$scratch/cxx_pkg_config"
