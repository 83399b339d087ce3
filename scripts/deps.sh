#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing,
# with any further packages named as arguments. As root it runs apt-get;
# otherwise through sudo when there is sudo. With neither, it prints the
# apt-get line to run as root and ends with status 3.
set -euo pipefail
packages=(cmake make g++ pkg-config libgtest-dev libncurses-dev libarchive-dev zlib1g-dev tmux dosfstools mtools mandoc
  libdsk-utils mame-tools dmktools zip unzip 7zip xz-utils zstd bzip2 clang-format "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
line="apt-get install -y --no-install-recommends ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "There is no sudo here; install them as root with:" >&2
    echo "  $line" >&2
    exit 3
  fi
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
