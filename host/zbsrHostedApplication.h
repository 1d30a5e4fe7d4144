#pragma once
// The lists of hosted .NET applications. This system has no .NET runtime to
// load them into, so no application is ever run: the list keeps its one
// setting as a text, exactly as it was loaded (settings brought here from
// another installation survive every save), and refuses each application
// that the text marks active, in the configuration errors and the event log.
// A list that only pretended to start them would report a failure as
// success.
//
// Setting "HostedNETApplication" (extended, default empty): entries
// separated by ";" (or line breaks), each name=fields with the fields
// separated by ",":
//   1 ClassFullName  2 Assembly  3 NetVersion  4 Settings  5 Active
// Active is a Boolean text ("True", "False" in any case, or a number); one
// that is missing or not Boolean asks for nothing. An entry with fewer than
// four fields, or a line without a name and "=", is malformed: it is
// reported and skipped, and the rest of the text still loads. Of several
// entries of one name (compared without regard to case) the first counts.
//
// The ASP.NET list (host/zbsrHostedASPApp.h) reads its setting with the
// same routines.
//
// Threads: loads, saves and changes may come from the thread that owns the
// server and from a session's thread at once; each is whole.

#include <mutex>
#include <string>
#include <vector>

#include "foundation/zbllComponent.h"

class TStringList;
class TzbBaseComponentConfiguration;
class TzbBaseSettings;
class TzbBaseServerEngine;

// How the entries of one list are read.
struct TzbHostedEntryForm {
  const char* Kind;             // how the refusal names the applications (".NET")
  int FieldCount;               // the fields an entry must have
  int ActiveField;              // 1-based
  bool ActiveRequired;          // the active field must read as a Boolean
  std::vector<int> BooleanFields;  // further fields that must read as Booleans
};

// "ERROR: hosted <kind> applications are not supported on this server;
// "<name>" was not started".
std::string zbHostedRefusalText(const TzbHostedEntryForm& aForm, const std::string& aName);
// "ERROR: hosted application entry "<name>" is malformed".
std::string zbHostedMalformedText(const std::string& aName);

// The setting text of a list and the entries read from it.
class TzbHostedApplicationText {
 public:
  explicit TzbHostedApplicationText(const TzbHostedEntryForm& aForm) noexcept : hatForm(aForm) {}

  std::string Text() const;
  // The well-formed entries of the text, in order.
  int Count() const;
  // ERangeError outside the list.
  std::string Name(int aIndex) const;
  std::vector<std::string> Names() const;
  // Takes aText whatever it holds and the entries read from it, and reports
  // each malformed entry and each one asking to be active: in aErrors when
  // given (a line that is there already is not added again) and as an error
  // in aComponent's event log, whether or not its logging is switched on.
  // Never raises for the text's content.
  void Take(TzbLoggableComponent& aComponent, const std::string& aText, TStringList* aErrors);
  // Take with the setting aSetting of aConfig (default empty), reporting to
  // the configuration errors of aConfig's store.
  void Load(TzbLoggableComponent& aComponent, TzbBaseComponentConfiguration& aConfig, const std::string& aSetting);
  // Stores the text as it was taken.
  void Save(TzbBaseComponentConfiguration& aConfig, const std::string& aSetting) const;

 private:
  const TzbHostedEntryForm& hatForm;
  mutable std::mutex hatLock;  // guards the two below
  std::string hatText;
  std::vector<std::string> hatNames;
};

// Declares the extended setting aName (default empty) of a list.
void zbDeclareHostedSetting(TzbBaseSettings& aSettings, const std::string& aName);

class TzbsrHostedNETApplications : public TzbLoggableComponent {
  ZB_CLASS(TzbsrHostedNETApplications, TzbLoggableComponent)

 public:
  explicit TzbsrHostedNETApplications(TComponent* aOwner = nullptr);
  ~TzbsrHostedNETApplications() override;

  static const TzbHostedEntryForm& EntryForm();

  TzbBaseServerEngine* ServerEngine() const noexcept { return hnServerEngine; }
  // Unlinks the old engine, links aValue and takes the name aValue's name +
  // "_HostedNETApps_" (empty without an engine).
  void SetServerEngine(TzbBaseServerEngine* aValue);
  // Reads as empty; writing an empty text raises Exception "error", any
  // other text is ignored.
  std::string TextSetttings() const { return {}; }
  void SetTextSetttings(const std::string& aValue);
  // The setting's text, as loaded or set.
  std::string HostedNETApplication() const { return hnText.Text(); }
  // Takes aValue as a load would, without a store: malformed and active
  // entries are logged.
  void SetHostedNETApplication(const std::string& aValue) { hnText.Take(*this, aValue, nullptr); }
  // The entries of the text in force, in order.
  int Count() const { return hnText.Count(); }
  std::string ApplicationName(int aIndex) const { return hnText.Name(aIndex); }
  // No application can be made here: raises the refusal naming aName.
  [[noreturn]] void AddApplication(const std::string& aName, bool aActive, const std::string& aVersion,
                                   const std::string& aAssembly, const std::string& aClassName,
                                   const std::string& aSettings);

  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 private:
  TzbBaseServerEngine* hnServerEngine = nullptr;  // linked
  TzbHostedApplicationText hnText;
};
