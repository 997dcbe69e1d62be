#include "platform/detail/DisplayBackend.h"
namespace platform::detail {
DisplayBackend* MakeSdlBackend() { return nullptr; }
}
