// QVTContext: the script machine. It runs the code of one execution image an instruction at a time on
// the thread that calls it, against script objects: frames live on the value stack as name spaces,
// call arguments and thrown values travel in the transfer array, temporaries come from the pools.
// Other threads may only pause it, set its state, interrupt its waits or take its script lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "base/Object.h"
#include "base/String.h"
#include "platform/Handle.h"
#include "platform/Module.h"
#include "platform/Thread.h"
#include "script/machine/Array.h"
#include "script/machine/Containers.h"
#include "script/machine/Integer.h"
#include "script/machine/Reference.h"
#include "script/machine/Stack.h"
#include "script/machine/String.h"

class EPtrArray;
class PWBFile;
class QVTEnvironment;
class QVTExecutionImage;
class QVTFunctionEntry;
class QVTFunctionTier;
class QVTSiteCaches;
class QVTStructure;
class QVTInteger;
struct QVTDecodedInstruction;
class QVTObject;
class QVTElementArray;
class QVTWideString;
class UVOFileObject;
struct QVTContextInterface;

// Machine states.
enum QVTContextState : int32_t {
  qvtStateStopped = 0,
  qvtStateRunning = 1,
  qvtStatePauseRequested = 2,
};

// Wait results.
constexpr int32_t kWaitDone = 0;
constexpr int32_t kWaitInterrupted = 2;
constexpr int32_t kWaitTimeout = 4;

// The constructor of a script class of a higher library, registered at start (Window, Sprite, ...).
using QVTClassConstructor = QVTObject* (*)(QVTContext* ctx);
// Registers the constructor of one of the machine's script class names (exact); false for a name
// the machine does not publish. Null unregisters. A quiet class's objects are made and deleted
// with no effect beyond themselves (nothing opened, shown or told), so that code which only makes
// and drops one may be run again.
bool RegisterScriptClass(const char16_t* className, QVTClassConstructor constructor, bool quiet = false);
// Whether an object CreateObject makes for the type code and name (a basic type or a quiet script
// class, no structure) is made and deleted with no effect beyond itself.
bool IsQuietObjectType(int32_t type, const char16_t* typeName);
// Whether the name is one that CreateObject can only ever make a structure of, or nothing, while
// no one else makes objects: no basic type's and no script class's, whether or not its
// constructor has been registered.
bool IsStructureOnlyName(const char16_t* typeName);

// What the plug-in layer does for the machine: attach and detach the environment's modules, ask them
// for objects of unknown class names and call their plain exports. Installed at start; while none is
// installed the machine has no plug-ins.
// What a member call made on its translation found (the function, the structure, its members),
// kept by a caller that can tell nothing but Integer values changed since, to make the same call
// again without looking for them (QVTFunctionTier::CallMemberAgain).
struct QVTMemberCallMemo {
  static constexpr uint32_t kMembers = 16;
  const uint32_t* holder = nullptr;  // the function entry's address holder and the address it held
  uint32_t address = 0;
  int32_t index = -1;
  uint64_t epoch = 0;  // the tier's emptyings before the call
  uint64_t namesGeneration = 0;
  QVTStructure* object = nullptr;
  uint32_t memberCount = 0;
  uint32_t stored = 0;  // the members the function stores into, by bit
  QVTObject* members[kMembers];  // each of its member's type in the function's translation
};

struct QVTPluginHooks {
  // Attaches every module not yet attached (Initialize) / detaches every attached one (Reset).
  void (*attachAll)(QVTContext* ctx);
  void (*detachAll)(QVTContext* ctx);
  // The object a module makes for the class name, or null when none does.
  QVTObject* (*createObject)(QVTContext* ctx, const char16_t* className);
  // Calls the export of that name in the first module that has it with the transfer array as
  // arguments and pushes its result; *found false when no module exports the name. The call's error
  // text (a fault inside the export among them) or null.
  const char* (*callExport)(QVTContext* ctx, const char16_t* name, bool* found);
};
void SetPluginHooks(const QVTPluginHooks* hooks);

// A system function: runs on the arguments in the transfer array and pushes its own result.
using QVTSystemFunction = const char* (*)(QVTContext* ctx);
// The handler table in the order of the runtime's system-function name table; installed at start.
void SetSystemFunctionTable(const QVTSystemFunction* handlers, uint32_t count);
// The handler that plain calls take for system function index of the table now installed (null:
// none).
QVTSystemFunction InstalledSystemFunction(uint32_t index);

// Where the image answers "no constructor".
constexpr uint32_t kNoConstructor = 0xFFFFFFFFu;

class QVTContext : public UVOObject {
  UVO_DECLARE_CLASS(QVTContext)

 public:
  QVTContext();
  QVTContext(const QVTContext&) = delete;
  QVTContext& operator=(const QVTContext&) = delete;
  // The final result, the events and the lock, the plug-in face, the pooled objects, the transfer
  // array's elements and the stack.
  ~QVTContext() override;

  // Binds the image and empties the stack; with full also makes the events, attaches the plug-ins,
  // builds the data objects and the globals with their constructors and runs every module's code.
  virtual const char* Initialize(QVTExecutionImage* image, bool full);
  // Empties the stack and the transfer array; with detach also drops the globals and the plug-ins.
  virtual void Reset(bool detach);
  // Runs the code at address with copies of the arguments (References stay bound to their targets).
  virtual const char* Call(uint32_t address, EPtrArray* arguments);
  // The run loop: steps until the state leaves running, honouring pause requests; restores the
  // state it found, so nested runs return to the outer loop.
  virtual const char* Execute();
  // One instruction.
  virtual const char* Step();
  // An ANSI-named file through the environment (or a raw file without one); null when it won't open.
  virtual UVOFileObject* OpenFile(const char16_t* name, uint32_t flags);
  // Exchanges the state word and signals the state change; the old state.
  virtual int32_t SetState(int32_t state);
  // Waits for the handle (null: none) and, with flags bit 0, the interrupt event: kWaitDone,
  // kWaitInterrupted or kWaitTimeout.
  virtual int32_t Wait(platform::Handle handle, uint32_t timeoutMs, uint32_t flags);
  // Ends a Wait that includes the interrupt event.
  virtual int32_t Interrupt();
  // Records of a derived machine in a saved context; the base has none.
  virtual const char* SaveExtension(PWBFile* container);
  virtual const char* LoadExtension(PWBFile* container);
  // An object by type code and type name; *constructorAddress (when given) gets the structure
  // constructor to run, or kNoConstructor.
  virtual QVTObject* CreateObject(int32_t type, const char16_t* typeName, uint32_t* constructorAddress);
  // Whether CreateObject makes a structure of the name without asking anyone: no script class,
  // executable or plug-in may answer for it.
  bool MakesStructureAlone(const char16_t* typeName) const;
  // The part of it that can change while the machine runs: no executable maker of extended
  // objects and no plug-in that would be asked (see IsStructureOnlyName for the name's part).
  bool NobodyElseMakesObjects() const;
  // A script class, an extended object of the executable or a plug-in object by exact class name.
  virtual QVTObject* CreateClassObject(int32_t type, const char16_t* className, uint32_t* constructorAddress);
  // A plain call by name with the arguments already in the transfer array.
  virtual const char* CallFunction(const char16_t* name);

  // Calls from native code (a plug-in, a method) back into script code (NestedCalls.cpp). While the
  // machine runs, the code at address runs with copies of the arguments as a nested run that comes
  // back to where the running code stands: the return mark (the negated instruction pointer) is
  // pushed unless the caller pushed it already, the transfer array is kept for the running call, and
  // the function's result is left on the stack; after an error the stack is as it was. A stopped
  // machine runs it as Call does.
  const char* CallNested(uint32_t address, EPtrArray* arguments);
  // A plain call by name (as CallFunction resolves it) with copies of the given arguments, the
  // transfer array kept; an image function runs as CallNested runs it.
  const char* CallFunctionWith(const char16_t* name, QVTElementArray* arguments);
  // Appends to the transfer array a copy of each non-null argument: for a Reference a new one bound to
  // the same target, for anything else its Duplicate. Null, or the text of a copy that failed.
  const char* CopyToTransfer(EPtrArray* arguments);

  // 0 when the run loop is parked in a pause within the time, else 4.
  int32_t WaitForPause(uint32_t timeoutMs);
  // The script lock for other threads: 0 taken, 4 not taken within the time.
  int32_t Lock(uint32_t timeoutMs);
  int32_t Unlock();
  // Parks a running machine between two instructions and keeps the script lock: 0 parked, 1 the
  // machine is stopped, 4 not within the time. Resume ends one Suspend.
  int32_t Suspend(uint32_t timeoutMs);
  int32_t Resume();

  // Argument routines on a handler's argument list; element 0 is the object the method was called on,
  // so counts include it. maximum 0 means exactly minimum. Each follows References first; an
  // argument beyond the list, a null one or an unbound Reference reads as the default.
  static const char* VerifyArgumentCount(QVTElementArray* arguments, int32_t minimum, int32_t maximum);
  static const char* GetIntegerArgument(int32_t* value, QVTElementArray* arguments, int32_t index,
                                        int32_t defaultValue);
  static const char* GetRealArgument(double* value, QVTElementArray* arguments, int32_t index,
                                     double defaultValue);
  static const char* GetStringArgument(QVTWideString* text, QVTElementArray* arguments, int32_t index,
                                       const char16_t* defaultText);
  // The argument cast by the type name (CastByTypeName), or null.
  static QVTObject* GetObjectArgument(QVTElementArray* arguments, int32_t index, const char16_t* typeName);

  // The value stack takes the object over; null, or an error text when the stack cannot grow (the
  // object is then deleted).
  const char* PushObject(QVTObject* object) {
    if (valueStack.elements.Append(object) >= 0) return nullptr;
    return PushFailed(object);
  }
  // The top object, handed to the caller; null when the stack is empty or its top is the base of
  // the innermost name space.
  QVTObject* PopObject() { return valueStack.Pop(); }

  // Pool objects of type codes 1 to 6 (null for others), and their return to the pool (null allowed).
  QVTObject* NewObject(int32_t type) {
    if (type < 1 || type >= kPoolCount) return nullptr;
    QVTObjectPool& pool = pools[type];
    uint32_t occupied = pool.mask & 0xFFu;
    if (occupied == 0) {
      if (type == qvtObjectInteger || type == qvtObjectReference) {
        SpareObjects& spare = spares_[type == qvtObjectInteger];
        if (spare.count != 0) return spare.objects[--spare.count];
      }
      return NewPoolObject(type);
    }
    int32_t slot = __builtin_ctz(occupied);
    pool.mask &= ~(1u << slot);
    QVTObject* object = pool.objects[slot];
    pool.objects[slot] = nullptr;
    return object;
  }
  void DeleteObject(QVTObject* object) {
    // A plain Integer or Reference with room in its pool is cleared in place, as the general path
    // would: nothing refers to it and no replacement result is pending.
    if (object != nullptr && object->header.referrerHead == nullptr && object->header.replacement == nullptr) {
      int32_t type = object->header.type;
      if (type == qvtObjectInteger || type == qvtObjectReference) {
        QVTObjectPool& pool = pools[type];
        uint32_t free = ~pool.mask & 0xFFu;
        SpareObjects& spare = spares_[type == qvtObjectInteger];
        if ((free != 0 || spare.count < kSpareObjects) &&
            (type == qvtObjectInteger || static_cast<QVTReference*>(object)->ClearUnowned())) {
          if (type == qvtObjectInteger) static_cast<QVTInteger*>(object)->value = 0;
          if (free == 0) {
            // A full pool would delete it: kept cleared behind the pool for the next empty one.
            spare.objects[spare.count++] = object;
            return;
          }
          int32_t slot = __builtin_ctz(free);
          pool.objects[slot] = object;
          pool.mask |= 1u << slot;
          return;
        }
      }
    }
    DeleteAnyObject(object);
  }
  // DeleteObject for every object.
  void DeleteAnyObject(QVTObject* object);
  // A pool Reference bound to the object (unbound for null).
  QVTObject* NewReferenceTo(QVTObject* object) {
    QVTObject* r = NewObject(qvtObjectReference);
    if (r == nullptr || object == nullptr) return r;
    // Pooled and new References are clear, so binding a plain value is a link.
    if (object->header.type != qvtObjectReference)
      static_cast<QVTReference*>(r)->BindClear(object);
    else
      static_cast<QVTReference*>(r)->SetTarget(object, this);
    return r;
  }
  QVTObject* MakeReference(QVTObject* object) { return NewReferenceTo(object); }
  // A pool Integer holding the value.
  QVTObject* NewIntegerObject(int32_t value);

  // One object record: the type byte (255 for null), for type 0 the type name, then the object's data.
  const char* SaveObject(UVOFileObject* stream, QVTObject* object);
  const char* LoadObject(UVOFileObject* stream, QVTObject** object);

  // Unwinds to the innermost handler name space with the transfer array as the thrown values; null
  // when a handler took it, else "処理されない例外が投げられました。".
  const char* ThrowException();

  // True when the object lies on the value stack at or above the base of the current function's
  // outermost name space, as a slot or inside the contents of one.
  bool IsLocalObject(const QVTObject* object) const;
  // True when the object is a value-stack slot at index `from` or above, or lies inside the contents
  // (elements, members, an owned object) of such a slot: leaving those slots deletes it.
  bool LiesInStackFrom(const QVTObject* object, uint32_t from) const;
  // Leaves the innermost name space, its basic values going back to the pools.
  const char* LeaveNameSpace();
  // Leaves name spaces up to the one with the call-boundary flag and clears the flag there.
  const char* LeaveFunctionScopes();
  // Gives the innermost name space the call-boundary flag.
  void MarkCallBoundary();
  // LeaveNameSpace's body, inline where the machine leaves scopes in a row (Context.cpp).
  const char* LeaveInnermost();
  // Deletes every element of the transfer array, keeping its buffer for the next call.
  void ClearTransfer() {
    if (transfer.elements.GetSize() != 0) transfer.elements.SetSizeDeleting(0);
  }

  int32_t GetState() const { return state.load(std::memory_order_acquire); }

  static constexpr int32_t kPoolCount = 7;

  QVTEnvironment* environment = nullptr;
  platform::ModuleHandle moduleHandle = nullptr;
  QVTExecutionImage* image = nullptr;
  QVTStack valueStack;
  QVTArray transfer;
  uint32_t instructionPointer = 0;
  QVTObject* finalResult = nullptr;
  std::atomic<int32_t> state{qvtStateStopped};
  EString errorText;
  QVTContextInterface* pluginFace = nullptr;
  QVTString thisName;
  platform::Handle interruptEvent = nullptr;
  platform::Handle pausedEvent = nullptr;
  platform::Handle stateChangeEvent = nullptr;
  platform::Handle scriptLock = nullptr;
  std::atomic<int32_t> suspendCount{0};
  // The thread whose Suspend holds the machine parked (0: none), so that its Resume ends the suspend
  // before it lets the script lock go.
  std::atomic<platform::ThreadId> suspender{0};
  // Indexed by type code 0 to 6; type 0 stays empty.
  QVTObjectPool pools[kPoolCount];

 private:
  friend struct InstructionSet;
  friend struct FusedRun;
  // A new object of a basic type code when its pool is empty.
  QVTObject* NewPoolObject(int32_t type);
  // Plain Integers ([1]) and References ([0]) that a full pool would have deleted, cleared as the
  // pool clears them and handed out only when the pool is empty, in place of new ones: deep calls
  // then reuse their temporaries. The pools' slots and masks are as without them.
  static constexpr uint32_t kSpareObjects = 256;
  struct SpareObjects {
    uint32_t count = 0;
    QVTObject* objects[kSpareObjects];
  };
  SpareObjects spares_[2];
  // Deletes the object that could not be pushed; the error text.
  const char* PushFailed(QVTObject* object);
  void AttachPlugins();
  void DetachPlugins();
  // The object bound to "this" in the current frame, References followed; null when there is none.
  QVTObject* FindThis();
  // One instruction's handler (Instructions.cpp).
  const char* RunInstruction(uint8_t opcode);
  // Step after Step while each returns null and the state stays running (Instructions.cpp); the
  // first error text of a Step, else null.
  const char* RunSteps();
  // The end of Step once the handler has run: an operand fault, or the error raised as a script
  // exception.
  const char* FinishStep(const char* error);
  // The call of CallInstruction once the arguments are in the transfer array (Calls.cpp).
  const char* CallByKind(uint8_t kind, const char16_t* name);
  // The top object without popping it; null where PopObject gives null.
  QVTObject* TopObject();
  QVTNameSpace* InnermostNameSpace() const;
  // The image's constant String at index; null when the index names none.
  QVTString* ConstantString(uint32_t index) const;
  // errorText marked as a message text of the program.
  const char* ComposedError();
  // "変数参照：" + name + "\n" + message of error (no name for null).
  const char* ComposeVariableError(const EStringBase<char16_t>* name, const char* error);
  // head + name + "\n" + message of error.
  const char* ComposeMemberError(const char* head, const EStringBase<char16_t>& name, const char* error);
  // Runs a data or global constructor with a Reference to the object; *stop when Initialize must end
  // (an error, or the state left other than stopped) with the result.
  const char* RunConstructor(uint32_t address, QVTObject* object, bool* stop);
  QVTObject* CreateStructure(const char16_t* typeName, uint32_t* constructorAddress);
  // CreateObject's structure of the name made from what its look-ups found for the name last
  // (true, *made the structure or null when memory ran short), while that still holds; false when
  // the look-ups must be made.
  bool MakeRememberedStructure(const char16_t* typeName, uint32_t* constructorAddress, QVTObject** made);

 public:
  // A member a constructor declares in structure (QVTStructure::DeclareMember); what it declares
  // sizes the room of the next structure of the type made from the remembered look-ups.
  const char* DeclareStructureMember(QVTStructure* structure, const char16_t* name, QVTObject** member);

  // Exceptions and saved contexts (Exceptions.cpp, ContextFile.cpp) ---------------------------------
 public:
  // The machine state as a "Quorvel Script Context" container on a file opened for creation / for
  // reading: error text or null. A failed load leaves the machine as it was.
  virtual const char* SaveContext(UVOFileObject* file);
  virtual const char* LoadContext(UVOFileObject* file);

  // Marks the name spaces open when a nested run starts as out of reach of its exceptions: an error
  // that no handler of the nested run takes goes back to the native operation that started it. It
  // also counts the nested runs under way.
  class NestedRunFloor {
   public:
    NestedRunFloor(QVTContext* ctx, bool nested);
    ~NestedRunFloor();
    NestedRunFloor(const NestedRunFloor&) = delete;
    NestedRunFloor& operator=(const NestedRunFloor&) = delete;

   private:
    QVTContext* ctx_;
    uint32_t saved_;
    bool nested_;
  };
  // The most nested runs at once: each holds a native operation's share of the processor stack,
  // which a script that recurses through such operations would otherwise exhaust.
  static constexpr uint32_t kMaxNestedRuns = 200;

 private:
  // Name spaces below this index belong to the callers of the running nested run.
  uint32_t runFloor_ = 0;
  // The nested runs under way.
  uint32_t nestedRuns_ = 0;
  // -----------------------------------------------------------------------------------------------

  // Set when an operand runs past the end of the code; Step then fails without raising.
  bool operandFault_ = false;
  // Keys for lookups by index or by inline name, reused so lookups need no allocation.
  QVTInteger integerKey_;
  QVTString stringKey_;
  // Scratch texts of operands, their buffers reused.
  QVTWideString typeScratch_;
  QVTWideString nameScratch_;
  QVTWideString scopeScratch_;

  // Calls by name (Calls.cpp) ----------------------------------------------------------------------
  // CallByKind for the call instruction at site whose name is the n units at name (terminated there;
  // the general path reads it up to its first zero unit). Plain calls of image functions and member
  // calls of script structures find their function through the site's cache; everything else, and
  // whatever the cache cannot vouch for, goes through CallByKind.
  // With translatable (the run loop's call), the call may run on its function's translation.
  const char* CallNamed(uint32_t site, uint8_t kind, const char16_t* name, uint32_t n, bool translatable = false);
  // The image entry a call at the site resolved to: good while the image and the function tables'
  // generation are the ones it was found under, and only for a call whose name it still matches.
  struct CallSite {
    uint32_t site = 0xFFFFFFFFu;
    const QVTExecutionImage* image = nullptr;
    uint64_t generation = 0;
    QVTFunctionEntry* entry = nullptr;
    // The code generation under which the entry's function was found to have no translation (0:
    // not known to lack one).
    uint64_t untranslated = 0;
    // What a call from the site found of its function's EnterScope (InstructionSet::CallIntoKeptFrame),
    // good under the code generation frameCode (0: nothing found) for the call's constant name
    // frameName: the EnterScope's place, the position after its declarations, the length of its
    // inline scope name, and per parameter its type and the length of its inline name.
    static constexpr uint32_t kFrameParameters = 8;
    uint64_t frameCode = 0;
    const QVTString* frameName = nullptr;
    uint32_t frameAddress = 0;
    uint32_t frameEnd = 0;
    uint8_t frameCount = 0;
    uint8_t frameScopeUnits = 0;
    uint8_t frameTypes[kFrameParameters] = {};
    uint8_t frameNameUnits[kFrameParameters] = {};
  };
  static constexpr uint32_t kCallSites = 256;
  CallSite callSites_[kCallSites];
  // CallNamed's plain call through the site's entry when it still names the function: true with
  // *result the call's, false (nothing done) when the entry cannot vouch for the name. The name is
  // only compared, so it may be the image's constant itself.
  bool CallRememberedPlain(uint32_t site, const char16_t* name, uint32_t n, bool translatable, const char** result);
  // The site's slot when its entry still names the function called by the n units at name; null
  // when it cannot vouch for the name.
  CallSite* RememberedPlainSite(uint32_t site, const char16_t* name, uint32_t n);
  // CallNamed's plain call of a system function that the site resolved the same name to before,
  // made as CallFunction makes it, while no image function of the name, no other name table and no
  // other handler table may have come since: true with *result the call's, false (nothing done)
  // when the site cannot vouch for it. And CallFunction for the site, noting a system function it
  // resolves the name to (the n units at name, terminated there).
  bool CallRememberedSystem(uint32_t site, const char16_t* name, uint32_t n, const char** result);
  const char* CallFunctionAt(uint32_t site, const char16_t* name, uint32_t n);
  // Whether a call through the slot (of the run loop) would try the function's translation first.
  bool TriesTranslation(const CallSite& slot);
  // 1 when this machine is exactly QVTContext (its CallFunction is the one in Calls.cpp), 0 when it
  // is a derived one, -1 until first asked.
  int8_t ownCalls_ = -1;
  bool OwnCalls();
  // OwnCalls, inline once it is known.
  bool OwnCallsKnown() { return ownCalls_ > 0 || (ownCalls_ < 0 && OwnCalls()); }
  // A plain call to an image function entry's address, as CallFunction makes it.
  const char* EnterFunction(uint32_t address);
  // The member call of a script structure whose function lies at address, as its
  // CallMemberFunction makes it; false (nothing done) when the address is not a function's start.
  bool EnterMember(uint32_t address, const char** error);
  // The image entry with an address named prefix + infix + name (the given unit counts), from the
  // site's cache or the table; null when there is none, or when a part holds a zero unit or the name
  // is too long for the short way.
  QVTFunctionEntry* FindEntry(uint32_t site, const char16_t* prefix, uint32_t prefixLength, const char16_t* infix,
                              uint32_t infixLength, const char16_t* name, uint32_t n);
  // The failure text of a member call: typeName::name, " の呼び出し" and the message of error.
  const char* MemberCallError(const char16_t* typeName, const char16_t* name, const char* error);

  // What handlers found at code sites (SiteCaches.h); made on first use.
  static void DeleteSiteCaches(QVTSiteCaches* caches);
  std::unique_ptr<QVTSiteCaches, void (*)(QVTSiteCaches*)> siteCaches_{nullptr, &DeleteSiteCaches};
  QVTSiteCaches* SiteCaches() { return siteCaches_ != nullptr ? siteCaches_.get() : MakeSiteCaches(); }
  QVTSiteCaches* MakeSiteCaches();
  // The site's String literal while an instruction borrows it (SharedLiterals.cpp): DeleteObject
  // leaves it to the cache.
  const QVTObject* lentLiteral_ = nullptr;

  // The fused Integer sequences met at Load sites of the code, each decoded once and kept with the
  // code bytes it was decoded from (Instructions.cpp); made on first use.
  struct FusedSequenceTable;
  static void DeleteFusedSequences(FusedSequenceTable* table);
  std::unique_ptr<FusedSequenceTable, void (*)(FusedSequenceTable*)> fusedSequences_{nullptr, &DeleteFusedSequences};

  // Member calls and member access through "this" (Calls.cpp) -------------------------------------
 public:
  // FindThis for the instruction at site: the same answer, the variable found through the stack's
  // per-site look-up cache.
  QVTObject* FindThisAt(uint32_t site);

 private:
  // Per call site: a member name (short ones only) seen to be none of the Reference's own method
  // names, under that table and the method-name tables' generation.
  static constexpr uint32_t kMemberNameUnits = 32;
  struct MemberNameSite {
    uint32_t site = 0xFFFFFFFFu;
    uint32_t length = 0;
    const void* table = nullptr;
    uint64_t namesGeneration = 0;
    char16_t units[kMemberNameUnits];
  };
  MemberNameSite memberNameSites_[kCallSites];
  // Whether name (n units, no zero unit among them, terminated after them) is none of the
  // Reference's method names, from the site's memory or the table.
  bool NotReferenceMethod(uint32_t site, const char16_t* name, uint32_t n);

  // Member calls (kind 2) remembered per call site (Calls.cpp) -------------------------------------
 public:
  // The member call at site, its arguments in the transfer array, made as the site's memory says
  // when it still holds: true with *result the call's result; false, nothing done, for CallNamed.
  // With translatable (the run loop's call), a structure's member function may run on its
  // translation.
  bool CallRememberedMember(uint32_t site, uint8_t kind, const char** result, bool translatable = false);

 private:
  // What a member call at a site resolved to. It holds while the image and its code are the ones
  // it was seen in (so the name operand is the same), the method-name tables are unchanged and, for
  // a structure's function, the function tables too. Either a native method (the exact class of the
  // object called, reached directly or through a Reference, and its index) or a structure's member
  // function (the type name and the function's entry).
  struct MemberSite {
    uint32_t site = 0xFFFFFFFFu;
    uint32_t nameLength = 0;
    const QVTExecutionImage* image = nullptr;
    uint64_t codeGeneration = 0;
    uint64_t namesGeneration = 0;
    uint64_t functionGeneration = 0;
    const std::type_info* objectClass = nullptr;
    QVTFunctionEntry* entry = nullptr;
    int32_t index = -1;
    bool throughReference = false;
    bool arrayLength = false;
    uint32_t typeLength = 0;
    char16_t name[kMemberNameUnits + 1];
    char16_t typeName[kMemberNameUnits];
  };
  MemberSite memberSites_[kCallSites];
  // The native member call of CallByKind once the index is known: object is the one whose
  // CallMemberFunction the index is for (the target of a Reference at element 0, or element 0);
  // name is a site's remembered one (kMemberNameUnits + 1 units, terminated).
  const char* CallNativeMember(QVTObject* object, int32_t index, const char16_t* name);
  // For a kind 2 call that CallNamed hands to CallByKind: when the object is of a class whose
  // method look-up is its name table alone, the look-up made here, remembered for the site and the
  // call made; false (nothing done) otherwise.
  bool CallAndRememberNative(uint32_t site, const char16_t* name, uint32_t n, const char** result);
  void RememberStructureMember(uint32_t site, QVTFunctionEntry* entry, const char16_t* typeUnits, uint32_t typeLength,
                               const char16_t* name, uint32_t n);
  // Where FindThisAt found "this" for a site: the scope's depth from the innermost, the variable's
  // position in it and its slot in the scope's sorted names; trusted only after those are checked.
  struct ThisSite {
    uint32_t site = 0xFFFFFFFFu;
    uint32_t depth = 0;
    uint32_t position = 0;
    uint32_t sortedSlot = 0;
  };
  ThisSite thisSites_[kCallSites];
  // Empties the transfer array after a native call as ClearTransfer does, the plain Integers and
  // References that nothing refers to going back to the pools instead of the heap.
  void ReleaseTransfer();

  // Calls run on translations (FunctionTier.cpp) -------------------------------------------------
 public:
  // Whether the run loop may make plain calls of Integer functions on their translations, and Call
  // the calls made into the machine; off, every call takes the general path (tests compare the two).
  bool translatedCalls = true;
  // Whether the run loop may run its fused sequences (several instructions made at once where they
  // fit) and the handlers use what they found at a site before; off, every instruction runs on its
  // own handler and looks up afresh (tests compare the two).
  bool fastPaths = true;
  // Whether the function whose code starts at address is one the translation takes (translating it
  // when first asked), for tests.
  bool IsTranslatedFunction(uint32_t address);
  // The calls that ran on translations to their end since the machine was made, for tests.
  uint64_t TranslatedRunCount() const;

 private:
  friend class QVTFunctionTier;
  static void DeleteFunctionTier(QVTFunctionTier* tier);
  std::unique_ptr<QVTFunctionTier, void (*)(QVTFunctionTier*)> functionTier_{nullptr, &DeleteFunctionTier};
  QVTFunctionTier* Tier() { return functionTier_ != nullptr ? functionTier_.get() : MakeTier(); }
  QVTFunctionTier* MakeTier();
  // What every call on a translation needs of the machine: the switch on, a return address that the
  // general call would push as a position (not the end of a nested run), the machine's own class,
  // and the plain name "this", through which member functions find their members and by which a
  // translated frame, holding no "this", leaves the calls it makes plain.
  // (Not on a full stack: the general call fails there before the callee does anything.)
  bool TranslationsApply() {
    return translatedCalls && instructionPointer <= 0x7FFFFFFFu && OwnCallsKnown() &&
           thisName.header.type == qvtObjectString && IsThisName(&thisName.text) && !valueStack.IsFull();
  }
  // Whether the member site's memory of a structure's member function holds for a call at site of
  // a structure of that type (CallRememberedMember's tests but the transfer array's).
  bool RememberedStructureSite(const MemberSite& slot, uint32_t site, const QVTStructure* object);
  // The instruction at a position of the image's code, read as its handler reads it; false when its
  // operands run past the end of the code or the opcode is unknown (Instructions.cpp).
  bool DecodeInstruction(uint32_t at, QVTDecodedInstruction* out);
  // For CallNamed's plain call of the image function the site's slot holds, from the run loop (its
  // arguments in the transfer array): the call made on the function's translation; true with
  // *result the call's result, false (nothing done) for the general call.
  bool CallTranslated(CallSite* slot, const char** result);
  // Set by Call for the Execute that follows; CallOuterTranslated runs such a call on its
  // translation, leaving the machine as the general run to its Return would.
  bool outerCall_ = false;
  bool CallOuterTranslated();
  // For the member-call paths (kind 2), the arguments in the transfer array with the Reference to
  // object first: the call of the member function at address made on its translation; true with
  // *result the call's result, false (nothing done) for the general path.
  bool CallTranslatedMember(uint32_t address, QVTStructure* object, const char** result);
  // The member call at site of the structure with one Integer argument, as CallRememberedMember
  // would make it with a Reference to the structure and a plain Integer of that value in the transfer
  // array (which is empty), made on the translation while the site's memory holds; false (nothing
  // done) otherwise.
  // With memo, a call that ran notes what it found there.
  bool CallRememberedMemberAtOnce(uint32_t site, QVTStructure* object, int32_t argument, const char** result,
                                  QVTMemberCallMemo* memo = nullptr);

  // Member-call statements inside runs of fused sequences ------------------------------------------
  // The call noted in memo by CallRememberedMemberAtOnce made again with a new argument, for a run of
  // fused sequences that knows the site's memory, the structure and its members stand as they did
  // (nothing but Integer values and String texts changed since); false (nothing done) for the
  // general path.
  bool CallRememberedMemberAgain(const QVTMemberCallMemo& memo, int32_t argument, const char** result);
  // The member-call statement at memberStatementSite_ last made on its translation within the run
  // of fused sequences numbered memberStatementRun_ (run numbers are never taken twice), with the
  // stack slot of its structure and what the call found (InstructionSet::RunMemberCallStatement).
  uint64_t memberStatementRun_ = 0;
  uint32_t memberStatementSite_ = 0;
  uint32_t memberStatementSlot_ = 0;
  QVTMemberCallMemo memberStatement_;

  // Calls whose callee returns no value (CallReturns.cpp) ------------------------------------------
  // A call instruction that entered script code leaves its return address on top of the stack; the
  // mark at that slot says that this address (in this code) is the end of a call instruction, whose
  // caller takes a value from the stack when the call comes back. A Return of no value to such an
  // address gives the caller an Integer 0 in place of the value. A mark only ever holds the end of
  // a call, so one left by a frame that is gone can never mislead: it names another address.
  struct CallReturnMark {
    uint64_t generation = 0;  // the code generation it holds for
    uint32_t address = 0;
  };
  std::vector<CallReturnMark> callReturnMarks_;
  // Room for a mark at every slot below n (InstructionSet::NoteCallReturn sets them).
  void GrowCallReturnMarks(uint32_t n);
  // Whether the return address at the stack slot (just popped) was left by a call instruction.
  bool ReturnsToCall(uint32_t slot, int32_t address) const;
  // String variables of scopes that were left, kept with the buffers of their texts for the String
  // parameters of the calls that follow (InstructionSet::StringCopyThrough), where the pool would
  // free the text of each and the next parameter would allocate one again. Only plain Strings that
  // nothing refers to, with a buffer of a parameter's usual size, are kept; nobody else sees them.
  static constexpr uint32_t kKeptStrings = 8;
  static constexpr uint32_t kKeptStringUnits = 256;
  QVTString* keptStrings_[kKeptStrings] = {};
  uint32_t keptStringCount_ = 0;
  // Keeps the String at the stack slot, leaving its scope, in keptStrings_ where it may be kept.
  void KeepString(uint32_t slot);
  // The positions where the call instructions of the code end, in order.
  void FindCallEnds(std::vector<uint32_t>* ends) const;
  // Marks the return addresses of the calls open on a stack just loaded, which came without them.
  void NoteLoadedCallReturns();
};

// The truth of a condition: kTruthTrue, kTruthFalse, or kTruthNoCondition when it cannot be tested. An
// Integer is true when not 0, a String when not empty, a File when it is at its end; References are
// followed.
constexpr int32_t kTruthTrue = 0;
constexpr int32_t kTruthFalse = 6;
constexpr int32_t kTruthNoCondition = 3;
int32_t TestObjectTruth(QVTObject* object);

// Whether a runtime File object is at its end: 1 at the end, 0 before it, -1 not a File. Registered by
// the runtime's File class; while none is, no object is a File.
using QVTFileEndTester = int32_t (*)(QVTObject* object);
void SetFileEndTester(QVTFileEndTester tester);
