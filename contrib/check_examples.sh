#!/usr/bin/env bash
# Tries the examples of this folder as an install lays them: the build is installed into a
# scratch prefix, whose examples must name the program installed there and point to the manual
# page installed with them, and a scratch directory stands in for /var/log/myapp. The cron line,
# run once as cron runs it, cuts a log of 20000 lines to its last 10000 and, when the log is
# missing, says why in two lines; the service and the timer pass `systemd-analyze verify`,
# skipped (77) where systemd is missing.
#
#   check_examples.sh CMAKE BUILD_DIR

set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 CMAKE BUILD_DIR" >&2
  exit 2
fi
cmake=$1
build=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.out" ||
  { cat "$work/install.out" >&2; exit 1; }
examples=$prefix/share/doc/lopline/examples
for example in lopline.cron lopline-myapp.service lopline-myapp.timer; do
  if grep -q /usr/bin/lopline "$examples/$example"; then
    fail "the installed $example names /usr/bin/lopline, not $prefix/bin/lopline"
  fi
done

# Their comments send the reader to the manual page, which the install lays down beside them, and
# to no README, which it does not.
[[ -e $prefix/share/man/man1/lopline.1.gz ]] || fail "the install lays down no manual page"
for example in lopline.cron lopline-myapp.service; do
  grep -q 'man lopline' "$examples/$example" || fail "the installed $example names no man lopline"
  if grep -qi readme "$examples/$example"; then
    fail "the installed $example sends the reader to a README, which no install lays down"
  fi
done

# The examples with the scratch log directory for theirs.
localize() {
  sed -e "s#/var/log/myapp#$work/log#g" "$1"
}

mkdir "$work/log"
command=$(localize "$examples/lopline.cron" | grep -v '^#' | cut -d' ' -f7-)
for ((i = 1; i <= 20000; i++)); do printf 'entry %d\r\n' "$i"; done >"$work/log/trace.log"
said=$(cd / && env -i PATH=/usr/bin:/bin /bin/sh -c "$command" 2>&1) || fail "the cron line ends with $?"
[[ -z $said ]] || fail "the cron line says \"$said\" on a good run"
[[ $(tr -cd '\n' <"$work/log/trace.log" | wc -c) -eq 10000 ]] || fail "the cron line leaves no 10000 lines"
[[ $(head -c 12 "$work/log/trace.log") == $'entry 10001\r' ]] || fail "the cron line keeps other lines"
rm "$work/log/trace.log"
said=$(cd / && env -i PATH=/usr/bin:/bin /bin/sh -c "$command" 2>&1) || true
cause="lopline: trace.log: No such file or directory"
[[ $said == "$cause"$'\n'"lopline: trace.log in $work/log not cut, status 1" ]] ||
  fail "on a missing log the cron line says \"$said\""

if command -v systemd-analyze >/dev/null; then
  localize "$examples/lopline-myapp.service" >"$work/lopline-myapp.service"
  localize "$examples/lopline-myapp.timer" >"$work/lopline-myapp.timer"
  # The units name the manual page, which systemd-analyze looks up.
  MANPATH=$prefix/share/man systemd-analyze verify "$work/lopline-myapp.service" "$work/lopline-myapp.timer" ||
    fail "systemd-analyze verify reports on the units"
else
  echo "systemd-analyze is not installed: the units are not verified" >&2
  ((failures == 0)) && exit 77
fi

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the examples work"
