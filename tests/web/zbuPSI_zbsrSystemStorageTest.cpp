// The dictionary and system storage as ".zbscript" pages see them: pages
// that read, build and write table descriptions and that read and change a
// table of the system database through the cursor wrapper.

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "engine/zbsdServerEngine.h"
#include "foundation/zbllException.h"
#include "host/zbsrDBServerConfiguration.h"
#include "host/zbsrSystemStorage.h"
#include "platform/zbStream.h"
#include "tests/web/zbwsTestSupport.h"
#include "bindings/zbuPSI_zbsdDataDictionary.h"
#include "web/zbwsWebScriptProcessor.h"

namespace {

// Binary mode keeps the bytes as stored, because the dictionary test compares two written files
// byte for byte. A path that can't be opened yields an empty string, not an exception.
std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A dictionary with two fields, a BLOB descriptor and one index, as native
// code builds it.
void BuildDictionary(TzbDataDictionary& aDict) {
  TzbFieldsDescriptor* fields = aDict.FieldsDescriptor();
  // Fields are numbered in the order they are added: ID becomes 0 and Name becomes 1. The index
  // below and the pages that look fields up by number depend on this order.
  fields->AddField("ID", "the key", zbtInt32, 0, 0, true);
  fields->AddField("Name", "", zbtWideString, 20, 0, false);
  aDict.AddBlobDescriptor();
  TzbIndexDescriptor* index = aDict.EnsureIndicesDescriptor()->AddIndex("ByName", 0, idNone, "", nullptr, nullptr);
  // The cast is unchecked and relies on AddIndex having made a composite key here. Adding field 1
  // makes Name the key, which is why a page that follows KeyFields[0].Field of "ByName" arrives at
  // Name.
  static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor())->Add(1);
}

void WriteDictionary(TzbDataDictionary& aDict, const std::string& aPath) {
  // The stream lives until the function returns, so the file is closed by then and callers can
  // open it for reading at once. The version passed below is the one a page passes in its own
  // WriteToStream call, which keeps the two outputs comparable.
  TFileStream out(aPath, fmCreate);
  aDict.WriteToStream(out, zbVersionNumber);
}

// Pages served by the ".zbscript" processor over a system database in a
// scratch folder that holds the table "T" (ID, Name) with three rows.
class SystemStoragePages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The system storage is reached through free functions rather than through the fixture, so its
    // state is not tied to one test object. Closing it before the folder is set makes this test
    // start on its own scratch folder.
    zbCloseSystemStorage();
    ASSERT_TRUE(zbSetSystemDatabaseFolder(Scratch.Root + "/$SYSTEM"));
    Server.SetBaseDir(Scratch.DocRoot);
    std::unique_ptr<TzbSystemDatabase> db;
    ASSERT_TRUE(zbOpenSystemDatabase(db));
    TzbDataDictionary dict;
    dict.FieldsDescriptor()->AddField("ID", "", zbtInt32, 0, 0, false);
    dict.FieldsDescriptor()->AddField("Name", "", zbtWideString, 20, 0, false);
    // The table has to exist before GetTable can open it below. This database object and its
    // wrapper are gone when SetUp returns; the pages and the helpers open their own.
    db->EnsureTable("T", dict);
    TzbIntf<TzbsdCursorWrapper> t = db->GetTable("T");
    for (int i = 1; i <= 3; ++i) {
      // A row is built between _Insert and _Post, and _Post is what stores it. With i = 2 the
      // stored row is (2, "n2"), so the tests start from n1, n2, n3.
      t->_Insert();
      t->_SetFieldByName("ID", Variant(i));
      t->_SetFieldByName("Name", Variant(std::string("n") + std::to_string(i)));
      t->_Post();
    }
  }
  // GoogleTest runs this even when an ASSERT in SetUp has failed. It closes the storage before the
  // fixture's members, the scratch folder among them, are destroyed.
  void TearDown() override { zbCloseSystemStorage(); }

  // The page's output, or "500:" and the error page.
  std::string Page(const std::string& aBody) {
    // The body is put between script marks and replaces the page of the previous call, so a test
    // can run many bodies in turn under one name. The request then goes through the server as a
    // normal GET.
    Scratch.Write("p.zbscript", "<%\n" + aBody + "\n%>");
    TFakeAdapter adapter;
    Server.ServeRequests(adapter, "GET /p.zbscript HTTP/1.1\r\n\r\n");
    TReply reply(adapter.Sent);
    // An error page's text follows the status, so callers that only expect a failure compare the
    // first four characters with "500:".
    if (reply.Status != 200) return std::to_string(reply.Status) + ":" + reply.Body;
    // The text without its byte-order mark and line ends.
    std::string text = reply.Body.rfind("\xEF\xBB\xBF", 0) == 0 ? reply.Body.substr(3) : reply.Body;
    // Line ends are dropped throughout, not just at the end, so an expected text must contain
    // none: a page that sends "n1\r\nn2" comes back as "n1n2".
    std::erase(text, '\r');
    std::erase(text, '\n');
    return text;
  }

  std::vector<std::string> Names() {
    // A database object opened afresh is used on each call, so the result shows what has been
    // stored, not what an earlier wrapper still holds in an unposted edit. Names come in the order
    // the cursor delivers them.
    std::unique_ptr<TzbSystemDatabase> db;
    EXPECT_TRUE(zbOpenSystemDatabase(db));
    std::vector<std::string> out;
    TzbIntf<TzbsdCursorWrapper> t = db->GetTable("T");
    for (; !t->_Eof(); t->_Next()) out.push_back(t->_GetFieldByName("Name").AsString());
    return out;
  }

  // The message native code gets for aAction on the table's wrapper.
  std::string NativeError(void (*aAction)(TzbsdCursorWrapper&)) {
    std::unique_ptr<TzbSystemDatabase> db;
    EXPECT_TRUE(zbOpenSystemDatabase(db));
    TzbIntf<TzbsdCursorWrapper> t = db->GetTable("T");
    try {
      // Only the library's Exception is turned into text; another type would leave this helper and
      // fail the test. Without an exception the result is "no error", which no page in these tests
      // prints, so a missing refusal shows up as a mismatch.
      aAction(*t.Get());
    } catch (const Exception& e) {
      return e.Message();
    }
    return "no error";
  }

  // Declared before the server and therefore destroyed after it, so the scratch object outlives
  // the server that works in its folders.
  TScratch Scratch;
  TTestWebServer Server;
};

TEST_F(SystemStoragePages, TheWrapperWalksReadsAndChangesTheTable) {
  struct TCase {
    const char* Body;
    std::string Out;
  };
  // The expected error texts are taken from native code at run time, so the page must show the
  // very message a native caller gets, without the wording being repeated here.
  const std::string unknown = NativeError([](TzbsdCursorWrapper& w) { w._GetFieldByName("Nope"); });
  const std::string browse = NativeError([](TzbsdCursorWrapper& w) { w._Post(); });
  // Pins part of the wording, because comparing page and native text alone would not show that the
  // refusal is about the missing edit mode.
  EXPECT_NE(browse.find("Not in Insert or Edit mode"), std::string::npos) << browse;
  // The first body prints "n1 n2 n3 ", then 1 for Eof and, after First, 1 for Bof, then the names,
  // 2 fields and 3 records. In the Edit body the new name is readable before Post, and Cancel
  // brings "n1" back. In the body with V, W has moved to the third row, yet V reads "n1": creating
  // a wrapper on a cursor puts it back on the first record.
  const TCase cases[] = {
      {"var W: TzbsdCursorWrapper; begin W := SystemDB.GetTable('T');\n"
       "while not W.Eof do begin Output.Write(W.FieldByName['Name'] + ' '); W.Next; end;\n"
       "Output.Write(IntToStr(Ord(W.Eof))); W.First; Output.Write(IntToStr(Ord(W.Bof)));\n"
       "Output.Write(' ' + W.FieldName[0] + ',' + W.FieldName[1] + ' ' + IntToStr(W.FieldCount) + ' ' +\n"
       "  IntToStr(W.RecordCount)); W.Free; end.",
       "n1 n2 n3 11 ID,Name 2 3"},
      {"var W: TzbsdCursorWrapper; begin W := SystemDB.GetTable('T');\n"
       "try W.Post; except on E: Exception do Output.Write(E.Message); end; end.",
       browse},
      {"var W: TzbsdCursorWrapper; begin W := SystemDB.GetTable('T');\n"
       "try Output.Write(W.FieldByName['Nope']); except on E: Exception do Output.Write(E.Message); end; end.",
       unknown},
      {"var W: TzbsdCursorWrapper; begin W := SystemDB.GetTable('T');\n"
       "W.Edit; W.FieldByName['Name'] := 'changed'; Output.Write(W.FieldByName['Name'] + ' ');\n"
       "W.Cancel; Output.Write(W.FieldByName['Name']); end.",
       "changed n1"},
      {"var W, V: TzbsdCursorWrapper; begin W := SystemDB.GetTable('T'); W.Next; W.Next;\n"
       "W.OwnCursor := False; V := TzbsdCursorWrapper.Create(W.Cursor, 'T', True);\n"
       "Output.Write(V.FieldByName['Name'] + ' ' + IntToStr(Ord(V.OwnCursor))); end.",
       "n1 1"},
      {"begin Output.Write(IntToStr(Ord(SystemDB.TableExists('T'))) + IntToStr(Ord(SystemDB.TableExists('U'))));\n"
       "SystemDB.Open; SystemDB.GetTable('T').cwCheck(0); end.",
       "10"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Body);
    EXPECT_EQ(Page(c.Body), c.Out);
  }
  // The Edit body cancelled its change and the others stored nothing, so the three rows must be as
  // SetUp left them.
  EXPECT_EQ(Names(), (std::vector<std::string>{"n1", "n2", "n3"}));
}

TEST_F(SystemStoragePages, AnEditIsStoredByPostAndAPageThatRaisesBeforePostLeavesNoRecord) {
  EXPECT_EQ(Page("var W: TzbsdCursorWrapper; begin W := SystemDB.GetTable('T'); W.Next;\n"
                 "W.Edit; W.FieldByName['Name'] := 'two'; W.Post; Output.Write(W.FieldByName['Name']); end."),
            "two");
  // Raise leaves the script before W.Post is reached, so the inserted record with ID 9 is still
  // pending when the page ends. It must be dropped, not stored by the clean-up.
  const std::string failed = Page("var W: TzbsdCursorWrapper; begin W := SystemDB.GetTable('T');\n"
                                  "W.Insert; W.FieldByName['ID'] := 9; W.FieldByName['Name'] := 'ghost';\n"
                                  "Raise(1, 'stop'); W.Post; end.");
  EXPECT_EQ(failed.substr(0, 4), "500:");
  // Checks both halves at once: "two" shows that the first page's Post outlasted that page, and
  // the absence of "ghost" shows that the second page's insert did not.
  EXPECT_EQ(Names(), (std::vector<std::string>{"n1", "two", "n3"}));
}

TEST_F(SystemStoragePages, APageOpensAndClosesASystemDatabaseOfItsOwn) {
  // A folder apart from the fixture's, with no table T in it. The 0 printed for TableExists('T')
  // therefore shows that the page looks into its own database and not into the host's.
  const std::string folder = Scratch.Root + "/own";
  EXPECT_EQ(Page("var D: TzbSystemDatabase; begin D := TzbSystemDatabase.Create('" + folder +
                 "'); D.Open;\nOutput.Write(D.Path + ' ' + IntToStr(Ord(D.TableExists('T')))); D.Close; D.Free; end."),
            folder + " 0");
  // The page's own SystemDB is the host's to free.
  EXPECT_EQ(Page("begin SystemDB.Free; end.").substr(0, 4), "500:");
}

TEST_F(SystemStoragePages, TwoPagesOnTwoThreadsEachChangeTheTableThroughTheirOwnWrapper) {
  // Both threads call the one shared server, while the adapter is local to each request, so
  // replies can't mix. Five requests per name give ten inserts.
  auto run = [this](const std::string& aName) {
    for (int i = 0; i < 5; ++i) {
      TFakeAdapter adapter;
      const std::string page = aName + ".zbscript";
      Server.ServeRequests(adapter, "GET /" + page + " HTTP/1.1\r\n\r\n");
      EXPECT_EQ(TReply(adapter.Sent).Status, 200) << adapter.Sent;
    }
  };
  // Both pages are written before the second thread starts, so no file is being written while the
  // server reads it. The pages differ only in the name they insert; the repeated ID 100 is
  // accepted because the table has no index on it.
  for (const char* name : {"a", "b"})
    Scratch.Write(std::string(name) + ".zbscript",
                  std::string("<%\nvar W: TzbsdCursorWrapper; begin W := SystemDB.GetTable('T');\n"
                              "W.Insert; W.FieldByName['ID'] := 100; W.FieldByName['Name'] := '") +
                      name + "'; W.Post; end.\n%>");
  std::thread other(run, "a");
  run("b");
  // The join comes before the count, so the inserts of both threads are finished when the names
  // are read.
  other.join();
  std::vector<std::string> names = Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "a"), 5);
  EXPECT_EQ(std::count(names.begin(), names.end(), "b"), 5);
}

// The private engine's open cursors, as native code counts them.
int32_t OpenCursors() {
  // Opens a database object only to reach the engine and opens no table, so the call adds no
  // cursor of its own. The count covers the whole engine, so callers compare it with an earlier
  // count rather than with a fixed number.
  std::unique_ptr<TzbSystemDatabase> db;
  EXPECT_TRUE(zbOpenSystemDatabase(db));
  return db->Session()->ServerEngine()->CursorCount();
}

TEST_F(SystemStoragePages, OwnCursorDecidesWhichWrapperClosesTheSharedCursor) {
  const int32_t before = OpenCursors();
  struct TCase {
    const char* First;   // OwnCursor of the wrapper GetTable gave
    const char* Second;  // OwnCursor of the wrapper made on its cursor
  };
  // The owner is in turn W, V and neither. In the last case no wrapper closes the cursor, and it
  // goes with the page's database.
  const TCase cases[] = {{"True", "False"}, {"False", "True"}, {"False", "False"}};
  // The page prints "n1n2": V.Next moves the shared cursor, but W still shows the record it had
  // read. The difference of 1 shows that two wrappers use a single cursor. After W.Free, V still
  // reads "n2", even where W was the owner; after V.Free a read raises, which prints " gone".
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.First) + " " + c.Second);
    // Both wrappers read through the one cursor to the end of the run,
    // whichever the page freed first.
    EXPECT_EQ(Page(std::string("var W, V: TzbsdCursorWrapper; E: TzbBaseServerEngine; n: Integer;\n"
                               "begin E := SystemDB.Database.Session.ServerEngine; n := E.CursorCount;\n"
                               "W := SystemDB.GetTable('T'); W.OwnCursor := ") +
                   c.First + ";\nV := TzbsdCursorWrapper.Create(W.Cursor, 'T', True); V.OwnCursor := " + c.Second +
                   ";\nV.Next; Output.Write(W.FieldByName['Name'] + V.FieldByName['Name'] + ' ' +\n"
                   "IntToStr(E.CursorCount - n) + IntToStr(Ord(V.OwnCursor)));\n"
                   "W.Free; Output.Write(' ' + V.FieldByName['Name']); V.Free;\n"
                   "try Output.Write(V.FieldByName['Name']); except on X: Exception do Output.Write(' gone'); end; end."),
              std::string("n1n2 1") + (c.Second[0] == 'T' ? "1" : "0") + " n2 gone");
    // The cursor was closed exactly once: by its owner, else with the
    // page's database.
    EXPECT_EQ(OpenCursors(), before);
    EXPECT_EQ(Names(), (std::vector<std::string>{"n1", "n2", "n3"}));
  }
}

TEST_F(SystemStoragePages, APageListsTheSettingsTableAsTheStoreKeepsIt) {
  // The rows are given in component order, the order in which the listing is expected. One value
  // has a two-byte UTF-8 character, which must come through the BLOB and the page unchanged;
  // another contains the ";" that also separates the rows, which does no harm because the whole
  // text is compared.
  const std::vector<TzbSettingRow> rows = {
      {"Engine", "MaxRAM_Value", "64"},
      {"RemoteAdmin", "Password_Value", "s3cr\xC3\xA9t"},
      {"Web", "Roots_Value", "/a;/b"},
  };
  {
    TzbDBServerConfiguration store;
    store.WriteRows(rows);
    // The store reports a failed write in its error list, so the list has to be checked before the
    // page's output means anything.
    ASSERT_EQ(store.Errors().Count(), 0);
  }
  std::string expected;
  for (const TzbSettingRow& r : rows) expected += r.Component + "." + r.Name + "=" + r.Value + ";";
  EXPECT_EQ(Page(std::string("var W: TzbsdCursorWrapper; begin W := SystemDB.GetTable('") + zbSystemSettingsTableName +
                 "');\nwhile not W.Eof do begin Output.Write(W.FieldByName['Component'] + '.' + "
                 "W.FieldByName['Name'] + '=' + W.GetBlob('Value') + ';'); W.Next; end; end."),
            expected);
}

TEST_F(SystemStoragePages, APageEditsASettingWhileTheStoreWritesItFromAnotherThread) {
  // Values long enough to take several blocks of the BLOB file, so that a
  // half-applied change would show as a mixed text.
  const std::string padStore(3000, 's');
  TzbDBServerConfiguration store;
  // The row must exist before the page starts: its search loop stops only at Title_Value and has
  // no test for the end of the table. The number 0 also gives the check at the end a valid value
  // if every later store write is refused.
  store.WriteRow("Web", "Title_Value", "store-0-" + padStore);
  ASSERT_EQ(store.Errors().Count(), 0);
  // The page gives up on a record the store holds after a short wait, and
  // writes the number of its last change that was stored.
  Scratch.Write("edit.zbscript",
                std::string("<%\nvar W: TzbsdCursorWrapper; i, last: Integer; pad: string;\n"
                            "begin pad := ''; for i := 1 to 3000 do pad := pad + 'p'; last := 0;\n"
                            "W := SystemDB.GetTable('") +
                    zbSystemSettingsTableName +
                    "'); W.Cursor.Timeout := 200;\nfor i := 1 to 20 do begin W.First;\n"
                    "  while W.FieldByName['Name'] <> 'Title_Value' do W.Next;\n"
                    "  try W.Edit; W.SetBlobValue('Value', 'page-' + IntToStr(i) + '-' + pad); W.Post; last := i;\n"
                    "  except try W.Cancel; except end; end;\nend;\nOutput.Write(IntToStr(last)); end.\n%>");
  // The store's last write that was stored (a refused one is logged).
  int lastStored = 0;
  std::thread writer([&] {
    for (int i = 1; i <= 20; ++i) {
      // A refused write does not throw but adds an entry to the error list, so an unchanged count
      // means the write was stored. Only this thread writes lastStored, and the main thread reads
      // it after the join, so it needs no lock.
      const int before = store.Errors().Count();
      store.WriteRow("Web", "Title_Value", "store-" + std::to_string(i) + "-" + padStore);
      if (store.Errors().Count() == before) lastStored = i;
    }
  });
  TFakeAdapter adapter;
  Server.ServeRequests(adapter, "GET /edit.zbscript HTTP/1.1\r\n\r\n");
  // Joined before the ASSERT below, which may leave the function: destroying a thread that is
  // still joinable would end the whole process.
  writer.join();
  TReply reply(adapter.Sent);
  ASSERT_EQ(reply.Status, 200) << reply.Body;
  std::string lastPage = reply.Body.rfind("\xEF\xBB\xBF", 0) == 0 ? reply.Body.substr(3) : reply.Body;
  // The saved result ends its last line as every line: only the number counts.
  while (!lastPage.empty() && (lastPage.back() == '\n' || lastPage.back() == '\r')) lastPage.pop_back();
  // Every change is whole: the row holds the last stored change of one of
  // the two, in full.
  const std::string value = store.ReadRow("Web", "Title_Value", "none");
  const std::string fromStore = "store-" + std::to_string(lastStored) + "-" + padStore;
  // If the page stored nothing it reports 0, and "page-0-" was never written, so then only the
  // store's text can match.
  const std::string fromPage = "page-" + lastPage + "-" + std::string(3000, 'p');
  // On failure just the first 12 characters and the length are shown, enough to tell the writer
  // and to spot a cut value without printing 3000 padding characters.
  EXPECT_TRUE(value == fromStore || value == fromPage) << value.substr(0, 12) << " ... (" << value.size()
                                                        << ") store " << lastStored << ", page " << lastPage;
  // The table still holds the one row, and reads back the same through the
  // wrapper.
  std::unique_ptr<TzbSystemDatabase> db;
  ASSERT_TRUE(zbOpenSystemDatabase(db));
  TzbIntf<TzbsdCursorWrapper> t = db->GetTable(zbSystemSettingsTableName);
  // Forty attempts to change one setting from two sides must have replaced its value in place, not
  // added rows.
  EXPECT_EQ(t->_RecordCount(), 1u);
  EXPECT_EQ(t->GetBlob("Value"), value);
}

TEST_F(SystemStoragePages, APageMovesRenamesAndRemovesFilesByNumber) {
  TzbDataDictionary dict;
  BuildDictionary(dict);
  for (const char* ext : {"AAA", "BBB", "CCC"}) dict.FilesDescriptor()->AddFile(ext, zbbs4k, "");
  const std::string in = Scratch.Root + "/files.dict";
  // The dictionary is saved once, and both the page and the native run load it from this file for
  // each case, so one case's changes never reach the next.
  WriteDictionary(dict, in);
  const char* const exts[] = {"", "AAA", "BBB", "CCC", "NEW", "ZBD"};
  // Where each extension lies after aAction, done natively.
  auto native = [&](void (*aAction)(TzbFilesDescriptor&)) {
    TzbDataDictionary d;
    TFileStream s(in, fmOpenRead);
    d.ReadFromStream(s, "tbl");
    std::string out;
    try {
      aAction(*d.FilesDescriptor());
    } catch (const Exception& e) {
      out = e.Message() + " ";
    }
    // The positions are listed after a refusal too, so a refused operation is compared by its
    // message and by the file list it leaves behind. The format, message, space, then each number
    // with a comma, has to match what the page prints.
    for (const char* e : exts) out += std::to_string(d.GetFileFromExt(e)) + ",";
    return out;
  };
  // The page gets the numbers as literals in its source, while the native actions look them up
  // again in the loaded dictionary. Both mean the same file as long as saving and loading keep the
  // file numbers.
  const std::string A = std::to_string(dict.GetFileFromExt("AAA"));
  const std::string C = std::to_string(dict.GetFileFromExt("CCC"));
  // Pairs each script line with its native counterpart. The native RenameFile overloads have
  // separate names in scripts: RenameFile2 takes a file number, RenameFile3 an extension.
  const std::vector<std::pair<std::string, void (*)(TzbFilesDescriptor&)>> cases = {
      {"F.MoveFile(" + A + ", " + C + ");", [](TzbFilesDescriptor& f) { f.MoveFile(f.GetFileFromExt("AAA"), f.GetFileFromExt("CCC")); }},
      {"F.RenameFile2(" + A + ", 'NEW');", [](TzbFilesDescriptor& f) { f.RenameFile(f.GetFileFromExt("AAA"), "NEW"); }},
      {"F.RenameFile3('BBB', 'NEW');", [](TzbFilesDescriptor& f) { f.RenameFile("BBB", "NEW"); }},
      {"F.RemoveFile(" + A + ");", [](TzbFilesDescriptor& f) { f.RemoveFile(f.GetFileFromExt("AAA")); }},
      // Natively refused: the base file, a taken extension, a position out of range.
      {"F.RemoveFile(0);", [](TzbFilesDescriptor& f) { f.RemoveFile(0); }},
      {"F.RenameFile3('AAA', 'bbb');", [](TzbFilesDescriptor& f) { f.RenameFile("AAA", "bbb"); }},
      {"F.MoveFile(" + A + ", 99);", [](TzbFilesDescriptor& f) { f.MoveFile(f.GetFileFromExt("AAA"), 99); }},
  };
  std::string list;
  // Builds script text that prints the position of each extension in the order of exts, the
  // counterpart of the loop in the native helper.
  for (const char* e : exts) list += std::string("Output.Write(IntToStr(D.GetFileFromExt('") + e + "')) + ',');";
  for (const auto& [body, action] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Page("var D: TzbDataDictionary; S: TFileStream; F: TzbFilesDescriptor;\nbegin\n"
                   "D := TzbDataDictionary.Create; S := TFileStream.Create('" + in +
                   "', fmOpenRead);\nD.ReadFromStream(S, 'tbl'); S.Free; F := D.FilesDescriptor;\n"
                   "try " + body + " except on E: Exception do Output.Write(E.Message + ' '); end;\n" +
                   list + "\nD.Free;\nend."),
              native(action));
  }
}

TEST_F(SystemStoragePages, APageReadsBuildsAndWritesADictionary) {
  TzbDataDictionary dict;
  BuildDictionary(dict);
  const std::string in = Scratch.Root + "/in.dict";
  const std::string out = Scratch.Root + "/out.dict";
  WriteDictionary(dict, in);
  // Common start of the bodies below. It leaves D loaded, F on field Name, reached through the
  // index key, and S free for reuse. As D is loaded anew for each case, renaming F in one has no
  // effect on another.
  const std::string read =
      "var D: TzbDataDictionary; S: TFileStream; K: TzbCompKeyDescriptor; F: TzbFieldDescriptor;\nbegin\n"
      "D := TzbDataDictionary.Create; S := TFileStream.Create('" + in + "', fmOpenRead);\n"
      "D.ReadFromStream(S, 'tbl'); S.Free;\n"
      "K := TzbCompKeyDescriptor(D.IndicesDescriptor.GetDescriptorFromName('ByName').KeyDescriptor);\n"
      "F := K.KeyFields[0].Field;\n";
  // Expected values come from a dictionary loaded natively from the same file under the same name,
  // not from the one built in memory, so both sides have gone through the same reading.
  TzbDataDictionary again;
  {
    TFileStream s(in, fmOpenRead);
    again.ReadFromStream(s, "tbl");
  }
  const std::string count = zbDescriptorCountText;
  struct TCase {
    std::string Body;
    std::string Out;
  };
  // In the second body, "Name 20 0  1" has two spaces because the description between them is
  // empty, and the final 1 shows that the renamed field kept its number. An Out that starts with
  // "~" marks the case whose output is checked piece by piece in the loop.
  const TCase cases[] = {
      // The round trip, byte for byte (compared below).
      {"S := TFileStream.Create('" + out + "', fmCreate); D.WriteToStream(S, " + std::to_string(zbVersionNumber) +
           "); S.Free; Output.Write(D.BaseName);",
       "tbl"},
      {"Output.Write(F.Name + ' ' + IntToStr(F.fdUnits) + ' ' + IntToStr(Ord(F.fdRequired)) + ' ' + F.fdDesc);\n"
       "F.ChangeName('Title'); Output.Write(' ' + IntToStr(D.GetFieldFromName('Title')));",
       "Name 20 0  1"},
      {"Output.Write(D.BlobDescriptor.HeaderSection + ' ' + IntToStr(D.BookmarkSize[0]) + ' ' + IntToStr(D.KeyLen[0]));",
       again.BlobDescriptor()->HeaderSection() + " " + std::to_string(again.BookmarkSize(0)) + " " +
           std::to_string(again.KeyLen(0))},
      // Files by number.
      {"Output.Write(IntToStr(D.FilesDescriptor.FileCount) + ' ' + IntToStr(D.GetFileFromExt('ZBD')) + ' ' +\n"
       "IntToStr(D.FilesDescriptor.GetFileFromExt('NONE')));",
       std::to_string(again.FilesDescriptor()->FileCount()) + " " + std::to_string(again.GetFileFromExt("ZBD")) +
           " -1"},
      // Counts: the current number is accepted, any other refused, and the list stays whole.
      {"D.FieldsDescriptor.FieldCount := 2;\n"
       "try D.FieldsDescriptor.FieldCount := 7; except on E: Exception do Output.Write(E.Message); end;\n"
       "try D.IndicesDescriptor.IndexCount := 0; except on E: Exception do Output.Write('|' + E.Message); end;\n"
       "Output.Write('|' + IntToStr(D.FieldsDescriptor.FieldCount) + IntToStr(D.IndicesDescriptor.IndexCount));",
       "~" + count},
      // A failing native operation raises into the page and changes nothing.
      {"try F.ChangeName('ID'); except on E: Exception do Output.Write('refused'); end;\n"
       "Output.Write(' ' + F.Name);",
       "refused Name"},
      // Dropped declarations do not compile, declared-only ones do not load.
      {"F.fdType := F.fdType;", "500:"},
      {"F.SetupField;", "500:"},
      {"D.FieldsDescriptor.AddField('x', '', 0, 0, 0, False, nil);", "500:"},
      {"D.FieldsDescriptor.InsertFieldAt(0, 'x', '', 0, 0, 0, False, nil);", "500:"},
      {"D.FilesDescriptor.FileDescriptor[0].Desc := 'x';", "500:"},
      {"Output.Write(IntToStr(D.TablesDescriptor.TableCount));", "500:"},
      {"Output.Write(D.btdFullName);", "500:"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Body);
    const std::string got = Page(read + c.Body + "\nD.Free;\nend.");
    if (c.Out == "500:") EXPECT_EQ(got.substr(0, 4), c.Out) << got;
    else if (c.Out[0] == '~') {
      // Both refusals carry the text, and the lists keep their items.
      EXPECT_EQ(std::count(got.begin(), got.end(), '|'), 2) << got;
      // The first and last places where the text is found differ only if it occurs at least twice,
      // once for each refused count.
      EXPECT_NE(got.find(c.Out.substr(1)), got.rfind(c.Out.substr(1))) << got;
      // What follows the last bar is the two counts printed together: 2 fields, then the number of
      // indices, both as they were before the refused changes.
      EXPECT_EQ(got.substr(got.rfind('|')), "|2" + std::to_string(again.IndicesDescriptor()->IndexCount()));
    } else EXPECT_EQ(got, c.Out);
  }
  // What the page wrote is what native code writes of the same stream.
  const std::string native = Scratch.Root + "/native.dict";
  // The page's file was written by the first case, so this comparison has to come after the loop.
  // The native side writes the dictionary it loaded from the same input, which makes any differing
  // byte a difference between script and native handling.
  WriteDictionary(again, native);
  EXPECT_EQ(ReadFile(out), ReadFile(native));
}

}  // namespace
