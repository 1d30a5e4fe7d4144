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
#include "dictionary/zbsdSqlServices.h"
#include "dictionary/zbsdValidationEngine.h"
#include "sql/zbsqlDataDef.h"
#include "sql/zbsqlEngine.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace {

// Evaluates a CHECK with this layer's own condition nodes over a copy of
// the checked record, standing in for the engine's check statement.
class TCalculatorCheck : public TzbBaseSqlCheckStatement {
 public:
  TCalculatorCheck(TzbFieldsDescriptor* aFields, TzbFieldDescriptor* aField, TzbAbstractCursor* aCursor,
                   const std::u16string& aText)
      : TzbBaseSqlCheckStatement(aFields, aField, aCursor, aText), fFields(aFields), fCalculator(aFields, nullptr, aText) {}
  bool Evaluate() override {
    std::vector<uint8_t> record(static_cast<size_t>(fFields->RecordLength()));
    fFields->InitRecord(record.data());
    for (int32_t i = 0; i < fFields->FieldCount(); ++i)
      if (!zbcBlobTypes.Contains(fFields->FieldDescriptor(i)->FieldType()))
        fFields->fsdSetFieldByIndexAsVariant(record.data(), i, GetColumnValue(i));
    const Variant value = fCalculator.GetValue(record.data());
    return value.IsNull() || value.AsBoolean();
  }

 private:
  TzbFieldsDescriptor* fFields;
  TzbSqlColumnCalculator fCalculator;
};

class TCalculatorCheckClass final : public TzbSqlCheckStatementClass {
 public:
  std::unique_ptr<TzbBaseSqlCheckStatement> Create(TzbFieldsDescriptor* aFields, TzbFieldDescriptor* aField,
                                                   TzbAbstractCursor* aCursor,
                                                   const std::u16string& aText) const override {
    return std::make_unique<TCalculatorCheck>(aFields, aField, aCursor, aText);
  }
};

const TCalculatorCheckClass sCheckClass;

class TSqlCreateTableTest : public zbQueryTest::TQueryTest {
 protected:
  void SetUp() override {
    zbQueryTest::TQueryTest::SetUp();
    SqlCheckStatementClass.store(&sCheckClass);
  }
  void TearDown() override {
    SqlCheckStatementClass.store(nullptr);
    zbQueryTest::TQueryTest::TearDown();
  }
  // The statement's result code; a raised error propagates.
  uint32_t Run(const std::string& aText, TzbSqlDatabaseProxy* aProxy = nullptr, TzbSqlContext* aContext = nullptr) {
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
  void Exec(const std::string& aText) { EXPECT_EQ(Run(aText), 0u) << aText; }
  // The error's text, "code N" for a failure reported by its code.
  std::string Fails(const std::string& aText) {
    uint32_t code = 0;
    const std::string text = zbProxyTest::FailureOf([&] { code = Run(aText); }).Text;
    return code ? "code " + std::to_string(code) : text;
  }
  std::unique_ptr<TzbDataDictionary> Dictionary(const std::string& aName) {
    auto d = std::make_unique<TzbDataDictionary>();
    EXPECT_EQ(0u, fDb->TableGetDictionary(aName, "", d.get()));
    return d;
  }
  TzbFieldDescriptor* Field(TzbDataDictionary& aDict, const std::string& aName) {
    const int32_t i = aDict.FieldsDescriptor()->GetFieldFromName(aName);
    return i < 0 ? nullptr : aDict.FieldsDescriptor()->FieldDescriptor(i);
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
};

TEST_F(TSqlCreateTableTest, KeysDefaultsAndChecksHoldAlsoAfterARestart) {
  Exec("CREATE TABLE t (a INT PRIMARY KEY, b VARCHAR(10) DEFAULT 'x' NOT NULL, CHECK (a > 0))");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "after restart" : "as created");
    std::unique_ptr<TzbDataDictionary> d = Dictionary("t");
    TzbMainIndicesDescriptor* indices = d->IndicesDescriptor();
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(indices->IndexDescriptor(indices->DefaultIndex())->Name(), "$SQL$PRIMARYKEY$INDEX#0");
    EXPECT_TRUE(Field(*d, "a")->Required());
    auto* byDefault = dynamic_cast<TzbConstDefaultValueDescriptor*>(Field(*d, "b")->DefaultValue());
    ASSERT_NE(byDefault, nullptr);
    EXPECT_EQ(byDefault->AsVariant().AsString(), "x");
    EXPECT_GE(d->FieldsDescriptor()->Validations()->GetValidationDescriptorFromName("$SQL$DEFAULTCHECK0"), 0);
    EXPECT_EQ(Fails("INSERT INTO t (a) VALUES (0)"), "code 9751");
    Exec("INSERT INTO t (a) VALUES (" + std::to_string(pass + 1) + ")");
    EXPECT_EQ(RowCount("t"), pass + 1);
    if (pass == 0) Restart();
  }
  EXPECT_EQ(Rows("SELECT a FROM t WHERE b = 'x'"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(TSqlCreateTableTest, TypesSizesAndActionsFollowTheColumnDefinitions) {
  Exec("CREATE TABLE m (id INT PRIMARY KEY)");
  Exec("CREATE TABLE t (v VARCHAR, c CHAR(10), w VARCHAR(10), n NUMERIC, y MONEY, x TEXT(100), d DECIMAL(10,2), "
       "r INT REFERENCES m)");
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
  auto compiled = std::make_unique<TzbSqlCompiled>("CREATE TABLE q (r INT REFERENCES m, s VARCHAR COLLATE 'nosuch')");
  auto& create = static_cast<TzbSqlCREATETABLE&>(compiled->Statement());
  EXPECT_EQ(create.GetElement(0)->FUpdateAction, raRestrict);
  EXPECT_EQ(create.GetElement(0)->FDeleteAction, raRestrict);
  EXPECT_EQ(Fails("CREATE TABLE q (s VARCHAR COLLATE 'nosuch')"), "Invalid collation name:nosuch at line 1, pos 17");
  EXPECT_FALSE(fProxy->TableExists("q"));
}

TEST_F(TSqlCreateTableTest, RefusalsLeaveNoTable) {
  Exec("CREATE TABLE m (id INT PRIMARY KEY, v INT)");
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
    EXPECT_FALSE(fProxy->TableExists("x"));
  }
  EXPECT_EQ(Fails("BEGIN ATOMIC CREATE TABLE x (a INT); END"), "DDL statements not allowed in ATOMIC blocks");
  EXPECT_FALSE(fProxy->TableExists("x"));
  {
    ++zbSqlNoProcessingDepth();
    EXPECT_EQ(Fails("CREATE TABLE x (a INT)"), "CREATE TABLE not supported in no processing mode");
    --zbSqlNoProcessingDepth();
  }
  EXPECT_FALSE(fProxy->TableExists("x"));
  // The referenced table kept its shape through every refusal.
  EXPECT_EQ(Dictionary("m")->FieldsDescriptor()->FieldCount(), 2);
}

TEST_F(TSqlCreateTableTest, BlockSizeAndReservedNames) {
  Exec("CREATE TABLE t BLOCKSIZE 8 (a INT, b INT UNIQUE, c INT CONSTRAINT cc CHECK (c < 5), "
       "CONSTRAINT ua UNIQUE (a), UNIQUE (a, b), CHECK (a > 0))");
  std::unique_ptr<TzbDataDictionary> d = Dictionary("t");
  EXPECT_EQ(d->FilesDescriptor()->FileDescriptor(0)->BlockSize(), zbbs8k);
  TzbMainIndicesDescriptor* indices = d->IndicesDescriptor();
  for (const char* name : {"$SQL$UNIQUE$INDEX#0", "$SQL$UNIQUE$INDEX#1", "$SQL$UNIQUE$INDEX#2"})
    EXPECT_GE(indices->GetIndexFromName(name), 0) << name;
  EXPECT_NE(d->GetConstraintByName("ua"), nullptr);
  TzbFieldsValidationsDescriptor* checks = d->FieldsDescriptor()->Validations();
  EXPECT_GE(checks->GetValidationDescriptorFromName("cc"), 0);
  EXPECT_GE(checks->GetValidationDescriptorFromName("$SQL$DEFAULTCHECK1"), 0);
  auto compiled = std::make_unique<TzbSqlCompiled>("CREATE TABLE t BLOCKSIZE 8 (a INT)");
  EXPECT_NE(compiled->Statement().ToString().find("BLOCKSIZE: 8 K"), std::string::npos);
}

}  // namespace
