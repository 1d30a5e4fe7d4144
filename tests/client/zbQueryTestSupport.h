#pragma once
// Queries and stored procedures over the in-process engine with its SQL
// engine: the dataset fixture's engine, sessions and table T, and helpers
// that run SQL through the components.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/zbQuery.h"
#include "client/zbStoredProc.h"
#include "sql/engine/zbsqlEngine.h"
#include "tests/client/zbDatasetTestSupport.h"

namespace zbQueryTesting {

class QueryTest : public zbDatasetTesting::DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    if (HasFatalFailure()) return;
    fEngine->SetSqlEngine(fSql.get());
  }
  void TearDown() override {
    fDatabase.reset();
    fSession.reset();
    fEngine->SetSqlEngine(nullptr);
    DatasetTest::TearDown();
  }
  // A query on aDatabase (the fixture's by default) with aText.
  std::unique_ptr<TzbQuery> Query(const std::string& aText, TzbDatabase* aDatabase = nullptr) {
    auto query = std::make_unique<TzbQuery>();
    query->SetDatabase(aDatabase ? aDatabase : fDatabase.get());
    query->SetSQLText(aText);
    return query;
  }
  void Exec(const std::string& aText, TzbDatabase* aDatabase = nullptr) {
    std::unique_ptr<TzbQuery> query = Query(aText, aDatabase);
    ASSERT_NO_THROW(query->ExecSQL()) << aText;
  }
  // The first column of every row of aText.
  std::vector<std::string> Column(const std::string& aText, TzbDatabase* aDatabase = nullptr) {
    std::unique_ptr<TzbQuery> query = Query(aText, aDatabase);
    query->Open();
    std::vector<std::string> values;
    for (; !query->Eof(); query->Next()) values.push_back(query->Fields(0)->AsString());
    return values;
  }

  std::unique_ptr<TzbSqlEngine> fSql{new TzbSqlEngine(nullptr)};
};

}  // namespace zbQueryTesting
