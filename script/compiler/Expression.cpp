// The expression compiler: one pass of precedence parsing that writes stack-machine code in postfix
// order. An operand is compiled, then each operator that binds more tightly than the caller's level
// has its right side compiled by a recursive call and its instruction emitted after it. Names are
// resolved here to frame slots, global or data indices, or accesses by name at run time.
#include <cstring>

#include "base/NestingGuard.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/Literals.h"
#include "script/machine/Opcodes.h"
#include "script/machine/Real.h"
#include "script/machine/ValueTypes.h"

namespace {

// Message texts for the errors returned below. Those named Head and Tail are fragments that
// ComposeMessage joins around the offending name or token; the others are returned whole through
// TextResult.
constexpr char kEndOfTextText[] = "式の解析中に行末に到達しました。";
constexpr char kUnclosedQuoteText[] = "文字列がクォーテーションで閉じられていません。";
constexpr char kUnclosedParenText[] = "'(' に対応する ')' が見つかりません。";
constexpr char kUnclosedBracketText[] = "'[' に対応する ']' が見つかりません。";
constexpr char kUnclosedBraceText[] = "'{' に対応する '}' が見つかりません。";
constexpr char kUnclosedConstantIndexText[] = "']' 閉じ括弧がありません。";
constexpr char kNoConstantElementText[] = "定数式の参照している配列要素がありません。";
constexpr char kBadConstantTypeText[] = "不正な定数型です。";
constexpr char kNoMacroResultText[] = "マクロ関数に返り値がありません。";
constexpr char kCompileNoArgumentText[] = "@compile マクロ関数に引数がありません。";
constexpr char kCompileUnclosedText[] = "@compile マクロ関数の引数が ')' 括弧で閉じられていません。";
constexpr char kCompileNotStringText[] = "@compile マクロ関数の引数が文字列型でありません。";
constexpr char kNoThisText[] = "この関数には this オブジェクトは存在しません。";
constexpr char kBadCallStorageText[] = "関数の呼び出しが不正な記憶クラスを伴っています。";
// Shared by two outcomes for an unresolved name: with kDynamicNameTail it forms a warning and
// compilation may go on, with kUndefinedNameTail it forms an error.
constexpr char kDynamicNameHead[] = "定義されていない変数名 '";
constexpr char kDynamicNameTail[] =
    "' が指定されていますが、動的に名前を解決します。this オブジェクトのメンバであれば明示してください。";
constexpr char kUndefinedNameTail[] = "' が指定されています。";
constexpr char kNotAnOperatorTail[] = "は有効な演算子ではありません。";
constexpr char kBadMemberNameText[] = "不正なメンバ名が指定されています。";
constexpr char kBadOperatorText[] = "不正な演算子です。";
constexpr char kBadArgumentSeparatorText[] = "関数の引数が、, 記号で区切られていません。";
constexpr char kTooDeepText[] = "式の入れ子が深すぎます。";

EErrorCode TextResult(const char* text) { return ErrorTextCode(text); }

// Operators and storage keywords are no longer than this; longer tokens are neither.
constexpr uint32_t kShortToken = 8;

// The storage class of a word (ASCII upper-cased, looked up in the table), 0 when it is none.
int32_t FindStorageKeyword(const QVTStrTagArray& storageClasses, const EWideString& word) {
  const uint32_t length = word.GetLength();
  // The length bound also protects the fixed buffer below: at most 8 units are copied, so the
  // zero-filled ninth always terminates the string for FindString.
  if (length == 0 || length > kShortToken) return 0;
  char16_t upper[kShortToken + 1] = {};
  for (uint32_t i = 0; i < length; ++i) {
    const char16_t unit = word.GetAt(i);
    upper[i] = unit >= u'a' && unit <= u'z' ? char16_t(unit - (u'a' - u'A')) : unit;
  }
  const int32_t found = storageClasses.FindString(upper);
  // Callers test for a result above 0, so a match at index 0 counts as no keyword, just like a
  // failed search.
  return found > 0 ? found : 0;
}

// An f64 operand: the double's bits, little-endian.
void EmitRealOperand(QVTExecutionImage* image, double value) {
  // The bits are copied out with memcpy and then split by shifts, so the byte order does not
  // depend on the host. For example 1.0 has the bits 0x3FF0000000000000 and is written as six zero
  // bytes, then F0, 3F.
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  uint8_t bytes[8];
  for (int32_t i = 0; i < 8; ++i) bytes[i] = uint8_t(bits >> (8 * i));
  image->EmitBytes(bytes, 8);
}

}  // namespace

void QVTCompiler::EmitReal(double value) { EmitRealOperand(image, value); }

namespace {

// The pieces of CompileExpression that need the compiler's emit operations.
struct ExpressionWriter {
  QVTExecutionImage& image;

  void Byte(uint8_t b) { image.EmitByte(b); }
  void Int32(int32_t v) { image.EmitUInt32(uint32_t(v)); }
  // Writes the three-byte head only. A key that takes an operand, such as immediateReal or
  // keyString, must be followed at once by that operand.
  void Load(uint8_t storage, uint8_t key) {
    const uint8_t bytes[3] = {opLoad, storage, key};
    image.EmitBytes(bytes, 3);
  }
  // A Load with an i32 operand, written in one piece.
  void Load(uint8_t storage, uint8_t key, int32_t value) {
    // The unsigned copy makes the shifts well defined for negative values: -2 is written as FE FF
    // FF FF. The operand starts 3 bytes into the instruction, which the reference bookkeeping in
    // CompileExpression depends on.
    const uint32_t v = uint32_t(value);
    const uint8_t bytes[7] = {opLoad, storage, key, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    image.EmitBytes(bytes, 7);
  }
  void Pair(uint8_t opcode, uint8_t operand) {
    const uint8_t bytes[2] = {opcode, operand};
    image.EmitBytes(bytes, 2);
  }
  void ConstRef(const EStringBase<char16_t>& text) { image.EmitConstStringRef(text); }

  // A compile-time constant as an immediate value; only Integers, Reals and Strings have one.
  EErrorCode Constant(QVTObject* object) {
    switch (object->header.type) {
      case qvtObjectInteger:
        Load(storageImmediate, immediateInteger, static_cast<QVTInteger*>(object)->value);
        return ErrSuccess;
      case qvtObjectReal:
        Load(storageImmediate, immediateReal);
        EmitRealOperand(&image, static_cast<QVTReal*>(object)->value);
        return ErrSuccess;
      case qvtObjectString:
        Load(storageImmediate, immediateString);
        image.EmitString(GetStringValueText(object));
        return ErrSuccess;
      default: return TextResult(kBadConstantTypeText);
    }
  }
};

}  // namespace

// The level is an exclusive bound: only operators with a higher precedence are consumed, and 0 is
// passed to start a fresh subexpression. A terminator is left unread for the caller; null
// terminators mean the expression runs to the end of the text. Reaching the end after an operand
// also succeeds, so callers that need a closing bracket must check for it themselves. Code emitted
// before an error is not taken back here.
EErrorCode QVTCompiler::CompileExpression(QVTSourceStream* stream, int32_t level, const char16_t* terminators) {
  if (image == nullptr) return ErrInvalidParameter;  // never initialised: nowhere to emit
  // The counter is a member, so every recursive path shares one limit: brackets, operands,
  // arguments and the separate stream of an @compile text.
  if (expressionDepth >= kMaxExpressionDepth) return TextResult(kTooDeepText);
  ENestingGuard depth(expressionDepth);
  ExpressionWriter out{*image};

  // ---- Operand ----
  if (stream->SkipSpace()) return TextResult(kEndOfTextText);
  // Read before the number is tried, because the later branches dispatch on it. They step over it
  // with GetPosition() + 1, which relies on ReadNumberLiteral leaving the position alone when it
  // finds no number.
  const char16_t next = stream->GetAt(stream->GetPosition());
  NumberLiteral number;
  if (ReadNumberLiteral(stream, &number)) {
    if (number.isReal) {
      out.Load(storageImmediate, immediateReal);
      EmitReal(number.real);
    } else {
      out.Load(storageImmediate, immediateInteger, number.integer);
    }
  } else if (next == u'"' || next == u'\'') {
    EWideString text;
    if (!ReadQuotedLiteral(stream, &text)) return TextResult(kUnclosedQuoteText);
    out.Load(storageImmediate, immediateString);
    image->EmitString(text);
  } else if (next == u'(') {
    stream->SetPosition(stream->GetPosition() + 1);
    // Parentheses emit nothing of their own. Restarting at level 0 places the inner code
    // completely before whatever operator follows the closing parenthesis.
    if (EErrorCode error = CompileExpression(stream, 0, u")")) return error;
    if (stream->IsNextCharIn(u")") == 0) return TextResult(kUnclosedParenText);
  } else if (next == u'[') {
    // A bracket in operand position indexes the automatic storage space itself, so the space is
    // loaded first and the key is computed on top of it.
    out.Load(storageAuto, keySpace);
    stream->SetPosition(stream->GetPosition() + 1);
    if (EErrorCode error = CompileExpression(stream, 0, u"]")) return error;
    if (stream->IsNextCharIn(u"]") == 0) return TextResult(kUnclosedBracketText);
    out.Byte(opIndirectElementReference);
  } else if (next == u'{') {
    stream->SetPosition(stream->GetPosition() + 1);
    // An array literal is built at run time by adding each element to an empty array: {1, 2}
    // becomes load Array, load 1, add, load 2, add. The empty literal {} is just the first load.
    out.Load(storageImmediate, immediateArray);
    if (stream->IsNextCharIn(u"}") == 0) {
      for (;;) {
        if (EErrorCode error = CompileExpression(stream, 0, u",}")) return error;
        out.Pair(opOperate, qvtOperatorAdd);
        const char16_t separator = stream->IsNextCharIn(u",}");
        if (separator == u'}') break;
        if (separator != u',') return TextResult(kUnclosedBraceText);
      }
    }
  } else {
    // The order of the tests below decides what a word means when several apply: constant,
    // function macro, @compile, unary operator, type name, storage keyword, parent, and last a
    // plain name. A constant therefore hides a local variable of the same name.
    const EWideString word = stream->GetToken(nullptr);
    const char16_t* w = word.GetBuffer() != nullptr ? word.GetBuffer() : u"";
    int32_t storage = storageAuto;
    EWideString name;
    bool nameStep = false;
    OperatorRecord unary{};
    MacroRecord* macro = nullptr;
    int32_t typeCode = -1;
    int32_t storageClass = 0;

    if (QVTObject* constant = LookupConstant(w)) {
      // Indexing into a constant array is done at compile time, one level per round, so only the
      // final element reaches the code. The constant and its elements are borrowed and not deleted
      // here, while each key is a temporary that is. If the indices stop at an array, Constant
      // refuses it.
      while (constant->header.type == qvtObjectArray && PeekNextUnit(stream) == u'[') {
        stream->SetPosition(stream->GetPosition() + 1);
        QVTObject* key = nullptr;
        if (EErrorCode error = EvaluateConstExpression(&key, stream, 0, u"]", 1)) return error;
        if (stream->IsNextCharIn(u"]") == 0) {
          delete key;
          return TextResult(kUnclosedConstantIndexText);
        }
        int32_t index = 0;
        const char* error = constant->GetElementIndex(&index, key);
        delete key;
        if (error != nullptr) return TextResult(error);
        constant = constant->GetElement(index);
        if (constant == nullptr) return TextResult(kNoConstantElementText);
      }
      if (EErrorCode error = out.Constant(constant)) return error;
    } else if ((macro = macros.Find(w)) != nullptr && macro->isFunction != 0) {
      EWideStringArray arguments;
      if (EErrorCode error = ParseMacroArguments(&arguments, stream)) return error;
      if (kExpandMacro == nullptr) return ErrNotImplemented;
      QVTObject* value = nullptr;
      // The expansion hands back a value owned by this branch, which is deleted on each path. It
      // is emitted as an immediate, so the macro leaves no call in the code.
      if (EErrorCode error = (this->*kExpandMacro)(macro, &arguments, &value)) {
        delete value;
        return error;
      }
      if (value == nullptr) return TextResult(kNoMacroResultText);
      const EErrorCode error = out.Constant(value);
      delete value;
      if (error != ErrSuccess) return error;
    } else if (CompareWideTextNoCase(w, u"@compile") == 0) {
      if (stream->IsNextCharIn(u"(") == 0) return TextResult(kCompileNoArgumentText);
      QVTObject* value = nullptr;
      if (EErrorCode error = EvaluateConstExpression(&value, stream, 0, u")", 1)) return error;
      if (stream->IsNextCharIn(u")") == 0) {
        delete value;
        return TextResult(kCompileUnclosedText);
      }
      if (value->header.type != qvtObjectString) {
        delete value;
        return TextResult(kCompileNotStringText);
      }
      // This refers to text inside value, so the stream must be given its own string before value
      // is deleted.
      const EStringBase<char16_t>& text = GetStringValueText(value);
      QVTSourceStream inner;
      inner.EStreamWideString::operator=(
          EWideString(text.GetBuffer() != nullptr ? text.GetBuffer() : u"", int32_t(text.GetLength())));
      delete value;
      // Blank text still has to leave one value for the surrounding expression, so it counts as
      // Integer 0.
      if (inner.SkipSpace()) {
        out.Load(storageImmediate, immediateInteger, 0);
      } else if (EErrorCode error = CompileExpression(&inner, 0, nullptr)) {
        return error;
      }
    } else if (RecognizeOperator(&unary, w, 1) == ErrSuccess && unary.kind == operatorUnary) {
      // Comparisons and '.' are recognised here too, but are no operand: they fall through to names.
      const int32_t code = unary.unaryCode;
      // Compiling at the unary operator's own precedence lets tighter operators join its operand
      // first; looser ones are left to the loop below, after the unary instruction.
      if (EErrorCode error = CompileExpression(stream, GetUnaryOperatorPrecedence(code), terminators)) return error;
      out.Pair(opUnaryOperate, uint8_t(code));
    } else if ((typeCode = FindTypeName(w)) >= 0) {
      // A type name loads a fresh value of that type. The key byte and operand differ by type:
      // Reference, Array and Hash need no operand, Integer, Real and String get a zero one, and
      // other types are referred to by name.
      out.Pair(opLoad, storageImmediate);
      switch (typeCode) {
        case immediateReference:
        case immediateArray:
        case immediateHash: out.Byte(uint8_t(typeCode)); break;
        case immediateInteger:
          out.Byte(immediateInteger);
          out.Int32(0);
          break;
        case immediateReal:
          out.Byte(immediateReal);
          EmitReal(0.0);
          break;
        case immediateString:
          out.Byte(immediateString);
          out.Int32(0);
          break;
        default:
          out.Byte(immediateNamed);
          out.ConstRef(word);
          break;
      }
      // With an argument, the type name acts like the left side of an assignment: the fresh value
      // is loaded, the argument is compiled, and a plain store combines them.
      if (stream->IsNextCharIn(u"(") != 0) {
        if (EErrorCode error = CompileExpression(stream, 0, u")")) return error;
        if (stream->IsNextCharIn(u")") == 0) return TextResult(kUnclosedParenText);
        out.Pair(opStore, kStorePlain);
      }
    } else if ((storageClass = FindStorageKeyword(storageClasses, word)) > 0) {
      if (storageClass == storageThis && !IsThisCapable()) return TextResult(kNoThisText);
      // A storage keyword has three forms. After a dot the name goes through the common name step
      // below with its storage fixed, a bracket indexes the space by a key computed at run time,
      // and the bare keyword loads the space itself.
      if (stream->IsNextCharIn(u".") != 0) {
        storage = storageClass;
        name = stream->GetToken(nullptr);
        nameStep = true;
      } else if (stream->IsNextCharIn(u"[") != 0) {
        out.Load(uint8_t(storageClass), keySpace);
        if (EErrorCode error = CompileExpression(stream, 0, u"]")) return error;
        if (stream->IsNextCharIn(u"]") == 0) return TextResult(kUnclosedBracketText);
        out.Byte(opIndirectElementReference);
      } else {
        out.Load(uint8_t(storageClass), keySpace);
      }
    } else if (word.Compare(u"parent") == 0 && IsThisCapable()) {
      out.Load(storageThis, keyString);
      EmitInlineString(u"parent");
    } else {
      name = word;
      nameStep = true;
    }

    if (nameStep) {
      const char16_t* n = name.GetBuffer() != nullptr ? name.GetBuffer() : u"";
      if (stream->IsNextCharIn(u"(") != 0) {
        if (storage == storageFrame || storage == storageData) return TextResult(kBadCallStorageText);
        // The object goes onto the stack ahead of the arguments and is counted with them below, so
        // this.f(1, 2) is emitted with a count of 3.
        if (storage == storageThis) out.Load(storageThis, keySpace);
        int32_t count = 0;
        if (EErrorCode error = CompileArgumentList(stream, &count)) return error;
        if (storage == storageThis) ++count;
        out.Pair(opCallInstruction, uint8_t(storage));
        out.Int32(count);
        out.ConstRef(name);
      } else {
        int32_t slot = -1;
        int32_t index = -1;
        // The i32 of "2 s 4" lies 3 bytes after the current end of the code.
        const uint32_t operand = image->GetEmitPosition() + 3;
        // Resolves a name whose storage was written out. Nothing is searched beyond that storage,
        // so a missing local falls through to the error at the end, and a member of this is left
        // to run time.
        switch (storage) {
          case storageFrame: slot = FindLocalVariable(n); break;
          case storageThis: break;
          case storageGlobal: index = AddGlobalReference(n, operand); break;
          case storageData: index = AddDataReference(n, operand); break;
          default: break;
        }
        if (storage == storageFrame && slot >= 0) {
          out.Load(storageFrame, keyIndex, slot);
        } else if (storage == storageThis) {
          if (!IsThisCapable()) return TextResult(kNoThisText);
          out.Load(storageThis, keyString);
          EmitInlineString(name);
        } else if ((storage == storageGlobal || storage == storageData) && index >= 0) {
          out.Load(uint8_t(storage), keyIndex, index);
        } else if (storage == storageAuto) {
          // Without a keyword the first match wins: local variable, global, data, extern name,
          // then member of this. A local thus hides a global of the same name.
          if ((slot = FindLocalVariable(n)) >= 0) {
            if (FindBlock(qvtBlockCatch, qvtBlockCatch, nullptr) != nullptr) {
              // Inside a Catch the frame is cut back to the handler's variables, so slots move.
              out.Load(storageFrame, keyString);
              EmitInlineString(name);
            } else {
              out.Load(storageFrame, keyIndex, slot);
            }
          } else if ((index = AddGlobalReference(n, operand)) >= 0) {
            out.Load(storageGlobal, keyIndex, index);
          } else if ((index = AddDataReference(n, operand)) >= 0) {
            out.Load(storageData, keyIndex, index);
          } else if (externNames.FindString(n) >= 0) {
            out.Load(storageGlobal, keyString);
            EmitInlineString(name);
          } else if (IsThisCapable()) {
            ComposeMessage(kDynamicNameHead, name, kDynamicNameTail);
            // ComposeMessage leaves its text in messageText, which is why its result is ignored
            // here but returned as the error in the next branch. A nonzero answer to the warning
            // stops compilation; zero accepts the run-time lookup.
            if (EErrorCode answer = OnWarning(messageText.GetBuffer(), sourceName.GetBuffer(), line)) return answer;
            out.Load(storageThis, keyString);
            EmitInlineString(name);
          } else {
            return ComposeMessage(kDynamicNameHead, name, kUndefinedNameTail);
          }
        } else {
          return ComposeMessage(kDynamicNameHead, name, kUndefinedNameTail);
        }
      }
    }
  }

  // ---- Operators, while they bind more tightly than level ----
  for (;;) {
    if (stream->SkipSpace()) return ErrSuccess;
    // Lies past the blanks, at the start of the token, so rewinding to it gives the caller the
    // whole operator or terminator again.
    const uint32_t before = stream->GetPosition();
    if (terminators != nullptr && stream->IsNextCharIn(terminators) != 0) {
      stream->SetPosition(before < stream->GetLength() ? before : stream->GetLength());
      return ErrSuccess;
    }
    // The token is looked at in place: operators are short, so only a refused one is copied.
    stream->ScanToken(static_cast<int32_t*>(nullptr));
    const uint32_t after = stream->GetPosition() < stream->GetLength() ? stream->GetPosition() : stream->GetLength();
    const uint32_t length = after - before;
    char16_t t[kShortToken + 1] = {};
    if (length <= kShortToken)
      for (uint32_t i = 0; i < length; ++i) t[i] = stream->GetAt(before + i);
    OperatorRecord record{};
    // A token too long for the buffer was not copied, so it gets a made-up nonzero code and is
    // reported like any other unknown operator.
    const EErrorCode refusal = length <= kShortToken ? RecognizeOperator(&record, t, 0) : EErrorCode(1);
    if (refusal != ErrSuccess) {
      // "=" is refused only by the answer to its warning, which is passed on.
      if (length == 1 && t[0] == u'=') return refusal;
      return ComposeMessage("", EWideString(stream->GetBuffer() + before, int32_t(length)), kNotAnOperatorTail);
    }
    const int32_t precedence = GetOperatorPrecedence(record);
    // Equal precedence stops too, which makes binary operators group to the left. In a - b - c the
    // call for b meets the second minus, rewinds and returns; this loop then emits the first
    // subtraction before taking the second, giving a, b, subtract, c, subtract.
    if (precedence <= level) {
      stream->SetPosition(before);
      return ErrSuccess;
    }
    switch (record.kind) {
      case operatorBinary:
        if (EErrorCode error = CompileExpression(stream, precedence, terminators)) return error;
        out.Pair(opOperate, uint8_t(record.binaryCode));
        break;
      case operatorMemberAccess: {
        int32_t type = EStreamWideString::tokenNone;
        const EWideString member = stream->GetToken(&type);
        if (type != EStreamWideString::tokenWord) return TextResult(kBadMemberNameText);
        if (stream->IsNextCharIn(u"(") != 0) {
          int32_t count = 0;
          if (EErrorCode error = CompileArgumentList(stream, &count)) return error;
          out.Pair(opCallInstruction, callMember);
          // The object is already on the stack beneath the arguments and counts as one of them:
          // obj.f(1) is emitted with a count of 2.
          out.Int32(count + 1);
          out.ConstRef(member);
        } else {
          out.Pair(opElementReference, keyString);
          out.ConstRef(member);
        }
        break;
      }
      case operatorElementAccess:
        // The opening bracket was consumed as the operator token and the indexed value is already
        // emitted, so only the key remains to be compiled.
        if (EErrorCode error = CompileExpression(stream, 0, u"]")) return error;
        out.Byte(opIndirectElementReference);
        if (stream->IsNextCharIn(u"]") == 0) return TextResult(kUnclosedBracketText);
        break;
      case operatorAssignment:
        // One level lower than its own precedence lets an equal assignment be taken by the right
        // side, so assignments group to the right: a = b = c becomes a, b, c, store, store.
        if (EErrorCode error = CompileExpression(stream, precedence - 1, terminators)) return error;
        // A negative code marks plain assignment; otherwise the binary operator travels in the
        // store instruction, so a compound assignment needs no separate operate instruction.
        out.Pair(opStore, record.binaryCode < 0 ? kStorePlain : uint8_t(record.binaryCode));
        break;
      case operatorComparison:
        // The right side uses the fixed level 4 rather than the operator's own precedence:
        // operators of precedence 5 and above join the right side, the rest are left to this loop.
        if (EErrorCode error = CompileExpression(stream, 4, terminators)) return error;
        out.Pair(opCompare, uint8_t(record.comparisonCode));
        break;
      default: return TextResult(kBadOperatorText);
    }
  }
}

// Expects the opening parenthesis to be consumed already and consumes the closing one itself. The
// arguments are compiled in source order, and the count leaves out any object the caller passes
// along. It is complete only on success.
EErrorCode QVTCompiler::CompileArgumentList(QVTSourceStream* stream, int32_t* count) {
  *count = 0;
  char16_t separator = stream->IsNextCharIn(u",)");
  if (separator == u')') return ErrSuccess;
  for (;;) {
    // A comma seen where an argument should start means that argument was left out. For f(1,,2)
    // the second comma is read by the check at the end of the round, a Reference fills the gap,
    // and the count ends at 3.
    if (separator == u',') {
      // An empty argument before the comma passes an unbound Reference.
      image->EmitByte(opLoad);
      image->EmitByte(storageImmediate);
      image->EmitByte(immediateReference);
      ++*count;
    } else {
      if (EErrorCode error = CompileExpression(stream, 0, u",)")) return error;
      ++*count;
      separator = stream->IsNextCharIn(u",)");
      if (separator == u')') return ErrSuccess;
      if (separator != u',') return TextResult(kBadArgumentSeparatorText);
    }
    // Looks just past a comma. A closing parenthesis here ends the list without another argument,
    // so f(1,) passes one; otherwise the result tells the next round whether its argument is
    // empty.
    separator = stream->IsNextCharIn(u",)");
    if (separator == u')') return ErrSuccess;
  }
}
