#include "transport/zbsmSharedMemoryDictionary.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/zbllException.h"
#include "platform/zbCodePage.h"
#include "platform/zbEvent.h"
#include "platform/zbSharedMemory.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"

namespace {

constexpr uint32_t kLockTimeout = 5000;
constexpr uint32_t kUsed = 0xFFFFFFFFu;

// The server name as it is stored: 8-bit text of the ANSI code page, at most
// 255 bytes. A character the code page lacks comes back altered.
std::string ToAnsi(const std::string& aName) {
  std::string ansi;
  if (!zbUtf16ToCodePage(zbCP_ACP, zbUtf8ToUtf16(aName), ansi)) ansi.clear();
  if (ansi.size() > 255) ansi.resize(255);
  return ansi;
}

bool SameAsciiText(const uint8_t* a, size_t aLength, const std::string& b) noexcept {
  if (aLength != b.size()) return false;
  for (size_t i = 0; i < aLength; ++i) {
    uint8_t x = a[i];
    uint8_t y = static_cast<uint8_t>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<uint8_t>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<uint8_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

void PutGUID(uint8_t* aOut, const TGUID& aID) noexcept {
  zbPutUInt32(aOut, aID.D1);
  aOut[4] = static_cast<uint8_t>(aID.D2);
  aOut[5] = static_cast<uint8_t>(aID.D2 >> 8);
  aOut[6] = static_cast<uint8_t>(aID.D3);
  aOut[7] = static_cast<uint8_t>(aID.D3 >> 8);
  std::memcpy(aOut + 8, aID.D4, 8);
}

// Holds the dictionary lock for a scope. The release cannot fail for the
// thread that took it.
class TLockScope {
 public:
  explicit TLockScope(TzbSharedMemoryDictionary& aDictionary) : fDictionary(aDictionary) { fDictionary.Lock(); }
  ~TLockScope() {
    try {
      fDictionary.Unlock();
    } catch (const Exception&) {
    }
  }
  TLockScope(const TLockScope&) = delete;
  TLockScope& operator=(const TLockScope&) = delete;

 private:
  TzbSharedMemoryDictionary& fDictionary;
};

}  // namespace

std::string zbsmListenerBaseName(const std::string& aPrefix, uint16_t aPort, const std::string& aServerName) {
  return aPrefix + "zbSharedMemoryTransport_" + std::to_string(aPort) + "_" + aServerName + "_SharedMemory";
}

bool zbsmEntryUsed(const TzbSharedMemoryDictionaryEntry& aEntry) noexcept {
  return zbGetUInt32(reinterpret_cast<const uint8_t*>(&aEntry.smdeUsed)) != 0;
}

std::string zbsmEntryName(const TzbSharedMemoryDictionaryEntry& aEntry) {
  // The length byte bounds the text to the entry's 255 name bytes.
  const std::string_view raw(reinterpret_cast<const char*>(aEntry.smdeName + 1), aEntry.smdeName[0]);
  std::u16string wide;
  if (raw.empty() || !zbCodePageToUtf16(zbCP_ACP, raw, wide)) return {};
  return zbUtf16ToUtf8(wide);
}

TGUID zbsmEntryID(const TzbSharedMemoryDictionaryEntry& aEntry) noexcept {
  const uint8_t* in = aEntry.smdeID;
  TGUID id;
  id.D1 = zbGetUInt32(in);
  id.D2 = static_cast<uint16_t>(in[4] | in[5] << 8);
  id.D3 = static_cast<uint16_t>(in[6] | in[7] << 8);
  std::memcpy(id.D4, in + 8, 8);
  return id;
}

int32_t zbsmEntryVersion(const TzbSharedMemoryDictionaryEntry& aEntry) noexcept {
  return static_cast<int32_t>(zbGetUInt32(reinterpret_cast<const uint8_t*>(&aEntry.smdeVersion)));
}

void zbsmWriteEntry(TzbSharedMemoryDictionaryEntry& aEntry, const std::string& aServerName, const TGUID& aServerID,
                    int32_t aServerVersion) {
  const std::string ansi = ToAnsi(aServerName);
  std::memset(aEntry.smdeName, 0, sizeof aEntry.smdeName);
  aEntry.smdeName[0] = static_cast<uint8_t>(ansi.size());
  std::memcpy(aEntry.smdeName + 1, ansi.data(), ansi.size());
  PutGUID(aEntry.smdeID, aServerID);
  zbPutUInt32(reinterpret_cast<uint8_t*>(&aEntry.smdeVersion), static_cast<uint32_t>(aServerVersion));
  zbPutUInt32(reinterpret_cast<uint8_t*>(&aEntry.smdeUsed), kUsed);
}

void zbsmClearEntry(TzbSharedMemoryDictionaryEntry& aEntry) noexcept { std::memset(&aEntry, 0, sizeof aEntry); }

// --- TzbSharedMemoryNamedMutex --------------------------------------------------------

namespace {

// What the objects hold, so that no other object of the same name passes.
constexpr uint32_t kMutexKind = 0x584D425A;       // "ZBMX"
constexpr uint32_t kDictionaryKind = 0x4344425A;  // "ZBDC"

std::shared_ptr<TzbShmObject> OpenMutexObject(const std::string& aName, TzbShmOpenMode aMode) {
  TzbShmOpenParams params;
  params.Mode = aMode;
  params.Kind = kMutexKind;
  params.PayloadSize = 0;
  // The dictionary's mutex is anybody's; only the listener's is the server's.
  params.Trust = aMode == TzbShmOpenMode::CreateOrOpen ? TzbShmTrust::AnyOwner : TzbShmTrust::ServerOwner;
  params.StaleIsAbsent = true;
  params.UnlinkOnClose = aMode != TzbShmOpenMode::CreateOrOpen;
  return TzbShmObject::Open(aName, params);
}

}  // namespace

TzbSharedMemoryNamedMutex::TzbSharedMemoryNamedMutex(std::shared_ptr<TzbShmObject> aObject)
    : fObject(std::move(aObject)), fLock(reinterpret_cast<TzbShmLockWord*>(fObject->Control())) {}

TzbSharedMemoryNamedMutex::~TzbSharedMemoryNamedMutex() = default;

std::unique_ptr<TzbSharedMemoryNamedMutex> TzbSharedMemoryNamedMutex::Create(const std::string& aName,
                                                                             const std::string& aAction) {
  std::shared_ptr<TzbShmObject> object = OpenMutexObject(aName, TzbShmOpenMode::Create);
  if (!object) zbRaiseLastOSError(aAction);
  return std::unique_ptr<TzbSharedMemoryNamedMutex>(new TzbSharedMemoryNamedMutex(std::move(object)));
}

std::unique_ptr<TzbSharedMemoryNamedMutex> TzbSharedMemoryNamedMutex::CreateOrOpen(const std::string& aName,
                                                                                   const std::string& aAction) {
  std::shared_ptr<TzbShmObject> object = OpenMutexObject(aName, TzbShmOpenMode::CreateOrOpen);
  if (!object) zbRaiseLastOSError(aAction);
  return std::unique_ptr<TzbSharedMemoryNamedMutex>(new TzbSharedMemoryNamedMutex(std::move(object)));
}

std::unique_ptr<TzbSharedMemoryNamedMutex> TzbSharedMemoryNamedMutex::Open(const std::string& aName) {
  std::shared_ptr<TzbShmObject> object = OpenMutexObject(aName, TzbShmOpenMode::Open);
  if (!object) return nullptr;
  return std::unique_ptr<TzbSharedMemoryNamedMutex>(new TzbSharedMemoryNamedMutex(std::move(object)));
}

bool TzbSharedMemoryNamedMutex::Lock(uint32_t aTimeoutMs) {
  const uint32_t result = zbShmLockAcquire(*fLock, aTimeoutMs);
  return result == zbWaitObject0 || result == zbWaitAbandoned;
}

bool TzbSharedMemoryNamedMutex::Unlock() { return zbShmLockRelease(*fLock); }

void TzbSharedMemoryNamedMutex::Retire() noexcept { fObject->Retire(); }

// --- TzbSharedMemoryDictionary --------------------------------------------------------

TzbSharedMemoryDictionary::TzbSharedMemoryDictionary(TzbGetNamePrefix aGetNamePrefix, uint16_t aPort)
    : smdGetNamePrefix(std::move(aGetNamePrefix)), smdPort(aPort) {
  Attach();
}

void TzbSharedMemoryDictionary::Attach() {
  const std::string name =
      (smdGetNamePrefix ? smdGetNamePrefix() : std::string()) + "TzbSharedMemoryDictionary_" + std::to_string(smdPort);
  smdMutex = TzbSharedMemoryNamedMutex::CreateOrOpen(name + "_Mutex", ClassName());
  TLockScope lock(*this);
  TzbShmOpenParams params;
  params.Mode = TzbShmOpenMode::CreateOrOpen;
  params.Kind = kDictionaryKind;
  params.PayloadSize = zbsmDictionaryListSize;
  // Every local user may list and register; nothing read from it is
  // trusted. It outlives its creator, as the other users still use it.
  params.Trust = TzbShmTrust::AnyOwner;
  params.UnlinkOnClose = false;
  smdSharedMemory = TzbShmObject::Open(name + "_SharedMemory", params);
  if (!smdSharedMemory) zbRaiseLastOSError(ClassName());
  smdList = reinterpret_cast<PzbSharedMemoryDictionaryList>(smdSharedMemory->Payload());
}

TzbSharedMemoryDictionary::~TzbSharedMemoryDictionary() = default;

void TzbSharedMemoryDictionary::Lock() {
  errno = ETIMEDOUT;
  if (!smdMutex->Lock(kLockTimeout)) zbRaiseLastOSError(ClassName());
}

void TzbSharedMemoryDictionary::Unlock() {
  if (!smdMutex->Unlock()) zbRaiseLastOSError(ClassName());
}

void TzbSharedMemoryDictionary::Add(const std::string& aServerName, const TGUID& aServerID, int32_t aServerVersion) {
  // An entry in a retired dictionary would reach nobody; its creator may
  // retire it while this waits for the lock, so it is looked at again then.
  for (int attempt = 0;; ++attempt) {
    Refresh();
    TLockScope lock(*this);
    if (attempt < 3 && !smdSharedMemory->IsCurrent()) continue;
    AddLocked(aServerName, aServerID, aServerVersion);
    return;
  }
}

void TzbSharedMemoryDictionary::AddLocked(const std::string& aServerName, const TGUID& aServerID,
                                          int32_t aServerVersion) {
  Remove(aServerName, aServerID);
  Verify();
  for (TzbSharedMemoryDictionaryEntry& entry : *smdList) {
    if (zbsmEntryUsed(entry)) continue;
    zbsmWriteEntry(entry, aServerName, aServerID, aServerVersion);
    return;
  }
  throw EzbSharedMemoryDictionaryException("SharedMemoryDictionary is full");
}

void TzbSharedMemoryDictionary::Remove(const std::string& aServerName, const TGUID& aServerID) {
  TLockScope lock(*this);
  const std::string ansi = ToAnsi(aServerName);
  for (TzbSharedMemoryDictionaryEntry& entry : *smdList) {
    if (!zbsmEntryUsed(entry)) continue;
    if (!SameAsciiText(entry.smdeName + 1, entry.smdeName[0], ansi) || !(zbsmEntryID(entry) == aServerID)) continue;
    zbsmClearEntry(entry);
    return;
  }
}

void TzbSharedMemoryDictionary::Refresh() {
  for (int attempt = 0; attempt < 3 && !smdSharedMemory->IsCurrent(); ++attempt) {
    smdList = nullptr;
    smdSharedMemory.reset();
    smdMutex.reset();
    Attach();
  }
}

void TzbSharedMemoryDictionary::RetireIfUnused() {
  TLockScope lock(*this);
  Verify();
  for (const TzbSharedMemoryDictionaryEntry& entry : *smdList)
    if (zbsmEntryUsed(entry)) return;
  if (!smdSharedMemory->Created()) return;
  smdSharedMemory->Retire();
  smdMutex->Retire();
}

bool TzbSharedMemoryDictionary::ListenerAlive(const std::string& aServerName) {
  const std::string prefix = smdGetNamePrefix ? smdGetNamePrefix() : std::string();
  try {
    // Opening fails when the listener is gone, also when it was killed and
    // left its objects behind.
    TzbSharedMemoryClient probe(zbsmListenerBaseName(prefix, smdPort, aServerName), false);
    return !probe.Disconnected();
  } catch (const Exception&) {
    return false;
  }
}

void TzbSharedMemoryDictionary::Verify() {
  TLockScope lock(*this);
  for (TzbSharedMemoryDictionaryEntry& entry : *smdList) {
    if (!zbsmEntryUsed(entry)) continue;
    // A name the code page cannot take back names no listener either.
    const std::string name = zbsmEntryName(entry);
    if (name.empty() || !ListenerAlive(name)) zbsmClearEntry(entry);
  }
}

void TzbSharedMemoryDictionary::GetServerNames(TStringList& aList) {
  Refresh();
  TLockScope lock(*this);
  Verify();
  for (const TzbSharedMemoryDictionaryEntry& entry : *smdList)
    if (zbsmEntryUsed(entry)) aList.Add(zbsmEntryName(entry));
}

void TzbSharedMemoryDictionary::CallBroadcastHandler(IzbBroadcastReplyHandler* aHandler) {
  Refresh();
  TLockScope lock(*this);
  Verify();
  for (const TzbSharedMemoryDictionaryEntry& entry : *smdList) {
    if (!zbsmEntryUsed(entry)) continue;
    TzbIntf<IzbBroadcastReply> reply(
        zbNew<TzbBroadcastReply>(zbsmEntryName(entry), zbsmEntryID(entry), zbsmEntryVersion(entry)));
    if (aHandler) aHandler->ReplyReceived(reply.Get());
  }
}

// --- TzbSharedMemoryBroadcastListenThread ----------------------------------------------

TzbSharedMemoryBroadcastListenThread::TzbSharedMemoryBroadcastListenThread(TzbBaseTransport* aTransport,
                                                                           TzbGetNamePrefix aGetNamePrefix,
                                                                           uint16_t aPort, uint32_t aInterval,
                                                                           IzbBroadcastReplyHandler* aHandler)
    : TzbInitThread(zbThreadPriorityNormal),
      smbltGetNamePrefix(std::move(aGetNamePrefix)),
      smbltHandler(aHandler),
      smbltInterval(aInterval),
      smbltPort(aPort),
      smbltSuspendEvent(std::make_unique<TzbPlatformEvent>(true, true)),
      smbltTerminateEvent(std::make_unique<TzbPlatformEvent>(true, false)) {
  if (aTransport) zbtName = "[" + aTransport->Name() + ": " + aTransport->ClassName() + "] " + ClassName();
}

TzbSharedMemoryBroadcastListenThread::~TzbSharedMemoryBroadcastListenThread() = default;

void TzbSharedMemoryBroadcastListenThread::BeforeDestruction() {
  Terminate();
  smbltSuspendEvent->Set();
  smbltTerminateEvent->Set();
  TzbInitThread::BeforeDestruction();
}

void TzbSharedMemoryBroadcastListenThread::SuspendSending() {
  if (smbltSuspendCount.fetch_add(1, std::memory_order_acq_rel) + 1 > 0) smbltSuspendEvent->Reset();
}

void TzbSharedMemoryBroadcastListenThread::ResumeSending() {
  if (smbltSuspendCount.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) smbltSuspendEvent->Set();
}

void TzbSharedMemoryBroadcastListenThread::DoBeforeExecute() {
  TzbInitThread::DoBeforeExecute();
  smbltDictionary = std::make_unique<TzbSharedMemoryDictionary>(smbltGetNamePrefix, smbltPort);
}

void TzbSharedMemoryBroadcastListenThread::InnerExecute() {
  while (!Terminated()) {
    try {
      smbltDictionary->CallBroadcastHandler(smbltHandler.Get());
    } catch (...) {
      // A failed pass (the lock, the handler) waits for the next one.
    }
    smbltPasses.fetch_add(1, std::memory_order_acq_rel);
    smbltSuspendEvent->Wait(zbInfinite);
    if (Terminated()) break;
    smbltTerminateEvent->Wait(smbltInterval);
  }
}

void TzbSharedMemoryBroadcastListenThread::DoAfterExecute() {
  smbltDictionary.reset();
  TzbInitThread::DoAfterExecute();
}

// --- TzbSharedMemoryActiveBroadcast -----------------------------------------------------

TzbSharedMemoryActiveBroadcast::TzbSharedMemoryActiveBroadcast(TzbBaseTransport* aTransport,
                                                               TzbGetNamePrefix aGetNamePrefix, uint16_t aPort,
                                                               IzbBroadcastReplyHandler* aHandler,
                                                               uint32_t aInterval)
    : smabBroadcastListenThread(zbNew<TzbSharedMemoryBroadcastListenThread>(aTransport, std::move(aGetNamePrefix),
                                                                            aPort, aInterval, aHandler)) {}

TzbSharedMemoryActiveBroadcast::~TzbSharedMemoryActiveBroadcast() = default;

HRESULT TzbSharedMemoryActiveBroadcast::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbActiveBroadcast>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

void TzbSharedMemoryActiveBroadcast::Suspend() {
  if (smabBroadcastListenThread) smabBroadcastListenThread->SuspendSending();
}

void TzbSharedMemoryActiveBroadcast::Resume() {
  if (smabBroadcastListenThread) smabBroadcastListenThread->ResumeSending();
}

void TzbSharedMemoryActiveBroadcast::Stop() { smabBroadcastListenThread.reset(); }
