/*
 * Calls the registration function of each script runtime class in turn, one call per class, taking
 * no input and returning nothing. A new runtime class needs both its header and its call added
 * here to be registered together with the others.
 */
#include "script/runtime/RuntimeClasses.h"

#include "script/runtime/File.h"
#include "script/runtime/InputFilter.h"
#include "script/runtime/MessageSprite.h"
#include "script/runtime/ModelJoint.h"
#include "script/runtime/MovieSprite.h"
#include "script/runtime/PolygonModel.h"
#include "script/runtime/RenderSprite.h"
#include "script/runtime/Resource.h"
#include "script/runtime/ResourceManager.h"
#include "script/runtime/Sprite.h"
#include "script/runtime/SuperSprite.h"
#include "script/runtime/ToneFilter.h"
#include "script/runtime/Window.h"

void RegisterScriptRuntimeClasses() {
  RegisterFileClass();
  RegisterResourceClass();
  RegisterResourceManagerClass();
  // Resource is registered before Sprite, which derives from it.
  RegisterSpriteClass();
  RegisterMessageSpriteClass();
  RegisterMovieSpriteClass();
  RegisterSuperSpriteClass();
  RegisterToneFilterClass();
  RegisterWindowClass();
  RegisterInputFilterClass();
  RegisterPolygonModelClass();
  RegisterModelJointClass();
  RegisterRenderSpriteClass();
}
