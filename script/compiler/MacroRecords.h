// The macro processor's records as the compiler holds them: a defined macro, and one frame of the
// macro-frame stack (an @If chain, a body being recorded, a running macro call).
#pragma once
#include <cstdint>

#include "base/NamedEntry.h"
#include "base/Object.h"
#include "base/Pattern.h"
#include "base/String.h"
#include "script/compiler/SourceStream.h"
#include "script/machine/Containers.h"
#include "script/machine/WideString.h"

// Recorded lines: clones of line streams, deleted last first.
using QVTSourceLineArray = EObjArray<QVTSourceStream>;

class MacroRecord : public UVOObject {
  UVO_DECLARE_CLASS(MacroRecord)

 public:
  MacroRecord() : pattern(EPatternNode::typeSequence, nullptr) {}
  ~MacroRecord() override = default;

  QVTSourceLineArray bodyLines;
  uint8_t isFunction = 0;
  EWideString name;
  EPatternNode pattern;  // no children when the macro has no pattern or its pattern did not compile
  EWideStringArray parameterNames;
};

// Frame kinds.
enum QVTMacroFrameKind : int32_t {
  qvtFrameIf = 3,
  qvtFrameIfAlternate = 4,
  qvtFrameIfAfterElse = 5,
  qvtFrameForRecording = 9,
  qvtFrameMacroRecording = 11,
  qvtFrameCall = 15,
};

class MacroFrame : public UVOObject {
  UVO_DECLARE_CLASS(MacroFrame)

 public:
  MacroFrame() = default;
  ~MacroFrame() override = default;

  bool IsIfChain() const { return kind >= qvtFrameIf && kind <= 6; }

  int32_t kind = 0;
  uint8_t functionCall = 0;   // the outer frame of a running macro function
  uint8_t statementCall = 0;  // the outer frame of a running statement or plain macro
  int32_t skipState = 0;
  int32_t depth = 0;
  QVTTagArray locals;
  QVTSourceLineArray lines;
  QVTWideString name;
  QVTWideString patternText;
  EWideStringArray parameterNames;
  QVTWideString elementName;
  QVTWideString arrayText;
  QVTWideString counterName;
  QVTWideString initialText;
  QVTWideString toText;
  QVTWideString whileText;
  QVTWideString stepText;
};
