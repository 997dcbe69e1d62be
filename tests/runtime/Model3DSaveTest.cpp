// A script loads a model file written at test time into a PolygonModel, builds an image model around
// a Sprite, hangs both on ModelJoints and saves the machine; loading the save brings the models back
// (the file read again, the picture rebuilt) and the joints' model links in the commit step. A
// RenderSprite bound to a Sprite is prepared again at the commit and renders into the reloaded Sprite.
#include <filesystem>
#include <fstream>
#include <string>

#include "../TestFolder.h"
#include "../script/ProgramTestSupport.h"
#include "base/MemoryFile.h"
#include "platform/Clock.h"
#include "render3d/E3DBonePolygonModel.h"
#include "script/machine/Environment.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/File.h"
#include "script/runtime/ModelJoint.h"
#include "script/runtime/PolygonModel.h"
#include "script/runtime/RenderSprite.h"
#include "script/runtime/RuntimeClasses.h"
#include "script/runtime/Sprite.h"

namespace {

class ModelSave : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    std::string pattern = "/tmp/halvet-models-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/save");
    std::filesystem::create_directories(root_ + "/data");
    environment_.saveDirectory = (root_ + "/save").c_str();
    const EWideString data((root_ + "/data").c_str(), -1);
    environment_.AddSearchDirectory(data.GetBuffer());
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

TEST_F(ModelSave, ModelsAndJointLinksComeBackFromASave) {
  {
    E3DPolygonModel written;
    written.SetVertexCount(3);
    for (uint32_t i = 0; i < 3; ++i) written.GetSourceVertices()[i].v = E3DVector{float(i), 2, 0};
    EMemoryFile file;
    file.Create(0);
    ASSERT_EQ(written.WriteModelFile(&file), 0);
    std::ofstream(root_ + "/data/tri.mdl", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.GetBuffer()), std::streamsize(file.GetLength()));
  }
  p->e.DeclareGlobal(u"f", new QVTFile);
  p->e.DeclareGlobal(u"m", new QVTPolygonModel);
  p->e.DeclareGlobal(u"b", new QVTPolygonModel);
  p->e.DeclareGlobal(u"s", new QVTSprite);
  p->e.DeclareGlobal(u"j", new QVTModelJoint);
  p->e.DeclareGlobal(u"r", new QVTInteger(-1));
  p->e.DeclareGlobal(u"q", new QVTInteger(-1));
  // main: r = m.LoadModel("tri.mdl"); s.CreateSprite(0, 64, 32); b.CreateImagePrimitive(s);
  //       j.AddModelRef(m); j.AddSubJoint(); j[0].AddModelRef(b); f.Open("game.sav", 5);
  //       q = f.SaveContext("models"); f.Close(); return q
  p->Function(u"main");
  p->Enter(u"main").Var(u"r", 3).Var(u"m", 3).Str(u"tri.mdl").Call(u"LoadModel", 2, 2).Store().Free();
  p->Var(u"s", 3).Int(0).Int(64).Int(32).Call(u"CreateSprite", 4, 2).Free();
  p->Var(u"b", 3).Var(u"s", 3).Call(u"CreateImagePrimitive", 2, 2).Free();
  p->Var(u"j", 3).Var(u"m", 3).Call(u"AddModelRef", 2, 2).Free();
  p->Var(u"j", 3).Call(u"AddSubJoint", 1, 2).Free();
  p->Var(u"j", 3).Index(0).Var(u"b", 3).Call(u"AddModelRef", 2, 2).Free();
  p->Var(u"f", 3).Str(u"game.sav").Int(5).Call(u"Open", 3, 2).Free();
  p->Var(u"q", 3).Var(u"f", 3).Str(u"models").Call(u"SaveContext", 2, 2).Store().Free();
  p->Var(u"f", 3).Call(u"Close", 1, 2).Free();
  p->Var(u"q", 3).Int(0).Op(0).Ret(0);
  // restore: f.Open("game.sav", 0x12); f.LoadContext(); return -7
  p->Function(u"restore");
  p->Enter(u"restore").Var(u"f", 3).Str(u"game.sav").Int(0x12).Call(u"Open", 3, 2).Free();
  p->Var(u"f", 3).Call(u"LoadContext", 1, 2).Free();
  p->Int(-7).Ret(0);

  ASSERT_EQ(Run(), "");
  EXPECT_EQ(GlobalInteger(u"r"), 0);
  EXPECT_EQ(IntegerResult(), 0);

  ASSERT_EQ(CallAgain(u"restore"), "");
  auto* m = SafeCast<QVTPolygonModel>(ResolveReference(Global(u"m")));
  auto* b = SafeCast<QVTPolygonModel>(ResolveReference(Global(u"b")));
  auto* s = SafeCast<QVTSprite>(ResolveReference(Global(u"s")));
  auto* j = SafeCast<QVTModelJoint>(ResolveReference(Global(u"j")));
  ASSERT_TRUE(m != nullptr && b != nullptr && s != nullptr && j != nullptr);
  // The file model is read again; the image model is rebuilt around the reloaded sprite's image.
  EXPECT_EQ(m->GetVertexCount(), 3u);
  EXPECT_EQ(m->GetSourceVertices()[2].v.x, 2.0f);
  EXPECT_EQ(b->GetImageKind(), QVTPolygonModel::kKindImagePrimitive);
  EXPECT_EQ(b->GetPrimitiveCount(), 1u);
  EXPECT_EQ(ResolveReference(&b->ImageReference()), s);
  EXPECT_EQ(b->Fields().rect.right, 63);
  EXPECT_EQ(b->Fields().hotSpot[1], 15.5f);
  // The joints hold the loaded models again, each its own.
  ASSERT_EQ(j->GetModelCount(), 1u);
  EXPECT_EQ(j->GetModel(0), static_cast<E3DPolygonModel*>(m));
  ASSERT_EQ(j->GetChildCount(), 1u);
  ASSERT_EQ(j->GetChild(0)->GetModelCount(), 1u);
  EXPECT_EQ(j->GetChild(0)->GetModel(0), static_cast<E3DPolygonModel*>(b));
}

// The picture filled green and the sprite's image redrawn from its children; the colour at the
// sprite's centre.
uint32_t RenderedCentre(QVTSprite* sprite, QVTSprite* picture) {
  ImageBuffer* image = picture->GetImage();
  if (image == nullptr || sprite->GetImage() == nullptr) return 0xDEAD;
  for (int32_t y = 0; y < image->nHeight; ++y)
    for (int32_t x = 0; x < image->nWidth; ++x) reinterpret_cast<uint32_t*>(image->pRows[y])[x] = 0xFF00FF00;
  sprite->Refresh(nullptr);
  sprite->Flush();
  const ImageBuffer* target = sprite->GetImage();
  return reinterpret_cast<const uint32_t*>(target->pRows[target->nHeight / 2])[target->nWidth / 2] & 0xFFFFFF;
}

TEST_F(ModelSave, ABoundRenderSpriteRendersIntoItsSpriteAgainAfterALoad) {
  // The RenderSprite comes first, so it loads and commits before the sprites it depends on.
  p->e.DeclareGlobal(u"r", new QVTRenderSprite);
  p->e.DeclareGlobal(u"f", new QVTFile);
  p->e.DeclareGlobal(u"j", new QVTModelJoint);
  p->e.DeclareGlobal(u"m", new QVTPolygonModel);
  p->e.DeclareGlobal(u"pic", new QVTSprite);
  p->e.DeclareGlobal(u"s", new QVTSprite);
  p->e.DeclareGlobal(u"q", new QVTInteger(-1));
  // main: s.CreateSprite(0, 64, 48); s.CreateZBuffer(); pic.CreateSprite(0, 16, 16); m.CreateImagePrimitive(pic);
  //       j.AddModelRef(m); q = r.Initialize(s, 5); r.AttachRootJoint(j); return q
  p->Function(u"main");
  p->Enter(u"main").Var(u"s", 3).Int(0).Int(64).Int(48).Call(u"CreateSprite", 4, 2).Free();
  p->Var(u"s", 3).Call(u"CreateZBuffer", 1, 2).Free();
  p->Var(u"pic", 3).Int(0).Int(16).Int(16).Call(u"CreateSprite", 4, 2).Free();
  p->Var(u"m", 3).Var(u"pic", 3).Call(u"CreateImagePrimitive", 2, 2).Free();
  p->Var(u"j", 3).Var(u"m", 3).Call(u"AddModelRef", 2, 2).Free();
  p->Var(u"q", 3).Var(u"r", 3).Var(u"s", 3).Int(5).Call(u"Initialize", 3, 2).Store().Free();
  p->Var(u"r", 3).Var(u"j", 3).Call(u"AttachRootJoint", 2, 2).Free();
  p->Var(u"q", 3).Int(0).Op(0).Ret(0);
  // save: f.Open("game.sav", 5); q = f.SaveContext("render"); f.Close(); return q
  p->Function(u"save");
  p->Enter(u"save").Var(u"f", 3).Str(u"game.sav").Int(5).Call(u"Open", 3, 2).Free();
  p->Var(u"q", 3).Var(u"f", 3).Str(u"render").Call(u"SaveContext", 2, 2).Store().Free();
  p->Var(u"f", 3).Call(u"Close", 1, 2).Free();
  p->Var(u"q", 3).Int(0).Op(0).Ret(0);
  // restore: f.Open("game.sav", 0x12); f.LoadContext(); return -7
  p->Function(u"restore");
  p->Enter(u"restore").Var(u"f", 3).Str(u"game.sav").Int(0x12).Call(u"Open", 3, 2).Free();
  p->Var(u"f", 3).Call(u"LoadContext", 1, 2).Free();
  p->Int(-7).Ret(0);

  ASSERT_EQ(Run(), "");
  ASSERT_EQ(IntegerResult(), 0);
  struct Bound {
    QVTSprite *sprite, *picture;
    QVTRenderSprite* render;
  };
  auto bound = [&] {
    return Bound{SafeCast<QVTSprite>(ResolveReference(Global(u"s"))), SafeCast<QVTSprite>(ResolveReference(Global(u"pic"))),
                 SafeCast<QVTRenderSprite>(ResolveReference(Global(u"r")))};
  };
  Bound before = bound();
  ASSERT_TRUE(before.sprite != nullptr && before.picture != nullptr && before.render != nullptr);
  // The picture at the focal distance from the target, drawn at its own size round the centre.
  const double depth = before.sprite->GetScreenPosition()[2];
  before.render->SetViewPoint(E3DVector{0, 0, float(-depth)}, E3DVector{0, 0, float(1 - depth)}, 15);
  ASSERT_EQ(before.render->SetZClipRange(1, 1e9f), 0);
  ASSERT_EQ(before.render->UpdateRendering(), 0);
  ASSERT_EQ(RenderedCentre(before.sprite, before.picture), 0x00FF00u);
  ASSERT_EQ(CallAgain(u"save"), "");
  ASSERT_EQ(IntegerResult(), 0);

  ASSERT_EQ(CallAgain(u"restore"), "");
  Bound after = bound();
  ASSERT_TRUE(after.sprite != nullptr && after.picture != nullptr && after.render != nullptr);
  ASSERT_NE(after.sprite, before.sprite);
  // Bound to the reloaded sprite, hanging under it with its priority, its view and depth range back.
  EXPECT_EQ(after.render->GetBoundSprite(), after.sprite);
  EXPECT_EQ(after.render->GetOwner(), static_cast<ESpriteServer*>(after.sprite));
  EXPECT_EQ(after.render->GetPriority(), 5);
  EXPECT_TRUE(after.render->GetVisibleFlag());
  EXPECT_EQ(after.render->GetSavedState().roll[0], 15.0);
  EXPECT_EQ(after.render->GetSavedState().farDepth, 1e9f);
  EXPECT_EQ(after.render->GetRootJoint(), SafeCast<QVTModelJoint>(ResolveReference(Global(u"j"))));
  // It committed before the joint and the model it renders had theirs: the first tick after the load
  // renders the whole tree, though nothing moves.
  after.render->TickAt(platform::GetTickCount() + 100);
  EXPECT_GT(after.render->GetRecordCount(), 0u);
  EXPECT_EQ(RenderedCentre(after.sprite, after.picture), 0x00FF00u);
  // Once rendered, ticks with nothing moving leave the rendering alone again.
  ASSERT_EQ(after.render->ClearRenderRecords(), 0);
  after.render->TickAt(platform::GetTickCount() + 200);
  EXPECT_EQ(after.render->GetRecordCount(), 0u);
}

}  // namespace
