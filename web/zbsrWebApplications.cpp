/*
 * Runs the web applications described by one text setting, each with a web server of its own, and
 * mirrors them in a table of the system database. A load parses the whole text, frees the running
 * applications, builds and starts new ones and then rewrites the table; a start that fails becomes
 * a warning and the load goes on. An application creates its server when one is needed and drops
 * it when SSL or the listen address changes. Logins go from the web server to the security
 * monitor. The list owns its applications and guards them with waLock, while engine and monitor
 * are only linked.
 */
#include "web/zbsrWebApplications.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <string_view>

#include "dictionary/zbsdDataDictionary.h"
#include "engine/zbsdCursorWrapper.h"
#include "engine/zbsdServerEngine.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllSettings.h"
#include "host/zbsrSecurityMonitor.h"
#include "host/zbsrServerDataModule.h"
#include "host/zbsrSystemStorage.h"
#include "foundation/zbllEventLog.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"
#include "web/zbwsTLS.h"

namespace {

// Counts on for the life of the process, so an application made by a reload gets a new component
// name even while an older one is still going away.
std::atomic<int64_t> gNextApplicationNumber{1};

// Below the program's folder unless absolute.
std::string UnderProgram(const std::string& aPath) {
  // With the program in /srv/app, "DemoWebBase/" becomes "/srv/app/DemoWebBase/", while
  // "/var/www/" stays as it is. An empty path gives the program's folder itself, so callers for
  // which empty means "not set" test for that first.
  if (!aPath.empty() && aPath.front() == '/') return aPath;
  std::string folder = zbProgramFolder();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + aPath;
}

std::string Upper(std::string aText) {
  // The cast matters: toupper is undefined for a negative char, which bytes above 127 can be.
  for (char& c : aText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return aText;
}

bool IsBlank(std::string_view aLine) { return aLine.find_first_not_of(" \t") == std::string_view::npos; }

// Gives one field more than there are commas, so an empty text yields one empty field and "a,,b"
// yields three. Nothing is trimmed.
std::vector<std::string> SplitFields(std::string_view aText) {
  std::vector<std::string> fields;
  for (;;) {
    const size_t comma = aText.find(',');
    fields.emplace_back(aText.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    aText.remove_prefix(comma + 1);
  }
}

// The whole text has to be a number: "8080" gives 8080, while "", "80x", " 80" and a number too
// large for 32 bits all give 0 instead of an error.
int32_t PortOf(const std::string& aText) {
  int32_t port = 0;
  const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), port);
  return error == std::errc() && end == aText.data() + aText.size() ? port : 0;
}

// Without a list the line is dropped, and a line already in the list is not added again.
void AddError(TStringList* aErrors, const std::string& aLine) {
  if (aErrors && aErrors->IndexOf(aLine) < 0) aErrors->Add(aLine);
}

// What the table holds for one application.
struct TRow {
  // A copy of one application's values, taken before the table is touched.
  std::string Name, BaseDir, Method;
  int32_t Port;
  bool SSL, Active;
  bool operator==(const TRow&) const = default;
};

}  // namespace

// ---------------------------------------------------------------------------
// TzbsrBaseWebApplication

TzbsrBaseWebApplication::TzbsrBaseWebApplication(TComponent* aOwner)
    : TzbStateComponent(aOwner), bwaNumber(gNextApplicationNumber.fetch_add(1)) {
  // Gives the component its first name; bwaNumber is already set here, so number 7 is called
  // "WebServer_7".
  SetServerEngine(nullptr);
}

TzbsrBaseWebApplication::~TzbsrBaseWebApplication() = default;

void TzbsrBaseWebApplication::BeforeDestruction() {
  // The server's callbacks capture this object, so the server has to be gone before the base class
  // starts taking the object down.
  FreeServer();
  TzbStateComponent::BeforeDestruction();
}

void TzbsrBaseWebApplication::SetServerEngine(TzbBaseServerEngine* aValue) {
  // Not linked: an application is reached through its list alone, so that
  // nothing else loads or starts it by its own section (the list clears
  // this when the engine goes).
  bwaServerEngine = aValue;
  // With an engine named "Main" and number 3 the name is "Main_WebServer_3"; without an engine it
  // is "WebServer_3".
  const std::string suffix = "WebServer_" + std::to_string(bwaNumber);
  SetName(bwaServerEngine ? bwaServerEngine->Name() + "_" + suffix : suffix);
}

void TzbsrBaseWebApplication::SetSecurityMonitor(TzbAbstractSecurityMonitor* aValue) { bwaSecurityMonitor = aValue; }

void TzbsrBaseWebApplication::SetPort(int32_t aValue) {
  bwaPort = aValue;
  if (bwaServer) bwaServer->SetPort(aValue);
}

// A server gets its TLS context only in CreateServer, so a change of SSL discards the server and
// leaves the application inactive until it is activated again. Setting the same value leaves a
// running server alone.
void TzbsrBaseWebApplication::SetSSL(bool aValue) {
  if (aValue == bwaSSL) return;
  FreeServer();
  bwaSSL = aValue;
  scState = zbsInactive;
}

std::string TzbsrBaseWebApplication::ResolvedBaseDir() const { return UnderProgram(bwaBaseDir); }

void TzbsrBaseWebApplication::SetBaseDir(const std::string& aValue) {
  // The path is kept as given, because SaveConfig writes it back in that form; only the server
  // receives the resolved one.
  bwaBaseDir = aValue;
  if (bwaServer) bwaServer->SetBaseDir(ResolvedBaseDir());
}

void TzbsrBaseWebApplication::SetAuthenticationMethod(const std::string& aValue) {
  // Checked first: the web server falls back to "NONE" on a name it does not know.
  if (aValue != "NONE" && !TzbBaseAuthentication::FindAuthentication(aValue))
    throw EzbWebServerError("Unknown authentication method \"" + aValue + "\"");
  // Reached only with an accepted name, so a refused one leaves both the field and the server
  // unchanged.
  bwaAuthenticationMethod = aValue;
  if (bwaServer) bwaServer->SetAuthenticationMethod(aValue);
}

// Only stores the names. A server that exists already keeps its context, so call this before the
// server is created.
void TzbsrBaseWebApplication::SetTLSFiles(const std::string& aCertificateFile, const std::string& aKeyFile) {
  bwaCertificateFile = aCertificateFile;
  bwaKeyFile = aKeyFile;
}

void TzbsrBaseWebApplication::SetListenAddress(const std::string& aValue) {
  // The comparison uses the converted address, so two spellings that convert to the same one do
  // not cost a restart.
  const std::string address = zbwsListenAddress(aValue);
  if (address == bwaListenAddress) return;
  FreeServer();
  bwaListenAddress = address;
  scState = zbsInactive;
}

void TzbsrBaseWebApplication::SetMaxConnections(int32_t aValue) {
  // Zero passes; only negative numbers are refused, before the field or the server is changed.
  if (aValue < 0) throw EzbWebServerError("MaxConnections cannot be negative");
  bwaMaxConnections = aValue;
  if (bwaServer) bwaServer->SetMaxConnections(aValue);
}

void TzbsrBaseWebApplication::FreeServer() {
  if (!bwaServer) return;
  // Stopping waits for the requests under way.
  try {
    // An error while stopping is swallowed so that the server is released in every case, also when
    // the application is being destroyed.
    bwaServer->SetActive(false);
  } catch (...) {
  }
  bwaServer.reset();
}

// The server stays in a local pointer until it is fully set up, so an exception on the way leaves
// bwaServer empty and the next activation tries again from the start.
void TzbsrBaseWebApplication::CreateServer() {
  // No event log for the web server: linked to the log it would join the
  // component graph, and lists made by a walk of the graph (the server
  // link's) keep what they found after the walk, while a reload frees it.
  auto server = std::make_unique<TzbWebServer>();
  server->SetPort(zbWebApplicationDefaultPort);
  server->SetBaseDir(ResolvedBaseDir());
  server->SetPort(bwaPort);
  server->SetListenAddress(bwaListenAddress);
  server->SetMaxConnections(bwaMaxConnections);
  server->SetOnOperatorLog(
      [this](const std::string& aMsg, TzbLogPriority aPriority) { lcOperatorLog(aMsg, aPriority); });
  server->SetAuthenticationMethod(bwaAuthenticationMethod);
  server->SetOnAuthenticate([this](TzbBaseWebServer* aSender, TzbHTTPRequest* aRequest, const std::string& aUser,
                                   const std::string& aPassword, bool& aOk) {
    Authenticate(aSender, aRequest, aUser, aPassword, aOk);
  });
  if (bwaSSL) {
    auto context = std::make_shared<TzbTLSContext>();
    // An empty name is passed on as empty, since UnderProgram would turn it into the program's
    // folder and hide that no file was set.
    context->SetCertificateFile(bwaCertificateFile.empty() ? std::string() : UnderProgram(bwaCertificateFile));
    context->SetKeyFile(bwaKeyFile.empty() ? std::string() : UnderProgram(bwaKeyFile));
    server->SetTLSContext(std::move(context));
  }
  bwaServer = std::move(server);
}

bool TzbsrBaseWebApplication::GetActive() { return bwaServer && bwaServer->Active(); }

std::string TzbsrBaseWebApplication::ListeningOn() {
  if (!GetActive()) return {};
  return "web application \"" + DisplayName() + "\" " + (bwaSSL ? "https://" : "http://") + bwaListenAddress + ":" +
         std::to_string(bwaServer->Port()) + "/";
}

// Creates the server only for activation; deactivating without one just records the inactive
// state. At the end scState follows what the server reports, not what was asked for.
void TzbsrBaseWebApplication::scSetActive(bool aActive) {
  if (aActive && !bwaServer) CreateServer();
  if (bwaServer) {
    // Raised as a TLS error so that Start reports it with its certificate warning and not with the
    // general "did not start" one.
    if (aActive && bwaSSL && (bwaCertificateFile.empty() || bwaKeyFile.empty()))
      throw EzbTLSError("no certificate or key file is set");
    try {
      bwaServer->SetActive(aActive);
    } catch (...) {
      // The state is read back from the server before the error goes on, so that a failed switch
      // does not leave a state that was only requested.
      scState = GetActive() ? zbsStarted : zbsInactive;
      throw;
    }
  }
  scState = GetActive() ? zbsStarted : zbsInactive;
}

void TzbsrBaseWebApplication::scSetState(TzbState aTarget) {
  // zbsStopped keeps the server listening just as zbsStarted does; every other target switches it
  // off.
  scSetActive(aTarget == zbsStarted || aTarget == zbsStopped);
}

void TzbsrBaseWebApplication::Authenticate(TzbBaseWebServer*, TzbHTTPRequest*, const std::string& aUserName,
                                           const std::string& aPassword, bool& aOk) {
  // Refusal is the starting point: without a monitor, with one that is not started, or when the
  // check raises, the login is denied. Only a True from IsUser lets it through.
  aOk = false;
  TzbAbstractSecurityMonitor* monitor = bwaSecurityMonitor;
  if (!monitor || monitor->State() != zbsStarted) return;
  try {
    aOk = monitor->IsUser(aUserName, aPassword);
  } catch (const std::exception&) {
    aOk = false;
  }
}

void TzbsrBaseWebApplication::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbStateComponent::GetConfigSettings(aSettings);
  aSettings.AddSetting(std::make_unique<TzbSetting>("Port", zbstInteger, Variant(zbWebApplicationDefaultPort), "Port"));
  TzbBaseSetting& method = aSettings.AddSetting(
      std::make_unique<TzbSetting>("AuthenticationMethod", zbstString, Variant("BASIC"), "AuthenticationMethod"));
  method.SetLabel("Authentication Method");
  method.SetValueList("NONE;BASIC");
  // The value list belongs with SetAuthenticationMethod, which raises on a name that is neither
  // "NONE" nor a registered method.
  method.SetEnforceValues(true);
  aSettings.AddSetting(std::make_unique<TzbSetting>("BaseDir", zbstString, Variant("DemoWebBase"), "BaseDir"))
      .SetLabel("Base Directory");
  aSettings.AddSetting(std::make_unique<TzbSetting>("SSL", zbstBoolean, Variant(false), "SSL"));
}

void TzbsrBaseWebApplication::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbStateComponent::LoadConfig(aConfig);
  // SSL comes first because a change discards the server, and the values set below would otherwise
  // go to one about to be thrown away.
  SetSSL(aConfig.GetValue("SSL", Variant(bwaSSL)).AsBoolean());
  const std::string baseDir = VarToStr(aConfig.GetValue("BaseDir", Variant(bwaBaseDir)));
  // The port and the method below take their defaults from the server, so one has to exist by now,
  // even if the application ends up inactive.
  if (!bwaServer) CreateServer();
  SetBaseDir(baseDir);
  SetPort(aConfig.GetValue("Port", Variant(bwaServer->Port())).AsInteger());
  SetAuthenticationMethod(VarToStr(aConfig.GetValue("AuthenticationMethod", Variant(bwaServer->AuthenticationMethod()))));
  scSavedActive = 0;
  // Activation is last, once the address parts and the method are in place. A configuration
  // without "Active" starts the application.
  scSetActive(aConfig.GetValue("Active", Variant(true)).AsInteger() != 0);
}

void TzbsrBaseWebApplication::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbStateComponent::SaveConfig(aConfig);
  // Without a server only the base class's values are written, as the port and the method are
  // taken from the server.
  if (!bwaServer) return;
  aConfig.SetValue("Port", Variant(bwaServer->Port()));
  aConfig.SetValue("AuthenticationMethod", Variant(bwaServer->AuthenticationMethod()));
  aConfig.SetValue("BaseDir", Variant(bwaBaseDir));
  aConfig.SetValue("SSL", Variant(bwaSSL));
}

void TzbsrBaseWebApplication::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbStateComponent::zbcNotification(aSender, aOp, aParam);
}

// ---------------------------------------------------------------------------
// TzbsrWebApplications

TzbsrWebApplications::TzbsrWebApplications(TComponent* aOwner) : TzbLoggableComponent(aOwner) {
  SetDisplayName("AppServer - WebScripts");
  SetDisplayCategory("AppServer");
}

TzbsrWebApplications::~TzbsrWebApplications() = default;

void TzbsrWebApplications::BeforeDestruction() {
  {
    // FreeAll expects the lock to be held. The inner block releases it again, so the base class's
    // teardown runs without it.
    std::lock_guard guard(waLock);
    FreeAll();
  }
  TzbLoggableComponent::BeforeDestruction();
}

void TzbsrWebApplications::SetServerEngine(TzbBaseServerEngine* aValue) {
  if (aValue != waServerEngine) {
    // The link is what brings the engine's destruction to zbcNotification, so the old engine is
    // unlinked before the pointer is replaced.
    if (waServerEngine) zbcUnlinkComponent(waServerEngine);
    waServerEngine = aValue;
    if (waServerEngine) zbcLinkComponent(waServerEngine);
  }
  // Done even when the engine is the same one, so the list and its applications pick up a changed
  // engine name: "Main" gives "Main_WebApps_".
  SetName(waServerEngine ? waServerEngine->Name() + "_WebApps_" : std::string());
  std::lock_guard guard(waLock);
  for (auto& [name, app] : waList) app->SetServerEngine(waServerEngine);
}

void TzbsrWebApplications::SetSecurityMonitor(TzbAbstractSecurityMonitor* aValue) {
  if (aValue == waSecurityMonitor) return;
  if (waSecurityMonitor) zbcUnlinkComponent(waSecurityMonitor);
  waSecurityMonitor = aValue;
  if (waSecurityMonitor) zbcLinkComponent(waSecurityMonitor);
  std::lock_guard guard(waLock);
  for (auto& [name, app] : waList) app->SetSecurityMonitor(waSecurityMonitor);
}

void TzbsrWebApplications::SetTextSetttings(const std::string& aValue) {
  if (aValue.empty()) throw Exception("Error");
}

std::string TzbsrWebApplications::WebApplication() const {
  std::lock_guard guard(waLock);
  return waText;
}

// The caller holds waLock. Each entry leaves the list before its application is freed, so the list
// never holds a dead pointer. Freeing stops the server, which waits for the requests under way.
void TzbsrWebApplications::FreeAll() {
  while (!waList.empty()) {
    TzbsrBaseWebApplication* app = waList.back().second;
    waList.pop_back();
    app->Free();
  }
}

TzbsrBaseWebApplication* TzbsrWebApplications::AddApplication(const std::string& aName, const std::string& aBaseDir,
                                                              const std::string& aMethod, int32_t aPort, bool aSSL,
                                                              bool aActive) {
  std::lock_guard guard(waLock);
  // Created without an owner: the list alone is responsible for freeing it.
  auto* app = new TzbsrInternalWebApp(nullptr);
  app->SetDisplayName(aName);
  app->SetServerEngine(waServerEngine);
  app->SetSecurityMonitor(waSecurityMonitor);
  app->SetEventLog(EventLog());
  // Files, address and connection limit are only stored at this point; they have to be there
  // before activation creates the server from them.
  app->SetTLSFiles(waCertificateFile, waKeyFile);
  app->SetListenAddress(waListenAddress);
  app->SetMaxConnections(waMaxConnections);
  // Entered before the setters that can raise, such as an unknown method, so an application that
  // fails halfway still belongs to the list and is freed with it.
  waList.emplace_back(aName, app);
  app->SetBaseDir(aBaseDir);
  app->SetAuthenticationMethod(aMethod);
  app->SetPort(aPort);
  app->SetSSL(aSSL);
  app->SetActive(aActive);
  return app;
}

std::string TzbsrWebApplications::ListeningOn() {
  std::lock_guard guard(waLock);
  std::string text;
  // Applications that are not listening return an empty text and are left out, so the separator
  // stands only between real entries.
  for (auto& [name, app] : waList)
    if (const std::string one = app->ListeningOn(); !one.empty()) text += (text.empty() ? "" : "; ") + one;
  return text;
}

int32_t TzbsrWebApplications::Count() const {
  std::lock_guard guard(waLock);
  return static_cast<int32_t>(waList.size());
}

// The list keeps ownership. LoadConfig frees every application, so a returned pointer must not be
// kept across a reload.
TzbsrBaseWebApplication* TzbsrWebApplications::GetApplication(int32_t aIndex) const {
  std::lock_guard guard(waLock);
  if (aIndex < 0 || aIndex >= static_cast<int32_t>(waList.size()))
    throw ERangeError("List index out of bounds (" + std::to_string(aIndex) + ")");
  return waList[static_cast<size_t>(aIndex)].second;
}

std::string TzbsrWebApplications::ApplicationName(int32_t aIndex) const {
  return GetApplication(aIndex)->DisplayName();
}

// Reads entries of the form name=folder,method,port,SSL[,active], such as
// "Shop=www,BASIC,8080,False,True", separated by semicolons or line ends. It changes no member and
// raises on the first bad entry, which lets LoadConfig call it before touching the running list.
std::vector<TzbsrWebApplications::TEntry> TzbsrWebApplications::Parse(const std::string& aText) {
  std::vector<TEntry> entries;
  std::vector<std::string> seen;
  std::string_view rest(aText);
  while (!rest.empty()) {
    const size_t end = rest.find_first_of(";\r\n");
    const std::string_view line = rest.substr(0, end);
    // At the last entry there is no separator to skip, so exactly the rest is removed. A CR LF
    // pair produces an empty line in between, which the blank test drops.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (IsBlank(line)) continue;
    const size_t equals = line.find('=');
    TEntry entry;
    entry.Name = std::string(line.substr(0, equals));
    // Names are compared without regard to case and the first one wins: after "Shop=..." an entry
    // "SHOP=..." is skipped before its fields are checked, so even a malformed duplicate raises
    // nothing.
    const std::string key = Upper(entry.Name);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    // A line without "=" counts as one empty field and so fails the test below with index 1.
    const std::vector<std::string> fields =
        SplitFields(equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1));
    if (fields.size() < 4) throw ERangeError("List index out of bounds (" + std::to_string(fields.size()) + ")");
    entry.BaseDir = fields[0];
    // "www" becomes "www/", the form in which the folder reaches both the application and the
    // table.
    if (entry.BaseDir.empty() || entry.BaseDir.back() != '/') entry.BaseDir += '/';
    entry.Method = fields[1];
    if (entry.Method != "NONE" && !TzbBaseAuthentication::FindAuthentication(entry.Method))
      throw EzbWebServerError("Unknown authentication method \"" + entry.Method + "\"");
    // Unlike the method and the SSL flag, an unreadable port does not raise; it becomes 0.
    entry.Port = PortOf(fields[2]);
    entry.SSL = Variant(fields[3]).AsBoolean();  // the conversion error for a non-Boolean text
    // Kept as text because Start is lenient with it: a missing or unreadable value means "not
    // active", not a failed load.
    if (fields.size() > 4) entry.Active = fields[4];
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Brings one application into its wanted state without letting a failed start end the load. Each
// line it adds begins with "WARNING", which the server link does not count as a refusal, so the
// remaining applications still get their turn.
void TzbsrWebApplications::Start(TzbsrBaseWebApplication& aApp, const TEntry& aEntry, TStringList* aErrors) {
  bool active = false;
  bool readable = !aEntry.Active.empty();
  // Only a value that converts to True starts the application; "maybe" is treated like a missing
  // value.
  if (readable) try {
      active = Variant(aEntry.Active).AsBoolean();
    } catch (const Exception&) {
      readable = false;
    }
  if (aEntry.Method != "NONE" && !aEntry.SSL)
    AddError(aErrors, "WARNING: Application \"" + aEntry.Name + "\" uses BASIC without SSL: logins are accepted only "
                      "from this computer");
  // Told whatever the logging switch says: an application that was asked
  // for does not run.
  const std::string where = "(" + aApp.ListenAddress() + ":" + std::to_string(aApp.Port()) + ")";
  try {
    aApp.SetActive(readable && active);
  } catch (const EzbTLSError& e) {
    const std::string line =
        "WARNING: TLS certificate or key cannot be loaded for application \"" + aEntry.Name + "\": " + e.Message();
    AddError(aErrors, line);
    lcOperatorLog("Web application \"" + aEntry.Name + "\" does not listen on " + where + ": " + e.Message(),
                  lpError);
    try {
      // Puts the application back to inactive after the failed start. The first error is already
      // reported, so a second one here is ignored.
      aApp.SetActive(false);
    } catch (...) {
    }
  } catch (const std::exception& e) {
    AddError(aErrors, "WARNING: Application \"" + aEntry.Name + "\" did not start: " + std::string(e.what()));
    lcOperatorLog("Web application \"" + aEntry.Name + "\" cannot listen on " + where + ": " + e.what(), lpError);
    try {
      aApp.SetActive(false);
    } catch (...) {
    }
  }
  // With an error code the test answers False instead of raising when the path cannot be examined.
  // A missing folder only adds a warning; the application stays as started.
  std::error_code ignored;
  if (!std::filesystem::is_directory(aApp.ResolvedBaseDir(), ignored))
    AddError(aErrors, "WARNING: Application directory does not exist: \"" + aApp.ResolvedBaseDir());
}

// The one description of the table, shared by SetupStorage and WriteTable. The field names must
// match those WriteTable fills; it sets neither ApplicationIndex, which is an auto-increment
// field, nor Description.
std::unique_ptr<TzbDataDictionary> TzbsrWebApplications::CreateDictionary() {
  auto dict = std::make_unique<TzbDataDictionary>();
  TzbFieldsDescriptor& fields = *dict->FieldsDescriptor();
  fields.AddField("ApplicationIndex", "", zbtAutoInc, 10, 0, true);
  fields.AddField("DisplayName", "", zbtWideString, 100, 0, true);
  fields.AddField("Description", "", zbtBlobMemo, 0, 0, false);
  fields.AddField("AuthenticationMethod", "", zbtWideString, 100, 0, true);
  fields.AddField("BaseDir", "", zbtBlobMemo, 0, 0, true);
  fields.AddField("Port", "", zbtWord32, 0, 0, true);
  fields.AddField("SSL", "", zbtBoolean, 0, 0, true);
  fields.AddField("Active", "", zbtBoolean, 0, 0, true);
  dict->AddAutoIncDescriptor();
  dict->AddBlobDescriptor();
  return dict;
}

// Makes sure the table exists without writing rows; False means the system database could not be
// opened.
bool TzbsrWebApplications::SetupStorage() {
  std::unique_ptr<TzbSystemDatabase> database;
  if (!zbOpenSystemDatabase(database)) return false;
  std::unique_ptr<TzbDataDictionary> dict = CreateDictionary();
  database->EnsureTable(zbWebApplicationsTableName, *dict);
  return true;
}

// Replaces the table's content with the current list. The caller holds waLock, since waList is
// read here.
void TzbsrWebApplications::WriteTable() {
  std::unique_ptr<TzbSystemDatabase> database;
  // Without a system database the applications still run; only the table is skipped.
  if (!zbOpenSystemDatabase(database)) return;
  std::unique_ptr<TzbDataDictionary> dict = CreateDictionary();
  database->EnsureTable(zbWebApplicationsTableName, *dict);
  // Collected before the transaction opens. Active is what the server reports, so an application
  // whose start failed is stored as False.
  std::vector<TRow> rows;
  for (auto& [name, app] : waList)
    rows.push_back({name, app->BaseDir(), app->AuthenticationMethod(), app->Port(), app->SSL(), app->GetActive()});
  TzbAbstractDatabase& db = *database->Database();
  // A nonzero result is an error code. It is raised outside the try block, so a transaction that
  // never started is not rolled back.
  if (const uint32_t started = db.TransactionStart(false, false); started != 0)
    throw EzbBaseException(static_cast<int64_t>(started));
  try {
    TzbIntf<TzbsdCursorWrapper> table = database->GetTable(zbWebApplicationsTableName);
    // The old rows go inside the same transaction as the new ones, so a failure in between brings
    // the old content back.
    while (table->_RecordCount() > 0) {
      table->_First();
      table->_Delete();
    }
    for (const TRow& row : rows) {
      table->_Insert();
      table->_SetFieldByName("DisplayName", Variant(zbUtf8ToUtf16(row.Name)));
      table->_SetFieldByName("AuthenticationMethod", Variant(zbUtf8ToUtf16(row.Method)));
      table->SetBlobValue("BaseDir", row.BaseDir);
      // Goes through the unsigned type to match the Word32 field, then to 64 bits so that large
      // values do not turn negative.
      table->_SetFieldByName("Port", Variant(static_cast<int64_t>(static_cast<uint32_t>(row.Port))));
      table->_SetFieldByName("SSL", Variant(row.SSL));
      table->_SetFieldByName("Active", Variant(row.Active));
      table->_Post();
    }
    // The cursor is released before the commit. When something raises, unwinding releases it
    // before the rollback as well.
    table = nullptr;
    // A failed commit raises into the handler below, which rolls back before passing the error on.
    if (const uint32_t result = db.TransactionCommit(); result != 0) throw EzbBaseException(static_cast<int64_t>(result));
  } catch (...) {
    db.TransactionRollback();
    throw;
  }
}

void TzbsrWebApplications::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbLoggableComponent::GetConfigSettings(aSettings);
  // The names declared here are the keys that LoadConfig reads and SaveConfig writes, so they have
  // to change together.
  aSettings.AddSetting(
      std::make_unique<TzbSetting>("WebApplication", zbstExtended, Variant(std::string()), "WebApplication"));
  aSettings.AddSetting(
      std::make_unique<TzbSetting>("TLSCertificateFile", zbstString, Variant(std::string()), "TLSCertificateFile"));
  aSettings.AddSetting(std::make_unique<TzbSetting>("TLSKeyFile", zbstString, Variant(std::string()), "TLSKeyFile"));
  aSettings.AddSetting(std::make_unique<TzbSetting>("ListenAddress", zbstString,
                                                    Variant(std::string(zbwsDefaultListenAddress)), "ListenAddress"));
  aSettings.AddSetting(std::make_unique<TzbSetting>("MaxConnections", zbstInteger,
                                                    Variant(zbwsDefaultMaxConnections), "MaxConnections"));
}

void TzbsrWebApplications::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbLoggableComponent::LoadConfig(aConfig);
  const std::string text = VarToStr(aConfig.GetValue("WebApplication", Variant(std::string())));
  const std::string certificate = VarToStr(aConfig.GetValue("TLSCertificateFile", Variant(waCertificateFile)));
  const std::string key = VarToStr(aConfig.GetValue("TLSKeyFile", Variant(waKeyFile)));
  // Read whole first: a text that fails leaves the running list as it was.
  const std::string address = zbwsListenAddress(VarToStr(aConfig.GetValue("ListenAddress", Variant(waListenAddress))));
  const Variant maxValue = aConfig.GetValue("MaxConnections", Variant(waMaxConnections));
  // Stands for "no usable number": a text such as "abc" leaves it at -1 and so meets the same
  // refusal as "-5". Zero is accepted.
  int32_t maxConnections = -1;
  try {
    maxConnections = maxValue.AsInteger();
  } catch (const EVariantError&) {
  }
  if (maxConnections < 0)
    zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold %s: \"%s\"",
                     {std::string("MaxConnections"), std::string("a number from 0 up"), VarToStr(maxValue)});
  const std::vector<TEntry> entries = Parse(text);
  // May be nil when the configuration has no parent to collect errors; AddError copes with that.
  TStringList* errors = aConfig.Config() ? &aConfig.Config()->Errors() : nullptr;
  std::lock_guard guard(waLock);
  // The old applications go before new ones are built, because a listener still open on a port
  // would keep its successor from using it. From here on there is no way back to the old list
  // within this call.
  FreeAll();
  waText = text;
  waCertificateFile = certificate;
  waKeyFile = key;
  waListenAddress = address;
  waMaxConnections = maxConnections;
  for (const TEntry& entry : entries) {
    auto* app = new TzbsrInternalWebApp(nullptr);
    app->SetDisplayName(entry.Name);
    app->SetServerEngine(waServerEngine);
    app->SetSecurityMonitor(waSecurityMonitor);
    app->SetEventLog(EventLog());
    app->SetTLSFiles(waCertificateFile, waKeyFile);
    app->SetListenAddress(waListenAddress);
    app->SetMaxConnections(waMaxConnections);
    // As in AddApplication, the list takes over the application before any setter that can raise.
    waList.emplace_back(entry.Name, app);
    app->SetBaseDir(entry.BaseDir);
    app->SetAuthenticationMethod(entry.Method);
    app->SetPort(entry.Port);
    app->SetSSL(entry.SSL);
    // Last for each application, as the server is created from the values set above.
    Start(*app, entry, errors);
  }
  // Written once all starts have been tried, so the Active column shows their results.
  WriteTable();
}

void TzbsrWebApplications::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbLoggableComponent::SaveConfig(aConfig);
  std::lock_guard guard(waLock);
  aConfig.SetValue("WebApplication", Variant(waText));
  aConfig.SetValue("TLSCertificateFile", Variant(waCertificateFile));
  aConfig.SetValue("TLSKeyFile", Variant(waKeyFile));
  aConfig.SetValue("ListenAddress", Variant(waListenAddress));
  aConfig.SetValue("MaxConnections", Variant(waMaxConnections));
  // The text may be unchanged, but the table is rewritten too, which brings its Active column up
  // to date.
  WriteTable();
}

void TzbsrWebApplications::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbLoggableComponent::zbcNotification(aSender, aOp, aParam);
  if (aOp != zbnoDestroying || !aSender) return;
  if (aSender == waServerEngine) {
    // The field is cleared directly and not through SetServerEngine, which would unlink from, and
    // so call on, a component that is being destroyed. The applications get nil as well, since
    // they hold the pointer without a link of their own.
    waServerEngine = nullptr;
    std::lock_guard guard(waLock);
    for (auto& [name, app] : waList) app->SetServerEngine(nullptr);
  }
  if (aSender == waSecurityMonitor) {
    waSecurityMonitor = nullptr;
    std::lock_guard guard(waLock);
    for (auto& [name, app] : waList) app->SetSecurityMonitor(nullptr);
  }
}

namespace {

TComponent* CreateWebApplications(TdmServer& aModule) {
  // The module owns the list, which takes the engine, monitor and log the module holds at this
  // moment.
  auto* list = new TzbsrWebApplications(&aModule);
  list->SetServerEngine(aModule.ServerEngine);
  list->SetSecurityMonitor(aModule.SecurityMonitor);
  list->SetEventLog(aModule.EventLog);
  return list;
}

struct TWebApplicationsUnit {
  TWebApplicationsUnit() { TdmServer::RegisterPartCreator("TzbsrWebApplications", &CreateWebApplications); }
};
// Its constructor runs during static initialisation, so the creator is registered without a call
// from anywhere else.
const TWebApplicationsUnit gWebApplicationsUnit;

}  // namespace
