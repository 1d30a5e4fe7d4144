#include "engine/zbsrServerEngine.h"

#include <sys/random.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "dictionary/zbsdDataDictionary.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrSqlEngineBase.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllThread.h"
#include "foundation/zbllUtils.h"
#include "platform/zbSystem.h"
#include "storage/zbseJournalEngine.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrFileHandling.h"

const char* const zbServerEngineOptionNames[8] = {
    "seoReadOnly",  "seoForceFailSafe", "seoCloseInactiveFolders", "seoCloseInactiveTables",
    "seoInMemOnly", "seoIsSecure",      "seoVerifyTableNames",     "seoCloseAllWhenInactive"};

namespace {

constexpr uint32_t kInvalidFileExtension = 10042;
constexpr uint32_t kUnknownUserOrPassword = 10036;
constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001);
constexpr int32_t kCleanupInterval = 1000;  // ms
constexpr int64_t kTempStoreUnit = 3145728;  // bytes of temporary storage per MB of its size

// The option of an enumeration name; -1 for none.
int OptionOfName(const std::string& aName) {
  for (int i = 0; i < 8; ++i)
    if (zbSameTextAscii(aName, zbServerEngineOptionNames[i])) return i;
  return -1;
}

// A random (version 4) GUID; all zero when the system has no random bytes.
TGUID NewServerGuid() noexcept {
  TGUID guid;
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, GRND_NONBLOCK);
    if (n <= 0) return TGUID();
    got += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  guid.D1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
            static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.D2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.D3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::copy(bytes + 8, bytes + 16, guid.D4);
  return guid;
}

std::string JournalEngineClassName() { return JournalEngineClass ? JournalEngineClass->Name : std::string(); }

}  // namespace

std::string zbTrimBlanks(std::string_view aText) {
  size_t first = 0;
  size_t last = aText.size();
  while (first < last && static_cast<unsigned char>(aText[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(aText[last - 1]) <= ' ') --last;
  return std::string(aText.substr(first, last - first));
}

// ---------------------------------------------------------------------------
// Default memory sizes

int32_t zbEngineDefaultMaxRAM(int32_t aSetting, int32_t aTotalPhysMB) noexcept {
  if (aSetting >= 1) return aSetting;
  const int32_t total = aTotalPhysMB;
  int32_t result = total - std::max(total * 2 / 10, int32_t{2048});
  if (result < total / 2) result = total / 2;
  return result;
}

int32_t zbEngineDefaultTempStoreSize(int32_t aSetting, int32_t aMaxRAM, int64_t aFreeBytes,
                                     int64_t aMaxFileBytes) noexcept {
  if (aSetting >= 0) return aSetting;
  if (aFreeBytes < 0) return 0;
  const int64_t byFree = std::min<int64_t>(aFreeBytes / kTempStoreUnit, INT32_MAX);
  const int64_t inner = std::min<int64_t>(int64_t{10} * aMaxRAM, byFree);
  return static_cast<int32_t>(std::max<int64_t>(0, std::min(aMaxFileBytes / kTempStoreUnit, inner)));
}

// ---------------------------------------------------------------------------
// Construction

TzbServerEngine::TzbServerEngine(TComponent* aOwner)
    : TzbBaseServerEngine(aOwner), seServerGuid(NewServerGuid()) {
  SetAliasHandler(seCreateAliasHandler());
}

TzbServerEngine::~TzbServerEngine() {
  // The state component closed the engine before destruction began; what is
  // left are the objects it owns whatever its state.
  FreeAllFolders();
  seCleanupThread.reset();
  seBufferManager.reset();
  SetAliasHandler(nullptr);
}

TzbBaseAliasHandler* TzbServerEngine::seCreateAliasHandler() { return nullptr; }

void TzbServerEngine::SetAliasHandler(TzbBaseAliasHandler* aValue) {
  TzbBaseAliasHandler* old = seAliasHandler;
  seAliasHandler = aValue;
  (void)old;
}

// ---------------------------------------------------------------------------
// Settings

void TzbServerEngine::SetMaxRAM(int32_t aValue) {
  if (aValue == seMaxRAM) return;
  scCheckInactive();
  seMaxRAM = aValue;
}

void TzbServerEngine::SetTempStorePath(const std::string& aValue) {
  if (aValue == seTempStorePath) return;
  scCheckInactive();
  seTempStorePath = aValue;
}

void TzbServerEngine::SetTempStoreSize(int32_t aValue) {
  if (aValue == seTempStoreSize) return;
  scCheckInactive();
  seTempStoreSize = aValue;
}

void TzbServerEngine::SetServerName(const std::string& aValue) {
  scCheckInactive();
  seServerName = aValue;
}

void TzbServerEngine::SetOptions(TzbServerEngineOptions aValue) {
  scCheckInactive();
  seOptions = aValue;
}

void TzbServerEngine::SetTableExtension(const std::string& aValue) {
  if (aValue == seTableExtension) return;
  scCheckInactive();
  if (const uint32_t code = zbCheckValidIdentifier(aValue, kInvalidFileExtension, false, true)) bseRaise(code);
  seTableExtension = aValue;
}

void TzbServerEngine::SetSqlEngine(TzbBaseSqlEngine* aValue) {
  if (aValue == seSqlEngine) return;
  scCheckInactive();
  if (seSqlEngine) zbcUnlinkComponent(seSqlEngine);
  seSqlEngine = aValue;
  if (seSqlEngine) zbcLinkComponent(seSqlEngine);
}

void TzbServerEngine::ApplyJournalEngineClass(const std::string& aName, bool aRaiseUnknown) {
  if (aName.empty()) return;
  if (TzbJournalEngineClass found = zbFindJournalEngineClass(aName)) {
    JournalEngineClass = found;
    return;
  }
  if (aRaiseUnknown) throw EClassNotFound("Class " + aName + " not found");
}

// ---------------------------------------------------------------------------
// States

bool TzbServerEngine::scDependsOn(TzbStateComponent* aOther) {
  if (aOther && aOther == static_cast<TzbStateComponent*>(seSqlEngine)) return true;
  return TzbBaseServerEngine::scDependsOn(aOther);
}

void TzbServerEngine::scInitializing() {
  std::string path = zbTrimBlanks(seTempStorePath);
  if (path.empty()) {
    std::error_code ec;
    path = std::filesystem::temp_directory_path(ec).string();
    if (ec) path = "/tmp";
  }
  TzbMemoryStatusEx status;
  zbQueryMemoryStatus(status);
  const int32_t totalMB = static_cast<int32_t>(std::min<uint64_t>(status.ullTotalPhys / 1048576, INT32_MAX));
  const int32_t maxRAM = zbEngineDefaultMaxRAM(seMaxRAM, totalMB);
  int64_t freeBytes = -1;
  int64_t maxFile = 0;
  if (seTempStoreSize < 0) {
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(path, ec);
    if (!ec && space.available != static_cast<std::uintmax_t>(-1)) {
      freeBytes = static_cast<int64_t>(std::min<std::uintmax_t>(space.available, INT64_MAX));
      maxFile = zbCalcMaxFileSize(path);
    }
  }
  const int32_t tempStoreSize = zbEngineDefaultTempStoreSize(seTempStoreSize, maxRAM, freeBytes, maxFile);
  seBufferManager = std::make_unique<TzbBufferManager>(path);
  seBufferManager->SetMaxRAM(maxRAM);
  seBufferManager->SetTempStoreSize(tempStoreSize);
  TzbBaseServerEngine::scInitializing();
}

void TzbServerEngine::scStarting() {
  TzbBaseServerEngine::scStarting();
  seCleanupThread.reset(zbNew<TzbSimpleTimerThread>(kCleanupInterval, zbThreadPriorityHighest,
                                                    [this](TObject*) { seCleanupPass(); }));
}

void TzbServerEngine::scStopping() {
  seCleanupThread.reset();
  if (seSqlEngine) seSqlEngine->PrepareShutdown();
  TzbBaseServerEngine::scStopping();
  FreeAllFolders();
  seExecutedStatements.store(0);
}

void TzbServerEngine::scDeactivating() {
  TzbBaseServerEngine::scDeactivating();
  seBufferManager.reset();
  seExecutedStatements.store(0);
}

void TzbServerEngine::FreeAllFolders() noexcept {
  TzbPadlockHold guard(seFoldersPadlock);
  while (!seFolders.empty()) {
    auto last = std::prev(seFolders.end());
    TzbServerFolder* folder = last->second;
    const std::string key = last->first;
    try {
      TzbAbstractServerObject::FreeObject(folder);
    } catch (...) {
    }
    // A folder leaves the list itself; one that failed to is taken off here.
    auto it = seFolders.find(key);
    if (it != seFolders.end() && it->second == folder) seFolders.erase(it);
  }
}

// ---------------------------------------------------------------------------
// Sessions

const TzbServerExceptionClass* TzbServerEngine::bseExceptionClass() {
  return zbServerExceptionClassOf<EzbServerEngineException>();
}

uint32_t TzbServerEngine::seCreateSession(TzbAbstractSession*& aSession, const std::string& aUserName,
                                          const std::string& aPassword, const std::string& aConnectedFrom,
                                          uint32_t aTimeout, int32_t aClientVersion) {
  aSession =
      zbCreateServerObject<TzbServerSession>(this, aTimeout, aUserName, aPassword, aConnectedFrom, aClientVersion);
  return 0;
}

uint32_t TzbServerEngine::SessionOpenEx(TzbAbstractSession*& aSession, const std::string& aUserName,
                                        const std::string& aPassword, const std::string& aConnectedFrom,
                                        uint32_t aTimeout, int32_t aClientVersion) {
  aSession = nullptr;
  try {
    scCheckStarted();
    zbSetDeadline(aTimeout);
    TzbAbstractSession* session = nullptr;
    uint32_t result = seCreateSession(session, aUserName, aPassword, aConnectedFrom, aTimeout, aClientVersion);
    if (result == 0 && HasOption(seoIsSecure) && session && !session->Authenticated()) {
      TzbAbstractServerObject::FreeObject(session);
      session = nullptr;
      result = kUnknownUserOrPassword;
    }
    aSession = session;
    return result;
  } catch (...) {
    return bseConvertException(std::current_exception(), nullptr);
  }
}

void TzbServerEngine::bseAllSessionsClosed() {
  TzbBaseServerEngine::bseAllSessionsClosed();
  if (HasOption(seoCloseAllWhenInactive)) {
    seCloseInactiveTables();
    seCloseInactiveFolders();
  }
}

HRESULT TzbServerEngine::bseCreateInstanceFor(TzbAbstractSession* aSession, const std::string& aName,
                                              const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                                              void** aInterface) {
  if (zbSameTextAscii(aName, "<Registry>")) {
    // No class-factory registry is installed in this process.
    *aInterface = nullptr;
    return kNotImplemented;
  }
  return TzbBaseServerEngine::bseCreateInstanceFor(aSession, aName, aClassID, aOuter, aInterfaceID, aInterface);
}

// ---------------------------------------------------------------------------
// The component

void TzbServerEngine::SetName(const std::string& aName) { TzbBaseServerEngine::SetName(aName); }

void TzbServerEngine::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBaseServerEngine::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender && seSqlEngine &&
      aSender == static_cast<TzbComponent*>(seSqlEngine)) {
    SetActive(false);
    seSqlEngine = nullptr;
  }
}

void TzbServerEngine::GetConfigSettings(TzbBaseSettings& aSettings) { TzbBaseServerEngine::GetConfigSettings(aSettings); }
void TzbServerEngine::LoadConfig(TzbBaseComponentConfiguration& aConfig) { TzbBaseServerEngine::LoadConfig(aConfig); }
void TzbServerEngine::SaveConfig(TzbBaseComponentConfiguration& aConfig) { TzbBaseServerEngine::SaveConfig(aConfig); }
void TzbServerEngine::LoadSettingsFromStream(TzbReader& aReader) { TzbBaseServerEngine::LoadSettingsFromStream(aReader); }
void TzbServerEngine::SaveSettingsToStream(TzbWriter& aWriter) { TzbBaseServerEngine::SaveSettingsToStream(aWriter); }
void TzbServerEngine::GetStatsCaptions(TStringList& aList) { TzbBaseServerEngine::GetStatsCaptions(aList); }
void TzbServerEngine::GetStatsValues(TStringList& aList) { TzbBaseServerEngine::GetStatsValues(aList); }
std::string TzbServerEngine::GetDisplayOnlyValue(const std::string& aValueName) {
  return TzbBaseServerEngine::GetDisplayOnlyValue(aValueName);
}

