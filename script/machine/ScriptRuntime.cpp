/*
 * Sets up and takes down what the scripts of a process share: a mutex, a heap, the sound mixer,
 * the image presenter and the list of playing resources. Initialize and Release are counted, and
 * only the first and the last matching call do the work. The mixer and presenter are created on
 * demand between them and ended by the last Release, before the heap goes. Text buffers and other
 * script memory come from the shared heap, so they must be returned before then.
 */
#include "script/machine/ScriptRuntime.h"

#include <atomic>

#include "base/GlobalAllocator.h"
#include "base/PtrArray.h"
#include "media/loader/GdiPlusBridge.h"
#include "media/sound/WaveMixingServer.h"
#include "platform/Debug.h"
#include "platform/Fault.h"
#include "platform/Handle.h"
#include "platform/Sync.h"
#include "script/machine/MethodNames.h"
#include "script/machine/PluginFaces.h"
#include "script/machine/SystemFunctions.h"

namespace {

std::atomic<int32_t> startCount{0};
platform::Handle scriptMutex = nullptr;
UVOHeapHandle scriptHeap = nullptr;
EPtrArray* playingResources = nullptr;
OYRDrawImage* drawImage = nullptr;
void (*drawImageDestroy)(OYRDrawImage*) = nullptr;  // the hook that ends drawImage
std::atomic<const EPresenterHooks*> presenterHooks{nullptr};
std::atomic<OYRDrawImage*> moviePresenter{nullptr};
std::atomic<EWaveMixingServer*> soundMixer{nullptr};
// Starts out as the same mixer as soundMixer but can be redirected; Release deletes only the one
// in soundMixer.
std::atomic<EWaveMixingServer*> resourceMixer{nullptr};

constexpr int32_t kLeakDumpLines = 256;

}  // namespace

void EQuorvelScript::Initialize(uint32_t heapFlags) {
  // fetch_add gives the count before the call, so only the step from 0 to 1 goes on.
  if (startCount.fetch_add(1) + 1 != 1) return;
  InitializeMediaLoader(0);
  scriptMutex = platform::CreateMutex(false);
  scriptHeap = uvoHeapCreate(0, 0, heapFlags, nullptr);
  playingResources = new EPtrArray;
  BuildMethodNameTables();
  InstallSystemFunctions();
  InstallPluginLayer();
}

void EQuorvelScript::Release() {
  if (startCount.fetch_sub(1) - 1 != 0) return;
  ReleaseMethodNameTables();
  delete playingResources;
  playingResources = nullptr;
  platform::CloseHandle(scriptMutex);
  scriptMutex = nullptr;
  UVOHeapHandle heap = scriptHeap;
  EWaveMixingServer* mixer = soundMixer.load();
  // A fault while ending the mixer, presenter or heap is caught here, so the rest of Release still
  // runs.
  bool clean = platform::Guarded([heap, mixer] {
    if (mixer != nullptr) {
      // Withdrawn before the mixer is deleted, so that GetResourceSoundServer no longer hands it
      // out.
      resourceMixer.store(nullptr);
      mixer->Close();
      delete mixer;
    }
    if (drawImage != nullptr) {
      SetMoviePresenter(nullptr);
      drawImageDestroy(drawImage);
      drawImage = nullptr;
    }
    // Must precede the destruction, while the blocks still allocated can be listed.
    uvoHeapDump(heap, kLeakDumpLines);
    uvoHeapDestroy(heap);
  });
  if (!clean) platform::OutputDebugString("EQuorvelScript::Release 内で例外エラーが発生しました。\n");
  // Set again outside the guard, because a fault may have cut the block short before it got there.
  drawImage = nullptr;
  soundMixer.store(nullptr);
  scriptHeap = nullptr;
  CloseMediaLoader();
}

// An existing mixer is kept and the new settings are ignored. A new one is published only after
// Open succeeds, which it reports with null.
void CreateSoundServer(int32_t bufferMs, int32_t timerMs, int32_t rate, int32_t channels, int32_t bits) {
  if (soundMixer.load() != nullptr) return;
  auto* mixer = new EWaveMixingServer;
  if (mixer == nullptr) return;
  if (mixer->Open(uint32_t(bufferMs), uint32_t(timerMs), uint32_t(rate), uint32_t(channels), uint32_t(bits)) != nullptr) {
    delete mixer;
    return;
  }
  soundMixer.store(mixer);
  resourceMixer.store(mixer);
}

EWaveMixingServer* GetSoundServer() { return soundMixer.load(); }
void SetResourceSoundServer(EWaveMixingServer* mixer) { resourceMixer.store(mixer); }
EWaveMixingServer* GetResourceSoundServer() { return resourceMixer.load(); }

UVOHeapHandle GetScriptHeap() { return scriptHeap; }

void* ScriptHeapAllocate(size_t size) { return HeapObjectAllocate(scriptHeap, size); }
void* ScriptHeapReallocate(void* memory, size_t size) { return HeapObjectReallocate(scriptHeap, memory, size); }
void ScriptHeapFree(void* memory) {
  if (memory != nullptr) HeapObjectFree(scriptHeap, memory);
}
void ScriptHeapRelease(void* memory) {
  if (memory != nullptr) HeapObjectFree(scriptHeap, memory);
}
void ScriptHeapReleaseMany(void* const* memory, uint32_t count) { HeapObjectFreeMany(scriptHeap, memory, count); }

// Capacity counts units without the terminator: 10 needs 22 bytes. When it returns false, buffer,
// length and capacity are unchanged. The largest value is refused because adding 1 would wrap to 0
// in a 32-bit size_t.
bool ScriptHeapResizeText(char16_t*& buffer, uint32_t& length, uint32_t& capacity, uint32_t newCapacity) {
  if (newCapacity == 0xFFFFFFFFu) return false;
  const size_t bytes = (size_t(newCapacity) + 1) * sizeof(char16_t);
  if (buffer != nullptr) {
    auto* grown = static_cast<char16_t*>(ScriptHeapReallocate(buffer, bytes));
    if (grown == nullptr) return false;
    buffer = grown;
    if (length > newCapacity) {
      // Shrinking cuts the text: length 8 with a new capacity of 5 leaves 5 units and the
      // terminator at index 5.
      length = newCapacity;
      buffer[length] = 0;
    }
  } else {
    auto* fresh = static_cast<char16_t*>(ScriptHeapAllocate(bytes));
    if (fresh == nullptr) return false;
    fresh[0] = 0;
    buffer = fresh;
    length = 0;
  }
  capacity = newCapacity;
  return true;
}

void ScriptHeapFreeText(char16_t*& buffer, uint32_t& length, uint32_t& capacity) {
  ScriptHeapFree(buffer);
  buffer = nullptr;
  length = 0;
  capacity = 0;
}

// Gives 0 when the mutex is held, 4 on timeout and 1 without a mutex or on failure. An abandoned
// mutex counts as held, since that wait also grants ownership; each 0 needs a ReleaseScriptMutex
// from the same thread.
int32_t WaitScriptMutex(uint32_t timeoutMs) {
  if (scriptMutex == nullptr) return 1;
  uint32_t result = platform::WaitForSingleObject(scriptMutex, timeoutMs);
  if (result == platform::WAIT_OBJECT_0 || result == platform::WAIT_ABANDONED_0) return 0;
  if (result == platform::WAIT_TIMEOUT) return 4;
  return 1;
}

void ReleaseScriptMutex() {
  if (scriptMutex != nullptr) platform::ReleaseMutex(scriptMutex);
}

EPtrArray* GetPlayingResourceList() { return playingResources; }

// Keeps the pointer, not a copy, so the hooks must outlive their use by CreateDrawImage.
void SetPresenterHooks(const EPresenterHooks* hooks) { presenterHooks.store(hooks, std::memory_order_release); }

void CreateDrawImage() {
  if (drawImage != nullptr) return;
  const EPresenterHooks* hooks = presenterHooks.load(std::memory_order_acquire);
  if (hooks == nullptr || hooks->create == nullptr || hooks->destroy == nullptr) return;
  OYRDrawImage* presenter = hooks->create();
  if (presenter == nullptr) return;
  drawImage = presenter;
  // Kept with the presenter, so that it is ended by the hook set that created it even if other
  // hooks are registered later.
  drawImageDestroy = hooks->destroy;
  SetMoviePresenter(presenter);
}

OYRDrawImage* GetDrawImage() { return drawImage; }
// The release store pairs with the acquire load in GetMoviePresenter: a thread that sees the
// pointer also sees the presenter as set up before it was published.
void SetMoviePresenter(OYRDrawImage* presenter) { moviePresenter.store(presenter, std::memory_order_release); }
OYRDrawImage* GetMoviePresenter() { return moviePresenter.load(std::memory_order_acquire); }
