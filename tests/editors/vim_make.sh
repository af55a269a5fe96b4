#!/usr/bin/env bash
# :make in Vim and in Neovim, each run headless, through the compiler file
# that editors/vim's ftplugin selects: one quickfix entry for each finding
# kova writes on standard error, and none for its console report.
#   vim_make.sh KOVA BUILD_DIRECTORY
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
editors=$(cd "$here/../../editors" && pwd)
kova=$(realpath -m "${1:?kova program}")
work=$(realpath -m "${2:?build directory}")/editor_tests/make
[ -x "$kova" ] || { echo "FAIL: no kova at $kova"; exit 1; }
rm -rf "$work" && mkdir -p "$work/bin" "$work/src"
# makeprg runs `kova`: this build's.
ln -s "$kova" "$work/bin/kova"
export PATH=$work/bin:$PATH
cd "$work/src"

printf 'int X;\nbeg\n  X := 1\n  X := 2\nend\n' >semi.kov
printf 'code Puts(S) = 12, Nl = 5;\nbegin Puts("HI"); Nl end\n' >GOOD.KOV
printf 'exi ' >DEEP.KOV; head -c 20010 /dev/zero | tr '\0' '(' >>DEEP.KOV
# The console report (CR LF) and standard error as :make's pipe mixes them,
# with the note and the hint that may follow an error.
printf '\r\nKOVA COMPILER  PC KOVATRANS  VER 1.0  2015-12-07 \r\n%s\n%s\n%s\r\n\r\n%s\r\n' \
  'code Puts(S) = 12, Nl = 5;' 'begin' '  Puts("HI, Nl end' '***** ERROR 63: EOF INSIDE STRING *****' >findings
printf '%s\n' 'STR.KOV:3:19: error: EOF INSIDE STRING (error 63)' \
  'STR.KOV:3:8: note: the string began here' \
  'STR.KOV:3:3: hint: a string ends at the next ", on this line or a later one' >>findings
printf 'code Puts(S) = 12, Nl = 5;\nbegin\n  Puts("HI, Nl end\n' >STR.KOV

# Each case: the file edited, "make" or the file read by :cgetfile, and the
# entries (FILE:LINE:COL:TYPE:NUMBER:TEXT) after the compiler's name.
cases=(
  "semi.kov|make|semi.kov:4:3:e:41:; EXPECTED"
  "GOOD.KOV|make|"
  "DEEP.KOV|make|DEEP.KOV:1:20004:E:-1:nesting too deep"
  "gone.kov|make|:0:0:E:-1:cannot open gone.kov: No such file or directory"
  "STR.KOV|findings|STR.KOV:3:19:e:63:EOF INSIDE STRING
STR.KOV:3:8:n:-1:the string began here
STR.KOV:3:3:I:-1:a string ends at the next \", on this line or a later one"
)

status=0
ran=0
for editor in vim nvim; do
  if ! command -v "$editor" >/dev/null; then
    echo "skipped: no $editor"
    continue
  fi
  args=(-u NONE -i NONE -N -es)
  [ "$editor" = nvim ] && args=(--headless -u NONE -i NONE -es)
  for row in "${cases[@]}"; do
    IFS='|' read -r file how _ <<<"${row%%$'\n'*}"
    want="compiler kova"
    entries=${row#*|*|}
    [ -n "$entries" ] && want+=$'\n'"$entries"
    result=$work/$editor-$file.txt
    rm -f "$result"
    extra=""
    [ "$how" != make ] && extra=" | let g:canned='$work/src/$how'"
    timeout 60 "$editor" "${args[@]}" \
      --cmd "let g:editors='$editors' | let g:source='$file' | let g:result='$result'$extra" \
      -S "$here/make_check.vim" </dev/null >/dev/null 2>&1
    got=$(cat "$result" 2>/dev/null || echo "(nothing written)")
    if [ "$got" != "$want" ]; then
      printf 'FAIL [%s, %s]: got\n%s\ninstead of\n%s\n' "$editor" "$file" "$got" "$want"
      status=1
    fi
  done
  ran=$((ran + 1))
done
# One editor at least: vim is among the test command's packages.
[ "$ran" -gt 0 ] || { echo "FAIL: neither vim nor nvim"; status=1; }
exit $status
