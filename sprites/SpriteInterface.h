// The widget base: a sprite server with an ID by which its parent finds it, mouse routing to the
// child under the pointer (or the child that captured the mouse), key routing down the focus chain,
// Tab order and radio groups, requests passed up to the parent, its settings from a skin's command
// element, and the 16 ms tick passed down to the children. Parents and children are widgets reached
// through the owner pointer with a safe cast; a child that is a plain sprite takes no input.
//
// Every mouse operation receives its point in the coordinates of the widget's owner, maps it into its
// own image and hands the mapped point on.
#pragma once
#include <cstdint>
#include <vector>

#include "base/Description.h"
#include "base/String.h"
#include "sprites/SpriteServer.h"

namespace platform {
struct WindowObject;
}

class EFormResourceManager;
class EWindowSpriteInterface;

class ESpriteInterface : public ESpriteServer {
  UVO_DECLARE_CLASS(ESpriteInterface)

 public:
  // Flag bits.
  static constexpr uint32_t kTabStop = 1;
  static constexpr uint32_t kGroupStart = 2;
  static constexpr uint32_t kPeriodicTick = 4;
  static constexpr uint32_t kHitTransparent = 8;

  ESpriteInterface() = default;
  ~ESpriteInterface() override;

  int32_t Tick() override;
  void AddSprite(int32_t priority, ESprite* sprite) override;
  int32_t RemoveSprite(ESprite* sprite) override;
  void RemoveAllSprites() override;
  int32_t DeleteSprite(ESprite* sprite) override;
  void DeleteAllSprites() override;
  // As the server's, then the form manager is forgotten.
  int32_t DeleteImage() override;

  virtual void EnableInput(bool enable);
  virtual bool IsInputEnabled();
  virtual EWideString GetText();
  virtual void SetText(const char16_t* text);
  virtual void SetFontFace(const char16_t* face);
  // Points in the parent's image coordinates.
  virtual bool HitTest(int32_t x, int32_t y);
  virtual bool OnMouseMove(uint32_t keys, int32_t x, int32_t y);
  virtual void OnMouseLeave(uint32_t keys, int32_t x, int32_t y);
  virtual bool OnSetCursor(int32_t x, int32_t y);
  virtual bool OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y);
  virtual bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y);
  virtual bool OnLButtonUp(uint32_t keys, int32_t x, int32_t y);
  virtual bool OnLButtonDblClk(uint32_t keys, int32_t x, int32_t y);
  virtual bool OnRButtonDown(uint32_t keys, int32_t x, int32_t y);
  virtual bool OnRButtonUp(uint32_t keys, int32_t x, int32_t y);
  virtual bool OnRButtonDblClk(uint32_t keys, int32_t x, int32_t y);
  virtual bool OnTimer(uintptr_t id);
  virtual bool OnWindowMessage(platform::WindowObject* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  virtual void Notify(ESpriteInterface* sender, int32_t code, int32_t parameter);
  // The "command" element of a skin page; null (it never fails).
  virtual EErrorCode ReadCommand(EDescription* command);
  virtual void SetCapture(ESpriteInterface* sprite);
  virtual void ReleaseCapture(ESpriteInterface* sprite);
  virtual void OnCaptureLost();
  virtual void OnSetFocus();
  virtual void OnKillFocus();
  virtual int32_t SetCursorName(const char16_t* name);
  // The sound of a resource ID of the script side, passed up to the parent; 1 when there is none.
  virtual int32_t PlaySoundEffect(const char16_t* id, int32_t flag);
  virtual int32_t GetVertScrollPos();
  virtual void SetVertScrollPos(int32_t position);
  virtual int32_t GetVertScrollRange();
  virtual void SetVertScrollRange(int32_t range);
  virtual int32_t GetHorzScrollPos();
  virtual void SetHorzScrollPos(int32_t position);
  virtual int32_t GetHorzScrollRange();
  virtual void SetHorzScrollRange(int32_t range);
  // The first widget child at (x, y) (this widget's image coordinates), scanning from the top, or from
  // just behind after; input only skips disabled widgets.
  virtual ESpriteInterface* FindChildAt(int32_t x, int32_t y, ESpriteInterface* after, bool inputOnly);
  // A point of this widget's image into window client coordinates; 1 when no window root is above.
  virtual int32_t ClientToWindow(DrawPoint* point);
  virtual uint32_t SetFlags(uint32_t flags);

  void SetSpriteID(const char16_t* id) { id_ = id; }
  const EWideString& GetSpriteID() const { return id_; }
  void SetNextChildNumber(int32_t n) { nextChildNumber_ = n; }
  // The child gets the ID and the next child number as its priority.
  void AddSpriteWithID(const char16_t* id, ESpriteInterface* child);
  ESpriteInterface* FindSpriteByID(const char16_t* id, bool recursive);
  // List index of a widget child; 0 when it is not one.
  int32_t IndexOfChild(ESpriteInterface* child);
  void SetFocusChild(ESpriteInterface* child);
  void KillFocus(ESpriteInterface* child);
  // True when the focus moved without wrapping around.
  bool MoveFocus(bool forward);
  ESpriteInterface* GetGroupSibling(ESpriteInterface* child, bool forward);
  EWindowSpriteInterface* FindWindowSpriteInterface();
  // The owner as a widget, or null.
  ESpriteInterface* GetParentInterface() const;

  uint32_t GetFlags() const { return flags_; }
  bool TakesKeys() const { return takesKeys_; }
  ESpriteInterface* GetFocusChild() const { return focus_; }
  ESpriteInterface* GetHoverChild() const { return hover_; }
  ESpriteInterface* GetCaptureChild() const { return capture_; }
  EFormResourceManager* GetFormManager() const { return formManager_; }
  void SetFormManager(EFormResourceManager* manager) { formManager_ = manager; }

 protected:
  struct IdEntry {
    EWideString* id;
    ESpriteInterface* child;
  };

  // The widget a mouse operation goes to: the capture child, or the child under the mapped point.
  ESpriteInterface* MouseTarget(int32_t x, int32_t y, bool inputOnly, int32_t* u, int32_t* v);
  // Focus, hover and capture let go of a child that leaves; its ID entry goes when it holds it.
  void ForgetChild(ESpriteInterface* child);
  void ForgetAllChildren();
  // The first entry whose ID is not below id (code-unit order).
  size_t LowerBoundID(const char16_t* id) const;

  EWideString id_;
  uint32_t flags_ = kGroupStart | kPeriodicTick;
  bool inputEnabled_ = true;
  bool takesKeys_ = true;
  ESpriteInterface* focus_ = nullptr;
  ESpriteInterface* hover_ = nullptr;
  ESpriteInterface* capture_ = nullptr;
  std::vector<IdEntry> ids_;
  int32_t nextChildNumber_ = 0;
  EFormResourceManager* formManager_ = nullptr;
};
