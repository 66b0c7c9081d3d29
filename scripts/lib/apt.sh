# shellcheck shell=bash
# Sourced by every script that installs what it needs (scripts/setup,
# scripts/guest/setup, scripts/package and scripts/lib/windows.sh): one way
# to ask Debian for packages. Their names are scripts/lib/packages.sh's.

# rova_apt ARGUMENT...: apt-get as root (through sudo where needed), never asking.
rova_apt() {
    if [ "$(id -u)" -ne 0 ]; then
        sudo DEBIAN_FRONTEND=noninteractive apt-get "$@"
    else
        DEBIAN_FRONTEND=noninteractive apt-get "$@"
    fi
}

# rova_install_missing LABEL PACKAGE...: installs those of the packages that
# are not installed, with one line "LABEL: installing ..." on stderr (stdout
# may be a guest's output that a caller reads); with everything in place it
# asks no mirror, so a machine without a network runs on.
rova_install_missing() {
    local label=$1 installed package missing=()
    shift
    installed=" $(dpkg-query -W -f='${db:Status-Status}:${Package} ' "$@" 2>/dev/null || true)"
    for package in "$@"; do
        [[ "$installed" == *" installed:$package "* ]] || missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "$label: installing ${missing[*]}" >&2
    rova_apt update -qq
    rova_apt install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
