#!/bin/sh
# man_check.sh HXI MKIMG SRC CONVERT CATALOG [MOUNT] -- the manual pages against the programs.
#
# Every page under SRC/man passes `mandoc -T lint` at the warning level (a
# page added later is checked too).  Each page of a program names in its
# COMMANDS and OPTIONS sections (the tags of their .TP items) exactly the
# commands and options of that program's usage text, besides the options that
# the usage text does not show, named below.  Prints what differs; exit 0 when
# nothing does.  MOUNT, the built hxi-mount, is checked when given (it is
# built where libfuse3 is).
hxi=$1 mkimg=$2 src=$3 convert=$4 catalog=$5 mount=${6:-}
[ -x "$hxi" ] && [ -x "$mkimg" ] && [ -d "$src/man" ] && [ -x "$convert" ] && [ -x "$catalog" ] ||
  { echo "usage: $0 HXI MKIMG SRC CONVERT CATALOG [MOUNT]" >&2; exit 2; }
command -v mandoc >/dev/null 2>&1 || { echo "mandoc is missing (sh tools/deps.sh installs it)"; exit 1; }
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
status=0

for page in $(find "$src/man" -name '*.[1-9]' | sort); do
  if ! mandoc -T lint -W warning "$page" >"$tmp/lint" 2>&1 || [ -s "$tmp/lint" ]; then
    cat "$tmp/lint"
    echo "FAIL: ${page#$src/} has lint messages"
    status=1
  fi
done

# The tags of the .TP items in the section titled $2 (or $3) of page $1, one
# word per line: for options every word that begins with \- (so ".BI \-o PATH"
# gives -o, ".BR \-h , \-\-help" -h and --help), for commands the first word.
tags() {
  awk -v a="$2" -v b="$3" -v want="$4" '
    /^\.SH/ { sub(/^\.SH +/, ""); gsub(/"/, ""); on = ($0 == a || $0 == b); next }
    !on { next }
    /^\.TP/ { tag = 1; next }
    tag {
      tag = 0
      n = split($0, w, /[ ",]+/)
      for (i = 2; i <= n; i++) {
        if (w[i] == "") continue
        gsub(/\\-/, "-", w[i]); gsub(/\\f[BIPR]/, "", w[i])
        if (want == "commands") { print w[i]; break }
        if (w[i] ~ /^-/) print w[i]
      }
    }' "$1" | sort -u
}

# compare NAME WANT GOT: the two sorted lists, each difference named.
compare() {
  comm -23 "$2" "$3" | sed "s|^|FAIL: $1 lacks |"
  comm -13 "$2" "$3" | sed "s|^|FAIL: $1 names what the usage text does not: |"
  cmp -s "$2" "$3" || status=1
}

# hxi: the letters before ':' in its usage text (hxi with no arguments): the
# commands up to <<option>>, the options after it.  The page also documents
# -b and -?, which the usage text leaves out, and the long options (--help
# shows the usage text with more below it).
LANG=C.UTF-8 LC_ALL=C.UTF-8 "$hxi" </dev/null >"$tmp/usage" 2>&1
sed -n '/<<cmd/,/<<option>>/p' "$tmp/usage" |
  grep -oE '(^|[[:space:]])[a-z0-9]:' | tr -d ' :' | sort -u >"$tmp/cmds"
sed -n '/<<option>>/,$p' "$tmp/usage" |
  grep -oE '(^|[[:space:]])[a-z0-9](<[A-Z]+>|n)?:' | cut -c2- | sed 's/^\(.\).*/-\1/' >"$tmp/opts0"
{ cat "$tmp/opts0"; printf '%s\n' -b '-?' --batch --help --version --; } | sort -u >"$tmp/opts"
[ -s "$tmp/cmds" ] && [ -s "$tmp/opts0" ] || { echo "FAIL: no usage text from $hxi"; status=1; }

for page in man/hxi.1 man/ja/hxi.1; do
  tags "$src/$page" COMMANDS コマンド commands >"$tmp/got"
  compare "$page (commands)" "$tmp/cmds" "$tmp/got"
  tags "$src/$page" OPTIONS オプション options >"$tmp/got"
  compare "$page (options)" "$tmp/opts" "$tmp/got"
done

# hxi-mkimg, hxi-catalog and hxi-mount: every word of the usage text (--help) that begins
# with - or -- (for hxi-mount, of the lines that begin with an option: its
# text also shows the unmount command).
usage_opts() {
  "$1" --help 2>&1 | grep -E "${3:-.}" >"$tmp/usage"
  grep -oE '(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z0-9-]*' "$tmp/usage" | sed 's/^[^-]*//' | sort -u >"$tmp/opts"
  [ -s "$tmp/opts" ] || { echo "FAIL: no usage text from $1"; status=1; }
  tags "$src/man/$2" OPTIONS OPTIONS options >"$tmp/got"
  compare "man/$2 (options)" "$tmp/opts" "$tmp/got"
}
usage_opts "$mkimg" hxi-mkimg.1
usage_opts "$catalog" hxi-catalog.1
[ -n "$mount" ] && usage_opts "$mount" hxi-mount.1 '^ +-'

# hxi-convert: likewise, and the -- that ends its options.
"$convert" --help >"$tmp/usage" 2>&1
{ grep -oE '(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z0-9-]*' "$tmp/usage" | sed 's/^[^-]*//'; echo --; } | sort -u >"$tmp/opts"
[ -s "$tmp/opts" ] || { echo "FAIL: no usage text from $convert"; status=1; }
tags "$src/man/hxi-convert.1" OPTIONS OPTIONS options >"$tmp/got"
compare "man/hxi-convert.1 (options)" "$tmp/opts" "$tmp/got"

[ "$status" -eq 0 ] && echo "manual pages: lint clean, commands and options as in the usage texts"
exit $status
