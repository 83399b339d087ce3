#!/usr/bin/env bash
# Installs the Debian packages that a use of the checkout needs, when
# missing, with any further packages named after the use:
#   run      building and running the programs (scripts/run.sh)
#   test     that and the tests (scripts/test.sh)
#   package  that and making the Debian package (scripts/package.sh)
# As root it runs apt-get; otherwise through sudo when there is sudo. With
# neither, it prints the apt-get line to run as root and ends with status 3.
# `deps.sh --list USE` prints the packages of USE, one a line.
set -euo pipefail
run=(cmake make g++ pkg-config libncurses-dev libarchive-dev zlib1g-dev liblzma-dev libdeflate0)
# The details catalogue (--details): OpenSSL's libcrypto for the MD5, SHA-1
# and SHA-256 digests, SQLite for its database form.
run+=(libssl-dev libsqlite3-dev)
# The tests: GoogleTest; tmux for the terminal; mkfs.fat and mtools make the
# disk images, whose mdir is the witness; libdsk-utils and mame-tools make
# and read sector images; sfdisk (fdisk) writes the partition tables of
# hard-disk images; the archivers and compressors make archive
# fixtures; mandoc checks the manual pages; clang-format the sources;
# debhelper builds the package and lintian checks it; strace counts the opens
# of a disk, and GNU time the benchmarks' peak memory; dmktools writes DMK
# files for the track images' tests; python3 reads the details catalogue's
# text forms back, and sleuthkit's fiwalk is the witness of their details.
test=(libgtest-dev tmux dosfstools mtools libdsk-utils mame-tools zip unzip 7zip xz-utils zstd
  bzip2 mandoc clang-format debhelper build-essential lintian strace time dmktools fdisk python3
  sleuthkit)
# hatari's hmsa writes and reads Atari MSA files, the witness of their reader.
test+=(hatari)
# The sqlite3 shell reads the details catalogue's database back in the tests.
test+=(sqlite3)
# qemu-img (qemu-utils) writes and reads the VHD, VMDK and qcow2 disks of the
# tests of virtual machines' disk images.
test+=(qemu-utils)
# GNU parallel runs the shards of a batch run at once; slurm-wlm and munge
# make the one-node Slurm that the job-array script is tested under.
test+=(parallel slurm-wlm munge)
# dpkg-buildpackage refuses to start without build-essential, which debhelper
# only recommends.
package=(debhelper build-essential)
usage() {
  echo "usage: deps.sh [--list] run|test|package [PACKAGE...]" >&2
  exit 2
}
list=false
if [[ ${1:-} == --list ]]; then
  list=true
  shift
fi
case ${1:-} in
  run) packages=("${run[@]}") ;;
  test) packages=("${run[@]}" "${test[@]}") ;;
  package) packages=("${run[@]}" "${package[@]}") ;;
  *) usage ;;
esac
shift
packages+=("$@")
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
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
