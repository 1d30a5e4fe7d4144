// Structure changes through the table proxy, and foreign keys made by
// CREATE TABLE and by ALTER, over a real server engine.
#include <gtest/gtest.h>

#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "foundation/zbllList.h"
#include "platform/zbStringList.h"
#include "sql/define/zbsqlDataDef.h"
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
    for (bool more = t->First(); more; more = t->Next()) {
      const Variant value = t->FieldByName(aColumn)->GetValue(false);
      rows += t->FieldByName("id")->GetValue(false).AsString() + ":" + (value.IsNull() ? "" : value.AsString()) + " ";
    }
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

// A foreign key added by ALTER, and the master side recorded on its own,
// fail with the same text and the engine's own code when the referenced
// table is in use by another session or missing; neither table changes.
TEST_F(TRestructureTest, AReferencedTableThatCannotBeOpenedCarriesTheEnginesCode) {
  ASSERT_EQ(0u, BuildTable("d", {{"ref", zbtInt32}}));
  TzbServerSession* other = nullptr;
  ASSERT_EQ(0u, OpenSession(other, "bob"));
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(0u, OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, other));
  TzbAbstractCursor* held = nullptr;
  ASSERT_EQ(0u, otherDb->CursorOpen(held, "t", "", omReadWrite, smShared, 10000, false));
  const std::unique_ptr<TzbDataDictionary> master = Dictionary("t"), detail = Dictionary("d");
  const struct {
    const char* Table;
    uint32_t Code;
  } tables[] = {
      {"t", 10253},     // in use by the other session
      {"gone", 10024},  // no such table
  };
  for (const auto& c : tables) {
    SCOPED_TRACE(c.Table);
    const std::string text = std::string("Table \"") + c.Table + "\" could not be opened";
    std::unique_ptr<TzbSqlTableProxy> d(Open("d", somWriteExclusive));
    TzbSqlForeignKeyConstraint key = Key(0, c.Table);
    zbProxyTest::TFailure failure = FailureOf([&] { d->AddForeignKeyConstraint(&key, nullptr); });
    EXPECT_EQ(failure.Text, text);
    EXPECT_EQ(failure.Code, c.Code);
    d.reset();
    TzbFastStringListIC columns;
    columns.Add("ref");
    failure = FailureOf([&] {
      fProxy->AddMasterConstraint(c.Table, "d", "ix", columns, false, raRestrict, raCascade, nullptr);
    });
    EXPECT_EQ(failure.Text, text);
    EXPECT_EQ(failure.Code, c.Code);
    EXPECT_TRUE(master->IsEqual(Dictionary("t").get()));
    EXPECT_TRUE(detail->IsEqual(Dictionary("d").get()));
  }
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

// The source field numbers of a reference, in order.
std::vector<int32_t> SourceFields(TzbReferenceDescriptor* aReference) {
  std::vector<int32_t> fields;
  for (int32_t i = 0; i < aReference->SourceCount(); ++i)
    fields.push_back(static_cast<TzbFieldSourceDescriptor*>(aReference->Source(i))->FieldNumber());
  return fields;
}

TEST_F(TRestructureTest, DefaultsIndicesAndRequiredColumnsReachTheStoredTable) {
  auto defaultOf = [](const char* aColumn) {
    return [aColumn](TzbDataDictionary& d) {
      TzbFieldsDescriptor* fields = d.FieldsDescriptor();
      TzbBaseDefaultValueDescriptor* value = fields->FieldDescriptor(fields->GetFieldFromName(aColumn))->DefaultValue();
      return std::string(value ? value->ClassName() : "none");
    };
  };
  auto defaultIndex = [](TzbDataDictionary& d) {
    TzbMainIndicesDescriptor* indices = d.IndicesDescriptor();
    return indices->DefaultIndex() < 0 ? std::string("none")
                                       : indices->IndexDescriptor(indices->DefaultIndex())->Name();
  };
  const struct {
    const char* What;
    std::function<void(TzbSqlTableProxy&)> Change;
    std::function<std::string(TzbDataDictionary&)> Read;
    const char* Expected;
  } cases[] = {
      {"empty default",
       [](TzbSqlTableProxy& t) { EXPECT_EQ(0u, t.SetDefaultSpecial("name", true, false, false, false, true, false)); },
       defaultOf("name"), "TzbEmptyDefaultValueDescriptor"},
      {"date default",
       [](TzbSqlTableProxy& t) { EXPECT_EQ(0u, t.SetDefaultSpecial("at", false, true, false, false, false, false)); },
       defaultOf("at"), "TzbCurrentDateTimeDefaultValueDescriptor"},
      {"guid default",
       [](TzbSqlTableProxy& t) { EXPECT_EQ(0u, t.SetDefaultSpecial("g", false, false, false, false, true, true)); },
       defaultOf("g"), "TzbAutoGuidDefaultValueDescriptor"},
      {"user default",
       [](TzbSqlTableProxy& t) { EXPECT_EQ(0u, t.SetDefaultSpecial("name", false, false, false, true, false, true)); },
       defaultOf("name"), "TzbCurrentUserDefaultValueDescriptor"},
      {"default index", [](TzbSqlTableProxy& t) { t.SetDefaultIndex("BYNAME"); }, defaultIndex, "byname"},
      // An unknown name leaves the table without a default index of its own.
      {"no default index",
       [this](TzbSqlTableProxy& t) {
         const std::string name = t.Name();
         t.SetDefaultIndex("byname");
         std::unique_ptr<TzbSqlTableProxy> again(Open(name, somWriteExclusive));
         again->SetDefaultIndex("nope");
       },
       defaultIndex, "Sequential Access Index"},
      {"required",
       [](TzbSqlTableProxy& t) {
         TzbFastStringListIC columns;
         columns.Add("nope");
         columns.Add("NAME");
         t.EnsureRequired(columns);
       },
       [](TzbDataDictionary& d) {
         return std::string(d.FieldsDescriptor()->FieldDescriptor(0)->Required() ? "id " : "") +
                (d.FieldsDescriptor()->FieldDescriptor(1)->Required() ? "name" : "");
       },
       "name"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "c" + std::to_string(n++);
    ASSERT_EQ(0u, BuildTable(name, {{"id", zbtInt32}, {"name", zbtWideString, 20}, {"at", zbtDateTime}, {"g", zbtGuid}},
                             {{"pk", {"id"}, idNull}, {"byname", {"name"}, idAll}}));
    {
      std::unique_ptr<TzbSqlTableProxy> t(Open(name));
      t->Insert();
      t->FieldByName("id")->SetValue(Variant(1), false, false);
      t->FieldByName("name")->SetValue(Variant(u"n1"), false, false);
      ASSERT_EQ(t->Post(), 0u);
    }
    std::unique_ptr<TzbSqlTableProxy> t(Open(name, somWriteExclusive));
    c.Change(*t);
    EXPECT_EQ(t->Cursor(), nullptr) << c.What;
    EXPECT_EQ(c.Read(*Dictionary(name)), c.Expected) << c.What;
    EXPECT_EQ(Rows(name), "1:n1 ") << c.What;
  }
}

TEST_F(TRestructureTest, RemoveConstraintTakesTheReferenceOfTheLocalKey) {
  TzbSqlForeignKeyConstraint first = Key(0), second = Key(1);
  CreateWithKeys("d", {&first, &second});
  const struct {
    const char* Table;
    const char* Index;
    const char* LocalIndex;
    std::vector<std::vector<int32_t>> Left;  // the sources of the references that stay
  } cases[] = {
      // Nothing names "nobody": the table is still rewritten.
      {"nobody", "", "", {{0}, {1}}},
      // The local key picks the second of two references to the same index.
      {"T", "PK", "$SQL$FOREIGNKEY$DETAIL$INDEX#1$t", {{0}}},
      {"t", "", "", {}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TzbSqlTableProxy> d(Open("d", somWriteExclusive));
    d->RemoveConstraint(c.Table, c.Index, c.LocalIndex);
    EXPECT_EQ(d->Cursor(), nullptr) << c.Table;
    std::unique_ptr<TzbDataDictionary> detail = Dictionary("d");
    TzbRefIntegrityDescriptor* integrity = zbFindRefIntegrityDescriptor(detail.get());
    ASSERT_NE(integrity, nullptr);
    std::vector<std::vector<int32_t>> left;
    for (int32_t r = 0; r < integrity->ReferenceCount(); ++r) left.push_back(SourceFields(integrity->Reference(r)));
    EXPECT_EQ(left, c.Left) << c.Table << " " << c.LocalIndex;
  }
  // The master side is not this operation's business.
  EXPECT_EQ(zbFindRefIntegrityDescriptor(Dictionary("t").get())->ReferenceCount(), 2);
}

TEST_F(TRestructureTest, ATableThatReferencesItselfIsRestructuredOnce) {
  ASSERT_EQ(0u, BuildTable("tree", {{"id", zbtInt32}, {"parent", zbtInt32}}, {{"pk", {"id"}, idNull}}));
  {
    std::unique_ptr<TzbSqlTableProxy> t(Open("tree"));
    for (const auto& [id, parent] : std::vector<std::pair<int32_t, Variant>>{{1, Variant::Null()}, {2, Variant(1)}}) {
      t->Insert();
      t->FieldByName("id")->SetValue(Variant(id), false, false);
      t->FieldByName("parent")->SetValue(parent, false, false);
      ASSERT_EQ(t->Post(), 0u);
    }
  }
  TzbSqlForeignKeyConstraint key = Key(1, "TREE");
  key.FName = "up";
  key.AddForeignColumnName("id");
  std::unique_ptr<TzbSqlTableProxy> tree(Open("tree", somWriteExclusive));
  tree->AddForeignKeyConstraint(&key, nullptr);
  EXPECT_EQ(tree->Cursor(), nullptr);
  std::unique_ptr<TzbDataDictionary> d = Dictionary("tree");
  TzbRefIntegrityDescriptor* integrity = zbFindRefIntegrityDescriptor(d.get());
  ASSERT_NE(integrity, nullptr);
  ASSERT_EQ(integrity->ReferenceCount(), 2);
  // The detail side on parent, the master side on id; both reach the table
  // through a clone of its own cursor.
  EXPECT_EQ(SourceFields(integrity->Reference(0)), std::vector<int32_t>{1});
  EXPECT_EQ(SourceFields(integrity->Reference(1)), std::vector<int32_t>{0});
  for (int32_t r = 0; r < 2; ++r)
    EXPECT_NE(dynamic_cast<TzbCloneTargetCursorDescriptor*>(integrity->Reference(r)->TargetCursor()), nullptr) << r;
  EXPECT_EQ(integrity->Reference(1)->TargetIndex(), "$SQL$FOREIGNKEY$DETAIL$INDEX#0$TREE");
  EXPECT_NE(d->GetConstraintByName("up"), nullptr);
  EXPECT_EQ(Rows("tree", "parent"), "1: 2:1 ");
}

TEST_F(TRestructureTest, ConstraintRefusalsChangeNeitherTable) {
  TzbSqlForeignKeyConstraint named = Key(0);
  named.FName = "fk";
  CreateWithKeys("d", {&named});
  ASSERT_EQ(0u, BuildTable("plain", {{"x", zbtInt32}}));
  const struct {
    const char* What;
    const char* Table;  // the table whose proxy is changed
    std::function<void(TzbSqlTableProxy&)> Change;
    const char* Error;
  } cases[] = {
      {"duplicate name", "d",
       [](TzbSqlTableProxy& t) {
         TzbSqlForeignKeyConstraint again = Key(1);
         again.FName = "FK";
         t.AddForeignKeyConstraint(&again, nullptr);
       },
       "Duplicate constraint name:FK"},
      {"no references", "plain", [](TzbSqlTableProxy& t) { t.RemoveConstraint("t", "", ""); },
       "No RI descriptor found"},
      // An implicit reference needs a primary key as wide as the referring columns.
      {"implicit key too narrow", "d",
       [this](TzbSqlTableProxy&) {
         TzbSqlForeignKeyConstraint wide = Key(0);
         wide.AddColumn(1, zbtInt32);
         wide.FName = "w";
         TzbFastStringListIC columns, sources;
         sources.Add("ref");
         sources.Add("ref2");
         fProxy->IndexNameFromColumnList("t", "d", columns, 2, nullptr, &wide, sources, "");
       },
       "Error: Table t does not have a primary key, which matches the requested implicit foreign key reference. "
       "Referring table:d. Constraint name:w"},
  };
  const std::unique_ptr<TzbDataDictionary> master = Dictionary("t"), detail = Dictionary("d"), plain = Dictionary("plain");
  for (const auto& c : cases) {
    std::unique_ptr<TzbSqlTableProxy> t(Open(c.Table, somWriteExclusive));
    EXPECT_EQ(FailureOf([&] { c.Change(*t); }).Text, c.Error) << c.What;
    EXPECT_NE(t->Cursor(), nullptr) << c.What;
    t.reset();
    EXPECT_TRUE(master->IsEqual(Dictionary("t").get())) << c.What;
    EXPECT_TRUE(detail->IsEqual(Dictionary("d").get())) << c.What;
    EXPECT_TRUE(plain->IsEqual(Dictionary("plain").get())) << c.What;
  }
}

TEST_F(TRestructureTest, EmptyDeletesEveryRowAndKeepsTheStructure) {
  const std::unique_ptr<TzbDataDictionary> before = Dictionary("t");
  {
    std::unique_ptr<TzbSqlTableProxy> reader(Open("t", somReadOnly));
    EXPECT_NE(FailureOf([&] { reader->Empty(); }).Code, 0u);
  }
  EXPECT_EQ(Rows("t"), "1:n1 2:n2 3:n3 ");
  std::unique_ptr<TzbSqlTableProxy> t(Open("t"));
  t->Empty();
  EXPECT_NE(t->Cursor(), nullptr);
  EXPECT_FALSE(t->First());
  t.reset();
  EXPECT_EQ(Rows("t"), "");
  EXPECT_TRUE(before->IsEqual(Dictionary("t").get()));
}

}  // namespace
