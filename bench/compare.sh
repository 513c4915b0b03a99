#!/usr/bin/env bash
# Builds the release program and times it against wc, sed, tail and head, and against another
# build, on logs of CR LF lines of about 100 bytes, then prints a table of medians, ratios and
# goals, each with its spread.
#
#   bench/compare.sh [--quick] [--runs N] [--dir DIR] [--against PROGRAM] [--read-limit RATE]
#                    [--large SIZES] [--tiny SIZE] [--cold SIZE] [--cold-cuts SIZES]
#                    [--huge SIZE] [--small-runs N] [--only GROUPS] [SIZE...]
#
# SIZE is a byte count with an optional K, M or G (binary units); the default is 256M 1G.
# --runs N (default 11) runs of each side of every job, side by side; --against PROGRAM times
# that build of lopline (another commit's) beside ours on every job; --read-limit RATE (bytes a
# second) has every timed run read the disk of the working directory no faster (root: a control
# group's io.max or blkio throttle). --large SIZES (comma-separated, default 4G) get the
# keep-last-1000 jobs alone; --tiny SIZE (default 1G) is the size of the files of bare CRs and
# of 2-byte lines; --cold SIZE (default 16G) the log counted not cached; --cold-cuts SIZES
# (default 1G,4G) the logs cut not cached; --huge SIZE (default 32G) the log of the group huge;
# --small-runs N (default 200) the runs on a 20-line file. --only GROUPS (comma-separated:
# sizes large tiny long small cold coldcut quota huge live) runs only those; all but huge by
# default. live: the longest open of a program that writes the log line by line while it is cut
# (bench/writer_wait.py, 50 cuts a job, --cold-cuts' first size for its cuts of a large log).
# --quick times 2 MiB files in 3 runs, to show that the script still works.
# --dir DIR puts the working directory inside DIR instead of the temporary directory; it must
# have room for about three times the largest log, and for the cold log.
set -euo pipefail

usage() {
  sed -n '6,26s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

root=$(cd "$(dirname "$0")/.." && pwd)
command="bench/compare.sh${*:+ $*}"
runs=11
coldCuts=1G,4G
huge=32G
extra=()
longLine=64M
large=4G
tiny=1G
cold=16G
quotaSize=64M
smallRuns=200
only=sizes,large,tiny,long,small,cold,coldcut,quota,live
quick=
parent=${TMPDIR:-/tmp}
sizes=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --quick) sizes=(2M); runs=3; longLine=4M; large=4M; tiny=2M; cold=4M; quotaSize=4M
      smallRuns=5; coldCuts=2M; huge=4M; quick=--quick; shift ;;
    --against) [[ $# -ge 2 ]] || usage; extra+=(--against "$(realpath "$2")"); shift 2 ;;
    --read-limit) [[ $# -ge 2 ]] || usage; extra+=(--read-limit "$2"); shift 2 ;;
    --cold-cuts) [[ $# -ge 2 ]] || usage; coldCuts=$2; shift 2 ;;
    --huge) [[ $# -ge 2 ]] || usage; huge=$2; shift 2 ;;
    --cold) [[ $# -ge 2 ]] || usage; cold=$2; shift 2 ;;
    --small-runs) [[ $# -ge 2 ]] || usage; smallRuns=$2; shift 2 ;;
    --only) [[ $# -ge 2 ]] || usage; only=$2; shift 2 ;;
    --large) [[ $# -ge 2 ]] || usage; large=$2; shift 2 ;;
    --tiny) [[ $# -ge 2 ]] || usage; tiny=$2; shift 2 ;;
    --runs) [[ $# -ge 2 ]] || usage; runs=$2; shift 2 ;;
    --dir) [[ $# -ge 2 ]] || usage; parent=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) usage ;;
    *) sizes+=("$1"); shift ;;
  esac
done
[[ ${#sizes[@]} -gt 0 ]] || sizes=(256M 1G)

work=$(mktemp -d "$parent/lopline-compare.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

# The build's own output is shown only when it fails.
if ! (cd "$root" && cmake --workflow --preset release) >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
rm -f -- "$work/build.log"

commit=$(git -C "$root" describe --always --dirty 2>/dev/null || echo '?')
echo "command: $command"
# The group live is a script of its own; compare.py times the rest.
timed=$(tr ',' '\n' <<<"$only" | grep -vx live | paste -sd, || true)
if [[ -n $timed ]]; then
  python3 "$root/bench/compare.py" --program "$root/build/release/lopline" --commit "$commit" \
    --measure "$root/build/release/bench/measure_run" --dir "$work" \
    --runs "$runs" --long-line "$longLine" --large "$large" --tiny "$tiny" --cold "$cold" \
    --quota-size "$quotaSize" --small-runs "$smallRuns" --cold-cuts "$coldCuts" --huge "$huge" \
    --only "$timed" "${extra[@]}" "${sizes[@]}"
fi
if tr ',' '\n' <<<"$only" | grep -qx live; then
  echo
  echo "The longest open of a program that writes the log line by line, during a cut and between cuts:"
  python3 "$root/bench/writer_wait.py" "$root/build/release/lopline" --dir "$work" \
    --big "${coldCuts%%,*}" $quick
fi
