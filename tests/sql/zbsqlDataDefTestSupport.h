#pragma once
// Definition statements run from text over a real database: the fixture the
// definition, routine and catalogue tests share. Statements run the way a
// batch runs them; the dictionary a table ends with is read back from the
// server, so what a statement stored is seen by an independent reader.
// Beside it, the readers of a prepared statement's reply for the tests that
// run batches through the SQL engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "foundation/zbllStreams.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/routines/zbsqlPSMDictionary.h"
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

// aText compiled, written to a node stream and read back equals the
// compiled statement and prints the same.
inline void ExpectStreamCopyEquals(const char* aText) {
  SCOPED_TRACE(aText);
  auto compiled = std::make_unique<TzbSqlCompiled>(aText);
  std::unique_ptr<TzbSqlRootNode> copy = StreamCopy(compiled->Statement());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->Equals(&compiled->Statement()));
  EXPECT_EQ(copy->ToString(), compiled->Statement().ToString());
}

inline int32_t ReadInt32(TStream& aStream) {
  int32_t value = 0;
  aStream.ReadBuffer(&value, sizeof value);
  return value;
}

// A text of a reply: its length, then its bytes.
inline std::string ReadText(TStream& aStream) {
  const int32_t length = ReadInt32(aStream);
  std::string text(static_cast<size_t>(length), '\0');
  if (length) aStream.ReadBuffer(text.data(), length);
  return text;
}

// The text an error reply begins with.
inline std::string ErrorReplyText(TStream& aStream) {
  aStream.SetPosition(0);
  return ReadText(aStream);
}

// A log line without its "[elapsed] " stamp.
inline std::string Unstamped(const std::string& aLine) {
  const size_t end = aLine.find("] ");
  return end == std::string::npos ? aLine : aLine.substr(end + 2);
}

// The exec reply of a statement that gave no result cursor, read from
// aReply's position on.
struct TExecReply {
  int32_t Cursor = 0;  // the cursor flag, 0 for none
  int32_t RowsAffected = 0;
  int32_t RecordsRead = 0;
  std::vector<std::string> Lines;  // the log lines, unstamped
};
inline TExecReply ReadExecReply(TStream& aReply) {
  TExecReply reply;
  reply.Cursor = ReadInt32(aReply);
  reply.RowsAffected = ReadInt32(aReply);
  reply.RecordsRead = ReadInt32(aReply);
  const int32_t lines = ReadInt32(aReply);
  for (int32_t i = 0; i < lines; ++i) reply.Lines.push_back(Unstamped(ReadText(aReply)));
  return reply;
}

// The lines a batch's own LOGMESSAGEs wrote: those beginning "m:".
inline std::vector<std::string> Marked(const std::vector<std::string>& aLines) {
  std::vector<std::string> marked;
  for (const std::string& line : aLines)
    if (line.rfind("m:", 0) == 0) marked.push_back(line);
  return marked;
}

inline bool Contains(const std::string& aText, const std::string& aPart) {
  return aText.find(aPart) != std::string::npos;
}

// aBase with a SQL engine on the server engine, so that statements prepared
// on the database run through it.
template <class TBase>
class TWithSqlEngine : public TBase {
 protected:
  void SetUp() override {
    TBase::SetUp();
    if (this->HasFatalFailure()) return;
    this->fEngine->SetSqlEngine(fSql.get());
  }
  void TearDown() override {
    this->fEngine->SetSqlEngine(nullptr);
    TBase::TearDown();
  }

  std::unique_ptr<TzbSqlEngine> fSql{new TzbSqlEngine(nullptr)};
};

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
  // As Execute, in a context of its own on aProxy, which ends with the
  // statement.
  uint32_t ExecuteAlone(const std::string& aText, TzbSqlDatabaseProxy* aProxy = nullptr) {
    TzbSqlDatabaseProxy* proxy = aProxy ? aProxy : fProxy;
    TzbSqlContext context(proxy, 0, nullptr);
    return Execute(aText, proxy, &context);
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
  // Of a statement run alone: the raised text, "code N" for a failure
  // reported by its code alone, empty when it ran.
  std::string Outcome(const std::string& aText, TzbSqlDatabaseProxy* aProxy = nullptr) {
    uint32_t code = 0;
    const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] { code = ExecuteAlone(aText, aProxy); });
    if (!failure.Class.empty()) return failure.Text;
    return code ? "code " + std::to_string(code) : std::string();
  }
  TzbSqlPSMDictionary& Routines() { return *fProxy->PsmDictionary(); }

  std::unique_ptr<TzbDataDictionary> Dictionary(const std::string& aName) {
    auto d = std::make_unique<TzbDataDictionary>();
    EXPECT_EQ(0u, fDb->TableGetDictionary(aName, "", d.get()));
    return d;
  }
  static TzbFieldDescriptor* Field(TzbDataDictionary& aDict, const std::string& aName) {
    const int32_t i = aDict.FieldsDescriptor()->GetFieldFromName(aName);
    return i < 0 ? nullptr : aDict.FieldsDescriptor()->FieldDescriptor(i);
  }
  // The references a table's dictionary carries, on either side.
  int32_t References(const std::string& aTable) {
    const std::unique_ptr<TzbDataDictionary> d = Dictionary(aTable);
    TzbRefIntegrityDescriptor* integrity = zbFindRefIntegrityDescriptor(d.get());
    return integrity ? integrity->ReferenceCount() : 0;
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
    return RowTexts(*table);
  }
  // The rows of a query run alone, as Values gives them; "no result" when
  // it gives no result cursor.
  std::vector<std::string> ResultRows(const std::string& aText, TzbSqlDatabaseProxy* aProxy = nullptr) {
    TzbSqlDatabaseProxy* proxy = aProxy ? aProxy : fProxy;
    auto compiled = std::make_unique<TzbSqlCompiled>(aText);
    compiled->Block->SetDatabase(proxy);
    TzbSqlContext context(proxy, 0, nullptr);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    EXPECT_EQ(compiled->Statement().Execute(&context, live, cursor, read, affected), 0u) << aText;
    auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    if (!sqlCursor) return {"no result"};
    std::unique_ptr<TzbSqlTableProxy> reader(
        zbNew<TzbSqlTableProxy>(nullptr, proxy, sqlCursor, "result", "", somReadOnly, false));
    return RowTexts(*reader);
  }
  static std::vector<std::string> RowTexts(TzbSqlTableProxy& aTable) {
    std::vector<std::string> rows;
    for (bool more = aTable.First(); more; more = aTable.Next()) {
      std::string row;
      for (int32_t i = 0; i < aTable.FieldCount(); ++i) {
        const Variant value = aTable.FieldC(i)->GetValue(false);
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

  // Stops and starts the engine, then opens the database again.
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
