/*
 * Turns log entries into syslog reports. An entry or a bare text gets an event type and a category
 * number, passes through welReportEvent, which drops it while the source is closed, and goes as
 * one record to the installed sink or, without one, to syslog itself. The component's strings are
 * read and changed under the component lock, while the flags and the default category's number are
 * atomics that a write can read without it. clWriteLogData already holds the storage lock when the
 * component lock is taken, so code here must not take the two in the opposite order.
 */
#include "foundation/zbllSysLog.h"

#include <syslog.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"

namespace {

// Ids 1 to 13, in order.
constexpr std::array<const char*, 13> kCategories = {
    "ServerEngine", "SQLEngine", "SubEngine", "Optimizer", "Transport", "Winsock", "NamedPipes",
    "Security",     "PlugIn",    "Monitor",   "Extender",  "Resource",  "Database"};

std::string LowerAscii(std::string aText) {
  for (char& c : aText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return aText;
}

// openlog keeps one ident per process: each report sets its own and clears
// it again, one report at a time.
class TSysLogSink final : public IzbSysLogSink {
 public:
  void Report(const TzbSysLogRecord& aRecord) override {
    const std::string message = zbSysLogMessage(aRecord);
    std::lock_guard guard(fLock);
    // openlog may keep the pointer instead of copying the text, so aRecord.Source has to live
    // until closelog. An empty source passes null, which leaves the ident to the C library.
    openlog(aRecord.Source.empty() ? nullptr : aRecord.Source.c_str(), LOG_PID,
            zbSysLogFacility(aRecord.LogType));
    // The text goes in as an argument, so a percent sign in it, as in "90% full", is printed and
    // not read as a format.
    syslog(zbSysLogLevel(aRecord.EventType), "%s", message.c_str());
    closelog();
  }

 private:
  std::mutex fLock;
};

std::atomic<IzbSysLogSink*> gSink{nullptr};

IzbSysLogSink& Sink() {
  static TSysLogSink sSysLog;
  IzbSysLogSink* sink = gSink.load(std::memory_order_acquire);
  // The reference is used after the load, so a sink that has just been replaced can still receive
  // a report.
  return sink ? *sink : sSysLog;
}

struct TComponentLockGuard {
  // The getters enter for writing too, though they only read.
  explicit TComponentLockGuard(TzbListPadlock& aLock) : Lock(aLock) { Lock.BeginWrite(); }
  ~TComponentLockGuard() { Lock.EndWrite(); }
  TComponentLockGuard(const TComponentLockGuard&) = delete;
  TComponentLockGuard& operator=(const TComponentLockGuard&) = delete;
  TzbListPadlock& Lock;
};

struct TPadlockGuard {
  explicit TPadlockGuard(TzbPadlock& aLock) noexcept : Lock(aLock) { Lock.Lock(); }
  ~TPadlockGuard() { Lock.Unlock(); }
  TPadlockGuard(const TPadlockGuard&) = delete;
  TPadlockGuard& operator=(const TPadlockGuard&) = delete;
  TzbPadlock& Lock;
};

// The first aMax UTF-16 code units of aText, never half a surrogate pair.
std::string CutText(const std::string& aText, size_t aMax) {
  if (aText.size() <= aMax) return aText;  // never more code units than bytes
  std::u16string units = zbUtf8ToUtf16(aText);
  if (units.size() <= aMax) return aText;
  size_t length = aMax;
  // A high surrogate at the cut would lose its partner, so the cut moves back by one. With aMax 3,
  // "ab" and a character made of two units give four units; the third is a high surrogate, so two
  // remain: "ab".
  if (length > 0 && units[length - 1] >= 0xD800 && units[length - 1] <= 0xDBFF) --length;
  units.resize(length);
  return zbUtf16ToUtf8(units);
}

struct TSysLogUnit {
  TSysLogUnit() { TzbRegisterableComponent::zbcRegister<TzbSysLog>(); }
  ~TSysLogUnit() { TzbRegisterableComponent::zbcUnregister<TzbSysLog>(); }
};

const TSysLogUnit sSysLogUnit;

}  // namespace

IzbSysLogSink* zbSetSysLogSink(IzbSysLogSink* aSink) { return gSink.exchange(aSink, std::memory_order_acq_rel); }

int zbSysLogLevel(TzbSysLogEventType aEventType) noexcept {
  switch (aEventType) {
    case zbetInformation: return LOG_INFO;
    case zbetWarning: return LOG_WARNING;
    default: return LOG_ERR;
  }
}

int zbSysLogFacility(TzbSysLogType aLogType) noexcept {
  switch (aLogType) {
    case elSecurity: return LOG_AUTHPRIV;
    case elSystem: return LOG_DAEMON;
    default: return LOG_USER;
  }
}

std::string zbSysLogCategoryName(uint16_t aCategory) {
  // Ids start at 1 and the array at 0: 8 reads kCategories[7], "Security". The range check comes
  // first, so 0 never reaches the subtraction.
  return aCategory >= 1 && aCategory <= kCategories.size() ? kCategories[aCategory - 1u] : std::string();
}

std::string zbSysLogMessage(const TzbSysLogRecord& aRecord) {
  // A text "disk full\r\n" with category 13 and event id 42 leaves as "[Database #42] disk full".
  // With category 0 the tag is "#42"; with both 0 no brackets are added.
  std::string text = aRecord.Text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text)
    if (c == '\0') c = ' ';
  std::string tag = zbSysLogCategoryName(aRecord.Category);
  if (aRecord.EventID != 0) tag += (tag.empty() ? "#" : " #") + std::to_string(aRecord.EventID);
  return tag.empty() ? text : "[" + tag + "] " + text;
}

// ---------------------------------------------------------------------------
// TzbSysLog

TzbSysLog::TzbSysLog(TComponent* aOwner) : TzbCachedEventLog(aOwner) {
  SetPrioritiesToLog(zbLogPriorityBit(lpWarn) | zbLogPriorityBit(lpError) | zbLogPriorityBit(lpFatal));
  welDefaultCategoryNum.store(CategoryNumber(welDefaultCategory));
  // Nothing to register: the source can report from the start.
  welSourceOpen.store(true);
}

TzbSysLog::~TzbSysLog() = default;

void TzbSysLog::BeforeDestruction() {
  // SetEnabled(false) would close the source, yet the base's BeforeDestruction may still have
  // entries to write. The flag keeps the source open until that call is over; the last line then
  // closes it.
  welDestroying = true;
  SetEnabled(false);
  TzbCachedEventLog::BeforeDestruction();
  welSourceOpen.store(false);
}

void TzbSysLog::SetName(const std::string& aName) {
  TzbCachedEventLog::SetName(aName);
  welRegisterSource();
}

void TzbSysLog::SetEnabled(bool aValue) {
  TzbCachedEventLog::SetEnabled(aValue);
  if (HasState(csDesigning)) return;
  if (aValue)
    welRegisterSource();
  else if (!welDestroying && !HasState(csDestroying))
    welSourceOpen.store(false);
}

std::string TzbSysLog::DefaultCategory() const {
  TComponentLockGuard guard(zbcLock());
  return welDefaultCategory;
}

void TzbSysLog::SetDefaultCategory(const std::string& aValue) {
  TComponentLockGuard guard(zbcLock());
  if (welDefaultCategory == aValue) return;
  welDefaultCategory = aValue;
  // Keeps the number ready, so an entry that falls back to it needs neither the lock nor a search.
  // An unknown name stores 0, and such entries then carry no category.
  welDefaultCategoryNum.store(CategoryNumber(aValue));
}

std::string TzbSysLog::SourceName() const {
  TComponentLockGuard guard(zbcLock());
  return welSourceName;
}

void TzbSysLog::SetSourceName(const std::string& aValue) {
  {
    TComponentLockGuard guard(zbcLock());
    if (welSourceName == aValue) return;
    UnRegisterEventViewerSource(welWinEventLogType, Name(), welSourceName);
    welSourceName = aValue;
  }
  // The lock has been given up by now: welRegisterSource takes it again for each string it reads.
  if (!HasState(csDesigning)) welRegisterSource();
}

std::string TzbSysLog::ResourceDllFileName() const {
  TComponentLockGuard guard(zbcLock());
  return welResourceDllFileName;
}

void TzbSysLog::SetResourceDllFileName(const std::string& aValue) {
  {
    TComponentLockGuard guard(zbcLock());
    if (welResourceDllFileName == aValue) return;
    welResourceDllFileName = aValue;
  }
  if (!HasState(csDesigning)) welRegisterSource();
}

void TzbSysLog::GetCategories(TStringList& aList) {
  aList.Clear();
  for (size_t i = 0; i < kCategories.size(); ++i)
    aList.Add(LowerAscii(kCategories[i]) + "=" + std::to_string(i + 1));
}

uint16_t TzbSysLog::CategoryNumber(const std::string& aName) {
  const std::string name = LowerAscii(aName);
  for (size_t i = 0; i < kCategories.size(); ++i)
    if (LowerAscii(kCategories[i]) == name) return static_cast<uint16_t>(i + 1);
  return 0;
}

TzbSysLogEventType TzbSysLog::EventTypeOf(TzbLogPriority aPriority) noexcept {
  switch (aPriority) {
    case lpDebug:
    case lpInfo: return zbetInformation;
    case lpWarn: return zbetWarning;
    default: return zbetError;
  }
}

bool TzbSysLog::RegisterEventViewerSource(TzbSysLogType, const std::string&, const std::string&,
                                          const std::string&, int32_t) {
  return true;
}

bool TzbSysLog::UnRegisterEventViewerSource(TzbSysLogType, const std::string&, const std::string&) {
  return true;
}

void TzbSysLog::clWriteText(const std::string& aText) {
  welReportEvent(EventTypeOf(DefaultMsgPriority()), DefaultCategoryNum(), 0, aText);
}

void TzbSysLog::clWriteLogData(IzbLogData* aLogData) {
  TPadlockGuard guard(StorageLock());
  // An id of 0 adds nothing to the message, so switching message numbers off removes the "#id"
  // part.
  const uint32_t eventID = UseMessageNumbers() ? aLogData->GetMsgNumber() : 0;
  uint16_t category = CategoryNumber(aLogData->GetCategory());
  // An empty and an unknown category both end as 0 and take the default.
  if (category == 0) category = DefaultCategoryNum();
  const std::string text = clGetLogDataFormatter().FormatLogData(aLogData);
  welReportEvent(EventTypeOf(aLogData->GetPriority()), category, eventID, text);
}

void TzbSysLog::welReportEvent(TzbSysLogEventType aEventType, uint16_t aCategory, uint32_t aEventID,
                               const std::string& aText) {
  // An entry that arrives while the source is closed is dropped, not kept for later.
  if (!welSourceOpen.load()) return;
  TzbSysLogRecord record;
  record.Source = SourceName();
  record.LogType = welWinEventLogType;
  record.EventType = aEventType;
  record.Category = aCategory;
  record.EventID = aEventID;
  record.Text = CutText(aText, MaxTextLength);
  Sink().Report(record);
}

std::string TzbSysLog::GetDefaultResourceFile() {
  std::string path(4096, '\0');
  // readlink adds no final NUL and returns the number of bytes it wrote, or -1 on failure. The
  // buffer is cut to that count, so a failure gives an empty path.
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  path.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return path;
}

void TzbSysLog::welRegisterSource() {
  std::string file = ResourceDllFileName();
  if (file.empty()) file = GetDefaultResourceFile();
  welDefaultCategoryNum.store(CategoryNumber(DefaultCategory()));
  const bool needsUpdate = !RegisterEventViewerSource(welWinEventLogType, Name(), SourceName(), file,
                                                      static_cast<int32_t>(kCategories.size()));
  welRegistryNeedsUpdate.store(needsUpdate);
  // The source opens only while the log is enabled, so renaming a disabled log does not start
  // reports.
  welSourceOpen.store(Enabled() && !needsUpdate);
}

// ---------------------------------------------------------------------------

void zbWriteSysLog(const std::string& aSourceName, const std::string& aMsg, uint32_t aMsgNumber,
                   TzbLogPriority aPriority, const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) {
  std::unique_ptr<TzbSysLog> log(new TzbSysLog(nullptr));
  log->SetSourceName(aSourceName);
  // The constructor admits only warnings and worse, so an information entry would be dropped
  // without this line.
  log->SetPrioritiesToLog(zbAllLogPriorities);
  log->WriteString(aMsg, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}
