/*
 * Pins the design size computed for a frame: height stays 640 and width follows the frame's aspect
 * ratio, except in the two 4:3 cases.
 */
#include <gtest/gtest.h>

#include "sources/shell/WindowSizing.h"

namespace rc::test {
namespace {

TEST(WindowSizing, DesignSizeFromFrameInSinglePrecision) {
    // 1280x720 gives 1280 * 640 / 720 = 1137.7778; 1024x768 expects 1024, not 853.33.
    struct Case {
        float fw, fh, width;
    } cases[] = {
        {1024, 768, 1024.0f},     {2048, 1536, 1024.0f},   {1280, 720, 1137.7778f},
        {800, 480, 1066.6666f},   {1024, 600, 1092.2667f}, {1024, 769, 852.22363f},
        {2048, 1152, 1137.7778f},
    };
    for (const Case& c : cases) {
        rc::Size design = reel::designSizeForFrame(c.fw, c.fh);
        EXPECT_EQ(design.width, c.width) << c.fw << "x" << c.fh;
        EXPECT_EQ(design.height, 640.0f) << c.fw << "x" << c.fh;
    }
}

}  // namespace
}  // namespace rc::test
