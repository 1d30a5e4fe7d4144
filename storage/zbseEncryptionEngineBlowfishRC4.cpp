/*
 * Enciphers and checks table blocks under a random data key that belongs to one table, and keeps
 * that data key in block 0, itself enciphered under a password's key text or a built-in key. Setup
 * runs first: it makes or opens the area, and the data key so obtained becomes the key of the
 * block ciphers. CodeBlock and DecodeBlock then borrow a cipher from the engine's stack of idle
 * ones and return it when done. A password change rewrites just the area, since the blocks depend
 * on the data key alone. The two built-in keys are shared by all engines, guarded by one lock, and
 * must be loaded before a table without a password is made or opened.
 */
#include "storage/zbseEncryptionEngineBlowfishRC4.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/zbllSettings.h"
#include "platform/zbStringList.h"
#include "platform/zbCodePage.h"
#include "platform/zbUnicode.h"
#include "storage/zbsrStoredWords.h"

namespace {

// These offsets must tile the area without a gap: 16 + 8 + 16 + 8 = 48, the number
// beeReservedHeaderSpace returns. Tables on disk are read by them, so moving one makes existing
// tables unopenable.
constexpr uint32_t kAreaSize = 48;
constexpr uint32_t kSalt = 0;
constexpr uint32_t kIV = 16;
constexpr uint32_t kKey = 24;
constexpr uint32_t kCheck = 40;
constexpr uint32_t kKeySize = 16;
// Must equal what beeReservedSpacePerBlock returns, or block contents would run into the IV.
constexpr uint32_t kTrailer = 16;  // IV and check value at the end of every block

constexpr const char* kUnit = "zbseEncryptionEngineBlowfishRC4";

// The keys in force; set at start-up before any engine is made, read when
// an engine is made or re-keyed.
std::mutex gKeysLock;
// An empty entry means not loaded; BuiltInKey tests for that.
std::string gBuiltInKeys[2];  // user, server

// Overwrites the characters first because clear() only sets the length and leaves the old bytes in
// the buffer.
void Wipe(std::string& aText) noexcept {
  std::fill(aText.begin(), aText.end(), '\0');
  aText.clear();
}

// Returns a copy made under the lock, so a later change of the keys does not reach the caller's
// text.
std::string BuiltInKey(int aVariant) {
  std::lock_guard<std::mutex> lock(gKeysLock);
  if (gBuiltInKeys[aVariant].empty())
    throw EzbBlowfishRC4EncryptionEngineException(
        zbErr::NotSupported,
        "The built-in keys of the encryption engine are not loaded, so only tables with a password can be used");
  return gBuiltInKeys[aVariant];
}

// The 8-bit form of aPassword in code page 0; aLossless when it holds every
// character (and no zero byte, which marks the UTF-8 form).
std::string AnsiForm(const std::string& aPassword, bool& aLossless) {
  // Set before the conversion, so the early return below also reports a form that cannot be used
  // alone.
  aLossless = false;
  const std::u16string text = zbUtf8ToUtf16(aPassword);
  std::string ansi;
  if (!zbUtf16ToCodePage(zbCP_ACP, text, ansi)) return {};
  std::u16string back;
  // Converting back is the test for loss: a character the code page lacks does not return as
  // itself, so back differs from text.
  aLossless = zbCodePageToUtf16(zbCP_ACP, ansi, back) && back == text &&
              ansi.find('\0') == std::string::npos;
  return ansi;
}

std::string Utf8Form(const std::string& aPassword) { return std::string(1, '\0') + aPassword; }

// The key text a new table, or a new password, gets.
std::string NewKeyText(const std::string& aPassword) {
  bool lossless;
  std::string ansi = AnsiForm(aPassword, lossless);
  return lossless ? ansi : Utf8Form(aPassword);
}

// Every key text aPassword may have been stored under, the current rule first.
std::vector<std::string> KeyCandidates(const std::string& aPassword) {
  // A lossless form is the sole candidate. Otherwise the UTF-8 form comes first and the 8-bit form
  // second, left out when the conversion failed and gave nothing.
  bool lossless;
  std::string ansi = AnsiForm(aPassword, lossless);
  if (lossless) return {ansi};
  std::vector<std::string> result{Utf8Form(aPassword)};
  if (!ansi.empty()) result.push_back(std::move(ansi));
  return result;
}

std::string Random16() {
  std::string result(16, '\0');
  TzbBlowFishRC4::GetRandom64(result.data());
  TzbBlowFishRC4::GetRandom64(result.data() + 8);
  return result;
}

// The cipher works on whole 8-byte units, so the content must be a positive multiple of 8. A
// length of 4096 passes (4080 = 510 * 8), 16 leaves no content and 20 leaves 4 bytes. Testing the
// size first also keeps the unsigned subtraction from wrapping.
void CheckBlockLength(uint32_t aBlockLen) {
  if (aBlockLen <= kTrailer || (aBlockLen - kTrailer) % 8 != 0) zbAssertionFailure(kUnit, __LINE__);
}

void CheckKeys(const std::string& aUser, const std::string& aServer) {
  for (const std::string* key : {&aUser, &aServer})
    if (key->size() != zbBuiltInKeyLength)
      throw EzbBlowfishRC4EncryptionEngineException(zbErr::InvalidParameter,
                                                    "A built-in key of the encryption engine must hold %d characters",
                                                    {static_cast<int32_t>(zbBuiltInKeyLength)});
  // With equal keys an area written by one variant would verify under the other's.
  if (aUser == aServer)
    throw EzbBlowfishRC4EncryptionEngineException(zbErr::InvalidParameter,
                                                  "The two built-in keys of the encryption engine must differ");
}

// 64 printable characters other than the blank, which an INI store would trim.
std::string NewBuiltInKey() {
  std::string key;
  uint8_t random[8];
  while (key.size() < zbBuiltInKeyLength) {
    TzbBlowFishRC4::GetRandom64(random);
    for (uint8_t b : random) {
      // 94 characters: drop the bytes above the last whole multiple of 94 so
      // that every character is equally likely.
      if (b >= 188 || key.size() == zbBuiltInKeyLength) continue;
      // b = 93 gives '~' (33 + 93 = 126) and b = 94 starts again at '!', so exactly two byte
      // values lead to each character.
      key += static_cast<char>('!' + b % 94);
    }
  }
  // The last draw still shows the final characters of the key.
  std::memset(random, 0, sizeof(random));
  return key;
}

}  // namespace

// --- TzbOwnedBlowFishRC4 ----------------------------------------------------

TzbOwnedBlowFishRC4::TzbOwnedBlowFishRC4(TzbBlowfishRC4EncryptionEngine* aOwner)
    : TzbBlowFishRC4(aOwner->beeBlowfishKey), obfOwner(aOwner) {}

// After the push another call may pop this cipher, so the caller must not touch it again.
void TzbOwnedBlowFishRC4::Recycle() noexcept { obfOwner->beeBlowfishCache->Push(this); }

// --- TzbBlowfishRC4EncryptionEngine -----------------------------------------

TzbBlowfishRC4EncryptionEngine::TzbBlowfishRC4EncryptionEngine(const std::string& aName,
                                                               const TzbUnicodeStrings& aPasswords,
                                                               PzbByteArray aHeader, bool aCreating, bool aForServer)
    : TzbBaseEncryptionEngine(aName, aPasswords, aHeader, aCreating, aForServer),
      beeBlowfishCache(std::make_unique<TzbThreadSafeStack>()) {}

// Frees the idle ciphers and wipes the key texts. A cipher still on loan is not on the stack and
// would be missed, so every CodeBlock and DecodeBlock call must have ended.
TzbBlowfishRC4EncryptionEngine::~TzbBlowfishRC4EncryptionEngine() {
  beeClearCipherCache();
  Wipe(beeDerivedKey);
  Wipe(beeUsedKey);
  Wipe(beeBlowfishKey);
}

// Returns 0 or an error code with its message set. On success beeBlowfishKey is filled, which must
// happen before the first cipher is made, because a cipher takes its key in its constructor.
uint32_t TzbBlowfishRC4EncryptionEngine::Setup(const TzbUnicodeStrings& aPasswords, PzbByteArray aHeader,
                                               bool aCreating) {
  // Without an area there is nowhere to keep a data key, so the built-in key enciphers the blocks
  // directly.
  if (!aHeader) {
    beeBlowfishKey = beeBuiltInKey();
    return 0;
  }
  // An empty password is no password: a table made with one would need no
  // password to be authenticated, yet could not be opened without it.
  std::vector<std::string> passwords;
  for (const std::string& p : aPasswords)
    if (!p.empty()) passwords.push_back(p);
  if (aCreating) {
    if (passwords.size() > 1)
      return EzbBaseException::zbSetMessage(zbErr::InvalidParameter,
                                            "More than one key specified when creating new table");
    std::string key;
    if (passwords.empty()) {
      key = beeBuiltInKey();
    } else {
      key = NewKeyText(passwords.front());
      // Set for a password only. An empty beeUsedKey marks a table under the built-in key, and
      // AuthenticatePassword and ExtractPassword rely on that.
      beeUsedKey = key;
    }
    InitArea(aHeader, key, true);
    Wipe(key);
  } else {
    bool verified = false;
    for (const std::string& p : passwords) {
      // The reference is not const so that each candidate can be wiped once tried, whether it
      // fitted or not.
      for (std::string& key : KeyCandidates(p)) {
        verified = VerifyArea(aHeader, key);
        if (verified) beeUsedKey = key;
        Wipe(key);
        if (verified) break;
      }
      if (verified) break;
    }
    // A table made without a password opens here even when passwords were given; beeUsedKey then
    // stays empty. The lookup raises when no keys are loaded, which CreateInstance turns into an
    // error code.
    if (!verified) {
      std::string key = beeBuiltInKey();
      verified = VerifyArea(aHeader, key);
      Wipe(key);
    }
    if (!verified) return EzbBaseException::zbSetMessage(zbErr::InvalidPassword, "Invalid password given.");
  }
  beeBlowfishKey = beeDerivedKey;
  return 0;
}

// Without aNewDataKey, beeDerivedKey must already hold the 16-byte data key, as it does after
// Setup has made or opened an area.
void TzbBlowfishRC4EncryptionEngine::InitArea(PzbByteArray aArea, const std::string& aKeyText, bool aNewDataKey) {
  const std::string salt = Random16();
  std::memcpy(aArea + kSalt, salt.data(), 16);
  if (aNewDataKey) beeDerivedKey = Random16();
  // The data key is copied in plain and enciphered in place below; Final must follow Encode
  // because the check value covers that run.
  std::memcpy(aArea + kKey, beeDerivedKey.data(), kKeySize);
  TzbBlowFishRC4 cipher(salt + aKeyText);
  uint32_t ivl, ivr;
  cipher.RandomIV(ivl, ivr);
  SetU32(aArea + kIV, ivl);
  SetU32(aArea + kIV + 4, ivr);
  cipher.Encode(aArea + kKey, kKeySize);
  cipher.Final(aArea + kCheck);
}

bool TzbBlowfishRC4EncryptionEngine::VerifyArea(const PzbByteArray aArea, const std::string& aKeyText) {
  // Deciphers a copy, so a failed attempt leaves the area intact for the next candidate.
  std::string derived(reinterpret_cast<const char*>(aArea + kKey), kKeySize);
  TzbBlowFishRC4 cipher(std::string(reinterpret_cast<const char*>(aArea + kSalt), 16) + aKeyText);
  cipher.ResetIV(GetU32(aArea + kIV), GetU32(aArea + kIV + 4));
  cipher.Decode(derived.data(), kKeySize);
  uint8_t check[8];
  cipher.Final(check);
  if (std::memcmp(check, aArea + kCheck, 8) != 0) {
    Wipe(derived);
    return false;
  }
  // Replaced only after the check value matched, so a wrong key text leaves the previous data key
  // alone.
  Wipe(beeDerivedKey);
  beeDerivedKey = std::move(derived);
  return true;
}

// Makes a cipher only when none is idle, so their number grows to the most ever in use at once.
TzbOwnedBlowFishRC4* TzbBlowfishRC4EncryptionEngine::beeAcquireCipher() {
  if (void* idle = beeBlowfishCache->Pop()) return static_cast<TzbOwnedBlowFishRC4*>(idle);
  return zbNew<TzbOwnedBlowFishRC4>(this);
}

void TzbBlowfishRC4EncryptionEngine::beeClearCipherCache() noexcept {
  if (!beeBlowfishCache) return;
  while (void* idle = beeBlowfishCache->Pop()) delete static_cast<TzbOwnedBlowFishRC4*>(idle);
}

namespace {

// A cipher taken from the engine's idle ones, given back at scope end.
class TCipherHold {
 public:
  explicit TCipherHold(TzbOwnedBlowFishRC4* aCipher) noexcept : fCipher(aCipher) {}
  // Runs on exceptions too, so a failing call does not lose the cipher.
  ~TCipherHold() { fCipher->Recycle(); }
  // A copy would push the same cipher twice and hand it to two callers.
  TCipherHold(const TCipherHold&) = delete;
  TCipherHold& operator=(const TCipherHold&) = delete;
  TzbOwnedBlowFishRC4* operator->() const noexcept { return fCipher; }

 private:
  TzbOwnedBlowFishRC4* fCipher;
};

}  // namespace

void TzbBlowfishRC4EncryptionEngine::CodeBlock(const void* aBlockIn, void* aBlockOut, uint32_t aBlockLen,
                                               uint32_t /*aRandomizer*/) {
  // Every block gets a fresh random IV, so the randomizer is not needed.
  CheckBlockLength(aBlockLen);
  // The last 16 bytes of the input are ignored. For a block of 4096 the content is 4080 bytes, the
  // IV lies at 4080 and the check value at 4088.
  const uint32_t content = aBlockLen - kTrailer;
  auto* out = static_cast<uint8_t*>(aBlockOut);
  // memmove, since the two buffers may overlap; equal pointers mean enciphering in place.
  if (out != aBlockIn) std::memmove(out, aBlockIn, content);
  TCipherHold cipher(beeAcquireCipher());
  uint32_t ivl, ivr;
  cipher->RandomIV(ivl, ivr);
  SetU32(out + content, ivl);
  SetU32(out + content + 4, ivr);
  cipher->Encode(out, content);
  cipher->Final(out + content + 8);
}

// Works in place, so after a failed check the block already holds the deciphered bytes and must
// not be used. The inner scope returns the cipher before the check can raise.
void TzbBlowfishRC4EncryptionEngine::DecodeBlock(void* aBlock, uint32_t aBlockLen, uint32_t /*aRandomizer*/) {
  CheckBlockLength(aBlockLen);
  const uint32_t content = aBlockLen - kTrailer;
  auto* block = static_cast<uint8_t*>(aBlock);
  uint8_t check[8];
  {
    TCipherHold cipher(beeAcquireCipher());
    cipher->ResetIV(GetU32(block + content), GetU32(block + content + 4));
    cipher->Decode(block, content);
    cipher->Final(check);
  }
  if (std::memcmp(check, block + content + 8, 8) != 0)
    throw EzbBlowfishRC4EncryptionEngineException(zbErr::CorruptFile);
}

// Compares key texts in memory and does not read the area. One matching password is enough, and a
// table under the built-in key accepts any list, even an empty one.
uint32_t TzbBlowfishRC4EncryptionEngine::AuthenticatePassword(const TzbUnicodeStrings& aPasswords) {
  if (beeUsedKey.empty()) return 0;
  for (const std::string& p : aPasswords) {
    if (p.empty()) continue;
    for (std::string& key : KeyCandidates(p)) {
      const bool same = key == beeUsedKey;
      Wipe(key);
      if (same) return 0;
    }
  }
  return EzbBaseException::zbSetMessage(zbErr::InvalidPassword, "Invalid password given.");
}

std::string TzbBlowfishRC4EncryptionEngine::ExtractPassword() {
  if (beeUsedKey.empty()) return {};
  // A leading zero byte marks the UTF-8 form; any other text is in the code page and is converted
  // back.
  if (beeUsedKey.front() == '\0') return beeUsedKey.substr(1);
  std::u16string text;
  if (!zbCodePageToUtf16(zbCP_ACP, beeUsedKey, text)) return {};
  return zbUtf16ToUtf8(text);
}

void TzbBlowfishRC4EncryptionEngine::ChangePassword(PzbByteArray aHeader, const std::string& aNewPassword) {
  if (!aHeader)
    throw EzbBlowfishRC4EncryptionEngineException(zbErr::NotSupported, "%s not supported by %s",
                                                  {"ChangePassword without an engine area", ClassName()});
  // An empty password puts the table under the built-in key. The key is fetched before the area is
  // written, so unloaded keys raise while the area is still whole.
  std::string key = aNewPassword.empty() ? beeBuiltInKey() : NewKeyText(aNewPassword);
  // The data key stays, so every block (and every idle cipher) stays valid.
  InitArea(aHeader, key, false);
  Wipe(beeUsedKey);
  if (!aNewPassword.empty()) beeUsedKey = key;
  Wipe(key);
}

// Only the key of the password goes back: the data key never changed.
void TzbBlowfishRC4EncryptionEngine::RestorePasswordKey(const std::string& aSaved) {
  // aSaved must be a string of its own, as SavePasswordKey returns; the reference from UsedKey
  // would be emptied by this wipe.
  Wipe(beeUsedKey);
  beeUsedKey = aSaved;
}

std::string TzbUserBlowfishRC4EncryptionEngine::beeBuiltInKey() const { return BuiltInKey(0); }

std::string TzbServerBlowfishRC4EncryptionEngine::beeBuiltInKey() const { return BuiltInKey(1); }

// --- built-in keys ----------------------------------------------------------

void zbSetEncryptionKeys(const std::string& aUserKey, const std::string& aServerKey) {
  // Checked before anything is stored, so a rejected pair leaves both old keys in force.
  CheckKeys(aUserKey, aServerKey);
  std::lock_guard<std::mutex> lock(gKeysLock);
  gBuiltInKeys[0] = aUserKey;
  gBuiltInKeys[1] = aServerKey;
}

// Engines already made go on working, as each holds its own block key.
void zbClearEncryptionKeys() noexcept {
  std::lock_guard<std::mutex> lock(gKeysLock);
  for (std::string& key : gBuiltInKeys) Wipe(key);
}

// Declares the settings, reads them, draws what is missing, then checks, saves and installs the
// pair, in that order. A bad pair is thus neither saved nor put in force.
void zbLoadEncryptionKeys(TzbBaseServerConfiguration& aConfig) {
  TzbSettings settings;
  for (const char* name : {zbUserBuiltInKeySetting, zbServerBuiltInKeySetting}) {
    auto setting = std::make_unique<TzbSetting>(name, zbstPasswordString, Variant(std::string()));
    setting->SetHint("Key of the tables without a password; tables written under another value do not open");
    setting->SetHideFromGUI(true);
    settings.AddSetting(std::move(setting));
  }
  aConfig.EnsureComponentConfiguration(zbEncryptionKeysComponent, settings);
  std::unique_ptr<TzbBaseComponentConfiguration> section = aConfig.GetComponentConfiguration(zbEncryptionKeysComponent);
  std::string keys[2];
  bool drawn = false;
  for (int i = 0; i < 2; ++i) {
    const char* name = i == 0 ? zbUserBuiltInKeySetting : zbServerBuiltInKeySetting;
    const Variant stored = section->GetValue(name, Variant(std::string()));
    // An empty, null or blank setting means that no key has been set yet.
    keys[i] = stored.IsEmpty() || stored.IsNull() ? std::string() : VarToStr(stored);
    if (keys[i].empty()) {
      keys[i] = NewBuiltInKey();
      section->SetValue(name, Variant(keys[i]));
      drawn = true;
    }
  }
  try {
    CheckKeys(keys[0], keys[1]);
    // Only a store with a password-type declaration is written readable by
    // its owner alone, which EnsureComponentConfiguration has just made it.
    if (drawn) {
      // Keys that did not reach the store would leave the tables made with
      // them unreadable after the next start.
      const int errors = aConfig.Errors().Count();
      // Failures show up in the error list, and only entries added by this call count: with 2
      // errors before, a third raises with its text.
      aConfig.Save();
      if (aConfig.Errors().Count() > errors)
        throw EzbBlowfishRC4EncryptionEngineException(
            zbErr::WriteFailure, "The built-in keys of the encryption engine could not be saved: %s",
            {aConfig.Errors().Strings(aConfig.Errors().Count() - 1)});
    }
    zbSetEncryptionKeys(keys[0], keys[1]);
  } catch (...) {
    Wipe(keys[0]);
    Wipe(keys[1]);
    throw;
  }
  Wipe(keys[0]);
  Wipe(keys[1]);
}

// --- registration -----------------------------------------------------------

const int zbseEncryptionEngineBlowfishRC4Unit = 0;

namespace {

// Registers both variants under one name, told apart by the flag for the server. The keys and
// their lock are defined earlier in this file, so they are destroyed after this object and its
// destructor can still use them.
struct TUnit {
  TUnit() {
    TzbBaseEncryptionEngine::Register<TzbUserBlowfishRC4EncryptionEngine>("zb1xDefault", false, 0);
    TzbBaseEncryptionEngine::Register<TzbServerBlowfishRC4EncryptionEngine>("zb1xDefault", true, 0);
  }
  ~TUnit() {
    TzbBaseEncryptionEngine::Unregister<TzbUserBlowfishRC4EncryptionEngine>();
    TzbBaseEncryptionEngine::Unregister<TzbServerBlowfishRC4EncryptionEngine>();
    zbClearEncryptionKeys();
  }
} sUnit;

}  // namespace
