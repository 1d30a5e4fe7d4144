/*
 * Checks the server's data dictionary against real table files and against the plain dictionary
 * class it must stay compatible with. The file tests write the dictionary to the "DICT" stream
 * through the stream engine, reopen the file and read it back, or put damaged bytes there and
 * expect a coded error. The remaining tests need no table file of their own on disk: they compare
 * validity checks, usable block sizes and equality between the two classes. Describe gives both
 * kinds the same content, so differences come from the class.
 */
#include "engine/zbsrServerDataDict.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "foundation/zbllStreams.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbsrStreamEngineBase.h"
#include "tests/storage/zbEngineTableFixture.h"
#include "tests/storage/zbStorageTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbStorageTest;

// A dictionary with two fields and the default stream engine.
void Describe(TzbDataDictionary& aDict) {
  aDict.FieldsDescriptor()->AddField("Name", "", zbtShortString, 20, 0, true);
  aDict.FieldsDescriptor()->AddField("Qty", "", zbtInt32, 0, 0, false);
  aDict.StreamDescriptor()->SetStreamEngine("zb1xDefault");
}

// A "ZB!2" table file on disk with its stream engine; each test works in
// one open transaction.
class ServerDataDictTest : public TEngineTableTest {
 protected:
  ServerDataDictTest() : TEngineTableTest("zbsrServerDataDict") {}

  void CreateEngines(TzbBaseTransaction* aTrans) override {
    TzbDataDictionary dict;
    Describe(dict);
    // Creates the stream engine without storing a dictionary, which the test for the missing
    // dictionary depends on.
    fEngine = TzbBaseStreamEngine::CreateEngine(dict, fAccess.get(), aTrans);
  }
  void DropEngines() override { fEngine.reset(); }

  std::unique_ptr<TzbBaseStreamEngine> fEngine;
};

TEST_F(ServerDataDictTest, WrittenDictionaryReadsBackFromTheFile) {
  TzbServerDataDict written;
  Describe(written);
  written.WriteToFile(*fEngine, fTrans.get(), zbVersionNumber);
  // Writing has side effects on the dictionary itself: it becomes read-only and takes its base
  // name from the file.
  EXPECT_TRUE(written.ReadOnly());
  EXPECT_EQ("table", written.BaseName());
  Reopen();

  // The bytes on disk, read by a plain dictionary.
  TzbMemoryStream raw;
  ASSERT_EQ(0u, fEngine->ReadNamedStream(nullptr, "DICT", raw));
  // Reading the named stream leaves the position behind the data, so the dictionary has to start
  // again from 0.
  raw.SetPosition(0);
  TzbDataDictionary plain;
  plain.ReadFromStream(raw, "plain");
  EXPECT_TRUE(plain.IsEqual(&written));

  TzbServerDataDict read;
  read.ReadFromFile(*fEngine, nullptr);
  EXPECT_TRUE(read.IsEqual(&written));
  EXPECT_TRUE(read.ReadOnly());
  EXPECT_EQ("table", read.BaseName());
  EXPECT_EQ("ZB!2", read.HeaderSignature);
  EXPECT_EQ(2, read.FieldsDescriptor()->FieldCount());
  // A dictionary that came from a file refuses new fields with 15500 until ForceOffReadOnly is
  // called.
  EXPECT_EQ(15500u, zbErrorCodeOf([&] { read.FieldsDescriptor()->AddField("More", "", zbtInt32, 0, 0, false); }));

  // Writable again, and the change reaches the file.
  read.ForceOffReadOnly();
  EXPECT_FALSE(read.ReadOnly());
  read.FieldsDescriptor()->AddField("More", "", zbtInt32, 0, 0, false);
  read.WriteToFile(*fEngine, fTrans.get(), zbVersionNumber);
  Reopen();
  TzbServerDataDict again;
  again.ReadFromFile(*fEngine, nullptr);
  // Two described fields plus "More" make three, which shows that the second write replaced the
  // stored dictionary.
  EXPECT_EQ(3, again.FieldsDescriptor()->FieldCount());
  EXPECT_TRUE(again.IsEqual(&read));
}

TEST_F(ServerDataDictTest, MissingDictionaryGives9992NamingTheFile) {
  TzbServerDataDict dict;
  Describe(dict);
  const std::string message = zbMessageOf([&] { dict.ReadFromFile(*fEngine, fTrans.get()); });
  EXPECT_TRUE(zbContains(message, "The data dictionary is missing (" + fDir + "/table.zb)")) << message;
  EXPECT_THROW(dict.ReadFromFile(*fEngine, fTrans.get()), EzbServerDataDictException);
  EXPECT_EQ(9992u, zbErrorCodeOf([&] { dict.ReadFromFile(*fEngine, fTrans.get()); }));
  // A failed read must not lock the dictionary: read-only comes only with success.
  EXPECT_FALSE(dict.ReadOnly());
}

// A "DICT" stream that cannot be read is a damaged table: the coded error
// for a corrupt file, naming it, whatever the reader stumbled on.
TEST_F(ServerDataDictTest, ADamagedDictionaryGives8962NamingTheFile) {
  TzbServerDataDict written;
  Describe(written);
  TzbMemoryStream whole;
  written.WriteToStream(whole, zbVersionNumber);
  // A good image to cut from, so the shortened cases begin with bytes that are right and fail only
  // where the data ends.
  const std::string valid(static_cast<const char*>(whole.Memory()), static_cast<size_t>(whole.Size()));
  struct TCase {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"garbage", std::string(64, '\x5A')},
      {"cut in half", valid.substr(0, valid.size() / 2)},
      {"one byte", valid.substr(0, 1)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbMemoryStream bytes;
    bytes.WriteBuffer(c.Bytes.data(), static_cast<int32_t>(c.Bytes.size()));
    bytes.SetPosition(0);
    // Each pass overwrites the same stream inside the one open transaction, and the read below
    // uses that transaction to see the new bytes.
    ASSERT_EQ(0u, fEngine->WriteNamedStream(fTrans.get(), "DICT", bytes));
    TzbServerDataDict dict;
    // The same object is read three times, for code, class and message, so a failed read must
    // leave it fit for another try.
    EXPECT_EQ(8962u, zbErrorCodeOf([&] { dict.ReadFromFile(*fEngine, fTrans.get()); }));
    EXPECT_THROW(dict.ReadFromFile(*fEngine, fTrans.get()), EzbServerDataDictException);
    const std::string message = zbMessageOf([&] { dict.ReadFromFile(*fEngine, fTrans.get()); });
    EXPECT_TRUE(zbContains(message, fDir + "/table.zb")) << message;
    EXPECT_TRUE(zbContains(message, "dictionary")) << message;
    EXPECT_FALSE(dict.ReadOnly());
  }
}

TEST(ServerDataDict, ChecksTheHeaderFormatAndTheSubEngines) {
  TzbServerDataDict dict;
  Describe(dict);
  dict.CheckValid(true);
  TzbDataDictionary plain;
  Describe(plain);

  // The plain dictionary knows neither registry.
  dict.RecordDescriptor()->SetRecordEngine("NoSuchEngine");
  plain.RecordDescriptor()->SetRecordEngine("NoSuchEngine");
  EXPECT_EQ(15503u, zbErrorCodeOf([&] { dict.CheckValid(false); }));
  EXPECT_NO_THROW(plain.CheckValid(false));
  // A known engine is put back first; otherwise 15503 could hide the error for the header
  // signature.
  dict.RecordDescriptor()->SetRecordEngine("zb1xDefault");
  dict.HeaderSignature = "QQ!9";
  EXPECT_EQ(15504u, zbErrorCodeOf([&] { dict.CheckValid(false); }));
}

// The dictionary and the header format agree on what a block leaves for
// data: the header a file of that format lays out is the independent side.
TEST(ServerDataDict, UsableBlockSizeIsWhatTheHeaderLaysOut) {
  TCache cache;
  for (const char* engine : {"", "zb1xDefault"})
    for (TzbBlockSize size : {zbbs4k, zbbs16k, zbbs64k}) {
      SCOPED_TRACE(std::string(engine) + " " + std::to_string(size));
      TMemFile* file = cache.NewFile();
      file->SetBlockSize(size);
      file->fiStreamEngineName = "zb1xDefault";
      file->fiEncryptionEngineName = engine;
      TTrans trans(cache.fBufMgr.get());
      // Only the case with an encryption engine passes a password; the empty engine name goes with
      // an empty list.
      const TzbUnicodeStrings passwords = *engine ? TzbUnicodeStrings{"secret"} : TzbUnicodeStrings{};
      ASSERT_EQ(0u, file->AddHeader(&trans, passwords, kV2));
      trans.Commit();

      TzbServerDataDict dict;
      dict.EncryptionEngine = engine;
      // The left side is computed from the file's header as written, the right side from the
      // engine name and size alone, so a change to either calculation shows up.
      EXPECT_EQ(zbUsableBlockSize(*file), dict.UsableBlockSize(size));
      TzbDataDictionary plain;
      plain.EncryptionEngine = engine;
      // A plain dictionary takes nothing off for the header: it gives the full block, 4096 shifted
      // left by the size's ordinal, so an ordinal of 2 would give 16384.
      EXPECT_EQ(4096u << size, plain.UsableBlockSize(size));
    }
  cache.CloseFiles();
}

TEST(ServerDataDict, CountsAsTheSameClassAsAPlainDictionary) {
  TzbServerDataDict server;
  Describe(server);
  TzbDataDictionary plain;
  Describe(plain);
  // Asked in both directions, because each class runs its own side of the comparison and they have
  // to agree.
  EXPECT_TRUE(server.IsEqual(&plain));
  EXPECT_TRUE(plain.IsEqual(&server));
  TzbServerDataDict other;
  Describe(other);
  EXPECT_TRUE(server.IsEqual(&other));
  plain.FieldsDescriptor()->AddField("More", "", zbtInt32, 0, 0, false);
  EXPECT_FALSE(server.IsEqual(&plain));
  // A fields descriptor is a different kind of object, so being treated as a plain dictionary does
  // not make the server's one match everything.
  EXPECT_FALSE(server.IsSameClassAs(plain.FieldsDescriptor()));
}

}  // namespace
