// The constant evaluator: an expression read from a source stream is computed on script objects while
// compiling. Every operator and member function is the objects' own, run with the compiler's embedded
// machine, so a compile-time value is what the same operation gives when the program runs.
#include "base/NestingGuard.h"
#include "base/TextCodec.h"
#include "script/compiler/Compiler.h"
#include "script/compiler/Literals.h"
#include "script/machine/Array.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/ValueTypes.h"

namespace {

// Messages of fixed wording; those that quote a symbol from the source are put together by
// ComposeMessage instead.
constexpr char kEndOfTextText[] = "定数式の解析中に行末に到達しました。";
constexpr char kUnclosedQuoteText[] = "文字列がクォーテーションで閉じられていません。";
constexpr char kUnclosedBracketText[] = "'(' に対応する ')' が見つかりません。";
constexpr char kUnclosedBraceText[] = "'{' に対応する '}' が見つかりません。";
constexpr char kNoMacroResultText[] = "マクロ関数に返り値がありません。";
constexpr char kUnusableTypeText[] = "定数式で使用できない型のオブジェクトを構築しようとしています。";
constexpr char kUnclosedConstructionText[] = "'(' に対応する ')' が見つかりませんでした。";
constexpr char kNoOperatorText[] = "演算子が指定されていません。";
constexpr char kBadOperatorText[] = "不正な演算子です。";
constexpr char kNoMemberArgumentsText[] = "メンバ関数の引数が指定されていません。";
constexpr char kUnclosedMemberArgumentsText[] = "メンバ関数の引数が ')' で閉じられていません。";
constexpr char kNoMemberResultText[] = "メンバ関数が値を返しませんでした。";
constexpr char kIndexOutOfRangeText[] = "配列の指標が範囲を超えています。";
constexpr char kTooDeepText[] = "式の入れ子が深すぎます。";
constexpr char kOutOfMemoryText[] = "メモリが不足しています。";

// Also carries the texts returned by the script objects' own operations, which give null on
// success and a message on failure.
EErrorCode TextResult(const char* text) { return ErrorTextCode(text); }

// An operation's replacement result (a changed type) takes the object's place.
QVTObject* TakeOverReplacement(QVTObject* object) {
  // Null means the operation changed the object in place. Otherwise the old object is deleted
  // here, so a caller must go on with the returned pointer, as in value =
  // TakeOverReplacement(value).
  if (QVTObject* replacement = object->TakeReplacement()) {
    delete object;
    return replacement;
  }
  return object;
}

// A Reference gives way to a duplicate of the value it refers to; other objects stay.
QVTObject* DetachValue(QVTObject* object) {
  if (object == nullptr || object->header.type != qvtObjectReference) return object;
  // A Reference that resolves to nothing, or whose target cannot be duplicated, is handed back
  // unchanged. The copy is therefore made before the Reference is deleted, and the caller still
  // owns exactly one object whichever way this ends.
  QVTObject* target = ResolveReference(object);
  if (target == nullptr) return object;
  QVTObject* copy = target->Duplicate();
  if (copy == nullptr) return object;
  delete object;
  return copy;
}

// The target is not copied. The evaluator deletes the Reference when it is done with it, while the
// target stays with its owner, for instance the table of constants.
QVTObject* NewReferenceTo(QVTObject* target) {
  auto* reference = new QVTReference;
  reference->SetTarget(target, nullptr);
  return reference;
}

bool IsCompileWord(const EWideString& word) { return CompareWideTextNoCase(word.GetBuffer(), u"@compile") == 0; }
bool IsDefinedWord(const EWideString& word) { return CompareWideTextNoCase(word.GetBuffer(), u"@isdefined") == 0; }

// A source stream of its own over a String's text.
void SetStreamText(QVTSourceStream* stream, const EStringBase<char16_t>& text) {
  // An empty String may have a null buffer, so an empty literal is passed in its place.
  stream->EStreamWideString::operator=(EWideString(text.GetBuffer() != nullptr ? text.GetBuffer() : u"",
                                                   int32_t(text.GetLength())));
}

}  // namespace

// The text is kept in the member messageText, and the returned code stands for that text. The next
// composed message replaces it, so a caller that wants to keep an earlier one must copy it first,
// as CompileIf does. An empty name is left out of the message.
EErrorCode QVTCompiler::ComposeMessage(const char* head, const EStringBase<char16_t>& name, const char* tail) {
  EString text(head);
  if (name.GetLength() != 0) text += EString(name.GetBuffer(), int32_t(name.GetLength()));
  text += EString(tail);
  messageText = text;
  return MessageResult();
}

// Reads one operand, then applies operators as long as their precedence is above level; each right
// operand comes from a recursive call at the operator's own precedence. In 10 - 3 - 2 the inner
// call reads 3, meets a second minus that is not above its level and gives back 3, so the outer
// call computes 7 and then 5. On success the caller owns *result; on failure it stays null.
// terminators lists units that end the expression and are left unread for the caller.
EErrorCode QVTCompiler::EvaluateConstExpression(QVTObject** result, QVTSourceStream* stream, int32_t level,
                                                const char16_t* terminators, uint8_t constantOnly) {
  *result = nullptr;
  // Brackets, array elements, unary operands, right operands and @compile texts all recurse into
  // this function, so the depth limit is what keeps deeply nested source from exhausting the
  // native stack.
  if (expressionDepth >= kMaxExpressionDepth) return TextResult(kTooDeepText);
  ENestingGuard depth(expressionDepth);
  QVTContext* machine = &evalMachine;
  QVTObject* value = nullptr;

  // ---- Operand ----
  if (stream->SkipSpace()) return TextResult(kEndOfTextText);
  NumberLiteral number;
  // Taken before a number is tried, because reading a literal may move the position. The later
  // branches choose the kind of operand by this unit.
  const char16_t next = stream->GetAt(stream->GetPosition());
  if (ReadNumberLiteral(stream, &number)) {
    if (number.isReal)
      value = new QVTReal(number.real);
    else
      value = new QVTInteger(number.integer);
  } else if (next == u'"' || next == u'\'') {
    EWideString text;
    if (!ReadQuotedLiteral(stream, &text)) return TextResult(kUnclosedQuoteText);
    value = new QVTString(text.GetBuffer(), text.GetLength());
  } else if (next == u'(') {
    // Inside the brackets the level starts again at 0, so (1 + 2) * 3 adds first. The inner call
    // stops in front of the closing bracket, which is consumed here. constantOnly is passed on, so
    // an assignment may stand in brackets where the caller permits one.
    stream->SetPosition(stream->GetPosition() + 1);
    if (EErrorCode error = EvaluateConstExpression(&value, stream, 0, u")", constantOnly)) return error;
    if (stream->IsNextCharIn(u")") == 0) {
      delete value;
      return TextResult(kUnclosedBracketText);
    }
  } else if (next == u'{') {
    stream->SetPosition(stream->GetPosition() + 1);
    auto* array = new QVTArray;
    // An immediate closing brace gives an empty array and skips the element loop.
    if (stream->IsNextCharIn(u"}") == 0) {
      for (;;) {
        QVTObject* element = nullptr;
        if (EErrorCode error = EvaluateConstExpression(&element, stream, 0, u",}", 1)) {
          delete array;
          return error;
        }
        // Once the add succeeds the element belongs to the operation and is not deleted here;
        // after a failure it is still ours. The other Operate and Move calls below follow the same
        // rule for their right operand.
        if (const char* error = array->Operate(machine, qvtOperatorAdd, element)) {
          delete element;
          delete array;
          return TextResult(error);
        }
        // For {1,2} the comma after 1 starts another round and the brace after 2 ends the loop.
        // Anything else, including the end of the text, counts as an unclosed brace.
        const char16_t separator = stream->IsNextCharIn(u",}");
        if (separator == u'}') break;
        if (separator != u',') {
          delete array;
          return TextResult(kUnclosedBraceText);
        }
      }
    }
    value = array;
  } else {
    // A word is tried in a fixed order: constant, function macro, @compile or @isdefined, unary
    // operator, type name. An earlier meaning hides a later one, so a constant with the name of a
    // type is read as the constant.
    const EWideString word = stream->GetToken(nullptr);
    const char16_t* w = word.GetBuffer() != nullptr ? word.GetBuffer() : u"";
    OperatorRecord unary{};
    MacroRecord* macro = nullptr;
    int32_t typeCode = -1;
    if (QVTObject* constant = LookupConstant(w)) {
      // A Reference rather than a copy, so that an assignment, where allowed, reaches the constant
      // itself. Operations that must leave the constant alone detach the value first.
      value = NewReferenceTo(constant);
    } else if ((macro = macros.Find(w)) != nullptr && macro->isFunction != 0) {
      EWideStringArray arguments;
      if (EErrorCode error = ParseMacroArguments(&arguments, stream)) return error;
      if (kExpandMacro == nullptr) return ErrNotImplemented;
      if (EErrorCode error = (this->*kExpandMacro)(macro, &arguments, &value)) {
        // An expansion that fails may already have set value, so it is deleted here too.
        delete value;
        return error;
      }
      if (value == nullptr) return TextResult(kNoMacroResultText);
    } else if (IsCompileWord(word) || IsDefinedWord(word)) {
      if (stream->IsNextCharIn(u"(") == 0) return ComposeMessage("", word, " マクロ関数に引数がありません。");
      QVTObject* argument = nullptr;
      if (EErrorCode error = EvaluateConstExpression(&argument, stream, 0, u")", 1)) return error;
      if (stream->IsNextCharIn(u")") == 0) {
        delete argument;
        return ComposeMessage("", word, " マクロ関数の引数が ')' 括弧で閉じられていません。");
      }
      // The argument was evaluated constant-only, so the name of a constant that holds a String
      // has already become a String of its own and passes this test.
      if (argument->header.type != qvtObjectString) {
        delete argument;
        return ComposeMessage("", word, " マクロ関数の引数が文字列型でありません。");
      }
      const EStringBase<char16_t>& text = GetStringValueText(argument);
      // @compile evaluates the String as an expression in a stream of its own, up to the end of
      // that text: @compile("1 + 2") gives 3 and a blank text gives Integer 0. The argument is
      // deleted afterwards in both outcomes.
      if (IsCompileWord(word)) {
        QVTSourceStream inner;
        SetStreamText(&inner, text);
        EErrorCode error = ErrSuccess;
        if (inner.SkipSpace())
          value = new QVTInteger(0);
        else
          error = EvaluateConstExpression(&value, &inner, 0, nullptr, 1);
        delete argument;
        if (error != ErrSuccess) return error;
      } else {
        // The name is copied because text refers into the argument, which is deleted two lines
        // below.
        const EWideString name(text.GetBuffer() != nullptr ? text.GetBuffer() : u"", int32_t(text.GetLength()));
        const char16_t* n = name.GetBuffer() != nullptr ? name.GetBuffer() : u"";
        delete argument;
        bool inSymbols = false;
        symbols.Search(name, false, &inSymbols);
        // The number says which table knows the name, and the first match wins: 2 symbols, 1
        // constant, 3 type, 4 local variable, 5 global or extern variable, 6 data; 0 means none.
        // image is tested because a compiler that was not initialised, as used for Calculate, can
        // come here.
        int32_t answer = 0;
        if (inSymbols)
          answer = 2;
        else if (LookupConstant(n) != nullptr)
          answer = 1;
        else if (FindTypeName(n) >= 0)
          answer = 3;
        else if (FindLocalVariable(n) >= 0)
          answer = 4;
        else if (image != nullptr && image->globalDeclarations.names.FindString(n) >= 0)
          answer = 5;
        else if (image != nullptr && image->dataSpace.names.FindString(n) >= 0)
          answer = 6;
        else if (externNames.FindString(n) >= 0)
          answer = 5;
        value = new QVTInteger(answer);
      }
    } else if (RecognizeOperator(&unary, w, 1) == ErrSuccess && unary.kind == operatorUnary) {
      // The operand takes in the operators that bind more tightly than this unary one. It is
      // evaluated constant-only, so a named constant arrives as a copy and the operation does not
      // change the constant.
      const int32_t code = unary.unaryCode;
      if (EErrorCode error =
              EvaluateConstExpression(&value, stream, GetUnaryOperatorPrecedence(code), terminators, 1))
        return error;
      if (const char* error = value->UnaryOperate(machine, code)) {
        delete value;
        return TextResult(error);
      }
      value = TakeOverReplacement(value);
    } else if ((typeCode = FindTypeName(w)) >= 0) {
      // The bracketed initial value is optional: Integer alone gives 0, and Integer(5) starts at 0
      // and then has 5 moved into it. Types other than these four are refused.
      switch (typeCode) {
        case qvtObjectInteger: value = new QVTInteger(0); break;
        case qvtObjectReal: value = new QVTReal(0.0); break;
        case qvtObjectString: value = new QVTString; break;
        case qvtObjectArray: value = new QVTArray; break;
        default: return TextResult(kUnusableTypeText);
      }
      if (stream->IsNextCharIn(u"(") != 0) {
        QVTObject* initial = nullptr;
        if (EErrorCode error = EvaluateConstExpression(&initial, stream, 0, u")", 1)) {
          delete value;
          return error;
        }
        if (stream->IsNextCharIn(u")") == 0) {
          delete initial;
          delete value;
          return TextResult(kUnclosedConstructionText);
        }
        if (const char* error = value->Move(machine, initial)) {
          delete initial;
          delete value;
          return TextResult(error);
        }
      }
    } else {
      return ComposeMessage("定数式の中で使用できないシンボル '", word, "' があります。");
    }
  }

  // ---- Operators, while they bind more tightly than level ----
  auto fail = [&](EErrorCode error) {
    // For failures while value is still owned here. After a member call has passed value to its
    // argument array, the errors are returned directly instead.
    delete value;
    return error;
  };
  for (;;) {
    if (stream->SkipSpace()) break;
    if (terminators != nullptr) {
      const char16_t unit = stream->GetAt(stream->GetPosition());
      bool ends = false;
      for (const char16_t* t = terminators; *t != 0; ++t) ends = ends || *t == unit;
      if (ends) break;
    }
    // Remembered so that an operator that binds too loosely can be put back for an outer call to
    // read again.
    const uint32_t before = stream->GetPosition();
    const EWideString token = stream->GetToken(nullptr);
    OperatorRecord record{};
    if (RecognizeOperator(&record, token.GetBuffer() != nullptr ? token.GetBuffer() : u"", 0) != ErrSuccess)
      return fail(TextResult(kNoOperatorText));
    const int32_t precedence = GetOperatorPrecedence(record);
    if (precedence <= level) {
      stream->SetPosition(before);
      break;
    }
    switch (record.kind) {
      case operatorBinary: {
        QVTObject* right = nullptr;
        if (EErrorCode error = EvaluateConstExpression(&right, stream, precedence, terminators, 1)) return fail(error);
        // Operate changes its left operand, so a Reference to a constant is replaced by a copy
        // before the operation runs.
        value = DetachValue(value);
        if (const char* error = value->Operate(machine, record.binaryCode, right)) {
          delete right;
          return fail(TextResult(error));
        }
        value = TakeOverReplacement(value);
        break;
      }
      case operatorComparison: {
        QVTObject* right = nullptr;
        if (EErrorCode error = EvaluateConstExpression(&right, stream, 4, terminators, 1)) return fail(error);
        // Comparing changes neither side, so References are looked through without making copies.
        // The right operand is deleted whether or not the comparison succeeds, and the answer
        // becomes a new Integer in place of the left one.
        QVTObject* left = ResolveReference(value);
        int32_t answer = 0;
        const char* error = (left != nullptr ? left : value)
                                ->Compare(machine, &answer, record.comparisonCode, ResolveReference(right));
        delete right;
        if (error != nullptr) return fail(TextResult(error));
        delete value;
        value = new QVTInteger(answer);
        break;
      }
      case operatorAssignment: {
        // The left side is not detached in this case: the store has to go through a Reference to
        // the object it names. constantOnly therefore shuts assignments out before the right side
        // is even read.
        if (constantOnly != 0) return fail(TextResult(kBadOperatorText));
        QVTObject* right = nullptr;
        if (EErrorCode error = EvaluateConstExpression(&right, stream, 1, terminators, 0)) return fail(error);
        // A negative code marks the plain assignment; other codes are compound ones that operate
        // on the destination directly.
        if (record.binaryCode < 0) {
          if (const char* error = value->Move(machine, right)) {
            delete right;
            return fail(TextResult(error));
          }
        } else {
          if (const char* error = value->Operate(machine, record.binaryCode, right)) {
            delete right;
            return fail(TextResult(error));
          }
          // As the Store instruction does: a changed type is moved back into the destination.
          if (QVTObject* replacement = value->TakeReplacement()) {
            if (const char* error = value->Move(machine, replacement)) {
              delete replacement;
              return fail(TextResult(error));
            }
          }
        }
        break;
      }
      case operatorMemberAccess: {
        const EWideString member = stream->GetToken(nullptr);
        if (stream->IsNextCharIn(u"(") == 0) return fail(TextResult(kNoMemberArgumentsText));
        QVTElementArray arguments;
        // The object itself becomes argument 0 and from here on belongs to the array. value is
        // cleared, so the error returns below must not delete it again; target stays usable while
        // the array lives.
        if (arguments.Add(value) < 0) return fail(TextResult(kOutOfMemoryText));
        QVTObject* target = value;
        value = nullptr;
        if (stream->IsNextCharIn(u")") == 0) {
          for (;;) {
            QVTObject* argument = nullptr;
            if (EErrorCode error = EvaluateConstExpression(&argument, stream, 0, u",)", constantOnly)) return error;
            if (arguments.Add(argument) < 0) {
              delete argument;
              return TextResult(kOutOfMemoryText);
            }
            const char16_t separator = stream->IsNextCharIn(u",)");
            if (separator == u')') break;
            if (separator != u',') return TextResult(kUnclosedMemberArgumentsText);
          }
        }
        int32_t index = -1;
        // An unknown name can show up in two ways: as an error text, or as no error with a
        // negative index.
        if (const char* error = target->GetMemberFunctionIndex(
                machine, &index, member.GetBuffer() != nullptr ? member.GetBuffer() : u""))
          return TextResult(error);
        if (index < 0) return TextResult(kUndefinedMethodText);
        if (const char* error = target->CallMemberFunction(machine, index, &arguments)) return TextResult(error);
        // The function leaves its result on the machine's stack. Taking it off passes ownership to
        // value, and an empty result is an error because an expression needs a value.
        value = machine->PopObject();
        if (value == nullptr) return TextResult(kNoMemberResultText);
        break;
      }
      case operatorElementAccess: {
        QVTObject* key = nullptr;
        if (EErrorCode error = EvaluateConstExpression(&key, stream, 0, u"]", 1)) return fail(error);
        stream->IsNextCharIn(u"]");
        int32_t index = 0;
        const char* error = value->GetElementIndex(&index, key);
        // The key has served its purpose once the index is known, so it is deleted before the
        // error is looked at.
        delete key;
        if (error != nullptr) return fail(TextResult(error));
        QVTObject* element = value->GetElement(index);
        if (element == nullptr) return fail(TextResult(kIndexOutOfRangeText));
        QVTObject* picked = element->header.type == qvtObjectReference ? NewReferenceTo(element) : element->Duplicate();
        if (picked == nullptr) return fail(TextResult(kOutOfMemoryText));
        delete value;
        value = picked;
        break;
      }
      default:
        return fail(TextResult(kBadOperatorText));
    }
  }

  // A constant-only caller gets a value of its own instead of a Reference into a table. With
  // constantOnly 0 the result may still be a Reference.
  if (constantOnly != 0) value = DetachValue(value);
  *result = value;
  return ErrSuccess;
}
