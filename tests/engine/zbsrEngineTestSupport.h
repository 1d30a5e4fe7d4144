#pragma once
// Shared pieces of the server-engine tests: a temporary folder, a started
// engine over it with a small cache, and a session of that engine.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"
#include "foundation/zbllEventLog.h"
#include "foundation/zbllException.h"

// A log that keeps its warnings.
class TWarningLog : public TzbBaseLog {
  ZB_CLASS(TWarningLog, TzbBaseLog)

 public:
  TWarningLog() : TzbBaseLog(nullptr) { SetEnabled(true); }
  void WriteBlock(const std::string&, const void*, int32_t, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                  int32_t) override {}
  void WriteString(const std::string& aMsg, uint32_t, TzbLogPriority aPriority, const std::string&, TDateTime,
                   int32_t) override {
    if (aPriority >= lpWarn) Warnings.push_back(aMsg);
  }
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    WriteString(Format(aMsg, aArgs), aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  void WriteStrings(const std::vector<std::string>&, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                    int32_t) override {}
  std::vector<std::string> Warnings;
};

// Starts an engine (16 cache blocks, no temporary store) with alice's
// database over aPath, runs aBody with the engine and that database, then
// stops the engine: one life of a server over a folder in the crash tests.
inline void zbRunEngineOver(const std::string& aPath,
                            const std::function<void(TzbServerEngine&, TzbServerDatabase*)>& aBody) {
  std::unique_ptr<TzbServerEngine> engine(new TzbServerEngine(nullptr));
  engine->SetMaxRAM(16);
  engine->SetTempStoreSize(0);
  engine->SetActive(true);
  TzbAbstractSession* session = nullptr;
  if (engine->SessionOpen(session, "alice", "secret", "127.0.0.1", 10000) != 0) throw Exception("session");
  TzbAbstractDatabase* db = nullptr;
  if (session->DatabaseOpen(db, "Path", aPath, nullptr, omReadWrite, smShared, 10000) != 0)
    throw Exception("database");
  aBody(*engine, static_cast<TzbServerDatabase*>(db));
  TzbAbstractServerObject::FreeObject(db);
  engine->SetActive(false);
}

// A fresh directory, removed with everything in it at the end. Path() has
// no trailing "/".
class TTempFolder {
 public:
  explicit TTempFolder(const std::string& aPrefix = "zbsrEngine")
      : fDir((std::filesystem::temp_directory_path() / (aPrefix + "XXXXXX")).string()) {
    if (mkdtemp(fDir.data()) == nullptr) throw EOSError("cannot create " + fDir, static_cast<uint32_t>(errno));
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const noexcept { return fDir; }
  // The folder key the engine gives the directory (trailing "/").
  std::string Key() const { return fDir + "/"; }
  // Creates aName (and missing parents) inside the folder; its full path.
  std::string MakeDir(const std::string& aName) const {
    const std::string path = fDir + "/" + aName;
    std::filesystem::create_directories(path);
    return path;
  }

 private:
  std::string fDir;
};

// An engine with a 16 MB cache and no temporary storage, started over a
// fresh temporary folder, and one session of it. A test that needs other
// settings calls Restart with them.
class TEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fEngine.reset(new TzbServerEngine(nullptr));
    fEngine->SetMaxRAM(16);
    fEngine->SetTempStoreSize(0);
    fEngine->SetTempStorePath(fTemp.Path());
    fEngine->SetActive(true);
    ASSERT_EQ(fEngine->State(), zbsStarted);
    ASSERT_EQ(OpenSession(fSession), 0u);
  }
  void TearDown() override {
    fEngine->SetActive(false);
    EXPECT_EQ(fEngine->SessionCount(), 0);
    EXPECT_EQ(fEngine->DatabaseCount(), 0);
    EXPECT_TRUE(fEngine->seFolders.empty());
    fEngine.reset();
  }

  uint32_t OpenSession(TzbServerSession*& aSession, const std::string& aUser = "alice",
                       const std::string& aPassword = "secret") {
    TzbAbstractSession* session = nullptr;
    const uint32_t result = fEngine->SessionOpen(session, aUser, aPassword, "127.0.0.1", 10000);
    aSession = static_cast<TzbServerSession*>(session);
    return result;
  }
  // Opens a database by path with aSession (default: the fixture's).
  uint32_t OpenPath(TzbServerDatabase*& aDatabase, const std::string& aPath, TzbOpenMode aOpenMode = omReadWrite,
                    TzbShareMode aShareMode = smShared, TzbServerSession* aSession = nullptr) {
    TzbAbstractDatabase* db = nullptr;
    const uint32_t result =
        (aSession ? aSession : fSession)->DatabaseOpen(db, "Path", aPath, nullptr, aOpenMode, aShareMode, 10000);
    aDatabase = static_cast<TzbServerDatabase*>(db);
    return result;
  }
  // The open folder of aKey, nil when there is none.
  TzbServerFolder* FolderOf(const std::string& aKey) {
    auto it = fEngine->seFolders.find(aKey);
    return it == fEngine->seFolders.end() ? nullptr : it->second;
  }

  TTempFolder fTemp;
  std::unique_ptr<TzbServerEngine> fEngine;
  TzbServerSession* fSession = nullptr;  // freed by the engine when it stops
};
