// The folder that stands for the Windows directory.
#include "platform/File.h"

namespace platform {

std::string GetWindowsDirectory() { return "C:\\usr\\share"; }

}  // namespace platform
