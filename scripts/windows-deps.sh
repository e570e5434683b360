#!/usr/bin/env bash
# Cross-builds the libraries of the Windows flavour, static, with mingw-w64,
# from Debian's own source packages (`apt-get source`; scripts/setup.sh adds
# the deb-src entry), into a cache folder outside the checkout:
#   ${ZOR_WINDOWS_DEPS_DIR:-~/.cache/zor-windows-deps}/<key>
# where <key> is made of the source versions, the compiler's version and this
# script, so a second run only checks and prints the prefix (seconds).
# Prints the prefix as its last line.
#   OpenSSL, PCRE2, libcurl, pugixml, zlib: built from their source packages
#   cpp-httplib: the single header of its source package
#   googletest: built from /usr/src/googletest (libgtest-dev)
#   nlohmann-json, CLI11: header-only, copied from their -dev packages
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/windows-toolchain.cmake
host=x86_64-w64-mingw32
cache=${ZOR_WINDOWS_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zor-windows-deps}
jobs=$(nproc)

# The newest version of source package $1 that apt knows.
source_version() {
  apt-cache showsrc --only-source "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -n 1
}
installed_version() { dpkg-query -W -f='${Version}' "$1"; }

declare -A version=(
  [openssl]=$(source_version openssl)
  [pcre2]=$(source_version pcre2)
  [curl]=$(source_version curl)
  [pugixml]=$(source_version pugixml)
  [zlib]=$(source_version zlib)
  [cpp-httplib]=$(source_version cpp-httplib)
  [googletest]=$(installed_version googletest)
  [nlohmann-json3-dev]=$(installed_version nlohmann-json3-dev)
  [libcli11-dev]=$(installed_version libcli11-dev)
)
for name in "${!version[@]}"; do
  if [ -z "${version[$name]}" ]; then
    echo "windows-deps: no version of $name (is the deb-src entry of scripts/setup.sh in place?)" >&2
    exit 1
  fi
done
key=$( { for name in $(printf '%s\n' "${!version[@]}" | sort); do echo "$name=${version[$name]}"; done
         ${host}-gcc-posix --version | head -n 1
         cat "$0"; } | sha256sum | cut -c1-16)
prefix=$cache/$key
if [ -e "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

rm -rf "$prefix" "$cache/work-$key"
work=$cache/work-$key
mkdir -p "$prefix/include" "$work"
log=$work/build.log
echo "windows-deps: building into $prefix (log: $log)" >&2

# Unpacks source package $1 at its version into $work; prints its folder.
fetch() {
  (cd "$work" && apt-get source -qq "$1=${version[$1]}" >>"$log" 2>&1) || {
    tail -n 30 "$log" >&2; echo "windows-deps: apt-get source $1 failed" >&2; exit 1; }
  local upstream=${version[$1]#*:}
  upstream=${upstream%-*}
  echo "$work/$1-$upstream"
}
run() { "$@" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "windows-deps: failed: $*" >&2; exit 1; }; }
cmake_build() {  # source folder, build folder, extra arguments
  local src=$1 build=$2; shift 2
  run cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DZOR_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF "$@"
  run cmake --build "$build" --parallel "$jobs"
  run cmake --install "$build"
}

time_start=$SECONDS
step() { echo "windows-deps: $1 (${SECONDS}s)" >&2; }

step "openssl ${version[openssl]}"
src=$(fetch openssl)
(cd "$src" && run ./Configure mingw64 --cross-compile-prefix=$host- CC=gcc-posix CXX=g++-posix \
   --prefix="$prefix" --libdir=lib no-shared no-tests no-module)
run make -C "$src" -j"$jobs" build_libs
run make -C "$src" install_dev

step "pcre2 ${version[pcre2]}"
src=$(fetch pcre2)
cmake_build "$src" "$work/pcre2-build" -DPCRE2_SUPPORT_JIT=ON -DPCRE2_BUILD_PCRE2GREP=OFF \
  -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBZ=OFF \
  -DPCRE2_SUPPORT_LIBEDIT=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF

step "curl ${version[curl]}"
src=$(fetch curl)
# HTTP and HTTPS over OpenSSL only.
(cd "$src" && run ./configure --host=$host CC=$host-gcc-posix --prefix="$prefix" \
   --disable-shared --enable-static --disable-dependency-tracking --disable-maintainer-mode \
   --with-openssl="$prefix" --without-zlib --without-brotli --without-zstd --without-libidn2 \
   --without-nghttp2 --without-libssh2 --without-libpsl --without-librtmp --disable-ldap \
   --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3 \
   --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-smb --disable-ftp \
   --disable-file --disable-manual --disable-ntlm --disable-alt-svc \
   LIBS="-lws2_32 -lcrypt32 -lbcrypt")
run make -C "$src/lib" -j"$jobs"
run make -C "$src/lib" install
run make -C "$src/include" install
run make -C "$src" install-pkgconfigDATA

step "pugixml ${version[pugixml]}"
src=$(fetch pugixml)
cmake_build "$src" "$work/pugixml-build" -DPUGIXML_BUILD_TESTS=OFF

step "zlib ${version[zlib]}"
src=$(fetch zlib)
# The library's sources into a static archive, as its mingw makefile does
# (Debian's source package leaves out the win32 folder); and its two headers.
mkdir -p "$work/zlib-build" "$prefix/lib"
objects=()
for name in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
            inftrees trees uncompr zutil; do
  run $host-gcc-posix -O2 -Wall -c "$src/$name.c" -o "$work/zlib-build/$name.o"
  objects+=("$work/zlib-build/$name.o")
done
run $host-gcc-ar-posix rcs "$prefix/lib/libz.a" "${objects[@]}"
cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"

step "cpp-httplib ${version[cpp-httplib]}"
src=$(fetch cpp-httplib)
cp "$src/httplib.h" "$prefix/include/"

step "googletest ${version[googletest]}"
cmake_build /usr/src/googletest "$work/googletest-build" -Dgtest_force_shared_crt=ON

step "header-only libraries"
cp -r /usr/include/nlohmann /usr/include/CLI "$prefix/include/"

rm -rf "$work"
touch "$prefix/.complete"
step "done"
echo "$prefix"
