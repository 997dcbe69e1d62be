// The script ResourceManager: skins loaded by file name become members, a second skin replaces them,
// pages are looked up for a sprite, and the saved state loads the skin again from its file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../TestFolder.h"
#include "../script/MachineTestSupport.h"
#include "../sprites/SkinTestSupport.h"
#include "base/MemoryFile.h"
#include "media/OYRAnimation.h"
#include "script/machine/Integer.h"
#include "script/machine/String.h"
#include "script/runtime/Resource.h"
#include "script/runtime/ResourceManager.h"
#include "script/runtime/RuntimeClasses.h"
#include "script/runtime/Sprite.h"

using namespace skin_test;

namespace {

// The tests drive a script-side manager that is also a form manager, and compare the members in
// its elements list with what the form side holds. SetUp registers the script classes and makes a
// private temporary folder, which TearDown deletes with everything in it. WriteSkin packs a
// document and its files into an archive there, and the path it returns goes through CallInteger
// to the script method LoadResource. Member then looks up ids in the elements list, while
// FindResource, FindStyle and FindPage ask the form side directly.
class ResourceManagerFixture : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    RegisterScriptRuntimeClasses();
    // mkdtemp replaces the X's in place, so this has to be a writable array, and folder_ may copy
    // it only after the call.
    char pattern[] = "/tmp/halvet-rm-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    MachineTest::TearDown();
  }
  // Writes a skin archive under the name; its path.
  std::u16string WriteSkin(const std::string& name, const std::string& document, std::vector<ArchiveItem> files) {
    const std::vector<uint8_t> bytes = SkinArchive(document, std::move(files));
    const std::string path = folder_ + "/" + name;
    testsupport::WriteWholeFile(path, std::string(bytes.begin(), bytes.end()));
    // Widens each byte to one UTF-16 unit, which is right only while folder and file names are
    // ASCII.
    return std::u16string(path.begin(), path.end());
  }
  // Without an error pointer, a script error fails the test at once; with one, the text goes to
  // the caller to check. The value is -999 when the call gave no Integer, so it can't be taken for
  // the 0 or 1 that the methods answer.
  int32_t CallInteger(QVTObject* self, const char16_t* name, std::initializer_list<QVTObject*> arguments,
                      std::string* error = nullptr) {
    QVTObject* result = nullptr;
    const std::string text = Call(self, name, arguments, &result);
    if (error != nullptr) *error = text;
    else EXPECT_EQ(text, "");
    int32_t value = -999;
    if (result != nullptr && result->header.type == qvtObjectInteger) value = static_cast<QVTInteger*>(result)->value;
    delete result;
    return value;
  }
  static QVTString* Text(const std::u16string& text) { return new QVTString(text.c_str(), uint32_t(text.size())); }
  // The member of that id, or null (with the look-up's message in *error).
  static QVTResource* Member(QVTResourceManager& manager, const char16_t* id, std::string* error = nullptr) {
    QVTString key(id, uint32_t(std::char_traits<char16_t>::length(id)));
    int32_t index = -1;
    const char* e = manager.GetElementIndex(&index, &key);
    if (error != nullptr) *error = e != nullptr ? e : "";
    if (e != nullptr) return nullptr;
    return SafeCast<QVTResource>(manager.GetElement(index));
  }

  std::string folder_;
};

// Holds two images, a style and a page, so a replaced skin can be noticed through members, styles
// and pages alike.
const char* kFirstSkin = R"(<skin><resource>
  <image id="red" src="red.zaf"/><image id="blue" src="blue.zaf"/></resource>
  <declare_style><message id="story"><font size="20"/></message></declare_style>
  <page id="title"/></skin>)";
// Names only blue, so red and the story style must be gone once it is loaded.
const char* kSecondSkin = R"(<skin><resource><image id="blue" src="blue.zaf"/></resource></skin>)";

// Both archives carry both image files. If red is missing after the second load, that is due to
// the document not declaring it, not to a missing file.
std::vector<ArchiveItem> Images() {
  return {FileItem("red.zaf", ZAFTUArchive::kZaftuCode, SolidImage(4, 2, 0xFFFF0000)),
          FileItem("blue.zaf", ZAFTUArchive::kZaftuCode, SolidImage(3, 3, 0xFF0000FF))};
}

TEST_F(ResourceManagerFixture, MembersStandForTheSkinsImagesAndASecondSkinReplacesThem) {
  QVTResourceManager manager;
  // A file that can't be opened is a result of 1, not a script error; CallInteger would fail here
  // on an error text.
  EXPECT_EQ(CallInteger(&manager, u"LoadResource", {Text(u"/nowhere/skin.zaf")}), 1);
  EXPECT_EQ(manager.GetSkinName().GetLength(), 0u);
  EXPECT_EQ(manager.elements.GetSize(), 0u);

  const std::u16string first = WriteSkin("first.zaf", kFirstSkin, Images());
  ASSERT_EQ(CallInteger(&manager, u"LoadResource", {Text(first)}), 0);
  QVTResource* red = Member(manager, u"red");
  ASSERT_NE(red, nullptr);
  // The member wraps the manager's own object; the manager keeps owning it.
  EXPECT_EQ(red->GetEngineObject(), manager.FindResource(u"red"));
  // The kind stays kKindNone although an engine object is attached, so the kind can't tell a
  // filled member from an empty one.
  EXPECT_EQ(red->GetKind(), QVTResource::kKindNone);
  auto* animation = SafeCast<OYRAnimation>(red->GetEngineObject());
  ASSERT_NE(animation, nullptr);
  EXPECT_NE(manager.FindStyle(u"story"), nullptr);
  EXPECT_NE(manager.FindPage(u"title"), nullptr);

  const std::u16string second = WriteSkin("second.zaf", kSecondSkin, Images());
  ASSERT_EQ(CallInteger(&manager, u"LoadResource", {Text(second)}), 0);
  std::string error;
  EXPECT_EQ(Member(manager, u"red", &error), nullptr);
  EXPECT_NE(error, "");
  ASSERT_NE(Member(manager, u"blue"), nullptr);
  EXPECT_EQ(manager.FindStyle(u"story"), nullptr);
  // Only the new blue counts: had the first skin's red and blue stayed, the list would be longer
  // than 1.
  EXPECT_EQ(manager.elements.GetSize(), 1u);

  EXPECT_EQ(CallInteger(&manager, u"DeleteContents", {}), 0);
  EXPECT_EQ(manager.elements.GetSize(), 0u);
  EXPECT_EQ(manager.FindResource(u"blue"), nullptr);
  EXPECT_EQ(manager.GetSkinName().GetLength(), 0u);

  // A failed load leaves the manager empty, not with the old skin.
  ASSERT_EQ(CallInteger(&manager, u"LoadResource", {Text(first)}), 0);
  // The same missing file as at the start, now over a loaded skin, so the old contents have to go
  // even though nothing takes their place.
  EXPECT_EQ(CallInteger(&manager, u"LoadResource", {Text(u"/nowhere/skin.zaf")}), 1);
  EXPECT_EQ(manager.elements.GetSize(), 0u);
  EXPECT_EQ(manager.FindResource(u"red"), nullptr);
}

TEST_F(ResourceManagerFixture, MethodTableArgumentsAndTheKindTests) {
  QVTResourceManager manager;
  // The order matters: a name's place in this array is the index the look-up must give, and
  // CallMemberFunction takes such an index.
  const char16_t* names[] = {u"LoadResource", u"DeleteContents", u"CreateFormPage"};
  for (int32_t i = 0; i < 3; ++i) {
    int32_t index = -1;
    EXPECT_EQ(manager.GetMemberFunctionIndex(ctx, &index, names[i]), nullptr);
    EXPECT_EQ(index, i);
  }
  int32_t index = 0;
  // The global space's own methods are not reachable.
  EXPECT_STREQ(manager.GetMemberFunctionIndex(ctx, &index, u"GetLength"),
               "ResourceManager 型の定義されていないメンバ関数を呼び出そうとしています。");
  // 3 is the first index past the table and -1 lies below it. Both must be refused before the
  // arguments are read, as the pointer passed is null. The message differs from the look-up's only
  // in its tense at the end.
  EXPECT_STREQ(manager.CallMemberFunction(ctx, 3, nullptr),
               "ResourceManager 型の定義されていないメンバ関数を呼び出そうとしました。");
  EXPECT_STREQ(manager.CallMemberFunction(ctx, -1, nullptr),
               "ResourceManager 型の定義されていないメンバ関数を呼び出そうとしました。");
  std::string error;
  // An Integer where the sprite belongs is a script error, unlike an unknown page id, which is a
  // plain result of 1.
  CallInteger(&manager, u"CreateFormPage", {new QVTInteger(1), Text(u"title")}, &error);
  EXPECT_EQ(error, "Sprite オブジェクトが指定されていません。");
  CallInteger(&manager, u"LoadResource", {}, &error);
  EXPECT_EQ(error, "関数の引数の数が一致しません。");

  EXPECT_TRUE(manager.IsKindOf("QVTResourceManager"));
  EXPECT_TRUE(manager.IsKindOf("QVTGlobal"));
  EXPECT_TRUE(manager.IsKindOf("EFormResourceManager"));
  // Starts from the QVTObject base, so the cast has to find the form manager part of the same
  // object; the next check compares its address with the compiler's own conversion.
  EFormResourceManager* form = SafeCast<EFormResourceManager>(static_cast<QVTObject*>(&manager));
  EXPECT_EQ(form, static_cast<EFormResourceManager*>(&manager));
  EXPECT_EQ(manager.CastByTypeName(u"ResourceManager"), &manager);
  // Only the manager's own script name is answered here; the base's is not, although IsKindOf
  // accepts QVTGlobal.
  EXPECT_EQ(manager.CastByTypeName(u"Global"), nullptr);
}

TEST_F(ResourceManagerFixture, APageIdWithoutAPageLeavesTheSpriteAsItWas) {
  QVTResourceManager manager;
  ASSERT_EQ(CallInteger(&manager, u"LoadResource", {Text(WriteSkin("first.zaf", kFirstSkin, Images()))}), 0);
  QVTSprite sprite;
  // Gives the sprite an image beforehand, so that the check after the failed call can show it was
  // not cleared.
  ASSERT_NE(sprite.CreateBlankImage(1, 8, 8), nullptr);
  EXPECT_EQ(CallInteger(&manager, u"CreateFormPage", {new DoubleReference(&sprite), Text(u"nopage")}), 1);
  EXPECT_NE(sprite.GetImage(), nullptr);
  EXPECT_EQ(sprite.wszFormPage.GetLength(), 0u);
}

TEST_F(ResourceManagerFixture, AnObjectTheFullTableRefusesGetsNoMember) {
  QVTResourceManager manager;
  // Every object has the same id, and each still takes an entry and a member of its own:
  // duplicates are not merged.
  for (uint32_t i = 0; i < EFormResourceManager::kMaxTableEntries; ++i)
    ASSERT_EQ(manager.AddResource(u"x", new OYRAnimation), 0);
  // The refused object is deleted by the form manager: a member would stand for nothing.
  EXPECT_EQ(manager.AddResource(u"x", new OYRAnimation), 1);
  EXPECT_EQ(manager.elements.GetSize(), EFormResourceManager::kMaxTableEntries);
  manager.DeleteAllContents();
  EXPECT_EQ(manager.elements.GetSize(), 0u);
}

TEST_F(ResourceManagerFixture, TheSavedStateLoadsTheSkinAgainFromItsFile) {
  const std::u16string path = WriteSkin("first.zaf", kFirstSkin, Images());
  QVTResourceManager manager;
  ASSERT_EQ(CallInteger(&manager, u"LoadResource", {Text(path)}), 0);
  EMemoryFile saved;
  saved.Create(0);
  ASSERT_EQ(manager.Save(&saved, ctx), nullptr);
  // The state is a 4-byte count and then two bytes for each UTF-16 unit, with no terminator: a
  // path of 31 units takes 4 + 62 = 66 bytes.
  ASSERT_EQ(saved.GetLength(), 4 + 2 * path.size());

  QVTResourceManager restored;
  saved.SeekLarge(0, UVOFileObject::seekBegin);
  ASSERT_EQ(restored.Load(&saved, ctx), nullptr);
  EXPECT_EQ(std::u16string(restored.GetSkinName().GetBuffer(), restored.GetSkinName().GetLength()), path);
  ASSERT_NE(Member(restored, u"red"), nullptr);
  ASSERT_NE(Member(restored, u"blue"), nullptr);

  EStreamBuffer dump;
  manager.DumpObject(&dump, 0, ctx);
  std::string dumped(dump.GetLength(), '\0');
  dump.Read(dumped.data(), uint32_t(dumped.size()));
  const std::string narrow(path.begin(), path.end());
  EXPECT_EQ(dumped, "skin file = \"" + narrow + "\"");

  // Cut-off and oversized blocks fail and change nothing; an empty name empties the manager.
  struct Case {
    std::vector<uint8_t> bytes;
    bool fails;
  };
  // The first block ends inside the count; the second promises 3 units (6 bytes) but has 2 bytes;
  // the third's count would wrap if doubled in 32 bits. The valid empty name comes last because it
  // removes the red member that the failing cases must still find.
  const Case cases[] = {
      {{1, 0}, true},
      {{3, 0, 0, 0, 'a', 0}, true},
      {{0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, true},
      {{0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    EMemoryFile block;
    block.Open(c.bytes.data(), uint32_t(c.bytes.size()));
    const char* e = restored.Load(&block, ctx);
    EXPECT_EQ(e != nullptr, c.fails);
    EXPECT_EQ(Member(restored, u"red") != nullptr, c.fails);
  }

  // A saved name whose file has gone fails the load and leaves the manager empty.
  std::filesystem::remove(folder_ + "/first.zaf");
  // Rewinds the block that loaded well before, so only the deleted file can make this load fail.
  saved.SeekLarge(0, UVOFileObject::seekBegin);
  EXPECT_NE(restored.Load(&saved, ctx), nullptr);
  EXPECT_EQ(restored.elements.GetSize(), 0u);
}

}  // namespace
