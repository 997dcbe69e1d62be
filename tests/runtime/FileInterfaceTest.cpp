// The File's C table for plug-ins.
#include <cstring>
#include <string>

#include "FileTestSupport.h"
#include "halvet/plugin.h"
#include "script/machine/PluginFaces.h"

namespace {

using FileInterface = FileFixture;

// Each call goes through the table pointer t and passes t itself as first argument, because the C
// functions have no other way to find their File. The steps depend on each other: the object saved
// into game.sav is what the later opens read.
TEST_F(FileInterface, TableDrivesTheFileAndItsSaveFiles) {
  QVTFile file;
  auto* t = static_cast<QVTFileInterface*>(file.GetInterface(u"qvt_file_interface"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(QVTTypeTableOwner(t), &file);
  EXPECT_EQ(file.GetInterface(u"QVT_FILE_INTERFACE"), t);
  EXPECT_NE(file.GetInterface(u"QVT_OBJECT"), nullptr);
  // Closed: at its end, no stream.
  EXPECT_EQ(t->IsEndOfFile(t), 1);
  EXPECT_EQ(t->GetStream(t), nullptr);
  EXPECT_EQ(t->LoadObject(t, nullptr, GetPluginInterface(ctx)), kFileFailed);

  QVTContextInterface* machine = GetPluginInterface(ctx);
  // 0x5 joins the write bit 0x4 with the create bit 0x1, so game.sav need not exist yet.
  ASSERT_EQ(t->Open(t, u"game.sav", 5, machine), 0);
  QVTInteger object(77);
  EXPECT_EQ(t->SaveObject(t, TableOfObject(&object), nullptr, machine), 0u);
  EXPECT_EQ(t->Close(t), 0);

  ASSERT_EQ(t->Open(t, u"game.sav", 0x12, machine), 0);
  // The start value 1 is not a usable pointer and is not dereferenced. It makes the nullptr check
  // below prove that LoadContextTitle wrote to loaded.
  QVTObjectInterface* loaded = reinterpret_cast<QVTObjectInterface*>(1);
  EXPECT_EQ(t->LoadContextTitle(t, &loaded, machine), 0u);
  EXPECT_EQ(loaded, nullptr);
  EXPECT_EQ(t->LoadObject(t, &loaded, machine), 0u);
  ASSERT_NE(loaded, nullptr);
  auto* integer = SafeCast<QVTInteger>(ObjectOfTable(loaded));
  ASSERT_NE(integer, nullptr);
  EXPECT_EQ(integer->value, 77);
  // integer points at the object behind loaded, so its value is read before this Release.
  loaded->Release(loaded);
  EXPECT_STREQ(reinterpret_cast<const char*>(t->LoadContext(t, machine)),
               "セーブファイルにコンテキストレコードが見つかりませんでした。");
  EXPECT_EQ(t->IsEndOfFile(t), 1);

  // The stream face reads the open file without owning it.
  ASSERT_EQ(t->Open(t, u"game.sav", 0x12, machine), 0);
  QVTStreamInterface* stream = t->GetStream(t);
  ASSERT_NE(stream, nullptr);
  char head[5];
  EXPECT_EQ(stream->Read(stream, head, 5), 5u);
  EXPECT_EQ(std::string(head, 5), "Varni");
  stream->Release(stream);
  // The five bytes read through the stream moved the File's own position, so both share one
  // position. Releasing the stream left the File open.
  EXPECT_EQ(t->GetPosition(t), 5u);
  EXPECT_EQ(t->Seek(t, 0, 2), t->GetLength(t));
  EXPECT_EQ(t->IsEndOfFile(t), 1);

  EXPECT_STREQ(t->GetCharacterEncoding(t), "shift_jis");
  file.SetEncoding(kFileEncodingUtf16);
  // UTF-16 has no name in this table, so the answer is null, where the script method gives an
  // empty string.
  EXPECT_EQ(t->GetCharacterEncoding(t), nullptr);
  EXPECT_EQ(t->SetCharacterEncoding(t, "UTF-8"), 0);
  EXPECT_STREQ(t->GetCharacterEncoding(t), "utf-8");
  EXPECT_EQ(t->SaveThumbnailImage(t, TableOfObject(&object), 0, 0), 1);
}

}  // namespace
