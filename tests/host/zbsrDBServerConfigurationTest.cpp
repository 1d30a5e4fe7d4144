/*
 * Drives a settings store that keeps server settings as rows of component, name and value in a
 * table of the system database. Tests go in through a component's configuration, which adds
 * "_Value" to a setting's name and falls back to its "_Default" row, or straight through ReadRow
 * and WriteRow with the full row name. Results are checked by the same two ways, through a second
 * opening of the database, and through the log that collects failure lines. The fixture makes the
 * store at its first use, so a test can first close the storage or attach a monitor that refuses
 * changes. Store and monitor must be gone before the base fixture takes the storage down.
 */
#include "host/zbsrDBServerConfiguration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "engine/zbsdSimpleMonitor.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllEventLog.h"
#include "foundation/zbllStateComponent.h"
#include "platform/zbStream.h"
#include "platform/zbUnicode.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/routines/zbsqlPSMDictionaryTables.h"
#include "tests/host/zbsrHostTestLog.h"
#include "tests/host/zbsrSystemStorageTestSupport.h"

namespace {

// A component that only logs: the owner of the store's failure lines.
class TLogOwner : public TzbLoggableComponent {
  ZB_CLASS(TLogOwner, TzbLoggableComponent)

 public:
  // The log is passed as a plain pointer and stays owned by the fixture, so it must live longer
  // than this object.
  explicit TLogOwner(THostTestLog* aLog) : TzbLoggableComponent(nullptr) {
    SetEventLog(aLog);
    SetEventLogEnabled(true);
  }
};

class DBServerConfiguration : public TSystemStorageTest {
 protected:
  // The monitor is switched off before it is freed because its callback reads fVeto through the
  // fixture. The store goes before fOwner, whose plain pointer it was given.
  void TearDown() override {
    // The store's and the monitor's engine objects go before the storage.
    if (fMonitor) fMonitor->SetActive(false);
    fMonitor.reset();
    fStore.reset();
    fOwner.reset();
    TSystemStorageTest::TearDown();
  }

  // Makes the store on the first call and again after fStore.reset(), which is how tests get a
  // fresh one. The check and the creation are not guarded, so threads may share it only once it
  // exists.
  TzbDBServerConfiguration& Store() {
    if (!fStore) fStore = std::make_unique<TzbDBServerConfiguration>("ignored.ini", fOwner.get());
    return *fStore;
  }
  // The caller owns the returned object. Asking for it makes the store too, if there is none yet.
  std::unique_ptr<TzbBaseComponentConfiguration> Component(const std::string& aKey) {
    return Store().GetComponentConfiguration(aKey);
  }
  // The table as another user of the system database sees it.
  TzbIntf<TzbsdCursorWrapper> OpenTable(std::unique_ptr<TzbSystemDatabase>& aDatabase) {
    // The database comes back through the parameter because the cursor depends on it. Callers
    // declare the database first, so that it is destroyed after the cursor.
    aDatabase = OpenSystem();
    return aDatabase->GetTable(zbSystemSettingsTableName);
  }
  // The number of rows in the table.
  uint32_t RowCount() {
    std::unique_ptr<TzbSystemDatabase> db;
    // The temporary cursor is released at the end of this statement, before db goes out of scope.
    return OpenTable(db)->_RecordCount();
  }
  // While fVeto is set, refuses the changes of the cursors and the commits
  // of the transactions opened from now on: record changes after they were
  // done, commits before.
  void VetoChanges() {
    // Opened just to reach the server engine. The monitor stays attached to that engine after this
    // database is released, so call this before the store is first used.
    std::unique_ptr<TzbSystemDatabase> db = OpenSystem();
    fMonitor = std::make_unique<TzbSimpleMonitor>();
    fMonitor->SetAttachTo(natCursor | natTransContext);
    fMonitor->SetServerEngine(db->Session()->ServerEngine());
    fMonitor->SetActive(true);
    fMonitor->OnAction = [this](TzbBaseEngineExtender*, TzbEngineAction aAction, bool aBefore, TzbActionArgs) {
      // The second test picks the moment. For a commit the right side is true, so the exception
      // comes before the commit; for an insert or a modify it is false, so it comes once the
      // change is done and there is something to roll back.
      if (fVeto == aAction && aBefore == (aAction == eaTransactionCommit))
        throw EzbBaseException(static_cast<int64_t>(zbErr::NotApplicable));
    };
  }

  // Must stay above fOwner: members are initialised in order of declaration, and fOwner's
  // initialiser takes this pointer.
  std::unique_ptr<THostTestLog> fLog = std::make_unique<THostTestLog>();
  std::unique_ptr<TLogOwner> fOwner = std::make_unique<TLogOwner>(fLog.get());
  std::unique_ptr<TzbDBServerConfiguration> fStore;
  std::unique_ptr<TzbSimpleMonitor> fMonitor;
  // -1 matches no action and leaves the monitor idle. Tests set an action just around the writes
  // that are to fail.
  std::atomic<int> fVeto{-1};  // a TzbEngineAction
};

// Copies the whole buffer from its start, whatever the stream's position. An empty stream gives an
// empty vector.
std::vector<uint8_t> StreamBytes(TzbMemoryStream& aStream) {
  const auto* data = static_cast<const uint8_t*>(aStream.Memory());
  return std::vector<uint8_t>(data, data + aStream.Size());
}

// Gives an unassigned value a text of its own, so that it cannot pass for a stored empty string in
// a comparison.
std::string Text(const Variant& aValue) { return aValue.IsEmpty() ? "<unassigned>" : VarToStr(aValue); }

TEST_F(DBServerConfiguration, BuildsTheTableOnceWithThreeFieldsAndOneUniqueCaseInsensitiveIndex) {
  // True means that this call made the table, false that it was there already.
  EXPECT_TRUE(Store().EnsureStorage());
  EXPECT_FALSE(Store().EnsureStorage());
  // Another store over the same folder finds the table made.
  TzbDBServerConfiguration second;
  EXPECT_FALSE(second.EnsureStorage());

  std::unique_ptr<TzbSystemDatabase> db;
  TzbIntf<TzbsdCursorWrapper> table = OpenTable(db);
  TzbDataDictionary& dict = *table->Cursor()->_Dictionary();
  const struct {
    const char* Name;
    TzbFieldType Type;
    int32_t Units;
    bool Required;
  } fields[] = {{"Component", zbtWideString, 200, true}, {"Name", zbtWideString, 200, true},
                {"Value", zbtBlobWideMemo, 0, false}};
  TzbFieldsDescriptor& actual = *dict.FieldsDescriptor();
  // Stops the test on a wrong count, since the loop below fetches three descriptors by index.
  ASSERT_EQ(actual.FieldCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    TzbFieldDescriptor& field = *actual.FieldDescriptor(i);
    EXPECT_EQ(field.Name(), fields[i].Name);
    EXPECT_EQ(field.FieldType(), fields[i].Type) << fields[i].Name;
    // Zero units in the table above skip this check; they do not demand a length of zero.
    if (fields[i].Units) {
      EXPECT_EQ(field.Units(), fields[i].Units) << fields[i].Name;
    }
    EXPECT_EQ(field.Required(), fields[i].Required) << fields[i].Name;
  }
  TzbMainIndicesDescriptor& indices = *dict.IndicesDescriptor();
  ASSERT_EQ(indices.IndexCount(), 1);
  EXPECT_EQ(indices.IndexDescriptor(0)->Name(), "defaultindex");
  EXPECT_EQ(indices.IndexDescriptor(0)->Dups(), idNone);
  EXPECT_EQ(indices.DefaultIndex(), 0);

  // A key differing only in case is the same key.
  Component("ServerEngine")->SetValue("MaxRAM", Variant(std::string("64")));
  // This row goes in through the cursor and not the store, so it is the table's own index that has
  // to refuse it. The store wrote "MaxRAM" as "MaxRAM_Value", which equals "maxram_value" once
  // case is ignored.
  table->_Insert();
  table->_SetFieldByName("Component", Variant(zbUtf8ToUtf16("SERVERENGINE")));
  table->_SetFieldByName("Name", Variant(zbUtf8ToUtf16("maxram_value")));
  try {
    table->_Post();
    ADD_FAILURE() << "a second row under the same key in another case was posted";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), zbErr::KeyViolation);
  }
  table->_Cancel();
}

// The whole text has to match, in any case: "tRuE" reads as 1, while "Truely" and " true" come
// back unchanged. An empty stored text is a value as well and does not give way to the default.
TEST_F(DBServerConfiguration, ReadsStoredTextsWithTrueAndFalseAsOneAndZero) {
  const struct {
    std::string Stored, Read;
  } cases[] = {{"True", "1"},   {"FALSE", "0"},   {"tRuE", "1"},  {"false", "0"},    {"Truely", "Truely"},
               {"1", "1"},      {"0", "0"},       {"", ""},       {" true", " true"}, {"Grüße", "Grüße"},
               {"a=b;c", "a=b;c"}};
  auto engine = Component("ServerEngine");
  for (const auto& c : cases) {
    engine->SetValue("Setting", Variant(c.Stored));
    EXPECT_EQ(Text(engine->GetValue("Setting", Variant(std::string("default")))), c.Read) << c.Stored;
  }
  // Non-text values are stored as their text.
  engine->SetValue("Flag", Variant(true));
  // The default is the opposite of what was stored, so falling back to it would show.
  EXPECT_EQ(Text(engine->GetValue("Flag", Variant(false))), "1");
  engine->SetValue("Count", Variant(int32_t{42}));
  // ReadRow takes the row's full name, suffix included, and returns its last argument if there is
  // no such row.
  EXPECT_EQ(Store().ReadRow("ServerEngine", "Count_Value", ""), "42");
}

TEST_F(DBServerConfiguration, FallsBackToTheStoredDefaultRowAndThenToTheCallersDefault) {
  auto events = Component("EventLog");
  // No row: the caller's default, as the caller gave it.
  const Variant missing = events->GetValue("MaxSize", Variant(int32_t{7}));
  // Read as an integer and not through Text, to show that the default keeps its type.
  EXPECT_EQ(missing.AsInteger(), 7);
  EXPECT_EQ(events->GetValue("MaxSize", Variant()).IsEmpty(), true);

  Store().WriteRow("EventLog", "MaxSize_Default", "1000");
  EXPECT_EQ(Text(events->GetValue("MaxSize", Variant(int32_t{7}))), "1000");
  Store().WriteRow("EventLog", "Enabled_Default", "TRUE");
  // Default rows get the same conversion as value rows: "TRUE" reads as 1.
  EXPECT_EQ(Text(events->GetValue("Enabled", Variant(false))), "1");
  // A value row wins over the default row.
  events->SetValue("MaxSize", Variant(std::string("5")));
  EXPECT_EQ(Text(events->GetValue("MaxSize", Variant(int32_t{7}))), "5");
  // The missing-value marker itself reads as missing.
  events->SetValue("FileName", Variant(std::string(zbMissingSettingValue)));
  EXPECT_EQ(Text(events->GetValue("FileName", Variant(std::string("x.log")))), "x.log");
  // No component key: nothing is read or written.
  auto nameless = Component("");
  nameless->SetValue("A", Variant(std::string("1")));
  EXPECT_EQ(Text(nameless->GetValue("A", Variant(std::string("d")))), "d");
  EXPECT_EQ(Store().ReadRow("", "A_Value", "none"), "none");
}

// A component whose settings are declared before any value is stored loads
// its Booleans, integers and passwords: a declared default without text
// leaves the component's own value. What it then saves loads back. Both
// stores hold the same entries: the INI store's declaration keys, here as
// default rows.
TEST_F(DBServerConfiguration, DeclaredSettingsLoadBeforeAndAfterTheirValuesAreSaved) {
  TTempFolder folder{"zbsrDeclared"};
  TzbINIServerConfiguration ini(folder.Path() + "/settings.ini");
  const struct {
    const char* Title;
    TzbBaseServerConfiguration* Store;
  } stores[] = {{"INI file", &ini}, {"system storage", &Store()}};
  for (const auto& s : stores) {
    SCOPED_TRACE(s.Title);
    // Both stores are told of the settings, but the default rows of the system storage are written
    // here by hand, one "_Default" row for each setting.
    auto declare = [&](TzbComponent& aComponent, const std::string& aKey) {
      TzbSettings settings;
      aComponent.GetConfigSettings(settings);
      s.Store->EnsureComponentConfiguration(aKey, settings);
      if (s.Store != &ini)
        for (int i = 0; i < settings.Count(); ++i)
          Store().WriteRow(aKey, settings.Setting(i).Name() + "_Default", VarToStr(settings.Setting(i).DefaultValue()));
    };
    // Catches what loading raises and reports it under the component's key, so that the checks
    // after it still run.
    auto load = [&](TzbComponent& aComponent, const std::string& aKey) {
      try {
        aComponent.LoadConfig(*s.Store->GetComponentConfiguration(aKey));
      } catch (const std::exception& e) {
        ADD_FAILURE() << aKey << ": " << e.what();
      }
    };

    // The logging flag, table name and size set here are marks: if loading a declaration without a
    // default reset them, the checks below would fail. The password is left alone and has to come
    // from its declared default.
    TzbSqlEngine sql;
    sql.SetStmtLogging(true);
    sql.SetStmtLogTableName("Statements");
    TzbEventLog log(nullptr);
    log.SetMaxSize(123);
    declare(sql, "SqlEngine");
    declare(log, "EventLog");
    load(sql, "SqlEngine");
    load(log, "EventLog");
    EXPECT_TRUE(sql.StmtLogging());                          // Boolean, declared without a default
    EXPECT_EQ(sql.StmtLogTableName(), "Statements");         // text, likewise
    EXPECT_EQ(sql.SqlSystemPassword(), zbDefaultSqlSystemPassword);  // password, its declared default
    EXPECT_EQ(log.MaxSize(), 123);                           // integer, declared without a default

    // Saving from new objects keeps the marks above out of what is stored. The readers are new as
    // well, so a changed value can reach them through the store alone.
    TzbSqlEngine saver;
    saver.SetStmtLogging(true);
    saver.SetSqlSystemPassword("site-key-77");
    TzbEventLog savedLog(nullptr);
    savedLog.SetMaxSize(4096);
    saver.SaveConfig(*s.Store->GetComponentConfiguration("SqlEngine"));
    savedLog.SaveConfig(*s.Store->GetComponentConfiguration("EventLog"));
    TzbSqlEngine reader;
    TzbEventLog readLog(nullptr);
    load(reader, "SqlEngine");
    load(readLog, "EventLog");
    EXPECT_TRUE(reader.StmtLogging());
    // No table name was set on saver or reader, so this is the engine's own one. "Statements"
    // belonged to sql, which is never saved.
    EXPECT_EQ(reader.StmtLogTableName(), "QueryLog");
    EXPECT_EQ(reader.SqlSystemPassword(), "site-key-77");
    EXPECT_EQ(readLog.MaxSize(), 4096);
  }
}

// The write in capitals finds the row of the first write and replaces its key texts along with its
// value, so there is still one row and it carries the newest spelling.
TEST_F(DBServerConfiguration, KeysDifferingInCaseNameOneRowAndTheLastSpellingIsKept) {
  Component("TCPIPv4Transport")->SetValue("RespondToBroadCasts", Variant(std::string("True")));
  EXPECT_EQ(Text(Component("tcpipv4transport")->GetValue("RespondToBroadcasts", Variant(false))), "1");
  Component("TCPIPV4TRANSPORT")->SetValue("RespondToBroadcasts", Variant(std::string("False")));
  EXPECT_EQ(RowCount(), 1u);
  // The default is true, so "0" can come from the stored "False" alone.
  EXPECT_EQ(Text(Component("TCPIPv4Transport")->GetValue("RespondToBroadCasts", Variant(true))), "0");
  std::unique_ptr<TzbSystemDatabase> db;
  TzbIntf<TzbsdCursorWrapper> table = OpenTable(db);
  // The spelling has to be read from the table, as the store finds the row under any case. With a
  // single row no search is needed.
  EXPECT_EQ(zbUtf16ToUtf8(table->_GetFieldByName("Component").AsWideString()), "TCPIPV4TRANSPORT");
  EXPECT_EQ(zbUtf16ToUtf8(table->_GetFieldByName("Name").AsWideString()), "RespondToBroadcasts_Value");
}

// Each byte becomes two digits with leading zeros kept, so 00 FF 10 is stored as "00FF10". An
// empty stream is stored as an empty text, not as an absent row.
TEST_F(DBServerConfiguration, StoresStreamsAsUpperCaseHexadecimalAndReadsThemBack) {
  auto transport = Component("SecuredTransport");
  const struct {
    std::vector<uint8_t> Bytes;
    std::string Stored;
  } cases[] = {{{0x01, 0xAB}, "01AB"}, {{}, ""}, {{0x00, 0xFF, 0x10}, "00FF10"}};
  for (const auto& c : cases) {
    TzbMemoryStream in;
    // Skipped for no bytes, as data() of an empty vector may be null.
    if (!c.Bytes.empty()) in.WriteBuffer(c.Bytes.data(), static_cast<int32_t>(c.Bytes.size()));
    transport->SetValueStream("Key", in);
    EXPECT_EQ(Store().ReadRow("SecuredTransport", "Key_Value", "<none>"), c.Stored);
    TzbMemoryStream out;
    // Five old bytes show that reading replaces the content: for the empty case the size has to
    // drop from 5 to 0.
    out.WriteBuffer("stale", 5);
    transport->GetValueStream("Key", out);
    ASSERT_EQ(out.Size(), static_cast<int32_t>(c.Bytes.size())) << c.Stored;
    EXPECT_EQ(StreamBytes(out), c.Bytes) << c.Stored;
  }
  // Lower-case digits read too; other text raises and leaves the stream.
  Store().WriteRow("SecuredTransport", "Key_Value", "01ab");
  TzbMemoryStream out;
  transport->GetValueStream("Key", out);
  EXPECT_EQ(StreamBytes(out), (std::vector<uint8_t>{0x01, 0xAB}));
  // Two ways to be wrong: "0G" has an even length but a character that is no digit, "ABC" has good
  // digits but an odd count.
  for (const char* bad : {"0G", "ABC"}) {
    Store().WriteRow("SecuredTransport", "Key_Value", bad);
    TzbMemoryStream kept;
    kept.WriteBuffer("xy", 2);
    try {
      transport->GetValueStream("Key", kept);
      ADD_FAILURE() << bad << " was read as bytes";
    } catch (const EzbBaseException& e) {
      EXPECT_EQ(e.GetErrorCode(), zbErr::InvalidParameter);
      EXPECT_NE(std::string(e.what()).find("Key"), std::string::npos) << e.what();
    }
    // The two bytes are still there, so the text has to be decoded in full before the stream is
    // touched.
    EXPECT_EQ(kept.Size(), 2) << bad;
  }
}

// Empty is a value, not an absent setting. The texts go from 19 characters to none to 5, so
// leftovers of a longer one would show.
TEST_F(DBServerConfiguration, AnEmptyValueAfterAStoredOneReadsEmpty) {
  auto log = Component("EventLog");
  log->SetValue("FileName", Variant(std::string("/var/log/server.log")));
  log->SetValue("FileName", Variant(std::string()));
  EXPECT_EQ(Text(log->GetValue("FileName", Variant(std::string("default")))), "");
  log->SetValue("FileName", Variant(std::string("short")));
  EXPECT_EQ(Text(log->GetValue("FileName", Variant(std::string("default")))), "short");
}

TEST_F(DBServerConfiguration, ValuesAreInTheTableAsSoonAsTheyAreSet) {
  Component("ServerEngine")->SetValue("ServerName", Variant(std::string("Main")));
  // The store goes first, then the storage is closed, so that the value can come back from the
  // files alone.
  fStore.reset();
  // A new store, on a new private engine, reads what the first one wrote.
  zbCloseSystemStorage();
  ASSERT_TRUE(zbSetSystemDatabaseFolder(SystemFolder()));
  // False: the table was found on disk and not made anew.
  EXPECT_FALSE(Store().EnsureStorage());
  EXPECT_EQ(Text(Component("ServerEngine")->GetValue("ServerName", Variant(std::string()))), "Main");
}

TEST_F(DBServerConfiguration, AKeyLongerThanTheFieldsNamesNoRowAndIsNotStored) {
  auto component = Component("C");
  // 194 characters plus the 6 of "_Value" make 200, the longest name that is stored.
  const std::string fits(200 - 6, 'k');  // with "_Value", exactly the field's length
  component->SetValue(fits, Variant(std::string("fits")));
  EXPECT_EQ(Text(component->GetValue(fits, Variant(std::string("d")))), "fits");
  // A longer name cut to the field would be the row of its first 200
  // characters.
  const std::string longer = fits + "xx";
  // The longer name has 196 characters, 202 with the suffix. Its first 200 end in "xx_Val", and a
  // row is planted under exactly that name to catch a key that was cut.
  const std::string cut = (longer + "_Value").substr(0, 200);
  Store().WriteRow("C", cut, "prefix");
  EXPECT_EQ(Text(component->GetValue(longer, Variant(std::string("d")))), "d");
  component->SetValue(longer, Variant(std::string("other")));
  EXPECT_EQ(Store().ReadRow("C", cut, "none"), "prefix");
  // The limit holds for the component key too, here one character over.
  EXPECT_EQ(Store().ReadRow(std::string(201, 'c'), "A_Value", "none"), "none");
  // The row that fits and the planted one; the refused write added none.
  EXPECT_EQ(RowCount(), 2u);
  const std::vector<std::string> errors = fLog->Texts(lpError);
  // Just the refused write is logged. The two reads with keys that are too long fall back to their
  // defaults without a line.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(longer + "_Value"), std::string::npos) << errors[0];
  // The line names the setting in full but must not show the value that was lost.
  EXPECT_EQ(errors[0].find("other"), std::string::npos) << errors[0];
}

TEST_F(DBServerConfiguration, AFailedWriteIsRolledBackAndLoggedWithoutItsValue) {
  // Has to come before the store opens its cursor, or the monitor would not see that cursor's
  // changes.
  VetoChanges();
  auto component = Component("SecuredTransport");
  component->SetValue("Key", Variant(std::string("old secret")));
  // A refused insert of a new row, a refused modify of the stored one, and
  // commits refused after either was done.
  const struct {
    TzbEngineAction Refused;
    // Which writes to try while the action is refused: Insert sets a setting that has no row yet,
    // Modify one that has.
    bool Insert, Modify;
  } cases[] = {{eaRecordInsert, true, false}, {eaRecordModify, false, true}, {eaTransactionCommit, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Refused));
    fVeto = c.Refused;
    if (c.Insert) component->SetValue("TunnelPassword", Variant(std::string("new secret")));
    if (c.Modify) component->SetValue("Key", Variant(std::string("new secret")));
    // Lifted before the checks, so that they run undisturbed and see what the table really kept.
    fVeto = -1;
    EXPECT_EQ(Text(component->GetValue("TunnelPassword", Variant(std::string("none")))), "none");
    EXPECT_EQ(Text(component->GetValue("Key", Variant(std::string("none")))), "old secret");
    // Still the one row written before the loop, so a refused insert leaves nothing behind.
    EXPECT_EQ(RowCount(), 1u);
  }
  const std::vector<std::string> errors = fLog->Texts(lpError);
  // One line for the refused insert, one for the refused modify and two for the refused commits: 1
  // + 1 + 2 = 4. The lines are indexed below, hence the assertion.
  ASSERT_EQ(errors.size(), 4u);
  // Who must know that a value was not kept asks the store's errors.
  EXPECT_EQ(Store().Errors().ToVector(), errors);
  EXPECT_NE(errors[0].find("TunnelPassword_Value"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("Key_Value"), std::string::npos) << errors[1];
  for (const std::string& line : errors) {
    EXPECT_NE(line.find("SecuredTransport"), std::string::npos) << line;
    // Every value written so far contains this word, so one search covers them all.
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
  // The store works on after a failure.
  component->SetValue("Key", Variant(std::string("third")));
  // Shows that the failed transactions were closed and do not block the next write.
  EXPECT_EQ(Text(component->GetValue("Key", Variant(std::string("none")))), "third");
}

TEST_F(DBServerConfiguration, ManyRowsGoInTogetherOrNotAtAll) {
  VetoChanges();  // idle until fVeto is set
  auto component = Component("SecuredTransport");
  // One character over the limit, so that the middle row of the batch is the one that cannot be
  // stored.
  const std::string tooLong(zbSystemSettingsKeyLength + 1, 'k');
  // A row that cannot be stored is left out and logged; the others go in.
  Store().WriteRows({{"SecuredTransport", "Key_Value", "first secret"},
                     {"SecuredTransport", tooLong, "lost secret"},
                     {"SecuredTransport", "Port_Value", "17000"}});
  EXPECT_EQ(Text(component->GetValue("Key", Variant(std::string("none")))), "first secret");
  EXPECT_EQ(Text(component->GetValue("Port", Variant(std::string("none")))), "17000");
  // Two of the three rows went in; the row after the bad one was not lost with it.
  EXPECT_EQ(RowCount(), 2u);
  ASSERT_EQ(fLog->Texts(lpError).size(), 1u);

  // A refused commit leaves every row as it was.
  fVeto = eaTransactionCommit;
  // This batch would change one stored row and add another. With the commit refused, both have to
  // be undone.
  Store().WriteRows({{"SecuredTransport", "Key_Value", "second secret"},
                     {"SecuredTransport", "Mode_Value", "listen"}});
  fVeto = -1;
  EXPECT_EQ(Text(component->GetValue("Key", Variant(std::string("none")))), "first secret");
  EXPECT_EQ(RowCount(), 2u);
  EXPECT_FALSE(Store().IsEmpty());
  const std::vector<std::string> errors = fLog->Texts(lpError);
  // The first batch left one line, so more than one shows that the refused commit was logged too.
  // How many lines it adds is left open.
  EXPECT_GT(errors.size(), 1u);
  for (const std::string& line : errors) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// The built-in keys live in a table of their own: a server whose settings
// were never saved still has none.
TEST_F(DBServerConfiguration, AStoreOnAnotherTableKeepsItsRowsApart) {
  // No file name and no owner: the third argument alone decides which table this store uses.
  TzbDBServerConfiguration keys({}, nullptr, zbSystemKeysTableName);
  keys.GetComponentConfiguration("BlowfishRC4EncryptionEngine")->SetValue("UserBuiltInKey", Variant(std::string("k")));
  EXPECT_FALSE(keys.IsEmpty());
  EXPECT_TRUE(Store().IsEmpty());
  EXPECT_EQ(Text(Component("BlowfishRC4EncryptionEngine")->GetValue("UserBuiltInKey", Variant(std::string("none")))),
            "none");
  // A second store on the same table, made while the first is still there, finds its row.
  TzbDBServerConfiguration again({}, nullptr, zbSystemKeysTableName);
  EXPECT_EQ(Text(again.GetComponentConfiguration("BlowfishRC4EncryptionEngine")
                     ->GetValue("UserBuiltInKey", Variant(std::string("none")))),
            "k");
}

TEST_F(DBServerConfiguration, WithoutASystemDatabaseReadsAndWritesRaise) {
  // Closed before the store is made. Asking for a component's configuration does not raise yet;
  // the error comes when a setting is read or written.
  zbCloseSystemStorage();  // no folder set
  auto engine = Component("ServerEngine");
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"EnsureStorage", [&] { Store().EnsureStorage(); }},
      {"GetValue", [&] { engine->GetValue("Options1", Variant(std::string())); }},
      {"SetValue", [&] { engine->SetValue("Options1", Variant(std::string("seoIsSecure"))); }},
  };
  // Each call has its own try, so one that does not raise is reported by name and the others are
  // still run.
  for (const auto& [name, call] : calls) {
    try {
      call();
      ADD_FAILURE() << name << " did not raise";
    } catch (const EzbBaseException& e) {
      EXPECT_NE(std::string(e.what()).find("no system database folder"), std::string::npos) << e.what();
    }
  }
}

TEST_F(DBServerConfiguration, ATableThatCannotBeOpenedRaisesAtEveryUseAndTheStoreStaysClosed) {
  Store().EnsureStorage();
  // The store and the storage are let go before the file is overwritten, so that the next read has
  // to open the table again from disk.
  fStore.reset();
  zbCloseSystemStorage();
  // The table's file replaced by something that is no table.
  bool replaced = false;
  for (const auto& entry : std::filesystem::directory_iterator(SystemFolder())) {
    // rfind with position 0 tests for a prefix: every file whose name starts with the table's name
    // is overwritten, whatever its extension.
    if (entry.path().filename().string().rfind(zbSystemSettingsTableName, 0) != 0) continue;
    std::ofstream(entry.path(), std::ios::trunc) << "not a table";
    replaced = true;
  }
  // Without a replaced file the reads below would meet a good table and prove nothing.
  ASSERT_TRUE(replaced);
  ASSERT_TRUE(zbSetSystemDatabaseFolder(SystemFolder()));
  auto engine = Component("ServerEngine");
  // The second round shows that a failed opening leaves no half-open table behind: the same read
  // raises again, naming the table.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      engine->GetValue("OptionsCount", Variant(int32_t{0}));
      ADD_FAILURE() << "a broken table was read";
    } catch (const EzbBaseException& e) {
      EXPECT_NE(std::string(e.what()).find(zbSystemSettingsTableName), std::string::npos) << e.what();
    }
  }
}

using DBServerConfigurationThreads = DBServerConfiguration;

// Each thread writes to a component of its own, so a value from the other thread, or a lost one,
// means that two operations got mixed.
TEST_F(DBServerConfigurationThreads, ShareTheStoreOneOperationAtATime) {
  constexpr int kRounds = 40;
  Store();  // made before the threads share it
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([this, t] {
      auto component = Component("Component" + std::to_string(t));
      for (int i = 0; i < kRounds; ++i) {
        component->SetValue("Round", Variant(std::to_string(i)));
        // A wrong read ends the thread without a report, but not unnoticed: the setting of that
        // round is never written, so the checks after the join fail. Stopping in round 39, for
        // example, leaves out "Setting39".
        if (VarToStr(component->GetValue("Round", Variant(std::string()))) != std::to_string(i)) return;
        component->SetValue("Setting" + std::to_string(i), Variant(std::to_string(t)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 2; ++t) {
    auto component = Component("Component" + std::to_string(t));
    // The last round writes 39, as counting starts at 0.
    EXPECT_EQ(Text(component->GetValue("Round", Variant())), std::to_string(kRounds - 1));
    for (int i = 0; i < kRounds; ++i)
      EXPECT_EQ(Text(component->GetValue("Setting" + std::to_string(i), Variant())), std::to_string(t));
  }
  // A failed write is logged and not raised, so the empty log speaks for all 160 writes: 2
  // threads, 40 rounds, 2 writes a round.
  EXPECT_TRUE(fLog->Texts(lpError).empty());
}

}  // namespace
