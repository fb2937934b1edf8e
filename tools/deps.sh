#!/bin/sh
# deps.sh -- install the Debian packages that building and testing hxi need, when missing.
# As root it runs apt-get; otherwise it uses sudo when there is one, else it names
# the missing packages and fails.  The sanitizer runtime is the one of the clang
# that is installed (libclang-rt-N-dev for clang N), found after clang itself.
# Packages named as arguments are installed instead (the benchmarks'
# references: `sh tools/deps.sh mtools`).  mame-tools brings floptool, the
# independent reader of PC-98 images that the image maker's tests compare with;
# dosfstools and mtools make the disks of another tool that the tests image;
# libssl-dev, nlohmann-json3-dev and libpugixml-dev are hxi-catalog's hashes,
# JSON and XML; mandoc checks the manual pages; libfuse3-dev and fuse3 (fusermount3) build
# and run hxi-mount, found through pkg-config; man-db and bash-completion open the installed
# pages and load the installed completions in the release check.
packages="g++ cmake make pkg-config libgtest-dev libgmock-dev clang zlib1g-dev libssl-dev nlohmann-json3-dev libpugixml-dev libfuse3-dev fuse3 gzip pigz zstd mame-tools dosfstools mtools mandoc man-db bash-completion"

# The packages among $@ that are not installed, each with a blank before it: one
# dpkg-query for all of them (a package it does not know counts as missing).
missing_of() {
  installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "$@" 2>/dev/null |
    awk '$1 == "ii" { print $2 }')
  m=""
  for p in "$@"; do
    echo "$installed" | grep -qxF "$p" || m="$m $p"
  done
  echo "$m"
}

updated=""
sudo=""
# Can we run apt-get?  Sets sudo; names the packages and fails when not.
can_apt() {
  command -v apt-get >/dev/null 2>&1 || { echo "deps: please install:$1" >&2; exit 1; }
  if [ "$(id -u)" -eq 0 ]; then
    sudo=""
  elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
  else
    echo "deps: missing packages:$1 (run as root: apt-get install -y$1)" >&2
    exit 1
  fi
}
update() {
  [ -n "$updated" ] && return 0
  $sudo apt-get update -qq || exit 1
  updated=1
}
apt_install() {
  [ -z "$1" ] && return 0
  can_apt "$1"
  echo "deps: installing$1"
  export DEBIAN_FRONTEND=noninteractive
  update
  # shellcheck disable=SC2086
  $sudo apt-get install -y -qq $1 || exit 1
}

if [ $# -gt 0 ]; then
  apt_install "$(missing_of "$@")"
  exit 0
fi

apt_install "$(missing_of $packages)"

# The runtime of -fsanitize=fuzzer and the sanitizers comes in the package of
# the installed clang's version.  Releases before Debian 12 have no such
# package: there the runtime is part of libclang-common-N-dev, which clang needs.
if command -v clang++ >/dev/null 2>&1; then
  v=$(clang++ -dumpversion 2>/dev/null | cut -d. -f1)
  rt="libclang-rt-$v-dev"
  if [ -n "$v" ] && [ -n "$(missing_of "$rt")" ]; then
    can_apt " $rt"
    update
    if apt-cache show "$rt" >/dev/null 2>&1; then
      apt_install " $rt"
    else
      echo "deps: no package $rt; the sanitizer runtime comes with clang's libclang-common-$v-dev"
    fi
  fi
fi
exit 0
