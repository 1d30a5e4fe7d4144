#include "foundation/zbllException.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>
#include <typeinfo>

#include "foundation/zbllExceptionData.h"
#include "foundation/zbllLogWriter.h"
#include "foundation/zbllTypes.h"

namespace {

// Text markers. Peers below the marker threshold read the older forms, which
// wrap the content in U+00FE (UTF-8 C3 BE).
constexpr std::string_view kOldDataStart = "<[--!\xC3\xBE";
constexpr std::string_view kOldDataEnd = "\xC3\xBE!--]>";
constexpr std::string_view kDataStart = "<[--!";
constexpr std::string_view kDataEnd = "!--]>";
constexpr std::string_view kOldStandardText = "<[!\xC3\xBEOrg\xC3\xBE!>";
constexpr std::string_view kStandardText = "<[!Org!]>";

constexpr const char* kOSErrorInfo = "OSError";
constexpr const char* kActionInfo = "Action";
constexpr const char* kExceptionClassInfo = "Exception.Class";
constexpr const char* kExceptionMessageInfo = "Exception.Message";
constexpr const char* kExceptionDataInfo = "$ExceptionData$";

bool UsesOlderMarkers(int32_t aVersion) {
  return aVersion < zbVersionThresholds::ErrorMarkers;
}

// Wraps a whole name=value line in the data marker of the given version.
std::string DataMarkerFor(int32_t aVersion, std::string_view aLine) {
  const bool older = UsesOlderMarkers(aVersion);
  std::string result(older ? kOldDataStart : kDataStart);
  result += aLine;
  result += older ? kOldDataEnd : kDataEnd;
  return result;
}

std::string_view StandardTextMarkerFor(int32_t aVersion) {
  return UsesOlderMarkers(aVersion) ? kOldStandardText : kStandardText;
}

// Per-thread state, zero at thread start.
struct TzbThreadExceptionSlot {
  uint32_t LastCode = 0;
  std::string PendingText;
  TzbExceptionHookInfo* HookInfo = nullptr;
};
thread_local TzbThreadExceptionSlot tSlot;

std::atomic<bool> gHookEnabled{false};

bool ExceptionIsBlankChar(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string TrimBoth(std::string_view aText) {
  size_t begin = 0;
  size_t end = aText.size();
  while (begin < end && ExceptionIsBlankChar(aText[begin])) ++begin;
  while (end > begin && ExceptionIsBlankChar(aText[end - 1])) --end;
  return std::string(aText.substr(begin, end - begin));
}

// Cuts every aStart..aEnd marker out of aText and hands each inner text to
// aFound. The result equals searching the first start marker from the
// beginning again after every cut (a cut can join a new start marker across
// the gap), but runs in linear time: received texts can be long.
template <class F>
std::string CutMarkers(std::string_view aText, std::string_view aStart, std::string_view aEnd,
                       F&& aFound) {
  std::string kept;
  kept.reserve(aText.size());
  size_t in = 0;
  const size_t startLen = aStart.size();
  for (;;) {
    // A start marker that a cut has joined: it begins in the kept part.
    size_t markerAt = std::string::npos;
    size_t innerFrom = 0;
    size_t startFrom = in;  // where the start marker's part in aText begins
    const std::string_view rest = aText.substr(in);
    const size_t tailFrom = kept.size() >= startLen ? kept.size() - (startLen - 1) : 0;
    for (size_t k = tailFrom; k < kept.size(); ++k) {
      const size_t inKept = kept.size() - k;
      if (std::string_view(kept).substr(k) == aStart.substr(0, inKept) &&
          rest.starts_with(aStart.substr(inKept))) {
        markerAt = k;
        innerFrom = in + (startLen - inKept);
        break;
      }
    }
    if (markerAt == std::string::npos) {
      const size_t p = aText.find(aStart, in);
      if (p == std::string_view::npos) {
        kept.append(rest);
        return kept;
      }
      kept.append(aText.substr(in, p - in));
      markerAt = kept.size();
      innerFrom = p + startLen;
      startFrom = p;
    }
    // The end marker is searched from the start marker on, so the two may
    // share characters ("<[--!--]>" is one empty marker). Without an end
    // marker the marker runs to the end of the text.
    const size_t e = aText.find(aEnd, startFrom);
    const size_t innerTo = e == std::string_view::npos ? aText.size() : e;
    aFound(innerTo > innerFrom ? aText.substr(innerFrom, innerTo - innerFrom) : std::string_view());
    kept.resize(markerAt);
    in = e == std::string_view::npos ? aText.size() : e + aEnd.size();
  }
}

// Decimal digits that fit 32 bits, else 0.
uint32_t ParseOSErrorNumber(const std::string& aText) {
  if (aText.empty() || aText.size() > 10) return 0;
  uint64_t value = 0;
  for (char c : aText) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value > UINT32_MAX ? 0 : static_cast<uint32_t>(value);
}

// Reads the "$ExceptionData$" value of a message. Any failure gives nullptr:
// the sender's code and text still arrive, only the data is lost.
TzbIntf<IzbExceptionDataContainer> zbTryDecodeExceptionData(const std::string& aEncoded) noexcept {
  try {
    return zbExceptionDataFromString(aEncoded)->AsContainer();
  } catch (...) {
    return nullptr;
  }
}

// The source's own description, added to a converted text: with any data, an
// empty text becomes the standard-text marker for aVersion, the encoded tree
// follows as the "$ExceptionData$" marker, and its readable listing goes to
// aDetails for the log.
void AppendSourceExceptionData(IzbExceptionData* aSource, int32_t aVersion, std::string& aText,
                               std::string& aDetails) {
  // The conversion runs while a failure is being handled: a source that
  // cannot describe itself must not replace that failure with its own.
  try {
    const TzbIntf<IzbExceptionDataContainer> container =
        zbCreateExceptionDataContainer("ExceptionData");
    aSource->FillExceptionData(container.Get(), 0);
    if (container->GetCount() == 0) return;
    const std::string marker =
        zbExceptionDataMarker(kExceptionDataInfo, container->AsEncodedString(aVersion));
    std::string details = container->ToString();
    if (aText.empty()) aText = StandardTextMarkerFor(aVersion);
    aText += marker;
    aDetails = std::move(details);
  } catch (const std::exception&) {
  }
}

std::string Demangle(const char* aName) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(aName, nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(aName);
}

struct TzbConversion {
  uint32_t Code = 0;
  std::string Text;
  std::string Message;  // the exception's own message, for the log
};

TzbConversion ConvertUnexpected(const std::string& aClassName, const std::string& aRawMessage) {
  TzbConversion result;
  result.Code = zbErr::UnexpectedException;
  // The message may quote what a statement said (a value that did not
  // convert): it adds no data of its own.
  const std::string aMessage = zbEscapeExceptionDataMarkers(aRawMessage);
  result.Text = Format("Unexpected exception object raised: [%s] %s", {aClassName, aMessage}) +
                zbExceptionDataMarker(kExceptionClassInfo, aClassName) +
                zbExceptionDataMarker(kExceptionMessageInfo, aMessage);
  result.Message = aMessage;
  return result;
}

TzbConversion Classify(const std::exception_ptr& aException, int32_t aVersion) {
  if (!aException) return ConvertUnexpected(std::string(), std::string());
  try {
    std::rethrow_exception(aException);
  } catch (IzbException& e) {
    TzbConversion result;
    const auto* asStd = dynamic_cast<const std::exception*>(&e);
    result.Message = asStd != nullptr ? asStd->what() : std::string();
    if (e.GetErrorCode() == 0) {
      result.Code = zbErr::NoErrorCode;
      result.Text = result.Message;
      return result;
    }
    result.Code = e.GetErrorCode();
    if (e.GetExtendedMsg()) {
      result.Text = e.GetErrorString();
      const TzbCustomInfos& infos = e.GetCustomInfos();
      for (size_t i = 0; i < infos.Count(); ++i) result.Text += DataMarkerFor(aVersion, infos.Line(i));
    }
    return result;
  } catch (const EOSError& e) {
    TzbConversion result;
    result.Code = zbErr::UnknownOSError;
    result.Message = e.Message();
    result.Text = e.Message() + zbExceptionDataMarker(kOSErrorInfo, std::to_string(e.ErrorCode)) +
                  zbExceptionDataMarker(kExceptionClassInfo, std::string(e.ClassName())) +
                  zbExceptionDataMarker(kExceptionMessageInfo, e.Message());
    return result;
  } catch (const EOutOfMemory& e) {
    return {zbErr::NoMemory, std::string(), e.Message()};
  } catch (const std::bad_alloc& e) {
    return {zbErr::NoMemory, std::string(), e.what()};
  } catch (const Exception& e) {
    return ConvertUnexpected(std::string(e.ClassName()), e.Message());
  } catch (const std::exception& e) {
    return ConvertUnexpected(Demangle(typeid(e).name()), e.what());
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return ConvertUnexpected(type != nullptr ? Demangle(type->name()) : std::string(),
                             std::string());
  }
}

TzbLogPriority ConversionLogPriority(uint32_t aCode) {
  switch (zbErrorCategory(aCode)) {
    case 0x28:
      return lpInfo;
    case 0x23:
    case 0x2F:
      return lpError;
    case 0x2B:
      return lpFatal;
    default:
      break;
  }
  switch (aCode) {
    case zbErr::TimedOut:
    case zbErr::Signal:
      return lpInfo;
    case zbErr::NoErrorCode:
    case zbErr::UnexpectedException:
    case zbErr::MessageUnrecognized:
      return lpError;
    default:
      return lpWarn;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbCustomInfos

void TzbCustomInfos::SetValue(const std::string& aName, const std::string& aValue) {
  if (aValue.empty()) {
    Remove(aName);
    return;
  }
  std::string line = aName + "=" + aValue;
  for (std::string& existing : fLines) {
    if (existing.size() > aName.size() && existing[aName.size()] == '=' &&
        existing.compare(0, aName.size(), aName) == 0) {
      existing = std::move(line);
      return;
    }
  }
  fLines.push_back(std::move(line));
}

std::string TzbCustomInfos::Value(const std::string& aName) const {
  for (const std::string& line : fLines) {
    if (line.size() > aName.size() && line[aName.size()] == '=' &&
        line.compare(0, aName.size(), aName) == 0) {
      return line.substr(aName.size() + 1);
    }
  }
  return std::string();
}

void TzbCustomInfos::Remove(const std::string& aName) {
  std::erase_if(fLines, [&](const std::string& line) {
    return line.size() > aName.size() && line[aName.size()] == '=' &&
           line.compare(0, aName.size(), aName) == 0;
  });
}

// ---------------------------------------------------------------------------
// EzbBaseException

EzbBaseException::EzbBaseException(int64_t aErrorCode) {
  const auto code = static_cast<uint32_t>(aErrorCode);
  if (tSlot.LastCode == code && !tSlot.PendingText.empty()) {
    // Taken out of the slot before it is read: an exception raised while
    // reading it (undecodable exception data) must not read it again.
    const std::string pending = std::move(tSlot.PendingText);
    tSlot.PendingText.clear();
    InitWithCode(code, &pending);
  } else {
    InitWithCode(code, nullptr);
  }
}

EzbBaseException::EzbBaseException(int64_t aErrorCode, const std::string& aAltMsg) {
  InitWithCode(static_cast<uint32_t>(aErrorCode), &aAltMsg);
}

EzbBaseException::EzbBaseException(int64_t aErrorCode, const std::string& aAltMsg,
                                   TzbFormatArgs aArgs) {
  const std::string text = Format(aAltMsg, aArgs);
  InitWithCode(static_cast<uint32_t>(aErrorCode), &text);
}

EzbBaseException::EzbBaseException(const std::string& aMsg) { InitWithText(aMsg); }

EzbBaseException::EzbBaseException(const std::string& aMsg, TzbFormatArgs aArgs) {
  InitWithText(Format(aMsg, aArgs));
}

EzbBaseException::EzbBaseException(OSErrorTag) {}

EzbBaseException::EzbBaseException(const EzbBaseException& aOther)
    : Exception(aOther),
      beErrorCode(aOther.beErrorCode),
      beErrorString(aOther.beErrorString),
      beExtendedMsg(aOther.beExtendedMsg),
      beCustomInfos(aOther.beCustomInfos ? std::make_unique<TzbCustomInfos>(*aOther.beCustomInfos)
                                         : nullptr),
      beOSError(aOther.beOSError),
      beExceptionData(aOther.beExceptionData) {}

EzbBaseException& EzbBaseException::operator=(const EzbBaseException& aOther) {
  if (this != &aOther) {
    Exception::operator=(aOther);
    beErrorCode = aOther.beErrorCode;
    beErrorString = aOther.beErrorString;
    beExtendedMsg = aOther.beExtendedMsg;
    beCustomInfos =
        aOther.beCustomInfos ? std::make_unique<TzbCustomInfos>(*aOther.beCustomInfos) : nullptr;
    beOSError = aOther.beOSError;
    beExceptionData = aOther.beExceptionData;
  }
  return *this;
}

EzbBaseException::~EzbBaseException() = default;

std::string EzbBaseException::ErrorCodeToText(uint32_t aErrorCode) const {
  return zbErrorCodeToText(aErrorCode);
}

std::string EzbBaseException::GetProcessedErrorString() const {
  const std::string t = TrimBoth(beErrorString);
  const std::string_view marker = StandardTextMarkerFor(zbGetPeerVersion());
  const size_t at = t.find(marker);
  if (at == std::string::npos && !t.empty()) return t;

  std::string result = (at == std::string::npos ? std::string() : t.substr(0, at)) +
                       ErrorCodeToText(beErrorCode);
  if (at != std::string::npos) {
    if (result.size() > 1 && result.back() != '.') result += '.';
    result += t.substr(at + marker.size());
  }
  return result;
}

TzbCustomInfos& EzbBaseException::GetCustomInfos() {
  if (!beCustomInfos) beCustomInfos = std::make_unique<TzbCustomInfos>();
  return *beCustomInfos;
}

TzbIntf<IzbExceptionDataContainer> EzbBaseException::GetExceptionData() {
  if (!beExceptionData) beExceptionData = zbCreateExceptionDataContainer("ExceptionData");
  return beExceptionData;
}

uint32_t EzbBaseException::zbSetMessage(uint32_t aErrorCode, const std::string& aAltMsg) {
  SetLastConvertedException(aErrorCode, aAltMsg);
  return aErrorCode;
}

uint32_t EzbBaseException::zbSetMessage(uint32_t aErrorCode, const std::string& aAltMsg,
                                        TzbFormatArgs aArgs) {
  return zbSetMessage(aErrorCode, Format(aAltMsg, aArgs));
}

void EzbBaseException::SetLastConvertedException(uint32_t aErrorCode,
                                                 const std::string& aCustomMessage) {
  tSlot.LastCode = aErrorCode;
  tSlot.PendingText = aCustomMessage;
}

void EzbBaseException::GetLastConvertedException(uint32_t& aErrorCode,
                                                 std::string& aCustomMessage) {
  aErrorCode = tSlot.LastCode;
  aCustomMessage = tSlot.PendingText;
}

void EzbBaseException::InitWithCode(uint32_t aErrorCode, const std::string* aCustomText) {
  beErrorCode = aErrorCode;
  if (aCustomText != nullptr) {
    ExtractMarkers(*aCustomText);
    beExtendedMsg = true;
  }
  SetMessage(zbComposeMessage(GetProcessedErrorString(), beErrorCode));
  tSlot.PendingText.clear();
}

void EzbBaseException::InitWithText(const std::string& aText) {
  ExtractMarkers(aText);
  beExtendedMsg = true;
  SetMessage(zbComposeMessageNoCode(GetProcessedErrorString()));
  tSlot.PendingText.clear();
}

std::string EzbBaseException::RemoveMarkers(const std::string& aText) {
  auto record = [this](std::string_view aInner) {
    const size_t eq = aInner.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == aInner.size()) return;
    GetCustomInfos().SetValue(std::string(aInner.substr(0, eq)),
                              std::string(aInner.substr(eq + 1)));
  };
  // The older forms first: the current start marker is a prefix of the older one.
  const std::string withoutOlder = CutMarkers(aText, kOldDataStart, kOldDataEnd, record);
  return CutMarkers(withoutOlder, kDataStart, kDataEnd, record);
}

void EzbBaseException::ExtractMarkers(const std::string& aCustomText) {
  std::string text = RemoveMarkers(aCustomText);
  if (beCustomInfos) {
    const std::string osError = beCustomInfos->Value(kOSErrorInfo);
    if (!osError.empty()) beOSError = ParseOSErrorNumber(osError);
    const std::string encoded = beCustomInfos->Value(kExceptionDataInfo);
    if (!encoded.empty()) {
      beCustomInfos->Remove(kExceptionDataInfo);
      if (auto data = zbTryDecodeExceptionData(encoded)) beExceptionData = std::move(data);
    }
  }
  beErrorString = std::move(text);
}

void EzbBaseException::InitOSError(uint32_t aErrorCode, const std::string& aAction,
                                   uint32_t aOSError) {
  const uint32_t code = aErrorCode == 0 ? zbErr::UnknownOSError : aErrorCode;
  beOSError = aOSError;
  TzbCustomInfos& infos = GetCustomInfos();
  infos.SetValue(kOSErrorInfo, std::to_string(aOSError));
  const std::string action = RemoveMarkers(aAction);
  infos.SetValue(kActionInfo, action);

  std::string text;
  if (aOSError != 0) {
    const std::string sysText = zbSysErrorMessage(aOSError);
    const auto signedError = static_cast<int32_t>(aOSError);
    text = action.empty()
               ? Format("Operating system error: %s ($%x/%d)", {sysText, aOSError, signedError})
               : Format("Operating system error in %s: %s ($%x/%d)",
                        {action, sysText, aOSError, signedError});
  } else {
    text = action.empty() ? std::string("A call to an OS function failed.")
                          : Format("A call to an OS function failed in %s", {action});
  }
  InitWithCode(code, &text);
}

// ---------------------------------------------------------------------------
// Routines

void zbCheck(uint32_t aErrorCode) {
  if (aErrorCode != 0) throw EzbBaseException(static_cast<int64_t>(aErrorCode));
}

void zbCheckExcept(uint32_t aErrorCode, std::initializer_list<uint32_t> aAcceptable) {
  for (uint32_t acceptable : aAcceptable) {
    if (aErrorCode == acceptable) return;
  }
  zbCheck(aErrorCode);
}

void zbWin32CheckCode(bool aSuppress, const std::string& aAction, uint32_t aErrorCode) {
  if (!aSuppress) throw EzbBaseException::CreateOSError(aErrorCode, aAction);
  if (zbGetLastOSError() != 0) zbRaiseAbort();
}

void zbRaiseLastOSError(const std::string& aAction, uint32_t aErrorCode) {
  throw EzbBaseException::CreateOSError(aErrorCode, aAction);
}

void zbRaiseLastOSErrorUnknown() { zbRaiseLastOSError("[unknown]", 0); }

void zbWin32CheckUnknown(bool aSuppress, uint32_t aErrorCode) {
  zbWin32CheckCode(aSuppress, "[unknown]", aErrorCode);
}

bool zbWin32Check(bool aResult, const std::string& aAction) {
  if (!aResult) zbRaiseLastOSError(aAction, 0);
  return aResult;
}

uint32_t zbConvertException(std::exception_ptr aException, IzbLogWriter* aLog,
                            IzbExceptionData* aSource, int32_t aPeerVersion) {
  const int32_t version = aPeerVersion != 0 ? aPeerVersion : zbGetPeerVersion();
  TzbConversion conversion = Classify(aException, version);

  std::string details;
  if (aSource != nullptr) AppendSourceExceptionData(aSource, version, conversion.Text, details);

  EzbBaseException::SetLastConvertedException(conversion.Code, conversion.Text);

  if (aLog != nullptr) {
    std::string logText = conversion.Message;
    if (!details.empty()) logText += "\r\n" + details;
    aLog->WriteString(Format("Exception Cvt: %s", {logText}), conversion.Code,
                      ConversionLogPriority(conversion.Code), "default", 0, zbUnknownTimeBias);
  }
  return conversion.Code;
}

uint32_t zbConvertCurrentException(IzbLogWriter* aLog, IzbExceptionData* aSource,
                                   int32_t aPeerVersion) {
  return zbConvertException(std::current_exception(), aLog, aSource, aPeerVersion);
}

// ---------------------------------------------------------------------------
// Exception hook and text markers

void zbSetExceptionHookInfo(TzbExceptionHookInfo* aInfo) noexcept {
  tSlot.HookInfo = gHookEnabled.load(std::memory_order_relaxed) ? aInfo : nullptr;
}

TzbExceptionHookInfo* zbGetExceptionHookInfo() noexcept {
  return gHookEnabled.load(std::memory_order_relaxed) ? tSlot.HookInfo : nullptr;
}

void zbSetExceptionHookEnabled(bool aEnabled) noexcept {
  gHookEnabled.store(aEnabled, std::memory_order_relaxed);
}

std::string zbExceptionDataMarker(const std::string& aName, const std::string& aValue) {
  return DataMarkerFor(zbGetPeerVersion(), aName + "=" + aValue);
}

std::string zbStandardTextMarker() { return std::string(StandardTextMarkerFor(zbGetPeerVersion())); }

std::string zbEscapeExceptionDataMarkers(std::string_view aText) {
  std::string result;
  result.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    result += aText[i];
    if (aText[i] == '<' && i + 1 < aText.size() && aText[i + 1] == '[') result += '\\';
  }
  return result;
}
