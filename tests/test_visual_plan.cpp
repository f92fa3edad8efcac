#include "app/x11/visual_plan.h"

#include "scene/failure.h"

#include <gtest/gtest.h>

#include <string>

namespace korvale {
namespace {

// X's visual classes, as the protocol numbers them (X.h's macros would
// clash with GoogleTest's names).
constexpr int StaticGray = 0, GrayScale = 1, StaticColor = 2, PseudoColor = 3, TrueColor = 4, DirectColor = 5;

struct PlanCase {
  const char* name;
  VisualTraits visual;
  Uint32 layer_format;  // SDL_PIXELFORMAT_UNKNOWN: SDL's window image
  int converted_bytes;  // 0: the layer's own bytes, or no plan for them
};

constexpr std::uint32_t R8 = 0xFF0000, G8 = 0x00FF00, B8 = 0x0000FF;

class VisualPlans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(VisualPlans, FollowTheVisualAlone) {
  const PlanCase& c = GetParam();
  const VisualPlan plan = plan_for(c.visual);
  EXPECT_EQ(SDL_GetPixelFormatName(plan.layer_format), std::string(SDL_GetPixelFormatName(c.layer_format)));
  ASSERT_EQ(plan.conversion.has_value(), c.converted_bytes != 0);
  if (plan.conversion) {
    EXPECT_EQ(plan.conversion->bytes_per_pixel(), c.converted_bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Visuals, VisualPlans,
    ::testing::Values(
        PlanCase{"TrueColor24", {TrueColor, 24, 32, R8, G8, B8, true}, SDL_PIXELFORMAT_XRGB8888, 0},
        PlanCase{"DirectColor24", {DirectColor, 24, 32, R8, G8, B8, true}, SDL_PIXELFORMAT_XRGB8888, 0},
        PlanCase{"TrueColor24Bgr", {TrueColor, 24, 32, B8, G8, R8, true}, SDL_PIXELFORMAT_XBGR8888, 0},
        // The server's images in the other byte order: its bytes are not the layer's.
        PlanCase{"TrueColor24Swapped", {TrueColor, 24, 32, R8, G8, B8, false}, SDL_PIXELFORMAT_UNKNOWN, 0},
        // Three bytes a pixel: no image this side makes.
        PlanCase{"TrueColor24Packed", {TrueColor, 24, 24, R8, G8, B8, true}, SDL_PIXELFORMAT_UNKNOWN, 0},
        PlanCase{"TrueColor16", {TrueColor, 16, 16, 0xF800, 0x07E0, 0x001F, true}, SDL_PIXELFORMAT_XRGB8888, 2},
        PlanCase{"TrueColor15", {TrueColor, 15, 16, 0x7C00, 0x03E0, 0x001F, true}, SDL_PIXELFORMAT_XRGB8888, 2},
        PlanCase{
            "TrueColor30", {TrueColor, 30, 32, 0x3FF00000, 0x000FFC00, 0x000003FF, true}, SDL_PIXELFORMAT_XRGB8888, 4},
        PlanCase{"TrueColor32Argb", {TrueColor, 32, 32, R8, G8, B8, true}, SDL_PIXELFORMAT_XRGB8888, 4},
        PlanCase{"TrueColor8", {TrueColor, 8, 8, 0xE0, 0x1C, 0x03, true}, SDL_PIXELFORMAT_XRGB8888, 1},
        // One byte a pixel has no byte order to mind.
        PlanCase{"TrueColor8Swapped", {TrueColor, 8, 8, 0xE0, 0x1C, 0x03, false}, SDL_PIXELFORMAT_XRGB8888, 1},
        PlanCase{"TrueColor16Swapped", {TrueColor, 16, 16, 0xF800, 0x07E0, 0x001F, false}, SDL_PIXELFORMAT_UNKNOWN, 0}),
    [](const ::testing::TestParamInfo<PlanCase>& p) { return std::string(p.param.name); });

TEST(VisualPlan, AVisualWithAColormapIsRefusedByName) {
  for (const int visual_class : {StaticGray, GrayScale, StaticColor, PseudoColor}) {
    const VisualTraits visual{visual_class, 8, 8, 0, 0, 0, true};
    try {
      plan_for(visual);
      ADD_FAILURE() << "class " << visual_class << " was taken";
    } catch (const Failure& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot show the saver in " + window_named(visual) + ": it needs TrueColor or DirectColor");
    }
  }
  EXPECT_EQ(window_named(VisualTraits{PseudoColor, 8, 8, 0, 0, 0, true}),
            "a window of depth 8 with a PseudoColor visual");
}

}  // namespace
}  // namespace korvale
