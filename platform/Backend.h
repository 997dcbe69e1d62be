// Which display backend the process runs on, decided once at the first question: HALVET_PLATFORM=
// headless or sdl when set (sdl falls back to headless when no display opens); otherwise SDL when a
// display can be opened, headless when not. Headless shows nothing: windows' frames are captured,
// activation, input, joysticks, the screen and its modes are injected (platform/headless/Headless.h).
#pragma once

namespace platform {

enum class Backend { Headless, Sdl };

Backend CurrentBackend();

// True when HALVET_PLATFORM=headless asks for no display and no sound device (sound then plays on the
// headless sink at the clock's pace).
bool HeadlessRequested();

}  // namespace platform
