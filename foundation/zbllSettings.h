#pragma once
// Settings and configuration stores. A component declares its settings
// (GetConfigSettings) and loads and saves their values by name through a
// per-component view of a store (LoadConfig, SaveConfig); the store here
// keeps them in an INI file, one section per component. The other way, a
// versioned settings stream per component, is in foundation/zbllComponent.h.
//
// INI layout of a component's section:
//   Settings=<count>                 declarations, decimal
//   Setting<i>=<name>                i from 0
//   <name>_Default, _ValueList, _PropertyName, _Hint, _Label,
//   <name>_SettingType (ordinal), <name>_EnforceValues ("1"/"0")
//   <name>_Value                     the value as text; streams in hexadecimal
//
// Values of the password types are secrets: nothing here logs a value or
// quotes one in an error text, and a store that declares such a setting
// writes its file readable by its owner only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/zbRtl.h"
#include "platform/zbVariant.h"

class TMemIniFile;
class TStream;
class TStringList;
class TzbBaseServerConfiguration;

// The kind of editor a setting needs.
enum TzbSettingType : uint8_t {
  zbstString = 0,
  zbstInteger = 1,
  zbstBoolean = 2,
  zbstStream = 3,
  zbstList = 4,
  zbstThreadPriority = 5,
  zbstSingleOption = 6,
  zbstMultiOption = 7,
  zbstAliases = 8,
  zbstUsers = 9,
  zbstExtended = 10,
  zbstPasswordString = 11,
  zbstCaption = 12,
  zbstMemo = 13,
  zbstPasswordMemo = 14,
};

inline constexpr bool zbIsPasswordSettingType(TzbSettingType aType) noexcept {
  return aType == zbstPasswordString || aType == zbstPasswordMemo;
}

// One setting declaration.
class TzbBaseSetting : public TObject {
  ZB_CLASS(TzbBaseSetting, TObject)

 public:
  TzbBaseSetting() = default;
  TzbBaseSetting(std::string aName, TzbSettingType aSettingType, Variant aDefaultValue,
                 std::string aPropertyName = {});

  // The key of the setting in every store.
  const std::string& Name() const noexcept { return fName; }
  void SetName(const std::string& aValue) { fName = aValue; }
  // The value when nothing is stored (mostly text, such as "false").
  const Variant& DefaultValue() const noexcept { return fDefaultValue; }
  void SetDefaultValue(const Variant& aValue) { fDefaultValue = aValue; }
  TzbSettingType SettingType() const noexcept { return fSettingType; }
  void SetSettingType(TzbSettingType aValue) noexcept { fSettingType = aValue; }
  // The choices of an option setting, comma-separated.
  const std::string& ValueList() const noexcept { return fValueList; }
  void SetValueList(const std::string& aValue) { fValueList = aValue; }
  // Only values of ValueList are allowed.
  bool EnforceValues() const noexcept { return fEnforceValues; }
  void SetEnforceValues(bool aValue) noexcept { fEnforceValues = aValue; }
  // The component property the setting maps to.
  const std::string& PropertyName() const noexcept { return fPropertyName; }
  void SetPropertyName(const std::string& aValue) { fPropertyName = aValue; }
  const std::string& Hint() const noexcept { return fHint; }
  void SetHint(const std::string& aValue) { fHint = aValue; }
  // Bounds of an integer setting; unassigned when unbounded.
  const Variant& Min() const noexcept { return fMin; }
  void SetMin(const Variant& aValue) { fMin = aValue; }
  const Variant& Max() const noexcept { return fMax; }
  void SetMax(const Variant& aValue) { fMax = aValue; }
  bool HideFromGUI() const noexcept { return fHideFromGUI; }
  void SetHideFromGUI(bool aValue) noexcept { fHideFromGUI = aValue; }
  // The label set, else the Name with a blank before every capital A to Z
  // after the first character ("EventLogEnabled" reads "Event Log Enabled").
  std::string GetLabel() const;
  void SetLabel(const std::string& aValue) { fLabel = aValue; }

 private:
  std::string fName;
  Variant fDefaultValue;
  TzbSettingType fSettingType = zbstString;
  std::string fValueList;
  bool fEnforceValues = false;
  std::string fPropertyName;
  std::string fHint;
  Variant fMin;
  Variant fMax;
  std::string fLabel;
  bool fHideFromGUI = false;
};

class TzbSetting : public TzbBaseSetting {
  ZB_CLASS(TzbSetting, TzbBaseSetting)

 public:
  using TzbBaseSetting::TzbBaseSetting;

  // Copies EnforceValues, DefaultValue, ValueList, PropertyName, Name, Hint
  // and SettingType, and takes aSource's GetLabel as the label; Min, Max and
  // HideFromGUI stay as they are.
  void Assign(const TzbBaseSetting& aSource);
};

// A list of declarations.
class TzbBaseSettings : public TObject {
  ZB_CLASS(TzbBaseSettings, TObject)

 public:
  virtual TzbBaseSetting& Setting(int aIndex) const = 0;
  // Assigns aValue to the setting at aIndex (as TzbSetting::Assign).
  virtual void SetSetting(int aIndex, const TzbBaseSetting& aValue) = 0;
  virtual int Count() const = 0;
  // Takes ownership; returns the setting added.
  virtual TzbBaseSetting& AddSetting(std::unique_ptr<TzbBaseSetting> aSetting) = 0;
  // Frees the setting.
  virtual void RemoveSetting(int aIndex) = 0;
};

// Owns its settings. An index outside the list raises ERangeError.
class TzbSettings : public TzbBaseSettings {
  ZB_CLASS(TzbSettings, TzbBaseSettings)

 public:
  TzbSettings() = default;
  ~TzbSettings() override;

  TzbBaseSetting& Setting(int aIndex) const override;
  void SetSetting(int aIndex, const TzbBaseSetting& aValue) override;
  int Count() const override { return static_cast<int>(fSettings.size()); }
  TzbBaseSetting& AddSetting(std::unique_ptr<TzbBaseSetting> aSetting) override;
  void RemoveSetting(int aIndex) override;

 private:
  void CheckIndex(int aIndex) const;

  std::vector<std::unique_ptr<TzbBaseSetting>> fSettings;
};

// One component's part of a store. The base stores nothing: GetValue answers
// an unassigned value and the others do nothing.
class TzbBaseComponentConfiguration : public TObject {
  ZB_CLASS(TzbBaseComponentConfiguration, TObject)

 public:
  explicit TzbBaseComponentConfiguration(TzbBaseServerConfiguration* aConfig) noexcept : fConfig(aConfig) {}

  TzbBaseServerConfiguration* Config() const noexcept { return fConfig; }

  // Stores the whole of aStream, read from position 0.
  virtual void SetValueStream(const std::string& aName, TStream& aStream);
  // Empties aStream and writes the stored bytes into it.
  virtual void GetValueStream(const std::string& aName, TStream& aStream);
  virtual void SetValue(const std::string& aName, const Variant& aValue);
  virtual Variant GetValue(const std::string& aName, const Variant& aDefault);

 protected:
  TzbBaseServerConfiguration* fConfig;  // not owned
};

// A store of the settings of many components.
//
// Errors: a store that cannot write its file adds the error's text to
// Errors, and raises it as well while ReportErrors is set (the default).
class TzbBaseServerConfiguration : public TObject {
  ZB_CLASS(TzbBaseServerConfiguration, TObject)

 public:
  explicit TzbBaseServerConfiguration(std::string aFileName);
  ~TzbBaseServerConfiguration() override;

  const std::string& FileName() const noexcept { return fFileName; }
  bool ReportErrors() const noexcept { return fReportErrors; }
  void SetReportErrors(bool aValue) noexcept { fReportErrors = aValue; }
  TStringList& Errors() const noexcept { return *fConfigErrors; }

  // Declares aSettings for the component's section; the base does nothing.
  virtual void EnsureComponentConfiguration(const std::string& aComponent, const TzbBaseSettings& aSettings);
  // A new view of the component's section, owned by the caller; the base's
  // stores nothing.
  virtual std::unique_ptr<TzbBaseComponentConfiguration> GetComponentConfiguration(
      const std::string& aComponent);
  // Makes the store lasting; the base does nothing.
  virtual void Save();
  void Flush() { Save(); }

 protected:
  std::string fFileName;
  bool fReportErrors = true;
  std::unique_ptr<TStringList> fConfigErrors;
};

// The INI store: the file is read when the store is created (a missing file
// gives an empty store; one that cannot be read raises EFOpenError, so that a
// later Save cannot overwrite what was not read) and written only by Save.
// Destroying the store does not write it.
class TzbINIServerConfiguration : public TzbBaseServerConfiguration {
  ZB_CLASS(TzbINIServerConfiguration, TzbBaseServerConfiguration)

 public:
  explicit TzbINIServerConfiguration(std::string aFileName);
  ~TzbINIServerConfiguration() override;

  // An empty aSettings erases the section, values included. Otherwise writes
  // the declaration keys; stored values stay.
  void EnsureComponentConfiguration(const std::string& aComponent, const TzbBaseSettings& aSettings) override;
  std::unique_ptr<TzbBaseComponentConfiguration> GetComponentConfiguration(
      const std::string& aComponent) override;
  // Writes the whole file; readable by its owner only when any section
  // declares a setting of a password type.
  void Save() override;

  TMemIniFile& IniFile() const noexcept { return *fInifile; }

 private:
  bool HoldsPasswordSetting() const;

  std::unique_ptr<TMemIniFile> fInifile;
};

// A view of one section of an INI store.
class TzbINIComponentConfiguration : public TzbBaseComponentConfiguration {
  ZB_CLASS(TzbINIComponentConfiguration, TzbBaseComponentConfiguration)

 public:
  TzbINIComponentConfiguration(TzbINIServerConfiguration* aServerConfiguration, std::string aComponent);

  const std::string& Component() const noexcept { return fComponent; }

  // Upper-case hexadecimal, two digits per byte.
  void SetValueStream(const std::string& aName, TStream& aStream) override;
  // Hexadecimal digits of either case; text that is not pairs of them raises
  // EzbBaseException 9986 naming the setting, and aStream stays unchanged.
  void GetValueStream(const std::string& aName, TStream& aStream) override;
  // The value's text under aName + "_Value" (Booleans as "True" / "False").
  void SetValue(const std::string& aName, const Variant& aValue) override;
  // The stored text, else the stored default unless it is empty, else
  // aDefault; "TRUE" and "FALSE" in any case come back as "1" and "0".
  Variant GetValue(const std::string& aName, const Variant& aDefault) override;

 private:
  TzbINIServerConfiguration* fServerConfiguration;  // not owned
  std::string fComponent;                           // the section
};

// Text that stands for a missing value while reading.
inline constexpr const char* zbMissingSettingValue = "$$ytre";

// The reading rules every text store shares: "TRUE" and "FALSE" in any case
// read as "1" and "0", and the missing-value text gives aDefault.
Variant zbStoredSettingValue(std::string aText, const Variant& aDefault);
// The stored default of a declaration, as the value's fallback: one without
// text is none, so that the reader's own default holds. A declaration of a
// Boolean or integer setting without a default would else be read as ""
// and fail to convert.
std::string zbStoredSettingDefault(std::string aText);
// A stream setting is kept as its bytes in upper-case hexadecimal.
std::string zbSettingStreamToHex(TStream& aStream);
// Puts the bytes of aText back into aStream; text that is not pairs of
// hexadecimal digits raises, naming the setting and its component.
void zbSettingHexToStream(const std::string& aText, TStream& aStream, const std::string& aName,
                          const std::string& aComponent);
