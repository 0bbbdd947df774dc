#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing. With
# --arm64 also the cross build's: the aarch64 cross compiler, the user-mode
# emulator and the arm64 builds of the libraries the project links.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config qtbase5-dev libqt5sql5-sqlite
          libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev)
cross=(g++-aarch64-linux-gnu qemu-user-static
       qtbase5-dev:arm64 libqt5sql5-sqlite:arm64 libgtest-dev:arm64 libgmock-dev:arm64)
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

# Installs those of the named packages that are missing, with the given apt-get options.
install_missing() {
  local options=() missing=() p
  while [ "$1" != "--" ]; do options+=("$1"); shift; done
  shift
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${options[@]}" "${missing[@]}" >&2
}

install_missing -- "${packages[@]}"
if [ "${1:-}" = "--arm64" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo_cmd dpkg --add-architecture arm64
  fi
  # Recommends would bring the arm64 builds of X11, GL and font packages the
  # build never uses.
  install_missing --no-install-recommends -- "${cross[@]}"
fi
