// Object records: how every container writes and reads the objects it holds.
//
//   u8   type code 0 to 6, or 255 for no object (nothing follows)
//   u32  type name length n          (type 0 only)
//   n x  UTF-16 type name units      (type 0 only), little-endian, no terminator
//   ...  the object's own Save data
#include "base/FileObject.h"
#include "base/NestingGuard.h"
#include "script/machine/Context.h"
#include "script/machine/Object.h"
#include "script/machine/SpaceRecords.h"
#include "script/machine/ValueTypes.h"
#include "script/machine/WideString.h"

namespace {

const char kSaveFailedText[] = "オブジェクトの保存に失敗しました。";
const char kLoadFailedText[] = "オブジェクトの読み込みに失敗しました。";
const char kBadTypeText[] = "オブジェクトの型が不正です。";
const char kNotCreatedText[] = "オブジェクトを生成できませんでした。";

constexpr uint8_t kNullRecord = 255;

// Records hold records (Array and Hash elements, the value a Reference owns, structure members); a
// load goes no deeper than this, whatever mix of types the data nests.
constexpr int32_t kMaxRecordNesting = 1024;
thread_local int32_t t_loadDepth = 0;


}  // namespace

const char* QVTContext::SaveObject(UVOFileObject* stream, QVTObject* object) {
  if (object == nullptr) return stream->Write(&kNullRecord, 1) == 1 ? nullptr : kSaveFailedText;
  // Parent links let the References inside write themselves as storage paths.
  object->LinkChildren();
  uint8_t type = uint8_t(object->header.type);
  if (stream->Write(&type, 1) != 1) return kSaveFailedText;
  if (type == qvtObjectOther) {
    const char16_t* name = object->GetTypeName();
    uint32_t n = 0;
    if (name != nullptr)
      while (name[n] != 0) ++n;
    if (!WriteSpaceWord(stream, n) || !WriteSpaceUnits(stream, name, n)) return kSaveFailedText;
  }
  return object->Save(stream, this);
}

const char* QVTContext::LoadObject(UVOFileObject* stream, QVTObject** object) {
  *object = nullptr;
  if (t_loadDepth >= kMaxRecordNesting) return kLoadFailedText;
  ENestingGuard depth(t_loadDepth);
  uint8_t type = 0;
  if (stream->Read(&type, 1) != 1) return kLoadFailedText;
  if (type == kNullRecord) return nullptr;
  if (type > qvtObjectString) return kBadTypeText;
  QVTObject* made = nullptr;
  if (type == qvtObjectOther) {
    uint32_t n = 0;
    QVTWideString name;
    if (!ReadSpaceWord(stream, &n) || !ReadSpaceUnits(stream, n, &name)) return kLoadFailedText;
    // Made by name as the script would make it, without running a constructor: the record holds
    // the state.
    made = CreateObject(qvtObjectOther, name.GetBuffer() != nullptr ? name.GetBuffer() : u"", nullptr);
  } else {
    // Made new in its cleared state rather than taken from a pool.
    made = PooledTypeOf(type)->create();
  }
  if (made == nullptr) return kNotCreatedText;
  if (const char* error = made->Load(stream, this)) {
    // The half-read object is not handed out.
    delete made;
    return error;
  }
  *object = made;
  return nullptr;
}
