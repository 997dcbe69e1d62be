// QVTWindow: the script type "Window", a script object that can own a display: a game window on a
// display thread of its own, the root of the window's sprite tree bound to that window, and a 32-bit
// window image shared by the Window's own sprite and the root. The Window's own sprite is the root's
// only child; scripts hang their sprites under it.
//
// The display thread makes the game window, signals that it is ready and runs the window's message
// loop until WM_QUIT. The root's window procedure queues "ID_APP_EXIT" on WM_CLOSE (the script decides
// whether to close), pumps the thread's queue on WM_USER and runs a function handed over in WM_USER+1.
//
// Locking: the script side takes the lock of the display whose tree it works on, counted per display
// (Lock / Unlock), so that two open displays each keep their own locking.
//
// A Window is a script Sprite: its own sprite is the Window itself, the root's only child, and while
// its display is open its image is the window image (loads, releases and assignments leave it as it is).
//
// Methods are own-first: 0 CreateDisplay, 1 CloseDisplay, 2 GetOptionalFuncFlag,
// 3 SetOptionalFuncFlag, 4 ChangeCooperationLevel, 5 ChangeDisplaySize, 6 GetDisplaySize,
// 7 UpdateWindow, 8 IsWindowActive, 9 EnableCommandQueue, 10 FlushCommandQueue, 11 QueueCommand,
// 12 GetCommand, 13 CallMouseMove, 14 Lock, 15 Unlock, 16 SyncTimePaint, 17 AsyncTimePaint,
// 18 ShowCursor, 19 IsShowCursor; the Sprite's follow as 20 + their Sprite number.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "graphics/GameWindow.h"
#include "graphics/Thread.h"
#include "halvet/plugin.h"
#include "platform/Handle.h"
#include "script/machine/Object.h"
#include "script/runtime/Sprite.h"
#include "sprites/WindowSpriteInterface.h"

class QVTEnvironment;
class QVTInputFilter;
class EWindowSpriteAccess;
struct QVTWindowInterfaceBlock;

class QVTWindow : public QVTSprite {
  UVO_DECLARE_CLASS(QVTWindow)

 public:
  static constexpr int32_t kOwnMethodCount = 20;
  // The longest caption a saved Window may hold.
  static constexpr uint32_t kMaxSavedCaption = 0x10000;

  class EThread : public OYRNThread {
    UVO_DECLARE_CLASS_AS("QVTWindow::EThread")

   public:
    EThread();
    ~EThread() override;
    uint32_t Run() override;

    QVTWindow* window = nullptr;
    platform::Handle ready = nullptr;  // manual reset
  };

  class EInterface : public EWindowSpriteInterface {
    UVO_DECLARE_CLASS_AS("QVTWindow::EInterface")

   public:
    EInterface() = default;
    // Gives the Window's own sprite back and drops its reference on the shared image.
    ~EInterface() override;

    void Flush() override;
    bool OnSetCursor(int32_t x, int32_t y) override;
    int32_t SetCursorName(const char16_t* name) override;
    platform::LRESULT WindowProc(EWindow* window, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam) override;

    // The window image, with a reference of the root's own.
    void ShareImage(ImageBuffer* image);
    // What an input filter attached to the root is fed through.
    EWindowSpriteAccess* GetFilterAccess();

    QVTWindow* owner = nullptr;
    platform::HCURSOR arrowCursor = nullptr;
    bool pumping = false;
    // The script-side holds of this display's lock (Lock minus Unlock).
    std::atomic<int32_t> scriptLocks{0};

   private:
    EWindowSpriteAccess* filterAccess_ = nullptr;
  };

  QVTWindow();
  ~QVTWindow() override;

  const char16_t* GetTypeName() const override;
  QVTObject* CastByTypeName(const char16_t* typeName) override;
  // A new Window without settings or display.
  QVTObject* Duplicate() override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  // The Sprite's block, then caption, cooperation level, size, depth, frequency and cursor flag,
  // little-endian.
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  // Closes the display, reads the Sprite's block and the settings.
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  // The Sprite's pass, then, when the restored size is not 0, the display opens again.
  const char* CommitAllReference(QVTContext* ctx) override;
  // The window image while the display is open.
  bool HoldsFixedImage() const override { return interface_ != nullptr; }
  // "640x480" while a display exists, else nothing.
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;
  // "QVT_WINDOW_INTERFACE" (exactly): the Window's table; other names as a Sprite.
  void* GetInterface(const char16_t* name) override;

  // 0 ready, 1 failure (objects, image or game window could not be made, or the thread did not start).
  virtual int32_t CreateDisplayImpl(const char* caption, int32_t level, int32_t width, int32_t height, int32_t depth,
                                    int32_t frequency, platform::HICON icon);
  virtual void CloseDisplayImpl();
  virtual EGameWindow* CreateGameWindow();
  virtual EInterface* CreateInterface();

  // Calls the function on the display thread: directly on that thread; else posted (result 0) or
  // sent (the function's answer). 1 without a game window or function, or when posting fails.
  int32_t RunOnDisplayThread(QVTDisplayThreadFunction function, intptr_t argument, intptr_t* result, bool post);
  int32_t LockInterface(uint32_t milliseconds);
  int32_t UnlockInterface();

  // The script-side window lock, counted on the display: 0 locked, 4 time-out. Waits of 1000 ms or
  // more are cut into slices that end when the machine stops.
  int32_t ScriptLock(QVTContext* ctx, int32_t milliseconds);
  // 0, or 1 without a display.
  int32_t ScriptUnlock();

  EGameWindow* GetGameWindow() const { return gameWindow_; }
  EInterface* GetWindowInterface() const { return interface_; }
  EAnimationSprite* GetOwnSprite() { return this; }
  const std::string& GetCaption() const { return caption_; }
  int32_t GetCooperationLevel() const { return level_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  int32_t GetDepth() const { return depth_; }
  int32_t GetFrequency() const { return frequency_; }
  bool IsCursorShown() const { return showCursor_; }
  void SetCursorShown(bool show) { showCursor_ = show; }
  QVTContext* GetMachine() const { return machine_; }
  QVTEnvironment* GetEnvironment() const { return environment_; }
  void SetMachine(QVTContext* ctx);
  // A filter opened while there was no display: attached when the display opens.
  void SetPendingInputFilter(QVTInputFilter* filter) { pendingFilter_ = filter; }
  QVTInputFilter* GetPendingInputFilter() const { return pendingFilter_; }

  // The process's open displays.
  static int32_t GetDisplayCount();

 private:
  QVTContext* machine_ = nullptr;
  QVTEnvironment* environment_ = nullptr;
  EGameWindow* gameWindow_ = nullptr;
  EInterface* interface_ = nullptr;
  EThread thread_;
  QVTInputFilter* pendingFilter_ = nullptr;  // not owned
  std::string caption_;
  int32_t level_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t depth_ = 0;
  int32_t frequency_ = 0;
  platform::HICON icon_ = nullptr;
  bool showCursor_ = false;
  QVTWindowInterfaceBlock* table_ = nullptr;
  // Settings read by Load, for the display that the after-load step opens.
  struct Settings {
    int32_t level = 0, width = 0, height = 0, depth = 0, frequency = 0;
  };
  Settings restored_;
};

// The names into the registry and the constructor for "Window".
void RegisterWindowClass();
// The object as a Window (the hook of the application's "screen"), or null.
void* CastScriptWindow(QVTObject* object);
// Drops the window's child sprites, gives up every hold of its lock this thread has and closes the
// display.
void CloseScriptScreenWindow(void* window);
