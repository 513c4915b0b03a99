/*
 * Builds the text that the end-to-end tests compare with a run's standard error. Names go into a
 * line as given, so a caller passes them in the form the line shows; leftoverLine alone adds
 * quotes itself. It is also the only one that reads the disk, and nothing is kept between calls.
 */
#include "tests/end_to_end/cause_lines.h"

#include <sys/stat.h>
#include <time.h>

namespace lopline::testing {

std::string writtenElsewhereLine(const std::string& name) {
  return "lopline: " + name + ": another program holds it open for writing, and its next lines "
         "would be lost with the former file: stop that program for the cut, or let it rotate "
         "its own log\n";
}

std::string brokenOffLine(const std::string& name) {
  return "lopline: " + name + ": broken off by a break (Ctrl-C, Ctrl-\\, SIGTERM or SIGHUP)\n";
}

std::string symbolicLinkLine(const std::string& name, const std::string& target) {
  return "lopline: " + name + ": a symbolic link to " + target +
         ": lopline follows no link at the end of the path; name the file it leads to\n";
}

std::string leftoverLine(const std::string& name, const std::filesystem::path& leftover) {
  struct stat info {};
  // lstat looks at the leftover itself, not at what a link leads to. Where it fails, the text
  // returned matches no line of lopline, so the comparison fails and shows the path.
  if (::lstat(leftover.c_str(), &info) != 0) return "<no " + leftover.string() + ">";
  struct tm local {};
  ::localtime_r(&info.st_mtim.tv_sec, &local);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &local);
  std::string size = std::to_string(info.st_size) + (info.st_size == 1 ? " byte" : " bytes");
  // Only a dollar sign brings the quotes: $A.log becomes '$A.log', a.log stays bare.
  std::string quotedName = name.find('$') == std::string::npos ? name : "'" + name + "'";
  return "lopline: " + quotedName + ": '$tmp$tmp.666' beside it (" + size + ", last written " +
         when +
         ") holds the former contents of a file that an earlier run in this directory was "
         "cutting; nothing was touched: man lopline tells under FILES how to find the file it "
         "belongs to and restore it, in that directory: rm -i FILE; mv -n '$tmp$tmp.666' FILE\n";
}

// The extern declaration in the header gives this const external linkage; without it the name
// would be local to this file.
const std::string hexadecimalQuoting =
    "a hexadecimal count must be quoted for the shell in single quotes, as '$3E8': otherwise the "
    "shell takes $3 or $FF for a variable, and $3E8 reaches lopline as E8, $FF as nothing";

std::string nothingTypedLine() {
  return "lopline: a run needs a file and a line count: lopline FILE LINES [MODE]; " +
         hexadecimalQuoting + "\n";
}

std::string noLineCountLine(const std::string& name) {
  return "lopline: " + name + ": no line count follows the file; a run needs a file and a line "
         "count: lopline FILE LINES [MODE]; " + hexadecimalQuoting + "\n";
}

std::string directoryNotWritableLine(const std::string& name, const std::string& directory,
                                     const std::string& user) {
  // For "" the line reads "its directory, the current one, may not be", for logs "its directory
  // logs may not be".
  std::string which = directory.empty() ? ", the current one," : " " + directory;
  return "lopline: " + name + ": its directory" + which + " may not be written by " + user +
         ", and a cut moves the file aside and makes the new one in it\n";
}

}  // namespace lopline::testing
