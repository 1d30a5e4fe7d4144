#pragma once
// The engine's exception family. Every error inside the server is an
// EzbBaseException (or a module subclass) carrying an error code, optionally
// a custom text with named custom infos, and an exception-data tree.
//
// A per-thread slot, the last converted exception, carries a text from a
// routine that returns an error code (zbSetMessage), from a conversion, or
// from a received reply, to the next exception constructed with that code.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "platform/zbFormat.h"
#include "platform/zbInterface.h"
#include "platform/zbRtl.h"

class IzbExceptionDataContainer;  // exception-data tree
class IzbExceptionData;           // objects that can describe themselves
class IzbLogWriter;               // where conversions write their log line

// name=value lines, in insertion order; a later value of a name replaces it,
// and an empty value removes the line.
class TzbCustomInfos {
 public:
  void SetValue(const std::string& aName, const std::string& aValue);
  std::string Value(const std::string& aName) const;  // empty when absent
  void Remove(const std::string& aName);
  size_t Count() const noexcept { return fLines.size(); }
  const std::string& Line(size_t aIndex) const { return fLines.at(aIndex); }  // "name=value"

 private:
  std::vector<std::string> fLines;
};

// What every engine exception answers.
class IzbBaseException {
 public:
  virtual uint32_t GetErrorCode() const noexcept = 0;

 protected:
  ~IzbBaseException() = default;
};

class IzbException : public IzbBaseException {
 public:
  virtual const std::string& GetErrorString() const noexcept = 0;
  virtual std::string GetProcessedErrorString() const = 0;
  virtual bool GetExtendedMsg() const noexcept = 0;
  virtual uint32_t GetOSError() const noexcept = 0;
  virtual TzbCustomInfos& GetCustomInfos() = 0;  // created on first use
  // Created on first use: an empty container named "ExceptionData".
  virtual TzbIntf<IzbExceptionDataContainer> GetExceptionData() = 0;

 protected:
  ~IzbException() = default;
};

class EzbBaseException : public Exception, public IzbException {
 public:
  // Code alone: takes the thread's pending text when it was set for this code.
  explicit EzbBaseException(int64_t aErrorCode);
  EzbBaseException(int64_t aErrorCode, const std::string& aAltMsg);
  EzbBaseException(int64_t aErrorCode, const std::string& aAltMsg, TzbFormatArgs aArgs);
  EzbBaseException(int64_t aErrorCode, const char* aAltMsg)
      : EzbBaseException(aErrorCode, std::string(aAltMsg)) {}
  // Text alone: code 0, message form "... [no error code]".
  explicit EzbBaseException(const std::string& aMsg);
  EzbBaseException(const std::string& aMsg, TzbFormatArgs aArgs);
  explicit EzbBaseException(const char* aMsg) : EzbBaseException(std::string(aMsg)) {}

  EzbBaseException(const EzbBaseException& aOther);
  EzbBaseException& operator=(const EzbBaseException& aOther);
  ~EzbBaseException() override;

  const char* ClassName() const noexcept override { return "EzbBaseException"; }
  virtual std::string ErrorCodeToText(uint32_t aErrorCode) const;

  // IzbException
  uint32_t GetErrorCode() const noexcept override { return beErrorCode; }
  const std::string& GetErrorString() const noexcept override { return beErrorString; }
  std::string GetProcessedErrorString() const override;
  bool GetExtendedMsg() const noexcept override { return beExtendedMsg; }
  uint32_t GetOSError() const noexcept override { return beOSError; }
  TzbCustomInfos& GetCustomInfos() override;
  TzbIntf<IzbExceptionDataContainer> GetExceptionData() override;
  bool HasCustomInfos() const noexcept { return beCustomInfos != nullptr; }

  // Class-level operations on the thread's last converted exception.
  static uint32_t zbSetMessage(uint32_t aErrorCode, const std::string& aAltMsg);
  static uint32_t zbSetMessage(uint32_t aErrorCode, const std::string& aAltMsg,
                               TzbFormatArgs aArgs);
  static void SetLastConvertedException(uint32_t aErrorCode, const std::string& aCustomMessage);
  static void GetLastConvertedException(uint32_t& aErrorCode, std::string& aCustomMessage);

  // Builds (does not raise) an exception of class E for the thread's last
  // operating-system error (errno). Code 0 becomes 11047. The runtime has no
  // text resources, so there are no separate resource-text forms.
  template <class E = EzbBaseException>
  static E CreateOSError(uint32_t aErrorCode, const std::string& aAction) {
    const uint32_t osError = zbGetLastOSError();  // before anything can change it
    E e{OSErrorTag{}};
    e.InitOSError(aErrorCode, aAction, osError);
    return e;
  }
  template <class E = EzbBaseException>
  static E CreateOSErrorFmt(uint32_t aErrorCode, const std::string& aActionFormat,
                            TzbFormatArgs aArgs) {
    const uint32_t osError = zbGetLastOSError();
    E e{OSErrorTag{}};
    e.InitOSError(aErrorCode, Format(aActionFormat, aArgs), osError);
    return e;
  }

 protected:
  struct OSErrorTag {};
  explicit EzbBaseException(OSErrorTag);
  void InitOSError(uint32_t aErrorCode, const std::string& aAction, uint32_t aOSError);

 private:
  void InitWithCode(uint32_t aErrorCode, const std::string* aCustomText);
  void InitWithText(const std::string& aText);
  // Cuts the data markers (older and current forms) out of aText and records
  // their name=value pairs as custom infos.
  std::string RemoveMarkers(const std::string& aText);
  void ExtractMarkers(const std::string& aCustomText);

  uint32_t beErrorCode = 0;
  std::string beErrorString;
  bool beExtendedMsg = false;
  std::unique_ptr<TzbCustomInfos> beCustomInfos;
  uint32_t beOSError = 0;
  TzbIntf<IzbExceptionDataContainer> beExceptionData;
};

// Keeps the thread's last converted exception (code and text) across a
// scope whose work may replace it.
class TzbKeepLastConvertedException {
 public:
  TzbKeepLastConvertedException() { EzbBaseException::GetLastConvertedException(fCode, fText); }
  ~TzbKeepLastConvertedException() { EzbBaseException::SetLastConvertedException(fCode, fText); }
  TzbKeepLastConvertedException(const TzbKeepLastConvertedException&) = delete;
  TzbKeepLastConvertedException& operator=(const TzbKeepLastConvertedException&) = delete;

 private:
  uint32_t fCode = 0;
  std::string fText;
};

// Module subclasses: same behaviour, own class name.
#define ZB_DECLARE_ENGINE_EXCEPTION(Name) ZB_DECLARE_EXCEPTION(Name, EzbBaseException)

// Raises EzbBaseException(aErrorCode) when aErrorCode is not 0.
void zbCheck(uint32_t aErrorCode);
// Returns when aErrorCode is one of aAcceptable, else as zbCheck.
void zbCheckExcept(uint32_t aErrorCode, std::initializer_list<uint32_t> aAcceptable);

// aSuppress false: raises CreateOSError(aErrorCode, aAction); aSuppress true
// and a pending OS error: raises the silent abort; otherwise returns.
void zbWin32CheckCode(bool aSuppress, const std::string& aAction, uint32_t aErrorCode);
[[noreturn]] void zbRaiseLastOSError(const std::string& aAction, uint32_t aErrorCode = 0);
[[noreturn]] void zbRaiseLastOSErrorUnknown();
void zbWin32CheckUnknown(bool aSuppress, uint32_t aErrorCode);
bool zbWin32Check(bool aResult, const std::string& aAction);

// Turns any exception into a code and a text for a peer of version
// aPeerVersion (0: the thread's peer), stores both as the thread's last
// converted exception, optionally logs one line, and returns the code.
uint32_t zbConvertException(std::exception_ptr aException, IzbLogWriter* aLog = nullptr,
                            IzbExceptionData* aSource = nullptr, int32_t aPeerVersion = 0);
// Convenience for a caught std::exception (or any exception in flight).
uint32_t zbConvertCurrentException(IzbLogWriter* aLog = nullptr,
                                   IzbExceptionData* aSource = nullptr,
                                   int32_t aPeerVersion = 0);

// Context a thread may attach to the exceptions it raises. Stores are
// ignored while the process-wide hook switch is off (it is off at start).
struct TzbExceptionHookInfo {
  std::string ehiUserName;
  std::string ehiConnectedFrom;
  std::string ehiQuery;
  uint32_t ehiSessionID = 0;
  std::string ehiClient;
};
void zbSetExceptionHookInfo(TzbExceptionHookInfo* aInfo) noexcept;
TzbExceptionHookInfo* zbGetExceptionHookInfo() noexcept;
void zbSetExceptionHookEnabled(bool aEnabled) noexcept;

// Text markers inside message texts, in the form of the thread's peer version.
std::string zbExceptionDataMarker(const std::string& aName, const std::string& aValue);
// Text that did not come from the engine (names, literals and token texts of
// a statement, the message of an exception not of ours) may hold "<[", which
// would open an exception-data marker: the text could then add or change
// custom information of its error, here or at a client that raises it again.
// Every marker form starts with "<[": it is shown as "<\[".
std::string zbEscapeExceptionDataMarkers(std::string_view aText);
std::string zbStandardTextMarker();
