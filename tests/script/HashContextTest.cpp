// A Hash of many members in the machine's saved context: the members come back in the same order
// with the same objects, a Reference bound to one of them far inside the table is bound to the same
// member again, and saving once more gives the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ProgramTestSupport.h"
#include "base/MemoryFile.h"
#include "script/machine/Hash.h"
#include "script/machine/Reference.h"

namespace {

using HashContext = ProgramTest;

std::vector<uint8_t> SavedContext(QVTContext* ctx) {
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), 0);
  const char* error = ctx->SaveContext(&file);
  EXPECT_EQ(error, nullptr) << error;
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

std::u16string TagAt(const QVTHash& hash, uint32_t i) {
  const QVTTagElement* m = hash.members.GetAt(i);
  return m != nullptr && m->tag.GetLength() != 0 ? std::u16string(m->tag.GetBuffer(), m->tag.GetLength()) : u"";
}

TEST_F(HashContext, ALargeTableAndAReferenceIntoItComeBack) {
  p->e.DeclareGlobal(u"table", new QVTHash);
  p->e.DeclareGlobal(u"r", new QVTReference);
  p->Function(u"main");
  p->Enter(u"main").Int(1).Ret(0);
  ASSERT_EQ(Run(), "");
  auto* table = static_cast<QVTHash*>(Global(u"table"));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->header.type, qvtObjectHash);
  // Unordered keys that share a long beginning and differ in their last units; some members empty
  // (made by element access), some equal tags twice.
  std::mt19937 random(5);
  std::vector<uint32_t> order(3000);
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  for (uint32_t n : order) {
    std::u16string tag = u"world/region/" + std::u16string(1, char16_t(u'a' + n % 5)) +
                         u"/cell" + std::u16string(1, char16_t(u'0' + n / 100 % 10)) +
                         std::u16string(1, char16_t(u'0' + n / 10 % 10)) + std::u16string(1, char16_t(u'0' + n % 10));
    if (n % 9 == 0) {
      int32_t index;
      ASSERT_EQ(table->GetTagIndex(&index, tag.data(), uint32_t(tag.size())), nullptr);
    } else {
      ASSERT_GE(table->InsertMember(tag.data(), uint32_t(tag.size()), new QVTInteger(int32_t(n))), 0);
    }
    if (n % 250 == 1) {
      ASSERT_GE(table->InsertMember(tag.data(), uint32_t(tag.size()), new QVTInteger(-int32_t(n))), 0);
    }
  }
  // Removed here and there, so that positions move.
  for (uint32_t at = 7; at < table->members.GetSize(); at += 97) table->members.RemoveAtDeleting(at);
  const uint32_t bound = table->members.GetSize() * 3 / 4 + 1;
  while (table->members.GetAt(bound)->object == nullptr) table->SetElement(int32_t(bound), new QVTInteger(77));
  static_cast<QVTReference*>(Global(u"r"))->SetTarget(table->members.GetAt(bound)->object, ctx);

  std::vector<std::pair<std::u16string, int32_t>> expected;
  for (uint32_t i = 0; i < table->members.GetSize(); ++i) {
    const QVTObject* object = table->members.GetAt(i)->object;
    expected.push_back({TagAt(*table, i), object != nullptr ? static_cast<const QVTInteger*>(object)->value : INT32_MIN});
  }
  const std::vector<uint8_t> bytes = SavedContext(ctx);

  ctx->Reset(true);
  delete ctx;
  ctx = new QVTContext;
  ASSERT_EQ(ctx->Initialize(image, true), nullptr);
  EMemoryFile file;
  file.Open(bytes.data(), uint32_t(bytes.size()));
  const char* error = ctx->LoadContext(&file);
  ASSERT_EQ(error, nullptr) << error;

  auto* loaded = static_cast<QVTHash*>(Global(u"table"));
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->members.GetSize(), expected.size());
  for (uint32_t i = 0; i < expected.size(); ++i) {
    const QVTObject* object = loaded->members.GetAt(i)->object;
    ASSERT_EQ(TagAt(*loaded, i), expected[i].first) << i;
    ASSERT_EQ(object != nullptr ? static_cast<const QVTInteger*>(object)->value : INT32_MIN, expected[i].second) << i;
  }
  // Look-ups find what the loaded order holds.
  for (uint32_t i = 0; i < expected.size(); i += 13) {
    const int32_t at = loaded->FindMember(expected[i].first.data(), uint32_t(expected[i].first.size()));
    ASSERT_GE(at, 0);
    EXPECT_EQ(TagAt(*loaded, uint32_t(at)), expected[i].first);
  }
  EXPECT_EQ(static_cast<QVTReference*>(Global(u"r"))->target, loaded->members.GetAt(bound)->object);
  EXPECT_EQ(SavedContext(ctx), bytes);
}

}  // namespace
