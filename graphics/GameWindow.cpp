// The game window: creation in a window or on the full screen, display size and cooperation level
// changes, options, activation and the system commands it allows.
#include "graphics/GameWindow.h"

#include <unistd.h>

#include <climits>

#include "platform/Clock.h"

UVO_IMPLEMENT_CLASS(EGameWindow, EWindow)

namespace {

constexpr const char* kWindowClassName = "VarniYRN_GameWindow";
constexpr const char* kNoModeText = "適合するディスプレイモードが見つかりませんでした。";
constexpr const char* kNotCreatedText = "ゲームウィンドウは作成されていません。";
constexpr const char* kCreateFailedText = "ゲームウィンドウの作成に失敗しました。";
// Clears the two WS_CAPTION bits.
constexpr uint32_t kCaptionlessMask = 0xFF3FFFFF;
// Clears WS_POPUP as well as the caption bits, for the way back from full screen to a framed
// window.
constexpr uint32_t kRestoredMask = 0x7F3FFFFF;

// The class is there before any game window is made.
const platform::ATOM g_gameWindowClass = EGameWindow::RegisterGameWindowClass();

bool ValidSize(int32_t width, int32_t height) {
  return width > 0 && height > 0 && width <= EGameWindow::kLargestDisplaySize &&
         height <= EGameWindow::kLargestDisplaySize;
}

// Outer size for a wanted client size: with a dialog frame of 3 and a caption of 20 pixels, a 640
// x 480 game needs a window of 646 x 506.
int32_t FrameWidth(int32_t width) { return width + 2 * platform::GetSystemMetrics(platform::SM_CXDLGFRAME); }
int32_t FrameHeight(int32_t height) {
  return height + platform::GetSystemMetrics(platform::SM_CYCAPTION) +
         2 * platform::GetSystemMetrics(platform::SM_CYDLGFRAME);
}

}  // namespace

EGameWindow::EGameWindow(EWindowInterface* windowInterface) : EWindow(windowInterface) {}

EGameWindow::~EGameWindow() {
  // Closing comes first because it still needs the window; the display mode is restored even when
  // no window was created.
  if (created) CloseGameWindow();
  displayMode.RestoreMode();
}

const char* EGameWindow::GetWindowClassName() { return kWindowClassName; }

platform::ATOM EGameWindow::RegisterGameWindowClass() {
  // CS_NOCLOSE turns the close box off from the start; ApplyOptionFlags lifts it when that option
  // is set.
  return RegisterWindowClass(kWindowClassName, platform::CS_NOCLOSE, platform::GetExecutableModule(), nullptr, nullptr,
                             platform::GetStockBrush(platform::BLACK_BRUSH));
}

// Looks for the exact mode first, then for the nearest larger one, and returns null or the text of
// the failure. displaySize takes the requested size before the search, so it holds that size even
// after a failure.
const char* EGameWindow::ChangeDisplayMode(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t frequency) {
  displaySize.width = width;
  displaySize.height = height;
  const uint32_t W = uint32_t(width), H = uint32_t(height), D = uint32_t(bitsPerPixel);
  const uint32_t C = EDisplayMode::GetCurrentDepth(), R = EDisplayMode::GetCurrentFrequency();
  // A depth or frequency of 0 asks for the current one.
  const uint32_t wantedDepth = D != 0 ? D : C;
  const uint32_t wantedFrequency = frequency != 0 ? uint32_t(frequency) : R;

  // Exact pass: the first mode of that depth and size (and frequency, unless any will do).
  platform::DEVMODEA& m = displayMode.mode;
  // Enumerates straight into displayMode.mode, so the matching mode is in place when ChangeMode is
  // called without arguments.
  for (uint32_t i = 0; platform::EnumDisplaySettings(nullptr, i, &m); ++i) {
    if (m.dmBitsPerPel != wantedDepth || m.dmPelsWidth != W || m.dmPelsHeight != H) continue;
    if (wantedFrequency != 0 && m.dmDisplayFrequency != wantedFrequency) continue;
    displayMode.PrepareForChange();
    // A mode that matches but is refused ends this pass, and the nearest pass gets its turn.
    if (displayMode.ChangeMode() != 0) break;
    screenSize = platform::SIZE{width, height};
    displaySize.bitsPerPixel = int32_t(m.dmBitsPerPel);
    displaySize.frequency = int32_t(m.dmDisplayFrequency);
    return nullptr;
  }

  // Nearest pass: the smallest width, then height, that covers the size, in the same colour class.
  uint32_t bestWidth = INT32_MAX, bestHeight = INT32_MAX, bestDepth = 0, bestFrequency = 0;
  bool found = false;
  platform::DEVMODEA local;
  for (uint32_t i = 0; platform::EnumDisplaySettings(nullptr, i, &local); ++i) {
    if (local.dmPelsWidth < W || local.dmPelsHeight < H) continue;
    // A candidate may exceed the best so far in neither direction. For 700 x 500, 640 x 480 is too
    // small, 1024 x 768 is taken, and 800 x 600 then replaces it.
    if (local.dmPelsWidth > bestWidth || local.dmPelsHeight > bestHeight) continue;
    if (D != 0) {
      // Depths up to 8 bits and those above form two classes; a request in one never gets a mode
      // from the other.
      if (D <= 8 && local.dmBitsPerPel > 8) continue;
      if (D > 8 && local.dmBitsPerPel <= 8) continue;
    }
    // Among modes of equal size, the one held stays if it has the exact size and wanted depth, or
    // the requested or current frequency; otherwise the later one replaces it.
    if (local.dmPelsWidth == bestWidth && local.dmPelsHeight == bestHeight) {
      if (found && bestWidth == W && bestHeight == H && bestDepth == (D != 0 ? D : C)) continue;
      if (bestFrequency == uint32_t(frequency) || bestFrequency == R) continue;
    }
    found = true;
    bestWidth = local.dmPelsWidth;
    bestHeight = local.dmPelsHeight;
    bestDepth = local.dmBitsPerPel;
    bestFrequency = local.dmDisplayFrequency;
  }
  if (!found) return kNoModeText;

  // Only screenSize takes the found mode; displaySize keeps the game's own size, and
  // CentreClientOffset works from the difference.
  screenSize = platform::SIZE{int32_t(bestWidth), int32_t(bestHeight)};
  const uint32_t depth = bestDepth != 0 ? bestDepth : C;
  const uint32_t rate = bestFrequency != 0 ? bestFrequency : R;
  bool again = false;
  // The nearest pass read into a local record, so the chosen mode is enumerated once more to load
  // it into displayMode.mode.
  for (uint32_t i = 0; platform::EnumDisplaySettings(nullptr, i, &m); ++i) {
    if (m.dmBitsPerPel != depth || m.dmPelsWidth != bestWidth || m.dmPelsHeight != bestHeight) continue;
    if (rate != 0 && m.dmDisplayFrequency != rate) continue;
    again = true;
    break;
  }
  if (!again) return kNoModeText;
  displayMode.PrepareForChange();
  sizeDiffers = bestWidth != W || bestHeight != H;
  displaySize.bitsPerPixel = int32_t(m.dmBitsPerPel);
  displaySize.frequency = int32_t(m.dmDisplayFrequency);
  displayMode.ChangeMode();
  return nullptr;
}

void EGameWindow::SetPopupStyle() { SetStyle((GetStyle() & kCaptionlessMask) | platform::WS_POPUP); }

void EGameWindow::CentreClientOffset() {
  // Half the spare room on each side: an 800 x 600 game on a 1024 x 768 screen starts at (112,
  // 84).
  clientOffset = platform::POINT{(screenSize.cx - displaySize.width) / 2, (screenSize.cy - displaySize.height) / 2};
}

// Works in screen coordinates, so it must run again whenever the window moves or changes size, as
// WindowProc does, and after clientOffset has been set.
void EGameWindow::ClipToGameArea() {
  platform::POINT origin = clientOffset;
  ClientToScreen(&origin);
  platform::RECT area{origin.x, origin.y, origin.x + displaySize.width - 1, origin.y + displaySize.height - 1};
  platform::ClipCursor(&area);
}

const char* EGameWindow::CreateGameWindow(const char* caption, uint32_t level, int32_t width, int32_t height,
                                          int32_t bitsPerPixel, int32_t frequency, const platform::POINT* position) {
  if (created) return "既にウィンドウは作成されています。";
  if (!ValidSize(width, height)) return kCreateFailedText;
  cooperationLevel = level;
  clientOffset = platform::POINT{};
  displaySize = DisplaySize{width, height, bitsPerPixel, 0};
  // Set before the window exists, so that an activation message during creation finds it active
  // and Activation returns without changing the mode.
  active = 1;
  reactivationPending = 1;
  // WindowProc recognises this message and applies the flags it carries, which lets SetOptionFlags
  // work from another thread.
  optionMessage = platform::RegisterWindowMessage("YRN_GAMEWINDOW_SET_OPT_FLAG");

  const int32_t windowWidth = FrameWidth(width), windowHeight = FrameHeight(height);
  platform::POINT at;
  if (position != nullptr) {
    at = *position;
  } else {
    at.x = (platform::GetSystemMetrics(platform::SM_CXSCREEN) - width -
            2 * platform::GetSystemMetrics(platform::SM_CXDLGFRAME)) / 2;
    at.y = (platform::GetSystemMetrics(platform::SM_CYSCREEN) - windowHeight) / 2;
  }
  optionFlags = kOptionBackground;
  if (Create(kWindowClassName, caption, platform::WS_CAPTION, (level & kExclusive) ? platform::WS_EX_TOPMOST : 0, at.x,
             at.y, windowWidth, windowHeight, nullptr, nullptr, platform::GetExecutableModule()) != nullptr) {
    active = 0;
    return kCreateFailedText;
  }
  // Takes the input method away from the window and keeps its former context, which
  // ApplyOptionFlags puts back when the option asks for it.
  inputContext = platform::ImmAssociateContext(window, nullptr);
  activationChannel = platform::OpenActivationChannel(kWindowClassName, caption);

  if (cooperationLevel & kFullScreen) {
    SetPopupStyle();
    if (ChangeDisplayMode(width, height, bitsPerPixel, frequency) != nullptr) {
      // No mode for it: the game goes on in a window of its size.
      cooperationLevel &= ~kFullScreen;
      SetStyle((GetStyle() & kRestoredMask) | platform::WS_CAPTION);
    }
  }
  // Also reached after a failed mode change, since that clears kFullScreen above; it replaces the
  // values ChangeDisplayMode may have left.
  if (!(cooperationLevel & kFullScreen)) {
    displaySize.width = width;
    displaySize.height = height;
    screenSize = platform::SIZE{width, height};
    displaySize.bitsPerPixel = int32_t(EDisplayMode::GetCurrentDepth());
    sizeDiffers = 0;
  }
  created = 1;
  if (cooperationLevel & kFullScreen) {
    // screenSize must be set by now, because the answer to WM_GETMINMAXINFO takes the maximised
    // size from it.
    ShowWindow(platform::SW_SHOWMAXIMIZED);
    CentreClientOffset();
  }
  ShowWindow(platform::SW_SHOW);
  platform::SetForegroundWindow(window);
  if (cooperationLevel & kExclusive) platform::SetPriorityClass(platform::HIGH_PRIORITY_CLASS);
  return nullptr;
}

const char* EGameWindow::ChangeDisplaySize(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t frequency) {
  if (!created) return kNotCreatedText;
  if (!ValidSize(width, height)) return kNoModeText;
  if (active) {
    if (cooperationLevel & kFullScreen) {
      // A failure returns before the window placement is touched.
      if (const char* failure = ChangeDisplayMode(width, height, bitsPerPixel, frequency)) return failure;
    } else {
      displaySize.width = width;
      displaySize.height = height;
      screenSize = platform::SIZE{width, height};
      displaySize.bitsPerPixel = int32_t(EDisplayMode::GetCurrentDepth());
      sizeDiffers = 0;
    }
  }
  // The frame the window was made with: caption and dialog frame.
  platform::WINDOWPLACEMENT placement;
  GetWindowPlacement(&placement);
  // The normal position is the outer rectangle, so the frame is added to the game's size; the top
  // left corner stays where it is.
  placement.rcNormalPosition.right = placement.rcNormalPosition.left + FrameWidth(width);
  placement.rcNormalPosition.bottom = placement.rcNormalPosition.top + FrameHeight(height);
  SetWindowPlacement(&placement);
  // On the full screen the window has to cover the whole mode, not just the game area inside it.
  if (active && (cooperationLevel & kFullScreen)) MoveWindow(0, 0, screenSize.cx, screenSize.cy, true);
  return nullptr;
}

const char* EGameWindow::ChangeCooperationLevel(uint32_t level) {
  if (level == cooperationLevel) return nullptr;
  // Only the bits that differ are acted on, so an unchanged property isn't set a second time.
  const uint32_t changedBits = level ^ cooperationLevel;
  cooperationLevel = level;
  if (changedBits & kExclusive) {
    const bool on = (level & kExclusive) != 0;
    SetWindowPos(on ? platform::HWND_TOPMOST : platform::HWND_NOTOPMOST, 0, 0, 0, 0,
                 platform::SWP_NOMOVE | platform::SWP_NOSIZE);
    platform::SetPriorityClass(on ? platform::HIGH_PRIORITY_CLASS : platform::NORMAL_PRIORITY_CLASS);
  }
  // An inactive window only stores the display and cursor bits; Activation reads cooperationLevel
  // when the window comes back.
  if (!active) return nullptr;
  if (changedBits & kFullScreen) {
    if (level & kFullScreen) {
      if (const char* failure =
              ChangeDisplayMode(displaySize.width, displaySize.height, displaySize.bitsPerPixel, displaySize.frequency)) {
        return failure;
      }
      SetPopupStyle();
      ShowWindow(platform::SW_SHOWMAXIMIZED);
      CentreClientOffset();
    } else {
      sizeDiffers = 0;
      displayMode.RestoreMode();
      ShowWindow(platform::SW_RESTORE);
      SetStyle((GetStyle() & kRestoredMask) | platform::WS_CAPTION);
      // A changed style reaches the frame only with SWP_FRAMECHANGED, and the measuring below
      // needs the new frame.
      SetWindowPos(nullptr, 0, 0, 0, 0,
                   platform::SWP_FRAMECHANGED | platform::SWP_NOMOVE | platform::SWP_NOSIZE | platform::SWP_NOZORDER);
      platform::RECT outer, inner;
      GetWindowRect(&outer);
      GetClientRect(&inner);
      // Adds what the client area lacks to the outer size: an outer width of 646 with a client
      // width of 640 becomes 806 for a game 800 wide.
      SetWindowPos(nullptr, 0, 0, outer.right - outer.left + displaySize.width - inner.right,
                   outer.bottom - outer.top + displaySize.height - inner.bottom,
                   platform::SWP_FRAMECHANGED | platform::SWP_NOMOVE | platform::SWP_NOZORDER);
      clientOffset = platform::POINT{};
      screenSize = platform::SIZE{displaySize.width, displaySize.height};
    }
  }
  // Comes after the full-screen part because the clip area depends on the clientOffset set there.
  if (changedBits & kConfineCursor) {
    if (level & kConfineCursor) {
      SetCapture();
      ClipToGameArea();
    } else {
      platform::ReleaseCapture();
      platform::ClipCursor(nullptr);
    }
  }
  return nullptr;
}

const char* EGameWindow::CloseGameWindow() {
  if (!created) return kNotCreatedText;
  if (cooperationLevel & kExclusive) platform::SetPriorityClass(platform::NORMAL_PRIORITY_CLASS);
  // An inactive window has already given back the mode and the cursor in Deactivation.
  if (active) {
    if ((cooperationLevel & kFullScreen) && displayMode.changed) displayMode.RestoreMode();
    if (cooperationLevel & kConfineCursor) {
      platform::ReleaseCapture();
      platform::ClipCursor(nullptr);
    }
  }
  platform::CloseActivationChannel(activationChannel);
  activationChannel = nullptr;
  Destroy();
  created = 0;
  inputContext = nullptr;
  return nullptr;
}

bool EGameWindow::ActivateGameWindow(const char* caption) {
  // Searches by class and caption, the same pair CreateGameWindow opens its activation channel
  // with; the channel of another process is tried only when no window is found here.
  if (platform::HWND window = platform::FindWindow(kWindowClassName, caption)) {
    return platform::SetForegroundWindow(window);
  }
  return platform::ActivateWindowOfOtherProcess(kWindowClassName, caption);
}

void EGameWindow::SetOptionFlags(uint32_t flags) {
  if (flags == optionFlags) return;
  // Another thread hands the flags to the thread that owns the window and waits for it. WindowProc
  // then calls this method again, and this time the thread matches and the flags are applied.
  if (window != nullptr && platform::GetWindowThreadProcessId(window, nullptr) != platform::GetCurrentThreadId()) {
    platform::SendMessage(window, optionMessage, flags, 0);
    return;
  }
  ApplyOptionFlags(flags);
}

void EGameWindow::ApplyOptionFlags(uint32_t flags) {
  optionFlags = flags & 0xFFFF;
  // Before creation the flags are only stored, and CreateGameWindow starts again from
  // kOptionBackground.
  if (!created) return;
  if (flags & kOptionIme) {
    platform::ImmAssociateContext(window, inputContext);
    if (flags & kOptionOpenIme) platform::ImmSetOpenStatus(inputContext, true);
  } else {
    platform::ImmAssociateContext(window, nullptr);
  }
  // Clears the bits first and then sets those the flags ask for. CS_NOCLOSE works the other way
  // round: it is set when the close box isn't wanted.
  uint32_t classStyle = uint32_t(platform::GetClassLong(window, platform::GCL_STYLE)) &
                        ~(platform::CS_DBLCLKS | platform::CS_NOCLOSE | platform::CS_IME);
  if (flags & kOptionDoubleClicks) classStyle |= platform::CS_DBLCLKS;
  if (!(flags & kOptionCloseBox)) classStyle |= platform::CS_NOCLOSE;
  platform::SetClassLong(window, platform::GCL_STYLE, classStyle);
  uint32_t style = GetStyle();
  style = (flags & kOptionCloseBox) ? style | platform::WS_SYSMENU : style & ~platform::WS_SYSMENU;
  // Must follow the close box step: with only the minimise box wanted, that step removes
  // WS_SYSMENU and this one puts it back, as the box needs it.
  style = (flags & kOptionMinimizeBox) ? style | platform::WS_SYSMENU | platform::WS_MINIMIZEBOX
                                       : style & ~platform::WS_MINIMIZEBOX;
  SetStyle(style);
  // Redraws the frame at once so that the changed boxes show.
  platform::RedrawWindow(window, nullptr, nullptr, platform::RDW_FRAME | platform::RDW_INVALIDATE | platform::RDW_UPDATENOW);
  platform::SetClassLong(window, platform::GCL_HBRBACKGROUND,
                         reinterpret_cast<uintptr_t>((flags & kOptionBackground) ? platform::GetStockBrush(platform::BLACK_BRUSH)
                                                                                 : nullptr));
}

// Adds the centring margin before the window's position: with an offset of (112, 84), the game's
// (0, 0) is the client's (112, 84).
void EGameWindow::GameToScreen(platform::POINT* point) {
  point->x += clientOffset.x;
  point->y += clientOffset.y;
  ClientToScreen(point);
}

int32_t EGameWindow::ScreenToGame(platform::POINT* point) {
  // On failure the offset is not taken off and 0 tells the caller not to use the point.
  if (!ScreenToClient(point)) return 0;
  point->x -= clientOffset.x;
  point->y -= clientOffset.y;
  return 1;
}

void EGameWindow::Activation() {
  // Ignores repeated activations. An exclusive window also ends here as a rule, because
  // Deactivation leaves its active set.
  if (active) return;
  active = 1;
  if (cooperationLevel & kExclusive) {
    // Sets the mode only when the screen no longer has the size the game left it in.
    if (platform::GetSystemMetrics(platform::SM_CXSCREEN) != screenSize.cx ||
        platform::GetSystemMetrics(platform::SM_CYSCREEN) != screenSize.cy) {
      ChangeDisplayMode(displaySize.width, displaySize.height, displaySize.bitsPerPixel, displaySize.frequency);
    }
  } else {
    if (cooperationLevel & kConfineCursor) {
      ClipToGameArea();
      // The hit code in lParam is 0 and not HTCLIENT, so WindowProc answers this message by
      // setting the arrow.
      PostMessage(platform::WM_SETCURSOR, reinterpret_cast<platform::WPARAM>(window), 0);
    }
    if (cooperationLevel & kFullScreen) {
      ChangeDisplayMode(displaySize.width, displaySize.height, displaySize.bitsPerPixel, displaySize.frequency);
      ShowWindow(platform::SW_SHOWMAXIMIZED);
    }
  }
  // Takes the input method off again unless the option allows it.
  if (!(optionFlags & kOptionIme)) platform::ImmAssociateContext(window, nullptr);
  OnActivate();
}

void EGameWindow::Deactivation() {
  if (!active) return;
  if (cooperationLevel & kExclusive) {
    // An exclusive game keeps the activation: it takes the foreground back on its WM_TIMER 0.
    reactivationPending = 1;
    PostMessage(platform::WM_TIMER, 0, 0);
  } else {
    // Cleared before the window is minimised, so the move and size messages that follow don't
    // confine the cursor again.
    active = 0;
    if (cooperationLevel & kConfineCursor) platform::ClipCursor(nullptr);
    if (cooperationLevel & kFullScreen) {
      if (displayMode.changed) displayMode.RestoreMode();
      ShowWindow(platform::SW_SHOWMINIMIZED);
    }
  }
  OnDeactivate();
}

platform::LRESULT EGameWindow::WindowProc(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam) {
  const bool fullScreen = (cooperationLevel & kFullScreen) != 0;
  switch (message) {
    case platform::WM_SIZE:
      // Holds a windowed game at its size by adding the missing client width and height to the
      // outer size. The WM_SIZE this causes finds the sizes equal and stops there.
      if (!fullScreen) {
        platform::RECT client;
        GetClientRect(&client);
        if (client.right != displaySize.width || client.bottom != displaySize.height) {
          platform::RECT outer;
          GetWindowRect(&outer);
          SetWindowPos(nullptr, 0, 0, outer.right - outer.left + displaySize.width - client.right,
                       outer.bottom - outer.top + displaySize.height - client.bottom,
                       platform::SWP_NOMOVE | platform::SWP_NOZORDER);
        }
      }
      // A new size moves the game area's edges too, so the cursor's limits are set as after a
      // move.
      [[fallthrough]];
    case platform::WM_MOVE:
      if (active && (cooperationLevel & kConfineCursor)) ClipToGameArea();
      break;
    case platform::WM_ACTIVATE: {
      uint32_t process = 0;
      platform::GetWindowThreadProcessId(reinterpret_cast<platform::HWND>(lParam), &process);
      // The low word is 0 when activation is lost. If the other window belongs to this process,
      // such as one of its own dialogs, the game still counts as active.
      const bool activation = (wParam & 0xFFFF) != 0 || (process != 0 && process == uint32_t(getpid()));
      if (activation)
        Activation();
      else
        Deactivation();
      // Passes the decision made here on to the base class in place of the original value.
      wParam = activation ? 1 : 0;
      break;
    }
    case platform::WM_DEVMODECHANGE:
      if (active || (cooperationLevel & kExclusive)) {
        ChangeDisplayMode(displaySize.width, displaySize.height, displaySize.bitsPerPixel, displaySize.frequency);
      }
      break;
    case platform::WM_SETCURSOR:
      // Outside the client area the arrow is shown; inside it the base class handles the message.
      if (int32_t(lParam & 0xFFFF) != platform::HTCLIENT) {
        platform::SetCursor(platform::LoadCursor(nullptr, platform::IDC_ARROW));
        return 0;
      }
      break;
    case platform::WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<platform::MINMAXINFO*>(lParam);
      // Lets the maximised window be one pixel larger than the mode each way, 1025 x 769 on a 1024
      // x 768 screen.
      info->ptMaxSize = platform::POINT{screenSize.cx + 1, screenSize.cy + 1};
      info->ptMaxPosition = platform::POINT{0, 0};
      return 0;
    }
    case platform::WM_SYSCOMMAND:
      switch (wParam) {
        case platform::SC_SIZE:
        case platform::SC_MOVE:
        case platform::SC_RESTORE:
        case platform::SC_TASKLIST:
          // Sizing, moving, restoring and the task list are refused only on the full screen; in a
          // window they go on to the base class.
          if (fullScreen) return 0;
          break;
        case platform::SC_MAXIMIZE:
        case platform::SC_MOUSEMENU:
          // Refused in every mode, whatever the options say.
          return 0;
        case platform::SC_MINIMIZE:
          if (!(optionFlags & kOptionMinimizeBox)) return 0;
          break;
        case platform::SC_CLOSE:
          if (!(optionFlags & kOptionCloseBox)) return 0;
          break;
        case platform::SC_SCREENSAVE:
          if (!(optionFlags & kOptionScreenSaver)) return 0;
          break;
        case platform::SC_MONITORPOWER:
          if (!(optionFlags & kOptionMonitorPower)) return 0;
          break;
      }
      break;
    case platform::WM_TIMER:
      if (reactivationPending && wParam == 0 && (cooperationLevel & kExclusive)) {
        platform::SetForegroundWindow(window);
        // One attempt for each lost activation; Deactivation sets the flag and posts the timer
        // message again next time.
        reactivationPending = 0;
        if (platform::GetSystemMetrics(platform::SM_CXSCREEN) != screenSize.cx ||
            platform::GetSystemMetrics(platform::SM_CYSCREEN) != screenSize.cy) {
          ChangeDisplayMode(displaySize.width, displaySize.height, displaySize.bitsPerPixel, displaySize.frequency);
        }
      }
      break;
    case platform::WM_POWERBROADCAST:
      // Without the option each power message is answered with a denial.
      if (!(optionFlags & kOptionSuspend)) return platform::BROADCAST_QUERY_DENY;
      break;
    default:
      // optionMessage has to be tested against 0 as well, or before its registration a plain
      // message 0 would pass for a change of options.
      if (message == optionMessage && optionMessage != 0) SetOptionFlags(uint32_t(wParam));
      break;
  }
  return EWindow::WindowProc(message, wParam, lParam);
}

platform::LRESULT EGameWindow::DefaultProc(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam) {
  if (message == platform::WM_SETCURSOR) {
    // A null cursor hides the pointer, leaving the game to show its own if it wants one.
    platform::SetCursor(nullptr);
    return 0;
  }
  // Swallowed, because the default handling would destroy the window without CloseGameWindow
  // restoring mode, priority and cursor.
  if (message == platform::WM_CLOSE) return 0;
  return EWindow::DefaultProc(message, wParam, lParam);
}

// Dispatches messages until the time is up, then returns 0, or returns 1 as soon as a quit message
// arrives. With INFINITE it returns only once GetMessage gives no further message.
int32_t EGameWindow::PumpMessagesFor(uint32_t milliseconds, platform::HWND window, uint32_t filterMin,
                                     uint32_t filterMax) {
  platform::Message message;
  if (milliseconds == platform::INFINITE) {
    while (platform::GetMessage(&message, window, filterMin, filterMax) > 0) {
      platform::TranslateMessage(&message);
      platform::DispatchMessage(&message);
    }
    return 1;
  }
  const uint32_t start = platform::GetTickCount();
  for (;;) {
    // Looks without removing, so that GetMessage takes the message itself and its 0 reveals a
    // quit.
    while (platform::PeekMessage(&message, window, filterMin, filterMax, platform::PM_NOREMOVE)) {
      if (platform::GetMessage(&message, window, filterMin, filterMax) == 0) return 1;
      platform::TranslateMessage(&message);
      platform::DispatchMessage(&message);
      if (message.time - start >= milliseconds) return 0;
    }
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
    // 32 milliseconds.
    if (platform::GetTickCount() - start >= milliseconds) return 0;
    // Gives the processor away while the queue is empty; the wait may therefore end a little late.
    platform::Sleep(5);
  }
}
