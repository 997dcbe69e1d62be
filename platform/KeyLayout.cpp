// The keyboard layout keys are read on. The desktop's keymap tells what each key place types without
// modifiers; a letter, digit or punctuation key then gets the virtual-key code that a Windows layout
// with that character on the key gives (letters and digits by themselves, the keys beside them by the
// OEM code named after the character), and TranslateMessage types the keymap's character. Scan codes
// stay those of the place. A Japanese keymap (the JIS key right of P types '@'), or none at all, reads
// the keys as the key table names them.
#include <mutex>

#include "platform/Input.h"
#include "platform/detail/Input.h"

namespace platform::detail {
namespace {

constexpr uint32_t kPlaceAfterP = 47;  // '[' on US keyboards, '@' on Japanese ones

// The OEM code of a punctuation character as the Windows layouts name the keys beside the letters.
uint8_t OemCodeOf(char16_t c) {
  switch (c) {
    case u';': return VK_OEM_1;
    case u'=':
    case u'+': return VK_OEM_PLUS;
    case u',': return VK_OEM_COMMA;
    case u'-': return VK_OEM_MINUS;
    case u'.': return VK_OEM_PERIOD;
    case u'/': return VK_OEM_2;
    case u'`': return VK_OEM_3;
    case u'[': return VK_OEM_4;
    case u'\\': return VK_OEM_5;
    case u']': return VK_OEM_6;
    case u'\'': return VK_OEM_7;
  }
  return 0;
}

// The OEM code of a place whose character has none of its own (a letter with an accent, or a sign
// the US keys do not carry): the code of the US key at that place.
uint8_t OemCodeOfPlace(uint32_t scancode) {
  switch (scancode) {
    case 45: return VK_OEM_MINUS;
    case 46: return VK_OEM_PLUS;
    case 47: return VK_OEM_4;
    case 48: return VK_OEM_6;
    case 49:
    case 50: return VK_OEM_5;
    case 51: return VK_OEM_1;
    case 52: return VK_OEM_7;
    case 53: return VK_OEM_3;
    case 54: return VK_OEM_COMMA;
    case 55: return VK_OEM_PERIOD;
    case 56: return VK_OEM_2;
    case 100: return VK_OEM_102;
  }
  return 0;
}

// The key places that type characters: letters, the digit row, the keys beside the letters and the
// extra key beside the left Shift.
bool CharacterPlace(uint32_t scancode) { return (scancode >= 4 && scancode <= 39) || (scancode >= 45 && scancode <= 56) || scancode == 100; }

// What Shift makes of a character on the keys of the US pattern.
char16_t ShiftedOf(char16_t c) {
  static constexpr char16_t kDigits[] = u")!@#$%^&*(";
  if (c >= u'0' && c <= u'9') return kDigits[c - u'0'];
  switch (c) {
    case u';': return u':';
    case u'=': return u'+';
    case u',': return u'<';
    case u'-': return u'_';
    case u'.': return u'>';
    case u'/': return u'?';
    case u'`': return u'~';
    case u'[': return u'{';
    case u'\\': return u'|';
    case u']': return u'}';
    case u'\'': return u'"';
  }
  return 0;
}

// Whether the digit row and the keys beside the letters type what US keys type: only then are the
// characters Shift gives there known (the keymap tells the plain ones alone).
bool UsPattern(KeymapFunction keymap) {
  static constexpr char kRow[] = "1234567890";
  for (uint32_t place = 30; place <= 39; ++place)
    if (keymap(place) != kRow[place - 30]) return false;
  static constexpr struct {
    uint32_t place;
    char c;
  } kBeside[] = {{45, '-'}, {46, '='}, {47, '['}, {48, ']'}, {49, '\\'}, {51, ';'}, {52, '\''}, {53, '`'}, {54, ','}, {55, '.'}, {56, '/'}};
  for (const auto& key : kBeside)
    if (keymap(key.place) != key.c) return false;
  return true;
}

struct Layout {
  std::mutex lock;
  bool japanese = true;
  uint8_t virtualKeys[256] = {};  // by scancode: 0 keeps the key table's
  char16_t plain[256] = {};       // by scan code: what the key types, 0 for none of the layout's
  char16_t shifted[256] = {};
};

Layout& CurrentLayout() {
  static Layout* layout = new Layout;  // never destroyed: backends deliver until the end
  return *layout;
}

}  // namespace

void SetKeyLayout(KeymapFunction keymap) {
  Layout& layout = CurrentLayout();
  std::lock_guard<std::mutex> guard(layout.lock);
  for (uint8_t& key : layout.virtualKeys) key = 0;
  for (char16_t& c : layout.plain) c = 0;
  for (char16_t& c : layout.shifted) c = 0;
  layout.japanese = keymap == nullptr || keymap(kPlaceAfterP) == '@';
  if (layout.japanese) return;
  const bool usPattern = UsPattern(keymap);
  for (uint32_t place = 0; place < 256; ++place) {
    if (!CharacterPlace(place)) continue;
    const int32_t typed = keymap(place);
    // SDL keycodes of character keys are the character; an unknown one stays the table's key.
    const bool printable = typed > 0x20 && typed < 0x7F;
    char16_t c = printable ? char16_t(typed) : 0;
    uint8_t vk = 0;
    if (c >= u'a' && c <= u'z') {
      vk = uint8_t(c - u'a' + 'A');
    } else if (c >= u'0' && c <= u'9') {
      vk = uint8_t(c);
    } else if (place >= 30 && place <= 39) {
      vk = uint8_t(place == 39 ? '0' : '1' + (place - 30));  // the digit row keeps its digits
    } else if (c != 0 && OemCodeOf(c) != 0) {
      vk = OemCodeOf(c);
    } else if (typed > 0x20 && place >= 45) {
      vk = OemCodeOfPlace(place);
    }
    if (vk == 0) continue;
    layout.virtualKeys[place] = vk;
    const KeyCode* key = KeyFromScancode(place);
    // Two places of one scan code (the keys beside Return of either keyboard): the first types.
    if (key != nullptr && c != 0 && layout.plain[key->scan] == 0) {
      layout.plain[key->scan] = c;
      layout.shifted[key->scan] = usPattern ? ShiftedOf(c) : 0;
    }
  }
}

bool LayoutKey(uint32_t scancode, KeyCode* key) {
  const KeyCode* place = KeyFromScancode(scancode);
  if (place == nullptr) return false;
  *key = *place;
  if (scancode < 256) {
    Layout& layout = CurrentLayout();
    std::lock_guard<std::mutex> guard(layout.lock);
    if (!layout.japanese && layout.virtualKeys[scancode] != 0) key->virtualKey = layout.virtualKeys[scancode];
  }
  return true;
}

bool LayoutCharacter(uint32_t virtualKey, uint8_t scan, bool shift, char16_t* character) {
  const bool layoutKey = (virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= VK_OEM_1 && virtualKey <= VK_OEM_102);
  if (!layoutKey) return false;
  Layout& layout = CurrentLayout();
  std::lock_guard<std::mutex> guard(layout.lock);
  if (layout.japanese) return false;
  *character = shift ? layout.shifted[scan] : layout.plain[scan];
  return true;
}

}  // namespace platform::detail
