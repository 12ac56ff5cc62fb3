// Packaged executable images: the VM's image list, the loader's manifest values of each image
// and the image-loaded event, and the memory-size options the VM was started with.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <mutex>

#include "internal.h"

namespace {

struct LoadedImage {
  K5PackagedImage image{};
  std::vector<uint8_t> rom;
  std::vector<std::string> names, values;
};

struct ImageList {
  std::recursive_mutex lock;
  // Appending to a deque keeps references to earlier elements valid, so next pointers and handles
  // given out stay usable as images are added.
  std::deque<LoadedImage> images;  // elements stay put
};

// The list is made lazily under the thread-list lock. With create false it stays null until the
// first image step.
ImageList* imageList(K5JavaVM* vm, bool create) {
  K5VMPrivate* p = vm->privateData;
  std::lock_guard<std::recursive_mutex> guard(p->threadListLock);
  if (!p->images && create) p->images = std::make_shared<ImageList>();
  return static_cast<ImageList*>(p->images.get());
}

// Writes the word in host byte order; memcpy avoids an unaligned store.
void putWord(uint8_t* at, uint32_t value) { memcpy(at, &value, 4); }

}  // namespace

bool vmImageStep(K5JavaVM* vm, const std::string& name, const std::map<std::string, std::string>& options,
                 K5PackagedImage** result, std::string* error) {
  if (name.empty()) {
    *error = "an image needs a name";
    return false;
  }
  // The class count defaults to 1. strtoul with base 0 takes decimal, 0x hex or leading-0 octal,
  // so "0x10" gives 16. Trailing text or a value over 0xFFFF is rejected.
  uint32_t classes = 1;
  if (options.count("classes")) {
    char* end = nullptr;
    unsigned long value = strtoul(options.at("classes").c_str(), &end, 0);
    if (!end || *end || value > 0xFFFF) {
      *error = "bad class count";
      return false;
    }
    classes = static_cast<uint32_t>(value);
  }
  ImageList* list = imageList(vm, true);
  std::lock_guard<std::recursive_mutex> guard(list->lock);
  list->images.emplace_back();
  LoadedImage& loaded = list->images.back();
  // The ROM is the header plus 64 zeroed bytes per class; with 3 classes that is
  // K5_IMAGE_HEADER_SIZE + 192 bytes. The total size goes in the word at offset 8, the class count
  // at offset 12.
  loaded.rom.assign(K5_IMAGE_HEADER_SIZE + 64 * classes, 0);
  memcpy(loaded.rom.data(), "K5QX", 4);
  putWord(&loaded.rom[8], static_cast<uint32_t>(loaded.rom.size()));
  putWord(&loaded.rom[12], classes);
  loaded.image.romImage = loaded.rom.data();
  // recordWord is the image's 1-based position in the list.
  loaded.image.recordWord = static_cast<uint32_t>(list->images.size());
  // Links the previous image to this one, so the chain starting at k5vm_firstImage reaches every
  // image in creation order.
  if (list->images.size() > 1) list->images[list->images.size() - 2].image.next = &loaded.image;
  // The manifest: the name, then whatever the step gives (uuid=, qxeName=, ...); "-" leaves
  // a value out.
  loaded.names.push_back("name");
  loaded.values.push_back(name);
  for (const auto& option : options) {
    // std::map iterates by key, so after "name" the manifest entries come in key order.
    if (option.first == "classes" || option.second == "-") continue;
    loaded.names.push_back(option.first);
    loaded.values.push_back(option.second);
  }
  *result = &loaded.image;
  return true;
}

void vmReportImage(K5VMThread* thread, K5PackagedImage* image) {
  // The event carries only the low 32 bits of the ROM address.
  K5VMImageEvent event{thread, image, reinterpret_cast<uintptr_t>(image->romImage) & 0xFFFFFFFFu};
  k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_PACKAGED_IMAGE_LOADED, &event);
}

void vmUserEvent(K5VMThread* thread, int32_t type) {
  typedef void(JNICALL * UserEvent)(JNIEnv*, jclass, jint);
  UserEvent native = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(thread->javaVM->privateData->classLock);
    // The first agent in list order that exports the symbol wins. The lookup runs under classLock,
    // and the call below runs after the lock is released.
    for (const K5SimAgent& agent : thread->javaVM->privateData->agents) {
      if (!agent.handle) continue;
      native = reinterpret_cast<UserEvent>(
          dlsym(agent.handle, "Java_com_zel_uxa_profiler_runtime_TargetProfiling_profUserEvent"));
      if (native) break;
    }
  }
  if (native) native(reinterpret_cast<JNIEnv*>(thread), nullptr, type);
}

extern "C" {

K5PackagedImage* k5vm_firstImage(K5JavaVM* vm) {
  ImageList* list = imageList(vm, false);
  if (!list) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(list->lock);
  return list->images.empty() ? nullptr : &list->images.front().image;
}

// These are for holding the lock across a walk of the next pointers. The mutex is recursive, so
// the same thread may call k5vm_firstImage while holding it.
void k5vm_lockImageList(K5JavaVM* vm) { imageList(vm, true)->lock.lock(); }
void k5vm_unlockImageList(K5JavaVM* vm) { imageList(vm, true)->lock.unlock(); }

void* uxaQxePointerFromRomImagePointer(K5JavaVM* vm, void* romImage) {
  ImageList* list = imageList(vm, false);
  if (!list || !romImage) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(list->lock);
  for (LoadedImage& loaded : list->images)
    if (loaded.rom.data() == romImage) return &loaded;
  return nullptr;
}

int32_t uxaGetJarInfoValues(K5JavaVM* vm, void* qxe, K5JarInfoValue** values, uint32_t* count) {
  ImageList* list = imageList(vm, false);
  if (!list || !qxe || !values || !count) return -1;
  std::lock_guard<std::recursive_mutex> guard(list->lock);
  auto* loaded = static_cast<LoadedImage*>(qxe);
  // Allocates one extra zeroed pair as a terminator. The strings point into the image's own
  // storage, so only the array is freed, through uxaFreeJarInfoValues.
  auto* pairs = static_cast<K5JarInfoValue*>(calloc(loaded->names.size() + 1, sizeof(K5JarInfoValue)));
  if (!pairs) return -1;
  for (size_t i = 0; i < loaded->names.size(); i++) pairs[i] = {loaded->names[i].c_str(), loaded->values[i].c_str()};
  *values = pairs;
  *count = static_cast<uint32_t>(loaded->names.size());
  return 0;
}

void uxaFreeJarInfoValues(K5JavaVM*, K5JarInfoValue* values) { free(values); }

int32_t k5vm_memoryOption(K5JavaVM* vm, const char* name, uint32_t* value) {
  if (!name || !value) return -1;
  // The last one given counts, as on the device.
  const std::vector<std::string>& arguments = vm->privateData->arguments;
  // Scans backwards. With "-Xmx32m" and later "-Xmx64m", name "-Xmx" gives 64 * 1048576 =
  // 67108864.
  for (size_t i = arguments.size(); i-- > 0;) {
    const std::string& argument = arguments[i];
    size_t length = strlen(name);
    if (argument.compare(0, length, name) != 0) continue;
    const char* text = argument.c_str() + length;
    // A non-digit after the prefix skips the argument, so a name that is a prefix of a longer
    // option does not match it.
    if (!isdigit(static_cast<unsigned char>(*text))) continue;
    char* end = nullptr;
    unsigned long long number = strtoull(text, &end, 10);
    unsigned long long scale = 1;
    if (*end == 'k' || *end == 'K') scale = 1024, end++;
    else if (*end == 'm' || *end == 'M') scale = 1024 * 1024, end++;
    else if (*end == 'g' || *end == 'G') scale = 1024ULL * 1024 * 1024, end++;
    // Anything after one optional k/m/g suffix rejects the argument, and the scan goes on to
    // earlier ones.
    if (*end) continue;
    unsigned long long bytes = number * scale;
    *value = bytes > 0xFFFFFFFEULL ? 0xFFFFFFFEu : static_cast<uint32_t>(bytes);
    return 0;
  }
  return -1;
}

}  // extern "C"
