/*
 * Measures and draws lines of text with a GDI font into plain 32-bit pixel buffers, and copies
 * such a buffer onto a window. A face keeps one measuring DC with its font selected; the width and
 * drawing methods both ask that DC for glyphs and step by each glyph's cell width. Painting goes
 * through a callback, which fills a memory bitmap that is then copied to the window in one blit.
 */
#include "platform/detail/PopupPainter.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Gdi.h"

namespace platform::detail {
namespace {

// Weighs each of the three low bytes by level / 64, the + 32 rounding to nearest: 0 under 255 at
// level 32 gives (8160 + 32) / 64 = 128. The top byte of the result is 0. A level above 64 would
// wrap 64 - level, so callers clamp it.
uint32_t Mix(uint32_t back, uint32_t color, uint32_t level) {  // level 0..64
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const uint32_t b = back >> (8 * c) & 0xFF, f = color >> (8 * c) & 0xFF;
    out |= ((b * (64 - level) + f * level + 32) / 64) << (8 * c);
  }
  return out;
}

}  // namespace

std::u16string WideText(const std::string& ansi) {
  std::u16string out(ansi.size() + 1, u'\0');
  const size_t n = AnsiToWide(ansi.data(), ptrdiff_t(ansi.size()), out.data(), out.size());
  out.resize(n);
  return out;
}

PopupFace::PopupFace() {
  LOGFONTA description{};
  // A negative height asks for the character height, without internal leading, instead of the cell
  // height.
  description.lfHeight = -12;
  description.lfCharSet = 128;
  std::snprintf(description.lfFaceName, sizeof description.lfFaceName, "%s", "ＭＳ Ｐゴシック");
  dc_ = CreateMeasuringDC();
  font_ = dc_ != nullptr ? CreateFontIndirect(&description) : nullptr;
  if (font_ != nullptr) SelectObject(dc_, font_);
  TEXTMETRICA metrics{};
  if (font_ != nullptr && GetTextMetrics(dc_, &metrics)) {
    ascent_ = metrics.tmAscent;
    lineHeight_ = metrics.tmHeight;
  }
}

PopupFace::~PopupFace() {
  if (font_ != nullptr) DeleteObject(font_);
  if (dc_ != nullptr) DeleteMeasuringDC(dc_);
}

int32_t PopupFace::TextWidth(const std::u16string& text) const {
  if (font_ == nullptr) return 0;
  int32_t width = 0;
  for (char16_t unit : text) {
    GLYPHMETRICS gm{};
    if (GetGlyphOutlineW(dc_, unit, GGO_METRICS, &gm, 0, nullptr) != GGO_ERROR) width += gm.gmCellIncX;
  }
  return width;
}

void PopupFace::DrawText(uint32_t* pixels, int32_t width, int32_t height, int32_t x, int32_t baseline,
                         const std::u16string& text, uint32_t color, int32_t clipLeft, int32_t clipRight) const {
  if (font_ == nullptr) return;
  const int32_t left = std::max(0, clipLeft), right = std::min(width, clipRight);
  std::vector<uint8_t> bitmap;
  for (char16_t unit : text) {
    GLYPHMETRICS gm{};
    // Without a buffer the call returns the byte count needed. A blank glyph such as a space gives
    // 0 and only moves the pen.
    const uint32_t size = GetGlyphOutlineW(dc_, unit, GGO_GRAY8_BITMAP, &gm, 0, nullptr);
    if (size == GGO_ERROR) continue;
    if (size != 0) {
      bitmap.assign(size, 0);
      if (GetGlyphOutlineW(dc_, unit, GGO_GRAY8_BITMAP, &gm, size, bitmap.data()) == GGO_ERROR) continue;
      // Glyph rows are padded to 4 bytes: a box 9 wide has a pitch of 12.
      const int32_t pitch = int32_t((gm.gmBlackBoxX + 3) & ~3u);
      // The glyph origin's y counts upward from the baseline: baseline 20 and origin 9 put the top
      // row at 11.
      const int32_t originX = x + gm.gmptGlyphOrigin.x, top = baseline - gm.gmptGlyphOrigin.y;
      for (int32_t r = 0; r < int32_t(gm.gmBlackBoxY); ++r)
        for (int32_t c = 0; c < int32_t(gm.gmBlackBoxX); ++c) {
          const int32_t px = originX + c, py = top + r;
          const uint8_t level = bitmap[size_t(r) * pitch + c];
          if (level == 0 || px < left || py < 0 || px >= right || py >= height) continue;
          uint32_t& p = pixels[size_t(py) * width + px];
          p = Mix(p, color, std::min<uint32_t>(level, 64));
        }
    }
    x += gm.gmCellIncX;
  }
}

void PaintPicture(HWND window, int32_t width, int32_t height, void (*render)(const void* context, uint32_t* pixels),
                  const void* context) {
  PAINTSTRUCT paint;
  HDC target = BeginPaint(window, &paint);
  if (target == nullptr) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = width;
  // A negative height makes row 0 the top one, the row order DrawText writes.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP picture = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits);
  if (picture != nullptr && bits != nullptr) {
    render(context, static_cast<uint32_t*>(bits));
    HBITMAP old = SelectObject(memory, picture);
    BitBlt(target, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    // The bitmap must leave the DC before it can be deleted.
    SelectObject(memory, old);
    DeleteObject(picture);
  }
  DeleteDC(memory);
  EndPaint(window, &paint);
}

}  // namespace platform::detail
