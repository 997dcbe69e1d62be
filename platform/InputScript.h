// A scripted user: a text file of timed steps that a thread of its own plays against the program's
// window, so that a demo or a test runs without anyone at the keyboard and, on the fake clock, the
// same way every time. HALVET_INPUT_SCRIPT names the file; the process entry starts the player before
// the game and stops it when the game is over.
//
// The file holds one step a line; blank lines and lines starting with "#" are skipped:
//   clock fake                  the program runs on the fake clock (first step only). The player
//                               moves it on one millisecond at a time and waits after each move
//                               until every thread is idle again (platform::WaitUntilIdle).
//   <ms> key <key> down|up|press
//   <ms> mouse <x> <y>          the pointer moves to a client position
//   <ms> button left|right|middle down|up|click <x> <y>
//   <ms> capture <file>         the window's picture as a 24-bit BMP file; a relative name is taken
//                               beside the script. Standard output says where it went.
//   <ms> hold <real ms>         the program is held still that long (on the fake clock, and only on
//                               a display someone can look at: the headless backend skips it)
//   <ms> close                  the user closes the window from its frame
// <ms> counts milliseconds of the program's clock from the start of play, which begins once the
// program has a foreground window and, on the fake clock, every thread is idle; steps come in time
// order. A key is a letter, a digit, left, right, up, down, space, return, escape, tab, f1 to f12 or
// a virtual-key number. The window is the foreground window at each step. After the last step the
// fake clock gives way to the real one.
#pragma once
#include <string>

namespace platform {

// Reads the file that HALVET_INPUT_SCRIPT names and starts playing it (nothing when the variable is
// not set). False, with the reason on standard error, when the file cannot be read or has a bad line.
bool StartInputScriptFromEnvironment();
// Starts playing the named file; false (reason on standard error) when it cannot be read or parsed.
bool StartInputScript(const std::string& path);
// Ends the player (at once when it is still playing) and gives the real clock back.
void StopInputScript();

}  // namespace platform
