// Save files of the File class: the stored form byte by byte, the readers, damaged input, confinement
// to the save directory and replacement of an old save only by a whole new one.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "base/MemoryFile.h"
#include "graphics/ImageBuffer.h"
#include "media/EntropyDecodeContext.h"
#include "platform/File.h"
#include "script/machine/Array.h"
#include "script/machine/ExecutionImage.h"

namespace {

using SaveFile = FileFixture;

// The casts through uint8_t keep a byte above 0x7F from being sign-extended where char is signed;
// without them a byte 0xFF at b[at] would also fill the upper 24 bits. The lowest byte comes
// first, so 3E 00 00 00 reads as 62. The index is not checked, so at + 3 must lie inside the
// string.
uint32_t U32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
// The upper half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t U64(const std::string& b, size_t at) { return U32(b, at) | uint64_t(U32(b, at + 4)) << 32; }

// The object record the machine writes for an object.
std::string Record(QVTContext* ctx, QVTObject* object) {
  EMemoryFile memory;
  EXPECT_EQ(memory.Create(0), 0);
  EXPECT_EQ(ctx->SaveObject(&memory, object), nullptr);
  // The length is passed on because a record may hold zero bytes, at which a string built from the
  // pointer alone would end.
  return std::string(reinterpret_cast<const char*>(memory.GetBuffer()), memory.GetLength());
}

// Decodes n bytes of the code that starts at the offset.
std::string Decode(const std::string& bytes, size_t at, uint32_t n) {
  EMemoryFile coded;
  // The length of the code is not known here, so the decoder gets everything up to the end of the
  // bytes and n decides where decoding stops.
  coded.Open(bytes.data() + at, uint32_t(bytes.size() - at));
  ZAFTUDecodeContext decoder(65536);
  decoder.AttachInputFile(&coded);
  EXPECT_EQ(decoder.PrepareToDecodeZAFTUCode(), 0);
  std::string out(n, '\0');
  EXPECT_EQ(decoder.DecodeZAFTUCodeBytes(out.data(), n), n);
  return out;
}

// Counts the writes of the process from the moment it is armed and fails the one numbered `fail`
// (1 the first), or the flush or the replace when asked.
struct Faults {
  // The hook receives nothing but the operation, so the count and the choice of what to fail have
  // to be static.
  static inline int writes = 0;
  static inline int failWrite = 0;
  static inline bool failFlush = false;
  static inline bool failReplace = false;
  static inline bool exitInstead = false;  // a crash in place of the failure
  static bool Hook(platform::FileOperation operation) {
    bool fail = false;
    switch (operation) {
      // The count rises before the comparison: failWrite 2 lets write 1 pass, fails write 2 and
      // lets write 3 pass again. With failWrite 0 no write fails, but each is still counted.
      case platform::FileOperation::kWrite: fail = ++writes == failWrite; break;
      case platform::FileOperation::kFlush: fail = failFlush; break;
      case platform::FileOperation::kReplace: fail = failReplace; break;
      default: break;
    }
    // _exit runs no destructors, so the process cannot tidy up the half-written file. Status 3
    // tells the parent that the chosen operation was reached.
    if (fail && exitInstead) _exit(3);
    return fail;
  }
  // Restarts the count, so write 1 is the next one after this call. exitInstead is not touched
  // here and has to be set separately.
  static void Arm(int write, bool flush, bool replace) {
    writes = 0;
    failWrite = write;
    failFlush = flush;
    failReplace = replace;
    platform::SetFileFaultHook(Hook);
  }
  static void Disarm() { platform::SetFileFaultHook(nullptr); }
};

// SaveGood has to run first: until then good_ is empty and ExpectGoodSaveAlone has nothing to
// compare the file with.
class SaveFileWithGame : public SaveFile {
 protected:
  // A save of the String "good" with the title Integer 1.
  void SaveGood() {
    QVTFile file;
    ASSERT_EQ(file.OpenFile(u"game.sav", 5, ctx), 0);
    QVTString good(u"good");
    QVTInteger title(1);
    ASSERT_EQ(file.SaveObjectFile(&good, &title, ctx), 0u);
    file.CloseFile();
    good_ = testsupport::ReadWholeFile(Saved("game.sav"));
  }
  // The save still holds "good" and the save directory lists nothing else.
  void ExpectGoodSaveAlone() {
    EXPECT_EQ(testsupport::ReadWholeFile(Saved("game.sav")), good_);
    QVTFile file;
    ASSERT_EQ(file.OpenFile(u"game.sav", 0x12, ctx), 0);
    QVTObject* loaded = nullptr;
    ASSERT_EQ(file.LoadObjectRecord(&loaded, ctx), 0u);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Narrow(*static_cast<QVTString*>(loaded)), "good");
    delete loaded;
    QVTArray names;
    // The names go into the array behind the reference. The pattern takes in a leftover new file
    // too, which would raise the count to 2.
    EXPECT_EQ(CallInteger(&file, u"FindFile", {new DoubleReference(&names), Str(u"*")}), 0);
    ASSERT_EQ(names.elements.GetSize(), 1u);
    EXPECT_EQ(Narrow(*static_cast<QVTString*>(names.elements.GetAt(0))), "game.sav");
  }
  std::string good_;
};

TEST_F(SaveFile, ObjectSaveIsStoredByteForByteAndTheSameTwice) {
  QVTInteger object(0x1234567);
  std::string first;
  // The second run saves over the first; equal bytes show that nothing that varies between two
  // runs gets into the stored form.
  for (int run = 0; run < 2; ++run) {
    QVTFile file;
    ASSERT_EQ(file.OpenFile(u"object.sav", 5, ctx), 0);
    ASSERT_EQ(file.SaveObjectFile(&object, nullptr, ctx), 0u);
    EXPECT_EQ(file.GetFilePointer(), file.GetFileLength());
    file.CloseFile();
    const std::string bytes = testsupport::ReadWholeFile(Saved("object.sav"));
    if (run == 1) {
      EXPECT_EQ(bytes, first);
      break;
    }
    first = bytes;
  }
  const std::string& b = first;
  // 64 bytes of head, 17 of title record (16 for id and length, 1 of content) and 20 of object
  // record in front of its code (16 for id and length, 4 for N). The check also keeps the fixed
  // offsets below inside the string.
  ASSERT_GT(b.size(), 64u + 17u + 20u);
  // The length 8 is stated because the zero bytes in the literal would otherwise end the string
  // after six characters.
  EXPECT_EQ(b.substr(0, 8), std::string("Varni\x1A\0\0", 8));
  EXPECT_EQ(U32(b, 8), 0xFFFFFFFFu);
  EXPECT_EQ(U32(b, 12), 0u);
  EXPECT_EQ(b.substr(16, 32), std::string("halvet context file") + std::string(13, '\0'));
  EXPECT_EQ(U64(b, 48), 0u);
  EXPECT_EQ(U64(b, 56), b.size() - 64);
  // The title record: no object is the single byte 255.
  EXPECT_EQ(b.substr(64, 8), "title   ");
  EXPECT_EQ(U64(b, 72), 1u);
  EXPECT_EQ(uint8_t(b[80]), 255);
  // The object record: N, then the code of the object's record.
  EXPECT_EQ(b.substr(81, 8), "object  ");
  // The content starts at 81 + 16 = 97 and runs to the end of the file, so this length takes in
  // both N and the code.
  EXPECT_EQ(U64(b, 89), b.size() - 97);
  const std::string record = Record(ctx, &object);
  EXPECT_EQ(U32(b, 97), record.size());
  EXPECT_EQ(Decode(b, 101, uint32_t(record.size())), record);
}

TEST_F(SaveFile, TitleAndObjectReadBackOneAfterTheOtherBehindAThumbnail) {
  QVTFile file;
  ASSERT_EQ(file.OpenFile(u"game.sav", 7, ctx), 0);
  // A picture in front of the container, as a thumbnail stands there: its head gives its size.
  std::string bmp(54 + 8, '\x11');
  bmp[0] = 'B', bmp[1] = 'M';
  // The size 62 goes into bytes 2 to 5 as 3E 00 00 00. The rest of the head stays 0x11, so the
  // readers have to get past the picture with the mark and this size alone.
  for (int i = 0; i < 4; ++i) bmp[2 + i] = char(uint8_t(bmp.size() >> (8 * i)));
  // Written through the underlying file, which leaves the position behind the picture;
  // SaveObjectFile puts its container there.
  ASSERT_EQ(file.GetFile()->Write(bmp.data(), uint32_t(bmp.size())), bmp.size());
  QVTArray object;
  ASSERT_NE(object.SetElement(0, Str(u"sword")), nullptr);
  object.SetElement(1, Int(42));
  QVTString title(u"chapter 2");
  ASSERT_EQ(file.SaveObjectFile(&object, &title, ctx), 0u);
  file.CloseFile();

  const std::string bytes = testsupport::ReadWholeFile(Saved("game.sav"));
  EXPECT_EQ(bytes.substr(bmp.size(), 5), "Varni");
  ASSERT_EQ(file.OpenFile(u"game.sav", 0x12, ctx), 0);
  QVTString readTitle;
  QVTArray readObject;
  EXPECT_EQ(CallInteger(&file, u"LoadContextTitle", {new DoubleReference(&readTitle)}), 0);
  // The reader puts the position back where it found it, so the object can be read from the same
  // start.
  EXPECT_EQ(file.GetFilePointer(), 0);
  EXPECT_EQ(CallInteger(&file, u"LoadObject", {new DoubleReference(&readObject)}), 0);
  EXPECT_EQ(file.GetFilePointer(), 0);
  EXPECT_EQ(Narrow(readTitle), "chapter 2");
  ASSERT_EQ(readObject.elements.GetSize(), 2u);
  EXPECT_EQ(Narrow(*static_cast<QVTString*>(readObject.elements.GetAt(0))), "sword");
  EXPECT_EQ(static_cast<QVTInteger*>(readObject.elements.GetAt(1))->value, 42);
  // The machine cannot resume from an object save.
  EXPECT_STREQ(FileFailureText(file.LoadContextFile(ctx)), "セーブファイルにコンテキストレコードが見つかりませんでした。");
  // A failed LoadContextFile closes the file, while the readers of title and object above left it
  // open.
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(SaveFile, NoTitleLeavesTheTargetAndDamagedSavesGiveTheirTexts) {
  QVTInteger object(9);
  {
    // There is no CloseFile here: the end of the block destroys the File, and the save is read
    // from disk after that.
    QVTFile file;
    ASSERT_EQ(file.OpenFile(u"game.sav", 5, ctx), 0);
    ASSERT_EQ(file.SaveObjectFile(&object, nullptr, ctx), 0u);
  }
  const std::string good = testsupport::ReadWholeFile(Saved("game.sav"));
  QVTFile file;
  ASSERT_EQ(file.OpenFile(u"game.sav", 0x12, ctx), 0);
  QVTInteger target(7);
  EXPECT_EQ(CallInteger(&file, u"LoadContextTitle", {new DoubleReference(&target)}), 0);
  // The title record holds the byte 255 for no object. That counts as success and leaves the 7 in
  // place.
  EXPECT_EQ(target.value, 7);
  file.CloseFile();

  struct Case {
    const char* what;
    size_t at;
    std::string bytes;  // written over the good save at the offset
    const char* title;  // the title reader's text, null for success
    const char* object;
  };
  const std::string huge("\xF0\xFF\xFF\xFF", 4);
  // The offsets follow from a save without thumbnail or title: title id at 64, title content at
  // 80, object id at 81, length of the object record at 89 and N at 97.
  const Case cases[] = {
      {"a length beyond every memory", 97, huge, nullptr, "ファイルの展開に失敗しました。"},
      {"a length one byte too long", 97, std::string("\x06\0\0\0", 4), nullptr, "ファイルの展開に失敗しました。"},
      {"another title id", 64, "titles  ", "セーブファイルに見出しレコードが見つかりませんでした。", nullptr},
      {"another object id", 81, "objects ", nullptr, "セーブファイルにデータレコードが見つかりませんでした。"},
      {"a title of an unknown type", 80, "\x07", "見出しの読み込みに失敗しました。", nullptr},
      {"a record longer than the file", 89, std::string("\xFF\xFF\0\0", 4), nullptr,
       "セーブファイルにデータレコードが見つかりませんでした。"},
  };
  for (const Case& c : cases) {
    std::string damaged = good;
    // Both counts are the length of the patch, so the damaged file keeps its size and the bytes
    // behind the patch do not move.
    damaged.replace(c.at, c.bytes.size(), c.bytes);
    testsupport::WriteWholeFile(Saved("damaged.sav"), damaged);
    ASSERT_EQ(file.OpenFile(u"damaged.sav", 0x12, ctx), 0);
    QVTObject* loaded = nullptr;
    const QVTFileResult title = file.LoadTitleRecord(&loaded, ctx);
    // A success is expected to give a null text, and EXPECT_STREQ takes two null pointers as
    // equal.
    EXPECT_STREQ(FileFailureText(title), c.title) << c.what;
    EXPECT_EQ(title == 0, c.title == nullptr) << c.what;
    delete loaded;
    // The object reader starts from the front again, whatever position the title read has left.
    file.SeekFile(0, 0);
    loaded = nullptr;
    const QVTFileResult data = file.LoadObjectRecord(&loaded, ctx);
    EXPECT_STREQ(FileFailureText(data), c.object) << c.what;
    EXPECT_EQ(data == 0, c.object == nullptr) << c.what;
    delete loaded;
    file.CloseFile();
  }
  // No container at all: the failed call and the position unchanged.
  testsupport::WriteWholeFile(Saved("text.sav"), "BM but not a save");
  ASSERT_EQ(file.OpenFile(u"text.sav", 0x12, ctx), 0);
  // Position 3 instead of 0, so that a reader that rewinds to the start rather than restoring the
  // position is noticed.
  file.SeekFile(3, 0);
  QVTObject* loaded = nullptr;
  EXPECT_EQ(file.LoadObjectRecord(&loaded, ctx), kFileFailed);
  EXPECT_EQ(file.GetFilePointer(), 3);
}

TEST_F(SaveFileWithGame, AFailedWriteFlushOrRenameLeavesTheOldSave) {
  SaveGood();
  QVTString bad(u"bad");
  // The writes of a whole save, counted while it succeeds.
  int total = 0;
  {
    QVTFile file;
    ASSERT_EQ(file.OpenFile(u"count.sav", 5, ctx), 0);
    // No write has the number 0, so this run counts without failing anything.
    Faults::Arm(0, false, false);
    ASSERT_EQ(file.SaveObjectFile(&bad, nullptr, ctx), 0u);
    total = Faults::writes;
    Faults::Disarm();
    file.CloseFile();
    // Rename with a single name takes count.sav away; left in place, it would be a second name in
    // the listing of ExpectGoodSaveAlone.
    ASSERT_EQ(CallInteger(&file, u"Rename", {Str(u"count.sav")}), 0);
  }
  ASSERT_GT(total, 3);
  struct Case {
    int write;
    bool flush, replace;
  };
  std::vector<Case> cases;
  // With a total of 6, for example, this gives six cases that each fail a different write; the
  // flush and the replace follow as two more.
  for (int k = 1; k <= total; ++k) cases.push_back({k, false, false});
  cases.push_back({0, true, false});
  cases.push_back({0, false, true});
  for (const Case& c : cases) {
    QVTFile file;
    ASSERT_EQ(file.OpenFile(u"game.sav", 5, ctx), 0);
    Faults::Arm(c.write, c.flush, c.replace);
    // The old save is replaced inside this call and not by CloseFile, so a failed replace has to
    // show in this result.
    const QVTFileResult result = file.SaveObjectFile(&bad, nullptr, ctx);
    // Disarmed before the checks, whose own file operations must be neither counted nor failed.
    Faults::Disarm();
    EXPECT_NE(result, 0u) << "write " << c.write << " flush " << c.flush << " replace " << c.replace;
    file.CloseFile();
    ExpectGoodSaveAlone();
  }
}

TEST_F(SaveFileWithGame, ACrashDuringASaveLeavesTheOldSaveAndTheNewFileGoesAtTheNextOpen) {
  SaveGood();
  for (int k : {1, 2, 5}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit on each path, so it does not return into the test runner. Status 1
    // means the open failed, 0 that write k did not come, 3 that the process ended at write k.
    if (child == 0) {
      QVTFile file;
      if (file.OpenFile(u"game.sav", 5, ctx) != 0) _exit(1);
      QVTString bad(u"bad");
      // This changes the child's copy of the memory; in the parent the flag stays false.
      Faults::exitInstead = true;
      Faults::Arm(k, false, false);
      file.SaveObjectFile(&bad, nullptr, ctx);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << k;
    // This check has to come before ExpectGoodSaveAlone, whose open of game.sav clears the
    // leftover away.
    EXPECT_TRUE(std::filesystem::exists(Saved("game.sav.new~"))) << k;
    EXPECT_EQ(testsupport::ReadWholeFile(Saved("game.sav")), good_);
    ExpectGoodSaveAlone();
    EXPECT_FALSE(std::filesystem::exists(Saved("game.sav.new~"))) << k;
  }
}

TEST_F(SaveFile, HostileNamesStayInTheSaveDirectory) {
  const std::string outside = Disk("x.sav");
  const std::u16string absolute = Units(EWideString(outside.c_str(), -1));
  const std::u16string names[] = {u"..\\x.sav", absolute, u"C:\\x.sav", u"a/../../x.sav", u"../x.sav", u"/etc/x"};
  QVTInteger object(3);
  for (const std::u16string& name : names) {
    // Saved straight under the name.
    QVTFile file;
    // The open may refuse the name or lead to a file inside the save directory. Both are accepted;
    // what counts is that nothing appears outside.
    if (file.OpenFile(name.c_str(), 5, ctx) == 0) {
      EXPECT_EQ(file.SaveObjectFile(&object, nullptr, ctx), 0u);
      file.CloseFile();
    }
    EXPECT_FALSE(std::filesystem::exists(outside));
    // A File inside a save that opens the name again when it is loaded.
    auto* inner = new QVTFile;
    auto* raw = new ERawFile;
    ASSERT_EQ(raw->Open(Saved("inner.txt").c_str(), UVOFileObject::modeCreate | UVOFileObject::modeWrite), ErrSuccess);
    // The raw file lies in the save directory, but the File is told the hostile name, so that this
    // name goes into the save and is the one to be opened on loading.
    inner->AttachFile(raw, name.c_str(), UVOFileObject::modeCreate | UVOFileObject::modeWrite);
    ASSERT_EQ(file.OpenFile(u"hostile.sav", 5, ctx), 0);
    ASSERT_EQ(file.SaveObjectFile(inner, nullptr, ctx), 0u);
    file.CloseFile();
    delete inner;
    ASSERT_EQ(file.OpenFile(u"hostile.sav", 0x12, ctx), 0);
    QVTObject* loaded = nullptr;
    EXPECT_EQ(file.LoadObjectRecord(&loaded, ctx), 0u);
    if (auto* reopened = SafeCast<QVTFile>(loaded)) {
      // If the load did open a file, a line is written, so that an escape would leave something on
      // disk.
      if (reopened->IsOpen()) {
        QVTInteger line(1);
        reopened->WriteTextLine(&line);
      }
    }
    delete loaded;
    file.CloseFile();
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists("/etc/x"));
    for (const auto& entry : std::filesystem::directory_iterator(root_))
      EXPECT_TRUE(entry.path().filename() == "save" || entry.path().filename() == "data") << entry.path();
  }
}

TEST_F(SaveFile, ThumbnailIsABottomUpBmpAndReadersSkipIt) {
  ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_COLOR, 4, 2, 32, 0);
  ASSERT_NE(image, nullptr);
  // Each pixel carries its place: y * 16 + x gives 0x00 at the start of the top row and 0x10 at
  // the start of the bottom row.
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x)
      reinterpret_cast<uint32_t*>(image->pPixels + y * image->nStride)[x] = 0xFF000000u | uint32_t(y * 16 + x);
  QVTFile file;
  ASSERT_EQ(file.OpenFile(u"thumb.sav", 5, ctx), 0);
  for (int32_t size : {-1, 16385}) EXPECT_EQ(file.WriteThumbnail(image, size, 10), 1);
  EXPECT_EQ(file.WriteThumbnail(nullptr, 0, 0), 1);
  EXPECT_EQ(file.WriteThumbnail(nullptr, 5, 5), 1);
  // A size of 0 by 0 keeps the image's own size, here 4 x 2.
  ASSERT_EQ(file.WriteThumbnail(image, 0, 0), 0);
  QVTInteger object(5);
  ASSERT_EQ(file.SaveObjectFile(&object, nullptr, ctx), 0u);
  file.CloseFile();
  const std::string b = testsupport::ReadWholeFile(Saved("thumb.sav"));
  ASSERT_GT(b.size(), 54u + 32u);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(U32(b, 2), 54u + 32u);
  EXPECT_EQ(U32(b, 6), 0u);
  EXPECT_EQ(U32(b, 10), 54u);
  EXPECT_EQ(U32(b, 14), 40u);
  EXPECT_EQ(U32(b, 18), 4u);
  EXPECT_EQ(U32(b, 22), 2u);
  // Two 16-bit fields read as one value: 1 plane in the lower half, 32 bits per pixel in the upper
  // half.
  EXPECT_EQ(U32(b, 26), 1u | 32u << 16);
  EXPECT_EQ(U32(b, 30), 0u);
  EXPECT_EQ(U32(b, 34), 32u);
  EXPECT_EQ(b.substr(38, 16), std::string(16, '\0'));
  // The bottom row of the picture first.
  EXPECT_EQ(U32(b, 54) & 0xFFFFFFu, 0x10u);
  EXPECT_EQ(U32(b, 54 + 16) & 0xFFFFFFu, 0x00u);
  EXPECT_EQ(b.substr(86, 5), "Varni");
  ASSERT_EQ(file.OpenFile(u"thumb.sav", 0x12, ctx), 0);
  QVTInteger target;
  EXPECT_EQ(CallInteger(&file, u"LoadObject", {new DoubleReference(&target)}), 0);
  EXPECT_EQ(target.value, 5);
  file.CloseFile();

  // Scaled: the stated size and the container right behind it.
  ASSERT_EQ(file.OpenFile(u"small.sav", 5, ctx), 0);
  ASSERT_EQ(file.WriteThumbnail(image, 2, 1), 0);
  file.CloseFile();
  const std::string small = testsupport::ReadWholeFile(Saved("small.sav"));
  EXPECT_EQ(small.size(), 54u + 8u);
  EXPECT_EQ(U32(small, 2), 54u + 8u);
  EXPECT_EQ(U32(small, 18), 2u);
  EXPECT_EQ(U32(small, 22), 1u);
  ReleaseImageBuffer(image);
}

TEST_F(SaveFile, MachineIsRestoredFromASaveAtTheFilesPosition) {
  QVTFile file;
  ASSERT_EQ(file.OpenFile(u"behind.sav", 5, ctx), 0);
  ASSERT_EQ(file.GetFile()->Write("0123456789", 10), 10u);
  ASSERT_EQ(file.SaveContextFile(nullptr, ctx), 0u);
  file.CloseFile();
  ASSERT_EQ(file.OpenFile(u"behind.sav", 0x12, ctx), 0);
  // The ten digits are no picture whose head gives a size, so the caller has to set the position
  // on the container.
  file.SeekFile(10, 0);
  // This machine has no image to take the globals: the context record was found and read.
  EXPECT_STREQ(FileFailureText(file.LoadContextFile(ctx)), "コンテキストの読み込みに失敗しました。");
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(SaveFile, ContextDumpShowsTheStackTheGlobalsAndTheData) {
  QVTFile file;
  ASSERT_EQ(file.OpenFile(u"dump.txt", 5, ctx), 0);
  EXPECT_EQ(file.WriteContextDump(ctx), 1);  // no image
  QVTExecutionImage image;
  ctx->image = &image;
  EXPECT_EQ(CallInteger(&file, u"DumpContext", {}), 0);
  // The image is a local, so the context must let go of it before it is destroyed.
  ctx->image = nullptr;
  file.CloseFile();
  const std::string dump = testsupport::ReadWholeFile(Saved("dump.txt"));
  const size_t stack = dump.find("\n[stack]\n"), global = dump.find("\n[global]\n"), data = dump.find("\n[data]\n");
  // Position 0 also shows that the refused WriteContextDump wrote nothing in front of the dump.
  EXPECT_EQ(stack, 0u);
  EXPECT_TRUE(global != std::string::npos && data != std::string::npos && stack < global && global < data) << dump;
}

}  // namespace
