// A second way to run calls of script functions that compute on values of their own: such a
// function's code is translated once into a compact register form and run on a frame stack of its
// own. A function whose parameters are Integer, Real or String and whose code only reads and writes
// its Integer, Real and String variables, computes with their operators, comparisons and conversions
// (texts joined, compared, told their length, made from numbers), branches, loops and calls other
// such functions has no effect but its result; a run that meets anything it cannot do exactly
// as the general path (an operation that fails, a Throw, too deep a recursion, a pause or stop
// request) is dropped and the same call is made the general way from the start, which then throws or
// fails where and as the general path does. Such a function may also keep Arrays of its own that
// nothing outside it sees: local Arrays that only get values of one type appended (Integers, Reals or
// texts), tell their length and have their elements read and stored by index or through For-each
// loop variables bound to them (a store at the end appends; past the end or below 0 drops the run).
// A run keeps them as plain arrays of values, gone when the function returns. Such an Array may be
// handed to a Reference parameter of a function called within the run, which then reads, stores
// and appends to the caller's Array. A call from the general path hands such a parameter a
// machine Array: one whose slots all hold plain Integers is copied into the run and its changes
// made once the run has come to its end; any other is the general path's to take. Try blocks are
// taken: a Throw of values the run holds, or a failed Integer operation, in the function or in one
// it calls, that a Try of the run catches lands in its Catch block with the parameters bound as the
// general path binds them; any other exception, or one that no Try of the run catches, drops the
// run. A structure's member function without calls or jumps back whose only effects are stores into
// Integer and Real members of "this" (String members only read) is translated too: its run reads
// the members it needs first and makes its stores once it has come to its end.
// A function may also declare objects whose making and deleting has no effect beyond them (Hashes,
// Files and the other quiet classes, structures whose constructors only declare such members): the
// run makes them with the machine's own code and deletes them when their scope ends or the run is
// dropped. It reaches a Hash's elements and methods, and a structure's members and member
// functions, only through the objects' own code, so that every result is the general path's.
// Its Arrays may hold its structures too: each element the Array's own copy, made as an append
// copies it, whose Integer and Real members are read and stored through an index or a For-each
// variable and whose member functions are called on it; they are deleted with their Array. A
// structure variable appended just as its scope ends becomes the element itself, as no one could
// tell it from the copy. Once a declaration has made one structure the general way, its next ones
// are copies of that one as it was made (while the constructor's entry and the makers of objects
// are the same), or the one whose scope ended last given those values again.
// Its Hashes may hold its structures, stored as the element's Reference moves them, whose Integer
// members are read and changed where the structure's own look-up finds them.
// Its structures may have structures of such members as members themselves (made as their
// constructors' code makes them), whose Integer and Real members are read and changed through
// both names, each found where the structures' own look-ups find it: as variables' members, as
// its Arrays' elements' members, and as members of "this" in a member function (typed by the
// structure it is called for, as its own members are).
// Its Arrays may hold Arrays of Integers, each a copy of an Array variable made as the append
// copies it, whose elements are read and stored through both indices (a store at a row's end
// appends to it; past the end or below 0 drops the run) and whose lengths are told.
// Its structures may hold Arrays as members, to which Integers are appended (as the Store's add
// appends them) and whose Integer elements are read and stored by index and their lengths told,
// each through the structure's own look-up of the member.
// Its Arrays may hold copies of its Hashes (appended as the append copies them), each given a Hash
// variable by a Store as the element's own Move takes it, and walked by For-each; and a Hash's
// values are walked by For-each too, each binding the element at its position while nothing in
// the walk may add, remove or replace the Hash's members.
// Its Hashes may hold Arrays: literals of Integers stored into elements (as the Store moves them),
// Integers appended to them (an element that holds no Array takes the add as before), their
// Integer elements read and stored by index, their lengths (and a text element's) told.
// A Hash element looked up again by the same text key or position, on the straight way from the
// look-up before (no jump lands between, nothing between writes the key or could add or take a
// member), takes the position that look-up found while no general code has run on the run's
// objects since; an Integer appended to an Array a Hash element holds goes into its slot with no
// object made for it.
// The methods of its Integers, Reals and Strings that have no effect beyond their result and the
// value they are called on (ValueMethods.h: the only list of them) run on their own computation,
// the one their handlers run; a text becomes a number as an Integer's or a Real's Move reads it.
// Every other method keeps its function on the general path, and so does every system function
// but the two that only read (GetCurrentTime and GetSystemPerformance, while plain calls take their
// own handlers): a run dropped after reading one reads it again when made again, as a run made
// later would. The date and the memory figures are structures, and modules, archives, Sleep and
// Exit change what lies outside the run.
// It reads and writes the global variables that hold Integers, Reals and Strings, in their objects
// as their Move and Operate leave them; a dropped run gives them back the values they had before
// it.
// Global Hashes are the run's objects from its start, changed in place (what any code called from
// the run reads is what the run wrote); each is noted as it stood before the run first changes it
// (a look-up that makes no member changes nothing) and given back so when the run is dropped. A
// function called within a run that reaches global Arrays or Hashes takes them from its caller,
// which binds them too; nothing the caller holds of them (an element, a For-each binding) stands
// across such a call.
// A structure or an Array a call returned may be handed to a Reference parameter, which changes
// it as its own copy and lets go of it with its frame, as the general path lets go of the result
// once the call is made; a member, a member of a member or an element of such a result is read at
// once and the result let go of, as nothing else can reach it. A function whose Reference
// parameter one call gives an Array of Integers and another one of Reals, or one a structure and
// another an Array, has a translation for each kind, chosen where the call is translated.
// A member function's members of "this" are typed by the structure it is called on, each by its
// own record: Integers, Reals and Strings in registers (stored at the call's end), Arrays reached where
// they are (Integers appended, elements read and stored by index, lengths told), members of
// structure members by both names; a member of any other kind keeps the function on the general
// path. It may call the member functions of "this": its stores are made before the call and its
// members read again after it. What such calls write into a structure that is none of the run's
// own before the run has come to its end (an element stored, an Integer appended, a member stored
// for a callee) is noted, and given back, the last first, when the run is dropped. A member it
// returns (a String one too) is the member itself: a caller within the run reads it where it uses
// it, a call from the general path gets a Reference to it.
// Member functions may loop. An Array member's elements (of "this", of a structure variable or
// of a structure element) are walked by For-each, the loop's Reference variable bound to the
// element by the structure and the index and reached through the member at each use; while such a
// binding stands, nothing in the function gives the structure another's values, nor moves the
// elements of an Array member, itself or in a function it calls. Array's methods run on the Array
// members' Integers as their handlers run on the slots (Swap, Insert, Remove, Find, IsEmpty); on a
// structure none of the run's own, each change is noted and given back, a removed element kept
// until the run has come to its end, when the run is dropped.
// A structure variable's member function that its type takes from a base part is called with the
// base part as "this", as the structure's own look-up finds it, where the function reaches nothing
// of "this" that the types above redeclare; members of base parts any number of levels down are
// reached through the "parent" members the structure's own look-up follows.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "script/machine/Containers.h"
#include "script/machine/Opcodes.h"

class QVTArray;
class QVTContext;
class QVTExecutionImage;
class QVTObject;
class QVTArray;
class QVTHash;
class QVTString;
class QVTStructure;
class QVTTagElement;
struct QVTMemberCallMemo;
struct QVTValueMethod;

class QVTFunctionTier {
 public:
  explicit QVTFunctionTier(QVTContext* machine);
  ~QVTFunctionTier();
  QVTFunctionTier(const QVTFunctionTier&) = delete;
  QVTFunctionTier& operator=(const QVTFunctionTier&) = delete;

  // The plain call of the image function at address whose arguments are in the machine's transfer
  // array, run on the translation: true when it ran to its end, the arguments gone and the result
  // pushed as the general call and its Return leave them (*error the push's error text or null);
  // false, nothing changed, when the general path must make the call (*untranslated set when the
  // function has no translation).
  bool CallInteger(uint32_t address, const char** error, bool* untranslated);
  // The same for a member function of the structure, called with a Reference to it first in the
  // transfer array: its stores into the structure's Integer members are made once it has run.
  bool CallMember(uint32_t address, QVTStructure* object, const char** error);
  // The same with the arguments after "this" given as values, for a call whose arguments were not
  // made: the transfer array is empty and stays so.
  // With memo, a call that ran notes in it what it found.
  bool CallMemberOn(uint32_t address, QVTStructure* object, const int32_t* arguments, uint32_t count,
                    const char** error, QVTMemberCallMemo* memo = nullptr);
  // The call noted in memo made again with the argument count the function takes (false, nothing
  // changed but the function's wait after a dropped run, when the general path must make it): the
  // caller vouches that the structure, its members and the objects they hold are the ones noted and
  // that the machine stands where CallMemberOn stood for it; the function tables and the code are
  // checked here.
  bool CallMemberAgain(const QVTMemberCallMemo& memo, const int32_t* arguments, const char** error);
  // A call made into the machine from outside (QVTContext::Call), the arguments in the transfer
  // array: true when it ran to its end, with the result and the code position just after the Return
  // that ended it; false, nothing changed, for the general path. The caller leaves the machine as
  // the general Return at the outermost frame would.
  // *real tells a Real result (in *realResult) from an Integer one (in *result); a text result comes
  // as a new String object in *textResult (null for a number).
  bool CallOuter(uint32_t address, int32_t* result, double* realResult, bool* real, uint32_t* returnedAt,
                 QVTObject** textResult);

  // What a translation of a code position would be, for tests: 1 translated, 0 refused.
  int32_t TranslationOf(uint32_t address);
  // The calls that ran on translations to their end since the tier was made, for tests.
  uint64_t CompletedRuns() const { return completedRuns_; }

  // A register: an Integer or a Real, as the translation typed it.
  union Slot {
    int32_t i;
    double f;
  };

 private:
  struct Op;
  struct Function;
  struct Construction;
  struct MemberPath;
  struct Values;
  struct CallWays;
  struct HeldElementHash;
  class Translator;
  friend class Translator;

  // The text of a String register: its own units, or one of the translations' constant texts
  // (constants_), shared until the register is written, so that a literal assigned, handed on,
  // compared and returned is never copied. The constants are one object per text, so that two
  // registers sharing constants hold the same text exactly when they share the same one. A member
  // function's register of a String member of "this" borrows the member's units for the call (the
  // member stays as it is while the function runs, and nothing but the function reads the
  // register): a copy or a move of such a text to another register copies it. A short text read
  // into the register (an element's, another register's) is held in the register's own room, so
  // that a read costs a copy of its few units and nothing more; a write makes it the string's own.
  class Text {
   public:
    // The units a register holds in its own room.
    static constexpr uint32_t kHeldUnits = 16;
    Text() = default;
    Text(const Text& other) : shared_(other.shared_), length_(other.length_), own_(other.own_) { Rebase(other); }
    Text(Text&& other) noexcept : shared_(other.shared_), length_(other.length_), own_(std::move(other.own_)) {
      Rebase(other);
    }
    Text& operator=(const Text& other) {
      if (this != &other) {
        shared_ = other.shared_;
        length_ = other.length_;
        own_ = other.own_;
        Rebase(other);
      }
      return *this;
    }
    Text& operator=(Text&& other) noexcept {
      if (this != &other) {
        shared_ = other.shared_;
        length_ = other.length_;
        own_ = std::move(other.own_);
        Rebase(other);
      }
      return *this;
    }
    std::u16string_view Get() const {
      return units_ != nullptr ? std::u16string_view(units_, length_) : std::u16string_view(own_);
    }
    size_t Size() const { return units_ != nullptr ? length_ : own_.size(); }
    // The text to change in place (a shared or borrowed one copied first), and the text to replace
    // whole.
    std::u16string& Own() {
      if (units_ != nullptr) {
        own_.assign(units_, length_);
        units_ = nullptr;
        shared_ = nullptr;
      }
      return own_;
    }
    std::u16string& Fresh() {
      units_ = nullptr;
      shared_ = nullptr;
      return own_;
    }
    const std::u16string* Shared() const { return shared_; }
    void Share(const std::u16string* constant) {
      shared_ = constant;
      units_ = constant->data();
      length_ = uint32_t(constant->size());
    }
    void Borrow(const char16_t* units, uint32_t length) {
      shared_ = nullptr;
      units_ = units != nullptr ? units : u"";
      length_ = length;
    }
    // A copy of the units: in the register's own room when they fit, else in its string.
    void Hold(const char16_t* units, uint32_t length) {
      shared_ = nullptr;
      if (length <= kHeldUnits) {
        CopyHeld(held_, units, length);
        units_ = held_;
        length_ = length;
      } else {
        units_ = nullptr;
        own_.assign(units, length);
      }
    }
    // The room Hold fills, for a reader that writes the units itself (count at most kHeldUnits),
    // and the text made of the first count of them.
    char16_t* Room() { return held_; }
    void HoldRoom(uint32_t count) {
      shared_ = nullptr;
      units_ = held_;
      length_ = count;
    }
    // The units appended to a text held in the register's own room while they fit there (false:
    // nothing done, the text is not held or would not fit).
    bool AppendHeld(std::u16string_view more) {
      if (units_ != held_ || length_ + more.size() > kHeldUnits) return false;
      CopyHeld(held_ + length_, more.data(), uint32_t(more.size()));
      length_ += uint32_t(more.size());
      return true;
    }
    // The text of another register: shared as it shares, or copied.
    void CopyOf(const Text& other) {
      if (other.shared_ != nullptr) {
        Share(other.shared_);
      } else {
        const std::u16string_view text = other.Get();
        Hold(text.data(), uint32_t(text.size()));
      }
    }
    // The text of a register that nothing reads again (left any text).
    void Take(Text& other) {
      if (other.shared_ != nullptr)
        Share(other.shared_);
      else if (other.units_ != nullptr)
        Hold(other.units_, other.length_);
      else
        Fresh() = std::move(other.own_);
    }
    void Swap(std::u16string& text) { Own().swap(text); }
    // Between runs: the constant or borrowed units let go, and a long text's room given back.
    void Rest(size_t keptUnits) {
      Fresh();
      if (own_.capacity() > keptUnits) std::u16string().swap(own_);
    }

    // Copies count units (at most kHeldUnits) between two texts apart, by two moves of a fixed size
    // that may overlap, reading and writing nothing beyond the count.
    static void CopyHeld(char16_t* to, const char16_t* from, uint32_t count) {
      if (count >= 8) {
        std::memcpy(to, from, 16);
        std::memcpy(to + count - 8, from + count - 8, 16);
      } else if (count >= 4) {
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 4, from + count - 4, 8);
      } else if (count >= 2) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 2, from + count - 2, 4);
      } else if (count == 1) {
        to[0] = from[0];
      }
    }

   private:
    // A copy's units: those of the other's own room held in this one's.
    void Rebase(const Text& other) {
      if (other.units_ == other.held_) {
        CopyHeld(held_, other.held_, other.length_);
        units_ = held_;
      } else {
        units_ = other.units_;
      }
    }
    const std::u16string* shared_ = nullptr;
    // The units of a shared, borrowed or held text (null: own_).
    const char16_t* units_ = nullptr;
    uint32_t length_ = 0;
    std::u16string own_;
    char16_t held_[kHeldUnits];
  };
  // The constant texts of the translations, each text once (emptied with them).
  std::unordered_set<std::u16string> constants_;
  const std::u16string* Constant(const std::u16string& text) { return &*constants_.insert(text).first; }

  // The translation of the function at address (its index), translating it and the functions it
  // calls when first asked; -1 when it is refused. A refusal anywhere undoes what this attempt
  // translated (a function may call the refused one), and only the function asked for is remembered
  // as refused.
  int32_t Translate(uint32_t address);
  // Translate, with its answer for the address asked for last taken at once.
  int32_t Recalled(uint32_t address);
  // Translate within the translation of a caller (nesting callers deep): a function still being
  // translated answers with its index, the whole attempt then standing or falling together.
  int32_t TranslateNested(uint32_t address, uint32_t nesting);
  // The functions translated since the one at index began, undone.
  void UndoNested(int32_t index);
  // The translation of f made again from what the failed attempt first learnt of the Arrays'
  // elements, and again from what each further attempt learnt, while it learns more.
  static constexpr uint32_t kLearningRounds = 4;
  bool RetryLearning(Function* f, uint32_t nesting, const Translator& first, int32_t index);
  // The translations from start on forgotten: the entries by address and the variants naming them.
  void ForgetFrom(size_t start);
  // The translations of functions made for calls within runs that give one of their Reference
  // parameters an Array of another kind of elements than their own translations take, or an Array
  // where those take a structure (Function::forcedParameter): by the address, the parameter and
  // the kind; and the one for such a call, translated when first asked (-1: refused).
  std::unordered_map<uint64_t, int32_t> variants_;
  int32_t TranslateVariant(uint32_t address, uint32_t i, uint8_t kind, uint32_t nesting);
  // The translation a call from outside a run takes for its arguments: the function's own (at
  // index), or where an Array argument holds the other kind of numbers than a Reference parameter
  // of it is taken to hold, the variant for that kind (checked at each call; the own one when the
  // variant is refused).
  int32_t OuterTranslationFor(int32_t index);
  // The cache is good for the image, its code and the function tables it was made under; else it
  // is emptied (Revalidate).
  void Validate();
  void Revalidate();
  // Runs function index on the registers filled with its arguments: true with *result, false when
  // the run must be dropped. The run's Arrays are gone either way.
  bool Execute(int32_t index, Slot* result);
  // From base (the registers' start unless given) with frames from floor on: a structure's member
  // function called within a run runs on the caller's registers above its own.
  bool Run(int32_t index, Slot* result, Slot* base = nullptr, uint32_t floor = 0);
  // The ops of a run on texts and on its Arrays, made apart from the run's loop (false: the run is
  // dropped), the comparison of two texts among them; and the texts of a frame's registers.
  [[gnu::noinline]] bool ContainerOp(const Op& op, Slot* r);
  // The ops on numbers that carry their type (tierCarriedOf and the ones after it).
  [[gnu::noinline]] bool CarriedOp(const Op& op, Slot* r);
  // The ops on a run's Arrays of Integers and Reals by turns (tierNumbersAppend and the ones after it).
  [[gnu::noinline]] bool NumbersOp(const Op& op, Slot* r);
  // Whether element at of such an Array equals the number value (a Real where real) as Find finds it.
  static bool FoundNumber(const Values& array, uint32_t at, const Slot& value, bool real);
  // tierArrayGetText: the text element r[b] of the run's Array at r[a] into t[d] (false: none there).
  [[gnu::noinline]] bool ReadTextElement(const Op& op, Slot* r);
  [[gnu::noinline]] bool TextCompared(const Op& op, const Slot* r);
  [[gnu::noinline]] bool TextComparedConstant(const Op& op, const Slot* r);
  // The ops on members of the structures a run's Hash holds.
  [[gnu::noinline]] bool HashMemberOp(const Op& op, Slot* r);
  bool TakeStructure(QVTHash* hash, int32_t index, QVTObject* element, QVTObject* structure);
  // tierHashAssign: the Store of one of the run's Hashes into another (false drops the run).
  [[gnu::noinline]] bool AssignHashOp(const Op& op, const Slot* r);
  // tierNestedFind and tierNestedCall: the structure member a call is made on, kept between them.
  [[gnu::noinline]] bool FindNestedStructure(const Op& op, const Slot* r);
  [[gnu::noinline]] bool CallNestedStructure(const Op& op, Slot* r, uint32_t depth);
  QVTStructure* nestedCallee_ = nullptr;
  // tierStructurePlace and tierStructurePlaceMove: the structure an op names (null: none such), and
  // the Store of the one the first found (kept between them) over the one the second finds.
  QVTStructure* StructurePlace(const Op& op, const Slot* r) const;
  [[gnu::noinline]] bool StructurePlaceOp(const Op& op, const Slot* r);
  QVTStructure* movedFrom_ = nullptr;
  // tierTextRowPutBack: a row of texts given the texts of the copy a callee changed.
  [[gnu::noinline]] bool PutBackTextRow(const Op& op, const Slot* r);
  // An Integer appended to a machine Array that a run's Hash element holds, as the Store's add
  // appends it to a slot (false: the Array holds objects only, the add's own path appends it).
  bool AppendHeldInteger(QVTArray& array, int32_t value);
  // Element index of the run's Hash, taken from what its look-up found where that still holds.
  QVTObject* HeldElement(QVTHash* hash, int32_t index);
  // The ops on members of the structures that a run's structures hold as members, and the member
  // such an op's path names (null: none of the type op.sub tells, the run is dropped).
  [[gnu::noinline]] bool NestedMemberOp(const Op& op, Slot* r);
  QVTObject* NestedMember(const Op& op, const Slot* r) const;
  // The entry of op's path for the structure the op starts from (*from; null when there is no
  // entry for it yet), and the member that entry holds alone (null on a miss).
  struct PathFound;
  PathFound* PathEntry(const Op& op, const Slot* r, const QVTObject** from) const;
  QVTObject* KeptPath(const Op& op, const Slot* r) const;
  // The structure element r[op.b] of the run's Array at r[op.a] (null: none there).
  const QVTObject* ElementStructure(const Op& op, const Slot* r) const;
  // The ops on a run's Arrays of Arrays of Integers: a copy of an Array appended, an element of an
  // element found, read, stored and its length told.
  bool RowsOp(const Op& op, Slot* r);
  // A row's length told into r[op.d], or its element r[op.b]'s inner index read into r[op.d] or
  // given r[op.d] (sub 1: one just past the last element is appended), the slot's field for the
  // rows' numbers.
  template <typename T, T Slot::*kField>
  static bool RowElementOp(std::vector<std::vector<T>>& rows, const Op& op, Slot* r, bool length, bool get);
  // The ops on a run's Arrays of Hashes: a copy of a Hash appended, an element taken as a Hash; and
  // the Hash that element at of the Array array holds (null when it is not there, or no Hash).
  bool HashRowsOp(const Op& op, Slot* r);
  QVTHash* RowHash(const Slot& array, const Slot& at) const;
  // The row the last Hash op on an Array of Hashes found: the Array's place, the element's index and
  // its Hash. A later op on the same element takes it while no Array of the run was dropped or
  // swapped since (those let go of it, LetGoOfRow; nothing else shrinks a run's Array or replaces
  // its elements), so that a statement, and the statements after it, find the row once.
  struct HeldRow {
    int32_t place = -1;
    int32_t index = -1;
    QVTHash* hash = nullptr;
  };
  mutable HeldRow heldRow_;
  void LetGoOfRow() { heldRow_ = HeldRow(); }
  QVTHash* HeldRowHash(int32_t place, int32_t index) const;
  // The Hash op's Hash: a run's Hash variable (op.a), or the row the element register holds of the
  // Array that -1 - op.a names.
  QVTHash* HashOfOp(const Op& op, const Slot* r, int32_t element) const;
  // The element the look-up before the last one found (an element found again after another's
  // look-up, say), good while the stamp and its Hash's count of members are the ones then: only a
  // look-up that adds a member moves the others.
  // (The leading fields of FoundElement, in its order: the entry is copied whole from it.)
  struct FoundBefore {
    const QVTHash* hash = nullptr;
    int32_t index = -1;
    uint32_t members = 0;
    QVTObject* element = nullptr;
    uint64_t stamp = 0;
  };
  FoundBefore foundBefore_;
  // Where literal keys were found, by the Hash and the key's constant text: good while the Hash's
  // count of members and the object stamp are the ones then.
  struct KeyAt {
    const QVTHash* hash = nullptr;
    const std::u16string* key = nullptr;
    uint64_t stamp = 0;
    uint32_t members = 0;
    uint32_t position = 0;
  };
  static constexpr uint32_t kKeysAtBits = 11, kKeysAt = 1u << kKeysAtBits;
  KeyAt keysAt_[kKeysAt];
  // The first of the two entries of keysAt_ for the Hash and the key's constant text, the newer
  // first. (Hashes and constants stand at multiples of their sizes apart: their addresses mixed
  // whole.)
  static uint32_t KeyAtSlot(const QVTHash* hash, const std::u16string* key) {
    const uint64_t mixed =
        (uint64_t(reinterpret_cast<uintptr_t>(hash)) ^ uint64_t(reinterpret_cast<uintptr_t>(key)) << 7) *
        0x9E3779B97F4A7C15ull;
    return uint32_t(mixed >> (64 - kKeysAtBits)) & ~1u;
  }
  // The entry of the two that holds where the key was found in the Hash of that count of members
  // under the object stamp of now (null: neither).
  const KeyAt* KeptKeyAt(const QVTHash* hash, const std::u16string* key, uint32_t members) const {
    const KeyAt* pair = &keysAt_[KeyAtSlot(hash, key)];
    for (int k = 0; k < 2; ++k)
      if (pair[k].hash == hash && pair[k].key == key && pair[k].stamp == objectStamp_ && pair[k].members == members)
        return &pair[k];
    return nullptr;
  }
  // The key's position noted as the newer of its two entries.
  void KeepKeyAt(const QVTHash* hash, const std::u16string* key, uint32_t members, uint32_t position) {
    KeyAt* pair = &keysAt_[KeyAtSlot(hash, key)];
    pair[1] = pair[0];
    pair[0] = {hash, key, objectStamp_, members, position};
  }
  // The element one of the last two look-ups found, when it is element index of hash (null: look
  // again).
  QVTObject* KeptElement(const QVTHash* hash, int32_t index) const;
  // The run loop's own entries of the Hash ops: true when done here, false (nothing changed) when
  // the op's general code must make it.
  [[gnu::noinline]] bool EnteredHashElement(const Op& op, Slot* r);
  // Its look-up by the op's literal key where the keysAt_ entry holds, all else EnteredHashElement's.
  bool EnteredLiteralKey(const Op& op, Slot* r);
  // Its look-up by a text key in a register in a run's own Hash or a row, made with nothing else
  // tried (EnteredKeyLookUp's).
  [[gnu::noinline]] bool EnteredRegisterKey(const Op& op, Slot* r);
  // The same where the table of positions (FindKey's) holds the key under the object stamp and
  // count of members of now, made where it is called with one comparison of the tag; false, with
  // nothing changed, for anything else.
  bool KeptRegisterKey(const Op& op, Slot* r);
  // The look-up entry by the op's key: EnteredLiteralKey, EnteredRegisterKey or EnteredHashElement.
  bool EnteredTextKey(const Op& op, Slot* r);
  // EnteredHashElement's look-up by a text key in a register (which may change at every visit):
  // FindKey's answer taken as HashOp takes it, on a Hash of the machine's own class.
  bool EnteredKeyLookUp(const Op& op, Slot* r);
  // Its look-up in hash, a Hash of the machine's own class.
  bool KeyLookUpIn(const Op& op, Slot* r, QVTHash* hash);
  // EnteredHashElement's look-up of a member of a run's structure by its name: the record the
  // structure's own look-up finds, taken as HashOp takes it and noted as the element found, so that
  // the read or Store after it and a look-up of the same name again take it at once.
  bool EnteredStructureMember(const Op& op, Slot* r, QVTHash* structure);
  // That look-up and the tierHashRead of a number right after it, on a run's structure: the ops
  // made (2, or 1 when the read is its own op's to make), 0 when the look-up is its entry's.
  [[gnu::noinline]] int32_t StructureMemberRead(const Op& op, Slot* r);
  // A text-key look-up in a run's Hash or row (EnteredHashElement) and the tierHashRead right after
  // it of what it found, of any type that read takes: the ops made as StructureMemberRead counts
  // them. A run's structure is taken as EnteredHashElement takes it.
  // (Apart for a literal key, whose look-up is made here with no call, and for any other.)
  template <bool kLiteralKey>
  [[gnu::noinline]] int32_t HashElementRead(const Op& op, Slot* r);
  // The member at the position of a run's structure as HashOp takes it for a read or a Store, for
  // the run loop's entries when no look-up just found it (null: none there, or no structure).
  QVTObject* StructureElement(QVTHash* hash, int32_t index);
  bool EnteredHashRead(const Op& op, Slot* r);
  bool EnteredHashStore(const Op& op, Slot* r);
  // EnteredHashStore's Store (or Integer operator) of op into element of hash, once found: false
  // (nothing changed) when the op is HashOp's.
  bool StoreFoundElement(const Op& op, Slot* r, QVTHash* hash, QVTObject* element);
  // A text-key look-up as HashElementRead makes it and the tierHashStore or tierHashAppendOrStore
  // right after it into what it found, which takes the element from the look-up with no second
  // search for the Hash or the element: the ops made as StructureMemberRead counts them.
  template <bool kLiteralKey>
  [[gnu::noinline]] int32_t HashElementStore(const Op& op, Slot* r);
  bool EnteredRowHashAt(const Op& op, Slot* r);
  // A run's Hash stored into a row as the element's Reference stores it.
  [[gnu::noinline]] bool AssignRowHash(const Op& op, Slot* r);
  // The ops on the Array members of a run's structures.
  [[gnu::noinline]] bool MemberArrayOp(const Op& op, Slot* r);
  // The ops on the Real and text elements of an Array member (tierMemberArrayRealGet and beside).
  [[gnu::noinline]] bool MemberArrayValueOp(const Op& op, Slot* r);
  // tierThisElementMemberRead and Write.
  [[gnu::noinline]] bool ThisElementMemberOp(const Op& op, Slot* r);
  // The ops on the Arrays that a run's Hash elements hold.
  [[gnu::noinline]] bool HashArrayOp(const Op& op, Slot* r);
  // The ops that make what a run's call hands to its callee's parameters: copies of Arrays and
  // structures given by value.
  [[gnu::noinline]] bool CallArgumentOp(const Op& op, Slot* r);
  // A copy of the run's structure for a parameter of the type (null: none such, or no memory);
  // the newest of the run's objects given to into by into's Move; the same copy of a machine
  // structure given to parameter i of f by a call from outside a run, into its register; a copy of
  // a machine Hash so given to a Hash parameter by value, as its Move makes it; and the
  // end of such a call of a function that returns a structure (returned_, the structure a run's
  // outermost Return gave).
  QVTStructure* StructureCopy(QVTObject* source, const std::u16string& typeName);
  bool MoveStructure(QVTObject* into, uint32_t from);
  bool TakeStructureCopy(const Function* f, uint32_t i, QVTObject* argument, Slot* slot);
  bool TakeHashCopy(QVTObject* argument, Slot* slot);
  bool FinishStructure(Function* f, bool ran, const char** error);
  QVTObject* returned_ = nullptr;
  // Structures of the run let go of (a call's result once stored), kept to be made again as copies
  // of one of their layout (KeptStructure); and a structure given the values of one of its layout
  // (false: of another, spare left partly given them).
  static constexpr size_t kKeptStructures = 8;
  std::vector<std::unique_ptr<QVTStructure>> keptStructures_;
  void KeepStructure(QVTObject* structure);
  QVTStructure* KeptStructure(const QVTStructure& like);
  static bool Refill(QVTStructure& spare, const QVTStructure& like);
  // Array's methods on a run's Array (tierArrayMethod).
  [[gnu::noinline]] bool ArrayMethodOp(const Op& op, Slot* r);
  // Its Swap (op.sub == swapPlace_), which the run loop takes without the op's other methods' setup:
  // false when the Array's elements are not as its kind says.
  bool SwapOp(const Op& op, Slot* r);
  const int32_t swapPlace_;
  // The member the last member read found, for the write of its compound Store.
  QVTObject* keptMember_ = nullptr;
  // The element the last look-up of a Hash element found (its Hash, position and object), good while
  // the tier's object stamp is the one it was found under: nothing but that stamp's changes (a
  // deletion, the general path's code, a structure stored) replaces a run's Hash elements, and a
  // member made by a look-up comes with a look-up of its own.
  struct FoundElement {
    const QVTHash* hash = nullptr;
    int32_t index = -1;
    // The Hash's count of members just after the look-up.
    uint32_t members = 0;
    QVTObject* element = nullptr;
    uint64_t stamp = 0;
    // The look-up op that found it by a text key, and the registers of its frame (null: none).
    const void* site = nullptr;
    const Slot* frame = nullptr;
  };
  FoundElement foundElement_;
  // A look-up's element noted as found (the one found before it kept as foundBefore_).
  void NoteFound(const QVTHash* hash, int32_t at, uint32_t members, QVTObject* element, const Op& op, const Slot* r);
  // What member ops found in the structures of Hash elements, by the structure and the member's
  // name (its text in the function): the member's record and the object it held, under the object
  // stamp of then. A structure's member table changes only under a new stamp.
  struct FoundHashMember {
    const std::u16string* name = nullptr;
    const QVTObject* structure = nullptr;
    const QVTTagElement* record = nullptr;
    QVTObject* value = nullptr;
    uint64_t stamp = 0;
  };
  static constexpr uint32_t kHashMemberEntries = 128;
  FoundHashMember hashMembers_[kHashMemberEntries];
  // The Integer member the op names in the structure element r[op.b] of the Hash at r[op.a] (null:
  // none such, the run is dropped).
  QVTObject* HashElementMember(const Op& op, const Slot* r);
  // The element at r[b] of the run's Hash at r[a], as the general path's Reference to it finds it
  // (the one its look-up found, while that holds); null when there is none.
  QVTObject* FoundHashElement(const Op& op, const Slot* r);
  // tierHashMemberValue.
  [[gnu::noinline]] bool HashMemberValue(const Op& op, Slot* r);
  // The same, only for the element the last look-up found (null when it is not that one): from the
  // entries found before, else found in the structure and kept there; and the entries that may
  // hold element's member of the op's name.
  QVTObject* KeptHashMember(const Op& op, const Slot* r);
  FoundHashMember* HashMemberEntries(const QVTObject* element, const Op& op);
  // The same for the Hash members tierMemberHash reaches in the structures of Hash elements (apart,
  // so that a member op of another type never takes a Hash for its member), by the same key.
  FoundHashMember memberHashes_[kHashMemberEntries];
  FoundHashMember* MemberHashEntries(const QVTObject* element, const Op& op);
  // Whether those hold the Hash member the op names in the structure element, put into r[op.d].
  bool KeptMemberHash(const Op& op, const QVTObject* element, Slot* r);
  // HashElementMember's search of element, which the entries kept do not hold, for the member the
  // op names, kept in them when found.
  QVTObject* SearchHashMember(const Op& op, QVTObject* element, FoundHashMember* kept);
  Text* TextsOf(const Slot* frame) { return texts_.data() + (frame - registers_.get()); }
  // The texts of the count registers from frame on there (made as a frame needs them), apart from
  // the run's loop so that a call keeps its registers.
  [[gnu::noinline]] void TextsFor(const Slot* frame, int32_t count);
  // The Integer and Real arguments of the transfer array (plain values, or References to them) in
  // the registers of f, each as its parameter takes it.
  bool TakeArguments(const Function* f);
  Slot* Registers();
  // The end of a call: a dropped run makes the next calls of the function wait, one that ran leaves
  // the machine as the general call and its Return would.
  bool Finish(Function* f, bool ran, Slot value, const char** error);
  // The translated member function at address taking count arguments after "this" (*found), its
  // members typed by object when it is translated now; -1 when the general path makes the call.
  int32_t MemberFunction(uint32_t address, QVTStructure* object, uint32_t count, Function** found);
  // Runs member function index of f on object, its arguments in the registers: the members' values
  // taken first and the stores made once it has come to its end (noted in memo when given).
  bool RunMember(int32_t index, Function* f, QVTStructure* object, const char** error, QVTMemberCallMemo* memo);
  // Member k of f from its object into its register, and the stored members (by bit) back.
  // (The frame at base, the registers' start unless given.)
  bool LoadMember(const Function* f, size_t k, QVTObject* value, Slot* base = nullptr);
  void StoreMembers(const Function* f, QVTObject* const* members, uint32_t stored, Slot* base = nullptr);
  // The members f uses found in object, each its own filled member of the type f takes, and loaded
  // into the frame at base; *stored gets the bits of those it stores.
  bool TakeMembers(Function* f, QVTStructure* object, QVTObject** members, uint32_t* stored, Slot* base);
  // The base part of the structure that a look-up of name goes on into (the structure holding no
  // filled member of it), null when there is none: where the name would stand and where the base
  // part stood kept in *absentAt and *partAt, checked in place first.
  static const QVTStructure* BasePartBelow(const QVTStructure& structure, const std::u16string& name,
                                           uint32_t* absentAt, uint32_t* partAt);
  // The structure whose members type a member function being translated (null: none, which refuses).
  const QVTStructure* typing_ = nullptr;
  // Set when a translation met a member of "this" with no structure to type it by.
  bool untyped_ = false;

  QVTContext* m_;
  const QVTExecutionImage* image_ = nullptr;
  uint64_t codeGeneration_ = 0;
  uint64_t functionGeneration_ = 0;
  uint64_t namesGeneration_ = 0;
  uint64_t epoch_ = 0;  // counts the emptyings of the cache
  std::vector<std::unique_ptr<Function>> functions_;
  std::unordered_map<uint32_t, int32_t> byAddress_;
  // The answers for the addresses called last, by their low bits (index -1: refused).
  static constexpr uint32_t kRecent = 16;
  struct Recent {
    uint32_t address = 0xFFFFFFFFu;
    int32_t index = -1;
  };
  Recent recent_[kRecent];
  // The registers of the frames of a run and the frames' return records, with the count of the
  // run's Arrays when the frame called.
  struct Frame {
    const Op* back;
    Slot* registers;
    uint32_t arrays;
    uint32_t objects;  // the count of the run's objects when the frame called
  };
  std::unique_ptr<Slot[]> registers_;
  // The type tags of the registers (beside each, by its place) where a number carries its type:
  // written and read by the carried ops and reads alone.
  std::unique_ptr<uint8_t[]> carriedTypes_;
  uint8_t& CarriedType(const Slot* r, int32_t x) { return carriedTypes_[size_t(r + x - registers_.get())]; }
  std::unique_ptr<Frame[]> frames_;
  // The position of the Hash element a String key found last at any site, tried by the next site
  // after its own (checked against the Hash and the key at each use).
  uint32_t hashPosition_ = 0;
  // Where text keys were found in Hashes, by a code of the key's units and the Hash: the first
  // look-up of a key at a site (whose own position holds another key) takes the entry when its
  // member alone carries the key, as a remembered position is taken; a stale or shared entry only
  // misses, and the search's answer replaces it.
  // An entry made or confirmed under the object stamp and count of members it notes needs only
  // its tag compared while they hold (no member has come or gone since).
  struct KeyPosition {
    const QVTHash* hash = nullptr;
    uint32_t code = 0;
    uint32_t position = 0;
    uint64_t stamp = 0;
    uint32_t members = UINT32_MAX;
  };
  // Whether the entry holds the key's position now, noted as confirmed when it does.
  bool KeptPositionHolds(KeyPosition& kept, const QVTHash& hash, uint32_t members, const char16_t* units,
                         uint32_t count);
  static constexpr uint32_t kKeyPositions = 512;
  // An entry's position for a key that is not in its Hash (the Hash's IsEmpty asked of it).
  static constexpr uint32_t kKeyAbsent = UINT32_MAX;
  KeyPosition keyPositions_[kKeyPositions];
  // The types of value that look-ups of Hash elements met where their reads took another, by the
  // look-up's code position (kSeen bits): a translation reads a site's elements as the one type
  // met there (an Integer where none or several were), and a read that meets a type not met before
  // has the translations made again before the next call from outside a run (retype_).
  std::unordered_map<uint32_t, uint8_t> elementTypes_;
  // The types of the values a function's plain Stores put into a Hash's elements (by the bits of
  // the types seen), by the function's address and the Hash's register: an element whose look-up
  // no read told the type of is read as the type the Stores gave its Hash, when they gave one
  // alone. Kept across the function's translations, as its Stores may come after its reads.
  std::unordered_map<uint64_t, uint8_t> storedTypes_;
  bool retype_ = false;
  std::vector<uint32_t> retyped_;  // the sites whose types changed since
  void NoteElementType(const Op& op, const QVTObject* element);
  // The translations that read elements at the sites retyped, and those calling them, forgotten
  // (translated again when next asked for; the old ones stay where runs and memos may reach them,
  // each still exact, as every read checks its type).
  void Retype();
  // The same for the elements of Arrays given to Reference parameters, by the function's address
  // and the parameter: a translation takes a parameter's elements as Reals where only Reals were
  // met there (as Integers where none or both were). A call from outside a run whose Array holds
  // the other type, or a run's call handing over an Array of the other type, notes it; the
  // function and its callers are made again, and so is the translation (of the function asked for
  // from outside, translating_) refused for handing such an Array over (retypedCalls_).
  std::unordered_map<uint64_t, uint8_t> parameterTypes_;
  std::vector<uint32_t> retypedCalls_;
  uint32_t translating_ = 0;
  bool NoteParameterType(uint32_t address, uint32_t i, uint8_t seen);
  uint8_t ParameterType(uint32_t address, uint32_t i) const {
    auto met = parameterTypes_.find(uint64_t(address) << 8 | i);
    return met != parameterTypes_.end() ? met->second : 0;
  }
  void NoteBoundElements(const Function* f, uint32_t i, const QVTObject* argument);
  // The type of the structures that calls within runs gave the function's Reference parameter i,
  // by the first such call translated (null: none, the parameter is an Array's); the parameter
  // translated as one of that type from then on. Noting a type anew answers true.
  std::unordered_map<uint64_t, std::u16string> structureParameters_;
  const std::u16string* StructureParameterType(uint32_t address, uint32_t i) const;
  bool NoteStructureParameter(uint32_t address, uint32_t i, const std::u16string& typeName);
  // What the first call within a run translated gave the function's Reference parameter i: an
  // Integer, Real, String or Hash variable of its frame (kIntegerReference, kRealReference,
  // kTextReference, kHashReference) or 0; the parameter translated as bound to one of that type
  // from then on. Noting a kind anew answers true.
  std::unordered_map<uint64_t, uint8_t> valueReferences_;
  uint8_t ValueReferenceType(uint32_t address, uint32_t i) const;
  bool NoteValueReference(uint32_t address, uint32_t i, uint8_t kind);
  // The position of the text key in the Hash (GetTagIndex's answer, a new member made when missing),
  // through the positions remembered by the op, by any site and by the key's code; null or the
  // look-up's error text.
  const char* FindKey(const Op& op, QVTHash* hash, const char16_t* units, uint32_t count, int32_t* index);
  // FindKey's search, the answer kept in the table's entries kept (when given) under the key's code;
  // and where a key was found noted for the op and the next site.
  [[gnu::noinline]] const char* SearchKey(const Op& op, QVTHash* hash, const char16_t* units, uint32_t count,
                                          KeyPosition* kept, uint32_t code, int32_t* index);
  void KeyFound(const Op& op, uint32_t found, int32_t* index);
  // The position the op found last or the one any site found last (hashPosition_), by what held at
  // the op's last visit, when its member alone carries the key; null for neither.
  const uint32_t* HeldPosition(const Op& op, const QVTHash* hash, const char16_t* units, uint32_t count) const;
  // A member a member function's call found in its structure: its record, the object the record
  // held, its position and type. A later call on the same structure takes it while the record still
  // stands at that position holding that object, which nothing has replaced; else it looks afresh.
  struct FoundMember {
    const QVTTagElement* record;
    QVTObject* value;
    uint32_t position;
    uint8_t kind;  // the member's type in the function's translation
    // A member of a base part, which the structure called on lacked: the count of base parts down
    // (holder the first one, through the record "parent"; 0 for a member not inherited). It holds
    // while ElementStamp() is still stamp, as only the general path's code (a Move) gives a
    // structure members it lacked or replaces a base part.
    uint8_t inherited = 0;
    // A member of a structure member: the record of that one in the structure called on, at its
    // position there, holding the structure holding the member.
    uint16_t outerPosition = 0;
    const QVTTagElement* outer = nullptr;
    const QVTStructure* holder = nullptr;
    uint32_t stamp = 0;
  };
  // Whether the entry still holds in the structure whose records (size of them) are given, at the
  // element stamp given.
  static bool FoundHolds(const FoundMember& was, QVTTagElement* const* records, uint32_t size, uint32_t stamp);
  // The elements of a run's Array of texts, each held as a machine Array's slot holds a text (in
  // the word when it is short, else in a small block of its own), so that an element costs no more
  // here than there. Reads and stores work on a register's text; a store that cannot have its
  // memory fails, the element as it was.
  class TextElements {
   public:
    TextElements() = default;
    TextElements(TextElements&& other) noexcept : slots_(std::move(other.slots_)) {}
    TextElements& operator=(TextElements&& other) noexcept {
      slots_.swap(other.slots_);
      return *this;
    }
    ~TextElements();
    bool Append(std::u16string_view text);
    bool Set(uint32_t at, std::u16string_view text);
    void Read(uint32_t at, std::u16string* text) const;
    void Read(uint32_t at, Text* text) const;
    // Array's methods on the texts: at at most the count; the run [at, at + count) within them.
    bool Insert(uint32_t at, std::u16string_view text);
    void Remove(uint32_t at, uint32_t count);
    void Swap(uint32_t a, uint32_t b) { std::swap(slots_[a], slots_[b]); }
    bool Holds(uint32_t at, std::u16string_view text) const;
    // A machine Array's text slot taken as the next element; the slot at at handed over, the
    // empty text left in its place.
    void AppendSlot(void* slot) { slots_.push_back(slot); }
    void* TakeSlot(uint32_t at);

   private:
    std::vector<void*> slots_;
  };
  // The Arrays of a run's frames, the newest last (an Array variable's register holds its place):
  // values only, the elements being Integers, Reals or texts that nothing else refers to.
  struct Values {
    int32_t* data = nullptr;
    uint32_t size = 0, capacity = 0;
    // An Array of Reals or of texts holds its elements here instead (size counting them).
    std::vector<double> reals;
    TextElements texts;
    // An Array of structures holds them here (size counting them), each its own, deleted with it.
    std::vector<QVTObject*> structures;
    // An Array of Arrays of Integers holds them here (size counting them), each its own copy.
    std::vector<std::vector<int32_t>> rows;
    // An Array of Arrays of Reals holds them here instead (size counting them), each its own copy.
    std::vector<std::vector<double>> realRows;
    // An Array of Arrays of texts holds them here instead (size counting them), each its own copy.
    std::vector<std::vector<std::u16string>> textRows;
    // An Array of Integers and Reals by turns holds them in reals (an Integer as the double that is
    // exactly it), with each element's type here (kCarriedInteger or kCarriedReal).
    std::vector<uint8_t> numberTypes;
    // What the member function foundFor, called on its elements, found of their members: for each
    // element, one entry per member the function uses (a null record where none was found yet).
    // Only the run reaches its elements, and none of its ops changes their member tables.
    std::vector<FoundMember> found;
    const void* foundFor = nullptr;
    // The same for the few other member functions called on its elements most lately (calls
    // chosen by each element's type, or several functions called by turns), swapped in when one
    // of them is called again; the oldest replaced.
    static constexpr size_t kOtherFound = 7;
    std::vector<std::pair<const void*, std::vector<FoundMember>>> otherFound;
    uint32_t otherFoundNext = 0;
    // What the reads and stores of its elements' members found: memberWays entries per element
    // (grown to the structure's count of members, up to kMemberWays, when two meet at one), an entry taken by the member's
    // position in the structure last met, each one holding the
    // member's name (its text in the reading function), record, object, position and type, good
    // while the count of deletions and general code run on the run's objects, scopes closing left
    // out (ElementStamp, its low bits), is the one it was found under. The elements stay at their
    // index for the Array's life, but for a Remove, which moves those behind down with their
    // entries.
    struct MemberEntry {
      const std::u16string* name;
      const QVTTagElement* record;
      QVTObject* value;
      uint32_t stamp;
      uint16_t position;
      uint8_t kind;
    };
    std::vector<MemberEntry> memberFound;
    uint32_t memberWays = 1;
  };
  static constexpr uint32_t kMemberWays = 16;
  std::vector<Values> arrays_;
  // The texts of String registers, by the register's place in registers_ (grown as frames need),
  // and the text of a String result of the outermost frame.
  std::vector<Text> texts_;
  std::u16string resultText_;
  void DropArrays(uint32_t count);
  // The machine Arrays that a call from outside a run hands to Reference parameters: each copied
  // into a run's Array at its place when the call is taken, and its changes made once the run has
  // come to its end (a dropped run leaves them as they were).
  struct Bound {
    QVTObject* array;
    uint32_t place;
    bool reals = false;  // its elements Reals, held in the run's Array's reals
    bool copy = false;   // given to a parameter by value: its changes are the run's own
    bool texts = false;       // its elements texts, held in the run's Array's texts
    bool structures = false;  // its elements structures, copies held in the run's Array's structures
  };
  std::vector<Bound> bound_;
  bool BindArray(QVTObject* argument, uint8_t elements, Slot* slot, bool copy);
  bool BindArrayObject(QVTObject* array, uint8_t elements, Slot* slot, bool copy);
  // The Arrays of the globals a function reads or changes elements of, bound for its run.
  bool TakeGlobalArrays(const Function* f);
  // A global's Array of texts, or of structures of the type, taken for the run: copies of its
  // elements, which the run's end puts in their places (none when it is dropped).
  bool BindTexts(QVTObject* array, Slot* slot);
  bool BindStructures(QVTObject* array, const std::u16string& type, Slot* slot);
  void WriteTexts(const Bound& b);
  void WriteStructures(const Bound& b);
  // The Hashes of the globals a function reaches, among the run's objects (borrowed, not deleted)
  // from its start; false when a global holds no Hash of the machine's own class now.
  bool TakeGlobalHashes(const Function* f);
  // tierGlobalHashKeep: how many ops it has done (1, or 2 with the look-up right after it); 0
  // drops the run.
  [[gnu::noinline]] int32_t GlobalHashKeep(const Op& op, Slot* r);
  // The look-up op after a tierGlobalHashKeep, as the run's loop makes it.
  bool LookUpAfterKeep(const Op& op, Slot* r);
  // A copy of the global Hash as it stands (without its member at position skip, one the run has
  // just made), noted for this run; false when no exact one can be had (a member that is neither
  // nothing nor a plain Integer, Real or String, or one that something refers to). A dropped run
  // gives each noted Hash its copy's members and default element back, the last noted first.
  bool KeepHash(QVTHash* hash, int32_t skip);
  void GiveBackHashes(size_t count);
  void LetGoOfKeptHashes();
  // The type of the elements of global Arrays (by the global's index) that translations found
  // them to have, for a translation that meets one empty.
  std::unordered_map<int32_t, uint8_t> globalElementKinds_;
  // And the type name of those whose elements are structures.
  std::unordered_map<int32_t, std::u16string> globalStructureTypes_;
  struct KeptHash {
    QVTHash* hash;
    QVTHash* copy;
    uint64_t serial;  // the run that noted it
  };
  std::vector<KeptHash> keptHashes_;
  bool WriteBack();
  // An Array of Reals bound as BindArray binds one of Integers; its changes made by WriteBack, the
  // objects its values need (those no slot holds) made first by MakeRealObjects.
  bool BindReals(QVTObject* array, Slot* slot, bool copy);
  bool MakeRealObjects(std::vector<QVTObject*>* made);
  void WriteReals(const Bound& b, const std::vector<QVTObject*>& made, size_t* next);
  void Unbind();
  bool TakeEach(const Function* f);
  // The objects of a run's frames, the newest last (an object variable's register holds its
  // place): objects of quiet classes, made as their declarations make them, that nothing outside
  // the run refers to; deleted when their scope is left, their frame returns or the run ends.
  std::vector<QVTObject*> objects_;
  // The places among objects_ of the Hash members of "this" that member function calls under way
  // borrowed (the newest last): given up there, not deleted.
  std::vector<uint32_t> borrowedObjects_;
  // The structures (kind kElementsOfStructures, each duplicated) or rows of from into the empty copy
  // (false when memory is short: copy holds nothing then).
  bool CopyHeldElements(uint8_t kind, const Values& from, Values* copy);
  [[gnu::noinline]] bool ObjectOp(const Op& op, Slot* r);
  bool NewObject(const Op& op, Slot* r);
  [[gnu::noinline]] bool HashOp(const Op& op, Slot* r);
  // tierHashElementAgain: the position its earlier look-up found, or (HashElementByKey) the one
  // another look-up found of its key, or the look-up made again.
  bool HashElementAgain(const Op& op, Slot* r);
  [[gnu::noinline]] bool HashElementByKey(const Op& op, Slot* r);
  // The value of a run's Hash element or structure member, of the type op.sub tells (0 Integer,
  // 1 Real, 2 String, 3 a Real from an Integer or a Real), into r[op.d] (false, the run dropped:
  // another type).
  bool ReadElementValue(const Op& op, Slot* r, const QVTObject* element);
  // A Store the element r[op.b] of a run's Hash or structure takes straight (false: the Reference's
  // path makes it).
  bool StoreStraight(const Op& op, Slot* r, QVTHash* hash, QVTObject* element);
  // An operator with an Integer value on a plain Integer element, as the Reference's Operate leaves it.
  bool OperateStraight(const Op& op, Slot* r, QVTObject* element);
  // The same for a Real operator: a Real value, or a Real element (false: the Reference's).
  bool OperateNumberStraight(const Op& op, Slot* r, QVTObject* element);
  // A new String object holding the text (null when none can be had), as the general path hands one.
  QVTObject* NewTextObject(std::u16string_view text);
  // A run's structure made by its construction (null when the general path must make it), and a
  // member function called on one within a run.
  QVTStructure* MakeStructure(const Construction& made);
  // The same, from the construction's layout once one structure was made the general way: the
  // layout kept (when its copies are the objects a declaration makes) and copied while what it was
  // made under holds.
  QVTStructure* NewStructure(const Construction& made);
  void KeepLayout(const Construction& made, const QVTStructure& structure);
  QVTStructure* LayoutCopy(const Construction& made);
  // A structure of the construction whose scope ended kept as its spare, and the spare made new
  // (null when there is none or it no longer holds the layout's members).
  void KeepSpare(const Construction& made);
  QVTStructure* Recycled(const Construction& made);
  [[gnu::noinline]] bool CallStructureMember(const Op& op, Slot* r, uint32_t depth);
  // (With found, the function's entries for object: its members taken as its last call found them.)
  // (givesValue: the result register takes the value of a member the callee returns as well;
  // enters: the run goes on at the callee's ops when entered_ names it, see EnterMember.)
  bool CallMemberOfRun(const Op& op, Slot* r, uint32_t depth, QVTStructure* object, FoundMember* found = nullptr,
                       bool givesValue = false, bool enters = false);
  // A member call made as a frame of the caller's run (for callees that take only number and
  // String members and call no member function of "this"): the members taken into the callee's
  // registers and the frame's record at depth filled; entered_ then names the callee, whose ops the
  // run goes on with. Its Return stores the members back (MemberReturned). With keepsRegister, the
  // call's result register gets back what it held (a callee returning a member of "this" that the
  // caller reads itself, through the element's index the register holds).
  // With givesText, the result register takes the text of the String member the callee returns.
  bool EnterMember(const Op& op, Slot* r, uint32_t depth, QVTStructure* object, FoundMember* found,
                   bool keepsRegister, bool givesText);
  // The text of the String member f returns, of the members its call took, held by into.
  void HoldReturnedText(const Function* f, QVTObject* const* members, Text& into);
  // The members found held still, numbers and Strings each, loaded into the frame at base.
  bool HeldMembers(const Function* f, const QVTStructure* object, const FoundMember* found, QVTObject** members,
                   Slot* base);
  [[gnu::noinline]] void MemberReturned(uint32_t depth);
  struct MemberFrame;
  // By the depth of the frame (beside frames_), as deep as such calls have gone.
  std::vector<MemberFrame> memberFrames_;
  const Function* entered_ = nullptr;
  // The entries of f for element at of the run's Array, and for the run's object (kept while no
  // object of the run has been deleted or handed to the general path's code since they were found).
  FoundMember* ElementFound(Function* f, Values& array, uint32_t at);
  // A call by the element's type (at r[op.d]) made by the way at (of ways) chosen for it, on its
  // base part self.
  bool CallChosenWay(const Op& op, Slot* r, uint32_t depth, const CallWays& ways, uint32_t at, QVTStructure* self);
  // The array's entries of f made its found ones (kept aside or new), the others kept aside.
  static void SwapInFound(const Function* f, Values& array);
  FoundMember* ObjectFound(Function* f, QVTStructure* object);
  // ObjectFound for a structure other than the one called on last.
  FoundMember* OtherObjectFound(Function* f, QVTStructure* object);
  // TakeMembers by the entries found (filled when they do not hold).
  bool TakeFoundMembers(Function* f, QVTStructure* object, FoundMember* found, QVTObject** members,
                        uint32_t* stored, Slot* base);
  // Counts the deletions of a run's objects and the general path's code run on them, runs among them.
  uint64_t objectStamp_ = 0;
  // Those of objectStamp_'s counts that were scopes closing (DropObjects): the objects they delete
  // are variables' own, never an Array's structures, so what was found in the elements of the
  // run's Arrays of structures is stamped by the other counts alone (ElementStamp).
  uint64_t droppedObjects_ = 0;
  uint32_t ElementStamp() const { return uint32_t(objectStamp_ - droppedObjects_); }
  // The ops on Arrays of structures: their appends, their elements' members and member functions.
  [[gnu::noinline]] bool StructureArrayOp(const Op& op, Slot* r, uint32_t depth);
  // The String member reads and stores of StructureArrayOp, taken at once when the member's entry
  // holds, by the op otherwise.
  [[gnu::noinline]] bool ElementTextRead(const Op& op, Slot* r, uint32_t depth);
  [[gnu::noinline]] bool ElementTextWrite(const Op& op, Slot* r, uint32_t depth);
  // A member function called on an element of an Array of several structure types: the way of the
  // element's type (the function it reaches, through how many base parts).
  [[gnu::noinline]] bool CallByElementType(const Op& op, Slot* r, uint32_t depth);
  // tierBasePartCall; and the base part of the structure that the way names (null: the structure
  // is of another type, or a part on the way is no plain structure): way at of the ways (typed:
  // the caller found the way by the structure's type).
  [[gnu::noinline]] bool CallOnBasePart(const Op& op, Slot* r, uint32_t depth);
  static QVTStructure* BasePart(QVTStructure& structure, const CallWays& ways, uint32_t at, bool typed);
  // Whether a way of the function's calls by element type reaches a function marked in stale.
  static bool CallsStale(const Function& f, const std::vector<uint8_t>& stale);
  // The structure element r[index] of the Array at r[op.a], and its member that op names, a plain
  // number of the type op.sub gives (null: none such, the run is dropped).
  QVTStructure* StructureElement(const Op& op, const Slot* r, int32_t index);
  QVTObject* ElementMember(const Op& op, const Slot* r);
  // ElementMember through the entry the element's Array keeps for it (found afresh and kept on a
  // miss), and the member that entry holds alone (null on a miss).
  // (KeptMember of the kind given, op.sub when it is -1.)
  QVTObject* KeptElementMember(const Op& op, const Slot* r);
  QVTObject* KeptMember(const Op& op, const Slot* r, int32_t kind = -1) const;
  // An Integer (op.sub 0) or Real (1) member read into r[op.d] when its entry holds (false, nothing
  // changed, otherwise).
  bool ElementNumberAtOnce(const Op& op, Slot* r);
  // The entry kept for the member value of element r[op.b] of the Array at r[op.a], of the kind.
  void KeepElementMember(const Op& op, const Slot* r, QVTObject* value, uint8_t kind);
  // The same by the element's Array and index, the member's name (its text in the function) and
  // where it stood.
  QVTObject* KeptFound(const Values& array, uint32_t at, const std::u16string* name, uint32_t position,
                       uint8_t kind) const;
  void KeepFound(Values& array, uint32_t at, const std::u16string* name, uint32_t position, QVTObject* value,
                 uint8_t kind);
  // The Array member that a member Array op names (null: none such, the run is dropped).
  QVTArray* MemberArray(const Op& op, const Slot* r);
  // What a member Array op on a run's structure variable found last, in a small table by the op
  // (two entries it may take):
  // the structure, the member's record and the Array it held, under the object stamp of then. The
  // op's next use on the same structure takes the Array while all of them still hold (a member
  // goes, or a structure is deleted, only under a new stamp); else *entry is where its look-up
  // notes what it finds.
  struct KeptArrayMember {
    const Op* op = nullptr;
    const QVTObject* from = nullptr;
    const QVTTagElement* record = nullptr;
    QVTObject* value = nullptr;
    uint64_t stamp = 0;
  };
  static constexpr uint32_t kKeptArrayMemberBits = 7;
  KeptArrayMember keptArrayMembers_[1u << kKeptArrayMemberBits];
  QVTArray* KeptVariableArrayMember(const Op& op, const QVTObject* object, KeptArrayMember** entry);
  // The Array members of "this" taken for the member function calls under way, by the places
  // their registers hold: noted when the structure is none of the run's own, so that what the
  // call changes in it is undone if the run is dropped.
  struct ThisArray {
    QVTArray* array;
    bool noted;
  };
  std::vector<ThisArray> thisArrays_;
  // Members being taken for a call on a structure of the run's own (whose changes go with it).
  bool takingOwned_ = false;
  // The changes to noted Arrays, the last one last: a count before an append, or an Integer
  // element before a store; undone, back to count of them, when a run is dropped.
  // (Or, by reshape, a Swap of index and value, an element inserted at index, or the run of
  // elements removed at index, kept in removedSlots_ from value on; a Real element before a store,
  // real its value; or a text element's slot before a store, kept in removedSlots_ at value.)
  static constexpr uint8_t kUndoSwap = 1, kUndoInsert = 2, kUndoRemove = 3, kUndoReal = 4, kUndoSlot = 5;
  struct ArrayUndo {
    QVTArray* array;
    uint32_t index;
    int32_t value;
    bool count;
    uint8_t reshape = 0;
    double real = 0;
  };
  std::vector<ArrayUndo> arrayUndo_;
  std::vector<void*> removedSlots_;
  // tierMemberArrayMethod; and the changes noted let go of once the outermost run has come to its
  // end (the elements removed deleted).
  [[gnu::noinline]] bool MemberArrayMethodOp(const Op& op, Slot* r);
  // tierMemberArrayStructureAppend.
  [[gnu::noinline]] bool MemberArrayStructureAppend(const Op& op, Slot* r);
  void ForgetArrayChanges();
  bool NoteArrayChange(const Op& op, const Slot* r, const QVTElementArray& elements);
  // The member function calls under way: the structure, the function, the members
  // it took and the bits of those it stores, its frame, and whether the structure is none of the
  // run's own (what a call within the run writes into it is then noted to be undone).
  struct MemberCall {
    QVTStructure* object;
    Function* f;
    QVTObject** members;
    uint32_t* stored;
    Slot* base;
    bool noted;
  };
  // (The innermost; each one held by its MemberCallUnderWay, which knows the one it is within.)
  const MemberCall* memberCall_ = nullptr;
  // The call a member function called from outside is making: Execute makes its stores once the
  // run has come to its end (while its registers hold their texts).
  const MemberCall* endStores_ = nullptr;
  class MemberCallUnderWay {
   public:
    MemberCallUnderWay(QVTFunctionTier* tier, const MemberCall& call)
        : tier_(tier), call_(call), outer_(tier->memberCall_) {
      tier->memberCall_ = &call_;
    }
    ~MemberCallUnderWay() { tier_->memberCall_ = outer_; }
    MemberCallUnderWay(const MemberCallUnderWay&) = delete;
    MemberCallUnderWay& operator=(const MemberCallUnderWay&) = delete;

   private:
    QVTFunctionTier* tier_;
    const MemberCall call_;
    const MemberCall* outer_;
  };
  // Number members of such a structure written before the run's end, each with its value before;
  // given back, the last first, when the run is dropped.
  struct MemberUndo {
    QVTObject* member;
    Slot value;
    bool real;
    bool isText = false;
    std::u16string text = {};
  };
  std::vector<MemberUndo> memberUndo_;
  // StoreMembers, noting what each store replaces when noted.
  void StoreMembersNoted(const Function* f, QVTObject* const* members, uint32_t stored, Slot* base, bool noted);
  void GiveBackMembers(size_t count);
  // tierThisCall.
  [[gnu::noinline]] bool ThisCall(const Op& op, Slot* r, uint32_t depth);
  // The callee's members taken from those its caller took, where its translation noted them all
  // among the caller's (false: TakeMembers must find them).
  bool SharedMembers(const MemberCall& caller, Function* callee, QVTObject** members, uint32_t* stored, Slot* base);
  // A member function returning a member of "this" called from the general path: the Reference to
  // the member its Return pushes, made before the run (false: none could be had), and pushed once
  // the run has made its stores (none: the FreeObject after the call is passed).
  bool ReturnedReference(QVTObject* member, QVTObject** reference);
  bool FinishReturnedMember(Function* f, QVTObject* reference, const char** error);
  // For one call's life: the member Arrays it takes (of a structure of the run's own, or not)
  // given up when it returns.
  class MemberArraysTaken {
   public:
    MemberArraysTaken(QVTFunctionTier* tier, bool owned)
        : tier_(tier), count_(tier->thisArrays_.size()), objects_(tier->objects_.size()), owned_(tier->takingOwned_) {
      tier->takingOwned_ = owned;
    }
    ~MemberArraysTaken() {
      tier_->thisArrays_.resize(count_);
      // (And the Hash members it borrowed among the run's objects.)
      if (tier_->objects_.size() > objects_) tier_->DropBorrowedObjects(uint32_t(objects_));
      tier_->takingOwned_ = owned_;
    }
    MemberArraysTaken(const MemberArraysTaken&) = delete;
    MemberArraysTaken& operator=(const MemberArraysTaken&) = delete;

   private:
    QVTFunctionTier* tier_;
    size_t count_;
    size_t objects_;
    bool owned_;
  };
  void GiveBackArrays(size_t count);
  // The run's structure at r[op.d] given the element r[op.b] of the Array at r[op.a] by its Move.
  bool AssignElement(const Op& op, const Slot* r);
  // tierElementStoreStructure.
  [[gnu::noinline]] bool StoreIntoElement(const Op& op, const Slot* r);
  [[gnu::noinline]] bool RowsCopy(const Op& op, const Slot* r);
  bool HashMethod(const Op& op, Slot* r);
  bool KeyMethod(const Op& op, Slot* r, QVTHash* hash);
  // The run loop's own entry of IsEmpty by a text key on the machine's own Hash (false: not that,
  // nothing changed).
  bool EnteredIsEmpty(const Op& op, Slot* r);
  // The position of the member carrying the key in a run's Hash, -1 where none does.
  int32_t MemberOfKey(QVTHash* hash, const char16_t* units, uint32_t count);
  // tierHashTagName.
  [[gnu::noinline]] bool HashTagNameOp(const Op& op, Slot* r);
  // The ops of a run's value methods and of its texts read as numbers.
  [[gnu::noinline]] bool ValueOp(const Op& op, Slot* r);
  // Where a value method's text result that replaces its receiver's text is made.
  std::u16string valueText_;
  // The arguments of a method call a run makes on one of its objects, empty between calls.
  QVTElementArray methodArguments_;
  void DropObjects(uint32_t count);
  // The Try handlers open in a run, innermost last: where a throw lands, in which frame, and the
  // count of the run's Arrays when the Try was entered. A Return from within a Try leaves it first.
  struct Handler {
    const Op* at;
    Slot* registers;
    uint32_t depth;
    uint32_t arrays;
    int32_t id;
    uint32_t objects;  // the count of the run's objects when the Try was entered
  };
  std::unique_ptr<Handler[]> handlers_;
  uint32_t tries_ = 0;
  // The handlers below this one belong to the caller of a member function run within a run.
  uint32_t handlerFloor_ = 0;
  // The frames below this one belong to the callers of the run that runs now (Run's floor).
  uint32_t frameFloor_ = 0;
  // A throw in a run: its values kept (thrownCount_ -1 when none waits for a Catch) and the
  // innermost handler taken, where the run goes on (null: none, the run is dropped); and the Catch
  // parameters bound to them (false: the general path must bind them).
  [[gnu::noinline]] const Handler* Threw(const Op& op, const Slot* r);
  // The same for an operation that failed with the error text, raised as the general path raises
  // it; and the innermost handler taken, the Arrays of what it leaves dropped.
  [[gnu::noinline]] const Handler* Failed(const char* error);
  const Handler* TakeHandler();
  [[gnu::noinline]] bool Caught(const Op& op, Slot* r);
 public:
  // The most values a run throws itself.
  static constexpr int32_t kMaxThrown = 16;

 private:
  Slot thrown_[kMaxThrown];
  std::u16string thrownTexts_[kMaxThrown];
  uint32_t thrownTypes_ = 0;
  int32_t thrownCount_ = -1;
  bool Append(Values& array, int32_t value);
  // The ops on the image's global Integer and Real variables. A run writes their objects in place,
  // as their Move and Operate leave them, noting first what each held when the run first wrote it
  // (by the serial of the run that noted it), so that a dropped run gives every value back, the
  // last noted first, before the general path makes the call again.
  [[gnu::noinline]] bool GlobalOp(const Op& op, Slot* r);
  // GlobalOp on a number, in the run's loop, for a read and a write whose value before the run is
  // noted already (false: GlobalOp's to make).
  bool GlobalNumberAtOnce(const Op& op, Slot* r);
  // GetCurrentTime and GetSystemPerformance (the only system functions with no effect, their values
  // what a later run would have read) while plain calls still take their own handlers.
  [[gnu::noinline]] bool SystemValueOp(const Op& op, Slot* r);
  void GiveBackGlobals(size_t count);
  // The length of the String global a (tierGlobalTextLength), or whether it compares with the
  // op's text as sub says (1 or 0); -1 when it holds no plain String.
  [[gnu::noinline]] int32_t GlobalTextValue(const Op& op);
  bool GlobalTextOp(const Op& op, Slot* r, QVTObject* object);
  struct GlobalWrite {
    uint32_t index;
    QVTObject* object;
    Slot value;
    std::u16string text;  // a String's
  };
  std::vector<GlobalWrite> globalWrites_;
  std::vector<uint64_t> globalNoted_;
  uint64_t runSerial_ = 0;
  uint32_t executing_ = 0;  // runs under way, a run's own code running another
  // Where the last run's outermost Return stood (the position after it).
  uint32_t returnedAt_ = 0;
  // Whether the last run's outermost Return gave a Real, for a function of carried results.
  bool returnedReal_ = false;
  uint64_t completedRuns_ = 0;
  // The ops on a run's Arrays of Arrays of Reals, as RowsOp's on Arrays of Integers.
  [[gnu::noinline]] bool RealRowsOp(const Op& op, Slot* r);
  // The same on Arrays of Arrays of texts, and the copy of such a row for a callee (tierTextRowCopy).
  [[gnu::noinline]] bool TextRowsOp(const Op& op, Slot* r);
  // Remove on a row of a run's Array of Arrays (tierRowsRemove).
  [[gnu::noinline]] bool RowsRemoveOp(const Op& op, Slot* r);
  // The run of structures of the run's Array at at removed (tierArrayMethod's Remove).
  void RemoveStructures(Values& array, uint32_t at, uint32_t run);
  // The type of the structures in the Arrays that calls within runs gave the function's Reference
  // parameter i, by the first such call translated (null: none); the parameter translated as bound
  // to an Array of them from then on. Noting a type anew answers true.
  std::unordered_map<uint64_t, std::u16string> structureElementParameters_;
  const std::u16string* StructureElementParameterType(uint32_t address, uint32_t i) const;
  bool NoteStructureElementParameter(uint32_t address, uint32_t i, const std::u16string& typeName);
  // The structure types of the variants translated for Reference parameters given Arrays of
  // structures of another type than the function's own translation takes, each once: a variant's
  // forced kind is kForcedStructures on from its type's place here.
  static constexpr uint32_t kForcedStructures = 0x40;
  std::vector<std::u16string> forcedStructureTypes_;
  // The run's objects from count on given up: the borrowed ones on top let go of, which deletes
  // nothing and so leaves what the run found of its objects standing (the object stamp as it is);
  // any other left DropObjects deletes.
  void DropBorrowedObjects(uint32_t count);
  // tierMemberHash: the Hash member of a run's structure (a variable's or an Array element's) held
  // in its register (false: none such, the run is dropped).
  [[gnu::noinline]] bool MemberHashOp(const Op& op, Slot* r);
  // A look-up by a literal key in a run's Hash joined with the tierMemberHash of the Hash its
  // element holds (the op after it): both at once from what the pair found last, while that holds.
  bool HeldElementHashAgain(const Op& lookUp, Slot* r);
  [[gnu::noinline]] bool PathMemberHash(const Op& op, Slot* r);
};
