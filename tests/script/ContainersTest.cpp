#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "script/machine/Containers.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/String.h"

namespace {

std::vector<std::string> g_log;

// A value that logs its death; optionally a container of further values, as an Array is.
class Logged : public QVTObject {
 public:
  explicit Logged(std::string n) : name(std::move(n)) {}
  // Like an Array: the elements go before the object itself.
  ~Logged() override {
    elements.DeleteAll();
    g_log.push_back(name);
  }
  const char16_t* GetTypeName() const override { return u"Logged"; }
  QVTObject* Duplicate() override { return new Logged(name); }
  const char* Move(QVTContext*, QVTObject*) override { return nullptr; }
  const char* UnaryOperate(QVTContext*, int32_t) override { return nullptr; }
  const char* Operate(QVTContext*, int32_t, QVTObject*) override { return nullptr; }
  const char* Compare(QVTContext*, int32_t*, int32_t, QVTObject*) override { return nullptr; }
  std::string name;
  QVTElementArray elements;
};

class NamedAsString : public Logged {
  UVO_DECLARE_CLASS_AS("QVTString")
 public:
  NamedAsString() : Logged("s") {}
};
UVO_IMPLEMENT_CLASS(NamedAsString, Logged)

class Containers : public ScriptRuntimeTest {
 protected:
  void SetUp() override {
    ScriptRuntimeTest::SetUp();
    g_log.clear();
  }
};

std::vector<std::u16string> Tags(const QVTTagArray& a) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < a.GetSize(); ++i) out.push_back(Units(a.GetAt(i)->tag));
  return out;
}

std::string NameAt(const QVTTagArray& a, uint32_t i) { return static_cast<Logged*>(a.GetAt(i)->object)->name; }

TEST_F(Containers, TagArrayKeepsTagsSortedAndReplacesEqualOnes) {
  QVTTagArray a;
  EXPECT_EQ(a.SetElement(EWideString(u"d"), new Logged("d")), 0);
  EXPECT_EQ(a.SetElement(EWideString(u"a"), new Logged("a")), 0);
  EXPECT_EQ(a.SetElement(EWideString(u"b"), new Logged("b")), 1);
  EXPECT_EQ(a.SetElement(EWideString(u"c"), new Logged("c")), 2);
  EXPECT_EQ(a.SetElement(EWideString(u"b"), new Logged("b2")), 1);
  EXPECT_EQ(g_log, std::vector<std::string>{"b"});
  EXPECT_EQ(a.SetElement(EWideString(u"B"), new Logged("B")), 0);
  EXPECT_EQ(a.SetElement(EWideString(u"ab"), new Logged("ab")), 2);
  EXPECT_EQ(Tags(a), (std::vector<std::u16string>{u"B", u"a", u"ab", u"b", u"c", u"d"}));
  EXPECT_EQ(NameAt(a, 3), "b2");
  EXPECT_STREQ(a.GetClassName(), "EPtrArray");

  bool found;
  EXPECT_EQ(a.Search(EWideString(u"c"), false, &found), 4u);
  EXPECT_TRUE(found);
  EXPECT_EQ(a.Search(EWideString(u"bb"), false, &found), 4u);
  EXPECT_FALSE(found);
  EXPECT_EQ(a.Search(EWideString(), false, &found), 0u);
  EXPECT_FALSE(found);
}

TEST_F(Containers, InsertSortedGoesBehindEqualTags) {
  QVTTagArray a;
  for (const char* t : {"a", "b", "d"}) a.InsertSorted(EWideString(t), new Logged(t));
  EXPECT_EQ(a.InsertSorted(EWideString(u"b"), new Logged("b2")), 2);
  EXPECT_EQ(a.InsertSorted(EWideString(u"b"), new Logged("b3")), 3);
  EXPECT_EQ(NameAt(a, 1), "b");
  EXPECT_EQ(NameAt(a, 2), "b2");
  EXPECT_EQ(NameAt(a, 3), "b3");
  EXPECT_TRUE(g_log.empty());
  // An empty tag is a tag too, sorting first.
  EXPECT_EQ(a.InsertSorted(EWideString(), new Logged("empty")), 0);
  EXPECT_EQ(a.GetAt(0)->tag.GetLength(), 0u);
}

TEST_F(Containers, TagArrayDeletesLastFirst) {
  {
    QVTTagArray a;
    for (const char* t : {"a", "b", "c", "d", "e"}) a.SetElement(EWideString(t), new Logged(t));
    a.SetElement(EWideString(u"f"), nullptr);  // a null object is allowed and skipped
    a.RemoveAtDeleting(1, 2);
    EXPECT_EQ(g_log, (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(Tags(a), (std::vector<std::u16string>{u"a", u"d", u"e", u"f"}));
    a.RemoveAtDeleting(3, 100);  // cut to the end
    a.RemoveAtDeleting(9);       // beyond: nothing
    g_log.clear();
  }
  EXPECT_EQ(g_log, (std::vector<std::string>{"e", "d", "a"}));

  QVTTagElement* e = new QVTTagElement(EWideString(u"x"), new Logged("x1"));
  e->SetObject(new Logged("x2"));
  e->SetObject(e->object);  // the same object again is kept
  EXPECT_EQ(g_log.back(), "x1");
  delete e;
  EXPECT_EQ(g_log.back(), "x2");
}

// A record made with its tag in its own block: the tag reads back, survives growing out of the block,
// and the record still goes as one (the sanitizer build checks that nothing is freed twice or lost).
TEST_F(Containers, RecordKeepsItsTagInItsOwnBlock) {
  std::u16string longTag(3000, u'q');
  longTag[2999] = u'z';
  for (const std::u16string& text : {std::u16string(u"key7"), longTag}) {
    QVTTagElement* e = QVTTagElement::New(text.data(), uint32_t(text.size()), new Logged("v"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::u16string(e->tag.GetBuffer(), e->tag.GetLength()), text);
    EXPECT_EQ(e->tag.GetBuffer()[text.size()], 0);
    delete e;
    EXPECT_EQ(g_log.back(), "v");

    // Grown past its units, the tag moves to a buffer of its own with its contents.
    e = QVTTagElement::New(text.data(), uint32_t(text.size()), nullptr);
    ASSERT_NE(e, nullptr);
    char16_t* grown = e->tag.ReserveBuffer(uint32_t(text.size()) + 40);
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(static_cast<void*>(grown), static_cast<void*>(e + 1));
    EXPECT_EQ(std::u16string(grown, e->tag.GetLength()), text);
    grown[text.size()] = u'!';
    e->tag.SetLength(int32_t(text.size()) + 1);
    EXPECT_EQ(std::u16string(e->tag.GetBuffer(), e->tag.GetLength()), text + u"!");
    delete e;
  }

  // No units: an empty tag without a buffer; units to fill come zeroed.
  QVTTagElement* empty = QVTTagElement::New(nullptr, 0, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->tag.GetLength(), 0u);
  EXPECT_EQ(empty->tag.GetBuffer(), nullptr);
  delete empty;
  QVTTagElement* fill = QVTTagElement::New(nullptr, 3, nullptr);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(std::u16string(fill->tag.GetBuffer(), 3), std::u16string(3, u'\0'));
  delete fill;
}

// A copied Integer, Real or String lives in the record's own block: an object of exactly its class
// with the source's value (a String's text in a buffer of its own), independent of it, that
// References find and lose as any other; it goes with the record or when replaced, and while held
// the tag's units stay where they are. Other objects are duplicated as they are. (The sanitizer
// build, whose allocator knows every block, checks that nothing held in place is freed on its own
// and that a held String's text goes with it.)
TEST_F(Containers, CopiedRecordHoldsANumberInItsOwnBlock) {
  std::u16string longTag(300, u'q');
  QVTInteger integer(-7);
  QVTReal real(2.5);
  QVTString word(u"cart", 4);
  QVTString empty;
  const std::vector<QVTObject*> sources = {&integer, &real, &word, &empty};
  for (const std::u16string& text : {std::u16string(), std::u16string(u"x"), std::u16string(u"key7"), longTag}) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    for (QVTObject* source : sources) {
      QVTTagElement* e = QVTTagElement::NewCopy(text.data(), uint32_t(text.size()), source);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(Units(e->tag), text);
      ASSERT_NE(e->object, nullptr);
      ASSERT_NE(e->object, source);
      ASSERT_EQ(typeid(*e->object), typeid(*source));
      if (source == &integer) {
        EXPECT_EQ(static_cast<QVTInteger*>(e->object)->value, -7);
        static_cast<QVTInteger*>(e->object)->value = 3;
        EXPECT_EQ(integer.value, -7);
      } else if (source == &real) {
        EXPECT_EQ(static_cast<QVTReal*>(e->object)->value, 2.5);
      } else {
        // Written on one side only.
        QVTWideString& held = static_cast<QVTString*>(e->object)->text;
        const QVTWideString& from = static_cast<QVTString*>(source)->text;
        EXPECT_EQ(Units(held), Units(from));
        if (from.GetLength() != 0) EXPECT_NE(held.GetBuffer(), from.GetBuffer());
        char16_t* units = held.ReserveBuffer(200);
        ASSERT_NE(units, nullptr);
        std::fill(units, units + 200, u'z');
        held.SetLength(200);
        EXPECT_EQ(Units(word.text), u"cart");
        EXPECT_EQ(empty.text.GetLength(), 0u);
      }
      // The units stay while they tell where the object lies.
      if (!text.empty()) {
        EXPECT_EQ(e->tag.ReserveBuffer(uint32_t(text.size()) + 40), nullptr);
        EXPECT_EQ(Units(e->tag), text);
      }
      // A Reference bound to the held object loses it when the record goes.
      QVTReference* link = new QVTReference;
      link->SetTarget(e->object, nullptr);
      ASSERT_EQ(link->target, e->object);
      delete e;
      EXPECT_EQ(link->target, nullptr);
      delete link;

      // Replaced, the held object goes; the new one is deleted as usual, and the tag may grow again.
      g_log.clear();
      e = QVTTagElement::NewCopy(text.data(), uint32_t(text.size()), source);
      ASSERT_NE(e, nullptr);
      link = new QVTReference;
      link->SetTarget(e->object, nullptr);
      e->SetObject(new Logged("n"));
      EXPECT_EQ(link->target, nullptr);
      delete link;
      char16_t* grown = e->tag.ReserveBuffer(uint32_t(text.size()) + 40);
      ASSERT_NE(grown, nullptr);
      EXPECT_EQ(std::u16string(grown, e->tag.GetLength()), text);
      delete e;
      EXPECT_EQ(g_log, std::vector<std::string>{"n"});

      // Detached, the held object is handed out as one of its own.
      e = QVTTagElement::NewCopy(text.data(), uint32_t(text.size()), source);
      ASSERT_NE(e, nullptr);
      QVTObject* detached = e->DetachObject();
      ASSERT_NE(detached, nullptr);
      EXPECT_EQ(e->object, nullptr);
      EXPECT_EQ(typeid(*detached), typeid(*source));
      delete e;
      delete detached;
    }
  }

  g_log.clear();
  {
    Logged other("o");
    QVTTagElement* copied = QVTTagElement::NewCopy(u"k", 1, &other);
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(copied->object, &other);
    EXPECT_EQ(static_cast<Logged*>(copied->object)->name, "o");
    delete copied;
    EXPECT_EQ(g_log, std::vector<std::string>{"o"});
  }
  QVTTagElement* e = QVTTagElement::NewCopy(u"k", 1, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->object, nullptr);
  delete e;
  g_log.clear();
}

TEST_F(Containers, ElementArrayOwnsItsElements) {
  auto* outer = new Logged("outer");
  auto* inner = new Logged("inner");
  inner->elements.SetAt(0, new Logged("i0"));
  inner->elements.SetAt(1, new Logged("i1"));
  outer->elements.SetAt(0, new Logged("integer"));
  outer->elements.SetAt(3, inner);  // grows with empty slots between
  EXPECT_EQ(outer->elements.GetSize(), 4u);
  EXPECT_EQ(outer->elements.GetAt(1), nullptr);
  EXPECT_STREQ(outer->elements.GetClassName(), "EPtrArray");

  Logged* keep = static_cast<Logged*>(outer->elements.GetAt(0));
  outer->elements.SetAt(0, keep);  // storing the same object again deletes nothing
  EXPECT_TRUE(g_log.empty());
  outer->elements.SetAt(0, new Logged("integer2"));
  EXPECT_EQ(g_log, std::vector<std::string>{"integer"});
  g_log.clear();

  delete outer;
  EXPECT_EQ(g_log, (std::vector<std::string>{"i1", "i0", "inner", "integer2", "outer"}));
  g_log.clear();

  QVTElementArray a;
  for (const char* n : {"0", "1", "2", "3"}) a.Add(new Logged(n));
  EXPECT_TRUE(a.SetSizeDeleting(1));
  EXPECT_EQ(g_log, (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(a.GetSize(), 1u);
  EXPECT_TRUE(a.SetSizeDeleting(3));
  EXPECT_EQ(a.GetAt(2), nullptr);
}

TEST_F(Containers, PoolDeletesOnlyOccupiedSlots) {
  Logged stray("stray");
  {
    QVTObjectPool pool;
    pool.objects[0] = new Logged("p0");
    pool.objects[5] = new Logged("p5");
    pool.objects[2] = &stray;  // a free slot may hold anything: never touched
    pool.mask = (1u << 0) | (1u << 5);
  }
  EXPECT_EQ(g_log, (std::vector<std::string>{"p0", "p5"}));
}

TEST_F(Containers, GuardedCastsByClassName) {
  NamedAsString s;
  Logged other("o");
  EXPECT_EQ(static_cast<void*>(SafeCastToQVTString(&s)), static_cast<void*>(&s));
  EXPECT_EQ(SafeCastToQVTString(&other), nullptr);
  EXPECT_EQ(SafeCastToQVTString(nullptr), nullptr);
  EXPECT_EQ(SafeCastToQVTGlobal(&s), nullptr);
  EXPECT_EQ(SafeCastToQVTStructure(&s), nullptr);
  EXPECT_EQ(SafeCastToERawFile(&s), nullptr);
}

}  // namespace
