#pragma once

#include <string>
#include <string_view>

namespace lopline {

// A name as the line on standard error shows it, so that no byte of it can break or rewrite
// that line and a shell reads it back as the same name: as it is when it holds only letters,
// digits, bytes from 0x80 on (UTF-8 text) and the marks _ - . / : + , % = @ ^; otherwise in
// single quotes, a single quote inside written '\'' and each control byte (below 0x20, and
// 0x7F) outside the quotes as $'\n', $'\t', $'\r' and the like or $'\ooo' in octal. The empty
// name is ''.
std::string quotedName(std::string_view name);

}  // namespace lopline
