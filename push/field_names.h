#pragma once

#include <array>
#include <string>
#include <string_view>

#include "decoder/parameter_catalogue.h"

namespace quorvex::push {

// The line-protocol field of a parameter, made from its caption: lower case,
// a leading "+" as "plus_" and a leading "-" as "minus_" (so that "+Y Temp"
// and "-Y Temp" stay apart), every other run of characters that is not a
// letter or a digit as one "_", none at either end. "-Y Temp" is
// "minus_y_temp", "RF Power refl" is "rf_power_refl".
std::string FieldName(std::string_view caption);

// The fields of the 41 parameters, by index.
const std::array<std::string, kParameterCount>& ParameterFieldNames();

}  // namespace quorvex::push
