#include "script/runtime/ScriptClass.h"
#include "script/runtime/Sprite.h"

struct QVTSpriteInterfaceBlock {
  QVTSprite* owner;
  uintptr_t table[47];
};

void FreeSpriteInterfaceBlock(QVTSpriteInterfaceBlock** block) { FreeInterfaceBlock(block); }

void* QVTSprite::GetInterface(const char16_t* name) { return QVTObject::GetInterface(name); }
