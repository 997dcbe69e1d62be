// Message boxes and the save-file dialog. A responder (a test) answers first; else a display backend
// with a screen shows the box; else its text goes to standard error and the caller's safe answer is
// taken. The save-file dialog never shows: the display has none.
#include "platform/Dialog.h"

#include "platform/Backend.h"
#include "platform/CodePage.h"
#include "platform/detail/DisplayBackend.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {
std::mutex responderLock;
MessageBoxResponder messageBoxResponder;
SaveFileResponder saveFileResponder;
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
  if (request.suggestedName.empty()) return false;
  const char* folder = std::getenv("HALVET_DIALOG_DIR");
  // The folder comes from the environment in UTF-8; the path handed back is code page 932.
  std::string name = folder && *folder ? Utf8ToAnsi(folder) + "/" : std::string();
  name += request.suggestedName;
  *path = name;
  return true;
}

}  // namespace platform
