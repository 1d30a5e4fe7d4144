#pragma once
// The engine's cipher family. It protects table files, keys wrapped under
// password-derived keys, and the secured transport; the formats of all three
// depend on every byte this unit produces.
//
// TzbBaseCipher is what every cipher offers; TzbBlowFishRC4 is the only
// cipher: Blowfish (with the engine's own byte order) in cipher-block
// chaining, whitened with an RC4 keystream, with an 8-byte IV and an 8-byte
// check value over the plaintext.
//
// Class-level behaviour (block length, key derivation, key-wrap name, the
// alternative mode) lives in a cipher class object, TzbCipherClass: one
// instance per cipher class, which the registries hold and which creates
// ciphers of its class.
//
// A cipher object is not thread-safe: its chain changes with every call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllException.h"

class TStringList;
class TzbBaseCipher;

ZB_DECLARE_ENGINE_EXCEPTION(EzbBaseCipherException);

// Where the family takes its random bytes (keys, salts, IVs). Tests install
// a fixed source to get reproducible bytes; nil restores the kernel's
// generator. Returns the source it replaces.
using TzbRandomSource = void (*)(void* aData, size_t aLen);
TzbRandomSource zbSetCipherRandomSource(TzbRandomSource aSource) noexcept;

// ---------------------------------------------------------------------------
// Blowfish with its three byte-order choices as parameters, so that one
// implementation serves the published algorithm (checked against the
// published vectors) and the engine's variant.

struct TzbBlowfishOrder {
  bool LittleEndianBlock;  // the block's two words are read little-endian
  bool LowByteFirstSBox;   // the first S-box takes the least significant byte
  bool LowByteFirstKey;    // the first key byte of a P word is its least significant
};

inline constexpr TzbBlowfishOrder zbBlowfishPublishedOrder{false, false, false};
inline constexpr TzbBlowfishOrder zbBlowfishEngineOrder{true, true, true};

// The published initial P-array and S-boxes (the hexadecimal digits of pi).
extern const uint32_t zbBlowfishInitialP[18];
extern const uint32_t zbBlowfishInitialS[4][256];

template <TzbBlowfishOrder Order>
class TzbBlowfish {
 public:
  TzbBlowfish() noexcept { Wipe(); }
  TzbBlowfish(const TzbBlowfish&) = delete;
  TzbBlowfish& operator=(const TzbBlowfish&) = delete;
  ~TzbBlowfish() { Wipe(); }

  // Starts from the initial tables; any length from 1 byte, bytes beyond the
  // 72nd do not matter. An empty key raises EzbBaseCipherException.
  void SetKey(const void* aKey, size_t aLen);
  void EncryptWords(uint32_t& aL, uint32_t& aR) const noexcept;
  void DecryptWords(uint32_t& aL, uint32_t& aR) const noexcept;
  // One 8-byte block in place, its words read in the order's byte order.
  void EncryptBlock(uint8_t* aBlock) const noexcept;
  void DecryptBlock(uint8_t* aBlock) const noexcept;
  // Zero-fills the tables.
  void Wipe() noexcept;

 private:
  uint32_t F(uint32_t aX) const noexcept;

  uint32_t bfP[18];
  uint32_t bfS[4][256];  // S1 ... S4
};

extern template class TzbBlowfish<zbBlowfishPublishedOrder>;
extern template class TzbBlowfish<zbBlowfishEngineOrder>;

// ---------------------------------------------------------------------------

using TzbRC4K = std::array<uint8_t, 256>;

// The RC4 keystream generator.
class TzbRC4 : public TzbObject {
  ZB_CLASS(TzbRC4, TzbObject)

 public:
  explicit TzbRC4(const std::string& aKey);
  ~TzbRC4() override;  // wipes both states

  // The key schedule over the key repeated to 256 bytes; an empty key leaves
  // the identity permutation. The result is kept for Reset.
  void SetKeys(const std::string& aKey);
  void SetKeys(const void* aKey, size_t aKeyLen);
  // Back to the keyed state, then one more key-schedule pass with aInitCode.
  void Reset(const TzbRC4K& aInitCode);
  // A key-schedule pass over the current state with aData (1 to 256 bytes,
  // repeated); the output position stays.
  void MixKey(const void* aData, size_t aLength);
  // The next four output bytes, the first as the least significant.
  uint32_t KeyStream() noexcept;

 private:
  TzbRC4K rcK{};
  TzbRC4K rcOrgK{};
  uint8_t rcI = 0;
  uint8_t rcJ = 0;
};

// ---------------------------------------------------------------------------

// A cipher class: what the class answers without an instance. The base
// answers for no real cipher (block length 0, no key wrap, no alternative
// mode).
class TzbCipherClass {
 public:
  TzbCipherClass() = default;
  TzbCipherClass(const TzbCipherClass&) = delete;
  TzbCipherClass& operator=(const TzbCipherClass&) = delete;

  virtual const TMetaClass* MetaClass() const noexcept = 0;
  std::string ClassName() const { return MetaClass()->ClassName(); }
  // A new cipher of the class keyed with aKey (bytes).
  virtual std::unique_ptr<TzbBaseCipher> Create(const std::string& aKey) const = 0;

  // aLen a multiple of 256. The base raises EzbBaseCipherException.
  virtual void DoEncodeAlt(void* aData, size_t aLen) const;
  virtual void DoDecodeAlt(void* aData, size_t aLen) const;
  virtual uint32_t BlockLength() const noexcept { return 0; }
  // aLength a multiple of BlockLength; filled block by block with
  // GetRandomBlock.
  virtual void GenerateRandom(void* aData, size_t aLength) const;
  virtual uint32_t AltPriority() const noexcept { return 0; }
  // BlockLength random bytes. The base raises EzbBaseCipherException.
  virtual void GetRandomBlock(void* aData) const;
  virtual bool SelfTest() const { return true; }
  // Empty: not a key-wrap algorithm.
  virtual std::string KeyWrapName() const { return {}; }
  virtual uint32_t KeyWrapPriority() const noexcept { return 0; }
  // A cipher of the class keyed from a password; nil from the base.
  virtual std::unique_ptr<TzbBaseCipher> DeriveKey(const void* aPwd, size_t aPwdLen, const void* aSalt,
                                                   size_t aSaltLen, const std::string& aLabel) const;

 protected:
  ~TzbCipherClass() = default;
};

class TzbBaseCipher : public TzbObject {
  ZB_CLASS(TzbBaseCipher, TzbObject)

 public:
  virtual const TzbCipherClass& CipherClass() const noexcept = 0;
  uint32_t BlockLength() const noexcept { return CipherClass().BlockLength(); }
  TzbBaseCipher* TheCipher() noexcept { return this; }

  virtual void SetKeys(const std::string& aKey) = 0;
  // IVs and check values are BlockLength bytes.
  virtual void RandomIVBlock(void* aIV) = 0;
  virtual void ResetIVBlock(const void* aIV) = 0;
  // In place; aLen a multiple of BlockLength. Calls after one IV continue one
  // chain.
  virtual void Encode(void* aData, size_t aLen) = 0;
  virtual void Decode(void* aData, size_t aLen) = 0;
  // The check value over the plaintext since the IV; a new IV is then due.
  virtual void Final(void* aMac) = 0;

  // Copies aDataIn to aDataOut and enciphers that as EncodeTransport does;
  // aRandomizer and aCookie are not used.
  virtual void EncodeStorage(void* aIV, void* aRandomizer, void*& aCookie, const void* aDataIn,
                             void* aDataOut, size_t aLen, void* aMac);
  // One full cycle: a random IV, Encode, Final.
  virtual void EncodeTransport(void* aIV, void* aData, size_t aLen, void* aMac);
  // aCookie becomes nil, then as DecodeTransport.
  virtual bool DecodeStorage(const void* aIV, const void* aRandomizer, void*& aCookie, void* aData,
                             size_t aLen, const void* aMac);
  // False when the check value differs (wrong key, IV or damaged data: the
  // data are then garbage).
  virtual bool DecodeTransport(const void* aIV, void* aData, size_t aLen, const void* aMac);
  virtual void EncodeKey(void* aIV, void* aData, size_t aLen, void* aMac);
  virtual bool DecodeKey(const void* aIV, void* aData, size_t aLen, const void* aMac);

  // Key-wrap registry: names compared without regard to case; under each
  // name its classes by priority.
  // The class with the highest priority under aName; nil when none.
  static const TzbCipherClass* FindKeyWrapClass(const std::string& aName);
  // As FindKeyWrapClass, raising EzbBaseCipherException when none.
  static const TzbCipherClass& MustFindKeyWrapClass(const std::string& aName);
  // Of the best class of each name (names in sorted order), the first with
  // the greatest priority above 0; nil when there is none.
  static const TzbCipherClass* PreferredKeyWrapClass();
  // Clears aList, then adds each name with the priority of its best class as
  // the attached object (an integer, not an object to free).
  static void GetRegisteredKeyWrapClasses(TStringList& aList);
  // A class without a key-wrap name is skipped. The same name and priority
  // twice raises EStringListError.
  static void KeyWrapRegister(const TzbCipherClass& aClass);
  static void KeyWrapUnregister(const TzbCipherClass& aClass) noexcept;

  // Alternative mode: one current class, chosen by AltPriority and kept
  // while locked.
  static void AltRegister(const TzbCipherClass& aClass);
  // Raises EzbBaseCipherException 10241 for the current class while locked.
  static void AltUnregister(const TzbCipherClass& aClass);
  // Raises EzbBaseCipherException 12289 without a current class.
  static void AltLock();
  static void AltUnLock();
  static void EncodeAlt(void* aData, size_t aLen);
  static void DecodeAlt(void* aData, size_t aLen);

 protected:
  TzbBaseCipher() noexcept = default;
};

class TzbBlowFishRC4Class : public TzbCipherClass {
 public:
  const TMetaClass* MetaClass() const noexcept override;
  std::unique_ptr<TzbBaseCipher> Create(const std::string& aKey) const override;
  // Both with the process's shared random cipher: what they encipher can be
  // read back only in the same process run.
  void DoEncodeAlt(void* aData, size_t aLen) const override;
  void DoDecodeAlt(void* aData, size_t aLen) const override;
  uint32_t BlockLength() const noexcept override { return 8; }
  void GetRandomBlock(void* aData) const override;
  std::string KeyWrapName() const override { return "BlowfishRC4"; }
  uint32_t KeyWrapPriority() const noexcept override { return 1; }
  // The cipher keyed with H(salt) ‖ H(label) ‖ H(password), 48 bytes.
  std::unique_ptr<TzbBaseCipher> DeriveKey(const void* aPwd, size_t aPwdLen, const void* aSalt,
                                           size_t aSaltLen, const std::string& aLabel) const override;
};

class TzbBlowFishRC4 : public TzbBaseCipher {
  ZB_CLASS(TzbBlowFishRC4, TzbBaseCipher)

 public:
  explicit TzbBlowFishRC4(const std::string& aKey);
  ~TzbBlowFishRC4() override;

  static const TzbBlowFishRC4Class& Class() noexcept;
  const TzbCipherClass& CipherClass() const noexcept override { return Class(); }

  // An empty key: RC4 stays at the identity and Blowfish takes a single space.
  void SetKeys(const std::string& aKey) override;
  void RandomIVBlock(void* aIV) override;
  void ResetIVBlock(const void* aIV) override;
  void Encode(void* aData, size_t aLen) override;
  void Decode(void* aData, size_t aLen) override;
  void Final(void* aMac) override;

  // The two-word IV forms; on the wire the left word comes first, each
  // little-endian.
  void RandomIV(uint32_t& aIVl, uint32_t& aIVr);
  void ResetIV(uint32_t aIVl, uint32_t aIVr);
  // 8 random bytes.
  static void GetRandom64(void* aData);

  // The alternative mode with this cipher's Blowfish (the class forms use
  // the shared random cipher); aLen a multiple of 256.
  void AltEncode(void* aData, size_t aLen) const;
  void AltDecode(void* aData, size_t aLen) const;

 private:
  void CheckLength(size_t aLen) const;
  void Mix(uint32_t* aWords) const noexcept;
  void Unmix(uint32_t* aWords) const noexcept;

  TzbBlowfish<zbBlowfishEngineOrder> bfBlowfish;  // P and S
  std::unique_ptr<TzbRC4> bfRC4;
  uint32_t bfChk[2] = {0, 0};  // per block half
  uint32_t bfKSF[2] = {0, 0};  // drawn at each IV; the first one is used
  bool bfMustReset = false;
  uint32_t bfIVl = 0;
  uint32_t bfIVr = 0;
  std::string bfKey;
};
