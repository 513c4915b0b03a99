// The line on standard error: the quoting of names, the time of a leftover file, and the
// sentence of every cause.

#include <gtest/gtest.h>
#include <locale.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "text/clock_time.h"
#include "text/failure_cause.h"
#include "text/quoted_name.h"

namespace lopline {
namespace {

using Kind = FailureCause::Kind;

// One row of a quoting table: the bytes given to quotedName and the exact word expected back. The
// expected text is itself a C++ literal, so a backslash of the shell word is doubled: "\\n" stands
// for the two characters backslash and n.
struct QuoteCase {
  std::string name;
  std::string quoted;
};

TEST(QuotedNameTest, LeavesSafeNamesPlainAndQuotesTheRest) {
  // A name with nothing to quote comes back bare. Otherwise the word is a chain of parts that a
  // shell joins: ordinary stretches in '...', control bytes in $'...', and a single quote as \'
  // outside both. So a, newline, b gives 'a' then $'\n' then 'b', and neighbouring control bytes
  // share one part, as in $'\r\n'. The empty name becomes '', since a bare empty word would vanish
  // from a command.
  const QuoteCase cases[] = {
      {"app.log", "app.log"},
      {"/var/log/my-app_2/x+y,z%=@^:.log", "/var/log/my-app_2/x+y,z%=@^:.log"},
      {"caf\xC3\xA9.log", "caf\xC3\xA9.log"},  // UTF-8 text as it is
      {"", "''"},
      {"my log", "'my log'"},
      {"$tmp$tmp.666", "'$tmp$tmp.666'"},
      {"it's", "'it'\\''s'"},
      {"'", "\\'"},
      {"''", "\\'\\'"},
      {"a\nb", "'a'$'\\n''b'"},
      {"\n", "$'\\n'"},
      {"x\r\n", "'x'$'\\r\\n'"},
      {"\t'", "$'\\t'\\'"},
      {"\x1B[2Jgone", "$'\\033''[2Jgone'"},
      {"del\x7F", "'del'$'\\177'"},
      {"bell\a\b\v\f", "'bell'$'\\a\\b\\v\\f'"},
      {"*?[]~#!&;|<>(){}`\"\\", "'*?[]~#!&;|<>(){}`\"\\'"},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(quotedName(c.name), c.quoted) << c.name;
}

TEST(QuotedNameTest, NoQuotedNameHoldsAControlByte) {
  // Byte 0 is tried as well: appending a char to a std::string keeps it, where building the name
  // from a C string would end there. The letters on both sides make the quoting open and close
  // around the byte.
  for (int byte = 0; byte < 256; ++byte) {
    std::string name = "a";
    name += static_cast<char>(byte);
    name += 'z';
    std::string quoted = quotedName(name);
    for (char ch : quoted) {
      // Where char is signed, a byte from 0x80 up would be negative without this cast and count as
      // below 0x20.
      auto value = static_cast<unsigned char>(ch);
      EXPECT_FALSE(value < 0x20 || value == 0x7F) << "byte " << byte;
    }
  }
}

// A C1 control is two bytes of UTF-8 that a terminal takes as ESC and a letter (U+009B is CSI,
// U+009D OSC): both are escaped, as is each byte of no well-formed sequence; the rest of UTF-8
// stays as it is.
TEST(QuotedNameTest, EscapesC1ControlsAndBytesThatAreNoUtf8) {
  // Some literals are split in two because a \x escape takes as many hexadecimal digits as follow:
  // "\x9B31" would be read as one number, while "\x9B" "31" is a byte and two digits. The expected
  // words show C1 and malformed bytes as \x with two digits, but ESC as the octal \033, and both
  // kinds can share one $'...' part, as the last row has it.
  const QuoteCase cases[] = {
      {"\xC2\x9B" "31mred", "$'\\xc2\\x9b''31mred'"},
      {"osc\xC2\x9D" "0;x\xC2\x9C", "'osc'$'\\xc2\\x9d''0;x'$'\\xc2\\x9c'"},
      {"\xC2\x80\xC2\x9F", "$'\\xc2\\x80\\xc2\\x9f'"},
      {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},  // the first after the C1 controls
      {"\xF0\x9F\x98\x80.log", "\xF0\x9F\x98\x80.log"},  // four bytes, U+1F600
      {"caf\xC3\xA9 log", "'caf\xC3\xA9 log'"},
      {"\x9B" "1m", "$'\\x9b''1m'"},  // CSI as one byte, no UTF-8
      {"bad\xFF", "'bad'$'\\xff'"},
      {"\xC0\xAF", "$'\\xc0\\xaf'"},  // '/' written overlong
      {"\xE0\x80\xAF", "$'\\xe0\\x80\\xaf'"},
      {"\xED\xA0\x80", "$'\\xed\\xa0\\x80'"},  // a surrogate
      {"\xF4\x90\x80\x80", "$'\\xf4\\x90\\x80\\x80'"},  // past U+10FFFF
      {"cut\xE2\x82", "'cut'$'\\xe2\\x82'"},  // the euro sign's first two bytes
      {"\xE2\x82" "x", "$'\\xe2\\x82''x'"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\x1B\xC2\x9B'", "$'\\033\\xc2\\x9b'\\'"},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(quotedName(c.name), c.quoted) << c.quoted;
}

// Whether `text` is well-formed UTF-8 with no control of C0, C1 or DEL, as the C library's
// own decoder reads it (in the calling thread's locale: C.UTF-8).
bool showsNoControl(const std::string& text) {
  // The zeroed state is the decoder's starting point. It is carried from character to character,
  // so it must not be reset within the loop.
  std::mbstate_t state{};
  for (std::size_t at = 0; at < text.size();) {
    wchar_t character = 0;
    // The result is the number of bytes read, 0 for a NUL, or one of two error values for a
    // malformed or a cut-off sequence. The errors are the two largest values of size_t.
    std::size_t length = std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
    auto code = static_cast<std::uint32_t>(character);
    bool control = code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F);
    // A length above 4 thus covers both errors, and 0 covers the NUL. The return has to come
    // before the step below: adding an error value to the position would wrap it round.
    if (length == 0 || length > 4 || control || code > 0x10FFFF) return false;
    at += length;
  }
  // Reached once the whole text has been decoded, so an empty text counts as showing no control.
  return true;
}

// Every two bytes from 0x80 on, between letters.
TEST(QuotedNameTest, NoQuotedNameHoldsAC1ControlOrBrokenUtf8) {
  // mbrtowc decodes by the current locale, so in the plain "C" locale showsNoControl would not
  // judge UTF-8. The whole check depends on this locale being in force.
  locale_t utf8 = ::newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  // This changes the locale of the calling thread only and hands back the former one. That one is
  // put back at the end, before the new locale is freed, because a locale still in use must not be
  // freed and later tests in this process share the thread.
  locale_t before = ::uselocale(utf8);
  for (int first = 0x80; first < 0x100; ++first) {
    // The second byte runs over all 256 values, so a lead byte meets continuation bytes, ASCII and
    // NUL alike: 128 times 256, or 32768 names.
    for (int second = 0; second < 0x100; ++second) {
      std::string name = "a";
      name += static_cast<char>(first);
      name += static_cast<char>(second);
      name += 'z';
      // The checks in these loops are EXPECT and not ASSERT: a failed ASSERT would return from the
      // test and leave the thread in the UTF-8 locale.
      EXPECT_TRUE(showsNoControl(quotedName(name))) << first << " " << second;
      // Text that shows as it is stays so.
      if (showsNoControl(name)) {
        // Only a well-formed two-byte character gets here, such as C2 A0, while C2 9F is a C1
        // control and does not. A space or a shell character as the second byte does not either,
        // since the first byte would then stand alone and be malformed. That is why the name can
        // be expected back with no quotes at all.
        EXPECT_EQ(quotedName(name), name) << first << " " << second;
      }
    }
  }
  ::uselocale(before);
  ::freelocale(utf8);
}

// The quoted name is a shell word for the very same bytes, whatever they are.
TEST(QuotedNameTest, AShellReadsEveryQuotedNameBackAsTheSameName) {
  // The test needs bash itself because $'...' is not understood by every sh.
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash";
  std::string everyByte;
  // Byte 0 is left out, as no argument of a program can hold it. In rising order no lead byte is
  // followed by a continuation byte, so the bytes from 0x80 up form no valid character here.
  for (int byte = 1; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  std::string everyC1Control;
  // The 32 C1 controls, U+0080 to U+009F, are C2 followed by 80 to 9F. The letter and the single
  // quote after each make the word change between its three kinds of part again and again.
  for (int second = 0x80; second <= 0x9F; ++second) {
    everyC1Control += "\xC2";
    everyC1Control += static_cast<char>(second);
    everyC1Control += "x'";
  }
  // Further names join what is easily mixed up: quotes of both kinds, a newline between quotes, a
  // variable that must not be expanded, a whole euro sign before a cut one, and a surrogate before
  // a stray lead byte.
  const std::string names[] = {everyByte,         everyC1Control,   "it's \"here\"",
                               "'\n'",            "a\x01\x02'\x03", "$HOME",
                               "\xE2\x82\xAC\xE2\x82", "\xED\xA0\x80\xC0"};
  for (const std::string& name : names) {
    // The outer quotes hold no control byte, so the plain sh of popen reads them too.
    std::string command = "/bin/bash -c " + quotedName("printf %s " + quotedName(name));
    FILE* shell = ::popen(command.c_str(), "r");
    // A null stream would crash the read below, so the test stops here instead.
    ASSERT_NE(shell, nullptr);
    std::string read;
    char chunk[512];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, shell)) read.append(chunk, got);
    // The output is read to its end before the close; closing earlier could kill the writer and
    // spoil this status, which is 0 only if the command succeeded.
    EXPECT_EQ(::pclose(shell), 0);
    EXPECT_EQ(read, name);
  }
}

// A moment in seconds since 1970 in UTC, and the local offset in seconds east of UTC. The offset
// is added before the date is worked out: 1714566896 is 12:34:56 UTC, so 7200 shows 14:34:56 and
// +0200, and -19800 shows 07:04:56 and -0530.
struct TimeCase {
  std::int64_t seconds;
  std::int32_t offset;
  const char* text;
};

TEST(ClockTimeTextTest, ShowsTheLocalTimeWithItsOffset) {
  // The rows sit on edges of the calendar: -1 must round down to the day before 1970 and not
  // towards zero, 2000 has a 29 February, 2100 has none, and the 9999 row is the last second of a
  // four-digit year.
  const TimeCase cases[] = {
      {0, 0, "1970-01-01 00:00:00 +0000"},
      {-1, 0, "1969-12-31 23:59:59 +0000"},
      {951782400, 0, "2000-02-29 00:00:00 +0000"},
      {4107542399, 0, "2100-02-28 23:59:59 +0000"},
      {253402300799, 0, "9999-12-31 23:59:59 +0000"},
      {1714566896, 7200, "2024-05-01 14:34:56 +0200"},
      {1714566896, -19800, "2024-05-01 07:04:56 -0530"},
      {0, -3600, "1969-12-31 23:00:00 -0100"},
  };
  for (const TimeCase& c : cases) EXPECT_EQ(clockTimeText(c.seconds, c.offset), c.text);
}

// Against the C library's own calendar, a day and a bit apart over five centuries.
TEST(ClockTimeTextTest, AgreesWithTheCLibrarysCalendar) {
  // The span is from the start of 1900 to the start of 2400. The step is 630427 seconds, which is
  // a week, 7 hours, 7 minutes and 7 seconds, so the time of day shifts along with the date. That
  // makes about 25000 moments.
  for (std::int64_t seconds = -2208988800; seconds < 13569465600; seconds += 90061 * 7) {
    time_t moment = static_cast<time_t>(seconds);
    struct tm parts {};
    ASSERT_NE(::gmtime_r(&moment, &parts), nullptr);
    // The text is 25 characters and a closing NUL, so 40 bytes leave room.
    char expected[40];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S +0000", &parts);
    // ASSERT ends the test at the first moment that differs, where a calendar error could
    // otherwise report thousands.
    ASSERT_EQ(clockTimeText(seconds, 0), expected) << seconds;
  }
}

// What the line tells of a hexadecimal count that the shell changed.
const std::string hexadecimalQuoting =
    "a hexadecimal count must be quoted for the shell in single quotes, as '$3E8': otherwise the "
    "shell takes $3 or $FF for a variable, and $3E8 reaches lopline as E8, $FF as nothing";

// The file name is as the user typed it, and the line is the whole expected text with its newline,
// or empty where the cause has nothing to say. The label names the row when a check fails.
struct LineCase {
  const char* label;
  std::string fileName;
  FailureCause cause;
  std::string line;
};

// Builds the causes first and the table after. A cause starts from causeOfKind and gets just the
// fields its sentence uses; variants are copies of a finished cause with one field changed, so the
// order of the assignments matters.
std::vector<LineCase> lineCases() {
  FailureCause system = causeOfKind(Kind::systemError);
  system.systemError = 2;
  system.systemText = "No such file or directory";
  FailureCause output = causeOfKind(Kind::systemError);
  output.systemText = "No space left on device";
  // A subject takes the place of the file name at the head of the line: this row gives app.log,
  // yet its line speaks of standard output.
  output.subject = "standard output";
  FailureCause link = causeOfKind(Kind::symbolicLink);
  link.path = "../real logs/app.log";
  FailureCause unsafe = causeOfKind(Kind::unsafePath);
  unsafe.firstUser = "alice";
  unsafe.secondUser = "root";
  unsafe.path = "/srv/logs/app.log";
  FailureCause shared = causeOfKind(Kind::sharedLink);
  shared.firstUser = "1234";
  shared.secondUser = "root";
  shared.path = "/var/log/app.log";
  FailureCause owner = causeOfKind(Kind::owner);
  owner.firstUser = "www-data";
  owner.secondUser = "nobody";
  FailureCause rootsFile = owner;
  // With root as the owner, the advice shrinks from "as www-data or as root" to "as root".
  rootsFile.firstUser = "root";
  FailureCause unseen = causeOfKind(Kind::unseenWriter);
  unseen.firstUser = "backup";
  FailureCause kept = causeOfKind(Kind::kept);
  // The path is a bare name. The line puts the directory of the typed file before it, so
  // logs/app.log gives logs/app.log.lopline-kept.2.
  kept.path = "app.log.lopline-kept.2";
  FailureCause leftover = causeOfKind(Kind::leftover);
  leftover.path = "$tmp$tmp.666";
  leftover.size = 22;
  leftover.modifiedSeconds = 1714566896;
  leftover.utcOffsetSeconds = 7200;
  FailureCause oneByte = leftover;
  // Checks the singular: "1 byte" where the row before has "22 bytes".
  oneByte.size = 1;
  FailureCause taken = causeOfKind(Kind::nameTaken);
  taken.path = "$tmp$tmp.666";
  FailureCause internal = causeOfKind(Kind::internalFault);
  internal.number = 103;
  FailureCause zero = causeOfKind(Kind::lineCount);
  // A typed 0 is called below 1 outright, while "$-3" and "E8" are told with "reads as 0", because
  // the user cannot see that value in what was typed.
  zero.typed = "0";
  FailureCause word = causeOfKind(Kind::lineCount);
  word.typed = "$-3";
  FailureCause shellsLeftover = causeOfKind(Kind::lineCount);
  shellsLeftover.typed = "E8";
  FailureCause nothingTyped = causeOfKind(Kind::usage);
  FailureCause fileOnly = causeOfKind(Kind::usage);
  // The number tells the two usage sentences apart: 1 is the run given a file and no line count,
  // and the cause left without a number is the run given nothing.
  fileOnly.number = 1;
  // One cause serves four rows, because the directory in the line is worked out from the typed
  // name: app.log gives "the current one", /app.log gives /, and ../app.log gives the two dots.
  FailureCause directory = causeOfKind(Kind::directoryNotWritable);
  directory.firstUser = "nobody";
  return {
      {"none", "app.log", causeOfKind(Kind::none), ""},
      {"systemError", "my app.log", system, "lopline: 'my app.log': No such file or directory\n"},
      {"subject", "app.log", output, "lopline: standard output: No space left on device\n"},
      {"notRegular", "d", causeOfKind(Kind::notRegular),
       "lopline: d: not a regular file: lopline cuts only regular files\n"},
      {"symbolicLink", "link.log", link,
       "lopline: link.log: a symbolic link to '../real logs/app.log': lopline follows no link at "
       "the end of the path; name the file it leads to\n"},
      {"replaced", "app.log", causeOfKind(Kind::replaced),
       "lopline: app.log: another program moved or replaced the file during the run\n"},
      {"writtenElsewhere", "app.log", causeOfKind(Kind::writtenElsewhere),
       "lopline: app.log: another program holds it open for writing, and its next lines would "
       "be lost with the former file: stop that program for the cut, or let it rotate its own "
       "log\n"},
      {"unseenWriter", "app.log", unseen,
       "lopline: app.log: no lease can be had on it here, and lopline may not look into a "
       "process of backup, who may write to it: that program's next lines could be lost with "
       "the former file; a run as root with CAP_SYS_PTRACE sees every process\n"},
      {"hiddenProcesses", "app.log", causeOfKind(Kind::hiddenProcesses),
       "lopline: app.log: no lease can be had on it here, and /proc hides other users' "
       "processes from this run (hidepid=), so a program that writes to it could not be seen; a "
       "run as root sees every process\n"},
      {"changed", "app.log", causeOfKind(Kind::changed),
       "lopline: app.log: another program wrote to it or cut it short during the run\n"},
      {"unsafePath", "/home/alice/logs/app.log", unsafe,
       "lopline: /home/alice/logs/app.log: its path passes from a directory or link of alice "
       "into one of root, and alice could lead the run elsewhere: name the file by the path it "
       "really lies at, /srv/logs/app.log\n"},
      {"sharedLink", "/tmp/app.log", shared,
       "lopline: /tmp/app.log: its path follows a link that 1234 made in a directory of root "
       "that anyone may write to: name the file by the path it really lies at, "
       "/var/log/app.log\n"},
      {"owner", "app.log", owner,
       "lopline: app.log: it belongs to www-data, and a run as nobody cannot give the new file "
       "back to www-data: cut it as www-data or as root\n"},
      {"ownerRoot", "app.log", rootsFile,
       "lopline: app.log: it belongs to root, and a run as nobody cannot give the new file back "
       "to root: cut it as root\n"},
      {"lockWait", "app.log", causeOfKind(Kind::lockWait),
       "lopline: app.log: another run held the lock of its directory for ten minutes; nothing "
       "was touched\n"},
      {"keptBeside", "logs/app.log", kept,
       "lopline: logs/app.log: the new file that the run made is kept aside as "
       "logs/app.log.lopline-kept.2, not erased: another program opened or wrote to it, or the "
       "run could not tell that none did; keep what such a program wrote there, then remove "
       "it\n"},
      {"leftover", "app.log", leftover,
       "lopline: app.log: '$tmp$tmp.666' beside it (22 bytes, last written 2024-05-01 14:34:56 "
       "+0200) holds the former contents of a file that an earlier run in this directory was "
       "cutting; nothing was touched: man lopline tells under FILES how to find the file it "
       "belongs to and restore it, in that directory: rm -i FILE; mv -n '$tmp$tmp.666' FILE\n"},
      {"leftoverOfOneByte", "app.log", oneByte,
       "lopline: app.log: '$tmp$tmp.666' beside it (1 byte, last written 2024-05-01 14:34:56 "
       "+0200) holds the former contents of a file that an earlier run in this directory was "
       "cutting; nothing was touched: man lopline tells under FILES how to find the file it "
       "belongs to and restore it, in that directory: rm -i FILE; mv -n '$tmp$tmp.666' FILE\n"},
      {"nameTaken", "app.log", taken,
       "lopline: app.log: '$tmp$tmp.666' beside it, the name under which lopline keeps the file "
       "while it works, is taken by something that is no file; nothing was touched: move it "
       "away\n"},
      {"userBreak", "app.log", causeOfKind(Kind::userBreak),
       "lopline: app.log: broken off by a break (Ctrl-C, Ctrl-\\, SIGTERM or SIGHUP)\n"},
      {"partialWrite", "app.log", causeOfKind(Kind::partialWrite),
       "lopline: app.log: a write took only part of its bytes: the disk is full, or a file size "
       "limit was reached\n"},
      {"internalFault", "app.log", internal, "lopline: app.log: internal fault 103 of lopline\n"},
      {"lineCountAsTyped", "app.log", zero,
       "lopline: app.log: the line count 0 is below 1; a line count is how many lines to keep: "
       "a whole number from 1 to 2147483647, decimal or hexadecimal after a dollar sign\n"},
      {"lineCountReadAsZero", "app.log", word,
       "lopline: app.log: the line count '$-3' reads as 0, below 1; a line count is how many "
       "lines to keep: a whole number from 1 to 2147483647, decimal or hexadecimal after a "
       "dollar sign\n"},
      {"lineCountLeftOfAnUnquotedHexadecimal", "app.log", shellsLeftover,
       "lopline: app.log: the line count E8 reads as 0, below 1; a line count is how many lines "
       "to keep: a whole number from 1 to 2147483647, decimal or hexadecimal after a dollar "
       "sign; " + hexadecimalQuoting + "\n"},
      {"usageWithNothingTyped", "", nothingTyped,
       "lopline: a run needs a file and a line count: lopline FILE LINES [MODE]; " +
           hexadecimalQuoting + "\n"},
      {"usageWithTheFileAlone", "my app.log", fileOnly,
       "lopline: 'my app.log': no line count follows the file; a run needs a file and a line "
       "count: lopline FILE LINES [MODE]; " + hexadecimalQuoting + "\n"},
      {"directoryOfABareName", "app.log", directory,
       "lopline: app.log: its directory, the current one, may not be written by nobody, and a "
       "cut moves the file aside and makes the new one in it\n"},
      {"directoryAsTyped", "/var/log/my app/app.log", directory,
       "lopline: '/var/log/my app/app.log': its directory '/var/log/my app' may not be written "
       "by nobody, and a cut moves the file aside and makes the new one in it\n"},
      {"directoryIsTheRoot", "/app.log", directory,
       "lopline: /app.log: its directory / may not be written by nobody, and a cut moves the "
       "file aside and makes the new one in it\n"},
      {"directoryUpOne", "../app.log", directory,
       "lopline: ../app.log: its directory .. may not be written by nobody, and a cut moves the "
       "file aside and makes the new one in it\n"},
      {"unixText", "my f.log", causeOfKind(Kind::unixText),
       "lopline: 'my f.log': its lines end in LF with no CR, so it is one line to lopline and "
       "was left as it is; to cut it, give its lines CR LF ends first: sed -i 's/\\r*$/\\r/' "
       "'my f.log'\n"},
  };
}

TEST(CauseLineTest, SaysEachCauseInOneLine) {
  for (const LineCase& c : lineCases()) {
    SCOPED_TRACE(c.label);
    std::string line = causeLine(c.fileName, c.cause);
    EXPECT_EQ(line, c.line);
    if (!line.empty()) {
      // The first newline must be the last character, so no name, path or system text inside a
      // line can break it in two.
      EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
  }
}

// A line count as typed, the value it was read as, and whether the line should end with the advice
// on quoting.
struct CountCase {
  std::string typed;
  std::int64_t readAs;
  bool quotingTold;  // what the shell leaves of an unquoted hexadecimal count
};

// The line after message #oo1 tells to quote a hexadecimal count where the count may be what the
// shell left of one: hexadecimal digits with a letter among them (E8 of $3E8), or nothing (the
// empty value of "$FF" in double quotes). Decimal digits alone, and any other text, are told as
// ever.
TEST(CauseLineTest, TellsToQuoteAHexadecimalCountWhereTheShellMayHaveTakenItsDollarSign) {
  // The advice needs hexadecimal digits throughout with a letter among them, or nothing typed. So
  // 12AB gets it, while 000 has no letter, 0x1F has an x, "E8 " ends in a space, and $FF still has
  // its dollar sign.
  const CountCase cases[] = {
      {"E8", 0, true},     {"3e8", 0, true},     {"FF", 0, true},      {"abc", 0, true},
      {"", 0, true},       {"0", 0, false},      {"000", 0, false},    {"-5", -5, false},
      {"$FF", 255, false}, {"$-3", 0, false},    {"E8 ", 0, false},    {"-E8", 0, false},
      {"G1", 0, false},    {"0x1F", 0, false},   {"12AB", 0, true},    {"$0", 0, false},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.typed);
    FailureCause cause = causeOfKind(Kind::lineCount);
    cause.typed = c.typed;
    cause.number = c.readAs;
    std::string line = causeLine("app.log", cause);
    // Comparing the result with the flag checks both directions: the advice is there where it is
    // due and absent where it is not.
    EXPECT_EQ(line.ends_with("; " + hexadecimalQuoting + "\n"), c.quotingTold) << line;
    EXPECT_TRUE(line.starts_with("lopline: app.log: the line count ")) << line;
  }
}

// After a failure whose undo could not be made whole, the line goes on to say where each file
// lies, beside the file.
TEST(CauseLineTest, TellsWhereTheFilesAreWhenTheUndoFailed) {
  // The two places are bare names that the line sets in the directory of the typed file. With a
  // former place given, the line says that the file could not be put back and where its contents
  // lie.
  FailureCause cause = causeOfKind(Kind::systemError);
  cause.systemText = "No space left on device";
  cause.formerFileAt = "$tmp$tmp.666";
  cause.newFileAt = "app.log";
  EXPECT_EQ(causeLine("logs/app.log", cause),
            "lopline: logs/app.log: No space left on device; the run could not put the file "
            "back: its former contents lie under 'logs/$tmp$tmp.666', the new file under "
            "logs/app.log\n");
  // An empty former place means that the file is back as it was, so the same cause now tells only
  // of the new file kept aside.
  cause.formerFileAt.clear();
  cause.newFileAt = "app.log.lopline-kept";
  EXPECT_EQ(causeLine("logs/app.log", cause),
            "lopline: logs/app.log: No space left on device; the file is back as it was, and the "
            "new file that the run made is kept aside as logs/app.log.lopline-kept\n");
}

// A name that would end the line early or move the cursor is quoted in the line too.
TEST(CauseLineTest, ANameWithControlBytesStaysOnTheLine) {
  // The text after the newline looks like a second message of the program. Quoted, it stays part
  // of one name on one line.
  FailureCause cause = causeOfKind(Kind::notRegular);
  EXPECT_EQ(causeLine("a\nlopline: b", cause),
            "lopline: 'a'$'\\n''lopline: b': not a regular file: lopline cuts only regular "
            "files\n");
}

// The line that a run without memory writes piece by piece is the line of a system's error.
TEST(CauseLineTest, TheLineMadeWithoutMemoryIsTheLineOfASystemError) {
  // Joins the pieces in the order they come, copying each at once. The comparison therefore covers
  // the finished text and not where one piece ends and the next begins.
  struct Pieces : QuotedNameSink {
    void append(std::string_view piece) override { line += piece; }
    std::string line;
  };
  FailureCause cause = causeOfKind(Kind::systemError);
  cause.systemText = "Cannot allocate memory";
  // A plain name, one with a newline, a space and a C1 control, and an empty one.
  for (std::string name : {"app.log", "a\nb \xC2\x9B", ""}) {
    for (bool aboutStandardOutput : {false, true}) {
      // The cause is shared by all rounds, so the subject is set in both cases; left over from the
      // round before, it would turn a line about the file into one about standard output.
      cause.subject = aboutStandardOutput ? standardOutputSubject : "";
      // A new sink for each round, as its text only grows.
      Pieces pieces;
      systemErrorLine(name, aboutStandardOutput, cause.systemText, pieces);
      EXPECT_EQ(pieces.line, causeLine(name, cause)) << name;
    }
  }
  Pieces unnamed;
  // With no name at all, the line goes straight from the program's name to the system's text.
  systemErrorLine(std::nullopt, false, cause.systemText, unnamed);
  EXPECT_EQ(unnamed.line, "lopline: Cannot allocate memory\n");
}

// A C1 control (here OSC and CSI) in the name or in a link's target reaches the line escaped.
TEST(CauseLineTest, AC1ControlInANameOrALinkTargetStaysOnTheLine) {
  FailureCause cause = causeOfKind(Kind::symbolicLink);
  // The literal is split because the digit 2 would otherwise be taken into the \x9B escape.
  cause.path = "\xC2\x9B" "2J";
  EXPECT_EQ(causeLine("x\xC2\x9D", cause),
            "lopline: 'x'$'\\xc2\\x9d': a symbolic link to $'\\xc2\\x9b''2J': lopline follows no "
            "link at the end of the path; name the file it leads to\n");
}

}  // namespace
}  // namespace lopline
