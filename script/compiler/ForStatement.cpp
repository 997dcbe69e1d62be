// For ... Next: counting loops, loops with a free condition, endless loops and iteration over an array
// through a reference variable. The line is cut into keyword segments, from which the step and the
// test are built as small source texts and compiled by the expression compiler. The loop runs in two
// machine scopes: an outer one holding the counter and an inner one per pass for the body.
#include <initializer_list>

#include "script/compiler/Compiler.h"
#include "script/machine/Opcodes.h"
#include "script/machine/Reference.h"

namespace {

constexpr char kForInDataText[] = "For 文は Data ブロックの中では記述できません。";
constexpr char kBadReferenceNameText[] = "For 文の中で参照変数名に不正な文字が用いられています。";
constexpr char kBadSeparatorText[] = "For 文の参照変数と配列は | 記号、初期値とは := で区切ってください。";
constexpr char kRepeatedKeywordTail[] = " キーワードが複数指定されています。";
constexpr char kNoIndexText[] = "For 文に配列の指標変数名が指定されていません。";
constexpr char kBadIndexNameText[] = "For 文の中で指標変数名に不正な文字が用いられています。";
constexpr char kIndexNotClosedText[] = "指標が ']' 記号で閉じられていません。";
constexpr char kFromWithoutArrayText[] = "配列を参照しない For 文では From キーワードを指定することは出来ません。";
constexpr char kManyTestsText[] = "To, Unti, While 構文は同時に指定することは出来ません。";
constexpr char kManyStepsText[] = "Step, By 構文は同時に指定することは出来ません。";
constexpr char kNextUnmatchedText[] = "Next 文に対応する For 文がありません。";
constexpr char kEqualsWarningText[] =
    "変数の初期値の指定に = が用いられています。:= を使ってください（推奨）。";

enum Segment : int32_t { segFrom, segTo, segUntil, segWhile, segStep, segBy, segLeading, segCount };
constexpr const char16_t* kSegmentKeywords[segLeading] = {u"From", u"To", u"Until", u"While", u"Step", u"By"};

EErrorCode TextResult(const char* text) { return ErrorTextCode(text); }

const char16_t* Units(const EWideString& text) { return text.GetBuffer() != nullptr ? text.GetBuffer() : u""; }

// The text between two positions of the stream without the blanks at its ends.
EWideString Trimmed(const QVTSourceStream& stream, uint32_t from, uint32_t to) {
  const char16_t* units = stream.GetBuffer();
  while (from < to && units[from] <= 0x20) ++from;
  while (to > from && units[to - 1] <= 0x20) --to;
  return EWideString(units + from, int32_t(to - from));
}

EWideString Join(std::initializer_list<const char16_t*> parts) {
  EWideString text;
  for (const char16_t* part : parts) text.AppendText(part);
  return text;
}

}  // namespace

EErrorCode QVTCompiler::CompileFor(QVTSourceStream* stream) {
  if (blockKind == qvtBlockData) return TextResult(kForInDataText);

  // The reference variable or counter, and the form.
  bool arrayForm = false;
  EWideString reference, counter, arrayText;
  int32_t type = 0;
  reference = stream->GetToken(&type);
  if (reference.GetLength() != 0) {
    if (type != EStreamWideString::tokenWord) return TextResult(kBadReferenceNameText);
    const EWideString separator = stream->GetToken(nullptr);
    if (separator.Compare(u"|") == 0) {
      arrayForm = true;
    } else if (separator.Compare(u":=") == 0 || separator.Compare(u"=") == 0) {
      if (separator.Compare(u"=") == 0) {
        const EErrorCode answer = OnWarning(kEqualsWarningText, sourceName.GetBuffer(), line);
        if (answer != ErrSuccess) return answer;
      }
      counter = reference;
    } else {
      return TextResult(kBadSeparatorText);
    }
  }

  // The keyword segments: a keyword ends the segment before it; quoted texts and bracket groups are
  // stepped over whole, so a keyword inside them is no keyword.
  EWideString segments[segCount];
  int32_t current = segLeading;
  uint32_t segmentStart = stream->GetPosition();
  auto endSegment = [&](uint32_t at) -> EErrorCode {
    if (segments[current].GetLength() != 0) {
      EString text(current == segLeading ? u"" : kSegmentKeywords[current]);
      text += EString(kRepeatedKeywordTail, -1);
      messageText = text;
      return MessageResult();
    }
    segments[current] = Trimmed(*stream, segmentStart, at);
    return ErrSuccess;
  };
  for (;;) {
    if (stream->SkipSpace() != 0) break;
    const uint32_t at = stream->GetPosition();
    const char16_t unit = stream->GetAt(at);
    if (unit == u'"' || unit == u'\'' || unit == u'(') {
      stream->ScanToken();
      continue;
    }
    const EWideString token = stream->GetToken(nullptr);
    if (token.GetLength() == 0) break;
    int32_t keyword = -1;
    for (int32_t k = 0; k < segLeading; ++k)
      if (CompareWideTextNoCase(Units(token), kSegmentKeywords[k]) == 0) keyword = k;
    if (keyword < 0) continue;
    if (const EErrorCode error = endSegment(at); error != ErrSuccess) return error;
    current = keyword;
    segmentStart = stream->GetPosition();
  }
  if (const EErrorCode error = endSegment(stream->GetLength()); error != ErrSuccess) return error;

  if (arrayForm) {
    // The last '[' outside quotes and earlier bracket groups opens the index.
    QVTSourceStream leading(Units(segments[segLeading]));
    int32_t open = -1;
    while (!leading.IsAtEnd()) {
      const uint32_t at = leading.GetPosition();
      const char16_t unit = leading.GetAt(at);
      if (unit == u'[') open = int32_t(at);
      if (unit == u'"' || unit == u'\'' || unit == u'(' || unit == u'[' || unit == u'{')
        leading.ScanToken();
      else
        leading.SetPosition(at + 1);
    }
    if (open < 0) return TextResult(kNoIndexText);
    arrayText = Trimmed(leading, 0, uint32_t(open));
    leading.SetPosition(uint32_t(open) + 1);
    counter = leading.GetToken(&type);
    if (counter.GetLength() == 0 || type != EStreamWideString::tokenWord) return TextResult(kBadIndexNameText);
    if (leading.GetToken(nullptr).Compare(u"]") != 0) return TextResult(kIndexNotClosedText);
  } else {
    if (segments[segFrom].GetLength() != 0) return TextResult(kFromWithoutArrayText);
    segments[segFrom] = segments[segLeading];
  }
  const int32_t tests = (segments[segTo].GetLength() != 0) + (segments[segUntil].GetLength() != 0) +
                        (segments[segWhile].GetLength() != 0);
  if (tests > 1) return TextResult(kManyTestsText);
  if (segments[segStep].GetLength() != 0 && segments[segBy].GetLength() != 0) return TextResult(kManyStepsText);

  // The outer scope with the counter and its start value.
  BlockRecord* block = OpenBlock(qvtBlockFor);
  if (block == nullptr) return ErrGeneral;
  block->anchor = int32_t(image->GetEmitPosition());
  EmitByte(opEnterScope);
  EmitInlineString(u"");
  EmitInt32(0);
  const bool hasCounter = counter.GetLength() != 0;
  if (hasCounter) {
    block->localNames.AddString(new QVTWideString(Units(counter)));
    block->localPrototypes.Add(new QVTInteger);
    EmitByte(opNewVariable);
    EmitByte(storageFrame);
    EmitByte(immediateInteger);
    EmitInlineString(Units(counter));
    if (segments[segFrom].GetLength() != 0) {
      if (const EErrorCode error = CompileExpressionText(Units(segments[segFrom])); error != ErrSuccess) return error;
      EmitByte(opStore);
      EmitByte(kStorePlain);
    }
  }

  // The step: run before every pass but the first.
  EWideString step;
  bool defaultStep = false;
  if (segments[segStep].GetLength() != 0 && hasCounter) {
    step = Join({Units(counter), u" += ", Units(segments[segStep])});
  } else if (segments[segBy].GetLength() != 0) {
    step = segments[segBy];
  } else if (hasCounter) {
    step = Join({Units(counter), u" += 1"});
    defaultStep = true;
  }
  const bool hasTo = segments[segTo].GetLength() != 0;
  if (step.GetLength() != 0 && (defaultStep || !hasTo)) {
    EmitByte(opJump);
    const uint32_t skipStep = image->GetEmitPosition();
    EmitInt32(0);
    block->anchor = int32_t(image->GetEmitPosition());
    if (const EErrorCode error = CompileExpressionText(Units(step)); error != ErrSuccess) return error;
    EmitByte(opFreeObject);
    PatchJump(skipStep, image->GetEmitPosition());
  } else {
    block->anchor = int32_t(image->GetEmitPosition());
  }

  // The test and the sense in which it ends the loop.
  EWideString test;
  uint8_t endsOnFalse = 0;
  if (hasTo && hasCounter) {
    test = Join({Units(counter), defaultStep ? u" > (" : u" == (", Units(segments[segTo]), u")"});
  } else if (segments[segUntil].GetLength() != 0) {
    test = segments[segUntil];
  } else if (segments[segWhile].GetLength() != 0) {
    test = segments[segWhile];
    endsOnFalse = 1;
  } else if (arrayForm) {
    test = Join({Units(counter), u" >= (", Units(arrayText), u").GetLength()"});
  }
  if (test.GetLength() != 0) {
    // With To and an explicit step the first pass runs untested; later ones test, then step.
    const bool stepAfterTest = hasTo && !defaultStep && step.GetLength() != 0;
    uint32_t skipTest = 0;
    if (stepAfterTest) {
      EmitByte(opJump);
      skipTest = image->GetEmitPosition();
      EmitInt32(0);
      block->anchor = int32_t(image->GetEmitPosition());
    }
    if (const EErrorCode error = CompileExpressionText(Units(test)); error != ErrSuccess) return error;
    EmitByte(opConditionalJump);
    EmitByte(endsOnFalse);
    EmitInt32(6);
    EmitByte(opLeaveScope);
    EmitByte(opJump);
    block->jumpList.AddPosition(image->GetEmitPosition());
    EmitInt32(0);
    if (stepAfterTest) {
      if (const EErrorCode error = CompileExpressionText(Units(step)); error != ErrSuccess) return error;
      EmitByte(opFreeObject);
      PatchJump(skipTest, image->GetEmitPosition());
    }
  }

  // The inner scope of one pass; in the array form the reference variable refers to the element.
  EmitByte(opEnterScope);
  EmitInlineString(u"");
  EmitInt32(0);
  if (arrayForm) {
    block->localNames.AddString(new QVTWideString(Units(reference)));
    block->localPrototypes.Add(new QVTReference);
    EmitByte(opNewVariable);
    EmitByte(storageFrame);
    EmitByte(immediateReference);
    EmitInlineString(Units(reference));
    const EWideString element = Join({Units(arrayText), u"[", Units(counter), u"]"});
    if (const EErrorCode error = CompileExpressionText(Units(element)); error != ErrSuccess) return error;
    EmitByte(opStore);
    EmitByte(kStorePlain);
  }
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileNext(QVTSourceStream*) {
  if (blockKind != qvtBlockFor) return TextResult(kNextUnmatchedText);
  BlockRecord* block = TopBlock();
  EmitByte(opLeaveScope);
  EmitByte(opJump);
  const uint32_t field = image->GetEmitPosition();
  EmitInt32(0);
  PatchJump(field, uint32_t(block->anchor));
  PatchJumpList(block, image->GetEmitPosition());
  CloseBlock();
  return ErrSuccess;
}
