#pragma once
// Definition statements run from text over a real database: the fixture the
// index and ALTER TABLE tests share. Statements run the way a batch runs
// them; the dictionary a table ends with is read back from the server, so
// what a statement stored is seen by an independent reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "sql/zbsqlDataDef.h"
#include "sql/zbsqlEngine.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace zbDataDefTest {

// aNode written to a node stream and read back.
inline std::unique_ptr<TzbSqlRootNode> StreamCopy(TzbSqlRootNode& aNode) {
  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  writer.WriteNode(aNode);
  stream.SetPosition(0);
  TzbSqlPSMReader reader(stream);
  return reader.ReadChild<TzbSqlRootNode>(nullptr);
}

class TDataDefTest : public zbQueryTest::TQueryTest {
 protected:
  // The statement's result code; a raised error propagates.
  uint32_t Execute(const std::string& aText, TzbSqlDatabaseProxy* aProxy = nullptr,
                   TzbSqlContext* aContext = nullptr) {
    auto compiled = std::make_unique<TzbSqlCompiled>(aText);
    compiled->Block->SetDatabase(aProxy ? aProxy : fProxy);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    const uint32_t code =
        compiled->Statement().Execute(aContext ? aContext : Context.get(), live, cursor, read, affected);
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    return code;
  }
  void Exec(const std::string& aText) { EXPECT_EQ(Execute(aText), 0u) << aText; }
  // The error's text, "code N" for a failure reported by its code alone,
  // "<no failure>" when the statement ran.
  std::string Fails(const std::string& aText) {
    uint32_t code = 0;
    const std::string text = zbProxyTest::FailureOf([&] { code = Execute(aText); }).Text;
    return code ? "code " + std::to_string(code) : text;
  }
  zbProxyTest::TFailure FailureOf(const std::string& aText) {
    return zbProxyTest::FailureOf([&] { Execute(aText); });
  }

  std::unique_ptr<TzbDataDictionary> Dictionary(const std::string& aName) {
    auto d = std::make_unique<TzbDataDictionary>();
    EXPECT_EQ(0u, fDb->TableGetDictionary(aName, "", d.get()));
    return d;
  }
  static TzbFieldDescriptor* Field(TzbDataDictionary& aDict, const std::string& aName) {
    const int32_t i = aDict.FieldsDescriptor()->GetFieldFromName(aName);
    return i < 0 ? nullptr : aDict.FieldsDescriptor()->FieldDescriptor(i);
  }
  // "name:type" of each column in order.
  std::vector<std::string> Columns(const std::string& aTable) {
    std::unique_ptr<TzbDataDictionary> d = Dictionary(aTable);
    std::vector<std::string> columns;
    for (int32_t i = 0; i < d->FieldsDescriptor()->FieldCount(); ++i) {
      TzbFieldDescriptor* f = d->FieldsDescriptor()->FieldDescriptor(i);
      columns.push_back(f->Name() + ":" + std::to_string(static_cast<int>(f->FieldType())));
    }
    return columns;
  }
  // The index names in order, the default one marked with "*".
  std::vector<std::string> Indices(const std::string& aTable) {
    std::unique_ptr<TzbDataDictionary> d = Dictionary(aTable);
    std::vector<std::string> names;
    TzbMainIndicesDescriptor* indices = d->IndicesDescriptor();
    for (int32_t i = 0; indices && i < indices->IndexCount(); ++i)
      names.push_back((i == indices->DefaultIndex() ? "*" : "") + indices->IndexDescriptor(i)->Name());
    return names;
  }
  // Every row as "v|v|..." of its values' text ("N" for null), in aIndex's
  // order (the natural order when empty).
  std::vector<std::string> Values(const std::string& aTable, const std::string& aIndex = {}) {
    std::unique_ptr<TzbSqlTableProxy> table(Open(aTable, somReadOnly));
    table->SetIndex(aIndex);
    std::vector<std::string> rows;
    for (bool more = table->First(); more; more = table->Next()) {
      std::string row;
      for (int32_t i = 0; i < table->FieldCount(); ++i) {
        const Variant value = table->FieldC(i)->GetValue(false);
        row += (i ? "|" : "") + (value.IsNull() || value.IsEmpty() ? std::string("N") : value.AsString());
      }
      rows.push_back(row);
    }
    return rows;
  }
  // Appends rows of integers (nullopt for null) to aTable.
  void Append(const std::string& aTable, const std::vector<zbQueryTest::TRow>& aRows,
              TzbSqlDatabaseProxy* aProxy = nullptr) {
    std::unique_ptr<TzbSqlTableProxy> table(
        (aProxy ? aProxy : fProxy)->TableByName(nullptr, "", aTable, "", somWriteShared, true));
    for (const zbQueryTest::TRow& row : aRows) {
      table->Insert();
      for (size_t c = 0; c < row.size(); ++c)
        table->FieldC(static_cast<int32_t>(c))->SetValue(row[c] ? Variant(*row[c]) : Variant::Null(), false, false);
      ASSERT_EQ(table->Post(), 0u);
    }
  }

  void Restart() {
    Context.reset();
    delete fProxy;
    fProxy = nullptr;
    fEngine->SetActive(false);
    fEngine->SetActive(true);
    ASSERT_EQ(OpenSession(fSession), 0u);
    ASSERT_EQ(OpenPath(fDb, fTemp.Path()), 0u);
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    Context = std::make_unique<TzbSqlContext>(fProxy, 0, nullptr);
  }

  // A second session on the same database, with a proxy and a context of
  // its own; freed with the fixture.
  struct TOtherSession {
    TzbServerSession* Session = nullptr;
    TzbServerDatabase* Db = nullptr;
    TzbSqlDatabaseProxy* Proxy = nullptr;
    std::unique_ptr<TzbSqlContext> Context;
  };
  TOtherSession& Other() {
    if (!fOther.Session) {
      EXPECT_EQ(OpenSession(fOther.Session, "bob"), 0u);
      EXPECT_EQ(OpenPath(fOther.Db, fTemp.Path(), omReadWrite, smShared, fOther.Session), 0u);
      fOther.Proxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fOther.Db, 0);
      fOther.Context = std::make_unique<TzbSqlContext>(fOther.Proxy, 0, nullptr);
    }
    return fOther;
  }
  void TearDown() override {
    fOther.Context.reset();
    delete fOther.Proxy;
    if (fOther.Session) TzbAbstractServerObject::FreeObject(fOther.Session);
    zbQueryTest::TQueryTest::TearDown();
  }

 private:
  TOtherSession fOther;
};

}  // namespace zbDataDefTest
