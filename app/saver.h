// The saver run: the screensaver itself, until the user comes back.
#pragma once

#include "app/loop_rules.h"
#include "app/frame_rates.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

int run_saver(bool windowed = false);

}  // namespace korvale
