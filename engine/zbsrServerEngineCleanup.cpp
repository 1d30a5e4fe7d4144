// The engine's cleanup: the pass the cleanup thread runs once a second, and
// the close-inactive operations clients call.
//
// Folders and root tables stay open after their last user leaves, so that a
// reopen finds them ready. The pass frees the oldest of an inactive list
// while the list holds more than 16 folders (256 tables) or its oldest entry
// has waited longer than 16 (20) hours. It never waits for a lock a client
// may hold: seFoldersPadlock and a folder's sfTablesPadlock are only tried,
// and a busy one ends the pass. Lock order: the inactive list's padlock,
// seFoldersPadlock, the folder's sfTablesPadlock.

#include <chrono>
#include <thread>

#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTables.h"

namespace {

constexpr int32_t kKeptFolders = 16;
constexpr int32_t kKeptTables = 256;
constexpr TDateTime kFolderMaxAge = 16.0 / 24;  // days
constexpr TDateTime kTableMaxAge = 20.0 / 24;
constexpr int kCloseTablesAttempts = 21;
constexpr auto kCloseTablesRetryDelay = std::chrono::milliseconds(50);

}  // namespace

void TzbServerEngine::seCleanupPass() {
  // Folders.
  bool look = seInactiveFoldersCount.load() > 0;
  while (seInactiveFoldersCount.load() > kKeptFolders || look) {
    seInactiveFoldersPadlock.Lock();
    if (!seFoldersPadlock.TryLock()) {
      seInactiveFoldersPadlock.Unlock();
      return;
    }
    try {
      if (look) look = seInactiveFoldersCount.load() > 0;
      if (seInactiveFoldersCount.load() > kKeptFolders || look) {
        look = seInactiveFoldersHead && seNow() - seInactiveFoldersHead->sfInactiveSince > kFolderMaxAge;
        if (seInactiveFoldersCount.load() > kKeptFolders || look) {
          TzbServerFolder* folder = seInactiveFoldersHead;
          if (folder->sfIsInactive(false, false))
            TzbAbstractServerObject::FreeObject(folder);
          else
            folder->sfRemoveFromInactive();
        }
        look = seInactiveFoldersHead && seNow() - seInactiveFoldersHead->sfInactiveSince > kFolderMaxAge;
      }
    } catch (...) {
      // Ends the pass; the cleanup thread reports it and runs the next one.
      seFoldersPadlock.Unlock();
      seInactiveFoldersPadlock.Unlock();
      throw;
    }
    seFoldersPadlock.Unlock();
    seInactiveFoldersPadlock.Unlock();
  }

  // Tables.
  look = seInactiveTablesCount.load() > 0;
  for (;;) {
    if (seInactiveTablesCount.load() <= kKeptTables && !look) return;
    seInactiveTablesPadlock.Lock();
    if (!seFoldersPadlock.TryLock()) {
      seInactiveTablesPadlock.Unlock();
      return;
    }
    if (look) look = seInactiveTablesCount.load() > 0;
    if (seInactiveTablesCount.load() > kKeptTables || look) {
      TzbServerRootTable* table = seInactiveTablesHead;
      TzbServerFolder* folder = table->Folder();
      if (!folder->sfTablesPadlock.TryLock()) {
        seFoldersPadlock.Unlock();
        seInactiveTablesPadlock.Unlock();
        return;
      }
      look = seNow() - table->srtInactiveSince > kTableMaxAge;
      if (seInactiveTablesCount.load() > kKeptTables || look) {
        bool freed = false;
        table->sbtLockIsInactive.fetch_add(1);
        bool inactive = false;
        try {
          inactive = table->srtIsInactive(false, false, 1);
        } catch (...) {
          bseConvertException(std::current_exception(), nullptr);
        }
        if (table->sbtLockIsInactive.fetch_sub(1) == 1 && inactive) {
          try {
            TzbAbstractServerObject::FreeObject(table);
          } catch (...) {
            bseConvertException(std::current_exception(), nullptr);
          }
          freed = true;
        }
        // A table still in use leaves the list; its last cursor puts it back.
        if (!freed) table->srtRemoveFromInactive();
      }
      folder->sfTablesPadlock.Unlock();
      look = seInactiveTablesHead && seNow() - seInactiveTablesHead->srtInactiveSince > kTableMaxAge;
    }
    seFoldersPadlock.Unlock();
    seInactiveTablesPadlock.Unlock();
  }
}

uint32_t TzbServerEngine::seCloseInactiveFolders() {
  uint32_t result = 0;
  try {
    seFoldersPadlock.Lock();
    try {
      bool freed;
      do {
        freed = false;
        int32_t index = static_cast<int32_t>(seFolders.size()) - 1;
        while (index >= 0) {
          TzbServerFolder* folder = std::next(seFolders.begin(), index)->second;
          if (folder->sfIsInactive(false, true)) {
            try {
              TzbAbstractServerObject::FreeObject(folder);
              freed = true;
            } catch (...) {
              result = bseConvertException(std::current_exception(), nullptr);
            }
          }
          // Freeing removes entries.
          index = std::min(index - 1, static_cast<int32_t>(seFolders.size()) - 1);
        }
      } while (freed);
    } catch (...) {
      seFoldersPadlock.Unlock();
      throw;
    }
    seFoldersPadlock.Unlock();
  } catch (...) {
    result = bseConvertException(std::current_exception(), nullptr);
  }
  return result;
}

uint32_t TzbServerEngine::seCloseInactiveTables() {
  uint32_t result = 0;
  try {
    for (int attempt = 0; attempt < kCloseTablesAttempts; ++attempt) {
      bool failed = true;
      if (seFoldersPadlock.TryLock()) {
        try {
          result = 0;
          for (auto it = seFolders.rbegin(); it != seFolders.rend() && result == 0; ++it)
            result = it->second->sfCloseInactiveTables();
        } catch (...) {
          seFoldersPadlock.Unlock();
          throw;
        }
        seFoldersPadlock.Unlock();
        failed = result == zbErr::RecordLocked;
      }
      if (!failed) break;
      std::this_thread::sleep_for(kCloseTablesRetryDelay);
    }
    // A folder whose tables stayed busy is tried again by the cleanup thread.
    if (result == zbErr::RecordLocked) result = 0;
  } catch (...) {
    result = bseConvertException(std::current_exception(), nullptr);
  }
  return result;
}
