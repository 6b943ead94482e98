# Sourced by the build scripts after scripts/deps.sh. Compiles through
# ccache, with its cache outside the clone beside the toolkit for Windows
# (${XDG_CACHE_HOME:-~/.cache}/q4729/ccache): a later run on this machine, in
# this clone or a fresh one, compiles again only what changed. Applies to
# build trees configured from here on (CMake takes the launcher when it first
# configures a tree). Paths inside the clone are hashed relative to it, so
# two clones share their entries. Needs `top`, the clone's root, set by the
# script that sources it.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/q4729/ccache}"
  export CCACHE_BASEDIR="$top"
  # Debug information then names the directory of the clone that first
  # compiled a file; nothing here reads it.
  export CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-4G}"
  export CMAKE_C_COMPILER_LAUNCHER=ccache
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
