/*
 * Specializes the base compiler in two places: opening a file tries baseDirectory before the
 * base's own lookup, and an error is passed to the base and then answered with a composed text.
 */
#include "script/compiler/HalvetCompiler.h"

#include <cstring>

#include "base/RawFile.h"

UVO_IMPLEMENT_CLASS(EHalvetCompiler, QVTCompiler)

ERawFile* EHalvetCompiler::OpenFile(const char* name) {
  const char* text = name != nullptr ? name : "";
  if (std::strchr(text, ':') == nullptr && text[0] != '\\') {
    EString path = baseDirectory + text;
    auto* file = new ERawFile;
    if (file->Open(path.GetBuffer() != nullptr ? path.GetBuffer() : "", 0x12) == ErrSuccess) return file;
    delete file;
  }
  // Names with a drive or leading backslash, and those not found in baseDirectory, reach the base
  // unchanged.
  return QVTCompiler::OpenFile(name);
}

EErrorCode EHalvetCompiler::OnError(const char* message, const char* file, int32_t lineNumber) {
  // The base's answer is dropped.
  QVTCompiler::OnError(message, file, lineNumber);
  // Composed apart first: the message may be the compiler's own messageText.
  EString text(file != nullptr && file[0] != 0 ? file : (sourceName.GetBuffer() != nullptr ? sourceName.GetBuffer() : ""));
  text += EString("(");
  text += EString(lineNumber, 0);
  text += EString("):\n");
  text += EString(message != nullptr ? message : "");
  messageText = text;
  return MessageResult();
}
