#pragma once

#include <sys/types.h>

#include <vector>

#include "sys/system_calls.h"
#include "text/permission_check.h"
#include "text/proc_records.h"

namespace lopline {

// Where the system grants no lease (a file system without them, a process without the right to
// take one), the processes that may write to a file are looked for in what /proc shows: their
// open descriptors, and their shared writable mappings, which outlast a closed descriptor. This
// process is left out. A process the search may not look into counts as a writer where its user
// may write the file (root's do not: a plain user's run sees none of them, and root may write
// anything), and so do all where /proc hides other users' processes from a run that is not
// root's. The search cannot see processes of another PID namespace, other machines of a network
// file system, nor a writer of an overlay's upper file.

// What the search goes by, taken from the file's descriptor while the run has one.
struct SearchedFile {
  FileStatus identity;
  // The devices under which /proc shows the file: its own and, where it differs, its file
  // system's as its mount tells it, which a mapping shows (a btrfs subvolume's files differ).
  std::vector<DeviceNumber> devices;
  // Who may write it: its access control list, or the entries its permission bits stand for.
  std::vector<AccessEntry> access;
};

SearchedFile searchedFile(SystemCalls& system, int fd, const FileStatus& identity);

struct WriterSearch {
  enum class Found {
    nobody,           // no process holds the file so, as far as the search can see
    writer,           // a process holds it open for writing or maps it so
    unseenWriter,     // a process of `user`, who may write the file, may not be looked into
    hiddenProcesses,  // /proc hides other users' processes from this run
    unreadable,       // /proc could not be read: nothing is known
  };
  Found found = Found::nobody;
  uid_t user = 0;
};

WriterSearch searchForWriters(SystemCalls& system, const SearchedFile& file);

// Whether the search sees no writer of the open file `fd` that is `identity`, and nothing that
// it cannot see through.
bool nobodyWrites(SystemCalls& system, int fd, const FileStatus& identity);

// Looks for the file's writers and refuses the file, with the failure pending and its cause,
// where the search finds one or cannot see them all; returns whether it refused. Where /proc
// cannot be read at all, nothing is known, and the run goes on.
bool refuseForWriters(SystemCalls& system, const SearchedFile& file);

}  // namespace lopline
