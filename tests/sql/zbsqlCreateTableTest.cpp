// CREATE TABLE run from text over a real database: the columns, keys,
// defaults and CHECK constraints the table gets, the refusals that leave no
// table, LIKE and AS query, the self-reference that waits for the table,
// streams, and two sessions meeting on one name or one referenced table.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdSqlServices.h"
#include "dictionary/zbsdValidationEngine.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/engine/zbsqlEngine.h"
#include "tests/sql/zbsqlDataDefTestSupport.h"

namespace {

// Creates tables from SQL text and judges the result by the dictionary read back, the rows, the
// compiled node tree or the text of the refusal. Exec expects success, whereas Fails returns the
// error text, or "<no failure>" if there was none. Tests with a second user open the same path
// through another session and proxy, and must close the tables and the proxy before that session
// is freed. A few tests compile without executing, and one builds a stored constraint record by
// hand, for which the helper here supplies a column node carrying just a name.
std::unique_ptr<TzbSqlColumn> NamedColumnOf(TzbSqlNode* aParent, const std::string& aName) {
  auto column = std::make_unique<TzbSqlColumn>(aParent);
  column->ColumnName.SetStr(aName);
  return column;
}

using zbDataDefTest::StreamCopy;

class TSqlCreateTableTest : public zbDataDefTest::TDataDefTest {};

TEST_F(TSqlCreateTableTest, KeysDefaultsAndChecksHoldAlsoAfterARestart) {
  Exec("CREATE TABLE t (a INT PRIMARY KEY, b VARCHAR(10) DEFAULT 'x' NOT NULL, CHECK (a > 0))");
  // Both passes make the same checks, the second on what the restarted engine reads back from the
  // stored table.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "after restart" : "as created");
    std::unique_ptr<TzbDataDictionary> d = Dictionary("t");
    TzbMainIndicesDescriptor* indices = d->IndicesDescriptor();
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(indices->IndexDescriptor(indices->DefaultIndex())->Name(), "$SQL$PRIMARYKEY$INDEX#0");
    // The column has no NOT NULL of its own; being the primary key is what makes it required.
    EXPECT_TRUE(Field(*d, "a")->Required());
    auto* byDefault = dynamic_cast<TzbConstDefaultValueDescriptor*>(Field(*d, "b")->DefaultValue());
    ASSERT_NE(byDefault, nullptr);
    EXPECT_EQ(byDefault->AsVariant().AsString(), "x");
    // A CHECK without a name gets a generated one, numbered from 0. The lookup returns an index,
    // so 0 or more means found.
    EXPECT_GE(d->FieldsDescriptor()->Validations()->GetValidationDescriptorFromName("$SQL$DEFAULTCHECK0"), 0);
    // 0 violates a > 0. The refused row must not count, which the row count below confirms.
    EXPECT_EQ(Fails("INSERT INTO t (a) VALUES (0)"), "code 9751");
    // Inserts 1 and then 2, since the primary key would refuse the same value in the second pass.
    Exec("INSERT INTO t (a) VALUES (" + std::to_string(pass + 1) + ")");
    EXPECT_EQ(RowCount("t"), pass + 1);
    if (pass == 0) Restart();
  }
  // Neither INSERT named b, so both rows match only if the default was applied before and after
  // the restart.
  EXPECT_EQ(Rows("SELECT a FROM t WHERE b = 'x'"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(TSqlCreateTableTest, TypesSizesAndActionsFollowTheColumnDefinitions) {
  Exec("CREATE TABLE m (id INT PRIMARY KEY)");
  Exec("CREATE TABLE t (v VARCHAR, c CHAR(10), w VARCHAR(10), n NUMERIC, y MONEY, x TEXT(100), d DECIMAL(10,2), "
       "r INT REFERENCES m)");
  // VARCHAR without a length gets one unit. CHAR(10) and VARCHAR(10) share a field type and differ
  // here only in the decimals, 10 against 0. NUMERIC without a precision gets 16 and 0, while
  // DECIMAL(10,2) keeps its own numbers.
  const struct {
    const char* Name;
    TzbFieldType Type;
    int32_t Units, Decimals;
  } cases[] = {
      {"v", zbtNullString, 1, 0}, {"c", zbtNullString, 10, 10}, {"w", zbtNullString, 10, 0},
      {"n", zbtBCD, 16, 0},       {"y", zbtCurrency, 16, 4},   {"d", zbtBCD, 10, 2},
  };
  std::unique_ptr<TzbDataDictionary> d = Dictionary("t");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbFieldDescriptor* f = Field(*d, c.Name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FieldType(), c.Type);
    EXPECT_EQ(f->Units(), c.Units);
    EXPECT_EQ(f->DecPl(), c.Decimals);
  }
  EXPECT_EQ(Field(*d, "x")->FieldType(), zbtBlobMemo);
  // Compiled but not executed: the unknown collation gets through here and is refused only when a
  // statement runs, as the check further down shows.
  auto compiled = std::make_unique<TzbSqlCompiled>("CREATE TABLE q (r INT REFERENCES m, s VARCHAR COLLATE 'nosuch')");
  auto& create = static_cast<TzbSqlCREATETABLE&>(compiled->Statement());
  // No ON UPDATE or ON DELETE is written, and both actions come out as restrict.
  EXPECT_EQ(create.GetElement(0)->FUpdateAction, raRestrict);
  EXPECT_EQ(create.GetElement(0)->FDeleteAction, raRestrict);
  // Position 17 is that of the column name s, not of the collation.
  EXPECT_EQ(Fails("CREATE TABLE q (s VARCHAR COLLATE 'nosuch')"), "Invalid collation name:nosuch at line 1, pos 17");
  EXPECT_FALSE(fProxy->TableExists("q"));
}

TEST_F(TSqlCreateTableTest, RefusalsLeaveNoTable) {
  Exec("CREATE TABLE m (id INT PRIMARY KEY, v INT)");
  // Error is searched for within the failure text, so an entry may give just the part that
  // matters. The two cases that fail to open or match a reference differ in cause: m exists but
  // its v has no unique key, while nosuch does not exist. In the latter the reported position 14
  // is that of the new table's name x.
  const struct {
    const char* Text;
    const char* Error;
  } cases[] = {
      {"CREATE TABLE x (a INT PRIMARY KEY, PRIMARY KEY (a))", "Only one primary key definition may exist per table"},
      {"CREATE TABLE x BLOCKSIZE 12 (a INT)", "Invalid block size specified for CREATE TABLE"},
      {"CREATE TABLE x (a INT, b INT, UNIQUE (a, b), UNIQUE (a, b))",
       "Multiple unique constraints defined for columns a, b"},
      {"CREATE TABLE x (a INT UNIQUE, UNIQUE (a))", "Multiple unique constraints defined for columns a"},
      {"CREATE TABLE x (a INT, UNIQUE (a, A))", "Compound constraints may refer to the same column only once"},
      {"CREATE TABLE x (a INT, FOREIGN KEY (nope) REFERENCES m)", "Unknown constraint column:\"nope\""},
      {"CREATE TABLE x (a INT, UNIQUE (nope))", "Unknown constraint column:\"nope\""},
      {"CREATE TABLE x (a VARCHAR(10), CHECK (CONTAINS(a, 'x')))", "The check condition \""},
      {"CREATE TABLE x (a INT REFERENCES m (v))", "does not have a unique key"},
      {"CREATE TABLE x (a INT REFERENCES nosuch)", "Table \"nosuch at line 1, pos 14\" could not be opened"},
      {"CREATE TABLE m (a INT)", "already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string failure = Fails(c.Text);
    EXPECT_NE(failure.find(c.Error), std::string::npos) << failure;
    // Checked after every case, so a table left behind by one refusal cannot make the next one
    // fail with "already exists" unnoticed.
    EXPECT_FALSE(fProxy->TableExists("x"));
  }
  // The same CREATE TABLE that is valid by itself is refused because of the block around it.
  EXPECT_EQ(Fails("BEGIN ATOMIC CREATE TABLE x (a INT); END"), "DDL statements not allowed in ATOMIC blocks");
  EXPECT_FALSE(fProxy->TableExists("x"));
  {
    // Raised and lowered in a pair around one statement. Fails returns the error as text and does
    // not throw, so the decrement is reached.
    ++zbSqlNoProcessingDepth();
    EXPECT_EQ(Fails("CREATE TABLE x (a INT)"), "CREATE TABLE not supported in no processing mode");
    --zbSqlNoProcessingDepth();
  }
  EXPECT_FALSE(fProxy->TableExists("x"));
  // The referenced table kept its shape through every refusal.
  EXPECT_EQ(Dictionary("m")->FieldsDescriptor()->FieldCount(), 2);
}

TEST_F(TSqlCreateTableTest, BlockSizeAndReservedNames) {
  // Mixes named and unnamed constraints, on columns and on the table, to show how the generated
  // names are numbered.
  Exec("CREATE TABLE t BLOCKSIZE 8 (a INT, b INT UNIQUE, c INT CONSTRAINT cc CHECK (c < 5), "
       "CONSTRAINT ua UNIQUE (a), UNIQUE (a, b), CHECK (a > 0))");
  std::unique_ptr<TzbDataDictionary> d = Dictionary("t");
  EXPECT_EQ(d->FilesDescriptor()->FileDescriptor(0)->BlockSize(), zbbs8k);
  TzbMainIndicesDescriptor* indices = d->IndicesDescriptor();
  // Three UNIQUE constraints give the index numbers 0 to 2. The one named ua is counted as well:
  // its name belongs to the constraint, while its index still gets a generated name.
  for (const char* name : {"$SQL$UNIQUE$INDEX#0", "$SQL$UNIQUE$INDEX#1", "$SQL$UNIQUE$INDEX#2"})
    EXPECT_GE(indices->GetIndexFromName(name), 0) << name;
  EXPECT_NE(d->GetConstraintByName("ua"), nullptr);
  TzbFieldsValidationsDescriptor* checks = d->FieldsDescriptor()->Validations();
  EXPECT_GE(checks->GetValidationDescriptorFromName("cc"), 0);
  // The named check cc takes number 0 although that number appears in no name, so the unnamed
  // check after it is number 1.
  EXPECT_GE(checks->GetValidationDescriptorFromName("$SQL$DEFAULTCHECK1"), 0);
  auto compiled = std::make_unique<TzbSqlCompiled>("CREATE TABLE t BLOCKSIZE 8 (a INT)");
  EXPECT_NE(compiled->Statement().ToString().find("BLOCKSIZE: 8 K"), std::string::npos);
}

TEST_F(TSqlCreateTableTest, LikeCopiesColumnsInPlaceWithOneAutoInc) {
  Exec("CREATE TABLE s1 (id AUTOINC, v INT DEFAULT 5 NOT NULL)");
  Exec("CREATE TABLE s2 (k AUTOINC, w INT)");
  // Each LIKE expands where it stands, giving the order a, id, v, b, k, w.
  Exec("CREATE TABLE t (a INT, LIKE s1, b INT, LIKE s2)");
  std::unique_ptr<TzbDataDictionary> d = Dictionary("t");
  // Two source tables bring an AUTOINC column each, but only the later one, k, keeps that type; id
  // becomes a plain zbtWord32.
  const struct {
    const char* Name;
    TzbFieldType Type;
  } expected[] = {{"a", zbtInt32}, {"id", zbtWord32}, {"v", zbtInt32},
                  {"b", zbtInt32}, {"k", zbtAutoInc}, {"w", zbtInt32}};
  // A fatal check, because the loop below reads six descriptors by index.
  ASSERT_EQ(d->FieldsDescriptor()->FieldCount(), 6);
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(d->FieldsDescriptor()->FieldDescriptor(i)->Name(), expected[i].Name);
    EXPECT_EQ(d->FieldsDescriptor()->FieldDescriptor(i)->FieldType(), expected[i].Type) << expected[i].Name;
  }
  // NOT NULL and the default of 5 are copied along with the column's type.
  EXPECT_TRUE(Field(*d, "v")->Required());
  auto* byDefault = dynamic_cast<TzbConstDefaultValueDescriptor*>(Field(*d, "v")->DefaultValue());
  ASSERT_NE(byDefault, nullptr);
  EXPECT_EQ(byDefault->AsVariant().AsInteger(), 5);
  EXPECT_NE(Fails("CREATE TABLE u (LIKE nosuch)").find("nosuch"), std::string::npos);
  EXPECT_FALSE(fProxy->TableExists("u"));
}

TEST_F(TSqlCreateTableTest, AsQueryCopiesTheStructureAndOptionallyTheRows) {
  Exec("CREATE TABLE t (a INT, b INT)");
  Exec("INSERT INTO t VALUES (1, 2)");
  Exec("INSERT INTO t VALUES (3, 4)");
  Exec("CREATE TABLE e AS (SELECT a, b FROM t) WITH NO DATA");
  // The condition a > 1 drops the row (1, 2), so only (3, 4) is copied; Rows joins the columns of
  // a row with a bar.
  Exec("CREATE TABLE f AS (SELECT a, b FROM t WHERE a > 1) WITH DATA");
  EXPECT_EQ(RowCount("e"), 0);
  EXPECT_EQ(Rows("SELECT a, b FROM f"), (std::vector<std::string>{"3|4"}));
  std::unique_ptr<TzbDataDictionary> d = Dictionary("e");
  EXPECT_NE(Field(*d, "a"), nullptr);
  EXPECT_NE(Field(*d, "b"), nullptr);
  EXPECT_NE(Fails("CREATE TABLE f AS (SELECT a FROM t) WITH NO DATA").find("A table named \"f\" already exists"),
            std::string::npos);
  // The refused CREATE must leave the existing f with its row, even though the new definition
  // asked for no data.
  EXPECT_EQ(Rows("SELECT a, b FROM f"), (std::vector<std::string>{"3|4"}));
}

TEST_F(TSqlCreateTableTest, AReferenceToItselfWaitsForTheTable) {
  // Holds both ways of writing a self-reference: up on a column, with its referenced column and an
  // action, and fk2 on the table with neither.
  const std::string text =
      "CREATE TABLE t (id INT PRIMARY KEY, p INT CONSTRAINT up REFERENCES t (id) ON DELETE CASCADE, q INT, "
      "CONSTRAINT fk2 FOREIGN KEY (q) REFERENCES t)";
  auto compiled = std::make_unique<TzbSqlCompiled>(text);
  auto& create = static_cast<TzbSqlCREATETABLE&>(compiled->Statement());
  // Each self-reference becomes an ALTER TABLE node that adds one constraint. The caller owns the
  // nodes, and getting them needs no execution.
  std::vector<std::unique_ptr<TzbSqlALTERTABLE>> deferred = create.SelfReferences();
  ASSERT_EQ(deferred.size(), 2u);
  // fk2 names no referenced column, so the deferred constraint repeats its own column and q refers
  // to q. Its delete action is restrict because none was written.
  const struct {
    const char* Name;
    TzbSqlReferenceAction Delete;
    const char* Column;
    const char* Referenced;
  } expected[] = {{"up", raCascade, "p", "id"}, {"fk2", raRestrict, "q", "q"}};
  for (size_t i = 0; i < 2; ++i) {
    TzbSqlALTERTABLE& alter = *deferred[i];
    EXPECT_EQ(alter.FTableName.Str(), "t");
    EXPECT_EQ(alter.FAlteration, saAddConstraint);
    ASSERT_NE(alter.FConstraintToAdd, nullptr);
    TzbSqlTableConstraint& c = *alter.FConstraintToAdd;
    EXPECT_EQ(c.FName.Str(), expected[i].Name);
    EXPECT_EQ(c.FForeignKeyTable.Str(), "t");
    EXPECT_EQ(c.FUpdateAction, raRestrict);
    EXPECT_EQ(c.FDeleteAction, expected[i].Delete);
    ASSERT_EQ(c.ColCount(), 1);
    ASSERT_EQ(c.ForeignColCount(), 1);
    EXPECT_EQ(c.GetCol(0)->ColumnNameStr(), expected[i].Column);
    EXPECT_EQ(c.GetForeignCol(0)->ColumnNameStr(), expected[i].Referenced);
  }
  // Whatever the deferred step says, the table it follows stays.
  Fails(text);
  EXPECT_TRUE(fProxy->TableExists("t"));
}

TEST_F(TSqlCreateTableTest, StatementsRoundTripThroughTheNodeStream) {
  const char* texts[] = {
      "CREATE TABLE t (a INT PRIMARY KEY, b VARCHAR(10) DEFAULT 'x' NOT NULL, CHECK (a > 0))",
      "CREATE TABLE t BLOCKSIZE 8 (a INT, b INT, CONSTRAINT u UNIQUE (a, b), FOREIGN KEY (b) REFERENCES m (id) "
      "ON UPDATE CASCADE)",
      "CREATE TABLE t (a DECIMAL(10,2) DEFAULT 1.5, u VARCHAR(20) DEFAULT CURRENT_USER, LIKE s, g AUTOINC(5, 2))",
      "CREATE TABLE t ENCRYPTION 'e' ENCRYPT WITH 'sesame' (a INT)",
      "CREATE TABLE c AS (SELECT a FROM t) WITH NO DATA",
  };
  for (const char* text : texts) {
    zbDataDefTest::ExpectStreamCopyEquals(text);
    // The password must not show up in a statement's printed form. Only the text with the ENCRYPT
    // clause contains it, so that is the one that puts this line to the test.
    EXPECT_EQ(TzbSqlCompiled(text).Statement().ToString().find("sesame"), std::string::npos) << text;
  }
  auto compiled = std::make_unique<TzbSqlCompiled>(texts[2]);
  // Works on the copy read back from the stream, so the values below show what the stream
  // preserves and not merely what the parser set.
  std::unique_ptr<TzbSqlRootNode> copy = StreamCopy(compiled->Statement());
  auto& create = static_cast<TzbSqlCREATETABLE&>(*copy);
  EXPECT_EQ(create.GetElement(0)->FDecimalPlaces, 2);
  EXPECT_EQ(create.GetElement(1)->FDefaultType, dtCurrentUser);
  // The printed form shows DEFAULT NULL for a CURRENT_USER default. The kind of default must
  // therefore be read from FDefaultType, as above, and not from the text.
  EXPECT_NE(create.GetElement(1)->ToString().find("DEFAULT NULL"), std::string::npos);
  // The secrets are taken from the statement's text and can then mask other messages too, here an
  // error text that repeats the password.
  const TzbSqlSecrets secrets = zbSqlSecretsOf(zbUtf8ToUtf16(texts[3]));
  EXPECT_EQ(zbUtf16ToUtf8(secrets.Masked).find("sesame"), std::string::npos);
  EXPECT_EQ(secrets.Mask("Table key sesame refused"), "Table key *** refused");
}

TEST_F(TSqlCreateTableTest, TwoSessionsCreatingOneNameOneWins) {
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u);
  auto* proxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0);
  // The second thread gets a context on its own proxy and shares none with the first.
  TzbSqlContext context(proxy, 0, nullptr);
  std::string failures[2];
  // Both threads count themselves in and spin until the counter reaches 2, so that the two CREATE
  // statements start as close together as possible.
  std::atomic<int> ready{0};
  auto create = [&](int aWho) {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    // Catches the loser's exception inside the thread, where letting it escape would end the
    // process, and keeps its text. The winner's text is "<no failure>".
    failures[aWho] = zbProxyTest::FailureOf([&] {
      EXPECT_EQ(Execute("CREATE TABLE t (a INT PRIMARY KEY, b INT)", aWho ? proxy : fProxy,
                    aWho ? &context : Context.get()),
                0u);
    }).Text;
  };
  std::thread other(create, 1);
  create(0);
  other.join();
  // Each comparison counts as 0 or 1. A sum of 2 would mean that both created the table, and 0
  // that neither did.
  const int wins = (failures[0] == "<no failure>") + (failures[1] == "<no failure>");
  EXPECT_EQ(wins, 1) << failures[0] << " / " << failures[1];
  const std::string& lost = failures[0] == "<no failure>" ? failures[1] : failures[0];
  EXPECT_NE(lost.find("already exists"), std::string::npos) << lost;
  // The table that remains is complete, with both columns.
  EXPECT_EQ(Dictionary("t")->FieldsDescriptor()->FieldCount(), 2);
  delete proxy;
  TzbAbstractServerObject::FreeObject(session);
}

TEST_F(TSqlCreateTableTest, AReferenceToATableAnotherSessionWrites) {
  Exec("CREATE TABLE m (id INT PRIMARY KEY, v INT)");
  TzbSqlTableProxy* writer = Open("m");
  writer->Insert();
  writer->FieldC(0)->SetValue(Variant(1), false, false);
  // The row is posted but the writer stays open, so m is in use when the CREATE below refers to
  // it.
  ASSERT_EQ(writer->Post(), 0u);
  // While the table is held open, the foreign key cannot be recorded on it;
  // nothing of the new table remains.
  const std::string failure = Fails("CREATE TABLE d (a INT REFERENCES m)");
  // Closed before the second attempt, which could otherwise meet the same obstacle.
  delete writer;
  // Either outcome is accepted. After a refusal nothing of d may exist and a repeat must succeed;
  // after a success d is already there, so the repeat is skipped.
  if (failure != "<no failure>") {
    EXPECT_FALSE(fProxy->TableExists("d"));
    Exec("CREATE TABLE d (a INT REFERENCES m)");
  }
  EXPECT_TRUE(fProxy->TableExists("d"));
  EXPECT_EQ(RowCount("m"), 1);
  EXPECT_EQ(Dictionary("m")->FieldsDescriptor()->FieldCount(), 2);
}

// Another session, in a transaction of its own, holds m open for writing
// while the create runs: m cannot be opened exclusively to take the
// reference, so the create is refused at once and leaves neither the new
// table nor a reference on m; the writer's row commits. Once the writer has
// closed m, the same statement succeeds with m whole.
TEST_F(TSqlCreateTableTest, AReferenceToATableAnotherSessionWritesInATransaction) {
  Exec("CREATE TABLE m (id INT PRIMARY KEY, v INT)");
  // The references m carries: none until a table refers to it.
  auto references = [&] {
    // Reads the dictionary anew on each call, so the count reflects what is stored at that moment.
    // The descriptor belongs to d and is not used after the lambda returns.
    const std::unique_ptr<TzbDataDictionary> d = Dictionary("m");
    TzbRefIntegrityDescriptor* integrity = zbFindRefIntegrityDescriptor(d.get());
    // A dictionary without the descriptor counts as 0 references.
    return integrity ? integrity->ReferenceCount() : 0;
  };
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u);
  auto* proxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0);
  // The transaction begins before m is opened, so that the row written below belongs to it.
  ASSERT_EQ(db->TransactionStart(false, false), 0u);
  std::unique_ptr<TzbSqlTableProxy> writer(proxy->TableByName(nullptr, "", "m", "", somWriteShared, true));
  writer->Insert();
  writer->FieldC(0)->SetValue(Variant(7), false, false);
  ASSERT_EQ(writer->Post(), 0u);
  // Position 14 is where the new table's name d stands, although the text names m.
  EXPECT_EQ(Fails("CREATE TABLE d (a INT REFERENCES m)"), "Table \"m at line 1, pos 14\" could not be opened");
  EXPECT_FALSE(fProxy->TableExists("d"));
  EXPECT_EQ(references(), 0);
  ASSERT_EQ(db->TransactionCommit(), 0u);
  // The commit alone does not close the table; the writer has to go as well before the CREATE can
  // open m exclusively.
  writer.reset();
  Exec("CREATE TABLE d (a INT REFERENCES m)");
  EXPECT_EQ(references(), 1);
  EXPECT_EQ(Rows("SELECT id FROM m"), (std::vector<std::string>{"7"}));
  // 7 is the id the writer committed, so the reference is satisfied, while the 8 tried next has no
  // match in m and must be refused.
  Exec("INSERT INTO d VALUES (7)");
  EXPECT_NE(Fails("INSERT INTO d VALUES (8)"), "<no failure>");
  EXPECT_EQ(RowCount("d"), 1);
  delete proxy;
  TzbAbstractServerObject::FreeObject(session);
}

// A referenced table that is missing and one another session has open in a
// transaction fail with the same text but each with the engine's own code.
TEST_F(TSqlCreateTableTest, AReferencedTableThatCannotBeOpenedCarriesTheEnginesCode) {
  Exec("CREATE TABLE m (id INT PRIMARY KEY)");
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u);
  auto* proxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0);
  ASSERT_EQ(db->TransactionStart(false, false), 0u);
  std::unique_ptr<TzbSqlTableProxy> writer(proxy->TableByName(nullptr, "", "m", "", somWriteShared, true));
  const struct {
    const char* Table;
    uint32_t Code;
  } cases[] = {
      {"m", 10253},     // in use by the other session
      {"gone", 10024},  // no such table
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Table);
    // Uses FailureOf directly because the error code is needed here, and Fails returns the text
    // alone.
    const zbProxyTest::TFailure failure =
        zbProxyTest::FailureOf([&] { Execute(std::string("CREATE TABLE d (a INT REFERENCES ") + c.Table + ")"); });
    EXPECT_EQ(failure.Text, std::string("Table \"") + c.Table + " at line 1, pos 14\" could not be opened");
    EXPECT_EQ(failure.Code, c.Code);
    EXPECT_FALSE(fProxy->TableExists("d"));
  }
  ASSERT_EQ(db->TransactionCommit(), 0u);
  // Released by hand, since the proxy it was opened through is deleted on the next line.
  writer.reset();
  delete proxy;
  TzbAbstractServerObject::FreeObject(session);
}

// A table constraint stored before the constraint record carried its
// referenced columns and actions loads with none and with cascading
// actions, and the reader goes on at the record that follows it.
TEST_F(TSqlCreateTableTest, AnOlderConstraintRecordLoadsWithCascadingActions) {
  TzbSqlCREATETABLE owner(nullptr);
  TzbSqlTableConstraint next(&owner);
  // Written behind the older record to show that the reader stops exactly at that record's end;
  // one byte too many or too few would garble this constraint.
  next.FName.SetStr("after");
  next.FUnique = true;
  next.AddColumn(NamedColumnOf(&next, "b"));
  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  TzbSqlColumn column(&owner);
  column.ColumnName.SetStr("a");
  writer.WriteByte(zbSqlPSMNodeRecord::Tag);
  // Version 1 of the record: it ends with the name of the referenced table, and the fields below
  // must be written in just this order.
  writer.WriteInt(1);
  writer.WritePString("TzbSqlTableConstraint");
  writer.WriteBool(false);  // no CHECK
  writer.WriteLString("fk_old");
  // The number of columns, followed by that many column nodes.
  writer.WriteInt(1);
  writer.WriteNode(column);
  writer.WriteBool(false);  // not a primary key
  writer.WriteBool(false);  // not unique
  // The last field of the older record. What the writer adds next already belongs to the following
  // one.
  writer.WriteLString("m");
  writer.WriteNode(next);
  stream.SetPosition(0);
  TzbSqlPSMReader reader(stream);
  std::unique_ptr<TzbSqlTableConstraint> old = reader.ReadChild<TzbSqlTableConstraint>(&owner);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->FName.Str(), "fk_old");
  ASSERT_EQ(old->ColCount(), 1);
  EXPECT_EQ(old->GetCol(0)->ColumnNameStr(), "a");
  EXPECT_EQ(old->FForeignKeyTable.Str(), "m");
  // No referenced columns are made up for the older record: the list stays empty, although the
  // constraint has a column of its own.
  EXPECT_EQ(old->ForeignColCount(), 0);
  // Differs from a newly written constraint, where an action that is not stated becomes restrict.
  EXPECT_EQ(old->FUpdateAction, raCascade);
  EXPECT_EQ(old->FDeleteAction, raCascade);
  std::unique_ptr<TzbSqlTableConstraint> following = reader.ReadChild<TzbSqlTableConstraint>(&owner);
  ASSERT_NE(following, nullptr);
  EXPECT_TRUE(following->Equals(&next));
  // Both records are used up and no bytes are left over.
  EXPECT_EQ(stream.Position(), stream.Size());
}

// A create that fails after the referenced table took its side of a key, or
// while a later key is checked, leaves neither the new table nor a
// reference on m, and m goes on taking rows and new references.
TEST_F(TSqlCreateTableTest, AFailureMidwayLeavesTheReferencedTableAsItWas) {
  Exec("CREATE TABLE m (id INT PRIMARY KEY, v INT)");
  auto references = [&] {
    const std::unique_ptr<TzbDataDictionary> d = Dictionary("m");
    TzbRefIntegrityDescriptor* integrity = zbFindRefIntegrityDescriptor(d.get());
    return integrity ? integrity->ReferenceCount() : 0;
  };
  // In each statement the first reference to m is valid and something else fails: an unknown
  // encryption engine, a referenced column without a unique key, or a second table that does not
  // exist.
  const char* cases[] = {
      "CREATE TABLE x ENCRYPTION 'NoSuchEngine' (a INT REFERENCES m)",
      "CREATE TABLE x (a INT REFERENCES m, b INT REFERENCES m (v))",
      "CREATE TABLE x (a INT, b INT, FOREIGN KEY (a) REFERENCES m, FOREIGN KEY (b) REFERENCES nosuch)",
  };
  // All cases share the same m, so a reference left behind by one would also show in the counts
  // after it.
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_NE(Fails(text), "<no failure>");
    EXPECT_FALSE(fProxy->TableExists("x"));
    EXPECT_EQ(references(), 0);
  }
  // This row has to come first, because the later INSERT INTO x needs the 1 in m to refer to.
  Exec("INSERT INTO m VALUES (1, 2)");
  Exec("CREATE TABLE x (a INT REFERENCES m)");
  EXPECT_EQ(references(), 1);
  Exec("INSERT INTO x VALUES (1)");
  EXPECT_EQ(RowCount("x"), 1);
}

}  // namespace
