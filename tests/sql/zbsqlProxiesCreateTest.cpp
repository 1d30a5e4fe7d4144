// Tables made from CREATE TABLE definitions through the database proxy.
#include <gtest/gtest.h>

#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdValidationEngine.h"
#include "platform/zbStringList.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

namespace {

class TCreateTableTest : public zbProxyTest::TProxyTest {
 protected:
  void Create(const std::string& aName, TzbSqlFieldDefList& aFields, const std::vector<int32_t>& aIndexes,
              const std::vector<std::string>& aChecks = {}, const std::vector<std::string>& aNames = {},
              const std::vector<TzbSqlForeignKeyConstraint*>& aKeys = {}) {
    TStringList checks, names;
    for (const std::string& c : aChecks) checks.Add(c);
    for (const std::string& n : aNames) names.Add(n);
    TzbDataDictionary defaults;
    TzbFileDescriptor* file = defaults.FilesDescriptor()->FileDescriptor(0);
    fProxy->CreateTable(nullptr, aName, &aFields, aIndexes, zbbs4k, file->InitialSize(), file->GrowSize(), "", "", "", "", aKeys, 0, 0, "", checks, names,
                        tsPersistent, false, false, false, false, false);
  }
  static void Field(TzbSqlFieldDefList& aList, const std::string& aName, TzbFieldType aType,
                    TzbSqlDefaultType aDefault = dtNull, const Variant& aValue = Variant()) {
    aList.AddField(aName, "", aType, 0, 0, 1, 1, false, aDefault, aValue, false, nullptr, nullptr);
  }
  std::unique_ptr<TzbDataDictionary> Dictionary(const std::string& aName) {
    auto d = std::make_unique<TzbDataDictionary>();
    EXPECT_EQ(0u, fDb->TableGetDictionary(aName, "", d.get()));
    return d;
  }
};

TEST_F(TCreateTableTest, NamesTheIndicesAndChecksItGenerates) {
  TzbSqlFieldDefList fields;
  Field(fields, "a", zbtInt32);
  Field(fields, "b", zbtInt32);
  Field(fields, "c", zbtInt32);
  Create("t", fields, {2, 1, 0, 0, 0, 1, 1, -1, 2, 0, 1, 2, 0, -1, 2, 0, 2, 1, 0, -1}, {"@a > 0", "named@b < 5"},
         {"", "", "uc"});
  std::unique_ptr<TzbDataDictionary> dd = Dictionary("t");
  TzbDataDictionary& d = *dd;
  TzbMainIndicesDescriptor* indices = d.IndicesDescriptor();
  ASSERT_NE(indices, nullptr);
  EXPECT_EQ(indices->IndexDescriptor(indices->DefaultIndex())->Name(), "$SQL$PRIMARYKEY$INDEX#0");
  auto* key = static_cast<TzbCompKeyDescriptor*>(indices->IndexDescriptor(indices->DefaultIndex())->KeyDescriptor());
  ASSERT_EQ(key->GetKeyFieldCount(), 2);
  EXPECT_TRUE(key->KeyFields(0)->Ascend());
  EXPECT_FALSE(key->KeyFields(1)->Ascend());
  EXPECT_GE(indices->GetIndexFromName("$SQL$UNIQUE$INDEX#0"), 0);
  EXPECT_GE(indices->GetIndexFromName("$SQL$UNIQUE$INDEX#1"), 0);
  EXPECT_NE(d.GetConstraintByName("uc"), nullptr);
  TzbFieldsValidationsDescriptor* checks = d.FieldsDescriptor()->Validations();
  ASSERT_NE(checks, nullptr);
  const int32_t unnamed = checks->GetValidationDescriptorFromName("$SQL$DEFAULTCHECK0");
  ASSERT_GE(unnamed, 0);
  EXPECT_EQ(static_cast<TzbSqlCheckValidationDescriptor*>(checks->ValidationDescriptor(unnamed))->ErrorMessage(),
            "CHECK CONSTRAINT \"a > 0\" failed");
  EXPECT_GE(checks->GetValidationDescriptorFromName("named"), 0);
}

TEST_F(TCreateTableTest, RefusesBadDefinitionsBeforeBuilding) {
  const struct {
    TzbFieldType Type;
    TzbSqlDefaultType Default;
    Variant Value;
    std::vector<int32_t> Indexes;
    const char* Error;
  } cases[] = {
      {zbtBlob, dtNull, Variant(), {2, 1, 0, 0, 0, -1},
       "Columns of large object type are not allowed in contexts where ordering is required: x."},
      {zbtInt32, dtLiteral, Variant(u"text"), {}, "Type mismatch in DEFAULT expression for field \"x\""},
  };
  for (const auto& c : cases) {
    TzbSqlFieldDefList fields;
    Field(fields, "x", c.Type, c.Default, c.Value);
    const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] { Create("bad", fields, c.Indexes); });
    EXPECT_NE(failure.Text.find(c.Error), std::string::npos) << failure.Text;
    EXPECT_FALSE(fProxy->TableExists("bad"));
  }
  TzbSqlFieldDefList fields;
  Field(fields, "x", zbtInt32);
  EXPECT_NE(zbProxyTest::FailureOf([&] { Create("#TABLES", fields, {}); }).Text.find("is a reserved table name"),
            std::string::npos);
  Create("#t", fields, {});
  EXPECT_NE(zbProxyTest::FailureOf([&] { Create("#t", fields, {}); }).Text.find("Temporary table \"#t\" already exists"),
            std::string::npos);
}

// A referenced table another session has open and one that is missing fail
// with the same text, each with the engine's own code, and nothing is built.
TEST_F(TCreateTableTest, AReferencedTableThatCannotBeOpenedCarriesTheEnginesCode) {
  ASSERT_EQ(0u, BuildTable("m", {{"id", zbtInt32}}, {{"pk", {"id"}, idNull}}));
  TzbServerSession* other = nullptr;
  ASSERT_EQ(0u, OpenSession(other, "bob"));
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(0u, OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, other));
  TzbAbstractCursor* held = nullptr;
  ASSERT_EQ(0u, otherDb->CursorOpen(held, "m", "", omReadWrite, smShared, 10000, false));
  const std::unique_ptr<TzbDataDictionary> before = Dictionary("m");
  const struct {
    const char* Table;
    uint32_t Code;
  } cases[] = {
      {"m", 10253},     // in use by the other session
      {"gone", 10024},  // no such table
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Table);
    TzbSqlForeignKeyConstraint key;
    key.FTableName = c.Table;
    key.FIndexName = "pk";
    key.AddColumn(0, zbtInt32);
    TzbSqlFieldDefList fields;
    Field(fields, "ref", zbtInt32);
    const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] { Create("d", fields, {}, {}, {}, {&key}); });
    EXPECT_EQ(failure.Text, std::string("Table \"") + c.Table + "\" could not be opened");
    EXPECT_EQ(failure.Code, c.Code);
    EXPECT_FALSE(fProxy->TableExists("d"));
  }
  TzbAbstractServerObject::FreeObject(held);
  EXPECT_TRUE(before->IsEqual(Dictionary("m").get()));
}

}  // namespace
