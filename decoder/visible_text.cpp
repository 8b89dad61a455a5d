#include "decoder/visible_text.h"

#include <algorithm>

namespace quorvex {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscapedByte(std::string& out, unsigned char byte) {
  out.append("\\x");
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

bool IsControl(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0);
}

// The marks, embeddings, overrides and isolates of the bidirectional
// algorithm: invisible, yet they reorder what follows them on the line, so
// that a station named "\u202Eabc" would show the rest of a message
// backwards.
bool IsBidiControl(char32_t codePoint) {
  return codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F ||
         (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

}  // namespace

std::size_t Utf8Sequence(std::string_view bytes, char32_t& codePoint) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  return length;
}

bool IsUtf8(std::string_view bytes) {
  char32_t codePoint = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = Utf8Sequence(bytes.substr(i), codePoint);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string VisibleText(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  char32_t codePoint = 0;
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t length = Utf8Sequence(path.substr(i), codePoint);
    if (length == 0 || IsControl(codePoint) || IsBidiControl(codePoint)) {
      // A control character is escaped byte by byte, as a stray byte is.
      for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k)
        AppendEscapedByte(out, static_cast<unsigned char>(path[i + k]));
      i += std::max<std::size_t>(length, 1);
      continue;
    }
    if (codePoint == '\\')
      out.append("\\\\");
    else
      out.append(path.substr(i, length));
    i += length;
  }
  return out;
}

std::string VisibleFrameText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsControl(byte)) {
      AppendEscapedByte(out, byte);
    } else if (byte == '\\') {
      out.append("\\\\");
    } else if (byte < 0x80) {
      out.push_back(c);
    } else {  // Latin-1 U+00A0..U+00FF in two UTF-8 bytes
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

std::string QuotedExcerpt(std::string_view bytes) {
  constexpr std::size_t kShown = 40;  // bytes
  if (bytes.size() <= kShown) return "\"" + VisibleText(bytes) + "\"";
  // The cut falls before a UTF-8 sequence, never inside one.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  return "\"" + VisibleText(bytes.substr(0, cut)) + "…\"";
}

}  // namespace quorvex
