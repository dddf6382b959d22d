#!/bin/sh
# Installs the build into a fresh prefix and builds the README's C example
# against it both ways a user would: pkg-config and CMake's find_package.
# Usage: check_install.sh SOURCE_DIR BUILD_DIR
set -eu
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# Only programs in bin/; the sample with the shared data.
for f in "$prefix"/bin/*; do
  [ -x "$f" ] || { echo "not a program in bin/: $f"; exit 1; }
done
sample=$prefix/share/tabulon/orders.xls
[ -f "$sample" ] || { echo "sample not installed"; exit 1; }
[ -f "$prefix/share/man/man1/tabulon.1" ] || { echo "manual page not installed"; exit 1; }
if [ -x "$prefix/bin/tabulon" ]; then
  "$prefix/bin/tabulon" info "$sample" >/dev/null || { echo "installed tabulon does not run"; exit 1; }
fi

# The example as the README shows it.
awk '/^```c$/{on=1;next} /^```$/{if(on)exit} on' "$src/README.md" > "$work/example.c"
[ -s "$work/example.c" ] || { echo "no C example in README.md"; exit 1; }

libdir=$(dirname "$(find "$prefix" -name 'libtabulon.so' | head -1)")
PKG_CONFIG_PATH=$libdir/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
cc "$work/example.c" -o "$work/example-pc" $(pkg-config --cflags --libs tabulon) -Wl,-rpath,"$libdir"
"$work/example-pc" "$sample" | grep -q 'A1 of the first sheet' || { echo "pkg-config build fails"; exit 1; }

mkdir "$work/cmake-example"
cp "$work/example.c" "$work/cmake-example/"
cat > "$work/cmake-example/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(example C)
find_package(tabulon REQUIRED)
add_executable(example example.c)
target_link_libraries(example tabulon::tabulon)
CMAKE
cmake -S "$work/cmake-example" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/example" "$sample" | grep -q 'A1 of the first sheet' || { echo "CMake build fails"; exit 1; }
echo "installed tree works with pkg-config and CMake"
