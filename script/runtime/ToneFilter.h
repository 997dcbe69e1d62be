// QVTToneFilter: the script type "ToneFilter", four tone tables (blue, green, red, alpha: entry v is
// the output for a channel value v) and three flag bits that an image sprite applies to its images.
//
// Flags: kToneZeroFirst forces entry 0 of every table to 0 when tables are built or set;
// kTonePremultiply premultiplies an image with alpha after the tables; kToneLumaChroma makes the
// tables act on luma, blue and red difference instead of blue, green and red.
//
// Methods are own-only: 0 LoadFilterFile, 1 SetGeneralTone, 2 MorphingFilter. The stored form is
// 1028 bytes: the flags (u32), then the blue, green, red and alpha tables.
//
// A tone-filter file is a record container whose top-level records "blue    ", "green   ", "red     "
// and "alpha   " hold up to 256 entries of their table and "info    " up to 4 bytes of the flags;
// other records are passed over.
#pragma once
#include <cstdint>

#include "script/machine/Object.h"

struct ImageBufferView;
class UVOFileObject;

constexpr int32_t kToneZeroFirst = 1;
constexpr int32_t kTonePremultiply = 2;
constexpr int32_t kToneLumaChroma = 4;

class QVTToneFilter : public QVTObject {
  UVO_DECLARE_CLASS(QVTToneFilter)

 public:
  static constexpr uint32_t kSavedSize = 4 + 4 * 256;

  QVTToneFilter();

  const char16_t* GetTypeName() const override;
  QVTObject* Duplicate() override;
  // Takes flags and tables of a ToneFilter and deletes the source handed in; a filter assigned to
  // itself stays as it is.
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;

  // The tables from a tone-filter file found as a file to read is found: 0 read, 1 no file or no
  // container (nothing changed).
  virtual int32_t ReadFilterFile(const char16_t* name, QVTContext* ctx);
  // Each table into its buffer (256 bytes; null skips).
  virtual void CopyTables(uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha) const;
  // Each table from its (level, kind): 0 scales, 1 turns about 128, 2 adds; another kind keeps it.
  virtual void BuildGeneralTone(int32_t redLevel, int32_t redKind, int32_t greenLevel, int32_t greenKind,
                                int32_t blueLevel, int32_t blueKind, int32_t alphaLevel, int32_t alphaKind,
                                int32_t flags);
  // The given tables (null keeps one) and the flags.
  virtual void SetTables(const uint8_t* red, const uint8_t* green, const uint8_t* blue, const uint8_t* alpha,
                         int32_t flags);
  // Entry by entry first x (256 - weight) / 256 + second x weight / 256, each term rounded down; a
  // weight above 256 or below 0 counts as 256. Either filter may be this one.
  virtual void MorphFilters(const QVTToneFilter* first, const QVTToneFilter* second, int32_t weight);
  // The tables (and flags) applied to the image in place.
  virtual void ApplyToImage(ImageBufferView* image) const;
  // The named file for reading through the machine's search list and save directory; null when none.
  virtual UVOFileObject* OpenReadFile(const char16_t* name, QVTContext* ctx);

  int32_t GetFlags() const { return flags_; }
  const uint8_t* GetTable(int32_t channel) const { return tables_[channel]; }  // 0 blue .. 3 alpha

 private:
  void ZeroFirstEntries();

  int32_t flags_ = 0;
  uint8_t tables_[4][256];  // blue, green, red, alpha
};

// Puts the ToneFilter's method names into the runtime's name registry and gives the machine its
// constructor for the class name "ToneFilter".
void RegisterToneFilterClass();
