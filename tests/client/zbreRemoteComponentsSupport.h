#pragma once
// The client components over the remote engine on loopback TCP, against a
// server with its SQL engine and trigger monitor: sessions and databases by
// path, and SQL run through queries, as a client program on another
// computer uses them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/zbQuery.h"
#include "client/zbdb.h"
#include "sql/engine/zbSqlTriggerExtender.h"
#include "sql/engine/zbsqlEngine.h"
#include "tests/client/zbreRemoteEndToEnd.h"
#include "tests/client/zbreTestMakers.h"

namespace zbreTest {

class TRemoteComponentsTest : public TRemoteEndToEndTest {
 protected:
  void BeforeServerStarts() override {
    fEngine->SetSqlEngine(fSql.get());
    fTriggers = std::make_unique<TzbSqlTriggerMonitor>(nullptr);
    fTriggers->SetServerEngine(fEngine.get());
    fTriggers->SetSqlEngine(fSql.get());
    fTriggers->SetActive(true);
    ASSERT_EQ(fTriggers->State(), zbsStarted);
  }
  void TearDown() override {
    fDatabases.clear();
    fSessions.clear();
    TRemoteEndToEndTest::TearDown();
    if (fTriggers) fTriggers->SetActive(false);
    fTriggers.reset();
    // The engine goes before the SQL engine it holds.
    fEngine.reset();
  }
  TzbSession& NewSession() {
    auto session = std::make_unique<TzbSession>();
    session->SetName("Remote" + std::to_string(fSessions.size()));
    session->SetServerEngine(fRemote.get());
    session->SetUserName("alice");
    session->SetPassword("secret");
    fSessions.push_back(std::move(session));
    return *fSessions.back();
  }
  // A database of aSession by path, open.
  TzbDatabase& NewDatabase(TzbSession& aSession, const std::string& aPath) {
    auto database = std::make_unique<TzbDatabase>();
    database->SetName("D" + std::to_string(fDatabases.size()));
    database->SetSession(&aSession);
    database->SetAliasPath(aPath);
    database->Open();
    fDatabases.push_back(std::move(database));
    return *fDatabases.back();
  }
  static std::unique_ptr<TzbQuery> Query(TzbDatabase& aDatabase, const std::string& aText) {
    auto query = std::make_unique<TzbQuery>();
    query->SetDatabase(&aDatabase);
    query->SetSQLText(aText);
    return query;
  }
  static void Exec(TzbDatabase& aDatabase, const std::string& aText) {
    std::unique_ptr<TzbQuery> query = Query(aDatabase, aText);
    ASSERT_NO_THROW(query->ExecSQL()) << aText;
  }
  // Every row of aText, its columns joined by ":".
  static std::vector<std::string> Rows(TzbDatabase& aDatabase, const std::string& aText) {
    std::unique_ptr<TzbQuery> query = Query(aDatabase, aText);
    query->Open();
    std::vector<std::string> rows;
    for (; !query->Eof(); query->Next()) {
      std::string row;
      for (int i = 0; i < query->FieldCount(); ++i) row += (i ? ":" : "") + query->Fields(i)->AsString();
      rows.push_back(row);
    }
    return rows;
  }

  TRealMakers fMakers;
  std::unique_ptr<TzbSqlEngine> fSql{new TzbSqlEngine(nullptr)};
  std::unique_ptr<TzbSqlTriggerMonitor> fTriggers;
  std::vector<std::unique_ptr<TzbSession>> fSessions;
  std::vector<std::unique_ptr<TzbDatabase>> fDatabases;
};

}  // namespace zbreTest
