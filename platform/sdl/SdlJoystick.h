// SDL's joysticks and game controllers in the two joystick slots. Opened and fed on one thread (the
// SDL pump): devices take the first free slot in the order SDL reports them, also when plugged in
// later. A plain joystick gives its first three axes as X, Y and Z (−32768..32767 become 0..65535)
// and its buttons in SDL's order; a game controller gives the left stick as X and Y, the triggers as Z
// (left raises it, right lowers it) and the buttons A, B, X, Y, LB, RB, Back, Start, left stick, right
// stick. A D-pad or the first hat drives X and Y to their ends while the stick rests.
#pragma once
#include <SDL.h>

#include <cstdint>

namespace platform::sdl {

class SdlJoysticks {
 public:
  // Starts SDL's joystick and game-controller subsystems; false when they do not start.
  bool Open();
  // Closes every device and the subsystems; the slots it filled are emptied.
  void Close();
  // Takes a joystick or controller event (plugging, unplugging, axes, buttons, hats); false for others.
  bool Handle(const SDL_Event& event);

 private:
  struct Device {
    SDL_Joystick* joystick = nullptr;
    SDL_GameController* controller = nullptr;
    SDL_JoystickID instance = -1;
  };
  void Add(int index);
  void Remove(SDL_JoystickID instance);
  void Update(uint32_t slot);

  static constexpr uint32_t kSlots = 2;
  Device devices_[kSlots];
  bool open_ = false;
};

}  // namespace platform::sdl
