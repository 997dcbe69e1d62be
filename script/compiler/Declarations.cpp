// Declaration statements: Include, DeclareType, DeclareDef, ExternDef, Variable (and a line that starts
// with a type name), Constant, Data ... EndData and Structure ... EndStruct. They record names in the
// compiler's tables and the two images; only locals, members and structure constructors emit code.
#include <cstring>

#include "base/RawFile.h"
#include "script/compiler/Compiler.h"
#include "script/machine/Global.h"
#include "script/machine/Opcodes.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/Structure.h"

namespace {

// The error code carries the pointer itself, so the text must outlive every use of the code:
// literals, messages returned by the objects, or the compiler's messageText.
EErrorCode TextResult(const char* text) { return reinterpret_cast<EErrorCode>(text); }

// A table or object that could not be had.
constexpr EErrorCode kNoMemory = ErrGeneral;

const char16_t* Units(const EStringBase<char16_t>& text) {
  return text.GetBuffer() != nullptr ? text.GetBuffer() : u"";
}

bool IsWordToken(int32_t type) { return type == EStreamWideString::tokenWord; }

// Include files compiled inside one another: a file that includes itself stops here.
constexpr int32_t kMaxIncludeDepth = 64;

// One item of a Variable statement while the line is read.
struct VariableItem {
  // Deletes what was not handed on. Code that gives the object to a table must set the pointer to
  // null first.
  ~VariableItem() { delete object; }
  EWideString name;
  QVTObject* object = nullptr;  // owned until it is handed to a table
  bool constant = false;        // object is the evaluated initial value
  bool hasSource = false;       // the initial value is kept as source text
  EWideString source;
};

// The items of one statement, deleted with it.
class VariableItems : public EPtrArray {
 public:
  // Lets a statement return from anywhere while reading the line without cleaning up its items by
  // hand.
  ~VariableItems() override {
    for (uint32_t i = 0; i < GetSize(); ++i) delete GetAt(i);
  }
  VariableItem* GetAt(uint32_t i) const { return static_cast<VariableItem*>(EPtrArray::GetAt(i)); }
};

// A separated list of names (DeclareType, ExternDef, DeclareDef): each word goes to add.
template <class Add>
EErrorCode ReadNameList(QVTSourceStream* stream, const char* badName, const char* badSeparator, Add add) {
  // An empty list is accepted, and so is a comma at the end, because the end of the line is tested
  // before each name. Names passed to add before a syntax error stay entered.
  for (;;) {
    if (stream->SkipSpace() != 0) return ErrSuccess;
    int32_t type = 0;
    const EWideString name = stream->GetToken(&type);
    if (!IsWordToken(type)) return TextResult(badName);
    add(name);
    if (stream->SkipSpace() != 0) return ErrSuccess;
    if (stream->IsNextCharIn(u",") == 0) return TextResult(badSeparator);
  }
}

// The name gets an entry in the pending table, with a position list.
void EnterPending(QVTLinkTable* table, const EWideString& name) {
  // A list that is already there is kept, so declaring a name again does not lose the positions
  // recorded for it.
  QVTLinkElement* element = table->FindOrInsert(Units(name), name.GetLength());
  if (element != nullptr && element->positions == nullptr) element->ReplacePositions(new QVTPositionList);
}

}  // namespace

// ---- Shared helpers ------------------------------------------------------------------------------------

int32_t QVTCompiler::LookupTypeCode(const EStringBase<char16_t>& name) const {
  // An empty name counts as unknown, so a missing type at the end of a line gives -1.
  if (name.GetLength() == 0) return -1;
  return FindTypeName(Units(name));
}

// Makes a new object for a type code, owned by the caller. Codes above qvtObjectString are indexes
// into typeNames and give a structure of that name; codes that match nothing here give Integer 0,
// as Integer itself does.
QVTObject* QVTCompiler::NewPrototype(int32_t typeCode) const {
  switch (typeCode) {
    case qvtObjectReference:
      return new QVTReference;
    case qvtObjectArray:
      return new QVTArray;
    case qvtObjectHash:
      return new QVTHash;
    case qvtObjectReal:
      return new QVTReal(0.0);
    case qvtObjectString:
      return new QVTString(u"");
    default:
      break;
  }
  if (typeCode > qvtObjectString && uint32_t(typeCode) < typeNames.GetSize()) {
    const QVTWideString* name = typeNames.GetName(uint32_t(typeCode));
    return new QVTStructure(name != nullptr ? Units(*name) : u"");
  }
  return new QVTInteger(0);
}

void QVTCompiler::EmitTypeOperand(int32_t typeCode, bool asReference) {
  // Built-in types take a single byte. Other types are written as immediateNamed followed by the
  // name, either as a constant-string reference or inline, as asReference says. A code without a
  // table entry yields an empty name.
  if (typeCode >= qvtObjectReference && typeCode <= qvtObjectString) {
    EmitByte(uint8_t(typeCode));
    return;
  }
  EmitByte(immediateNamed);
  const QVTWideString* name =
      typeCode > 0 && uint32_t(typeCode) < typeNames.GetSize() ? typeNames.GetName(uint32_t(typeCode)) : nullptr;
  const EWideString text(name != nullptr ? Units(*name) : u"");
  if (asReference)
    image->EmitConstStringRef(text);
  else
    image->EmitString(text);
}

// Emits a load of the object's value and leaves the object with the caller. Types other than
// Integer, Real and String give false, and nothing is emitted for them.
bool QVTCompiler::EmitConstantObject(QVTObject* object) {
  if (object == nullptr) return false;
  switch (object->header.type) {
    case qvtObjectInteger:
      EmitByte(opLoad);
      EmitByte(storageImmediate);
      EmitByte(immediateInteger);
      EmitInt32(static_cast<QVTInteger*>(object)->value);
      return true;
    case qvtObjectReal: {
      EmitByte(opLoad);
      EmitByte(storageImmediate);
      EmitByte(immediateReal);
      uint8_t bytes[8];
      // The eight bytes of the value are copied out as they are in memory and emitted unchanged.
      std::memcpy(bytes, &static_cast<QVTReal*>(object)->value, 8);
      image->EmitBytes(bytes, 8);
      return true;
    }
    case qvtObjectString:
      EmitByte(opLoad);
      EmitByte(storageImmediate);
      EmitByte(immediateString);
      EmitInlineString(static_cast<QVTString*>(object)->text);
      return true;
    default:
      return false;
  }
}

// ---- Include -----------------------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileInclude(QVTSourceStream* stream) {
  // The opening mark decides the closing one: < is closed by > and a quotation mark by another.
  const char16_t opener = stream->IsNextCharIn(u"\"<");
  if (opener == 0) return TextResult("インクルードするファイル名が指定されていません。");
  const EWideString wideName = stream->GetUntil(opener == u'<' ? u'>' : u'"', 1);
  const EString name(Units(wideName), int32_t(wideName.GetLength()));
  // Checked before the file is opened, so a file that includes itself ends with this message and
  // not with an exhausted stack.
  if (includeDepth >= kMaxIncludeDepth) return ComposeMessage("'", wideName, "' のインクルードの入れ子が深すぎます。");
  ERawFile* file = OpenFile(name.GetBuffer() != nullptr ? name.GetBuffer() : "");
  if (file == nullptr) return ComposeMessage("'", wideName, "' ファイルを開けませんでした。");
  QVTSourceStream source;
  const EErrorCode loaded = source.LoadTextFile(file);
  // The stream has loaded the text by now, so the file can go before the compile starts, and
  // nested includes do not pile up open files.
  delete file;
  if (loaded != ErrSuccess) return ComposeMessage("'", wideName, "' ファイルを開けませんでした。");
  // The included source is compiled by this same compiler object, which keeps the current file
  // name and line in members. They are put back on failure too, so later messages point at the
  // including file.
  const EString savedName = sourceName;
  const int32_t savedLine = line;
  ++includeDepth;
  const EErrorCode result = CompileSource(&source, name.GetBuffer());
  --includeDepth;
  sourceName = savedName;
  line = savedLine;
  return result;
}

// ---- Name declarations ---------------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileDeclareType(QVTSourceStream* stream) {
  return ReadNameList(stream, "型名に不正な文字が使われています。", "型名が , 記号で区切られていません。",
                      [this](const EWideString& name) {
                        // A type's code is its index in typeNames. A name that is known already is
                        // not added again and keeps its code.
                        if (typeNames.FindString(Units(name)) < 0) typeNames.AddString(new QVTWideString(Units(name)));
                      });
}

EErrorCode QVTCompiler::CompileExternDef(QVTSourceStream* stream) {
  return ReadNameList(stream, "変数名に不正な文字が使われています。", "変数名が , 記号で区切られていません。",
                      [this](const EWideString& name) {
                        // Repeating a declaration is harmless: the name is entered once.
                        if (externNames.FindString(Units(name)) < 0)
                          externNames.AddString(new QVTWideString(Units(name)));
                      });
}

EErrorCode QVTCompiler::CompileDeclareDef(QVTSourceStream* stream) {
  const uint32_t start = stream->GetPosition();
  const EWideString first = stream->GetToken(nullptr);
  const bool data = CompareWideTextNoCase(Units(first), u"Data") == 0;
  // The first word is either the keyword Data or already the first name; in the second case the
  // stream goes back so that the list reader sees it.
  if (!data) stream->SetPosition(start);
  return ReadNameList(stream, "変数名に不正な文字が使われています。", "変数名が , 記号で区切られていません。",
                      [this, data](const EWideString& name) {
                        if (data) {
                          // The name is entered in the pending tables of both images: targetImage
                          // and the module's own.
                          EnterPending(&targetImage->pendingDataReferences, name);
                          EnterPending(&moduleImage.pendingDataReferences, name);
                        } else {
                          EnterPending(&targetImage->pendingGlobalReferences, name);
                          EnterPending(&moduleImage.pendingGlobalReferences, name);
                        }
                      });
}

// ---- Variable ------------------------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileVariable(QVTSourceStream* stream) {
  // Works in two passes. The first reads the whole line into items, so a syntax error anywhere in
  // it declares nothing; the second declares the items one by one, in a way that depends on the
  // enclosing block.
  const EWideString typeToken = stream->GetToken(nullptr);
  int32_t typeCode = FindTypeName(Units(typeToken));
  if (typeCode < 0) return ComposeMessage("'", typeToken, "' は型名ではありません。");
  if (typeCode == 0) typeCode = qvtObjectInteger;
  VariableItems items;
  // Each item's object is a new initial object of the type, the same as a copy of one.

  for (;;) {
    auto* item = new VariableItem;
    if (items.Add(item) < 0) {
      delete item;
      return kNoMemory;
    }
    int32_t type = 0;
    item->name = stream->GetToken(&type);
    if (!IsWordToken(type)) return TextResult("変数名に不正な文字が使われています。");
    EWideString separator = stream->GetToken(nullptr);
    const bool assign = separator.Compare(u":=") == 0;
    const bool equals = separator.Compare(u"=") == 0;
    if (assign || equals) {
      if (equals) {
        // The warning handler decides: any answer other than ErrSuccess ends the statement with
        // that answer.
        const EErrorCode answer = OnWarning(
            "変数の初期値の指定に = が用いられています。:= を使ってください（推奨）。", sourceName.GetBuffer(), line);
        if (answer != ErrSuccess) return answer;
      }
      stream->SkipSpace();
      const uint32_t valueStart = stream->GetPosition();
      // Integer, Real and String are tried as constants everywhere. Outside all blocks the other
      // types are tried too, because a global has to start with a constant.
      const bool tryConstant = typeCode == qvtObjectInteger || typeCode == qvtObjectReal ||
                               typeCode == qvtObjectString || blockKind == -1;
      if (tryConstant) {
        QVTObject* value = nullptr;
        // Stops in front of a comma, so the next item on the line is left for the loop.
        const EErrorCode error = EvaluateConstExpression(&value, stream, 0, u",", 1);
        if (error == ErrSuccess && value != nullptr) {
          // No conversion is made: an Integer value for a Real variable is refused.
          if (value->header.type != typeCode) {
            delete value;
            return TextResult("初期値が変数の型と一致しません。");
          }
          item->object = value;
          item->constant = true;
        } else {
          delete value;
        }
      }
      if (!item->constant) {
        // A failed evaluation is not reported here. The stream goes back and the item's text is
        // kept; a local compiles it as an ordinary expression later, while globals and members
        // report that a constant is needed.
        stream->SetPosition(valueStart);
        stream->SkipToChar(u',', 0);
        item->source = stream->Middle(valueStart, stream->GetPosition() - valueStart);
        item->hasSource = true;
        item->object = NewPrototype(typeCode);
        if (item->object == nullptr) return kNoMemory;
      }
      separator = stream->GetToken(nullptr);
    } else {
      item->object = NewPrototype(typeCode);
      if (item->object == nullptr) return kNoMemory;
    }
    // An empty token means the end of the line. A comma leads to the next item.
    if (separator.GetLength() == 0) break;
    if (separator.Compare(u",") != 0) return TextResult("変数が , 記号で区切られていません。");
  }
  for (uint32_t i = 0; i < items.GetSize(); ++i) {
    VariableItem* item = items.GetAt(i);
    const char16_t* name = Units(item->name);
    if (blockKind == -1) {
      // Globals go into the target image's table and emit no code; their initial value is the
      // object itself.
      if (targetImage->globalDeclarations.names.FindString(name) >= 0)
        return ComposeMessage("大域変数 '", item->name, "' は既に定義されています。");
      QVTObject* object = item->object;
      // Ownership goes to the table, so the item lets go first and its destructor finds null.
      item->object = nullptr;
      if (const char* error = targetImage->globalDeclarations.AddVariable(name, object)) return TextResult(error);
      moduleImage.pendingGlobalReferences.FindOrInsert(name, item->name.GetLength());
      // The variable is in the table by now, with a default object, so later lines can still find
      // its name.
      if (item->hasSource) return TextResult("大域変数の初期値には定数式を指定してください。");
    } else if (blockKind == qvtBlockStructure) {
      // Members emit code into the structure's constructor, where they are created in the storage
      // of this each time it runs.
      EmitByte(opNewVariable);
      EmitByte(storageThis);
      EmitTypeOperand(typeCode, true);
      EmitInlineString(item->name);
      if (item->hasSource) return TextResult("メンバ変数の初期値には定数式を指定してください。");
      // Loads the new member by name, loads the constant, stores it and frees the object left
      // over. The constant stays owned by the item, as EmitConstantObject only reads it.
      if (item->constant) {
        EmitByte(opLoad);
        EmitByte(storageThis);
        EmitByte(keyString);
        EmitInlineString(item->name);
        EmitConstantObject(item->object);
        EmitByte(opStore);
        EmitByte(kStorePlain);
        EmitByte(opFreeObject);
      }
    } else if (blockKind == qvtBlockData) {
      return TextResult("Variable 文が不正な制御ブロックの中で指定されました。");
    } else {
      BlockRecord* block = TopBlock();
      if (block->localNames.FindString(name) >= 0)
        return ComposeMessage("局所変数 '", item->name, "' は既に定義されています。");
      // In a block with scopeOnDemand, the first local opens the scope, here with an empty name
      // and no arguments. This must happen before localNames grows. The closing statements test
      // for locals to decide whether to emit opLeaveScope, so blocks without locals cost no scope.
      if (block->scopeOnDemand != 0 && block->localNames.GetSize() == 0) {
        EmitByte(opEnterScope);
        EmitInlineString(u"");
        EmitInt32(0);
      }
      QVTObject* object = item->object;
      item->object = nullptr;
      // The prototype is stored first and the name after it, so a local has the same index in both
      // lists.
      if (!block->localPrototypes.SetAt(block->localPrototypes.GetSize(), object)) {
        delete object;
        return kNoMemory;
      }
      if (block->localNames.AddString(new QVTWideString(name)) < 0) return kNoMemory;
      // Refused because a Goto earlier in this block could then cross the creation of the
      // variable.
      if (block->gotoSeen != 0) return TextResult("局所名前空間の中で Goto 文の後に局所変数が定義されています。");
      EmitByte(opNewVariable);
      EmitByte(storageFrame);
      EmitTypeOperand(typeCode, true);
      EmitInlineString(item->name);
      if (item->constant) {
        // The object belongs to the block now, but it is still alive and can be read for its
        // value.
        EmitConstantObject(object);
        EmitByte(opStore);
        EmitByte(kStorePlain);
      } else if (item->hasSource) {
        // Compiled after the variable has been entered and its creation emitted; the value is then
        // stored into it.
        QVTSourceStream value(Units(item->source));
        const EErrorCode error = CompileExpression(&value, 0, nullptr);
        if (error != ErrSuccess) return error;
        EmitByte(opStore);
        EmitByte(kStorePlain);
      }
    }
  }
  return ErrSuccess;
}

// ---- Constant and Data ---------------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileConstant(QVTSourceStream* stream) {
  for (;;) {
    if (stream->SkipSpace() != 0) return ErrSuccess;
    int32_t type = 0;
    EWideString token = stream->GetToken(&type);
    EWideString name;
    // The name may be missing, in which case the line starts with the assignment sign and name
    // stays empty. In a Data block, Constant := 1, b := 2 adds an unnamed value and then one named
    // b.
    if (token.Compare(u":=") != 0 && token.Compare(u"=") != 0) {
      if (!IsWordToken(type)) return TextResult("定数名に不正な文字が使用されています。");
      name = token;
      token = stream->GetToken(nullptr);
    }
    if (token.Compare(u"=") == 0) {
      const EErrorCode answer = OnWarning("定数値の定義に = が使われています。:= を使用してください（推奨）。",
                                          sourceName.GetBuffer(), line);
      if (answer != ErrSuccess) return answer;
    } else if (token.Compare(u":=") != 0) {
      return TextResult("定数値を := で結び付けてください。");
    }
    QVTObject* value = nullptr;
    // The comma ends this value, so several constants can share a line. The value is owned here
    // until a table takes it.
    const EErrorCode error = EvaluateConstExpression(&value, stream, 0, u",", 1);
    if (error != ErrSuccess) {
      delete value;
      return error;
    }
    if (value == nullptr) return kNoMemory;

    if (blockKind == qvtBlockData) {
      const BlockRecord* block = TopBlock();
      // The table is looked up by the name that CompileData stored in the block. It has to be a
      // QVTGlobal, which the block form of Data creates.
      const int32_t index = targetImage->dataSpace.names.FindString(Units(block->name));
      QVTGlobal* table = index >= 0 ? SafeCastToQVTGlobal(targetImage->dataSpace.GetElement(index)) : nullptr;
      if (table == nullptr) {
        delete value;
        return TextResult("Data 文コンパイラー内部エラー");
      }
      if (const char* failed = table->AddVariable(Units(name), value)) return TextResult(failed);
    } else {
      // Outside a Data block a constant can be reached by name alone, so an empty name is refused.
      if (name.GetLength() == 0) {
        delete value;
        return TextResult("Data ブロックの外の Constant 文では、定数名を省略できません。");
      }
      bool found = false;
      const uint32_t at = symbols.Search(name, false, &found);
      // A symbol may exist without an object. Such an entry is free to receive the constant; an
      // entry with an object is a duplicate.
      if (found && symbols.GetAt(at)->object != nullptr) {
        delete value;
        return ComposeMessage("大域定数 '", name, "' は既に定義されています。");
      }
      SetConstant(Units(name), value);
    }

    const EWideString separator = stream->GetToken(nullptr);
    if (separator.GetLength() == 0) return ErrSuccess;
    if (separator.Compare(u",") != 0) return TextResult("定数数が , 記号で区切られていません。");
  }
}

EErrorCode QVTCompiler::CompileData(QVTSourceStream* stream) {
  int32_t type = 0;
  const EWideString name = stream->GetToken(&type);
  if (!IsWordToken(type)) return TextResult("定数テーブル名に不正な文字が使用されています。");
  // Both forms of Data share one table of names, so a name may be used once whichever form it
  // takes.
  if (targetImage->dataSpace.names.FindString(Units(name)) >= 0)
    return ComposeMessage("定数テーブル名 '", name, "' は既に定義されています。");
  const EWideString token = stream->GetToken(nullptr);
  if (token.GetLength() == 0) {
    // With nothing after the name, this opens a block: an empty table goes into the data space,
    // and the Constant statements up to EndData fill it.
    if (const char* error = targetImage->dataSpace.AddVariable(Units(name), new QVTGlobal)) return TextResult(error);
    moduleImage.pendingDataReferences.FindOrInsert(Units(name), name.GetLength());
    BlockRecord* block = OpenBlock(qvtBlockData);
    if (block == nullptr) return kNoMemory;
    block->name = name;
    // Tested after the block was opened, so the matching EndData still finds its block and does
    // not cause a second error.
    if (blocks.GetSize() > 1) return TextResult("Data 構文が他の制御ブロックの中に記述されています。");
    return ErrSuccess;
  }
  // The form with a colon makes a single object of the given type and opens no block, so no
  // EndData follows.
  if (token.Compare(u":") == 0) {
    const EWideString typeName = stream->GetToken(nullptr);
    const int32_t typeCode = LookupTypeCode(typeName);
    // Refuses unknown names, which give -1, and also code 0.
    if (typeCode < 1) return ComposeMessage("", typeName, " は有効な型名ではありません。");
    QVTObject* object = NewPrototype(typeCode);
    if (object == nullptr) return kNoMemory;
    if (const char* error = targetImage->dataSpace.AddVariable(Units(name), object)) return TextResult(error);
    moduleImage.pendingDataReferences.FindOrInsert(Units(name), name.GetLength());
    return ErrSuccess;
  }
  return ComposeMessage("Data 文に不正なトークン '", token, "' が記述されています。");
}

EErrorCode QVTCompiler::CompileEndData(QVTSourceStream* stream) {
  if (blockKind != qvtBlockData) return TextResult("EndData 文が Data 文と対応していません。");
  // The name after EndData is optional. If given, it must equal the block's name, and the block
  // stays open when it does not.
  if (stream->SkipSpace() == 0) {
    const EWideString name = stream->GetToken(nullptr);
    if (name.Compare(Units(TopBlock()->name)) != 0)
      return TextResult("EndData 文の定数テーブル名が Data 文と一致していません。");
  }
  CloseBlock();
  return ErrSuccess;
}

// ---- Structure -----------------------------------------------------------------------------------------

EErrorCode QVTCompiler::CompileStructure(QVTSourceStream* stream) {
  int32_t type = 0;
  const EWideString name = stream->GetToken(&type);
  if (!IsWordToken(type)) return TextResult("構造体名に不正な文字が使用されています。");
  // The constructor is registered as a function that carries the name twice: Foo becomes Foo::Foo.
  const EWideString constructor = name + u"::" + name;
  // Until its block is open a refused Structure leaves the following top-level lines to the module.
  image = targetImage;
  // Every error before the block is open has to leave through here, because code emission was
  // switched to targetImage and no EndStruct would switch it back.
  auto refuse = [this](EErrorCode error) {
    image = &moduleImage;
    return error;
  };
  if (image->GetFunctionAddress(Units(constructor)) != nullptr)
    return refuse(ComposeMessage("構造体 '", name, "' は既に定義されています。"));
  // The current emit position becomes the constructor's address, so this has to come before its
  // first instruction is written.
  if (const char* error = image->AddFunction(Units(constructor), image->GetEmitPosition()))
    return refuse(TextResult(error));
  // The name becomes a type before the body is read, so members can already refer to it.
  if (typeNames.FindString(Units(name)) < 0) typeNames.AddString(new QVTWideString(Units(name)));

  EmitByte(opEnterScope);
  EmitInlineString(constructor);
  // The constructor's scope has one argument, a Reference named this, through which the members
  // are created.
  EmitInt32(1);
  EmitByte(immediateReference);
  EmitInlineString(u"this");

  const EWideString token = stream->GetToken(nullptr);
  if (token.Compare(u":") == 0) {
    const EWideString base = stream->GetToken(nullptr);
    const int32_t baseCode = LookupTypeCode(base);
    if (baseCode < 1) return refuse(ComposeMessage("'", base, "' は宣言されていない構造体です。"));
    // The base structure is held as a member named parent, created ahead of the members of the
    // body.
    EmitByte(opNewVariable);
    EmitByte(storageThis);
    EmitTypeOperand(baseCode, false);
    EmitInlineString(u"parent");
  } else if (token.GetLength() != 0) {
    return refuse(TextResult("構造体の派生構文に誤りがあります。"));
  }

  BlockRecord* block = OpenBlock(qvtBlockStructure);
  if (block == nullptr) return refuse(kNoMemory);
  block->name = name;
  // Entry 0 of the block's locals mirrors the argument this emitted above, so code in the body can
  // look it up as a local.
  block->localNames.AddString(new QVTWideString(u"this"));
  block->localPrototypes.SetAt(0, new QVTReference);
  // Returns without refuse: the block is open now, so code goes on into targetImage until
  // EndStruct closes it and switches back.
  if (blocks.GetSize() > 1) return TextResult("Structure 構文が他の制御ブロックの中に記述されています。");
  return ErrSuccess;
}

EErrorCode QVTCompiler::CompileEndStruct(QVTSourceStream* stream) {
  if (blockKind != qvtBlockStructure) return TextResult("EndStruct 文が Structure 文と対応していません。");
  if (stream->SkipSpace() == 0) {
    const EWideString name = stream->GetToken(nullptr);
    if (name.Compare(Units(TopBlock()->name)) != 0)
      return TextResult("EndStruct 文の構造体名が Structure 文と一致していません。");
  }
  CloseBlock();
  // Ends the constructor: an Integer 0 is loaded, and the return is marked as giving no value.
  EmitByte(opLoad);
  EmitByte(storageImmediate);
  EmitByte(immediateInteger);
  EmitInt32(0);
  EmitByte(opReturnInstruction);
  EmitByte(kReturnNoValue);
  // Lines after EndStruct belong to the module again. The error returns above skip this step, so a
  // wrong name leaves both the block and the target image in place.
  image = &moduleImage;
  return ErrSuccess;
}
