#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/quoted_name.h"

namespace lopline {

// Why a run ended as it did, as plain facts gathered where the failure was found: the line on
// standard error is made from these alone (causeLine).
struct FailureCause {
  enum class Kind {
    none,              // nothing to tell: the line is not written
    systemError,       // a call failed: `systemText` holds the system's own words for it
    notRegular,        // the name is no regular file
    symbolicLink,      // the name is a symbolic link, to `path`
    replaced,          // the name no longer named the run's file
    writtenElsewhere,  // another program holds the file open for writing
    unseenWriter,      // no lease, and a process of `firstUser`, who may write it, is not seen
    hiddenProcesses,   // no lease, and /proc hides other users' processes from the run
    changed,           // another program wrote to a file of the run, or cut it short
    unsafePath,        // the way passes from what `firstUser` owns into what `secondUser` owns
    sharedLink,        // the way follows `firstUser`'s link in `secondUser`'s directory for all
    owner,             // the file is `firstUser`'s, and the run's user `secondUser` may not give
    directoryNotWritable,  // a change to its directory was refused: `firstUser` may not write it
    lockWait,          // another run held the directory's lock for the whole wait
    kept,              // a new file that another program had was kept aside as `path`
    leftover,          // a former file of an earlier run lies under the temporary name `path`
    nameTaken,         // something that is no file of a run lies under the temporary name
    exchangeLeftover,  // what a killed run left under the exchange name `path`: nothing to keep
    secondName,        // the temporary name `path` is a further name of the very file to cut
    userBreak,         // a break signal ended the run
    partialWrite,      // a write took only part of what it was given
    internalFault,     // lopline asked itself for something it cannot do: `number`
    lineCount,         // message #oo1: the line count `typed` reads as `number`
    usage,             // the usage line: `number` arguments were typed, fewer than a run needs
    unixText,          // "not necessary" of a file with LF line ends and no CR
  };

  Kind kind = Kind::none;
  // Whom the line names when it is not the file: "standard output".
  std::string subject;
  // systemError: the errno and the system's words for it.
  int systemError = 0;
  std::string systemText;
  // unsafePath, sharedLink and owner: the two users, by name where they have one;
  // directoryNotWritable: the run's user; unseenWriter: the user of the process not seen.
  std::string firstUser;
  std::string secondUser;
  // symbolicLink: where the link points; unsafePath and sharedLink: the path the file really
  // lies at; kept: the kept file; leftover and nameTaken: the temporary name.
  std::string path;
  // leftover: its size, and the time of its last write as seconds from 1970 UTC and the local
  // time's offset from UTC then.
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int32_t utcOffsetSeconds = 0;
  // lineCount: the text typed; internalFault and lineCount: the number; usage: how many
  // arguments were typed.
  std::string typed;
  std::int64_t number = 0;
  // Where the run's files lie, beside the file, when its work could not be undone after the
  // failure: the former file, where it is not back under its name, and a new file that could
  // not go. Empty where there is nothing to tell.
  std::string formerFileAt;
  std::string newFileAt;
};

// A cause of `kind` with nothing more told yet.
FailureCause causeOfKind(FailureCause::Kind kind);

// The line on standard error, ended by a line feed, that tells on a terminal that the run waits
// for another run's lock of the directory of `fileName` (as typed).
std::string waitingLine(std::string_view fileName);

// The subject of a failed write to standard output.
inline constexpr std::string_view standardOutputSubject = "standard output";

// The line on standard error, ended by a line feed: "lopline: NAME: CAUSE", NAME the file as
// typed (quotedName), or the cause's subject; "lopline: CAUSE" for the usage line of a run
// that named no file. Empty for a cause of kind none.
std::string causeLine(std::string_view fileName, const FailureCause& cause);

// The line of a system's error, its words `words`, as causeLine makes it, handed to `sink`
// piece by piece with no memory taken, for a run that has none: about standard output where
// `aboutStandardOutput`, else about `fileName` as typed, or "lopline: CAUSE" where no file was
// named (nullopt).
void systemErrorLine(std::optional<std::string_view> fileName, bool aboutStandardOutput,
                     std::string_view words, QuotedNameSink& sink);

}  // namespace lopline
