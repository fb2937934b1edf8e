#!/bin/sh
# release_check.sh -- what CI checks of a release, from the top of the tree:
#   1. `make install DESTDIR=...`: the installed programs run from there, their
#      manual pages open with `man -l` and pass mandoc's lint, bash-completion
#      loads the completions from there on first use; `make uninstall` removes
#      every file again.
#   2. `make deb`, `dpkg -i`, the same checks on the installed package, `dpkg -r`
#      (as root with dpkg only; skipped otherwise, and said so).
#   3. `make dist`: the tarball unpacked in a fresh directory builds and passes
#      `make $DIST_TEST` there (default test-normal; CI gives test).
# Every step says what it checks; the first failure ends the run with exit 1.
# Environment: JOBS, DIST_TEST.
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
jobs=${JOBS:-2}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
step() { echo "release: $*"; }
fail() { echo "release: FAILED: $*" >&2; exit 1; }

# check_installed PREFIX: the programs, pages and completions below PREFIX work.
check_installed() {
  p=$1
  "$p/bin/hxi" >"$tmp/usage" </dev/null || fail "$p/bin/hxi does not print its usage"
  grep -q 'cmd' "$tmp/usage" || fail "$p/bin/hxi printed no usage text"
  "$p/bin/hxi-mkimg" --version | grep -q "^hxi-mkimg (hxi) [0-9]" || fail "hxi-mkimg --version"
  "$p/bin/hxi-convert" --version | grep -q "^hxi-convert (hxi) [0-9]" || fail "hxi-convert --version"
  (cd "$tmp" && rm -f blank.img BLANK.HXI &&
    "$p/bin/hxi-mkimg" -m 2 -b blank.img && "$p/bin/hxi" f a:blank.img BLANK </dev/null >/dev/null &&
    "$p/bin/hxi" t BLANK </dev/null >/dev/null) || fail "$p/bin/hxi does not image a blank disk"
  "$p/bin/hxi-catalog" --version | grep -q "^hxi-catalog (hxi) [0-9]" || fail "hxi-catalog --version"
  "$p/bin/hxi-catalog" "$tmp/blank.img" | grep -q '"name":"2HC(1.44M)"' ||
    fail "$p/bin/hxi-catalog does not catalogue a blank disk"
  for page in "$p/share/man/man1/hxi.1" "$p/share/man/man1/hxi-mkimg.1" "$p/share/man/man1/hxi-catalog.1" "$p/share/man/man1/hxi-convert.1" \
    "$p/share/man/ja/man1/hxi.1"; do
    [ -f "$page" ] || fail "no $page"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'hxi' || fail "man -l $page shows nothing"
    [ -z "$(mandoc -T lint -W warning "$page" 2>&1)" ] || fail "mandoc -T lint $page"
  done
  # hxi-mount, where it was built (libfuse3 there): it runs, its page opens
  if [ -e "$p/bin/hxi-mount" ]; then
    "$p/bin/hxi-mount" --version | grep -q "^hxi-mount (hxi) [0-9]" || fail "hxi-mount --version"
    page="$p/share/man/man1/hxi-mount.1"
    [ -f "$page" ] || fail "no $page"
    [ -z "$(mandoc -T lint -W warning "$page" 2>&1)" ] || fail "mandoc -T lint $page"
  fi
  [ -f "$p/share/doc/hxi/LICENSE" ] || fail "no licence in $p/share/doc/hxi"
  # bash-completion finds the files through XDG_DATA_DIRS and loads them when a
  # program's name is first completed.
  XDG_DATA_DIRS="$p/share" bash --norc --noprofile -i -c '
    . /usr/share/bash-completion/bash_completion
    __load_completion hxi && __load_completion hxi-mkimg && __load_completion hxi-convert &&
    __load_completion hxi-catalog &&
    complete -p hxi hxi-mkimg hxi-convert hxi-catalog' >"$tmp/complete" 2>/dev/null </dev/null ||
    fail "bash-completion does not load the completions from $p/share"
  grep -q '_hxi hxi$' "$tmp/complete" && grep -q '_hxi_mkimg hxi-mkimg' "$tmp/complete" &&
    grep -q '_hxi_convert hxi-convert' "$tmp/complete" && grep -q '_hxi_catalog hxi-catalog' "$tmp/complete" ||
    fail "completions loaded but not registered: $(cat "$tmp/complete")"
}

step "make install DESTDIR=$tmp/dest PREFIX=/usr/local"
make -s install DESTDIR="$tmp/dest" PREFIX=/usr/local JOBS="$jobs" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "make install"; }
check_installed "$tmp/dest/usr/local"
step "make uninstall DESTDIR=$tmp/dest"
make -s uninstall DESTDIR="$tmp/dest" >/dev/null 2>&1 || fail "make uninstall"
left=$(find "$tmp/dest" -type f)
[ -z "$left" ] || fail "uninstall left: $left"

if [ "$(id -u)" -eq 0 ] && command -v dpkg >/dev/null 2>&1; then
  step "make deb, dpkg -i, dpkg -r"
  make -s deb JOBS="$jobs" >"$tmp/deb.log" 2>&1 || { cat "$tmp/deb.log"; fail "make deb"; }
  deb=$(ls build/hxi_*.deb | tail -1)
  dpkg-deb -f "$deb" Depends | grep -q 'libstdc++' || fail "$deb names no C++ runtime"
  dpkg -i "$deb" >/dev/null || fail "dpkg -i $deb"
  check_installed /usr
  dpkg -r hxi >/dev/null || fail "dpkg -r hxi"
  [ ! -e /usr/bin/hxi ] && [ ! -e /usr/share/man/man1/hxi.1 ] || fail "dpkg -r left files"
else
  step "make deb: skipped (dpkg -i needs root)"
fi

step "make dist; the tarball builds and passes make ${DIST_TEST:-test-normal} on its own"
make -s dist >/dev/null || fail "make dist"
tarball=$(ls -t hxi-*.tar.gz | head -1)
tar -xzf "$tarball" -C "$tmp"
rm -f "$tarball"
dir=$(ls -d "$tmp"/hxi-*/)
(cd "$dir" && make -s "${DIST_TEST:-test-normal}" JOBS="$jobs") >"$tmp/dist.log" 2>&1 ||
  { tail -40 "$tmp/dist.log"; fail "the tarball's make ${DIST_TEST:-test-normal}"; }
step "all checks passed"
