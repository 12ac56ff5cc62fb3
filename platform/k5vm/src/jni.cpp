// The VM's JNI function table: the functions the agents use. Any other slot ends the process
// with a message naming the slot, so a missing function is never silent.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>

#include "internal.h"

namespace {

// Each function treats the JNIEnv pointer it receives as the calling thread's K5VMThread, so the
// env handed to native code must be that thread record's own address.
K5VMThread* self(JNIEnv* env) { return reinterpret_cast<K5VMThread*>(env); }

// Always reports JNI 1.2.
jint JNICALL getVersion(JNIEnv*) { return JNI_VERSION_1_2; }

// Only classes already known to k5vm_findClass, looked up with a null loader, are found; nothing
// is loaded here. An unknown name yields null with no pending exception, because this table never
// records one.
jclass JNICALL findClass(JNIEnv* env, const char* name) {
  K5VMThread* thread = self(env);
  K5Class* clazz = k5vm_findClass(thread->javaVM, name, nullptr);
  // The caller gets a fresh local reference in the calling thread, not the class object pointer
  // itself.
  return clazz ? static_cast<jclass>(k5vm_newLocalRef(thread, clazz->classObject)) : nullptr;
}

jclass JNICALL getObjectClass(JNIEnv* env, jobject object) {
  K5Object* target = k5vm_objectFromRef(object);
  // A null reference, or an object with no class, gives null rather than failing.
  if (!target || !target->clazz) return nullptr;
  return static_cast<jclass>(k5vm_newLocalRef(self(env), target->clazz->classObject));
}

// Compares the objects behind the references, so a local and a global reference to one object
// compare equal.
jboolean JNICALL isSameObject(JNIEnv*, jobject a, jobject b) {
  return k5vm_objectFromRef(a) == k5vm_objectFromRef(b) ? JNI_TRUE : JNI_FALSE;
}

// Strong and weak global references are made by the same call and told apart only by its last
// argument; both kinds are deleted through vmDeleteGlobalRef.
jobject JNICALL newGlobalRef(JNIEnv* env, jobject object) {
  return vmNewGlobalRef(self(env), k5vm_objectFromRef(object), false);
}
void JNICALL deleteGlobalRef(JNIEnv* env, jobject reference) { vmDeleteGlobalRef(self(env), reference); }
jweak JNICALL newWeakGlobalRef(JNIEnv* env, jobject object) {
  return vmNewGlobalRef(self(env), k5vm_objectFromRef(object), true);
}
void JNICALL deleteWeakGlobalRef(JNIEnv* env, jweak reference) { vmDeleteGlobalRef(self(env), reference); }

jobject JNICALL newLocalRef(JNIEnv* env, jobject object) {
  return k5vm_newLocalRef(self(env), k5vm_objectFromRef(object));
}
// A local reference is the address of a slot that holds the object pointer, which is why deleting
// it writes null through the reference; a null reference is ignored.
void JNICALL deleteLocalRef(JNIEnv*, jobject reference) {
  // The slot stays until its frame is popped; it no longer keeps the object.
  if (reference) *reinterpret_cast<K5Object**>(reference) = nullptr;
}
jint JNICALL pushLocalFrame(JNIEnv* env, jint capacity) { return k5vm_pushLocalFrame(self(env), capacity); }
// The result's object is read before the frame goes, since the reference belongs to the frame
// being popped. It then gets a new local reference in the frame below. Null in gives null out.
jobject JNICALL popLocalFrame(JNIEnv* env, jobject result) {
  K5Object* object = k5vm_objectFromRef(result);
  k5vm_popLocalFrame(self(env));
  return object ? k5vm_newLocalRef(self(env), object) : nullptr;
}
// Reports success for any count without reserving anything.
jint JNICALL ensureLocalCapacity(JNIEnv*, jint) { return JNI_OK; }

// No exception is ever raised by this table, so the check is always false, the occurred query
// always null, and clearing or describing does nothing.
jboolean JNICALL exceptionCheck(JNIEnv*) { return JNI_FALSE; }
jthrowable JNICALL exceptionOccurred(JNIEnv*) { return nullptr; }
void JNICALL exceptionClear(JNIEnv*) {}
void JNICALL exceptionDescribe(JNIEnv*) {}

// Unlike the missing-slot stubs, which abort, this ends with exit(1), so exit handlers run; a null
// message prints as empty.
void JNICALL fatalError(JNIEnv*, const char* message) {
  fprintf(stderr, "JVM: fatal error: %s\n", message ? message : "");
  fflush(stderr);
  exit(1);
}

// The VM record itself is handed out as the JavaVM; a null out-pointer gives JNI_ERR and nothing
// is written.
jint JNICALL getJavaVM(JNIEnv* env, JavaVM** vm) {
  if (!vm) return JNI_ERR;
  *vm = reinterpret_cast<JavaVM*>(self(env)->javaVM);
  return JNI_OK;
}

// The length is counted in UTF-16 units, as k5vm_stringLength reports them.
jsize JNICALL getStringLength(JNIEnv* env, jstring string) {
  return static_cast<jsize>(k5vm_stringLength(self(env)->javaVM, k5vm_objectFromRef(string)));
}

// Encodes each UTF-16 unit on its own into modified UTF-8. Units 1 to 0x7F take one byte, 0 and up
// to 0x7FF take two, and the rest take three, so U+0000 becomes C0 80 and a surrogate pair becomes
// two three-byte groups. Example: 0xE9 gives C3 A9 (0xC0|3, 0x80|0x29). A string with no
// characters gives an empty result.
std::string modifiedUtf8(K5JavaVM* vm, K5Object* string) {
  uint32_t length = k5vm_stringLength(vm, string);
  const uint16_t* chars = k5vm_stringChars(vm, string);
  std::string out;
  for (uint32_t i = 0; chars && i < length; i++) {
    uint16_t c = chars[i];
    if (c >= 0x01 && c <= 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (c <= 0x7FF) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // Example: 0x20AC gives E2 82 AC, from 0x20AC>>12 = 2, (0x20AC>>6)&0x3F = 2 and 0x20AC&0x3F
      // = 0x2C.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The whole encoding is built just to measure it; the count excludes any terminating byte.
jsize JNICALL getStringUTFLength(JNIEnv* env, jstring string) {
  return static_cast<jsize>(modifiedUtf8(self(env)->javaVM, k5vm_objectFromRef(string)).size());
}
// Every call returns a new malloc'd, NUL-terminated copy and says so through isCopy. It must go
// back through ReleaseStringUTFChars, which frees it. A failed allocation gives null.
const char* JNICALL getStringUTFChars(JNIEnv* env, jstring string, jboolean* isCopy) {
  std::string text = modifiedUtf8(self(env)->javaVM, k5vm_objectFromRef(string));
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  if (!copy) return nullptr;
  memcpy(copy, text.c_str(), text.size() + 1);
  if (isCopy) *isCopy = JNI_TRUE;
  return copy;
}
void JNICALL releaseStringUTFChars(JNIEnv*, jstring, const char* chars) { free(const_cast<char*>(chars)); }
// A null text gives null; otherwise the new string is handed back as a local reference.
jstring JNICALL newStringUTF(JNIEnv* env, const char* text) {
  if (!text) return nullptr;
  return static_cast<jstring>(k5vm_newLocalRef(self(env), vmNewString(self(env), text)));
}
// A null reference or a non-array object gives 0.
jsize JNICALL getArrayLength(JNIEnv*, jarray array) {
  K5Object* object = k5vm_objectFromRef(array);
  if (!object || !(object->flags & K5_OBJECT_ARRAY)) return 0;
  return static_cast<jsize>(reinterpret_cast<K5ArrayObject*>(object)->length);
}

// Searches the class and then each superclass in turn, returning the first method whose name,
// signature and static-ness all match, so a subclass's method wins over one it overrides. Instance
// lookups never find static methods and the reverse; no match gives null.
jmethodID findMethod(JNIEnv* env, jclass clazz, const char* name, const char* signature, bool wantStatic) {
  K5Class* target = k5vm_classFromClassObject(self(env)->javaVM, k5vm_objectFromRef(clazz));
  for (K5Class* c = target; c; c = c->superclass)
    for (uint32_t i = 0; i < c->methodCount; i++) {
      K5Method* method = &c->methods[i];
      if (strcmp(method->name, name) == 0 && strcmp(method->signature, signature) == 0 &&
          ((method->modifiers & K5_ACC_STATIC) != 0) == wantStatic)
        return k5vm_getMethodID(self(env), method);
    }
  return nullptr;
}
jmethodID JNICALL getMethodID(JNIEnv* env, jclass clazz, const char* name, const char* signature) {
  return findMethod(env, clazz, name, signature, false);
}
jmethodID JNICALL getStaticMethodID(JNIEnv* env, jclass clazz, const char* name, const char* signature) {
  return findMethod(env, clazz, name, signature, true);
}

// Static methods the VM implements itself (memspace.cpp), and object fields.
jobject JNICALL callStaticObjectMethod(JNIEnv* env, jclass, jmethodID id, ...) {
  // The class argument is ignored: the method ID alone picks which built-in runs, and the varargs
  // are decoded by vmCallStaticObjectMethodV from the method's signature.
  va_list args;
  va_start(args, id);
  jobject result = vmCallStaticObjectMethodV(self(env), k5vm_methodFromID(id), args);
  va_end(args);
  return result;
}
jobject JNICALL callStaticObjectMethodV(JNIEnv* env, jclass, jmethodID id, va_list args) {
  return vmCallStaticObjectMethodV(self(env), k5vm_methodFromID(id), args);
}
// Arguments already in jvalue form skip the signature walk.
jobject JNICALL callStaticObjectMethodA(JNIEnv* env, jclass, jmethodID id, const jvalue* args) {
  return vmCallStaticObjectMethod(self(env), k5vm_methodFromID(id), args);
}
// Only instance fields are looked up, since vmGetFieldID asks findField for non-static ones; the
// ID is the field record's address.
jfieldID JNICALL getFieldID(JNIEnv* env, jclass clazz, const char* name, const char* signature) {
  return vmGetFieldID(self(env), clazz, name, signature);
}
jobject JNICALL getObjectField(JNIEnv* env, jobject object, jfieldID field) {
  return vmGetObjectField(self(env), object, field);
}

// A missing function: the slot number tells which.
template <int N>
void JNICALL missing() {
  // N is the slot's index in the table, counting the reserved slots from 0. abort ends the process
  // without running exit handlers.
  fprintf(stderr, "K5VM: JNI function %d is not provided by this VM\n", N);
  fflush(stderr);
  abort();
}

// The fold expression stores into each slot 0 to N-1 the stub of that same index.
template <int... N>
void fillMissing(void** slots, std::integer_sequence<int, N...>) {
  ((slots[N] = reinterpret_cast<void*>(&missing<N>)), ...);
}

JNINativeInterface_ buildTable() {
  JNINativeInterface_ table;
  // Treats the table as an array of pointer-sized slots, so the count is its size divided by the
  // pointer size, and every member must be a pointer for the cast below to address each slot.
  constexpr int kSlots = sizeof(JNINativeInterface_) / sizeof(void*);
  void** slots = reinterpret_cast<void**>(&table);
  // Every slot gets a stub first, and the assignments after it overwrite only the implemented
  // ones, so this order must stay.
  fillMissing(slots, std::make_integer_sequence<int, kSlots>());
  // The reserved slots were given stubs by the fill and are reset to null here.
  table.reserved0 = table.reserved1 = table.reserved2 = table.reserved3 = nullptr;
  table.GetVersion = getVersion;
  table.FindClass = findClass;
  table.GetObjectClass = getObjectClass;
  table.IsSameObject = isSameObject;
  table.NewGlobalRef = newGlobalRef;
  table.DeleteGlobalRef = deleteGlobalRef;
  table.NewWeakGlobalRef = newWeakGlobalRef;
  table.DeleteWeakGlobalRef = deleteWeakGlobalRef;
  table.NewLocalRef = newLocalRef;
  table.DeleteLocalRef = deleteLocalRef;
  table.PushLocalFrame = pushLocalFrame;
  table.PopLocalFrame = popLocalFrame;
  table.EnsureLocalCapacity = ensureLocalCapacity;
  table.ExceptionCheck = exceptionCheck;
  table.ExceptionOccurred = exceptionOccurred;
  table.ExceptionClear = exceptionClear;
  table.ExceptionDescribe = exceptionDescribe;
  table.FatalError = fatalError;
  table.GetJavaVM = getJavaVM;
  table.GetStringLength = getStringLength;
  table.GetStringUTFLength = getStringUTFLength;
  table.GetStringUTFChars = getStringUTFChars;
  table.ReleaseStringUTFChars = releaseStringUTFChars;
  table.NewStringUTF = newStringUTF;
  table.GetArrayLength = getArrayLength;
  table.GetMethodID = getMethodID;
  table.GetStaticMethodID = getStaticMethodID;
  table.CallStaticObjectMethod = callStaticObjectMethod;
  table.CallStaticObjectMethodV = callStaticObjectMethodV;
  table.CallStaticObjectMethodA = callStaticObjectMethodA;
  table.GetFieldID = getFieldID;
  table.GetObjectField = getObjectField;
  return table;
}

}  // namespace

const JNINativeInterface_* k5vmJniTable() {
  // Built once on the first call, as a function-local static that C++ initializes thread-safely,
  // and every call returns the same address.
  static const JNINativeInterface_ table = buildTable();
  return &table;
}
