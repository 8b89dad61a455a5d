/*
 * Reads a limits file's text into a LimitTable, which holds up to four optional thresholds per
 * parameter, and classifies values against those thresholds. ParseLimits splits the text into
 * trimmed lines and skips comments. It hands each other line to ReadLine, which either fills that
 * parameter's entry and marks it seen, or returns a reason that is stored with the line number.
 * ReadLimitsFile puts ParseLimits behind the small-file reader, and LimitProblemsText turns the
 * outcome into one message.
 */
#include "analysis/limits.h"

#include <charconv>
#include <cmath>

#include "decoder/visible_text.h"

namespace quorvex {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Runs of spaces or tabs separate words; leading, trailing and repeated blanks give no empty
// words, so "  6.6\t 7 " gives two words.
std::vector<std::string_view> SplitBlanks(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') ++pos;
    if (pos > start) words.push_back(text.substr(start, pos - start));
  }
  return words;
}

// A finite number in the C locale's form ("6.6", "-12", "1e3"); a leading
// "+" is allowed.
std::optional<double> ReadNumber(std::string_view word) {
  // from_chars takes no leading "+", so one is dropped before the parse.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // A word read only in part, such as "6.6V", is refused, and so are infinities and NaN, which
  // from_chars can read.
  if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// "" when the line is usable, else why not.
std::string ReadLine(std::string_view line, LimitTable& table,
                     std::array<bool, kParameterCount>& seen) {
  // The first "=" splits the caption from the thresholds, so a caption cannot contain one.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return "no \"=\"";
  const std::string_view caption = Trim(line.substr(0, equals));
  const int index = ParameterCatalogue::findCaption(caption);
  if (index < 0) return "unknown caption " + QuotedExcerpt(caption);
  const std::vector<std::string_view> words = SplitBlanks(line.substr(equals + 1));
  if (words.size() != 4)
    return "four thresholds expected, " + std::to_string(words.size()) + " given";
  std::array<std::optional<double>, 4> thresholds;
  for (std::size_t i = 0; i < 4; ++i) {
    // A "-" leaves that threshold empty, which classify treats as no bound on that side.
    if (words[i] == "-") continue;
    thresholds[i] = ReadNumber(words[i]);
    if (!thresholds[i]) return QuotedExcerpt(words[i]) + " is no number";
  }
  // Red-low <= yellow-low <= yellow-high <= red-high among those given.
  std::optional<double> before;
  // Empty thresholds are skipped, so only the given ones must ascend: "6.6 - 8.3 8.0" fails at 8.0
  // after 8.3, and "- 7 - 5" fails at 5 after 7.
  for (const std::optional<double>& threshold : thresholds) {
    if (!threshold) continue;
    if (before && *threshold < *before) return "thresholds out of order";
    before = threshold;
  }
  // The duplicate check comes after the thresholds are checked, so a second line for a caption
  // gives its own fault if it has one; either way the first line's values stay in the table.
  if (seen[static_cast<std::size_t>(index)])
    return QuotedExcerpt(ParameterCatalogue::caption(index)) + " given twice";
  seen[static_cast<std::size_t>(index)] = true;
  ParameterLimits& limits = table.at(index);
  limits.redLow = thresholds[0];
  limits.yellowLow = thresholds[1];
  limits.yellowHigh = thresholds[2];
  limits.redHigh = thresholds[3];
  return "";
}

}  // namespace

std::string_view LimitStateName(LimitState state) {
  switch (state) {
    case LimitState::Ok:
      return "ok";
    case LimitState::Yellow:
      return "yellow";
    case LimitState::Red:
      return "red";
  }
  // Reached only for a value outside the three enumerators, such as one cast from an integer.
  return "ok";
}

LimitState ParameterLimits::classify(double value) const {
  // Red is tested first, so a value beyond both a red and a yellow bound is Red. With 6.6 7.0 8.3
  // 8.5, the value 6.5 is Red, 6.8 is Yellow, and 8.5 is Yellow because it equals red-high and
  // does not exceed it.
  if ((redLow && value < *redLow) || (redHigh && value > *redHigh)) return LimitState::Red;
  if ((yellowLow && value < *yellowLow) || (yellowHigh && value > *yellowHigh))
    return LimitState::Yellow;
  return LimitState::Ok;
}

bool LimitTable::empty() const {
  for (const ParameterLimits& limits : parameters_)
    if (limits.any()) return false;
  return true;
}

std::array<LimitState, kParameterCount> LimitTable::classify(
    const std::array<double, kParameterCount>& values) const {
  std::array<LimitState, kParameterCount> states{};
  for (int i = 0; i < kParameterCount; ++i)
    states[static_cast<std::size_t>(i)] = classify(i, values[static_cast<std::size_t>(i)]);
  return states;
}

LimitsReadResult ParseLimits(std::string_view text) {
  text = WithoutByteOrderMark(text);
  LimitsReadResult result;
  // found is true even for empty text, because the text stands for a file that exists.
  result.found = true;
  std::array<bool, kParameterCount> seen{};
  std::size_t lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(pos, end - pos));
    // Every line counts, comments and blank lines too, so the numbers in reasons match the file's
    // own line numbers.
    ++lineNumber;
    // CR LF ends one line, not two.
    if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n')
      pos = end + 2;
    else
      pos = end + 1;
    // The line is trimmed first, so an indented "#" or ";" still marks a comment.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    std::string reason = ReadLine(line, result.table, seen);
    if (!reason.empty()) result.ignored.add(lineNumber, std::move(reason));
  }
  return result;
}

LimitsReadResult ReadLimitsFile(const std::string& path) {
  const SmallTextFile file = ReadSmallTextFile(path);
  // A missing file gives the default result: found false and a table with no limits.
  if (!file.found) return {};
  // An unreadable file gives found true and its error, with an empty table.
  if (!file.error.empty()) {
    LimitsReadResult result;
    result.found = true;
    result.error = file.error;
    return result;
  }
  LimitsReadResult result = ParseLimits(file.text);
  // The parse sees only the text that was read; cutShort lets LimitProblemsText say so.
  result.cutShort = file.cutShort;
  return result;
}

std::string LimitProblemsText(const LimitsReadResult& limits, std::string_view fileName) {
  const std::string name = VisibleText(fileName);
  // A read error stands alone, since no lines were parsed and none were ignored.
  if (!limits.error.empty()) return name + ": " + limits.error;
  std::string text = limits.ignored.text(name);
  if (limits.cutShort) {
    if (!text.empty()) text += "; ";
    // The limit is shown in whole KiB, rounded down by the integer division.
    text += name + ": only its first " + std::to_string(kSmallTextFileLimit / 1024) +
            " KiB are read";
  }
  return text;
}

}  // namespace quorvex
