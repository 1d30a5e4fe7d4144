#pragma once
// The engine's aliases: names under which clients open a database folder.
// TzbBaseAliasHandler declares the operations and keeps the aliases with the
// engine's settings (the setting "Aliases" and the settings stream);
// TzbSimpleAliasHandler keeps them in memory, sorted by name without regard
// to case.
//
// A path is kept as given: it may be empty or name an in-memory folder
// ("#..."), and it is not expanded. Only Add and Modify with aEnforce touch
// the disk, to create the folder.
//
// Threads: sessions of many client threads call a handler at once. Every
// operation runs under the component's own lock (re-entrant, so one
// operation may call another); GetList hands out copies, so the caller
// works without the lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllComponent.h"

class TzbAliasDescriptor;
class TzbFastStringList;

class TzbBaseAliasHandler : public TzbComponent {
  ZB_CLASS(TzbBaseAliasHandler, TzbComponent)

 public:
  using TzbAliasList = std::vector<std::unique_ptr<TzbAliasDescriptor>>;

  explicit TzbBaseAliasHandler(TComponent* aOwner);
  ~TzbBaseAliasHandler() override;

  // "Aliases": "<name>=<path>;" for every alias, in list order. Loading
  // replaces every alias; a folder on disk that does not exist is still
  // added, with a warning in the store's error text.
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  // After the inherited part: version 1, then a list of name and path
  // strings, the last alias first. Loading empties the handler before it
  // checks the version (15498 for another one).
  void LoadSettingsFromStream(TzbReader& aReader) override;
  void SaveSettingsToStream(TzbWriter& aWriter) override;

  // Each answers 0 or an error code and raises nothing.
  virtual void Clear() = 0;
  // 10009 when the name is taken (ignoring case); with aEnforce the folder
  // is created with its parents first (9219 when that fails).
  virtual uint32_t Add(const std::string& aAlias, const std::string& aPath, bool aEnforce) = 0;
  // 10014 for an unknown alias.
  virtual uint32_t Delete(const std::string& aAlias) = 0;
  // An empty aNewPath keeps the path; a non-empty aNewName that differs
  // (case-sensitively) renames the alias through Delete and Add. 10014 for
  // an unknown alias, 9219 when aEnforce cannot create the folder.
  virtual uint32_t Modify(const std::string& aAlias, const std::string& aNewName, const std::string& aNewPath,
                          bool aEnforce) = 0;
  // Appends one descriptor per alias, in list order.
  virtual uint32_t GetList(TzbAliasList& aList) = 0;
  // 10014 for an unknown alias, aPath then unchanged.
  virtual uint32_t GetPath(const std::string& aAlias, std::string& aPath) = 0;
  bool IsAlias(const std::string& aAlias);

 protected:
  // Creates aPath with every missing parent; 0 or 9219. An empty path or
  // an in-memory folder ("#...") needs nothing. A spelling that
  // matches several folders differing only in case is refused (9219 naming
  // them), so the alias cannot point at a folder chosen at random.
  static uint32_t ForceFolder(const std::string& aPath);
};

class TzbSimpleAliasHandler : public TzbBaseAliasHandler {
  ZB_CLASS(TzbSimpleAliasHandler, TzbBaseAliasHandler)

 public:
  explicit TzbSimpleAliasHandler(TComponent* aOwner);
  ~TzbSimpleAliasHandler() override;

  void Clear() override;
  uint32_t Add(const std::string& aAlias, const std::string& aPath, bool aEnforce) override;
  uint32_t Delete(const std::string& aAlias) override;
  uint32_t Modify(const std::string& aAlias, const std::string& aNewName, const std::string& aNewPath,
                  bool aEnforce) override;
  uint32_t GetList(TzbAliasList& aList) override;
  uint32_t GetPath(const std::string& aAlias, std::string& aPath) override;

 private:
  // Alias name (ignoring case, duplicates refused) to its TzbAliasItem,
  // owned. Guarded by the component's lock.
  std::unique_ptr<TzbFastStringList> sahList;
};

// One alias of the simple handler.
class TzbAliasItem : public TzbObject {
  ZB_CLASS(TzbAliasItem, TzbObject)

 public:
  explicit TzbAliasItem(std::string aPath) : Path(std::move(aPath)) {}

  std::string Path;
};
