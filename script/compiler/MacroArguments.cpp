// The argument texts of a macro function call, cut as the source stream cuts items, so that a quoted
// text or a bracket group with commas inside stays one argument.
#include "script/compiler/Compiler.h"

EErrorCode QVTCompiler::ParseMacroArguments(EWideStringArray* arguments, QVTSourceStream* stream) {
  if (stream->IsNextCharIn(u"(") == 0) return ErrorTextCode("マクロ引数が指定されていません。");
  if (stream->IsNextCharIn(u")") != 0) return ErrSuccess;
  for (;;) {
    if (stream->SkipSpace()) return ErrorTextCode("マクロ引数が丸括弧で閉じられていません。");
    const uint32_t start = stream->GetPosition();
    uint32_t end = start;
    char16_t closer = 0;
    while (closer == 0) {
      if (stream->SkipSpace()) break;
      stream->ScanToken();
      end = stream->GetPosition() < stream->GetLength() ? stream->GetPosition() : stream->GetLength();
      closer = stream->IsNextCharIn(u",)");
      if (stream->IsAtEnd() && closer == 0) break;
    }
    auto* text = new EWideString(stream->GetBuffer() + start, int32_t(end - start));
    if (arguments->Add(text) < 0) {
      delete text;
      return ErrorTextCode("メモリが不足しています。");
    }
    if (closer == u')') return ErrSuccess;
    if (closer == 0) return ErrorTextCode("マクロ引数が丸括弧で閉じられていません。");
  }
}
