#pragma once

#include <cstdint>
#include <string>

namespace CLI {
class Validator;
}

namespace quorvex::cli {

// The check of every option that takes a number with a fraction: a finite
// number from `lowest` to `highest`, else "WHAT is a number from … to …".
// CLI::Range lets "nan" through, as every comparison with it fails, and
// "1e999" reads as an infinity; both are refused here as usage errors.
CLI::Validator FiniteNumber(double lowest, double highest, const std::string& what);

// The check of every option that takes a whole number (a count, a
// position): digits only, from `lowest` to `highest`, else "WHAT is a whole
// number from … to …".
CLI::Validator WholeNumber(std::int64_t lowest, std::int64_t highest, const std::string& what);

}  // namespace quorvex::cli
