// A stand-in for the machine's object records (QVTContext::SaveObject and LoadObject) for the pooled
// types: the type byte (255 for null), then the object's own data. Delete this file once the context
// writer defines them in the library.
#include "base/FileObject.h"
#include "script/machine/Context.h"
#include "script/machine/Object.h"

const char* QVTContext::SaveObject(UVOFileObject* stream, QVTObject* object) {
  uint8_t type = object != nullptr ? uint8_t(object->header.type) : 255;
  stream->Write(&type, 1);
  return object != nullptr ? object->Save(stream, this) : nullptr;
}

const char* QVTContext::LoadObject(UVOFileObject* stream, QVTObject** object) {
  *object = nullptr;
  uint8_t type = 0;
  if (stream->Read(&type, 1) != 1) return "データの読み込みに失敗しました。";
  if (type == 255) return nullptr;
  QVTObject* made = NewObject(type);
  if (made == nullptr) return "データの読み込みに失敗しました。";
  if (const char* error = made->Load(stream, this)) {
    delete made;
    return error;
  }
  *object = made;
  return nullptr;
}
