// Threads: creation with a ready queue, suspension at start, ends that signal the handle and abandon
// owned mutexes, and the records of threads that the platform did not start.
#include "platform/Thread.h"

#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "platform/Fault.h"
#include "platform/detail/Kernel.h"

namespace platform {

namespace detail {

namespace {

thread_local ThreadObject* t_current = nullptr;

// Ends the record of a thread that the platform did not start when that thread exits.
struct ForeignThreadEnd {
  ThreadObject* thread = nullptr;
  ~ForeignThreadEnd();
};
thread_local ForeignThreadEnd t_foreignEnd;

// Ends the record of a thread the platform started. Made first in the thread, it is destroyed after
// every other thread-local object of the thread, so that a wait on the handle returns only once their
// destructors (a heap's per-thread cache handing its blocks back, say) are done.
struct PlatformThreadEnd {
  ThreadObject* thread = nullptr;
  uint32_t exitCode = 0;
  ~PlatformThreadEnd();
};
thread_local PlatformThreadEnd t_platformEnd;

ThreadId g_nextThreadId = 1;  // kernel lock

ThreadId NewThreadId() {
  auto& threads = LiveThreads();
  for (;;) {
    ThreadId id = g_nextThreadId++;
    if (id != 0 && threads.find(id) == threads.end()) return id;
  }
}

// The thread has ended: its handle is signalled, the mutexes it still owns are abandoned, its queue
// goes (posting to it fails from now on). Kernel lock held.
void EndThread(ThreadObject* thread, uint32_t exitCode) {
  thread->exitCode = exitCode;
  thread->ended = true;
  for (MutexObject* mutex : thread->ownedMutexes) mutex->Abandon();
  thread->ownedMutexes.clear();
  thread->queue.reset();
  LiveThreads().erase(thread->id);
  NotifyAll();
  Release(thread);  // the reference the running thread held
}

ForeignThreadEnd::~ForeignThreadEnd() {
  if (thread == nullptr) return;
  KernelGuard guard;
  t_current = nullptr;
  EndThread(thread, 0);
}

PlatformThreadEnd::~PlatformThreadEnd() {
  if (thread == nullptr) return;
  KernelGuard guard;
  t_current = nullptr;
  EndThread(thread, exitCode);
}

struct StartBlock {
  ThreadObject* thread;
  ThreadProc proc;
  void* parameter;
};

void* ThreadMain(void* argument) {
  StartBlock start = *static_cast<StartBlock*>(argument);
  delete static_cast<StartBlock*>(argument);
  t_platformEnd.thread = start.thread;
  t_current = start.thread;
  PrepareThreadForFaults();
  {
    KernelGuard guard;
    while (start.thread->suspendCount > 0) Block(kNoDeadline, false);
  }
  t_platformEnd.exitCode = start.proc(start.parameter);
  return nullptr;
}

// Windows reserves the executable's default stack whatever smaller size is asked for; here the
// default is the system's, and only a larger request enlarges it.
size_t StackSizeFor(size_t requested, const pthread_attr_t& attributes) {
  size_t standard = 0;
  pthread_attr_getstacksize(&attributes, &standard);
  if (requested <= standard) return 0;
  long page = sysconf(_SC_PAGESIZE);
  size_t pageSize = page > 0 ? size_t(page) : 4096;
  if (requested > SIZE_MAX - pageSize) return 0;
  return (requested + pageSize - 1) / pageSize * pageSize;
}

}  // namespace

ThreadObject* CurrentThread() {
  if (t_current != nullptr) return t_current;
  auto* thread = new ThreadObject;
  thread->id = NewThreadId();
  LiveThreads()[thread->id] = thread;
  t_current = thread;
  t_foreignEnd.thread = thread;
  return thread;
}

}  // namespace detail

Handle CreateThread(ThreadProc proc, void* parameter, size_t stackSize, uint32_t creationFlags, ThreadId* id) {
  if (proc == nullptr) return nullptr;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return nullptr;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  size_t size = detail::StackSizeFor(stackSize, attributes);
  if (size != 0 && pthread_attr_setstacksize(&attributes, size) != 0) {
    pthread_attr_destroy(&attributes);
    return nullptr;
  }

  auto* thread = new detail::ThreadObject;
  thread->references = 2;  // the handle and the running thread
  thread->suspendCount = (creationFlags & CREATE_SUSPENDED) != 0 ? 1 : 0;
  thread->watched = true;
  thread->queue = std::make_unique<detail::MessageQueue>();
  {
    detail::KernelGuard guard;
    thread->id = detail::NewThreadId();
    detail::LiveThreads()[thread->id] = thread;
    detail::Register(thread);
  }
  // The id is there before the thread runs, so the thread may read it from where it was stored.
  if (id != nullptr) *id = thread->id;

  auto* start = new detail::StartBlock{thread, proc, parameter};
  pthread_t native;
  int error = pthread_create(&native, &attributes, detail::ThreadMain, start);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete start;
    detail::KernelGuard guard;
    detail::LiveThreads().erase(thread->id);
    detail::Unregister(thread);
    delete thread;
    return nullptr;
  }
  return thread;
}

uint32_t ResumeThread(Handle thread) {
  detail::KernelGuard guard;
  auto* object = detail::LookupAs<detail::ThreadObject>(thread, KernelObject::Kind::Thread);
  if (object == nullptr) return 0xFFFFFFFFu;
  uint32_t previous = object->suspendCount;
  if (previous > 0 && --object->suspendCount == 0) detail::NotifyAll();
  return previous;
}

bool GetExitCodeThread(Handle thread, uint32_t* exitCode) {
  if (exitCode == nullptr) return false;
  detail::KernelGuard guard;
  auto* object = detail::LookupAs<detail::ThreadObject>(thread, KernelObject::Kind::Thread);
  if (object == nullptr) return false;
  *exitCode = object->ended ? object->exitCode : STILL_ACTIVE;
  return true;
}

ThreadId GetThreadId(Handle thread) {
  detail::KernelGuard guard;
  auto* object = detail::LookupAs<detail::ThreadObject>(thread, KernelObject::Kind::Thread);
  return object != nullptr ? object->id : 0;
}

bool SetThreadPriority(Handle thread, int priority) {
  detail::KernelGuard guard;
  return detail::LookupAs<detail::ThreadObject>(thread, KernelObject::Kind::Thread) != nullptr;
}

bool GetProcessAffinityMask(uint64_t* processMask, uint64_t* systemMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i)
    if (CPU_ISSET(i, &set)) mask |= uint64_t(1) << i;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  uint64_t all = 0;
  for (long i = 0; i < online && i < 64; ++i) all |= uint64_t(1) << i;
  if (processMask != nullptr) *processMask = mask;
  if (systemMask != nullptr) *systemMask = all | mask;
  return true;
}

ThreadId GetCurrentThreadId() {
  if (detail::t_current != nullptr) return detail::t_current->id;
  detail::KernelGuard guard;
  return detail::CurrentThread()->id;
}

}  // namespace platform
