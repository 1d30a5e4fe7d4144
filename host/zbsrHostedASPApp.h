#pragma once
// The list of hosted ASP.NET applications. As with the .NET list
// (host/zbsrHostedApplication.h), nothing runs here: there is neither a .NET
// runtime nor its web server. The list keeps its one setting as loaded and
// refuses each application the setting marks active.
//
// Setting "HostedASPApplication" (extended, default empty): entries
// separated by ";" (or line breaks), each name=fields with the fields
// separated by ",":
//   1 BaseDir  2 Port  3 SSL  4 Active  5 NetVersion
// An entry with fewer than five fields, an SSL or Active field that is not a
// Boolean text, or a line without a name and "=", is malformed: it is
// reported and skipped, and the rest of the text still loads.
//
// Threads: as the .NET list.

#include <cstdint>
#include <string>

#include "host/zbsrHostedApplication.h"

class TzbsrHostedASPApplications : public TzbLoggableComponent {
  ZB_CLASS(TzbsrHostedASPApplications, TzbLoggableComponent)

 public:
  explicit TzbsrHostedASPApplications(TComponent* aOwner = nullptr);
  ~TzbsrHostedASPApplications() override;

  static const TzbHostedEntryForm& EntryForm();

  TzbBaseServerEngine* ServerEngine() const noexcept { return haServerEngine; }
  // Unlinks the old engine, links aValue and takes the name aValue's name +
  // "_HostedASPApps_" (empty without an engine).
  void SetServerEngine(TzbBaseServerEngine* aValue);
  // Reads as empty; writing an empty text raises Exception "error", any
  // other text is ignored.
  std::string TextSetttings() const { return {}; }
  void SetTextSetttings(const std::string& aValue);
  // The setting's text, as loaded or set.
  std::string HostedASPApplication() const { return haText.Text(); }
  // Takes aValue as a load would, without a store.
  void SetHostedASPApplication(const std::string& aValue) { haText.Take(*this, aValue, nullptr); }
  // The entries of the text in force, in order.
  int Count() const { return haText.Count(); }
  std::string ApplicationName(int aIndex) const { return haText.Name(aIndex); }
  // No application can be made here: raises the refusal naming aName.
  [[noreturn]] void AddApplication(const std::string& aName, const std::string& aBaseDir, int32_t aPort, bool aSSL,
                                   bool aActive, const std::string& aVersion, const std::string& aAppBase);
  // Raises the refusal naming the first entry; nothing without entries.
  void SetAllActive();

  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 private:
  TzbBaseServerEngine* haServerEngine = nullptr;  // linked
  TzbHostedApplicationText haText;
};
