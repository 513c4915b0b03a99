#!/usr/bin/env bash
# Keeps the manual page in step with the program: every message lopline prints must stand in the
# page as a line of its own, with the file name, the counts and the program's path written as the
# page's placeholders (FILE, LINES, K, NN, PATH).
#
#   check_manual.sh PROGRAM SOURCE_DIR PAGE
#
# Four checks, each from another side:
#   1. the page is clean roff: `groff -ww -z -man` reports nothing;
#   2. the program's own output, from runs that reach each message, is in the rendered page;
#   3. every string literal of app/*.cc and engine/*.cc is part of one of the messages listed
#      below, and each of those is in the rendered page; this covers the runtime error report,
#      which no run here can capture, and catches a message added without the page;
#   4. every text that the lines on standard error are made of is in the rendered page.
# Exits 77 (skipped) only when groff is missing.

set -euo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 PROGRAM SOURCE_DIR PAGE" >&2
  exit 2
fi
program=$(readlink -f "$1")
sourceDir=$2
page=$3
if [[ ! -x $program ]]; then
  echo "$1 is not a program" >&2
  exit 2
fi

if ! command -v groff >/dev/null; then
  echo "groff is not installed: the manual page cannot be checked" >&2
  exit 77
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The messages as the program prints them, 0xFE written as <FE>.
messages=(
  'lopline v1.o: cut files in place.'
  '- ----------------------------- -'
  '<FE> Syntax: PATH <file> <lines> [mode]'
  '<FE> Error #oo1: Cut down to how many lines?'
  '<FE> Analyzing FILE...'
  '<FE> Lopline not necessary'
  '<FE> Cutting down FILE'
  '<FE> Cutting down FILE (NN%)'
  '<FE> FILE cut down to LINES lines'
  '<FE> FILE cut down to LINES lines, K lines removed'
  '<FE> FILE cut down to LINES lines, 1 line removed'
  "<FE> Error #oo2: Can't access source file."
  'Runtime error NNN at 0000:0001.'
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1. Clean roff.
if ! groff -ww -z -man "$page" >"$work/groff.out" 2>&1 || [[ -s $work/groff.out ]]; then
  fail "groff -ww -z -man reports on $page:"
  cat "$work/groff.out" >&2
fi

# The page as a reader sees it, one trimmed line each, blanks squeezed, the square drawn for 0xFE
# ("[]" where the locale has no such glyph) written as <FE>.
render() {
  if command -v man >/dev/null; then
    LC_ALL=C.UTF-8 MANWIDTH=200 MANPAGER=cat PAGER=cat MAN_KEEP_FORMATTING= man -l "$page"
  else
    LC_ALL=C.UTF-8 groff -man -Tutf8 -rLL=200n -P-c -P-b -P-u -P-o "$page"
  fi
}
render 2>"$work/render.err" | LC_ALL=C sed -e 's/.\x08//g' -e 's/\xe2\x96\xa0/<FE>/g' \
  -e 's/\[\]/<FE>/g' -e 's/[[:space:]]\+/ /g' -e 's/^ //' -e 's/ $//' >"$work/page.txt"
if [[ ! -s $work/page.txt ]]; then
  fail "the page renders empty:"
  cat "$work/render.err" >&2
fi

inPage() { grep -qxF -- "$1" "$work/page.txt"; }

# 2. What the program prints. Its output is replayed as a terminal shows it, each line taken as it
# stands when text is followed by backspaces or a line end, so every status is seen once it is
# complete.
screenLines() {
  LC_ALL=C awk -v states=1 -f "$sourceDir/tests/support/screen.awk"
}

sampleLines() {
  local i
  for ((i = 1; i <= $1; i++)); do printf 'line %d\r\n' "$i"; done
}

# One run in a directory of its own on a file of ten lines; prints the screen lines with the
# placeholders put in.
runProgram() {
  local dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  sampleLines 10 >"$dir/sample.txt"
  (cd "$dir" && "$program" "$@" >"$dir/output" || true)
  local line
  screenLines <"$dir/output" | LC_ALL=C sed -e 's/\xfe/<FE>/g' -e 's/ *$//' |
    while IFS= read -r line; do
      line=${line//"$program"/PATH}
      line=${line//sample.txt/FILE}
      sed -E -e 's/ to [0-9]+ lines/ to LINES lines/' -e 's/, [0-9]+ lines removed/, K lines removed/' \
        -e 's/\([0-9]+%\)/(NN%)/g' <<<"$line"
    done
}

runs=(
  ''                   # the usage line
  'sample.txt 0'       # #oo1
  'sample.txt 10'      # not necessary
  'sample.txt 7 1'     # head mode
  'sample.txt 7'       # tail mode, 3 lines removed
  'sample.txt 9'       # tail mode, 1 line removed
  'missing.txt 7'      # #oo2
)
for run in "${runs[@]}"; do
  read -r -a arguments <<<"$run"
  seen=$(runProgram "${arguments[@]}")
  [[ -n $seen ]] || fail "lopline $run printed nothing"
  while IFS= read -r line; do
    [[ -z $line ]] || inPage "$line" || fail "lopline $run prints \"$line\", not in the page"
  done <<<"$seen"
done

# 3. The messages in the source. A literal is taken as the program prints it: escapes of line
# ends dropped, blanks at either end trimmed.
sourceLiterals() {
  sed -e '/^[[:space:]]*#/d' -e 's://.*$::' "$sourceDir"/app/*.cc "$sourceDir"/engine/*.cc |
    grep -o '"\([^"\\]\|\\.\)*"' |
    sed -e 's/^"//' -e 's/"$//' -e 's/\\[rn]//g' -e 's/\\"/"/g' -e "s/\\\\'/'/g" \
      -e 's/^ *//' -e 's/ *$//' | grep -v '^$' | sort -u
}
literals=$(sourceLiterals)
[[ -n $literals ]] || fail "no string literals found in $sourceDir/app and $sourceDir/engine"
while IFS= read -r literal; do
  [[ -n $literal ]] || continue
  found=0
  for message in "${messages[@]}"; do
    [[ $message == *"$literal"* ]] && found=1 && break
  done
  ((found)) || fail "the source holds \"$literal\", which is in no message of this check"
done <<<"$literals"

for message in "${messages[@]}"; do
  inPage "$message" || fail "the page lacks the message \"$message\""
done

# 4. The lines on standard error: every text they are made of, in text/failure_cause.cc, stands
# in the page, whose lines are joined for it (the page lists them without filling, so that no
# line is broken or hyphenated). A literal is taken as the program prints it.
causeLiterals() {
  sed -e '/^[[:space:]]*#/d' -e 's://.*$::' "$sourceDir/text/failure_cause.cc" |
    grep -o '"\([^"\\]\|\\.\)*"' |
    sed -e 's/^"//' -e 's/"$//' -e 's/\\n$//' -e 's/\\"/"/g' -e 's/\\\\/\\/g' \
      -e 's/^ *//' -e 's/ *$//' | grep -v '^$' | sort -u
}
joined=$(tr '\n' ' ' <"$work/page.txt")
causes=$(causeLiterals)
[[ -n $causes ]] || fail "no texts found in $sourceDir/text/failure_cause.cc"
while IFS= read -r literal; do
  [[ $joined == *"$literal"* ]] || fail "the page lacks \"$literal\" of the lines on standard error"
done <<<"$causes"

# The square stands for the byte 0xFE that opens the messages; the page says so by name.
grep -qF '"\xFE "' "$sourceDir/text/text.h" || fail "the message prefix is no longer 0xFE and a blank"
grep -q '0xFE' "$page" || fail "the page does not name the byte 0xFE"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "manual page in step with the program"
