#pragma once
// The server's settings store: one table of the system database
// (host/zbsrSystemStorage.h) holding every component's settings, written
// as each value is set.
//
// Table "$SERVER$SYSTEMSETTINGS" (field numbers are the dictionary order):
//   0 Component  wide string 200, required: the component key (its Name,
//                else its class name)
//   1 Name       wide string 200, required: setting + "_Value", or
//                setting + "_Default" for a stored default (never written
//                here)
//   2 Value      wide memo: the value as text, a stream as upper-case
//                hexadecimal digits, two a byte; null reads as empty
//   one index "defaultindex" (the default): Component, Name, both ignoring
//   case, no duplicates.
//
// Without a system database folder, or when the table cannot be built or
// opened, every read and write raises: a server must not run on defaults
// because its settings could not be read. A write that fails inside its
// transaction is rolled back and not raised; it is logged (lpError)
// through the log owner and added to Errors, with the component and setting
// names, never the value.
//
// WriteRows stores many rows in one transaction, so that a process killed
// in the middle of a save leaves either all of them or none.
//
// Threads: every operation holds the store's padlock.

#include <memory>
#include <string>
#include <vector>

#include "engine/zbsdCursorWrapper.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllSync.h"

class TzbLoggableComponent;
class TzbSystemDatabase;

// The settings table's name.
inline constexpr const char* zbSystemSettingsTableName = "$SERVER$SYSTEMSETTINGS";
// The table of the built-in encryption keys (same layout): kept apart, so
// that a server whose settings were never saved still counts as one without
// settings.
inline constexpr const char* zbSystemKeysTableName = "$SERVER$SYSTEMKEYS";
// The longest component key and row name, in UTF-16 units.
inline constexpr int zbSystemSettingsKeyLength = 200;

// One row of the settings table.
struct TzbSettingRow {
  std::string Component;
  std::string Name;
  std::string Value;
};

class TzbDBServerConfiguration : public TzbBaseServerConfiguration {
  ZB_CLASS(TzbDBServerConfiguration, TzbBaseServerConfiguration)

 public:
  // aFileName is not used. aLogOwner (not owned, may be nil) logs failed
  // writes; it must outlive the store. aTableName names the table of the
  // system database the store keeps its rows in.
  explicit TzbDBServerConfiguration(std::string aFileName = {}, TzbLoggableComponent* aLogOwner = nullptr,
                                    std::string aTableName = zbSystemSettingsTableName);
  ~TzbDBServerConfiguration() override;

  // Opens the store on first use, building the table when missing; true
  // only for the call that built it. Raises when there is no system
  // database or the table cannot be opened (the store stays closed, and the
  // next call tries again).
  bool EnsureStorage();
  void Lock() noexcept { fPadlock.Lock(); }
  void Unlock() noexcept { fPadlock.Unlock(); }

  // Nothing: the table keeps no declarations.
  void EnsureComponentConfiguration(const std::string& aComponent, const TzbBaseSettings& aSettings) override;
  std::unique_ptr<TzbBaseComponentConfiguration> GetComponentConfiguration(const std::string& aComponent) override;
  // Nothing: every value is written when it is set.
  void Save() override;

  // The Value text of the row (aComponent, aRow), else aDefault. A key
  // longer than the table's fields names no row.
  std::string ReadRow(const std::string& aComponent, const std::string& aRow, const std::string& aDefault);
  // Stores aValue in the row (aComponent, aRow), made when missing, in a
  // transaction of its own; a failure is rolled back and logged.
  void WriteRow(const std::string& aComponent, const std::string& aRow, const std::string& aValue);
  // Stores the rows in one transaction. A row that fails is rolled back
  // alone and logged as in WriteRow; when the transaction itself cannot be
  // started or committed, nothing is stored and that is logged.
  void WriteRows(const std::vector<TzbSettingRow>& aRows);
  // Whether the table holds no row at all.
  bool IsEmpty();

  TzbLoggableComponent* LogOwner() const noexcept { return fLogOwner; }
  void SetLogOwner(TzbLoggableComponent* aValue) noexcept { fLogOwner = aValue; }

 private:
  bool CreateTable();
  void OpenTable();
  // The write of one row in a transaction of its own (nested in a batch's);
  // the caller holds the padlock.
  void StoreRow(const std::string& aComponent, const std::string& aRow, const std::string& aValue);
  void LogFailure(const std::string& aWhat, const std::string& aComponent, std::exception_ptr aFailure) noexcept;

  TzbPadlock fPadlock;
  std::unique_ptr<TzbSystemDatabase> fDatabase;
  TzbIntf<TzbsdCursorWrapper> fTable;
  TzbLoggableComponent* fLogOwner;
  std::string fTableName;
};

// One component's rows of the settings table.
class TzbDBComponentConfiguration : public TzbBaseComponentConfiguration {
  ZB_CLASS(TzbDBComponentConfiguration, TzbBaseComponentConfiguration)

 public:
  TzbDBComponentConfiguration(TzbDBServerConfiguration* aServerConfiguration, std::string aComponent);

  const std::string& Component() const noexcept { return fComponent; }

  // The whole stream as upper-case hexadecimal.
  void SetValueStream(const std::string& aName, TStream& aStream) override;
  // Hexadecimal digits of either case; text that is not pairs of them
  // raises EzbBaseException 9986 naming the setting, and aStream stays
  // unchanged.
  void GetValueStream(const std::string& aName, TStream& aStream) override;
  // The value's text under aName + "_Value".
  void SetValue(const std::string& aName, const Variant& aValue) override;
  // The stored text, else the stored default (aName + "_Default") unless
  // it is empty, else aDefault; "TRUE" and "FALSE" in any case come back as
  // "1" and "0".
  Variant GetValue(const std::string& aName, const Variant& aDefault) override;

 private:
  TzbDBServerConfiguration* fServerConfiguration;  // not owned
  std::string fComponent;
};
