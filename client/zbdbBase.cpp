#include "client/zbdbBase.h"

#include <string_view>
#include <utility>

#include "client/zbdb.h"
#include "foundation/zbllErrorCodes.h"

std::string zbDefaultUserName;
std::string zbDefaultPassword;

namespace {

// The standard-text tags, the older form first.
constexpr std::string_view kOldStandardText = "<[!\xC3\xBEOrg\xC3\xBE!>";
constexpr std::string_view kStandardText = "<[!Org!]>";

constexpr const char* kNoOwningSession = "No owning session";

bool BaseIsBlankChar(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string TrimBoth(std::string_view aText) {
  size_t begin = 0;
  size_t end = aText.size();
  while (begin < end && BaseIsBlankChar(aText[begin])) ++begin;
  while (end > begin && BaseIsBlankChar(aText[end - 1])) --end;
  return std::string(aText.substr(begin, end - begin));
}

// The slot is read by the foundation's exception, once; afterwards it is
// empty whatever was in it.
void ClearPendingText() { EzbBaseException::SetLastConvertedException(0, std::string()); }

template <class... A>
std::unique_ptr<EzbBaseException> Parse(A&&... aArgs) {
  auto parsed = std::make_unique<EzbBaseException>(std::forward<A>(aArgs)...);
  ClearPendingText();
  return parsed;
}

}  // namespace

// ---------------------------------------------------------------------------
// EzbDatabaseError

EzbDatabaseError::EzbDatabaseError(bool aNamed, const TComponent* aComponent,
                                   std::unique_ptr<EzbBaseException> aParsed)
    : EDatabaseError(std::string(), aParsed->GetErrorCode()), deParsed(std::move(aParsed)) {
  const std::string text = GetProcessedErrorString();
  const std::string shown = aNamed ? GetComponentText(aComponent) + ": " + text : text;
  SetMessage(deParsed->GetErrorCode() != 0 ? zbComposeMessage(shown, deParsed->GetErrorCode())
                                           : zbComposeMessageNoCode(shown));
}

EzbDatabaseError::EzbDatabaseError(const EzbDatabaseError& aOther)
    : EDatabaseError(aOther), IzbException(aOther), deParsed(std::make_unique<EzbBaseException>(*aOther.deParsed)) {}

EzbDatabaseError::~EzbDatabaseError() = default;

EzbDatabaseError EzbDatabaseError::zbcCreate(const TComponent* aComponent, int64_t aErrorCode) {
  return EzbDatabaseError(true, aComponent, Parse(aErrorCode));
}

EzbDatabaseError EzbDatabaseError::zbcCreate(const TComponent* aComponent, int64_t aErrorCode,
                                             const std::string& aAltMsg) {
  return EzbDatabaseError(true, aComponent, Parse(aErrorCode, aAltMsg));
}

EzbDatabaseError EzbDatabaseError::zbcCreate(const TComponent* aComponent, int64_t aErrorCode,
                                             const std::string& aAltMsg, TzbFormatArgs aArgs) {
  return EzbDatabaseError(true, aComponent, Parse(aErrorCode, Format(aAltMsg, aArgs)));
}

EzbDatabaseError EzbDatabaseError::zbcCreate(const TComponent* aComponent, const std::string& aMsg) {
  return EzbDatabaseError(true, aComponent, Parse(aMsg));
}

EzbDatabaseError EzbDatabaseError::zbcCreate(const TComponent* aComponent, const std::string& aMsg,
                                             TzbFormatArgs aArgs) {
  return EzbDatabaseError(true, aComponent, Parse(Format(aMsg, aArgs)));
}

EzbDatabaseError EzbDatabaseError::zbCreate(int64_t aErrorCode) {
  return EzbDatabaseError(false, nullptr, Parse(aErrorCode));
}

EzbDatabaseError EzbDatabaseError::zbCreate(int64_t aErrorCode, const std::string& aAltMsg) {
  return EzbDatabaseError(false, nullptr, Parse(aErrorCode, aAltMsg));
}

EzbDatabaseError EzbDatabaseError::zbCreate(int64_t aErrorCode, const std::string& aAltMsg, TzbFormatArgs aArgs) {
  return EzbDatabaseError(false, nullptr, Parse(aErrorCode, Format(aAltMsg, aArgs)));
}

EzbDatabaseError EzbDatabaseError::zbCreate(const std::string& aMsg) {
  return EzbDatabaseError(false, nullptr, Parse(aMsg));
}

EzbDatabaseError EzbDatabaseError::zbCreate(const std::string& aMsg, TzbFormatArgs aArgs) {
  return EzbDatabaseError(false, nullptr, Parse(Format(aMsg, aArgs)));
}

EzbDatabaseError EzbDatabaseError::zbcCreate(const TComponent* aComponent, const EzbBaseException& aParsed) {
  auto parsed = std::make_unique<EzbBaseException>(aParsed);
  ClearPendingText();
  return EzbDatabaseError(true, aComponent, std::move(parsed));
}

std::string EzbDatabaseError::GetStandardErrorText(uint32_t aErrorCode) { return zbErrorCodeToText(aErrorCode); }

std::string EzbDatabaseError::GetComponentText(const TComponent* aComponent) {
  if (aComponent == nullptr) return "<nil pointer>";
  if (const auto* field = dynamic_cast<const TField*>(aComponent))
    return GetComponentText(field->DataSet()) + " (FieldName: " + field->FieldName + ")";
  if (aComponent->Name().empty()) return Format("<unnamed %s instance>", {aComponent->ClassName()});
  return aComponent->Name();
}

std::string EzbDatabaseError::GetProcessedErrorString() const {
  std::string text = TrimBoth(deParsed->GetErrorString());
  for (const std::string_view tag : {kOldStandardText, kStandardText}) {
    const size_t at = text.find(tag);
    if (at == std::string::npos && !text.empty()) continue;
    std::string result = (at == std::string::npos ? std::string() : text.substr(0, at)) +
                         GetStandardErrorText(deParsed->GetErrorCode());
    if (at != std::string::npos) {
      if (result.size() > 1 && result.back() != '.') result += '.';
      result += text.substr(at + tag.size());
    }
    text = std::move(result);
  }
  return text;
}

void zbCheckDatabaseError(uint32_t aErrorCode) {
  if (aErrorCode != 0) throw EzbDatabaseError::zbCreate(aErrorCode);
}

void zbSetFieldFromVariant(TField* aField, const Variant& aValue) {
  const TzbVarType type = aValue.VarType();
  if (type == varOleStr || type == varString) {
    const TFieldType dataType = aField->DataType();
    const bool empty = type == varOleStr ? aValue.OleStr()->empty() : aValue.AsString().empty();
    if (dataType != ftString && dataType != ftFixedChar && dataType != ftWideString && empty) {
      aField->Clear();
      return;
    }
  }
  aField->SetAsVariant(aValue);
}

// ---------------------------------------------------------------------------
// TzbDatabaseErrorClass

std::exception_ptr TzbDatabaseErrorClass::Create(const EzbComponentException& aPrototype) const {
  return std::make_exception_ptr(EzbDatabaseError::zbcCreate(decComponent, aPrototype));
}

// ---------------------------------------------------------------------------
// TzbDataAccessStateComponent

const TzbComponentExceptionClass* TzbDataAccessStateComponent::zbcStaticExceptionClass() noexcept {
  static const TzbDatabaseErrorClass sClass(nullptr);
  return &sClass;
}

void TzbDataAccessStateComponent::RaiseErrorMsg(int64_t aErrorCode, const std::string& aMsg) const {
  zbcRaiseErrorRes(aErrorCode, aMsg);
}

// ---------------------------------------------------------------------------
// TzbSessionOwnedDataAccessStateComponent

TzbSessionOwnedDataAccessStateComponent::TzbSessionOwnedDataAccessStateComponent(TComponent* aOwner)
    : TzbDataAccessStateComponent(aOwner) {}

TzbSessionOwnedDataAccessStateComponent::~TzbSessionOwnedDataAccessStateComponent() = default;

void TzbSessionOwnedDataAccessStateComponent::SetSession(TzbBaseSession* aValue) {
  if (aValue == soSession) return;
  scCheckInactive();
  if (soSession) zbcUnlinkComponent(soSession);
  soSession = aValue;
  if (soSession) zbcLinkComponent(soSession);
}

void TzbSessionOwnedDataAccessStateComponent::SetTimeout(int32_t aValue) {
  soTimeout = aValue;
  TimeoutChanged();
}

uint32_t TzbSessionOwnedDataAccessStateComponent::GetEffectiveTimeout() const {
  if (soTimeout >= 0) return static_cast<uint32_t>(soTimeout);
  if (soSession) return soSession->GetEffectiveTimeout();
  return kDefaultClientTimeout;
}

void TzbSessionOwnedDataAccessStateComponent::Loaded() {
  TzbDataAccessStateComponent::Loaded();
  AssignDefaultSession();
}

void TzbSessionOwnedDataAccessStateComponent::AssignDefaultSession() {
  if (soSession == nullptr) {
    if (TzbBaseSession* session = TzbBaseSession::DefaultSession()) SetSession(session);
  }
}

void TzbSessionOwnedDataAccessStateComponent::CheckHasSession() const {
  if (soSession == nullptr) zbcRaiseErrorRes(kNoOwningSession);
}

void TzbSessionOwnedDataAccessStateComponent::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbDataAccessStateComponent::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender != nullptr && aSender == soSession) {
    SetActive(false);
    soSession = nullptr;
  }
}

bool TzbSessionOwnedDataAccessStateComponent::scDependsOn(TzbStateComponent* aOther) {
  return (aOther != nullptr && aOther == soSession) || TzbDataAccessStateComponent::scDependsOn(aOther);
}
