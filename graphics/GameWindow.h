// EGameWindow: the game's top-level window. Its client area has the configured display size, shown
// in a window or on the full screen; the cooperation level decides whether the display mode changes
// (2), the cursor is confined (1) and the window stays on top at high priority (4); the option word
// decides which system commands, boxes and services the user gets.
#pragma once
#include <cstdint>

#include "graphics/DisplayMode.h"
#include "graphics/Window.h"
#include "platform/ActivationChannel.h"

class EGameWindow : public EWindow {
  UVO_DECLARE_CLASS(EGameWindow)

 public:
  // Cooperation level bits ("window" 0, "normal" 1, "fullscreen" 3, "exclusive" 7).
  static constexpr uint32_t kConfineCursor = 1, kFullScreen = 2, kExclusive = 4;
  // Option word bits.
  static constexpr uint32_t kOptionDoubleClicks = 1, kOptionCloseBox = 2, kOptionBackground = 4, kOptionIme = 8,
                            kOptionMinimizeBox = 0x10, kOptionScreenSaver = 0x20, kOptionMonitorPower = 0x40,
                            kOptionSuspend = 0x80, kOptionOpenIme = 0x10000;
  // The largest display width or height a game window takes.
  static constexpr int32_t kLargestDisplaySize = 8192;

  struct DisplaySize {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t frequency = 0;
  };

  explicit EGameWindow(EWindowInterface* windowInterface = nullptr);
  // Closes the window when still created, then gives the user's display mode back.
  ~EGameWindow() override;

  platform::LRESULT WindowProc(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam) override;
  platform::LRESULT DefaultProc(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam) override;
  virtual void OnActivate() {}
  virtual void OnDeactivate() {}
  // Null, or "適合するディスプレイモードが見つかりませんでした。".
  virtual const char* ChangeDisplayMode(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t frequency);
  virtual const char* CreateGameWindow(const char* caption, uint32_t level, int32_t width, int32_t height,
                                       int32_t bitsPerPixel, int32_t frequency, const platform::POINT* position);
  virtual const char* ChangeDisplaySize(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t frequency);
  virtual const char* ChangeCooperationLevel(uint32_t level);
  virtual const char* CloseGameWindow();
  virtual bool IsActive() { return active != 0; }

  uint32_t GetOptionFlags() const { return optionFlags; }
  // From another thread than the window's, the word goes to the window's thread to be applied there.
  void SetOptionFlags(uint32_t flags);
  void GameToScreen(platform::POINT* point);
  int32_t ScreenToGame(platform::POINT* point);
  platform::POINT* GetClientOffset() { return &clientOffset; }
  DisplaySize* GetDisplaySize() { return &displaySize; }
  int32_t GetBitsPerPixel() const { return displaySize.bitsPerPixel; }
  int32_t GetFrequency() const { return displaySize.frequency; }

  static const char* GetWindowClassName();
  static platform::ATOM RegisterGameWindowClass();
  // Pumps the calling thread's messages: until WM_QUIT (-1, result 1), or for that many ms (result 0,
  // or 1 when WM_QUIT came first).
  static int32_t PumpMessagesFor(uint32_t milliseconds, platform::HWND window, uint32_t filterMin,
                                 uint32_t filterMax);
  // Brings the game window with that caption to the front, of this process or of another copy of the
  // program; false when there is none.
  static bool ActivateGameWindow(const char* caption);

  platform::POINT clientOffset;
  platform::SIZE screenSize;
  DisplaySize displaySize;
  int32_t created = 0;
  int32_t sizeDiffers = 0;
  int32_t active = 0;
  int32_t reactivationPending = 0;
  uint32_t cooperationLevel = 0;
  uint32_t optionFlags = kOptionBackground;
  uint32_t optionMessage = 0;
  platform::HIMC inputContext = nullptr;
  EDisplayMode displayMode;
  // Open while the window exists: how another copy of the program finds it.
  platform::ActivationChannel* activationChannel = nullptr;

 private:
  void ApplyOptionFlags(uint32_t flags);
  void Activation();
  void Deactivation();
  // Confines the cursor to the game area: the display size at the client offset.
  void ClipToGameArea();
  void CentreClientOffset();
  void SetPopupStyle();
};
