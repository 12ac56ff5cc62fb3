// The agents' Java natives: an agent library may implement native methods of Java classes
// (a profiler's TargetProfiling.profUserEvent). The host loads agents privately, so the JVM
// would not find them when the class links its natives; instead, when a class is prepared,
// each native method whose JNI name (short, then long with the argument signature) a loaded
// agent library exports is registered with that function.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"

namespace jh {

namespace {

// A name piece in the JNI symbol form: '/' separates packages as '_'; '_', ';' and '[' escape
// as "_1", "_2" and "_3"; anything beyond ASCII letters and digits as "_0" and four hex digits
// of its UTF-16 unit.
std::string jniMangled(const char* text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    unsigned c = *p++;
    // Modified UTF-8 to UTF-16 units (two- and three-byte forms).
    if ((c & 0xE0) == 0xC0 && *p != 0) {
      c = ((c & 0x1F) << 6) | (*p++ & 0x3F);
    } else if ((c & 0xF0) == 0xE0 && p[0] != 0 && p[1] != 0) {
      c = ((c & 0x0F) << 12) | ((p[0] & 0x3F) << 6) | (p[1] & 0x3F);
      p += 2;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (c == '/') {
      out += '_';
    } else if (c == '_') {
      out += "_1";
    } else if (c == ';') {
      out += "_2";
    } else if (c == '[') {
      out += "_3";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "_0%04x", c & 0xFFFF);
      out += escaped;
    }
  }
  return out;
}

// The argument part of a method signature: "(ILjava/lang/String;)V" gives
// "ILjava/lang/String;".
std::string argumentsOf(const char* signature) {
  const char* open = std::strchr(signature, '(');
  const char* close = std::strchr(signature, ')');
  if (open == nullptr || close == nullptr || close < open) return "";
  return std::string(open + 1, close);
}

void* exportedByAnAgent(const std::string& symbol) {
  for (void* library : host.agentLibraries) {
    if (void* function = dlsym(library, symbol.c_str())) return function;
  }
  return nullptr;
}

// The class's internal name from its signature: "Lp/Q;" gives "p/Q"; empty for other kinds.
std::string internalNameOf(const char* signature) {
  size_t length = std::strlen(signature);
  if (length < 3 || signature[0] != 'L' || signature[length - 1] != ';') return "";
  return std::string(signature + 1, length - 2);
}

void deallocate(void* block) {
  if (block != nullptr) host.jvmti->Deallocate(static_cast<unsigned char*>(block));
}

// Registers one native method when an agent exports it; false when nothing was found.
bool registerIfExported(JNIEnv* env, jclass klass, const std::string& prefix, jmethodID method) {
  char* name = nullptr;
  char* signature = nullptr;
  if (host.jvmti->GetMethodName(method, &name, &signature, nullptr) != JVMTI_ERROR_NONE) return false;
  std::string shortName = prefix + jniMangled(name);
  void* function = exportedByAnAgent(shortName);
  if (function == nullptr) function = exportedByAnAgent(shortName + "__" + jniMangled(argumentsOf(signature).c_str()));
  bool registered = false;
  if (function != nullptr) {
    JNINativeMethod binding{name, signature, function};
    registered = env->RegisterNatives(klass, &binding, 1) == JNI_OK;
    if (!registered) {
      env->ExceptionClear();
      message("k5jvmti: cannot bind the native %s%s of an agent\n", name, signature);
    }
  }
  deallocate(name);
  deallocate(signature);
  return registered;
}

}  // namespace

void registerAgentNatives(JNIEnv* env, jclass klass) {
  if (host.agentLibraries.empty()) return;
  jint count = 0;
  jmethodID* methods = nullptr;
  if (host.jvmti->GetClassMethods(klass, &count, &methods) != JVMTI_ERROR_NONE) return;
  std::string prefix;
  for (jint i = 0; i < count; ++i) {
    jboolean isNative = JNI_FALSE;
    if (host.jvmti->IsMethodNative(methods[i], &isNative) != JVMTI_ERROR_NONE || !isNative) continue;
    if (prefix.empty()) {
      char* signature = nullptr;
      if (host.jvmti->GetClassSignature(klass, &signature, nullptr) != JVMTI_ERROR_NONE) break;
      std::string internal = internalNameOf(signature);
      deallocate(signature);
      if (internal.empty()) break;
      prefix = "Java_" + jniMangled(internal.c_str()) + "_";
    }
    registerIfExported(env, klass, prefix, methods[i]);
  }
  deallocate(methods);
}

}  // namespace jh
