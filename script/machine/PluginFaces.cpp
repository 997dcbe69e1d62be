// The machine face, the stream tables, the standard "QVT_OBJECT" entries and the plug-in object.
#include "script/machine/PluginFaces.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/ErrorCode.h"
#include "base/GlobalAllocator.h"
#include "base/MemoryFile.h"
#include "base/PtrArray.h"
#include "base/RawFile.h"
#include "base/StreamBuffer.h"
#include "base/String.h"
#include "base/Trace.h"
#include "platform/CodePage.h"
#include "platform/Fault.h"
#include "platform/Module.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Real.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/String.h"

namespace {

// The process-wide mixer with the system's own settings, and the presenter.
const QVTPluginServices standardServices = {[] { CreateSoundServer(500, 33, 44100, 2, 16); },
                                            [] { CreateDrawImage(); }};
// Holds only the address of the service set, without a copy, so a set given to SetPluginServices
// must stay alive as long as it is installed. Being atomic, it can be swapped on one thread while
// another loads it.
std::atomic<const QVTPluginServices*> g_services{&standardServices};

// Padding byte 0 of a stream table marks one lent for a single call: Release frees no table then.
constexpr uint8_t kLentMark = 1;

}  // namespace

// Null puts the standard set back, so the stored pointer is never null after this call.
void SetPluginServices(const QVTPluginServices* services) {
  g_services.store(services != nullptr ? services : &standardServices);
}

// ---- crossing the boundary ----------------------------------------------------------------------

QVTObjectInterface* TableOfObject(QVTObject* object) {
  // Null comes back both for a null object and for an object whose record is missing. Callers that
  // must tell the two apart test for a non-null object with a null table, and then treat it as
  // memory running out.
  if (object == nullptr) return nullptr;
  QVTObjectInterfaceRecord* record = object->GetPluginRecord();
  return record != nullptr ? reinterpret_cast<QVTObjectInterface*>(record->table) : nullptr;
}

// The table is embedded in its record, so stepping back by the field's offset finds the record and
// from there the owner. This works only for a table that really lies inside a
// QVTObjectInterfaceRecord; a table built anywhere else would make this read unrelated memory. The
// result is also null once the owner's destructor has cleared the owner field.
QVTObject* ObjectOfTable(QVTObjectInterface* table) {
  if (table == nullptr) return nullptr;
  return reinterpret_cast<QVTObjectInterfaceRecord*>(reinterpret_cast<char*>(table) -
                                                     offsetof(QVTObjectInterfaceRecord, table))
      ->owner;
}

// The same step back as in ObjectOfTable, from the face to the machine stored beside it. The face
// must therefore be the one GetPluginInterface returned, never a copy of its table.
QVTContext* MachineOfFace(QVTContextInterface* face) {
  if (face == nullptr) return nullptr;
  return reinterpret_cast<QVTContextInterfaceRecord*>(reinterpret_cast<char*>(face) -
                                                      offsetof(QVTContextInterfaceRecord, table))
      ->machine;
}

// ---- stream tables ------------------------------------------------------------------------------

namespace {

UVOFileObject* FileOf(QVTStreamInterface* self) { return static_cast<UVOFileObject*>(self->file); }

// An owned file goes with its table, a borrowed one is only forgotten. The fields are cleared
// before the table is freed because a lent table outlives this call: StreamCall and DumpObject
// look at owned and file afterwards and must find nothing left to delete.
void StreamRelease(QVTStreamInterface* self) {
  if (self->owned != 0) delete FileOf(self);
  self->file = nullptr;
  self->owned = 0;
  if (self->padding[0] != kLentMark) GlobalFree(self);
}
// A lent table may still be used after its Release, with a null file; reading, writing, seeking
// and the length and position queries then answer 0 instead of reaching for the file.
uint32_t StreamRead(QVTStreamInterface* self, void* destination, uint32_t count) {
  return self->file != nullptr ? FileOf(self)->Read(destination, count) : 0;
}
uint32_t StreamWrite(QVTStreamInterface* self, const void* source, uint32_t count) {
  return self->file != nullptr ? FileOf(self)->Write(source, count) : 0;
}
uint32_t StreamGetLength(QVTStreamInterface* self) { return self->file != nullptr ? FileOf(self)->GetLength() : 0; }
uint32_t StreamSeek(QVTStreamInterface* self, int32_t offset, uint32_t origin) {
  return self->file != nullptr ? FileOf(self)->Seek(offset, int32_t(origin)) : 0;
}
uint32_t StreamGetPointer(QVTStreamInterface* self) { return self->file != nullptr ? FileOf(self)->GetPointer() : 0; }
// Without a file nothing was cut: that is a failure.
int32_t StreamSetEndOfFile(QVTStreamInterface* self) {
  return self->file != nullptr ? FileOf(self)->SetEndOfFile() : 1;
}
// The class is checked by name before the downcast, since only an ERawFile has a system handle. A
// memory file or any other kind gives 0, which the plug-in must take as no handle.
intptr_t StreamGetFileHandle(QVTStreamInterface* self) {
  if (self->file == nullptr || !FileOf(self)->IsKindOf("ERawFile")) return 0;
  return intptr_t(static_cast<ERawFile*>(FileOf(self))->GetHandle());
}

void FillStream(QVTStreamInterface* table, UVOFileObject* file, bool owned) {
  // Clearing the whole table also clears the padding, so a table is unmarked, and thus freed by
  // its Release, until the lent mark is set after this call.
  std::memset(table, 0, sizeof *table);
  table->Release = StreamRelease;
  table->Read = StreamRead;
  table->Write = StreamWrite;
  table->GetLength = StreamGetLength;
  table->Seek = StreamSeek;
  table->GetPointer = StreamGetPointer;
  table->SetEndOfFile = StreamSetEndOfFile;
  table->GetFileHandle = StreamGetFileHandle;
  table->file = file;
  table->owned = owned ? 1 : 0;
}

}  // namespace

// On null the file has not been taken over, even when owned was asked for, and the caller still
// has to delete it, as FaceOpenFile does.
QVTStreamInterface* NewStreamInterface(UVOFileObject* file, bool owned) {
  auto* table = static_cast<QVTStreamInterface*>(GlobalAllocate(sizeof(QVTStreamInterface), UVO_HEAP_ZERO_FILL));
  if (table != nullptr) FillStream(table, file, owned);
  return table;
}

// For a table the caller keeps in its own storage, such as a local variable. The mark has to
// follow FillStream, which zeroes the padding; without it StreamRelease would pass that storage to
// GlobalFree.
void InitLentStreamInterface(QVTStreamInterface* table, UVOFileObject* file) {
  FillStream(table, file, false);
  table->padding[0] = kLentMark;
}

// The copy works on the same stream table, so a read or seek through either one goes to the same
// underlying stream.
UVOFileObject* QVTPluginFile::Duplicate() { return new QVTPluginFile(stream_, openFlags_); }
// This and the methods below call straight through the plug-in's table without testing it, so the
// stream must be non-null and have these entries filled in.
uint32_t QVTPluginFile::Read(void* buffer, uint32_t count) { return stream_->Read(stream_, buffer, count); }
uint32_t QVTPluginFile::Write(const void* buffer, uint32_t count) { return stream_->Write(stream_, buffer, count); }
uint32_t QVTPluginFile::GetLength() { return stream_->GetLength(stream_); }
uint32_t QVTPluginFile::Seek(int32_t offset, int32_t origin) { return stream_->Seek(stream_, offset, uint32_t(origin)); }
uint32_t QVTPluginFile::GetPointer() { return stream_->GetPointer(stream_); }
int32_t QVTPluginFile::SetEndOfFile() { return stream_->SetEndOfFile(stream_); }

// ---- the machine face ---------------------------------------------------------------------------

namespace {

// Short forms for crossing the boundary in the entries below. Each passes null on as null, so an
// absent object argument reaches the machine as a null object.
QVTContext* M(QVTContextInterface* self) { return MachineOfFace(self); }
QVTObject* O(QVTObjectInterface* table) { return ObjectOfTable(table); }
QVTObjectInterface* T(QVTObject* object) { return TableOfObject(object); }

int32_t FaceGetState(QVTContextInterface* self) { return M(self)->GetState(); }
int32_t FaceSetState(QVTContextInterface* self, int32_t state) { return M(self)->SetState(state); }
uint32_t FaceGetInstructionPointer(QVTContextInterface* self) { return M(self)->instructionPointer; }
void FaceSetInstructionPointer(QVTContextInterface* self, uint32_t value) { M(self)->instructionPointer = value; }
int32_t FaceLock(QVTContextInterface* self, uint32_t timeoutMs) { return M(self)->Lock(timeoutMs); }
// The machine's Unlock reports nothing while the table's entry needs a status, so the answer is a
// constant 0; Resume below does the same.
int32_t FaceUnlock(QVTContextInterface* self) {
  M(self)->Unlock();
  return 0;
}
int32_t FaceSuspend(QVTContextInterface* self, uint32_t timeoutMs) { return M(self)->Suspend(timeoutMs); }
int32_t FaceResume(QVTContextInterface* self) {
  M(self)->Resume();
  return 0;
}

const char* FaceCall(QVTContextInterface* self, uint32_t address, QVTObjectInterface** objects, int32_t count) {
  EPtrArray list;
  for (int32_t i = 0; objects != nullptr && i < count; ++i) {
    // Null entries are left out, not passed on, so later arguments move up: three entries holding
    // A, null and B give the called code two arguments, A and B.
    if (QVTObject* object = O(objects[i])) {
      if (list.Add(object) < 0) return "メモリが不足しています。";
    }
  }
  // Made while the machine runs (from a member function, an export, an Attach through AddModule), the
  // call is a nested run that comes back to where the running code stands.
  const char* error = M(self)->CallNested(address, &list);
  // The machine copied the arguments; the objects stay the plug-in's.
  list.RemoveAll();
  return error;
}

const char* FacePushObject(QVTContextInterface* self, QVTObjectInterface* object) {
  return M(self)->PushObject(O(object));
}
// The popped object leaves the machine and is the plug-in's from here on. Null means either that
// nothing was popped or that no table could be made.
QVTObjectInterface* FacePopObject(QVTContextInterface* self) {
  QVTObject* object = M(self)->PopObject();
  QVTObjectInterface* table = T(object);
  if (object != nullptr && table == nullptr) delete object;  // it could not be handed out
  return table;
}

QVTStreamInterface* FaceOpenFile(QVTContextInterface* self, const QVTChar16* name, uint32_t flags) {
  UVOFileObject* file = M(self)->OpenFile(name, flags);
  if (file == nullptr) return nullptr;
  // The table owns the file, so the plug-in's single Release call closes both. If the table cannot
  // be made, the file is deleted here because nothing else refers to it.
  QVTStreamInterface* table = NewStreamInterface(file, true);
  if (table == nullptr) delete file;
  return table;
}

// The wrapper exists only for this call, so the machine must be done with the file when
// SaveContext returns. The same holds for the three entries that follow.
const char* FaceSaveContext(QVTContextInterface* self, QVTStreamInterface* stream) {
  QVTPluginFile file(stream, QVTPluginFile::kSaveMode);
  return M(self)->SaveContext(&file);
}
const char* FaceLoadContext(QVTContextInterface* self, QVTStreamInterface* stream) {
  QVTPluginFile file(stream, QVTPluginFile::kLoadMode);
  return M(self)->LoadContext(&file);
}
const char* FaceSaveObject(QVTContextInterface* self, QVTStreamInterface* stream, QVTObjectInterface* object) {
  QVTPluginFile file(stream, QVTPluginFile::kSaveMode);
  return M(self)->SaveObject(&file, O(object));
}
// The slot is written only on success, so after an error the plug-in must not read it. With no
// slot to receive it, a loaded object is deleted here, since nobody else would own it.
const char* FaceLoadObject(QVTContextInterface* self, QVTStreamInterface* stream, QVTObjectInterface** slot) {
  QVTPluginFile file(stream, QVTPluginFile::kLoadMode);
  QVTObject* object = nullptr;
  const char* error = M(self)->LoadObject(&file, &object);
  if (error == nullptr && slot != nullptr) {
    QVTObjectInterface* table = T(object);
    if (object != nullptr && table == nullptr) {
      delete object;
      return "メモリが不足しています。";
    }
    *slot = table;
  } else if (error == nullptr) {
    delete object;
  }
  return error;
}

QVTObjectInterface* FaceCreateObject(QVTContextInterface* self, int32_t type, const QVTChar16* typeName,
                                     int32_t* constructor) {
  // Preset so that the plug-in can tell a class without a constructor from one with an address.
  // The value is handed over even when no object was made, so the returned table has to be checked
  // first.
  uint32_t address = kNoConstructor;
  QVTObject* object = M(self)->CreateObject(type, typeName, &address);
  if (constructor != nullptr) *constructor = int32_t(address);
  QVTObjectInterface* table = T(object);
  if (object != nullptr && table == nullptr) delete object;
  return table;
}

// The value stack is a member of the machine, not an object of its own, and the table is only a
// view of it. The plug-in must not call Release on it, because the standard Release deletes the
// owner. The same care is due for the global and data spaces, which are members of the image.
QVTObjectInterface* FaceGetStackObject(QVTContextInterface* self) { return T(&M(self)->valueStack); }
// Null while the machine has no image, so a plug-in attached before a script is loaded has to
// expect it.
QVTObjectInterface* FaceGetGlobalObject(QVTContextInterface* self) {
  QVTExecutionImage* image = M(self)->image;
  return image != nullptr ? T(&image->globalSpace) : nullptr;
}
QVTObjectInterface* FaceGetDataObject(QVTContextInterface* self) {
  QVTExecutionImage* image = M(self)->image;
  return image != nullptr ? T(&image->dataSpace) : nullptr;
}

// A new object handed to the plug-in; dropped when no table can be made for it.
QVTObjectInterface* HandOut(QVTContext* ctx, QVTObject* object) {
  QVTObjectInterface* table = T(object);
  if (object != nullptr && table == nullptr) ctx->DeleteObject(object);
  return table;
}

QVTObjectInterface* FaceCreateReference(QVTContextInterface* self, QVTObjectInterface* target) {
  return HandOut(M(self), M(self)->NewReferenceTo(O(target)));
}
QVTObjectInterface* FaceCreateInteger(QVTContextInterface* self, int32_t value) {
  return HandOut(M(self), M(self)->NewIntegerObject(value));
}
QVTObjectInterface* FaceCreateReal(QVTContextInterface* self, double value) {
  QVTObject* object = M(self)->NewObject(qvtObjectReal);
  if (object != nullptr) static_cast<QVTReal*>(object)->value = value;
  return HandOut(M(self), object);
}
QVTObjectInterface* FaceCreateString(QVTContextInterface* self, const QVTChar16* text) {
  QVTObject* object = M(self)->NewObject(qvtObjectString);
  if (object == nullptr) return nullptr;
  // Counts the units before the terminating zero; a null text counts as 0 and gives an empty
  // string. For u"abc" n is 3, six bytes are copied and the length is then set to 3.
  uint32_t n = 0;
  while (text != nullptr && text[n] != 0) ++n;
  QVTWideString& target = static_cast<QVTString*>(object)->text;
  char16_t* units = target.ReserveBuffer(n);
  if (units == nullptr) {
    M(self)->DeleteObject(object);
    return nullptr;
  }
  if (n != 0) std::memcpy(units, text, size_t(n) * sizeof(char16_t));
  // The units were written directly into the reserved buffer, so the string learns its new length
  // only from this call.
  target.SetLength(int32_t(n));
  return HandOut(M(self), object);
}
// The plug-in gets a table already holding the default entries and needs to replace just those it
// implements. The constructor cannot report a failed allocation, so a missing table is the sign of
// it.
QVTObjectInterface* FaceCreatePluginObject(QVTContextInterface*) {
  auto* object = new QVTPluginObject;
  if (object == nullptr) return nullptr;
  if (object->Table() == nullptr) {
    delete object;
    return nullptr;
  }
  return object->Table();
}
void FaceCreateSoundServer(QVTContextInterface*) {
  // Loaded once, so that the test and the call use the same set even if SetPluginServices swaps it
  // in between.
  const QVTPluginServices* services = g_services.load();
  if (services != nullptr && services->createSoundServer != nullptr) services->createSoundServer();
}
void FaceCreateDrawImage(QVTContextInterface*) {
  const QVTPluginServices* services = g_services.load();
  if (services != nullptr && services->createDrawImage != nullptr) services->createDrawImage();
}

}  // namespace

// Makes the face on first use and returns the same one ever after, so a plug-in may keep the
// pointer for the life of the machine. Null is returned for a null machine or when memory runs
// out; in the latter case nothing is stored and the next call tries again.
QVTContextInterface* GetPluginInterface(QVTContext* ctx) {
  if (ctx == nullptr) return nullptr;
  // The machine keeps the record's address (it frees the record with itself).
  auto* record = reinterpret_cast<QVTContextInterfaceRecord*>(ctx->pluginFace);
  if (record == nullptr) {
    record = static_cast<QVTContextInterfaceRecord*>(
        GlobalAllocate(sizeof(QVTContextInterfaceRecord), UVO_HEAP_ZERO_FILL));
    if (record == nullptr) return nullptr;
    // Every entry finds its machine through this field, so it has to be set before the table is
    // handed out.
    record->machine = ctx;
    QVTContextInterface& t = record->table;
    t.GetState = FaceGetState;
    t.SetState = FaceSetState;
    t.GetInstructionPointer = FaceGetInstructionPointer;
    t.SetInstructionPointer = FaceSetInstructionPointer;
    t.Lock = FaceLock;
    t.Unlock = FaceUnlock;
    t.Suspend = FaceSuspend;
    t.Resume = FaceResume;
    t.Call = FaceCall;
    t.PushObject = FacePushObject;
    t.PopObject = FacePopObject;
    t.OpenFile = FaceOpenFile;
    t.SaveContext = FaceSaveContext;
    t.LoadContext = FaceLoadContext;
    t.SaveObject = FaceSaveObject;
    t.LoadObject = FaceLoadObject;
    t.CreateObject = FaceCreateObject;
    t.GetStackObject = FaceGetStackObject;
    t.GetGlobalObject = FaceGetGlobalObject;
    t.GetDataObject = FaceGetDataObject;
    t.CreateReference = FaceCreateReference;
    t.CreateInteger = FaceCreateInteger;
    t.CreateReal = FaceCreateReal;
    t.CreateString = FaceCreateString;
    t.CreatePluginObject = FaceCreatePluginObject;
    t.CreateSoundServer = FaceCreateSoundServer;
    t.CreateDrawImage = FaceCreateDrawImage;
    // The address stored is that of the record, not of the table inside it, which is why the
    // lookup above casts it straight back without an offset.
    ctx->pluginFace = reinterpret_cast<struct QVTContextInterface*>(record);
  }
  return &record->table;
}

// ---- the standard "QVT_OBJECT" entries ----------------------------------------------------------

namespace {

QVTObject* Owner(QVTObjectInterface* self) { return ObjectOfTable(self); }

// Reached in two ways. When a plug-in gives up its object, the record is unhooked and freed and
// the object deleted. When the host deletes a QVTPluginObject, the destructor has cleared the
// owner first, so this returns at once and the destructor frees the record itself.
void StandardRelease(QVTObjectInterface* self) {
  QVTObject* owner = Owner(self);
  if (owner == nullptr) return;  // the host is destroying the object
  QVTObjectInterfaceRecord* record = owner->header.pluginRecord;
  // Unhooked before the delete below, because the destructor would otherwise find the record,
  // already freed, and call Release through it again.
  owner->header.pluginRecord = nullptr;
  GlobalFree(record);
  delete owner;
}
// The entries from here on forward to the owner's method of the same name, turning tables into
// objects on the way in and objects into tables on the way out. Unlike Release they do not test
// the owner, so they must not be called once the object's destruction has begun.
void* StandardGetInterface(QVTObjectInterface* self, const QVTChar16* name) { return Owner(self)->GetInterface(name); }
const QVTChar16* StandardGetTypeName(QVTObjectInterface* self) { return Owner(self)->GetTypeName(); }
QVTObjectInterface* StandardCastByTypeName(QVTObjectInterface* self, const QVTChar16* typeName) {
  return T(Owner(self)->CastByTypeName(typeName));
}
// The copy is new and belongs to the plug-in, which could never free it without a table; in that
// case it is deleted here and null is returned.
QVTObjectInterface* StandardDuplicate(QVTObjectInterface* self) {
  QVTObject* copy = Owner(self)->Duplicate();
  QVTObjectInterface* table = T(copy);
  if (copy != nullptr && table == nullptr) delete copy;
  return table;
}
const char* StandardMove(QVTObjectInterface* self, QVTContextInterface* machine, QVTObjectInterface* source) {
  return Owner(self)->Move(M(machine), O(source));
}
const char* StandardUnaryOperate(QVTObjectInterface* self, QVTContextInterface* machine, int32_t code) {
  return Owner(self)->UnaryOperate(M(machine), code);
}
const char* StandardOperate(QVTObjectInterface* self, QVTContextInterface* machine, int32_t code,
                            QVTObjectInterface* operand) {
  return Owner(self)->Operate(M(machine), code, O(operand));
}
const char* StandardCompare(QVTObjectInterface* self, QVTContextInterface* machine, int32_t* result, int32_t code,
                            QVTObjectInterface* operand) {
  return Owner(self)->Compare(M(machine), result, code, O(operand));
}
const char* StandardGetElementIndex(QVTObjectInterface* self, int32_t* index, QVTObjectInterface* key) {
  return Owner(self)->GetElementIndex(index, O(key));
}
QVTObjectInterface* StandardGetElement(QVTObjectInterface* self, int32_t index) {
  return T(Owner(self)->GetElement(index));
}
QVTObjectInterface* StandardSetElement(QVTObjectInterface* self, int32_t index, QVTObjectInterface* object) {
  return T(Owner(self)->SetElement(index, O(object)));
}
const char* StandardGetMemberFunctionIndex(QVTObjectInterface* self, QVTContextInterface* machine, int32_t* index,
                                           const QVTChar16* name) {
  return Owner(self)->GetMemberFunctionIndex(M(machine), index, name);
}
const char* StandardCallMemberFunction(QVTObjectInterface* self, QVTContextInterface* machine, int32_t index,
                                       QVTObjectInterface** arguments, int32_t count) {
  QVTElementArray list;
  for (int32_t i = 0; i < count; ++i) {
    // Null arguments keep their place, so the handler sees the positions the plug-in used. A null
    // array with a count of 2 gives a list of two null elements.
    if (list.Add(arguments != nullptr ? O(arguments[i]) : nullptr) < 0) {
      list.RemoveAll();
      return "メモリが不足しています。";
    }
  }
  const char* error = Owner(self)->CallMemberFunction(M(machine), index, &list);
  // What is left in the list stays the plug-in's; what the handler took out belongs to its new owner.
  list.RemoveAll();
  return error;
}
int32_t StandardLinkChildren(QVTObjectInterface* self) {
  Owner(self)->LinkChildren();
  return 0;
}
void StandardDetachAllReference(QVTObjectInterface* self, QVTContextInterface* machine) {
  Owner(self)->DetachAllReference(M(machine));
}
const char* StandardCommitAllReference(QVTObjectInterface* self, QVTContextInterface* machine) {
  return Owner(self)->CommitAllReference(M(machine));
}
const char* StandardSave(QVTObjectInterface* self, QVTStreamInterface* stream, QVTContextInterface* machine) {
  QVTPluginFile file(stream, QVTPluginFile::kSaveMode);
  return Owner(self)->Save(&file, M(machine));
}
const char* StandardLoad(QVTObjectInterface* self, QVTStreamInterface* stream, QVTContextInterface* machine) {
  QVTPluginFile file(stream, QVTPluginFile::kLoadMode);
  return Owner(self)->Load(&file, M(machine));
}
intptr_t StandardDumpObject(QVTObjectInterface* self, QVTStreamInterface* stream, int32_t indent,
                            QVTContextInterface* machine) {
  // The object dumps into a memory buffer, and the finished text goes to the plug-in's stream in a
  // single Write. An empty dump or a null stream writes nothing, and the object's status is
  // returned either way.
  EStreamBuffer text;
  int32_t status = Owner(self)->DumpObject(&text, indent, M(machine));
  EStreamBufferRange all = text.GetBuffer();
  if (all.length != 0 && stream != nullptr) stream->Write(stream, all.pointer, all.length);
  return status;
}

// Zeroing first leaves any table field not assigned below null. Only the table part is touched;
// the record's owner field is not set here.
void FillStandard(QVTObjectInterfaceRecord* record) {
  auto* t = reinterpret_cast<QVTObjectInterface*>(record->table);
  std::memset(t, 0, sizeof *t);
  t->Release = StandardRelease;
  t->GetInterface = StandardGetInterface;
  t->GetTypeName = StandardGetTypeName;
  t->CastByTypeName = StandardCastByTypeName;
  t->Duplicate = StandardDuplicate;
  t->Move = StandardMove;
  t->UnaryOperate = StandardUnaryOperate;
  t->Operate = StandardOperate;
  t->Compare = StandardCompare;
  t->GetElementIndex = StandardGetElementIndex;
  t->GetElement = StandardGetElement;
  t->SetElement = StandardSetElement;
  t->GetMemberFunctionIndex = StandardGetMemberFunctionIndex;
  t->CallMemberFunction = StandardCallMemberFunction;
  t->LinkChildren = StandardLinkChildren;
  t->DetachAllReference = StandardDetachAllReference;
  t->CommitAllReference = StandardCommitAllReference;
  t->Save = StandardSave;
  t->Load = StandardLoad;
  t->DumpObject = StandardDumpObject;
}

// ---- the default entries of a plug-in object ----------------------------------------------------

void* DefaultGetInterface(QVTObjectInterface* self, const QVTChar16* name) {
  // The object's own table is its only interface by default. The name is compared without regard
  // to case, so u"qvt_object" finds it too, while null or another name gives null.
  return name != nullptr && CompareWideTextNoCase(name, u"QVT_OBJECT") == 0 ? self : nullptr;
}
const QVTChar16* DefaultGetTypeName(QVTObjectInterface*) { return nullptr; }
QVTObjectInterface* DefaultCastByTypeName(QVTObjectInterface*, const QVTChar16*) { return nullptr; }
QVTObjectInterface* DefaultDuplicate(QVTObjectInterface*) { return nullptr; }
// The operators answer with an error text, so a script that uses one the plug-in has not supplied
// stops with a message instead of going on with a wrong value.
const char* DefaultMove(QVTObjectInterface*, QVTContextInterface*, QVTObjectInterface*) {
  return "定義されていない代入操作です。";
}
const char* DefaultUnaryOperate(QVTObjectInterface*, QVTContextInterface*, int32_t) {
  return "定義されていない単項演算子です。";
}
const char* DefaultOperate(QVTObjectInterface*, QVTContextInterface*, int32_t, QVTObjectInterface*) {
  return "定義されていない二項演算子です。";
}
const char* DefaultCompare(QVTObjectInterface*, QVTContextInterface*, int32_t*, int32_t, QVTObjectInterface*) {
  return "定義されていない比較演算子です。";
}
const char* DefaultGetElementIndex(QVTObjectInterface*, int32_t*, QVTObjectInterface*) { return kUndefinedElementText; }
QVTObjectInterface* DefaultGetElement(QVTObjectInterface*, int32_t) { return nullptr; }
QVTObjectInterface* DefaultSetElement(QVTObjectInterface*, int32_t, QVTObjectInterface*) { return nullptr; }
const char* DefaultGetMemberFunctionIndex(QVTObjectInterface*, QVTContextInterface*, int32_t*, const QVTChar16*) {
  return kUndefinedMethodText;
}
const char* DefaultCallMemberFunction(QVTObjectInterface*, QVTContextInterface*, int32_t, QVTObjectInterface**,
                                      int32_t) {
  return kUndefinedMethodText;
}
int32_t DefaultLinkChildren(QVTObjectInterface*) { return 0; }
void DefaultDetachAllReference(QVTObjectInterface*, QVTContextInterface*) {}
// Null means success here, so a plug-in object without its own entry does not block the commit.
// Saving and loading below succeed in the same way without touching the stream.
const char* DefaultCommitAllReference(QVTObjectInterface*, QVTContextInterface*) { return nullptr; }
const char* DefaultSaveLoad(QVTObjectInterface*, QVTStreamInterface*, QVTContextInterface*) { return nullptr; }
intptr_t DefaultDumpObject(QVTObjectInterface*, QVTStreamInterface*, int32_t, QVTContextInterface*) { return 0; }

// These entries answer by themselves and must not be swapped for the standard ones.
// QVTPluginObject's methods call the table, and a standard entry calls the owner's method, so for
// example StandardGetTypeName and QVTPluginObject::GetTypeName would call each other without end.
// Release can be the standard one because the destructor clears the owner before calling it.
void FillDefault(QVTObjectInterface* t) {
  std::memset(t, 0, sizeof *t);
  t->Release = StandardRelease;
  t->GetInterface = DefaultGetInterface;
  t->GetTypeName = DefaultGetTypeName;
  t->CastByTypeName = DefaultCastByTypeName;
  t->Duplicate = DefaultDuplicate;
  t->Move = DefaultMove;
  t->UnaryOperate = DefaultUnaryOperate;
  t->Operate = DefaultOperate;
  t->Compare = DefaultCompare;
  t->GetElementIndex = DefaultGetElementIndex;
  t->GetElement = DefaultGetElement;
  t->SetElement = DefaultSetElement;
  t->GetMemberFunctionIndex = DefaultGetMemberFunctionIndex;
  t->CallMemberFunction = DefaultCallMemberFunction;
  t->LinkChildren = DefaultLinkChildren;
  t->DetachAllReference = DefaultDetachAllReference;
  t->CommitAllReference = DefaultCommitAllReference;
  t->Save = DefaultSaveLoad;
  t->Load = DefaultSaveLoad;
  t->DumpObject = DefaultDumpObject;
}

}  // namespace

// Plug-in objects do not depend on this filler, as their constructor fills the table with the
// default entries.
void InstallStandardObjectEntries() { SetObjectInterfaceFiller(FillStandard); }

// ---- the plug-in object -------------------------------------------------------------------------

namespace {

// Runs f under the fault guard; false when the plug-in faulted.
template <class F>
bool Shielded(F f) {
  return platform::Guarded(std::move(f));
}

// The error texts plug-in entries return, copied at the boundary: a plug-in may answer from its own
// writable memory (a static buffer, the heap), which the program cannot tell from a stray pointer, and
// may reuse it at once. Each copy goes to the next of a few buffers of the thread, marked as a message
// text of the program; a text is read back long before its buffer comes round again.
struct PluginTexts {
  // A text returned by TakePluginText stays intact until 16 more have been taken on the same
  // thread: the first goes to slot 0, and the seventeenth overwrites it.
  static constexpr uint32_t kSlots = 16;
  // Longer texts are cut (never inside a double-byte character).
  static constexpr size_t kLimit = 4096;
  // Each buffer is allocated when its turn first comes and is then reused until the thread ends.
  char* slots[kSlots] = {};
  uint32_t next = 0;

  PluginTexts() = default;
  PluginTexts(const PluginTexts&) = delete;
  PluginTexts& operator=(const PluginTexts&) = delete;
  // On the C library's heap: the thread's copies outlive the program's heap reports.
  ~PluginTexts() {
    for (char* slot : slots) std::free(slot);
  }
};
thread_local PluginTexts t_pluginTexts;

// The text as the program's own copy; a small code passes as it is, and a text that cannot be read
// gives the fault text.
const char* TakePluginText(const char* text, const char* fault) {
  // Small values are error codes carried in the pointer, not addresses, and so is
  // ErrNotImplemented. They have to be sorted out before anything reads through the pointer.
  const uintptr_t value = reinterpret_cast<uintptr_t>(text);
  if (value <= 0xFFFF || intptr_t(value) == ErrNotImplemented) return text;
  PluginTexts& texts = t_pluginTexts;
  char*& slot = texts.slots[texts.next];
  // One byte more than the limit, for the terminating zero of a text that fills it completely.
  if (slot == nullptr) slot = static_cast<char*>(std::malloc(PluginTexts::kLimit + 1));
  if (slot == nullptr) return fault;
  size_t length = 0;
  // Measuring and copying both read the plug-in's memory, so both run under the guard. On a fault
  // the slot index is not advanced, and the next text reuses this buffer.
  if (!Shielded([&] {
        while (length < PluginTexts::kLimit && text[length] != 0) ++length;
        std::memcpy(slot, text, length);
      }))
    return fault;
  // A cut text must not end in the first byte of a double-byte character.
  if (length == PluginTexts::kLimit) {
    // Walks from the start, because the second byte of a character can have the same value as a
    // lead byte, so the last byte alone decides nothing. With 4095 single-byte characters followed
    // by a double-byte one, the copy ends in a lead byte at 4095; the step of 2 would reach 4097,
    // past 4096, so the length becomes 4095.
    size_t whole = 0;
    while (whole < length) {
      size_t step = platform::IsDBCSLeadByte(uint8_t(slot[whole])) ? 2 : 1;
      if (whole + step > length) break;
      whole += step;
    }
    length = whole;
  }
  slot[length] = 0;
  texts.next = (texts.next + 1) % PluginTexts::kSlots;
  return reinterpret_cast<const char*>(ErrorTextCode(slot));
}

// The plug-in's answer under the guard: its text taken at the boundary, or the fault text.
template <class F>
const char* PluginText(F call, const char* fault) {
  // Null from the plug-in means success and is passed on as null. The call and the copying of its
  // text are guarded separately, and a fault in either gives the same fault text.
  const char* error = nullptr;
  if (!Shielded([&] { error = call(); })) return fault;
  return error != nullptr ? TakePluginText(error, fault) : nullptr;
}

// One text for each kind of operation, returned when the entry faults, when its message cannot be
// copied, or when the object has no table. They are the program's own constants and take up none
// of the thread's buffers.
const char kMoveFault[] = "代入操作中にプラグインでエラーが発生しました。";
const char kUnaryFault[] = "単項演算子実行中にプラグインでエラーが発生しました。";
const char kOperateFault[] = "二項演算子実行中にプラグインでエラーが発生しました。";
const char kCompareFault[] = "比較演算子実行中にプラグインでエラーが発生しました。";
const char kElementIndexFault[] = "メンバ変数参照中にプラグインでエラーが発生しました。";
const char kMethodIndexFault[] = "メンバ関数照会中にプラグインでエラーが発生しました。";
const char kCallFault[] = "メンバ関数呼び出し中にプラグインでエラーが発生しました。";
const char kCommitFault[] = "CommitAllReference 関数呼び出し中にプラグインでエラーが発生しました。";
const char kSaveFault[] = "Save 関数呼び出し中にプラグインでエラーが発生しました。";
const char kLoadFault[] = "Load 関数呼び出し中にプラグインでエラーが発生しました。";

}  // namespace

QVTPluginObject::QVTPluginObject() {
  auto* record = static_cast<QVTObjectInterfaceRecord*>(
      GlobalAllocate(sizeof(QVTObjectInterfaceRecord), UVO_HEAP_ZERO_FILL));
  // The object then exists without a record. Its creator has to check Table(); if such an object
  // is used anyway, its methods answer null or a fault text.
  if (record == nullptr) return;
  record->owner = this;
  FillDefault(reinterpret_cast<QVTObjectInterface*>(record->table));
  header.pluginRecord = record;
}

QVTPluginObject::~QVTPluginObject() {
  // As the base does, but the plug-in's Release runs under the guard.
  if (header.referrerHead != nullptr) QVTObject::DetachReferrer(this);
  // A replacement still waiting belongs to this object and would be lost with it.
  if (QVTObject* pending = TakeReplacement()) delete pending;
  if (QVTObjectInterfaceRecord* record = header.pluginRecord) {
    // From here TableOfObject gives null for this object, so its table cannot be handed out again
    // while it is being destroyed.
    header.pluginRecord = nullptr;
    // Tells StandardRelease that the host is already deleting the object. If the owner were still
    // set, that entry would free the record and delete the object a second time.
    record->owner = nullptr;
    auto* table = reinterpret_cast<QVTObjectInterface*>(record->table);
    // The object does not know which module it came from, so the report looks the module up by the
    // address of its Release function.
    if (table->Release != nullptr && !Shielded([&] { table->Release(table); })) {
      const std::string module = platform::GetModuleFileNameOfAddress(reinterpret_cast<const void*>(table->Release));
      TraceReport("プラグイン %s のオブジェクトの Release 関数呼び出し中にエラーが発生しました。\n", module.c_str());
    }
    // The host allocated the record and frees it here whether or not Release faulted. A plug-in's
    // own Release therefore frees only what the plug-in itself added.
    GlobalFree(record);
  }
}

// Only returns what the constructor stored; no record is made later, so an object that started
// without one stays without one.
QVTObjectInterfaceRecord* QVTPluginObject::GetPluginRecord() { return header.pluginRecord; }

// The name is not copied as error texts are: the pointer is the plug-in's own, which must keep the
// text valid. Null stands for no name, a fault or a missing table alike.
const char16_t* QVTPluginObject::GetTypeName() const {
  QVTObjectInterface* t = Table();
  const char16_t* result = nullptr;
  if (t != nullptr && !Shielded([&] { result = t->GetTypeName(t); })) return nullptr;
  return result;
}

// The answer has to be a table inside an object record, since ObjectOfTable steps back from it.
// The same holds for Duplicate, GetElement and SetElement.
QVTObject* QVTPluginObject::CastByTypeName(const char16_t* typeName) {
  QVTObjectInterface* t = Table();
  QVTObjectInterface* result = nullptr;
  if (t == nullptr || !Shielded([&] { result = t->CastByTypeName(t, typeName); })) return nullptr;
  return ObjectOfTable(result);
}

QVTObject* QVTPluginObject::Duplicate() {
  QVTObjectInterface* t = Table();
  QVTObjectInterface* result = nullptr;
  if (t == nullptr || !Shielded([&] { result = t->Duplicate(t); })) return nullptr;
  return ObjectOfTable(result);
}

// Building the face and the source's table happens inside the guarded call too, and a null source
// reaches the plug-in as a null table.
const char* QVTPluginObject::Move(QVTContext* ctx, QVTObject* source) {
  QVTObjectInterface* t = Table();
  if (t == nullptr) return kMoveFault;
  return PluginText([&] { return t->Move(t, GetPluginInterface(ctx), T(source)); }, kMoveFault);
}

const char* QVTPluginObject::UnaryOperate(QVTContext* ctx, int32_t code) {
  QVTObjectInterface* t = Table();
  if (t == nullptr) return kUnaryFault;
  return PluginText([&] { return t->UnaryOperate(t, GetPluginInterface(ctx), code); }, kUnaryFault);
}

const char* QVTPluginObject::Operate(QVTContext* ctx, int32_t code, QVTObject* operand) {
  QVTObjectInterface* t = Table();
  if (t == nullptr) return kOperateFault;
  return PluginText([&] { return t->Operate(t, GetPluginInterface(ctx), code, T(operand)); }, kOperateFault);
}

// The plug-in writes the outcome straight through result, so the value counts only when this
// returns null.
const char* QVTPluginObject::Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) {
  QVTObjectInterface* t = Table();
  if (t == nullptr) return kCompareFault;
  return PluginText([&] { return t->Compare(t, GetPluginInterface(ctx), result, code, T(operand)); }, kCompareFault);
}

const char* QVTPluginObject::GetElementIndex(int32_t* index, QVTObject* key) {
  QVTObjectInterface* t = Table();
  if (t == nullptr) return kElementIndexFault;
  return PluginText([&] { return t->GetElementIndex(t, index, T(key)); }, kElementIndexFault);
}

QVTObject* QVTPluginObject::GetElement(int32_t index) {
  QVTObjectInterface* t = Table();
  QVTObjectInterface* result = nullptr;
  if (t == nullptr || !Shielded([&] { result = t->GetElement(t, index); })) return nullptr;
  return ObjectOfTable(result);
}

QVTObject* QVTPluginObject::SetElement(int32_t index, QVTObject* object) {
  QVTObjectInterface* t = Table();
  QVTObjectInterface* given = nullptr;
  // The table of the new element is obtained in a guarded step of its own, so that if this fails
  // the plug-in's SetElement is never called.
  if (t == nullptr || !Shielded([&] { given = T(object); })) return nullptr;
  QVTObjectInterface* result = nullptr;
  if (!Shielded([&] { result = t->SetElement(t, index, given); })) return nullptr;
  return ObjectOfTable(result);
}

const char* QVTPluginObject::GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) {
  QVTObjectInterface* t = Table();
  if (t == nullptr) return kMethodIndexFault;
  return PluginText([&] { return t->GetMemberFunctionIndex(t, GetPluginInterface(ctx), index, name); },
                    kMethodIndexFault);
}

const char* QVTPluginObject::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  QVTObjectInterface* t = Table();
  if (t == nullptr) return kCallFault;
  // A null list counts as no arguments; the plug-in then gets a null array with a count of 0.
  uint32_t count = arguments != nullptr ? arguments->GetSize() : 0;
  QVTObjectInterface** tables = nullptr;
  if (count != 0) {
    tables = static_cast<QVTObjectInterface**>(GlobalAllocate(size_t(count) * sizeof *tables, UVO_HEAP_ZERO_FILL));
    if (tables == nullptr) return "メモリが不足しています。";
    // Positions are kept, so a null argument becomes a null table at the same index. The array
    // only refers to the arguments' tables and does not own them.
    for (uint32_t i = 0; i < count; ++i) tables[i] = T(arguments->GetAt(i));
  }
  const char* error = PluginText(
      [&] { return t->CallMemberFunction(t, GetPluginInterface(ctx), index, tables, int32_t(count)); }, kCallFault);
  // Reached after a fault as well, since PluginText turns it into a text and returns normally. The
  // plug-in must not keep the array beyond the call.
  if (tables != nullptr) GlobalFree(tables);
  return error;
}

// There is no way to report an error from here, so a fault in the plug-in ends the call and is
// otherwise ignored, as in DetachAllReference below.
void QVTPluginObject::LinkChildren() {
  if (QVTObjectInterface* t = Table()) Shielded([&] { t->LinkChildren(t); });
}

void QVTPluginObject::DetachAllReference(QVTContext* ctx) {
  if (QVTObjectInterface* t = Table()) Shielded([&] { t->DetachAllReference(t, GetPluginInterface(ctx)); });
}

const char* QVTPluginObject::CommitAllReference(QVTContext* ctx) {
  QVTObjectInterface* t = Table();
  if (t == nullptr) return kCommitFault;
  return PluginText([&] { return t->CommitAllReference(t, GetPluginInterface(ctx)); }, kCommitFault);
}

namespace {

// Save and Load: the host's file lent to the plug-in for the call.
const char* StreamCall(QVTObjectInterface* t, UVOFileObject* file, QVTContext* ctx, bool save, const char* fault) {
  // The table lives on this stack frame and is good only for the duration of the call. Lending it
  // keeps a Release by the plug-in from freeing it or deleting the host's file.
  QVTStreamInterface stream;
  InitLentStreamInterface(&stream, file);
  const char* error = fault;
  if (t != nullptr) {
    QVTContextInterface* face = GetPluginInterface(ctx);
    error = PluginText([&] { return save ? t->Save(t, &stream, face) : t->Load(t, &stream, face); }, fault);
  }
  // The table starts with owned at 0, so the host's file is left alone unless the entry has
  // changed that field. After a Release both fields are clear and nothing is deleted.
  if (stream.owned != 0 && stream.file != nullptr) delete static_cast<UVOFileObject*>(stream.file);
  return error;
}

}  // namespace

const char* QVTPluginObject::Save(UVOFileObject* stream, QVTContext* ctx) {
  return StreamCall(Table(), stream, ctx, true, kSaveFault);
}

const char* QVTPluginObject::Load(UVOFileObject* stream, QVTContext* ctx) {
  return StreamCall(Table(), stream, ctx, false, kLoadFault);
}

// The plug-in dumps into a memory file, and the text is copied to out only after the entry has
// returned normally; after a fault it is dropped and the result is 1. A status of 5 is returned as
// 5, while one above INT32_MAX, such as a 64-bit address, becomes 1.
int32_t QVTPluginObject::DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) {
  QVTObjectInterface* t = Table();
  if (t == nullptr) return 1;
  EMemoryFile memory;
  QVTStreamInterface stream;
  InitLentStreamInterface(&stream, &memory);
  intptr_t status = 0;
  if (!Shielded([&] { status = t->DumpObject(t, &stream, indent, GetPluginInterface(ctx)); })) return 1;
  // The memory file is a local variable, so it must not be deleted even if the plug-in has marked
  // the stream as owning its file.
  if (stream.owned != 0 && stream.file != nullptr && stream.file != &memory)
    delete static_cast<UVOFileObject*>(stream.file);
  if (out != nullptr && memory.GetBuffer() != nullptr && memory.GetLength() != 0)
    out->Write(memory.GetBuffer(), memory.GetLength());
  // A status that is a text cannot travel in 32 bits: it reads as a general failure.
  return status >= INT32_MIN && status <= INT32_MAX ? int32_t(status) : 1;
}
