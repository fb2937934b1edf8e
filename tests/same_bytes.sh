#!/bin/sh
# same_bytes.sh -- two builds of hxi (GCC's and clang's) give the same bytes for
# the same run: each runs the same commands in a directory of its own over the
# same fixture, and their standard output, standard error, exit codes and the
# volume files they make are compared byte for byte.
# usage: sh tests/same_bytes.sh HXI_A HXI_B MKIMG
# Exit status 0 when every case is the same, 1 when one differs, 2 on misuse.
if [ $# -ne 3 ]; then
  echo "usage: sh tests/same_bytes.sh HXI_A HXI_B MKIMG" >&2
  exit 2
fi
for p in "$1" "$2" "$3"; do
  [ -x "$p" ] || { echo "same_bytes: $p: not a built program" >&2; exit 2; }
done
abs() { case $1 in /*) echo "$1" ;; *) echo "$(pwd)/$1" ;; esac; }
a=$(abs "$1") b=$(abs "$2") mkimg=$(abs "$3")
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/a" "$tmp/b"
# a 1.44M disk with a label, directories, Shift-JIS names and every kind of file
if ! "$mkimg" -m 2 -s 5 -u 60 -L DISKLBL "$tmp/disk.img" >/dev/null; then
  echo "same_bytes: the image maker failed" >&2
  exit 2
fi

# The cases, one a line: NAME|LOCALE|WORDS ("C": the CP932 bytes passed through,
# as the tests compare them; "C.UTF-8": the texts converted; "en_US.UTF-8": the
# English texts, read from the locale's name).  They run in this order in each
# directory: f makes DISK1.HXI, which the later ones read.
cases='usage|C|
help|C|--help
help, English|en_US.UTF-8|--help
version|C|--version
unknown command|C|q
missing volume|C|l NOFILE
imaging|C|f a:disk.img DISK1
overwrite asked, no input|C|f a:disk.img DISK1
list|C|l DISK1
test|C|t DISK1
list of the disk image|C|l disk.img
list, UTF-8|C.UTF-8|l DISK1
missing volume, UTF-8|C.UTF-8|l NOFILE
list, English|en_US.UTF-8|l DISK1
missing volume, English|en_US.UTF-8|l NOFILE'

# run_all HXI DIR: every case in DIR, case N's output in DIR/N.out, .err, .status
run_all() {
  cp "$tmp/disk.img" "$2/disk.img"
  n=0
  echo "$cases" | while IFS='|' read -r name loc words; do
    n=$((n + 1))
    charset=CP932
    [ "$loc" = C ] || charset=
    # shellcheck disable=SC2086
    (cd "$2" && env -i PATH="$PATH" TZ=UTC LC_ALL="$loc" ${charset:+HXI_CHARSET=$charset} \
      "$1" $words </dev/null >"$n.out" 2>"$n.err"
    echo $? >"$n.status")
  done
}
run_all "$a" "$tmp/a"
run_all "$b" "$tmp/b"

# same NAME WHAT FILE: compare FILE of both sides; say where they part
differ=0
same() {
  if ! cmp -s "$tmp/a/$3" "$tmp/b/$3"; then
    first=$(cmp "$tmp/a/$3" "$tmp/b/$3" 2>&1 | sed 's/.*differ: //')
    echo "same_bytes: $1: $2 differs ($(wc -c <"$tmp/a/$3") against $(wc -c <"$tmp/b/$3") bytes; $first)"
    cmp -l "$tmp/a/$3" "$tmp/b/$3" 2>/dev/null | head -3 | awk '
      function oct(s,  v, i) { for (i = 1; i <= length(s); i++) v = v * 8 + substr(s, i, 1); return v }
      { printf "  byte %d: 0x%02X against 0x%02X\n", $1, oct($2), oct($3) }'
    return 1
  fi
}
n=0
total=0
{
  echo "$cases" | while IFS='|' read -r name loc words; do
    n=$((n + 1))
    bad=0
    same "$name" "standard output" "$n.out" || bad=1
    same "$name" "standard error" "$n.err" || bad=1
    same "$name" "the exit code" "$n.status" || bad=1
    echo "$bad"
  done
  bad=0
  same "imaging" "the volume file" DISK1.HXI || bad=1
  echo "$bad"
} >"$tmp/report"
grep -v '^[01]$' "$tmp/report"
total=$(grep -c '^[01]$' "$tmp/report")
differ=$(grep -c '^1$' "$tmp/report")
echo "same_bytes: $total compared, $differ differ ($a against $b)"
if [ "$differ" -ne 0 ]; then
  echo "same_bytes: the two programs print other bytes for the same run; where only non-ASCII bytes" \
    "differ, a text still takes its bytes from one compiler's execution charset"
  exit 1
fi
exit 0
