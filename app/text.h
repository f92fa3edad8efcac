// Small text helpers shared by the runs' readers and writers.
#pragma once

#include <string>
#include <string_view>

namespace korvale {

// `text` without the C locale's blanks (space, \t \n \v \f \r) at either end.
std::string_view trim_blanks(std::string_view text);

// Writes `line` to standard output and flushes it. A line that cannot be
// written (a full device, a closed pipe) throws a Failure
// "cannot write <what>: <why>".
void write_to_stdout(std::string_view line, const std::string& what);

}  // namespace korvale
