/*
 * Trims text without copying it, and writes lines so that a failed write is noticed at once.
 */
#include "app/text.h"

#include "scene/failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korvale {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  // Still a view into the caller's characters, which must outlive it; empty when all were blank.
  return text;
}

void write_to_stdout(std::string_view line, const std::string& what) {
  // Cleared so that an older error is not given as the reason.
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
    throw Failure("cannot write " + what + ": " + (errno ? std::strerror(errno) : "write error"));
}

}  // namespace korvale
