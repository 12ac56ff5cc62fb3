// Class load events: the class's name, source, methods and fields as JVMPI reports them.
#include <cctype>
#include <cstring>
#include <deque>

#include "host.h"

namespace jh {

namespace {

// This is the static bit of a JVMTI modifiers word. It sorts fields into statics and instances,
// and it marks a method as static for rememberMethod.
constexpr jint kStatic = 0x0008;

// The first and last source line of a method; 0 and 0 when it has no line table (natives,
// abstract methods, classes compiled without lines).
void lineRange(jmethodID method, jint* low, jint* high) {
  JvmtiArray<jvmtiLineNumberEntry> lines;
  *low = 0;
  *high = 0;
  if (host.jvmti->GetLineNumberTable(method, &lines.count, &lines.items) != JVMTI_ERROR_NONE) return;
  for (jint i = 0; i < lines.count; ++i) {
    jint line = lines.items[i].line_number;
    if (i == 0 || line < *low) *low = line;
    if (i == 0 || line > *high) *high = line;
  }
}

// Holds the texts the event points into until it has been delivered.
struct ClassTexts {
  std::deque<std::string> texts;  // elements stay put as it grows
  char* keep(const char* text) {
    // A null text is kept as an empty string, so the event never carries a null name.
    texts.emplace_back(text != nullptr ? text : "");
    // The JVMPI structs take char*, hence the writable pointer to the stored copy.
    return &texts.back()[0];
  }
};

// Under classesLock, the tag is recorded as known, and the answer is true only the first time the
// class is reported. A class seen both by its prepare event and by reportLoadedClasses therefore
// goes out once.
bool firstReport(jlong tag) {
  std::lock_guard<std::mutex> hold(host.classesLock);
  host.classTags.insert(tag);
  return host.reportedClasses.insert(tag).second;
}

}  // namespace

// "Ljava/lang/String;" gives "java/lang/String". Array and primitive signatures, and "L;", give an
// empty name, which reportClassLoad skips.
std::string classNameOf(const char* signature) {
  if (signature == nullptr || signature[0] != 'L') return std::string();
  size_t length = std::strlen(signature);
  if (length < 3 || signature[length - 1] != ';') return std::string();
  std::string name(signature + 1, length - 2);
  // A hidden class carries ".0x<address>" (or "/0x<address>") after its defining name.
  size_t slash = name.find_last_of("./");
  // Only "0x" followed by at least one hex digit is cut: "p/A.0x1f" becomes "p/A", while "p/A.0xz"
  // stays whole.
  if (slash != std::string::npos && name.compare(slash + 1, 2, "0x") == 0 && slash + 3 < name.size()) {
    bool hex = true;
    for (size_t i = slash + 3; i < name.size(); ++i) hex = hex && std::isxdigit(static_cast<unsigned char>(name[i]));
    if (hex) name.erase(slash);
  }
  return name;
}

void reportClassLoad(JNIEnv* env, jclass klass, JNIEnv* envName, bool requested) {
  JvmtiText signature;
  if (host.jvmti->GetClassSignature(klass, &signature.text, nullptr) != JVMTI_ERROR_NONE) return;
  std::string name = classNameOf(signature.text);
  if (name.empty()) return;
  jlong tag = tagOf(env, klass);
  if (tag == 0) return;
  // A class already reported goes out again only on request.
  if (!firstReport(tag) && !requested) return;

  JvmtiText source;
  host.jvmti->GetSourceFileName(klass, &source.text);
  JvmtiArray<jclass> interfaces;
  host.jvmti->GetImplementedInterfaces(klass, &interfaces.count, &interfaces.items);
  // Only the count of interfaces is reported, so their local references are dropped at once.
  for (jint i = 0; i < interfaces.count; ++i) env->DeleteLocalRef(interfaces.items[i]);

  ClassTexts texts;
  JvmtiArray<jmethodID> methodIds;
  host.jvmti->GetClassMethods(klass, &methodIds.count, &methodIds.items);
  std::vector<JVMPI_Method> methods(static_cast<size_t>(methodIds.count));
  JvmtiArray<jfieldID> fieldIds;
  host.jvmti->GetClassFields(klass, &fieldIds.count, &fieldIds.items);
  for (jint i = 0; i < methodIds.count; ++i) {
    jmethodID id = methodIds.items[i];
    JvmtiText methodName;
    JvmtiText methodSignature;
    host.jvmti->GetMethodName(id, &methodName.text, &methodSignature.text, nullptr);
    jint modifiers = 0;
    host.jvmti->GetMethodModifiers(id, &modifiers);
    JVMPI_Method& m = methods[static_cast<size_t>(i)];
    m.method_name = texts.keep(methodName.text);
    m.method_signature = texts.keep(methodSignature.text);
    lineRange(id, &m.start_lineno, &m.end_lineno);
    m.method_id = id;
    // Every method is remembered with its class tag and static bit even when the class load event
    // is off, because that test comes only after these loops.
    rememberMethod(id, MethodInfo{tag, (modifiers & kStatic) != 0});
  }
  std::vector<JVMPI_Field> statics;
  std::vector<JVMPI_Field> instances;
  for (jint i = 0; i < fieldIds.count; ++i) {
    JvmtiText fieldName;
    JvmtiText fieldSignature;
    jint modifiers = 0;
    host.jvmti->GetFieldName(klass, fieldIds.items[i], &fieldName.text, &fieldSignature.text, nullptr);
    host.jvmti->GetFieldModifiers(klass, fieldIds.items[i], &modifiers);
    JVMPI_Field field{texts.keep(fieldName.text), texts.keep(fieldSignature.text)};
    ((modifiers & kStatic) != 0 ? statics : instances).push_back(field);
  }

  if (!eventOn(JVMPI_EVENT_CLASS_LOAD) && !requested) return;
  JVMPI_Event event;
  std::memset(&event, 0, sizeof(event));
  event.event_type = JVMPI_EVENT_CLASS_LOAD | (requested ? JVMPI_REQUESTED_EVENT : 0);
  event.env_id = envName;
  auto& c = event.u.class_load;
  // Every pointer here refers to locals of this call, so they hold only while deliver runs.
  c.class_name = name.c_str();
  c.source_name = source.text;
  c.num_interfaces = interfaces.count;
  c.num_methods = methodIds.count;
  // Empty arrays are passed as null with a count of 0.
  c.methods = methods.empty() ? nullptr : methods.data();
  c.num_static_fields = static_cast<jint>(statics.size());
  c.statics = statics.empty() ? nullptr : statics.data();
  c.num_instance_fields = static_cast<jint>(instances.size());
  c.instances = instances.empty() ? nullptr : instances.data();
  c.class_id = idOf(tag);
  deliver(&event);
}

// With unprepared set, every loaded class is reported whatever its status. Array and primitive
// classes are never reported.
void reportLoadedClasses(JNIEnv* env, JNIEnv* envName, bool unprepared) {
  JvmtiArray<jclass> classes;
  if (host.jvmti->GetLoadedClasses(&classes.count, &classes.items) != JVMTI_ERROR_NONE) return;
  for (jint i = 0; i < classes.count; ++i) {
    jclass klass = classes.items[i];
    jint status = 0;
    host.jvmti->GetClassStatus(klass, &status);
    // Classes not prepared yet are reported by their own prepare event, or at the end.
    bool prepared = unprepared || (status & JVMTI_CLASS_STATUS_PREPARED) != 0;
    bool array = (status & (JVMTI_CLASS_STATUS_ARRAY | JVMTI_CLASS_STATUS_PRIMITIVE)) != 0;
    if (prepared && !array) reportClassLoad(env, klass, envName, false);
    // Each class's local reference is dropped as soon as that class is done, so the number of
    // local references stays flat however many classes are loaded.
    env->DeleteLocalRef(klass);
  }
}

}  // namespace jh
