// QVTStack: the machine's value stack as a script object, "Stack", type code 2. The Array's elements
// are the objects bottom (index 0) to top: arguments, local variables, return addresses and the
// temporaries of the running instruction. Above them it keeps a list of name spaces, one per open
// scope (function body, block, Try block), innermost last; each names the variables of its scope and
// remembers the element count at which the scope began. The machine owns exactly one.
//
// Invariants: bases never decrease from the outer to the inner name spaces; the stack holds at least
// the innermost base's count of objects; after AddVariable the innermost name count plus its base
// equals the element count.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "script/machine/Array.h"
#include "script/machine/StrTagArray.h"
#include "script/machine/WideString.h"

// One open scope: names[i] names the stack object at base + i (an absent name marks a slot without
// one). Its class name is that of the name table it extends.
// Whether a variable's stored name is "this" (its four units compared as one word).
inline bool IsThisName(const QVTWideString* name) {
  if (name == nullptr || name->GetLength() != 4 || name->GetBuffer() == nullptr) return false;
  static constexpr char16_t kThis[4] = {u't', u'h', u'i', u's'};
  uint64_t x, y;
  std::memcpy(&x, name->GetBuffer(), sizeof x);
  std::memcpy(&y, kThis, sizeof y);
  return x == y;
}

// "スタックオーバーフローです。": the stack would pass its bounds (a script that recurses without end).
extern const char kStackOverflowText[];

class QVTNameSpace : public QVTStrTagArray {
 public:
  // The scopes above this one belong to a called function.
  static constexpr uint32_t kCallBoundary = 0x1;
  // A Try scope with a handler address.
  static constexpr uint32_t kHandler = 0x2;

  // A scope name of null is the empty name.
  explicit QVTNameSpace(const char16_t* name = nullptr) : scopeName(name) {}
  ~QVTNameSpace() override = default;

  uint32_t flags = 0;
  QVTWideString scopeName;      // the function's name for its outermost scope, empty for blocks
  int32_t base = 0;             // the element count when the scope was opened
  int32_t endOfVariables = 0;   // the element count after the last added variable; 0 while none
  int32_t handlerAddress = 0;   // code address of the Try handler, 0 when none

  // What the stack keeps of the record's last opening, so that an opening that names the same
  // variables in the same order takes those names again without copying or sorting them: the names
  // as they were added (an entry is null for an absent name and once taken again), the sorted
  // index's entry each name was given, and how many leading names of this opening the stack added
  // and traced in keptSlots (another count once anything else changed the names). Only the stack
  // reads these; the names, index, dump and stored form never show them.
  QVTOwningPtrArray keptNames;
  QVTPtrArray keptSlots;
  uint32_t tracedNames = 0;
  // The sorted index's entries the last closing left in the index's buffer with all names kept (0:
  // none), so that a call taking the parameters' names back makes their index in one go.
  uint32_t keptEntries = 0;
  // The code place of the instruction that last opened the record (kNoSite: none), so that a
  // scope opened again from there finds the record its last opening left.
  static constexpr uint32_t kNoSite = 0xFFFFFFFFu;
  uint32_t openedAt = kNoSite;
  // The code generation under which the scope name was last taken from the inline operand of the
  // instruction at openedAt (0: it was not): an opening from there under that generation has the
  // same name, so it is neither compared nor copied.
  uint64_t openedCode = 0;
  // False while the stack knows that no name of this opening is "this": it clears it when it opens
  // the record and sets it when it adds that name. A record it did not open (a loaded one) may hold
  // any name.
  bool mayHoldThis = true;
};

// The name-space records, owned, innermost last.
class QVTNameSpaceArray : public QVTOwningPtrArray {
 public:
  QVTNameSpace* GetAt(uint32_t i) const { return static_cast<QVTNameSpace*>(EPtrArray::GetAt(i)); }
  // The innermost record, null when none is open.
  QVTNameSpace* Innermost() const { return GetSize() != 0 ? GetAt(GetSize() - 1) : nullptr; }
};

class QVTStack : public QVTArray {
  UVO_DECLARE_CLASS(QVTStack)

 public:
  QVTStack() = default;
  // The name spaces (last first), then the objects (last first).
  ~QVTStack() override;

  // The most name spaces and objects the stack holds (some 150 MB of frames at the most): past them
  // a scope does not open, nor an object go on, with kStackOverflowText, so a script that recurses
  // without end stops with a message instead of taking all memory.
  static constexpr uint32_t kMaxNameSpaces = 200000;
  static constexpr uint32_t kMaxElements = 1u << 20;
  bool IsFull() const { return nameSpaces.GetSize() >= kMaxNameSpaces || elements.GetSize() >= kMaxElements; }

  // The stack takes the object; an error text when it cannot grow or is full (the object is then
  // deleted).
  const char* Push(QVTObject* object);
  // The top object, now the caller's; null (nothing removed) when the stack is empty or holds no
  // more than the innermost base.
  QVTObject* Pop() {
    uint32_t count = elements.GetSize();
    if (count == 0) return nullptr;
    if (uint32_t spaces = nameSpaces.GetSize()) {
      if (int64_t(count) <= int64_t(nameSpaces.GetAt(spaces - 1)->base)) return nullptr;
    }
    return elements.TakeLast();
  }
  // Opens an innermost name space at the element count with a copy of the scope name (null: empty).
  // An error text when no record can be made.
  const char* EnterNameSpace(const char16_t* scopeName);
  // Gives the objects pushed since the innermost scope's last variable absent names, pushes the
  // object and names it with a copy of name (null: the empty name). The stack takes the object in
  // every case (deleted on failure).
  const char* AddVariable(const char16_t* name, QVTObject* object);
  // Closes the innermost name space: cuts the References into the objects above its base, deletes
  // them and hands out its scope name (scopeName may be null).
  const char* LeaveNameSpace(QVTWideString* scopeName, QVTContext* ctx);
  // Drops the objects above the innermost scope's variables (above its base when it has none), their
  // References cut first: where a thrown exception meets its handler.
  const char* CutToVariables(QVTContext* ctx);
  // Deletes the objects from the top down, then the name spaces.
  void Clear();

  const char16_t* GetTypeName() const override;
  // The stack itself takes no assignment, operator, comparison or method.
  const char* Move(QVTContext* ctx, QVTObject* source) override;
  const char* UnaryOperate(QVTContext* ctx, int32_t code) override;
  const char* Operate(QVTContext* ctx, int32_t code, QVTObject* operand) override;
  const char* Compare(QVTContext* ctx, int32_t* result, int32_t code, QVTObject* operand) override;
  // Variables of the current function: an Integer key counts from its frame base (and must name an
  // object on the stack); a String key is a variable name, inner blocks first.
  const char* GetElementIndex(int32_t* index, QVTObject* key) override;
  // Replaces an object on the stack; an index outside it stores nothing (the object stays with the
  // caller) and gives null, so the stack never grows past its name spaces.
  QVTObject* SetElement(int32_t index, QVTObject* object) override;
  const char* GetMemberFunctionIndex(QVTContext* ctx, int32_t* index, const char16_t* name) override;
  const char* CallMemberFunction(QVTContext* ctx, int32_t index, QVTElementArray* arguments) override;
  // u32 element count and one object record per element; u32 name-space count; per name space u32
  // flags, u32 scope-name length and its UTF-16 units, u32 base, u32 end of variables, u32 handler
  // address and the name table (u32 count, per name u32 units and the units). Little-endian; a short
  // write fails.
  const char* Save(UVOFileObject* stream, QVTContext* ctx) override;
  // Replaces objects and name spaces. Cut-off data, counts beyond the data, and bases or ends that
  // fall outside the objects or bases that decrease fail the load and leave the stack as it was.
  const char* Load(UVOFileObject* stream, QVTContext* ctx) override;
  // "要素数 = n\r\n"; "名前空間 : name\r\n" before the first object of each scope; per object
  // "[i] \"name\" = Type : dump\r\n" or "[i] = <nothing>\r\n".
  int32_t DumpObject(EStreamBuffer* out, int32_t indent, QVTContext* ctx) override;

  // GetElementIndex of a String key whose text is the n units (n > 0, none of them zero, no
  // terminator needed): the same index or error text, without a key object.
  const char* FindVariable(int32_t* index, const char16_t* units, uint32_t n) const;
  // FindVariable for the name at a place in the code (site): where the same name was found from
  // there before, that scope and slot are tried first and taken only when the search is shown to
  // give them (no inner scope of the function has the name, the slot holds it, no other name of
  // its scope equals it); else the search, whose answer is remembered for the site.
  const char* FindVariableAt(uint32_t site, int32_t* index, const char16_t* units, uint32_t n);

  // The first index of the current function's scopes and their frame base (0, 0 with none open).
  [[gnu::always_inline]] void FindFrame(uint32_t* firstScope, int32_t* frameBase) const {
    *firstScope = 0;
    *frameBase = 0;
    uint32_t n = nameSpaces.GetSize();
    if (n == 0) return;
    // The innermost scope belongs to the current function even when it carries the flag itself.
    for (uint32_t i = n - 1; i > 0; --i) {
      const QVTNameSpace* space = nameSpaces.GetAt(i - 1);
      if (space == nullptr) break;
      if ((space->flags & QVTNameSpace::kCallBoundary) != 0) {
        const QVTNameSpace* lowest = nameSpaces.GetAt(i);
        *firstScope = i;
        *frameBase = lowest != nullptr ? lowest->base : 0;
        return;
      }
    }
    const QVTNameSpace* outermost = nameSpaces.GetAt(0);
    *frameBase = outermost != nullptr ? outermost->base : 0;
  }

  QVTNameSpaceArray nameSpaces;

  // EnterNameSpace for the instruction at the code place site: the record last opened from there,
  // when among the latest closed ones, is taken again with the names it kept.
  // code (not 0) vouches that scopeName is the text of the instruction's inline operand under that
  // code generation.
  const char* EnterNameSpaceAt(uint32_t site, const char16_t* scopeName, uint64_t code = 0);
  // EnterNameSpaceAt's commonest case, a loop body or a call again: the latest closed record came
  // from the same instruction under the same code (code not 0), so it is taken back as it is. False
  // (nothing done) otherwise.
  bool ReopenNameSpaceAt(uint32_t site, uint64_t code) {
    if (code == 0 || spareSpaceCount_ == 0 || nameSpaces.GetSize() >= nameSpaces.GetCapacity() || IsFull())
      return false;
    // The record TakeSpareSpace would take: the latest closed one from this place among the last
    // few (scopes left by a throw come back in another order), taken out as it takes it.
    uint32_t pick = spareSpaceCount_ - 1;
    for (uint32_t k = 1; spareSpaces_[pick]->openedAt != site; ++k) {
      if (k == kSpareLookup || k == spareSpaceCount_) return false;
      pick = spareSpaceCount_ - 1 - k;
    }
    if (spareSpaces_[pick]->openedCode != code) return false;
    QVTNameSpace* space = TakeSpare(pick);
    space->mayHoldThis = false;
    space->base = int32_t(elements.GetSize());
    nameSpaces.Add(space);
    return true;
  }
  // ReopenNameSpaceAt in two steps, for a call that opens its function's scope in the same go: the
  // closed record ReopenNameSpaceAt would take for the instruction at site under code once the stack
  // holds `count` elements (-1: none; nothing changes), and then that record taken as it takes it.
  int32_t FindKeptSpace(uint32_t site, uint64_t code, uint32_t count) const {
    if (code == 0 || spareSpaceCount_ == 0 || nameSpaces.GetSize() >= nameSpaces.GetCapacity() ||
        nameSpaces.GetSize() >= kMaxNameSpaces || count >= kMaxElements)
      return -1;
    uint32_t pick = spareSpaceCount_ - 1;
    for (uint32_t k = 1; spareSpaces_[pick]->openedAt != site; ++k) {
      if (k == kSpareLookup || k == spareSpaceCount_) return -1;
      pick = spareSpaceCount_ - 1 - k;
    }
    return spareSpaces_[pick]->openedCode == code ? int32_t(pick) : -1;
  }
  QVTNameSpace* KeptSpace(int32_t pick) const { return spareSpaces_[pick]; }
  QVTNameSpace* ReopenKeptSpace(int32_t pick) {
    QVTNameSpace* space = TakeSpare(uint32_t(pick));
    space->mayHoldThis = false;
    space->base = int32_t(elements.GetSize());
    nameSpaces.Add(space);
    return space;
  }
  // Whether a search for the name "this" from the innermost scope is sure to find nothing: none of
  // the scopes it would look through (the current function's) can hold that name.
  bool FrameLacksThis() const {
    for (uint32_t i = nameSpaces.GetSize(); i > 0; --i) {
      const QVTNameSpace* space = nameSpaces.GetAt(i - 1);
      if (space == nullptr || space->mayHoldThis) return false;
      if (i == 1) return true;
      const QVTNameSpace* outer = nameSpaces.GetAt(i - 2);
      if (outer == nullptr) return false;
      if ((outer->flags & QVTNameSpace::kCallBoundary) != 0) return true;
    }
    return true;
  }
  // Whether a closed record can go to the spares (CloseEmptyNameSpace, CloseTracedNameSpace).
  // Makes room for one more when the spares are full and may grow.
  bool HasSpareRoom() { return spareSpaceCount_ < spareRoom_ || GrowSpares(); }
  // LeaveNameSpace's commonest case: the innermost scope named nothing, keeps no names and has no
  // objects above its base, so its record goes straight to the spares. False (nothing done) otherwise.
  bool CloseEmptyNameSpace(QVTWideString* scopeName) {
    uint32_t n = nameSpaces.GetSize();
    if (n == 0 || !HasSpareRoom()) return false;
    QVTNameSpace* space = nameSpaces.GetAt(n - 1);
    if (space == nullptr || space->GetSize() != 0 || space->keptNames.GetSize() != 0 ||
        space->keptSlots.GetSize() != 0 || int64_t(elements.GetSize()) > int64_t(space->base))
      return false;
    nameSpaces.KeepFirst(n - 1);
    if (scopeName != nullptr) *scopeName = space->scopeName;
    space->tracedNames = 0;
    space->keptEntries = 0;
    spareSpaces_[spareSpaceCount_++] = space;
    return true;
  }
  // LeaveNameSpace's next commonest case: no objects above the innermost scope's base, and the
  // stack added and traced every one of its names, each a kept one taken again, so the record
  // keeps them whole for its next opening. False (nothing done) otherwise.
  bool CloseTracedNameSpace() {
    uint32_t n = nameSpaces.GetSize();
    if (n == 0 || !HasSpareRoom()) return false;
    QVTNameSpace* space = nameSpaces.GetAt(n - 1);
    if (space == nullptr || int64_t(elements.GetSize()) > int64_t(space->base)) return false;
    uint32_t names = space->GetSize();
    if (space->tracedNames != names || space->keptSlots.GetSize() != names || space->keptNames.GetSize() > names)
      return false;
    nameSpaces.KeepFirst(n - 1);
    // Every kept name below the traced count was taken again: nothing is left to give away.
    space->keptNames.KeepFirst(0);
    space->keptEntries = space->HandNamesTo(&space->keptNames);
    space->tracedNames = 0;
    spareSpaces_[spareSpaceCount_++] = space;
    return true;
  }

 private:
  // A name-space record for EnterNameSpace: a closed one with its buffers, or a new one.
  // One opened from the code place site (QVTNameSpace::kNoSite: none) is preferred.
  QVTNameSpace* TakeSpareSpace(const char16_t* scopeName, uint32_t site, uint64_t code);
  // A copy of name for AddVariable, in a spare string's buffer when one is kept.
  QVTWideString* CopyName(const char16_t* name);
  // Gives the kept names of space from position `from` on to the spare names (or deletes them) and
  // drops their entries.
  void DropKeptNames(QVTNameSpace* space, uint32_t from);
  // Gives the next position of space an absent name, tracing it as AddVariable traces the names it
  // adds; false when the table cannot grow.
  bool AddAbsentName(QVTNameSpace* space);

  // The last answer of FindVariableAt per site, by the site's low bits: the scope as its distance
  // from the innermost, the slot in it and the slot's entry in the scope's sorted index.
  struct VariableSite {
    uint32_t site = 0xFFFFFFFFu;
    uint32_t depth = 0;
    uint32_t position = 0;
    uint32_t sortedSlot = 0;
  };
  static constexpr uint32_t kVariableSites = 512;
  VariableSite variableSites_[kVariableSites];

  // Closed records and the names they held, kept with their buffers so that scopes and their
  // variables are opened again without heap traffic. Nothing else sees them.
  // A recursion leaves one record per level when it returns, and the next descent takes them back
  // in the same order, so the spares grow (from kInlineSpares in place) up to kSpareSpaces: a
  // recursion deeper than that makes its deepest records again at each descent.
  static constexpr uint32_t kInlineSpares = 32;
  static constexpr uint32_t kSpareSpaces = 4096;
  // How many of the latest closed records an opening looks through for one from its place.
  static constexpr uint32_t kSpareLookup = 4;
  static constexpr uint32_t kSpareNames = 128;
  QVTNameSpace* inlineSpares_[kInlineSpares] = {};
  QVTNameSpace** spareSpaces_ = inlineSpares_;
  uint32_t spareSpaceCount_ = 0;
  uint32_t spareRoom_ = kInlineSpares;
  // The spares' buffer once they outgrew inlineSpares_.
  QVTPtrArray grownSpares_;
  // Doubles the spares' room up to kSpareSpaces; false when it cannot grow.
  bool GrowSpares();
  QVTWideString* spareNames_[kSpareNames] = {};
  uint32_t spareNameCount_ = 0;
  // The closed record at pick taken out of the spares, cleared of its last opening's state.
  QVTNameSpace* TakeSpare(uint32_t pick) {
    QVTNameSpace* space = spareSpaces_[pick];
    spareSpaces_[pick] = spareSpaces_[spareSpaceCount_ - 1];
    --spareSpaceCount_;
    space->flags = 0;
    space->endOfVariables = 0;
    space->handlerAddress = 0;
    space->tracedNames = 0;
    space->keptEntries = 0;
    return space;
  }

  // Names a scope kept from its last opening, taken again ----------------------------------------
 public:
  // AddVariable's commonest case, written out for the names a scope kept from its last opening (a
  // called function's parameters, a loop body's locals): the innermost scope traced every name so
  // far, the variable comes right after its last one and its name, n units, equals the kept name of
  // this position, which is taken again with its sorted entry. The name is given as UTF-16 units
  // (AddTracedVariable) or as little-endian byte pairs, as the code holds them (AddKeptVariable).
  // True when done, with AddVariable's answer in *error (the object taken in every case); false,
  // with nothing done and the object still the caller's, where AddVariable must decide.
  [[gnu::always_inline]] bool AddTracedVariable(const char16_t* units, uint32_t n, QVTObject* object,
                                                const char** error) {
    return AddKeptName(n, object, error, [units, n](const char16_t* text) {
      for (uint32_t i = 0; i < n; ++i)
        if (text[i] != units[i]) return false;
      return true;
    });
  }
  [[gnu::always_inline]] bool AddKeptVariable(const uint8_t* units, uint32_t n, QVTObject* object,
                                              const char** error) {
    return AddKeptName(n, object, error, [units, n](const char16_t* text) { return SameCodeUnits(text, units, n); });
  }

 private:
  template <typename SameUnits>
  [[gnu::always_inline]] bool AddKeptName(uint32_t n, QVTObject* object, const char** error, SameUnits same) {
    QVTNameSpace* space = nameSpaces.Innermost();
    if (space == nullptr) return false;
    uint32_t position = space->GetSize();
    if (space->tracedNames != position || int64_t(position) + space->base != int64_t(elements.GetSize()) ||
        position >= space->keptNames.GetSize() || position >= space->keptSlots.GetSize() ||
        elements.GetSize() >= elements.GetCapacity())
      return false;
    auto* kept = static_cast<QVTWideString*>(space->keptNames.GetAt(position));
    if (kept == nullptr || kept->GetBuffer() == nullptr || n == 0 || uint32_t(kept->GetLength()) != n) return false;
    // The kept name holds no zero unit (it was copied from a terminated text), so equal units show
    // that the given name has none either and is the same terminated text AddVariable would get.
    if (!same(kept->GetBuffer())) return false;
    // From here exactly what AddVariable's commonest case does.
    uint32_t slot = uint32_t(uintptr_t(space->keptSlots.GetAt(position)));
    space->keptNames.ForgetAt(position);
    elements.Append(object);
    if (space->AddStringAtInline(kept, slot) < 0) {
      *error = DropKeptVariable(space, position);
      return true;
    }
    space->tracedNames = position + 1;
    space->endOfVariables = int32_t(elements.GetSize());
    if (IsThisName(kept)) space->mayHoldThis = true;
    *error = nullptr;
    return true;
  }

 public:
  // Whether text (null: no) holds the n units given as little-endian byte pairs.
  static bool SameCodeUnits(const char16_t* text, const uint8_t* units, uint32_t n) {
    if (text == nullptr) return false;
    if constexpr (std::endian::native == std::endian::little) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(text);
      size_t size = size_t(n) * 2;
      for (; size >= 8; size -= 8, bytes += 8, units += 8) {
        uint64_t x, y;
        std::memcpy(&x, bytes, 8);
        std::memcpy(&y, units, 8);
        if (x != y) return false;
      }
      if (size >= 4) {
        uint32_t x, y;
        std::memcpy(&x, bytes, 4);
        std::memcpy(&y, units, 4);
        if (x != y) return false;
        size -= 4, bytes += 4, units += 4;
      }
      if (size >= 2) {
        uint16_t x, y;
        std::memcpy(&x, bytes, 2);
        std::memcpy(&y, units, 2);
        if (x != y) return false;
      }
      return true;
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        if (text[i] != char16_t(units[2 * i] | units[2 * i + 1] << 8)) return false;
      }
      return true;
    }
  }

 private:
  // AddKeptVariable's answer when the name table cannot grow, as AddVariable's: the object just
  // pushed goes again and the rest of the kept names with it.
  const char* DropKeptVariable(QVTNameSpace* space, uint32_t position);
};
