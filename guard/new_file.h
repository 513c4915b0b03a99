#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "guard/file_system.h"
#include "sys/system_calls.h"

namespace lopline {

// The file a run makes in the former one's place, and what the run knows of it.
struct NewFile {
  NamedFile named;
  bool identified = false;  // named.identity tells which file it is
  bool erased = false;
  int handle = -1;          // a second descriptor: it outlives the stream
  bool groupKept = true;    // it has the former group, and that group's access
  std::uint64_t appended = 0;  // what writers added to the former file, copied in by the run
  FileStatus written = {};  // as the run's last write left it
  std::optional<FileStatus> exchanged = {};  // and right after the names were exchanged
};

// After a failure: takes what the new file, open as `handle`, holds for the run's own where it
// holds the `writtenBytes` the run wrote and its last write was not noted yet; returns whether
// it could look, the failure pending where not.
bool noteAtFailure(SystemCalls& system, NewFile& file, int handle, std::uint64_t writtenBytes,
                   bool writtenNoted);

// Erases the new file, open as `handle`, under the name it has now, only while nobody else has
// it open and it holds the `writtenBytes` the run wrote; returns whether it is gone. A failed
// erase stays pending; a file that may not go is left where it is, and whoever waits to open it
// may go on.
bool eraseNewFile(SystemCalls& system, NewFile& file, int handle, std::uint64_t writtenBytes);

// Gives the new file the first free name of the kept ones of `fileName`, beside it; returns
// whether it could, a failure pending where not. A file under its name that is not the run's is
// left where it is.
bool keepNewFile(SystemCalls& system, NewFile& file, const std::string& fileName);

}  // namespace lopline
