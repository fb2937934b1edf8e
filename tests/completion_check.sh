#!/bin/sh
# completion_check.sh SRC -- the bash completions of hxi, hxi-mkimg, hxi-convert, hxi-catalog and hxi-mount.
#
# Loads SRC/completion/hxi-mkimg (which brings in SRC/completion/hxi) into an
# interactive bash without start-up files, checks that both programs are
# registered, then completes each line of the table below in a directory of
# sample files and compares the replies (sorted, one line) with the expected.
src=$(cd "${1:?usage: $0 SRC}" && pwd) || exit 2
command -v bash >/dev/null 2>&1 || { echo "bash is missing"; exit 1; }
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 2
mkdir sub
: >disk.img; : >game.D88; : >note.txt; : >DISK1.HXI; : >arc.hxa; : >list.txt; : >-x; : >known.dat

# line typed (the cursor at its end) | the replies expected
cat >cases <<'EOF'
hxi |a b c e f i k l p r s t u v x
hxi X|
hxi f |a: b:
hxi f a:|disk.img game.D88 sub/
hxi r B:g|game.D88
hxi f a:disk.img |DISK1.HXI arc.hxa sub/
hxi l |DISK1.HXI arc.hxa sub/
hxi a |arc.hxa sub/
hxi a arc DISK|DISK1.HXI
hxi k |arc.hxa sub/
hxi b |DISK1.HXI arc.hxa sub/
hxi t --b|--batch
hxi l DISK1 -|-- --batch --help --version -9 -? -a -b -c -d -f -k -l -m -o -p -t -v -w -x -z
hxi x DISK1 -o|-osub/
hxi t @l|@list.txt
hxi-mkimg -|--absent --comment --compare --dim-media --fdd-fill --force --help --index --list --nfd-r1 --odd --old-header --order --protect --raw --set --version -B -L -X -b -c -h -m -n -r -s -t -u -x
hxi-mkimg -m |0 1 2 3 4 5 6
hxi-mkimg -c d|d88 dcp dcu dim dip
hxi-mkimg --order |in interleave reverse
hxi-mkimg -m 2 |disk.img game.D88 sub/
hxi-mkimg -x |sub/
hxi-catalog -|-- --check --dat --help --jobs --no-files --version -V -h -j
hxi-catalog --check |known.dat sub/
hxi-catalog -j |
hxi-catalog d|disk.img
hxi-catalog -- -|-x
hxi-convert --l|--lossy
hxi-convert -t d|d88 dcp dim
hxi-convert -o |sub/
hxi-convert |DISK1.HXI arc.hxa disk.img game.D88 sub/
hxi-mount --f|--foreground
hxi-mount |DISK1.HXI arc.hxa disk.img game.D88 sub/
EOF

cat >run.bash <<EOF
. "$src/completion/hxi-mkimg"
complete -p hxi hxi-mkimg hxi-convert hxi-catalog hxi-mount >/dev/null || echo "FAIL: not registered"
while IFS='|' read -r line want; do
  COMP_LINE=\$line
  COMP_POINT=\${#line}
  read -r -a COMP_WORDS <<<"\$line"
  COMP_CWORD=\${#COMP_WORDS[@]}
  [[ \$line == *' ' ]] || ((COMP_CWORD--))
  COMPREPLY=()
  case \$line in hxi-mkimg*) _hxi_mkimg ;; hxi-convert*) _hxi_convert ;; hxi-catalog*) _hxi_catalog ;; hxi-mount*) _hxi_mount ;; *) _hxi ;; esac
  got=\$(printf '%s\n' "\${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
  got=\${got% }
  [[ \$got == "\$want" ]] || echo "FAIL: '\$line': got '\$got', want '\$want'"
done <cases
echo done
EOF
bash --norc --noprofile -i run.bash >out 2>&1 </dev/null
if grep -q FAIL out || ! grep -q '^done$' out; then
  cat out
  exit 1
fi
echo "completion: $(wc -l <cases) lines completed as expected"
