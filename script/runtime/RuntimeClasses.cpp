#include "script/runtime/RuntimeClasses.h"

#include "script/runtime/File.h"
#include "script/runtime/ToneFilter.h"

void RegisterScriptRuntimeClasses() {
  RegisterFileClass();
  RegisterToneFilterClass();
}
