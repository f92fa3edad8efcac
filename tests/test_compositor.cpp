#include "app/wayland/compositor.h"

#include <gtest/gtest.h>

#include <optional>

using namespace korvale;

TEST(WindowImageLimit, TheLimitMustHoldAWholeBufferOfTheWindow) {
  EXPECT_EQ(window_image_refusal(4 * 640 * 480, 640, 480), std::nullopt);
  EXPECT_EQ(window_image_refusal(1ull << 40, 1920, 1080), std::nullopt);
  EXPECT_EQ(window_image_refusal(4 * 640 * 480 - 1, 640, 480),
            "SDL's window image needs files of 1228800 bytes, and the file-size limit is 1228799 bytes");
  EXPECT_EQ(window_image_refusal(0, 1, 1),
            "SDL's window image needs files of 4 bytes, and the file-size limit is 0 bytes");
}
