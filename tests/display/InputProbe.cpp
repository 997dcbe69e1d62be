// Opens a 320 x 240 game window at (40, 30) with an input filter and writes every event the filter
// queues, one "{device,number,key}" line each, until told to stop.
//   probe <ready> <events> <done>   writes "x y width height" of the client area to <ready> once shown,
//                                   appends the events to <events>, and stays until <done> exists
#include <cstdio>

#include "graphics/GameWindow.h"
#include "graphics/InputFilter.h"
#include "graphics/Library.h"
#include "platform/File.h"

namespace {

bool Exists(const char* name) { return platform::GetFileAttributes(name) != platform::kInvalidAttributes; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  yrnInitializeLibrary();
  int status = 0;
  {
    EGameWindow game;
    platform::POINT at{40, 30};
    if (game.CreateGameWindow("halvet input", 0, 320, 240, 0, 0, &at) != nullptr) return 3;
    EInputFilter filter;
    filter.AttachWindow(&game);
    filter.FlushInputQueue(64);
    EGameWindow::PumpMessagesFor(50, nullptr, 0, 0);
    platform::POINT origin{0, 0};
    game.ClientToScreen(&origin);
    // A look at the cursor waits for the display backend to have shown every request before it.
    platform::POINT cursor;
    platform::GetCursorPos(&cursor);
    FILE* ready = std::fopen(argv[1], "w");
    if (ready == nullptr) return 5;
    std::fprintf(ready, "%d %d %d %d\n", origin.x, origin.y, 320, 240);
    std::fclose(ready);
    FILE* events = std::fopen(argv[2], "w");
    if (events == nullptr) return 6;
    while (!Exists(argv[3])) {
      EGameWindow::PumpMessagesFor(20, nullptr, 0, 0);
      InputEvent e;
      while (filter.GetInputEvent(&e, 0, false) == 0) std::fprintf(events, "{%d,%d,%d}\n", e.device, e.number, e.key);
      std::fflush(events);
    }
    std::fclose(events);
    filter.DetachFilter();
    game.CloseGameWindow();
  }
  yrnCloseLibrary();
  return status;
}
