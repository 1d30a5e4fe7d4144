#pragma once
// Shared libraries loaded at run time. A library is loaded only from a named
// absolute folder, never through the loader's search path
// (LD_LIBRARY_PATH, the cache, the working directory), so that nobody who
// can set the environment or the current folder chooses the code we run.

#include <string>

// The file name of a library on this system: "lib" + aBaseName + ".so".
std::string zbLibraryFileName(const std::string& aBaseName);

// Loads aFolder/aFileName with all symbols bound at once; nullptr when
// aFolder is not absolute, aFileName holds a "/", or the library cannot be
// loaded (zbLibraryError then says why). Loading a library already loaded
// hands back the same handle and counts one more hold on it.
void* zbLoadLibraryFrom(const std::string& aFolder, const std::string& aFileName);
// The address of the exported aName, nullptr when there is none.
void* zbGetProcAddress(void* aHandle, const char* aName) noexcept;
// Drops one hold; the library is unloaded after its last.
void zbFreeLibrary(void* aHandle) noexcept;
// The loader's text for the calling thread's last failure, empty when none.
std::string zbLibraryError();
