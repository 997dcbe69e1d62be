// QVTInputFilter: the script type "InputFilter". It wraps the graphics library's input filter, which
// turns a game window's joystick, mouse and keyboard input into key events following a filter
// document, and lets a script load that document, attach the filter to a Window, poll the events and
// the virtual joysticks, move the cursor and keep all of it across a saved game.
//
// Attach modes: 0 closed; 1 on the game window itself (the filter sees each message before the
// sprites); 2 on the window's root (it sees what the sprites left). A filter opened on a Window that
// has no display yet is parked at the Window and attached when the display opens.
//
// Methods are own only: 0 LoadInputFilter, 1 DeleteInputFilter, 2 OpenFilter, 3 CloseFilter,
// 4 GetInputEvent, 5 FlushInputQueue, 6 GetCapturedJoyStick, 7 GetStickPosition,
// 8 IsJoyButtonPushing, 9 GetJoyButtonPushed, 10 FlushJoyButtonPushed, 11 GetCursorPos,
// 12 MoveCursorPos.
#pragma once
#include <cstdint>

#include "graphics/InputFilter.h"
#include "script/machine/Object.h"
#include "script/machine/Reference.h"

class QVTWindow;
struct QVTInputFilterInterfaceBlock;

class QVTInputFilter : public QVTObject, public EInputFilter {
  UVO_DECLARE_CLASS(QVTInputFilter)

 public:
  // Made and freed on the script heap, as every script object.
  using QVTObject::operator new;
  using QVTObject::operator delete;

  static constexpr int32_t kMethodCount = 13;
  // The largest filter document a saved InputFilter may hold.
  static constexpr uint32_t kMaxSavedDocument = 1u << 24;

  QVTInputFilter() = default;
  ~QVTInputFilter() override;

  const char16_t* GetTypeName() const override;
  // A new filter with the same settings, not attached.
  QVTObject* Duplicate() override;
  // From another InputFilter: its settings, through a document; this filter is detached.
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  const char* GetElementIndex(int32_t* index, QVTObject* key) override;
  QVTObject* GetElement(int32_t index) override;
  QVTObject* SetElement(int32_t index, QVTObject* object) override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  void LinkChildren() override;
  void DetachAllReference(QVTContext* ctx) override;
  // The window reference's own step, then the filter is attached again in its saved mode when the
  // Window has a display.
  const char* CommitAllReference(QVTContext* ctx) override;
  // The window reference, the mode, the settings as a filter document, the queue limit.
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;
  // "QVT_INPUT_FILTER_INTERFACE" (ASCII case ignored): the filter's table; other names as any object.
  void* GetInterface(const char16_t* name) override;

  // 0 read, 1 when the file cannot be opened or the document is not a filter document.
  virtual int32_t ReadFilterFile(const char16_t* name, QVTContext* ctx);
  virtual UVOFileObject* OpenReadFile(const char16_t* name, QVTContext* ctx);

  // Attaches in the mode (0: to the game window, else to the root) to the window's display, or parks
  // the filter at the window when it has none. The attach result, 0 when parked.
  int32_t OpenOn(QVTWindow* window, int32_t mode, bool bind = true);
  // Attaches in the stored mode to a display that now exists.
  int32_t AttachToDisplay(QVTWindow* window);
  // Unbinds the window, detaches, mode 0.
  void CloseFilter(QVTContext* ctx);
  // Detaches and sets mode 0, the window staying bound: the detach result.
  int32_t CloseAttachment();
  // The Window the filter waits at, or null; cleared by the Window when it goes.
  void ForgetParking() { parkedAt_ = nullptr; }
  int32_t GetAttachMode() const { return nAttachMode; }
  QVTWindow* GetFilterWindow();

 private:
  // The settings as a filter document's bytes; the document into the settings (detaching).
  bool WriteSettings(std::string* bytes);
  int32_t ReadSettings(const char* bytes, uint32_t count);
  void Unpark();

  QVTReference refWindow;
  int32_t nAttachMode = 0;
  QVTWindow* parkedAt_ = nullptr;
  QVTInputFilterInterfaceBlock* table_ = nullptr;
};

void RegisterInputFilterClass();
