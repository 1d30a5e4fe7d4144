#include "foundation/zbllEventLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllUtils.h"
#include "platform/zbCriticalSection.h"
#include "platform/zbDateTime.h"
#include "platform/zbFormat.h"
#include "platform/zbStream.h"
#include "platform/zbSystem.h"
#include "platform/zbUnicode.h"

// An open log file. Opened for appending, so that other writers of the same
// file (another process, a tool) never overwrite our lines nor we theirs.
class TzbLogFile {
 public:
  // Creates the file when it is missing; aTruncate empties an existing one.
  TzbLogFile(const std::string& aFileName, bool aTruncate) : fFileName(aFileName) {
    const bool creating = aTruncate || ::access(aFileName.c_str(), F_OK) != 0;
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (aTruncate ? O_TRUNC : 0);
    fHandle = ::open(aFileName.c_str(), flags, 0640);
    if (fHandle < 0) Fail(creating, errno);
    const off_t end = ::lseek(fHandle, 0, SEEK_END);
    if (end < 0) {
      const int error = errno;
      ::close(fHandle);
      Fail(creating, error);
    }
    fSize = end;
  }
  TzbLogFile(const TzbLogFile&) = delete;
  TzbLogFile& operator=(const TzbLogFile&) = delete;
  ~TzbLogFile() { ::close(fHandle); }

  int64_t Size() const noexcept { return fSize; }

  void Write(const void* aBuffer, size_t aCount) {
    const char* p = static_cast<const char*>(aBuffer);
    while (aCount > 0) {
      const ssize_t written = ::write(fHandle, p, aCount);
      if (written < 0) {
        if (errno == EINTR) continue;
        throw EWriteError("Cannot write to file \"" + fFileName + "\". " +
                          zbSysErrorMessage(static_cast<uint32_t>(errno)));
      }
      p += written;
      aCount -= static_cast<size_t>(written);
      fSize += written;
    }
  }

 private:
  [[noreturn]] void Fail(bool aCreating, int aError) {
    const std::string text = zbSysErrorMessage(static_cast<uint32_t>(aError));
    if (aCreating) throw EFCreateError("Cannot create file \"" + fFileName + "\". " + text);
    throw EFOpenError("Cannot open file \"" + fFileName + "\". " + text);
  }

  std::string fFileName;
  int fHandle = -1;
  int64_t fSize = 0;
};

namespace {

struct TPadlockGuard {
  explicit TPadlockGuard(TzbPadlock& aLock) noexcept : Lock(aLock) { Lock.Lock(); }
  ~TPadlockGuard() { Lock.Unlock(); }
  TPadlockGuard(const TPadlockGuard&) = delete;
  TPadlockGuard& operator=(const TPadlockGuard&) = delete;
  TzbPadlock& Lock;
};

struct TComponentLockGuard {
  explicit TComponentLockGuard(TzbListPadlock& aLock) : Lock(aLock) { Lock.BeginWrite(); }
  ~TComponentLockGuard() { Lock.EndWrite(); }
  TComponentLockGuard(const TComponentLockGuard&) = delete;
  TComponentLockGuard& operator=(const TComponentLockGuard&) = delete;
  TzbListPadlock& Lock;
};

// The extension of the last path segment, dot included; empty when none.
size_t ExtensionStart(const std::string& aName) {
  const size_t slash = aName.find_last_of('/');
  const size_t dot = aName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return aName.size();
  return dot;
}

constexpr int64_t kMegabyte = 1048576;

struct TEventLogUnit {
  TEventLogUnit() { TzbRegisterableComponent::zbcRegister<TzbEventLog>(); }
  ~TEventLogUnit() { TzbRegisterableComponent::zbcUnregister<TzbEventLog>(); }
};

const TEventLogUnit sEventLogUnit;

}  // namespace

// ---------------------------------------------------------------------------
// TzbLogData

TzbLogData::TzbLogData(std::string aMsg, uint32_t aMsgNumber, std::string aCategory, TzbLogPriority aPriority,
                       TDateTime aWhen, int32_t aWhenBias, uint32_t aThreadID)
    : ldMsg(std::move(aMsg)),
      ldMsgNumber(aMsgNumber),
      ldCategory(std::move(aCategory)),
      ldPriority(aPriority),
      ldWhen(aWhen == 0 ? zbNow() : aWhen),
      ldWhenBias(aWhenBias),
      ldThreadID(aThreadID == 0 ? zbGetCurrentThreadId() : aThreadID) {}

HRESULT TzbLogData::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbLogData>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

int32_t TzbLogData::GetWhenBias() {
  int32_t bias = ldWhenBias.load(std::memory_order_relaxed);
  if (bias == zbUnknownTimeBias) {
    bias = zbTimeZoneBias();
    ldWhenBias.store(bias, std::memory_order_relaxed);
  }
  return bias;
}

TDateTime TzbLogData::GetUTCWhen() { return ldWhen + GetWhenBias() / 1440.0; }

// ---------------------------------------------------------------------------
// Formatters

TzbBaseLogDataFormatter::TzbBaseLogDataFormatter(std::string aPrefix, std::string aSuffix)
    : bldfPrefix(std::move(aPrefix)), bldfSuffix(std::move(aSuffix)) {}

std::string TzbBaseLogDataFormatter::PriorityToStr(TzbLogPriority aPriority) {
  static const char* const kNames[] = {"DEBUG", "INFO ", "WARN ", "ERROR", "FATAL"};
  // A priority above the known ones is at least as grave as the gravest.
  return kNames[std::min<unsigned>(aPriority, lpFatal)];
}

void TzbPatternedLogDataFormatter::FormatDataChanged(const std::string& aFormatString,
                                                     const std::string& aDateFormatString) {
  pldfDateFormatString = aDateFormatString.empty() ? DefaultDateFormat : aDateFormatString;
  if (aFormatString.empty()) {
    pldfTranslatedFormatString = DefaultFormat;
    return;
  }
  std::string out;
  const size_t n = aFormatString.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = aFormatString[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 == n) {
      out += "%%";  // a final percent sign stays a percent sign in the line
      break;
    }
    const char next = aFormatString[++i];
    switch (std::tolower(static_cast<unsigned char>(next))) {
      case 'c': out += "%7:s"; break;
      case 'd': out += "%0:s%1:s"; break;
      case 'm': out += "%8:s"; break;
      case 'n': out += "[$%5:x/%5:d]"; break;
      case 'p': out += "%6:s"; break;
      case 't': out += "%4:8d"; break;
      case 'u': out += "%2:s"; break;
      default:
        out += '%';
        out += next;
        break;
    }
  }
  pldfTranslatedFormatString = std::move(out);
}

std::string TzbPatternedLogDataFormatter::BiasToStr(int32_t aBias) {
  const int64_t magnitude = std::llabs(static_cast<int64_t>(aBias));
  return (aBias >= 0 ? "+" : "-") + Format("%0:2.2d:%1:2.2d", {magnitude / 60, magnitude % 60});
}

std::string TzbPatternedLogDataFormatter::FormatLogData(IzbLogData* aLogData) {
  const int32_t bias = aLogData->GetWhenBias();
  return bldfPrefix +
         Format(pldfTranslatedFormatString,
                {FormatDateTime(pldfDateFormatString, aLogData->GetWhen()), BiasToStr(bias),
                 FormatDateTime(pldfDateFormatString, aLogData->GetUTCWhen()),
                 static_cast<uint32_t>(zbGetTickCount64()),
                 aLogData->GetThreadID(), aLogData->GetMsgNumber(), PriorityToStr(aLogData->GetPriority()),
                 aLogData->GetCategory(), aLogData->GetMsg()}) +
         bldfSuffix;
}

// ---------------------------------------------------------------------------
// TzbCustomLog

TzbCustomLog::TzbCustomLog(TComponent* aOwner) : TzbBaseLog(aOwner) { blEnabled.store(true); }

TzbCustomLog::~TzbCustomLog() = default;

void TzbCustomLog::BeforeDestruction() {
  // No new entries from here on; what is queued is written while the whole
  // object is still there.
  blEnabled.store(false);
  clReleaseHandler();
  TzbBaseLog::BeforeDestruction();
}

void TzbCustomLog::SetEnabled(bool aValue) {
  bool changed;
  {
    TComponentLockGuard guard(zbcLock());
    changed = blEnabled.load() != aValue;
    if (changed) blEnabled.store(aValue);
  }
  if (changed) clReleaseHandler();
}

void TzbCustomLog::Flush() {
  std::shared_ptr<TzbBaseLogDataHandler> handler;
  {
    TPadlockGuard guard(clStorageLock);
    handler = clLogDataHandler;
  }
  if (handler) handler->WritePending();
  TPadlockGuard guard(clStorageLock);
  clFlush();
}

void TzbCustomLog::Clear() {
  TPadlockGuard guard(clStorageLock);
  clClear();
}

void TzbCustomLog::WriteBlock(const std::string& S, const void* aBuf, int32_t aBufLen, uint32_t aMsgNumber,
                              TzbLogPriority aPriority, const std::string& aCategory, TDateTime aWhen,
                              int32_t aWhenBias) {
  if (!Enabled() || !clLogBlocks) return;
  std::vector<std::string> lines;
  clFormatBlock(S, aBuf, aBufLen, lines);
  WriteStrings(lines, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TzbCustomLog::WriteString(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority,
                               const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) {
  WriteStrings({aMsg}, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TzbCustomLog::WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber,
                               TzbLogPriority aPriority, const std::string& aCategory, TDateTime aWhen,
                               int32_t aWhenBias) {
  WriteString(Format(aMsg, aArgs), aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TzbCustomLog::WriteStrings(const std::vector<std::string>& aMsgs, uint32_t aMsgNumber,
                                TzbLogPriority aPriority, const std::string& aCategory, TDateTime aWhen,
                                int32_t aWhenBias) {
  if (!Enabled()) return;
  for (const std::string& msg : aMsgs) {
    TzbIntf<IzbLogData> data(zbNew<TzbLogData>(msg, aMsgNumber, aCategory, aPriority, aWhen, aWhenBias));
    WriteLogData(data.Get());
  }
}

void TzbCustomLog::WriteLogData(IzbLogData* aLogData) {
  if (!aLogData) return;
  TPadlockGuard guard(clStorageLock);
  if (!Enabled() || clFilterLogData(aLogData)) return;
  clGetLogDataHandler()->DoLogData(aLogData);
}

void TzbCustomLog::SetOnLogDataFilter(TzbLogDataFilterEvent aValue) {
  TPadlockGuard guard(clStorageLock);
  clOnLogDataFilter = std::move(aValue);
}

void TzbCustomLog::SetEventDispatcher(TzbBaseEventLogDispatcher* aValue) {
  if (aValue == clEventDispatcher) return;
  if (TzbBaseEventLogDispatcher* old = clEventDispatcher) {
    zbcUnlinkComponent(old);
    old->RemoveLogger(this);
  }
  clEventDispatcher = aValue;
  if (aValue) {
    aValue->AddLogger(this);
    zbcLinkComponent(aValue);
  }
}

std::string TzbCustomLog::FormatString() const {
  TComponentLockGuard guard(zbcLock());
  return clFormatString;
}

std::string TzbCustomLog::DateFormatString() const {
  TComponentLockGuard guard(zbcLock());
  return clDateFormatString;
}

void TzbCustomLog::SetFormatString(const std::string& aValue) {
  {
    TComponentLockGuard guard(zbcLock());
    if (clFormatString == aValue) return;
    clFormatString = aValue;
  }
  clReleaseFormatter();
}

void TzbCustomLog::SetDateFormatString(const std::string& aValue) {
  {
    TComponentLockGuard guard(zbcLock());
    if (clDateFormatString == aValue) return;
    clDateFormatString = aValue;
  }
  clReleaseFormatter();
}

void TzbCustomLog::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBaseLog::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender && aSender == clEventDispatcher) clEventDispatcher = nullptr;
}

std::shared_ptr<TzbBaseLogDataHandler> TzbCustomLog::clGetLogDataHandler() {
  if (!clLogDataHandler) clLogDataHandler.reset(zbNew<TzbDirectLogDataHandler>(this));
  return clLogDataHandler;
}

TzbBaseLogDataFormatter& TzbCustomLog::clGetLogDataFormatter() {
  if (!clLogDataFormatter) {
    std::unique_ptr<TzbBaseLogDataFormatter> formatter(zbNew<TzbPatternedLogDataFormatter>("", "\r\n"));
    formatter->FormatDataChanged(FormatString(), DateFormatString());
    clLogDataFormatter = std::move(formatter);
  }
  return *clLogDataFormatter;
}

bool TzbCustomLog::clFilterLogData(IzbLogData* aLogData) {
  bool dropped = (PrioritiesToLog() & zbLogPriorityBit(aLogData->GetPriority())) == 0;
  if (clOnLogDataFilter) clOnLogDataFilter(aLogData, dropped);
  return dropped;
}

void TzbCustomLog::clFormatBlock(const std::string& S, const void* aBuf, int32_t aBufLen,
                                 std::vector<std::string>& aLines) {
  static const std::string kIndent(13, ' ');
  static const char kHex[] = "0123456789abcdef";
  aLines.push_back(Format("%s  (Size: %d)", {S, aBufLen}));
  if (!aBuf || aBufLen <= 0) {
    aLines.push_back(kIndent + "buffer is nil");
    return;
  }
  int32_t length = aBufLen;
  if (length > 1024) {
    aLines.push_back(kIndent + "(writing first 1K of buffer only)");
    length = 1024;
  }
  const auto* bytes = static_cast<const uint8_t*>(aBuf);
  for (int32_t offset = 0; offset < length; offset += 16) {
    std::string field(70, ' ');
    field[52] = '[';
    field[69] = ']';
    for (int32_t j = 0; j < 16 && offset + j < length; ++j) {
      const uint8_t b = bytes[offset + j];
      const size_t column = static_cast<size_t>((j / 4) * 13 + (j % 4) * 3);  // 0-based
      field[column] = kHex[b >> 4];
      field[column + 1] = kHex[b & 15];
      field[static_cast<size_t>(53 + j)] = (b < 32 || b > 127) ? '.' : static_cast<char>(b);
    }
    aLines.push_back(kIndent + field);
  }
}

void TzbCustomLog::clWriteLogData(IzbLogData* aLogData) {
  TPadlockGuard guard(clStorageLock);
  const std::string text = clGetLogDataFormatter().FormatLogData(aLogData);
  clWriteText(text);
}

void TzbCustomLog::clFlush() {
  if (clLogDataHandler) clLogDataHandler->Flush();
}

void TzbCustomLog::clReleaseHandler() {
  std::shared_ptr<TzbBaseLogDataHandler> old;
  {
    TPadlockGuard guard(clStorageLock);
    old = std::move(clLogDataHandler);
  }
  old.reset();  // outside the lock: a cached handler's thread needs it to finish
}

void TzbCustomLog::clReleaseFormatter() {
  TPadlockGuard guard(clStorageLock);
  clLogDataFormatter.reset();
}

// ---------------------------------------------------------------------------
// TzbCachedEventLog

void TzbCachedEventLog::SetCacheEnabled(bool aValue) {
  bool changed;
  {
    TComponentLockGuard guard(zbcLock());
    changed = celCache.load() != aValue;
    if (changed) celCache.store(aValue);
  }
  if (changed) clReleaseHandler();
}

std::shared_ptr<TzbBaseLogDataHandler> TzbCachedEventLog::clGetLogDataHandler() {
  if (!clLogDataHandler) {
    if (CacheEnabled())
      clLogDataHandler.reset(zbNew<TzbCachedLogDataHandler>(this));
    else
      clLogDataHandler.reset(zbNew<TzbDirectLogDataHandler>(this));
  }
  return clLogDataHandler;
}

// ---------------------------------------------------------------------------
// TzbStreamEventLog

TzbStreamEventLog::TzbStreamEventLog(TComponent* aOwner) : TzbCachedEventLog(aOwner) {}

TzbStreamEventLog::~TzbStreamEventLog() = default;

void TzbStreamEventLog::BeforeDestruction() {
  blEnabled.store(false);
  clReleaseHandler();
  {
    TPadlockGuard guard(StorageLock());
    selCloseStream();
  }
  TzbCachedEventLog::BeforeDestruction();
}

void TzbStreamEventLog::clWriteText(const std::string& aText) {
  TzbLogFile* stream = selGetStream();
  if (aText.empty() || !stream) return;
  std::u16string units = zbUtf8ToUtf16(aText);
  if constexpr (std::endian::native == std::endian::big) {
    for (char16_t& unit : units) unit = static_cast<char16_t>((unit >> 8) | (unit << 8));
  }
  const size_t bytes = units.size() * sizeof(char16_t);
  stream->Write(units.data(), bytes);
  selStreamSize += static_cast<int64_t>(bytes);
}

void TzbStreamEventLog::clFlush() {
  TzbCachedEventLog::clFlush();
  selCloseStream();
}

void TzbStreamEventLog::selCloseStream() noexcept {
  selPersistStream.reset();
  selStreamSize = 0;
}

// ---------------------------------------------------------------------------
// TzbEventLog

std::string TzbEventLog::FileName() const {
  TComponentLockGuard guard(zbcLock());
  return elFileName;
}

void TzbEventLog::SetFileName(const std::string& aValue) {
  if (FileName() == aValue) return;
  Flush();  // what was logged so far belongs in the old file
  TPadlockGuard storage(StorageLock());
  TComponentLockGuard guard(zbcLock());
  selCloseStream();
  elFileName = aValue;
}

int32_t TzbEventLog::NumRotations() {
  TPadlockGuard guard(StorageLock());
  return selNumRotations;
}

void TzbEventLog::SetNumRotations(int32_t aValue) {
  aValue = std::max(aValue, 0);
  TPadlockGuard guard(StorageLock());
  if (aValue == selNumRotations) return;
  // The file name changes with the rotation count.
  selCloseStream();
  selNumRotations = aValue;
  if (selCurrentRotation >= std::max(aValue, 1)) selCurrentRotation = 0;
}

int64_t TzbEventLog::RotationSize() {
  TPadlockGuard guard(StorageLock());
  return selRotationSize;
}

void TzbEventLog::SetRotationSize(int64_t aValue) {
  TPadlockGuard guard(StorageLock());
  selRotationSize = std::clamp<int64_t>(aValue, 0, std::numeric_limits<int64_t>::max() / kMegabyte);
}

int32_t TzbEventLog::CurrentRotation() {
  TPadlockGuard guard(StorageLock());
  return selCurrentRotation;
}

std::string TzbEventLog::GetCurrentFileName() {
  const std::string fileName = FileName();
  if (fileName.empty()) return {};
  std::string name = fileName;
  const std::string homeSubDir = zbAppHomeSubDir();
  if (!homeSubDir.empty() && name.find('/') == std::string::npos)
    name = zbGetAppHomeDirectory(homeSubDir) + name;
  TPadlockGuard guard(StorageLock());
  if (selNumRotations > 0) {
    const std::string extension = fileName.substr(ExtensionStart(fileName));
    name = name.substr(0, ExtensionStart(name)) + Format("_%0:2.2d%1:s", {selCurrentRotation + 1, extension});
  }
  return name;
}

TzbLogFile* TzbEventLog::selGetStream() {
  bool rotate = false;
  if (selNumRotations > 0 && selPersistStream && selStreamSize > selRotationSize * kMegabyte) {
    selCurrentRotation = (selCurrentRotation + 1) % selNumRotations;
    selCloseStream();
    rotate = true;
  }
  const std::string name = GetCurrentFileName();
  if (!selPersistStream && !name.empty()) {
    selPersistStream = std::make_unique<TzbLogFile>(name, rotate);
    selStreamSize = selPersistStream->Size();
  }
  return selPersistStream.get();
}

void TzbEventLog::clClear() {
  selCloseStream();
  if (FileName().empty()) return;
  if (selNumRotations > 0) {
    for (int32_t rotation = selNumRotations; rotation >= 1; --rotation) {
      selCurrentRotation = rotation - 1;
      ::unlink(GetCurrentFileName().c_str());
    }
    selCurrentRotation = 0;
  } else {
    ::unlink(GetCurrentFileName().c_str());
  }
}

void TzbEventLog::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbStreamEventLog::GetConfigSettings(aSettings);
  aSettings.AddSetting(std::make_unique<TzbSetting>("FileName", zbstString, Variant(""), "FileName"));
  aSettings.AddSetting(std::make_unique<TzbSetting>("MaxSize", zbstInteger, Variant(""), "MaxSize"));
}

void TzbEventLog::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbStreamEventLog::LoadConfig(aConfig);
  SetFileName(aConfig.GetValue("FileName", Variant(FileName())).AsString());
  SetMaxSize(aConfig.GetValue("MaxSize", Variant(MaxSize())).AsInteger());
}

void TzbEventLog::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbStreamEventLog::SaveConfig(aConfig);
  aConfig.SetValue("FileName", Variant(FileName()));
  aConfig.SetValue("MaxSize", Variant(MaxSize()));
}

void TzbEventLog::LoadSettingsFromStream(TzbReader& aReader) {
  TzbStreamEventLog::LoadSettingsFromStream(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version == 1)
    aReader.ReadInteger();  // a size limit no longer kept
  else if (version != 2)
    zbcRaiseError(zbErr::IncompatibleStream);
  SetFileName(aReader.ReadString());
}

void TzbEventLog::SaveSettingsToStream(TzbWriter& aWriter) {
  TzbStreamEventLog::SaveSettingsToStream(aWriter);
  aWriter.WriteInteger(int32_t{2});
  aWriter.WriteString(FileName());
}

// ---------------------------------------------------------------------------
// TzbBaseEventLogDispatcher

TzbBaseEventLogDispatcher::TzbBaseEventLogDispatcher(TComponent* aOwner) : TzbCachedEventLog(aOwner) {}

TzbBaseEventLogDispatcher::~TzbBaseEventLogDispatcher() = default;

void TzbBaseEventLogDispatcher::AddLogger(TzbCustomLog* aLogger) {
  if (!aLogger) return;
  TPadlockGuard guard(beldLock);
  if (std::find(beldLoggers.begin(), beldLoggers.end(), aLogger) == beldLoggers.end())
    beldLoggers.push_back(aLogger);
  aLogger->clEventDispatcher = this;
}

void TzbBaseEventLogDispatcher::RemoveLogger(TzbCustomLog* aLogger) {
  TPadlockGuard guard(beldLock);
  const auto found = std::find(beldLoggers.begin(), beldLoggers.end(), aLogger);
  if (found == beldLoggers.end()) return;
  beldLoggers.erase(found);
  if (aLogger->clEventDispatcher == this) aLogger->clEventDispatcher = nullptr;
}

std::vector<TzbCustomLog*> TzbBaseEventLogDispatcher::Loggers() {
  TPadlockGuard guard(beldLock);
  return beldLoggers;
}

void TzbBaseEventLogDispatcher::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbCachedEventLog::zbcNotification(aSender, aOp, aParam);
  if (aOp != zbnoDestroying || !aSender) return;
  if (auto* logger = dynamic_cast<TzbCustomLog*>(aSender)) RemoveLogger(logger);
}

// ---------------------------------------------------------------------------
// Handlers

TzbLogDispatchThread::TzbLogDispatchThread(int32_t aInterval, std::function<void()> aOnDispatch)
    : TzbTimerThread(aInterval, zbThreadPriorityNormal), FOnDispatch(std::move(aOnDispatch)) {
  if (!FOnDispatch) throw EzbThread("A log dispatch thread needs a dispatch routine");
}

TzbCachedLogDataHandler::TzbCachedLogDataHandler(TzbCustomLog* aLogger)
    : TzbBaseLogDataHandler(aLogger),
      cldhDataQueues{std::unique_ptr<TzbLogDataQueue>(zbNew<TzbLogDataQueue>()),
                     std::unique_ptr<TzbLogDataQueue>(zbNew<TzbLogDataQueue>())} {}

TzbCachedLogDataHandler::~TzbCachedLogDataHandler() = default;

void TzbCachedLogDataHandler::AfterConstruction() {
  TzbBaseLogDataHandler::AfterConstruction();
  // Started once the handler is whole: the thread calls into it.
  cldhCycleThread = zbNew<TzbLogDispatchThread>(DispatchInterval, [this] { Dispatch(); });
}

void TzbCachedLogDataHandler::BeforeDestruction() {
  if (TzbLogDispatchThread* thread = std::exchange(cldhCycleThread, nullptr)) {
    try {
      thread->Free();
    } catch (...) {
    }
  }
  cldhFlushOnCycle.store(true);
  try {
    Dispatch();
  } catch (...) {
    // Nobody is left to tell: the entries that could not be written are lost.
  }
  TzbBaseLogDataHandler::BeforeDestruction();
}

void TzbCachedLogDataHandler::DoLogData(IzbLogData* aLogData) {
  cldhPadlock.Lock();
  TzbLogDataQueue* queue = cldhDataQueues[cldhLoggingQueue].get();
  queue->Lock();
  cldhPadlock.Unlock();
  try {
    new TzbLogQueueItem(queue, aLogData);
  } catch (...) {
    queue->UnLock();
    throw;
  }
  queue->UnLock();
}

void TzbCachedLogDataHandler::WritePending() {
  Flush();
  Dispatch();
}

void TzbCachedLogDataHandler::Dispatch() {
  TPadlockGuard guard(cldhDispatchLock);
  std::exception_ptr error;
  DispatchQueue(error);
  if (cldhFlushOnCycle.exchange(false)) DispatchQueue(error);
  if (error) std::rethrow_exception(error);
}

void TzbCachedLogDataHandler::DispatchQueue(std::exception_ptr& aError) {
  cldhPadlock.Lock();
  TzbLogDataQueue* queue = cldhDataQueues[cldhLoggingQueue].get();
  cldhLoggingQueue ^= 1;
  queue->Lock();
  cldhPadlock.Unlock();
  struct TUnlock {
    TzbLogDataQueue* Queue;
    ~TUnlock() { Queue->UnLock(); }
  } unlock{queue};
  while (TzbQueueItem* item = queue->Dequeue()) {
    std::unique_ptr<TzbLogQueueItem> owned(static_cast<TzbLogQueueItem*>(item));
    try {
      WriteThrough(owned->lqiLogData.Get());
    } catch (...) {
      if (!aError) aError = std::current_exception();
    }
  }
}
