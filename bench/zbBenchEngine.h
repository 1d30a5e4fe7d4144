#pragma once
// A started engine and a database on a folder of its own, for the benchmarks
// that measure whole server objects, and the tables they build in it.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"

namespace zbBench {

// An engine with aMaxRAM MB of cache whose temporary tables live in aDir.
inline std::unique_ptr<TzbServerEngine> StartEngine(const std::string& aDir, int32_t aMaxRAM = 512) {
  auto engine = std::make_unique<TzbServerEngine>(nullptr);
  engine->SetMaxRAM(aMaxRAM);
  engine->SetTempStoreSize(0);
  engine->SetTempStorePath(aDir);
  engine->SetActive(true);
  return engine;
}

// A new session of aEngine (user aUser) and a read-write database on aDir in
// it; both go with the engine. aSession, when given, receives the session.
inline TzbServerDatabase* OpenDatabase(TzbServerEngine& aEngine, const std::string& aDir, uint32_t aTimeout,
                                       TzbAbstractSession** aSession = nullptr, const char* aUser = "bench") {
  TzbAbstractSession* session = nullptr;
  if (aEngine.SessionOpen(session, aUser, aUser, "127.0.0.1", aTimeout) != 0) Fail("session");
  if (aSession) *aSession = session;
  TzbAbstractDatabase* database = nullptr;
  if (session->DatabaseOpen(database, "Path", aDir, nullptr, omReadWrite, smShared, aTimeout) != 0) Fail("database");
  return static_cast<TzbServerDatabase*>(database);
}

// A started engine (512 MB of cache) on a folder of its own, with a session
// and a database on the folder opened in it (aTimeout ms for each); the
// engine stops and the folder goes when the object ends. Server objects the
// deriving world holds are to be freed in its own destructor.
class TEngineWorld {
 public:
  TEngineWorld(const std::string& aPrefix, uint32_t aTimeout) : fDir(TempDir(aPrefix)) {
    fEngine = StartEngine(fDir);
    fDb = OpenDatabase(*fEngine, fDir, aTimeout, &fSession);
  }
  TEngineWorld(const TEngineWorld&) = delete;
  TEngineWorld& operator=(const TEngineWorld&) = delete;
  virtual ~TEngineWorld() {
    fEngine->SetActive(false);
    fEngine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }

 protected:
  std::string fDir;
  std::unique_ptr<TzbServerEngine> fEngine;
  TzbAbstractSession* fSession = nullptr;  // freed by the engine
  TzbServerDatabase* fDb = nullptr;        // freed with the session
};

// The fields of the cursor benchmarks' tables: Id and Qty integers, Name a
// short string of 20.
inline void AddIdNameQty(TzbDataDictionary& aDict) {
  TzbFieldsDescriptor* fields = aDict.FieldsDescriptor();
  fields->AddField("Id", "", zbtInt32, 0, 0, false);
  fields->AddField("Name", "", zbtShortString, 20, 0, false);
  fields->AddField("Qty", "", zbtInt32, 0, 0, false);
}

// Rows 1 .. aRows of (id, aName(id), id % 1000) into aDb's table t in one
// transaction, the rows of AddIdNameQty's tables.
template <class N>
void SqliteInsertIdNameQty(sqlite3* aDb, int32_t aRows, N&& aName) {
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(aDb, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr) != SQLITE_OK)
    Fail("sqlite prepare");
  SqlExec(aDb, "BEGIN");
  for (int32_t id = 1; id <= aRows; ++id) {
    const std::string name = aName(id);
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, id % 1000);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(insert);
  }
  SqlExec(aDb, "COMMIT");
  sqlite3_finalize(insert);
}

}  // namespace zbBench
