#pragma once
// The system log: a log component that reports entries to the machine's
// syslog(3) instead of a file. Each entry goes out with a level from its
// priority (debug and information LOG_INFO, warning LOG_WARNING, error and
// fatal LOG_ERR), a category number from its category text and, when asked
// for, its message number as event id.
//
// The categories are built in: there is no message table to load them from.
// Sources need no registration here, so the registry operations are no-ops
// that report success and RegistryNeedsUpdate is always false. The source
// name is the syslog ident; the log type picks the facility (application
// LOG_USER, security LOG_AUTHPRIV, system LOG_DAEMON). Syslog keeps no
// category or event id of its own: both go into the message as
// "[Category #id] ", before the entry's text.

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/zbllEventLog.h"

class TStringList;

enum TzbSysLogType : uint8_t { elApplication = 0, elSecurity = 1, elSystem = 2 };

enum TzbSysLogEventType : uint16_t { zbetError = 1, zbetWarning = 2, zbetInformation = 4 };

// One report, as the sink receives it.
struct TzbSysLogRecord {
  std::string Source;
  TzbSysLogType LogType = elApplication;
  TzbSysLogEventType EventType = zbetError;
  uint16_t Category = 0;  // 0: none
  uint32_t EventID = 0;
  std::string Text;  // already cut to TzbSysLog::MaxTextLength UTF-16 code units
};

// Where reports go: syslog unless replaced.
class IzbSysLogSink {
 public:
  virtual void Report(const TzbSysLogRecord& aRecord) = 0;

 protected:
  ~IzbSysLogSink() = default;
};

// Installs aSink for every system log of the process (nil: syslog again) and
// returns the one installed before (nil: syslog). The sink must outlive its
// use; reports from dispatch threads may reach it.
IzbSysLogSink* zbSetSysLogSink(IzbSysLogSink* aSink);

int zbSysLogLevel(TzbSysLogEventType aEventType) noexcept;
int zbSysLogFacility(TzbSysLogType aLogType) noexcept;
// The text syslog receives: "[Category] " or "[Category #id] " (or
// "[#id] " without a category), then the text without its final line end;
// NUL characters become blanks, since syslog would end the text there.
std::string zbSysLogMessage(const TzbSysLogRecord& aRecord);
// The built-in category names: 1 "ServerEngine" to 13 "Database"; empty for
// any other number.
std::string zbSysLogCategoryName(uint16_t aCategory);

class TzbSysLog : public TzbCachedEventLog {
  ZB_CLASS(TzbSysLog, TzbCachedEventLog)

 public:
  // Longer texts are cut to this many UTF-16 code units.
  static constexpr size_t MaxTextLength = 31839;

  explicit TzbSysLog(TComponent* aOwner);
  ~TzbSysLog() override;

  // Writes what is pending while the source is still open.
  void BeforeDestruction() override;

  void SetName(const std::string& aName) override;
  // Opens the source when enabled, closes it when disabled.
  void SetEnabled(bool aValue) override;

  // The priority of texts written without an entry.
  TzbLogPriority DefaultMsgPriority() const noexcept { return welDefaultMsgPriority.load(); }
  void SetDefaultMsgPriority(TzbLogPriority aValue) noexcept { welDefaultMsgPriority.store(aValue); }
  // Used for entries whose category is not known ("Database" at creation).
  std::string DefaultCategory() const;
  void SetDefaultCategory(const std::string& aValue);
  uint16_t DefaultCategoryNum() const noexcept { return welDefaultCategoryNum.load(); }
  // The syslog ident ("ZorbeDB" at creation).
  std::string SourceName() const;
  void SetSourceName(const std::string& aValue);
  // Nothing needs registering here: always false.
  bool RegistryNeedsUpdate() const noexcept { return welRegistryNeedsUpdate.load(); }
  // Kept and saved; the categories are built in, so it changes nothing.
  std::string ResourceDllFileName() const;
  void SetResourceDllFileName(const std::string& aValue);
  bool UseMessageNumbers() const noexcept { return welUseMessageNumbers.load(); }
  void SetUseMessageNumbers(bool aValue) noexcept { welUseMessageNumbers.store(aValue); }
  TzbSysLogType LogType() const noexcept { return welWinEventLogType; }

  // Clears aList, then adds "name=number" for every category, names in
  // lower case.
  void GetCategories(TStringList& aList);
  // The number of a category name (any case); 0 when unknown.
  static uint16_t CategoryNumber(const std::string& aName);
  static TzbSysLogEventType EventTypeOf(TzbLogPriority aPriority) noexcept;

  // No registry here: both do nothing and report success.
  static bool RegisterEventViewerSource(TzbSysLogType aLogType, const std::string& aLogName,
                                        const std::string& aSourceName, const std::string& aResourceFile,
                                        int32_t aCategoryCount);
  static bool UnRegisterEventViewerSource(TzbSysLogType aLogType, const std::string& aLogName,
                                          const std::string& aSourceName);

 protected:
  void clWriteText(const std::string& aText) override;
  void clWriteLogData(IzbLogData* aLogData) override;
  // Nothing is reported while the source is closed.
  virtual void welReportEvent(TzbSysLogEventType aEventType, uint16_t aCategory, uint32_t aEventID,
                              const std::string& aText);
  // The program's own file.
  virtual std::string GetDefaultResourceFile();

 private:
  void welRegisterSource();

  std::atomic<bool> welSourceOpen{false};
  std::atomic<TzbLogPriority> welDefaultMsgPriority{lpError};
  std::string welDefaultCategory = "Database";  // component lock
  std::atomic<uint16_t> welDefaultCategoryNum{0};
  std::string welSourceName = "ZorbeDB";  // component lock
  std::atomic<bool> welRegistryNeedsUpdate{false};
  std::string welResourceDllFileName;  // component lock
  TzbSysLogType welWinEventLogType = elApplication;
  std::atomic<bool> welUseMessageNumbers{false};
  bool welDestroying = false;
};

// Reports one entry through a temporary system log with every priority
// enabled; it goes out before this returns.
void zbWriteSysLog(const std::string& aSourceName, const std::string& aMsg, uint32_t aMsgNumber,
                   TzbLogPriority aPriority, const std::string& aCategory, TDateTime aWhen = 0,
                   int32_t aWhenBias = zbUnknownTimeBias);
