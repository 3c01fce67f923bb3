// PNG decode and save, with and without alpha.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/helpers/GlFixture.h"

namespace rc::test {
namespace {

// A picture built in memory is saved as a PNG twice, with its alpha and without, and each file is
// decoded again and compared with the source pixel by pixel. The second test hands the decoder
// bytes and a path that it must refuse, and expects lastError to hold a reason for the bad bytes.
// Neither test creates a GL context.
TEST(ImageTest, SaveAndDecodeRoundTripWithAndWithoutAlpha) {
    const std::string dir = (std::filesystem::temp_directory_path() / "rc-image-test").string();
    std::filesystem::create_directories(dir);
    rc::Image source = makeImage(5, 3, [](int x, int y) {
        // The alpha of 0x80 makes a lost alpha channel visible: pixel (1, 2) is 0x28a03380.
        return std::uint32_t((x * 40) << 24 | (y * 80) << 16 | 0x3380u);
    });
    ASSERT_TRUE(source.saveToFile(dir + "/rgba.png"));
    ASSERT_TRUE(source.saveToFile(dir + "/rgb.png", true));
    EXPECT_FALSE(std::filesystem::exists(dir + "/rgba.png.tmp"));

    rc::Image rgba, rgb;
    ASSERT_TRUE(rgba.initWithImageFile(dir + "/rgba.png")) << rgba.lastError();
    ASSERT_TRUE(rgb.initWithImageFile(dir + "/rgb.png")) << rgb.lastError();
    ASSERT_EQ(rgba.width(), 5);
    ASSERT_EQ(rgba.height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(hex(rgba.pixelAt(x, y)), hex(source.pixelAt(x, y)));
            // Without alpha the colour bytes must survive unchanged, so 0x28a03380 comes back as
            // 0x28a033ff.
            EXPECT_EQ(hex(rgb.pixelAt(x, y)),
                      hex((source.pixelAt(x, y) & 0xffffff00u) | 0xffu));  // opaque
        }
    // The RGB file really has three channels: byte 25 of a PNG is its colour type.
    std::ifstream in(dir + "/rgb.png", std::ios::binary);
    // Signature (8 bytes), chunk length and type (8), width and height (8) and bit depth (1) come
    // before the colour type, where 2 means RGB.
    std::string head(26, '\0');
    in.read(&head[0], 26);
    EXPECT_EQ(int(head[25]), 2);
    std::filesystem::remove_all(dir);
}

TEST(ImageTest, BadBytesAreRefusedWithAReason) {
    rc::Image image;
    EXPECT_FALSE(image.initWithImageData("not a png", 9));
    EXPECT_TRUE(image.empty());
    EXPECT_FALSE(image.lastError().empty());
    // A valid signature followed by garbage.
    const std::string truncated = std::string("\x89PNG\r\n\x1a\n", 8) + "\0\0\0\rIHDR";
    EXPECT_FALSE(image.initWithImageData(truncated.data(), truncated.size()));
    EXPECT_FALSE(image.lastError().empty());
    EXPECT_FALSE(image.initWithImageFile("/nonexistent/picture.png"));
}

}  // namespace
}  // namespace rc::test
