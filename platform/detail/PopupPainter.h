// What the platform's own popups (menus, the save dialog) draw with: the system's Japanese face at 12
// pixels on a measuring DC of its own, text drawn into a top-down 32-bit picture, and the picture
// painted to a window through a DIB section. Not included outside platform/.
#pragma once
#include <cstdint>
#include <string>

#include "platform/Font.h"
#include "platform/Window.h"

namespace platform::detail {

// Code page 932 to UTF-16.
std::u16string WideText(const std::string& ansi);

class PopupFace {
 public:
  PopupFace();
  ~PopupFace();
  PopupFace(const PopupFace&) = delete;
  PopupFace& operator=(const PopupFace&) = delete;

  // The face's ascent and line height (fallbacks when no face is installed: nothing is then drawn).
  int32_t ascent() const { return ascent_; }
  int32_t lineHeight() const { return lineHeight_; }
  int32_t TextWidth(const std::u16string& text) const;
  // Draws the text with its pen at (x, baseline) into the width x height picture, clipped to it and to
  // the columns from clipLeft up to clipRight.
  void DrawText(uint32_t* pixels, int32_t width, int32_t height, int32_t x, int32_t baseline,
                const std::u16string& text, uint32_t color, int32_t clipLeft = 0,
                int32_t clipRight = INT32_MAX) const;

 private:
  HMEASUREDC dc_ = nullptr;
  HFONT font_ = nullptr;
  int32_t ascent_ = 10, lineHeight_ = 12;
};

// Paints the window's update with render(context, pixels), a top-down width x height picture.
void PaintPicture(HWND window, int32_t width, int32_t height, void (*render)(const void* context, uint32_t* pixels),
                  const void* context);

}  // namespace platform::detail
