#pragma once
// The contract of block encryption engines and their two registries.
//
// A table file whose header names an engine has every block but block 0
// enciphered on its way to the disk and deciphered on its way back (the file
// classes call CodeBlockEx and DecodeBlockEx with the block number as the
// randomizer). The engine also keeps the table's key in an area of block 0
// and checks the table password against it.
//
// Engine classes are found by name in one of two registries: the user
// registry (aForServer false) and the server registry (true). Under each
// name (compared without regard to case) the classes are kept by priority;
// the highest priority serves the name. The registries are filled while the
// process starts and emptied while it ends; lookups take no lock.
//
// One engine object serves every thread that reads and writes its file:
// CodeBlock and DecodeBlock may run at the same time on several threads.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllTypes.h"
#include "storage/zbsrServerServices.h"

class TStringList;
class TzbBaseEncryptionEngine;

ZB_DECLARE_EXCEPTION(EzbBaseEncryptionEngineException, EzbServerException);

// What an engine class answers without an instance: its class-level
// operations, one constant record per class (TzbBaseEncryptionEngine::ClassOf).
struct TzbEncryptionEngineClassRec {
  const TMetaClass* (*ClassType)() noexcept;
  // Creates an engine: 0 with aEngine set, or an error code whose message is
  // left for the calling thread, with aEngine nil.
  uint32_t (*CreateEngine)(const std::string& aName, const TzbUnicodeStrings& aPasswords, PzbByteArray aHeader,
                           bool aCreating, bool aForServer, TzbBaseEncryptionEngine*& aEngine);
  uint32_t (*beeReservedSpacePerBlock)(TzbBlockSize aBlockSize);
  uint32_t (*beeReservedHeaderSpace)();
  uint32_t (*beeChecksumSize)();
  void (*beeAddChecksumForBlock)(const void* aBlock, uint32_t aBlockLen, uint32_t aRandomizer,
                                 std::vector<uint8_t>& aChecksum);
  void (*beeAddChecksumForCookie)(const std::vector<uint8_t>& aCookie, uint32_t aRandomizer,
                                  std::vector<uint8_t>& aChecksum);
};
using TzbEncryptionEngineClass = const TzbEncryptionEngineClassRec*;

class TzbBaseEncryptionEngine : public TzbObject {
  ZB_CLASS(TzbBaseEncryptionEngine, TzbObject)

 public:
  // Keeps nothing; a subclass reads or lays out the engine area aHeader (nil
  // for a header format without one).
  TzbBaseEncryptionEngine(const std::string& aName, const TzbUnicodeStrings& aPasswords, PzbByteArray aHeader,
                          bool aCreating, bool aForServer);
  ~TzbBaseEncryptionEngine() override;

  // Class level, base behaviour; a subclass hides what it changes, and
  // ClassOf<T> picks up T's versions.
  // Runs T's constructor; any exception becomes its code, left for the thread.
  template <class T>
  static uint32_t CreateInstance(const std::string& aName, const TzbUnicodeStrings& aPasswords,
                                 PzbByteArray aHeader, bool aCreating, bool aForServer,
                                 TzbBaseEncryptionEngine*& aEngine);
  static uint32_t beeReservedSpacePerBlock(TzbBlockSize) { return 0; }
  static uint32_t beeReservedHeaderSpace() { return 0; }
  static uint32_t beeChecksumSize() { return 0; }
  // An engine without a checksum must not be asked for one.
  static void beeAddChecksumForBlock(const void* aBlock, uint32_t aBlockLen, uint32_t aRandomizer,
                                     std::vector<uint8_t>& aChecksum);
  static void beeAddChecksumForCookie(const std::vector<uint8_t>& aCookie, uint32_t aRandomizer,
                                      std::vector<uint8_t>& aChecksum);

  template <class T>
  static TzbEncryptionEngineClass ClassOf() noexcept;

  // aBlockIn's first aBlockLen bytes enciphered into aBlockOut.
  virtual void CodeBlock(const void* aBlockIn, void* aBlockOut, uint32_t aBlockLen, uint32_t aRandomizer) = 0;
  // In place; a block that does not decipher raises 8962.
  virtual void DecodeBlock(void* aBlock, uint32_t aBlockLen, uint32_t aRandomizer) = 0;
  // As CodeBlock with the randomizer aBlockLen * aRandomizer; the base leaves
  // the cookie and the checksum alone.
  virtual void CodeBlockEx(const void* aBlockIn, void* aBlockOut, uint32_t aBlockLen, uint32_t aRandomizer,
                           std::vector<uint8_t>& aCookie, std::vector<uint8_t>& aChecksum);
  // Empties aCookie, then as DecodeBlock with the randomizer aBlockLen * aRandomizer.
  virtual void DecodeBlockEx(void* aBlock, uint32_t aBlockLen, uint32_t aRandomizer, std::vector<uint8_t>& aCookie);
  virtual void UpdateHeaderChecksum(void* aBlock, uint32_t aBlockLen);
  virtual void VerifyHeaderChecksum(void* aBlock, uint32_t aBlockLen);
  // 0 when one of aPasswords opens the table, else 10015.
  virtual uint32_t AuthenticatePassword(const TzbUnicodeStrings& aPasswords);
  // The password the table was opened or created with; empty for none.
  virtual std::string ExtractPassword();
  // Re-keys the engine area aHeader under aNewPassword; the caller writes
  // block 0. The base raises 12289.
  virtual void ChangePassword(PzbByteArray aHeader, const std::string& aNewPassword);
  // The password key the engine holds in memory, and setting it back: a
  // rollback that undoes a ChangePassword's block 0 undoes its key too. The
  // caller wipes what it keeps. The base holds none.
  virtual std::string SavePasswordKey() const;
  virtual void RestorePasswordKey(const std::string& aSaved);

  // Registers class aClass under aName in the chosen registry. The same name
  // with the same priority twice raises the string list's duplicate error.
  static void Register(TzbEncryptionEngineClass aClass, const std::string& aName, bool aForServer,
                       int32_t aPriority);
  template <class T>
  static void Register(const std::string& aName, bool aForServer, int32_t aPriority) {
    Register(ClassOf<T>(), aName, aForServer, aPriority);
  }
  // Takes aClass out of both registries; emptied names and registries go.
  static void Unregister(TzbEncryptionEngineClass aClass) noexcept;
  template <class T>
  static void Unregister() noexcept {
    Unregister(ClassOf<T>());
  }
  // An empty string (no encryption), then every name of the registry in order.
  static void GetRegisteredEngines(TStringList& aList, bool aForServer);
  // The class serving aName; nil when none does.
  static TzbEncryptionEngineClass FindEngineClass(const std::string& aName, bool aForServer) noexcept;
  // aEngine nil, then the serving class's creation; an unknown name returns
  // 15503 with its message left for the calling thread.
  static uint32_t CreateEngine(const std::string& aName, const TzbUnicodeStrings& aPasswords, PzbByteArray aHeader,
                               bool aCreating, bool aForServer, TzbBaseEncryptionEngine*& aEngine);
  // Bytes of block 0 for the engine's area and checksum; 0 for an empty
  // name; an unknown name raises 15503.
  static uint32_t ReservedHeaderSpace(const std::string& aEngine, bool aForServer);
  // Bytes at the end of every block the engine takes; an unknown name raises 15503.
  static uint32_t ReservedSpacePerBlock(const std::string& aEngine, bool aForServer, TzbBlockSize aBlockSize);
};

template <class T>
uint32_t TzbBaseEncryptionEngine::CreateInstance(const std::string& aName, const TzbUnicodeStrings& aPasswords,
                                                 PzbByteArray aHeader, bool aCreating, bool aForServer,
                                                 TzbBaseEncryptionEngine*& aEngine) {
  aEngine = nullptr;
  try {
    aEngine = zbNew<T>(aName, aPasswords, aHeader, aCreating, aForServer);
  } catch (...) {
    return zbConvertCurrentException();
  }
  return 0;
}

template <class T>
TzbEncryptionEngineClass TzbBaseEncryptionEngine::ClassOf() noexcept {
  static const TzbEncryptionEngineClassRec sClass{
      [] () noexcept { return T::StaticClass(); }, &T::template CreateInstance<T>, &T::beeReservedSpacePerBlock,
      &T::beeReservedHeaderSpace,  &T::beeChecksumSize,  &T::beeAddChecksumForBlock,
      &T::beeAddChecksumForCookie};
  return &sClass;
}
