// QVTResourceManager: the script type "ResourceManager", a skin a script loads by its file name. It is
// a global space whose named members are the skin's images and sounds (each a script Resource around
// the skin's object, which the form manager keeps owning) joined with the form manager that loads the
// skin and keeps its resources, text styles and form pages.
//
// Methods are own only: 0 LoadResource, 1 DeleteContents, 2 CreateFormPage. The global space's own
// methods are not reachable; its element access gives the members by their ids.
//
// The saved state is the skin's file name alone: a loaded game loads the skin again from that file,
// and the members are made again from it.
#pragma once
#include <cstdint>

#include "script/machine/Global.h"
#include "script/machine/WideString.h"
#include "sprites/FormResourceManager.h"

class QVTSprite;
class UVOFileObject;

class QVTResourceManager : public QVTGlobal, public EFormResourceManager {
  UVO_DECLARE_CLASS(QVTResourceManager)

 public:
  static constexpr int32_t kMethodCount = 3;

  using QVTGlobal::operator new;
  using QVTGlobal::operator delete;

  // A runtime class, not an Array: saved, pooled and cast by its type name.
  QVTResourceManager() { header.type = qvtObjectOther; }
  ~QVTResourceManager() override;

  // ---- script object ----
  const char16_t* GetTypeName() const override;
  // An empty manager: nothing of the skin is copied.
  QVTObject* Duplicate() override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  // u32 length of the skin name, then its UTF-16 units (none for an empty name).
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  // Reads the name and loads that skin again (an empty name empties the manager).
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;

  // ---- form manager ----
  // Files the object, then makes the member that stands for it; a refused object gets no member.
  int32_t AddResource(const char16_t* id, UVOObject* object) override;

  // Removes and deletes every member, the form manager's contents and the skin name.
  virtual void DeleteAllContents();
  // Through the machine's file opener when a machine is given, else a plain file; null on failure.
  virtual UVOFileObject* OpenReadFile(const char16_t* name, QVTContext* ctx);

  // The old skin deleted, then the named one loaded: 0 loaded, 1 when the file cannot be opened or
  // the skin cannot be read.
  int32_t LoadSkinFile(const char16_t* name, QVTContext* ctx);
  // Builds the page (or window) of the id into the sprite: 0, or 1 when the id names no page or the
  // build failed (the sprite has then been released).
  int32_t BuildFormPage(QVTSprite* sprite, const char16_t* id, QVTContext* ctx);

  const QVTWideString& GetSkinName() const { return skinName_; }

 private:
  QVTWideString skinName_;
};

// Names into the registry and the constructor for "ResourceManager"; installs the page rebuilding of
// restored sprites.
void RegisterResourceManagerClass();
