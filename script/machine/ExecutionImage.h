// QVTExecutionImage: a compiled Quorvel program in memory: the code bytes the machine runs, the
// function table, the global and data spaces, the constant strings, and the bookkeeping that lets
// separately compiled modules be joined (LinkImage), resolved (ResolveLinks) and stored in an image
// file (ReadImage / WriteImage).
//
// Code positions are unsigned 32-bit offsets from the start of the code. An operand that holds an
// index into the global space, the data space or the constant strings is a 32-bit little-endian field
// inside the code; the image remembers where each such field lies so that indices can be rewritten.
//
// String operands written by the emitter:
//   inline string              u32 unit count n (below 0x80000000), n UTF-16 units, no terminator
//   constant-string reference  u32 0x80000000, u32 index into the constant strings
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/Object.h"
#include "base/PtrArray.h"
#include "base/StreamBuffer.h"
#include "base/String.h"
#include "script/machine/Global.h"
#include "script/machine/Opcodes.h"
#include "script/machine/String.h"
#include "script/machine/WideString.h"

class UVOFileObject;
class QVTObject;

// The length field that marks a constant-string reference.
constexpr uint32_t kConstStringMark = 0x80000000u;

// Unsigned 32-bit code positions or addresses kept in the pointer slots; nothing is owned.
class QVTPositionList : public EPtrArray {
 public:
  QVTPositionList() = default;

  uint32_t GetPosition(uint32_t i) const { return uint32_t(uintptr_t(EPtrArray::GetAt(i))); }
  void SetPosition(uint32_t i, uint32_t position) { data_[i] = reinterpret_cast<void*>(uintptr_t(position)); }
  // False when the list cannot grow.
  bool AddPosition(uint32_t position) { return Add(reinterpret_cast<void*>(uintptr_t(position))) >= 0; }
  // Appends every position of other plus base; false when the list cannot grow.
  bool AppendShifted(const QVTPositionList& other, uint32_t base);
};

// Changes whenever a function entry of any image is made or deleted or its address holder is replaced
// or freed. A remembered look-up of a function table stays good while the number is the same: the
// entry still exists with the same holder.
uint64_t FunctionTableGeneration();

// A number never given out before: every image takes a new one whenever its code may have changed,
// so that equal numbers mean the same image with the same code.
uint64_t NewCodeGeneration();

// A function of the program: its name and its code address, kept in a holder of its own. A null
// holder stands for a function known by name that has no address yet.
class QVTFunctionEntry {
 public:
  QVTFunctionEntry(const char16_t* units, uint32_t count);
  QVTFunctionEntry(const QVTFunctionEntry&) = delete;
  QVTFunctionEntry& operator=(const QVTFunctionEntry&) = delete;
  ~QVTFunctionEntry() { FreeAddress(); }

  // A new holder with the address; the old one is freed. False when memory is short (nothing changed).
  bool SetAddress(uint32_t value);
  void FreeAddress();

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory);

  QVTWideString name;
  uint32_t* address = nullptr;
};

// A name (or constant text) with the positions of the operand fields that must receive its index.
class QVTLinkElement {
 public:
  // Takes positions over (null allowed).
  QVTLinkElement(const char16_t* units, uint32_t count, QVTPositionList* list);
  QVTLinkElement(const QVTLinkElement&) = delete;
  QVTLinkElement& operator=(const QVTLinkElement&) = delete;
  ~QVTLinkElement() { delete positions; }

  // Deletes the current list and takes the new one over.
  void ReplacePositions(QVTPositionList* list);

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory);

  QVTWideString name;
  QVTPositionList* positions;
};

// Makes the string hold exactly count units; false when memory is short.
bool AssignNameUnits(QVTWideString* name, const char16_t* units, uint32_t count);
// Order of a stored name against count units: UTF-16 code units, unsigned; a prefix sorts first.
int32_t CompareNameUnits(const EStringBase<char16_t>& name, const char16_t* units, uint32_t count);
// Length of a zero-terminated text (0 for null).
uint32_t TextLength(const char16_t* text);

// Name-sorted owning tables of function entries and link elements. Search gives the index of an equal
// name (found true) or the place to insert (lo).
class QVTFunctionTable : public EPtrArray {
 public:
  QVTFunctionTable() = default;
  ~QVTFunctionTable() override { DeleteAll(); }

  QVTFunctionEntry* GetAt(uint32_t i) const { return static_cast<QVTFunctionEntry*>(EPtrArray::GetAt(i)); }
  uint32_t Search(const char16_t* units, uint32_t count, bool* found) const;
  // The entry of that name, or null.
  QVTFunctionEntry* Find(const char16_t* units, uint32_t count) const;
  // Gives the entry of that name a holder with the address, or inserts a new entry at its place
  // (without an address when hasAddress is false, leaving an existing entry as it is). False when
  // memory is short.
  bool Define(const char16_t* units, uint32_t count, bool hasAddress, uint32_t address);
  // Deletes every entry, last first, and frees the buffer.
  void DeleteAll();
};

class QVTLinkTable : public EPtrArray {
 public:
  QVTLinkTable() = default;
  ~QVTLinkTable() override { DeleteAll(); }

  QVTLinkElement* GetAt(uint32_t i) const { return static_cast<QVTLinkElement*>(EPtrArray::GetAt(i)); }
  uint32_t Search(const char16_t* units, uint32_t count, bool* found) const;
  QVTLinkElement* Find(const char16_t* units, uint32_t count) const;
  // Inserts the element at its sorted place, or, when an equal name is present, gives that element
  // the new element's list and deletes the new element. The index; -1 when the table cannot grow (the
  // element is then deleted).
  int32_t SetElement(QVTLinkElement* element);
  // The element of that name, made with an empty list at its sorted place when there is none; its
  // index in *index when given. Null when memory is short.
  QVTLinkElement* FindOrInsert(const char16_t* units, uint32_t count, uint32_t* index = nullptr);
  // Deletes the element at i and closes the gap.
  void RemoveAtDeleting(uint32_t i);
  // Deletes every element, last first, and frees the buffer.
  void DeleteAll();
};

// The constant strings: one String per constant text, owned, deleted from the last to the first.
using QVTConstStringArray = EObjArray<QVTString>;

class QVTExecutionImage : public UVOObject {
  UVO_DECLARE_CLASS(QVTExecutionImage)

 public:
  QVTExecutionImage() = default;
  QVTExecutionImage(const QVTExecutionImage&) = delete;
  QVTExecutionImage& operator=(const QVTExecutionImage&) = delete;
  ~QVTExecutionImage() override;

  // Empties everything but the link message.
  void Clear();

  // The code's generation: a new number after every emit, commit, link, resolve, read and Clear. A
  // decode of the code made under a number stays good while the image has the same number. Whoever
  // writes code bytes in place (through the code pointer) calls NoteCodeChange afterwards.
  uint64_t GetCodeGeneration() const { return codeGeneration_; }
  void NoteCodeChange() { codeGeneration_ = NewCodeGeneration(); }
  // Takes a new generation when it goes out of scope, whichever way the function it guards returns.
  struct CodeChange {
    QVTExecutionImage* image;
    ~CodeChange() { image->NoteCodeChange(); }
  };

  void EmitByte(uint8_t value);
  // An inline string operand.
  void EmitString(const EStringBase<char16_t>& text);
  // A constant-string reference; the text is recorded in the constant-string table (a provisional
  // index: ResolveLinks writes the final one).
  void EmitConstStringRef(const EStringBase<char16_t>& text);
  void EmitBytes(const void* bytes, uint32_t count);
  // A 32-bit little-endian value (operands, jump displacements).
  void EmitUInt32(uint32_t value);
  // Length of the code stream: the position of the next emitted byte.
  uint32_t GetEmitPosition() const { return codeStream.GetLength(); }

  // Code size := the stream's length; code := one contiguous block of it. The pointer (null for an
  // empty stream, or when the block cannot be had: size 0 then).
  uint8_t* CommitCode();

  // The address holder of the function, or null when there is no entry or it has no address.
  uint32_t* GetFunctionAddress(const char16_t* name) const;
  // The same for the name given as n units: the name GetFunctionAddress is given up to its first zero
  // unit, without needing a terminated copy.
  uint32_t* GetFunctionAddress(const char16_t* units, uint32_t n) const;
  // Null, or "既に定義されている関数を追加しようとしました。" when the name already has an address.
  const char* AddFunction(const char16_t* name, uint32_t address);
  // The global space's object of that name, else the data space's, else null.
  QVTObject* GetGlobalVariable(const char16_t* name);
  uint32_t GetPendingReferenceCount() const;
  // A new string (owned by the caller) with the name of pending reference n: the pending global
  // references first, then the pending data references; empty past both.
  QVTWideString* GetPendingReferenceName(uint32_t n) const;

  // Joins a committed module into this image; null, or the text of the link message.
  const char* LinkImage(QVTExecutionImage* module);
  // Writes the final index of every pending name and constant string into its operand fields; null,
  // or the text of the link message.
  const char* ResolveLinks();

  // The image file. 0 success, 1 failure. A failed read leaves the image empty and a description of
  // the fault in the link message.
  int32_t ReadImage(UVOFileObject* file);
  int32_t WriteImage(UVOFileObject* file);
  // One image object record: 0 and the new object, or 1.
  static int32_t ReadImageObject(UVOFileObject* file, QVTObject** object);
  static int32_t WriteImageObject(UVOFileObject* file, QVTObject* object);
  // u32 m, then m u32 values; the list becomes those values (m = 0 leaves it untouched).
  static int32_t ReadPositionList(UVOFileObject* file, QVTPositionList* list);
  static int32_t WritePositionList(UVOFileObject* file, const QVTPositionList& list);
  // u32 n, then n UTF-16 units.
  static int32_t ReadName(UVOFileObject* file, QVTWideString* name);
  static int32_t WriteName(UVOFileObject* file, const EStringBase<char16_t>* name);

  // The text of the link message (empty when none was set).
  const char* GetLinkMessage() const { return linkMessage.GetBuffer() != nullptr ? linkMessage.GetBuffer() : ""; }

  uint8_t* code = nullptr;
  uint32_t codeSize = 0;
  // Run-time globals, in declaration order; built by the machine from globalDeclarations.
  QVTGlobal globalSpace;
  // Named data objects; an element is one object or a data group (a QVTGlobal of named objects).
  QVTGlobal dataSpace;
  // In the order of constStringTable once resolved.
  QVTConstStringArray constantStrings;
  EStreamBuffer codeStream;
  // Start addresses of the joined modules' top-level code, in join order.
  QVTPositionList moduleEntries;
  // A further address list, stored and relocated like moduleEntries.
  QVTPositionList secondAddresses;
  // Every declared global with its initial object.
  QVTGlobal globalDeclarations;
  QVTFunctionTable functionTable;
  // Operand fields that already hold an index into the global space / the data space.
  QVTPositionList globalReferences;
  QVTPositionList dataReferences;
  // Names whose index is not known yet, each with the operand fields that must receive it.
  QVTLinkTable pendingGlobalReferences;
  QVTLinkTable pendingDataReferences;
  // Every constant text, sorted, with the operand fields that must hold its index.
  QVTLinkTable constStringTable;
  EString linkMessage;

 private:
  uint64_t codeGeneration_ = NewCodeGeneration();
  // Stores the text in the link message and returns it.
  const char* SetLinkMessage(const char* text);
  const char* SetLinkMessage(const char* before, const EStringBase<char16_t>& name, const char* after);
  const char* MergeVariables(QVTGlobal* target, QVTGlobal* source);
  const char* RelocateReferences(const QVTPositionList& source, QVTPositionList* target, uint32_t base, uint32_t add);
  const char* ResolvePending(QVTLinkTable* table, QVTGlobal* space, QVTPositionList* references);
  // Whether a 32-bit operand at the position lies wholly inside the code.
  bool OperandInCode(uint64_t position) const { return position + kWordWidth <= codeSize; }
  // Reads the records of an opened container; a description of the first fault, or null.
  const char* ReadRecords(UVOFileObject* container);
  const char* CheckReadPositions() const;
  int32_t WriteRecords(UVOFileObject* container);
};
