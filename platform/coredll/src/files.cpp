// Files and directories, carried out by the host on mapped paths.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "crt.h"
#include "vork/core_internal.h"
#include "vork/text.h"
#include "windows.h"

using namespace vork;

namespace {

// Maps the current host errno to a Windows error code and stores it for GetLastError. Call it
// right after the failing host call, before anything else can change errno.
void failWithErrno() { SetLastError(errorFromErrno(errno)); }

// ---- Plain files --------------------------------------------------------------------------------

struct File {
  // Host descriptor owned by this object; fileDestroy closes it.
  int fd;
};

// Destroy hook in fileOps. It closes the descriptor and frees the File that CreateFileW allocated.
void fileDestroy(KernelObject* object) {
  auto* file = static_cast<File*>(object->data);
  ::close(file->fd);
  delete file;
}

// Read hook in fileOps. It makes one host read of up to size bytes and retries only when a signal
// interrupts it. A short count, including 0 at end of file, still counts as success.
BOOL fileRead(KernelObject* object, void* buffer, DWORD size, DWORD* done) {
  ssize_t n;
  do {
    n = ::read(static_cast<File*>(object->data)->fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    failWithErrno();
    return FALSE;
  }
  *done = static_cast<DWORD>(n);
  return TRUE;
}

// Write hook in fileOps. It loops because a host write may take fewer bytes than asked. For
// example, with size 10 a first write of 6 leads to a second write at bytes+6 with 4 left. On
// failure, done still reports the bytes written before the error.
BOOL fileWrite(KernelObject* object, const void* buffer, DWORD size, DWORD* done) {
  const char* bytes = static_cast<const char*>(buffer);
  DWORD written = 0;
  while (written < size) {
    ssize_t n = ::write(static_cast<File*>(object->data)->fd, bytes + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *done = written;
      failWithErrno();
      return FALSE;
    }
    written += static_cast<DWORD>(n);
  }
  *done = written;
  return TRUE;
}

// CreateFileW attaches this table to every plain-file handle. SetFilePointer and GetFileSize pass
// it to objectOf before they treat object->data as a File.
const ObjectOps fileOps{"file", fileDestroy, nullptr, fileRead, fileWrite};

// ---- Devices ------------------------------------------------------------------------------------

struct DeviceEntry {
  // Leading characters a name must have for this entry's opener to take it instead of the host.
  std::u16string prefix;
  // Receives the whole name, the access and the disposition from CreateFileW.
  DeviceOpen open;
};
// Guards the device list for both registration and lookup.
std::mutex devicesLock;
// Built on first use: device kinds register themselves while the library is being loaded,
// possibly before this file's own statics are set up. Lives as long as the process.
std::vector<DeviceEntry>& devices() {
  // The reference is bound on the first call, so registrations that arrive before other statics
  // are initialised still find a valid list.
  static std::vector<DeviceEntry>& list = *new std::vector<DeviceEntry>;
  return list;
}

// Scans entries in registration order and compares the first prefix.size() characters, so when
// prefixes overlap the earlier registration wins. A null result sends CreateFileW on to the host.
DeviceOpen deviceFor(const char16_t* name) {
  std::lock_guard<std::mutex> guard(devicesLock);
  for (const DeviceEntry& entry : devices()) {
    if (crt::wcsncmp(name, entry.prefix.c_str(), entry.prefix.size()) == 0) return entry.open;
  }
  return nullptr;
}

// ---- Directory listings -------------------------------------------------------------------------

struct Find {
  // Host directory being listed; nextMatch joins each entry name to it for lstat.
  std::string directory;
  // fnmatch pattern, already escaped by FindFirstFileW.
  std::string pattern;
  // Open directory stream; readdir advances it across FindFirstFileW and FindNextFileW.
  DIR* dir;
};

// Destroy hook for search handles, reached through CloseHandle or FindClose.
void findDestroy(KernelObject* object) {
  auto* find = static_cast<Find*>(object->data);
  if (find->dir) closedir(find->dir);
  delete find;
}

// Every hook after destroy is null, so ReadFile and WriteFile refuse a search handle with
// ERROR_INVALID_HANDLE.
const ObjectOps findOps{"find", findDestroy, nullptr, nullptr, nullptr};

void fillTime(FILETIME& time, const struct timespec& when) {
  // 100-nanosecond intervals since 1601.
  uint64_t value = (static_cast<uint64_t>(when.tv_sec) + 11644473600ull) * 10000000ull +
                   static_cast<uint64_t>(when.tv_nsec) / 100;
  // FILETIME stores the 64-bit count as two 32-bit halves.
  time.dwLowDateTime = static_cast<DWORD>(value);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
}

DWORD attributesOf(const struct stat& info) {
  // Read-only comes only from the owner write bit; no other permission bit is consulted.
  DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(info.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// The next entry that matches the pattern, or false at the end.
bool nextMatch(Find* find, LPWIN32_FIND_DATAW data) {
  // Each call resumes the stream where the previous call stopped. With flags 0 a leading dot needs
  // no explicit match, so "*" also yields "." and "..".
  while (dirent* entry = readdir(find->dir)) {
    if (fnmatch(find->pattern.c_str(), entry->d_name, 0) != 0) continue;
    std::u16string name = utf16FromUtf8(entry->d_name);
    // The name plus its terminating NUL must fit in cFileName, so a name of MAX_PATH characters is
    // skipped.
    if (name.size() >= MAX_PATH) continue;  // no room for it in the record
    struct stat info {};
    std::string full = find->directory + "/" + entry->d_name;
    // lstat describes a symbolic link itself rather than its target. An entry removed between
    // readdir and lstat is skipped.
    if (lstat(full.c_str(), &info) != 0) continue;
    // Fields this code does not set stay zero.
    std::memset(data, 0, sizeof(*data));
    data->dwFileAttributes = attributesOf(info);
    // The host change time stands in for creation time.
    fillTime(data->ftCreationTime, info.st_ctim);
    fillTime(data->ftLastAccessTime, info.st_atim);
    fillTime(data->ftLastWriteTime, info.st_mtim);
    // Directories report size 0. A 5 GiB file gives a high word of 1 and a low word of 0x40000000.
    uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    // The copy includes the terminating NUL, which the length check above made room for.
    std::memcpy(data->cFileName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    return true;
  }
  return false;
}

}  // namespace

namespace vork {
// The prefix text is copied into the entry. Entries are never removed, so the opener is reachable
// for the rest of the process.
void registerDevice(const char16_t* prefix, DeviceOpen open) {
  std::lock_guard<std::mutex> guard(devicesLock);
  devices().push_back(DeviceEntry{prefix, open});
}
}  // namespace vork

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE) {
  // A null or empty name fails before any device lookup.
  if (!fileName || !*fileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A device opener answers the whole call, including its errors, so none of the host rules below
  // apply to it.
  if (DeviceOpen open = deviceFor(fileName)) return open(fileName, desiredAccess, creationDisposition);
  int flags;
  // Read with write opens O_RDWR, write alone opens O_WRONLY, and anything else, including 0,
  // opens read-only.
  if ((desiredAccess & GENERIC_READ) && (desiredAccess & GENERIC_WRITE)) {
    flags = O_RDWR;
  } else if (desiredAccess & GENERIC_WRITE) {
    flags = O_WRONLY;
  } else {
    flags = O_RDONLY;
  }
  switch (creationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    // An unknown disposition fails before the host is touched.
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  std::string path = hostPath(fileName);
  // Existence is checked before the open so that ERROR_ALREADY_EXISTS can be reported at the end;
  // the check and the open are two separate host calls.
  bool existed = access(path.c_str(), F_OK) == 0;
  // O_CLOEXEC keeps the descriptor out of programs this process starts. New files get 0666 minus
  // the host umask.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    // EEXIST arises only from O_EXCL, that is, CREATE_NEW. ENOENT while creating is reported as
    // ERROR_PATH_NOT_FOUND; for the two opening-only dispositions it goes through the errno
    // mapping.
    if (errno == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
    } else if (errno == ENOENT && creationDisposition != OPEN_EXISTING &&
               creationDisposition != TRUNCATE_EXISTING) {
      SetLastError(ERROR_PATH_NOT_FOUND);
    } else {
      failWithErrno();
    }
    return INVALID_HANDLE_VALUE;
  }
  struct stat info {};
  // The host can open a directory read-only, so the descriptor is closed and the call refused
  // here.
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  bool reportExisting = existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
  // Success sets the last error too, so callers of CREATE_ALWAYS or OPEN_ALWAYS can tell whether
  // the file was already there.
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return newHandle(&fileOps, new File{fd});
}

namespace {

// A read or a write through the handle's kind of object; kinds that carry no such transfer
// refuse the handle. The count is 0 until the transfer has said otherwise.
template <typename Transfer, typename Buffer>
BOOL transferThroughHandle(HANDLE handle, Transfer ObjectOps::*transfer, Buffer buffer, DWORD size, LPDWORD count) {
  // done starts at 0 so that a hook failing early still reports zero.
  DWORD done = 0;
  if (count) *count = 0;
  // Any object kind is accepted here; the hook check below sorts out kinds that cannot transfer.
  KernelObject* object = objectOf(handle, nullptr);
  if (!object) return FALSE;
  if (!(object->ops->*transfer)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The member pointer selects the read or write hook from the object's table.
  BOOL ok = (object->ops->*transfer)(object, buffer, size, &done);
  // count receives done even on failure, so a failed write still reports the bytes it wrote first.
  if (count) *count = done;
  return ok;
}

}  // namespace

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
  return transferThroughHandle(handle, &ObjectOps::read, buffer, toRead, read);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
  return transferThroughHandle(handle, &ObjectOps::write, buffer, toWrite, written);
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  KernelObject* object = objectOf(handle, &fileOps);
  if (!object) return 0xFFFFFFFFu;
  // With distanceHigh present, the halves combine: high 1 and low 0x10 give 0x100000010. Without
  // it the LONG is sign-extended, so -1 moves back one byte.
  int64_t offset = distanceHigh ? (static_cast<int64_t>(*distanceHigh) << 32) | static_cast<uint32_t>(distance)
                                : distance;
  // Any method other than FILE_CURRENT or FILE_END seeks from the start.
  int whence = moveMethod == FILE_CURRENT ? SEEK_CUR : moveMethod == FILE_END ? SEEK_END : SEEK_SET;
  off_t result = lseek(static_cast<File*>(object->data)->fd, offset, whence);
  if (result < 0) {
    failWithErrno();
    return 0xFFFFFFFFu;
  }
  // The new position's high half goes back through distanceHigh when one was given.
  if (distanceHigh) *distanceHigh = static_cast<LONG>(result >> 32);
  return static_cast<DWORD>(result);
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  KernelObject* object = objectOf(handle, &fileOps);
  struct stat info {};
  // fstat reads the open descriptor, so the size includes writes made through this handle.
  if (!object || fstat(static_cast<File*>(object->data)->fd, &info) != 0) return 0xFFFFFFFFu;
  // For a 5 GiB file, sizeHigh gets 1 and the return value is 0x40000000.
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(info.st_size) >> 32);
  return static_cast<DWORD>(info.st_size);
}

BOOL DeleteFileW(LPCWSTR fileName) {
  std::string path = hostPath(fileName ? fileName : u"");
  struct stat info {};
  // lstat does not follow links, so a link to a directory is unlinked as a link while a real
  // directory is refused.
  if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(path.c_str()) != 0) {
    failWithErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileW(LPCWSTR existingName, LPCWSTR newName) {
  std::string from = hostPath(existingName ? existingName : u"");
  std::string to = hostPath(newName ? newName : u"");
  struct stat info {};
  // The source must exist. lstat also counts a dangling link as existing.
  if (lstat(from.c_str(), &info) != 0) {
    failWithErrno();
    return FALSE;
  }
  // The device never replaces an existing target.
  if (lstat(to.c_str(), &info) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (rename(from.c_str(), to.c_str()) != 0) {
    failWithErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL CopyFileW(LPCWSTR existingName, LPCWSTR newName, BOOL failIfExists) {
  std::string from = hostPath(existingName ? existingName : u"");
  std::string to = hostPath(newName ? newName : u"");
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    failWithErrno();
    return FALSE;
  }
  // failIfExists selects O_EXCL, so an existing target fails; otherwise the target is truncated.
  // The target gets fresh permissions rather than the source's.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), 0666);
  if (out < 0) {
    if (errno == EEXIST) SetLastError(ERROR_FILE_EXISTS); else failWithErrno();
    ::close(in);
    return FALSE;
  }
  char buffer[65536];
  ssize_t n;
  BOOL ok = TRUE;
  // The loop ends at end of file (0) or a read error (negative). A failed write breaks out with n
  // still positive, so only the write error is reported.
  while ((n = ::read(in, buffer, sizeof buffer)) > 0) {
    if (::write(out, buffer, static_cast<size_t>(n)) != n) {
      failWithErrno();
      ok = FALSE;
      break;
    }
  }
  if (n < 0) {
    failWithErrno();
    ok = FALSE;
  }
  ::close(in);
  ::close(out);
  return ok;
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
  // Mode 0777 is reduced by the host umask; missing parent directories are not created.
  if (mkdir(hostPath(pathName ? pathName : u"").c_str(), 0777) != 0) {
    failWithErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  // rmdir removes only empty directories; host errors go through the errno mapping.
  if (rmdir(hostPath(pathName ? pathName : u"").c_str()) != 0) {
    failWithErrno();
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
  struct stat info {};
  // stat follows links, unlike DeleteFileW and the listing, so a link to a directory reports
  // FILE_ATTRIBUTE_DIRECTORY here.
  if (stat(hostPath(fileName ? fileName : u"").c_str(), &info) != 0) {
    failWithErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributesOf(info);
}

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  std::string path = hostPath(fileName ? fileName : u"");
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Only * and ? are wildcards on the device; "*.*" matches every name, with or without a dot.
  if (pattern == "*.*") pattern = "*";
  std::string escaped;
  // Brackets and backslashes are escaped so that fnmatch takes them literally: "a[1].txt" becomes
  // "a\[1\].txt".
  for (char c : pattern) {
    if (c == '[' || c == ']' || c == '\\') escaped += '\\';
    escaped += c;
  }
  pattern = escaped;
  DIR* dir = opendir(directory.c_str());
  if (!dir) {
    // A missing directory reports ERROR_PATH_NOT_FOUND; other failures go through the errno
    // mapping.
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : errorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto* find = new Find{directory, pattern, dir};
  // The first match is written to findData before any handle exists, so an empty result creates no
  // handle.
  if (!nextMatch(find, findData)) {
    closedir(dir);
    delete find;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The handle takes ownership of the Find and its stream; findDestroy releases both.
  return newHandle(&findOps, find);
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW findData) {
  // Only search handles are accepted. The end of the listing reports ERROR_NO_MORE_ITEMS.
  KernelObject* object = objectOf(handle, &findOps);
  if (!object) return FALSE;
  if (!nextMatch(static_cast<Find*>(object->data), findData)) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  // The kind is checked first so that FindClose refuses a file handle. CloseHandle then runs
  // findDestroy.
  if (!objectOf(handle, &findOps)) return FALSE;
  return CloseHandle(handle);
}
