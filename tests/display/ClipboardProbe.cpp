// The clipboard on the X display, between this system and another SDL program.
//   probe put <ready> <done>       copies a Japanese text through the platform clipboard, reads it
//                                  back there, writes <ready> and keeps the selection until <done>
//   probe sdl-get                  another program: SDL's clipboard holds that text in UTF-8
//   probe sdl-set <ready> <done>   another program: puts a UTF-8 text on SDL's clipboard and serves it
//                                  until <done>
//   probe take                     the platform clipboard hands that text back in code page 932
// Exits 0 when the text is as expected, 1 when it is not (what came is on standard error).
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Backend.h"
#include "platform/Clipboard.h"
#include "platform/CodePage.h"
#include "platform/File.h"

namespace {

// Code page 932: kanji, kana, half-width katakana and an NEC row 13 character.
const char kCopied[] = "halvet 盤上のコピー ｶﾅ ①";
const char8_t kCopiedUtf8[] = u8"halvet 盤上のコピー ｶﾅ ①";
// A line break, the full-width tilde, and two characters with no code in code page 932.
const char8_t kPastedUtf8[] = u8"貼り付け\n～ é 😀";
const char kPasted[] = "貼り付け\n～ ? ?";

bool Exists(const char* name) { return platform::GetFileAttributes(name) != platform::kInvalidAttributes; }

bool Touch(const char* name) {
  FILE* file = std::fopen(name, "w");
  if (file == nullptr) return false;
  std::fputs("ready\n", file);
  return std::fclose(file) == 0;
}

void WaitFor(const char* name) {
  while (!Exists(name)) SDL_Delay(20);
}

bool Same(const char* what, const std::string& got, const std::string& expected) {
  if (got == expected) return true;
  std::fprintf(stderr, "%s: got \"%s\", expected \"%s\"\n", what, platform::AnsiToUtf8(got).c_str(),
               platform::AnsiToUtf8(expected).c_str());
  return false;
}

// The platform clipboard's text, read as a paste reads it.
bool ReadPlatform(std::string* text) {
  if (!platform::OpenClipboard(nullptr)) return false;
  const bool available = platform::IsClipboardFormatAvailable(platform::CF_TEXT);
  const bool read = platform::GetClipboardData(platform::CF_TEXT, text);
  return platform::CloseClipboard() && available && read;
}

int Put(const char* ready, const char* done) {
  if (platform::CurrentBackend() != platform::Backend::Sdl) return 4;
  if (!platform::OpenClipboard(nullptr) || !platform::EmptyClipboard() ||
      !platform::SetClipboardData(platform::CF_TEXT, kCopied, sizeof kCopied) || !platform::CloseClipboard()) {
    return 1;
  }
  std::string text;
  if (!ReadPlatform(&text) || !Same("read back", text, kCopied)) return 1;
  if (!Touch(ready)) return 5;
  WaitFor(done);
  return 0;
}

int Take() {
  if (platform::CurrentBackend() != platform::Backend::Sdl) return 4;
  std::string text;
  if (!ReadPlatform(&text)) return 1;
  return Same("pasted", text, kPasted) ? 0 : 1;
}

int SdlGet() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 4;
  char* text = SDL_GetClipboardText();
  const std::string got = text != nullptr ? text : "";
  SDL_free(text);
  SDL_Quit();
  const std::string expected(reinterpret_cast<const char*>(kCopiedUtf8));
  if (got == expected) return 0;
  std::fprintf(stderr, "SDL's clipboard: got \"%s\", expected \"%s\"\n", got.c_str(), expected.c_str());
  return 1;
}

int SdlSet(const char* ready, const char* done) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 4;
  if (SDL_SetClipboardText(reinterpret_cast<const char*>(kPastedUtf8)) != 0) return 1;
  if (!Touch(ready)) return 5;
  // Serving the selection to the program that asks for it takes the event loop.
  while (!Exists(done)) {
    SDL_Event event;
    SDL_WaitEventTimeout(&event, 20);
  }
  SDL_Quit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "put") == 0) return Put(argv[2], argv[3]);
  if (argc >= 2 && std::strcmp(argv[1], "take") == 0) return Take();
  if (argc >= 2 && std::strcmp(argv[1], "sdl-get") == 0) return SdlGet();
  if (argc >= 4 && std::strcmp(argv[1], "sdl-set") == 0) return SdlSet(argv[2], argv[3]);
  return 2;
}
