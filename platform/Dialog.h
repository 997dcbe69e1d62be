// Message boxes and the save-file dialog. On the SDL display (platform/Backend.h) a message box is shown
// and waits for the user. A run without an interactive display (tests, CI, the headless backend) never
// blocks: every box returns the answer that its caller names as the safe one and the text goes to
// standard error. The save dialog shows on the SDL display; elsewhere it answers with the suggested
// name in the folder named by HALVET_DIALOG_DIR (else the current folder), the folder the dialog saves
// to as well. Tests install a responder to answer as a user would.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Window.h"

namespace platform {

// Button sets and answers: Windows' values.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_SETFOREGROUND = 0x10000;
constexpr uint32_t MB_TOPMOST = 0x40000;
constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

// text and caption are code page 932. safeAnswer is what a non-interactive run answers.
int MessageBox(void* owner, const char* text, const char* caption, uint32_t type, int safeAnswer);

struct SaveFileRequest {
  std::string title;             // code page 932
  std::string filterName;        // e.g. "error log file (*.log)"
  std::string filterPattern;     // e.g. "*.log"
  std::string defaultExtension;  // e.g. "log"
  std::string suggestedName;     // used by a non-interactive run when not empty
};
// Fills path (code page 932) and returns true, or returns false when the user cancels.
bool GetSaveFileName(const SaveFileRequest& request, std::string* path);

// The save dialog on the display in use (GetSaveFileName shows it on the SDL display): a window with
// the title, the file name (the suggested one at first; Backspace takes back the last character), the
// folder, and Save and Cancel (Return and Escape). It runs until the user saves or cancels, dispatching
// the thread's other messages meanwhile; its keys are the dialog's. A name that is empty, "." or "..",
// or holds a path separator is refused and the dialog stays. False when the user cancels, closes it,
// or it cannot show; a WM_QUIT met meanwhile cancels it and is posted again for the caller's loop.
bool RunSaveFileDialog(const SaveFileRequest& request, std::string* path);
// The save dialog's window while one shows on any thread, null when none does.
HWND GetSaveDialogWindow();

// Test hooks: answer boxes and dialogs as a user would (null restores the default policy).
using MessageBoxResponder = std::function<int(const char* text, const char* caption, uint32_t type)>;
using SaveFileResponder = std::function<bool(const SaveFileRequest& request, std::string* path)>;
void SetMessageBoxResponder(MessageBoxResponder responder);
void SetSaveFileResponder(SaveFileResponder responder);

}  // namespace platform
