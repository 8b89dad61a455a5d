#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex {

// How bytes from outside (a path, a line of a file, a frame's text) become
// text on a terminal or a status line: printable characters stay, a
// backslash is doubled, and control characters, the bidirectional controls
// (U+061C, U+200E/F, U+202A–U+202E, U+2066–U+2069) and bytes that are not
// text are written as \xNN, byte by byte, so no file name or file content
// can steer the terminal, turn a message around or cut it short. VisibleText takes its bytes as UTF-8;
// VisibleFrameText takes a frame's Latin-1 text and writes it as UTF-8.
std::string VisibleText(std::string_view bytes);
std::string VisibleFrameText(std::string_view text);

// Up to the first 40 bytes of `bytes` in double quotes, visible as above,
// with "…" behind what was cut: for a message that quotes a file's text.
std::string QuotedExcerpt(std::string_view bytes);

// Whether `bytes` are well-formed UTF-8.
bool IsUtf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at the start of `bytes` and
// its code point, or 0 when there is none (overlong forms, surrogates and
// code points above U+10FFFF are not well-formed).
std::size_t Utf8Sequence(std::string_view bytes, char32_t& codePoint);

}  // namespace quorvex
