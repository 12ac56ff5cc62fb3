// The heap walk behind the dumps: what is read of the classes before it starts, and what the
// walk notes of the objects it is told of. The VM walks the objects reachable from the roots
// (FollowReferences) while the callbacks note what they are told in plain memory (they may
// not call the VM); the records are written from those notes afterwards.
#pragma once

#include <map>
#include <unordered_map>
#include <vector>

#include "host.h"

namespace jh {

struct ClassLayout {
  jlong tag = 0;
  jlong superTag = 0;
  bool isInterface = false;
  // A class the profiler is told of (no array class): only such a class gets a class dump, as
  // a profiler knows the interfaces and static fields of those alone. (A class that is loaded
  // and not prepared yet, such as the class of an object in the VM's shared archive, has no
  // fields or interfaces JVMTI tells, neither here nor in its load event on request.)
  bool reported = false;
  std::vector<jlong> interfaces;  // direct, in the order the class load event counts them
  std::vector<char> fieldTypes;  // every field of the class itself, in JVMTI's order
  std::vector<bool> fieldStatic;
  // JVMTI's numbering of fields: the fields of every interface the class implements (an
  // interface: its superinterfaces), then those of its superclasses, then its own.
  jint interfaceFields = 0;
  jint fieldsAbove = 0;  // of the superclasses
  jint firstFieldIndex() const { return interfaceFields + fieldsAbove; }
  // Arrays: the element type ('L' for references) and, for object arrays, the element class.
  bool isArray = false;
  char elementType = 0;
  jlong elementClassTag = 0;
};

struct ClassTable {
  std::unordered_map<jlong, ClassLayout> byTag;
};

struct Root {
  uint8_t kind;
  jlong tag;
  jlong threadTag;
  jint depth;
};

struct ObjectNotes {
  jlong classTag = 0;
  jint length = -1;  // arrays
  std::map<jint, jlong> fields;  // by JVMTI's field index: tags and primitive bits
  std::vector<jlong> elements;  // object arrays: tags; primitive arrays: the values' bits
  bool elementsNoted = false;
  // Classes:
  jlong loader = 0, signers = 0, protectionDomain = 0;
  std::vector<std::pair<jint, jlong>> constants;  // constant pool index, tag
};

struct Walk {
  const ClassTable* classes = nullptr;
  jlong only = 0;  // an object dump: what the object refers to, nothing further
  std::vector<jlong> order;  // objects in the order they were reached
  std::unordered_map<jlong, ObjectNotes> objects;
  std::vector<Root> roots;
  // The size of an instance of a class: JVMTI tells it per object, so the first instance the
  // walk met gives it (0 when it met none).
  std::unordered_map<jlong, jlong> instanceSizes;
};

inline bool isReferenceType(char type) { return type == 'L' || type == '['; }

// The identifier of a class, 0 for none.
jlong classTagOf(JNIEnv* env, jclass klass);
// Reads the layout of every loaded class. False when the VM cannot list them.
bool readClasses(JNIEnv* env, ClassTable* table);
// The notes of an object, made (and its place in the walk's order taken) at first sight.
ObjectNotes& notesOf(Walk* walk, jlong tag, jlong classTag);
// Walks the heap from the roots, or (object dumps) one object's references. The tag lock is
// held so that no Java thread is half-way through tagging an object the walk tags.
bool walkHeap(const ClassTable& classes, jobject only, jlong onlyTag, Walk* walk);

}  // namespace jh
