/*
 * Makes the one-line messages for standard error out of the facts gathered in a FailureCause,
 * without asking the system anything. causeLine joins the program's name, the subject, the
 * sentence for the cause's kind and, where files were left elsewhere, a clause telling where.
 * sentenceOf picks the sentence by kind and leaves the longer ones to helpers; each reads just the
 * fields its kind needs, so those must be filled in beforehand. systemErrorLine builds its line
 * separately, piece by piece into a sink, and has to keep the same layout as causeLine.
 */
#include "text/failure_cause.h"

#include "text/clock_time.h"
#include "text/decimal.h"
#include "text/quoted_name.h"

namespace lopline {
namespace {

using Kind = FailureCause::Kind;

// What the file's own name is preceded by: its directory as typed, "" for a bare name.
std::string_view directoryPart(std::string_view fileName) {
  // The slash stays on, so that a name can be appended directly: "logs/a.txt" gives "logs/", and
  // "/a.txt" gives "/".
  std::size_t slash = fileName.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : fileName.substr(0, slash + 1);
}

// Outside single quotes a shell puts a variable's value, often empty, in place of $3 or $FF:
// lopline gets E8 for $3E8, and no argument at all for $FF.
constexpr std::string_view hexadecimalQuoting =
    "a hexadecimal count must be quoted for the shell in single quotes, as '$3E8': otherwise "
    "the shell takes $3 or $FF for a variable, and $3E8 reaches lopline as E8, $FF as nothing";

// What is left of a hexadecimal count that the shell took the dollar sign of: hexadecimal digits
// with a letter among them, or nothing.
bool mayBeHexadecimalLeftover(std::string_view typed) {
  // "E8" and "" pass; "12" does not, being a plain decimal count with no sign of a lost dollar;
  // "$0" does not either, as its dollar sign arrived.
  bool letter = false;
  for (char ch : typed) {
    bool digit = ch >= '0' && ch <= '9';
    bool hexLetter = (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
    if (!digit && !hexLetter) return false;
    letter = letter || hexLetter;
  }
  return typed.empty() || letter;
}

std::string lineCountSentence(const FailureCause& cause) {
  std::string value = formatDecimal(cause.number);
  std::string sentence = "the line count " + quotedName(cause.typed);
  // The value is told only where it differs from the text typed: "0" gives "is below 1", while
  // "$0" with the number 0 gives "reads as 0, below 1".
  sentence += cause.typed == value ? " is below 1" : " reads as " + value + ", below 1";
  sentence +=
      "; a line count is how many lines to keep: a whole number from 1 to 2147483647, "
      "decimal or hexadecimal after a dollar sign";
  if (mayBeHexadecimalLeftover(cause.typed)) sentence += "; " + std::string(hexadecimalQuoting);
  return sentence;
}

// Why the usage line was shown; one argument typed was taken for the file.
std::string usageSentence(const FailureCause& cause) {
  // With no arguments there is no file to speak of, so the first clause is left out.
  std::string sentence = cause.number == 0 ? "" : "no line count follows the file; ";
  return sentence + "a run needs a file and a line count: lopline FILE LINES [MODE]; " +
         std::string(hexadecimalQuoting);
}

std::string directorySentence(std::string_view fileName, const FailureCause& cause) {
  std::string_view directory = directoryPart(fileName);
  if (directory.size() > 1) directory.remove_suffix(1);  // the slash after it, but of "/" alone
  std::string sentence = directory.empty() ? std::string("its directory, the current one,")
                                           : "its directory " + quotedName(directory);
  return sentence + " may not be written by " + cause.firstUser +
         ", and a cut moves the file aside and makes the new one in it";
}

std::string leftoverSentence(const FailureCause& cause) {
  // formatDecimal takes a signed number, while the size is kept unsigned.
  const auto size = static_cast<std::int64_t>(cause.size);
  // The temporary name is quoted in the command too, so that the line can be copied with just FILE
  // to fill in. There, rm -i asks before it removes, and mv -n overwrites nothing.
  return quotedName(cause.path) + " beside it (" + formatDecimal(size) +
         (size == 1 ? " byte" : " bytes") + ", last written " +
         clockTimeText(cause.modifiedSeconds, cause.utcOffsetSeconds) +
         ") holds the former contents of a file that an earlier run in this directory was "
         "cutting; nothing was touched: man lopline tells under FILES how to find the file it "
         "belongs to and restore it, in that directory: rm -i FILE; mv -n " +
         quotedName(cause.path) + " FILE";
}

// The switch has no default, so a compiler can warn of a kind without a case. Such a kind would
// fall through to the empty text at the end, and its line would stop after the file's name.
std::string sentenceOf(std::string_view fileName, const FailureCause& cause) {
  switch (cause.kind) {
    case Kind::none:
      break;
    case Kind::systemError:
      // The system's words go in as they are, with no quoting.
      return cause.systemText;
    case Kind::notRegular:
      return "not a regular file: lopline cuts only regular files";
    case Kind::symbolicLink:
      return "a symbolic link to " + quotedName(cause.path) +
             ": lopline follows no link at the end of the path; name the file it leads to";
    case Kind::replaced:
      return "another program moved or replaced the file during the run";
    case Kind::writtenElsewhere:
      return "another program holds it open for writing, and its next lines would be lost "
             "with the former file: stop that program for the cut, or let it rotate its own log";
    case Kind::unseenWriter:
      return "no lease can be had on it here, and lopline may not look into a process of " +
             cause.firstUser + ", who may write to it: that program's next lines could be lost "
             "with the former file; a run as root with CAP_SYS_PTRACE sees every process";
    case Kind::hiddenProcesses:
      return "no lease can be had on it here, and /proc hides other users' processes from this "
             "run (hidepid=), so a program that writes to it could not be seen; a run as root "
             "sees every process";
    case Kind::changed:
      return "another program wrote to it or cut it short during the run";
    case Kind::unsafePath:
      return "its path passes from a directory or link of " + cause.firstUser +
             " into one of " + cause.secondUser + ", and " + cause.firstUser +
             " could lead the run elsewhere: name the file by the path it really lies at, " +
             quotedName(cause.path);
    case Kind::sharedLink:
      return "its path follows a link that " + cause.firstUser + " made in a directory of " +
             cause.secondUser + " that anyone may write to: name the file by the path it " +
             "really lies at, " + quotedName(cause.path);
    case Kind::owner:
      // When the owner is root, "or as root" would say the same thing twice, so it is dropped.
      return "it belongs to " + cause.firstUser + ", and a run as " + cause.secondUser +
             " cannot give the new file back to " + cause.firstUser + ": cut it as " +
             cause.firstUser + (cause.firstUser == "root" ? "" : " or as root");
    case Kind::directoryNotWritable:
      return directorySentence(fileName, cause);
    case Kind::lockWait:
      return "another run held the lock of its directory for ten minutes; nothing was touched";
    case Kind::kept:
      // The cause holds the kept file's bare name, so the directory as typed is put before it: for
      // "logs/a.txt" and "a.txt.lopline-kept" the line names "logs/a.txt.lopline-kept". The
      // leftover kinds below show their path without it and say "beside it" and "in that
      // directory" instead.
      return "the new file that the run made is kept aside as " +
             quotedName(std::string(directoryPart(fileName)) + cause.path) +
             ", not erased: another program opened or wrote to it, or the run could not tell "
             "that none did; keep what such a program wrote there, then remove it";
    case Kind::leftover:
      return leftoverSentence(cause);
    case Kind::secondName:
      return quotedName(cause.path) + " beside it is a further name of this very file, which an "
             "earlier run in this directory gave it and was cut off before it could take it "
             "away; nothing was touched: remove that name, in that directory: rm -i " +
             quotedName(cause.path);
    case Kind::exchangeLeftover:
      return quotedName(cause.path) + " beside it is what an earlier run in this directory left "
             "there when it was cut off, never anything that must be kept; nothing was touched: "
             "remove it, in that directory: rm -i " + quotedName(cause.path);
    case Kind::nameTaken:
      return quotedName(cause.path) + " beside it, the name under which lopline keeps the file "
             "while it works, is taken by something that is no file; nothing was touched: move "
             "it away";
    case Kind::userBreak:
      return "broken off by a break (Ctrl-C, Ctrl-\\, SIGTERM or SIGHUP)";
    case Kind::partialWrite:
      return "a write took only part of its bytes: the disk is full, or a file size limit was "
             "reached";
    case Kind::internalFault:
      return "internal fault " + formatDecimal(cause.number) + " of lopline";
    case Kind::lineCount:
      return lineCountSentence(cause);
    case Kind::usage:
      return usageSentence(cause);
    case Kind::unixText:
      // The pattern replaces all CRs at a line's end, or none, by exactly one, so running the
      // command twice does not double them. The backslashes are doubled for C++; sed sees \r.
      return "its lines end in LF with no CR, so it is one line to lopline and was left as it "
             "is; to cut it, give its lines CR LF ends first: sed -i 's/\\r*$/\\r/' " +
             quotedName(fileName);
  }
  return "";
}

// After a failure that left the run's files elsewhere than under the file's name: where each
// is. A kept file that the cause itself names is not named twice.
std::string whereTheFilesLie(std::string_view fileName, const FailureCause& cause) {
  auto beside = [fileName](const std::string& name) {
    return quotedName(std::string(directoryPart(fileName)) + name);
  };
  // A former file that is not back under its name comes first, since the old contents lie there; a
  // new file is then added to the same clause. Only without one may the text below say that the
  // file is back as it was.
  if (!cause.formerFileAt.empty()) {
    std::string text = "; the run could not put the file back: its former contents lie under " +
                       beside(cause.formerFileAt);
    if (!cause.newFileAt.empty()) text += ", the new file under " + beside(cause.newFileAt);
    return text;
  }
  // For a kept file whose path equals newFileAt, sentenceOf has told the place already, so nothing
  // is added. If the two names differ, both are told.
  if (!cause.newFileAt.empty() && !(cause.kind == Kind::kept && cause.path == cause.newFileAt)) {
    return "; the file is back as it was, and the new file that the run made is kept aside as " +
           beside(cause.newFileAt);
  }
  return "";
}

}  // namespace

FailureCause causeOfKind(FailureCause::Kind kind) {
  FailureCause cause;
  cause.kind = kind;
  return cause;
}

std::string causeLine(std::string_view fileName, const FailureCause& cause) {
  // Leaves before the prefix is written; otherwise a bare "lopline: " line would come out.
  if (cause.kind == Kind::none) return "";
  std::string line = "lopline: ";
  // A run that named nothing has no name to tell.
  if (cause.kind != Kind::usage || cause.number != 0) {
    // A subject such as "standard output" is the program's own wording and stays unquoted; the
    // file's name is quoted.
    line += cause.subject.empty() ? quotedName(fileName) : cause.subject;
    line += ": ";
  }
  // The clause on the files is either empty or begins with "; ", so it can follow the sentence
  // without a separator here. The line feed must stay last.
  return line + sentenceOf(fileName, cause) + whereTheFilesLie(fileName, cause) + "\n";
}

std::string waitingLine(std::string_view fileName) {
  return "lopline: " + quotedName(fileName) +
         ": waiting for another run in its directory to end, for at most ten minutes; Ctrl-C "
         "stops the wait\n";
}

// Standard output takes precedence over a file name when both are given. The name goes through
// quoteName straight into the sink instead of being built as a string, which could need memory. A
// failed write may read "lopline: standard output: No space left on device".
void systemErrorLine(std::optional<std::string_view> fileName, bool aboutStandardOutput,
                     std::string_view words, QuotedNameSink& sink) {
  sink.append("lopline: ");
  if (aboutStandardOutput) {
    sink.append(standardOutputSubject);
    sink.append(": ");
  } else if (fileName) {
    quoteName(*fileName, sink);
    sink.append(": ");
  }
  sink.append(words);
  sink.append("\n");
}

}  // namespace lopline
