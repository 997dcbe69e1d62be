// A stand-in for the machine's object records (QVTContext::SaveObject and LoadObject): the type byte
// (255 for null), for type 0 a u32 length and the UTF-16 type name (recreated as a structure of that
// name), then the object's own data. Delete this file once the context writer defines them in the
// library.
#include "base/FileObject.h"
#include "script/machine/Context.h"
#include "script/machine/Object.h"
#include "script/machine/Structure.h"

const char* QVTContext::SaveObject(UVOFileObject* stream, QVTObject* object) {
  uint8_t type = object != nullptr ? uint8_t(object->header.type) : 255;
  if (stream->Write(&type, 1) != 1) return "データの書き込みに失敗しました。";
  if (object == nullptr) return nullptr;
  if (type == qvtObjectOther) {
    const char16_t* name = object->GetTypeName();
    uint32_t n = 0;
    while (name[n] != 0) ++n;
    uint8_t head[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    stream->Write(head, 4);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t unit[2] = {uint8_t(name[i]), uint8_t(name[i] >> 8)};
      stream->Write(unit, 2);
    }
  }
  return object->Save(stream, this);
}

const char* QVTContext::LoadObject(UVOFileObject* stream, QVTObject** object) {
  *object = nullptr;
  uint8_t type = 0;
  if (stream->Read(&type, 1) != 1) return "データの読み込みに失敗しました。";
  if (type == 255) return nullptr;
  QVTObject* made = nullptr;
  if (type == qvtObjectOther) {
    uint8_t head[4];
    if (stream->Read(head, 4) != 4) return "データの読み込みに失敗しました。";
    uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    if (n > 256) return "データの読み込みに失敗しました。";
    char16_t name[257] = {};
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t unit[2];
      if (stream->Read(unit, 2) != 2) return "データの読み込みに失敗しました。";
      name[i] = char16_t(unit[0] | unit[1] << 8);
    }
    made = new QVTStructure(name);
  } else {
    made = NewObject(type);
  }
  if (made == nullptr) return "データの読み込みに失敗しました。";
  if (const char* error = made->Load(stream, this)) {
    delete made;
    return error;
  }
  *object = made;
  return nullptr;
}
