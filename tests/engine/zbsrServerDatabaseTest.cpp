#include "engine/zbsrServerDatabase.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerDataDict.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTableMapper.h"
#include "foundation/zbllStreams.h"
#include "platform/zbFile.h"
#include "platform/zbStringList.h"
#include "storage/zbseEncryptionEngineBlowfishRC4.h"
#include "storage/zbseJournalEngine.h"
#include "storage/zbsrStreamEngineBase.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

std::string LastText() {
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  return text;
}

// A cursor of nobody's database that closes itself when asked to.
class TClosingCursor : public TzbServerTableCursor {
  ZB_CLASS(TClosingCursor, TzbServerTableCursor)

 public:
  TClosingCursor(TzbServerBaseTable* aTable, TzbShareMode aShareMode, bool aCloses)
      : TzbServerTableCursor(nullptr, 1000), fCloses(aCloses) {
    stcShareMode = aShareMode;
    stcOpenMode = omReadWrite;
    stcLinkToTable(aTable);
  }
  void sbcRequestClose() override {
    ++fRequests;
    if (fCloses) delete this;
  }

  bool fCloses;
  int fRequests = 0;
};

// A table engine for which the password "reader" only allows reading.
class TReaderPasswordEngine : public TzbUserBlowfishRC4EncryptionEngine {
  ZB_CLASS(TReaderPasswordEngine, TzbUserBlowfishRC4EncryptionEngine)

 public:
  using TzbUserBlowfishRC4EncryptionEngine::TzbUserBlowfishRC4EncryptionEngine;
  uint32_t AuthenticatePassword(const TzbUnicodeStrings& aPasswords) override {
    for (const std::string& password : aPasswords)
      if (password == "reader") return 10763;
    return TzbUserBlowfishRC4EncryptionEngine::AuthenticatePassword(aPasswords);
  }
};

// The folders a journal check ran for; a check may be made to fail.
std::vector<std::string> gJournalChecks;
bool gJournalCheckFails = false;
const TzbJournalEngineClassRec kCountingJournal{
    "TCountingJournal", 0, nullptr, [](const std::string&, const std::string& aPath) {
      gJournalChecks.push_back(aPath);
      if (gJournalCheckFails) throw EzbBaseException(9221, "journal check failed");
    }};

class ServerDatabaseTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    fDict.FieldsDescriptor()->AddField("Name", "", zbtShortString, 20, 0, false);
    ASSERT_EQ(OpenPath(fDb, fTemp.Path()), 0u) << LastText();
    ASSERT_EQ(Build("Orders"), 0u) << LastText();
  }
  void TearDown() override {
    zbFileRoutines = zbSystemFileRoutines;
    TEngineTest::TearDown();
  }

  uint32_t Build(const std::string& aName, TzbServerDatabase* aDb = nullptr) {
    return (aDb ? aDb : fDb)->Folder()->sfTableBuild(false, aName, "", false, &fDict, tsPersistent);
  }
  uint32_t Open(TzbServerTableCursor*& aCursor, const std::string& aName, TzbOpenMode aOpenMode = omReadWrite,
                TzbShareMode aShareMode = smShared, TzbServerDatabase* aDb = nullptr) {
    TzbAbstractCursor* cursor = nullptr;
    const uint32_t result = (aDb ? aDb : fDb)->CursorOpen(cursor, aName, "", aOpenMode, aShareMode, 1000, false);
    aCursor = static_cast<TzbServerTableCursor*>(cursor);
    EXPECT_EQ(result == 0, cursor != nullptr);
    return result;
  }
  static void Free(TzbAbstractServerObject* aObject) { TzbAbstractServerObject::FreeObject(aObject); }
  // Stops the engine, sets its options and starts it again with a new
  // session and database.
  void RestartWithOptions(TzbServerEngineOptions aOptions) {
    fEngine->SetActive(false);
    fEngine->SetOptions(aOptions);
    fEngine->SetActive(true);
    ASSERT_EQ(OpenSession(fSession), 0u);
    ASSERT_EQ(OpenPath(fDb, fTemp.Path()), 0u) << LastText();
  }
  std::vector<std::string> Changed() {
    TStringList list;
    EXPECT_EQ(fDb->GetChangedTables(list), 0u);
    return list.ToVector();
  }
  // Writes a named stream of aTable in a committed transaction.
  void ChangeTable(TzbServerBaseTable* aTable) {
    auto& trans = *new TzbServerTransaction(fEngine->BufferManager(), nullptr, false, false, false);
    TzbMemoryStream stream;
    stream.Write("x", 1);
    stream.SetPosition(0);
    ASSERT_EQ(aTable->Root()->StreamEngine()->WriteNamedStream(&trans, "Note", stream), 0u);
    trans.Commit();
  }

  TzbDataDictionary fDict;
  TzbServerDatabase* fDb = nullptr;
};

TEST_F(ServerDatabaseTest, OpenModesAgainstTheDatabaseAndTheFiles) {
  TzbServerDatabase* readOnly = nullptr;
  ASSERT_EQ(OpenPath(readOnly, fTemp.Path(), omReadOnly), 0u);
  TzbServerTableCursor* cursor = nullptr;
  EXPECT_EQ(Open(cursor, "Orders", omReadWrite, smShared, readOnly), 10501u);
  EXPECT_EQ(Open(cursor, "Orders", omWriteOnly, smShared, readOnly), 10501u);
  ASSERT_EQ(Open(cursor, "Orders", omReadOnly, smShared, readOnly), 0u) << LastText();
  EXPECT_EQ(cursor->OpenMode(), omReadOnly);
  EXPECT_EQ(cursor->Database(), readOnly);
  Free(readOnly);  // with its cursor
  ASSERT_EQ(fSession->CloseInactiveTables(), 0u);
  ASSERT_TRUE(fDb->Folder()->sfTables.empty());

  // Files that cannot be opened for writing are opened for reading: writers get 10763.
  zbFileRoutines.OpenFile = [](const std::string& aName, TzbFileAccess aAccess, TzbFileShare aShare,
                               bool aWriteThru, bool aCreate) -> int {
    if (aName.ends_with(".zb1") && aAccess != TzbFileAccess::Read) throw EOSError("open refused", EACCES);
    return zbSystemFileRoutines.OpenFile(aName, aAccess, aShare, aWriteThru, aCreate);
  };
  EXPECT_EQ(Open(cursor, "Orders", omReadWrite), 10763u);
  ASSERT_EQ(Open(cursor, "Orders", omReadOnly), 0u) << LastText();
  EXPECT_EQ(cursor->Table()->Root()->srtOpenMode, omReadOnly);
  Free(cursor);
}

TEST_F(ServerDatabaseTest, PasswordsThatOnlyReadOpenForReading) {
  zbSetEncryptionKeys(std::string(64, 'u'), std::string(64, 's'));
  TzbBaseEncryptionEngine::Register<TReaderPasswordEngine>("zb1xDefault", false, 1);
  struct TCleanup {
    ~TCleanup() {
      TzbBaseEncryptionEngine::Unregister<TReaderPasswordEngine>();
      zbClearEncryptionKeys();
    }
  } cleanup;
  ASSERT_EQ(fDb->Folder()->sfTableBuild(false, "Secret", "open sesame", false, &fDict, tsPersistent), 0u)
      << LastText();
  TzbAbstractCursor* writer = nullptr;
  ASSERT_EQ(fDb->CursorOpen(writer, "Secret", "open sesame", omReadWrite, smShared, 1000, false), 0u) << LastText();
  EXPECT_EQ(static_cast<TzbServerTableCursor*>(writer)->OpenMode(), omReadWrite);
  TzbAbstractCursor* reader = nullptr;
  ASSERT_EQ(fDb->CursorOpen(reader, "Secret", "reader", omReadWrite, smShared, 1000, false), 0u) << LastText();
  EXPECT_EQ(static_cast<TzbServerTableCursor*>(reader)->OpenMode(), omReadOnly);
  TzbAbstractCursor* stranger = nullptr;
  EXPECT_EQ(fDb->CursorOpen(stranger, "Secret", "wrong", omReadOnly, smShared, 1000, false), 10015u);
  EXPECT_EQ(stranger, nullptr);
  Free(reader);
  Free(writer);
}

TEST_F(ServerDatabaseTest, TheJournalCheckRunsOncePerWritableFolderOnDisk) {
  const TzbJournalEngineClass saved = JournalEngineClass;
  struct TRestore {
    TzbJournalEngineClass Saved;
    ~TRestore() {
      JournalEngineClass = Saved;
      gJournalChecks.clear();
      gJournalCheckFails = false;
    }
  } restore{saved};
  JournalEngineClass = &kCountingJournal;
  const std::string sub = fTemp.MakeDir("sub");

  // A failing check fails the open and is tried again by the next one.
  gJournalCheckFails = true;
  TzbServerDatabase* first = nullptr;
  EXPECT_NE(OpenPath(first, sub), 0u);
  EXPECT_EQ(first, nullptr);
  gJournalCheckFails = false;
  ASSERT_EQ(OpenPath(first, sub), 0u) << LastText();
  TzbServerDatabase* second = nullptr;
  ASSERT_EQ(OpenPath(second, sub, omReadOnly), 0u);
  TzbServerDatabase* memory = nullptr;
  ASSERT_EQ(OpenPath(memory, "#journal"), 0u);
  EXPECT_EQ(gJournalChecks, (std::vector<std::string>{sub + "/", sub + "/"}));
  Free(first);
  Free(second);
  Free(memory);

  gJournalChecks.clear();
  RestartWithOptions(zbEngineOption(seoReadOnly));
  EXPECT_TRUE(fDb->Folder()->ReadOnly());
  EXPECT_TRUE(gJournalChecks.empty());
}

TEST_F(ServerDatabaseTest, NamesThatFindNoTable) {
  TzbServerTableCursor* cursor = nullptr;
  EXPECT_EQ(Open(cursor, "Missing"), 10024u);
  EXPECT_NE(LastText().find("Root table \"Missing\" not found"), std::string::npos) << LastText();
  EXPECT_EQ(Open(cursor, "Orders:Lines"), 10024u);
  EXPECT_EQ(Open(cursor, ""), 10024u);
  EXPECT_EQ(Open(cursor, "Bad/Name"), 10039u);
  // A child path that leads nowhere leaves no table open behind it.
  EXPECT_TRUE(fDb->Folder()->sfTables.empty());
  ASSERT_EQ(Open(cursor, "orders:."), 0u) << LastText();
  EXPECT_EQ(cursor->Table(), cursor->Table()->Root());
  Free(cursor);
}

TEST_F(ServerDatabaseTest, SharingRules) {
  struct TCase {
    TzbOpenMode FirstOpen;
    TzbShareMode FirstShare;
    TzbOpenMode Open;
    TzbShareMode Share;
    uint32_t Expected;
  };
  const TCase cases[] = {
      {omReadWrite, smExclusive, omReadOnly, smShared, 10253},
      {omReadOnly, smShared, omReadWrite, smExclusive, 10253},
      {omReadWrite, smShared, omReadWrite, smShared, 0},
      {omReadOnly, smShareRead, omReadWrite, smShared, 10253},
      {omReadOnly, smShareRead, omReadOnly, smShared, 0},
      {omReadOnly, smShareRead, omReadOnly, smShareRead, 0},
      {omReadOnly, smShareRead, omReadWrite, smShareRead, 10253},
      {omReadWrite, smShared, omReadOnly, smShareRead, 10253},
      {omReadOnly, smShared, omReadOnly, smShareRead, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.FirstOpen) + "/" + std::to_string(c.FirstShare) + " then " +
                 std::to_string(c.Open) + "/" + std::to_string(c.Share));
    TzbServerTableCursor* first = nullptr;
    ASSERT_EQ(Open(first, "Orders", c.FirstOpen, c.FirstShare), 0u) << LastText();
    TzbServerTableCursor* second = nullptr;
    EXPECT_EQ(Open(second, "Orders", c.Open, c.Share), c.Expected);
    Free(second);
    Free(first);
  }
  // A shared writer ends the walk before a share-read cursor behind it.
  TzbServerTableCursor* writer = nullptr;
  TzbServerTableCursor* second = nullptr;
  ASSERT_EQ(Open(writer, "Orders", omReadWrite, smShared), 0u);
  auto* shareRead = zbCreateServerObject<TClosingCursor>(writer->Table(), smShareRead, false);
  shareRead->stcOpenMode = omReadOnly;
  EXPECT_EQ(Open(second, "Orders", omReadWrite, smShared), 0u);
  Free(second);
  Free(shareRead);
  Free(writer);
}

TEST_F(ServerDatabaseTest, CachedCursorsGiveWayAndOthersAreAskedOnce) {
  TzbServerTableCursor* cached = nullptr;
  TzbServerTableCursor* kept = nullptr;
  ASSERT_EQ(Open(cached, "Orders"), 0u);
  cached->SetSQLCache(true);
  // Only leading cached cursors give way; the first that stays is asked to close, once.
  auto* other = zbCreateServerObject<TClosingCursor>(cached->Table(), smShared, false);
  ASSERT_EQ(Open(kept, "Orders"), 0u);
  kept->SetSQLCache(true);
  TzbServerTableCursor* exclusive = nullptr;
  EXPECT_EQ(Open(exclusive, "Orders", omReadWrite, smExclusive), 10253u);
  EXPECT_EQ(fDb->CursorCount(), 1);  // the leading cached one is gone
  EXPECT_EQ(other->fRequests, 1);
  Free(kept);
  Free(other);

  // A cursor that closes when asked makes room on the one retry.
  TzbServerTableCursor* probe = nullptr;
  ASSERT_EQ(Open(probe, "Orders"), 0u);
  TzbServerBaseTable* table = probe->Table();
  zbCreateServerObject<TClosingCursor>(table, smExclusive, true);
  Free(probe);
  ASSERT_EQ(Open(exclusive, "Orders", omReadWrite, smExclusive), 0u) << LastText();
  EXPECT_EQ(table->sbtCursorCount, 1);
  Free(exclusive);
}

TEST_F(ServerDatabaseTest, VerifiedTableNamesRefuseACopiedFile) {
  RestartWithOptions(fEngine->Options() | zbEngineOption(seoVerifyTableNames));
  std::filesystem::copy_file(fTemp.Path() + "/Orders.zb1", fTemp.Path() + "/Copy.zb1");
  TzbServerTableCursor* cursor = nullptr;
  EXPECT_EQ(Open(cursor, "Copy"), 10039u);
  EXPECT_NE(LastText().find("Table file name (\"Copy\") does not match actual table name (\"Orders\")"),
            std::string::npos)
      << LastText();
  EXPECT_TRUE(fDb->Folder()->sfTables.empty());
  ASSERT_EQ(Open(cursor, "ORDERS"), 0u) << LastText();
  Free(cursor);
  // The engine's own opens are not checked.
  TzbAbstractCursor* internal = nullptr;
  ASSERT_EQ(fDb->sdCursorOpen(internal, "Copy", "", false, omReadOnly, smShared, false, 1000, true), 0u);
  Free(internal);

  RestartWithOptions(0);
  ASSERT_EQ(Open(cursor, "Copy"), 0u) << LastText();
  Free(cursor);
}

TEST_F(ServerDatabaseTest, ChangedTablesAreReportedOnceAfterACommit) {
  ASSERT_EQ(Build("Lines"), 0u);
  TzbServerTableCursor* orders1 = nullptr;
  TzbServerTableCursor* orders2 = nullptr;
  TzbServerTableCursor* lines = nullptr;
  ASSERT_EQ(Open(orders1, "Orders"), 0u);
  ASSERT_EQ(Open(orders2, "Orders"), 0u);
  ASSERT_EQ(Open(lines, "Lines"), 0u);
  Changed();  // both were built after the database opened
  EXPECT_TRUE(Changed().empty());
  ChangeTable(orders1->Table());
  EXPECT_EQ(Changed(), std::vector<std::string>{"Orders"});
  EXPECT_TRUE(Changed().empty());
  Free(orders1);
  Free(orders2);
  Free(lines);
}

TEST_F(ServerDatabaseTest, DatabaseTablesArePrivateAndSharedWithTaskDatabases) {
  TzbServerFolder* folder = fDb->Folder();
  TzbServerRootTable* work = nullptr;
  ASSERT_EQ(folder->sfCreateTable("", "", false, &fDict, tsTempDatabase, work), 0u) << LastText();
  {
    TzbTablesPadlockHold tables(folder->sfTablesPadlock);
    TzbTableListHold list(fDb->Tables());
    list.List()->AddObject("##Work", work);
  }
  EXPECT_TRUE(fDb->Tables()->ContainsMapping("##WORK"));

  TzbServerDatabase* other = nullptr;
  TzbServerDatabase* task = nullptr;
  ASSERT_EQ(OpenPath(other, fTemp.Path()), 0u);
  ASSERT_EQ(OpenPath(task, fTemp.Path()), 0u);
  task->SetTables(TzbIntf<IzbTableMapper>(fDb->Tables()));

  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(Open(cursor, "##Work"), 0u) << LastText();
  EXPECT_EQ(cursor->Table(), work);
  TzbServerTableCursor* foreign = nullptr;
  EXPECT_EQ(Open(foreign, "##Work", omReadWrite, smShared, other), 10024u);
  TzbServerTableCursor* shared = nullptr;
  ASSERT_EQ(Open(shared, "##Work", omReadWrite, smShared, task), 0u) << LastText();
  EXPECT_EQ(shared->Table(), work);
  Free(shared);

  TStringList names;
  ASSERT_EQ(fDb->sdTableGetList(names, false), 0u);
  EXPECT_EQ(names.ToVector(), (std::vector<std::string>{"##Work", "Orders"}));
  ASSERT_EQ(other->sdTableGetList(names, false), 0u);
  EXPECT_EQ(names.ToVector(), std::vector<std::string>{"Orders"});

  // The table lives as long as a database shares the list.
  Free(fDb);
  fDb = nullptr;
  EXPECT_EQ(folder->sfTables.size(), 1u);
  Free(task);
  EXPECT_TRUE(folder->sfTables.empty());
  Free(other);
}

TEST_F(ServerDatabaseTest, DictionariesAndTablesNeedingPack) {
  ASSERT_EQ(Build("Lines"), 0u);
  TzbServerTableCursor* open = nullptr;
  ASSERT_EQ(Open(open, "Lines"), 0u);
  struct TSeen {
    std::vector<std::string> Names;
    size_t StopAfter = 99;
  } seen;
  auto iterator = [](void* aCookie, TzbDataDictionary* aDictionary) -> TzbIteratorResult {
    auto* s = static_cast<TSeen*>(aCookie);
    s->Names.push_back(aDictionary->FieldsDescriptor()->FieldCount() > 0 ? "ok" : "empty");
    return s->Names.size() >= s->StopAfter ? irStop : irContinue;
  };
  EXPECT_EQ(fDb->sdIterateDictionaries(iterator, false, false, &seen), irContinue);
  EXPECT_EQ(seen.Names, (std::vector<std::string>{"ok", "ok"}));
  seen = TSeen{{}, 1};
  EXPECT_EQ(fDb->sdIterateDictionaries(iterator, false, false, &seen), irStop);
  EXPECT_EQ(seen.Names.size(), 1u);
  EXPECT_TRUE(fDb->GetTablesNeedingPack().empty());
  Free(open);

  // A file that is no table: an error, unless errors are ignored.
  { std::ofstream(fTemp.Path() + "/Broken.zb1") << "not a table"; }
  seen = TSeen{};
  EXPECT_THROW(fDb->sdIterateDictionaries(iterator, false, false, &seen), EzbBaseException);
  seen = TSeen{};
  EXPECT_EQ(fDb->sdIterateDictionaries(iterator, false, true, &seen), irContinue);
  EXPECT_EQ(seen.Names.size(), 2u);
}

TEST_F(ServerDatabaseTest, PathsOptionsInstancesAndGenerations) {
  std::string path;
  EXPECT_EQ(fDb->GetPath(path), 0u);
  EXPECT_EQ(path, fTemp.Key());
  int64_t freeSpace = -1;
  EXPECT_EQ(fDb->GetFreespace(freeSpace), 0u);
  EXPECT_GT(freeSpace, 0);
  TzbServerDatabase* memory = nullptr;
  ASSERT_EQ(OpenPath(memory, "#mem"), 0u);
  EXPECT_EQ(memory->GetFreespace(freeSpace), 11047u);
  Free(memory);

  // The folder's options come before the session's.
  ASSERT_EQ(fSession->OptionSet("Colour", "blue"), 0u);
  std::string value;
  EXPECT_EQ(fDb->OptionGetEffective("Colour", value), 0u);
  EXPECT_EQ(value, "blue");
  ASSERT_EQ(fDb->Folder()->esoOptionSet("Colour", "green"), 0u);
  EXPECT_EQ(fDb->OptionGetEffective("Colour", value), 0u);
  EXPECT_EQ(value, "green");
  TStringList options;
  ASSERT_EQ(fDb->OptionListEffective(options), 0u);
  EXPECT_EQ(options.Values("Colour"), "green");

  void* intf = nullptr;
  EXPECT_EQ(fDb->CreateSelfInstance(TzbServerDatabase::ClassID, nullptr, IzbAbstractDatabase31000::IID, &intf), S_OK);
  EXPECT_EQ(intf, static_cast<IzbAbstractDatabase31000*>(fDb));
  EXPECT_EQ(fDb->CreateSelfInstance(TzbServerDatabase::ClassID, nullptr, IzbTableMapper::IID, &intf), E_NOINTERFACE);
  intf = nullptr;
  EXPECT_EQ(fDb->CreateInstanceFor("<Self>", TzbServerDatabase::ClassID, nullptr, IzbAbstractDatabase31000::IID,
                                   &intf),
            S_OK);
  EXPECT_EQ(intf, static_cast<IzbAbstractDatabase31000*>(fDb));
  EXPECT_EQ(fDb->CreateInstanceFor("<folder>.<Self>", TzbServerDatabase::ClassID, nullptr,
                                   IzbAbstractDatabase31000::IID, &intf),
            E_NOINTERFACE);  // the folder is no database

  const int32_t start = fDb->StructureGeneration();
  EXPECT_EQ(fDb->StructureGeneration(), start);
  fDb->sdStructureChanged(false);
  EXPECT_EQ(fDb->StructureGeneration(), start + 1);
  TzbServerDatabase* second = nullptr;
  ASSERT_EQ(OpenPath(second, fTemp.Path()), 0u);
  const int32_t secondStart = second->StructureGeneration();
  fDb->sdStructureChanged(true);
  EXPECT_EQ(fDb->StructureGeneration(), start + 2);
  EXPECT_EQ(second->StructureGeneration(), secondStart + 1);
  Free(second);
}

class ServerDatabaseThreads : public ServerDatabaseTest {};

// Two sessions open one table exclusively or shared while the other closes
// its cursors: the sharing check sees every cursor under the table's padlock,
// so an exclusive cursor is never in company.
TEST_F(ServerDatabaseThreads, AnExclusiveCursorIsNeverInCompany) {
  TzbServerSession* otherSession = nullptr;
  ASSERT_EQ(OpenSession(otherSession, "bob"), 0u);
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, otherSession), 0u);
  TzbServerTableCursor* keep = nullptr;
  ASSERT_EQ(Open(keep, "Orders", omReadOnly, smShared, otherDb), 0u);
  TzbServerBaseTable* table = keep->Table();
  // Keeps the engine's cleanup from closing the table between two opens.
  table->Root()->sbtLockIsInactive.fetch_add(1);
  Free(keep);

  std::atomic<int> company{0};
  std::atomic<int> exclusiveOpens{0};
  auto run = [&](TzbServerDatabase* aDb, TzbShareMode aShareMode) {
    // The exclusive side goes on until it got the table once: the shared
    // side may hold it for all of the first rounds.
    for (int i = 0; i < 300 || (aShareMode == smExclusive && exclusiveOpens == 0 && i < 100000); ++i) {
      TzbAbstractCursor* cursor = nullptr;
      const uint32_t result = aDb->CursorOpen(cursor, "Orders", "", omReadWrite, aShareMode, 1000, false);
      if (result == 0) {
        if (aShareMode == smExclusive) {
          ++exclusiveOpens;
          TzbPadlockHold hold(table->sbtCursorsPadlock);
          if (table->sbtCursorCount != 1) ++company;
        }
        TzbAbstractServerObject::FreeObject(cursor);
      } else if (result != 10253) {
        ++company;
      }
    }
  };
  std::thread a(run, fDb, smExclusive);
  std::thread b(run, otherDb, smShared);
  a.join();
  b.join();
  EXPECT_EQ(company.load(), 0);
  EXPECT_GT(exclusiveOpens.load(), 0);
  table->Root()->sbtLockIsInactive.fetch_sub(1);
  Free(otherDb);
}

// Which opens and looks take the folder's table list exclusively: only
// those that may open, list or free a table.
TEST_F(ServerDatabaseTest, AnOpenOfAnOpenTableTakesTheTableListOnlyShared) {
  TzbServerFolder* folder = fDb->Folder();
  ASSERT_EQ(Build("Spare"), 0u);
  TzbServerTableCursor* keep = nullptr;
  ASSERT_EQ(Open(keep, "Orders"), 0u);
  const struct {
    const char* Name;
    TzbOpenMode OpenMode;
    TzbShareMode ShareMode;
    uint32_t Result;
    bool Exclusive;  // the exclusive hold is taken
  } cases[] = {
      {"Orders", omReadWrite, smShared, 0, false},
      {"Orders", omReadOnly, smShared, 0, false},
      {"Orders", omWriteOnly, smShared, 0, false},
      // A conflict asks the other cursors to close, which may free tables.
      {"Orders", omReadOnly, smShareRead, zbErr::CannotOpenExclusive, true},
      // May free the cursors the SQL layer keeps.
      {"Orders", omReadWrite, smExclusive, zbErr::CannotOpenExclusive, true},
      // Opened from its files: it enters the folder's list.
      {"Spare", omReadWrite, smShared, 0, true},
      {"Missing", omReadWrite, smShared, zbErr::TableDoesNotExist, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Name << " " << c.OpenMode << " " << c.ShareMode);
    const uint64_t before = folder->sfTablesPadlock.ExclusiveLocks();
    TzbServerTableCursor* cursor = nullptr;
    EXPECT_EQ(Open(cursor, c.Name, c.OpenMode, c.ShareMode), c.Result);
    EXPECT_EQ(folder->sfTablesPadlock.ExclusiveLocks() != before, c.Exclusive);
    if (cursor && c.Name == std::string("Orders")) { EXPECT_EQ(cursor->Table(), keep->Table()); }
    if (cursor) Free(cursor);
  }
  // Whether a root table exists is a look, open or not.
  for (const char* name : {"Orders", "Spare", "Missing"}) {
    SCOPED_TRACE(name);
    const uint64_t before = folder->sfTablesPadlock.ExclusiveLocks();
    bool exists = false;
    EXPECT_EQ(fDb->TableExists(name, "", exists, false), 0u);
    EXPECT_EQ(exists, name != std::string("Missing"));
    EXPECT_EQ(folder->sfTablesPadlock.ExclusiveLocks(), before);
  }
  Free(keep);
}

// A monitor whose hook, run as a cursor is created, looks up and opens
// other tables of the folder, one of them from its files: the hook runs
// with no hold of the table list, however the cursor's open took it.
class TOpeningMonitor : public TzbBaseEngineMonitor {
  ZB_CLASS(TOpeningMonitor, TzbBaseEngineMonitor)

 public:
  void ExtendableObjectCreated(TzbExtendableServerObject* aObject) override {
    auto* cursor = dynamic_cast<TzbServerTableCursor*>(aObject);
    if (!cursor || cursor->Table()->Root()->Name() != "Orders") return;
    auto* db = static_cast<TzbServerDatabase*>(cursor->Database());
    HeldInHook = HeldInHook || db->Folder()->sfTablesPadlock.HeldExclusivelyByThisThread();
    bool exists = false;
    if (db->TableExists("Spare", "", exists, false) != 0 || !exists) ++Failures;
    TzbAbstractCursor* other = nullptr;
    if (db->CursorOpen(other, "Spare", "", omReadWrite, smShared, 1000, false) != 0) ++Failures;
    TzbAbstractServerObject::FreeObject(other);
    ++Hooks;
  }
  int Hooks = 0;
  int Failures = 0;
  bool HeldInHook = false;
};

TEST_F(ServerDatabaseTest, ACursorsCreateHooksRunWithoutTheTableList) {
  ASSERT_EQ(Build("Spare"), 0u);
  TOpeningMonitor monitor;
  monitor.SetServerEngine(fEngine.get());
  monitor.SetActive(true);
  TzbServerTableCursor* keep = nullptr;
  // The second open finds Orders open (the shared way); the first hook
  // opens Spare from its files.
  ASSERT_EQ(Open(keep, "Orders"), 0u);
  TzbServerTableCursor* second = nullptr;
  ASSERT_EQ(Open(second, "Orders", omReadOnly), 0u);
  EXPECT_EQ(monitor.Hooks, 2);
  EXPECT_EQ(monitor.Failures, 0);
  EXPECT_FALSE(monitor.HeldInHook);
  Free(second);
  Free(keep);
  monitor.SetActive(false);
  monitor.SetServerEngine(nullptr);
}

// Eight sessions open cursors on one open table at once, and on a second
// table that another thread drops and builds again while they do: each
// open finds the table whole or not at all.
class CursorOpenThreads : public ServerDatabaseTest {};

TEST_F(CursorOpenThreads, EightSessionsOpenOneTableWhileAnotherIsDroppedAndBuilt) {
  constexpr int kSessions = 8;
  constexpr int kRounds = 60;
  ASSERT_EQ(Build("Spare"), 0u);
  TzbServerTableCursor* keep = nullptr;
  ASSERT_EQ(Open(keep, "Orders"), 0u);
  std::vector<TzbServerDatabase*> dbs;
  for (int i = 0; i < kSessions; ++i) {
    TzbServerSession* session = nullptr;
    ASSERT_EQ(OpenSession(session, "user" + std::to_string(i)), 0u);
    TzbServerDatabase* db = nullptr;
    ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u);
    dbs.push_back(db);
  }
  std::atomic<int> unexpected{0};
  std::atomic<int> running{kSessions};
  std::atomic<int> drops{0};
  auto session = [&](TzbServerDatabase* aDb) {
    // On until the other thread dropped the table a few times: the sessions
    // may hold it for all of the first rounds.
    for (int i = 0; i < kRounds || (drops < 3 && i < 100000); ++i) {
      for (const char* name : {"Orders", "Spare"}) {
        TzbAbstractCursor* cursor = nullptr;
        const uint32_t result = aDb->CursorOpen(cursor, name, "", omReadWrite, smShared, 10000, false);
        if (result == 0) {
          uint32_t count = 1;
          if (cursor->GetRecordCount(count, false) != 0 || count != 0) ++unexpected;
          TzbAbstractServerObject::FreeObject(cursor);
        } else if (result != 10024 || name != std::string("Spare")) {
          ++unexpected;
        }
      }
    }
    --running;
  };
  std::thread dropper([&] {
    TzbDataDictionary dict;
    dict.FieldsDescriptor()->AddField("Name", "", zbtShortString, 20, 0, false);
    while (running > 0) {
      const uint32_t deleted = fDb->Folder()->sfTableDelete("Spare", {}, false);
      if (deleted == 0) {
        ++drops;
        if (fDb->Folder()->sfTableBuild(false, "Spare", "", false, &dict, tsPersistent) != 0) ++unexpected;
      } else if (deleted != 10031) {
        ++unexpected;
      }
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (TzbServerDatabase* db : dbs) threads.emplace_back(session, db);
  for (std::thread& t : threads) t.join();
  dropper.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GE(drops.load(), 3);
  // The one that stayed open is still the same table.
  TzbServerTableCursor* again = nullptr;
  ASSERT_EQ(Open(again, "Orders"), 0u);
  EXPECT_EQ(again->Table(), keep->Table());
  Free(again);
  Free(keep);
  for (TzbServerDatabase* db : dbs) Free(db);
}

}  // namespace

// --- The table list --------------------------------------------------------

namespace {

// Records the order in which the list frees it.
class TOrderedObject : public TObject {
 public:
  TOrderedObject(std::vector<std::string>& aLog, std::string aName) : fLog(aLog), fName(std::move(aName)) {}
  ~TOrderedObject() override { fLog.push_back(fName); }

 private:
  std::vector<std::string>& fLog;
  std::string fName;
};

TEST(TableMapperTest, RefusesDuplicatesAndFreesItsObjectsLastFirst) {
  std::vector<std::string> log;
  {
    TzbIntf<IzbTableMapper> mapper(zbNew<TzbTableMapper>());
    {
      TzbTableListHold hold(mapper.Get());
      hold.List()->AddObject("##B", new TOrderedObject(log, "B"));
      hold.List()->AddObject("##A", new TOrderedObject(log, "A"));
      EXPECT_THROW(hold.List()->AddObject("##a", nullptr), EStringListError);
      EXPECT_EQ(mapper->GetMappings(), hold.List());
    }
    EXPECT_TRUE(mapper->ContainsMapping("##b"));
    EXPECT_FALSE(mapper->ContainsMapping("##C"));
    TzbIntf<IzbTableMapper> second = mapper;  // a task database's reference
    mapper.Reset();
    EXPECT_TRUE(log.empty());
  }
  EXPECT_EQ(log, (std::vector<std::string>{"B", "A"}));
}

}  // namespace
