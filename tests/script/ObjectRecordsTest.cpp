/*
 * Checks the byte records that a script context writes and reads for objects. Saving goes into a
 * memory file whose bytes are compared with literal records, and loading feeds those bytes back
 * through a second file, so accepted records are tested in both directions. A record starts with
 * one type byte; 255 stands for null and 0 for an object known by its type name. Damaged records
 * and files that take no writes must end in an error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MachineTestSupport.h"
#include "base/MemoryFile.h"
#include "script/machine/Array.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Hash.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/String.h"
#include "script/machine/Structure.h"

namespace {

class ObjectRecords : public MachineTest {
 protected:
  // Copies the bytes out before the local file goes. A file without a buffer gives an empty
  // vector, and the caller sees SaveObject's error only when it passes error.
  std::vector<uint8_t> Saved(QVTObject* object, std::string* error = nullptr) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(0), 0);
    std::string e = Text(ctx->SaveObject(&file, object));
    if (error != nullptr) *error = e;
    const uint8_t* data = file.GetBuffer();
    return data != nullptr ? std::vector<uint8_t>(data, data + file.GetLength()) : std::vector<uint8_t>();
  }
  std::string Loaded(const std::vector<uint8_t>& bytes, QVTObject** object) {
    EMemoryFile file;
    file.Open(bytes.data(), uint32_t(bytes.size()));
    return Text(ctx->LoadObject(&file, object));
  }
};

TEST_F(ObjectRecords, RecordsHaveTheTypeByteTheNameAndTheObjectsData) {
  auto* point = new QVTStructure(u"Pt");
  point->SetMember(u"x", new QVTInteger(3));
  auto* array = new QVTArray;
  array->elements.Add(nullptr);
  array->elements.Add(new QVTInteger(-1));
  // Lengths and integers are little-endian, 4 bytes each. The array record reads as type 2, count
  // 2, then one full record per slot: 255 for the empty one, and 4 followed by FF FF FF FF for -1.
  struct Case {
    const char* what;
    QVTObject* object;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"null", nullptr, {255}},
      {"integer", new QVTInteger(0x01020304), {4, 4, 3, 2, 1}},
      {"string", new QVTString(u"ab"), {6, 2, 0, 0, 0, 'a', 0, 'b', 0}},
      {"array with an empty slot", array, {2, 2, 0, 0, 0, 255, 4, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_EQ(Saved(c.object, &error), c.bytes);
    EXPECT_EQ(error, "");
    QVTObject* back = nullptr;
    EXPECT_EQ(Loaded(c.bytes, &back), "");
    if (c.object == nullptr) {
      EXPECT_EQ(back, nullptr);
    } else {
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->header.type, c.object->header.type);
      // Read back, the object writes the same record again.
      EXPECT_EQ(Saved(back), c.bytes);
    }
    delete back;
    delete c.object;
  }

  // A named object: type 0, its type name, then its own data. It comes back as a structure only
  // while the image defines the type's constructor.
  std::vector<uint8_t> bytes = Saved(point);
  // Type byte, 4-byte length and two 2-byte units make 1 + 4 + 4 = 9 bytes; the member data behind
  // them is covered by the round trip below.
  ASSERT_GE(bytes.size(), 9u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9), (std::vector<uint8_t>{0, 2, 0, 0, 0, 'P', 0, 't', 0}));
  QVTObject* back = nullptr;
  EXPECT_EQ(Loaded(bytes, &back), "オブジェクトを生成できませんでした。");
  EXPECT_EQ(back, nullptr);
  QVTExecutionImage image;
  image.AddFunction(u"Pt::Pt", 0);
  ctx->image = &image;
  std::string error = Loaded(bytes, &back);
  // The image is a local, so the context must let go of it before an ASSERT can leave the test.
  ctx->image = nullptr;
  ASSERT_EQ(error, "");
  ASSERT_NE(SafeCastToQVTStructure(back), nullptr);
  EXPECT_EQ(std::u16string(back->GetTypeName()), u"Pt");
  EXPECT_EQ(Saved(back), bytes);
  delete back;
  delete point;
}

TEST_F(ObjectRecords, BadRecordsFailWithoutAnObject) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"nothing", {}, "オブジェクトの読み込みに失敗しました。"},
      {"type 7", {7}, "オブジェクトの型が不正です。"},
      {"type 254", {254}, "オブジェクトの型が不正です。"},
      {"cut name length", {0, 1, 0}, "オブジェクトの読み込みに失敗しました。"},
      {"name past the end", {0, 3, 0, 0, 0, 'a', 0}, "オブジェクトの読み込みに失敗しました。"},
      {"huge name", {0, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, "オブジェクトの読み込みに失敗しました。"},
      // The object's own error comes up unchanged.
      {"cut integer", {4, 1, 2}, "整数値の読み込みに失敗しました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-null start value shows that a failed load itself writes null to the caller's pointer.
    QVTObject* object = reinterpret_cast<QVTObject*>(uintptr_t(1));
    EXPECT_EQ(Loaded(c.bytes, &object), c.error);
    EXPECT_EQ(object, nullptr);
  }
}

TEST_F(ObjectRecords, ShortWritesFail) {
  EMemoryFile readOnly;
  const uint8_t block[1] = {0};
  readOnly.Open(block, 1);
  QVTInteger value(1);
  // Even null needs its one type byte, so saving it fails here too.
  EXPECT_EQ(Text(ctx->SaveObject(&readOnly, nullptr)), "オブジェクトの保存に失敗しました。");
  EXPECT_EQ(Text(ctx->SaveObject(&readOnly, &value)), "オブジェクトの保存に失敗しました。");
}

}  // namespace
