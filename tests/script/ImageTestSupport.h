// A small code emitter over an execution image for tests: instructions with their operands as the
// machine reads them, with every index operand recorded where the compiler would record it (the
// global and data reference lists, the pending tables, the constant-string table). Also the helpers
// to build image files record by record and to read 32-bit operands back out of the code.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/MemoryFile.h"
#include "media/PWBFile.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Global.h"
#include "script/machine/Integer.h"
#include "script/machine/String.h"

class ImageEmitter {
 public:
  // Storage codes and key codes of the Load instruction.
  static constexpr uint8_t kLoad = 2, kCall = 8, kReturn = 9, kJump = 6;
  static constexpr uint8_t kStorageGlobal = 3, kStorageData = 4, kKeyIndex = 4;

  explicit ImageEmitter(QVTExecutionImage* target) : image(target) {}

  uint32_t Here() const { return image->GetEmitPosition(); }
  ImageEmitter& Byte(uint8_t b) {
    image->EmitByte(b);
    return *this;
  }
  ImageEmitter& Word(uint32_t v) {
    image->EmitUInt32(v);
    return *this;
  }
  ImageEmitter& Inline(const char16_t* text) {
    QVTWideString s(text);
    image->EmitString(s);
    return *this;
  }
  ImageEmitter& Const(const char16_t* text) {
    QVTWideString s(text);
    image->EmitConstStringRef(s);
    return *this;
  }
  // Load of a global (storage 3) by a known index: the index field goes into the reference list.
  uint32_t LoadGlobalIndex(uint32_t index) { return LoadIndex(kStorageGlobal, index, &image->globalReferences); }
  uint32_t LoadDataIndex(uint32_t index) { return LoadIndex(kStorageData, index, &image->dataReferences); }
  // Load of a global or data name whose index is not known yet: the field is pending under the name.
  uint32_t LoadPendingGlobal(const char16_t* name) { return LoadPending(kStorageGlobal, name, &image->pendingGlobalReferences); }
  uint32_t LoadPendingData(const char16_t* name) { return LoadPending(kStorageData, name, &image->pendingDataReferences); }
  // A plain call by constant name; the position of its name's index field.
  uint32_t Call(const char16_t* name, uint32_t arguments) {
    Byte(kCall).Byte(1).Word(arguments);
    uint32_t at = Here() + 4;
    Const(name);
    return at;
  }
  ImageEmitter& Return() { return Byte(kReturn).Byte(1); }
  // Defines a function at the current position.
  void Function(const char16_t* name) { EXPECT_EQ(image->AddFunction(name, Here()), nullptr); }
  void DeclareGlobal(const char16_t* name, QVTObject* initial) { image->globalDeclarations.AddVariable(name, initial); }
  void DeclareData(const char16_t* name, QVTObject* object) { image->dataSpace.AddVariable(name, object); }

  QVTExecutionImage* image;

 private:
  uint32_t LoadIndex(uint8_t storage, uint32_t index, QVTPositionList* list) {
    Byte(kLoad).Byte(storage).Byte(kKeyIndex);
    uint32_t at = Here();
    list->AddPosition(at);
    Word(index);
    return at;
  }
  uint32_t LoadPending(uint8_t storage, const char16_t* name, QVTLinkTable* table) {
    Byte(kLoad).Byte(storage).Byte(kKeyIndex);
    uint32_t at = Here();
    table->FindOrInsert(name, TextLength(name))->positions->AddPosition(at);
    Word(0);
    return at;
  }
};

// The 32-bit little-endian operand at a code position.
inline uint32_t OperandAt(const QVTExecutionImage& image, uint32_t position) {
  EXPECT_LE(uint64_t(position) + 4, image.codeSize);
  if (uint64_t(position) + 4 > image.codeSize) return 0xDEADBEEFu;
  const uint8_t* p = image.code + position;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline std::u16string NameOf(const EStringBase<char16_t>& s) {
  return s.GetBuffer() != nullptr ? std::u16string(s.GetBuffer(), s.GetLength()) : std::u16string();
}

// The bytes of a memory file.
inline std::vector<uint8_t> FileBytes(EMemoryFile& file) {
  const uint8_t* data = file.GetBuffer();
  return data != nullptr ? std::vector<uint8_t>(data, data + file.GetLength()) : std::vector<uint8_t>();
}

// Builds the bytes of a record body field by field.
class RecordBytes {
 public:
  RecordBytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  RecordBytes& Name(const std::u16string& s) {
    U32(uint32_t(s.size()));
    for (char16_t c : s) {
      bytes.push_back(uint8_t(c));
      bytes.push_back(uint8_t(c >> 8));
    }
    return *this;
  }
  RecordBytes& List(std::initializer_list<uint32_t> values) {
    U32(uint32_t(values.size()));
    for (uint32_t v : values) U32(v);
    return *this;
  }
  RecordBytes& Raw(const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  std::vector<uint8_t> bytes;
};

// A container with the image file's header holding the given top-level records in order.
inline std::vector<uint8_t> MakeImageFile(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& records,
                                          const char* typeText = "Quorvel Image file") {
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), 0);
  PWBFileHeader header;
  PWBFile::MakeFileHeader(&header, PWBFile::kTypeTextOnly, typeText);
  PWBFile container;
  EXPECT_EQ(container.Open(&file, &header), 0);
  for (const auto& [id, body] : records) {
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(container.DescendFile(id.c_str()), 0);
    if (!body.empty()) {
      EXPECT_EQ(container.Write(body.data(), uint32_t(body.size())), body.size());
    }
    container.AscendFile();
  }
  container.Close();
  return FileBytes(file);
}

// Reads an image from bytes; the reader's result.
inline int32_t ReadImageBytes(QVTExecutionImage* image, const std::vector<uint8_t>& bytes) {
  EMemoryFile file;
  file.Open(bytes.data(), uint32_t(bytes.size()));
  return image->ReadImage(&file);
}

// Writes an image; its bytes (empty when the writer failed).
inline std::vector<uint8_t> WriteImageBytes(QVTExecutionImage* image) {
  EMemoryFile file;
  EXPECT_EQ(file.Create(0), 0);
  if (image->WriteImage(&file) != 0) return {};
  return FileBytes(file);
}
