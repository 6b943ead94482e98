#!/usr/bin/env bash
# Builds the toolkit for Windows (wxWidgets 3.2, MSW port, static) with the
# mingw-w64 cross compiler, from Debian's own source packages, once per
# machine: the result is cached outside the clone, keyed by the versions
# and the configure line, and later calls only print where it is.
#
#   scripts/build-wx-mingw.sh        prints the prefix (…/bin/wx-config is there)
#
# No Debian package holds the toolkit for Windows. The sources come with
# `apt-get source` (a deb-src twin of the system's own archive entries is
# added when none is there): wxwidgets3.2 and libpng1.6; zlib comes from
# libz-mingw-w64-dev. Only what the program uses is built (base, core, adv;
# no html, xml, richtext, aui, stc, webview, media, OpenGL). On two busy
# cores the first build takes about twenty-five minutes.
set -euo pipefail

wx_version=3.2.2
png_version=1.6.39
configure_flags=(
  --host=x86_64-w64-mingw32 --disable-shared --with-msw
  --with-libpng=sys --with-zlib=sys --without-libjpeg --without-libtiff --without-liblzma
  --without-expat --disable-xrc --disable-html --disable-richtext --disable-aui --disable-ribbon
  --disable-propgrid --disable-stc --disable-webview --disable-mediactrl --without-opengl
  --disable-sound --without-regex --disable-secretstore
)
key="$(printf '%s\n' "$wx_version" "$png_version" "${configure_flags[@]}" | sha256sum | cut -c1-16)"
prefix="${XDG_CACHE_HOME:-$HOME/.cache}/q4729/wx-mingw-$wx_version-$key"

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# The sources: a deb-src twin of every deb entry of the system's archive.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
   ! grep -qs '^deb-src' /etc/apt/sources.list; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
    $SUDO tee /etc/apt/sources.list.d/q4729-deb-src.sources >/dev/null
  $SUDO apt-get update -qq
fi
needed=()
for p in g++-mingw-w64-x86-64 libz-mingw-w64-dev dpkg-dev cmake make; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || needed+=("$p")
done
if [ ${#needed[@]} -gt 0 ]; then
  $SUDO apt-get install -y -qq --no-install-recommends "${needed[@]}"
fi

work="$(mktemp -d /tmp/q4729-wx-mingw-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
# The release's sources (the security suite's may be missing from the
# archive). apt-get source as root cannot drop to its sandbox user in a
# temporary folder; that is only a notice.
codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
apt-get source -qq --download-only "wxwidgets3.2/$codename" "libpng1.6/$codename" 2>&1 |
  grep -v 'unsandboxed' >&2 || true
ls ./wxwidgets3.2_*.dsc ./libpng1.6_*.dsc >/dev/null
for dsc in ./*.dsc; do
  dpkg-source -x --no-check "$dsc" >/dev/null
done
wx_src="$(find . -maxdepth 1 -type d -name 'wxwidgets3.2-*' | head -n 1)"
png_src="$(find . -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)"
jobs="$(nproc)"

mkdir -p "$prefix"
zlib_root=/usr/x86_64-w64-mingw32
cmake -S "$png_src" -B png-build -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_INCLUDE_DIR="$zlib_root/include" -DZLIB_LIBRARY="$zlib_root/lib/libz.a" >/dev/null
cmake --build png-build -j "$jobs" >/dev/null
cmake --install png-build >/dev/null

mkdir wx-build
cd wx-build
"../$wx_src/configure" "${configure_flags[@]}" --prefix="$prefix" \
  CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" >configure.log
make -j "$jobs" >make.log 2>&1 || { tail -n 40 make.log >&2; exit 1; }
make install >/dev/null
touch "$prefix/.complete"
echo "$prefix"
