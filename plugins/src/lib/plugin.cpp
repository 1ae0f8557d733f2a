/*
 * Computes a plug-in's reported output field: either the first input's name with the rule's type,
 * or the rule's fixed field.
 */
#include "lib/plugin.hpp"

namespace tessaline::plugins {

ResultField output_field(const FirstInputRule& rule, const std::vector<Field>& inputs) {
  // The fault guard in report_output_field turns this throw into "PANIC" and leaves its output
  // untouched.
  if (inputs.empty()) throw Fault("no input field to take the name from");
  return {inputs.front().name, rule.type};
}

ResultField output_field(const FixedFieldRule& rule, const std::vector<Field>&) { return rule.field; }

}  // namespace tessaline::plugins
