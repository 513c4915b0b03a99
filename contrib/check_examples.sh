#!/usr/bin/env bash
# Tries the examples of this folder with the built program in place of /usr/bin/lopline and a
# scratch directory in place of /var/log/myapp: the cron line, run once as cron runs it, cuts a
# log of 20000 lines to its last 10000 and, when the log is missing, says why in two lines; the
# service and the timer pass `systemd-analyze verify`, skipped (77) where systemd is missing.
#
#   check_examples.sh PROGRAM MANUAL_PAGE_GZ CONTRIB_DIR

set -euo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 PROGRAM MANUAL_PAGE_GZ CONTRIB_DIR" >&2
  exit 2
fi
program=$(readlink -f "$1")
page=$(readlink -f "$2")
contrib=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The examples as they would be here.
localize() {
  sed -e "s#/usr/bin/lopline#$program#g" -e "s#/var/log/myapp#$work/log#g" "$1"
}

mkdir "$work/log"
command=$(localize "$contrib/lopline.cron" | grep -v '^#' | cut -d' ' -f7-)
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
  localize "$contrib/lopline-myapp.service" >"$work/lopline-myapp.service"
  localize "$contrib/lopline-myapp.timer" >"$work/lopline-myapp.timer"
  # The units name the manual page, which systemd-analyze looks up.
  mkdir -p "$work/man/man1"
  cp "$page" "$work/man/man1/"
  MANPATH=$work/man systemd-analyze verify "$work/lopline-myapp.service" "$work/lopline-myapp.timer" ||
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
