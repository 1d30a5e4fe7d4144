#pragma once
// Counts the data and folder syncs of every file of the process while it
// lives. Threads that sync read the routines only when they are asked to
// write, which a test does after it made the counter.

#include <atomic>
#include <string>

#include "platform/zbFile.h"

class TzbTestSyncCounter {
 public:
  TzbTestSyncCounter() {
    fData = fFolder = 0;
    zbFileRoutines.SyncFile = [](int aFd) {
      ++fData;
      zbSystemFileRoutines.SyncFile(aFd);
    };
    zbFileRoutines.SyncFolderOf = [](const std::string& aPath) {
      ++fFolder;
      zbSystemFileRoutines.SyncFolderOf(aPath);
    };
  }
  ~TzbTestSyncCounter() { zbFileRoutines = zbSystemFileRoutines; }
  TzbTestSyncCounter(const TzbTestSyncCounter&) = delete;
  TzbTestSyncCounter& operator=(const TzbTestSyncCounter&) = delete;
  std::string Counts() const { return std::to_string(fData) + " data, " + std::to_string(fFolder) + " folder"; }

 private:
  static inline std::atomic<int> fData{0};
  static inline std::atomic<int> fFolder{0};
};
