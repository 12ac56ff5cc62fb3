// The heap walk behind the dumps: the classes' layouts read before it, the objects' notes
// taken during it.
#include <cstring>
#include <unordered_set>

#include "heap_walk.h"

namespace jh {

// A null class gives 0 without calling tagOf; any other class is tagged on first sight, so the
// same class always yields the same identifier.
jlong classTagOf(JNIEnv* env, jclass klass) { return klass != nullptr ? tagOf(env, klass) : 0; }

// References into the unordered_map stay valid when later insertions rehash it, so a caller may
// hold the returned notes while other objects are noted.
ObjectNotes& notesOf(Walk* walk, jlong tag, jlong classTag) {
  auto found = walk->objects.find(tag);
  if (found != walk->objects.end()) return found->second;
  // The tag is queued only on first sight; a repeated tag returns early, so order lists each
  // object once, in the order the walk reached it. A later call with another classTag leaves the
  // first one in place.
  walk->order.push_back(tag);
  ObjectNotes& notes = walk->objects[tag];
  notes.classTag = classTag;
  return notes;
}

namespace {

// ---- Classes, read before the walk ---------------------------------------------------------------

void readLayout(JNIEnv* env, jclass klass, jmethodID componentOf, ClassLayout* layout) {
  // 0 when tagging fails; readClasses then drops the class entirely.
  layout->tag = classTagOf(env, klass);
  jboolean isInterface = JNI_FALSE;
  host.jvmti->IsInterface(klass, &isInterface);
  layout->isInterface = isInterface != JNI_FALSE;
  jclass super = env->GetSuperclass(klass);
  layout->superTag = classTagOf(env, super);
  // Local references are freed one by one because every loaded class passes through here within
  // one native frame.
  if (super != nullptr) env->DeleteLocalRef(super);
  JvmtiArray<jclass> interfaces;
  // Direct interfaces only; the array itself is freed by JvmtiArray, while each element is a local
  // reference deleted in the loop.
  host.jvmti->GetImplementedInterfaces(klass, &interfaces.count, &interfaces.items);
  for (jint i = 0; i < interfaces.count; ++i) {
    layout->interfaces.push_back(classTagOf(env, interfaces.items[i]));
    env->DeleteLocalRef(interfaces.items[i]);
  }
  JvmtiArray<jfieldID> fields;
  host.jvmti->GetClassFields(klass, &fields.count, &fields.items);
  for (jint i = 0; i < fields.count; ++i) {
    JvmtiText name, signature;
    jint modifiers = 0;
    host.jvmti->GetFieldName(klass, fields.items[i], &name.text, &signature.text, nullptr);
    host.jvmti->GetFieldModifiers(klass, fields.items[i], &modifiers);
    // The signature's first letter is the type: "I" gives 'I', "Ljava/lang/String;" gives 'L',
    // "[I" gives '['. A missing signature counts as a reference.
    layout->fieldTypes.push_back(signature.text != nullptr ? signature.text[0] : 'L');
    // 0x0008 is the class file's ACC_STATIC modifier bit.
    layout->fieldStatic.push_back((modifiers & 0x0008) != 0);
  }
  JvmtiText signature;
  host.jvmti->GetClassSignature(klass, &signature.text, nullptr);
  layout->reported = !classNameOf(signature.text).empty();
  if (signature.text != nullptr && signature.text[0] == '[') {
    layout->isArray = true;
    // "[I" gives 'I'; "[[I" and "[Ljava/lang/Object;" both give 'L'.
    layout->elementType = isReferenceType(signature.text[1]) ? 'L' : signature.text[1];
    if (layout->elementType == 'L') {
      // Class.getComponentType is called through JNI; a pending exception is cleared so later JNI
      // calls stay legal, and a null component leaves elementClassTag at 0.
      jobject component = env->CallObjectMethod(klass, componentOf);
      if (env->ExceptionCheck()) env->ExceptionClear();
      layout->elementClassTag = classTagOf(env, static_cast<jclass>(component));
      if (component != nullptr) env->DeleteLocalRef(component);
    }
  }
}

// Every interface a class implements, its superclasses' and the interfaces' own included.
void collectInterfaces(const ClassTable& table, jlong tag, std::vector<jlong>* out, std::unordered_set<jlong>* seen) {
  // An unknown tag, including 0 for a class with no superclass, ends the recursion.
  auto found = table.byTag.find(tag);
  if (found == table.byTag.end()) return;
  for (jlong i : found->second.interfaces) {
    // seen keeps each interface once in out, in depth-first order of first reach; the recursion
    // still descends so superinterfaces are gathered.
    if (seen->insert(i).second) out->push_back(i);
    collectInterfaces(table, i, out, seen);
  }
  // Classes go on up the superclass chain, whose interfaces count as well.
  if (!found->second.isInterface) collectInterfaces(table, found->second.superTag, out, seen);
}

// Counts static and instance fields alike; 0 for a class not in the table.
size_t fieldCountOf(const ClassTable& table, jlong tag) {
  auto found = table.byTag.find(tag);
  return found != table.byTag.end() ? found->second.fieldTypes.size() : 0;
}

// JVMTI numbers a class's fields after those of every interface it implements and of its
// superclasses (from java.lang.Object down); an interface's after its superinterfaces'.
void numberFields(ClassTable* table) {
  for (auto& entry : table->byTag) {
    ClassLayout& layout = entry.second;
    std::vector<jlong> interfaces;
    std::unordered_set<jlong> seen;
    collectInterfaces(*table, layout.tag, &interfaces, &seen);
    size_t interfaceFields = 0;
    for (jlong i : interfaces) interfaceFields += fieldCountOf(*table, i);
    size_t above = 0;
    if (!layout.isInterface) {
      // The chain ends at tag 0 or at a superclass missing from the table.
      for (jlong s = layout.superTag; s != 0;) {
        above += fieldCountOf(*table, s);
        auto found = table->byTag.find(s);
        s = found != table->byTag.end() ? found->second.superTag : 0;
      }
    }
    layout.interfaceFields = static_cast<jint>(interfaceFields);
    layout.fieldsAbove = static_cast<jint>(above);
  }
}

// ---- The walk ------------------------------------------------------------------------------------

jlong ensureTag(jlong* tag) {
  // A tag of 0 means the object is untagged; writing through the pointer makes JVMTI store the new
  // tag on the object.
  if (*tag == 0) *tag = newTag();
  return *tag;
}

jint JNICALL onReference(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info, jlong classTag,
                         jlong referrerClassTag, jlong size, jlong* tagPtr, jlong* referrerTagPtr, jint length,
                         void* data) {
  auto* walk = static_cast<Walk*>(data);
  jlong tag = ensureTag(tagPtr);
  // Root references have no referrer and are dropped here too. Returning 0 stops the VM from
  // following the referred object.
  if (walk->only != 0) {
    // One object's dump: only its own references count, and nothing is followed.
    if (referrerTagPtr == nullptr || *referrerTagPtr != walk->only) return 0;
  } else {
    ObjectNotes& notes = notesOf(walk, tag, classTag);
    // JVMTI passes -1 for non-arrays, so only arrays set a length.
    if (length >= 0) notes.length = length;
    // emplace keeps the first size seen per class.
    walk->instanceSizes.emplace(classTag, size);
  }
  if (referrerTagPtr == nullptr) {
    // Kinds without a thread keep threadTag and depth at 0; unmatched kinds stay
    // JVMPI_GC_ROOT_UNKNOWN.
    Root root{JVMPI_GC_ROOT_UNKNOWN, tag, 0, 0};
    switch (kind) {
      case JVMTI_HEAP_REFERENCE_JNI_GLOBAL: root.kind = JVMPI_GC_ROOT_JNI_GLOBAL; break;
      case JVMTI_HEAP_REFERENCE_SYSTEM_CLASS: root.kind = JVMPI_GC_ROOT_STICKY_CLASS; break;
      case JVMTI_HEAP_REFERENCE_MONITOR: root.kind = JVMPI_GC_ROOT_MONITOR_USED; break;
      case JVMTI_HEAP_REFERENCE_THREAD:
        root.kind = JVMPI_GC_ROOT_THREAD_BLOCK;
        // A thread root is the thread object itself, so its own tag names the thread.
        root.threadTag = tag;
        break;
      case JVMTI_HEAP_REFERENCE_STACK_LOCAL:
        root.kind = JVMPI_GC_ROOT_JAVA_FRAME;
        root.threadTag = info->stack_local.thread_tag;
        root.depth = info->stack_local.depth;
        break;
      case JVMTI_HEAP_REFERENCE_JNI_LOCAL:
        root.kind = JVMPI_GC_ROOT_JNI_LOCAL;
        root.threadTag = info->jni_local.thread_tag;
        root.depth = info->jni_local.depth;
        break;
      default: break;
    }
    walk->roots.push_back(root);
    return JVMTI_VISIT_OBJECTS;
  }
  // The referrer is tagged and noted too, in case it was not noted when it was reached.
  jlong referrer = ensureTag(referrerTagPtr);
  ObjectNotes& from = notesOf(walk, referrer, referrerClassTag);
  switch (kind) {
    case JVMTI_HEAP_REFERENCE_FIELD:
    case JVMTI_HEAP_REFERENCE_STATIC_FIELD:
      // The index follows JVMTI's numbering (see firstFieldIndex). Static and instance fields
      // share one map, and a repeated index overwrites the earlier entry.
      from.fields[info->field.index] = tag;
      break;
    case JVMTI_HEAP_REFERENCE_ARRAY_ELEMENT:
      // Negative indexes are ignored. The vector grows with zero (null) gaps: a reference at index
      // 4 into an empty vector leaves size 5 with slots 0 to 3 at 0.
      if (info->array.index >= 0) {
        if (from.elements.size() <= static_cast<size_t>(info->array.index)) {
          from.elements.resize(static_cast<size_t>(info->array.index) + 1, 0);
        }
        from.elements[static_cast<size_t>(info->array.index)] = tag;
      }
      break;
    case JVMTI_HEAP_REFERENCE_CLASS_LOADER: from.loader = tag; break;
    case JVMTI_HEAP_REFERENCE_SIGNERS: from.signers = tag; break;
    case JVMTI_HEAP_REFERENCE_PROTECTION_DOMAIN: from.protectionDomain = tag; break;
    // Every constant pool reference is appended, duplicates included.
    case JVMTI_HEAP_REFERENCE_CONSTANT_POOL: from.constants.emplace_back(info->constant_pool.index, tag); break;
    default: break;
  }
  // When dumping a single object, 0 keeps the walk from going beyond its direct references.
  return walk->only != 0 ? 0 : JVMTI_VISIT_OBJECTS;
}

// Narrow integers are zero-extended, not sign-extended: byte -1 gives 255, short -1 gives 65535,
// int -1 gives 4294967295. Floats and doubles give their raw IEEE bits.
jlong bitsOf(jvmtiPrimitiveType type, jvalue value) {
  switch (type) {
    case JVMTI_PRIMITIVE_TYPE_BOOLEAN: return value.z;
    case JVMTI_PRIMITIVE_TYPE_BYTE: return static_cast<uint8_t>(value.b);
    case JVMTI_PRIMITIVE_TYPE_CHAR: return value.c;
    case JVMTI_PRIMITIVE_TYPE_SHORT: return static_cast<uint16_t>(value.s);
    case JVMTI_PRIMITIVE_TYPE_INT: return static_cast<uint32_t>(value.i);
    case JVMTI_PRIMITIVE_TYPE_FLOAT: {
      uint32_t bits;
      std::memcpy(&bits, &value.f, 4);
      return bits;
    }
    case JVMTI_PRIMITIVE_TYPE_DOUBLE: {
      jlong bits;
      std::memcpy(&bits, &value.d, 8);
      return bits;
    }
    default: return value.j;
  }
}

jint JNICALL onPrimitiveField(jvmtiHeapReferenceKind, const jvmtiHeapReferenceInfo* info, jlong classTag,
                              jlong* tagPtr, jvalue value, jvmtiPrimitiveType type, void* data) {
  auto* walk = static_cast<Walk*>(data);
  jlong tag = ensureTag(tagPtr);
  if (walk->only != 0 && tag != walk->only) return 0;
  // Primitive values share the fields map with reference tags, keyed by the same field index.
  notesOf(walk, tag, classTag).fields[info->field.index] = bitsOf(type, value);
  return 0;
}

jint JNICALL onPrimitiveArray(jlong classTag, jlong, jlong* tagPtr, jint count, jvmtiPrimitiveType type,
                              const void* elements, void* data) {
  auto* walk = static_cast<Walk*>(data);
  jlong tag = ensureTag(tagPtr);
  if (walk->only != 0 && tag != walk->only) return 0;
  ObjectNotes& notes = notesOf(walk, tag, classTag);
  // elementsNoted marks a primitive array whose values were recorded, so an empty array (count 0)
  // still differs from one never reported here.
  notes.length = count;
  notes.elementsNoted = true;
  notes.elements.resize(static_cast<size_t>(count));
  for (jint i = 0; i < count; ++i) {
    jvalue v;
    // The union is zeroed before one member is set from the element width that matches the type.
    std::memset(&v, 0, sizeof(v));
    switch (type) {
      case JVMTI_PRIMITIVE_TYPE_BOOLEAN: v.z = static_cast<const jboolean*>(elements)[i]; break;
      case JVMTI_PRIMITIVE_TYPE_BYTE: v.b = static_cast<const jbyte*>(elements)[i]; break;
      case JVMTI_PRIMITIVE_TYPE_CHAR: v.c = static_cast<const jchar*>(elements)[i]; break;
      case JVMTI_PRIMITIVE_TYPE_SHORT: v.s = static_cast<const jshort*>(elements)[i]; break;
      case JVMTI_PRIMITIVE_TYPE_INT: v.i = static_cast<const jint*>(elements)[i]; break;
      case JVMTI_PRIMITIVE_TYPE_FLOAT: v.f = static_cast<const jfloat*>(elements)[i]; break;
      case JVMTI_PRIMITIVE_TYPE_DOUBLE: v.d = static_cast<const jdouble*>(elements)[i]; break;
      default: v.j = static_cast<const jlong*>(elements)[i]; break;
    }
    notes.elements[static_cast<size_t>(i)] = bitsOf(type, v);
  }
  return 0;
}

}  // namespace

bool readClasses(JNIEnv* env, ClassTable* table) {
  jclass classClass = env->FindClass("java/lang/Class");
  jmethodID componentOf =
      classClass != nullptr ? env->GetMethodID(classClass, "getComponentType", "()Ljava/lang/Class;") : nullptr;
  // Without getComponentType, layouts of object arrays cannot be read, so the whole read fails.
  if (componentOf == nullptr) {
    env->ExceptionClear();
    return false;
  }
  env->DeleteLocalRef(classClass);
  JvmtiArray<jclass> classes;
  if (host.jvmti->GetLoadedClasses(&classes.count, &classes.items) != JVMTI_ERROR_NONE) return false;
  for (jint i = 0; i < classes.count; ++i) {
    ClassLayout layout;
    readLayout(env, classes.items[i], componentOf, &layout);
    env->DeleteLocalRef(classes.items[i]);
    // A class that could not be tagged is left out of both the table and classTags.
    if (layout.tag == 0) continue;
    {
      // Identifiers of classes: a profiler may ask for their load events, and their end
      // is their unloading.
      std::lock_guard<std::mutex> hold(host.classesLock);
      host.classTags.insert(layout.tag);
    }
    table->byTag[layout.tag] = std::move(layout);
  }
  // Numbering needs every class's field count, so it runs only after all layouts are read.
  numberFields(table);
  return true;
}

bool walkHeap(const ClassTable& classes, jobject only, jlong onlyTag, Walk* walk) {
  walk->classes = &classes;
  // onlyTag 0 means a full walk; otherwise the callbacks keep only what concerns that object.
  walk->only = onlyTag;
  jvmtiHeapCallbacks callbacks;
  // Zeroing leaves every other callback slot null, so JVMTI calls only the three set here.
  std::memset(&callbacks, 0, sizeof(callbacks));
  callbacks.heap_reference_callback = onReference;
  callbacks.primitive_field_callback = onPrimitiveField;
  callbacks.array_primitive_value_callback = onPrimitiveArray;
  std::lock_guard<std::mutex> hold(host.tagLock);
  // Heap filter 0 and a null class report objects of every class; a null only starts from the heap
  // roots. True only on JVMTI_ERROR_NONE.
  return host.jvmti->FollowReferences(0, nullptr, only, &callbacks, walk) == JVMTI_ERROR_NONE;
}

}  // namespace jh
