// The plug-in faces: the machine's C table, the stream table over file objects and the file object
// over a plug-in's stream table, the standard "QVT_OBJECT" entries of every script object, the plug-in
// object whose behaviour a plug-in's table supplies, and the hooks that attach modules, ask them for
// objects and call their plain exports. The C layouts are in include/halvet/plugin.h.
#pragma once
#include <cstdint>

#include "base/FileObject.h"
#include "halvet/plugin.h"
#include "script/machine/Object.h"

class QVTContext;
class QVTEnvironment;

// The machine face record: the machine, a reserved word, then the table handed to plug-ins.
struct QVTContextInterfaceRecord {
  QVTContext* machine;
  uintptr_t reserved;
  QVTContextInterface table;
};
static_assert(offsetof(QVTContextInterfaceRecord, table) == 2 * sizeof(void*), "owner two words before");
static_assert(sizeof(QVTObjectInterface) == sizeof(QVTObjectInterfaceRecord::table), "object table size");

// The machine's face table, made on the first request (kept in the machine's pluginFace field and
// freed with the machine); null only when the memory cannot be had or for a null machine.
QVTContextInterface* GetPluginInterface(QVTContext* ctx);
// The machine behind a face table, null for null.
QVTContext* MachineOfFace(QVTContextInterface* face);

// Object to table (the record made on demand; null for null or when no record can be made) and back.
QVTObjectInterface* TableOfObject(QVTObject* object);
QVTObject* ObjectOfTable(QVTObjectInterface* table);

// A stream table on the global heap over the file; with owned set Release deletes the file. Null when
// the memory cannot be had (the file is then left to the caller).
QVTStreamInterface* NewStreamInterface(UVOFileObject* file, bool owned);
// Fills a table lent for one call (Release then frees nothing but an owned file).
void InitLentStreamInterface(QVTStreamInterface* table, UVOFileObject* file);

// A file object over a plug-in's stream table (not owned). Answers the file object's class name. The
// table carries no open mode: a save opens it as created for writing, a load for reading, others both.
class QVTPluginFile : public UVOFileObject {
 public:
  static constexpr uint32_t kSaveMode = modeCreate | modeWrite;
  static constexpr uint32_t kLoadMode = modeRead;
  explicit QVTPluginFile(QVTStreamInterface* stream, uint32_t mode = modeRead | modeWrite) : stream_(stream) {
    openFlags_ = mode;
  }
  UVOFileObject* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  uint32_t GetLength() override;
  uint32_t Seek(int32_t offset, int32_t origin) override;
  uint32_t GetPointer() override;
  int32_t SetEndOfFile() override;

 private:
  QVTStreamInterface* stream_;
};

// A script object whose operations a plug-in's table supplies. Made by the machine face's
// CreatePluginObject with the default entries; every call into the table runs under a fault guard.
class QVTPluginObject : public QVTObject {
 public:
  QVTPluginObject();
  ~QVTPluginObject() override;

  const char16_t* GetTypeName() const override;
  QVTObject* CastByTypeName(const char16_t* typeName) override;
  QVTObject* Duplicate() override;
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  const char* GetElementIndex(int32_t* index, QVTObject* key) override;
  QVTObject* GetElement(int32_t index) override;
  QVTObject* SetElement(int32_t index, QVTObject* object) override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  void LinkChildren() override;
  void DetachAllReference(QVTContext* ctx) override;
  const char* CommitAllReference(QVTContext* ctx) override;
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  // A fault gives status 1 (a message text does not fit the 32-bit status).
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;
  // The record made at construction (never a standard one: its entries would call back into these).
  QVTObjectInterfaceRecord* GetPluginRecord() override;

  QVTObjectInterface* Table() const {
    return header.pluginRecord != nullptr ? reinterpret_cast<QVTObjectInterface*>(header.pluginRecord->table)
                                          : nullptr;
  }
};

// The process-wide sound mixer and presenter that plug-ins may ask for; registered by the layers that
// own them. A null entry does nothing; null restores the standard table (the runtime's sound mixer and presenter).
struct QVTPluginServices {
  void (*createSoundServer)();
  void (*createDrawImage)();
};
void SetPluginServices(const QVTPluginServices* services);

// Calls a plug-in's plain export with the transfer array as its arguments (Integer and Real values,
// pointers to the values of variables passed by reference, String buffers written back), empties the
// array and pushes the Integer result; a fault inside the function is caught and ends the call with a
// text naming it.
const char* CallPluginFunction(QVTContext* ctx, void* function, const char* name);

// Installs the standard object entries, the machine's plug-in hooks (attach, detach, class look-up,
// plain export calls) and the environment's attach step. Idempotent; done when the runtime starts.
void InstallPluginLayer();
