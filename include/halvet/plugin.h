/* halvet plug-in interface for Linux x86-64 (LP64, the System V calling convention).
 *
 * A plug-in is a shared library. It may export plain functions that scripts call by name, and
 * "QVT_PLUGIN_ENTRYPOINT", a function without arguments that returns its QVTPluginInterface.
 *
 * Plain exports. Each script argument becomes one C argument, in order:
 *  - an Integer or a Real that is a variable (any Reference to one) arrives as a pointer to its value
 *    (int32_t*, double*), which the function may change; any other Integer or Real (a literal, the
 *    value of an expression) arrives as the value itself (int32_t, double);
 *  - a String arrives as char*: a code page 932 buffer of at least 4097 bytes holding the text, which
 *    the function may rewrite (the text up to its first zero byte becomes the String's);
 *  - other values pass nothing, and the arguments after them move up.
 * The int32_t result becomes an Integer. A fault inside the function ends the script's call with an
 * error that names the function.
 *
 * Everything else crosses as tables of function pointers, one pointer-sized word per entry. Every
 * entry takes the address of its own table first. Behind each table the host keeps its owner:
 *  - QVTObjectInterface ("QVT_OBJECT") and QVTContextInterface: the owner is the word two words before
 *    the table (a reserved word lies between);
 *  - the per-type tables ("QVT_INTEGER_INTERFACE" and the others): the owner is the word just before.
 * UTF-16 texts are zero-terminated.
 *
 * Interface names. GetInterface compares "QVT_OBJECT", "QVT_INTEGER_INTERFACE", "QVT_REAL_INTERFACE",
 * "QVT_STRING_INTERFACE" and "QVT_REFERENCE_INTERFACE" without regard to ASCII letter case, but
 * "QVT_ARRAY_INTERFACE" and "QVT_HASH_INTERFACE" exactly: each type answers as its own definition
 * says. Write every name exactly as it stands here and every host object answers it.
 *
 * Error texts are code page 932 texts, null for success. The texts a plug-in object's entries return
 * are copied by the host as the entry returns, so a literal, a static buffer or memory on the heap
 * all serve; the text need stay valid only until the entry returns.
 *
 * Faults. A fault (or an abort()) inside a plug-in's code never reaches the script machine: an entry of
 * a plug-in object then fails with a fixed text, a plain export with an error naming it. A fault
 * inside Attach, Detach or an object's Release is reported with the module's name on the debugger
 * output (HALVET_DEBUG_OUTPUT) and in the trace; a module whose Attach faulted is not used again (no
 * classes, no exports, no Detach).
 *
 * Plug-in objects (CreatePluginObject, the usual answer of QVTPluginInterface.CreateObject):
 *  - The host object behind the table is a bare header with no room for the plug-in. Keep the
 *    object's own data in the plug-in's memory, found by the table's address, which stays the same for
 *    the object's whole life. The words of unused belong to the host and stay 0.
 *  - Overwrite the entries the class implements; the others keep the defaults the host put there
 *    (they answer "undefined" for everything).
 *  - Release: keep the default entry (the value of t->Release before it is overwritten) and end an
 *    overridden Release by calling it with the same table. The overridden Release runs both when the
 *    plug-in releases the object and when the host destroys it (the owner word is then already 0); it
 *    frees the plug-in's data and chains, and the default entry deletes the host object unless the
 *    host is destroying it already. The table is invalid afterwards.
 *  - CallMemberFunction pushes exactly one result on the machine's stack when it succeeds (an Integer
 *    0 when there is nothing to answer), and nothing when it fails (it returns the error text).
 *
 * Ownership:
 *  - Objects a plug-in receives as arguments stay the host's unless an entry says otherwise.
 *  - A successful Move or Operate owns its source or operand: a plug-in object's entry that succeeds
 *    releases the object behind the table it was given (its Release entry) or keeps it.
 *  - Objects returned by Duplicate, PopObject, the Create entries and by the per-type entries that hand
 *    out a new or detached object belong to the caller, who ends them with their Release entry.
 *  - CallMemberFunction of a host object: the argument objects stay the plug-in's, except those that
 *    the method stores in a container (an Array's Insert, a Hash's element assignment): from then on
 *    the container owns them and the plug-in must not release them; their tables stay valid while the
 *    container keeps them.
 *  - Release of a host object's table deletes the object; a table whose owner word is 0 is being
 *    destroyed by the host, and Release then does nothing.
 *
 * Calling script code (QVTContextInterface.Call): the code at the address runs with copies of the
 * objects given (a Reference is copied as a new Reference to the same target; the objects stay the
 * caller's).
 *  - Made while the machine runs (from a member function, a plain export, an Attach that AddModule
 *    makes), the call is a nested run: the function returns to where the running script stands, its
 *    result is left on the machine's stack (take it with PopObject), the arguments of the running
 *    member call stay valid, and after an error (returned as the text) the stack is as it was. Pushing
 *    the return mark first, an Integer of minus GetInstructionPointer (the older way), works the same.
 *  - Made on a stopped machine (an Attach at start), it runs the function as the outermost call: its
 *    result becomes the machine's final result and is not pushed.
 *
 * Streams: without a file object every stream entry answers 0, except SetEndOfFile, which answers 1:
 * nothing was cut, and a cut that never happened is not reported as done.
 */
#ifndef HALVET_PLUGIN_H
#define HALVET_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
typedef char16_t QVTChar16;
extern "C" {
#else
#include <uchar.h>
typedef char16_t QVTChar16;
#endif

typedef struct QVTObjectInterface QVTObjectInterface;
typedef struct QVTContextInterface QVTContextInterface;
typedef struct QVTStreamInterface QVTStreamInterface;
typedef struct QVTPluginInterface QVTPluginInterface;

/* A stream over a file object: given to Save, Load and DumpObject, returned by OpenFile. */
struct QVTStreamInterface {
  /* Deletes the file object when owned, then frees the table. */
  void (*Release)(QVTStreamInterface* self);
  uint32_t (*Read)(QVTStreamInterface* self, void* destination, uint32_t count);
  uint32_t (*Write)(QVTStreamInterface* self, const void* source, uint32_t count);
  uint32_t (*GetLength)(QVTStreamInterface* self);
  /* origin: 0 start, 1 current, 2 end; the new position. */
  uint32_t (*Seek)(QVTStreamInterface* self, int32_t offset, uint32_t origin);
  uint32_t (*GetPointer)(QVTStreamInterface* self);
  /* 0 done, 1 failure (also without a file object: nothing was cut). */
  int32_t (*SetEndOfFile)(QVTStreamInterface* self);
  /* The system file descriptor when the file is a plain file on disk, else 0. */
  intptr_t (*GetFileHandle)(QVTStreamInterface* self);
  void* file;      /* the host's file object; null for none */
  uint8_t owned;   /* 1 when Release deletes the file object */
  uint8_t padding[7];
};

/* The table of every script object; made by the host, or filled by a plug-in for its own objects
 * (CreatePluginObject). Words the plug-in does not implement keep the defaults the host put there;
 * the words of unused stay 0. */
struct QVTObjectInterface {
  uintptr_t reserved;
  void (*Release)(QVTObjectInterface* self);
  void* (*GetInterface)(QVTObjectInterface* self, const QVTChar16* name);
  const QVTChar16* (*GetTypeName)(QVTObjectInterface* self);
  QVTObjectInterface* (*CastByTypeName)(QVTObjectInterface* self, const QVTChar16* typeName);
  QVTObjectInterface* (*Duplicate)(QVTObjectInterface* self);
  const char* (*Move)(QVTObjectInterface* self, QVTContextInterface* machine, QVTObjectInterface* source);
  const char* (*UnaryOperate)(QVTObjectInterface* self, QVTContextInterface* machine, int32_t code);
  const char* (*Operate)(QVTObjectInterface* self, QVTContextInterface* machine, int32_t code,
                         QVTObjectInterface* operand);
  const char* (*Compare)(QVTObjectInterface* self, QVTContextInterface* machine, int32_t* result,
                         int32_t code, QVTObjectInterface* operand);
  const char* (*GetElementIndex)(QVTObjectInterface* self, int32_t* index, QVTObjectInterface* key);
  QVTObjectInterface* (*GetElement)(QVTObjectInterface* self, int32_t index);
  /* Stores the object (the container takes it); the object now stored. */
  QVTObjectInterface* (*SetElement)(QVTObjectInterface* self, int32_t index, QVTObjectInterface* object);
  const char* (*GetMemberFunctionIndex)(QVTObjectInterface* self, QVTContextInterface* machine,
                                        int32_t* index, const QVTChar16* name);
  /* arguments[0] is the object the method is called on (or a Reference to it), the method's own
   * arguments follow. A method that succeeds pushes exactly one result on the machine's stack
   * (PopObject takes it); one that fails pushes nothing and returns its text. */
  const char* (*CallMemberFunction)(QVTObjectInterface* self, QVTContextInterface* machine, int32_t index,
                                    QVTObjectInterface** arguments, int32_t count);
  int32_t (*LinkChildren)(QVTObjectInterface* self);
  void (*DetachAllReference)(QVTObjectInterface* self, QVTContextInterface* machine);
  const char* (*CommitAllReference)(QVTObjectInterface* self, QVTContextInterface* machine);
  const char* (*Save)(QVTObjectInterface* self, QVTStreamInterface* stream, QVTContextInterface* machine);
  const char* (*Load)(QVTObjectInterface* self, QVTStreamInterface* stream, QVTContextInterface* machine);
  /* Writes a readable text of the value through the stream; a status (0, or a message text). */
  intptr_t (*DumpObject)(QVTObjectInterface* self, QVTStreamInterface* stream, int32_t indent,
                         QVTContextInterface* machine);
  uintptr_t unused[11];
};

/* The machine. Lock, Unlock, GetState, SetState, Suspend and Resume may be called from any thread;
 * the other entries only on the machine's thread, under Suspend or under Lock. */
struct QVTContextInterface {
  int32_t (*GetState)(QVTContextInterface* self); /* 0 stopped, 1 running, 2 pause requested */
  int32_t (*SetState)(QVTContextInterface* self, int32_t state);
  uint32_t (*GetInstructionPointer)(QVTContextInterface* self);
  void (*SetInstructionPointer)(QVTContextInterface* self, uint32_t value);
  int32_t (*Lock)(QVTContextInterface* self, uint32_t timeoutMs);    /* 0 taken, 4 not taken */
  int32_t (*Unlock)(QVTContextInterface* self);
  int32_t (*Suspend)(QVTContextInterface* self, uint32_t timeoutMs); /* 0 paused, 1 stopped, 4 time-out */
  int32_t (*Resume)(QVTContextInterface* self);
  /* Runs the code at the address with copies of the objects (which stay the caller's); while the
   * machine runs, as a nested run that leaves the function's result on the stack (see above). */
  const char* (*Call)(QVTContextInterface* self, uint32_t address, QVTObjectInterface** objects, int32_t count);
  /* The stack takes the object; null, or a text when the stack cannot grow (the object is then gone). */
  const char* (*PushObject)(QVTContextInterface* self, QVTObjectInterface* object);
  /* The caller takes the object; null when there is none. */
  QVTObjectInterface* (*PopObject)(QVTContextInterface* self);
  /* A stream owning the file, or null. flags: 1 create, 2 read, 4 write, 0x10 share read, 0x20 share write. */
  QVTStreamInterface* (*OpenFile)(QVTContextInterface* self, const QVTChar16* name, uint32_t flags);
  const char* (*SaveContext)(QVTContextInterface* self, QVTStreamInterface* stream);
  const char* (*LoadContext)(QVTContextInterface* self, QVTStreamInterface* stream);
  /* One object record; a null object writes the byte 255. */
  const char* (*SaveObject)(QVTContextInterface* self, QVTStreamInterface* stream, QVTObjectInterface* object);
  /* On success the slot receives the new object (the caller's) or null. */
  const char* (*LoadObject)(QVTContextInterface* self, QVTStreamInterface* stream, QVTObjectInterface** slot);
  /* By type code (1 Reference, 2 Array, 3 Hash, 4 Integer, 5 Real, 6 String, 0 by name); *constructor
   * (when given) gets the structure constructor's address or 0xFFFFFFFF. */
  QVTObjectInterface* (*CreateObject)(QVTContextInterface* self, int32_t type, const QVTChar16* typeName,
                                      int32_t* constructor);
  /* Objects the machine keeps owning. */
  QVTObjectInterface* (*GetStackObject)(QVTContextInterface* self);
  QVTObjectInterface* (*GetGlobalObject)(QVTContextInterface* self);
  QVTObjectInterface* (*GetDataObject)(QVTContextInterface* self);
  /* New objects, the caller's. */
  QVTObjectInterface* (*CreateReference)(QVTContextInterface* self, QVTObjectInterface* target);
  QVTObjectInterface* (*CreateInteger)(QVTContextInterface* self, int32_t value);
  QVTObjectInterface* (*CreateReal)(QVTContextInterface* self, double value);
  QVTObjectInterface* (*CreateString)(QVTContextInterface* self, const QVTChar16* text);
  /* An object whose table the plug-in fills (the defaults answer "undefined" for everything). */
  QVTObjectInterface* (*CreatePluginObject)(QVTContextInterface* self);
  void (*CreateSoundServer)(QVTContextInterface* self);
  void (*CreateDrawImage)(QVTContextInterface* self);
};

/* What "QVT_PLUGIN_ENTRYPOINT" returns. All three entries must be there. */
struct QVTPluginInterface {
  uintptr_t reserved;
  void (*Attach)(QVTPluginInterface* self, QVTContextInterface* machine);
  void (*Detach)(QVTPluginInterface* self, QVTContextInterface* machine);
  /* An object of a class the plug-in provides (the caller's), or null to let others try. */
  QVTObjectInterface* (*CreateObject)(QVTPluginInterface* self, QVTContextInterface* machine,
                                      const QVTChar16* className);
};

typedef QVTPluginInterface* (*QVTPluginEntryPoint)(void);

/* ---- per-type tables, from GetInterface; the owner is the word just before the table ---- */

typedef struct QVTIntegerInterface { /* "QVT_INTEGER_INTERFACE" */
  int32_t (*Get)(struct QVTIntegerInterface* self);
  void (*Set)(struct QVTIntegerInterface* self, int32_t value);
} QVTIntegerInterface;

typedef struct QVTRealInterface { /* "QVT_REAL_INTERFACE" */
  double (*Get)(struct QVTRealInterface* self);
  void (*Set)(struct QVTRealInterface* self, double value);
} QVTRealInterface;

typedef struct QVTStringInterface { /* "QVT_STRING_INTERFACE" */
  const QVTChar16* (*GetText)(struct QVTStringInterface* self);
  /* A writable buffer of at least count units plus a terminator; then ReleaseBuffer with the length. */
  QVTChar16* (*GetBuffer)(struct QVTStringInterface* self, int32_t count);
  void (*ReleaseBuffer)(struct QVTStringInterface* self, int32_t length);
} QVTStringInterface;

typedef struct QVTReferenceInterface { /* "QVT_REFERENCE_INTERFACE" */
  /* The object finally denoted (still the host's), null when unbound. */
  QVTObjectInterface* (*GetObject)(struct QVTReferenceInterface* self);
  /* Binds the reference to the object (null unbinds). */
  void (*SetReference)(struct QVTReferenceInterface* self, QVTObjectInterface* object,
                       QVTContextInterface* machine);
} QVTReferenceInterface;

typedef struct QVTArrayInterface { /* "QVT_ARRAY_INTERFACE": Array, the stack, global spaces */
  uint32_t (*GetLength)(struct QVTArrayInterface* self);
  int32_t (*IsEmpty)(struct QVTArrayInterface* self, int32_t index);
  void (*Swap)(struct QVTArrayInterface* self, int32_t first, int32_t second);
  /* The array takes the object. */
  void (*Insert)(struct QVTArrayInterface* self, int32_t index, QVTObjectInterface* object);
  void (*Remove)(struct QVTArrayInterface* self, int32_t index, int32_t count);
  /* The element taken out of the array (now the caller's), null for none. */
  QVTObjectInterface* (*Detach)(struct QVTArrayInterface* self, int32_t index);
} QVTArrayInterface;

typedef struct QVTHashInterface { /* "QVT_HASH_INTERFACE": Hash and structures */
  uint32_t (*GetLength)(struct QVTHashInterface* self);
  /* The member (still the hash's), null for none. */
  QVTObjectInterface* (*GetElement)(struct QVTHashInterface* self, const QVTChar16* tag);
  /* A new String holding the tag at that position (the caller's). */
  QVTObjectInterface* (*GetTagName)(struct QVTHashInterface* self, int32_t position);
  void (*Remove)(struct QVTHashInterface* self, const QVTChar16* tag);
  void (*RemoveAll)(struct QVTHashInterface* self);
  /* The hash takes the object. */
  void (*SetDefaultElement)(struct QVTHashInterface* self, QVTObjectInterface* object);
} QVTHashInterface;

/* "QVT_FILE_INTERFACE": the script File. Results named QVTFileResult are pointer-sized: 0 done, 1
 * failed (no file, a missing open flag, no save data at the position), else the address of a code page
 * 932 failure text. Objects handed out by LoadContextTitle and LoadObject are the plug-in's (release
 * them with their Release entry); the stream of GetStream does not own the file and must be released
 * before the File is closed or opened again. */
typedef uintptr_t QVTFileResult;
typedef struct QVTFileInterface {
  /* 0 opened, 1 failed; with a machine its environment's file opener is asked first. */
  int32_t (*Open)(struct QVTFileInterface* self, const QVTChar16* name, uint32_t mode, QVTContextInterface* machine);
  int32_t (*Close)(struct QVTFileInterface* self);
  int32_t (*SetCharacterEncoding)(struct QVTFileInterface* self, const char* name);
  /* "shift_jis", "utf-8", "iso-2022-jp", "euc-jp", or null for raw UTF-16. */
  const char* (*GetCharacterEncoding)(struct QVTFileInterface* self);
  uint32_t (*GetLength)(struct QVTFileInterface* self);
  uint32_t (*GetPosition)(struct QVTFileInterface* self);
  uint32_t (*Seek)(struct QVTFileInterface* self, int32_t offset, int32_t origin);
  /* 1 when closed or at the end, else 0. */
  int32_t (*IsEndOfFile)(struct QVTFileInterface* self);
  void (*SetEndOfFile)(struct QVTFileInterface* self);
  QVTFileResult (*ReadText)(struct QVTFileInterface* self, QVTObjectInterface* target);
  int32_t (*WriteText)(struct QVTFileInterface* self, QVTObjectInterface* source);
  int32_t (*Read)(struct QVTFileInterface* self, QVTObjectInterface* target, int32_t size);
  int32_t (*Write)(struct QVTFileInterface* self, QVTObjectInterface* source, int32_t size);
  /* *object gets the loaded object's table, or null for a title saved without one. */
  QVTFileResult (*LoadContextTitle)(struct QVTFileInterface* self, QVTObjectInterface** object,
                                    QVTContextInterface* machine);
  QVTFileResult (*LoadObject)(struct QVTFileInterface* self, QVTObjectInterface** object,
                              QVTContextInterface* machine);
  /* Closes the File and restores the machine; the File may be gone afterwards. */
  QVTFileResult (*LoadContext)(struct QVTFileInterface* self, QVTContextInterface* machine);
  int32_t (*SaveThumbnailImage)(struct QVTFileInterface* self, QVTObjectInterface* sprite, int32_t width,
                                int32_t height);
  QVTFileResult (*SaveObject)(struct QVTFileInterface* self, QVTObjectInterface* object,
                              QVTObjectInterface* title, QVTContextInterface* machine);
  QVTFileResult (*SaveContext)(struct QVTFileInterface* self, QVTObjectInterface* title,
                               QVTContextInterface* machine);
  int32_t (*DumpObject)(struct QVTFileInterface* self, QVTObjectInterface* object, QVTContextInterface* machine);
  int32_t (*DumpContext)(struct QVTFileInterface* self, QVTContextInterface* machine);
  /* A new stream over the open file (null when closed). */
  QVTStreamInterface* (*GetStream)(struct QVTFileInterface* self);
} QVTFileInterface;

/* "QVT_SPRITE_INTERFACE" (ASCII case ignored): a script Sprite (a Window too). The word before the
 * table is the Sprite. Images are the host's ImageBuffer records, handles pointer-sized; rectangles are
 * four int32_t (left, top, right, bottom, inclusive), points two int32_t, the screen position three
 * floats, the drawing parameters the 56-byte block of fourteen 4-byte fields (flags, destination x, y,
 * rotation centre x, y, horizontal and vertical unit, angle and crossing angle in degrees, dim and
 * light colour, transparency 0..256, z order, colour parameter). Results 0 / 1 are C booleans. No
 * entry takes the display lock: a plug-in that changes a sprite shown by a display holds that
 * display's lock (QVTWindowInterface.Lock) around its calls. */
typedef struct QVTSpriteInterface {
  void* (*GetImage)(struct QVTSpriteInterface* self);
  void* (*GetWindowHandle)(struct QVTSpriteInterface* self);
  /* A Resource's animation, else a Sprite's own image (not owned), else no image. */
  int32_t (*AttachObjectImage)(struct QVTSpriteInterface* self, QVTObjectInterface* object);
  int32_t (*CopyImage)(struct QVTSpriteInterface* self, const void* image, const int32_t* rectangle);
  /* 1 created, 0 failed; 8 bits for format 2, else 32; sides 1..16384. */
  int32_t (*CreateImage)(struct QVTSpriteInterface* self, int32_t format, int32_t width, int32_t height);
  int32_t (*Release)(struct QVTSpriteInterface* self);
  void (*SetBackColor)(struct QVTSpriteInterface* self, uint32_t color, int32_t fill);
  int32_t (*EnableDynamicMode)(struct QVTSpriteInterface* self, int32_t flag);
  void* (*GetDepthBuffer)(struct QVTSpriteInterface* self);
  int32_t (*CreateDepthBuffer)(struct QVTSpriteInterface* self);
  int32_t (*DeleteDepthBuffer)(struct QVTSpriteInterface* self);
  /* The sprite's own three floats, live. */
  float* (*GetScreenPosition)(struct QVTSpriteInterface* self);
  void (*SetScreenPosition)(struct QVTSpriteInterface* self, const float* position);
  uint32_t (*GetDrawFunctionFlags)(struct QVTSpriteInterface* self);
  uint32_t (*GetRenderFunctionFlags)(struct QVTSpriteInterface* self);
  void (*SetDrawFunctionFlags)(struct QVTSpriteInterface* self, uint32_t flags);
  void (*SetRenderFunctionFlags)(struct QVTSpriteInterface* self, uint32_t flags);
  /* The parent Sprite's "QVT_OBJECT" table, or null. */
  QVTObjectInterface* (*GetParent)(struct QVTSpriteInterface* self);
  int32_t (*IsVisible)(struct QVTSpriteInterface* self);
  int32_t (*Show)(struct QVTSpriteInterface* self, int32_t show);
  void (*GetRectangle)(struct QVTSpriteInterface* self, int32_t* rectangle);
  void (*GetPosition)(struct QVTSpriteInterface* self, int32_t* point);
  int32_t (*MovePosition)(struct QVTSpriteInterface* self, int32_t x, int32_t y);
  int32_t (*GetTransparency)(struct QVTSpriteInterface* self);
  void (*SetTransparency)(struct QVTSpriteInterface* self, int32_t transparency);
  int32_t (*GetDrawingParameters)(struct QVTSpriteInterface* self, void* block);
  int32_t (*SetDrawingParameters)(struct QVTSpriteInterface* self, const void* block);
  /* The rectangle is copied first (null: the whole image). */
  int32_t (*Refresh)(struct QVTSpriteInterface* self, const int32_t* rectangle);
  int32_t (*Flush)(struct QVTSpriteInterface* self);
  int32_t (*GetPriority)(struct QVTSpriteInterface* self);
  void (*SetPriority)(struct QVTSpriteInterface* self, int32_t priority);
  int32_t (*AddChild)(struct QVTSpriteInterface* self, int32_t priority, struct QVTSpriteInterface* child);
  /* 0 removed, 1 not a child. */
  int32_t (*RemoveChild)(struct QVTSpriteInterface* self, struct QVTSpriteInterface* child);
  int32_t (*RemoveAllChildren)(struct QVTSpriteInterface* self);
  /* The new process-wide word: set | (old & ~clear). */
  int32_t (*ModifyAnimationFlags)(struct QVTSpriteInterface* self, int32_t set, int32_t clear);
  int32_t (*BeginAnimation)(struct QVTSpriteInterface* self, int32_t repeat, int32_t position, int32_t duration);
  int32_t (*EndAnimation)(struct QVTSpriteInterface* self);
  int32_t (*IsDuringAnimation)(struct QVTSpriteInterface* self);
  int32_t (*SetMaskImage)(struct QVTSpriteInterface* self, void* image, int32_t factor);
  int32_t (*GetBlendDegree)(struct QVTSpriteInterface* self);
  int32_t (*SetBlendDegree)(struct QVTSpriteInterface* self, int32_t degree);
  int32_t (*SetBlendingEnvelope)(struct QVTSpriteInterface* self, int32_t target);
  /* Each array null or 32 bytes: four (x, y) floats, four double angles, four (horizontal, vertical). */
  int32_t (*SetBezierCurves)(struct QVTSpriteInterface* self, const float* positions, const double* angles,
                             const float* scales);
  int32_t (*BeginActivation)(struct QVTSpriteInterface* self, int32_t duration, int32_t mode);
  int32_t (*FlushActivation)(struct QVTSpriteInterface* self);
  int32_t (*CancelActivation)(struct QVTSpriteInterface* self);
  int32_t (*IsActivation)(struct QVTSpriteInterface* self);
} QVTSpriteInterface;

/* "QVT_WINDOW_INTERFACE": a script Window's display. The word before the table is the Window. Handles,
 * functions and arguments of RunOnDisplayThread are pointer-sized. */
typedef intptr_t (*QVTDisplayThreadFunction)(intptr_t argument);
typedef struct QVTWindowCommand {
  QVTObjectInterface* shortId; /* a String, or null */
  QVTObjectInterface* fullId;  /* a String, or null */
  int32_t notification;
  int32_t parameter;
} QVTWindowCommand;
typedef struct QVTWindowInterface {
  void* (*GetWindowHandle)(struct QVTWindowInterface* self);
  int32_t (*CreateDisplay)(struct QVTWindowInterface* self, const char* caption, int32_t cooperationLevel,
                           int32_t width, int32_t height, int32_t depth, int32_t frequency);
  void (*CloseDisplay)(struct QVTWindowInterface* self);
  int32_t (*GetOptionalFuncFlag)(struct QVTWindowInterface* self);
  void (*SetOptionalFuncFlag)(struct QVTWindowInterface* self, int32_t flags);
  int32_t (*ChangeCooperationLevel)(struct QVTWindowInterface* self, int32_t level);
  int32_t (*ChangeDisplaySize)(struct QVTWindowInterface* self, int32_t width, int32_t height, int32_t depth,
                               int32_t frequency);
  void (*GetDisplaySize)(struct QVTWindowInterface* self, int32_t* size);
  void (*UpdateWindow)(struct QVTWindowInterface* self);
  int32_t (*IsWindowActive)(struct QVTWindowInterface* self);
  void (*EnableCommandQueue)(struct QVTWindowInterface* self, int32_t flag);
  void (*FlushCommandQueue)(struct QVTWindowInterface* self, int32_t flag);
  int32_t (*GetCommand)(struct QVTWindowInterface* self, QVTWindowCommand* command, int32_t milliseconds,
                        int32_t remove);
  void (*QueueCommand)(struct QVTWindowInterface* self, const QVTChar16* path, int32_t notification,
                       int32_t parameter);
  void (*CallMouseMove)(struct QVTWindowInterface* self);
  int32_t (*Lock)(struct QVTWindowInterface* self, int32_t milliseconds);
  void (*Unlock)(struct QVTWindowInterface* self);
  int32_t (*SyncTimePaint)(struct QVTWindowInterface* self, int32_t milliseconds);
  void (*AsyncTimePaint)(struct QVTWindowInterface* self);
  void (*ShowCursor)(struct QVTWindowInterface* self, int32_t flag);
  int32_t (*IsShowCursor)(struct QVTWindowInterface* self);
  int32_t (*RunOnDisplayThread)(struct QVTWindowInterface* self, QVTDisplayThreadFunction function,
                                intptr_t argument, intptr_t* result, int32_t post);
} QVTWindowInterface;

/* "QVT_INPUT_FILTER_INTERFACE" (ASCII case ignored): a script InputFilter. The word before the table
 * is the InputFilter. */
typedef struct QVTInputFilterInterface {
  int32_t (*LoadInputFilter)(struct QVTInputFilterInterface* self, const QVTChar16* name,
                             QVTContextInterface* machine);
  int32_t (*DeleteInputFilter)(struct QVTInputFilterInterface* self);
  int32_t (*OpenFilter)(struct QVTInputFilterInterface* self, int32_t mode, QVTObjectInterface* window);
  int32_t (*CloseFilter)(struct QVTInputFilterInterface* self);
  /* event: device type, device number, key. */
  int32_t (*GetInputEvent)(struct QVTInputFilterInterface* self, int32_t* event, int32_t milliseconds);
  int32_t (*FlushInputQueue)(struct QVTInputFilterInterface* self, int32_t limit);
  int32_t (*GetCapturedJoyStick)(struct QVTInputFilterInterface* self);
  int32_t (*GetStickPosition)(struct QVTInputFilterInterface* self, float* position, int32_t number);
  int32_t (*IsJoyButtonPushing)(struct QVTInputFilterInterface* self, int32_t number, int32_t key);
  int32_t (*GetJoyButtonPushed)(struct QVTInputFilterInterface* self, int32_t number, int32_t key);
  int32_t (*FlushJoyButtonPushed)(struct QVTInputFilterInterface* self, int32_t number);
  void (*GetCursorPos)(struct QVTInputFilterInterface* self, int32_t* point);
  int32_t (*MoveCursorPos)(struct QVTInputFilterInterface* self, int32_t x, int32_t y);
} QVTInputFilterInterface;

/* The owner words behind a table. */
static inline void* QVTObjectOwner(const void* table) { return ((void* const*)table)[-2]; }
static inline void* QVTTypeTableOwner(const void* table) { return ((void* const*)table)[-1]; }

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define QVT_PLUGIN_ASSERT(cond, text) static_assert(cond, text)
#else
#define QVT_PLUGIN_ASSERT(cond, text) _Static_assert(cond, text)
#endif
QVT_PLUGIN_ASSERT(sizeof(void*) == 8, "the plug-in interface is LP64");
QVT_PLUGIN_ASSERT(offsetof(QVTStreamInterface, SetEndOfFile) == 48, "stream table layout");
QVT_PLUGIN_ASSERT(offsetof(QVTStreamInterface, file) == 64, "stream table layout");
QVT_PLUGIN_ASSERT(offsetof(QVTStreamInterface, owned) == 72, "stream table layout");
QVT_PLUGIN_ASSERT(sizeof(QVTStreamInterface) == 80, "stream table layout");
QVT_PLUGIN_ASSERT(offsetof(QVTObjectInterface, Release) == 8, "object table layout");
QVT_PLUGIN_ASSERT(offsetof(QVTObjectInterface, Move) == 48, "object table layout");
QVT_PLUGIN_ASSERT(offsetof(QVTObjectInterface, CallMemberFunction) == 112, "object table layout");
QVT_PLUGIN_ASSERT(offsetof(QVTObjectInterface, DumpObject) == 160, "object table layout");
QVT_PLUGIN_ASSERT(sizeof(QVTObjectInterface) == 256, "object table layout");
QVT_PLUGIN_ASSERT(offsetof(QVTContextInterface, Call) == 64, "machine table layout");
QVT_PLUGIN_ASSERT(offsetof(QVTContextInterface, CreateObject) == 128, "machine table layout");
QVT_PLUGIN_ASSERT(offsetof(QVTContextInterface, CreateDrawImage) == 208, "machine table layout");
QVT_PLUGIN_ASSERT(sizeof(QVTContextInterface) == 216, "machine table layout");
QVT_PLUGIN_ASSERT(offsetof(QVTPluginInterface, CreateObject) == 24, "plug-in table layout");
QVT_PLUGIN_ASSERT(sizeof(QVTArrayInterface) == 48 && sizeof(QVTHashInterface) == 48, "per-type tables");
QVT_PLUGIN_ASSERT(sizeof(QVTStringInterface) == 24 && sizeof(QVTReferenceInterface) == 16, "per-type tables");
QVT_PLUGIN_ASSERT(sizeof(QVTFileInterface) == 22 * 8, "file table layout");
QVT_PLUGIN_ASSERT(sizeof(QVTWindowInterface) == 22 * sizeof(void*), "window table layout");
QVT_PLUGIN_ASSERT(sizeof(QVTSpriteInterface) == 47 * sizeof(void*), "sprite table layout");
QVT_PLUGIN_ASSERT(sizeof(QVTInputFilterInterface) == 13 * sizeof(void*), "input filter table layout");
#undef QVT_PLUGIN_ASSERT

#endif /* HALVET_PLUGIN_H */
