// Field and array element values, and threads that burn CPU in their top frame: what the
// workload's "set" and "spin" steps do.
//
// Every field has an 8-byte slot (instance fields at their offset from the object's start,
// statics at their offset into the class's static data); a value lies at the start of its
// slot in its type's own width: 1 byte for Z and B, 2 for C and S, 4 for I and F, 8 for J and
// D, a K5Object* for a reference. Array elements lie after the array header, elementSize bytes
// each, in the same encoding.
#include <string.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "internal.h"

namespace {

// The width of a value of the signature's type.
uint32_t valueWidth(char type) {
  switch (type) {
    case 'Z':
    case 'B': return 1;
    case 'C':
    case 'S': return 2;
    case 'I':
    case 'F': return 4;
    case 'J':
    case 'D': return 8;
    default: return sizeof(K5Object*);
  }
}

bool parseValue(K5JavaVM* vm, char type, const std::string& text, uint8_t* out, std::string* error) {
  if (type == 'L' || type == '[') {
    K5Object* target = nullptr;
    if (text != "null") {
      target = k5sim_namedObject(vm, text);
      if (!target) {
        *error = "no object " + text;
        return false;
      }
    }
    memcpy(out, &target, sizeof target);
    return true;
  }
  if (text.empty()) {
    *error = "a value is missing";
    return false;
  }
  char* end = nullptr;
  errno = 0;
  if (type == 'F' || type == 'D') {
    double value = strtod(text.c_str(), &end);
    if (*end || errno) {
      *error = "bad value " + text;
      return false;
    }
    if (type == 'F') {
      float narrow = static_cast<float>(value);
      memcpy(out, &narrow, 4);
    } else {
      memcpy(out, &value, 8);
    }
    return true;
  }
  long long value = strtoll(text.c_str(), &end, 0);
  if (*end || errno) {
    *error = "bad value " + text;
    return false;
  }
  uint32_t width = valueWidth(type);
  long long low = width == 8 ? INT64_MIN : -(1LL << (width * 8 - 1));
  long long high = width == 8 ? INT64_MAX : (1LL << (width * 8)) - 1;  // unsigned form allowed too
  if (type == 'Z' && value != 0 && value != 1) {
    *error = "a boolean is 0 or 1";
    return false;
  }
  if (value < low || value > high) {
    *error = "value " + text + " does not fit";
    return false;
  }
  // Little-endian host: the low bytes are the value in its width.
  memcpy(out, &value, width);
  return true;
}

const K5Field* findField(K5Class* clazz, const std::string& name, bool isStatic) {
  for (K5Class* c = clazz; c; c = c->superclass)
    for (uint32_t i = 0; i < c->fieldCount; i++)
      if (name == c->fields[i].name && ((c->fields[i].modifiers & K5_ACC_STATIC) != 0) == isStatic)
        return &c->fields[i];
  return nullptr;
}

// Looks up an exclusive-access request or a halt of the thread and lets it through.
void safepoint(K5VMThread* thread) {
  K5VMPrivate* p = thread->javaVM->privateData;
  bool yield = (__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_HALT_THREAD_SUSPEND) != 0;
  if (!yield) {
    std::lock_guard<std::mutex> guard(p->accessMutex);
    yield = p->exclusiveOwner && p->exclusiveOwner != thread;
  }
  if (!yield) return;
  k5vm_releaseVMAccess(thread);
  k5vm_acquireVMAccess(thread);
}

int64_t threadCpuNanos() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

bool vmSetValue(K5JavaVM* vm, const std::string& target, const std::string& value, std::string* error) {
  // <object>.<field>, <Class>.<field> (a static field) or <array>[<index>]
  size_t bracket = target.find('[');
  if (bracket != std::string::npos && bracket > 0 && target.back() == ']') {
    K5Object* array = k5sim_namedObject(vm, target.substr(0, bracket));
    if (!array || !(array->flags & K5_OBJECT_ARRAY)) {
      *error = "no array " + target.substr(0, bracket);
      return false;
    }
    char* end = nullptr;
    std::string indexText = target.substr(bracket + 1, target.size() - bracket - 2);
    unsigned long index = strtoul(indexText.c_str(), &end, 10);
    auto* header = reinterpret_cast<K5ArrayObject*>(array);
    if (indexText.empty() || *end || index >= header->length) {
      *error = "bad index " + indexText;
      return false;
    }
    K5Class* component = array->clazz->componentType;
    char type = 'L';
    for (char c : std::string("ZBCSIFJD"))
      if (component && component == k5vm_primitiveClass(vm, c)) type = c;
    uint8_t bytes[8] = {};
    if (!parseValue(vm, type, value, bytes, error)) return false;
    uint32_t size = array->clazz->elementSize;
    std::lock_guard<std::recursive_mutex> guard(vm->privateData->heapLock);
    memcpy(reinterpret_cast<uint8_t*>(array) + K5_ARRAY_HEADER_SIZE + index * size, bytes, size);
    return true;
  }
  size_t dot = target.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == target.size()) {
    *error = "set <object>.<field>, <Class>.<field> or <array>[<index>]";
    return false;
  }
  std::string owner = target.substr(0, dot), fieldName = target.substr(dot + 1);
  uint8_t* slot = nullptr;
  const K5Field* field = nullptr;
  if (K5Object* object = k5sim_namedObject(vm, owner)) {
    if ((object->flags & K5_OBJECT_ARRAY) || !object->clazz ||
        !(field = findField(object->clazz, fieldName, false))) {
      *error = "no field " + fieldName + " in " + owner;
      return false;
    }
    slot = reinterpret_cast<uint8_t*>(object) + field->offset;
  } else if (K5Class* clazz = k5vm_findClass(vm, owner.c_str(), nullptr)) {
    if (!(field = findField(clazz, fieldName, true))) {
      *error = "no static field " + fieldName + " in " + owner;
      return false;
    }
    for (K5Class* c = clazz; c; c = c->superclass)
      if (field >= c->fields && field < c->fields + c->fieldCount) slot = c->staticData + field->offset;
  } else {
    *error = "no object or class " + owner;
    return false;
  }
  uint8_t bytes[8] = {};
  if (!parseValue(vm, field->signature[0], value, bytes, error)) return false;
  std::lock_guard<std::recursive_mutex> guard(vm->privateData->heapLock);
  memcpy(slot, bytes, valueWidth(field->signature[0]));
  return true;
}

void vmSpin(K5VMThread* thread, uint64_t millis) {
  // CPU time of this thread, not the wall clock: the thread works for that long even when the
  // machine is busy or the thread is suspended in between.
  int64_t until = threadCpuNanos() + static_cast<int64_t>(millis) * 1000000;
  volatile uint64_t sink = 0;
  while (threadCpuNanos() < until) {
    for (int i = 0; i < 20000; i++) sink = sink * 6364136223846793005ULL + 1442695040888963407ULL;
    safepoint(thread);
  }
}
