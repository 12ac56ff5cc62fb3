// The VM's internal functions: VM access and exclusive access, halts for suspension,
// arguments, thread and string objects, local references and stack walks.
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <functional>

#include "internal.h"

namespace {

// Waits on the access condition; the count lets releases skip the wake-up when nobody waits.
void waitForAccess(K5VMPrivate* p, std::unique_lock<std::mutex>& lock) {
  // The caller holds accessMutex, which protects the waiter count.
  p->accessWaiters++;
  p->accessCond.wait(lock);
  p->accessWaiters--;
}

// Every change of a thread's public flags is made under the VM's access mutex, which the
// caller holds: a load and a store then do what a locked read-modify-write would, for less
// on the paths that take and give up VM access around each delivered event.
void changePublicFlagsLocked(K5VMThread* thread, uint32_t set, uint32_t clear) {
  uint32_t flags = __atomic_load_n(&thread->publicFlags, __ATOMIC_RELAXED);
  // Both the load and the store happen under the mutex, so no other writer can slip in between
  // them.
  __atomic_store_n(&thread->publicFlags, (flags | set) & ~clear, __ATOMIC_RELEASE);
}

void wakeAccessWaiters(K5VMPrivate* p) {
  // Releases skip notify_all when no thread is parked on the condition.
  if (p->accessWaiters > 0) p->accessCond.notify_all();
}

}  // namespace

void vmTruncateLocalRefs(K5VMThread* thread, size_t count) {
  K5VMThreadPrivate* t = thread->privateData;
  // Nothing happens when the count is already at or below the target.
  if (t->localRefCount <= count) return;
  // Shrinking the deque from the back leaves the surviving references' addresses, which are their
  // jobjects, unchanged.
  t->localRefs.resize(count);
  t->localRefCount = count;
}

extern "C" {


void k5vm_acquireVMAccess(K5VMThread* thread) {
  if (!thread) return;
  K5VMPrivate* p = thread->javaVM->privateData;
  std::unique_lock<std::mutex> lock(p->accessMutex);
  // Taking access is not counted: a thread that already holds it returns at once, and one release
  // drops it.
  if (__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS) return;
  bool stopped = false;
  // Waits while another thread owns exclusive access or while a suspend halt is set for this
  // thread.
  while ((p->exclusiveOwner && p->exclusiveOwner != thread) ||
         (__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_HALT_THREAD_SUSPEND)) {
    if ((__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_HALT_THREAD_SUSPEND) && !stopped) {
      // On the first wake that still sees the halt, the thread is marked STOPPED and its OS thread
      // suspended. Both are undone once the loop exits.
      stopped = true;
      __atomic_fetch_or(&thread->publicFlags, K5_PUBLIC_FLAGS_STOPPED, __ATOMIC_SEQ_CST);
      k5thread_set_suspended(thread->osThread, 1);
    }
    waitForAccess(p, lock);
  }
  if (stopped) {
    __atomic_fetch_and(&thread->publicFlags, ~static_cast<uint32_t>(K5_PUBLIC_FLAGS_STOPPED), __ATOMIC_SEQ_CST);
    k5thread_set_suspended(thread->osThread, 0);
  }
  // Running again means the thread has now run since the last resume.
  if (__atomic_load_n(&thread->privateFlags, __ATOMIC_SEQ_CST) & K5_PRIVATE_FLAGS_NOT_RUN_SINCE_RESUMED)
    __atomic_fetch_and(&thread->privateFlags, ~static_cast<uint32_t>(K5_PRIVATE_FLAGS_NOT_RUN_SINCE_RESUMED), __ATOMIC_SEQ_CST);
  changePublicFlagsLocked(thread, K5_PUBLIC_FLAGS_VM_ACCESS, 0);
  // accessCount is what k5vm_acquireExclusiveVMAccess waits to drain.
  p->accessCount++;
}

void k5vm_releaseVMAccess(K5VMThread* thread) {
  if (!thread) return;
  K5VMPrivate* p = thread->javaVM->privateData;
  std::lock_guard<std::mutex> lock(p->accessMutex);
  // Releasing without holding access does nothing, so the count cannot go negative.
  if (!(__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS)) return;
  changePublicFlagsLocked(thread, 0, K5_PUBLIC_FLAGS_VM_ACCESS);
  p->accessCount--;
  wakeAccessWaiters(p);
}

void k5vm_acquireExclusiveVMAccess(K5VMThread* thread) {
  if (!thread) return;
  K5VMPrivate* p = thread->javaVM->privateData;
  std::unique_lock<std::mutex> lock(p->accessMutex);
  // Exclusive access nests: each extra acquire by the owner raises the depth, and each release
  // lowers it.
  if (p->exclusiveOwner == thread) {
    p->exclusiveDepth++;
    return;
  }
  bool hadAccess = __atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS;
  // If this thread kept its access while waiting for another owner, that owner's drain loop and
  // this wait would block each other. So it drops access here.
  if (p->exclusiveOwner && hadAccess) {
    // Another thread is taking exclusive access: step aside until it is done.
    __atomic_fetch_and(&thread->publicFlags, ~static_cast<uint32_t>(K5_PUBLIC_FLAGS_VM_ACCESS), __ATOMIC_SEQ_CST);
    p->accessCount--;
    wakeAccessWaiters(p);
  }
  while (p->exclusiveOwner) waitForAccess(p, lock);
  // Access dropped above is taken back before becoming owner, so the caller keeps the state it
  // came with.
  if (hadAccess && !(__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS)) {
    __atomic_fetch_or(&thread->publicFlags, K5_PUBLIC_FLAGS_VM_ACCESS, __ATOMIC_SEQ_CST);
    p->accessCount++;
  }
  // The owner is set before draining, so threads calling k5vm_acquireVMAccess from now on park
  // instead of adding to the count.
  p->exclusiveOwner = thread;
  p->exclusiveDepth = 1;
  int own = (__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS) ? 1 : 0;
  // Waits until every other thread has released access, leaving only the caller's own unit, if it
  // has one.
  while (p->accessCount - own > 0) {
    waitForAccess(p, lock);
    own = (__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS) ? 1 : 0;
  }
}

void k5vm_releaseExclusiveVMAccess(K5VMThread* thread) {
  if (!thread) return;
  K5VMPrivate* p = thread->javaVM->privateData;
  std::lock_guard<std::mutex> lock(p->accessMutex);
  if (p->exclusiveOwner != thread) return;
  // Ownership ends only when the outermost acquire is matched. Waking then lets parked acquirers
  // and would-be owners retry.
  if (--p->exclusiveDepth == 0) {
    p->exclusiveOwner = nullptr;
    wakeAccessWaiters(p);
  }
}

void k5vm_checkHalt(K5VMThread* thread) {
  // Returns at once unless a suspend halt is pending for the thread.
  if (!thread || !(__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_HALT_THREAD_SUSPEND)) return;
  bool had = __atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS;
  // Releasing and re-acquiring parks the thread inside k5vm_acquireVMAccess until it is resumed.
  k5vm_releaseVMAccess(thread);
  k5vm_acquireVMAccess(thread);
  // A thread that entered without access leaves without it.
  if (!had) k5vm_releaseVMAccess(thread);
}

void k5vm_haltThreadForSuspend(K5VMThread* thread) {
  if (!thread) return;
  K5VMPrivate* p = thread->javaVM->privateData;
  std::lock_guard<std::mutex> lock(p->accessMutex);
  // Only sets the flag. The thread stops at its next k5vm_acquireVMAccess or k5vm_checkHalt, not
  // here.
  __atomic_fetch_or(&thread->publicFlags, K5_PUBLIC_FLAGS_HALT_THREAD_SUSPEND, __ATOMIC_SEQ_CST);
  wakeAccessWaiters(p);
}

void k5vm_resumeThread(K5VMThread* thread) {
  if (!thread) return;
  K5VMPrivate* p = thread->javaVM->privateData;
  std::lock_guard<std::mutex> lock(p->accessMutex);
  // A resumed thread that does not hold access is marked as not having run since the resume. Its
  // next acquire clears the mark.
  if (!(__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS))
    __atomic_fetch_or(&thread->privateFlags, K5_PRIVATE_FLAGS_NOT_RUN_SINCE_RESUMED, __ATOMIC_SEQ_CST);
  __atomic_fetch_and(&thread->publicFlags, ~static_cast<uint32_t>(K5_PUBLIC_FLAGS_HALT_THREAD_SUSPEND), __ATOMIC_SEQ_CST);
  wakeAccessWaiters(p);
}

const char* k5vm_findArgument(K5JavaVM* vm, const char* prefix, int consume) {
  if (!vm || !prefix) return nullptr;
  K5VMPrivate* p = vm->privateData;
  size_t length = strlen(prefix);
  for (size_t i = 0; i < p->arguments.size(); i++) {
    // Returns the first argument in list order with the prefix; k5vm_memoryOption, by contrast,
    // takes the last. Consuming only marks the argument.
    if (p->arguments[i].compare(0, length, prefix) == 0) {
      if (consume) p->consumed[i] = true;
      return p->arguments[i].c_str();
    }
  }
  return nullptr;
}

void k5vm_setAgentLibraryName(K5JavaVM* vm, const char* name) {
  if (vm && name) vm->agentLibraryName = vmIntern(vm, name);
}

void k5vm_lockThreadList(K5JavaVM* vm) { vm->privateData->threadListLock.lock(); }
void k5vm_unlockThreadList(K5JavaVM* vm) { vm->privateData->threadListLock.unlock(); }

K5Object* k5vm_blockingObject(K5VMThread* thread) {
  return thread ? __atomic_load_n(&thread->blockingObject, __ATOMIC_SEQ_CST) : nullptr;
}

K5VMThread* k5vm_threadFromOSThread(K5JavaVM* vm, k5thread_t osThread) {
  if (!vm || !osThread) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(vm->privateData->threadListLock);
  K5VMThread* thread = vm->mainThread;
  // The threads form a ring through linkNext starting at mainThread, so the walk stops on
  // returning to it.
  if (!thread) return nullptr;
  do {
    if (thread->osThread == osThread) return thread;
    thread = thread->linkNext;
  } while (thread != vm->mainThread);
  return nullptr;
}

k5thread_monitor_t k5vm_objectMonitor(K5JavaVM* vm, K5Object* object) {
  if (!vm || !object) return nullptr;
  std::lock_guard<std::mutex> guard(vm->privateData->monitorLock);
  auto found = vm->privateData->objectMonitors.find(object);
  // Gives null for an object that has never had a monitor made for it.
  return found == vm->privateData->objectMonitors.end() ? nullptr : found->second->monitor;
}

void k5vm_iterateGlobalRefs(K5JavaVM* vm, void (*function)(K5JavaVM*, jobject, K5Object*, int, void*),
                            void* userData) {
  if (!vm || !function) return;
  std::vector<GlobalRef*> used;
  {
    std::lock_guard<std::mutex> guard(vm->privateData->globalRefLock);
    // Only the used slots are collected under the lock. The callback runs without it, and the
    // deque keeps each GlobalRef at a fixed address.
    for (GlobalRef& ref : vm->privateData->globalRefs)
      if (ref.used) used.push_back(&ref);
  }
  for (GlobalRef* ref : used)
    function(vm, reinterpret_cast<jobject>(&ref->object), ref->object, ref->weak ? 1 : 0, userData);
}

K5Object* k5vm_threadObjectName(K5JavaVM* vm, K5Object* threadObject) {
  // The class check is an exact match, so an object of any other class gives null.
  if (!threadObject || threadObject->clazz != vm->privateData->threadClass) return nullptr;
  return vmReferenceField(threadObject, vmFieldOffset(vm->privateData->threadClass, "name"));
}
K5Object* k5vm_threadObjectGroup(K5JavaVM* vm, K5Object* threadObject) {
  if (!threadObject || threadObject->clazz != vm->privateData->threadClass) return nullptr;
  return vmReferenceField(threadObject, vmFieldOffset(vm->privateData->threadClass, "group"));
}
K5Object* k5vm_threadGroupName(K5JavaVM* vm, K5Object* group) {
  if (!group || group->clazz != vm->privateData->threadGroupClass) return nullptr;
  return vmReferenceField(group, vmFieldOffset(vm->privateData->threadGroupClass, "name"));
}
K5Object* k5vm_threadGroupParent(K5JavaVM* vm, K5Object* group) {
  if (!group || group->clazz != vm->privateData->threadGroupClass) return nullptr;
  return vmReferenceField(group, vmFieldOffset(vm->privateData->threadGroupClass, "parent"));
}
uint32_t k5vm_stringLength(K5JavaVM* vm, K5Object* string) {
  if (!string || string->clazz != vm->privateData->stringClass) return 0;
  K5Object* chars = vmReferenceField(string, vmFieldOffset(vm->privateData->stringClass, "value"));
  // The length is the element count of the char array the "value" field points to, or 0 when that
  // field is null.
  return chars ? reinterpret_cast<K5ArrayObject*>(chars)->length : 0;
}
const uint16_t* k5vm_stringChars(K5JavaVM* vm, K5Object* string) {
  if (!string || string->clazz != vm->privateData->stringClass) return nullptr;
  K5Object* chars = vmReferenceField(string, vmFieldOffset(vm->privateData->stringClass, "value"));
  // The UTF-16 chars start right after the array header and are not terminated; use
  // k5vm_stringLength for the count.
  return chars ? reinterpret_cast<const uint16_t*>(reinterpret_cast<uint8_t*>(chars) + K5_ARRAY_HEADER_SIZE)
               : nullptr;
}

jobject k5vm_newLocalRef(K5VMThread* thread, K5Object* object) {
  if (!thread || !object) return nullptr;
  // Appending to the deque keeps earlier elements where they are, so the element's address can
  // serve as the jobject.
  thread->privateData->localRefs.push_back(object);
  thread->privateData->localRefCount++;
  return reinterpret_cast<jobject>(&thread->privateData->localRefs.back());
}

K5Object* k5vm_objectFromRef(jobject reference) {
  return reference ? *reinterpret_cast<K5Object**>(reference) : nullptr;
}

jint k5vm_pushLocalFrame(K5VMThread* thread, jint) {
  if (!thread) return JNI_ERR;
  // The capacity argument is ignored; the frame only records the current reference count as its
  // mark.
  thread->privateData->localFrames.push_back(thread->privateData->localRefCount);
  return JNI_OK;
}

void k5vm_popLocalFrame(K5VMThread* thread) {
  if (!thread || thread->privateData->localFrames.empty()) return;
  size_t mark = thread->privateData->localFrames.back();
  thread->privateData->localFrames.pop_back();
  // Popping drops every local reference made since the matching push. An unmatched pop does
  // nothing.
  vmTruncateLocalRefs(thread, mark);
}


void k5vm_pushObjectSlot(K5VMThread* thread, K5Object* object) {
  if (thread) thread->privateData->objectSlots.push_back(object);
}

K5Object* k5vm_popObjectSlot(K5VMThread* thread) {
  if (!thread || thread->privateData->objectSlots.empty()) return nullptr;
  K5Object* object = thread->privateData->objectSlots.back();
  thread->privateData->objectSlots.pop_back();
  return object;
}

uintptr_t k5vm_walkStack(K5VMThread* currentThread, K5StackWalkState* state) {
  if (!state || !state->walkThread) return 0;
  std::vector<Frame>& stack = state->walkThread->privateData->stack;
  size_t depth = state->walkThread->privateData->depth;
  std::deque<K5Object*>& locals = state->walkThread->privateData->localRefs;
  std::vector<jobject> refs;
  state->framesWalked = 0;
  // Walks from the newest live frame (depth - 1) down to frame 0. A maxFrames of 0 means no limit.
  for (size_t i = depth; i-- > 0;) {
    if (state->maxFrames && state->framesWalked >= state->maxFrames) break;
    Frame& frame = stack[i];
    state->method = frame.method;
    // JNI frames report pc 0, so line lookups for them fall back to 0.
    state->pc = frame.jni ? 0 : frame.pc;
    state->isJNIFrame = frame.jni ? 1 : 0;
    state->framesWalked++;
    state->objectSlots = frame.slotData();
    state->objectSlotCount = frame.slotCount;
    // A frame's references run from its own mark to the next newer frame's mark, or to the end for
    // the newest. With depth 3, frame 1 gets [stack[1].localRefMark, stack[2].localRefMark).
    size_t end = (i + 1 < depth) ? stack[i + 1].localRefMark : locals.size();
    state->localRefs = nullptr;
    state->localRefCount = 0;
    if (frame.jni && end > frame.localRefMark && end <= locals.size()) {
      // The references themselves (addresses of the thread's slots), not the objects in them;
      // the slots are not contiguous.
      refs.clear();
      // The refs vector is refilled for every frame, so state->localRefs is only valid inside that
      // frame's callback.
      for (size_t r = frame.localRefMark; r < end; r++) refs.push_back(reinterpret_cast<jobject>(&locals[r]));
      state->localRefs = refs.data();
      state->localRefCount = refs.size();
    }
    // A callback returning K5_STACKWALK_STOP_ITERATING ends the walk; the frame it saw is still
    // counted.
    if (state->frameWalkFunction &&
        state->frameWalkFunction(currentThread, state) == K5_STACKWALK_STOP_ITERATING)
      break;
  }
  return state->framesWalked;
}

uint32_t k5vm_lineNumberForPC(K5Method* method, uintptr_t pc) {
  // With no line table the answer is 0, and 0 also means no entry at or before the pc.
  if (!method || method->lineNumberCount == 0) return 0;
  uint32_t line = 0;
  bool found = false;
  for (uint32_t i = 0; i < method->lineNumberCount; i++) {
    if (method->lineNumbers[i].pc <= pc) {
      line = method->lineNumbers[i].line;
      found = true;
    }
  }
  return found ? line : 0;
}

}  // extern "C"
