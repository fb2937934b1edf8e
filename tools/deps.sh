#!/bin/sh
# deps.sh -- install the Debian packages that building and testing hxi need, when missing.
# As root it runs apt-get; otherwise it uses sudo when there is one, else it names
# the missing packages and fails.
packages="g++ cmake make libgtest-dev libgmock-dev clang libclang-rt-14-dev zlib1g-dev gzip"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
command -v apt-get >/dev/null 2>&1 || { echo "deps: please install:$missing" >&2; exit 1; }
if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1; then
  sudo="sudo"
else
  echo "deps: missing packages:$missing (run as root: apt-get install -y$missing)" >&2
  exit 1
fi
echo "deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq && $sudo apt-get install -y -qq $missing
