// Structure changes through the table proxy, and foreign keys made by
// CREATE TABLE and by ALTER, over a real server engine.
#include <gtest/gtest.h>

#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "foundation/zbllList.h"
#include "platform/zbStringList.h"
#include "sql/zbsqlDataDef.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

namespace {

using zbProxyTest::FailureOf;

class TRestructureTest : public zbProxyTest::TProxyTest {
 protected:
  void SetUp() override {
    TProxyTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(0u, BuildTable("t", {{"id", zbtInt32}, {"name", zbtWideString, 20}}, {{"pk", {"id"}, idNull}}));
    std::unique_ptr<TzbSqlTableProxy> t(Open("t"));
    for (int32_t i = 1; i <= 3; ++i) {
      t->Insert();
      t->FieldByName("id")->SetValue(Variant(i), false, false);
      t->FieldByName("name")->SetValue(Variant(u"n" + std::u16string(1, char16_t('0' + i))), false, false);
      t->Post();
    }
  }
  std::unique_ptr<TzbDataDictionary> Dictionary(const std::string& aName) {
    auto d = std::make_unique<TzbDataDictionary>();
    EXPECT_EQ(0u, fDb->TableGetDictionary(aName, "", d.get()));
    return d;
  }
  // The rows of a table as "id:name" in index order.
  std::string Rows(const std::string& aName, const std::string& aColumn = "name") {
    std::unique_ptr<TzbSqlTableProxy> t(Open(aName, somReadOnly));
    std::string rows;
    for (bool more = t->First(); more; more = t->Next())
      rows += t->FieldByName("id")->GetValue(false).AsString() + ":" +
              t->FieldByName(aColumn)->GetValue(false).AsString() + " ";
    return rows;
  }
  void CreateWithKeys(const std::string& aName, const std::vector<TzbSqlForeignKeyConstraint*>& aKeys) {
    TzbSqlFieldDefList fields;
    fields.AddField("ref", "", zbtInt32, 0, 0, 1, 1, false, dtNull, Variant(), false, nullptr, nullptr);
    fields.AddField("ref2", "", zbtInt32, 0, 0, 1, 1, false, dtNull, Variant(), false, nullptr, nullptr);
    TStringList none;
    TzbDataDictionary defaults;
    TzbFileDescriptor* file = defaults.FilesDescriptor()->FileDescriptor(0);
    fProxy->CreateTable(nullptr, aName, &fields, {}, zbbs4k, file->InitialSize(), file->GrowSize(), "", "", "", "",
                        aKeys, 0, 0, "", none, none, tsPersistent, false, false, false, false, false);
  }
  static TzbSqlForeignKeyConstraint Key(int32_t aColumn, const std::string& aTable = "t") {
    TzbSqlForeignKeyConstraint key;
    key.FTableName = aTable;
    key.FIndexName = "pk";
    key.AddColumn(aColumn, zbtInt32);
    key.FUpdateAction = raRestrict;
    key.FDeleteAction = raCascade;
    return key;
  }
};

TEST_F(TRestructureTest, ChangesKeepTheRowsAndCloseTheProxy) {
  const struct {
    const char* What;
    std::function<uint32_t(TzbSqlTableProxy&)> Change;
    const char* Column;
    const char* Rows;
  } cases[] = {
      {"add",
       [](TzbSqlTableProxy& t) {
         return t.AddField("extra", zbtInt32, 0, 0, 1, 1, "", 0, 0, dtLiteral, Variant(7), false, false, false, false,
                           false, false);
       },
       "extra", "1:7 2:7 3:7 "},
      {"rename", [](TzbSqlTableProxy& t) { return t.RenameField("name", "label"); }, "label", "1:n1 2:n2 3:n3 "},
      {"cast",
       [](TzbSqlTableProxy& t) { return t.CastField("id", zbtInt64, 0, 0, nullptr, false); }, "id", "1:1 2:2 3:3 "},
      {"describe", [](TzbSqlTableProxy& t) { return t.SetColumnDescription("name", "the name"); }, "name",
       "1:n1 2:n2 3:n3 "},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0u, BuildTable(c.What, {{"id", zbtInt32}, {"name", zbtWideString, 20}}, {{"pk", {"id"}, idNull}}));
    {
      std::unique_ptr<TzbSqlTableProxy> source(Open("t")), target(Open(c.What));
      for (bool more = source->First(); more; more = source->Next()) {
        target->Insert();
        target->FieldByName("id")->SetValue(source->FieldByName("id")->GetValue(false), false, false);
        target->FieldByName("name")->SetValue(source->FieldByName("name")->GetValue(false), false, false);
        target->Post();
      }
    }
    std::unique_ptr<TzbSqlTableProxy> t(Open(c.What, somWriteExclusive));
    EXPECT_EQ(0u, c.Change(*t)) << c.What;
    EXPECT_EQ(t->Cursor(), nullptr) << c.What;
    EXPECT_EQ(Rows(c.What, c.Column), c.Rows) << c.What;
  }
}

TEST_F(TRestructureTest, NoOpsAndRefusalsKeepTheProxyOpenAndTheTableUnchanged) {
  const struct {
    const char* What;
    std::function<uint32_t(TzbSqlTableProxy&)> Change;
    const char* Error;  // nullptr: a no-op returning 0
  } cases[] = {
      {"required as it is", [](TzbSqlTableProxy& t) { return t.AlterRequiredConstraint("id", false); }, nullptr},
      {"clear absent default", [](TzbSqlTableProxy& t) { return t.ClearDefaultValue("name"); }, nullptr},
      {"drop unknown check", [](TzbSqlTableProxy& t) { return uint32_t(t.DropCheckConstraintByName("nope")); },
       nullptr},
      {"unknown column", [](TzbSqlTableProxy& t) { return t.DeleteField("nope"); }, "Column nope not found in table"},
      {"auto-increment start",
       [](TzbSqlTableProxy& t) {
         return t.AddField("n", zbtAutoInc, 0, 0, 0, 1, "", 0, 0, dtNull, Variant(), false, false, false, false,
                           false, false);
       },
       "AutoInc start needs to be larger than 0"},
      {"auto-increment step",
       [](TzbSqlTableProxy& t) {
         return t.AddField("n", zbtAutoInc, 0, 0, 1, -1, "", 0, 0, dtNull, Variant(), false, false, false, false,
                           false, false);
       },
       "AutoInc step needs to be larger than 0"},
      {"invalid master column",
       [](TzbSqlTableProxy& t) {
         TzbFastStringListIC columns;
         columns.Add("nope");
         t.AddMasterConstraint("d", "ix", columns, true, raRestrict, raRestrict);
         return 0u;
       },
       "Invalid master column (nope) in REFERENCES clause"},
      {"no unique key of that width",
       [](TzbSqlTableProxy& t) {
         TzbFastStringListIC columns;
         columns.Add("x");
         columns.Add("y");
         t.AddMasterConstraint("d", "ix", columns, false, raRestrict, raRestrict);
         return 0u;
       },
       "must have a unique or primary key that matches the referenced columns"},
  };
  const std::unique_ptr<TzbDataDictionary> before = Dictionary("t");
  for (const auto& c : cases) {
    std::unique_ptr<TzbSqlTableProxy> t(Open("t", somWriteExclusive));
    if (c.Error) {
      const zbProxyTest::TFailure failure = FailureOf([&] { c.Change(*t); });
      EXPECT_NE(failure.Text.find(c.Error), std::string::npos) << c.What << ": " << failure.Text;
    } else {
      EXPECT_EQ(0u, c.Change(*t)) << c.What;
    }
    EXPECT_NE(t->Cursor(), nullptr) << c.What;
    EXPECT_TRUE(before->IsEqual(Dictionary("t").get())) << c.What;
  }
  EXPECT_EQ(Rows("t"), "1:n1 2:n2 3:n3 ");
}

TEST_F(TRestructureTest, AutoIncrementDescriptorOnlyForAStartOrStepOtherThanOne) {
  const struct {
    int32_t Start, Step;
    bool Advanced;
  } cases[] = {{100, 1, true}, {1, 1, false}, {1, 5, true}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "ai" + std::to_string(n++);
    TzbSqlFieldDefList fields;
    fields.AddField("n", "", zbtAutoInc, 0, 0, c.Start, c.Step, false, dtNull, Variant(), false, nullptr, nullptr);
    TStringList none;
    TzbDataDictionary defaults;
    TzbFileDescriptor* file = defaults.FilesDescriptor()->FileDescriptor(0);
    fProxy->CreateTable(nullptr, name, &fields, {}, zbbs4k, file->InitialSize(), file->GrowSize(), "", "", "", "", {},
                        0, 0, "", none, none, tsPersistent, false, false, false, false, false);
    const std::unique_ptr<TzbDataDictionary> d = Dictionary(name);
    auto* advanced = dynamic_cast<TzbAdvAutoIncDescriptor*>(d->AutoIncDescriptor());
    EXPECT_EQ(advanced != nullptr, c.Advanced) << c.Start << "/" << c.Step;
    if (advanced) EXPECT_EQ(advanced->InitialValue(), c.Start);
  }
}

TEST_F(TRestructureTest, ForeignKeysOfCreateTableLinkBothTables) {
  TzbSqlForeignKeyConstraint first = Key(0), second = Key(1);
  CreateWithKeys("d", {&first, &second});
  std::unique_ptr<TzbDataDictionary> detail = Dictionary("d");
  EXPECT_GE(detail->GetIndexFromName("$SQL$FOREIGNKEY$DETAIL$INDEX#0$t"), 0);
  EXPECT_GE(detail->GetIndexFromName("$SQL$FOREIGNKEY$DETAIL$INDEX#1$t"), 0);
  ASSERT_NE(zbFindRefIntegrityDescriptor(detail.get()), nullptr);
  EXPECT_EQ(zbFindRefIntegrityDescriptor(detail.get())->ReferenceCount(), 2);
  std::unique_ptr<TzbDataDictionary> master = Dictionary("t");
  TzbRefIntegrityDescriptor* integrity = zbFindRefIntegrityDescriptor(master.get());
  ASSERT_NE(integrity, nullptr);
  ASSERT_EQ(integrity->ReferenceCount(), 2);
  EXPECT_EQ(integrity->Reference(1)->TargetIndex(), "$SQL$FOREIGNKEY$DETAIL$INDEX#1$t");
  EXPECT_EQ(integrity->Reference(0)->TargetCursor()->ReferencedTableName(), "d");
  EXPECT_EQ(Rows("t"), "1:n1 2:n2 3:n3 ");
}

TEST_F(TRestructureTest, AFailedCreateOrAlterLeavesTheReferencedTableAsItWas) {
  const std::unique_ptr<TzbDataDictionary> before = Dictionary("t");
  // The build fails after the master side was added: the name is taken.
  ASSERT_EQ(0u, BuildTable("taken", {{"x", zbtInt32}}));
  TzbSqlForeignKeyConstraint key = Key(0);
  EXPECT_NE(FailureOf([&] { CreateWithKeys("taken", {&key}); }).Text, "<no failure>");
  EXPECT_TRUE(before->IsEqual(Dictionary("t").get()));
  // The second master refuses before anything changes.
  TzbSqlForeignKeyConstraint bad = Key(1, "taken");
  EXPECT_NE(FailureOf([&] { CreateWithKeys("d", {&key, &bad}); }).Text, "<no failure>");
  EXPECT_TRUE(before->IsEqual(Dictionary("t").get()));
  EXPECT_FALSE(fProxy->TableExists("d"));
  // ALTER: this table's restructure fails because another session holds it.
  ASSERT_EQ(0u, BuildTable("d2", {{"ref", zbtInt32}}));
  TzbServerSession* other = nullptr;
  ASSERT_EQ(0u, OpenSession(other, "bob"));
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(0u, OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, other));
  TzbAbstractCursor* held = nullptr;
  ASSERT_EQ(0u, otherDb->CursorOpen(held, "d2", "", omReadWrite, smShared, 10000, false));
  std::unique_ptr<TzbSqlTableProxy> d2(Open("d2", somWriteShared));
  TzbSqlForeignKeyConstraint alter = Key(0);
  const zbProxyTest::TFailure failure = FailureOf([&] { d2->AddForeignKeyConstraint(&alter, nullptr); });
  EXPECT_NE(failure.Code, 0u) << failure.Text;
  EXPECT_TRUE(before->IsEqual(Dictionary("t").get()));
  TzbAbstractServerObject::FreeObject(held);
  EXPECT_EQ(Rows("t"), "1:n1 2:n2 3:n3 ");
}

TEST_F(TRestructureTest, ARestructureWhileAnotherSessionWritesLosesNoRow) {
  TzbServerSession* other = nullptr;
  ASSERT_EQ(0u, OpenSession(other, "bob"));
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(0u, OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, other));
  auto* otherProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, otherDb, 0);
  std::unique_ptr<TzbSqlTableProxy> writer(otherProxy->TableByName(nullptr, "", "t", "", somWriteShared, true));
  writer->Insert();
  writer->FieldByName("id")->SetValue(Variant(4), false, false);
  writer->FieldByName("name")->SetValue(Variant(u"n4"), false, false);
  writer->Post();
  EXPECT_EQ(FailureOf([&] { delete Open("t", somWriteExclusive); }).Code, 10253u);
  std::unique_ptr<TzbSqlTableProxy> t(Open("t"));
  const uint32_t refused = t->AddField("extra", zbtInt32, 0, 0, 1, 1, "", 0, 0, dtNull, Variant(), false, false,
                                       false, false, false, false);
  EXPECT_NE(refused, 0u);
  writer.reset();
  delete otherProxy;
  EXPECT_EQ(Rows("t"), "1:n1 2:n2 3:n3 4:n4 ");
  std::unique_ptr<TzbSqlTableProxy> again(Open("t", somWriteExclusive));
  EXPECT_EQ(0u, again->AddField("extra", zbtInt32, 0, 0, 1, 1, "", 0, 0, dtNull, Variant(), false, false, false,
                                false, false, false));
  EXPECT_EQ(Rows("t"), "1:n1 2:n2 3:n3 4:n4 ");
}

}  // namespace
