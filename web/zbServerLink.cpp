#include "web/zbServerLink.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "engine/zbsdServerEngine.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStateComponent.h"
#include "foundation/zbllSyncPortal.h"
#include "host/zbsrBaseServer.h"
#include "host/zbsrDBServerConfiguration.h"
#include "engine/zbsrServerEngine.h"
#include "host/zbsrServerDataModule.h"
#include "platform/zbStringList.h"

namespace {

std::mutex gSourceLock;
TzbServerLinkSourceFunc gSource;  // guarded by gSourceLock

TzbServerLinkSource CurrentSource() {
  {
    std::lock_guard guard(gSourceLock);
    if (gSource) return gSource();
  }
  TzbServerLinkSource source;
  if (TdmServer* module = zbGetServerDataModule()) {
    source.Engine = module->ServerEngine;
    if (module->Server) source.Store = &module->Server->ServerConfiguration();
  }
  return source;
}

// One portal for every link: a page's reads and another page's change take
// turns.
TzbInternalReadWritePortal& Portal() {
  static TzbInternalReadWritePortal portal;
  return portal;
}

class TReadSection {
 public:
  TReadSection() { Portal().BeginRead(); }
  ~TReadSection() { Portal().EndRead(); }
  TReadSection(const TReadSection&) = delete;
  TReadSection& operator=(const TReadSection&) = delete;
};

class TWriteSection {
 public:
  TWriteSection() { Portal().BeginWrite(); }
  ~TWriteSection() { Portal().EndWrite(); }
  TWriteSection(const TWriteSection&) = delete;
  TWriteSection& operator=(const TWriteSection&) = delete;
};

constexpr const char* kSettingTypeNames[] = {
    "zbstString",       "zbstInteger",   "zbstBoolean",   "zbstStream",   "zbstList",
    "zbstThreadPriority", "zbstSingleOption", "zbstMultiOption", "zbstAliases", "zbstUsers",
    "zbstExtended",     "zbstPasswordString", "zbstCaption", "zbstMemo",   "zbstPasswordMemo",
};

constexpr const char* kNotAllowed = "Not allowed: an administrator login is needed";

// The key of a component's section in the store (its Name, else its class).
std::string SectionKey(TzbComponent& aComponent) {
  return aComponent.Name().empty() ? std::string(aComponent.ClassName()) : aComponent.Name();
}

TzbBaseServerConfiguration& Store() {
  TzbBaseServerConfiguration* store = CurrentSource().Store;
  if (!store) throw Exception("The server has no configuration store");
  return *store;
}

// The component's declarations, asked for anew.
struct TDeclarations {
  TzbSettings Settings;
  explicit TDeclarations(TzbComponent& aComponent) { aComponent.GetConfigSettings(Settings); }
  TzbBaseSetting& At(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= Settings.Count())
      throw ERangeError("Setting index out of bounds (" + std::to_string(aIndex) + ")");
    return Settings.Setting(aIndex);
  }
  // The declaration of that name, without regard to case; nil when none.
  TzbBaseSetting* Find(const std::string& aName) const {
    for (int i = 0; i < Settings.Count(); ++i)
      if (zbCompareTextAscii(Settings.Setting(i).Name(), aName) == 0) return &Settings.Setting(i);
    return nullptr;
  }
};

Variant StoredValue(TzbBaseComponentConfiguration& aSection, const TzbBaseSetting& aSetting) {
  if (zbIsPasswordSettingType(aSetting.SettingType())) return Variant(std::string(zbPasswordMask));
  return aSection.GetValue(aSetting.Name(), aSetting.DefaultValue());
}

bool SameAsNumber(const Variant& aValue, int aNumber) {
  try {
    return VarSameValue(aValue, Variant(aNumber));
  } catch (const Exception&) {
    return false;
  }
}

std::string TrimBlanks(const std::string& aText) {
  size_t first = 0, last = aText.size();
  while (first < last && static_cast<unsigned char>(aText[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(aText[last - 1]) <= ' ') --last;
  return aText.substr(first, last - first);
}

// A component's section as a load or a save sees it, with what is set kept
// in memory in front of the store's section: nothing reaches the store
// until WriteTo, which writes every value set in one transaction where the
// store has them.
class TServerLinkBufferedSection : public TzbBaseComponentConfiguration {
 public:
  TServerLinkBufferedSection(TzbBaseServerConfiguration& aStore, TzbBaseComponentConfiguration& aSection)
      : TzbBaseComponentConfiguration(&aStore), fSection(aSection) {}
  TServerLinkBufferedSection(const TServerLinkBufferedSection& aOther)
      : TzbBaseComponentConfiguration(aOther.Config()), fSection(aOther.fSection), fValues(aOther.fValues) {}

  void SetValue(const std::string& aName, const Variant& aValue) override { Put(aName, VarToStr(aValue)); }
  Variant GetValue(const std::string& aName, const Variant& aDefault) override {
    if (const std::string* text = Find(aName)) return zbStoredSettingValue(*text, aDefault);
    return fSection.GetValue(aName, aDefault);
  }
  void SetValueStream(const std::string& aName, TStream& aStream) override {
    Put(aName, zbSettingStreamToHex(aStream));
  }
  void GetValueStream(const std::string& aName, TStream& aStream) override {
    if (const std::string* text = Find(aName)) return zbSettingHexToStream(*text, aStream, aName, "");
    fSection.GetValueStream(aName, aStream);
  }

  void WriteTo(TzbBaseComponentConfiguration& aSection) const {
    if (auto* rows = dynamic_cast<TzbDBComponentConfiguration*>(&aSection)) {
      std::vector<TzbSettingRow> all;
      for (const auto& [name, text] : fValues) all.push_back({rows->Component(), name + "_Value", text});
      if (auto* store = dynamic_cast<TzbDBServerConfiguration*>(Config())) {
        store->WriteRows(all);
        return;
      }
    }
    for (const auto& [name, text] : fValues) aSection.SetValue(name, Variant(text));
    if (Config()) Config()->Save();
  }

 private:
  const std::string* Find(const std::string& aName) const {
    for (const auto& [name, text] : fValues)
      if (zbCompareTextAscii(name, aName) == 0) return &text;
    return nullptr;
  }
  void Put(const std::string& aName, std::string aText) {
    for (auto& [name, text] : fValues)
      if (zbCompareTextAscii(name, aName) == 0) {
        text = std::move(aText);
        return;
      }
    fValues.emplace_back(aName, std::move(aText));
  }

  TzbBaseComponentConfiguration& fSection;
  std::vector<std::pair<std::string, std::string>> fValues;  // in the order first set
};

// A message's line breaks (CR LF) as a page shows them.
std::string ServerLinkLines(const std::string& aText) {
  std::string text;
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n') {
      text += "<br>";
      ++i;
    } else {
      text += aText[i];
    }
  }
  return text;
}

// One entry of a users text.
struct TUserEntry {
  std::string Name;
  bool Admin = false, Read = false, Write = false;
  bool HasPassword = false;
  std::string Password;
};

}  // namespace

// The components of a link's last refresh, in the walk's order. Component
// turns nil when that component announces its destruction; Address is only
// compared, never followed.
struct TzbServerLinkListed {
  struct TEntry {
    TzbComponent* Component;
    const void* Address;
    TzbBaseID ID;
  };
  std::vector<TEntry> Entries;  // guarded by ListedLock()
};

namespace {

// Taken after every other lock (the portal, the graph's, components' own)
// and held only while entries are read or changed, never while a component
// is asked for anything that locks.
std::mutex& ListedLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// The lists of every link alive; guarded by ListedLock().
std::set<TzbServerLinkListed*>& AllListed() {
  static auto* lists = new std::set<TzbServerLinkListed*>;
  return *lists;
}

// Listens to the destruction of every component a link has listed and drops
// it from every list. One watch for the process, never freed, so a listed
// component keeps it among its dependents without a link ever having to
// reach the component again to take it back. It never joins walks or
// broadcasts: it only listens.
class TzbServerLinkWatch final : public TzbComponent {
  ZB_CLASS(TzbServerLinkWatch, TzbComponent)

 public:
  using TzbComponent::TzbComponent;
  bool UISettingsVisible() override { return false; }
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void*) override {
    if (aOp != zbnoDestroying || !aSender) return;
    std::lock_guard guard(ListedLock());
    for (TzbServerLinkListed* list : AllListed())
      for (TzbServerLinkListed::TEntry& entry : list->Entries)
        if (entry.Component == aSender) entry.Component = nullptr;
  }
};

TzbServerLinkWatch* Watch() {
  static auto* watch = new TzbServerLinkWatch(nullptr);
  return watch;
}

// The list a refresh on this thread fills.
thread_local TzbServerLinkListed* tRefreshing = nullptr;

// Takes each visible component into the refreshing link's list while the
// walk holds the path to it, so the component is whole; the entry is there
// before the watch is, so a destruction that begins in between still finds
// it.
class TzbServerLinkIterationList final : public TzbIterationList {
  ZB_CLASS(TzbServerLinkIterationList, TzbIterationList)

 public:
  bool AcceptItem(TzbComponent* aComponent) override {
    if (tRefreshing && aComponent && aComponent->UISettingsVisible()) {
      const TzbBaseID id = aComponent->GetComponentID();
      {
        std::lock_guard guard(ListedLock());
        tRefreshing->Entries.push_back({aComponent, aComponent, id});
      }
      aComponent->zbcAddDependent(Watch());
    }
    return true;
  }
};

}  // namespace

void zbSetServerLinkSource(TzbServerLinkSourceFunc aSource) {
  std::lock_guard guard(gSourceLock);
  gSource = std::move(aSource);
}

TTZBServerLink::TTZBServerLink() : fListed(std::make_unique<TzbServerLinkListed>()) {
  std::lock_guard guard(ListedLock());
  AllListed().insert(fListed.get());
}

TTZBServerLink::~TTZBServerLink() {
  std::lock_guard guard(ListedLock());
  AllListed().erase(fListed.get());
}

// aRead's answer for the entry at aIndex, under the list's lock.
template <class F>
auto TTZBServerLink::WithListed(int32_t aIndex, F&& aRead) const {
  std::lock_guard guard(ListedLock());
  const std::vector<TzbServerLinkListed::TEntry>& entries = fListed->Entries;
  if (aIndex < 0 || aIndex >= static_cast<int32_t>(entries.size()))
    throw ERangeError("Component index out of bounds (" + std::to_string(aIndex) + ")");
  const TzbServerLinkListed::TEntry& entry = entries[static_cast<size_t>(aIndex)];
  if (!entry.Component)
    throw Exception("The component at index " + std::to_string(aIndex) + " no longer exists");
  return aRead(entry);
}

TzbIntf<IzbLoggedInAdministrator31000> TTZBServerLink::Administrator() const {
  TzbIntf<IzbLoggedInAdministrator31000> admin;
  if (fUser) Supports(fUser.Get(), admin);
  return admin;
}

void TTZBServerLink::RefreshComponents() {
  TWriteSection section;
  {
    std::lock_guard guard(ListedLock());
    fListed->Entries.clear();
  }
  TzbComponent* engine = CurrentSource().Engine;
  if (!engine) return;
  std::unique_ptr<TzbServerLinkIterationList> list;
  tRefreshing = fListed.get();
  try {
    list = engine->IterateDependents<TzbServerLinkIterationList>();
  } catch (...) {
    tRefreshing = nullptr;
    throw;
  }
  tRefreshing = nullptr;
  // Entries came in the order the walk met the components; pages see the
  // list's order. The list's entries are compared, never followed: a
  // component may be gone since the walk.
  std::lock_guard guard(ListedLock());
  std::vector<TzbServerLinkListed::TEntry> ordered;
  ordered.reserve(fListed->Entries.size());
  for (int32_t i = 0; i < list->Count(); ++i) {
    const void* item = list->Items(i);
    for (const TzbServerLinkListed::TEntry& entry : fListed->Entries)
      if (entry.Address == item) {
        ordered.push_back(entry);
        break;
      }
  }
  fListed->Entries = std::move(ordered);
}

int32_t TTZBServerLink::ComponentCount() {
  TReadSection section;
  std::lock_guard guard(ListedLock());
  return static_cast<int32_t>(fListed->Entries.size());
}

Variant TTZBServerLink::ComponentName(int32_t aIndex) {
  TReadSection section;
  return WithListed(aIndex, [](const auto& aEntry) { return Variant(aEntry.Component->Name()); });
}

Variant TTZBServerLink::ComponentDisplayName(int32_t aIndex) {
  TReadSection section;
  return WithListed(aIndex, [](const auto& aEntry) { return Variant(aEntry.Component->DisplayName()); });
}

Variant TTZBServerLink::ComponentCategory(int32_t aIndex) {
  TReadSection section;
  return WithListed(aIndex, [](const auto& aEntry) { return Variant(aEntry.Component->DisplayCategory()); });
}

int32_t TTZBServerLink::ComponentID(int32_t aIndex) {
  TReadSection section;
  return WithListed(aIndex, [](const auto& aEntry) { return static_cast<int32_t>(aEntry.ID); });
}

TzbComponent* TTZBServerLink::GetComponent(int32_t aIndex) {
  TReadSection section;
  return WithListed(aIndex, [](const auto& aEntry) { return aEntry.Component; });
}

TzbComponent* TTZBServerLink::ResolveID(int32_t aComponentID) {
  TReadSection section;
  try {
    return TzbComponent::LookupByComponentID(static_cast<TzbBaseID>(aComponentID));
  } catch (const EInvalidCast&) {
    // Also the id of a component freed since a page read it.
    throw Exception("No component has the id " + std::to_string(aComponentID));
  }
}

int32_t TTZBServerLink::SettingCount(int32_t aComponentID) {
  TReadSection section;
  TDeclarations d(*ResolveID(aComponentID));
  return d.Settings.Count();
}

Variant TTZBServerLink::SettingName(int32_t aComponentID, int32_t aIndex) {
  TReadSection section;
  TDeclarations d(*ResolveID(aComponentID));
  return Variant(d.At(aIndex).Name());
}

Variant TTZBServerLink::SettingLabel(int32_t aComponentID, int32_t aIndex) {
  TReadSection section;
  TDeclarations d(*ResolveID(aComponentID));
  return Variant(d.At(aIndex).GetLabel());
}

Variant TTZBServerLink::SettingType(int32_t aComponentID, int32_t aIndex) {
  TReadSection section;
  TDeclarations d(*ResolveID(aComponentID));
  const auto type = static_cast<size_t>(d.At(aIndex).SettingType());
  return Variant(std::string(type < std::size(kSettingTypeNames) ? kSettingTypeNames[type] : ""));
}

std::string TTZBServerLink::SettingPossibleValuesName(int32_t aComponentID, int32_t aIndex) {
  TReadSection section;
  TDeclarations d(*ResolveID(aComponentID));
  return d.At(aIndex).ValueList();
}

Variant TTZBServerLink::SettingPropertyName(int32_t aComponentID, int32_t aIndex) {
  TReadSection section;
  TDeclarations d(*ResolveID(aComponentID));
  return Variant(d.At(aIndex).PropertyName());
}

bool TTZBServerLink::SettingEnforce(int32_t aComponentID, int32_t aIndex) {
  TReadSection section;
  TDeclarations d(*ResolveID(aComponentID));
  return d.At(aIndex).EnforceValues();
}

bool TTZBServerLink::SettingVisible(int32_t aComponentID, int32_t aIndex) {
  TReadSection section;
  TDeclarations d(*ResolveID(aComponentID));
  return !d.At(aIndex).HideFromGUI();
}

Variant TTZBServerLink::SettingValueFromIndex(int32_t aComponentID, int32_t aIndex) {
  TReadSection section;
  TzbComponent& component = *ResolveID(aComponentID);
  TDeclarations d(component);
  const TzbBaseSetting& setting = d.At(aIndex);
  if (setting.SettingType() == zbstCaption) return Variant(component.GetDisplayOnlyValue(setting.Name()));
  auto config = Store().GetComponentConfiguration(SectionKey(component));
  return StoredValue(*config, setting);
}

Variant TTZBServerLink::SettingValueFromName(int32_t aComponentID, const std::string& aSettingName,
                                             const Variant& aDefault) {
  TWriteSection section;
  TzbComponent& component = *ResolveID(aComponentID);
  auto config = Store().GetComponentConfiguration(SectionKey(component));
  component.SaveConfig(*config);
  TDeclarations d(component);
  const TzbBaseSetting* setting = d.Find(aSettingName);
  if (!setting) return aDefault;
  return StoredValue(*config, *setting);
}

Variant TTZBServerLink::SetSettingValue(int32_t aComponentID, const std::string& aName, const Variant& aValue) {
  TWriteSection section;
  return Variant(ApplyChanges(aComponentID, {{aName, aValue}}));
}

void TTZBServerLink::BeginSettings(int32_t aComponentID) {
  TWriteSection section;
  fPendingComponent = aComponentID;
  fPending.clear();
}

void TTZBServerLink::ChangeSetting(const std::string& aName, const Variant& aValue) {
  TWriteSection section;
  if (fPendingComponent < 0) throw Exception("ChangeSetting needs BeginSettings first");
  for (auto& [name, value] : fPending)
    if (zbCompareTextAscii(name, aName) == 0) {
      value = aValue;
      return;
    }
  fPending.emplace_back(aName, aValue);
}

Variant TTZBServerLink::ApplySettings() {
  TWriteSection section;
  if (fPendingComponent < 0) throw Exception("ApplySettings needs BeginSettings first");
  const int32_t id = std::exchange(fPendingComponent, -1);
  const std::vector<std::pair<std::string, Variant>> changes = std::exchange(fPending, {});
  return Variant(ApplyChanges(id, changes));
}

bool TTZBServerLink::ApplyChanges(int32_t aComponentID, const std::vector<std::pair<std::string, Variant>>& aChanges) {
  TzbComponent& component = *ResolveID(aComponentID);
  // Pages of web applications carry no login: they cannot reconfigure the server.
  if (!Administrator()) {
    fLastErrorMessage += kNotAllowed;
    return false;
  }
  if (aChanges.empty()) return true;
  TzbBaseServerConfiguration& store = Store();
  TDeclarations d(component);
  std::string refusal;
  for (const auto& [name, value] : aChanges)
    if (!d.Find(name)) refusal += "No setting is named \"" + name + "\"<br>";
  if (!refusal.empty()) {
    fLastErrorMessage += refusal;
    return false;
  }
  auto section = store.GetComponentConfiguration(SectionKey(component));
  // What the component runs with now, and the same with the changes.
  TServerLinkBufferedSection before(store, *section);
  component.SaveConfig(before);
  TServerLinkBufferedSection after(before);
  auto* state = dynamic_cast<TzbStateComponent*>(&component);
  bool activate = false, deactivate = false;
  for (const auto& [name, value] : aChanges) {
    const TzbBaseSetting& setting = *d.Find(name);
    if (state && zbCompareTextAscii(name, "Active") == 0) {
      activate = SameAsNumber(value, 1);
      deactivate = SameAsNumber(value, 0);
    }
    // A form that posts back the mask it was shown keeps the password.
    const bool keep = zbIsPasswordSettingType(setting.SettingType()) && value.VarType() != varEmpty &&
                      VarToStr(value) == zbPasswordMask;
    if (!keep) after.SetValue(setting.Name(), value);
  }
  const bool wasActive = state && state->Active();
  store.Errors().Clear();
  std::string messages;
  bool refused = false;
  try {
    if (deactivate) state->SetActive(false);
    component.DoLoadConfig(after);
    if (activate) state->SetActive(true);
  } catch (const std::exception& e) {
    refused = true;
    messages += std::string(e.what()) + "<br>";
  }
  for (int i = 0; i < store.Errors().Count(); ++i) {
    const std::string line = store.Errors().Strings(i);
    if (line.rfind("WARNING", 0) != 0) refused = true;
    messages += ServerLinkLines(line) + "<br>";
  }
  store.Errors().Clear();
  if (refused) {
    // Back to what it ran with; the store was never written.
    try {
      component.DoLoadConfig(before);
    } catch (const std::exception&) {
    }
    try {
      if (state && state->Active() != wasActive) state->SetActive(wasActive);
    } catch (const std::exception&) {
    }
    store.Errors().Clear();
    fLastErrorMessage += messages;
    return false;
  }
  after.WriteTo(*section);
  // A row the store could not keep is said, as before.
  for (int i = 0; i < store.Errors().Count(); ++i) messages += ServerLinkLines(store.Errors().Strings(i)) + "<br>";
  store.Errors().Clear();
  fLastErrorMessage += messages;
  return true;
}

std::string TTZBServerLink::LastErrorMessage() {
  TWriteSection section;
  return std::exchange(fLastErrorMessage, std::string());
}

void TTZBServerLink::ClearErrorMessage() {
  TWriteSection section;
  fLastErrorMessage.clear();
}

std::string TTZBServerLink::GetUsers() {
  TReadSection section;
  TzbIntf<IzbLoggedInAdministrator31000> admin = Administrator();
  if (!admin) return {};
  std::string text;
  for (const std::string& name : admin->UserList()) {
    TzbIntf<IzbModifyUser31000> user = admin->ModifyUser(name);
    std::string flags;
    if (user->GetIsAdmin()) flags += 'A';
    if (user->GetHasReadAccess()) flags += 'R';
    if (user->GetHasWriteAccess()) flags += 'W';
    if (!flags.empty()) text += name + "=" + flags + "\r\n";
  }
  return text;
}

bool TTZBServerLink::SetUsers(const std::string& aValue) {
  TWriteSection section;
  TzbIntf<IzbLoggedInAdministrator31000> admin = Administrator();
  if (!admin) return true;
  try {
    // The whole text is read first: a malformed line changes nothing.
    std::string text = aValue;
    for (char& c : text)
      if (c == ';') c = '\n';
    TStringList lines;
    lines.SetText(text);
    std::vector<TUserEntry> entries;
    std::map<std::string, size_t> byName;  // upper-case names
    for (int i = 0; i < lines.Count(); ++i) {
      const std::string line = lines.Strings(i);
      if (TrimBlanks(line).empty()) continue;
      const size_t eq = line.find('=');
      if (eq == std::string::npos || eq == 0)
        throw Exception("Invalid user entry in line " + std::to_string(i + 1) + ": name=rights expected");
      TUserEntry entry;
      entry.Name = line.substr(0, eq);
      std::string value = line.substr(eq + 1);
      if (value.empty()) continue;  // no value: the user goes
      std::string flags = value;
      if (const size_t comma = value.find(','); comma != std::string::npos) {
        flags = TrimBlanks(value.substr(0, comma));
        entry.Password = TrimBlanks(value.substr(comma + 1));
        entry.HasPassword = true;
      }
      for (const char c : flags) {
        if (c == 'A' || c == 'a') entry.Admin = true;
        if (c == 'R' || c == 'r') entry.Read = true;
        if (c == 'W' || c == 'w') entry.Write = true;
      }
      std::string key = entry.Name;
      for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (byName.count(key)) continue;  // the first line of a name counts
      byName.emplace(key, entries.size());
      entries.push_back(std::move(entry));
    }
    for (const std::string& existing : admin->UserList()) {
      std::string key = existing;
      for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!byName.count(key)) admin->RemoveUser(existing);
    }
    for (const TUserEntry& entry : entries) {
      if (admin->UserExists(entry.Name)) {
        if (entry.HasPassword) admin->SetUserPassword(entry.Name, entry.Password);
        if (entry.Admin) admin->GrantAdminKey(entry.Name);
        else admin->RevokeAdminKey(entry.Name);
        TzbIntf<IzbModifyUser31000> user = admin->ModifyUser(entry.Name);
        user->SetHasReadAccess(entry.Read);
        user->SetHasWriteAccess(entry.Write);
      } else {
        admin->AddUser(entry.Name, entry.Password, entry.Admin, entry.Read, entry.Write);
      }
    }
  } catch (const std::exception& e) {
    fLastErrorMessage = e.what();
    return false;
  }
  return true;
}
