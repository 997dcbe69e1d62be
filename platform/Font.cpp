// Fonts over FreeType and fontconfig, and the synthetic test face. One lock serialises everything:
// FreeType faces and the fontconfig configuration are not safe to share between threads, and the
// glyph caches are read and filled under it too.
#include "platform/Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "platform/CodePage.h"

namespace platform {

namespace {

// Bitmaps a font keeps before it drops them all and starts again.
constexpr size_t kGlyphCacheBytes = 8 * 1024 * 1024;
// Upper limit for the horizontal pixel size handed to FreeType, and for the width of a synthetic
// box.
constexpr int32_t kMaxFontXSize = 4096;
// The last Unicode code point. It also sizes the advance table, so a larger code must be replaced
// before it is used as an index.
constexpr uint32_t kLastCode = 0x10FFFF;
// Marks an advance slot that has not been measured yet. Zero cannot serve, because it is a valid
// advance.
constexpr int32_t kUnknownAdvance = INT32_MIN;

// The mutex is not recursive: the entry points that need it take it once, and the helpers in the
// unnamed namespaces rely on it being held. Calling a locking entry point from a helper would
// deadlock.
std::mutex& FontLock() {
  static std::mutex lock;
  return lock;
}

// ---- Face names --------------------------------------------------------------------------------

std::u32string NormaliseCodes(const std::u32string& name) {
  // Full-width forms are narrowed first, so that the space and case steps see plain ASCII: U+FF2D
  // less 0xFEE0 is 0x4D, "M", which then becomes "m". Spaces are dropped altogether, so "MS
  // Gothic" and "msgothic" give the same key.
  std::u32string out;
  out.reserve(name.size());
  for (char32_t c : name) {
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    if (c == 0x3000) c = U' ';
    if (c == U' ') continue;
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    out.push_back(c);
  }
  return out;
}

std::u32string DecodeUtf16(const char16_t* text, size_t length) {
  std::u32string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    // Joins a surrogate pair: D842 DFB7 gives 0x10000 + (0x42 << 10) + 0x3B7 = 0x20BB7. An
    // unpaired surrogate passes through unchanged, and EncodeUtf8 later replaces it.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

std::string EncodeUtf8(const std::u32string& codes) {
  std::string out;
  for (char32_t c : codes) {
    // Surrogates and codes past U+10FFFF have no UTF-8 form, so they become the replacement
    // character.
    if ((c >= 0xD800 && c < 0xE000) || c > kLastCode) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u32string DecodeUtf8(const char* text) {
  std::u32string out;
  int length = int(std::strlen(text));
  const FcChar8* p = reinterpret_cast<const FcChar8*>(text);
  while (length > 0) {
    FcChar32 c;
    int used = FcUtf8ToUcs4(p, &c, length);
    // A malformed or cut-off sequence ends the decoding, and the codes read before it are kept.
    if (used <= 0) break;
    out.push_back(char32_t(c));
    p += used;
    length -= used;
  }
  return out;
}

// Resolve and IsOutlineFamilyInstalled compare these with fontconfig's family names byte by byte,
// so the spelling must be exact.
constexpr const char* kGothic = "IPAGothic";
constexpr const char* kPGothic = "IPAPGothic";
constexpr const char* kMincho = "IPAMincho";
constexpr const char* kPMincho = "IPAPMincho";

// The Japanese system faces games name, normalised, and the faces that stand in for them.
const std::map<std::u32string, const char*>& AliasTable() {
  static const std::map<std::u32string, const char*> table = [] {
    static const std::pair<const char16_t*, const char*> entries[] = {
        {u"ＭＳ ゴシック", kGothic},  {u"MS Gothic", kGothic},     {u"ＭＳ Ｐゴシック", kPGothic},
        {u"MS PGothic", kPGothic},     {u"MS UI Gothic", kPGothic}, {u"ＭＳ 明朝", kMincho},
        {u"MS Mincho", kMincho},       {u"ＭＳ Ｐ明朝", kPMincho},  {u"MS PMincho", kPMincho},
    };
    std::map<std::u32string, const char*> m;
    for (const auto& [name, face] : entries) {
      // The keys go through the same normalisation as the names looked up, so an entry also covers
      // its variants in width, case and spacing.
      m[NormaliseCodes(DecodeUtf16(name, std::char_traits<char16_t>::length(name)))] = face;
    }
    return m;
  }();
  return table;
}

// ---- fontconfig ---------------------------------------------------------------------------------

FcConfig* FontConfig() {
  // Loaded once, on first use. A null result is kept as well, and MatchFamily then fails on every
  // call.
  static FcConfig* config = FcInitLoadConfigAndFonts();
  return config;
}

// What fontconfig found for a request. Weight and slant describe the file itself, not the style
// asked for. CreateFreeTypeFont compares the two to decide what it must synthesise, and the
// defaults stand when the match does not state them.
struct FaceMatch {
  std::string file;
  int index = 0;
  std::vector<std::string> families;
  int weight = FC_WEIGHT_REGULAR;
  int slant = FC_SLANT_ROMAN;
};

// Asks fontconfig for the closest scalable face. It returns its best substitute when the family is
// not installed, so true means only that some file was found. Callers that need the family itself
// must check the names in families.
bool MatchFamily(const std::string& family, bool bold, bool italic, FaceMatch* out) {
  FcConfig* config = FontConfig();
  if (config == nullptr) return false;
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Both substitutions have to run before FcFontMatch, which expects a pattern completed by the
  // configuration rules and the defaults.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;
  FcChar8* file = nullptr;
  bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr;
  if (found) {
    // The strings belong to the match pattern, so they are copied before it is destroyed below.
    out->file = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &out->index) != FcResultMatch) out->index = 0;
    FcPatternGetInteger(match, FC_WEIGHT, 0, &out->weight);
    FcPatternGetInteger(match, FC_SLANT, 0, &out->slant);
    FcChar8* name = nullptr;
    // A face may carry several family names, for instance one per language. All are collected, so
    // that FamilyMatches can recognise the face by whichever name was asked for.
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
      out->families.emplace_back(reinterpret_cast<const char*>(name));
    }
  }
  FcPatternDestroy(match);
  return found;
}

bool FamilyMatches(const FaceMatch& match, const std::u32string& normalised) {
  for (const std::string& family : match.families) {
    if (NormaliseCodes(DecodeUtf8(family.c_str())) == normalised) return true;
  }
  return false;
}

// The family a normalised name stands for (UTF-8), before fontconfig finds its file.
std::string FamilyFor(const std::u32string& normalised, const std::u32string& original, bool bold,
                      bool italic) {
  // The choice falls through in order: no name, a known system face, a family that is really
  // installed, and last a guess from the name.
  if (normalised.empty()) return kPGothic;
  auto alias = AliasTable().find(normalised);
  if (alias != AliasTable().end()) return alias->second;
  FaceMatch match;
  // Fontconfig gets the name as it was written, while the check compares normalised forms. Without
  // the check, its nearest substitute would pass for the requested family. A successful check also
  // guarantees that families is not empty.
  if (MatchFamily(EncodeUtf8(original), bold, italic, &match) && FamilyMatches(match, normalised)) {
    return match.families.front();
  }
  // The name is already in lower case without spaces, so "HG Mincho" arrives as "hgmincho" and
  // gets the Mincho face. Names without either word get the Gothic one.
  bool mincho = normalised.find(U"明朝") != std::u32string::npos ||
                normalised.find(U"mincho") != std::u32string::npos;
  return mincho ? kMincho : kGothic;
}

// The outcome of Resolve: the file to open, and the name of the family it really belongs to, which
// may differ from the one requested.
struct ResolvedFace {
  FaceMatch match;
  std::string family;
  bool ipa = false;        // one of the four IPA faces: the cell of the faces they stand for
};

// Resolutions already made, by normalised name and style.
bool Resolve(const std::u32string& original, bool bold, bool italic, ResolvedFace* out) {
  // Shared by all callers and guarded by the font lock. Style is part of the key because
  // fontconfig may pick another file for bold or italic.
  static std::map<std::tuple<std::u32string, bool, bool>, ResolvedFace> resolved;
  std::u32string normalised = NormaliseCodes(original);
  auto key = std::make_tuple(normalised, bold, italic);
  auto found = resolved.find(key);
  if (found != resolved.end()) {
    *out = found->second;
    return true;
  }
  ResolvedFace face;
  face.family = FamilyFor(normalised, original, bold, italic);
  // A failure is not stored, so the next request for the name tries again.
  if (!MatchFamily(face.family, bold, italic, &face.match)) return false;
  // The test looks at the face actually matched. If an IPA face was asked for but fontconfig
  // substituted another, ipa stays false and the substitute's own metrics and name are used.
  for (const char* ipa : {kGothic, kPGothic, kMincho, kPMincho}) {
    for (const std::string& family : face.match.families) {
      if (family == ipa) {
        face.ipa = true;
        face.family = ipa;
      }
    }
  }
  if (!face.ipa && !face.match.families.empty()) face.family = face.match.families.front();
  // Bounds the table when a program asks for many names. Dropping everything is harmless, since
  // results are handed out as copies and can be resolved again.
  if (resolved.size() >= 256) resolved.clear();
  resolved.emplace(key, face);
  *out = face;
  return true;
}

std::u32string FaceNameCodes(const char* name) {
  // lfFaceName may fill its whole array without a terminator, so the length is capped at
  // LF_FACESIZE. A null name counts as empty, which Resolve turns into the default face.
  size_t length = name == nullptr ? 0 : strnlen(name, LF_FACESIZE);
  if (length == 0) return {};
  std::vector<char16_t> wide(length + 1);
  size_t units = AnsiToWide(name, ptrdiff_t(length), wide.data(), wide.size());
  return DecodeUtf16(wide.data(), units);
}

// ---- FreeType -----------------------------------------------------------------------------------

FT_Library FreeType() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return library;
}

// Rounds to the nearest integer, halves upwards, for non-negative numerators and positive
// denominators: 7 / 2 becomes (14 + 2) / 4 = 4. Results outside the int32_t range are clamped.
int32_t RoundDiv(int64_t numerator, int64_t denominator) {
  int64_t q = (2 * numerator + denominator) / (2 * denominator);
  return int32_t(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

// Converts FreeType's 26.6 fixed point, 64 units to a pixel, to whole pixels: 672 is 10.5 pixels
// and gives 704 >> 6 = 11.
int32_t Round26(FT_Pos value) { return int32_t((value + 32) >> 6); }

// One rendered glyph: metrics and rows padded to 4 bytes.
struct Glyph {
  GLYPHMETRICS metrics{};
  // Empty for a glyph without ink, whose metrics still describe a box of 1 by 1.
  std::vector<uint8_t> bits;
};

}  // namespace

// What a font renders from: a FreeType face or the synthetic boxes.
struct FontSource {
  virtual ~FontSource() = default;
  virtual int32_t Advance(uint32_t code) = 0;
  // Renders the glyph's bitmap, rows padded to 4 bytes; false when it cannot. A grey rendering also
  // gives the advance (advance may be null), which comes from the same hinted outline.
  virtual bool Render(uint32_t code, bool mono, Glyph* glyph, int32_t* advance) = 0;
};

// A font with its caches. Register must size advancePages before Advance, Find or Insert is
// called, so the functions that build a font measure through source directly.
struct FontData {
  std::unique_ptr<FontSource> source;
  TEXTMETRICA metrics{};
  // Advances by code, in pages of 256 made on first use.
  std::vector<std::unique_ptr<int32_t[]>> advancePages;
  // Pointers returned by Find and Insert point into these maps and hold until a later Insert
  // clears them.
  std::unordered_map<uint32_t, Glyph> glyphs[2];  // grey, mono
  // Counts the bitmap bytes of both maps, not the overhead of their entries.
  size_t cachedBytes = 0;

  // The code must not exceed kLastCode. The high bits choose the page and the low eight the slot,
  // so 0x3042 is slot 0x42 of page 0x30. Pages are kept for the life of the font, so the reference
  // outlives an Insert.
  int32_t& AdvanceSlot(uint32_t code) {
    auto& page = advancePages[code >> 8];
    if (!page) {
      page.reset(new int32_t[256]);
      std::fill_n(page.get(), 256, kUnknownAdvance);
    }
    return page[code & 0xFF];
  }

  // A character is measured before it is drawn, so its first measuring renders its grey glyph from
  // the same hinted load: the outline is hinted once for both.
  int32_t Advance(uint32_t code) {
    if (code > kLastCode) code = 0;
    int32_t& advance = AdvanceSlot(code);
    if (advance == kUnknownAdvance) {
      Glyph glyph;
      int32_t measured = 0;
      if (glyphs[0].count(code) == 0 && source->Render(code, false, &glyph, &measured)) {
        // The slot must be filled before Insert, which reads it for the glyph's cell width.
        advance = measured;
        Insert(code, false, std::move(glyph));
      } else {
        // Reached when the grey rendering fails. The advance alone may still be available, and it
        // is stored so the attempt is not repeated.
        advance = source->Advance(code);
      }
    }
    return advance;
  }

  // Returns the cached glyph, rendering it on a miss, or null when rendering fails. Failures are
  // not cached.
  const Glyph* Find(uint32_t code, bool mono) {
    if (code > kLastCode) code = 0;
    auto& cache = glyphs[mono ? 1 : 0];
    auto found = cache.find(code);
    if (found != cache.end()) return &found->second;
    Glyph glyph;
    int32_t measured = 0;
    // The advance of a monochrome rendering is not requested, because its hinting differs. Both
    // kinds of glyph report the advance of the normal load, so the cell width does not depend on
    // the format.
    if (!source->Render(code, mono, &glyph, mono ? nullptr : &measured)) return nullptr;
    int32_t& advance = AdvanceSlot(code);
    if (advance == kUnknownAdvance) advance = mono ? source->Advance(code) : measured;
    return Insert(code, mono, std::move(glyph));
  }

  const Glyph* Insert(uint32_t code, bool mono, Glyph glyph) {
    // gmCellIncX has only 16 bits, so larger advances are clamped here. The advance table keeps
    // the full value.
    glyph.metrics.gmCellIncX = int16_t(std::clamp(AdvanceSlot(code), -32768, 32767));
    glyph.metrics.gmCellIncY = 0;
    // The maps are emptied before the new glyph goes in, so the returned pointer is valid, and a
    // single glyph above the limit is still stored. Advances are not dropped.
    if (cachedBytes + glyph.bits.size() > kGlyphCacheBytes) {
      glyphs[0].clear();
      glyphs[1].clear();
      cachedBytes = 0;
    }
    cachedBytes += glyph.bits.size();
    return &glyphs[mono ? 1 : 0].emplace(code, std::move(glyph)).first->second;
  }
};

// A measuring context. It shares ownership of the font data, so a font deleted while selected
// keeps working here until another is selected or the context is deleted.
struct ContextData {
  HFONT handle = nullptr;
  std::shared_ptr<FontData> font;
};

namespace {

std::unordered_map<HFONT, std::shared_ptr<FontData>>& LiveFonts() {
  static std::unordered_map<HFONT, std::shared_ptr<FontData>> fonts;
  return fonts;
}

std::unordered_map<HMEASUREDC, std::unique_ptr<ContextData>>& LiveContexts() {
  static std::unordered_map<HMEASUREDC, std::unique_ptr<ContextData>> contexts;
  return contexts;
}

// Handles are numbers never given out twice, so a deleted one never names a later object.
template <class T>
T* NewHandle() {
  // Each T has its own counter, so a font and a context can have the same number; they are looked
  // up in separate maps. Counting starts at 1, which makes the first handle 16 and keeps null free
  // to mean "none".
  static uint64_t last = 0;
  return reinterpret_cast<T*>(uintptr_t(++last) << 4);
}

HFONT Register(std::unique_ptr<FontData> font) {
  // One empty entry for each 256 codes: (0x10FFFF >> 8) + 1 = 4352 pointers, whose pages are
  // allocated on demand.
  font->advancePages.resize((kLastCode >> 8) + 1);
  HFONT handle = NewHandle<FontObject>();
  LiveFonts().emplace(handle, std::shared_ptr<FontData>(std::move(font)));
  return handle;
}

// Null both for an unknown context and for one without a font. The pointer is not an owner, so it
// may be used only while the font lock is held.
FontData* SelectedFont(HMEASUREDC dc) {
  auto found = LiveContexts().find(dc);
  return found == LiveContexts().end() ? nullptr : found->second->font.get();
}

// Stores a rendered FreeType bitmap as rows padded to 4 bytes in the asked format.
void StoreBitmap(const FT_Bitmap& bitmap, int32_t left, int32_t top, bool mono, Glyph* glyph) {
  const uint32_t width = bitmap.width;
  const uint32_t rows = bitmap.rows;
  bool inked = false;
  for (uint32_t y = 0; y < rows && !inked; ++y) {
    // FreeType's pitch is signed and can be negative. Widening y to a signed type first keeps the
    // product from wrapping as unsigned.
    const uint8_t* row = bitmap.buffer + ptrdiff_t(y) * bitmap.pitch;
    const uint32_t bytes = mono ? (width + 7) / 8 : width;
    for (uint32_t x = 0; x < bytes && !inked; ++x) inked = row[x] != 0;
  }
  // Bitmaps with no size and bitmaps with only empty pixels end up alike: a box of 1 by 1 at the
  // origin and no data, so callers see a size of 0.
  if (!inked) {
    glyph->metrics.gmBlackBoxX = 1;
    glyph->metrics.gmBlackBoxY = 1;
    glyph->metrics.gmptGlyphOrigin = {0, 0};
    glyph->bits.clear();
    return;
  }
  glyph->metrics.gmBlackBoxX = width;
  glyph->metrics.gmBlackBoxY = rows;
  glyph->metrics.gmptGlyphOrigin = {left, top};
  // Rows are padded to whole 32-bit units: 33 pixels take 8 bytes in monochrome and 36 in grey.
  const size_t stride = mono ? (size_t(width) + 31) / 32 * 4 : (size_t(width) + 3) & ~size_t(3);
  glyph->bits.assign(stride * rows, 0);
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* from = bitmap.buffer + ptrdiff_t(y) * bitmap.pitch;
    uint8_t* to = glyph->bits.data() + y * stride;
    if (mono) {
      // Both sides hold one bit per pixel with the leftmost in the high bit, so only the row
      // spacing changes.
      std::memcpy(to, from, (size_t(width) + 7) / 8);
    } else {
      // Maps coverage 0..255 to the 65 levels of GGO_GRAY8_BITMAP: 255 gives 64, 128 gives 32 and
      // 1 gives 0.
      for (uint32_t x = 0; x < width; ++x) to[x] = uint8_t((from[x] * 64u + 127u) / 255u);
    }
  }
}

// Renders from a FreeType face, which it owns and closes. The face has a single glyph slot that
// each Load overwrites, so results must be taken from it before the next Load.
class FreeTypeSource final : public FontSource {
 public:
  FreeTypeSource(FT_Face face, bool bold, bool oblique) : face_(face), bold_(bold), oblique_(oblique) {}
  ~FreeTypeSource() override { FT_Done_Face(face_); }

  int32_t Advance(uint32_t code) override {
    if (!Load(code, false)) return 0;
    return Round26(face_->glyph->advance.x);
  }

  bool Render(uint32_t code, bool mono, Glyph* glyph, int32_t* advance) override {
    if (!Load(code, mono)) return false;
    FT_GlyphSlot slot = face_->glyph;
    // Load has already applied any emboldening, so the advance includes the width that adds.
    if (advance != nullptr) *advance = Round26(slot->advance.x);
    if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) {
      return false;
    }
    const FT_Bitmap& bitmap = slot->bitmap;
    // The pixel mode is checked only when there are pixels, as StoreBitmap would misread rows of
    // another format.
    if (bitmap.width != 0 && bitmap.rows != 0 &&
        bitmap.pixel_mode != (mono ? FT_PIXEL_MODE_MONO : FT_PIXEL_MODE_GRAY)) {
      return false;
    }
    StoreBitmap(bitmap, slot->bitmap_left, slot->bitmap_top, mono, glyph);
    return true;
  }

 private:
  bool Load(uint32_t code, bool mono) {
    // A code the face lacks gives index 0, so the face's missing-glyph shape is loaded instead of
    // an error.
    FT_UInt index = FT_Get_Char_Index(face_, code);
    // Embedded bitmaps are ignored so that an outline is loaded, which the slanting and
    // emboldening below need.
    FT_Int32 flags = FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    if (FT_Load_Glyph(face_, index, flags) != 0) return false;
    if (face_->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      if (oblique_) FT_GlyphSlot_Oblique(face_->glyph);
      if (bold_) FT_GlyphSlot_Embolden(face_->glyph);
    }
    return true;
  }

  FT_Face face_;
  bool bold_;
  bool oblique_;
};

// Draws a solid box for each character, with exactly the advances it was given, so results do not
// depend on installed fonts.
class SyntheticSource final : public FontSource {
 public:
  explicit SyntheticSource(const SyntheticFontMetrics& metrics) : metrics_(metrics) {
    // If a code is listed twice, the later advance wins.
    for (const auto& [code, advance] : metrics.advances) advances_[code] = advance;
  }

  int32_t Advance(uint32_t code) override {
    auto found = advances_.find(code);
    return found == advances_.end() ? metrics_.advance : found->second;
  }

  bool Render(uint32_t code, bool mono, Glyph* glyph, int32_t* advance) override {
    if (advance != nullptr) *advance = Advance(code);
    // Boxes are held to the widest glyph a real font can render.
    const int32_t width = std::min(Advance(code), kMaxFontXSize);
    // Control codes, both spaces and boxes without area go through StoreBitmap as an empty bitmap,
    // and so get the same blank form as in a real font.
    if (code <= 32 || code == 0x3000 || width <= 0 || metrics_.ascent <= 0) {
      FT_Bitmap empty{};
      StoreBitmap(empty, 0, 0, mono, glyph);
      return true;
    }
    glyph->metrics.gmBlackBoxX = uint32_t(width);
    glyph->metrics.gmBlackBoxY = uint32_t(metrics_.ascent);
    // The box starts at the ascent and is as tall, so it stands on the baseline and leaves the
    // descent empty.
    glyph->metrics.gmptGlyphOrigin = {0, metrics_.ascent};
    const size_t stride = mono ? (size_t(width) + 31) / 32 * 4 : (size_t(width) + 3) & ~size_t(3);
    glyph->bits.assign(stride * size_t(metrics_.ascent), 0);
    for (int32_t y = 0; y < metrics_.ascent; ++y) {
      uint8_t* row = glyph->bits.data() + size_t(y) * stride;
      for (int32_t x = 0; x < width; ++x) {
        if (mono) {
          // The high bit is the leftmost pixel: x = 10 sets 0x20 in byte 1.
          row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else {
          // The left column has half coverage and the rest full, so the edge between adjoining
          // boxes stays visible.
          row[x] = x == 0 ? 32 : 64;
        }
      }
    }
    return true;
  }

 private:
  SyntheticFontMetrics metrics_;
  std::unordered_map<uint32_t, int32_t> advances_;
};

int32_t ClampedEm(int64_t em) { return int32_t(std::clamp<int64_t>(em, kMinFontEm, kMaxFontEm)); }

// The face's ascender and descender in font units: the Windows metrics of its OS/2 table when it has
// them, else the horizontal header's.
void FaceExtent(FT_Face face, int64_t* ascender, int64_t* descender) {
  // FreeType returns null when the table is missing, and version 0xFFFF also marks it as absent.
  // The header's descender is negative below the baseline, so it is negated to match the OS/2
  // form.
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    *ascender = os2->usWinAscent;
    *descender = os2->usWinDescent;
  } else {
    *ascender = face->ascender;
    *descender = -int64_t(face->descender);
  }
  // With no usable extent the em square stands in, so the sum is positive and can be divided by.
  if (*ascender + *descender <= 0) {
    *ascender = face->units_per_EM;
    *descender = 0;
  }
}

// Opens the resolved face, derives the em from lfHeight, applies lfWidth, and only then fills in
// the metrics, which depend on the final size. Null means that some step failed.
HFONT CreateFreeTypeFont(const LOGFONTA& d) {
  const bool bold = d.lfWeight >= FW_SEMIBOLD;
  const bool italic = d.lfItalic != 0;
  ResolvedFace face;
  if (!Resolve(FaceNameCodes(d.lfFaceName), bold, italic, &face)) return nullptr;
  FT_Library library = FreeType();
  if (library == nullptr) return nullptr;
  FT_Face ftFace = nullptr;
  if (FT_New_Face(library, face.match.file.c_str(), face.match.index, &ftFace) != 0) return nullptr;
  if (!FT_IS_SCALABLE(ftFace) || ftFace->units_per_EM == 0) {
    FT_Done_Face(ftFace);
    return nullptr;
  }
  FT_Select_Charmap(ftFace, FT_ENCODING_UNICODE);

  int64_t ascender, descender;
  FaceExtent(ftFace, &ascender, &descender);
  // Held in 64 bits so that negating the smallest 32-bit height does not overflow.
  const int64_t height = d.lfHeight;
  int32_t em;
  // A negative height is the em size and a positive one the height of the cell. With 1000 units
  // per em, ascent 1000 and descent 250, a height of 20 gives 20 * 1000 / 1250 = 16. For the IPA
  // faces the cell equals the em, so the height is used directly.
  if (height < 0) {
    em = ClampedEm(-height);
  } else if (height == 0) {
    em = kDefaultFontEm;
  } else if (face.ipa) {
    em = ClampedEm(height);
  } else {
    em = ClampedEm(RoundDiv(height * ftFace->units_per_EM, ascender + descender));
  }
  // Bold and italic are synthesised only if the matched file lacks them; otherwise the style would
  // be applied twice.
  const bool synthBold = bold && face.match.weight < FC_WEIGHT_DEMIBOLD;
  const bool synthItalic = italic && face.match.slant == FC_SLANT_ROMAN;
  auto font = std::make_unique<FontData>();
  // From here the source owns the face, so the early returns below close it as well.
  font->source = std::make_unique<FreeTypeSource>(ftFace, synthBold, synthItalic);
  if (FT_Set_Pixel_Sizes(ftFace, FT_UInt(em), FT_UInt(em)) != 0) return nullptr;
  int32_t averageWidth = font->source->Advance('x');
  // The horizontal size is scaled until "x" has the width asked for: em 16, measured width 8 and
  // lfWidth 6 give 16 * 6 / 8 = 12. The sign of lfWidth is ignored. The width is measured again
  // afterwards, since hinting and rounding can change it.
  if (d.lfWidth != 0 && averageWidth > 0) {
    int64_t wanted = std::clamp<int64_t>(std::abs(int64_t(d.lfWidth)), 1, kMaxFontEm);
    int32_t xSize = std::clamp(RoundDiv(int64_t(em) * wanted, averageWidth), 1, kMaxFontXSize);
    if (FT_Set_Pixel_Sizes(ftFace, FT_UInt(xSize), FT_UInt(em)) != 0) return nullptr;
    averageWidth = font->source->Advance('x');
  }

  TEXTMETRICA& m = font->metrics;
  if (face.ipa) {
    // The IPA faces split the em itself, so the cell is exactly as tall as the em: 16 gives an
    // ascent of 14 and a descent of 2. Taking the descent as the remainder keeps rounding from
    // adding a pixel.
    m.tmAscent = RoundDiv(int64_t(em) * 220, 256);
    m.tmDescent = em - m.tmAscent;
  } else {
    m.tmAscent = RoundDiv(int64_t(em) * ascender, ftFace->units_per_EM);
    m.tmDescent = RoundDiv(int64_t(em) * descender, ftFace->units_per_EM);
  }
  m.tmHeight = m.tmAscent + m.tmDescent;
  m.tmInternalLeading = std::max(0, m.tmHeight - em);
  m.tmExternalLeading = 0;
  m.tmAveCharWidth = averageWidth;
  // x_scale turns font units into 26.6 pixels, so this has to follow the last FT_Set_Pixel_Sizes.
  m.tmMaxCharWidth = Round26(FT_MulFix(ftFace->max_advance_width, ftFace->size->metrics.x_scale));
  m.tmWeight = bold ? FW_BOLD : FW_NORMAL;
  m.tmItalic = italic;
  m.tmUnderlined = d.lfUnderline != 0;
  m.tmStruckOut = d.lfStrikeOut != 0;
  const bool fixedPitch = FT_IS_FIXED_WIDTH(ftFace) || face.family == kGothic || face.family == kMincho;
  // In Windows text metrics a set TMPF_FIXED_PITCH bit means variable pitch, hence the inverted
  // test. The family bits are copied from the request.
  m.tmPitchAndFamily = uint8_t((fixedPitch ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE |
                               (d.lfPitchAndFamily & 0xF0));
  m.tmCharSet = SHIFTJIS_CHARSET;
  return Register(std::move(font));
}

}  // namespace

// Takes no lock because it touches no shared state.
std::u32string NormaliseFaceName(const char16_t* name, size_t length) {
  return NormaliseCodes(DecodeUtf16(name, name == nullptr ? 0 : length));
}

// Resolves the regular style and gives the family really used, which may be a substitute. Empty
// when no face can be found.
std::string ResolveFaceName(const char* name) {
  std::lock_guard<std::mutex> guard(FontLock());
  ResolvedFace face;
  if (!Resolve(FaceNameCodes(name), false, false, &face)) return {};
  return face.family;
}

// Stricter than Resolve, with no fallback: the family, or the face standing in for it, must itself
// be present. An empty name is not installed, although it would resolve to a default face.
bool IsOutlineFamilyInstalled(const char* name) {
  std::lock_guard<std::mutex> guard(FontLock());
  std::u32string original = FaceNameCodes(name);
  std::u32string normalised = NormaliseCodes(original);
  if (normalised.empty()) return false;
  auto alias = AliasTable().find(normalised);
  FaceMatch match;
  if (alias != AliasTable().end()) {
    if (!MatchFamily(alias->second, false, false, &match)) return false;
    for (const std::string& family : match.families) {
      if (family == alias->second) return true;
    }
    return false;
  }
  return MatchFamily(EncodeUtf8(original), false, false, &match) && FamilyMatches(match, normalised);
}

HFONT CreateFontIndirect(const LOGFONTA* description) {
  if (description == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(FontLock());
  return CreateFreeTypeFont(*description);
}

HFONT CreateSyntheticFont(const SyntheticFontMetrics& metrics) {
  std::lock_guard<std::mutex> guard(FontLock());
  auto font = std::make_unique<FontData>();
  font->source = std::make_unique<SyntheticSource>(metrics);
  TEXTMETRICA& m = font->metrics;
  m.tmAscent = metrics.ascent;
  m.tmDescent = metrics.descent;
  m.tmHeight = metrics.ascent + metrics.descent;
  // Measured through the source, because the advance pages do not exist until Register.
  m.tmAveCharWidth = font->source->Advance('x');
  m.tmMaxCharWidth = metrics.advance;
  for (const auto& entry : metrics.advances) m.tmMaxCharWidth = std::max(m.tmMaxCharWidth, entry.second);
  m.tmWeight = FW_NORMAL;
  m.tmPitchAndFamily = TMPF_FIXED_PITCH | TMPF_VECTOR;
  m.tmCharSet = SHIFTJIS_CHARSET;
  return Register(std::move(font));
}

// Retires the handle at once. The data itself is freed only when no context has the font selected.
bool DeleteObject(HFONT font) {
  std::lock_guard<std::mutex> guard(FontLock());
  return LiveFonts().erase(font) != 0;
}

// The new context has no font, so measuring and drawing calls on it fail until SelectObject gives
// it one.
HMEASUREDC CreateMeasuringDC() {
  std::lock_guard<std::mutex> guard(FontLock());
  HMEASUREDC handle = NewHandle<MeasuringDC>();
  LiveContexts().emplace(handle, std::make_unique<ContextData>());
  return handle;
}

bool DeleteMeasuringDC(HMEASUREDC dc) {
  std::lock_guard<std::mutex> guard(FontLock());
  return LiveContexts().erase(dc) != 0;
}

// Null deselects the font. An unknown font leaves the selection as it was. The result is null on
// failure but also when nothing was selected before, so it does not tell the two apart.
HFONT SelectObject(HMEASUREDC dc, HFONT font) {
  std::lock_guard<std::mutex> guard(FontLock());
  auto context = LiveContexts().find(dc);
  if (context == LiveContexts().end()) return nullptr;
  std::shared_ptr<FontData> selected;
  if (font != nullptr) {
    auto found = LiveFonts().find(font);
    if (found == LiveFonts().end()) return nullptr;
    selected = found->second;
  }
  HFONT previous = context->second->handle;
  context->second->handle = font;
  context->second->font = std::move(selected);
  return previous;
}

bool GetTextMetrics(HMEASUREDC dc, TEXTMETRICA* metrics) {
  std::lock_guard<std::mutex> guard(FontLock());
  FontData* font = SelectedFont(dc);
  if (font == nullptr || metrics == nullptr) return false;
  *metrics = font->metrics;
  return true;
}

uint32_t GetGlyphOutlineW(HMEASUREDC dc, uint32_t code, uint32_t format, GLYPHMETRICS* metrics,
                          uint32_t bufferSize, void* buffer) {
  std::lock_guard<std::mutex> guard(FontLock());
  FontData* font = SelectedFont(dc);
  if (font == nullptr) return GGO_ERROR;
  // Metrics alone come from the grey rendering, which is cached for a later bitmap request.
  if (format == GGO_METRICS) {
    const Glyph* glyph = font->Find(code, false);
    if (glyph == nullptr) return GGO_ERROR;
    if (metrics != nullptr) *metrics = glyph->metrics;
    return 0;
  }
  if (format != GGO_BITMAP && format != GGO_GRAY8_BITMAP) return GGO_ERROR;
  const Glyph* glyph = font->Find(code, format == GGO_BITMAP);
  if (glyph == nullptr) return GGO_ERROR;
  if (metrics != nullptr) *metrics = glyph->metrics;
  const size_t size = glyph->bits.size();
  if (size > 0xFFFFFFFEu) return GGO_ERROR;
  // Without a buffer the call only reports the size needed, so a caller can ask first and fetch
  // second. A blank glyph gives 0, which is not an error.
  if (buffer == nullptr || bufferSize == 0) return uint32_t(size);
  // Nothing is copied into a buffer that is too small, but metrics has already been filled in.
  if (bufferSize < size) return GGO_ERROR;
  if (size != 0) std::memcpy(buffer, glyph->bits.data(), size);
  return uint32_t(size);
}

bool GetCharWidthW(HMEASUREDC dc, uint32_t first, uint32_t last, int32_t* widths) {
  std::lock_guard<std::mutex> guard(FontLock());
  FontData* font = SelectedFont(dc);
  if (font == nullptr || widths == nullptr || last < first) return false;
  // The counter is 64 bits wide so that the loop ends even if last is 0xFFFFFFFF. The caller must
  // provide last - first + 1 entries.
  for (uint64_t code = first; code <= last; ++code) *widths++ = font->Advance(uint32_t(code));
  return true;
}

bool GetCharABCWidthsW(HMEASUREDC dc, uint32_t first, uint32_t last, ABC* widths) {
  std::lock_guard<std::mutex> guard(FontLock());
  FontData* font = SelectedFont(dc);
  if (font == nullptr || widths == nullptr || last < first) return false;
  for (uint64_t code = first; code <= last; ++code) {
    const int32_t advance = font->Advance(uint32_t(code));
    // Measuring a character for the first time normally caches its grey glyph too, so this is
    // usually a lookup and not a second rendering.
    const Glyph* glyph = font->Find(uint32_t(code), false);
    ABC& abc = *widths++;
    if (glyph == nullptr) {
      abc = {0, 0, advance};
      continue;
    }
    abc.abcA = glyph->metrics.gmptGlyphOrigin.x;
    abc.abcB = glyph->metrics.gmBlackBoxX;
    // The three widths add up to the advance: advance 8, origin 1 and box 6 leave 1. It is
    // negative when the ink reaches past the cell. A blank glyph of advance 8 gives 0, 1 and 7
    // because of its box of 1 by 1.
    abc.abcC = int32_t(int64_t(advance) - abc.abcA - int64_t(abc.abcB));
  }
  return true;
}

}  // namespace platform
