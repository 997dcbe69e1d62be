// Process-wide state of the script runtime: the script heap on which every script object, its strings
// and its arrays live, the script mutex, the playing-resource list and the method-name tables of the
// script classes. EQuorvelScript::Initialize and EQuorvelScript::Release are counted, so nested pairs
// are harmless: only the outermost pair builds and tears down.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/Heap.h"

class EPtrArray;
class EWaveMixingServer;
class OYRDrawImage;

class EQuorvelScript {
 public:
  // heapFlags go to the script heap (UVO_HEAP_NO_LOCK and the like).
  static void Initialize(uint32_t heapFlags);
  static void Release();
};

// The script heap; null outside an Initialize/Release pair.
UVOHeapHandle GetScriptHeap();

// Memory on the script heap (flags 0); the allocations of every script object and buffer.
void* ScriptHeapAllocate(size_t size);
void* ScriptHeapReallocate(void* memory, size_t size);
void ScriptHeapFree(void* memory);
// A text buffer on the script heap, for the strings that keep their units there: capacity + 1 units,
// the contents kept as far as they fit (a fresh buffer is empty); false, nothing changed, when the
// memory cannot be had. Free gives the buffer back and leaves the text empty without one.
bool ScriptHeapResizeText(char16_t*& buffer, uint32_t& length, uint32_t& capacity, uint32_t newCapacity);
void ScriptHeapFreeText(char16_t*& buffer, uint32_t& length, uint32_t& capacity);
// The release used when a constructor of a script object fails inside a new-expression.
void ScriptHeapRelease(void* memory);
// ScriptHeapRelease of each of count blocks in turn.
void ScriptHeapReleaseMany(void* const* memory, uint32_t count);

// 0 taken (also when the previous owner ended without releasing it), 4 time-out, 1 any other failure
// (no runtime started, for one).
int32_t WaitScriptMutex(uint32_t timeoutMs);
void ReleaseScriptMutex();

// The non-owning list of playing sound resources, guarded by the script mutex; null outside the runtime.
EPtrArray* GetPlayingResourceList();

// The process-wide presenter: made and initialised once by CreateDrawImage (at start-up, or for a
// plug-in), closed and deleted by the runtime's release. The movie player reaches it through the movie
// presenter pointer. Null while there is none.
//
// The presenter belongs to the library that shows images, above the machine: the application fills
// these hooks (create: a new initialised presenter or null; destroy: its close and delete). While none
// are set, CreateDrawImage makes nothing.
struct EPresenterHooks {
  OYRDrawImage* (*create)();
  void (*destroy)(OYRDrawImage* presenter);
};
// The table must outlive its use; null clears it. A presenter already made keeps the destroy it was made with.
void SetPresenterHooks(const EPresenterHooks* hooks);
void CreateDrawImage();
OYRDrawImage* GetDrawImage();
void SetMoviePresenter(OYRDrawImage* presenter);
OYRDrawImage* GetMoviePresenter();
// The process-wide sound mixer: made and opened (buffer ms, timer ms, rate, channels, bits) by the
// first call that finds none; when it cannot open, none is kept. Closed and deleted by the runtime's
// release. Null while there is none.
void CreateSoundServer(int32_t bufferMs, int32_t timerMs, int32_t rate, int32_t channels, int32_t bits);
EWaveMixingServer* GetSoundServer();
// The mixer as the script class Resource sees it.
void SetResourceSoundServer(EWaveMixingServer* mixer);
EWaveMixingServer* GetResourceSoundServer();
