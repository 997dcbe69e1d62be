// The run loop's fast paths: runs of instructions made at once where they fit exactly, each
// leaving the machine as its instructions one by one would, and taking the plain handlers for
// whatever does not fit. They run only while the machine's fastPaths switch is on.
#include <memory>

#include "script/machine/Array.h"
#include "script/machine/InstructionSet.h"

namespace {

// Fused sequences: a Load operand, an Integer immediate, a String immediate (a constant of the image
// or units in the code), a Real immediate (which only the Real forms take), a frame variable by index
// or by a short inline name, or a filled own member of "this" by a short inline name ...
enum FusedTermKind : uint8_t { termImmediate, termIndex, termName, termText, termReal, termMember };
struct FusedTerm {
  int32_t value = 0;  // the immediate, the index, the code position of the name's or the text's units,
                      // or the index of the constant String
  double real = 0;    // a Real immediate, or an Integer immediate as the Real forms read it
  uint8_t kind = termImmediate;
  uint8_t count = 0;      // units of the name
  bool constant = false;  // a text term: the image's constant String rather than units in the code
  uint32_t site = 0;      // the position after the Load's opcode, where the name's look-up is cached
  uint32_t end = 0;       // the position after the Load
  uint32_t units = 0;     // units of an inline text
};
// ... a term, or two terms and the Operate that combines them (a copy of the first takes the result) ...
struct FusedExpression {
  FusedTerm first, second;
  uint8_t op = 0;
  bool operation = false;
  uint32_t end = 0;  // the position after it
};
// ... and what follows two expressions: a Compare and its ConditionalJump, or a Store into the first
// (a variable) and its FreeObject; with neither, an operation of the first alone pushes its result.
// A Store that adds a String immediate to a String variable (s += text, or s := s + text) appends it.
// Two variables may also be followed by a member call of the second with no arguments, a Compare
// and its ConditionalJump (k >= a.GetLength(), the test of the loop over an Array's elements), or
// by an indirect element reference (a[k]).
// A statement whose expressions none of these fit (several operations, elements of Arrays as operands,
// Reals through References) is a program of its own (see FusedProgram).
enum FusedTail : uint8_t {
  fusedNone, fusedCompareJump, fusedStore, fusedAppend, fusedLengthJump, fusedElement,
  fusedProgram,
};
// How a decoded sequence runs in the current run of sequences, settled once per run: the Integer
// forms (with the commonest shapes that need no operation of their own apart), an operation whose
// result is pushed, or an append.
// The Real forms (see SettleReals) run in a mode of their own, or push theirs in modePush.
// The comparison of a String variable (see SettleTexts) has one too.
enum FusedMode : uint8_t { modeIntegers, modePush, modeAppend, modeReals, modeTexts };
enum FusedShape : uint8_t {
  shapeNotEqual, shapeEqual, shapeLess, shapeLessEqual, shapeGreater, shapeGreaterEqual,  // by comparison code
  shapeAdd, shapeSubtract, shapeAssign, shapeAppend, shapeOther,
  shapeLength,   // an Integer variable compared with an Array's count of slots
  shapeElement,  // a Reference to an existing element of an Array pushed
  shapeArrayAppend,  // a new Integer appended to an Array (a += i % 1000)
  shapeThrough,  // the Integer forms with a source read through a Reference variable (sum += x)
  shapeReals,    // the Real forms: a comparison, a store or a pushed operation of Reals (see RunReals)
  shapeTexts,    // a String variable compared with a String immediate or variable (see SettleTexts)
  shapeProgram,  // a statement of numbers run step by step (see RunProgram)
};
// The most code a sequence and its decode look at, and the sites kept (a power of two).
constexpr uint32_t kFusedBytes = 64;
constexpr uint32_t kFusedSites = 1024;
// The failures to settle in a row after which a site's sequence is left to the plain Load, and the
// most visits it is then left for before it is tried again.
constexpr uint8_t kFusedFailuresBeforeSkip = 2;
// The most instructions looked at after an element reference to tell whether only its value is read.
constexpr uint32_t kMostScannedForValue = 32;
constexpr uint16_t kFusedMostSkipped = 4096;
// A statement of numbers of any shape within bounds: the Loads of frame variables by index and of
// Integer and Real immediates, element references of Arrays, Operates and UnaryOperates that compute
// the values of a Compare and its ConditionalJump, or of a Store (and its FreeObject) into a frame
// variable, an existing element of an Array or, by +, the end of an Array. Each step is what its
// instruction does to the values the general path's objects would hold; the run reads the variables
// where they stand each time, so nothing is settled for it and nothing checked at a run's start.
enum ProgramStepKind : uint8_t {
  stepInteger,       // an Integer immediate (in index)
  stepReal,          // a Real immediate
  stepNumber,        // a frame variable's Integer or Real, or the one a Reference variable is bound to
  stepArray,         // a frame variable's Array (or the one a Reference variable is bound to)
  stepElement,       // the number of the element of the Array below at the Integer key on top
  stepPlace,         // the frame variable the Store gives its value (read first for a compound store)
  stepElementPlace,  // the element the Store gives its value
  stepOperate,       // the binary operator in code
  stepUnary,         // the unary operator in code
  stepMember,        // a filled own member of "this" by a short inline name: its Integer or Real
  stepMemberPlace,   // such a member the Store gives its value
  stepCompare,       // a comparison inside the expression (its code in code): its Integer truth
  stepRow,           // the Array held as the element of the Array below at the Integer key on top
  stepConvert,       // the value on top stored into the immediate below (Real(x), Integer(x)): its type
};
struct ProgramStep {
  uint8_t kind = stepInteger;
  uint8_t code = 0;   // an operator, or the units of a member's name
  int32_t index = 0;  // the frame index, an Integer immediate, or the code position of a member's name
  uint32_t site = 0;  // a member's Load: the position after its opcode, where its look-up is cached
  double real = 0;    // a Real immediate
};
constexpr uint32_t kProgramSteps = 48;
constexpr uint32_t kProgramDepth = 8;
// The most code a program's decode looks at.
constexpr uint32_t kProgramBytes = 256;
struct FusedProgram {
  ProgramStep steps[kProgramSteps];
  uint8_t count = 0;
  bool store = false;  // a Store, else a Compare
  bool intoTop = false;  // a plain Store into what stood on top before (a variable just declared)
  bool members = false;  // whether a step reads a member of "this"
  uint8_t code = 0;    // the store operator or the comparison code
  int32_t mostIndex = -1;  // the highest frame index a step reads
  bool condition = false;  // neither: the one value left is the ConditionalJump's condition
};

struct FusedSequence {
  uint64_t generation = 0;  // the image's code generation the decode was made under (0: none)
  uint32_t site = 0xFFFFFFFFu;
  uint32_t reach = 0;  // the end of the furthest code it read (the Jumps after it included)
  bool valid = false;  // a first expression was found
  // A decode that keeps failing to settle (its variables hold other types than it fuses) is left to
  // the plain Load for a while: the visits still to skip, and the failures in a row, which double
  // the wait up to kFusedMostSkipped.
  uint16_t skipped = 0;
  uint8_t failures = 0;
  uint8_t tail = fusedNone;
  uint8_t code = 0;  // the comparison code or the store operator
  uint8_t sense = 0;
  FusedExpression a, b;
  uint32_t next = 0;    // the position after the tail, past the Jumps found there
  uint32_t target = 0;  // the jump target, past the Jumps found there
  bool nextLoad = false, targetLoad = false;  // whether a Load stands there
  // Resolved for one run of sequences (see FusedFrame::run): where the terms' values are read (an
  // immediate's own value, a variable's or a Reference's Integer), the mode, and for an append the
  // String and its source.
  uint64_t preparedIn = 0;
  // What the entry of a run compares first (see EntryKey): the run, with whether a scope was held,
  // in which the sequence last passed its preparation and, while a scope is held, was found to stay
  // below it (see ClearOfHeld: a run holds one scope at one base however often it is held again);
  // 0 while it has not.
  uint64_t readyKey = 0;
  uint8_t mode = modeIntegers;
  uint8_t shape = shapeOther;
  uint8_t integerShape = shapeOther;  // the shape in the Integer mode, from the decode
  bool appendSecond = false;          // an append of b's second term to its first (s := s + t)
  bool jumpWhen = false;  // the comparison's truth that takes the jump
  FusedSequence* nextEntry = nullptr;    // the table's entries for the sites at next and target
  FusedSequence* targetEntry = nullptr;
  // What a later run checks to take the settled operands over: the frame they were found in, and
  // the frame slots by index with the plain Integer or String each held (none by name or through a
  // Reference, which can lead elsewhere with the same slots).
  bool reusable = false;
  bool keep = false;  // while settling: nothing found so far rules the checks out
  uint8_t checkCount = 0;
  uint8_t checkType = 0;  // the type code and the class (dispatch table) every slot's element has
  const void* checkTable = nullptr;
  int32_t frameBase = 0;
  // A slot whose Integer is an operand may hold another plain Integer in a later run (the pools
  // hand the objects of parameters and locals out in no fixed order): the operand (its place in
  // operand, -1 for none) and, for the first term, the variable are then read in that one.
  struct {
    uint32_t slot;
    const QVTObject* element;  // a plain Integer, or a plain String for an append
    int8_t operand;
    bool variable;
  } checks[4] = {};
  // A source term that is a Reference variable by index, resolved again by the checks: its slot,
  // the class (dispatch table) of the Reference, and the operand it gives (null: none).
  uint32_t referenceSlot = 0;
  const void* referenceTable = nullptr;
  const int32_t** referenceValue = nullptr;
  bool secondReady = false;  // b's terms were resolved too (else only a pushing a runs)
  const int32_t* operand[4] = {};  // a.first, a.second, b.first, b.second
  // The Real forms' operands at the same places, and a.first as a plain Real variable for a store.
  const double* realOperand[4] = {};
  const int32_t* realInteger[4] = {};  // an Integer variable's value in place of the double, or null
  QVTReal* realVariable = nullptr;
  QVTInteger* integerVariable = nullptr;  // a.first as a plain Integer variable that a store rounds into
  bool integerLeft = false;               // a comparison of an Integer (a.first) with a Real, rounded
  QVTInteger* variable = nullptr;  // a.first as a plain Integer variable, when it is one
  QVTString* destination = nullptr;
  const QVTString* sourceString = nullptr;  // the source of an append, or null for units in the code
  const uint8_t* sourceUnits = nullptr;
  uint32_t sourceCount = 0;
  // The length test and the element reference: the position of the member call's opcode (where the
  // call's resolution is remembered), and the Array the second variable holds in this run.
  uint32_t callSite = 0;
  QVTArray* array = nullptr;
  bool storeAfter = false;  // the element reference is followed by a plain Store
  uint32_t storeAt = 0;     // the position after the element reference
  // For a later run's checks: the frame slot the Array was found in and its class (dispatch table).
  bool arrayChecked = false;
  uint32_t arraySlot = 0;
  const void* arrayTable = nullptr;
  // What the slot holds: the Array, or a Reference bound to it, whose binding the checks look at
  // again.
  const QVTObject* arrayHolder = nullptr;
  const void* holderTable = nullptr;
  // A preparation that failed on what its frame slots by index hold (no term by name, no Reference,
  // nothing pending): the frame and the objects it found. While the same objects stand in the same
  // slots of the same frame, preparing again would fail again, so the Load runs as it is at once.
  bool refused = false;
  uint8_t refusedCount = 0;
  int32_t refusedBase = 0;
  struct {
    uint32_t slot;
    const QVTObject* element;
    const void* table;
  } refusals[4] = {};
  // The statement as a program (fusedProgram), made when first decoded so.
  std::unique_ptr<FusedProgram> program;
};

}  // namespace

// What OperandUser found after a code position under a code generation (kept for a few sites: the
// scan is made again on a miss).
struct OperandUserSlot {
  uint64_t generation = 0;
  uint32_t at = 0xFFFFFFFFu;
  uint32_t user = 0;
};
constexpr uint32_t kOperandUserSites = 256;

struct QVTContext::FusedSequenceTable {
  // The dispatch table of the machine's own Real, read once.
  FusedSequenceTable() {
    static const QVTReal sample(0.0);
    std::memcpy(&realTable, &sample, sizeof realTable);
  }
  const void* realTable = nullptr;
  FusedSequence entries[kFusedSites];
  OperandUserSlot users[kOperandUserSites];
  uint64_t runs = 0;  // the runs of sequences begun, each a number for FusedFrame::run
};

void QVTContext::DeleteFusedSequences(FusedSequenceTable* table) { delete table; }

// The fast paths work on the handlers' own state and call them where they do not fit.
struct FusedRun : InstructionSet {
  explicit FusedRun(const InstructionSet& set) : InstructionSet(set) {}

  // ---- Fused integer sequences (RunSteps only) ----------------------------------------------------
  // The commonest runs of instructions on plain Integers, done without their temporaries: a
  // comparison and its conditional jump, a compound assignment and its FreeObject, an operation
  // whose result is pushed. They are only read here; whatever does not fit exactly (another type, a
  // Reference variable, an error, a short code) is left to the general path from the first Load on.

  // The shape of the sequence at a site, read from the code alone and never past limit (the end of
  // the bytes kept with it).
  static constexpr uint32_t kFusedNameUnits = 16;
  // The tails' lengths: a Compare and the ConditionalJump after it, a Store and its FreeObject.
  static constexpr uint32_t kJumpAfterCompare = kByteOperandLength;
  static constexpr uint32_t kCompareJumpLength = kJumpAfterCompare + kConditionalJumpLength;
  static constexpr uint32_t kStoreFreeLength = kByteOperandLength + kOpcodeWidth;
  bool DecodeFusedTerm(uint32_t at, uint32_t limit, FusedTerm* term) const {
    // Every term is a Load with at least a word after its two bytes.
    constexpr uint32_t kOperands = kOpcodeWidth, kValue = kOperands + kLoadValuePlace;
    if (at > limit || limit - at < kOperands + kLoadWordOperands || code[at] != opLoad) return false;
    uint8_t storage = code[at + kOperands + kStoragePlace], key = code[at + kOperands + kKeyPlace];
    term->site = at + kOperands;
    term->count = 0;
    term->constant = false;
    term->units = 0;
    if ((storage == storageImmediate && key == immediateInteger) || (storage == storageFrame && key == keyIndex)) {
      term->kind = storage == storageFrame ? termIndex : termImmediate;
      term->value = int32_t(CodeU32(at + kValue));
      term->real = double(term->value);
      term->end = at + kOperands + kLoadWordOperands;
      return true;
    }
    if (storage == storageImmediate && key == immediateReal) {
      // A Real immediate: its eight bytes, little-endian.
      if (limit - at < kOperands + kLoadRealOperands) return false;
      const uint64_t bits = uint64_t(CodeU32(at + kValue + kWordWidth)) << 32 | CodeU32(at + kValue);
      std::memcpy(&term->real, &bits, sizeof bits);
      term->kind = termReal;
      term->value = 0;
      term->end = at + kOperands + kLoadRealOperands;
      return true;
    }
    if (storage == storageImmediate && key == immediateString) {
      // A String immediate: the index of a constant of the image, or its units in the code.
      uint32_t n = CodeU32(at + kValue);
      term->kind = termText;
      if (n == kConstantStringMark) {
        if (limit - at < kValue + kConstantStringWidth) return false;
        term->constant = true;
        term->value = int32_t(CodeU32(at + kValue + kStringHeader));
        term->end = at + kValue + kConstantStringWidth;
        return true;
      }
      if (n > (limit - at - kValue - kStringHeader) / kUnitWidth) return false;
      term->value = int32_t(at + kValue + kStringHeader);
      term->units = n;
      term->end = at + kValue + kStringHeader + kUnitWidth * n;
      return true;
    }
    if ((storage != storageFrame && storage != storageThis) || key != keyString) return false;
    // A short inline name without a zero unit, as the short-name Load takes it.
    uint32_t n = CodeU32(at + kValue);
    const uint32_t units = at + kValue + kStringHeader;
    if (n == 0 || n > kFusedNameUnits || n > (limit - units) / kUnitWidth) return false;
    for (uint32_t i = 0; i < n; ++i) {
      if (code[units + kUnitWidth * i] == 0 && code[units + kUnitWidth * i + 1] == 0) return false;
    }
    term->kind = storage == storageThis ? termMember : termName;
    term->value = int32_t(units);
    term->count = uint8_t(n);
    term->end = units + kUnitWidth * n;
    return true;
  }
  bool DecodeFusedExpression(uint32_t at, uint32_t limit, FusedExpression* e) const {
    if (!DecodeFusedTerm(at, limit, &e->first)) return false;
    e->end = e->first.end;
    uint32_t after = e->end;
    e->operation = DecodeFusedTerm(after, limit, &e->second) && limit - e->second.end >= kByteOperandLength &&
                   code[e->second.end] == opOperate;
    if (e->operation) {
      e->op = code[e->second.end + kOpcodeWidth + kByteOperandPlace];
      e->end = e->second.end + kByteOperandLength;
    }
    return true;
  }
  static bool HasText(const FusedExpression& e) {
    return e.first.kind == termText || (e.operation && e.second.kind == termText);
  }
  static bool IsVariable(const FusedTerm& term) {
    return term.kind == termIndex || term.kind == termName || term.kind == termMember;
  }
  // A comparison and its jump of a variable with a String immediate or another variable, neither
  // side an operation: the one place besides an append where a String immediate is fused.
  static bool TextComparison(const FusedSequence& s) {
    return s.tail == fusedCompareJump && s.code <= qvtCompareGreaterEqual && !s.a.operation && !s.b.operation &&
           IsVariable(s.a.first) && (s.b.first.kind == termText || IsVariable(s.b.first));
  }
  // Where a run goes on from pos: past up to four Jumps whose offsets lie within the code, as the run
  // loop would take them; whether a Load stands there. The end of the code read is kept in reach.
  uint32_t PastJumps(uint32_t pos, bool* load, uint32_t* reach) const {
    for (int32_t i = 0; i < 4 && pos < size && code[pos] == opJump && size - pos - kOpcodeWidth >= kWordWidth; ++i) {
      if (pos + kJumpLength > *reach) *reach = pos + kJumpLength;
      pos = pos + kJumpLength + CodeU32(pos + kOpcodeWidth + kJumpOffsetPlace);
    }
    *load = pos < size && code[pos] == opLoad;
    if (*load && pos + kOpcodeWidth > *reach) *reach = pos + kOpcodeWidth;
    return pos;
  }
  // A member call with one argument (the object) at at, wholly before limit: the position after it.
  bool MemberCallAt(uint32_t at, uint32_t limit, uint32_t* end) const {
    constexpr uint32_t kOperands = kOpcodeWidth, kUnits = kOperands + kCallUnitsPlace;
    if (at > limit || limit - at < kUnits || code[at] != opCallInstruction ||
        code[at + kOperands + kCallKindPlace] != callMember || CodeU32(at + kOperands + kCallCountPlace) != kObjectAlone)
      return false;
    uint32_t n = CodeU32(at + kOperands + kCallNamePlace);
    if (n == kConstantStringMark) {
      if (limit - at < kOperands + kCallConstantOperands) return false;
      *end = at + kOperands + kCallConstantOperands;
      return true;
    }
    if (n > (limit - at - kUnits) / kUnitWidth) return false;
    *end = at + kUnits + kUnitWidth * n;
    return true;
  }
  // Whether a declaration of an Integer or Real frame variable by a short inline name ends just
  // before site: the variable a Store after the statement there then finds on top. Where the code
  // before site is not one, a pushed operation there (the conversion of a number into a String
  // made for it, say) stays the sequence that pushes it.
  bool DeclaredNumberBefore(uint32_t site) const {
    constexpr uint32_t kHead = kOpcodeWidth + kNewVariableUnitsPlace;
    for (uint32_t n = 1; n <= kShortName && kHead + kUnitWidth * n <= site; ++n) {
      const uint32_t at = site - kHead - kUnitWidth * n, operands = at + kOpcodeWidth;
      const uint8_t type = code[operands + kKeyPlace];
      if (code[at] == opNewVariable && code[operands + kStoragePlace] == storageFrame &&
          (type == qvtObjectInteger || type == qvtObjectReal) && CodeU32(operands + kNewVariableNamePlace) == n)
        return true;
    }
    return false;
  }
  // Where the run goes on after the tail of s (past the Jumps there), and the entries for those sites.
  void LinkTail(FusedSequence* entries, FusedSequence* s) const {
    s->next = PastJumps(s->next, &s->nextLoad, &s->reach);
    if (s->tail == fusedCompareJump || s->tail == fusedLengthJump || (s->tail == fusedProgram && !s->program->store))
      s->target = PastJumps(s->target, &s->targetLoad, &s->reach);
    s->jumpWhen = s->sense != 0;
    s->nextEntry = &entries[s->next & (kFusedSites - 1)];
    s->targetEntry = &entries[s->target & (kFusedSites - 1)];
  }
  // The statement at site as a program (see FusedProgram), within kProgramBytes of the code: Loads,
  // element references and operations whose values end in a Compare and its ConditionalJump, or in a
  // Store and its FreeObject whose destination is the first Load's frame variable or an element the
  // statement references (a plain Store there). Each value the statement computes is used once, by
  // the instruction that takes it from the stack, so the steps stand for the instructions one by
  // one. On success the program, the tail (in s->tail, s->code, s->sense, s->next and s->target,
  // before the Jumps after them) and s->reach; false, s untouched, for anything else.
  // With intoTop, a value stored into what stood on top is taken too (see FusedProgram::intoTop).
  bool DecodeProgram(uint32_t site, FusedSequence* s, bool intoTop = true) const {
    const uint32_t left = size - site;
    const uint32_t limit = site + (left < kProgramBytes ? left : kProgramBytes);
    FusedProgram program;
    // The step that pushed each value on the statement's own stack.
    uint8_t producer[kProgramDepth];
    uint32_t depth = 0;
    for (uint32_t at = site; at < limit;) {
      const uint8_t opcode = code[at];
      if (opcode == opCompare && InnerComparison(at, limit, depth)) {
        // A comparison whose truth another instruction of the statement takes (a && b, x := a < b).
        if (program.count == kProgramSteps) return false;
        ProgramStep& step = program.steps[program.count];
        step.kind = stepCompare;
        step.code = code[at + kOpcodeWidth + kByteOperandPlace];
        --depth;
        producer[depth - 1] = program.count++;
        at += kByteOperandLength;
        continue;
      }
      if (opcode == opStore && ConversionStore(at, limit, depth, program, producer)) {
        // The immediate takes the value as its Move converts it and stays, the value of the
        // conversion, for the rest of the statement.
        if (program.count == kProgramSteps) return false;
        ProgramStep& step = program.steps[program.count];
        step.kind = stepConvert;
        step.code = program.steps[producer[depth - 2]].kind == stepReal ? qvtObjectReal : qvtObjectInteger;
        --depth;
        producer[depth - 1] = program.count++;
        at += kByteOperandLength;
        continue;
      }
      if (opcode == opConditionalJump) {
        // The truth of the one value the statement computed decides the jump (If (a < b || c)).
        if (depth != 1 || program.count < 2 || limit - at < kConditionalJumpLength) return false;
        if (s->program == nullptr) s->program.reset(new (std::nothrow) FusedProgram);
        if (s->program == nullptr) return false;
        const uint32_t next = at + kConditionalJumpLength;
        program.condition = true;
        *s->program = program;
        s->tail = fusedProgram;
        s->code = 0;
        s->sense = code[at + kOpcodeWidth + kConditionalSensePlace];
        s->next = next;
        s->target = next + CodeU32(at + kOpcodeWidth + kConditionalOffsetPlace);
        s->reach = next;
        return true;
      }
      if (opcode == opCompare || opcode == opStore) {
        if (limit - at < kByteOperandLength) return false;
        const uint8_t operand = code[at + kOpcodeWidth + kByteOperandPlace];
        // One value given by a plain Store to what stood on top before the statement: the variable a
        // declaration has just made, which stays there.
        program.intoTop = intoTop && opcode == opStore && depth == 1 && operand == kStorePlain;
        if (depth != 2 && !program.intoTop) return false;
        uint32_t next, target = 0;
        uint8_t sense = 0;
        if (opcode == opCompare) {
          if (operand > qvtCompareGreaterEqual || limit - at < kCompareJumpLength ||
              code[at + kJumpAfterCompare] != opConditionalJump)
            return false;
          sense = code[at + kJumpAfterCompare + kOpcodeWidth + kConditionalSensePlace];
          next = at + kCompareJumpLength;
          target = next + CodeU32(at + kJumpAfterCompare + kOpcodeWidth + kConditionalOffsetPlace);
        } else if (program.intoTop) {
          next = at + kByteOperandLength;
        } else {
          if (limit - at < kStoreFreeLength || code[at + kByteOperandLength] != opFreeObject) return false;
          // The destination: the first Load's variable as it was pushed, or an element a plain
          // Store gives a value.
          ProgramStep& place = program.steps[producer[0]];
          if (place.kind == stepNumber && producer[0] == 0)
            place.kind = stepPlace;
          else if (place.kind == stepMember && producer[0] == 0)
            place.kind = stepMemberPlace;
          else if (place.kind == stepElement && operand == kStorePlain)
            place.kind = stepElementPlace;
          else
            return false;
          next = at + kStoreFreeLength;
        }
        if (s->program == nullptr) s->program.reset(new (std::nothrow) FusedProgram);
        if (s->program == nullptr) return false;
        program.store = opcode == opStore;
        program.code = operand;
        *s->program = program;
        s->tail = fusedProgram;
        s->code = operand;
        s->sense = sense;
        s->next = next;
        s->target = target;
        s->reach = next;
        return true;
      }
      if (program.count == kProgramSteps) return false;
      ProgramStep& step = program.steps[program.count];
      if (opcode == opLoad) {
        if (depth == kProgramDepth) return false;
        QVTOperandReader r{code, limit, at + kOpcodeWidth};
        uint8_t storage, key;
        if (!r.Byte(&storage) || !r.Byte(&key)) return false;
        if (storage == storageImmediate && key == immediateInteger) {
          step.kind = stepInteger;
          if (!r.I32(&step.index)) return false;
        } else if (storage == storageImmediate && key == immediateReal) {
          step.kind = stepReal;
          if (!r.F64(&step.real)) return false;
        } else if (storage == storageFrame && key == keyIndex) {
          step.kind = stepNumber;
          if (!r.I32(&step.index) || step.index < 0) return false;
          if (step.index > program.mostIndex) program.mostIndex = step.index;
        } else if (storage == storageThis && key == keyString) {
          // A short inline name without a zero unit, as the short-name Load of a member takes it.
          QVTStringOperandBytes name;
          if (!r.String(&name) || name.constant || name.count == 0 || name.count > kFusedNameUnits) return false;
          for (uint32_t u = 0; u < name.count; ++u)
            if (name.units[2 * u] == 0 && name.units[2 * u + 1] == 0) return false;
          step.kind = stepMember;
          program.members = true;
          step.code = uint8_t(name.count);
          step.index = int32_t(name.units - code);
          step.site = at + kOpcodeWidth;
        } else {
          return false;
        }
        producer[depth++] = program.count++;
        at = r.at;
      } else if (opcode == opIndirectElementReference) {
        // The container a frame variable's Load pushed, or an element of another that holds an
        // Array (a row of a grid, grid[y][x]), the key above it.
        if (depth < 2) return false;
        ProgramStep& container = program.steps[producer[depth - 2]];
        if (container.kind == stepNumber)
          container.kind = stepArray;
        else if (container.kind == stepElement)
          container.kind = stepRow;
        else
          return false;
        step.kind = stepElement;
        --depth;
        producer[depth - 1] = program.count++;
        at += kOpcodeWidth;
      } else if (opcode == opOperate || opcode == opUnaryOperate) {
        const bool binary = opcode == opOperate;
        if (depth < (binary ? 2u : 1u) || limit - at < kByteOperandLength) return false;
        step.kind = binary ? stepOperate : stepUnary;
        step.code = code[at + kOpcodeWidth + kByteOperandPlace];
        if (binary) --depth;
        producer[depth - 1] = program.count++;
        at += kByteOperandLength;
      } else {
        return false;
      }
    }
    return false;
  }
  // Whether the Store at at is a conversion inside the statement: a plain Store of the value on top
  // into an Integer or Real immediate just below it, which another instruction then takes (no
  // FreeObject after it).
  bool ConversionStore(uint32_t at, uint32_t limit, uint32_t depth, const FusedProgram& program,
                       const uint8_t* producer) const {
    if (depth < 2 || limit - at < kByteOperandLength + kOpcodeWidth ||
        code[at + kOpcodeWidth + kByteOperandPlace] != kStorePlain || code[at + kByteOperandLength] == opFreeObject)
      return false;
    const uint8_t kind = program.steps[producer[depth - 2]].kind;
    return kind == stepInteger || kind == stepReal;
  }
  // Whether the Compare at at, with depth values on the statement's stack, is a comparison inside
  // the expression: one of the six codes, with two values at least, and no ConditionalJump right
  // after it that ends the statement with it.
  bool InnerComparison(uint32_t at, uint32_t limit, uint32_t depth) const {
    if (depth < 2 || limit - at < kByteOperandLength || code[at + kOpcodeWidth + kByteOperandPlace] > qvtCompareGreaterEqual)
      return false;
    return depth != 2 || limit - at < kCompareJumpLength || code[at + kJumpAfterCompare] != opConditionalJump;
  }
  // The entries are the table's, whose entry for the site s is.
  [[gnu::noinline]] void DecodeFusedSequence(uint32_t site, uint32_t covered, uint64_t generation,
                                             FusedSequence* entries, FusedSequence* s) const {
    s->generation = generation;
    s->site = site;
    s->reach = site + covered;
    s->tail = fusedNone;
    s->valid = false;
    s->preparedIn = 0;
    s->reusable = false;
    s->refused = false;
    s->skipped = 0;
    s->failures = 0;
    uint32_t limit = site + covered;
    if (!DecodeFusedExpression(site, limit, &s->a)) return;
    bool second = DecodeFusedExpression(s->a.end, limit, &s->b);
    uint32_t at = second ? s->b.end : limit;
    if (second && limit - at >= kCompareJumpLength && code[at] == opCompare && code[at + kJumpAfterCompare] == opConditionalJump) {
      s->tail = fusedCompareJump;
      s->code = code[at + kOpcodeWidth + kByteOperandPlace];
      s->sense = code[at + kJumpAfterCompare + kOpcodeWidth + kConditionalSensePlace];
      s->next = at + kCompareJumpLength;
      s->target = s->next + CodeU32(at + kJumpAfterCompare + kOpcodeWidth + kConditionalOffsetPlace);
    } else if (second && !s->a.operation && IsVariable(s->a.first) && limit - at >= kStoreFreeLength &&
               code[at] == opStore && code[at + kByteOperandLength] == opFreeObject) {
      s->tail = fusedStore;
      s->code = code[at + kOpcodeWidth + kByteOperandPlace];
      s->next = at + kStoreFreeLength;
    } else if (second && !s->a.operation && !s->b.operation && s->a.first.kind == termIndex &&
               s->b.first.kind == termIndex) {
      uint32_t end = 0;
      if (MemberCallAt(at, limit, &end) && limit - end >= kCompareJumpLength && code[end] == opCompare &&
          code[end + kOpcodeWidth + kByteOperandPlace] <= qvtCompareGreaterEqual &&
          code[end + kJumpAfterCompare] == opConditionalJump) {
        s->tail = fusedLengthJump;
        s->callSite = at;
        s->code = code[end + kOpcodeWidth + kByteOperandPlace];
        s->sense = code[end + kJumpAfterCompare + kOpcodeWidth + kConditionalSensePlace];
        s->next = end + kCompareJumpLength;
        s->target = s->next + CodeU32(end + kJumpAfterCompare + kOpcodeWidth + kConditionalOffsetPlace);
      } else if (limit - at >= kOpcodeWidth && code[at] == opIndirectElementReference) {
        // With a plain Store right after it (x := a[k], the binding of the loop's variable), the
        // Store is taken along.
        s->tail = fusedElement;
        s->sense = 0;
        const uint32_t store = at + kOpcodeWidth;
        s->storeAfter = limit - store >= kByteOperandLength && code[store] == opStore &&
                        code[store + kOpcodeWidth + kByteOperandPlace] == kStorePlain;
        s->storeAt = store;
        s->next = s->storeAfter ? store + kByteOperandLength : store;
      }
    }
    // A String immediate only in an append to a variable (s += text, or s := s + text) or in a
    // comparison with one (see TextComparison).
    s->appendSecond = false;
    if (s->tail == fusedStore && s->code == qvtOperatorAdd && !s->b.operation && s->b.first.kind == termText) {
      s->tail = fusedAppend;
    } else if (s->tail == fusedStore && s->code == kStorePlain && s->b.operation && s->b.op == qvtOperatorAdd &&
               IsVariable(s->b.first) && s->b.second.kind == termText) {
      s->tail = fusedAppend;
      s->appendSecond = true;
    } else if ((HasText(s->a) || HasText(s->b)) && !TextComparison(*s)) {
      s->tail = fusedNone;
    }
    // A lone term with nothing after it that fits is a plain Load.
    s->valid = (s->a.operation && !HasText(s->a)) || s->tail != fusedNone;
    // Where none of these makes the whole statement, a program may; not the binding of a loop's
    // variable to an element (x := a[k], the element reference with its Store).
    if ((!s->valid || s->tail == fusedNone || (s->tail == fusedElement && !s->storeAfter)) &&
        DecodeProgram(site, s, !s->valid || s->tail == fusedElement || DeclaredNumberBefore(site)))
      s->valid = true;
    if (!s->valid) return;
    // A sequence that runs stands on its own bytes (and the Jumps after it); one that does not, on
    // all it looked at.
    uint32_t end = s->tail != fusedNone ? s->next : s->a.end;
    s->reach = end;
    if (s->tail == fusedNone) return;
    LinkTail(entries, s);
    if (s->tail == fusedProgram) return;
    // The shape of the Integer forms without operations of their own.
    s->integerShape = shapeOther;
    if (!s->a.operation && !s->b.operation) {
      if (s->tail == fusedCompareJump && s->code <= qvtCompareGreaterEqual)
        s->integerShape = s->code;
      else if (s->tail == fusedStore && s->code == qvtOperatorAdd)
        s->integerShape = shapeAdd;
      else if (s->tail == fusedStore && s->code == qvtOperatorSubtract)
        s->integerShape = shapeSubtract;
      else if (s->tail == fusedStore && s->code == kStorePlain)
        s->integerShape = shapeAssign;
    }
  }

  // A run of sequences (RunFusedSequence) runs nothing but fused sequences: the scopes, the stack
  // and the objects in it stay as they are, only Integer values and String texts change. So where a
  // sequence finds its variables is settled once per run.
  struct FusedFrame {
    // Only what is read before it is set: every run of sequences begins with one, and clearing the
    // whole record each time costs more than the short runs it serves.
    FusedFrame()
        : ready(false), held(nullptr), heldFrom(0), taken(nullptr), heldEmpty(false), takenEmpty(nullptr),
          selfKnown(false) {}
    uint64_t run;  // the number of the run of sequences
    bool ready;
    // Set with ready.
    int32_t base;
    uint32_t stackSize;              // the element count before the sequences
    void* const* slots;              // the stack's elements
    const void* integerTable;        // for IsPlainInteger
    const void* stringTable;         // for IsPlainString
    const void* realTable;           // for the programs' numbers
    // A loop body's scope whose closing is held back (see HoldLeave), and the element count it
    // began at (set with held); null when none is.
    QVTNameSpace* held;
    uint32_t heldBase;
    // The number of the run before the latest hold (0: none): what was settled in it still holds,
    // the hold and the taking back changing nothing a settled sequence reads (the loop variable is
    // read by its sequences through ResolveReferenceOperand each time).
    uint64_t heldFrom;
    // The scope last taken back in this run and the place of its opening (set with taken): until a
    // handler runs, only sequences have run since, which change neither the record nor who refers
    // to its variable.
    QVTNameSpace* taken;
    uint32_t takenAt;
    // Whether the held scope is an empty block's (see HoldEmptyBlock), and the empty block last
    // taken back in this run.
    bool heldEmpty;
    QVTNameSpace* takenEmpty;
    // "this" as FindThisAt finds it (the same for every site), once found in the run: only the
    // scopes' changes between sequences (RunBetween) can change it.
    mutable bool selfKnown;
    mutable QVTObject* self;
  };
  QVTObject* FrameThis(uint32_t site, const FusedFrame& frame) const {
    if (!frame.selfKnown) {
      frame.self = m.FindThisAt(site);
      frame.selfKnown = true;
    }
    return frame.self;
  }
  // The frame variable a term names: a slot below the sequence's own temporaries (where the general
  // path finds the same object), by index or by the short-name Load's look-up with its cache for the
  // same site; null when there is none.
  // A slot by index is noted in the sequence's checks; one by name leaves the sequence to be settled
  // anew in each run.
  QVTObject* FrameElement(const FusedTerm& term, const FusedFrame& frame, FusedSequence& s) const {
    int64_t slot;
    if (term.kind == termIndex) {
      if (term.value < 0) return nullptr;
      slot = int64_t(frame.base) + term.value;
      if (s.keep && slot >= 0 && slot < int64_t(frame.stackSize) && s.checkCount < 4)
        s.checks[s.checkCount++] = {uint32_t(slot), static_cast<const QVTObject*>(frame.slots[slot]), -1, false};
      else
        s.keep = false;
    } else if (term.kind == termName) {
      s.keep = false;
      char16_t name[kFusedNameUnits];
      const uint8_t* units = code + term.value;
      for (uint32_t i = 0; i < term.count; ++i) name[i] = char16_t(units[2 * i] | units[2 * i + 1] << 8);
      int32_t index;
      if (m.valueStack.FindVariableAt(term.site, &index, name, term.count) != nullptr || index < 0) return nullptr;
      slot = index;
    } else if (term.kind == termMember) {
      return ThisMember(term, frame, s);
    } else {
      return nullptr;
    }
    if (slot < 0 || slot >= int64_t(frame.stackSize)) return nullptr;
    return static_cast<QVTObject*>(frame.slots[slot]);
  }
  // The filled own member of "this" a member term names, as the short-name Load of a member finds
  // it: "this" of exactly the machine's structure class, the member through the site's cache. A run
  // settles it anew (the structure's members may change between runs); null when there is none.
  QVTObject* ThisMember(const FusedTerm& term, const FusedFrame& frame, FusedSequence& s) const {
    s.keep = false;
    if (term.count > kShortName) return nullptr;
    char16_t name[kFusedNameUnits];
    const uint8_t* units = code + term.value;
    for (uint32_t i = 0; i < term.count; ++i) name[i] = char16_t(units[2 * i] | units[2 * i + 1] << 8);
    QVTObject* self = FrameThis(term.site, frame);
    if (self == nullptr || typeid(*self) != typeid(QVTStructure)) return nullptr;
    const auto* structure = static_cast<QVTStructure*>(self);
    const int32_t at = FilledPositionAt(term.site, structure, name, term.count);
    return at >= 0 ? structure->members.GetAt(uint32_t(at))->object : nullptr;
  }
  // Where a term's Integer value is read: an immediate's own, or a plain Integer variable's (also
  // given in *variable). A source operand (the last pushed before a Compare or a Store) is only read
  // through References, so there a Reference variable bound to an Integer gives that Integer's.
  [[gnu::always_inline]] bool ResolveTerm(const FusedTerm& term, const FusedFrame& frame, bool source,
                                          const int32_t** value, QVTInteger** variable, FusedSequence& s) const {
    *variable = nullptr;
    if (term.kind == termImmediate) {
      *value = &term.value;
      return true;
    }
    uint8_t checked = s.checkCount;
    QVTObject* element = FrameElement(term, frame, s);
    if (element == nullptr) return false;
    if (source && element->header.type == qvtObjectReference) {
      QVTObject* resolved = ResolveReference(element);
      if (resolved == nullptr || resolved->header.type != qvtObjectInteger) return false;
      *value = &static_cast<QVTInteger*>(resolved)->value;
      // A Reference can be bound elsewhere (or be another one) in the next run: a Reference of
      // exactly that class in a slot by index is resolved again by the checks of a later run.
      if (s.keep && s.checkCount == checked + 1 && s.referenceValue == nullptr &&
          typeid(*element) == typeid(QVTReference) && resolved == static_cast<QVTReference*>(element)->target) {
        s.checkCount = checked;
        s.referenceSlot = s.checks[checked].slot;
        s.referenceTable = DispatchTableOf(element);
        s.referenceValue = value;
      } else {
        s.keep = false;
      }
      return true;
    }
    if (!IsPlainInteger(element, frame.integerTable)) return false;
    *variable = static_cast<QVTInteger*>(element);
    *value = &(*variable)->value;
    if (s.keep && s.checkCount == checked + 1 && value >= s.operand && value < s.operand + 4) {
      s.checks[checked].operand = int8_t(value - s.operand);
      s.checks[checked].variable = variable == &s.variable;
    }
    return true;
  }
  [[gnu::always_inline]] bool ResolveExpression(const FusedExpression& e, const FusedFrame& frame, bool source,
                                                const int32_t** values, QVTInteger** variable,
                                                FusedSequence& s) const {
    if (!ResolveTerm(e.first, frame, source && !e.operation, &values[0], variable, s)) return false;
    QVTInteger* second;
    return !e.operation || ResolveTerm(e.second, frame, false, &values[1], &second, s);
  }
  // An append: a plain String variable and, for its source, a String immediate (the constant's or the
  // code's units) or another plain String variable. The general path appends the source's text to the
  // variable's in the same way.
  [[gnu::always_inline]] bool ResolveAppend(FusedSequence& s, const FusedFrame& frame) const {
    QVTObject* element = FrameElement(s.a.first, frame, s);
    if (!IsPlainString(element, frame.stringTable)) return false;
    // s := s + source: the same String on the left of the addition. (It adds to a copy of it, which
    // then replaces its text: the text the append gives.)
    if (s.appendSecond && FrameElement(s.b.first, frame, s) != element) return false;
    s.destination = static_cast<QVTString*>(element);
    const FusedTerm& t = s.appendSecond ? s.b.second : s.b.first;
    s.sourceString = nullptr;
    if (t.kind == termText && t.constant) {
      QVTString* constant = m.ConstantString(uint32_t(t.value));
      if (constant == nullptr || constant == element) return false;
      s.sourceString = constant;
    } else if (t.kind == termText) {
      s.sourceUnits = code + t.value;
      s.sourceCount = t.units;
    } else {
      QVTObject* source = FrameElement(t, frame, s);
      // The same String on both sides is copied first by the general path.
      if (!IsPlainString(source, frame.stringTable) || source == element) return false;
      s.sourceString = static_cast<QVTString*>(source);
    }
    return true;
  }
  [[gnu::always_inline]] void SetUpFrame(FusedFrame& frame) const {
    uint32_t firstScope;
    m.valueStack.FindFrame(&firstScope, &frame.base);
    frame.stackSize = m.valueStack.elements.GetSize();
    frame.slots = m.valueStack.elements.GetData();
    frame.integerTable = IntegerTable();
    frame.stringTable = StringTable();
    frame.realTable = m.fusedSequences_->realTable;
    frame.ready = true;
  }
  // A Store whose source is a String variable that might be appended: s += t, or s := s + t.
  static bool AppendOfVariable(FusedSequence& s) {
    s.appendSecond = s.code == kStorePlain && s.b.operation && s.b.op == qvtOperatorAdd && IsVariable(s.b.first) &&
                     IsVariable(s.b.second);
    return s.appendSecond || (s.code == qvtOperatorAdd && !s.b.operation && IsVariable(s.b.first));
  }
  // The length test and the element reference: a plain Integer variable (the counter, or the key)
  // and a variable holding an Array of exactly that class. What the general path makes of them:
  // the key's Reference resolves to the Integer, the element reference through the Array's
  // Reference reads the slot (ArrayElementThroughReference). For the length test the member call
  // must be the one remembered for its site as Array's GetLength through a Reference, under the same
  // code and method-name tables (the call then pushes the count as an Integer, which the Compare
  // sets against the counter), with nothing left in the transfer array for the call to clear.
  bool ResolveArrayTerms(FusedSequence& s, const FusedFrame& frame) {
    bool length = s.tail == fusedLengthJump;
    QVTInteger* variable;
    if (!ResolveTerm(length ? s.a.first : s.b.first, frame, false, &s.operand[0], &variable, s)) return false;
    if (!FrameArray(length ? s.b.first : s.a.first, frame, s)) return false;
    return !length || LengthCallHolds(s);
  }
  bool LengthCallHolds(const FusedSequence& s) const {
    const QVTContext::MemberSite& slot = m.memberSites_[s.callSite % QVTContext::kCallSites];
    return m.transfer.elements.GetSize() == 0 && slot.site == s.callSite && slot.image == m.image &&
           slot.codeGeneration == m.image->GetCodeGeneration() && slot.namesGeneration == MethodNameTablesGeneration() &&
           slot.entry == nullptr && slot.throughReference && slot.arrayLength &&
           slot.objectClass == &typeid(QVTArray);
  }
  // The Array of exactly that class a term's frame variable holds, in s.array; its slot is noted for
  // the checks of later runs apart from the Integers' (a slot by name rules them out). A variable
  // that is a Reference of exactly its class bound to such an Array (owning nothing, a parameter by
  // Reference or a loop's variable) gives that Array: the Reference its Load pushes is bound to the
  // same Array as the Load of the Array itself would bind it, so what is done through it is the same.
  bool FrameArray(const FusedTerm& term, const FusedFrame& frame, FusedSequence& s) const {
    bool keep = s.keep;
    s.keep = false;
    QVTObject* holder = FrameElement(term, frame, s);
    QVTObject* array = holder;
    if (array != nullptr && array->header.type == qvtObjectReference &&
        typeid(*array) == typeid(QVTReference) && static_cast<QVTReference*>(array)->ownedObject == nullptr)
      array = static_cast<QVTReference*>(array)->target;
    if (array == nullptr || array->header.type != qvtObjectArray || typeid(*array) != typeid(QVTArray)) return false;
    s.arrayHolder = holder;
    s.holderTable = DispatchTableOf(holder);
    s.array = static_cast<QVTArray*>(array);
    s.keep = keep && term.kind == termIndex;
    s.arraySlot = uint32_t(int64_t(frame.base) + term.value);
    s.arrayTable = DispatchTableOf(array);
    return true;
  }
  // An Integer added to an Array variable of exactly that class with no replacement pending: an
  // Integer immediate, or an operation of plain Integers (which the general path pushes as a new
  // pool Integer, like the immediate). The Array's Operate, reached through the Reference the Load
  // makes, appends that Integer itself and sets no replacement.
  bool ResolveArrayAppend(FusedSequence& s, const FusedFrame& frame) const {
    s.keep = true;
    s.checkCount = 0;
    s.referenceValue = nullptr;
    if (!s.b.operation && s.b.first.kind != termImmediate) return false;
    if (!FrameArray(s.a.first, frame, s) || s.array->header.replacement != nullptr) return false;
    QVTInteger* ignored;
    return ResolveExpression(s.b, frame, false, &s.operand[2], &ignored, s);
  }
  // What a later run settles the same way: the settled Integers hold (the checks of ChecksHold), the
  // Array's slot still holds the same object of the same class, and for the length test the call's
  // resolution still stands.
  void KeepArraySequence(FusedSequence& s, const FusedFrame& frame) const {
    s.reusable = s.keep;
    if (!s.reusable) return;
    s.arrayChecked = true;
    s.frameBase = frame.base;
    s.checkType = qvtObjectInteger;
    s.checkTable = frame.integerTable;
  }
  bool ArrayChecksHold(const FusedSequence& s, const FusedFrame& frame) const {
    if (s.arraySlot >= frame.stackSize || frame.slots[s.arraySlot] != s.arrayHolder) return false;
    if (s.arrayHolder != s.array) {
      // The same Reference, still bound to the same Array and owning nothing.
      if (DispatchTableOf(s.arrayHolder) != s.holderTable || s.arrayHolder->header.type != qvtObjectReference)
        return false;
      const auto* via = static_cast<const QVTReference*>(s.arrayHolder);
      if (via->target != s.array || via->ownedObject != nullptr) return false;
    }
    if (DispatchTableOf(s.array) != s.arrayTable || s.array->header.type != qvtObjectArray) return false;
    if (s.shape == shapeArrayAppend) return s.array->header.replacement == nullptr;
    return s.shape != shapeLength || LengthCallHolds(s);
  }
  // Settles how the sequence at site runs in this run, decoding it first when the decode kept is
  // not of this code; false when it cannot be fused here.
  bool PrepareFused(FusedSequence& s, uint32_t site, uint64_t generation, FusedFrame& frame) {
    bool ok = SettleFused(s, site, generation, frame);
    if (!ok && s.site == site && s.generation == generation && s.valid && frame.ready) NoteRefusal(s, frame);
    return ok;
  }
  // Whether the sequence at site is known not to fit without preparing it: no sequence begins with
  // its Load, its decode under this code found none, or its last preparation failed on what still
  // stands in its slots.
  bool KnownUnfit(const FusedSequence& s, uint32_t site, uint64_t generation, FusedFrame& frame) const {
    // Without a decode of its own: a Load no sequence starts with (a run goes on to any Load after
    // its sequence). A decode is only made where one may.
    if (s.site != site || s.generation != generation || s.reach > size) return !MayBeFused(site);
    if (!s.valid) return true;
    if (!s.refused) return false;
    if (!frame.ready) SetUpFrame(frame);
    if (s.refusedBase != frame.base) return false;
    for (uint8_t i = 0; i < s.refusedCount; ++i) {
      const auto& r = s.refusals[i];
      if (r.slot >= frame.stackSize || frame.slots[r.slot] != r.element) return false;
      if (DispatchTableOf(r.element) != r.table || r.element->header.replacement != nullptr) return false;
    }
    return true;
  }
  // Notes what a failed preparation depended on, where nothing else could have decided it: every
  // variable it reads is a frame slot by index that holds an object of a fixed class and type, no
  // Reference (whose binding can change) and nothing with a result pending; the length test, which
  // also rests on the call's resolution, is not noted.
  void NoteRefusal(FusedSequence& s, const FusedFrame& frame) const {
    s.refused = false;
    if (s.tail == fusedLengthJump) return;
    const FusedTerm* terms[4];
    uint8_t n = 0;
    terms[n++] = &s.a.first;
    if (s.a.operation) terms[n++] = &s.a.second;
    if (s.tail != fusedNone) {
      terms[n++] = &s.b.first;
      if (s.b.operation) terms[n++] = &s.b.second;
    }
    uint8_t count = 0;
    for (uint8_t i = 0; i < n; ++i) {
      const FusedTerm& term = *terms[i];
      if (term.kind == termImmediate || term.kind == termText || term.kind == termReal) continue;
      if (term.kind != termIndex || term.value < 0) return;
      const int64_t slot = int64_t(frame.base) + term.value;
      if (slot < 0 || slot >= int64_t(frame.stackSize)) return;
      const QVTObject* element = static_cast<const QVTObject*>(frame.slots[slot]);
      if (element == nullptr || element->header.type == qvtObjectReference || element->header.replacement != nullptr)
        return;
      s.refusals[count++] = {uint32_t(slot), element, DispatchTableOf(element)};
    }
    s.refusedCount = count;
    s.refusedBase = frame.base;
    s.refused = true;
  }
  bool SettleFused(FusedSequence& s, uint32_t site, uint64_t generation, FusedFrame& frame) {
    // The decode stands while the image's code keeps the generation it was made under: every change
    // of the code or of the image takes a new one. The bytes it stands on must still be code.
    if (s.generation != generation || s.site != site || s.reach > size) {
      if (!MayBeFused(site)) return false;
      uint32_t left = size - site;
      DecodeFusedSequence(site, left < kFusedBytes ? left : kFusedBytes, generation, m.fusedSequences_->entries, &s);
    }
    if (!s.valid) return false;
    if (!frame.ready) SetUpFrame(frame);
    s.preparedIn = 0;
    s.reusable = false;
    s.arrayChecked = false;
    s.refused = false;
    s.keep = true;
    s.checkCount = 0;
    s.referenceValue = nullptr;
    if (s.tail == fusedProgram) return SettleProgram(s, frame);
    if (s.tail == fusedLengthJump || s.tail == fusedElement) {
      if (!ResolveArrayTerms(s, frame)) return false;
      s.mode = modeIntegers;
      s.shape = s.tail == fusedLengthJump ? uint8_t(shapeLength) : uint8_t(shapeElement);
      s.preparedIn = frame.run;
      KeepArraySequence(s, frame);
      return true;
    }
    if (s.tail == fusedAppend) {
      if (!ResolveAppend(s, frame)) return false;
      s.mode = modeAppend;
    } else if (ResolveExpression(s.a, frame, false, &s.operand[0], &s.variable, s)) {
      // What the first expression noted, which is all a pushed operation is checked by.
      const uint8_t firstChecks = s.checkCount;
      const bool firstKeep = s.keep;
      QVTInteger* ignored;
      s.secondReady = s.tail != fusedNone && ResolveExpression(s.b, frame, true, &s.operand[2], &ignored, s);
      if (!s.secondReady && !s.a.operation) {
        // An Integer variable given a Real: the Real forms' store.
        if (!SettleReals(s, frame)) return false;
        s.preparedIn = frame.run;
        return true;
      }
      if (!s.secondReady) {
        s.checkCount = firstChecks;
        s.keep = firstKeep;
        s.referenceValue = nullptr;
      }
      s.mode = s.secondReady ? modeIntegers : modePush;
    } else if (s.tail == fusedStore && AppendOfVariable(s) && (s.checkCount = 0, s.referenceValue = nullptr, s.keep = true) &&
               ResolveAppend(s, frame)) {
      // A String variable added to another.
      s.mode = modeAppend;
    } else if (s.tail == fusedStore && s.code == qvtOperatorAdd && ResolveArrayAppend(s, frame)) {
      s.mode = modeIntegers;
      s.shape = shapeArrayAppend;
      s.preparedIn = frame.run;
      KeepArraySequence(s, frame);
      return true;
    } else if (SettleReals(s, frame) || SettleTexts(s, frame)) {
      s.preparedIn = frame.run;
      return true;
    } else if ((s.tail == fusedCompareJump || s.tail == fusedStore) && DecodeProgram(site, &s)) {
      // Whose operands the forms above do not take (a Real through a Reference, say): the same
      // statement as a program from now on.
      LinkTail(m.fusedSequences_->entries, &s);
      return SettleProgram(s, frame);
    } else {
      return false;
    }
    // The shape the run takes for it.
    s.shape = s.mode == modeAppend ? uint8_t(shapeAppend) : s.mode == modeIntegers ? s.integerShape : uint8_t(shapeOther);
    if (s.mode == modeIntegers && s.referenceValue != nullptr) s.shape = shapeThrough;
    s.preparedIn = frame.run;
    // Later runs may take it over by the checks noted.
    s.reusable = s.keep;
    if (s.reusable) {
      s.frameBase = frame.base;
      s.checkType = s.mode == modeAppend ? qvtObjectString : qvtObjectInteger;
      s.checkTable = s.mode == modeAppend ? frame.stringTable : frame.integerTable;
    }
    return true;
  }
  // ---- The Real forms -----------------------------------------------------------------------------
  // A comparison and its conditional jump, a store into a Real variable (plain, or compound by
  // +, -, * or /) and its FreeObject, or an operation whose result is pushed, on plain Real
  // variables by index or name and Real immediates, an Integer immediate or a plain Integer variable
  // standing where the Real's own operations convert it: as the right side of an operation, the
  // source of a store or of a comparison (the Real's Move, Operate and Compare read it as its exact
  // double), or the left side of an operation with a Real (the Integer's Operate hands the work to a
  // Real of its value). What the general path computes there is the Real's arithmetic on the same
  // doubles, whose result it keeps in the variable or pushes as a Real of the pool; anything else
  // (another operator or comparison code, two Integers) is not taken. A store into a plain Integer
  // variable of a Real source keeps the Real result rounded, as the Integer's Move of the Real rounds
  // it, and an Integer alone on the left of a comparison with a Real compares with the Real rounded.
  enum RealOutcome : uint8_t { realUnfit, realHolds, realFails, realNext, realPushed };
  static bool RealOperator(uint8_t op) { return op <= qvtOperatorDivide; }
  // The dispatch table of the machine's own Real, for HasPlainClass.
  static const void* RealTable() {
    static const QVTReal sample(0.0);
    return DispatchTableOf(&sample);
  }
  // Where the term at operand place k is read: a Real immediate's or an Integer immediate's own
  // double or a plain Real variable's (also given in *variable), in realOperand, or a plain Integer
  // variable's value, in realInteger; *real tells whether the term is a Real. A sequence with an
  // Integer variable is settled anew in each run (its checks are of Reals).
  [[gnu::always_inline]] bool ResolveRealTerm(const FusedTerm& term, const FusedFrame& frame, uint8_t k, bool* real,
                                              QVTReal** variable, FusedSequence& s,
                                              QVTInteger** integer = nullptr) const {
    *variable = nullptr;
    s.realInteger[k] = nullptr;
    if (term.kind == termImmediate || term.kind == termReal) {
      s.realOperand[k] = &term.real;
      *real = term.kind == termReal;
      return true;
    }
    const uint8_t checked = s.checkCount;
    QVTObject* element = FrameElement(term, frame, s);
    if (IsPlainInteger(element, frame.integerTable)) {
      s.keep = false;
      s.realInteger[k] = &static_cast<QVTInteger*>(element)->value;
      if (integer != nullptr) *integer = static_cast<QVTInteger*>(element);
      *real = false;
      return true;
    }
    if (!IsPlainOf(element, qvtObjectReal, RealTable())) return false;
    *variable = static_cast<QVTReal*>(element);
    s.realOperand[k] = &(*variable)->value;
    // Another plain Real in the slot in a later run (a parameter of the next call) is read in its
    // place, as the Integers' are; the first term is the variable a store writes.
    if (s.keep && s.checkCount == checked + 1) {
      s.checks[checked].operand = int8_t(k);
      s.checks[checked].variable = k == 0;
    }
    *real = true;
    return true;
  }
  // The double at operand place k as the run reads it.
  static double RealOperandAt(const FusedSequence& s, uint8_t k) {
    return s.realInteger[k] != nullptr ? double(*s.realInteger[k]) : *s.realOperand[k];
  }
  // An expression at operand places k and k + 1 whose value is a Real (a Real term, or an operation
  // with a Real on either side), or, where integerAlone allows it, a lone Integer.
  bool ResolveRealExpression(const FusedExpression& e, const FusedFrame& frame, bool integerAlone, uint8_t k,
                             QVTReal** variable, FusedSequence& s) const {
    bool firstReal, secondReal;
    if (!ResolveRealTerm(e.first, frame, k, &firstReal, variable, s)) return false;
    if (!e.operation) return firstReal || integerAlone;
    QVTReal* second;
    if (!RealOperator(e.op) || !ResolveRealTerm(e.second, frame, uint8_t(k + 1), &secondReal, &second, s)) return false;
    return firstReal || secondReal;
  }
  // Settles the Real forms for the decoded sequence s; false when it has none.
  bool SettleReals(FusedSequence& s, FusedFrame& frame) {
    if (s.tail != fusedCompareJump && s.tail != fusedStore && !(s.tail == fusedNone && s.a.operation)) return false;
    if (s.tail == fusedCompareJump && s.code > qvtCompareGreaterEqual) return false;
    if (s.tail == fusedStore && s.code != kStorePlain && !RealOperator(s.code)) return false;
    s.keep = true;
    s.checkCount = 0;
    s.referenceValue = nullptr;
    s.arrayChecked = false;
    QVTReal* variable = nullptr;
    s.integerVariable = nullptr;
    s.integerLeft = false;
    bool destinationReal = true;
    if (s.tail == fusedStore) {
      // The decode's lone variable: a Real, or an Integer that takes a Real source rounded as its
      // Move rounds it (a compound store hands the work to a Real of its value first).
      if (!ResolveRealTerm(s.a.first, frame, 0, &destinationReal, &variable, s, &s.integerVariable)) return false;
      if (variable == nullptr && s.integerVariable == nullptr) return false;
    } else if (!ResolveRealExpression(s.a, frame, false, 0, &variable, s)) {
      // An Integer alone on the left of a comparison with a Real: the Integer's Compare rounds the
      // Real as its Move would.
      if (s.tail != fusedCompareJump || s.a.operation) return false;
      s.keep = true;
      s.checkCount = 0;
      bool real;
      if (!ResolveRealTerm(s.a.first, frame, 0, &real, &variable, s) || real) return false;
      destinationReal = false;
      s.integerLeft = true;
    }
    s.realVariable = variable;
    const uint8_t firstChecks = s.checkCount;
    const bool firstKeep = s.keep;
    QVTReal* ignored;
    const bool second =
        s.tail != fusedNone && ResolveRealExpression(s.b, frame, destinationReal, 2, &ignored, s);
    if (!second) {
      // The first expression's operation alone, its result pushed.
      if (!s.a.operation) return false;
      s.checkCount = firstChecks;
      s.keep = firstKeep;
    }
    s.mode = second ? modeReals : modePush;
    s.shape = shapeReals;
    s.reusable = s.keep;
    if (s.reusable) {
      s.frameBase = frame.base;
      s.checkType = qvtObjectReal;
      s.checkTable = RealTable();
    }
    return true;
  }
  // One run of a settled Real form.
  [[gnu::always_inline]] RealOutcome RunReals(FusedSequence& s) {
    double a = RealOperandAt(s, 0);
    if (s.a.operation) a = RealArithmetic(a, s.a.op, RealOperandAt(s, 1));
    if (s.mode == modePush) {
      // One Real of the pool, as the Operate of the general path pushes.
      if (m.valueStack.elements.GetSize() >= m.valueStack.elements.GetCapacity()) return realUnfit;
      QVTObject* result = m.NewObject(qvtObjectReal);
      if (result == nullptr) return realUnfit;
      static_cast<QVTReal*>(result)->value = a;
      m.PushObject(result);
      m.instructionPointer = s.a.end;
      return realPushed;
    }
    double b = RealOperandAt(s, 2);
    if (s.b.operation) b = RealArithmetic(b, s.b.op, RealOperandAt(s, 3));
    if (s.tail == fusedCompareJump) {
      int32_t result = 0;
      if (s.integerLeft)
        ScriptComparison(int32_t(a), s.code, RealToIntegerValue(b), &result);
      else
        ScriptComparison(a, s.code, b, &result);
      return result != 0 ? realHolds : realFails;
    }
    const double stored = s.code == kStorePlain ? b : RealArithmetic(a, s.code, b);
    if (s.integerVariable != nullptr)
      s.integerVariable->value = RealToIntegerValue(stored);
    else
      s.realVariable->value = stored;
    return realNext;
  }

  // ---- The comparison of Strings ------------------------------------------------------------------
  // A plain String variable compared with a String immediate (the image's constant, or units in
  // the code) or another plain String variable, and the conditional jump after it: what the
  // String's Compare does through the Reference the variable's Load pushes, in code-unit order with
  // the variable on the left, the immediate or the other variable read where it stands.
  bool SettleTexts(FusedSequence& s, FusedFrame& frame) {
    if (!TextComparison(s)) return false;
    s.keep = true;
    s.checkCount = 0;
    s.referenceValue = nullptr;
    s.arrayChecked = false;
    const void* strings = frame.stringTable;
    QVTObject* element = FrameElement(s.a.first, frame, s);
    if (!IsPlainString(element, strings)) return false;
    s.destination = static_cast<QVTString*>(element);
    const FusedTerm& t = s.b.first;
    s.sourceString = nullptr;
    if (t.kind == termText && t.constant) {
      QVTString* constant = m.ConstantString(uint32_t(t.value));
      if (!IsPlainString(constant, strings)) return false;
      s.sourceString = constant;
    } else if (t.kind == termText) {
      s.sourceUnits = code + t.value;
      s.sourceCount = t.units;
    } else {
      QVTObject* other = FrameElement(t, frame, s);
      if (!IsPlainString(other, strings)) return false;
      s.sourceString = static_cast<QVTString*>(other);
    }
    s.mode = modeTexts;
    s.shape = shapeTexts;
    s.reusable = s.keep;
    if (s.reusable) {
      s.frameBase = frame.base;
      s.checkType = qvtObjectString;
      s.checkTable = strings;
    }
    return true;
  }
  // The comparison's truth: the units in order, a text that is the other's beginning first.
  static bool TextsHold(const FusedSequence& s) {
    const QVTWideString& left = s.destination->text;
    const uint8_t* right = s.sourceUnits;
    const uint32_t count = s.sourceString != nullptr ? s.sourceString->text.GetLength() : s.sourceCount;
    const uint32_t length = left.GetLength();
    const uint32_t n = length < count ? length : count;
    const char16_t* units = s.sourceString != nullptr ? s.sourceString->text.GetBuffer() : nullptr;
    int32_t order = 0;
    for (uint32_t i = 0; i < n && order == 0; ++i) {
      // A String's own units, or the code's little-endian ones.
      const char16_t a = left.GetBuffer()[i], b = units != nullptr ? units[i] : char16_t(right[2 * i] | right[2 * i + 1] << 8);
      if (a != b) order = a < b ? -1 : 1;
    }
    if (order == 0 && length != count) order = length < count ? -1 : 1;
    int32_t result = 0;
    ScriptComparison(order, s.code, 0, &result);
    return result != 0;
  }

  // ---- Programs ----------------------------------------------------------------------------------
  // A program is settled by its decode alone: its steps read the frame's variables as they run.
  bool SettleProgram(FusedSequence& s, FusedFrame& frame) const {
    if (!frame.ready) SetUpFrame(frame);
    s.mode = modeIntegers;
    s.shape = shapeProgram;
    s.reusable = false;
    s.arrayChecked = false;
    s.preparedIn = frame.run;
    return true;
  }
  // How a program's run ended: it did not fit what it found (a variable or an element of another
  // type, a missing element), an operation failed or is not the numbers' (for the general path to
  // report), or it ran: its comparison held or not, or its Store was made.
  enum ProgramOutcome : uint8_t { programUnfit, programGeneral, programHolds, programFails, programNext };
  // What a variable by index of the run's frame holds; null outside the frame.
  QVTObject* ProgramVariable(const FusedFrame& frame, int32_t index) const {
    const QVTElementArray& stack = m.valueStack.elements;
    const int64_t slot = int64_t(frame.base) + index;
    return slot >= 0 && slot < int64_t(stack.GetSize()) ? stack.GetAt(uint32_t(slot)) : nullptr;
  }
  // What the Load of a variable would give an operation: the object itself, or the target of a
  // Reference of exactly its class bound to an object that is no Reference (its Operate, Compare
  // and Move read that one); null for an unbound or pending Reference.
  static QVTObject* ProgramTarget(QVTObject* object) {
    if (object == nullptr || object->header.type != qvtObjectReference) return object;
    if (!OfClass(object, typeid(QVTReference))) return nullptr;
    QVTObject* target = static_cast<QVTReference*>(object)->target;
    return target != nullptr && target->header.type != qvtObjectReference ? target : nullptr;
  }
  // The value of a plain Integer or Real of exactly the machine's classes with nothing pending;
  // false for anything else.
  static bool ProgramNumber(const QVTObject* object, const FusedFrame& frame, int32_t* integer, double* real,
                            bool* isReal) {
    if (object == nullptr || object->header.replacement != nullptr) return false;
    const void* table = DispatchTableOf(object);
    if (object->header.type == qvtObjectInteger && table == frame.integerTable) {
      *integer = static_cast<const QVTInteger*>(object)->value;
      *isReal = false;
      return true;
    }
    if (object->header.type == qvtObjectReal && table == frame.realTable) {
      *real = static_cast<const QVTReal*>(object)->value;
      *isReal = true;
      return true;
    }
    return false;
  }
  // The filled own member of "this" (of exactly the machine's structure class) a member step names,
  // as the short-name Load of a member finds it; null when there is none.
  QVTObject* ProgramMember(const ProgramStep& step, const FusedFrame& frame) const {
    QVTObject* self = FrameThis(step.site, frame);
    if (self == nullptr || typeid(*self) != typeid(QVTStructure)) return nullptr;
    char16_t name[kFusedNameUnits];
    const uint8_t* units = code + step.index;
    for (uint32_t i = 0; i < step.code; ++i) name[i] = char16_t(units[2 * i] | units[2 * i + 1] << 8);
    const auto* structure = static_cast<QVTStructure*>(self);
    const int32_t at = FilledPositionAt(step.site, structure, name, step.code);
    return at >= 0 ? structure->members.GetAt(uint32_t(at))->object : nullptr;
  }
  static QVTArray* ProgramArray(QVTObject* object) {
    return object != nullptr && object->header.type == qvtObjectArray && OfClass(object, typeid(QVTArray))
               ? static_cast<QVTArray*>(object)
               : nullptr;
  }
  // One run of a program. The values are those the general path's objects would hold: an
  // operation of two Integers is the Integer's arithmetic, one with a Real the Real's on the doubles
  // (an Integer on the left handed to a Real of its value), a comparison of an Integer on the left
  // with a Real compares the Real rounded; a Store into an Integer rounds a Real (a compound one
  // after the Real's arithmetic on the Integer's value), into a Real takes an Integer's double, and
  // an element keeps an Integer inline where it held one. Nothing changes before the run is known
  // to fit.
  [[gnu::noinline]] ProgramOutcome RunProgram(FusedSequence& s, FusedFrame& frame) {
    if (!frame.ready) SetUpFrame(frame);
    const FusedProgram& p = *s.program;
    int32_t integers[kProgramDepth];
    double reals[kProgramDepth];
    bool isReal[kProgramDepth];
    QVTArray* arrays[kProgramDepth];
    // What the Store gives its value: a plain Integer or Real (a variable or an element), an
    // inline element, or an Array of Integers appended to.
    enum : uint8_t { placeObject, placeInline, placeAppend } placeKind = placeObject;
    QVTObject* place = nullptr;
    QVTArray* placeArray = nullptr;
    uint32_t placeIndex = 0;
    uint32_t d = 0;
    for (uint32_t i = 0; i < p.count; ++i) {
      const ProgramStep& step = p.steps[i];
      switch (step.kind) {
        case stepInteger:
          integers[d] = step.index;
          isReal[d++] = false;
          break;
        case stepReal:
          reals[d] = step.real;
          isReal[d++] = true;
          break;
        case stepNumber:
          if (!ProgramNumber(ProgramTarget(ProgramVariable(frame, step.index)), frame, &integers[d], &reals[d], &isReal[d]))
            return programUnfit;
          ++d;
          break;
        case stepArray:
          if ((arrays[d] = ProgramArray(ProgramTarget(ProgramVariable(frame, step.index)))) == nullptr) return programUnfit;
          ++d;
          break;
        case stepElement:
        case stepElementPlace: {
          // An existing element under an Integer key; a missing one is the general path's.
          --d;
          if (isReal[d]) return programUnfit;
          QVTArray* array = arrays[d - 1];
          const void* slot = array->elements.SlotAt(uint32_t(integers[d]));
          if (slot == nullptr) return programUnfit;
          if (QVTElementArray::IsInlineSlot(slot)) {
            // An Integer or a Real held in the slot; a text is the general path's.
            if (QVTElementArray::IsIntegerSlot(slot)) {
              integers[d - 1] = QVTElementArray::InlineValue(slot);
              isReal[d - 1] = false;
            } else if (QVTElementArray::IsRealSlot(slot)) {
              reals[d - 1] = QVTElementArray::RealValue(slot);
              isReal[d - 1] = true;
            } else {
              return programUnfit;
            }
            if (step.kind == stepElementPlace) {
              placeKind = placeInline;
              placeArray = array;
              placeIndex = uint32_t(integers[d]);
            }
            break;
          }
          const auto* element = static_cast<const QVTObject*>(slot);
          if (!ProgramNumber(element, frame, &integers[d - 1], &reals[d - 1], &isReal[d - 1])) return programUnfit;
          if (step.kind == stepElementPlace) place = const_cast<QVTObject*>(element);
          break;
        }
        case stepMember:
        case stepMemberPlace: {
          QVTObject* member = ProgramMember(step, frame);
          if (!ProgramNumber(member, frame, &integers[d], &reals[d], &isReal[d])) return programUnfit;
          if (step.kind == stepMemberPlace) place = member;
          ++d;
          break;
        }
        case stepPlace: {
          QVTObject* variable = ProgramVariable(frame, step.index);
          if (ProgramNumber(variable, frame, &integers[d], &reals[d], &isReal[d])) {
            place = variable;
          } else if (QVTArray* array = ProgramArray(variable); array != nullptr && p.code == qvtOperatorAdd &&
                                                               array->HoldsInlineValues() &&
                                                               array->header.replacement == nullptr) {
            // A number added to an Array: its Operate appends it (AppendValueOperand).
            placeKind = placeAppend;
            placeArray = array;
          } else {
            return programUnfit;
          }
          ++d;
          break;
        }
        case stepOperate: {
          --d;
          const uint32_t a = d - 1;
          if (!isReal[a] && !isReal[d]) {
            if (IntegerOperation(integers[a], step.code, integers[d], integers[d] != 0, &integers[a]) != nullptr)
              return programGeneral;
            break;
          }
          if (step.code > qvtOperatorDivide) return programGeneral;
          const double x = isReal[a] ? reals[a] : double(integers[a]);
          reals[a] = RealArithmetic(x, step.code, isReal[d] ? reals[d] : double(integers[d]));
          isReal[a] = true;
          break;
        }
        case stepUnary: {
          const uint32_t a = d - 1;
          if (isReal[a]) {
            if (step.code == qvtUnaryMinus)
              reals[a] = -reals[a];
            else if (step.code != qvtUnaryPlus)
              return programGeneral;
            break;
          }
          switch (step.code) {
            case qvtUnaryPlus: break;
            case qvtUnaryMinus: integers[a] = int32_t(0u - uint32_t(integers[a])); break;
            case qvtUnaryBitNot: integers[a] = ~integers[a]; break;
            case qvtUnaryLogicalNot: integers[a] = integers[a] == 0 ? kScriptTrue : kScriptFalse; break;
            default: return programGeneral;
          }
          break;
        }
        case stepRow: {
          // An existing element that is an Array itself; anything else is the general path's.
          --d;
          if (isReal[d]) return programUnfit;
          const void* slot = arrays[d - 1]->elements.SlotAt(uint32_t(integers[d]));
          if (slot == nullptr || QVTElementArray::IsInlineSlot(slot)) return programUnfit;
          if ((arrays[d - 1] = ProgramArray(static_cast<QVTObject*>(const_cast<void*>(slot)))) == nullptr)
            return programUnfit;
          break;
        }
        case stepConvert: {
          // A Real takes an Integer's double, an Integer rounds a Real.
          --d;
          const uint32_t a = d - 1;
          if (step.code == qvtObjectReal) {
            reals[a] = isReal[d] ? reals[d] : double(integers[d]);
            isReal[a] = true;
          } else {
            integers[a] = isReal[d] ? RealToIntegerValue(reals[d]) : integers[d];
            isReal[a] = false;
          }
          break;
        }
        case stepCompare: {
          // Compare's own rule: an Integer on the left with a Real compares the Real rounded.
          --d;
          const uint32_t a = d - 1;
          int32_t truth = kScriptFalse;
          if (!isReal[a])
            ScriptComparison(integers[a], step.code, isReal[d] ? RealToIntegerValue(reals[d]) : integers[d], &truth);
          else
            ScriptComparison(reals[a], step.code, isReal[d] ? reals[d] : double(integers[d]), &truth);
          integers[a] = truth;
          isReal[a] = false;
          break;
        }
        default: return programUnfit;
      }
    }
    if (p.condition) {
      // A Real is no condition: the general path reports it.
      if (isReal[0]) return programGeneral;
      return integers[0] != 0 ? programHolds : programFails;
    }
    if (!p.store) {
      int32_t result = 0;
      if (!isReal[0])
        ScriptComparison(integers[0], p.code, isReal[1] ? RealToIntegerValue(reals[1]) : integers[1], &result);
      else
        ScriptComparison(reals[0], p.code, isReal[1] ? reals[1] : double(integers[1]), &result);
      return result != 0 ? programHolds : programFails;
    }
    const uint8_t op = p.code;
    if (p.intoTop) {
      // The object the Store finds on top below the value (TopObject): a plain Integer or Real, whose
      // Move converts the value as a store into a variable does.
      place = m.TopObject();
      int32_t ignored;
      double unused;
      bool real;
      if (!ProgramNumber(place, frame, &ignored, &unused, &real)) return programUnfit;
      integers[1] = integers[0];
      reals[1] = reals[0];
      isReal[1] = isReal[0];
    }
    if (placeKind == placeAppend) {
      // The value kept in the slot: an Integer, or a Real within a slot's range (another is the
      // general path's, which appends an object). An Array that cannot grow drops the element, as
      // its Operate does.
      void* slot = QVTElementArray::InlineSlot(integers[1]);
      if (isReal[1] && !QVTElementArray::RealSlot(reals[1], &slot)) return programUnfit;
      placeArray->elements.AppendValue(slot);
      return programNext;
    }
    if (placeKind == placeInline) {
      // The element's value replaced by one of its own type, as its Move converts the source: an
      // Integer rounds a Real, a Real takes an Integer's double (kept in the slot when it fits).
      const void* held = placeArray->elements.SlotAt(placeIndex);
      void* slot;
      if (QVTElementArray::IsIntegerSlot(held))
        slot = QVTElementArray::InlineSlot(isReal[1] ? RealToIntegerValue(reals[1]) : integers[1]);
      else if (!QVTElementArray::RealSlot(isReal[1] ? reals[1] : double(integers[1]), &slot))
        return programUnfit;
      return placeArray->elements.SetValueAt(placeIndex, slot) ? programNext : programUnfit;
    }
    if (place->header.type == qvtObjectInteger) {
      int32_t& value = static_cast<QVTInteger*>(place)->value;
      if (op == kStorePlain) {
        value = isReal[1] ? RealToIntegerValue(reals[1]) : integers[1];
      } else if (!isReal[1]) {
        int32_t result;
        if (IntegerOperation(value, op, integers[1], integers[1] != 0, &result) != nullptr) return programGeneral;
        value = result;
      } else {
        if (op > qvtOperatorDivide) return programGeneral;
        value = RealToIntegerValue(RealArithmetic(double(value), op, reals[1]));
      }
      return programNext;
    }
    double& value = static_cast<QVTReal*>(place)->value;
    const double y = isReal[1] ? reals[1] : double(integers[1]);
    if (op == kStorePlain) {
      value = y;
    } else {
      if (op > qvtOperatorDivide) return programGeneral;
      value = RealArithmetic(value, op, y);
    }
    return programNext;
  }

  // ResolveReference of the Reference variable a sequence reads through, bound to an Integer: one
  // step to its target, taken each time the sequence runs (a loop variable is bound anew in every
  // round). False when the slot holds no Reference of that class bound to an Integer.
  [[gnu::always_inline]] bool ResolveReferenceOperand(const FusedSequence& s) const {
    const QVTElementArray& elements = m.valueStack.elements;
    if (s.referenceSlot >= elements.GetSize()) return false;
    const QVTObject* reference = elements.GetAt(s.referenceSlot);
    if (reference == nullptr || reference->header.type != qvtObjectReference ||
        DispatchTableOf(reference) != s.referenceTable)
      return false;
    QVTObject* target = static_cast<const QVTReference*>(reference)->target;
    if (target == nullptr || target->header.type != qvtObjectInteger) return false;
    *s.referenceValue = &static_cast<QVTInteger*>(target)->value;
    return true;
  }
  // Whether the frame is the one the operands were settled in and its slots hold the same plain
  // values: the same objects at the same places (wherever the stack's elements now lie; the operands
  // are read in the objects), of the same class, with nothing pending.
  // A slot of an operand that holds another plain Integer now gives the operand (and the variable)
  // from that one, as settling it again would. In another frame (the same code called again at
  // another depth) the operands are looked for at the same places of that frame, where nothing but
  // plain Integer operands is checked (no Array, no Reference, no String).
  bool ChecksHold(FusedSequence& s, const FusedFrame& frame) const {
    if (s.frameBase != frame.base) {
      if (s.arrayChecked || s.referenceValue != nullptr ||
          (s.checkType != qvtObjectInteger && s.checkType != qvtObjectReal))
        return false;
      for (uint8_t i = 0; i < s.checkCount; ++i) {
        auto& check = s.checks[i];
        if (check.operand < 0) return false;
        // A slot at or above the base of the frame it was found in, so at the same place above this one.
        const int64_t slot = int64_t(check.slot) - s.frameBase + frame.base;
        if (slot < 0 || slot >= int64_t(frame.stackSize)) return false;
        check.slot = uint32_t(slot);
      }
      s.frameBase = frame.base;
    }
    // IsPlainInteger, IsPlainString for an append, or a plain Real for the Real forms.
    uint8_t type = s.checkType;
    const void* expected = s.checkTable;
    for (uint8_t i = 0; i < s.checkCount; ++i) {
      auto& check = s.checks[i];
      if (check.slot >= frame.stackSize) return false;
      const QVTObject* now = static_cast<const QVTObject*>(frame.slots[check.slot]);
      if (now != check.element) {
        if (check.operand < 0 || now == nullptr || !HasPlainClass(*now, type, expected)) return false;
        check.element = now;
        if (type == qvtObjectReal) {
          auto* real = static_cast<QVTReal*>(const_cast<QVTObject*>(now));
          s.realOperand[check.operand] = &real->value;
          if (check.variable) s.realVariable = real;
          continue;
        }
        auto* integer = static_cast<QVTInteger*>(const_cast<QVTObject*>(now));
        s.operand[check.operand] = &integer->value;
        if (check.variable) s.variable = integer;
        continue;
      }
      if (!HasPlainClass(*check.element, type, expected)) return false;
    }
    return !s.arrayChecked || ArrayChecksHold(s, frame);
  }

  // Runs the sequence that starts with the Load whose opcode lies just before the instruction
  // pointer, and those that follow it; false (the pointer as it was) when none fits there.
  // RunFusedIntegers past the look at the code (InstructionSet.h).
  [[gnu::always_inline]] bool RunFusedAt(uint32_t site, const char** error) {
    // A Load whose decode under this code found no sequence is the plain Load's at once.
    // So is one left to it for a while after failing to settle there.
    if (m.fusedSequences_ != nullptr) {
      FusedSequence& known = m.fusedSequences_->entries[site & (kFusedSites - 1)];
      if (known.site == site && known.generation == m.image->GetCodeGeneration() && known.reach <= size) {
        if (!known.valid) return false;
        if (known.skipped != 0) [[unlikely]] {
          --known.skipped;
          return false;
        }
      }
    }
    return RunFusedSequence(site, error);
  }
  // Runs the sequence at site and, while the machine keeps running, the fused sequences and Jumps
  // that follow it, as the run loop would one by one, with the scope instructions of a loop between
  // them (see RunBetween). True when the instruction pointer stands at the next instruction to run,
  // or when one of those instructions gave an error (in *error, or the operand fault set) that the
  // run loop is to finish; false, with the pointer just after the opcode of the Load at which no
  // sequence fits, when the plain Load is to run there.
  [[gnu::noinline]] bool RunFusedSequence(uint32_t site, const char** error) {
    if (m.fusedSequences_ == nullptr) {
      m.fusedSequences_.reset(new QVTContext::FusedSequenceTable);
      if (m.fusedSequences_ == nullptr) return false;
    }
    FusedFrame frame;
    bool result = RunFusedSequences(site, error, frame);
    // Whatever ends the run finds the held scope closed, as the LeaveScope left it.
    if (frame.held != nullptr) ReleaseHeld(frame);
    return result;
  }
  [[gnu::always_inline]] bool RunFusedSequences(uint32_t site, const char** error, FusedFrame& frame) {
    FusedSequence* entries = m.fusedSequences_->entries;
    const uint64_t generation = m.image->GetCodeGeneration();
    frame.run = ++m.fusedSequences_->runs;
    // The run's key, kept here (taken again wherever anything may have changed the run or the
    // held scope): one comparison tells a sequence settled for what now stands.
    uint64_t key = EntryKey(frame);
    QVTContext& machine = m;
    FusedSequence* entry = &entries[site & (kFusedSites - 1)];
    for (;;) {
      FusedSequence& s = *entry;
      if (s.readyKey != key || s.site != site) [[unlikely]] {
        s.readyKey = 0;
        const uint64_t run = frame.run;
        if (s.preparedIn != run || s.site != site) {
          // What an earlier run settled holds when its frame and slots are still as they were; what
          // this run settled before a scope's closing was first held back, as the hold changes
          // nothing. Settled here, it is yet to be found clear of a held scope.
          bool reused = frame.heldFrom != 0 && s.preparedIn == frame.heldFrom && s.site == site && s.reusable;
          if (!reused && s.reusable && s.site == site && s.generation == generation) {
            if (!frame.ready) SetUpFrame(frame);
            reused = ChecksHold(s, frame);
          }
          if (reused)
            s.preparedIn = frame.run;
          else if (s.tail == fusedProgram && s.valid && !s.refused && s.skipped == 0 && s.site == site &&
                   s.generation == generation && s.reach <= size)
            // A program of this code is settled by its decode alone, whatever stands in the frame.
            SettleProgram(s, frame);
          else if (s.skipped != 0 && s.tail == fusedProgram && s.site == site && s.generation == generation)
            // A program left to the plain Load for a while (see NotSettled), met along a run.
            return --s.skipped, Unfused(site);
          else if (KnownUnfit(s, site, generation, frame))
            // Counted as a failure to settle: where a run begins, the site then waits its turns.
            return NotSettled(s, site);
          else if (!PrepareFused(s, site, generation, frame))
            return NotSettled(s, site);
          else if (s.tail != fusedProgram)
            // A program settles by its decode alone: its run tells whether it fits.
            s.failures = 0;
        }
        // With a scope's closing held back, only a sequence that stays below the scope runs, as
        // found once in the run; before any other the scope is closed and the sequence settled
        // anew.
        if (frame.held != nullptr) {
          if (!ClearOfHeld(s, frame)) {
            ReleaseHeld(frame);
            key = EntryKey(frame);
            continue;
          }
        }
        key = EntryKey(frame);
        s.readyKey = key;
      }
      // The comparisons end in branches of their own rather than in a value: the next site is then
      // known before the comparison is done.
      uint32_t ip;
      bool onward;
      switch (s.shape) {
        case shapeNotEqual: if (*s.operand[0] != *s.operand[2]) goto holds; goto fails;
        case shapeEqual: if (*s.operand[0] == *s.operand[2]) goto holds; goto fails;
        case shapeLess: if (*s.operand[0] < *s.operand[2]) goto holds; goto fails;
        case shapeLessEqual: if (*s.operand[0] <= *s.operand[2]) goto holds; goto fails;
        case shapeGreater: if (*s.operand[0] > *s.operand[2]) goto holds; goto fails;
        case shapeGreaterEqual: if (*s.operand[0] >= *s.operand[2]) goto holds; goto fails;
        // Store into the variable, then FreeObject of the Reference it leaves; sums wrap.
        case shapeAdd: s.variable->value = int32_t(uint32_t(s.variable->value) + uint32_t(*s.operand[2])); goto next;
        case shapeSubtract: s.variable->value = int32_t(uint32_t(s.variable->value) - uint32_t(*s.operand[2])); goto next;
        case shapeAssign: s.variable->value = *s.operand[2]; goto next;
        case shapeLength: {
          if (HolderMoved(s)) [[unlikely]] {
            s.readyKey = 0;
            s.preparedIn = 0;
            continue;
          }
          int32_t result = 0;
          ScriptComparison(*s.operand[0], s.code, int32_t(s.array->elements.GetSize()), &result);
          if (result != 0) goto holds;
          goto fails;
        }
        case shapeArrayAppend: {
          if (HolderMoved(s)) [[unlikely]] {
            s.readyKey = 0;
            s.preparedIn = 0;
            continue;
          }
          // An operation that fails is the general path's to report; an Array that cannot grow
          // drops the element, as its Operate does.
          int32_t value = *s.operand[2];
          if (s.b.operation && IntegerOperation(value, s.b.op, *s.operand[3], *s.operand[3] != 0, &value) != nullptr)
            return Unfused(site);
          // The Array's Operate keeps an appended plain Integer as its value.
          s.array->elements.AppendInteger(value);
          goto next;
        }
        case shapeElement: {
          if (HolderMoved(s)) [[unlikely]] {
            s.readyKey = 0;
            s.preparedIn = 0;
            continue;
          }
          // A missing element (a pending Reference or an error) is the general path's; the stack
          // has room, so the push cannot fail.
          const void* slot = s.array->elements.SlotAt(uint32_t(*s.operand[0]));
          QVTElementArray& stack = m.valueStack.elements;
          if (slot == nullptr || stack.GetSize() >= stack.GetCapacity()) return Unfused(site);
          // The Store's destination, the top once the Reference is popped again: taken along only
          // for an unbound Reference of exactly that class with no pending element, whose Move of a
          // bound Reference cannot fail (it takes the target over and deletes the source).
          QVTReference* destination = s.storeAfter ? BindingDestination() : nullptr;
          // What stands for the Reference to an inline value leaves it inline (InlineStandIn); with
          // a Store into anything else after it (t := a[i]), the Store then runs as it is.
          if ((!s.storeAfter || destination == nullptr) && QVTElementArray::IsInlineSlot(slot)) {
            // A plain Integer stored into an Integer's slot by the statement (a[i] := b[j]) goes into
            // the slot, as the element reference of the general path stores it (IndexedElement).
            int32_t stored;
            uint32_t end;
            if (!s.storeAfter && QVTElementArray::IsIntegerSlot(slot) && IntegerStoreAt(s.storeAt, &stored, &end) &&
                s.array->elements.SetIntegerAt(uint32_t(*s.operand[0]), stored)) {
              m.instructionPointer = end;
              return true;
            }
            const uint32_t after = s.storeAfter ? s.storeAt : s.next;
            if (QVTObject* standIn = InlineStandIn(s.array, *s.operand[0], after, m.TopObject())) {
              m.PushObject(standIn);
              m.instructionPointer = after;
              return true;
            }
          }
          if (s.storeAfter && destination == nullptr) return Unfused(site);
          QVTObject* element = s.array->BindElement(uint32_t(*s.operand[0]));
          if (element == nullptr) return Unfused(site);
          if (s.storeAfter) {
            if (element->header.type != qvtObjectReference && destination->ownedObject == nullptr &&
                destination->linkedTo == nullptr) {
              // What the Move of the element's new Reference does here: the element becomes the
              // target with the destination as its newest referrer, and the source, bound to
              // nothing else, goes back to the pool with the pool as it was.
              destination->viaReference = nullptr;
              destination->BindClear(element);
              destination->key = 0;
              goto next;
            }
            QVTObject* reference = m.MakeReference(element);
            if (reference == nullptr) return Unfused(site);
            destination->Move(&m, reference);
            goto next;
          }
          QVTObject* reference = m.MakeReference(element);
          if (reference == nullptr) return Unfused(site);
          m.PushObject(reference);
          m.instructionPointer = s.next;
          return true;
        }
        case shapeAppend: {
          // A buffer that cannot grow is the general path's to report.
          const uint8_t* units = s.sourceUnits;
          uint32_t count = s.sourceCount;
          if (s.sourceString != nullptr) {
            units = reinterpret_cast<const uint8_t*>(s.sourceString->text.GetBuffer());
            count = s.sourceString->text.GetLength();
          }
          // Room in the buffer: the units and the terminator written in place, as the append would.
          QVTWideString& text = s.destination->text;
          uint32_t length = text.GetLength();
          char16_t* buffer = text.GetBuffer();
          if (buffer != nullptr && count < text.GetCapacity() - length && count <= 4) {
            auto* to = reinterpret_cast<uint8_t*>(buffer + length);
            if (count >= 2) {
              std::memcpy(to, units, 4);
              std::memcpy(to + 2 * count - 4, units + 2 * count - 4, 4);
            } else if (count == 1) {
              std::memcpy(to, units, 2);
            }
            text.SetLength(int32_t(length + count));
          } else if (count != 0 && !AppendStringUnits(s.destination, units, count)) {
            return Unfused(site);
          }
          goto next;
        }
        case shapeThrough:
          if (!ResolveReferenceOperand(s)) return Unfused(site);
          goto general;
        case shapeReals:
          switch (RunReals(s)) {
            case realHolds: goto holds;
            case realFails: goto fails;
            case realNext: goto next;
            case realPushed: return true;
            default: return Unfused(site);
          }
        case shapeTexts:
          if (TextsHold(s)) goto holds;
          goto fails;
        case shapeProgram:
          switch (RunProgram(s, frame)) {
            case programHolds: s.failures = 0; goto holds;
            case programFails: s.failures = 0; goto fails;
            case programNext: s.failures = 0; goto next;
            case programGeneral: return Unfused(site);
            default: return NotSettled(s, site);
          }
        default:
        general: {
          // With operations of their own, another operator, or a pushed result. An operation that
          // fails is the general path's to report.
          int32_t a = *s.operand[0];
          if (s.a.operation && IntegerOperation(a, s.a.op, *s.operand[1], *s.operand[1] != 0, &a) != nullptr)
            return Unfused(site);
          int32_t b = 0;
          bool second = s.mode == modeIntegers;
          if (second) {
            b = *s.operand[2];
            second = !s.b.operation || IntegerOperation(b, s.b.op, *s.operand[3], *s.operand[3] != 0, &b) == nullptr;
          }
          if (!second) {
            // An operation whose result is pushed: one new Integer instead of a Reference and two copies.
            if (!s.a.operation || m.valueStack.elements.GetSize() >= m.valueStack.elements.GetCapacity())
              return Unfused(site);
            QVTObject* result = m.NewIntegerObject(a);
            if (result == nullptr) return Unfused(site);
            m.PushObject(result);
            m.instructionPointer = s.a.end;
            return true;
          }
          if (s.tail == fusedCompareJump) {
            int32_t result;
            if (!ScriptComparison(a, s.code, b, &result)) return Unfused(site);
            if (result != 0) goto holds;
            goto fails;
          } else {
            int32_t value = b;
            if (s.code != kStorePlain && IntegerOperation(a, s.code, b, b != 0, &value) != nullptr)
              return Unfused(site);
            s.variable->value = value;
          }
          goto next;
        }
      }
    holds:
      if (s.jumpWhen) goto jump;
      goto next;
    fails:
      if (!s.jumpWhen) goto jump;
    next:
      ip = s.next;
      onward = s.nextLoad;
      entry = s.nextEntry;
      goto done;
    jump:
      ip = s.target;
      onward = s.targetLoad;
      entry = s.targetEntry;
    done:
      // On to the next sequence when a Load follows (past the Jumps) and the machine keeps running;
      // anything else is the run loop's.
      if (machine.state.load(std::memory_order_relaxed) != qvtStateRunning) {
        machine.instructionPointer = ip;
        return true;
      }
      if (!onward) {
        if (!RunBetween(&ip, frame, error)) return true;
        key = EntryKey(frame);
        entry = &entries[ip & (kFusedSites - 1)];
      }
      site = ip;
    }
  }
  // Whether a sequence that found its Array through a Reference variable finds another there now:
  // the run may bind the variable to another Array between two visits (a loop's variable bound by
  // an element reference, see shapeElement). Within a run the variable's slot holds the same
  // Reference, so its binding alone tells; one that moved is settled anew (ChecksHold, then the
  // preparation).
  [[gnu::always_inline]] static bool HolderMoved(const FusedSequence& s) {
    if (s.arrayHolder == s.array) return false;
    const auto* via = static_cast<const QVTReference*>(s.arrayHolder);
    return via->target != s.array || via->ownedObject != nullptr;
  }
  // The key a sequence settled for the run as it stands carries: the run's number, with the top
  // bit set while a scope's closing is held back (a run's numbers stay far below it). A sequence
  // settled without a hold is tested again against the held scope, and the other way round.
  static uint64_t EntryKey(const FusedFrame& frame) {
    constexpr uint64_t kHeldBit = uint64_t(1) << 63;
    return frame.held != nullptr ? frame.run | kHeldBit : frame.run;
  }
  // The scopes or the stack changed: the sequences that follow are settled anew.
  void NewRun(FusedFrame& frame) const {
    frame.ready = false;
    frame.selfKnown = false;
    frame.run = ++m.fusedSequences_->runs;
    frame.heldFrom = 0;
    frame.taken = nullptr;
    frame.takenEmpty = nullptr;
  }
  // Whether the innermost scope is marked as the caller's below a call: the frame's base is then
  // the next scope's (see FindFrame).
  bool InnermostMarked() const {
    const QVTNameSpace* space = m.valueStack.nameSpaces.Innermost();
    return space != nullptr && (space->flags & QVTNameSpace::kCallBoundary) != 0;
  }
  // Whether the EnterScope operands at site are a block's: the empty inline name, no parameters.
  bool EmptyScopeAt(uint32_t site) const {
    return size - site >= kScopeHeadOperands && CodeU32(site + kScopeNamePlace) == 0 &&
           CodeU32(site + kScopeNamePlace + kStringHeader) == 0;
  }
  // EnterScope of a block with the empty name and no parameters (a loop body's scope) whose record
  // its last closing left among the spares: what the handler does with it, which adds a record
  // without names at the element count and changes no object, so the run's settled operands still
  // hold. False (nothing done) for anything else, which the handler is to run.
  bool EnterEmptyBlock(uint32_t at, FusedFrame& frame) {
    uint32_t site = at + kOpcodeWidth;
    if (!EmptyScopeAt(site)) return false;
    if (m.scopeScratch_.GetBuffer() == nullptr || m.scopeScratch_.GetCapacity() == 0) return false;
    bool marked = InnermostMarked();
    if (!m.valueStack.ReopenNameSpaceAt(site, m.image->GetCodeGeneration())) return false;
    m.scopeScratch_.SetLength(0);
    if (marked) NewRun(frame);
    return true;
  }
  // LeaveScope of a scope that named nothing and holds nothing: its record goes to the spares, as
  // the handler takes it, and no object changes. False (nothing done) for anything else.
  bool LeaveEmptyBlock(FusedFrame& frame) {
    if (!m.valueStack.CloseEmptyNameSpace(nullptr)) return false;
    if (InnermostMarked()) NewRun(frame);
    return true;
  }
  // The closing of a loop body's scope held back: a body opened by an EnterScope of the empty name
  // without parameters whose one variable is a plain unbound-able Reference (the For-each's loop
  // variable) and whose record the closing would keep whole (CloseTracedNameSpace). Until the same
  // EnterScope and the same NewVariable open it again, only sequences that stay below the scope run
  // (ClearOfHeld); anything else closes it first (ReleaseHeld), where the closing cannot fail and
  // does what it would have done at the LeaveScope, nothing having looked at the scope since. Taken
  // back (TakeHeldBack), the record and the variable become what the closing, the opening and the
  // NewVariable make of them. False (nothing done) for any other scope.
  [[gnu::always_inline]] bool HoldLeave(FusedFrame& frame) {
    QVTStack& stack = m.valueStack;
    QVTNameSpace* space = stack.nameSpaces.Innermost();
    if (space != nullptr && space == frame.taken && stack.HasSpareRoom() &&
        stack.elements.GetSize() == uint32_t(space->base) + 1) {
      // The scope taken back in this run, as TakeHeldBack left it: only its variable's binding
      // may have changed since (by the element reference's Store).
      const auto* reference = static_cast<const QVTReference*>(stack.elements.GetAt(uint32_t(space->base)));
      if (reference == nullptr || reference->header.referrerHead != nullptr || reference->container != nullptr ||
          reference->linkedTo != reference->target || reference->viaReference != nullptr)
        return false;
      // Held again at the same base in the same run: what the run settled, and found to stay below
      // the scope, stands.
      frame.held = space;
      frame.heldBase = uint32_t(space->base);
      return true;
    }
    if (space == nullptr || !stack.HasSpareRoom() || space->base < 0 || space->flags != 0 ||
        space->scopeName.GetLength() != 0 || space->openedAt == QVTNameSpace::kNoSite || space->openedCode == 0)
      return false;
    uint32_t base = uint32_t(space->base);
    if (stack.elements.GetSize() != base + 1 || space->GetSize() != 1 || space->tracedNames != 1) return false;
    const QVTWideString* name = space->GetName(0);
    if (name == nullptr || name->GetBuffer() == nullptr || name->GetLength() == 0 || space->GetSortedCount() != 1 ||
        space->GetSortedPosition(0) != 0)
      return false;
    if (space->keptSlots.GetSize() != 1 || space->keptSlots.GetAt(0) != nullptr || space->keptNames.GetSize() != 1 ||
        space->keptNames.GetAt(0) != nullptr)
      return false;
    const QVTObject* variable = stack.elements.GetAt(base);
    if (variable == nullptr || variable->header.type != qvtObjectReference || !ClearReference(variable)) return false;
    // Bound to an object or to nothing, in no referrer list but its target's, so that nothing the
    // held scope's neighbours do reaches it.
    const auto* reference = static_cast<const QVTReference*>(variable);
    if (reference->container != nullptr || reference->linkedTo != reference->target ||
        reference->viaReference != nullptr)
      return false;
    frame.held = space;
    frame.heldBase = base;
    frame.heldFrom = frame.run;
    frame.run = ++m.fusedSequences_->runs;
    return true;
  }
  // A Reference of exactly its class that nothing refers to, owning nothing, with no index path,
  // pending result, container or plug-in face: the pool's clearing makes it what a new one is.
  static bool ClearReference(const QVTObject* object) {
    const QVTObjectHeader& h = object->header;
    if (h.referrerHead != nullptr || h.replacement != nullptr || h.parent != nullptr || h.pluginRecord != nullptr ||
        typeid(*object) != typeid(QVTReference))
      return false;
    const auto* r = static_cast<const QVTReference*>(object);
    return r->ownedObject == nullptr && r->indexPath.GetData() == nullptr;
  }
  // The held scope closed as its LeaveScope would have closed it; the sequences after it are
  // settled anew.
  void ReleaseHeld(FusedFrame& frame) {
    frame.held = nullptr;
    if (frame.heldEmpty) {
      // As LeaveEmptyBlock closes it: nothing has changed the scope, the stack or the spares since.
      frame.heldEmpty = false;
      if (!m.valueStack.CloseEmptyNameSpace(nullptr)) m.LeaveNameSpace();
      NewRun(frame);
      return;
    }
    // The closing of such a scope cannot fail: the Reference goes back to the pool and the record,
    // with its name kept, to the spares.
    m.LeaveNameSpace();
    NewRun(frame);
  }
  // Whether a sequence stays below the held scope: settled by index alone, with every slot it
  // reads below the scope's base, and neither the element reference nor a pushed operation (which
  // work on the stack's top).
  static bool ClearOfHeld(const FusedSequence& s, const FusedFrame& frame) {
    // A program reads the frame's variables by index, up to the highest.
    if (s.shape == shapeProgram)
      return !s.program->intoTop && !s.program->members && frame.ready && int64_t(frame.base) + s.program->mostIndex < int64_t(frame.heldBase);
    if (!s.reusable || s.shape == shapeElement || s.mode == modePush) return false;
    for (uint8_t i = 0; i < s.checkCount; ++i)
      if (s.checks[i].slot >= frame.heldBase) return false;
    if (s.referenceValue != nullptr && s.referenceSlot >= frame.heldBase) return false;
    return !s.arrayChecked || s.arraySlot < frame.heldBase;
  }
  // The EnterScope at *at and the NewVariable right after it open the held scope again: the
  // EnterScope is the one that opened it (its record the latest spare the closing would leave,
  // which the opening takes again under the same code), and the NewVariable makes a stack
  // Reference of the scope's kept name by the short path. The record and the variable are then set
  // as the three instructions leave them, *at is past the NewVariable and the sequences after it
  // are settled anew. False (nothing done) for anything else.
  [[gnu::always_inline]] bool TakeHeldBack(uint32_t* at, FusedFrame& frame) {
    QVTNameSpace* space = frame.held;
    uint32_t site = *at + kOpcodeWidth;
    if (frame.heldEmpty) return TakeEmptyBlockBack(at, frame);
    if (space == frame.taken && *at == frame.takenAt) {
      // Taken back from here before in this run: the same code, record and name.
      auto* reference = static_cast<QVTReference*>(m.valueStack.elements.GetAt(frame.heldBase));
      reference->ClearUnowned();
      space->endOfVariables = int32_t(frame.heldBase + 1);
      frame.held = nullptr;
      *at = site + kScopeHeadOperands + kOpcodeWidth + kNewVariableUnitsPlace +
            kUnitWidth * uint32_t(space->GetName(0)->GetLength());
      return true;
    }
    if (!EmptyScopeAt(site) || space->openedAt != site || space->openedCode != m.image->GetCodeGeneration())
      return false;
    if (m.scopeScratch_.GetBuffer() == nullptr || m.scopeScratch_.GetCapacity() == 0) return false;
    const uint32_t after = site + kScopeHeadOperands, variable = after + kOpcodeWidth;
    if (size - site <= kScopeHeadOperands || code[after] != opNewVariable || size - variable < kNewVariableUnitsPlace ||
        code[variable + kStoragePlace] != storageFrame || code[variable + kKeyPlace] != qvtObjectReference)
      return false;
    uint32_t n = CodeU32(variable + kNewVariableNamePlace);
    const QVTWideString* name = space->GetName(0);
    if (n == 0 || n > kShortName || n > (size - variable - kNewVariableUnitsPlace) / kUnitWidth ||
        uint32_t(name->GetLength()) != n || !m.OwnCallsKnown())
      return false;
    const uint8_t* units = code + variable + kNewVariableUnitsPlace;
    const char16_t* text = name->GetBuffer();
    for (uint32_t i = 0; i < n; ++i)
      if (text[i] != char16_t(units[2 * i] | units[2 * i + 1] << 8)) return false;
    auto* reference = static_cast<QVTReference*>(m.valueStack.elements.GetAt(frame.heldBase));
    reference->ClearUnowned();
    m.scopeScratch_.SetLength(0);
    space->flags = 0;
    space->handlerAddress = 0;
    space->tracedNames = 1;
    space->endOfVariables = int32_t(frame.heldBase + 1);
    space->mayHoldThis = IsThisName(name);
    frame.held = nullptr;
    frame.taken = space;
    frame.takenAt = *at;
    *at = variable + kNewVariableUnitsPlace + kUnitWidth * n;
    return true;
  }
  // The closing of an empty block's scope held back (a loop body without variables): the scope
  // LeaveEmptyBlock would close, with no flags, at the stack's top, opened under this code, the one
  // below it not marked as a caller's. Until the EnterScope that opened it comes again, only
  // sequences that stay below it run (ClearOfHeld); anything else closes it first (ReleaseHeld).
  // False (nothing done) for any other scope.
  bool HoldEmptyBlock(FusedFrame& frame) {
    QVTStack& stack = m.valueStack;
    uint32_t n = stack.nameSpaces.GetSize();
    if (n < 2 || !stack.HasSpareRoom()) return false;
    QVTNameSpace* space = stack.nameSpaces.GetAt(n - 1);
    const QVTNameSpace* below = stack.nameSpaces.GetAt(n - 2);
    if (space == nullptr || below == nullptr || space->GetSize() != 0 || space->keptNames.GetSize() != 0 ||
        space->keptSlots.GetSize() != 0 || space->base < 0 || stack.elements.GetSize() != uint32_t(space->base) ||
        space->flags != 0 || (below->flags & QVTNameSpace::kCallBoundary) != 0 ||
        space->openedAt == QVTNameSpace::kNoSite || space->openedCode == 0 ||
        space->openedCode != m.image->GetCodeGeneration())
      return false;
    frame.held = space;
    frame.heldEmpty = true;
    frame.heldBase = uint32_t(space->base);
    // Held again in the run that took it back: what the run found clear of it stands.
    if (space != frame.takenEmpty) {
      frame.heldFrom = frame.run;
      frame.run = ++m.fusedSequences_->runs;
    }
    return true;
  }
  // The EnterScope at *at opens the held empty block again: the one that opened it, which would
  // take its record back from the top of the spares where the closing would leave it, at the same
  // element count. The record is set as the closing and the opening leave it and *at is past the
  // EnterScope. False (nothing done) for anything else.
  bool TakeEmptyBlockBack(uint32_t* at, FusedFrame& frame) {
    QVTNameSpace* space = frame.held;
    uint32_t site = *at + kOpcodeWidth;
    if (!EmptyScopeAt(site) || space->openedAt != site || space->openedCode != m.image->GetCodeGeneration() ||
        m.valueStack.elements.GetSize() != frame.heldBase)
      return false;
    if (m.scopeScratch_.GetBuffer() == nullptr || m.scopeScratch_.GetCapacity() == 0) return false;
    m.scopeScratch_.SetLength(0);
    space->tracedNames = 0;
    space->mayHoldThis = false;
    frame.held = nullptr;
    frame.heldEmpty = false;
    frame.takenEmpty = space;
    *at = site + kScopeHeadOperands;
    return true;
  }
  // The instructions a loop runs between its sequences, as the run loop would run them one by one:
  // Jumps, and the handlers of the block scope's opening and closing and of a variable's creation
  // (the loop body's scope and the For-each's loop variable), and the statements of a member call
  // that RunMemberCallStatement makes on the translation. True when a Load follows at *ip and
  // the machine still runs the same code; the scopes and the stack may have changed, so the
  // sequences after it are settled in a new run. False, with the instruction pointer where the run
  // loop goes on, for anything else, after the first Load of a member-call statement that the
  // translation does not take (run by its handler), or when a handler failed (its error in *error,
  // or the operand fault set), after a bounded number of steps too.
  [[gnu::always_inline]] bool RunBetween(uint32_t* ip, FusedFrame& frame, const char** error) {
    uint32_t at = *ip;
    frame.selfKnown = false;
    for (int32_t steps = 0; steps < 8; ++steps) {
      if (at >= size) break;
      uint8_t opcode = code[at];
      if (opcode == opLoad) {
        // The statement of a member call (see RunFusedMemberCall) is taken in the run's stride: it
        // changes nothing but Integer values of members, neither the stack nor the scopes, so what
        // the run settled still holds after it. Only that shape, made on translations, is tried:
        // any other Load (the length test of a loop, k < a.GetLength(), among them) is the next
        // sequence's or the plain Load's.
        if (frame.held == nullptr && MemberCallWithLiteralAt(at + kOpcodeWidth) && m.TranslationsApply()) [[unlikely]] {
          m.instructionPointer = at + kOpcodeWidth;
          if (!RunMemberCallStatement(at, frame)) {
            // The general path from the first Load, as the run loop would take it.
            m.operandFault_ = false;
            *error = Load();
            return false;
          }
          at = m.instructionPointer;
          if (m.state.load(std::memory_order_relaxed) != qvtStateRunning) break;
          continue;
        }
        *ip = at;
        return true;
      }
      // With a scope held, a Jump or the opening that takes it back; anything else closes it first.
      if (frame.held != nullptr && opcode == opEnterScope && TakeHeldBack(&at, frame)) {
        // At the instruction after the NewVariable.
      } else if (frame.held != nullptr && opcode != opJump) {
        ReleaseHeld(frame);
        continue;
      } else if (opcode == opJump) {
        if (size - at - kOpcodeWidth < kWordWidth) break;
        at = at + kJumpLength + CodeU32(at + kOpcodeWidth + kJumpOffsetPlace);
      } else if (opcode == opEnterScope && EnterEmptyBlock(at, frame)) {
        at += kOpcodeWidth + kScopeHeadOperands;
      } else if (opcode == opLeaveScope && HoldEmptyBlock(frame)) {
        at += kOpcodeWidth;
      } else if (opcode == opLeaveScope && LeaveEmptyBlock(frame)) {
        at += kOpcodeWidth;
      } else if (opcode == opLeaveScope && HoldLeave(frame)) {
        at += kOpcodeWidth;
      } else if (opcode == opEnterScope || opcode == opLeaveScope || opcode == opNewVariable) {
        m.instructionPointer = at + kOpcodeWidth;
        m.operandFault_ = false;
        const char* result = opcode == opEnterScope   ? EnterScope()
                             : opcode == opLeaveScope ? LeaveScope()
                                                      : NewVariable();
        if (result != nullptr || m.operandFault_) {
          *error = result;
          return false;
        }
        // A handler that left the machine other than running, or changed its code, ends the run.
        if (m.image == nullptr || m.image->code != code || m.image->codeSize != size) return false;
        at = m.instructionPointer;
        NewRun(frame);
      } else {
        break;
      }
      if (m.state.load(std::memory_order_relaxed) != qvtStateRunning) break;
    }
    m.instructionPointer = at;
    return false;
  }
  // The top of the stack (as TopObject finds it above the innermost scope's base) when it is an
  // unbound Reference of exactly its class with no pending element; null for anything else.
  QVTReference* BindingDestination() const {
    const QVTElementArray& stack = m.valueStack.elements;
    const QVTNameSpace* innermost = m.valueStack.nameSpaces.Innermost();
    const uint32_t count = stack.GetSize();
    QVTObject* top = count > (innermost != nullptr ? uint32_t(innermost->base) : 0u) ? stack.GetAt(count - 1) : nullptr;
    if (top == nullptr || top->header.type != qvtObjectReference || typeid(*top) != typeid(QVTReference)) return nullptr;
    auto* destination = static_cast<QVTReference*>(top);
    return destination->target == nullptr && destination->container == nullptr ? destination : nullptr;
  }
  // The sequence at site decoded but did not settle: the Load runs as it is, and after failures in
  // a row the site is left to it for a number of visits that doubles with each further failure.
  bool NotSettled(FusedSequence& s, uint32_t site) {
    if (s.valid && s.site == site) {
      if (s.failures < kFusedFailuresBeforeSkip + 10) ++s.failures;
      if (s.failures >= kFusedFailuresBeforeSkip) {
        uint32_t wait = 8u << (s.failures - kFusedFailuresBeforeSkip);
        s.skipped = uint16_t(wait < kFusedMostSkipped ? wait : kFusedMostSkipped);
      }
    }
    return Unfused(site);
  }
  // The Load at site is to run as it is.
  bool Unfused(uint32_t site) {
    m.instructionPointer = site + kOpcodeWidth;
    return false;
  }

  // The member-call statement at site within a run of sequences: made again from what the run's
  // first call of it found while the run goes on (only sequences, which change Integer values and
  // String texts and neither the stack nor the scopes, and such calls, which change Integer members,
  // have run since: the slot holds the same structure with the same members), else as
  // RunFusedMemberCallAt makes it, noting what it found.
  bool RunMemberCallStatement(uint32_t site, FusedFrame& frame) {
    const uint32_t at = site + kOpcodeWidth;
    if (m.memberStatementRun_ == frame.run && m.memberStatementSite_ == site &&
        m.valueStack.elements.GetAt(m.memberStatementSlot_) == m.memberStatement_.object &&
        m.transfer.elements.GetSize() == 0) {
      const uint32_t call = at + kMemberCallAt;
      const uint32_t length = CodeU32(call + kOpcodeWidth + kCallNamePlace);
      const uint32_t end = length == kConstantStringMark ? call + kOpcodeWidth + kCallConstantOperands
                                                         : call + kOpcodeWidth + kCallUnitsPlace + kUnitWidth * length;
      m.instructionPointer = end;
      const char* result = nullptr;
      if (m.CallRememberedMemberAgain(m.memberStatement_, int32_t(CodeU32(at + kMemberCallValue)), &result)) return true;
      m.instructionPointer = at;
      m.memberStatementRun_ = 0;
      return false;
    }
    m.memberStatementRun_ = 0;
    if (!RunFusedMemberCallAt(at, &m.memberStatement_, &m.memberStatementSlot_)) return false;
    m.memberStatementRun_ = frame.run;
    m.memberStatementSite_ = site;
    return true;
  }
  [[gnu::noinline]] bool RunFusedMemberCallAt(const uint32_t at, QVTMemberCallMemo* memo = nullptr,
                                              uint32_t* memoSlot = nullptr) {
    constexpr uint32_t kArgument = kMemberCallArgument + kOpcodeWidth;  // the second Load's operands
    if (code[at + kStoragePlace] != storageFrame || code[at + kKeyPlace] != keyIndex ||
        code[at + kMemberCallArgument] != opLoad || code[at + kArgument + kStoragePlace] != storageImmediate ||
        code[at + kArgument + kKeyPlace] != immediateInteger ||
        CodeU32(at + kMemberCallAt + kOpcodeWidth + kCallCountPlace) != kObjectAndOneArgument)
      return false;
    const uint32_t call = at + kMemberCallAt;
    const uint32_t length = CodeU32(call + kOpcodeWidth + kCallNamePlace);
    const uint64_t end = length == kConstantStringMark
                             ? uint64_t(call) + kOpcodeWidth + kCallConstantOperands
                             : uint64_t(call) + kOpcodeWidth + kCallUnitsPlace + uint64_t(kUnitWidth) * length;
    // The call's own ClearTransfer would delete what the transfer array holds.
    if (end >= size || code[end] != opFreeObject || m.transfer.elements.GetSize() != 0) return false;
    // The variable as Load finds it by index; the Reference it would push reaches the structure.
    const int32_t index = int32_t(CodeU32(at + kLoadValuePlace));
    uint32_t firstScope;
    int32_t frameBase;
    m.valueStack.FindFrame(&firstScope, &frameBase);
    const int64_t slot = int64_t(frameBase) + index;
    if (index < 0 || slot >= int64_t(m.valueStack.elements.GetSize())) return false;
    QVTObject* element = m.valueStack.elements.GetAt(uint32_t(slot));
    if (element == nullptr || typeid(*element) != typeid(QVTStructure)) return false;
    m.instructionPointer = uint32_t(end);
    const char* result = nullptr;
    if (!m.CallRememberedMemberAtOnce(call, static_cast<QVTStructure*>(element), int32_t(CodeU32(at + kMemberCallValue)), &result,
                                      memo)) {
      m.instructionPointer = at;
      return false;
    }
    if (memoSlot != nullptr) *memoSlot = uint32_t(slot);
    // The result went with the FreeObject: nothing was pushed that could fail.
    return true;
  }

  // With the instruction pointer after the first Load: true when it was made so (*error the push's).
  [[gnu::always_inline]] bool IndexedElement(QVTObject* holder, bool immediate, uint32_t end, const char** error) {
    const uint32_t keySite = m.instructionPointer + kOpcodeWidth;
    QVTObject* array = BoundTarget(holder);
    if (typeid(*array) != typeid(QVTArray)) return false;
    int32_t key;
    if (immediate) {
      key = int32_t(CodeU32(keySite + kLoadValuePlace));
    } else {
      QVTObject* keyHolder;
      if (!FrameVariableAt(keySite, &keyHolder)) return false;
      const QVTObject* integer = BoundTarget(keyHolder);
      if (integer->header.type != qvtObjectInteger) return false;
      key = static_cast<const QVTInteger*>(integer)->value;
    }
    QVTElementArray& elements = static_cast<QVTArray*>(array)->elements;
    const void* slot = elements.SlotAt(uint32_t(key));
    // An inline value or a missing element given a plain Integer by the statement (a[i] := t,
    // a[i] := b[j]) takes the value in its slot: the Reference the statement stores through (bound to
    // the element, or pending for it) and frees again is never made.
    int32_t stored;
    uint32_t after;
    if ((slot == nullptr || QVTElementArray::IsIntegerSlot(slot)) && IntegerStoreAt(end + 1, &stored, &after) &&
        elements.SetIntegerAt(uint32_t(key), stored)) {
      m.instructionPointer = after;
      *error = nullptr;
      return true;
    }
    // An inline value otherwise read or given a new value through what stands for its Reference.
    if (QVTObject* standIn = InlineStandIn(static_cast<QVTArray*>(array), key, end + 1, m.TopObject())) {
      m.instructionPointer = end + 1;
      *error = Push(standIn);
      return true;
    }
    QVTObject* element = elements.GetAt(uint32_t(key));
    if (element == nullptr) return false;
    m.instructionPointer = end + kOpcodeWidth;
    *error = Push(m.MakeReference(element));
    return true;
  }
  // What stands for the Reference to the value at index of an Array (of exactly that class) that an
  // element reference would push with the code after it at `at` (below: the top object it would be
  // pushed on): a pool object of the value where only the value is read (ReadAsValueAt), a
  // Reference pending for the slot where a plain Store gives it a new value (StoredIntoAt: the
  // Store then keeps a plain value in the slot where the element's Move would leave that value, see
  // StoredInline, and anything else the pending Reference's Move stores as it would through the
  // element's own Reference). Null for any other slot or code, and when memory ran short.
  QVTObject* InlineStandIn(QVTArray* array, int32_t index, uint32_t at, QVTObject* below) {
    const void* slot = array->elements.SlotAt(uint32_t(index));
    if (!QVTElementArray::IsInlineSlot(slot)) return nullptr;
    if (ReadAsValueAt(at, below)) return ValueCopyOf(slot);
    if (!StoredIntoAt(at)) return nullptr;
    QVTObject* pending = m.NewObject(qvtObjectReference);
    if (pending != nullptr) static_cast<QVTReference*>(pending)->SetPendingElement(array, index);
    return pending;
  }
  // A pool object holding the value of a value slot; null when memory ran short.
  QVTObject* ValueCopyOf(const void* slot) {
    if (QVTElementArray::IsIntegerSlot(slot)) return m.NewIntegerObject(QVTElementArray::InlineValue(slot));
    if (QVTElementArray::IsRealSlot(slot)) {
      QVTObject* real = m.NewObject(qvtObjectReal);
      if (real != nullptr) static_cast<QVTReal*>(real)->value = QVTElementArray::RealValue(slot);
      return real;
    }
    char16_t shortUnits[QVTElementArray::kShortTextRoom];
    const char16_t* units;
    const uint32_t count = QVTElementArray::TextUnits(slot, shortUnits, &units);
    QVTObject* text = m.NewObject(qvtObjectString);
    if (text != nullptr && !SetStringValueText(text, units, count)) {
      m.DeleteObject(text);
      return nullptr;
    }
    return text;
  }
  // The same for the element reference of the general path, with container (a Reference bound to the
  // Array) on the stack and the code after it at the instruction pointer.
  QVTObject* ElementStandIn(QVTObject* container, int32_t index, QVTObject* below) {
    if (container->header.type != qvtObjectReference || typeid(*container) != typeid(QVTReference)) return nullptr;
    QVTObject* array = static_cast<QVTReference*>(container)->target;
    if (array == nullptr || typeid(*array) != typeid(QVTArray)) return nullptr;
    return InlineStandIn(static_cast<QVTArray*>(array), index, m.instructionPointer, below);
  }
  // A plain Store (followed by its FreeObject) of an Integer, a Real or a String into the slot a
  // pending Reference of exactly that class waits for in an Array (of exactly that class) that holds
  // no object there: the value goes into the slot where the Reference's Move would leave it there
  // (see StoredValue), and the source goes back to the pool. The Reference stays for the
  // FreeObject. False, nothing done, for anything else.
  bool StoredInline(QVTObject* destination, QVTObject* source) {
    if (destination->header.type != qvtObjectReference || typeid(*destination) != typeid(QVTReference)) return false;
    auto* pending = static_cast<QVTReference*>(destination);
    QVTObject* holder = pending->container;
    if (pending->target != nullptr || pending->ownedObject != nullptr || holder == nullptr ||
        typeid(*holder) != typeid(QVTArray) || NextOpcode() != opFreeObject)
      return false;
    QVTElementArray& elements = static_cast<QVTArray*>(holder)->elements;
    const void* slot = elements.SlotAt(uint32_t(pending->key));
    if (slot != nullptr && !QVTElementArray::IsInlineSlot(slot)) return false;
    // The source: a Reference bound to a value, or a value no-one else reaches.
    QVTObject* value = BoundTarget(source);
    if (value == source ? !PlainValue(source) : typeid(*source) != typeid(QVTReference)) return false;
    void* stored = StoredValue(slot, value);
    if (stored == nullptr || !elements.SetValueAt(uint32_t(pending->key), stored)) return false;
    m.DeleteObject(source);
    return true;
  }
  // What a slot holds once the value (exactly an Integer, a Real or a String) is stored into it: an
  // empty slot takes the value as the new element's, an Integer's slot an Integer, a Real's slot an
  // Integer or a Real as the Real's Move reads it, a text's slot a text. Null for anything else
  // (the element's Move converts, or the value needs an object), and when memory ran short.
  static void* StoredValue(const void* slot, const QVTObject* value) {
    const std::type_info& type = typeid(*value);
    if (type == typeid(QVTInteger)) {
      const int32_t integer = static_cast<const QVTInteger*>(value)->value;
      if (slot == nullptr || QVTElementArray::IsIntegerSlot(slot)) return QVTElementArray::InlineSlot(integer);
      void* real;
      if (QVTElementArray::IsRealSlot(slot) && QVTElementArray::RealSlot(double(integer), &real)) return real;
      return nullptr;
    }
    if (type == typeid(QVTReal)) {
      void* real;
      if ((slot == nullptr || QVTElementArray::IsRealSlot(slot)) &&
          QVTElementArray::RealSlot(static_cast<const QVTReal*>(value)->value, &real))
        return real;
      return nullptr;
    }
    if (type == typeid(QVTString) && (slot == nullptr || QVTElementArray::IsTextSlot(slot))) {
      const EStringBase<char16_t>& text = GetStringValueText(value);
      return QVTElementArray::TextSlot(text.GetBuffer(), text.GetLength());
    }
    return nullptr;
  }
  static bool PlainValue(const QVTObject* object) {
    return object->header.referrerHead == nullptr && object->header.replacement == nullptr &&
           object->header.pluginRecord == nullptr;
  }
  // A Load of a number immediate or of a variable (by index or by an inline name) at `at` (its
  // opcode): the position after it, 0 for any other instruction.
  uint32_t VariableLoadEnd(uint32_t at) const {
    if (at >= size || code[at] != opLoad) return 0;
    QVTOperandReader r{code, size, at + kOpcodeWidth};
    uint8_t storage, key;
    if (!r.Byte(&storage) || !r.Byte(&key)) return 0;
    if (storage == storageImmediate) {
      int32_t word;
      double real;
      if (key == immediateInteger) return r.I32(&word) ? r.at : 0;
      return key == immediateReal && r.F64(&real) ? r.at : 0;
    }
    if (storage != storageFrame && storage != storageGlobal && storage != storageData && storage != storageThis) return 0;
    if (key == keyIndex) {
      int32_t index;
      return r.I32(&index) ? r.at : 0;
    }
    QVTStringOperandBytes name;
    return key == keyString && r.String(&name) && !name.constant ? r.at : 0;
  }
  // A Load of an Integer immediate or of a frame variable by index at `at` (its opcode): the
  // position after it, 0 for any other instruction.
  uint32_t SimpleLoadEnd(uint32_t at) const {
    if (at >= size || code[at] != opLoad) return 0;
    QVTOperandReader r{code, size, at + kOpcodeWidth};
    uint8_t storage, key;
    int32_t word;
    if (!r.Byte(&storage) || !r.Byte(&key)) return 0;
    const bool simple = (storage == storageFrame && key == keyIndex) || (storage == storageImmediate && key == immediateInteger);
    return simple && r.I32(&word) ? r.at : 0;
  }
  // The Integer value the simple Load at `at` gives: its immediate, or a frame variable's Integer
  // (of exactly that class, reached directly or through the Reference the variable is).
  bool SimpleLoadInteger(uint32_t at, int32_t* value) {
    if (code[at + kOpcodeWidth + kStoragePlace] == storageImmediate) {
      *value = int32_t(CodeU32(at + kOpcodeWidth + kLoadValuePlace));
      return true;
    }
    QVTObject* holder;
    if (!FrameVariableAt(at + kOpcodeWidth, &holder)) return false;
    const QVTObject* integer = BoundTarget(holder);
    if (integer->header.type != qvtObjectInteger || typeid(*integer) != typeid(QVTInteger)) return false;
    *value = static_cast<const QVTInteger*>(integer)->value;
    return true;
  }
  // A plain Store of an Integer followed by its FreeObject at `at`: the value from a simple Load, or
  // from an existing Integer element of an Array frame variable under a simple key (b[j]), and the
  // position after the FreeObject. False for anything else (the general path's).
  bool IntegerStoreAt(uint32_t at, int32_t* value, uint32_t* after) {
    uint32_t next = SimpleLoadEnd(at);
    if (next == 0) return false;
    uint32_t store = next;
    if (code[at + kOpcodeWidth + kStoragePlace] == storageFrame && SimpleLoadEnd(next) != 0 && SimpleLoadEnd(next) < size &&
        code[SimpleLoadEnd(next)] == opIndirectElementReference) {
      // An element of an Array variable read as the value.
      store = SimpleLoadEnd(next) + 1;
      QVTObject* holder;
      int32_t key;
      if (!PlainStoreAt(store) || !FrameVariableAt(at + kOpcodeWidth, &holder)) return false;
      QVTObject* array = BoundTarget(holder);
      if (array->header.type != qvtObjectArray || typeid(*array) != typeid(QVTArray) || !SimpleLoadInteger(next, &key))
        return false;
      if (!static_cast<QVTArray*>(array)->elements.IntegerAt(uint32_t(key), value)) return false;
    } else if (!PlainStoreAt(store) || !SimpleLoadInteger(at, value)) {
      return false;
    }
    *after = store + 3;
    return true;
  }
  // Whether a plain Store and its FreeObject stand at `at`.
  bool PlainStoreAt(uint32_t at) const {
    return at < size && size - at >= 3 && code[at] == opStore && code[at + 1] == kStorePlain && code[at + 2] == opFreeObject;
  }
  // Whether the Reference to an element that an element reference ending before at pushes would
  // only be read for its value, so that a copy of the value may stand for it: the right operand of
  // the Compare that follows, or of the Operate that follows on a number or a text; the source of a
  // Store into an Integer, a Real or a String; or the left operand of a Compare or Operate whose right operand the code between
  // computes from Loads of variables and number immediates, element references and
  // operations, none of which changes a variable (Operate takes a copy of a Reference's target
  // there anyway). Each of these resolves the Reference and reads the Integer it reaches. top is
  // what will be the top object below the pushed one.
  bool ReadAsValueAt(uint32_t at, QVTObject* top) {
    if (at >= size) return false;
    const uint8_t next = code[at];
    if (next == opCompare) return true;
    if (next == opOperate || next == opStore) {
      QVTObject* value = top != nullptr ? BoundTarget(top) : nullptr;
      if (value == nullptr || (top != value && typeid(*top) != typeid(QVTReference))) return false;
      // Each of these reads its operand's value, whatever the operand is.
      return typeid(*value) == typeid(QVTInteger) || typeid(*value) == typeid(QVTReal) ||
             typeid(*value) == typeid(QVTString);
    }
    const uint32_t user = OperandUser(at);
    return user != 0 && (code[user] == opOperate || code[user] == opCompare);
  }
  // Whether the element reference ending before at pushes the destination of a plain Store whose
  // source the code between computes as OperandUser allows, and which its FreeObject then drops.
  bool StoredIntoAt(uint32_t at) {
    const uint32_t user = OperandUser(at);
    return user != 0 && code[user] == opStore && size - user >= 3 && code[user + 1] == kStorePlain &&
           code[user + 2] == opFreeObject;
  }
  // The position of the instruction that takes the object pushed just before at as its left operand
  // (destination), one more object having been pushed above it by what lies between: Loads of
  // variables and number immediates, element references and operations only, none of which changes
  // a variable. 0 when anything else comes first. The answer for a site stands while its code does.
  uint32_t OperandUser(uint32_t at) {
    if (m.fusedSequences_ == nullptr) {
      m.fusedSequences_.reset(new QVTContext::FusedSequenceTable);
      if (m.fusedSequences_ == nullptr) return ScanOperandUser(at);
    }
    const uint64_t generation = m.image->GetCodeGeneration();
    OperandUserSlot& kept = m.fusedSequences_->users[at & (kOperandUserSites - 1)];
    if (kept.at != at || kept.generation != generation) {
      kept.generation = generation;
      kept.at = at;
      kept.user = ScanOperandUser(at);
    }
    return kept.user;
  }
  uint32_t ScanOperandUser(uint32_t at) const {
    // The objects above the pushed one so far.
    int32_t depth = 0;
    for (uint32_t p = at, steps = 0; p < size && steps < kMostScannedForValue; ++steps) {
      switch (code[p]) {
        case opLoad:
          p = VariableLoadEnd(p);
          if (p == 0) return 0;
          ++depth;
          break;
        case opIndirectElementReference:
          if (depth < 2) return 0;
          --depth;
          ++p;
          break;
        case opOperate:
        case opCompare:
        case opStore:
          if (depth == 1) return p;
          if (depth < 2 || code[p] == opStore) return 0;
          --depth;
          p += 2;
          break;
        default: return 0;
      }
    }
    return 0;
  }
  // What a Reference made to the object is bound to: the target of a Reference that has one and
  // owns nothing, else the object itself.
  static QVTObject* BoundTarget(QVTObject* object) {
    if (object->header.type != qvtObjectReference) return object;
    auto* via = static_cast<QVTReference*>(object);
    return via->target != nullptr && via->ownedObject == nullptr ? via->target : object;
  }
  // The frame variable a Load whose operands start at site names as Load finds it (by index, or by
  // a short inline name through the stack's cache for the site); false when it is no such Load or
  // finds nothing.
  bool FrameVariableAt(uint32_t site, QVTObject** variable) {
    if (site >= size || size - site < kLoadWordOperands || code[site + kStoragePlace] != storageFrame) return false;
    if (code[site + kKeyPlace] == keyIndex) {
      int32_t value = int32_t(CodeU32(site + kLoadValuePlace));
      uint32_t firstScope;
      int32_t frameBase;
      m.valueStack.FindFrame(&firstScope, &frameBase);
      int64_t slot = int64_t(frameBase) + value;
      if (value < 0 || slot >= int64_t(m.valueStack.elements.GetSize())) return false;
      *variable = m.valueStack.elements.GetAt(uint32_t(slot));
      return *variable != nullptr;
    }
    if (code[site + kKeyPlace] != keyString) return false;
    char16_t name[kShortName];
    uint32_t n = 0, after;
    const uint32_t ip = m.instructionPointer;
    m.instructionPointer = site + kLoadValuePlace;
    bool shortName = InlineShortName(name, &n, &after);
    m.instructionPointer = ip;
    int32_t index;
    if (!shortName || m.valueStack.FindVariableAt(site, &index, name, n) != nullptr) return false;
    *variable = m.valueStack.GetElement(index);
    return *variable != nullptr;
  }

  // Compare with the ConditionalJump right after it (RunSteps only): the comparison as Compare does
  // it, its result tested at once instead of pushed as an Integer and popped again. False (nothing
  // done) when the jump's operands would run past the end of the code.
  [[gnu::always_inline]] bool CompareAndJump(const char** error) {
    uint32_t at = m.instructionPointer;
    // The operator byte, then the whole ConditionalJump.
    constexpr uint32_t kJumpAt = kByteOperandLength - kOpcodeWidth;
    if (size - at < kJumpAt + kConditionalJumpLength || code[at + kJumpAt] != opConditionalJump) return false;
    uint8_t op = code[at + kByteOperandPlace];
    m.instructionPointer = at + kJumpAt;
    int32_t result = 0;
    *error = CompareOperands(op, &result);
    if (*error != nullptr) return true;
    // A comparison that left the machine other than running, or changed its code, ends the step as
    // Compare would.
    if (m.state.load(std::memory_order_relaxed) != qvtStateRunning || m.image == nullptr || m.image->code != code ||
        m.image->codeSize != size) {
      *error = Push(m.NewIntegerObject(result));
      return true;
    }
    // The ConditionalJump on an Integer: taken when its sense matches the result's truth.
    uint32_t next = at + kJumpAt + kConditionalJumpLength;
    uint32_t target = next + CodeU32(at + kJumpAt + kOpcodeWidth + kConditionalOffsetPlace);
    m.instructionPointer = (code[at + kJumpAt + kOpcodeWidth + kConditionalSensePlace] != 0) == (result != 0) ? target : next;
    return true;
  }
};

bool InstructionSet::RunFusedAt(uint32_t site, const char** error) { return FusedRun(*this).RunFusedAt(site, error); }
bool InstructionSet::RunFusedMemberCallAt(uint32_t at) { return FusedRun(*this).RunFusedMemberCallAt(at); }
bool InstructionSet::IndexedElement(QVTObject* holder, bool immediate, uint32_t end, const char** error) {
  return FusedRun(*this).IndexedElement(holder, immediate, end, error);
}
bool InstructionSet::CompareAndJump(const char** error) { return FusedRun(*this).CompareAndJump(error); }
QVTObject* InstructionSet::ElementStandIn(QVTObject* container, int32_t index, QVTObject* below) {
  return FusedRun(*this).ElementStandIn(container, index, below);
}
bool InstructionSet::StoredInline(QVTObject* destination, QVTObject* source) {
  return FusedRun(*this).StoredInline(destination, source);
}
