/*
 * Reads hosted application settings, keeps their text and reports the entries that cannot be
 * honoured; no application is started. TzbHostedApplicationText does the work, guided by a
 * TzbHostedEntryForm: Load fetches the setting, Take has ReadEntries split it and then replaces
 * text and names under one lock, and Save writes the text back as it was taken.
 * TzbsrHostedNETApplications is one such list, tied to a server engine from which it takes its
 * name.
 */
#include "host/zbsrHostedApplication.h"

#include <cctype>
#include <memory>
#include <set>
#include <string_view>

#include "engine/zbsrServerEngine.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllSettings.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"

namespace {

constexpr const char* kNETSetting = "HostedNETApplication";
constexpr const char* kNETNameSuffix = "_HostedNETApps_";

bool IsBlank(std::string_view aLine) { return aLine.find_first_not_of(" \t") == std::string_view::npos; }

bool ReadsAsBoolean(const std::string& aText) {
  try {
    Variant(aText).AsBoolean();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// A text that is no Boolean counts as not active. This matters for a form that does not require a
// readable Active field, such as the .NET one.
bool ReadsTrue(const std::string& aText) {
  try {
    return Variant(aText).AsBoolean();
  } catch (const Exception&) {
    return false;
  }
}

// Yields at least one field: an empty text gives one empty field, "a,,b" gives three and "a,"
// gives two. The field count therefore depends on the commas alone, not on what stands between
// them.
std::vector<std::string> SplitFields(std::string_view aText) {
  std::vector<std::string> fields;
  for (;;) {
    const size_t comma = aText.find(',');
    fields.emplace_back(aText.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    aText.remove_prefix(comma + 1);
  }
}

// What a setting text holds.
struct TEntries {
  std::vector<std::string> Names;      // the well-formed entries, in order
  std::vector<std::string> Refused;    // those of Names that ask to be active
  std::vector<std::string> Malformed;  // the names (or lines) of malformed entries
};

TEntries ReadEntries(const std::string& aText, const TzbHostedEntryForm& aForm) {
  TEntries entries;
  std::set<std::string> seen;  // the names met so far (upper case), malformed ones too
  std::string_view rest(aText);
  while (!rest.empty()) {
    const size_t end = rest.find_first_of(";\r\n");
    const std::string_view line = rest.substr(0, end);
    // Without a separator the remainder is the last line and nothing is left, which ends the loop.
    // A CR LF pair yields an empty line between its two characters, which is skipped below.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (IsBlank(line)) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      entries.Malformed.emplace_back(line);
      continue;
    }
    const std::string name(line.substr(0, equals));
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!seen.insert(std::move(key)).second) continue;
    const std::vector<std::string> fields = SplitFields(line.substr(equals + 1));
    const int count = static_cast<int>(fields.size());
    // The count test has to come first, as it stops the Boolean tests from indexing past the end
    // of a short entry. For that to hold, a form must not demand a Boolean in a field numbered
    // above its FieldCount.
    bool wellFormed = count >= aForm.FieldCount;
    for (int field : aForm.BooleanFields) wellFormed = wellFormed && ReadsAsBoolean(fields[field - 1]);
    if (wellFormed && aForm.ActiveRequired) wellFormed = ReadsAsBoolean(fields[aForm.ActiveField - 1]);
    if (!wellFormed) {
      entries.Malformed.push_back(name);
      continue;
    }
    entries.Names.push_back(name);
    // Active may lie beyond the required fields, hence the count test. With the .NET form (four
    // required, Active fifth), "Job=a,b,c,d" is listed and not refused, while "Job=a,b,c,d,true"
    // is in both lists.
    if (aForm.ActiveField <= count && ReadsTrue(fields[aForm.ActiveField - 1])) entries.Refused.push_back(name);
  }
  return entries;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries

std::string zbHostedRefusalText(const TzbHostedEntryForm& aForm, const std::string& aName) {
  return std::string("ERROR: hosted ") + aForm.Kind + " applications are not supported on this server; \"" + aName +
         "\" was not started";
}

std::string zbHostedMalformedText(const std::string& aName) {
  return "ERROR: hosted application entry \"" + aName + "\" is malformed";
}

std::string TzbHostedApplicationText::Text() const {
  std::lock_guard guard(hatLock);
  return hatText;
}

int TzbHostedApplicationText::Count() const {
  std::lock_guard guard(hatLock);
  return static_cast<int>(hatNames.size());
}

std::string TzbHostedApplicationText::Name(int aIndex) const {
  std::lock_guard guard(hatLock);
  // Count and Name lock separately, so an index taken from Count can be out of range by now if
  // another thread has loaded a shorter list. Names gives all of them in one step.
  if (aIndex < 0 || aIndex >= static_cast<int>(hatNames.size()))
    throw ERangeError("List index out of bounds (" + std::to_string(aIndex) + ")");
  return hatNames[static_cast<size_t>(aIndex)];
}

std::vector<std::string> TzbHostedApplicationText::Names() const {
  std::lock_guard guard(hatLock);
  return hatNames;
}

void TzbHostedApplicationText::Take(TzbLoggableComponent& aComponent, const std::string& aText,
                                    TStringList* aErrors) {
  TEntries entries = ReadEntries(aText, hatForm);
  // Whole under the lock: two loads at once leave one text, the entries
  // read from it and their reports.
  std::lock_guard guard(hatLock);
  hatText = aText;
  hatNames = std::move(entries.Names);
  auto report = [&](const std::string& aLine, uint32_t aCode) {
    // A store loaded twice tells of each entry once.
    if (aErrors && aErrors->IndexOf(aLine) < 0) aErrors->Add(aLine);
    // Written whatever the logging switch says, which the lists have no
    // setting for: an application that was asked for and did not start must
    // reach the operator. A log that cannot write does not fail the load.
    if (TzbBaseLog* log = aComponent.EventLog()) {
      try {
        log->WriteString(aLine, aCode, lpError, "default", 0, zbUnknownTimeBias);
      } catch (...) {
      }
    }
  };
  for (const std::string& name : entries.Malformed) report(zbHostedMalformedText(name), zbErr::InvalidParameter);
  for (const std::string& name : entries.Refused) report(zbHostedRefusalText(hatForm, name), zbErr::NotSupported);
}

void TzbHostedApplicationText::Load(TzbLoggableComponent& aComponent, TzbBaseComponentConfiguration& aConfig,
                                    const std::string& aSetting) {
  const std::string text = VarToStr(aConfig.GetValue(aSetting, Variant(std::string())));
  // Without a store behind the configuration there is no error list, and the reports go to the
  // event log only.
  Take(aComponent, text, aConfig.Config() ? &aConfig.Config()->Errors() : nullptr);
}

void TzbHostedApplicationText::Save(TzbBaseComponentConfiguration& aConfig, const std::string& aSetting) const {
  // The text goes back unchanged, malformed and refused entries included, so a load followed by a
  // save drops none of them. Text returns a copy, so the lock is not held during the write.
  aConfig.SetValue(aSetting, Variant(Text()));
}

void zbDeclareHostedSetting(TzbBaseSettings& aSettings, const std::string& aName) {
  aSettings.AddSetting(std::make_unique<TzbSetting>(aName, zbstExtended, Variant(std::string()), aName));
}

// ---------------------------------------------------------------------------
// TzbsrHostedNETApplications

TzbsrHostedNETApplications::TzbsrHostedNETApplications(TComponent* aOwner)
    : TzbLoggableComponent(aOwner), hnText(EntryForm()) {
  SetDisplayName("AppServer - .NET Apps");
  SetDisplayCategory("AppServer");
}

TzbsrHostedNETApplications::~TzbsrHostedNETApplications() = default;

const TzbHostedEntryForm& TzbsrHostedNETApplications::EntryForm() {
  // Four fields are enough; Active, the fifth, may be missing or unreadable, and no field has to
  // be a Boolean.
  static const TzbHostedEntryForm sForm{".NET", 4, 5, false, {}};
  return sForm;
}

void TzbsrHostedNETApplications::SetServerEngine(TzbBaseServerEngine* aValue) {
  if (aValue != hnServerEngine) {
    if (hnServerEngine) zbcUnlinkComponent(hnServerEngine);
    hnServerEngine = aValue;
    if (hnServerEngine) zbcLinkComponent(hnServerEngine);
  }
  SetName(hnServerEngine ? hnServerEngine->Name() + kNETNameSuffix : std::string());
}

void TzbsrHostedNETApplications::SetTextSetttings(const std::string& aValue) {
  if (aValue.empty()) throw Exception("error");
}

void TzbsrHostedNETApplications::AddApplication(const std::string& aName, bool, const std::string&,
                                                const std::string&, const std::string&, const std::string&) {
  zbcRaiseErrorRes(zbErr::NotSupported, "%s", {zbHostedRefusalText(EntryForm(), aName)});
}

void TzbsrHostedNETApplications::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbLoggableComponent::GetConfigSettings(aSettings);
  zbDeclareHostedSetting(aSettings, kNETSetting);
}

void TzbsrHostedNETApplications::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbLoggableComponent::LoadConfig(aConfig);
  hnText.Load(*this, aConfig, kNETSetting);
}

void TzbsrHostedNETApplications::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbLoggableComponent::SaveConfig(aConfig);
  hnText.Save(aConfig, kNETSetting);
}

void TzbsrHostedNETApplications::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbLoggableComponent::zbcNotification(aSender, aOp, aParam);
  // Without this the next SetServerEngine would try to unlink an engine that no longer exists.
  if (aOp == zbnoDestroying && aSender && aSender == hnServerEngine) hnServerEngine = nullptr;
}
