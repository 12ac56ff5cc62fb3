// Object identifiers (JVMTI tags), the thread records and the method cache.
#include "host.h"

namespace jh {

// Keeps the host's shared registries: JVMTI tags used as object identifiers, thread records and a
// per-method cache of class tags. A tag becomes an identifier by a pointer cast and back. tagOf
// gives an untagged object a fresh tag. Thread records are found through threadsByName (keyed by a
// JNIEnv, or by the record's own address for a thread never seen on itself) and through
// threadsByTag. The calling thread's record is cached in a thread-local. methodInfo asks JVMTI for
// methods missing from the cache and stores the answer.
HostState& host = *new HostState();

// The calling thread's record once the host has seen it on itself.
static thread_local HostThread* self = nullptr;

// The identifier is the tag's bits held in a pointer-sized integer; tagOfId undoes the cast.
jobjectID idOf(jlong tag) { return reinterpret_cast<jobjectID>(static_cast<intptr_t>(tag)); }
jlong tagOfId(jobjectID id) { return static_cast<jlong>(reinterpret_cast<intptr_t>(id)); }

// Tag 0 marks an untagged object, so it finds nothing. Of the matches, only the first local
// reference is returned and the caller owns it. The others are deleted and the JVMTI array is
// freed.
jobject objectOfTag(JNIEnv* env, jlong tag) {
  if (tag == 0) return nullptr;
  jint count = 0;
  jobject* objects = nullptr;
  if (host.jvmti->GetObjectsWithTags(1, &tag, &count, &objects, nullptr) != JVMTI_ERROR_NONE) return nullptr;
  jobject found = count > 0 ? objects[0] : nullptr;
  for (jint i = 1; i < count; ++i) env->DeleteLocalRef(objects[i]);
  host.jvmti->Deallocate(reinterpret_cast<unsigned char*>(objects));
  return found;
}

// The first read takes no lock. The second read under tagLock means that if two threads race on
// one untagged object, the later one sees the earlier one's tag instead of setting its own. Any
// JVMTI failure gives 0.
jlong tagOf(JNIEnv* /*env*/, jobject object) {
  if (object == nullptr) return 0;
  jlong tag = 0;
  if (host.jvmti->GetTag(object, &tag) != JVMTI_ERROR_NONE) return 0;
  if (tag != 0) return tag;
  std::lock_guard<std::mutex> hold(host.tagLock);
  if (host.jvmti->GetTag(object, &tag) != JVMTI_ERROR_NONE) return 0;
  if (tag != 0) return tag;
  tag = newTag();
  if (host.jvmti->SetTag(object, tag) != JVMTI_ERROR_NONE) return 0;
  return tag;
}

// Relaxed order is enough because each caller only needs a distinct value.
jlong newTag() { return host.nextTag.fetch_add(1, std::memory_order_relaxed); }

// This matches the keys of threadsByName: the record's env once it has been seen on itself,
// otherwise the record's own address.
JNIEnv* nameOf(const HostThread* record) {
  if (record->env != nullptr) return record->env;
  return reinterpret_cast<JNIEnv*>(const_cast<HostThread*>(record));
}

static HostThread* makeRecord(JNIEnv* env, jthread thread, jlong tag) {
  auto* record = new HostThread();
  // A global reference keeps the thread object past the caller's local frame.
  record->thread = thread != nullptr ? static_cast<jthread>(env->NewGlobalRef(thread)) : nullptr;
  record->tag = tag;
  return record;
}

// The lookup tries the cached record, then a record named by env, then one by tag (such as one
// registerOtherThread made), and finally makes a new one. An adopted record gains env as a name
// and keeps its address name.
HostThread* currentThread(JNIEnv* env, jthread thread) {
  HostThread* record = self;
  if (record != nullptr && record->env == env) return record;
  if (env == nullptr) return nullptr;
  // The tag is read before threadsLock is taken, so no JVMTI call runs while that lock is held.
  jlong tag = tagOf(env, thread);
  std::lock_guard<std::mutex> hold(host.threadsLock);
  auto named = host.threadsByName.find(env);
  if (named != host.threadsByName.end()) {
    record = named->second;
  } else {
    // A tag of 0 never matches, so such a record can be found only by its env.
    auto tagged = tag != 0 ? host.threadsByTag.find(tag) : host.threadsByTag.end();
    if (tagged != host.threadsByTag.end()) {
      record = tagged->second;
    } else {
      record = makeRecord(env, thread, tag);
      if (tag != 0) host.threadsByTag[tag] = record;
    }
    record->env = env;
    host.threadsByName[env] = record;
  }
  self = record;
  return record;
}

// This serves a thread seen from another thread. Its record is named by its own address until it
// is seen on itself. *isNew is set in both paths.
HostThread* registerOtherThread(JNIEnv* env, jthread thread, bool* isNew) {
  jlong tag = tagOf(env, thread);
  std::lock_guard<std::mutex> hold(host.threadsLock);
  auto tagged = host.threadsByTag.find(tag);
  if (tagged != host.threadsByTag.end()) {
    *isNew = false;
    return tagged->second;
  }
  HostThread* record = makeRecord(env, thread, tag);
  host.threadsByTag[tag] = record;
  host.threadsByName[record] = record;
  *isNew = true;
  return record;
}

HostThread* threadNamed(const void* name) {
  HostThread* mine = self;
  if (name == nullptr) return mine;
  // A name can be either the env or the record address, so both are compared with the cached
  // record.
  if (mine != nullptr && (mine->env == name || mine == name)) return mine;
  std::lock_guard<std::mutex> hold(host.threadsLock);
  auto found = host.threadsByName.find(name);
  return found != host.threadsByName.end() ? found->second : nullptr;
}

// The record stays allocated (a profiler may still hold its name); only its names go.
void forgetThread(HostThread* record) {
  // Both possible names and the tag are erased. self is cleared only when this runs on the
  // record's own thread, because it is thread-local.
  std::lock_guard<std::mutex> hold(host.threadsLock);
  if (record->env != nullptr) host.threadsByName.erase(record->env);
  host.threadsByName.erase(record);
  host.threadsByTag.erase(record->tag);
  if (self == record) self = nullptr;
}

// The cache lock is released before any JVMTI call.
bool methodInfo(jmethodID method, MethodInfo* info) {
  {
    std::lock_guard<std::mutex> hold(host.methodsLock);
    auto found = host.methods.find(method);
    if (found != host.methods.end()) {
      *info = found->second;
      return true;
    }
  }
  // Not seen at a class load (its class was loaded before the profiler asked for loads).
  jclass klass = nullptr;
  jint modifiers = 0;
  // On failure *info is left untouched.
  if (host.jvmti->GetMethodDeclaringClass(method, &klass) != JVMTI_ERROR_NONE) return false;
  if (host.jvmti->GetMethodModifiers(method, &modifiers) != JVMTI_ERROR_NONE) return false;
  JNIEnv* env = currentEnv();
  if (env == nullptr) return false;
  // The class tag also goes into classTags, so isClassTag recognizes classes found this way as
  // well as those recorded at load.
  MethodInfo made{tagOf(env, klass), (modifiers & 0x0008) != 0};
  env->DeleteLocalRef(klass);
  {
    std::lock_guard<std::mutex> hold(host.classesLock);
    host.classTags.insert(made.classTag);
  }
  // Two threads that both miss store the same values, so whichever writes last changes nothing.
  rememberMethod(method, made);
  *info = made;
  return true;
}

void rememberMethod(jmethodID method, MethodInfo info) {
  std::lock_guard<std::mutex> hold(host.methodsLock);
  host.methods[method] = info;
}

bool isClassTag(jlong tag) {
  std::lock_guard<std::mutex> hold(host.classesLock);
  return host.classTags.count(tag) != 0;
}

}  // namespace jh
