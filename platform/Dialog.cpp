// Message boxes and the save-file dialog. A responder (a test) answers first; else a display backend
// with a screen shows the box; else its text goes to standard error and the caller's safe answer is
// taken. The save dialog is a window of our own, drawn with the system's Japanese face as the popup
// menus are; without a display it answers with the suggested name in its folder.
#include "platform/Dialog.h"

#include "platform/Backend.h"
#include "platform/CodePage.h"
#include "platform/Display.h"
#include "platform/Input.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/detail/DisplayBackend.h"
#include "platform/detail/PopupPainter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

namespace {
std::mutex responderLock;
MessageBoxResponder messageBoxResponder;
SaveFileResponder saveFileResponder;
HWND saveDialogWindow = nullptr;

// Where a saved file goes: the folder named by HALVET_DIALOG_DIR (UTF-8 in the environment), else the
// current folder. The prefix given to the name is empty for the current folder; the shown folder is
// always a full one. Both are code page 932.
std::string FolderPrefix() {
  const char* folder = std::getenv("HALVET_DIALOG_DIR");
  return folder && *folder ? Utf8ToAnsi(folder) + "/" : std::string();
}

std::string ShownFolder() {
  const char* folder = std::getenv("HALVET_DIALOG_DIR");
  if (folder && *folder) return Utf8ToAnsi(folder);
  char here[4096];
  return getcwd(here, sizeof here) != nullptr ? Utf8ToAnsi(here) : std::string(".");
}

constexpr char kSaveDialogClass[] = "HalvetSaveDialog";
constexpr uint32_t kBackground = 0xF0F0F0, kBorder = 0x808080, kText = 0x000000, kField = 0xFFFFFF;
constexpr uint32_t kRefusedText = 0xC00000;
constexpr int32_t kWidth = 400, kPad = 10, kLabelWidth = 80, kButtonWidth = 84, kFieldPad = 4;
// A longer name is not taken: no folder on the disk holds one.
constexpr size_t kMaxNameBytes = 255;

// The dialog being shown: its texts (code page 932), layout and answer.
struct SaveDialog {
  detail::PopupFace face;
  std::u16string folder;
  std::string name;
  RECT field{}, save{}, cancel{};
  int32_t height = 0, folderBaseline = 0, refusedBaseline = 0;
  bool refused = false, done = false, saved = false;
};

// The byte where each character of the name starts, in order.
std::vector<size_t> CharacterStarts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    starts.push_back(i);
    if (IsDBCSLeadByte(uint8_t(text[i])) && i + 1 < text.size()) ++i;
  }
  return starts;
}

// A name of a file in the dialog's folder: not empty, not "." or "..", no separator (a trail byte that
// equals the backslash is part of its character, not one).
bool FileNameAllowed(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (size_t start : CharacterStarts(name)) {
    if (name[start] == '/' || name[start] == '\\') return false;
  }
  return true;
}

void Layout(SaveDialog& d) {
  const int32_t line = d.face.lineHeight();
  d.field = RECT{kPad + kLabelWidth, kPad, kWidth - kPad, kPad + line + 2 * kFieldPad};
  d.folderBaseline = d.field.bottom + kPad + d.face.ascent();
  d.refusedBaseline = d.folderBaseline + line + kPad / 2;
  const int32_t top = d.refusedBaseline - d.face.ascent() + line + kPad;
  const int32_t bottom = top + line + 2 * kFieldPad + 2;
  d.cancel = RECT{kWidth - kPad - kButtonWidth, top, kWidth - kPad, bottom};
  d.save = RECT{d.cancel.left - kPad - kButtonWidth, top, d.cancel.left - kPad, bottom};
  d.height = bottom + kPad;
}

void Fill(uint32_t* pixels, const RECT& r, uint32_t color) {
  for (int32_t y = r.top; y < r.bottom; ++y) std::fill(pixels + size_t(y) * kWidth + r.left, pixels + size_t(y) * kWidth + r.right, color);
}

void Frame(uint32_t* pixels, const RECT& r, uint32_t color, int32_t thickness) {
  for (int32_t k = 0; k < thickness; ++k) {
    Fill(pixels, RECT{r.left + k, r.top + k, r.right - k, r.top + k + 1}, color);
    Fill(pixels, RECT{r.left + k, r.bottom - k - 1, r.right - k, r.bottom - k}, color);
    Fill(pixels, RECT{r.left + k, r.top + k, r.left + k + 1, r.bottom - k}, color);
    Fill(pixels, RECT{r.right - k - 1, r.top + k, r.right - k, r.bottom - k}, color);
  }
}

void DrawButton(const SaveDialog& d, uint32_t* pixels, const RECT& r, const char* label, bool isDefault) {
  Frame(pixels, r, isDefault ? kText : kBorder, isDefault ? 2 : 1);
  const std::u16string text = detail::WideText(label);
  const int32_t x = r.left + (r.right - r.left - d.face.TextWidth(text)) / 2;
  const int32_t baseline = r.top + (r.bottom - r.top - d.face.lineHeight()) / 2 + d.face.ascent();
  d.face.DrawText(pixels, kWidth, d.height, x, baseline, text, kText);
}

// Where the name ends, the caret: the end of a name too long for the field stays in sight.
int32_t CaretX(const SaveDialog& d) {
  const int32_t inner = d.field.right - d.field.left - 2 * kFieldPad - 1;
  return d.field.left + kFieldPad + std::min(d.face.TextWidth(detail::WideText(d.name)), inner);
}

void Render(const SaveDialog& d, uint32_t* pixels) {
  std::fill(pixels, pixels + size_t(kWidth) * d.height, kBackground);
  const int32_t fieldBaseline = d.field.top + kFieldPad + d.face.ascent();
  d.face.DrawText(pixels, kWidth, d.height, kPad, fieldBaseline, detail::WideText("ファイル名:"), kText);
  Fill(pixels, d.field, kField);
  Frame(pixels, d.field, kBorder, 1);
  const std::u16string name = detail::WideText(d.name);
  const int32_t caret = CaretX(d);
  d.face.DrawText(pixels, kWidth, d.height, caret - d.face.TextWidth(name), fieldBaseline, name, kText,
                  d.field.left + 1, d.field.right - 1);
  Fill(pixels, RECT{caret, d.field.top + kFieldPad - 1, caret + 1, d.field.bottom - kFieldPad + 1}, kText);
  d.face.DrawText(pixels, kWidth, d.height, kPad, d.folderBaseline, detail::WideText("保存先:"), kText);
  d.face.DrawText(pixels, kWidth, d.height, kPad + kLabelWidth, d.folderBaseline, d.folder, kText, 0, kWidth - kPad);
  if (d.refused) {
    d.face.DrawText(pixels, kWidth, d.height, kPad + kLabelWidth, d.refusedBaseline,
                    detail::WideText("このファイル名では保存できません。"), kRefusedText);
  }
  DrawButton(d, pixels, d.save, "保存", true);
  DrawButton(d, pixels, d.cancel, "キャンセル", false);
}

// The input method shows what it composes at the caret.
void Changed(HWND window, const SaveDialog& d) {
  COMPOSITIONFORM form;
  form.dwStyle = CFS_POINT;
  form.ptCurrentPos = POINT{CaretX(d), d.field.top + kFieldPad};
  ImmSetCompositionWindow(ImmGetContext(window), &form);
  InvalidateRect(window, nullptr, false);
}

void Save(HWND window, SaveDialog& d) {
  if (FileNameAllowed(d.name)) {
    d.saved = d.done = true;
    return;
  }
  d.refused = true;
  Changed(window, d);
}

void Type(HWND window, SaveDialog& d, const std::string& bytes) {
  if (d.name.size() + bytes.size() > kMaxNameBytes) return;
  d.name += bytes;
  d.refused = false;
  Changed(window, d);
}

void Key(HWND window, SaveDialog& d, uintptr_t key) {
  switch (key) {
    case VK_RETURN: Save(window, d); break;
    case VK_ESCAPE: d.done = true; break;
    case VK_BACK:
      if (!d.name.empty()) {
        d.name.resize(CharacterStarts(d.name).back());
        d.refused = false;
        Changed(window, d);
      }
      break;
    default: break;
  }
}

bool Inside(const RECT& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

LRESULT SaveDialogProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* d = reinterpret_cast<SaveDialog*>(GetWindowLong(window, GWL_USERDATA));
  if (d == nullptr) return DefWindowProc(window, message, wParam, lParam);
  const int32_t x = int16_t(uint16_t(uintptr_t(lParam) & 0xFFFF)), y = int16_t(uint16_t(uintptr_t(lParam) >> 16 & 0xFFFF));
  switch (message) {
    case WM_PAINT:
      detail::PaintPicture(
          window, kWidth, d->height,
          [](const void* c, uint32_t* pixels) { Render(*static_cast<const SaveDialog*>(c), pixels); }, d);
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_CHAR: {
      // Control characters (Backspace, Return, Escape among them) are keys, not text.
      const char16_t unit = char16_t(wParam);
      if (unit < 0x20 || unit == 0x7F) return 0;
      char bytes[2];
      const size_t n = WideToAnsi(&unit, 1, bytes, sizeof bytes);
      Type(window, *d, std::string(bytes, n));
      return 0;
    }
    case WM_IME_CHAR: {
      const uint32_t code = uint32_t(wParam);
      Type(window, *d, code > 0xFF ? std::string{char(code >> 8), char(code & 0xFF)} : std::string(1, char(code)));
      return 0;
    }
    case WM_LBUTTONUP:
      if (Inside(d->save, x, y)) Save(window, *d);
      if (Inside(d->cancel, x, y)) d->done = true;
      return 0;
    case WM_CLOSE: d->done = true; return 0;
    default: return DefWindowProc(window, message, wParam, lParam);
  }
}

bool RegisterSaveDialogClass() {
  static const bool registered = [] {
    WNDCLASSA c;
    c.lpfnWndProc = SaveDialogProc;
    c.lpszClassName = kSaveDialogClass;
    return RegisterClass(&c) != 0;
  }();
  return registered;
}

bool IsKey(uint32_t message) {
  return message == WM_KEYDOWN || message == WM_SYSKEYDOWN || message == WM_KEYUP || message == WM_SYSKEYUP ||
         message == WM_CHAR || message == WM_SYSCHAR || message == WM_IME_CHAR;
}

}  // namespace

void SetMessageBoxResponder(MessageBoxResponder responder) {
  std::lock_guard<std::mutex> guard(responderLock);
  messageBoxResponder = std::move(responder);
}

void SetSaveFileResponder(SaveFileResponder responder) {
  std::lock_guard<std::mutex> guard(responderLock);
  saveFileResponder = std::move(responder);
}

int MessageBox(void* owner, const char* text, const char* caption, uint32_t type, int safeAnswer) {
  MessageBoxResponder responder;
  {
    std::lock_guard<std::mutex> guard(responderLock);
    responder = messageBoxResponder;
  }
  if (responder) return responder(text, caption, type);
  if (CurrentBackend() == Backend::Sdl) {
    if (int answer = detail::Display().MessageBox(text, caption, type)) return answer;
  }
  // The terminal reads UTF-8; the texts are code page 932.
  const std::string line = "[" + AnsiToUtf8(caption ? caption : "") + "]\n" + AnsiToUtf8(text ? text : "") + "\n";
  std::fputs(line.c_str(), stderr);
  return safeAnswer;
}

bool GetSaveFileName(const SaveFileRequest& request, std::string* path) {
  SaveFileResponder responder;
  {
    std::lock_guard<std::mutex> guard(responderLock);
    responder = saveFileResponder;
  }
  if (responder) return responder(request, path);
  if (CurrentBackend() == Backend::Sdl) {
    // On a thread of its own: the crash filter asks on the faulting thread's signal stack, too small
    // for the fonts the dialog draws with, and a caller's own windows need not be answering.
    struct Job {
      const SaveFileRequest& request;
      std::string* path;
      bool saved;
    } job{request, path, false};
    Handle thread = CreateThread(
        [](void* p) -> uint32_t {
          auto* j = static_cast<Job*>(p);
          j->saved = RunSaveFileDialog(j->request, j->path);
          return 0;
        },
        &job, 0, 0, nullptr);
    if (thread == nullptr) return false;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return job.saved;
  }
  if (request.suggestedName.empty()) return false;
  *path = FolderPrefix() + request.suggestedName;
  return true;
}

HWND GetSaveDialogWindow() {
  std::lock_guard<std::mutex> guard(responderLock);
  return saveDialogWindow;
}

bool RunSaveFileDialog(const SaveFileRequest& request, std::string* path) {
  if (path == nullptr || !RegisterSaveDialogClass()) return false;
  SaveDialog d;
  d.folder = detail::WideText(ShownFolder());
  // A suggested name beyond the bound loses its last whole characters.
  d.name = request.suggestedName;
  if (d.name.size() > kMaxNameBytes) {
    size_t cut = 0;
    for (size_t start : CharacterStarts(d.name)) {
      if (start > kMaxNameBytes) break;
      cut = start;
    }
    d.name.resize(cut);
  }
  Layout(d);
  const uint32_t style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  RECT frame{0, 0, kWidth, d.height};
  AdjustWindowRectEx(&frame, style, false, WS_EX_TOPMOST);
  const int32_t width = frame.right - frame.left, height = frame.bottom - frame.top;
  const int32_t x = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
  const int32_t y = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
  HWND window = CreateWindowEx(WS_EX_TOPMOST, kSaveDialogClass, request.title.c_str(), style, x, y, width, height,
                               nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return false;
  SetWindowLong(window, GWL_USERDATA, reinterpret_cast<intptr_t>(&d));
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(window);
  // Japanese names come from the desktop's input method.
  ImmSetOpenStatus(ImmGetContext(window), true);
  Changed(window, d);
  UpdateWindow(window);
  {
    std::lock_guard<std::mutex> guard(responderLock);
    saveDialogWindow = window;
  }
  while (!d.done) {
    Message m;
    if (!GetMessage(&m, nullptr, 0, 0)) {
      PostQuitMessage(int(m.wParam));
      break;
    }
    // The keys are the dialog's while it shows.
    if (IsKey(m.message)) {
      if (m.window != window) continue;
      if (m.message == WM_KEYDOWN) {
        Key(window, d, m.wParam);
        TranslateMessage(&m);
        continue;
      }
    }
    DispatchMessage(&m);
  }
  {
    std::lock_guard<std::mutex> guard(responderLock);
    saveDialogWindow = nullptr;
  }
  SetWindowLong(window, GWL_USERDATA, 0);
  DestroyWindow(window);
  if (!d.saved) return false;
  *path = FolderPrefix() + d.name;
  return true;
}

}  // namespace platform
