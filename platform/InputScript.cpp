// The input-script player: parses the whole file first, then plays its steps on a thread of its own
// through the same entry points the display backends hand their input to.
#include "platform/InputScript.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Backend.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Input.h"
#include "platform/SystemAllocator.h"
#include "platform/Window.h"
#include "platform/detail/DisplayBackend.h"
#include "platform/detail/Input.h"

namespace platform {

namespace {

// Parses a script into a list of steps, then replays them as keyboard, mouse, capture, hold and
// close events. Load fills steps_ before the thread exists, and Play reads them in order: RunTo
// waits for a step's time, Perform carries it out, Settle lets the program react. On the fake
// clock this thread moves time on, so the program stands still between advances. The global
// functions own the single Player, and Stop must join its thread before it is deleted. stop_ is
// the signal between the two sides.
enum class Action { Key, Mouse, Button, Capture, Hold, Close };

// One parsed line. Only the fields its action uses are filled, the others keep their zeros; a hold
// borrows x for its length.
struct Step {
  uint32_t at = 0;  // ms from the start of play
  Action action = Action::Key;
  uint8_t code = 0;       // virtual key or button
  // The three values let Perform send the down half for anything but 0 and the up half for
  // anything but 1, so 2 gives both in that order.
  int32_t press = 0;      // 1 down, 0 up, 2 down then up
  int32_t x = 0, y = 0;   // client position; hold: real ms
  SystemString file;      // capture
};

// The fake clock's reading when play begins: far from 0, so that "never" marks of 0 stay apart.
constexpr uint32_t kFakeStartTick = 100000;
// How long a step waits for the threads to settle, and for the first window, in real ms.
constexpr uint32_t kSettleMs = 10000, kSettleSliceMs = 20;
constexpr uint32_t kFirstWindowMs = 60000;
// What a script may hold.
constexpr size_t kLongestLine = 4096, kMostSteps = 1000000;

// Tries the spellings in order: names, single letters, single digits, function keys, then plain
// numbers. The order matters for a lone digit: "5" is the key 5 (code 0x35), while "12" falls
// through to virtual key 12.
bool ParseKey(const std::string& name, uint8_t* code) {
  static const struct {
    const char* name;
    uint8_t code;
  } kNames[] = {{"left", VK_LEFT},     {"right", VK_RIGHT}, {"up", VK_UP},   {"down", VK_DOWN},
                {"space", VK_SPACE},   {"return", VK_RETURN}, {"escape", VK_ESCAPE}, {"tab", VK_TAB}};
  for (const auto& n : kNames) {
    if (name == n.name) {
      *code = n.code;
      return true;
    }
  }
  // Clearing bit 0x20 makes a letter upper case, which is its virtual-key code: 'a' is 0x61 and
  // becomes 0x41, and 'A' stays as it is.
  if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    *code = uint8_t(name[0] & ~0x20);
    return true;
  }
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    *code = uint8_t(name[0]);
    return true;
  }
  char* end = nullptr;
  // The size test leaves a bare "f" to the letter case above. "f5" yields VK_F1 + 4; "f13" is out
  // of range and then fails as a number too, since it does not start with a digit.
  if ((name[0] == 'f' || name[0] == 'F') && name.size() > 1) {
    long n = std::strtol(name.c_str() + 1, &end, 10);
    if (*end == '\0' && n >= 1 && n <= 12) {
      *code = uint8_t(VK_F1 + n - 1);
      return true;
    }
  }
  // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "0x20" and "32" name the
  // same key. Zero and anything above 255 are refused.
  long n = std::strtol(name.c_str(), &end, 0);
  if (!name.empty() && *end == '\0' && n > 0 && n < 256) {
    *code = uint8_t(n);
    return true;
  }
  return false;
}

bool ParseButton(const std::string& name, uint8_t* code) {
  if (name == "left") *code = VK_LBUTTON;
  else if (name == "right") *code = VK_RBUTTON;
  else if (name == "middle") *code = VK_MBUTTON;
  else return false;
  return true;
}

// Keys say "press" and buttons say "click" for down then up; the word of the other kind is
// refused.
bool ParsePress(const std::string& word, bool allowClick, int32_t* press) {
  if (word == "down") *press = 1;
  else if (word == "up") *press = 0;
  else if (word == (allowClick ? "click" : "press")) *press = 2;
  else return false;
  return true;
}

bool ParseInteger(const std::string& word, int32_t* value, int32_t low, int32_t high) {
  if (word.empty()) return false;
  char* end = nullptr;
  long long n = std::strtoll(word.c_str(), &end, 10);
  // The whole word must be used up, so "12ms" fails. A number too big for long long comes back
  // saturated, which still lies outside any int32_t range and is refused here.
  if (*end != '\0' || n < low || n > high) return false;
  *value = int32_t(n);
  return true;
}

class Player : public SystemAllocated {
 public:
  bool Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(path, 0, "cannot be read");
    const size_t slash = path.rfind('/');
    // Keeps the trailing slash so a file name can simply be appended: "demo/run.txt" gives
    // "demo/". Without a slash the folder is empty and captures land relative to the working
    // directory.
    folder_ = slash == std::string::npos ? "" : path.substr(0, slash + 1).c_str();
    std::string line;
    uint32_t number = 0;
    while (std::getline(in, line)) {
      ++number;
      if (line.size() > kLongestLine || steps_.size() == kMostSteps) return Fail(path, number, "too long");
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (w.empty() || w[0][0] == '#') continue;
      if (w[0] == "clock") {
        // The clock may only be chosen before the first step; comments and blank lines may come
        // earlier.
        if (w.size() != 2 || w[1] != "fake" || !steps_.empty()) return Fail(path, number, "clock fake comes first");
        fake_ = true;
        continue;
      }
      Step step;
      int32_t at = 0;
      if (w.size() < 2 || !ParseInteger(w[0], &at, 0, INT32_MAX)) return Fail(path, number, "no time");
      step.at = uint32_t(at);
      // RunTo only moves forward, so times may not fall. Equal times are allowed and play in file
      // order.
      if (!steps_.empty() && step.at < steps_.back().at) return Fail(path, number, "steps out of time order");
      const std::string& verb = w[1];
      bool good = false;
      if (verb == "key") {
        step.action = Action::Key;
        good = w.size() == 4 && ParseKey(w[2], &step.code) && ParsePress(w[3], false, &step.press);
      } else if (verb == "mouse") {
        step.action = Action::Mouse;
        good = w.size() == 4 && ParseInteger(w[2], &step.x, -32768, 32767) && ParseInteger(w[3], &step.y, -32768, 32767);
      } else if (verb == "button") {
        step.action = Action::Button;
        good = w.size() == 6 && ParseButton(w[2], &step.code) && ParsePress(w[3], true, &step.press) &&
               ParseInteger(w[4], &step.x, -32768, 32767) && ParseInteger(w[5], &step.y, -32768, 32767);
      } else if (verb == "capture") {
        step.action = Action::Capture;
        good = w.size() == 3;
        if (good) step.file = SystemString(w[2][0] == '/' ? "" : folder_.c_str()) + w[2].c_str();
      } else if (verb == "hold") {
        step.action = Action::Hold;
        good = w.size() == 3 && ParseInteger(w[2], &step.x, 0, 600000);
      } else if (verb == "close") {
        step.action = Action::Close;
        good = w.size() == 2;
      }
      // An unknown verb arrives here with good still false, as does a wrong word count or a bad
      // argument.
      if (!good) return Fail(path, number, "not a step");
      steps_.push_back(step);
    }
    return true;
  }

  void Start() {
    // The clock is switched before the thread starts, so the program already runs on it when Start
    // returns.
    if (fake_) EnableFakeClock(kFakeStartTick);
    thread_ = std::thread([this] { Play(); });
  }

  // The flag is set before the join, because the loops of Play look at it between short waits. The
  // clock is given back here as well, since Play returns early without doing so when it is stopped
  // before a window appears.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fake_) DisableFakeClock();
  }

 private:
  static bool Fail(const std::string& path, uint32_t line, const char* why) {
    std::fprintf(stderr, "%s:%u: input script %s\n", path.c_str(), line, why);
    return false;
  }

  static void RealSleep(uint32_t ms) {
    timespec pause{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // nanosleep writes the time left back into pause when a signal interrupts it, so the loop
    // sleeps only the rest.
    while (nanosleep(&pause, &pause) != 0) {
    }
  }

  // Waits in short slices, so that a program that ends meanwhile is not kept waiting for the player.
  void Settle() {
    if (!fake_) return;
    for (uint32_t waited = 0; !stop_; waited += kSettleSliceMs) {
      if (WaitUntilIdle(kSettleSliceMs)) return;
      if (waited >= kSettleMs) {
        // Said once per script, however many later waits also run out after about ten seconds.
        if (!warned_) std::fprintf(stderr, "input script: the program did not come to rest; play goes on\n");
        warned_ = true;
        return;
      }
    }
  }

  void Hold(uint32_t ms) {
    // Sleeps whole slices, so the length rounds up to the next 20 ms: a hold of 50 lasts at least
    // 60. A stop is noticed after one slice at most.
    for (uint32_t held = 0; held < ms && !stop_; held += kSettleSliceMs) RealSleep(kSettleSliceMs);
  }

  // Runs the clock on to `at` ms after the start of play.
  void RunTo(uint32_t at) {
    // The unsigned difference stays right when the tick count wraps past zero. With start_ at
    // 100000 and a step at 250, the fake clock is advanced 250 times, and the threads get to
    // finish the work of each millisecond before the next one begins.
    while (!stop_ && GetTickCount() - start_ < at) {
      if (fake_) {
        AdvanceFakeClock(1);
        Settle();
      } else {
        RealSleep(1);
      }
    }
  }

  void Play() {
    // Counts sleeps of 1 ms in real time, because the fake clock does not move until the first
    // RunTo.
    for (uint32_t waited = 0; GetForegroundWindow() == nullptr; ++waited) {
      if (stop_) return;
      if (waited == kFirstWindowMs) {
        // A program that never shows a window is not held on a clock that nobody moves.
        std::fprintf(stderr, "input script: no window came up; the script is not played\n");
        if (fake_) DisableFakeClock();
        return;
      }
      RealSleep(1);
    }
    Settle();
    // Taken only now, so the time spent waiting for the window does not count towards the steps.
    start_ = GetTickCount();
    for (const Step& step : steps_) {
      RunTo(step.at);
      if (stop_) break;
      Perform(step);
      Settle();
    }
    if (fake_) DisableFakeClock();
  }

  void Perform(const Step& step) {
    // Asked anew for every step, so input follows the window that is in front at that moment.
    HWND window = GetForegroundWindow();
    switch (step.action) {
      case Action::Key: {
        const KeyCode* key = KeyFromVirtualKey(step.code);
        KeyCode made{0, step.code, 0, false};
        // A virtual key without an entry of its own is still sent, as a KeyCode made up here that
        // carries just the virtual key.
        if (key == nullptr) key = &made;
        // The last argument tells whether the key is already down, so a second "down" without an
        // "up" between them is passed on as a repeat.
        if (step.press != 0) detail::InputKey(*key, true, detail::InputKeyHeld(step.code));
        if (step.press != 1) detail::InputKey(*key, false, false);
        break;
      }
      case Action::Mouse:
        if (window == nullptr) break;
        MovePointer(window, step.x, step.y);
        detail::InputMouseMove(window, POINT{step.x, step.y});
        break;
      case Action::Button:
        if (window == nullptr) break;
        // The cursor is moved before the button event, so code that asks for the cursor position
        // while handling the click finds it there.
        MovePointer(window, step.x, step.y);
        if (step.press != 0) detail::InputMouseButton(window, step.code, true, POINT{step.x, step.y});
        if (step.press != 1) detail::InputMouseButton(window, step.code, false, POINT{step.x, step.y});
        break;
      case Action::Capture: Capture(window, step.file); break;
      case Action::Hold:
        if (fake_ && CurrentBackend() != Backend::Headless) Hold(uint32_t(step.x));
        break;
      case Action::Close:
        if (window != nullptr) detail::BackendCloseRequest(window);
        break;
    }
  }

  static void MovePointer(HWND window, int32_t x, int32_t y) {
    POINT screen{x, y};
    if (ClientToScreen(window, &screen)) SetCursorPos(screen.x, screen.y);
  }

  // The window's frame as presented, as a bottom-up 24-bit BMP.
  static void Capture(HWND window, const SystemString& file) {
    std::vector<uint8_t> bmp;
    const bool read = window != nullptr &&
                      detail::ReadWindowFrame(window, [&](const uint32_t* pixels, int32_t stride, int32_t width,
                                                          int32_t height) {
                        // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15
                        // bytes and takes (15 + 3) & ~3 = 16.
                        const uint32_t row = (uint32_t(width) * 3 + 3) & ~3u;
                        // 54 is the 14-byte file header plus the 40-byte info header; the pixels
                        // start right after them.
                        const uint32_t size = 54 + row * uint32_t(height);
                        bmp.assign(size, 0);
                        // Writes the low byte first, as BMP demands, whatever the byte order of
                        // the machine.
                        auto put = [&](size_t at, uint32_t v, int bytes) {
                          for (int i = 0; i < bytes; ++i) bmp[at + i] = uint8_t(v >> (8 * i));
                        };
                        bmp[0] = 'B';
                        bmp[1] = 'M';
                        put(2, size, 4);
                        put(10, 54, 4);
                        put(14, 40, 4);
                        put(18, uint32_t(width), 4);
                        put(22, uint32_t(height), 4);
                        put(26, 1, 2);
                        put(28, 24, 2);
                        put(34, row * uint32_t(height), 4);
                        for (int32_t y = 0; y < height; ++y) {
                          // The top row of the frame goes last in the file: with a height of 2, y
                          // = 0 lands in row 1. stride counts pixels, not bytes, since the source
                          // pointer is to uint32_t.
                          uint8_t* out = bmp.data() + 54 + size_t(height - 1 - y) * row;
                          const uint32_t* in = pixels + size_t(y) * size_t(stride);
                          for (int32_t x = 0; x < width; ++x) {
                            // BMP stores blue, green, red, which are the low, middle and third
                            // byte of a pixel; the top byte is dropped.
                            out[x * 3] = uint8_t(in[x]);
                            out[x * 3 + 1] = uint8_t(in[x] >> 8);
                            out[x * 3 + 2] = uint8_t(in[x] >> 16);
                          }
                        }
                      });
    const std::string name(file.c_str());
    std::string said;
    if (!read || bmp.empty()) {
      said = "input script: no window to capture for " + name + "\n";
    } else {
      // Written beside its place and renamed over it: whoever waits for the file reads it whole.
      const std::string part = name + ".part";
      FILE* out = std::fopen(part.c_str(), "wb");
      bool written = out != nullptr && std::fwrite(bmp.data(), 1, bmp.size(), out) == bmp.size();
      // fclose flushes what is still buffered, so a full disk may show only here.
      if (out != nullptr && std::fclose(out) != 0) written = false;
      written = written && std::rename(part.c_str(), name.c_str()) == 0;
      if (!written) std::remove(part.c_str());
      said = written ? "wrote " + name + "\n" : "input script: " + name + " could not be written\n";
    }
    WriteFile(GetStandardOutput(), said.data(), said.size());
  }

  // Filled by Load before the thread starts and not changed afterwards, so Play reads it without a
  // lock.
  SystemVector<Step> steps_;
  SystemString folder_;
  bool fake_ = false;
  bool warned_ = false;
  std::atomic<bool> stop_{false};
  uint32_t start_ = 0;
  std::thread thread_;
};

// Stays set after the last step has played, so another script can start only after
// StopInputScript.
Player* g_player = nullptr;

}  // namespace

bool StartInputScript(const std::string& path) {
  if (g_player != nullptr) return false;
  auto* player = new Player;
  if (!player->Load(path)) {
    delete player;
    return false;
  }
  g_player = player;
  player->Start();
  return true;
}

// An unset or empty variable counts as success, so false means that a script was asked for and did
// not start.
bool StartInputScriptFromEnvironment() {
  const char* path = std::getenv("HALVET_INPUT_SCRIPT");
  if (path == nullptr || *path == '\0') return true;
  return StartInputScript(path);
}

// Stop joins first because the thread uses the Player's members, and destroying a std::thread that
// is still joinable ends the process.
void StopInputScript() {
  if (g_player == nullptr) return;
  g_player->Stop();
  delete g_player;
  g_player = nullptr;
}

}  // namespace platform
