#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, checks what was installed,
# then builds the example set reader against it twice, once through
# find_package and once through pkg-config, and once more with the source tree
# as a subproject (add_subdirectory; left out with no-subproject: it compiles
# the whole library again); runs each on a squashed sample.
#   consumer.sh BUILD_DIR SOURCE_DIR CXX VERSION [EXTRA_FLAGS [no-subproject]]
set -euo pipefail
build=$1 source=$2 cxx=$3 version=$4 flags=${5:-} subproject=${6:-subproject}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

failed() { echo "consumer test: $*" >&2; exit 1; }
command -v pkg-config >/dev/null 2>&1 || failed "pkg-config not found: install it with apt-get install pkg-config"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; failed "install failed"; }

# Exactly these files and no others (the library is .a, or .so with its SONAME links).
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/installed"
allowed='^(bin/packtool|lib/libpackutils\.(a|so(\.[0-9]+)*)|include/packutils/(Misc|CommonUtils)/[A-Za-z]+\.h|include/packutils/Misc/detail/[A-Za-z]+\.h|lib/cmake/packutils/packutils(Config|ConfigVersion|Targets|Targets-[a-z]+)\.cmake|lib/pkgconfig/packutils\.pc|share/man/man1/packtool\.1|share/bash-completion/completions/packtool|share/doc/packtool/LICENSE|lib/python3[.0-9]*/(dist|site)-packages/packtool(\.[-_.a-z0-9]*\.so|\.pyi))$'
if grep -Ev "$allowed" "$work/installed"; then failed "unexpected files installed (above)"; fi
for f in bin/packtool include/packutils/Misc/GlobalUtilities.h include/packutils/CommonUtils/XMLContentHandler.h \
         lib/cmake/packutils/packutilsConfig.cmake lib/cmake/packutils/packutilsConfigVersion.cmake \
         lib/pkgconfig/packutils.pc share/man/man1/packtool.1 share/bash-completion/completions/packtool; do
  grep -qx "$f" "$work/installed" || failed "$f not installed"
done
grep -q '^lib/libpackutils\.' "$work/installed" || failed "library not installed"
# The kernel dispatcher and its instruction-set macros are the library's own.
if grep -x 'include/packutils/Misc/detail/CpuFeatures\.h' "$work/installed"; then failed "the kernel dispatcher's header was installed"; fi
if [ -e "$prefix/lib/libpackutils.so" ]; then
  readelf -d "$prefix/lib/libpackutils.so" | grep -q "SONAME.*\[libpackutils\.so\.${version%%.*}\]" \
    || failed "shared library has no SONAME libpackutils.so.${version%%.*}"
fi
# Every installed header compiles on its own, from the installed tree alone.
for h in $(grep '^include/.*\.h$' "$work/installed"); do
  echo "#include \"${h#include/packutils/}\"" | "$cxx" -std=c++20 $flags -I"$prefix/include/packutils" -x c++ -fsyntax-only - \
    || failed "installed header $h does not compile alone"
done

[ "$("$prefix/bin/packtool" --version)" = "packtool $version" ] || failed "installed packtool --version is not $version"
mkdir "$work/sets"
"$prefix/bin/packtool" -q "$work/sets" "$source/examples/sample.fa" || failed "installed packtool could not squash"
set="$work/sets/sample.fa"
expected='350 valid bases'

# consumerBuild NAME [CMAKE ARGS]: configure, build and run the CMake consumer.
consumerBuild() {
  local name=$1 dir=$work/$1
  shift
  cmake -S "$source/tests/package/consumer" -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_BUILD_TYPE=Release -DSET_SUMMARY_SOURCE="$source/examples/setSummary.cpp" "$@" \
    >"$dir.log" 2>&1 || { cat "$dir.log"; failed "$name consumer did not configure"; }
  cmake --build "$dir" -j 4 >"$dir.log" 2>&1 || { cat "$dir.log"; failed "$name consumer did not build"; }
  out=$("$dir/setSummary" "$set" 2>/dev/null)
  [[ $out == *"$expected" ]] || failed "$name consumer printed '$out', not '...$expected'"
}
consumerBuild find_package -DCMAKE_PREFIX_PATH="$prefix"
builds="find_package, pkg-config"
if [ "$subproject" != no-subproject ]; then
  consumerBuild add_subdirectory -DPACKUTILS_SOURCE_DIR="$source"
  builds="$builds and add_subdirectory"
fi

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --modversion packutils)" = "$version" ] || failed "pkg-config version is not $version"
"$cxx" $flags $(pkg-config --cflags packutils) "$source/examples/setSummary.cpp" $(pkg-config --libs packutils) \
  -Wl,-rpath,"$prefix/lib" -o "$work/pc-setSummary" || failed "pkg-config consumer did not build"
out=$("$work/pc-setSummary" "$set" 2>/dev/null)
[[ $out == *"$expected" ]] || failed "pkg-config consumer printed '$out', not '...$expected'"
echo "consumer test: $builds builds print '$expected'"
