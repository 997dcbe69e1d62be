#include "script/machine/FunctionTier.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "base/ErrorCode.h"
#include "base/GlobalAllocator.h"
#include "base/Heap.h"
#include "base/StringFormat.h"
#include "script/machine/Array.h"
#include "script/machine/Context.h"
#include "script/machine/ExecutionImage.h"
#include "script/machine/Hash.h"
#include "script/machine/Integer.h"
#include "script/machine/MethodBinding.h"
#include "script/machine/MethodNames.h"
#include "script/machine/Opcodes.h"
#include "script/machine/Real.h"
#include "script/machine/Reference.h"
#include "script/machine/SiteCaches.h"
#include "script/machine/String.h"
#include "script/machine/Structure.h"
#include "script/machine/SystemFunctions.h"
#include "script/machine/ValueMethods.h"
#include "script/machine/ValueTypes.h"

namespace {

// The kind of the instruction at next when it is a ReturnInstruction; false when it is none.
bool ReturnKindAt(const uint8_t* code, uint32_t size, uint32_t next, uint8_t* kind) {
  QVTOperandReader r{code, size, next};
  uint8_t opcode;
  return r.Byte(&opcode) && opcode == opReturnInstruction && r.Byte(kind);
}

// Whether the instruction at next is a ReturnInstruction of any kind but kReturnValue (a Return
// without a value, a tail call's, a Throw's), which makes the call before it no call of its own.
bool ReturnOtherThanValueAt(const uint8_t* code, uint32_t size, uint32_t next) {
  uint8_t kind;
  return ReturnKindAt(code, size, next, &kind) && kind != kReturnValue;
}

// The register form. Registers are the frame's variables (a slot per variable, numbered as the
// frame's stack positions) and above them the temporaries of the expression stack.
enum TierCode : uint8_t {
  tierConst,      // r[d] = a
  tierMove,       // r[d] = r[a], an Integer (moves and returns keep to the width of their type, so
                  // that a read never spans a narrower write)
  tierAdd,        // r[d] = r[a] + r[b], wrapping
  tierSubtract,   // r[d] = r[a] - r[b], wrapping
  tierAddI,       // r[d] = r[a] + b
  tierSubtractI,  // r[d] = r[a] - b
  tierOperate,    // r[d] = r[a] sub r[b] by Integer's arithmetic; a failure is raised as the general
                  // path raises it, to a handler of the run (target 0) or dropping the run
  tierOperateI,   // the same with the immediate b
  tierCompare,    // r[d] = r[a] sub r[b] as a script boolean
  tierCompareI,
  tierUnary,      // r[d] = sub r[a]
  // Six codes each, by comparison code: on by target ops when r[a] compares so with r[b] (or b).
  // A step back of any conditional branch counts towards the state check, as a Jump's does.
  tierBranch,
  tierBranchI = tierBranch + 6,
  tierTestTrue = tierBranchI + 6,  // on by target ops when r[a] is not 0
  tierTestFalse,                   // ... when it is 0
  tierJump,       // on by target ops (a step back counts towards the state check)
  tierCall,       // the function target (while the holder has address a) on the arguments from
                  // r[d]; its result in r[d]. The newest b Arrays and sub objects of the run were
                  // made for the callee's parameters: they go when its frame returns.
  tierReturn,     // the result r[a]; target: the code position after the Return
  tierReturnI,    // the result a
  tierRealReturn, // the result r[a], a Real
  // The frame's own Arrays, by the place their variable's register holds.
  tierArrayNew,      // r[d] = the place of a new empty Array
  tierArrayDrop,     // the Array at r[a], the newest, goes
  tierArrayAppend,   // r[b] appended to the Array at r[a]
  tierArrayAppendI,  // b appended
  tierArrayLength,   // r[d] = the length of the Array at r[a]
  tierArrayElement,  // r[d] = r[b] when it is the index of an element of the Array at r[a]; else the run is dropped
  tierArrayRead,     // r[d] = the element r[b] of the Array at r[a]
  // The same for Arrays of Reals and of texts.
  tierArrayAppendReal,
  tierArrayAppendText,  // t[b] appended
  tierArrayReadReal,
  tierArrayReadText,    // t[d] = the element r[b]
  // Reals, by Real's arithmetic (sub: + - * /) and comparisons.
  tierRealConst,     // r[d] = real
  tierRealOperate,   // r[d] = r[a] sub r[b]
  tierRealOperateI,  // r[d] = r[a] sub real
  tierRealNegate,    // r[d] = -r[a]
  tierRealMove,      // r[d] = r[a]
  tierToReal,        // r[d] = the Integer r[a] as a Real
  tierToInteger,     // r[d] = the Real r[a] as an Integer, as an Integer takes a Real
  tierRealCompare,   // r[d] = r[a] sub r[b] as a script boolean
  tierRealCompareI,  // the same with real
  tierRealBranch,    // on by target ops when r[a] sub r[b] holds as d says (1 true, 0 false)
  tierRealBranchI,   // the same with real
  tierDrop,          // the run is dropped: the general path makes the call (a Throw)
  // Texts of String registers (t[x] the text of register x), as String's Move, add and comparisons.
  tierTextConst,      // t[d] = the function's text a
  tierTextClear,      // t[d] = the empty text
  tierTextMove,       // t[d] = t[a]
  tierTextAppend,     // t[d] = t[a] joined with t[b]
  tierTextLength,     // r[d] = the length of t[a]
  tierTextCompare,    // r[d] = t[a] sub t[b] as a script boolean
  tierTextBranch,     // on by target ops when t[a] sub t[b] holds as d says (1 true, 0 false)
  tierTextOfInteger,  // t[d] = the Integer r[a] in decimal
  tierTextOfReal,     // t[d] = the Real r[a] in fixed point (sub kCarriedTagged: r[a] as its tag's type)
  tierTextReturn,     // the result t[a]; target: the code position after the Return
  // Objects of the machine's own quiet classes held by a frame's variables, by the place their
  // variable's register holds among the run's objects.
  tierObjectNew,   // r[d] = the place of a new object of type b (text: its type name), as its declaration makes it
  tierObjectDrop,  // the object at r[a], the newest, is deleted
  // Elements of a run's Hash at r[a], through the Hash's own code: r[d] = the position of the
  // element of the key r[b] (sub 1: the text t[b], or with target the literal text, the function's
  // text target - 1, which t[b] is given only for the op's general code) as the element's look-up
  // gives it; the element's
  // Integer into r[d] (sub 1: its Real, sub 2: its text into t[d], sub 3: a Real from an Integer or
  // a Real); the value r[d] (target: 0 an Integer, 1 a Real, 2 the text t[d]) stored into
  // the element as a Store by operator sub makes it. Anything else drops the run.
  tierHashElement,
  tierHashRead,
  tierHashStore,
  // r[d] = the Integer result of the Hash's method (target: its index in the low byte, with the
  // Reals among its sub arguments r[b].. by bit from bit 8 on, the texts from bit 16 on and the
  // run's structures, by their places, from bit 24 on; the others Integers).
  tierHashMethod,
  // The Array at r[a] takes the elements of the Array at r[b], the newest, which goes (an Array
  // literal stored into its variable).
  tierArrayTake,
  // A structure of the run: r[d] = the place of a new one made by the function's construction b
  // (text: its type name); the member function target called on the one at r[a] (while the holder
  // has its address) with the arguments from r[b] (sub of them), its result in r[d].
  tierStructureNew,
  tierStructureCall,
  // Elements of the frames' Arrays by index: read, dropping the run when r[b] names none (the general
  // path then fails where it reads a missing element); and stored, r[d] (t[d]) becoming element r[b]
  // of the Array at r[a] as the element's Move takes it, an index equal to the length appending it
  // when sub is not 0 (the value of the elements' type, which becomes the new element as it is),
  // any other index out of range dropping the run.
  tierArrayGet,
  tierArrayGetReal,
  tierArrayGetText,   // t[d] = the element r[b]
  tierArrayStore,
  tierArrayStoreReal,
  tierArrayStoreText,
  tierReturnNone,  // no result; target: the code position after the Return
  // Exceptions that a run throws and catches itself. Thrown values and Catch parameters are typed
  // by two bits each (kThrownInteger, kThrownReal, kThrownText), the first in the lowest.
  tierTryEnter,  // the Try of id a opens its handler in this frame: a throw lands on by target ops
  tierTryLeave,  // the Try of id a is left: its handler goes, unless a throw has taken it
  tierThrow,     // the a values from r[d] (their types in b) thrown to the innermost handler
  tierCatch,     // the values thrown taken by the a parameters from r[d] (their types in b)
  // Integer's multiply, divide and remainder by an immediate b that is neither 0 nor -1 (where
  // they cannot fail nor overflow the division), as Integer's arithmetic gives them.
  tierMultiplyI,
  tierDivideI,
  tierRemainderI,
  // Arrays of a run whose elements are structures, each the Array's own. A copy of the run's
  // structure at r[b], made as an Array's append copies it, appended to the Array at r[a]; an
  // Integer (sub 0), Real (sub 1) or String (sub 2, its text t[d]) member, of the name text, of element r[b] of the Array at r[a]
  // read into r[d], or given the value r[d] of its type; the member function target called on element
  // r[d] of the Array at r[a] (while the holder has its address), with the arguments from r[b] (sub
  // of them), its result in r[d]. An element or member that is not there, or not of its type, drops
  // the run.
  tierArrayAppendStructure,
  tierElementMemberRead,
  tierElementMemberWrite,
  tierElementCall,
  // A method of an Integer, a Real or a String that only gives a value (ValueMethods.h), run by its
  // own computation: r[d] (t[d]) = the method on r[a] (t[a]) with the sub arguments from r[b] (t[b]),
  // each of the kind the method takes.
  tierValueMethod,
  // A text read as a number, as an Integer's or a Real's Move reads a String: r[d] = t[a].
  tierIntegerOfText,
  tierRealOfText,
  // tierTextBranch and tierTextCompare with the function's text b (text) in place of t[b]. Once
  // translated, the branch's b tells where an equality goes when t[a] shares a constant: 1 on when
  // it is that constant, 0 on when it is another, -1 for an order, which the units decide.
  tierTextBranchConstant,
  tierTextCompareConstant,
  tierTextTake,  // t[d] = t[a], the text of a temporary that nothing reads again (t[a] left any text)
  // The run's structure at r[d] given element r[b] of the Array at r[a] by its own Move, as a Store
  // of the element into its variable gives it.
  tierStructureAssign,
  // Element r[b] of the Array of structures at r[a] put among the run's objects for the call made
  // next, as a Reference parameter binds to it (r[d] its place): borrowed, not deleted, when the
  // callee's frame lets go of its objects. An index that names no structure drops the run.
  tierStructureBorrow,
  // A copy of element r[b] of the Array of structures at r[d], made as an Array's append copies
  // it, appended to the Array at r[a] (which may be the same). An index that names no structure
  // drops the run.
  tierArrayAppendElement,
  // The Integer member, of the name text, of the structure held by element r[b] of the run's Hash
  // (or structure) at r[a]: read into r[d], or given the Integer r[d]. An element that holds no
  // structure, or a member that is missing or no plain Integer, drops the run.
  tierHashMemberRead,
  tierHashMemberWrite,
  // The run's structure (or Hash) at r[d] stored into element r[b] of the run's Hash (or structure)
  // at r[a], by a Reference to the element (or one pending on it) moving a Reference to the object.
  tierElementTakeStructure,
  // String's operators on texts of registers: t[d] = t[a] repeated r[b] times (reversed for a
  // negative count), t[d] = t[a] reversed, and r[d] = whether t[a] is empty, as a script boolean.
  tierTextRepeat,
  tierTextReverse,
  tierTextNot,
  // The member of the structure that a member of the run's structure at r[a] holds (or a member of
  // a structure such a one holds, and so on), by the names of op.path (sub 0 an Integer, 1 a
  // Real, 2 a String, its text t[d]): read into r[d], or given r[d]. A member that holds no
  // structure, or the last one missing or of another type, drops the run.
  tierNestedMemberRead,
  tierNestedMemberWrite,
  // A copy of the run's Array of Integers at r[b] appended to its Array of Arrays at r[a].
  tierRowsAppend,
  // Element r[b] of element r[a] of an Array of Arrays: its two indices put in r[d] (the outer in
  // r[d].i, the inner beside it).
  tierRowsIndex,
  // The element whose indices r[b] holds of the Array of Arrays at r[a]: read into r[d], or given
  // r[d] (sub 1: a value of the element's own type, which past the last element is appended).
  // Indices outside the Arrays drop the run.
  tierRowsGet,
  tierRowsStore,
  // The length of element r[b] of the Array of Arrays at r[a], into r[d].
  tierRowsLength,
  // tierNestedMemberRead and Write on the structure element r[b] of the run's Array at r[a].
  tierElementNestedRead,
  tierElementNestedWrite,
  // The Array that the member of the name text holds in a run's structure: the run's structure at
  // r[b].i (sub 0), or the structure element r[b].i of the run's Array at r[a] (sub 1). Its Integer
  // element at the index beside r[b].i (tierRowsIndex) read into r[d], or given r[d]; r[d] appended
  // to it; its length into r[d]. An element that is no plain Integer, an index outside it or a
  // member that is no Array drops the run.
  tierMemberArrayGet,
  tierMemberArraySet,
  tierMemberArrayAppend,
  tierMemberArrayLength,
  // The same on an Array member of Reals or of texts: its Real element at the index beside r[b].i
  // read into r[d].f, or given it as the element's Move takes a Real; its text element read into
  // t[d], or given it; r[d].f or t[d] appended as the Store's add appends a value. An element of
  // another type drops the run.
  tierMemberArrayRealGet,
  tierMemberArrayRealSet,
  tierMemberArrayRealAppend,
  tierMemberArrayTextGet,
  tierMemberArrayTextSet,
  tierMemberArrayTextAppend,
  // A copy of the run's structure at r[d], made as the Array's add copies a structure it is given
  // through a Reference, appended to an Array member of "this" (named as tierMemberArrayGet's).
  // A copy that cannot be made drops the run.
  tierMemberArrayStructureAppend,
  // The Integer (sub 0), Real (sub 1) or String (sub 2) member, of the name text, of the structure
  // element of an Array member of "this" that r[b] names as tierMemberArrayGet's does, read into
  // r[d] (t[d]) or given it by its Move, as the structure's own look-up finds it from where it
  // stood last. An element that is no plain structure, or a member that is missing or of another
  // type, drops the run.
  tierThisElementMemberRead,
  tierThisElementMemberWrite,
  // The run's Array at r[d] (of Integers, the newest) made a machine Array and stored into element
  // r[b] of the run's Hash at r[a] as a Store of an Array literal does; the run's Array dropped.
  tierHashTakeArray,
  // The Integer element, at the index beside r[b].i (tierRowsIndex), of the Array that element
  // r[b].i of the run's Hash at r[a] holds (or the Integer member at that position of the Hash it
  // holds): read into r[d], or given r[d]. The length of that Array (or of the text or the Hash it
  // holds) into r[d]. Anything else drops the run.
  tierHashArrayGet,
  tierHashArraySet,
  tierHashArrayLength,
  // tierHashStore adding an Integer: appended as the Store's add appends it when the element is an
  // Array, else tierHashStore itself.
  tierHashAppendOrStore,
  // The Integer (sub 0), Real (sub 1) or String (sub kGlobalText, its text t[d]) variable a of the
  // image's global space: read into r[d], or given the value r[d]. A variable that holds no plain
  // value of that type drops the run; the values a run gives them are given back when it is
  // dropped.
  tierGlobalGet,
  tierGlobalSet,
  // r[d] = the system function sub (kGetSystemPerformance with the kind r[a], or 0 when a is -1;
  // kGetCurrentTime), as its handler gives it; a plain call that no longer takes that handler
  // drops the run.
  tierSystemValue,
  // Arrays of a run whose elements are Hashes, each the Array's own: a copy of the run's Hash at
  // r[b], made as an Array's append copies it, appended to the Array at r[a]; and element r[b] of
  // the Array at r[a] taken as a Hash, its index kept in r[d] beside r[d].i (an element that is not
  // there, or no Hash, drops the run). The Hash ops then name the Array's register by -1 - a and
  // find the Hash by the index beside their element's position (tierHashElement's and
  // tierHashMethod's r[d], the others' r[b]) each time they run.
  tierArrayAppendHash,
  tierRowHashAt,
  // The text of the image's String global variable a read where it is, with no copy: compared
  // by sub with the function's text b (text), into r[d] as a script boolean; the same as a branch,
  // on by target ops when the comparison holds as d says (1 true, 0 false); its length into r[d].
  // A variable that holds no plain String drops the run.
  tierGlobalTextCompareConstant,
  tierGlobalTextBranchConstant,
  tierGlobalTextLength,
  // tierElementMemberWrite of a compound Store's result into the member that the read just before
  // it found (the op that read it comes right before the operation that makes the result).
  tierElementMemberRewrite,
  // The run's Hash at r[d] stored into element r[b] of the Array of Hashes at r[a], as the Store
  // through the element's Reference makes it (the element's own Move, which takes copies of the
  // Hash's members); an index that names no Hash there drops the run.
  tierRowHashAssign,
  // tierHashElement with a text key (sub 1) or a position (sub 0), looked up again where the
  // look-up op target ops away (before this one) was made last, in the same frame, on the same Hash
  // and key, with no op between that writes the key's or the Hash's register nor any place a jump
  // lands on (so no member was made between, nor any by a look-up of another key): the position that op
  // found, while the tier's object stamp is the one it was found under (no member has been made or
  // taken since); else the look-up itself.
  tierHashElementAgain,
  // r[d] = the place of a new Array of the run, a copy of the Array at r[a] (its elements of the
  // type sub tells: an ElementKind of the translator's, Integers, Reals or texts), made as an Array
  // parameter's Move copies its argument; the call after it hands it to its callee, whose frame
  // deletes it.
  tierArrayCopy,
  // r[d] = the place of a new structure of the run, a copy of the one at r[a] made as a structure
  // parameter's Move copies its argument into the empty structure of its type (the type name
  // text); the call after it hands it to its callee, whose frame deletes it.
  tierStructureCopy,
  // The result the run's structure at r[a], moved out of the frame: the caller's register of the
  // call gets its place, the newest of the run's objects (target: the code position after the
  // Return).
  tierStructureReturn,
  // The run's structure at r[d] given the one at r[a], the newest (a call's result), by its Move,
  // which lets go of it.
  tierStructureMove,
  // Array's methods on a frame's own Array (its place in r[a]), run on its values as the method's
  // handler runs on its slots: the handler (sub: its place in Array's handlers) with the
  // (target & 0xFF) arguments from r[b] (an Integer index or count each, but for Insert's and
  // Find's value of the elements' type, ElementKind (target >> 8)), its Integer result in r[d].
  // Insert past the end (a gap of empty slots) drops the run.
  tierArrayMethod,
  // String's Separate by a separator: the pieces of t[d] between the occurrences of t[b] appended
  // to the run's Array of texts at r[a] as new elements; r[d] = 0. An empty separator (the
  // tokenising form) drops the run.
  tierTextSeparate,
  // tierRowHashAt of the Array at r[-1 - a] by the index in r[d], and tierHashElement on that row at
  // once (the look-up that follows the row's op on the straight way, into the same register): one
  // op, the row found by the look-up itself.
  tierRowHashElement,
  // The frame's own Array at r[a] (of Integers, Reals or texts) moved out of the frame into the
  // caller's newest, its place in the caller's register of the call; target: the code position
  // after the Return. Only a call within the run returns one.
  tierArrayReturn,
  // t[d] = the tag of the member at the Integer position r[b] of the run's Hash at r[a] (or of the
  // row that -1 - a names, its index beside r[d] as tierHashMethod finds it), as Hash's GetTagName
  // gives it: empty for a position, taken as unsigned, not below the count. Nothing else changes.
  tierHashTagName,
  // tierRowsAppend, tierRowsGet, tierRowsStore and tierRowsLength on an Array of Arrays of Reals
  // (the element's indices from tierRowsIndex): a copy of the run's Array of Reals at r[b]
  // appended; the Real element read into r[d] or given r[d] (sub 1: a Real, which past the last
  // element is appended); a row's length.
  tierRealRowsAppend,
  tierRealRowsGet,
  tierRealRowsStore,
  tierRealRowsLength,
  // Remove on the row r[d] of the run's Array of Arrays at r[a] (sub 0: of Integers, 1: of Reals,
  // 2: of texts), as the Array's method takes it: the index r[b] and, when target's low byte is 2,
  // the count r[b + 1]; r[d] then the method's Integer 0. Target's higher bits name the method: Swap
  // (of r[b] and r[b + 1]), Insert (of r[b + 1] at r[b]; into rows of texts, t[b + 1]) and IsEmpty (r[d]
  // whether r[b] lies outside the row) alike. A row the Array does not hold drops the run.
  tierRowsRemove,
  // In a member function, its structure's member function target (while the holder has its
  // address, and the structure is of the type whose name is the function's text a) called on "this" with the
  // arguments from r[b] (sub of them), its result in r[d]: the caller's stores made first, its
  // members read again after.
  tierThisCall,
  // The run's Hash at r[a] given the members of the run's Hash at r[d] (sub kStorePlain), or those
  // added to its own (sub the operator of addition), by the Hash's own Move or Operate.
  tierHashAssign,
  // A member function called on a structure member of the run's structure at r[a]: the member
  // that the path finds (the last a plain structure; else the run is dropped) kept for the call,
  // then the call made on it as tierStructureCall makes one.
  tierNestedFind,
  tierNestedCall,
  // Numbers that carry their type beside their value (the register's tag: kCarriedInteger or
  // kCarriedReal), where a site met Integers and Reals by turns. r[d] = r[a] tagged sub; r[d] = r[a]
  // sub r[b] as the left one's type operates (Integer with Integer by Integer's arithmetic, anything
  // with a Real by Real's), tagged by the result; r[d] = r[a] sub r[b] as a script boolean, the
  // right one taken as the left one's type; r[d] = r[a] as the type sub (Integer or Real) takes
  // it by Move (kCarriedStrict: the Integer it holds, a Real dropping the run, as a typed read of
  // the site would). A failure drops the run (the general path raises it).
  tierCarriedOf,
  tierCarriedOperate,
  tierCarriedCompare,
  tierCarriedAs,
  // For a function whose Returns give numbers carrying their types: the result r[a] of the type
  // sub (kCarriedInteger, kCarriedReal; kCarriedTagged: the one its tag tells), and the Integer a;
  // target: the code position after the Return.
  tierCarriedReturn,
  tierCarriedReturnI,
  // tierElementCall on an element of an Array of several structure types (index r[d] of the Array
  // at r[a], arguments from r[b], sub of them): the function and "this" that the element's own
  // type reaches (op.ways); an element of a type no way names drops the run.
  tierElementCallByType,
  // tierStructureCall of a member function that a base part of the run's structure at r[a] holds
  // (op.ways: its one way, the type it was found for and the base parts down to it): "this" the
  // base part that the structure's "parent" members lead to; a structure of another type, or a
  // part that is no plain structure, drops the run.
  tierBasePartCall,
  // Array's method (target >> 8 & 0xFF: its place in Array's handlers) on the Array member that
  // tierMemberArrayGet's operands name, with the (target >> 16) Integer arguments from r[d + 1]
  // (an index or count each, Insert's and Find's value too), as its handler runs on the slots; its
  // Integer result in r[d]. Insert past the end, a Find that meets an element no Integer or text,
  // or a Remove of an element that is no value nor a plain Integer drops the run; on an Array member of "this" noted, each
  // change is noted to be given back, a removed element kept until the run has come to its end.
  tierMemberArrayMethod,
  // Before an op that may change the image's global Hash at r[a] (among the run's objects,
  // borrowed): the Hash as it stands noted once in the run, so that a dropped run gives it back
  // (sub kKeepAtLookUp: the look-up op right after it, run here, is noted only when it makes a
  // member; the Hash stays unnoted while the run only reads members that are there).
  tierGlobalHashKeep,
  // tierRowsGet and tierRealRowsGet of the element at index r[target].i of row r[b].i of the Array
  // of Arrays at r[a]: the two indices read where they are, without a tierRowsIndex putting them
  // beside each other first (FoldRowElementReads).
  tierRowsAt,
  tierRealRowsAt,
  // A run's Array of Integers and Reals by turns (a local Array that met both), each element
  // carrying its type: r[b] of the type sub (kCarriedInteger, kCarriedReal) appended to the Array
  // at r[a]; element r[b] read into r[d] with its type carried; r[d] (carried) given element r[b]
  // as the element's Move takes it (an Integer element rounding a Real, a Real one taking an
  // Integer exactly). An index outside the Array drops the run.
  tierNumbersAppend,
  tierNumbersGet,
  tierNumbersStore,
  // The Hash member, of the name text, of the run's structure at r[b] (sub 0) or of the structure
  // element r[b] of the run's Array at r[a] (sub 1), held in r[d] for the Hash ops that follow (their
  // a kHeldHashOp - d): as the structure's own look-up finds it from where it stood last. A member
  // that is missing or no plain Hash drops the run. Sub 3 and 4: the Hash member that the names of
  // op.path reach from the run's structure at r[b] (3) or from the structure element r[b] of the
  // run's Array at r[a] (4), each member but the last a plain structure. Sub 5 (kElementHash): the
  // Hash that element r[b] of the run's Hash at r[a] holds, as the element's Reference finds it; an
  // element that holds no plain Hash drops the run.
  tierMemberHash,
  // The Real (sub 1) or String (sub 2) member, of the name text, of the structure held by element
  // r[b] of the run's Hash at r[a], read into r[d] (t[d]). An element that holds no structure, or a
  // member that is missing or of another type, drops the run.
  tierHashMemberValue,
  // A copy of the run's structure at r[d] inserted at index r[b] (a negative one: at the front) of
  // the run's Array of structures at r[a], as Insert given it through a Reference inserts; r[d] = 0.
  // An index past the end, or an object that is no plain structure, drops the run.
  tierArrayInsertStructure,
  // Element r[b] of the run's Array of structures at r[a] given the run's structure at r[d] (sub 0)
  // or element r[d] of the same Array (sub kFromElement; of the run's Array at r[target], sub
  // kFromOtherArray) by its Move, as a Store of the structure into the element gives it: the
  // element keeps its place. An index that names no element, or an object that is no plain
  // structure, drops the run.
  tierElementStoreStructure,
  // Element r[b] of the run's Array of Arrays of Integers at r[a] (sub 1: of Reals) given a copy of
  // element r[d] of the one at r[target], as a Store of the Array into the element makes it. An
  // index that names no element drops the run.
  tierRowsCopy,
  // tierRowsAppend, tierRowsGet, tierRowsStore and tierRowsLength on an Array of Arrays of texts
  // (the element's indices from tierRowsIndex): a copy of the run's Array of texts at r[b]
  // appended; the text element read into t[d] or given t[d] (sub 1: past the last element, it is
  // appended); a row's length.
  tierTextRowsAppend,
  tierTextRowsGet,
  tierTextRowsStore,
  tierTextRowsLength,
  // r[d] = the place of a new Array of texts of the run, a copy of row r[b] of the Array of Arrays
  // of texts at r[a], for a callee's Reference parameter that only reads its Array; the call after
  // it hands it to the callee, whose frame deletes it. A row the Array does not hold drops the run.
  tierTextRowCopy,
  // A whole structure stored over another: tierStructurePlace finds the source, tierStructurePlaceMove
  // the destination, which then takes the source's members by its Move, as a Store of the one into
  // the other gives them. Each is the run's structure at r[a] (sub 0) or element r[b] of the run's
  // Array of structures at r[a] (sub 1), or the structure member its path (target; -1: none)
  // reaches from there. A place that holds no plain structure drops the run.
  tierStructurePlace,
  tierStructurePlaceMove,
  // Row r[d] of the run's Array of Arrays of texts at r[a] given the texts of the newest of the
  // run's Arrays (a copy of it that a callee changed), which then goes. A row the Array does not
  // hold drops the run.
  tierTextRowPutBack,
  // The structure a call returned (the newest of the run's objects, at r[d]) stored over the
  // place that sub, a, b and target find as tierStructurePlaceMove's do, by the place's Move,
  // which lets the returned one go. A place that holds no plain structure drops the run.
  tierStructureTempPlaceMove,
  // r[d] = the place of a new structure of the run, a copy of the one tierStructurePlace found
  // just before, made as tierStructureCopy makes one (the type name text b), for a structure
  // parameter by value given a structure member.
  tierStructurePlacedCopy,
};

// The kind of an entry that an element's Array keeps for an Array member of the element (beside
// the member types that tierElementMemberRead's sub numbers).
constexpr uint8_t kKeptArrayMember = 8;
// tierElementMemberRead's sub for a String member whose units the temporary borrows, for the
// comparison or length that reads it next (the member unchanged in between).
constexpr uint8_t kLentMemberText = 4;
// An Array member entry's array for a member of "this" in a member function, and the sub of the
// member Array ops on one (its register holding its place among the call's member Arrays).
constexpr int32_t kThisArrayMember = INT32_MIN;
constexpr uint8_t kOnThisArray = 2;
// tierGlobalGet's and tierGlobalSet's sub for a String variable.
constexpr uint8_t kGlobalText = 2;
// tierGlobalHashKeep's sub for a look-up right after it.
constexpr uint8_t kKeepAtLookUp = 1;
// The Hash methods that change nothing, by their places among its method names.
constexpr int32_t kHashMethodGetLength = 0, kHashMethodGetTagName = 2;
// The types of value a Hash element look-up's reads met, by bit.
constexpr uint8_t kSeenInteger = 1, kSeenReal = 2, kSeenText = 4;
// What calls within runs gave a Reference parameter besides numbers, by bit among its types met:
// an Array of Arrays of Integers, or of Arrays of Reals.
constexpr uint8_t kSeenRows = 8, kSeenRealRows = 16;
// The tags of registers that carry their number's type, and tierHashRead's sub for a read of an
// Integer or a Real into one.
constexpr uint8_t kCarriedInteger = 0, kCarriedReal = 1, kCarriedStrict = 2;
// tierCarriedReturn's sub for a result of the type its register's tag tells.
constexpr uint8_t kCarriedTagged = 3;
constexpr uint8_t kReadCarried = 4;
// tierHashElement's sub for a text key found again after another look-up in its Hash: the member
// must be there, alone carrying the key (else the run is dropped).
constexpr uint8_t kFoundAgain = 2;
// tierArrayAppendStructure's sub: the Array takes the run's structure itself, which its variable's
// scope lets go of at once (the op that follows deletes the variable's object), in place of a copy.
constexpr uint8_t kTakesStructure = 1;
// tierElementStoreStructure's sub for a source that is an element of the same Array, and for one
// of another Array of the run's own (its register in target).
constexpr uint8_t kFromElement = 1, kFromOtherArray = 2;
// The codes whose ops the run loop enters straight, by an entry of their own that ends by going
// to the next op's entry: the value ops and the branches, calls and returns between them, so that
// each has an indirect jump of its own to the op after it (predicted apart from the others'). Any
// other op is entered through the loop's switch. Each is given as (label, code).
#define TIER_ENTERED_CODES(X)                                                                       \
  X(atConst, tierConst) X(atMove, tierMove) X(atRealMove, tierRealMove) X(atAdd, tierAdd)              \
  X(atSubtract, tierSubtract) X(atAddI, tierAddI) X(atMultiplyI, tierMultiplyI) X(atDivideI, tierDivideI) \
  X(atRemainderI, tierRemainderI) X(atSubtractI, tierSubtractI) X(atOperate, tierOperate)             \
  X(atOperateI, tierOperateI) X(atCompare, tierCompare) X(atCompareI, tierCompareI) X(atUnary, tierUnary) \
  X(branch_qvtCompareNotEqual, tierBranch + int(qvtCompareNotEqual))                                       \
  X(branch_qvtCompareEqual, tierBranch + int(qvtCompareEqual))                                             \
  X(branch_qvtCompareLess, tierBranch + int(qvtCompareLess))                                               \
  X(branch_qvtCompareLessEqual, tierBranch + int(qvtCompareLessEqual))                                     \
  X(branch_qvtCompareGreater, tierBranch + int(qvtCompareGreater))                                         \
  X(branch_qvtCompareGreaterEqual, tierBranch + int(qvtCompareGreaterEqual))                               \
  X(branchI_qvtCompareNotEqual, tierBranchI + int(qvtCompareNotEqual))                                     \
  X(branchI_qvtCompareEqual, tierBranchI + int(qvtCompareEqual))                                           \
  X(branchI_qvtCompareLess, tierBranchI + int(qvtCompareLess))                                             \
  X(branchI_qvtCompareLessEqual, tierBranchI + int(qvtCompareLessEqual))                                   \
  X(branchI_qvtCompareGreater, tierBranchI + int(qvtCompareGreater))                                       \
  X(branchI_qvtCompareGreaterEqual, tierBranchI + int(qvtCompareGreaterEqual))                             \
  X(atTestTrue, tierTestTrue) X(atTestFalse, tierTestFalse) X(atJump, tierJump) X(atCall, tierCall)    \
  X(atReturn, tierReturn) X(atReturnI, tierReturnI) X(atRealReturn, tierRealReturn)                   \
  X(atArrayLength, tierArrayLength) X(atArrayElement, tierArrayElement) X(atArrayRead, tierArrayRead)  \
  X(atArrayGet, tierArrayGet) X(atArrayStore, tierArrayStore) X(atTextBranch, tierTextBranch)          \
  X(atArrayAppend, tierArrayAppend) X(atArrayAppendI, tierArrayAppendI) X(atRealConst, tierRealConst)  \
  X(atRealOperate, tierRealOperate) X(atRealOperateI, tierRealOperateI) X(atRealNegate, tierRealNegate) \
  X(atToReal, tierToReal) X(atToInteger, tierToInteger) X(atRealCompare, tierRealCompare)              \
  X(atRealCompareI, tierRealCompareI) X(atRealBranch, tierRealBranch) X(atRealBranchI, tierRealBranchI)  \
  X(atTextBranchConstant, tierTextBranchConstant) X(atTextConst, tierTextConst) X(atTextTake, tierTextTake) \
  X(atTextLength, tierTextLength) X(atTextReturn, tierTextReturn)                                       \
  X(atHashElement, tierHashElement) X(atHashRead, tierHashRead) X(atHashStore, tierHashStore)          \
  X(atHashAppendOrStore, tierHashAppendOrStore) X(atRowHashAt, tierRowHashAt)                            \
  X(atHashMemberRead, tierHashMemberRead) X(atHashMemberWrite, tierHashMemberWrite)                      \
  X(atHashElementAgain, tierHashElementAgain) X(atRowHashElement, tierRowHashElement)                  \
  X(atRowsIndex, tierRowsIndex) X(atRowsAt, tierRowsAt) X(atRealRowsAt, tierRealRowsAt)                  \
  X(atRealRowsGet, tierRealRowsGet) X(atRealRowsStore, tierRealRowsStore)

// Entries of their own for the Real arithmetic and branches by their operator or comparison, and
// for the Integer operators that cannot fail (label, code, sub), taken by the entry instead of a
// test of sub at each op.
#define TIER_OPERATOR_ENTRIES(X)                                                                          \
  X(atRealAdd, tierRealOperate, qvtOperatorAdd) X(atRealSubtract, tierRealOperate, qvtOperatorSubtract)      \
  X(atRealMultiply, tierRealOperate, qvtOperatorMultiply) X(atRealDivide, tierRealOperate, qvtOperatorDivide) \
  X(atRealAddI, tierRealOperateI, qvtOperatorAdd) X(atRealSubtractI, tierRealOperateI, qvtOperatorSubtract)  \
  X(atRealMultiplyI, tierRealOperateI, qvtOperatorMultiply) X(atRealDivideI, tierRealOperateI, qvtOperatorDivide) \
  X(atRealBranchNotEqual, tierRealBranch, qvtCompareNotEqual) X(atRealBranchEqual, tierRealBranch, qvtCompareEqual)   \
  X(atRealBranchLess, tierRealBranch, qvtCompareLess) X(atRealBranchLessEqual, tierRealBranch, qvtCompareLessEqual)    \
  X(atRealBranchGreater, tierRealBranch, qvtCompareGreater)                                                              \
  X(atRealBranchGreaterEqual, tierRealBranch, qvtCompareGreaterEqual)                                                    \
  X(atRealBranchNotEqualI, tierRealBranchI, qvtCompareNotEqual) X(atRealBranchEqualI, tierRealBranchI, qvtCompareEqual) \
  X(atRealBranchLessI, tierRealBranchI, qvtCompareLess) X(atRealBranchLessEqualI, tierRealBranchI, qvtCompareLessEqual)  \
  X(atRealBranchGreaterI, tierRealBranchI, qvtCompareGreater)                                                            \
  X(atRealBranchGreaterEqualI, tierRealBranchI, qvtCompareGreaterEqual)                                                  \
  X(atMultiply, tierOperate, qvtOperatorMultiply) X(atBitAnd, tierOperate, qvtOperatorBitAnd)                           \
  X(atBitOr, tierOperate, qvtOperatorBitOr) X(atBitXor, tierOperate, qvtOperatorBitXor)                                 \
  X(atBitAndI, tierOperateI, qvtOperatorBitAnd) X(atBitOrI, tierOperateI, qvtOperatorBitOr)                             \
  X(atBitXorI, tierOperateI, qvtOperatorBitXor) X(atLogicalAnd, tierOperate, qvtOperatorLogicalAnd)                     \
  X(atLogicalOr, tierOperate, qvtOperatorLogicalOr)

// An op's entry: 0 the loop's switch, else its place in TIER_ENTERED_CODES and then
// TIER_OPERATOR_ENTRIES counting from 1.
#define TIER_ENTRY_NAME(label, code) entry_##label,
#define TIER_OPERATOR_ENTRY_NAME(label, code, sub) entry_##label,
enum TierEntry : uint8_t {
  entryGeneral,
  TIER_ENTERED_CODES(TIER_ENTRY_NAME) TIER_OPERATOR_ENTRIES(TIER_OPERATOR_ENTRY_NAME)
  // A tierHashElement by a text key with the tierHashRead of what it finds right after it: on a
  // run's structure both at once (StructureMemberRead), else the look-up's own entry.
  entryStructureMemberRead,
  // The same look-up in any run's Hash (its own or a row's, by any text key) with the read of the
  // element it finds right after it, of any type the read takes: HashElementRead.
  entryHashElementRead,
  entryRowHashElementRead,
  // A String member of a run's Array's element read for the branch on its comparison with a
  // constant, or for its length, right after it: the member's units taken where they are, both at
  // once (ElementTextRead's entry on a miss).
  entryElementTextBranch,
  entryElementTextLength,
  // An Integer or Real member of a run's Array's element read where its element's entry says, on at
  // the next op's entry; and the same read with the Integer comparison or arithmetic right after it
  // that takes the member, gone on to that op straight (the read's own entry on a miss).
  entryElementNumberRead,
  entryElementReadCompare,
  entryElementReadCompareI,
  entryElementReadAdd,
  entryElementReadSubtract,
  // A String member read lent for the comparison with another register's text, or the branch on
  // it, right after it: the member's units compared where they stand, both at once.
  entryElementTextCompare,
  entryElementTextBranchOn,
  // A look-up by a literal key in a run's Hash with the tierMemberHash of the Hash its element
  // holds right after it: HeldElementHashAgain, else the look-up's own entry.
  entryHeldElementHash,
  // A look-up by a text key (in a run's Hash, a row or a structure) with the tierHashStore or
  // tierHashAppendOrStore into what it finds right after it: HashElementStore.
  entryHashElementStore,
  entryRowHashElementStore,
};
#undef TIER_OPERATOR_ENTRY_NAME
#undef TIER_ENTRY_NAME

constexpr uint8_t EntryOf(uint8_t code, uint8_t sub) {
#define TIER_OPERATOR_ENTRY_OF(label, value, operator_) \
  if (code == (value) && sub == (operator_)) return entry_##label;
  TIER_OPERATOR_ENTRIES(TIER_OPERATOR_ENTRY_OF)
#undef TIER_OPERATOR_ENTRY_OF
#define TIER_ENTRY_OF(label, value) \
  if (code == (value)) return entry_##label;
  TIER_ENTERED_CODES(TIER_ENTRY_OF)
#undef TIER_ENTRY_OF
  return entryGeneral;
}

// The comparison that holds when the one at its place does not (for Integers).
constexpr uint8_t kOppositeComparison[] = {qvtCompareEqual,   qvtCompareNotEqual,  qvtCompareGreaterEqual,
                                           qvtCompareGreater, qvtCompareLessEqual, qvtCompareLess};

// The most value ops before a loop's test's branch that a Jump to the test copies.
constexpr size_t kMaxCopiedTest = 3;

// Whether an op of the code only computes a register from registers (it may be copied).
constexpr bool CopiedValueOp(uint8_t code) {
  switch (code) {
    case tierConst:
    case tierMove:
    case tierRealMove:
    case tierAdd:
    case tierSubtract:
    case tierAddI:
    case tierSubtractI:
    case tierMultiplyI:
    case tierDivideI:
    case tierRemainderI:
    case tierCompare:
    case tierCompareI:
    case tierUnary:
    case tierArrayLength:
    case tierRealConst:
    case tierRealOperate:
    case tierRealOperateI:
    case tierRealNegate:
    case tierToReal:
    case tierToInteger:
    case tierRealCompare:
    case tierRealCompareI: return true;
    default: return false;
  }
}

// Whether the code is a conditional branch on numbers.
constexpr bool ConditionalBranch(uint8_t code) {
  return (code >= tierBranch && code < tierBranchI + 6) || code == tierTestTrue || code == tierTestFalse ||
         code == tierRealBranch || code == tierRealBranchI;
}

// Whether an op of the code cannot make an Array or object of the run: an entered op, or one on
// texts of registers.
constexpr bool MakesNothing(uint8_t code) {
  switch (code) {
    case tierTextConst:
    case tierTextClear:
    case tierTextMove:
    case tierTextAppend:
    case tierTextLength:
    case tierTextCompare:
    case tierTextOfInteger:
    case tierTextOfReal:
    case tierTextReturn:
    case tierReturnNone:
    case tierDrop:
    case tierValueMethod:
    case tierIntegerOfText:
    case tierRealOfText:
    case tierTextBranchConstant:
    case tierTextCompareConstant:
    case tierTextTake:
    case tierTextRepeat:
    case tierTextReverse:
    case tierTextNot:
    case tierGlobalTextCompareConstant:
    case tierGlobalTextBranchConstant:
    case tierGlobalTextLength:
    case tierCarriedOf:
    case tierCarriedOperate:
    case tierCarriedCompare:
    case tierCarriedAs:
    case tierCarriedReturn:
    case tierCarriedReturnI: return true;
    // (Entered, but on the run's Hashes.)
    case tierHashElement:
    case tierHashRead:
    case tierHashStore:
    case tierHashAppendOrStore:
    case tierRowHashAt:
    case tierRowHashElement: return false;
    default: return EntryOf(code, 0) != entryGeneral;
  }
}

// The types of thrown values and of the Catch parameters that take them.
constexpr uint32_t kThrownInteger = 0, kThrownReal = 1, kThrownText = 2;
constexpr uint32_t kThrownTypeBits = 2, kThrownTypeMask = 3;
// The most Try handlers open at once in a run.
constexpr uint32_t kMaxHandlers = 4096;
// The slot of the mark that a Try's scope holds first, which no variable has.
constexpr int32_t kTryMark = INT32_MIN;

// The most a translation takes on.
constexpr uint32_t kMaxInstructions = 4096;
constexpr uint32_t kMaxNesting = 32;      // functions being translated at once (calls within calls)
constexpr uint32_t kMaxNameUnits = 128;   // the longest name a call resolves the short way
// A run's bounds: frames deep, registers in all, and calls and steps back between two looks at the
// state word.
constexpr uint32_t kMaxDepth = 1024;
constexpr uint32_t kRegisters = 1u << 16;
constexpr int32_t kCheckEvery = 1024;
// The counts a frame notes for a callee that makes no Arrays nor objects of the run.
constexpr uint32_t kNothingMade = UINT32_MAX;
// A frame's Array count for a member call made as a frame of the caller's run: its record is the
// tier's member frame at the frame's depth.
constexpr uint32_t kMemberFrame = UINT32_MAX - 1;
// The type a Reference parameter takes its Array's elements to have, as the translator numbers
// them: none told, or Integers (the only machine Arrays a call from outside a run hands over).
constexpr uint8_t kElementsOfIntegers = 1;
constexpr uint8_t kElementsOfReals = 2;
// The same for the elements tierArrayMethod works on.
constexpr uint8_t kElementsOfTexts = 3;
constexpr uint8_t kElementsOfStructures = 4;
// Integers and Reals by turns (the translator's elementNumbers).
constexpr uint8_t kElementsOfNumbers = 8;
// tierArrayCopy's sub for the copy of an Array of Arrays of Integers, and of one of Arrays of Reals.
constexpr uint8_t kElementsOfRows = 5;
constexpr uint8_t kElementsOfRealRows = 7;
// And of an Array of Arrays of texts.
constexpr uint8_t kElementsOfTextRows = 9;
// The longest texts an equality with a constant compares unit by unit.
constexpr size_t kShortComparedUnits = 16;
// The most elements a run's Array takes; a longer one is the general path's.
constexpr uint32_t kMaxArrayElements = 1u << 24;
// The longest text a run makes; a longer one is the general path's (whose own bound then holds).
constexpr size_t kMaxTextUnits = 1u << 26;
// The most room a register's text keeps from one run to the next.
constexpr size_t kKeptTextUnits = 4096;
// Members of "this" are numbered from here in the order first met, and temporaries by stack depth
// from kTempBase, until the variables' count is known.
constexpr int32_t kMemberBase = 1 << 20;
// What calls within runs noted a Reference parameter bound to: an Integer or a Real variable.
constexpr uint8_t kIntegerReference = 1;
constexpr uint8_t kRealReference = 2;
// And a String variable (its text taken back as a number's value is), or a Hash variable of the
// caller's frame (reached where it is).
constexpr uint8_t kTextReference = 3;
constexpr uint8_t kHashReference = 4;
constexpr int32_t kTempBase = 1 << 24;
// The registers of the global Arrays a function binds are numbered from here (below the members,
// above any variable) until the count of its temporaries is known.
constexpr int32_t kGlobalArrayBase = 1 << 19;
constexpr size_t kMaxGlobalArrays = 8;
// Those of the global Hashes it binds follow them.
constexpr int32_t kGlobalHashBase = kGlobalArrayBase + int32_t(kMaxGlobalArrays);
constexpr size_t kMaxGlobalHashes = 8;
// The Hash that an element of the Array variable at slot s holds is named kRowBase + s by the
// Hash ops of a translation until it is done.
constexpr int32_t kRowBase = 1 << 28;
// The registers that hold the Hash members of a run's structures are named from here (below the
// rows' names, above the temporaries) until the count of temporaries is known; the Hash ops on one
// then name it by kHeldHashOp - its register (below any row's -1 - register).
constexpr int32_t kMemberHashBase = 1 << 26;
// tierMemberHash's sub for the Hash an element of a run's Hash holds.
constexpr uint8_t kElementHash = 5;
constexpr int32_t kHeldHashOp = -(1 << 20);
// The registers that keep the text keys of Hash elements found by texts that do not last (an
// Array's element, a text made in the expression), one for each depth of the expression stack, are
// named from here (above the global Arrays' and Hashes', below the members) until the count of the
// other registers is known. They are the frame's own, so that a call made later in the expression,
// whose frame begins among the temporaries, leaves them as they are.
constexpr int32_t kKeptKeyBase = kGlobalArrayBase + (1 << 18);

// The units of a string operand of the code (little-endian pairs) or of a constant String.
std::u16string TextUnits(const QVTDecodedInstruction::Text& text) {
  std::u16string units;
  if (text.constant) {
    if (text.constantString == nullptr || text.constantString->header.type != qvtObjectString) return units;
    const QVTWideString& value = text.constantString->text;
    if (value.GetBuffer() != nullptr) units.assign(value.GetBuffer(), value.GetLength());
    return units;
  }
  units.resize(text.count);
  for (uint32_t i = 0; i < text.count; ++i) units[i] = char16_t(text.units[2 * i] | text.units[2 * i + 1] << 8);
  return units;
}

// A name the machine finds as written: not empty, no zero unit (a terminated text would end there).
bool PlainName(const std::u16string& name) {
  return !name.empty() && name.size() <= kMaxNameUnits && name.find(char16_t(0)) == std::u16string::npos;
}

bool IsThis(const std::u16string& name) { return name == u"this"; }

// Whether a structure type of the code has a member function of the name (T::name).
bool AnyMemberFunctionNamed(const QVTFunctionTable& table, const std::u16string& name) {
  for (uint32_t k = 0; k < table.GetSize(); ++k) {
    const QVTFunctionEntry* entry = table.GetAt(k);
    if (entry == nullptr || entry->name.GetBuffer() == nullptr) continue;
    const std::u16string_view called(entry->name.GetBuffer(), entry->name.GetLength());
    if (called.size() > name.size() + 2 && called.substr(called.size() - name.size()) == name &&
        called.substr(called.size() - name.size() - 2, 2) == u"::")
      return true;
  }
  return false;
}

// An op's fields, and the one of each code that holds an immediate value (a script's Integer)
// rather than a register.
constexpr uint8_t kFieldNone = 0, kFieldD = 1, kFieldA = 2, kFieldB = 3;
constexpr uint8_t ImmediateField(uint8_t code) {
  switch (code) {
    case tierConst:
    case tierReturnI:
    case tierCarriedReturnI: return kFieldA;
    case tierAddI:
    case tierSubtractI:
    case tierOperateI:
    case tierCompareI:
    case tierMultiplyI:
    case tierDivideI:
    case tierRemainderI:
    case tierArrayAppendI: return kFieldB;
    default: return code >= tierBranchI && code < tierBranchI + 6 ? kFieldB : kFieldNone;
  }
}

// Defined with the calls' arguments below.
inline bool PlainNumber(const QVTObject* object, int32_t type, bool through);
// An Array of the machine's own class, reached through nothing that replaced it nor a plug-in's record.
inline bool PlainMemberArray(const QVTObject* object) {
  return object != nullptr && object->header.type == qvtObjectArray && typeid(*object) == typeid(QVTArray) &&
         object->header.replacement == nullptr && object->header.pluginRecord == nullptr;
}

// A structure of the machine's own class, reached through nothing that replaced it nor a plug-in's record.
inline bool PlainStructure(const QVTObject* object) {
  return object != nullptr && &typeid(*object) == &typeid(QVTStructure) && object->header.replacement == nullptr &&
         object->header.pluginRecord == nullptr;
}

// A plain structure that nothing refers to.
inline bool UnreferencedStructure(const QVTObject* object) {
  return PlainStructure(object) && object->header.referrerHead == nullptr;
}

// A value a run may copy and give back as it stands: a plain Integer, Real or String that nothing
// refers to, replaced or a plug-in's record holds.
inline bool PlainScalar(const QVTObject* value) {
  const std::type_info& type = typeid(*value);
  return (type == typeid(QVTInteger) || type == typeid(QVTReal) || type == typeid(QVTString)) &&
         value->header.referrerHead == nullptr && value->header.replacement == nullptr &&
         value->header.pluginRecord == nullptr;
}

// A Hash member of a structure that the tier's Hash ops may work on as they work on a run's own.
inline bool PlainMemberHash(const QVTObject* object) {
  return object != nullptr && object->header.type == qvtObjectHash && &typeid(*object) == &typeid(QVTHash) &&
         object->header.replacement == nullptr && object->header.pluginRecord == nullptr;
}

// The base part of a derived structure (its member "parent") when that is a plain structure,
// which a look-up of a member the structure lacks goes on into; else null.
inline const QVTStructure* BasePartOf(const QVTStructure& structure) {
  const int32_t at = structure.FindMember(u"parent", 6);
  const QVTTagElement* record = at >= 0 ? structure.members.GetAt(uint32_t(at)) : nullptr;
  const QVTObject* part = record != nullptr ? record->object : nullptr;
  if (part == nullptr || typeid(*part) != typeid(QVTStructure) || part->header.replacement != nullptr) return nullptr;
  return static_cast<const QVTStructure*>(part);
}

// Integer's and Real's comparisons, for the codes the translation takes.
template <typename Value>
inline bool Compared(Value a, uint8_t code, Value b) {
  switch (code) {
    case qvtCompareNotEqual: return a != b;
    case qvtCompareEqual: return a == b;
    case qvtCompareLess: return a < b;
    case qvtCompareLessEqual: return a <= b;
    case qvtCompareGreater: return a > b;
    default: return a >= b;
  }
}


bool RealOperator(uint8_t code) {
  return code == qvtOperatorAdd || code == qvtOperatorSubtract || code == qvtOperatorMultiply ||
         code == qvtOperatorDivide;
}

inline int32_t Unary(int32_t a, uint8_t code) {
  switch (code) {
    case qvtUnaryPlus: return a;
    case qvtUnaryMinus: return int32_t(0u - uint32_t(a));
    case qvtUnaryBitNot: return ~a;
    default: return a == 0 ? kScriptTrue : kScriptFalse;
  }
}

}  // namespace

namespace {

// The inner index of an element of an element, kept in a register beside the outer one.
[[gnu::always_inline]] inline int32_t InnerIndex(const QVTFunctionTier::Slot& s) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(&s) + sizeof(int32_t), sizeof v);
  return v;
}

[[gnu::always_inline]] inline void SetInnerIndex(QVTFunctionTier::Slot& s, int32_t v) {
  std::memcpy(reinterpret_cast<char*>(&s) + sizeof(int32_t), &v, sizeof v);
}

static_assert(sizeof(QVTFunctionTier::Slot) >= 2 * sizeof(int32_t));

// A Hash member of a run's structure held in a register (tierMemberHash).
[[gnu::always_inline]] inline QVTHash* HeldHash(const QVTFunctionTier::Slot& s) {
  QVTHash* hash;
  std::memcpy(&hash, &s, sizeof hash);
  return hash;
}

[[gnu::always_inline]] inline void HoldHash(QVTFunctionTier::Slot& s, QVTHash* hash) { std::memcpy(&s, &hash, sizeof hash); }

static_assert(sizeof(QVTFunctionTier::Slot) >= sizeof(QVTHash*));

}  // namespace

// A member of a structure held as a member of a run's structure (two or more deep): the names from
// the outermost member inward, the last the member read or written, each with the position it
// stood at last (checked against the structure at each use). What a walk found is kept with the
// object stamp of then: the run's structure it started from, the record of the member read or
// written and the object that record held; for the walks from the elements of a run's Array, one
// such entry for each element (by the low bits of its index). Under the same stamp nothing has
// deleted a run's object nor run the general path's code on them, the only ways a member of their
// structures' member tables is replaced, so that the walk from the same structure would find the
// same record (still checked to hold the same object, which nothing has replaced).
struct QVTFunctionTier::PathFound {
  const QVTObject* from = nullptr;
  const QVTTagElement* record = nullptr;
  QVTObject* value = nullptr;
  uint64_t stamp = 0;
};

struct QVTFunctionTier::MemberPath {
  std::vector<std::u16string> names;
  mutable std::vector<uint32_t> at;
  using Found = PathFound;
  mutable Found last;
  mutable std::vector<Found> byElement;  // a power of two of entries
  static constexpr size_t kMostElements = 1024;
};

// The member functions one call site reaches on the elements of an Array of several structure
// types, a way for each type the Array was given: its type name, the function the type's look-up
// finds (its own first, then its base parts'), and how many base parts down ("parent" members)
// the structure that function was found for lies, which the call takes as "this". The way the
// last call took is tried first.
struct QVTFunctionTier::CallWays {
  struct Way {
    std::u16string typeName;
    uint32_t hops = 0;
    int32_t callee = -1;
    const uint32_t* holder = nullptr;
    // Where the "parent" member stood in the structures met last, for the first few base parts.
    static constexpr uint32_t kKeptParts = 4;
    mutable uint32_t partAt[kKeptParts] = {};
  };
  std::vector<Way> ways;
  mutable uint32_t last = 0;
  // The way an element (by its index, the first kChosenElements) was called by last and the base
  // part the call was made on, under the tier's object stamp of then: while no structure has been
  // made, deleted or given another's members since, the element there is the same structure of the
  // same type with the same base parts.
  struct Chosen {
    const QVTStructure* element = nullptr;
    QVTStructure* self = nullptr;
    uint64_t stamp = 0;
    uint32_t way = 0;
  };
  static constexpr uint32_t kChosenElements = 4096;
  mutable std::vector<Chosen> chosen;
};

// What a tierMemberHash of the Hash an element holds found last, when the look-up right before it
// found that element by a literal key in a run's Hash: the Hash looked in, its count of members,
// the element's position and the Hash it holds, under the object stamp of then. While the stamp and
// the count hold, no member has come or gone and nothing has replaced an element, so that the same
// look-up finds the same position holding the same Hash.
struct QVTFunctionTier::HeldElementHash {
  const QVTObject* outer = nullptr;
  QVTHash* inner = nullptr;
  uint64_t stamp = 0;
  uint32_t members = 0;
  int32_t position = 0;
};

struct QVTFunctionTier::Op {
  uint8_t code = 0;
  uint8_t sub = 0;
  // Where the run loop enters the op (EntryOf its code, set once the translation is done; 0, the
  // loop's switch, does for any op).
  uint8_t entry = 0;
  // Which remembered position a Hash element's text key matched at the op's last visit (a KeyHeld).
  mutable uint8_t held = 0;
  int32_t d = 0, a = 0, b = 0;
  int32_t target = 0;
  // An element member's position in the structure last met (checked against its layout at each use).
  mutable uint32_t position = 0;
  // By the code: a Real immediate; a text immediate's text, among its function's; a call's address
  // holder of the function table, with the address the callee was translated from in a (an address
  // written into the holder since then drops the run).
  union {
    double real = 0;
    const std::u16string* text;
    const uint32_t* holder;
    const void* construction;  // a structure's construction, among its function's
    const QVTValueMethod* method;
    const MemberPath* path;  // a nested member's
    const CallWays* ways;    // a call's by the element's type
    HeldElementHash* heldHash;  // a tierMemberHash's of an element's Hash joined to its look-up
  };
};

// How a structure the function declares is made, as its constructor's code makes it: a member
// for each declaration, of a quiet type, each given the value of its initialiser by a Store.
struct QVTFunctionTier::Construction {
  std::u16string typeName;
  uint32_t constructor = 0;
  struct Declared {
    int32_t type = 0;
    std::u16string typeName, name;
    uint8_t initialiser = 0;  // 0 none, else the immediate's type
    int32_t integer = 0;
    double real = 0;
    std::u16string text;
    // A member that is a structure itself: how that one is made.
    std::unique_ptr<Construction> nested;
  };
  std::vector<Declared> members;
  // Once one was made the general way: its constructor's address holder in the function table, and
  // a copy of it as it was made, of which a copy is the same object as a new one (LayoutCopy).
  mutable const uint32_t* holder = nullptr;
  mutable std::unique_ptr<QVTStructure> layout;
  // One made by the layout whose variable's scope has ended, kept to be made new again by the next
  // declaration (Recycled).
  mutable std::unique_ptr<QVTStructure> spare;
};

struct QVTFunctionTier::MemberFrame {
  QVTObject* members[QVTMemberCallMemo::kMembers];
  const Function* callee;
  Slot* base;
  uint32_t stored;
  uint32_t handlerFloor;
  uint32_t arrays;
  uint32_t objects;
  // The result register's value before the call, given back at the Return when keeps is set.
  Slot kept;
  bool keeps;
  // Whether the result register takes the text of the String member the callee returns.
  bool givesText;
};

struct QVTFunctionTier::Function {
  enum State : uint8_t { translating, translated, refused };
  State state = translating;
  uint32_t address = 0;
  int32_t parameters = 0;
  int32_t registers = 0;
  // Whether any op works on texts (next to what a call reads of its callee).
  bool usesTexts = false;
  // Whether no op of the function makes an Array or object of the run (value ops, texts, calls
  // and returns only), so that its Returns have none of its own to drop.
  bool makesNothing = false;
  // Which parameters are Real (bit per parameter), and whether the result is: settled by the first
  // Return translated, or by a call of the function made before any (then Integer).
  uint32_t realParameters = 0;
  uint32_t textParameters = 0;
  // Reference parameters, each bound to an Array of the caller's run (its register holding the
  // Array's place), with the type its elements are taken to have (an ElementKind of the translator;
  // 0 where the function neither reads nor stores them).
  uint32_t arrayParameters = 0;
  // Those of them that are Array parameters by value: bound to a copy of the caller's Array, which
  // only calls from outside a run hand over (the run's changes to it are left with the run).
  uint32_t arrayCopies = 0;
  // Reference parameters (bit each) bound to an Integer or Real variable of the caller's frame (a
  // Real one's bit in realParameters too): the callee's register holds the value, which the caller
  // takes back into its variable once the call returns. Only calls within runs bind them: nothing
  // else reaches a frame's variable while its call is under way, and a run that drops leaves the
  // caller's variable as it was. (The Return writes the frame's first register: the first
  // parameter moves at the entry to the register just past the parameters, ValueReferenceRegister,
  // the other variables from there on one register up.)
  uint32_t valueReferences = 0;
  int32_t ValueReferenceRegister(int32_t k) const { return k == 0 ? parameters : k; }
  // Reference parameters (bit each) bound to a Hash variable of the caller's frame: the register
  // holds the Hash's place among the run's objects, so that every look-up, store and method of the
  // callee works on the caller's Hash itself. Only calls within runs bind them.
  uint32_t hashReferences = 0;
  // Hash parameters by value (bit each): the register holds the place among the run's objects of
  // a Hash the callee owns, made as the parameter's Move makes it (a copy of the caller's Hash,
  // which its frame lets go of).
  uint32_t hashCopies = 0;
  // Whether a Return gives an element of such a Hash: the general Return hands the caller a
  // Reference to the element, which the caller reads where it uses it; the run reads it at the
  // Return, and its callers within runs use the value at once, before anything could change it.
  bool returnsHashElement = false;
  uint8_t parameterElements[QVTDecodedInstruction::kMaxParameters] = {};
  // Parameters that take a structure of the caller's run (bit each), of the type structureTypes
  // names at the parameter's place: a Reference parameter its caller's own structure (the place
  // among the run's objects in its register).
  // Among them those by value, each a copy the callee owns, made as the parameter's Move makes it.
  uint32_t structureParameters = 0;
  uint32_t structureCopies = 0;
  std::vector<std::u16string> structureTypes;
  // Those by value that the function only reads members of (or hands on by value), where no
  // parameter of it may reach the same structure: a call within a run hands it the caller's own,
  // which nothing changes while the callee runs.
  uint32_t readOnlyCopies = 0;
  // The parameters (bit each) whose elements' type the function's code does not tell: taken as
  // Integers by its reads, as Reals by what calls met, or not read at all.
  uint32_t untoldElements = 0;
  // resultNone: the function returns no value (a Return of the kind that pops none), so that its
  // caller gets nothing pushed.
  // resultStructure: a structure of the type resultType, the function's own.
  // resultArray: an Array of the function's own, of elements of the kind resultElements (an
  // ElementKind of the translator), moved to the caller.
  // resultCarried: numbers whose type each Return tells, as the general Return gives the object it
  // computed.
  enum Result : uint8_t {
    resultUnknown, resultInteger, resultReal, resultText, resultNone, resultStructure, resultArray, resultCarried
  };
  uint8_t resultElements = 0;
  std::u16string resultType;
  Result result = resultUnknown;
  // The global variable (its index) that every Return of the function gives, as a Reference to
  // it: a caller within a run reads it where it uses it; a call from the general path is its own.
  int32_t returnsGlobal = -1;
  // The number member of "this" (its index among members) that every Return of a member function
  // gives, as a Reference to it: a caller within a run reads it where it uses it; a call from the
  // general path is its own.
  int32_t returnsMember = -1;
  // The element every Return gives, as a Reference to it: of the Array of Reference parameter
  // returnsElementOf (from kReturnedGlobal on, of global variable returnsElementOf - kReturnedGlobal),
  // its index the run's Integer value; of a structure element, its member returnedMember (a Real
  // when returnedReal, a String when returnedText). A caller within a run reads the element where it
  // uses it; a call from the general path is its own.
  static constexpr int32_t kReturnedGlobal = 1 << 16;
  // From kReturnedGlobalHash on, a member of the Hash of global variable returnsElementOf -
  // kReturnedGlobalHash, its position the run's Integer value.
  static constexpr int32_t kReturnedGlobalHash = 1 << 28;
  int32_t returnsElementOf = -1;
  // Its Returns give elements of its Reference parameters' Arrays beside other values: the
  // element's value is read at the Return, which is what the general Return's Reference gives a
  // caller that uses the result at once (a Store, an operation, a comparison, a branch) and no
  // other; a call from the general path is its own.
  bool returnsReadElement = false;
  std::u16string returnedMember;
  bool returnedReal = false;
  bool returnedText = false;
  // The global variables (their indexes) holding Arrays of numbers that the function reads or
  // changes elements of, each bound at the start of a run as a Reference parameter's Array is,
  // its place in the register globalArrayBase + k; the type its elements are taken to have.
  std::vector<int32_t> globalArrays;
  std::vector<uint8_t> globalElements;
  // Beside each, the type name of its structures (for Arrays of structures; else empty).
  std::vector<std::u16string> globalStructureTypes;
  int32_t globalArrayBase = 0;
  // A call to the function was translated while its own translation was under way (a run's call
  // of it would not bind its global Arrays).
  bool calledUnfinished = false;
  // Whether the global Hashes it reaches are only read (a look-up may make a member, which moves
  // the others, but no member's value changes), by its own ops and with no call made.
  bool onlyReadsGlobalHashes = false;
  // The global variables (their indexes) holding Hashes that the function reaches: each among
  // the run's objects from the run's start, its place in the register globalHashBase + k (a caller
  // within a run hands it on).
  std::vector<int32_t> globalHashes;
  int32_t globalHashBase = 0;
  std::vector<Op> ops;
  // The texts of the code's String immediates.
  std::vector<std::u16string> texts;
  // A member function of a structure ("this" its first parameter, no calls, no jumps back): the
  // Integer members of "this" it reads or writes, by name, in their registers from memberBase on.
  bool member = false;
  int32_t memberBase = 0;
  // A member is of the type it had in the structure the function was first called for (an Integer
  // when it was translated without one); a call finds each of that type or takes the general path.
  // String members are only read.
  struct Member {
    // array: an Array member, whose register holds its place among the tier's member Arrays of
    // the call (thisArrays_); other: a member of a kind the translation does not hold; hash: a Hash
    // member, whose register holds its place among the run's objects (borrowed for the call).
    enum Kind : uint8_t { integer, real, text, array, other, hash };
    std::u16string name;
    bool stored = false;
    Kind kind = integer;
    // Where the member stood in the structure of the last call: structures of one layout hold it
    // at the same position.
    uint32_t position = 0;
    // A member of the structure that the member of this name holds (empty: of "this" itself), and
    // where that one stood.
    std::u16string outer = {};
    uint32_t outerPosition = 0;
    // Named as a member of "this" that the structure's own look-up finds in its base part (outer
    // "parent"), hops base parts down: a structure holding a member of the name itself, on the way
    // down, takes the general path.
    bool inherited = false;
    uint8_t hops = 0;
    // For such a member, where each structure on the way down held its base part at the last call,
    // and where the name would stand among its members (none of them of the name), for the first
    // kKeptParts levels: each checked in place at the next call, a search made only on a miss.
    static constexpr uint32_t kKeptParts = 4;
    uint32_t partAt[kKeptParts] = {};
    uint32_t absentAt[kKeptParts] = {};
    // An Array member's elements as the structure it was translated for held them (an ElementKind
    // of the translator: unknown while an empty one's first use is still to come).
    uint8_t elements = 0;
    // What the function's own appends put into an Array member (an ElementKind; unknown where it
    // appends nothing), with the type name of the structures appended: a caller within a run types
    // the Array for the member functions it calls on the same structure after it.
    uint8_t appended = 0;
    std::u16string appendedType = {};
  };
  std::vector<Member> members;
  // Whether what it returns is a String member of "this" (which its Returns give no value for).
  bool ReturnsTextMember() const {
    return returnsMember >= 0 && members[size_t(returnsMember)].kind == Member::text;
  }
  // Whether a call of it by the element's type gives a text: one it makes or a String member.
  bool GivesText() const { return result == resultText || ReturnsTextMember(); }
  // Whether it uses a Hash member: its calls are made on the translation only for structures of
  // the run's own, whose changes go with a dropped run.
  bool hashMembers = false;
  // Whether a run of it may move the elements of an Array member (Swap, Insert, Remove), itself or
  // in a function it calls (or one whose translation was under way when the call was translated).
  bool movesMemberElements = false;
  // Whether a run of it may move the elements of a global Array (Swap, Insert, Remove), itself or
  // in a function it calls (or one not translated, or whose translation was under way).
  bool movesGlobalElements = false;
  // What its last call within a run found of the members of the run's object it was called on, by
  // the tier's object stamp of then.
  std::vector<FoundMember> found;
  const QVTStructure* foundObject = nullptr;
  uint64_t foundStamp = 0;
  // The same for the few other structures called on most lately (several objects of one class
  // driven in turn), each way count entries of found beyond the first way's; the oldest replaced.
  static constexpr uint32_t kFoundWays = 4;
  const QVTStructure* foundObjects[kFoundWays - 1] = {};
  uint64_t foundStamps[kFoundWays - 1] = {};
  uint32_t foundNext = 0;
  // The members it stores into, by bit (set where entries are filled).
  uint32_t storedMembers = 0;
  // Settled once translated: whether its calls within a run are made as frames of the caller's run
  // (EnterMember), and for the others whether they take Array or Hash members and whether it calls
  // member functions of "this" (the bookkeeping its calls pay only then).
  bool entersInRun = false;
  bool containerMembers = false;
  bool callsThis = false;
  // Its count of members, and those of them that are Reals and that are Strings, by bit.
  uint32_t memberCount = 0;
  uint32_t realMembers = 0;
  uint32_t textMembers = 0;
  std::vector<Construction> constructions;
  // The paths of its ops on members of structure members.
  std::vector<MemberPath> paths;
  // What the tierMemberHash ops joined to their look-ups found last (JoinElementHashes).
  std::vector<HeldElementHash> heldElementHashes;
  // The ways of its calls on elements of Arrays of several structure types (tierElementCallByType).
  std::vector<CallWays> callWays;
  // After a run was dropped, the next `skip` calls take the general way at once; each drop in a row
  // doubles the wait, so that a call the translation keeps giving up on costs little.
  uint32_t skip = 0;
  uint32_t backoff = 0;
  // The Reference parameters (bit each) whose Array the function's own Swap, Insert or Remove, or
  // that of a function it hands the Array on to, moves elements of.
  uint32_t reshapedParameters = 0;
  // The Reference parameters (bit each) whose Array the function only reads (elements, members of
  // structure elements, its length) and hands on to no call: what a caller holds of it is as it
  // was after the call. Settled once translated.
  uint32_t readOnlyArrays = 0;
  // For each member function of "this" it calls whose members are all among its own (of their
  // kinds): the callee's index, and for each of the callee's members the index of the same one
  // among its own, so that a call takes the objects it took.
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> sharedMembers;
  // A translation for the calls within runs that give Reference parameter forcedParameter an Array
  // whose elements are of the kind forcedKind (an ElementKind of the translator; elementUnknown:
  // an Array where the function's own translation takes a structure), beside that one (0xFF: this
  // is the function's own).
  uint8_t forcedParameter = 0xFF;
  uint8_t forcedKind = 0;
  // The type of the structures held by the Array each Reference parameter whose elements are
  // structures is bound to (empty for the others): a caller within a run hands it an Array of its
  // own holding structures of that type alone.
  std::vector<std::u16string> elementStructureTypes;
};

// Translates one function's code by following each path through its instructions from the entry, with
// the scopes and the expression stack as they stand at each instruction.
class QVTFunctionTier::Translator {
 public:
  Translator(QVTFunctionTier* tier, Function* function, uint32_t nesting)
      : tier_(tier), m_(tier->m_), function_(function), nesting_(nesting) {}

  bool Run();
  // Whether a refusal may have come from an Array's elements read (as Integers) before the append
  // that tells their type (the code is followed exit first, a loop's body after what follows it);
  // a translation that starts from what this one learnt and follows the code the other way round
  // (Learn) then reads them right.
  // Whether an Array's appends met Integers and Reals in this attempt, where an attempt before it
  // had told the Array one of the two types only.
  bool LearntNumbers() const { return numbersLearnt_; }
  bool LearntElements() const {
    if (learnt_) return true;
    for (const auto& known : elements_)
      if (known.second.assumed) return true;
    return false;
  }
  // The count of Arrays whose elements' type the translation was told.
  size_t ToldElements() const {
    size_t told = 0;
    for (const auto& known : elements_) told += known.second.assumed || known.second.kind == elementUnknown ? 0 : 1;
    return told;
  }
  void Learn(const Translator& failed) {
    for (const auto& known : failed.elements_)
      if (!known.second.assumed) elements_.insert(known);
    structureTypes_.insert(failed.structureTypes_.begin(), failed.structureTypes_.end());
    otherStructureTypes_.insert(failed.otherStructureTypes_.begin(), failed.otherStructureTypes_.end());
    reverse_ = true;
  }
  // Whether the translation read a Hash element of a type its look-up's reads never told (as an
  // Integer), and a translation that reads such elements as texts instead.
  bool AssumedElementTypes() const { return assumedTypes_; }
  void UntypedElementsAsTexts() { untypedTexts_ = true; }
  // Whether it read an element as the type its look-up's reads met, and a translation that reads
  // every such element as an Integer (whose runs then drop where another type is met).
  bool TypedElementsByReads() const { return typedByReads_; }
  void ElementsAsIntegers() { ignoreReads_ = true; }
  // Whether the translation took a Try's handler, and a translation that takes none: its Try
  // blocks plain scopes, a Throw dropping the run.
  bool TookHandlers() const { return tookHandlers_; }
  void WithoutHandlers() { takesHandlers_ = false; }
  // Whether the translation met Returns of elements of its Reference parameters' Arrays beside
  // Returns of other values (or of another Array's elements), and a translation whose Returns
  // read such elements' values (returnsReadElement).
  bool MixedElementReturns() const { return mixedElementReturns_; }
  void ElementReturnsAsValues() { elementValues_ = true; }

 private:
  // An expression stack entry: a value made by the code (imm: an Integer, a Real, or a String by the
  // index of its text among the function's), a variable read when it is used (what a Reference to it
  // gives), a variable's value when it was loaded (what a copy of it holds; kept as the variable
  // until the variable is written), or a temporary register, each an Integer, a Real or a String
  // (str); or the Reference to an Array variable (value its slot), or to an element of one (value the
  // register of the index, array the Array's slot).
  struct Entry {
    enum Kind : uint8_t {
      imm, variable, copy, temp, arrayRef, elementRef, objectRef, hashElement, arrayLiteral,
      // A member of a structure element (value the register of the element's index, array the
      // Array's slot, member the index of the member's name among the function's texts), read where
      // it is used, as the general path reads through its Reference.
      elementMember,
      // An Integer member of the structure a Hash's (or a structure's) element holds (value the
      // register of the element's position, array the object's slot, member the index of the
      // member's name among the function's texts), read where it is used.
      hashMember,
      // (structureTemp, after global.)
      // A member of the run's structure at slot value that is a structure itself (made as nested
      // tells, member the index of its name among the function's texts), reached only through its
      // own members; of an element of the Array at slot array when that is set, value then the
      // register of the element's index.
      structureMember,
      // A number member of such a structure member (value and array as there, member the index
      // of its path among the function's, real its type), read where it is used.
      nestedMember,
      // An element of an element of an Array of Arrays of Integers (value the register holding
      // both indices, array the outer Array's slot), read where it is used.
      rowElement,
      // An Array member of a run's structure (value the register of the structure's slot, or of
      // the element's index in the Array at slot array when that is set; member the index of its
      // name among the function's texts), and an Integer element of it (value the register holding
      // that and the element's index), read where it is used.
      arrayMember,
      arrayMemberElement,
      // An Integer element of the Array held by a run's Hash element (value the register holding
      // the Hash element's position and the element's index, array the Hash's slot), read where it
      // is used.
      hashArrayElement,
      // An Integer or Real (real) global variable (value its index in the global space), read where
      // it is used.
      global,
      // A structure a call returned (value the register of its place, the newest of the run's
      // objects; array its construction): stored into a structure variable or let go.
      structureTemp,
      // "this" in a member function, which only member functions are called on.
      thisRef,
      // An Integer, Real (real) or String (str) member of a structure element of an Array member
      // of "this" (value the register holding the element's place as arrayMemberElement's does,
      // member the index of the structure member's name among the function's texts), read where
      // it is used.
      thisElementMember
    } kind;
    int32_t value;
    int32_t array = -1;
    bool real = false;
    bool str = false;
    double number = 0;  // a Real imm's value
    bool readEarly = false;  // a Hash element's value read before its use (no Store goes into it)
    bool widened = false;    // a Hash element read as a Real (real) from an Integer or a Real
    int32_t member = -1;
    const Construction* nested = nullptr;  // a structureMember's construction
    // A structureMember reached through members of members: the index of the path of names that
    // reach it among the function's (-1: the one name member tells).
    int32_t path = -1;
    // A structureMember's first op, where its Reference was pushed (-1: not told).
    int32_t since = -1;
    // A Hash element's (or its structure member's) text key, found again where a later look-up in
    // the same Hash may have moved it: the register of a variable's text, or (keyConstant) the
    // index of a text among the function's; -1 for a key that cannot be found again.
    int32_t key = -1;
    bool keyConstant = false;
    // A Hash element's look-up: its code position, by which the types its reads met are known.
    int32_t site = -1;
    // A temporary that holds an Integer or a Real, its type in the register's tag (no value the
    // typed ops take: only the carried ops read it).
    bool carried = false;
    // A copy of a row of texts (an arrayLiteral) given to a callee that changes it: the row takes
    // the copy's texts back after the call (member the Array of rows' slot, the row's index kept in
    // the call's KeptKey register of the argument's depth).
    bool writtenBack = false;
  };
  static Entry Value(Entry::Kind kind, int32_t value, bool real) {
    Entry e{kind, value};
    e.real = real;
    return e;
  }
  static Entry Text(Entry::Kind kind, int32_t value) {
    Entry e{kind, value};
    e.str = true;
    return e;
  }
  // A number, and a String.
  static bool IsValue(const Entry& e) { return e.kind <= Entry::temp && !e.str && !e.carried; }
  static bool IsText(const Entry& e) { return e.kind <= Entry::temp && e.str; }
  // An Integer variable; an Array variable; or a Reference variable, bound to an element of the
  // Array variable at slot array (-1: to nothing yet).
  // An Array variable's array is the position of its declaration, by which its elements' type is
  // known (elements_).
  struct Variable {
    // handler: no variable but the mark a Try's scope holds first (its array the Try's id).
    // hashElement: a Reference variable bound to an Integer element of the Array a Hash element holds
    // (its register holding the Hash element's position and the index, array the Hash's slot);
    // rowElement: one bound to an element of an Array of Arrays' element (its register holding
    // both indices, array the outer Array's slot).
    // hashValue: a Reference variable bound to an element of a run's Hash variable (its register
    // holding the element's position, array the Hash's slot, site the look-up's code position),
    // which stays at that position while nothing in its scope may add, remove or replace members.
    // memberElement: a Reference variable bound to an element of an Array member (of "this", of a
    // run's structure variable or of a structure element: array and site the arrayMember entry's
    // array and member), its register holding the structure's place and the index.
    enum Kind : uint8_t {
      integer, arrayOf, element, realNumber, text, handler, object, hashElement, rowElement, hashValue, memberElement
    };
    std::u16string name;
    int32_t slot;
    Kind kind = integer;
    int32_t array = -1;
    int32_t type = 0;  // an object's: qvtObjectHash, qvtObjectOther for a structure, else one only declared
    int32_t site = -1;
    bool operator==(const Variable&) const = default;
  };
  using Scopes = std::vector<std::vector<Variable>>;
  // The scopes at a position the code jumps to (the expression stack is empty there) and the op the
  // position's translation begins with.
  struct Known {
    int32_t label;
    bool target;  // the expression stack was empty: a jump may come here
    Scopes scopes;
  };

  int32_t VariableCount() const {
    int32_t count = 0;
    for (const auto& scope : scopes_)
      count += int32_t(scope.size()) - (!scope.empty() && scope.front().kind == Variable::handler ? 1 : 0);
    return count;
  }
  int32_t Temp(size_t depth) {
    if (int32_t(depth) + 1 > maxDepth_) maxDepth_ = int32_t(depth) + 1;
    return kTempBase + int32_t(depth);
  }
  // The register that keeps the key of the Hash element at depth while the element is there.
  int32_t KeptKey(size_t depth) {
    if (int32_t(depth) + 1 > keptKeys_) keptKeys_ = int32_t(depth) + 1;
    return kKeptKeyBase + int32_t(depth);
  }
  // Whether the element entry at depth i can be found again by its key: a variable's text, a
  // literal, or a key kept for that depth (an entry that left the depth its key was kept for may
  // meet another look-up's key there).
  static bool FindsAgainByKey(const Entry& e, size_t i) {
    return e.key >= 0 && (e.keyConstant || e.key < kKeptKeyBase || e.key >= kMemberBase || e.key == kKeptKeyBase + int32_t(i));
  }
  void Emit(uint8_t code, uint8_t sub, int32_t d, int32_t a, int32_t b, double real = 0) {
    if (!function_->globalHashes.empty() && code != tierGlobalHashKeep && !handingOn_) KeepGlobalHash(code, d, a, b);
    Op op;
    op.code = code;
    op.sub = sub;
    op.d = d;
    op.a = a;
    op.b = b;
    op.real = real;
    if ((code >= tierTextConst && code <= tierTextReturn) || code == tierArrayGetText || code == tierArrayStoreText ||
        code == tierThrow || code == tierCatch || (code >= tierTextRepeat && code <= tierTextNot))
      function_->usesTexts = true;
    // A failed operation where a handler would not find the scopes it was translated with drops
    // the run.
    if ((code == tierOperate || code == tierOperateI) && !ThrowPointClear()) op.target = 1;
    if (CutsHashBinding(code, sub, a) || CutsHashValueBinding(code, sub, a)) bindingCut_ = true;
    // (Marked until Finish: a call made while an element of an Array member is bound.)
    if (IsCallOp(code) && MemberElementBound()) op.held = 1;
    function_->ops.push_back(op);
  }
  static bool IsCallOp(uint8_t code) {
    return code == tierCall || code == tierStructureCall || code == tierElementCall || code == tierThisCall ||
           code == tierNestedCall || code == tierElementCallByType || code == tierBasePartCall;
  }
  // Whether the function's calls may move the elements of an Array member (noted in it), and none
  // that does is made while an element of one is bound (false refuses the function).
  bool CallsKeepBoundElements();
  // The index of a member's name among the function's texts, one for every access to that name,
  // so that what the accesses find of the member is kept under one name.
  int32_t MemberName(const std::u16string& name) {
    for (size_t k = 0; k < function_->texts.size(); ++k)
      if (function_->texts[k] == name) return int32_t(k);
    return Constant(name);
  }
  // The index of a text among the function's.
  int32_t Constant(std::u16string text) {
    function_->texts.push_back(std::move(text));
    return int32_t(function_->texts.size() - 1);
  }
  // t[d] = the text of the String entry e.
  void EmitTextCopy(int32_t d, const Entry& e) {
    if (e.kind == Entry::imm)
      Emit(tierTextConst, 0, d, e.value, 0);
    else if (e.value != d)
      Emit(tierTextMove, 0, d, e.value, 0);
  }
  // t[d] = the number entry e as String's Move makes it a text (an immediate's text made here).
  void EmitTextOf(int32_t d, const Entry& e) {
    if (e.kind == Entry::imm) {
      QVTWideString number = e.real ? QVTWideString(e.number, 0) : QVTWideString(e.value, 0);
      Emit(tierTextConst, 0, d, Constant(std::u16string(number.GetBuffer(), number.GetLength())), 0);
    } else {
      Emit(e.real ? tierTextOfReal : tierTextOfInteger, 0, d, e.value, 0);
    }
  }
  // The String entry e in a register (an immediate's text put in scratch).
  int32_t TextRegister(const Entry& e, int32_t scratch) {
    if (e.kind != Entry::imm) return e.value;
    Emit(tierTextConst, 0, scratch, e.value, 0);
    return scratch;
  }
  // r[d] = r[a] op source, the wrapping add and subtract apart, an immediate source in the op.
  void EmitOperation(uint8_t op, int32_t d, int32_t a, const Entry& source) {
    const bool immediate = source.kind == Entry::imm;
    uint8_t code = op == qvtOperatorAdd        ? (immediate ? tierAddI : tierAdd)
                   : op == qvtOperatorSubtract ? (immediate ? tierSubtractI : tierSubtract)
                                               : (immediate ? tierOperateI : tierOperate);
    if (immediate && op == qvtOperatorMultiply) code = tierMultiplyI;
    if (immediate && source.value != 0 && source.value != -1 && op == qvtOperatorDivide) code = tierDivideI;
    if (immediate && source.value != 0 && source.value != -1 && op == qvtOperatorRemainder) code = tierRemainderI;
    Emit(code, op, d, a, source.value);
  }
  // The entry at depth as a register: an immediate is put in its temporary first.
  int32_t Register(size_t depth) {
    Entry& e = stack_[depth];
    if (e.kind == Entry::imm && e.str) {
      Emit(tierTextConst, 0, Temp(depth), e.value, 0);
      e = Text(Entry::temp, Temp(depth));
    } else if (e.kind == Entry::imm) {
      EmitCopy(Temp(depth), e);
      e = Value(Entry::temp, Temp(depth), e.real);
    }
    return e.value;
  }
  // The entry at depth in its own temporary (an argument of a call).
  void Materialize(size_t depth) {
    Entry& e = stack_[depth];
    int32_t temp = Temp(depth);
    if (e.str) {
      EmitTextCopy(temp, e);
      e = Text(Entry::temp, temp);
      return;
    }
    EmitCopy(temp, e);
    e = Value(Entry::temp, temp, e.real);
  }
  // The value of entry e (a value, not on the stack any more) as an Integer or a Real in register
  // scratch, as a variable of that type takes it by Move; an immediate stays one.
  Entry Converted(const Entry& e, bool real, int32_t scratch) {
    if (e.real == real) return e;
    if (e.kind == Entry::imm) {
      Entry c = e;
      c.real = real;
      if (real)
        c.number = double(e.value);
      else
        c.value = RealToIntegerValue(e.number);
      return c;
    }
    Emit(real ? tierToReal : tierToInteger, 0, scratch, e.value, 0);
    return Value(Entry::temp, scratch, real);
  }
  // r[d] = the value of e, of the type it has.
  void EmitCopy(int32_t d, const Entry& e) {
    if (e.kind == Entry::imm && e.real)
      Emit(tierRealConst, 0, d, 0, 0, e.number);
    else if (e.kind == Entry::imm)
      Emit(tierConst, 0, d, e.value, 0);
    else if (e.value != d)
      Emit(e.real ? tierRealMove : tierMove, 0, d, e.value, 0);
  }
  // r[d] = r[a] op source for Reals (a Real source, by register or immediate).
  void EmitRealOperation(uint8_t op, int32_t d, int32_t a, const Entry& source) {
    if (source.kind == Entry::imm)
      Emit(tierRealOperateI, op, d, a, 0, source.number);
    else
      Emit(tierRealOperate, op, d, a, source.value);
  }
  // Before a variable is written, the copies of it still on the stack get their values.
  void BeforeWrite(int32_t slot) {
    for (size_t i = 0; i < stack_.size(); ++i)
      if (stack_[i].kind == Entry::copy && stack_[i].value == slot) Materialize(i);
  }
  // The variable of the name as the stack's search finds it: innermost scope first, outward through
  // the function's scopes; -1 when none has it (the search would fail).
  int32_t Find(const std::u16string& name) const {
    for (size_t i = scopes_.size(); i > 0; --i)
      for (const Variable& v : scopes_[i - 1])
        if (v.name == name) return v.slot;
    return -1;
  }
  const Variable* VariableAt(int32_t slot) const {
    for (const auto& scope : scopes_)
      for (const Variable& v : scope)
        if (v.slot == slot) return &v;
    if (slot >= kGlobalArrayBase && slot < kGlobalArrayBase + int32_t(globalVariables_.size()))
      return &globalVariables_[size_t(slot - kGlobalArrayBase)];
    if (slot >= kGlobalHashBase && slot < kGlobalHashBase + int32_t(globalHashVariables_.size()))
      return &globalHashVariables_[size_t(slot - kGlobalHashBase)];
    return nullptr;
  }
  // The global Arrays the function binds, as variables no scope holds (their elements' type kept
  // under GlobalKey(k)).
  std::vector<Variable> globalVariables_;
  static int32_t GlobalKey(uint32_t k) { return -1000 - int32_t(k); }
  static bool IsParameterKey(int32_t key) {
    return key <= ParameterKey(0) && key > ParameterKey(QVTDecodedInstruction::kMaxParameters);
  }
  bool GlobalArray(int32_t global, const QVTObject* object);
  bool StoresIntoGlobalArray() const;
  // Only a call from outside a run binds a function's global Arrays.
  static bool CallsWithoutGlobalArrays(Function* called) {
    if (!called->globalArrays.empty()) return false;
    if (called->state == Function::translating) called->calledUnfinished = true;
    return true;
  }
  bool PlaceGlobalArrays(int32_t base);
  // The register of the global Array (or Hash) the function binds, bound now if it was not yet;
  // -1 when it cannot be.
  int32_t GlobalArrayRegister(int32_t global, const QVTObject* object);
  int32_t GlobalHashRegister(int32_t global, const QVTObject* object);
  bool GlobalHash(int32_t global, const QVTObject* object, bool copy);
  // The global Hashes the function reaches, as variables no scope holds (a Hash object each).
  std::vector<Variable> globalHashVariables_;
  static bool IsGlobalArrayRegister(int32_t r) { return r >= kGlobalArrayBase && r < kGlobalHashBase; }
  static bool IsGlobalHashRegister(int32_t r) {
    return r >= kGlobalHashBase && r < kGlobalHashBase + int32_t(kMaxGlobalHashes);
  }
  // Before an op naming a global Hash is emitted: the tierGlobalHashKeep it needs first, when it
  // may change the Hash; an op the global Hash is not known to be safe in refuses the function.
  void KeepGlobalHash(uint8_t code, int32_t d, int32_t a, int32_t b);
  bool globalHashRefused_ = false;
  bool handingOn_ = false;
  // A call within the run of a function that binds globals: the caller binds them too (false when
  // it cannot, or the callee's translation is not done) and hands each one's register on to the
  // callee's frame right before the call.
  bool TakesCalleeGlobals(Function* called);
  void HandGlobalsOn(const Function* called, size_t depth);
  bool PlaceGlobalHashes(int32_t base);
  // Whether nothing the caller holds of a global at a call (a binding of a For-each, an element
  // below the arguments, read after the call) is one that the callee, which reaches globals, may
  // change or move.
  bool GlobalsClearAtCall(const Function* called, size_t depth) const;
  // Members of global Hashes (an earlier getter's result, a look-up's) below the arguments of a
  // call that only reads the Hashes, read before it: their values stay, their positions may not.
  void ReadHashMembersBelow(const Function* called, size_t depth);
  // Before a callee is translated: the types of the elements of the global Arrays this function's
  // code has told so far (an append of its own), for a callee that meets one of them empty.
  void TellGlobalElements();
  bool IsRealVariable(int32_t slot) const {
    const Variable* v = slot < kMemberBase ? VariableAt(slot) : nullptr;
    return v != nullptr && v->kind == Variable::realNumber;
  }
  bool AddVariable(const std::u16string& name, Variable::Kind kind = Variable::integer) {
    // "this" would make calls look for members; a second variable of a name in one scope leaves
    // the search's choice to the order of its table.
    if (!PlainName(name) || IsThis(name)) return false;
    for (const Variable& v : scopes_.back())
      if (v.name == name) return false;
    int32_t slot = VariableCount();
    scopes_.back().push_back({name, slot, kind});
    if (slot + 1 > maxVariables_) maxVariables_ = slot + 1;
    return true;
  }
  // A jump from the op just emitted to the code position target, with the current scopes (and an
  // empty expression stack).
  bool Edge(uint32_t target) {
    if (!stack_.empty()) return false;
    int32_t op = int32_t(function_->ops.size()) - 1;
    steps_.push_back(op);
    auto known = known_.find(target);
    if (known != known_.end()) {
      if (!known->second.target || known->second.scopes != scopes_) return false;
      function_->ops[size_t(op)].target = known->second.label - op;
      return true;
    }
    auto pending = pending_.find(target);
    if (pending != pending_.end()) {
      if (pending->second != scopes_) return false;
    } else {
      pending_.emplace(target, scopes_);
      work_.push_back({target, scopes_});
    }
    fixups_.push_back({op, target});
    return true;
  }
  // A Store into the String variable at slot: a text or a number's text taken, or a text appended.
  bool StoreText(int32_t slot, const Entry& source, uint8_t op, int32_t scratch) {
    if (!IsText(source) && !(IsValue(source) && op == kStorePlain)) return false;
    if (op != kStorePlain && op != qvtOperatorAdd) return false;
    // A String member of "this" takes its text at the call's end.
    if (slot >= kMemberBase && !StoreTextMember(slot)) return false;
    BeforeWrite(slot);
    if (op == kStorePlain) {
      if (source.kind == Entry::temp && source.str && source.value >= kTempBase)
        // A temporary's text, which nothing reads again, is taken as it is.
        Emit(tierTextTake, 0, slot, source.value, 0);
      else if (source.str)
        EmitTextCopy(slot, source);
      else
        EmitTextOf(slot, source);
      return true;
    }
    Emit(tierTextAppend, 0, slot, slot, TextRegister(source, scratch));
    return true;
  }
  using Member = Function::Member;
  bool StoreTextMember(int32_t slot) {
    const size_t k = size_t(slot - kMemberBase);
    if (!function_->member || k >= function_->members.size() || function_->members[k].kind != Member::text)
      return false;
    function_->members[k].stored = true;
    return true;
  }
  // A member of the name that the structure being called lacks and its base part (the structure
  // member "parent") holds, a plain Integer, Real or String: reached through the base part.
  void InheritedThisMember(Member& member) const {
    const QVTStructure* holder = tier_->typing_;
    const QVTObject* value = nullptr;
    uint8_t hops = 0;
    while (holder != nullptr && value == nullptr) {
      const int32_t own = holder->FindMember(member.name.data(), uint32_t(member.name.size()));
      const QVTTagElement* record = own >= 0 ? holder->members.GetAt(uint32_t(own)) : nullptr;
      if (record != nullptr && record->object != nullptr) {
        value = record->object;
        break;
      }
      if (hops == kMaxNesting) return;
      holder = BasePartOf(*holder);
      ++hops;
    }
    if (value == nullptr || hops == 0) return;
    if (PlainNumber(value, qvtObjectInteger, true))
      member.kind = Member::integer;
    else if (PlainNumber(value, qvtObjectReal, true))
      member.kind = Member::real;
    else if (PlainNumber(value, qvtObjectString, true))
      member.kind = Member::text;
    else
      return;
    member.outer = u"parent";
    member.inherited = true;
    member.hops = hops;
  }
  // The type of a member of the structure being called, by its record there: a plain Integer,
  // Real, String or Array; anything else (no structure to type by, no such member, a Hash, a
  // structure, a plug-in's object) is other, which the translation refuses.
  Member::Kind MemberKind(const std::u16string& name) const {
    const QVTStructure* self = tier_->typing_;
    if (self == nullptr) {
      // Asked for with no structure to type by: refused this time, not for good.
      tier_->untyped_ = true;
      return Member::other;
    }
    int32_t at = self->FindMember(name.data(), uint32_t(name.size()));
    const QVTTagElement* member = at >= 0 ? self->members.GetAt(uint32_t(at)) : nullptr;
    const QVTObject* value = member != nullptr ? member->object : nullptr;
    if (value == nullptr) return Member::other;
    if (PlainNumber(value, qvtObjectInteger, true)) return Member::integer;
    if (PlainNumber(value, qvtObjectReal, true)) return Member::real;
    if (PlainNumber(value, qvtObjectString, true)) return Member::text;
    if (PlainMemberArray(value)) return Member::array;
    if (PlainMemberHash(value)) return Member::hash;
    return Member::other;
  }
  // The type of the elements of the Array member of that name of the structure being called, by
  // its first element: Reals, texts or structures; none for an empty one; Integers for any other
  // (the ops check each element).
  uint8_t MemberElements(const std::u16string& name) const;
  // The member of "this" whose Array an entry names (arrayMember, arrayMemberElement); null for
  // the Array members of other structures.
  Member* ThisArrayOf(const Entry& e) const {
    if (e.array != kThisArrayMember || e.member < 0) return nullptr;
    const std::u16string& name = function_->texts[size_t(e.member)];
    for (Member& m : function_->members)
      if (m.kind == Member::array && m.outer.empty() && m.name == name) return &m;
    return nullptr;
  }
  // The type of the elements of the Array member an entry names: those the member of "this" was
  // translated for (an empty one's settled by the first append the code makes, or taken to be
  // Integers by any other use before it), Integers for the others.
  uint8_t ArrayMemberElements(const Entry& e) const {
    Member* m = ThisArrayOf(e);
    if (m == nullptr) return elementInteger;
    if (m->elements == elementUnknown) m->elements = elementInteger;
    return m->elements;
  }
  // The type of the elements of the Array variables, by their declarations: settled by the first
  // append, or taken to be Integer by a read before any (an append of another type then refuses).
  enum ElementKind : uint8_t {
    elementUnknown, elementInteger, elementReal, elementText, elementStructure, elementRows, elementHash,
    elementRealRows,  // Arrays of Arrays of Reals, as elementRows holds Arrays of Integers
    elementNumbers,   // a local Array's Integers and Reals by turns, each element carrying its type
    elementTextRows   // Arrays of Arrays of texts
  };
  static_assert(elementUnknown == 0 && elementInteger == kElementsOfIntegers && elementReal == kElementsOfReals &&
                elementText == kElementsOfTexts && elementStructure == kElementsOfStructures &&
                elementNumbers == kElementsOfNumbers);
  static_assert(elementRows == kElementsOfRows && elementRealRows == kElementsOfRealRows &&
                elementTextRows == kElementsOfTextRows);
  struct Elements {
    ElementKind kind = elementUnknown;
    bool assumed = false;
  };
  std::unordered_map<int32_t, Elements> elements_;
  // The type of the structures of an Array of them, by its declaration.
  std::unordered_map<int32_t, std::u16string> structureTypes_;
  bool learnt_ = false;
  bool numbersLearnt_ = false;
  bool reverse_ = false;

  // After a conditional branch to target: the path goes on at the fall-through, or, following the
  // code the other way round, at the target first with a jump to the fall-through.
  bool Branched(uint32_t target, uint32_t fallthrough) {
    next_ = fallthrough;
    if (!reverse_ || known_.count(target) != 0) return true;
    Emit(tierJump, 0, 0, 0, 0);
    if (!Edge(fallthrough)) return false;
    next_ = target;
    return true;
  }
  Elements* ElementsOf(int32_t arraySlot) {
    const Variable* v = VariableAt(arraySlot);
    return v != nullptr && v->kind == Variable::arrayOf ? &elements_[v->array] : nullptr;
  }
  bool Instruction(const QVTDecodedInstruction& in);
  bool Finish();
  // String's operators on the text on top of the stack (under an Integer for the repeat), each
  // into the text's temporary.
  bool TextUnary(uint8_t code);
  bool TextRepeat();
  // The declaration of a variable holding an object of a quiet class; and the deletion of the
  // objects of a scope being left.
  bool NewObjectVariable(const QVTDecodedInstruction& in);
  void DropObjectVariables(const std::vector<Variable>& leaving);
  // Where the structure variable at slot was appended to an Array by the op just emitted on this
  // path, and its scope ends now: the append takes the structure itself.
  void TakeAppendedStructure(int32_t slot);
  // The first op of the path being followed.
  size_t pathStart_ = 0;
  // A Hash variable's elements: found by a key, read as Integers where the instruction takes values
  // (ReadHashElements, before it), stored into; and the Hash's methods.
  bool ReadHashElements(const QVTDecodedInstruction& in);
  bool HashElement();
  bool StoreHashElement(uint8_t op);
  bool HashMethod(const QVTDecodedInstruction& in);
  // A Hash's GetTagName by an Integer position (false: not that call, nothing emitted).
  bool HashTagName(const QVTDecodedInstruction& in);
  // An Array literal: a new Array in a temporary (its elements' type in the entry's array), the
  // values added to it (each appended), then stored into the Array variable declared last.
  bool ArrayLiteral();
  bool AppendToLiteral(uint8_t op);
  bool AppendRowToLiteral(uint8_t op);
  bool InsertRow(size_t depth, int32_t array, Elements* elements, int32_t method);
  // The elements' type of the Array entry row, which becomes a row (false: none known here).
  bool RowElementKind(const Entry& row, ElementKind* inner);
  bool StoreLiteral();
  // A structure variable made by its constructor's code read here (ReadConstructor); its members
  // reached by name as a Hash's elements are, and its member functions called.
  bool NewStructureVariable(const QVTDecodedInstruction& in, const std::u16string& typeName);
  bool ReadConstructor(uint32_t address, Construction* made);
  bool MemberElement(const QVTDecodedInstruction& in);
  bool StructureCall(const QVTDecodedInstruction& in);
  // The call of construction's member function on the structure the entry at depth names (op the
  // code that makes it, object the register of its place).
  // A Return of a member of "this"; and the entry of the member a call made on a run's structure
  // (or element) returns.
  bool ReturnMember(const QVTDecodedInstruction& in, const Entry& result);
  bool ReturnedMember(const Function& called, uint8_t op, int32_t object, size_t depth);
  // A member call's arguments made as the callee takes them (each read first where settle).
  bool MemberCallArguments(const Function& called, size_t depth, bool settle);
  bool CallOnStructure(const QVTDecodedInstruction& in, size_t depth, const Construction& construction, uint8_t op,
                       int32_t object);
  // Arrays of structures: a run's structure appended (copied); a member of an element reached by
  // its name; read where it is used; stored into; and a member function called on an element.
  const Construction* ConstructionOf(const std::u16string& typeName);
  bool AppendStructure(const Entry& source);
  bool ElementMemberReference(const QVTDecodedInstruction& in);
  // A member of a structure of the construction (its index) typed as declared there; and a Hash
  // element's or structure member's value read into the temporary at depth, as an entry of its type.
  void TypeStructureMember(Entry& e, int32_t construction, const std::u16string& name);
  Entry ReadHashElement(const Entry& e, size_t depth);
  // Numbers of either type where a site met both: the entry at depth (a number of its type, or
  // one carried) in a register that carries its type; an operation and a comparison of two
  // numbers one of which is carried; and a carried number stored into a number variable, plainly
  // or by an operator, as the variable's type takes the result.
  int32_t CarriedRegister(size_t depth);
  // Whether the two entries from depth are numbers of which the carried ops take both; else the
  // carried ones among them are made Integers (a Real there drops the run) for the typed ops.
  bool CarriedPair(size_t depth);
  // The carried number at depth made an Integer, for an op that takes none carried.
  void Uncarry(size_t depth);
  bool CarriedOperate(const QVTDecodedInstruction& in);
  bool CarriedCompare(const QVTDecodedInstruction& in);
  bool CarriedStore(const QVTDecodedInstruction& in);
  // A local Array whose appends met Integers and Reals (elementNumbers): a number appended with its
  // type (a first one of the other type tells the Array's kind for the next attempt); its elements
  // from depth on that the instruction takes read as carried numbers; a number (carried or of its
  // type) stored into one, plainly or by an operator, as the element's own type takes the result.
  bool AppendNumber(int32_t array, Elements* elements, const Entry& source);
  void CarryNumberElements(size_t depth);
  bool IsNumbersElement(const Entry& e) {
    const Elements* elements = e.kind == Entry::elementRef ? ElementsOf(e.array) : nullptr;
    return elements != nullptr && elements->kind == elementNumbers;
  }
  bool StoreNumberElement(uint8_t op, const Entry& source);
  // An element of one of the frame's own Arrays of Arrays (of Integers, or of Reals) stored into
  // an element of another of the same kind, or of the same one: the element's Array a copy of it.
  bool CopiesRow();
  // The number on top appended to the Array literal below it, whose elements met the other type.
  bool AppendNumberToLiteral(Entry& literal);
  // The literal's appends so far made appends of numbers carrying their types.
  bool NumbersLiteral(Entry& literal);
  // A Hash element stored into a variable, typed by the variable.
  void TypeByDestination(Entry& e, const Entry& destination);
  // The element e at depth i taken by the instruction beside a Real that takes an Integer as a
  // Real: e read as a Real from either (false: another shape).
  bool WidenedBesideReal(const QVTDecodedInstruction& in, size_t i, Entry& e) const;
  void SettleElementMember(Entry& e, size_t depth);
  // The String member read that ends at op settled lent to the comparison or length that follows it.
  void LendMemberText(size_t settled, int32_t temporary);
  // The String member reads of both sides of a comparison, the one ending at op settled and the
  // one right behind it, lent to it.
  void LendMemberTexts(size_t settled, int32_t left, int32_t right);
  bool StoreElementMember(uint8_t op, const Entry& source);
  // A Store into the member the top of the stack names, its value worked out in a register as a
  // variable of the member's type takes it (a number stored into a String member becomes its text,
  // as String's Move makes it): read(d) reads the member into d for an operator or an append,
  // write(plain, d) writes d back; the member's Reference stays on the stack.
  template <typename Read, typename Write>
  bool StoreWorkedOut(uint8_t op, const Entry& source, Read read, Write write);
  bool AssignElement(const Entry destination);
  // A Store of a run's structure variable, or of an element of the same Array, into an element of a
  // frame's own Array of structures of its type (the element's Reference staying on the stack);
  // *taken false where the Store is none of these.
  void StoreIntoStructureElement(uint8_t op, bool* taken);
  bool ElementStructureCall(const QVTDecodedInstruction& in);
  // The elements of the Array at slot when they are structures; null (and the translation refused)
  // when they are not, *unknown set when no append told their type yet.
  Elements* StructureElements(int32_t arraySlot);
  // Elements found before a new look-up, read now. With again, those of the same Hash whose key can
  // be found again are left for FindAgain (their positions noted in *again).
  void ReadEarlierElements(int32_t object = -1, int32_t name = -1, std::vector<size_t>* again = nullptr);
  // The same before a look-up of the member name in the structure at slot object: the members of
  // it found before by their names go to again, to be found again after the look-up (one found by
  // the same name stays where it is).
  void ReadEarlierMembers(int32_t object, int32_t name, std::vector<size_t>* again);
  // The elements at the positions of the stack given found again by their keys, after a look-up in
  // their Hash.
  void FindAgain(const std::vector<size_t>& again);
  // The element a Reference entry names, read into the temporary of depth: what the general path
  // reads through the Reference where it uses the value (elements whose type no append told yet
  // are taken to be Integers). False when it cannot be read so.
  bool Settle(Entry& e, size_t depth);
  bool Settle(size_t depth) { return Settle(stack_[depth], depth); }
  // A global variable by its index, typed by the number it holds now (the run checks it at each
  // use); a Store (op) of the top entry into the global below it, which stays on the stack.
  bool LoadGlobal(const QVTDecodedInstruction& in);
  // A Return of a number. A function's Returns may give both number types (a Real function's
  // Return 0, or an Integer on a path of its own): its type is that of its last Return in the code
  // (of a computed value before a literal's), and a Return of the other type drops the run, so
  // that the general path makes the call. The Returns wait in numberReturns_ until Finish (or a
  // call of the function within its own code) fixes the type; then those of the other type are
  // made to drop the run.
  bool ReturnNumber(const QVTDecodedInstruction& in, Entry result);
  // Whether a Return may give a number carrying its type (a function called as a plain function,
  // of numbers, or of none yet); and that Return, which makes the function's Returns give their
  // numbers so (those of one type met before it too).
  bool ReturnsCarried() const;
  bool ReturnCarried(const QVTDecodedInstruction& in);
  void EmitTypedCarriedReturn(const QVTDecodedInstruction& in, Entry result);
  // A Return of a global variable itself, the same one at every Return of the function.
  bool ReturnGlobal(const QVTDecodedInstruction& in);
  // A Return of a member of a global Hash, the same Hash's at every Return.
  bool ReturnHashElement(const QVTDecodedInstruction& in);
  // A Return of an element of an Array the caller holds (or of a member of one's structure
  // element); and, at a call of a function that returns one, the register of the caller's Array the
  // element is of (-1: the call cannot be made in the run), and the entry of the element.
  bool ReturnElement(const QVTDecodedInstruction& in);
  // Their common parts: whether every Return before gave an element of what of names (member: the
  // member of it the caller reads) of e's kind, or none gave anything yet; and the Return of e's
  // position there.
  bool SameReturnedElement(const Entry& e, int32_t of, const std::u16string& member) const;
  bool ReturnElementPosition(const QVTDecodedInstruction& in, const Entry& e, int32_t of, std::u16string member);
  // Whether the op only reads the Array at r[a] (an element, a member of a structure element, the
  // length), or what it reads there.
  static bool ReadsArrayOnly(const Op& op) {
    return op.code == tierArrayGet || op.code == tierArrayGetReal || op.code == tierArrayGetText ||
           op.code == tierArrayElement || op.code == tierArrayLength || op.code == tierArrayRead ||
           (op.code == tierElementMemberRead && (op.sub <= 2 || op.sub == kLentMemberText));
  }
  int32_t ReturnedElementArray(const Function* called, size_t depth);
  bool CallReturnedElement(const Function* called, size_t depth, int32_t array);
  // A Return of the function's own Array of values, moved to its caller; and such a result (or a
  // literal) given to parameter i of called by value, which takes it as its copy.
  bool ReturnArray(const QVTDecodedInstruction& in);
  bool PassArrayTemp(const Function* called, uint32_t i, const Entry& e);
  // Such a result given to a Reference parameter instead: the callee changes it as it would the
  // copy, which goes with its frame as the general path lets go of the result after the call.
  bool PassArrayTempByReference(const Function* called, uint32_t i, const Entry& e);
  // A member of a structure a call returned (f().x), and an element of an Array a call returned or
  // of a literal (f()[i]): read at once, as nothing else reaches the temporary that a later read
  // could find changed, and the temporary let go of after it. A structure member of the result
  // (f().x.y) is read the same way by its own member's name.
  bool MemberOfTemporary(const QVTDecodedInstruction& in);
  bool ElementOfTemporary();
  // A global called a method on, by a name that the Reference's own methods do not take, is read
  // where the call is made when the method only gives a value (a String's GetLength, or one of
  // ValueMethods.h that leaves its receiver as it is); a method that may change it is the general
  // path's.
  void GlobalReceiver(const QVTDecodedInstruction& in);
  // A String global compared with a literal, and told its length, read where it is (false: the
  // shape is another).
  bool GlobalTextAgainstConstant() const;
  bool CompareGlobalText(const QVTDecodedInstruction& in);
  bool GlobalTextLength(const QVTDecodedInstruction& in);
  void SettleNumberReturns();
  // The type the waiting Returns give the function (resultUnknown: none waits).
  Function::Result ChosenNumberType() const;
  struct NumberReturn {
    int32_t op;
    bool real;
    bool literal;
    uint32_t at;
  };
  std::vector<NumberReturn> numberReturns_;
  // The Array variables (their elements' keys) that Returns give.
  std::vector<int32_t> arrayReturns_;
  bool untoldArrayReturn_ = false;
  bool StoreGlobal(uint8_t op);
  // A plain call of a name no image function has, by which the call reaches a system function
  // that only reads (SystemFunctions.h).
  bool SystemValueCall(const QVTDecodedInstruction& in, const std::u16string& name);
  // A Store (op) of source into the element the top entry names, which stays on the stack.
  bool StoreElement(uint8_t op, const Entry& source);
  // The temporary from, which the op just emitted computed and which nothing else reads, made by
  // that op in to instead; false when it was not so made.
  bool Retarget(int32_t from, int32_t to) {
    if (from < kTempBase || function_->ops.empty()) return false;
    Op& last = function_->ops.back();
    switch (last.code) {
      case tierConst:
      case tierMove:
      case tierAdd:
      case tierSubtract:
      case tierAddI:
      case tierSubtractI:
      case tierOperate:
      case tierOperateI:
      case tierMultiplyI:
      case tierDivideI:
      case tierRemainderI:
      case tierArrayGet:
      case tierUnary:
      case tierCompare:
      case tierCompareI:
      case tierToInteger:
      case tierRealConst:
      case tierRealOperate:
      case tierRealOperateI:
      case tierRealNegate:
      case tierRealMove:
      case tierToReal:
      case tierRealCompare:
      case tierRealCompareI:
        if (last.d != from) return false;
        last.d = to;
        return true;
      default: return false;
    }
  }
  // A Return of no value: what the expression stack holds is left with the function's scopes.
  bool ReturnNothing(const QVTDecodedInstruction& in);
  // A method that only gives a value, called on the number or text at depth with the arguments
  // above it; and a text stored into a number the code made or a number variable (at slot; -1:
  // into the temporary of the destination at the top), read as its Move reads a String.
  bool ValueReceiver(const QVTDecodedInstruction& in) const;
  // The kind of a member call's receiver entry as the call found it, before any read of it.
  void NoteReceiver(const QVTDecodedInstruction& in) {
    const bool member = in.first == callMember && in.value >= int32_t(kObjectAlone) && stack_.size() >= size_t(in.value);
    receiverHeld_ = member ? stack_[stack_.size() - size_t(in.value)].kind : Entry::imm;
  }
  Entry::Kind receiverHeld_ = Entry::imm;
  bool ValueMethodCall(const QVTDecodedInstruction& in);
  void NumberOfText(int32_t d, bool real, const Entry& source, int32_t scratch);
  // An Integer member of the structure held by the element at the top, reached by its name; read
  // where it is used; stored into as a variable of its type takes the Store.
  bool HashElementMember(const QVTDecodedInstruction& in);
  // The type of the member name of a structure a Hash's element holds, as the structures the image
  // declares give it: a Real or String member where each that declares one of that name declares
  // it so (the read checks what it meets).
  void TypeHashMember(Entry& member, const std::u16string& name);
  // The members' types by their names, as the constructors of the image's structures declare them
  // (-1: declared of several types), read when first asked for.
  std::unordered_map<std::u16string, int32_t> declaredTypes_;
  bool declaredTypesRead_ = false;
  void SettleHashMember(Entry& e, size_t depth);
  bool StoreHashMember(uint8_t op, const Entry& source);
  // A run's structure stored into the element below it, as the element's Reference moves it.
  bool StoreStructureElement(uint8_t op);
  // Whether the entry is a Reference to one of the run's Hash variables (no row of an Array of Hashes).
  bool IsHashVariable(const Entry& e) const;
  // A Store of one of the run's Hash variables into another (plainly or by addition), the
  // destination's Reference staying on the stack as the Store leaves it.
  bool AssignHash(uint8_t op, const Entry& source);
  // A member function called on a structure member (of any depth) of one of the run's structure
  // variables.
  bool NestedStructureCall(const QVTDecodedInstruction& in);
  // The names of the path to the structure member a call is being made on.
  std::vector<std::u16string> calledPath_;
  // Members that are structures of quiet members themselves: read as a constructor declares them
  // (a few deep), reached by name from a structure variable, their number members read where they
  // are used and stored into as a variable of their type takes the Store.
  bool NestedStructureMember(Construction::Declared& member);
  uint32_t constructorNesting_ = 0;
  bool StructureMember(const std::u16string& name, int32_t construction);
  // The same for a structure element (the structureMember's array the Array's slot, value the
  // register of the index).
  bool ElementStructureMember(const Construction::Declared& member);
  bool MemberOfMember(const QVTDecodedInstruction& in);
  bool NamedMemberOfMember(const std::u16string& name);
  void SettleNestedMember(Entry& e, size_t depth);
  bool StoreNestedMember(uint8_t op, const Entry& source);
  // Whether the entry names a member or element within an object or Array of the function's own
  // (no parameter's), whose Reference a Return makes a copy of, as it makes one of a local: a Return
  // of it gives its value.
  // (An element that an Array's slot holds as a value is no object a Return could copy.)
  bool LocalMember(const Entry& e) const {
    switch (e.kind) {
      case Entry::hashMember: return true;
      case Entry::nestedMember: return e.array < 0 || e.array >= function_->parameters;
      case Entry::elementMember: return e.array >= function_->parameters;
      default: return false;
    }
  }
  // Whether the entry is an element of one of the function's own Array variables (or of a
  // parameter's copy; no Reference parameter's, no global's): a Return of it copies the element,
  // which dies with the Array, so it gives the element's value as a Return of a local does.
  bool LocalArrayElement(const Entry& e) const {
    if (e.kind != Entry::elementRef || e.array < 0 || e.array >= kGlobalArrayBase) return false;
    const Variable* v = VariableAt(e.array);
    if (v == nullptr || v->kind != Variable::arrayOf) return false;
    return v->array >= 0 ||
           (IsParameterKey(v->array) && (function_->arrayCopies >> uint32_t(ParameterKey(0) - v->array) & 1) != 0);
  }
  // Whether the top of the stack is a member of one of the function's structure variables.
  bool ReturnsStructureMember() const {
    if (stack_.empty() || stack_.back().kind != Entry::hashElement) return false;
    const Variable* v = VariableAt(stack_.back().array);
    return v != nullptr && v->kind == Variable::object && v->type == qvtObjectOther;
  }
  // The read into (write from) register d of the nestedMember entry's member, by its type; and a
  // Store into a String one.
  void EmitNestedMember(bool write, const Entry& member, int32_t d);
  // Whether a member call leaves what the entries below its receiver name as the general path's
  // References would (none names a member of a structure member, which the call could replace).
  bool NestedMembersClear(const QVTDecodedInstruction& in) const;
  bool WaitsAcrossCall(const Entry& e) const;
  // The members of structures (and elements of Array members) given as arguments to a member
  // function of a structure, read now as its number parameters take them at the call.
  bool SettleMemberArguments(const QVTDecodedInstruction& in);
  // Before a member function call on a structure variable or a structure element of the run, the
  // number and String members waiting on the stack that belong to another structure are read: the
  // callee's stores reach the members of its own structure alone (false: a read failed).
  bool SettleOtherStructuresMembers(const QVTDecodedInstruction& in);
  // Arrays of Arrays of Integers: a copy of an Array variable appended; an element of an element
  // by an Integer index; read where it is used; stored into as an element of Integers takes the
  // Store; and an element's GetLength.
  bool IsRows(int32_t arraySlot) {
    Elements* elements = ElementsOf(arraySlot);
    if (elements != nullptr && elements->kind == elementUnknown) learnt_ = true;
    return elements != nullptr &&
           (elements->kind == elementRows || elements->kind == elementRealRows || elements->kind == elementTextRows);
  }
  bool IsRealRows(int32_t arraySlot) {
    const Elements* elements = ElementsOf(arraySlot);
    return elements != nullptr && elements->kind == elementRealRows;
  }
  // Rows of texts: made by copies of Arrays of texts, their elements read into texts and given
  // texts (a number its text), a text added to a row appended, a row's length; a row handed to a
  // callee that only reads it as a copy of its own.
  bool IsTextRows(int32_t arraySlot) {
    const Elements* elements = ElementsOf(arraySlot);
    return elements != nullptr && elements->kind == elementTextRows;
  }
  bool StoreTextRowElement(uint8_t op, const Entry& source);
  // The row of texts at stack depth i, given to Reference parameter p of called: made a copy of it
  // (an Array temporary) where called only reads its Array (false: it is not).
  bool PassTextRow(const Function* called, size_t i, size_t depth);
  bool TextRowWrittenBack(const Function* called, size_t i, size_t depth);
  bool AppendRow(uint8_t op, const Entry& source);
  // A plain Store of the Array variable of the run at source into the one on top of the stack
  // (which stays there): the destination takes a copy of the source's elements, its own gone.
  bool AssignArray(const Entry& source);
  // An element of an Array of Integers held by the entry below the index (an Array of rows'
  // element, a Hash element), as an entry of the kind given.
  bool IndexedElement(Entry::Kind kind);
  void SettleRowElement(Entry& e, size_t depth);
  // A Store into an Integer element that the ops of access reach: access(read, r) reads it into r,
  // access(storeSource, r) stores the plain Store's value r, access(storeResult, r) the result of
  // its operation.
  enum class ElementAccess { read, storeSource, storeResult };
  template <typename Access>
  bool StoreIntegerElement(uint8_t op, const Entry& source, Access access);
  bool StoreRowElement(uint8_t op, const Entry& source);
  bool RowLength(const QVTDecodedInstruction& in);
  // Arrays of Hashes: a copy of a run's Hash appended, as the Array's append copies it; an element
  // by an Integer index then taken as a Hash, whose elements and methods the Hash ops reach.
  bool IsHashRows(int32_t arraySlot) {
    Elements* elements = ElementsOf(arraySlot);
    if (elements != nullptr && elements->kind == elementUnknown) learnt_ = true;
    return elements != nullptr && elements->kind == elementHash;
  }
  bool AppendHash(const Entry& source);
  bool RowHash(size_t depth);
  // A run's Hash variable stored into an element of an Array of Hashes (the element's Reference
  // stays on the stack, as a Store leaves it).
  bool AssignRowHash();
  bool IsRowHashAt(size_t depth) {
    return depth < stack_.size() && stack_[depth].kind == Entry::elementRef && IsHashRows(stack_[depth].array);
  }
  // A number member of a structure member of "this" in a member function (this.outer.name), typed
  // by the structure being called: taken as a member of its own, found through both names.
  bool ThisMemberOfMember(const QVTDecodedInstruction& in, const std::u16string& outer);
  // Array members of a run's structures: an Integer appended, an element by an Integer index read
  // where it is used and stored into as an Integer element takes the Store, the length told.
  bool ArrayMemberElement();
  bool SettleArrayMemberElement(Entry& e, size_t depth);
  bool StoreArrayMemberElement(uint8_t op, const Entry& source);
  bool AppendToArrayMember(uint8_t op, const Entry& source);
  bool ArrayMemberLength(const QVTDecodedInstruction& in);
  // Array's methods on an Array member (tierMemberArrayMethod), its elements Integers; those that
  // move elements (Swap, Insert, Remove) not while an element of an Array member is bound.
  bool ArrayMemberMethod(const QVTDecodedInstruction& in);
  // An Array member of "this" in a member function (its register at slot), reached as an Array
  // member of a run's structure is; its changes made on the member itself, noted to be undone
  // when a run the call was made from outside of is dropped.
  bool ThisArrayMember(bool copy, int32_t slot, const std::u16string& name);
  // A Real or text element of an Array member of "this" called on (its value's methods): read
  // first, as the general path reads it at the call.
  bool SettleValueElementReceiver(const QVTDecodedInstruction& in) {
    if (in.first != callMember || in.value < int32_t(kObjectAlone) || stack_.size() < size_t(in.value)) return true;
    const size_t at = stack_.size() - size_t(in.value);
    if (stack_[at].kind == Entry::thisElementMember) return Settle(at);
    if (stack_[at].kind != Entry::arrayMemberElement || ArrayMemberElements(stack_[at]) == elementInteger) return true;
    return Settle(at);
  }
  // A member of a structure element of an Array member of "this" (the element on top of the
  // stack), by its name, typed as the structure being called holds it; read and stored where it
  // is used by tierThisElementMemberRead and Write.
  bool ThisElementMember(const QVTDecodedInstruction& in);
  void EmitThisElementMember(bool write, const Entry& e, int32_t d);
  bool StoreThisElementMember(uint8_t op, const Entry& source);
  // A Hash member of "this": a Reference to a Hash of the run's objects, as a Hash variable's.
  bool ThisHashMember(bool copy, int32_t slot);
  // A member function of "this" called in a member function, translated for the structure the
  // caller is typed by; a member it returns read from the caller's register of it.
  bool ThisCall(const QVTDecodedInstruction& in);
  // The callee's members noted among the caller's own (added where missing), when all can be.
  void ShareMembers(int32_t callee);
  // Arrays held by a run's Hash elements: an Array literal of Integers stored into an element, an
  // Integer element of one by its index read where it is used and stored into, its length told.
  bool StoreArrayInHash(uint8_t op);
  // A Reference variable (the newest) bound to an element of an Array member (a For-each over
  // this.items or p.items): its register takes the structure's place and the index; and whether a
  // binding to an element of an Array member is in scope, which the Array's methods, a structure's
  // Move or a call that may reshape Array members would move from under it.
  bool BindArrayMemberElement(uint8_t op);
  bool MemberElementBound() const;
  void SettleHashArrayElement(Entry& e, size_t depth) {
    Emit(tierHashArrayGet, 0, Temp(depth), e.array, e.value);
    e = Value(Entry::temp, Temp(depth), false);
  }
  bool StoreHashArrayElement(uint8_t op, const Entry& source);
  // A Reference variable (the newest) bound to an element of the Array a Hash element holds (or of
  // a row of an Array of Arrays, whose rows stay where they are); and
  // whether an op of code on the Hash at a may move or replace what such a binding in scope names.
  bool BindHashArrayElement(uint8_t op);
  bool CutsHashBinding(uint8_t code, uint8_t sub, int32_t a) const;
  // A Reference variable (the newest) bound to an element of a run's Hash variable (a For-each
  // over the Hash's values, say), and whether an op of code on the Hash at a may move, add or
  // replace members while such a binding is in scope: a look-up by text, a method, a structure or
  // an Array stored. Stores into elements change them where they are.
  bool BindHashValue();
  bool CutsHashValueBinding(uint8_t code, uint8_t sub, int32_t a) const;
  int32_t emittingMethod_ = -1;  // the method of the tierHashMethod being emitted
  bool bindingCut_ = false;
  bool HashArrayLength(const QVTDecodedInstruction& in);
  // The Store just emitted, an Integer added to a Hash element, made one that appends it when the
  // element holds an Array.
  bool MayAppendToHashArray() {
    Op& last = function_->ops.back();
    if (last.code == tierHashStore && last.sub == qvtOperatorAdd && last.target == 0) last.code = tierHashAppendOrStore;
    return true;
  }
  void EmitOnArrayMember(uint8_t code, int32_t d, const Entry& e) {
    const uint8_t sub = e.array >= 0 ? 1 : e.array == kThisArrayMember ? kOnThisArray : 0;
    Emit(code, sub, d, e.array >= 0 ? e.array : 0, e.value);
    function_->ops.back().target = e.member;
  }
  // Reference parameter i, bound to an Array of the caller's (its elements' type kept under
  // ParameterKey(i)).
  static int32_t ParameterKey(uint32_t i) { return -2 - int32_t(i); }
  bool ArrayParameter(uint32_t i, const std::u16string& name) {
    if (!AddVariable(name, Variable::arrayOf)) return false;
    scopes_.back().back().array = ParameterKey(i);
    function_->arrayParameters |= 1u << i;
    // Elements that calls met as Reals alone are read as Reals, those met as Integers as Integers,
    // until the code tells otherwise.
    if (StructureArrayParameter(i))
      ;
    else if (function_->forcedParameter == i && function_->forcedKind != elementUnknown)
      elements_.emplace(ParameterKey(i), Elements{ElementKind(function_->forcedKind), false});
    else if (const uint8_t met = tier_->ParameterType(function_->address, i); met == kSeenRows || met == kSeenRealRows)
      // Rows alone, of one type: its elements are Arrays of that caller's, read and changed in place.
      elements_.emplace(ParameterKey(i), Elements{met == kSeenRows ? elementRows : elementRealRows, false});
    else if (met == kSeenText)
      // Texts alone (only calls within runs hand over Arrays of texts); texts and numbers leave the
      // elements untold.
      elements_.emplace(ParameterKey(i), Elements{elementText, true});
    else if (met != 0 && (met & (kSeenRows | kSeenRealRows | kSeenText)) == 0)
      elements_.emplace(ParameterKey(i), Elements{met == kSeenReal ? elementReal : elementInteger, true});
    return true;
  }
  // The translation of called (at *callee, the function at address) for the call whose arguments
  // stand from depth on: when one of them is an Array given to a Reference parameter that the
  // translation takes as an Array of the other kind of numbers, as a structure, or as bound to a
  // variable or a Hash, the function's translation for that kind instead (false: there is none).
  bool CalledVariant(uint32_t address, size_t depth, int32_t* callee);
  // Reference parameter i typed as bound to an Array of structures of the type that calls within
  // runs gave it (false: none noted, or this translation is one for another kind of elements).
  bool StructureArrayParameter(uint32_t i);
  // Whether the Array at slot, given to Reference parameter p of called, holds structures of
  // another type than called's translation takes there: *kind the variant's forced kind for its
  // type (kForcedStructures on, by the tier's list of such types).
  bool StructureArrayVariant(const Function* called, uint32_t p, int32_t slot, uint8_t* kind);
  // The Arrays of structures among a call's arguments from depth on, noted for the callee's
  // Reference parameters before it is translated; and whether the Array at slot, given to
  // Reference parameter i of called, holds the structures the callee takes (an Array whose type
  // nothing told yet takes the callee's).
  // (True when one of them is an Array whose elements' type nothing told yet.)
  bool NoteStructureArrayArguments(uint32_t address, size_t depth);
  // An Array of Arrays (of the kind, elementRows or elementRealRows), or an Array of texts, given
  // to the callee's Reference parameter p, noted as NoteStructureArrayArguments notes Arrays of
  // structures.
  void NoteRowsArgument(uint32_t address, uint32_t p, ElementKind kind);
  bool PassStructureArray(const Function* called, uint32_t i, Elements* mine, int32_t slot);
  // The Array variable at slot given to Reference parameter i of called: its elements must be of
  // the type the callee takes them to be (an Array whose type nothing told yet takes the callee's).
  bool PassArray(const Function* called, uint32_t i, int32_t slot);
  // The Array variable at slot given to an Array parameter by value: its copy into register d.
  bool CopyArrayArgument(int32_t slot, int32_t d);
  // Parameter i, of the name, taking a structure of the type; the structures among a call's
  // arguments from depth on, noted for the callee's Reference parameters before it is translated;
  // and the structure entry e given to parameter i of called.
  bool StructureParameter(uint32_t i, const std::u16string& name, const std::u16string& typeName);
  void NoteStructureArguments(uint32_t address, size_t depth);
  // The callee's Reference parameters given Integer or Real variables of the frame, noted before
  // it is translated; and whether the argument at depth i of a call from
  // depth on may be bound to such a parameter of called: a variable of the frame of the
  // parameter's type, no Try open at the call, and no other such parameter of the call bound to
  // the same one.
  // (String variables and Hash variables of the frame too.)
  void NoteValueReferenceArguments(uint32_t address, size_t depth);
  bool PassValueReference(const Function* called, size_t i, size_t depth);
  // A Reference parameter bound to a Hash variable of the caller's frame, and whether the argument
  // at depth i may be one for called: a Hash variable of the frame (no global's, whose changes a
  // dropped run gives back by the ops that name it), no other parameter of the call bound to it,
  // nothing below the arguments that the general path would read from a Hash after the call, and
  // no variable of the frame bound to one of its elements.
  bool HashReferenceParameter(uint32_t i, const std::u16string& name);
  bool PassHashReference(const Function* called, size_t i, size_t depth);
  // A Hash parameter by value, and whether the argument at i may be copied for it: a Hash
  // variable of the frame with no variable bound to one of its elements (whose value the Hash
  // takes back later).
  bool HashCopyParameter(uint32_t i, const std::u16string& name);
  bool PassHashCopy(size_t i) const;
  // Whether the slot is one of the function's parameters bound to a caller's Hash: only its
  // elements and methods are reached through it, and it is handed on to such parameters.
  bool IsHashReference(int32_t slot) const {
    return slot >= 0 && slot < 32 && (hashReferenceSlots_ >> slot & 1) != 0;
  }
  uint32_t hashReferenceSlots_ = 0;
  // The same for the parameters bound to a caller's String variable, whose text the caller takes
  // back from the register after the call.
  bool IsTextReference(int32_t slot) const {
    return slot >= 0 && slot < 32 && (textReferenceSlots_ >> slot & 1) != 0;
  }
  uint32_t textReferenceSlots_ = 0;
  // The stack depth of the result of a call that gives an element of a caller's Hash (-1: none
  // waits), and whether the instruction just translated was such a call: the value is used by the
  // next operator, comparison, branch or Store into a plain variable, with only loads of values
  // between (anything else is the general path's, which reads the element where it uses it).
  int32_t heldElement_ = -1;
  bool callGaveElement_ = false;
  bool HeldElementUse(const QVTDecodedInstruction& in);
  bool PassStructure(const Function* called, uint32_t i, const Entry& e, size_t depth);
  // The type of the structures of the Array whose element e is (null: e is no element of an
  // Array of structures of one type).
  const std::u16string* StructureElementType(const Entry& e);
  // A structure parameter by value; whether the type has a Move of its own; a Return of a
  // structure; a call's structure result pushed (depth its register's); and such a result stored.
  bool StructureCopyParameter(uint32_t i, const QVTDecodedInstruction::Parameter& parameter);
  bool HasOwnMove(const std::u16string& typeName) const;
  // A plain Store of a structure member, or of a structure variable, over a structure member or a
  // structure variable of the same type (x.b := y.b, a[i].pos := a[j].pos, v := x.b, x.b := v)
  // whose Move runs no code of the script's: whether the Store is such, and its ops.
  bool StoresStructureMember() const;
  bool StoreStructureMember(uint8_t op);
  const Construction* PlaceConstruction(const Entry& e) const;
  void EmitStructurePlace(uint8_t code, const Entry& e);
  // Whether a Move into a structure the construction makes runs script code: its type's Move or a
  // structure member's.
  bool MovesByOwnCode(const Construction& made) const;
  void SettleReadOnlyCopies();
  // What a call of the member function being translated needs to make: Entered as a frame of the
  // caller's run, or a run of its own with the member Arrays and "this" call records it needs.
  void SettleMemberCalls();
  static bool NamesRegister(const Op& op, int32_t slot);
  bool ReturnStructure(const QVTDecodedInstruction& in);
  bool CallReturnedStructure(const Function* called, size_t depth);
  bool StoreStructureTemp(uint8_t op);
  // A Try whose handler the run keeps (its scope marked, its handler's code followed from the edge
  // to it), the handler's Catch scope with its parameters, and a Throw of values the run holds.
  bool TryEntered(const QVTDecodedInstruction& in);
  bool CatchEntered(const QVTDecodedInstruction& in);
  bool Thrown(const QVTDecodedInstruction& in);
  // Whether a throw here leaves every Try scope of the function as its handler was translated: none
  // holds a variable (whose name the handler's code could find).
  bool ThrowPointClear() const;
  // Array's Swap, Insert, Remove and Find called on a frame's own Array of Integers, Reals or texts
  // (Swap on one of structures too) or on a Reference parameter's, by a name the Reference's own
  // methods do not take.
  bool ArrayMethod(const QVTDecodedInstruction& in);
  // Array's Remove of no arguments on such an Array.
  bool RemoveEverything(const QVTDecodedInstruction& in);
  // Whether the Array at slot may go to the called function's Reference parameter i, whose
  // elements it may move (a recursion's, not told yet, is taken to): no For-each binding to it
  // stands; a parameter's Array handed on is moved by this function too.
  bool PassReshaped(const Function* called, uint32_t i, int32_t slot);
  // Array's Merge of the Array on the stack above the receiver at depth (elements its).
  bool MergeArrays(size_t depth, Elements* elements, int32_t method);
  // Insert on the frame's own Array at slot array (its call's receiver at depth) of a structure
  // variable of the run: the elements are structures of the variable's type from then on.
  bool InsertStructure(size_t depth, int32_t array, Elements* elements);
  // A member (by the op's inline name) of an element of an Array whose elements no append or
  // Insert told yet, met before the code that tells them: read as a value of the type the image's
  // structures declare for the name, so that the translation goes on to what tells the elements and
  // is made again with them known from the start (this one is not kept).
  bool UntypedElementMember(const QVTDecodedInstruction& in);
  // String's Separate of a text into a frame's Array of texts (or a Reference parameter's) by a
  // separator text.
  bool SeparateCall(const QVTDecodedInstruction& in);
  // A Return from within Try blocks leaves their handlers, innermost first (a value's Return: a run
  // that ends by one of no value has no frame above its first).
  void LeaveTries();
  // The handlers' addresses, where a Catch scope is entered.
  std::vector<uint32_t> catches_;
  bool takesHandlers_ = true;
  bool tookHandlers_ = false;
  bool mixedElementReturns_ = false;
  bool elementValues_ = false;
  // Whether the result of the call at the instruction in is used by the instruction after it.
  bool ResultUsedAtOnce(const QVTDecodedInstruction& in);
  // Whether a Return giving a value other than a member of "this" was translated.
  bool returnsValue_ = false;
  // An element like those the member functions translated so far appended to an Array member of
  // a structure of the run, by the structure's type name and the member's name ("Type.member"):
  // an empty one of the structure a later member function is typed by is given a copy, so that
  // the callee takes the Array to hold what the code before the call put there. (A guess: each
  // op on the elements checks the one it meets, and another kind takes the general path.)
  struct HeldSamples {
    QVTContext* m;
    std::map<std::u16string, QVTObject*> byMember;
    explicit HeldSamples(QVTContext* context) : m(context) {}
    HeldSamples(const HeldSamples&) = delete;
    HeldSamples& operator=(const HeldSamples&) = delete;
    ~HeldSamples() {
      for (auto& held : byMember) m->DeleteObject(held.second);
    }
  };

  QVTFunctionTier* tier_;
  QVTContext* m_;
  Function* function_;
  uint32_t nesting_;
  HeldSamples held_{m_};
  Scopes scopes_;
  std::vector<Entry> stack_;
  // Jump targets not yet translated, with the scopes they are reached with, and the paths to follow.
  std::map<uint32_t, Scopes> pending_;
  std::vector<std::pair<uint32_t, Scopes>> work_;
  std::unordered_map<uint32_t, Known> known_;
  struct Fixup {
    int32_t op;
    uint32_t target;
  };
  std::vector<Fixup> fixups_;
  // The ops whose target is a step to another op (each given to Edge, or a Jump to translated code).
  std::vector<int32_t> steps_;
  // The Jumps to the op after them dropped, the steps over them shortened (the ops stay as they
  // are should a step lead outside them).
  void DropNeedlessJumps();
  // A look-up of an element by a text key followed at once by the read of a number from what it
  // found, given the entry that makes both on a run's structure.
  void JoinMemberReads();
  // The same for any text-key look-up in a run's Hash or row followed at once by the read of what
  // it found (not joined already), given the entry that makes both when the look-up's entry would.
  void JoinElementReads();
  void JoinElementTextReads();
  // The reads of Integer and Real members of a run's Array's elements given the entry that reads
  // them at once, or the one that goes straight on to the comparison or arithmetic that takes the
  // member right after the read.
  void JoinElementNumberReads();
  void JoinElementHashes();
  static bool JoinsElementHash(const std::vector<Op>& ops, size_t i);
  // The value ops that make a Store's value moved from between the Store and the look-up of its
  // element to before that look-up, so that the two stand together (values that cannot fail, in
  // temporaries the look-up neither reads nor writes: the same done in another order).
  void MoveValuesBeforeLookUps();
  // A text-key look-up followed at once by the Store into what it found, given the entry that
  // makes both when the look-up's entry would.
  void JoinElementStores();
  // The text-key look-ups in a Hash made again on the straight way from an earlier one of the same
  // Hash and key made tierHashElementAgain.
  void FindRepeatedLookUps();
  // Where the ops' jumps, branches and Try handlers land (by op, 1 for a landing; one past the
  // last op too).
  std::vector<uint8_t> Landings() const;
  // Texts read from an Array straight into the variable that takes them, and a variable's
  // emptying dropped where its text is replaced whole before anything reads it.
  void FoldTextStores();
  // A row of an Array of Hashes taken for the look-up of an element right after it made that
  // look-up's (tierRowHashElement).
  void FoldRowLookUps();
  // An element of an Array of Arrays read right after its indices were put beside each other
  // (tierRowsIndex) read by its two indices instead (tierRowsAt, tierRealRowsAt); an index taken
  // from a number moved into the index's register just before taken from where it was.
  void FoldRowElementReads();
  // An element member read whose index was moved into the register the read overwrites, by the op
  // right before it: the index read from where it was, the Move dropped.
  void FoldElementMemberIndices();
  // A Jump to a loop's test (a few value ops and a conditional branch) made a copy of the test,
  // followed by a Jump to where the test goes on when its branch is not taken: a loop then steps
  // back by its test's branch, one op less each round.
  void CopyLoopTests();
  // The conditional branch op made to branch when it would not (a Real comparison's sense turned,
  // which a NaN compares false with either way).
  static void Opposite(Op* op);
  // Op i of the old stream put at the end of the new one (out), a step of its own retargeted to
  // the new place of the op it led to and noted again in steps_.
  void CarryOver(const std::vector<Op>& ops, const std::vector<uint8_t>& steps, const std::vector<int32_t>& place,
                 size_t i, std::vector<Op>& out);
  bool live_ = true;
  uint32_t next_ = 0;  // where the translation goes on after an instruction
  uint32_t at_ = 0;    // the instruction's own position
  bool assumedTypes_ = false;
  bool untypedTexts_ = false;
  // The key of this function's Hash at a register in the tier's storedTypes_.
  uint64_t StoredTypesKey(int32_t hash) const { return uint64_t(function_->address) << 32 | uint32_t(hash); }
  // Whether the entry is a Hash element looked up by a text key that is no literal: the Hashes
  // whose elements are kept by such keys are taken to hold one type (a literal key names a field
  // of a record, whose fields differ).
  static bool ComputedKeyElement(const Entry& e) {
    return e.kind == Entry::hashElement && e.site >= 0 && e.key >= 0 && !e.keyConstant;
  }
  bool typedByReads_ = false;
  bool ignoreReads_ = false;
  // Whether the instruction whose elements are read takes a number that carries its type (an
  // operation, a comparison, a Store), so that a site that met Integers and Reals reads one.
  bool carryNumbers_ = false;
  int32_t maxVariables_ = 0;
  int32_t maxDepth_ = 0;
  int32_t keptKeys_ = 0;
  // Arrays of Arrays of Reals: a copy of an Array variable of Reals appended (the Reference to the
  // Array of rows stays on the stack); a Store into an element of a row, as a Real element of an
  // Array takes it.
  bool AppendRealRow(int32_t rows, const Entry& source, Elements* outer);
  // A number added to an element of an Array of Arrays: appended to that row; and Remove called on
  // such an element.
  bool AppendToRow(const Entry& source);
  bool RowRemove(const QVTDecodedInstruction& in);
  // Whether the call is by a name that the Reference's own methods do not take and that Array's
  // table gives as Remove.
  static bool NamesArrayRemove(const QVTDecodedInstruction& in) {
    const std::u16string name = TextUnits(in.text);
    if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0) return false;
    const int32_t method = FindMethodName(g_ArrayMethodNameTable, name.c_str());
    return method == ArrayHandlerPlace(u"Remove") || method == ArrayHandlerPlace(u"Swap") ||
           method == ArrayHandlerPlace(u"Insert") || method == ArrayHandlerPlace(u"IsEmpty");
  }
  bool StoreRealRowElement(uint8_t op, const Entry& source);
  // A member that a derived structure's construction does not declare and its base part declares
  // (the structure member "parent"), which the structure's own look-up finds there: reached as
  // the base part's member.
  bool InheritedMember(const QVTDecodedInstruction& in, const std::u16string& name, int32_t construction);
  // The base part ("parent") of the construction when it declares the member of the name and the
  // construction itself does not; else null.
  static const Construction::Declared* BasePartDeclaring(const Construction& construction, const std::u16string& name);
  // The same through any number of base parts: the first base part's member, *hops the base parts
  // down to the one declaring the name (null where the type itself, or none, declares it); and
  // the structure member on the stack (the first base part) followed down to the hops-th one.
  static const Construction::Declared* BasePartsDeclaring(const Construction& construction,
                                                          const std::u16string& name, uint32_t* hops);
  bool DeeperBaseParts(uint32_t hops);
  // Arrays of several structure types. The types an Array was given beside its first (by the
  // Array variable's place, as structureTypes_), and the Arrays whose elements an op took as of
  // the first type alone: a later append of another type has the function translated again with
  // the types known from the start.
  std::unordered_map<int32_t, std::vector<std::u16string>> otherStructureTypes_;
  std::unordered_set<int32_t> singleTypeUses_;
  bool typesLate_ = false;
  bool SeveralStructureTypes(int32_t arraySlot);
  bool AppendOtherStructure(const Entry& source, const std::u16string& typeName);
  // The structure type typeName noted among those the Array at arraySlot holds beside its first
  // one; false when it holds as many types as the translation follows.
  bool NoteOtherStructure(int32_t arraySlot, const std::u16string& typeName);
  // Whether every type of the Array's elements finds the member of the name as the first type
  // does (its own member of one type, or its base part's of one base type).
  bool SameMemberForEveryType(int32_t arraySlot, const std::u16string& name);
  // The function a structure of the type finds for the name (its own, else its base parts' in
  // turn), translated for the structure it belongs to: the way, and that structure's construction.
  bool MemberFunctionWay(const Construction& type, const std::u16string& name, CallWays::Way* way,
                         const Construction** owner);
  int32_t TranslateMemberFunction(const Construction& construction, uint32_t address);
  // What the member functions called so far on structures of the run appended to their Array
  // members, noted from a callee's translation.
  void NoteAppendedMembers(const std::u16string& typeName, const Function& called);
  // A member function found on a base part takes the base part as "this": only where nothing the
  // function reaches of "this" is declared again by the types above it, and it calls no member
  // function of "this" (which the element's own type would choose).
  bool BasePartServes(const Construction& type, uint32_t hops, const Function& callee) const;
  // A member call on an element, by the element's type (each type of the Array a way).
  bool ElementCallByType(const QVTDecodedInstruction& in, size_t depth, int32_t arraySlot);
  // A member function that a structure variable's type takes from a base part (tierBasePartCall).
  bool BasePartCall(const QVTDecodedInstruction& in, size_t depth);
  // Hash members of the run's structures: a member that the construction of a structure variable,
  // or of the elements of an Array of one structure type, declares a Hash, found at each use into a
  // register of its own and reached from there by the Hash ops as a Hash variable is (*taken false,
  // nothing done, for any other member). The register is one for each variable and name, so that
  // every use of a variable's member names one Hash; a parameter's structure or an element may be
  // another's, so each use of one has a register of its own, and a look-up in one has the elements
  // found in the others before read first or found again after it, as those of one Hash are.
  bool MemberHash(const QVTDecodedInstruction& in, bool* taken);
  // The entry at depth handed to a String parameter of a member function called on a run's
  // structure or on "this": a text, or a number's text as the parameter's Move makes it, in its own
  // temporary.
  bool TextArgument(size_t depth);
  static bool IsMemberHash(int32_t name) { return name >= kMemberHashBase && name < kRowBase; }
  bool SharedMemberHash(int32_t name) const {
    return IsMemberHash(name) && memberHashes_[size_t(name - kMemberHashBase)].first < 0;
  }
  // The instruction translated, as far as the Hash members of structures waiting on the stack
  // allow: a call below which one waits may only compute values (any other could change the
  // structure, delete it or add to the Hash), and no loop variable is bound to an element of one.
  bool TranslatedBesideMemberHashes(const QVTDecodedInstruction& in);
  // For Finish: the ops whose a names a Hash member's register marked 1; false when an op names one
  // where no Hash op takes it.
  bool HeldHashOps(std::vector<uint8_t>* held) const;
  // The Hash members held: the variable's slot (-1 for a use of its own) and the name's index among
  // the function's texts, by their registers' order.
  std::vector<std::pair<int32_t, int32_t>> memberHashes_;
  // Whether any of them is held by the structure of a Hash element (HashElementMemberHash).
  bool elementMemberHashes_ = false;
  bool HashElementMemberHash(const QVTDecodedInstruction& in, bool* taken);
  // Whether the entry at depth is an element of a run's own Hash variable that the Hash an element
  // holds may be taken from (HashElementHash).
  bool HashHoldingElementAt(size_t depth) const;
  void HashElementHash(size_t depth);
  // A Hash member that a structure member's construction declares (a.b.counts), reached by the
  // path of names from the variable's structure or the Array's element at each use; each use a
  // register of its own, as a parameter's are (another path may reach the same Hash).
  bool MemberOfMemberHash(const QVTDecodedInstruction& in, bool* taken);
};

bool QVTFunctionTier::Translator::Run() {
  QVTDecodedInstruction in;
  const uint32_t address = function_->address;
  // The function's scope: Integer parameters of plain names.
  if (!m_->DecodeInstruction(address, &in) || in.opcode != opEnterScope || in.value < 0) return false;
  scopes_.emplace_back();
  uint32_t first = 0;
  if (in.parameterCount != 0 && in.parameters[0].type == qvtObjectReference && IsThis(TextUnits(in.parameters[0].name))) {
    // A member function: "this" holds the structure it was called for and is only reached through
    // its members.
    function_->member = true;
    scopes_.back().push_back({u"this", 0});
    maxVariables_ = 1;
    first = 1;
  }
  for (uint32_t i = first; i < in.parameterCount; ++i) {
    // A member function's arguments come as numbers.
    const uint8_t type = in.parameters[i].type;
    if (type == qvtObjectReal) {
      if (!AddVariable(TextUnits(in.parameters[i].name), Variable::realNumber)) return false;
      function_->realParameters |= 1u << i;
      continue;
    }
    if (type == qvtObjectString) {
      if (!AddVariable(TextUnits(in.parameters[i].name), Variable::text)) return false;
      function_->textParameters |= 1u << i;
      continue;
    }
    if (type == qvtObjectReference && !function_->member && function_->forcedParameter != i) {
      const uint8_t kind = tier_->ValueReferenceType(address, i);
      if (kind == kHashReference) {
        if (!HashReferenceParameter(i, TextUnits(in.parameters[i].name))) return false;
        continue;
      }
      if (kind == kTextReference) {
        if (!AddVariable(TextUnits(in.parameters[i].name), Variable::text)) return false;
        const int32_t slot = scopes_.back().back().slot;
        if (slot < 0 || slot >= 32) return false;
        textReferenceSlots_ |= 1u << slot;
        function_->textParameters |= 1u << i;
        function_->valueReferences |= 1u << i;
        continue;
      }
      if (kind != 0) {
        const bool real = kind == kRealReference;
        if (!AddVariable(TextUnits(in.parameters[i].name), real ? Variable::realNumber : Variable::integer)) return false;
        if (real) function_->realParameters |= 1u << i;
        function_->valueReferences |= 1u << i;
        continue;
      }
    }
    if (type == qvtObjectReference && !function_->member) {
      const std::u16string* structure = tier_->StructureParameterType(address, i);
      if (structure != nullptr && function_->forcedParameter != i) {
        if (!StructureParameter(i, TextUnits(in.parameters[i].name), *structure)) return false;
        continue;
      }
      if (!ArrayParameter(i, TextUnits(in.parameters[i].name))) return false;
      continue;
    }
    if (type == qvtObjectArray && !function_->member) {
      if (!ArrayParameter(i, TextUnits(in.parameters[i].name))) return false;
      function_->arrayCopies |= 1u << i;
      continue;
    }
    if (type == qvtObjectOther && !function_->member) {
      if (!StructureCopyParameter(i, in.parameters[i])) return false;
      continue;
    }
    if (type == qvtObjectHash && !function_->member) {
      if (!HashCopyParameter(i, TextUnits(in.parameters[i].name))) return false;
      continue;
    }
    if (type != qvtObjectInteger || !AddVariable(TextUnits(in.parameters[i].name))) return false;
  }
  function_->parameters = int32_t(in.parameterCount);
  // The code is followed from the entry along each path, a jump's target waiting its turn unless
  // it was translated already; a path that comes to translated code jumps there.
  work_.push_back({in.next, scopes_});
  pending_.emplace(in.next, scopes_);
  uint32_t steps = 0;
  while (!work_.empty()) {
    uint32_t at = work_.back().first;
    scopes_ = work_.back().second;
    work_.pop_back();
    // Reached along another path meanwhile.
    if (auto known = known_.find(at); known != known_.end()) {
      if (!known->second.target || known->second.scopes != scopes_) return false;
      continue;
    }
    stack_.clear();
    live_ = true;
    pathStart_ = function_->ops.size();
    while (live_) {
      if (++steps > kMaxInstructions) return false;
      auto pending = pending_.find(at);
      if (pending != pending_.end()) {
        // Where paths meet, they bring the same scopes and nothing on the expression stack.
        if (pending->second != scopes_ || !stack_.empty()) return false;
        pending_.erase(pending);
      }
      auto known = known_.find(at);
      if (known != known_.end()) {
        if (!known->second.target || known->second.scopes != scopes_ || !stack_.empty()) return false;
        Emit(tierJump, 0, 0, 0, 0);
        fixups_.push_back({int32_t(function_->ops.size()) - 1, at});
        steps_.push_back(int32_t(function_->ops.size()) - 1);
        break;
      }
      if (!m_->DecodeInstruction(at, &in)) return false;
      known_[at] = {int32_t(function_->ops.size()), stack_.empty(), stack_.empty() ? scopes_ : Scopes()};
      next_ = in.next;
      at_ = at;
      if (heldElement_ >= 0 && !HeldElementUse(in)) return false;
      callGaveElement_ = false;
      if (!TranslatedBesideMemberHashes(in)) return false;
      if (callGaveElement_) heldElement_ = int32_t(stack_.size()) - 1;
      if (heldElement_ >= 0 && (heldElement_ >= int32_t(stack_.size()) || !live_)) return false;
      at = next_;
    }
  }
  return !bindingCut_ && !typesLate_ && Finish();
}

bool QVTFunctionTier::Translator::Instruction(const QVTDecodedInstruction& in) {
  const uint8_t* code = m_->image->code;
  const uint32_t size = m_->image->codeSize;
  // A method of the Hash tables alone (no String's, no Reference's) on an element of a run's Hash:
  // on the Hash the element holds, as the general path resolves the Reference to it.
  if (in.opcode == opCallInstruction && in.first == callMember && in.value > int32_t(kObjectAlone) &&
      stack_.size() >= size_t(in.value) && HashHoldingElementAt(stack_.size() - size_t(in.value))) {
    const std::u16string name = TextUnits(in.text);
    const int32_t method = PlainName(name) ? FindMethodName(g_HashMethodNameTable, name.c_str()) : -1;
    if (method >= 0 &&
        (method == FindMethodName(g_HashMethodNameTable, u"IsEmpty") ||
         method == FindMethodName(g_HashMethodNameTable, u"Remove")) &&
        FindMethodName(g_ReferenceMethodNameTable, name.c_str()) < 0 &&
        FindMethodName(g_StringMethodNameTable, name.c_str()) < 0 &&
        FindMethodName(g_IntegerMethodNameTable, name.c_str()) < 0 &&
        FindMethodName(g_RealMethodNameTable, name.c_str()) < 0)
      HashElementHash(stack_.size() - size_t(in.value));
  }
  // (Before a Hash element the call is made on is read.)
  if (in.opcode == opCallInstruction && in.first == callMember && in.value == int32_t(kObjectAlone) && !stack_.empty() &&
      stack_.back().kind == Entry::hashElement && !stack_.back().readEarly)
    return HashArrayLength(in);
  if (in.opcode == opCallInstruction) NoteReceiver(in);
  if (in.opcode == opCallInstruction && !SettleValueElementReceiver(in)) return false;
  if (in.opcode == opCallInstruction && !SettleOtherStructuresMembers(in)) return false;
  if (in.opcode == opCallInstruction && !SettleMemberArguments(in)) return false;
  if (in.opcode == opCallInstruction && !NestedMembersClear(in)) return false;
  if (in.opcode == opCallInstruction && in.first == callMember && in.value == int32_t(kObjectAlone) && !stack_.empty() &&
      stack_.back().kind == Entry::elementRef && IsRows(stack_.back().array))
    return RowLength(in);
  if (in.opcode == opCallInstruction && in.first == callMember && in.value > int32_t(kObjectAlone) &&
      stack_.size() >= size_t(in.value) && stack_[stack_.size() - size_t(in.value)].kind == Entry::elementRef &&
      (IsRows(stack_[stack_.size() - size_t(in.value)].array) || IsRealRows(stack_[stack_.size() - size_t(in.value)].array)) &&
      NamesArrayRemove(in))
    return RowRemove(in);
  if (in.opcode == opCallInstruction && in.first == callMember && in.value == int32_t(kObjectAlone) && !stack_.empty() &&
      stack_.back().kind == Entry::arrayMember)
    return ArrayMemberLength(in);
  if (in.opcode == opCallInstruction && in.first == callMember && in.value > int32_t(kObjectAlone) &&
      stack_.size() >= size_t(in.value) && stack_[stack_.size() - size_t(in.value)].kind == Entry::arrayMember)
    return ArrayMemberMethod(in);
  if (in.opcode == opCallInstruction && in.first == callMember && in.value >= int32_t(kObjectAlone) &&
      stack_.size() >= size_t(in.value) && IsRowHashAt(stack_.size() - size_t(in.value)) &&
      !RowHash(stack_.size() - size_t(in.value)))
    return false;
  if (in.opcode == opStore && in.first == kStorePlain && stack_.size() == 1 && stack_.back().kind == Entry::hashElement &&
      !stack_.back().readEarly && !scopes_.empty() && !scopes_.back().empty() &&
      scopes_.back().back().kind == Variable::element && scopes_.back().back().array < 0)
    return BindHashValue();
  if (!ReadHashElements(in)) return false;
  switch (in.opcode) {
    case opLoad: {
      if (in.first == storageImmediate) {
        if (in.second == immediateReal) {
          Entry e = Value(Entry::imm, 0, true);
          e.number = in.real;
          stack_.push_back(e);
          return true;
        }
        if (in.second == immediateString) {
          if (in.text.constant &&
              (in.text.constantString == nullptr || in.text.constantString->header.type != qvtObjectString))
            return false;
          stack_.push_back(Text(Entry::imm, Constant(TextUnits(in.text))));
          return true;
        }
        if (in.second == immediateArray) return ArrayLiteral();
        if (in.second != immediateInteger) return false;
        stack_.push_back({Entry::imm, in.value});
        return true;
      }
      // Before an Operate the machine pushes a copy, elsewhere a Reference.
      bool copy = in.next < size && code[in.next] == opOperate;
      if (in.first == storageThis && in.second == keySpace && function_->member && !copy) {
        // "this" itself, which only its own member functions are called on.
        stack_.push_back({Entry::thisRef, 0});
        return true;
      }
      if (in.first == storageThis) {
        // A member of "this" by its inline name, in a member function.
        std::u16string name = TextUnits(in.text);
        if (!function_->member || in.second != keyString || in.text.constant || !PlainName(name)) return false;
        if (ThisMemberOfMember(in, name)) return true;
        auto& members = function_->members;
        size_t k = 0;
        while (k < members.size() && (members[k].name != name || (!members[k].outer.empty() && !members[k].inherited)))
          ++k;
        if (k == members.size()) {
          members.push_back({name, false, MemberKind(name)});
          if (members.back().kind == Member::other) InheritedThisMember(members.back());
          if (members.back().kind == Member::array) members.back().elements = MemberElements(name);
        }
        const Entry::Kind kind = copy ? Entry::copy : Entry::variable;
        const int32_t slot = kMemberBase + int32_t(k);
        if (members[k].kind == Member::other) return false;
        if (members[k].kind == Member::array) return ThisArrayMember(copy, slot, name);
        if (members[k].kind == Member::hash) return ThisHashMember(copy, slot);
        // A String member's register borrows its text, even where nothing but a Return names it.
        if (members[k].kind == Member::text) function_->usesTexts = true;
        if (members[k].kind == Member::text)
          stack_.push_back(Text(kind, slot));
        else
          stack_.push_back(Value(kind, slot, members[k].kind == Member::real));
        return true;
      }
      if (in.first == storageGlobal) return LoadGlobal(in);
      if (in.first != storageFrame) return false;
      int32_t slot = -1;
      if (in.second == keyIndex) {
        // An index past the variables would name a temporary of the expression stack.
        if (in.value < 0 || in.value >= VariableCount()) return false;
        slot = in.value;
      } else if (in.second == keyString && !in.text.constant) {
        std::u16string name = TextUnits(in.text);
        if (!PlainName(name)) return false;
        slot = Find(name);
        if (slot < 0) return false;
      } else {
        return false;
      }
      // "this" is a Reference.
      if (function_->member && slot == 0) return false;
      const Variable* v = VariableAt(slot);
      if (v == nullptr) return false;
      if (v->kind == Variable::arrayOf) {
        stack_.push_back({Entry::arrayRef, slot});
        return true;
      }
      if (v->kind == Variable::object) {
        // A Reference to a Hash, which only its elements and methods are reached through.
        if ((v->type != qvtObjectHash && v->type != qvtObjectOther) || copy) return false;
        stack_.push_back({Entry::objectRef, slot, v->type == qvtObjectOther ? v->array : -1});
        return true;
      }
      if (v->kind == Variable::hashValue) {
        // The element at the position it was bound to, as the general path's Reference to it.
        Entry element{Entry::hashElement, slot, v->array};
        element.site = v->site;
        stack_.push_back(element);
        return true;
      }
      if (v->kind == Variable::memberElement) {
        // The element it was bound to, found again through the member at each use.
        Entry element{Entry::arrayMemberElement, slot, v->array};
        element.member = v->site;
        stack_.push_back(element);
        return true;
      }
      if (v->kind == Variable::hashElement || v->kind == Variable::rowElement) {
        // The element it was bound to, found again by the Hash element's position (or the row) and
        // the index at each use as the general path's Reference reaches it.
        stack_.push_back({v->kind == Variable::hashElement ? Entry::hashArrayElement : Entry::rowElement, slot, v->array});
        return true;
      }
      if (v->kind == Variable::element) {
        // What the loop variable gives: its element's value, which nothing changes while the run
        // lasts (elements are only appended).
        if (v->array < 0 || ElementsOf(v->array) == nullptr) return false;
        stack_.push_back({Entry::elementRef, slot, v->array});
        return true;
      }
      if (v->kind == Variable::text) {
        stack_.push_back(Text(copy ? Entry::copy : Entry::variable, slot));
        return true;
      }
      stack_.push_back(Value(copy ? Entry::copy : Entry::variable, slot, v->kind == Variable::realNumber));
      return true;
    }
    case opStore: {
      if (stack_.size() >= 2 && stack_[stack_.size() - 2].carried) return false;
      // A caller's Hash bound to a Reference parameter is reached by its elements and methods alone:
      // a Store of the Hash itself, or into it, is the general path's (the Reference's).
      for (size_t k = stack_.size() >= 2 ? stack_.size() - 2 : 0; k < stack_.size(); ++k)
        if (stack_[k].kind == Entry::objectRef && stack_[k].array < 0 && IsHashReference(stack_[k].value)) return false;
      // A Reference variable (a For-each's among them) bound to an element of Integers and Reals
      // by turns: the element itself, read and changed through it as by its index.
      if (stack_.size() == 1 && IsNumbersElement(stack_.back()) && !scopes_.empty() && !scopes_.back().empty() &&
          scopes_.back().back().kind == Variable::element) {
        Variable& newest = scopes_.back().back();
        const Entry source = stack_.back();
        stack_.pop_back();
        if (in.first != kStorePlain || (function_->member && newest.slot == 0)) return false;
        newest.array = source.array;
        Emit(tierArrayElement, 0, newest.slot, source.array, source.value);
        return true;
      }
      if (!stack_.empty()) CarryNumberElements(stack_.size() - 1);
      if (stack_.size() >= 2 && stack_.back().carried && IsNumbersElement(stack_[stack_.size() - 2])) {
        const Entry source = stack_.back();
        stack_.pop_back();
        return StoreNumberElement(in.first, source);
      }
      if (!stack_.empty() && stack_.back().carried && CarriedStore(in)) return true;
      if (!stack_.empty() && stack_.back().carried) Uncarry(stack_.size() - 1);
      if (!stack_.empty() && stack_.back().kind == Entry::structureTemp) return StoreStructureTemp(in.first);
      if (!stack_.empty() && stack_.back().kind == Entry::global) Settle(stack_.size() - 1);
      if (stack_.size() >= 2 && stack_[stack_.size() - 2].kind == Entry::global) return StoreGlobal(in.first);
      if (stack_.size() >= 2 && stack_[stack_.size() - 2].kind == Entry::hashElement &&
          stack_.back().kind == Entry::arrayLiteral)
        return StoreArrayInHash(in.first);
      if (stack_.size() >= 2 && stack_[stack_.size() - 2].kind == Entry::hashElement && in.first == qvtOperatorAdd)
        return StoreHashElement(in.first) && MayAppendToHashArray();
      if (stack_.size() >= 2 && stack_[stack_.size() - 2].kind == Entry::hashElement) return StoreHashElement(in.first);
      if (stack_.size() >= 2 && stack_[stack_.size() - 2].readEarly) return false;
      if (stack_.size() >= 2 && stack_[stack_.size() - 2].kind == Entry::arrayLiteral) return AppendToLiteral(in.first);
      if (!stack_.empty() && stack_.back().kind == Entry::arrayLiteral) return StoreLiteral();
      if (stack_.empty()) return false;
      if (stack_.size() >= 2 && stack_.back().kind == Entry::objectRef && in.first == kStorePlain &&
          stack_[stack_.size() - 2].kind == Entry::elementRef && IsHashRows(stack_[stack_.size() - 2].array))
        return AssignRowHash();
      if (StoresStructureMember()) return StoreStructureMember(in.first);
      if (bool taken = false; StoreIntoStructureElement(in.first, &taken), taken) return true;
      if (stack_.size() >= 2 && stack_.back().kind == Entry::elementRef && stack_[stack_.size() - 2].kind == Entry::objectRef &&
          in.first == kStorePlain)
        return AssignElement(stack_[stack_.size() - 2]);
      if (stack_.size() == 1 && stack_.back().kind == Entry::elementRef && in.first == kStorePlain && !scopes_.empty() &&
          !scopes_.back().empty() && scopes_.back().back().kind == Variable::object &&
          scopes_.back().back().type == qvtObjectOther) {
        // Into the innermost scope's newest variable itself, a structure.
        const Variable& newest = scopes_.back().back();
        return AssignElement({Entry::objectRef, newest.slot, newest.array});
      }
      if (stack_.size() == 1 && stack_.back().kind == Entry::arrayMemberElement && !scopes_.empty() &&
          !scopes_.back().empty() && scopes_.back().back().kind == Variable::element)
        return BindArrayMemberElement(in.first);
      if (stack_.size() == 1 && (stack_.back().kind == Entry::hashArrayElement || stack_.back().kind == Entry::rowElement) &&
          !scopes_.empty() &&
          !scopes_.back().empty() && scopes_.back().back().kind == Variable::element)
        return BindHashArrayElement(in.first);
      if (in.first == kStorePlain && CopiesRow()) return true;
      // (An element of an Array of structures appended to an Array is copied from where it is.)
      if (stack_.size() >= 2 && stack_.back().kind == Entry::elementRef &&
          !(in.first == qvtOperatorAdd && stack_[stack_.size() - 2].kind == Entry::arrayRef &&
            StructureElementType(stack_.back()) != nullptr) &&
          !Settle(stack_.size() - 1))
        return false;
      if (stack_.back().kind == Entry::elementMember) SettleElementMember(stack_.back(), stack_.size() - 1);
      if (stack_.back().kind == Entry::hashMember) SettleHashMember(stack_.back(), stack_.size() - 1);
      if (stack_.back().kind == Entry::nestedMember) SettleNestedMember(stack_.back(), stack_.size() - 1);
      if (stack_.back().kind == Entry::rowElement) SettleRowElement(stack_.back(), stack_.size() - 1);
      if (stack_.back().kind == Entry::arrayMemberElement && !SettleArrayMemberElement(stack_.back(), stack_.size() - 1))
        return false;
      if (stack_.back().kind == Entry::thisElementMember && !Settle(stack_.size() - 1)) return false;
      if (stack_.back().kind == Entry::hashArrayElement) SettleHashArrayElement(stack_.back(), stack_.size() - 1);
      if (StoresIntoGlobalArray() && in.first != qvtOperatorAdd) return false;
      Entry source = stack_.back();
      stack_.pop_back();
      if (in.first != kStorePlain && in.first > qvtOperatorLogicalOr) return false;
      if (!stack_.empty() && IsHashVariable(stack_.back()) && IsHashVariable(source)) return AssignHash(in.first, source);
      if (!stack_.empty() && stack_.back().kind == Entry::arrayRef && source.kind == Entry::objectRef &&
          in.first == qvtOperatorAdd)
        return source.array >= 0 ? AppendStructure(source) : AppendHash(source);
      if (!stack_.empty() && stack_.back().kind == Entry::arrayRef && in.first == qvtOperatorAdd &&
          StructureElementType(source) != nullptr)
        return AppendStructure(source);
      if (!stack_.empty() && stack_.back().kind == Entry::elementMember) return StoreElementMember(in.first, source);
      if (!stack_.empty() && stack_.back().kind == Entry::hashMember) return StoreHashMember(in.first, source);
      if (!stack_.empty() && stack_.back().kind == Entry::nestedMember) return StoreNestedMember(in.first, source);
      if (!stack_.empty() && stack_.back().kind == Entry::rowElement) return StoreRowElement(in.first, source);
      if (!stack_.empty() && stack_.back().kind == Entry::arrayMemberElement) return StoreArrayMemberElement(in.first, source);
      if (!stack_.empty() && stack_.back().kind == Entry::thisElementMember) return StoreThisElementMember(in.first, source);
      if (!stack_.empty() && stack_.back().kind == Entry::hashArrayElement) return StoreHashArrayElement(in.first, source);
      if (!stack_.empty() && stack_.back().kind == Entry::arrayMember) return AppendToArrayMember(in.first, source);
      if (!stack_.empty() && stack_.back().kind == Entry::arrayRef && source.kind == Entry::arrayRef &&
          in.first == kStorePlain)
        return AssignArray(source);
      if (!stack_.empty() && stack_.back().kind == Entry::arrayRef && source.kind == Entry::arrayRef)
        return AppendRow(in.first, source);
      if (!stack_.empty() && stack_.back().kind == Entry::arrayRef) {
        // A value added to an Array is appended (as a copy of a variable's value); the Array's
        // Reference stays on the stack. The Array's elements are all of one type.
        if (in.first != qvtOperatorAdd || (!IsValue(source) && !IsText(source))) return false;
        const int32_t array = stack_.back().value;
        Elements* elements = ElementsOf(array);
        if (elements == nullptr) return false;
        const ElementKind kind = source.str ? elementText : source.real ? elementReal : elementInteger;
        if (elements->kind == elementUnknown) elements->kind = kind;
        if (!source.str && (elements->kind == elementNumbers ||
                            (!elements->assumed && elements->kind != kind &&
                             (elements->kind == elementInteger || elements->kind == elementReal))))
          return AppendNumber(array, elements, source);
        if (elements->kind != kind) {
          if (elements->assumed) {
            *elements = {kind, false};
            learnt_ = true;
          }
          return false;
        }
        const int32_t scratch = Temp(stack_.size());
        if (kind == elementText) {
          Emit(tierArrayAppendText, 0, 0, array, TextRegister(source, scratch));
        } else if (kind == elementReal) {
          if (source.kind == Entry::imm) EmitCopy(scratch, source);
          Emit(tierArrayAppendReal, 0, 0, array, source.kind == Entry::imm ? scratch : source.value);
        } else {
          Emit(source.kind == Entry::imm ? tierArrayAppendI : tierArrayAppend, 0, 0, array, source.value);
        }
        return true;
      }
      if (!stack_.empty() && stack_.back().kind == Entry::elementRef && in.first == qvtOperatorAdd &&
          (IsRows(stack_.back().array) || IsRealRows(stack_.back().array)))
        return AppendToRow(source);
      if (!stack_.empty() && stack_.back().kind == Entry::elementRef) return StoreElement(in.first, source);
      // A register of the expression stack left free, for conversions.
      const int32_t scratch = Temp(stack_.size());
      int32_t slot;
      bool real = false;
      if (!stack_.empty()) {
        Entry& destination = stack_.back();
        if ((destination.kind == Entry::imm || destination.kind == Entry::temp) && in.first == kStorePlain &&
            destination.str && (IsValue(source) || IsText(source))) {
          // Into a String the code made (String(n)): a text, or a number's text.
          const int32_t d = Temp(stack_.size() - 1);
          if (source.str)
            EmitTextCopy(d, source);
          else
            EmitTextOf(d, source);
          destination = Text(Entry::temp, d);
          return true;
        }
        if (destination.str && destination.kind == Entry::variable) {
          if (!StoreText(destination.value, source, in.first, scratch)) return false;
          return true;
        }
        if ((destination.kind == Entry::imm || destination.kind == Entry::temp) && in.first == kStorePlain &&
            !destination.str && IsText(source)) {
          const int32_t d = Temp(stack_.size() - 1);
          NumberOfText(d, destination.real, source, scratch);
          destination = Value(Entry::temp, d, destination.real);
          return true;
        }
        if ((destination.kind == Entry::imm || destination.kind == Entry::temp) && in.first == kStorePlain &&
            IsValue(source)) {
          // Into a number the code made (Integer(x), Real(n)): it takes the source's value as its type
          // does and stays on the stack.
          const int32_t d = Temp(stack_.size() - 1);
          EmitCopy(d, Converted(source, destination.real, scratch));
          destination = Value(Entry::temp, d, destination.real);
          return true;
        }
        // Into the stand-in for a member of elements whose type an append further on tells: worked
        // out as a plain store into it is, so that the attempt (which is not kept) goes on to learn
        // the type.
        if (typesLate_ && destination.kind == Entry::temp && IsValue(source)) {
          const int32_t d = Temp(stack_.size() - 1);
          EmitCopy(d, Converted(source, destination.real, scratch));
          destination = Value(Entry::temp, d, destination.real);
          return true;
        }
        // Through a Reference to a variable, which stays on the stack.
        if (destination.kind != Entry::variable) return false;
        slot = destination.value;
        real = destination.real;
      } else {
        // The top of the stack is the innermost scope's newest variable itself.
        if (scopes_.back().empty()) return false;
        Variable& newest = scopes_.back().back();
        slot = newest.slot;
        if (function_->member && slot == 0) return false;
        if (newest.kind == Variable::element) {
          // A Reference variable bound to the element: the same element from now on, which stays
          // where it is (elements are only appended).
          if (in.first != kStorePlain || source.kind != Entry::elementRef) return false;
          newest.array = source.array;
          Emit(tierArrayElement, 0, slot, source.array, source.value);
          return true;
        }
        if (source.kind == Entry::elementRef && !Settle(source, 0)) return false;
        if (newest.kind == Variable::text) return StoreText(slot, source, in.first, scratch);
        if (newest.kind != Variable::integer && newest.kind != Variable::realNumber) return false;
        real = newest.kind == Variable::realNumber;
      }
      if (IsText(source) && in.first == kStorePlain && slot < kMemberBase) {
        BeforeWrite(slot);
        NumberOfText(slot, real, source, scratch);
        return true;
      }
      if (!IsValue(source)) return false;
      if (slot >= kMemberBase) function_->members[size_t(slot - kMemberBase)].stored = true;
      BeforeWrite(slot);
      if (in.first == kStorePlain) {
        // A value the op just emitted computed into a temporary is computed into the variable.
        const Entry value = Converted(source, real, scratch);
        if (value.kind != Entry::temp || !Retarget(value.value, slot)) EmitCopy(slot, value);
      } else if (!real && !source.real) {
        EmitOperation(in.first, slot, slot, source);
      } else {
        // An Integer with a Real becomes a Real that does the operation and gives the Integer its
        // result by Move; a Real takes an Integer's value.
        if (!RealOperator(in.first)) return false;
        if (real) {
          EmitRealOperation(in.first, slot, slot, Converted(source, true, scratch));
        } else {
          // Above the source, which may stand in scratch.
          const int32_t real = Temp(stack_.size() + 1);
          Emit(tierToReal, 0, real, slot, 0);
          EmitRealOperation(in.first, real, real, source);
          Emit(tierToInteger, 0, slot, real, 0);
        }
      }
      return true;
    }
    case opFreeObject:
      if (stack_.empty()) return false;
      // A structure a call returned goes at once.
      if (stack_.back().kind == Entry::structureTemp) Emit(tierObjectDrop, 0, 0, stack_.back().value, 0);
      if (stack_.back().kind == Entry::arrayLiteral) Emit(tierArrayDrop, 0, 0, stack_.back().value, 0);
      stack_.pop_back();
      return true;
    case opOperate: {
      // A literal's elements are added to its Array one by one.
      if (stack_.size() >= 2 && stack_[stack_.size() - 2].kind == Entry::arrayLiteral) return AppendToLiteral(in.first);
      if (stack_.size() < 2 || in.first > qvtOperatorLogicalOr) return false;
      CarryNumberElements(stack_.size() - 2);
      if ((stack_.back().carried || stack_[stack_.size() - 2].carried) && CarriedPair(stack_.size() - 2))
        return CarriedOperate(in);
      size_t depth = stack_.size() - 2;
      if (!Settle(depth) || !Settle(depth + 1)) return false;
      if (IsText(stack_[depth]) && IsText(stack_.back()) && in.first == qvtOperatorAdd) {
        // Two texts joined, in the left one's copy.
        const Entry left = stack_[depth];
        const int32_t b = TextRegister(stack_.back(), Temp(depth + 1));
        Emit(tierTextAppend, 0, Temp(depth), TextRegister(left, Temp(depth)), b);
        stack_.pop_back();
        stack_.back() = Text(Entry::temp, Temp(depth));
        return true;
      }
      if (IsText(stack_[depth]) && IsValue(stack_.back()) && !stack_.back().real && in.first == qvtOperatorMultiply)
        return TextRepeat();
      if (!IsValue(stack_[depth]) || !IsValue(stack_.back())) return false;
      Entry source = stack_.back();
      const bool real = stack_[depth].real || source.real;
      if (real && !RealOperator(in.first)) return false;
      const bool integerLeft = !stack_[depth].real;
      int32_t a = Register(depth);
      stack_.pop_back();
      if (!real) {
        EmitOperation(in.first, Temp(depth), a, source);
      } else {
        // An Integer with a Real becomes a Real, whose result the operation leaves.
        if (integerLeft) {
          Emit(tierToReal, 0, Temp(depth), a, 0);
          a = Temp(depth);
        }
        EmitRealOperation(in.first, Temp(depth), a, Converted(source, true, Temp(depth + 1)));
      }
      stack_.back() = Value(Entry::temp, Temp(depth), real);
      return true;
    }
    case opUnaryOperate: {
      if (stack_.empty() || in.first > qvtUnaryLogicalNot || !Settle(stack_.size() - 1)) return false;
      if (IsText(stack_.back())) return TextUnary(in.first);
      if (!IsValue(stack_.back())) return false;
      size_t depth = stack_.size() - 1;
      const bool real = stack_.back().real;
      // A Real takes + and - alone.
      if (real && in.first != qvtUnaryPlus && in.first != qvtUnaryMinus) return false;
      int32_t a = Register(depth);
      if (!real)
        Emit(tierUnary, in.first, Temp(depth), a, 0);
      else if (in.first == qvtUnaryMinus)
        Emit(tierRealNegate, 0, Temp(depth), a, 0);
      else
        Emit(tierRealMove, 0, Temp(depth), a, 0);
      stack_.back() = Value(Entry::temp, Temp(depth), real);
      return true;
    }
    case opCompare: {
      if (stack_.size() < 2 || in.first > qvtCompareGreaterEqual) return false;
      if (GlobalTextAgainstConstant()) return CompareGlobalText(in);
      CarryNumberElements(stack_.size() - 2);
      if ((stack_.back().carried || stack_[stack_.size() - 2].carried) && CarriedPair(stack_.size() - 2))
        return CarriedCompare(in);
      size_t depth = stack_.size() - 2;
      const bool memberText = stack_[depth].kind == Entry::elementMember && stack_[depth].str;
      const bool memberTexts = stack_.back().kind == Entry::elementMember && stack_.back().str;
      if (!Settle(depth)) return false;
      const size_t settled = function_->ops.size();
      if (!Settle(depth + 1)) return false;
      if (IsText(stack_[depth]) && IsText(stack_.back())) {
        // Texts compare unit by unit, a text before any longer one it begins. A text against a
        // literal is compared with the function's text itself.
        const bool constant = stack_.back().kind == Entry::imm && stack_[depth].kind != Entry::imm;
        // (Against a text that settling emitted no op for, a literal or a variable's, or against
        // another member read right after it, the member's units are lent.)
        if (memberText && !memberTexts) LendMemberText(settled, Temp(depth));
        if (memberText && memberTexts) LendMemberTexts(settled, Temp(depth), Temp(depth + 1));
        if (memberTexts && !memberText) LendMemberText(function_->ops.size(), Temp(depth + 1));
        const int32_t b = constant ? stack_.back().value : TextRegister(stack_.back(), Temp(depth + 1));
        const int32_t a = TextRegister(stack_[depth], Temp(depth));
        if (constant) function_->usesTexts = true;
        stack_.pop_back();
        stack_.pop_back();
        QVTDecodedInstruction jump;
        if (stack_.empty() && pending_.count(in.next) == 0 && known_.count(in.next) == 0 &&
            m_->DecodeInstruction(in.next, &jump) && jump.opcode == opConditionalJump) {
          Emit(constant ? tierTextBranchConstant : tierTextBranch, in.first, jump.first != 0 ? 1 : 0, a, b);
          if (!Edge(jump.target)) return false;
          known_[jump.at] = {int32_t(function_->ops.size()), false, Scopes()};
          return Branched(jump.target, jump.next);
        }
        Emit(constant ? tierTextCompareConstant : tierTextCompare, in.first, Temp(depth), a, b);
        stack_.push_back({Entry::temp, Temp(depth)});
        return true;
      }
      if (!IsValue(stack_[depth]) || !IsValue(stack_.back())) return false;
      // The left side's type compares: an Integer takes a Real as an Integer, a Real an Integer as
      // a Real.
      const bool real = stack_[depth].real;
      Entry source = Converted(stack_.back(), real, Temp(depth + 1));
      int32_t a = Register(depth);
      stack_.pop_back();
      stack_.pop_back();
      // Followed by its ConditionalJump (which nothing jumps to): tested at once.
      QVTDecodedInstruction jump;
      if (stack_.empty() && pending_.count(in.next) == 0 && known_.count(in.next) == 0 &&
          m_->DecodeInstruction(in.next, &jump) &&
          jump.opcode == opConditionalJump) {
        // A jump when the comparison is false is one when its opposite is true.
        if (real) {
          // No opposite for Reals, which a NaN compares false with either way.
          Emit(source.kind == Entry::imm ? tierRealBranchI : tierRealBranch, in.first, jump.first != 0 ? 1 : 0, a,
               source.value, source.number);
        } else {
          uint8_t compared = jump.first != 0 ? in.first : kOppositeComparison[in.first];
          Emit(uint8_t((source.kind == Entry::imm ? tierBranchI : tierBranch) + compared), in.first, 0, a, source.value);
        }
        if (!Edge(jump.target)) return false;
        // The jump is translated here: the position after it follows.
        known_[jump.at] = {int32_t(function_->ops.size()), false, Scopes()};
        return Branched(jump.target, jump.next);
      }
      if (real)
        Emit(source.kind == Entry::imm ? tierRealCompareI : tierRealCompare, in.first, Temp(depth), a, source.value,
             source.number);
      else
        Emit(source.kind == Entry::imm ? tierCompareI : tierCompare, in.first, Temp(depth), a, source.value);
      stack_.push_back({Entry::temp, Temp(depth)});
      return true;
    }
    case opConditionalJump: {
      if (stack_.size() != 1 || !Settle(0) || !IsValue(stack_.back()) || stack_.back().real) return false;
      int32_t a = Register(0);
      stack_.pop_back();
      Emit(in.first != 0 ? tierTestTrue : tierTestFalse, 0, 0, a, 0);
      return Edge(in.target) && Branched(in.target, in.next);
    }
    case opJump:
      if (!stack_.empty()) return false;
      Emit(tierJump, 0, 0, 0, 0);
      live_ = false;
      return Edge(in.target);
    case opEnterScope:
      if (takesHandlers_ && in.value < 0 && in.first == 0) return TryEntered(in);
      if (std::find(catches_.begin(), catches_.end(), in.at) != catches_.end()) return CatchEntered(in);
      // A block, or a Try's (of the one form there is) without its handler: an exception in it drops
      // the run, and the general path makes the call again to catch it.
      if (!stack_.empty() || (in.value != 0 && (in.value >= 0 || in.first != 0))) return false;
      scopes_.emplace_back();
      return true;
    case opLeaveScope: {
      if (!stack_.empty() || scopes_.size() < 2) return false;
      const std::vector<Variable>& leaving = scopes_.back();
      // A Reference variable that stays, bound to an element of an Array that goes, would be cut
      // loose from it.
      for (size_t i = 0; i + 1 < scopes_.size(); ++i)
        for (const Variable& v : scopes_[i])
          if ((v.kind == Variable::element || v.kind == Variable::hashElement || v.kind == Variable::rowElement ||
               v.kind == Variable::hashValue || v.kind == Variable::memberElement) &&
              v.array >= 0)
            for (const Variable& gone : leaving)
              if (gone.slot == v.array) return false;
      for (size_t i = leaving.size(); i > 0; --i)
        if (leaving[i - 1].kind == Variable::arrayOf) Emit(tierArrayDrop, 0, 0, leaving[i - 1].slot, 0);
      DropObjectVariables(leaving);
      if (!leaving.empty() && leaving.front().kind == Variable::handler) Emit(tierTryLeave, 0, 0, leaving.front().array, 0);
      scopes_.pop_back();
      return true;
    }
    case opNewVariable: {
      if (!stack_.empty() || in.first != storageFrame || in.text.constant) return false;
      // A new Integer is 0, a new Array empty, a new Reference bound to nothing.
      if (in.second == qvtObjectInteger) {
        if (!AddVariable(TextUnits(in.text))) return false;
        Emit(tierConst, 0, scopes_.back().back().slot, 0, 0);
        return true;
      }
      if (in.second == qvtObjectReal) {
        if (!AddVariable(TextUnits(in.text), Variable::realNumber)) return false;
        Emit(tierRealConst, 0, scopes_.back().back().slot, 0, 0, 0.0);
        return true;
      }
      if (in.second == qvtObjectString) {
        if (!AddVariable(TextUnits(in.text), Variable::text)) return false;
        Emit(tierTextClear, 0, scopes_.back().back().slot, 0, 0);
        return true;
      }
      // (A member function's Reference variables are bound to elements of its Array members.)
      if (function_->member && in.second == qvtObjectReference) return AddVariable(TextUnits(in.text), Variable::element);
      // And they may declare structures, Arrays and quiet objects of their own, made and dropped
      // with the run as a plain function's are.
      if (function_->member && in.second == qvtObjectOther) {
        const std::u16string typeName = TextUnits(in.typeName);
        if (!PlainName(typeName)) return false;
        if (IsQuietObjectType(in.second, typeName.c_str())) return NewObjectVariable(in);
        return NewStructureVariable(in, typeName);
      }
      if (function_->member && in.second != qvtObjectArray && in.second != qvtObjectHash) return false;
      if (in.second == qvtObjectArray) {
        if (!AddVariable(TextUnits(in.text), Variable::arrayOf)) return false;
        scopes_.back().back().array = int32_t(at_);
        Emit(tierArrayNew, 0, scopes_.back().back().slot, 0, 0);
        return true;
      }
      if (in.second == qvtObjectHash || in.second == qvtObjectOther) return NewObjectVariable(in);
      return in.second == qvtObjectReference && AddVariable(TextUnits(in.text), Variable::element);
    }
    case opElementReference: {
      bool taken = false;
      if (!MemberHash(in, &taken)) return false;
      return taken || MemberElement(in);
    }
    case opIndirectElementReference: {
      if (stack_.size() >= 2 && stack_[stack_.size() - 2].kind == Entry::arrayMember) return ArrayMemberElement();
      // By a text key, the element holds a Hash (an Array is indexed by Integers alone).
      if (stack_.size() >= 2 && HashHoldingElementAt(stack_.size() - 2) && IsText(stack_.back())) {
        HashElementHash(stack_.size() - 2);
        return HashElement();
      }
      if (stack_.size() >= 2 && stack_[stack_.size() - 2].kind == Entry::hashElement &&
          !stack_[stack_.size() - 2].readEarly)
        return IndexedElement(Entry::hashArrayElement);
      if (stack_.size() >= 2 && stack_[stack_.size() - 2].kind == Entry::elementRef &&
          IsRows(stack_[stack_.size() - 2].array))
        return IndexedElement(Entry::rowElement);
      if (stack_.size() >= 2 && IsRowHashAt(stack_.size() - 2)) return RowHash(stack_.size() - 2) && HashElement();
      if (stack_.size() >= 2 && stack_[stack_.size() - 2].kind == Entry::objectRef) return HashElement();
      if (stack_.size() >= 2 && stack_[stack_.size() - 2].kind == Entry::arrayLiteral) return ElementOfTemporary();
      // An element of an Array by an Integer index (an element's value read as the key is taken).
      if (stack_.size() < 2 || !Settle(stack_.size() - 1) || !IsValue(stack_.back()) || stack_.back().real ||
          stack_[stack_.size() - 2].kind != Entry::arrayRef)
        return false;
      // The index is taken now; whether it names an element, where the Reference is used.
      size_t depth = stack_.size() - 2;
      int32_t key = Register(depth + 1);
      int32_t array = stack_[depth].value;
      stack_.pop_back();
      if (key != Temp(depth) && !Retarget(key, Temp(depth))) Emit(tierMove, 0, Temp(depth), key, 0);
      stack_.back() = {Entry::elementRef, Temp(depth), array};
      return true;
    }
    case opCallInstruction: {
      if (in.first == callMember && in.value >= int32_t(kObjectAlone) && stack_.size() >= size_t(in.value) &&
          stack_[stack_.size() - size_t(in.value)].kind == Entry::thisRef)
        return ThisCall(in);
      if (in.first == callMember && in.value >= int32_t(kObjectAlone) && stack_.size() >= size_t(in.value) &&
          stack_[stack_.size() - size_t(in.value)].kind == Entry::objectRef)
        return stack_[stack_.size() - size_t(in.value)].array >= 0 ? StructureCall(in) : HashMethod(in);
      if (in.first == callMember && in.value >= int32_t(kObjectAlone) && stack_.size() >= size_t(in.value) &&
          stack_[stack_.size() - size_t(in.value)].kind == Entry::elementRef) {
        // On a structure element; with arguments, on an element whose type no append told yet.
        Elements* elements = ElementsOf(stack_[stack_.size() - size_t(in.value)].array);
        // But a String method no structure has a member function of the name: the elements are
        // taken to be texts, as a read takes them to be Integers (those of a Reference parameter
        // are the caller's, an append of another type has the function translated again).
        if (elements != nullptr && elements->kind == elementUnknown && in.value > int32_t(kObjectAlone)) {
          const std::u16string name = TextUnits(in.text);
          if (PlainName(name) &&
              FindValueMethod(qvtObjectString, FindMethodName(g_StringMethodNameTable, name.c_str())) != nullptr &&
              !AnyMemberFunctionNamed(m_->image->functionTable, name))
            *elements = {elementText, true};
        }
        if (elements != nullptr && (elements->kind == elementStructure ||
                                    (elements->kind == elementUnknown && in.value > int32_t(kObjectAlone))))
          return ElementStructureCall(in);
      }
      if (in.first == callMember && in.value == int32_t(kObjectAlone) && !stack_.empty() &&
          stack_.back().kind == Entry::elementRef) {
        // A text element's GetLength reads the element.
        if (!Settle(stack_.size() - 1)) return false;
      }
      if (in.first == callMember && in.value == int32_t(kObjectAlone) && !stack_.empty() &&
          stack_.back().kind == Entry::elementMember && stack_.back().str)
        SettleElementMember(stack_.back(), stack_.size() - 1);
      if (in.first == callMember && in.value == int32_t(kObjectAlone) && !stack_.empty() &&
          stack_.back().kind == Entry::nestedMember && stack_.back().str)
        SettleNestedMember(stack_.back(), stack_.size() - 1);
      // A method of a Real or String member of a Hash element's structure, on the member's value.
      if (in.first == callMember && in.value >= int32_t(kObjectAlone) && stack_.size() >= size_t(in.value) &&
          stack_[stack_.size() - size_t(in.value)].kind == Entry::hashMember &&
          (stack_[stack_.size() - size_t(in.value)].str || stack_[stack_.size() - size_t(in.value)].real))
        SettleHashMember(stack_[stack_.size() - size_t(in.value)], stack_.size() - size_t(in.value));
      // A String method on an element of a row of texts, on the element's text.
      if (in.first == callMember && in.value >= int32_t(kObjectAlone) && stack_.size() >= size_t(in.value) &&
          stack_[stack_.size() - size_t(in.value)].kind == Entry::rowElement &&
          IsTextRows(stack_[stack_.size() - size_t(in.value)].array))
        SettleRowElement(stack_[stack_.size() - size_t(in.value)], stack_.size() - size_t(in.value));
      if (GlobalTextLength(in)) return true;
      GlobalReceiver(in);
      if (in.first == callMember && in.value == int32_t(kObjectAlone) && !stack_.empty() && IsText(stack_.back())) {
        // A String's GetLength: through a Reference to its variable by a name that the Reference's
        // own methods do not take, or on the String itself.
        if (ReturnOtherThanValueAt(code, size, in.next)) return false;
        std::u16string name = TextUnits(in.text);
        if (!PlainName(name)) return false;
        if (!IsStringGetLength(FindMethodName(g_StringMethodNameTable, name.c_str()))) return ValueMethodCall(in);
        // (A loop variable's element is read through a Reference too.)
        const Entry& e = stack_.back();
        if (FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0) return false;
        size_t depth = stack_.size() - 1;
        if (e.kind == Entry::temp && e.value == Temp(depth)) LendMemberText(function_->ops.size(), Temp(depth));
        Emit(tierTextLength, 0, Temp(depth), TextRegister(e, Temp(depth)), 0);
        stack_.back() = {Entry::temp, Temp(depth)};
        return true;
      }
      if (in.first == callMember && in.value == int32_t(kObjectAlone) + 2 && stack_.size() >= size_t(in.value) &&
          stack_[stack_.size() - 2].kind == Entry::arrayRef &&
          FindMethodName(g_StringMethodNameTable, TextUnits(in.text).c_str()) == StringHandlerPlace(u"Separate"))
        return SeparateCall(in);
      if (ValueReceiver(in)) return ValueMethodCall(in);
      if (in.first == callMember && in.value >= int32_t(kObjectAlone) && stack_.size() >= size_t(in.value) &&
          stack_[stack_.size() - size_t(in.value)].kind == Entry::structureMember &&
          stack_[stack_.size() - size_t(in.value)].array < 0)
        return NestedStructureCall(in);
      if (in.first == callMember && in.value > int32_t(kObjectAlone) && stack_.size() >= size_t(in.value) &&
          stack_[stack_.size() - size_t(in.value)].kind == Entry::arrayRef)
        return ArrayMethod(in);
      if (in.first == callMember && in.value == int32_t(kObjectAlone) && !stack_.empty() &&
          stack_.back().kind == Entry::arrayRef &&
          FindMethodName(g_ArrayMethodNameTable, TextUnits(in.text).c_str()) == ArrayHandlerPlace(u"Remove"))
        return RemoveEverything(in);
      if (in.first == callMember) {
        // An Array's GetLength through the Reference to its variable, by a name that the
        // Reference's own methods do not take and that Array's table gives as GetLength.
        if (in.value != int32_t(kObjectAlone) || stack_.empty() || stack_.back().kind != Entry::arrayRef) return false;
        if (ReturnOtherThanValueAt(code, size, in.next))
          return false;
        std::u16string name = TextUnits(in.text);
        if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0 ||
            !IsArrayGetLength(FindMethodName(g_ArrayMethodNameTable, name.c_str())))
          return false;
        size_t depth = stack_.size() - 1;
        Emit(tierArrayLength, 0, Temp(depth), stack_.back().value, 0);
        stack_.back() = {Entry::temp, Temp(depth)};
        return true;
      }
      // A Throw: the general path makes the call from the start and throws there as it does (a
      // translated run has had no effect).
      if (uint8_t kind; ReturnKindAt(code, size, in.next, &kind) && kind == kReturnThrow) return Thrown(in);
      // A plain call (a member call of "this" first finds nothing in these frames) of an image
      // function by a name the call's short look-up takes; not a tail call.
      if (function_->member || in.first == callMember || in.value < 0 || stack_.size() < size_t(in.value)) return false;
      if (ReturnOtherThanValueAt(code, size, in.next))
        return false;
      std::u16string name = TextUnits(in.text);
      if (!PlainName(name)) return false;
      QVTFunctionEntry* entry = m_->image->functionTable.Find(name.data(), uint32_t(name.size()));
      if (entry == nullptr) return SystemValueCall(in, name);
      if (entry->address == nullptr) return false;
      NoteStructureArguments(*entry->address, stack_.size() - size_t(in.value));
      NoteValueReferenceArguments(*entry->address, stack_.size() - size_t(in.value));
      const bool untoldArrays = NoteStructureArrayArguments(*entry->address, stack_.size() - size_t(in.value));
      TellGlobalElements();
      int32_t callee = tier_->TranslateNested(*entry->address, nesting_ + 1);
      // (Refused perhaps for elements whose type an append further on tells: followed the other
      // way round, the append comes first.)
      if (callee < 0 && untoldArrays) learnt_ = true;
      if (callee < 0 || !CalledVariant(*entry->address, stack_.size() - size_t(in.value), &callee)) return false;
      Function* called = tier_->functions_[size_t(callee)].get();
      if (!TakesCalleeGlobals(called)) return false;
      // A function of no value gives the call the Integer 0 the general Return to a call pushes.
      if (called->member || called->parameters != in.value || !ThrowPointClear())
        return false;
      if ((called->returnsReadElement || (called == function_ && elementValues_)) && !ResultUsedAtOnce(in)) return false;
      size_t depth = stack_.size() - size_t(in.value);
      const int32_t elementArray = called->returnsElementOf >= 0 ? ReturnedElementArray(called, depth) : -1;
      if (called->returnsElementOf >= 0 && elementArray < 0) return false;
      // An element given to a parameter is taken as the callee's scope takes its arguments: at once.
      // An Array given to a Reference parameter is the callee's to read and change, so nothing below
      // the arguments may be an element the general path would read after the call.
      bool passesArrays = false;
      std::vector<int32_t> moved;  // the Arrays whose elements the callee may move
      for (size_t i = depth; i < stack_.size(); ++i)
        if (stack_[i].kind == Entry::elementRef && IsTextRows(stack_[i].array) && !PassTextRow(called, i, depth))
          return false;
      for (size_t i = depth; i < stack_.size(); ++i) {
        if ((called->valueReferences >> (i - depth) & 1) != 0) {
          if (!PassValueReference(called, i, depth)) return false;
          continue;
        }
        if ((called->hashReferences >> (i - depth) & 1) != 0) {
          if (!PassHashReference(called, i, depth)) return false;
          continue;
        }
        if ((called->hashCopies >> (i - depth) & 1) != 0) {
          if (!PassHashCopy(i)) return false;
          continue;
        }
        if ((called->structureParameters >> (i - depth) & 1) != 0) {
          if (!PassStructure(called, uint32_t(i - depth), stack_[i], depth)) return false;
          continue;
        }
        if ((called->arrayParameters >> (i - depth) & 1) != 0 && stack_[i].kind == Entry::arrayLiteral) {
          if (!PassArrayTemp(called, uint32_t(i - depth), stack_[i]) &&
              !PassArrayTempByReference(called, uint32_t(i - depth), stack_[i]))
            return false;
          continue;
        }
        if ((called->arrayParameters >> (i - depth) & 1) != 0) {
          if (stack_[i].kind != Entry::arrayRef || !PassArray(called, uint32_t(i - depth), stack_[i].value) ||
              !PassReshaped(called, uint32_t(i - depth), stack_[i].value))
            return false;
          // A copy is the callee's own: nothing it does reaches the caller's Array.
          if ((called->arrayCopies >> (i - depth) & 1) == 0 && (called->readOnlyArrays >> (i - depth) & 1) == 0)
            passesArrays = true;
          if ((called->arrayCopies >> (i - depth) & 1) == 0 &&
              (called == function_ || called->state != Function::translated ||
               (called->reshapedParameters >> (i - depth) & 1) != 0))
            moved.push_back(stack_[i].value);
        } else if (!Settle(i) || (!IsValue(stack_[i]) && !IsText(stack_[i]))) {
          return false;
        }
      }
      for (size_t i = 0; passesArrays && i < depth; ++i)
        if (stack_[i].kind == Entry::elementRef) return false;
      // An element bound to a Reference parameter stays bound to that structure while the callee
      // may remove it from its Array: the callee must not reshape that Array.
      for (size_t i = depth; i < stack_.size(); ++i)
        if (stack_[i].kind == Entry::elementRef && (called->structureParameters >> (i - depth) & 1) != 0 &&
            std::find(moved.begin(), moved.end(), stack_[i].array) != moved.end())
          return false;
      // Nor a member of a structure element, nor an element of a row, of an Array whose elements
      // the callee may move: found again by its index it could be another's, while the general
      // path's Reference stays with what it was bound to.
      for (size_t i = 0; i < depth; ++i)
        if ((stack_[i].kind == Entry::elementMember || stack_[i].kind == Entry::rowElement ||
             (stack_[i].kind == Entry::nestedMember && stack_[i].array >= 0)) &&
            std::find(moved.begin(), moved.end(), stack_[i].array) != moved.end())
          return false;
      ReadHashMembersBelow(called, depth);
      if (!GlobalsClearAtCall(called, depth)) return false;
      // The variables bound to Reference parameters, whose values the arguments' registers take.
      int32_t references[QVTDecodedInstruction::kMaxParameters] = {};
      for (size_t i = depth; i < stack_.size(); ++i)
        if ((called->valueReferences >> (i - depth) & 1) != 0) references[i - depth] = stack_[i].value;
      // Each argument as its parameter takes it: a String a number's text, a number no text.
      int32_t copies = 0, objectCopies = 0;
      int32_t writtenBack = -1, writtenBackRows = -1;
      for (size_t i = depth; i < stack_.size(); ++i) {
        const bool real = (called->realParameters >> (i - depth) & 1) != 0;
        const bool text = (called->textParameters >> (i - depth) & 1) != 0;
        const Entry e = stack_[i];
        if (e.kind == Entry::structureTemp) {
          // A call's result, the callee's own from now on: its frame deletes it.
          if (e.value != Temp(i)) Emit(tierMove, 0, Temp(i), e.value, 0);
          ++objectCopies;
          stack_[i] = Value(Entry::temp, Temp(i), false);
          continue;
        }
        if (e.kind == Entry::structureMember && (called->structureCopies >> (i - depth) & 1) != 0) {
          EmitStructurePlace(tierStructurePlace, e);
          Emit(tierStructurePlacedCopy, 0, Temp(i), 0, MemberName(called->structureTypes[i - depth]));
          ++objectCopies;
          stack_[i] = Value(Entry::temp, Temp(i), false);
          continue;
        }
        if (e.kind == Entry::objectRef && (called->structureCopies >> (i - depth) & 1) != 0 &&
            (called->state != Function::translated || (called->readOnlyCopies >> (i - depth) & 1) == 0)) {
          Emit(tierStructureCopy, 0, Temp(i), e.value, MemberName(called->structureTypes[i - depth]));
          ++objectCopies;
          stack_[i] = Value(Entry::temp, Temp(i), false);
          continue;
        }
        if (e.kind == Entry::objectRef && (called->hashCopies >> (i - depth) & 1) != 0) {
          // A new Hash given the caller's members, the callee's own: its frame deletes it.
          Emit(tierObjectNew, 0, Temp(i), Constant(std::u16string()), qvtObjectHash);
          Emit(tierHashAssign, kStorePlain, e.value, Temp(i), 0);
          ++objectCopies;
          stack_[i] = Value(Entry::temp, Temp(i), false);
          continue;
        }
        if (e.kind == Entry::elementRef && (called->structureParameters >> (i - depth) & 1) != 0) {
          // The element itself among the run's objects, which the callee's frame gives up.
          Emit(tierStructureBorrow, 0, Temp(i), e.array, e.value);
          ++objectCopies;
          stack_[i] = Value(Entry::temp, Temp(i), false);
          continue;
        }
        if (e.kind == Entry::objectRef) {
          // The structure's place, in the parameter's register.
          Emit(tierMove, 0, Temp(i), e.value, 0);
          stack_[i] = Value(Entry::temp, Temp(i), false);
          continue;
        }
        if (e.kind == Entry::arrayLiteral) {
          // Among the newest Arrays of the run, which the callee's frame lets go of with its own
          // (a row's copy written back goes after that).
          if (e.value != Temp(i)) Emit(tierMove, 0, Temp(i), e.value, 0);
          if (e.writtenBack) {
            writtenBack = int32_t(i);
            writtenBackRows = e.member;
          } else {
            ++copies;
          }
          stack_[i] = Value(Entry::temp, Temp(i), false);
          continue;
        }
        if (e.kind == Entry::arrayRef && (called->arrayCopies >> (i - depth) & 1) != 0) {
          if (!CopyArrayArgument(e.value, Temp(i))) return false;
          ++copies;
          stack_[i] = Value(Entry::temp, Temp(i), false);
          continue;
        }
        if (e.kind == Entry::arrayRef) {
          // The Array's place, in the parameter's register.
          Emit(tierMove, 0, Temp(i), e.value, 0);
          stack_[i] = Value(Entry::temp, Temp(i), false);
          continue;
        }
        if (e.str != text) {
          if (e.str) return false;
          EmitTextOf(Temp(i), e);
          stack_[i] = Text(Entry::temp, Temp(i));
        } else if (!text && e.real != real) {
          EmitCopy(Temp(i), Converted(e, real, Temp(i)));
          stack_[i] = Value(Entry::temp, Temp(i), real);
        }
        Materialize(i);
      }
      stack_.resize(depth);
      HandGlobalsOn(called, depth);
      Emit(tierCall, uint8_t(objectCopies), Temp(depth), int32_t(*entry->address), copies);
      function_->ops.back().target = callee;
      function_->ops.back().holder = entry->address;
      if (writtenBack >= 0) Emit(tierTextRowPutBack, 0, KeptKey(size_t(writtenBack)), writtenBackRows, 0);
      // (A callee still being translated, this function among them, may come to such a Return
      // after the call.)
      callGaveElement_ =
          called->returnsHashElement || (called->state != Function::translated && called->hashReferences != 0);
      // Each variable bound to a Reference parameter takes the value the callee left in it.
      for (int32_t k = 0; k < in.value; ++k) {
        if ((called->valueReferences >> k & 1) == 0) continue;
        const int32_t left = Temp(depth + size_t(called->ValueReferenceRegister(k)));
        if ((called->textParameters >> k & 1) != 0) {
          BeforeWrite(references[k]);
          Emit(tierTextMove, 0, references[k], left, 0);
          continue;
        }
        EmitCopy(references[k], Value(Entry::temp, left, (called->realParameters >> k & 1) != 0));
      }
      // A function still being translated (a recursion) that has not come to a Return yet is taken
      // to give an Integer; a Real Return there then refuses it.
      // (Within its own code, by the Returns translated so far.)
      if (called == function_ && called->result == Function::resultUnknown) called->result = ChosenNumberType();
      if (called->result == Function::resultUnknown) called->result = Function::resultInteger;
      if (called->result == Function::resultStructure) return CallReturnedStructure(called, depth);
      if (called->result == Function::resultArray) {
        // (A recursion's Arrays are of the type its Returns translated so far told.)
        if (called == function_ && called->resultElements == elementUnknown) return false;
        stack_.push_back({Entry::arrayLiteral, Temp(depth), int32_t(called->resultElements)});
        if (called->resultElements == elementText) function_->usesTexts = true;
        return true;
      }
      if (called->returnsElementOf >= 0) return CallReturnedElement(called, depth, elementArray);
      if (called->returnsGlobal >= 0 && called->result == Function::resultText)
        stack_.push_back(Text(Entry::global, called->returnsGlobal));
      else if (called->returnsGlobal >= 0)
        stack_.push_back(Value(Entry::global, called->returnsGlobal, called->result == Function::resultReal));
      else if (called->result == Function::resultText)
        stack_.push_back(Text(Entry::temp, Temp(depth)));
      else if (called->result == Function::resultCarried) {
        // The callee's Return tagged the register with its number's type.
        Entry carried{Entry::temp, Temp(depth)};
        carried.carried = true;
        stack_.push_back(carried);
      } else
        stack_.push_back(Value(Entry::temp, Temp(depth), called->result == Function::resultReal));
      return true;
    }
    case opReturnInstruction: {
      if (in.first == kReturnValue && !stack_.empty() &&
          (stack_.back().kind == Entry::variable || stack_.back().kind == Entry::copy) && stack_.back().str &&
          IsTextReference(stack_.back().value)) {
        // The caller takes the parameter's text back after the Return, which moves the text it
        // returns out of its register: a copy is returned.
        const int32_t copy = Temp(stack_.size() - 1);
        Emit(tierTextMove, 0, copy, stack_.back().value, 0);
        stack_.back() = Text(Entry::temp, copy);
      }
      if (in.first == kReturnValue && !stack_.empty() && stack_.back().kind == Entry::hashElement &&
          !stack_.back().readEarly && IsHashReference(stack_.back().array)) {
        // An element of the caller's Hash: read here, its callers using the value at once.
        if (function_->member || function_->returnsGlobal >= 0 || function_->returnsElementOf >= 0) return false;
        // (Of both number types by turns, it carries its type, as the general Return gives it.)
        carryNumbers_ = true;
        stack_.back() = ReadHashElement(stack_.back(), stack_.size() - 1);
        carryNumbers_ = false;
        function_->returnsHashElement = true;
      }
      if (in.first != kReturnNoValue && !stack_.empty() && stack_.back().kind == Entry::global) return ReturnGlobal(in);
      // An element of a Reference parameter's Array, in a translation that reads such Returns'
      // values: read here, the Return then one of a value.
      const bool parameterElement = in.first == kReturnValue && !stack_.empty() &&
                                    (stack_.back().kind == Entry::elementRef || stack_.back().kind == Entry::elementMember) &&
                                    stack_.back().array >= 0 && stack_.back().array < function_->parameters &&
                                    stack_.back().array < 32 &&
                                    (function_->arrayParameters >> uint32_t(stack_.back().array) & 1) != 0 &&
                                    (function_->arrayCopies >> uint32_t(stack_.back().array) & 1) == 0;
      if (parameterElement && elementValues_) {
        if (function_->member || !Settle(stack_.size() - 1)) return false;
        function_->returnsReadElement = true;
      } else if (in.first != kReturnNoValue && !stack_.empty() &&
                 (stack_.back().kind == Entry::elementRef || stack_.back().kind == Entry::elementMember)) {
        if (ReturnElement(in)) return true;
        // (Beside a Return of another value, or of another Array's element.)
        if (parameterElement && !function_->member && function_->returnsGlobal < 0 &&
            (function_->returnsElementOf < 0 || function_->returnsElementOf < function_->parameters))
          mixedElementReturns_ = true;
      }
      if (in.first != kReturnNoValue && !stack_.empty() && stack_.back().kind == Entry::hashElement &&
          IsGlobalHashRegister(stack_.back().array) && ReturnHashElement(in))
        return true;
      if (function_->returnsElementOf >= 0 && function_->returnsElementOf < function_->parameters &&
          function_->returnsGlobal < 0 && in.first == kReturnValue && !function_->member)
        mixedElementReturns_ = true;
      if (function_->returnsGlobal >= 0 || function_->returnsElementOf >= 0) return false;
      if (in.first != kReturnNoValue && !stack_.empty() &&
          (stack_.back().kind == Entry::arrayRef || stack_.back().kind == Entry::arrayLiteral))
        return ReturnArray(in);
      if (function_->result == Function::resultArray) return false;
      // An element of the function's own Array gives its value (one of both number types, its
      // value carrying its type).
      if (in.first == kReturnValue && !stack_.empty() && stack_.back().kind == Entry::elementRef &&
          VariableAt(stack_.back().array) != nullptr && VariableAt(stack_.back().array)->kind == Variable::arrayOf &&
          VariableAt(stack_.back().array)->array >= 0) {
        if (!IsNumbersElement(stack_.back()))
          Settle(stack_.size() - 1);
        else if (ReturnsCarried())
          CarryNumberElements(stack_.size() - 1);
      }
      if (in.first == kReturnValue && !stack_.empty() && stack_.back().carried) return ReturnCarried(in);
      if (in.first == kReturnNoValue) return ReturnNothing(in);
      if (in.first == kReturnValue && !stack_.empty() &&
          (stack_.back().kind == Entry::objectRef || stack_.back().kind == Entry::structureTemp))
        return ReturnStructure(in);
      if (!stack_.empty() && (LocalMember(stack_.back()) || LocalArrayElement(stack_.back())) &&
          !Settle(stack_.size() - 1))
        return false;
      if (stack_.empty() || (!IsValue(stack_.back()) && !IsText(stack_.back()))) return false;
      LeaveTries();
      Entry result = stack_.back();
      // A Reference to a member is returned as it is, not as a copy: the caller gets the member.
      if (result.kind == Entry::variable && result.value >= kMemberBase) return ReturnMember(in, result);
      if (function_->returnsMember >= 0) return false;
      returnsValue_ = true;
      // Every Return of a function gives the same type.
      const Function::Result type = result.str    ? Function::resultText
                                    : result.real ? Function::resultReal
                                                  : Function::resultInteger;
      if (result.str) {
        if (function_->result != Function::resultUnknown && function_->result != type) return false;
        function_->result = type;
        Emit(tierTextReturn, 0, 0, TextRegister(result, Temp(stack_.size() - 1)), 0);
        function_->ops.back().target = int32_t(in.next);
        stack_.clear();
        live_ = false;
        return true;
      }
      return ReturnNumber(in, result);
    }
    default: return false;
  }
}

bool QVTFunctionTier::Translator::NewObjectVariable(const QVTDecodedInstruction& in) {
  // An object the declaration makes with no effect beyond it (no structure, whose constructor is
  // code): the run makes it the same way and deletes it when its scope is left or the run ends, so
  // that a dropped run leaves nothing behind.
  std::u16string typeName;
  if (in.second == qvtObjectOther) {
    typeName = TextUnits(in.typeName);
    if (!PlainName(typeName)) return false;
  }
  if (in.second == qvtObjectOther && !IsQuietObjectType(in.second, typeName.c_str()))
    return NewStructureVariable(in, typeName);
  if (!IsQuietObjectType(in.second, typeName.c_str()) || !AddVariable(TextUnits(in.text), Variable::object)) return false;
  Emit(tierObjectNew, 0, scopes_.back().back().slot, Constant(std::move(typeName)), in.second);
  // A Hash is reached through its elements and methods; any other object is only declared.
  scopes_.back().back().type = in.second == qvtObjectHash ? qvtObjectHash : qvtObjectDestroyed;
  return true;
}

bool QVTFunctionTier::Translator::ArrayLiteral() {
  const size_t depth = stack_.size();
  Emit(tierArrayNew, 0, Temp(depth), 0, 0);
  stack_.push_back({Entry::arrayLiteral, Temp(depth), elementUnknown});
  return true;
}

bool QVTFunctionTier::Translator::AppendToLiteral(uint8_t op) {
  const Entry source = stack_.back();
  Entry& literal = stack_[stack_.size() - 2];
  if (source.kind == Entry::arrayLiteral || source.kind == Entry::arrayRef) return AppendRowToLiteral(op);
  if (op != qvtOperatorAdd || (!IsValue(source) && !IsText(source))) return false;
  const ElementKind kind = source.str ? elementText : source.real ? elementReal : elementInteger;
  if (kind != elementText && (literal.array == elementNumbers || literal.array == elementInteger ||
                              literal.array == elementReal) && literal.array != kind)
    return AppendNumberToLiteral(literal);
  if (literal.array != elementUnknown && literal.array != kind) return false;
  literal.array = kind;
  const int32_t value = Register(stack_.size() - 1);
  Emit(kind == elementText   ? tierArrayAppendText
       : kind == elementReal ? tierArrayAppendReal
                             : tierArrayAppend,
       0, 0, literal.value, value);
  stack_.pop_back();
  return true;
}

bool QVTFunctionTier::Translator::RowElementKind(const Entry& row, ElementKind* inner) {
  // The elements' type of an Array that becomes a row: a literal's own, or an Array variable's.
  // (Elements no append told yet are taken to be Integers, as a row appended to a variable's.)
  if (row.kind == Entry::arrayLiteral) {
    *inner = ElementKind(row.array);
    return true;
  }
  Elements* elements = ElementsOf(row.value);
  if (elements == nullptr) return false;
  if (elements->kind == elementUnknown) *elements = {elementInteger, true};
  *inner = elements->kind;
  return true;
}

bool QVTFunctionTier::Translator::AppendRowToLiteral(uint8_t op) {
  // An Array added to a literal's is one element of it, a copy: a literal of rows (an Array of
  // Arrays of Integers or of Reals), each row a literal of its own or an Array variable's.
  const Entry source = stack_.back();
  Entry& literal = stack_[stack_.size() - 2];
  if (op != qvtOperatorAdd || source.value == literal.value) return false;
  ElementKind inner = elementUnknown;
  if (!RowElementKind(source, &inner)) return false;
  ElementKind rows = literal.array == elementRealRows ? elementRealRows : elementRows;
  if (inner == elementReal)
    rows = elementRealRows;
  else if (inner == elementInteger)
    rows = elementRows;
  else if (inner != elementUnknown)
    return false;
  if (literal.array != elementUnknown && literal.array != rows) return false;
  literal.array = rows;
  Emit(rows == elementRealRows ? tierRealRowsAppend : tierRowsAppend, 0, 0, literal.value, source.value);
  // The row's own literal goes once copied (the newest of the run's Arrays).
  if (source.kind == Entry::arrayLiteral) Emit(tierArrayDrop, 0, 0, source.value, 0);
  stack_.pop_back();
  return true;
}

bool QVTFunctionTier::Translator::NumbersLiteral(Entry& literal) {
  // Integers and Reals: the appends made to the literal's Array so far append numbers of their
  // types (its Array the newest, made by the op found first backwards that makes an Array into its
  // register; only the literal's appends name it as theirs since).
  if (literal.array == elementNumbers) return true;
  std::vector<Op>& ops = function_->ops;
  size_t k = ops.size();
  while (k > 0 && !(ops[k - 1].code == tierArrayNew && ops[k - 1].d == literal.value)) --k;
  if (k == 0) return false;
  for (; k < ops.size(); ++k) {
    Op& op = ops[k];
    if (op.a != literal.value || (op.code != tierArrayAppend && op.code != tierArrayAppendReal)) continue;
    op.sub = op.code == tierArrayAppendReal ? kCarriedReal : kCarriedInteger;
    op.code = tierNumbersAppend;
  }
  literal.array = elementNumbers;
  return true;
}

bool QVTFunctionTier::Translator::AppendNumberToLiteral(Entry& literal) {
  if (!NumbersLiteral(literal)) return false;
  const Entry source = stack_.back();
  const int32_t value = Register(stack_.size() - 1);
  Emit(tierNumbersAppend, source.real ? kCarriedReal : kCarriedInteger, 0, literal.value, value);
  stack_.pop_back();
  return true;
}

bool QVTFunctionTier::Translator::StoreLiteral() {
  // Into the Array variable declared last, which the Store finds on top of the stack; its elements
  // are of the literal's type from then on.
  if (stack_.size() != 1 || scopes_.back().empty()) return false;
  const Variable& newest = scopes_.back().back();
  if (newest.kind != Variable::arrayOf) return false;
  Elements* elements = ElementsOf(newest.slot);
  ElementKind kind = ElementKind(stack_.back().array);
  // A literal of one number type into an Array that holds both (an Insert or append of the other
  // comes later): its elements carry their types.
  if (elements != nullptr && elements->kind == elementNumbers && (kind == elementInteger || kind == elementReal)) {
    if (!NumbersLiteral(stack_.back())) return false;
    kind = elementNumbers;
  }
  if (elements == nullptr || (kind != elementUnknown && elements->kind != elementUnknown && elements->kind != kind))
    return false;
  if (kind != elementUnknown) *elements = {kind, false};
  Emit(tierArrayTake, 0, 0, newest.slot, stack_.back().value);
  stack_.pop_back();
  return true;
}

bool QVTFunctionTier::Translator::TextUnary(uint8_t code) {
  // Plus leaves the text; minus gives it reversed; not tells whether it is empty. The two others
  // work on the text's value, the general path's copy of it.
  const size_t depth = stack_.size() - 1;
  if (code == qvtUnaryPlus) return true;
  if (code != qvtUnaryMinus && code != qvtUnaryLogicalNot) return false;
  const int32_t a = TextRegister(stack_.back(), Temp(depth));
  if (code == qvtUnaryMinus) {
    Emit(tierTextReverse, 0, Temp(depth), a, 0);
    stack_.back() = Text(Entry::temp, Temp(depth));
  } else {
    Emit(tierTextNot, 0, Temp(depth), a, 0);
    stack_.back() = Value(Entry::temp, Temp(depth), false);
  }
  return true;
}

bool QVTFunctionTier::Translator::TextRepeat() {
  const size_t depth = stack_.size() - 2;
  const int32_t b = Register(depth + 1);
  const int32_t a = TextRegister(stack_[depth], Temp(depth));
  Emit(tierTextRepeat, 0, Temp(depth), a, b);
  stack_.pop_back();
  stack_.back() = Text(Entry::temp, Temp(depth));
  return true;
}

bool QVTFunctionTier::Translator::ReadHashElements(const QVTDecodedInstruction& in) {
  // The entries the instruction takes as values: a Hash element's Integer read where it is taken.
  size_t taken = 0;
  switch (in.opcode) {
    case opOperate:
    case opCompare: taken = 2; break;
    case opUnaryOperate:
    case opConditionalJump:
    case opStore:
    case opIndirectElementReference: taken = 1; break;
    case opCallInstruction: taken = in.value > 0 ? size_t(in.value) : 0; break;
    case opReturnInstruction: taken = in.first != kReturnNoValue && ReturnsStructureMember() ? 1 : 0; break;
    default: return true;
  }
  taken = std::min(taken, stack_.size());
  carryNumbers_ = in.opcode == opOperate || in.opcode == opCompare || in.opcode == opStore;
  struct CarryEnds {
    bool& carry;
    ~CarryEnds() { carry = false; }
  } ends{carryNumbers_};
  for (size_t i = stack_.size() - taken; i < stack_.size(); ++i) {
    Entry& e = stack_[i];
    if (e.kind != Entry::hashElement) continue;
    // An element that no read told the type of, beside a text or a Real in an operation or a
    // comparison, is taken to be one too (a read that meets another type drops the run and tells it).
    if (WidenedBesideReal(in, i, e)) {
      e = ReadHashElement(e, i);
      continue;
    }
    if ((in.opcode == opOperate || in.opcode == opCompare) && taken == 2 && !e.real && !e.str && e.site >= 0 &&
        !ignoreReads_ && tier_->elementTypes_.count(uint32_t(e.site)) == 0) {
      const Entry& other = stack_[i + 1 == stack_.size() ? i - 1 : i + 1];
      e.str = IsText(other);
      e.real = IsValue(other) && other.real;
    }
    // (A compound Store by an operator of Real's arithmetic into a Real variable takes a Real from
    // an Integer or a Real as its operand, as a plain Store does.)
    const bool realOperand = in.opcode == opStore && RealOperator(in.first) && i >= 1 &&
                             stack_[i - 1].kind == Entry::variable && stack_[i - 1].real && !stack_[i - 1].str;
    if (in.opcode == opStore && (in.first == kStorePlain || realOperand) && !e.real && !e.str) {
      if (i >= 1) {
        TypeByDestination(e, stack_[i - 1]);
      } else if (!scopes_.empty() && !scopes_.back().empty()) {
        // Into the innermost scope's newest variable itself.
        const Variable& newest = scopes_.back().back();
        Entry destination = Value(Entry::variable, newest.slot, newest.kind == Variable::realNumber);
        destination.str = newest.kind == Variable::text;
        TypeByDestination(e, destination);
      }
    }
    e = ReadHashElement(e, i);
  }
  // Carried numbers (read now, or before) taken by an instruction that takes none are Integers,
  // a Return's value among them.
  if (!carryNumbers_)
    for (size_t i = stack_.size() - taken; i < stack_.size(); ++i) Uncarry(i);
  if (in.opcode == opReturnInstruction && in.first != kReturnNoValue && !stack_.empty() && !ReturnsCarried())
    Uncarry(stack_.size() - 1);
  return true;
}

bool QVTFunctionTier::Translator::WidenedBesideReal(const QVTDecodedInstruction& in, size_t i, Entry& e) const {
  // Real's arithmetic with a Real, and a comparison whose left side is a Real, take an Integer as
  // a Real: the element is read as a Real from an Integer or a Real, whichever its reads met.
  if ((in.opcode != opOperate && in.opcode != opCompare) || stack_.size() < 2 || i + 2 < stack_.size() ||
      e.str || e.real)
    return false;
  const bool right = i + 1 == stack_.size();
  const Entry& other = stack_[right ? i - 1 : i + 1];
  if (!IsValue(other) || !other.real || other.str) return false;
  if (in.opcode == opOperate ? !RealOperator(in.first) || in.first > qvtOperatorLogicalOr : !right) return false;
  e.real = true;
  e.widened = true;
  return true;
}

void QVTFunctionTier::Translator::TypeByDestination(Entry& e, const Entry& destination) {
  // Stored into a Real or String variable, the element is read as the variable's Move takes it: a
  // Real from an Integer or a Real, a text from a String (any other drops the run).
  if (destination.kind != Entry::variable) return;
  e.str = destination.str;
  e.real = destination.real && !destination.str;
  e.widened = e.real;
}

void QVTFunctionTier::Translator::ReadEarlierElements(int32_t object, int32_t name, std::vector<size_t>* again) {
  // One element found at a time: a second look-up may insert a member before the first one's
  // position, so an element found before is read now (its object, which the general path's
  // Reference is bound to, keeps its value), and nothing may be stored into it. A member of the
  // object found before by the name looked up now stays where it is: the look-up finds it there.
  // An element of another object stays as it is (a look-up changes only its own object's members);
  // one of the same Hash whose text key can be found again is found again after the look-up.
  for (size_t i = 0; i < stack_.size(); ++i) {
    Entry& e = stack_[i];
    if ((e.kind == Entry::hashElement || e.kind == Entry::hashMember) && object >= 0 && e.array != object &&
        !e.readEarly)
      continue;
    if ((e.kind == Entry::hashElement || e.kind == Entry::hashMember) && again != nullptr && FindsAgainByKey(e, i) &&
        !e.readEarly) {
      again->push_back(i);
      continue;
    }
    if (e.kind == Entry::hashElement && name >= 0 && e.array == object && e.member == name && !e.readEarly) continue;
    if (e.kind == Entry::hashMember) {
      SettleHashMember(e, i);
      e.readEarly = true;
      continue;
    }
    if (e.kind == Entry::hashArrayElement) {
      SettleHashArrayElement(e, i);
      e.readEarly = true;
      continue;
    }
    if (e.kind != Entry::hashElement) continue;
    // (Read early, the element may carry its type: the instruction that takes it tells whether it
    // takes one carried.)
    carryNumbers_ = true;
    e = ReadHashElement(e, i);
    carryNumbers_ = false;
    e.readEarly = true;
  }
}

void QVTFunctionTier::Translator::ReadEarlierMembers(int32_t object, int32_t name, std::vector<size_t>* again) {
  ReadEarlierElements(object, name, again);
  std::erase_if(*again, [&](size_t i) {
    const Entry& e = stack_[i];
    return e.kind == Entry::hashElement && e.array == object && e.member == name;
  });
}

bool QVTFunctionTier::Translator::NewStructureVariable(const QVTDecodedInstruction& in, const std::u16string& typeName) {
  // A structure that no class or plug-in answers for, whose constructor only declares members.
  if (!m_->MakesStructureAlone(typeName.c_str())) return false;
  const std::u16string constructorName = typeName + u"::" + typeName;
  const QVTFunctionEntry* entry = m_->image->functionTable.Find(constructorName.data(), uint32_t(constructorName.size()));
  if (entry == nullptr || entry->address == nullptr) return false;
  Construction made;
  made.typeName = typeName;
  if (!ReadConstructor(*entry->address, &made) || !AddVariable(TextUnits(in.text), Variable::object)) return false;
  const int32_t index = int32_t(function_->constructions.size());
  function_->constructions.push_back(std::move(made));
  Variable& v = scopes_.back().back();
  v.type = qvtObjectOther;
  v.array = index;
  Emit(tierStructureNew, 0, v.slot, index, 0);
  return true;
}

bool QVTFunctionTier::Translator::ReadConstructor(uint32_t address, Construction* made) {
  // "this", then member declarations each with at most an immediate stored into it, then the
  // Return without a value.
  QVTDecodedInstruction in;
  if (!m_->DecodeInstruction(address, &in) || in.opcode != opEnterScope || in.value != 1 || in.parameterCount != 1 ||
      in.parameters[0].type != qvtObjectReference || !IsThis(TextUnits(in.parameters[0].name)))
    return false;
  made->constructor = address;
  uint32_t at = in.next;
  for (uint32_t steps = 0; steps < kMaxInstructions; ++steps) {
    if (!m_->DecodeInstruction(at, &in)) return false;
    if (in.opcode == opReturnInstruction) return in.first == kReturnNoValue;
    if (in.opcode == opLoad && in.first == storageImmediate && in.second == immediateInteger) {
      // The value left for the Return, which takes none.
      QVTDecodedInstruction next;
      if (!m_->DecodeInstruction(in.next, &next) || next.opcode != opReturnInstruction) return false;
      at = in.next;
      continue;
    }
    if (in.opcode == opNewVariable) {
      Construction::Declared member;
      member.type = in.second;
      if (in.second == qvtObjectOther) member.typeName = TextUnits(in.typeName);
      member.name = TextUnits(in.text);
      if (in.first != storageThis || !PlainName(member.name) || in.second == qvtObjectReference ||
          (in.second == qvtObjectOther && !PlainName(member.typeName)) ||
          (!IsQuietObjectType(member.type, member.typeName.c_str()) && !NestedStructureMember(member)))
        return false;
      made->members.push_back(std::move(member));
      at = in.next;
      continue;
    }
    // this.name := immediate, for the member declared last, of a basic value type.
    if (in.opcode != opLoad || made->members.empty()) return false;
    Construction::Declared& member = made->members.back();
    QVTDecodedInstruction value, store, free;
    if (in.first != storageThis || in.second != keyString || TextUnits(in.text) != member.name ||
        member.initialiser != 0 || member.type < qvtObjectInteger || member.type > qvtObjectString ||
        !m_->DecodeInstruction(in.next, &value) || value.opcode != opLoad || value.first != storageImmediate ||
        !m_->DecodeInstruction(value.next, &store) || store.opcode != opStore || store.first != kStorePlain ||
        !m_->DecodeInstruction(store.next, &free) || free.opcode != opFreeObject)
      return false;
    if (value.second == immediateInteger) {
      member.integer = value.value;
    } else if (value.second == immediateReal) {
      member.real = value.real;
    } else if (value.second == immediateString) {
      if (value.text.constant && (value.text.constantString == nullptr || value.text.constantString->header.type != qvtObjectString))
        return false;
      member.text = TextUnits(value.text);
    } else {
      return false;
    }
    member.initialiser = value.second;
    at = free.next;
  }
  return false;
}

bool QVTFunctionTier::Translator::MemberElement(const QVTDecodedInstruction& in) {
  if (!stack_.empty() && stack_.back().kind == Entry::arrayMemberElement &&
      ArrayMemberElements(stack_.back()) == elementStructure)
    return ThisElementMember(in);
  if (!stack_.empty() && stack_.back().kind == Entry::structureTemp) return MemberOfTemporary(in);
  if (!stack_.empty() && stack_.back().kind == Entry::structureMember) return MemberOfMember(in);
  if (!stack_.empty() && stack_.back().kind == Entry::elementRef) return ElementMemberReference(in);
  if (!stack_.empty() && stack_.back().kind == Entry::hashElement && !stack_.back().str && !stack_.back().real)
    return HashElementMember(in);
  // A member by its name, found by the structure's own look-up.
  if (stack_.empty() || stack_.back().kind != Entry::objectRef || in.first != keyString) return false;
  if (in.text.constant && (in.text.constantString == nullptr || in.text.constantString->header.type != qvtObjectString))
    return false;
  const size_t depth = stack_.size() - 1;
  const int32_t object = stack_.back().value;
  const int32_t construction = stack_.back().array;
  const std::u16string name = TextUnits(in.text);
  if (StructureMember(name, construction)) return true;
  if (InheritedMember(in, name, construction)) return true;
  const int32_t named = MemberName(name);
  std::vector<size_t> again;
  ReadEarlierMembers(object, named, &again);
  Emit(tierTextConst, 0, Temp(depth), named, 0);
  Emit(tierHashElement, 1, Temp(depth), object, Temp(depth));
  stack_.back() = {Entry::hashElement, Temp(depth), object};
  stack_.back().member = named;
  // Its name stays what it is: found again by it after a later look-up in the same structure.
  stack_.back().key = named;
  stack_.back().keyConstant = true;
  TypeStructureMember(stack_.back(), construction, name);
  FindAgain(again);
  return true;
}

void QVTFunctionTier::Translator::TypeStructureMember(Entry& e, int32_t construction, const std::u16string& name) {
  // A member that the structure's constructor declares Real or String is read as one (a member
  // that holds another type when it is read drops the run).
  if (construction < 0 || size_t(construction) >= function_->constructions.size()) return;
  for (const Construction::Declared& member : function_->constructions[size_t(construction)].members) {
    if (member.name != name) continue;
    e.real = member.type == qvtObjectReal;
    e.str = member.type == qvtObjectString;
  }
}

QVTFunctionTier::Translator::Entry QVTFunctionTier::Translator::ReadHashElement(const Entry& found, size_t depth) {
  // Its value as the member's type: Integer (sub 0), Real (1) or String (2); a Real from an
  // Integer or a Real (3). An element of no type told is of the one its look-up's reads met.
  Entry e = found;
  if (!e.real && !e.str && e.site >= 0) {
    auto met = ignoreReads_ ? tier_->elementTypes_.end() : tier_->elementTypes_.find(uint32_t(e.site));
    // Integers and Reals by turns, or Reals where the function's ops could not take the element as
    // a Real (and as an Integer would drop at each Real): read as whichever it holds, its type
    // carried.
    const auto told = tier_->elementTypes_.find(uint32_t(e.site));
    const uint8_t seen = told != tier_->elementTypes_.end() ? told->second : 0;
    if (carryNumbers_ && (seen == (kSeenInteger | kSeenReal) || (ignoreReads_ && seen == kSeenReal))) {
      if (!ignoreReads_) typedByReads_ = true;
      Emit(tierHashRead, kReadCarried, Temp(depth), e.array, e.value);
      function_->ops.back().target = e.site + 1;
      Entry carried{Entry::temp, Temp(depth)};
      carried.carried = true;
      return carried;
    }
    if (met != tier_->elementTypes_.end()) {
      e.real = met->second == kSeenReal;
      e.str = met->second == kSeenText;
      typedByReads_ = true;
    } else if (!ignoreReads_) {
      assumedTypes_ = true;
      e.str = untypedTexts_;
      const auto stored = ComputedKeyElement(e) ? tier_->storedTypes_.find(StoredTypesKey(e.array)) : tier_->storedTypes_.end();
      if (!untypedTexts_ && stored != tier_->storedTypes_.end()) {
        e.real = stored->second == kSeenReal;
        e.str = stored->second == kSeenText;
      }
    }
  }
  const uint8_t type = e.str ? 2 : e.widened ? 3 : e.real ? 1 : 0;
  Emit(tierHashRead, type, Temp(depth), e.array, e.value);
  // (A read that meets another type notes it for the look-up's site.)
  if (e.site >= 0) function_->ops.back().target = e.site + 1;
  if (e.str) {
    function_->usesTexts = true;
    return Text(Entry::temp, Temp(depth));
  }
  return Value(Entry::temp, Temp(depth), e.real);
}

int32_t QVTFunctionTier::Translator::CarriedRegister(size_t depth) {
  Entry& e = stack_[depth];
  if (e.carried) return e.value;
  const int32_t a = Register(depth);
  Emit(tierCarriedOf, e.real ? kCarriedReal : kCarriedInteger, Temp(depth), a, 0);
  e = {Entry::temp, Temp(depth)};
  e.carried = true;
  return e.value;
}

bool QVTFunctionTier::Translator::CarriedPair(size_t depth) {
  bool both = true;
  for (size_t i = depth; i < depth + 2; ++i)
    if (!stack_[i].carried && (!Settle(i) || !IsValue(stack_[i]))) both = false;
  if (!both)
    for (size_t i = depth; i < depth + 2; ++i) Uncarry(i);
  return both;
}

void QVTFunctionTier::Translator::Uncarry(size_t depth) {
  Entry& e = stack_[depth];
  if (!e.carried) return;
  Emit(tierCarriedAs, kCarriedStrict, e.value, e.value, 0);
  e = Value(Entry::temp, e.value, false);
}

bool QVTFunctionTier::Translator::CarriedOperate(const QVTDecodedInstruction& in) {
  const size_t depth = stack_.size() - 2;
  const int32_t a = CarriedRegister(depth);
  const int32_t b = CarriedRegister(depth + 1);
  Emit(tierCarriedOperate, in.first, Temp(depth), a, b);
  stack_.pop_back();
  stack_.back() = {Entry::temp, Temp(depth)};
  stack_.back().carried = true;
  return true;
}

bool QVTFunctionTier::Translator::CarriedCompare(const QVTDecodedInstruction& in) {
  const size_t depth = stack_.size() - 2;
  const int32_t a = CarriedRegister(depth);
  const int32_t b = CarriedRegister(depth + 1);
  Emit(tierCarriedCompare, in.first, Temp(depth), a, b);
  stack_.pop_back();
  stack_.back() = {Entry::temp, Temp(depth)};
  return true;
}

bool QVTFunctionTier::Translator::CarriedStore(const QVTDecodedInstruction& in) {
  // Into an Integer or Real variable (through its Reference, or the innermost scope's newest
  // variable itself), whose own type the result takes.
  if (!stack_.back().carried || (in.first != kStorePlain && in.first > qvtOperatorLogicalOr)) return false;
  int32_t slot;
  bool real;
  if (stack_.size() >= 2) {
    const Entry& destination = stack_[stack_.size() - 2];
    if ((destination.kind == Entry::imm || destination.kind == Entry::temp) && in.first == kStorePlain &&
        destination.str) {
      // Into a String the code made (String(x)): the number's text as its type writes it.
      const size_t at = stack_.size() - 2;
      const int32_t value = stack_.back().value;
      stack_.pop_back();
      Emit(tierTextOfReal, kCarriedTagged, Temp(at), value, 0);
      stack_[at] = Text(Entry::temp, Temp(at));
      function_->usesTexts = true;
      return true;
    }
    if ((destination.kind == Entry::imm || destination.kind == Entry::temp) && in.first == kStorePlain &&
        !destination.str && !destination.carried) {
      // Into a number the code made (Integer(x), Real(x)), which takes it as its type's Move does and
      // stays on the stack.
      const size_t at = stack_.size() - 2;
      const bool into = destination.real;
      const int32_t value = stack_.back().value;
      stack_.pop_back();
      Emit(tierCarriedAs, into ? kCarriedReal : kCarriedInteger, Temp(at), value, 0);
      stack_[at] = Value(Entry::temp, Temp(at), into);
      return true;
    }
    if (destination.kind != Entry::variable || destination.str || destination.carried) return false;
    slot = destination.value;
    real = destination.real;
  } else {
    if (scopes_.empty() || scopes_.back().empty()) return false;
    const Variable& newest = scopes_.back().back();
    if (newest.kind != Variable::integer && newest.kind != Variable::realNumber) return false;
    slot = newest.slot;
    if (function_->member && slot == 0) return false;
    real = newest.kind == Variable::realNumber;
  }
  int32_t value = stack_.back().value;
  const size_t depth = stack_.size() - 1;
  stack_.pop_back();
  if (slot >= kMemberBase) function_->members[size_t(slot - kMemberBase)].stored = true;
  BeforeWrite(slot);
  if (in.first != kStorePlain) {
    // The variable operates with the number, as its type does; its Move takes the result.
    const int32_t left = Temp(depth + 1);
    Emit(tierCarriedOf, real ? kCarriedReal : kCarriedInteger, left, slot, 0);
    Emit(tierCarriedOperate, in.first, left, left, value);
    value = left;
  }
  Emit(tierCarriedAs, real ? kCarriedReal : kCarriedInteger, slot, value, 0);
  return true;
}

bool QVTFunctionTier::Translator::AppendNumber(int32_t array, Elements* elements, const Entry& source) {
  if (elements->kind != elementNumbers) {
    // Appends of both types into a local Array (a parameter's or a global's Array is the caller's,
    // of one type): held as numbers carrying their types from the next attempt's start.
    const Variable* variable = VariableAt(array);
    if (variable != nullptr && variable->array >= 0) {
      *elements = {elementNumbers, false};
      learnt_ = true;
      numbersLearnt_ = true;
    }
    return false;
  }
  const int32_t scratch = Temp(stack_.size());
  if (source.kind == Entry::imm) EmitCopy(scratch, source);
  Emit(tierNumbersAppend, source.real ? kCarriedReal : kCarriedInteger, 0, array,
       source.kind == Entry::imm ? scratch : source.value);
  return true;
}

void QVTFunctionTier::Translator::CarryNumberElements(size_t depth) {
  for (size_t i = depth; i < stack_.size(); ++i) {
    Entry& e = stack_[i];
    if (!IsNumbersElement(e)) continue;
    Emit(tierNumbersGet, 0, Temp(i), e.array, e.value);
    e = {Entry::temp, Temp(i)};
    e.carried = true;
  }
}

bool QVTFunctionTier::Translator::StoreNumberElement(uint8_t op, const Entry& source) {
  // The element's Operate with the source (an Integer element's by Integer's arithmetic unless the
  // source is a Real), then its Move of the result, which keeps the element's type.
  const Entry destination = stack_.back();
  if ((op != kStorePlain && op > qvtOperatorLogicalOr) || (!source.carried && !IsValue(source))) return false;
  const int32_t scratch = Temp(stack_.size());
  const int32_t value = Temp(stack_.size() + 1);
  int32_t from = source.value;
  if (!source.carried) {
    if (source.kind == Entry::imm) {
      EmitCopy(scratch, source);
      from = scratch;
    }
    Emit(tierCarriedOf, source.real ? kCarriedReal : kCarriedInteger, scratch, from, 0);
    from = scratch;
  }
  if (op != kStorePlain) {
    Emit(tierNumbersGet, 0, value, destination.array, destination.value);
    Emit(tierCarriedOperate, op, value, value, from);
    from = value;
  }
  Emit(tierNumbersStore, 0, from, destination.array, destination.value);
  return true;
}

bool QVTFunctionTier::Translator::CopiesRow() {
  if (stack_.size() < 2) return false;
  const Entry source = stack_.back(), destination = stack_[stack_.size() - 2];
  if (source.kind != Entry::elementRef || destination.kind != Entry::elementRef) return false;
  const Variable* to = VariableAt(destination.array);
  const Variable* from = VariableAt(source.array);
  if (to == nullptr || from == nullptr || to->kind != Variable::arrayOf || from->kind != Variable::arrayOf ||
      to->array < 0 || from->array < 0)
    return false;
  const Elements* a = ElementsOf(destination.array);
  const Elements* b = ElementsOf(source.array);
  if (a == nullptr || b == nullptr || a->kind != b->kind || a->assumed || b->assumed ||
      (a->kind != elementRows && a->kind != elementRealRows))
    return false;
  Emit(tierRowsCopy, a->kind == elementRealRows ? 1 : 0, source.value, destination.array, destination.value);
  function_->ops.back().target = source.array;
  stack_.pop_back();
  return true;
}

bool QVTFunctionTier::Translator::StructureCall(const QVTDecodedInstruction& in) {
  // The structure's member function of the name (the Reference's own methods come first), with
  // number arguments, translated for a structure made as the variable's is.
  const size_t depth = stack_.size() - size_t(in.value);
  const Entry& self = stack_[depth];
  if (self.array < 0 || size_t(self.array) >= function_->constructions.size()) return false;
  const Construction& construction = function_->constructions[size_t(self.array)];
  const std::u16string full = construction.typeName + u"::" + TextUnits(in.text);
  if (m_->image->functionTable.Find(full.data(), uint32_t(full.size())) == nullptr) return BasePartCall(in, depth);
  return CallOnStructure(in, depth, construction, tierStructureCall, self.value);
}

bool QVTFunctionTier::Translator::BasePartCall(const QVTDecodedInstruction& in, size_t depth) {
  // The way the structure's own look-up goes: the function of a base part, called on that part.
  const Entry self = stack_[depth];
  const std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0) return false;
  const Construction& type = function_->constructions[size_t(self.array)];
  CallWays ways;
  CallWays::Way way;
  const Construction* owner = nullptr;
  if (!MemberFunctionWay(type, name, &way, &owner) || way.hops == 0) return false;
  const Function& called = *tier_->functions_[size_t(way.callee)];
  if (!called.member || !BasePartServes(type, way.hops, called)) return false;
  // (A String member it returns is read by the caller from the base part the call is made on.)
  calledPath_.assign(way.hops, u"parent");
  ways.ways.push_back(std::move(way));
  if (!CallOnStructure(in, depth, *owner, tierBasePartCall, self.value)) return false;
  Op& call = function_->ops.back();
  if (call.code != tierBasePartCall) return false;
  call.target = int32_t(function_->callWays.size());
  function_->callWays.push_back(std::move(ways));
  return true;
}

bool QVTFunctionTier::Translator::MemberCallArguments(const Function& called, size_t depth, bool settle) {
  // The arguments above "this" at depth as the member function takes them: texts where it takes
  // a String, numbers converted to its Integer or Real parameters, each in its own register.
  for (size_t i = depth + 1; i < stack_.size(); ++i) {
    if (settle && !Settle(i)) return false;
    if ((called.textParameters >> (i - depth) & 1) != 0) {
      if (!TextArgument(i)) return false;
      continue;
    }
    const Entry e = stack_[i];
    if (!IsValue(e)) return false;
    const bool real = (called.realParameters >> (i - depth) & 1) != 0;
    if (e.real != real) {
      EmitCopy(Temp(i), Converted(e, real, Temp(i)));
      stack_[i] = Value(Entry::temp, Temp(i), real);
    }
    Materialize(i);
  }
  return true;
}

bool QVTFunctionTier::Translator::CallOnStructure(const QVTDecodedInstruction& in, size_t depth,
                                                  const Construction& construction, uint8_t op, int32_t object) {
  if (ReturnOtherThanValueAt(m_->image->code, m_->image->codeSize, in.next)) return false;
  const std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0) return false;
  const std::u16string full = construction.typeName + u"::" + name;
  QVTFunctionEntry* entry = m_->image->functionTable.Find(full.data(), uint32_t(full.size()));
  if (entry == nullptr || entry->address == nullptr) return false;
  const int32_t callee = TranslateMemberFunction(construction, *entry->address);
  if (callee < 0) return false;
  const Function* called = tier_->functions_[size_t(callee)].get();
  NoteAppendedMembers(construction.typeName, *called);
  const uint32_t count = uint32_t(in.value) - kObjectAlone;
  // A function of no value called as a statement: the statement's FreeObject finds nothing of it.
  const uint8_t* code = m_->image->code;
  const bool statement = in.next < m_->image->codeSize && code[in.next] == opFreeObject;
  if (!called->member || (called->result == Function::resultNone && !statement) ||
      uint32_t(called->parameters) != count + 1 || called->members.size() > QVTMemberCallMemo::kMembers)
    return false;
  // (A member given as an argument is read as the call takes it.)
  if (!MemberCallArguments(*called, depth, true)) return false;
  stack_.resize(depth);
  Emit(op, uint8_t(count), Temp(depth), object, Temp(depth + 1));
  function_->ops.back().target = callee;
  function_->ops.back().holder = entry->address;
  // (A call by the element's type is given the member's value itself; so is one on a base part,
  // but for a String, which takes no number register.)
  if (called->returnsMember >= 0 && op != tierElementCallByType &&
      (op != tierBasePartCall || called->members[size_t(called->returnsMember)].kind > Function::Member::real))
    return ReturnedMember(*called, op, object, depth);
  if (called->result == Function::resultNone) {
    stack_.push_back({Entry::imm, 0});
  } else if (called->result == Function::resultText || called->ReturnsTextMember()) {
    function_->usesTexts = true;
    stack_.push_back(Text(Entry::temp, Temp(depth)));
  } else {
    stack_.push_back(Value(Entry::temp, Temp(depth), called->result == Function::resultReal));
  }
  return true;
}

const QVTFunctionTier::Construction* QVTFunctionTier::Translator::ConstructionOf(const std::u16string& typeName) {
  // The one a declaration of the type read already, or the constructor's code read now.
  for (const Construction& made : function_->constructions)
    if (made.typeName == typeName) return &made;
  if (!m_->MakesStructureAlone(typeName.c_str())) return nullptr;
  const std::u16string constructorName = typeName + u"::" + typeName;
  const QVTFunctionEntry* entry = m_->image->functionTable.Find(constructorName.data(), uint32_t(constructorName.size()));
  Construction made;
  made.typeName = typeName;
  if (entry == nullptr || entry->address == nullptr || !ReadConstructor(*entry->address, &made)) return nullptr;
  function_->constructions.push_back(std::move(made));
  return &function_->constructions.back();
}

QVTFunctionTier::Translator::Elements* QVTFunctionTier::Translator::StructureElements(int32_t arraySlot) {
  Elements* elements = ElementsOf(arraySlot);
  if (elements == nullptr) return nullptr;
  // Reached before the append that tells their type: a translation following the code the other
  // way round meets the append first.
  if (elements->kind == elementUnknown) learnt_ = true;
  if (elements->kind == elementStructure && !SeveralStructureTypes(arraySlot))
    singleTypeUses_.insert(VariableAt(arraySlot)->array);
  return elements->kind == elementStructure ? elements : nullptr;
}

bool QVTFunctionTier::Translator::AppendStructure(const Entry& source) {
  // Through the Reference to a structure variable of the run (or to an element of an Array of
  // structures): the Array's own copy of it. The Array's Reference stays on the stack.
  const std::u16string* elementType = StructureElementType(source);
  const bool element = elementType != nullptr;
  if (!element && (source.array < 0 || size_t(source.array) >= function_->constructions.size())) return false;
  const std::u16string typeName = element ? *elementType : function_->constructions[size_t(source.array)].typeName;
  const int32_t array = stack_.back().value;
  Elements* elements = ElementsOf(array);
  if (elements == nullptr) return false;
  std::u16string& type = structureTypes_[VariableAt(array)->array];
  if (elements->kind == elementUnknown) {
    elements->kind = elementStructure;
    type = typeName;
  }
  if (elements->kind == elementStructure && type != typeName && !elements->assumed)
    return !element && AppendOtherStructure(source, typeName);
  if (elements->kind != elementStructure || type != typeName) {
    if (elements->assumed) {
      elements->kind = elementStructure;
      elements->assumed = false;
      type = typeName;
      learnt_ = true;
    }
    return false;
  }
  if (element)
    Emit(tierArrayAppendElement, 0, source.array, array, source.value);
  else
    Emit(tierArrayAppendStructure, 0, 0, array, source.value);
  return true;
}

bool QVTFunctionTier::Translator::ElementMemberReference(const QVTDecodedInstruction& in) {
  // An Integer, Real or String member the element's constructor declares, by its inline name.
  Entry& e = stack_.back();
  Elements* elements = StructureElements(e.array);
  if (elements == nullptr && in.first == keyString && UntypedElementMember(in)) return true;
  if (elements == nullptr || in.first != keyString) return false;
  if (in.text.constant && (in.text.constantString == nullptr || in.text.constantString->header.type != qvtObjectString))
    return false;
  const Construction* construction = ConstructionOf(structureTypes_[VariableAt(e.array)->array]);
  if (construction == nullptr) return false;
  const std::u16string name = TextUnits(in.text);
  if (SeveralStructureTypes(e.array) && !SameMemberForEveryType(e.array, name)) return false;
  const Construction::Declared* declared = nullptr;
  for (const Construction::Declared& member : construction->members)
    if (member.name == name) declared = &member;
  if (declared != nullptr && (declared->nested != nullptr || declared->type == qvtObjectArray))
    return ElementStructureMember(*declared);
  // (A member of the element's base part: reached as the base part's member.)
  uint32_t hops = 0;
  if (declared == nullptr)
    if (const Construction::Declared* base = BasePartsDeclaring(*construction, name, &hops))
      return ElementStructureMember(*base) && DeeperBaseParts(hops) && MemberOfMember(in);
  if (declared == nullptr ||
      (declared->type != qvtObjectInteger && declared->type != qvtObjectReal && declared->type != qvtObjectString))
    return false;
  // The index stays in the entry's own temporary while the member is reached through it.
  const size_t depth = stack_.size() - 1;
  if (e.value != Temp(depth)) Emit(tierMove, 0, Temp(depth), e.value, 0);
  Entry member = Value(Entry::elementMember, Temp(depth), declared->type == qvtObjectReal);
  member.str = declared->type == qvtObjectString;
  member.array = e.array;
  member.member = MemberName(name);
  e = member;
  return true;
}

void QVTFunctionTier::Translator::LendMemberText(size_t settled, int32_t temporary) {
  // An element's String member read into a temporary that the comparison or length emitted next
  // reads and nothing reads after: the temporary is lent the member's own units instead of a copy.
  if (settled == 0 || settled != function_->ops.size()) return;
  Op& read = function_->ops[settled - 1];
  if (read.code == tierElementMemberRead && read.sub == 2 && read.d == temporary) read.sub = kLentMemberText;
}

void QVTFunctionTier::Translator::LendMemberTexts(size_t settled, int32_t left, int32_t right) {
  // Two elements' String members read one right after the other into the temporaries the
  // comparison emitted next reads and nothing reads after: the second read changes no text, so
  // both temporaries are lent the members' own units.
  std::vector<Op>& ops = function_->ops;
  if (settled == 0 || ops.size() != settled + 1) return;
  Op& first = ops[settled - 1];
  Op& second = ops[settled];
  if (first.code != tierElementMemberRead || first.sub != 2 || first.d != left || second.code != tierElementMemberRead ||
      second.sub != 2 || second.d != right)
    return;
  first.sub = kLentMemberText;
  second.sub = kLentMemberText;
}

void QVTFunctionTier::Translator::SettleElementMember(Entry& e, size_t depth) {
  Emit(tierElementMemberRead, e.str ? 2 : e.real ? 1 : 0, Temp(depth), e.array, e.value);
  function_->ops.back().target = e.member;
  if (e.str) {
    function_->usesTexts = true;
    e = Text(Entry::temp, Temp(depth));
    return;
  }
  e = Value(Entry::temp, Temp(depth), e.real);
}

template <typename Read, typename Write>
bool QVTFunctionTier::Translator::StoreWorkedOut(uint8_t op, const Entry& source, Read read, Write write) {
  const Entry destination = stack_.back();
  const bool real = destination.real;
  const int32_t scratch = Temp(stack_.size());
  const int32_t value = Temp(stack_.size() + 1);
  if (destination.str) {
    if (IsValue(source) ? op != kStorePlain : !IsText(source) || (op != kStorePlain && op != qvtOperatorAdd))
      return false;
    function_->usesTexts = true;
    if (IsValue(source)) {
      EmitTextOf(value, source);
    } else if (op == kStorePlain) {
      EmitTextCopy(value, source);
    } else {
      read(value);
      Emit(tierTextAppend, 0, value, value, TextRegister(source, scratch));
    }
  } else if (!IsValue(source)) {
    return false;
  } else if (op == kStorePlain) {
    EmitCopy(value, Converted(source, real, scratch));
  } else {
    if ((real || source.real) && !RealOperator(op)) return false;
    read(value);
    if (real) {
      EmitRealOperation(op, value, value, Converted(source, true, scratch));
    } else if (!source.real) {
      EmitOperation(op, value, value, source);
    } else {
      // An Integer with a Real: the operation made on a Real, whose result the Integer takes.
      const int32_t wide = Temp(stack_.size() + 2);
      Emit(tierToReal, 0, wide, value, 0);
      EmitRealOperation(op, wide, wide, source);
      Emit(tierToInteger, 0, value, wide, 0);
    }
  }
  write(op == kStorePlain, value);
  return true;
}

bool QVTFunctionTier::Translator::StoreElementMember(uint8_t op, const Entry& source) {
  // Read and written by the element's member ops (sub: 2 a text, 1 a Real, 0 an Integer); a
  // compound Store's number written where its read found the member.
  const Entry destination = stack_.back();
  const uint8_t type = destination.str ? 2 : destination.real ? 1 : 0;
  return StoreWorkedOut(
      op, source,
      [&](int32_t d) {
        Emit(tierElementMemberRead, type, d, destination.array, destination.value);
        function_->ops.back().target = destination.member;
      },
      [&](bool plain, int32_t d) {
        Emit(plain || destination.str ? tierElementMemberWrite : tierElementMemberRewrite, type, d, destination.array,
             destination.value);
        function_->ops.back().target = destination.member;
      });
}

bool QVTFunctionTier::Translator::AssignElement(const Entry destination) {
  // A structure element stored into a structure variable of its type, whose type has no Move of
  // its own; the variable's Reference stays on the stack where it stood there.
  // (Not while an element of an Array member is bound: the Move may replace the member.)
  if (MemberElementBound()) return false;
  const Entry source = stack_.back();
  Elements* elements = StructureElements(source.array);
  if (elements == nullptr || destination.array < 0 || size_t(destination.array) >= function_->constructions.size())
    return false;
  const std::u16string& typeName = function_->constructions[size_t(destination.array)].typeName;
  if (structureTypes_[VariableAt(source.array)->array] != typeName || SeveralStructureTypes(source.array)) return false;
  const std::u16string move = typeName + u"::@Move";
  if (m_->image->functionTable.Find(move.data(), uint32_t(move.size())) != nullptr) return false;
  Emit(tierStructureAssign, 0, destination.value, source.array, source.value);
  stack_.pop_back();
  return true;
}

void QVTFunctionTier::Translator::StoreIntoStructureElement(uint8_t op, bool* taken) {
  *taken = false;
  if (op != kStorePlain || stack_.size() < 2) return;
  const Entry source = stack_.back();
  const Entry destination = stack_[stack_.size() - 2];
  const bool fromElement = source.kind == Entry::elementRef;
  const bool fromOther = fromElement && source.array != destination.array;
  if (destination.kind != Entry::elementRef ||
      (!fromElement && (source.kind != Entry::objectRef || source.array < 0 ||
                        size_t(source.array) >= function_->constructions.size())))
    return;
  // (Of the frame's own Array: what a dropped run stored into it goes with the run.)
  const Variable* v = VariableAt(destination.array);
  if (v == nullptr || v->kind != Variable::arrayOf || v->array < 0 || MemberElementBound() ||
      StructureElements(destination.array) == nullptr || SeveralStructureTypes(destination.array))
    return;
  // The element's Move is the member-wise one of its type, handing no member to a Move of the
  // script's own.
  const std::u16string& typeName = structureTypes_[v->array];
  if (fromOther) {
    // An element of another Array of the frame's own, holding structures of the same one type.
    const Variable* from = VariableAt(source.array);
    if (from == nullptr || from->kind != Variable::arrayOf || from->array < 0 ||
        StructureElements(source.array) == nullptr || SeveralStructureTypes(source.array) ||
        structureTypes_[from->array] != typeName)
      return;
  }
  const Construction* made = nullptr;
  if (!fromElement) {
    made = &function_->constructions[size_t(source.array)];
  } else {
    for (const Construction& c : function_->constructions)
      if (c.typeName == typeName) made = &c;
  }
  if (made == nullptr || made->typeName != typeName || MovesByOwnCode(*made)) return;
  Emit(tierElementStoreStructure, fromOther ? kFromOtherArray : fromElement ? kFromElement : 0, source.value,
       destination.array, destination.value);
  if (fromOther) function_->ops.back().target = source.array;
  stack_.pop_back();
  *taken = true;
}

bool QVTFunctionTier::Translator::ReturnedMember(const Function& called, uint8_t op, int32_t object, size_t depth) {
  // The member of the structure the call was made on that the callee returns, read where it is
  // used, by a path of its one name from the variable's structure or the element.
  const Function::Member& member = called.members[size_t(called.returnsMember)];
  MemberPath path;
  // (From a structure member called on, the path goes through it.)
  if (op == tierNestedCall || op == tierBasePartCall) path.names = calledPath_;
  if (!member.outer.empty()) path.names.push_back(member.outer);
  for (uint32_t level = 1; level < member.hops; ++level) path.names.push_back(u"parent");
  path.names.push_back(member.name);
  path.at.assign(path.names.size(), 0);
  function_->paths.push_back(std::move(path));
  Entry reached = Value(Entry::nestedMember, object, member.kind == Function::Member::real);
  reached.str = member.kind == Function::Member::text;
  if (op == tierElementCall) {
    // The element's index stays in the register the call leaves it in.
    reached.value = Temp(depth);
    reached.array = object;
  }
  reached.member = int32_t(function_->paths.size() - 1);
  stack_.push_back(reached);
  return true;
}

bool QVTFunctionTier::Translator::ElementStructureCall(const QVTDecodedInstruction& in) {
  // Its index in the temporary the call's result takes, read before the call is made.
  const size_t depth = stack_.size() - size_t(in.value);
  const Entry self = stack_[depth];
  Elements* elements = StructureElements(self.array);
  const Construction* construction =
      elements != nullptr ? ConstructionOf(structureTypes_[VariableAt(self.array)->array]) : nullptr;
  if (construction == nullptr) return false;
  if (self.value != Temp(depth)) Emit(tierMove, 0, Temp(depth), self.value, 0);
  // (Where the Array holds several types, or the type takes the function from a base part: by the
  // element's type.)
  const std::u16string own = construction->typeName + u"::" + TextUnits(in.text);
  if (SeveralStructureTypes(self.array) || m_->image->functionTable.Find(own.data(), uint32_t(own.size())) == nullptr)
    return ElementCallByType(in, depth, self.array);
  return CallOnStructure(in, depth, *construction, tierElementCall, self.array);
}

bool QVTFunctionTier::Translator::SeveralStructureTypes(int32_t arraySlot) {
  const Variable* v = VariableAt(arraySlot);
  if (v == nullptr) return false;
  const auto others = otherStructureTypes_.find(v->array);
  return others != otherStructureTypes_.end() && !others->second.empty();
}

bool QVTFunctionTier::Translator::AppendOtherStructure(const Entry& source, const std::u16string& typeName) {
  // A type the Array holds already, or one more (the Array's Reference stays on the stack).
  const int32_t array = stack_.back().value;
  if (!NoteOtherStructure(array, typeName)) return false;
  Emit(tierArrayAppendStructure, 0, 0, array, source.value);
  return true;
}

bool QVTFunctionTier::Translator::NoteOtherStructure(int32_t arraySlot, const std::u16string& typeName) {
  constexpr size_t kMostTypes = 8;
  const int32_t key = VariableAt(arraySlot)->array;
  std::vector<std::u16string>& others = otherStructureTypes_[key];
  if (std::find(others.begin(), others.end(), typeName) == others.end()) {
    if (others.size() == kMostTypes || ConstructionOf(typeName) == nullptr) return false;
    others.push_back(typeName);
    // Ops made already took the elements as of the first type alone.
    if (singleTypeUses_.count(key) != 0) {
      learnt_ = true;
      typesLate_ = true;
    }
  }
  return true;
}

bool QVTFunctionTier::Translator::SameMemberForEveryType(int32_t arraySlot, const std::u16string& name) {
  const int32_t key = VariableAt(arraySlot)->array;
  std::vector<std::u16string> types = otherStructureTypes_[key];
  types.insert(types.begin(), structureTypes_[key]);
  // (Each construction read first: reading one may move the others.)
  for (const std::u16string& type : types)
    if (ConstructionOf(type) == nullptr) return false;
  const auto route = [&](const Construction& c, const Construction::Declared** member) {
    for (const Construction::Declared& declared : c.members)
      if (declared.name == name) {
        *member = &declared;
        return 0;
      }
    *member = BasePartDeclaring(c, name);
    return *member != nullptr ? 1 : -1;
  };
  const Construction::Declared* first = nullptr;
  const int32_t firstRoute = route(*ConstructionOf(types[0]), &first);
  if (firstRoute < 0) return false;
  for (size_t i = 1; i < types.size(); ++i) {
    const Construction::Declared* member = nullptr;
    if (route(*ConstructionOf(types[i]), &member) != firstRoute || member->type != first->type) return false;
    // A member of its own: of one type, a number or text; a base part's: of one base type.
    if (firstRoute == 0 ? member->nested != nullptr || first->nested != nullptr
                        : member->nested == nullptr || first->nested == nullptr ||
                              member->nested->typeName != first->nested->typeName)
      return false;
  }
  return true;
}

int32_t QVTFunctionTier::Translator::TranslateMemberFunction(const Construction& construction, uint32_t address) {
  // Typed by a structure made as the construction makes one.
  QVTStructure* prototype = tier_->MakeStructure(construction);
  if (prototype == nullptr) return -1;
  for (const auto& [key, sample] : held_.byMember) {
    if (key.size() <= construction.typeName.size() || key.compare(0, construction.typeName.size(), construction.typeName) != 0 ||
        key[construction.typeName.size()] != u'.')
      continue;
    const std::u16string_view name = std::u16string_view(key).substr(construction.typeName.size() + 1);
    const int32_t at = prototype->FindMember(name.data(), uint32_t(name.size()));
    const QVTTagElement* record = at >= 0 ? prototype->members.GetAt(uint32_t(at)) : nullptr;
    if (record == nullptr || !PlainMemberArray(record->object)) continue;
    QVTElementArray& elements = static_cast<QVTArray*>(record->object)->elements;
    if (elements.GetSize() != 0) continue;
    QVTObject* copy = sample->Duplicate();
    if (copy != nullptr && elements.Append(copy) < 0) delete copy;
  }
  const QVTStructure* typing = tier_->typing_;
  tier_->typing_ = prototype;
  const int32_t callee = tier_->TranslateNested(address, nesting_ + 1);
  tier_->typing_ = typing;
  m_->DeleteObject(prototype);
  return callee;
}

void QVTFunctionTier::Translator::NoteAppendedMembers(const std::u16string& typeName, const Function& called) {
  for (const Member& m : called.members) {
    if (m.kind != Member::array || !m.outer.empty() || m.inherited) continue;
    const std::u16string key = typeName + u'.' + m.name;
    // The first callee that tells stays.
    if (held_.byMember.count(key) != 0) continue;
    QVTObject* sample = nullptr;
    if (m.appended == elementReal) {
      sample = m_->NewObject(qvtObjectReal);
    } else if (m.appended == elementText) {
      sample = tier_->NewTextObject(u"");
    } else if (m.appended == elementStructure) {
      for (const Construction& made : called.constructions)
        if (made.typeName == m.appendedType) {
          sample = tier_->MakeStructure(made);
          break;
        }
    }
    if (sample != nullptr) held_.byMember.emplace(key, sample);
  }
}

bool QVTFunctionTier::Translator::MemberFunctionWay(const Construction& type, const std::u16string& name,
                                                    CallWays::Way* way, const Construction** owner) {
  // As the structure's GetMemberFunctionIndex looks: the type name, "::" and the name, else the
  // base part's look-up.
  const Construction* at = &type;
  for (uint32_t hops = 0; hops < kMaxNesting; ++hops) {
    const std::u16string full = at->typeName + u"::" + name;
    const QVTFunctionEntry* entry = m_->image->functionTable.Find(full.data(), uint32_t(full.size()));
    if (entry != nullptr) {
      if (entry->address == nullptr) return false;
      way->typeName = type.typeName;
      way->hops = hops;
      way->holder = entry->address;
      way->callee = TranslateMemberFunction(*at, *entry->address);
      *owner = at;
      return way->callee >= 0;
    }
    const Construction::Declared* parent = nullptr;
    for (const Construction::Declared& member : at->members)
      if (member.name == u"parent") parent = &member;
    if (parent == nullptr || parent->nested == nullptr) return false;
    at = parent->nested.get();
  }
  return false;
}

bool QVTFunctionTier::Translator::BasePartServes(const Construction& type, uint32_t hops, const Function& callee) const {
  for (const Op& op : callee.ops)
    if (op.code == tierThisCall) return false;
  const Construction* at = &type;
  for (uint32_t i = 0; i < hops; ++i) {
    const Construction::Declared* parent = nullptr;
    for (const Construction::Declared& member : at->members) {
      if (member.name == u"parent") {
        parent = &member;
        continue;
      }
      for (const Function::Member& used : callee.members)
        if (member.name == (used.outer.empty() ? used.name : used.outer) || (used.inherited && member.name == used.name))
          return false;
    }
    if (parent == nullptr || parent->nested == nullptr) return false;
    at = parent->nested.get();
  }
  return true;
}

bool QVTFunctionTier::Translator::ElementCallByType(const QVTDecodedInstruction& in, size_t depth, int32_t arraySlot) {
  const std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0) return false;
  const int32_t key = VariableAt(arraySlot)->array;
  std::vector<std::u16string> types = otherStructureTypes_[key];
  types.insert(types.begin(), structureTypes_[key]);
  for (const std::u16string& type : types)
    if (ConstructionOf(type) == nullptr) return false;
  CallWays ways;
  const Function* first = nullptr;
  std::u16string firstOwner;
  for (const std::u16string& type : types) {
    const Construction& construction = *ConstructionOf(type);
    CallWays::Way way;
    const Construction* owner = nullptr;
    if (!MemberFunctionWay(construction, name, &way, &owner)) return false;
    const Function& called = *tier_->functions_[size_t(way.callee)];
    // One signature for every way, as the call's arguments and result are made once (a String
    // member returned comes back as its text, a number member as its value).
    if (!called.member || called.members.size() > QVTMemberCallMemo::kMembers ||
        (way.hops != 0 && !BasePartServes(construction, way.hops, called)))
      return false;
    if (first == nullptr) {
      first = &called;
      firstOwner = owner->typeName;
    } else if (called.GivesText() != first->GivesText() || (!called.GivesText() && called.result != first->result) ||
               called.parameters != first->parameters || called.realParameters != first->realParameters) {
      return false;
    }
    ways.ways.push_back(std::move(way));
  }
  // The call made as on a structure of the first way's, its op then told the ways.
  const Construction* owner = nullptr;
  for (const Construction& made : function_->constructions)
    if (made.typeName == firstOwner) owner = &made;
  CallWays::Way check;
  const Construction* found = nullptr;
  if (owner == nullptr) {
    // (A base part's construction, held by the type's own.)
    if (!MemberFunctionWay(*ConstructionOf(types[0]), name, &check, &found)) return false;
    owner = found;
  }
  if (!CallOnStructure(in, depth, *owner, tierElementCallByType, arraySlot)) return false;
  Op* call = nullptr;
  for (size_t i = function_->ops.size(); i-- > 0 && call == nullptr;)
    if (function_->ops[i].code == tierElementCallByType) call = &function_->ops[i];
  if (call == nullptr) return false;
  call->target = int32_t(function_->callWays.size());
  function_->callWays.push_back(std::move(ways));
  return true;
}

bool QVTFunctionTier::Translator::HashElement() {
  std::vector<size_t> again;
  ReadEarlierElements(stack_[stack_.size() - 2].value, -1, &again);
  // A key that is an Array's element is read as the look-up reads it.
  if (!Settle(stack_.size() - 1)) return false;
  const size_t depth = stack_.size() - 2;
  const Entry key = stack_.back();
  if (!IsText(key) && (!IsValue(key) || key.real)) return false;
  // A text key that stays what it is while the statement lasts: a literal, or a variable's text
  // (nothing within an expression writes a run's variable).
  const bool constant = key.kind == Entry::imm && key.str;
  const bool lasting = constant || (key.str && (key.kind == Entry::variable || key.kind == Entry::copy));
  // A literal key is the op's own text (kept in its register only when the op's general code
  // runs), so that a look-up by it makes no text register's value.
  int32_t reg = constant ? Temp(depth + 1) : Register(depth + 1);
  // Any other text key is kept in a register of its own while the element is there, so that a
  // later look-up in the same Hash, which may move the element, lets it be found again by it: a
  // temporary's text is taken over, another text copied.
  const bool kept = key.str && !lasting;
  if (kept) {
    const int32_t into = KeptKey(depth);
    Emit(key.kind == Entry::temp && reg >= kTempBase ? tierTextTake : tierTextMove, 0, into, reg, 0);
    reg = into;
  }
  const int32_t hash = stack_[depth].value;
  stack_.pop_back();
  Emit(tierHashElement, key.str ? 1 : 0, Temp(depth), hash, reg);
  if (constant) {
    function_->ops.back().target = 1 + key.value;
    function_->usesTexts = true;
  }
  stack_.back() = {Entry::hashElement, Temp(depth), hash};
  stack_.back().site = int32_t(at_);
  if (lasting || kept) {
    stack_.back().key = kept ? reg : key.value;
    stack_.back().keyConstant = constant;
  }
  FindAgain(again);
  return true;
}

void QVTFunctionTier::Translator::FindAgain(const std::vector<size_t>& again) {
  // The member is there now: found again by its key where it alone carries the key (else the run
  // is dropped), the general path's Reference being bound to it.
  for (const size_t i : again) {
    const Entry& e = stack_[i];
    // (A literal key as HashElement takes one: the op's own text.)
    const int32_t reg = e.keyConstant ? Temp(stack_.size()) : e.key;
    Emit(tierHashElement, kFoundAgain, e.value, e.array, reg);
    if (e.keyConstant) {
      function_->ops.back().target = 1 + e.key;
      function_->usesTexts = true;
    }
  }
}

bool QVTFunctionTier::Translator::StoreHashElement(uint8_t op) {
  // The element's Reference stays on the stack, as a Store leaves it.
  if (op != kStorePlain && op > qvtOperatorLogicalOr) return false;
  if (stack_.back().kind == Entry::objectRef) return StoreStructureElement(op);
  // An element of an Array is read as the Store's Move reads it.
  if (!Settle(stack_.size() - 1)) return false;
  const size_t depth = stack_.size() - 1;
  const Entry source = stack_.back();
  if (!IsValue(source) && !IsText(source)) return false;
  const int32_t value = Register(depth);
  const Entry& element = stack_[depth - 1];
  if (op == kStorePlain && ComputedKeyElement(element))
    tier_->storedTypes_[StoredTypesKey(element.array)] |= source.str ? kSeenText : source.real ? kSeenReal : kSeenInteger;
  Emit(tierHashStore, op, value, element.array, element.value);
  function_->ops.back().target = source.str ? 2 : source.real ? 1 : 0;
  stack_.pop_back();
  return true;
}

bool QVTFunctionTier::Translator::HashMethod(const QVTDecodedInstruction& in) {
  // By a name that the Reference's own methods do not take, with Integer and text arguments; its
  // result taken as an Integer.
  const uint8_t* code = m_->image->code;
  if (ReturnOtherThanValueAt(code, m_->image->codeSize, in.next)) return false;
  if (HashTagName(in)) return true;
  std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0) return false;
  const int32_t method = FindMethodName(g_HashMethodNameTable, name.c_str());
  const uint32_t count = uint32_t(in.value) - kObjectAlone;
  if (method < 0 || method > 0xFF || count > 8) return false;
  // A method may remove the members of elements found before it; GetLength only counts them, and
  // IsEmpty looks its key up without making a member. After a Remove of one member, an element of
  // the function's own Hash whose text key can be found again is found again (gone, the run is
  // dropped).
  const size_t depth = stack_.size() - size_t(in.value);
  const int32_t hash = stack_[depth].value;
  const bool removesOne = count == 1 && method == FindMethodName(g_HashMethodNameTable, u"Remove");
  std::vector<size_t> again;
  if ((count != 0 || method != FindMethodName(g_HashMethodNameTable, u"GetLength")) &&
      (count != 1 || method != FindMethodName(g_HashMethodNameTable, u"IsEmpty")))
    for (size_t i = 0; i < stack_.size(); ++i) {
      const Entry& e = stack_[i];
      if (removesOne && e.kind == Entry::hashElement && i < depth && e.array == hash && FindsAgainByKey(e, i) && !e.readEarly &&
          hash < kMemberBase && !IsGlobalHashRegister(hash)) {
        again.push_back(i);
        continue;
      }
      if (e.kind == Entry::hashElement || e.kind == Entry::hashMember || e.kind == Entry::hashArrayElement)
        return false;
    }
  // Integer, Real and text arguments, and the run's structures (handed as References to them, as
  // the general path pushes a structure variable), each of its kind by bit.
  uint32_t texts = 0, reals = 0, structures = 0;
  for (size_t i = depth + 1; i < stack_.size(); ++i) {
    const uint32_t bit = 1u << (i - depth - 1);
    // An Array's element is read where the call takes its arguments, as the method resolves the
    // Reference the general path hands it.
    if (!Settle(i)) return false;
    const Entry& e = stack_[i];
    if (e.kind == Entry::objectRef && e.array >= 0) {
      structures |= bit;
      Emit(tierMove, 0, Temp(i), e.value, 0);
      stack_[i] = Value(Entry::temp, Temp(i), false);
      continue;
    }
    if (!IsText(e) && !IsValue(e)) return false;
    if (e.str) texts |= bit;
    if (e.real && !e.str) reals |= bit;
    Materialize(i);
  }
  emittingMethod_ = method;
  Emit(tierHashMethod, uint8_t(count), Temp(depth), stack_[depth].value, Temp(depth + 1));
  emittingMethod_ = -1;
  function_->ops.back().target = method | int32_t(reals << 8) | int32_t(texts << 16) | int32_t(structures << 24);
  stack_.resize(depth);
  stack_.push_back({Entry::temp, Temp(depth)});
  FindAgain(again);
  return true;
}

bool QVTFunctionTier::Translator::HashTagName(const QVTDecodedInstruction& in) {
  // GetTagName by an Integer position: the tag read into a text register where it stands, no
  // String made for it. It changes no member, so elements found before it stay found.
  if (in.value != kObjectAlone + 1) return false;
  const std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0 ||
      FindMethodName(g_HashMethodNameTable, name.c_str()) != FindMethodName(g_HashMethodNameTable, u"GetTagName"))
    return false;
  const size_t depth = stack_.size() - 2;
  if (!Settle(depth + 1)) return false;
  const Entry position = stack_[depth + 1];
  if (!IsValue(position) || position.real) return false;
  Materialize(depth + 1);
  Emit(tierHashTagName, 0, Temp(depth), stack_[depth].value, Temp(depth + 1));
  function_->usesTexts = true;
  stack_.resize(depth);
  stack_.push_back(Text(Entry::temp, Temp(depth)));
  return true;
}

bool QVTFunctionTier::Translator::ArrayMethod(const QVTDecodedInstruction& in) {
  // On an Array variable of the frame's own or a Reference parameter.
  const uint8_t* code = m_->image->code;
  if (ReturnOtherThanValueAt(code, m_->image->codeSize, in.next)) return false;
  const size_t depth = stack_.size() - size_t(in.value);
  const int32_t array = stack_[depth].value;
  const Variable* variable = VariableAt(array);
  if (variable == nullptr || variable->kind != Variable::arrayOf ||
      (variable->array < 0 && variable->array > ParameterKey(0)))
    return false;
  // What the stack holds below is read after the call: no element of any Array, no Reference; and
  // no Reference variable stays bound to one of this Array's elements (For-each), whose slots move.
  for (size_t i = 0; i < depth; ++i)
    if (!IsValue(stack_[i]) && !IsText(stack_[i])) return false;
  for (const auto& scope : scopes_)
    for (const Variable& v : scope)
      if ((v.kind == Variable::element || v.kind == Variable::rowElement) && v.array == array) return false;
  std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0) return false;
  const int32_t method = FindMethodName(g_ArrayMethodNameTable, name.c_str());
  const uint32_t count = uint32_t(in.value) - kObjectAlone;
  const bool swap = method == ArrayHandlerPlace(u"Swap"), insert = method == ArrayHandlerPlace(u"Insert");
  const bool remove = method == ArrayHandlerPlace(u"Remove"), find = method == ArrayHandlerPlace(u"Find");
  const bool empty = method == ArrayHandlerPlace(u"IsEmpty"), merge = method == ArrayHandlerPlace(u"Merge");
  // The counts the handlers take (an argument missing or too many: the general path's error).
  if (!((swap && count == 2) || (insert && count == 2) || (remove && count >= 1 && count <= 2) ||
        (find && count >= 1 && count <= 2) || (empty && count == 1) || (merge && count == 1)))
    return false;
  Elements* elements = ElementsOf(array);
  if (elements == nullptr) return false;
  if (merge) return MergeArrays(depth, elements, method);
  if (insert && stack_[depth + 2].kind == Entry::objectRef && stack_[depth + 2].array >= 0)
    return variable->array >= 0 && InsertStructure(depth, array, elements);
  if (insert && (stack_[depth + 2].kind == Entry::arrayRef || stack_[depth + 2].kind == Entry::arrayLiteral))
    return InsertRow(depth, array, elements, method);
  for (size_t i = depth + 1; i < stack_.size(); ++i)
    if (!Settle(i)) return false;
  // Insert's and Find's value: the first argument after the index for Insert, the first for Find.
  // Inserted, the value is an element as an append's is: it tells the elements' type. Before any
  // append, Find takes them to be of the value's type and Swap and Remove to be Integers, as a
  // read does (an append of another type then has the function translated again).
  const size_t valueAt = insert ? depth + 2 : find ? depth + 1 : 0;
  if (valueAt != 0) {
    const Entry& value = stack_[valueAt];
    if (!IsValue(value) && !IsText(value)) return false;
    const ElementKind kind = value.str ? elementText : value.real ? elementReal : elementInteger;
    if (elements->kind == elementUnknown) *elements = {kind, !insert};
    // Find's number of the other type than the elements are told to be: each element's Compare
    // takes it as its own type does (a Real exactly, an Integer rounded).
    const bool numbers = kind != elementText && (elements->kind == elementInteger || elements->kind == elementReal);
    if (find && numbers && elements->kind != kind && !elements->assumed) {
      stack_[valueAt] = Converted(value, elements->kind == elementReal, Temp(valueAt));
    } else if ((find || insert) && kind != elementText && elements->kind == elementNumbers) {
      // Among Integers and Reals by turns, each element's type takes the value: it carries its own
      // (inserted, an element of its type).
      CarriedRegister(valueAt);
    } else if (insert && kind != elementText && (elements->kind == elementInteger || elements->kind == elementReal) &&
               elements->kind != kind && !elements->assumed && variable->array >= 0) {
      // A number of the other type inserted into a local Array: held as numbers carrying their
      // types from the next attempt's start, as an append of it makes them.
      *elements = {elementNumbers, false};
      learnt_ = true;
      numbersLearnt_ = true;
      return false;
    } else if (elements->kind != kind) {
      if (elements->assumed) {
        *elements = {kind, false};
        learnt_ = true;
      }
      return false;
    }
  } else if (elements->kind == elementUnknown) {
    *elements = {elementInteger, true};
  }
  const ElementKind kind = elements->kind;
  if (kind != elementInteger && kind != elementReal && kind != elementText &&
      !((swap || empty || remove) && kind == elementStructure) && !(kind == elementNumbers && !merge) &&
      !((swap || empty || remove) && (kind == elementRows || kind == elementRealRows)))
    return false;
  // A Reference parameter's Array is the caller's: its elements are values that nothing else
  // refers to (a run's own, or a machine Array's bound as such), moved as the method moves the
  // slots; the caller keeps no For-each binding to them across the call.
  if (IsParameterKey(variable->array) && (swap || insert || remove))
    function_->reshapedParameters |= 1u << uint32_t(ParameterKey(0) - variable->array);
  if ((swap || insert || remove) && IsGlobalArrayRegister(array)) function_->movesGlobalElements = true;
  // The indices and counts are Integers.
  for (size_t i = depth + 1; i < stack_.size(); ++i)
    if (i != valueAt && (!IsValue(stack_[i]) || stack_[i].real)) return false;
  for (size_t i = depth + 1; i < stack_.size(); ++i) Materialize(i);
  Emit(tierArrayMethod, uint8_t(method), Temp(depth), array, Temp(depth + 1));
  function_->ops.back().target = int32_t(count) | int32_t(kind) << 8;
  stack_.resize(depth);
  stack_.push_back({Entry::temp, Temp(depth)});
  return true;
}

bool QVTFunctionTier::Translator::InsertRow(size_t depth, int32_t array, Elements* elements, int32_t method) {
  // A copy of an Array variable's elements (or of a literal's, which goes once copied) inserted
  // into an Array of rows of its elements' type, as an append of it makes a row.
  const Entry row = stack_[depth + 2];
  if (row.value == array || !Settle(depth + 1) || !IsValue(stack_[depth + 1]) || stack_[depth + 1].real)
    return false;
  ElementKind inner = elementUnknown;
  if (!RowElementKind(row, &inner)) return false;
  if (elements->kind == elementUnknown) *elements = {inner == elementReal ? elementRealRows : elementRows, false};
  const ElementKind kind = elements->kind;
  if (!(kind == elementRows && (inner == elementInteger || inner == elementUnknown)) &&
      !(kind == elementRealRows && (inner == elementReal || inner == elementUnknown)))
    return false;
  const Variable* variable = VariableAt(array);
  if (IsParameterKey(variable->array))
    function_->reshapedParameters |= 1u << uint32_t(ParameterKey(0) - variable->array);
  if (IsGlobalArrayRegister(array)) function_->movesGlobalElements = true;
  Materialize(depth + 1);
  if (row.value != Temp(depth + 2)) Emit(tierMove, 0, Temp(depth + 2), row.value, 0);
  Emit(tierArrayMethod, uint8_t(method), Temp(depth), array, Temp(depth + 1));
  function_->ops.back().target = 2 | int32_t(kind) << 8;
  if (row.kind == Entry::arrayLiteral) Emit(tierArrayDrop, 0, 0, Temp(depth + 2), 0);
  stack_.resize(depth);
  stack_.push_back({Entry::temp, Temp(depth)});
  return true;
}

bool QVTFunctionTier::Translator::RemoveEverything(const QVTDecodedInstruction& in) {
  // (ArrayMethod checks the name as it checks any other.) The handler's defaults, index 0 and a count of -1, remove every element: as Remove(0) does.
  QVTDecodedInstruction whole = in;
  ++whole.value;
  stack_.push_back(Value(Entry::imm, 0, false));
  return ArrayMethod(whole);
}

bool QVTFunctionTier::Translator::UntypedElementMember(const QVTDecodedInstruction& in) {
  const Elements* elements = ElementsOf(stack_.back().array);
  const std::u16string name = TextUnits(in.text);
  // (Taken to be Integers by a method before, Length among them: the member read shows they are
  // not, and the append that tells their type corrects the guess.)
  const bool untold = elements != nullptr && (elements->kind == elementUnknown ||
                                             (elements->kind == elementInteger && elements->assumed));
  if (!untold || !PlainName(name)) return false;
  const int32_t d = Temp(stack_.size() - 1);
  Entry value = Value(Entry::temp, d, false);
  TypeHashMember(value, name);
  if (value.str) {
    Emit(tierTextClear, 0, d, 0, 0);
    function_->usesTexts = true;
  } else if (value.real) {
    Emit(tierRealConst, 0, d, 0, 0, 0.0);
  } else {
    Emit(tierConst, 0, d, 0, 0);
  }
  stack_.back() = value;
  learnt_ = true;
  typesLate_ = true;
  return true;
}

bool QVTFunctionTier::Translator::InsertStructure(size_t depth, int32_t array, Elements* elements) {
  const Entry source = stack_[depth + 2];
  if (size_t(source.array) >= function_->constructions.size() || !Settle(depth + 1) || !IsValue(stack_[depth + 1]) ||
      stack_[depth + 1].real)
    return false;
  const std::u16string& typeName = function_->constructions[size_t(source.array)].typeName;
  std::u16string& type = structureTypes_[VariableAt(array)->array];
  if (elements->kind == elementUnknown) {
    *elements = {elementStructure, false};
    type = typeName;
  }
  // A structure of another type than the first joins the types the Array holds, as an append's
  // does: the insert copies the structure whatever its type.
  const bool other = elements->kind == elementStructure && type != typeName && !elements->assumed;
  if (other && !NoteOtherStructure(array, typeName)) return false;
  if (!other && (elements->kind != elementStructure || type != typeName)) {
    if (elements->assumed) {
      *elements = {elementStructure, false};
      type = typeName;
      learnt_ = true;
    }
    return false;
  }
  Materialize(depth + 1);
  // The structure's place handed on by a Move, the index beside it.
  Emit(tierMove, 0, Temp(depth), source.value, 0);
  Emit(tierArrayInsertStructure, 0, Temp(depth), array, Temp(depth + 1));
  stack_.resize(depth);
  stack_.push_back({Entry::temp, Temp(depth)});
  return true;
}

bool QVTFunctionTier::Translator::MergeArrays(size_t depth, Elements* elements, int32_t method) {
  // The Array given is a frame's Array (or a Reference parameter's) of the same elements; before
  // any append tells them, each side takes the other's type, or both are taken to be Integers.
  const Entry& other = stack_[depth + 1];
  Elements* theirs = other.kind == Entry::arrayRef ? ElementsOf(other.value) : nullptr;
  if (theirs == nullptr) return false;
  if (elements->kind == elementUnknown && theirs->kind == elementUnknown) *theirs = {elementInteger, true};
  if (elements->kind == elementUnknown) *elements = {theirs->kind, true};
  if (theirs->kind == elementUnknown) *theirs = {elements->kind, true};
  if (elements->kind != theirs->kind) {
    if (elements->assumed || theirs->assumed) learnt_ = true;
    return false;
  }
  const ElementKind kind = elements->kind;
  if (kind != elementInteger && kind != elementReal && kind != elementText) return false;
  Emit(tierArrayMethod, uint8_t(method), Temp(depth), stack_[depth].value, other.value);
  function_->ops.back().target = 1 | int32_t(kind) << 8;
  stack_.resize(depth);
  stack_.push_back({Entry::temp, Temp(depth)});
  return true;
}

bool QVTFunctionTier::Translator::SeparateCall(const QVTDecodedInstruction& in) {
  const uint8_t* code = m_->image->code;
  if (ReturnOtherThanValueAt(code, m_->image->codeSize, in.next)) return false;
  const size_t depth = stack_.size() - size_t(in.value);
  // On a text (a String's by a name the Reference's own methods do not take), with an Array
  // variable and a separator text.
  std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0 ||
      FindMethodName(g_StringMethodNameTable, name.c_str()) != StringHandlerPlace(u"Separate"))
    return false;
  if (!Settle(depth) || !IsText(stack_[depth]) || !Settle(depth + 2) || !IsText(stack_[depth + 2])) return false;
  for (size_t i = 0; i < depth; ++i)
    if (!IsValue(stack_[i]) && !IsText(stack_[i])) return false;
  const int32_t array = stack_[depth + 1].value;
  const Variable* variable = VariableAt(array);
  Elements* elements = ElementsOf(array);
  if (variable == nullptr || elements == nullptr || (variable->array < 0 && variable->array > ParameterKey(0))) return false;
  // The pieces are texts appended: they tell the elements' type as an append does.
  if (elements->kind == elementUnknown) elements->kind = elementText;
  if (elements->kind != elementText) {
    if (elements->assumed) {
      *elements = {elementText, false};
      learnt_ = true;
    }
    return false;
  }
  Materialize(depth);
  Materialize(depth + 2);
  Emit(tierTextSeparate, 0, Temp(depth), array, Temp(depth + 2));
  stack_.resize(depth);
  stack_.push_back({Entry::temp, Temp(depth)});
  return true;
}

bool QVTFunctionTier::Translator::PassReshaped(const Function* called, uint32_t i, int32_t slot) {
  if (called != function_ && (called->reshapedParameters >> i & 1) == 0) return true;
  for (const auto& scope : scopes_)
    for (const Variable& v : scope)
      if ((v.kind == Variable::element || v.kind == Variable::rowElement) && v.array == slot) return false;
  const Variable* variable = VariableAt(slot);
  if (called != function_ && variable != nullptr && IsParameterKey(variable->array))
    function_->reshapedParameters |= 1u << uint32_t(ParameterKey(0) - variable->array);
  return true;
}

void QVTFunctionTier::Translator::DropObjectVariables(const std::vector<Variable>& leaving) {
  for (size_t i = leaving.size(); i > 0; --i)
    if (leaving[i - 1].kind == Variable::object) {
      TakeAppendedStructure(leaving[i - 1].slot);
      // A structure's drop knows its construction (b, counted from 1), which may keep it.
      const Variable& v = leaving[i - 1];
      const bool structure = v.type == qvtObjectOther && v.array >= 0;
      Emit(tierObjectDrop, 0, 0, v.slot, structure ? v.array + 1 : 0);
    }
}

void QVTFunctionTier::Translator::TakeAppendedStructure(int32_t slot) {
  // Nothing runs between the append and the drop that follows it on every path through the
  // append, and a run's structure is reached by nothing but its variable (no Reference, binding or
  // plug-in sees it): no one can tell the Array's element from the copy it would be. A path that
  // comes to the drop by a jump finds the variable's structure there and deletes it.
  std::vector<Op>& ops = function_->ops;
  if (ops.size() <= pathStart_) return;
  Op& last = ops.back();
  if (last.code == tierArrayAppendStructure && last.b == slot && slot < kMemberBase) last.sub = kTakesStructure;
}

bool QVTFunctionTier::Translator::TryEntered(const QVTDecodedInstruction& in) {
  // The handler is a Catch scope (of any parameters), entered inside the Try's scope.
  QVTDecodedInstruction handler;
  if (!stack_.empty() || !m_->DecodeInstruction(in.target, &handler) || handler.opcode != opEnterScope ||
      handler.value < 0 || handler.parameterCount != uint32_t(handler.value))
    return false;
  const int32_t id = int32_t(function_->ops.size());
  scopes_.emplace_back();
  scopes_.back().push_back({std::u16string(), kTryMark, Variable::handler, id});
  if (std::find(catches_.begin(), catches_.end(), in.target) == catches_.end()) catches_.push_back(in.target);
  tookHandlers_ = true;
  Emit(tierTryEnter, 0, 0, id, 0);
  // The handler's code is reached with the Try's scope as a throw leaves it: cut back to its mark.
  return Edge(in.target);
}

bool QVTFunctionTier::Translator::CatchEntered(const QVTDecodedInstruction& in) {
  // A Catch scope of a name: values that no parameter takes are let go, as its EnterScope does.
  if (!stack_.empty() || scopes_.empty() || scopes_.back().size() != 1 || scopes_.back().front().kind != Variable::handler ||
      TextUnits(in.text).empty())
    return false;
  scopes_.emplace_back();
  const int32_t first = VariableCount();
  uint32_t types = 0;
  for (uint32_t i = 0; i < in.parameterCount; ++i) {
    const uint8_t type = in.parameters[i].type;
    const Variable::Kind kind = type == qvtObjectInteger ? Variable::integer
                                : type == qvtObjectReal  ? Variable::realNumber
                                : type == qvtObjectString ? Variable::text
                                                          : Variable::handler;
    if (kind == Variable::handler || !AddVariable(TextUnits(in.parameters[i].name), kind)) return false;
    const uint32_t thrown = kind == Variable::integer ? kThrownInteger : kind == Variable::realNumber ? kThrownReal : kThrownText;
    types |= thrown << (kThrownTypeBits * i);
  }
  Emit(tierCatch, 0, first, int32_t(in.parameterCount), int32_t(types));
  return true;
}

void QVTFunctionTier::Translator::LeaveTries() {
  for (size_t i = scopes_.size(); i > 0; --i)
    if (!scopes_[i - 1].empty() && scopes_[i - 1].front().kind == Variable::handler)
      Emit(tierTryLeave, 0, 0, scopes_[i - 1].front().array, 0);
}

bool QVTFunctionTier::Translator::ThrowPointClear() const {
  for (const auto& scope : scopes_)
    if (!scope.empty() && scope.front().kind == Variable::handler && scope.size() != 1) return false;
  return true;
}

bool QVTFunctionTier::Translator::Thrown(const QVTDecodedInstruction& in) {
  // The Throw's values, in source order, each an Integer, a Real or a text the run holds; any other
  // Throw drops the run, and the general path makes the call again to throw it.
  const int32_t n = in.value;
  bool held = takesHandlers_ && n >= 0 && n <= kMaxThrown && stack_.size() >= size_t(n);
  // (An element is taken as it is when the Throw makes its copy.)
  for (size_t i = held ? stack_.size() - size_t(n) : stack_.size(); i < stack_.size() && held; ++i)
    if (!Settle(i) || (!IsValue(stack_[i]) && !IsText(stack_[i]))) held = false;
  if (!held) {
    Emit(tierDrop, 0, 0, 0, 0);
  } else {
    if (!ThrowPointClear()) return false;
    const size_t depth = stack_.size() - size_t(n);
    uint32_t types = 0;
    for (size_t i = depth; i < stack_.size(); ++i) {
      const Entry& e = stack_[i];
      const uint32_t thrown = e.str ? kThrownText : e.real ? kThrownReal : kThrownInteger;
      types |= thrown << (kThrownTypeBits * (i - depth));
      Materialize(i);
    }
    Emit(tierThrow, 0, Temp(depth), n, int32_t(types));
  }
  stack_.clear();
  live_ = false;
  return true;
}

bool QVTFunctionTier::Translator::Settle(Entry& e, size_t depth) {
  if (e.kind == Entry::global) {
    const int32_t d = Temp(depth);
    Emit(tierGlobalGet, e.str ? kGlobalText : e.real ? 1 : 0, d, e.value, 0);
    if (e.str) function_->usesTexts = true;
    e = e.str ? Text(Entry::temp, d) : Value(Entry::temp, d, e.real);
    return true;
  }
  if (e.kind == Entry::elementMember) {
    SettleElementMember(e, depth);
    return true;
  }
  if (e.kind == Entry::hashMember) {
    SettleHashMember(e, depth);
    return true;
  }
  if (e.kind == Entry::nestedMember) {
    SettleNestedMember(e, depth);
    return true;
  }
  if (e.kind == Entry::rowElement) {
    SettleRowElement(e, depth);
    return true;
  }
  if (e.kind == Entry::arrayMemberElement) return SettleArrayMemberElement(e, depth);
  if (e.kind == Entry::thisElementMember) {
    EmitThisElementMember(false, e, Temp(depth));
    e = e.str ? Text(Entry::temp, Temp(depth)) : Value(Entry::temp, Temp(depth), e.real);
    return true;
  }
  if (e.kind == Entry::hashArrayElement) {
    SettleHashArrayElement(e, depth);
    return true;
  }
  if (e.kind != Entry::elementRef) return true;
  Elements* elements = ElementsOf(e.array);
  if (elements == nullptr || elements->kind == elementStructure || elements->kind == elementRows ||
      elements->kind == elementHash || elements->kind == elementRealRows || elements->kind == elementNumbers ||
      elements->kind == elementTextRows)
    return false;
  if (elements->kind == elementUnknown) *elements = {elementInteger, true};
  const int32_t d = Temp(depth);
  if (elements->kind == elementText) {
    Emit(tierArrayGetText, 0, d, e.array, e.value);
    e = Text(Entry::temp, d);
  } else {
    const bool real = elements->kind == elementReal;
    Emit(real ? tierArrayGetReal : tierArrayGet, 0, d, e.array, e.value);
    e = Value(Entry::temp, d, real);
  }
  return true;
}

bool QVTFunctionTier::Translator::ReturnMember(const QVTDecodedInstruction& in, const Entry& result) {
  // A number member of "this" itself, the one every Return gives; its value is returned too, the
  // member holding it once the call has made its stores.
  const int32_t k = result.value - kMemberBase;
  if (!function_->member || size_t(k) >= function_->members.size()) return false;
  const Function::Member& member = function_->members[size_t(k)];
  if (member.kind > Function::Member::text) return false;
  // (A Return of another value translated before it leaves the result's type unsettled, as its
  // number Returns are settled at the end.)
  if (function_->returnsMember != k &&
      (function_->returnsMember >= 0 || function_->result != Function::resultUnknown || returnsValue_))
    return false;
  function_->returnsMember = k;
  // A String member (or a member of a member) is read by the caller where it uses the result;
  // the run gives no value of its own for it.
  if (member.kind == Function::Member::text) return ReturnNumber(in, Entry{Entry::imm, 0});
  return ReturnNumber(in, result);
}

bool QVTFunctionTier::Translator::ReturnsCarried() const {
  return !function_->member && function_->returnsGlobal < 0 && function_->returnsElementOf < 0 &&
         function_->returnsMember < 0 &&
         (function_->result == Function::resultUnknown || function_->result == Function::resultCarried);
}

bool QVTFunctionTier::Translator::ReturnCarried(const QVTDecodedInstruction& in) {
  LeaveTries();
  function_->result = Function::resultCarried;
  for (const NumberReturn& r : numberReturns_) {
    Op& op = function_->ops[size_t(r.op)];
    if (op.code == tierReturnI) {
      op.code = tierCarriedReturnI;
    } else {
      op.code = tierCarriedReturn;
      op.sub = r.real ? kCarriedReal : kCarriedInteger;
    }
  }
  numberReturns_.clear();
  Emit(tierCarriedReturn, kCarriedTagged, 0, stack_.back().value, 0);
  function_->ops.back().target = int32_t(in.next);
  stack_.clear();
  live_ = false;
  return true;
}

void QVTFunctionTier::Translator::EmitTypedCarriedReturn(const QVTDecodedInstruction& in, Entry result) {
  if (result.kind == Entry::imm && !result.real) {
    Emit(tierCarriedReturnI, 0, 0, result.value, 0);
  } else {
    if (result.kind == Entry::imm) {
      Emit(tierRealConst, 0, Temp(stack_.size() - 1), 0, 0, result.number);
      result = Value(Entry::temp, Temp(stack_.size() - 1), true);
    }
    Emit(tierCarriedReturn, result.real ? kCarriedReal : kCarriedInteger, 0, result.value, 0);
  }
  function_->ops.back().target = int32_t(in.next);
}

bool QVTFunctionTier::Translator::ReturnNumber(const QVTDecodedInstruction& in, Entry result) {
  const Function::Result type = result.real ? Function::resultReal : Function::resultInteger;
  const Function::Result known = function_->result;
  if (known == Function::resultText || known == Function::resultNone) return false;
  if (known == Function::resultCarried) {
    // (Of the type it has, as the function's other Returns give theirs.)
    EmitTypedCarriedReturn(in, result);
    stack_.clear();
    live_ = false;
    return true;
  }
  if (known != Function::resultUnknown && known != type) {
    Emit(tierDrop, 0, 0, 0, 0);
  } else {
    const bool literal = result.kind == Entry::imm;
    if (literal && result.real) {
      Emit(tierRealConst, 0, Temp(stack_.size() - 1), 0, 0, result.number);
      result = Value(Entry::temp, Temp(stack_.size() - 1), true);
    }
    if (result.kind == Entry::imm)
      Emit(tierReturnI, 0, 0, result.value, 0);
    else
      Emit(result.real ? tierRealReturn : tierReturn, 0, 0, result.value, 0);
    function_->ops.back().target = int32_t(in.next);
    if (known == Function::resultUnknown)
      numberReturns_.push_back({int32_t(function_->ops.size()) - 1, result.real, literal, in.at});
  }
  stack_.clear();
  live_ = false;
  return true;
}

void QVTFunctionTier::Translator::GlobalReceiver(const QVTDecodedInstruction& in) {
  if (in.first != callMember || in.value < int32_t(kObjectAlone) || stack_.size() < size_t(in.value)) return;
  const size_t depth = stack_.size() - size_t(in.value);
  const Entry& receiver = stack_[depth];
  if (receiver.kind != Entry::global) return;
  std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0) return;
  const int32_t type = receiver.str ? qvtObjectString : receiver.real ? qvtObjectReal : qvtObjectInteger;
  const int32_t index = FindMethodName(receiver.str    ? g_StringMethodNameTable
                                       : receiver.real ? g_RealMethodNameTable
                                                       : g_IntegerMethodNameTable,
                                       name.c_str());
  if (receiver.str && in.value == int32_t(kObjectAlone) && IsStringGetLength(index)) {
    Settle(depth);
    return;
  }
  const QVTValueMethod* method = FindValueMethod(type, index);
  if (method != nullptr && method->change == QVTValueMethod::changeNone) Settle(depth);
}

bool QVTFunctionTier::Translator::ResultUsedAtOnce(const QVTDecodedInstruction& in) {
  // The instruction after the call takes its result off the stack and reads it: a Store of it, an
  // operation or comparison of which it is the last operand, a conditional branch on it; or one
  // Load (which has no effect) and then an operation or comparison of it with what was loaded.
  QVTDecodedInstruction next;
  if (!m_->DecodeInstruction(in.next, &next)) return false;
  if (next.opcode == opLoad) {
    const uint32_t after = next.next;
    return m_->DecodeInstruction(after, &next) && (next.opcode == opOperate || next.opcode == opCompare);
  }
  return next.opcode == opStore || next.opcode == opOperate || next.opcode == opUnaryOperate ||
         next.opcode == opCompare || next.opcode == opConditionalJump;
}

bool QVTFunctionTier::Translator::ReturnGlobal(const QVTDecodedInstruction& in) {
  const Entry global = stack_.back();
  const Function::Result type = global.str    ? Function::resultText
                                : global.real ? Function::resultReal
                                              : Function::resultInteger;
  if (function_->member) return false;
  // Any Return before it gave the same global (a call before any took it to give an Integer value).
  if (function_->result != Function::resultUnknown && (function_->returnsGlobal != global.value || function_->result != type))
    return false;
  LeaveTries();
  function_->result = type;
  function_->returnsGlobal = global.value;
  Emit(tierReturnI, 0, 0, 0, 0);
  function_->ops.back().target = int32_t(in.next);
  stack_.clear();
  live_ = false;
  return true;
}

bool QVTFunctionTier::Translator::ReturnElement(const QVTDecodedInstruction& in) {
  // The general Return gives a Reference to the element itself (it is not the function's own), so
  // the run's value is only the element's index: the caller reads the element where it uses it,
  // as it reads an element of its own. The element is looked at here once, so that an index the
  // Array does not hold (or a member of another type) drops the run as the caller's read would.
  const Entry e = stack_.back();
  const size_t depth = stack_.size() - 1;
  if (function_->member || in.first != kReturnValue) return false;
  int32_t of = -1;
  if (e.array >= 0 && e.array < function_->parameters) {
    const uint32_t p = uint32_t(e.array);
    if ((function_->arrayParameters >> p & 1) == 0 || (function_->arrayCopies >> p & 1) != 0) return false;
    of = e.array;
  } else if ((e.kind == Entry::elementRef || e.kind == Entry::elementMember) && e.array >= kGlobalArrayBase &&
             e.array < kGlobalHashBase && size_t(e.array - kGlobalArrayBase) < function_->globalArrays.size()) {
    of = Function::kReturnedGlobal + function_->globalArrays[size_t(e.array - kGlobalArrayBase)];
  } else {
    return false;
  }
  std::u16string member;
  if (e.kind == Entry::elementMember) {
    if (e.member < 0 || size_t(e.member) >= function_->texts.size()) return false;
    member = function_->texts[size_t(e.member)];
  } else if (const Elements* elements = ElementsOf(e.array);
             elements == nullptr || (elements->kind != elementUnknown && elements->kind != elementInteger &&
                                     elements->kind != elementReal && elements->kind != elementText)) {
    return false;
  }
  // Every Return gives an element of the same Array, of one kind (a number Return before it drops
  // the run where it is met).
  if (!SameReturnedElement(e, of, member)) return false;
  // (An element's type is the caller's to tell: only its index is looked at.)
  Entry read = e;
  if (e.kind == Entry::elementRef)
    Emit(tierArrayElement, 0, Temp(depth + 1), e.array, e.value);
  else
    SettleElementMember(read, depth + 1);
  return ReturnElementPosition(in, e, of, std::move(member));
}

bool QVTFunctionTier::Translator::ReturnHashElement(const QVTDecodedInstruction& in) {
  // As an element of a global Array is returned: the general Return gives a Reference to the
  // member, which its look-up found (or made) here; the caller reads it by its position where it
  // uses it.
  const Entry e = stack_.back();
  if (function_->member || in.first != kReturnValue || e.readEarly || e.widened) return false;
  const size_t k = size_t(e.array - kGlobalHashBase);
  if (k >= function_->globalHashes.size() || function_->globalHashes[k] >= Function::kReturnedGlobalHash)
    return false;
  const int32_t of = Function::kReturnedGlobalHash + function_->globalHashes[k];
  // Every Return gives a member of the same Hash.
  if (!SameReturnedElement(e, of, {})) return false;
  return ReturnElementPosition(in, e, of, {});
}

bool QVTFunctionTier::Translator::SameReturnedElement(const Entry& e, int32_t of, const std::u16string& member) const {
  return function_->returnsElementOf >= 0
             ? function_->returnsElementOf == of && function_->returnedMember == member &&
                   function_->returnedReal == e.real && function_->returnedText == e.str
             : function_->result == Function::resultUnknown;
}

bool QVTFunctionTier::Translator::ReturnElementPosition(const QVTDecodedInstruction& in, const Entry& e, int32_t of,
                                                        std::u16string member) {
  LeaveTries();
  function_->result = Function::resultInteger;
  function_->returnsElementOf = of;
  function_->returnedMember = std::move(member);
  function_->returnedReal = e.real;
  function_->returnedText = e.str;
  Emit(tierReturn, 0, 0, e.value, 0);
  function_->ops.back().target = int32_t(in.next);
  stack_.clear();
  live_ = false;
  return true;
}

int32_t QVTFunctionTier::Translator::ReturnedElementArray(const Function* called, size_t depth) {
  const int32_t of = called->returnsElementOf;
  if (of >= Function::kReturnedGlobalHash) {
    const int32_t global = of - Function::kReturnedGlobalHash;
    const QVTObject* object = m_->image->globalSpace.elements.ObjectAt(uint32_t(global));
    return object != nullptr ? GlobalHashRegister(global, object) : -1;
  }
  if (of >= Function::kReturnedGlobal) {
    // (Bound by the caller too: the callee's globals are among its own from TakesCalleeGlobals.)
    const int32_t global = of - Function::kReturnedGlobal;
    const QVTObject* object = m_->image->globalSpace.elements.ObjectAt(uint32_t(global));
    return object != nullptr ? GlobalArrayRegister(global, object) : -1;
  }
  // The caller's own Array handed to the Reference parameter (not a temporary, which the general
  // path would let go of).
  if (depth + size_t(of) >= stack_.size()) return -1;
  const Entry& argument = stack_[depth + size_t(of)];
  return argument.kind == Entry::arrayRef && ElementsOf(argument.value) != nullptr ? argument.value : -1;
}

bool QVTFunctionTier::Translator::CallReturnedElement(const Function* called, size_t depth, int32_t array) {
  if (called->returnsElementOf >= Function::kReturnedGlobalHash) {
    // The member's position, in the call's temporary: a look-up's element of the caller's (no key
    // to find it again by, so read before another look-up in the Hash moves it), the types its
    // reads meet known by the call's code position.
    Entry member{Entry::hashElement, Temp(depth), array};
    member.real = called->returnedReal;
    member.str = called->returnedText;
    member.site = int32_t(at_);
    if (member.str) function_->usesTexts = true;
    stack_.push_back(member);
    return true;
  }
  // The index, in the call's temporary; the element is read where the caller uses it.
  if (called->returnedMember.empty()) {
    const Elements* elements = ElementsOf(array);
    if (elements == nullptr || elements->kind == elementStructure) return false;
    stack_.push_back({Entry::elementRef, Temp(depth), array});
    return true;
  }
  if (StructureElements(array) == nullptr) return false;
  Entry member = Value(Entry::elementMember, Temp(depth), called->returnedReal);
  member.str = called->returnedText;
  member.array = array;
  member.member = MemberName(called->returnedMember);
  if (member.str) function_->usesTexts = true;
  stack_.push_back(member);
  return true;
}

bool QVTFunctionTier::Translator::ReturnArray(const QVTDecodedInstruction& in) {
  // The function's own Array (a variable, a parameter that took a copy, or what a call returned to
  // it), of values of one kind at every Return: the general Return's copy of it is what the caller
  // gets, and as nothing else holds the Array once the frame is gone, the Array itself is moved.
  const Entry e = stack_.back();
  ElementKind kind = elementUnknown;
  if (e.kind == Entry::arrayLiteral) {
    kind = ElementKind(e.array);
    if (kind == elementUnknown) untoldArrayReturn_ = true;
  } else {
    const Variable* v = VariableAt(e.value);
    if (v == nullptr || v->kind != Variable::arrayOf) return false;
    if (e.value < function_->parameters && (function_->arrayCopies >> e.value & 1) == 0) return false;
    if (e.value < function_->parameters) untoldArrayReturn_ = true;
    const Elements* elements = ElementsOf(e.value);
    if (elements == nullptr) return false;
    kind = elements->kind;
    // (Its type may be told by code translated after the Return: settled once all of it is.)
    arrayReturns_.push_back(v->array);
  }
  if (function_->member || !numberReturns_.empty() ||
      (kind != elementUnknown && kind != elementInteger && kind != elementReal && kind != elementText) ||
      (function_->result != Function::resultUnknown && function_->result != Function::resultArray))
    return false;
  if (function_->result == Function::resultArray && kind != elementUnknown &&
      function_->resultElements != elementUnknown && function_->resultElements != kind)
    return false;
  function_->result = Function::resultArray;
  if (kind != elementUnknown) function_->resultElements = kind;
  if (kind == elementText) function_->usesTexts = true;
  LeaveTries();
  Emit(tierArrayReturn, 0, 0, e.value, 0);
  function_->ops.back().target = int32_t(in.next);
  stack_.clear();
  live_ = false;
  return true;
}

bool QVTFunctionTier::Translator::PassArrayTemp(const Function* called, uint32_t i, const Entry& e) {
  // An Array a call returned (or a literal's), given to a parameter by value: the callee's own from
  // now on, as the copy it would make of it, with elements of the kind the parameter takes.
  if ((called->arrayCopies >> i & 1) == 0 || ElementKind(e.array) == elementNumbers) return false;
  const ElementKind mine = ElementKind(e.array);
  const ElementKind theirs =
      called == function_ ? elements_[ParameterKey(i)].kind : ElementKind(called->parameterElements[i]);
  if (called != function_ && called->state != Function::translated) return false;
  return theirs == elementUnknown ? mine == elementUnknown || called != function_ : mine == theirs;
}

bool QVTFunctionTier::Translator::CalledVariant(uint32_t address, size_t depth, int32_t* callee) {
  const Function* called = tier_->functions_[size_t(*callee)].get();
  if (called == function_ || called->state != Function::translated) return true;
  for (size_t i = depth; i < stack_.size() && i - depth < QVTDecodedInstruction::kMaxParameters; ++i) {
    const uint32_t p = uint32_t(i - depth);
    if (stack_[i].kind != Entry::arrayRef) continue;
    uint8_t kind;
    if (StructureArrayVariant(called, p, stack_[i].value, &kind)) {
    } else if ((called->arrayParameters >> p & 1) != 0 && (called->arrayCopies >> p & 1) == 0) {
      const Elements* mine = ElementsOf(stack_[i].value);
      const ElementKind theirs = ElementKind(called->parameterElements[p]);
      // (An Array of Integers and Reals by turns is read as such by a translation for it.)
      if (mine == nullptr || (mine->kind != elementInteger && mine->kind != elementReal && mine->kind != elementNumbers) ||
          (theirs != elementInteger && theirs != elementReal) || mine->kind == theirs)
        continue;
      kind = mine->kind;
    } else if ((called->structureParameters >> p & 1) != 0 && (called->structureCopies >> p & 1) == 0) {
      kind = elementUnknown;
    } else if (((called->valueReferences | called->hashReferences) >> p & 1) != 0) {
      // Taken as bound to a number, a text or a Hash (another call told it so first): an Array of
      // numbers has the translation for an Array there.
      const Elements* mine = ElementsOf(stack_[i].value);
      if (mine == nullptr || (mine->kind != elementInteger && mine->kind != elementReal && mine->kind != elementUnknown))
        continue;
      kind = mine->kind;
    } else {
      continue;
    }
    *callee = tier_->TranslateVariant(address, p, kind, nesting_ + 1);
    return *callee >= 0;
  }
  return true;
}

bool QVTFunctionTier::Translator::PassArrayTempByReference(const Function* called, uint32_t i, const Entry& e) {
  if ((called->arrayCopies >> i & 1) != 0 || (called->arrayParameters >> i & 1) == 0) return false;
  const ElementKind mine = ElementKind(e.array);
  if (mine == elementNumbers) return false;
  const ElementKind theirs =
      called == function_ ? elements_[ParameterKey(i)].kind : ElementKind(called->parameterElements[i]);
  if (called != function_ && called->state != Function::translated) return false;
  return mine != elementUnknown && mine == theirs;
}

bool QVTFunctionTier::Translator::ElementOfTemporary() {
  if (!Settle(stack_.size() - 1) || !IsValue(stack_.back()) || stack_.back().real) return false;
  const size_t depth = stack_.size() - 2;
  const Entry temporary = stack_[depth];
  const ElementKind kind = ElementKind(temporary.array);
  if (kind != elementInteger && kind != elementReal && kind != elementText) return false;
  const int32_t key = Register(depth + 1);
  const int32_t value = Temp(depth + 2);
  if (kind == elementText)
    Emit(tierArrayGetText, 0, value, temporary.value, key);
  else
    Emit(kind == elementReal ? tierArrayGetReal : tierArrayGet, 0, value, temporary.value, key);
  Emit(tierArrayDrop, 0, 0, temporary.value, 0);
  stack_.pop_back();
  if (kind == elementText) {
    EmitTextCopy(Temp(depth), Text(Entry::temp, value));
    stack_.back() = Text(Entry::temp, Temp(depth));
  } else {
    EmitCopy(Temp(depth), Value(Entry::temp, value, kind == elementReal));
    stack_.back() = Value(Entry::temp, Temp(depth), kind == elementReal);
  }
  return true;
}

bool QVTFunctionTier::Translator::MemberOfTemporary(const QVTDecodedInstruction& in) {
  if (in.first != keyString) return false;
  if (in.text.constant && (in.text.constantString == nullptr || in.text.constantString->header.type != qvtObjectString))
    return false;
  const size_t depth = stack_.size() - 1;
  const Entry temporary = stack_.back();
  if (temporary.array < 0 || size_t(temporary.array) >= function_->constructions.size()) return false;
  // The names down to a member of a basic type: a structure member's own members follow at once.
  std::vector<std::u16string> names{TextUnits(in.text)};
  const Construction* made = &function_->constructions[size_t(temporary.array)];
  const Construction::Declared* member = nullptr;
  uint32_t at = in.next;
  for (;;) {
    member = nullptr;
    for (const Construction::Declared& declared : made->members)
      if (declared.name == names.back()) member = &declared;
    if (member == nullptr) return false;
    if (member->nested == nullptr) break;
    QVTDecodedInstruction next;
    if (!m_->DecodeInstruction(at, &next) || next.opcode != opElementReference || next.first != keyString ||
        (next.text.constant &&
         (next.text.constantString == nullptr || next.text.constantString->header.type != qvtObjectString)) ||
        pending_.count(at) != 0 || known_.count(at) != 0)
      return false;
    names.push_back(TextUnits(next.text));
    made = member->nested.get();
    at = next.next;
  }
  if (member->type != qvtObjectInteger && member->type != qvtObjectReal && member->type != qvtObjectString) return false;
  // (An element of the member's value is the general path's.)
  QVTDecodedInstruction after;
  if (!m_->DecodeInstruction(at, &after) || after.opcode == opElementReference ||
      after.opcode == opIndirectElementReference)
    return false;
  const bool real = member->type == qvtObjectReal, text = member->type == qvtObjectString;
  const int32_t value = Temp(depth + 1);
  if (names.size() == 1) {
    const int32_t named = MemberName(names[0]);
    Emit(tierTextConst, 0, value, named, 0);
    Emit(tierHashElement, 1, value, temporary.value, value);
    Emit(tierHashRead, text ? 2 : real ? 1 : 0, value, temporary.value, value);
  } else {
    MemberPath path;
    path.names = std::move(names);
    path.at.assign(path.names.size(), 0);
    function_->paths.push_back(std::move(path));
    Emit(tierNestedMemberRead, text ? 2 : real ? 1 : 0, value, temporary.value, 0);
    function_->ops.back().target = int32_t(function_->paths.size() - 1);
  }
  if (text) function_->usesTexts = true;
  Emit(tierObjectDrop, 0, 0, temporary.value, 0);
  if (text) {
    EmitTextCopy(Temp(depth), Text(Entry::temp, value));
    stack_.back() = Text(Entry::temp, Temp(depth));
  } else {
    EmitCopy(Temp(depth), Value(Entry::temp, value, real));
    stack_.back() = Value(Entry::temp, Temp(depth), real);
  }
  next_ = at;
  return true;
}

bool QVTFunctionTier::Translator::GlobalTextAgainstConstant() const {
  const Entry& left = stack_[stack_.size() - 2];
  const Entry& right = stack_.back();
  return left.kind == Entry::global && left.str && right.kind == Entry::imm && right.str;
}

bool QVTFunctionTier::Translator::CompareGlobalText(const QVTDecodedInstruction& in) {
  const size_t depth = stack_.size() - 2;
  const int32_t global = stack_[depth].value;
  const int32_t text = stack_.back().value;
  stack_.resize(depth);
  QVTDecodedInstruction jump;
  if (stack_.empty() && pending_.count(in.next) == 0 && known_.count(in.next) == 0 &&
      m_->DecodeInstruction(in.next, &jump) && jump.opcode == opConditionalJump) {
    Emit(tierGlobalTextBranchConstant, in.first, jump.first != 0 ? 1 : 0, global, text);
    if (!Edge(jump.target)) return false;
    known_[jump.at] = {int32_t(function_->ops.size()), false, Scopes()};
    return Branched(jump.target, jump.next);
  }
  Emit(tierGlobalTextCompareConstant, in.first, Temp(depth), global, text);
  stack_.push_back({Entry::temp, Temp(depth)});
  return true;
}

bool QVTFunctionTier::Translator::GlobalTextLength(const QVTDecodedInstruction& in) {
  if (in.first != callMember || in.value != int32_t(kObjectAlone) || stack_.empty()) return false;
  const Entry& receiver = stack_.back();
  if (receiver.kind != Entry::global || !receiver.str ||
      ReturnOtherThanValueAt(m_->image->code, m_->image->codeSize, in.next))
    return false;
  std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0 ||
      !IsStringGetLength(FindMethodName(g_StringMethodNameTable, name.c_str())))
    return false;
  const size_t depth = stack_.size() - 1;
  Emit(tierGlobalTextLength, 0, Temp(depth), receiver.value, 0);
  stack_.back() = Value(Entry::temp, Temp(depth), false);
  return true;
}

QVTFunctionTier::Function::Result QVTFunctionTier::Translator::ChosenNumberType() const {
  const NumberReturn* chosen = nullptr;
  for (const NumberReturn& r : numberReturns_)
    if (chosen == nullptr || (chosen->literal && !r.literal) || (chosen->literal == r.literal && r.at > chosen->at))
      chosen = &r;
  if (chosen == nullptr) return Function::resultUnknown;
  return chosen->real ? Function::resultReal : Function::resultInteger;
}

void QVTFunctionTier::Translator::SettleNumberReturns() {
  if (numberReturns_.empty()) return;
  if (function_->result == Function::resultUnknown) function_->result = ChosenNumberType();
  // (A function of no value, or of a text, gives none of them.)
  const bool number = (function_->result == Function::resultInteger || function_->result == Function::resultReal) &&
                      function_->returnsGlobal < 0 && function_->returnsElementOf < 0;
  const bool real = function_->result == Function::resultReal;
  for (const NumberReturn& r : numberReturns_) {
    if (number && r.real == real) continue;
    Op& op = function_->ops[size_t(r.op)];
    op.code = tierDrop;
    op.d = op.a = op.b = 0;
    op.target = 0;
  }
  numberReturns_.clear();
}

bool QVTFunctionTier::Translator::LoadGlobal(const QVTDecodedInstruction& in) {
  if (in.second != keyIndex || in.value < 0) return false;
  const QVTObject* object = m_->image->globalSpace.elements.ObjectAt(uint32_t(in.value));
  if (object == nullptr) return false;
  if (object->header.type == qvtObjectString) {
    stack_.push_back(Text(Entry::global, in.value));
    return true;
  }
  if (object->header.type == qvtObjectArray) return GlobalArray(in.value, object);
  if (object->header.type == qvtObjectHash)
    return GlobalHash(in.value, object, in.next < m_->image->codeSize && m_->image->code[in.next] == opOperate);
  if (object->header.type != qvtObjectInteger && object->header.type != qvtObjectReal) return false;
  stack_.push_back(Value(Entry::global, in.value, object->header.type == qvtObjectReal));
  return true;
}

bool QVTFunctionTier::Translator::GlobalArray(int32_t global, const QVTObject* object) {
  const int32_t slot = GlobalArrayRegister(global, object);
  if (slot < 0) return false;
  stack_.push_back({Entry::arrayRef, slot});
  return true;
}

int32_t QVTFunctionTier::Translator::GlobalArrayRegister(int32_t global, const QVTObject* object) {
  // An Array of the machine's own class, of Integers, Reals, texts or structures of one type: its
  // elements' type the one its first element has now (each run binds the Array the global then
  // holds, and a run that finds other elements is not made).
  if (function_->member || typeid(*object) != typeid(QVTArray)) return -1;
  for (size_t k = 0; k < function_->globalArrays.size(); ++k)
    if (function_->globalArrays[k] == global) return kGlobalArrayBase + int32_t(k);
  if (function_->globalArrays.size() >= kMaxGlobalArrays) return -1;
  const QVTElementArray& slots = static_cast<const QVTArray*>(object)->elements;
  const uint32_t k = uint32_t(function_->globalArrays.size());
  if (slots.GetSize() > 0) {
    int32_t integer;
    double real;
    const void* first = slots.SlotAt(0);
    const QVTObject* element = slots.ObjectAt(0);
    if (slots.IntegerAt(0, &integer)) {
      elements_[GlobalKey(k)] = {elementInteger, false};
    } else if (slots.RealAt(0, &real)) {
      elements_[GlobalKey(k)] = {elementReal, false};
    } else if (QVTElementArray::IsTextSlot(first) || (element != nullptr && typeid(*element) == typeid(QVTString))) {
      elements_[GlobalKey(k)] = {elementText, false};
    } else if (element != nullptr && typeid(*element) == typeid(QVTStructure)) {
      const QVTWideString& name = static_cast<const QVTStructure*>(element)->typeName;
      if (name.GetLength() == 0) return -1;
      elements_[GlobalKey(k)] = {elementStructure, false};
      structureTypes_[GlobalKey(k)] = std::u16string(name.GetBuffer(), name.GetLength());
    } else {
      return -1;
    }
  } else if (auto told = tier_->globalElementKinds_.find(global); told != tier_->globalElementKinds_.end()) {
    // An empty Array: its elements of the type another translation found them to have (each run
    // checks the elements it binds).
    if (told->second == elementStructure) {
      auto type = tier_->globalStructureTypes_.find(global);
      if (type == tier_->globalStructureTypes_.end()) return -1;
      structureTypes_[GlobalKey(k)] = type->second;
    }
    elements_[GlobalKey(k)] = {ElementKind(told->second), false};
  }
  Variable v{u"", kGlobalArrayBase + int32_t(k), Variable::arrayOf};
  v.array = GlobalKey(k);
  globalVariables_.push_back(v);
  function_->globalArrays.push_back(global);
  return v.slot;
}

bool QVTFunctionTier::Translator::GlobalHash(int32_t global, const QVTObject* object, bool copy) {
  // An Operate on the Hash itself (a copy before it) is the general path's.
  if (copy) return false;
  const int32_t slot = GlobalHashRegister(global, object);
  if (slot < 0) return false;
  stack_.push_back({Entry::objectRef, slot, -1});
  return true;
}

int32_t QVTFunctionTier::Translator::GlobalHashRegister(int32_t global, const QVTObject* object) {
  // A Hash of the machine's own class (each run takes the one the global then holds).
  if (function_->member || typeid(*object) != typeid(QVTHash)) return -1;
  for (size_t k = 0; k < function_->globalHashes.size(); ++k)
    if (function_->globalHashes[k] == global) return kGlobalHashBase + int32_t(k);
  if (function_->globalHashes.size() >= kMaxGlobalHashes) return -1;
  Variable v{u"", kGlobalHashBase + int32_t(function_->globalHashes.size()), Variable::object};
  v.type = qvtObjectHash;
  v.array = -1;
  globalHashVariables_.push_back(v);
  function_->globalHashes.push_back(global);
  return v.slot;
}

void QVTFunctionTier::Translator::KeepGlobalHash(uint8_t code, int32_t d, int32_t a, int32_t b) {
  const bool inD = IsGlobalHashRegister(d), inA = IsGlobalHashRegister(a), inB = IsGlobalHashRegister(b);
  if (!inD && !inA && !inB) return;
  const bool onA = inA && !inD && !inB;
  switch (code) {
    // A look-up makes a member only for a key that is not there (or fills an empty one).
    case tierHashElement:
      if (!onA) break;
      Emit(tierGlobalHashKeep, kKeepAtLookUp, -1, a, 0);
      return;
    // Reads.
    case tierHashRead:
    case tierHashTagName:
    case tierHashArrayGet:
    case tierHashArrayLength:
    case tierHashMemberRead:
      if (onA) return;
      break;
    case tierHashMethod:
      if (!onA) break;
      if (emittingMethod_ != kHashMethodGetLength && emittingMethod_ != kHashMethodGetTagName)
        Emit(tierGlobalHashKeep, 0, -1, a, 0);
      return;
    case tierHashStore:
      if (!onA) break;
      Emit(tierGlobalHashKeep, 0, -1, a, 0);
      return;
    // The Hash given another's members (a), or giving its own (d) as a copy.
    case tierHashAssign:
      if (inB) break;
      if (inA) Emit(tierGlobalHashKeep, 0, -1, a, 0);
      return;
    // Copies of the Hash appended to an Array, or stored into an element of one.
    case tierArrayAppendHash:
      if (inB && !inA && !inD) return;
      break;
    case tierRowHashAssign:
      if (inD && !inA && !inB) return;
      break;
    default: break;
  }
  globalHashRefused_ = true;
}

bool QVTFunctionTier::Translator::TakesCalleeGlobals(Function* called) {
  if (called->globalArrays.empty() && called->globalHashes.empty()) {
    if (called->state == Function::translating) called->calledUnfinished = true;
    return true;
  }
  // The registers of a callee still under way are not placed yet.
  if (called->state != Function::translated || called->globalElements.size() != called->globalArrays.size())
    return false;
  const QVTGlobal& space = m_->image->globalSpace;
  for (size_t k = 0; k < called->globalArrays.size(); ++k) {
    const QVTObject* object = space.elements.ObjectAt(uint32_t(called->globalArrays[k]));
    if (object == nullptr) return false;
    const int32_t slot = GlobalArrayRegister(called->globalArrays[k], object);
    if (slot < 0) return false;
    // The elements' type the two take them to have.
    const ElementKind theirs = ElementKind(called->globalElements[k]);
    Elements& mine = elements_[VariableAt(slot)->array];
    if (theirs == elementUnknown) continue;
    std::u16string& type = structureTypes_[VariableAt(slot)->array];
    const std::u16string& theirType =
        k < called->globalStructureTypes.size() ? called->globalStructureTypes[k] : std::u16string();
    if (mine.kind == elementUnknown) {
      mine = {theirs, false};
      if (theirs == elementStructure) type = theirType;
    } else if (mine.kind == elementStructure && theirs == elementStructure) {
      if (type != theirType) return false;
    } else if (mine.kind != theirs) {
      // Elements the caller only took to be of a type (its ops so far made for that type): the
      // attempt made again finds them of the callee's type from the start.
      if (mine.assumed) {
        tier_->globalElementKinds_[called->globalArrays[k]] = uint8_t(theirs);
        learnt_ = true;
        // (Told now: the attempt counts one type more than the one before it.)
        mine = {theirs, false};
        if (theirs == elementStructure) type = theirType;
      }
      return false;
    }
  }
  for (const int32_t global : called->globalHashes) {
    const QVTObject* object = space.elements.ObjectAt(uint32_t(global));
    if (object == nullptr || GlobalHashRegister(global, object) < 0) return false;
  }
  return true;
}

bool QVTFunctionTier::Translator::GlobalsClearAtCall(const Function* called, size_t depth) const {
  // (The callee's Arrays' registers, and its Hashes'.)
  const bool arrays = !called->globalArrays.empty(), hashes = !called->globalHashes.empty();
  const auto reached = [arrays, hashes](int32_t r) {
    return (arrays && r >= kGlobalArrayBase && r < kGlobalHashBase) || (hashes && IsGlobalHashRegister(r));
  };
  if (!arrays && !hashes) return true;
  for (const auto& scope : scopes_)
    for (const Variable& v : scope)
      if ((v.kind == Variable::element || v.kind == Variable::hashElement || v.kind == Variable::rowElement ||
           v.kind == Variable::hashValue) &&
          reached(v.array))
        return false;
  // An element of a global Array a call returned (or a member of one) waits for its use across
  // a call that moves no global Array's elements, as the general path's Reference to it does:
  // the callee stores into the element in place, and the index finds it again.
  const bool keepsPlaces = called->state == Function::translated && !called->movesGlobalElements;
  for (size_t i = 0; i < depth; ++i) {
    const Entry& e = stack_[i];
    if (keepsPlaces && (e.kind == Entry::elementRef || e.kind == Entry::elementMember) &&
        IsGlobalArrayRegister(e.array) && !reached(e.value))
      continue;
    if (e.kind != Entry::variable && e.kind != Entry::copy && e.kind != Entry::temp && e.kind != Entry::imm &&
        (reached(e.array) || reached(e.value)))
      return false;
  }
  return true;
}

void QVTFunctionTier::Translator::TellGlobalElements() {
  // (Only where no translation has told one; each run checks the elements it binds.)
  for (uint32_t k = 0; k < function_->globalArrays.size(); ++k) {
    auto known = elements_.find(GlobalKey(k));
    if (known == elements_.end() || known->second.assumed || known->second.kind == elementUnknown) continue;
    const ElementKind kind = known->second.kind;
    if (kind != elementInteger && kind != elementReal && kind != elementText && kind != elementStructure) continue;
    const int32_t global = function_->globalArrays[k];
    if (tier_->globalElementKinds_.count(global) != 0) continue;
    if (kind == elementStructure) {
      const std::u16string& type = structureTypes_[GlobalKey(k)];
      if (type.empty() || SeveralStructureTypes(kGlobalArrayBase + int32_t(k))) continue;
      tier_->globalStructureTypes_[global] = type;
    }
    tier_->globalElementKinds_[global] = uint8_t(kind);
  }
}

void QVTFunctionTier::Translator::ReadHashMembersBelow(const Function* called, size_t depth) {
  if (called->globalHashes.empty() || !called->onlyReadsGlobalHashes) return;
  for (size_t i = 0; i < depth; ++i) {
    Entry& e = stack_[i];
    if (e.kind == Entry::hashElement && !e.readEarly && IsGlobalHashRegister(e.array)) e = ReadHashElement(e, i);
  }
}

void QVTFunctionTier::Translator::HandGlobalsOn(const Function* called, size_t depth) {
  // The callee's registers are the caller's from the call's on.
  handingOn_ = true;
  for (size_t k = 0; k < called->globalArrays.size(); ++k)
    for (size_t j = 0; j < function_->globalArrays.size(); ++j)
      if (function_->globalArrays[j] == called->globalArrays[k])
        Emit(tierMove, 0, Temp(depth + size_t(called->globalArrayBase) + k), kGlobalArrayBase + int32_t(j), 0);
  for (size_t k = 0; k < called->globalHashes.size(); ++k)
    for (size_t j = 0; j < function_->globalHashes.size(); ++j)
      if (function_->globalHashes[j] == called->globalHashes[k])
        Emit(tierMove, 0, Temp(depth + size_t(called->globalHashBase) + k), kGlobalHashBase + int32_t(j), 0);
  handingOn_ = false;
}

bool QVTFunctionTier::Translator::PlaceGlobalArrays(int32_t base) {
  if (function_->calledUnfinished) return false;
  // An op that took a global Array's register where no placing reaches it is not run. (A field
  // that holds an immediate names no register, whatever its value.)
  for (const Op& op : function_->ops) {
    const uint8_t immediate = ImmediateField(op.code);
    for (const uint8_t field : {kFieldD, kFieldA, kFieldB}) {
      const int32_t r = field == kFieldD ? op.d : field == kFieldA ? op.a : op.b;
      if (field != immediate && r >= kGlobalArrayBase && r < kMemberBase) return false;
    }
  }
  function_->globalArrayBase = base;
  for (uint32_t k = 0; k < function_->globalArrays.size(); ++k) {
    auto known = elements_.find(GlobalKey(k));
    const ElementKind kind = known != elements_.end() ? known->second.kind : elementUnknown;
    if (kind != elementUnknown && kind != elementInteger && kind != elementReal && kind != elementText &&
        kind != elementStructure)
      return false;
    // Structures of one type, which each run checks the elements it binds against.
    std::u16string type;
    if (kind == elementStructure) {
      if (SeveralStructureTypes(kGlobalArrayBase + int32_t(k))) return false;
      type = structureTypes_[GlobalKey(k)];
      if (type.empty()) return false;
      tier_->globalStructureTypes_[function_->globalArrays[k]] = type;
    }
    function_->globalElements.push_back(uint8_t(kind));
    function_->globalStructureTypes.push_back(std::move(type));
    if (kind != elementUnknown) tier_->globalElementKinds_[function_->globalArrays[k]] = uint8_t(kind);
  }
  return true;
}

bool QVTFunctionTier::Translator::PlaceGlobalHashes(int32_t base) {
  // (The ops that name a global Hash's register are only those KeepGlobalHash lets by, each of
  // them placed.)
  if (function_->calledUnfinished || globalHashRefused_) return false;
  function_->globalHashBase = base;
  function_->onlyReadsGlobalHashes = true;
  for (const Op& op : function_->ops)
    if ((op.code == tierGlobalHashKeep && op.sub != kKeepAtLookUp) || IsCallOp(op.code))
      function_->onlyReadsGlobalHashes = false;
  return true;
}

bool QVTFunctionTier::Translator::StoresIntoGlobalArray() const {
  // The global's own Move of another Array is the general path's.
  return stack_.size() >= 2 && stack_[stack_.size() - 2].kind == Entry::arrayRef &&
         stack_[stack_.size() - 2].value >= kGlobalArrayBase && stack_[stack_.size() - 2].value < kMemberBase;
}

bool QVTFunctionTier::Translator::SystemValueCall(const QVTDecodedInstruction& in, const std::u16string& name) {
  if (g_SystemFunctionNameTable == nullptr) return false;
  const int32_t index = g_SystemFunctionNameTable->FindString(name.c_str());
  const size_t count = size_t(in.value);
  if (index == int32_t(kGetCurrentTime)) {
    if (count != 0) return false;
  } else if (index != int32_t(kGetSystemPerformance) || count > 1) {
    return false;
  }
  if (InstalledSystemFunction(uint32_t(index)) != g_SystemFunctionHandlers[index]) return false;
  const size_t depth = stack_.size() - count;
  int32_t kind = -1;
  if (count == 1) {
    // The kind as an Integer (a Real or a text is its argument routine's to read).
    if (!Settle(depth) || !IsValue(stack_[depth]) || stack_[depth].real) return false;
    kind = Register(depth);
  }
  stack_.resize(depth);
  Emit(tierSystemValue, uint8_t(index), Temp(depth), kind, 0);
  stack_.push_back(Value(Entry::temp, Temp(depth), false));
  return true;
}

bool QVTFunctionTier::Translator::StoreGlobal(uint8_t op) {
  const Entry source = stack_.back();
  const Entry destination = stack_[stack_.size() - 2];
  stack_.pop_back();
  if (op != kStorePlain && op > qvtOperatorLogicalOr) return false;
  const bool real = destination.real;
  const uint8_t sub = real ? 1 : 0;
  // Free registers above the destination: the source's, the global's value, a Real's.
  const int32_t scratch = Temp(stack_.size());
  const int32_t value = Temp(stack_.size() + 1);
  if (destination.str) {
    // A text or a number's text taken, or a text appended, as a String variable takes them.
    if (!IsText(source) && !(IsValue(source) && op == kStorePlain)) return false;
    if (op != kStorePlain && op != qvtOperatorAdd) return false;
    function_->usesTexts = true;
    if (op == kStorePlain) {
      if (source.str)
        EmitTextCopy(value, source);
      else
        EmitTextOf(value, source);
    } else {
      Emit(tierGlobalGet, kGlobalText, value, destination.value, 0);
      Emit(tierTextAppend, 0, value, value, TextRegister(source, scratch));
    }
    Emit(tierGlobalSet, kGlobalText, value, destination.value, 0);
    return true;
  }
  if (IsText(source) && op == kStorePlain) {
    NumberOfText(value, real, source, scratch);
    Emit(tierGlobalSet, sub, value, destination.value, 0);
    return true;
  }
  if (!IsValue(source)) return false;
  if (op == kStorePlain) {
    // The global's Move of the value, as a variable of its type takes it.
    EmitCopy(value, Converted(source, real, scratch));
    Emit(tierGlobalSet, sub, value, destination.value, 0);
    return true;
  }
  // The global's Operate, then its value kept, as for a variable.
  Emit(tierGlobalGet, sub, value, destination.value, 0);
  if (!real && !source.real) {
    EmitOperation(op, value, value, source);
  } else {
    if (!RealOperator(op)) return false;
    if (real) {
      EmitRealOperation(op, value, value, Converted(source, true, scratch));
    } else {
      const int32_t wide = Temp(stack_.size() + 2);
      Emit(tierToReal, 0, wide, value, 0);
      EmitRealOperation(op, wide, wide, source);
      Emit(tierToInteger, 0, value, wide, 0);
    }
  }
  Emit(tierGlobalSet, sub, value, destination.value, 0);
  return true;
}

bool QVTFunctionTier::Translator::StoreElement(uint8_t op, const Entry& source) {
  const Entry destination = stack_.back();
  Elements* elements = ElementsOf(destination.array);
  if (elements != nullptr && elements->kind == elementNumbers) return StoreNumberElement(op, source);
  if (elements == nullptr || elements->kind == elementStructure || elements->kind == elementRows ||
      elements->kind == elementHash || elements->kind == elementRealRows || elements->kind == elementTextRows ||
      (!IsValue(source) && !IsText(source)))
    return false;
  const ElementKind kind = source.str ? elementText : source.real ? elementReal : elementInteger;
  // A store into an Array whose elements' type nothing told yet tells it, as an append does; into
  // a Reference parameter's, whose elements the caller's Array holds, it is only taken to be so.
  // (A number added by a Store into an element of one of the function's own Arrays whose type
  // nothing told yet may be one appended to a row: the type is only taken to be so.)
  if (elements->kind == elementUnknown)
    *elements = {kind, IsParameterKey(VariableAt(destination.array)->array) || (op == qvtOperatorAdd && !source.str)};
  const int32_t array = destination.array, index = destination.value;
  // Free registers above the destination: the source's, the element's, a Real's.
  const int32_t scratch = Temp(stack_.size());
  const int32_t value = Temp(stack_.size() + 1);
  if (elements->kind == elementText) {
    if (op == kStorePlain) {
      int32_t from;
      if (source.str) {
        from = TextRegister(source, scratch);
      } else {
        EmitTextOf(scratch, source);
        from = scratch;
      }
      // Past the end the source itself becomes the element: a text stays one.
      Emit(tierArrayStoreText, source.str ? 1 : 0, from, array, index);
      return true;
    }
    if (op != qvtOperatorAdd || !source.str) return false;
    const int32_t from = TextRegister(source, scratch);
    Emit(tierArrayGetText, 0, value, array, index);
    Emit(tierTextAppend, 0, value, value, from);
    Emit(tierArrayStoreText, 0, value, array, index);
    return true;
  }
  if (!IsValue(source)) return false;
  const bool real = elements->kind == elementReal;
  if (op == kStorePlain) {
    Entry converted = Converted(source, real, scratch);
    if (converted.kind == Entry::imm) {
      EmitCopy(scratch, converted);
      converted = Value(Entry::temp, scratch, real);
    }
    Emit(real ? tierArrayStoreReal : tierArrayStore, source.real == real ? 1 : 0, converted.value, array, index);
    return true;
  }
  // The element's Operate, then its Move of the result, as for a variable.
  Emit(real ? tierArrayGetReal : tierArrayGet, 0, value, array, index);
  if (!real && !source.real) {
    EmitOperation(op, value, value, source);
  } else {
    if (!RealOperator(op)) return false;
    if (real) {
      EmitRealOperation(op, value, value, Converted(source, true, scratch));
    } else {
      const int32_t wide = Temp(stack_.size() + 2);
      Emit(tierToReal, 0, wide, value, 0);
      EmitRealOperation(op, wide, wide, source);
      Emit(tierToInteger, 0, value, wide, 0);
    }
  }
  Emit(real ? tierArrayStoreReal : tierArrayStore, 0, value, array, index);
  return true;
}

bool QVTFunctionTier::Translator::PassArray(const Function* called, uint32_t i, int32_t slot) {
  Elements* mine = ElementsOf(slot);
  if (mine == nullptr) return false;
  if (called == function_) {
    // A recursion: the callee's parameter is known here, as it stands now.
    Elements& theirs = elements_[ParameterKey(i)];
    if (&theirs == mine) return true;
    return mine->kind != elementUnknown && mine->kind == theirs.kind &&
           (mine->kind != elementStructure ||
            structureTypes_[VariableAt(slot)->array] == structureTypes_[ParameterKey(i)]);
  }
  // A function still being translated by a caller further out has not told its parameters' types.
  if (called->state != Function::translated) return false;
  const ElementKind theirs = ElementKind(called->parameterElements[i]);
  if (theirs == elementStructure || mine->kind == elementStructure) return PassStructureArray(called, i, mine, slot);
  if (theirs == elementUnknown) return true;
  // (Taken from a callee whose code does not tell it either, the type is only assumed: an append
  // of the other type has the function translated again knowing it.)
  if (mine->kind == elementUnknown) *mine = {theirs, (called->untoldElements >> i & 1) != 0};
  if (mine->kind == theirs) return true;
  // Numbers of the other type than the callee took its elements to be, by no word of its own: the
  // callee and this function are translated again, taking what was met here.
  if ((called->untoldElements >> i & 1) != 0 && (mine->kind == elementInteger || mine->kind == elementReal))
    if (tier_->NoteParameterType(called->address, i, mine->kind == elementReal ? kSeenReal : kSeenInteger))
      tier_->retypedCalls_.push_back(tier_->translating_);
  return false;
}

bool QVTFunctionTier::Translator::PassStructureArray(const Function* called, uint32_t i, Elements* mine, int32_t slot) {
  // The callee works on this function's own Array: its element ops check the structures there as
  // they check those of an Array of the run's own, so the types named here need only agree.
  const ElementKind theirs = ElementKind(called->parameterElements[i]);
  std::u16string& type = structureTypes_[VariableAt(slot)->array];
  if (theirs != elementStructure) return theirs == elementUnknown;
  const std::u16string& theirType =
      i < called->elementStructureTypes.size() ? called->elementStructureTypes[i] : std::u16string();
  if (theirType.empty()) return false;
  if (mine->kind == elementUnknown || (mine->assumed && mine->kind != elementStructure)) {
    // Read as Integers before this call told their type: translated again knowing it.
    if (mine->kind != elementUnknown) learnt_ = true;
    const bool told = mine->kind == elementUnknown;
    *mine = {elementStructure, false};
    type = theirType;
    return told;
  }
  return mine->kind == elementStructure && type == theirType;
}

bool QVTFunctionTier::Translator::StructureArrayVariant(const Function* called, uint32_t p, int32_t slot,
                                                        uint8_t* kind) {
  if ((called->arrayParameters >> p & 1) == 0 || (called->arrayCopies >> p & 1) != 0 ||
      called->parameterElements[p] != elementStructure || p >= called->elementStructureTypes.size())
    return false;
  const Elements* mine = ElementsOf(slot);
  if (mine == nullptr || mine->kind != elementStructure) return false;
  const std::u16string& type = structureTypes_[VariableAt(slot)->array];
  if (type == called->elementStructureTypes[p]) return false;
  std::vector<std::u16string>& types = tier_->forcedStructureTypes_;
  size_t at = 0;
  while (at < types.size() && types[at] != type) ++at;
  if (at == types.size()) {
    if (kForcedStructures + at > UINT8_MAX) return false;
    types.push_back(type);
  }
  *kind = uint8_t(kForcedStructures + at);
  return true;
}

bool QVTFunctionTier::Translator::StructureArrayParameter(uint32_t i) {
  const std::u16string* type = nullptr;
  if (function_->forcedParameter == i) {
    // A variant for Arrays of structures of one more type.
    const uint32_t forced = function_->forcedKind;
    if (forced < kForcedStructures || forced - kForcedStructures >= tier_->forcedStructureTypes_.size()) return false;
    type = &tier_->forcedStructureTypes_[forced - kForcedStructures];
  } else {
    type = tier_->StructureElementParameterType(function_->address, i);
  }
  if (type == nullptr) return false;
  elements_.emplace(ParameterKey(i), Elements{elementStructure, false});
  structureTypes_[ParameterKey(i)] = *type;
  return true;
}

bool QVTFunctionTier::Translator::NoteStructureArrayArguments(uint32_t address, size_t depth) {
  // As NoteStructureArguments notes structures: a callee translated before without knowing its
  // parameter's elements is made again, with the caller, before the next call.
  QVTDecodedInstruction scope;
  if (!m_->DecodeInstruction(address, &scope) || scope.opcode != opEnterScope || scope.value < 0) return false;
  bool untold = false;
  for (size_t i = depth; i < stack_.size() && i - depth < scope.parameterCount; ++i) {
    const Entry& e = stack_[i];
    if (e.kind == Entry::elementRef && IsTextRows(e.array) && scope.parameters[i - depth].type == qvtObjectReference) {
      // A row of texts, handed over as an Array of texts.
      NoteRowsArgument(address, uint32_t(i - depth), elementText);
      continue;
    }
    if (e.kind != Entry::arrayRef || scope.parameters[i - depth].type != qvtObjectReference) continue;
    const Elements* elements = ElementsOf(e.value);
    if (elements != nullptr && elements->kind == elementUnknown) untold = true;
    if (elements != nullptr &&
        (elements->kind == elementRows || elements->kind == elementRealRows || elements->kind == elementText)) {
      NoteRowsArgument(address, uint32_t(i - depth), elements->kind);
      continue;
    }
    if (elements == nullptr || elements->kind != elementStructure) continue;
    const uint32_t p = uint32_t(i - depth);
    if (!tier_->NoteStructureElementParameter(address, p, structureTypes_[VariableAt(e.value)->array])) continue;
    auto known = tier_->byAddress_.find(address);
    if (known == tier_->byAddress_.end() || known->second < 0) continue;
    const Function* called = tier_->functions_[size_t(known->second)].get();
    if (called->state != Function::translated || called->parameterElements[p] == elementStructure) continue;
    tier_->retypedCalls_.push_back(address);
    tier_->retypedCalls_.push_back(tier_->translating_);
    tier_->retype_ = true;
  }
  return untold;
}

void QVTFunctionTier::Translator::NoteRowsArgument(uint32_t address, uint32_t p, ElementKind kind) {
  // Noted before the callee is first translated, its parameter is taken as rows of that type; a
  // callee translated before for other elements is made again, with the caller, before the next
  // call (rows of both types, or rows and numbers, leave the parameter's elements untold).
  uint8_t& met = tier_->parameterTypes_[uint64_t(address) << 8 | p];
  const uint8_t seen = kind == elementRows ? kSeenRows : kind == elementRealRows ? kSeenRealRows : kSeenText;
  if ((met | seen) == met) return;
  met |= seen;
  auto known = tier_->byAddress_.find(address);
  if (known == tier_->byAddress_.end() || known->second < 0) return;
  const Function* called = tier_->functions_[size_t(known->second)].get();
  if (called->state == Function::refused) {
    // Refused before any caller told it its rows (translated alone, for a call from outside a
    // run): no translation calls it, so it is made again now, knowing them.
    tier_->byAddress_.erase(known);
    if (Recent& recent = tier_->recent_[address % kRecent]; recent.address == address) recent = Recent();
    return;
  }
  // (A translation that told no type of its elements takes texts too.)
  if (called->state != Function::translated || called->parameterElements[p] == kind ||
      (kind == elementText && called->parameterElements[p] == elementUnknown))
    return;
  tier_->retypedCalls_.push_back(address);
  tier_->retypedCalls_.push_back(tier_->translating_);
  tier_->retype_ = true;
}

bool QVTFunctionTier::Translator::StructureParameter(uint32_t i, const std::u16string& name, const std::u16string& typeName) {
  // Typed as a structure the declaration of that type makes.
  const Construction* construction = ConstructionOf(typeName);
  if (construction == nullptr || !AddVariable(name, Variable::object)) return false;
  Variable& v = scopes_.back().back();
  v.type = qvtObjectOther;
  v.array = int32_t(construction - function_->constructions.data());
  function_->structureParameters |= 1u << i;
  if (function_->structureTypes.size() <= i) function_->structureTypes.resize(i + 1);
  function_->structureTypes[i] = typeName;
  return true;
}

// A frame variable of the function's own, Integer or Real, pushed as the Reference to it.
void QVTFunctionTier::Translator::NoteValueReferenceArguments(uint32_t address, size_t depth) {
  QVTDecodedInstruction scope;
  if (!m_->DecodeInstruction(address, &scope) || scope.opcode != opEnterScope || scope.value < 0) return;
  for (size_t i = depth; i < stack_.size() && i - depth < scope.parameterCount; ++i) {
    const Entry& e = stack_[i];
    if (scope.parameters[i - depth].type != qvtObjectReference) continue;
    uint8_t kind = 0;
    if (IsHashVariable(e) && e.value < VariableCount()) {
      kind = kHashReference;
    } else {
      if (e.kind != Entry::variable || e.carried || e.value < 0 || e.value >= VariableCount()) continue;
      const Variable* v = VariableAt(e.value);
      if (v == nullptr) continue;
      if (v->kind == Variable::text && e.str)
        kind = kTextReference;
      else if (v->kind == Variable::integer && !e.str && !e.real)
        kind = kIntegerReference;
      else if (v->kind == Variable::realNumber && !e.str && e.real)
        kind = kRealReference;
      else
        continue;
    }
    if (!tier_->NoteValueReference(address, uint32_t(i - depth), kind)) continue;
    // Noted anew: a callee refused before (translated alone, for a call from outside a run) is
    // made again now, knowing it; one translated for another kind is made again, with the caller,
    // before the next call.
    auto known = tier_->byAddress_.find(address);
    if (known == tier_->byAddress_.end()) continue;
    if (known->second < 0 || tier_->functions_[size_t(known->second)]->state == Function::refused) {
      tier_->byAddress_.erase(known);
      if (Recent& recent = tier_->recent_[address % kRecent]; recent.address == address) recent = Recent();
      continue;
    }
    if (tier_->functions_[size_t(known->second)]->state != Function::translated) continue;
    tier_->retypedCalls_.push_back(address);
    tier_->retypedCalls_.push_back(tier_->translating_);
    tier_->retype_ = true;
  }
}

bool QVTFunctionTier::Translator::HeldElementUse(const QVTDecodedInstruction& in) {
  const int32_t top = int32_t(stack_.size()) - 1;
  if (heldElement_ > top) return false;
  switch (in.opcode) {
    case opLoad:
      // A value pushed above it (what the load pushed is looked at once it is translated).
      return in.first == storageImmediate || in.first == storageFrame;
    case opOperate:
    case opCompare:
      if (heldElement_ < top - 1) return false;
      break;
    case opUnaryOperate:
    case opConditionalJump:
    case opFreeObject:  // (a call made as a statement: nothing reads the element)
      if (heldElement_ != top) return false;
      break;
    case opStore:
      // Into an Integer, Real or String variable of the frame, which takes the value: through a
      // Reference to it below, or the innermost scope's newest one.
      if (heldElement_ != top) return false;
      if (top == 1 && (stack_[0].kind != Entry::variable || stack_[0].value >= VariableCount())) return false;
      if (top == 0 && (scopes_.empty() || scopes_.back().empty() ||
                       (scopes_.back().back().kind != Variable::integer &&
                        scopes_.back().back().kind != Variable::realNumber && scopes_.back().back().kind != Variable::text)))
        return false;
      if (top > 1) return false;
      break;
    default: return false;
  }
  heldElement_ = -1;
  return true;
}

bool QVTFunctionTier::Translator::HashReferenceParameter(uint32_t i, const std::u16string& name) {
  if (!AddVariable(name, Variable::object)) return false;
  Variable& v = scopes_.back().back();
  v.type = qvtObjectHash;
  v.array = -1;
  if (v.slot < 0 || v.slot >= 32) return false;
  hashReferenceSlots_ |= 1u << v.slot;
  function_->hashReferences |= 1u << i;
  return true;
}

bool QVTFunctionTier::Translator::HashCopyParameter(uint32_t i, const std::u16string& name) {
  if (!AddVariable(name, Variable::object)) return false;
  Variable& v = scopes_.back().back();
  v.type = qvtObjectHash;
  v.array = -1;
  function_->hashCopies |= 1u << i;
  return true;
}

bool QVTFunctionTier::Translator::PassHashCopy(size_t i) const {
  const Entry& e = stack_[i];
  if (!IsHashVariable(e) || e.value >= VariableCount() || (function_->member && e.value == 0)) return false;
  for (const auto& scope : scopes_)
    for (const Variable& v : scope)
      if ((v.kind == Variable::hashValue || v.kind == Variable::hashElement) && v.array == e.value) return false;
  return true;
}

bool QVTFunctionTier::Translator::PassHashReference(const Function* called, size_t i, size_t depth) {
  const Entry& e = stack_[i];
  if (!IsHashVariable(e) || e.value >= VariableCount() || (function_->member && e.value == 0)) return false;
  for (size_t k = depth; k < stack_.size(); ++k)
    if (k != i && (called->hashReferences >> (k - depth) & 1) != 0 && stack_[k].kind == Entry::objectRef &&
        stack_[k].value == e.value)
      return false;
  for (size_t k = 0; k < depth; ++k)
    if (stack_[k].kind > Entry::objectRef || stack_[k].kind == Entry::elementRef) return false;
  for (const auto& scope : scopes_)
    for (const Variable& v : scope)
      if ((v.kind == Variable::hashValue || v.kind == Variable::hashElement) && v.array == e.value) return false;
  return true;
}

bool QVTFunctionTier::Translator::PassValueReference(const Function* called, size_t i, size_t depth) {
  const Entry& e = stack_[i];
  const bool real = (called->realParameters >> (i - depth) & 1) != 0;
  const bool text = (called->textParameters >> (i - depth) & 1) != 0;
  if (e.kind != Entry::variable || e.str != text || e.carried || e.readEarly || (!text && e.real != real) ||
      e.value < 0 || e.value >= VariableCount() || (function_->member && e.value == 0))
    return false;
  const Variable* v = VariableAt(e.value);
  if (v == nullptr || v->kind != (text ? Variable::text : real ? Variable::realNumber : Variable::integer)) return false;
  // A Throw the callee makes unwinds past the call, leaving the variable without the callee's
  // writes: no Try may be open here to catch it.
  for (const auto& scope : scopes_)
    if (!scope.empty() && scope.front().kind == Variable::handler) return false;
  // Two parameters bound to one variable would each change it through the other.
  for (size_t k = depth; k < stack_.size(); ++k)
    if (k != i && (called->valueReferences >> (k - depth) & 1) != 0 && stack_[k].kind == Entry::variable &&
        stack_[k].value == e.value)
      return false;
  return true;
}

void QVTFunctionTier::Translator::NoteStructureArguments(uint32_t address, size_t depth) {
  // The callee's Reference parameters given structures of the run are translated as such; one
  // translated before for an Array is made again, with the caller, before the next call.
  QVTDecodedInstruction scope;
  if (!m_->DecodeInstruction(address, &scope) || scope.opcode != opEnterScope || scope.value < 0) return;
  for (size_t i = depth; i < stack_.size() && i - depth < scope.parameterCount; ++i) {
    const Entry& e = stack_[i];
    if (scope.parameters[i - depth].type != qvtObjectReference) continue;
    const std::u16string* element = StructureElementType(e);
    if (element == nullptr && ((e.kind != Entry::objectRef && e.kind != Entry::structureTemp) || e.array < 0)) continue;
    const std::u16string& typeName = element != nullptr ? *element : function_->constructions[size_t(e.array)].typeName;
    if (tier_->NoteStructureParameter(address, uint32_t(i - depth), typeName) && tier_->byAddress_.count(address) != 0) {
      tier_->retypedCalls_.push_back(address);
      tier_->retypedCalls_.push_back(tier_->translating_);
      tier_->retype_ = true;
    }
  }
}

const std::u16string* QVTFunctionTier::Translator::StructureElementType(const Entry& e) {
  // (An Array of the frames': a global one the callee may reach by its name too.)
  if (e.kind != Entry::elementRef || e.array < 0 || e.array >= kGlobalArrayBase) return nullptr;
  const Elements* elements = ElementsOf(e.array);
  if (elements == nullptr || elements->kind != elementStructure || SeveralStructureTypes(e.array)) return nullptr;
  auto type = structureTypes_.find(VariableAt(e.array)->array);
  return type != structureTypes_.end() ? &type->second : nullptr;
}

bool QVTFunctionTier::Translator::PassStructure(const Function* called, uint32_t i, const Entry& e, size_t depth) {
  // A run's structure of the parameter's type (or, by value, one a call returned, which the callee
  // takes over). The callee may change it: nothing below the arguments may be a member or an
  // element that the general path would read after the call.
  // A call's result given to a Reference parameter is the callee's to change as well: nobody
  // else reaches it, and it goes with the callee's frame, as the general path lets go of it once
  // the call is made.
  const bool temporary = e.kind == Entry::structureTemp;
  if (e.kind == Entry::structureMember && i < called->structureTypes.size() &&
      (called->structureCopies >> i & 1) != 0) {
    // A structure member by value: copied from where its path finds it when the call is made, as
    // the parameter's Move copies it then. (No call may come between, which could have replaced
    // the member its Reference named.)
    const Construction* from = PlaceConstruction(e);
    if (from == nullptr || from->typeName != called->structureTypes[i] || e.since < 0) return false;
    for (size_t k = size_t(e.since); k < function_->ops.size(); ++k)
      if (IsCallOp(function_->ops[k].code)) return false;
    return true;
  }
  if (e.kind == Entry::elementRef) {
    // An element of an Array of structures, bound to the Reference as the general path binds it:
    // the callee reads and changes the element itself. (Not a copy: the copy's Move is the
    // general path's.)
    const std::u16string* type = StructureElementType(e);
    if (type == nullptr || i >= called->structureTypes.size() || *type != called->structureTypes[i] ||
        (called->structureCopies >> i & 1) != 0)
      return false;
  } else if ((e.kind != Entry::objectRef && !temporary) || e.array < 0 || i >= called->structureTypes.size() ||
             function_->constructions[size_t(e.array)].typeName != called->structureTypes[i]) {
    return false;
  }
  if ((called->structureCopies >> i & 1) != 0 || temporary) return true;
  for (size_t k = 0; k < depth; ++k)
    if (stack_[k].kind > Entry::objectRef || stack_[k].kind == Entry::elementRef) return false;
  return true;
}

bool QVTFunctionTier::Translator::StoresStructureMember() const {
  if (stack_.empty()) return false;
  const Entry& source = stack_.back();
  const bool structure = source.kind == Entry::objectRef && source.array >= 0;
  // (Alone on the stack: into the innermost scope's newest variable, a structure.)
  if (stack_.size() == 1)
    return source.kind == Entry::structureMember && !scopes_.back().empty() &&
           scopes_.back().back().kind == Variable::object && scopes_.back().back().type == qvtObjectOther;
  const Entry& destination = stack_[stack_.size() - 2];
  if (destination.kind == Entry::structureMember) return source.kind == Entry::structureMember || structure;
  return source.kind == Entry::structureMember && destination.kind == Entry::objectRef && destination.array >= 0;
}

const QVTFunctionTier::Construction* QVTFunctionTier::Translator::PlaceConstruction(const Entry& e) const {
  if (e.kind == Entry::structureMember) return e.nested;
  if (e.kind != Entry::objectRef || e.array < 0 || size_t(e.array) >= function_->constructions.size()) return nullptr;
  // (A structure variable's own; a parameter's is the caller's, which the general path changes.)
  const Variable* v = VariableAt(e.value);
  if (v == nullptr || v->kind != Variable::object || (e.value < function_->parameters &&
                                                      (function_->structureCopies >> e.value & 1) == 0))
    return nullptr;
  return &function_->constructions[size_t(e.array)];
}

void QVTFunctionTier::Translator::EmitStructurePlace(uint8_t code, const Entry& e) {
  int32_t path = -1;
  if (e.kind == Entry::structureMember && e.path >= 0) {
    path = e.path;
  } else if (e.kind == Entry::structureMember) {
    MemberPath named;
    named.names.push_back(function_->texts[size_t(e.member)]);
    named.at.assign(1, 0);
    function_->paths.push_back(std::move(named));
    path = int32_t(function_->paths.size() - 1);
  }
  const bool element = e.kind == Entry::structureMember && e.array >= 0;
  if (element)
    Emit(code, 1, 0, e.array, e.value);
  else
    Emit(code, 0, 0, e.value, 0);
  function_->ops.back().target = path;
}

bool QVTFunctionTier::Translator::StoreStructureMember(uint8_t op) {
  // Nothing else waits on the stack (a member of either structure read after the Store), and no
  // element of an Array member is bound (the Move may replace the member).
  if (op != kStorePlain || stack_.size() > 2 || MemberElementBound()) return false;
  const Entry source = stack_.back();
  const Entry destination = stack_.size() == 2 ? stack_.front()
                                               : Entry{Entry::objectRef, scopes_.back().back().slot,
                                                       scopes_.back().back().array};
  const Construction* to = PlaceConstruction(destination);
  const Construction* from = PlaceConstruction(source);
  if (to == nullptr || from == nullptr || to->typeName != from->typeName || MovesByOwnCode(*to)) return false;
  if (function_->member && ((source.kind == Entry::objectRef && source.value == 0) ||
                            (destination.kind == Entry::objectRef && destination.value == 0)))
    return false;
  EmitStructurePlace(tierStructurePlace, source);
  EmitStructurePlace(tierStructurePlaceMove, destination);
  stack_.pop_back();
  return true;
}

bool QVTFunctionTier::Translator::StructureCopyParameter(uint32_t i, const QVTDecodedInstruction::Parameter& parameter) {
  // A structure that nobody else makes and whose type has no Move of its own, which the copy
  // would run.
  const std::u16string typeName = TextUnits(parameter.typeName);
  if (!PlainName(typeName) || !m_->MakesStructureAlone(typeName.c_str()) || HasOwnMove(typeName) ||
      !StructureParameter(i, TextUnits(parameter.name), typeName))
    return false;
  function_->structureCopies |= 1u << i;
  return true;
}

void QVTFunctionTier::Translator::SettleMemberCalls() {
  Function& f = *function_;
  f.containerMembers = f.hashMembers;
  f.memberCount = uint32_t(f.members.size());
  for (size_t k = 0; k < f.members.size(); ++k) {
    const Function::Member::Kind kind = f.members[k].kind;
    if (kind != Function::Member::integer && kind != Function::Member::real && kind != Function::Member::text)
      f.containerMembers = true;
    if (k < 32 && kind == Function::Member::real) f.realMembers |= 1u << k;
    if (k < 32 && kind == Function::Member::text) f.textMembers |= 1u << k;
  }
  f.callsThis = false;
  for (const Op& op : f.ops)
    if (op.code == tierThisCall) f.callsThis = true;
  // The record of the member call under way is read by calls of "this" alone. (A text result
  // comes back in the call's register as a frame's does; a returned member is read by the caller
  // once the Return has stored it.)
  f.entersInRun = f.member && !f.containerMembers && !f.callsThis && f.members.size() <= QVTMemberCallMemo::kMembers;
}

void QVTFunctionTier::Translator::SettleReadOnlyCopies() {
  // A parameter's register (its slot) met in no op but the look-ups and reads of its members and
  // the copies made of it. Any other op that names the number where it may be a register leaves
  // it a copy.
  const uint32_t copies = function_->structureCopies;
  if (copies == 0 || (function_->structureParameters & ~copies) != 0) return;
  uint32_t readOnly = copies;
  for (const Op& op : function_->ops) {
    for (uint32_t left = readOnly; left != 0; left &= left - 1) {
      const int32_t slot = int32_t(__builtin_ctz(left));
      if (!NamesRegister(op, slot)) continue;
      const bool reads = (op.code == tierHashElement && op.sub == 1 && op.a == slot && op.d != slot && op.b != slot) ||
                         (op.code == tierHashElementAgain && op.a == slot && op.d != slot && op.b != slot) ||
                         (op.code == tierHashRead && op.a == slot && op.d != slot && op.b != slot) ||
                         (op.code == tierStructureCopy && op.a == slot && op.d != slot);
      if (!reads) readOnly &= ~(1u << slot);
    }
  }
  function_->readOnlyCopies = readOnly;
}

bool QVTFunctionTier::Translator::NamesRegister(const Op& op, int32_t slot) {
  // The ops on numbers, texts and the run's Arrays take no object's place: a structure's
  // register is met there only when a Move hands its place on. Any other op may take one in any
  // operand.
  if (op.code >= tierBranch && op.code < tierBranchI + 6) return false;
  switch (op.code) {
    case tierMove: return op.a == slot || op.d == slot;
    case tierConst:
    case tierAdd:
    case tierSubtract:
    case tierAddI:
    case tierSubtractI:
    case tierOperate:
    case tierOperateI:
    case tierCompare:
    case tierCompareI:
    case tierUnary:
    case tierTestTrue:
    case tierTestFalse:
    case tierJump:
    case tierCall:
    case tierReturn:
    case tierReturnI:
    case tierRealReturn:
    case tierArrayNew:
    case tierArrayDrop:
    case tierArrayAppend:
    case tierArrayAppendI:
    case tierArrayLength:
    case tierArrayElement:
    case tierArrayRead:
    case tierArrayAppendReal:
    case tierArrayAppendText:
    case tierArrayReadReal:
    case tierArrayReadText:
    case tierRealConst:
    case tierRealOperate:
    case tierRealOperateI:
    case tierRealNegate:
    case tierRealMove:
    case tierToReal:
    case tierToInteger:
    case tierRealCompare:
    case tierRealCompareI:
    case tierRealBranch:
    case tierRealBranchI:
    case tierDrop:
    case tierTextConst:
    case tierTextClear:
    case tierTextMove:
    case tierTextAppend:
    case tierTextLength:
    case tierTextCompare:
    case tierTextBranch:
    case tierTextOfInteger:
    case tierTextOfReal:
    case tierTextReturn:
    case tierArrayTake:
    case tierArrayGet:
    case tierArrayGetReal:
    case tierArrayGetText:
    case tierArrayStore:
    case tierArrayStoreReal:
    case tierArrayStoreText:
    case tierReturnNone:
    case tierTryEnter:
    case tierTryLeave:
    case tierThrow:
    case tierCatch:
    case tierMultiplyI:
    case tierDivideI:
    case tierRemainderI:
    case tierValueMethod:
    case tierIntegerOfText:
    case tierRealOfText:
    case tierTextBranchConstant:
    case tierTextCompareConstant:
    case tierTextTake:
    case tierTextRepeat:
    case tierTextReverse:
    case tierTextNot:
    case tierGlobalGet:
    case tierGlobalSet:
    case tierSystemValue:
    case tierArrayCopy:
    case tierCarriedOf:
    case tierCarriedOperate:
    case tierCarriedCompare:
    case tierCarriedAs:
    case tierCarriedReturn:
    case tierCarriedReturnI: return false;
    // (Beside a construction's index, a type's text, an immediate.)
    case tierStructureNew:
    case tierStructurePlacedCopy:
    case tierObjectNew: return op.d == slot;
    case tierStructureReturn:
    case tierArrayReturn:
    case tierObjectDrop: return op.a == slot;
    case tierStructureCopy:
    case tierStructureMove: return op.d == slot || op.a == slot;
    default: return op.d == slot || op.a == slot || op.b == slot;
  }
}

bool QVTFunctionTier::Translator::MovesByOwnCode(const Construction& made) const {
  // The member-wise Move hands each structure member to that one's own Move.
  if (HasOwnMove(made.typeName)) return true;
  for (const Construction::Declared& member : made.members)
    if (member.nested != nullptr && MovesByOwnCode(*member.nested)) return true;
  return false;
}

bool QVTFunctionTier::Translator::HasOwnMove(const std::u16string& typeName) const {
  const std::u16string move = typeName + u"::@Move";
  return m_->image->functionTable.Find(move.data(), uint32_t(move.size())) != nullptr;
}

bool QVTFunctionTier::Translator::ReturnStructure(const QVTDecodedInstruction& in) {
  // The function's own structure (a variable, a parameter that took a copy, or what a call
  // returned to it), of one type at every Return: the general Return's copy of it (or the call's
  // result itself) is what the caller gets, and the structure itself goes with the frame.
  const Entry e = stack_.back();
  const bool temporary = e.kind == Entry::structureTemp;
  const Variable* v = temporary ? nullptr : VariableAt(e.value);
  if (function_->member || e.array < 0 || (!temporary && (v == nullptr || v->kind != Variable::object)) ||
      !numberReturns_.empty() ||
      (function_->result != Function::resultUnknown && function_->result != Function::resultStructure))
    return false;
  if (!temporary && e.value < function_->parameters && (function_->structureParameters >> e.value & 1) != 0 &&
      (function_->structureCopies >> e.value & 1) == 0)
    return false;
  const std::u16string& typeName = function_->constructions[size_t(e.array)].typeName;
  if (function_->result == Function::resultStructure && function_->resultType != typeName) return false;
  function_->result = Function::resultStructure;
  function_->resultType = typeName;
  LeaveTries();
  Emit(tierStructureReturn, 0, 0, e.value, 0);
  function_->ops.back().target = int32_t(in.next);
  stack_.clear();
  live_ = false;
  return true;
}

bool QVTFunctionTier::Translator::CallReturnedStructure(const Function* called, size_t depth) {
  const Construction* construction = ConstructionOf(called->resultType);
  if (construction == nullptr) return false;
  Entry e{Entry::structureTemp, Temp(depth)};
  e.array = int32_t(construction - function_->constructions.data());
  stack_.push_back(e);
  return true;
}

bool QVTFunctionTier::Translator::StoreStructureTemp(uint8_t op) {
  // Into a structure variable of the type (below it, or the innermost scope's newest) by its Move;
  // the variable's Reference stays on the stack where it stood there.
  // (Not while an element of an Array member is bound: the Move may replace the member.)
  if (MemberElementBound()) return false;
  const Entry source = stack_.back();
  Entry destination{Entry::imm, 0};
  if (stack_.size() >= 2) {
    destination = stack_[stack_.size() - 2];
  } else if (!scopes_.back().empty() && scopes_.back().back().kind == Variable::object &&
             scopes_.back().back().type == qvtObjectOther) {
    destination = {Entry::objectRef, scopes_.back().back().slot, scopes_.back().back().array};
  }
  if (op == kStorePlain && destination.kind == Entry::structureMember && stack_.size() == 2) {
    // Over a structure member of a structure variable or of an Array's element, found by its path.
    const Construction* to = PlaceConstruction(destination);
    if (to == nullptr || to->typeName != function_->constructions[size_t(source.array)].typeName ||
        MovesByOwnCode(*to))
      return false;
    EmitStructurePlace(tierStructureTempPlaceMove, destination);
    function_->ops.back().d = source.value;
    stack_.pop_back();
    return true;
  }
  if (op != kStorePlain || destination.kind != Entry::objectRef || destination.array < 0) return false;
  const std::u16string& typeName = function_->constructions[size_t(destination.array)].typeName;
  if (typeName != function_->constructions[size_t(source.array)].typeName ||
      MovesByOwnCode(function_->constructions[size_t(destination.array)]))
    return false;
  Emit(tierStructureMove, 0, destination.value, source.value, 0);
  stack_.pop_back();
  return true;
}

bool QVTFunctionTier::Translator::PassTextRow(const Function* called, size_t i, size_t depth) {
  // A copy serves a callee that only reads the Array and reaches the row by nothing else: the
  // function's own Array of rows (no global's, no caller's), given to no other parameter.
  const uint32_t p = uint32_t(i - depth);
  const Entry row = stack_[i];
  const Variable* variable = VariableAt(row.array);
  if (called == function_ || called->state != Function::translated || (called->arrayParameters >> p & 1) == 0 ||
      (called->arrayCopies >> p & 1) != 0 || called->parameterElements[p] != elementText || variable == nullptr ||
      variable->kind != Variable::arrayOf || variable->array < 0 || row.array >= kMemberBase)
    return false;
  for (size_t k = depth; k < stack_.size(); ++k)
    if (k != i && (stack_[k].kind == Entry::arrayRef || stack_[k].kind == Entry::elementRef) &&
        (stack_[k].value == row.array || stack_[k].array == row.array))
      return false;
  const bool changed = (called->readOnlyArrays >> p & 1) == 0;
  if (changed && !TextRowWrittenBack(called, i, depth)) return false;
  Emit(tierTextRowCopy, 0, Temp(i), row.array, row.value);
  function_->usesTexts = true;
  stack_[i] = {Entry::arrayLiteral, Temp(i), int32_t(elementText)};
  if (changed) {
    stack_[i].writtenBack = true;
    stack_[i].member = row.array;
  }
  return true;
}

bool QVTFunctionTier::Translator::TextRowWrittenBack(const Function* called, size_t i, size_t depth) {
  // A callee that changes the row works on a copy the row takes back once the call returns, as
  // the general path's callee changes the row itself: no Try of the function open (a Throw would
  // leave the row without the changes made before it), nothing below the arguments but values,
  // no Reference variable bound to an element of the Array (whose slots may move), the row the
  // only Array the call's arguments make, and no Array the call returns (the copy is the newest
  // of the run's Arrays when it returns).
  const Entry row = stack_[i];
  if (called->result == Function::resultArray) return false;
  for (const auto& scope : scopes_)
    for (const Variable& v : scope)
      if (v.kind == Variable::handler ||
          ((v.kind == Variable::element || v.kind == Variable::rowElement) && v.array == row.array))
        return false;
  for (size_t k = 0; k < depth; ++k)
    if (!IsValue(stack_[k]) && !IsText(stack_[k])) return false;
  for (size_t k = depth; k < stack_.size(); ++k) {
    const Entry& e = stack_[k];
    if (k != i && (e.kind == Entry::arrayLiteral || (e.kind == Entry::elementRef && IsTextRows(e.array)) ||
                   (e.kind == Entry::arrayRef && (called->arrayCopies >> (k - depth) & 1) != 0)))
      return false;
  }
  Emit(tierMove, 0, KeptKey(i), row.value, 0);
  return true;
}

bool QVTFunctionTier::Translator::CopyArrayArgument(int32_t slot, int32_t d) {
  // Elements the run holds as values (structures, rows and Hashes are objects of their own, whose
  // copies the general path makes).
  const Elements* elements = ElementsOf(slot);
  if (elements == nullptr ||
      (elements->kind != elementUnknown && elements->kind != elementInteger && elements->kind != elementReal &&
       elements->kind != elementText))
    return false;
  Emit(tierArrayCopy, elements->kind, d, slot, 0);
  if (elements->kind == elementText) function_->usesTexts = true;
  return true;
}

bool QVTFunctionTier::Translator::ValueReceiver(const QVTDecodedInstruction& in) const {
  if (in.first != callMember || in.value < int32_t(kObjectAlone) || stack_.size() < size_t(in.value)) return false;
  const Entry& e = stack_[stack_.size() - size_t(in.value)];
  return e.kind <= Entry::temp || e.kind == Entry::elementRef || e.kind == Entry::elementMember;
}

bool QVTFunctionTier::Translator::ValueMethodCall(const QVTDecodedInstruction& in) {
  // Found by its name as the general path finds it on the value (or on the Reference to its
  // variable, whose own methods come first), among the methods its type's table names.
  if (ReturnOtherThanValueAt(m_->image->code, m_->image->codeSize, in.next)) return false;
  const size_t depth = stack_.size() - size_t(in.value);
  // (An element's or a member's value is read now, if it was not already: a method that changes
  // it is refused below, but for an element of an Array of texts, stored back at its index, which
  // a register above the call's keeps.)
  const Entry::Kind held = receiverHeld_;
  const Entry element = stack_[depth];
  const int32_t kept = Temp(stack_.size());
  bool storeBack = false;
  if (element.kind == Entry::elementRef && held == Entry::elementRef) {
    const Elements* elements = ElementsOf(element.array);
    const QVTValueMethod* changing =
        FindValueMethod(qvtObjectString, FindMethodName(g_StringMethodNameTable, TextUnits(in.text).c_str()));
    storeBack = elements != nullptr && elements->kind == elementText && changing != nullptr &&
                changing->change == QVTValueMethod::changeToTextResult;
    if (storeBack) Emit(tierMove, 0, kept, element.value, 0);
  }
  if (!Settle(depth) || (!IsValue(stack_[depth]) && !IsText(stack_[depth]))) return false;
  const std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0) return false;
  const Entry self = stack_[depth];
  const int32_t type = self.str ? qvtObjectString : self.real ? qvtObjectReal : qvtObjectInteger;
  const QVTStrTagArray* table = self.str ? g_StringMethodNameTable : self.real ? g_RealMethodNameTable : g_IntegerMethodNameTable;
  const QVTValueMethod* method = FindValueMethod(type, FindMethodName(table, name.c_str()));
  const uint32_t count = uint32_t(in.value) - kObjectAlone;
  // A count the method does not take fails on the general path, with its message.
  if (method == nullptr || count < method->fewest || count > method->most) return false;
  if (method->change != QVTValueMethod::changeNone) {
    // The value called on changes: a variable of the frame (the copies of it on the stack taken
    // first) or a temporary; a literal, a member or an element is the general path's.
    if (held == Entry::variable && self.value < kMemberBase)
      BeforeWrite(self.value);
    else if (held != Entry::temp && !(storeBack && self.str))
      return false;
  }
  bool texts = self.str || method->result == qvtValueText;
  for (size_t i = depth + 1; i < stack_.size(); ++i) {
    if (!Settle(i)) return false;
    const Entry e = stack_[i];
    const uint8_t kind = method->arguments[i - depth - 1];
    if (kind == qvtValueText) {
      // A number is no String argument: the general path's error.
      if (!IsText(e)) return false;
      texts = true;
    } else if (kind == qvtValueCharacter) {
      // An Integer: a String's first unit and a Real's error are the general path's.
      if (!IsValue(e) || e.real) return false;
    } else {
      // A number argument as the machine reads one: a Real for an Integer rounded, an Integer for a
      // Real widened.
      if (!IsValue(e)) return false;
      const bool real = kind == qvtValueReal;
      if (e.real != real) {
        EmitCopy(Temp(i), Converted(e, real, Temp(i)));
        stack_[i] = Value(Entry::temp, Temp(i), real);
      }
    }
    Materialize(i);
  }
  const int32_t receiver = Register(depth);
  Emit(tierValueMethod, uint8_t(count), Temp(depth), receiver, Temp(depth + 1));
  function_->ops.back().method = method;
  if (storeBack && method->change == QVTValueMethod::changeToTextResult)
    Emit(tierArrayStoreText, 0, receiver, element.array, kept);
  if (texts) function_->usesTexts = true;
  stack_.resize(depth);
  if (method->result == qvtValueText)
    stack_.push_back(Text(Entry::temp, Temp(depth)));
  else
    stack_.push_back(Value(Entry::temp, Temp(depth), method->result == qvtValueReal));
  return true;
}

void QVTFunctionTier::Translator::NumberOfText(int32_t d, bool real, const Entry& source, int32_t scratch) {
  Emit(real ? tierRealOfText : tierIntegerOfText, 0, d, TextRegister(source, scratch), 0);
  function_->usesTexts = true;
}

bool QVTFunctionTier::Translator::HashElementMember(const QVTDecodedInstruction& in) {
  // A member of the element's structure by its inline name, found by that structure's look-up;
  // taken to be an Integer (any other drops the run, the general path then reading it).
  if (in.first != keyString) return false;
  if (in.text.constant && (in.text.constantString == nullptr || in.text.constantString->header.type != qvtObjectString))
    return false;
  const std::u16string name = TextUnits(in.text);
  if (!PlainName(name)) return false;
  Entry& e = stack_.back();
  Entry member = Value(Entry::hashMember, e.value, false);
  member.array = e.array;
  member.member = MemberName(name);
  member.key = e.member < 0 ? e.key : -1;
  member.keyConstant = e.keyConstant;
  TypeHashMember(member, name);
  e = member;
  return true;
}

void QVTFunctionTier::Translator::TypeHashMember(Entry& member, const std::u16string& name) {
  if (!declaredTypesRead_) {
    declaredTypesRead_ = true;
    // A constructor is the function named T::T; its declarations of members of "this" come
    // before its Return.
    const QVTFunctionTable& table = m_->image->functionTable;
    for (uint32_t k = 0; k < table.GetSize(); ++k) {
      const QVTFunctionEntry* entry = table.GetAt(k);
      if (entry == nullptr || entry->address == nullptr || entry->name.GetBuffer() == nullptr) continue;
      const std::u16string_view called(entry->name.GetBuffer(), entry->name.GetLength());
      const size_t cut = called.find(u"::");
      if (cut == std::u16string_view::npos || called.substr(0, cut) != called.substr(cut + 2)) continue;
      QVTDecodedInstruction in;
      uint32_t at = *entry->address;
      for (uint32_t steps = 0; steps < kMaxInstructions && m_->DecodeInstruction(at, &in) &&
                               in.opcode != opReturnInstruction;
           ++steps, at = in.next) {
        if (in.opcode != opNewVariable || in.first != storageThis) continue;
        const auto [known, fresh] = declaredTypes_.emplace(TextUnits(in.text), int32_t(in.second));
        if (!fresh && known->second != int32_t(in.second)) known->second = -1;
      }
    }
  }
  const auto known = declaredTypes_.find(name);
  const int32_t type = known != declaredTypes_.end() ? known->second : 0;
  member.str = type == qvtObjectString;
  member.real = type == qvtObjectReal;
}

void QVTFunctionTier::Translator::SettleHashMember(Entry& e, size_t depth) {
  if (e.str || e.real) {
    Emit(tierHashMemberValue, e.str ? 2 : 1, Temp(depth), e.array, e.value);
    function_->ops.back().target = e.member;
    if (e.str) function_->usesTexts = true;
    e = e.str ? Text(Entry::temp, Temp(depth)) : Value(Entry::temp, Temp(depth), true);
    return;
  }
  Emit(tierHashMemberRead, 0, Temp(depth), e.array, e.value);
  function_->ops.back().target = e.member;
  e = Value(Entry::temp, Temp(depth), false);
}

bool QVTFunctionTier::Translator::StoreHashMember(uint8_t op, const Entry& source) {
  // The member's value worked out as an Integer variable takes the Store, then written back; the
  // member's Reference stays on the stack. (A Real or String member is the general path's.)
  if (!IsValue(source) || stack_.back().str || stack_.back().real) return false;
  const Entry destination = stack_.back();
  const int32_t scratch = Temp(stack_.size());
  const int32_t value = Temp(stack_.size() + 1);
  if (op == kStorePlain) {
    EmitCopy(value, Converted(source, false, scratch));
  } else {
    if (source.real && !RealOperator(op)) return false;
    // The write right after takes the member this read found (sub 1).
    Emit(tierHashMemberRead, 1, value, destination.array, destination.value);
    function_->ops.back().target = destination.member;
    if (!source.real) {
      EmitOperation(op, value, value, source);
    } else {
      const int32_t wide = Temp(stack_.size() + 2);
      Emit(tierToReal, 0, wide, value, 0);
      EmitRealOperation(op, wide, wide, source);
      Emit(tierToInteger, 0, value, wide, 0);
    }
  }
  Emit(tierHashMemberWrite, op == kStorePlain ? 0 : 1, value, destination.array, destination.value);
  function_->ops.back().target = destination.member;
  return true;
}

bool QVTFunctionTier::Translator::StoreStructureElement(uint8_t op) {
  const Entry source = stack_.back();
  if (op != kStorePlain || (source.array < 0 && !IsHashVariable(source))) return false;
  const Entry& element = stack_[stack_.size() - 2];
  Emit(tierElementTakeStructure, 0, source.value, element.array, element.value);
  stack_.pop_back();
  return true;
}

bool QVTFunctionTier::Translator::IsHashVariable(const Entry& e) const {
  if (e.kind != Entry::objectRef || e.array >= 0 || e.value < 0 || e.value >= kMemberBase) return false;
  const Variable* v = VariableAt(e.value);
  return v != nullptr && v->kind == Variable::object && v->type == qvtObjectHash;
}

bool QVTFunctionTier::Translator::AssignHash(uint8_t op, const Entry& source) {
  // Addition is the one operator a Hash takes: any other is the general path's error to report.
  if (op != kStorePlain && op != qvtOperatorAdd) return false;
  Emit(tierHashAssign, op, source.value, stack_.back().value, 0);
  return true;
}

bool QVTFunctionTier::Translator::NestedStructureCall(const QVTDecodedInstruction& in) {
  // The member's path from the variable's structure, found just before the call; the callee typed
  // by a structure made as the member's construction tells.
  const size_t depth = stack_.size() - size_t(in.value);
  const Entry self = stack_[depth];
  if (self.nested == nullptr || self.value < 0 || self.value >= kMemberBase) return false;
  MemberPath path;
  if (self.path >= 0)
    path.names = function_->paths[size_t(self.path)].names;
  else
    path.names.push_back(function_->texts[size_t(self.member)]);
  path.at.assign(path.names.size(), 0);
  calledPath_ = path.names;
  function_->paths.push_back(std::move(path));
  const int32_t index = int32_t(function_->paths.size() - 1);
  const size_t find = function_->ops.size();
  Emit(tierNestedFind, 0, 0, self.value, 0);
  function_->ops.back().target = index;
  if (!CallOnStructure(in, depth, *self.nested, tierNestedCall, self.value)) return false;
  // (Arguments made ready by the call come before it: the look-up goes right before the call.)
  Op found = function_->ops[find];
  function_->ops.erase(function_->ops.begin() + std::ptrdiff_t(find));
  function_->ops.insert(function_->ops.end() - 1, found);
  return true;
}

bool QVTFunctionTier::Translator::NestedStructureMember(Construction::Declared& member) {
  // A structure that no class or plug-in answers for, whose constructor only declares members
  // (such ones too, a few deep).
  constexpr uint32_t kMostNesting = 4;
  if (member.type != qvtObjectOther || constructorNesting_ >= kMostNesting ||
      !m_->MakesStructureAlone(member.typeName.c_str()))
    return false;
  const std::u16string constructorName = member.typeName + u"::" + member.typeName;
  const QVTFunctionEntry* entry = m_->image->functionTable.Find(constructorName.data(), uint32_t(constructorName.size()));
  if (entry == nullptr || entry->address == nullptr) return false;
  auto made = std::make_unique<Construction>();
  made->typeName = member.typeName;
  ++constructorNesting_;
  const bool read = ReadConstructor(*entry->address, made.get());
  --constructorNesting_;
  if (!read) return false;
  member.nested = std::move(made);
  return true;
}

bool QVTFunctionTier::Translator::StructureMember(const std::u16string& name, int32_t construction) {
  // A member that the variable's construction declares a structure: nothing is looked up until
  // one of its own members is named.
  if (construction < 0 || size_t(construction) >= function_->constructions.size()) return false;
  for (const Construction::Declared& member : function_->constructions[size_t(construction)].members) {
    if (member.name != name) continue;
    if (member.type == qvtObjectArray) {
      Entry& e = stack_.back();
      e = {Entry::arrayMember, e.value};
      e.member = MemberName(name);
      return true;
    }
    if (member.nested == nullptr) return false;
    Entry& e = stack_.back();
    e = {Entry::structureMember, e.value};
    e.since = int32_t(function_->ops.size());
    e.member = MemberName(name);
    e.nested = member.nested.get();
    return true;
  }
  return false;
}

bool QVTFunctionTier::Translator::ElementStructureMember(const Construction::Declared& member) {
  // The index stays in the entry's own temporary while the member is reached through it.
  const size_t depth = stack_.size() - 1;
  Entry& e = stack_.back();
  if (e.value != Temp(depth)) Emit(tierMove, 0, Temp(depth), e.value, 0);
  Entry reached{member.type == qvtObjectArray ? Entry::arrayMember : Entry::structureMember, Temp(depth), e.array};
  reached.member = MemberName(member.name);
  reached.nested = member.nested.get();
  reached.since = int32_t(function_->ops.size());
  e = reached;
  return true;
}

const QVTFunctionTier::Construction::Declared* QVTFunctionTier::Translator::BasePartDeclaring(
    const Construction& construction, const std::u16string& name) {
  const Construction::Declared* base = nullptr;
  for (const Construction::Declared& member : construction.members) {
    if (member.name == name) return nullptr;
    if (member.name == u"parent") base = &member;
  }
  if (base == nullptr || base->nested == nullptr) return nullptr;
  for (const Construction::Declared& member : base->nested->members)
    if (member.name == name) return base;
  return nullptr;
}

bool QVTFunctionTier::Translator::InheritedMember(const QVTDecodedInstruction& in, const std::u16string& name,
                                                  int32_t construction) {
  if (construction < 0 || size_t(construction) >= function_->constructions.size()) return false;
  uint32_t hops = 0;
  return BasePartsDeclaring(function_->constructions[size_t(construction)], name, &hops) != nullptr &&
         StructureMember(u"parent", construction) && DeeperBaseParts(hops) && MemberOfMember(in);
}

const QVTFunctionTier::Construction::Declared* QVTFunctionTier::Translator::BasePartsDeclaring(
    const Construction& construction, const std::u16string& name, uint32_t* hops) {
  // As the structure's own look-up goes: its own members, then its base part's look-up.
  const Construction::Declared* first = nullptr;
  const Construction* at = &construction;
  for (uint32_t level = 0; level <= kMaxNesting; ++level) {
    const Construction::Declared* base = nullptr;
    for (const Construction::Declared& member : at->members) {
      if (member.name == name) {
        *hops = level;
        return level != 0 ? first : nullptr;
      }
      if (member.name == u"parent") base = &member;
    }
    if (base == nullptr || base->nested == nullptr) return nullptr;
    if (first == nullptr) first = base;
    at = base->nested.get();
  }
  return nullptr;
}

bool QVTFunctionTier::Translator::DeeperBaseParts(uint32_t hops) {
  for (uint32_t i = 1; i < hops; ++i)
    if (stack_.back().kind != Entry::structureMember || !NamedMemberOfMember(u"parent")) return false;
  return true;
}

bool QVTFunctionTier::Translator::MemberOfMember(const QVTDecodedInstruction& in) {
  // An Integer, Real or String member that the structure member's construction declares, by its
  // inline name; or a structure member of it, reached the same way by its own members' names.
  if (in.first != keyString) return false;
  if (in.text.constant && (in.text.constantString == nullptr || in.text.constantString->header.type != qvtObjectString))
    return false;
  return NamedMemberOfMember(TextUnits(in.text));
}

bool QVTFunctionTier::Translator::NamedMemberOfMember(const std::u16string& name) {
  Entry& e = stack_.back();
  for (const Construction::Declared& member : e.nested->members) {
    if (member.name != name) continue;
    const bool structure = member.nested != nullptr;
    if (!structure && member.type != qvtObjectInteger && member.type != qvtObjectReal && member.type != qvtObjectString)
      return false;
    MemberPath path;
    if (e.path >= 0)
      path.names = function_->paths[size_t(e.path)].names;
    else
      path.names.push_back(function_->texts[size_t(e.member)]);
    path.names.push_back(name);
    path.at.assign(path.names.size(), 0);
    function_->paths.push_back(std::move(path));
    const int32_t index = int32_t(function_->paths.size() - 1);
    if (structure) {
      e.nested = member.nested.get();
      e.path = index;
      return true;
    }
    Entry reached = Value(Entry::nestedMember, e.value, member.type == qvtObjectReal);
    reached.str = member.type == qvtObjectString;
    reached.array = e.array;
    reached.member = index;
    e = reached;
    return true;
  }
  return false;
}

void QVTFunctionTier::Translator::EmitNestedMember(bool write, const Entry& member, int32_t d) {
  const uint8_t sub = member.str ? 2 : member.real ? 1 : 0;
  if (member.array >= 0)
    Emit(write ? tierElementNestedWrite : tierElementNestedRead, sub, d, member.array, member.value);
  else
    Emit(write ? tierNestedMemberWrite : tierNestedMemberRead, sub, d, member.value, 0);
  function_->ops.back().target = member.member;
  if (member.str) function_->usesTexts = true;
}

void QVTFunctionTier::Translator::SettleNestedMember(Entry& e, size_t depth) {
  EmitNestedMember(false, e, Temp(depth));
  e = e.str ? Text(Entry::temp, Temp(depth)) : Value(Entry::temp, Temp(depth), e.real);
}

bool QVTFunctionTier::Translator::StoreNestedMember(uint8_t op, const Entry& source) {
  const Entry destination = stack_.back();
  if (!destination.str && op != kStorePlain && op > qvtOperatorLogicalOr) return false;
  return StoreWorkedOut(
      op, source, [&](int32_t d) { EmitNestedMember(false, destination, d); },
      [&](bool, int32_t d) { EmitNestedMember(true, destination, d); });
}

bool QVTFunctionTier::Translator::SettleOtherStructuresMembers(const QVTDecodedInstruction& in) {
  if (in.first != callMember || in.value < int32_t(kObjectAlone) || stack_.size() < size_t(in.value)) return true;
  const size_t depth = stack_.size() - size_t(in.value);
  const Entry called = stack_[depth];
  // A structure variable (its slot), or an element of an Array of structures (the Array's slot).
  // Parameters may be bound to one structure (or Array) together: none of them is told apart.
  const int32_t parameters = function_->parameters;
  const bool variable = called.kind == Entry::objectRef && called.array >= 0 && called.value >= parameters;
  const bool element = called.kind == Entry::elementRef && called.array >= parameters &&
                       called.array < kMemberBase && StructureElements(called.array) != nullptr;
  if (!variable && !element) return true;
  for (size_t i = 0; i < depth; ++i) {
    const Entry& e = stack_[i];
    if (e.kind != Entry::nestedMember || (e.array < 0 ? e.value : e.array) < parameters) continue;
    // Another variable's structure, an element of another Array, an element beside a variable:
    // each its own object.
    const bool other = e.array < 0 ? (!variable || e.value != called.value) : (variable || e.array != called.array);
    if (other && !Settle(i)) return false;
  }
  return true;
}

bool QVTFunctionTier::Translator::SettleMemberArguments(const QVTDecodedInstruction& in) {
  if (in.first != callMember || in.value <= int32_t(kObjectAlone) || stack_.size() < size_t(in.value)) return true;
  const size_t depth = stack_.size() - size_t(in.value);
  const Entry& called = stack_[depth];
  const bool structure = called.kind == Entry::thisRef || (called.kind == Entry::objectRef && called.array >= 0) ||
                         (called.kind == Entry::elementRef && StructureElements(called.array) != nullptr);
  if (!structure) return true;
  for (size_t i = depth + 1; i < stack_.size(); ++i)
    if ((stack_[i].kind == Entry::nestedMember || stack_[i].kind == Entry::arrayMemberElement ||
         stack_[i].kind == Entry::thisElementMember) &&
        !Settle(i))
      return false;
  return true;
}

bool QVTFunctionTier::Translator::NestedMembersClear(const QVTDecodedInstruction& in) const {
  // Methods of Arrays, numbers and texts reach no structure.
  if (in.first != callMember || in.value < int32_t(kObjectAlone) || stack_.size() < size_t(in.value)) return true;
  const Entry& called = stack_[stack_.size() - size_t(in.value)];
  const Entry::Kind receiver = called.kind;
  if (receiver == Entry::arrayRef || receiver == Entry::arrayMember || receiver <= Entry::temp) return true;
  // A String member's methods are its text's, read first.
  if (receiver == Entry::nestedMember && called.str && in.value == int32_t(kObjectAlone)) return true;
  // A structure member called on is found at the call (NestedStructureCall); no other member waits.
  const bool nestedReceiver = receiver == Entry::structureMember && called.array < 0;
  for (const Entry& e : stack_)
    if ((e.kind == Entry::structureMember && !(nestedReceiver && &e == &called)) ||
        (e.kind == Entry::nestedMember && !WaitsAcrossCall(e)) ||
        e.kind == Entry::arrayMember || e.kind == Entry::arrayMemberElement || e.kind == Entry::thisElementMember)
      return false;
  return true;
}

bool QVTFunctionTier::Translator::WaitsAcrossCall(const Entry& e) const {
  // A member a call returned or a member of a structure member, of a structure variable (or
  // "this") or of an element of the function's own Array, waits for its use across a member call
  // as the Reference the general path holds does: a call stores into the member object (a whole
  // structure stored moves into each member object), never replaces it, and the path from the
  // same object, or the same element (which nothing the call reaches moves), finds that object
  // again.
  if (e.array >= 0 && (e.array < function_->parameters || e.array >= kMemberBase)) return false;
  // (An element's Array handed to the call might have its elements moved there.)
  if (e.array >= 0)
    for (const Entry& other : stack_)
      if (other.kind == Entry::arrayRef && other.value == e.array) return false;
  return true;
}

bool QVTFunctionTier::Translator::AssignArray(const Entry& source) {
  // Both Arrays the function's own (no parameter's nor global's), their elements of one kind: what
  // one of them was told gives the other's where nothing told it yet.
  const int32_t to = stack_.back().value;
  const Variable* destination = VariableAt(to);
  const Variable* from = VariableAt(source.value);
  if (destination == nullptr || from == nullptr || destination->kind != Variable::arrayOf ||
      from->kind != Variable::arrayOf || destination->array < 0 || from->array < 0 || to >= kGlobalArrayBase ||
      source.value >= kGlobalArrayBase)
    return false;
  if (destination == from) return true;
  Elements& a = elements_[destination->array];
  Elements& b = elements_[from->array];
  if (a.kind == elementUnknown && b.kind == elementUnknown) {
    // Told perhaps by an append further on: a translation that knows the types from the start
    // takes the Store.
    learnt_ = true;
    return false;
  }
  if (a.kind == elementUnknown) a = b;
  if (b.kind == elementUnknown) b = a;
  if (a.kind != b.kind) {
    if (a.assumed || b.assumed) learnt_ = true;
    return false;
  }
  if (a.kind == elementHash) return false;
  if (a.kind == elementStructure) {
    std::u16string& typeTo = structureTypes_[destination->array];
    std::u16string& typeFrom = structureTypes_[from->array];
    if (typeTo.empty()) typeTo = typeFrom;
    if (typeFrom.empty()) typeFrom = typeTo;
    if (typeTo != typeFrom || SeveralStructureTypes(to) || SeveralStructureTypes(source.value)) return false;
  }
  // The copy made as the last of the run's Arrays, then taken by the destination.
  const int32_t copy = Temp(stack_.size());
  Emit(tierArrayCopy, a.kind, copy, source.value, 0);
  if (a.kind == elementText) function_->usesTexts = true;
  Emit(tierArrayTake, 0, 0, to, copy);
  return true;
}

bool QVTFunctionTier::Translator::AppendRow(uint8_t op, const Entry& source) {
  // The Array's elements are all Arrays of Integers, each appended as a copy of an Array variable
  // (whose elements no append told yet are taken to be Integers); the Reference stays on the stack.
  const int32_t rows = stack_.back().value;
  if (op != qvtOperatorAdd || source.value == rows) return false;
  Elements* outer = ElementsOf(rows);
  Elements* inner = ElementsOf(source.value);
  if (outer == nullptr || inner == nullptr) return false;
  if (outer->assumed && outer->kind != elementRows && outer->kind != elementRealRows &&
      outer->kind != elementTextRows && !IsParameterKey(VariableAt(rows)->array)) {
    // The function's own Array, taken for one of numbers by a number added into an element: its
    // elements are rows, and that Store appended to one.
    *outer = {inner->kind == elementReal   ? elementRealRows
              : inner->kind == elementText ? elementTextRows
                                           : elementRows,
              false};
    learnt_ = true;
    return false;
  }
  if (inner->kind == elementReal) return AppendRealRow(rows, source, outer);
  if (inner->kind == elementText) {
    // (Only the function's own Arrays hold rows of texts.)
    if (outer->kind == elementUnknown && !IsParameterKey(VariableAt(rows)->array)) *outer = {elementTextRows, false};
    if (outer->kind != elementTextRows) return false;
    Emit(tierTextRowsAppend, 0, 0, rows, source.value);
    function_->usesTexts = true;
    return true;
  }
  if (inner->kind == elementUnknown) *inner = {elementInteger, true};
  if (outer->kind == elementUnknown) *outer = {elementRows, false};
  if (inner->kind != elementInteger || outer->kind != elementRows) return false;
  Emit(tierRowsAppend, 0, 0, rows, source.value);
  return true;
}

bool QVTFunctionTier::Translator::IndexedElement(Entry::Kind kind) {
  // The outer place (a row's index, a Hash element's position) and the index are taken now;
  // whether they name an element, where the Reference is used.
  if (!Settle(stack_.size() - 1) || !IsValue(stack_.back()) || stack_.back().real) return false;
  const size_t depth = stack_.size() - 2;
  const int32_t key = Register(depth + 1);
  const Entry outer = stack_[depth];
  stack_.pop_back();
  Emit(tierRowsIndex, 0, Temp(depth), outer.value, key);
  stack_.back() = {kind, Temp(depth), outer.array};
  return true;
}

void QVTFunctionTier::Translator::SettleRowElement(Entry& e, size_t depth) {
  if (IsTextRows(e.array)) {
    Emit(tierTextRowsGet, 0, Temp(depth), e.array, e.value);
    function_->usesTexts = true;
    e = Text(Entry::temp, Temp(depth));
    return;
  }
  if (IsRealRows(e.array)) {
    Emit(tierRealRowsGet, 0, Temp(depth), e.array, e.value);
    e = Value(Entry::temp, Temp(depth), true);
    return;
  }
  Emit(tierRowsGet, 0, Temp(depth), e.array, e.value);
  e = Value(Entry::temp, Temp(depth), false);
}

template <typename Access>
bool QVTFunctionTier::Translator::StoreIntegerElement(uint8_t op, const Entry& source, Access access) {
  // As an Integer element takes the Store: its Operate, then its Move of the result.
  if (!IsValue(source) || (op != kStorePlain && op > qvtOperatorLogicalOr)) return false;
  const int32_t scratch = Temp(stack_.size());
  const int32_t value = Temp(stack_.size() + 1);
  if (op == kStorePlain) {
    Entry converted = Converted(source, false, scratch);
    if (converted.kind == Entry::imm) {
      EmitCopy(scratch, converted);
      converted = Value(Entry::temp, scratch, false);
    }
    access(ElementAccess::storeSource, converted.value);
    return true;
  }
  access(ElementAccess::read, value);
  if (!source.real) {
    EmitOperation(op, value, value, source);
  } else {
    if (!RealOperator(op)) return false;
    const int32_t wide = Temp(stack_.size() + 2);
    Emit(tierToReal, 0, wide, value, 0);
    EmitRealOperation(op, wide, wide, source);
    Emit(tierToInteger, 0, value, wide, 0);
  }
  access(ElementAccess::storeResult, value);
  return true;
}

bool QVTFunctionTier::Translator::StoreRowElement(uint8_t op, const Entry& source) {
  const Entry destination = stack_.back();
  if (IsRealRows(destination.array)) return StoreRealRowElement(op, source);
  if (IsTextRows(destination.array)) return StoreTextRowElement(op, source);
  return StoreIntegerElement(op, source, [&](ElementAccess access, int32_t r) {
    if (access == ElementAccess::read)
      Emit(tierRowsGet, 0, r, destination.array, destination.value);
    else
      Emit(tierRowsStore, access == ElementAccess::storeSource && !source.real ? 1 : 0, r, destination.array,
           destination.value);
  });
}

bool QVTFunctionTier::Translator::StoreTextRowElement(uint8_t op, const Entry& source) {
  // As a text element takes the Store: its Move of a text, or of a number's text; an addition of a
  // text appended to the element's.
  const Entry destination = stack_.back();
  if (!IsValue(source) && !IsText(source)) return false;
  const int32_t scratch = Temp(stack_.size());
  const int32_t value = Temp(stack_.size() + 1);
  function_->usesTexts = true;
  if (op == kStorePlain) {
    int32_t from = scratch;
    if (source.str)
      from = TextRegister(source, scratch);
    else
      EmitTextOf(scratch, source);
    // Past the end the source itself becomes the element: a text stays one.
    Emit(tierTextRowsStore, source.str ? 1 : 0, from, destination.array, destination.value);
    return true;
  }
  if (op != qvtOperatorAdd || !source.str) return false;
  const int32_t from = TextRegister(source, scratch);
  Emit(tierTextRowsGet, 0, value, destination.array, destination.value);
  Emit(tierTextAppend, 0, value, value, from);
  Emit(tierTextRowsStore, 0, value, destination.array, destination.value);
  return true;
}

bool QVTFunctionTier::Translator::AppendRealRow(int32_t rows, const Entry& source, Elements* outer) {
  if (outer->kind == elementUnknown) *outer = {elementRealRows, false};
  if (outer->kind != elementRealRows) return false;
  Emit(tierRealRowsAppend, 0, 0, rows, source.value);
  return true;
}

bool QVTFunctionTier::Translator::AppendToRow(const Entry& source) {
  // An Integer added to a row of Integers (a Real to one of Reals) is appended, as the row's
  // Operate takes it: stored at the index of the row's length. The other type would make the row
  // one of both, which the rows' ops do not hold. The row's Reference stays on the stack.
  const Entry destination = stack_.back();
  const bool real = IsRealRows(destination.array);
  const int32_t scratch = Temp(stack_.size());
  const int32_t index = Temp(stack_.size() + 1);
  if (IsTextRows(destination.array)) {
    // A text to a row of texts (a number would make the row one of both).
    if (!IsText(source)) return false;
    const int32_t from = TextRegister(source, scratch);
    Emit(tierTextRowsLength, 0, index, destination.array, destination.value);
    Emit(tierRowsIndex, 0, index, destination.value, index);
    Emit(tierTextRowsStore, 1, from, destination.array, index);
    function_->usesTexts = true;
    return true;
  }
  if (!IsValue(source) || source.real != real) return false;
  int32_t from = source.value;
  if (source.kind == Entry::imm) {
    EmitCopy(scratch, source);
    from = scratch;
  }
  Emit(real ? tierRealRowsLength : tierRowsLength, 0, index, destination.array, destination.value);
  Emit(tierRowsIndex, 0, index, destination.value, index);
  Emit(real ? tierRealRowsStore : tierRowsStore, 1, from, destination.array, index);
  return true;
}

bool QVTFunctionTier::Translator::RowRemove(const QVTDecodedInstruction& in) {
  // (By a name NamesArrayRemove takes) on a row of one of the function's own Arrays or of a
  // parameter's: Remove with an index and perhaps a count, Swap with two indices, Insert with an
  // index and a number of the row's type, IsEmpty with an index.
  if (ReturnOtherThanValueAt(m_->image->code, m_->image->codeSize, in.next)) return false;
  const uint32_t count = uint32_t(in.value) - kObjectAlone;
  const int32_t method = FindMethodName(g_ArrayMethodNameTable, TextUnits(in.text).c_str());
  const bool insert = method == ArrayHandlerPlace(u"Insert");
  if (method == ArrayHandlerPlace(u"Remove") ? count < 1 || count > 2
      : method == ArrayHandlerPlace(u"IsEmpty") ? count != 1
                                                : count != 2)
    return false;
  const size_t depth = stack_.size() - size_t(in.value);
  const Entry row = stack_[depth];
  const Variable* variable = VariableAt(row.array);
  if (variable == nullptr || variable->kind != Variable::arrayOf ||
      (variable->array < 0 && !IsParameterKey(variable->array)))
    return false;
  // A parameter's rows are its caller's (handed over within a run): the caller keeps no binding to
  // an element of them across the call, whose slots move.
  if (IsParameterKey(variable->array) && method != ArrayHandlerPlace(u"IsEmpty"))
    function_->reshapedParameters |= 1u << uint32_t(ParameterKey(0) - variable->array);
  // What the stack holds below is read after the call: no element of any Array, no Reference; and
  // no Reference variable stays bound to a row or to an element of one, whose slots move.
  // (IsEmpty moves nothing.)
  const bool moves = method != ArrayHandlerPlace(u"IsEmpty");
  for (size_t i = 0; moves && i < depth; ++i)
    if (!IsValue(stack_[i]) && !IsText(stack_[i])) return false;
  for (const auto& scope : scopes_)
    for (const Variable& v : scope)
      if (moves && (v.kind == Variable::element || v.kind == Variable::rowElement) && v.array == row.array)
        return false;
  // The indices and the count are Integers; Insert's value is of the row's type (one of the other
  // type would make the row one of both, the general path's): a row of texts takes a text.
  const bool real = IsRealRows(row.array);
  const bool texts = IsTextRows(row.array);
  for (size_t i = depth + 1; i < stack_.size(); ++i) {
    if (!Settle(i)) return false;
    if (insert && i == depth + 2 && texts ? !IsText(stack_[i])
                                          : !IsValue(stack_[i]) || stack_[i].real != (insert && i == depth + 2 && real))
      return false;
  }
  for (size_t i = depth + 1; i < stack_.size(); ++i) Materialize(i);
  if (row.value != Temp(depth)) Emit(tierMove, 0, Temp(depth), row.value, 0);
  Emit(tierRowsRemove, real ? 1 : IsTextRows(row.array) ? 2 : 0, Temp(depth), row.array, Temp(depth + 1));
  function_->ops.back().target = int32_t(count) | method << 8;
  stack_.resize(depth);
  stack_.push_back({Entry::temp, Temp(depth)});
  return true;
}

bool QVTFunctionTier::Translator::StoreRealRowElement(uint8_t op, const Entry& source) {
  // As a Real element takes the Store: its Move of the source made a Real, or its Operate, then
  // its Move of the result.
  const Entry destination = stack_.back();
  if (!IsValue(source) || (op != kStorePlain && op > qvtOperatorLogicalOr)) return false;
  const int32_t scratch = Temp(stack_.size());
  const int32_t value = Temp(stack_.size() + 1);
  if (op == kStorePlain) {
    Entry converted = Converted(source, true, scratch);
    if (converted.kind == Entry::imm) {
      EmitCopy(scratch, converted);
      converted = Value(Entry::temp, scratch, true);
    }
    Emit(tierRealRowsStore, source.real ? 1 : 0, converted.value, destination.array, destination.value);
    return true;
  }
  if (!RealOperator(op)) return false;
  Emit(tierRealRowsGet, 0, value, destination.array, destination.value);
  EmitRealOperation(op, value, value, Converted(source, true, scratch));
  Emit(tierRealRowsStore, 0, value, destination.array, destination.value);
  return true;
}

bool QVTFunctionTier::Translator::RowLength(const QVTDecodedInstruction& in) {
  // By a name that the Reference's own methods do not take and that Array's table gives as GetLength.
  if (ReturnOtherThanValueAt(m_->image->code, m_->image->codeSize, in.next)) return false;
  const std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0 ||
      !IsArrayGetLength(FindMethodName(g_ArrayMethodNameTable, name.c_str())))
    return false;
  const size_t depth = stack_.size() - 1;
  Emit(IsRealRows(stack_.back().array)   ? tierRealRowsLength
       : IsTextRows(stack_.back().array) ? tierTextRowsLength
                                         : tierRowsLength,
       0, Temp(depth), stack_.back().array,
       stack_.back().value);
  stack_.back() = {Entry::temp, Temp(depth)};
  return true;
}

bool QVTFunctionTier::Translator::AppendHash(const Entry& source) {
  // Through the Reference to a Hash variable of the run: the Array's own copy of it. The Array's
  // Reference stays on the stack.
  const int32_t array = stack_.back().value;
  Elements* elements = ElementsOf(array);
  if (elements == nullptr || source.value >= kMemberBase) return false;
  if (elements->kind == elementUnknown) *elements = {elementHash, false};
  if (elements->kind != elementHash) {
    if (elements->assumed) {
      *elements = {elementHash, false};
      learnt_ = true;
    }
    return false;
  }
  Emit(tierArrayAppendHash, 0, 0, array, source.value);
  return true;
}

bool QVTFunctionTier::Translator::RowHash(size_t depth) {
  // The element's index stays in its register; the Hash is found by it at each op that uses it.
  Entry& e = stack_[depth];
  if (e.array < 0 || e.array >= kMemberBase) return false;
  // A For-each variable's index is copied: the register comes to hold the element's position too.
  if (e.value != Temp(depth)) {
    Emit(tierMove, 0, Temp(depth), e.value, 0);
    e.value = Temp(depth);
  }
  Emit(tierRowHashAt, 0, e.value, e.array, e.value);
  e = {Entry::objectRef, kRowBase + e.array, -1};
  return true;
}

bool QVTFunctionTier::Translator::AssignRowHash() {
  const Entry source = stack_.back();
  const Entry& element = stack_[stack_.size() - 2];
  const Variable* v = source.value < kMemberBase ? VariableAt(source.value) : nullptr;
  if (v == nullptr || v->kind != Variable::object || v->type != qvtObjectHash || source.array >= 0 ||
      element.array < 0 || element.array >= kMemberBase)
    return false;
  Emit(tierRowHashAssign, 0, source.value, element.array, element.value);
  stack_.pop_back();
  return true;
}

bool QVTFunctionTier::Translator::ThisArrayMember(bool copy, int32_t slot, const std::u16string& name) {
  // An Operate on the Array itself (a copy before it) is the general path's.
  if (copy) return false;
  Entry e{Entry::arrayMember, slot, kThisArrayMember};
  e.member = MemberName(name);
  stack_.push_back(e);
  return true;
}

uint8_t QVTFunctionTier::Translator::MemberElements(const std::u16string& name) const {
  const QVTStructure* self = tier_->typing_;
  const int32_t at = self != nullptr ? self->FindMember(name.data(), uint32_t(name.size())) : -1;
  const QVTTagElement* member = at >= 0 ? self->members.GetAt(uint32_t(at)) : nullptr;
  if (member == nullptr || !PlainMemberArray(member->object)) return elementInteger;
  const QVTElementArray& elements = static_cast<const QVTArray*>(member->object)->elements;
  if (elements.GetSize() == 0) return elementUnknown;
  const void* slot = elements.SlotAt(0);
  if (slot == nullptr) return elementInteger;
  if (QVTElementArray::IsInlineSlot(slot)) {
    if (QVTElementArray::IsRealSlot(slot)) return elementReal;
    return QVTElementArray::IsTextSlot(slot) ? elementText : elementInteger;
  }
  const QVTObject* first = static_cast<const QVTObject*>(slot);
  if (typeid(*first) == typeid(QVTReal)) return elementReal;
  if (typeid(*first) == typeid(QVTStructure) && first->header.replacement == nullptr &&
      first->header.pluginRecord == nullptr)
    return elementStructure;
  return typeid(*first) == typeid(QVTString) ? elementText : elementInteger;
}

bool QVTFunctionTier::Translator::ThisElementMember(const QVTDecodedInstruction& in) {
  // Typed by the member of that name of the Array's first structure in the structure being called.
  const Entry element = stack_.back();
  const QVTStructure* self = tier_->typing_;
  if (in.first != keyString || self == nullptr) return false;
  if (in.text.constant && (in.text.constantString == nullptr || in.text.constantString->header.type != qvtObjectString))
    return false;
  const std::u16string name = TextUnits(in.text);
  if (!PlainName(name)) return false;
  const std::u16string& arrayName = function_->texts[size_t(element.member)];
  const int32_t at = self->FindMember(arrayName.data(), uint32_t(arrayName.size()));
  const QVTTagElement* record = at >= 0 ? self->members.GetAt(uint32_t(at)) : nullptr;
  if (record == nullptr || !PlainMemberArray(record->object)) return false;
  const QVTElementArray& elements = static_cast<const QVTArray*>(record->object)->elements;
  const QVTObject* first = elements.GetSize() != 0 ? elements.ObjectAt(0) : nullptr;
  if (first == nullptr || typeid(*first) != typeid(QVTStructure)) return false;
  const QVTStructure& structure = *static_cast<const QVTStructure*>(first);
  const int32_t found = structure.FindMember(name.data(), uint32_t(name.size()));
  const QVTTagElement* member = found >= 0 ? structure.members.GetAt(uint32_t(found)) : nullptr;
  const QVTObject* value = member != nullptr ? member->object : nullptr;
  Entry e{Entry::thisElementMember, element.value, kThisArrayMember};
  if (PlainNumber(value, qvtObjectReal, true))
    e.real = true;
  else if (PlainNumber(value, qvtObjectString, true))
    e.str = true;
  else if (!PlainNumber(value, qvtObjectInteger, true))
    return false;
  if (e.str) function_->usesTexts = true;
  e.member = MemberName(name);
  stack_.back() = e;
  return true;
}

void QVTFunctionTier::Translator::EmitThisElementMember(bool write, const Entry& e, int32_t d) {
  Emit(write ? tierThisElementMemberWrite : tierThisElementMemberRead, e.str ? 2 : e.real ? 1 : 0, d, 0, e.value);
  function_->ops.back().target = e.member;
}

bool QVTFunctionTier::Translator::StoreThisElementMember(uint8_t op, const Entry& source) {
  const Entry destination = stack_.back();
  return StoreWorkedOut(
      op, source, [&](int32_t d) { EmitThisElementMember(false, destination, d); },
      [&](bool, int32_t d) { EmitThisElementMember(true, destination, d); });
}

bool QVTFunctionTier::Translator::ThisHashMember(bool copy, int32_t slot) {
  // An Operate on the Hash itself (a copy before it) is the general path's.
  if (copy) return false;
  function_->hashMembers = true;
  stack_.push_back({Entry::objectRef, slot, -1});
  return true;
}

bool QVTFunctionTier::Translator::ThisCall(const QVTDecodedInstruction& in) {
  const QVTStructure* self = tier_->typing_;
  if (self == nullptr) {
    tier_->untyped_ = true;
    return false;
  }
  if (ReturnOtherThanValueAt(m_->image->code, m_->image->codeSize, in.next)) return false;
  const std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0) return false;
  const std::u16string typeName(self->typeName.GetBuffer(), self->typeName.GetLength());
  const std::u16string full = typeName + u"::" + name;
  QVTFunctionEntry* entry = m_->image->functionTable.Find(full.data(), uint32_t(full.size()));
  if (entry == nullptr || entry->address == nullptr) return false;
  const int32_t callee = tier_->TranslateNested(*entry->address, nesting_ + 1);
  if (callee < 0) return false;
  const Function* called = tier_->functions_[size_t(callee)].get();
  const size_t depth = stack_.size() - size_t(in.value);
  const uint32_t count = uint32_t(in.value) - kObjectAlone;
  const uint8_t* code = m_->image->code;
  const bool statement = in.next < m_->image->codeSize && code[in.next] == opFreeObject;
  if (!called->member || (called->result == Function::resultNone && !statement) ||
      uint32_t(called->parameters) != count + 1 || called->members.size() > QVTMemberCallMemo::kMembers ||
      called->result == Function::resultArray)
    return false;
  if (!MemberCallArguments(*called, depth, false)) return false;
  // Values read of the members before the call keep what they read; the call may change them.
  for (size_t k = 0; k < function_->members.size(); ++k) BeforeWrite(kMemberBase + int32_t(k));
  stack_.resize(depth);
  ShareMembers(callee);
  Emit(tierThisCall, uint8_t(count), Temp(depth), MemberName(typeName), Temp(depth + 1));
  function_->ops.back().target = callee;
  function_->ops.back().holder = entry->address;
  if (called->returnsMember >= 0) {
    // The member the callee returns, as the caller's own register holds it once read again.
    const Function::Member& returned = called->members[size_t(called->returnsMember)];
    auto& members = function_->members;
    size_t k = 0;
    while (k < members.size() && (members[k].name != returned.name || members[k].outer != returned.outer ||
                                  members[k].hops != returned.hops))
      ++k;
    if (k == members.size()) {
      if (members.size() >= QVTMemberCallMemo::kMembers) return false;
      members.push_back(returned);
      members.back().stored = false;
    }
    if (members[k].kind == Member::text) {
      function_->usesTexts = true;
      stack_.push_back(Text(Entry::variable, kMemberBase + int32_t(k)));
    } else {
      stack_.push_back(Value(Entry::variable, kMemberBase + int32_t(k), members[k].kind == Member::real));
    }
    return true;
  }
  if (called->result == Function::resultNone)
    stack_.push_back({Entry::imm, 0});
  else if (called->result == Function::resultText)
    stack_.push_back(Text(Entry::temp, Temp(depth)));
  else
    stack_.push_back(Value(Entry::temp, Temp(depth), called->result == Function::resultReal));
  return true;
}

void QVTFunctionTier::Translator::ShareMembers(int32_t callee) {
  const Function* called = tier_->functions_[size_t(callee)].get();
  // A callee still being translated may name more members yet.
  if (called->state != Function::translated) return;
  for (const auto& shared : function_->sharedMembers)
    if (shared.first == callee) return;
  auto& members = function_->members;
  std::vector<uint8_t> map;
  for (const Function::Member& wanted : called->members) {
    size_t k = 0;
    while (k < members.size() &&
           (members[k].name != wanted.name || members[k].outer != wanted.outer || members[k].hops != wanted.hops))
      ++k;
    if (k == members.size()) {
      if (members.size() >= QVTMemberCallMemo::kMembers) return;
      members.push_back(wanted);
      members.back().stored = false;
    }
    if (members[k].kind != wanted.kind) return;
    // (A String member's register borrows its text.)
    if (wanted.kind == Member::text) function_->usesTexts = true;
    map.push_back(uint8_t(k));
  }
  function_->sharedMembers.emplace_back(callee, std::move(map));
}

bool QVTFunctionTier::Translator::ThisMemberOfMember(const QVTDecodedInstruction& in, const std::u16string& outer) {
  QVTDecodedInstruction next;
  const QVTStructure* self = tier_->typing_;
  if (self == nullptr || !m_->DecodeInstruction(in.next, &next) || next.opcode != opElementReference ||
      next.first != keyString)
    return false;
  if (next.text.constant && (next.text.constantString == nullptr || next.text.constantString->header.type != qvtObjectString))
    return false;
  const std::u16string name = TextUnits(next.text);
  if (!PlainName(name)) return false;
  const int32_t at = self->FindMember(outer.data(), uint32_t(outer.size()));
  const QVTTagElement* record = at >= 0 ? self->members.GetAt(uint32_t(at)) : nullptr;
  const QVTObject* held = record != nullptr ? record->object : nullptr;
  if (held == nullptr || typeid(*held) != typeid(QVTStructure)) return false;
  const QVTStructure& structure = *static_cast<const QVTStructure*>(held);
  const int32_t inner = structure.FindMember(name.data(), uint32_t(name.size()));
  const QVTTagElement* found = inner >= 0 ? structure.members.GetAt(uint32_t(inner)) : nullptr;
  const QVTObject* value = found != nullptr ? found->object : nullptr;
  // A Hash member of the member (this.b.counts) is reached as a Hash member of "this" is; an
  // Operate on the Hash itself (a copy before it) is the general path's.
  const bool hash = PlainMemberHash(value);
  if (hash && next.next < m_->image->codeSize && m_->image->code[next.next] == opOperate) return false;
  if (value == nullptr ||
      (!hash && value->header.type != qvtObjectInteger && value->header.type != qvtObjectReal))
    return false;
  const Member::Kind kind = hash ? Member::hash : value->header.type == qvtObjectReal ? Member::real : Member::integer;
  auto& members = function_->members;
  size_t k = 0;
  while (k < members.size() && (members[k].name != name || members[k].outer != outer)) ++k;
  if (k == members.size()) {
    members.push_back({name, false, kind});
    members.back().outer = outer;
  }
  next_ = next.next;
  if (members[k].kind == Member::hash) return ThisHashMember(false, kMemberBase + int32_t(k));
  // A Reference to the member, read where it is used.
  stack_.push_back(Value(Entry::variable, kMemberBase + int32_t(k), members[k].kind == Member::real));
  return true;
}

bool QVTFunctionTier::Translator::ArrayMemberElement() {
  // Both the structure's and the element's places are taken now; whether they name an element,
  // where the Reference is used.
  if (!Settle(stack_.size() - 1) || !IsValue(stack_.back()) || stack_.back().real) return false;
  const size_t depth = stack_.size() - 2;
  const int32_t key = Register(depth + 1);
  Entry member = stack_[depth];
  stack_.pop_back();
  Emit(tierRowsIndex, 0, Temp(depth), member.value, key);
  member.kind = Entry::arrayMemberElement;
  member.value = Temp(depth);
  stack_.back() = member;
  return true;
}

bool QVTFunctionTier::Translator::SettleArrayMemberElement(Entry& e, size_t depth) {
  const uint8_t elements = ArrayMemberElements(e);
  // (A structure element is reached only through its members.)
  if (elements == elementStructure) return false;
  if (elements == elementReal) {
    EmitOnArrayMember(tierMemberArrayRealGet, Temp(depth), e);
    e = Value(Entry::temp, Temp(depth), true);
    return true;
  }
  if (elements == elementText) {
    function_->usesTexts = true;
    EmitOnArrayMember(tierMemberArrayTextGet, Temp(depth), e);
    e = Text(Entry::temp, Temp(depth));
    return true;
  }
  EmitOnArrayMember(tierMemberArrayGet, Temp(depth), e);
  e = Value(Entry::temp, Temp(depth), false);
  return true;
}

bool QVTFunctionTier::Translator::StoreArrayMemberElement(uint8_t op, const Entry& source) {
  const Entry destination = stack_.back();
  const uint8_t elements = ArrayMemberElements(destination);
  if (elements == elementStructure) return false;
  if (elements == elementReal || elements == elementText) {
    // As the Real or String element takes the Store: its Move of the source, or its Operate and
    // then its Move of the result.
    stack_.back().real = elements == elementReal;
    stack_.back().str = elements == elementText;
    const bool real = elements == elementReal;
    const bool stored = StoreWorkedOut(
        op, source,
        [&](int32_t d) { EmitOnArrayMember(real ? tierMemberArrayRealGet : tierMemberArrayTextGet, d, destination); },
        [&](bool, int32_t d) { EmitOnArrayMember(real ? tierMemberArrayRealSet : tierMemberArrayTextSet, d, destination); });
    stack_.back().real = false;
    stack_.back().str = false;
    return stored;
  }
  return StoreIntegerElement(op, source, [&](ElementAccess access, int32_t r) {
    EmitOnArrayMember(access == ElementAccess::read ? tierMemberArrayGet : tierMemberArraySet, r, destination);
  });
}

bool QVTFunctionTier::Translator::AppendToArrayMember(uint8_t op, const Entry& source) {
  if (op == qvtOperatorAdd && source.kind == Entry::objectRef && source.array >= 0 &&
      size_t(source.array) < function_->constructions.size()) {
    // A structure of the run appended to an Array member of "this" holding structures (or none
    // yet); the member's Reference stays on the stack.
    Member* m = ThisArrayOf(stack_.back());
    if (m == nullptr) return false;
    if (m->elements == elementUnknown) m->elements = elementStructure;
    if (m->elements != elementStructure) return false;
    const std::u16string& typeName = function_->constructions[size_t(source.array)].typeName;
    if (m->appended == elementUnknown) {
      m->appended = elementStructure;
      m->appendedType = typeName;
    } else if (m->appendedType != typeName) {
      // Structures of several types: the callers type the Array by none of them.
      m->appended = elementInteger;
    }
    EmitOnArrayMember(tierMemberArrayStructureAppend, source.value, stack_.back());
    return true;
  }
  if (Member* m = ThisArrayOf(stack_.back()); m != nullptr && m->elements == elementUnknown && op == qvtOperatorAdd)
    m->elements = IsText(source) ? elementText : IsValue(source) && source.real ? elementReal : elementInteger;
  const uint8_t elements = ArrayMemberElements(stack_.back());
  if (Member* m = ThisArrayOf(stack_.back()); m != nullptr && op == qvtOperatorAdd)
    m->appended = m->appended == elementUnknown || m->appended == elements ? elements : uint8_t(elementInteger);
  if (op == qvtOperatorAdd && elements == elementReal && IsValue(source) && source.real) {
    // A Real appended to an Array member of Reals (an Integer would be an Integer element).
    const int32_t scratch = Temp(stack_.size());
    if (source.kind == Entry::imm) EmitCopy(scratch, source);
    EmitOnArrayMember(tierMemberArrayRealAppend, source.kind == Entry::imm ? scratch : source.value, stack_.back());
    return true;
  }
  if (op == qvtOperatorAdd && elements == elementText && IsText(source)) {
    function_->usesTexts = true;
    EmitOnArrayMember(tierMemberArrayTextAppend, TextRegister(source, Temp(stack_.size())), stack_.back());
    return true;
  }
  if (elements != elementInteger) return false;
  // An Integer appended, as the Array's Operate (or its slot of values) takes it; the member's
  // Reference stays on the stack.
  if (op != qvtOperatorAdd || !IsValue(source) || source.real) return false;
  const int32_t scratch = Temp(stack_.size());
  if (source.kind == Entry::imm) EmitCopy(scratch, source);
  EmitOnArrayMember(tierMemberArrayAppend, source.kind == Entry::imm ? scratch : source.value, stack_.back());
  return true;
}

bool QVTFunctionTier::Translator::ArrayMemberLength(const QVTDecodedInstruction& in) {
  // By a name that the Reference's own methods do not take and that Array's table gives as GetLength.
  if ((function_->member && stack_.back().array != kThisArrayMember) ||
      ReturnOtherThanValueAt(m_->image->code, m_->image->codeSize, in.next))
    return false;
  const std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0 ||
      !IsArrayGetLength(FindMethodName(g_ArrayMethodNameTable, name.c_str())))
    return false;
  const size_t depth = stack_.size() - 1;
  EmitOnArrayMember(tierMemberArrayLength, Temp(depth), stack_.back());
  stack_.back() = {Entry::temp, Temp(depth)};
  return true;
}

bool QVTFunctionTier::Translator::ArrayMemberMethod(const QVTDecodedInstruction& in) {
  if (ReturnOtherThanValueAt(m_->image->code, m_->image->codeSize, in.next)) return false;
  const size_t depth = stack_.size() - size_t(in.value);
  const Entry member = stack_[depth];
  if ((function_->member && member.array != kThisArrayMember) || member.member < 0 || member.member >= 0x100) return false;
  const std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0) return false;
  const int32_t method = FindMethodName(g_ArrayMethodNameTable, name.c_str());
  const uint32_t count = uint32_t(in.value) - kObjectAlone;
  const bool swap = method == ArrayHandlerPlace(u"Swap"), insert = method == ArrayHandlerPlace(u"Insert");
  const bool remove = method == ArrayHandlerPlace(u"Remove"), find = method == ArrayHandlerPlace(u"Find");
  const bool empty = method == ArrayHandlerPlace(u"IsEmpty");
  // The counts the handlers take (an argument missing or too many: the general path's error).
  if (!((swap && count == 2) || (insert && count == 2) || (remove && count <= 2) || (find && count >= 1 && count <= 2) ||
        (empty && count == 1)))
    return false;
  const bool moves = swap || insert || remove;
  if (moves && MemberElementBound()) return false;
  // Find and Insert take an element's value, Integers only here.
  if ((find || insert) && ArrayMemberElements(member) != elementInteger) return false;
  // What the stack holds below is read after the call: values only.
  for (size_t i = 0; i < depth; ++i)
    if (!IsValue(stack_[i]) && !IsText(stack_[i])) return false;
  for (size_t i = depth + 1; i < stack_.size(); ++i)
    if (!Settle(i) || !IsValue(stack_[i]) || stack_[i].real) return false;
  for (size_t i = depth + 1; i < stack_.size(); ++i) Materialize(i);
  EmitOnArrayMember(tierMemberArrayMethod, Temp(depth), member);
  function_->ops.back().target |= method << 8 | int32_t(count) << 16;
  if (moves) function_->movesMemberElements = true;
  stack_.resize(depth);
  stack_.push_back({Entry::temp, Temp(depth)});
  return true;
}

bool QVTFunctionTier::Translator::StoreArrayInHash(uint8_t op) {
  // The element's Reference stays on the stack, as a Store leaves it.
  const Entry literal = stack_.back();
  if (op != kStorePlain || (literal.array != elementUnknown && literal.array != elementInteger)) return false;
  const Entry& element = stack_[stack_.size() - 2];
  Emit(tierHashTakeArray, 0, literal.value, element.array, element.value);
  stack_.pop_back();
  return true;
}

bool QVTFunctionTier::Translator::BindHashArrayElement(uint8_t op) {
  // Bound once (a loop's variable is made again for each pass); the register takes both the Hash
  // element's position and the index.
  Variable& newest = scopes_.back().back();
  const Entry source = stack_.back();
  if (op != kStorePlain || newest.array >= 0 || (function_->member && newest.slot == 0)) return false;
  stack_.pop_back();
  newest.kind = source.kind == Entry::hashArrayElement ? Variable::hashElement : Variable::rowElement;
  newest.array = source.array;
  Emit(tierRealMove, 0, newest.slot, source.value, 0);
  return true;
}

bool QVTFunctionTier::Translator::BindArrayMemberElement(uint8_t op) {
  // Bound once (a loop's variable is made again for each pass).
  Variable& newest = scopes_.back().back();
  const Entry source = stack_.back();
  if (op != kStorePlain || (function_->member && newest.slot == 0) || source.member < 0) return false;
  stack_.pop_back();
  newest.kind = Variable::memberElement;
  newest.array = source.array;
  newest.site = source.member;
  Emit(tierRealMove, 0, newest.slot, source.value, 0);
  return true;
}

bool QVTFunctionTier::Translator::MemberElementBound() const {
  for (const auto& scope : scopes_)
    for (const Variable& v : scope)
      if (v.kind == Variable::memberElement) return true;
  return false;
}

bool QVTFunctionTier::Translator::CutsHashBinding(uint8_t code, uint8_t sub, int32_t a) const {
  // Plain stores into the Hash's elements, look-ups by text (which may add an element) and its
  // methods; a Store by an operator (an Integer appended to an element that holds an Array, among
  // them) works on the element where it is.
  if (code != tierHashTakeArray && code != tierHashMethod && code != tierHashMemberWrite &&
      code != tierElementTakeStructure && code != tierHashAssign && (code != tierHashElement || sub == 0) &&
      (code != tierHashStore || sub != kStorePlain))
    return false;
  for (const auto& scope : scopes_)
    for (const Variable& v : scope)
      if (v.kind == Variable::hashElement && v.array == a) return true;
  return false;
}

bool QVTFunctionTier::Translator::BindHashValue() {
  // Bound once (a loop's variable is made again for each pass); the register takes the position.
  // A row of an Array of Hashes is the general path's.
  Variable& newest = scopes_.back().back();
  const Entry source = stack_.back();
  if (source.array < 0 || source.array >= kMemberBase || (function_->member && newest.slot == 0)) return false;
  const Variable* hash = VariableAt(source.array);
  if (hash == nullptr || hash->kind != Variable::object || hash->type != qvtObjectHash) return false;
  stack_.pop_back();
  newest.kind = Variable::hashValue;
  newest.array = source.array;
  newest.site = source.site;
  Emit(tierMove, 0, newest.slot, source.value, 0);
  return true;
}

bool QVTFunctionTier::Translator::CutsHashValueBinding(uint8_t code, uint8_t sub, int32_t a) const {
  if (code != tierHashTakeArray && code != tierHashMethod && code != tierHashMemberWrite &&
      code != tierElementTakeStructure && code != tierHashAssign && (code != tierHashElement || sub == 0))
    return false;
  // GetLength only counts (a nested walk's test asks it at every pass); IsEmpty only looks up.
  if (code == tierHashMethod && sub == 0 && emittingMethod_ == FindMethodName(g_HashMethodNameTable, u"GetLength"))
    return false;
  if (code == tierHashMethod && sub == 1 && emittingMethod_ == FindMethodName(g_HashMethodNameTable, u"IsEmpty"))
    return false;
  for (const auto& scope : scopes_)
    for (const Variable& v : scope)
      if (v.kind == Variable::hashValue && v.array == a) return true;
  return false;
}

bool QVTFunctionTier::Translator::StoreHashArrayElement(uint8_t op, const Entry& source) {
  const Entry destination = stack_.back();
  return StoreIntegerElement(op, source, [&](ElementAccess access, int32_t r) {
    Emit(access == ElementAccess::read ? tierHashArrayGet : tierHashArraySet, 0, r, destination.array, destination.value);
  });
}

bool QVTFunctionTier::Translator::HashArrayLength(const QVTDecodedInstruction& in) {
  // GetLength by a name that the Reference's own methods do not take and that Array's, String's
  // and Hash's tables all give as GetLength.
  if (ReturnOtherThanValueAt(m_->image->code, m_->image->codeSize, in.next)) return false;
  const std::u16string name = TextUnits(in.text);
  if (!PlainName(name) || FindMethodName(g_ReferenceMethodNameTable, name.c_str()) >= 0 ||
      !IsArrayGetLength(FindMethodName(g_ArrayMethodNameTable, name.c_str())) ||
      !IsStringGetLength(FindMethodName(g_StringMethodNameTable, name.c_str())) ||
      FindMethodName(g_HashMethodNameTable, name.c_str()) != kHashMethodGetLength)
    return false;
  const size_t depth = stack_.size() - 1;
  Emit(tierHashArrayLength, 0, Temp(depth), stack_.back().array, stack_.back().value);
  stack_.back() = {Entry::temp, Temp(depth)};
  return true;
}

bool QVTFunctionTier::Translator::ReturnNothing(const QVTDecodedInstruction& in) {
  if (function_->result != Function::resultUnknown && function_->result != Function::resultNone) return false;
  function_->result = Function::resultNone;
  Emit(tierReturnNone, 0, 0, 0, 0);
  function_->ops.back().target = int32_t(in.next);
  stack_.clear();
  live_ = false;
  return true;
}

namespace {

// The ops that write no register but their d (r[d] or t[d]) and change no Hash's members but
// through the Reference's general code (which moves the tier's object stamp on), so that a text
// key and a Hash held in other registers stay what they were across them.
constexpr bool WritesItsOwnOnly(uint8_t code) {
  switch (code) {
    case tierGlobalHashKeep:
    case tierConst:
    case tierMove:
    case tierAdd:
    case tierSubtract:
    case tierAddI:
    case tierSubtractI:
    case tierOperate:
    case tierOperateI:
    case tierCompare:
    case tierCompareI:
    case tierUnary:
    case tierMultiplyI:
    case tierDivideI:
    case tierRemainderI:
    case tierRealConst:
    case tierRealOperate:
    case tierRealOperateI:
    case tierRealNegate:
    case tierRealMove:
    case tierToReal:
    case tierToInteger:
    case tierRealCompare:
    case tierRealCompareI:
    case tierTextConst:
    case tierTextClear:
    case tierTextMove:
    case tierTextAppend:
    case tierTextLength:
    case tierTextCompare:
    case tierTextCompareConstant:
    case tierTextOfInteger:
    case tierTextOfReal:
    case tierTextTake:
    case tierHashRead:
    case tierHashStore:
    case tierHashMemberRead:
    case tierHashMemberWrite:
    case tierHashTagName: return true;
    default: return false;
  }
}

// The ops that go on to the next op or to their target, writing no register.
constexpr bool OnlyBranches(uint8_t code) {
  return ConditionalBranch(code) || code == tierTextBranch || code == tierTextBranchConstant;
}

}  // namespace

namespace {

// Value ops that cannot fail (nor go to a handler) and touch no text: a text register that none of
// their registers names stays as it was across them.
constexpr bool QuietValueOp(uint8_t code) {
  switch (code) {
    case tierConst:
    case tierMove:
    case tierAdd:
    case tierSubtract:
    case tierAddI:
    case tierSubtractI:
    case tierMultiplyI:
    case tierDivideI:
    case tierRemainderI:
    case tierCompare:
    case tierCompareI:
    case tierRealConst:
    case tierRealMove:
    case tierToReal:
    case tierToInteger: return true;
    default: return false;
  }
}

}  // namespace

std::vector<uint8_t> QVTFunctionTier::Translator::Landings() const {
  const std::vector<Op>& ops = function_->ops;
  const size_t count = ops.size();
  std::vector<uint8_t> landing(count + 1, 0);
  auto land = [&](size_t at, int32_t offset) {
    const int64_t target = int64_t(at) + offset;
    if (target >= 0 && size_t(target) <= count) landing[size_t(target)] = 1;
  };
  for (int32_t at : steps_)
    if (at >= 0 && size_t(at) < count) land(size_t(at), ops[size_t(at)].target);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t code = ops[i].code;
    if (OnlyBranches(code) || code == tierJump || code == tierTryEnter) land(i, ops[i].target);
  }
  return landing;
}

void QVTFunctionTier::Translator::FoldTextStores() {
  std::vector<Op>& ops = function_->ops;
  const size_t count = ops.size();
  const std::vector<uint8_t> landing = Landings();
  // An op made needless: a Jump to the next op, which DropNeedlessJumps takes out.
  auto drop = [&](size_t i) {
    ops[i] = Op();
    ops[i].code = tierJump;
    ops[i].target = 1;
    steps_.push_back(int32_t(i));
  };
  // An Array's text read into a temporary that a variable takes at once: read into the variable.
  for (size_t i = 0; i + 2 < count; ++i) {
    Op& read = ops[i];
    const Op& take = ops[i + 1];
    if (read.code == tierArrayGetText && take.code == tierTextTake && take.a == read.d && landing[i + 1] == 0 &&
        take.d != read.a && take.d != read.b) {
      read.d = take.d;
      drop(i + 1);
    }
  }
  // A variable's text emptied (its declaration) and then replaced whole, on the straight way,
  // before anything could read it: the emptying is needless.
  for (size_t i = 0; i < count; ++i) {
    if (ops[i].code != tierTextClear) continue;
    const int32_t v = ops[i].d;
    for (size_t k = i + 1; k < count && landing[k] == 0; ++k) {
      const Op& op = ops[k];
      const bool replaces = op.d == v && op.a != v && op.b != v &&
                            (op.code == tierArrayGetText || op.code == tierTextTake || op.code == tierTextConst);
      if (replaces) {
        drop(i);
        break;
      }
      if (!QuietValueOp(op.code) || op.d == v || op.a == v || op.b == v) break;
    }
  }
}

void QVTFunctionTier::Translator::FoldRowLookUps() {
  std::vector<Op>& ops = function_->ops;
  const size_t count = ops.size();
  const std::vector<uint8_t> landing = Landings();
  // The row's op keeps its index beside itself in its register, which the look-up then names as
  // its element's (the row's Hash found there); a key in that register would be overwritten.
  for (size_t i = 0; i + 1 < count; ++i) {
    const Op& row = ops[i];
    Op& look = ops[i + 1];
    if (row.code != tierRowHashAt || row.d != row.b || look.code != tierHashElement || landing[i + 1] != 0 ||
        look.a != kRowBase + row.a || look.d != row.d || look.b == row.d)
      continue;
    look.code = tierRowHashElement;
    ops[i] = Op();
    ops[i].code = tierJump;
    ops[i].target = 1;
    steps_.push_back(int32_t(i));
  }
}

namespace {

// How far back FoldRowElementReads looks for the op that wrote an index's register.
constexpr size_t kFoldReach = 12;

// Ops that write their d alone, read nothing but their a and b (and a row read its target) and
// cannot go to a handler: the ops a folded index or Move may be taken across.
constexpr bool FoldsAcross(uint8_t code) {
  switch (code) {
    case tierRealOperate:
    case tierRealOperateI:
    case tierRealNegate:
    case tierRowsIndex:
    case tierRowsGet:
    case tierRealRowsGet:
    case tierRowsAt:
    case tierRealRowsAt: return true;
    default: return QuietValueOp(code);
  }
}

}  // namespace

void QVTFunctionTier::Translator::FoldRowElementReads() {
  std::vector<Op>& ops = function_->ops;
  const size_t count = ops.size();
  const std::vector<uint8_t> landing = Landings();
  std::vector<uint8_t> dropped(count, 0);
  auto drop = [&](size_t i) {
    ops[i] = Op();
    ops[i].code = tierJump;
    ops[i].target = 1;
    steps_.push_back(int32_t(i));
    dropped[i] = 1;
  };
  // The op of the code on the straight way before at that wrote register t, where every op
  // between writes its own register alone, none of them t or a register the found op read, and
  // none reads t; -1 where there is none.
  auto feeder = [&](size_t at, int32_t t, uint8_t code) -> int64_t {
    for (size_t k = at; k-- > 0 && at - k <= kFoldReach;) {
      if (landing[k + 1] != 0) return -1;
      if (dropped[k] != 0) continue;
      const Op& op = ops[k];
      if (op.d == t) {
        if (op.code != code) return -1;
        for (size_t m = k + 1; m < at; ++m)
          if (dropped[m] == 0 && (ops[m].d == op.a || ops[m].d == op.b)) return -1;
        return int64_t(k);
      }
      const bool rowRead = op.code == tierRowsAt || op.code == tierRealRowsAt;
      if (!FoldsAcross(op.code) || op.a == t || op.b == t || (rowRead && op.target == t)) return -1;
    }
    return -1;
  };
  // An index in the register op overwrites, moved there by a Move: read from where it was.
  auto takeMoved = [&](size_t at, int32_t& index, int32_t other) {
    Op& op = ops[at];
    if (index != op.d || other == op.d) return;
    const int64_t move = feeder(at, op.d, tierMove);
    if (move < 0) return;
    index = ops[size_t(move)].a;
    drop(size_t(move));
  };
  for (size_t i = 0; i < count; ++i) {
    Op& op = ops[i];
    if (op.code == tierRowsIndex) {
      takeMoved(i, op.a, op.b);
      takeMoved(i, op.b, op.a);
      continue;
    }
    // (The read overwrites the indices' register, so that nothing after it reads them there.)
    if ((op.code != tierRowsGet && op.code != tierRealRowsGet) || op.b != op.d) continue;
    const int64_t index = feeder(i, op.d, tierRowsIndex);
    if (index < 0) continue;
    op.code = op.code == tierRowsGet ? tierRowsAt : tierRealRowsAt;
    op.b = ops[size_t(index)].a;
    op.target = ops[size_t(index)].b;
    drop(size_t(index));
    takeMoved(i, op.b, op.target);
    takeMoved(i, op.target, op.b);
  }
}

void QVTFunctionTier::Translator::FindRepeatedLookUps() {
  std::vector<Op>& ops = function_->ops;
  const size_t count = ops.size();
  // Where jumps and throws land: there the code may come from elsewhere.
  const std::vector<uint8_t> landing = Landings();
  // The last look-up by a text key on the straight way here (-1: none), its Hash's and key's
  // registers unwritten since.
  int64_t last = -1;
  int32_t hash = 0, key = 0;
  for (size_t i = 0; i < count; ++i) {
    Op& op = ops[i];
    if (landing[i] != 0) last = -1;
    // (Only keys held in registers, texts or positions: the op's target names nothing else then.)
    if (op.code == tierHashElement && (op.sub == 1 || op.sub == 0) && op.a >= 0 && op.target == 0) {
      if (last >= 0 && op.a == hash && op.b == key && op.sub == ops[size_t(last)].sub) {
        op.code = tierHashElementAgain;
        op.target = int32_t(last - int64_t(i));
      } else {
        last = int64_t(i), hash = op.a, key = op.b;
      }
      if (op.d == hash || op.d == key) last = -1;
    } else if (WritesItsOwnOnly(op.code)) {
      if (op.d == hash || op.d == key) last = -1;
    } else if (!OnlyBranches(op.code)) {
      last = -1;
    }
  }
}

void QVTFunctionTier::Translator::JoinMemberReads() {
  // The read stays where it is, for a jump that lands on it; the joined entry steps over it.
  std::vector<Op>& ops = function_->ops;
  for (size_t i = 0; i + 1 < ops.size(); ++i) {
    Op& lookUp = ops[i];
    const Op& read = ops[i + 1];
    if (lookUp.code == tierHashElement && lookUp.sub != 0 && lookUp.a >= 0 && read.code == tierHashRead &&
        read.a == lookUp.a && read.b == lookUp.d && (read.sub == 0 || read.sub == 1))
      lookUp.entry = entryStructureMemberRead;
  }
}

void QVTFunctionTier::Translator::JoinElementReads() {
  // As JoinMemberReads: the read stays where it is, the joined entry steps over it.
  std::vector<Op>& ops = function_->ops;
  for (size_t i = 0; i + 1 < ops.size(); ++i) {
    Op& lookUp = ops[i];
    const Op& read = ops[i + 1];
    const bool row = lookUp.code == tierRowHashElement;
    if ((lookUp.code != tierHashElement && !row) || lookUp.entry != EntryOf(lookUp.code, lookUp.sub) ||
        lookUp.sub == 0 || read.code != tierHashRead || read.a != lookUp.a || read.b != lookUp.d)
      continue;
    lookUp.entry = row ? entryRowHashElementRead : entryHashElementRead;
  }
}

void QVTFunctionTier::Translator::JoinElementTextReads() {
  // As JoinMemberReads: the read stays where it is, for a jump that lands on the op after it.
  std::vector<Op>& ops = function_->ops;
  for (size_t i = 0; i + 1 < ops.size(); ++i) {
    Op& read = ops[i];
    const Op& next = ops[i + 1];
    if (read.code != tierElementMemberRead || read.sub != kLentMemberText || read.entry != entryGeneral ||
        next.a != read.d)
      continue;
    if (next.code == tierTextBranchConstant)
      read.entry = entryElementTextBranch;
    else if (next.code == tierTextLength)
      read.entry = entryElementTextLength;
    else if (next.code == tierTextCompare && next.b != read.d)
      read.entry = entryElementTextCompare;
    else if (next.code == tierTextBranch && next.b != read.d)
      read.entry = entryElementTextBranchOn;
  }
}

void QVTFunctionTier::Translator::JoinElementNumberReads() {
  // The op after the read stays where it is and is made by its own code, for a jump that lands on it.
  std::vector<Op>& ops = function_->ops;
  for (size_t i = 0; i < ops.size(); ++i) {
    Op& read = ops[i];
    if (read.code != tierElementMemberRead || read.sub > 1 || read.entry != entryGeneral) continue;
    read.entry = entryElementNumberRead;
    if (read.sub != 0 || i + 1 == ops.size()) continue;
    const Op& next = ops[i + 1];
    if (next.entry != EntryOf(next.code, next.sub) || (next.a != read.d && next.b != read.d)) continue;
    if (next.code == tierCompare)
      read.entry = entryElementReadCompare;
    else if (next.code == tierCompareI && next.a == read.d)
      read.entry = entryElementReadCompareI;
    else if (next.code == tierAdd)
      read.entry = entryElementReadAdd;
    else if (next.code == tierSubtract)
      read.entry = entryElementReadSubtract;
  }
}

void QVTFunctionTier::Translator::FoldElementMemberIndices() {
  std::vector<Op>& ops = function_->ops;
  const size_t count = ops.size();
  const std::vector<uint8_t> landing = Landings();
  for (size_t i = 1; i < count; ++i) {
    Op& read = ops[i];
    Op& move = ops[i - 1];
    // (The read writes the register the Move wrote, so that nothing after it reads the index there;
    // a String member's read writes the text of that register and leaves its number to no one.)
    const bool member = read.code == tierElementMemberRead &&
                        (read.sub == 0 || read.sub == 1 || read.sub == 2 || read.sub == kLentMemberText);
    if (!member || read.b != read.d || landing[i] != 0 || move.code != tierMove || move.d != read.b ||
        move.a == move.d || read.a == move.d)
      continue;
    read.b = move.a;
    move = Op();
    move.code = tierJump;
    move.target = 1;
    steps_.push_back(int32_t(i - 1));
  }
}

void QVTFunctionTier::Translator::JoinElementHashes() {
  // As JoinMemberReads: the tierMemberHash stays where it is, for a jump that lands on it; the
  // joined entry steps over it. A look-up that a global Hash's keep runs itself is left alone.
  std::vector<Op>& ops = function_->ops;
  size_t joined = 0;
  for (size_t i = 0; i + 1 < ops.size(); ++i)
    if (JoinsElementHash(ops, i)) ++joined;
  if (joined == 0) return;
  function_->heldElementHashes.assign(joined, HeldElementHash{});
  size_t k = 0;
  for (size_t i = 0; i + 1 < ops.size(); ++i) {
    if (!JoinsElementHash(ops, i)) continue;
    ops[i].entry = entryHeldElementHash;
    ops[i + 1].heldHash = &function_->heldElementHashes[k++];
  }
}

bool QVTFunctionTier::Translator::JoinsElementHash(const std::vector<Op>& ops, size_t i) {
  const Op& lookUp = ops[i];
  const Op& held = ops[i + 1];
  return lookUp.code == tierHashElement && lookUp.sub == 1 && lookUp.target > 0 && lookUp.a >= 0 &&
         lookUp.entry == EntryOf(lookUp.code, lookUp.sub) && (i == 0 || ops[i - 1].code != tierGlobalHashKeep) &&
         held.code == tierMemberHash && held.sub == kElementHash && held.a == lookUp.a && held.b == lookUp.d &&
         held.d != lookUp.a;
}

void QVTFunctionTier::Translator::MoveValuesBeforeLookUps() {
  std::vector<Op>& ops = function_->ops;
  const size_t count = ops.size();
  const std::vector<uint8_t> landing = Landings();
  // (The ops whose target is a step to another op stay where they are.)
  std::vector<uint8_t> steps(count, 0);
  for (int32_t at : steps_)
    if (at >= 0 && size_t(at) < count) steps[size_t(at)] = 1;
  for (size_t j = 1; j < count; ++j) {
    const Op& store = ops[j];
    if (store.code != tierHashStore && store.code != tierHashAppendOrStore) continue;
    // The value ops right before the Store, none of them landed on (nor the Store): each writes a
    // temporary of its own from registers alone and cannot fail; or reads an element another
    // look-up found, past a look-up that makes no member (the key found again).
    size_t at = j;
    bool reads = false;
    while (at > 0 && landing[at] == 0 && (QuietValueOp(ops[at - 1].code) || ops[at - 1].code == tierHashRead) &&
           ops[at - 1].d >= kTempBase && ops[at - 1].d < kMemberHashBase) {
      reads = reads || ops[at - 1].code == tierHashRead;
      --at;
    }
    if (at == j || at == 0 || landing[at] != 0) continue;
    const Op& lookUp = ops[at - 1];
    if ((lookUp.code != tierHashElement && lookUp.code != tierRowHashElement) || lookUp.sub == 0 ||
        lookUp.a != store.a || lookUp.d != store.b || (reads && lookUp.sub != kFoundAgain))
      continue;
    // The look-up reads its Hash's (or row's Array's) register and its element's (the row's index
    // there), and writes the element's; a text key is a text register, which only a read of a
    // String element may write.
    const int32_t hash = lookUp.a >= kRowBase ? lookUp.a - kRowBase : lookUp.a;
    bool apart = steps[at - 1] == 0;
    for (size_t m = at; m < j && apart; ++m) {
      const Op& value = ops[m];
      apart = steps[m] == 0 && value.d != lookUp.d && value.a != lookUp.d && value.b != lookUp.d &&
              value.d != hash && (value.code != tierHashRead || value.d != lookUp.b);
    }
    if (!apart) continue;
    std::rotate(ops.begin() + ptrdiff_t(at - 1), ops.begin() + ptrdiff_t(at), ops.begin() + ptrdiff_t(j));
  }
}

void QVTFunctionTier::Translator::JoinElementStores() {
  // As JoinElementReads: the Store stays where it is, the joined entry steps over it.
  std::vector<Op>& ops = function_->ops;
  for (size_t i = 0; i + 1 < ops.size(); ++i) {
    Op& lookUp = ops[i];
    const Op& store = ops[i + 1];
    const bool row = lookUp.code == tierRowHashElement;
    if ((lookUp.code != tierHashElement && !row) || lookUp.entry != EntryOf(lookUp.code, lookUp.sub) ||
        lookUp.sub == 0 || (store.code != tierHashStore && store.code != tierHashAppendOrStore) ||
        store.a != lookUp.a || store.b != lookUp.d)
      continue;
    lookUp.entry = row ? entryRowHashElementStore : entryHashElementStore;
  }
}

void QVTFunctionTier::Translator::DropNeedlessJumps() {
  std::vector<Op>& ops = function_->ops;
  const size_t count = ops.size();
  std::vector<uint8_t> steps(count, 0);
  for (int32_t at : steps_) {
    if (at < 0 || size_t(at) >= count) return;
    steps[size_t(at)] = 1;
  }
  // The place of each op once the Jumps by one are gone (a Jump's own, that of the op after it).
  std::vector<int32_t> place(count + 1);
  int32_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    place[i] = kept;
    if (steps[i] != 0 && int64_t(i) + ops[i].target < 0) return;
    if (steps[i] != 0 && size_t(int64_t(i) + ops[i].target) >= count) return;
    if (!(steps[i] != 0 && ops[i].code == tierJump && ops[i].target == 1)) ++kept;
  }
  place[count] = kept;
  if (size_t(kept) == count) return;
  std::vector<Op> shortened;
  shortened.reserve(size_t(kept));
  steps_.clear();
  for (size_t i = 0; i < count; ++i) {
    if (steps[i] != 0 && ops[i].code == tierJump && ops[i].target == 1) continue;
    CarryOver(ops, steps, place, i, shortened);
  }
  ops.swap(shortened);
}

void QVTFunctionTier::Translator::CarryOver(const std::vector<Op>& ops, const std::vector<uint8_t>& steps,
                                            const std::vector<int32_t>& place, size_t i, std::vector<Op>& out) {
  Op op = ops[i];
  if (steps[i] != 0) {
    op.target = place[size_t(int64_t(i) + op.target)] - place[i];
    steps_.push_back(int32_t(out.size()));
  }
  out.push_back(op);
}

void QVTFunctionTier::Translator::Opposite(Op* op) {
  if (op->code >= tierBranch && op->code < tierBranch + 6)
    op->code = uint8_t(tierBranch + kOppositeComparison[op->code - tierBranch]);
  else if (op->code >= tierBranchI && op->code < tierBranchI + 6)
    op->code = uint8_t(tierBranchI + kOppositeComparison[op->code - tierBranchI]);
  else if (op->code == tierTestTrue || op->code == tierTestFalse)
    op->code = op->code == tierTestTrue ? tierTestFalse : tierTestTrue;
  else
    op->d = op->d != 0 ? 0 : 1;
}

void QVTFunctionTier::Translator::CopyLoopTests() {
  std::vector<Op>& ops = function_->ops;
  const size_t count = ops.size();
  std::vector<uint8_t> steps(count, 0);
  for (int32_t at : steps_) {
    if (at < 0 || size_t(at) >= count || int64_t(at) + ops[size_t(at)].target < 0 ||
        size_t(int64_t(at) + ops[size_t(at)].target) >= count)
      return;
    steps[size_t(at)] = 1;
  }
  // For each Jump to a test: the position of the test's branch (its value ops before it); kNone for
  // any other op.
  constexpr size_t kNone = SIZE_MAX;
  std::vector<size_t> test(count, kNone);
  std::vector<int32_t> place(count + 1);
  int32_t made = 0;
  for (size_t i = 0; i < count; ++i) {
    place[i] = made;
    ++made;
    if (steps[i] == 0 || ops[i].code != tierJump) continue;
    const size_t from = size_t(int64_t(i) + ops[i].target);
    size_t at = from;
    while (at < count && at - from < kMaxCopiedTest && steps[at] == 0 && CopiedValueOp(ops[at].code)) ++at;
    if (at >= count || steps[at] == 0 || !ConditionalBranch(ops[at].code) || (i >= from && i <= at)) continue;
    test[i] = at;
    // The test's ops and a Jump to where the test goes on when its branch is not taken.
    made += int32_t(at - from) + 1;
  }
  place[count] = made;
  if (size_t(made) == count) return;
  std::vector<Op> copied;
  copied.reserve(size_t(made));
  steps_.clear();
  for (size_t i = 0; i < count; ++i) {
    if (test[i] != kNone) {
      const size_t from = size_t(int64_t(i) + ops[i].target);
      const size_t at = test[i];
      for (size_t k = from; k < at; ++k) copied.push_back(ops[k]);
      // The branch of a test at the loop's top leaves the loop when taken: the copy goes back into
      // the loop when its opposite holds.
      Op branch = ops[at];
      size_t taken = size_t(int64_t(at) + ops[at].target), otherwise = at + 1;
      if (otherwise <= i && taken > i) {
        Opposite(&branch);
        std::swap(taken, otherwise);
      }
      branch.target = place[taken] - int32_t(copied.size());
      steps_.push_back(int32_t(copied.size()));
      copied.push_back(branch);
      Op jump = ops[i];
      jump.target = place[otherwise] - int32_t(copied.size());
      steps_.push_back(int32_t(copied.size()));
      copied.push_back(jump);
      continue;
    }
    CarryOver(ops, steps, place, i, copied);
  }
  ops.swap(copied);
}

bool QVTFunctionTier::Translator::CallsKeepBoundElements() {
  for (Op& op : function_->ops) {
    if (!IsCallOp(op.code)) continue;
    const bool bound = op.held != 0;
    op.held = 0;
    std::vector<int32_t> callees;
    if (op.code == tierElementCallByType || op.code == tierBasePartCall) {
      for (const CallWays::Way& way : function_->callWays[size_t(op.target)].ways) callees.push_back(way.callee);
    } else {
      callees.push_back(op.target);
    }
    for (const int32_t callee : callees) {
      const Function* called = callee >= 0 && size_t(callee) < tier_->functions_.size()
                                   ? tier_->functions_[size_t(callee)].get()
                                   : nullptr;
      const bool moves = called == nullptr || called->state != Function::translated || called->movesMemberElements;
      if (moves && bound) return false;
      if (moves) function_->movesMemberElements = true;
      if (called == nullptr || called->state != Function::translated || called->movesGlobalElements)
        function_->movesGlobalElements = true;
    }
  }
  return true;
}

bool QVTFunctionTier::Translator::Finish() {
  if (!pending_.empty()) return false;
  if (!CallsKeepBoundElements()) return false;
  SettleNumberReturns();
  for (const int32_t key : arrayReturns_) {
    const ElementKind kind = elements_[key].kind;
    if (kind == elementUnknown) continue;
    if (kind != elementInteger && kind != elementReal && kind != elementText) return false;
    if (function_->resultElements != elementUnknown && function_->resultElements != kind) return false;
    function_->resultElements = kind;
    if (kind == elementText) function_->usesTexts = true;
  }
  // An Array of no type told is one that got no elements, unless it came from a caller or a call.
  if (function_->result == Function::resultArray && function_->resultElements == elementUnknown && untoldArrayReturn_)
    return false;
  for (const Fixup& f : fixups_) {
    auto known = known_.find(f.target);
    if (known == known_.end() || !known->second.target) return false;
    function_->ops[size_t(f.op)].target = known->second.label - f.op;
  }
  FoldTextStores();
  FoldRowLookUps();
  FoldRowElementReads();
  FoldElementMemberIndices();
  DropNeedlessJumps();
  CopyLoopTests();
  DropNeedlessJumps();
  MoveValuesBeforeLookUps();
  // The temporaries go above the variables (and the register the first parameter moves to).
  const bool firstMoves = (function_->valueReferences & 1) != 0;
  const int32_t variables = maxVariables_ + (firstMoves ? 1 : 0);
  const int32_t members = int32_t(function_->members.size());
  // The Hash ops on an Array's element name the Array's register (else a name from kRowBase is
  // left where no op can take it, and the function is not translated).
  std::vector<uint8_t> onRows(function_->ops.size(), 0);
  for (size_t i = 0; i < function_->ops.size(); ++i) {
    Op& op = function_->ops[i];
    const bool hashOp = op.code == tierHashElement || op.code == tierRowHashElement || op.code == tierHashRead ||
                        op.code == tierHashStore ||
                        op.code == tierHashMethod || op.code == tierHashAppendOrStore ||
                        op.code == tierHashArrayLength || op.code == tierHashTagName;
    if (hashOp && op.a >= kRowBase) op.a -= kRowBase, onRows[i] = 1;
  }
  std::vector<uint8_t> heldHashes;
  if (!HeldHashOps(&heldHashes)) return false;
  bool stray = false;
  // The global Arrays' registers go between the members and the temporaries (a nested call's frame
  // begins among the temporaries), and after them those holding Hash members of structures.
  const int32_t globals = variables + members;
  const int32_t hashes =
      globals + int32_t(function_->globalHashes.empty() ? function_->globalArrays.size()
                                                         : kMaxGlobalArrays + function_->globalHashes.size());
  const int32_t keys = hashes + int32_t(memberHashes_.size());
  const int32_t temps = keys + keptKeys_;
  // (And the Reference parameters' registers that ops other than reads of their Arrays name.)
  const Op* placing = nullptr;
  uint32_t arraysReached = 0;
  auto place = [variables, globals, hashes, keys, temps, firstMoves, &stray, &placing, &arraysReached, this](int32_t& r) {
    if (r >= 0 && r < function_->parameters && r < int32_t(QVTDecodedInstruction::kMaxParameters) &&
        (&r != &placing->a || !ReadsArrayOnly(*placing)))
      arraysReached |= 1u << uint32_t(r);
    if (firstMoves && r >= 0 && r < maxVariables_)
      r = r == 0 ? function_->parameters : r >= function_->parameters ? r + 1 : r;
    else if (r >= kRowBase)
      stray = true;
    else if (r >= kMemberHashBase)
      r = hashes + (r - kMemberHashBase);
    else if (r >= kTempBase)
      r = temps + (r - kTempBase);
    else if (r >= kMemberBase)
      r = variables + (r - kMemberBase);
    else if (r >= kKeptKeyBase)
      r = keys + (r - kKeptKeyBase);
    else if (r >= kGlobalArrayBase)
      r = globals + (r - kGlobalArrayBase);
  };
  for (Op& op : function_->ops) {
    placing = &op;
    if (IsCallOp(op.code)) arraysReached = ~0u;
    // A text register given a literal shares the tier's one constant of its text.
    if (op.code == tierTextConst) op.text = tier_->Constant(function_->texts[size_t(op.a)]);
    if (op.code == tierObjectNew) op.text = &function_->texts[size_t(op.a)];
    if ((op.code == tierHashElement || op.code == tierRowHashElement) && op.target > 0)
      op.text = tier_->Constant(function_->texts[size_t(op.target - 1)]);
    if (op.code == tierStructureNew) op.construction = &function_->constructions[size_t(op.a)];
    if (op.code == tierObjectDrop && op.b > 0) op.construction = &function_->constructions[size_t(op.b - 1)];
    switch (op.code) {
      case tierConst: place(op.d); break;
      case tierMove:
      case tierUnary: place(op.d), place(op.a); break;
      case tierAdd:
      case tierSubtract:
      case tierOperate:
      case tierCompare: place(op.d), place(op.a), place(op.b); break;
      case tierAddI:
      case tierSubtractI:
      case tierOperateI:
      case tierMultiplyI:
      case tierDivideI:
      case tierRemainderI:
      case tierCompareI: place(op.d), place(op.a); break;
      case tierReturn:
      case tierRealReturn:
      case tierTestTrue:
      case tierTestFalse: place(op.a); break;
      case tierCall: place(op.d); break;
      case tierArrayNew: place(op.d); break;
      case tierArrayDrop: place(op.a); break;
      case tierArrayAppend: place(op.a), place(op.b); break;
      case tierArrayAppendI: place(op.a); break;
      case tierArrayAppendReal:
      case tierArrayAppendText: place(op.a), place(op.b); break;
      case tierArrayReadReal:
      case tierArrayReadText: place(op.d), place(op.a), place(op.b); break;
      case tierArrayLength: place(op.d), place(op.a); break;
      case tierArrayElement:
      case tierArrayRead: place(op.d), place(op.a), place(op.b); break;
      case tierRealConst: place(op.d); break;
      case tierRealOperate:
      case tierRealCompare: place(op.d), place(op.a), place(op.b); break;
      case tierRealOperateI:
      case tierRealNegate:
      case tierRealMove:
      case tierToReal:
      case tierToInteger:
      case tierRealCompareI: place(op.d), place(op.a); break;
      case tierRealBranch: place(op.a), place(op.b); break;
      case tierRealBranchI: place(op.a); break;
      case tierDrop:
      case tierReturnNone:
      case tierTryEnter:
      case tierTryLeave: break;
      case tierThrow:
      case tierCatch: place(op.d); break;
      case tierTextConst:
      case tierTextClear: place(op.d); break;
      case tierTextMove:
      case tierTextLength:
      case tierTextOfInteger:
      case tierTextOfReal: place(op.d), place(op.a); break;
      case tierTextAppend:
      case tierTextCompare: place(op.d), place(op.a), place(op.b); break;
      case tierTextBranch: place(op.a), place(op.b); break;
      case tierTextReturn: place(op.a); break;
      case tierObjectNew: place(op.d); break;
      case tierObjectDrop: place(op.a); break;
      case tierGlobalHashKeep: place(op.a); break;
      case tierHashElement:
      case tierRowHashElement:
      case tierHashRead:
      case tierHashStore:
      case tierHashMethod: place(op.d), place(op.a), place(op.b); break;
      case tierHashTagName: place(op.d), place(op.a), place(op.b); break;
      case tierArrayTake: place(op.a), place(op.b); break;
      case tierStructureNew: place(op.d); break;
      case tierStructureCall: place(op.d), place(op.a), place(op.b); break;
      case tierThisCall: place(op.d), place(op.b); break;
      case tierArrayAppendStructure: place(op.a), place(op.b); break;
      case tierArrayInsertStructure: place(op.d), place(op.a), place(op.b); break;
      case tierElementStoreStructure:
        place(op.d), place(op.a), place(op.b);
        if (op.sub == kFromOtherArray) place(op.target);
        break;
      case tierRowsCopy: place(op.d), place(op.a), place(op.b), place(op.target); break;
      case tierElementMemberRead:
      case tierElementMemberWrite:
      case tierElementMemberRewrite:
        // (One text for a name in every function, so that what one function found in an
        // element, a function it hands the Array to takes.)
        op.text = tier_->Constant(function_->texts[size_t(op.target)]);
        place(op.d), place(op.a), place(op.b);
        break;
      case tierElementCall:
      case tierStructureAssign:
      case tierStructureBorrow:
      case tierArrayAppendElement: place(op.d), place(op.a), place(op.b); break;
      case tierElementCallByType:
      case tierBasePartCall:
        op.ways = &function_->callWays[size_t(op.target)];
        place(op.d), place(op.a), place(op.b);
        break;
      case tierValueMethod: place(op.d), place(op.a), place(op.b); break;
      case tierIntegerOfText:
      case tierRealOfText: place(op.d), place(op.a); break;
      case tierTextBranchConstant:
        op.text = tier_->Constant(function_->texts[size_t(op.b)]);
        op.b = op.sub == qvtCompareEqual || op.sub == qvtCompareNotEqual ? (op.sub == qvtCompareEqual) == (op.d != 0) : -1;
        place(op.a);
        break;
      case tierTextCompareConstant:
        op.text = tier_->Constant(function_->texts[size_t(op.b)]);
        place(op.d), place(op.a);
        break;
      case tierTextTake: place(op.d), place(op.a); break;
      case tierTextRepeat: place(op.d), place(op.a), place(op.b); break;
      case tierTextReverse:
      case tierTextNot: place(op.d), place(op.a); break;
      case tierHashMemberRead:
      case tierHashMemberWrite:
      case tierHashMemberValue:
        op.text = &function_->texts[size_t(op.target)];
        place(op.d), place(op.a), place(op.b);
        break;
      case tierElementTakeStructure: place(op.d), place(op.a), place(op.b); break;
      case tierHashAssign: place(op.d), place(op.a); break;
      case tierNestedFind:
        op.path = &function_->paths[size_t(op.target)];
        place(op.a);
        break;
      case tierNestedCall: place(op.d), place(op.a), place(op.b); break;
      case tierNestedMemberRead:
      case tierNestedMemberWrite:
        op.path = &function_->paths[size_t(op.target)];
        place(op.d), place(op.a);
        break;
      case tierRowsAppend: place(op.a), place(op.b); break;
      case tierMemberArrayGet:
      case tierMemberArraySet:
      case tierMemberArrayAppend:
      case tierMemberArrayLength:
      case tierMemberArrayRealGet:
      case tierMemberArrayRealSet:
      case tierMemberArrayRealAppend:
      case tierMemberArrayTextGet:
      case tierMemberArrayTextSet:
      case tierMemberArrayTextAppend:
      case tierMemberArrayStructureAppend:
      case tierThisElementMemberRead:
      case tierThisElementMemberWrite:
        op.text = &function_->texts[size_t(op.target)];
        place(op.d), place(op.a), place(op.b);
        break;
      case tierMemberArrayMethod:
        op.text = &function_->texts[size_t(op.target & 0xFF)];
        op.target >>= 8;
        place(op.d), place(op.a), place(op.b);
        break;
      case tierHashTakeArray:
      case tierHashArrayGet:
      case tierHashArraySet:
      case tierHashArrayLength:
      case tierHashAppendOrStore: place(op.d), place(op.a), place(op.b); break;
      case tierElementNestedRead:
      case tierElementNestedWrite:
        op.path = &function_->paths[size_t(op.target)];
        place(op.d), place(op.a), place(op.b);
        break;
      case tierRowsIndex:
      case tierRowsGet:
      case tierRowsStore:
      case tierRowsLength: place(op.d), place(op.a), place(op.b); break;
      case tierRealRowsAppend: place(op.a), place(op.b); break;
      case tierTextRowsAppend: place(op.a), place(op.b); break;
      case tierTextRowsGet:
      case tierTextRowsStore:
      case tierTextRowsLength:
      case tierTextRowCopy: place(op.d), place(op.a), place(op.b); break;
      case tierTextRowPutBack: place(op.d), place(op.a); break;
      case tierStructurePlace:
      case tierStructurePlaceMove:
        op.path = op.target >= 0 ? &function_->paths[size_t(op.target)] : nullptr;
        place(op.a);
        if (op.sub != 0) place(op.b);
        break;
      case tierStructureTempPlaceMove:
        op.path = op.target >= 0 ? &function_->paths[size_t(op.target)] : nullptr;
        place(op.d), place(op.a);
        if (op.sub != 0) place(op.b);
        break;
      case tierStructurePlacedCopy:
        op.text = &function_->texts[size_t(op.b)];
        place(op.d);
        break;
      case tierRowsAt:
      case tierRealRowsAt: place(op.d), place(op.a), place(op.b), place(op.target); break;
      case tierNumbersAppend: place(op.a), place(op.b); break;
      case tierNumbersGet:
      case tierNumbersStore: place(op.d), place(op.a), place(op.b); break;
      case tierRealRowsGet:
      case tierRealRowsStore:
      case tierRealRowsLength: place(op.d), place(op.a), place(op.b); break;
      case tierRowsRemove: place(op.d), place(op.a), place(op.b); break;
      case tierGlobalGet:
      case tierGlobalSet: place(op.d); break;
      case tierSystemValue: place(op.d), place(op.a); break;
      case tierArrayGet:
      case tierArrayGetReal:
      case tierArrayGetText:
      case tierArrayStore:
      case tierArrayStoreReal:
      case tierArrayStoreText: place(op.d), place(op.a), place(op.b); break;
      case tierArrayAppendHash: place(op.a), place(op.b); break;
      case tierRowHashAt: place(op.d), place(op.a), place(op.b); break;
      case tierGlobalTextCompareConstant:
        op.text = tier_->Constant(function_->texts[size_t(op.b)]);
        place(op.d);
        break;
      case tierGlobalTextBranchConstant: op.text = tier_->Constant(function_->texts[size_t(op.b)]); break;
      case tierGlobalTextLength: place(op.d); break;
      case tierRowHashAssign: place(op.d), place(op.a), place(op.b); break;
      case tierArrayCopy: place(op.d), place(op.a); break;
      case tierStructureCopy:
        op.text = &function_->texts[size_t(op.b)];
        place(op.d), place(op.a);
        break;
      case tierStructureReturn: place(op.a); break;
      case tierArrayReturn: place(op.a); break;
      case tierStructureMove: place(op.d), place(op.a); break;
      case tierArrayMethod: place(op.d), place(op.a), place(op.b); break;
      case tierTextSeparate: place(op.d), place(op.a), place(op.b); break;
      case tierCarriedOf:
      case tierCarriedAs: place(op.d), place(op.a); break;
      case tierCarriedOperate:
      case tierCarriedCompare: place(op.d), place(op.a), place(op.b); break;
      case tierCarriedReturn: place(op.a); break;
      case tierCarriedReturnI: break;
      case tierMemberHash:
        // (The Hash an element holds is found by no name.)
        if (op.sub == kElementHash) {
        } else if (op.sub >= 3) {
          op.path = &function_->paths[size_t(op.target)];
        } else {
          op.text = &function_->texts[size_t(op.target)];
        }
        place(op.d), place(op.a), place(op.b);
        break;
      default:
        if (op.code >= tierBranch && op.code < tierBranch + 6) place(op.a), place(op.b);
        if (op.code >= tierBranchI && op.code < tierBranchI + 6) place(op.a);
        break;
    }
  }
  if (stray) return false;
  function_->readOnlyArrays = function_->arrayParameters & ~function_->arrayCopies & ~arraysReached;
  for (size_t i = 0; i < onRows.size(); ++i)
    if (onRows[i] != 0) function_->ops[i].a = -1 - function_->ops[i].a;
  for (size_t i = 0; i < heldHashes.size(); ++i)
    if (heldHashes[i] != 0) function_->ops[i].a = kHeldHashOp - function_->ops[i].a;
  FindRepeatedLookUps();
  function_->memberBase = variables;
  function_->registers = temps + maxDepth_;
  if (!function_->globalArrays.empty() && !PlaceGlobalArrays(globals)) return false;
  if (!function_->globalHashes.empty() && !PlaceGlobalHashes(globals + int32_t(kMaxGlobalArrays))) return false;
  for (uint32_t i = 0; i < QVTDecodedInstruction::kMaxParameters; ++i)
    if ((function_->arrayParameters >> i & 1) != 0) {
      auto known = elements_.find(ParameterKey(i));
      function_->parameterElements[i] = known != elements_.end() ? uint8_t(known->second.kind) : uint8_t(elementUnknown);
      if (known == elements_.end() || known->second.kind == elementUnknown || known->second.assumed)
        function_->untoldElements |= 1u << i;
      if (known != elements_.end() && known->second.kind == elementStructure) {
        if (function_->elementStructureTypes.size() <= i) function_->elementStructureTypes.resize(i + 1);
        function_->elementStructureTypes[i] = structureTypes_[ParameterKey(i)];
      }
    }
  function_->makesNothing = true;
  for (Op& op : function_->ops) {
    op.entry = EntryOf(op.code, op.sub);
    if (!MakesNothing(op.code)) function_->makesNothing = false;
  }
  JoinMemberReads();
  JoinElementReads();
  JoinElementTextReads();
  JoinElementNumberReads();
  JoinElementHashes();
  JoinElementStores();
  if (function_->result == Function::resultUnknown) function_->result = Function::resultInteger;
  SettleReadOnlyCopies();
  SettleMemberCalls();
  if (firstMoves) {
    // The first parameter, bound to a caller's variable, moves out of the register the Return
    // writes (jumps are relative: one back to the first op lands after this one).
    Op move;
    move.code = (function_->textParameters & 1) != 0   ? tierTextMove
                : (function_->realParameters & 1) != 0 ? tierRealMove
                                                       : tierMove;
    move.d = function_->parameters;
    move.a = 0;
    move.entry = EntryOf(move.code, 0);
    function_->ops.insert(function_->ops.begin(), move);
  }
  // The member calls' own paths take an Integer result, or none (MemberFunction); a run's own
  // calls of a member function take any.
  return true;
}

bool QVTFunctionTier::Translator::MemberHash(const QVTDecodedInstruction& in, bool* taken) {
  *taken = false;
  if (stack_.empty() || in.first != keyString || function_->member) return true;
  if (in.text.constant && (in.text.constantString == nullptr || in.text.constantString->header.type != qvtObjectString))
    return true;
  const Entry e = stack_.back();
  if (e.kind == Entry::hashElement && !e.str && !e.real && !e.readEarly && e.array >= 0 && e.array < kMemberBase)
    return HashElementMemberHash(in, taken);
  if (e.kind == Entry::structureMember) return MemberOfMemberHash(in, taken);
  const Construction* construction = nullptr;
  const bool element = e.kind == Entry::elementRef;
  if (e.kind == Entry::objectRef && e.array >= 0 && size_t(e.array) < function_->constructions.size() &&
      e.value < kMemberBase) {
    construction = &function_->constructions[size_t(e.array)];
  } else if (element && e.array >= 0 && e.array < kMemberBase) {
    const Variable* v = VariableAt(e.array);
    const Elements* elements = v != nullptr && v->kind == Variable::arrayOf ? ElementsOf(e.array) : nullptr;
    if (elements == nullptr || elements->kind != elementStructure || SeveralStructureTypes(e.array)) return true;
    auto type = structureTypes_.find(v->array);
    if (type == structureTypes_.end()) return true;
    construction = ConstructionOf(type->second);
  }
  if (construction == nullptr) return true;
  const std::u16string name = TextUnits(in.text);
  const Construction::Declared* declared = nullptr;
  for (const Construction::Declared& member : construction->members)
    if (member.name == name) declared = &member;
  if (declared == nullptr || declared->type != qvtObjectHash || !PlainName(name)) return true;
  *taken = true;
  if (element && StructureElements(e.array) == nullptr) return false;
  const bool shared = element || e.value < function_->parameters;
  const int32_t named = MemberName(name);
  size_t k = 0;
  while (k < memberHashes_.size() && (shared || memberHashes_[k] != std::make_pair(e.value, named))) ++k;
  if (k == memberHashes_.size()) memberHashes_.emplace_back(shared ? -1 : e.value, named);
  const int32_t held = kMemberHashBase + int32_t(k);
  Emit(tierMemberHash, element ? 1 : 0, held, element ? e.array : 0, e.value);
  function_->ops.back().target = named;
  stack_.back() = {Entry::objectRef, held, -1};
  return true;
}

bool QVTFunctionTier::Translator::HashElementMemberHash(const QVTDecodedInstruction& in, bool* taken) {
  // A member, by its inline name, of the structure an element of a run's Hash (or a member of a
  // run's structure) holds, declared a Hash by the types' constructors: found by that structure's
  // look-up at every use and held for the Hash ops that follow, as an Array element's is. Any other
  // name is HashElementMember's.
  const std::u16string name = TextUnits(in.text);
  if (!PlainName(name)) return true;
  Entry typed = stack_.back();
  TypeHashMember(typed, name);
  const auto declared = declaredTypes_.find(name);
  if (declared == declaredTypes_.end() || declared->second != qvtObjectHash) return true;
  *taken = true;
  const Entry e = stack_.back();
  const int32_t named = MemberName(name);
  const int32_t held = kMemberHashBase + int32_t(memberHashes_.size());
  memberHashes_.emplace_back(-1, named);
  elementMemberHashes_ = true;
  Emit(tierMemberHash, 2, held, e.array, e.value);
  function_->ops.back().target = named;
  stack_.back() = {Entry::objectRef, held, -1};
  return true;
}

bool QVTFunctionTier::Translator::HashHoldingElementAt(size_t depth) const {
  const Entry& e = stack_[depth];
  return e.kind == Entry::hashElement && !e.str && !e.real && !e.readEarly && e.array >= 0 && e.array < kMemberBase &&
         !IsGlobalHashRegister(e.array);
}

void QVTFunctionTier::Translator::HashElementHash(size_t depth) {
  // The Hash that an element of a run's Hash holds, as the element's Reference finds it at every
  // use, held for the Hash ops that follow as a structure's Hash member is. An element that holds
  // no plain Hash drops the run.
  const Entry e = stack_[depth];
  const int32_t held = kMemberHashBase + int32_t(memberHashes_.size());
  memberHashes_.emplace_back(-1, -1);
  elementMemberHashes_ = true;
  Emit(tierMemberHash, kElementHash, held, e.array, e.value);
  stack_[depth] = {Entry::objectRef, held, -1};
}

bool QVTFunctionTier::Translator::MemberOfMemberHash(const QVTDecodedInstruction& in, bool* taken) {
  const Entry e = stack_.back();
  const std::u16string name = TextUnits(in.text);
  if (e.nested == nullptr || !PlainName(name)) return true;
  const Construction::Declared* declared = nullptr;
  for (const Construction::Declared& member : e.nested->members)
    if (member.name == name) declared = &member;
  if (declared == nullptr || declared->type != qvtObjectHash) return true;
  *taken = true;
  const bool element = e.array >= 0;
  if (element && (e.array >= kMemberBase || StructureElements(e.array) == nullptr)) return false;
  MemberPath path;
  if (e.path >= 0)
    path.names = function_->paths[size_t(e.path)].names;
  else
    path.names.push_back(function_->texts[size_t(e.member)]);
  path.names.push_back(name);
  path.at.assign(path.names.size(), 0);
  function_->paths.push_back(std::move(path));
  const int32_t held = kMemberHashBase + int32_t(memberHashes_.size());
  memberHashes_.emplace_back(-1, MemberName(name));
  Emit(tierMemberHash, element ? 4 : 3, held, element ? e.array : 0, e.value);
  function_->ops.back().target = int32_t(function_->paths.size() - 1);
  stack_.back() = {Entry::objectRef, held, -1};
  return true;
}

bool QVTFunctionTier::Translator::TextArgument(size_t depth) {
  const Entry e = stack_[depth];
  if (!IsText(e) && !IsValue(e)) return false;
  if (!e.str) {
    EmitTextOf(Temp(depth), e);
    stack_[depth] = Text(Entry::temp, Temp(depth));
  }
  Materialize(depth);
  function_->usesTexts = true;
  return true;
}

bool QVTFunctionTier::Translator::TranslatedBesideMemberHashes(const QVTDecodedInstruction& in) {
  if (memberHashes_.empty()) return Instruction(in);
  // A loop variable bound to an element of a Hash member.
  if (in.opcode == opStore && stack_.size() == 1 &&
      (stack_.back().kind == Entry::hashElement || stack_.back().kind == Entry::hashArrayElement) &&
      IsMemberHash(stack_.back().array) && !scopes_.empty() && !scopes_.back().empty() &&
      scopes_.back().back().kind == Variable::element)
    return false;
  // A Return of an element of a variable's Hash member gives its value, as a Return copies an
  // element of the function's own.
  if (in.opcode == opReturnInstruction && in.first != kReturnNoValue && !stack_.empty() &&
      stack_.back().kind == Entry::hashElement && !stack_.back().readEarly && IsMemberHash(stack_.back().array) &&
      !SharedMemberHash(stack_.back().array))
    stack_.back() = ReadHashElement(stack_.back(), stack_.size() - 1);
  // A look-up in a Hash member that may be another's: the elements found in those before are read
  // now, or found again after it by their keys, as those of one Hash are (a look-up may move them).
  std::vector<size_t> again;
  if (in.opcode == opIndirectElementReference && stack_.size() >= 2 &&
      stack_[stack_.size() - 2].kind == Entry::objectRef && SharedMemberHash(stack_[stack_.size() - 2].value)) {
    const int32_t hash = stack_[stack_.size() - 2].value;
    for (size_t i = 0; i + 2 < stack_.size(); ++i) {
      Entry& e = stack_[i];
      if (e.readEarly || !SharedMemberHash(e.array) || e.array == hash) continue;
      if (e.kind == Entry::hashArrayElement) {
        SettleHashArrayElement(e, i);
        e.readEarly = true;
      } else if (e.kind == Entry::hashElement && FindsAgainByKey(e, i)) {
        again.push_back(i);
      } else if (e.kind == Entry::hashElement) {
        carryNumbers_ = true;
        e = ReadHashElement(e, i);
        carryNumbers_ = false;
        e.readEarly = true;
      }
    }
  }
  bool waits = false;
  if (in.opcode == opCallInstruction) {
    const size_t below = in.value > 0 ? stack_.size() - std::min(stack_.size(), size_t(in.value)) : stack_.size();
    for (size_t i = 0; i < below; ++i) {
      const Entry& e = stack_[i];
      if ((e.kind == Entry::objectRef && IsMemberHash(e.value)) ||
          ((e.kind == Entry::hashElement || e.kind == Entry::hashArrayElement) && !e.readEarly && IsMemberHash(e.array)))
        waits = true;
    }
  }
  const size_t before = function_->ops.size();
  if (!Instruction(in)) return false;
  if (!again.empty()) FindAgain(again);
  for (size_t i = before; waits && i < function_->ops.size(); ++i) {
    const Op& op = function_->ops[i];
    switch (op.code) {
      case tierValueMethod:
      case tierTextLength:
      case tierArrayLength:
      case tierTextConst:
      case tierTextMove:
      case tierMove:
      case tierConst:
      case tierRealConst:
      case tierRealMove:
      case tierToReal:
      case tierToInteger:
      case tierIntegerOfText:
      case tierRealOfText:
      case tierTextOfInteger:
      case tierTextOfReal:
      case tierHashTagName:
      case tierHashRead:
      case tierHashElement:
      case tierMemberHash:
      case tierMemberArrayLength:
      case tierRowsLength:
      case tierRealRowsLength:
      case tierHashArrayLength:
      case tierGlobalTextLength:
      case tierElementMemberRead:
      case tierNestedMemberRead:
      case tierCarriedOf:
      case tierCarriedAs: break;
      // A Hash's own method reaches that Hash alone (with no structure among its arguments); one
      // of a run's Hash may remove the element whose structure holds a waiting Hash member.
      case tierHashMethod:
        if ((uint32_t(op.target) >> 24) != 0 || (elementMemberHashes_ && !IsMemberHash(op.a))) return false;
        break;
      default: return false;
    }
  }
  return true;
}

bool QVTFunctionTier::Translator::HeldHashOps(std::vector<uint8_t>* held) const {
  held->assign(function_->ops.size(), 0);
  // With no Hash member of a structure held, no op names one: the ops' fields are not looked at,
  // since in many ops they hold a constant (an Integer from 1 << 26 on would read as such a name).
  if (memberHashes_.empty()) return true;
  for (size_t i = 0; i < function_->ops.size(); ++i) {
    const Op& op = function_->ops[i];
    bool takesHash = false;
    switch (op.code) {
      case tierHashElement:
      case tierHashRead:
      case tierHashStore:
      case tierHashMethod:
      case tierHashAppendOrStore:
      case tierHashArrayLength:
      case tierHashArrayGet:
      case tierHashArraySet:
      case tierHashTakeArray:
      case tierHashTagName: takesHash = true; break;
      default: break;
    }
    if (IsMemberHash(op.d) && op.code != tierMemberHash) return false;
    if (IsMemberHash(op.b)) return false;
    if (IsMemberHash(op.a)) {
      if (!takesHash) return false;
      (*held)[i] = 1;
    }
  }
  return true;
}

QVTFunctionTier::QVTFunctionTier(QVTContext* machine) : swapPlace_(ArrayHandlerPlace(u"Swap")), m_(machine) {}

QVTFunctionTier::~QVTFunctionTier() = default;

inline void QVTFunctionTier::Validate() {
  const QVTExecutionImage* image = m_->image;
  if (image != image_ || image == nullptr || image->GetCodeGeneration() != codeGeneration_ ||
      FunctionTableGeneration() != functionGeneration_ || MethodNameTablesGeneration() != namesGeneration_) [[unlikely]]
    Revalidate();
  else if (retype_ && executing_ == 0) [[unlikely]]
    Retype();
}

void QVTFunctionTier::Retype() {
  retype_ = false;
  std::vector<uint8_t> stale(functions_.size(), 0);
  for (size_t i = 0; i < functions_.size(); ++i)
    for (const Op& op : functions_[i]->ops)
      if (op.code == tierHashRead && op.target > 0 &&
          std::find(retyped_.begin(), retyped_.end(), uint32_t(op.target - 1)) != retyped_.end()) {
        stale[i] = 1;
        break;
      }
  retyped_.clear();
  // Those taking Arrays whose elements calls met of another type, and the translations refused
  // for handing such an Array over.
  if (!retypedCalls_.empty()) {
    for (size_t i = 0; i < functions_.size(); ++i)
      if (std::find(retypedCalls_.begin(), retypedCalls_.end(), functions_[i]->address) != retypedCalls_.end())
        stale[i] = 1;
    retypedCalls_.clear();
  }
  // Their callers within runs, whose calls reach them by their index.
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < functions_.size(); ++i) {
      if (stale[i] != 0) continue;
      for (const Op& op : functions_[i]->ops)
        if ((op.code == tierCall || op.code == tierStructureCall || op.code == tierElementCall ||
             op.code == tierThisCall || op.code == tierNestedCall) &&
            op.target >= 0 &&
            size_t(op.target) < stale.size() && stale[size_t(op.target)] != 0) {
          stale[i] = 1;
          grew = true;
          break;
        }
      if (stale[i] == 0 && CallsStale(*functions_[i], stale)) {
        stale[i] = 1;
        grew = true;
      }
    }
  }
  for (size_t i = 0; i < functions_.size(); ++i) {
    if (stale[i] == 0) continue;
    auto known = byAddress_.find(functions_[i]->address);
    if (known != byAddress_.end() && size_t(known->second) == i) byAddress_.erase(known);
  }
  std::erase_if(variants_, [&](const auto& variant) { return stale[size_t(variant.second)] != 0; });
  for (Recent& recent : recent_) recent = Recent();
}

void QVTFunctionTier::Revalidate() {
  const QVTExecutionImage* image = m_->image;
  uint64_t code = image != nullptr ? image->GetCodeGeneration() : 0;
  uint64_t functions = FunctionTableGeneration();
  // What look-ups met belongs to the code they stand in.
  if (image != image_ || code != codeGeneration_) {
    elementTypes_.clear();
    storedTypes_.clear();
    parameterTypes_.clear();
    structureParameters_.clear();
    valueReferences_.clear();
    structureElementParameters_.clear();
  }
  retype_ = false;
  retyped_.clear();
  retypedCalls_.clear();
  functions_.clear();
  constants_.clear();
  ++epoch_;
  byAddress_.clear();
  variants_.clear();
  globalElementKinds_.clear();
  globalStructureTypes_.clear();
  for (Recent& recent : recent_) recent = Recent();
  image_ = image;
  codeGeneration_ = code;
  functionGeneration_ = functions;
  // An Array's GetLength is found by name in the method tables.
  namesGeneration_ = MethodNameTablesGeneration();
}

int32_t QVTFunctionTier::TranslateNested(uint32_t address, uint32_t nesting) {
  auto found = byAddress_.find(address);
  if (found != byAddress_.end()) {
    const Function* f = functions_[size_t(found->second)].get();
    return f->state == Function::refused ? -1 : found->second;
  }
  if (nesting > kMaxNesting) return -1;
  int32_t index = int32_t(functions_.size());
  functions_.push_back(std::make_unique<Function>());
  Function* f = functions_.back().get();
  f->address = address;
  byAddress_.emplace(address, index);
  Translator translator(this, f, nesting);
  bool translated = translator.Run();
  // Once more with the types of the Arrays' elements known from the start, the functions the
  // attempt translated undone first (they may have taken what it had settled).
  if (!translated && translator.LearntElements()) UndoNested(index);
  // Each further attempt starts from the function's start again, with what the first one learnt of
  // the elements and one option set.
  const auto retry = [&](bool learn, auto option) {
    *f = Function();
    f->address = address;
    Translator again(this, f, nesting);
    if (learn) again.Learn(translator);
    option(again);
    if (again.Run()) return true;
    // An Array told one type of numbers by the first attempt and both by this one: once more with
    // what this one learnt.
    if (!learn || !again.LearntNumbers()) return false;
    UndoNested(index);
    *f = Function();
    f->address = address;
    Translator last(this, f, nesting);
    last.Learn(again);
    option(last);
    return last.Run();
  };
  // Only while no function the attempts translated stands after this one.
  const auto alone = [&] { return functions_.size() == size_t(index) + 1; };
  if (!translated && translator.LearntElements() && alone()) translated = RetryLearning(f, nesting, translator, index);
  // Hash elements of types no read told, taken as texts where as Integers they were refused (a
  // read that meets an Integer tells it for the next translation).
  if (!translated && translator.AssumedElementTypes() && alone())
    translated = retry(translator.LearntElements(), [](Translator& t) { t.UntypedElementsAsTexts(); });
  // Typed as their reads met them, elements may be used where the translation takes no such type:
  // read as Integers then, as before any read told.
  if (!translated && translator.TypedElementsByReads() && alone())
    translated = retry(translator.LearntElements(), [](Translator& t) { t.ElementsAsIntegers(); });
  // A Try whose handler the translation could not follow (its code, or a throw that leaves
  // variables in its scope) is taken as a plain scope, a Throw dropping the run.
  if (!translated && translator.TookHandlers() && alone())
    translated = retry(translator.LearntElements(), [](Translator& t) { t.WithoutHandlers(); });
  if (!translated && translator.MixedElementReturns() && alone())
    translated = retry(translator.LearntElements(), [](Translator& t) { t.ElementReturnsAsValues(); });
  if (!translated) {
    f->state = Function::refused;
    f->ops.clear();
    return -1;
  }
  f->state = Function::translated;
  return index;
}

bool QVTFunctionTier::RetryLearning(Function* f, uint32_t nesting, const Translator& first, int32_t index) {
  // Each attempt learns the types of the elements of the Arrays the one before met (one Array
  // more each time, where several are told only after they are used), a few times over.
  const uint32_t address = f->address;
  std::unique_ptr<Translator> last;
  for (uint32_t round = 0; round < kLearningRounds; ++round) {
    *f = Function();
    f->address = address;
    auto again = std::make_unique<Translator>(this, f, nesting);
    const Translator& from = last != nullptr ? *last : first;
    again->Learn(from);
    if (again->Run()) return true;
    // (An Array told one type of numbers before and both now counts as one more told.)
    if (!again->LearntElements() || (again->ToldElements() <= from.ToldElements() && !again->LearntNumbers()))
      return false;
    UndoNested(index);
    last = std::move(again);
  }
  return false;
}

void QVTFunctionTier::UndoNested(int32_t index) {
  // Made within the attempt at index: nothing translated before it refers to them.
  ForgetFrom(size_t(index) + 1);
  functions_.resize(size_t(index) + 1);
}

void QVTFunctionTier::ForgetFrom(size_t start) {
  for (size_t i = start; i < functions_.size(); ++i) {
    auto known = byAddress_.find(functions_[i]->address);
    if (known != byAddress_.end() && size_t(known->second) >= start) byAddress_.erase(known);
  }
  std::erase_if(variants_, [&](const auto& variant) { return size_t(variant.second) >= start; });
}

int32_t QVTFunctionTier::TranslateVariant(uint32_t address, uint32_t i, uint8_t kind, uint32_t nesting) {
  // One attempt, from the function's start (a refusal kept as the function's own is).
  const uint64_t key = uint64_t(address) << 16 | uint64_t(i) << 8 | kind;
  auto found = variants_.find(key);
  if (found != variants_.end())
    return functions_[size_t(found->second)]->state == Function::refused ? -1 : found->second;
  if (nesting > kMaxNesting) return -1;
  const int32_t index = int32_t(functions_.size());
  functions_.push_back(std::make_unique<Function>());
  Function* f = functions_.back().get();
  f->address = address;
  f->forcedParameter = uint8_t(i);
  f->forcedKind = kind;
  variants_.emplace(key, index);
  Translator translator(this, f, nesting);
  bool translated = translator.Run();
  // Once more with the Returns of its Reference parameters' elements reading their values, while
  // no function the attempt translated stands after this one.
  if (!translated && translator.MixedElementReturns() && functions_.size() == size_t(index) + 1) {
    *f = Function();
    f->address = address;
    f->forcedParameter = uint8_t(i);
    f->forcedKind = kind;
    Translator again(this, f, nesting);
    again.ElementReturnsAsValues();
    translated = again.Run();
  }
  if (!translated) {
    f->state = Function::refused;
    f->ops.clear();
    return -1;
  }
  f->state = Function::translated;
  return index;
}

int32_t QVTFunctionTier::Translate(uint32_t address) {
  Validate();
  if (m_->image == nullptr || m_->image->code == nullptr) return -1;
  Recent& recent = recent_[address % kRecent];
  if (recent.address == address) return recent.index;
  auto found = byAddress_.find(address);
  if (found != byAddress_.end()) {
    int32_t index = functions_[size_t(found->second)]->state == Function::translated ? found->second : -1;
    recent = {address, index};
    return index;
  }
  const size_t start = functions_.size();
  translating_ = address;
  untyped_ = false;
  int32_t index = TranslateNested(address, 0);
  if (index >= 0) {
    recent = {address, index};
    return index;
  }
  ForgetFrom(start);
  functions_.resize(start);
  // A member function met with no structure to type its members by is translated when called on one.
  if (untyped_) return -1;
  auto refused = std::make_unique<Function>();
  refused->state = Function::refused;
  refused->address = address;
  byAddress_.emplace(address, int32_t(functions_.size()));
  functions_.push_back(std::move(refused));
  recent = {address, -1};
  return -1;
}

inline int32_t QVTFunctionTier::Recalled(uint32_t address) {
  // Translate's own answer when the cache holds and the address was asked for last.
  const QVTExecutionImage* image = m_->image;
  if (image == image_ && image != nullptr && image->code != nullptr && image->GetCodeGeneration() == codeGeneration_ &&
      FunctionTableGeneration() == functionGeneration_ && MethodNameTablesGeneration() == namesGeneration_) [[likely]] {
    const Recent& recent = recent_[address % kRecent];
    if (recent.address == address) return recent.index;
  }
  return Translate(address);
}

int32_t QVTFunctionTier::TranslationOf(uint32_t address) { return Translate(address) >= 0 ? 1 : 0; }

QVTFunctionTier::Slot* QVTFunctionTier::Registers() {
  if (registers_ == nullptr) {
    registers_.reset(new Slot[kRegisters]);
    carriedTypes_.reset(new uint8_t[kRegisters]());
    frames_.reset(new Frame[kMaxDepth]);
    handlers_.reset(new Handler[kMaxHandlers]);
  }
  return registers_.get();
}

void QVTFunctionTier::DropObjects(uint32_t count) {
  // The newest first, as their scopes close.
  ++objectStamp_;
  ++droppedObjects_;
  while (objects_.size() > count) {
    QVTObject* object = objects_.back();
    objects_.pop_back();
    // A member Hash a call borrowed stays its structure's.
    if (!borrowedObjects_.empty() && borrowedObjects_.back() == objects_.size()) {
      borrowedObjects_.pop_back();
      continue;
    }
    m_->DeleteObject(object);
  }
}

bool QVTFunctionTier::NewObject(const Op& op, Slot* r) {
  // The class is asked again: a class registered anew since the translation may not be quiet.
  const char16_t* typeName = op.text->c_str();
  if (objects_.size() >= kRegisters || !IsQuietObjectType(op.b, typeName)) return false;
  uint32_t constructor = kNoConstructor;
  QVTObject* object = m_->CreateObject(op.b, typeName, &constructor);
  if (object == nullptr) return false;
  if (constructor != kNoConstructor) {
    m_->DeleteObject(object);
    return false;
  }
  r[op.d].i = int32_t(objects_.size());
  objects_.push_back(object);
  return true;
}

QVTFunctionTier::TextElements::~TextElements() {
  for (size_t i = slots_.size(); i > 0; --i) QVTElementArray::ReleaseValue(slots_[i - 1]);
}

void* QVTFunctionTier::TextElements::TakeSlot(uint32_t at) {
  // (The empty text is held in the word: no block to make.)
  void* slot = slots_[at];
  slots_[at] = QVTElementArray::TextSlot(nullptr, 0);
  return slot;
}

bool QVTFunctionTier::TextElements::Append(std::u16string_view text) {
  void* slot = QVTElementArray::TextSlot(text.data(), uint32_t(text.size()));
  if (slot == nullptr) return false;
  slots_.push_back(slot);
  return true;
}

bool QVTFunctionTier::TextElements::Set(uint32_t at, std::u16string_view text) {
  void* slot = QVTElementArray::TextSlot(text.data(), uint32_t(text.size()));
  if (slot == nullptr) return false;
  QVTElementArray::ReleaseValue(slots_[at]);
  slots_[at] = slot;
  return true;
}

void QVTFunctionTier::TextElements::Read(uint32_t at, std::u16string* text) const {
  char16_t shortUnits[QVTElementArray::kShortTextRoom];
  const char16_t* units;
  const uint32_t count = QVTElementArray::TextUnits(slots_[at], shortUnits, &units);
  // Emptied and appended to: the units are never the string's own, and the append takes no
  // general replacement's way (a register's text is mostly short, in the string's own room).
  text->clear();
  text->append(units, count);
}

void QVTFunctionTier::TextElements::Read(uint32_t at, Text* text) const {
  // A short text decoded straight into the register's own room.
  static_assert(QVTElementArray::kShortTextRoom <= Text::kHeldUnits);
  const char16_t* units;
  const uint32_t count = QVTElementArray::TextUnits(slots_[at], text->Room(), &units);
  if (units == text->Room())
    text->HoldRoom(count);
  else
    text->Hold(units, count);
}

bool QVTFunctionTier::ReadTextElement(const Op& op, Slot* r) {
  const Values& array = arrays_[size_t(r[op.a].i)];
  const uint32_t at = uint32_t(r[op.b].i);
  if (at >= array.size) return false;
  array.texts.Read(at, &TextsOf(r)[op.d]);
  return true;
}

bool QVTFunctionTier::TextElements::Insert(uint32_t at, std::u16string_view text) {
  void* slot = QVTElementArray::TextSlot(text.data(), uint32_t(text.size()));
  if (slot == nullptr) return false;
  slots_.insert(slots_.begin() + at, slot);
  return true;
}

void QVTFunctionTier::TextElements::Remove(uint32_t at, uint32_t count) {
  // Released last first, as the Array deletes a run of elements.
  for (uint32_t i = at + count; i > at; --i) QVTElementArray::ReleaseValue(slots_[i - 1]);
  slots_.erase(slots_.begin() + at, slots_.begin() + at + count);
}

bool QVTFunctionTier::TextElements::Holds(uint32_t at, std::u16string_view text) const {
  char16_t shortUnits[QVTElementArray::kShortTextRoom];
  const char16_t* units;
  const uint32_t count = QVTElementArray::TextUnits(slots_[at], shortUnits, &units);
  return std::u16string_view(units, count) == text;
}

bool QVTFunctionTier::SwapOp(const Op& op, Slot* r) {
  Values& array = arrays_[size_t(r[op.a].i)];
  const Slot* arguments = r + op.b;
  const uint8_t kind = uint8_t(uint32_t(op.target) >> 8);
  const uint32_t size = array.size;
  // Indices outside the Array exchange nothing.
  const int32_t a = arguments[0].i, b = arguments[1].i;
  if (a >= 0 && b >= 0 && uint32_t(a) < size && uint32_t(b) < size && a != b) {
    const uint32_t i = uint32_t(a), j = uint32_t(b);
    if (kind == kElementsOfIntegers) {
      std::swap(array.data[i], array.data[j]);
    } else if (kind == kElementsOfReals) {
      std::swap(array.reals[i], array.reals[j]);
    } else if (kind == kElementsOfTexts) {
      array.texts.Swap(i, j);
    } else if (kind == kElementsOfNumbers) {
      if (array.numberTypes.size() != size) return false;
      std::swap(array.reals[i], array.reals[j]);
      std::swap(array.numberTypes[i], array.numberTypes[j]);
    } else if (kind == kElementsOfRows) {
      std::swap(array.rows[i], array.rows[j]);
    } else if (kind == kElementsOfRealRows) {
      std::swap(array.realRows[i], array.realRows[j]);
    } else {
      // The structures trade places with what their members' look-ups found in them.
      std::swap(array.structures[i], array.structures[j]);
      const size_t ways = array.memberWays;
      if (array.memberFound.size() >= (size_t(std::max(i, j)) + 1) * ways)
        std::swap_ranges(array.memberFound.begin() + ptrdiff_t(i * ways),
                         array.memberFound.begin() + ptrdiff_t((i + 1) * ways),
                         array.memberFound.begin() + ptrdiff_t(j * ways));
      else
        array.memberFound.clear();
      array.found.clear();
      array.foundFor = nullptr;
      array.otherFound.clear();
    }
  }
  r[op.d].i = 0;
  return true;
}

bool QVTFunctionTier::ArrayMethodOp(const Op& op, Slot* r) {
  Values& array = arrays_[size_t(r[op.a].i)];
  if (op.code == tierTextSeparate) {
    // As the String's Separate cuts it: each piece before an occurrence, then the rest.
    Text* const t = TextsOf(r);
    const std::u16string_view text = t[op.d].Get(), separator = t[op.b].Get();
    if (separator.empty()) return false;
    size_t from = 0;
    for (;;) {
      const size_t at = text.find(separator, from);
      const std::u16string_view piece = text.substr(from, at == std::u16string_view::npos ? text.size() - from : at - from);
      if (array.size >= kMaxArrayElements || !array.texts.Append(piece)) return false;
      ++array.size;
      if (at == std::u16string_view::npos) break;
      from = at + separator.size();
    }
    r[op.d].i = 0;
    return true;
  }
  const Slot* arguments = r + op.b;
  const uint32_t count = uint32_t(op.target) & 0xFF;
  const uint8_t kind = uint8_t(uint32_t(op.target) >> 8);
  const uint32_t size = array.size;
  int32_t result = 0;
  static const int32_t kSwap = ArrayHandlerPlace(u"Swap"), kInsert = ArrayHandlerPlace(u"Insert");
  static const int32_t kRemove = ArrayHandlerPlace(u"Remove"), kIsEmpty = ArrayHandlerPlace(u"IsEmpty");
  static const int32_t kMerge = ArrayHandlerPlace(u"Merge");
  if (op.sub == kSwap) {
    return SwapOp(op, r);
  } else if (op.sub == kInsert) {
    // A negative index inserts at the front; past the end the general path leaves empty slots.
    const uint32_t at = arguments[0].i < 0 ? 0u : uint32_t(arguments[0].i);
    if (at > size || size >= kMaxArrayElements) return false;
    if (kind == kElementsOfIntegers) {
      if (!Append(array, arguments[1].i)) return false;
      std::memmove(array.data + at + 1, array.data + at, size_t(size - at) * sizeof(int32_t));
      array.data[at] = arguments[1].i;
    } else if (kind == kElementsOfReals) {
      array.reals.insert(array.reals.begin() + at, arguments[1].f);
      ++array.size;
    } else if (kind == kElementsOfNumbers) {
      // (Integers held as the doubles that are exactly them.)
      if (array.numberTypes.size() != size) return false;
      const uint8_t type = CarriedType(r, op.b + 1);
      array.reals.insert(array.reals.begin() + at, type == kCarriedReal ? arguments[1].f : double(arguments[1].i));
      array.numberTypes.insert(array.numberTypes.begin() + at, type);
      ++array.size;
    } else if (kind == kElementsOfRows) {
      // A copy of the Array at r[b + 1] (of Integers: one that holds its elements elsewhere, or
      // the Array itself, is the general path's).
      const Values& row = arrays_[size_t(arguments[1].i)];
      if (&row == &array || (row.data == nullptr && row.size != 0)) return false;
      array.rows.insert(array.rows.begin() + at, std::vector<int32_t>(row.data, row.data + row.size));
      ++array.size;
    } else if (kind == kElementsOfRealRows) {
      const Values& row = arrays_[size_t(arguments[1].i)];
      if (&row == &array || row.reals.size() != row.size) return false;
      array.realRows.insert(array.realRows.begin() + at, row.reals);
      ++array.size;
    } else {
      if (!array.texts.Insert(at, TextsOf(r)[op.b + 1].Get())) return false;
      ++array.size;
    }
  } else if (op.sub == kRemove) {
    // As the Array removes a run: a negative index from 0, a count of -1 to the end, any other
    // negative count nothing, nor an index past the end.
    const int32_t index = arguments[0].i < 0 ? 0 : arguments[0].i;
    const int32_t n = count >= 2 ? arguments[1].i : -1;
    if (n >= -1 && uint32_t(index) < size) {
      const uint32_t at = uint32_t(index);
      uint32_t run = n == -1 ? size - at : uint32_t(n);
      if (run > size - at) run = size - at;
      if (kind == kElementsOfIntegers)
        std::memmove(array.data + at, array.data + at + run, size_t(size - at - run) * sizeof(int32_t));
      else if (kind == kElementsOfReals)
        array.reals.erase(array.reals.begin() + at, array.reals.begin() + at + run);
      else if (kind == kElementsOfNumbers && array.numberTypes.size() != size)
        return false;
      else if (kind == kElementsOfNumbers) {
        array.reals.erase(array.reals.begin() + at, array.reals.begin() + at + run);
        array.numberTypes.erase(array.numberTypes.begin() + at, array.numberTypes.begin() + at + run);
      } else if (kind == kElementsOfStructures)
        RemoveStructures(array, at, run);
      else if (kind == kElementsOfRows)
        array.rows.erase(array.rows.begin() + at, array.rows.begin() + at + run);
      else if (kind == kElementsOfRealRows)
        array.realRows.erase(array.realRows.begin() + at, array.realRows.begin() + at + run);
      else
        array.texts.Remove(at, run);
      array.size = size - run;
    }
  } else if (op.sub == kIsEmpty) {
    // A run's Array has no empty slots: only an index outside it.
    result = uint32_t(arguments[0].i) >= size ? kScriptTrue : kScriptFalse;
  } else if (op.sub == kMerge) {
    // A copy of each element of the Array at r[b] appended, as many as it held (itself: doubled).
    const uint32_t place = uint32_t(r[op.b].i);
    const uint32_t n = arrays_[place].size;
    if (uint64_t(size) + n > kMaxArrayElements) return false;
    for (uint32_t i = 0; i < n; ++i) {
      Values& from = arrays_[place];
      Values& to = arrays_[size_t(r[op.a].i)];
      if (kind == kElementsOfIntegers) {
        if (!Append(to, from.data[i])) return false;
        continue;
      }
      if (kind == kElementsOfReals) {
        to.reals.push_back(from.reals[i]);
      } else {
        std::u16string text;
        from.texts.Read(i, &text);
        if (!to.texts.Append(text)) return false;
      }
      ++to.size;
    }
  } else {
    // Find: the first index from the start (a negative one from 0) whose element equals the value,
    // as the element's Compare finds it for a value of its own type; else -1.
    result = -1;
    const int32_t start = count >= 2 ? arguments[1].i : 0;
    for (uint32_t i = start < 0 ? 0u : uint32_t(start); i < size; ++i) {
      if (kind == kElementsOfNumbers) {
        if (!FoundNumber(array, i, arguments[0], CarriedType(r, op.b) == kCarriedReal)) continue;
        result = int32_t(i);
        break;
      }
      const bool equal = kind == kElementsOfIntegers ? array.data[i] == arguments[0].i
                         : kind == kElementsOfReals  ? Compared(array.reals[i], qvtCompareEqual, arguments[0].f)
                                                     : array.texts.Holds(i, TextsOf(r)[op.b].Get());
      if (equal) {
        result = int32_t(i);
        break;
      }
    }
  }
  r[op.d].i = result;
  return true;
}

void QVTFunctionTier::DropArrays(uint32_t count) {
  // (A row held, or an element found, in an Array dropped here must not be taken again.)
  if (count < arrays_.size()) LetGoOfRow();
  for (size_t i = count; i < arrays_.size(); ++i) {
    GlobalFree(arrays_[i].data);
    // What was found from the structures deleted is found again from the ones made after them.
    if (!arrays_[i].structures.empty()) ++objectStamp_;
    for (size_t k = arrays_[i].structures.size(); k > 0; --k) m_->DeleteObject(arrays_[i].structures[k - 1]);
  }
  arrays_.resize(count);
}

void QVTFunctionTier::RemoveStructures(Values& array, uint32_t at, uint32_t run) {
  // Deleted as the Array deletes the elements it removes; those after them move down with what
  // their members' look-ups found in them, and what was found in the ones deleted is found again.
  for (uint32_t k = at; k < at + run; ++k) m_->DeleteObject(array.structures[k]);
  array.structures.erase(array.structures.begin() + ptrdiff_t(at), array.structures.begin() + ptrdiff_t(at + run));
  const size_t ways = array.memberWays;
  if (array.memberFound.size() >= size_t(at + run) * ways)
    array.memberFound.erase(array.memberFound.begin() + ptrdiff_t(at * ways),
                            array.memberFound.begin() + ptrdiff_t((at + run) * ways));
  else
    array.memberFound.clear();
  array.found.clear();
  array.foundFor = nullptr;
  array.otherFound.clear();
  const uint32_t before = ElementStamp();
  ++objectStamp_;
  LetGoOfRow();
  // What was found in the elements that stay still holds: deleting the others changed nothing of
  // theirs, and their entries moved down with them.
  for (Values::MemberEntry& entry : array.memberFound)
    if (entry.stamp == before) entry.stamp = ElementStamp();
}

bool QVTFunctionTier::Append(Values& array, int32_t value) {
  if (array.size == array.capacity) {
    if (array.capacity >= kMaxArrayElements) return false;
    uint32_t capacity = array.capacity == 0 ? 16 : array.capacity * 2;
    void* grown = GlobalReallocate(array.data, size_t(capacity) * sizeof(int32_t), UVO_HEAP_NO_MEMORY_BOX);
    if (grown == nullptr) return false;
    array.data = static_cast<int32_t*>(grown);
    array.capacity = capacity;
  }
  array.data[array.size++] = value;
  return true;
}

bool QVTFunctionTier::Execute(int32_t index, Slot* result) {
  ++objectStamp_;
  tries_ = 0;
  handlerFloor_ = 0;
  thrownCount_ = -1;
  const size_t globalWrites = globalWrites_.size();
  const size_t arrayChanges = arrayUndo_.size();
  const size_t memberChanges = memberUndo_.size();
  const size_t keptHashes = keptHashes_.size();
  // The member function call whose stores this run makes at its end (none for the runs within it).
  const bool storesAtEnd = endStores_ != nullptr;
  const MemberCall endStores = storesAtEnd ? *endStores_ : MemberCall{};
  endStores_ = nullptr;
  ++runSerial_;
  ++executing_;
  bool ran = Run(index, result);
  --executing_;
  // A run whose changes to the machine's Arrays cannot all be made is dropped before any is made.
  if (!bound_.empty()) {
    ran = ran && WriteBack();
    bound_.clear();
  }
  // The globals a dropped run wrote get their values back; the writes of one that ran stay noted
  // while a run they were made within may still be dropped.
  if (!ran)
    GiveBackGlobals(globalWrites);
  else if (executing_ == 0)
    globalWrites_.clear();
  // A member function called from outside makes its stores while its registers hold their texts.
  if (ran && storesAtEnd) StoreMembers(endStores.f, endStores.members, *endStores.stored, endStores.base);
  // So do the Arrays of members of "this" it changed.
  if (!ran) {
    GiveBackArrays(arrayChanges);
    GiveBackMembers(memberChanges);
    GiveBackHashes(keptHashes);
  } else if (executing_ == 0) {
    ForgetArrayChanges();
    memberUndo_.clear();
    LetGoOfKeptHashes();
  }
  // What comes after this run notes its first writes again.
  ++runSerial_;
  if (!arrays_.empty()) DropArrays(0);
  if (!objects_.empty()) DropObjects(0);
  // Registers keep their texts' room for the next run, but not a long text's, nor a constant.
  for (Text& text : texts_) text.Rest(kKeptTextUnits);
  if (ran) ++completedRuns_;
  return ran;
}

void QVTFunctionTier::TextsFor(const Slot* frame, int32_t count) {
  const size_t end = size_t(frame - registers_.get()) + size_t(count);
  if (texts_.size() < end) texts_.resize(end);
}

bool QVTFunctionTier::TextCompared(const Op& op, const Slot* r) {
  const Text* const t = TextsOf(r);
  // Two constants are the same text exactly when they are the same constant.
  if ((op.sub == qvtCompareEqual || op.sub == qvtCompareNotEqual) && t[op.a].Shared() != nullptr &&
      t[op.b].Shared() != nullptr)
    return (t[op.a].Shared() == t[op.b].Shared()) == (op.sub == qvtCompareEqual);
  const std::u16string_view a = t[op.a].Get(), b = t[op.b].Get();
  if (op.sub == qvtCompareEqual || op.sub == qvtCompareNotEqual) {
    // Equal exactly when as long and unit for unit the same: told by the lengths first, the units
    // compared as bytes.
    const bool same =
        a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
    return same == (op.sub == qvtCompareEqual);
  }
  return Compared(a.compare(b), op.sub, 0);
}

bool QVTFunctionTier::CarriedOp(const Op& op, Slot* r) {
  switch (op.code) {
    case tierCarriedOf:
      r[op.d] = r[op.a];
      CarriedType(r, op.d) = op.sub;
      return true;
    case tierCarriedOperate: {
      const bool realA = CarriedType(r, op.a) == kCarriedReal, realB = CarriedType(r, op.b) == kCarriedReal;
      if (!realA && !realB) {
        // Integer's arithmetic, its failures the general path's to raise.
        const int32_t b = r[op.b].i;
        int32_t value;
        if (IntegerOperation(r[op.a].i, op.sub, b, b != 0, &value) != nullptr) return false;
        r[op.d].i = value;
        CarriedType(r, op.d) = kCarriedInteger;
        return true;
      }
      // An Integer with a Real becomes a Real that does the operation, which Real's operators alone
      // make.
      if (!RealOperator(op.sub)) return false;
      const double a = realA ? r[op.a].f : double(r[op.a].i), b = realB ? r[op.b].f : double(r[op.b].i);
      r[op.d].f = RealArithmetic(a, op.sub, b);
      CarriedType(r, op.d) = kCarriedReal;
      return true;
    }
    case tierCarriedCompare: {
      // The left side's type compares: an Integer takes a Real as an Integer, a Real an Integer as a
      // Real.
      const bool realB = CarriedType(r, op.b) == kCarriedReal;
      bool holds;
      if (CarriedType(r, op.a) == kCarriedReal)
        holds = Compared(r[op.a].f, op.sub, realB ? r[op.b].f : double(r[op.b].i));
      else
        holds = Compared(r[op.a].i, op.sub, realB ? RealToIntegerValue(r[op.b].f) : r[op.b].i);
      r[op.d].i = holds ? kScriptTrue : kScriptFalse;
      return true;
    }
    case tierCarriedAs: {
      const bool real = CarriedType(r, op.a) == kCarriedReal;
      if (op.sub == kCarriedStrict) {
        if (real) return false;
        r[op.d].i = r[op.a].i;
      } else if (op.sub == kCarriedReal)
        r[op.d].f = real ? r[op.a].f : double(r[op.a].i);
      else
        r[op.d].i = real ? RealToIntegerValue(r[op.a].f) : r[op.a].i;
      return true;
    }
    default: return false;
  }
}

bool QVTFunctionTier::FoundNumber(const Values& array, uint32_t at, const Slot& value, bool real) {
  // The element's Compare for equality: an Integer element takes a Real rounded, a Real one an
  // Integer exactly.
  if (at >= array.numberTypes.size()) return false;
  if (array.numberTypes[at] == kCarriedReal) return array.reals[at] == (real ? value.f : double(value.i));
  return int32_t(array.reals[at]) == (real ? RealToIntegerValue(value.f) : value.i);
}

bool QVTFunctionTier::NumbersOp(const Op& op, Slot* r) {
  Values& array = arrays_[size_t(r[op.a].i)];
  if (op.code == tierNumbersAppend) {
    if (array.size >= kMaxArrayElements) return false;
    array.reals.push_back(op.sub == kCarriedReal ? r[op.b].f : double(r[op.b].i));
    array.numberTypes.push_back(op.sub);
    ++array.size;
    return true;
  }
  // (Integers are held as the doubles that are exactly them.)
  const uint32_t at = uint32_t(r[op.b].i);
  if (at >= array.size || array.numberTypes.size() != array.size) return false;
  const bool real = array.numberTypes[at] == kCarriedReal;
  if (op.code == tierNumbersGet) {
    if (real)
      r[op.d].f = array.reals[at];
    else
      r[op.d].i = int32_t(array.reals[at]);
    CarriedType(r, op.d) = real ? kCarriedReal : kCarriedInteger;
    return true;
  }
  const bool fromReal = CarriedType(r, op.d) == kCarriedReal;
  if (real)
    array.reals[at] = fromReal ? r[op.d].f : double(r[op.d].i);
  else
    array.reals[at] = double(fromReal ? RealToIntegerValue(r[op.d].f) : r[op.d].i);
  return true;
}

bool QVTFunctionTier::ContainerOp(const Op& op, Slot* r) {
  switch (op.code) {
    case tierTextConst: TextsOf(r)[op.d].Share(op.text); return true;
    case tierTextClear: TextsOf(r)[op.d].Fresh().clear(); return true;
    case tierTextMove:
      if (op.d != op.a) {
        Text* const t = TextsOf(r);
        t[op.d].CopyOf(t[op.a]);
      }
      return true;
    case tierTextAppend: {
      Text* const t = TextsOf(r);
      if (op.d == op.a) {
        if (op.b == op.d) {
          std::u16string& text = t[op.d].Own();
          text += std::u16string(text);
        } else if (!t[op.d].AppendHeld(t[op.b].Get())) {
          t[op.d].Own() += t[op.b].Get();
        }
      } else if (op.d == op.b) {
        t[op.d].Own().insert(0, t[op.a].Get());
      } else if (const std::u16string_view x = t[op.a].Get(), y = t[op.b].Get();
                 x.size() + y.size() <= Text::kHeldUnits) {
        // A short join made in the register's own room.
        char16_t* room = t[op.d].Room();
        Text::CopyHeld(room, x.data(), uint32_t(x.size()));
        Text::CopyHeld(room + x.size(), y.data(), uint32_t(y.size()));
        t[op.d].HoldRoom(uint32_t(x.size() + y.size()));
      } else {
        std::u16string& text = t[op.d].Fresh();
        text = x;
        text += y;
      }
      if (t[op.d].Size() > kMaxTextUnits) return false;
      return true;
    }
    case tierTextLength: r[op.d].i = int32_t(TextsOf(r)[op.a].Size()); return true;
    case tierTextCompare: r[op.d].i = TextCompared(op, r) ? kScriptTrue : kScriptFalse; return true;
    case tierTextOfInteger: {
      // The decimal text QVTWideString makes of the value, written straight into the register.
      char digits[16];
      const uint32_t n = WriteDecimal(digits, r[op.a].i, 0);
      static_assert(sizeof digits <= Text::kHeldUnits);
      Text& text = TextsOf(r)[op.d];
      char16_t* room = text.Room();
      for (uint32_t i = 0; i < n; ++i) room[i] = char16_t(digits[i]);
      text.HoldRoom(n);
      return true;
    }
    case tierTextOfReal: {
      if (op.sub == kCarriedTagged && CarriedType(r, op.a) != kCarriedReal) {
        Op integer = op;
        integer.code = tierTextOfInteger;
        return ContainerOp(integer, r);
      }
      QVTWideString number(r[op.a].f, 0);
      TextsOf(r)[op.d].Fresh().assign(number.GetBuffer(), number.GetLength());
      return true;
    }
    case tierTextRepeat: {
      // The text, reversed for a negative count, that many times over.
      const std::u16string_view unit = TextsOf(r)[op.a].Get();
      const int32_t n = r[op.b].i;
      const uint64_t times = n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n);
      if (times * unit.size() > kMaxTextUnits) return false;
      valueText_.clear();
      valueText_.reserve(size_t(times * unit.size()));
      if (!unit.empty()) {
        for (uint64_t i = 0; i < times; ++i) valueText_ += unit;
        if (n < 0) std::reverse(valueText_.begin(), valueText_.end());
      }
      TextsOf(r)[op.d].Fresh().swap(valueText_);
      return true;
    }
    case tierTextReverse: {
      Text* const t = TextsOf(r);
      if (op.d != op.a) t[op.d].Fresh() = t[op.a].Get();
      std::u16string& text = t[op.d].Own();
      std::reverse(text.begin(), text.end());
      return true;
    }
    case tierTextNot: r[op.d].i = TextsOf(r)[op.a].Size() == 0 ? kScriptTrue : kScriptFalse; return true;
    case tierArrayNew:
      if (arrays_.size() >= kRegisters) return false;
      r[op.d].i = int32_t(arrays_.size());
      arrays_.emplace_back();
      return true;
    case tierArrayDrop:
      if (uint32_t(r[op.a].i) + 1 != arrays_.size()) return false;
      DropArrays(uint32_t(r[op.a].i));
      return true;
    case tierArrayAppendReal: {
      Values& array = arrays_[size_t(r[op.a].i)];
      if (array.size >= kMaxArrayElements) return false;
      array.reals.push_back(r[op.b].f);
      ++array.size;
      return true;
    }
    case tierArrayAppendText: {
      Values& array = arrays_[size_t(r[op.a].i)];
      if (array.size >= kMaxArrayElements || !array.texts.Append(TextsOf(r)[op.b].Get())) return false;
      ++array.size;
      return true;
    }
    case tierArrayReadReal: r[op.d].f = arrays_[size_t(r[op.a].i)].reals[size_t(r[op.b].i)]; return true;
    case tierArrayReadText:
      arrays_[size_t(r[op.a].i)].texts.Read(uint32_t(r[op.b].i), &TextsOf(r)[op.d]);
      return true;
    case tierArrayGetReal:
    case tierArrayGetText: {
      if (op.code == tierArrayGetText) return ReadTextElement(op, r);
      const Values& array = arrays_[size_t(r[op.a].i)];
      const uint32_t at = uint32_t(r[op.b].i);
      if (at >= array.size) return false;
      r[op.d].f = array.reals[at];
      return true;
    }
    case tierArrayStoreReal:
    case tierArrayStoreText: {
      Values& array = arrays_[size_t(r[op.a].i)];
      const uint32_t at = uint32_t(r[op.b].i);
      const bool real = op.code == tierArrayStoreReal;
      if (at < array.size) {
        if (real)
          array.reals[at] = r[op.d].f;
        else if (!array.texts.Set(at, TextsOf(r)[op.d].Get()))
          return false;
        return true;
      }
      if (at != array.size || op.sub == 0 || array.size >= kMaxArrayElements) return false;
      if (real)
        array.reals.push_back(r[op.d].f);
      else if (!array.texts.Append(TextsOf(r)[op.d].Get()))
        return false;
      ++array.size;
      return true;
    }
    default: return false;
  }
}

bool QVTFunctionTier::HashMemberOp(const Op& op, Slot* r) {
  // The element as the general path's Reference to it finds it, then the member as its structure's
  // own look-up finds a filled one by its name (from where it stood last). A compound Store's write
  // takes the member its read found just before (nothing but numbers was worked on between).
  if (op.code == tierHashMemberWrite && op.sub != 0) {
    static_cast<QVTInteger*>(keptMember_)->value = r[op.d].i;
    return true;
  }
  if (op.code == tierElementTakeStructure) {
    QVTHash* hash = static_cast<QVTHash*>(objects_[size_t(r[op.a].i)]);
    const int32_t index = r[op.b].i;
    if (uint32_t(index) >= hash->members.GetSize()) return false;
    return TakeStructure(hash, index, hash->GetElement(index), objects_[size_t(r[op.d].i)]);
  }
  QVTObject* value = HashElementMember(op, r);
  if (value == nullptr) return false;
  if (op.code == tierHashMemberRead) {
    // A member a plug-in holds is read, but not written the short way.
    if (op.sub != 0 && value->header.pluginRecord != nullptr) return false;
    r[op.d].i = static_cast<QVTInteger*>(value)->value;
    keptMember_ = value;
    return true;
  }
  if (value->header.pluginRecord != nullptr) return false;
  static_cast<QVTInteger*>(value)->value = r[op.d].i;
  return true;
}

[[gnu::always_inline]] inline QVTFunctionTier::FoundHashMember* QVTFunctionTier::HashMemberEntries(const QVTObject* element,
                                                                                                   const Op& op) {
  // Two entries by the structure and the name's text (the newer first).
  return &hashMembers_[((reinterpret_cast<uintptr_t>(element) >> 4) ^ (reinterpret_cast<uintptr_t>(op.text) >> 3)) &
                       (kHashMemberEntries - 2)];
}

[[gnu::always_inline]] inline QVTFunctionTier::FoundHashMember* QVTFunctionTier::MemberHashEntries(const QVTObject* element,
                                                                                                   const Op& op) {
  return &memberHashes_[((reinterpret_cast<uintptr_t>(element) >> 4) ^ (reinterpret_cast<uintptr_t>(op.text) >> 3)) &
                        (kHashMemberEntries - 2)];
}

[[gnu::always_inline]] inline bool QVTFunctionTier::KeptMemberHash(const Op& op, const QVTObject* element, Slot* r) {
  // What the op found in this structure under the same stamp, while its record holds the same Hash
  // (a Hash of the machine's own class then, which the same object still is): a structure's member
  // table changes only under a new stamp (see FoundHashMember).
  const FoundHashMember* kept = MemberHashEntries(element, op);
  for (int k = 0; k < 2; ++k)
    if (kept[k].structure == element && kept[k].name == op.text && kept[k].stamp == objectStamp_ &&
        kept[k].record->object == kept[k].value && kept[k].value->header.replacement == nullptr &&
        kept[k].value->header.pluginRecord == nullptr) {
      HoldHash(r[op.d], static_cast<QVTHash*>(kept[k].value));
      return true;
    }
  return false;
}

[[gnu::always_inline]] inline QVTObject* QVTFunctionTier::KeptHashMember(const Op& op, const Slot* r) {
  const FoundElement& found = foundElement_;
  if (found.hash != objects_[size_t(r[op.a].i)] || found.index != r[op.b].i || found.stamp != objectStamp_ ||
      found.element == nullptr)
    return nullptr;
  FoundHashMember* kept = HashMemberEntries(found.element, op);
  for (int k = 0; k < 2; ++k)
    if (kept[k].structure == found.element && kept[k].name == op.text && kept[k].stamp == objectStamp_ &&
        kept[k].record->object == kept[k].value && kept[k].value->header.replacement == nullptr)
      return kept[k].value;
  // (The element HashElementMember takes, whose entries were just tried.)
  return SearchHashMember(op, found.element, kept);
}

const QVTObject* QVTFunctionTier::ElementStructure(const Op& op, const Slot* r) const {
  const Values& array = arrays_[size_t(r[op.a].i)];
  const uint32_t at = uint32_t(r[op.b].i);
  return at < array.structures.size() ? array.structures[at] : nullptr;
}

[[gnu::always_inline]] inline QVTObject* QVTFunctionTier::FoundHashElement(const Op& op, const Slot* r) {
  QVTHash* hash = static_cast<QVTHash*>(objects_[size_t(r[op.a].i)]);
  const int32_t index = r[op.b].i;
  const FoundElement& found = foundElement_;
  if (found.hash == hash && found.index == index && found.stamp == objectStamp_ && found.element != nullptr)
    return found.element;
  if (uint32_t(index) >= hash->members.GetSize()) return nullptr;
  return hash->GetElement(index);
}

bool QVTFunctionTier::HashMemberValue(const Op& op, Slot* r) {
  // The member as the structure's own look-up finds a filled one by its name (from where it stood
  // last), read as ReadElementValue reads an element of the op's type.
  const QVTObject* element = FoundHashElement(op, r);
  if (element == nullptr || typeid(*element) != typeid(QVTStructure)) return false;
  const QVTStructure& structure = *static_cast<const QVTStructure*>(element);
  const std::u16string& name = *op.text;
  const QVTTagElement* member = QVTSiteCaches::FindRecordFrom(&op.position, structure, name.data(), uint32_t(name.size()));
  return member != nullptr && ReadElementValue(op, r, member->object);
}

QVTObject* QVTFunctionTier::HashElementMember(const Op& op, const Slot* r) {
  // The element as the general path's Reference to it finds it (the one its look-up found, while
  // that holds), then the member as its structure's own look-up finds a filled one by its name
  // (from where it stood last), or as the op found it in that structure under the same stamp.
  QVTObject* element = FoundHashElement(op, r);
  if (element == nullptr) return nullptr;
  FoundHashMember* kept = HashMemberEntries(element, op);
  for (int k = 0; k < 2; ++k)
    if (kept[k].structure == element && kept[k].name == op.text && kept[k].stamp == objectStamp_ &&
        kept[k].record->object == kept[k].value && kept[k].value->header.replacement == nullptr)
      return kept[k].value;
  return SearchHashMember(op, element, kept);
}

QVTObject* QVTFunctionTier::SearchHashMember(const Op& op, QVTObject* element, FoundHashMember* kept) {
  if (typeid(*element) != typeid(QVTStructure)) return nullptr;
  const QVTStructure& structure = *static_cast<QVTStructure*>(element);
  const std::u16string& name = *op.text;
  const QVTTagElement* member = QVTSiteCaches::FindRecordFrom(&op.position, structure, name.data(), uint32_t(name.size()));
  QVTObject* value = member != nullptr ? member->object : nullptr;
  if (!PlainNumber(value, qvtObjectInteger, true)) return nullptr;
  kept[1] = kept[0];
  kept[0] = {op.text, element, member, value, objectStamp_};
  return value;
}

[[gnu::always_inline]] inline QVTFunctionTier::PathFound* QVTFunctionTier::PathEntry(
    const Op& op, const Slot* r, const QVTObject** from) const {
  const MemberPath& path = *op.path;
  if (op.code == tierNestedMemberRead || op.code == tierNestedMemberWrite) {
    *from = objects_[size_t(r[op.a].i)];
    return &path.last;
  }
  const Values& array = arrays_[size_t(r[op.a].i)];
  const uint32_t at = uint32_t(r[op.b].i);
  *from = at < array.structures.size() ? array.structures[at] : nullptr;
  const size_t count = path.byElement.size();
  return count != 0 ? &path.byElement[at & (count - 1)] : nullptr;
}

[[gnu::always_inline]] inline QVTObject* QVTFunctionTier::KeptPath(const Op& op, const Slot* r) const {
  const QVTObject* from;
  const MemberPath::Found* kept = PathEntry(op, r, &from);
  if (kept == nullptr || from != kept->from || kept->stamp != objectStamp_ || kept->record->object != kept->value ||
      kept->value->header.replacement != nullptr)
    return nullptr;
  return kept->value;
}

QVTObject* QVTFunctionTier::NestedMember(const Op& op, const Slot* r) const {
  // Each member as the structure holding it finds it by its own look-up, each but the last a plain
  // structure, and the last a plain value of the type the op takes; or as the last walk from the
  // same structure found it under the same stamp.
  if (QVTObject* kept = KeptPath(op, r)) return kept;
  const QVTObject* object;
  PathEntry(op, r, &object);
  if (object == nullptr || typeid(*object) != typeid(QVTStructure)) return nullptr;
  const MemberPath& path = *op.path;
  const QVTObject* held = object;
  const QVTTagElement* record = nullptr;
  for (size_t k = 0; k < path.names.size(); ++k) {
    if (k > 0 && (held == nullptr || typeid(*held) != typeid(QVTStructure) || held->header.replacement != nullptr))
      return nullptr;
    const std::u16string& name = path.names[k];
    record = QVTSiteCaches::FindRecordFrom(&path.at[k], *static_cast<const QVTStructure*>(held), name.data(),
                                           uint32_t(name.size()));
    held = record != nullptr ? record->object : nullptr;
  }
  static constexpr int32_t kTypes[] = {qvtObjectInteger, qvtObjectReal, qvtObjectString};
  QVTObject* value = record != nullptr ? record->object : nullptr;
  if (op.sub > 2 || !PlainNumber(value, kTypes[op.sub], true)) return nullptr;
  MemberPath::Found* entry = &path.last;
  if (op.code != tierNestedMemberRead && op.code != tierNestedMemberWrite) {
    // An entry for each element, up to the most kept.
    const size_t elements = arrays_[size_t(r[op.a].i)].structures.size();
    size_t wanted = 1;
    while (wanted < elements && wanted < MemberPath::kMostElements) wanted *= 2;
    if (path.byElement.size() < wanted) path.byElement.assign(wanted, MemberPath::Found{});
    entry = &path.byElement[uint32_t(r[op.b].i) & (wanted - 1)];
  }
  *entry = {object, record, value, objectStamp_};
  return value;
}

bool QVTFunctionTier::NestedMemberOp(const Op& op, Slot* r) {
  QVTObject* value = NestedMember(op, r);
  if (value == nullptr) return false;
  if (op.sub == 2) {
    // A String member: its text read into the register's, or the register's text given to it as
    // its Move takes a String's.
    if (op.code == tierNestedMemberRead || op.code == tierElementNestedRead) return ReadElementValue(op, r, value);
    if (value->header.pluginRecord != nullptr) return false;
    const std::u16string_view text = TextsOf(r)[op.d].Get();
    return SetStringValueText(value, text.data(), uint32_t(text.size()));
  }
  if (op.code == tierNestedMemberRead || op.code == tierElementNestedRead) {
    if (op.sub != 0)
      r[op.d].f = static_cast<QVTReal*>(value)->value;
    else
      r[op.d].i = static_cast<QVTInteger*>(value)->value;
    return true;
  }
  // A member a plug-in holds is read, but not written the short way.
  if (value->header.pluginRecord != nullptr) return false;
  if (op.sub != 0)
    static_cast<QVTReal*>(value)->value = r[op.d].f;
  else
    static_cast<QVTInteger*>(value)->value = r[op.d].i;
  return true;
}

QVTArray* QVTFunctionTier::MemberArray(const Op& op, const Slot* r) {
  // A member of "this" taken for the call; an element's member found where its Array's entry for
  // the element says, else as the structure's own look-up finds a filled one by its name (from
  // where it stood last), a plain Array (kept in the entry for the next look-up).
  if (op.sub == kOnThisArray) return thisArrays_[size_t(r[op.b].i)].array;
  if (op.sub != 0)
    if (QVTObject* kept = KeptMember(op, r, kKeptArrayMember); kept != nullptr && kept->header.pluginRecord == nullptr)
      return static_cast<QVTArray*>(kept);
  const QVTObject* object;
  KeptArrayMember* kept = nullptr;
  if (op.sub != 0) {
    const Values& array = arrays_[size_t(r[op.a].i)];
    const uint32_t at = uint32_t(r[op.b].i);
    object = at < array.structures.size() ? array.structures[at] : nullptr;
  } else {
    object = objects_[size_t(r[op.b].i)];
    if (QVTArray* again = KeptVariableArrayMember(op, object, &kept)) return again;
  }
  if (object == nullptr || typeid(*object) != typeid(QVTStructure)) return nullptr;
  const std::u16string& name = *op.text;
  const QVTTagElement* record = QVTSiteCaches::FindRecordFrom(&op.position, *static_cast<const QVTStructure*>(object),
                                                              name.data(), uint32_t(name.size()));
  QVTObject* held = record != nullptr ? record->object : nullptr;
  if (held == nullptr || typeid(*held) != typeid(QVTArray) || held->header.replacement != nullptr ||
      held->header.pluginRecord != nullptr)
    return nullptr;
  if (op.sub != 0) KeepElementMember(op, r, held, kKeptArrayMember);
  if (kept != nullptr) *kept = {&op, object, record, held, objectStamp_};
  return static_cast<QVTArray*>(held);
}

QVTArray* QVTFunctionTier::KeptVariableArrayMember(const Op& op, const QVTObject* object, KeptArrayMember** entry) {
  // Two entries an op may take (ops stand apart by their size: their places mixed whole): its own
  // if either is, else one not noted under the stamp now, else the second.
  const uint64_t mixed = uint64_t(reinterpret_cast<uintptr_t>(&op)) * 0x9E3779B97F4A7C15ull;
  KeptArrayMember* pair = &keptArrayMembers_[(mixed >> (64 - kKeptArrayMemberBits)) & ~uint64_t(1)];
  KeptArrayMember& kept = pair[0].op == &op ? pair[0] : pair[1];
  if (kept.op != &op) {
    *entry = pair[0].stamp != objectStamp_ ? &pair[0] : &pair[1];
    return nullptr;
  }
  *entry = &kept;
  // Under the same stamp the structure and its member table are the ones found then, the record
  // among them.
  if (kept.from != object || object == nullptr || kept.stamp != objectStamp_ || kept.record->object != kept.value ||
      kept.value->header.replacement != nullptr || kept.value->header.pluginRecord != nullptr)
    return nullptr;
  return static_cast<QVTArray*>(kept.value);
}


namespace {

// Element at of an Array that a run's object holds, read into value (get) or given it: an Integer
// held in the slot, or a plain Integer object that nothing else refers to; anything else is the
// op's general code.
bool IntegerElementOp(QVTElementArray& elements, bool get, uint32_t at, int32_t& value) {
  if (at >= elements.GetSize()) return false;
  if (get) return elements.IntegerAt(at, &value);
  void* slot = elements.SlotAt(at);
  if (QVTElementArray::IsIntegerSlot(slot)) return elements.SetIntegerAt(at, value);
  if (QVTElementArray::IsInlineSlot(slot)) return false;
  QVTObject* element = static_cast<QVTObject*>(slot);
  if (!PlainNumber(element, qvtObjectInteger, false)) return false;
  static_cast<QVTInteger*>(element)->value = value;
  return true;
}

}  // namespace

bool QVTFunctionTier::MemberArrayOp(const Op& op, Slot* r) {
  QVTArray* held = MemberArray(op, r);
  if (held == nullptr) return false;
  QVTArray& array = *held;
  QVTElementArray& elements = array.elements;
  if (op.code == tierMemberArrayLength) {
    r[op.d].i = int32_t(elements.GetSize());
    return true;
  }
  if (op.sub == kOnThisArray && op.code != tierMemberArrayGet && thisArrays_[size_t(r[op.b].i)].noted &&
      !NoteArrayChange(op, r, elements))
    return false;
  if (op.code == tierMemberArrayAppend) {
    // As the Store's add makes it: the value in the Array's slot, or the Integer itself appended.
    // (An Array member taking the value in a slot of its own runs no general code on the run's
    // objects: what calls found of their members, and the members found, stay good.)
    if (AppendHeldInteger(array, r[op.d].i)) return true;
    QVTObject* value = m_->NewIntegerObject(r[op.d].i);
    if (value == nullptr) return false;
    ++objectStamp_;
    if (array.AppendValueOperand(m_, value)) return true;
    if (array.Operate(m_, qvtOperatorAdd, value) == nullptr) return true;
    m_->DeleteObject(value);
    return false;
  }
  return IntegerElementOp(elements, op.code == tierMemberArrayGet, uint32_t(InnerIndex(r[op.b])), r[op.d].i);
}

bool QVTFunctionTier::MemberArrayValueOp(const Op& op, Slot* r) {
  QVTArray* held = op.sub == kOnThisArray ? thisArrays_[size_t(r[op.b].i)].array : MemberArray(op, r);
  if (held == nullptr) return false;
  QVTElementArray& elements = held->elements;
  const bool noted = op.sub == kOnThisArray && thisArrays_[size_t(r[op.b].i)].noted;
  const bool real = op.code == tierMemberArrayRealGet || op.code == tierMemberArrayRealSet ||
                    op.code == tierMemberArrayRealAppend;
  if (op.code == tierMemberArrayRealAppend || op.code == tierMemberArrayTextAppend) {
    // As the Store's add appends the value: in a slot of the Array's own (a Real the slot cannot
    // hold is the general path's). No object is made or deleted, so what the run found stays.
    if (!held->HoldsInlineValues() || held->header.replacement != nullptr) return false;
    void* slot;
    if (real) {
      if (!QVTElementArray::RealSlot(r[op.d].f, &slot)) return false;
    } else {
      const std::u16string_view text = TextsOf(r)[op.d].Get();
      slot = QVTElementArray::TextSlot(text.data(), uint32_t(text.size()));
      if (slot == nullptr) return false;
    }
    if (noted) arrayUndo_.push_back({held, elements.GetSize(), 0, true});
    // (An Array that cannot grow loses the value, as that add loses it.)
    if (elements.AppendValue(slot) < 0) QVTElementArray::ReleaseValue(slot);
    return true;
  }
  const uint32_t at = uint32_t(InnerIndex(r[op.b]));
  if (at >= elements.GetSize()) return false;
  void* slot = elements.SlotAt(at);
  QVTObject* object = slot == nullptr || QVTElementArray::IsInlineSlot(slot) ? nullptr : static_cast<QVTObject*>(slot);
  if (op.code == tierMemberArrayRealGet) return elements.RealAt(at, &r[op.d].f);
  if (op.code == tierMemberArrayTextGet) {
    Text& text = TextsOf(r)[op.d];
    if (QVTElementArray::IsTextSlot(slot)) {
      const char16_t* units;
      const uint32_t count = QVTElementArray::TextUnits(slot, text.Room(), &units);
      if (units == text.Room())
        text.HoldRoom(count);
      else
        text.Hold(units, count);
      return true;
    }
    if (!PlainNumber(object, qvtObjectString, true)) return false;
    const QVTWideString& units = static_cast<QVTString*>(object)->text;
    text.Hold(units.GetBuffer() != nullptr ? units.GetBuffer() : u"", uint32_t(units.GetLength()));
    return true;
  }
  if (op.code == tierMemberArrayRealSet) {
    // A Real slot holds the new value in its place, a Real object takes it by its Move; an element
    // of any other type, or a value the slot cannot hold, is the general path's.
    double was;
    if (QVTElementArray::IsRealSlot(slot)) {
      void* now;
      if (!QVTElementArray::RealSlot(r[op.d].f, &now)) return false;
      was = QVTElementArray::RealValue(slot);
      elements.SetValueAt(at, now);
    } else if (PlainNumber(object, qvtObjectReal, false)) {
      was = static_cast<QVTReal*>(object)->value;
      static_cast<QVTReal*>(object)->value = r[op.d].f;
    } else {
      return false;
    }
    if (noted) arrayUndo_.push_back({held, at, 0, false, kUndoReal, was});
    return true;
  }
  // A text slot replaced by one of the new text (the one it held kept while the change is noted);
  // a String object takes the text by its Move where the change needs no noting.
  const std::u16string_view text = TextsOf(r)[op.d].Get();
  if (QVTElementArray::IsTextSlot(slot)) {
    void* now = QVTElementArray::TextSlot(text.data(), uint32_t(text.size()));
    if (now == nullptr) return false;
    if (noted) {
      arrayUndo_.push_back({held, at, int32_t(removedSlots_.size()), false, kUndoSlot});
      removedSlots_.push_back(elements.ExchangeForValue(at, now));
    } else {
      elements.SetValueAt(at, now);
    }
    return true;
  }
  if (noted || !PlainNumber(object, qvtObjectString, false)) return false;
  return SetStringValueText(object, text.data(), uint32_t(text.size()));
}

bool QVTFunctionTier::MemberArrayStructureAppend(const Op& op, Slot* r) {
  // As the Array's add appends through a Reference: the target's Duplicate, lost (with no error)
  // when the Array cannot grow.
  QVTArray* held = thisArrays_[size_t(r[op.b].i)].array;
  QVTObject* source = objects_[size_t(r[op.d].i)];
  if (held == nullptr || typeid(*held) != typeid(QVTArray) || held->header.replacement != nullptr ||
      held->header.pluginRecord != nullptr || source == nullptr || typeid(*source) != typeid(QVTStructure))
    return false;
  QVTObject* copy = source->Duplicate();
  if (copy == nullptr) return false;
  QVTElementArray& elements = held->elements;
  if (thisArrays_[size_t(r[op.b].i)].noted) arrayUndo_.push_back({held, elements.GetSize(), 0, true});
  ++objectStamp_;
  if (elements.Append(copy) < 0) delete copy;
  return true;
}

bool QVTFunctionTier::ThisElementMemberOp(const Op& op, Slot* r) {
  const ThisArray& taken = thisArrays_[size_t(r[op.b].i)];
  const QVTElementArray& elements = taken.array->elements;
  QVTObject* element = elements.ObjectAt(uint32_t(InnerIndex(r[op.b])));
  if (element == nullptr || typeid(*element) != typeid(QVTStructure) || element->header.replacement != nullptr ||
      element->header.pluginRecord != nullptr)
    return false;
  const std::u16string& name = *op.text;
  const QVTTagElement* record = QVTSiteCaches::FindRecordFrom(&op.position, *static_cast<const QVTStructure*>(element),
                                                              name.data(), uint32_t(name.size()));
  QVTObject* member = record != nullptr ? record->object : nullptr;
  static constexpr int32_t kTypes[] = {qvtObjectInteger, qvtObjectReal, qvtObjectString};
  if (op.sub > 2 || !PlainNumber(member, kTypes[op.sub], true)) return false;
  if (op.code == tierThisElementMemberRead) {
    if (op.sub == 2) {
      const QVTWideString& text = static_cast<const QVTString*>(member)->text;
      TextsOf(r)[op.d].Hold(text.GetBuffer() != nullptr ? text.GetBuffer() : u"", uint32_t(text.GetLength()));
    } else if (op.sub == 1) {
      r[op.d].f = static_cast<const QVTReal*>(member)->value;
    } else {
      r[op.d].i = static_cast<const QVTInteger*>(member)->value;
    }
    return true;
  }
  // A member a plug-in holds is read, but not written the short way. On a structure none of the
  // run's own, what the store replaces is noted to be given back when the run is dropped.
  if (member->header.pluginRecord != nullptr) return false;
  if (op.sub == 2) {
    QVTWideString& held = static_cast<QVTString*>(member)->text;
    if (taken.noted) memberUndo_.push_back({member, Slot{}, false, true, std::u16string(held.GetBuffer(), held.GetLength())});
    const std::u16string_view text = TextsOf(r)[op.d].Get();
    return SetStringValueText(member, text.data(), uint32_t(text.size()));
  }
  Slot was{};
  if (op.sub == 1) {
    was.f = static_cast<QVTReal*>(member)->value;
    static_cast<QVTReal*>(member)->value = r[op.d].f;
  } else {
    was.i = static_cast<QVTInteger*>(member)->value;
    static_cast<QVTInteger*>(member)->value = r[op.d].i;
  }
  if (taken.noted) memberUndo_.push_back({member, was, op.sub == 1});
  return true;
}

bool QVTFunctionTier::MemberArrayMethodOp(const Op& op, Slot* r) {
  QVTArray* held = MemberArray(op, r);
  if (held == nullptr) return false;
  QVTElementArray& elements = held->elements;
  const bool noted = op.sub == kOnThisArray && thisArrays_[size_t(r[op.b].i)].noted;
  const Slot* arguments = r + op.d + 1;
  const int32_t method = op.target & 0xFF;
  const uint32_t count = uint32_t(op.target) >> 8;
  const uint32_t size = elements.GetSize();
  static const int32_t kSwap = ArrayHandlerPlace(u"Swap"), kInsert = ArrayHandlerPlace(u"Insert");
  static const int32_t kRemove = ArrayHandlerPlace(u"Remove"), kIsEmpty = ArrayHandlerPlace(u"IsEmpty");
  int32_t result = 0;
  if (method == kSwap) {
    // Indices outside the Array exchange nothing, as the slots' own Swap leaves them.
    const int32_t a = arguments[0].i, b = arguments[1].i;
    if (a >= 0 && b >= 0 && uint32_t(a) < size && uint32_t(b) < size) {
      if (noted) arrayUndo_.push_back({held, uint32_t(a), b, false, kUndoSwap});
      elements.Swap(uint32_t(a), uint32_t(b));
    }
  } else if (method == kInsert) {
    // The handler's Integer object put in at the index (a negative one at the front).
    const uint32_t at = arguments[0].i < 0 ? 0u : uint32_t(arguments[0].i);
    if (at > size || size >= kMaxArrayElements) return false;
    QVTObject* value = m_->NewIntegerObject(arguments[1].i);
    if (value == nullptr) return false;
    ++objectStamp_;
    if (!elements.InsertAt(at, value)) {
      m_->DeleteObject(value);
      return false;
    }
    if (noted) arrayUndo_.push_back({held, at, 0, false, kUndoInsert});
  } else if (method == kRemove) {
    // As the handler removes a run: a negative index from 0, a count of -1 (or none) to the end,
    // any other negative count nothing, nor an index past the end. Its elements are values or
    // Integers.
    const int32_t index = count >= 1 && arguments[0].i > 0 ? arguments[0].i : 0;
    const int32_t n = count >= 2 ? arguments[1].i : -1;
    if (n >= -1 && uint32_t(index) < size) {
      const uint32_t at = uint32_t(index);
      uint32_t run = n == -1 ? size - at : uint32_t(n);
      if (run > size - at) run = size - at;
      for (uint32_t i = at; i < at + run; ++i) {
        void* slot = elements.SlotAt(i);
        if (slot != nullptr && !QVTElementArray::IsInlineSlot(slot) &&
            !PlainNumber(static_cast<QVTObject*>(slot), qvtObjectInteger, false) &&
            !UnreferencedStructure(static_cast<QVTObject*>(slot)))
          return false;
      }
      if (noted) {
        // Kept, to be given back, until the run has come to its end.
        arrayUndo_.push_back({held, at, int32_t(removedSlots_.size()), false, kUndoRemove});
        for (uint32_t i = at; i < at + run; ++i) removedSlots_.push_back(elements.SlotAt(i));
        elements.RemoveBetween(at, run);
      } else {
        ++objectStamp_;
        elements.RemoveAt(at, run);
      }
    }
  } else if (method == kIsEmpty) {
    result = elements.IsEmptyAt(uint32_t(arguments[0].i)) ? kScriptTrue : kScriptFalse;
  } else {
    // Find: the first index from the start (a negative one walking up through nothing) whose
    // element equals the Integer, as its Compare finds it; a text equals no Integer.
    result = -1;
    const int32_t start = count >= 2 ? arguments[1].i : 0;
    for (uint32_t i = start < 0 ? 0u : uint32_t(start); i < size; ++i) {
      void* slot = elements.SlotAt(i);
      if (slot == nullptr || QVTElementArray::IsTextSlot(slot)) continue;
      int32_t value;
      if (QVTElementArray::IsIntegerSlot(slot)) {
        value = QVTElementArray::InlineValue(slot);
      } else if (!QVTElementArray::IsInlineSlot(slot) &&
                 PlainNumber(static_cast<QVTObject*>(slot), qvtObjectInteger, false)) {
        value = static_cast<QVTInteger*>(slot)->value;
      } else {
        return false;
      }
      if (value == arguments[0].i) {
        result = int32_t(i);
        break;
      }
    }
  }
  r[op.d].i = result;
  return true;
}

void QVTFunctionTier::ForgetArrayChanges() {
  // The elements a run that came to its end removed are deleted, the last first, as the Remove
  // would have deleted them.
  for (size_t i = removedSlots_.size(); i > 0; --i) {
    void* slot = removedSlots_[i - 1];
    if (QVTElementArray::IsInlineSlot(slot))
      QVTElementArray::ReleaseValue(slot);
    else
      delete static_cast<QVTObject*>(slot);
  }
  removedSlots_.clear();
  arrayUndo_.clear();
}

bool QVTFunctionTier::NoteArrayChange(const Op& op, const Slot* r, const QVTElementArray& elements) {
  // What an append or an element's store is about to change: the count, or the Integer the
  // element holds (anything else there is no store of the op's).
  QVTArray* array = thisArrays_[size_t(r[op.b].i)].array;
  if (op.code == tierMemberArrayAppend) {
    arrayUndo_.push_back({array, elements.GetSize(), 0, true});
    return true;
  }
  const uint32_t at = uint32_t(InnerIndex(r[op.b]));
  int32_t was;
  if (at >= elements.GetSize() || !elements.IntegerAt(at, &was)) return false;
  arrayUndo_.push_back({array, at, was, false});
  return true;
}

void QVTFunctionTier::GiveBackArrays(size_t count) {
  // The last change first: each Array back at its count, each element back at its Integer.
  while (arrayUndo_.size() > count) {
    const ArrayUndo& undo = arrayUndo_.back();
    QVTElementArray& elements = undo.array->elements;
    if (undo.reshape == kUndoSwap) {
      elements.Swap(undo.index, uint32_t(undo.value));
    } else if (undo.reshape == kUndoInsert) {
      elements.RemoveAt(undo.index, 1);
    } else if (undo.reshape == kUndoRemove) {
      // The slots back where they stood (the room they left is still the Array's).
      for (size_t i = size_t(undo.value); i < removedSlots_.size(); ++i)
        elements.InsertAt(undo.index + uint32_t(i - size_t(undo.value)), removedSlots_[i]);
      removedSlots_.resize(size_t(undo.value));
    } else if (undo.reshape == kUndoReal) {
      // Back in a slot (it held the value before) or in the Real object.
      void* slot = elements.SlotAt(undo.index);
      void* was;
      if (QVTElementArray::IsInlineSlot(slot) && QVTElementArray::RealSlot(undo.real, &was))
        elements.SetValueAt(undo.index, was);
      else if (!QVTElementArray::IsInlineSlot(slot) && slot != nullptr)
        static_cast<QVTReal*>(slot)->value = undo.real;
    } else if (undo.reshape == kUndoSlot) {
      QVTElementArray::ReleaseValue(elements.ExchangeForValue(undo.index, removedSlots_[size_t(undo.value)]));
      removedSlots_.resize(size_t(undo.value));
    } else if (undo.count) {
      if (elements.GetSize() > undo.index) elements.SetSizeDeleting(undo.index);
    } else {
      int32_t value = undo.value;
      IntegerElementOp(elements, false, undo.index, value);
    }
    arrayUndo_.pop_back();
  }
}

inline QVTObject* QVTFunctionTier::HeldElement(QVTHash* hash, int32_t index) {
  // The element the look-up just made found (filled from the default element then), while no
  // general code has run on the run's objects since; else as the Hash hands it.
  const FoundElement& found = foundElement_;
  if (found.hash == hash && found.index == index && found.stamp == objectStamp_ && found.element != nullptr)
    return found.element;
  return hash->GetElement(index);
}

inline bool QVTFunctionTier::AppendHeldInteger(QVTArray& array, int32_t value) {
  // The value the Store's add would put in a slot of its own, without the Integer object it would
  // make and take back: no object is made or deleted and no general code runs, so what the run
  // found stays as it was. An Array that cannot grow loses the value, as that add loses it.
  if (!array.HoldsInlineValues() || array.header.replacement != nullptr) return false;
  array.elements.AppendInteger(value);
  return true;
}

bool QVTFunctionTier::HashArrayOp(const Op& op, Slot* r) {
  QVTHash* hash = HashOfOp(op, r, op.b);
  if (hash == nullptr) return false;
  const int32_t index = r[op.b].i;
  if (uint32_t(index) >= hash->members.GetSize()) return false;
  if (op.code == tierHashTakeArray) {
    // The literal's Array as the general path makes it, moved into the element through a Reference
    // to it (or one pending on it) as the Store moves it.
    const uint32_t place = uint32_t(r[op.d].i);
    if (place + 1 != arrays_.size()) return false;
    QVTObject* made = m_->NewObject(qvtObjectArray);
    if (made == nullptr || typeid(*made) != typeid(QVTArray)) {
      m_->DeleteObject(made);
      return false;
    }
    const Values& values = arrays_[place];
    for (uint32_t i = 0; i < values.size; ++i)
      if (static_cast<QVTArray*>(made)->elements.AppendInteger(values.data[i]) < 0) {
        m_->DeleteObject(made);
        return false;
      }
    DropArrays(place);
    ++objectStamp_;
    QVTObject* element = hash->GetElement(index);
    QVTObject* destination = element != nullptr ? m_->NewReferenceTo(element) : m_->NewObject(qvtObjectReference);
    if (destination == nullptr) {
      m_->DeleteObject(made);
      return false;
    }
    if (element == nullptr) static_cast<QVTReference*>(destination)->SetPendingElement(hash, index);
    const char* error = destination->Move(m_, made);
    if (error != nullptr) delete made;
    m_->DeleteObject(destination);
    return error == nullptr;
  }
  if (op.code == tierHashAppendOrStore) {
    // The element as the Reference the general path pushes finds it; a plain Array takes the
    // Integer as the Store's add appends it (in its slot, or the Integer itself by its Operate).
    QVTObject* element = HeldElement(hash, index);
    if (element == nullptr || typeid(*element) != typeid(QVTArray) || element->header.replacement != nullptr ||
        element->header.pluginRecord != nullptr) {
      Op general = op;
      general.code = tierHashStore;
      return HashOp(general, r);
    }
    QVTArray& array = *static_cast<QVTArray*>(element);
    if (AppendHeldInteger(array, r[op.d].i)) return true;
    QVTObject* value = m_->NewIntegerObject(r[op.d].i);
    if (value == nullptr) return false;
    ++objectStamp_;
    if (array.AppendValueOperand(m_, value)) return true;
    if (array.Operate(m_, qvtOperatorAdd, value) == nullptr) return true;
    m_->DeleteObject(value);
    return false;
  }
  // The element as the general path's Reference to it finds it, a plain Array (or a text, for its
  // length).
  QVTObject* element = HeldElement(hash, index);
  if (element == nullptr || element->header.replacement != nullptr) return false;
  if (op.code == tierHashArrayLength && typeid(*element) == typeid(QVTString)) {
    r[op.d].i = int32_t(static_cast<QVTString*>(element)->text.GetLength());
    return true;
  }
  // A Hash's GetLength counts its members, as the Hash's own method does.
  if (op.code == tierHashArrayLength && PlainMemberHash(element)) {
    r[op.d].i = int32_t(static_cast<QVTHash*>(element)->members.GetSize());
    return true;
  }
  // A Hash the element holds is indexed by an Integer as its look-up takes one, by position: the
  // filled Integer member there read, or given the value in place. Anything else drops the run.
  if ((op.code == tierHashArrayGet || op.code == tierHashArraySet) && PlainMemberHash(element)) {
    const QVTHash& inner = *static_cast<const QVTHash*>(element);
    const uint32_t at = uint32_t(InnerIndex(r[op.b]));
    const QVTTagElement* record = at < inner.members.GetSize() ? inner.members.GetAt(at) : nullptr;
    QVTObject* member = record != nullptr ? record->object : nullptr;
    if (!PlainNumber(member, qvtObjectInteger, true) || member->header.pluginRecord != nullptr) return false;
    if (op.code == tierHashArrayGet)
      r[op.d].i = static_cast<QVTInteger*>(member)->value;
    else
      static_cast<QVTInteger*>(member)->value = r[op.d].i;
    return true;
  }
  if (typeid(*element) != typeid(QVTArray) || element->header.pluginRecord != nullptr) return false;
  QVTElementArray& elements = static_cast<QVTArray*>(element)->elements;
  if (op.code == tierHashArrayLength) {
    r[op.d].i = int32_t(elements.GetSize());
    return true;
  }
  return IntegerElementOp(elements, op.code == tierHashArrayGet, uint32_t(InnerIndex(r[op.b])), r[op.d].i);
}

bool QVTFunctionTier::TakeStructure(QVTHash* hash, int32_t index, QVTObject* element, QVTObject* structure) {
  // The Store as the general path makes it: the Reference's Move copies the structure into an
  // empty element, or has the element's own Move take it (which deletes what it replaces).
  ++objectStamp_;
  if (PlainStructure(structure) && &typeid(*hash) == &typeid(QVTHash) && hash->header.replacement == nullptr) {
    auto* from = static_cast<QVTStructure*>(structure);
    if (element == nullptr) {
      // An empty member of a plain Hash: the Reference's Move stores a duplicate of the structure
      // there (the member's own record holds it); a kept structure of the same layout given its
      // values is that duplicate, made without a new block. No one has seen it but this Store.
      QVTObject* copy = KeptStructure(*from);
      if (copy == nullptr) copy = from->Duplicate();
      if (copy == nullptr) return false;
      if (hash->SetElement(index, copy) == nullptr) {
        m_->DeleteObject(copy);
        return false;
      }
      return true;
    }
    // A structure of one layout, each member a plain number or text of the other's class: the
    // element's member-wise Move gives each member the value it holds, which Refill gives in place.
    if (element != structure && PlainStructure(element) && Refill(*static_cast<QVTStructure*>(element), *from))
      return true;
  }
  QVTObject* destination = element != nullptr ? m_->NewReferenceTo(element) : m_->NewObject(qvtObjectReference);
  if (destination != nullptr && element == nullptr) static_cast<QVTReference*>(destination)->SetPendingElement(hash, index);
  QVTObject* source = m_->NewReferenceTo(structure);
  if (source == nullptr || destination == nullptr) {
    m_->DeleteObject(source);
    m_->DeleteObject(destination);
    return false;
  }
  const char* error = destination->Move(m_, source);
  if (error != nullptr) m_->DeleteObject(source);
  m_->DeleteObject(destination);
  return error == nullptr;
}

bool QVTFunctionTier::AssignHashOp(const Op& op, const Slot* r) {
  // What the general path's Reference to the variable has the Hash do, with a Reference to the
  // source (which the Move or Operate deletes); members made or taken stamp the run's objects anew.
  QVTObject* destination = objects_[size_t(r[op.a].i)];
  QVTObject* source = m_->NewReferenceTo(objects_[size_t(r[op.d].i)]);
  if (source == nullptr) return false;
  ++objectStamp_;
  const char* error = op.sub == kStorePlain ? destination->Move(m_, source) : destination->Operate(m_, op.sub, source);
  if (error != nullptr) m_->DeleteObject(source);
  return error == nullptr && destination->header.replacement == nullptr;
}

bool QVTFunctionTier::PutBackTextRow(const Op& op, const Slot* r) {
  const uint32_t at = uint32_t(r[op.d].i);
  const size_t rows = size_t(r[op.a].i);
  if (arrays_.size() < 2 || rows + 1 >= arrays_.size() || at >= arrays_[rows].textRows.size()) return false;
  const Values& copy = arrays_.back();
  std::vector<std::u16string>& row = arrays_[rows].textRows[at];
  row.resize(copy.size);
  for (uint32_t k = 0; k < copy.size; ++k) copy.texts.Read(k, &row[k]);
  DropArrays(uint32_t(arrays_.size() - 1));
  return true;
}

QVTStructure* QVTFunctionTier::StructurePlace(const Op& op, const Slot* r) const {
  // Each member as the structure holding it finds it by its own look-up, every one a plain
  // structure.
  const QVTObject* held;
  if (op.sub == 0) {
    held = objects_[size_t(r[op.a].i)];
  } else {
    const Values& array = arrays_[size_t(r[op.a].i)];
    const uint32_t at = uint32_t(r[op.b].i);
    held = at < array.structures.size() ? array.structures[at] : nullptr;
  }
  if (const MemberPath* path = op.path) {
    for (size_t k = 0; k < path->names.size(); ++k) {
      if (held == nullptr || typeid(*held) != typeid(QVTStructure) || held->header.replacement != nullptr)
        return nullptr;
      const std::u16string& name = path->names[k];
      const QVTTagElement* record = QVTSiteCaches::FindRecordFrom(&path->at[k], *static_cast<const QVTStructure*>(held),
                                                                  name.data(), uint32_t(name.size()));
      held = record != nullptr ? record->object : nullptr;
    }
  }
  if (held == nullptr || typeid(*held) != typeid(QVTStructure) || held->header.replacement != nullptr) return nullptr;
  return const_cast<QVTStructure*>(static_cast<const QVTStructure*>(held));
}

bool QVTFunctionTier::StructurePlaceOp(const Op& op, const Slot* r) {
  if (op.code == tierStructurePlace) {
    movedFrom_ = StructurePlace(op, r);
    return movedFrom_ != nullptr;
  }
  QVTStructure* from = movedFrom_;
  movedFrom_ = nullptr;
  QVTStructure* into = StructurePlace(op, r);
  if (into == nullptr || from == nullptr) return false;
  // A structure's Move of itself changes nothing.
  if (into == from) return true;
  // The Move takes a Reference to the source and deletes it; members it gives the destination
  // that it did not hold stamp the run's objects anew.
  QVTObject* link = m_->NewReferenceTo(from);
  if (link == nullptr) return false;
  ++objectStamp_;
  if (into->Move(m_, link) != nullptr) {
    m_->DeleteObject(link);
    return false;
  }
  return true;
}

bool QVTFunctionTier::FindNestedStructure(const Op& op, const Slot* r) {
  // Each member as the structure holding it finds it by its own look-up, every one a plain
  // structure.
  const QVTObject* held = objects_[size_t(r[op.a].i)];
  const MemberPath& path = *op.path;
  for (size_t k = 0; k < path.names.size(); ++k) {
    if (held == nullptr || typeid(*held) != typeid(QVTStructure) || held->header.replacement != nullptr) return false;
    const std::u16string& name = path.names[k];
    const QVTTagElement* record = QVTSiteCaches::FindRecordFrom(&path.at[k], *static_cast<const QVTStructure*>(held),
                                                                name.data(), uint32_t(name.size()));
    held = record != nullptr ? record->object : nullptr;
  }
  if (held == nullptr || typeid(*held) != typeid(QVTStructure) || held->header.replacement != nullptr) return false;
  nestedCallee_ = const_cast<QVTStructure*>(static_cast<const QVTStructure*>(held));
  return true;
}

bool QVTFunctionTier::CallNestedStructure(const Op& op, Slot* r, uint32_t depth) {
  QVTStructure* object = nestedCallee_;
  nestedCallee_ = nullptr;
  if (object == nullptr) return false;
  return CallMemberOfRun(op, r, depth, object, ObjectFound(functions_[size_t(op.target)].get(), object), false, true);
}

namespace {

// Whether the units at a and at b that fill a Word are the same.
template <typename Word>
[[gnu::always_inline]] inline bool SameWords(const char16_t* a, const char16_t* b) {
  Word x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}

// Whether count units (at most kShortComparedUnits) of two texts are the same: by compares of a
// fixed size from both ends that may overlap, reading nothing beyond the count.
[[gnu::always_inline]] inline bool SameShortUnits(const char16_t* a, const char16_t* b, size_t count) {
  if (count >= 8)
    return SameWords<uint64_t>(a, b) && SameWords<uint64_t>(a + 4, b + 4) &&
           SameWords<uint64_t>(a + count - 8, b + count - 8) && SameWords<uint64_t>(a + count - 4, b + count - 4);
  if (count >= 4) return SameWords<uint64_t>(a, b) && SameWords<uint64_t>(a + count - 4, b + count - 4);
  if (count >= 2) return SameWords<uint32_t>(a, b) && SameWords<uint32_t>(a + count - 2, b + count - 2);
  return count == 0 || a[0] == b[0];
}

// A text compared by code with a constant text: equal or not by the lengths first, then the units
// (short texts, most a script compares, by SameShortUnits; longer ones as bytes); an order unit by
// unit.
bool ComparedWithConstant(std::u16string_view text, uint8_t code, const std::u16string& constant) {
  if (code == qvtCompareEqual || code == qvtCompareNotEqual) {
    bool same = text.size() == constant.size();
    if (same && text.size() <= kShortComparedUnits) {
      same = SameShortUnits(text.data(), constant.data(), text.size());
    } else if (same) {
      same = std::memcmp(text.data(), constant.data(), text.size() * sizeof(char16_t)) == 0;
    }
    return same == (code == qvtCompareEqual);
  }
  return Compared(text.compare(constant), code, 0);
}

}  // namespace

bool QVTFunctionTier::TextComparedConstant(const Op& op, const Slot* r) {
  const Text& held = TextsOf(r)[op.a];
  // Equal or not: a constant is the same text only when it is the same constant.
  if (held.Shared() != nullptr && (op.sub == qvtCompareEqual || op.sub == qvtCompareNotEqual))
    return (held.Shared() == op.text) == (op.sub == qvtCompareEqual);
  return ComparedWithConstant(held.Get(), op.sub, *op.text);
}

bool QVTFunctionTier::ValueOp(const Op& op, Slot* r) {
  Text* const t = TextsOf(r);
  if (op.code == tierTextCompareConstant) {
    r[op.d].i = TextComparedConstant(op, r) ? kScriptTrue : kScriptFalse;
    return true;
  }
  if (op.code == tierIntegerOfText) {
    const std::u16string_view text = t[op.a].Get();
    r[op.d].i = TextToIntegerValue(text.data(), uint32_t(text.size()));
    return true;
  }
  if (op.code == tierRealOfText) {
    const std::u16string_view text = t[op.a].Get();
    r[op.d].f = TextToRealValue(text.data(), uint32_t(text.size()));
    return true;
  }
  const QVTValueMethod& method = *op.method;
  // A method that rewrites its receiver's text has a text of the register's own to rewrite.
  if (method.receiver == qvtValueText && method.change == QVTValueMethod::changeToTextResult) t[op.a].Own();
  QVTValueOperand self = QVTValueOperand::Zero();
  auto read = [r, t](uint8_t kind, int32_t at, QVTValueOperand* value) {
    if (kind == qvtValueInteger || kind == qvtValueCharacter) {
      value->integer = r[at].i;
    } else if (kind == qvtValueReal) {
      value->real = r[at].f;
    } else {
      const std::u16string_view text = t[at].Get();
      value->units = text.data();
      value->length = uint32_t(text.size());
    }
  };
  read(method.receiver, op.a, &self);
  if (method.receiver == qvtValueText && method.change == QVTValueMethod::changeToTextResult)
    self.writable = t[op.a].Own().data();
  // Each argument given has the fields of its kind; RunValueMethod makes the others.
  QVTValueOperand arguments[QVTValueMethod::kMaxArguments];
  for (uint32_t i = 0; i < op.sub; ++i) read(method.arguments[i], op.b + int32_t(i), &arguments[i]);
  QVTValueResult result;
  RunValueMethod(method, self, arguments, op.sub, &result);
  // A text the method could not make, or one longer than a run makes, is the general path's.
  if (result.failed || result.length > kMaxTextUnits) return false;
  if (method.change == QVTValueMethod::changeToResult) {
    r[op.a].i = result.integer;
  } else if (method.change == QVTValueMethod::changeToTextResult) {
    // Rewritten in place or cut at the end; a part further in taken apart first.
    std::u16string& held = t[op.a].Own();
    if (result.units == held.data()) {
      if (result.length != held.size()) held.resize(result.length);
    } else {
      valueText_.assign(result.length != 0 ? result.units : u"", result.length);
      held.swap(valueText_);
    }
  }
  switch (method.result) {
    case qvtValueInteger: r[op.d].i = result.integer; break;
    case qvtValueReal: r[op.d].f = result.real; break;
    default: {
      const char16_t* units = result.length != 0 ? result.units : u"";
      if (method.receiver == qvtValueText && op.a == op.d) {
        // A part of the receiver's own text, which the result replaces.
        valueText_.assign(units, result.length);
        t[op.d].Fresh().swap(valueText_);
      } else {
        t[op.d].Fresh().assign(units, result.length);
      }
      break;
    }
  }
  return true;
}

QVTStructure* QVTFunctionTier::MakeStructure(const Construction& made) {
  // As the declaration makes it: the structure CreateObject gives for the name, with its
  // constructor's code run on it (a member by SetMember as its declaration makes it, the
  // initialiser stored through a Reference to it).
  const char16_t* typeName = made.typeName.c_str();
  if (!m_->MakesStructureAlone(typeName)) return nullptr;
  uint32_t constructor = kNoConstructor;
  QVTObject* object = m_->CreateObject(qvtObjectOther, typeName, &constructor);
  if (object == nullptr) return nullptr;
  QVTStructure* structure = typeid(*object) == typeid(QVTStructure) ? static_cast<QVTStructure*>(object) : nullptr;
  if (structure == nullptr || constructor != made.constructor) {
    m_->DeleteObject(object);
    return nullptr;
  }
  // A fresh member of the initialiser's own type, which no one refers to yet, takes the value as
  // its Move would; any other pair goes through the Reference.
  auto initialise = [](QVTObject* member, const Construction::Declared& declared) {
    if (int32_t(declared.initialiser) != declared.type || member->header.pluginRecord != nullptr ||
        !PlainNumber(member, declared.type, true))
      return false;
    switch (declared.type) {
      case qvtObjectInteger: static_cast<QVTInteger*>(member)->value = declared.integer; return true;
      case qvtObjectReal: static_cast<QVTReal*>(member)->value = declared.real; return true;
      default: return SetStringValueText(member, declared.text.data(), uint32_t(declared.text.size()));
    }
  };
  for (const Construction::Declared& declared : made.members) {
    uint32_t own = kNoConstructor;
    const char16_t* memberType = declared.typeName.c_str();
    QVTObject* member = declared.nested != nullptr                  ? MakeStructure(*declared.nested)
                        : IsQuietObjectType(declared.type, memberType) ? m_->CreateObject(declared.type, memberType, &own)
                                                                       : nullptr;
    if (member != nullptr && own != kNoConstructor) {
      m_->DeleteObject(member);
      member = nullptr;
    }
    bool good = member != nullptr && m_->DeclareStructureMember(structure, declared.name.c_str(), &member) == nullptr;
    if (good && declared.initialiser != 0) {
      if (initialise(member, declared)) continue;
      QVTObject* value = declared.initialiser == qvtObjectString ? NewTextObject(declared.text) : m_->NewObject(declared.initialiser);
      if (value != nullptr && declared.initialiser == qvtObjectInteger) static_cast<QVTInteger*>(value)->value = declared.integer;
      if (value != nullptr && declared.initialiser == qvtObjectReal) static_cast<QVTReal*>(value)->value = declared.real;
      QVTObject* through = value != nullptr ? m_->NewReferenceTo(member) : nullptr;
      good = through != nullptr;
      if (good) {
        if (through->Move(m_, value) != nullptr) {
          delete value;
          good = false;
        }
      } else {
        m_->DeleteObject(value);
      }
      m_->DeleteObject(through);
    }
    if (!good) {
      m_->DeleteObject(structure);
      return nullptr;
    }
  }
  return structure;
}

QVTStructure* QVTFunctionTier::NewStructure(const Construction& made) {
  if (QVTStructure* copy = LayoutCopy(made)) return copy;
  QVTStructure* structure = MakeStructure(made);
  if (structure != nullptr && made.layout == nullptr) KeepLayout(made, *structure);
  // The layout's copy in place of the first one made, which holds its members apart: whatever
  // copies of it and spares of its variable are made later lie whole in their blocks, as the
  // layout's copies do (QVTStructure::Duplicate copies those as they lie).
  if (structure != nullptr && made.layout != nullptr) {
    if (QVTStructure* copy = LayoutCopy(made)) {
      m_->DeleteObject(structure);
      structure = copy;
    }
  }
  return structure;
}

void QVTFunctionTier::KeepLayout(const Construction& made, const QVTStructure& structure) {
  // Only members whose copy is the object a declaration makes (numbers and texts: Duplicate of
  // another class need not give a fresh one's state), and a name nobody else can make anything of.
  for (const Construction::Declared& declared : made.members)
    if (declared.type < qvtObjectInteger || declared.type > qvtObjectString) return;
  const char16_t* typeName = made.typeName.c_str();
  if (!IsStructureOnlyName(typeName) || typeid(structure) != typeid(QVTStructure)) return;
  const std::u16string constructorName = made.typeName + u"::" + made.typeName;
  const QVTFunctionEntry* entry = m_->image->functionTable.Find(constructorName.data(), uint32_t(constructorName.size()));
  if (entry == nullptr || entry->address == nullptr || *entry->address != made.constructor) return;
  // Each member a plain value of its declared type, as MakeStructure left it.
  uint32_t filled = 0;
  for (uint32_t i = 0; i < structure.members.GetSize(); ++i) {
    const QVTTagElement* member = structure.members.GetAt(i);
    if (member == nullptr || member->object == nullptr) return;
    if (member->object->header.pluginRecord != nullptr || !PlainNumber(member->object, member->object->header.type, false))
      return;
    ++filled;
  }
  if (filled != made.members.size()) return;
  QVTObject* copy = const_cast<QVTStructure&>(structure).Duplicate();
  if (copy == nullptr) return;
  made.layout.reset(static_cast<QVTStructure*>(copy));
  made.holder = entry->address;
}

QVTStructure* QVTFunctionTier::LayoutCopy(const Construction& made) {
  // While the constructor is the one the layout was made by and nobody else makes objects, a new
  // structure is the layout's copy: the same type name and members, in the same order, with the
  // same values.
  if (made.layout == nullptr || *made.holder != made.constructor || !m_->NobodyElseMakesObjects()) return nullptr;
  if (QVTStructure* spare = Recycled(made)) return spare;
  return static_cast<QVTStructure*>(made.layout->Duplicate());
}

void QVTFunctionTier::KeepSpare(const Construction& made) {
  // The newest of the run's objects, whose variable's scope ends now: no one else ever saw it.
  QVTObject*& newest = objects_.back();
  if (made.layout == nullptr || made.spare != nullptr || newest == nullptr || typeid(*newest) != typeid(QVTStructure))
    return;
  made.spare.reset(static_cast<QVTStructure*>(newest));
  newest = nullptr;
}

QVTStructure* QVTFunctionTier::Recycled(const Construction& made) {
  std::unique_ptr<QVTStructure> spare = std::move(made.spare);
  if (spare == nullptr) return KeptStructure(*made.layout);
  return Refill(*spare, *made.layout) ? spare.release() : nullptr;
}

bool QVTFunctionTier::Refill(QVTStructure& spare, const QVTStructure& like) {
  // The spare given like's values, when it holds what like holds: its type name, no default
  // element, and a member under each of like's tags in the same order, each a plain object of
  // like's member's class.
  // Names are short: compared in place.
  auto same = [](const QVTWideString& a, const QVTWideString& b) {
    const uint32_t n = a.GetLength();
    if (n != b.GetLength()) return false;
    const char16_t* x = a.GetBuffer();
    const char16_t* y = b.GetBuffer();
    for (uint32_t i = 0; i < n; ++i)
      if (x[i] != y[i]) return false;
    return true;
  };
  const uint32_t n = like.members.GetSize();
  const QVTObjectHeader& h = spare.header;
  if (spare.defaultElement != nullptr || like.defaultElement != nullptr || spare.members.GetSize() != n ||
      !same(spare.typeName, like.typeName) || h.referrerHead != nullptr || h.replacement != nullptr ||
      h.pluginRecord != nullptr || h.parent != nullptr)
    return false;
  for (uint32_t i = 0; i < n; ++i) {
    const QVTTagElement* from = like.members.GetAt(i);
    QVTTagElement* to = spare.members.GetAt(i);
    if (to == nullptr || to->object == nullptr || from == nullptr || from->object == nullptr || !same(to->tag, from->tag))
      return false;
    QVTObject* member = to->object;
    const QVTObject* value = from->object;
    if (!PlainNumber(member, value->header.type, false) || !PlainNumber(value, value->header.type, true)) return false;
    switch (value->header.type) {
      case qvtObjectInteger: static_cast<QVTInteger*>(member)->value = static_cast<const QVTInteger*>(value)->value; break;
      case qvtObjectReal: static_cast<QVTReal*>(member)->value = static_cast<const QVTReal*>(value)->value; break;
      default: {
        const auto& text = GetStringValueText(value);
        if (!SetStringValueText(member, text.GetBuffer(), text.GetLength())) return false;
      }
    }
  }
  return true;
}

void QVTFunctionTier::KeepStructure(QVTObject* structure) {
  // Only a plain structure that no one refers to, of a few members.
  constexpr uint32_t kMostKeptMembers = 16;
  if (structure == nullptr || typeid(*structure) != typeid(QVTStructure) || keptStructures_.size() >= kKeptStructures ||
      static_cast<QVTStructure*>(structure)->members.GetSize() > kMostKeptMembers) {
    m_->DeleteObject(structure);
    return;
  }
  const QVTObjectHeader& h = structure->header;
  if (h.referrerHead != nullptr || h.replacement != nullptr || h.pluginRecord != nullptr || h.parent != nullptr) {
    m_->DeleteObject(structure);
    return;
  }
  keptStructures_.emplace_back(static_cast<QVTStructure*>(structure));
}

QVTStructure* QVTFunctionTier::KeptStructure(const QVTStructure& like) {
  // The newest kept one that takes like's values; the ones tried before it that do not stay kept.
  for (size_t i = keptStructures_.size(); i > 0; --i) {
    QVTStructure& kept = *keptStructures_[i - 1];
    if (kept.members.GetSize() != like.members.GetSize() || kept.typeName.GetLength() != like.typeName.GetLength()) continue;
    if (!Refill(kept, like)) {
      // Its members may be partly given like's values already: no other structure may take it.
      keptStructures_.erase(keptStructures_.begin() + std::ptrdiff_t(i - 1));
      return nullptr;
    }
    QVTStructure* taken = keptStructures_[i - 1].release();
    keptStructures_.erase(keptStructures_.begin() + std::ptrdiff_t(i - 1));
    return taken;
  }
  return nullptr;
}

bool QVTFunctionTier::CallStructureMember(const Op& op, Slot* r, uint32_t depth) {
  // As a run's call of a function: the callee's registers from the result's, the arguments after
  // "this" in them already; its members taken first and stored back once it has come to its end.
  auto* object = static_cast<QVTStructure*>(objects_[size_t(r[op.a].i)]);
  Function* callee = functions_[size_t(op.target)].get();
  if (callee->entersInRun) {
    // The entries of the structure called on last, at once.
    FoundMember* found = callee->foundObject == object && callee->foundStamp == objectStamp_
                             ? callee->found.data()
                             : ObjectFound(callee, object);
    return EnterMember(op, r, depth, object, found, callee->returnsMember >= 0, false);
  }
  return CallMemberOfRun(op, r, depth, object, ObjectFound(callee, object));
}

bool QVTFunctionTier::CallMemberOfRun(const Op& op, Slot* r, uint32_t depth, QVTStructure* object,
                                      FoundMember* found, bool givesValue, bool enters) {
  Function* callee = functions_[size_t(op.target)].get();
  if (enters && callee->entersInRun)
    return EnterMember(op, r, depth, object, found, callee->returnsMember >= 0 && !givesValue,
                       givesValue && callee->ReturnsTextMember());
  if (*op.holder != callee->address || callee->skip != 0) return false;
  Slot* base = r + op.d;
  if (depth + 1 >= kMaxDepth || registers_.get() + kRegisters - base < callee->registers || op.b != op.d + 1)
    return false;
  if (callee->usesTexts || callee->result == Function::resultText) TextsFor(base, callee->registers);
  QVTObject* members[QVTMemberCallMemo::kMembers];
  uint32_t stored = 0;
  // The structures a run calls member functions on are its own: their Arrays go with a dropped run.
  std::optional<MemberArraysTaken> taken;
  if (callee->containerMembers) taken.emplace(this, true);
  if (found != nullptr ? !TakeFoundMembers(callee, object, found, members, &stored, base)
                       : !TakeMembers(callee, object, members, &stored, base))
    return false;
  // A throw within the member function does not reach the caller's handlers: the run is dropped.
  Slot value{};
  const uint32_t handlerFloor = handlerFloor_;
  handlerFloor_ = tries_;
  const uint32_t arrays = uint32_t(arrays_.size()), objects = uint32_t(objects_.size());
  bool ran;
  if (callee->callsThis) {
    const MemberCallUnderWay call(this, {object, callee, members, &stored, base, false});
    ran = Run(op.target, &value, base, depth);
  } else {
    ran = Run(op.target, &value, base, depth);
  }
  handlerFloor_ = handlerFloor;
  if (!ran) return false;
  // The Arrays and objects the callee declared go as its call ends (a frame of the caller's run
  // drops them at its Return); an Array or structure it returns is the caller's.
  if (callee->result != Function::resultArray && callee->result != Function::resultStructure) {
    if (arrays_.size() > arrays) DropArrays(arrays);
    if (objects_.size() > objects) DropObjects(objects);
  }
  StoreMembers(callee, members, stored, base);
  // (A function that returns a member of "this" leaves the register, an element's index, to the
  // caller, which reads the member itself.)
  if (callee->result == Function::resultText)
    TextsOf(r)[op.d].Fresh().swap(resultText_);
  else if (givesValue && callee->ReturnsTextMember())
    HoldReturnedText(callee, members, TextsOf(r)[op.d]);
  else if (callee->returnsMember < 0 || givesValue)
    r[op.d] = value;
  return true;
}

[[gnu::always_inline]] inline bool QVTFunctionTier::EnterMember(const Op& op, Slot* r, uint32_t depth,
                                                                QVTStructure* object, FoundMember* found,
                                                                bool keepsRegister, bool givesText) {
  Function* callee = functions_[size_t(op.target)].get();
  if (*op.holder != callee->address || callee->skip != 0) return false;
  Slot* base = r + op.d;
  if (depth + 1 >= kMaxDepth || registers_.get() + kRegisters - base < callee->registers || op.b != op.d + 1)
    return false;
  if (callee->usesTexts || callee->result == Function::resultText) TextsFor(base, callee->registers);
  // The callee's own Arrays and objects go with its frame; a throw within it does not reach the
  // caller's handlers (the run is dropped).
  if (depth >= memberFrames_.size()) memberFrames_.resize(std::max<size_t>(size_t(depth) + 1, memberFrames_.size() * 2));
  MemberFrame& frame = memberFrames_[depth];
  if (found != nullptr && HeldMembers(callee, object, found, frame.members, base)) {
    frame.stored = callee->storedMembers;
  } else {
    uint32_t stored = 0;
    if (found != nullptr ? !TakeFoundMembers(callee, object, found, frame.members, &stored, base)
                         : !TakeMembers(callee, object, frame.members, &stored, base))
      return false;
    frame.stored = stored;
  }
  frame.callee = callee;
  frame.base = base;
  frame.kept = base[0];
  frame.keeps = keepsRegister;
  frame.givesText = givesText;
  frame.handlerFloor = handlerFloor_;
  frame.arrays = callee->makesNothing ? kNothingMade : uint32_t(arrays_.size());
  frame.objects = uint32_t(objects_.size());
  handlerFloor_ = tries_;
  entered_ = callee;
  return true;
}

[[gnu::always_inline]] inline bool QVTFunctionTier::HeldMembers(const Function* f, const QVTStructure* object,
                                                                const FoundMember* found, QVTObject** members,
                                                                Slot* base) {
  // TakeFoundMembers' look at its entries, for numbers and Strings: each record still at its
  // position, holding the object found there, which nothing has replaced.
  QVTTagElement* const* records = object->members.LeafRecords();
  if (records == nullptr || found->record == nullptr) return false;
  const uint32_t size = object->members.GetSize();
  const uint32_t count = f->memberCount;
  const uint32_t stamp = ElementStamp();
  Slot* slots = base + f->memberBase;
  for (uint32_t k = 0; k < count; ++k) {
    const FoundMember& was = found[k];
    QVTObject* value = was.value;
    if (!FoundHolds(was, records, size, stamp)) return false;
    members[k] = value;
    if (was.kind == Function::Member::integer) {
      slots[k].i = static_cast<QVTInteger*>(value)->value;
    } else if (was.kind == Function::Member::real) {
      slots[k].f = static_cast<QVTReal*>(value)->value;
    } else if (was.kind == Function::Member::text) {
      // Borrowed for the call, as LoadMember borrows it.
      const QVTWideString& text = static_cast<QVTString*>(value)->text;
      TextsOf(slots)[k].Borrow(text.GetBuffer(), text.GetLength());
    } else {
      return false;
    }
  }
  return true;
}

void QVTFunctionTier::HoldReturnedText(const Function* f, QVTObject* const* members, Text& into) {
  // The member as the callee's stores left it, copied (the caller may change the member after).
  const QVTWideString& text = static_cast<const QVTString*>(members[f->returnsMember])->text;
  into.Hold(text.GetBuffer() != nullptr ? text.GetBuffer() : u"", text.GetLength());
}

void QVTFunctionTier::MemberReturned(uint32_t depth) {
  const MemberFrame& frame = memberFrames_[depth];
  const Function* f = frame.callee;
  const Slot* slots = frame.base + f->memberBase;
  // Number members stored here, the Strings by StoreMembers.
  const uint32_t numbers = frame.stored & ~f->textMembers;
  for (uint32_t left = numbers; left != 0; left &= left - 1) {
    const uint32_t k = uint32_t(__builtin_ctz(left));
    if ((f->realMembers >> k & 1) != 0)
      static_cast<QVTReal*>(frame.members[k])->value = slots[k].f;
    else
      static_cast<QVTInteger*>(frame.members[k])->value = slots[k].i;
  }
  if (frame.stored != numbers) StoreMembers(f, frame.members, frame.stored & ~numbers, frame.base);
  if (frame.keeps) frame.base[0] = frame.kept;
  if (frame.givesText) HoldReturnedText(f, frame.members, TextsOf(frame.base)[0]);
  handlerFloor_ = frame.handlerFloor;
  if (frame.arrays != kNothingMade) {
    if (arrays_.size() != frame.arrays) DropArrays(frame.arrays);
    if (objects_.size() != frame.objects) DropObjects(frame.objects);
  }
}

QVTStructure* QVTFunctionTier::StructureElement(const Op& op, const Slot* r, int32_t index) {
  const Values& array = arrays_[size_t(r[op.a].i)];
  const uint32_t at = uint32_t(index);
  if (at >= array.structures.size()) return nullptr;
  QVTObject* element = array.structures[at];
  return typeid(*element) == typeid(QVTStructure) ? static_cast<QVTStructure*>(element) : nullptr;
}

bool QVTFunctionTier::AssignElement(const Op& op, const Slot* r) {
  // The structure's Move takes a Reference to the element and deletes it, member by member.
  QVTStructure* element = StructureElement(op, r, r[op.b].i);
  QVTObject* into = objects_[size_t(r[op.d].i)];
  if (element == nullptr || typeid(*into) != typeid(QVTStructure)) return false;
  QVTObject* link = m_->NewReferenceTo(element);
  if (link == nullptr) return false;
  ++objectStamp_;
  if (into->Move(m_, link) != nullptr) {
    m_->DeleteObject(link);
    return false;
  }
  return true;
}

bool QVTFunctionTier::StoreIntoElement(const Op& op, const Slot* r) {
  QVTStructure* element = StructureElement(op, r, r[op.b].i);
  // (From another Array, r[d] holds the index into it, not an object's place.)
  QVTObject* from = nullptr;
  if (op.sub == kFromOtherArray) {
    const Values& other = arrays_[size_t(r[op.target].i)];
    const uint32_t at = uint32_t(r[op.d].i);
    from = at < other.structures.size() ? other.structures[at] : nullptr;
  } else {
    from = op.sub == kFromElement ? StructureElement(op, r, r[op.d].i) : objects_[size_t(r[op.d].i)];
  }
  if (element == nullptr || from == nullptr || typeid(*from) != typeid(QVTStructure)) return false;
  // A structure's Move of itself changes nothing.
  if (from == element) return true;
  // Of one layout, each member a plain number or text of the other's class: the member-wise Move
  // gives each of the element's members the value it holds, which Refill gives them in place.
  if (Refill(*element, *static_cast<QVTStructure*>(from))) return true;
  QVTObject* link = m_->NewReferenceTo(from);
  if (link == nullptr) return false;
  // The Move may give the element members it did not hold: what was found in it is found again.
  Values& array = arrays_[size_t(r[op.a].i)];
  array.memberFound.clear();
  array.found.clear();
  array.foundFor = nullptr;
  array.otherFound.clear();
  ++objectStamp_;
  if (element->Move(m_, link) != nullptr) {
    m_->DeleteObject(link);
    return false;
  }
  return true;
}

bool QVTFunctionTier::RowsCopy(const Op& op, const Slot* r) {
  Values& to = arrays_[size_t(r[op.a].i)];
  const Values& from = arrays_[size_t(r[op.target].i)];
  const uint32_t at = uint32_t(r[op.b].i), of = uint32_t(r[op.d].i);
  if (op.sub == 0) {
    if (at >= to.rows.size() || of >= from.rows.size()) return false;
    to.rows[at] = from.rows[of];
  } else {
    if (at >= to.realRows.size() || of >= from.realRows.size()) return false;
    to.realRows[at] = from.realRows[of];
  }
  return true;
}

QVTObject* QVTFunctionTier::ElementMember(const Op& op, const Slot* r) {
  // Found as the structure's own look-up finds a filled member by its name, from where it stood
  // in the structure last met when that member still carries the name there.
  QVTStructure* structure = StructureElement(op, r, r[op.b].i);
  if (structure == nullptr) return nullptr;
  const std::u16string& name = *op.text;
  const QVTTagElement* member =
      QVTSiteCaches::FindRecordFrom(&op.position, *structure, name.data(), uint32_t(name.size()));
  QVTObject* value = member != nullptr ? member->object : nullptr;
  static constexpr int32_t kTypes[] = {qvtObjectInteger, qvtObjectReal, qvtObjectString};
  if (op.sub > 2 || !PlainNumber(value, kTypes[op.sub], true)) return nullptr;
  return value;
}

[[gnu::always_inline]] inline QVTObject* QVTFunctionTier::KeptMember(const Op& op, const Slot* r, int32_t kind) const {
  return KeptFound(arrays_[size_t(r[op.a].i)], uint32_t(r[op.b].i), op.text, op.position,
                   uint8_t(kind < 0 ? op.sub : kind));
}

[[gnu::always_inline]] inline QVTObject* QVTFunctionTier::KeptFound(const Values& array, uint32_t at,
                                                                  const std::u16string* name, uint32_t position,
                                                                  uint8_t kind) const {
  const size_t entry = size_t(at) * array.memberWays + (position & (array.memberWays - 1));
  if (entry >= array.memberFound.size()) return nullptr;
  // The element at the index is the structure the entry was found in: a run's Array only appends
  // structures, and deletes them with itself. Its record must still stand at the position, holding
  // the object found there, which nothing has replaced.
  const Values::MemberEntry& was = array.memberFound[entry];
  if (was.name != name || was.kind != kind || was.stamp != ElementStamp()) return nullptr;
  const QVTTagTree& members = static_cast<const QVTStructure*>(array.structures[at])->members;
  QVTTagElement* const* records = members.LeafRecords();
  if (records == nullptr || was.position >= members.GetSize() || records[was.position] != was.record ||
      was.record->object != was.value || was.value->header.replacement != nullptr)
    return nullptr;
  return was.value;
}

[[gnu::always_inline]] inline bool QVTFunctionTier::ElementNumberAtOnce(const Op& op, Slot* r) {
  QVTObject* member = KeptMember(op, r);
  if (member == nullptr) return false;
  if (op.sub != 0)
    r[op.d].f = static_cast<const QVTReal*>(member)->value;
  else
    r[op.d].i = static_cast<const QVTInteger*>(member)->value;
  keptMember_ = member;
  return true;
}

QVTObject* QVTFunctionTier::KeptElementMember(const Op& op, const Slot* r) {
  if (QVTObject* kept = KeptMember(op, r)) return kept;
  QVTObject* value = ElementMember(op, r);
  if (value != nullptr) KeepElementMember(op, r, value, op.sub);
  return value;
}

void QVTFunctionTier::KeepElementMember(const Op& op, const Slot* r, QVTObject* value, uint8_t kind) {
  KeepFound(arrays_[size_t(r[op.a].i)], uint32_t(r[op.b].i), op.text, op.position, value, kind);
}

void QVTFunctionTier::KeepFound(Values& array, uint32_t at, const std::u16string* name, uint32_t position,
                                QVTObject* value, uint8_t kind) {
  // Kept with the position the look-up found it at, when the table is one leaf.
  const QVTTagTree& members = static_cast<const QVTStructure*>(array.structures[at])->members;
  QVTTagElement* const* records = members.LeafRecords();
  if (records == nullptr || position >= members.GetSize() || position > UINT16_MAX || records[position] == nullptr ||
      records[position]->object != value)
    return;
  size_t kept = size_t(at) * array.memberWays + (position & (array.memberWays - 1));
  if (kept < array.memberFound.size() && array.memberWays < kMemberWays) {
    // Another member standing in the entry: more entries for every element, found again as used.
    const Values::MemberEntry& held = array.memberFound[kept];
    if (held.name != nullptr && held.position != position) {
      // As many as the structure has members (each then at its own entry), up to kMemberWays.
      uint32_t ways = array.memberWays * 2;
      while (ways < members.GetSize() && ways < kMemberWays) ways *= 2;
      array.memberWays = ways;
      std::vector<Values::MemberEntry>().swap(array.memberFound);
      kept = size_t(at) * array.memberWays + (position & (array.memberWays - 1));
    }
  }
  if (array.memberFound.size() <= kept)
    array.memberFound.resize(array.structures.size() * array.memberWays, Values::MemberEntry{});
  array.memberFound[kept] = {name, records[position], value, ElementStamp(), uint16_t(position), kind};
}

bool QVTFunctionTier::StructureArrayOp(const Op& op, Slot* r, uint32_t depth) {
  switch (op.code) {
    case tierArrayAppendStructure: {
      // The copy the Array's append makes of a structure it is given through a Reference.
      Values& array = arrays_[size_t(r[op.a].i)];
      QVTObject*& held = objects_[size_t(r[op.b].i)];
      QVTObject* source = held;
      if (array.size >= kMaxArrayElements || typeid(*source) != typeid(QVTStructure)) return false;
      if (op.sub == kTakesStructure) {
        // The variable's object goes with the Array; its drop, next, finds nothing to delete.
        array.structures.push_back(source);
        held = nullptr;
        ++array.size;
        return true;
      }
      QVTObject* copy = source->Duplicate();
      if (copy == nullptr) return false;
      array.structures.push_back(copy);
      ++array.size;
      return true;
    }
    case tierArrayInsertStructure: {
      Values& array = arrays_[size_t(r[op.a].i)];
      QVTObject* source = objects_[size_t(r[op.d].i)];
      const uint32_t at = r[op.b].i < 0 ? 0u : uint32_t(r[op.b].i);
      if (at > array.size || array.size >= kMaxArrayElements || source == nullptr ||
          typeid(*source) != typeid(QVTStructure))
        return false;
      QVTObject* copy = source->Duplicate();
      if (copy == nullptr) return false;
      array.structures.insert(array.structures.begin() + ptrdiff_t(at), copy);
      ++array.size;
      // Those after it move up: what their members' look-ups found in them is found again.
      array.memberFound.clear();
      array.found.clear();
      array.foundFor = nullptr;
      array.otherFound.clear();
      ++objectStamp_;
      LetGoOfRow();
      r[op.d].i = 0;
      return true;
    }
    case tierElementMemberRead: {
      QVTObject* member = KeptElementMember(op, r);
      if (member == nullptr) return false;
      keptMember_ = member;
      if (op.sub == 2) return ReadElementValue(op, r, member);
      if (op.sub != 0)
        r[op.d].f = static_cast<QVTReal*>(member)->value;
      else
        r[op.d].i = static_cast<QVTInteger*>(member)->value;
      return true;
    }
    case tierElementMemberWrite:
    case tierElementMemberRewrite: {
      // The value is of the member's type already, as its Move takes it.
      QVTObject* member = KeptElementMember(op, r);
      if (member == nullptr || member->header.pluginRecord != nullptr) return false;
      if (op.sub == 2) {
        const std::u16string_view text = TextsOf(r)[op.d].Get();
        return SetStringValueText(member, text.data(), uint32_t(text.size()));
      }
      if (op.sub != 0)
        static_cast<QVTReal*>(member)->value = r[op.d].f;
      else
        static_cast<QVTInteger*>(member)->value = r[op.d].i;
      return true;
    }
    case tierElementCall: {
      QVTStructure* structure = StructureElement(op, r, r[op.d].i);
      if (structure == nullptr) return false;
      Function* callee = functions_[size_t(op.target)].get();
      return CallMemberOfRun(op, r, depth, structure,
                             ElementFound(callee, arrays_[size_t(r[op.a].i)], uint32_t(r[op.d].i)), false, true);
    }
    case tierStructureAssign: return AssignElement(op, r);
    case tierStructureBorrow: {
      QVTStructure* element = StructureElement(op, r, r[op.b].i);
      if (element == nullptr || element->header.replacement != nullptr || objects_.size() >= kRegisters) return false;
      r[op.d].i = int32_t(objects_.size());
      borrowedObjects_.push_back(uint32_t(objects_.size()));
      objects_.push_back(element);
      return true;
    }
    case tierArrayAppendElement: {
      const Values& from = arrays_[size_t(r[op.d].i)];
      const uint32_t at = uint32_t(r[op.b].i);
      if (at >= from.structures.size()) return false;
      QVTObject* source = from.structures[at];
      Values& array = arrays_[size_t(r[op.a].i)];
      if (array.size >= kMaxArrayElements || typeid(*source) != typeid(QVTStructure)) return false;
      QVTObject* copy = source->Duplicate();
      if (copy == nullptr) return false;
      array.structures.push_back(copy);
      ++array.size;
      return true;
    }
    default: return false;
  }
}

bool QVTFunctionTier::ElementTextRead(const Op& op, Slot* r, uint32_t depth) {
  // The entry's object is a plain String still (its kind checked when it was kept, its class
  // never changing, a replacement failing the entry).
  if (const QVTObject* member = KeptMember(op, r, 2)) {
    const QVTWideString& text = static_cast<const QVTString*>(member)->text;
    if (op.sub == kLentMemberText)
      TextsOf(r)[op.d].Borrow(text.GetBuffer(), uint32_t(text.GetLength()));
    else
      TextsOf(r)[op.d].Hold(text.GetBuffer() != nullptr ? text.GetBuffer() : u"", uint32_t(text.GetLength()));
    keptMember_ = const_cast<QVTObject*>(member);
    return true;
  }
  if (op.sub == 2) return StructureArrayOp(op, r, depth);
  // Found (and kept) as a String member read finds it, a copy of it held.
  Op read = op;
  read.sub = 2;
  const bool done = StructureArrayOp(read, r, depth);
  op.position = read.position;
  return done;
}

bool QVTFunctionTier::ElementTextWrite(const Op& op, Slot* r, uint32_t depth) {
  if (QVTObject* member = KeptMember(op, r, 2); member != nullptr && member->header.pluginRecord == nullptr) {
    const std::u16string_view text = TextsOf(r)[op.d].Get();
    return SetStringValueText(member, text.data(), uint32_t(text.size()));
  }
  return StructureArrayOp(op, r, depth);
}

bool QVTFunctionTier::CallOnBasePart(const Op& op, Slot* r, uint32_t depth) {
  QVTObject* object = objects_[size_t(r[op.a].i)];
  if (object == nullptr || typeid(*object) != typeid(QVTStructure)) return false;
  const CallWays::Way& way = op.ways->ways[0];
  QVTStructure* self = BasePart(*static_cast<QVTStructure*>(object), *op.ways, 0, false);
  if (self == nullptr) return false;
  Op call = op;
  call.target = way.callee;
  call.holder = way.holder;
  return CallMemberOfRun(call, r, depth, self, ObjectFound(functions_[size_t(way.callee)].get(), self), true, true);
}

QVTStructure* QVTFunctionTier::BasePart(QVTStructure& structure, const CallWays& ways, uint32_t at, bool typed) {
  const CallWays::Way& way = ways.ways[at];
  const QVTWideString& type = structure.typeName;
  if (!typed && (type.GetLength() != way.typeName.size() ||
                 (!way.typeName.empty() &&
                  std::memcmp(type.GetBuffer(), way.typeName.data(), way.typeName.size() * sizeof(char16_t)) != 0)))
    return nullptr;
  QVTStructure* self = &structure;
  for (uint32_t i = 0; i < way.hops; ++i) {
    QVTObject* part = nullptr;
    if (i < CallWays::Way::kKeptParts) {
      const QVTTagElement* record = QVTSiteCaches::FindRecordFrom(&way.partAt[i], *self, u"parent", 6);
      part = record != nullptr ? record->object : nullptr;
    } else {
      part = self->GetParentPart();
    }
    if (part == nullptr || typeid(*part) != typeid(QVTStructure) || part->header.replacement != nullptr) return nullptr;
    self = static_cast<QVTStructure*>(part);
  }
  return self;
}

bool QVTFunctionTier::CallByElementType(const Op& op, Slot* r, uint32_t depth) {
  QVTStructure* structure = StructureElement(op, r, r[op.d].i);
  if (structure == nullptr) return false;
  const CallWays& ways = *op.ways;
  const uint32_t index = uint32_t(r[op.d].i);
  if (index < ways.chosen.size()) {
    const CallWays::Chosen& chosen = ways.chosen[index];
    if (chosen.element == structure && chosen.stamp == objectStamp_ && chosen.self->header.replacement == nullptr)
      return CallChosenWay(op, r, depth, ways, chosen.way, chosen.self);
  }
  const QVTWideString& type = structure->typeName;
  const auto named = [&](const CallWays::Way& way) {
    return type.GetLength() == way.typeName.size() &&
           (way.typeName.empty() ||
            std::memcmp(type.GetBuffer(), way.typeName.data(), way.typeName.size() * sizeof(char16_t)) == 0);
  };
  uint32_t at = ways.last;
  if (at >= ways.ways.size() || !named(ways.ways[at])) {
    at = 0;
    while (at < ways.ways.size() && !named(ways.ways[at])) ++at;
    if (at == ways.ways.size()) return false;
    ways.last = at;
  }
  // "This" the base part the function was found for.
  QVTStructure* self = BasePart(*structure, ways, at, true);
  if (self == nullptr) return false;
  if (index < CallWays::kChosenElements) {
    if (ways.chosen.size() <= index) ways.chosen.resize(size_t(index) + 1);
    ways.chosen[index] = {structure, self, objectStamp_, at};
  }
  return CallChosenWay(op, r, depth, ways, at, self);
}

bool QVTFunctionTier::CallChosenWay(const Op& op, Slot* r, uint32_t depth, const CallWays& ways, uint32_t at,
                                    QVTStructure* self) {
  const CallWays::Way& way = ways.ways[at];
  Op call = op;
  call.target = way.callee;
  call.holder = way.holder;
  // What the callee found of the element's members (of its base part the function was found for)
  // at its last call on it, each entry checked against the structure it is used on.
  Function* callee = functions_[size_t(way.callee)].get();
  return CallMemberOfRun(call, r, depth, self, ElementFound(callee, arrays_[size_t(r[op.a].i)], uint32_t(r[op.d].i)),
                         true, true);
}

bool QVTFunctionTier::CallsStale(const Function& f, const std::vector<uint8_t>& stale) {
  for (const CallWays& ways : f.callWays)
    for (const CallWays::Way& way : ways.ways)
      if (way.callee >= 0 && size_t(way.callee) < stale.size() && stale[size_t(way.callee)] != 0) return true;
  return false;
}

bool QVTFunctionTier::CopyHeldElements(uint8_t kind, const Values& from, Values* copy) {
  if (kind == kElementsOfRows) {
    copy->rows = from.rows;
    return true;
  }
  if (kind == kElementsOfRealRows) {
    copy->realRows = from.realRows;
    return true;
  }
  if (kind == kElementsOfTextRows) {
    copy->textRows = from.textRows;
    return true;
  }
  // Each structure copied as an append copies it; the copies made go with a copy that fails.
  copy->structures.reserve(from.structures.size());
  for (QVTObject* structure : from.structures) {
    QVTObject* duplicate = structure->Duplicate();
    if (duplicate == nullptr) {
      for (size_t k = copy->structures.size(); k > 0; --k) m_->DeleteObject(copy->structures[k - 1]);
      copy->structures.clear();
      return false;
    }
    copy->structures.push_back(duplicate);
  }
  return true;
}

bool QVTFunctionTier::CallArgumentOp(const Op& op, Slot* r) {
  switch (op.code) {
    case tierArrayCopy: {
      if (arrays_.size() >= kRegisters) return false;
      Values copy;
      const Values& from = arrays_[size_t(r[op.a].i)];
      if (op.sub == kElementsOfReals) {
        copy.reals = from.reals;
      } else if (op.sub == kElementsOfNumbers) {
        copy.reals = from.reals;
        copy.numberTypes = from.numberTypes;
      } else if (op.sub == kElementsOfTexts) {
        std::u16string text;
        for (uint32_t i = 0; i < from.size; ++i) {
          from.texts.Read(i, &text);
          if (!copy.texts.Append(text)) return false;
        }
      } else if (op.sub == kElementsOfStructures || op.sub == kElementsOfRows || op.sub == kElementsOfRealRows ||
                 op.sub == kElementsOfTextRows) {
        if (!CopyHeldElements(op.sub, from, &copy)) return false;
      } else if (from.size != 0) {
        copy.data = static_cast<int32_t*>(GlobalReallocate(nullptr, size_t(from.size) * sizeof(int32_t), UVO_HEAP_NO_MEMORY_BOX));
        if (copy.data == nullptr) return false;
        std::memcpy(copy.data, from.data, size_t(from.size) * sizeof(int32_t));
        copy.capacity = from.size;
      }
      copy.size = from.size;
      r[op.d].i = int32_t(arrays_.size());
      arrays_.push_back(std::move(copy));
      return true;
    }
    case tierStructureCopy: {
      if (objects_.size() >= kRegisters || !m_->NobodyElseMakesObjects()) return false;
      QVTStructure* copy = StructureCopy(objects_[size_t(r[op.a].i)], *op.text);
      if (copy == nullptr) return false;
      r[op.d].i = int32_t(objects_.size());
      objects_.push_back(copy);
      return true;
    }
    case tierStructureMove: return MoveStructure(objects_[size_t(r[op.d].i)], uint32_t(r[op.a].i));
    default: return false;
  }
}

QVTStructure* QVTFunctionTier::StructureCopy(QVTObject* source, const std::u16string& typeName) {
  // The parameter's empty structure takes a copy of each filled member, in the source's order, as
  // its Move inserts them: the source's duplicate, whose type name is the parameter's.
  if (source == nullptr || typeid(*source) != typeid(QVTStructure)) return nullptr;
  auto* structure = static_cast<QVTStructure*>(source);
  const QVTWideString& name = structure->typeName;
  if (name.GetLength() != typeName.size() ||
      (!typeName.empty() && std::memcmp(name.GetBuffer(), typeName.data(), typeName.size() * sizeof(char16_t)) != 0))
    return nullptr;
  if (QVTStructure* kept = KeptStructure(*structure)) return kept;
  QVTObject* copy = structure->Duplicate();
  if (copy != nullptr && typeid(*copy) != typeid(QVTStructure)) {
    m_->DeleteObject(copy);
    return nullptr;
  }
  return static_cast<QVTStructure*>(copy);
}

bool QVTFunctionTier::MoveStructure(QVTObject* into, uint32_t from) {
  // The newest of the run's objects, which the Move takes (and lets go of).
  if (from + 1 != objects_.size() || into == nullptr || typeid(*into) != typeid(QVTStructure)) return false;
  QVTObject* source = objects_.back();
  objects_.pop_back();
  if (source == nullptr) return false;
  // Of one layout, each member a plain number or text of the other's class: the member-wise Move
  // gives each of into's members the value it holds, which Refill gives them; the source is kept.
  if (typeid(*source) == typeid(QVTStructure) && Refill(*static_cast<QVTStructure*>(into), *static_cast<QVTStructure*>(source))) {
    KeepStructure(source);
    return true;
  }
  ++objectStamp_;
  if (into->Move(m_, source) != nullptr) {
    m_->DeleteObject(source);
    return false;
  }
  return true;
}

bool QVTFunctionTier::ObjectOp(const Op& op, Slot* r) {
  switch (op.code) {
    case tierObjectNew: return NewObject(op, r);
    case tierObjectDrop:
      if (uint32_t(r[op.a].i) + 1 != objects_.size()) return false;
      if (op.b > 0) KeepSpare(*static_cast<const Construction*>(op.construction));
      DropObjects(uint32_t(r[op.a].i));
      return true;
    case tierHashElement:
    case tierHashRead:
    case tierHashStore: return HashOp(op, r);
    case tierHashMethod: return HashMethod(op, r);
    case tierMemberHash: return MemberHashOp(op, r);
    case tierStructureNew: {
      if (objects_.size() >= kRegisters) return false;
      QVTStructure* made = NewStructure(*static_cast<const Construction*>(op.construction));
      if (made == nullptr) return false;
      r[op.d].i = int32_t(objects_.size());
      objects_.push_back(made);
      return true;
    }
    case tierArrayTake: {
      // The variable's old elements go with the literal's Array.
      const uint32_t from = uint32_t(r[op.b].i);
      if (from + 1 != arrays_.size() || uint32_t(r[op.a].i) >= from) return false;
      std::swap(arrays_[size_t(r[op.a].i)], arrays_[from]);
      LetGoOfRow();
      DropArrays(from);
      return true;
    }
    default: return false;
  }
}

bool QVTFunctionTier::HashOp(const Op& op, Slot* r) {
  const bool lookUp = op.code == tierHashElement || op.code == tierRowHashElement;
  QVTHash* hash = HashOfOp(op, r, lookUp ? op.d : op.b);
  if (hash == nullptr) return false;
  if (lookUp) {
    // By the classes' records themselves: comparing them by name would take a text comparison for
    // every Hash that is not a structure.
    if (op.sub != 0 && &typeid(*hash) == &typeid(QVTStructure)) {
      // A filled member of a run's structure, found as the structure's own look-up finds it.
      const std::u16string_view text = TextsOf(r)[op.b].Get();
      const int32_t at = QVTSiteCaches::FindMemberFrom(&op.position, *hash, text.data(), uint32_t(text.size()));
      const QVTTagElement* member = at >= 0 ? hash->members.GetAt(uint32_t(at)) : nullptr;
      if (member != nullptr && member->object != nullptr) {
        r[op.d].i = at;
        foundElement_.site = nullptr;
        return true;
      }
    }
    // The key as the general path's look-up takes it: a String's text or an Integer position.
    int32_t index = -1;
    const char* error;
    if (op.sub == kFoundAgain) {
      const std::u16string_view text = TextsOf(r)[op.b].Get();
      const uint32_t count = uint32_t(text.size());
      if (QVTSiteCaches::HoldsAlone(op.position, *hash, text.data(), count)) {
        index = int32_t(op.position);
      } else {
        index = hash->FindMember(text.data(), count);
        if (index < 0 || !QVTSiteCaches::HoldsAlone(uint32_t(index), *hash, text.data(), count)) return false;
        op.position = uint32_t(index);
      }
      error = nullptr;
    } else if (op.sub != 0) {
      const std::u16string_view text = TextsOf(r)[op.b].Get();
      error = FindKey(op, hash, text.data(), uint32_t(text.size()), &index);
    } else {
      // A position names a member of a Hash only: a structure's look-up takes texts alone (or
      // hands a position to the part it extends) and fails on the general path.
      index = r[op.b].i;
      error = index >= 0 && uint32_t(index) < hash->members.GetSize() && &typeid(*hash) == &typeid(QVTHash) ? nullptr : "";
    }
    if (error != nullptr) return false;
    // The element taken as the general path's Reference to it takes it: an empty one gets the
    // default element's copy now.
    const QVTTagElement* record = hash->members.GetAt(uint32_t(index));
    QVTObject* element = record != nullptr ? record->object : nullptr;
    element = element != nullptr ? element : hash->GetElement(index);
    foundElement_ = {hash, index, hash->members.GetSize(), element, objectStamp_, &op, r};
    r[op.d].i = index;
    return true;
  }
  // The element as the Reference the general path pushes finds it (an empty one filled from the
  // default element); an empty one without a default is read by the general path, and a Store
  // into it goes through a Reference pending on it, as the general path's.
  QVTObject* element = hash->GetElement(r[op.b].i);
  if (element == nullptr && op.code == tierHashRead) return false;
  if (op.code == tierHashRead) {
    if (ReadElementValue(op, r, element)) return true;
    NoteElementType(op, element);
    return false;
  }
  if (StoreStraight(op, r, hash, element)) return true;
  // A Store through a Reference to the element, by the Reference's own Move and Operate (which may
  // change the tables of the run's objects).
  ++objectStamp_;
  QVTObject* source;
  if (op.target == 2) {
    source = NewTextObject(TextsOf(r)[op.d].Get());
  } else if (op.target == 1) {
    source = m_->NewObject(qvtObjectReal);
    if (source != nullptr) static_cast<QVTReal*>(source)->value = r[op.d].f;
  } else {
    source = m_->NewIntegerObject(r[op.d].i);
  }
  QVTObject* destination = element != nullptr ? m_->NewReferenceTo(element) : m_->NewObject(qvtObjectReference);
  if (destination != nullptr && element == nullptr) static_cast<QVTReference*>(destination)->SetPendingElement(hash, r[op.b].i);
  if (source == nullptr || destination == nullptr) {
    m_->DeleteObject(source);
    m_->DeleteObject(destination);
    return false;
  }
  const char* error;
  if (op.sub == kStorePlain) {
    error = destination->Move(m_, source);
    if (error != nullptr) delete source;
  } else {
    error = destination->Operate(m_, op.sub, source);
    if (error != nullptr) {
      delete source;
    } else if (QVTObject* replacement = destination->TakeReplacement()) {
      error = destination->Move(m_, replacement);
      if (error != nullptr) delete replacement;
    }
  }
  m_->DeleteObject(destination);
  return error == nullptr;
}

[[gnu::always_inline]] inline bool QVTFunctionTier::HashElementAgain(const Op& op, Slot* r) {
  // The last look-up found the element in this Hash with no member made or taken since, and that
  // look-up was the op's own earlier one in this frame (the same key then): its position.
  const FoundElement& found = foundElement_;
  if (found.site == &op + op.target && found.frame == r && found.hash == objects_[size_t(r[op.a].i)] &&
      found.stamp == objectStamp_ && uint32_t(found.index) < found.hash->members.GetSize()) [[likely]] {
    r[op.d].i = found.index;
    return true;
  }
  return HashElementByKey(op, r);
}

bool QVTFunctionTier::HashElementByKey(const Op& op, Slot* r) {
  // Another look-up found the element last (no member made or taken since): its position when
  // the key found is the one given, whose member alone carries it; else the look-up itself.
  const FoundElement& found = foundElement_;
  QVTHash* hash = static_cast<QVTHash*>(objects_[size_t(r[op.a].i)]);
  if (op.sub == 1 && found.hash == hash && found.stamp == objectStamp_ && uint32_t(found.index) < hash->members.GetSize() &&
      &typeid(*hash) != &typeid(QVTStructure)) {
    const std::u16string_view text = TextsOf(r)[op.b].Get();
    if (QVTSiteCaches::HoldsAlone(uint32_t(found.index), *hash, text.data(), uint32_t(text.size()))) {
      r[op.d].i = found.index;
      return true;
    }
  }
  Op lookUp = op;
  lookUp.code = tierHashElement;
  lookUp.target = 0;
  return HashOp(lookUp, r);
}

namespace {

// Which remembered position held a Hash element's key at its site's last visit: the site's own,
// the one any site found last, or neither (the table of keys is tried at once).
constexpr uint8_t kHeldBySite = 0, kHeldByAny = 1, kHeldByNone = 2;

// A code of a text key's units, for the table of positions keys were found at.
inline uint32_t KeyCode(const char16_t* units, uint32_t count) {
  // Of four units or more, the first four and the last four (read over each other up to eight
  // units), a longer key's units between four at a time; of two or three, the first two and the
  // last two; of one, itself, folded into one word with the count.
  constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
  uint64_t word = 0;
  if (count >= 4) {
    uint64_t last;
    std::memcpy(&word, units, sizeof word);
    std::memcpy(&last, units + count - 4, sizeof last);
    if (count > 8) [[unlikely]] {
      for (uint32_t i = 4; i + 4 < count; i += 4) {
        uint64_t middle;
        std::memcpy(&middle, units + i, sizeof middle);
        word = (word ^ middle) * kMix;
      }
    }
    word ^= last << 29 | last >> 35;
  } else if (count >= 2) {
    uint32_t first, last;
    std::memcpy(&first, units, sizeof first);
    std::memcpy(&last, units + count - 2, sizeof last);
    word = uint64_t(last) << 32 | first;
  } else if (count == 1) {
    word = units[0];
  }
  // Mixed by one multiplication, folded and mixed once more: a unit read into the upper half of the
  // word would otherwise reach only the upper half of the code, not the low bits the table's index
  // takes.
  uint64_t code = (word ^ count) * kMix;
  code = (code ^ (code >> 32)) * kMix;
  return uint32_t(code >> 32);
}

}  // namespace

[[gnu::always_inline]] inline void QVTFunctionTier::NoteFound(const QVTHash* hash, int32_t at, uint32_t members,
                                                             QVTObject* element, const Op& op, const Slot* r) {
  // The element found before becomes the one before, whatever it is: KeptElement takes it only
  // under its stamp and count of members.
  const FoundElement& last = foundElement_;
  foundBefore_ = {last.hash, last.index, last.members, last.element, last.stamp};
  foundElement_ = {hash, at, members, element, objectStamp_, &op, r};
}

[[gnu::always_inline]] inline QVTHash* QVTFunctionTier::HeldRowHash(int32_t place, int32_t index) const {
  // No Array of the run dropped or swapped since: the slot still holds the Hash found there, as a
  // run's Array only grows at its end and none of its ops replaces an element object (a row given
  // a Hash takes copies of its members), and only its Array deletes it.
  const HeldRow& held = heldRow_;
  return held.place == place && held.index == index ? held.hash : nullptr;
}

[[gnu::always_inline]] inline QVTHash* QVTFunctionTier::HashOfOp(const Op& op, const Slot* r, int32_t element) const {
  if (op.a >= 0) return static_cast<QVTHash*>(objects_[size_t(r[op.a].i)]);
  if (op.a <= kHeldHashOp) [[unlikely]]
    return HeldHash(r[kHeldHashOp - op.a]);
  const Slot& array = r[-1 - op.a];
  if (QVTHash* held = HeldRowHash(array.i, InnerIndex(r[element]))) return held;
  return RowHash(array, r[element]);
}

[[gnu::always_inline]] inline QVTObject* QVTFunctionTier::KeptElement(const QVTHash* hash, int32_t index) const {
  // Nothing but the object stamp's changes replaces a run's Hash element (see foundElement_).
  const FoundElement& found = foundElement_;
  if (found.hash == hash && found.index == index && found.stamp == objectStamp_) return found.element;
  const FoundBefore& before = foundBefore_;
  return before.hash == hash && before.index == index && before.stamp == objectStamp_ &&
                 before.members == hash->members.GetSize()
             ? before.element
             : nullptr;
}

[[gnu::always_inline]] inline bool QVTFunctionTier::EnteredRowHashAt(const Op& op, Slot* r) {
  const int32_t at = r[op.b].i;
  if (HeldRowHash(r[op.a].i, at) == nullptr) return false;
  SetInnerIndex(r[op.d], at);
  return true;
}

bool QVTFunctionTier::EnteredHashElement(const Op& op, Slot* r) {
  // A literal key, or a key found again, at the position this site found it last, while its member
  // alone carries it and holds an element (the look-up's own answer, FindKey's first try); a
  // structure's members, an Integer key and anything else are HashOp's. (A key from a register,
  // which may change at every visit, is FindKey's at once: it tries the remembered positions
  // itself.)
  if (op.sub != 0 && op.a >= 0) {
    QVTObject* object = objects_[size_t(r[op.a].i)];
    if (object != nullptr && &typeid(*object) == &typeid(QVTStructure))
      return EnteredStructureMember(op, r, static_cast<QVTHash*>(object));
  }
  if (op.sub == 1 && op.target == 0) return EnteredKeyLookUp(op, r);
  if (op.sub == 1 ? op.held == kHeldByNone : op.sub != kFoundAgain) return false;
  QVTHash* hash = HashOfOp(op, r, op.d);
  if (hash == nullptr || (op.a >= 0 && &typeid(*hash) != &typeid(QVTHash))) return false;
  // A literal key found in this Hash before, while no member has come or gone since (the count of
  // members and the object stamp those of then: a member goes only under a new stamp), is where it
  // was; else where the site found it last, while that member alone carries it.
  const uint32_t members = hash->members.GetSize();
  bool keep = false;
  uint32_t at;
  if (op.target > 0) {
    if (const KeyAt* kept = KeptKeyAt(hash, op.text, members)) {
      at = kept->position;
    } else {
      keep = true;
      at = op.sub == 1 && op.held == kHeldByAny ? hashPosition_ : op.position;
      if (!QVTSiteCaches::HoldsAlone(at, *hash, op.text->data(), uint32_t(op.text->size()))) return false;
    }
  } else {
    const std::u16string_view text = TextsOf(r)[op.b].Get();
    at = op.position;
    if (!QVTSiteCaches::HoldsAlone(at, *hash, text.data(), uint32_t(text.size()))) return false;
  }
  const QVTTagElement* record = hash->members.GetAt(at);
  if (record == nullptr || record->object == nullptr) return false;
  if (keep) KeepKeyAt(hash, op.text, members, at);
  if (op.sub == 1) op.position = hashPosition_ = at;
  NoteFound(hash, int32_t(at), members, record->object, op, r);
  r[op.d].i = int32_t(at);
  return true;
}

[[gnu::always_inline]] inline bool QVTFunctionTier::EnteredTextKey(const Op& op, Slot* r) {
  if (op.target > 0) return EnteredLiteralKey(op, r);
  if (op.sub == 1) return KeptRegisterKey(op, r) || EnteredRegisterKey(op, r);
  return EnteredHashElement(op, r);
}

[[gnu::always_inline]] inline bool QVTFunctionTier::KeptRegisterKey(const Op& op, Slot* r) {
  // A run's own Hash or one a member op holds, as EnteredKeyLookUp finds it, where the newer entry
  // of the key's code was confirmed under the stamp and count of members of now: its tag alone is
  // compared, and the element taken when it is there (an empty one is filled by the full way).
  QVTObject* object;
  if (op.a >= 0)
    object = objects_[size_t(r[op.a].i)];
  else if (op.a <= kHeldHashOp)
    object = HeldHash(r[kHeldHashOp - op.a]);
  else
    return false;
  if (object == nullptr || &typeid(*object) != &typeid(QVTHash)) return false;
  QVTHash* hash = static_cast<QVTHash*>(object);
  const uint32_t members = hash->members.GetSize();
  if (members > kKeyPositions) return false;
  const std::u16string_view text = TextsOf(r)[op.b].Get();
  const uint32_t count = uint32_t(text.size());
  const uint32_t code = KeyCode(text.data(), count);
  const KeyPosition& kept = keyPositions_[(code ^ uint32_t(reinterpret_cast<uintptr_t>(hash) >> 4)) & (kKeyPositions - 2)];
  if (kept.hash != hash || kept.code != code || kept.stamp != objectStamp_ || kept.members != members) return false;
  const uint32_t at = kept.position;
  if (at >= members) return false;
  QVTTagElement* const* records = hash->members.LeafRecords();
  const QVTTagElement* record = records != nullptr ? records[at] : hash->members.GetAt(at);
  if (record == nullptr || record->object == nullptr || !QVTSiteCaches::CarriesTag(record, text.data(), count))
    return false;
  // Where the key stood, for the site's and the next site's tries (what held at the op's last
  // visit stays as it was: the table answered before either was tried).
  op.position = at;
  hashPosition_ = at;
  foundElement_ = {hash, int32_t(at), members, record->object, objectStamp_, &op, r};
  r[op.d].i = int32_t(at);
  return true;
}

bool QVTFunctionTier::EnteredRegisterKey(const Op& op, Slot* r) {
  // A run's own Hash or a row: EnteredKeyLookUp's at once; a structure's member, its own look-up's
  // (as EnteredHashElement takes them); anything else is no Hash.
  if (op.a >= 0) {
    QVTObject* object = objects_[size_t(r[op.a].i)];
    if (object == nullptr) return false;
    const std::type_info& type = typeid(*object);
    if (&type == &typeid(QVTStructure)) return EnteredStructureMember(op, r, static_cast<QVTHash*>(object));
    if (&type != &typeid(QVTHash)) return false;
    return KeyLookUpIn(op, r, static_cast<QVTHash*>(object));
  }
  return EnteredKeyLookUp(op, r);
}

[[gnu::always_inline]] inline bool QVTFunctionTier::EnteredLiteralKey(const Op& op, Slot* r) {
  // EnteredHashElement's way for a literal key that was found in this Hash before while no member
  // has come or gone since, taken with nothing else tried; anything else is EnteredHashElement's
  // from its start (nothing has changed here before it).
  QVTHash* hash;
  if (op.a >= 0) {
    QVTObject* object = objects_[size_t(r[op.a].i)];
    if (object == nullptr || &typeid(*object) != &typeid(QVTHash)) {
      if (object != nullptr && op.sub != 0 && &typeid(*object) == &typeid(QVTStructure))
        return EnteredStructureMember(op, r, static_cast<QVTHash*>(object));
      return EnteredHashElement(op, r);
    }
    hash = static_cast<QVTHash*>(object);
  } else {
    hash = HashOfOp(op, r, op.d);
    if (hash == nullptr) return false;
  }
  if (op.sub == 1 ? op.held == kHeldByNone : op.sub != kFoundAgain) return false;
  const uint32_t members = hash->members.GetSize();
  const KeyAt* kept = KeptKeyAt(hash, op.text, members);
  if (kept == nullptr) return EnteredHashElement(op, r);
  const uint32_t at = kept->position;
  const QVTTagElement* record = hash->members.GetAt(at);
  if (record == nullptr || record->object == nullptr) return false;
  if (op.sub == 1) op.position = hashPosition_ = at;
  NoteFound(hash, int32_t(at), members, record->object, op, r);
  r[op.d].i = int32_t(at);
  return true;
}

QVTObject* QVTFunctionTier::StructureElement(QVTHash* hash, int32_t index) {
  return hash != nullptr && &typeid(*hash) == &typeid(QVTStructure) ? hash->GetElement(index) : nullptr;
}

int32_t QVTFunctionTier::StructureMemberRead(const Op& op, Slot* r) {
  QVTObject* object = objects_[size_t(r[op.a].i)];
  if (object != nullptr && &typeid(*object) == &typeid(QVTHash))
    return op.target > 0 ? HashElementRead<true>(op, r) : HashElementRead<false>(op, r);
  if (object == nullptr || &typeid(*object) != &typeid(QVTStructure) ||
      !EnteredStructureMember(op, r, static_cast<QVTHash*>(object)))
    return 0;
  // The read as tierHashRead's entry makes it (another type: that op's, after the look-up).
  const Op& read = (&op)[1];
  const QVTObject* element = foundElement_.element;
  if (read.sub == 0 && PlainNumber(element, qvtObjectInteger, true)) {
    r[read.d].i = static_cast<const QVTInteger*>(element)->value;
    return 2;
  }
  if (read.sub == 1 && PlainNumber(element, qvtObjectReal, true)) {
    r[read.d].f = static_cast<const QVTReal*>(element)->value;
    return 2;
  }
  return 1;
}

template <bool kLiteralKey>
int32_t QVTFunctionTier::HashElementRead(const Op& op, Slot* r) {
  if (!(kLiteralKey                       ? EnteredLiteralKey(op, r)
        : op.sub == 1 ? KeptRegisterKey(op, r) || EnteredRegisterKey(op, r)
                      : EnteredHashElement(op, r)))
    return 0;
  // The read as tierHashRead's entry makes it on the element just found (a type it does not take:
  // that op's own, after the look-up).
  const Op& read = (&op)[1];
  const QVTObject* element = foundElement_.element;
  if (element == nullptr) return 1;
  if (read.sub == 0 && PlainNumber(element, qvtObjectInteger, true)) {
    r[read.d].i = static_cast<const QVTInteger*>(element)->value;
    return 2;
  }
  if (read.sub == 1 && PlainNumber(element, qvtObjectReal, true)) {
    r[read.d].f = static_cast<const QVTReal*>(element)->value;
    return 2;
  }
  return ReadElementValue(read, r, element) ? 2 : 1;
}

template <bool kLiteralKey>
int32_t QVTFunctionTier::HashElementStore(const Op& op, Slot* r) {
  if (!(kLiteralKey ? EnteredLiteralKey(op, r) : op.sub == 1 ? EnteredRegisterKey(op, r) : EnteredHashElement(op, r)))
    return 0;
  // The Store as tierHashStore's entry makes it on the element just found, in the Hash (or row, or
  // structure) the look-up found it in: the Store names the look-up's Hash and its position. An
  // empty member, or a Store that entry does not make, is that op's own, after the look-up.
  const FoundElement& found = foundElement_;
  QVTObject* element = found.element;
  if (element == nullptr) return 1;
  return StoreFoundElement((&op)[1], r, const_cast<QVTHash*>(found.hash), element) ? 2 : 1;
}

bool QVTFunctionTier::EnteredStructureMember(const Op& op, Slot* r, QVTHash* structure) {
  // A filled member only (an empty one is HashOp's, which fills it as the general look-up does).
  const std::u16string_view name = op.target > 0 ? std::u16string_view(*op.text) : TextsOf(r)[op.b].Get();
  const QVTTagElement* record = QVTSiteCaches::FindRecordFrom(&op.position, *structure, name.data(), uint32_t(name.size()));
  if (record == nullptr || record->object == nullptr) return false;
  const int32_t at = int32_t(op.position);
  NoteFound(structure, at, structure->members.GetSize(), record->object, op, r);
  r[op.d].i = at;
  return true;
}

[[gnu::always_inline]] inline bool QVTFunctionTier::EnteredKeyLookUp(const Op& op, Slot* r) {
  // A structure's members, found by its own search, are HashOp's.
  QVTHash* hash = HashOfOp(op, r, op.d);
  if (hash == nullptr || &typeid(*hash) != &typeid(QVTHash)) return false;
  return KeyLookUpIn(op, r, hash);
}

[[gnu::always_inline]] inline bool QVTFunctionTier::KeyLookUpIn(const Op& op, Slot* r, QVTHash* hash) {
  const std::u16string_view text = TextsOf(r)[op.b].Get();
  int32_t index = -1;
  if (FindKey(op, hash, text.data(), uint32_t(text.size()), &index) != nullptr) return false;
  // The element as HashOp takes it: an empty one gets the default element's copy now.
  const QVTTagElement* record = hash->members.GetAt(uint32_t(index));
  QVTObject* element = record != nullptr ? record->object : nullptr;
  element = element != nullptr ? element : hash->GetElement(index);
  foundElement_ = {hash, index, hash->members.GetSize(), element, objectStamp_, &op, r};
  r[op.d].i = index;
  return true;
}

[[gnu::always_inline]] inline bool QVTFunctionTier::EnteredHashRead(const Op& op, Slot* r) {
  QVTHash* hash = HashOfOp(op, r, op.b);
  if (hash == nullptr) return false;
  // The element the look-up found, while it is kept; else as HashOp reads it (the look-up's
  // position, an empty member filled from the default element), which a read after other look-ups
  // in the same expression takes.
  const QVTObject* element = KeptElement(hash, r[op.b].i);
  if (element == nullptr) element = hash->GetElement(r[op.b].i);
  if (element == nullptr) return false;
  // An Integer here.
  if (op.sub == 0 && PlainNumber(element, qvtObjectInteger, true)) {
    r[op.d].i = static_cast<const QVTInteger*>(element)->value;
    return true;
  }
  // A Real here too (a structure's Real members); any other type ReadElementValue's.
  if (op.sub == 1 && PlainNumber(element, qvtObjectReal, true)) {
    r[op.d].f = static_cast<const QVTReal*>(element)->value;
    return true;
  }
  return ReadElementValue(op, r, element);
}

[[gnu::always_inline]] inline bool QVTFunctionTier::EnteredHashStore(const Op& op, Slot* r) {
  // A plain Store or an Integer operator into the element the look-up found: StoreStraight's and
  // OperateStraight's cases, which change the element in place (an Add into an element that may
  // hold an Array, tierHashAppendOrStore, only on a plain Integer, which takes it as HashStore does).
  QVTHash* hash = HashOfOp(op, r, op.b);
  if (hash == nullptr) return false;
  const int32_t index = r[op.b].i;
  QVTObject* element = KeptElement(hash, index);
  // Not kept (other look-ups came between): a Store takes the element as HashOp does (an empty
  // member filled from the default element); an Add that may append, a structure's only.
  if (element == nullptr) element = op.code == tierHashStore ? hash->GetElement(index) : StructureElement(hash, index);
  if (element == nullptr) {
    // The member the look-up just found empty (no default element to fill it): a plain Store of
    // an Integer gives it a new one, as StoreStraight does; the element found is that one now.
    const FoundElement& found = foundElement_;
    if (op.code != tierHashStore || op.sub != kStorePlain || found.hash != hash || found.index != index ||
        found.stamp != objectStamp_ || found.element != nullptr || !StoreStraight(op, r, hash, nullptr))
      return false;
    foundElement_.element = hash->members.GetAt(uint32_t(index))->object;
    return true;
  }
  return StoreFoundElement(op, r, hash, element);
}

[[gnu::always_inline]] inline bool QVTFunctionTier::StoreFoundElement(const Op& op, Slot* r, QVTHash* hash,
                                                                     QVTObject* element) {
  // An Integer into a plain Integer here, as StoreStraight and OperateStraight make it (a failing
  // operation is the general code's, which raises its error).
  if (op.target == 0 && element->header.pluginRecord == nullptr && PlainNumber(element, qvtObjectInteger, true)) {
    int32_t& value = static_cast<QVTInteger*>(element)->value;
    const int32_t b = r[op.d].i;
    if (op.sub == kStorePlain && op.code != tierHashAppendOrStore) {
      value = b;
      return true;
    }
    int32_t result;
    if (IntegerOperation(value, op.sub, b, b != 0, &result) != nullptr) return false;
    value = result;
    return true;
  }
  if (op.code == tierHashAppendOrStore) {
    // An Array the element holds takes the Integer in a slot, as HashArrayOp appends it.
    if (&typeid(*element) == &typeid(QVTArray) && element->header.replacement == nullptr &&
        element->header.pluginRecord == nullptr)
      return AppendHeldInteger(*static_cast<QVTArray*>(element), r[op.d].i);
    return OperateStraight(op, r, element);
  }
  return StoreStraight(op, r, hash, element);
}

// (Made where it is called: the run loop's look-ups pay no call for it.)
[[gnu::always_inline]] inline const char* QVTFunctionTier::FindKey(const Op& op, QVTHash* hash, const char16_t* units,
                                                                   uint32_t count, int32_t* index) {
  // Where the key was found last in this Hash, at any site (two entries for a code's low bits, the
  // newer first): one comparison of the tag there while no member has come or gone since, so that
  // a site whose key changes at every visit (a loop over names) pays no try that misses. Else the
  // position this site found last, or the one any site found last (the same key taken at one site
  // after another), while its member alone carries the key now given, kept as the newer entry;
  // else the look-up's answer, kept so (SearchKey, apart so that the taking of an entry calls
  // nothing). A Hash of more keys than the table holds takes the positions alone.
  const uint32_t members = hash->members.GetSize();
  if (members > kKeyPositions) [[unlikely]] {
    if (const uint32_t* held = HeldPosition(op, hash, units, count)) {
      KeyFound(op, *held, index);
      return nullptr;
    }
    return SearchKey(op, hash, units, count, nullptr, 0, index);
  }
  const uint32_t code = KeyCode(units, count);
  KeyPosition* kept = &keyPositions_[(code ^ uint32_t(reinterpret_cast<uintptr_t>(hash) >> 4)) & (kKeyPositions - 2)];
  uint32_t found;
  if (kept[0].hash == hash && kept[0].code == code && KeptPositionHolds(kept[0], *hash, members, units, count)) {
    found = kept[0].position;
  } else if (kept[1].hash == hash && kept[1].code == code && KeptPositionHolds(kept[1], *hash, members, units, count)) {
    found = kept[1].position;
  } else if (const uint32_t* held = HeldPosition(op, hash, units, count)) {
    found = *held;
    kept[1] = kept[0];
    kept[0] = {hash, code, found, objectStamp_, members};
  } else {
    return SearchKey(op, hash, units, count, kept, code, index);
  }
  KeyFound(op, found, index);
  return nullptr;
}

[[gnu::always_inline]] inline const uint32_t* QVTFunctionTier::HeldPosition(const Op& op, const QVTHash* hash,
                                                                            const char16_t* units, uint32_t count) const {
  // The one that held at the last visit tried first; a site whose key matched neither last time
  // tries none, until a look-up finds what one of them would have held.
  if (op.held != kHeldBySite && op.held != kHeldByAny) return nullptr;
  const uint32_t* first = op.held == kHeldBySite ? &op.position : &hashPosition_;
  const uint32_t* second = op.held == kHeldBySite ? &hashPosition_ : &op.position;
  if (QVTSiteCaches::HoldsAlone(*first, *hash, units, count)) return first;
  if (*second != *first && QVTSiteCaches::HoldsAlone(*second, *hash, units, count)) return second;
  return nullptr;
}

[[gnu::always_inline]] inline bool QVTFunctionTier::KeptPositionHolds(KeyPosition& kept, const QVTHash& hash,
                                                                      uint32_t members, const char16_t* units,
                                                                      uint32_t count) {
  // Under the stamp and count it was confirmed under, the member at the position is still the one
  // the search would answer for its tag; else that is checked beside its neighbours.
  if (kept.stamp == objectStamp_ && kept.members == members)
    return QVTSiteCaches::HoldsTag(kept.position, hash, units, count);
  if (!QVTSiteCaches::HoldsAlone(kept.position, hash, units, count)) return false;
  kept.stamp = objectStamp_;
  kept.members = members;
  return true;
}

inline void QVTFunctionTier::KeyFound(const Op& op, uint32_t found, int32_t* index) {
  op.held = found == op.position ? kHeldBySite : found == hashPosition_ ? kHeldByAny : kHeldByNone;
  op.position = found;
  hashPosition_ = found;
  *index = int32_t(found);
}

const char* QVTFunctionTier::SearchKey(const Op& op, QVTHash* hash, const char16_t* units, uint32_t count,
                                       KeyPosition* kept, uint32_t code, int32_t* index) {
  int32_t at = -1;
  if (const char* error = hash->GetTagIndex(&at, units, count)) return error;
  const uint32_t found = uint32_t(at);
  if (kept != nullptr) {
    kept[1] = kept[0];
    kept[0] = {hash, code, found, objectStamp_, hash->members.GetSize()};
  }
  KeyFound(op, found, index);
  return nullptr;
}

const std::u16string* QVTFunctionTier::StructureParameterType(uint32_t address, uint32_t i) const {
  auto noted = structureParameters_.find(uint64_t(address) << 8 | i);
  return noted != structureParameters_.end() ? &noted->second : nullptr;
}

uint8_t QVTFunctionTier::ValueReferenceType(uint32_t address, uint32_t i) const {
  auto noted = valueReferences_.find(uint64_t(address) << 8 | i);
  return noted != valueReferences_.end() ? noted->second : 0;
}

bool QVTFunctionTier::NoteValueReference(uint32_t address, uint32_t i, uint8_t kind) {
  return valueReferences_.emplace(uint64_t(address) << 8 | i, kind).second;
}

bool QVTFunctionTier::NoteStructureParameter(uint32_t address, uint32_t i, const std::u16string& typeName) {
  return structureParameters_.emplace(uint64_t(address) << 8 | i, typeName).second;
}

const std::u16string* QVTFunctionTier::StructureElementParameterType(uint32_t address, uint32_t i) const {
  auto noted = structureElementParameters_.find(uint64_t(address) << 8 | i);
  return noted != structureElementParameters_.end() ? &noted->second : nullptr;
}

bool QVTFunctionTier::NoteStructureElementParameter(uint32_t address, uint32_t i, const std::u16string& typeName) {
  return structureElementParameters_.emplace(uint64_t(address) << 8 | i, typeName).second;
}

bool QVTFunctionTier::NoteParameterType(uint32_t address, uint32_t i, uint8_t seen) {
  uint8_t& met = parameterTypes_[uint64_t(address) << 8 | i];
  if ((met | seen) == met) return false;
  met |= seen;
  retypedCalls_.push_back(address);
  retype_ = true;
  return true;
}

void QVTFunctionTier::NoteElementType(const Op& op, const QVTObject* element) {
  // Only plain values: any other the general path reads as it does.
  if (op.target <= 0) return;
  const uint8_t seen = PlainNumber(element, qvtObjectInteger, true) ? kSeenInteger
                       : PlainNumber(element, qvtObjectReal, true)  ? kSeenReal
                       : PlainNumber(element, qvtObjectString, true) ? kSeenText
                                                                      : 0;
  if (seen == 0) return;
  uint8_t& met = elementTypes_[uint32_t(op.target - 1)];
  if ((met | seen) == met) return;
  met |= seen;
  retyped_.push_back(uint32_t(op.target - 1));
  retype_ = true;
}

bool QVTFunctionTier::ReadElementValue(const Op& op, Slot* r, const QVTObject* element) {
  switch (op.sub) {
    case 0:
      if (!PlainNumber(element, qvtObjectInteger, true)) return false;
      r[op.d].i = static_cast<const QVTInteger*>(element)->value;
      return true;
    case 1:
      if (!PlainNumber(element, qvtObjectReal, true)) return false;
      r[op.d].f = static_cast<const QVTReal*>(element)->value;
      return true;
    case 3:
      if (PlainNumber(element, qvtObjectInteger, true)) {
        r[op.d].f = double(static_cast<const QVTInteger*>(element)->value);
        return true;
      }
      if (!PlainNumber(element, qvtObjectReal, true)) return false;
      r[op.d].f = static_cast<const QVTReal*>(element)->value;
      return true;
    case kReadCarried:
      if (PlainNumber(element, qvtObjectInteger, true)) {
        r[op.d].i = static_cast<const QVTInteger*>(element)->value;
        CarriedType(r, op.d) = kCarriedInteger;
        return true;
      }
      if (!PlainNumber(element, qvtObjectReal, true)) return false;
      r[op.d].f = static_cast<const QVTReal*>(element)->value;
      CarriedType(r, op.d) = kCarriedReal;
      return true;
    default: {
      if (!PlainNumber(element, qvtObjectString, true)) return false;
      const QVTWideString& text = static_cast<const QVTString*>(element)->text;
      TextsOf(r)[op.d].Hold(text.GetBuffer() != nullptr ? text.GetBuffer() : u"", uint32_t(text.GetLength()));
      return true;
    }
  }
}

QVTObject* QVTFunctionTier::NewTextObject(std::u16string_view text) {
  QVTObject* made = m_->NewObject(qvtObjectString);
  if (made != nullptr && !AppendStringUnits(static_cast<QVTString*>(made), text.data(), uint32_t(text.size()))) {
    m_->DeleteObject(made);
    return nullptr;
  }
  return made;
}

bool QVTFunctionTier::StoreStraight(const Op& op, Slot* r, QVTHash* hash, QVTObject* element) {
  // What the Reference's Move leaves after a plain Store: an element that is a plain object of the
  // value's own type takes the value; an empty member (no default element to fill it) takes a new
  // Integer. Anything else (another type, an element a plug-in holds) is the Reference's; an operator
  // is OperateStraight's.
  if (op.sub != kStorePlain) return OperateStraight(op, r, element);
  if (element == nullptr) {
    const int32_t index = r[op.b].i;
    if (op.target != 0 || hash->defaultElement != nullptr || uint32_t(index) >= hash->members.GetSize()) return false;
    QVTObject* source = m_->NewIntegerObject(r[op.d].i);
    if (source == nullptr) return false;
    if (hash->SetElement(index, source) == nullptr) {
      m_->DeleteObject(source);
      return false;
    }
    return true;
  }
  if (element->header.pluginRecord != nullptr) return false;
  switch (op.target) {
    case 0:
      if (!PlainNumber(element, qvtObjectInteger, true)) return false;
      static_cast<QVTInteger*>(element)->value = r[op.d].i;
      return true;
    case 1:
      if (!PlainNumber(element, qvtObjectReal, true)) return false;
      static_cast<QVTReal*>(element)->value = r[op.d].f;
      return true;
    default: {
      if (!PlainNumber(element, qvtObjectString, true)) return false;
      const std::u16string_view text = TextsOf(r)[op.d].Get();
      return SetStringValueText(element, text.data(), uint32_t(text.size()));
    }
  }
}

bool QVTFunctionTier::OperateStraight(const Op& op, Slot* r, QVTObject* element) {
  // What the Reference's Operate leaves for an Integer value on an element that is a plain Integer:
  // the element's Operate with the value as its operand. A failing operation is the Reference's,
  // which makes its error.
  if (element == nullptr || element->header.pluginRecord != nullptr) return false;
  if (op.target > 1) return false;
  if (op.target != 0 || !PlainNumber(element, qvtObjectInteger, true)) return OperateNumberStraight(op, r, element);
  const int32_t b = r[op.d].i;
  int32_t result;
  if (IntegerOperation(static_cast<QVTInteger*>(element)->value, op.sub, b, b != 0, &result) != nullptr) return false;
  static_cast<QVTInteger*>(element)->value = result;
  return true;
}

bool QVTFunctionTier::OperateNumberStraight(const Op& op, Slot* r, QVTObject* element) {
  // A Real's four operators, as its Operate makes them: on a plain Real element with an Integer or
  // a Real value, in place; on a plain Integer element with a Real value, the Real the Integer
  // becomes computes and the element's Move takes its result back, rounded. Any other operator
  // fails there, with the Reference's error.
  if (op.sub != qvtOperatorAdd && op.sub != qvtOperatorSubtract && op.sub != qvtOperatorMultiply &&
      op.sub != qvtOperatorDivide)
    return false;
  const double y = op.target == 1 ? r[op.d].f : double(r[op.d].i);
  if (PlainNumber(element, qvtObjectReal, true)) {
    double& value = static_cast<QVTReal*>(element)->value;
    value = RealArithmetic(value, op.sub, y);
    return true;
  }
  if (op.target != 1 || !PlainNumber(element, qvtObjectInteger, true)) return false;
  int32_t& value = static_cast<QVTInteger*>(element)->value;
  value = RealToIntegerValue(RealArithmetic(double(value), op.sub, y));
  return true;
}

bool QVTFunctionTier::HashTagNameOp(const Op& op, Slot* r) {
  // As GetTagName reads the member on the machine's own Hash; a class of its own is the general
  // path's.
  const QVTHash* hash = HashOfOp(op, r, op.d);
  if (hash == nullptr || &typeid(*hash) != &typeid(QVTHash)) return false;
  const QVTTagElement* member = hash->members.GetAt(uint32_t(r[op.b].i));
  Text& text = TextsOf(r)[op.d];
  if (member == nullptr)
    text.HoldRoom(0);
  else
    text.Hold(member->tag.GetBuffer(), uint32_t(member->tag.GetLength()));
  return true;
}

bool QVTFunctionTier::HashMethod(const Op& op, Slot* r) {
  // The call as the general path makes it on a Reference to the Hash, the arguments as objects, the
  // result pushed on the value stack by the method and taken off again.
  QVTObject* hash = HashOfOp(op, r, op.d);
  if (hash == nullptr) return false;
  // GetLength counts the members, as the Hash's own method does, and changes nothing.
  static const int32_t getLength = FindMethodName(g_HashMethodNameTable, u"GetLength");
  if (op.sub == 0 && (op.target & 0xFF) == getLength && typeid(*hash) == typeid(QVTHash)) {
    r[op.d].i = int32_t(static_cast<QVTHash*>(hash)->members.GetSize());
    return true;
  }
  if (op.sub == 1 && typeid(*hash) == typeid(QVTHash) && KeyMethod(op, r, static_cast<QVTHash*>(hash))) return true;
  ++objectStamp_;
  QVTElementArray& arguments = methodArguments_;
  bool made = arguments.Append(m_->NewReferenceTo(hash)) >= 0 && arguments.GetAt(0) != nullptr;
  for (uint32_t i = 0; made && i < op.sub; ++i) {
    QVTObject* argument;
    const Slot& value = r[op.b + int32_t(i)];
    if ((uint32_t(op.target) >> (16 + i) & 1) != 0) {
      argument = NewTextObject(TextsOf(r)[op.b + int32_t(i)].Get());
    } else if ((uint32_t(op.target) >> (24 + i) & 1) != 0) {
      argument = m_->NewReferenceTo(objects_[size_t(value.i)]);
    } else if ((uint32_t(op.target) >> (8 + i) & 1) != 0) {
      argument = m_->NewObject(qvtObjectReal);
      if (argument != nullptr) static_cast<QVTReal*>(argument)->value = value.f;
    } else {
      argument = m_->NewIntegerObject(value.i);
    }
    made = argument != nullptr && arguments.Append(argument) >= 0;
    if (!made) m_->DeleteObject(argument);
  }
  bool ran = false;
  if (made) {
    const uint32_t before = m_->valueStack.elements.GetSize();
    const char* error = hash->CallMemberFunction(m_, op.target & 0xFF, &arguments);
    if (m_->valueStack.elements.GetSize() == before + 1) {
      QVTObject* result = m_->PopObject();
      if (error == nullptr && PlainNumber(result, qvtObjectInteger, true)) {
        r[op.d].i = static_cast<QVTInteger*>(result)->value;
        ran = true;
      }
      m_->DeleteObject(result);
    }
    // A method that pushed nothing or more leaves the stack to the general path's redo: the run
    // is dropped (the redo starts from the call, whose frame lies below).
    ran = ran && m_->valueStack.elements.GetSize() == before;
  }
  for (uint32_t i = arguments.GetSize(); i > 0; --i) {
    QVTObject* argument = arguments.GetAt(i - 1);
    arguments.GetData()[i - 1] = nullptr;
    m_->DeleteObject(argument);
  }
  arguments.SetSize(0);
  return ran;
}

[[gnu::always_inline]] inline int32_t QVTFunctionTier::MemberOfKey(QVTHash* hash, const char16_t* units,
                                                                   uint32_t count) {
  // Where a look-up in this Hash found the key last (FindKey's table), while its member alone
  // carries it; else the Hash's own search, whose answer is kept there for the look-ups that
  // follow. No member is made for a key that is not there; that it is not is kept as well, under
  // the object stamp and count of members of then: while they hold, no member has come or gone.
  const uint32_t members = hash->members.GetSize();
  if (members > kKeyPositions) return hash->FindMember(units, count);
  const uint32_t code = KeyCode(units, count);
  KeyPosition* kept = &keyPositions_[(code ^ uint32_t(reinterpret_cast<uintptr_t>(hash) >> 4)) & (kKeyPositions - 2)];
  for (int k = 0; k < 2; ++k) {
    if (kept[k].hash != hash || kept[k].code != code) continue;
    if (kept[k].position == kKeyAbsent) {
      if (kept[k].stamp == objectStamp_ && kept[k].members == members) return -1;
      continue;
    }
    if (KeptPositionHolds(kept[k], *hash, members, units, count)) {
      hashPosition_ = kept[k].position;
      return int32_t(kept[k].position);
    }
  }
  const int32_t at = hash->FindMember(units, count);
  kept[1] = kept[0];
  kept[0] = {hash, code, at >= 0 ? uint32_t(at) : kKeyAbsent, objectStamp_, members};
  if (at >= 0) hashPosition_ = uint32_t(at);
  return at;
}

[[gnu::always_inline]] inline bool QVTFunctionTier::EnteredIsEmpty(const Op& op, Slot* r) {
  // As KeyMethod answers IsEmpty, with nothing called on the way.
  static const int32_t isEmpty = FindMethodName(g_HashMethodNameTable, u"IsEmpty");
  if ((uint32_t(op.target) >> 16 & 1) == 0 || (op.target & 0xFF) != isEmpty) return false;
  QVTHash* hash = HashOfOp(op, r, op.d);
  if (hash == nullptr || &typeid(*hash) != &typeid(QVTHash)) return false;
  const std::u16string_view key = TextsOf(r)[op.b].Get();
  const int32_t at = MemberOfKey(hash, key.data(), uint32_t(key.size()));
  const QVTTagElement* member = at >= 0 ? hash->members.GetAt(uint32_t(at)) : nullptr;
  r[op.d].i = member == nullptr || member->object == nullptr ? kScriptTrue : kScriptFalse;
  return true;
}

bool QVTFunctionTier::KeyMethod(const Op& op, Slot* r, QVTHash* hash) {
  // IsEmpty and Remove by a text key, as the Hash's own methods find and remove its member, with
  // no objects made for the call (false: not those, for HashMethod's call). Only Remove changes
  // the Hash, and it puts the elements found before out of date.
  static const int32_t isEmpty = FindMethodName(g_HashMethodNameTable, u"IsEmpty");
  static const int32_t remove = FindMethodName(g_HashMethodNameTable, u"Remove");
  const int32_t method = op.target & 0xFF;
  if ((uint32_t(op.target) >> 16 & 1) == 0 || (method != isEmpty && method != remove)) return false;
  const std::u16string_view key = TextsOf(r)[op.b].Get();
  const int32_t at = MemberOfKey(hash, key.data(), uint32_t(key.size()));
  if (method == isEmpty) {
    const QVTTagElement* member = at >= 0 ? hash->members.GetAt(uint32_t(at)) : nullptr;
    r[op.d].i = member == nullptr || member->object == nullptr ? kScriptTrue : kScriptFalse;
    return true;
  }
  ++objectStamp_;
  if (at >= 0) {
    // A plain structure that no one refers to goes with its member unseen: kept for a Store that
    // copies one of its layout into a Hash or Array, in place of being deleted. (A record holds
    // only Integers, Reals and Strings in its own block: a structure is a block of its own.)
    QVTTagElement* member = hash->members.GetAt(uint32_t(at));
    QVTObject* element = member != nullptr ? member->object : nullptr;
    if (PlainStructure(element) && keptStructures_.size() < kKeptStructures && element->header.referrerHead == nullptr &&
        element->header.parent == nullptr) {
      member->object = nullptr;
      KeepStructure(element);
    }
    hash->members.RemoveAtDeleting(uint32_t(at));
  }
  r[op.d].i = 0;
  return true;
}

const QVTFunctionTier::Handler* QVTFunctionTier::Threw(const Op& op, const Slot* r) {
  // Uncaught in the run: the general path makes the call again and throws where it does.
  if (tries_ == handlerFloor_) return nullptr;
  const Slot* from = r + op.d;
  const Text* texts = TextsOf(r) + op.d;
  thrownCount_ = op.a;
  thrownTypes_ = uint32_t(op.b);
  for (int32_t k = 0; k < op.a; ++k) {
    if ((thrownTypes_ >> (kThrownTypeBits * uint32_t(k)) & kThrownTypeMask) == kThrownText)
      thrownTexts_[k] = texts[k].Get();
    else
      thrown_[k] = from[k];
  }
  return TakeHandler();
}

const QVTFunctionTier::Handler* QVTFunctionTier::Failed(const char* error) {
  if (tries_ == handlerFloor_) return nullptr;
  // The values the general path raises an error as: an Integer 0x80000000 and the message.
  thrownCount_ = 2;
  thrownTypes_ = kThrownInteger | kThrownText << kThrownTypeBits;
  thrown_[0].i = int32_t(0x80000000u);
  QVTWideString message(GetErrorMessage(EErrorCode(error)), -1);
  thrownTexts_[1].assign(message.GetBuffer() != nullptr ? message.GetBuffer() : u"", message.GetLength());
  return TakeHandler();
}

const QVTFunctionTier::Handler* QVTFunctionTier::TakeHandler() {
  // The frames above the handler's, and the blocks within its frame, are left with their Arrays.
  const Handler& handler = handlers_[--tries_];
  if (arrays_.size() != handler.arrays) DropArrays(handler.arrays);
  if (objects_.size() != handler.objects) DropObjects(handler.objects);
  return &handler;
}

bool QVTFunctionTier::Caught(const Op& op, Slot* r) {
  // Each parameter takes its thrown value as the parameter's Move takes it; one that nothing was
  // thrown for is new (0, or the empty text), and values that no parameter takes are let go. A
  // text for a number is the general path's.
  const int32_t thrown = thrownCount_;
  thrownCount_ = -1;
  if (thrown < 0) return false;
  Slot* to = r + op.d;
  Text* texts = TextsOf(r) + op.d;
  for (int32_t k = 0; k < op.a; ++k) {
    const uint32_t shift = kThrownTypeBits * uint32_t(k);
    const uint32_t type = uint32_t(op.b) >> shift & kThrownTypeMask;
    const uint32_t given = k < thrown ? thrownTypes_ >> shift & kThrownTypeMask : kThrownTypeMask;
    const Slot value = thrown_[k];
    if (type == kThrownText) {
      if (given == kThrownText) {
        texts[k].Fresh().swap(thrownTexts_[k]);
      } else if (given == kThrownTypeMask) {
        texts[k].Fresh().clear();
      } else {
        QVTWideString number = given == kThrownReal ? QVTWideString(value.f, 0) : QVTWideString(value.i, 0);
        texts[k].Fresh().assign(number.GetBuffer(), number.GetLength());
      }
      continue;
    }
    if (given == kThrownText) return false;
    const bool real = type == kThrownReal;
    if (given == kThrownTypeMask) {
      if (real)
        to[k].f = 0;
      else
        to[k].i = 0;
    } else if (given == kThrownReal) {
      if (real)
        to[k].f = value.f;
      else
        to[k].i = RealToIntegerValue(value.f);
    } else if (real) {
      to[k].f = double(value.i);
    } else {
      to[k].i = value.i;
    }
  }
  return true;
}

template <typename T, T QVTFunctionTier::Slot::*kField>
[[gnu::always_inline]] inline bool QVTFunctionTier::RowElementOp(std::vector<std::vector<T>>& rows, const Op& op,
                                                                Slot* r, bool length, bool get) {
  const uint32_t outer = uint32_t(r[op.b].i);
  if (outer >= rows.size()) return false;
  std::vector<T>& row = rows[outer];
  if (length) {
    r[op.d].i = int32_t(row.size());
    return true;
  }
  const uint32_t at = uint32_t(InnerIndex(r[op.b]));
  if (get) {
    if (at >= row.size()) return false;
    r[op.d].*kField = row[at];
    return true;
  }
  if (at < row.size()) {
    row[at] = r[op.d].*kField;
    return true;
  }
  if (at != row.size() || op.sub == 0 || row.size() >= kMaxArrayElements) return false;
  row.push_back(r[op.d].*kField);
  return true;
}

[[gnu::always_inline]] inline bool QVTFunctionTier::RowsOp(const Op& op, Slot* r) {
  Values& array = arrays_[size_t(r[op.a].i)];
  if (op.code == tierRowsAppend) {
    const Values& row = arrays_[size_t(r[op.b].i)];
    if (array.size >= kMaxArrayElements) return false;
    array.rows.emplace_back(row.data, row.data + row.size);
    ++array.size;
    return true;
  }
  return RowElementOp<int32_t, &Slot::i>(array.rows, op, r, op.code == tierRowsLength, op.code == tierRowsGet);
}

bool QVTFunctionTier::RealRowsOp(const Op& op, Slot* r) {
  Values& array = arrays_[size_t(r[op.a].i)];
  if (op.code == tierRealRowsAppend) {
    const Values& row = arrays_[size_t(r[op.b].i)];
    if (array.size >= kMaxArrayElements || row.reals.size() != row.size) return false;
    array.realRows.emplace_back(row.reals.begin(), row.reals.end());
    ++array.size;
    return true;
  }
  return RowElementOp<double, &Slot::f>(array.realRows, op, r, op.code == tierRealRowsLength,
                                       op.code == tierRealRowsGet);
}

bool QVTFunctionTier::TextRowsOp(const Op& op, Slot* r) {
  Values& array = arrays_[size_t(r[op.a].i)];
  if (op.code == tierTextRowsAppend) {
    const Values& row = arrays_[size_t(r[op.b].i)];
    if (array.size >= kMaxArrayElements) return false;
    std::vector<std::u16string> copy(row.size);
    for (uint32_t k = 0; k < row.size; ++k) row.texts.Read(k, &copy[k]);
    array.textRows.push_back(std::move(copy));
    ++array.size;
    return true;
  }
  const uint32_t outer = uint32_t(r[op.b].i);
  if (outer >= array.textRows.size()) return false;
  const std::vector<std::u16string>& row = array.textRows[outer];
  if (op.code == tierTextRowsLength) {
    r[op.d].i = int32_t(row.size());
    return true;
  }
  if (op.code == tierTextRowCopy) {
    if (arrays_.size() >= kRegisters) return false;
    Values copy;
    for (const std::u16string& text : row)
      if (!copy.texts.Append(text)) return false;
    copy.size = uint32_t(row.size());
    r[op.d].i = int32_t(arrays_.size());
    arrays_.push_back(std::move(copy));
    return true;
  }
  const uint32_t at = uint32_t(InnerIndex(r[op.b]));
  Text& text = TextsOf(r)[op.d];
  if (op.code == tierTextRowsGet) {
    if (at >= row.size()) return false;
    text.Hold(row[at].data(), uint32_t(row[at].size()));
    return true;
  }
  std::vector<std::u16string>& changed = array.textRows[outer];
  const std::u16string_view units = text.Get();
  if (units.size() > kMaxTextUnits) return false;
  if (at < changed.size()) {
    changed[at].assign(units.data(), units.size());
    return true;
  }
  if (at != changed.size() || op.sub == 0 || changed.size() >= kMaxArrayElements) return false;
  changed.emplace_back(units);
  return true;
}

bool QVTFunctionTier::RowsRemoveOp(const Op& op, Slot* r) {
  // As the Array removes a run (tierArrayMethod's Remove): a negative index from 0, a count of -1
  // to the end, any other negative count nothing, nor an index past the end.
  Values& array = arrays_[size_t(r[op.a].i)];
  const uint32_t outer = uint32_t(r[op.d].i);
  const Slot* arguments = r + op.b;
  const int32_t index = arguments[0].i < 0 ? 0 : arguments[0].i;
  const int32_t n = (op.target & 0xFF) >= 2 ? arguments[1].i : -1;
  const int32_t method = op.target >> 8;
  static const int32_t kSwap = ArrayHandlerPlace(u"Swap"), kInsert = ArrayHandlerPlace(u"Insert");
  static const int32_t kIsEmpty = ArrayHandlerPlace(u"IsEmpty");
  int32_t result = 0;
  const auto onRow = [&](auto& rows) {
    if (outer >= rows.size()) return false;
    auto& row = rows[outer];
    const uint32_t size = uint32_t(row.size());
    if (method == kSwap) {
      // Indices outside the row exchange nothing.
      const int32_t a = arguments[0].i, b = arguments[1].i;
      if (a >= 0 && b >= 0 && uint32_t(a) < size && uint32_t(b) < size) std::swap(row[size_t(a)], row[size_t(b)]);
      return true;
    }
    if (method == kInsert) {
      // A negative index inserts at the front; past the end the general path leaves empty slots.
      if (uint32_t(index) > size || size >= kMaxArrayElements) return false;
      using Element = std::decay_t<decltype(row[0])>;
      if constexpr (std::is_same_v<Element, double>)
        row.insert(row.begin() + ptrdiff_t(index), arguments[1].f);
      else if constexpr (std::is_same_v<Element, std::u16string>)
        row.insert(row.begin() + ptrdiff_t(index), std::u16string(TextsOf(r)[op.b + 1].Get()));
      else
        row.insert(row.begin() + ptrdiff_t(index), arguments[1].i);
      return true;
    }
    if (method == kIsEmpty) {
      // A row has no empty slots: only an index outside it.
      result = uint32_t(arguments[0].i) >= size ? kScriptTrue : kScriptFalse;
      return true;
    }
    if (n >= -1 && uint32_t(index) < size) {
      const uint32_t at = uint32_t(index);
      uint32_t run = n == -1 ? size - at : uint32_t(n);
      if (run > size - at) run = size - at;
      row.erase(row.begin() + ptrdiff_t(at), row.begin() + ptrdiff_t(at + run));
    }
    return true;
  };
  if (!(op.sub == 0 ? onRow(array.rows) : op.sub == 1 ? onRow(array.realRows) : onRow(array.textRows))) return false;
  r[op.d].i = result;
  return true;
}

QVTHash* QVTFunctionTier::RowHash(const Slot& array, const Slot& at) const {
  if (QVTHash* held = HeldRowHash(array.i, InnerIndex(at))) return held;
  const std::vector<QVTObject*>& elements = arrays_[size_t(array.i)].structures;
  const uint32_t index = uint32_t(InnerIndex(at));
  if (index >= elements.size()) return nullptr;
  // By the class's record itself, as the Hash ops compare it (a name comparison would cost a text
  // comparison at every look-up).
  QVTObject* element = elements[index];
  if (&typeid(*element) != &typeid(QVTHash)) return nullptr;
  heldRow_ = {array.i, int32_t(index), static_cast<QVTHash*>(element)};
  return static_cast<QVTHash*>(element);
}

bool QVTFunctionTier::HashRowsOp(const Op& op, Slot* r) {
  if (op.code == tierRowHashAt) {
    Slot at{};
    SetInnerIndex(at, r[op.b].i);
    if (RowHash(r[op.a], at) == nullptr) return false;
    SetInnerIndex(r[op.d], r[op.b].i);
    return true;
  }
  // The copy the Array's append makes of a Hash it is given through a Reference.
  Values& array = arrays_[size_t(r[op.a].i)];
  QVTObject* source = objects_[size_t(r[op.b].i)];
  if (array.size >= kMaxArrayElements || typeid(*source) != typeid(QVTHash)) return false;
  QVTObject* copy = source->Duplicate();
  if (copy == nullptr) return false;
  array.structures.push_back(copy);
  ++array.size;
  return true;
}

[[gnu::always_inline]] inline bool QVTFunctionTier::GlobalNumberAtOnce(const Op& op, Slot* r) {
  if (op.sub == kGlobalText) return false;
  QVTObject* object = m_->image->globalSpace.elements.ObjectAt(uint32_t(op.a));
  const bool real = op.sub != 0;
  if (!PlainNumber(object, real ? qvtObjectReal : qvtObjectInteger, true)) return false;
  if (op.code == tierGlobalGet) {
    if (real)
      r[op.d].f = static_cast<const QVTReal*>(object)->value;
    else
      r[op.d].i = static_cast<const QVTInteger*>(object)->value;
    return true;
  }
  // A write whose value before the run is noted already.
  const uint32_t index = uint32_t(op.a);
  if (object->header.pluginRecord != nullptr || index >= globalNoted_.size() || globalNoted_[index] != runSerial_)
    return false;
  if (real)
    static_cast<QVTReal*>(object)->value = r[op.d].f;
  else
    static_cast<QVTInteger*>(object)->value = r[op.d].i;
  return true;
}

bool QVTFunctionTier::AssignRowHash(const Op& op, Slot* r) {
  Slot at{};
  SetInnerIndex(at, r[op.b].i);
  QVTHash* row = RowHash(r[op.a], at);
  QVTObject* source = objects_[size_t(r[op.d].i)];
  if (row == nullptr || source == row) return false;
  // The row stays the Array's object (the held row with it); its members are new.
  ++objectStamp_;
  QVTObject* reference = m_->NewReferenceTo(source);
  if (reference == nullptr) return false;
  if (row->Move(m_, reference) != nullptr) {
    m_->DeleteObject(reference);
    return false;
  }
  return true;
}

bool QVTFunctionTier::Run(int32_t index, Slot* result, Slot* base, uint32_t floor) {
  const Function* f = functions_[size_t(index)].get();
  Slot* r = base != nullptr ? base : registers_.get();
  uint32_t depth = floor;
  // The floor is read where a Return meets it, from memory, so that the loop keeps its registers
  // for what every op needs; a run within this one keeps its own until it returns.
  struct FloorKept {
    uint32_t& floor;
    const uint32_t outer;
    ~FloorKept() { floor = outer; }
  } kept{frameFloor_, frameFloor_};
  frameFloor_ = floor;
  int32_t budget = kCheckEvery;
  const Op* pc = f->ops.data();
  if (f->usesTexts && texts_.size() < size_t(f->registers)) texts_.resize(size_t(f->registers));
  // Each entered op goes on at the next op's entry; the others, through the switch, and after
  // them the same. Within the loop, op is the op at pc (an entry skips any declaration of it).
#define TIER_ENTRY_ADDRESS(label, code) &&label,
#define TIER_OPERATOR_ENTRY_ADDRESS(label, code, sub) &&label,
  static const void* const kEntries[] = {&&general, TIER_ENTERED_CODES(TIER_ENTRY_ADDRESS)
                                                        TIER_OPERATOR_ENTRIES(TIER_OPERATOR_ENTRY_ADDRESS)
                                                            &&atStructureMemberRead, &&atHashElementRead,
                                                            &&atRowHashElementRead, &&atElementTextBranch,
                                                            &&atElementTextLength, &&atElementNumberRead,
                                                            &&atElementReadCompare, &&atElementReadCompareI,
                                                            &&atElementReadAdd, &&atElementReadSubtract,
                                                            &&atElementTextCompare, &&atElementTextBranchOn,
                                                            &&atHeldElementHash, &&atHashElementStore,
                                                            &&atRowHashElementStore};
#undef TIER_OPERATOR_ENTRY_ADDRESS
#undef TIER_ENTRY_ADDRESS
#define op (*pc)
  // A conditional branch: on by target ops when taken, a step back counting towards the state
  // check as a Jump's does (a loop whose test is at its end steps back by its branch).
#define TIER_STEP(taken)                                                                \
  if (taken) {                                                                          \
    if (op.target <= 0 && --budget <= 0) {                                              \
      if (m_->state.load(std::memory_order_relaxed) != qvtStateRunning) return false;   \
      budget = kCheckEvery;                                                             \
    }                                                                                   \
    pc += op.target;                                                                    \
  } else {                                                                              \
    ++pc;                                                                               \
  }
#define TIER_BRANCH(taken) \
  TIER_STEP(taken)         \
  break;
  // A member call entered as a frame of this run (EnterMember): on at the callee's first op, the
  // call counting towards the state check as a call's does.
#define TIER_ENTER_MEMBER                                                               \
  if (entered_ != nullptr) {                                                            \
    frames_[depth++] = Frame{pc + 1, r, kMemberFrame, 0};                               \
    r += op.d;                                                                          \
    pc = entered_->ops.data();                                                          \
    entered_ = nullptr;                                                                 \
    if (--budget <= 0) {                                                                \
      if (m_->state.load(std::memory_order_relaxed) != qvtStateRunning) return false;   \
      budget = kCheckEvery;                                                             \
    }                                                                                   \
    break;                                                                              \
  }
  goto* kEntries[pc->entry];
  for (;;) {
  general:
    switch (op.code) {
      case tierConst: atConst: r[op.d].i = op.a; ++pc; break;
      case tierMove: atMove: r[op.d].i = r[op.a].i; ++pc; break;
      case tierRealMove: atRealMove: r[op.d].f = r[op.a].f; ++pc; break;
      case tierAdd: atAdd: r[op.d].i = int32_t(uint32_t(r[op.a].i) + uint32_t(r[op.b].i)); ++pc; break;
      case tierSubtract: atSubtract: r[op.d].i = int32_t(uint32_t(r[op.a].i) - uint32_t(r[op.b].i)); ++pc; break;
      case tierAddI: atAddI: r[op.d].i = int32_t(uint32_t(r[op.a].i) + uint32_t(op.b)); ++pc; break;
      case tierMultiplyI: atMultiplyI: r[op.d].i = int32_t(uint32_t(r[op.a].i) * uint32_t(op.b)); ++pc; break;
      case tierDivideI: atDivideI: r[op.d].i = r[op.a].i / op.b; ++pc; break;
      case tierRemainderI: atRemainderI: r[op.d].i = r[op.a].i % op.b; ++pc; break;
      case tierSubtractI: atSubtractI: r[op.d].i = int32_t(uint32_t(r[op.a].i) - uint32_t(op.b)); ++pc; break;
      case tierOperate: atOperate:
      case tierOperateI: atOperateI: {
        int32_t b = op.code == tierOperate ? r[op.b].i : op.b;
        int32_t value;
        if (const char* error = IntegerOperation(r[op.a].i, op.sub, b, b != 0, &value)) [[unlikely]] {
          const Handler* handler = op.target == 0 ? Failed(error) : nullptr;
          if (handler == nullptr) return false;
          r = handler->registers;
          depth = handler->depth;
          pc = handler->at;
          break;
        }
        r[op.d].i = value;
        ++pc;
        break;
      }
      case tierCompare: atCompare: r[op.d].i = Compared(r[op.a].i, op.sub, r[op.b].i) ? kScriptTrue : kScriptFalse; ++pc; break;
      case tierCompareI: atCompareI: r[op.d].i = Compared(r[op.a].i, op.sub, op.b) ? kScriptTrue : kScriptFalse; ++pc; break;
      case tierUnary: atUnary: r[op.d].i = Unary(r[op.a].i, op.sub); ++pc; break;
#define TIER_BRANCHES(code, op_)                                                            \
  case tierBranch + int(code): branch_##code: TIER_BRANCH(r[op.a].i op_ r[op.b].i) \
  case tierBranchI + int(code): branchI_##code: TIER_BRANCH(r[op.a].i op_ op.b)
      TIER_BRANCHES(qvtCompareNotEqual, !=)
      TIER_BRANCHES(qvtCompareEqual, ==)
      TIER_BRANCHES(qvtCompareLess, <)
      TIER_BRANCHES(qvtCompareLessEqual, <=)
      TIER_BRANCHES(qvtCompareGreater, >)
      TIER_BRANCHES(qvtCompareGreaterEqual, >=)
#undef TIER_BRANCHES
      case tierTestTrue: atTestTrue: TIER_BRANCH(r[op.a].i != 0)
      case tierTestFalse: atTestFalse: TIER_BRANCH(r[op.a].i == 0)
      case tierJump: atJump:
        if (op.target <= 0 && --budget <= 0) {
          if (m_->state.load(std::memory_order_relaxed) != qvtStateRunning) return false;
          budget = kCheckEvery;
        }
        pc += op.target;
        break;
      case tierCall: atCall: {
        if (--budget <= 0) {
          if (m_->state.load(std::memory_order_relaxed) != qvtStateRunning) return false;
          budget = kCheckEvery;
        }
        // What a call needs of the tier is read here, leaving the loop's registers to what every op
        // needs.
        const Function* callee = functions_[size_t(op.target)].get();
        if (*op.holder != uint32_t(op.a)) return false;
        if (depth == kMaxDepth || registers_.get() + kRegisters - r - op.d < callee->registers) return false;
        // A callee that makes no Arrays nor objects has nothing of its own to drop when it returns.
        frames_[depth++] = callee->makesNothing && op.b == 0 && op.sub == 0
                               ? Frame{pc + 1, r, kNothingMade, kNothingMade}
                               : Frame{pc + 1, r, uint32_t(arrays_.size()) - uint32_t(op.b),
                                       uint32_t(objects_.size()) - uint32_t(op.sub)};
        r += op.d;
        pc = callee->ops.data();
        if (callee->usesTexts) TextsFor(r, callee->registers);
        break;
      }
      // The callee's first register is the caller's register of the call.
#define TIER_RETURN(store)                                              \
  {                                                                     \
    if (depth == frameFloor_) [[unlikely]] {                            \
      Slot* const to = result;                                          \
      store;                                                            \
      returnedAt_ = uint32_t(op.target);                                \
      return true;                                                      \
    }                                                                   \
    Slot* const to = r;                                                 \
    store;                                                              \
    const Frame& frame = frames_[--depth];                              \
    if (frame.arrays != kNothingMade) [[unlikely]] {                    \
      if (frame.arrays == kMemberFrame) {                               \
        MemberReturned(depth);                                          \
      } else {                                                          \
        if (arrays_.size() != frame.arrays) DropArrays(frame.arrays);   \
        if (objects_.size() != frame.objects) DropObjects(frame.objects); \
      }                                                                 \
    }                                                                   \
    r = frame.registers;                                                \
    pc = frame.back;                                                    \
    break;                                                              \
  }
      case tierReturn: atReturn: TIER_RETURN(to->i = r[op.a].i)
      case tierReturnI: atReturnI: TIER_RETURN(to->i = op.a)
      case tierRealReturn: atRealReturn: TIER_RETURN(to->f = r[op.a].f)
      // A call within the run gets the Integer 0 that the general Return to a call pushes.
      case tierReturnNone: TIER_RETURN(to->i = 0)
      // The caller's run gets the value carrying its type; a call from outside, the type to push.
      case tierCarriedReturn: {
        const uint8_t type = op.sub == kCarriedTagged ? CarriedType(r, op.a) : op.sub;
        TIER_RETURN(*to = r[op.a]; if (depth == frameFloor_) returnedReal_ = type == kCarriedReal;
                    else CarriedType(to, 0) = type;)
      }
      case tierCarriedReturnI:
        TIER_RETURN(to->i = op.a; if (depth == frameFloor_) returnedReal_ = false;
                    else CarriedType(to, 0) = kCarriedInteger;)
#undef TIER_RETURN

      case tierTextReturn: atTextReturn: {
        Text* const t = TextsOf(r);
        if (depth == frameFloor_) {
          t[op.a].Swap(resultText_);
          returnedAt_ = uint32_t(op.target);
          return true;
        }
        // The returned text is moved to the callee's first register, which is the caller's
        // register of the call: the frame's own is read no more.
        if (op.a != 0) t[0].Take(t[op.a]);
        const Frame& frame = frames_[--depth];
        if (frame.arrays == kMemberFrame) {
          MemberReturned(depth);
        } else if (frame.arrays != kNothingMade) {
          if (arrays_.size() != frame.arrays) DropArrays(frame.arrays);
          if (objects_.size() != frame.objects) DropObjects(frame.objects);
        }
        r = frame.registers;
        pc = frame.back;
        break;
      }
      case tierArrayLength: atArrayLength: r[op.d].i = int32_t(arrays_[size_t(r[op.a].i)].size); ++pc; break;
      case tierArrayElement: atArrayElement:
        if (uint32_t(r[op.b].i) >= arrays_[size_t(r[op.a].i)].size) return false;
        r[op.d].i = r[op.b].i;
        ++pc;
        break;
      case tierArrayRead: atArrayRead: r[op.d].i = arrays_[size_t(r[op.a].i)].data[r[op.b].i]; ++pc; break;
      case tierArrayGet: atArrayGet: {
        const Values& array = arrays_[size_t(r[op.a].i)];
        const uint32_t at = uint32_t(r[op.b].i);
        if (at >= array.size) return false;
        r[op.d].i = array.data[at];
        ++pc;
        break;
      }
      case tierArrayStore: atArrayStore: {
        Values& array = arrays_[size_t(r[op.a].i)];
        const uint32_t at = uint32_t(r[op.b].i);
        if (at < array.size) {
          array.data[at] = r[op.d].i;
        } else if (at != array.size || op.sub == 0 || !Append(array, r[op.d].i)) {
          return false;
        }
        ++pc;
        break;
      }
      case tierTextBranch: atTextBranch: TIER_BRANCH(TextCompared(op, r) == (op.d != 0))
      case tierTextBranchConstant: atTextBranchConstant:
        // A register sharing a constant is that text exactly when it shares this one; a text of
        // another length is not the constant (an If chain on a String tells most arms so).
        if (op.b >= 0) {
          const Text& held = TextsOf(r)[op.a];
          if (const std::u16string* shared = held.Shared(); shared != nullptr) {
            TIER_BRANCH((shared == op.text) == (op.b != 0))
          }
          if (held.Size() != op.text->size()) {
            TIER_BRANCH(op.b == 0)
          }
        }
        TIER_BRANCH(TextComparedConstant(op, r) == (op.d != 0))
      case tierArrayAppend: atArrayAppend:
      case tierArrayAppendI: atArrayAppendI:
        if (!Append(arrays_[size_t(r[op.a].i)], op.code == tierArrayAppend ? r[op.b].i : op.b)) return false;
        ++pc;
        break;
      case tierArrayGetText:
        if (!ReadTextElement(op, r)) return false;
        ++pc;
        break;
      // The ops that work on texts and containers, apart, so that the loop keeps its registers.
      case tierTextCompare:
        r[op.d].i = TextCompared(op, r) ? kScriptTrue : kScriptFalse;
        ++pc;
        break;
      case tierTextClear:
      case tierTextAppend:
      case tierTextOfInteger:
      case tierTextOfReal:
      case tierArrayNew:
      case tierArrayDrop:
      case tierArrayAppendReal:
      case tierArrayAppendText:
      case tierArrayReadReal:
      case tierArrayReadText:
      case tierArrayStoreText:
      case tierTextRepeat:
      case tierTextReverse:
      case tierTextNot:
        if (!ContainerOp(op, r)) return false;
        ++pc;
        break;
      // A Real element read or stored in place here; an append is ContainerOp's.
      case tierArrayGetReal: {
        const Values& array = arrays_[size_t(r[op.a].i)];
        const uint32_t at = uint32_t(r[op.b].i);
        if (at >= array.size) return false;
        r[op.d].f = array.reals[at];
        ++pc;
        break;
      }
      case tierArrayStoreReal: {
        Values& array = arrays_[size_t(r[op.a].i)];
        const uint32_t at = uint32_t(r[op.b].i);
        if (at < array.size)
          array.reals[at] = r[op.d].f;
        else if (!ContainerOp(op, r))
          return false;
        ++pc;
        break;
      }
      // The ops on a frame's objects.
      case tierStructureCall:
        if (!CallStructureMember(op, r, depth)) return false;
        TIER_ENTER_MEMBER
        ++pc;
        break;
      case tierThisCall:
        if (!ThisCall(op, r, depth)) return false;
        ++pc;
        break;
      case tierElementMemberRead:
        // A number member found where its element's entry says: read here, anything else by the op.
        if (op.sub < 2) {
          if (QVTObject* member = KeptMember(op, r)) {
            if (op.sub != 0)
              r[op.d].f = static_cast<const QVTReal*>(member)->value;
            else
              r[op.d].i = static_cast<const QVTInteger*>(member)->value;
            keptMember_ = member;
            ++pc;
            break;
          }
        } else {
          // A copy of a short String member into the register's own room, or the member's units
          // lent, here; anything else ElementTextRead's.
          if (op.sub == 2 || op.sub == kLentMemberText) {
            if (const QVTObject* member = KeptMember(op, r, 2)) {
              const QVTWideString& text = static_cast<const QVTString*>(member)->text;
              if (op.sub == kLentMemberText) {
                TextsOf(r)[op.d].Borrow(text.GetBuffer(), uint32_t(text.GetLength()));
                keptMember_ = const_cast<QVTObject*>(member);
                ++pc;
                break;
              }
              if (text.GetBuffer() != nullptr && uint32_t(text.GetLength()) <= Text::kHeldUnits) {
                TextsOf(r)[op.d].Hold(text.GetBuffer(), uint32_t(text.GetLength()));
                keptMember_ = const_cast<QVTObject*>(member);
                ++pc;
                break;
              }
            }
          }
          if (!ElementTextRead(op, r, depth)) return false;
          ++pc;
          break;
        }
        if (!StructureArrayOp(op, r, depth)) return false;
        ++pc;
        break;
      case tierElementMemberRewrite:
        if (QVTObject* member = keptMember_; member->header.pluginRecord == nullptr) {
          if (op.sub != 0)
            static_cast<QVTReal*>(member)->value = r[op.d].f;
          else
            static_cast<QVTInteger*>(member)->value = r[op.d].i;
          ++pc;
          break;
        }
        if (!StructureArrayOp(op, r, depth)) return false;
        ++pc;
        break;
      case tierElementMemberWrite:
        if (op.sub < 2) {
          if (QVTObject* member = KeptMember(op, r); member != nullptr && member->header.pluginRecord == nullptr) {
            if (op.sub != 0)
              static_cast<QVTReal*>(member)->value = r[op.d].f;
            else
              static_cast<QVTInteger*>(member)->value = r[op.d].i;
            ++pc;
            break;
          }
        } else if (op.sub == 2) {
          if (!ElementTextWrite(op, r, depth)) return false;
          ++pc;
          break;
        }
        if (!StructureArrayOp(op, r, depth)) return false;
        ++pc;
        break;
      case tierArrayAppendStructure:
      case tierElementCall:
      case tierStructureAssign:
      case tierStructureBorrow:
      case tierArrayAppendElement:
        if (!StructureArrayOp(op, r, depth)) return false;
        TIER_ENTER_MEMBER
        ++pc;
        break;
      case tierElementCallByType:
        if (!CallByElementType(op, r, depth)) return false;
        TIER_ENTER_MEMBER
        ++pc;
        break;
      case tierBasePartCall:
        if (!CallOnBasePart(op, r, depth)) return false;
        TIER_ENTER_MEMBER
        ++pc;
        break;
      case tierMemberArrayMethod:
        if (!MemberArrayMethodOp(op, r)) return false;
        ++pc;
        break;
      case tierValueMethod:
      case tierIntegerOfText:
      case tierRealOfText:
      case tierTextCompareConstant:
        if (!ValueOp(op, r)) return false;
        ++pc;
        break;
      // A length read and a temporary's text taken, in place: a move, not a copy nor a swap (the
      // temporary is left any text, as nothing reads it again).
      case tierTextLength: atTextLength: r[op.d].i = int32_t(TextsOf(r)[op.a].Size()); ++pc; break;
      case tierTextTake: atTextTake:
        if (op.d != op.a) {
          Text* const t = TextsOf(r);
          t[op.d].Take(t[op.a]);
        }
        ++pc;
        break;
      // A constant shared and a shared text handed on, in place.
      case tierTextConst: atTextConst: TextsOf(r)[op.d].Share(op.text); ++pc; break;
      case tierTextMove:
        // As ContainerOp's: a shared text handed on, any other copied.
        if (op.d != op.a) {
          Text* const t = TextsOf(r);
          t[op.d].CopyOf(t[op.a]);
        }
        ++pc;
        break;
      case tierHashMemberRead: atHashMemberRead:
        // A member that the element's look-up and this structure's name found before: read here.
        if (QVTObject* member = KeptHashMember(op, r); member != nullptr && (op.sub == 0 || member->header.pluginRecord == nullptr)) {
          r[op.d].i = static_cast<const QVTInteger*>(member)->value;
          keptMember_ = member;
          ++pc;
          break;
        }
        if (!HashMemberOp(op, r)) return false;
        ++pc;
        break;
      case tierHashMemberWrite: atHashMemberWrite:
        if (op.sub != 0) {
          static_cast<QVTInteger*>(keptMember_)->value = r[op.d].i;
          ++pc;
          break;
        }
        [[fallthrough]];
      case tierElementTakeStructure:
        if (!HashMemberOp(op, r)) return false;
        ++pc;
        break;
      case tierHashAssign:
        if (!AssignHashOp(op, r)) return false;
        ++pc;
        break;
      case tierNestedFind:
        if (!FindNestedStructure(op, r)) return false;
        ++pc;
        break;
      case tierNestedCall:
        if (!CallNestedStructure(op, r, depth)) return false;
        TIER_ENTER_MEMBER
        ++pc;
        break;
      case tierNestedMemberRead:
      case tierNestedMemberWrite:
      case tierElementNestedRead:
      case tierElementNestedWrite:
        // A number member that the last walk from the same structure found: read or written here.
        if (op.sub < 2) {
          const bool write = op.code == tierNestedMemberWrite || op.code == tierElementNestedWrite;
          if (QVTObject* value = KeptPath(op, r); value != nullptr && (!write || value->header.pluginRecord == nullptr)) {
            if (op.sub != 0) {
              double& number = static_cast<QVTReal*>(value)->value;
              write ? void(number = r[op.d].f) : void(r[op.d].f = number);
            } else {
              int32_t& number = static_cast<QVTInteger*>(value)->value;
              write ? void(number = r[op.d].i) : void(r[op.d].i = number);
            }
            ++pc;
            break;
          }
        }
        if (!NestedMemberOp(op, r)) return false;
        ++pc;
        break;
      case tierRowsIndex: atRowsIndex: {
        const int32_t outer = r[op.a].i, inner = r[op.b].i;
        r[op.d].i = outer;
        SetInnerIndex(r[op.d], inner);
        ++pc;
        break;
      }
      case tierRowsAt: atRowsAt: {
        const std::vector<std::vector<int32_t>>& rows = arrays_[size_t(r[op.a].i)].rows;
        const uint32_t outer = uint32_t(r[op.b].i), at = uint32_t(r[op.target].i);
        if (outer >= rows.size() || at >= rows[outer].size()) return false;
        r[op.d].i = rows[outer][at];
        ++pc;
        break;
      }
      case tierRealRowsAt: atRealRowsAt: {
        const std::vector<std::vector<double>>& rows = arrays_[size_t(r[op.a].i)].realRows;
        const uint32_t outer = uint32_t(r[op.b].i), at = uint32_t(r[op.target].i);
        if (outer >= rows.size() || at >= rows[outer].size()) return false;
        r[op.d].f = rows[outer][at];
        ++pc;
        break;
      }
      case tierRealRowsStore: atRealRowsStore: {
        // (An element within its row here; past the row's end out of line.)
        std::vector<std::vector<double>>& rows = arrays_[size_t(r[op.a].i)].realRows;
        const uint32_t outer = uint32_t(r[op.b].i), at = uint32_t(InnerIndex(r[op.b]));
        if (outer < rows.size() && at < rows[outer].size()) {
          rows[outer][at] = r[op.d].f;
        } else if (!RealRowsOp(op, r)) {
          return false;
        }
        ++pc;
        break;
      }
      case tierRowsAppend:
      case tierRowsGet:
      case tierRowsStore:
      case tierRowsLength:
        if (!RowsOp(op, r)) return false;
        ++pc;
        break;
      case tierRealRowsGet: atRealRowsGet: {
        // (Read here: the other ops on rows of Reals are out of line.)
        const Values& array = arrays_[size_t(r[op.a].i)];
        const uint32_t outer = uint32_t(r[op.b].i), at = uint32_t(InnerIndex(r[op.b]));
        if (outer >= array.realRows.size() || at >= array.realRows[outer].size()) return false;
        r[op.d].f = array.realRows[outer][at];
        ++pc;
        break;
      }
      case tierRealRowsAppend:
      case tierRealRowsLength:
        if (!RealRowsOp(op, r)) return false;
        ++pc;
        break;
      case tierTextRowsAppend:
      case tierTextRowsGet:
      case tierTextRowsStore:
      case tierTextRowsLength:
      case tierTextRowCopy:
        if (!TextRowsOp(op, r)) return false;
        ++pc;
        break;
      case tierStructurePlace:
      case tierStructurePlaceMove:
        if (!StructurePlaceOp(op, r)) return false;
        ++pc;
        break;
      case tierStructureTempPlaceMove: {
        QVTStructure* into = StructurePlace(op, r);
        if (into == nullptr || !MoveStructure(into, uint32_t(r[op.d].i))) return false;
        ++pc;
        break;
      }
      case tierStructurePlacedCopy: {
        QVTStructure* from = movedFrom_;
        movedFrom_ = nullptr;
        if (from == nullptr || objects_.size() >= kRegisters || !m_->NobodyElseMakesObjects()) return false;
        QVTStructure* copy = StructureCopy(from, *op.text);
        if (copy == nullptr) return false;
        r[op.d].i = int32_t(objects_.size());
        objects_.push_back(copy);
        ++pc;
        break;
      }
      case tierTextRowPutBack:
        if (!PutBackTextRow(op, r)) return false;
        ++pc;
        break;
      case tierRowsRemove:
        if (!RowsRemoveOp(op, r)) return false;
        ++pc;
        break;
      case tierArrayAppendHash:
        if (!HashRowsOp(op, r)) return false;
        ++pc;
        break;
      case tierRowHashAssign:
        if (!AssignRowHash(op, r)) return false;
        ++pc;
        break;
      case tierRowHashAt: atRowHashAt:
        if (!EnteredRowHashAt(op, r) && !HashRowsOp(op, r)) return false;
        ++pc;
        break;
      case tierArrayCopy:
      case tierStructureCopy:
      case tierStructureMove:
        if (!CallArgumentOp(op, r)) return false;
        ++pc;
        break;
      case tierStructureReturn: {
        // Out of the callee's objects, which go with its frame, into the caller's newest.
        QVTObject* const returned = objects_[size_t(r[op.a].i)];
        objects_[size_t(r[op.a].i)] = nullptr;
        if (depth == frameFloor_) [[unlikely]] {
          if (depth != 0) {
            m_->DeleteObject(returned);
            return false;
          }
          returned_ = returned;
          returnedAt_ = uint32_t(op.target);
          return true;
        }
        const Frame& frame = frames_[--depth];
        if (frame.arrays == kMemberFrame) {
          m_->DeleteObject(returned);
          return false;
        }
        if (frame.arrays != kNothingMade) {
          if (arrays_.size() != frame.arrays) DropArrays(frame.arrays);
          if (objects_.size() != frame.objects) DropObjects(frame.objects);
        }
        r[0].i = int32_t(objects_.size());
        objects_.push_back(returned);
        r = frame.registers;
        pc = frame.back;
        break;
      }
      case tierArrayReturn: {
        // Out of the callee's Arrays, which go with its frame, into the caller's newest.
        if (depth == frameFloor_) [[unlikely]]
          return false;
        Values returned;
        std::swap(returned, arrays_[size_t(r[op.a].i)]);
        const Frame& frame = frames_[--depth];
        if (frame.arrays == kNothingMade || frame.arrays == kMemberFrame) return false;
        if (arrays_.size() != frame.arrays) DropArrays(frame.arrays);
        if (objects_.size() != frame.objects) DropObjects(frame.objects);
        r[0].i = int32_t(arrays_.size());
        arrays_.push_back(std::move(returned));
        r = frame.registers;
        pc = frame.back;
        break;
      }
      case tierArrayMethod:
        if (op.sub == swapPlace_) {
          if (!SwapOp(op, r)) return false;
          ++pc;
          break;
        }
        [[fallthrough]];
      case tierTextSeparate:
        if (!ArrayMethodOp(op, r)) return false;
        ++pc;
        break;
      case tierMemberArrayGet:
        // An element's Array member that its Array's entry for the element holds: read here.
        if (op.sub == 1) {
          if (const QVTObject* kept = KeptMember(op, r, kKeptArrayMember);
              kept != nullptr && kept->header.pluginRecord == nullptr &&
              static_cast<const QVTArray*>(kept)->elements.IntegerAt(uint32_t(InnerIndex(r[op.b])), &r[op.d].i)) {
            ++pc;
            break;
          }
        }
        [[fallthrough]];
      case tierMemberArraySet:
      case tierMemberArrayAppend:
      case tierMemberArrayLength:
        if (!MemberArrayOp(op, r)) return false;
        ++pc;
        break;
      case tierMemberArrayRealGet:
        // A Real of an Array member of "this", read here.
        if (op.sub == kOnThisArray &&
            thisArrays_[size_t(r[op.b].i)].array->elements.RealAt(uint32_t(InnerIndex(r[op.b])), &r[op.d].f)) {
          ++pc;
          break;
        }
        [[fallthrough]];
      case tierMemberArrayRealSet:
      case tierMemberArrayRealAppend:
      case tierMemberArrayTextGet:
      case tierMemberArrayTextSet:
      case tierMemberArrayTextAppend:
        if (!MemberArrayValueOp(op, r)) return false;
        ++pc;
        break;
      case tierMemberArrayStructureAppend:
        if (!MemberArrayStructureAppend(op, r)) return false;
        ++pc;
        break;
      case tierThisElementMemberRead:
      case tierThisElementMemberWrite:
        if (!ThisElementMemberOp(op, r)) return false;
        ++pc;
        break;
      case tierHashTakeArray:
      case tierHashArrayGet:
      case tierHashArraySet:
      case tierHashArrayLength:
        if (!HashArrayOp(op, r)) return false;
        ++pc;
        break;
      case tierHashAppendOrStore: atHashAppendOrStore:
        if (!EnteredHashStore(op, r) && !HashArrayOp(op, r)) return false;
        ++pc;
        break;
      case tierGlobalGet:
      case tierGlobalSet:
        if (!GlobalNumberAtOnce(op, r) && !GlobalOp(op, r)) return false;
        ++pc;
        break;
      case tierSystemValue:
        if (!SystemValueOp(op, r)) return false;
        ++pc;
        break;
      case tierGlobalTextCompareConstant:
      case tierGlobalTextLength: {
        const int32_t value = GlobalTextValue(op);
        if (value < 0) return false;
        r[op.d].i = op.code == tierGlobalTextLength ? value : value != 0 ? kScriptTrue : kScriptFalse;
        ++pc;
        break;
      }
      case tierGlobalTextBranchConstant: {
        const int32_t value = GlobalTextValue(op);
        if (value < 0) return false;
        TIER_BRANCH((value != 0) == (op.d != 0))
      }
      atElementTextBranch:
        // The lent temporary is read by the branch alone: the member's units are compared where
        // they stand, as TextComparedConstant compares a text that shares no constant.
        if (const QVTObject* member = KeptMember(op, r, 2)) {
          keptMember_ = const_cast<QVTObject*>(member);
          const QVTWideString& text = static_cast<const QVTString*>(member)->text;
          const std::u16string_view units(text.GetBuffer() != nullptr ? text.GetBuffer() : u"",
                                          uint32_t(text.GetLength()));
          ++pc;
          // An equality with a short constant is told here; anything else by the comparison's own code.
          const std::u16string& constant = *op.text;
          if ((op.sub == qvtCompareEqual || op.sub == qvtCompareNotEqual) && constant.size() <= kShortComparedUnits) {
            const bool same =
                units.size() == constant.size() && SameShortUnits(units.data(), constant.data(), units.size());
            TIER_BRANCH((same == (op.sub == qvtCompareEqual)) == (op.d != 0))
          }
          TIER_BRANCH(ComparedWithConstant(units, op.sub, constant) == (op.d != 0))
        }
        goto general;
      atElementTextLength:
        if (const QVTObject* member = KeptMember(op, r, 2)) {
          keptMember_ = const_cast<QVTObject*>(member);
          ++pc;
          r[op.d].i = int32_t(uint32_t(static_cast<const QVTString*>(member)->text.GetLength()));
          ++pc;
          break;
        }
        goto general;
      atElementTextCompare:
      atElementTextBranchOn:
        // The lent temporary is read by the op after the read alone: the member's units are
        // compared with the other text as TextCompared compares a text that shares no constant.
        if (const QVTObject* member = KeptMember(op, r, 2)) {
          keptMember_ = const_cast<QVTObject*>(member);
          const bool branch = op.entry == entryElementTextBranchOn;
          const QVTWideString& text = static_cast<const QVTString*>(member)->text;
          const std::u16string_view units(text.GetBuffer() != nullptr ? text.GetBuffer() : u"",
                                          uint32_t(text.GetLength()));
          ++pc;
          const std::u16string_view other = TextsOf(r)[op.b].Get();
          bool truth;
          if (op.sub == qvtCompareEqual || op.sub == qvtCompareNotEqual) {
            const bool same = units.size() == other.size() &&
                              (units.empty() || std::memcmp(units.data(), other.data(), units.size() * sizeof(char16_t)) == 0);
            truth = same == (op.sub == qvtCompareEqual);
          } else {
            truth = Compared(units.compare(other), op.sub, 0);
          }
          if (branch) {
            TIER_BRANCH(truth == (op.d != 0))
          }
          r[op.d].i = truth ? kScriptTrue : kScriptFalse;
          ++pc;
          break;
        }
        goto general;
      atElementNumberRead:
        if (ElementNumberAtOnce(op, r)) {
          ++pc;
          break;
        }
        goto general;
      atElementReadCompare:
        if (ElementNumberAtOnce(op, r)) {
          ++pc;
          goto atCompare;
        }
        goto general;
      atElementReadCompareI:
        if (ElementNumberAtOnce(op, r)) {
          ++pc;
          goto atCompareI;
        }
        goto general;
      atElementReadAdd:
        if (ElementNumberAtOnce(op, r)) {
          ++pc;
          goto atAdd;
        }
        goto general;
      atElementReadSubtract:
        if (ElementNumberAtOnce(op, r)) {
          ++pc;
          goto atSubtract;
        }
        goto general;
      atStructureMemberRead:
        if (const int32_t done = StructureMemberRead(op, r); done != 0) {
          pc += done;
          break;
        }
        goto atHashElement;
      atRowHashElementStore:
        SetInnerIndex(r[op.d], r[op.d].i);
        // (On to the same as a look-up in a run's own Hash.)
      atHashElementStore:
        if (const int32_t done = op.target > 0 ? HashElementStore<true>(op, r) : HashElementStore<false>(op, r);
            done != 0) {
          pc += done;
          break;
        }
        goto atHashElement;
      atRowHashElementRead:
        SetInnerIndex(r[op.d], r[op.d].i);
        // (On to the same as a look-up in a run's own Hash.)
      atHashElementRead:
        if (const int32_t done = op.target > 0 ? HashElementRead<true>(op, r) : HashElementRead<false>(op, r); done != 0) {
          pc += done;
          break;
        }
        goto atHashElement;
      atHeldElementHash:
        if (HeldElementHashAgain(op, r)) {
          pc += 2;
          break;
        }
        goto atHashElement;
      case tierHashElement: atHashElement:
        if (EnteredTextKey(op, r)) {
          ++pc;
          break;
        }
        // The literal key where the general code reads it.
        if (op.target > 0) TextsOf(r)[op.b].Share(op.text);
        if (!HashOp(op, r)) return false;
        ++pc;
        break;
      case tierHashRead: atHashRead:
        if (!EnteredHashRead(op, r) && !HashOp(op, r)) return false;
        ++pc;
        break;
      case tierHashStore: atHashStore:
        if (!EnteredHashStore(op, r) && !HashOp(op, r)) return false;
        ++pc;
        break;
      case tierHashElementAgain: atHashElementAgain:
        if (!HashElementAgain(op, r)) return false;
        ++pc;
        break;
      case tierRowHashElement: atRowHashElement:
        // The row's index kept beside it, as tierRowHashAt keeps it; the look-up finds the row.
        SetInnerIndex(r[op.d], r[op.d].i);
        goto atHashElement;
      case tierHashMethod:
        // IsEmpty by a text key taken here; the others, and anything else, HashMethod's.
        if ((op.sub == 1 && EnteredIsEmpty(op, r)) || HashMethod(op, r)) {
          ++pc;
          break;
        }
        return false;
      case tierObjectNew:
      case tierObjectDrop:
      case tierArrayTake:
      case tierStructureNew:
        if (!ObjectOp(op, r)) return false;
        ++pc;
        break;
      case tierMemberHash:
        // Taken at once, not through ObjectOp's switch: a member Hash is found at every use of it
        // (a Hash element's structure's, as found there last, here).
        if (op.sub == 2) {
          if (const QVTObject* element = FoundHashElement(op, r); element != nullptr && KeptMemberHash(op, element, r)) {
            ++pc;
            break;
          }
        }
        if (!MemberHashOp(op, r)) return false;
        ++pc;
        break;
      case tierRealConst: atRealConst: r[op.d].f = op.real; ++pc; break;
      case tierRealOperate: atRealOperate: r[op.d].f = RealArithmetic(r[op.a].f, op.sub, r[op.b].f); ++pc; break;
      case tierRealOperateI: atRealOperateI: r[op.d].f = RealArithmetic(r[op.a].f, op.sub, op.real); ++pc; break;
      case tierRealNegate: atRealNegate: r[op.d].f = -r[op.a].f; ++pc; break;
      case tierToReal: atToReal: r[op.d].f = double(r[op.a].i); ++pc; break;
      case tierToInteger: atToInteger: r[op.d].i = RealToIntegerValue(r[op.a].f); ++pc; break;
      case tierRealCompare: atRealCompare:
        r[op.d].i = Compared(r[op.a].f, op.sub, r[op.b].f) ? kScriptTrue : kScriptFalse;
        ++pc;
        break;
      case tierRealCompareI: atRealCompareI: r[op.d].i = Compared(r[op.a].f, op.sub, op.real) ? kScriptTrue : kScriptFalse; ++pc; break;
      case tierRealBranch: atRealBranch: TIER_BRANCH(Compared(r[op.a].f, op.sub, r[op.b].f) == (op.d != 0))
      case tierRealBranchI: atRealBranchI: TIER_BRANCH(Compared(r[op.a].f, op.sub, op.real) == (op.d != 0))
      case tierDrop: return false;
      case tierTryEnter:
        if (tries_ == kMaxHandlers) return false;
        handlers_[tries_++] = {pc + op.target, r, depth, uint32_t(arrays_.size()), op.a, uint32_t(objects_.size())};
        ++pc;
        break;
      case tierTryLeave:
        if (tries_ != 0 && handlers_[tries_ - 1].id == op.a && handlers_[tries_ - 1].depth == depth) --tries_;
        ++pc;
        break;
      case tierThrow: {
        const Handler* handler = Threw(op, r);
        if (handler == nullptr) return false;
        r = handler->registers;
        depth = handler->depth;
        pc = handler->at;
        break;
      }
      case tierCatch:
        if (!Caught(op, r)) return false;
        ++pc;
        break;
      case tierHashTagName:
        if (!HashTagNameOp(op, r)) return false;
        ++pc;
        break;
      case tierGlobalHashKeep: {
        const int32_t done = GlobalHashKeep(op, r);
        if (done == 0) return false;
        pc += done;
        break;
      }
      case tierCarriedOf:
      case tierCarriedOperate:
      case tierCarriedCompare:
      case tierCarriedAs:
        if (!CarriedOp(op, r)) return false;
        ++pc;
        break;
      case tierNumbersAppend:
      case tierNumbersGet:
      case tierNumbersStore:
        if (!NumbersOp(op, r)) return false;
        ++pc;
        break;
      case tierHashMemberValue:
        if (!HashMemberValue(op, r)) return false;
        ++pc;
        break;
      case tierArrayInsertStructure:
        if (!StructureArrayOp(op, r, depth)) return false;
        ++pc;
        break;
      case tierElementStoreStructure:
        if (!StoreIntoElement(op, r)) return false;
        ++pc;
        break;
      case tierRowsCopy:
        if (!RowsCopy(op, r)) return false;
        ++pc;
        break;
      default: __builtin_unreachable();
    }
    goto* kEntries[pc->entry];
  }
  // The Real arithmetic by its operator, as RealOperation gives it.
#define TIER_REAL_ENTRY(label, value) \
  label:                              \
  r[op.d].f = value;                  \
  ++pc;                               \
  goto* kEntries[pc->entry];
  TIER_REAL_ENTRY(atRealAdd, r[op.a].f + r[op.b].f)
  TIER_REAL_ENTRY(atRealSubtract, r[op.a].f - r[op.b].f)
  TIER_REAL_ENTRY(atRealMultiply, r[op.a].f * r[op.b].f)
  TIER_REAL_ENTRY(atRealDivide, r[op.a].f / r[op.b].f)
  TIER_REAL_ENTRY(atRealAddI, r[op.a].f + op.real)
  TIER_REAL_ENTRY(atRealSubtractI, r[op.a].f - op.real)
  TIER_REAL_ENTRY(atRealMultiplyI, r[op.a].f * op.real)
  TIER_REAL_ENTRY(atRealDivideI, r[op.a].f / op.real)
#undef TIER_REAL_ENTRY
  // The Real branches by their comparison, as Compared gives it.
#define TIER_REAL_BRANCH_ENTRY(label, compared) \
  label:                                        \
  TIER_STEP((compared) == (op.d != 0))          \
  goto* kEntries[pc->entry];
  TIER_REAL_BRANCH_ENTRY(atRealBranchNotEqual, r[op.a].f != r[op.b].f)
  TIER_REAL_BRANCH_ENTRY(atRealBranchEqual, r[op.a].f == r[op.b].f)
  TIER_REAL_BRANCH_ENTRY(atRealBranchLess, r[op.a].f < r[op.b].f)
  TIER_REAL_BRANCH_ENTRY(atRealBranchLessEqual, r[op.a].f <= r[op.b].f)
  TIER_REAL_BRANCH_ENTRY(atRealBranchGreater, r[op.a].f > r[op.b].f)
  TIER_REAL_BRANCH_ENTRY(atRealBranchGreaterEqual, r[op.a].f >= r[op.b].f)
  TIER_REAL_BRANCH_ENTRY(atRealBranchNotEqualI, r[op.a].f != op.real)
  TIER_REAL_BRANCH_ENTRY(atRealBranchEqualI, r[op.a].f == op.real)
  TIER_REAL_BRANCH_ENTRY(atRealBranchLessI, r[op.a].f < op.real)
  TIER_REAL_BRANCH_ENTRY(atRealBranchLessEqualI, r[op.a].f <= op.real)
  TIER_REAL_BRANCH_ENTRY(atRealBranchGreaterI, r[op.a].f > op.real)
  TIER_REAL_BRANCH_ENTRY(atRealBranchGreaterEqualI, r[op.a].f >= op.real)
#undef TIER_REAL_BRANCH_ENTRY
  // The Integer operators that wrap and cannot fail, as IntegerOperation gives them.
#define TIER_INTEGER_ENTRY(label, value) \
  label:                                 \
  r[op.d].i = int32_t(value);            \
  ++pc;                                  \
  goto* kEntries[pc->entry];
  TIER_INTEGER_ENTRY(atMultiply, uint32_t(r[op.a].i) * uint32_t(r[op.b].i))
  TIER_INTEGER_ENTRY(atBitAnd, uint32_t(r[op.a].i) & uint32_t(r[op.b].i))
  TIER_INTEGER_ENTRY(atBitOr, uint32_t(r[op.a].i) | uint32_t(r[op.b].i))
  TIER_INTEGER_ENTRY(atBitXor, uint32_t(r[op.a].i) ^ uint32_t(r[op.b].i))
  TIER_INTEGER_ENTRY(atBitAndI, uint32_t(r[op.a].i) & uint32_t(op.b))
  TIER_INTEGER_ENTRY(atBitOrI, uint32_t(r[op.a].i) | uint32_t(op.b))
  TIER_INTEGER_ENTRY(atBitXorI, uint32_t(r[op.a].i) ^ uint32_t(op.b))
  TIER_INTEGER_ENTRY(atLogicalAnd, r[op.a].i != 0 && r[op.b].i != 0 ? kScriptTrue : kScriptFalse)
  TIER_INTEGER_ENTRY(atLogicalOr, r[op.a].i != 0 || r[op.b].i != 0 ? kScriptTrue : kScriptFalse)
#undef TIER_INTEGER_ENTRY
#undef TIER_ENTER_MEMBER
#undef TIER_BRANCH
#undef TIER_STEP
#undef op
}

namespace {

// A plain Integer of the machine's own class that becomes its parameter in the general call.
[[gnu::always_inline]] inline bool PlainInteger(const QVTObject* object) {
  if (object == nullptr || object->header.type != qvtObjectInteger || typeid(*object) != typeid(QVTInteger)) return false;
  const QVTObjectHeader& h = object->header;
  return h.referrerHead == nullptr && h.replacement == nullptr && h.parent == nullptr && h.pluginRecord == nullptr;
}

// An Integer, a Real or a String (type) of the machine's own class whose value a parameter takes: an argument
// that nothing else refers to (it may become the parameter itself), or the target of a Reference
// (through), which the parameter copies.
[[gnu::always_inline]] inline bool PlainNumber(const QVTObject* object, int32_t type, bool through) {
  if (object == nullptr || object->header.type != type) return false;
  const QVTObjectHeader& h = object->header;
  if (h.replacement != nullptr || (!through && (h.referrerHead != nullptr || h.parent != nullptr || h.pluginRecord != nullptr)))
    return false;
  // By the classes' records themselves (a name comparison would cost a call at every read; a
  // class whose record is another one's is taken for no plain number, which the general path reads).
  const std::type_info& exact = typeid(*object);
  return type == qvtObjectInteger ? &exact == &typeid(QVTInteger)
         : type == qvtObjectReal  ? &exact == &typeid(QVTReal)
                                  : &exact == &typeid(QVTString);
}

// The value a number parameter (real: a Real one) takes of an argument (through: the target of a
// Reference), as the parameter's Move takes it; false for an argument that is no plain number.
bool NumberArgument(const QVTObject* argument, bool through, bool real, QVTFunctionTier::Slot* out) {
  if (PlainNumber(argument, qvtObjectInteger, through)) {
    const int32_t value = static_cast<const QVTInteger*>(argument)->value;
    if (real)
      out->f = double(value);
    else
      out->i = value;
    return true;
  }
  if (PlainNumber(argument, qvtObjectReal, through)) {
    const double value = static_cast<const QVTReal*>(argument)->value;
    if (real)
      out->f = value;
    else
      out->i = RealToIntegerValue(value);
    return true;
  }
  return false;
}

// A Reference of the machine's own class bound straight to an object (no owned object, element path
// or pending result), through which a number parameter takes the object's value.
bool PlainReference(const QVTObject* object) {
  if (typeid(*object) != typeid(QVTReference) || object->header.replacement != nullptr) return false;
  const QVTReference* r = static_cast<const QVTReference*>(object);
  return r->target != nullptr && r->target->header.type != qvtObjectReference && r->ownedObject == nullptr &&
         r->viaReference == nullptr && r->indexPath.GetData() == nullptr;
}

}  // namespace

bool QVTFunctionTier::GlobalOp(const Op& op, Slot* r) {
  // The variable as the general path's Load finds it by its index, holding a plain number of the
  // type the translation took it for.
  QVTObject* object = m_->image->globalSpace.elements.ObjectAt(uint32_t(op.a));
  if (op.sub == kGlobalText) return GlobalTextOp(op, r, object);
  const bool real = op.sub != 0;
  if (!PlainNumber(object, real ? qvtObjectReal : qvtObjectInteger, true)) return false;
  if (op.code == tierGlobalGet) {
    if (real)
      r[op.d].f = static_cast<const QVTReal*>(object)->value;
    else
      r[op.d].i = static_cast<const QVTInteger*>(object)->value;
    return true;
  }
  // A plug-in that holds the object's face reads it apart from the machine.
  if (object->header.pluginRecord != nullptr) return false;
  const uint32_t index = uint32_t(op.a);
  if (globalNoted_.size() <= index) globalNoted_.resize(size_t(index) + 1, 0);
  if (globalNoted_[index] != runSerial_) {
    Slot before;
    if (real)
      before.f = static_cast<const QVTReal*>(object)->value;
    else
      before.i = static_cast<const QVTInteger*>(object)->value;
    globalWrites_.push_back({index, object, before, {}});
    globalNoted_[index] = runSerial_;
  }
  if (real)
    static_cast<QVTReal*>(object)->value = r[op.d].f;
  else
    static_cast<QVTInteger*>(object)->value = r[op.d].i;
  return true;
}

bool QVTFunctionTier::SystemValueOp(const Op& op, Slot* r) {
  if (InstalledSystemFunction(op.sub) != g_SystemFunctionHandlers[op.sub]) return false;
  r[op.d].i = op.sub == kGetCurrentTime ? SystemTimerValue() : SystemPerformanceValue(op.a >= 0 ? r[op.a].i : 0);
  return true;
}

bool QVTFunctionTier::GlobalTextOp(const Op& op, Slot* r, QVTObject* object) {
  if (!PlainNumber(object, qvtObjectString, true)) return false;
  const QVTWideString& text = static_cast<const QVTString*>(object)->text;
  const char16_t* units = text.GetBuffer() != nullptr ? text.GetBuffer() : u"";
  if (op.code == tierGlobalGet) {
    TextsOf(r)[op.d].Fresh().assign(units, size_t(text.GetLength()));
    return true;
  }
  if (object->header.pluginRecord != nullptr) return false;
  const uint32_t index = uint32_t(op.a);
  if (globalNoted_.size() <= index) globalNoted_.resize(size_t(index) + 1, 0);
  if (globalNoted_[index] != runSerial_) {
    globalWrites_.push_back({index, object, Slot{}, std::u16string(units, size_t(text.GetLength()))});
    globalNoted_[index] = runSerial_;
  }
  const std::u16string_view value = TextsOf(r)[op.d].Get();
  return SetStringValueText(object, value.data(), uint32_t(value.size()));
}

int32_t QVTFunctionTier::GlobalTextValue(const Op& op) {
  const QVTObject* object = m_->image->globalSpace.elements.ObjectAt(uint32_t(op.a));
  if (!PlainNumber(object, qvtObjectString, true)) return -1;
  const QVTWideString& text = static_cast<const QVTString*>(object)->text;
  const std::u16string_view units(text.GetBuffer() != nullptr ? text.GetBuffer() : u"", size_t(text.GetLength()));
  if (op.code == tierGlobalTextLength) return int32_t(units.size());
  return ComparedWithConstant(units, op.sub, *op.text) ? 1 : 0;
}

void QVTFunctionTier::GiveBackGlobals(size_t count) {
  while (globalWrites_.size() > count) {
    const GlobalWrite& w = globalWrites_.back();
    // The object the run wrote, where it wrote it (nothing but runs writes it in between).
    QVTObject* object = m_->image->globalSpace.elements.ObjectAt(w.index);
    if (object == w.object) {
      if (object->header.type == qvtObjectString)
        SetStringValueText(object, w.text.data(), uint32_t(w.text.size()));
      else if (object->header.type == qvtObjectReal)
        static_cast<QVTReal*>(object)->value = w.value.f;
      else
        static_cast<QVTInteger*>(object)->value = w.value.i;
    }
    globalWrites_.pop_back();
  }
}

bool QVTFunctionTier::Finish(Function* f, bool ran, Slot value, const char** error) {
  if (!ran) {
    f->backoff = f->backoff < 0x10000u ? f->backoff * 2 + 1 : f->backoff;
    f->skip = f->backoff;
    return false;
  }
  f->backoff = 0;
  // A call of no value gives its caller an Integer 0, as the general Return to a call does.
  if (f->result == Function::resultNone) value.i = 0;
  // The parameters leave with the function's scopes and its result is pushed in the caller, where
  // a FreeObject right after the call takes it off again: both at once.
  const QVTExecutionImage* image = m_->image;
  uint32_t next = m_->instructionPointer;
  if (next < image->codeSize && image->code[next] == opFreeObject) {
    m_->ReleaseTransfer();
    m_->instructionPointer = next + 1;
    *error = nullptr;
    return true;
  }
  const bool real = f->result == Function::resultReal || (f->result == Function::resultCarried && returnedReal_);
  const bool text = f->result == Function::resultText;
  QVTObject* pushed = m_->NewObject(text ? qvtObjectString : real ? qvtObjectReal : qvtObjectInteger);
  if (pushed == nullptr) return false;
  if (text) {
    const bool appended =
        AppendStringUnits(static_cast<QVTString*>(pushed), resultText_.data(), uint32_t(resultText_.size()));
    if (resultText_.capacity() > kKeptTextUnits) std::u16string().swap(resultText_);
    if (!appended) {
      m_->DeleteObject(pushed);
      return false;
    }
  } else if (real) {
    static_cast<QVTReal*>(pushed)->value = value.f;
  } else {
    static_cast<QVTInteger*>(pushed)->value = value.i;
  }
  m_->ReleaseTransfer();
  *error = m_->PushObject(pushed);
  return true;
}

bool QVTFunctionTier::CallInteger(uint32_t address, const char** error, bool* untranslated) {
  int32_t index = Translate(address);
  if (index >= 0 && functions_[size_t(index)]->arrayParameters != 0) index = OuterTranslationFor(index);
  Function* f = index >= 0 ? functions_[size_t(index)].get() : nullptr;
  if (f == nullptr || f->member || f->returnsGlobal >= 0 || f->returnsElementOf >= 0 || f->returnsReadElement ||
      f->result == Function::resultArray || (f->structureParameters & ~f->structureCopies) != 0 ||
      f->valueReferences != 0 || f->hashReferences != 0) {
    *untranslated = true;
    return false;
  }
  if (f->skip != 0) {
    --f->skip;
    return false;
  }
  if (!TakeArguments(f)) {
    // Arrays refused after a look at their elements are looked at again only after a wait.
    if (f->arrayParameters != 0 || !f->globalArrays.empty() || !f->globalHashes.empty())
      return Finish(f, false, Slot{}, error);
    return false;
  }
  if (m_->state.load(std::memory_order_relaxed) != qvtStateRunning) {
    Unbind();
    return false;
  }
  Slot value{};
  bool ran = Execute(index, &value);
  if (f->result == Function::resultStructure) return FinishStructure(f, ran, error);
  return Finish(f, ran, value, error);
}

bool QVTFunctionTier::TakeStructureCopy(const Function* f, uint32_t i, QVTObject* argument, Slot* slot) {
  // A structure, or a Reference bound straight to one, copied as the parameter's Move copies it.
  if (argument != nullptr && argument->header.type == qvtObjectReference) {
    if (!PlainReference(argument)) return false;
    argument = static_cast<QVTReference*>(argument)->target;
  }
  if (argument == nullptr || argument->header.replacement != nullptr || objects_.size() >= kRegisters ||
      !m_->NobodyElseMakesObjects())
    return false;
  QVTStructure* copy = StructureCopy(argument, f->structureTypes[i]);
  if (copy == nullptr) return false;
  slot->i = int32_t(objects_.size());
  objects_.push_back(copy);
  return true;
}

bool QVTFunctionTier::TakeHashCopy(QVTObject* argument, Slot* slot) {
  // A Hash, or a Reference bound straight to one, copied as the parameter's Move copies it (the
  // Move takes a Reference of its own, leaving the argument to the call's transfer).
  if (argument != nullptr && argument->header.type == qvtObjectReference) {
    if (!PlainReference(argument)) return false;
    argument = static_cast<QVTReference*>(argument)->target;
  }
  if (!PlainMemberHash(argument) || objects_.size() >= kRegisters || !IsQuietObjectType(qvtObjectHash, u""))
    return false;
  uint32_t constructor = kNoConstructor;
  QVTObject* copy = m_->CreateObject(qvtObjectHash, u"", &constructor);
  if (copy == nullptr) return false;
  QVTObject* source = constructor == kNoConstructor ? m_->NewReferenceTo(argument) : nullptr;
  if (source == nullptr) {
    m_->DeleteObject(copy);
    return false;
  }
  if (copy->Move(m_, source) != nullptr) {
    m_->DeleteObject(source);
    m_->DeleteObject(copy);
    return false;
  }
  slot->i = int32_t(objects_.size());
  objects_.push_back(copy);
  return true;
}

bool QVTFunctionTier::FinishStructure(Function* f, bool ran, const char** error) {
  // The structure the run returned becomes the pushed result (or goes with the FreeObject after
  // the call), as the general Return's copy of it would.
  QVTObject* returned = returned_;
  returned_ = nullptr;
  if (!ran || returned == nullptr) {
    m_->DeleteObject(returned);
    return Finish(f, false, Slot{}, error);
  }
  f->backoff = 0;
  m_->ReleaseTransfer();
  const QVTExecutionImage* image = m_->image;
  const uint32_t next = m_->instructionPointer;
  if (next < image->codeSize && image->code[next] == opFreeObject) {
    m_->DeleteObject(returned);
    m_->instructionPointer = next + 1;
    *error = nullptr;
    return true;
  }
  *error = m_->PushObject(returned);
  return true;
}

int32_t QVTFunctionTier::OuterTranslationFor(int32_t index) {
  const Function* f = functions_[size_t(index)].get();
  const uint32_t arrays = f->arrayParameters & ~f->structureParameters;
  if (arrays == 0 || f->forcedParameter != 0xFF) return index;
  const QVTElementArray& transfer = m_->transfer.elements;
  if (transfer.GetSize() != uint32_t(f->parameters)) return index;
  // The kind of numbers each Array argument holds, by its first element (binding it looks at
  // each); 0 where it tells none.
  uint8_t held[QVTDecodedInstruction::kMaxParameters] = {};
  for (uint32_t left = arrays; left != 0; left &= left - 1) {
    const uint32_t i = uint32_t(__builtin_ctz(left));
    const QVTObject* argument = transfer.GetAt(i);
    if (argument == nullptr || !PlainReference(argument)) continue;
    const QVTObject* array = static_cast<const QVTReference*>(argument)->target;
    if (array == nullptr || typeid(*array) != typeid(QVTArray)) continue;
    const QVTElementArray& slots = static_cast<const QVTArray*>(array)->elements;
    int32_t integer;
    double real;
    if (slots.GetSize() != 0)
      held[i] = slots.IntegerAt(0, &integer) ? kElementsOfIntegers : slots.RealAt(0, &real) ? kElementsOfReals : 0;
  }
  const auto fits = [&](const Function& t) {
    for (uint32_t left = arrays; left != 0; left &= left - 1) {
      const uint32_t i = uint32_t(__builtin_ctz(left));
      const uint8_t taken = t.parameterElements[i];
      if (held[i] != 0 && (taken == kElementsOfIntegers || taken == kElementsOfReals) && taken != held[i]) return false;
    }
    return true;
  };
  if (fits(*f)) return index;
  // The variant for the first parameter whose Array holds the other kind, when it takes every
  // argument's kind (else the own one, whose refusal notes what the call gave).
  for (uint32_t left = arrays; left != 0; left &= left - 1) {
    const uint32_t i = uint32_t(__builtin_ctz(left));
    const uint8_t taken = f->parameterElements[i];
    if (held[i] == 0 || (taken != kElementsOfIntegers && taken != kElementsOfReals) || taken == held[i]) continue;
    const int32_t variant = TranslateVariant(f->address, i, held[i], 0);
    return variant >= 0 && fits(*functions_[size_t(variant)]) ? variant : index;
  }
  return index;
}

bool QVTFunctionTier::TakeArguments(const Function* f) {
  if (TakeEach(f) && TakeGlobalArrays(f) && TakeGlobalHashes(f)) return true;
  Unbind();
  return false;
}

void QVTFunctionTier::Unbind() {
  bound_.clear();
  if (!arrays_.empty()) DropArrays(0);
  if (!objects_.empty()) DropObjects(0);
}

bool QVTFunctionTier::TakeGlobalArrays(const Function* f) {
  // Each global the function binds holds, at this run's start, an Array of the machine's own class
  // taken as a Reference parameter's is.
  Slot* r = Registers();
  for (size_t k = 0; k < f->globalArrays.size(); ++k) {
    QVTObject* array = m_->image->globalSpace.elements.ObjectAt(uint32_t(f->globalArrays[k]));
    if (array == nullptr) return false;
    Slot* slot = &r[f->globalArrayBase + int32_t(k)];
    const uint8_t kind = f->globalElements[k];
    if (kind == kElementsOfTexts ? !BindTexts(array, slot)
        : kind == kElementsOfStructures ? !BindStructures(array, f->globalStructureTypes[k], slot)
                                        : !BindArrayObject(array, kind, slot, false))
      return false;
  }
  return true;
}

bool QVTFunctionTier::BindTexts(QVTObject* array, Slot* slot) {
  // Every slot a text, or a plain String that nothing refers to: its value taken as the run's.
  if (typeid(*array) != typeid(QVTArray) || array->header.replacement != nullptr) return false;
  for (const Bound& b : bound_)
    if (b.array == array) return false;
  const QVTElementArray& slots = static_cast<QVTArray*>(array)->elements;
  const uint32_t size = slots.GetSize();
  if (size > kMaxArrayElements || arrays_.size() >= kRegisters) return false;
  arrays_.emplace_back();
  Values& taken = arrays_.back();
  for (uint32_t i = 0; i < size; ++i) {
    const void* at = slots.SlotAt(i);
    void* copy = nullptr;
    if (QVTElementArray::IsTextSlot(at)) {
      copy = QVTElementArray::CopyValue(at);
    } else if (!QVTElementArray::IsInlineSlot(at) && at != nullptr &&
               typeid(*static_cast<const QVTObject*>(at)) == typeid(QVTString)) {
      copy = QVTElementArray::ValueSlotOf(static_cast<const QVTObject*>(at));
    }
    if (copy == nullptr) return false;
    taken.texts.AppendSlot(copy);
    taken.size = i + 1;
  }
  taken.size = size;
  slot->i = int32_t(arrays_.size() - 1);
  Bound bound{array, uint32_t(arrays_.size() - 1), false, false};
  bound.texts = true;
  bound_.push_back(bound);
  return true;
}

bool QVTFunctionTier::BindStructures(QVTObject* array, const std::u16string& type, Slot* slot) {
  // Every element a plain structure of the type, it and its members (nothing but numbers and texts)
  // referred to by nothing: a copy of each is the run's, as an element of its own Array would be.
  if (typeid(*array) != typeid(QVTArray) || array->header.replacement != nullptr || !m_->NobodyElseMakesObjects())
    return false;
  for (const Bound& b : bound_)
    if (b.array == array) return false;
  const QVTElementArray& slots = static_cast<QVTArray*>(array)->elements;
  const uint32_t size = slots.GetSize();
  if (size > kMaxArrayElements || arrays_.size() >= kRegisters) return false;
  for (uint32_t i = 0; i < size; ++i) {
    const QVTObject* element = slots.ObjectAt(i);
    if (element == nullptr || typeid(*element) != typeid(QVTStructure) || element->header.referrerHead != nullptr ||
        element->header.replacement != nullptr || element->header.pluginRecord != nullptr)
      return false;
    const auto* structure = static_cast<const QVTStructure*>(element);
    if (structure->defaultElement != nullptr) return false;
    const uint32_t count = structure->members.GetSize();
    for (uint32_t m = 0; m < count; ++m) {
      const QVTTagElement* record = structure->members.GetAt(m);
      if (record == nullptr) return false;
      const QVTObject* value = record->object;
      if (value == nullptr) continue;
      if (!PlainScalar(value)) return false;
    }
  }
  arrays_.emplace_back();
  Values& taken = arrays_.back();
  taken.structures.reserve(size);
  for (uint32_t i = 0; i < size; ++i) {
    QVTStructure* copy = StructureCopy(slots.ObjectAt(i), type);
    if (copy == nullptr) return false;
    taken.structures.push_back(copy);
    taken.size = i + 1;
  }
  taken.size = size;
  slot->i = int32_t(arrays_.size() - 1);
  Bound bound{array, uint32_t(arrays_.size() - 1), false, false};
  bound.structures = true;
  bound_.push_back(bound);
  return true;
}

void QVTFunctionTier::WriteTexts(const Bound& b) {
  // A changed element takes the run's text as a value (the String it may have been made is the
  // Array's own: nothing refers to it); the slots past the old length, made empty, take theirs.
  QVTElementArray& slots = static_cast<QVTArray*>(b.array)->elements;
  Values& values = arrays_[b.place];
  for (uint32_t i = 0; i < values.size; ++i) {
    void* at = slots.SlotAt(i);
    if (at != nullptr && QVTElementArray::IsTextSlot(at)) {
      char16_t room[QVTElementArray::kShortTextRoom];
      const char16_t* units;
      const uint32_t count = QVTElementArray::TextUnits(at, room, &units);
      if (values.texts.Holds(i, std::u16string_view(units, count))) continue;
    } else if (at != nullptr && !QVTElementArray::IsInlineSlot(at) &&
               typeid(*static_cast<QVTObject*>(at)) == typeid(QVTString)) {
      const QVTWideString& text = static_cast<QVTString*>(at)->text;
      if (values.texts.Holds(i, std::u16string_view(text.GetBuffer() != nullptr ? text.GetBuffer() : u"",
                                                    text.GetLength())))
        continue;
    }
    slots.SetValueAt(i, values.texts.TakeSlot(i));
  }
}

void QVTFunctionTier::WriteStructures(const Bound& b) {
  // The run's structures take the places of the elements (which go), in the run's order; the
  // Array's elements now, as its append links the structures it holds.
  QVTElementArray& slots = static_cast<QVTArray*>(b.array)->elements;
  Values& values = arrays_[b.place];
  for (uint32_t i = 0; i < values.size; ++i) {
    QVTObject* structure = values.structures[i];
    structure->header.parent = b.array;
    structure->header.indexInParent = int32_t(i);
    slots.SetAt(i, structure);
  }
  // (What was found of their members goes with the elements the run held.)
  values.structures.clear();
  values.found.clear();
  values.foundFor = nullptr;
  values.memberFound.clear();
  ++objectStamp_;
}

bool QVTFunctionTier::TakeGlobalHashes(const Function* f) {
  Slot* r = Registers();
  for (size_t k = 0; k < f->globalHashes.size(); ++k) {
    QVTObject* hash = m_->image->globalSpace.elements.ObjectAt(uint32_t(f->globalHashes[k]));
    if (hash == nullptr || typeid(*hash) != typeid(QVTHash) || hash->header.replacement != nullptr ||
        objects_.size() >= kRegisters)
      return false;
    r[f->globalHashBase + int32_t(k)].i = int32_t(objects_.size());
    borrowedObjects_.push_back(uint32_t(objects_.size()));
    objects_.push_back(hash);
  }
  return true;
}

int32_t QVTFunctionTier::GlobalHashKeep(const Op& op, Slot* r) {
  auto* hash = static_cast<QVTHash*>(objects_[size_t(r[op.a].i)]);
  for (auto kept = keptHashes_.rbegin(); kept != keptHashes_.rend() && kept->serial == runSerial_; ++kept)
    if (kept->hash == hash) return 1;
  const Op& next = (&op)[1];
  if (op.sub == kKeepAtLookUp && hash->defaultElement == nullptr && next.a == op.a &&
      (next.code == tierHashElement || next.code == tierHashElementAgain)) {
    // Without a default element only a member made for a missing key changes the Hash: the
    // copy is then the Hash without it.
    const uint32_t count = hash->members.GetSize();
    const bool found = LookUpAfterKeep(next, r);
    if (hash->members.GetSize() == count) return found ? 2 : 0;
    const int32_t made = r[next.d].i;
    if (found && KeepHash(hash, made)) return 2;
    if (found) {
      hash->members.RemoveAtDeleting(uint32_t(made));
      ++objectStamp_;
    }
    return 0;
  }
  return KeepHash(hash, -1) ? 1 : 0;
}

bool QVTFunctionTier::LookUpAfterKeep(const Op& op, Slot* r) {
  if (op.code == tierHashElementAgain) return HashElementAgain(op, r);
  if (EnteredHashElement(op, r)) return true;
  // The literal key where the general code reads it.
  if (op.target > 0) TextsOf(r)[op.b].Share(op.text);
  return HashOp(op, r);
}

bool QVTFunctionTier::KeepHash(QVTHash* hash, int32_t skip) {
  const uint32_t count = hash->members.GetSize();
  for (uint32_t i = 0; i < count; ++i) {
    const QVTTagElement* record = hash->members.GetAt(i);
    if (record == nullptr) return false;
    const QVTObject* value = record->object;
    if (value == nullptr) continue;
    if (!PlainScalar(value)) return false;
  }
  auto* copy = new QVTHash;
  if (copy == nullptr) return false;
  bool made = true;
  for (uint32_t i = 0; made && i < count; ++i) {
    if (int32_t(i) == skip) continue;
    const QVTTagElement* record = hash->members.GetAt(i);
    QVTTagElement* member =
        QVTTagElement::NewCopy(record->tag.GetBuffer(), record->tag.GetLength(), record->object);
    made = member != nullptr && copy->members.Add(member);
    if (!made) delete member;
  }
  if (made && hash->defaultElement != nullptr) {
    copy->defaultElement = hash->defaultElement->Duplicate();
    made = copy->defaultElement != nullptr;
  }
  if (!made) {
    delete copy;
    return false;
  }
  keptHashes_.push_back({hash, copy, runSerial_});
  return true;
}

void QVTFunctionTier::GiveBackHashes(size_t count) {
  while (keptHashes_.size() > count) {
    const KeptHash& kept = keptHashes_.back();
    kept.hash->members.Swap(kept.copy->members);
    std::swap(kept.hash->defaultElement, kept.copy->defaultElement);
    delete kept.copy;
    keptHashes_.pop_back();
  }
  ++objectStamp_;
}

void QVTFunctionTier::LetGoOfKeptHashes() {
  for (const KeptHash& kept : keptHashes_) delete kept.copy;
  keptHashes_.clear();
}

bool QVTFunctionTier::BindArray(QVTObject* argument, uint8_t elements, Slot* slot, bool copy) {
  // A Reference bound straight to an Array of the machine's own class.
  if (argument == nullptr || !PlainReference(argument)) return false;
  return BindArrayObject(static_cast<QVTReference*>(argument)->target, elements, slot, copy);
}

bool QVTFunctionTier::BindArrayObject(QVTObject* array, uint8_t elements, Slot* slot, bool copy) {
  // An Array of the machine's own class whose slots all hold Integers that nothing else refers to,
  // for a parameter that takes Integer elements (or none); or all Reals, for one that takes Real
  // elements.
  if (elements > kElementsOfIntegers && elements != kElementsOfReals) return false;
  if (typeid(*array) != typeid(QVTArray) || array->header.replacement != nullptr) return false;
  for (const Bound& b : bound_)
    if (b.array == array) return false;
  if (elements == kElementsOfReals) return BindReals(array, slot, copy);
  const QVTElementArray& slots = static_cast<QVTArray*>(array)->elements;
  const uint32_t size = slots.GetSize();
  if (size > kMaxArrayElements || arrays_.size() >= kRegisters) return false;
  Values values;
  const uint32_t capacity = size < 16 ? 16 : size;
  values.data = static_cast<int32_t*>(GlobalReallocate(nullptr, size_t(capacity) * sizeof(int32_t), UVO_HEAP_NO_MEMORY_BOX));
  if (values.data == nullptr) return false;
  values.capacity = capacity;
  arrays_.push_back(std::move(values));
  Values& taken = arrays_.back();
  for (uint32_t i = 0; i < size; ++i) {
    const QVTObject* object = slots.ObjectAt(i);
    if (object != nullptr && (object->header.referrerHead != nullptr || object->header.replacement != nullptr ||
                              object->header.pluginRecord != nullptr))
      return false;
    if (!slots.IntegerAt(i, &taken.data[i])) return false;
  }
  taken.size = size;
  slot->i = int32_t(arrays_.size() - 1);
  bound_.push_back({array, uint32_t(arrays_.size() - 1), false, copy});
  return true;
}

bool QVTFunctionTier::WriteBack() {
  // Room for every Array's new elements first (empty slots, filled below), so that either all
  // changes are made or none.
  uint32_t old[QVTDecodedInstruction::kMaxParameters];
  for (size_t k = 0; k < bound_.size(); ++k) {
    QVTElementArray& slots = static_cast<QVTArray*>(bound_[k].array)->elements;
    old[k] = slots.GetSize();
    if (bound_[k].copy) continue;
    const uint32_t size = arrays_[bound_[k].place].size;
    if (size > old[k] && !slots.SetSize(size)) {
      for (size_t j = 0; j < k; ++j) static_cast<QVTArray*>(bound_[j].array)->elements.SetSize(old[j]);
      return false;
    }
  }
  // The objects for Reals that no slot holds, before any change.
  std::vector<QVTObject*> made;
  if (!MakeRealObjects(&made)) {
    for (size_t k = 0; k < bound_.size(); ++k) static_cast<QVTArray*>(bound_[k].array)->elements.SetSize(old[k]);
    return false;
  }
  size_t next = 0;
  for (const Bound& b : bound_) {
    if (b.copy) continue;
    if (b.reals) {
      WriteReals(b, made, &next);
      continue;
    }
    if (b.texts) {
      WriteTexts(b);
      continue;
    }
    if (b.structures) {
      WriteStructures(b);
      continue;
    }
    QVTElementArray& slots = static_cast<QVTArray*>(b.array)->elements;
    const Values& values = arrays_[b.place];
    for (uint32_t i = 0; i < values.size; ++i) {
      int32_t was;
      if (slots.IntegerAt(i, &was) && was == values.data[i]) continue;
      // A changed element takes its value as the element's Move would; a new one is a value.
      if (QVTObject* object = slots.ObjectAt(i))
        static_cast<QVTInteger*>(object)->value = values.data[i];
      else
        slots.SetIntegerAt(i, values.data[i]);
    }
  }
  // An Array the run's Removes made shorter loses its last slots, their elements (values nothing
  // else refers to) deleted last first as the Array's Remove deletes them.
  for (size_t k = 0; k < bound_.size(); ++k) {
    if (bound_[k].copy) continue;
    const uint32_t size = arrays_[bound_[k].place].size;
    if (size < old[k]) static_cast<QVTArray*>(bound_[k].array)->elements.RemoveAt(size, old[k] - size);
  }
  return true;
}

void QVTFunctionTier::NoteBoundElements(const Function* f, uint32_t i, const QVTObject* argument) {
  // The first element of the Array that is not of the type the parameter takes: a plain number
  // of the other type is noted, when nothing in the function's code told the type.
  if ((f->untoldElements >> i & 1) == 0 || argument == nullptr || !PlainReference(argument)) return;
  const QVTObject* array = static_cast<const QVTReference*>(argument)->target;
  if (typeid(*array) != typeid(QVTArray)) return;
  const QVTElementArray& slots = static_cast<const QVTArray*>(array)->elements;
  const bool reals = f->parameterElements[i] == kElementsOfReals;
  const uint32_t size = slots.GetSize();
  for (uint32_t k = 0; k < size; ++k) {
    int32_t integer;
    double real;
    if (reals ? slots.RealAt(k, &real) : slots.IntegerAt(k, &integer)) continue;
    if (reals ? slots.IntegerAt(k, &integer) : slots.RealAt(k, &real))
      NoteParameterType(f->address, i, reals ? kSeenInteger : kSeenReal);
    return;
  }
}

bool QVTFunctionTier::BindReals(QVTObject* array, Slot* slot, bool copy) {
  const QVTElementArray& slots = static_cast<QVTArray*>(array)->elements;
  const uint32_t size = slots.GetSize();
  if (size > kMaxArrayElements || arrays_.size() >= kRegisters) return false;
  arrays_.emplace_back();
  Values& taken = arrays_.back();
  taken.reals.resize(size);
  for (uint32_t i = 0; i < size; ++i) {
    const QVTObject* object = slots.ObjectAt(i);
    if (object != nullptr && (object->header.referrerHead != nullptr || object->header.replacement != nullptr ||
                              object->header.pluginRecord != nullptr))
      return false;
    if (!slots.RealAt(i, &taken.reals[i])) return false;
  }
  taken.size = size;
  slot->i = int32_t(arrays_.size() - 1);
  bound_.push_back({array, uint32_t(arrays_.size() - 1), true, copy});
  return true;
}

bool QVTFunctionTier::MakeRealObjects(std::vector<QVTObject*>* made) {
  // A value beyond a slot's range goes into a new Real where the slot holds no object: each such
  // element, in the order WriteReals meets them.
  for (const Bound& b : bound_) {
    if (!b.reals || b.copy) continue;
    const QVTElementArray& slots = static_cast<QVTArray*>(b.array)->elements;
    const Values& values = arrays_[b.place];
    for (uint32_t i = 0; i < values.size; ++i) {
      void* value;
      if (slots.ObjectAt(i) != nullptr || QVTElementArray::RealSlot(values.reals[i], &value)) continue;
      QVTObject* real = new QVTReal(values.reals[i]);
      if (real == nullptr) {
        for (size_t k = made->size(); k > 0; --k) delete (*made)[k - 1];
        made->clear();
        return false;
      }
      made->push_back(real);
    }
  }
  return true;
}

void QVTFunctionTier::WriteReals(const Bound& b, const std::vector<QVTObject*>& made, size_t* next) {
  // A Real object takes its new value as its Move would; a slot holds the value as the Array's
  // stores keep it, or the object made for it.
  QVTElementArray& slots = static_cast<QVTArray*>(b.array)->elements;
  const Values& values = arrays_[b.place];
  for (uint32_t i = 0; i < values.size; ++i) {
    if (QVTObject* object = slots.ObjectAt(i)) {
      static_cast<QVTReal*>(object)->value = values.reals[i];
      continue;
    }
    void* value;
    if (QVTElementArray::RealSlot(values.reals[i], &value)) {
      if (slots.SlotAt(i) != value) slots.SetValueAt(i, value);
      continue;
    }
    QVTObject* real = made[(*next)++];
    real->header.parent = b.array;
    real->header.indexInParent = int32_t(i);
    slots.SetAt(i, real);
  }
}

bool QVTFunctionTier::TakeEach(const Function* f) {
  // Exactly as many arguments as parameters, each an Integer or a Real, plain or through a
  // Reference, which the parameter takes by value; or a Reference to a machine Array for a
  // Reference parameter.
  QVTElementArray& transfer = m_->transfer.elements;
  if (transfer.GetSize() != uint32_t(f->parameters) || f->registers > int32_t(kRegisters)) return false;
  Slot* r = Registers();
  for (int32_t i = 0; i < f->parameters; ++i) {
    QVTObject* argument = transfer.GetAt(uint32_t(i));
    // The machine's own structures are the general path's to change; a copy is the run's own.
    if ((f->structureCopies >> i & 1) != 0) {
      if (!TakeStructureCopy(f, uint32_t(i), argument, &r[i])) return false;
      continue;
    }
    if ((f->hashCopies >> i & 1) != 0) {
      if (!TakeHashCopy(argument, &r[i])) return false;
      continue;
    }
    if ((f->structureParameters >> i & 1) != 0 || (f->hashReferences >> i & 1) != 0) return false;
    if ((f->arrayParameters >> i & 1) != 0) {
      if (!BindArray(argument, f->parameterElements[i], &r[i], (f->arrayCopies >> i & 1) != 0)) {
        NoteBoundElements(f, uint32_t(i), argument);
        return false;
      }
      continue;
    }
    const bool through = argument != nullptr && argument->header.type == qvtObjectReference;
    if (through) {
      if (!PlainReference(argument)) return false;
      argument = static_cast<QVTReference*>(argument)->target;
    }
    const bool real = (f->realParameters >> i & 1) != 0;
    if ((f->textParameters >> i & 1) != 0) {
      // A String parameter takes a text, or a number's text.
      if (texts_.size() < size_t(f->registers)) texts_.resize(size_t(f->registers));
      std::u16string& text = texts_[size_t(i)].Fresh();
      if (PlainNumber(argument, qvtObjectString, through)) {
        const QVTWideString& units = static_cast<const QVTString*>(argument)->text;
        text.assign(units.GetBuffer() != nullptr ? units.GetBuffer() : u"", units.GetLength());
      } else if (PlainNumber(argument, qvtObjectInteger, through)) {
        QVTWideString number(static_cast<const QVTInteger*>(argument)->value, 0);
        text.assign(number.GetBuffer(), number.GetLength());
      } else if (PlainNumber(argument, qvtObjectReal, through)) {
        QVTWideString number(static_cast<const QVTReal*>(argument)->value, 0);
        text.assign(number.GetBuffer(), number.GetLength());
      } else {
        return false;
      }
    } else if (!NumberArgument(argument, through, real, &r[i])) {
      return false;
    }
  }
  return true;
}

bool QVTFunctionTier::CallOuter(uint32_t address, int32_t* result, double* realResult, bool* real,
                                uint32_t* returnedAt, QVTObject** textResult) {
  int32_t index = Translate(address);
  if (index >= 0 && functions_[size_t(index)]->arrayParameters != 0) index = OuterTranslationFor(index);
  Function* f = index >= 0 ? functions_[size_t(index)].get() : nullptr;
  if (f == nullptr || f->member || f->result == Function::resultNone ||
      f->result == Function::resultStructure || f->result == Function::resultArray || f->returnsGlobal >= 0 ||
      f->returnsElementOf >= 0 || f->returnsReadElement || f->valueReferences != 0 || f->hashReferences != 0)
    return false;
  if (f->skip != 0) {
    --f->skip;
    return false;
  }
  if (!TakeArguments(f)) return false;
  if (m_->state.load(std::memory_order_relaxed) != qvtStateRunning) {
    Unbind();
    return false;
  }
  const char* ignored = nullptr;
  Slot value{};
  if (!Execute(index, &value)) return Finish(f, false, value, &ignored);
  *textResult = nullptr;
  if (f->result == Function::resultText) {
    // The text as the String the general Return leaves; without one, the general path.
    QVTObject* text = m_->NewObject(qvtObjectString);
    const bool appended =
        text != nullptr && AppendStringUnits(static_cast<QVTString*>(text), resultText_.data(), uint32_t(resultText_.size()));
    if (resultText_.capacity() > kKeptTextUnits) std::u16string().swap(resultText_);
    if (!appended) {
      m_->DeleteObject(text);
      return false;
    }
    *textResult = text;
  }
  f->backoff = 0;
  *real = f->result == Function::resultReal || (f->result == Function::resultCarried && returnedReal_);
  *result = value.i;
  *realResult = value.f;
  *returnedAt = returnedAt_;
  return true;
}

bool QVTFunctionTier::CallMember(uint32_t address, QVTStructure* object, const char** error) {
  // "this" first (a Reference that owns nothing), then a number for each further parameter.
  QVTElementArray& transfer = m_->transfer.elements;
  const uint32_t n = transfer.GetSize();
  if (n == 0 || n > QVTDecodedInstruction::kMaxParameters) return false;
  const QVTObject* self = transfer.GetAt(0);
  if (self == nullptr || typeid(*self) != typeid(QVTReference) || static_cast<const QVTReference*>(self)->ownedObject != nullptr)
    return false;
  Function* f = nullptr;
  const int32_t index = MemberFunction(address, object, n - 1, &f);
  if (index < 0) return false;
  Slot* r = Registers();
  for (uint32_t i = 1; i < n; ++i) {
    QVTObject* argument = transfer.GetAt(i);
    const bool through = argument != nullptr && argument->header.type == qvtObjectReference;
    if (through) {
      if (!PlainReference(argument)) return false;
      argument = static_cast<QVTReference*>(argument)->target;
    }
    if (!NumberArgument(argument, through, (f->realParameters >> i & 1) != 0, &r[i])) return false;
  }
  return RunMember(index, f, object, error, nullptr);
}

int32_t QVTFunctionTier::MemberFunction(uint32_t address, QVTStructure* object, uint32_t count, Function** found) {
  // The structure types the members of a function translated now.
  typing_ = object;
  int32_t index = Recalled(address);
  typing_ = nullptr;
  if (index < 0) return -1;
  Function* f = functions_[size_t(index)].get();
  if (!f->member || uint32_t(f->parameters) != count + 1 || f->registers > int32_t(kRegisters) ||
      f->result == Function::resultReal || f->result == Function::resultText || f->textParameters != 0)
    return -1;
  if (f->skip != 0) {
    --f->skip;
    return -1;
  }
  *found = f;
  return index;
}

bool QVTFunctionTier::CallMemberOn(uint32_t address, QVTStructure* object, const int32_t* arguments, uint32_t count,
                                   const char** error, QVTMemberCallMemo* memo) {
  Function* f = nullptr;
  const int32_t index = MemberFunction(address, object, count, &f);
  // These calls' result goes with the FreeObject after them, which a call of no value leaves.
  if (index < 0 || f->result == Function::resultNone) return false;
  Slot* r = Registers();
  for (uint32_t i = 0; i < count; ++i) {
    if ((f->realParameters >> (i + 1) & 1) != 0)
      r[i + 1].f = double(arguments[i]);
    else
      r[i + 1].i = arguments[i];
  }
  return RunMember(index, f, object, error, memo);
}

bool QVTFunctionTier::LoadMember(const Function* f, size_t k, QVTObject* value, Slot* base) {
  if (base == nullptr) base = registers_.get();
  Slot& slot = base[size_t(f->memberBase) + k];
  switch (f->members[k].kind) {
    case Function::Member::integer: slot.i = static_cast<QVTInteger*>(value)->value; return true;
    case Function::Member::real: slot.f = static_cast<QVTReal*>(value)->value; return true;
    case Function::Member::array:
      slot.i = int32_t(thisArrays_.size());
      thisArrays_.push_back({static_cast<QVTArray*>(value), !takingOwned_});
      return true;
    case Function::Member::hash:
      // Among the run's objects while the call lasts, given up (not deleted) as its scope closes.
      if (objects_.size() >= kRegisters) return false;
      slot.i = int32_t(objects_.size());
      borrowedObjects_.push_back(uint32_t(objects_.size()));
      objects_.push_back(value);
      return true;
    default: {
      // Borrowed for the call: its stores into String members are made at its end (or before a call
      // of another member function of "this", after which they are borrowed again).
      const QVTWideString& text = static_cast<QVTString*>(value)->text;
      TextsOf(base)[size_t(f->memberBase) + k].Borrow(text.GetBuffer(), text.GetLength());
      return true;
    }
  }
}

void QVTFunctionTier::StoreMembers(const Function* f, QVTObject* const* members, uint32_t stored, Slot* base) {
  if (base == nullptr) base = registers_.get();
  // Only the members stored, by their bits (most member functions store none or few).
  for (uint32_t left = stored; left != 0; left &= left - 1) {
    const size_t k = size_t(__builtin_ctz(left));
    const Slot& slot = base[size_t(f->memberBase) + k];
    if (f->members[k].kind == Function::Member::real) {
      static_cast<QVTReal*>(members[k])->value = slot.f;
    } else if (f->members[k].kind == Function::Member::integer) {
      static_cast<QVTInteger*>(members[k])->value = slot.i;
    } else if (f->members[k].kind == Function::Member::text) {
      // (Its own text now, or still the member's, borrowed: that one stays.)
      Text& text = TextsOf(base)[size_t(f->memberBase) + k];
      const std::u16string_view units = text.Get();
      const QVTWideString& held = static_cast<QVTString*>(members[k])->text;
      if (units.data() != held.GetBuffer() || units.size() != held.GetLength())
        SetStringValueText(members[k], units.data(), uint32_t(units.size()));
    }
  }
}

void QVTFunctionTier::StoreMembersNoted(const Function* f, QVTObject* const* members, uint32_t stored, Slot* base,
                                         bool noted) {
  if (noted)
    for (uint32_t left = stored; left != 0; left &= left - 1) {
      const size_t k = size_t(__builtin_ctz(left));
      Slot was{};
      const bool real = f->members[k].kind == Function::Member::real;
      if (f->members[k].kind == Function::Member::text) {
        const QVTWideString& held = static_cast<QVTString*>(members[k])->text;
        memberUndo_.push_back({members[k], was, false, true, std::u16string(held.GetBuffer(), held.GetLength())});
        continue;
      }
      if (real)
        was.f = static_cast<QVTReal*>(members[k])->value;
      else if (f->members[k].kind == Function::Member::integer)
        was.i = static_cast<QVTInteger*>(members[k])->value;
      else
        continue;
      memberUndo_.push_back({members[k], was, real});
    }
  StoreMembers(f, members, stored, base);
}

void QVTFunctionTier::GiveBackMembers(size_t count) {
  while (memberUndo_.size() > count) {
    const MemberUndo& undo = memberUndo_.back();
    if (undo.isText)
      SetStringValueText(undo.member, undo.text.data(), uint32_t(undo.text.size()));
    else if (undo.real)
      static_cast<QVTReal*>(undo.member)->value = undo.value.f;
    else
      static_cast<QVTInteger*>(undo.member)->value = undo.value.i;
    memberUndo_.pop_back();
  }
}

bool QVTFunctionTier::SharedMembers(const MemberCall& caller, Function* callee, QVTObject** members, uint32_t* stored,
                                    Slot* base) {
  const std::vector<uint8_t>* map = nullptr;
  for (const auto& shared : caller.f->sharedMembers)
    if (functions_[size_t(shared.first)].get() == callee) map = &shared.second;
  if (map == nullptr || map->size() != callee->members.size()) return false;
  // The objects the caller took of the same structure: nothing in a run replaces them.
  uint32_t storedBits = 0;
  for (size_t j = 0; j < map->size(); ++j) {
    members[j] = caller.members[(*map)[j]];
    if (!LoadMember(callee, j, members[j], base)) return false;
    if (callee->members[j].stored) storedBits |= 1u << j;
  }
  *stored |= storedBits;
  return true;
}

bool QVTFunctionTier::ThisCall(const Op& op, Slot* r, uint32_t depth) {
  // The frame of the member function making the call, the innermost one under way.
  if (memberCall_ == nullptr) return false;
  const MemberCall caller = *memberCall_;
  Function* callee = functions_[size_t(op.target)].get();
  if (*op.holder != callee->address || callee->skip != 0) return false;
  // Of the type the call was translated for (a structure of another type has functions of its own).
  const std::u16string& typeName = caller.f->texts[size_t(op.a)];
  const QVTStructureTypeName& type = caller.object->typeName;
  if (type.GetLength() != typeName.size() ||
      std::u16string_view(type.GetBuffer(), type.GetLength()) != std::u16string_view(typeName))
    return false;
  Slot* base = r + op.d;
  if (depth + 1 >= kMaxDepth || registers_.get() + kRegisters - base < callee->registers || op.b != op.d + 1)
    return false;
  // The caller's stores first, which the callee reads.
  StoreMembersNoted(caller.f, caller.members, *caller.stored, caller.base, caller.noted);
  if (callee->usesTexts || callee->result == Function::resultText) TextsFor(base, callee->registers);
  QVTObject* members[QVTMemberCallMemo::kMembers];
  uint32_t stored = 0;
  Slot value{};
  {
    const MemberArraysTaken taken(this, !caller.noted);
    if (!SharedMembers(caller, callee, members, &stored, base) &&
        !TakeMembers(callee, caller.object, members, &stored, base))
      return false;
    const uint32_t handlerFloor = handlerFloor_;
    handlerFloor_ = tries_;
    const uint32_t arrays = uint32_t(arrays_.size());
    bool ran;
    {
      const MemberCallUnderWay call(this, {caller.object, callee, members, &stored, base, caller.noted});
      ran = Run(op.target, &value, base, depth);
    }
    handlerFloor_ = handlerFloor;
    if (!ran) return false;
    // The Arrays the callee declared go as its call ends (its objects with the members taken).
    if (arrays_.size() > arrays) DropArrays(arrays);
    StoreMembersNoted(callee, members, stored, base, caller.noted);
  }
  // The caller's number and String members read again: the callee may have changed them.
  for (size_t k = 0; k < caller.f->members.size(); ++k)
    if (caller.f->members[k].kind != Function::Member::array && caller.f->members[k].kind != Function::Member::hash)
      LoadMember(caller.f, k, caller.members[k], caller.base);
  if (callee->result == Function::resultText)
    TextsOf(r)[op.d].Fresh().swap(resultText_);
  else if (callee->returnsMember < 0)
    r[op.d] = value;
  return true;
}

const QVTStructure* QVTFunctionTier::BasePartBelow(const QVTStructure& structure, const std::u16string& name,
                                                  uint32_t* absentAt, uint32_t* partAt) {
  const char16_t* units = name.data();
  const uint32_t count = uint32_t(name.size());
  // No member of the name: told by the members beside the place it would take (the table is in tag
  // order), that place found again by a search when they do not tell it.
  const QVTTagTree& members = structure.members;
  const uint32_t size = members.GetSize();
  QVTTagElement* const* records = members.LeafRecords();
  const uint32_t at = *absentAt;
  const bool absent = records != nullptr && at <= size &&
                      (at == 0 || QVTTagTree::CompareTag(units, count, records[at - 1]) > 0) &&
                      (at == size || QVTTagTree::CompareTag(units, count, records[at]) < 0);
  if (!absent) {
    uint32_t insertAt = 0;
    const int32_t found = structure.SearchMember(units, count, &insertAt);
    if (found >= 0) {
      // A record of the name without an object leaves the look-up to the base part.
      const QVTTagElement* record = members.GetAt(uint32_t(found));
      if (record != nullptr && record->object != nullptr) return nullptr;
    } else {
      *absentAt = insertAt;
    }
  }
  // The base part, where its record stood last.
  const QVTTagElement* record = QVTSiteCaches::FindRecordFrom(partAt, structure, u"parent", 6);
  const QVTObject* part = record != nullptr ? record->object : nullptr;
  if (part == nullptr || typeid(*part) != typeid(QVTStructure) || part->header.replacement != nullptr) return nullptr;
  return static_cast<const QVTStructure*>(part);
}

bool QVTFunctionTier::TakeMembers(Function* f, QVTStructure* object, QVTObject** members, uint32_t* stored,
                                  Slot* base) {
  // The members it uses: filled own members of the structure, each its own object of the machine's
  // own class of the member's type.
  const size_t count = f->members.size();
  if (count > QVTMemberCallMemo::kMembers) return false;
  Function::Member* const used = f->members.data();
  uint32_t storedBits = 0;
  for (size_t k = 0; k < count; ++k) {
    Function::Member& member = used[k];
    const QVTStructure* holder = object;
    if (member.inherited) {
      // As the structure's own look-up goes: a member of its own first, then its base part's (the
      // first one through the position of "parent" kept, which the entries found take).
      for (uint32_t level = 0; level < member.hops; ++level) {
        if (level < Function::Member::kKeptParts) {
          holder = BasePartBelow(*holder, member.name, &member.absentAt[level], &member.partAt[level]);
          if (holder == nullptr) return false;
          // (Where "parent" stood: the entries found reach the base part through it.)
          if (level == 0) member.outerPosition = member.partAt[0];
          continue;
        }
        uint32_t own = member.position;
        const QVTTagElement* record =
            QVTSiteCaches::FindRecordFrom(&own, *holder, member.name.data(), uint32_t(member.name.size()));
        if (record != nullptr && record->object != nullptr) return false;
        if (level == 0) {
          const QVTTagElement* parent = QVTSiteCaches::FindRecordFrom(&member.outerPosition, *holder, u"parent", 6);
          const QVTObject* part = parent != nullptr ? parent->object : nullptr;
          if (part == nullptr || typeid(*part) != typeid(QVTStructure) || part->header.replacement != nullptr)
            return false;
          holder = static_cast<const QVTStructure*>(part);
        } else {
          holder = BasePartOf(*holder);
          if (holder == nullptr) return false;
        }
      }
    } else if (!member.outer.empty()) {
      // Through the structure that the outer member holds, a plain one.
      const QVTTagElement* outer = QVTSiteCaches::FindRecordFrom(&member.outerPosition, *object, member.outer.data(),
                                                                 uint32_t(member.outer.size()));
      const QVTObject* held = outer != nullptr ? outer->object : nullptr;
      if (held == nullptr || typeid(*held) != typeid(QVTStructure) || held->header.replacement != nullptr) return false;
      holder = static_cast<const QVTStructure*>(held);
    }
    const QVTTagElement* record =
        QVTSiteCaches::FindRecordFrom(&member.position, *holder, member.name.data(), uint32_t(member.name.size()));
    QVTObject* value = record != nullptr ? record->object : nullptr;
    static constexpr int32_t kTypes[] = {qvtObjectInteger, qvtObjectReal, qvtObjectString};
    if (member.kind == Function::Member::hash) {
      // Changed in place by the run's Hash ops, which note nothing to give back: on a structure of
      // the run's own only.
      if (!takingOwned_ || !PlainMemberHash(value)) return false;
    } else if (member.kind == Function::Member::array ? !PlainMemberArray(value)
                                                      : member.kind > Function::Member::text ||
                                                            !PlainNumber(value, kTypes[member.kind], true)) {
      return false;
    }
    for (size_t j = 0; j < k; ++j)
      if (members[j] == value) return false;
    members[k] = value;
    if (!LoadMember(f, k, value, base)) return false;
    if (member.stored) storedBits |= 1u << k;
  }
  *stored |= storedBits;
  return true;
}

void QVTFunctionTier::SwapInFound(const Function* f, Values& array) {
  auto& others = array.otherFound;
  size_t way = 0;
  while (way < others.size() && others[way].first != f) ++way;
  if (way == others.size()) {
    // The current one's entries kept aside (in place of the oldest when all are taken).
    if (array.foundFor == nullptr) {
      array.found.clear();
      array.foundFor = f;
      return;
    }
    if (others.size() < Values::kOtherFound) {
      others.emplace_back();
    } else {
      way = array.otherFoundNext;
      array.otherFoundNext = uint32_t((way + 1) % Values::kOtherFound);
    }
    others[way].first = f;
    others[way].second.clear();
  }
  std::swap(others[way].first, array.foundFor);
  others[way].second.swap(array.found);
}

QVTFunctionTier::FoundMember* QVTFunctionTier::ElementFound(Function* f, Values& array, uint32_t at) {
  const size_t count = f->members.size();
  if (count == 0 || count > QVTMemberCallMemo::kMembers) return nullptr;
  // The entries are one member function's: another one's are swapped in, or started afresh.
  if (array.foundFor != f) SwapInFound(f, array);
  const size_t first = size_t(at) * count;
  if (array.found.size() < first + count) array.found.resize(size_t(array.structures.size()) * count, FoundMember{});
  return array.found.data() + first;
}

QVTFunctionTier::FoundMember* QVTFunctionTier::ObjectFound(Function* f, QVTStructure* object) {
  const size_t count = f->members.size();
  if (count == 0 || count > QVTMemberCallMemo::kMembers) return nullptr;
  if (f->foundObject == object && f->foundStamp == objectStamp_ && f->found.size() == count * Function::kFoundWays)
    return f->found.data();
  return OtherObjectFound(f, object);
}

QVTFunctionTier::FoundMember* QVTFunctionTier::OtherObjectFound(Function* f, QVTStructure* object) {
  const size_t count = f->members.size();
  if (f->found.size() != count * Function::kFoundWays) {
    f->found.assign(count * Function::kFoundWays, FoundMember{});
    f->foundObject = nullptr;
    for (const QVTStructure*& other : f->foundObjects) other = nullptr;
  }
  // The first way holds the object called on last: a way of another one is swapped into it.
  FoundMember* first = f->found.data();
  uint32_t way = 0;
  while (way < Function::kFoundWays - 1 &&
         (f->foundObjects[way] != object || f->foundStamps[way] != objectStamp_))
    ++way;
  if (way == Function::kFoundWays - 1) {
    way = f->foundNext;
    f->foundNext = (f->foundNext + 1) % (Function::kFoundWays - 1);
    f->foundObjects[way] = nullptr;
    std::fill(first + count * (way + 1), first + count * (way + 2), FoundMember{});
  }
  std::swap_ranges(first, first + count, first + count * (way + 1));
  std::swap(f->foundObject, f->foundObjects[way]);
  std::swap(f->foundStamp, f->foundStamps[way]);
  if (f->foundObject != object || f->foundStamp != objectStamp_) {
    std::fill(first, first + count, FoundMember{});
    f->foundObject = object;
    f->foundStamp = objectStamp_;
  }
  return first;
}

bool QVTFunctionTier::TakeFoundMembers(Function* f, QVTStructure* object, FoundMember* found, QVTObject** members,
                                       uint32_t* stored, Slot* base) {
  const size_t count = f->members.size();
  if (QVTTagElement* const* records = object->members.LeafRecords(); records != nullptr && found->record != nullptr) {
    // Each record still at its position, holding the object found there, which nothing has replaced:
    // its value loaded as it is checked (a miss loads them all afresh).
    const uint32_t size = object->members.GetSize();
    const uint32_t stamp = ElementStamp();
    Slot* slots = base + f->memberBase;
    size_t k = 0;
    for (; k < count; ++k) {
      const FoundMember& was = found[k];
      QVTObject* value = was.value;
      if (!FoundHolds(was, records, size, stamp)) break;
      members[k] = value;
      if (was.kind == Function::Member::integer)
        slots[k].i = static_cast<QVTInteger*>(value)->value;
      else if (was.kind == Function::Member::real)
        slots[k].f = static_cast<QVTReal*>(value)->value;
      else if (!LoadMember(f, k, value, base))
        return false;
    }
    if (k == count) {
      *stored |= f->storedMembers;
      return true;
    }
  }
  found->record = nullptr;
  if (!TakeMembers(f, object, members, stored, base)) return false;
  // Remembered with the positions the look-ups found them at, when the table is one leaf.
  QVTTagElement* const* records = object->members.LeafRecords();
  if (records == nullptr) return true;
  const uint32_t size = object->members.GetSize();
  FoundMember made[QVTMemberCallMemo::kMembers];
  for (size_t k = 0; k < count; ++k) {
    const Function::Member& member = f->members[k];
    QVTTagElement* const* held = records;
    uint32_t heldSize = size;
    made[k] = FoundMember{};
    if (!member.outer.empty()) {
      // Through the structure member the look-up found the outer name at (for a member of a base
      // part further down, on through the base parts below that one).
      const uint32_t outerPosition = member.outerPosition;
      if (outerPosition >= size || outerPosition > UINT16_MAX || records[outerPosition] == nullptr) return true;
      const QVTObject* holder = records[outerPosition]->object;
      if (holder == nullptr || typeid(*holder) != typeid(QVTStructure)) return true;
      const QVTStructure* part = static_cast<const QVTStructure*>(holder);
      for (uint32_t level = 1; member.inherited && level < member.hops && part != nullptr; ++level)
        part = BasePartOf(*part);
      if (part == nullptr) return true;
      const QVTTagTree& inner = part->members;
      held = inner.LeafRecords();
      heldSize = inner.GetSize();
      if (held == nullptr) return true;
      made[k].outer = records[outerPosition];
      made[k].holder = static_cast<const QVTStructure*>(holder);
      made[k].outerPosition = uint16_t(outerPosition);
      made[k].inherited = member.inherited ? member.hops : 0;
      made[k].stamp = ElementStamp();
    }
    const uint32_t position = member.position;
    if (position >= heldSize || held[position] == nullptr || held[position]->object != members[k]) return true;
    made[k].record = held[position];
    made[k].value = members[k];
    made[k].position = position;
    made[k].kind = uint8_t(member.kind);
  }
  uint32_t storedBits = 0;
  for (size_t k = 0; k < count; ++k) {
    found[k] = made[k];
    if (f->members[k].stored) storedBits |= 1u << k;
  }
  f->storedMembers = storedBits;
  return true;
}

[[gnu::always_inline]] inline bool QVTFunctionTier::FoundHolds(const FoundMember& was, QVTTagElement* const* records,
                                                               uint32_t size, uint32_t stamp) {
  // The record still at its position, holding the object found there, which nothing has replaced;
  // for a member of a structure member or of the base part, that one's record too, holding the
  // same structure (and for the base part's, the structure still lacking a member of the name).
  if (was.outer != nullptr) {
    if (was.outerPosition >= size || records[was.outerPosition] != was.outer || was.outer->object != was.holder ||
        was.holder->header.replacement != nullptr || (was.inherited != 0 && was.stamp != stamp))
      return false;
    // The base parts below the first one are members that only the general path's code replaces,
    // their records (and the member's) standing while the stamp does.
    if (was.inherited > 1) return was.record->object == was.value && was.value->header.replacement == nullptr;
    const QVTTagTree& inner = was.holder->members;
    records = inner.LeafRecords();
    size = inner.GetSize();
    if (records == nullptr) return false;
  }
  return was.position < size && records[was.position] == was.record && was.record->object == was.value &&
         was.value->header.replacement == nullptr;
}

bool QVTFunctionTier::RunMember(int32_t index, Function* f, QVTStructure* object, const char** error,
                                QVTMemberCallMemo* memo) {
  // The members it uses: filled own members of the structure, each its own object of the machine's
  // own class of the member's type.
  QVTObject* members[QVTMemberCallMemo::kMembers];
  if (f->usesTexts && texts_.size() < size_t(f->registers)) texts_.resize(size_t(f->registers));
  uint32_t stored = 0;
  const MemberArraysTaken taken(this, false);
  if (!TakeMembers(f, object, members, &stored, registers_.get())) return false;
  if (m_->state.load(std::memory_order_relaxed) != qvtStateRunning) return false;
  QVTObject* reference = nullptr;
  if (f->returnsMember >= 0 && !ReturnedReference(members[f->returnsMember], &reference)) return false;
  Slot value{};
  bool ran;
  {
    const MemberCallUnderWay call(this, {object, f, members, &stored, registers_.get(), true});
    // The stores, once the run has come to its end.
    endStores_ = memberCall_;
    ran = Execute(index, &value);
  }
  if (reference != nullptr && !ran) m_->DeleteObject(reference);
  if (ran) {
    if (memo != nullptr) {
      memo->holder = nullptr;
      memo->address = f->address;
      memo->index = index;
      memo->epoch = epoch_;
      memo->namesGeneration = MethodNameTablesGeneration();
      memo->object = object;
      memo->memberCount = uint32_t(f->members.size());
      memo->stored = stored;
      for (size_t k = 0; k < f->members.size(); ++k) memo->members[k] = members[k];
    }
    if (f->returnsMember >= 0) return FinishReturnedMember(f, reference, error);
  }
  return Finish(f, ran, value, error);
}

bool QVTFunctionTier::ReturnedReference(QVTObject* member, QVTObject** reference) {
  // The Reference to the member that the general Return gives, made before the run so that a
  // call that has made its changes cannot fail for the want of it (none when a FreeObject takes it).
  const QVTExecutionImage* image = m_->image;
  const uint32_t next = m_->instructionPointer;
  if (next < image->codeSize && image->code[next] == opFreeObject) return true;
  *reference = m_->MakeReference(member);
  return *reference != nullptr;
}

bool QVTFunctionTier::FinishReturnedMember(Function* f, QVTObject* reference, const char** error) {
  f->backoff = 0;
  m_->ReleaseTransfer();
  if (reference == nullptr) {
    // The FreeObject after the call, which would take the Reference off again.
    ++m_->instructionPointer;
    *error = nullptr;
    return true;
  }
  *error = m_->PushObject(reference);
  return true;
}

bool QVTFunctionTier::CallMemberAgain(const QVTMemberCallMemo& memo, const int32_t* arguments, const char** error) {
  // The function at the address the entry holds, under the tables and the code of the first call
  // (this cache is emptied when they change, and the look-up of the name then made anew): until it
  // is emptied, the translation at the index stays where it is.
  const QVTExecutionImage* image = m_->image;
  if (image != image_ || image == nullptr || image->GetCodeGeneration() != codeGeneration_ ||
      FunctionTableGeneration() != functionGeneration_ || MethodNameTablesGeneration() != memo.namesGeneration ||
      memo.epoch != epoch_ || memo.holder == nullptr || *memo.holder != memo.address)
    return false;
  Function* f = functions_[size_t(memo.index)].get();
  if (f->skip != 0 || f->textParameters != 0) return false;
  Slot* r = registers_.get();
  for (int32_t i = 1; i < f->parameters; ++i) {
    if ((f->realParameters >> i & 1) != 0)
      r[i].f = double(arguments[i - 1]);
    else
      r[i].i = arguments[i - 1];
  }
  if (f->hashMembers) return false;
  const MemberArraysTaken taken(this, false);
  for (uint32_t k = 0; k < memo.memberCount; ++k) LoadMember(f, k, memo.members[k]);
  if (m_->state.load(std::memory_order_relaxed) != qvtStateRunning) return false;
  QVTObject* reference = nullptr;
  if (f->returnsMember >= 0 && !ReturnedReference(memo.members[f->returnsMember], &reference)) return false;
  Slot value{};
  QVTObject* members[QVTMemberCallMemo::kMembers];
  for (uint32_t k = 0; k < memo.memberCount; ++k) members[k] = memo.members[k];
  uint32_t stored = memo.stored;
  bool ran;
  {
    const MemberCallUnderWay call(this, {memo.object, f, members, &stored, registers_.get(), true});
    endStores_ = memberCall_;
    ran = Execute(memo.index, &value);
  }
  if (!ran) {
    if (reference != nullptr) m_->DeleteObject(reference);
    return Finish(f, false, value, error);
  }
  if (f->returnsMember >= 0) return FinishReturnedMember(f, reference, error);
  // Finish, for the result that the FreeObject right after the call takes.
  f->backoff = 0;
  const uint32_t next = m_->instructionPointer;
  if (f->result != Function::resultNone && next < image->codeSize && image->code[next] == opFreeObject &&
      m_->transfer.elements.GetSize() == 0) {
    m_->instructionPointer = next + 1;
    *error = nullptr;
    return true;
  }
  return Finish(f, true, value, error);
}

bool QVTFunctionTier::MemberHashOp(const Op& op, Slot* r) {
  // The structure as the member ops on a variable or an element find it, and its member as the
  // structure's own look-up finds a filled one by its name (from where it stood last): a Hash of the
  // machine's own class, which the Hash ops then work on as on a run's Hash variable. A run's
  // structure is changed by the run alone, and its Hash members with it: a dropped run is made again
  // from its start, with structures made anew.
  // Sub 2: the structure that element r[b] of the run's Hash (or structure) at r[a] holds, as the
  // element's Reference finds it.
  const QVTObject* object;
  if (op.sub == kElementHash) {
    QVTObject* held = FoundHashElement(op, r);
    if (!PlainMemberHash(held)) return false;
    HoldHash(r[op.d], static_cast<QVTHash*>(held));
    const QVTObject* outer = op.heldHash != nullptr ? objects_[size_t(r[op.a].i)] : nullptr;
    if (outer != nullptr && &typeid(*outer) == &typeid(QVTHash)) {
      // Joined to the look-up before it (which found the element just now in a run's Hash): noted
      // for the pair's next visit.
      *op.heldHash = {outer, static_cast<QVTHash*>(held), objectStamp_,
                       static_cast<const QVTHash*>(outer)->members.GetSize(), r[op.b].i};
    }
    return true;
  }
  if (op.sub >= 3) return PathMemberHash(op, r);
  FoundHashMember* kept = nullptr;
  if (op.sub == 2) {
    object = FoundHashElement(op, r);
    if (object == nullptr) return false;
    if (KeptMemberHash(op, object, r)) return true;
    kept = MemberHashEntries(object, op);
  } else if (op.sub != 0) {
    const Values& array = arrays_[size_t(r[op.a].i)];
    const uint32_t at = uint32_t(r[op.b].i);
    object = at < array.structures.size() ? array.structures[at] : nullptr;
  } else {
    object = objects_[size_t(r[op.b].i)];
  }
  if (object == nullptr || &typeid(*object) != &typeid(QVTStructure) || object->header.replacement != nullptr) return false;
  const std::u16string& name = *op.text;
  const QVTTagElement* record = QVTSiteCaches::FindRecordFrom(&op.position, *static_cast<const QVTStructure*>(object),
                                                              name.data(), uint32_t(name.size()));
  QVTObject* held = record != nullptr ? record->object : nullptr;
  if (!PlainMemberHash(held)) return false;
  HoldHash(r[op.d], static_cast<QVTHash*>(held));
  if (kept != nullptr) {
    kept[1] = kept[0];
    kept[0] = {op.text, object, record, held, objectStamp_};
  }
  return true;
}

[[gnu::always_inline]] inline bool QVTFunctionTier::HeldElementHashAgain(const Op& lookUp, Slot* r) {
  // The same run's Hash under the same stamp and count of members: its element at the position
  // found then is the Hash found then (see HeldElementHash).
  const Op& op = (&lookUp)[1];
  const HeldElementHash& found = *op.heldHash;
  const QVTObject* outer = objects_[size_t(r[lookUp.a].i)];
  if (found.outer != outer || found.stamp != objectStamp_ || outer == nullptr ||
      found.members != static_cast<const QVTHash*>(outer)->members.GetSize())
    return false;
  r[lookUp.d].i = found.position;
  HoldHash(r[op.d], found.inner);
  return true;
}

bool QVTFunctionTier::PathMemberHash(const Op& op, Slot* r) {
  // Each member as the structure holding it finds it by its own look-up, from where it stood last.
  QVTObject* held;
  if (op.sub == 4) {
    const Values& array = arrays_[size_t(r[op.a].i)];
    const uint32_t at = uint32_t(r[op.b].i);
    held = at < array.structures.size() ? array.structures[at] : nullptr;
  } else {
    held = objects_[size_t(r[op.b].i)];
  }
  const MemberPath& path = *op.path;
  for (size_t k = 0; k < path.names.size(); ++k) {
    if (held == nullptr || typeid(*held) != typeid(QVTStructure) || held->header.replacement != nullptr) return false;
    const std::u16string& name = path.names[k];
    const QVTTagElement* record = QVTSiteCaches::FindRecordFrom(&path.at[k], *static_cast<const QVTStructure*>(held),
                                                                name.data(), uint32_t(name.size()));
    held = record != nullptr ? record->object : nullptr;
  }
  if (!PlainMemberHash(held)) return false;
  HoldHash(r[op.d], static_cast<QVTHash*>(held));
  return true;
}

void QVTFunctionTier::DropBorrowedObjects(uint32_t count) {
  while (objects_.size() > count && !borrowedObjects_.empty() && borrowedObjects_.back() + 1 == objects_.size()) {
    objects_.pop_back();
    borrowedObjects_.pop_back();
  }
  if (objects_.size() > count) DropObjects(count);
}
