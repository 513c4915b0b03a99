#!/usr/bin/env bash
# Runs a command on a disk of its own whose speed the command then fixes: a loop device on a
# file, reading it with direct I/O (so that the file's pages are not cached twice), with an ext4
# file system mounted in a mount namespace of the command's own, which nothing outside sees. The
# command finds the mount in $SLOW_DISK; compare.sh --read-limit RATE then limits the reads of
# every timed run from it (COMMAND is run by bash, its words joined: '$SLOW_DISK' in single quotes
# is the mount). The loop device tells the kernel's read-ahead window and whether it
# spins as asked, so that both ways the count reads ahead can be timed. Needs root, losetup,
# mkfs.ext4, unshare; the device and the file are removed at the end.
#
#   bench/slow_disk.sh [--size SIZE] [--read-ahead KB] [--rotational 0|1] [--file PATH]
#                      -- COMMAND...
#
# --size (default 32G, sparse) must hold what the command writes: compare.sh --only coldcut,cold
# needs three times the largest cut log, and the cold log. --file (default $TMPDIR/slow-disk.img)
# is the loop device's file; --read-ahead (default: the kernel's choice) its read_ahead_kb;
# --rotational (default: the kernel's choice, taken from the disk under the file) its
# queue/rotational. For instance, the cold jobs on a disk of 600 MiB/s that reads ahead 128 KiB:
#
#   bench/slow_disk.sh --read-ahead 128 -- \
#     bench/compare.sh --dir '$SLOW_DISK' --read-limit 600M --only coldcut,cold
set -euo pipefail

usage() {
  sed -n '11,24s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

size=32G
readAhead=
rotational=
file=${TMPDIR:-/tmp}/slow-disk.img
while [[ $# -gt 0 ]]; do
  case $1 in
    --size) [[ $# -ge 2 ]] || usage; size=$2; shift 2 ;;
    --read-ahead) [[ $# -ge 2 ]] || usage; readAhead=$2; shift 2 ;;
    --rotational) [[ $# -ge 2 ]] || usage; rotational=$2; shift 2 ;;
    --file) [[ $# -ge 2 ]] || usage; file=$2; shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[[ $# -gt 0 ]] || usage
[[ ! -e $file ]] || { echo "slow_disk: $file exists" >&2; exit 1; }

truncate -s "$size" "$file"
device=
cleanup() {
  if [[ -n $device ]]; then losetup -d "$device"; fi
  rm -f -- "$file"
}
trap cleanup EXIT
device=$(losetup --find --show --direct-io=on "$file")
queue=/sys/block/${device#/dev/}/queue
mkfs.ext4 -q "$device"
if [[ -n $readAhead ]]; then echo "$readAhead" > "$queue/read_ahead_kb"; fi
if [[ -n $rotational ]]; then echo "$rotational" > "$queue/rotational"; fi
echo "slow_disk: $device on $file: read_ahead_kb $(cat "$queue/read_ahead_kb")," \
  "rotational $(cat "$queue/rotational"), max_sectors_kb $(cat "$queue/max_sectors_kb")" >&2

mountPoint=$(mktemp -d "${TMPDIR:-/tmp}/slow-disk.XXXXXX")
# The mount lies in a namespace of the command's own, which ends with it.
status=0
unshare --mount --propagation private bash -c \
  'mount "$1" "$2" && export SLOW_DISK=$2 && shift 2 && exec bash -c "$*"' \
  bash "$device" "$mountPoint" "$@" || status=$?
rmdir "$mountPoint"
exit $status
