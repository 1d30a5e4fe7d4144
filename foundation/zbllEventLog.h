#pragma once
// The event log: log entries, the log that filters them by priority, hands
// them to a handler that writes at once or queues them for a dispatch thread
// that writes once a second, formats each into one text line by a pattern,
// and appends the lines to a file as UTF-16LE text, rotating over numbered
// files when asked to.
//
// Locks. The storage lock (clStorageLock) serialises filtering, handing
// over, formatting and writing, and guards the handler, the formatter and
// the open file. The component lock guards FileName, FormatString and
// DateFormatString. The two are never taken component lock first, storage
// lock second. A cached handler is freed outside the storage lock, since
// its dispatch thread needs that lock to finish.
//
// Log files are created with mode 0640: entries can hold user names and
// query texts.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllComponent.h"
#include "foundation/zbllQueue.h"
#include "foundation/zbllSync.h"
#include "foundation/zbllThread.h"

class TStringList;
class TzbBaseEventLogDispatcher;
class TzbBaseLogDataFormatter;
class TzbBaseLogDataHandler;
class TzbLogFile;

// Bit n for priority n.
using TzbLogPriorities = uint8_t;
inline constexpr TzbLogPriorities zbAllLogPriorities = 31;
inline constexpr TzbLogPriorities zbLogPriorityBit(TzbLogPriority aPriority) noexcept {
  return aPriority < 8 ? static_cast<TzbLogPriorities>(1u << aPriority) : 0;
}

// ---------------------------------------------------------------------------
// Entries

class IzbLogData : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{5B0E7C61-2F4A-4D3B-9C8E-71A6D2F0B384}"};
  virtual uint32_t GetMsgNumber() = 0;
  virtual std::string GetMsg() = 0;
  virtual std::string GetCategory() = 0;
  virtual TzbLogPriority GetPriority() = 0;
  // Local time.
  virtual TDateTime GetWhen() = 0;
  // Minutes to add to local time to get UTC.
  virtual int32_t GetWhenBias() = 0;
  virtual TDateTime GetUTCWhen() = 0;
  virtual uint32_t GetThreadID() = 0;

 protected:
  ~IzbLogData() = default;
};

// Immutable once made, except that an unknown bias is filled in on first
// request. Create with zbNew and hold through TzbIntf.
class TzbLogData : public TzbInterfacedObject, public IzbLogData {
 public:
  // aWhen 0: now; aWhenBias zbUnknownTimeBias: the zone's bias when first
  // asked; aThreadID 0: the creating thread.
  TzbLogData(std::string aMsg, uint32_t aMsgNumber, std::string aCategory, TzbLogPriority aPriority,
             TDateTime aWhen, int32_t aWhenBias, uint32_t aThreadID = 0);

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  uint32_t GetMsgNumber() override { return ldMsgNumber; }
  std::string GetMsg() override { return ldMsg; }
  std::string GetCategory() override { return ldCategory; }
  TzbLogPriority GetPriority() override { return ldPriority; }
  TDateTime GetWhen() override { return ldWhen; }
  int32_t GetWhenBias() override;
  TDateTime GetUTCWhen() override;
  uint32_t GetThreadID() override { return ldThreadID; }

 private:
  std::string ldMsg;
  uint32_t ldMsgNumber;
  std::string ldCategory;
  TzbLogPriority ldPriority;
  TDateTime ldWhen;
  std::atomic<int32_t> ldWhenBias;
  uint32_t ldThreadID;
};

// ---------------------------------------------------------------------------
// Formatters

class TzbBaseLogDataFormatter : public TzbObject {
  ZB_CLASS(TzbBaseLogDataFormatter, TzbObject)

 public:
  TzbBaseLogDataFormatter(std::string aPrefix, std::string aSuffix);

  virtual std::string GetDateFormatString() const = 0;
  virtual std::string GetTranslatedFormatString() const = 0;
  virtual void FormatDataChanged(const std::string& aFormatString, const std::string& aDateFormatString) = 0;
  // Prefix, the entry, suffix.
  virtual std::string FormatLogData(IzbLogData* aLogData) = 0;

  // Five characters: "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL".
  static std::string PriorityToStr(TzbLogPriority aPriority);

 protected:
  std::string bldfPrefix;
  std::string bldfSuffix;
};

// Pattern letters (either case): %C category, %D local time and zone text,
// %M message, %N "[$hex/decimal]" message number, %P priority, %T thread,
// %U UTC time; "%" before anything else is passed to Format as it stands,
// so raw items such as %3:12d (tick count) work. The arguments are 0 local
// time, 1 zone text, 2 UTC time, 3 tick count, 4 thread, 5 number,
// 6 priority, 7 category, 8 message. The zone text is the bias as "+hh:mm"
// or "-hh:mm" with local time + bias = UTC, so a zone east of UTC prints a
// minus sign.
class TzbPatternedLogDataFormatter : public TzbBaseLogDataFormatter {
  ZB_CLASS(TzbPatternedLogDataFormatter, TzbBaseLogDataFormatter)

 public:
  static constexpr const char* DefaultFormat = "%0:s%1:s %3:12d %4:8d [$%5:x/%5:d] %6:s %7:s %8:s";
  static constexpr const char* DefaultDateFormat = "yyyy-mm-dd hh:nn:ss.zzz";

  using TzbBaseLogDataFormatter::TzbBaseLogDataFormatter;

  std::string GetDateFormatString() const override { return pldfDateFormatString; }
  std::string GetTranslatedFormatString() const override { return pldfTranslatedFormatString; }
  void FormatDataChanged(const std::string& aFormatString, const std::string& aDateFormatString) override;
  std::string FormatLogData(IzbLogData* aLogData) override;

  // "+hh:mm" / "-hh:mm" of a bias in minutes.
  static std::string BiasToStr(int32_t aBias);

 private:
  std::string pldfTranslatedFormatString = DefaultFormat;
  std::string pldfDateFormatString = DefaultDateFormat;
};

// ---------------------------------------------------------------------------
// Logs

using TzbLogDataFilterEvent = std::function<void(IzbLogData* aLogData, bool& aFiltered)>;

// Filters, formats and hands entries on; descendants store the text.
class TzbCustomLog : public TzbBaseLog {
  ZB_CLASS(TzbCustomLog, TzbBaseLog)

 public:
  explicit TzbCustomLog(TComponent* aOwner);
  ~TzbCustomLog() override;

  void BeforeDestruction() override;

  void SetEnabled(bool aValue) override;
  // Writes what the handler holds, then the storage's own flush.
  void Flush() override;
  void Clear() override;

  void WriteBlock(const std::string& S, const void* aBuf, int32_t aBufLen, uint32_t aMsgNumber,
                  TzbLogPriority aPriority, const std::string& aCategory, TDateTime aWhen,
                  int32_t aWhenBias) override;
  void WriteString(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override;
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override;
  void WriteStrings(const std::vector<std::string>& aMsgs, uint32_t aMsgNumber, TzbLogPriority aPriority,
                    const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override;
  void WriteLogData(IzbLogData* aLogData) override;

  TzbLogPriorities PrioritiesToLog() const noexcept { return clPrioritiesToLog.load(); }
  void SetPrioritiesToLog(TzbLogPriorities aValue) noexcept { clPrioritiesToLog.store(aValue); }
  // May set aFiltered either way; called under the storage lock.
  const TzbLogDataFilterEvent& OnLogDataFilter() const noexcept { return clOnLogDataFilter; }
  void SetOnLogDataFilter(TzbLogDataFilterEvent aValue);

  TzbBaseEventLogDispatcher* EventDispatcher() const noexcept { return clEventDispatcher; }
  void SetEventDispatcher(TzbBaseEventLogDispatcher* aValue);

  std::string FormatString() const;
  std::string DateFormatString() const;

  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 protected:
  friend class TzbBaseLogDataHandler;
  friend class TzbBaseEventLogDispatcher;

  // Changing either rebuilds the formatter on next use.
  void SetFormatString(const std::string& aValue);
  void SetDateFormatString(const std::string& aValue);

  // Appends one formatted entry to the storage; called under the storage lock.
  virtual void clWriteText(const std::string& aText) = 0;
  virtual std::shared_ptr<TzbBaseLogDataHandler> clGetLogDataHandler();
  virtual TzbBaseLogDataFormatter& clGetLogDataFormatter();
  // True when the entry is to be dropped.
  virtual bool clFilterLogData(IzbLogData* aLogData);
  // A heading line "<S>  (Size: <n>)", then a hex dump of up to 1 KB.
  virtual void clFormatBlock(const std::string& S, const void* aBuf, int32_t aBufLen,
                             std::vector<std::string>& aLines);
  virtual void clWriteLogData(IzbLogData* aLogData);
  virtual void clFlush();
  virtual void clClear() {}

  // Takes the handler away (under the storage lock) and frees it outside,
  // which writes what a cached handler holds.
  void clReleaseHandler();
  // Frees the formatter under the storage lock.
  void clReleaseFormatter();

  TzbPadlock& StorageLock() noexcept { return clStorageLock; }

  // Hex dumps are written only while set; nothing sets it.
  bool clLogBlocks = false;
  // Made on first use; taken away only under the storage lock.
  std::shared_ptr<TzbBaseLogDataHandler> clLogDataHandler;

 private:
  TzbBaseEventLogDispatcher* clEventDispatcher = nullptr;  // linked
  std::atomic<TzbLogPriorities> clPrioritiesToLog{zbAllLogPriorities};
  TzbLogDataFilterEvent clOnLogDataFilter;
  TzbPadlock clStorageLock;
  std::string clFormatString;      // component lock
  std::string clDateFormatString;  // component lock
  std::unique_ptr<TzbBaseLogDataFormatter> clLogDataFormatter;  // storage lock
};

// Queues entries for a dispatch thread while CacheEnabled (the default).
class TzbCachedEventLog : public TzbCustomLog {
  ZB_CLASS(TzbCachedEventLog, TzbCustomLog)

 public:
  using TzbCustomLog::TzbCustomLog;

  bool CacheEnabled() const noexcept { return celCache.load(); }
  // Frees the handler when changed, which writes what it holds.
  void SetCacheEnabled(bool aValue);

 protected:
  std::shared_ptr<TzbBaseLogDataHandler> clGetLogDataHandler() override;

 private:
  std::atomic<bool> celCache{true};
};

// Appends entries to a stream as UTF-16LE without byte-order mark.
class TzbStreamEventLog : public TzbCachedEventLog {
  ZB_CLASS(TzbStreamEventLog, TzbCachedEventLog)

 public:
  explicit TzbStreamEventLog(TComponent* aOwner);
  ~TzbStreamEventLog() override;

  void BeforeDestruction() override;

  using TzbCustomLog::SetDateFormatString;
  using TzbCustomLog::SetFormatString;

 protected:
  void clWriteText(const std::string& aText) override;
  // The handler's flush, then closes the file; the next entry reopens it.
  void clFlush() override;
  // The file to write to, opened on demand; nil drops the entry.
  virtual TzbLogFile* selGetStream() = 0;
  void selCloseStream() noexcept;

  std::unique_ptr<TzbLogFile> selPersistStream;
  int64_t selStreamSize = 0;
  int64_t selRotationSize = 32;  // megabytes
  int32_t selNumRotations = 0;
  int32_t selCurrentRotation = 0;
};

// The file log. With NumRotations n > 0 it writes <name>_01<ext> to
// <name>_<n><ext> in turn, moving on (and emptying the next file) once the
// current one has grown past RotationSize megabytes; after a restart it
// starts again at rotation 1.
class TzbEventLog : public TzbStreamEventLog {
  ZB_CLASS(TzbEventLog, TzbStreamEventLog)

 public:
  using TzbStreamEventLog::TzbStreamEventLog;

  std::string FileName() const;
  // Writes what is pending to the old file and closes it when changed.
  void SetFileName(const std::string& aValue);
  // Kept and saved; nothing limits the file by it.
  int32_t MaxSize() const noexcept { return REMOVEMaxSize.load(); }
  void SetMaxSize(int32_t aValue) noexcept { REMOVEMaxSize.store(aValue); }
  int32_t NumRotations();
  void SetNumRotations(int32_t aValue);
  int64_t RotationSize();
  void SetRotationSize(int64_t aValue);
  int32_t CurrentRotation();

  // The file entries go to now: FileName, under the home folder when the
  // host set a home sub-folder and the name has no path, with the rotation
  // number before the extension while rotating. Empty when FileName is.
  std::string GetCurrentFileName();

  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  // After the component's block: integer 2, FileName. Version 1 had an
  // integer more before FileName, read and dropped.
  void LoadSettingsFromStream(TzbReader& aReader) override;
  void SaveSettingsToStream(TzbWriter& aWriter) override;

 protected:
  // Closes the file and deletes it, or every rotation file from the last
  // down; the next entry starts at rotation 1.
  void clClear() override;
  TzbLogFile* selGetStream() override;

 private:
  std::string elFileName;  // component lock
  std::atomic<int32_t> REMOVEMaxSize{0};
};

// The logs whose EventDispatcher it is. It writes nothing itself.
class TzbBaseEventLogDispatcher : public TzbCachedEventLog {
  ZB_CLASS(TzbBaseEventLogDispatcher, TzbCachedEventLog)

 public:
  explicit TzbBaseEventLogDispatcher(TComponent* aOwner);
  ~TzbBaseEventLogDispatcher() override;

  void AddLogger(TzbCustomLog* aLogger);
  void RemoveLogger(TzbCustomLog* aLogger);
  std::vector<TzbCustomLog*> Loggers();

  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 private:
  TzbPadlock beldLock;
  std::vector<TzbCustomLog*> beldLoggers;  // beldLock
};

// ---------------------------------------------------------------------------
// Handlers

class TzbBaseLogDataHandler : public TzbObject {
  ZB_CLASS(TzbBaseLogDataHandler, TzbObject)

 public:
  explicit TzbBaseLogDataHandler(TzbCustomLog* aLogger) noexcept : bldhLogger(aLogger) {}

  virtual void DoLogData(IzbLogData* aLogData) = 0;
  // Safe under the storage lock: writes nothing itself.
  virtual void Flush() {}
  // Writes everything held, now. Not under the storage lock.
  virtual void WritePending() {}

 protected:
  void WriteThrough(IzbLogData* aLogData) { bldhLogger->clWriteLogData(aLogData); }

  TzbCustomLog* bldhLogger;
};

// Writes in the caller's thread.
class TzbDirectLogDataHandler : public TzbBaseLogDataHandler {
  ZB_CLASS(TzbDirectLogDataHandler, TzbBaseLogDataHandler)

 public:
  using TzbBaseLogDataHandler::TzbBaseLogDataHandler;
  void DoLogData(IzbLogData* aLogData) override { WriteThrough(aLogData); }
};

class TzbLogQueueItem;

// A queue of entries with its own lock.
class TzbLogDataQueue : public TzbQueue {
  ZB_CLASS(TzbLogDataQueue, TzbQueue)

 public:
  TzbLogDataQueue() noexcept = default;
  void Lock() noexcept { ldqLock.Lock(); }
  void UnLock() noexcept { ldqLock.Unlock(); }

 private:
  TzbPadlock ldqLock;
};

class TzbLogQueueItem : public TzbQueueItem {
  ZB_CLASS(TzbLogQueueItem, TzbQueueItem)

 public:
  // Appends the item to aQueue.
  TzbLogQueueItem(TzbQueue* aQueue, IzbLogData* aLogData) noexcept : TzbQueueItem(aQueue), lqiLogData(aLogData) {}

  TzbIntf<IzbLogData> lqiLogData;
};

// Calls its dispatch routine every aInterval ms.
class TzbLogDispatchThread : public TzbTimerThread {
  ZB_CLASS(TzbLogDispatchThread, TzbTimerThread)

 public:
  // An empty aOnDispatch raises EzbThread.
  TzbLogDispatchThread(int32_t aInterval, std::function<void()> aOnDispatch);

 protected:
  void Timer() override { FOnDispatch(); }

 private:
  std::function<void()> FOnDispatch;
};

// Writers append to one queue while the dispatch thread empties the other,
// once a second. Destruction stops the thread and writes everything held.
class TzbCachedLogDataHandler : public TzbBaseLogDataHandler {
  ZB_CLASS(TzbCachedLogDataHandler, TzbBaseLogDataHandler)

 public:
  static constexpr int32_t DispatchInterval = 1000;

  explicit TzbCachedLogDataHandler(TzbCustomLog* aLogger);
  ~TzbCachedLogDataHandler() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  void DoLogData(IzbLogData* aLogData) override;
  // The next dispatch empties both queues.
  void Flush() override { cldhFlushOnCycle.store(true); }
  void WritePending() override;

  // Writes the entries of the queue that took them until now, oldest
  // first, and with a flush pending those of the other one too. An entry
  // that cannot be written is dropped; the first such error is raised once
  // the queue is done.
  void Dispatch();

 private:
  void DispatchQueue(std::exception_ptr& aError);

  TzbPadlock cldhPadlock;
  std::unique_ptr<TzbLogDataQueue> cldhDataQueues[2];
  int cldhLoggingQueue = 0;  // cldhPadlock
  std::atomic<bool> cldhFlushOnCycle{false};
  // One dispatch at a time: the thread's and a caller's WritePending.
  TzbPadlock cldhDispatchLock;
  TzbLogDispatchThread* cldhCycleThread = nullptr;  // owned
};
