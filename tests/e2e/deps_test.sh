#!/usr/bin/env bash
# scripts/deps.sh run by a normal user on a machine without sudo: it names
# the missing packages, prints the apt-get line to run as root and ends with
# status 3. Running the programs needs none of the test tools, and the
# README names every package that each script installs.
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
  "$(command -v bash)" "$bin/deps.sh" test vk-no-such-package 2>&1 >/dev/null) || status=$?
[[ $status -eq 3 ]] || fail "status $status, not 3: $err"
grep -qxF "  apt-get install -y --no-install-recommends vk-no-such-package" <<<"$err" ||
  fail "no apt-get line: $err"
grep -qF "no sudo" <<<"$err" || fail "does not say that there is no sudo: $err"
echo "deps without root or sudo: ok"

deps() { bash "$source_dir/scripts/deps.sh" --list "$@"; }
# The lists are kept first: grep -q may stop reading before they end.
run_list=$(deps run) test_list=$(deps test) package_list=$(deps package)
for tool in libgtest-dev tmux dosfstools mtools clang-format debhelper lintian mandoc; do
  grep -qx "$tool" <<<"$run_list" && fail "scripts/run.sh installs $tool"
  grep -qx "$tool" <<<"$test_list" || fail "scripts/test.sh does not install $tool"
done
grep -qx debhelper <<<"$package_list" || fail "scripts/package.sh does not install debhelper"
# The README's line for each script, with the line for run.sh, which the
# others build on, names each of its packages.
readme_line() {
  awk -v start="- \`bash scripts/$1.sh\`" 'index($0, start) == 1 { on = 1; print; next }
    on && (/^- / || /^$/) { exit } on { print }' "$source_dir/README.md" | tr '\n,.`' '    '
}
for use in run test package; do
  words=" $(readme_line run) $(readme_line "$use") "
  for p in $(deps "$use"); do
    [[ $words == *" $p "* ]] || fail "the README does not say that scripts/$use.sh installs $p"
  done
done
echo "deps by use, as the README says: ok"

# dpkg-buildpackage checks the Build-Depends of debian/control and
# build-essential (which debhelper only recommends): scripts/package.sh, and
# scripts/test.sh with its package test, install each of them.
build_deps=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$source_dir/debian/control" |
  sed 's/^Build-Depends://; /^[A-Z]/d' | tr ',' '\n' | sed 's/(.*)//; s/ //g; /^$/d' |
  sed 's/^debhelper-compat$/debhelper/')
[[ -n $build_deps ]] || fail "no Build-Depends read from debian/control"
for p in build-essential $build_deps; do
  grep -qx "$p" <<<"$package_list" || fail "scripts/package.sh does not install $p"
  grep -qx "$p" <<<"$test_list" || fail "scripts/test.sh does not install $p"
done
echo "deps of the package build: ok"
