// The macro processor's definitions and runs: @Macro ... @EndMacro records a macro function, a
// statement macro or a plain macro; ExpandMacro runs one with its arguments; @For ... @Next runs a
// recorded body at compile time; @Local, @ExitMacro and @UndefMacro. A run compiles its recorded
// lines with two frames of its own on the macro-frame stack.
#include <initializer_list>

#include "base/StreamWideString.h"
#include "base/TextCodec.h"
#include "script/compiler/Compiler.h"
#include "script/machine/Array.h"
#include "script/machine/Context.h"

namespace {

// Records the bodies of @Macro and @For as lines held by a frame and compiles them again on
// demand. @EndMacro moves its lines into a record kept in macros, while @Next replays them
// straight from the loop's frame, which stays on the stack until the loop ends. Both kinds of run
// go through RunRecordedLines, which counts lines against one shared limit and recognises an exit
// by the stack having shrunk to stopSize. Frame heights are therefore the contract between these
// methods: a run notes its starting height, pushes frames for its locals and cuts the stack back
// afterwards.
constexpr char kNestingText[] = "マクロ展開の入れ子が深すぎます。";
constexpr char kTooManyArgumentsText[] = "マクロ関数の引数の数が多すぎます。";
constexpr char kLocalOutsideText[] = "@Local 文はマクロブロック内で有効です";
constexpr char kBadLocalNameText[] = "マクロ変数名が不正です。";
constexpr char kLocalDefinedHead[] = "マクロ変数 '";
constexpr char kLocalDefinedTail[] = "' はすでに定義されています。";
constexpr char kForFormText[] = "@For 構文が不正です。";
constexpr char kNoElementNameText[] = "配列参照変数名が指定されていません。";
constexpr char kNoArrayText[] = "配列式が指定されていません。";
constexpr char kNextUnmatchedText[] = "@Next に対応する @For 文がありません。";
constexpr char kTooManyPassesText[] = "@For ループの繰り返し回数が多すぎます。";
constexpr char kTooManyLinesText[] = "マクロの展開回数が多すぎます。";
constexpr char kBadMacroNameText[] = "マクロ名が不正です。";
constexpr char kMacroDefinedHead[] = "マクロ '";
constexpr char kMacroDefinedTail[] = "' はすでに定義されています。";
constexpr char kBadParameterNameText[] = "マクロ関数の引数名が不正です。";
constexpr char kParametersNotClosedText[] = "マクロ関数の引数が丸括弧で閉じられていません。";
constexpr char kMacroFormText[] = "@Macro 文の書式が不正です。";
constexpr char kEndMacroUnmatchedText[] = "@EndMacro に対応する @Macro 文がありません。";
constexpr char kBadPatternText[] = "マクロの書式構文が不正です。";
constexpr char kExitOutsideText[] = "@ExitMacro 文に対応するマクロブロックがありません。";

// Element name | array, counter as [:= initial], to or while, step or by; the last unit anchors the end.
constexpr const char16_t* kMacroForPattern =
    u" [(%t) | (%x)] [&!as& (%t) [:= (%x)]] [{&!to& (%x)|&!while& (%x)}] [{&!step& (%x)|&!by& (%x)}]\\";

// The most frames the macro-frame stack holds before an expansion is refused.
constexpr uint32_t kMaxMacroFrames = 256;
// The most passes one @For loop makes: one whose condition never ends it (a bare @For whose body
// never reaches @ExitMacro) stops with an error instead of compiling for ever. All runs of a
// compilation together are bounded by macroRunLimit as well.
constexpr uint32_t kMaxMacroLoopPasses = 1u << 16;

EErrorCode TextResult(const char* text) { return ErrorTextCode(text); }

// Gives empty text for a null buffer, so callers may read the first unit unchecked. The pointer
// belongs to the string and lasts no longer than it does.
const char16_t* Units(const EStringBase<char16_t>& text) {
  return text.GetBuffer() != nullptr ? text.GetBuffer() : u"";
}

EWideString Join(std::initializer_list<const char16_t*> parts) {
  EWideString text;
  for (const char16_t* part : parts) text.AppendText(part);
  return text;
}

// The object of an exact tag, null when absent.
QVTObject* FindLocal(const QVTTagArray& table, const char16_t* name) {
  bool found = false;
  const uint32_t at = table.Search(EWideString(name), false, &found);
  // The object stays owned by the table; a caller that outlives the frame has to duplicate it.
  return found ? table.GetAt(at)->object : nullptr;
}

}  // namespace

// Puts the finished text in messageText, because the answer has to outlive the local string it is
// built in.
EErrorCode QVTCompiler::ComposeMessage(const char* head, const char16_t* name, const char* tail) {
  EString text(head, -1);
  text += EString(name, -1);
  text += EString(tail, -1);
  messageText = text;
  return MessageResult();
}

// Does nothing when the stack is already at or below size, so it can be called after an @ExitMacro
// has cut it. Each frame takes its locals and recorded lines with it.
void QVTCompiler::DeleteMacroFramesAbove(uint32_t size) {
  while (macroFrames.GetSize() > size) delete PopMacroFrame();
}

// Compiles the lines in order until one fails or the run's own frame disappears. stopSize is the
// stack height just below that frame.
EErrorCode QVTCompiler::RunRecordedLines(QVTSourceLineArray& lines, const char* prefix, uint32_t stopSize,
                                         bool* exited) {
  *exited = false;
  for (uint32_t i = 0; i < lines.GetSize(); ++i) {
    // The count is shared by all macro runs and loops, so nested loops cannot multiply past the
    // limit.
    if (++macroRunCount > macroRunLimit) return TextResult(kTooManyLinesText);
    QVTSourceStream* clone = lines.GetAt(i);
    // The same streams serve every run and an earlier one left them at some later position, so
    // each is rewound first.
    clone->SetPosition(0);
    const EErrorCode error = CompileStatement(clone, line, nullptr, 0);
    if (error != ErrSuccess) {
      // The inner text is taken first: it may itself live in messageText.
      EString text(prefix, -1);
      text += EString("(", -1);
      // Lines are numbered from 1 within the body: a failure at i = 2 in a macro Foo reads
      // "Foo(3): " and then the inner text.
      text += EString(int32_t(i + 1), 0);
      text += EString("): ", -1);
      text += EString(GetErrorMessage(error), -1);
      messageText = text;
      return MessageResult();
    }
    // @ExitMacro in the line just compiled removed the run's frame, so the remaining lines are
    // dropped without an error.
    if (macroFrames.GetSize() <= stopSize) {
      *exited = true;
      return ErrSuccess;
    }
  }
  return ErrSuccess;
}

// ---- Runs --------------------------------------------------------------------------------------------

EErrorCode QVTCompiler::ExpandMacro(MacroRecord* record, EWideStringArray* arguments, QVTObject** result) {
  if (result != nullptr) *result = nullptr;
  if (macroFrames.GetSize() >= kMaxMacroFrames) return TextResult(kNestingText);
  // Two frames are pushed. With base 3 the outer one makes the height 4, which is stopSize, and
  // the inner one makes it 5. @ExitMacro cuts the stack to 4 and leaves its value in the outer
  // frame, where it can still be read before the final cut to 3.
  const uint32_t base = macroFrames.GetSize();
  auto* outer = new MacroFrame;
  outer->kind = qvtFrameCall;
  // One of the two flags is set on the outer frame only; by it @ExitMacro knows the frame that
  // takes the result.
  outer->functionCall = record->isFunction != 0 ? 1 : 0;
  outer->statementCall = record->isFunction != 0 ? 0 : 1;
  PushMacroFrame(outer);
  if (macroFrames.GetSize() != base + 1) return ErrGeneral;
  const uint32_t stopSize = macroFrames.GetSize();
  auto* inner = new MacroFrame;
  inner->kind = qvtFrameCall;
  PushMacroFrame(inner);
  if (macroFrames.GetSize() != stopSize + 1) {
    DeleteMacroFramesAbove(base);
    return ErrGeneral;
  }

  EErrorCode error = ErrSuccess;
  QVTArray* captures = nullptr;
  if (record->isFunction == 0) {
    captures = new QVTArray;
    // The array goes into the locals before it is filled, so the frame owns it and frees it on
    // every way out.
    inner->locals.SetElement(EWideString(u"@arg"), captures);
  }
  const uint32_t argumentCount = arguments != nullptr ? arguments->GetSize() : 0;
  for (uint32_t i = 0; i < argumentCount && error == ErrSuccess; ++i) {
    const EWideString* argument = arguments->GetAt(i);
    const char16_t* text = argument != nullptr ? Units(*argument) : u"";
    if (record->isFunction != 0) {
      // Too many arguments are an error, while missing ones simply leave their parameter names
      // without a local.
      if (i >= record->parameterNames.GetSize()) {
        error = TextResult(kTooManyArgumentsText);
        break;
      }
      QVTSourceStream source(text);
      QVTObject* value = nullptr;
      error = EvaluateConstant(&value, &source, 0, nullptr, 1);
      if (error == ErrSuccess && value != nullptr) inner->locals.SetElement(*record->parameterNames.GetAt(i), value);
    } else {
      // Statement and plain macros get each argument as unevaluated text, at the same index in
      // @arg.
      auto* capture = new QVTString;
      capture->text = EWideString(text);
      // A null answer means that the array did not take the string, so it is still ours to delete.
      if (captures->SetElement(int32_t(i), capture) == nullptr) delete capture;
    }
  }

  if (error == ErrSuccess) {
    bool exited = false;
    const EString name(Units(record->name), -1);
    error = RunRecordedLines(record->bodyLines, name.GetBuffer() != nullptr ? name.GetBuffer() : "", stopSize, &exited);
  }
  // Drops the inner frame and whatever the body left open above it, such as an @If without its
  // @EndIf.
  DeleteMacroFramesAbove(stopSize);
  if (error == ErrSuccess && result != nullptr && macroFrames.GetSize() >= stopSize) {
    // The value is duplicated because the outer frame that owns it is deleted just below.
    if (QVTObject* value = FindLocal(macroFrames.GetAt(stopSize - 1)->locals, u"@return")) *result = value->Duplicate();
  }
  DeleteMacroFramesAbove(base);
  return error;
}

// ---- @Macro ... @EndMacro, @UndefMacro -----------------------------------------------------------------

EErrorCode QVTCompiler::CompileMacroDefine(QVTSourceStream* stream) {
  int32_t type = 0;
  const EWideString name = stream->GetToken(&type);
  if (name.GetLength() == 0 || type != EStreamWideString::tokenWord) return TextResult(kBadMacroNameText);
  // An existing macro is not replaced; @UndefMacro has to remove it first.
  if (macros.Find(Units(name)) != nullptr) return ComposeMessage(kMacroDefinedHead, Units(name), kMacroDefinedTail);

  auto* frame = new MacroFrame;
  frame->kind = qvtFrameMacroRecording;
  frame->name = name;
  // The unit after the name picks the form: a quote opens a pattern, a colon takes the rest of the
  // line as one, and a parenthesis opens a function's parameters. With nothing after the name the
  // pattern stays empty and the macro is a plain one.
  if (stream->SkipSpace() == 0) {
    const char16_t unit = stream->GetAt(stream->GetPosition());
    stream->SetPosition(stream->GetPosition() + 1);
    EWideString pattern;
    if (unit == u'"' || unit == u'\'') {
      pattern = stream->GetUntil(unit, 0);
      UnescapeBackslash(pattern);
    } else if (unit == u':') {
      // Text after a colon is taken as it stands, without the unescaping a quoted pattern gets.
      pattern = EWideString(stream->GetBuffer() + stream->GetPosition(),
                            int32_t(stream->GetLength() - stream->GetPosition()));
      stream->SetPosition(stream->GetLength());
    } else if (unit == u'(') {
      frame->functionCall = 1;
      // An empty list, "()", is a function without parameters and skips the loop.
      if (stream->IsNextCharIn(u")") == 0) {
        for (;;) {
          const EWideString parameter = stream->GetToken(&type);
          if (parameter.GetLength() == 0 || type != EStreamWideString::tokenWord) {
            // The frame is not on the stack yet, so each failure from here on has to delete it.
            delete frame;
            return TextResult(kBadParameterNameText);
          }
          frame->parameterNames.Add(new EWideString(parameter));
          const char16_t next = stream->IsNextCharIn(u",)");
          if (next == u')') break;
          if (next != u',') {
            delete frame;
            return TextResult(kParametersNotClosedText);
          }
        }
      }
    } else {
      delete frame;
      return TextResult(kMacroFormText);
    }
    if (frame->functionCall == 0) {
      // A statement macro's pattern must match the whole line.
      if (pattern.GetLength() == 0 || pattern.GetBuffer()[pattern.GetLength() - 1] != u'\\') pattern += u'\\';
      frame->patternText = pattern;
    }
  }
  PushMacroFrame(frame);
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileMacroEnd(QVTSourceStream*) {
  MacroFrame* frame = TopMacroFrame();
  if (frame == nullptr || frame->kind != qvtFrameMacroRecording) return TextResult(kEndMacroUnmatchedText);
  // Popping only takes the frame off the stack; it is used below and deleted at the end.
  PopMacroFrame();
  auto* record = new MacroRecord;
  record->isFunction = frame->functionCall;
  record->name = frame->name;
  EErrorCode result = ErrSuccess;
  if (record->isFunction != 0) {
    // The record takes over the strings themselves, not copies. The frame's array must let go of
    // them before the frame is deleted, and the same goes for the body lines further down.
    for (uint32_t i = 0; i < frame->parameterNames.GetSize(); ++i) record->parameterNames.Add(frame->parameterNames.GetAt(i));
    frame->parameterNames.RemoveAll();
  } else {
    if (frame->patternText.GetLength() != 0) {
      EStreamWideString pattern(Units(frame->patternText));
      if (pattern.CompilePattern(&record->pattern, pattern, messageText) != ErrSuccess) {
        // Clears what was built of the pattern. The macro is still registered, without a pattern,
        // and the error is returned.
        record->pattern.DeleteAll();
        result = TextResult(kBadPatternText);
      }
    }
    // The constant of the macro's name switches a statement macro on (-1) and off (0).
    bool found = false;
    const uint32_t at = symbols.Search(record->name, false, &found);
    // A constant that already has a value keeps it, so a macro switched off before its definition
    // stays off.
    if (!found || symbols.GetAt(at)->object == nullptr) SetConstant(Units(record->name), new QVTInteger(-1));
  }
  for (uint32_t i = 0; i < frame->lines.GetSize(); ++i) record->bodyLines.Add(frame->lines.GetAt(i));
  frame->lines.RemoveAll();
  // The key is a copy, so it does not depend on the record handed over to macros.
  const EWideString name(record->name);
  macros.Set(Units(name), record);
  delete frame;
  return result;
}

EErrorCode QVTCompiler::CompileMacroUndefine(QVTSourceStream* stream) {
  const EWideString name = stream->GetToken(nullptr);
  int32_t index = -1;
  // An unknown name is not an error; index is used only when the search succeeded.
  if (macros.Find(Units(name), &index) != nullptr) macros.Remove(uint32_t(index));
  return ErrSuccess;
}

// ---- @Local and @ExitMacro -----------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileMacroLocal(QVTSourceStream* stream) {
  // The names go into the top frame whatever its kind, so one declared inside an @If block is gone
  // after its @EndIf.
  MacroFrame* frame = TopMacroFrame();
  if (frame == nullptr) return TextResult(kLocalOutsideText);
  if (stream->SkipSpace() != 0) return ErrSuccess;
  for (;;) {
    int32_t type = 0;
    const EWideString name = stream->GetToken(&type);
    if (name.GetLength() == 0 || type != EStreamWideString::tokenWord) return TextResult(kBadLocalNameText);
    // Only the top frame is searched, so a name used in an outer frame may be declared again here.
    if (FindLocal(frame->locals, Units(name)) != nullptr)
      return ComposeMessage(kLocalDefinedHead, Units(name), kLocalDefinedTail);
    QVTObject* value = nullptr;
    if (stream->IsNextToken(u":=")) {
      // The evaluation stops at a comma, which leaves the next declaration of "a := 1, b := 2" for
      // the following round.
      const EErrorCode error = EvaluateConstant(&value, stream, 0, u",", 1);
      if (error != ErrSuccess) return error;
    }
    // A name without a value starts as 0.
    if (value == nullptr) value = new QVTInteger(0);
    frame->locals.SetElement(name, value);
    if (stream->IsNextCharIn(u",") == 0) return ErrSuccess;
    // A comma at the end of the line is accepted.
    if (stream->SkipSpace() != 0) return ErrSuccess;
  }
}

EErrorCode QVTCompiler::CompileMacroExit(QVTSourceStream* stream) {
  QVTObject* value = nullptr;
  if (stream->SkipSpace() == 0) {
    // The value is computed before any frame is removed, because it may refer to locals of those
    // frames.
    const EErrorCode error = EvaluateConstant(&value, stream, 0, nullptr, 1);
    if (error != ErrSuccess) return error;
  }
  // Looks down for the nearest call frame, passing over open @If blocks; at is that frame's index
  // plus one.
  uint32_t at = macroFrames.GetSize();
  while (at > 0 && macroFrames.GetAt(at - 1)->kind != qvtFrameCall) --at;
  if (at == 0) {
    delete value;
    return TextResult(kExitOutsideText);
  }
  // Removes the call frame itself too, which is the drop in height that RunRecordedLines looks
  // for.
  DeleteMacroFramesAbove(at - 1);
  MacroFrame* top = TopMacroFrame();
  // After a macro's inner frame is gone, the flagged outer frame is on top and takes the value.
  // After a loop pass the top is the loop's recording frame, without flags, so the value is
  // dropped and only the loop ends.
  if (value != nullptr && top != nullptr && (top->functionCall != 0 || top->statementCall != 0) &&
      top->kind == qvtFrameCall)
    top->locals.SetElement(EWideString(u"@return"), value);
  else
    delete value;
  return ErrSuccess;
}

// ---- @For ... @Next ------------------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileMacroFor(QVTSourceStream* stream) {
  EStreamWideString pattern(kMacroForPattern);
  EWideStringArray captures;
  if (stream->MatchPattern(pattern, messageText, &captures) != nullptr) return TextResult(kForFormText);
  // In order: element name, array, counter, initial value, to, while, step, by. Absent parts stay
  // empty, and any tells a bare @For from one with parts.
  EWideString parts[8];
  bool any = false;
  for (uint32_t i = 0; i < 8; ++i) {
    const EWideString* text = i < captures.GetSize() ? captures.GetAt(i) : nullptr;
    if (text != nullptr) parts[i] = *text;
    any = any || parts[i].GetLength() != 0;
  }
  if (parts[0].GetLength() == 0 && parts[1].GetLength() != 0) return TextResult(kNoElementNameText);
  if (parts[0].GetLength() != 0 && parts[1].GetLength() == 0) return TextResult(kNoArrayText);

  auto* frame = new MacroFrame;
  frame->kind = qvtFrameForRecording;
  frame->elementName = parts[0];
  frame->arrayText = parts[1];
  frame->counterName = parts[2].GetLength() != 0 ? Units(parts[2]) : any ? u"@I" : u"";
  frame->initialText = parts[3].GetLength() != 0 ? Units(parts[3]) : u"0";
  frame->toText = parts[4];
  frame->whileText = parts[5];
  const char16_t* counter = Units(frame->counterName);
  // An array without an end condition is walked whole: for the array list the condition becomes
  // "@I < (list).GetLength()".
  if (parts[1].GetLength() != 0 && parts[4].GetLength() == 0 && parts[5].GetLength() == 0)
    frame->whileText = Join({counter, u" < (", Units(parts[1]), u").GetLength()"});
  // The step part is an amount added to the counter, while the by part is a complete expression
  // used as written. Without either, the counter goes up by 1.
  if (parts[6].GetLength() != 0)
    frame->stepText = Join({counter, u" += ", Units(parts[6])});
  else if (parts[7].GetLength() != 0)
    frame->stepText = parts[7];
  else if (counter[0] != 0)
    frame->stepText = Join({counter, u" += 1"});
  PushMacroFrame(frame);
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileMacroNext(QVTSourceStream*) {
  MacroFrame* loop = TopMacroFrame();
  if (loop == nullptr || loop->kind != qvtFrameForRecording) return TextResult(kNextUnmatchedText);
  // The loop's frame stays on the stack during all passes and holds the counter, so this height is
  // what each pass has to return to.
  const uint32_t loopSize = macroFrames.GetSize();
  const char16_t* counter = Units(loop->counterName);
  auto evaluate = [&](const EWideString& text, uint8_t constantOnly, QVTObject** value) {
    QVTSourceStream source(Units(text));
    return EvaluateConstant(value, &source, 0, nullptr, constantOnly);
  };

  EErrorCode error = ErrSuccess;
  if (counter[0] != 0) {
    QVTObject* start = nullptr;
    // The initial value is evaluated once, before the first pass; an empty result counts as 0.
    error = evaluate(loop->initialText, 1, &start);
    if (error == ErrSuccess) {
      if (start == nullptr) start = new QVTInteger(0);
      loop->locals.SetElement(loop->counterName, start);
    }
  }
  for (uint32_t passes = 0; error == ErrSuccess; ++passes) {
    // The pass itself is counted besides its lines, so a body of 3 lines uses 4 of the shared
    // limit each time. This also bounds a loop with an empty body.
    if (passes == kMaxMacroLoopPasses || ++macroRunCount > macroRunLimit) {
      error = TextResult(kTooManyPassesText);
      break;
    }
    // Tested before the body, so a while loop may make no pass at all.
    if (loop->whileText.GetLength() != 0) {
      QVTSourceStream source(Units(loop->whileText));
      bool isTrue = false;
      error = EvaluateCondition(&source, &isTrue);
      if (error != ErrSuccess || !isTrue) break;
    }
    // Each pass gets a fresh frame, so an @Local in the body does not clash with the one of the
    // pass before.
    auto* pass = new MacroFrame;
    pass->kind = qvtFrameCall;
    if (loop->elementName.GetLength() != 0 && loop->arrayText.GetLength() != 0) {
      QVTObject* element = nullptr;
      // The parentheses keep an array expression whole: "a + b" is read as "(a + b)[@I]".
      error = evaluate(Join({u"(", Units(loop->arrayText), u")[", counter, u"]"}), 1, &element);
      if (error != ErrSuccess) {
        // The frame has not been pushed yet, so the stack cannot free it.
        delete pass;
        break;
      }
      if (element != nullptr) pass->locals.SetElement(loop->elementName, element);
    }
    PushMacroFrame(pass);
    bool exited = false;
    error = RunRecordedLines(loop->lines, "@For", loopSize, &exited);
    // Removes the pass frame and any block the body left open; after an exit there is nothing left
    // to remove.
    DeleteMacroFramesAbove(loopSize);
    if (error != ErrSuccess || exited) break;
    // The end value is included and compared after the body: from 1 to 3 the passes run with 1, 2
    // and 3, and the first one runs in any case. The step has to land on the end value for this
    // test to stop the loop.
    if (counter[0] != 0 && loop->toText.GetLength() != 0) {
      QVTSourceStream source(Units(Join({counter, u" == (", Units(loop->toText), u")"})));
      bool isTrue = false;
      error = EvaluateCondition(&source, &isTrue);
      if (error != ErrSuccess || isTrue) break;
    }
    if (loop->stepText.GetLength() != 0) {
      QVTObject* dropped = nullptr;
      // Evaluated in mode 0 because the step is normally an assignment such as "@I += 1". An error
      // here ends the loop through its own condition.
      error = evaluate(loop->stepText, 0, &dropped);
      delete dropped;
    }
  }
  // One below loopSize, so the loop's frame and its recorded lines go too, on success and on
  // failure.
  DeleteMacroFramesAbove(loopSize - 1);
  return error;
}
