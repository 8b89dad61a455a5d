#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// Path order of a log set: ascending, without regard to ASCII letter case.
bool LogPathLess(std::string_view a, std::string_view b);

// Puts the paths of a log set into decoding order; paths that differ only in
// letter case keep their given order.
void SortLogSet(std::vector<std::string>& paths);

}  // namespace quorvex
