// Functions and their name spaces: Function ... EndFunc (plain and member functions), Begin ... End,
// Return, and Label / Goto, which split a function body into local name spaces that can be jumped
// between and, with Public, entered from outside. Function bodies go straight into the target image.
#include "script/compiler/Compiler.h"
#include "script/machine/Opcodes.h"
#include "script/machine/Structure.h"

namespace {

// The address of the message itself becomes the error code and nothing is copied, so the text must
// outlive the call. Callers here pass string literals or the text AddFunction returned.
EErrorCode TextResult(const char* text) { return reinterpret_cast<EErrorCode>(text); }

// A table or object that could not be had.
constexpr EErrorCode kNoMemory = ErrGeneral;

// A string without a buffer reads as an empty text, so lookups and comparisons get a valid
// pointer. The pointer is borrowed and lasts no longer than the string.
const char16_t* Units(const EStringBase<char16_t>& text) {
  return text.GetBuffer() != nullptr ? text.GetBuffer() : u"";
}

bool IsWordToken(int32_t type) { return type == EStreamWideString::tokenWord; }

// Machine scopes a jump out of the block leaves: blocks whose scope opens on demand count only once
// a local opened it; a For block adds its outer scope.
int32_t ScopesToLeave(const BlockRecord* block) {
  // A For block whose scope is not on demand gives 2, matching the two opEnterScope of CompileFor;
  // an on-demand block without locals gives 0. CompileGoto emits one opLeaveScope per count, so a
  // change to the scopes a block opens must be mirrored here.
  int32_t count = block->scopeOnDemand == 0 || block->localNames.GetSize() != 0 ? 1 : 0;
  if (block->kind == qvtBlockFor) ++count;
  return count;
}

}  // namespace

// ---- Parameters ----------------------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileParameterList(QVTSourceStream* stream, QVTCodePositionList* typeCodes,
                                             EWideStringArray* names) {
  // The caller has already consumed the opening bracket. A closing one at this point means no
  // declared parameters and leaves both lists as they came in.
  if (stream->IsNextCharIn(u")") != 0) return ErrSuccess;
  for (;;) {
    const EWideString typeName = stream->GetToken(nullptr);
    const int32_t typeCode = LookupTypeCode(typeName);
    if (typeCode < 1) return ComposeMessage("'", typeName, "' は不正な型名です。");
    int32_t type = 0;
    const EWideString name = stream->GetToken(&type);
    if (!IsWordToken(type)) return TextResult("引数名に不正な文字が使用されています。");
    auto* copy = new EWideString(name);
    // The array holds the copy once Add succeeds; a negative answer leaves it to be freed here.
    if (names->Add(copy) < 0) {
      delete copy;
      return kNoMemory;
    }
    // Both lists grow by one entry per parameter, so an index means the same parameter in each.
    if (!typeCodes->AddPosition(uint32_t(typeCode))) return kNoMemory;
    // The separator is consumed here, so a comma must be followed by another type and name.
    const char16_t next = stream->IsNextCharIn(u",)");
    if (next == u')') return ErrSuccess;
    if (next != u',') return TextResult("関数の引数が , 記号で区切られていません。");
  }
}

void QVTCompiler::EmitParameterDescriptors(BlockRecord* block, const QVTCodePositionList& typeCodes,
                                           const EWideStringArray& names) {
  // The shorter list bounds the loop, so neither is read past its end.
  const uint32_t count = typeCodes.GetSize() < names.GetSize() ? typeCodes.GetSize() : names.GetSize();
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t typeCode = int32_t(typeCodes.GetPosition(i));
    EmitTypeOperand(typeCode, true);
    const char16_t* name = Units(*names.GetAt(i));
    EmitInlineString(*names.GetAt(i));
    QVTObject* prototype = NewPrototype(typeCode);
    // Writing at the index equal to the size appends. The block keeps the prototype from then on,
    // unless the append fails.
    if (prototype != nullptr && !block->localPrototypes.SetAt(block->localPrototypes.GetSize(), prototype))
      delete prototype;
    // Parameters enter localNames before other locals; CompileLabel relies on this when it treats
    // the first parameterCount entries as parameters.
    block->localNames.AddString(new QVTWideString(name));
  }
}

EErrorCode QVTCompiler::CompileParameterScope(QVTSourceStream* stream, BlockRecord* block, int32_t* count) {
  QVTCodePositionList typeCodes;
  EWideStringArray names;
  *count = 0;
  // The list is parsed completely before anything is emitted, so a faulty one leaves no partial
  // descriptors and a count of 0.
  if (const EErrorCode error = CompileParameterList(stream, &typeCodes, &names)) return error;
  *count = int32_t(names.GetSize());
  EmitParameterDescriptors(block, typeCodes, names);
  return ErrSuccess;
}

// ---- Function ------------------------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileFunction(QVTSourceStream* stream) {
  int32_t type = 0;
  EWideString name = stream->GetToken(&type);
  if (!IsWordToken(type)) return TextResult("関数名に不正な文字が使用されています。");
  bool member = false;
  if (stream->IsNextToken(u"::")) {
    if (LookupTypeCode(name) < 1) return TextResult("宣言されていない構造体のメンバ関数を定義しようとしています。");
    const EWideString memberName = stream->GetToken(&type);
    if (!IsWordToken(type)) return TextResult("関数名に不正な文字が使用されています。");
    // The joined form, such as Type::Member, is the name registered in the image and the one
    // EndFunc has to repeat.
    name += EWideString(u"::");
    name += memberName;
    member = true;
  }
  if (stream->GetToken(nullptr).Compare(u"(") != 0) return TextResult("関数の引数が指定されていません。");

  QVTCodePositionList typeCodes;
  EWideStringArray names;
  if (member) {
    // "this" goes in ahead of the declared parameters and is counted with them: two declared
    // parameters give a parameterCount of 3.
    typeCodes.AddPosition(qvtObjectReference);
    names.Add(new EWideString(u"this"));
  }
  if (const EErrorCode error = CompileParameterList(stream, &typeCodes, &names)) return error;

  // Until its block is open a refused Function leaves the following top-level lines to the module.
  image = targetImage;
  if (image->GetFunctionAddress(Units(name)) != nullptr) {
    image = &moduleImage;
    return ComposeMessage("関数 '", name, "' は既に定義されています。");
  }
  // The address is taken before opEnterScope is emitted, so a call begins by opening the
  // function's scope.
  if (const char* error = image->AddFunction(Units(name), image->GetEmitPosition())) {
    image = &moduleImage;
    return TextResult(error);
  }

  BlockRecord* block = OpenBlock(qvtBlockFunction);
  if (block == nullptr) {
    image = &moduleImage;
    return kNoMemory;
  }
  block->name = name;
  block->parameterCount = int32_t(names.GetSize());

  EmitByte(opEnterScope);
  EmitInlineString(name);
  EmitInt32(block->parameterCount);
  EmitParameterDescriptors(block, typeCodes, names);
  // Tested only after the block is open: a nested Function is refused, yet its block and the
  // target image stay current, so its body and EndFunc still find a function block.
  if (blocks.GetSize() > 1) return TextResult("Function 構文が他の制御ブロックの中に記述されています。");
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileEndFunc(QVTSourceStream* stream) {
  if (blockKind != qvtBlockFunction && blockKind != qvtBlockNameSpace)
    return TextResult("EndFunc 文が Function 文と対応していません。");
  // A body with labels ends inside the name space of its last label, which has to be closed before
  // the function block is on top.
  if (blockKind == qvtBlockNameSpace) CloseBlock();
  BlockRecord* block = TopBlock();
  if (block == nullptr || block->kind != qvtBlockFunction) return TextResult("EndFunc 文が Function 文と対応していません。");
  // The name after EndFunc is optional, but when given it must match in full, including any
  // "Type::" part.
  if (stream->SkipSpace() == 0) {
    EWideString name = stream->GetToken(nullptr);
    if (stream->IsNextToken(u"::")) {
      name += EWideString(u"::");
      name += stream->GetToken(nullptr);
    }
    if (name.Compare(Units(block->name)) != 0) return TextResult("EndFunc 文の関数名が Function 文と一致していません。");
  }
  // Each Goto left the position of its jump field in pendingGotos, and all label positions are
  // known by now. A negative position marks a label that a Goto named but no Label defined.
  for (uint32_t i = 0; i < block->labels.GetSize(); ++i) {
    const auto* entry = block->labels.GetEntry(i);
    const LabelRecord* label = entry->object;
    if (label->position < 0) return ComposeMessage("ラベル '", entry->name, "' は定義されていないラベルです。");
    for (uint32_t j = 0; j < label->pendingGotos.GetSize(); ++j)
      PatchJump(label->pendingGotos.GetPosition(j), uint32_t(label->position));
  }
  CloseBlock();
  // Control that runs off the end of the body returns the integer 0.
  EmitByte(opLoad);
  EmitByte(storageImmediate);
  EmitByte(immediateInteger);
  EmitInt32(0);
  EmitByte(opReturnInstruction);
  EmitByte(kReturnValue);
  // Top-level lines after the function go to the module's image again.
  image = &moduleImage;
  return ErrSuccess;
}

// ---- Return --------------------------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileReturn(QVTSourceStream* stream) {
  if (FindBlock(qvtBlockFunction, qvtBlockFunction, nullptr) == nullptr)
    return TextResult("Return 文に対応する Function 文が見つかりません。");
  uint8_t kind = 0;
  const uint32_t start = stream->GetPosition();
  // LEAVE is consumed as a keyword; any other token is the start of the returned expression, so
  // the position is put back.
  if (CompareWideTextNoCase(Units(stream->GetToken(nullptr)), u"LEAVE") == 0)
    kind = kReturnTailCall;
  else
    stream->SetPosition(start);
  // Return without an expression yields the integer 0, as the end of the body does.
  if (stream->SkipSpace() != 0) {
    EmitByte(opLoad);
    EmitByte(storageImmediate);
    EmitByte(immediateInteger);
    EmitInt32(0);
  } else {
    if (const EErrorCode error = CompileExpression(stream, 0, nullptr)) return error;
  }
  EmitByte(opReturnInstruction);
  EmitByte(kind);
  return ErrSuccess;
}

// ---- Begin and End -------------------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileBegin(QVTSourceStream* stream) {
  if (blockKind == qvtBlockData) return TextResult("Data ブロックの中で Begin 文が記述されています。");
  EWideString name;
  if (stream->SkipSpace() == 0) {
    QVTObject* value = nullptr;
    const EErrorCode error = EvaluateConstExpression(&value, stream, 0, nullptr, 1);
    // The evaluator may have set a value even when it fails, so it is released on this path too.
    if (error != ErrSuccess) {
      delete value;
      return error;
    }
    QVTString* text = value != nullptr ? SafeCastToQVTString(value) : nullptr;
    if (text == nullptr) {
      delete value;
      return TextResult("Begin 名前空間名が文字列ではありません。");
    }
    // The name is copied out because the text belongs to the value deleted next.
    name = EWideString(Units(text->text));
    delete value;
  }
  // The block opens after the name has been accepted, so a refused name leaves no block waiting
  // for End.
  if (OpenBlock(qvtBlockBegin) == nullptr) return kNoMemory;
  EmitByte(opEnterScope);
  EmitInlineString(name);
  EmitInt32(0);
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileEnd(QVTSourceStream*) {
  if (blockKind != qvtBlockBegin) return TextResult("End 文が Begin 文と対応していません。");
  EmitByte(opLeaveScope);
  CloseBlock();
  return ErrSuccess;
}

// ---- Label and Goto ------------------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileLabel(QVTSourceStream* stream) {
  BlockRecord* function = FindBlock(qvtBlockFunction, qvtBlockFunction, nullptr);
  if (function == nullptr) return TextResult("Label 文は Function ブロック内でしか使用できません。");
  // A label must lie directly in the function or in another label's name space, because a jump to
  // it arrives with just the function's scope open.
  if (blockKind != qvtBlockFunction && blockKind != qvtBlockNameSpace)
    return TextResult("Label 文が制御ブロックの中に記述されています。");
  int32_t type = 0;
  EWideString name = stream->GetToken(&type);
  bool isPublic = false;
  if (CompareWideTextNoCase(Units(name), u"Public") == 0) {
    isPublic = true;
    name = stream->GetToken(&type);
  } else if (CompareWideTextNoCase(Units(name), u"Private") == 0) {
    name = stream->GetToken(&type);
  }
  if (!IsWordToken(type)) return TextResult("ラベル名に不正な文字が使用されています。");
  // Name spaces follow one another and do not nest: the previous label's scope is left before the
  // new one is entered, also when control simply falls through.
  if (blockKind == qvtBlockNameSpace) {
    CloseBlock();
    EmitByte(opLeaveScope);
  }

  // A record with a negative position comes from an earlier Goto and is completed below.
  LabelRecord* label = function->labels.Find(Units(name));
  if (label != nullptr && label->position >= 0) return ComposeMessage("ラベル '", name, "' は既に定義されています。");

  if (isPublic) {
    // An entry a caller reaches by name: the function's scope rebuilt with its parameters and the
    // locals declared before the first label, then the fall into the label's name space.
    EmitByte(opJump);
    // Control coming from the code above must not run the entry code, so it jumps over it; the
    // field is patched once the entry's end is known.
    const uint32_t jump = image->GetEmitPosition();
    EmitInt32(0);
    // Label Retry in function Main gives the entry name "Retry@Main".
    EWideString entry = name;
    entry += u'@';
    entry += function->name;
    if (const char* error = image->AddFunction(Units(entry), image->GetEmitPosition())) return TextResult(error);
    EmitByte(opEnterScope);
    EmitInlineString(entry);
    EmitInt32(function->parameterCount);
    const uint32_t locals = function->localNames.GetSize();
    for (uint32_t i = 0; i < locals; ++i) {
      QVTObject* prototype = i < function->localPrototypes.GetSize() ? function->localPrototypes.GetAt(i) : nullptr;
      const QVTWideString* localName = function->localNames.GetName(i);
      const bool parameter = int32_t(i) < function->parameterCount;
      if (!parameter) {
        EmitByte(opNewVariable);
        EmitByte(storageFrame);
      }
      QVTStructure* structure = prototype != nullptr ? SafeCastToQVTStructure(prototype) : nullptr;
      // A structure is identified by its type name, a missing prototype by an empty one; other
      // types need just their type byte.
      if (structure != nullptr || prototype == nullptr) {
        EmitByte(immediateNamed);
        EmitInlineString(structure != nullptr ? structure->GetTypeName() : u"");
      } else {
        EmitByte(uint8_t(prototype->header.type));
      }
      EmitInlineString(localName != nullptr ? Units(*localName) : u"");
      // A local gets its prototype's value stored again if that can be emitted as a constant.
      // Parameters are left out, since the caller supplies them.
      if (!parameter && structure == nullptr && EmitConstantObject(prototype)) {
        EmitByte(opStore);
        EmitByte(kStorePlain);
      }
    }
    PatchJump(jump, image->GetEmitPosition());
  }

  if (label == nullptr) {
    label = new LabelRecord;
    if (function->labels.Set(Units(name), label) < 0) return kNoMemory;
  }
  // The position lies before the opEnterScope below, so a jump, a fall-through and the public
  // entry all open the name space themselves.
  label->position = int32_t(image->GetEmitPosition());

  BlockRecord* block = OpenBlock(qvtBlockNameSpace);
  if (block == nullptr) return kNoMemory;
  block->name = name;
  block->anchor = label->position;
  EmitByte(opEnterScope);
  EmitInlineString(u"");
  EmitInt32(0);
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileGoto(QVTSourceStream* stream) {
  int32_t spaceDepth = 0, functionDepth = 0;
  BlockRecord* space = FindBlock(qvtBlockNameSpace, qvtBlockNameSpace, &spaceDepth);
  BlockRecord* function = FindBlock(qvtBlockFunction, qvtBlockFunction, &functionDepth);
  if (function == nullptr) return TextResult("Goto 文は Function ブロック内でしか使用できません。");
  // Without a label's name space around it, the Goto leaves the blocks inside the function but not
  // the function's own scope. Directly in the body functionDepth is 0, so spaceDepth is -1 and the
  // loop below does nothing.
  if (space == nullptr) spaceDepth = functionDepth - 1;

  const EWideString name = stream->GetToken(nullptr);
  LabelRecord* label = function->labels.Find(Units(name));
  // A forward Goto creates the record, which stays undefined until its Label is compiled.
  if (label == nullptr) {
    label = new LabelRecord;
    if (function->labels.Set(Units(name), label) < 0) return kNoMemory;
  }
  (space != nullptr ? space : function)->gotoSeen = 1;

  const uint32_t count = blocks.GetSize();
  // Depth 0 is the innermost block. For a For block inside a name space, neither on demand,
  // spaceDepth is 1 and 2 + 1 scopes are left.
  for (int32_t depth = 0; depth <= spaceDepth; ++depth) {
    const auto* block = static_cast<const BlockRecord*>(blocks.GetAt(count - 1 - uint32_t(depth)));
    for (int32_t n = ScopesToLeave(block); n > 0; --n) EmitByte(opLeaveScope);
  }
  EmitByte(opJump);
  const uint32_t field = image->GetEmitPosition();
  EmitInt32(0);
  // Backward jumps are queued as well; EndFunc patches them all.
  if (!label->pendingGotos.AddPosition(field)) return kNoMemory;
  return ErrSuccess;
}
