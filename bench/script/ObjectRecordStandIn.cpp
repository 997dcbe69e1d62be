// The benchmarks save and load no objects, but the value types refer to the machine's object records,
// which the context writer will define in the library. Delete this file once it does.
#include "script/machine/Context.h"

const char* QVTContext::SaveObject(UVOFileObject*, QVTObject*) { return "データの書き込みに失敗しました。"; }
const char* QVTContext::LoadObject(UVOFileObject*, QVTObject** object) {
  *object = nullptr;
  return "データの読み込みに失敗しました。";
}
