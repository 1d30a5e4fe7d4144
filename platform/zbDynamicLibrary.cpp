/*
 * Loads a library only from a checked absolute path, then looks up its symbols and releases it.
 * Each load first clears the calling thread's error text and refills it on failure, so a message
 * never outlives the next load on that thread.
 */
#include "platform/zbDynamicLibrary.h"

#include <dlfcn.h>

namespace {
thread_local std::string tLastError;
}

std::string zbLibraryFileName(const std::string& aBaseName) { return "lib" + aBaseName + ".so"; }

void* zbLoadLibraryFrom(const std::string& aFolder, const std::string& aFileName) {
  tLastError.clear();
  if (aFolder.empty() || aFolder.front() != '/') {
    tLastError = "The library folder \"" + aFolder + "\" is not an absolute path";
    return nullptr;
  }
  if (aFileName.empty() || aFileName.find('/') != std::string::npos) {
    tLastError = "The library name \"" + aFileName + "\" is not a plain file name";
    return nullptr;
  }
  // A path with a "/" keeps dlopen from searching anywhere else.
  std::string path = aFolder;
  if (path.back() != '/') path += '/';
  path += aFileName;
  // RTLD_NOW makes an unresolved symbol fail here, not at its first call; RTLD_LOCAL keeps the
  // symbols from resolving references in libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    tLastError = error ? error : "The library \"" + path + "\" could not be loaded";
  }
  return handle;
}

void* zbGetProcAddress(void* aHandle, const char* aName) noexcept {
  if (!aHandle || !aName) return nullptr;
  return dlsym(aHandle, aName);
}

void zbFreeLibrary(void* aHandle) noexcept {
  if (aHandle) dlclose(aHandle);
}

std::string zbLibraryError() { return tLastError; }
