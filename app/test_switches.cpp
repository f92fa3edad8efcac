/*
 * Turns environment variables into one struct of test switches. Only the frame list has to be
 * parsed, and a malformed one throws. Every other switch is a plain on or off.
 */
#include "app/test_switches.h"

#include "scene/failure.h"
#include "app/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korvale {
namespace {

constexpr const char* FRAMES_VARIABLE = "KORVALE_TEST_FRAMES";
constexpr const char* REPORT_VARIABLE = "KORVALE_TEST_REPORT";
constexpr const char* REFUSE_PIXMAP_VARIABLE = "KORVALE_TEST_REFUSE_PIXMAP";
constexpr const char* NO_SHARED_PIXMAP_VARIABLE = "KORVALE_TEST_NO_SHARED_PIXMAP";
constexpr const char* NO_WAYLAND_BUFFERS_VARIABLE = "KORVALE_TEST_NO_WAYLAND_BUFFERS";
constexpr const char* WINDOW_PICTURE_VARIABLE = "KORVALE_TEST_WINDOW_PICTURE";
// A frame number of more digits is no frame a test waits for.
constexpr std::size_t MOST_FRAME_DIGITS = 9;

// Whether a switch is on: its variable is set to "1".
bool switched_on(const char* variable) {
  const char* value = std::getenv(variable);
  // Exactly "1" turns a switch on; "0", "true" and an empty value all leave it off.
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace

std::vector<std::uint64_t> read_frame_list(std::string_view text) {
  const std::string whole(text);
  std::vector<std::uint64_t> frames;
  while (!text.empty()) {
    // Without a further comma, find gives npos, and the item runs to the end of the text.
    const std::size_t comma = std::min(text.find(','), text.size());
    const std::string_view item = trim_blanks(text.substr(0, comma));
    std::uint64_t value = 0;
    bool digits = !item.empty();
    for (char c : item) {
      digits = digits && c >= '0' && c <= '9';
      // This may wrap for a character that is no digit or for a very long item. Unsigned wrapping
      // is well defined, and the check below throws before such a value is used.
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits || item.size() > MOST_FRAME_DIGITS)
      throw Failure(std::string(FRAMES_VARIABLE) + " is not a list of frame numbers: '" + whole + "'");
    frames.push_back(value);
    // For "40,150" the comma is at 2, so three characters go and "150" is left. After the last
    // item the count is capped at the text's size.
    text.remove_prefix(std::min(comma + 1, text.size()));
  }
  std::sort(frames.begin(), frames.end());
  return frames;
}

TestSwitches read_test_switches() {
  TestSwitches switches;
  const char* frames = std::getenv(FRAMES_VARIABLE);
  // An empty variable counts as unset, so the clock runs.
  if (frames && frames[0] != '\0') switches.hold_frames = read_frame_list(frames);
  switches.report = switched_on(REPORT_VARIABLE);
  switches.outputs.x11.refuse_pixmap = switched_on(REFUSE_PIXMAP_VARIABLE);
  switches.outputs.x11.no_shared_pixmap = switched_on(NO_SHARED_PIXMAP_VARIABLE);
  switches.outputs.wayland.no_buffers = switched_on(NO_WAYLAND_BUFFERS_VARIABLE);
  switches.outputs.wayland.window_picture = switched_on(WINDOW_PICTURE_VARIABLE);
  return switches;
}

}  // namespace korvale
