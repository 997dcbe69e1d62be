#include "script/runtime/RuntimeClasses.h"

#include "script/runtime/File.h"
#include "script/runtime/InputFilter.h"
#include "script/runtime/ModelJoint.h"
#include "script/runtime/PolygonModel.h"
#include "script/runtime/Resource.h"
#include "script/runtime/Sprite.h"
#include "script/runtime/ToneFilter.h"
#include "script/runtime/Window.h"

void RegisterScriptRuntimeClasses() {
  RegisterFileClass();
  RegisterResourceClass();
  RegisterSpriteClass();
  RegisterToneFilterClass();
  RegisterWindowClass();
  RegisterInputFilterClass();
  RegisterPolygonModelClass();
  RegisterModelJointClass();
}
