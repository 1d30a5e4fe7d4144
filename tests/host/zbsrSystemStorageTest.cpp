#include "host/zbsrSystemStorage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "foundation/zbllErrorCodes.h"
#include "platform/zbSystem.h"
#include "platform/zbUnicode.h"
#include "tests/host/zbsrSystemStorageTestSupport.h"
#include "tests/zbTestSupport.h"
#include "tests/host/zbsrHostTestChild.h"


namespace {

constexpr const char* kAlreadyEditing = "Already in Insert or Edit mode";
constexpr const char* kNotEditing = "Not in Insert or Edit mode";

// Name (wide string, the unique key with Value), Value, Memo, Wide, Raw.
void MakeItemsDictionary(TzbDataDictionary& aDict) {
  TzbFieldsDescriptor* fields = aDict.FieldsDescriptor();
  fields->AddField("Name", "", zbtWideString, 20, 0, true);
  fields->AddField("Value", "", zbtInt32, 0, 0, false);
  fields->AddField("Memo", "", zbtBlobMemo, 0, 0, false);
  fields->AddField("Wide", "", zbtBlobWideMemo, 0, 0, false);
  fields->AddField("Raw", "", zbtBlob, 0, 0, false);
  aDict.AddBlobDescriptor();
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      aDict.EnsureIndicesDescriptor()
          ->AddIndex("ByKey", 0, false, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  key->Add("Name");
  key->Add("Value");
  // Index 0 is the table's sequential index.
  aDict.EnsureIndicesDescriptor()->SetDefaultIndex(1);
}

// The message of an exception raised with aText and no code.
std::string Raised(const std::string& aText) { return zbComposeMessageNoCode(aText); }

mode_t ModeOf(const std::string& aPath) {
  struct stat st {};
  EXPECT_EQ(::stat(aPath.c_str(), &st), 0) << aPath;
  return st.st_mode & 0777;
}

class SystemStorage : public TSystemStorageTest {
 protected:
  // The system database with the table "Items", holding aRows as (name,
  // value) records.
  std::unique_ptr<TzbSystemDatabase> OpenWithItems(const std::vector<std::pair<std::string, int>>& aRows = {}) {
    std::unique_ptr<TzbSystemDatabase> db = OpenSystem();
    if (!db) return db;
    TzbDataDictionary dict;
    MakeItemsDictionary(dict);
    EXPECT_TRUE(db->EnsureTable("Items", dict));
    if (!aRows.empty()) {
      TzbIntf<TzbsdCursorWrapper> items = db->GetTable("Items");
      for (const auto& [name, value] : aRows) {
        items->_Insert();
        items->_SetFieldByName("Name", Variant(name));
        items->_SetFieldByName("Value", Variant(value));
        items->_Post();
      }
    }
    return db;
  }

  static std::string NameOf(TzbsdCursorWrapper& aItems) { return aItems._GetFieldByName("Name").AsString(); }
};

// --- The folder, the engine and the lock file ---------------------------------

TEST_F(SystemStorage, TheFolderIsFixedOnceTheFirstDatabaseIsOpened) {
  std::unique_ptr<TzbSystemDatabase> db = OpenSystem();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Path(), SystemFolder());
  EXPECT_FALSE(zbSetSystemDatabaseFolder(fTemp.Path() + "/other"));
  EXPECT_EQ(zbSystemDatabaseFolder(), SystemFolder());

  // Later databases share the engine and the folder.
  std::unique_ptr<TzbSystemDatabase> second = OpenSystem();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Path(), SystemFolder());
  db.reset();
  second.reset();

  // The end of the storage lets a new folder be set; without one nothing opens.
  zbCloseSystemStorage();
  EXPECT_EQ(zbSystemDatabaseFolder(), "");
  std::unique_ptr<TzbSystemDatabase> none;
  EXPECT_FALSE(zbOpenSystemDatabase(none));
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(zbSetSystemDatabaseFolder(fTemp.Path() + "/other"));
}

TEST_F(SystemStorage, ARelativeFolderLiesBelowTheProgramFolderAndOnlyItsOwnerMayEnterIt) {
  zbCloseSystemStorage();
  const std::string program = fTemp.Path() + "/bin/";
  std::filesystem::create_directories(program);
  zbSetProgramFolder(program);
  struct TRestore {
    ~TRestore() { zbSetProgramFolder(""); }
  } restore;
  ASSERT_TRUE(zbSetSystemDatabaseFolder("conf/$SYSTEM"));
  const std::string folder = program + "conf/$SYSTEM";
  // A folder left open to others by an earlier run, with a file in it.
  const mode_t oldMask = ::umask(022);
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/old.dat") << "x";
  ASSERT_EQ(ModeOf(folder), 0755u);
  std::unique_ptr<TzbSystemDatabase> db = OpenSystem();
  ASSERT_TRUE(db);
  TzbDataDictionary dict;
  MakeItemsDictionary(dict);
  EXPECT_TRUE(db->EnsureTable("Items", dict));
  ::umask(oldMask);

  EXPECT_EQ(db->Path(), folder);
  EXPECT_EQ(ModeOf(folder), 0700u);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(ModeOf(entry.path().string()), 0600u) << entry.path();
  }
  EXPECT_GE(files, 3);  // the lock file, the table and the old file
  EXPECT_TRUE(std::filesystem::exists(folder + "/" + zbSystemLockFileName));
}

TEST_F(SystemStorage, AFolderThatCannotBeCreatedIsReported) {
  zbCloseSystemStorage();
  const std::string blocker = fTemp.Path() + "/file";
  std::ofstream(blocker) << "x";
  ASSERT_TRUE(zbSetSystemDatabaseFolder(blocker + "/$SYSTEM"));
  std::unique_ptr<TzbSystemDatabase> db;
  EXPECT_EQ(zbMessageOf([&] { zbOpenSystemDatabase(db); }),
            Raised("Could not create system database folder: " + blocker + "/$SYSTEM"));
  EXPECT_EQ(db, nullptr);
  // Nothing was started: the folder can still be changed.
  EXPECT_TRUE(zbSetSystemDatabaseFolder(SystemFolder()));
}

using SystemStorageThreads = SystemStorage;

TEST_F(SystemStorageThreads, OpeningAtOnceSharesOneEngine) {
  constexpr int kThreads = 4;
  std::atomic<int> ready{0};
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      try {
        std::unique_ptr<TzbSystemDatabase> db;
        if (zbOpenSystemDatabase(db) && db->Database()) ++opened;
      } catch (...) {
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(opened.load(), kThreads);
}

// The second process of the next test: opens the system folder named in the
// environment and checks the outcome named there. Skipped otherwise.
TEST(SystemStorageProbe, OpenFromAnotherProcess) {
  const char* folder = std::getenv("ZB_SYSTEM_PROBE_FOLDER");
  const char* expect = std::getenv("ZB_SYSTEM_PROBE_EXPECT");
  if (!folder || !expect) GTEST_SKIP() << "run by SecondProcessOnTheSameFolderIsRefused";
  zbCloseSystemStorage();
  ASSERT_TRUE(zbSetSystemDatabaseFolder(folder));
  std::unique_ptr<TzbSystemDatabase> db;
  const std::string message = zbMessageOf([&] { zbOpenSystemDatabase(db); });
  if (std::string(expect) == "busy")
    EXPECT_EQ(message, Raised(zbSystemFolderInUseText));
  else
    EXPECT_EQ(message, "") << "a free folder opens";
  db.reset();
  zbCloseSystemStorage();
}

// Runs the probe above in a new process; its exit status.
int RunProbe(const std::string& aFolder, const std::string& aExpect) {
  return zbHostTest::RunTestInChild("SystemStorageProbe.OpenFromAnotherProcess",
                                    {"ZB_SYSTEM_PROBE_FOLDER=" + aFolder, "ZB_SYSTEM_PROBE_EXPECT=" + aExpect});
}

TEST_F(SystemStorage, SecondProcessOnTheSameFolderIsRefused) {
  std::unique_ptr<TzbSystemDatabase> db = OpenSystem();
  ASSERT_TRUE(db);
  EXPECT_EQ(RunProbe(SystemFolder(), "busy"), 0);
  // Once this process lets go of the storage, the other one may open it.
  db.reset();
  zbCloseSystemStorage();
  EXPECT_EQ(RunProbe(SystemFolder(), "free"), 0);
}

// --- Tables -------------------------------------------------------------------

TEST_F(SystemStorage, EnsureTableBuildsAMissingTableAndLeavesAnExistingOne) {
  std::unique_ptr<TzbSystemDatabase> db = OpenWithItems({{"a", 1}});
  ASSERT_TRUE(db);
  EXPECT_TRUE(db->TableExists("Items"));
  EXPECT_FALSE(db->TableExists("Missing"));

  // Another dictionary for the same name changes nothing.
  TzbDataDictionary other;
  other.FieldsDescriptor()->AddField("Only", "", zbtInt32, 0, 0, false);
  EXPECT_FALSE(db->EnsureTable("Items", other));
  TzbIntf<TzbsdCursorWrapper> items = db->GetTable("Items");
  EXPECT_EQ(items->FieldCount(), 5);
  EXPECT_EQ(NameOf(*items.Get()), "a");

  // An invalid dictionary fails the build with its code.
  TzbDataDictionary invalid;
  EXPECT_NE(zbErrorCodeOf([&] { db->EnsureTable("Broken", invalid); }), 0u);
  EXPECT_NE(zbErrorCodeOf([&] { db->GetTable("Missing"); }), 0u);
}

TEST_F(SystemStorage, GetTableStartsOnTheFirstRecordAndNavigationSetsBofAndEof) {
  std::unique_ptr<TzbSystemDatabase> db = OpenWithItems();
  ASSERT_TRUE(db);
  {
    TzbIntf<TzbsdCursorWrapper> empty = db->GetTable("Items");
    EXPECT_TRUE(empty->_Bof());
    EXPECT_TRUE(empty->_Eof());
    empty->_Insert();
    empty->_SetFieldByName("Name", Variant(std::string("b")));
    empty->_SetFieldByName("Value", Variant(2));
    empty->_Post();
    empty->_Insert();
    empty->_SetFieldByName("Name", Variant(std::string("a")));
    empty->_SetFieldByName("Value", Variant(1));
    empty->_Post();
    EXPECT_EQ(empty->State(), zbdsBrowse);
  }
  TzbIntf<TzbsdCursorWrapper> items = db->GetTable("Items");
  EXPECT_TRUE(items->_Bof());
  EXPECT_FALSE(items->_Eof());
  EXPECT_EQ(NameOf(*items.Get()), "a");  // in key order
  EXPECT_EQ(items->_RecordCount(), 2u);

  items->_Next();
  EXPECT_EQ(NameOf(*items.Get()), "b");
  EXPECT_FALSE(items->_Bof());
  items->_Next();
  EXPECT_TRUE(items->_Eof());
  items->_Last();
  EXPECT_TRUE(items->_Eof());
  EXPECT_FALSE(items->_Bof());
  EXPECT_EQ(NameOf(*items.Get()), "b");
  items->_Prior();
  EXPECT_EQ(NameOf(*items.Get()), "a");
  items->_Prior();
  EXPECT_TRUE(items->_Bof());

  // Deleting every record leaves both flags set.
  items->_First();
  items->_Delete();
  EXPECT_EQ(NameOf(*items.Get()), "b");
  items->_Delete();
  EXPECT_TRUE(items->_Bof());
  EXPECT_TRUE(items->_Eof());
  EXPECT_EQ(items->_RecordCount(), 0u);
}

TEST_F(SystemStorage, StateRulesOfInsertEditPostAndCancel) {
  std::unique_ptr<TzbSystemDatabase> db = OpenWithItems({{"a", 1}});
  ASSERT_TRUE(db);
  TzbIntf<TzbsdCursorWrapper> items = db->GetTable("Items");
  TzbsdCursorWrapper& w = *items.Get();
  const Variant b(std::string("b"));
  const struct {
    const char* Name;
    TzbsdCursorWrapperState From;
    std::function<void()> Call;
    std::string Message;
  } cases[] = {
      {"insert while inserting", zbdsInsert, [&] { w._Insert(); }, kAlreadyEditing},
      {"edit while inserting", zbdsInsert, [&] { w._Edit(); }, kAlreadyEditing},
      {"insert while editing", zbdsEdit, [&] { w._Insert(); }, kAlreadyEditing},
      {"edit buffer while editing", zbdsEdit, [&] { w._EditBuffer(); }, kAlreadyEditing},
      {"post in browse", zbdsBrowse, [&] { w._Post(); }, kNotEditing},
      {"post buffer in browse", zbdsBrowse, [&] { w._PostBuffer(); }, kNotEditing},
      {"cancel in browse", zbdsBrowse, [&] { w._Cancel(); }, kNotEditing},
      {"set a field in browse", zbdsBrowse, [&] { w._SetFieldByName("Name", b); }, kNotEditing},
      {"set a field by index in browse", zbdsBrowse, [&] { w._SetFieldByIndex(0, b); }, kNotEditing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    w._First();
    if (c.From == zbdsInsert) w._Insert();
    if (c.From == zbdsEdit) w._Edit();
    EXPECT_EQ(zbMessageOf(c.Call), Raised(c.Message));
    EXPECT_EQ(w.State(), c.From);
  }

  // Edit and post change the record; cancel goes back to what is stored.
  w._First();
  w._Edit();
  w._SetFieldByName("Value", Variant(5));
  w._Post();
  EXPECT_EQ(w.State(), zbdsBrowse);
  EXPECT_EQ(w._GetFieldByName("Value").AsInteger(), 5);
  w._Edit();
  w._SetFieldByName("Value", Variant(6));
  w._Cancel();
  EXPECT_EQ(w._GetFieldByName("Value").AsInteger(), 5);
  // A cancelled edit released its lock: a second cursor may edit the record.
  TzbIntf<TzbsdCursorWrapper> other = db->GetTable("Items");
  other->_Edit();
  other->_SetFieldByName("Value", Variant(7));
  other->_Post();
  w._First();
  EXPECT_EQ(w._GetFieldByName("Value").AsInteger(), 7);
}

TEST_F(SystemStorage, AFailedPostKeepsTheStateAndTheBuffer) {
  std::unique_ptr<TzbSystemDatabase> db = OpenWithItems({{"a", 1}});
  ASSERT_TRUE(db);
  TzbIntf<TzbsdCursorWrapper> items = db->GetTable("Items");
  items->_Insert();
  items->_SetFieldByName("Name", Variant(std::string("a")));
  items->_SetFieldByName("Value", Variant(1));
  EXPECT_EQ(zbErrorCodeOf([&] { items->_Post(); }), 9729u);  // key violation
  EXPECT_EQ(items->State(), zbdsInsert);
  EXPECT_EQ(NameOf(*items.Get()), "a");
  EXPECT_EQ(items->_GetFieldByName("Value").AsInteger(), 1);
  // Mended, the same buffer posts.
  items->_SetFieldByName("Value", Variant(2));
  items->_Post();
  EXPECT_EQ(items->_RecordCount(), 2u);
}

TEST_F(SystemStorage, FindKeyPositionsOnTheFirstTwoValues) {
  std::unique_ptr<TzbSystemDatabase> db = OpenWithItems({{"b", 1}, {"a", 2}, {"a", 1}});
  ASSERT_TRUE(db);
  TzbIntf<TzbsdCursorWrapper> items = db->GetTable("Items");
  EXPECT_TRUE(items->FindKey("ByKey", {Variant(std::string("a")), Variant(2)}));
  EXPECT_EQ(NameOf(*items.Get()), "a");
  EXPECT_EQ(items->_GetFieldByName("Value").AsInteger(), 2);
  items->_Next();
  EXPECT_EQ(NameOf(*items.Get()), "b");

  EXPECT_FALSE(items->FindKey("ByKey", {Variant(std::string("c")), Variant(1)}));
  EXPECT_EQ(zbErrorCodeOf([&] { items->FindKey("ByKey", {Variant(std::string("a"))}); }), 9986u);
}

// --- BLOB texts ---------------------------------------------------------------

TEST_F(SystemStorage, MemoTextsGoIntoBlobsAndAnEmptyTextNullsTheField) {
  std::unique_ptr<TzbSystemDatabase> db = OpenWithItems();
  ASSERT_TRUE(db);
  TzbIntf<TzbsdCursorWrapper> items = db->GetTable("Items");
  const std::string wide = "\xE6\x97\xA5\xE6\x9C\xAC wide";  // two CJK characters
  items->_Insert();
  items->_SetFieldByName("Name", Variant(std::string("a")));
  items->SetBlobValue("Memo", "caf\xC3\xA9 long text");
  items->SetBlobValue("Wide", wide);
  items->_Post();
  items->_First();
  EXPECT_EQ(items->GetBlob("Memo"), "caf\xC3\xA9 long text");
  EXPECT_EQ(items->GetBlob("Wide"), wide);

  TzbFieldsDescriptor& fields = *items->FieldsDescriptor();
  const int32_t memo = fields.GetFieldFromName("Memo");
  int64_t blobNr = 0;
  std::memcpy(&blobNr, items->RecordBuffer() + fields.FieldDescriptor(memo)->Offset(), sizeof(blobNr));
  ASSERT_NE(blobNr, 0);

  // A shorter text truncates the BLOB before writing.
  items->_Edit();
  items->SetBlobValue("Memo", "short");
  items->_Post();
  EXPECT_EQ(items->GetBlob("Memo"), "short");
  uint32_t length = 0;
  ASSERT_EQ(items->Cursor()->BlobGetLength(memo, blobNr, length, false), 0u);
  EXPECT_EQ(length, 5u);

  // An empty text nulls the field; the BLOB itself stays.
  items->_Edit();
  items->SetBlobValue("Memo", "");
  EXPECT_TRUE(fields.IsRecordFieldNull(memo, items->RecordBuffer()));
  items->_Post();
  EXPECT_EQ(items->GetBlob("Memo"), "");
  EXPECT_TRUE(items->_GetFieldByName("Memo").IsNull());
  ASSERT_EQ(items->Cursor()->BlobGetLength(memo, blobNr, length, false), 0u);
  EXPECT_EQ(length, 5u);

  // An empty text into a field without a BLOB creates none.
  items->_Insert();
  items->_SetFieldByName("Name", Variant(std::string("b")));
  items->SetBlobValue("Wide", "");
  EXPECT_TRUE(fields.IsRecordFieldNull(fields.GetFieldFromName("Wide"), items->RecordBuffer()));
  items->_Cancel();

  EXPECT_EQ(zbErrorCodeOf([&] { items->GetBlob("Raw"); }), 10000u);
  EXPECT_EQ(zbErrorCodeOf([&] { items->SetBlobValue("Raw", "x"); }), 10000u);
  EXPECT_EQ(zbErrorCodeOf([&] { items->GetBlob("Nope"); }), 10038u);
  EXPECT_EQ(zbErrorCodeOf([&] { items->SetBlobValue("Nope", "x"); }), 10038u);
}

// --- The interface of hosted applications ---------------------------------------

TEST_F(SystemStorage, TheCursorInterfaceAnswersCodesAndKeepsNoErrorText) {
  std::unique_ptr<TzbSystemDatabase> db = OpenWithItems({{"a", 1}});
  ASSERT_TRUE(db);
  TzbIntf<TzbsdCursorWrapper> wrapper = db->GetTable("Items");
  TzbIntf<IzbCursor> cursor = TzbIntf<IInterface>(static_cast<IzbCursor*>(wrapper.Get())).Query<IzbCursor>();
  ASSERT_TRUE(cursor);
  EXPECT_TRUE(TzbIntf<IInterface>(static_cast<IzbCursor*>(wrapper.Get())).Query<IzbExtendableServerObject>());
  TzbIntf<IzbErrorInt> errors = cursor.Query<IzbErrorInt>();
  ASSERT_TRUE(errors);

  std::u16string name = u"x";
  EXPECT_EQ(cursor->GetTableName(name), S_OK);
  EXPECT_EQ(name, u"");
  int32_t value = 0;
  EXPECT_EQ(cursor->GetFieldCount(value), S_OK);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(cursor->GetFieldIndex(u"value", value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(cursor->GetFieldIndex(u"Nope", value), S_OK);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(cursor->GetFieldType(0, value), S_OK);
  EXPECT_EQ(value, 125);  // a wide string
  EXPECT_EQ(cursor->GetFieldLength(0, value), S_OK);
  EXPECT_EQ(value, 20);
  TzbInterOpBool flag = 0;
  EXPECT_EQ(cursor->GetFieldRequired(0, flag), S_OK);
  EXPECT_EQ(flag, -1);
  EXPECT_EQ(cursor->Bof(flag), S_OK);
  EXPECT_EQ(flag, -1);
  EXPECT_EQ(cursor->Eof(flag), S_OK);
  EXPECT_EQ(flag, 0);
  Variant field;
  EXPECT_EQ(cursor->GetFieldByName(u"Name", field), S_OK);
  EXPECT_EQ(field.AsString(), "a");

  // Inserting through the interface.
  EXPECT_EQ(cursor->Insert(), S_OK);
  EXPECT_EQ(cursor->SetFieldByIndex(0, Variant(std::string("b"))), S_OK);
  EXPECT_EQ(cursor->Post(), S_OK);
  uint32_t count = 0;
  EXPECT_EQ(cursor->RecordCount(count), S_OK);
  EXPECT_EQ(count, 2u);

  const HRESULT failed = static_cast<HRESULT>(0x8000FFFFu);
  const struct {
    const char* Name;
    std::function<HRESULT()> Call;
  } failures[] = {
      {"post in browse", [&] { return cursor->Post(); }},
      {"cancel in browse", [&] { return cursor->Cancel(); }},
      {"set a field in browse", [&] { return cursor->SetFieldByName(u"Name", Variant(1)); }},
      {"unknown field", [&] { return cursor->GetFieldByName(u"Nope", field); }},
      {"field index out of range", [&] { return cursor->GetFieldType(5, value); }},
      {"negative field index", [&] { return cursor->GetFieldName(-1, name); }},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.Name);
    EXPECT_EQ(f.Call(), failed);
  }
  std::u16string text = u"x";
  EXPECT_EQ(errors->LastError(text), S_OK);
  EXPECT_EQ(text, u"");

  EXPECT_EQ(cursor->EmptyTable(), S_OK);
  EXPECT_EQ(cursor->RecordCount(count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(cursor->Eof(flag), S_OK);
  EXPECT_EQ(flag, -1);
}

}  // namespace
