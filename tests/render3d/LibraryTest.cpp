// Texture and surface libraries: sorted insertion with equal names side by side, lookups with and
// without the parent fall-back, reverse lookups by image and record.
#include <gtest/gtest.h>

#include "base/GlobalAllocator.h"
#include "render3d/E3DLibrary.h"

namespace {

// Each caller passes its own width, so a test can tell which image a lookup returned from nWidth
// alone, as the check for width 4 under "Stone" does.
OYRImage* NewImage(int32_t width) {
  auto* image = new OYRImage;
  image->CreateImage(IMAGE_FORMAT_COLOR, width, 1, 32, 0);
  return image;
}

// The names go in out of order, so the final array shows where each insertion placed its entry.
TEST(TextureLibrary, NamesStaySortedAndEqualNamesGoBehind) {
  E3DTextureLibrary library;
  OYRImage* first = NewImage(1);
  OYRImage* second = NewImage(2);
  OYRImage* third = NewImage(3);
  library.AddTexture(EWideString(u"stone"), first);
  library.AddTexture(EWideString(u"Stone"), NewImage(4));
  library.AddTexture(EWideString(u"st"), NewImage(5));
  library.AddTexture(EWideString(u"stone"), second);
  library.AddTexture(EWideString(u"stone"), third);
  // Order is by code unit and case counts: 'S' (0x53) sorts before 's' (0x73), and "st" comes
  // before "stone" because it is a prefix of it.
  const char16_t* expected[] = {u"Stone", u"st", u"stone", u"stone", u"stone"};
  ASSERT_EQ(library.GetSize(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(library.GetEntry(i)->name.Compare(expected[i]), 0) << i;
  // Equal names keep their order of insertion, so a new duplicate goes behind the ones already
  // there.
  EXPECT_EQ(library.GetEntry(2)->image, first);
  EXPECT_EQ(library.GetEntry(3)->image, second);
  EXPECT_EQ(library.GetEntry(4)->image, third);

  // With three equal names the lookup promises one of them, not a particular one, so any of the
  // three buffers passes.
  ImageBuffer* found = library.FindTexture(EWideString(u"stone"), false);
  EXPECT_TRUE(found == first->GetImage() || found == second->GetImage() || found == third->GetImage());
  // A prefix of a stored name is not a match.
  EXPECT_EQ(library.FindTexture(EWideString(u"ston"), true), nullptr);
  EXPECT_EQ(library.FindTexture(EWideString(u"Stone"), false)->nWidth, 4);
}

TEST(TextureLibrary, FallBackToTheParentOnlyWhenAskedOrWhenTheEntryHasNoBuffer) {
  E3DTextureLibrary parent, child;
  child.SetParent(&parent);
  OYRImage* inParent = NewImage(7);
  parent.AddTexture(EWideString(u"wood"), inParent);
  child.AddTexture(EWideString(u"wood"), new OYRImage);  // holds no buffer
  child.AddTexture(EWideString(u"empty"), nullptr);

  // The child has its own "wood", but that image holds no buffer, so the lookup goes on to the
  // parent. Without the fall-back the same entry gives null.
  EXPECT_EQ(child.FindTexture(EWideString(u"wood"), true), inParent->GetImage());
  EXPECT_EQ(child.FindTexture(EWideString(u"wood"), false), nullptr);
  // Falling back doesn't help here, since the parent has no entry of this name either.
  EXPECT_EQ(child.FindTexture(EWideString(u"empty"), true), nullptr);

  EWideString name(u"unchanged");
  // The reverse lookup returns 1 on failure and 0 on success, and a failed one must leave the
  // caller's string untouched.
  EXPECT_EQ(child.FindTextureName(inParent->GetImage(), name, false), 1);
  EXPECT_EQ(name.Compare(u"unchanged"), 0);
  EXPECT_EQ(child.FindTextureName(inParent->GetImage(), name, true), 0);
  EXPECT_EQ(name.Compare(u"wood"), 0);
  // The entry's own name asked for as the out string stays as it is.
  EXPECT_EQ(parent.FindTextureName(inParent->GetImage(), parent.GetEntry(0)->name, false), 0);
  EXPECT_EQ(parent.GetEntry(0)->name.Compare(u"wood"), 0);
}

TEST(TextureLibrary, ASharedBufferIsNamedByTheFirstEntryInArrayOrder) {
  E3DTextureLibrary library;
  OYRImage* owner = NewImage(3);
  auto* sharer = new OYRImage;
  // Both images now give the same buffer pointer, so a search by buffer matches two entries.
  sharer->AttachImage(owner->GetImage());
  library.AddTexture(EWideString(u"b"), owner);
  // Added last but sorted to index 0, so "a" is the name found, although "b" holds the image that
  // created the buffer.
  library.AddTexture(EWideString(u"a"), sharer);
  EWideString name;
  EXPECT_EQ(library.FindTextureName(owner->GetImage(), name, true), 0);
  EXPECT_EQ(name.Compare(u"a"), 0);
}

TEST(NamedEntry, BinarySearchOfOneLibraryStoresTheIndexOnlyOnAMatch) {
  E3DSurfaceLibrary surfaces;
  // 99 is no valid index here, so it shows that a failed search doesn't write to the out
  // parameter.
  uint32_t index = 99;
  EXPECT_EQ(FindNamedEntry(surfaces, EWideString(u"x"), &index), nullptr);
  EXPECT_EQ(index, 99u);

  E3DSurfaceLibrary parent;
  surfaces.SetParent(&parent);
  SurfaceAttribute* glass = NewSurfaceAttribute(MakeImageSurfaceAttribute());
  parent.AddSurface(EWideString(u"glass"), glass);
  // Sorted, these become a, b, c, d, e, so "c" ends at index 2, which is also its place in this
  // list.
  const char16_t* names[] = {u"d", u"b", u"c", u"a", u"e"};
  SurfaceAttribute* records[5];
  for (int i = 0; i < 5; ++i) {
    records[i] = NewSurfaceAttribute(SurfaceAttribute{});
    surfaces.AddSurface(EWideString(names[i]), records[i]);
  }
  EXPECT_EQ(FindNamedEntry(surfaces, EWideString(u"c"), &index), records[2]);
  EXPECT_EQ(index, 2u);
  // The parent does hold "glass", but this search looks in the one library it is given; only
  // FindSurface goes on to the parent.
  EXPECT_EQ(FindNamedEntry(surfaces, EWideString(u"glass"), &index), nullptr);
  EXPECT_EQ(surfaces.FindSurface(EWideString(u"glass"), true), glass);
  EXPECT_EQ(surfaces.FindSurface(EWideString(u"glass"), false), nullptr);

  EWideString name;
  EXPECT_EQ(surfaces.FindSurfaceName(records[4], name, false), 0);
  EXPECT_EQ(name.Compare(u"e"), 0);
  EXPECT_EQ(surfaces.FindSurfaceName(glass, name, false), 1);
  EXPECT_EQ(surfaces.FindSurfaceName(glass, name, true), 0);
  EXPECT_EQ(name.Compare(u"glass"), 0);
  // A null record is reported as not found, even with the parent searched too.
  EXPECT_EQ(surfaces.FindSurfaceName(nullptr, name, true), 1);
}

TEST(SurfaceAttribute, StoredRecordKeepsTheWordsOfReferencesNotInUse) {
  struct Case {
    uint32_t flags;
    uint32_t names;
  } cases[] = {{0, 0}, {0x00FF, 0}, {0x1000, 0x33}, {0x1400, 0x33}, {0x2000, 0x3F}, {0x4000, 0x3F}, {0x3000, 0x3F}};
  // Bit i of the mask says that texture reference i is in use: 0x33 marks 0, 1, 4 and 5, and 0x3F
  // all six.
  for (const Case& c : cases) {
    EXPECT_EQ(SurfaceTextureNameMask(c.flags), c.names) << c.flags;
    SurfaceAttribute a{};
    a.nShadingFlags = c.flags;
    a.reserved1 = 0x11;
    a.rgbColorMul = 0x123456;
    a.rgbColorAdd = 0x654321;
    for (uint32_t i = 0; i < 6; ++i) {
      a.texture[i].image = nullptr;
      // A different value per slot, each fitting in one byte, so a swapped or dropped word shows
      // up in the stored bytes.
      a.texture[i].word = 0xA0 + i;
    }
    a.renderWord = 0x22;
    a.nSecondAttenuation = -5;
    a.nAmbient = 10;
    a.nDiffusion = 256;
    a.nSpecular = 128;
    a.reserved2 = 0x33;
    a.nTransparency = 64;
    a.nDeepness = -1;
    uint8_t bytes[kSurfaceAttributeStoredSize];
    EncodeSurfaceAttribute(a, bytes);
    // The references start at byte 16, four bytes apart. With mask 0x33, slot 2 is unused and byte
    // 24 keeps 0xA2, while slot 4 is in use with a null image, so byte 32 is 0.
    for (uint32_t i = 0; i < 6; ++i)
      EXPECT_EQ(bytes[16 + 4 * i], (c.names >> i & 1) != 0 ? 0 : 0xA0 + i) << c.flags << " " << i;
    SurfaceAttribute b;
    DecodeSurfaceAttribute(bytes, &b);
    uint8_t again[kSurfaceAttributeStoredSize];
    EncodeSurfaceAttribute(b, again);
    // Encoding the decoded record must reproduce every byte, which also covers the fields not
    // compared one by one below.
    EXPECT_EQ(std::memcmp(bytes, again, sizeof bytes), 0);
    for (uint32_t i = 0; i < 6; ++i)
      if ((c.names >> i & 1) != 0) {
        EXPECT_EQ(b.texture[i].image, nullptr);
      }
    // Negative values must keep their sign through the stored form.
    EXPECT_EQ(b.nDeepness, -1);
    EXPECT_EQ(b.nSecondAttenuation, -5);
    EXPECT_EQ(b.reserved2, 0x33u);
  }
}

}  // namespace
