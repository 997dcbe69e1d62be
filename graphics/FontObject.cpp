/*
 * Fills a font description, makes a platform font from it on request, and deletes that font before
 * making the next one or when the object goes. Constructing an object only prepares the
 * description; the handle stays null until CreateFont runs. The constructor that takes single
 * fields passes its face name through SetFaceName, so the same cut applies there.
 */
#include "graphics/FontObject.h"

#include <cstring>

#include "platform/CodePage.h"

UVO_IMPLEMENT_CLASS(EFontObject, UVOObject)

EFontObject::EFontObject() { description_.lfCharSet = platform::DEFAULT_CHARSET; }

EFontObject::EFontObject(int32_t height, int32_t width, int32_t escapement, int32_t orientation,
                         int32_t weight, uint8_t italic, uint8_t underline, uint8_t strikeOut,
                         uint8_t charSet, uint8_t outPrecision, uint8_t clipPrecision, uint8_t quality,
                         uint8_t pitchAndFamily, const char* faceName) {
  description_.lfHeight = height;
  description_.lfWidth = width;
  description_.lfEscapement = escapement;
  description_.lfOrientation = orientation;
  description_.lfWeight = weight;
  description_.lfItalic = italic;
  description_.lfUnderline = underline;
  description_.lfStrikeOut = strikeOut;
  description_.lfCharSet = charSet;
  description_.lfOutPrecision = outPrecision;
  description_.lfClipPrecision = clipPrecision;
  description_.lfQuality = quality;
  description_.lfPitchAndFamily = pitchAndFamily;
  SetFaceName(faceName);
}

EFontObject::EFontObject(const LOGFONTA& description) : description_(description) {
  // A description from elsewhere may fill all 32 bytes of its name.
  description_.lfFaceName[platform::LF_FACESIZE - 1] = 0;
}

EFontObject::~EFontObject() { DeleteFont(); }

EFontObject::HFONT EFontObject::CreateFont() {
  DeleteFont();
  font_ = platform::CreateFontIndirect(&description_);
  return font_;
}

void EFontObject::DeleteFont() {
  // A handle whose deletion fails is kept, so a later DeleteFont can try again.
  if (font_ != nullptr && platform::DeleteObject(font_)) font_ = nullptr;
}

int32_t EFontObject::GetFontSize(int32_t* width) const {
  if (width != nullptr) *width = description_.lfWidth;
  return description_.lfHeight;
}

void EFontObject::SetFontSize(int32_t height, int32_t width) {
  description_.lfHeight = height;
  description_.lfWidth = width;
}

void EFontObject::SetFaceName(const char* name) {
  char* field = description_.lfFaceName;
  // Clearing the whole field removes the rest of a longer old name and supplies the closing zero.
  std::memset(field, 0, platform::LF_FACESIZE);
  if (name == nullptr) return;
  size_t length = 0;
  while (length < platform::LF_FACESIZE - 1 && name[length] != 0) {
    // A lead byte with its trail byte is one character; a broken one at the end is a byte of its own.
    const bool pair = platform::IsDBCSLeadByte(uint8_t(name[length])) && name[length + 1] != 0;
    const size_t step = pair ? 2 : 1;
    // With 30 single bytes before it, a double-byte character would need 32, so the name ends at
    // 30 bytes.
    if (length + step > platform::LF_FACESIZE - 1) break;
    length += step;
  }
  std::memcpy(field, name, length);
}
