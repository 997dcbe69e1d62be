// Finding a window of another process: a process that holds a window open for it listens on a local
// socket named after the window's class and caption (private to this user), and a second copy of the
// program asks through it that the window be brought to the front. It is how a running copy's game
// window is found by the next copy.
#pragma once

namespace platform {

class ActivationChannel;

// Listens for requests for the window of that class (ASCII case ignored) and caption (code page 932)
// of this process. Null when another channel of the same name is open (in any process of this user)
// or no socket can be made.
ActivationChannel* OpenActivationChannel(const char* className, const char* caption);
void CloseActivationChannel(ActivationChannel* channel);

// Asks the process that listens for that class and caption to bring its window to the front; true
// when it had such a window and gave it the activation.
bool ActivateWindowOfOtherProcess(const char* className, const char* caption);

}  // namespace platform
