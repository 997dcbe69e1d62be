// The instruction handlers of the script machine, shared by the run loop and the plain dispatch
// (Instructions.cpp) and the fast paths that make several instructions at once (FusedSequences.cpp).
// Dispatch reads nothing but the opcode; each handler reads its own operands through a reader that
// never passes the end of the code, and works on the value stack, the transfer array and the pools
// of the machine. Private to the machine's sources.
#pragma once
#include <bit>
#include <cstring>
#include <typeinfo>

#include "base/ErrorCode.h"
#include "base/Trace.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/FunctionTier.h"
#include "script/machine/Global.h"
#include "script/machine/Hash.h"
#include "script/machine/Integer.h"
#include "script/machine/MethodNames.h"
#include "script/machine/Object.h"
#include "script/machine/Opcodes.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/SiteCaches.h"
#include "script/machine/String.h"
#include "script/machine/Structure.h"
#include "script/machine/ValueTypes.h"

inline constexpr char kNoSourceStoreText[] = "ストア命令にソースオペランドが見つかりません。";
inline constexpr char kNoDestinationStoreText[] = "ストア命令にデスティネーションオペランドが見つかりません。";
inline constexpr char kCreateVariableText[] = "変数の作成に失敗しました。";
inline constexpr char kNoThisText[] = "this オブジェクトが見つかりません。";
inline constexpr char kVariableStorageText[] = "変数作成命令の記憶クラスが不正です。";
inline constexpr char kBadTypeText[] = "不正な型情報です。";
inline constexpr char kImmediateText[] = "即値をロードできませんでした。";
inline constexpr char kBadElementText[] = "不正な要素参照です。";
inline constexpr char kBadStorageText[] = "不正な記憶クラスです。";
inline constexpr char kBadConstantVariableText[] = "不正な固定文字列による変数参照です";
inline constexpr char kVariableMissingText[] = "変数が見つかりません。";
inline constexpr char kExtendedScopeText[] = "定義されていない拡張名前空間命令を実行しようとしました。";
inline constexpr char kParameterTypeText[] = "関数の呼び出しで、引数の型が不正です。";
inline constexpr char kUnusedArgumentsTrace[] = "関数の引数が全て受け取られませんでした。\n";
inline constexpr char kNoConditionText[] = "条件判定命令に判定フラグが指定されていません。";
inline constexpr char kNoArgumentText[] = "関数呼出し命令で引数が取得できませんでした。";
inline constexpr char kReturnAddressText[] = "関数の復帰アドレスが不正です。";
inline constexpr char kNoReturnValueText[] = "関数の返り値を取得できませんでした。";
inline constexpr char kNoElementOperandText[] = "要素参照命令にオペランドが指定されていません。";
inline constexpr char kBadMemberConstantText[] = "メンバの指定が不正な固定文字列です。";
inline constexpr char kBadElementKeyText[] = "不正な型による要素参照です。";
inline constexpr char kNoIndirectKeyText[] = "間接要素参照命令で指標オペランドが指定されていません。";
inline constexpr char kNoIndirectOperandText[] = "間接要素参照命令にオペランドが指定されていません。";
inline constexpr char kNoOperateSourceText[] = "演算命令にソースオペランドが指定されていません。";
inline constexpr char kNoOperateDestinationText[] = "演算命令にディステーネーションオペランドが指定されていません。";
inline constexpr char kCopyFailedText[] = "演算命令でオペランドの複製に失敗しました。";
inline constexpr char kNoCompareSourceText[] = "比較命令にソースオペランドが指定されていません。";
inline constexpr char kNoCompareDestinationText[] = "比較命令にディステーネーションオペランドが指定されていません。";
inline constexpr char kOutOfMemoryText[] = "メモリが不足しています。";

// A string operand: a constant of the image (null when its index names none) or units in the code.
struct StringOperand {
  bool constant = false;
  QVTString* constantString = nullptr;
  const uint8_t* units = nullptr;
  uint32_t count = 0;
};

// The instruction handlers; a friend of the machine, so the keys and scratch names stay private.
struct InstructionSet {
  QVTContext& m;
  const uint8_t* code;
  uint32_t size;
  // Set for Step's single instruction: a handler then never goes on into the next one.
  bool single = false;

  // The word at a position the caller has checked.
  static uint32_t WordAt(const uint8_t* bytes) { return QVTOperandReader::WordAt(bytes); }
  uint32_t CodeU32(uint32_t at) const { return WordAt(code + at); }
  // Whether count bytes of the code lie at at.
  bool Holds(uint32_t at, uint32_t count) const { return QVTOperandReader::Holds(size, at, count); }

  // Operand reads at the instruction pointer through the code's reader: false (and the machine's
  // operand fault set) when the operand would run past the end of the code.
  bool Fault() {
    m.operandFault_ = true;
    return false;
  }
  QVTOperandReader Reader() const { return QVTOperandReader{code, size, m.instructionPointer}; }
  // The read's end becomes the instruction pointer, whether it fitted or not.
  bool Took(const QVTOperandReader& r, bool fitted) {
    m.instructionPointer = r.at;
    return fitted || Fault();
  }
  bool ReadByte(uint8_t* out) {
    QVTOperandReader r = Reader();
    return Took(r, r.Byte(out));
  }
  bool ReadU32(uint32_t* out) {
    QVTOperandReader r = Reader();
    return Took(r, r.U32(out));
  }
  bool ReadI32(int32_t* out) {
    QVTOperandReader r = Reader();
    return Took(r, r.I32(out));
  }
  bool ReadF64(double* out) {
    QVTOperandReader r = Reader();
    return Took(r, r.F64(out));
  }
  bool ReadOffset(uint32_t* target) {
    QVTOperandReader r = Reader();
    return Took(r, r.Offset(target));
  }
  bool ReadString(StringOperand* s) {
    QVTOperandReader r = Reader();
    QVTStringOperandBytes bytes;
    if (!Took(r, r.String(&bytes))) return false;
    if (bytes.constant) {
      s->constant = true;
      s->constantString = m.ConstantString(bytes.index);
      return true;
    }
    s->units = bytes.units;
    s->count = bytes.count;
    return true;
  }
  // The opcode byte at the instruction pointer, or -1 at the end of the code.
  int32_t NextOpcode(uint32_t ahead = 0) const {
    uint32_t at = m.instructionPointer + ahead;
    return at >= m.instructionPointer && at < size ? code[at] : -1;
  }

  // A string operand as a terminated text in out (its buffer reused); false when memory is short.
  static bool TextOf(const StringOperand& s, QVTWideString* out) {
    if (s.constant) {
      const QVTWideString* text = s.constantString != nullptr ? &s.constantString->text : nullptr;
      uint32_t n = text != nullptr ? text->GetLength() : 0;
      char16_t* buffer = out->ReserveBuffer(n);
      if (buffer == nullptr) return false;
      if (n != 0) std::memcpy(buffer, text->GetBuffer(), size_t(n) * 2);
      out->SetLength(int32_t(n));
      return true;
    }
    char16_t* buffer = out->ReserveBuffer(s.count);
    if (buffer == nullptr) return false;
    if (s.count != 0) std::memcpy(buffer, s.units, size_t(s.count) * 2);
    out->SetLength(int32_t(s.count));
    return true;
  }
  static const char16_t* Units(const QVTWideString& text) {
    return text.GetBuffer() != nullptr ? text.GetBuffer() : u"";
  }
  // TextOf for the scratch texts of calls, scopes and parameters: a short text that fits the buffer
  // is copied in place (what ReserveBuffer and the copy would do), anything else goes through TextOf.
  [[gnu::always_inline]] static bool ScratchOf(const StringOperand& s, QVTWideString* out) {
    char16_t* buffer = out->GetBuffer();
    if (buffer == nullptr) return TextOf(s, out);
    if (s.constant) {
      const QVTWideString* text = s.constantString != nullptr ? &s.constantString->text : nullptr;
      uint32_t n = text != nullptr ? text->GetLength() : 0;
      if (n >= out->GetCapacity() || n > kShortName) return TextOf(s, out);
      if (n != 0) CopyShort(buffer, text->GetBuffer(), size_t(n) * 2);
      out->SetLength(int32_t(n));
      return true;
    }
    if (s.count >= out->GetCapacity() || s.count > kShortName) return TextOf(s, out);
    CopyShort(buffer, s.units, size_t(s.count) * 2);
    out->SetLength(int32_t(s.count));
    return true;
  }
  // memcpy of a short name's bytes (an even count) in fixed-size pieces the compiler makes plain
  // moves of, without the call a variable-size copy costs.
  static void CopyShort(void* to, const void* from, size_t bytes) {
    auto* d = static_cast<uint8_t*>(to);
    auto* f = static_cast<const uint8_t*>(from);
    for (; bytes >= 8; bytes -= 8, d += 8, f += 8) std::memcpy(d, f, 8);
    if (bytes >= 4) {
      std::memcpy(d, f, 4);
      bytes -= 4, d += 4, f += 4;
    }
    if (bytes >= 2) std::memcpy(d, f, 2);
  }
  // The key object of a string operand: the image's constant String, or the machine's string key.
  QVTObject* StringKey(const StringOperand& s) {
    if (s.constant) return s.constantString;
    if (!TextOf(s, &m.stringKey_.text)) return nullptr;
    return &m.stringKey_;
  }
  QVTObject* IntegerKey(int32_t value) {
    m.integerKey_.value = value;
    return &m.integerKey_;
  }

  // An independent copy: Integers and Reals from the pools, anything else by Duplicate.
  QVTObject* CopyOf(QVTObject* object) {
    switch (object->header.type) {
      case qvtObjectInteger: {
        // NewIntegerObject, written out: a returned local is copied on every such return.
        QVTObject* integer = m.NewObject(qvtObjectInteger);
        if (integer != nullptr) static_cast<QVTInteger*>(integer)->value = static_cast<QVTInteger*>(object)->value;
        return integer;
      }
      case qvtObjectReal: {
        QVTObject* real = m.NewObject(qvtObjectReal);
        if (real != nullptr) static_cast<QVTReal*>(real)->value = static_cast<QVTReal*>(object)->value;
        return real;
      }
      default: return object->Duplicate();
    }
  }

  QVTObject* ThisObject() { return m.FindThis(); }

  const char* Push(QVTObject* object) {
    if (object == nullptr) return kOutOfMemoryText;
    return m.PushObject(object);
  }
  // Pushes the return address and hands the new object to its constructor as its first argument.
  const char* EnterConstructor(uint32_t constructor, QVTObject* object) {
    if (const char* error = Push(m.NewIntegerObject(int32_t(m.instructionPointer)))) return error;
    m.instructionPointer = constructor;
    m.MarkCallBoundary();
    m.ClearTransfer();
    QVTObject* self = m.MakeReference(object);
    if (self == nullptr || m.transfer.elements.Add(self) < 0) {
      delete self;
      return kOutOfMemoryText;
    }
    return nullptr;
  }

  // 0
  [[gnu::noinline]] const char* NewVariable() {
    // The commonest form, a basic-typed stack variable with a short inline name (a loop's variable,
    // a local in a loop body): the object from the pool as the machine's own CreateObject gives it,
    // with no constructor, and the name compared in the code with the one its scope kept from its
    // last opening. Anything else takes the general way from the start.
    uint32_t site = m.instructionPointer;
    if (site < size && size - site >= kNewVariableUnitsPlace && code[site + kStoragePlace] == storageFrame &&
        code[site + kKeyPlace] >= qvtObjectReference && code[site + kKeyPlace] <= qvtObjectString) {
      uint32_t n = CodeU32(site + kNewVariableNamePlace);
      if (n != 0 && n <= kShortName && n <= (size - site - kNewVariableUnitsPlace) / kUnitWidth && m.OwnCallsKnown()) {
        QVTObject* object = m.NewObject(code[site + kKeyPlace]);
        if (object != nullptr) {
          const uint8_t* units = code + site + kNewVariableUnitsPlace;
          m.instructionPointer = site + kNewVariableUnitsPlace + kUnitWidth * n;
          const char* error;
          if (m.valueStack.AddKeptVariable(units, n, object, &error)) return error;
          StringOperand name;
          name.units = units;
          name.count = n;
          if (!TextOf(name, &m.nameScratch_)) {
            delete object;
            return kOutOfMemoryText;
          }
          return m.valueStack.AddVariable(Units(m.nameScratch_), object);
        }
      }
    }
    return NewVariableAny();
  }

  [[gnu::noinline]] const char* NewVariableAny() {
    uint8_t storage, type;
    StringOperand typeName, name;
    if (!ReadByte(&storage) || !ReadByte(&type)) return nullptr;
    if (type == qvtObjectOther && !ReadString(&typeName)) return nullptr;
    if (!ReadString(&name)) return nullptr;
    if (!TextOf(typeName, &m.typeScratch_) || !TextOf(name, &m.nameScratch_)) return kOutOfMemoryText;
    uint32_t constructor = kNoConstructor;
    QVTObject* object = m.CreateObject(type, Units(m.typeScratch_), &constructor);
    if (object == nullptr) return kCreateVariableText;
    QVTObject* placed = object;
    if (storage == storageFrame) {
      if (const char* error = m.valueStack.AddVariable(Units(m.nameScratch_), object)) return error;
    } else if (storage == storageThis) {
      // A constructor's member declarations: a structure of exactly the machine's class is taken
      // without the cast by class names.
      QVTObject* self = ThisObject();
      QVTStructure* structure = self == nullptr                             ? nullptr
                                : typeid(*self) == typeid(QVTStructure) ? static_cast<QVTStructure*>(self)
                                                                          : SafeCastToQVTStructure(self);
      if (structure == nullptr) {
        delete object;
        return kNoThisText;
      }
      if (const char* error = m.DeclareStructureMember(structure, Units(m.nameScratch_), &placed)) return error;
    } else {
      delete object;
      return kVariableStorageText;
    }
    if (constructor == kNoConstructor) return nullptr;
    return EnterConstructor(constructor, placed);
  }

  // 1
  [[gnu::noinline]] const char* FreeObject() {
    m.DeleteObject(m.PopObject());
    return nullptr;
  }

  // 2
  // A stack variable by a short inline name, the commonest Load, on a path of its own; anything
  // else, or a name not found, takes the general path from the start.
  [[gnu::noinline]] const char* Load() {
    uint32_t site = m.instructionPointer;
    // A frame variable by index, the form compiled code uses for locals: the look-up of the
    // stack's GetElementIndex without a key object; a miss takes the general path for its error.
    if (site < size && size - site >= kLoadWordOperands && code[site + kStoragePlace] == storageFrame &&
        code[site + kKeyPlace] == keyIndex) {
      int32_t value = int32_t(CodeU32(site + kLoadValuePlace));
      uint32_t firstScope;
      int32_t frameBase;
      m.valueStack.FindFrame(&firstScope, &frameBase);
      int64_t slot = int64_t(frameBase) + value;
      if (value >= 0 && slot < int64_t(m.valueStack.elements.GetSize())) {
        m.instructionPointer = site + kLoadWordOperands;
        QVTObject* element = m.valueStack.elements.GetAt(uint32_t(slot));
        if (m.fastPaths && !single && element != nullptr && ReturnedAsCopy(element)) {
          QVTObject* copy = CopyOf(element);
          return copy != nullptr ? m.PushObject(copy) : kCopyFailedText;
        }
        return PushFrameVariable(element);
      }
    }
    // An Integer made from the operand (a literal argument or step): LoadImmediate's own steps.
    if (site < size && size - site >= kLoadWordOperands && code[site + kStoragePlace] == storageImmediate &&
        code[site + kKeyPlace] == immediateInteger) {
      m.instructionPointer = site + kLoadWordOperands;
      QVTObject* object = m.NewIntegerObject(int32_t(CodeU32(site + kLoadValuePlace)));
      if (object == nullptr) return kImmediateText;
      return m.PushObject(object);
    }
    // A filled own member of "this" by a short inline name (a member function's `this.total`), as
    // LoadAny finds it through FilledMember; anything else starts LoadAny afresh.
    if (site < size && size - site >= kLoadValuePlace && code[site + kStoragePlace] == storageThis &&
        code[site + kKeyPlace] == keyString) {
      char16_t name[kShortName];
      uint32_t n = 0;
      uint32_t after = site + kLoadValuePlace;
      m.instructionPointer = after;
      bool shortName = InlineShortName(name, &n, &after);
      m.instructionPointer = site;
      if (shortName) {
        QVTObject* self = m.FindThisAt(site);
        if (self != nullptr && typeid(*self) == typeid(QVTStructure)) {
          QVTStructure* structure = static_cast<QVTStructure*>(self);
          int32_t at = FilledPositionAt(site, structure, name, n);
          if (at >= 0) {
            m.instructionPointer = after;
            return PushVariable(structure->members.GetAt(uint32_t(at))->object);
          }
        }
      }
      return LoadAny();
    }
    if (site < size && size - site >= kLoadValuePlace && code[site + kStoragePlace] == storageFrame &&
        code[site + kKeyPlace] == keyString) {
      char16_t name[kShortName];
      uint32_t n = 0;
      uint32_t after = site + kLoadValuePlace;
      m.instructionPointer = after;
      if (InlineShortName(name, &n, &after)) {
        int32_t index;
        if (m.valueStack.FindVariableAt(site, &index, name, n) == nullptr) {
          m.instructionPointer = after;
          return PushFrameVariable(m.valueStack.GetElement(index));
        }
      }
      m.instructionPointer = site;
    }
    return LoadAny();
  }

  // Whether the frame variable just loaded (by index, so a variable of the running function) is an
  // Integer or Real of the machine's own class that a Return of its value right after takes: the
  // Return makes a copy of a local that a pushed Reference leads to (the frame dies with it), so the
  // copy is pushed in place of the Reference.
  bool ReturnedAsCopy(const QVTObject* element) const {
    if (NextOpcode() != opReturnInstruction || NextOpcode(kOpcodeWidth + kByteOperandPlace) != kReturnValue ||
        m.valueStack.nameSpaces.GetSize() == 0 || element->header.replacement != nullptr)
      return false;
    return element->header.type == qvtObjectInteger ? OfClass(element, typeid(QVTInteger))
                                                    : element->header.type == qvtObjectReal && OfClass(element, typeid(QVTReal));
  }

  [[gnu::noinline]] const char* LoadAny() {
    uint32_t site = m.instructionPointer;
    uint8_t storage, key;
    if (!ReadByte(&storage) || !ReadByte(&key)) return nullptr;
    if (storage == storageImmediate) return LoadImmediate(key);
    QVTObject* container = nullptr;
    const char* error = nullptr;
    switch (storage) {
      case storageFrame: container = &m.valueStack; break;
      case storageThis:
        container = m.FindThisAt(site);
        if (container == nullptr) error = kNoThisText;
        break;
      case storageGlobal: container = &m.image->globalSpace; break;
      case storageData: container = &m.image->dataSpace; break;
      case storageAuto: error = kBadElementText; break;
      default: error = kBadStorageText; break;
    }
    if (error != nullptr) return key == keyString ? m.ComposeVariableError(nullptr, error) : error;
    QVTObject* element = nullptr;
    if (key == keyIndex) {
      int32_t value, index;
      if (!ReadI32(&value)) return nullptr;
      if (const char* e = container->GetElementIndex(&index, IntegerKey(value))) return e;
      element = container->GetElement(index);
    } else if (key == keyString) {
      StringOperand s;
      if (!ReadString(&s)) return nullptr;
      if (s.constant && s.constantString == nullptr) return m.ComposeVariableError(nullptr, kBadConstantVariableText);
      if (storage == storageThis && typeid(*container) == typeid(QVTStructure)) {
        if (QVTObject* member = FilledMember(site, static_cast<QVTStructure*>(container), s)) return PushVariable(member);
      }
      int32_t index;
      QVTObject* k = StringKey(s);
      if (k == nullptr) return kOutOfMemoryText;
      if (const char* e = container->GetElementIndex(&index, k)) {
        return m.ComposeVariableError(&GetStringValueText(k), e);
      }
      element = container->GetElement(index);
    } else if (key == keySpace) {
      element = container;
    } else {
      return kBadElementText;
    }
    return PushVariable(element);
  }

  // The filled own member a structure's GetElementIndex and GetElement give for the name operand,
  // looked up by the operand's units without making the key; null when the name is long, names no
  // filled own member (the base part's or an error, for the general path) or the key is no String.
  QVTObject* FilledMember(uint32_t site, QVTStructure* structure, const StringOperand& s) {
    char16_t local[kShortName];
    const char16_t* units = local;
    uint32_t count = s.count;
    if (s.constant) {
      if (s.constantString->header.type != qvtObjectString) return nullptr;
      const QVTWideString& text = s.constantString->text;
      units = text.GetBuffer() != nullptr ? text.GetBuffer() : u"";
      count = text.GetLength();
    } else {
      if (count > kShortName) return nullptr;
      if constexpr (std::endian::native == std::endian::little) {
        // The code's little-endian unit bytes are the host's own units.
        std::memcpy(local, s.units, size_t(count) * sizeof(char16_t));
      } else {
        for (uint32_t i = 0; i < count; ++i) local[i] = char16_t(s.units[2 * i] | s.units[2 * i + 1] << 8);
      }
    }
    int32_t at = FilledPositionAt(site, structure, units, count);
    return at >= 0 ? structure->members.GetAt(uint32_t(at))->object : nullptr;
  }
  // FilledMember's position for a structure the instruction reaches, or -1: the key is read from
  // the operand as it stands in the code, without the key object's copy of it.
  int32_t FilledPositionOf(uint32_t site, const QVTStructure* structure, const StringOperand& s) {
    if (s.constant) {
      if (s.constantString == nullptr || s.constantString->header.type != qvtObjectString) return -1;
      const QVTWideString& text = s.constantString->text;
      return FilledPositionAt(site, structure, Units(text), text.GetLength());
    }
    if (s.count == 0 || s.count > kShortName) return -1;
    char16_t local[kShortName];
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(local, s.units, size_t(s.count) * sizeof(char16_t));
    } else {
      for (uint32_t i = 0; i < s.count; ++i) local[i] = char16_t(s.units[2 * i] | s.units[2 * i + 1] << 8);
    }
    // A zero unit ends the key's text, which no cached name then matches: the general path's.
    for (uint32_t i = 0; i < s.count; ++i)
      if (local[i] == 0) return -1;
    return FilledPositionAt(site, structure, local, s.count);
  }
  // The position of the structure's filled own member of that tag, found through the site's cache;
  // -1 when none is.
  int32_t FilledPositionAt(uint32_t site, const QVTStructure* structure, const char16_t* units, uint32_t count) const {
    QVTSiteCaches* caches = m.fastPaths ? m.SiteCaches() : nullptr;
    int32_t at = caches != nullptr ? caches->FindMember(site, *structure, units, count)
                                   : structure->FindMember(units, count);
    const QVTTagElement* member = at >= 0 ? structure->members.GetAt(uint32_t(at)) : nullptr;
    return member != nullptr && member->object != nullptr ? at : -1;
  }
  // The structure of exactly that class a container is, or is reached through a Reference of exactly
  // its class; null for any other.
  static const QVTStructure* PlainStructureOf(QVTObject* container) {
    QVTObject* object = container;
    if (object->header.type == qvtObjectReference) {
      if (typeid(*object) != typeid(QVTReference)) return nullptr;
      object = static_cast<QVTReference*>(object)->target;
      if (object == nullptr) return nullptr;
    }
    return typeid(*object) == typeid(QVTStructure) ? static_cast<const QVTStructure*>(object) : nullptr;
  }

  // Step 5 of Load: an operand of Operate is changed in place, so it gets a copy; anything else a
  // Reference.
  const char* PushVariable(QVTObject* element) {
    if (element == nullptr) return kVariableMissingText;
    if (NextOpcode() == opOperate) {
      QVTObject* copy = CopyOf(element);
      return copy != nullptr ? m.PushObject(copy) : kCopyFailedText;
    }
    return Push(m.MakeReference(element));
  }

  // The string operand at the instruction pointer when it is an inline name of 1 to kShortName
  // units without a zero unit that lies wholly within the code: its units in out, their count and
  // the position after it. Nothing is consumed.
  static constexpr uint32_t kShortName = 64;
  bool InlineShortName(char16_t* out, uint32_t* count, uint32_t* after) const {
    uint32_t ip = m.instructionPointer;
    if (ip > size || size - ip < kStringHeader) return false;
    uint32_t n = CodeU32(ip);
    if (n == 0 || n > kShortName || n > (size - ip - kStringHeader) / kUnitWidth) return false;
    const uint8_t* units = code + ip + kStringHeader;
    for (uint32_t i = 0; i < n; ++i) {
      out[i] = char16_t(units[2 * i] | units[2 * i + 1] << 8);
      if (out[i] == 0) return false;
    }
    *count = n;
    *after = ip + kStringHeader + kUnitWidth * n;
    return true;
  }

  const char* LoadImmediate(uint8_t type) {
    QVTObject* object = nullptr;
    uint32_t constructor = kNoConstructor;
    switch (type) {
      case qvtObjectOther: {
        StringOperand name;
        if (!ReadString(&name)) return nullptr;
        if (!TextOf(name, &m.typeScratch_)) return kOutOfMemoryText;
        object = m.CreateObject(qvtObjectOther, Units(m.typeScratch_), &constructor);
        break;
      }
      case qvtObjectReference:
      case qvtObjectArray:
      case qvtObjectHash: object = m.NewObject(type); break;
      case qvtObjectInteger: {
        int32_t value;
        if (!ReadI32(&value)) return nullptr;
        object = m.NewIntegerObject(value);
        break;
      }
      case qvtObjectReal: {
        double value;
        if (!ReadF64(&value)) return nullptr;
        object = m.NewObject(qvtObjectReal);
        if (object != nullptr) static_cast<QVTReal*>(object)->value = value;
        break;
      }
      case qvtObjectString: {
        StringOperand s;
        const uint32_t site = m.instructionPointer;
        if (!ReadString(&s)) return nullptr;
        if (const char* error = nullptr; m.fastPaths && !single && LendsLiteral() && LendLiteral(site, s, &error))
          return error;
        object = m.NewObject(qvtObjectString);
        if (object != nullptr && !TextOf(s, &static_cast<QVTString*>(object)->text)) {
          m.DeleteObject(object);
          return kOutOfMemoryText;
        }
        break;
      }
      default: return kBadTypeText;
    }
    if (object == nullptr) return kImmediateText;
    if (const char* error = m.PushObject(object)) return error;
    if (constructor == kNoConstructor) return nullptr;
    return EnterConstructor(constructor, object);
  }

  // 3
  [[gnu::noinline]] const char* Store() {
    uint8_t op;
    if (!ReadByte(&op)) return nullptr;
    QVTObject* source = m.PopObject();
    if (source == nullptr) return kNoSourceStoreText;
    QVTObject* destination = m.TopObject();
    if (destination == nullptr) {
      delete source;
      return kNoDestinationStoreText;
    }
    if (op == kStorePlain) {
      if (m.fastPaths && StoredInline(destination, source)) return nullptr;
      const char* error = destination->Move(&m, source);
      if (error != nullptr) delete source;
      return error;
    }
    if (m.fastPaths && op == qvtOperatorAdd && AppendedInline(destination, source)) return nullptr;
    if (m.fastPaths && StoredNumber(destination, op, source)) return nullptr;
    if (const char* error = destination->Operate(&m, op, source)) {
      delete source;
      return error;
    }
    QVTObject* replacement = destination->TakeReplacement();
    if (replacement == nullptr) return nullptr;
    const char* error = destination->Move(&m, replacement);
    if (error != nullptr) delete replacement;
    return error;
  }

  // An Integer, Real or String added to an Array variable (a += i) through the Reference its Load
  // pushes: the Array keeps the value in its slot. False, nothing done, for any other destination or source.
  bool AppendedInline(QVTObject* destination, QVTObject* source) {
    if (destination->header.type != qvtObjectReference || typeid(*destination) != typeid(QVTReference)) return false;
    auto* via = static_cast<QVTReference*>(destination);
    QVTObject* target = via->target;
    if (target == nullptr || via->ownedObject != nullptr || via->header.replacement != nullptr ||
        target->header.type != qvtObjectArray)
      return false;
    return static_cast<QVTArray*>(target)->AppendValueOperand(&m, source);
  }

  // A compound store of a number into an Integer or a Real variable (x += y, r *= 0.5) through the
  // Reference its Load pushes, the source an Integer or a Real (through References too): what the
  // Reference's Operate, the variable's Operate and, for an Integer combined with a Real, the Move
  // of the Real it leaves make of them, with the source back in the pool as the Operate gives it
  // back. The variable keeps its type: an Integer takes the Real result rounded as its Move rounds
  // it. False, nothing done, for any other destination, source or operator, or an operation that
  // fails (the general path's to report).
  bool StoredNumber(QVTObject* destination, uint8_t op, QVTObject* source) {
    if (destination->header.type != qvtObjectReference || destination->header.replacement != nullptr ||
        typeid(*destination) != typeid(QVTReference))
      return false;
    QVTObject* target = static_cast<QVTReference*>(destination)->target;
    if (target == nullptr || target->header.replacement != nullptr) return false;
    const int32_t type = target->header.type;
    if (type == qvtObjectInteger ? typeid(*target) != typeid(QVTInteger)
                                 : type != qvtObjectReal || typeid(*target) != typeid(QVTReal))
      return false;
    const QVTObject* from = source->header.type == qvtObjectReference ? ResolveReference(source) : source;
    if (from == nullptr || (from->header.type != qvtObjectInteger && from->header.type != qvtObjectReal)) return false;
    const bool realSource = from->header.type == qvtObjectReal;
    if (type == qvtObjectInteger && !realSource) {
      const int32_t b = static_cast<const QVTInteger*>(from)->value;
      int32_t r;
      if (IntegerOperation(static_cast<QVTInteger*>(target)->value, op, b, b != 0, &r) != nullptr) return false;
      static_cast<QVTInteger*>(target)->value = r;
    } else {
      // The Real's arithmetic, which has only these four.
      if (op > qvtOperatorDivide) return false;
      double x = type == qvtObjectInteger ? double(static_cast<QVTInteger*>(target)->value)
                                          : static_cast<QVTReal*>(target)->value;
      const double y = realSource ? static_cast<const QVTReal*>(from)->value
                                  : double(static_cast<const QVTInteger*>(from)->value);
      switch (op) {
        case qvtOperatorAdd: x += y; break;
        case qvtOperatorSubtract: x -= y; break;
        case qvtOperatorMultiply: x *= y; break;
        default: x /= y; break;
      }
      if (type == qvtObjectInteger)
        static_cast<QVTInteger*>(target)->value = RealToIntegerValue(x);
      else
        static_cast<QVTReal*>(target)->value = x;
    }
    m.DeleteObject(source);
    return true;
  }

  // 4
  [[gnu::noinline]] const char* EnterScope() {
    // The place of the operands names the scope's code for the stack's kept records.
    uint32_t site = m.instructionPointer;
    // A block or a function's scope with a short inline name, read in place: the scratch text and
    // the scope are what the general way below makes of them. Each parameter that takes a plain
    // value of its own type is read in place too; any other is ReceiveParameter's.
    if (site <= size && size - site >= kScopeHeadOperands) {
      uint32_t n = CodeU32(site + kScopeNamePlace);
      char16_t* buffer = m.scopeScratch_.GetBuffer();
      const bool shortName = n <= kShortName && n < (size - site - kScopeHeadOperands) / kUnitWidth + 1;
      int32_t parameters = shortName ? int32_t(CodeU32(site + kScopeNamePlace + kStringHeader + kUnitWidth * n)) : 0;
      if (shortName && buffer != nullptr && n < m.scopeScratch_.GetCapacity()) {
        CopyShort(buffer, code + site + kScopeNamePlace + kStringHeader, size_t(n) * kUnitWidth);
        m.scopeScratch_.SetLength(int32_t(n));
        uint32_t ip = site + kScopeHeadOperands + kUnitWidth * n;
        m.instructionPointer = ip;
        uint64_t generation = m.image->GetCodeGeneration();
        if (!m.valueStack.ReopenNameSpaceAt(site, generation)) {
          if (const char* error = m.valueStack.EnterNameSpaceAt(site, Units(m.scopeScratch_), generation)) return error;
        } else if (parameters >= kKeptParametersFrom && ReceiveKeptParameters(uint32_t(parameters))) {
          return nullptr;
        }
        if (parameters < 0) return OpenHandler();
        for (int32_t i = 0; i < parameters; ++i) {
          const char* error = nullptr;
          if (!ReceivePlainParameter(&error)) error = ReceiveParameter(i == 0);
          // Nothing behind an operand that ran past the end is read as a parameter.
          if (error != nullptr || m.operandFault_) return error;
        }
        // The scratch text as a parameter's nested run (an overloaded Move) may have left it.
        if (m.scopeScratch_.GetLength() != 0 && m.transfer.elements.GetSize() != 0) {
          TraceMessage(kUnusedArgumentsTrace);
          m.ClearTransfer();
        }
        return nullptr;
      }
    }
    StringOperand scope;
    int32_t n;
    if (!ReadString(&scope) || !ReadI32(&n)) return nullptr;
    if (!ScratchOf(scope, &m.scopeScratch_)) return kOutOfMemoryText;
    // An inline name is the code's own bytes: the code generation vouches for it.
    uint64_t vouch = scope.constant ? 0 : m.image->GetCodeGeneration();
    if (const char* error = m.valueStack.EnterNameSpaceAt(site, Units(m.scopeScratch_), vouch)) return error;
    if (n < 0) return OpenHandler();
    for (int32_t i = 0; i < n; ++i) {
      const char* error = ReceiveParameter(i == 0);
      if (error != nullptr || m.operandFault_) return error;
    }
    if (m.scopeScratch_.GetLength() != 0 && m.transfer.elements.GetSize() != 0) {
      TraceMessage(kUnusedArgumentsTrace);
      m.ClearTransfer();
    }
    return nullptr;
  }

  // The rest of the Try form of EnterScope (any negative count; kEnterScopeHandler is the one
  // written), its scope just entered: the form byte and the handler's address, which makes the scope
  // a handler.
  const char* OpenHandler() {
    uint8_t form;
    uint32_t handler;
    if (!ReadByte(&form)) return nullptr;
    if (form != 0) return kExtendedScopeText;
    if (!ReadOffset(&handler)) return nullptr;
    QVTNameSpace* space = m.InnermostNameSpace();
    space->handlerAddress = int32_t(handler);
    space->flags |= QVTNameSpace::kHandler;
    return nullptr;
  }

  // Whether the object is of exactly that class: the class record's address first (the answer for
  // every object this module made), its full comparison only where the addresses differ.
  static bool OfClass(const QVTObject* object, const std::type_info& type) {
    const std::type_info& own = typeid(*object);
    return &own == &type || own == type;
  }
  // An Integer or String of exactly the pool's class that nothing refers to, holds or contains, with
  // no pending result and no plug-in face.
  [[gnu::always_inline]] static bool PlainValue(const QVTObject* object) {
    const QVTObjectHeader& h = object->header;
    if (h.referrerHead != nullptr || h.replacement != nullptr || h.parent != nullptr || h.pluginRecord != nullptr)
      return false;
    switch (h.type) {
      case qvtObjectInteger: return OfClass(object, typeid(QVTInteger));
      case qvtObjectReal: return OfClass(object, typeid(QVTReal));
      case qvtObjectString: return OfClass(object, typeid(QVTString));
      default: return false;
    }
  }
  // For an Integer or Real parameter whose argument is a Reference: the number the Reference leads
  // to when the parameter's Move takes it without conversion of its own (an Integer for an Integer,
  // an Integer or a Real for a Real); null for any other.
  static QVTObject* NumberThrough(QVTObject* argument, uint8_t type) {
    if (argument->header.type != qvtObjectReference) return nullptr;
    QVTObject* from = ResolveReference(argument);
    if (from == nullptr) return nullptr;
    int32_t found = from->header.type;
    return found == type || (type == qvtObjectReal && found == qvtObjectInteger) ? from : nullptr;
  }

  // A new Integer or Real parameter variable (type) holding the number a Reference argument reaches,
  // an Integer taken as a Real; null for any other type, argument or when none can be had.
  QVTObject* NumberVariableThrough(QVTObject* argument, uint8_t type) {
    QVTObject* number = type == qvtObjectInteger || type == qvtObjectReal ? NumberThrough(argument, type) : nullptr;
    QVTObject* variable = number != nullptr ? m.NewObject(type) : nullptr;
    if (variable == nullptr) return nullptr;
    if (type == qvtObjectInteger)
      static_cast<QVTInteger*>(variable)->value = static_cast<QVTInteger*>(number)->value;
    else
      static_cast<QVTReal*>(variable)->value = number->header.type == qvtObjectReal
                                                   ? static_cast<QVTReal*>(number)->value
                                                   : double(static_cast<QVTInteger*>(number)->value);
    return variable;
  }

  // A Reference of exactly its class bound to an object that is no Reference, as the newest referrer
  // of that object, and nothing more: no owned object, index path, storage kind, plug-in face,
  // referrer or pending result of its own. It may have been bound through another Reference (what
  // the Load of a Reference variable, f(a) in a function that took a by Reference, pushes). A
  // Reference parameter that takes it by Move becomes the same without that via Reference: bound to
  // the same object in the same place of its referrer list (the new one goes in front, the argument
  // then leaves from behind it), with the same container and key, while the argument goes back to
  // the pool.
  static bool PlainBoundReference(const QVTObject* object) {
    const QVTObjectHeader& h = object->header;
    if (h.referrerHead != nullptr || h.replacement != nullptr || h.parent != nullptr || h.pluginRecord != nullptr ||
        !OfClass(object, typeid(QVTReference)))
      return false;
    const QVTReference* r = static_cast<const QVTReference*>(object);
    const QVTObject* target = r->target;
    return target != nullptr && target->header.type != qvtObjectReference && r->ownedObject == nullptr &&
           r->linkedTo == target && target->header.referrerHead == r && r->previousReferrer == nullptr &&
           r->storageKind == qvtStorageNothing && r->indexPath.GetData() == nullptr;
  }

  // ReceiveParameter of an Integer, String or Reference parameter with a short inline name whose
  // argument is a plain value of that type (a plain bound Reference for a Reference), which becomes
  // the parameter itself: the same scratch name, transfer
  // array and variable, without the general reads. False (nothing done) for any other.
  // An Integer or Real parameter whose argument is a Reference to a number (a variable passed as it
  // is, f(i)) gets the pool's new object with the number's value, as its Move would give it, and the
  // Reference goes back to the pool.
  [[gnu::always_inline]] bool ReceivePlainParameter(const char** error) {
    uint32_t ip = m.instructionPointer;
    // The type byte and the name's length before its units.
    constexpr uint32_t kUnitsPlace = kParameterNamePlace + kStringHeader;
    if (ip >= size || size - ip < kUnitsPlace) return false;
    uint8_t type = code[ip];
    if (type != qvtObjectInteger && type != qvtObjectReal && type != qvtObjectString && type != qvtObjectReference)
      return false;
    uint32_t n = CodeU32(ip + kParameterNamePlace);
    char16_t* buffer = m.nameScratch_.GetBuffer();
    if (n > kShortName || n > (size - ip - kUnitsPlace) / kUnitWidth || buffer == nullptr || n >= m.nameScratch_.GetCapacity() ||
        !m.OwnCallsKnown())
      return false;
    QVTElementArray& transfer = m.transfer.elements;
    QVTObject* argument = transfer.GetSize() != 0 ? transfer.GetAt(0) : nullptr;
    if (argument == nullptr) return false;
    QVTObject* variable = argument;
    if (argument->header.type != type) {
      if ((variable = NumberVariableThrough(argument, uint8_t(type))) == nullptr) return false;
    } else if (!(type == qvtObjectReference ? PlainBoundReference(argument) : PlainValue(argument))) {
      return false;
    }
    CopyShort(buffer, code + ip + kUnitsPlace, size_t(n) * kUnitWidth);
    m.nameScratch_.SetLength(int32_t(n));
    m.instructionPointer = ip + kUnitsPlace + kUnitWidth * n;
    DropFirstArgument(transfer);
    if (variable != argument)
      m.DeleteObject(argument);
    else if (type == qvtObjectReference)
      static_cast<QVTReference*>(argument)->viaReference = nullptr;
    if (!m.valueStack.AddTracedVariable(buffer, n, variable, error))
      *error = m.valueStack.AddVariable(Units(m.nameScratch_), variable);
    return true;
  }

  // For a String parameter whose argument is a Reference to a String (a variable passed as it is,
  // f(s)): the pool's new String with that text, as the parameter's Move would give it (the
  // Reference then goes back to the pool); null, nothing made, for any other argument or when
  // memory is short.
  QVTObject* StringCopyThrough(QVTObject* argument) {
    if (argument->header.type != qvtObjectReference) return nullptr;
    QVTObject* from = ResolveReference(argument);
    if (from == nullptr || from->header.type != qvtObjectString) return nullptr;
    const QVTWideString& other = static_cast<QVTString*>(from)->text;
    const uint32_t n = other.GetLength();
    // A String a scope left behind with a buffer that holds the text, else the pool's.
    QVTObject* copy = nullptr;
    if (const uint32_t kept = m.keptStringCount_; kept != 0 && m.keptStrings_[kept - 1]->text.GetCapacity() > n)
      copy = m.keptStrings_[--m.keptStringCount_];
    else
      copy = m.NewObject(qvtObjectString);
    if (copy == nullptr) return nullptr;
    QVTWideString& text = static_cast<QVTString*>(copy)->text;
    char16_t* buffer = text.ReserveBuffer(n);
    if (buffer == nullptr) {
      m.DeleteObject(copy);
      return nullptr;
    }
    if (n != 0) std::memcpy(buffer, other.GetBuffer(), size_t(n) * kUnitWidth);
    text.SetLength(int32_t(n));
    return copy;
  }

  // The count parameters of a function's scope just opened again from the same code (so its
  // declarations are those of the record's last opening), received at once where each would be
  // ReceivePlainParameter's and its name the one the record kept from that opening at the same
  // place: the arguments, exactly count of them, are plain values of the parameters' types (plain
  // bound References for References), or References to numbers for Integer and Real parameters and
  // to Strings for String parameters, and the stack and the scope's tables have room for them all. The same variables, names, sorted
  // entries and tracing as the parameters received one by one, and the instruction pointer past the
  // declarations; false, with nothing done, for anything else.
  static constexpr uint32_t kKeptParameters = 8;
  // A single parameter is received as fast one by one.
  static constexpr int32_t kKeptParametersFrom = 2;
  bool ReceiveKeptParameters(uint32_t count) {
    QVTStack& stack = m.valueStack;
    QVTNameSpace* space = stack.nameSpaces.Innermost();
    QVTElementArray& transfer = m.transfer.elements;
    QVTElementArray& elements = stack.elements;
    if (count > kKeptParameters || space == nullptr || transfer.GetSize() != count || space->GetSize() != 0 ||
        space->tracedNames != 0 || space->keptNames.GetSize() < count || space->keptSlots.GetSize() < count ||
        int64_t(space->base) != int64_t(elements.GetSize()) || elements.GetCapacity() - elements.GetSize() < count ||
        !space->HasRoomFor(count) || !m.OwnCallsKnown())
      return false;
    QVTObject* variables[kKeptParameters];
    void** arguments = transfer.GetData();
    uint32_t ip = m.instructionPointer;
    constexpr uint32_t kUnitsPlace = kParameterNamePlace + kStringHeader;
    uint32_t i = 0;
    // First every declaration, name and argument checked, the converted numbers made.
    for (; i < count; ++i) {
      if (ip >= size || size - ip < kUnitsPlace) break;
      const uint8_t type = code[ip];
      if (type != qvtObjectInteger && type != qvtObjectReal && type != qvtObjectString && type != qvtObjectReference)
        break;
      const uint32_t n = CodeU32(ip + kParameterNamePlace);
      if (n == 0 || n > kShortName || n > (size - ip - kUnitsPlace) / kUnitWidth) break;
      const auto* kept = static_cast<const QVTWideString*>(space->keptNames.GetAt(i));
      if (kept == nullptr || uint32_t(kept->GetLength()) != n || !QVTStack::SameCodeUnits(kept->GetBuffer(), code + ip + kUnitsPlace, n) ||
          uintptr_t(space->keptSlots.GetAt(i)) > i)
        break;
      auto* argument = static_cast<QVTObject*>(arguments[i]);
      if (argument == nullptr) break;
      QVTObject* variable = argument;
      if (argument->header.type != type && type == qvtObjectString) {
        if ((variable = StringCopyThrough(argument)) == nullptr) break;
      } else if (argument->header.type != type) {
        if ((variable = NumberVariableThrough(argument, uint8_t(type))) == nullptr) break;
      } else if (!(type == qvtObjectReference ? PlainBoundReference(argument) : PlainValue(argument))) {
        break;
      }
      variables[i] = variable;
      ip += kUnitsPlace + kUnitWidth * n;
    }
    if (i != count) {
      // The numbers made go back: the general way makes its own.
      for (uint32_t k = 0; k < i; ++k)
        if (variables[k] != arguments[k]) m.DeleteObject(variables[k]);
      return false;
    }
    // Then each becomes its variable, named by its kept name at its kept entry.
    for (i = 0; i < count; ++i) {
      auto* argument = static_cast<QVTObject*>(arguments[i]);
      if (variables[i] != argument)
        m.DeleteObject(argument);
      else if (argument->header.type == qvtObjectReference)
        static_cast<QVTReference*>(argument)->viaReference = nullptr;
      auto* kept = static_cast<QVTWideString*>(space->keptNames.GetAt(i));
      space->keptNames.ForgetAt(i);
      elements.Append(variables[i]);
      space->AddStringAtInline(kept, uint32_t(uintptr_t(space->keptSlots.GetAt(i))));
      if (IsThisName(kept)) space->mayHoldThis = true;
    }
    transfer.KeepFirst(0);
    space->tracedNames = count;
    space->endOfVariables = int32_t(elements.GetSize());
    m.instructionPointer = ip;
    return true;
  }

  // Takes the first argument out of the transfer array (which holds one at least) without deleting
  // it, the rest moving down: the few arguments of a call by plain moves, where the general removal
  // would call a byte copy.
  [[gnu::always_inline]] static void DropFirstArgument(QVTElementArray& transfer) {
    uint32_t n = transfer.GetSize();
    if (n > kShortArgumentList) {
      transfer.RemoveBetween(0);
      return;
    }
    void** slots = transfer.GetData();
    for (uint32_t i = 1; i < n; ++i) slots[i - 1] = slots[i];
    transfer.KeepFirst(n - 1);
  }
  static constexpr uint32_t kShortArgumentList = 4;

  // The scratch texts are written as ever: a nested run (an overloaded Move) reads and leaves them.
  const char* ReceiveParameter(bool first) {
    uint8_t type;
    StringOperand typeName, name;
    if (!ReadByte(&type)) return nullptr;
    if (type == qvtObjectOther && !ReadString(&typeName)) return nullptr;
    if (!ReadString(&name)) return nullptr;
    if (!ScratchOf(name, &m.nameScratch_)) return kOutOfMemoryText;
    if ((type == qvtObjectInteger || type == qvtObjectString) && m.OwnCallsKnown()) {
      // A plain value of the parameter's own type becomes the parameter itself: the pool's new
      // object would take its value by Move and the argument would go, nothing being bound to it.
      QVTElementArray& transfer = m.transfer.elements;
      QVTObject* argument = transfer.GetSize() != 0 ? transfer.GetAt(0) : nullptr;
      if (argument != nullptr && argument->header.type == type && PlainValue(argument)) {
        DropFirstArgument(transfer);
        return m.valueStack.AddVariable(Units(m.nameScratch_), argument);
      }
    }
    QVTObject* parameter;
    if (type >= qvtObjectReference && type <= qvtObjectString && m.OwnCallsKnown()) {
      // The machine's own CreateObject gives a basic type's object from its pool. The type text,
      // read only right after it is written, is not needed for it.
      parameter = m.NewObject(type);
    } else {
      if (!TextOf(typeName, &m.typeScratch_)) return kOutOfMemoryText;
      parameter = m.CreateObject(type, Units(m.typeScratch_), nullptr);
    }
    if (parameter == nullptr) {
      m.errorText = static_cast<const char16_t*>(Units(m.scopeScratch_));
      m.errorText += EString(kParameterTypeText);
      return m.ComposedError();
    }
    QVTObject* argument = nullptr;
    QVTElementArray& transfer = m.transfer.elements;
    if (transfer.GetSize() != 0) {
      argument = transfer.GetAt(0);
      DropFirstArgument(transfer);
    }
    if (argument != nullptr) {
      if (first && parameter->header.type == qvtObjectReference &&
          argument->header.type != qvtObjectReference && NameIsThis(m.nameScratch_)) {
        m.DeleteObject(parameter);
        parameter = argument;
      } else if (const char* error = parameter->Move(&m, argument)) {
        delete argument;
        delete parameter;
        return error;
      }
    }
    return m.valueStack.AddVariable(Units(m.nameScratch_), parameter);
  }

  static bool NameIsThis(const QVTWideString& name) {
    return name.GetLength() == 4 && std::memcmp(name.GetBuffer(), u"this", 8) == 0;
  }

  // 5
  [[gnu::noinline]] const char* LeaveScope() { return m.LeaveNameSpace(); }

  // 6
  [[gnu::noinline]] const char* Jump() {
    uint32_t target;
    if (!ReadOffset(&target)) return nullptr;
    m.instructionPointer = target;
    return nullptr;
  }

  // 7
  [[gnu::noinline]] const char* ConditionalJump() {
    uint8_t sense;
    uint32_t target;
    if (!ReadByte(&sense) || !ReadOffset(&target)) return nullptr;
    QVTObject* condition = m.PopObject();
    int32_t truth = TestObjectTruth(condition);
    if (truth == kTruthNoCondition) {
      delete condition;
      return kNoConditionText;
    }
    if ((sense != 0) == (truth == kTruthTrue)) m.instructionPointer = target;
    m.DeleteObject(condition);
    return nullptr;
  }

  // The count arguments on top of the stack moved into the (empty) transfer array in one go, first
  // argument first, as the pops one by one would leave them; false (nothing moved) when the general
  // way must do it: not that many objects above the innermost base, an empty slot among them (whose
  // pop fails the call), or no room.
  [[gnu::always_inline]] bool MoveArguments(uint32_t count) {
    if (count == 0) return true;
    QVTElementArray& stack = m.valueStack.elements;
    uint32_t size = stack.GetSize();
    QVTNameSpace* space = m.valueStack.nameSpaces.Innermost();
    int64_t base = space != nullptr ? int64_t(space->base) : 0;
    if (base < 0) base = 0;
    if (int64_t(count) > int64_t(size) - base) return false;
    void** slots = stack.GetData() + (size - count);
    QVTElementArray& transfer = m.transfer.elements;
    if (count == 1 && slots[0] != nullptr && transfer.GetSize() < transfer.GetCapacity()) {
      // One argument into the empty transfer array that has room for it.
      transfer.Append(stack.TakeLast());
      return true;
    }
    if (count == 2 && slots[0] != nullptr && slots[1] != nullptr && transfer.GetSize() == 0 &&
        transfer.GetCapacity() >= 2) {
      // Two, as a member call with one argument has them: the first below the second, written into
      // the room the transfer array has.
      void** into = transfer.GetData();
      into[0] = slots[0];
      into[1] = slots[1];
      transfer.KeepFirst(2);
      stack.TakeLast();
      stack.TakeLast();
      return true;
    }
    return MoveSeveralArguments(count, slots);
  }
  [[gnu::noinline]] bool MoveSeveralArguments(uint32_t count, void** slots) {
    QVTElementArray& stack = m.valueStack.elements;
    for (uint32_t i = 0; i < count; ++i)
      if (slots[i] == nullptr) return false;
    QVTElementArray& transfer = m.transfer.elements;
    for (uint32_t i = 0; i < count; ++i) {
      if (transfer.Append(static_cast<QVTObject*>(slots[i])) < 0) {
        // The objects are still the stack's: the transfer array only lets go of them.
        transfer.RemoveBetween(0, i);
        return false;
      }
    }
    for (uint32_t i = 0; i < count; ++i) stack.TakeLast();
    return true;
  }

  // A call that entered a script function goes on into the function's EnterScope at once, as the
  // run loop would take it next: the machine still runs, on the same code, and the instruction at
  // the new position is an EnterScope.
  const char* EnterCalledScope() {
    uint32_t at = m.instructionPointer;
    if (m.state.load(std::memory_order_relaxed) != qvtStateRunning || m.image == nullptr || m.image->code != code ||
        m.image->codeSize != size || at >= size || code[at] != opEnterScope)
      return nullptr;
    m.instructionPointer = at + kOpcodeWidth;
    m.operandFault_ = false;
    return EnterScope();
  }

  // After a call instruction whose operands end at returnAddress: marks the stack's top when it is
  // the Integer return address of a function just entered (QVTContext::CallReturnMark).
  [[gnu::always_inline]] void NoteCallReturn(uint32_t returnAddress) {
    const QVTElementArray& elements = m.valueStack.elements;
    const uint32_t n = elements.GetSize();
    if (n == 0 || m.image == nullptr) return;
    const QVTObject* top = elements.GetAt(n - 1);
    if (top == nullptr || top->header.type != qvtObjectInteger ||
        static_cast<const QVTInteger*>(top)->value != int32_t(returnAddress))
      return;
    if (m.callReturnMarks_.size() < n) [[unlikely]]
      m.GrowCallReturnMarks(n);
    QVTContext::CallReturnMark& mark = m.callReturnMarks_[n - 1];
    mark.generation = m.image->GetCodeGeneration();
    mark.address = returnAddress;
  }

  // CallNamed's plain call through the site's remembered entry (or remembered system function), for
  // a name that is one of the image's constants; false (nothing done) for any other call.
  [[gnu::always_inline]] bool RememberedPlainCall(uint32_t site, uint8_t kind, const StringOperand& name,
                                                  const char** result) {
    if (kind == callMember || !name.constant || name.constantString == nullptr || m.image == nullptr ||
        !m.OwnCallsKnown())
      return false;
    // Inside a function whose scopes cannot hold the plain name "this", the member of "this" that
    // such a call tries first is none: a plain call (CallNamed's test).
    if (kind == callInsideMember && !(m.thisName.header.type == qvtObjectString && IsThisName(&m.thisName.text) &&
                                      m.valueStack.FrameLacksThis()))
      return false;
    const QVTWideString& text = name.constantString->text;
    // The same for a system function the site's name resolved to.
    return text.GetBuffer() != nullptr &&
           (m.CallRememberedPlain(site, text.GetBuffer(), text.GetLength(), !single, result) ||
            m.CallRememberedSystem(site, text.GetBuffer(), text.GetLength(), result));
  }

  // A plain call of the run loop that RememberedPlainCall would make, when the function's EnterScope
  // declares exactly the count arguments on top of the stack, has a short inline scope name, and
  // takes back the record of its last opening from the same place with each argument as
  // ReceiveKeptParameters takes it: the call and the EnterScope made in one go, the arguments going
  // from the stack straight to the parameters without the transfer array. The same stack, scopes,
  // marks, scratch text and instruction pointer as the general way; false, with nothing done, for
  // anything else (a call whose translation would be tried first among them). The caller has made
  // sure it is the run loop's plain call (no member call, no tail call or throw) by a constant name.
  // What the function's declarations are is read once per site and code (KeptFrameOf).
  static constexpr uint32_t kDeclarationUnitsPlace = kParameterNamePlace + kStringHeader;
  [[gnu::noinline]] bool CallIntoKeptFrame(uint32_t site, uint8_t kind, const StringOperand& name, uint32_t count,
                                           uint32_t operandsEnd) {
    QVTContext::CallSite& slot = m.callSites_[site % QVTContext::kCallSites];
    const QVTExecutionImage* image = m.image;
    if (slot.site != site || slot.image != image || image == nullptr) return false;
    const uint64_t generation = image->GetCodeGeneration();
    if ((slot.frameCode != generation || slot.frameName != name.constantString) && !KeptFrameOf(slot, site, name))
      return false;
    // The constant may have been given another text since: the entry must still carry it.
    const QVTWideString& text = name.constantString->text;
    const QVTWideString& found = slot.entry->name;
    const uint32_t units = text.GetLength();
    if (text.GetBuffer() == nullptr || found.GetLength() != units ||
        !SameNameUnits(found.GetBuffer(), text.GetBuffer(), units))
      return false;
    // The code is the image's own (the run loop's set reads it), which the slot's frame was read from.
    if (slot.frameCount != count || slot.generation != FunctionTableGeneration() ||
        *slot.entry->address != slot.frameAddress || m.state.load(std::memory_order_relaxed) != qvtStateRunning)
      return false;
    if (kind == callInsideMember && !(m.thisName.header.type == qvtObjectString && IsThisName(&m.thisName.text) &&
                                      m.valueStack.FrameLacksThis()))
      return false;
    if (m.TriesTranslation(slot)) return false;
    char16_t* scratch = m.scopeScratch_.GetBuffer();
    const uint32_t n = slot.frameScopeUnits;
    if (scratch == nullptr || n >= m.scopeScratch_.GetCapacity()) return false;
    // The arguments above the caller's innermost base, and room for the return address below them.
    QVTStack& stack = m.valueStack;
    QVTElementArray& elements = stack.elements;
    const uint32_t top = elements.GetSize();
    QVTNameSpace* caller = stack.nameSpaces.Innermost();
    const int64_t floor = caller != nullptr && caller->base > 0 ? int64_t(caller->base) : 0;
    if (int64_t(count) > int64_t(top) - floor || elements.GetCapacity() == top) return false;
    void** arguments = elements.GetData() + (top - count);
    // The record the scope takes back, with room for the parameters' names.
    const uint32_t scope = slot.frameAddress + kOpcodeWidth;
    const int32_t pick = stack.FindKeptSpace(scope, generation, top - count + 1);
    if (pick < 0) return false;
    const QVTNameSpace* kept = stack.KeptSpace(pick);
    if (count != 0 && (kept->GetSize() != 0 || kept->keptNames.GetSize() < count || kept->keptSlots.GetSize() < count ||
                       !kept->HasRoomFor(count)))
      return false;
    // Every argument and kept name checked, the converted values made.
    QVTObject* variables[QVTContext::CallSite::kFrameParameters];
    uint32_t ip = scope + kScopeHeadOperands + kUnitWidth * n;
    uint32_t i = 0;
    for (; i < count; ++i) {
      const uint8_t type = slot.frameTypes[i];
      const uint32_t length = slot.frameNameUnits[i];
      const auto* keptName = static_cast<const QVTWideString*>(kept->keptNames.GetAt(i));
      if (keptName == nullptr || uint32_t(keptName->GetLength()) != length ||
          !SameShortUnits(keptName->GetBuffer(), code + ip + kDeclarationUnitsPlace, length) ||
          uintptr_t(kept->keptSlots.GetAt(i)) > i)
        break;
      auto* argument = static_cast<QVTObject*>(arguments[i]);
      if (argument == nullptr || QVTElementArray::IsInlineSlot(argument)) break;
      QVTObject* variable = argument;
      if (argument->header.type != type && type == qvtObjectString) {
        if ((variable = StringCopyThrough(argument)) == nullptr) break;
      } else if (argument->header.type != type) {
        if ((variable = NumberVariableThrough(argument, type)) == nullptr) break;
      } else if (!(type == qvtObjectReference ? PlainBoundReference(argument) : PlainValue(argument))) {
        break;
      }
      variables[i] = variable;
      ip += kDeclarationUnitsPlace + kUnitWidth * length;
    }
    QVTObject* back = i == count ? m.NewObject(qvtObjectInteger) : nullptr;
    if (back == nullptr) {
      for (uint32_t k = 0; k < i; ++k)
        if (variables[k] != arguments[k]) m.DeleteObject(variables[k]);
      return false;
    }
    // The call: the arguments leave the stack (the transfer array, empty, holds them for the general
    // way) and the return address goes on where the first one was, the caller's scope marked.
    // The buffer has room for all of them (checked above): the slots are written in place and the
    // count grows over them.
    QVTObject* taken[QVTContext::CallSite::kFrameParameters];
    for (i = 0; i < count; ++i) taken[i] = static_cast<QVTObject*>(arguments[i]);
    static_cast<QVTInteger*>(back)->value = int32_t(operandsEnd);
    uint32_t at = top - count;
    arguments[0] = back;
    elements.KeepFirst(++at);
    if (caller != nullptr) caller->flags |= QVTNameSpace::kCallBoundary;
    NoteCallReturn(operandsEnd);
    // The function's EnterScope: the scratch name, the record back, each argument its parameter.
    CopyShort(scratch, code + scope + kScopeNamePlace + kStringHeader, size_t(n) * kUnitWidth);
    m.scopeScratch_.SetLength(int32_t(n));
    // The parameters' names go back in one go where the record's last closing left their sorted
    // entries, else one by one at the entries recorded for them.
    const uint32_t entries = kept->keptEntries;
    QVTNameSpace* space = stack.ReopenKeptSpace(pick);
    auto* const* keptNames = reinterpret_cast<QVTWideString* const*>(space->keptNames.GetData());
    const bool together = count != 0 && space->TakeLeadingNames(keptNames, count, entries);
    for (i = 0; i < count; ++i) {
      QVTObject* argument = taken[i];
      if (variables[i] != argument)
        m.DeleteObject(argument);
      else if (argument->header.type == qvtObjectReference)
        static_cast<QVTReference*>(argument)->viaReference = nullptr;
      QVTWideString* keptName = keptNames[i];
      space->keptNames.ForgetAt(i);
      arguments[i + 1] = variables[i];
      if (!together) space->AddStringAtInline(keptName, uint32_t(uintptr_t(space->keptSlots.GetAt(i))));
      if (IsThisName(keptName)) space->mayHoldThis = true;
    }
    if (count != 0) {
      elements.KeepFirst(at + count);
      space->tracedNames = count;
      space->endOfVariables = int32_t(at + count);
    }
    m.instructionPointer = slot.frameEnd;
    return true;
  }

  // QVTStack::SameCodeUnits in place for a short name: a name of at most four units is one or two
  // word compares, one of five to eight units two overlapping double-word compares.
  [[gnu::always_inline]] static bool SameShortUnits(const char16_t* text, const uint8_t* units, uint32_t n) {
    if (text == nullptr) return false;
    if (n == 0 || n > 8 || std::endian::native != std::endian::little) return QVTStack::SameCodeUnits(text, units, n);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    if (n > 4) {
      uint64_t x, y, z, w;
      std::memcpy(&x, bytes, 8);
      std::memcpy(&y, units, 8);
      std::memcpy(&z, bytes + 2 * n - 8, 8);
      std::memcpy(&w, units + 2 * n - 8, 8);
      return x == y && z == w;
    }
    if (n >= 2) {
      uint32_t x, y;
      std::memcpy(&x, bytes, 4);
      std::memcpy(&y, units, 4);
      if (x != y) return false;
      if (n == 2) return true;
      if (n == 4) {
        std::memcpy(&x, bytes + 4, 4);
        std::memcpy(&y, units + 4, 4);
        return x == y;
      }
      bytes += 4, units += 4;
    }
    uint16_t x, y;
    std::memcpy(&x, bytes, 2);
    std::memcpy(&y, units, 2);
    return x == y;
  }

  // Whether the n units at a and b are the same (a function's name: short), four at a time.
  [[gnu::always_inline]] static bool SameNameUnits(const char16_t* a, const char16_t* b, uint32_t n) {
    for (; n >= 4; a += 4, b += 4, n -= 4) {
      uint64_t x, y;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      if (x != y) return false;
    }
    for (; n != 0; ++a, ++b, --n)
      if (*a != *b) return false;
    return true;
  }

  // Reads the EnterScope of the function the slot's entry names, for a call at site by the constant
  // name, into the slot: false (the slot's frame cleared) when the name is not the entry's or the
  // EnterScope is not of the form CallIntoKeptFrame takes (a short inline scope name, a count of at
  // most kFrameParameters, each declaration an Integer, Real, String or Reference with a short
  // inline name, all within the code).
  [[gnu::noinline]] bool KeptFrameOf(QVTContext::CallSite& slot, uint32_t site, const StringOperand& name) {
    slot.frameCode = 0;
    const QVTWideString& text = name.constantString->text;
    if (text.GetBuffer() == nullptr || m.RememberedPlainSite(site, text.GetBuffer(), text.GetLength()) != &slot ||
        !m.OwnCallsKnown() || m.image->code != code || m.image->codeSize != size)
      return false;
    const uint32_t address = *slot.entry->address;
    if (address >= size || code[address] != opEnterScope) return false;
    const uint32_t scope = address + kOpcodeWidth;
    if (size - scope < kScopeHeadOperands) return false;
    const uint32_t n = CodeU32(scope + kScopeNamePlace);
    if (n > kShortName || n >= (size - scope - kScopeHeadOperands) / kUnitWidth + 1) return false;
    const uint32_t count = CodeU32(scope + kScopeNamePlace + kStringHeader + kUnitWidth * n);
    if (count > QVTContext::CallSite::kFrameParameters) return false;
    uint32_t ip = scope + kScopeHeadOperands + kUnitWidth * n;
    for (uint32_t i = 0; i < count; ++i) {
      if (ip >= size || size - ip < kDeclarationUnitsPlace) return false;
      const uint8_t type = code[ip];
      if (type != qvtObjectInteger && type != qvtObjectReal && type != qvtObjectString && type != qvtObjectReference)
        return false;
      const uint32_t length = CodeU32(ip + kParameterNamePlace);
      if (length == 0 || length > kShortName || length > (size - ip - kDeclarationUnitsPlace) / kUnitWidth) return false;
      slot.frameTypes[i] = type;
      slot.frameNameUnits[i] = uint8_t(length);
      ip += kDeclarationUnitsPlace + kUnitWidth * length;
    }
    slot.frameAddress = address;
    slot.frameEnd = ip;
    slot.frameCount = uint8_t(count);
    slot.frameScopeUnits = uint8_t(n);
    slot.frameName = name.constantString;
    slot.frameCode = m.image->GetCodeGeneration();
    return true;
  }

  // 8
  [[gnu::noinline]] const char* CallInstruction() {
    uint32_t site = m.instructionPointer - 1;
    uint8_t kind;
    uint32_t count;
    StringOperand name;
    // The operands read in place when they lie wholly within the code, as the reads below take them.
    uint32_t ip = m.instructionPointer;
    uint32_t length = ip <= size && size - ip >= kCallUnitsPlace ? CodeU32(ip + kCallNamePlace) : 0;
    if (ip <= size && size - ip >= kCallUnitsPlace &&
        (length == kConstantStringMark ? size - ip >= kCallConstantOperands
                                       : length <= (size - ip - kCallUnitsPlace) / kUnitWidth)) {
      kind = code[ip + kCallKindPlace];
      count = CodeU32(ip + kCallCountPlace);
      if (length == kConstantStringMark) {
        name.constant = true;
        // ConstantString, written out.
        const QVTExecutionImage* image = m.image;
        uint32_t index = CodeU32(ip + kCallConstantIndexPlace);
        name.constantString =
            image != nullptr && index < image->constantStrings.GetSize() ? image->constantStrings.GetAt(index) : nullptr;
        m.instructionPointer = ip + kCallConstantOperands;
      } else {
        name.units = code + ip + kCallUnitsPlace;
        name.count = length;
        m.instructionPointer = ip + kCallUnitsPlace + kUnitWidth * length;
      }
    } else if (!ReadByte(&kind) || !ReadU32(&count) || !ReadString(&name)) {
      return nullptr;
    }
    const uint32_t operandsEnd = m.instructionPointer;
    int32_t after = NextOpcode() == opReturnInstruction ? NextOpcode(kOpcodeWidth + kByteOperandPlace) : -1;
    bool tail = after == kReturnTailCall, thrown = after == kReturnThrow;
    m.ClearTransfer();
    if (!tail && !thrown && !single && kind != callMember && name.constant && name.constantString != nullptr &&
        CallIntoKeptFrame(site, kind, name, count, operandsEnd))
      return nullptr;
    if (!tail && !thrown && MoveArguments(count)) {
      if (const char* result = nullptr; kind == callMember && m.CallRememberedMember(site, kind, &result, !single)) {
        // A structure's member function entered goes on into its scope as a plain call does.
        uint32_t next = m.instructionPointer;
        if (result != nullptr || next == operandsEnd) return result;
        NoteCallReturn(operandsEnd);
        if (single) return result;
        return EnterCalledScope();
      }
      // A plain call whose site still knows its function compares the constant name in place.
      if (const char* result = nullptr; RememberedPlainCall(site, kind, name, &result)) {
        if (result != nullptr) return result;
        NoteCallReturn(operandsEnd);
        if (single) return result;
        return EnterCalledScope();
      }
      if (!ScratchOf(name, &m.nameScratch_)) return kOutOfMemoryText;
      const char* error = m.CallNamed(site, kind, Units(m.nameScratch_), m.nameScratch_.GetLength(), !single);
      if (error != nullptr) return error;
      NoteCallReturn(operandsEnd);
      if (single) return error;
      return EnterCalledScope();
    }
    for (uint32_t i = 0; i < count; ++i) {
      QVTObject* argument = m.PopObject();
      if (argument == nullptr) return kNoArgumentText;
      // The scopes a tail call or a throw leaves take their locals along: such values go as copies.
      if ((tail || thrown) && argument->header.type == qvtObjectReference) {
        QVTObject* target = static_cast<QVTReference*>(argument)->target;
        if (target != nullptr && m.IsLocalObject(target)) {
          QVTObject* copy = CopyOf(target);
          if (copy == nullptr) {
            m.DeleteObject(argument);
            return kCopyFailedText;
          }
          m.DeleteObject(argument);
          argument = copy;
        }
      }
      QVTElementArray& transfer = m.transfer.elements;
      bool stored = transfer.GetSize() == 0 ? transfer.Append(argument) >= 0 : transfer.InsertAt(0, argument);
      if (!stored) {
        delete argument;
        return kOutOfMemoryText;
      }
    }
    if (thrown) return m.ThrowException();
    // The call returns here, unless a tail call makes it on behalf of a caller: then to the
    // caller's return address, whose mark (when its call left one) stays at the same slot.
    bool returnsHere = true;
    if (tail) {
      if (const char* error = m.LeaveFunctionScopes()) return error;
      // At the outermost level there is no caller to return to: the call is made as a plain one and
      // the ReturnInstruction after it ends the run with the callee's result.
      if (QVTObject* address = m.PopObject()) {
        if (address->header.type != qvtObjectInteger) {
          delete address;
          return kReturnAddressText;
        }
        m.instructionPointer = uint32_t(static_cast<QVTInteger*>(address)->value);
        m.DeleteObject(address);
        returnsHere = false;
      }
    }
    if (!TextOf(name, &m.nameScratch_)) return kOutOfMemoryText;
    const char* error = m.CallByKind(kind, Units(m.nameScratch_));
    if (error == nullptr && returnsHere) NoteCallReturn(operandsEnd);
    return error;
  }

  // IsLocalObject for a returned Reference's target, whose commonest answer, a variable of the
  // returning frame itself, is found here without the call; anything else is its to decide.
  [[gnu::always_inline]] bool IsReturningLocal(const QVTObject* target) {
    const QVTElementArray& elements = m.valueStack.elements;
    if (m.valueStack.nameSpaces.GetSize() == 0) return false;
    uint32_t firstScope;
    int32_t frameBase;
    m.valueStack.FindFrame(&firstScope, &frameBase);
    for (uint32_t i = frameBase > 0 ? uint32_t(frameBase) : 0; i < elements.GetSize(); ++i)
      if (elements.GetAt(i) == target) return true;
    return m.IsLocalObject(target);
  }

  // 9
  [[gnu::noinline]] const char* ReturnInstruction() {
    uint8_t kind;
    if (!ReadByte(&kind)) return nullptr;
    QVTObject* result = nullptr;
    if (kind != kReturnNoValue) {
      result = m.PopObject();
      if (result == nullptr) return kNoReturnValueText;
      if (result->header.type == qvtObjectReference) {
        // An unbound or pending Reference becomes a plain unbound one; one to a local of the
        // returning function becomes a copy of the local, which would die with the frame.
        QVTObject* target = static_cast<QVTReference*>(result)->target;
        if (target == nullptr || IsReturningLocal(target)) {
          QVTObject* replaced = target == nullptr ? m.NewObject(qvtObjectReference) : CopyOf(target);
          m.DeleteObject(result);
          if (replaced == nullptr) return kCopyFailedText;
          result = replaced;
        }
      }
    }
    if (const char* error = m.LeaveFunctionScopes()) {
      delete result;
      return error;
    }
    QVTObject* address = m.PopObject();
    if (address == nullptr) {
      m.DeleteObject(m.finalResult);
      m.finalResult = result;
      m.SetState(qvtStateStopped);
      return nullptr;
    }
    if (address->header.type != qvtObjectInteger) {
      delete address;
      delete result;
      return kReturnAddressText;
    }
    int32_t a = static_cast<QVTInteger*>(address)->value;
    m.DeleteObject(address);
    if (a >= 0) {
      m.instructionPointer = uint32_t(a);
    } else {
      m.instructionPointer = 0u - uint32_t(a);
      m.SetState(qvtStateStopped);
    }
    if (result != nullptr) return m.PushObject(result);
    // A call instruction's caller takes a value off the stack: no value is an Integer 0 there.
    if (m.ReturnsToCall(m.valueStack.elements.GetSize(), a)) return Push(m.NewIntegerObject(0));
    return nullptr;
  }

  // 10
  [[gnu::noinline]] const char* ElementReference() {
    const uint32_t site = m.instructionPointer - 1;
    QVTObject* container = m.PopObject();
    if (container == nullptr) return kNoElementOperandText;
    uint8_t key;
    if (!ReadByte(&key)) {
      delete container;
      return nullptr;
    }
    QVTObject* keyObject = nullptr;
    int32_t keyValue = 0;
    if (key == keyIndex) {
      if (!ReadI32(&keyValue)) {
        delete container;
        return nullptr;
      }
      keyObject = IntegerKey(keyValue);
    } else if (key == keyString) {
      StringOperand s;
      if (!ReadString(&s)) {
        delete container;
        return nullptr;
      }
      if (s.constant && s.constantString == nullptr) {
        delete container;
        return kBadMemberConstantText;
      }
      // A filled own member of a structure, reached directly or through a Reference, found through
      // the site's cache by the operand's units: no key object is filled for it.
      if (m.fastPaths) {
        if (const QVTStructure* structure = PlainStructureOf(container)) {
          int32_t at = FilledPositionOf(site, structure, s);
          if (at >= 0) return PushFoundElement(container, structure->members.GetAt(uint32_t(at))->object);
        }
      }
      keyObject = StringKey(s);
      if (keyObject == nullptr) {
        delete container;
        return kOutOfMemoryText;
      }
    } else {
      delete container;
      return kBadElementKeyText;
    }
    int32_t index = 0;
    // A filled own member of a structure, reached directly or through a Reference, is found through
    // the site's cache: the position its GetElementIndex gives.
    if (key == keyString && keyObject->header.type == qvtObjectString) {
      if (const QVTStructure* structure = PlainStructureOf(container)) {
        const QVTWideString& tag = static_cast<QVTString*>(keyObject)->text;
        int32_t at = FilledPositionAt(site, structure, Units(tag), tag.GetLength());
        if (at >= 0) return PushElement(container, at, keyObject, false);
      }
    }
    if (const char* error = container->GetElementIndex(&index, keyObject)) {
      const char* text = error;
      if (key == keyString) text = m.ComposeMemberError("メンバ参照：", GetStringValueText(keyObject), error);
      delete container;
      return text;
    }
    return PushElement(container, index, keyObject, false);
  }

  // Step 4 for an element found: a Reference to it when the container is reached through one (see
  // PushElementReference), else a copy, the container going.
  const char* PushFoundElement(QVTObject* container, QVTObject* element) {
    if (container->header.type == qvtObjectReference) return PushElementReference(container, element);
    QVTObject* pushed = CopyOf(element);
    m.DeleteObject(container);
    if (pushed == nullptr) return kCopyFailedText;
    return m.PushObject(pushed);
  }

  // Steps 4 and 5 shared by both element references.
  const char* PushElement(QVTObject* container, int32_t index, QVTObject* keyObject, bool indirect) {
    QVTObject* element = ArrayElementOf(container, index);
    if (element == nullptr) element = container->GetElement(index);
    bool viaReference = container->header.type == qvtObjectReference;
    if (element != nullptr) return PushFoundElement(container, element);
    QVTObject* holder = ResolveReference(container);
    // A pending element of a temporary would outlive it: only a container reached through a
    // Reference gets one.
    if (holder != nullptr && viaReference) {
      QVTObject* pending = m.NewObject(qvtObjectReference);
      if (pending == nullptr) {
        m.DeleteObject(container);
        return kOutOfMemoryText;
      }
      auto* reference = static_cast<QVTReference*>(pending);
      reference->SetPendingElement(holder, index);
      m.DeleteObject(container);
      return m.PushObject(pending);
    }
    QVTObject* named = holder != nullptr ? holder : container;
    m.errorText = static_cast<const char16_t*>(named->GetTypeName());
    if (indirect) {
      m.errorText += EString(" 型オブジェクトに指定された要素が見つかりませんでした。");
    } else {
      m.errorText += EString(" 型オブジェクトの要素 ");
      if (keyObject->header.type == qvtObjectString) {
        const auto& text = GetStringValueText(keyObject);
        m.errorText += EString(text.GetBuffer() != nullptr ? text.GetBuffer() : u"", int32_t(text.GetLength()));
      } else {
        m.errorText += EString(static_cast<QVTInteger*>(keyObject)->value, 0);
      }
      m.errorText += EString(" が見つかりませんでした。");
    }
    delete container;
    return m.ComposedError();
  }

  // The existing element at index of an Array that container, a Reference, is bound to, as the
  // Array hands it out for a binding (BindElement); null for any other container or a missing
  // element (the general path then runs).
  static QVTObject* ArrayElementOf(QVTObject* container, int32_t index) {
    if (container->header.type != qvtObjectReference) return nullptr;
    QVTObject* array = static_cast<QVTReference*>(container)->target;
    if (array == nullptr || typeid(*container) != typeid(QVTReference) || typeid(*array) != typeid(QVTArray))
      return nullptr;
    return static_cast<QVTArray*>(array)->BindElement(uint32_t(index));
  }
  // The end of PushElement for a found element of a container reached through a Reference. With
  // the fast paths on, a container Reference that nothing else can see (of the machine's own class,
  // nobody's referent, owning nothing, with no path, replacement or plug-in record) is itself bound
  // to the element, in place of a Reference from the pool while the container goes back to it: the
  // same binding pushed, one trip through the pool fewer.
  const char* PushElementReference(QVTObject* container, QVTObject* element) {
    if (m.fastPaths && element->header.type != qvtObjectReference && container->header.referrerHead == nullptr &&
        container->header.replacement == nullptr && container->header.pluginRecord == nullptr &&
        typeid(*container) == typeid(QVTReference)) {
      auto* reference = static_cast<QVTReference*>(container);
      if (reference->ClearUnowned()) {
        reference->BindClear(element);
        return m.PushObject(reference);
      }
    }
    QVTObject* pushed = m.MakeReference(element);
    m.DeleteObject(container);
    if (pushed == nullptr) return kCopyFailedText;
    return m.PushObject(pushed);
  }

  // An existing element of an Array reached through a Reference, under an Integer key (or a
  // Reference to one): what the general path below does, without its calls through the Reference.
  // False, with nothing changed, for anything else.
  bool ArrayElementThroughReference(const char** result) {
    QVTStack& stack = m.valueStack;
    uint32_t count = stack.elements.GetSize();
    if (count < 2) return false;
    if (uint32_t spaces = stack.nameSpaces.GetSize()) {
      if (int64_t(count) - 2 < int64_t(stack.nameSpaces.GetAt(spaces - 1)->base)) return false;
    }
    QVTObject* keyHolder = stack.elements.GetAt(count - 1);
    QVTObject* container = stack.elements.GetAt(count - 2);
    if (keyHolder == nullptr || container == nullptr) return false;
    QVTObject* key = keyHolder;
    if (key->header.type == qvtObjectReference) key = static_cast<QVTReference*>(key)->target;
    if (key == nullptr || key->header.type != qvtObjectInteger) return false;
    if (m.fastPaths) {
      // What stands for the Reference to an inline element (a copy where only its value is read).
      const QVTNameSpace* innermost = stack.nameSpaces.Innermost();
      QVTObject* below = count > 2 + (innermost != nullptr ? uint32_t(innermost->base) : 0u) ? stack.elements.GetAt(count - 3)
                                                                                            : nullptr;
      if (QVTObject* copy = ElementStandIn(container, static_cast<QVTInteger*>(key)->value, below)) {
        stack.elements.TakeLast();
        stack.elements.TakeLast();
        m.DeleteObject(keyHolder);
        m.DeleteObject(container);
        *result = m.PushObject(copy);
        return true;
      }
    }
    QVTObject* element = ArrayElementOf(container, static_cast<QVTInteger*>(key)->value);
    if (element == nullptr) return false;
    stack.elements.TakeLast();
    stack.elements.TakeLast();
    m.DeleteObject(keyHolder);
    *result = PushElementReference(container, element);
    return true;
  }

  // 11
  [[gnu::noinline]] const char* IndirectElementReference() {
    if (const char* result; ArrayElementThroughReference(&result)) return result;
    QVTObject* keyHolder = m.PopObject();
    QVTObject* keyObject = ResolveReference(keyHolder);
    if (keyObject == nullptr) {
      delete keyHolder;
      return kNoIndirectKeyText;
    }
    QVTObject* container = m.PopObject();
    if (container == nullptr) {
      delete keyHolder;
      return kNoIndirectOperandText;
    }
    int32_t index = 0;
    if (const char* error = container->GetElementIndex(&index, keyObject)) {
      const char* text = error;
      if (keyObject->header.type == qvtObjectString) {
        text = m.ComposeMemberError("間接メンバ参照：", GetStringValueText(keyObject), error);
      }
      delete keyHolder;
      delete container;
      return text;
    }
    m.DeleteObject(keyHolder);
    return PushElement(container, index, nullptr, true);
  }

  // A Reference operand replaced by a copy of its value; null (the operand deleted) when that fails.
  QVTObject* ValueOperand(QVTObject* operand) {
    if (operand->header.type != qvtObjectReference) return operand;
    QVTObject* target = static_cast<QVTReference*>(operand)->target;
    QVTObject* copy = target != nullptr ? CopyOf(target) : operand->Duplicate();
    m.DeleteObject(operand);
    return copy;
  }

  // 12
  [[gnu::noinline]] const char* Operate() {
    uint8_t op;
    if (!ReadByte(&op)) return nullptr;
    QVTObject* source = m.PopObject();
    if (source == nullptr) return kNoOperateSourceText;
    QVTObject* destination = m.PopObject();
    if (destination == nullptr) {
      delete source;
      return kNoOperateDestinationText;
    }
    if (const char* result = nullptr; NumberOperation(destination, op, source, &result)) return result;
    destination = ValueOperand(destination);
    if (destination == nullptr) {
      delete source;
      return kCopyFailedText;
    }
    if (const char* error = destination->Operate(&m, op, source)) {
      delete source;
      delete destination;
      return error;
    }
    return PushResult(destination);
  }

  // The Integer or Real an operand holds: plain, only of the machine's own class with nothing
  // pending (it runs its own operations), or the target of a Reference (ValueOperand's copy, an
  // object of the pool of exactly the machine's class), through telling which. Null for any other.
  [[gnu::always_inline]] static QVTObject* NumberOperand(QVTObject* operand, bool* through) {
    *through = operand->header.type == qvtObjectReference;
    QVTObject* value = *through ? static_cast<QVTReference*>(operand)->target : operand;
    if (value == nullptr) return nullptr;
    const int32_t type = value->header.type;
    if (type != qvtObjectInteger && type != qvtObjectReal) return nullptr;
    if (!*through && (value->header.replacement != nullptr ||
                      (type == qvtObjectInteger ? typeid(*value) != typeid(QVTInteger) : typeid(*value) != typeid(QVTReal))))
      return nullptr;
    return value;
  }

  // Two Integers, or a Real and a number, the commonest operations: the arithmetic of the Integer's or
  // the Real's Operate made here on the values, with the result where the general path leaves it (in
  // a plain destination itself, or in the pool's copy of a Reference's target, the Reference going
  // back to the pool). The source may be reached through References, as those Operates resolve it.
  // False, nothing done, for any other operands or an operation that fails (the general path's to
  // report).
  [[gnu::always_inline]] bool NumberOperation(QVTObject* destination, uint8_t op, QVTObject* source,
                                              const char** result) {
    bool through;
    QVTObject* value = NumberOperand(destination, &through);
    if (value == nullptr) return false;
    const int32_t type = value->header.type;
    QVTObject* from = source->header.type == qvtObjectReference ? ResolveReference(source) : source;
    if (from == nullptr) return false;
    if (type == qvtObjectInteger && from->header.type == qvtObjectReal)
      return m.fastPaths && PromotedOperation(destination, static_cast<QVTInteger*>(value)->value, op, from, source, result);
    QVTObject* target = through ? m.NewObject(type) : value;
    if (target == nullptr) return false;
    if (type == qvtObjectInteger) {
      int32_t r = 0;
      if (from->header.type != qvtObjectInteger) goto refuse;
      {
        const int32_t b = static_cast<QVTInteger*>(from)->value;
        if (IntegerOperation(static_cast<QVTInteger*>(value)->value, op, b, b != 0, &r) != nullptr) goto refuse;
      }
      static_cast<QVTInteger*>(target)->value = r;
    } else {
      double y;
      if (from->header.type == qvtObjectReal)
        y = static_cast<QVTReal*>(from)->value;
      else if (from->header.type == qvtObjectInteger)
        y = double(static_cast<QVTInteger*>(from)->value);
      else
        goto refuse;
      double x = static_cast<QVTReal*>(value)->value;
      switch (op) {
        case qvtOperatorAdd: x += y; break;
        case qvtOperatorSubtract: x -= y; break;
        case qvtOperatorMultiply: x *= y; break;
        case qvtOperatorDivide: x /= y; break;
        default: goto refuse;
      }
      static_cast<QVTReal*>(target)->value = x;
    }
    if (through) m.DeleteObject(destination);
    m.DeleteObject(source);
    *result = m.PushObject(target);
    return true;
  refuse:
    if (through) m.DeleteObject(target);
    return false;
  }

  // An Integer combined with a Real (NumberOperation's operands): the Integer's Operate hands the
  // work to a Real of the pool holding its value, which the instruction pushes in place of the
  // Integer (the operand, or the copy of a Reference's target, going back to the pool). False,
  // nothing done, for an operator the Real does not have (the general path's to report).
  bool PromotedOperation(QVTObject* destination, int32_t v, uint8_t op, const QVTObject* from, QVTObject* source,
                         const char** result) {
    if (op > qvtOperatorDivide) return false;
    QVTObject* real = m.NewObject(qvtObjectReal);
    if (real == nullptr) return false;
    double x = double(v);
    const double y = static_cast<const QVTReal*>(from)->value;
    switch (op) {
      case qvtOperatorAdd: x += y; break;
      case qvtOperatorSubtract: x -= y; break;
      case qvtOperatorMultiply: x *= y; break;
      default: x /= y; break;
    }
    static_cast<QVTReal*>(real)->value = x;
    m.DeleteObject(source);
    m.DeleteObject(destination);
    *result = m.PushObject(real);
    return true;
  }

  // The replacement result of a type-changing operation, else the operand itself.
  const char* PushResult(QVTObject* operand) {
    QVTObject* replacement = operand->TakeReplacement();
    if (replacement == nullptr) return m.PushObject(operand);
    m.DeleteObject(operand);
    return m.PushObject(replacement);
  }

  // 13
  [[gnu::noinline]] const char* UnaryOperate() {
    uint8_t op;
    if (!ReadByte(&op)) return nullptr;
    QVTObject* operand = m.PopObject();
    if (operand == nullptr) return kNoOperateDestinationText;
    if (const char* result = nullptr; m.fastPaths && NumberUnary(operand, op, &result)) return result;
    operand = ValueOperand(operand);
    if (operand == nullptr) return kCopyFailedText;
    if (const char* error = operand->UnaryOperate(&m, op)) {
      delete operand;
      return error;
    }
    return PushResult(operand);
  }

  // A unary operation of an Integer or a Real, the operand plain or reached through a Reference:
  // the UnaryOperate of the Integer or the Real made on the value, in the operand itself or in the
  // pool's copy of the Reference's target (the Reference going back to the pool), which is pushed.
  // False, nothing done, for another operand or a code the type has not (the general path's to
  // report).
  bool NumberUnary(QVTObject* operand, uint8_t op, const char** result) {
    bool through;
    QVTObject* value = NumberOperand(operand, &through);
    if (value == nullptr) return false;
    const int32_t type = value->header.type;
    if (type == qvtObjectInteger ? op > qvtUnaryLogicalNot : op > qvtUnaryMinus) return false;
    QVTObject* target = through ? m.NewObject(type) : value;
    if (target == nullptr) return false;
    if (type == qvtObjectInteger) {
      const int32_t v = static_cast<QVTInteger*>(value)->value;
      int32_t r = v;
      switch (op) {
        case qvtUnaryMinus: r = int32_t(0u - uint32_t(v)); break;
        case qvtUnaryBitNot: r = ~v; break;
        case qvtUnaryLogicalNot: r = v == 0 ? kScriptTrue : kScriptFalse; break;
        default: break;
      }
      static_cast<QVTInteger*>(target)->value = r;
    } else {
      const double x = static_cast<QVTReal*>(value)->value;
      static_cast<QVTReal*>(target)->value = op == qvtUnaryMinus ? -x : x;
    }
    if (through) m.DeleteObject(operand);
    *result = m.PushObject(target);
    return true;
  }

  // 14
  [[gnu::noinline]] const char* Compare() {
    uint8_t op;
    if (!ReadByte(&op)) return nullptr;
    int32_t result = 0;
    if (const char* error = CompareOperands(op, &result)) return error;
    return Push(m.NewIntegerObject(result));
  }

  // Pops the source and the destination and compares them by op; both operands are gone after.
  const char* CompareOperands(uint8_t op, int32_t* result) {
    QVTObject* source = m.PopObject();
    QVTObject* resolved = ResolveReference(source);
    if (resolved == nullptr) {
      delete source;
      return kNoCompareSourceText;
    }
    QVTObject* destination = m.PopObject();
    if (destination == nullptr) {
      delete source;
      return kNoCompareDestinationText;
    }
    const char* error = destination->Compare(&m, result, op, resolved);
    m.DeleteObject(source);
    m.DeleteObject(destination);
    return error;
  }

  // Objects the handlers and the fast paths take as they are.
  // An object of the type and of exactly the class whose dispatch table is given, with no
  // replacement pending: what the handlers of the machine's own Integer or String do with it is then
  // known. The class is told by the dispatch table it shares with the machine's own Integer or String
  // key, cheaper than a type-information look-up.
  static bool IsPlainOf(const QVTObject* object, int32_t type, const void* table) {
    return object != nullptr && HasPlainClass(*object, type, table);
  }
  static bool HasPlainClass(const QVTObject& object, int32_t type, const void* table) {
    return object.header.type == type && object.header.replacement == nullptr && DispatchTableOf(&object) == table;
  }
  static const void* DispatchTableOf(const void* object) {
    const void* table;
    std::memcpy(&table, object, sizeof table);
    return table;
  }
  bool IsPlainInteger(const QVTObject* object) const { return IsPlainInteger(object, IntegerTable()); }
  // The same against the Integer key's table, read once by the caller.
  static bool IsPlainInteger(const QVTObject* object, const void* integerTable) {
    return IsPlainOf(object, qvtObjectInteger, integerTable);
  }
  const void* IntegerTable() const { return DispatchTableOf(&m.integerKey_); }
  static bool IsPlainString(const QVTObject* object, const void* stringTable) {
    return IsPlainOf(object, qvtObjectString, stringTable);
  }
  const void* StringTable() const { return DispatchTableOf(&m.stringKey_); }

  // ---- An element of an Array by a variable's index ----------------------------------------------
  // a[i]: a Load of a frame variable, then the Load of a frame variable or an Integer immediate and
  // the IndirectElementReference after them, made at once (outside Step's single instruction) where
  // the general path finds an existing element of an Array of exactly that class: the variable holds
  // the Array, or is a Reference bound to it (as the Reference its Load makes is then bound), and the
  // key is an Integer, or a variable holding one or bound to one. The one Reference the element
  // reference pushes is made; the two the Loads would make and the element reference would delete
  // are not. Anything else is the first Load's alone.
  [[gnu::always_inline]] const char* PushFrameVariable(QVTObject* holder) {
    if (holder != nullptr && !single && m.fastPaths && NextOpcode() == opLoad) {
      // The shape is told from the code here; the rest out of line.
      const uint32_t keySite = m.instructionPointer + kOpcodeWidth;
      const bool immediate = keySite < size && size - keySite >= kLoadWordOperands &&
                             code[keySite + kStoragePlace] == storageImmediate &&
                             code[keySite + kKeyPlace] == immediateInteger;
      const uint32_t end = immediate ? keySite + kLoadWordOperands : FrameLoadEnd(keySite);
      if (end != 0 && end < size && code[end] == opIndirectElementReference) {
        if (const char* error = nullptr; IndexedElement(holder, immediate, end, &error)) return error;
      }
    }
    return PushVariable(holder);
  }
  // The position after the operands of a Load of a frame variable by index or by an inline name
  // whose operands start at site; 0 for anything else.
  uint32_t FrameLoadEnd(uint32_t site) const {
    if (site >= size || size - site < kLoadWordOperands || code[site + kStoragePlace] != storageFrame) return 0;
    if (code[site + kKeyPlace] == keyIndex) return site + kLoadWordOperands;
    if (code[site + kKeyPlace] != keyString) return 0;
    uint32_t n = CodeU32(site + kLoadValuePlace);
    return n != kConstantStringMark && n <= (size - site - kLoadUnitsPlace) / kUnitWidth
               ? site + kLoadUnitsPlace + kUnitWidth * n
               : 0;
  }

  // The fast paths of the run loop (their bodies in FusedSequences.cpp), each false with nothing
  // done when the plain handler is to run: the element reference after two Loads (see
  // PushFrameVariable), the fused sequences at a Load, a member-call statement, a Compare with its
  // ConditionalJump, a Store with its FreeObject.
  // The fused sequence at the Load whose opcode lies just before the instruction pointer, and those
  // that follow it; false (the pointer as it was) when none fits there.
  [[gnu::always_inline]] bool RunFusedIntegers(const char** error) {
    uint32_t site = m.instructionPointer - 1;
    return MayBeFused(site) && RunFusedAt(site, error);
  }
  bool RunFusedAt(uint32_t site, const char** error);
  // Every sequence begins with two Loads of terms, the first of an immediate or a frame variable:
  // others are told here, before the table (site holds a Load). Where the first term is by index,
  // the second Load's kind is seen too; the decode tells the rest.
  [[gnu::always_inline]] bool MayBeFused(uint32_t site) const {
    // The first Load by index, then the second Load's opcode, storage and key.
    constexpr uint32_t kFirst = kOpcodeWidth, kSecond = kFirst + kLoadWordOperands, kSecondOperands = kSecond + kOpcodeWidth;
    if (size - site <= kSecondOperands + kKeyPlace) return true;
    if (code[site + kFirst + kStoragePlace] > storageThis) return false;
    if (code[site + kFirst + kKeyPlace] != keyIndex) return true;
    if (code[site + kSecond] != opLoad) return false;
    uint8_t storage = code[site + kSecondOperands + kStoragePlace], key = code[site + kSecondOperands + kKeyPlace];
    return (storage <= storageFrame && key == keyIndex) || ((storage == storageFrame || storage == storageThis) && key == keyString) ||
           (storage == storageImmediate && (key == immediateString || key == immediateReal));
  }
  // The statement of a member call of a frame variable that holds a structure, with one Integer
  // literal as its argument (c.add(2)): the two Loads, the CallInstruction and the FreeObject of its
  // unused result made at once on the member function's translation, where the call's site memory
  // holds and the translation takes the call (RunSteps only). False, nothing done, for the general
  // path from the first Load.
  // Its shape, counted from the first Load's operands: that Load (a frame variable by index), the
  // second (an Integer immediate), the CallInstruction with a constant name.
  static constexpr uint32_t kMemberCallArgument = kLoadWordOperands;  // the second Load's opcode
  static constexpr uint32_t kMemberCallAt = kMemberCallArgument + kOpcodeWidth + kLoadWordOperands;
  static constexpr uint32_t kMemberCallStatement = kMemberCallAt + kOpcodeWidth + kCallConstantOperands;
  static constexpr uint32_t kMemberCallValue = kMemberCallArgument + kOpcodeWidth + kLoadValuePlace;  // the literal
  // Whether the Loads at the instruction pointer (after the first one's opcode) begin such a
  // statement: a frame variable by index, an Integer immediate, then the member call with the
  // object and one argument. No fused sequence begins with them.
  [[gnu::always_inline]] bool MemberCallWithLiteral() const { return MemberCallWithLiteralAt(m.instructionPointer); }
  [[gnu::always_inline]] bool MemberCallWithLiteralAt(uint32_t at) const {
    constexpr uint32_t kArgument = kMemberCallArgument + kOpcodeWidth, kCall = kMemberCallAt + kOpcodeWidth;
    return at <= size && size - at >= kMemberCallStatement && code[at + kStoragePlace] == storageFrame && code[at + kKeyPlace] == keyIndex &&
           code[at + kMemberCallArgument] == opLoad && code[at + kArgument + kStoragePlace] == storageImmediate &&
           code[at + kArgument + kKeyPlace] == immediateInteger && code[at + kMemberCallAt] == opCallInstruction &&
           code[at + kCall + kCallKindPlace] == callMember && CodeU32(at + kCall + kCallCountPlace) == kObjectAndOneArgument;
  }
  [[gnu::always_inline]] bool RunFusedMemberCall() {
    const uint32_t at = m.instructionPointer;
    if (size - at < kMemberCallStatement || code[at + kMemberCallAt] != opCallInstruction ||
        code[at + kMemberCallAt + kOpcodeWidth + kCallKindPlace] != callMember)
      return false;
    // The statement is made only on its function's translation.
    return m.TranslationsApply() && RunFusedMemberCallAt(at);
  }
  bool RunFusedMemberCallAt(uint32_t at);
  // With the second Load's end (the element reference's opcode) and whether its key is immediate.
  bool IndexedElement(QVTObject* holder, bool immediate, uint32_t end, const char** error);
  QVTObject* ElementStandIn(QVTObject* container, int32_t index, QVTObject* below);
  bool StoredInline(QVTObject* destination, QVTObject* source);
  bool CompareAndJump(const char** error);
  // The String literal just read (its string operand at site, the instruction pointer past it) lent
  // to the instruction after it where that one only reads it (SharedLiterals.cpp): the Store into a
  // String variable, the Compare with one, the Operate that appends it to a copy of one, the element
  // of a Hash it names, run with the site's shared String (QVTSiteCaches::Literal) as the source. True when that instruction ran
  // so (*error its error text); false, nothing done, when the literal is to be made as it is.
  bool LendLiteral(uint32_t site, const StringOperand& s, const char** error);
  // Whether the instruction at the instruction pointer is one a literal may be lent to.
  bool LendsLiteral() const {
    constexpr uint32_t kLending =
        1u << opStore | 1u << opCompare | 1u << opOperate | 1u << opIndirectElementReference;
    const int32_t next = NextOpcode();
    return next >= 0 && (kLending >> next & 1u) != 0;
  }
  // Store with the FreeObject right after it (RunSteps only): the FreeObject follows at once while
  // the machine runs on the same code. False (nothing done) when the code ends before it.
  bool StoreAndFree(const char** error) {
    uint32_t at = m.instructionPointer;
    if (size - at < kByteOperandLength || code[at + kByteOperandLength - kOpcodeWidth] != opFreeObject) return false;
    *error = Store();
    if (*error == nullptr && m.state.load(std::memory_order_relaxed) == qvtStateRunning && m.image != nullptr &&
        m.image->code == code && m.image->codeSize == size) {
      ++m.instructionPointer;
      *error = FreeObject();
    }
    return true;
  }

  // Each handler stays a function of its own, so that dispatch is a jump into it.
  const char* Dispatch(uint8_t opcode) {
    switch (opcode) {
      case opNewVariable: return NewVariable();
      case opFreeObject: return FreeObject();
      case opLoad: return Load();
      case opStore: return Store();
      case opEnterScope: return EnterScope();
      case opLeaveScope: return LeaveScope();
      case opJump: return Jump();
      case opConditionalJump: return ConditionalJump();
      case opCallInstruction: return CallInstruction();
      case opReturnInstruction: return ReturnInstruction();
      case opElementReference: return ElementReference();
      case opIndirectElementReference: return IndirectElementReference();
      case opOperate: return Operate();
      case opUnaryOperate: return UnaryOperate();
      case opCompare: return Compare();
      default: return nullptr;
    }
  }
};
