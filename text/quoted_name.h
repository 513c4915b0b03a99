#pragma once

#include <string>
#include <string_view>

namespace lopline {

// A name as the line on standard error shows it, so that no byte of it can break or rewrite
// that line and a shell reads it back as the same name: as it is when it holds only letters,
// digits, UTF-8 text other than the C1 controls (U+0080 to U+009F) and the marks
// _ - . / : + , % = @ ^; otherwise in single quotes, a single quote inside written '\'' and,
// outside the quotes, each control byte (below 0x20, and 0x7F) as $'\n', $'\t', $'\r' and the
// like or $'\ooo' in octal, and both bytes of a C1 control and each byte that is no part of
// well-formed UTF-8 as $'\xNN'. The empty name is ''.
std::string quotedName(std::string_view name);

// Takes the pieces of a quoted name in order.
class QuotedNameSink {
 public:
  virtual void append(std::string_view piece) = 0;

 protected:
  ~QuotedNameSink() = default;
};

// Hands `name`, quoted as quotedName quotes it, to `sink` piece by piece, and takes no memory
// of its own: a run that cannot have any still names its file so.
void quoteName(std::string_view name, QuotedNameSink& sink);

}  // namespace lopline
