// A logical font description and the font made from it. The text renderer draws with the handle; the
// script's text drawing, message sprites and widgets build one from their font settings. Setters
// change only the description: a new font comes from the next CreateFont.
#pragma once
#include <cstdint>

#include "base/Object.h"
#include "platform/Font.h"

class EFontObject : public UVOObject {
  UVO_DECLARE_CLASS(EFontObject)

 public:
  using HFONT = platform::HFONT;
  using LOGFONTA = platform::LOGFONTA;

  // No font; every number 0 but the character set (DEFAULT_CHARSET); an empty face name.
  EFontObject();
  // The fields in the order of the description; a null face name is empty.
  EFontObject(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight,
              uint8_t italic, uint8_t underline, uint8_t strikeOut, uint8_t charSet, uint8_t outPrecision,
              uint8_t clipPrecision, uint8_t quality, uint8_t pitchAndFamily, const char* faceName);
  explicit EFontObject(const LOGFONTA& description);
  ~EFontObject() override;
  EFontObject(const EFontObject&) = delete;
  EFontObject& operator=(const EFontObject&) = delete;

  // Deletes the old font (the handle is forgotten when that succeeds), then makes one of the
  // description; returns it, null on failure.
  HFONT CreateFont();
  void DeleteFont();
  HFONT GetFont() const { return font_; }
  const LOGFONTA& GetDescription() const { return description_; }

  // The height; the width goes to width when it is not null.
  int32_t GetFontSize(int32_t* width) const;
  void SetFontSize(int32_t height, int32_t width);
  int32_t GetWeight() const { return description_.lfWeight; }
  void SetWeight(int32_t weight) { description_.lfWeight = weight; }
  bool IsItalic() const { return description_.lfItalic != 0; }
  void SetItalic(bool italic) { description_.lfItalic = italic; }
  bool IsUnderline() const { return description_.lfUnderline != 0; }
  void SetUnderline(bool underline) { description_.lfUnderline = underline; }
  bool IsStrikeOut() const { return description_.lfStrikeOut != 0; }
  void SetStrikeOut(bool strikeOut) { description_.lfStrikeOut = strikeOut; }
  uint8_t GetCharSet() const { return description_.lfCharSet; }
  void SetCharSet(uint8_t charSet) { description_.lfCharSet = charSet; }
  uint8_t GetPitchAndFamily() const { return description_.lfPitchAndFamily; }
  void SetPitchAndFamily(uint8_t pitchAndFamily) { description_.lfPitchAndFamily = pitchAndFamily; }

  const char* GetFaceName() const { return description_.lfFaceName; }
  // Copies the name (code page 932); null empties it. The field holds 31 bytes: a longer name is cut
  // there, or one byte earlier where the 31st byte would split a double-byte character.
  void SetFaceName(const char* name);

 private:
  HFONT font_ = nullptr;
  LOGFONTA description_{};
};
