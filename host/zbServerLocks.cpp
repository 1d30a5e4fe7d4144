#include "host/zbServerLocks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "foundation/zbllUtils.h"
#include "host/zbsrBaseServer.h"
#include "platform/zbFile.h"
#include "platform/zbRtl.h"
#include "platform/zbSystem.h"

namespace {

std::mutex gLocksLock;
int gServerLock = -1;
int gTrayLock = -1;
std::string gTrayLockFile;        // the window lock's file while held
std::string gMadeRuntimeFolder;   // the runtime folder, when this process made it

// Opens aFileName exclusively into aFd; raises with aTakenText when another
// open holds it, else with aErrorText and the error number.
void TakeLock(int& aFd, const std::string& aFileName, const char* aTakenText, const char* aErrorText) {
  std::lock_guard guard(gLocksLock);
  if (aFd >= 0) throw Exception(aTakenText);
  try {
    aFd = zbOpenFile(aFileName, TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, true);
  } catch (const EOSError& e) {
    // Another user's lock file that we may not open is taken as well.
    if (e.ErrorCode == static_cast<uint32_t>(zbFileInUseError) || e.ErrorCode == EACCES) throw Exception(aTakenText);
    throw Exception(std::string(aErrorText) + std::to_string(e.ErrorCode));
  }
}

}  // namespace

std::string zbServerMutexName() {
  std::string name = zbGetAppHomeDirectory(zbAppSubFolder);
  for (char& c : name)
    if (c == ':' || c == '\\' || c == '/') c = '_';
  return name;
}

std::string zbServerLockFileName() { return zbGetAppHomeDirectory(zbAppSubFolder) + ".server.lock"; }

std::string zbTrayLockFileName() { return zbRuntimeFolder() + "Tray__" + zbServerMutexName() + ".lock"; }

void zbCreateServerMutex() {
  std::string name;
  try {
    name = zbServerLockFileName();
  } catch (const std::exception&) {
    throw Exception(std::string(zbServerLockErrorText) + std::to_string(ENOENT));
  }
  TakeLock(gServerLock, name, zbServerRunningText, zbServerLockErrorText);
}

void zbCreateTrayMutex() {
  const std::string folder = zbRuntimeFolder();
  // The pipe sockets lie beneath the runtime folder and are open to every
  // local user, so the folder is searchable by all (whatever the umask);
  // the locks in it keep their own modes. A folder that is there already
  // keeps the mode it was given.
  if (::mkdir(folder.c_str(), 0755) == 0) {
    {
      std::lock_guard guard(gLocksLock);
      gMadeRuntimeFolder = folder;
    }
    if (::chmod(folder.c_str(), 0755) != 0) throw Exception(std::string(zbTrayLockErrorText) + std::to_string(errno));
  } else if (errno != EEXIST) {
    throw Exception(std::string(zbTrayLockErrorText) + std::to_string(errno));
  }
  const std::string name = zbTrayLockFileName();
  TakeLock(gTrayLock, name, zbTrayRunningText, zbTrayLockErrorText);
  std::lock_guard guard(gLocksLock);
  gTrayLockFile = name;
}

void zbRemoveProgramLocks() {
  std::lock_guard guard(gLocksLock);
  // Unlinked while still held: a window that starts now either finds it
  // taken or makes a new one, never takes this one after it went.
  if (gTrayLock >= 0 && !gTrayLockFile.empty()) ::unlink(gTrayLockFile.c_str());
  gTrayLockFile.clear();
  for (int* fd : {&gServerLock, &gTrayLock}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // Another process's files keep it.
  if (!gMadeRuntimeFolder.empty()) ::rmdir(gMadeRuntimeFolder.c_str());
  gMadeRuntimeFolder.clear();
}

void zbReleaseProgramLocks() {
  std::lock_guard guard(gLocksLock);
  for (int* fd : {&gServerLock, &gTrayLock}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  gTrayLockFile.clear();
  gMadeRuntimeFolder.clear();
}
