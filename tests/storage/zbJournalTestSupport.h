#pragma once
// What the journal tests share: a table of static records in a folder of its
// own, committed through a journal class, and a file layer over the routines
// of platform/zbFile that counts and records every write, sync, create and
// removal, and that can end the process at any of them, by SIGKILL or by a
// simulated power loss that keeps only what was synced.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "platform/zbFile.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbseJournalEngine.h"
#include "storage/zbsrRecordEngineBase.h"

// Writes all of aText to aFd; false when it could not.
inline bool zbWriteAll(int aFd, const std::string& aText) {
  return write(aFd, aText.data(), aText.size()) == static_cast<ssize_t>(aText.size());
}

// Runs aBody in a child process that may crash on purpose. The child writes
// what the parent should learn to the descriptor aBody gets, as it happens
// (a crash keeps what was written), and ends with aBody's exit code, 3 when
// it raised. What the child wrote, once it ended; its wait status in aStatus.
template <class F>
std::string zbRunInChild(F&& aBody, int& aStatus) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    int code = 3;
    try {
      code = aBody(pipeFds[1]);
    } catch (...) {
    }
    _exit(code);
  }
  close(pipeFds[1]);
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  aStatus = 0;
  waitpid(pid, &aStatus, 0);
  return out;
}
#include "tests/storage/zbEngineTableFixture.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace zbJournalTest {

using namespace zbStorageTest;

inline std::vector<uint8_t> ReadWholeFile(const std::string& aName) {
  std::ifstream in(aName, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteWholeFile(const std::string& aName, const std::vector<uint8_t>& aBytes) {
  std::ofstream out(aName, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
}

inline std::string BaseName(const std::string& aPath) { return aPath.substr(aPath.find_last_of('/') + 1); }

// --- The file layer -------------------------------------------------------------

// One process-wide layer at a time: the routines record holds plain pointers.
class TFileLayer {
 public:
  // crPowerLossReordered: the disk also kept each file's last write since
  // its last sync, as a disk that reorders writes may.
  enum TCrash { crNone, crKill, crPowerLoss, crPowerLossReordered };

  // Starts recording the files of aFolder; everything there counts as synced.
  TFileLayer(const std::string& aFolder, TCrash aCrash = crNone, int aCrashAt = 0)
      : fFolder(aFolder), fCrash(aCrash), fCrashAt(aCrashAt) {
    sLayer = this;
    for (const auto& entry : std::filesystem::directory_iterator(aFolder))
      if (entry.is_regular_file()) {
        TFile& f = fFiles[entry.path().string()];
        f.DurableName = true;
        f.Durable = ReadWholeFile(entry.path().string());
      }
    zbFileRoutines = {&OpenFile, zbSystemFileRoutines.ReadAt, &WriteAt, &TruncateFile, &GrowFile,
                      &PunchHole, &SyncFile, &SyncFolderOf, &RemoveFile, &RenameFile};
  }
  ~TFileLayer() {
    zbFileRoutines = zbSystemFileRoutines;
    sLayer = nullptr;
  }
  TFileLayer(const TFileLayer&) = delete;
  TFileLayer& operator=(const TFileLayer&) = delete;

  int Events() const { return fEvents; }
  // Runs at each event the process lives through, before it happens, with
  // the event as the log names it; events of other threads while it runs
  // count in their order.
  std::function<void(const std::string&)> OnEvent;
  // The events in order, as "op:file" ("create", "write", "sync", "dirsync",
  // "remove", "grow", "truncate").
  const std::vector<std::string>& Log() const { return fLog; }

 private:
  struct TFile {
    bool DurableName = false;
    std::vector<uint8_t> Durable;
    int64_t LastWriteAt = -1;  // -1: nothing written since the last sync
    std::vector<uint8_t> LastWrite;
    bool Renamed = false;  // a new name of synced data, durable at the next folder sync
  };

  // Counts an event; at the crash point the process ends before it happens.
  void Event(const std::string& aOp, const std::string& aPath) {
    ++fEvents;
    fLog.push_back(aOp + ":" + BaseName(aPath));
    if (fCrash == crNone || fEvents != fCrashAt) {
      if (OnEvent) OnEvent(std::string(fLog.back()));
      return;
    }
    if (fCrash == crKill) raise(SIGKILL);
    // Power loss: only what was synced is left.
    for (auto& [path, file] : fFiles) {
      if (!file.DurableName) {
        unlink(path.c_str());
        continue;
      }
      if (fCrash == crPowerLossReordered && file.LastWriteAt >= 0) {
        const size_t end = static_cast<size_t>(file.LastWriteAt) + file.LastWrite.size();
        if (file.Durable.size() < end) file.Durable.resize(end);
        std::memcpy(file.Durable.data() + file.LastWriteAt, file.LastWrite.data(), file.LastWrite.size());
      }
      WriteWholeFile(path, file.Durable);
    }
    _exit(0);
  }
  std::string PathOf(int aFd) const {
    if (!fOpening.empty()) return fOpening;  // inside an open: its own descriptor
    auto it = fFds.find(aFd);
    return it == fFds.end() ? std::string("?") : it->second;
  }
  bool Ours(const std::string& aPath) const { return aPath.compare(0, fFolder.size(), fFolder) == 0; }

  static int OpenFile(const std::string& aName, TzbFileAccess aAccess, TzbFileShare aShare, bool aWriteThru,
                      bool aCreate) {
    if (aCreate) sLayer->Event("create", aName);
    // Known before the open, whose create syncs the folder.
    if (sLayer->Ours(aName)) sLayer->fFiles[aName];
    sLayer->fOpening = aName;
    int fd;
    try {
      fd = zbSystemFileRoutines.OpenFile(aName, aAccess, aShare, aWriteThru, aCreate);
    } catch (...) {
      sLayer->fOpening.clear();
      throw;
    }
    sLayer->fOpening.clear();
    sLayer->fFds[fd] = aName;
    sLayer->fWriteThru[fd] = aWriteThru;
    return fd;
  }
  static void WriteAt(int aFd, const void* aBuf, size_t aCount, int64_t aOffset) {
    const std::string path = sLayer->PathOf(aFd);
    sLayer->Event("write", path);
    zbSystemFileRoutines.WriteAt(aFd, aBuf, aCount, aOffset);
    TFile& file = sLayer->fFiles[path];
    if (sLayer->fWriteThru[aFd]) {
      file.Durable = ReadWholeFile(path);
      return;
    }
    file.LastWriteAt = aOffset;
    file.LastWrite.assign(static_cast<const uint8_t*>(aBuf), static_cast<const uint8_t*>(aBuf) + aCount);
  }
  static void TruncateFile(int aFd, int64_t aSize) {
    sLayer->Event("truncate", sLayer->PathOf(aFd));
    zbSystemFileRoutines.TruncateFile(aFd, aSize);
  }
  static void GrowFile(int aFd, int64_t aSize) {
    sLayer->Event("grow", sLayer->PathOf(aFd));
    zbSystemFileRoutines.GrowFile(aFd, aSize);
  }
  static void PunchHole(int aFd, int64_t aOffset, int64_t aLength) {
    sLayer->Event("punch", sLayer->PathOf(aFd));
    zbSystemFileRoutines.PunchHole(aFd, aOffset, aLength);
  }
  static void SyncFile(int aFd) {
    const std::string path = sLayer->PathOf(aFd);
    sLayer->Event("sync", path);
    zbSystemFileRoutines.SyncFile(aFd);
    if (!sLayer->Ours(path)) return;
    TFile& file = sLayer->fFiles[path];
    file.Durable = ReadWholeFile(path);
    file.LastWriteAt = -1;
  }
  static void SyncFolderOf(const std::string& aPath) {
    sLayer->Event("dirsync", aPath);
    zbSystemFileRoutines.SyncFolderOf(aPath);
    const std::string folder = std::filesystem::path(aPath).parent_path().string();
    if (folder != sLayer->fFolder) return;
    for (auto& [path, file] : sLayer->fFiles) {
      struct stat st{};
      const bool exists = stat(path.c_str(), &st) == 0;
      // A name that becomes durable brings no data that was not synced;
      // a renamed file keeps what was synced under its old name.
      if (exists && !file.DurableName && !file.Renamed) file.Durable.clear();
      file.DurableName = exists;
      if (exists) file.Renamed = false;
    }
  }
  static void RemoveFile(const std::string& aName) {
    sLayer->Event("remove", aName);
    zbSystemFileRoutines.RemoveFile(aName);
  }
  static void RenameFile(const std::string& aOld, const std::string& aNew) {
    sLayer->Event("rename", aOld);
    // The data goes with the new name, which survives a power loss only
    // once the folder is synced; until then the old name does.
    auto old = sLayer->fFiles.find(aOld);
    if (old != sLayer->fFiles.end() && sLayer->Ours(aNew)) {
      TFile moved = old->second;
      moved.DurableName = false;
      moved.Renamed = true;
      sLayer->fFiles[aNew] = moved;
      for (auto& [fd, path] : sLayer->fFds)
        if (path == aOld) path = aNew;
    }
    zbSystemFileRoutines.RenameFile(aOld, aNew);
  }

  static inline TFileLayer* sLayer = nullptr;
  std::string fFolder;
  TCrash fCrash;
  int fCrashAt;
  int fEvents = 0;
  std::vector<std::string> fLog;
  std::map<std::string, TFile> fFiles;
  std::map<int, std::string> fFds;
  std::map<int, bool> fWriteThru;
  std::string fOpening;
};

// --- The table ------------------------------------------------------------------

constexpr uint32_t kLength = 100;  // record length: 40 records fill a 4 KB data block

inline std::vector<uint8_t> RecordOf(uint32_t aKey) {
  std::vector<uint8_t> r(kLength, 0);
  std::memcpy(r.data(), &aKey, 4);
  std::memset(r.data() + 4, static_cast<int>(aKey & 0xFF), kLength - 5);
  r[kLength - 1] = 0xEE;
  return r;
}

// A table of static records, "table.zb" in a folder of its own, opened and
// closed again at will; commits go through a journal of the class given.
class TJournalTable : public TEngineTable {
 public:
  TJournalTable() : TEngineTable("zbseJournalTest") {
    fDict->FieldsDescriptor()->AddField("Key", "", zbtInt32, 0, 0, false);
    fDict->FieldsDescriptor()->AddField("Data", "", zbtByteArray, 92, 0, false);
  }
  ~TJournalTable() override { Close(); }

  void CreateEngines(TzbBaseTransaction* aTrans) override {
    fEngine = TzbBaseRecordEngine::CreateEngine(*fDict, {fAccess.get()}, aTrans);
  }
  void DropEngines() override { fEngine.reset(); }

  void Open(bool aCreate) { OpenEngines(aCreate); }
  void Close() { CloseEngines(); }

  // One transaction adding aCount records from aFirstKey on, committed
  // through a journal of aClass (none: flushed and synced without one).
  void AddCommitted(uint32_t aFirstKey, uint32_t aCount, TzbJournalEngineClass aClass) {
    TTrans trans(fBufMgr.get());
    for (uint32_t k = aFirstKey; k < aFirstKey + aCount; ++k) Add(trans, k);
    if (aClass) trans.SetJournal(aClass->Create(zbJournalFileName(fDir, ++fJournalNumber)));
    TzbFlushList list;
    fBufMgr->CommitTransaction(&trans, &list, false);
    list.Flush(aClass == nullptr);
  }
  void Add(TzbBaseTransaction& aTrans, uint32_t aKey) {
    std::vector<uint8_t> r = RecordOf(aKey);
    int64_t ref = 0;
    fEngine->AddRecord(&aTrans, ref, r.data());
  }
  // The keys a scan finds, in order; every record checked whole.
  std::vector<uint32_t> Keys() {
    TTrans trans(fBufMgr.get());
    std::vector<uint32_t> keys;
    int64_t ref = 0;
    fEngine->Iterate(&trans, ref, nullptr, &Collect, &keys, nullptr);
    uint32_t count = 0;
    fEngine->GetRecordCount(&trans, count);
    if (count != keys.size()) keys.push_back(0xFFFFFFFF);  // the count disagrees with the scan
    return keys;
  }

  int64_t fJournalNumber = 0;

 private:
  static TzbRecordIteratorResult Collect(void* aCookie, int64_t, PzbByteArray aRecord) {
    uint32_t key;
    std::memcpy(&key, aRecord, 4);
    auto& keys = *static_cast<std::vector<uint32_t>*>(aCookie);
    keys.push_back(RecordOf(key) == std::vector<uint8_t>(aRecord, aRecord + kLength) ? key : 0xFFFFFFFE);
    return rirContinue;
  }

  std::unique_ptr<TzbDataDictionary> fDict = std::make_unique<TzbDataDictionary>();
  std::unique_ptr<TzbBaseRecordEngine> fEngine;
};

// The keys aFirst .. aFirst + aCount - 1.
inline std::vector<uint32_t> KeyRange(uint32_t aFirst, uint32_t aCount) {
  std::vector<uint32_t> keys;
  for (uint32_t k = aFirst; k < aFirst + aCount; ++k) keys.push_back(k);
  return keys;
}

}  // namespace zbJournalTest
