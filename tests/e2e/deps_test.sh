#!/usr/bin/env bash
# scripts/deps.sh run by a normal user on a machine without sudo: it names
# the missing packages, prints the apt-get line to run as root and ends with
# status 3.
set -euo pipefail
source_dir=$1
fail() { echo "$1"; exit 1; }
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
# A PATH of just what the script needs, and no sudo.
for tool in dpkg-query grep id; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
# A copy the user can read wherever the checkout lies (a clone in a folder
# of root's own is closed to others).
cp "$source_dir/scripts/deps.sh" "$bin/deps.sh"
chmod 755 "$bin" "$bin/deps.sh"
# As root, the script runs as the user nobody; a normal user runs it as is.
as_user=()
[[ $(id -u) -eq 0 ]] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
status=0
err=$("${as_user[@]}" env PATH="$bin" \
  "$(command -v bash)" "$bin/deps.sh" vk-no-such-package 2>&1 >/dev/null) || status=$?
[[ $status -eq 3 ]] || fail "status $status, not 3: $err"
grep -qxF "  apt-get install -y --no-install-recommends vk-no-such-package" <<<"$err" ||
  fail "no apt-get line: $err"
grep -qF "no sudo" <<<"$err" || fail "does not say that there is no sudo: $err"
echo "deps without root or sudo: ok"
