# shellcheck shell=bash
# The machine's cache of things built once and shared by every checkout on
# it (a fresh clone, CI's, finds them there): each user of it keeps its own
# folder below, keyed by what its contents are built from.
#   ROVA_CACHE_DIR   the cache (default ${XDG_CACHE_HOME:-~/.cache}/rova38)
rova_cache_dir() {
    echo "${ROVA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/rova38}"
}
