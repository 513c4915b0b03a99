#!/usr/bin/env bash
# Runs what README.md shows, with the program of this build, and holds the README to what the
# runs give. From both sides:
#   - every command line of the README's code blocks (```sh and ```console) is one that this
#     script runs, or one that .ci/run runs (the builds, the Debian package); any other fails,
#     so that no command is added to the README untried;
#   - each command shown in the text (`file f.log`, the examples of the usage table, ...) is in
#     the README as this script runs it;
# and each run gives what the README says: the screen of the first command as its ```text block
# shows it, the lines of the ```console blocks byte for byte, the files cut as told. Paths of the
# machine (/var/log/myapp, /usr/local, build/release) are replaced by scratch ones. The packages
# that the README and the build's hints name are those of the install line of HACKING.md.
# Parts that need a tool the machine lacks (file, man) say so and are left out.
#
#   check_readme.sh PROGRAM SOURCE_DIR CMAKE BUILD_DIR

set -euo pipefail

if [[ $# -ne 4 ]]; then
  echo "usage: $0 PROGRAM SOURCE_DIR CMAKE BUILD_DIR" >&2
  exit 2
fi
program=$(readlink -f "$1")
source=$(cd "$2" && pwd)
cmake=$3
build=$(cd "$4" && pwd)
readme=$source/README.md

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# `lopline` on the PATH is this build's program.
mkdir "$work/bin"
ln -s "$program" "$work/bin/lopline"
export PATH=$work/bin:$PATH

# The README as one line, blanks squeezed: a text shown in it may be wrapped anywhere.
flat=$(tr -s ' \n' '  ' <"$readme")
# shown TEXT: the README shows TEXT in backticks.
shown() {
  local squeezed
  squeezed=$(tr -s ' ' <<<"$1")
  [[ $flat == *"\`$squeezed\`"* ]] || fail "the README does not show \`$1\`"
}

# block TYPE K: the lines of the K-th code block fenced as ```TYPE.
block() {
  awk -v type="$1" -v want="$2" '
    /^```/ { if (open) { open = 0; mine = 0 } else { open = 1; if ($0 == "```" type && ++n == want) mine = 1 }
             next }
    mine { print }' "$readme"
}

# The screen that a run's standard output in FILE leaves, 0xFE drawn as the README draws it.
screen() {
  LC_ALL=C awk -f "$source/tests/support/screen.awk" "$1" |
    LC_ALL=C sed -e 's/\xfe/\xe2\x96\xa0/g' -e 's/ *$//'
}

lines() { for ((i = $1; i <= $2; i++)); do printf 'line %d\r\n' "$i"; done; }

# A directory of its own for each run.
scratch() { mktemp -d "$work/run.XXXXXX"; }

# expectFile PATH CONTENT WHAT
expectFile() {
  [[ -f $1 && $(cat "$1"; echo .) == "$2." ]] || fail "$3: $(basename "$1") does not hold what it should"
}

# --- The commands of the code blocks, each run as it stands ------------------------------------

firstCommand() {
  local dir rest
  dir=$(scratch)
  # The build is the one of this test: its program stands where the release preset puts it.
  grep -q '"binaryDir": "${sourceDir}/build/release"' "$source/CMakePresets.json" ||
    fail "the release preset no longer builds into build/release"
  rest=${1#cmake --workflow --preset release && }
  # What it writes lies under build/, which the source package and git leave out.
  [[ $rest == *'>build/'* ]] || fail "the first command writes its file outside build/"
  grep -qx 'tar-ignore = "build"' "$source/debian/source/options" ||
    fail "the source package no longer leaves build/ out"
  mkdir -p "$dir/build/release"
  ln -s "$program" "$dir/build/release/lopline"
  (cd "$dir" && sh -c "$rest" >"$dir/output") || fail "the first command ends with $?"
  expectFile "$dir/build/small.txt" $'two\r\nthree\r\n' "the first command"
  [[ $(screen "$dir/output") == "$(block text 1)" ]] ||
    fail "the first command shows \"$(screen "$dir/output")\", not the README's block"
}

inCi() {
  grep -qF -- "$1" "$source/.ci/run" || fail "\"$1\" is in the README, and .ci/run does not run it"
}

cronLine() {
  # contrib/check_examples.sh (the test examples) runs the installed cron file; the manual's
  # example is the same line.
  [[ $1 == "$(tail -n 1 "$source/contrib/lopline.cron")" ]] ||
    fail "the README's cron line is not the one of contrib/lopline.cron"
  grep -qxF -- "$1" "$source/man/lopline.1" || fail "the manual's cron line is another"
}

prefix=$work/prefix
localize() {
  local text=${1//build\/release/$build}
  text=${text//\/usr\/local/$prefix}
  echo "${text//cmake --install/$cmake --install}"
}
installBuild() {
  sh -c "$(localize "$1")" >"$work/install.out" || { cat "$work/install.out" >&2; fail "the install fails"; }
  local file
  for file in bin/lopline share/man/man1/lopline.1.gz share/doc/lopline/copyright \
    share/doc/lopline/changelog.gz share/doc/lopline/examples/lopline.cron \
    share/doc/lopline/examples/lopline-myapp.service share/doc/lopline/examples/lopline-myapp.timer; do
    [[ -f $prefix/$file ]] || fail "the install lays no $file"
  done
  grep -q "$prefix/bin/lopline" "$prefix/share/doc/lopline/examples/lopline.cron" ||
    fail "the installed examples do not name the program where the install put it"
}

installedManual() {
  if ! command -v man >/dev/null; then
    echo "man is not installed: \`man lopline\` is not run" >&2
    return
  fi
  MANPATH=$prefix/share/man MANPAGER=cat MANWIDTH=100 man lopline 2>&1 |
    grep -q 'lopline - cut a text file down' || fail "man lopline does not show the installed page"
}

uninstall() {
  sh -c "$(localize "$1")" || fail "the removal of the installed files fails"
  [[ -z $(find "$prefix" -type f) ]] || fail "files stay after the removal: $(find "$prefix" -type f)"
}

# The ```console blocks: each "$ COMMAND" is run in a directory laid out for it, and its standard
# output and error together must be the lines that follow it.
consoleCommand() {
  local command=$1 expected=$2 dir
  dir=$(scratch)
  case $command in
    'lopline missing.log 100 >/dev/null') ;;
    'lopline trace.log 10000 >/dev/null')
      lines 1 20 >"$dir/trace.log"
      truncate -s 1048576 "$dir/\$tmp\$tmp.666"
      touch -d '2024-05-01 03:15:02 +0200' "$dir/\$tmp\$tmp.666"
      ;;
    *)
      fail "the README shows \"\$ $command\", which no test runs"
      return
      ;;
  esac
  local said status=0
  said=$(cd "$dir" && TZ='<+02>-2' sh -c "$command" 2>&1) || status=$?
  [[ $said == "$expected" ]] || fail "\"$command\" says \"$said\", not what the README shows"
  ((status == 1)) || fail "\"$command\" ends with $status, not 1"
}

# Every command of the README's code blocks, in their order.
commandsOfBlocks() {
  awk '/^```/ { if (open) { open = 0; kind = "" } else { open = 1; kind = substr($0, 4) } next }
       open && kind == "sh" { sub(/[ \t]+# .*$/, ""); if ($0 != "") print "sh\t" $0 }
       open && kind == "console" && /^\$ / { print "console\t" substr($0, 3) }' "$readme"
}

# The output that follows "$ COMMAND" in its ```console block.
consoleOutput() {
  awk -v command="$ $1" '/^```/ { open = !open; mine = 0; next }
    open && /^\$ / { mine = ($0 == command); next }
    open && mine { print }' "$readme"
}

while IFS=$'\t' read -r kind command; do
  if [[ $kind == console ]]; then
    consoleCommand "$command" "$(consoleOutput "$command")"
    continue
  fi
  case $command in
    'cmake --workflow --preset release && '*) firstCommand "$command" ;;
    'cmake --workflow --preset test') inCi "$command" ;;
    '15 3 * * * root '*) cronLine "$command" ;;
    'cmake --install build/release --prefix /usr/local') installBuild "$command" ;;
    'man lopline') installedManual ;;
    'cd build/release && xargs rm < install_manifest.txt') uninstall "$command" ;;
    *) fail "the README shows \"$command\", which no test runs" ;;
  esac
done < <(commandsOfBlocks)

# --- The commands of the text -----------------------------------------------------------------

# DOS text and Unix text, told apart by file; a Unix log left as it is, then given CR LF ends by
# the README's sed line, which is the one the program's line on standard error gives.
dosText() {
  local dir said
  dir=$(scratch)
  shown 'file f.log'
  shown "sed -i 's/\\r*\$/\\r/' f.log"
  local haveFile=1
  command -v file >/dev/null || { haveFile=0; echo "file is not installed: \`file f.log\` is not run" >&2; }
  printf 'one\ntwo\nthree\n' >"$dir/f.log"
  if ((haveFile)) && (cd "$dir" && file f.log) | grep -q 'with CRLF line terminators'; then
    fail "file takes a Unix log for DOS text"
  fi
  said=$(cd "$dir" && lopline f.log 1 2>&1 >"$dir/output") || fail "a Unix log ends with $?"
  expectFile "$dir/f.log" $'one\ntwo\nthree\n' "a Unix log"
  [[ $(screen "$dir/output" | tail -n 1) == '■ Lopline not necessary' ]] ||
    fail "a Unix log does not end with Lopline not necessary"
  [[ $said == *"sed -i 's/\\r*\$/\\r/' f.log" ]] || fail "standard error gives another sed line: $said"
  (cd "$dir" && sed -i 's/\r*$/\r/' f.log)
  expectFile "$dir/f.log" $'one\r\ntwo\r\nthree\r\n' "the sed line"
  if ((haveFile)) && ! (cd "$dir" && file f.log) | grep -q 'with CRLF line terminators'; then
    fail "file does not say \"with CRLF line terminators\" of DOS text"
  fi
  (cd "$dir" && lopline f.log 1 >/dev/null) || fail "the converted log is not cut"
  expectFile "$dir/f.log" $'three\r\n' "the converted log"
}

# usageExample COMMAND FILE LINES-BEFORE KEPT-FROM KEPT-TO LAST-SCREEN-LINE: the command of the
# usage table, run on a file of LINES-BEFORE numbered lines, keeps those from KEPT-FROM to KEPT-TO
# and ends with LAST-SCREEN-LINE (empty where its output goes elsewhere).
usageExample() {
  local command=$1 file=$2 dir
  dir=$(scratch)
  shown "$command"
  command=${command//\/var\/log\/myapp/$dir/log}
  mkdir -p "$dir/$(dirname "$file")"
  lines 1 "$3" >"$dir/$file"
  local said
  said=$(cd "$dir" && sh -c "$command" 2>&1 >"$dir/output") || fail "\"$1\" ends with $?"
  [[ -z $said ]] || fail "\"$1\" says \"$said\" on standard error"
  expectFile "$dir/$file" "$(lines "$4" "$5")"$'\n' "\"$1\""
  [[ $(screen "$dir/output" | tail -n 1) == "$6" ]] || fail "\"$1\" does not end with \"$6\""
}

dosText
usageExample 'lopline server.log 1000' server.log 5000 4001 5000 \
  '■ server.log cut down to 1000 lines, 4000 lines removed'
shown '■ server.log cut down to 1000 lines, K lines removed'
usageExample 'lopline notes.txt 20 1' notes.txt 100 1 20 '■ notes.txt cut down to 20 lines'
shown '■ notes.txt cut down to 20 lines'
usageExample "lopline server.log '\$1000'" server.log 5000 905 5000 \
  '■ server.log cut down to $1000 lines, 904 lines removed'
usageExample 'lopline /var/log/myapp/trace.log 500 >/dev/null' log/trace.log 600 101 600 ''

# The manual from the source tree.
shown 'man ./man/lopline.1'
if command -v man >/dev/null; then
  (cd "$source" && MANPAGER=cat MANWIDTH=100 man ./man/lopline.1 2>&1) |
    grep -q 'lopline - cut a text file down' || fail "man ./man/lopline.1 does not show the page"
else
  echo "man is not installed: \`man ./man/lopline.1\` is not run" >&2
fi

# The Debian package: .ci/run builds it and installs it so.
for command in 'dpkg-buildpackage -us -uc' 'sudo dpkg -i ../lopline_1.0_amd64.deb'; do
  shown "$command"
done
inCi 'dpkg-buildpackage -us -uc'
inCi 'dpkg -i'

# The packages: what the README and the build's hints name is on the install line of HACKING.md,
# which .ci/run installs.
read -r -a everything < <(sed -n 's/^sudo apt-get install --no-install-recommends //p' "$source/HACKING.md")
((${#everything[@]})) || fail "HACKING.md has no install line"
onLine() { [[ " ${everything[*]} " == *" $1 "* ]] || fail "$2 names $1, which the install line of HACKING.md lacks"; }
while read -r package; do onLine "$package" "the README"; done < <(
  grep -o '`sudo apt-get install [^`]*`' <<<"$flat" | tr -d '`' | cut -d' ' -f4- | tr ' ' '\n')
while read -r package; do onLine "$package" "the build"; done < <(
  cat "$source"/cmake/*.cmake "$source/bench/CMakeLists.txt" |
    grep -oE '[:;(] ?install [a-z0-9][a-z0-9+.-]*[a-z0-9+]' | sed 's/.*install //' | sort -u)
while read -r package; do onLine "$package" "the aarch64 build"; done < <(
  grep -oE '[a-z0-9+.-]+:[a-z0-9+.-]+' "$source/cmake/aarch64-linux-gnu.cmake" | cut -d: -f2)

# The files that the README sends the reader to.
for file in HACKING.md bench/README.md debian/README.source LICENSE contrib/lopline.cron \
  contrib/lopline-myapp.service contrib/lopline-myapp.timer; do
  [[ -f $source/$file ]] || fail "the README names $file, which is not there"
done

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the README's commands work as it shows"
