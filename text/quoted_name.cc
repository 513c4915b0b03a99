/*
 * Turns a name into one shell word: a first pass returns plain names unchanged, a second writes
 * the others as adjoining runs. Two flags tell which kind of run is open; at most one is set, and
 * a run is closed before another kind begins.
 */
#include "text/quoted_name.h"

namespace lopline {
namespace {

bool plainByte(unsigned char byte) {
  if (byte >= 0x80) return true;
  bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
  if (letter || (byte >= '0' && byte <= '9')) return true;
  return std::string_view("_-./:+,%=@^").find(static_cast<char>(byte)) != std::string_view::npos;
}

bool controlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// The escape of a control byte inside $'...'.
std::string escaped(unsigned char byte) {
  switch (byte) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
  }
  std::string octal = "\\000";
  // The byte splits into 2, 3 and 3 bits, so 0x1B gives the digits 0, 3, 3.
  octal[1] = static_cast<char>('0' + (byte >> 6));
  octal[2] = static_cast<char>('0' + ((byte >> 3) & 7));
  octal[3] = static_cast<char>('0' + (byte & 7));
  return octal;
}

}  // namespace

std::string quotedName(std::string_view name) {
  if (name.empty()) return "''";
  bool plain = true;
  for (char ch : name) plain = plain && plainByte(static_cast<unsigned char>(ch));
  if (plain) return std::string(name);
  // Runs of quotable bytes go in '...', runs of control bytes in $'...', side by side: the shell
  // joins them into one word.
  std::string quoted;
  bool inQuotes = false;
  bool inEscapes = false;
  for (char ch : name) {
    auto byte = static_cast<unsigned char>(ch);
    if (controlByte(byte)) {
      if (inQuotes) quoted += '\'';
      if (!inEscapes) quoted += "$'";
      inQuotes = false;
      inEscapes = true;
      quoted += escaped(byte);
      continue;
    }
    // An escape run ends before any other byte: a, newline, b becomes 'a'$'\n''b'.
    if (inEscapes) quoted += '\'';
    inEscapes = false;
    if (ch == '\'') {
      if (inQuotes) quoted += '\'';
      inQuotes = false;
      // Single quotes cannot hold a single quote, so it stands between runs: it's becomes
      // 'it'\''s'.
      quoted += "\\'";
      continue;
    }
    if (!inQuotes) quoted += '\'';
    inQuotes = true;
    quoted += ch;
  }
  if (inQuotes || inEscapes) quoted += '\'';
  return quoted;
}

}  // namespace lopline
