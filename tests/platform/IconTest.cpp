/*
 * Checks icon and cursor decoding, the loaders that read images from disk or from registered
 * resources, the resource registry itself and the path of the system folder. The decoding tests
 * build a file image in memory, sometimes damage chosen bytes of it, and compare the result with
 * the formula the pixels were painted from. Decoded images are held by an owning pointer that
 * hands them to DestroyIcon. Registered resources outlive the test that adds them, so those tests
 * remove their entries again at the end.
 */
#include "platform/Icon.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/File.h"
#include "platform/Resource.h"
#include "tests/TestFolder.h"
#include "tests/platform/IconTestSupport.h"

using namespace platform;
using testsupport::IconEntryShape;
using testsupport::IconFile;

namespace {

struct ImageDeleter {
  void operator()(IconImage* image) const { DestroyIcon(image); }
};
using Image = std::unique_ptr<IconImage, ImageDeleter>;

Image Decode(const std::string& bytes, bool cursor = false) {
  return Image(DecodeIconFileImage(bytes.data(), bytes.size(), cursor));
}

// A failed ASSERT here leaves this helper but not the calling test. The size checks come first
// because the loop below indexes the pixel buffer without further checks.
void ExpectPixels(const IconImage& image, const IconEntryShape& shape) {
  ASSERT_EQ(image.width, shape.width);
  ASSERT_EQ(image.height, shape.height);
  ASSERT_EQ(image.pixels.size(), size_t(shape.width) * size_t(shape.height) * 4);
  for (int32_t y = 0; y < shape.height; ++y) {
    for (int32_t x = 0; x < shape.width; ++x) {
      std::array<uint8_t, 4> want = testsupport::ExpectedPixel(shape, x, y);
      // Decoded rows run from the top with no padding, 4 bytes a pixel: in a 20 wide image, pixel
      // (3, 2) starts at byte (2 * 20 + 3) * 4 = 172.
      const uint8_t* got = image.pixels.data() + (size_t(y) * size_t(shape.width) + size_t(x)) * 4;
      for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(got[k], want[size_t(k)]) << "bits " << shape.bitCount << " at " << x << "," << y << " byte " << k;
      }
    }
  }
}

TEST(Icon, DecodesEveryBitDepthWithItsMask) {
  for (uint32_t bits : {1u, 4u, 8u, 24u, 32u}) {
    IconEntryShape shape;
    // At 1 bit a row fills 3 bytes and is stored in 4, at 4 bits it fills 10 and is stored in 12.
    // The mask rows are padded from 3 to 4 at each depth.
    shape.width = 20;  // rows that need padding
    shape.height = 12;
    shape.bitCount = bits;
    Image image = Decode(IconFile(1, {shape}));
    ASSERT_NE(image, nullptr) << bits;
    ExpectPixels(*image, shape);
    EXPECT_FALSE(image->cursor);
    // An icon's hot spot is its centre, 20 / 2 and 12 / 2. The directory words that give a cursor
    // its hot spot hold 1 and the bit count here, so reading them by mistake would show.
    EXPECT_EQ(image->hotSpotX, 10);
    EXPECT_EQ(image->hotSpotY, 6);
  }
}

TEST(Icon, PicksTheEntryNearestTheDefaultSizeWithTheMostColours) {
  IconEntryShape small{16, 16, 32};
  IconEntryShape large{48, 48, 32};
  IconEntryShape fewColours{32, 32, 4};
  IconEntryShape moreColours{32, 32, 8};
  // The expected entry stands last and a larger one with more bits stands before it, so neither
  // taking the first match nor taking the biggest image passes.
  Image image = Decode(IconFile(1, {small, fewColours, large, moreColours}));
  ASSERT_NE(image, nullptr);
  ExpectPixels(*image, moreColours);

  // A damaged preferred entry gives way to the next.
  std::string bytes = IconFile(1, {small, moreColours});
  // The second directory entry follows the 6 byte header and one 16 byte entry. Its bytes 12 to 15
  // are the image offset, low byte first, which the two writes turn from 0x48E into 0x7F0004F0.
  const size_t second = 6 + 16;
  bytes[second + 12] = char(0xF0);  // its offset far beyond the data
  bytes[second + 15] = char(0x7F);
  image = Decode(bytes);
  ASSERT_NE(image, nullptr);
  ExpectPixels(*image, small);
}

TEST(Icon, CursorKeepsItsHotSpotInsideTheImage) {
  // A hot spot outside the 32 by 32 image is pulled to the nearest edge, each axis by itself: (40,
  // 3) becomes (31, 3) and (2, 900) becomes (2, 31).
  struct Case {
    uint16_t x, y;
    int32_t wantX, wantY;
  } cases[] = {{5, 7, 5, 7}, {0, 0, 0, 0}, {40, 3, 31, 3}, {2, 900, 2, 31}};
  for (const Case& c : cases) {
    IconEntryShape shape{32, 32, 4, c.x, c.y};
    Image image = Decode(IconFile(2, {shape}), true);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->cursor);
    EXPECT_EQ(image->hotSpotX, c.wantX) << c.x;
    EXPECT_EQ(image->hotSpotY, c.wantY) << c.y;
  }
}

TEST(Icon, RefusesDamagedOrUnreadableImages) {
  const IconEntryShape shape{32, 32, 8};
  const std::string good = IconFile(1, {shape});
  // The single image starts at byte 22 with its bitmap header, so offsets from here are header
  // fields: 4 is the width, 14 the bit count, 16 the compression, 32 the colours used.
  const size_t image = 6 + 16;
  struct Case {
    const char* what;
    // Each function spoils one thing in a copy of the good file. The cut image also gets its
    // directory size rewritten to match the shorter data, so the refusal has to come from the
    // bitmap being too short for its own dimensions.
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"empty", [](std::string& s) { s.clear(); }},
      {"header cut", [](std::string& s) { s.resize(5); }},
      {"reserved word set", [](std::string& s) { s[0] = 1; }},
      {"unknown type", [](std::string& s) { s[2] = 3; }},
      {"no entries", [](std::string& s) { s[4] = 0; }},
      {"more entries than bytes", [](std::string& s) { s[4] = char(0xFF); }},
      {"image size beyond the data", [](std::string& s) { s[6 + 11] = 0x10; }},
      {"image cut", [&](std::string& s) { s.resize(s.size() - 200); s[6 + 8] = char(uint8_t(s.size() - image)); s[6 + 9] = char((s.size() - image) >> 8); }},
      {"compressed bitmap", [&](std::string& s) { s[image + 16] = 1; }},
      {"zero width", [&](std::string& s) { s[image + 4] = 0; }},
      {"width over the limit", [&](std::string& s) { s[image + 5] = 0x10; }},
      {"odd bit count", [&](std::string& s) { s[image + 14] = 7; }},
      {"palette larger than the depth", [&](std::string& s) { s[image + 33] = 0x10; }},
      {"header size beyond the image", [&](std::string& s) { s[image + 2] = 0x7F; }},
      {"PNG image", [&](std::string& s) { s.replace(image, 8, "\x89PNG\r\n\x1A\n"); }},
  };
  // The undamaged file must decode, or the refusals below would prove nothing.
  ASSERT_NE(Decode(good), nullptr);
  for (const Case& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    EXPECT_EQ(Decode(bytes), nullptr) << c.what;
  }
}

TEST(Icon, PaletteIndexBeyondAShortPaletteIsRefused) {
  IconEntryShape shape{8, 8, 4};
  std::string bytes = IconFile(1, {shape});
  const size_t image = 6 + 16;
  // The file still carries sixteen palette entries; just the count in the header shrinks.
  bytes[image + 32] = 2;  // two colours used, but indices up to 15 appear
  EXPECT_EQ(Decode(bytes), nullptr);
}

class IconFiles : public testsupport::TempFolderTest {};

TEST_F(IconFiles, LoadsFromFilesAndResources) {
  const IconEntryShape shape{32, 32, 24};
  testsupport::WriteWholeFile(Disk("art/Game.ico"), IconFile(1, {shape}));
  testsupport::WriteWholeFile(Disk("art/hand.cur"), IconFile(2, {IconEntryShape{32, 32, 1, 3, 4}}));
  testsupport::WriteWholeFile(Disk("art/broken.ico"), "not an icon");

  // The path differs from the written one in letter case and separator, and must still find it.
  Image icon(LoadIconFromFile("ART\\game.ICO"));
  ASSERT_NE(icon, nullptr);
  ExpectPixels(*icon, shape);
  Image cursor(LoadCursorFromFile("art/hand.cur"));
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->hotSpotX, 3);
  EXPECT_EQ(cursor->hotSpotY, 4);
  EXPECT_EQ(Image(LoadIconFromFile("art\\missing.ico")), nullptr);
  EXPECT_EQ(Image(LoadIconFromFile("art\\broken.ico")), nullptr);
  EXPECT_EQ(Image(LoadIconFromFile("art")), nullptr);

  // Static, because the registry hands back the pointer it was given, as the Resource test below
  // checks, so the bytes must stay alive while registered.
  static const std::string resource = IconFile(1, {shape});
  static const std::string cursorResource = IconFile(2, {IconEntryShape{16, 16, 4, 1, 2}});
  ASSERT_TRUE(AddResource(nullptr, RT_GROUP_ICON, "IDI_TEST", resource.data(), uint32_t(resource.size())));
  ASSERT_TRUE(AddResource(nullptr, RT_GROUP_CURSOR, "IDC_TEST", cursorResource.data(), uint32_t(cursorResource.size())));
  // Registered under a null module and found through the executable's handle: both mean the same
  // module. The name's letter case does not matter.
  Image fromResource(LoadIconResource(GetExecutableModule(), "idi_test"));
  ASSERT_NE(fromResource, nullptr);
  ExpectPixels(*fromResource, shape);
  EXPECT_EQ(Image(LoadCursorResource(nullptr, "IDI_TEST")), nullptr);  // an icon is not a cursor resource
  Image cursorFromResource(LoadCursorResource(nullptr, "IDC_TEST"));
  ASSERT_NE(cursorFromResource, nullptr);
  EXPECT_EQ(cursorFromResource->width, 16);
  RemoveResources(nullptr);
  EXPECT_EQ(Image(LoadIconResource(nullptr, "IDI_TEST")), nullptr);
}

TEST(Resource, RegistrationsAreFoundByModuleTypeAndName) {
  static const char first[] = "one", second[] = "two";
  // An invented handle will do, as it serves here just as a lookup key.
  ModuleHandle other = reinterpret_cast<ModuleHandle>(uintptr_t(0x1234));
  ASSERT_TRUE(AddResource(nullptr, RT_RCDATA, "IDR_DATA", first, 3));
  ASSERT_TRUE(AddResource(other, RT_RCDATA, "IDR_DATA", second, 3));
  EXPECT_FALSE(AddResource(nullptr, RT_RCDATA, nullptr, first, 3));
  EXPECT_FALSE(AddResource(nullptr, RT_RCDATA, "IDR_NULL", nullptr, 3));

  ResourceData data;
  ASSERT_TRUE(FindResource(GetExecutableModule(), RT_RCDATA, "idr_data", &data));
  EXPECT_EQ(data.data, first);
  ASSERT_TRUE(FindResource(other, RT_RCDATA, "IDR_DATA", &data));
  EXPECT_EQ(data.data, second);
  // The same name under another type, or a name that merely begins alike, must not match.
  EXPECT_FALSE(FindResource(nullptr, RT_GROUP_ICON, "IDR_DATA", &data));
  EXPECT_FALSE(FindResource(nullptr, RT_RCDATA, "IDR_DAT", &data));

  ASSERT_TRUE(AddResource(nullptr, RT_RCDATA, "Idr_Data", second, 2));  // replaces
  ASSERT_TRUE(FindResource(nullptr, RT_RCDATA, "IDR_DATA", &data));
  EXPECT_EQ(data.data, second);
  EXPECT_EQ(data.size, 2u);
  // Removing one module's entries leaves the other's in place, so the second module needs its own
  // removal below.
  RemoveResources(nullptr);
  EXPECT_FALSE(FindResource(nullptr, RT_RCDATA, "IDR_DATA", &data));
  EXPECT_TRUE(FindResource(other, RT_RCDATA, "IDR_DATA", &data));
  RemoveResources(other);
}

TEST(SystemFolder, StandsOnTheDiskRoot) {
  std::string folder = GetWindowsDirectory();
  ASSERT_GE(folder.size(), 3u);
  EXPECT_EQ(folder.substr(0, 3), "C:\\");
  EXPECT_EQ(ResolvePath(folder.c_str()), "/usr/share");
}

}  // namespace
