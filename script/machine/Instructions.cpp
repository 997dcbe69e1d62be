// The fifteen instructions. Dispatch reads nothing but the opcode; each handler reads its own
// operands through a reader that never passes the end of the code, and works on the value stack,
// the transfer array and the pools of the machine.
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

namespace {

const char kNoSourceStoreText[] = "ストア命令にソースオペランドが見つかりません。";
const char kNoDestinationStoreText[] = "ストア命令にデスティネーションオペランドが見つかりません。";
const char kCreateVariableText[] = "変数の作成に失敗しました。";
const char kNoThisText[] = "this オブジェクトが見つかりません。";
const char kVariableStorageText[] = "変数作成命令の記憶クラスが不正です。";
const char kBadTypeText[] = "不正な型情報です。";
const char kImmediateText[] = "即値をロードできませんでした。";
const char kBadElementText[] = "不正な要素参照です。";
const char kBadStorageText[] = "不正な記憶クラスです。";
const char kBadConstantVariableText[] = "不正な固定文字列による変数参照です";
const char kVariableMissingText[] = "変数が見つかりません。";
const char kExtendedScopeText[] = "定義されていない拡張名前空間命令を実行しようとしました。";
const char kParameterTypeText[] = "関数の呼び出しで、引数の型が不正です。";
const char kUnusedArgumentsTrace[] = "関数の引数が全て受け取られませんでした。\n";
const char kNoConditionText[] = "条件判定命令に判定フラグが指定されていません。";
const char kNoArgumentText[] = "関数呼出し命令で引数が取得できませんでした。";
const char kReturnAddressText[] = "関数の復帰アドレスが不正です。";
const char kNoReturnValueText[] = "関数の返り値を取得できませんでした。";
const char kNoElementOperandText[] = "要素参照命令にオペランドが指定されていません。";
const char kBadMemberConstantText[] = "メンバの指定が不正な固定文字列です。";
const char kBadElementKeyText[] = "不正な型による要素参照です。";
const char kNoIndirectKeyText[] = "間接要素参照命令で指標オペランドが指定されていません。";
const char kNoIndirectOperandText[] = "間接要素参照命令にオペランドが指定されていません。";
const char kNoOperateSourceText[] = "演算命令にソースオペランドが指定されていません。";
const char kNoOperateDestinationText[] = "演算命令にディステーネーションオペランドが指定されていません。";
const char kCopyFailedText[] = "演算命令でオペランドの複製に失敗しました。";
const char kNoCompareSourceText[] = "比較命令にソースオペランドが指定されていません。";
const char kNoCompareDestinationText[] = "比較命令にディステーネーションオペランドが指定されていません。";
const char kOutOfMemoryText[] = "メモリが不足しています。";

// Argument counts of member calls, the object called on counted first.
constexpr uint32_t kObjectAlone = 1;
constexpr uint32_t kObjectAndOneArgument = 2;

// A string operand: a constant of the image (null when its index names none) or units in the code.
struct StringOperand {
  bool constant = false;
  QVTString* constantString = nullptr;
  const uint8_t* units = nullptr;
  uint32_t count = 0;
};

// Fused sequences: a Load operand, an Integer immediate, a String immediate (a constant of the image
// or units in the code) or a frame variable by index or by a short inline name ...
enum FusedTermKind : uint8_t { termImmediate, termIndex, termName, termText };
struct FusedTerm {
  int32_t value = 0;  // the immediate, the index, the code position of the name's or the text's units,
                      // or the index of the constant String
  uint8_t kind = termImmediate;
  uint8_t count = 0;      // units of the name
  bool constant = false;  // a text term: the image's constant String rather than units in the code
  uint32_t site = 0;      // the position after the Load's opcode, where the name's look-up is cached
  uint32_t end = 0;       // the position after the Load
  uint32_t units = 0;     // units of an inline text
};
// ... a term, or two terms and the Operate that combines them (a copy of the first takes the result) ...
struct FusedExpression {
  FusedTerm first, second;
  uint8_t op = 0;
  bool operation = false;
  uint32_t end = 0;  // the position after it
};
// ... and what follows two expressions: a Compare and its ConditionalJump, or a Store into the first
// (a variable) and its FreeObject; with neither, an operation of the first alone pushes its result.
// A Store that adds a String immediate to a String variable (s += text, or s := s + text) appends it.
// Two variables may also be followed by a member call of the second with no arguments, a Compare
// and its ConditionalJump (k >= a.GetLength(), the test of the loop over an Array's elements), or
// by an indirect element reference (a[k]).
enum FusedTail : uint8_t { fusedNone, fusedCompareJump, fusedStore, fusedAppend, fusedLengthJump, fusedElement };
// How a decoded sequence runs in the current run of sequences, settled once per run: the Integer
// forms (with the commonest shapes that need no operation of their own apart), an operation whose
// result is pushed, or an append.
enum FusedMode : uint8_t { modeIntegers, modePush, modeAppend };
enum FusedShape : uint8_t {
  shapeNotEqual, shapeEqual, shapeLess, shapeLessEqual, shapeGreater, shapeGreaterEqual,  // by comparison code
  shapeAdd, shapeSubtract, shapeAssign, shapeAppend, shapeOther,
  shapeLength,   // an Integer variable compared with an Array's count of slots
  shapeElement,  // a Reference to an existing element of an Array pushed
  shapeArrayAppend,  // a new Integer appended to an Array (a += i % 1000)
  shapeThrough,  // the Integer forms with a source read through a Reference variable (sum += x)
};
// The most code a sequence and its decode look at, and the sites kept (a power of two).
constexpr uint32_t kFusedBytes = 64;
constexpr uint32_t kFusedSites = 1024;
// The failures to settle in a row after which a site's sequence is left to the plain Load, and the
// most visits it is then left for before it is tried again.
constexpr uint8_t kFusedFailuresBeforeSkip = 2;
constexpr uint16_t kFusedMostSkipped = 4096;
struct FusedSequence {
  uint64_t generation = 0;  // the image's code generation the decode was made under (0: none)
  uint32_t site = 0xFFFFFFFFu;
  uint32_t reach = 0;  // the end of the furthest code it read (the Jumps after it included)
  bool valid = false;  // a first expression was found
  // A decode that keeps failing to settle (its variables hold other types than it fuses) is left to
  // the plain Load for a while: the visits still to skip, and the failures in a row, which double
  // the wait up to kFusedMostSkipped.
  uint16_t skipped = 0;
  uint8_t failures = 0;
  uint8_t tail = fusedNone;
  uint8_t code = 0;  // the comparison code or the store operator
  uint8_t sense = 0;
  FusedExpression a, b;
  uint32_t next = 0;    // the position after the tail, past the Jumps found there
  uint32_t target = 0;  // the jump target, past the Jumps found there
  bool nextLoad = false, targetLoad = false;  // whether a Load stands there
  // Resolved for one run of sequences (see FusedFrame::run): where the terms' values are read (an
  // immediate's own value, a variable's or a Reference's Integer), the mode, and for an append the
  // String and its source.
  uint64_t preparedIn = 0;
  // The run in which the sequence was found to stay below the held scope (see ClearOfHeld): a run
  // holds one scope at one base however often it is held again.
  uint64_t clearIn = 0;
  uint8_t mode = modeIntegers;
  uint8_t shape = shapeOther;
  uint8_t integerShape = shapeOther;  // the shape in the Integer mode, from the decode
  bool appendSecond = false;          // an append of b's second term to its first (s := s + t)
  bool jumpWhen = false;  // the comparison's truth that takes the jump
  FusedSequence* nextEntry = nullptr;    // the table's entries for the sites at next and target
  FusedSequence* targetEntry = nullptr;
  // What a later run checks to take the settled operands over: the frame they were found in, and
  // the frame slots by index with the plain Integer or String each held (none by name or through a
  // Reference, which can lead elsewhere with the same slots).
  bool reusable = false;
  bool keep = false;  // while settling: nothing found so far rules the checks out
  uint8_t checkCount = 0;
  uint8_t checkType = 0;  // the type code and the class (dispatch table) every slot's element has
  const void* checkTable = nullptr;
  int32_t frameBase = 0;
  struct {
    uint32_t slot;
    const QVTObject* element;  // a plain Integer, or a plain String for an append
  } checks[4] = {};
  // A source term that is a Reference variable by index, resolved again by the checks: its slot,
  // the class (dispatch table) of the Reference, and the operand it gives (null: none).
  uint32_t referenceSlot = 0;
  const void* referenceTable = nullptr;
  const int32_t** referenceValue = nullptr;
  bool secondReady = false;  // b's terms were resolved too (else only a pushing a runs)
  const int32_t* operand[4] = {};  // a.first, a.second, b.first, b.second
  QVTInteger* variable = nullptr;  // a.first as a plain Integer variable, when it is one
  QVTString* destination = nullptr;
  const QVTString* sourceString = nullptr;  // the source of an append, or null for units in the code
  const uint8_t* sourceUnits = nullptr;
  uint32_t sourceCount = 0;
  // The length test and the element reference: the position of the member call's opcode (where the
  // call's resolution is remembered), and the Array the second variable holds in this run.
  uint32_t callSite = 0;
  QVTArray* array = nullptr;
  bool storeAfter = false;  // the element reference is followed by a plain Store
  // For a later run's checks: the frame slot the Array was found in and its class (dispatch table).
  bool arrayChecked = false;
  uint32_t arraySlot = 0;
  const void* arrayTable = nullptr;
};

}  // namespace

struct QVTContext::FusedSequenceTable {
  FusedSequence entries[kFusedSites];
  uint64_t runs = 0;  // the runs of sequences begun, each a number for FusedFrame::run
};

void QVTContext::DeleteFusedSequences(FusedSequenceTable* table) { delete table; }

void QVTContext::DeleteSiteCaches(QVTSiteCaches* caches) { delete caches; }

QVTSiteCaches* QVTContext::MakeSiteCaches() {
  siteCaches_.reset(new QVTSiteCaches);
  return siteCaches_.get();
}

// The instruction handlers; a friend of the machine, so the keys and scratch names stay private.
struct InstructionSet {
  QVTContext& m;
  const uint8_t* code;
  uint32_t size;
  // Set for Step's single instruction: a handler then never goes on into the next one.
  bool single = false;

  // The little-endian word at a position the caller has checked: one load on a little-endian host.
  static uint32_t WordAt(const uint8_t* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
      uint32_t word;
      std::memcpy(&word, bytes, 4);
      return word;
    } else {
      return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    }
  }
  uint32_t CodeU32(uint32_t at) const { return WordAt(code + at); }

  // Operand reads: false (and the machine's operand fault set) when the operand would run past the
  // end of the code.
  bool Fault() {
    m.operandFault_ = true;
    return false;
  }
  bool ReadByte(uint8_t* out) {
    if (m.instructionPointer >= size) return Fault();
    *out = code[m.instructionPointer++];
    return true;
  }
  bool ReadU32(uint32_t* out) {
    uint32_t ip = m.instructionPointer;
    if (ip > size || size - ip < 4) return Fault();
    *out = WordAt(code + ip);
    m.instructionPointer = ip + 4;
    return true;
  }
  bool ReadI32(int32_t* out) {
    uint32_t u;
    if (!ReadU32(&u)) return false;
    *out = int32_t(u);
    return true;
  }
  bool ReadF64(double* out) {
    uint32_t lo, hi;
    if (!ReadU32(&lo) || !ReadU32(&hi)) return false;
    uint64_t bits = uint64_t(hi) << 32 | lo;
    std::memcpy(out, &bits, sizeof bits);
    return true;
  }
  // target = position after the offset + offset, modulo 2^32 (a wild target fails at the next step).
  bool ReadOffset(uint32_t* target) {
    int32_t offset;
    if (!ReadI32(&offset)) return false;
    *target = m.instructionPointer + uint32_t(offset);
    return true;
  }
  bool ReadString(StringOperand* s) {
    uint32_t n;
    if (!ReadU32(&n)) return false;
    if (n == kConstantStringMark) {
      uint32_t index;
      if (!ReadU32(&index)) return false;
      s->constant = true;
      s->constantString = m.ConstantString(index);
      return true;
    }
    uint32_t ip = m.instructionPointer;
    if (n > (size - ip) / 2) return Fault();
    s->units = code + ip;
    s->count = n;
    m.instructionPointer = ip + 2 * n;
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
    if (site < size && size - site >= 6 && code[site] == storageFrame && code[site + 1] >= qvtObjectReference &&
        code[site + 1] <= qvtObjectString) {
      uint32_t n = CodeU32(site + 2);
      if (n != 0 && n <= kShortName && n <= (size - site - 6) / 2 && m.OwnCallsKnown()) {
        QVTObject* object = m.NewObject(code[site + 1]);
        if (object != nullptr) {
          const uint8_t* units = code + site + 6;
          m.instructionPointer = site + 6 + 2 * n;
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
      QVTObject* self = ThisObject();
      QVTStructure* structure = self != nullptr ? SafeCastToQVTStructure(self) : nullptr;
      if (structure == nullptr) {
        delete object;
        return kNoThisText;
      }
      if (const char* error = structure->SetMember(Units(m.nameScratch_), object)) return error;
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
    if (site < size && size - site >= 6 && code[site] == storageFrame && code[site + 1] == keyIndex) {
      int32_t value = int32_t(CodeU32(site + 2));
      uint32_t firstScope;
      int32_t frameBase;
      m.valueStack.FindFrame(&firstScope, &frameBase);
      int64_t slot = int64_t(frameBase) + value;
      if (value >= 0 && slot < int64_t(m.valueStack.elements.GetSize())) {
        m.instructionPointer = site + 6;
        return PushFrameVariable(m.valueStack.elements.GetAt(uint32_t(slot)));
      }
    }
    // An Integer made from the operand (a literal argument or step): LoadImmediate's own steps.
    if (site < size && size - site >= 6 && code[site] == storageImmediate && code[site + 1] == qvtObjectInteger) {
      m.instructionPointer = site + 6;
      QVTObject* object = m.NewIntegerObject(int32_t(CodeU32(site + 2)));
      if (object == nullptr) return kImmediateText;
      return m.PushObject(object);
    }
    // A filled own member of "this" by a short inline name (a member function's `this.total`), as
    // LoadAny finds it through FilledMember; anything else starts LoadAny afresh.
    if (site < size && size - site >= 2 && code[site] == storageThis && code[site + 1] == keyString) {
      char16_t name[kShortName];
      uint32_t n = 0;
      uint32_t after = site + 2;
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
    if (site < size && size - site >= 2 && code[site] == storageFrame && code[site + 1] == keyString) {
      char16_t name[kShortName];
      uint32_t n = 0;
      uint32_t after = site + 2;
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
  // The position of the structure's filled own member of that tag, found through the site's cache;
  // -1 when none is.
  int32_t FilledPositionAt(uint32_t site, const QVTStructure* structure, const char16_t* units, uint32_t count) {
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
    if (ip > size || size - ip < 4) return false;
    uint32_t n = uint32_t(code[ip]) | uint32_t(code[ip + 1]) << 8 | uint32_t(code[ip + 2]) << 16 |
                 uint32_t(code[ip + 3]) << 24;
    if (n == 0 || n > kShortName || n > (size - ip - 4) / 2) return false;
    const uint8_t* units = code + ip + 4;
    for (uint32_t i = 0; i < n; ++i) {
      out[i] = char16_t(units[2 * i] | units[2 * i + 1] << 8);
      if (out[i] == 0) return false;
    }
    *count = n;
    *after = ip + 4 + 2 * n;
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
        if (!ReadString(&s)) return nullptr;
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
      const char* error = destination->Move(&m, source);
      if (error != nullptr) delete source;
      return error;
    }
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

  // 4
  [[gnu::noinline]] const char* EnterScope() {
    // The place of the operands names the scope's code for the stack's kept records.
    uint32_t site = m.instructionPointer;
    // A block or a function's scope with a short inline name, read in place: the scratch text and
    // the scope are what the general way below makes of them. Each parameter that takes a plain
    // value of its own type is read in place too; any other is ReceiveParameter's.
    if (site <= size && size - site >= 8) {
      uint32_t n = CodeU32(site);
      char16_t* buffer = m.scopeScratch_.GetBuffer();
      int32_t parameters = n <= kShortName && n < (size - site - 8) / 2 + 1 ? int32_t(CodeU32(site + 4 + 2 * n)) : -1;
      if (parameters >= 0 && buffer != nullptr && n < m.scopeScratch_.GetCapacity()) {
        CopyShort(buffer, code + site + 4, size_t(n) * 2);
        m.scopeScratch_.SetLength(int32_t(n));
        uint32_t ip = site + 8 + 2 * n;
        m.instructionPointer = ip;
        uint64_t generation = m.image->GetCodeGeneration();
        if (!m.valueStack.ReopenNameSpaceAt(site, generation)) {
          if (const char* error = m.valueStack.EnterNameSpaceAt(site, Units(m.scopeScratch_), generation)) return error;
        }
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
    // Any negative count is the Try form (kEnterScopeHandler is the one written).
    if (n < 0) {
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

  // An Integer or String of exactly the pool's class that nothing refers to, holds or contains, with
  // no pending result and no plug-in face.
  static bool PlainValue(const QVTObject* object) {
    const QVTObjectHeader& h = object->header;
    if (h.referrerHead != nullptr || h.replacement != nullptr || h.parent != nullptr || h.pluginRecord != nullptr)
      return false;
    switch (h.type) {
      case qvtObjectInteger: return typeid(*object) == typeid(QVTInteger);
      case qvtObjectReal: return typeid(*object) == typeid(QVTReal);
      case qvtObjectString: return typeid(*object) == typeid(QVTString);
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

  // A Reference of exactly its class bound to an object that is no Reference, as the newest referrer
  // of that object, and nothing more: no owned object, index path, pending element through another
  // Reference, storage kind, plug-in face, referrer or pending result of its own. A Reference
  // parameter that takes it by Move becomes the same: bound to the same object in the same place of
  // its referrer list (the new one goes in front, the argument then leaves from behind it), with the
  // same container and key, while the argument goes back to the pool.
  static bool PlainBoundReference(const QVTObject* object) {
    const QVTObjectHeader& h = object->header;
    if (h.referrerHead != nullptr || h.replacement != nullptr || h.parent != nullptr || h.pluginRecord != nullptr ||
        typeid(*object) != typeid(QVTReference))
      return false;
    const QVTReference* r = static_cast<const QVTReference*>(object);
    const QVTObject* target = r->target;
    return target != nullptr && target->header.type != qvtObjectReference && r->ownedObject == nullptr &&
           r->linkedTo == target && target->header.referrerHead == r && r->previousReferrer == nullptr &&
           r->viaReference == nullptr && r->storageKind == qvtStorageNothing && r->indexPath.GetData() == nullptr;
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
    if (ip >= size || size - ip < 5) return false;
    uint8_t type = code[ip];
    if (type != qvtObjectInteger && type != qvtObjectReal && type != qvtObjectString && type != qvtObjectReference)
      return false;
    uint32_t n = CodeU32(ip + 1);
    char16_t* buffer = m.nameScratch_.GetBuffer();
    if (n > kShortName || n > (size - ip - 5) / 2 || buffer == nullptr || n >= m.nameScratch_.GetCapacity() ||
        !m.OwnCallsKnown())
      return false;
    QVTElementArray& transfer = m.transfer.elements;
    QVTObject* argument = transfer.GetSize() != 0 ? transfer.GetAt(0) : nullptr;
    if (argument == nullptr) return false;
    QVTObject* variable = argument;
    if (argument->header.type != type) {
      QVTObject* number = type == qvtObjectInteger || type == qvtObjectReal ? NumberThrough(argument, uint8_t(type)) : nullptr;
      if (number == nullptr) return false;
      variable = m.NewObject(type);
      if (variable == nullptr) return false;
      if (type == qvtObjectInteger)
        static_cast<QVTInteger*>(variable)->value = static_cast<QVTInteger*>(number)->value;
      else
        static_cast<QVTReal*>(variable)->value = number->header.type == qvtObjectReal
                                                     ? static_cast<QVTReal*>(number)->value
                                                     : double(static_cast<QVTInteger*>(number)->value);
    } else if (!(type == qvtObjectReference ? PlainBoundReference(argument) : PlainValue(argument))) {
      return false;
    }
    CopyShort(buffer, code + ip + 5, size_t(n) * 2);
    m.nameScratch_.SetLength(int32_t(n));
    m.instructionPointer = ip + 5 + 2 * n;
    if (transfer.GetSize() == 1)
      transfer.TakeLast();
    else
      transfer.RemoveBetween(0);
    if (variable != argument) m.DeleteObject(argument);
    if (!m.valueStack.AddTracedVariable(buffer, n, variable, error))
      *error = m.valueStack.AddVariable(Units(m.nameScratch_), variable);
    return true;
  }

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
        if (transfer.GetSize() == 1)
          transfer.TakeLast();
        else
          transfer.RemoveBetween(0);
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
    if (transfer.GetSize() == 1) {
      argument = transfer.TakeLast();
    } else if (transfer.GetSize() != 0) {
      argument = transfer.GetAt(0);
      transfer.RemoveBetween(0);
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
      // Two, as a member call with one argument has them: the first below the second.
      transfer.Append(static_cast<QVTObject*>(slots[0]));
      transfer.Append(static_cast<QVTObject*>(slots[1]));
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
    m.instructionPointer = at + 1;
    m.operandFault_ = false;
    return EnterScope();
  }

  // 8
  [[gnu::noinline]] const char* CallInstruction() {
    uint32_t site = m.instructionPointer - 1;
    uint8_t kind;
    uint32_t count;
    StringOperand name;
    // The operands read in place when they lie wholly within the code, as the reads below take them.
    uint32_t ip = m.instructionPointer;
    uint32_t length = ip <= size && size - ip >= 9 ? CodeU32(ip + 5) : 0;
    if (ip <= size && size - ip >= 9 && (length == kConstantStringMark ? size - ip >= 13 : length <= (size - ip - 9) / 2)) {
      kind = code[ip];
      count = CodeU32(ip + 1);
      if (length == kConstantStringMark) {
        name.constant = true;
        // ConstantString, written out.
        const QVTExecutionImage* image = m.image;
        uint32_t index = CodeU32(ip + 9);
        name.constantString =
            image != nullptr && index < image->constantStrings.GetSize() ? image->constantStrings.GetAt(index) : nullptr;
        m.instructionPointer = ip + 13;
      } else {
        name.units = code + ip + 9;
        name.count = length;
        m.instructionPointer = ip + 9 + 2 * length;
      }
    } else if (!ReadByte(&kind) || !ReadU32(&count) || !ReadString(&name)) {
      return nullptr;
    }
    const uint32_t operandsEnd = m.instructionPointer;
    int32_t after = NextOpcode() == opReturnInstruction ? NextOpcode(1) : -1;
    bool tail = after == kReturnTailCall, thrown = after == kReturnThrow;
    m.ClearTransfer();
    if (!tail && !thrown && MoveArguments(count)) {
      if (const char* result = nullptr; kind == callMember && m.CallRememberedMember(site, kind, &result, !single)) {
        // A structure's member function entered goes on into its scope as a plain call does.
        uint32_t next = m.instructionPointer;
        if (result != nullptr || single || next == operandsEnd) return result;
        return EnterCalledScope();
      }
      if (!ScratchOf(name, &m.nameScratch_)) return kOutOfMemoryText;
      const char* error = m.CallNamed(site, kind, Units(m.nameScratch_), m.nameScratch_.GetLength(), !single);
      if (error != nullptr || single) return error;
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
      }
    }
    if (!TextOf(name, &m.nameScratch_)) return kOutOfMemoryText;
    return m.CallByKind(kind, Units(m.nameScratch_));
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
    return result != nullptr ? m.PushObject(result) : nullptr;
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

  // Steps 4 and 5 shared by both element references.
  const char* PushElement(QVTObject* container, int32_t index, QVTObject* keyObject, bool indirect) {
    QVTObject* element = container->GetElement(index);
    bool viaReference = container->header.type == qvtObjectReference;
    if (element != nullptr) {
      QVTObject* pushed = viaReference ? m.MakeReference(element) : CopyOf(element);
      m.DeleteObject(container);
      if (pushed == nullptr) return kCopyFailedText;
      return m.PushObject(pushed);
    }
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

  // The existing element at index of an Array that container, a Reference, is bound to; null for
  // any other container or a missing element (the general path then runs).
  static QVTObject* ArrayElementOf(QVTObject* container, int32_t index) {
    if (container->header.type != qvtObjectReference) return nullptr;
    QVTObject* array = static_cast<QVTReference*>(container)->target;
    if (array == nullptr || typeid(*container) != typeid(QVTReference) || typeid(*array) != typeid(QVTArray))
      return nullptr;
    return static_cast<QVTArray*>(array)->elements.GetAt(uint32_t(index));
  }
  // The end of PushElement for a found element of a container reached through a Reference.
  const char* PushElementReference(QVTObject* container, QVTObject* element) {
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
    // Two plain Integers, the commonest case: Integer's arithmetic in place, as its Operate would.
    if (IsPlainInteger(destination) && source->header.type == qvtObjectInteger) {
      QVTInteger* integer = static_cast<QVTInteger*>(destination);
      int32_t b = static_cast<QVTInteger*>(source)->value;
      int32_t result = 0;
      if (IntegerOperation(integer->value, op, b, b != 0, &result) == nullptr) {
        integer->value = result;
        m.DeleteObject(source);
        return m.PushObject(destination);
      }
    }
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
    operand = ValueOperand(operand);
    if (operand == nullptr) return kCopyFailedText;
    if (const char* error = operand->UnaryOperate(&m, op)) {
      delete operand;
      return error;
    }
    return PushResult(operand);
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

  // ---- Fused integer sequences (RunSteps only) ----------------------------------------------------
  // The commonest runs of instructions on plain Integers, done without their temporaries: a
  // comparison and its conditional jump, a compound assignment and its FreeObject, an operation
  // whose result is pushed. They are only read here; whatever does not fit exactly (another type, a
  // Reference variable, an error, a short code) is left to the general path from the first Load on.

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

  // The shape of the sequence at a site, read from the code alone and never past limit (the end of
  // the bytes kept with it).
  static constexpr uint32_t kFusedNameUnits = 16;
  bool DecodeFusedTerm(uint32_t at, uint32_t limit, FusedTerm* term) const {
    if (at > limit || limit - at < 7 || code[at] != opLoad) return false;
    uint8_t storage = code[at + 1], key = code[at + 2];
    term->site = at + 1;
    term->count = 0;
    term->constant = false;
    term->units = 0;
    if ((storage == storageImmediate || storage == storageFrame) && key == keyIndex) {
      term->kind = storage == storageFrame ? termIndex : termImmediate;
      term->value = int32_t(CodeU32(at + 3));
      term->end = at + 7;
      return true;
    }
    if (storage == storageImmediate && key == immediateString) {
      // A String immediate: the index of a constant of the image, or its units in the code.
      uint32_t n = CodeU32(at + 3);
      term->kind = termText;
      if (n == kConstantStringMark) {
        if (limit - at < 11) return false;
        term->constant = true;
        term->value = int32_t(CodeU32(at + 7));
        term->end = at + 11;
        return true;
      }
      if (n > (limit - at - 7) / 2) return false;
      term->value = int32_t(at + 7);
      term->units = n;
      term->end = at + 7 + 2 * n;
      return true;
    }
    if (storage != storageFrame || key != keyString) return false;
    // A short inline name without a zero unit, as the short-name Load takes it.
    uint32_t n = CodeU32(at + 3);
    if (n == 0 || n > kFusedNameUnits || n > (limit - at - 7) / 2) return false;
    for (uint32_t i = 0; i < n; ++i) {
      if (code[at + 7 + 2 * i] == 0 && code[at + 8 + 2 * i] == 0) return false;
    }
    term->kind = termName;
    term->value = int32_t(at + 7);
    term->count = uint8_t(n);
    term->end = at + 7 + 2 * n;
    return true;
  }
  bool DecodeFusedExpression(uint32_t at, uint32_t limit, FusedExpression* e) const {
    if (!DecodeFusedTerm(at, limit, &e->first)) return false;
    e->end = e->first.end;
    uint32_t after = e->end;
    e->operation = DecodeFusedTerm(after, limit, &e->second) && limit - e->second.end >= 2 &&
                   code[e->second.end] == opOperate;
    if (e->operation) {
      e->op = code[e->second.end + 1];
      e->end = e->second.end + 2;
    }
    return true;
  }
  static bool HasText(const FusedExpression& e) {
    return e.first.kind == termText || (e.operation && e.second.kind == termText);
  }
  static bool IsVariable(const FusedTerm& term) { return term.kind == termIndex || term.kind == termName; }
  // Where a run goes on from pos: past up to four Jumps whose offsets lie within the code, as the run
  // loop would take them; whether a Load stands there. The end of the code read is kept in reach.
  uint32_t PastJumps(uint32_t pos, bool* load, uint32_t* reach) const {
    for (int32_t i = 0; i < 4 && pos < size && code[pos] == opJump && size - pos - 1 >= 4; ++i) {
      if (pos + 5 > *reach) *reach = pos + 5;
      pos = pos + 5 + CodeU32(pos + 1);
    }
    *load = pos < size && code[pos] == opLoad;
    if (*load && pos + 1 > *reach) *reach = pos + 1;
    return pos;
  }
  // A member call with one argument (the object) at at, wholly before limit: the position after it.
  bool MemberCallAt(uint32_t at, uint32_t limit, uint32_t* end) const {
    if (at > limit || limit - at < 10 || code[at] != opCallInstruction || code[at + 1] != callMember ||
        CodeU32(at + 2) != kObjectAlone)
      return false;
    uint32_t n = CodeU32(at + 6);
    if (n == kConstantStringMark) {
      if (limit - at < 14) return false;
      *end = at + 14;
      return true;
    }
    if (n > (limit - at - 10) / 2) return false;
    *end = at + 10 + 2 * n;
    return true;
  }
  // The entries are the table's, whose entry for the site s is.
  [[gnu::noinline]] void DecodeFusedSequence(uint32_t site, uint32_t covered, uint64_t generation,
                                             FusedSequence* entries, FusedSequence* s) const {
    s->generation = generation;
    s->site = site;
    s->reach = site + covered;
    s->tail = fusedNone;
    s->valid = false;
    s->preparedIn = 0;
    s->reusable = false;
    s->skipped = 0;
    s->failures = 0;
    uint32_t limit = site + covered;
    if (!DecodeFusedExpression(site, limit, &s->a)) return;
    bool second = DecodeFusedExpression(s->a.end, limit, &s->b);
    uint32_t at = second ? s->b.end : limit;
    if (second && limit - at >= 8 && code[at] == opCompare && code[at + 2] == opConditionalJump) {
      s->tail = fusedCompareJump;
      s->code = code[at + 1];
      s->sense = code[at + 3];
      s->next = at + 8;
      s->target = s->next + CodeU32(at + 4);
    } else if (second && !s->a.operation && IsVariable(s->a.first) && limit - at >= 3 && code[at] == opStore &&
               code[at + 2] == opFreeObject) {
      s->tail = fusedStore;
      s->code = code[at + 1];
      s->next = at + 3;
    } else if (second && !s->a.operation && !s->b.operation && s->a.first.kind == termIndex &&
               s->b.first.kind == termIndex) {
      uint32_t end = 0;
      if (MemberCallAt(at, limit, &end) && limit - end >= 8 && code[end] == opCompare &&
          code[end + 1] <= qvtCompareGreaterEqual && code[end + 2] == opConditionalJump) {
        s->tail = fusedLengthJump;
        s->callSite = at;
        s->code = code[end + 1];
        s->sense = code[end + 3];
        s->next = end + 8;
        s->target = s->next + CodeU32(end + 4);
      } else if (limit - at >= 1 && code[at] == opIndirectElementReference) {
        // With a plain Store right after it (x := a[k], the binding of the loop's variable), the
        // Store is taken along.
        s->tail = fusedElement;
        s->sense = 0;
        s->storeAfter = limit - at >= 3 && code[at + 1] == opStore && code[at + 2] == kStorePlain;
        s->next = s->storeAfter ? at + 3 : at + 1;
      }
    }
    // A String immediate only in an append to a variable: s += text, or s := s + text.
    s->appendSecond = false;
    if (s->tail == fusedStore && s->code == qvtOperatorAdd && !s->b.operation && s->b.first.kind == termText) {
      s->tail = fusedAppend;
    } else if (s->tail == fusedStore && s->code == kStorePlain && s->b.operation && s->b.op == qvtOperatorAdd &&
               IsVariable(s->b.first) && s->b.second.kind == termText) {
      s->tail = fusedAppend;
      s->appendSecond = true;
    } else if (HasText(s->a) || HasText(s->b)) {
      s->tail = fusedNone;
    }
    // A lone term with nothing after it that fits is a plain Load.
    s->valid = (s->a.operation && !HasText(s->a)) || s->tail != fusedNone;
    if (!s->valid) return;
    // A sequence that runs stands on its own bytes (and the Jumps after it); one that does not, on
    // all it looked at.
    uint32_t end = s->tail != fusedNone ? s->next : s->a.end;
    s->reach = end;
    if (s->tail == fusedNone) return;
    s->next = PastJumps(s->next, &s->nextLoad, &s->reach);
    if (s->tail == fusedCompareJump || s->tail == fusedLengthJump)
      s->target = PastJumps(s->target, &s->targetLoad, &s->reach);
    s->jumpWhen = s->sense != 0;
    s->nextEntry = &entries[s->next & (kFusedSites - 1)];
    s->targetEntry = &entries[s->target & (kFusedSites - 1)];
    // The shape of the Integer forms without operations of their own.
    s->integerShape = shapeOther;
    if (!s->a.operation && !s->b.operation) {
      if (s->tail == fusedCompareJump && s->code <= qvtCompareGreaterEqual)
        s->integerShape = s->code;
      else if (s->tail == fusedStore && s->code == qvtOperatorAdd)
        s->integerShape = shapeAdd;
      else if (s->tail == fusedStore && s->code == qvtOperatorSubtract)
        s->integerShape = shapeSubtract;
      else if (s->tail == fusedStore && s->code == kStorePlain)
        s->integerShape = shapeAssign;
    }
  }

  // A run of sequences (RunFusedSequence) runs nothing but fused sequences: the scopes, the stack
  // and the objects in it stay as they are, only Integer values and String texts change. So where a
  // sequence finds its variables is settled once per run.
  struct FusedFrame {
    uint64_t run = 0;  // the number of the run of sequences
    bool ready = false;
    int32_t base = 0;
    uint32_t stackSize = 0;          // the element count before the sequences
    void* const* slots = nullptr;    // the stack's elements
    const void* integerTable = nullptr;  // for IsPlainInteger
    const void* stringTable = nullptr;   // for IsPlainString
    // A loop body's scope whose closing is held back (see HoldLeave), and the element count it
    // began at; null when none is.
    QVTNameSpace* held = nullptr;
    uint32_t heldBase = 0;
    // The number of the run before the latest hold (0: none): what was settled in it still holds,
    // the hold and the taking back changing nothing a settled sequence reads (the loop variable is
    // read by its sequences through ResolveReferenceOperand each time).
    uint64_t heldFrom = 0;
    // The scope last taken back in this run and the place of its opening: until a handler runs,
    // only sequences have run since, which change neither the record nor who refers to its variable.
    QVTNameSpace* taken = nullptr;
    uint32_t takenAt = 0;
    // Whether the held scope is an empty block's (see HoldEmptyBlock), and the empty block last
    // taken back in this run.
    bool heldEmpty = false;
    QVTNameSpace* takenEmpty = nullptr;
  };
  // The frame variable a term names: a slot below the sequence's own temporaries (where the general
  // path finds the same object), by index or by the short-name Load's look-up with its cache for the
  // same site; null when there is none.
  // A slot by index is noted in the sequence's checks; one by name leaves the sequence to be settled
  // anew in each run.
  QVTObject* FrameElement(const FusedTerm& term, const FusedFrame& frame, FusedSequence& s) const {
    int64_t slot;
    if (term.kind == termIndex) {
      if (term.value < 0) return nullptr;
      slot = int64_t(frame.base) + term.value;
      if (s.keep && slot >= 0 && slot < int64_t(frame.stackSize) && s.checkCount < 4)
        s.checks[s.checkCount++] = {uint32_t(slot), static_cast<const QVTObject*>(frame.slots[slot])};
      else
        s.keep = false;
    } else if (term.kind == termName) {
      s.keep = false;
      char16_t name[kFusedNameUnits];
      const uint8_t* units = code + term.value;
      for (uint32_t i = 0; i < term.count; ++i) name[i] = char16_t(units[2 * i] | units[2 * i + 1] << 8);
      int32_t index;
      if (m.valueStack.FindVariableAt(term.site, &index, name, term.count) != nullptr || index < 0) return nullptr;
      slot = index;
    } else {
      return nullptr;
    }
    if (slot < 0 || slot >= int64_t(frame.stackSize)) return nullptr;
    return static_cast<QVTObject*>(frame.slots[slot]);
  }
  // Where a term's Integer value is read: an immediate's own, or a plain Integer variable's (also
  // given in *variable). A source operand (the last pushed before a Compare or a Store) is only read
  // through References, so there a Reference variable bound to an Integer gives that Integer's.
  [[gnu::always_inline]] bool ResolveTerm(const FusedTerm& term, const FusedFrame& frame, bool source,
                                          const int32_t** value, QVTInteger** variable, FusedSequence& s) const {
    *variable = nullptr;
    if (term.kind == termImmediate) {
      *value = &term.value;
      return true;
    }
    uint8_t checked = s.checkCount;
    QVTObject* element = FrameElement(term, frame, s);
    if (element == nullptr) return false;
    if (source && element->header.type == qvtObjectReference) {
      QVTObject* resolved = ResolveReference(element);
      if (resolved == nullptr || resolved->header.type != qvtObjectInteger) return false;
      *value = &static_cast<QVTInteger*>(resolved)->value;
      // A Reference can be bound elsewhere (or be another one) in the next run: a Reference of
      // exactly that class in a slot by index is resolved again by the checks of a later run.
      if (s.keep && s.checkCount == checked + 1 && s.referenceValue == nullptr &&
          typeid(*element) == typeid(QVTReference) && resolved == static_cast<QVTReference*>(element)->target) {
        s.checkCount = checked;
        s.referenceSlot = s.checks[checked].slot;
        s.referenceTable = DispatchTableOf(element);
        s.referenceValue = value;
      } else {
        s.keep = false;
      }
      return true;
    }
    if (!IsPlainInteger(element, frame.integerTable)) return false;
    *variable = static_cast<QVTInteger*>(element);
    *value = &(*variable)->value;
    return true;
  }
  [[gnu::always_inline]] bool ResolveExpression(const FusedExpression& e, const FusedFrame& frame, bool source,
                                                const int32_t** values, QVTInteger** variable,
                                                FusedSequence& s) const {
    if (!ResolveTerm(e.first, frame, source && !e.operation, &values[0], variable, s)) return false;
    QVTInteger* second;
    return !e.operation || ResolveTerm(e.second, frame, false, &values[1], &second, s);
  }
  // An append: a plain String variable and, for its source, a String immediate (the constant's or the
  // code's units) or another plain String variable. The general path appends the source's text to the
  // variable's in the same way.
  [[gnu::always_inline]] bool ResolveAppend(FusedSequence& s, const FusedFrame& frame) const {
    QVTObject* element = FrameElement(s.a.first, frame, s);
    if (!IsPlainString(element, frame.stringTable)) return false;
    // s := s + source: the same String on the left of the addition. (It adds to a copy of it, which
    // then replaces its text: the text the append gives.)
    if (s.appendSecond && FrameElement(s.b.first, frame, s) != element) return false;
    s.destination = static_cast<QVTString*>(element);
    const FusedTerm& t = s.appendSecond ? s.b.second : s.b.first;
    s.sourceString = nullptr;
    if (t.kind == termText && t.constant) {
      QVTString* constant = m.ConstantString(uint32_t(t.value));
      if (constant == nullptr || constant == element) return false;
      s.sourceString = constant;
    } else if (t.kind == termText) {
      s.sourceUnits = code + t.value;
      s.sourceCount = t.units;
    } else {
      QVTObject* source = FrameElement(t, frame, s);
      // The same String on both sides is copied first by the general path.
      if (!IsPlainString(source, frame.stringTable) || source == element) return false;
      s.sourceString = static_cast<QVTString*>(source);
    }
    return true;
  }
  [[gnu::always_inline]] void SetUpFrame(FusedFrame& frame) const {
    uint32_t firstScope;
    m.valueStack.FindFrame(&firstScope, &frame.base);
    frame.stackSize = m.valueStack.elements.GetSize();
    frame.slots = m.valueStack.elements.GetData();
    frame.integerTable = IntegerTable();
    frame.stringTable = StringTable();
    frame.ready = true;
  }
  // A Store whose source is a String variable that might be appended: s += t, or s := s + t.
  static bool AppendOfVariable(FusedSequence& s) {
    s.appendSecond = s.code == kStorePlain && s.b.operation && s.b.op == qvtOperatorAdd && IsVariable(s.b.first) &&
                     IsVariable(s.b.second);
    return s.appendSecond || (s.code == qvtOperatorAdd && !s.b.operation && IsVariable(s.b.first));
  }
  // The length test and the element reference: a plain Integer variable (the counter, or the key)
  // and a variable holding an Array of exactly that class. What the general path makes of them:
  // the key's Reference resolves to the Integer, the element reference through the Array's
  // Reference reads the slot (ArrayElementThroughReference). For the length test the member call
  // must be the one remembered for its site as Array's GetLength through a Reference, under the same
  // code and method-name tables (the call then pushes the count as an Integer, which the Compare
  // sets against the counter), with nothing left in the transfer array for the call to clear.
  bool ResolveArrayTerms(FusedSequence& s, const FusedFrame& frame) {
    bool length = s.tail == fusedLengthJump;
    QVTInteger* variable;
    if (!ResolveTerm(length ? s.a.first : s.b.first, frame, false, &s.operand[0], &variable, s)) return false;
    if (!FrameArray(length ? s.b.first : s.a.first, frame, s)) return false;
    return !length || LengthCallHolds(s);
  }
  bool LengthCallHolds(const FusedSequence& s) const {
    const QVTContext::MemberSite& slot = m.memberSites_[s.callSite % QVTContext::kCallSites];
    return m.transfer.elements.GetSize() == 0 && slot.site == s.callSite && slot.image == m.image &&
           slot.codeGeneration == m.image->GetCodeGeneration() && slot.namesGeneration == MethodNameTablesGeneration() &&
           slot.entry == nullptr && slot.throughReference && slot.arrayLength &&
           slot.objectClass == &typeid(QVTArray);
  }
  // The Array of exactly that class a term's frame variable holds, in s.array; its slot is noted for
  // the checks of later runs apart from the Integers' (a slot by name rules them out).
  bool FrameArray(const FusedTerm& term, const FusedFrame& frame, FusedSequence& s) const {
    bool keep = s.keep;
    s.keep = false;
    QVTObject* array = FrameElement(term, frame, s);
    if (array == nullptr || array->header.type != qvtObjectArray || typeid(*array) != typeid(QVTArray)) return false;
    s.array = static_cast<QVTArray*>(array);
    s.keep = keep && term.kind == termIndex;
    s.arraySlot = uint32_t(int64_t(frame.base) + term.value);
    s.arrayTable = DispatchTableOf(array);
    return true;
  }
  // An Integer added to an Array variable of exactly that class with no replacement pending: an
  // Integer immediate, or an operation of plain Integers (which the general path pushes as a new
  // pool Integer, like the immediate). The Array's Operate, reached through the Reference the Load
  // makes, appends that Integer itself and sets no replacement.
  bool ResolveArrayAppend(FusedSequence& s, const FusedFrame& frame) const {
    s.keep = true;
    s.checkCount = 0;
    s.referenceValue = nullptr;
    if (!s.b.operation && s.b.first.kind != termImmediate) return false;
    if (!FrameArray(s.a.first, frame, s) || s.array->header.replacement != nullptr) return false;
    QVTInteger* ignored;
    return ResolveExpression(s.b, frame, false, &s.operand[2], &ignored, s);
  }
  // What a later run settles the same way: the settled Integers hold (the checks of ChecksHold), the
  // Array's slot still holds the same object of the same class, and for the length test the call's
  // resolution still stands.
  void KeepArraySequence(FusedSequence& s, const FusedFrame& frame) const {
    s.reusable = s.keep;
    if (!s.reusable) return;
    s.arrayChecked = true;
    s.frameBase = frame.base;
    s.checkType = qvtObjectInteger;
    s.checkTable = frame.integerTable;
  }
  bool ArrayChecksHold(const FusedSequence& s, const FusedFrame& frame) const {
    if (s.arraySlot >= frame.stackSize || frame.slots[s.arraySlot] != s.array) return false;
    if (DispatchTableOf(s.array) != s.arrayTable || s.array->header.type != qvtObjectArray) return false;
    if (s.shape == shapeArrayAppend) return s.array->header.replacement == nullptr;
    return s.shape != shapeLength || LengthCallHolds(s);
  }
  // Settles how the sequence at site runs in this run, decoding it first when the decode kept is
  // not of this code; false when it cannot be fused here.
  bool PrepareFused(FusedSequence& s, uint32_t site, uint64_t generation, FusedFrame& frame) {
    // The decode stands while the image's code keeps the generation it was made under: every change
    // of the code or of the image takes a new one. The bytes it stands on must still be code.
    if (s.generation != generation || s.site != site || s.reach > size) {
      if (!MayBeFused(site)) return false;
      uint32_t left = size - site;
      DecodeFusedSequence(site, left < kFusedBytes ? left : kFusedBytes, generation, m.fusedSequences_->entries, &s);
    }
    if (!s.valid) return false;
    if (!frame.ready) SetUpFrame(frame);
    s.preparedIn = 0;
    s.reusable = false;
    s.arrayChecked = false;
    // A pushed operation alone is settled anew in each run: nothing to note for it.
    s.keep = s.tail != fusedNone;
    s.checkCount = 0;
    s.referenceValue = nullptr;
    if (s.tail == fusedLengthJump || s.tail == fusedElement) {
      if (!ResolveArrayTerms(s, frame)) return false;
      s.mode = modeIntegers;
      s.shape = s.tail == fusedLengthJump ? uint8_t(shapeLength) : uint8_t(shapeElement);
      s.preparedIn = frame.run;
      KeepArraySequence(s, frame);
      return true;
    }
    if (s.tail == fusedAppend) {
      if (!ResolveAppend(s, frame)) return false;
      s.mode = modeAppend;
    } else if (ResolveExpression(s.a, frame, false, &s.operand[0], &s.variable, s)) {
      QVTInteger* ignored;
      s.secondReady = s.tail != fusedNone && ResolveExpression(s.b, frame, true, &s.operand[2], &ignored, s);
      if (!s.secondReady && !s.a.operation) return false;
      s.mode = s.secondReady ? modeIntegers : modePush;
    } else if (s.tail == fusedStore && AppendOfVariable(s) && (s.checkCount = 0, s.referenceValue = nullptr, s.keep = true) &&
               ResolveAppend(s, frame)) {
      // A String variable added to another.
      s.mode = modeAppend;
    } else if (s.tail == fusedStore && s.code == qvtOperatorAdd && ResolveArrayAppend(s, frame)) {
      s.mode = modeIntegers;
      s.shape = shapeArrayAppend;
      s.preparedIn = frame.run;
      KeepArraySequence(s, frame);
      return true;
    } else {
      return false;
    }
    // The shape the run takes for it.
    s.shape = s.mode == modeAppend ? uint8_t(shapeAppend) : s.mode == modeIntegers ? s.integerShape : uint8_t(shapeOther);
    if (s.mode == modeIntegers && s.referenceValue != nullptr) s.shape = shapeThrough;
    s.preparedIn = frame.run;
    // Later runs may take it over by the checks noted (a pushed operation is settled anew).
    s.reusable = s.keep && s.mode != modePush;
    if (s.reusable) {
      s.frameBase = frame.base;
      s.checkType = s.mode == modeAppend ? qvtObjectString : qvtObjectInteger;
      s.checkTable = s.mode == modeAppend ? frame.stringTable : frame.integerTable;
    }
    return true;
  }
  // ResolveReference of the Reference variable a sequence reads through, bound to an Integer: one
  // step to its target, taken each time the sequence runs (a loop variable is bound anew in every
  // round). False when the slot holds no Reference of that class bound to an Integer.
  [[gnu::always_inline]] bool ResolveReferenceOperand(const FusedSequence& s) const {
    const QVTElementArray& elements = m.valueStack.elements;
    if (s.referenceSlot >= elements.GetSize()) return false;
    const QVTObject* reference = elements.GetAt(s.referenceSlot);
    if (reference == nullptr || reference->header.type != qvtObjectReference ||
        DispatchTableOf(reference) != s.referenceTable)
      return false;
    QVTObject* target = static_cast<const QVTReference*>(reference)->target;
    if (target == nullptr || target->header.type != qvtObjectInteger) return false;
    *s.referenceValue = &static_cast<QVTInteger*>(target)->value;
    return true;
  }
  // Whether the frame is the one the operands were settled in and its slots hold the same plain
  // values: the same objects at the same places (wherever the stack's elements now lie; the operands
  // are read in the objects), of the same class, with nothing pending.
  bool ChecksHold(const FusedSequence& s, const FusedFrame& frame) const {
    if (s.frameBase != frame.base) return false;
    // IsPlainInteger, or IsPlainString for an append.
    uint8_t type = s.checkType;
    const void* expected = s.checkTable;
    for (uint8_t i = 0; i < s.checkCount; ++i) {
      const auto& check = s.checks[i];
      if (check.slot >= frame.stackSize || frame.slots[check.slot] != check.element) return false;
      if (!HasPlainClass(*check.element, type, expected)) return false;
    }
    return !s.arrayChecked || ArrayChecksHold(s, frame);
  }

  // Runs the sequence that starts with the Load whose opcode lies just before the instruction
  // pointer, and those that follow it; false (the pointer as it was) when none fits there.
  [[gnu::always_inline]] bool RunFusedIntegers(const char** error) {
    uint32_t site = m.instructionPointer - 1;
    if (!MayBeFused(site)) return false;
    // A Load whose decode under this code found no sequence is the plain Load's at once.
    // So is one left to it for a while after failing to settle there.
    if (m.fusedSequences_ != nullptr) {
      FusedSequence& known = m.fusedSequences_->entries[site & (kFusedSites - 1)];
      if (known.site == site && known.generation == m.image->GetCodeGeneration() && known.reach <= size) {
        if (!known.valid) return false;
        if (known.skipped != 0) [[unlikely]] {
          --known.skipped;
          return false;
        }
      }
    }
    return RunFusedSequence(site, error);
  }
  // Every sequence begins with two Loads of terms, the first of an immediate or a frame variable:
  // others are told here, before the table (site holds a Load). Where the first term is by index,
  // the second Load's kind is seen too; the decode tells the rest.
  [[gnu::always_inline]] bool MayBeFused(uint32_t site) const {
    if (size - site <= 9) return true;
    if (code[site + 1] > storageFrame) return false;
    if (code[site + 2] != keyIndex) return true;
    if (code[site + 7] != opLoad) return false;
    uint8_t storage = code[site + 8], key = code[site + 9];
    return (storage <= storageFrame && key == keyIndex) || (storage == storageFrame && key == keyString) ||
           (storage == storageImmediate && key == immediateString);
  }
  // Runs the sequence at site and, while the machine keeps running, the fused sequences and Jumps
  // that follow it, as the run loop would one by one, with the scope instructions of a loop between
  // them (see RunBetween). True when the instruction pointer stands at the next instruction to run,
  // or when one of those instructions gave an error (in *error, or the operand fault set) that the
  // run loop is to finish; false, with the pointer just after the opcode of the Load at which no
  // sequence fits, when the plain Load is to run there.
  [[gnu::noinline]] bool RunFusedSequence(uint32_t site, const char** error) {
    if (m.fusedSequences_ == nullptr) {
      m.fusedSequences_.reset(new QVTContext::FusedSequenceTable);
      if (m.fusedSequences_ == nullptr) return false;
    }
    FusedFrame frame;
    bool result = RunFusedSequences(site, error, frame);
    // Whatever ends the run finds the held scope closed, as the LeaveScope left it.
    if (frame.held != nullptr) ReleaseHeld(frame);
    return result;
  }
  [[gnu::always_inline]] bool RunFusedSequences(uint32_t site, const char** error, FusedFrame& frame) {
    FusedSequence* entries = m.fusedSequences_->entries;
    const uint64_t generation = m.image->GetCodeGeneration();
    frame.run = ++m.fusedSequences_->runs;
    // The run's number, kept here too (taken again wherever anything may have changed it).
    uint64_t run = frame.run;
    QVTContext& machine = m;
    FusedSequence* entry = &entries[site & (kFusedSites - 1)];
    for (;;) {
      FusedSequence& s = *entry;
      if (s.preparedIn != run || s.site != site || (frame.held != nullptr && s.clearIn != run)) [[unlikely]] {
        if (s.preparedIn != run || s.site != site) {
          // What an earlier run settled holds when its frame and slots are still as they were; what
          // this run settled before a scope's closing was first held back, as the hold changes
          // nothing. Settled here, it is yet to be found clear of a held scope.
          s.clearIn = 0;
          bool reused = frame.heldFrom != 0 && s.preparedIn == frame.heldFrom && s.site == site && s.reusable;
          if (!reused && s.reusable && s.site == site && s.generation == generation) {
            if (!frame.ready) SetUpFrame(frame);
            reused = ChecksHold(s, frame);
          }
          if (reused)
            s.preparedIn = frame.run;
          else if (!PrepareFused(s, site, generation, frame))
            return NotSettled(s, site);
          else
            s.failures = 0;
        }
        // With a scope's closing held back, only a sequence that stays below the scope runs, as
        // found once in the run; before any other the scope is closed and the sequence settled
        // anew.
        if (frame.held != nullptr) {
          if (!ClearOfHeld(s, frame)) {
            ReleaseHeld(frame);
            run = frame.run;
            continue;
          }
          s.clearIn = frame.run;
        }
        run = frame.run;
      }
      // The comparisons end in branches of their own rather than in a value: the next site is then
      // known before the comparison is done.
      uint32_t ip;
      bool onward;
      switch (s.shape) {
        case shapeNotEqual: if (*s.operand[0] != *s.operand[2]) goto holds; goto fails;
        case shapeEqual: if (*s.operand[0] == *s.operand[2]) goto holds; goto fails;
        case shapeLess: if (*s.operand[0] < *s.operand[2]) goto holds; goto fails;
        case shapeLessEqual: if (*s.operand[0] <= *s.operand[2]) goto holds; goto fails;
        case shapeGreater: if (*s.operand[0] > *s.operand[2]) goto holds; goto fails;
        case shapeGreaterEqual: if (*s.operand[0] >= *s.operand[2]) goto holds; goto fails;
        // Store into the variable, then FreeObject of the Reference it leaves; sums wrap.
        case shapeAdd: s.variable->value = int32_t(uint32_t(s.variable->value) + uint32_t(*s.operand[2])); goto next;
        case shapeSubtract: s.variable->value = int32_t(uint32_t(s.variable->value) - uint32_t(*s.operand[2])); goto next;
        case shapeAssign: s.variable->value = *s.operand[2]; goto next;
        case shapeLength: {
          int32_t result = 0;
          ScriptComparison(*s.operand[0], s.code, int32_t(s.array->elements.GetSize()), &result);
          if (result != 0) goto holds;
          goto fails;
        }
        case shapeArrayAppend: {
          // An operation that fails is the general path's to report; an Array that cannot grow
          // drops the element, as its Operate does.
          int32_t value = *s.operand[2];
          if (s.b.operation && IntegerOperation(value, s.b.op, *s.operand[3], *s.operand[3] != 0, &value) != nullptr)
            return Unfused(site);
          QVTObject* element = m.NewIntegerObject(value);
          if (element == nullptr) return Unfused(site);
          if (s.array->elements.Append(element) < 0) delete element;
          goto next;
        }
        case shapeElement: {
          // A missing element (a pending Reference or an error) is the general path's; the stack
          // has room, so the push cannot fail.
          QVTObject* element = s.array->elements.GetAt(uint32_t(*s.operand[0]));
          QVTElementArray& stack = m.valueStack.elements;
          if (element == nullptr || stack.GetSize() >= stack.GetCapacity()) return Unfused(site);
          if (s.storeAfter) {
            // The Store's destination, the top once the Reference is popped again: done here only
            // for an unbound Reference of exactly that class with no pending element, whose Move
            // of a bound Reference cannot fail (it takes the target over and deletes the source).
            // TopObject, written out: the top above the innermost scope's base.
            const QVTNameSpace* innermost = m.valueStack.nameSpaces.Innermost();
            uint32_t count = stack.GetSize();
            QVTObject* top = count > (innermost != nullptr ? uint32_t(innermost->base) : 0u) ? stack.GetAt(count - 1) : nullptr;
            if (top == nullptr || top->header.type != qvtObjectReference || typeid(*top) != typeid(QVTReference))
              return Unfused(site);
            auto* destination = static_cast<QVTReference*>(top);
            if (destination->target != nullptr || destination->container != nullptr) return Unfused(site);
            if (element->header.type != qvtObjectReference && destination->ownedObject == nullptr &&
                destination->linkedTo == nullptr) {
              // What the Move of the element's new Reference does here: the element becomes the
              // target with the destination as its newest referrer, and the source, bound to
              // nothing else, goes back to the pool with the pool as it was.
              destination->viaReference = nullptr;
              destination->BindClear(element);
              destination->key = 0;
              goto next;
            }
            QVTObject* reference = m.MakeReference(element);
            if (reference == nullptr) return Unfused(site);
            destination->Move(&m, reference);
            goto next;
          }
          QVTObject* reference = m.MakeReference(element);
          if (reference == nullptr) return Unfused(site);
          m.PushObject(reference);
          m.instructionPointer = s.next;
          return true;
        }
        case shapeAppend: {
          // A buffer that cannot grow is the general path's to report.
          const uint8_t* units = s.sourceUnits;
          uint32_t count = s.sourceCount;
          if (s.sourceString != nullptr) {
            units = reinterpret_cast<const uint8_t*>(s.sourceString->text.GetBuffer());
            count = s.sourceString->text.GetLength();
          }
          // Room in the buffer: the units and the terminator written in place, as the append would.
          QVTWideString& text = s.destination->text;
          uint32_t length = text.GetLength();
          char16_t* buffer = text.GetBuffer();
          if (buffer != nullptr && count < text.GetCapacity() - length && count <= 4) {
            auto* to = reinterpret_cast<uint8_t*>(buffer + length);
            if (count >= 2) {
              std::memcpy(to, units, 4);
              std::memcpy(to + 2 * count - 4, units + 2 * count - 4, 4);
            } else if (count == 1) {
              std::memcpy(to, units, 2);
            }
            text.SetLength(int32_t(length + count));
          } else if (count != 0 && !AppendStringUnits(s.destination, units, count)) {
            return Unfused(site);
          }
          goto next;
        }
        case shapeThrough:
          if (!ResolveReferenceOperand(s)) return Unfused(site);
          goto general;
        default:
        general: {
          // With operations of their own, another operator, or a pushed result. An operation that
          // fails is the general path's to report.
          int32_t a = *s.operand[0];
          if (s.a.operation && IntegerOperation(a, s.a.op, *s.operand[1], *s.operand[1] != 0, &a) != nullptr)
            return Unfused(site);
          int32_t b = 0;
          bool second = s.mode == modeIntegers;
          if (second) {
            b = *s.operand[2];
            second = !s.b.operation || IntegerOperation(b, s.b.op, *s.operand[3], *s.operand[3] != 0, &b) == nullptr;
          }
          if (!second) {
            // An operation whose result is pushed: one new Integer instead of a Reference and two copies.
            if (!s.a.operation || m.valueStack.elements.GetSize() >= m.valueStack.elements.GetCapacity())
              return Unfused(site);
            QVTObject* result = m.NewIntegerObject(a);
            if (result == nullptr) return Unfused(site);
            m.PushObject(result);
            m.instructionPointer = s.a.end;
            return true;
          }
          if (s.tail == fusedCompareJump) {
            int32_t result;
            if (!ScriptComparison(a, s.code, b, &result)) return Unfused(site);
            if (result != 0) goto holds;
            goto fails;
          } else {
            int32_t value = b;
            if (s.code != kStorePlain && IntegerOperation(a, s.code, b, b != 0, &value) != nullptr)
              return Unfused(site);
            s.variable->value = value;
          }
          goto next;
        }
      }
    holds:
      if (s.jumpWhen) goto jump;
      goto next;
    fails:
      if (!s.jumpWhen) goto jump;
    next:
      ip = s.next;
      onward = s.nextLoad;
      entry = s.nextEntry;
      goto done;
    jump:
      ip = s.target;
      onward = s.targetLoad;
      entry = s.targetEntry;
    done:
      // On to the next sequence when a Load follows (past the Jumps) and the machine keeps running;
      // anything else is the run loop's.
      if (machine.state.load(std::memory_order_relaxed) != qvtStateRunning) {
        machine.instructionPointer = ip;
        return true;
      }
      if (!onward) {
        if (!RunBetween(&ip, frame, error)) return true;
        run = frame.run;
        entry = &entries[ip & (kFusedSites - 1)];
      }
      site = ip;
    }
  }
  // The scopes or the stack changed: the sequences that follow are settled anew.
  void NewRun(FusedFrame& frame) const {
    frame.ready = false;
    frame.run = ++m.fusedSequences_->runs;
    frame.heldFrom = 0;
    frame.taken = nullptr;
    frame.takenEmpty = nullptr;
  }
  // Whether the innermost scope is marked as the caller's below a call: the frame's base is then
  // the next scope's (see FindFrame).
  bool InnermostMarked() const {
    const QVTNameSpace* space = m.valueStack.nameSpaces.Innermost();
    return space != nullptr && (space->flags & QVTNameSpace::kCallBoundary) != 0;
  }
  // EnterScope of a block with the empty name and no parameters (a loop body's scope) whose record
  // its last closing left among the spares: what the handler does with it, which adds a record
  // without names at the element count and changes no object, so the run's settled operands still
  // hold. False (nothing done) for anything else, which the handler is to run.
  bool EnterEmptyBlock(uint32_t at, FusedFrame& frame) {
    uint32_t site = at + 1;
    if (size - site < 8 || CodeU32(site) != 0 || CodeU32(site + 4) != 0) return false;
    if (m.scopeScratch_.GetBuffer() == nullptr || m.scopeScratch_.GetCapacity() == 0) return false;
    bool marked = InnermostMarked();
    if (!m.valueStack.ReopenNameSpaceAt(site, m.image->GetCodeGeneration())) return false;
    m.scopeScratch_.SetLength(0);
    if (marked) NewRun(frame);
    return true;
  }
  // LeaveScope of a scope that named nothing and holds nothing: its record goes to the spares, as
  // the handler takes it, and no object changes. False (nothing done) for anything else.
  bool LeaveEmptyBlock(FusedFrame& frame) {
    if (!m.valueStack.CloseEmptyNameSpace(nullptr)) return false;
    if (InnermostMarked()) NewRun(frame);
    return true;
  }
  // The closing of a loop body's scope held back: a body opened by an EnterScope of the empty name
  // without parameters whose one variable is a plain unbound-able Reference (the For-each's loop
  // variable) and whose record the closing would keep whole (CloseTracedNameSpace). Until the same
  // EnterScope and the same NewVariable open it again, only sequences that stay below the scope run
  // (ClearOfHeld); anything else closes it first (ReleaseHeld), where the closing cannot fail and
  // does what it would have done at the LeaveScope, nothing having looked at the scope since. Taken
  // back (TakeHeldBack), the record and the variable become what the closing, the opening and the
  // NewVariable make of them. False (nothing done) for any other scope.
  [[gnu::always_inline]] bool HoldLeave(FusedFrame& frame) {
    QVTStack& stack = m.valueStack;
    QVTNameSpace* space = stack.nameSpaces.Innermost();
    if (space != nullptr && space == frame.taken && stack.HasSpareRoom() &&
        stack.elements.GetSize() == uint32_t(space->base) + 1) {
      // The scope taken back in this run, as TakeHeldBack left it: only its variable's binding
      // may have changed since (by the element reference's Store).
      const auto* reference = static_cast<const QVTReference*>(stack.elements.GetAt(uint32_t(space->base)));
      if (reference == nullptr || reference->header.referrerHead != nullptr || reference->container != nullptr ||
          reference->linkedTo != reference->target || reference->viaReference != nullptr)
        return false;
      // Held again at the same base in the same run: what the run settled, and found to stay below
      // the scope, stands.
      frame.held = space;
      frame.heldBase = uint32_t(space->base);
      return true;
    }
    if (space == nullptr || !stack.HasSpareRoom() || space->base < 0 || space->flags != 0 ||
        space->scopeName.GetLength() != 0 || space->openedAt == QVTNameSpace::kNoSite || space->openedCode == 0)
      return false;
    uint32_t base = uint32_t(space->base);
    if (stack.elements.GetSize() != base + 1 || space->GetSize() != 1 || space->tracedNames != 1) return false;
    const QVTWideString* name = space->GetName(0);
    if (name == nullptr || name->GetBuffer() == nullptr || name->GetLength() == 0 || space->GetSortedCount() != 1 ||
        space->GetSortedPosition(0) != 0)
      return false;
    if (space->keptSlots.GetSize() != 1 || space->keptSlots.GetAt(0) != nullptr || space->keptNames.GetSize() != 1 ||
        space->keptNames.GetAt(0) != nullptr)
      return false;
    const QVTObject* variable = stack.elements.GetAt(base);
    if (variable == nullptr || variable->header.type != qvtObjectReference || !ClearReference(variable)) return false;
    // Bound to an object or to nothing, in no referrer list but its target's, so that nothing the
    // held scope's neighbours do reaches it.
    const auto* reference = static_cast<const QVTReference*>(variable);
    if (reference->container != nullptr || reference->linkedTo != reference->target ||
        reference->viaReference != nullptr)
      return false;
    frame.held = space;
    frame.heldBase = base;
    frame.heldFrom = frame.run;
    frame.run = ++m.fusedSequences_->runs;
    return true;
  }
  // A Reference of exactly its class that nothing refers to, owning nothing, with no index path,
  // pending result, container or plug-in face: the pool's clearing makes it what a new one is.
  static bool ClearReference(const QVTObject* object) {
    const QVTObjectHeader& h = object->header;
    if (h.referrerHead != nullptr || h.replacement != nullptr || h.parent != nullptr || h.pluginRecord != nullptr ||
        typeid(*object) != typeid(QVTReference))
      return false;
    const auto* r = static_cast<const QVTReference*>(object);
    return r->ownedObject == nullptr && r->indexPath.GetData() == nullptr;
  }
  // The held scope closed as its LeaveScope would have closed it; the sequences after it are
  // settled anew.
  void ReleaseHeld(FusedFrame& frame) {
    frame.held = nullptr;
    if (frame.heldEmpty) {
      // As LeaveEmptyBlock closes it: nothing has changed the scope, the stack or the spares since.
      frame.heldEmpty = false;
      if (!m.valueStack.CloseEmptyNameSpace(nullptr)) m.LeaveNameSpace();
      NewRun(frame);
      return;
    }
    // The closing of such a scope cannot fail: the Reference goes back to the pool and the record,
    // with its name kept, to the spares.
    m.LeaveNameSpace();
    NewRun(frame);
  }
  // Whether a sequence stays below the held scope: settled by index alone, with every slot it
  // reads below the scope's base, and not the element reference (which works on the stack's top).
  static bool ClearOfHeld(const FusedSequence& s, const FusedFrame& frame) {
    if (!s.reusable || s.shape == shapeElement) return false;
    for (uint8_t i = 0; i < s.checkCount; ++i)
      if (s.checks[i].slot >= frame.heldBase) return false;
    if (s.referenceValue != nullptr && s.referenceSlot >= frame.heldBase) return false;
    return !s.arrayChecked || s.arraySlot < frame.heldBase;
  }
  // The EnterScope at *at and the NewVariable right after it open the held scope again: the
  // EnterScope is the one that opened it (its record the latest spare the closing would leave,
  // which the opening takes again under the same code), and the NewVariable makes a stack
  // Reference of the scope's kept name by the short path. The record and the variable are then set
  // as the three instructions leave them, *at is past the NewVariable and the sequences after it
  // are settled anew. False (nothing done) for anything else.
  [[gnu::always_inline]] bool TakeHeldBack(uint32_t* at, FusedFrame& frame) {
    QVTNameSpace* space = frame.held;
    uint32_t site = *at + 1;
    if (frame.heldEmpty) return TakeEmptyBlockBack(at, frame);
    if (space == frame.taken && *at == frame.takenAt) {
      // Taken back from here before in this run: the same code, record and name.
      auto* reference = static_cast<QVTReference*>(m.valueStack.elements.GetAt(frame.heldBase));
      reference->ClearUnowned();
      space->endOfVariables = int32_t(frame.heldBase + 1);
      frame.held = nullptr;
      *at = site + 9 + 6 + 2 * uint32_t(space->GetName(0)->GetLength());
      return true;
    }
    if (size - site < 8 || CodeU32(site) != 0 || CodeU32(site + 4) != 0 || space->openedAt != site ||
        space->openedCode != m.image->GetCodeGeneration())
      return false;
    if (m.scopeScratch_.GetBuffer() == nullptr || m.scopeScratch_.GetCapacity() == 0) return false;
    uint32_t variable = site + 9;
    if (size - site < 9 || code[site + 8] != opNewVariable || size - variable < 6 || code[variable] != storageFrame ||
        code[variable + 1] != qvtObjectReference)
      return false;
    uint32_t n = CodeU32(variable + 2);
    const QVTWideString* name = space->GetName(0);
    if (n == 0 || n > kShortName || n > (size - variable - 6) / 2 || uint32_t(name->GetLength()) != n ||
        !m.OwnCallsKnown())
      return false;
    const uint8_t* units = code + variable + 6;
    const char16_t* text = name->GetBuffer();
    for (uint32_t i = 0; i < n; ++i)
      if (text[i] != char16_t(units[2 * i] | units[2 * i + 1] << 8)) return false;
    auto* reference = static_cast<QVTReference*>(m.valueStack.elements.GetAt(frame.heldBase));
    reference->ClearUnowned();
    m.scopeScratch_.SetLength(0);
    space->flags = 0;
    space->handlerAddress = 0;
    space->tracedNames = 1;
    space->endOfVariables = int32_t(frame.heldBase + 1);
    space->mayHoldThis = IsThisName(name);
    frame.held = nullptr;
    frame.taken = space;
    frame.takenAt = *at;
    *at = variable + 6 + 2 * n;
    return true;
  }
  // The closing of an empty block's scope held back (a loop body without variables): the scope
  // LeaveEmptyBlock would close, with no flags, at the stack's top, opened under this code, the one
  // below it not marked as a caller's. Until the EnterScope that opened it comes again, only
  // sequences that stay below it run (ClearOfHeld); anything else closes it first (ReleaseHeld).
  // False (nothing done) for any other scope.
  bool HoldEmptyBlock(FusedFrame& frame) {
    QVTStack& stack = m.valueStack;
    uint32_t n = stack.nameSpaces.GetSize();
    if (n < 2 || !stack.HasSpareRoom()) return false;
    QVTNameSpace* space = stack.nameSpaces.GetAt(n - 1);
    const QVTNameSpace* below = stack.nameSpaces.GetAt(n - 2);
    if (space == nullptr || below == nullptr || space->GetSize() != 0 || space->keptNames.GetSize() != 0 ||
        space->keptSlots.GetSize() != 0 || space->base < 0 || stack.elements.GetSize() != uint32_t(space->base) ||
        space->flags != 0 || (below->flags & QVTNameSpace::kCallBoundary) != 0 ||
        space->openedAt == QVTNameSpace::kNoSite || space->openedCode == 0 ||
        space->openedCode != m.image->GetCodeGeneration())
      return false;
    frame.held = space;
    frame.heldEmpty = true;
    frame.heldBase = uint32_t(space->base);
    // Held again in the run that took it back: what the run found clear of it stands.
    if (space != frame.takenEmpty) {
      frame.heldFrom = frame.run;
      frame.run = ++m.fusedSequences_->runs;
    }
    return true;
  }
  // The EnterScope at *at opens the held empty block again: the one that opened it, which would
  // take its record back from the top of the spares where the closing would leave it, at the same
  // element count. The record is set as the closing and the opening leave it and *at is past the
  // EnterScope. False (nothing done) for anything else.
  bool TakeEmptyBlockBack(uint32_t* at, FusedFrame& frame) {
    QVTNameSpace* space = frame.held;
    uint32_t site = *at + 1;
    if (size - site < 8 || CodeU32(site) != 0 || CodeU32(site + 4) != 0 || space->openedAt != site ||
        space->openedCode != m.image->GetCodeGeneration() || m.valueStack.elements.GetSize() != frame.heldBase)
      return false;
    if (m.scopeScratch_.GetBuffer() == nullptr || m.scopeScratch_.GetCapacity() == 0) return false;
    m.scopeScratch_.SetLength(0);
    space->tracedNames = 0;
    space->mayHoldThis = false;
    frame.held = nullptr;
    frame.heldEmpty = false;
    frame.takenEmpty = space;
    *at = site + 8;
    return true;
  }
  // The instructions a loop runs between its sequences, as the run loop would run them one by one:
  // Jumps, and the handlers of the block scope's opening and closing and of a variable's creation
  // (the loop body's scope and the For-each's loop variable), and the statements of a member call
  // that RunMemberCallStatement makes on the translation. True when a Load follows at *ip and
  // the machine still runs the same code; the scopes and the stack may have changed, so the
  // sequences after it are settled in a new run. False, with the instruction pointer where the run
  // loop goes on, for anything else, after the first Load of a member-call statement that the
  // translation does not take (run by its handler), or when a handler failed (its error in *error,
  // or the operand fault set), after a bounded number of steps too.
  [[gnu::always_inline]] bool RunBetween(uint32_t* ip, FusedFrame& frame, const char** error) {
    uint32_t at = *ip;
    for (int32_t steps = 0; steps < 8; ++steps) {
      if (at >= size) break;
      uint8_t opcode = code[at];
      if (opcode == opLoad) {
        // The statement of a member call (see RunFusedMemberCall) is taken in the run's stride: it
        // changes nothing but Integer values of members, neither the stack nor the scopes, so what
        // the run settled still holds after it.
        if (MemberCallStatement(at) && frame.held == nullptr) [[unlikely]] {
          m.instructionPointer = at + 1;
          if (!RunMemberCallStatement(at, frame)) {
            // The general path from the first Load, as the run loop would take it.
            m.operandFault_ = false;
            *error = Load();
            return false;
          }
          at = m.instructionPointer;
          if (m.state.load(std::memory_order_relaxed) != qvtStateRunning) break;
          continue;
        }
        *ip = at;
        return true;
      }
      // With a scope held, a Jump or the opening that takes it back; anything else closes it first.
      if (frame.held != nullptr && opcode == opEnterScope && TakeHeldBack(&at, frame)) {
        // At the instruction after the NewVariable.
      } else if (frame.held != nullptr && opcode != opJump) {
        ReleaseHeld(frame);
        continue;
      } else if (opcode == opJump) {
        if (size - at - 1 < 4) break;
        at = at + 5 + CodeU32(at + 1);
      } else if (opcode == opEnterScope && EnterEmptyBlock(at, frame)) {
        at += 9;
      } else if (opcode == opLeaveScope && HoldEmptyBlock(frame)) {
        at += 1;
      } else if (opcode == opLeaveScope && LeaveEmptyBlock(frame)) {
        at += 1;
      } else if (opcode == opLeaveScope && HoldLeave(frame)) {
        at += 1;
      } else if (opcode == opEnterScope || opcode == opLeaveScope || opcode == opNewVariable) {
        m.instructionPointer = at + 1;
        m.operandFault_ = false;
        const char* result = opcode == opEnterScope   ? EnterScope()
                             : opcode == opLeaveScope ? LeaveScope()
                                                      : NewVariable();
        if (result != nullptr || m.operandFault_) {
          *error = result;
          return false;
        }
        // A handler that left the machine other than running, or changed its code, ends the run.
        if (m.image == nullptr || m.image->code != code || m.image->codeSize != size) return false;
        at = m.instructionPointer;
        NewRun(frame);
      } else {
        break;
      }
      if (m.state.load(std::memory_order_relaxed) != qvtStateRunning) break;
    }
    m.instructionPointer = at;
    return false;
  }
  // The sequence at site decoded but did not settle: the Load runs as it is, and after failures in
  // a row the site is left to it for a number of visits that doubles with each further failure.
  bool NotSettled(FusedSequence& s, uint32_t site) {
    if (s.valid && s.site == site) {
      if (s.failures < kFusedFailuresBeforeSkip + 10) ++s.failures;
      if (s.failures >= kFusedFailuresBeforeSkip) {
        uint32_t wait = 8u << (s.failures - kFusedFailuresBeforeSkip);
        s.skipped = uint16_t(wait < kFusedMostSkipped ? wait : kFusedMostSkipped);
      }
    }
    return Unfused(site);
  }
  // The Load at site is to run as it is.
  bool Unfused(uint32_t site) {
    m.instructionPointer = site + 1;
    return false;
  }

  // The statement of a member call of a frame variable that holds a structure, with one Integer
  // literal as its argument (c.add(2)): the two Loads, the CallInstruction and the FreeObject of its
  // unused result made at once on the member function's translation, where the call's site memory
  // holds and the translation takes the call (RunSteps only). False, nothing done, for the general
  // path from the first Load.
  [[gnu::always_inline]] bool RunFusedMemberCall() {
    const uint32_t at = m.instructionPointer;
    if (size - at < 27 || code[at + 13] != opCallInstruction || code[at + 14] != callMember) return false;
    return RunFusedMemberCallAt(at);
  }
  // Whether the Load whose opcode is at site may begin such a statement (RunFusedMemberCallAt
  // tells the rest).
  [[gnu::always_inline]] bool MemberCallStatement(uint32_t site) const {
    if (site >= size || size - site - 1 < 27) return false;
    uint16_t pair;
    std::memcpy(&pair, code + site + 14, 2);
    const uint8_t wanted[2] = {uint8_t(opCallInstruction), uint8_t(callMember)};
    uint16_t expected;
    std::memcpy(&expected, wanted, 2);
    return pair == expected;
  }
  // The member-call statement at site within a run of sequences: made again from what the run's
  // first call of it found while the run goes on (only sequences, which change Integer values and
  // String texts and neither the stack nor the scopes, and such calls, which change Integer members,
  // have run since: the slot holds the same structure with the same members), else as
  // RunFusedMemberCallAt makes it, noting what it found.
  bool RunMemberCallStatement(uint32_t site, FusedFrame& frame) {
    const uint32_t at = site + 1;
    if (m.memberStatementRun_ == frame.run && m.memberStatementSite_ == site &&
        m.valueStack.elements.GetAt(m.memberStatementSlot_) == m.memberStatement_.object &&
        m.transfer.elements.GetSize() == 0) {
      const uint32_t call = at + 13;
      const uint32_t length = CodeU32(call + 6);
      const uint32_t end = length == kConstantStringMark ? call + 14 : call + 10 + 2 * length;
      m.instructionPointer = end;
      const char* result = nullptr;
      if (m.CallRememberedMemberAgain(m.memberStatement_, int32_t(CodeU32(at + 9)), &result)) return true;
      m.instructionPointer = at;
      m.memberStatementRun_ = 0;
      return false;
    }
    m.memberStatementRun_ = 0;
    if (!RunFusedMemberCallAt(at, &m.memberStatement_, &m.memberStatementSlot_)) return false;
    m.memberStatementRun_ = frame.run;
    m.memberStatementSite_ = site;
    return true;
  }
  [[gnu::noinline]] bool RunFusedMemberCallAt(const uint32_t at, QVTMemberCallMemo* memo = nullptr,
                                              uint32_t* memoSlot = nullptr) {
    if (code[at] != storageFrame || code[at + 1] != keyIndex || code[at + 6] != opLoad ||
        code[at + 7] != storageImmediate || code[at + 8] != immediateInteger || CodeU32(at + 15) != kObjectAndOneArgument)
      return false;
    const uint32_t call = at + 13;
    const uint32_t length = CodeU32(call + 6);
    const uint64_t end = length == kConstantStringMark ? uint64_t(call) + 14 : uint64_t(call) + 10 + 2 * uint64_t(length);
    // The call's own ClearTransfer would delete what the transfer array holds.
    if (end >= size || code[end] != opFreeObject || m.transfer.elements.GetSize() != 0) return false;
    // The variable as Load finds it by index; the Reference it would push reaches the structure.
    const int32_t index = int32_t(CodeU32(at + 2));
    uint32_t firstScope;
    int32_t frameBase;
    m.valueStack.FindFrame(&firstScope, &frameBase);
    const int64_t slot = int64_t(frameBase) + index;
    if (index < 0 || slot >= int64_t(m.valueStack.elements.GetSize())) return false;
    QVTObject* element = m.valueStack.elements.GetAt(uint32_t(slot));
    if (element == nullptr || typeid(*element) != typeid(QVTStructure)) return false;
    m.instructionPointer = uint32_t(end);
    const char* result = nullptr;
    if (!m.CallRememberedMemberAtOnce(call, static_cast<QVTStructure*>(element), int32_t(CodeU32(at + 9)), &result,
                                      memo)) {
      m.instructionPointer = at;
      return false;
    }
    if (memoSlot != nullptr) *memoSlot = uint32_t(slot);
    // The result went with the FreeObject: nothing was pushed that could fail.
    return true;
  }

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
      if (const char* error = nullptr; IndexedElement(holder, &error)) return error;
    }
    return PushVariable(holder);
  }
  // With the instruction pointer after the first Load: true when it was made so (*error the push's).
  [[gnu::noinline]] bool IndexedElement(QVTObject* holder, const char** error) {
    const uint32_t keySite = m.instructionPointer + 1;
    const bool immediate = keySite < size && size - keySite >= 6 && code[keySite] == storageImmediate &&
                           code[keySite + 1] == immediateInteger;
    const uint32_t end = immediate ? keySite + 6 : FrameLoadEnd(keySite);
    if (end == 0 || end >= size || code[end] != opIndirectElementReference) return false;
    QVTObject* array = BoundTarget(holder);
    if (typeid(*array) != typeid(QVTArray)) return false;
    int32_t key;
    if (immediate) {
      key = int32_t(CodeU32(keySite + 2));
    } else {
      QVTObject* keyHolder;
      if (!FrameVariableAt(keySite, &keyHolder)) return false;
      const QVTObject* integer = BoundTarget(keyHolder);
      if (integer->header.type != qvtObjectInteger) return false;
      key = static_cast<const QVTInteger*>(integer)->value;
    }
    QVTObject* element = static_cast<QVTArray*>(array)->elements.GetAt(uint32_t(key));
    if (element == nullptr) return false;
    m.instructionPointer = end + 1;
    *error = Push(m.MakeReference(element));
    return true;
  }
  // What a Reference made to the object is bound to: the target of a Reference that has one and
  // owns nothing, else the object itself.
  static QVTObject* BoundTarget(QVTObject* object) {
    if (object->header.type != qvtObjectReference) return object;
    auto* via = static_cast<QVTReference*>(object);
    return via->target != nullptr && via->ownedObject == nullptr ? via->target : object;
  }
  // The position after the operands of a Load of a frame variable by index or by an inline name
  // whose operands start at site; 0 for anything else.
  uint32_t FrameLoadEnd(uint32_t site) const {
    if (site >= size || size - site < 6 || code[site] != storageFrame) return 0;
    if (code[site + 1] == keyIndex) return site + 6;
    if (code[site + 1] != keyString) return 0;
    uint32_t n = CodeU32(site + 2);
    return n != kConstantStringMark && n <= (size - site - 6) / 2 ? site + 6 + 2 * n : 0;
  }
  // The frame variable a Load whose operands start at site names as Load finds it (by index, or by
  // a short inline name through the stack's cache for the site); false when it is no such Load or
  // finds nothing.
  bool FrameVariableAt(uint32_t site, QVTObject** variable) {
    if (site >= size || size - site < 6 || code[site] != storageFrame) return false;
    if (code[site + 1] == keyIndex) {
      int32_t value = int32_t(CodeU32(site + 2));
      uint32_t firstScope;
      int32_t frameBase;
      m.valueStack.FindFrame(&firstScope, &frameBase);
      int64_t slot = int64_t(frameBase) + value;
      if (value < 0 || slot >= int64_t(m.valueStack.elements.GetSize())) return false;
      *variable = m.valueStack.elements.GetAt(uint32_t(slot));
      return *variable != nullptr;
    }
    if (code[site + 1] != keyString) return false;
    char16_t name[kShortName];
    uint32_t n = 0, after;
    const uint32_t ip = m.instructionPointer;
    m.instructionPointer = site + 2;
    bool shortName = InlineShortName(name, &n, &after);
    m.instructionPointer = ip;
    int32_t index;
    if (!shortName || m.valueStack.FindVariableAt(site, &index, name, n) != nullptr) return false;
    *variable = m.valueStack.GetElement(index);
    return *variable != nullptr;
  }

  // Compare with the ConditionalJump right after it (RunSteps only): the comparison as Compare does
  // it, its result tested at once instead of pushed as an Integer and popped again. False (nothing
  // done) when the jump's operands would run past the end of the code.
  [[gnu::noinline]] bool CompareAndJump(const char** error) {
    uint32_t at = m.instructionPointer;
    if (size - at < 7 || code[at + 1] != opConditionalJump) return false;
    uint8_t op = code[at];
    m.instructionPointer = at + 1;
    int32_t result = 0;
    *error = CompareOperands(op, &result);
    if (*error != nullptr) return true;
    // A comparison that left the machine other than running, or changed its code, ends the step as
    // Compare would.
    if (m.state.load(std::memory_order_relaxed) != qvtStateRunning || m.image == nullptr || m.image->code != code ||
        m.image->codeSize != size) {
      *error = Push(m.NewIntegerObject(result));
      return true;
    }
    // The ConditionalJump on an Integer: taken when its sense matches the result's truth.
    uint32_t next = at + 7;
    uint32_t target = next + CodeU32(at + 3);
    m.instructionPointer = (code[at + 2] != 0) == (result != 0) ? target : next;
    return true;
  }

  // Store with the FreeObject right after it (RunSteps only): the FreeObject follows at once while
  // the machine runs on the same code. False (nothing done) when the code ends before it.
  bool StoreAndFree(const char** error) {
    uint32_t at = m.instructionPointer;
    if (size - at < 2 || code[at + 1] != opFreeObject) return false;
    *error = Store();
    if (*error == nullptr && m.state.load(std::memory_order_relaxed) == qvtStateRunning && m.image != nullptr &&
        m.image->code == code && m.image->codeSize == size) {
      ++m.instructionPointer;
      *error = FreeObject();
    }
    return true;
  }

  // The operands of the instruction whose opcode was read (the instruction pointer is past it), read
  // as the handlers read them, for the translation of functions; false when they run past the end of
  // the code, an opcode is unknown or an EnterScope declares more parameters than are kept.
  bool Decode(QVTDecodedInstruction* out) {
    auto text = [this](QVTDecodedInstruction::Text* t) {
      StringOperand s;
      if (!ReadString(&s)) return false;
      t->constant = s.constant;
      t->constantString = s.constantString;
      t->units = s.units;
      t->count = s.count;
      return true;
    };
    switch (out->opcode) {
      case opNewVariable:
        if (!ReadByte(&out->first) || !ReadByte(&out->second)) return false;
        if (out->second == qvtObjectOther && !text(&out->typeName)) return false;
        if (!text(&out->text)) return false;
        break;
      case opFreeObject:
      case opLeaveScope:
      case opIndirectElementReference: break;
      case opLoad:
        if (!ReadByte(&out->first) || !ReadByte(&out->second)) return false;
        if (out->first == storageImmediate) {
          switch (out->second) {
            case immediateNamed: if (!text(&out->typeName)) return false; break;
            case immediateInteger: if (!ReadI32(&out->value)) return false; break;
            case immediateReal: if (!ReadF64(&out->real)) return false; break;
            case immediateString: if (!text(&out->text)) return false; break;
            default: break;
          }
        } else if (out->second == keyIndex) {
          if (!ReadI32(&out->value)) return false;
        } else if (out->second == keyString) {
          if (!text(&out->text)) return false;
        }
        break;
      case opStore:
      case opConditionalJump:
      case opReturnInstruction:
      case opOperate:
      case opUnaryOperate:
      case opCompare:
        if (!ReadByte(&out->first)) return false;
        if (out->opcode == opConditionalJump && !ReadOffset(&out->target)) return false;
        break;
      case opEnterScope: {
        if (!text(&out->text) || !ReadI32(&out->value)) return false;
        if (out->value < 0) {
          if (!ReadByte(&out->first)) return false;
          if (out->first == 0 && !ReadOffset(&out->target)) return false;
          break;
        }
        if (uint32_t(out->value) > QVTDecodedInstruction::kMaxParameters) return false;
        for (int32_t i = 0; i < out->value; ++i) {
          QVTDecodedInstruction::Parameter& p = out->parameters[i];
          if (!ReadByte(&p.type)) return false;
          if (p.type == qvtObjectOther && !text(&p.typeName)) return false;
          if (!text(&p.name)) return false;
        }
        out->parameterCount = uint32_t(out->value);
        break;
      }
      case opJump:
        if (!ReadOffset(&out->target)) return false;
        break;
      case opCallInstruction: {
        uint32_t count;
        if (!ReadByte(&out->first) || !ReadU32(&count) || !text(&out->text)) return false;
        out->value = int32_t(count);
        break;
      }
      case opElementReference:
        if (!ReadByte(&out->first)) return false;
        if (out->first == keyIndex && !ReadI32(&out->value)) return false;
        if (out->first == keyString && !text(&out->text)) return false;
        break;
      default: return false;
    }
    out->next = m.instructionPointer;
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

const char* QVTContext::RunSteps() {
  // Step's own checks, in its order, with the handler called in place: one switch over the opcode,
  // the fused forms first (while fastPaths is on), each falling back to the plain handler when it
  // does not fit.
  while (state.load(std::memory_order_relaxed) == qvtStateRunning) {
    const QVTExecutionImage* running = image;
    if (running == nullptr || instructionPointer >= running->codeSize) return Step();
    uint8_t opcode = running->code[instructionPointer];
    if (opcode >= kOpcodeCount) return Step();
    ++instructionPointer;
    InstructionSet set{*this, running->code, running->codeSize};
    operandFault_ = false;
    const char* error = nullptr;
    switch (opcode) {
      case opNewVariable: error = set.NewVariable(); break;
      case opFreeObject: error = set.FreeObject(); break;
      case opLoad:
        if (fastPaths && set.RunFusedIntegers(&error)) {
          if (error == nullptr && !operandFault_) continue;
          break;
        }
        if (fastPaths && set.RunFusedMemberCall()) continue;
        error = set.Load();
        break;
      case opStore:
        if (!fastPaths || !set.StoreAndFree(&error)) error = set.Store();
        break;
      case opEnterScope: error = set.EnterScope(); break;
      case opLeaveScope: error = set.LeaveScope(); break;
      case opJump:
        // A Jump whose offset lies within the code is only its new position.
        if (set.size - instructionPointer >= 4) {
          instructionPointer += 4 + set.CodeU32(instructionPointer);
          continue;
        }
        error = set.Jump();
        break;
      case opConditionalJump: error = set.ConditionalJump(); break;
      case opCallInstruction: error = set.CallInstruction(); break;
      case opReturnInstruction: error = set.ReturnInstruction(); break;
      case opElementReference: error = set.ElementReference(); break;
      case opIndirectElementReference: error = set.IndirectElementReference(); break;
      case opOperate: error = set.Operate(); break;
      case opUnaryOperate: error = set.UnaryOperate(); break;
      case opCompare:
        if (!fastPaths || !set.CompareAndJump(&error)) error = set.Compare();
        break;
      default: break;
    }
    if (operandFault_ || error != nullptr) {
      if (const char* unhandled = FinishStep(error)) return unhandled;
    }
  }
  return nullptr;
}

bool QVTContext::DecodeInstruction(uint32_t at, QVTDecodedInstruction* out) {
  if (image == nullptr || image->code == nullptr || at >= image->codeSize) return false;
  const uint32_t ip = instructionPointer;
  const bool fault = operandFault_;
  InstructionSet set{*this, image->code, image->codeSize, true};
  *out = QVTDecodedInstruction();
  out->opcode = image->code[at];
  out->at = at;
  instructionPointer = at + 1;
  bool decoded = set.Decode(out);
  instructionPointer = ip;
  operandFault_ = fault;
  return decoded;
}

const char* QVTContext::RunInstruction(uint8_t opcode) {
  InstructionSet set{*this, image->code, image->codeSize, true};
  return set.Dispatch(opcode);
}
