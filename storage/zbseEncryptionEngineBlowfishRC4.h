#pragma once
// The server's block encryption engine, registered as "zb1xDefault" in both
// registries: a layer over the engine cipher TzbBlowFishRC4.
//
// Engine area in block 0 (48 bytes; where it lies is the header format's):
//   offset size
//   0      16   salt, new at every creation and re-key
//   16     4    IV, first half (little-endian)
//   20     4    IV, second half
//   24     16   the table's data key, enciphered under salt + key text
//   40     8    check value of that enciphering
// The key text is the password's (see below) or the variant's built-in key.
//
// Enciphered block (every block but block 0; L = block size):
//   0 .. L-17    content, enciphered under the data key
//   L-16 .. L-9  IV, drawn afresh for every write (two halves)
//   L-8 .. L-1   check value: a wrong key or a damaged block gives 8962
// So the last 16 bytes of every block are the engine's.
//
// Key text of a password: its 8-bit form in code page 0 when that form holds
// every character. Otherwise two different passwords could share the form,
// so a new key is made from a zero byte followed by the UTF-8 form instead
// (no 8-bit form starts with a zero byte); opening also tries the 8-bit form,
// which older tables were made with.
//
// Built-in keys: the tables without a password are under one of two 64-byte
// keys (the user variant's and the server variant's). They are settings of
// this unit with no built-in value: zbLoadEncryptionKeys draws random ones at
// an installation's first start and keeps them as password-type settings, so
// such tables open only where the same values are set.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/zbllCipher.h"
#include "foundation/zbllSync.h"
#include "storage/zbsrEncryptionEngineBase.h"

class TzbBaseServerConfiguration;
class TzbBlowfishRC4EncryptionEngine;

ZB_DECLARE_EXCEPTION(EzbBlowfishRC4EncryptionEngineException, EzbBaseEncryptionEngineException);

// A block cipher keyed with its engine's block key, kept for reuse.
class TzbOwnedBlowFishRC4 : public TzbBlowFishRC4 {
  ZB_CLASS(TzbOwnedBlowFishRC4, TzbBlowFishRC4)

 public:
  explicit TzbOwnedBlowFishRC4(TzbBlowfishRC4EncryptionEngine* aOwner);
  // Back onto the owner's stack of idle ciphers.
  void Recycle() noexcept;

  TzbBlowfishRC4EncryptionEngine* obfOwner;
};

class TzbBlowfishRC4EncryptionEngine : public TzbBaseEncryptionEngine {
  ZB_CLASS(TzbBlowfishRC4EncryptionEngine, TzbBaseEncryptionEngine)

 public:
  // Keeps nothing yet: CreateInstance sets the engine up once the variant
  // (and with it the built-in key) is known.
  TzbBlowfishRC4EncryptionEngine(const std::string& aName, const TzbUnicodeStrings& aPasswords,
                                 PzbByteArray aHeader, bool aCreating, bool aForServer);
  ~TzbBlowfishRC4EncryptionEngine() override;

  // 9986 for more than one password when creating, 10015 when no password
  // (nor the built-in key) opens the area; messages left for the thread.
  template <class T>
  static uint32_t CreateInstance(const std::string& aName, const TzbUnicodeStrings& aPasswords,
                                 PzbByteArray aHeader, bool aCreating, bool aForServer,
                                 TzbBaseEncryptionEngine*& aEngine);
  static uint32_t beeReservedSpacePerBlock(TzbBlockSize) { return 16; }
  static uint32_t beeReservedHeaderSpace() { return 48; }

  void CodeBlock(const void* aBlockIn, void* aBlockOut, uint32_t aBlockLen, uint32_t aRandomizer) override;
  void DecodeBlock(void* aBlock, uint32_t aBlockLen, uint32_t aRandomizer) override;
  uint32_t AuthenticatePassword(const TzbUnicodeStrings& aPasswords) override;
  std::string ExtractPassword() override;
  void ChangePassword(PzbByteArray aHeader, const std::string& aNewPassword) override;
  std::string SavePasswordKey() const override { return beeUsedKey; }
  void RestorePasswordKey(const std::string& aSaved) override;
  // The variant's built-in key; raises while the keys are not loaded.
  virtual std::string beeBuiltInKey() const = 0;

  // The key text of a password that verified; empty under the built-in key.
  const std::string& UsedKey() const noexcept { return beeUsedKey; }

 private:
  friend class TzbOwnedBlowFishRC4;

  uint32_t Setup(const TzbUnicodeStrings& aPasswords, PzbByteArray aHeader, bool aCreating);
  // Salt, a new data key (with aNewDataKey) and its enciphering under aKeyText.
  void InitArea(PzbByteArray aArea, const std::string& aKeyText, bool aNewDataKey);
  bool VerifyArea(const PzbByteArray aArea, const std::string& aKeyText);
  TzbOwnedBlowFishRC4* beeAcquireCipher();
  void beeClearCipherCache() noexcept;

  std::string beeDerivedKey;
  std::string beeUsedKey;
  std::unique_ptr<TzbThreadSafeStack> beeBlowfishCache;
  std::string beeBlowfishKey;
};

template <class T>
uint32_t TzbBlowfishRC4EncryptionEngine::CreateInstance(const std::string& aName,
                                                        const TzbUnicodeStrings& aPasswords, PzbByteArray aHeader,
                                                        bool aCreating, bool aForServer,
                                                        TzbBaseEncryptionEngine*& aEngine) {
  aEngine = nullptr;
  try {
    std::unique_ptr<T> engine(zbNew<T>(aName, aPasswords, aHeader, aCreating, aForServer));
    const uint32_t result = engine->Setup(aPasswords, aHeader, aCreating);
    if (result != 0) return result;
    aEngine = engine.release();
  } catch (...) {
    return zbConvertCurrentException();
  }
  return 0;
}

class TzbUserBlowfishRC4EncryptionEngine : public TzbBlowfishRC4EncryptionEngine {
  ZB_CLASS(TzbUserBlowfishRC4EncryptionEngine, TzbBlowfishRC4EncryptionEngine)

 public:
  using TzbBlowfishRC4EncryptionEngine::TzbBlowfishRC4EncryptionEngine;
  std::string beeBuiltInKey() const override;
};

class TzbServerBlowfishRC4EncryptionEngine : public TzbBlowfishRC4EncryptionEngine {
  ZB_CLASS(TzbServerBlowfishRC4EncryptionEngine, TzbBlowfishRC4EncryptionEngine)

 public:
  using TzbBlowfishRC4EncryptionEngine::TzbBlowfishRC4EncryptionEngine;
  std::string beeBuiltInKey() const override;
};

// The section of the built-in keys in a configuration store, and their settings.
inline constexpr const char* zbEncryptionKeysComponent = "BlowfishRC4EncryptionEngine";
inline constexpr const char* zbUserBuiltInKeySetting = "UserBuiltInKey";
inline constexpr const char* zbServerBuiltInKeySetting = "ServerBuiltInKey";
inline constexpr size_t zbBuiltInKeyLength = 64;

// Loads the two built-in keys from aConfig. A key that is not set yet is
// drawn at random (64 printable characters) and the store saved, readable by
// its owner only. A key of another length, or two equal keys, raise 9986 and
// leave the keys in force unchanged.
void zbLoadEncryptionKeys(TzbBaseServerConfiguration& aConfig);
// Sets the keys in force directly (both 64 bytes and distinct, else 9986).
void zbSetEncryptionKeys(const std::string& aUserKey, const std::string& aServerKey);
// Forgets the keys: tables under a built-in key can then be neither created nor opened.
void zbClearEncryptionKeys() noexcept;

extern const int zbseEncryptionEngineBlowfishRC4Unit;
[[maybe_unused]] __attribute__((used)) static const int* const zbseEncryptionEngineBlowfishRC4UnitLink =
    &zbseEncryptionEngineBlowfishRC4Unit;
