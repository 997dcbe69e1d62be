// A script that saves the running machine goes on behind its SaveContext call when the save is loaded.
#include <filesystem>
#include <string>

#include "../TestFolder.h"
#include "../script/ProgramTestSupport.h"
#include "script/machine/Environment.h"
#include "script/runtime/File.h"
#include "script/runtime/RuntimeClasses.h"

namespace {

class SaveContext : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    std::string pattern = "/tmp/halvet-save-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/save");
    environment_.saveDirectory = (root_ + "/save").c_str();
    ctx->environment = &environment_;
    RegisterScriptRuntimeClasses();
  }
  void TearDown() override {
    ctx->environment = nullptr;
    ProgramTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string root_;
  QVTEnvironment environment_;
};

TEST_F(SaveContext, LoadedSaveResumesBehindTheSaveCall) {
  p->e.DeclareGlobal(u"f", new QVTFile);
  p->e.DeclareGlobal(u"n", new QVTInteger);
  p->e.DeclareGlobal(u"r", new QVTInteger(-1));
  // main: n = 1; f.Open("game.sav", 5); r = f.SaveContext("chapter 2"); n += 1; f.Close(); return n
  p->Function(u"main");
  p->Enter(u"main").Var(u"n", 3).Int(1).Store().Free();
  p->Var(u"f", 3).Str(u"game.sav").Int(5).Call(u"Open", 3, 2).Free();
  p->Var(u"r", 3).Var(u"f", 3).Str(u"chapter 2").Call(u"SaveContext", 2, 2).Store().Free();
  p->Var(u"n", 3).Int(1).Store(0).Free();
  p->Var(u"f", 3).Call(u"Close", 1, 2).Free();
  p->Var(u"n", 3).Int(0).Op(0).Ret(0);
  // restore: n = 50; r = 9; f.Open("game.sav", 0x12); f.LoadContext(); return -7
  p->Function(u"restore");
  p->Enter(u"restore").Var(u"n", 3).Int(50).Store().Free();
  p->Var(u"r", 3).Int(9).Store().Free();
  p->Var(u"f", 3).Str(u"game.sav").Int(0x12).Call(u"Open", 3, 2).Free();
  p->Var(u"f", 3).Call(u"LoadContext", 1, 2).Free();
  p->Int(-7).Ret(0);

  ASSERT_EQ(Run(), "");
  EXPECT_EQ(IntegerResult(), 2);
  EXPECT_EQ(GlobalInteger(u"r"), 0);
  const std::string saved = testsupport::ReadWholeFile(root_ + "/save/game.sav");
  ASSERT_EQ(saved.substr(0, 5), "Varni");

  // The title and the record kinds, read by a File of the test's own.
  {
    QVTFile reader;
    ASSERT_EQ(reader.OpenFile(u"game.sav", 0x12, ctx), 0);
    QVTObject* title = nullptr;
    ASSERT_EQ(reader.LoadTitleRecord(&title, ctx), 0u);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(Units(static_cast<QVTString*>(title)->text), u"chapter 2");
    delete title;
    QVTObject* object = nullptr;
    EXPECT_STREQ(FileFailureText(reader.LoadObjectRecord(&object, ctx)),
                 "セーブファイルにデータレコードが見つかりませんでした。");
    EXPECT_EQ(object, nullptr);
  }

  // The load goes on in main: r takes LoadContext's 0 and n comes back as 1 before its increment.
  ASSERT_EQ(CallAgain(u"restore"), "");
  EXPECT_EQ(IntegerResult(), 2);
  EXPECT_EQ(GlobalInteger(u"n"), 2);
  EXPECT_EQ(GlobalInteger(u"r"), 0);
  EXPECT_EQ(ctx->valueStack.elements.GetSize(), 0u);
  EXPECT_EQ(ctx->transfer.elements.GetSize(), 0u);

  // A damaged save leaves the running state as it was: restore runs to its own end.
  std::string damaged = saved;
  damaged[damaged.size() - 3] ^= 0x5A;
  damaged[damaged.size() - 9] ^= 0x33;
  testsupport::WriteWholeFile(root_ + "/save/game.sav", damaged.substr(0, damaged.size() - 2));
  ASSERT_EQ(CallAgain(u"restore"), "");
  EXPECT_EQ(IntegerResult(), -7);
  EXPECT_EQ(GlobalInteger(u"n"), 50);
  EXPECT_EQ(GlobalInteger(u"r"), 9);
}

}  // namespace
