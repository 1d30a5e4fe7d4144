#pragma once
// A started engine and a database on a folder of its own, for the benchmarks
// that measure whole server objects.

#include <cstdint>
#include <memory>
#include <string>

#include "bench/zbBenchSupport.h"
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

}  // namespace zbBench
