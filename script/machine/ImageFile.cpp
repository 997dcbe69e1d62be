// The execution image file: a record container (type id FFFFFFFF, type text "Quorvel Image file")
// whose top-level records hold the members of an image. Little-endian throughout.
//
//   "image   "  the code bytes, the whole record
//   "function"  position list: module entries; position list: second addresses; u32 f; f x {u32 code
//               address, name}: the function table in its sorted order
//   "global  "  u32 g; g x {name, image object}: the global declarations in index order
//   "data    "  u32 d; d x {name, i32 k, payload}: k < 0 (written 0x80000000): one image object;
//               k >= 0: a data group of k x {name, image object}
//   "conststr"  u32 c; c x {name (the text), position list}: the constant-string table, sorted
//   "linkinf "  position list: global references; position list: data references; u32 p; p x {name,
//               position list}: pending globals; u32 q; q x {name, position list}: pending data
//
//   name           u32 n, n UTF-16 units, no terminator
//   position list  u32 m, m u32 values
//   image object   u32 type code, then: 0 name (the type name), 1 nothing, 2 u32 n and n image
//                  objects, 3 nothing, 4 i32, 5 f64, 6 name (the text)
//
// The run-time global space and the constant strings are not stored: the machine builds the first,
// the reader rebuilds the second from "conststr". Records may come in any order; unknown ones are
// skipped. Every count and length is checked against what is left of its record, positions and
// addresses against the code once every record is read, and the records must fill the container to
// its end; a bad file leaves the image empty with a description of the fault in the link message.
#include <cstring>

#include "base/FileObject.h"
#include "media/PWBFile.h"
#include "script/machine/Array.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Integer.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/Structure.h"
#include "script/machine/ValueTypes.h"

namespace {

const char kImageTypeText[] = "Quorvel Image file";

const char kNotContainerText[] = "イメージファイルの形式が正しくありません。";
const char kCutOffText[] = "イメージファイルのデータが途中で切れています。";
const char kCountText[] = "イメージファイルの要素数が残りのデータを超えています。";
const char kObjectText[] = "イメージファイルのオブジェクトが不正です。";
const char kMemoryText[] = "イメージファイルを読み込むメモリが足りません。";
const char kPositionText[] = "イメージファイルのコード位置がコードの範囲外です。";
const char kAddressText[] = "イメージファイルの関数アドレスがコードの範囲外です。";

// The deepest nesting of Arrays in an image object.
constexpr int32_t kMaxObjectNesting = kMaxArrayNesting;

bool ReadWord(UVOFileObject* file, uint32_t* value) {
  uint8_t b[4];
  if (file->Read(b, 4) != 4) return false;
  *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool WriteWord(UVOFileObject* file, uint32_t value) {
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return file->Write(b, 4) == 4;
}

// Bytes between the position and the end of the file (of the current record for a container).
uint64_t BytesLeft(UVOFileObject* file) {
  uint64_t length = file->GetLargeLength();
  uint64_t position = file->GetLargePointer();
  return position < length ? length - position : 0;
}

// Whether count items of at least itemBytes each can still follow.
bool CountFits(UVOFileObject* file, uint32_t count, uint32_t itemBytes) {
  return uint64_t(count) * itemBytes <= BytesLeft(file);
}

bool WriteUnits(UVOFileObject* file, const char16_t* units, uint32_t count) {
  uint8_t chunk[512];
  uint32_t filled = 0;
  for (uint32_t i = 0; i < count; ++i) {
    chunk[filled++] = uint8_t(units[i]);
    chunk[filled++] = uint8_t(units[i] >> 8);
    if (filled == sizeof chunk) {
      if (file->Write(chunk, filled) != filled) return false;
      filled = 0;
    }
  }
  return filled == 0 || file->Write(chunk, filled) == filled;
}

// Reads an image object with a nesting bound; 0 or 1 as ReadImageObject.
int32_t ReadObject(UVOFileObject* file, QVTObject** object, int32_t depth) {
  *object = nullptr;
  uint32_t type = 0;
  if (!ReadWord(file, &type) || type > uint32_t(qvtObjectString)) return 1;
  switch (type) {
    case qvtObjectOther: {
      QVTWideString name;
      if (QVTExecutionImage::ReadName(file, &name) != 0) return 1;
      auto* structure = new QVTStructure;
      if (structure == nullptr) return 1;
      structure->typeName = name;
      *object = structure;
      return 0;
    }
    case qvtObjectReference:
      *object = new QVTReference;
      return *object != nullptr ? 0 : 1;
    case qvtObjectArray: {
      uint32_t n = 0;
      if (!ReadWord(file, &n) || depth >= kMaxObjectNesting) return 1;
      int32_t count = int32_t(n);
      // Every element takes at least its four-byte type code.
      if (count > 0 && !CountFits(file, uint32_t(count), 4)) return 1;
      auto* array = new QVTArray;
      if (array == nullptr) return 1;
      for (int32_t i = 0; i < count; ++i) {
        QVTObject* element = nullptr;
        if (ReadObject(file, &element, depth + 1) != 0 || array->elements.Add(element) < 0) {
          delete element;
          delete array;
          return 1;
        }
      }
      *object = array;
      return 0;
    }
    case qvtObjectHash:
      *object = g_HashPooledType.create();
      return *object != nullptr ? 0 : 1;
    case qvtObjectInteger: {
      uint32_t value = 0;
      if (!ReadWord(file, &value)) return 1;
      *object = new QVTInteger(int32_t(value));
      return *object != nullptr ? 0 : 1;
    }
    case qvtObjectReal: {
      uint8_t b[8];
      if (file->Read(b, 8) != 8) return 1;
      uint64_t bits = 0;
      for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
      double value;
      std::memcpy(&value, &bits, sizeof value);
      *object = new QVTReal(value);
      return *object != nullptr ? 0 : 1;
    }
    default: {
      QVTWideString text;
      if (QVTExecutionImage::ReadName(file, &text) != 0) return 1;
      *object = new QVTString(text.GetBuffer(), text.GetBuffer() != nullptr ? text.GetLength() : 0);
      return *object != nullptr ? 0 : 1;
    }
  }
}

int32_t WriteObject(UVOFileObject* file, QVTObject* object, int32_t depth) {
  // An empty slot has no image object form; refusing it keeps every written file readable.
  if (object == nullptr) return 1;
  int32_t type = object->header.type;
  if (!WriteWord(file, uint32_t(type))) return 1;
  switch (type) {
    case qvtObjectOther: {
      const char16_t* name = object->GetTypeName();
      uint32_t n = TextLength(name);
      return WriteWord(file, n) && WriteUnits(file, name, n) ? 0 : 1;
    }
    case qvtObjectArray: {
      // The machine's spaces are Arrays too; their elements are what is stored.
      // Arrays nest no deeper than the reader takes.
      if (depth >= kMaxObjectNesting) return 1;
      const QVTElementArray& elements = static_cast<QVTArray*>(object)->elements;
      uint32_t n = elements.GetSize();
      if (!WriteWord(file, n)) return 1;
      for (uint32_t i = 0; i < n; ++i)
        if (WriteObject(file, elements.GetAt(i), depth + 1) != 0) return 1;
      return 0;
    }
    case qvtObjectInteger:
      return WriteWord(file, uint32_t(static_cast<QVTInteger*>(object)->value)) ? 0 : 1;
    case qvtObjectReal: {
      uint64_t bits;
      double value = static_cast<QVTReal*>(object)->value;
      std::memcpy(&bits, &value, sizeof bits);
      uint8_t b[8];
      for (int i = 0; i < 8; ++i) b[i] = uint8_t(bits >> (8 * i));
      return file->Write(b, 8) == 8 ? 0 : 1;
    }
    case qvtObjectString:
      return QVTExecutionImage::WriteName(file, &GetStringValueText(object));
    default:
      return 0;
  }
}

// A container of position lists with their names: {name, position list} x count into a link table.
bool ReadLinkEntries(UVOFileObject* file, QVTLinkTable* table, const char** error) {
  uint32_t count = 0;
  if (!ReadWord(file, &count)) return *error = kCutOffText, false;
  if (!CountFits(file, count, 8)) return *error = kCountText, false;
  for (uint32_t i = 0; i < count; ++i) {
    QVTWideString name;
    auto* list = new QVTPositionList;
    if (list == nullptr) return *error = kMemoryText, false;
    if (QVTExecutionImage::ReadName(file, &name) != 0 || QVTExecutionImage::ReadPositionList(file, list) != 0) {
      delete list;
      return *error = kCutOffText, false;
    }
    auto* element = new QVTLinkElement(name.GetBuffer(), name.GetBuffer() != nullptr ? name.GetLength() : 0, list);
    if (element == nullptr) {
      delete list;
      return *error = kMemoryText, false;
    }
    if (table->SetElement(element) < 0) return *error = kMemoryText, false;
  }
  return true;
}

bool WriteLinkEntries(UVOFileObject* file, const QVTLinkTable& table) {
  if (!WriteWord(file, table.GetSize())) return false;
  QVTPositionList empty;
  for (uint32_t i = 0; i < table.GetSize(); ++i) {
    const QVTLinkElement* element = table.GetAt(i);
    if (QVTExecutionImage::WriteName(file, &element->name) != 0 ||
        QVTExecutionImage::WritePositionList(file, element->positions != nullptr ? *element->positions : empty) != 0)
      return false;
  }
  return true;
}

// {name, image object} pairs into a space.
bool ReadVariables(UVOFileObject* file, uint32_t count, QVTGlobal* space, const char** error) {
  // A name and a type code take eight bytes at least.
  if (!CountFits(file, count, 8)) return *error = kCountText, false;
  for (uint32_t i = 0; i < count; ++i) {
    QVTWideString name;
    QVTObject* object = nullptr;
    if (QVTExecutionImage::ReadName(file, &name) != 0) return *error = kCutOffText, false;
    if (QVTExecutionImage::ReadImageObject(file, &object) != 0) return *error = kObjectText, false;
    if (space->AddVariable(name.GetBuffer() != nullptr ? name.GetBuffer() : u"", object) != nullptr)
      return *error = kMemoryText, false;
  }
  return true;
}

bool WriteVariables(UVOFileObject* file, const QVTGlobal& space) {
  for (uint32_t i = 0; i < space.elements.GetSize(); ++i)
    if (QVTExecutionImage::WriteName(file, space.names.GetName(i)) != 0 ||
        QVTExecutionImage::WriteImageObject(file, space.elements.GetAt(i)) != 0)
      return false;
  return true;
}

bool RecordIs(const PWBFile& container, const char* id) {
  const PWBRecordFrame* frame = container.GetCurrentRecord();
  return frame != nullptr && std::memcmp(frame->id, id, 8) == 0;
}

}  // namespace

int32_t QVTExecutionImage::ReadPositionList(UVOFileObject* file, QVTPositionList* list) {
  uint32_t m = 0;
  if (!ReadWord(file, &m) || !CountFits(file, m, 4)) return 1;
  if (m == 0) return 0;
  if (!list->SetSize(m)) return 1;
  for (uint32_t i = 0; i < m; ++i) {
    uint32_t value = 0;
    if (!ReadWord(file, &value)) {
      list->RemoveAll();
      return 1;
    }
    list->SetPosition(i, value);
  }
  return 0;
}

int32_t QVTExecutionImage::WritePositionList(UVOFileObject* file, const QVTPositionList& list) {
  uint32_t m = list.GetSize();
  if (!WriteWord(file, m)) return 1;
  for (uint32_t i = 0; i < m; ++i)
    if (!WriteWord(file, list.GetPosition(i))) return 1;
  return 0;
}

int32_t QVTExecutionImage::ReadName(UVOFileObject* file, QVTWideString* name) {
  uint32_t n = 0;
  if (!ReadWord(file, &n) || !CountFits(file, n, 2)) return 1;
  if (n == 0) {
    name->SetLength(0);
    return 0;
  }
  char16_t* buffer = name->ReserveBuffer(n);
  if (buffer == nullptr) return 1;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b[2];
    if (file->Read(b, 2) != 2) {
      name->SetLength(0);
      return 1;
    }
    buffer[i] = char16_t(b[0] | b[1] << 8);
  }
  name->SetLength(int32_t(n));
  return 0;
}

int32_t QVTExecutionImage::WriteName(UVOFileObject* file, const EStringBase<char16_t>* name) {
  const char16_t* units = name != nullptr ? name->GetBuffer() : nullptr;
  uint32_t n = units != nullptr ? name->GetLength() : 0;
  return WriteWord(file, n) && WriteUnits(file, units, n) ? 0 : 1;
}

int32_t QVTExecutionImage::ReadImageObject(UVOFileObject* file, QVTObject** object) {
  return ReadObject(file, object, 0);
}

int32_t QVTExecutionImage::WriteImageObject(UVOFileObject* file, QVTObject* object) {
  return WriteObject(file, object, 0);
}

const char* QVTExecutionImage::ReadRecords(UVOFileObject* file) {
  auto* container = static_cast<PWBFile*>(file);
  const char* error = nullptr;
  for (;;) {
    uint64_t before = container->GetLargePointer();
    if (container->DescendFile(nullptr) != 0) {
      // Only the end of the data ends the records; anything else is a cut-off or overlong record.
      return before < container->GetLargeLength() ? kCutOffText : nullptr;
    }
    if (RecordIs(*container, "image   ")) {
      codeStream.Clear();
      code = nullptr;
      codeSize = 0;
      uint64_t length = container->GetLargeLength();
      if (length > 0xFFFFFFFFu || codeStream.ReadFromFile(container) != 0 || codeStream.GetLength() != length)
        return kMemoryText;
      if (CommitCode() == nullptr && length != 0) return kMemoryText;
    } else if (RecordIs(*container, "function")) {
      if (ReadPositionList(container, &moduleEntries) != 0 || ReadPositionList(container, &secondAddresses) != 0)
        return kCutOffText;
      uint32_t count = 0;
      if (!ReadWord(container, &count)) return kCutOffText;
      if (!CountFits(container, count, 8)) return kCountText;
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t address = 0;
        QVTWideString name;
        if (!ReadWord(container, &address) || ReadName(container, &name) != 0) return kCutOffText;
        if (!functionTable.Define(name.GetBuffer(), name.GetBuffer() != nullptr ? name.GetLength() : 0, true, address))
          return kMemoryText;
      }
    } else if (RecordIs(*container, "global  ")) {
      uint32_t count = 0;
      if (!ReadWord(container, &count)) return kCutOffText;
      if (!ReadVariables(container, count, &globalDeclarations, &error)) return error;
    } else if (RecordIs(*container, "data    ")) {
      uint32_t count = 0;
      if (!ReadWord(container, &count)) return kCutOffText;
      // A name and k take eight bytes; an empty group has nothing more.
      if (!CountFits(container, count, 8)) return kCountText;
      for (uint32_t i = 0; i < count; ++i) {
        QVTWideString name;
        uint32_t k = 0;
        if (ReadName(container, &name) != 0 || !ReadWord(container, &k)) return kCutOffText;
        const char16_t* units = name.GetBuffer() != nullptr ? name.GetBuffer() : u"";
        QVTObject* object = nullptr;
        if (int32_t(k) < 0) {
          if (ReadImageObject(container, &object) != 0) return kObjectText;
        } else {
          auto* group = new QVTGlobal;
          if (group == nullptr) return kMemoryText;
          if (!ReadVariables(container, k, group, &error)) {
            delete group;
            return error;
          }
          object = group;
        }
        if (dataSpace.AddVariable(units, object) != nullptr) return kMemoryText;
      }
    } else if (RecordIs(*container, "conststr")) {
      uint32_t count = 0;
      if (!ReadWord(container, &count)) return kCutOffText;
      if (!CountFits(container, count, 8)) return kCountText;
      for (uint32_t i = 0; i < count; ++i) {
        QVTWideString text;
        auto* list = new QVTPositionList;
        if (list == nullptr) return kMemoryText;
        if (ReadName(container, &text) != 0 || ReadPositionList(container, list) != 0) {
          delete list;
          return kCutOffText;
        }
        uint32_t n = text.GetBuffer() != nullptr ? text.GetLength() : 0;
        auto* string = new QVTString(text.GetBuffer(), n);
        if (string == nullptr || constantStrings.Add(string) < 0) {
          delete string;
          delete list;
          return kMemoryText;
        }
        auto* element = new QVTLinkElement(text.GetBuffer(), n, list);
        if (element == nullptr) {
          delete list;
          return kMemoryText;
        }
        if (constStringTable.SetElement(element) < 0) return kMemoryText;
      }
    } else if (RecordIs(*container, "linkinf ")) {
      if (ReadPositionList(container, &globalReferences) != 0 || ReadPositionList(container, &dataReferences) != 0)
        return kCutOffText;
      if (!ReadLinkEntries(container, &pendingGlobalReferences, &error)) return error;
      if (!ReadLinkEntries(container, &pendingDataReferences, &error)) return error;
    }
    container->AscendFile();
  }
}

const char* QVTExecutionImage::CheckReadPositions() const {
  // Addresses name instructions; a module's top-level code may be empty and start at the code's end.
  for (const QVTPositionList* list : {&moduleEntries, &secondAddresses})
    for (uint32_t i = 0; i < list->GetSize(); ++i)
      if (list->GetPosition(i) > codeSize) return kAddressText;
  for (uint32_t i = 0; i < functionTable.GetSize(); ++i) {
    const uint32_t* address = functionTable.GetAt(i)->address;
    if (address != nullptr && *address >= codeSize) return kAddressText;
  }
  // Every other position is that of a 32-bit operand field.
  for (const QVTPositionList* list : {&globalReferences, &dataReferences})
    for (uint32_t i = 0; i < list->GetSize(); ++i)
      if (!OperandInCode(list->GetPosition(i))) return kPositionText;
  for (const QVTLinkTable* table : {&pendingGlobalReferences, &pendingDataReferences, &constStringTable})
    for (uint32_t i = 0; i < table->GetSize(); ++i) {
      const QVTPositionList* list = table->GetAt(i)->positions;
      for (uint32_t k = 0; list != nullptr && k < list->GetSize(); ++k)
        if (!OperandInCode(list->GetPosition(k))) return kPositionText;
    }
  return nullptr;
}

int32_t QVTExecutionImage::ReadImage(UVOFileObject* file) {
  CodeChange change{this};
  Clear();
  PWBFile container;
  if (container.Open(file, nullptr) != 0) {
    SetLinkMessage(kNotContainerText);
    return 1;
  }
  const char* error = ReadRecords(&container);
  container.Close();
  if (error == nullptr) error = CheckReadPositions();
  if (error != nullptr) {
    // Nothing of a bad file is kept.
    Clear();
    SetLinkMessage(error);
    return 1;
  }
  return 0;
}

int32_t QVTExecutionImage::WriteRecords(UVOFileObject* file) {
  auto* container = static_cast<PWBFile*>(file);
  int32_t result = 0;
  auto record = [&](const char* id, auto&& body) {
    if (result != 0) return;
    if (container->DescendFile(id) != 0) {
      result = 1;
      return;
    }
    if (!body()) result = 1;
    container->AscendFile();
  };
  record("image   ", [&] { return codeSize == 0 || container->Write(code, codeSize) == codeSize; });
  record("function", [&] {
    if (WritePositionList(container, moduleEntries) != 0 || WritePositionList(container, secondAddresses) != 0)
      return false;
    // Entries without an address are not part of the stored form.
    uint32_t count = 0;
    for (uint32_t i = 0; i < functionTable.GetSize(); ++i) count += functionTable.GetAt(i)->address != nullptr;
    if (!WriteWord(container, count)) return false;
    for (uint32_t i = 0; i < functionTable.GetSize(); ++i) {
      const QVTFunctionEntry* entry = functionTable.GetAt(i);
      if (entry->address == nullptr) continue;
      if (!WriteWord(container, *entry->address) || WriteName(container, &entry->name) != 0) return false;
    }
    return true;
  });
  record("global  ", [&] {
    return WriteWord(container, globalDeclarations.elements.GetSize()) && WriteVariables(container, globalDeclarations);
  });
  record("data    ", [&] {
    uint32_t count = dataSpace.elements.GetSize();
    if (!WriteWord(container, count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      QVTObject* object = dataSpace.elements.GetAt(i);
      if (WriteName(container, dataSpace.names.GetName(i)) != 0) return false;
      QVTGlobal* group = SafeCastToQVTGlobal(object);
      if (group != nullptr) {
        if (!WriteWord(container, group->elements.GetSize()) || !WriteVariables(container, *group)) return false;
      } else if (!WriteWord(container, 0x80000000u) || WriteImageObject(container, object) != 0) {
        return false;
      }
    }
    return true;
  });
  record("conststr", [&] {
    if (!WriteWord(container, constStringTable.GetSize())) return false;
    QVTPositionList empty;
    for (uint32_t i = 0; i < constStringTable.GetSize(); ++i) {
      const QVTLinkElement* element = constStringTable.GetAt(i);
      if (WriteName(container, &element->name) != 0 ||
          WritePositionList(container, element->positions != nullptr ? *element->positions : empty) != 0)
        return false;
    }
    return true;
  });
  record("linkinf ", [&] {
    return WritePositionList(container, globalReferences) == 0 && WritePositionList(container, dataReferences) == 0 &&
           WriteLinkEntries(container, pendingGlobalReferences) && WriteLinkEntries(container, pendingDataReferences);
  });
  return result;
}

int32_t QVTExecutionImage::WriteImage(UVOFileObject* file) {
  PWBFileHeader header;
  PWBFile::MakeFileHeader(&header, PWBFile::kTypeTextOnly, kImageTypeText);
  PWBFile container;
  if (container.Open(file, &header) != 0) return 1;
  int32_t result = WriteRecords(&container);
  container.Close();
  return result;
}
