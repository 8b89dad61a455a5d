#include "cli/time_option.h"

#include <CLI/CLI.hpp>

#include "base/utc_time_text.h"
#include "cli/command_files.h"

namespace quorvex::cli {

std::string NoTimeMessage(std::string_view option, std::string_view text) {
  return std::string(option) + " is no UTC time \"" + kUtcTimeForms + "\": " + Shown(text);
}

CLI::Option* AddTimeOption(CLI::App* command, const std::string& name, std::string& text,
                           const std::string& description) {
  // An empty text is no bound, as an empty field of the window's dialog.
  // Checked in the option's own callback rather than by a validator, whose
  // message CLI11 would put behind "--from: ".
  return command
      ->add_option_function<std::string>(
          name,
          [name, &text](const std::string& value) {
            if (!value.empty() && !ParseUtcTime(value))
              throw CLI::ValidationError(NoTimeMessage(name, value));
            text = value;
          },
          description)
      ->type_name("TIME");
}

}  // namespace quorvex::cli
