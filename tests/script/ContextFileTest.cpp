#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ProgramTestSupport.h"
#include "base/MemoryFile.h"
#include "script/machine/Global.h"
#include "script/machine/SystemFunctions.h"

namespace {

// A memory file that takes no byte at or past a fixed position, as a full disk would.
class CappedFile : public EMemoryFile {
 public:
  explicit CappedFile(uint32_t cap) : cap_(cap) { Create(0); }
  uint32_t Write(const void* buffer, uint32_t count) override {
    uint32_t at = GetPointer();
    uint32_t room = at < cap_ ? cap_ - at : 0;
    return EMemoryFile::Write(buffer, count < room ? count : room);
  }

 private:
  uint32_t cap_;
};

std::vector<uint8_t> Bytes(EMemoryFile& file) {
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// The offset of the first body byte of the record with the id, or 0.
size_t RecordBody(const std::vector<uint8_t>& bytes, const char* id) {
  for (size_t at = 64; at + 16 <= bytes.size(); ++at) {
    if (std::memcmp(bytes.data() + at, id, 8) == 0) return at + 16;
  }
  return 0;
}

void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

class ContextFile : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    InstallSystemFunctions();
    // main: global g = 5; var x = 7, list = [3], r -> g; try { Exit(); r += 1; throw x * g + list[0] }
    // catch (v) { return v + 1 }
    p->e.DeclareGlobal(u"g", new QVTInteger);
    p->Function(u"main");
    p->Enter(u"main").Var(u"g", 3).Int(5).Store().Free();
    p->NewVar(4, u"x").Var(u"x").Int(7).Store().Free();
    p->NewVar(2, u"list").Var(u"list").Int(3).Store(0).Free();
    p->NewVar(1, u"r").Var(u"r").Var(u"g", 3).Call(u"SetReference", 2, 2).Free();
    p->EnterTry("h").Call(u"Exit", 0).Free();
    // After the stop: g += 1 through the Reference, then throw x * g + list[0]
    p->Var(u"r").Int(1).Store(0).Free();
    p->Var(u"x").Var(u"g", 3).Op(2).Var(u"list").Index(0).Op(0).Call(u"", 1).Ret(3);
    p->Label("h").Leave().Enter(u"", {{4, u"v"}}).Var(u"v").Int(1).Op(0).Ret(0);
    // The run stops inside main's Try block, its frames on the stack.
    ASSERT_EQ(Run(), "");
    ASSERT_EQ(ctx->GetState(), qvtStateStopped);
    ASSERT_EQ(ctx->finalResult, nullptr);
    ASSERT_EQ(ctx->valueStack.nameSpaces.GetSize(), 2u);
  }

  std::vector<uint8_t> Saved() {
    EMemoryFile file;
    EXPECT_EQ(file.Create(0), 0);
    EXPECT_EQ(Text(ctx->SaveContext(&file)), "");
    return Bytes(file);
  }

  std::string Load(const std::vector<uint8_t>& bytes) {
    EMemoryFile file;
    file.Open(bytes.data(), uint32_t(bytes.size()));
    return Text(ctx->LoadContext(&file));
  }

  // A new machine over the same image, its globals rebuilt from the declarations.
  void FreshMachine() {
    ctx->Reset(true);
    delete ctx;
    ctx = new QVTContext;
    ASSERT_EQ(ctx->Initialize(image, true), nullptr);
    ASSERT_EQ(GlobalInteger(u"g"), 0);
  }

  std::string Resume() { return Text(ctx->Execute()); }
};

TEST_F(ContextFile, RunResumesInAFreshMachineWithTheSameResult) {
  std::vector<uint8_t> bytes = Saved();
  EXPECT_EQ(std::memcmp(bytes.data() + 16, "Quorvel Script Context", 22), 0);
  uint32_t pointer = ctx->instructionPointer;
  FreshMachine();
  ASSERT_EQ(Load(bytes), "");
  EXPECT_EQ(ctx->instructionPointer, pointer);
  EXPECT_EQ(ctx->GetState(), qvtStateStopped);
  EXPECT_EQ(GlobalInteger(u"g"), 5);
  // The Reference is bound to the new global and the loaded Try handler takes the throw.
  EXPECT_EQ(Resume(), "");
  EXPECT_EQ(IntegerResult(), 7 * 6 + 3 + 1);
  EXPECT_EQ(GlobalInteger(u"g"), 6);
  EXPECT_EQ(ctx->valueStack.elements.GetSize(), 0u);
}

TEST_F(ContextFile, SavedRunningStateLoadsAsRunning) {
  ctx->state.store(qvtStateRunning);
  std::vector<uint8_t> bytes = Saved();
  ctx->state.store(qvtStateStopped);
  FreshMachine();
  ASSERT_EQ(Load(bytes), "");
  EXPECT_EQ(ctx->GetState(), qvtStateRunning);
  ctx->state.store(qvtStateStopped);
}

TEST_F(ContextFile, ShortWritesFailTheSave) {
  size_t full = Saved().size();
  for (uint32_t cap = 0; cap < full; ++cap) {
    CappedFile file(cap);
    EXPECT_NE(ctx->SaveContext(&file), nullptr) << "cap " << cap;
  }
  // A file not opened for creation takes no header.
  std::vector<uint8_t> bytes = Saved();
  EMemoryFile reader;
  reader.Open(bytes.data(), uint32_t(bytes.size()));
  EXPECT_EQ(Text(ctx->SaveContext(&reader)), "ファイルヘッダを書き込めませんでした。");
}

TEST_F(ContextFile, CorruptContextsFailAndLeaveTheOldStateRunnable) {
  const std::vector<uint8_t> good = Saved();
  const size_t context = RecordBody(good, "context ");
  const size_t global = RecordBody(good, "global  ");
  const size_t stack = RecordBody(good, "stack   ");
  const size_t argument = RecordBody(good, "argument");
  ASSERT_TRUE(context != 0 && global != 0 && stack != 0 && argument != 0);
  const uint32_t codeSize = image->codeSize;

  struct Case {
    const char* what;
    void (*spoil)(std::vector<uint8_t>&, size_t at, uint32_t codeSize);
    size_t at;
    const char* error;  // null: any message
  } cases[] = {
      {"signature", [](std::vector<uint8_t>& b, size_t, uint32_t) { b[0] ^= 0xFF; }, 0,
       "ファイルヘッダを読み込めませんでした。"},
      {"pointer past the code", [](std::vector<uint8_t>& b, size_t at, uint32_t n) { PutWord(b, at, n + 1); },
       context, "コンテキストの読み込みに失敗しました。"},
      {"pointer far outside", [](std::vector<uint8_t>& b, size_t at, uint32_t) { PutWord(b, at, 0xFFFFFFF0u); },
       context, "コンテキストの読み込みに失敗しました。"},
      {"running at the end of the code",
       [](std::vector<uint8_t>& b, size_t at, uint32_t n) {
         PutWord(b, at, n);
         PutWord(b, at + 4, 1);
       },
       context, "コンテキストの読み込みに失敗しました。"},
      {"huge global name count", [](std::vector<uint8_t>& b, size_t at, uint32_t) { PutWord(b, at, 0x7FFFFFFFu); },
       global, nullptr},
      {"huge stack count", [](std::vector<uint8_t>& b, size_t at, uint32_t) { PutWord(b, at, 0xFFFFFFFFu); }, stack,
       nullptr},
      {"bad object type", [](std::vector<uint8_t>& b, size_t at, uint32_t) { b[at + 4] = 7; }, stack,
       "オブジェクトの型が不正です。"},
      {"huge argument count", [](std::vector<uint8_t>& b, size_t at, uint32_t) { PutWord(b, at, 0x40000000u); },
       argument, nullptr},
      {"missing argument record", [](std::vector<uint8_t>& b, size_t at, uint32_t) { b[at - 16] = 'X'; }, argument,
       "引数の読み込みに失敗しました。"},
      {"missing stack record", [](std::vector<uint8_t>& b, size_t at, uint32_t) { b[at - 16] = 'X'; }, stack,
       "スタックの読み込みに失敗しました。"},
  };
  auto unchanged = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(ctx->valueStack.nameSpaces.GetSize(), 2u);
    EXPECT_EQ(GlobalInteger(u"g"), 5);
    EXPECT_EQ(ctx->GetState(), qvtStateStopped);
  };
  uint32_t pointer = ctx->instructionPointer;
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.spoil(bytes, c.at, codeSize);
    std::string error = Load(bytes);
    EXPECT_NE(error, "") << c.what;
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error) << c.what;
    }
    EXPECT_EQ(ctx->instructionPointer, pointer) << c.what;
    unchanged(c.what);
  }
  // Cut anywhere, the context fails to load.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> bytes(good.begin(), good.begin() + std::ptrdiff_t(n));
    EXPECT_NE(Load(bytes), "") << "cut at " << n;
    EXPECT_EQ(ctx->instructionPointer, pointer);
  }
  unchanged("cut");
  // A handler address outside the code, written by the machine itself, is refused on load.
  QVTNameSpace* tryScope = ctx->valueStack.nameSpaces.GetAt(1);
  int32_t handler = tryScope->handlerAddress;
  tryScope->handlerAddress = int32_t(codeSize + 100);
  std::vector<uint8_t> badHandler = Saved();
  tryScope->handlerAddress = handler;
  EXPECT_EQ(Load(badHandler), "スタックの読み込みに失敗しました。");
  unchanged("handler");
  // A Reference whose storage path cannot be bound fails once every part was read: the new objects
  // have already gone in and must give way to the old ones again.
  {
    std::vector<uint8_t> bytes = good;
    const uint8_t toGlobal[] = {1, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    size_t at = 0;
    for (size_t i = stack; i + sizeof toGlobal <= argument; ++i) {
      if (std::memcmp(bytes.data() + i, toGlobal, sizeof toGlobal) == 0) at = i;
    }
    ASSERT_NE(at, 0u);
    bytes[at + 1] = 9;
    EXPECT_EQ(Load(bytes), "不正な記憶クラスです。");
    EXPECT_EQ(ctx->instructionPointer, pointer);
    unchanged("unbound reference");
  }
  // The old state still runs to its end.
  EXPECT_EQ(Resume(), "");
  EXPECT_EQ(IntegerResult(), 7 * 6 + 3 + 1);
}

TEST_F(ContextFile, DeepNestingIsRefused) {
  // Argument records of objects inside objects, far deeper than any script builds.
  const std::vector<uint8_t> good = Saved();
  const size_t argument = RecordBody(good, "argument");
  ASSERT_NE(argument, 0u);
  struct Case {
    const char* what;
    std::vector<uint8_t> level;  // one nesting level: the record head of a container of one object
  } cases[] = {
      {"arrays", {2, 1, 0, 0, 0}},
      {"references owning references", {1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"arrays of references", {2, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes(good.begin(), good.begin() + std::ptrdiff_t(argument));
    std::vector<uint8_t> record = {1, 0, 0, 0};  // the transfer array holds one element
    for (uint32_t i = 0; i < 100000; ++i) record.insert(record.end(), c.level.begin(), c.level.end());
    record.push_back(255);
    // The record's head gets the new body length.
    uint64_t length = record.size();
    for (int i = 0; i < 8; ++i) bytes[argument - 8 + i] = uint8_t(length >> (8 * i));
    bytes.insert(bytes.end(), record.begin(), record.end());
    EXPECT_NE(Load(bytes), "");
    EXPECT_EQ(ctx->valueStack.nameSpaces.GetSize(), 2u);
  }
  // Nesting a script can build still loads.
  {
    std::vector<uint8_t> bytes(good.begin(), good.begin() + std::ptrdiff_t(argument));
    std::vector<uint8_t> record = {1, 0, 0, 0};
    for (uint32_t i = 0; i < 100; ++i) record.insert(record.end(), {2, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    record.push_back(255);
    uint64_t length = record.size();
    for (int i = 0; i < 8; ++i) bytes[argument - 8 + i] = uint8_t(length >> (8 * i));
    bytes.insert(bytes.end(), record.begin(), record.end());
    EXPECT_EQ(Load(bytes), "");
    EXPECT_EQ(ctx->transfer.elements.GetSize(), 1u);
    ctx->ClearTransfer();
  }
  EXPECT_EQ(Resume(), "");
  EXPECT_EQ(IntegerResult(), 7 * 6 + 3 + 1);
}

}  // namespace
