// The assemblies table of the .NET hub in a real system database: built
// with its four fields when missing, and rows written and read back as
// they were, also through the hub with assembly loading off.
#include "host/zbsrAssemblyStorage.h"

#include <gtest/gtest.h>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "sql/expr/zbsqlFunctionsNET.h"
#include "tests/host/zbsrSystemStorageTestSupport.h"

namespace {

class AssemblyStorage : public TSystemStorageTest {
 protected:
  // The hub outlives the test (with the built-in functions the other
  // tests need); without a system folder a load leaves it holding nothing.
  void TearDown() override {
    TSystemStorageTest::TearDown();
    zbSqlDotNetResolverHub()->LoadFromStorage(nullptr);
  }

  // Name, type, size and required flag of each field of the table.
  std::vector<std::string> Fields() {
    std::unique_ptr<TzbSystemDatabase> db = OpenSystem();
    TzbIntf<TzbsdCursorWrapper> table = db->GetTable(zbSqlAssembliesTableName);
    std::vector<std::string> fields;
    const TzbFieldsDescriptor& descriptor = *table->FieldsDescriptor();
    for (int32_t i = 0; i < descriptor.FieldCount(); ++i) {
      const TzbFieldDescriptor& field = *descriptor.FieldDescriptor(i);
      fields.push_back(field.Name() + " " + std::to_string(field.FieldType()) + " " + std::to_string(field.Units()) +
                       (field.Required() ? " required" : ""));
    }
    return fields;
  }
};

const std::vector<TzbAssemblyRow> kRows = {
    {"MyUdfs", "", true, "PI=0\r\nE=1\r\n"},
    {"sub\\Other.dll", "Other", false, "\xC3\x84RGER=1\r\n"},
};

TEST_F(AssemblyStorage, TheHubBuildsTheMissingTableAndKeepsRowsItDoesNotLoad) {
  EXPECT_EQ(zbOpenSystemAssemblyStorage()->TableExists(), false);
  zbSqlDotNetResolverHub()->LoadFromStorage(nullptr);
  EXPECT_EQ(Fields(), (std::vector<std::string>{"Assembly 25 100 required", "SQLName 25 100 required",
                                                "Load 0 0 required", "Functions 20 0 required"}));
  EXPECT_TRUE(zbOpenSystemAssemblyStorage()->ReadRows().empty());

  zbOpenSystemAssemblyStorage()->WriteRows(kRows);
  EXPECT_EQ(zbOpenSystemAssemblyStorage()->ReadRows(), kRows);

  // Loading is off without an SQL engine that turns it on.
  zbSqlDotNetResolverHub()->LoadFromStorage(nullptr);
  EXPECT_EQ(zbSqlDotNetResolverHub()->ResolverCount(), 0);
  zbOpenSystemAssemblyStorage()->WriteRows({});
  zbSqlDotNetResolverHub()->SaveToStorage(nullptr);
  EXPECT_EQ(zbOpenSystemAssemblyStorage()->ReadRows(), kRows);
}

TEST_F(AssemblyStorage, AWriteThatCannotBeStoredLeavesTheRowsAsTheyWere) {
  zbSqlDotNetResolverHub()->SetupStorage(nullptr);
  zbOpenSystemAssemblyStorage()->WriteRows(kRows);
  const std::string tooLong(101, 'a');
  EXPECT_THROW(zbOpenSystemAssemblyStorage()->WriteRows({kRows[1], {tooLong, "", true, "F=1"}}), EzbBaseException);
  EXPECT_EQ(zbOpenSystemAssemblyStorage()->ReadRows(), kRows);

  // An assembly without functions has an empty map, which the required
  // field keeps as a line break.
  zbOpenSystemAssemblyStorage()->WriteRows({{"NoFunctions", "", true, ""}});
  EXPECT_EQ(zbOpenSystemAssemblyStorage()->ReadRows(),
            (std::vector<TzbAssemblyRow>{{"NoFunctions", "", true, "\r\n"}}));
}

TEST_F(AssemblyStorage, NoSystemFolderGivesNoStorage) {
  zbCloseSystemStorage();
  EXPECT_EQ(zbOpenSystemAssemblyStorage(), nullptr);
  zbSqlDotNetResolverHub()->LoadFromStorage(nullptr);
  zbSqlDotNetResolverHub()->SaveToStorage(nullptr);
  EXPECT_EQ(zbSqlDotNetResolverHub()->ResolverCount(), 0);
}

}  // namespace
