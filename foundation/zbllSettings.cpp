#include "foundation/zbllSettings.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "platform/zbIniFile.h"
#include "platform/zbStream.h"
#include "platform/zbStringList.h"

namespace {

bool SettingsSameTextAscii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool EndsWithText(std::string_view s, std::string_view aSuffix) noexcept {
  return s.size() >= aSuffix.size() && SettingsSameTextAscii(s.substr(s.size() - aSuffix.size()), aSuffix);
}

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void CopySetting(TzbBaseSetting& aDest, const TzbBaseSetting& aSource) {
  if (&aDest == &aSource) return;
  aDest.SetEnforceValues(aSource.EnforceValues());
  aDest.SetDefaultValue(aSource.DefaultValue());
  aDest.SetValueList(aSource.ValueList());
  aDest.SetPropertyName(aSource.PropertyName());
  aDest.SetName(aSource.Name());
  aDest.SetHint(aSource.Hint());
  aDest.SetSettingType(aSource.SettingType());
  aDest.SetLabel(aSource.GetLabel());
}

}  // namespace

// ---------------------------------------------------------------------------
// Declarations

TzbBaseSetting::TzbBaseSetting(std::string aName, TzbSettingType aSettingType, Variant aDefaultValue,
                               std::string aPropertyName)
    : fName(std::move(aName)),
      fDefaultValue(std::move(aDefaultValue)),
      fSettingType(aSettingType),
      fPropertyName(std::move(aPropertyName)) {}

std::string TzbBaseSetting::GetLabel() const {
  if (!fLabel.empty()) return fLabel;
  std::string result;
  result.reserve(fName.size() + fName.size() / 2);
  for (size_t i = 0; i < fName.size(); ++i) {
    if (i > 0 && fName[i] >= 'A' && fName[i] <= 'Z') result += ' ';
    result += fName[i];
  }
  return result;
}

void TzbSetting::Assign(const TzbBaseSetting& aSource) { CopySetting(*this, aSource); }

TzbSettings::~TzbSettings() = default;

void TzbSettings::CheckIndex(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) throw ERangeError("Setting index out of bounds (" + std::to_string(aIndex) + ")");
}

TzbBaseSetting& TzbSettings::Setting(int aIndex) const {
  CheckIndex(aIndex);
  return *fSettings[static_cast<size_t>(aIndex)];
}

void TzbSettings::SetSetting(int aIndex, const TzbBaseSetting& aValue) { CopySetting(Setting(aIndex), aValue); }

TzbBaseSetting& TzbSettings::AddSetting(std::unique_ptr<TzbBaseSetting> aSetting) {
  if (!aSetting) throw EzbBaseException(zbErr::InvalidParameter, "A setting declaration is missing");
  return *fSettings.emplace_back(std::move(aSetting));
}

void TzbSettings::RemoveSetting(int aIndex) {
  CheckIndex(aIndex);
  fSettings.erase(fSettings.begin() + aIndex);
}

// ---------------------------------------------------------------------------
// Stores

void TzbBaseComponentConfiguration::SetValueStream(const std::string&, TStream&) {}

void TzbBaseComponentConfiguration::GetValueStream(const std::string&, TStream&) {}

void TzbBaseComponentConfiguration::SetValue(const std::string&, const Variant&) {}

Variant TzbBaseComponentConfiguration::GetValue(const std::string&, const Variant&) { return Variant(); }

TzbBaseServerConfiguration::TzbBaseServerConfiguration(std::string aFileName)
    : fFileName(std::move(aFileName)), fConfigErrors(std::make_unique<TStringList>()) {}

TzbBaseServerConfiguration::~TzbBaseServerConfiguration() = default;

void TzbBaseServerConfiguration::EnsureComponentConfiguration(const std::string&, const TzbBaseSettings&) {}

std::unique_ptr<TzbBaseComponentConfiguration> TzbBaseServerConfiguration::GetComponentConfiguration(
    const std::string&) {
  return std::make_unique<TzbBaseComponentConfiguration>(this);
}

void TzbBaseServerConfiguration::Save() {}

TzbINIServerConfiguration::TzbINIServerConfiguration(std::string aFileName)
    : TzbBaseServerConfiguration(std::move(aFileName)), fInifile(std::make_unique<TMemIniFile>(fFileName)) {}

TzbINIServerConfiguration::~TzbINIServerConfiguration() = default;

void TzbINIServerConfiguration::EnsureComponentConfiguration(const std::string& aComponent,
                                                             const TzbBaseSettings& aSettings) {
  TMemIniFile& ini = *fInifile;
  if (aSettings.Count() == 0) {
    ini.EraseSection(aComponent);
    return;
  }
  ini.WriteString(aComponent, "Settings", std::to_string(aSettings.Count()));
  for (int i = 0; i < aSettings.Count(); ++i) {
    const TzbBaseSetting& setting = aSettings.Setting(i);
    const std::string& name = setting.Name();
    ini.WriteString(aComponent, "Setting" + std::to_string(i), name);
    ini.WriteString(aComponent, name + "_Default", VarToStr(setting.DefaultValue()));
    ini.WriteString(aComponent, name + "_ValueList", setting.ValueList());
    ini.WriteString(aComponent, name + "_PropertyName", setting.PropertyName());
    ini.WriteString(aComponent, name + "_Hint", setting.Hint());
    ini.WriteString(aComponent, name + "_Label", setting.GetLabel());
    ini.WriteString(aComponent, name + "_SettingType", std::to_string(setting.SettingType()));
    ini.WriteString(aComponent, name + "_EnforceValues", setting.EnforceValues() ? "1" : "0");
  }
}

std::unique_ptr<TzbBaseComponentConfiguration> TzbINIServerConfiguration::GetComponentConfiguration(
    const std::string& aComponent) {
  return std::make_unique<TzbINIComponentConfiguration>(this, aComponent);
}

bool TzbINIServerConfiguration::HoldsPasswordSetting() const {
  // Every "_SettingType" key counts, also that of a setting no longer
  // declared: its value may still be in the file.
  TStringList sections;
  TStringList keys;
  fInifile->ReadSections(sections);
  for (int s = 0; s < sections.Count(); ++s) {
    fInifile->ReadSection(sections.Strings(s), keys);
    for (int k = 0; k < keys.Count(); ++k) {
      if (!EndsWithText(keys.Strings(k), "_SettingType")) continue;
      std::string type = fInifile->ReadString(sections.Strings(s), keys.Strings(k), "");
      type.erase(0, type.find_first_not_of(" \t"));
      type.erase(type.find_last_not_of(" \t") + 1);
      if (type == std::to_string(zbstPasswordString) || type == std::to_string(zbstPasswordMemo)) return true;
    }
  }
  return false;
}

void TzbINIServerConfiguration::Save() {
  try {
    fInifile->UpdateFile(HoldsPasswordSetting());
  } catch (const Exception& e) {
    fConfigErrors->Add(e.what());
    if (fReportErrors) throw;
  }
}

TzbINIComponentConfiguration::TzbINIComponentConfiguration(TzbINIServerConfiguration* aServerConfiguration,
                                                           std::string aComponent)
    : TzbBaseComponentConfiguration(aServerConfiguration),
      fServerConfiguration(aServerConfiguration),
      fComponent(std::move(aComponent)) {}

Variant TzbINIComponentConfiguration::GetValue(const std::string& aName, const Variant& aDefault) {
  if (fComponent.empty()) return aDefault;
  const TMemIniFile& ini = fServerConfiguration->IniFile();
  const std::string d = zbStoredSettingDefault(ini.ReadString(fComponent, aName + "_Default", ""));
  return zbStoredSettingValue(ini.ReadString(fComponent, aName + "_Value", d), aDefault);
}

void TzbINIComponentConfiguration::SetValue(const std::string& aName, const Variant& aValue) {
  // GetValue cannot read a section without a name, so nothing is written there.
  if (fComponent.empty()) return;
  fServerConfiguration->IniFile().WriteString(fComponent, aName + "_Value", VarToStr(aValue));
}

void TzbINIComponentConfiguration::SetValueStream(const std::string& aName, TStream& aStream) {
  SetValue(aName, Variant(zbSettingStreamToHex(aStream)));
}

void TzbINIComponentConfiguration::GetValueStream(const std::string& aName, TStream& aStream) {
  zbSettingHexToStream(VarToStr(GetValue(aName, Variant(std::string()))), aStream, aName, fComponent);
}

Variant zbStoredSettingValue(std::string aText, const Variant& aDefault) {
  if (SettingsSameTextAscii(aText, "FALSE"))
    aText = "0";
  else if (SettingsSameTextAscii(aText, "TRUE"))
    aText = "1";
  if (aText == zbMissingSettingValue) return aDefault;
  return Variant(std::move(aText));
}

std::string zbStoredSettingDefault(std::string aText) {
  if (aText.empty()) return zbMissingSettingValue;
  return aText;
}

std::string zbSettingStreamToHex(TStream& aStream) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  aStream.SetPosition(0);
  const int32_t size = aStream.Size();
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
  if (!bytes.empty()) aStream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

void zbSettingHexToStream(const std::string& aText, TStream& aStream, const std::string& aName,
                          const std::string& aComponent) {
  std::vector<uint8_t> bytes;
  bytes.reserve(aText.size() / 2);
  bool valid = aText.size() % 2 == 0;
  for (size_t i = 0; valid && i < aText.size(); i += 2) {
    const int hi = HexDigit(aText[i]);
    const int lo = HexDigit(aText[i + 1]);
    valid = hi >= 0 && lo >= 0;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  if (!valid)
    throw EzbBaseException(zbErr::InvalidParameter, "The setting \"%s\" of \"%s\" does not hold hexadecimal bytes",
                           {aName, aComponent});
  aStream.SetSize(0);
  aStream.SetPosition(0);
  if (!bytes.empty()) aStream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}
