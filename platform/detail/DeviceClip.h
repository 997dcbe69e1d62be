// The clip of a device context: the rectangles (in its bitmap's top-down coordinates) that copies into
// it may write. BeginPaint clips the window's frame context to the update area it paints, EndPaint
// lifts the clip. Not included outside platform/.
#pragma once
#include <cstdint>

#include "platform/Gdi.h"
#include "platform/Geometry.h"

namespace platform::detail {

constexpr uint32_t kMaxDeviceClipRects = 16;
// Copies write only inside the `count` rectangles (at most kMaxDeviceClipRects: more fail); null
// lifts the clip, so copies write anywhere in the bitmap. False for a context that is not live.
bool SetDeviceClip(HDC dc, const RECT* rects, uint32_t count);

}  // namespace platform::detail
