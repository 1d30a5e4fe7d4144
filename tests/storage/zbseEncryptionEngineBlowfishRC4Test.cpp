/*
 * Exercises block encryption at three levels: the engine alone over a 48-byte key area, whole
 * table files that pass through the buffer manager, and the copies that go to the temporary store
 * or the commit journal. The fixtures build on EncryptionTest, which installs two known built-in
 * keys before a test and clears them afterwards; those that also hold files or a cache close them
 * before they call its TearDown. Keys and engine registrations are process-wide, so a test that
 * registers an engine takes it out again. Failures are compared by number, whether returned or
 * thrown: 10015 when no password fits, 8962 when a block does not decipher.
 */
#include "storage/zbseEncryptionEngineBlowfishRC4.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "foundation/zbllSettings.h"
#include "platform/zbCodePage.h"
#include "platform/zbStringList.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbseJournalEngine.h"
#include "storage/zbsrFileImplWin32.h"
#include "storage/zbsrTemporaryStorageBase.h"
#include "tests/storage/zbJournalTestSupport.h"
#include "tests/storage/zbStorageTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbStorageTest;

// The two keys must be 64 characters long and differ from each other, since zbSetEncryptionKeys
// refuses a short key and an equal pair with 9986.
const std::string kUserKey(64, 'u');
const std::string kServerKey(64, 's');
// Equals what ReservedHeaderSpace reports for "zb1xDefault"; a smaller buffer would let the engine
// run past its end.
constexpr uint32_t kArea = 48;

using TEngine = std::unique_ptr<TzbBaseEncryptionEngine>;

// Every test starts under the same built-in keys.
class EncryptionTest : public ::testing::Test {
 protected:
  void SetUp() override { zbSetEncryptionKeys(kUserKey, kServerKey); }
  void TearDown() override { zbClearEncryptionKeys(); }

  // An engine over aArea; the result code, the engine in aEngine.
  static uint32_t Make(std::vector<uint8_t>& aArea, const TzbUnicodeStrings& aPasswords, bool aCreating,
                       TEngine& aEngine, bool aForServer = false) {
    // Only a buffer that is too small grows, so a new vector becomes 48 zero bytes while an area
    // filled by an earlier creation keeps its contents and can be opened again.
    if (aArea.size() < kArea) aArea.resize(kArea);
    TzbBaseEncryptionEngine* engine = nullptr;
    const uint32_t result =
        TzbBaseEncryptionEngine::CreateEngine("zb1xDefault", aPasswords, aArea.data(), aCreating, aForServer, engine);
    // Takes ownership on failure too: the pointer is then null, and an engine left in aEngine by
    // an earlier call is destroyed. Tests rely on this when they reuse one variable for several
    // attempts.
    aEngine.reset(engine);
    return result;
  }
  static TEngine MustMake(std::vector<uint8_t>& aArea, const TzbUnicodeStrings& aPasswords, bool aCreating) {
    TEngine engine;
    EXPECT_EQ(0u, Make(aArea, aPasswords, aCreating, engine));
    return engine;
  }
  // A repeatable pattern modulo 256: seed 9 gives 9, 22, 35 and so on, and index 19 gives 9 + 247
  // = 256, stored as 0. As 13 is odd, the pattern repeats only after 256 bytes.
  static std::vector<uint8_t> Plain(uint32_t aLen, uint8_t aSeed) {
    std::vector<uint8_t> block(aLen);
    for (uint32_t i = 0; i < aLen; ++i) block[i] = static_cast<uint8_t>(aSeed + i * 13);
    return block;
  }
};

// --- registries ---------------------------------------------------------------

class TNullEngine : public TzbBaseEncryptionEngine {
  ZB_CLASS(TNullEngine, TzbBaseEncryptionEngine)

 public:
  using TzbBaseEncryptionEngine::TzbBaseEncryptionEngine;
  // Differs from the 16 bytes of the built-in engine, so the reserved size alone tells which class
  // serves a name.
  static uint32_t beeReservedSpacePerBlock(TzbBlockSize) { return 8; }
  void CodeBlock(const void* aIn, void* aOut, uint32_t aLen, uint32_t aRandomizer) override {
    // memmove rather than memcpy, so aIn and aOut may be the same buffer or overlap.
    std::memmove(aOut, aIn, aLen);
    LastRandomizer = aRandomizer;
  }
  void DecodeBlock(void*, uint32_t, uint32_t aRandomizer) override { LastRandomizer = aRandomizer; }
  // Keeps the randomizer of the latest call, which lets a test see what the Ex methods of the base
  // class pass down.
  uint32_t LastRandomizer = 0;
};

TEST_F(EncryptionTest, RegistriesListTheBuiltInEngineInBothWays) {
  for (bool forServer : {false, true}) {
    TStringList list;
    // GetRegisteredEngines has to replace the list's contents; if it appended, the count below
    // would be 3 instead of 2.
    list.Add("left over");
    TzbBaseEncryptionEngine::GetRegisteredEngines(list, forServer);
    ASSERT_EQ(2, list.Count());
    EXPECT_EQ("", list.Strings(0));
    EXPECT_EQ("zb1xDefault", list.Strings(1));
    EXPECT_EQ(0u, TzbBaseEncryptionEngine::ReservedHeaderSpace("", forServer));
    // Names are found without regard to case, here in capitals and below in small letters.
    EXPECT_EQ(48u, TzbBaseEncryptionEngine::ReservedHeaderSpace("ZB1XDEFAULT", forServer));
    for (int size = zbbs4k; size <= zbbs64k; ++size)
      EXPECT_EQ(16u, TzbBaseEncryptionEngine::ReservedSpacePerBlock("zb1xdefault", forServer,
                                                                     static_cast<TzbBlockSize>(size)));
  }
  // One name leads to two different classes, one for each registry, so the flag must be the same
  // when a table is created and when it is opened.
  EXPECT_NE(TzbBaseEncryptionEngine::FindEngineClass("zb1xDefault", false),
            TzbBaseEncryptionEngine::FindEngineClass("zb1xDefault", true));
}

TEST_F(EncryptionTest, UnknownNameIsRefusedWith15503) {
  std::string message;
  EXPECT_EQ(15503u, zbErrorCodeOf([] { TzbBaseEncryptionEngine::ReservedHeaderSpace("Rot13", false); }));
  EXPECT_EQ(15503u, zbErrorCodeOf([] { TzbBaseEncryptionEngine::ReservedSpacePerBlock("Rot13", true, zbbs4k); }));
  message = zbMessageOf([] { TzbBaseEncryptionEngine::ReservedSpacePerBlock("Rot13", true, zbbs4k); });
  EXPECT_TRUE(zbContains(message, "Unknown encryption engine: \"Rot13\"")) << message;
  // Starts as a non-null junk value, so the null check after the call proves that CreateEngine
  // itself clears the output when it fails.
  TzbBaseEncryptionEngine* engine = reinterpret_cast<TzbBaseEncryptionEngine*>(1);
  std::vector<uint8_t> area(kArea);
  // CreateEngine returns the code where the two size queries above throw it.
  EXPECT_EQ(15503u, TzbBaseEncryptionEngine::CreateEngine("Rot13", {}, area.data(), true, false, engine));
  EXPECT_EQ(nullptr, engine);
  // The message waits for the thread's next exception of that code.
  message = zbMessageOf([] { throw EzbBaseException(15503); });
  EXPECT_TRUE(zbContains(message, "Unknown encryption engine: \"Rot13\"")) << message;
}

TEST_F(EncryptionTest, HighestPriorityServesTheNameAndUnregisteringRestoresTheOther) {
  const TzbEncryptionEngineClass builtIn = TzbBaseEncryptionEngine::FindEngineClass("zb1xDefault", false);
  // -1 is FFFFFFFF, above every non-negative priority.
  TzbBaseEncryptionEngine::Register<TNullEngine>("zb1xDefault", false, -1);
  // The new entry wins although the built-in one is still registered under the same name.
  EXPECT_EQ(TzbBaseEncryptionEngine::ClassOf<TNullEngine>(),
            TzbBaseEncryptionEngine::FindEngineClass("ZB1XDEFAULT", false));
  EXPECT_EQ(8u, TzbBaseEncryptionEngine::ReservedSpacePerBlock("zb1xDefault", false, zbbs4k));
  TzbBaseEncryptionEngine::Register<TNullEngine>("Null", false, 3);
  // Within one registry a name, compared without case, may not occur twice at the same priority;
  // "NULL" at 3 collides with "Null" at 3.
  EXPECT_THROW((TzbBaseEncryptionEngine::Register<TNullEngine>("NULL", false, 3)), EStringListError);
  TStringList list;
  TzbBaseEncryptionEngine::GetRegisteredEngines(list, false);
  // Two classes now share "zb1xDefault", yet the name is listed once: the two entries from before
  // plus "Null" make 3.
  EXPECT_EQ(3, list.Count());
  // Unregistering goes by class and takes no name, so this one call drops both the "zb1xDefault"
  // and the "Null" entry.
  TzbBaseEncryptionEngine::Unregister<TNullEngine>();
  EXPECT_EQ(builtIn, TzbBaseEncryptionEngine::FindEngineClass("zb1xDefault", false));
  EXPECT_EQ(nullptr, TzbBaseEncryptionEngine::FindEngineClass("Null", false));
}

TEST_F(EncryptionTest, BaseEngineDefaults) {
  TzbBaseEncryptionEngine::Register<TNullEngine>("Null", true, 0);
  TzbBaseEncryptionEngine* raw = nullptr;
  // Two passwords and a null area are accepted here, because neither the base class nor
  // TNullEngine looks at them; the built-in engine refuses two passwords on creation.
  ASSERT_EQ(0u, TzbBaseEncryptionEngine::CreateEngine("Null", {"a", "b"}, nullptr, true, true, raw));
  std::unique_ptr<TNullEngine> engine(static_cast<TNullEngine*>(raw));
  // The engine made above stays usable after its class has left the registry, which matters only
  // for finding and creating.
  TzbBaseEncryptionEngine::Unregister<TNullEngine>();
  std::vector<uint8_t> in(4096, 7), out(4096), cookie{1}, checksum{2};
  engine->CodeBlockEx(in.data(), out.data(), 4096, 3, cookie, checksum);
  // The default Ex methods turn the block number into a byte offset, number times length: block 3
  // gives 3 * 4096 = 12288, and block 5 below gives 20480.
  EXPECT_EQ(3u * 4096, engine->LastRandomizer);
  EXPECT_EQ(std::vector<uint8_t>{1}, cookie);
  engine->DecodeBlockEx(out.data(), 4096, 5, cookie);
  EXPECT_EQ(5u * 4096, engine->LastRandomizer);
  // Coding leaves the cookie as it was, while decoding empties it, so a caller must not expect an
  // old cookie to survive a read.
  EXPECT_TRUE(cookie.empty());
  EXPECT_EQ(0u, engine->AuthenticatePassword({"anything"}));
  EXPECT_EQ("", engine->ExtractPassword());
  // Changing a password is not supported by the base class; an engine that allows it has to
  // override the method.
  EXPECT_EQ(12289u, zbErrorCodeOf([&] { engine->ChangePassword(nullptr, "x"); }));
  EXPECT_EQ(0u, TNullEngine::beeChecksumSize());
}

// --- passwords ------------------------------------------------------------------

TEST_F(EncryptionTest, PasswordMatrix) {
  struct Case {
    TzbUnicodeStrings Created;
    TzbUnicodeStrings Opened;
    uint32_t Code;
    std::string Extracted;
  };
  // The list given on opening is a set of candidates, so one match in any position is enough.
  // Comparison respects case, and a table created without a password opens with whatever list is
  // given.
  const Case cases[] = {
      {{"right"}, {"right"}, 0, "right"},
      {{"right"}, {"wrong", "right"}, 0, "right"},
      {{"right"}, {"wrong"}, 10015, ""},
      {{"right"}, {}, 10015, ""},
      {{"right"}, {"RIGHT"}, 10015, ""},
      {{}, {}, 0, ""},
      {{}, {"any", "list"}, 0, ""},
      {{""}, {}, 0, ""},  // an empty password is none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Created.empty() ? "(none)" : c.Created[0]);
    SCOPED_TRACE(c.Opened.empty() ? "(none)" : c.Opened.back());
    std::vector<uint8_t> area;
    TEngine created = MustMake(area, c.Created, true);
    TEngine opened;
    ASSERT_EQ(c.Code, Make(area, c.Opened, false, opened));
    // An engine comes back exactly when the code is 0; a caller never gets one together with an
    // error.
    EXPECT_EQ(c.Code == 0, opened != nullptr);
    if (!opened) continue;
    EXPECT_EQ(c.Extracted, opened->ExtractPassword());
    // What opens the table also authenticates against the open engine.
    EXPECT_EQ(0u, opened->AuthenticatePassword(c.Opened));
    // A table without a password accepts "wrong" as well, since there is nothing to compare it
    // with; otherwise the open engine gives the same 10015 as a failed opening.
    EXPECT_EQ(c.Extracted.empty() ? 0u : 10015u, opened->AuthenticatePassword({"wrong"}));
  }
}

TEST_F(EncryptionTest, CreatingWithTwoPasswordsGives9986AndNoEngine) {
  std::vector<uint8_t> area;
  TEngine engine;
  // On opening, several passwords are alternatives, but on creation there would be no telling
  // which one the table gets, so more than one is refused.
  EXPECT_EQ(9986u, Make(area, {"one", "two"}, true, engine));
  EXPECT_EQ(nullptr, engine);
  const std::string message = zbMessageOf([] { throw EzbBaseException(9986); });
  EXPECT_TRUE(zbContains(message, "More than one key specified when creating new table")) << message;
}

TEST_F(EncryptionTest, EveryCreationDrawsItsOwnSaltIVAndDataKey) {
  std::vector<uint8_t> a, b;
  TEngine first = MustMake(a, {"same"}, true);
  TEngine second = MustMake(b, {"same"}, true);
  // The pairs are half-open byte ranges of the area: 0 to 15 for the salt, 16 to 23 for the IV and
  // 24 to 39 for the data key. Each range must differ on its own, although both areas were made
  // with the same password.
  for (auto [from, to] : {std::pair{0, 16}, std::pair{16, 24}, std::pair{24, 40}})
    EXPECT_FALSE(std::equal(a.begin() + from, a.begin() + to, b.begin() + from)) << from;
  // Different data keys: a block of one table does not decipher under the other.
  std::vector<uint8_t> block = Plain(4096, 1), coded(4096);
  first->CodeBlock(block.data(), coded.data(), 4096, 1);
  // Deciphering with another data key is reported as an error instead of handing back garbage,
  // because the block carries its own check data.
  EXPECT_EQ(8962u, zbErrorCodeOf([&] { second->DecodeBlock(coded.data(), 4096, 1); }));
}

TEST_F(EncryptionTest, BlocksRoundTripAndAnyAlterationGives8962) {
  std::vector<uint8_t> area;
  TEngine engine = MustMake(area, {"pw"}, true);
  // The smallest and the largest block size, 4 KB and 64 KB.
  for (uint32_t len : {4096u, 65536u}) {
    const std::vector<uint8_t> plain = Plain(len, 9);
    std::vector<uint8_t> coded(len);
    engine->CodeBlock(plain.data(), coded.data(), len, 0);
    // The last 16 bytes of a block are the engine's reserve and do not bring back the caller's
    // data, so comparisons with the plain block stop at len - 16. For 4096 bytes that leaves
    // offsets 0 to 4079.
    EXPECT_FALSE(std::equal(plain.begin(), plain.begin() + len - 16, coded.begin()));
    std::vector<uint8_t> again(len);
    engine->CodeBlock(plain.data(), again.data(), len, 0);
    EXPECT_NE(coded, again);  // a fresh IV every time
    // DecodeBlock works in place, so it gets a copy and coded stays intact for the damage loop.
    std::vector<uint8_t> decoded = coded;
    engine->DecodeBlock(decoded.data(), len, 0);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + len - 16, decoded.begin()));
    // Covers both sides of the border to the reserve: with 4096 bytes the offsets are 0, 2048 and
    // 4079 in the data, then 4080, 4084, 4088 and 4095 in the reserve. A single flipped bit in
    // either part must be noticed.
    for (uint32_t at : {0u, len / 2, len - 17, len - 16, len - 12, len - 8, len - 1}) {
      std::vector<uint8_t> damaged = coded;
      damaged[at] ^= 0x20;
      EXPECT_EQ(8962u, zbErrorCodeOf([&] { engine->DecodeBlock(damaged.data(), len, 0); })) << len << " " << at;
    }
  }
}

TEST_F(EncryptionTest, ChangePasswordRekeysOnlyTheAreaAndKeepsTheDataKey) {
  std::vector<uint8_t> area;
  TEngine engine = MustMake(area, {"old"}, true);
  const std::vector<uint8_t> plain = Plain(4096, 3);
  std::vector<uint8_t> coded(4096);
  engine->CodeBlock(plain.data(), coded.data(), 4096, 1);
  // Updates two things at once: the bytes of the area, which later openings read, and the engine
  // in memory, whose ExtractPassword and AuthenticatePassword follow the new password straight
  // away.
  engine->ChangePassword(area.data(), "new");
  EXPECT_EQ("new", engine->ExtractPassword());
  EXPECT_EQ(10015u, engine->AuthenticatePassword({"old"}));
  TEngine reopened;
  EXPECT_EQ(10015u, Make(area, {"old"}, false, reopened));
  ASSERT_EQ(0u, Make(area, {"new"}, false, reopened));
  std::vector<uint8_t> decoded = coded;
  // A block coded before the change must still decipher. If the change replaced the data key, the
  // whole table would have to be written again.
  reopened->DecodeBlock(decoded.data(), 4096, 1);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end() - 16, decoded.begin()));
  // The empty password puts the table under the built-in key.
  reopened->ChangePassword(area.data(), "");
  EXPECT_EQ("", reopened->ExtractPassword());
  EXPECT_EQ(0u, reopened->AuthenticatePassword({}));
  ASSERT_EQ(0u, Make(area, {}, false, reopened));
  decoded = coded;
  reopened->DecodeBlock(decoded.data(), 4096, 1);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end() - 16, decoded.begin()));
}

TEST_F(EncryptionTest, PasswordsThatLoseCharactersInTheCodePageStayDistinct) {
  // The cases need a code page that lacks U+0100 and U+0101; under another one the two letters
  // might not both turn into "?", and the test would prove nothing.
  ASSERT_EQ(1252, zbGetAnsiCodePage());
  const std::string macronA = "\xC4\x80";   // U+0100, not in code page 1252
  const std::string macronA2 = "\xC4\x81";  // U+0101: the same 8-bit form "?"
  struct Case {
    std::string Created;
    std::string Opened;
    uint32_t Code;
  };
  // Three pairs must be refused although two of them share an 8-bit form. Only the last pair may
  // match through that form: its table was created with the real "?", and the letter converts to
  // it on opening.
  const Case cases[] = {
      {macronA, macronA, 0},
      {macronA, macronA2, 10015},
      {macronA, "?", 10015},
      {"\xC3\xA9", "\xC3\xA9", 0},  // é is in the code page: its 8-bit form
      {"\xC3\xA9", "e", 10015},
      // A table keyed with the 8-bit form before the rule still opens with
      // the password (and, as it always did, with any sharing that form).
      {"?", macronA, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Created + " / " + c.Opened);
    std::vector<uint8_t> area;
    TEngine created = MustMake(area, {c.Created}, true);
    TEngine opened;
    ASSERT_EQ(c.Code, Make(area, {c.Opened}, false, opened));
    EXPECT_EQ(c.Code, created->AuthenticatePassword({c.Opened}));
    // In the last case the table opens with a password other than the one it was created with, so
    // there is no single expected text to extract.
    if (opened && c.Created == c.Opened) {
      EXPECT_EQ(c.Opened, opened->ExtractPassword());
    }
  }
  // Changing follows the same rule.
  std::vector<uint8_t> area;
  TEngine engine = MustMake(area, {"plain"}, true);
  engine->ChangePassword(area.data(), macronA);
  EXPECT_EQ(macronA, engine->ExtractPassword());
  TEngine opened;
  EXPECT_EQ(10015u, Make(area, {macronA2}, false, opened));
  EXPECT_EQ(0u, Make(area, {macronA}, false, opened));
}

// --- built-in keys ----------------------------------------------------------------

TEST_F(EncryptionTest, TablesUnderABuiltInKeyOpenOnlyUnderTheSameValue) {
  std::vector<uint8_t> user, server;
  TEngine engine = MustMake(user, {}, true);
  // Overwriting engine drops the one for the user area; from here on the areas alone carry what a
  // later opening needs.
  ASSERT_EQ(0u, Make(server, {}, true, engine, true));
  // The variants have their own keys.
  TEngine opened;
  EXPECT_EQ(10015u, Make(server, {}, false, opened, false));
  EXPECT_EQ(0u, Make(server, {}, false, opened, true));
  // Replaces only the first key. The user table then fails although its area is unchanged, and it
  // opens again once the old value is back.
  zbSetEncryptionKeys(std::string(64, 'x'), kServerKey);
  EXPECT_EQ(10015u, Make(user, {}, false, opened));
  zbSetEncryptionKeys(kUserKey, kServerKey);
  EXPECT_EQ(0u, Make(user, {}, false, opened));
  // Without keys only tables with a password can be made or opened.
  zbClearEncryptionKeys();
  std::vector<uint8_t> area;
  EXPECT_EQ(12289u, Make(area, {}, true, opened));
  // opened still held an engine from the last successful opening, so null shows that the failed
  // creation cleared it.
  EXPECT_EQ(nullptr, opened);
  EXPECT_EQ(0u, Make(area, {"pw"}, true, opened));
  // Having no key at all gives 12289, which tells it apart from 10015, where a key is present but
  // does not fit.
  EXPECT_EQ(12289u, Make(user, {}, false, opened));
  EXPECT_EQ(9986u, zbErrorCodeOf([] { zbSetEncryptionKeys("short", kServerKey); }));
  EXPECT_EQ(9986u, zbErrorCodeOf([] { zbSetEncryptionKeys(kUserKey, kUserKey); }));
}

class BuiltInKeysTest : public EncryptionTest, protected TDiskTable {
 protected:
  // The base TDiskTable supplies the directory fDir, which holds the ini file of these tests.
  BuiltInKeysTest() : TDiskTable("zbKeys") {}
  std::string IniName() const { return fDir + "/server.ini"; }
};

TEST_F(BuiltInKeysTest, FirstStartDrawsKeysThatLaterStartsKeep) {
  // Removes the fixture's keys, so a table can be created below only if loading has put keys in
  // force.
  zbClearEncryptionKeys();
  {
    // The configuration lives in its own block, so the next one has to read from the file and
    // cannot profit from values still held in memory.
    TzbINIServerConfiguration config(IniName());
    zbLoadEncryptionKeys(config);
  }
  struct stat info {};
  ASSERT_EQ(0, ::stat(IniName().c_str(), &info));
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for group or others, since the file holds keys.
  EXPECT_EQ(0600u, info.st_mode & 0777);
  std::vector<uint8_t> area;
  TEngine engine = MustMake(area, {}, true);
  std::string keys[2];
  {
    TzbINIServerConfiguration config(IniName());
    auto section = config.GetComponentConfiguration(zbEncryptionKeysComponent);
    keys[0] = VarToStr(section->GetValue(zbUserBuiltInKeySetting, Variant(std::string())));
    keys[1] = VarToStr(section->GetValue(zbServerBuiltInKeySetting, Variant(std::string())));
  }
  for (const std::string& key : keys) {
    EXPECT_EQ(64u, key.size());
    // Allows the codes 33 to 126, so neither blanks nor control characters; a byte of 128 or more
    // fails whether char is signed or not.
    EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 127; })) << key;
  }
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_NE(kUserKey, keys[0]);
  // A later start keeps what the first drew.
  zbSetEncryptionKeys(kUserKey, kServerKey);
  TEngine opened;
  EXPECT_EQ(10015u, Make(area, {}, false, opened));
  {
    TzbINIServerConfiguration config(IniName());
    zbLoadEncryptionKeys(config);
  }
  EXPECT_EQ(0u, Make(area, {}, false, opened));
  // Another installation draws other keys.
  std::filesystem::remove(IniName());
  {
    TzbINIServerConfiguration config(IniName());
    zbLoadEncryptionKeys(config);
  }
  EXPECT_EQ(10015u, Make(area, {}, false, opened));
}

TEST_F(BuiltInKeysTest, StoredKeyOfTheWrongLengthIsRefused) {
  {
    TzbINIServerConfiguration config(IniName());
    config.GetComponentConfiguration(zbEncryptionKeysComponent)->SetValue(zbUserBuiltInKeySetting, Variant(std::string("abc")));
    config.Save();
  }
  TzbINIServerConfiguration config(IniName());
  EXPECT_EQ(9986u, zbErrorCodeOf([&] { zbLoadEncryptionKeys(config); }));
  // The keys in force stay.
  std::vector<uint8_t> area;
  // Made under whatever keys the refused load left in force. The known pair is then set
  // explicitly, so the opening succeeds only if that pair was still in force here; a half-applied
  // load would give 10015.
  TEngine engine = MustMake(area, {}, true);
  TEngine opened;
  zbSetEncryptionKeys(kUserKey, kServerKey);
  EXPECT_EQ(0u, Make(area, {}, false, opened));
}

TEST_F(BuiltInKeysTest, KeysThatCannotBeSavedAreNotPutInForce) {
  // The directory does not exist, so the new keys cannot be saved. Had they been put in force
  // anyway, tables made with them could not be opened after a restart.
  TzbINIServerConfiguration config(fDir + "/missing/server.ini");
  config.SetReportErrors(false);
  EXPECT_EQ(9218u, zbErrorCodeOf([&] { zbLoadEncryptionKeys(config); }));
  std::vector<uint8_t> area;
  TEngine engine = MustMake(area, {}, true);
  TEngine opened;
  // Same proof as for the refused key: the area was made after the failed load, and it opens under
  // the fixture's own pair.
  zbSetEncryptionKeys(kUserKey, kServerKey);
  EXPECT_EQ(0u, Make(area, {}, false, opened));
}

// Also run under ThreadSanitizer (the suite name matches its list).
class EncryptionThreadTest : public EncryptionTest {};

TEST_F(EncryptionThreadTest, ManyThreadsShareOneEngine) {
  std::vector<uint8_t> area;
  TEngine engine = MustMake(area, {"pw"}, true);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Each thread works on its own buffers, so the engine is the only thing they share. Seeds
        // wrap at 256: t = 5 and i = 6 give 256, stored as 0, which does no harm because a thread
        // compares only with its own pattern.
        const std::vector<uint8_t> plain = Plain(4096, static_cast<uint8_t>(t * 50 + i));
        std::vector<uint8_t> block(4096);
        engine->CodeBlock(plain.data(), block.data(), 4096, 0);
        engine->DecodeBlock(block.data(), 4096, 0);
        // Damage between threads would show here as wrong data or as an 8962 thrown by
        // DecodeBlock. The counter is atomic because several threads may raise it, and it is read
        // after they have been joined.
        if (!std::equal(plain.begin(), plain.end() - 16, block.begin())) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
}

// --- enciphered table files --------------------------------------------------------

const char kSecret[] = "SECRET CONTENT OF BLOCK";

// A character array passed as aText becomes a string without its closing zero, which matters
// because in the blocks kSecret is followed by a blank and a number. An empty aText counts as
// found as soon as aBytes holds anything.
bool Holds(const std::vector<uint8_t>& aBytes, const std::string& aText) {
  return std::search(aBytes.begin(), aBytes.end(), aText.begin(), aText.end()) != aBytes.end();
}

// A "ZB!2" table file on disk, created with the engine and a few data blocks.
class EncryptedTableTest : public EncryptionTest, protected TDiskTable {
 protected:
  EncryptedTableTest() : TDiskTable("zbCrypt") {}
  void TearDown() override {
    // The block access was built over fFile, so it goes before the table is closed; the keys are
    // cleared last.
    fAccess.reset();
    CloseTable();
    EncryptionTest::TearDown();
  }

  // Can be called repeatedly in one test, since it starts by dropping the open table and its file.
  // It ends with the table closed, so callers can read or patch the file directly and must call
  // Open before using blocks.
  void Create(const TzbUnicodeStrings& aPasswords, uint32_t aBlocks = 3) {
    fAccess.reset();
    CloseTable();
    std::filesystem::remove(fDir + "/table.zb");
    OpenTable(true);
    // Has to be set before AddHeader, which creates the engine by this name and writes its area
    // into block 0.
    fFile->fiEncryptionEngineName = "zb1xDefault";
    {
      TTrans trans(fBufMgr.get());
      // A failed ASSERT leaves only this helper and not the calling test, which then goes on with
      // an incomplete table.
      ASSERT_EQ(0u, fFile->AddHeader(&trans, aPasswords, kV2));
      fAccess.reset(zbNew<TzbBlockAccess>(fFile.get(), nullptr, "t", 0));
      {
        std::unique_ptr<TzbBaseFileHeaderAccess> header(fAccess->HeaderAccess(&trans, true));
        // Block 0 is the header, so in a new file the loop counter equals the number of the block
        // it gets, and Expected can rebuild the text from the number alone.
        for (uint32_t n = 1; n <= aBlocks; ++n) {
          TzbReleaseMethod release;
          PzbBlock block = header->GetNewBlock(&trans, 1, release);
          std::memcpy(block, "ZBDH", 4);
          // The text starts at byte 16, after the signature in the first four bytes; block 2 holds
          // "SECRET CONTENT OF BLOCK 2". Text reads from the same offset.
          std::snprintf(reinterpret_cast<char*>(block + 16), 64, "%s %u", kSecret, n);
          release(block);
        }
      }
      Commit(trans);
    }
    // The header access ended before the commit and the block access ends before the file closes,
    // so each object goes before the one it works on.
    fAccess.reset();
    CloseTable();
  }
  // Returns the code of AddFile for a fresh opening. A corrupt header throws instead, and the
  // block access is then not built.
  uint32_t Open(const TzbUnicodeStrings& aPasswords) {
    fAccess.reset();
    CloseTable();
    OpenTable(false);
    TzbReleaseMethod release;
    PzbBlock header = nullptr;
    bool readOnly = false;
    const uint32_t result = fBufMgr->AddFile(fFile.get(), nullptr, aPasswords, false, release, header, readOnly);
    // A header is handed out, and must be released, only on success.
    if (result == 0) release(header);
    // Built even when AddFile refused the password; fFile stays in place too, so a test can look
    // at the state a failed opening leaves behind.
    fAccess.reset(zbNew<TzbBlockAccess>(fFile.get(), nullptr, "t", 0));
    return result;
  }
  std::string Text(TzbBlockNumber aBlock) {
    TzbReleaseMethod release;
    PzbBlock block = fBufMgr->GetBlock(fFile.get(), nullptr, aBlock, false, release);
    // Copies the text up to its first zero byte while the block is still held; after release the
    // pointer may no longer be used.
    std::string text(reinterpret_cast<char*>(block + 16));
    release(block);
    return text;
  }
  std::string Expected(TzbBlockNumber aBlock) const { return std::string(kSecret) + " " + std::to_string(aBlock); }
  // Reads through a stream of its own, past the buffer manager, so it shows what has really
  // reached the file.
  std::vector<uint8_t> Disk() const {
    std::ifstream in(fDir + "/table.zb", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // Flips bits in one byte, so a caller needs the difference and not the new value. Use it while
  // the table is closed, as a block already in the cache would hide the change.
  void PatchDisk(size_t aOffset, uint8_t aXor) {
    std::fstream io(fDir + "/table.zb", std::ios::binary | std::ios::in | std::ios::out);
    io.seekg(static_cast<std::streamoff>(aOffset));
    char c = 0;
    io.read(&c, 1);
    // A file stream needs a seek between reading and writing, and the read has also moved the
    // position on by one.
    io.seekp(static_cast<std::streamoff>(aOffset));
    c = static_cast<char>(c ^ aXor);
    io.write(&c, 1);
  }
  // The engine area of block 0 in a 4 KB file: usable size 4096 - 16 - 4.
  static constexpr size_t kUsable = 4096 - 16 - 4;
  // 4076 - 48 - 1 = 4027, so the area covers bytes 4027 to 4074 and one byte remains before the
  // usable size ends at 4076.
  static constexpr size_t kAreaAt = kUsable - 48 - 1;

  std::unique_ptr<TzbBlockAccess> fAccess;
};

TEST_F(EncryptedTableTest, BlocksReachTheDiskEncipheredAndBlockZeroPlain) {
  Create({"pw"});
  const std::vector<uint8_t> disk = Disk();
  // The header and three data blocks.
  ASSERT_GE(disk.size(), 4u * 4096);
  EXPECT_FALSE(Holds(disk, kSecret));
  EXPECT_EQ(0, std::memcmp(disk.data(), "ZB!2", 4));
  Tzb2xFileHeader h;
  std::memcpy(&h, disk.data(), sizeof(h));
  EXPECT_EQ(kUsable, uint32_t{h.fhUsableBlockSize});
  EXPECT_EQ(48u, uint32_t{h.fhEncryptionHeaderSize});
  EXPECT_EQ(kUsable - 48 - 1, uint32_t{h.fhSectionTop});
  // The name is stored with its length in front: "zb1xDefault" has 11 characters.
  EXPECT_EQ(11, h.fhEncryptionEngine[0]);
  ASSERT_EQ(0u, Open({"pw"}));
  EXPECT_EQ(kUsable, zbUsableBlockSize(*fFile));
  for (TzbBlockNumber n = 1; n <= 3; ++n) EXPECT_EQ(Expected(n), Text(n));
  EXPECT_EQ("pw", fFile->fiEncryptionEngine->ExtractPassword());
}

TEST_F(EncryptedTableTest, TablePasswordMatrix) {
  struct Case {
    TzbUnicodeStrings Created;
    TzbUnicodeStrings Opened;
    uint32_t Code;
  };
  const Case cases[] = {{{"pw"}, {"pw"}, 0},      {{"pw"}, {"nope"}, 10015}, {{"pw"}, {}, 10015},
                        {{"pw"}, {"x", "pw"}, 0}, {{}, {}, 0},               {{}, {"any"}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Created) + " / " + ::testing::PrintToString(c.Opened));
    Create(c.Created);
    ASSERT_EQ(c.Code, Open(c.Opened));
    if (c.Code == 0) {
      EXPECT_EQ(Expected(2), Text(2));
    } else {
      // After a refused password neither an engine nor a header access factory may remain, or the
      // file would look open.
      EXPECT_EQ(nullptr, fFile->fiEncryptionEngine);
      EXPECT_EQ(nullptr, fFile->HeaderAccessFactory());
    }
  }
  // Creating with two passwords.
  CloseTable();
  std::filesystem::remove(fDir + "/table.zb");
  OpenTable(true);
  fFile->fiEncryptionEngineName = "zb1xDefault";
  TTrans trans(fBufMgr.get());
  // The same refusal as from the engine itself, passed on by AddHeader as a return value; the
  // transaction is then rolled back, as there is nothing to keep.
  EXPECT_EQ(9986u, fFile->AddHeader(&trans, {"a", "b"}, kV2));
  EXPECT_EQ(nullptr, fFile->fiEncryptionEngine);
  trans.Rollback();
}

TEST_F(EncryptedTableTest, AddingAnOpenFileAgainChecksThePassword) {
  Create({"pw"});
  ASSERT_EQ(0u, Open({"pw"}));
  // The file is already in the cache and deciphered, yet each further AddFile has to present a
  // fitting password of its own.
  for (const auto& [passwords, code] : {std::pair{TzbUnicodeStrings{"nope"}, 10015u},
                                        std::pair{TzbUnicodeStrings{}, 10015u},
                                        std::pair{TzbUnicodeStrings{"nope", "pw"}, 0u}}) {
    TzbReleaseMethod release;
    PzbBlock header = nullptr;
    bool readOnly = false;
    EXPECT_EQ(code, fBufMgr->AddFile(fFile.get(), nullptr, passwords, false, release, header, readOnly));
    // Stays null when the password was refused; otherwise the header is held once more and needs
    // its own release.
    if (header) release(header);
  }
}

TEST_F(EncryptedTableTest, UnknownEngineNameInTheHeaderGives15503) {
  Create({"pw"});
  // The length byte of the name is at 40, so 41 is its first letter. Block 0 is stored plain, and
  // the changed name is therefore read as it stands.
  PatchDisk(41, 'z' ^ 'Q');  // "zb1xDefault" becomes "Qb1xDefault"
  EXPECT_EQ(15503u, Open({"pw"}));
  const std::string message = zbMessageOf([] { throw EzbBaseException(15503); });
  EXPECT_TRUE(zbContains(message, "Unknown encryption engine: \"Qb1xDefault\"")) << message;
}

TEST_F(EncryptedTableTest, TamperedBlockIsDetected) {
  // All three offsets lie in block 2: 8208 is the first byte of its text, 12272 the first byte of
  // the engine's reserve and 12287 the last byte of the block.
  for (size_t at : {size_t{4096 * 2 + 16}, size_t{4096 * 2 + 4096 - 16}, size_t{4096 * 3 - 1}}) {
    SCOPED_TRACE(at);
    Create({"pw"});
    PatchDisk(at, 0x01);
    // Opening still succeeds, because a data block is checked only when it is read; blocks 1 and 3
    // stay readable as well.
    ASSERT_EQ(0u, Open({"pw"}));
    EXPECT_EQ(Expected(1), Text(1));
    EXPECT_EQ(8962u, zbErrorCodeOf([&] { Text(2); }));
    EXPECT_EQ(Expected(3), Text(3));
  }
}

TEST_F(EncryptedTableTest, HeaderAreaTooSmallForTheEngineIsACorruptHeader) {
  Create({"pw"});
  const size_t sizeField = offsetof(TzbCommonFileHeader, fhEncryptionHeaderSize);
  // 48 ^ 40 is 24, and 48 ^ 24 is 40: the stored size drops to 40, less than the 48 bytes the
  // engine needs. This is thrown as a corrupt header and not returned like a wrong password.
  PatchDisk(sizeField, 48 ^ 40);
  EXPECT_EQ(8961u, zbErrorCodeOf([&] { Open({"pw"}); }));
}

TEST_F(EncryptedTableTest, ChangePasswordRewritesOnlyTheEngineArea) {
  Create({"old"});
  const std::vector<uint8_t> before = Disk();
  ASSERT_EQ(0u, Open({"old"}));
  EXPECT_EQ(12289u, zbErrorCodeOf([&] {
              // An access nested in another one may not change the password, since the password
              // belongs to the file as a whole.
              std::unique_ptr<TzbBlockAccess> nested(zbNew<TzbBlockAccess>(fFile.get(), fAccess.get(), "n", 7));
              TTrans trans(fBufMgr.get());
              nested->ChangePassword(&trans, "new");
            }));
  {
    TTrans trans(fBufMgr.get());
    fAccess->ChangePassword(&trans, "new");
    Commit(trans);
  }
  const std::vector<uint8_t> after = Disk();
  ASSERT_EQ(before.size(), after.size());
  std::vector<size_t> changed;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) changed.push_back(i);
  ASSERT_FALSE(changed.empty());
  for (size_t at : changed) {
    const bool lsn = at >= 8 && at < 16;  // the commit stamps block 0
    // Two places may change: bytes 8 to 15, and the engine area at 4027 to 4074. A change in a
    // data block would mean that the table had been enciphered anew.
    EXPECT_TRUE(lsn || (at >= kAreaAt && at < kAreaAt + 48)) << at;
  }
  EXPECT_EQ(10015u, Open({"old"}));
  ASSERT_EQ(0u, Open({"new"}));
  for (TzbBlockNumber n = 1; n <= 3; ++n) EXPECT_EQ(Expected(n), Text(n));
  {
    // Uses the access from the last Open, so this change starts from a table opened with "new".
    TTrans trans(fBufMgr.get());
    fAccess->ChangePassword(&trans, "");
    Commit(trans);
  }
  ASSERT_EQ(0u, Open({}));
  EXPECT_EQ(Expected(3), Text(3));
}

TEST_F(EncryptedTableTest, FileLayerEnciphersAndDeciphersOutsideTheCache) {
  Create({"pw"});
  ASSERT_EQ(0u, Open({"pw"}));
  std::vector<uint8_t> block(4096, 0), cookie;
  // The offset is in bytes: block 2 starts at 8192. The cookie filled by this read is passed on to
  // the write of the same block.
  fFile->ReadDecryptFileExactAt(2 * 4096, 4096, block.data(), cookie);
  EXPECT_EQ(Expected(2), std::string(reinterpret_cast<char*>(block.data() + 16)));
  std::strcpy(reinterpret_cast<char*>(block.data() + 16), "REWRITTEN OUTSIDE");
  fFile->WriteEncryptFileExactAt(2 * 4096, 4096, block.data(), cookie);
  std::vector<uint8_t> raw(4096);
  // The plain read returns the bytes as stored, which shows that the write above enciphered them
  // on the way out.
  fFile->ReadFileExactAt(2 * 4096, 4096, raw.data());
  EXPECT_FALSE(Holds(raw, "REWRITTEN OUTSIDE"));
  std::vector<uint8_t> back(4096);
  fFile->ReadDecryptFileExactAt(2 * 4096, 4096, back.data(), cookie);
  EXPECT_EQ("REWRITTEN OUTSIDE", std::string(reinterpret_cast<char*>(back.data() + 16)));
  // Block 0 goes out as it is.
  std::vector<uint8_t> header(4096);
  fFile->ReadFileExactAt(0, 4096, header.data());
  fFile->WriteEncryptFileExactAt(0, 4096, header.data(), cookie);
  fFile->ReadFileExactAt(0, 4096, raw.data());
  EXPECT_EQ(header, raw);
}

TEST_F(EncryptedTableTest, WalksSeeDecipheredBlocksAndNilForDamagedOnes) {
  Create({"pw"});
  PatchDisk(2 * 4096 + 100, 0x80);
  ASSERT_EQ(0u, Open({"pw"}));
  struct TSeen {
    std::map<uint32_t, std::string> Text;
  } seen, raw;
  // Captures nothing, so it can be passed as a plain callback; the map to fill comes in through
  // aCookie. The 23 characters taken are the length of kSecret, without the block number behind
  // it.
  auto record = [](void* aCookie, TzbBlockNumber aBlock, PzbBlock aImage) {
    static_cast<TSeen*>(aCookie)->Text[aBlock] = aImage ? std::string(reinterpret_cast<char*>(aImage + 16), 23) : "nil";
    return birContinue;
  };
  fFile->IterateBlocks(&seen, record);
  EXPECT_EQ(std::string(kSecret), seen.Text[1]);
  // A damaged block is reported with a null image and the walk goes on to block 3, so a callback
  // must check aImage before it uses it.
  EXPECT_EQ("nil", seen.Text[2]);
  EXPECT_EQ(std::string(kSecret), seen.Text[3]);
  fFile->IterateBlocksRaw(&raw, record);
  // The raw walk does not decipher, so it cannot notice damage: block 2 has an image again, and
  // block 1 does not show its text.
  EXPECT_NE("nil", raw.Text[2]);
  EXPECT_NE(std::string(kSecret), raw.Text[1]);
}

// An engine that keeps a table checksum: it counts the blocks written.
class TCountingEngine : public TzbBaseEncryptionEngine {
  ZB_CLASS(TCountingEngine, TzbBaseEncryptionEngine)

 public:
  using TzbBaseEncryptionEngine::TzbBaseEncryptionEngine;
  // Together with the 8 checksum bytes this makes 16 bytes in the header, the checksum behind the
  // engine's own part.
  static uint32_t beeReservedHeaderSpace() { return 8; }
  static uint32_t beeChecksumSize() { return 8; }
  void CodeBlock(const void* aIn, void* aOut, uint32_t aLen, uint32_t) override { std::memmove(aOut, aIn, aLen); }
  void DecodeBlock(void*, uint32_t, uint32_t) override {}
  void CodeBlockEx(const void* aIn, void* aOut, uint32_t aLen, uint32_t aRandomizer, std::vector<uint8_t>& aCookie,
                   std::vector<uint8_t>& aChecksum) override {
    TzbBaseEncryptionEngine::CodeBlockEx(aIn, aOut, aLen, aRandomizer, aCookie, aChecksum);
    // Raises only the first byte, which is enough for the few blocks written here; it would wrap
    // to 0 after 255. An empty checksum is left alone, because there is no element to raise.
    if (!aChecksum.empty()) ++aChecksum[0];
  }
  void VerifyHeaderChecksum(void*, uint32_t) override { ++HeaderChecks; }
  // Static because the engine object is created inside the file layer, where the test has no
  // instance to ask beforehand.
  static inline std::atomic<int> HeaderChecks{0};
};

TEST_F(EncryptedTableTest, TableChecksumTravelsThroughTheHeader) {
  TzbBaseEncryptionEngine::Register<TCountingEngine>("Counting", false, 0);
  // A local guard, so the class leaves the registry even when an ASSERT ends the test early.
  struct TUnregister {
    ~TUnregister() { TzbBaseEncryptionEngine::Unregister<TCountingEngine>(); }
  } unregister;
  OpenTable(true);
  fFile->fiEncryptionEngineName = "Counting";
  {
    TTrans trans(fBufMgr.get());
    ASSERT_EQ(0u, fFile->AddHeader(&trans, {}, kV2));
    EXPECT_EQ(8u, fFile->fiCheckSumSize);
    Commit(trans);
  }
  // The checksum area is the last 8 bytes of the engine's 16 in block 0.
  const size_t usable = 4096 - 4;
  // 4092 - 8 - 1 = 4083. This engine reserves nothing per block, so only the 4 bytes of the format
  // are taken off.
  const size_t checksumAt = usable - 8 - 1;
  for (int round = 1; round <= 2; ++round) {
    TzbUnicodeStrings none;
    // Noted before each opening, since the counter is shared by all engines of the class and is
    // not reset.
    const int checks = TCountingEngine::HeaderChecks;
    ASSERT_EQ(0u, Open(none));
    EXPECT_GT(TCountingEngine::HeaderChecks, checks);
    ASSERT_EQ(8u, fFile->fiChecksum.size());
    // Round 1 opens a table without data blocks and finds 0; round 2 finds the 2 that round 1 has
    // saved. Writing two more blocks then makes 4, so the sum has to survive closing and
    // reopening.
    EXPECT_EQ(round == 1 ? 0 : 2, fFile->fiChecksum[0]);
    TTrans trans(fBufMgr.get());
    {
      std::unique_ptr<TzbBaseFileHeaderAccess> header(fAccess->HeaderAccess(&trans, true));
      for (int n = 0; n < 2; ++n) {
        TzbReleaseMethod release;
        PzbBlock block = header->GetNewBlock(&trans, 1, release);
        release(block);
      }
    }
    Commit(trans);
    EXPECT_EQ(2 * round, Disk()[checksumAt]);
  }
}

// --- usable block size ------------------------------------------------------------

// The server engine's dictionary keeps the engine's per-block reserve out of
// every block, as the header does.
class TServerDataDict : public TzbDataDictionary {
 public:
  uint32_t UsableBlockSize(TzbBlockSize aBlockSize) override {
    TzbBlockSignature signature{};
    // Copies at most four characters into a zeroed signature, so a shorter HeaderSignature neither
    // reads past its end nor leaves bytes undefined.
    std::memcpy(signature.data(), HeaderSignature.data(), std::min<size_t>(4, HeaderSignature.size()));
    const uint32_t reserve =
        EncryptionEngine.empty() ? 0 : TzbBaseEncryptionEngine::ReservedSpacePerBlock(EncryptionEngine, false, aBlockSize);
    // For 4 KB blocks with the built-in engine this is 4096 - 16 - 4 = 4076, the same as kUsable
    // of the table tests.
    return zbBlockSizeBytes[aBlockSize] - reserve -
           static_cast<uint32_t>(TzbBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(signature));
  }
};

class UsableSizeTest : public EncryptionTest, protected TCache {
 protected:
  void TearDown() override {
    CloseFiles();
    EncryptionTest::TearDown();
  }
};

TEST_F(UsableSizeTest, DictionaryAndHeaderAgreeOnTheUsableSize) {
  for (const std::string engine : {"", "zb1xDefault"}) {
    for (int size = zbbs4k; size <= zbbs64k; ++size) {
      SCOPED_TRACE(engine + " " + std::to_string(size));
      TServerDataDict dict;
      dict.EncryptionEngine = engine;
      TMemFile* file = NewFile();
      file->SetBlockSize(static_cast<TzbBlockSize>(size));
      file->fiEncryptionEngineName = engine;
      TTrans trans(fBufMgr.get());
      ASSERT_EQ(0u, file->AddHeader(&trans, {"pw"}, kV2));
      trans.Commit();
      const uint32_t bytes = zbBlockSizeBytes[size];
      // With 64 KB blocks the header must give 65536 - 4 - 16 = 65516, or 65532 without an engine.
      // The dictionary is then held to the same value, as records laid out for a larger size would
      // run into the reserve.
      EXPECT_EQ(bytes - 4 - (engine.empty() ? 0 : 16), zbUsableBlockSize(*file));
      EXPECT_EQ(zbUsableBlockSize(*file), dict.UsableBlockSize(static_cast<TzbBlockSize>(size)));
    }
  }
}

// --- temporary store -----------------------------------------------------------------

// Keeps what the cache moves out of memory, to look at.
class TLookStore : public TzbBaseTempStorage {
 public:
  int64_t Size() const override { return InUse(); }
  // Counts 4096 bytes for each block kept, whatever size it was written with.
  int64_t InUse() const override { return static_cast<int64_t>(Blocks.size()) * 4096; }
  bool HasSpaceFor(TzbBlockSizeAll) override { return true; }
  // Reading takes the block out of the store, while PeekBlock leaves it there. A number that is
  // not kept makes at() throw.
  void ReadBlock(TzbBlockTmpNum aNum, TzbBlockSizeAll aSize, void* aBlock) override {
    PeekBlock(aNum, aSize, aBlock);
    Blocks.erase(aNum);
  }
  void PeekBlock(TzbBlockTmpNum aNum, TzbBlockSizeAll aSize, void* aBlock) override {
    std::memcpy(aBlock, Blocks.at(aNum).data(), zbBlockSizeBytes[aSize]);
  }
  void ReleaseBlock(TzbBlockTmpNum aNum, TzbBlockSizeAll) override { Blocks.erase(aNum); }
  TzbBlockTmpNum WriteBlock(const void* aBlock, TzbBlockSizeAll aSize) override {
    auto* p = static_cast<const uint8_t*>(aBlock);
    // Numbers start at 1 and are not reused, so a number that has been released cannot lead to a
    // later block.
    Blocks[++Next].assign(p, p + zbBlockSizeBytes[aSize]);
    // Erasing from Blocks does not touch this record, so clear text that was in the store only
    // briefly is still found.
    Ever.insert(Ever.end(), p, p + zbBlockSizeBytes[aSize]);
    return Next;
  }
  std::map<TzbBlockTmpNum, std::vector<uint8_t>> Blocks;
  std::vector<uint8_t> Ever;  // every byte ever written
  TzbBlockTmpNum Next = 0;
};

class SpillTest : public EncryptionTest, protected TCache {
 protected:
  void TearDown() override {
    CloseFiles();
    EncryptionTest::TearDown();
  }
};

TEST_F(SpillTest, VersionsOfEncipheredFilesLeaveMemoryOnlyEnciphered) {
  constexpr uint32_t kBlocks = 400;  // beyond the budget of MaxRAM 1
  const std::string secret = "PLAINTEXT THAT MUST NOT SPILL";
  fBufMgr->SetMaxRAM(1);
  // The plain round is the control: the secret must turn up in the store there, which proves that
  // the search would find it in the enciphered round.
  for (bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered);
    std::unique_ptr<TLookStore> store(zbNew<TLookStore>());
    TMemFile* file = NewFile();
    file->Format(kBlocks);
    file->fiTempStore = store.get();
    Attach(file);
    std::vector<uint8_t> area;
    // release() gives up the test's ownership and leaves the engine with the file.
    if (enciphered) file->fiEncryptionEngine = MustMake(area, {"pw"}, true).release();
    TTrans trans(fBufMgr.get());
    for (uint32_t n = 1; n <= kBlocks; ++n) {
      TzbReleaseMethod release;
      PzbBlock p = fBufMgr->GetBlock(file, &trans, n, true, release);
      std::memcpy(p + 100, secret.data(), secret.size());
      // The stored value wraps: block 255 gets 0, and block 400 gets 401 - 256 = 145. The later
      // read compares with the same cast.
      p[kPayload] = static_cast<uint8_t>(n + 1);
      release(p);
    }
    // If nothing had been moved out, the search for the secret would pass without testing
    // anything.
    ASSERT_FALSE(store->Ever.empty());
    EXPECT_EQ(!enciphered, Holds(store->Ever, secret));
    // Reads under the same transaction, so its own changed versions must come back from the store
    // complete and deciphered.
    for (uint32_t n = 1; n <= kBlocks; ++n) ASSERT_EQ(static_cast<uint8_t>(n + 1), Read(file, &trans, n)) << n;
    trans.Rollback();
    // The file points to store, which is destroyed at the end of the round, so the file leaves the
    // cache and the list before that.
    fBufMgr->RemoveFile(file);
    fFiles.pop_back();
  }
}

}  // namespace

// A journal keeps each image as the table file holds it: a commit journal of
// an enciphered table holds no clear text, and replaying it over the old file
// leaves a table that opens under its password with the new content.
using zbJournalTest::ReadWholeFile;
using zbJournalTest::WriteWholeFile;

class TKeptCommitJournal : public Tzb1xCommitJournalEngine {
 public:
  using Tzb1xCommitJournalEngine::Tzb1xCommitJournalEngine;
  void RemoveJournal() override {
    // The copy must be taken before the base method removes the journal. It is static because the
    // transaction owns the journal object.
    sCopy = ReadWholeFile(bjeFileName);
    Tzb1xCommitJournalEngine::RemoveJournal();
  }
  static inline std::vector<uint8_t> sCopy;
};

TEST_F(EncryptedTableTest, JournalHoldsImagesEncipheredAndReplaysThem) {
  Create({"pw"});
  const std::vector<uint8_t> before = Disk();
  ASSERT_EQ(0u, Open({"pw"}));
  {
    TTrans trans(fBufMgr.get());
    TzbReleaseMethod release;
    PzbBlock block = fBufMgr->GetBlock(fFile.get(), &trans, 2, true, release);
    std::snprintf(reinterpret_cast<char*>(block + 16), 64, "%s", "CHANGED CONTENT");
    release(block);
    // The journal has to be attached before the commit, which is when the images are written to
    // it.
    trans.SetJournal(std::make_unique<TKeptCommitJournal>(zbJournalFileName(fDir, 7)));
    TzbFlushList list;
    fBufMgr->CommitTransaction(&trans, &list, false);
    list.Flush(false);
  }
  const std::vector<uint8_t>& journal = TKeptCommitJournal::sCopy;
  // Longer than one 4 KB block, so at least one whole image can be in it and the two searches
  // below have something to look through.
  ASSERT_GT(journal.size(), 4096u);
  EXPECT_FALSE(Holds(journal, "CHANGED CONTENT"));
  EXPECT_FALSE(Holds(journal, kSecret));
  // The table must be closed before its file is replaced, so that no cached block stands in for
  // the restored bytes.
  fAccess.reset();
  CloseTable();
  // Recreates the state after a break between journal and table: the old file, with the finished
  // journal beside it under the name it was written to.
  WriteWholeFile(fDir + "/table.zb", before);
  WriteWholeFile(zbJournalFileName(fDir, 7), journal);
  // Applies the images and then removes the journal. They are stored enciphered, so the replay is
  // given no password.
  Tzb1xJournalEngine::JournalClass()->Check("db", fDir);
  EXPECT_FALSE(zbFileExists(zbJournalFileName(fDir, 7)));
  ASSERT_EQ(0u, Open({"pw"}));
  // Block 2 comes from the journal and its neighbours from the old file; both decipher because the
  // data key is the same.
  EXPECT_EQ("CHANGED CONTENT", Text(2));
  EXPECT_EQ(Expected(1), Text(1));
  EXPECT_EQ(Expected(3), Text(3));
}
