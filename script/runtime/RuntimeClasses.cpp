#include "script/runtime/RuntimeClasses.h"

#include "script/runtime/File.h"

void RegisterScriptRuntimeClasses() { RegisterFileClass(); }
