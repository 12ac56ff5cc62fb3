// Classes: primitive, declared and array classes, and the class and method lookups agents use.
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <functional>

#include "internal.h"

// ---- Class definition --------------------------------------------------------------------------

K5Class* vmDefinePrimitive(K5JavaVM* vm, const char* name, char signature, uint32_t size) {
  // Registers the primitive in the table indexed by its signature character, e.g. 'I', which
  // k5vm_primitiveClass and array naming read; it has no superclass and goes to the end of the
  // class list.
  K5Class* clazz = vmNewClassRecord(vm, name);
  clazz->flags = K5_CLASS_PRIMITIVE;
  clazz->elementSize = size;
  clazz->superclass = nullptr;
  vmPrivate(vm)->primitive[static_cast<int>(signature)] = clazz;
  vmLinkClass(vm, clazz);
  return clazz;
}

K5Class* vmDefineClass(K5JavaVM* vm, const ClassDeclaration& d, std::string* error) {
  K5VMPrivate* p = vmPrivate(vm);
  K5Class* super = nullptr;
  // A named superclass must already be defined; an empty one means objectClass, except for
  // java/lang/Object itself, which gets none.
  if (!d.super.empty()) {
    super = k5vm_findClass(vm, d.super.c_str(), nullptr);
    if (!super) {
      if (error) *error = "superclass " + d.super + " of " + d.name + " is not loaded";
      return nullptr;
    }
  } else if (d.name != "java/lang/Object") {
    super = p->objectClass;
  }
  K5Class* clazz = vmNewClassRecord(vm, d.name);
  clazz->superclass = super;
  clazz->sourceFileName = d.source.empty() ? nullptr : vmIntern(vm, d.source);
  clazz->modifiers = K5_ACC_PUBLIC;
  clazz->interfaceCount = static_cast<uint32_t>(d.interfaces.size());
  // Each table is calloc'd with one spare zeroed entry, so an empty declaration still gets a
  // non-null array.
  clazz->interfaceNames = static_cast<const char**>(calloc(d.interfaces.size() + 1, sizeof(char*)));
  for (size_t i = 0; i < d.interfaces.size(); i++) clazz->interfaceNames[i] = vmIntern(vm, d.interfaces[i]);
  clazz->methodCount = static_cast<uint32_t>(d.methods.size());
  clazz->methods = static_cast<K5Method*>(calloc(d.methods.size() + 1, sizeof(K5Method)));
  for (size_t i = 0; i < d.methods.size(); i++) {
    K5Method& method = clazz->methods[i];
    method.declaringClass = clazz;
    method.name = vmIntern(vm, d.methods[i].name);
    method.signature = vmIntern(vm, d.methods[i].signature);
    method.modifiers = d.methods[i].modifiers;
    std::vector<K5LineNumber> lines = d.methods[i].lines;
    // Line numbers are sorted by ascending pc in a copy, leaving the declaration untouched.
    std::sort(lines.begin(), lines.end(), [](const K5LineNumber& a, const K5LineNumber& b) { return a.pc < b.pc; });
    method.lineNumberCount = static_cast<uint32_t>(lines.size());
    method.lineNumbers = static_cast<K5LineNumber*>(calloc(lines.size() + 1, sizeof(K5LineNumber)));
    std::copy(lines.begin(), lines.end(), method.lineNumbers);
  }
  clazz->fieldCount = static_cast<uint32_t>(d.fields.size());
  clazz->fields = static_cast<K5Field*>(calloc(d.fields.size() + 1, sizeof(K5Field)));
  // Every field takes 8 bytes. Instance fields follow the header and the superclass's fields: with
  // a superclass instanceSize of 16, two instance fields get offsets K5_OBJECT_HEADER_SIZE+16 and
  // +24, and instanceSize becomes 32. Static fields count from 0 inside staticData.
  uint32_t instanceOffset = K5_OBJECT_HEADER_SIZE + (super ? super->instanceSize : 0);
  uint32_t staticOffset = 0;
  for (size_t i = 0; i < d.fields.size(); i++) {
    K5Field& field = clazz->fields[i];
    field.name = vmIntern(vm, d.fields[i].name);
    field.signature = vmIntern(vm, d.fields[i].signature);
    field.modifiers = d.fields[i].modifiers;
    if (field.modifiers & K5_ACC_STATIC) {
      field.offset = staticOffset;
      staticOffset += 8;
    } else {
      field.offset = instanceOffset;
      instanceOffset += 8;
    }
  }
  clazz->instanceSize = instanceOffset - K5_OBJECT_HEADER_SIZE;
  // Class objects keep their K5Class pointer through vmClassSlot, so java/lang/Class instances get
  // at least one 8-byte slot.
  if (d.name == "java/lang/Class" && clazz->instanceSize < 8) clazz->instanceSize = 8;
  clazz->staticData = static_cast<uint8_t*>(calloc(staticOffset + 8, 1));
  // Entry 0 stays empty and declared constants occupy entries 1 to n, which is why the count is
  // one more than the declarations.
  clazz->constantPoolCount = static_cast<uint32_t>(d.constants.size() + 1);
  clazz->constantPool = static_cast<K5ConstantPoolEntry*>(calloc(d.constants.size() + 1, sizeof(K5ConstantPoolEntry)));
  if (!d.loaderObject.empty()) {
    auto found = p->namedObjects.find(d.loaderObject);
    // A loader name missing from namedObjects leaves classLoader null.
    if (found != p->namedObjects.end()) clazz->classLoader = found->second;
  }
  // classClass is set before the class object is made, so java/lang/Class gets one too; classes
  // defined before it get none.
  if (d.name == "java/lang/Class") p->classClass = clazz;
  clazz->classObject = p->classClass ? vmNewClassObject(vm, clazz) : nullptr;
  // Linking comes before the constants so that a class constant naming this class itself resolves.
  vmLinkClass(vm, clazz);
  K5VMThread* thread = vmCurrentThread();
  for (size_t i = 0; i < d.constants.size(); i++) {
    K5ConstantPoolEntry& entry = clazz->constantPool[i + 1];
    entry.kind = d.constants[i].kind;
    // Class constants resolve by name now and stay null if that class is not yet defined; string
    // constants are created only when vmCurrentThread returns a thread.
    if (entry.kind == K5_CP_CLASS) entry.value = k5vm_findClass(vm, d.constants[i].text.c_str(), nullptr);
    if (entry.kind == K5_CP_STRING && thread) entry.value = vmNewString(thread, d.constants[i].text);
  }
  return clazz;
}

// Returns null for no element or zero dimensions. An array element is flattened to its leaf with
// the arities added, so int[] with 1 dimension gives the same cached class as int with 2. Classes
// are cached by (leaf, dimensions), and the component type is built recursively one dimension
// lower.
K5Class* k5sim_arrayClassOf(K5JavaVM* vm, K5Class* element, uint32_t dimensions) {
  if (!element || dimensions == 0) return nullptr;
  K5VMPrivate* p = vmPrivate(vm);
  std::lock_guard<std::recursive_mutex> guard(p->classLock);
  K5Class* leaf = element;
  while (leaf->flags & K5_CLASS_ARRAY) {
    dimensions += leaf->arity;
    leaf = leaf->leafComponentType;
  }
  auto key = std::make_pair(leaf, dimensions);
  auto found = p->arrayClasses.find(key);
  if (found != p->arrayClasses.end()) return found->second;
  K5Class* component = dimensions > 1 ? k5sim_arrayClassOf(vm, leaf, dimensions - 1) : leaf;
  bool primitiveLeaf = leaf->flags & K5_CLASS_PRIMITIVE;
  // The name holds only the prefix: "[L" for reference leaves, or '[' plus the primitive's
  // signature character found by scanning the primitive table, e.g. "[I" for an int leaf at any
  // depth.
  char prefix[3] = {'[', 'L', 0};
  if (primitiveLeaf) {
    for (int c = 0; c < 128; c++)
      if (p->primitive[c] == leaf) prefix[1] = static_cast<char>(c);
  }
  K5Class* clazz = vmNewClassRecord(vm, prefix);
  clazz->flags = K5_CLASS_ARRAY;
  clazz->superclass = p->objectClass;
  clazz->arity = dimensions;
  clazz->componentType = component;
  clazz->leafComponentType = leaf;
  // Only a one-dimensional primitive array holds primitive elements; every other array holds
  // 8-byte references.
  clazz->elementSize = (dimensions == 1 && primitiveLeaf) ? leaf->elementSize : 8;
  clazz->interfaceNames = static_cast<const char**>(calloc(1, sizeof(char*)));
  clazz->methods = static_cast<K5Method*>(calloc(1, sizeof(K5Method)));
  clazz->fields = static_cast<K5Field*>(calloc(1, sizeof(K5Field)));
  clazz->constantPool = static_cast<K5ConstantPoolEntry*>(calloc(1, sizeof(K5ConstantPoolEntry)));
  clazz->constantPoolCount = 1;
  clazz->staticData = static_cast<uint8_t*>(calloc(1, 8));
  clazz->classObject = vmNewClassObject(vm, clazz);
  p->arrayClasses[key] = clazz;
  // One-dimensional primitive arrays are also indexed by signature character, which
  // k5vm_booleanArrayClass reads for 'Z'.
  if (dimensions == 1 && primitiveLeaf) p->primitiveArray[static_cast<unsigned char>(prefix[1])] = clazz;
  vmLinkClass(vm, clazz);
  return clazz;
}

extern "C" {

// Skips classes flagged unloaded; these walks take no lock themselves, so callers use
// k5vm_lockClassTable around them.
K5Class* k5vm_firstClass(K5JavaVM* vm) {
  K5Class* clazz = vm->classes;
  while (clazz && (clazz->flags & K5_CLASS_UNLOADED)) clazz = clazz->nextClass;
  return clazz;
}
K5Class* k5vm_nextClass(K5JavaVM*, K5Class* clazz) {
  clazz = clazz ? clazz->nextClass : nullptr;
  while (clazz && (clazz->flags & K5_CLASS_UNLOADED)) clazz = clazz->nextClass;
  return clazz;
}
void k5vm_lockClassTable(K5JavaVM* vm) { vm->privateData->classLock.lock(); }
void k5vm_unlockClassTable(K5JavaVM* vm) { vm->privateData->classLock.unlock(); }

// Returns the first matching non-array, non-primitive class in definition order. A null loader
// argument matches any class, and a class without a loader matches any loader.
K5Class* k5vm_findClass(K5JavaVM* vm, const char* name, K5Object* classLoader) {
  if (!vm || !name) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(vm->privateData->classLock);
  for (K5Class* clazz = k5vm_firstClass(vm); clazz; clazz = k5vm_nextClass(vm, clazz))
    if (!(clazz->flags & (K5_CLASS_ARRAY | K5_CLASS_PRIMITIVE)) && strcmp(clazz->name, name) == 0 &&
        (!classLoader || clazz->classLoader == classLoader || !clazz->classLoader))
      return clazz;
  return nullptr;
}

K5Class* k5vm_classFromClassObject(K5JavaVM* vm, K5Object* object) {
  // Only a live object whose class is java/lang/Class yields a class; holes and other objects give
  // null.
  if (!vm || !object || (object->flags & K5_OBJECT_HOLE) || object->clazz != vm->privateData->classClass)
    return nullptr;
  return vmClassSlot(object);
}

K5Class* k5vm_booleanArrayClass(K5JavaVM* vm) { return vm->privateData->primitiveArray['Z']; }
K5Class* k5vm_primitiveClass(K5JavaVM* vm, char signatureChar) {
  // Negative characters are rejected because the character indexes the table.
  if (signatureChar < 0) return nullptr;
  return vm->privateData->primitive[static_cast<int>(signatureChar)];
}

// Method IDs are the K5Method pointers themselves, converted both ways without any lookup.
jmethodID k5vm_getMethodID(K5VMThread*, K5Method* method) { return reinterpret_cast<jmethodID>(method); }
K5Method* k5vm_methodFromID(jmethodID id) { return reinterpret_cast<K5Method*>(id); }
}  // extern "C"
