// A plug-in library for the environment and plug-in tests, written against the public plug-in header
// only. Built three times: with the entry point that hands out the plug-in table, with an entry point
// that returns no table, and without it (plain exports only).
//
// The table provides the class "Counter": a plug-in object holding an Integer value, with the methods
// Add(n), Get() and Fault(), addition of an Integer, comparison, a copy, four bytes of save data and
// the dump "Counter=<n>". Its methods CallBack(address, n) and CallBackMarked(address, n) call the
// script function at the address through the machine face (the second pushing the return mark
// itself first), CallByName(name, n) through the String method Call; each answers ten times the
// function's result. HeapText() and StaticText() fail with texts from the heap and from a writable
// buffer, Abort() aborts. "Nameless" and "Uncopyable" are Counters whose GetTypeName or Duplicate
// faults. SetFaults makes Attach, Detach or a Counter's Release fault; SetAttachCall has Attach call
// a script function. Exercise* exports drive the
// machine face, the object tables, the per-type tables and the stream table, and answer the line of
// the first check that failed (0: all passed).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "halvet/plugin.h"

#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

QVTContextInterface* g_face = nullptr;
int32_t g_attachCount = 0;
int32_t g_detachCount = 0;
std::map<QVTObjectInterface*, int32_t> g_counters;
void (*g_hostRelease)(QVTObjectInterface*) = nullptr;
bool g_faultAttach = false, g_faultDetach = false, g_faultRelease = false;
// A script function Attach calls, and what it answered.
bool g_attachCalls = false;
uint32_t g_attachCall = 0;
int32_t g_attachResult = -1;

void Fault() {
  volatile int32_t* nowhere = nullptr;
  *nowhere = 4;
}

#define CHECK(condition) \
  do {                   \
    if (!(condition)) return __LINE__; \
  } while (0)

bool Same(const QVTChar16* a, const QVTChar16* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::u16string(a) == std::u16string(b);
}

template <class Table>
Table* Face(QVTObjectInterface* object, const QVTChar16* name) {
  return object != nullptr ? static_cast<Table*>(object->GetInterface(object, name)) : nullptr;
}
// The object a Reference argument stands for; any other argument itself.
QVTObjectInterface* Follow(QVTObjectInterface* object) {
  auto* r = Face<QVTReferenceInterface>(object, u"QVT_REFERENCE_INTERFACE");
  return r != nullptr ? r->GetObject(r) : object;
}
int32_t IntegerOf(QVTObjectInterface* object) {
  auto* t = Face<QVTIntegerInterface>(object, u"QVT_INTEGER_INTERFACE");
  return t != nullptr ? t->Get(t) : -999;
}

// A stream table over a byte vector of the plug-in's own.
struct MemoryStream {
  QVTStreamInterface table;
  std::vector<uint8_t> bytes;
  uint32_t position = 0;
};
MemoryStream* Mem(QVTStreamInterface* self) { return reinterpret_cast<MemoryStream*>(self); }
void MemoryRelease(QVTStreamInterface*) {}
uint32_t MemoryRead(QVTStreamInterface* self, void* to, uint32_t n) {
  MemoryStream* m = Mem(self);
  uint32_t left = uint32_t(m->bytes.size()) - m->position;
  if (n > left) n = left;
  std::memcpy(to, m->bytes.data() + m->position, n);
  m->position += n;
  return n;
}
uint32_t MemoryWrite(QVTStreamInterface* self, const void* from, uint32_t n) {
  MemoryStream* m = Mem(self);
  if (m->bytes.size() < m->position + n) m->bytes.resize(m->position + n);
  std::memcpy(m->bytes.data() + m->position, from, n);
  m->position += n;
  return n;
}
uint32_t MemoryLength(QVTStreamInterface* self) { return uint32_t(Mem(self)->bytes.size()); }
uint32_t MemorySeek(QVTStreamInterface* self, int32_t offset, uint32_t origin) {
  MemoryStream* m = Mem(self);
  int64_t base = origin == 0 ? 0 : origin == 1 ? m->position : int64_t(m->bytes.size());
  m->position = uint32_t(base + offset);
  return m->position;
}
uint32_t MemoryPointer(QVTStreamInterface* self) { return Mem(self)->position; }
int32_t MemoryEnd(QVTStreamInterface* self) {
  Mem(self)->bytes.resize(Mem(self)->position);
  return 0;
}
intptr_t MemoryHandle(QVTStreamInterface*) { return 0; }
void InitMemory(MemoryStream* m) {
  std::memset(&m->table, 0, sizeof m->table);
  m->table = {MemoryRelease, MemoryRead, MemoryWrite, MemoryLength, MemorySeek,
              MemoryPointer, MemoryEnd,  MemoryHandle, nullptr,     0,          {}};
}

// ---- the Counter class ----

QVTObjectInterface* NewCounter(QVTContextInterface* face, int32_t value);

void CounterRelease(QVTObjectInterface* self) {
  g_counters.erase(self);
  if (g_faultRelease) Fault();
  g_hostRelease(self);  // deletes the host object unless the host is destroying it already
}
const QVTChar16* CounterTypeName(QVTObjectInterface*) { return u"Counter"; }
QVTObjectInterface* CounterCast(QVTObjectInterface* self, const QVTChar16* name) {
  return Same(name, u"Counter") ? self : nullptr;
}
QVTObjectInterface* CounterDuplicate(QVTObjectInterface* self) { return NewCounter(g_face, g_counters[self]); }
const char* CounterMove(QVTObjectInterface* self, QVTContextInterface*, QVTObjectInterface* source) {
  int32_t value = source != nullptr && g_counters.count(source) != 0 ? g_counters[source] : IntegerOf(source);
  if (value == -999) return "Counter: not a number";
  g_counters[self] = value;
  source->Release(source);  // a successful assignment owns its source
  return nullptr;
}
const char* CounterUnary(QVTObjectInterface* self, QVTContextInterface*, int32_t code) {
  if (code != 1) return "Counter: unary";
  g_counters[self] = -g_counters[self];
  return nullptr;
}
const char* CounterOperate(QVTObjectInterface* self, QVTContextInterface*, int32_t code, QVTObjectInterface* operand) {
  if (code == 99) {
    volatile int32_t* nowhere = nullptr;
    *nowhere = 1;  // a fault inside the plug-in
  }
  if (code != 0) return "Counter: operator";
  g_counters[self] += IntegerOf(operand);
  operand->Release(operand);
  return nullptr;
}
const char* CounterCompare(QVTObjectInterface* self, QVTContextInterface*, int32_t* result, int32_t code,
                           QVTObjectInterface* operand) {
  if (code != 1) return "Counter: comparison";
  *result = g_counters[self] == IntegerOf(operand) ? -1 : 0;
  return nullptr;
}
const char* CounterMethodIndex(QVTObjectInterface*, QVTContextInterface*, int32_t* index, const QVTChar16* name) {
  static const char16_t* const kNames[] = {u"Add",        u"Get",      u"Fault",      u"CallBack", u"CallBackMarked",
                                           u"CallByName", u"HeapText", u"StaticText", u"Abort"};
  for (int32_t i = 0; i < int32_t(sizeof kNames / sizeof kNames[0]); ++i) {
    if (Same(name, kNames[i])) {
      *index = i;
      return nullptr;
    }
  }
  *index = -1;
  return "Counter: no such method";
}
const char* CounterCall(QVTObjectInterface* self, QVTContextInterface* face, int32_t index,
                        QVTObjectInterface** arguments, int32_t count) {
  if (index == 0) {
    if (count != 2) return "Counter::Add takes one argument";
    QVTObjectInterface* argument = arguments[1];
    // An argument may come as a Reference: follow it.
    if (auto* r = Face<QVTReferenceInterface>(argument, u"QVT_REFERENCE_INTERFACE")) argument = r->GetObject(r);
    int32_t n = IntegerOf(argument);
    if (n == -999) return "Counter::Add takes an Integer";
    g_counters[self] += n;
  } else if (index == 2) {
    Fault();
  } else if (index >= 3 && index <= 5) {
    // A script function called back; its result, popped, comes back ten times over.
    if (count != 3) return "Counter: a call back takes two arguments";
    const char* error = nullptr;
    if (index == 5) {
      QVTObjectInterface* name = Follow(arguments[1]);
      int32_t method = -1;
      if ((error = name->GetMemberFunctionIndex(name, face, &method, u"Call")) != nullptr) return error;
      QVTObjectInterface* list[] = {name, arguments[2]};
      error = name->CallMemberFunction(name, face, method, list, 2);
    } else {
      // The older protocol: the caller pushes the negated instruction pointer as the return mark.
      if (index == 4) face->PushObject(face, face->CreateInteger(face, -int32_t(face->GetInstructionPointer(face))));
      QVTObjectInterface* list[] = {arguments[2]};
      error = face->Call(face, uint32_t(IntegerOf(Follow(arguments[1]))), list, 1);
    }
    if (error != nullptr) return error;
    QVTObjectInterface* result = face->PopObject(face);
    int32_t n = IntegerOf(Follow(result));
    if (result != nullptr) result->Release(result);
    return face->PushObject(face, face->CreateInteger(face, n * 10));
  } else if (index == 6) {
    // The module keeps its last text until it is unloaded.
    static struct HeapText {
      char* text = nullptr;
      ~HeapText() { std::free(text); }
    } heap;
    std::free(heap.text);
    heap.text = strdup("Counter: a text on the heap");
    return heap.text;
  } else if (index == 7) {
    static char text[64];
    std::strcpy(text, "Counter: a text in a buffer");
    return text;
  } else if (index == 8) {
    std::abort();
  }
  return face->PushObject(face, face->CreateInteger(face, g_counters[self]));
}
const QVTChar16* FaultingTypeName(QVTObjectInterface*) {
  Fault();
  return u"never";
}
QVTObjectInterface* FaultingDuplicate(QVTObjectInterface*) {
  Fault();
  return nullptr;
}
const char* CounterSave(QVTObjectInterface* self, QVTStreamInterface* stream, QVTContextInterface*) {
  int32_t value = g_counters[self];
  return stream->Write(stream, &value, 4) == 4 ? nullptr : "Counter: write";
}
const char* CounterLoad(QVTObjectInterface* self, QVTStreamInterface* stream, QVTContextInterface*) {
  int32_t value = 0;
  if (stream->Read(stream, &value, 4) != 4) return "Counter: short data";
  g_counters[self] = value;
  return nullptr;
}
intptr_t CounterDump(QVTObjectInterface* self, QVTStreamInterface* stream, int32_t, QVTContextInterface*) {
  std::string text = "Counter=" + std::to_string(g_counters[self]);
  stream->Write(stream, text.data(), uint32_t(text.size()));
  return 0;
}

QVTObjectInterface* NewCounter(QVTContextInterface* face, int32_t value) {
  QVTObjectInterface* t = face->CreatePluginObject(face);
  if (t == nullptr) return nullptr;
  g_hostRelease = t->Release;
  t->Release = CounterRelease;
  t->GetTypeName = CounterTypeName;
  t->CastByTypeName = CounterCast;
  t->Duplicate = CounterDuplicate;
  t->Move = CounterMove;
  t->UnaryOperate = CounterUnary;
  t->Operate = CounterOperate;
  t->Compare = CounterCompare;
  t->GetMemberFunctionIndex = CounterMethodIndex;
  t->CallMemberFunction = CounterCall;
  t->Save = CounterSave;
  t->Load = CounterLoad;
  t->DumpObject = CounterDump;
  g_counters[t] = value;
  return t;
}

// ---- the entry table ----

void Attach(QVTPluginInterface*, QVTContextInterface* face) {
  ++g_attachCount;
  if (g_faultAttach) Fault();
  g_face = face;
  if (g_attachCalls) {
    const char* error = face->Call(face, g_attachCall, nullptr, 0);
    QVTObjectInterface* result = error == nullptr ? face->PopObject(face) : nullptr;
    g_attachResult = error == nullptr ? IntegerOf(Follow(result)) : -2;
    if (result != nullptr) result->Release(result);
  }
}
void Detach(QVTPluginInterface*, QVTContextInterface*) {
  ++g_detachCount;
  if (g_faultDetach) Fault();
  g_face = nullptr;
}
QVTObjectInterface* CreateObject(QVTPluginInterface*, QVTContextInterface* face, const QVTChar16* name) {
  if (Same(name, u"Counter")) return NewCounter(face, 0);
  if (Same(name, u"Nameless") || Same(name, u"Uncopyable")) {
    QVTObjectInterface* t = NewCounter(face, 0);
    if (Same(name, u"Nameless")) t->GetTypeName = FaultingTypeName;
    if (Same(name, u"Uncopyable")) t->Duplicate = FaultingDuplicate;
    return t;
  }
  if (Same(name, u"Faulty")) {
    volatile int32_t* nowhere = nullptr;
    *nowhere = 3;
  }
  return nullptr;
}

QVTPluginInterface table = {0, Attach, Detach, CreateObject};

}  // namespace

TEST_PLUGIN_EXPORT int32_t PluginAdd(int32_t a, int32_t b) { return a + b; }
// The table's address, so that a test can compare it with what the entry point gave.
TEST_PLUGIN_EXPORT void* PluginTableAddress() { return &table; }
TEST_PLUGIN_EXPORT int32_t AttachCount() { return g_attachCount; }
TEST_PLUGIN_EXPORT int32_t DetachCount() { return g_detachCount; }
TEST_PLUGIN_EXPORT QVTContextInterface* AttachedFace() { return g_face; }
TEST_PLUGIN_EXPORT int32_t CounterCount() { return int32_t(g_counters.size()); }
TEST_PLUGIN_EXPORT void SetAttachCall(int32_t calls, uint32_t address) {
  g_attachCalls = calls != 0;
  g_attachCall = address;
}
TEST_PLUGIN_EXPORT int32_t AttachResult() { return g_attachResult; }
TEST_PLUGIN_EXPORT void SetFaults(int32_t attach, int32_t detach, int32_t release) {
  g_faultAttach = attach != 0;
  g_faultDetach = detach != 0;
  g_faultRelease = release != 0;
}

// Mixed arguments: a value, a double, an Integer variable by reference, a String buffer and a Real
// variable by reference.
TEST_PLUGIN_EXPORT int32_t NativeMix(int32_t a, double b, int32_t* variable, char* text, double* real) {
  int32_t result = a * 1000 + int32_t(b * 10) + *variable;
  *variable += 1;
  *real *= 2;
  std::strcat(text, "+plug");
  return result;
}
TEST_PLUGIN_EXPORT int32_t NativeFault() {
  volatile int32_t* nowhere = nullptr;
  return *nowhere;
}

// The machine face on a machine that runs a script (this is called from one).
TEST_PLUGIN_EXPORT int32_t ExerciseRunning() {
  QVTContextInterface* f = g_face;
  CHECK(f != nullptr);
  CHECK(f->GetState(f) == 1);
  CHECK(f->SetState(f, 1) == 1);
  uint32_t ip = f->GetInstructionPointer(f);
  CHECK(ip != 0);
  f->SetInstructionPointer(f, ip);
  CHECK(f->GetInstructionPointer(f) == ip);
  QVTObjectInterface* stack = f->GetStackObject(f);
  auto* stackArray = Face<QVTArrayInterface>(stack, u"QVT_ARRAY_INTERFACE");
  CHECK(stackArray != nullptr);
  uint32_t height = stackArray->GetLength(stackArray);
  QVTObjectInterface* seven = f->CreateInteger(f, 7);
  CHECK(f->PushObject(f, seven) == nullptr);
  CHECK(stackArray->GetLength(stackArray) == height + 1);
  CHECK(f->PopObject(f) == seven);
  seven->Release(seven);
  CHECK(f->GetGlobalObject(f) != nullptr && f->GetDataObject(f) != nullptr);
  CHECK(Face<QVTArrayInterface>(f->GetGlobalObject(f), u"QVT_ARRAY_INTERFACE") != nullptr);
  return 0;
}

// The value tables and the object tables of host objects; called while the machine is stopped.
TEST_PLUGIN_EXPORT int32_t ExerciseValues() {
  QVTContextInterface* f = g_face;
  CHECK(f != nullptr);
  // Integer, Real, String, Reference.
  QVTObjectInterface* i = f->CreateInteger(f, 41);
  CHECK(i->GetInterface(i, u"qvt_object") == i && i->GetInterface(i, u"QVT_UNKNOWN") == nullptr);
  CHECK(Same(i->GetTypeName(i), u"Integer"));
  auto* it = Face<QVTIntegerInterface>(i, u"QVT_INTEGER_INTERFACE");
  CHECK(it != nullptr && QVTTypeTableOwner(it) == QVTObjectOwner(i));
  it->Set(it, it->Get(it) + 1);
  CHECK(IntegerOf(i) == 42);
  QVTObjectInterface* r = f->CreateReal(f, 2.5);
  auto* rt = Face<QVTRealInterface>(r, u"QVT_REAL_INTERFACE");
  CHECK(rt != nullptr && rt->Get(rt) == 2.5);
  rt->Set(rt, -0.25);
  CHECK(rt->Get(rt) == -0.25);
  QVTObjectInterface* s = f->CreateString(f, u"abc");
  auto* st = Face<QVTStringInterface>(s, u"QVT_STRING_INTERFACE");
  CHECK(st != nullptr && Same(st->GetText(st), u"abc"));
  QVTChar16* buffer = st->GetBuffer(st, 5);
  std::memcpy(buffer, u"hello", 10);
  st->ReleaseBuffer(st, 5);
  CHECK(Same(st->GetText(st), u"hello"));
  QVTObjectInterface* empty = f->CreateString(f, nullptr);
  CHECK(Same(Face<QVTStringInterface>(empty, u"QVT_STRING_INTERFACE")->GetText(
                 Face<QVTStringInterface>(empty, u"QVT_STRING_INTERFACE")), u"") ||
        Face<QVTStringInterface>(empty, u"QVT_STRING_INTERFACE")->GetText(
            Face<QVTStringInterface>(empty, u"QVT_STRING_INTERFACE")) == nullptr);
  empty->Release(empty);
  QVTObjectInterface* ref = f->CreateReference(f, i);
  auto* reft = Face<QVTReferenceInterface>(ref, u"QVT_REFERENCE_INTERFACE");
  CHECK(reft != nullptr && reft->GetObject(reft) == i);
  reft->SetReference(reft, s, f);
  CHECK(reft->GetObject(reft) == s);
  QVTObjectInterface* unbound = f->CreateReference(f, nullptr);
  CHECK(Face<QVTReferenceInterface>(unbound, u"QVT_REFERENCE_INTERFACE")->GetObject(
            Face<QVTReferenceInterface>(unbound, u"QVT_REFERENCE_INTERFACE")) == nullptr);
  unbound->Release(unbound);

  // The object entries of a host object.
  CHECK(i->CastByTypeName(i, u"Integer") == i && i->CastByTypeName(i, u"Real") == nullptr);
  QVTObjectInterface* copy = i->Duplicate(i);
  CHECK(copy != nullptr && copy != i && IntegerOf(copy) == 42);
  CHECK(copy->Move(copy, f, f->CreateInteger(f, 5)) == nullptr && IntegerOf(copy) == 5);
  CHECK(copy->UnaryOperate(copy, f, 1) == nullptr && IntegerOf(copy) == -5);
  CHECK(copy->Operate(copy, f, 0, f->CreateInteger(f, 8)) == nullptr && IntegerOf(copy) == 3);
  int32_t truth = 0;
  CHECK(copy->Compare(copy, f, &truth, 1, i) == nullptr && truth == 0);
  CHECK(copy->Compare(copy, f, &truth, 2, i) == nullptr && truth != 0);
  int32_t method = -1;
  CHECK(s->GetMemberFunctionIndex(s, f, &method, u"GetLength") == nullptr && method >= 0);
  QVTObjectInterface* self[] = {s};
  CHECK(s->CallMemberFunction(s, f, method, self, 1) == nullptr);
  QVTObjectInterface* length = f->PopObject(f);
  CHECK(IntegerOf(length) == 5);
  length->Release(length);
  CHECK(s->GetMemberFunctionIndex(s, f, &method, u"NoSuchMethod") != nullptr);
  CHECK(i->LinkChildren(i) == 0);
  i->DetachAllReference(i, f);
  CHECK(i->CommitAllReference(i, f) == nullptr);

  // Save, Load and DumpObject through a stream of the plug-in's own.
  MemoryStream m;
  InitMemory(&m);
  CHECK(i->Save(i, &m.table, f) == nullptr && m.bytes.size() == 4 && m.bytes[0] == 42);
  m.position = 0;
  CHECK(copy->Load(copy, &m.table, f) == nullptr && IntegerOf(copy) == 42);
  MemoryStream dump;
  InitMemory(&dump);
  CHECK(i->DumpObject(i, &dump.table, 0, f) == 0);
  CHECK(std::string(dump.bytes.begin(), dump.bytes.end()) == "42");

  // Array: the table entries, element access and a method that keeps its argument.
  int32_t constructor = 0;
  QVTObjectInterface* a = f->CreateObject(f, 0, u"Array", &constructor);
  CHECK(a != nullptr && constructor == -1);
  auto* at = Face<QVTArrayInterface>(a, u"QVT_ARRAY_INTERFACE");
  CHECK(at != nullptr && at->GetLength(at) == 0);
  at->Insert(at, 0, f->CreateInteger(f, 1));
  at->Insert(at, 1, f->CreateInteger(f, 2));
  at->Swap(at, 0, 1);
  CHECK(at->GetLength(at) == 2 && IntegerOf(a->GetElement(a, 0)) == 2 && at->IsEmpty(at, 1) == 0);
  QVTObjectInterface* stored = a->SetElement(a, 3, f->CreateInteger(f, 9));
  CHECK(stored == a->GetElement(a, 3) && IntegerOf(stored) == 9 && at->IsEmpty(at, 2) != 0);
  QVTObjectInterface* detached = at->Detach(at, 3);
  CHECK(IntegerOf(detached) == 9 && a->GetElement(a, 3) == nullptr);
  detached->Release(detached);
  at->Remove(at, 0, 1);
  CHECK(at->GetLength(at) >= 1 && IntegerOf(a->GetElement(a, 0)) == 1);
  int32_t index = -1;
  QVTObjectInterface* key = f->CreateInteger(f, 0);
  CHECK(a->GetElementIndex(a, &index, key) == nullptr && index == 0);
  key->Release(key);
  // Insert keeps the argument: from then on the array owns it.
  QVTObjectInterface* kept = f->CreateInteger(f, 77);
  QVTObjectInterface* position = f->CreateInteger(f, 0);
  CHECK(a->GetMemberFunctionIndex(a, f, &method, u"Insert") == nullptr);
  QVTObjectInterface* insertArguments[] = {a, position, kept};
  CHECK(a->CallMemberFunction(a, f, method, insertArguments, 3) == nullptr);
  QVTObjectInterface* insertResult = f->PopObject(f);
  if (insertResult != nullptr) insertResult->Release(insertResult);
  CHECK(a->GetElement(a, 0) == kept && IntegerOf(kept) == 77);
  position->Release(position);

  // Hash.
  QVTObjectInterface* h = f->CreateObject(f, 3, nullptr, nullptr);
  auto* ht = Face<QVTHashInterface>(h, u"QVT_HASH_INTERFACE");
  CHECK(ht != nullptr && ht->GetLength(ht) == 0 && ht->GetElement(ht, u"k") == nullptr);
  QVTObjectInterface* tag = f->CreateString(f, u"k");
  CHECK(h->GetElementIndex(h, &index, tag) == nullptr);
  tag->Release(tag);
  h->SetElement(h, index, f->CreateInteger(f, 5));
  CHECK(ht->GetLength(ht) == 1 && IntegerOf(ht->GetElement(ht, u"k")) == 5);
  QVTObjectInterface* name = ht->GetTagName(ht, 0);
  CHECK(Same(Face<QVTStringInterface>(name, u"QVT_STRING_INTERFACE")->GetText(
                 Face<QVTStringInterface>(name, u"QVT_STRING_INTERFACE")), u"k"));
  name->Release(name);
  ht->Remove(ht, u"k");
  CHECK(ht->GetLength(ht) == 0);
  h->SetElement(h, 0, nullptr);
  ht->RemoveAll(ht);
  ht->SetDefaultElement(ht, f->CreateInteger(f, 0));

  // Object records through the stream.
  MemoryStream records;
  InitMemory(&records);
  CHECK(f->SaveObject(f, &records.table, nullptr) == nullptr && records.bytes.size() == 1 &&
        records.bytes[0] == 255);
  CHECK(f->SaveObject(f, &records.table, i) == nullptr);
  records.position = 0;
  QVTObjectInterface* loaded = reinterpret_cast<QVTObjectInterface*>(1);
  CHECK(f->LoadObject(f, &records.table, &loaded) == nullptr && loaded == nullptr);
  CHECK(f->LoadObject(f, &records.table, &loaded) == nullptr && IntegerOf(loaded) == 42);
  loaded->Release(loaded);
  QVTObjectInterface* untouched = reinterpret_cast<QVTObjectInterface*>(1);
  CHECK(f->LoadObject(f, &records.table, &untouched) != nullptr && untouched == reinterpret_cast<QVTObjectInterface*>(1));

  for (QVTObjectInterface* o : {i, r, s, ref, copy, a, h}) o->Release(o);
  return 0;
}

// Files through the machine, and the machine's threads entries; the machine is stopped.
TEST_PLUGIN_EXPORT int32_t ExerciseFiles(const QVTChar16* name) {
  QVTContextInterface* f = g_face;
  CHECK(f != nullptr);
  CHECK(f->OpenFile(f, u"no-such-file.bin", 2) == nullptr);
  QVTStreamInterface* out = f->OpenFile(f, name, 1 | 4);
  CHECK(out != nullptr && out->owned == 1 && out->file != nullptr);
  CHECK(out->Write(out, "abcdef", 6) == 6 && out->GetLength(out) == 6);
  CHECK(out->Seek(out, -2, 2) == 4 && out->GetPointer(out) == 4);
  CHECK(out->SetEndOfFile(out) == 0 && out->GetLength(out) == 4);
  CHECK(out->GetFileHandle(out) > 0);
  out->Release(out);
  QVTStreamInterface* in = f->OpenFile(f, name, 2);
  CHECK(in != nullptr);
  char text[8] = {};
  CHECK(in->Read(in, text, 8) == 4 && std::string(text) == "abcd");
  in->Release(in);

  CHECK(f->Lock(f, 0) == 0);
  CHECK(f->Unlock(f) == 0);
  CHECK(f->Suspend(f, 0) == 1);  // a stopped machine is not parked
  CHECK(f->Resume(f) == 0);
  f->CreateSoundServer(f);
  f->CreateDrawImage(f);
  return 0;
}

// The whole machine saved into a stream of the plug-in's own and loaded back.
TEST_PLUGIN_EXPORT int32_t ExerciseContext() {
  QVTContextInterface* f = g_face;
  CHECK(f != nullptr);
  MemoryStream m;
  InitMemory(&m);
  CHECK(f->SaveContext(f, &m.table) == nullptr && !m.bytes.empty());
  m.position = 0;
  CHECK(f->LoadContext(f, &m.table) == nullptr);
  MemoryStream bad;
  InitMemory(&bad);
  bad.bytes.assign(8, 0);
  CHECK(f->LoadContext(f, &bad.table) != nullptr);
  return 0;
}

// A host method called through the object table with a wrong argument count (which 0) or a wrong
// argument type (which 1): the host's text.
TEST_PLUGIN_EXPORT const char* WrongArguments(int32_t which) {
  QVTContextInterface* f = g_face;
  QVTObjectInterface* a = f->CreateObject(f, 2, nullptr, nullptr);
  int32_t method = -1;
  a->GetMemberFunctionIndex(a, f, &method, u"Insert");
  QVTObjectInterface* position = which == 0 ? f->CreateInteger(f, 0) : f->CreateString(f, u"x");
  QVTObjectInterface* value = f->CreateInteger(f, 1);
  QVTObjectInterface* arguments[] = {a, position, value};
  const char* error = a->CallMemberFunction(a, f, method, arguments, which == 0 ? 2 : 3);
  // A failed call kept nothing: every argument is still the plug-in's.
  for (QVTObjectInterface* o : {position, value, a}) o->Release(o);
  return error;
}

// Calls the script function at the address with two arguments of the plug-in's; the error text.
TEST_PLUGIN_EXPORT const char* CallScript(uint32_t address, int32_t* unchanged) {
  QVTContextInterface* f = g_face;
  QVTObjectInterface* a = f->CreateInteger(f, 6);
  QVTObjectInterface* b = f->CreateInteger(f, 7);
  QVTObjectInterface* arguments[] = {a, nullptr, b};
  const char* error = f->Call(f, address, arguments, 3);
  *unchanged = IntegerOf(a) == 6 && IntegerOf(b) == 7;
  a->Release(a);
  b->Release(b);
  return error;
}

#ifdef TEST_PLUGIN_WITH_ENTRY_POINT
TEST_PLUGIN_EXPORT void* QVT_PLUGIN_ENTRYPOINT() { return &table; }
#endif
#ifdef TEST_PLUGIN_WITH_NULL_ENTRY_POINT
TEST_PLUGIN_EXPORT void* QVT_PLUGIN_ENTRYPOINT() { return nullptr; }
#endif
