#include "script/runtime/ResourceManager.h"

#include <string>
#include <vector>

#include "base/FileObject.h"
#include "base/StreamBuffer.h"
#include "media/OYRAnimation.h"
#include "media/sound/WaveMixingServer.h"
#include "media/sound/WaveSound.h"
#include "script/machine/Context.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/ScriptRuntime.h"
#include "script/machine/StrTagArray.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/FileAccess.h"
#include "script/runtime/Resource.h"
#include "script/runtime/ScriptClass.h"
#include "script/runtime/Sprite.h"
#include "sprites/AnimationSprite.h"

namespace {

const char kUnknownMethodText[] = "ResourceManager 型の定義されていないメンバ関数を呼び出そうとしています。";
const char kInvalidMethodText[] = "ResourceManager 型の定義されていないメンバ関数を呼び出そうとしました。";
const char kNoSpriteText[] = "Sprite オブジェクトが指定されていません。";
const char kSaveFailedText[] = "オブジェクトの保存に失敗しました。";
const char kLoadFailedText[] = "オブジェクトの読み込みに失敗しました。";

// Read with shared reading.
constexpr uint32_t kReadShared = UVOFileObject::modeRead | UVOFileObject::shareRead;
// The longest skin name a save may hold, in UTF-16 units.
constexpr uint32_t kLongestName = 0x8000;

const char16_t* const kMethodNames[] = {u"LoadResource", u"DeleteContents", u"CreateFormPage", nullptr};
QVTStrTagArray* g_ResourceManagerMethodNameTable = nullptr;

QVTResourceManager* Self(QVTObject* self) { return static_cast<QVTResourceManager*>(self); }

const char16_t* Units(const QVTWideString& text) { return text.GetBuffer() != nullptr ? text.GetBuffer() : u""; }

const char* MethodLoadResource(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTWideString name;
  if (const char* e = QVTContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
  return PushIntegerResult(ctx, Self(self)->LoadSkinFile(Units(name), ctx));
}

const char* MethodDeleteContents(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 1, 0)) return e;
  Self(self)->DeleteAllContents();
  return PushIntegerResult(ctx, 0);
}

const char* MethodCreateFormPage(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 0)) return e;
  auto* sprite = SafeCast<QVTSprite>(QVTContext::GetObjectArgument(arguments, 1, u"Sprite"));
  if (sprite == nullptr) return kNoSpriteText;
  QVTWideString id;
  if (const char* e = QVTContext::GetStringArgument(&id, arguments, 2, nullptr)) return e;
  return PushIntegerResult(ctx, Self(self)->BuildFormPage(sprite, Units(id), ctx));
}

// Widgets' sound effects play at the factor of this volume class.
constexpr int32_t kFormSoundVolumeClass = 3;

const ScriptMethodHandler kMethods[] = {MethodLoadResource, MethodDeleteContents, MethodCreateFormPage};
static_assert(sizeof kMethods / sizeof kMethods[0] == QVTResourceManager::kMethodCount);

QVTObject* ConstructResourceManager(QVTContext*) { return new QVTResourceManager; }

// Fills the sprite's widget part from the page element: the page's own settings, then its objects.
int32_t BuildPageWidgets(EFormResourceManager* manager, EDescription* page, QVTSprite* sprite) {
  if (manager->BuildPageBase(sprite, page) != 0) return 1;
  return manager->BuildObjects(sprite, page) != 0 ? 1 : 0;
}

// An image id of the skin shown by an animation sprite of a form: the skin's animation of that id,
// else a copy of its image (or image rectangle) of that id, else no image.
bool ApplyWidgetImage(QVTSprite*, QVTObject* manager, ESpriteInterface* widget, const char16_t* id) {
  auto* owner = SafeCast<QVTResourceManager>(manager);
  auto* sprite = widget != nullptr
                     ? static_cast<EAnimationSprite*>(widget->DynamicCast(EAnimationSprite::kClassName))
                     : nullptr;
  if (owner == nullptr || sprite == nullptr) return false;
  if (auto* animation = SafeCast<OYRAnimation>(owner->FindResource(id))) {
    sprite->Refresh(nullptr);
    sprite->AttachAnimation(animation);
  } else {
    ImageBufferView view;
    if (ImageBufferView* image = owner->GetImage(id, &view)) {
      sprite->CopyImage(image, nullptr);
    } else {
      sprite->DeleteImage();
    }
  }
  return true;
}

// A sound effect of a form's widget: the skin's wave sound of that id on the game's mixer, at the
// volume of the effects' class (the fourth), the flag's low byte as the loop argument. False when the
// skin has no such sound or there is no mixer, so that the request goes on upwards.
bool PlayFormSound(QVTSprite*, QVTObject* manager, const char16_t* id, int32_t flag) {
  auto* owner = SafeCast<QVTResourceManager>(manager);
  EWaveMixingServer* mixer = GetResourceSoundServer();
  if (owner == nullptr || mixer == nullptr || id == nullptr) return false;
  auto* sound = SafeCast<EWaveSound>(owner->FindResource(id));
  if (sound == nullptr) return false;
  sound->AttachDevice(mixer);
  const float volume = float(QVTResource::GetTotalVolume(kFormSoundVolumeClass));
  sound->SetVolume(volume, volume);
  sound->Play(flag & 0xFF, nullptr);
  return true;
}

// The restore of a sprite whose page was built from a manager.
const char* RebuildSpritePage(QVTSprite* sprite, QVTObject* manager, const char16_t* page, QVTContext* ctx) {
  auto* owner = SafeCast<QVTResourceManager>(manager);
  if (owner == nullptr) return nullptr;
  owner->BuildFormPage(sprite, page, ctx);
  return nullptr;
}

}  // namespace

UVO_IMPLEMENT_CLASS2(QVTResourceManager, QVTGlobal, EFormResourceManager)

void RegisterResourceManagerClass() {
  RegisterMethodNames(kMethodSlotResourceManager, &g_ResourceManagerMethodNameTable, kMethodNames);
  RegisterScriptClass(u"ResourceManager", ConstructResourceManager);
  g_SpriteFormHooks.rebuildPage = RebuildSpritePage;
  g_SpriteFormHooks.applyWidgetImage = ApplyWidgetImage;
  g_SpriteFormHooks.playFormSound = PlayFormSound;
}

QVTResourceManager::~QVTResourceManager() {
  // The members go before the objects they stand for.
  RemoveAll();
  EFormResourceManager::DeleteContents();
  skinName_.FreeString();
}

const char16_t* QVTResourceManager::GetTypeName() const { return u"ResourceManager"; }

QVTObject* QVTResourceManager::Duplicate() { return new QVTResourceManager; }

const char* QVTResourceManager::GetMemberFunctionIndex(QVTContext*, int32_t* index, const char16_t* name) {
  return LookupOwnMethod(g_ResourceManagerMethodNameTable, index, name, kUnknownMethodText);
}

const char* QVTResourceManager::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  const ScriptMethodRoute route = RouteOwnMethod(index, kMethodCount);
  if (route.kind != ScriptMethodRoute::kOwn) return kInvalidMethodText;
  return kMethods[route.index](this, ctx, arguments);
}

int32_t QVTResourceManager::AddResource(const char16_t* id, UVOObject* object) {
  // A refused object is deleted by the form manager, so it must not get a member.
  const int32_t result = EFormResourceManager::AddResource(id, object);
  if (result != 0) return result;
  auto* member = new QVTResource(object);
  if (member != nullptr) AddVariable(id, member);
  return 0;
}

void QVTResourceManager::DeleteAllContents() {
  RemoveAll();
  EFormResourceManager::DeleteContents();
  skinName_.FreeString();
}

UVOFileObject* QVTResourceManager::OpenReadFile(const char16_t* name, QVTContext* ctx) {
  if (name == nullptr || name[0] == 0) return nullptr;
  return ctx != nullptr ? OpenEnvironmentFile(ctx, name, kReadShared) : OpenPlainFile(name, kReadShared);
}

int32_t QVTResourceManager::LoadSkinFile(const char16_t* name, QVTContext* ctx) {
  // No member may outlive the object it wraps: both go before the new skin is read.
  DeleteAllContents();
  UVOFileObject* file = OpenReadFile(name, ctx);
  if (file == nullptr) return 1;
  EDescription document;
  const EErrorCode result = LoadSkin(file, &document);
  skinName_ = name;
  delete file;
  return result == 0 ? 0 : 1;
}

int32_t QVTResourceManager::BuildFormPage(QVTSprite* sprite, const char16_t* id, QVTContext*) {
  EDescription* page = FindPage(id);
  if (page == nullptr) return 1;
  // The id may be the sprite's own page name, which the release frees.
  const QVTWideString name(id);
  sprite->ReleaseResource();
  sprite->SetNextChildNumber(0);
  if (BuildPageWidgets(this, page, sprite) != 0) return 1;
  sprite->wszFormPage = name;
  sprite->refFormManager.SetTarget(this, nullptr);
  sprite->hashWidgetState.DeleteAllMembers();
  return 0;
}

const char* QVTResourceManager::Save(UVOFileObject* stream, QVTContext*) {
  const uint32_t n = skinName_.GetLength();
  std::vector<uint8_t> bytes;
  bytes.reserve(4 + size_t(n) * 2);
  for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(n >> (8 * i)));
  for (uint32_t i = 0; i < n; ++i) {
    bytes.push_back(uint8_t(skinName_.GetBuffer()[i]));
    bytes.push_back(uint8_t(skinName_.GetBuffer()[i] >> 8));
  }
  return stream->Write(bytes.data(), uint32_t(bytes.size())) == bytes.size() ? nullptr : kSaveFailedText;
}

const char* QVTResourceManager::Load(UVOFileObject* stream, QVTContext* ctx) {
  uint8_t head[4];
  if (stream->Read(head, 4) != 4) return kLoadFailedText;
  const uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
  if (n == 0) {
    DeleteAllContents();
    return nullptr;
  }
  // The name must fit in what is left; nothing changes when it does not.
  const uint64_t length = stream->GetLargeLength(), at = stream->GetLargePointer();
  if (n > kLongestName || uint64_t(n) * 2 > (length > at ? length - at : 0)) return kLoadFailedText;
  std::vector<uint8_t> units(size_t(n) * 2);
  if (stream->Read(units.data(), n * 2) != n * 2) return kLoadFailedText;
  std::u16string name;
  for (uint32_t i = 0; i < n; ++i) {
    const char16_t c = char16_t(units[2 * i] | units[2 * i + 1] << 8);
    if (c == 0) break;
    name += c;
  }
  return LoadSkinFile(name.c_str(), ctx) == 0 ? nullptr : kLoadFailedText;
}

int32_t QVTResourceManager::DumpObject(EStreamBuffer* out, int32_t, QVTContext*) {
  const EString ansi(Units(skinName_), int32_t(skinName_.GetLength()));
  std::string text = "skin file = \"";
  text += ansi.GetBuffer() != nullptr ? ansi.GetBuffer() : "";
  text += "\"";
  out->Write(text.data(), uint32_t(text.size()));
  return 0;
}
