// Memory spaces as Java code sees them: the class com.zel.pra.vm.MemorySpace (loaded through
// Class.forName) with its static getMemorySpaceById, the memory space each thread runs in,
// and the JNI calls that reach these built-in methods and read object fields.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "internal.h"

namespace {

// The name in internal slash form; forName compares against it after turning dots into slashes.
const char kSpaceClass[] = "com/zel/pra/vm/MemorySpace";

// A per-VM map from each thread record to the key of the memory space it is in; a thread with no
// entry is in none. Its own mutex guards the map.
struct SpaceKeys {
  std::mutex lock;
  std::map<K5VMThread*, uint64_t> keys;
};

SpaceKeys* spaceKeys(K5JavaVM* vm) {
  K5VMPrivate* p = vm->privateData;
  // The thread list lock only guards the lazy creation, so two threads asking at once still share
  // one table; the map itself is then guarded by SpaceKeys::lock.
  std::lock_guard<std::recursive_mutex> guard(p->threadListLock);
  if (!p->memorySpaces) p->memorySpaces = std::make_shared<SpaceKeys>();
  return static_cast<SpaceKeys*>(p->memorySpaces.get());
}

// Turns a Java string into narrow text, putting '?' for any unit at or above 0x80; a null string
// gives empty text. A non-ASCII class name therefore never matches.
std::string javaText(K5JavaVM* vm, K5Object* string) {
  std::string out;
  if (!string) return out;
  uint32_t length = k5vm_stringLength(vm, string);
  const uint16_t* chars = k5vm_stringChars(vm, string);
  for (uint32_t i = 0; i < length && chars; i++) out += chars[i] < 0x80 ? static_cast<char>(chars[i]) : '?';
  return out;
}

// Uses the same walk as method lookup: the class first, then each superclass. The first match of
// name, signature and static-ness wins, and no match gives null.
K5Field* findField(K5Class* clazz, const char* name, const char* signature, bool wantStatic) {
  for (K5Class* c = clazz; c; c = c->superclass)
    for (uint32_t i = 0; i < c->fieldCount; i++) {
      K5Field* field = &c->fields[i];
      if (strcmp(field->name, name) == 0 && strcmp(field->signature, signature) == 0 &&
          ((field->modifiers & K5_ACC_STATIC) != 0) == wantStatic)
        return field;
    }
  return nullptr;
}

// The class com.zel.pra.vm.MemorySpace, defined on first use.
K5Class* spaceClass(K5JavaVM* vm) {
  // The class lock is held across lookup and define, so two first callers cannot both define the
  // class. The lock is recursive, so a caller already holding it does not deadlock.
  std::lock_guard<std::recursive_mutex> guard(vm->privateData->classLock);
  K5Class* clazz = k5vm_findClass(vm, kSpaceClass, nullptr);
  if (clazz) return clazz;
  ClassDeclaration declaration;
  declaration.name = kSpaceClass;
  // Declares one static native method and two instance fields, id (long) and name (String), which
  // memorySpaceById fills by offset.
  declaration.methods.push_back({"getMemorySpaceById", "(J)Lcom/zel/pra/vm/MemorySpace;", K5_ACC_STATIC | K5_ACC_NATIVE, {}});
  declaration.fields.push_back({"id", "J", 0});
  declaration.fields.push_back({"name", "Ljava/lang/String;", 0});
  return vmDefineClass(vm, declaration, nullptr);
}

// Class.forName(name): the class if loaded (MemorySpace is always there), else null.
K5Object* forName(K5VMThread* thread, K5Object* nameString) {
  K5JavaVM* vm = thread->javaVM;
  std::string name = javaText(vm, nameString);
  // Example: "com.zel.pra.vm.MemorySpace" becomes "com/zel/pra/vm/MemorySpace", which is defined
  // on demand; any other name is only found if it is already loaded.
  for (char& c : name)
    if (c == '.') c = '/';
  K5Class* clazz = name == kSpaceClass ? spaceClass(vm) : k5vm_findClass(vm, name.c_str(), nullptr);
  return clazz ? clazz->classObject : nullptr;
}

// MemorySpace.getMemorySpaceById(id): the VM's memory spaces are numbered from 1 in the order
// the collector lists them.
K5Object* memorySpaceById(K5VMThread* thread, int64_t id) {
  K5JavaVM* vm = thread->javaVM;
  K5MemorySpaceInfo spaces[16];
  // At most 16 spaces are asked for.
  uintptr_t count = k5gc_memorySpaces(vm, spaces, 16);
  // Ids of 0 and below, and ids above the number of spaces listed, give null. Example: with 3
  // spaces, id 2 reads spaces[1].
  if (id < 1 || static_cast<uint64_t>(id) > count || id > 16) return nullptr;
  K5Class* clazz = spaceClass(vm);
  K5Object* space = k5sim_allocate(thread, clazz);
  if (!space) return nullptr;
  k5vm_pushObjectSlot(thread, space);  // the string's allocation may move it
  K5Object* name = vmNewString(thread, spaces[id - 1].name ? spaces[id - 1].name : "");
  // The popped slot gives the object's address after any move; using the earlier pointer would
  // write to the old place.
  space = k5vm_popObjectSlot(thread);
  K5Field* idField = findField(clazz, "id", "J", false);
  K5Field* nameField = findField(clazz, "name", "Ljava/lang/String;", false);
  // Fields are written raw at their offsets: 8 bytes of id and the name's pointer.
  memcpy(reinterpret_cast<uint8_t*>(space) + idField->offset, &id, 8);
  memcpy(reinterpret_cast<uint8_t*>(space) + nameField->offset, &name, sizeof name);
  return space;
}

}  // namespace

void vmAddBuiltinMethods(K5JavaVM* vm) {
  // Class.forName(String) is the one static method of java/lang/Class.
  K5Class* classClass = vm->privateData->classClass;
  // Runs only while java/lang/Class has no methods, so a second call changes nothing.
  if (!classClass || classClass->methodCount != 0) return;
  auto* methods = static_cast<K5Method*>(calloc(2, sizeof(K5Method)));
  if (!methods) return;
  methods[0].declaringClass = classClass;
  methods[0].name = vmIntern(vm, "forName");
  methods[0].signature = vmIntern(vm, "(Ljava/lang/String;)Ljava/lang/Class;");
  methods[0].modifiers = K5_ACC_PUBLIC | K5_ACC_STATIC | K5_ACC_NATIVE;
  // The method gets one zeroed line-number entry, and the class's old method array is freed before
  // the new one replaces it.
  methods[0].lineNumbers = static_cast<K5LineNumber*>(calloc(1, sizeof(K5LineNumber)));
  free(classClass->methods);
  classClass->methods = methods;
  classClass->methodCount = 1;
}

void vmSetThreadMemorySpace(K5VMThread* thread, bool inSpace, uint64_t key) {
  SpaceKeys* keys = spaceKeys(thread->javaVM);
  std::lock_guard<std::mutex> guard(keys->lock);
  // Entering a space sets or replaces the thread's key; leaving removes the entry, so a later
  // query reports no space.
  if (inSpace)
    keys->keys[thread] = key;
  else
    keys->keys.erase(thread);
}

jobject vmCallStaticObjectMethod(K5VMThread* thread, K5Method* method, const jvalue* args) {
  if (!thread || !method || !method->declaringClass) return nullptr;
  const char* owner = method->declaringClass->name;
  K5Object* result = nullptr;
  // Built-ins are chosen by comparing the declaring class's name and the method name as strings.
  // forName reads its argument as a reference and getMemorySpaceById reads it as a long.
  if (strcmp(owner, "java/lang/Class") == 0 && strcmp(method->name, "forName") == 0)
    result = forName(thread, k5vm_objectFromRef(args[0].l));
  else if (strcmp(owner, kSpaceClass) == 0 && strcmp(method->name, "getMemorySpaceById") == 0)
    result = memorySpaceById(thread, args[0].j);
  // Any other method would need Java code, which this VM does not run: null.
  return result ? k5vm_newLocalRef(thread, result) : nullptr;
}

jobject vmCallStaticObjectMethodV(K5VMThread* thread, K5Method* method, va_list list) {
  if (!method) return nullptr;
  jvalue args[16] = {};
  int count = 0;
  // Walks the signature from just after '(' and pulls one vararg per parameter, up to 16. Example:
  // "(J)Lcom/zel/pra/vm/MemorySpace;" reads one jlong, then stops at ')'.
  for (const char* s = method->signature + 1; *s && *s != ')' && count < 16; s++, count++) {
    switch (*s) {
      case 'J': args[count].j = va_arg(list, jlong); break;
      case 'D':
      // Float arguments arrive promoted to double in varargs, so both are read as jdouble and kept
      // in the d member.
      case 'F': args[count].d = va_arg(list, jdouble); break;
      case 'L':
        args[count].l = va_arg(list, jobject);
        while (*s && *s != ';') s++;
        break;
      case '[':
        args[count].l = va_arg(list, jobject);
        while (*s == '[') s++;
        if (*s == 'L')
          while (*s && *s != ';') s++;
        break;
      // boolean, byte, char, short and int all arrive promoted to int.
      default: args[count].i = va_arg(list, jint); break;
    }
  }
  return vmCallStaticObjectMethod(thread, method, args);
}

jfieldID vmGetFieldID(K5VMThread* thread, jclass clazz, const char* name, const char* signature) {
  if (!thread || !name || !signature) return nullptr;
  K5Class* target = k5vm_classFromClassObject(thread->javaVM, k5vm_objectFromRef(clazz));
  // Only instance fields are found, so a static field's name gives null.
  return reinterpret_cast<jfieldID>(findField(target, name, signature, false));
}

jobject vmGetObjectField(K5VMThread* thread, jobject object, jfieldID id) {
  K5Object* target = k5vm_objectFromRef(object);
  auto* field = reinterpret_cast<K5Field*>(id);
  // Only reference-typed fields, whose signature starts with 'L' or '[', are read; any other
  // field, a null object or a null ID gives null.
  if (!target || !field || (field->signature[0] != 'L' && field->signature[0] != '[')) return nullptr;
  K5Object* value = nullptr;
  memcpy(&value, reinterpret_cast<uint8_t*>(target) + field->offset, sizeof value);
  return k5vm_newLocalRef(thread, value);
}

// Returns -1 for a null thread or key pointer, 1 when the thread is in no memory space, and 0
// after writing the key.
extern "C" int32_t k5vm_threadMemorySpaceKey(K5VMThread* thread, uint64_t* key) {
  if (!thread || !key) return -1;
  SpaceKeys* keys = spaceKeys(thread->javaVM);
  std::lock_guard<std::mutex> guard(keys->lock);
  auto found = keys->keys.find(thread);
  if (found == keys->keys.end()) return 1;
  *key = found->second;
  return 0;
}
