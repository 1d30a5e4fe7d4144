// Catalogue tables of the server, aliases and locales: #META, #DUMMY,
// #SCHEMAS, #COLLATIONS, #CODEPAGES and #SERVER_SETTINGS.
#include <filesystem>
#include <memory>
#include <system_error>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsdCodeRights.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "platform/zbFile.h"
#include "platform/zbRtl.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllUtils.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/catalog/zbsqlDicTable.h"
#include "sql/access/zbsqlProxies.h"

namespace {

// Whether the statement's session sees the server's own paths and settings:
// an administrator does, as does any login of a server without a security
// monitor; a user who is none and a login whose rights are not checked do
// not.
bool DicTablesServerAdministrator(TzbSqlDatabaseProxy* aDatabase) {
  // A missing proxy or a proxy without a database ends up as a null session, so zbSessionRights
  // decides that case too.
  TzbSqlAbstractDatabase* database = aDatabase ? aDatabase->SqlDatabase() : nullptr;
  const TzbCodeRights rights = zbSessionRights(database ? database->Session() : nullptr);
  // When the rights are checked, Admin alone decides. Otherwise the answer is yes unless RootsOnly
  // is set: Checked false with RootsOnly false gives true, and Checked true with Admin false gives
  // false.
  return rights.Checked ? rights.Admin : !rights.RootsOnly;
}

// aPath made real as far as it exists, with a trailing "/".
std::string DicTablesServerRealFolder(const std::string& aPath) {
  std::string path = zbExpandFileName(aPath);
  // A path whose case cannot be resolved raises EOSError. It is swallowed so that one alias with a
  // bad path does not stop the whole table, and the expanded path is used instead.
  try {
    path = zbResolveFileNameCase(path);
  } catch (const EOSError&) {
  }
  // The overload with an error code does not throw file system errors. It resolves links in the
  // part of the path that exists and normalises the rest as text. On failure it returns an empty
  // path, hence the fallback to the earlier value.
  std::error_code error;
  std::string real = std::filesystem::weakly_canonical(path, error).string();
  if (error) real = path;
  // The closing slash makes a prefix comparison end at a folder boundary: "/data/ab/" does not
  // start with "/data/a/", while "/data/ab" would start with "/data/a".
  if (real.empty() || real.back() != '/') real += '/';
  return real;
}

// A catalogue table over a list known at creation: positions 0 to
// Count() - 1, one row each.
class TzbSqlDicListTable : public TzbSqlDicTable {
 public:
  using TzbSqlDicTable::TzbSqlDicTable;
  // Returns false for an empty list, where position 0 already equals Count() and ColumnValue gives
  // Null.
  bool First() override {
    RecID = 0;
    fPos = 0;
    Nulled = false;
    return fPos < Count();
  }
  bool Next() override {
    Nulled = false;
    // At the last row the position moves to Count(), which the range checks in ColumnValue treat
    // as no row. With three rows, Next at position 2 sets 3 and returns false, and a further call
    // leaves it at 3.
    if (fPos + 1 >= Count()) {
      fPos = Count();
      return false;
    }
    ++fPos;
    // RecID advances together with the position and keeps the last row's number when the scan
    // ends.
    ++RecID;
    return true;
  }

 protected:
  // Asked again on each move, so the number must not change during a scan. The subclasses here
  // fill their lists in the constructor or use a global list or a constant.
  virtual int32_t Count() = 0;
  int32_t fPos = 0;
};

class TzbSqlDicTableMeta : public TzbSqlDicListTable {
  ZB_CLASS(TzbSqlDicTableMeta, TzbSqlDicTable)

 public:
  TzbSqlDicTableMeta(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) : TzbSqlDicListTable(aOwner, aDataBase) {
    AddColumn(0, zbtWord32, 4, "METATABLE_INDEX");
    AddColumn(1, zbtWideString, 128, "METATABLE_NAME");
    AddColumn(2, zbtWideString, 256, "METATABLE_DESCRIPTION");
  }
  Variant ColumnValue(int32_t aSelector) override {
    // The position equals Count() after the last row, so this check must come before the list is
    // indexed.
    if (fPos < 0 || fPos >= Count()) return Variant::Null();
    const TzbSqlCatalogEntry& entry = SystemCatalogTables[static_cast<size_t>(fPos)];
    switch (aSelector) {
      case 0: return Variant(fPos);
      case 1: return Variant(std::string(entry.Name));
      case 2: return Variant(std::string(entry.Description));
      default: return Variant::Null();
    }
  }

 protected:
  int32_t Count() override { return static_cast<int32_t>(SystemCatalogTables.size()); }
};

// Gives exactly one row. ColumnValue is not overridden, so the base class supplies the value of
// the single column.
class TzbSqlDicTableNull : public TzbSqlDicListTable {
  ZB_CLASS(TzbSqlDicTableNull, TzbSqlDicTable)

 public:
  TzbSqlDicTableNull(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) : TzbSqlDicListTable(aOwner, aDataBase) {
    AddColumn(0, zbtBoolean, 1, "#DUMMY");
  }

 protected:
  int32_t Count() override { return 1; }
};

// The aliases are read once, in the constructor, so a scan shows the list as it was when the table
// object was made. Path visibility is settled there as well.
class TzbSqlDicTableSchemas : public TzbSqlDicListTable {
  ZB_CLASS(TzbSqlDicTableSchemas, TzbSqlDicTable)

 public:
  TzbSqlDicTableSchemas(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) : TzbSqlDicListTable(aOwner, aDataBase) {
    AddColumn(0, zbtWideString, 128, "SCHEMA_NAME");
    AddColumn(1, zbtWideString, 260, "SCHEMA_PATH");
    // The list's result code is not checked: the table shows what came.
    TzbSqlAbstractDatabase* database = aDataBase->SqlDatabase();
    // Without a session the list stays empty and the table has no rows.
    if (database && database->Session()) database->Session()->AliasGetList(Aliases);
    // Must be set before the test that follows, because an administrator needs no folder list and
    // the walk over the open databases is then skipped.
    fAllPaths = DicTablesServerAdministrator(aDataBase);
    // Others see the paths of the folders their session's databases are in.
    if (!fAllPaths && database && database->Session())
      database->Session()->ForEachDatabase([this](TzbAbstractDatabase* aOpen) {
        // The cast gives null for a database that is not a server database. Such databases, and
        // those whose folder is in memory only, contribute no path.
        auto* server = dynamic_cast<TzbServerDatabase*>(aOpen);
        // Shown compares these strings as prefixes of a real folder path with a trailing slash, so
        // they have to be in that same form to match.
        if (server && server->Folder() && !server->Folder()->InMemOnly())
          fOwnFolders.push_back(server->Folder()->Path());
      });
  }
  Variant ColumnValue(int32_t aSelector) override {
    if (fPos < 0 || fPos >= Count()) return Variant::Null();
    const TzbAliasDescriptor& alias = *Aliases[static_cast<size_t>(fPos)];
    // The alias name is visible to everyone. Only the path can be withheld, and it then reads as
    // Null.
    if (aSelector == 0) return Variant(alias.adAlias);
    return Shown(alias.adPath) ? Variant(alias.adPath) : Variant::Null();
  }

  std::vector<std::unique_ptr<TzbAliasDescriptor>> Aliases;

 private:
  // Decides whether the path of one alias may be read by this session.
  bool Shown(const std::string& aPath) const {
    // Empty paths and paths starting with '#' are shown without touching the file system.
    if (fAllPaths || aPath.empty() || aPath[0] == '#') return true;
    const std::string real = DicTablesServerRealFolder(aPath);
    // A folder matches itself and whatever lies below it: with "/srv/a/" in the list, "/srv/a/"
    // and "/srv/a/b/" are shown and "/srv/ab/" is not.
    for (const std::string& folder : fOwnFolders)
      if (real.compare(0, folder.size(), folder) == 0) return true;
    return false;
  }

  bool fAllPaths = true;
  std::vector<std::string> fOwnFolders;

 protected:
  int32_t Count() override { return static_cast<int32_t>(Aliases.size()); }
};

// #COLLATIONS and #CODEPAGES: a process-wide sorted list of named ids.
class TzbSqlDicNamedIdTable : public TzbSqlDicListTable {
 public:
  // The list is kept by reference and not copied, so it must outlive the table and must not change
  // during a scan.
  TzbSqlDicNamedIdTable(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase, const std::vector<TzbNamedId>& aList,
                        const char* aIdColumn, const char* aNameColumn)
      : TzbSqlDicListTable(aOwner, aDataBase), fList(aList) {
    AddColumn(0, zbtWord32, 4, aIdColumn);
    AddColumn(1, zbtWideString, 128, aNameColumn);
  }
  Variant ColumnValue(int32_t aSelector) override {
    if (fPos < 0 || fPos >= Count()) return Variant::Null();
    const TzbNamedId& entry = fList[static_cast<size_t>(fPos)];
    if (aSelector == 0) return Variant(static_cast<int64_t>(entry.Id));
    // Cut to the width declared for the name column.
    return Variant(entry.Name.substr(0, 128));
  }

 protected:
  int32_t Count() override { return static_cast<int32_t>(fList.size()); }

 private:
  const std::vector<TzbNamedId>& fList;
};

class TzbSqlDicTableCollations : public TzbSqlDicNamedIdTable {
  ZB_CLASS(TzbSqlDicTableCollations, TzbSqlDicTable)

 public:
  TzbSqlDicTableCollations(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase)
      : TzbSqlDicNamedIdTable(aOwner, aDataBase, zbGetLocaleList(), "COLLATION_ID", "COLLATION_NAME") {}
};

class TzbSqlDicTableCodePages : public TzbSqlDicNamedIdTable {
  ZB_CLASS(TzbSqlDicTableCodePages, TzbSqlDicTable)

 public:
  TzbSqlDicTableCodePages(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase)
      : TzbSqlDicNamedIdTable(aOwner, aDataBase, zbGetCodePageList(), "CODEPAGE_ID", "CODEPAGE_NAME") {}
};

}  // namespace

// The configuration sink of #SERVER_SETTINGS: every value a component
// saves becomes one setting, stamped with the current component's name.
// A value whose declaration has a password type is kept as Null, so that
// no password or key reaches an SQL reader, and so is the store's marker
// of a value that is not set.
class TzbListConfiguration : public TzbBaseComponentConfiguration {
  ZB_CLASS(TzbListConfiguration, TzbBaseComponentConfiguration)

 public:
  // The configuration may be null: #SERVER_SETTINGS passes nullptr.
  explicit TzbListConfiguration(TzbBaseServerConfiguration* aConfig) noexcept
      : TzbBaseComponentConfiguration(aConfig) {}

  // Relies on BeginComponent having been called for the component that is saving, since both the
  // stamped name and the password check come from there.
  void SetValue(const std::string& aName, const Variant& aValue) override {
    auto setting = std::make_unique<TzbSetting>();
    setting->SetName(fCurrentComponent);
    setting->SetPropertyName(aName);
    // Null and Empty values are ruled out first, so only a real value is compared as text with the
    // marker.
    const bool unset = !aValue.IsNull() && !aValue.IsEmpty() && VarToStr(aValue) == zbMissingSettingValue;
    // Only the value is withheld. The entry itself is still added, so the row with the setting's
    // name stays visible. DefaultValue serves as the slot for the saved value.
    setting->SetDefaultValue(IsPassword(aName) || unset ? Variant::Null() : aValue);
    fLIst.push_back(std::move(setting));
  }
  // Makes aComponent current: its name (else its class name), and the
  // names of its password-typed settings.
  void BeginComponent(TzbComponent& aComponent) {
    fCurrentComponent = aComponent.Name().empty() ? aComponent.ClassName() : aComponent.Name();
    // Without this, the password names of the previous component would also hide settings of the
    // same name in this one.
    fPasswordNames.clear();
    TzbSettings settings;
    // The component's declared settings tell the type of each one; SetValue receives only a name
    // and a value and could not tell a password from other text.
    aComponent.GetConfigSettings(settings);
    for (int i = 0; i < settings.Count(); ++i)
      if (zbIsPasswordSettingType(settings.Setting(i).SettingType()))
        fPasswordNames.push_back(settings.Setting(i).Name());
  }
  int32_t Count() const noexcept { return static_cast<int32_t>(fLIst.size()); }
  // There is no range check here, so the caller must stay below Count().
  const TzbSetting& Item(int32_t aIndex) const { return *fLIst[static_cast<size_t>(aIndex)]; }

 private:
  // Letter case is ignored, so a setting declared as "Password" is also recognised when it is
  // saved as "PASSWORD".
  bool IsPassword(const std::string& aName) const {
    for (const std::string& name : fPasswordNames)
      if (zbCompareTextAscii(name, aName) == 0) return true;
    return false;
  }

  std::vector<std::unique_ptr<TzbSetting>> fLIst;
  std::string fCurrentComponent;
  std::vector<std::string> fPasswordNames;
};

namespace {

class TzbSqlDicServerSettings : public TzbSqlDicListTable {
  ZB_CLASS(TzbSqlDicServerSettings, TzbSqlDicTable)

 public:
  TzbSqlDicServerSettings(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase)
      : TzbSqlDicListTable(aOwner, aDataBase), fSettings(nullptr) {
    AddColumn(0, zbtWideString, 256, "Component");
    AddColumn(1, zbtWideString, 256, "Name");
    AddColumn(2, zbtBlobMemo, 0, "Value");
    // The settings of the server are an administrator's to read; others
    // see which there are.
    fValues = DicTablesServerAdministrator(aDataBase);
    TzbSqlAbstractDatabase* database = aDataBase->SqlDatabase();
    TzbBaseServerEngine* engine = database && database->Session() ? database->Session()->ServerEngine() : nullptr;
    // The columns are already declared at this point, so without an engine the table is valid but
    // empty.
    if (!engine) return;
    const auto components = engine->IterateDependentsEx({"TzbSession", "TzbDatabase", "TzbCursor"});
    for (int32_t i = 0; i < components->Count(); ++i)
      if (auto* component = dynamic_cast<TzbComponent*>(components->Items(i))) {
        // Has to precede SaveConfig, which delivers the values to fSettings under whatever
        // component is current.
        fSettings.BeginComponent(*component);
        component->SaveConfig(fSettings);
      }
  }
  Variant ColumnValue(int32_t aSelector) override {
    if (fPos < 0 || fPos >= Count()) return Variant::Null();
    const TzbSetting& setting = fSettings.Item(fPos);
    switch (aSelector) {
      case 0: return Variant(setting.Name());
      case 1: return Variant(setting.PropertyName());
      default:
        // A reader who is no administrator gets Null for every value but still sees components and
        // names. An Empty value is turned into Null as well.
        return !fValues || setting.DefaultValue().IsEmpty() ? Variant::Null() : setting.DefaultValue();
    }
  }

 protected:
  int32_t Count() override { return fSettings.Count(); }

 private:
  TzbListConfiguration fSettings;
  bool fValues = true;
};

}  // namespace

// The functions from here on are the only way to these table classes from outside, as the classes
// live in an unnamed namespace.
TzbSqlDicTable* zbNewSqlDicTableMeta(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableMeta>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableNull(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableNull>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableSchemas(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableSchemas>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableCollations(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableCollations>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableCodePages(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableCodePages>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicServerSettings(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicServerSettings>(aOwner, aDataBase);
}
