#pragma once

#include <string>
#include <string_view>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace quorvex::cli {

// What every command says of a time it cannot read, the same for --from and
// --to of each: "--from is no UTC time "<the grammar's forms>": <text>".
std::string NoTimeMessage(std::string_view option, std::string_view text);

// Adds the time option `name` (--from, --to) to `command`: its text must be
// a time in the one grammar of typed times (base's ParseUtcTime) or empty
// (no bound), else the command line is refused with NoTimeMessage as a
// usage error.
CLI::Option* AddTimeOption(CLI::App* command, const std::string& name, std::string& text,
                           const std::string& description);

}  // namespace quorvex::cli
