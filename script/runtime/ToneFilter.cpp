/*
 * Holds the script-facing side of a filter that maps each colour channel of an image through its
 * own 256-entry table. The tables start as identity and are filled from a record file, from level
 * and kind pairs, from ready tables, by blending two filters or from a saved game; ApplyToImage
 * then reads them. All of these share tables_, in blue, green, red, alpha order, and flags_, which
 * decide the conversions around the look-up. Script calls arrive by index through
 * CallMemberFunction, so a name has to be resolved with GetMemberFunctionIndex first.
 */
#include "script/runtime/ToneFilter.h"

#include <cstring>

#include "base/FileObject.h"
#include "graphics/ImageBuffer.h"
#include "graphics/ImageConvert.h"
#include "media/PWBFile.h"
#include "script/machine/Context.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/StrTagArray.h"
#include "script/machine/ValueTypes.h"
#include "script/runtime/FileAccess.h"
#include "script/runtime/ScriptClass.h"

namespace {

// Operations here answer null for success and one of these texts for failure, so a text going up
// to the caller is an error and not a result.
const char kUnknownMethodText[] = QVT_UNDEFINED_MEMBER_TEXT("ToneFilter");
const char kInvalidMethodText[] = "ToneFilter の定義されていないメンバ関数を呼び出そうとしました。";
const char kNoFilterText[] = "引数に ToneFilter オブジェクトが渡されていません。";
const char kNotFilterText[] = "ToneFilter オブジェクトへ変換できません。";
const char kUnaryText[] = "ToneFilter に単項演算子は定義されていません。";
const char kBinaryText[] = "ToneFilter に二項演算子は定義されていません。";
const char kCompareText[] = "ToneFilter に比較演算子は定義されていません。";
const char kSaveFailedText[] = "オブジェクトの保存に失敗しました。";
const char kLoadFailedText[] = "オブジェクトの読み込みに失敗しました。";

// These indices fix the order of tables_ and therefore the byte order of the saved block;
// renumbering them would swap channels in existing saves.
constexpr int32_t kBlue = 0, kGreen = 1, kRed = 2, kAlpha = 3;

// The position of a name is the index a script call carries, so it must match the handler's
// position in kMethods. The closing null ends the list and is not counted as a method.
const char16_t* const kMethodNames[] = {u"LoadFilterFile", u"SetGeneralTone", u"MorphingFilter", nullptr};
QVTStrTagArray* g_ToneFilterMethodNameTable = nullptr;

QVTToneFilter* Self(QVTObject* self) { return static_cast<QVTToneFilter*>(self); }

// The script's own arguments start at element 1. The number pushed is ReadFilterFile's answer, so
// a file that cannot be opened is a result of 1 for the script and not a script error.
const char* MethodLoadFilterFile(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 2, 0)) return e;
  QVTWideString name;
  if (const char* e = QVTContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
  // A string without a buffer becomes an empty name, which OpenReadFile turns away, so the script
  // receives 1.
  return PushIntegerResult(ctx, Self(self)->ReadFilterFile(name.GetBuffer() != nullptr ? name.GetBuffer() : u"", ctx));
}

// The nine integers are level and kind for red, green, blue and alpha in that order, then the
// flags. The flags may be left out and are then 0.
const char* MethodSetGeneralTone(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 9, 10)) return e;
  int32_t v[9];
  for (int32_t i = 0; i < 9; ++i)
    if (const char* e = QVTContext::GetIntegerArgument(&v[i], arguments, i + 1, 0)) return e;
  Self(self)->BuildGeneralTone(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
  return PushIntegerResult(ctx, 0);
}

// Both sources are resolved through references before the cast, and either may be the filter being
// called. A weight left out is 0, which gives the first filter's tables unchanged.
const char* MethodMorphingFilter(QVTObject* self, QVTContext* ctx, QVTElementArray* arguments) {
  if (const char* e = QVTContext::VerifyArgumentCount(arguments, 3, 4)) return e;
  auto* first = SafeCast<QVTToneFilter>(GetResolvedArgument(arguments, 1));
  auto* second = SafeCast<QVTToneFilter>(GetResolvedArgument(arguments, 2));
  if (first == nullptr || second == nullptr) return kNoFilterText;
  int32_t weight = 0;
  if (const char* e = QVTContext::GetIntegerArgument(&weight, arguments, 3, 0)) return e;
  Self(self)->MorphFilters(first, second, weight);
  return PushIntegerResult(ctx, 0);
}

const ScriptMethodHandler kMethods[] = {MethodLoadFilterFile, MethodSetGeneralTone, MethodMorphingFilter};
constexpr uint32_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);
// This catches a missing handler or name but not a swapped pair; the order has to be kept by hand.
static_assert(kMethodCount == sizeof(kMethodNames) / sizeof(kMethodNames[0]) - 1, "one handler per name");

QVTObject* ConstructToneFilter(QVTContext*) { return new QVTToneFilter; }

}  // namespace

UVO_IMPLEMENT_CLASS(QVTToneFilter, QVTObject)

void RegisterToneFilterClass() {
  RegisterMethodNames(kMethodSlotToneFilter, &g_ToneFilterMethodNameTable, kMethodNames);
  RegisterScriptClass(u"ToneFilter", ConstructToneFilter);
}

// Every entry maps to itself, so a new filter with flags 0 leaves the channel values of an image
// as they are.
QVTToneFilter::QVTToneFilter() {
  for (auto& table : tables_)
    for (int32_t v = 0; v < 256; ++v) table[v] = uint8_t(v);
}

const char16_t* QVTToneFilter::GetTypeName() const { return u"ToneFilter"; }

QVTObject* QVTToneFilter::Duplicate() {
  auto* copy = new QVTToneFilter;
  if (copy == nullptr) return nullptr;
  copy->flags_ = flags_;
  std::memcpy(copy->tables_, tables_, sizeof tables_);
  return copy;
}

// Copying uses the object behind the source, while deletion concerns the source as handed in. With
// a reference to this filter, from equals this and nothing is copied, yet the reference itself is
// still deleted. When the cast fails the source is not deleted here and stays with the caller.
const char* QVTToneFilter::Move(QVTContext* ctx, QVTObject* source) {
  auto* from = SafeCast<QVTToneFilter>(ResolveReference(source));
  if (from == nullptr) return kNotFilterText;
  if (from != this) {
    flags_ = from->flags_;
    std::memcpy(tables_, from->tables_, sizeof tables_);
  }
  // The filter itself handed in as its own source is not deleted under itself.
  if (source != this) ctx->DeleteObject(source);
  return nullptr;
}

const char* QVTToneFilter::UnaryOperate(QVTContext*, int32_t) { return kUnaryText; }
const char* QVTToneFilter::Operate(QVTContext*, int32_t, QVTObject*) { return kBinaryText; }
const char* QVTToneFilter::Compare(QVTContext*, int32_t*, int32_t, QVTObject*) { return kCompareText; }

const char* QVTToneFilter::GetMemberFunctionIndex(QVTContext*, int32_t* index, const char16_t* name) {
  return LookupOwnMethod(g_ToneFilterMethodNameTable, index, name, kUnknownMethodText);
}

// A ToneFilter has no base methods to fall back on, so any route other than an own method is an
// error.
const char* QVTToneFilter::CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) {
  ScriptMethodRoute route = RouteOwnMethod(index, kMethodCount);
  if (route.kind != ScriptMethodRoute::kOwn) return kInvalidMethodText;
  return kMethods[route.index](this, ctx, arguments);
}

// The flags are split into bytes by shifting, which keeps the block little-endian on any host:
// flags 5 are stored as 05 00 00 00.
const char* QVTToneFilter::Save(UVOFileObject* stream, QVTContext*) {
  uint8_t bytes[kSavedSize];
  for (int32_t i = 0; i < 4; ++i) bytes[i] = uint8_t(uint32_t(flags_) >> (8 * i));
  std::memcpy(bytes + 4, tables_, sizeof tables_);
  return stream->Write(bytes, kSavedSize) == kSavedSize ? nullptr : kSaveFailedText;
}

// The whole block is read into a local buffer first, so a short read leaves flags and tables as
// they were.
const char* QVTToneFilter::Load(UVOFileObject* stream, QVTContext*) {
  uint8_t bytes[kSavedSize];
  if (stream->Read(bytes, kSavedSize) != kSavedSize) return kLoadFailedText;
  flags_ = int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
  std::memcpy(tables_, bytes + 4, sizeof tables_);
  return nullptr;
}

int32_t QVTToneFilter::DumpObject(EStreamBuffer*, int32_t, QVTContext*) { return 0; }

UVOFileObject* QVTToneFilter::OpenReadFile(const char16_t* name, QVTContext* ctx) {
  if (name == nullptr || name[0] == 0) return nullptr;
  // Read with shared reading, as every data file is opened.
  return OpenEnvironmentFile(ctx, name, UVOFileObject::modeRead | 0x10);
}

// Flags and tables change only after the container has opened. From then on a channel without a
// record keeps its earlier table, while a missing info record leaves the flags at 0. Entry 0 stays
// as the file gives it, since ZeroFirstEntries is not run here.
int32_t QVTToneFilter::ReadFilterFile(const char16_t* name, QVTContext* ctx) {
  UVOFileObject* stream = OpenReadFile(name, ctx);
  if (stream == nullptr) return 1;
  PWBFile container;
  if (container.Open(stream, nullptr) != 0) {
    container.Close();
    delete stream;
    return 1;
  }
  flags_ = 0;
  // Every top-level record in turn; the container clips each read to its record.
  while (container.DescendFile(nullptr) == 0) {
    // Record names are compared as exactly eight bytes, padded with blanks, and have no
    // terminating zero.
    const PWBRecordFrame* record = container.GetCurrentRecord();
    const char* id = reinterpret_cast<const char*>(record->id);
    int32_t table = -1;
    if (std::memcmp(id, "blue    ", 8) == 0) table = kBlue;
    if (std::memcmp(id, "green   ", 8) == 0) table = kGreen;
    if (std::memcmp(id, "red     ", 8) == 0) table = kRed;
    if (std::memcmp(id, "alpha   ", 8) == 0) table = kAlpha;
    if (table >= 0) {
      container.Read(tables_[table], 256);
    } else if (std::memcmp(id, "info    ", 8) == 0) {
      // Starting from zeros lets a short record work: a single byte 04 gives flags 4.
      uint8_t bytes[4] = {};
      container.Read(bytes, 4);
      flags_ = int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                       uint32_t(bytes[3]) << 24);
    }
    // Leaving the record is needed for unknown ones too, otherwise the next descend would not
    // start from the top level.
    container.AscendFile();
  }
  // The container reads through the stream, so it is closed before the stream is deleted.
  container.Close();
  delete stream;
  return 0;
}

void QVTToneFilter::CopyTables(uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha) const {
  // The parameters come as red, green, blue, but the storage begins with blue; this array puts
  // them into table order.
  uint8_t* out[4] = {blue, green, red, alpha};
  for (int32_t k = 0; k < 4; ++k)
    if (out[k] != nullptr) std::memcpy(out[k], tables_[k], 256);
}

void QVTToneFilter::ZeroFirstEntries() {
  if ((flags_ & kToneZeroFirst) == 0) return;
  for (auto& table : tables_) table[0] = 0;
}

void QVTToneFilter::BuildGeneralTone(int32_t redLevel, int32_t redKind, int32_t greenLevel, int32_t greenKind,
                                     int32_t blueLevel, int32_t blueKind, int32_t alphaLevel, int32_t alphaKind,
                                     int32_t flags) {
  BuildToneTable(tables_[kRed], redLevel, redKind);
  BuildToneTable(tables_[kGreen], greenLevel, greenKind);
  BuildToneTable(tables_[kBlue], blueLevel, blueKind);
  BuildToneTable(tables_[kAlpha], alphaLevel, alphaKind);
  // The new flags must be stored before ZeroFirstEntries, which reads them to decide whether entry
  // 0 is cleared.
  flags_ = flags;
  ZeroFirstEntries();
}

void QVTToneFilter::SetTables(const uint8_t* red, const uint8_t* green, const uint8_t* blue, const uint8_t* alpha,
                              int32_t flags) {
  const uint8_t* in[4] = {blue, green, red, alpha};
  // A filter's own table may be handed back to it; that copy is skipped because memcpy must not
  // work on overlapping memory.
  for (int32_t k = 0; k < 4; ++k)
    if (in[k] != nullptr && in[k] != tables_[k]) std::memcpy(tables_[k], in[k], 256);
  flags_ = flags;
  ZeroFirstEntries();
}

void QVTToneFilter::MorphFilters(const QVTToneFilter* first, const QVTToneFilter* second, int32_t weight) {
  if (first == nullptr || second == nullptr) return;
  flags_ = first->flags_;
  // The unsigned comparison also catches negative weights, since -1 becomes 4294967295 and is
  // clamped to 256.
  const uint32_t w = uint32_t(weight) >= 256 ? 256 : uint32_t(weight);
  uint8_t a[256], b[256];
  // The two scale tables have shares that add up to 256, so the sum of two entries stays within a
  // byte. With weight 64, a scales by 192/256 and b by 64/256: entries 200 and 100 give 150 + 25 =
  // 175.
  BuildToneTable(a, -int32_t(w), TONE_LEVEL);
  BuildToneTable(b, int32_t(w) - 256, TONE_LEVEL);
  // Either source may be this filter: each entry is read before it is written.
  for (int32_t k = 0; k < 4; ++k)
    for (int32_t v = 0; v < 256; ++v) tables_[k][v] = uint8_t(a[first->tables_[k][v]] + b[second->tables_[k][v]]);
}

void QVTToneFilter::ApplyToImage(ImageBufferView* image) const {
  if (image == nullptr) return;
  // This is a second view of the same pixels with another format, so the conversion happens in
  // place. If it fails, the tables act on the channels as they are and no conversion back is made.
  ImageBufferView luma = *image;
  luma.nFormatType = IMAGE_FORMAT_LUMA_CHROMA;
  const bool converted = (flags_ & kToneLumaChroma) != 0 && ConvertImageFormat(&luma, image, nullptr) == 0;
  ApplyToneTables(image, image, tables_[kBlue], tables_[kGreen], tables_[kRed], tables_[kAlpha]);
  if (converted) ConvertImageFormat(image, &luma, nullptr);
  // Premultiplying comes last because the tables are meant for the plain colour values, and only a
  // format with alpha has a plane to multiply by.
  if ((flags_ & kTonePremultiply) != 0 && (image->nFormatType & IMAGE_FORMAT_ALPHA) != 0)
    MergeAlphaPlane(image, nullptr, nullptr, MERGE_PREMULTIPLY, 0, 0);
}
