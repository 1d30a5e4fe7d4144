/*
 * Maintains the table that maps database aliases to folder paths, and moves it to and from
 * configuration text and binary streams. The base class does the saving, loading and folder
 * creation through the virtual Add, Clear, GetList and GetPath; the simple handler implements
 * these over a string list with one path item per name. Access to that list runs under the
 * component's write lock, which is taken again in nested calls, so it has to allow re-entry by the
 * same thread. Operations answer 0 for success or an engine error code.
 */
#include "engine/zbsrAliasHandler.h"

#include <filesystem>
#include <system_error>

#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllList.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "platform/zbFile.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"

namespace {

// Saving, loading and the settings description must use the same key, or stored aliases would not
// be found again.
constexpr const char* kAliasesSetting = "Aliases";

// Releases the lock on every way out, early returns and exceptions included. Lookups take the
// write lock as well.
struct TLockGuard {
  explicit TLockGuard(TzbListPadlock& aLock) : Lock(aLock) { Lock.BeginWrite(); }
  ~TLockGuard() { Lock.EndWrite(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;
  TzbListPadlock& Lock;
};

// A path that names a folder on disk: neither empty nor in memory.
bool IsDiskPath(const std::string& aPath) { return !aPath.empty() && aPath[0] != '#'; }

// Folders are matched without regard to case, as the engine opens them. A
// spelling that matches several folders exists, and opening it reports that.
bool FolderExists(const std::string& aPath) {
  std::error_code ec;
  try {
    // The error code overload makes a missing or unreadable folder answer false instead of
    // throwing.
    return std::filesystem::is_directory(zbResolveFileNameCase(aPath), ec);
  } catch (const EOSError& e) {
    return e.ErrorCode == static_cast<uint32_t>(zbFileNameAmbiguousError);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseAliasHandler

TzbBaseAliasHandler::TzbBaseAliasHandler(TComponent* aOwner) : TzbComponent(aOwner) {}

TzbBaseAliasHandler::~TzbBaseAliasHandler() = default;

// An alias exists exactly when its path can be looked up; the path itself is dropped.
bool TzbBaseAliasHandler::IsAlias(const std::string& aAlias) {
  std::string path;
  return GetPath(aAlias, path) == 0;
}

// Makes sure the folder exists, creating missing parents too. Empty paths and paths starting with
// '#' succeed without touching the disk.
uint32_t TzbBaseAliasHandler::ForceFolder(const std::string& aPath) {
  if (!IsDiskPath(aPath)) return 0;  // nothing on disk to create
  std::string resolved;
  try {
    // Parents that exist in another letter case are used, not doubled.
    resolved = zbResolveFileNameCase(aPath);
  } catch (const EOSError& e) {
    return EzbBaseException::zbSetMessage(zbErr::CannotAccessDirectory, "%s %s",
                                          {zbErrorCodeToText(zbErr::CannotAccessDirectory), e.Message()});
  }
  std::error_code ec;
  std::filesystem::create_directories(resolved, ec);
  // The return value of create_directories is no use here, since it is also false when the folder
  // already exists. The error code and a second look at the disk decide instead.
  if (ec || !std::filesystem::is_directory(resolved, ec)) return zbErr::CannotAccessDirectory;
  return 0;
}

void TzbBaseAliasHandler::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbComponent::GetConfigSettings(aSettings);
  aSettings.AddSetting(std::make_unique<TzbSetting>(kAliasesSetting, zbstAliases, Variant(""), kAliasesSetting));
}

void TzbBaseAliasHandler::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbComponent::SaveConfig(aConfig);
  TzbAliasList list;
  GetList(list);
  std::string value;
  // Writes name=path pairs, each closed by a semicolon: Main at /data and Temp at #t become
  // "Main=/data;Temp=#t;". LoadConfig splits on the same two characters.
  for (const auto& alias : list) value += alias->adAlias + "=" + alias->adPath + ";";
  aConfig.SetValue(kAliasesSetting, Variant(value));
}

void TzbBaseAliasHandler::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbComponent::LoadConfig(aConfig);
  std::string text = aConfig.GetValue(kAliasesSetting, Variant("")).AsString();
  // The string list splits text at line ends, so each separator becomes one.
  for (char& c : text)
    if (c == ';') c = '\n';
  TStringList lines;
  lines.SetText(text);
  // Sessions see the old aliases or the new ones, never half of them.
  TLockGuard guard(zbcLock());
  // Replaces the whole set, so an alias that is absent from the configuration disappears.
  Clear();
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string name = lines.Names(i);
    // A stray ";" in a hand-edited value would otherwise make an alias
    // without a name.
    if (name.empty()) continue;
    const std::string value = lines.Values(name);
    // A missing folder only adds a warning, and only if there is a configuration to hold it; the
    // alias is still added, and no folder is created.
    if (IsDiskPath(value) && !FolderExists(value) && aConfig.Config())
      aConfig.Config()->Errors().Add("WARNING: Database folder for \"" + name + "\" does not exist: \"" + value);
    Add(name, value, false);  // a duplicate name is dropped
  }
}

void TzbBaseAliasHandler::SaveSettingsToStream(TzbWriter& aWriter) {
  TzbComponent::SaveSettingsToStream(aWriter);
  // Format number, which LoadSettingsFromStream checks before it reads any alias.
  aWriter.WriteInteger(int32_t{1});
  TzbAliasList list;
  GetList(list);
  aWriter.WriteListBegin();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // Name first, then path: the reader takes two strings per alias in this order. The order of
    // the aliases themselves does not matter to it, as it adds them one by one.
    aWriter.WriteString((*it)->adAlias);
    aWriter.WriteString((*it)->adPath);
  }
  aWriter.WriteListEnd();
}

void TzbBaseAliasHandler::LoadSettingsFromStream(TzbReader& aReader) {
  TzbComponent::LoadSettingsFromStream(aReader);
  // Taken before Clear and held to the last Add, so other threads do not see a partly loaded list.
  TLockGuard guard(zbcLock());
  Clear();
  if (aReader.ReadInteger() != 1) zbcRaiseError(zbErr::IncompatibleStream);
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    const std::string alias = aReader.ReadString();
    const std::string path = aReader.ReadString();
    Add(alias, path, false);  // a duplicate name is dropped
  }
  aReader.ReadListEnd();
}

// ---------------------------------------------------------------------------
// TzbSimpleAliasHandler

TzbSimpleAliasHandler::TzbSimpleAliasHandler(TComponent* aOwner)
    : TzbBaseAliasHandler(aOwner), sahList(std::make_unique<TzbFastStringList>(dupError)) {}

// Frees the items while the list still exists. A virtual call in a destructor runs this class's
// own Clear, not an override further down.
TzbSimpleAliasHandler::~TzbSimpleAliasHandler() { Clear(); }

void TzbSimpleAliasHandler::Clear() {
  TLockGuard guard(zbcLock());
  sahList->Clear(true);
}

uint32_t TzbSimpleAliasHandler::Add(const std::string& aAlias, const std::string& aPath, bool aEnforce) {
  TLockGuard guard(zbcLock());
  int index = 0;
  // Checked before the folder is forced, so a name already in use leaves no new folder behind.
  if (sahList->Find(aAlias, index)) return zbErr::NameNotUnique;
  if (aEnforce) {
    if (const uint32_t result = ForceFolder(aPath)) return result;
  }
  // The unique pointer frees the item if AddObject raises; ownership is given up only once the
  // list holds it.
  std::unique_ptr<TzbAliasItem> item(zbNew<TzbAliasItem>(aPath));
  sahList->AddObject(aAlias, item.get());
  item.release();
  return 0;
}

uint32_t TzbSimpleAliasHandler::Delete(const std::string& aAlias) {
  TLockGuard guard(zbcLock());
  int index = 0;
  if (!sahList->Find(aAlias, index)) return zbErr::UnknownDatabase;
  // Fetched before the entry goes, because afterwards the index no longer refers to it. Deleting
  // the entry does not free the item, hence the Free below.
  TObject* item = sahList->Objects(index);
  sahList->Delete(index);
  item->Free();
  return 0;
}

// An empty aNewPath keeps the current path, and an empty aNewName keeps the name. Modify("A", "B",
// "", false) with A at /x deletes A and adds B at /x; if B is taken, A returns with /x and the
// caller gets NameNotUnique.
uint32_t TzbSimpleAliasHandler::Modify(const std::string& aAlias, const std::string& aNewName,
                                       const std::string& aNewPath, bool aEnforce) {
  TLockGuard guard(zbcLock());
  std::string path = aNewPath;
  uint32_t result = 0;
  if (path.empty()) result = GetPath(aAlias, path);
  // Compares exact spelling, so a change of letter case alone also goes through delete and add.
  if (!aNewName.empty() && aNewName != aAlias) {
    if (result != 0) return result;
    int index = 0;
    if (!sahList->Find(aAlias, index)) return zbErr::UnknownDatabase;
    // Copies, since Delete frees the item they come from; the name is taken in its stored
    // spelling.
    const std::string oldName = sahList->Strings(index);
    const std::string oldPath = static_cast<TzbAliasItem*>(sahList->Objects(index))->Path;
    result = Delete(aAlias);
    if (result == 0) result = Add(aNewName, path, aEnforce);
    // A refused rename (name taken, folder not creatable) keeps the alias
    // as it was instead of losing it.
    if (result != 0) Add(oldName, oldPath, false);
    return result;
  }
  int index = 0;
  if (!sahList->Find(aAlias, index)) return zbErr::UnknownDatabase;
  // The folder is forced before the path is stored, so a failure leaves the old path in place.
  if (aEnforce) {
    if (const uint32_t forced = ForceFolder(path)) return forced;
  }
  static_cast<TzbAliasItem*>(sahList->Objects(index))->Path = path;
  return 0;
}

// Appends to aList without clearing it. The entries are copies, so the caller can go through them
// after the lock is released.
uint32_t TzbSimpleAliasHandler::GetList(TzbAliasList& aList) {
  TLockGuard guard(zbcLock());
  aList.reserve(aList.size() + static_cast<size_t>(sahList->Count()));
  for (int i = 0; i < sahList->Count(); ++i) {
    std::unique_ptr<TzbAliasDescriptor> alias(zbNew<TzbAliasDescriptor>());
    alias->adAlias = sahList->Strings(i);
    alias->adPath = static_cast<TzbAliasItem*>(sahList->Objects(i))->Path;
    aList.push_back(std::move(alias));
  }
  return 0;
}

// Copies the path out under the lock. For an unknown alias aPath keeps its previous value.
uint32_t TzbSimpleAliasHandler::GetPath(const std::string& aAlias, std::string& aPath) {
  TLockGuard guard(zbcLock());
  int index = 0;
  if (!sahList->Find(aAlias, index)) return zbErr::UnknownDatabase;
  aPath = static_cast<TzbAliasItem*>(sahList->Objects(index))->Path;
  return 0;
}
