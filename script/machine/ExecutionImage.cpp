#include "script/machine/ExecutionImage.h"

#include <atomic>
#include <cstring>

#include "base/GlobalAllocator.h"

UVO_IMPLEMENT_CLASS(QVTExecutionImage, UVOObject)

namespace {
const char kDuplicateFunctionText[] = "既に定義されている関数を追加しようとしました。";
}  // namespace

// ---- names and tables

namespace {
inline int32_t CompareUnits(const EStringBase<char16_t>& name, const char16_t* units, uint32_t count) {
  const char16_t* a = name.GetBuffer();
  uint32_t la = a != nullptr ? name.GetLength() : 0;
  uint32_t n = la < count ? la : count;
  for (uint32_t i = 0; i < n; ++i)
    if (a[i] != units[i]) return a[i] < units[i] ? -1 : 1;
  return la == count ? 0 : (la < count ? -1 : 1);
}
}  // namespace

int32_t CompareNameUnits(const EStringBase<char16_t>& name, const char16_t* units, uint32_t count) {
  return CompareUnits(name, units, count);
}

namespace {
std::atomic<uint64_t> g_functionTableGeneration{1};
void BumpFunctionTableGeneration() { g_functionTableGeneration.fetch_add(1, std::memory_order_acq_rel); }
}  // namespace

uint64_t FunctionTableGeneration() { return g_functionTableGeneration.load(std::memory_order_acquire); }

namespace {
std::atomic<uint64_t> g_codeGeneration{1};
}  // namespace

uint64_t NewCodeGeneration() { return g_codeGeneration.fetch_add(1, std::memory_order_relaxed); }

bool AssignNameUnits(QVTWideString* name, const char16_t* units, uint32_t count) {
  if (count == 0) {
    name->SetLength(0);
    return true;
  }
  char16_t* buffer = name->ReserveBuffer(count);
  if (buffer == nullptr) return false;
  std::memmove(buffer, units, size_t(count) * sizeof(char16_t));
  name->SetLength(int32_t(count));
  return true;
}

uint32_t TextLength(const char16_t* text) {
  uint32_t n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  return n;
}

namespace {

// Binary search over entries whose first member is their QVTWideString name.
template <class Entry>
uint32_t SearchByName(const EPtrArray& table, const char16_t* units, uint32_t count, bool* found) {
  int64_t lo = 0;
  int64_t hi = int64_t(table.GetSize()) - 1;
  while (lo <= hi) {
    int64_t mid = (lo + hi) >> 1;
    const Entry* entry = static_cast<const Entry*>(table.GetData()[mid]);
    int32_t order = CompareUnits(entry->name, units, count);
    if (order == 0) {
      *found = true;
      return uint32_t(mid);
    }
    if (order > 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  *found = false;
  return uint32_t(lo);
}

}  // namespace

bool QVTPositionList::AppendShifted(const QVTPositionList& other, uint32_t base) {
  for (uint32_t i = 0; i < other.GetSize(); ++i)
    if (!AddPosition(other.GetPosition(i) + base)) return false;
  return true;
}

QVTFunctionEntry::QVTFunctionEntry(const char16_t* units, uint32_t count) {
  BumpFunctionTableGeneration();
  AssignNameUnits(&name, units, count);
}

void* QVTFunctionEntry::operator new(size_t size) noexcept { return GlobalAllocate(size); }
void QVTFunctionEntry::operator delete(void* memory) { GlobalFree(memory); }

bool QVTFunctionEntry::SetAddress(uint32_t value) {
  auto* holder = static_cast<uint32_t*>(GlobalAllocate(sizeof(uint32_t)));
  if (holder == nullptr) return false;
  *holder = value;
  FreeAddress();
  BumpFunctionTableGeneration();
  address = holder;
  return true;
}

void QVTFunctionEntry::FreeAddress() {
  BumpFunctionTableGeneration();
  if (address != nullptr) GlobalFree(address);
  address = nullptr;
}

QVTLinkElement::QVTLinkElement(const char16_t* units, uint32_t count, QVTPositionList* list) : positions(list) {
  AssignNameUnits(&name, units, count);
}

void* QVTLinkElement::operator new(size_t size) noexcept { return GlobalAllocate(size); }
void QVTLinkElement::operator delete(void* memory) { GlobalFree(memory); }

void QVTLinkElement::ReplacePositions(QVTPositionList* list) {
  if (list == positions) return;
  delete positions;
  positions = list;
}

uint32_t QVTFunctionTable::Search(const char16_t* units, uint32_t count, bool* found) const {
  return SearchByName<QVTFunctionEntry>(*this, units, count, found);
}

QVTFunctionEntry* QVTFunctionTable::Find(const char16_t* units, uint32_t count) const {
  bool found = false;
  uint32_t i = Search(units, count, &found);
  return found ? GetAt(i) : nullptr;
}

bool QVTFunctionTable::Define(const char16_t* units, uint32_t count, bool hasAddress, uint32_t address) {
  bool found = false;
  uint32_t i = Search(units, count, &found);
  if (found) return !hasAddress || GetAt(i)->SetAddress(address);
  auto* entry = new QVTFunctionEntry(units, count);
  if (entry == nullptr) return false;
  if ((hasAddress && !entry->SetAddress(address)) || !InsertAt(i, entry)) {
    delete entry;
    return false;
  }
  return true;
}

void QVTFunctionTable::DeleteAll() {
  for (uint32_t i = count_; i-- > 0;) {
    delete GetAt(i);
    data_[i] = nullptr;
  }
  RemoveAll();
}

uint32_t QVTLinkTable::Search(const char16_t* units, uint32_t count, bool* found) const {
  return SearchByName<QVTLinkElement>(*this, units, count, found);
}

QVTLinkElement* QVTLinkTable::Find(const char16_t* units, uint32_t count) const {
  bool found = false;
  uint32_t i = Search(units, count, &found);
  return found ? GetAt(i) : nullptr;
}

int32_t QVTLinkTable::SetElement(QVTLinkElement* element) {
  bool found = false;
  uint32_t i = Search(element->name.GetBuffer(), element->name.GetLength(), &found);
  if (found) {
    GetAt(i)->ReplacePositions(element->positions);
    element->positions = nullptr;
    delete element;
    return int32_t(i);
  }
  if (!InsertAt(i, element)) {
    delete element;
    return -1;
  }
  return int32_t(i);
}

QVTLinkElement* QVTLinkTable::FindOrInsert(const char16_t* units, uint32_t count, uint32_t* index) {
  bool found = false;
  uint32_t i = Search(units, count, &found);
  if (index != nullptr) *index = i;
  if (found) return GetAt(i);
  auto* list = new QVTPositionList;
  auto* element = list != nullptr ? new QVTLinkElement(units, count, list) : nullptr;
  if (element == nullptr) {
    delete list;
    return nullptr;
  }
  if (!InsertAt(i, element)) {
    delete element;
    return nullptr;
  }
  return element;
}

void QVTLinkTable::RemoveAtDeleting(uint32_t i) {
  if (i >= count_) return;
  delete GetAt(i);
  RemoveBetween(i, 1);
}

void QVTLinkTable::DeleteAll() {
  for (uint32_t i = count_; i-- > 0;) {
    delete GetAt(i);
    data_[i] = nullptr;
  }
  RemoveAll();
}

// ---- the image

QVTExecutionImage::~QVTExecutionImage() { Clear(); }

void QVTExecutionImage::Clear() {
  CodeChange change{this};
  code = nullptr;
  codeSize = 0;
  globalSpace.RemoveAll();
  dataSpace.RemoveAll();
  constantStrings.DeleteAll();
  codeStream.Clear();
  moduleEntries.RemoveAll();
  secondAddresses.RemoveAll();
  globalDeclarations.RemoveAll();
  functionTable.DeleteAll();
  globalReferences.RemoveAll();
  dataReferences.RemoveAll();
  pendingGlobalReferences.DeleteAll();
  pendingDataReferences.DeleteAll();
  constStringTable.DeleteAll();
}

void QVTExecutionImage::EmitByte(uint8_t value) {
  CodeChange change{this};
  codeStream.Write(&value, 1);
}

void QVTExecutionImage::EmitBytes(const void* bytes, uint32_t count) {
  CodeChange change{this};
  if (count != 0) codeStream.Write(bytes, count);
}

void QVTExecutionImage::EmitUInt32(uint32_t value) {
  CodeChange change{this};
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  codeStream.Write(b, 4);
}

void QVTExecutionImage::EmitString(const EStringBase<char16_t>& text) {
  CodeChange change{this};
  const char16_t* units = text.GetBuffer();
  uint32_t n = units != nullptr ? text.GetLength() : 0;
  EmitUInt32(n);
  // Units go out little-endian, whatever the host order.
  uint8_t chunk[256];
  uint32_t filled = 0;
  for (uint32_t i = 0; i < n; ++i) {
    chunk[filled++] = uint8_t(units[i]);
    chunk[filled++] = uint8_t(units[i] >> 8);
    if (filled == sizeof chunk) {
      codeStream.Write(chunk, filled);
      filled = 0;
    }
  }
  if (filled != 0) codeStream.Write(chunk, filled);
}

void QVTExecutionImage::EmitConstStringRef(const EStringBase<char16_t>& text) {
  const char16_t* units = text.GetBuffer();
  uint32_t n = units != nullptr ? text.GetLength() : 0;
  EmitUInt32(kConstStringMark);
  bool found = false;
  uint32_t index = constStringTable.Search(units, n, &found);
  QVTLinkElement* element = nullptr;
  if (found) {
    element = constStringTable.GetAt(index);
  } else {
    auto* list = new QVTPositionList;
    element = list != nullptr ? new QVTLinkElement(units, n, list) : nullptr;
    auto* string = new QVTString(units, n);
    if (element == nullptr || string == nullptr || !constStringTable.InsertAt(index, element)) {
      // Out of memory: the operand is written, but nothing records it.
      if (element == nullptr) delete list;
      delete element;
      delete string;
      element = nullptr;
    } else if (!constantStrings.InsertAt(index, string)) {
      delete string;
    }
  }
  if (element != nullptr && element->positions == nullptr) element->positions = new QVTPositionList;
  if (element != nullptr && element->positions != nullptr) element->positions->AddPosition(codeStream.GetLength());
  EmitUInt32(index);
}

uint8_t* QVTExecutionImage::CommitCode() {
  CodeChange change{this};
  uint32_t length = codeStream.GetLength();
  EStreamBufferRange range = codeStream.GetBuffer(0);
  if (range.length != length || (length != 0 && range.pointer == nullptr)) {
    // The stream could not be made contiguous: no code rather than a block shorter than its size.
    code = nullptr;
    codeSize = 0;
    return nullptr;
  }
  code = length != 0 ? range.pointer : nullptr;
  codeSize = length;
  return code;
}

uint32_t* QVTExecutionImage::GetFunctionAddress(const char16_t* name) const {
  QVTFunctionEntry* entry = functionTable.Find(name, TextLength(name));
  return entry != nullptr ? entry->address : nullptr;
}

uint32_t* QVTExecutionImage::GetFunctionAddress(const char16_t* units, uint32_t n) const {
  uint32_t length = 0;
  while (length < n && units[length] != 0) ++length;
  QVTFunctionEntry* entry = functionTable.Find(units, length);
  return entry != nullptr ? entry->address : nullptr;
}

const char* QVTExecutionImage::AddFunction(const char16_t* name, uint32_t address) {
  uint32_t n = TextLength(name);
  QVTFunctionEntry* entry = functionTable.Find(name, n);
  if (entry != nullptr && entry->address != nullptr) return kDuplicateFunctionText;
  functionTable.Define(name, n, true, address);
  return nullptr;
}

QVTObject* QVTExecutionImage::GetGlobalVariable(const char16_t* name) {
  QVTString key(name);
  QVTObject* found = nullptr;
  int32_t index = -1;
  if (globalSpace.GetElementIndex(&index, &key) == nullptr) found = globalSpace.GetElement(index);
  if (found == nullptr && dataSpace.GetElementIndex(&index, &key) == nullptr) found = dataSpace.GetElement(index);
  return found;
}

uint32_t QVTExecutionImage::GetPendingReferenceCount() const {
  return pendingGlobalReferences.GetSize() + pendingDataReferences.GetSize();
}

QVTWideString* QVTExecutionImage::GetPendingReferenceName(uint32_t n) const {
  const QVTLinkElement* element = nullptr;
  uint32_t globals = pendingGlobalReferences.GetSize();
  if (n < globals)
    element = pendingGlobalReferences.GetAt(n);
  else if (n - globals < pendingDataReferences.GetSize())
    element = pendingDataReferences.GetAt(n - globals);
  if (element == nullptr) return new QVTWideString(u"");
  return new QVTWideString(static_cast<const QVTWideString&>(element->name));
}

const char* QVTExecutionImage::SetLinkMessage(const char* text) {
  linkMessage = text;
  return GetLinkMessage();
}

const char* QVTExecutionImage::SetLinkMessage(const char* before, const EStringBase<char16_t>& name,
                                              const char* after) {
  EString text(before);
  EString converted(name.GetBuffer(), int32_t(name.GetBuffer() != nullptr ? name.GetLength() : 0));
  text += converted;
  text += EString(after);
  linkMessage = text;
  return GetLinkMessage();
}
