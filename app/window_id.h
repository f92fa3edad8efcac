// The window another program hands the saver, as it names it: the X
// screensaver daemon writes its id into XSCREENSAVER_WINDOW for every
// display mode it runs.
#pragma once

#include "app/x11/given_window.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvale {

// A window id as written: decimal digits ("4194311") or hexadecimal digits
// after "0x" or "0X" ("0x400007"), leading zeros allowed, with optional
// blanks around it. Nothing for any other text, for 0 (which names no
// window) and for values beyond 32 bits, which X cannot name.
std::optional<std::uint32_t> read_window_id(std::string_view text);

// The id in XSCREENSAVER_WINDOW; nothing when it is unset or empty.
// Throws a Failure quoting the text when it is not a window id.
std::optional<std::uint32_t> given_window_id();

}  // namespace korvale
