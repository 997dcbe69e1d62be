/*
 * Turns text into positioned glyph sprites that are drawn later from a list. An output call
 * selects the font with Begin, takes the advances with Measure, breaks or spreads the text, has
 * RenderGlyph make a sprite per character and PlaceGlyph store it, and finishes with End. The pen
 * x, y is shared: OutputLine moves it along the line and NextLine takes it to the next, so one
 * OutputText call continues where the last stopped. OutputTextJustified keeps a pen of its own and
 * leaves x and y alone.
 */
#include "graphics/RealFontImage.h"

#include <algorithm>
#include <cstring>

#include "graphics/ImageBuffer.h"
#include "graphics/Library.h"

UVO_IMPLEMENT_CLASS(ERealFontImage, UVOObject)

using namespace platform;

namespace {

constexpr uint32_t kGreyFormat = 2;

const char16_t kDefaultNoLineStartChars[] =
    u",.!?;:)]，．、。！？；：」】）〕｝〉》』ぁぃぅぇぉっゃゅょァィゥェォッャュョー～";

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }
bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The second unit of a surrogate pair: it draws nothing and advances 0.
bool IsPairTail(const char16_t* text, size_t i) {
  return i > 0 && IsLowSurrogate(text[i]) && IsHighSurrogate(text[i - 1]);
}

// The code of the character at i: a surrogate pair's code point on its first unit.
uint32_t CodeAt(const char16_t* text, size_t length, size_t i) {
  const char16_t c = text[i];
  if (IsHighSurrogate(c) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
    return 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
  }
  return c;
}

size_t TextLength(const char16_t* text) { return std::char_traits<char16_t>::length(text); }

// Pins a 64-bit position to the 32-bit range instead of letting it wrap to the other side.
int32_t Clamp32(int64_t value) { return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// The row is widened before the multiplication, so a large image does not overflow 32 bits and a
// negative stride works too.
uint8_t* ImageRow(ImageBuffer* image, int32_t row) {
  return static_cast<uint8_t*>(image->pPixels) + ptrdiff_t(row) * image->nStride;
}

// Grey levels 0..64 of the font's bitmaps to image values: 63 and 64 are full coverage.
struct LevelTable {
  uint8_t value[65];
  LevelTable() {
    // Level 32 gives 129; level 64 would give 259 and is cut to 255.
    for (int i = 0; i <= 64; ++i) value[i] = uint8_t(std::min(255, i * 255 / 63));
  }
};

}  // namespace

ERealFontImage::ERealFontImage() { noLineStart_ = kDefaultNoLineStartChars; }

ERealFontImage::~ERealFontImage() {
  if (dc_ != nullptr) DeleteMeasuringDC(dc_);
  glyphs_.DeleteAll();
}

EGlyphSprite* ERealFontImage::CreateGlyphSprite() { return MakeGlyphSprite(); }

// Takes ownership in every case: a sprite the list cannot take is deleted, so the caller must not
// use it afterwards.
void ERealFontImage::AddGlyphSprite(EGlyphSprite* sprite) {
  if (sprite == nullptr) return;
  if (glyphs_.Add(sprite) < 0) delete sprite;
}

EGlyphSprite* ERealFontImage::GetGlyph(int32_t index) const {
  return index < 0 ? nullptr : glyphs_.GetAt(uint32_t(index));
}

// Draws from first up to but not including end; a negative end means through the last glyph. Both
// ends are clamped, so a range outside the list draws nothing.
int32_t ERealFontImage::DrawGlyphs(DrawContext2D* target, int32_t first, int32_t end) {
  const int64_t count = glyphs_.GetSize();
  const int64_t last = end < 0 ? count : std::min<int64_t>(end, count);
  for (int64_t i = std::max(first, 0); i < last; ++i) glyphs_.GetAt(uint32_t(i))->Draw(target);
  return 0;
}

// Vertical text runs in columns from right to left, so a new line lowers x and restarts y at the
// top; horizontal text lowers the line and restarts x at the left.
void ERealFontImage::NextLine(int32_t lineIndent) {
  if (vertical) {
    x = Clamp32(int64_t(x) - lineHeight);
    y = Clamp32(int64_t(top) + lineIndent);
  } else {
    y = Clamp32(int64_t(y) + lineHeight);
    x = Clamp32(int64_t(left) + lineIndent);
  }
}

void ERealFontImage::SetNoLineStartChars(const char16_t* text) { noLineStart_ = text; }

bool ERealFontImage::IsNoLineStartChar(uint32_t code) const {
  // Without this test the cast below would cut a code such as 0x1002C down to 0x002C and take it
  // for a comma.
  if (code > 0xFFFF || noLineStart_.GetBuffer() == nullptr) return false;
  const char16_t* set = noLineStart_.GetBuffer();
  return std::char_traits<char16_t>::find(set, noLineStart_.GetLength(), char16_t(code)) != nullptr;
}

// Must come before Measure and RenderGlyph, which work on the font selected here, and be matched
// by End. Gives the font's descent, or 0 if the metrics cannot be read. The DC is kept for later
// calls until destruction.
int32_t ERealFontImage::Begin() {
  if (dc_ == nullptr) dc_ = CreateMeasuringDC();
  previousFont_ = SelectObject(dc_, font);
  TEXTMETRICA metrics{};
  return GetTextMetrics(dc_, &metrics) ? metrics.tmDescent : 0;
}

void ERealFontImage::End() {
  SelectObject(dc_, previousFont_);
  previousFont_ = nullptr;
  // The bitmap of one large glyph need not stay with the renderer.
  if (work_.capacity() > 64 * 1024) std::vector<uint8_t>().swap(work_);
}

// Fills one width per UTF-16 unit, not per character: a surrogate pair has its width on the first
// unit and 0 on the second. Line breaking can therefore add and subtract widths unit by unit. A
// failed query leaves 0.
void ERealFontImage::Measure(const char16_t* text, size_t length, std::vector<int32_t>* widths) {
  widths->assign(length, 0);
  for (size_t i = 0; i < length; ++i) {
    if (IsPairTail(text, i)) continue;
    int32_t width = 0;
    if (GetCharWidthW(dc_, CodeAt(text, length, i), CodeAt(text, length, i), &width)) (*widths)[i] = width;
  }
}

int32_t ERealFontImage::GetTextWidth(const char16_t* text) {
  if (text == nullptr) return 0;
  const size_t length = TextLength(text);
  Begin();
  std::vector<int32_t> widths;
  Measure(text, length, &widths);
  End();
  int64_t total = 0;
  for (int32_t width : widths) total += width;
  return Clamp32(total);
}

// Gives a new sprite the caller owns, or null. The height is set only on success and is that of
// the upright glyph, even when the image is turned.
EGlyphSprite* ERealFontImage::RenderGlyph(uint32_t code, bool turn, GLYPHMETRICS* metrics, int32_t* height) {
  static const LevelTable levels;
  bool grey = smoothing != 0 && GlyphSmoothingEnabled != 0;
  uint32_t size = GGO_ERROR;
  if (grey) size = GetGlyphOutlineW(dc_, code, GGO_GRAY8_BITMAP, metrics, 0, nullptr);
  // Entered both when smoothing is off, as size still holds its starting value, and when the grey
  // bitmap was refused.
  if (size == GGO_ERROR) {
    grey = false;
    size = GetGlyphOutlineW(dc_, code, GGO_BITMAP, metrics, 0, nullptr);
    if (size == GGO_ERROR) return nullptr;
  }
  if (work_.size() < size) work_.resize(size);
  // A size of 0 is a glyph without pixels, such as a space: there is nothing to fetch, and the
  // image below is still at least 1 by 1.
  if (size != 0 &&
      GetGlyphOutlineW(dc_, code, grey ? GGO_GRAY8_BITMAP : GGO_BITMAP, metrics, size, work_.data()) != size) {
    return nullptr;
  }
  const int32_t w = int32_t(std::max<uint32_t>(metrics->gmBlackBoxX, 1));
  const int32_t h = int32_t(std::max<uint32_t>(metrics->gmBlackBoxY, 1));
  // Bitmap rows are padded to 4 bytes: a glyph 13 wide takes 16 bytes a row in grey and 4 in
  // monochrome.
  const size_t stride = grey ? (size_t(w) + 3) & ~size_t(3) : (size_t(w) + 31) / 32 * 4;
  // Never more rows than the fetched data holds, so the copy cannot read past it.
  const int32_t rows = int32_t(std::min<size_t>(size / stride, size_t(h)));

  EGlyphSprite* sprite = CreateGlyphSprite();
  if (sprite == nullptr) return nullptr;
  ImageBuffer* image = sprite->CreateImage(kGreyFormat, w, h, 8, 0);
  if (image == nullptr) {
    delete sprite;
    return nullptr;
  }
  for (int32_t row = 0; row < rows; ++row) {
    const uint8_t* from = work_.data() + size_t(row) * stride;
    uint8_t* to = ImageRow(image, row);
    if (grey) {
      for (int32_t i = 0; i < w; ++i) to[i] = levels.value[std::min<uint8_t>(from[i], 64)];
    } else {
      // One bit per pixel, highest bit first: pixel 10 is bit 0x20 of byte 1.
      for (int32_t i = 0; i < w; ++i) to[i] = (from[i >> 3] & (0x80 >> (i & 7))) ? 255 : 0;
    }
  }
  *height = h;
  if (!turn) return sprite;

  // Turned clockwise: row i, column j of the turned image is row h - 1 - j, column i of the upright one.
  EGlyphSprite* turned = CreateGlyphSprite();
  ImageBuffer* turnedImage = turned == nullptr ? nullptr : turned->CreateImage(kGreyFormat, h, w, 8, 0);
  if (turnedImage == nullptr) {
    delete turned;
    delete sprite;
    return nullptr;
  }
  for (int32_t i = 0; i < w; ++i) {
    uint8_t* to = ImageRow(turnedImage, i);
    for (int32_t j = 0; j < h; ++j) to[j] = ImageRow(image, h - 1 - j)[i];
  }
  delete sprite;
  return turned;
}

// Hands the sprite over to the list. The angle stays 0 for vertical text as well, because
// RenderGlyph has already turned the pixels.
void ERealFontImage::PlaceGlyph(EGlyphSprite* sprite, int64_t px, int64_t py) {
  SpriteParam param;
  param.nFlags = 3;
  param.ptDstPos = {Clamp32(px), Clamp32(py)};
  param.ptRevCenter = {0, 0};
  param.rHorzUnit = 1.0f;
  param.rVertUnit = 1.0f;
  param.rRevAngle = 0.0f;
  param.rCrossingAngle = 90.0f;
  param.rgbDimColor = color;
  param.rgbLightColor = color;
  param.nTransparency = transparency;
  sprite->SetSpriteParam(param);
  AddGlyphSprite(sprite);
}

// Draws the units from start up to end and writes the pen back to y or x. The widths must cover
// the whole text, since their count serves as its length when pairs are decoded.
void ERealFontImage::OutputLine(const char16_t* text, size_t start, size_t end, bool hyphen,
                                const std::vector<int32_t>& widths, int32_t descent) {
  const size_t length = widths.size();
  int64_t pen = vertical ? y : x;
  auto put = [&](uint32_t code, int32_t advance) {
    GLYPHMETRICS metrics{};
    int32_t height = 0;
    // At the glyph limit no sprite is made, but the pen still advances, so the final position
    // stays right.
    if (glyphs_.GetSize() < kMaxGlyphs) {
      if (EGlyphSprite* sprite = RenderGlyph(code, vertical != 0, &metrics, &height)) {
        if (vertical) {
          // The turned image has the glyph's bottom at its left, and the baseline lies descent to
          // the right of x. With origin 20, height 24 and descent 6 the image starts at x + 2.
          PlaceGlyph(sprite, int64_t(x) + metrics.gmptGlyphOrigin.y - height + descent,
                     pen + metrics.gmptGlyphOrigin.x);
        } else {
          // The baseline lies descent above the line's bottom: with line height 32, descent 6 and
          // origin 20 the image starts at y + 6.
          PlaceGlyph(sprite, pen + metrics.gmptGlyphOrigin.x,
                     int64_t(y) + lineHeight - metrics.gmptGlyphOrigin.y - descent);
        }
      }
    }
    pen += advance;
  };
  for (size_t i = start; i < end; ++i) {
    const char16_t c = text[i];
    // Control characters neither draw nor advance, matching the fit loop in OutputText, which
    // leaves their widths out.
    if (c < 32 || IsPairTail(text, i)) continue;
    if (c == u' ') {
      pen += widths[i];
      continue;
    }
    put(CodeAt(text, length, i), widths[i]);
  }
  if (hyphen) {
    int32_t advance = 0;
    GetCharWidthW(dc_, '-', '-', &advance);
    put('-', advance);
  }
  if (vertical) {
    y = Clamp32(pen);
  } else {
    x = Clamp32(pen);
  }
}

// Returns the number of UTF-16 units consumed. It is less than the length when the frame or the
// glyph list is full, and the caller can go on from there.
int32_t ERealFontImage::OutputText(const char16_t* text) {
  if (text == nullptr) return 0;
  const size_t n = TextLength(text);
  const int32_t descent = Begin();
  std::vector<int32_t> widths;
  Measure(text, n, &widths);
  int32_t w0 = 0;
  GetCharWidthW(dc_, 0, 0, &w0);

  size_t pos = 0;
  bool emptyBefore = false;  // the last line was left empty by an overflow
  while (pos < n) {
    // Tests where the line starts, so a last horizontal line may reach below the frame; a column
    // counts as outside once its right edge is left of 0.
    if (vertical ? int64_t(x) + lineHeight < 0 : y > bottom) break;
    if (glyphs_.GetSize() >= kMaxGlyphs) break;
    const size_t start = pos;
    int64_t p = vertical ? y : x;
    const int64_t limit = vertical ? bottom : right;

    // Fit: characters while the pen stays within the frame (a pen one past the edge still fits).
    bool newline = false;
    while (pos < n) {
      const char16_t c = text[pos];
      if (c == 10) {
        ++pos;
        newline = true;
        break;
      }
      if (c >= 32) {
        p += widths[pos];
        // With left 0 and right 99, ten characters of width 10 bring the pen to 100 and still fit.
        // The one that does not is taken back and pos stays on it.
        if (p > limit + 1) {
          p -= widths[pos];
          break;
        }
      }
      ++pos;
    }

    bool hyphen = false;
    if (!newline && pos < n) {
      // No line starts with a no-line-start character: the characters before it go along.
      const size_t overflow = pos;
      const int64_t overflowPen = p;
      while (pos > start && text[pos] >= 32 && IsNoLineStartChar(text[pos])) {
        --pos;
        p -= widths[pos];
        // Landing on the second half of a pair means one more step back, so that a pair is never
        // split between lines.
        if (pos > start && IsPairTail(text, pos)) {
          --pos;
          p -= widths[pos];
        }
      }
      // Every character would have moved, leaving the line empty, so the break returns to where
      // the overflow happened.
      if (pos == start) {
        pos = overflow;
        p = overflowPen;
      }
      // Latin words: a long one is hyphenated, a short one moves to the next line whole.
      size_t forward = 0;
      while (pos + forward < n && IsAsciiLetter(text[pos + forward])) ++forward;
      size_t back = 0;
      while (pos - back > start && IsAsciiLetter(text[pos - back - 1])) ++back;
      // Hyphenation needs at least three letters before the break and a whole word of
      // hyphenationLength or more.
      if (back > 2 && int64_t(back + forward) >= hyphenationLength) {
        // Reserves room for the hyphen, then gives up letters until the rest fits: with limit 100,
        // pen 98 and w0 8, dropping one letter of width 10 brings 106 to 96.
        p += w0;
        size_t fitted = 0;
        for (size_t k = 1; k <= back; ++k) {
          p -= widths[pos - k];
          if (p <= limit) {
            fitted = k;
            break;
          }
        }
        // If all the letters had to go, no part would remain before the hyphen, so the word moves
        // whole.
        if (fitted != 0 && fitted < back) {
          pos -= fitted;
          hyphen = true;
        } else {
          pos -= back;
        }
      } else {
        pos -= back;
      }
    }

    // An empty line: the first is left empty, the second in a row gets one character.
    if (pos == start) {
      // The pen may have started mid-line, so the next full line is tried first. If that stays
      // empty too, one character is forced, which keeps the loop advancing in a frame narrower
      // than a character.
      if (emptyBefore) {
        pos = start + ((IsHighSurrogate(text[start]) && start + 1 < n && IsLowSurrogate(text[start + 1])) ? 2 : 1);
        emptyBefore = false;
      } else {
        emptyBefore = true;
      }
    } else {
      emptyBefore = false;
    }

    OutputLine(text, start, pos, hyphen, widths, descent);
    // Text that ends without a newline leaves the pen behind its last character, so the next call
    // continues the same line.
    if (newline || pos < n) NextLine(indent);
  }
  End();
  return Clamp32(int64_t(pos));
}

// Spreads the text over the width in one horizontal line, even when vertical is set.
int32_t ERealFontImage::OutputTextJustified(const char16_t* text, int32_t atX, int32_t atY, int32_t width) {
  if (text == nullptr) return 0;
  const size_t n = TextLength(text);
  const int32_t descent = Begin();
  std::vector<int32_t> widths;
  Measure(text, n, &widths);
  int64_t total = 0;
  for (int32_t advance : widths) total += advance;
  // Shares the spare width equally among the units, second halves of pairs included. Four
  // characters of 20 in a width of 100 get a gap of 5 and start 2 to the right of atX; text that
  // is too wide gets a negative gap and is squeezed.
  const int64_t gap = n == 0 ? 0 : (int64_t(width) - total) / int64_t(n);
  int64_t pen = int64_t(atX) + (gap >> 1);
  for (size_t i = 0; i < n; ++i) {
    if (!IsPairTail(text, i) && glyphs_.GetSize() < kMaxGlyphs) {
      const uint32_t code = CodeAt(text, n, i);
      GLYPHMETRICS metrics{};
      int32_t height = 0;
      if (EGlyphSprite* sprite = RenderGlyph(code, false, &metrics, &height)) {
        ABC abc{};
        GetCharABCWidthsW(dc_, code, code, &abc);
        PlaceGlyph(sprite, pen + abc.abcA, int64_t(atY) + lineHeight - metrics.gmptGlyphOrigin.y - descent);
      }
    }
    pen += widths[i] + gap;
  }
  End();
  return 0;
}
