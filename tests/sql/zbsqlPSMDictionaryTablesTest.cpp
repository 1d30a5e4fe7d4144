// The routine dictionary over a real server database: the four routine
// tables it builds, the names it keeps, its modes and refusals, the upgrade
// of an older layout, and two sessions working on one database's routines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "dictionary/zbsdFilesDescriptor.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "foundation/zbllExceptionData.h"
#include "foundation/zbllList.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/routines/zbsqlPSMDictionaryTables.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

using namespace zbProxyTest;

namespace {

using K = TzbSqlRoutineKind;

// The cast result is dereferenced without a check, so the table must be open on a cursor whose
// descriptor really is a TzbDataDictionary. The reference points into that descriptor and must not
// be used after the table proxy is deleted.
TzbDataDictionary& DictionaryOf(TzbSqlTableProxy& aTable) {
  return *dynamic_cast<TzbDataDictionary*>(aTable.Cursor()->TableDescriptor());
}

// Drives a dictionary through its abstract interface, so the same helpers serve the fixture's own
// dictionary and those of further proxies. Store, Load and Drop take the dictionary's lock
// themselves, while Begin and Names leave it to the caller. Tests also call these helpers while
// holding the lock, which works because one thread may hold it more than once.
class SqlPSMDictionaryTablesTest : public TProxyTest {
 protected:
  // Looks the dictionary up through fProxy on every call. A test that deletes and replaces fProxy
  // must therefore fetch its reference again afterwards, since the old one belongs to the deleted
  // proxy.
  TzbSqlTablePSMDictionary& Dictionary() { return *dynamic_cast<TzbSqlTablePSMDictionary*>(fProxy->PsmDictionary()); }

  // Needs the lock to be held already. The stream it returns takes the code bytes and then has to
  // go to the AddEnd of the same kind, which is what Store does. Any kind not listed is handled as
  // a trigger.
  static std::unique_ptr<TStream> Begin(TzbSqlPSMDictionary& aDictionary, K aKind, const std::string& aName) {
    switch (aKind) {
      case K::Procedure: return aDictionary.ProcedureAddBegin(aName);
      case K::Function: return aDictionary.FunctionAddBegin(aName);
      case K::View: return aDictionary.ViewAddBegin(aName);
      default: return aDictionary.TriggerAddBegin(aName);
    }
  }
  // Stores aCode as the routine's record.
  static void Store(TzbSqlPSMDictionary& aDictionary, K aKind, const std::string& aName, const std::string& aCode,
                    const std::string& aTarget = "T") {
    // One hold covers both halves of the store, because AddBegin and AddEnd each refuse a call
    // made without the lock. Declared before the stream, it is also released after the stream is
    // destroyed.
    TzbSqlPSMDictionaryHold hold(aDictionary);
    std::unique_ptr<TStream> stream = Begin(aDictionary, aKind, aName);
    // The code is written by length and not as a C string, so a record with zero bytes in it
    // arrives whole.
    stream->WriteBuffer(aCode.data(), static_cast<int32_t>(aCode.size()));
    // Description and source are the fixed values that the QueryInfo checks expect back. The
    // target goes into the record for a trigger only and is ignored for the other kinds.
    switch (aKind) {
      case K::Procedure: aDictionary.ProcedureAddEnd(aName, "d", u"src", *stream); break;
      case K::Function: aDictionary.FunctionAddEnd(aName, "d", u"src", *stream); break;
      case K::View: aDictionary.ViewAddEnd(aName, "d", u"src", *stream); break;
      default: aDictionary.TriggerAddEnd(aName, aTarget, "d", u"src", *stream); break;
    }
  }
  // Returns the stored bytes as a string of exactly the stream's size. A routine that does not
  // exist raises from LoadBegin, so callers expecting a failure wrap the whole call.
  static std::string Load(TzbSqlPSMDictionary& aDictionary, K aKind, const std::string& aName) {
    TzbSqlPSMDictionaryHold hold(aDictionary);
    std::unique_ptr<TStream> stream = aKind == K::Procedure  ? aDictionary.ProcedureLoadBegin(aName)
                                      : aKind == K::Function ? aDictionary.FunctionLoadBegin(aName)
                                      : aKind == K::View     ? aDictionary.ViewLoadBegin(aName)
                                                             : aDictionary.TriggerLoadBegin(aName);
    std::string bytes(static_cast<size_t>(stream->Size()), '\0');
    // An empty record is returned as an empty string without a read.
    if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }
  // Finds the routine without regard to case, as in storing "MyProc" and dropping "myPROC".
  // Dropping a missing name raises an error and is not ignored.
  static void Drop(TzbSqlPSMDictionary& aDictionary, K aKind, const std::string& aName) {
    TzbSqlPSMDictionaryHold hold(aDictionary);
    switch (aKind) {
      case K::Procedure: aDictionary.ProcedureDrop(aName); break;
      case K::Function: aDictionary.FunctionDrop(aName); break;
      case K::View: aDictionary.ViewDrop(aName); break;
      default: aDictionary.TriggerDrop(aName); break;
    }
  }
  // Takes ownership of the list and frees it on return. The names are copied in list order, so
  // comparing the result with a fixed vector also checks the order of the dictionary's index.
  static std::vector<std::string> Names(std::unique_ptr<TzbFastStringListIC> aList) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < aList->Count(); ++i) names.push_back(aList->Strings(i));
    return names;
  }
};

// Two threads, each with its session, on one database's routines.
class SqlPSMDictionaryThreads : public SqlPSMDictionaryTablesTest {};

struct TColumn {
  const char* Name;
  TzbFieldType Type;
  // Compared for strings and byte arrays only. For the other types the number is informative, as
  // the 4 given for Order, since their size follows from the type.
  int32_t Units;
  bool Required;
  const char* Description;
};

// The test creates nothing itself: the tables must be there because the fixture's proxy opened its
// dictionary on a new database. The expected layout is written out in full, so a changed field,
// description or order shows here before it meets a database that already holds routines.
TEST_F(SqlPSMDictionaryTablesTest, ANewWritableDatabaseGetsTheFourTablesWithTheirLayoutAndIndices) {
  struct TCase {
    K Kind;
    const char* Description;
    std::vector<TColumn> Columns;
  } const cases[] = {
      {K::Procedure, "Stored procedures",
       {{"Name", zbtNullString, 128, true, "The name of the stored procedure"},
        {"Description", zbtWideString, 128, false, "A descriptive explanation"},
        {"Code", zbtBlob, 0, false, "The actual code"},
        {"Source", zbtBlobWideMemo, 0, false, "The SQL source block the procedure was defined with"},
        {"Filler", zbtByteArray, 16, false, "Empty spaced for future enhancements"}}},
      {K::Function, "Functions",
       {{"Name", zbtNullString, 128, true, "The name of the function"},
        {"Description", zbtWideString, 128, false, "A descriptive explanation"},
        {"Code", zbtBlob, 0, false, "The actual code"},
        {"Source", zbtBlobWideMemo, 0, false, "The SQL source block the function was defined with"},
        {"Filler", zbtByteArray, 16, false, "Empty spaced for future enhancements"}}},
      {K::View, "Views",
       {{"Name", zbtNullString, 128, true, "The name of the view"},
        {"Description", zbtWideString, 128, false, "A descriptive explanation"},
        {"Code", zbtBlob, 0, false, "The actual code"},
        {"Source", zbtBlobWideMemo, 0, false, "The SQL source block the view was defined with"},
        {"Filler", zbtByteArray, 16, false, "Empty spaced for future enhancements"}}},
      {K::Trigger, "Triggers",
       {{"Name", zbtNullString, 128, true, "The name of the trigger"},
        {"Target", zbtNullString, 128, true, "The name of the target table for the trigger"},
        {"Description", zbtWideString, 128, false, "A descriptive explanation"},
        {"Code", zbtBlob, 0, false, "The actual code"},
        {"Source", zbtBlobWideMemo, 0, false, "The SQL source block the trigger was defined with"},
        {"Order", zbtWord32, 4, false, "Firing order. Zero is first. Placeholder - not currently utilized."},
        {"Disabled", zbtBoolean, 1, false,
         "When true, prevents the trigger from firing. Placeholder - not currently utilized."},
        {"Filler", zbtByteArray, 16, false, "Empty spaced for future enhancements"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(TzbSqlTablePSMDictionary::TableName(c.Kind));
    ASSERT_TRUE(fProxy->TableExists(TzbSqlTablePSMDictionary::TableName(c.Kind)));
    TzbSqlTableProxy* table = Dictionary().Table(c.Kind);
    ASSERT_NE(table, nullptr);
    const TzbSqlTablePSMDictionary& d = Dictionary();
    // The accessor named after the kind has to hand out the very same table proxy as Table(kind),
    // not a second one over the same table. A second proxy would have a position and a current
    // index of its own.
    EXPECT_EQ(table, c.Kind == K::Procedure  ? d.ProcedureTable()
                     : c.Kind == K::Function ? d.FunctionTable()
                     : c.Kind == K::View     ? d.ViewTable()
                                             : d.TriggerTable());
    TzbDataDictionary& dictionary = DictionaryOf(*table);
    TzbFileDescriptor* file = dictionary.FilesDescriptor()->FileDescriptor(0);
    EXPECT_EQ(file->Desc(), c.Description);
    EXPECT_EQ(file->BlockSize(), zbbs4k);
    EXPECT_EQ(file->InitialSize(), 4);
    EXPECT_EQ(file->GrowSize(), 1);
    // The same engine name is passed to ChangeSystemPassword when a test changes the key.
    EXPECT_EQ(dictionary.EncryptionEngine, "zb1xdefault");
    TzbFieldsDescriptor* fields = dictionary.FieldsDescriptor();
    // Fatal on a mismatch, because the loop below fetches descriptors by position and would
    // otherwise ask for fields that do not exist.
    ASSERT_EQ(fields->FieldCount(), static_cast<int32_t>(c.Columns.size()));
    for (size_t i = 0; i < c.Columns.size(); ++i) {
      const TzbFieldDescriptor& field = *fields->FieldDescriptor(static_cast<int32_t>(i));
      SCOPED_TRACE(c.Columns[i].Name);
      EXPECT_EQ(field.Name(), c.Columns[i].Name);
      EXPECT_EQ(field.FieldType(), c.Columns[i].Type);
      // Fixed-size types keep the size their type gives them.
      const TzbFieldType type = c.Columns[i].Type;
      if (type == zbtNullString || type == zbtWideString || type == zbtByteArray) {
        EXPECT_EQ(field.Units(), c.Columns[i].Units);
      }
      EXPECT_EQ(field.Required(), c.Columns[i].Required);
      EXPECT_EQ(field.Desc(), c.Columns[i].Description);
    }
    TzbMainIndicesDescriptor* indices = dictionary.IndicesDescriptor();
    ASSERT_NE(indices, nullptr);
    const int32_t name = indices->GetIndexFromName("ixName");
    ASSERT_GE(name, 0);
    // A unique name index lets the table itself refuse a second row of the same name. It must also
    // be the current index, since lookups by name and the order of the lists rest on it.
    EXPECT_EQ(indices->IndexDescriptor(name)->Dups(), idNone);
    EXPECT_EQ(table->CurrentIndexName(), "ixName");
    const int32_t target = indices->GetIndexFromName("ixTarget");
    // Triggers alone are searched by target. That index allows duplicates because several triggers
    // may belong to one table.
    EXPECT_EQ(target >= 0, c.Kind == K::Trigger);
    if (target >= 0) { EXPECT_EQ(indices->IndexDescriptor(target)->Dups(), idAll); }
  }
  // A second dictionary opens what the first built.
  auto* again = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
  // The first proxy still has its tables open here, so this also shows that two dictionaries can
  // share them on one database.
  EXPECT_NE(dynamic_cast<TzbSqlTablePSMDictionary*>(again->PsmDictionary())->Table(K::Trigger), nullptr);
  delete again;
}

// Runs the same life cycle for each kind: store, load, look up, list, query, fail, drop, and store
// again without texts. Names are given in a different case from the stored one at nearly every
// step, because matching has to ignore case while the stored spelling is kept.
TEST_F(SqlPSMDictionaryTablesTest, RoutinesAreStoredLoadedListedAndDroppedWithTheirTextsPerKind) {
  struct TCase {
    K Kind;
    const char* Blank;
    const char* Exists;
    const char* Loading;
    const char* NotFound;
  } const cases[] = {
      {K::Procedure, "Procedure name cannot be blank", "Error in ProcedureAddBegin: Procedure already exists: myproc",
       "Error loading procedure nope", "Procedure nope was not found"},
      {K::Function, "Function name cannot be blank", "Error in FunctionAddBegin: Function already exists: myproc",
       "Error loading function nope", "Procedure nope was not found"},
      {K::View, "View name cannot be blank", "Error in ViewAddBegin: View already exists: myproc",
       "Error loading view nope", "View nope was not found"},
      {K::Trigger, "Trigger name cannot be blank", "Error in TriggerAddBegin: Trigger already exists: myproc",
       "Error loading trigger nope", "Trigger nope was not found"},
  };
  TzbSqlTablePSMDictionary& d = Dictionary();
  for (const TCase& c : cases) {
    SCOPED_TRACE(TzbSqlTablePSMDictionary::TableName(c.Kind));
    // The length 9 is given explicitly because the second byte is zero: built from the literal
    // alone, the string would end after one byte. A load that handled the code as text would
    // return a shorter record and fail the comparison.
    const std::string code("\x01\x00\xffrecord", 9);
    Store(d, c.Kind, "MyProc", code);
    Store(d, c.Kind, "Another", "x");
    EXPECT_EQ(Load(d, c.Kind, "MYPROC"), code);
    {
      TzbSqlPSMDictionaryHold hold(d);
      const bool exists = c.Kind == K::Procedure  ? d.ProcedureExists("MYPROC")
                          : c.Kind == K::Function ? d.FunctionExists("MYPROC")
                          : c.Kind == K::View     ? d.ViewExists("MYPROC")
                                                  : d.TriggerExists("MYPROC");
      EXPECT_TRUE(exists);
      // "Another" was stored second but is listed first, so the order comes from the name index
      // and not from the order of storing. The second name appears as it was stored, not in the
      // capitals used to look it up.
      EXPECT_EQ(Names(d.List(c.Kind)), (std::vector<std::string>{"Another", "MyProc"}));
      std::string target, description;
      std::u16string source;
      EXPECT_TRUE(d.QueryInfo(c.Kind, "myproc", target, description, source));
      EXPECT_EQ(description, "d");
      EXPECT_EQ(source, u"src");
      // The message repeats the name as the caller wrote it, "myproc", and not the stored
      // "MyProc". Both the duplicate and the blank name are refused in AddBegin, before a caller
      // has written any code.
      EXPECT_EQ(FailureOf([&] { Begin(d, c.Kind, "myproc"); }).Text, c.Exists);
      EXPECT_EQ(FailureOf([&] { Begin(d, c.Kind, ""); }).Text, c.Blank);
    }
    EXPECT_EQ(FailureOf([&] { Load(d, c.Kind, "nope"); }).Text, c.Loading);
    EXPECT_EQ(FailureOf([&] { Drop(d, c.Kind, "nope"); }).Text, c.NotFound);
    Drop(d, c.Kind, "myPROC");
    // Held until the end of this round, which covers the list, both halves of the bare store and
    // the query. Drop above took and released a hold of its own.
    TzbSqlPSMDictionaryHold hold(d);
    EXPECT_EQ(Names(d.List(c.Kind)), (std::vector<std::string>{"Another"}));
    // Stored without a description or source, it answers both empty.
    std::unique_ptr<TStream> bare = Begin(d, c.Kind, "Bare");
    switch (c.Kind) {
      case K::Procedure: d.ProcedureAddEnd("Bare", "", u"", *bare); break;
      case K::Function: d.FunctionAddEnd("Bare", "", u"", *bare); break;
      case K::View: d.ViewAddEnd("Bare", "", u"", *bare); break;
      default: d.TriggerAddEnd("Bare", "T", "", u"", *bare); break;
    }
    // Preset to "x" so that a query which returns true without filling in its results is told
    // apart from one that really answers empty.
    std::string target, description = "x";
    std::u16string source = u"x";
    const bool answered = c.Kind == K::Procedure  ? d.ProcedureQueryInfo("bare", description, source)
                          : c.Kind == K::Function ? d.FunctionQueryInfo("bare", description, source)
                          : c.Kind == K::View     ? d.ViewQueryInfo("bare", description, source)
                                                  : d.TriggerQueryInfo("bare", target, description, source);
    EXPECT_TRUE(answered);
    if (c.Kind == K::Trigger) { EXPECT_EQ(target, "T"); }
    EXPECT_EQ(description, "");
    EXPECT_EQ(source, u"");
  }
  // Order and Disabled are written Null.
  TzbSqlTableProxy* triggers = d.Table(K::Trigger);
  TzbSqlPSMDictionaryHold hold(d);
  // The rows left in the trigger table are "Another" and "Bare", so the name index puts the
  // position on "Another". It was stored through the usual path, without any order or disabled
  // value.
  ASSERT_TRUE(triggers->First());
  EXPECT_TRUE(triggers->FieldByName("Order")->IsNull());
  EXPECT_TRUE(triggers->FieldByName("Disabled")->IsNull());
}

// Listing by target needs ixTarget while everything else needs ixName, so the call has to switch
// back before it returns. Were the index left switched, the next lookup by name would search among
// targets.
TEST_F(SqlPSMDictionaryTablesTest, TheTriggersOfATableAreListedAndTheNameIndexIsCurrentAgain) {
  TzbSqlTablePSMDictionary& d = Dictionary();
  Store(d, K::Trigger, "t2", "a", "Orders");
  Store(d, K::Trigger, "t1", "b", "ORDERS");
  Store(d, K::Trigger, "t3", "c", "Items");
  TzbSqlPSMDictionaryHold hold(d);
  std::vector<std::string> orders = Names(d.TriggerListByTarget("orders"));
  // Sorted here because t2 and t1 share one target, and the test makes no demand on the order of
  // duplicates in ixTarget. The targets "Orders" and "ORDERS" both count for "orders".
  std::sort(orders.begin(), orders.end());
  EXPECT_EQ(orders, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(Names(d.TriggerListByTarget("none")), std::vector<std::string>{});
  EXPECT_EQ(d.Table(K::Trigger)->CurrentIndexName(), "ixName");
  EXPECT_TRUE(d.TriggerExists("T3"));
}

// A sample of calls across the kinds is made without a hold. Comparing the class of the error
// matters: FunctionLoadBegin("f") would fail for a missing routine too, but with a different
// exception, and the lock has to be checked first.
TEST_F(SqlPSMDictionaryTablesTest, EveryStorageOperationRefusesACallWithoutTheLock) {
  TzbSqlTablePSMDictionary& d = Dictionary();
  TzbMemoryStream stream;
  const std::vector<std::function<void()>> calls = {
      [&] { d.ProcedureAddBegin("p"); },
      [&] { d.ViewAddEnd("v", "", u"", stream); },
      [&] { d.TriggerExists("t"); },
      [&] { d.FunctionLoadBegin("f"); },
      [&] { d.ViewDrop("v"); },
      [&] { d.List(K::Procedure); },
      [&] { d.TriggerListByTarget("x"); },
      [&] {
        std::string r;
        d.AnyViewRefersTo("x", r);
      },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(FailureOf(calls[i]).Class, "EAssertionFailed");
  }
  // Once the lock is held the same List call answers. The empty list shows that the refused
  // ProcedureAddBegin left no row behind.
  TzbSqlPSMDictionaryHold hold(d);
  EXPECT_EQ(Names(d.List(K::Procedure)), std::vector<std::string>{});
}

TEST_F(SqlPSMDictionaryTablesTest, ModesGiveTheirScopesAndDisabledStoresNothing) {
  // Built directly over the fixture's proxy, next to the dictionary that proxy already has. The
  // name "p" and the others used here therefore test the mode and not the contents of the tables.
  TzbSqlTablePSMDictionary disabled(fProxy, dmDisabled);
  EXPECT_EQ(disabled.Mode(), dmDisabled);
  // A disabled dictionary can still be locked. Callers may take the hold without first asking for
  // the mode.
  TzbSqlPSMDictionaryHold hold(disabled);
  EXPECT_FALSE(disabled.ProcedureExists("p"));
  EXPECT_EQ(Names(disabled.List(K::View)), std::vector<std::string>{});
  EXPECT_EQ(Names(disabled.TriggerListByTarget("t")), std::vector<std::string>{});
  TzbMemoryStream stream;
  // The dividing line in this mode: asking whether something exists or listing it gives an empty
  // answer, while loading, storing or dropping raises 12289. The calls are mixed over the four
  // kinds, and even ending a load is refused.
  const std::vector<std::function<void()>> refused = {
      [&] { disabled.ProcedureLoadEnd(std::make_unique<TzbMemoryStream>()); },
      [&] { disabled.ProcedureAddBegin("p"); },
      [&] { disabled.FunctionAddEnd("f", "", u"", stream); },
      [&] { disabled.ViewLoadBegin("v"); },
      [&] { disabled.TriggerDrop("t"); },
  };
  for (const auto& call : refused) {
    const TFailure failure = FailureOf(call);
    EXPECT_EQ(failure.Code, 12289u);
    EXPECT_EQ(failure.Text, "PSM Dictionary mode has been set to dmDisabled");
  }
}

TEST_F(SqlPSMDictionaryTablesTest, AReadOnlyDatabaseWithoutTheTablesFailsWith10503) {
  TTempFolder other;
  TzbServerDatabase* readOnly = nullptr;
  ASSERT_EQ(OpenPath(readOnly, other.Path(), omReadOnly), 0u);
  // If the constructor raises, the delete is not reached. If it unexpectedly succeeds, the proxy
  // is freed at once and the failed expectations on the code and text report it.
  const TFailure failure = FailureOf([&] { delete zbNew<TzbSqlDatabaseProxy>("", nullptr, readOnly, 0); });
  EXPECT_EQ(failure.Code, 10503u);
  EXPECT_EQ(failure.Text,
            "One or more system tables can not be opened. Encrypted but no or wrong password, or check that file "
            "access is not read only?");
  // The refusal must come without leaving a file behind, since the next opening would find it
  // there.
  EXPECT_FALSE(std::filesystem::exists(other.Path() + "/$SQL$PROCEDURES.zb1"));
}

TEST_F(SqlPSMDictionaryTablesTest, AWideStringNameIsUpgradedToANullTerminatedStringKeepingItsRows) {
  // An older procedures table in a database no dictionary opened yet: Name
  // a wide string, two rows.
  TTempFolder other;
  // The proxy belongs to the old database and must go before fDb is pointed at another one.
  // BuildTable works on fDb, so the older table is then built in the new folder.
  delete fProxy;
  fProxy = nullptr;
  ASSERT_EQ(OpenPath(fDb, other.Path()), 0u);
  ASSERT_EQ(0u, BuildTable("$SQL$PROCEDURES", {{"Name", zbtWideString, 128},
                                                {"Description", zbtWideString, 128},
                                                {"Code", zbtBlob},
                                                {"Source", zbtBlobWideMemo},
                                                {"Filler", zbtByteArray, 16}}));
  {
    // With the dictionary disabled, opening this proxy neither upgrades the old table nor adds the
    // others. An ordinary proxy here would convert the table before the rows are in it.
    auto* plain = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0, dmDisabled);
    TzbSqlTableProxy* old = plain->TableByName(nullptr, "", "$SQL$PROCEDURES", "", somWriteShared, true);
    for (const char* name : {"Old1", "Old2"}) {
      old->Insert();
      // Widens the name character by character. The end is name + 4 because both names are exactly
      // four characters long, so a longer name added to the loop would be cut.
      old->FieldByName("Name")->SetValue(Variant(std::u16string(name, name + 4)), false, false);
      old->FieldByName("Code")->SetValue(Variant(std::vector<uint8_t>{1, 2, 3}), false, false);
      old->Post();
    }
    // The table proxy goes before the database proxy that opened it, and both before the upgrade,
    // which has to replace the table.
    delete old;
    delete plain;
  }
  fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
  TzbSqlTablePSMDictionary& d = Dictionary();
  EXPECT_EQ(DictionaryOf(*d.Table(K::Procedure)).FieldsDescriptor()->FieldDescriptor(0)->FieldType(), zbtNullString);
  // Finding "old2" shows that the name was converted and indexed again, and the three bytes show
  // that the blob moved with its row.
  EXPECT_EQ(Load(d, K::Procedure, "old2"), std::string("\x01\x02\x03"));
  TzbSqlPSMDictionaryHold hold(d);
  EXPECT_EQ(Names(d.List(K::Procedure)), (std::vector<std::string>{"Old1", "Old2"}));
}

// Every statement's and trigger's database opens the routine dictionary
// again: tables there in their current layout are opened without the
// folder's table list held exclusively (nothing is added to it), while a
// database that lacks them builds them under that hold.
TEST_F(SqlPSMDictionaryTablesTest, CurrentRoutineTablesOpenWithoutTheExclusiveTableList) {
  const K kinds[] = {K::Procedure, K::Function, K::View, K::Trigger};
  // The counter belongs to the folder's table list, so the difference between two readings covers
  // everything done in between. The second reading is taken after all four tables have been asked
  // for, so an opening put off until the first request would be counted as well.
  const uint64_t before = fDb->Folder()->sfTablesPadlock.ExclusiveLocks();
  auto* again = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
  auto& d = *dynamic_cast<TzbSqlTablePSMDictionary*>(again->PsmDictionary());
  for (K kind : kinds) EXPECT_NE(d.Table(kind), nullptr) << TzbSqlTablePSMDictionary::TableName(kind);
  EXPECT_EQ(fDb->Folder()->sfTablesPadlock.ExclusiveLocks(), before);
  // The tables serve as they do when built: on their name index.
  Store(d, K::Trigger, "T1", "code");
  // Stored through the second dictionary and loaded through the first, so both work on the same
  // table although one of them built it and the other merely opened it.
  EXPECT_EQ(Load(Dictionary(), K::Trigger, "T1"), "code");
  delete again;

  TTempFolder other;
  delete fProxy;
  fProxy = nullptr;
  ASSERT_EQ(OpenPath(fDb, other.Path()), 0u);
  // A new folder has a counter of its own, so a new starting value is needed. Below, the count
  // just has to grow, because the number of exclusive holds that building four tables takes is not
  // fixed here.
  const uint64_t fresh = fDb->Folder()->sfTablesPadlock.ExclusiveLocks();
  fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
  for (K kind : kinds) EXPECT_NE(Dictionary().Table(kind), nullptr) << TzbSqlTablePSMDictionary::TableName(kind);
  EXPECT_GT(fDb->Folder()->sfTablesPadlock.ExclusiveLocks(), fresh);
}

// A routine stored before creators were recorded keeps its Filler Null and
// reads as one without a creator (an administrator's); a routine stored now
// records the creator of its session's login (without a security monitor:
// one whose rights are not checked), and each stored form reads back.
TEST_F(SqlPSMDictionaryTablesTest, OldRowsHaveNoCreatorAndNewRowsRecordTheirs) {
  TTempFolder other;
  delete fProxy;
  fProxy = nullptr;
  ASSERT_EQ(OpenPath(fDb, other.Path()), 0u);
  ASSERT_EQ(0u, BuildTable("$SQL$PROCEDURES", {{"Name", zbtNullString, 128},
                                                {"Description", zbtWideString, 128},
                                                {"Code", zbtBlob},
                                                {"Source", zbtBlobWideMemo},
                                                {"Filler", zbtByteArray, 16}}));
  const TGUID user{"{0C1D2E3F-4A5B-4C6D-8E7F-901234567890}"};
  const struct {
    const char* Name;
    std::vector<uint8_t> Filler;  // empty: Null
    TzbCodeCreator Creator;
  } rows[] = {
      {"Old", {}, {}},
      {"Engine", std::vector<uint8_t>(16, 0xFF), {TzbCodeCreator::ccEngine, {}}},
      {"User", TzbCodeCreator::OfUser(user).Bytes(), TzbCodeCreator::OfUser(user)},
  };
  {
    auto* plain = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0, dmDisabled);
    TzbSqlTableProxy* old = plain->TableByName(nullptr, "", "$SQL$PROCEDURES", "", somWriteShared, true);
    for (const auto& row : rows) {
      old->Insert();
      old->FieldByName("Name")->SetValue(Variant(std::string(row.Name)), false, false);
      old->FieldByName("Code")->SetValue(Variant(std::vector<uint8_t>{1, 2, 3}), false, false);
      // Skipped for an empty vector so that the field stays Null. Writing an empty value would
      // test a different case from that of an old row.
      if (!row.Filler.empty()) old->FieldByName("Filler")->SetValue(Variant(row.Filler), false, false);
      old->Post();
    }
    delete old;
    delete plain;
  }
  fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
  TzbSqlTablePSMDictionary& d = Dictionary();
  // Goes through the real dictionary, unlike the rows above, which were written straight into the
  // table. This is the one row whose creator is set by the code under test.
  Store(d, K::Procedure, "New", "x");
  TzbSqlPSMDictionaryHold hold(d);
  for (const auto& row : rows) EXPECT_TRUE(d.Creator(K::Procedure, row.Name) == row.Creator) << row.Name;
  EXPECT_EQ(d.Creator(K::Procedure, "New").Kind, TzbCodeCreator::ccUnchecked);
  // Asking for the creator of a routine that does not exist raises nothing and answers as for an
  // old row. Callers who must tell the two apart have to check that the routine exists.
  EXPECT_EQ(d.Creator(K::Procedure, "Missing").Kind, TzbCodeCreator::ccBefore);
  // Anything but 16 bytes is damaged, and a damaged creator has no rights.
  EXPECT_EQ(TzbCodeCreator::FromBytes({1, 2, 3}).Kind, TzbCodeCreator::ccDamaged);
  // The two ends must not be confused: three bytes cannot be a creator and give no rights at all,
  // while a default creator, as read from an old row, gives full rights. Treating damaged bytes
  // like a missing creator would widen a routine's rights.
  EXPECT_TRUE(zbCreatorRights(nullptr, TzbCodeCreator::FromBytes({1, 2, 3})) == TzbCodeRights::None());
  EXPECT_TRUE(zbCreatorRights(nullptr, {}) == TzbCodeRights::Of(true, true, true));
}

TEST_F(SqlPSMDictionaryTablesTest, ATableWithoutItsNameFieldIsAnInternalError) {
  TTempFolder other;
  delete fProxy;
  fProxy = nullptr;
  ASSERT_EQ(OpenPath(fDb, other.Path()), 0u);
  // Name already has its current type, so no upgrade is due. Target is needed as soon as the
  // dictionary opens, which makes the constructor itself fail.
  ASSERT_EQ(0u, BuildTable("$SQL$TRIGGERS", {{"Name", zbtNullString, 128}, {"Code", zbtBlob}}));
  const TFailure failure = FailureOf([&] { delete zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0); });
  EXPECT_EQ(failure.Text, "Internal error. System table field not found:Target");
  // Leaves the fixture with a proxy again. It has to be a disabled one, because the triggers table
  // still lacks its field and an ordinary dictionary would fail the same way.
  fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0, dmDisabled);
}

TEST_F(SqlPSMDictionaryThreads, TwoSessionsStoringOneNameLeaveOneRoutineAndOneAlreadyExists) {
  TzbServerSession* second = nullptr;
  ASSERT_EQ(OpenSession(second), 0u);
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, second), 0u);
  auto* otherProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, otherDb, 0);
  std::string errors[2];
  // Errors are caught inside the thread, because an exception leaving a thread's function ends the
  // whole program. Each thread writes to a string of its own, and these are read after both joins,
  // so they need no lock.
  auto store = [&](TzbSqlDatabaseProxy* aProxy, std::string& aError) {
    try {
      Store(*aProxy->PsmDictionary(), K::Procedure, "Same", "code");
    } catch (const std::exception& e) {
      aError = e.what();
    }
  };
  // The error string is passed by std::ref because std::thread copies its arguments. Each thread
  // uses its own proxy, database and session, so the two meet in the shared table alone.
  std::thread a(store, fProxy, std::ref(errors[0]));
  std::thread b(store, otherProxy, std::ref(errors[1]));
  a.join();
  b.join();
  // Which thread wins is open, so the failures are counted and not tied to one of them. With both
  // errors empty a duplicate slipped in, and with both filled neither routine was stored.
  const int failures = (errors[0].empty() ? 0 : 1) + (errors[1].empty() ? 0 : 1);
  EXPECT_EQ(failures, 1) << errors[0] << " / " << errors[1];
  for (const std::string& e : errors)
    if (!e.empty()) { EXPECT_NE(e.find("already exists: Same"), std::string::npos) << e; }
  TzbSqlPSMDictionaryHold hold(Dictionary());
  EXPECT_EQ(Names(Dictionary().List(K::Procedure)), std::vector<std::string>{"Same"});
  delete otherProxy;
}

}  // namespace

namespace {

// --- Refers-to searches ---------------------------------------------------------

// Definition nodes whose references the test gives: the source
// "routine: T1 T2.c" refers to the tables T1 and T2 and to column c of T2.
// Each question is noted, so that a routine skipped without loading shows.
std::vector<std::string> gAsked;

// Example: the source "Tr2:Items.b" asked for table "items" and column "b" notes "Tr2", splits the
// word at the dot and answers true. The table form passes no column, so "Items.b" also refers to
// Items as a whole. In the column form a word without a dot does not match. Comparison ignores
// ASCII case.
bool Answer(const std::u16string& aSource, const std::string& aTable, const std::string* aColumn) {
  const std::string text = zbUtf16ToUtf8(aSource);
  const size_t colon = text.find(':');
  // Noted before the answer is known, so the list holds the routines that said no as well. A
  // routine missing from it was either skipped or could not be read.
  gAsked.push_back(text.substr(0, colon));
  std::istringstream words(text.substr(colon + 1));
  for (std::string word; words >> word;) {
    const size_t dot = word.find('.');
    if (zbCompareTextAscii(word.substr(0, dot), aTable) != 0) continue;
    if (!aColumn || (dot != std::string::npos && zbCompareTextAscii(word.substr(dot + 1), *aColumn) == 0))
      return true;
  }
  return false;
}

// Makes a node class that behaves like its base but answers both questions from FSource, the field
// that is stored in the record and comes back with it. No real SQL has to be compiled for a
// routine to refer to chosen tables.
#define ZB_ANSWERING_NODE(Name, Base)                                                                      \
  class Name : public Base {                                                                               \
    ZB_CLASS(Name, Base)                                                                                   \
                                                                                                           \
   public:                                                                                                 \
    using Base::Base;                                                                                      \
    bool RefersTo(const std::string& aTable) override { return Answer(FSource, aTable, nullptr); }        \
    bool RefersTo2(const std::string& aTable, const std::string& aColumn) override {                      \
      return Answer(FSource, aTable, &aColumn);                                                            \
    }                                                                                                      \
  };

ZB_ANSWERING_NODE(TAnsweringProc, TzbSqlCREATEPROC)
ZB_ANSWERING_NODE(TAnsweringFunc, TzbSqlCREATEFUNC)
ZB_ANSWERING_NODE(TAnsweringView, TzbSqlCREATEVIEW)
ZB_ANSWERING_NODE(TAnsweringTrigger, TzbSqlCREATETRIGGER)
#undef ZB_ANSWERING_NODE

TzbSqlNodeRegistration<TAnsweringProc> sRegProc;
// These registrations run before the tests start, so that the reader creates the answering classes
// when it meets them in a record. A node class added to the macro list needs a registration here
// as well.
TzbSqlNodeRegistration<TAnsweringFunc> sRegFunc;
TzbSqlNodeRegistration<TAnsweringView> sRegView;
TzbSqlNodeRegistration<TAnsweringTrigger> sRegTrigger;

template <class T>
std::string RecordOf(const std::string& aRoutine, const std::string& aRefers) {
  // A view's record needs a query; the one compiled here stands in.
  TzbSqlCompiled query("CREATE VIEW w AS SELECT a FROM t");
  T node(nullptr);
  node.FSource = zbUtf8ToUtf16(aRoutine + ":" + aRefers);
  // The table expression is moved and not copied, so the compiled statement is left without one.
  // That does no harm, as the query is used for nothing else and is compiled again on every call.
  if constexpr (std::is_same_v<T, TAnsweringView>)
    node.FTableExp = std::move(static_cast<TzbSqlCREATEVIEW&>(query.Statement()).FTableExp);
  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  writer.WriteNode(node);
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// The same arguments must give the same bytes each time: tests compare a loaded record with a
// newly made one instead of keeping the original.
std::string RecordOf(K aKind, const std::string& aRoutine, const std::string& aRefers) {
  switch (aKind) {
    case K::Procedure: return RecordOf<TAnsweringProc>(aRoutine, aRefers);
    case K::Function: return RecordOf<TAnsweringFunc>(aRoutine, aRefers);
    case K::View: return RecordOf<TAnsweringView>(aRoutine, aRefers);
    default: return RecordOf<TAnsweringTrigger>(aRoutine, aRefers);
  }
}

// A record no reader can read: one cut short.
const char* const kDamaged = "damaged";

class SqlPSMDictionaryRefersTest : public SqlPSMDictionaryTablesTest {
 protected:
  // Half of a real record for routine "A" and table "T", whatever name it is then stored under.
  // Because it is rebuilt identically on each call, a test can also check that the damaged bytes
  // come back unchanged.
  static std::string Damaged(K aKind) {
    const std::string whole = RecordOf(aKind, "A", "T");
    return whole.substr(0, whole.size() / 2);
  }
  void StoreAll(K aKind, const std::vector<std::pair<std::string, std::string>>& aRoutines) {
    TzbSqlTablePSMDictionary& d = Dictionary();
    {
      TzbSqlPSMDictionaryHold hold(d);
      // The names are copied out before the first drop, so dropping does not disturb a list being
      // walked. Drop takes the lock again inside this hold.
      for (const std::string& name : Names(d.List(aKind))) Drop(d, aKind, name);
    }
    for (const auto& [name, refers] : aRoutines)
      Store(d, aKind, name, refers == kDamaged ? Damaged(aKind) : RecordOf(aKind, name, refers));
  }
};

// The rules differ by kind in the table form. Procedures and views skip the routine named like the
// table, functions skip the one preset in the var argument, and triggers skip none. The column
// form skips nothing. For procedures P1, P2 and X searched for "x", P1 says no, P2 says yes and
// ends the search, so X is not reached and the notes read P1, P2.
TEST_F(SqlPSMDictionaryRefersTest, EachSearchSkipsItsOwnRoutinesAndNamesTheFirstThatRefers) {
  struct TCase {
    const char* Title;
    K Kind;
    std::vector<std::pair<std::string, std::string>> Routines;  // in name order
    const char* Table;
    const char* Column;  // nil for the table form
    const char* Preset;  // the var argument on entry
    bool Refers;
    const char* Routine;  // the var argument afterwards
    // The routines expected to be asked, in order. This tells a skipped routine from one that was
    // asked and said no, which the result alone would not show.
    std::vector<std::string> Asked;
  } const cases[] = {
      {"a procedure named like the table is skipped", K::Procedure, {{"P1", "Other"}, {"P2", "X"}, {"X", "X"}},
       "x", nullptr, "", true, "P2", {"P1", "P2"}},
      {"only the named procedure refers", K::Procedure, {{"P1", "Other"}, {"X", "X"}}, "X", nullptr, "keep", false,
       "keep", {"P1"}},
      {"the column form skips nothing", K::Procedure, {{"X", "X.c"}}, "X", "C", "", true, "X", {"X"}},
      {"the column form needs the column", K::Procedure, {{"P", "X.d"}}, "X", "c", "", false, "", {"P"}},
      {"the first that refers stops the search", K::Procedure, {{"A", "T"}, {"B", "T"}}, "T", nullptr, "", true,
       "A", {"A"}},
      {"a view named like the table is skipped", K::View, {{"V", "V"}, {"W", "v"}}, "V", nullptr, "", true, "W",
       {"W"}},
      {"the function preset in the var argument is skipped", K::Function, {{"F1", "T"}, {"F2", "T"}}, "T", nullptr,
       "f1", true, "F2", {"F2"}},
      {"with nothing preset no function is skipped", K::Function, {{"F1", "T"}, {"F2", "T"}}, "T", nullptr, "", true,
       "F1", {"F1"}},
      {"a function named like the table is not skipped", K::Function, {{"T", "T"}}, "T", nullptr, "", true, "T",
       {"T"}},
      {"the function column form skips nothing", K::Function, {{"F1", "T.c"}}, "T", "c", "F1", true, "F1", {"F1"}},
      {"a trigger named like the table is not skipped", K::Trigger, {{"Items", "Items"}}, "items", nullptr, "", true,
       "Items", {"Items"}},
      {"a trigger column search", K::Trigger, {{"Tr1", "Items.a"}, {"Tr2", "Items.b"}}, "Items", "b", "", true,
       "Tr2", {"Tr1", "Tr2"}},
      {"a view that cannot be read refers to nothing", K::View, {{"A", kDamaged}, {"B", "T"}}, "T", nullptr, "", true,
       "B", {"B"}},
  };
  TzbSqlTablePSMDictionary& d = Dictionary();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    StoreAll(c.Kind, c.Routines);
    // The notes are shared by all cases, so they are cleared just before each search.
    gAsked.clear();
    std::string routine = c.Preset;
    TzbSqlPSMDictionaryHold hold(d);
    // Kept in a local variable because the search takes a pointer to it. A null pointer, not an
    // empty name, selects the table form.
    const std::string column = c.Column ? c.Column : "";
    const bool refers = d.AnyRefersTo(c.Kind, c.Table, c.Column ? &column : nullptr, routine);
    EXPECT_EQ(refers, c.Refers);
    // The var argument changes only when something refers. After a search without a result it
    // still holds its preset, as the "keep" case shows.
    EXPECT_EQ(routine, c.Routine);
    EXPECT_EQ(gAsked, c.Asked);
  }
}

TEST_F(SqlPSMDictionaryRefersTest, ARecordThatCannotBeReadFailsOtherSearchesAndLeavesTheRoutinesReadable) {
  struct TCase {
    // Views are searched here by column because their table form passes over an unreadable record.
    // The other kinds already fail in the table form.
    K Kind;
    const char* Column;
  } const cases[] = {{K::View, "c"}, {K::Procedure, nullptr}, {K::Function, nullptr}, {K::Trigger, nullptr}};
  TzbSqlTablePSMDictionary& d = Dictionary();
  for (const TCase& c : cases) {
    SCOPED_TRACE(TzbSqlTablePSMDictionary::TableName(c.Kind));
    // "A" comes first by name, so the search meets the damaged record before it reaches "B", which
    // would have ended it with a result.
    StoreAll(c.Kind, {{"A", kDamaged}, {"B", "T.c"}});
    std::string routine = "keep";
    const std::string column = c.Column ? c.Column : "";
    const TFailure failure = FailureOf([&] {
      // The hold lives inside the lambda, so the exception releases it on its way out. The loads
      // further down depend on that.
      TzbSqlPSMDictionaryHold hold(d);
      d.AnyRefersTo(c.Kind, "T", c.Column ? &column : nullptr, routine);
    });
    EXPECT_NE(failure.Code, 0u) << failure.Class << ": " << failure.Text;
    EXPECT_EQ(routine, "keep");
    EXPECT_EQ(Load(d, c.Kind, "b"), RecordOf(c.Kind, "B", "T.c"));
    // Loading returns the stored bytes without interpreting them, so a routine that cannot be
    // searched can still be fetched.
    EXPECT_EQ(Load(d, c.Kind, "a"), Damaged(c.Kind));
    // The lock is free again for another thread.
    std::thread other([&] { EXPECT_EQ(Load(d, c.Kind, "B"), RecordOf(c.Kind, "B", "T.c")); });
    // The check needs a second thread, because the thread that ran the search could take the lock
    // again even if it had been left held. In that case this join would wait without end.
    other.join();
  }
}

}  // namespace

namespace {

// --- The routine tables' key ----------------------------------------------------

// A log that keeps every line and block it is given.
class TEveryLineLog : public TzbBaseLog {
  ZB_CLASS(TEveryLineLog, TzbBaseLog)

 public:
  TEveryLineLog() : TzbBaseLog(nullptr) { SetEnabled(true); }
  void WriteBlock(const std::string& aMsg, const void* aBlock, int32_t aSize, uint32_t, TzbLogPriority,
                  const std::string& aCategory, TDateTime, int32_t) override {
    std::lock_guard<std::mutex> hold(fLock);
    // The bytes of a block are kept as they are and by size, so a key inside a binary dump is
    // found as surely as one in the message.
    Lines.push_back(aMsg + " " + aCategory + " " +
                    (aBlock ? std::string(static_cast<const char*>(aBlock), static_cast<size_t>(aSize)) : ""));
  }
  void WriteString(const std::string& aMsg, uint32_t, TzbLogPriority, const std::string& aCategory, TDateTime,
                   int32_t) override {
    std::lock_guard<std::mutex> hold(fLock);
    Lines.push_back(aMsg + " " + aCategory);
  }
  // Formats first, so that a key passed as an argument becomes part of the kept line. It must not
  // lock here: the overload it calls takes fLock, and a std::mutex cannot be locked twice by one
  // thread.
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    WriteString(Format(aMsg, aArgs), aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  void WriteStrings(const std::vector<std::string>& aLines, uint32_t, TzbLogPriority, const std::string&, TDateTime,
                    int32_t) override {
    std::lock_guard<std::mutex> hold(fLock);
    Lines.insert(Lines.end(), aLines.begin(), aLines.end());
  }
  // Public and read without the lock, so a test may look at it only once the work that writes to
  // the log has ended.
  std::vector<std::string> Lines;

 private:
  std::mutex fLock;
};

// The dictionary over a server engine whose SQL engine holds the key.
class SqlPSMDictionaryKeyTest : public SqlPSMDictionaryTablesTest {
 protected:
  // The base fixture comes first, since it provides fEngine. After a fatal failure there the
  // engine may be missing, hence the early return.
  void SetUp() override {
    SqlPSMDictionaryTablesTest::SetUp();
    if (HasFatalFailure()) return;
    fEngine->SetSqlEngine(fSql.get());
  }
  void TearDown() override {
    // The engine holds plain pointers to a log and a SQL engine that others own. Both are taken
    // away before the base fixture closes the engine, and fSql itself lives on until the fixture
    // object is destroyed.
    fEngine->SetEventLog(nullptr);
    fEngine->SetSqlEngine(nullptr);
    SqlPSMDictionaryTablesTest::TearDown();
  }
  // A database of its own session on aPath.
  TzbServerDatabase* OpenElsewhere(const std::string& aPath) {
    TzbServerSession* session = nullptr;
    // EXPECT is used because an ASSERT can stand only in a function returning void. If opening
    // fails, the caller gets a null database along with the reported failure.
    EXPECT_EQ(OpenSession(session), 0u);
    TzbServerDatabase* db = nullptr;
    EXPECT_EQ(OpenPath(db, aPath, omReadWrite, smShared, session), 0u);
    return db;
  }

  std::unique_ptr<TzbSqlEngine> fSql{new TzbSqlEngine(nullptr)};
};

// Gathers every text the engine gives out in normal use and in failure, then searches all of it
// for both keys. Each key is a plain, distinctive string, so a simple text search finds it.
TEST_F(SqlPSMDictionaryKeyTest, TheKeyIsNeverShownInALogTheEventLogExceptionDataOrAReply) {
  const std::string key = "own-routine-key-4711";
  const std::string other = "other-routine-key-0815";
  TEveryLineLog log;
  fEngine->SetEventLog(&log);
  fEngine->SetEventLogEnabled(true);
  fSql->SetSqlSystemPassword(key);
  std::vector<std::string> shown;
  // The product's own exceptions are caught first because they carry more than the message: the
  // processed text and the exception data, both as text and in encoded form. The general handler
  // placed first would take them too and lose those parts.
  auto failure = [&](const std::function<void()>& aWork) {
    try {
      aWork();
    } catch (EzbBaseException& e) {
      shown.push_back(e.what());
      shown.push_back(e.GetProcessedErrorString());
      TzbIntf<IzbExceptionDataContainer> data = e.GetExceptionData();
      shown.push_back(data->ToString());
      shown.push_back(data->AsEncodedString(1));
    } catch (const std::exception& e) {
      shown.push_back(e.what());
    }
  };
  // A statement: the error reply, or the exec reply, and its exception data.
  auto run = [&](TzbServerDatabase* aDb, const std::string& aText) {
    TzbAbstractStatement* statement = nullptr;
    const uint32_t allocated = aDb->StatementAlloc(statement, 10000);
    shown.push_back(std::to_string(allocated));
    if (allocated) return;
    TzbMemoryStream reply;
    if (statement->Prepare(stQuery, zbUtf8ToUtf16(aText), &reply) == 0) {
      TzbAbstractCursor* cursor = nullptr;
      statement->Exec(cursor, omReadOnly, &reply);
      if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    }
    shown.emplace_back(static_cast<const char*>(reply.Memory()), static_cast<size_t>(reply.Size()));
    TzbIntf<IzbExceptionDataContainer> data = zbCreateExceptionDataContainer("ExceptionData");
    if (auto* sql = dynamic_cast<TzbSqlStatement*>(statement)) sql->AddExceptionData(data.Get(), false);
    shown.push_back(data->ToString());
    TzbAbstractServerObject::FreeObject(statement);
  };

  // Created at the first SQL use, then used.
  TTempFolder folder;
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, folder.Path()), 0u);
  // The statement fails because its table is missing, yet it has already opened the dictionary.
  // That is enough to create the routine tables under the key set above.
  run(db, "SELECT a FROM missing");
  EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/$SQL$PROCEDURES.zb1"));
  {
    auto* proxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0);
    Store(*proxy->PsmDictionary(), K::Procedure, "P", "code");
    EXPECT_EQ(Load(*proxy->PsmDictionary(), K::Procedure, "p"), "code");
    failure([&] { Store(*proxy->PsmDictionary(), K::Procedure, "P", "again"); });
    failure([&] { Load(*proxy->PsmDictionary(), K::View, "none"); });
    delete proxy;
  }
  // Failing to open them: another key for a session that never held this one.
  fSql->SetSqlSystemPassword(other);
  TzbServerDatabase* elsewhere = OpenElsewhere(folder.Path());
  failure([&] { delete zbNew<TzbSqlDatabaseProxy>("", nullptr, elsewhere, 0); });
  run(elsewhere, "SELECT a FROM missing");
  // The settings as the administration shows them.
  TzbSettings settings;
  fSql->GetConfigSettings(settings);
  for (int i = 0; i < settings.Count(); ++i) shown.push_back(VarToStr(settings.Setting(i).DefaultValue()));

  // Guards against an empty success: if none of the texts came from a refused opening, the search
  // below would pass without having seen the case it is meant for. The log is added afterwards, so
  // the refusal has to show in an exception or a reply.
  bool refused = false;
  for (const std::string& text : shown) refused = refused || text.find("One or more system tables") != std::string::npos;
  EXPECT_TRUE(refused);
  shown.insert(shown.end(), log.Lines.begin(), log.Lines.end());
  for (const std::string& text : shown)
    for (const std::string& secret : {key, other}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST_F(SqlPSMDictionaryKeyTest, AfterChangingTheKeyTheRowsOpenWithTheNewKeyAndNotWithTheOld) {
  // One routine of each kind, because each kind has a table of its own and a change that missed
  // one of them would otherwise go unnoticed.
  TzbSqlTablePSMDictionary& d = Dictionary();
  Store(d, K::Procedure, "Kept", "proc-code");
  Store(d, K::Function, "Fn", "func-code");
  Store(d, K::View, "Vw", "view-code");
  Store(d, K::Trigger, "Tr", "trig-code", "Items");
  d.ChangeSystemPassword("zb1xdefault", "changed-key-1234");
  // The dictionary that changed it goes on reading.
  EXPECT_EQ(Load(d, K::Procedure, "kept"), "proc-code");
  struct TCase {
    const char* Key;
    // The old key is tried first. Its refusal must not keep the new key from opening the tables in
    // the next round.
    bool Opens;
  } const cases[] = {{zbDefaultSqlSystemPassword, false}, {"changed-key-1234", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    fSql->SetSqlSystemPassword(c.Key);
    // A new session in each round, so that no key used earlier by another session can open the
    // tables. That is why the default key is refused here although the fixture's own session once
    // opened the tables with it.
    TzbServerDatabase* db = OpenElsewhere(fTemp.Path());
    if (!c.Opens) {
      EXPECT_EQ(FailureOf([&] { delete zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0); }).Code, 10503u);
      continue;
    }
    auto* proxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0);
    TzbSqlPSMDictionary& again = *proxy->PsmDictionary();
    EXPECT_EQ(Load(again, K::Procedure, "KEPT"), "proc-code");
    EXPECT_EQ(Load(again, K::Function, "fn"), "func-code");
    EXPECT_EQ(Load(again, K::View, "vw"), "view-code");
    EXPECT_EQ(Load(again, K::Trigger, "tr"), "trig-code");
    delete proxy;
  }
}

TEST_F(SqlPSMDictionaryKeyTest, TheKeyIsAPasswordSettingOfTheSqlEngineWithThePublicDefault) {
  TzbSettings settings;
  fSql->GetConfigSettings(settings);
  const TzbBaseSetting* declared = nullptr;
  for (int i = 0; i < settings.Count(); ++i)
    if (settings.Setting(i).Name() == "SqlSystemPassword") declared = &settings.Setting(i);
  ASSERT_NE(declared, nullptr);
  EXPECT_EQ(declared->SettingType(), zbstPasswordString);
  // The default is written out here and not taken from the constant, so that changing the constant
  // fails this test. Tables created under the old default would not open with another one.
  EXPECT_EQ(VarToStr(declared->DefaultValue()), "{7E21F09B-6A1C-4D7F-8B25-E36C1904AF3D}");

  // What a configuration holds, and what the engine then uses.
  struct TCase {
    const char* Title;
    bool Stored;
    const char* Value;
    const char* Used;
  } const cases[] = {
      {"missing", false, "", zbDefaultSqlSystemPassword},
      {"empty", true, "", zbDefaultSqlSystemPassword},
      {"an installation's own", true, "site-key-77", "site-key-77"},
  };
  TTempFolder folder;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    // The loop variable is a reference into the array, so the pointer difference is the index of
    // the case: 0.ini, 1.ini and 2.ini. A copy in the loop would break this.
    const std::string path = folder.Path() + "/" + std::to_string(&c - cases) + ".ini";
    {
      TzbINIServerConfiguration store(path);
      if (c.Stored) store.GetComponentConfiguration("SqlEngine")->SetValue("SqlSystemPassword", Variant(c.Value));
      TzbSqlEngine engine;
      engine.LoadConfig(*store.GetComponentConfiguration("SqlEngine"));
      EXPECT_EQ(engine.SqlSystemPassword(), c.Used);
      // Saved and read back by another store; the file is its owner's only.
      engine.SaveConfig(*store.GetComponentConfiguration("SqlEngine"));
      store.EnsureComponentConfiguration("SqlEngine", settings);
      store.Save();
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type. 0600 lets the owner read and
    // write and gives nobody else access to the stored key.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    TzbINIServerConfiguration again(path);
    TzbSqlEngine reader;
    // Set to something else first, because a new engine might already hold the default. The two
    // default cases then pass only if LoadConfig really sets the value.
    reader.SetSqlSystemPassword("not-yet-read");
    reader.LoadConfig(*again.GetComponentConfiguration("SqlEngine"));
    EXPECT_EQ(reader.SqlSystemPassword(), c.Used);
  }

  // Code that reaches no SQL engine uses the default.
  fSql->SetSqlSystemPassword("engine-key");
  // The key is found by way of the proxy's server engine, so it follows a change of the setting at
  // once. With the SQL engine taken away, or with no proxy at all, the default is returned.
  EXPECT_EQ(zbSqlSystemPasswordFor(fProxy), "engine-key");
  fEngine->SetSqlEngine(nullptr);
  EXPECT_EQ(zbSqlSystemPasswordFor(fProxy), zbDefaultSqlSystemPassword);
  EXPECT_EQ(zbSqlSystemPasswordFor(nullptr), zbDefaultSqlSystemPassword);
}

}  // namespace

namespace {

// --- Where things meet ----------------------------------------------------------

TEST_F(SqlPSMDictionaryTablesTest, AnUpgradeThatFailsMidwayKeepsEveryRowOfTheOldTable) {
  // An older procedures table whose third row has a name no null-terminated
  // string can hold: the copy stops there.
  TTempFolder other;
  delete fProxy;
  fProxy = nullptr;
  ASSERT_EQ(OpenPath(fDb, other.Path()), 0u);
  ASSERT_EQ(0u, BuildTable("$SQL$PROCEDURES", {{"Name", zbtWideString, 128},
                                                {"Description", zbtWideString, 128},
                                                {"Code", zbtBlob},
                                                {"Source", zbtBlobWideMemo},
                                                {"Filler", zbtByteArray, 16}}));
  // The fourth name stands behind the one that cannot be converted, so a table cut off at the
  // point of failure would show a missing row.
  const std::vector<std::u16string> names{u"Old1", u"Old2", u"\u4e2d\u6587", u"Old4"};
  // Reads the table as name and code size, for example "Old1=3", through a disabled dictionary so
  // that looking does not start an upgrade. It also checks that Name is still a wide string, so
  // each call proves that the old layout is in place.
  auto rows = [&] {
    auto* plain = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0, dmDisabled);
    TzbSqlTableProxy* old = plain->TableByName(nullptr, "", "$SQL$PROCEDURES", "", somWriteShared, true);
    std::vector<std::u16string> kept;
    for (bool found = old->First(); found; found = old->Next())
      kept.push_back(old->FieldByName("Name")->GetValue(false).AsWideString() + u"=" +
                     zbUtf8ToUtf16(std::to_string(old->FieldByName("Code")->GetValue(false).AsBytes().size())));
    EXPECT_EQ(DictionaryOf(*old).FieldsDescriptor()->FieldDescriptor(0)->FieldType(), zbtWideString);
    delete old;
    delete plain;
    return kept;
  };
  {
    auto* plain = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0, dmDisabled);
    TzbSqlTableProxy* old = plain->TableByName(nullptr, "", "$SQL$PROCEDURES", "", somWriteShared, true);
    for (const std::u16string& name : names) {
      old->Insert();
      old->FieldByName("Name")->SetValue(Variant(name), false, false);
      old->FieldByName("Code")->SetValue(Variant(std::vector<uint8_t>{1, 2, 3}), false, false);
      old->Post();
    }
    delete old;
    delete plain;
  }
  // Taken by reading the table and not from the names above, so both sides of the later comparison
  // come in the table's own order.
  const std::vector<std::u16string> before = rows();
  ASSERT_EQ(before.size(), names.size());
  const TFailure failure = FailureOf([&] { delete zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0); });
  EXPECT_EQ(failure.Code, 10002u) << failure.Class << ": " << failure.Text;
  EXPECT_EQ(rows(), before);
  // Disabled, because an ordinary proxy would start the same upgrade again and fail at the same
  // row.
  fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0, dmDisabled);
}

TEST_F(SqlPSMDictionaryTablesTest, ATableOfTheWrongLayoutGivesACodedErrorAndLeavesTheOtherKindsReadable) {
  // A views table without its Code and Source fields.
  TTempFolder other;
  delete fProxy;
  fProxy = nullptr;
  ASSERT_EQ(OpenPath(fDb, other.Path()), 0u);
  ASSERT_EQ(0u, BuildTable("$SQL$VIEWS", {{"Name", zbtNullString, 128}, {"Description", zbtWideString, 128}}));
  {
    auto* plain = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0, dmDisabled);
    TzbSqlTableProxy* views = plain->TableByName(nullptr, "", "$SQL$VIEWS", "", somWriteShared, true);
    views->Insert();
    views->FieldByName("Name")->SetValue(Variant(std::string("Old")), false, false);
    views->Post();
    delete views;
    delete plain;
  }
  // Opening succeeds although two fields are missing. Unlike a trigger's Target, Code and Source
  // are looked up when a routine is stored, loaded or queried, so the fault in one table does not
  // shut out the whole dictionary.
  fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
  TzbSqlTablePSMDictionary& d = Dictionary();
  Store(d, K::Procedure, "P", "proc");
  struct TCase {
    const char* Title;
    std::function<void()> Call;
    const char* Text;
  } const cases[] = {
      {"store", [&] { Store(d, K::View, "V", "view"); }, "Internal error. System table field not found:Source"},
      {"load", [&] { Load(d, K::View, "old"); }, "Internal error. System table field not found:Code"},
      {"query",
       [&] {
         TzbSqlPSMDictionaryHold hold(d);
         std::string target, description;
         std::u16string source;
         d.QueryInfo(K::View, "old", target, description, source);
       },
       "Internal error. System table field not found:Source"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    const TFailure failure = FailureOf(c.Call);
    EXPECT_EQ(failure.Class, "EzbInternalSQLException");
    EXPECT_EQ(failure.Text, c.Text);
    // Checked after every case: the error must have released the lock, and the refused store must
    // not have left a row "V" behind.
    TzbSqlPSMDictionaryHold hold(d);
    EXPECT_EQ(Names(d.List(K::View)), std::vector<std::string>{"Old"});
  }
  EXPECT_EQ(Load(d, K::Procedure, "p"), "proc");
  Store(d, K::Function, "F", "func");
  EXPECT_EQ(Load(d, K::Function, "f"), "func");
}

TEST_F(SqlPSMDictionaryTablesTest, EachModeCreatesItsTablesWithItsOwnScope) {
  struct TCase {
    TzbSqlPSMDictionaryMode Mode;
    TzbTableScope Scope;
    bool InTheFolder;
  } const cases[] = {
      {dmPersistant, tsPersistent, true},
      {dmTemporaryGlobal, tsTempGlobal, false},
      {dmTemporaryDatabase, tsTempDatabase, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    TTempFolder other;
    TzbServerDatabase* db = nullptr;
    ASSERT_EQ(OpenPath(db, other.Path()), 0u);
    // Disabled so that the proxy's own dictionary creates no tables. Everything found below was
    // then created by the dictionary built in the case's mode.
    auto* proxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, db, 0, dmDisabled);
    {
      // In a block of its own, so that the dictionary is destroyed before the proxy it was built
      // on.
      TzbSqlTablePSMDictionary d(proxy, c.Mode);
      for (K kind : {K::Procedure, K::Function, K::View, K::Trigger}) {
        SCOPED_TRACE(TzbSqlTablePSMDictionary::TableName(kind));
        ASSERT_NE(d.Table(kind), nullptr);
        auto* cursor = dynamic_cast<TzbServerTableCursor*>(d.Table(kind)->Cursor());
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor->Table()->Root()->TableScope(), c.Scope);
        // Only the persistent tables may appear as files in the database's folder. The scope alone
        // would not show a temporary table that was written there by mistake.
        EXPECT_EQ(std::filesystem::exists(other.Path() + "/" + TzbSqlTablePSMDictionary::TableName(kind) + ".zb1"),
                  c.InTheFolder);
      }
      Store(d, K::Procedure, "P", "code");
      EXPECT_EQ(Load(d, K::Procedure, "p"), "code");
    }
    delete proxy;
  }
}

TEST_F(SqlPSMDictionaryThreads, ALoadWhileAnotherSessionDropsTheRoutineGetsTheWholeRecordOrErrorLoading) {
  TzbServerSession* second = nullptr;
  ASSERT_EQ(OpenSession(second), 0u);
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, second), 0u);
  auto* otherProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, otherDb, 0);
  // Larger than the tables' 4k block, so the code cannot fit in a single block, and a load that
  // overlaps the drop has the chance to come back incomplete.
  const std::string code(5000, 'c');
  Store(Dictionary(), K::Procedure, "Gone", code);
  Store(Dictionary(), K::Procedure, "Stays", "kept");
  // The two flags order the threads: the drop waits for a first whole load, and the loader goes on
  // until a load begun after the drop is refused. They are atomic because one thread writes while
  // the other reads. The plain variables below are written by the loader alone and read after the
  // join.
  std::atomic<bool> loaded{false};
  std::atomic<bool> dropped{false};
  std::vector<std::string> wrong;
  bool refused = false;
  std::thread loader([&] {
    // An upper limit, so that a load which keeps succeeding after the drop ends in a failed
    // expectation and not in an endless loop.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Until a load after the drop has been refused.
    while (std::chrono::steady_clock::now() < limit) {
      // Read before the load starts. If it were read afterwards, the drop could finish during the
      // load, and a refusal could not be tied to a load that began after the drop.
      const bool after = dropped.load();
      try {
        const std::string got = Load(Dictionary(), K::Procedure, "gone");
        if (got != code) wrong.push_back("a partial record");
        loaded = true;
      } catch (const EzbBaseException& e) {
        // A refusal is allowed at any time, since the row may be gone before the flag is set, but
        // its text must be the ordinary one for a missing routine. Any other error means that the
        // load met the row in a state between whole and gone.
        if (e.GetProcessedErrorString() != "Error loading procedure gone") wrong.push_back(e.GetProcessedErrorString());
        if (after) {
          refused = true;
          break;
        }
      }
    }
  });
  std::thread dropper([&] {
    while (!loaded.load()) std::this_thread::yield();
    Drop(*otherProxy->PsmDictionary(), K::Procedure, "GONE");
    dropped = true;
  });
  dropper.join();
  loader.join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(wrong, std::vector<std::string>{});
  // The neighbouring row must come through the drop unharmed, both in its contents and in the list
  // below.
  EXPECT_EQ(Load(Dictionary(), K::Procedure, "stays"), "kept");
  TzbSqlPSMDictionaryHold hold(Dictionary());
  EXPECT_EQ(Names(Dictionary().List(K::Procedure)), std::vector<std::string>{"Stays"});
  delete otherProxy;
}

}  // namespace
