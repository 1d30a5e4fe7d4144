// The memory table: a temporary table built from the dataset's own
// definitions on open and gone on close.

#include "client/zbMemoryTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/client/zbDatasetTestSupport.h"

namespace {

using zbDatasetTesting::DatasetTest;

class MemoryTableTest : public DatasetTest {
 protected:
  std::unique_ptr<TzbMemTable> NewMemTable() {
    auto table = std::make_unique<TzbMemTable>();
    table->SetDatabase(fDatabase.get());
    table->FieldDefs().Add("ID", ftInteger);
    table->FieldDefs().Add("Name", ftString, 20);
    return table;
  }
  static int Count(TzbMemTable& aTable) {
    int n = 0;
    for (aTable.First(); !aTable.Eof(); aTable.Next()) ++n;
    return n;
  }
  static void Add(TzbMemTable& aTable, int32_t aId, const std::string& aName) {
    aTable.Append();
    aTable.FieldByName("ID")->SetAsInteger(aId);
    aTable.FieldByName("Name")->SetAsString(aName);
    aTable.Post();
  }
};

TEST_F(MemoryTableTest, UnnamedTablesAreDistinctAndReopenEmpty) {
  auto one = NewMemTable();
  auto two = NewMemTable();
  EXPECT_EQ(one->UsedTableName(), "");
  one->Open();
  two->Open();
  EXPECT_NE(one->UsedTableName(), two->UsedTableName());
  EXPECT_EQ(one->UsedTableName().rfind("MemoryTable_", 0), 0u);
  Add(*one, 1, "a");
  Add(*one, 2, "b");
  EXPECT_EQ(Count(*one), 2);
  EXPECT_EQ(Count(*two), 0);
  const std::string used = one->UsedTableName();
  one->Close();
  EXPECT_EQ(one->UsedTableName(), "");
  EXPECT_FALSE(fDatabase->TableExists(used));
  one->Open();
  EXPECT_EQ(Count(*one), 0);
}

TEST_F(MemoryTableTest, PrimaryDefinitionIsTheIndexWhenNoneIsNamed) {
  auto table = NewMemTable();
  table->IndexDefs().Add("ByName", "Name", 0);
  table->IndexDefs().Add("ByID", "ID", ixPrimary | ixUnique);
  table->Open();
  Add(*table, 3, "a");
  Add(*table, 1, "c");
  Add(*table, 2, "b");
  std::vector<int32_t> ids;
  for (table->First(); !table->Eof(); table->Next()) ids.push_back(table->FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_TRUE(table->FindKey({Variant(2)}));
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "b");
}

TEST_F(MemoryTableTest, PersistentFieldsAloneDefineTheTable) {
  auto table = std::make_unique<TzbMemTable>();
  table->SetDatabase(fDatabase.get());
  TField* field = CreateFieldOfType(table.get(), ftInteger, 0);
  field->FieldName = "Qty";
  field->SetDataSet(table.get());
  table->Open();
  table->Append();
  table->FieldByName("Qty")->SetAsInteger(7);
  table->Post();
  table->First();
  EXPECT_EQ(table->FieldByName("Qty")->AsInteger(), 7);
  table->Close();
  field->SetDataSet(nullptr);
  field->Free();
}

TEST_F(MemoryTableTest, BadDefinitionsLeaveNoTable) {
  struct Case {
    const char* Name;
    std::function<void(TzbMemTable&)> Setup;
    const char* Text;
  };
  const Case cases[] = {
      {"unsupported field", [](TzbMemTable& t) { t.FieldDefs().Add("C", ftCursor); }, "\"C\" is not supported"},
      {"index on a missing field", [](TzbMemTable& t) { t.IndexDefs().Add("X", "Nope", 0); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto table = NewMemTable();
    table->SetTableName("Scratch");
    c.Setup(*table);
    try {
      table->Open();
      ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.Message()).find(c.Text), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(table->Active());
    EXPECT_EQ(table->UsedTableName(), "");
    EXPECT_FALSE(fDatabase->TableExists("Scratch"));
  }
}

}  // namespace
