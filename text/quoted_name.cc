#include "text/quoted_name.h"

#include <utility>

namespace lopline {
namespace {

bool plainByte(unsigned char byte) {
  bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
  if (letter || (byte >= '0' && byte <= '9')) return true;
  return std::string_view("_-./:+,%=@^").find(static_cast<char>(byte)) != std::string_view::npos;
}

bool controlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// The length of the well-formed UTF-8 sequence that `text` starts with, or 0: no overlong
// form, no surrogate, nothing past U+10FFFF.
std::size_t sequenceLength(std::string_view text) {
  auto at = [text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  auto lead = at(0);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4 || text.size() < length) return 0;
  // The second byte's range narrows where the lead alone would allow a form that is not
  // well-formed.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (at(1) < low || at(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (at(k) < 0x80 || at(k) > 0xBF) return 0;
  }
  return length;
}

// How a run of bytes of the name is written: as it is, inside '...', or escaped in $'...'.
enum class Kind { plain, quoted, escaped };
struct Piece {
  Kind kind;
  std::size_t length;
};

// UTF-8 text is plain; a C1 control (U+0080 to U+009F, which a terminal takes as ESC and a
// letter: CSI, OSC) is escaped, both its bytes, and so is every byte of no well-formed sequence.
Piece pieceAt(std::string_view rest) {
  auto byte = static_cast<unsigned char>(rest[0]);
  if (byte < 0x80) {
    if (controlByte(byte)) return {Kind::escaped, 1};
    return {plainByte(byte) ? Kind::plain : Kind::quoted, 1};
  }
  std::size_t length = sequenceLength(rest);
  if (length == 0) return {Kind::escaped, 1};
  bool c1Control = byte == 0xC2 && static_cast<unsigned char>(rest[1]) <= 0x9F;
  return {c1Control ? Kind::escaped : Kind::plain, length};
}

// The escape of a byte inside $'...', in `room`.
std::string_view escaped(unsigned char byte, char (&room)[4]) {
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
  constexpr std::string_view digits = "0123456789abcdef";
  room[0] = '\\';
  if (byte >= 0x80) {
    room[1] = 'x';
    room[2] = digits[byte >> 4];
    room[3] = digits[byte & 15];
  } else {
    room[1] = static_cast<char>('0' + (byte >> 6));
    room[2] = static_cast<char>('0' + ((byte >> 3) & 7));
    room[3] = static_cast<char>('0' + (byte & 7));
  }
  return {room, sizeof room};
}

bool allPlain(std::string_view name) {
  for (std::size_t at = 0; at < name.size();) {
    Piece piece = pieceAt(name.substr(at));
    if (piece.kind != Kind::plain) return false;
    at += piece.length;
  }
  return true;
}

class StringSink : public QuotedNameSink {
 public:
  void append(std::string_view piece) override { text += piece; }
  std::string text;
};

}  // namespace

void quoteName(std::string_view name, QuotedNameSink& sink) {
  if (name.empty() || allPlain(name)) {
    sink.append(name.empty() ? "''" : name);
    return;
  }
  // Runs of quotable bytes go in '...', runs of escaped bytes in $'...', side by side: the shell
  // joins them into one word.
  bool inQuotes = false;
  bool inEscapes = false;
  for (std::size_t at = 0; at < name.size();) {
    Piece piece = pieceAt(name.substr(at));
    std::string_view bytes = name.substr(at, piece.length);
    at += piece.length;
    if (piece.kind == Kind::escaped) {
      if (inQuotes) sink.append("'");
      if (!inEscapes) sink.append("$'");
      inQuotes = false;
      inEscapes = true;
      char room[4];
      for (char ch : bytes) sink.append(escaped(static_cast<unsigned char>(ch), room));
      continue;
    }
    if (inEscapes) sink.append("'");
    inEscapes = false;
    if (bytes == "'") {
      if (inQuotes) sink.append("'");
      inQuotes = false;
      sink.append("\\'");
      continue;
    }
    if (!inQuotes) sink.append("'");
    inQuotes = true;
    sink.append(bytes);
  }
  if (inQuotes || inEscapes) sink.append("'");
}

std::string quotedName(std::string_view name) {
  StringSink sink;
  quoteName(name, sink);
  return std::move(sink.text);
}

}  // namespace lopline
