// Name lookups of the compiler: type names, storage classes, frame slots of locals, compile-time
// constants and the recording of code positions that use an image-level name.
#include "script/compiler/SymbolTables.h"

#include "script/compiler/Compiler.h"

namespace {

// Built-in type names in type-code order 1 to 6, for the case-insensitive test.
constexpr const char16_t* kBuiltInTypeNames[] = {u"Reference", u"Array", u"Hash", u"Integer", u"Real", u"String"};

// The object of an exact tag in a tag array; null when absent or when the entry holds none.
QVTObject* FindTagObject(const QVTTagArray& table, const EWideString& name) {
  bool found = false;
  const uint32_t at = table.Search(name, false, &found);
  return found ? table.GetAt(at)->object : nullptr;
}

bool EqualsNoCase(const char16_t* a, const char16_t* b) { return CompareWideTextNoCase(a, b) == 0; }

}  // namespace

int32_t QVTCompiler::FindTypeName(const char16_t* name) const {
  const int32_t found = typeNames.FindString(name);
  if (found >= 0) return found;
  for (int32_t i = 0; i < 6; ++i)
    if (EqualsNoCase(name != nullptr ? name : u"", kBuiltInTypeNames[i])) return i + 1;
  return -1;
}

int32_t QVTCompiler::FindStorageClass(const char16_t* name) const {
  if (name == nullptr || name[0] == 0) return 0;
  EWideString upper(name);
  upper.MakeUpper();
  const int32_t found = storageClasses.FindString(upper.GetBuffer());
  return found > 0 ? found : 0;
}

int32_t QVTCompiler::FindLocalVariable(const char16_t* name) const {
  for (uint32_t depth = blocks.GetSize(); depth-- > 0;) {
    const auto* block = static_cast<const BlockRecord*>(blocks.GetAt(depth));
    const int32_t index = block->localNames.FindString(name);
    if (index < 0) {
      if (block->kind == qvtBlockFunction) return -1;
      continue;
    }
    if (block->kind == qvtBlockFunction) return index;
    // Each enclosing block down to the function adds the slots it declares.
    int32_t slot = index;
    for (uint32_t below = depth; below-- > 0;) {
      const auto* outer = static_cast<const BlockRecord*>(blocks.GetAt(below));
      slot += int32_t(outer->localPrototypes.GetSize());
      if (outer->kind == qvtBlockFunction) break;
    }
    return slot;
  }
  return -1;
}

QVTObject* QVTCompiler::LookupConstant(const char16_t* name) {
  const EWideString key(name != nullptr ? name : u"");
  for (uint32_t i = macroFrames.GetSize(); i-- > 0;)
    if (QVTObject* value = FindTagObject(macroFrames.GetAt(i)->locals, key)) return value;
  if (QVTObject* value = FindTagObject(symbols, key)) return value;
  const char16_t* text = name != nullptr ? name : u"";
  if (EqualsNoCase(text, u"@macromode")) return &macroMode;
  if (EqualsNoCase(text, u"@linenum")) {
    lineNumberValue.value = line;
    return &lineNumberValue;
  }
  if (EqualsNoCase(text, u"@filename")) return &fileNameValue;
  return nullptr;
}

void QVTCompiler::SetConstant(const char16_t* name, QVTObject* object) {
  symbols.SetElement(EWideString(name != nullptr ? name : u""), object);
}
