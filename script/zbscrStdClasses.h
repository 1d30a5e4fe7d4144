#pragma once
// The platform's standard bindings of the base classes (TObject, TPersistent,
// TComponent, Exception) and of the classes unit (string lists, lists,
// streams).
//
// The script tree has names the native tree lacks: TStrings is the script
// parent of TStringList and is registered for the native TStringList;
// TMemoryStream is registered for TzbMemoryStream. TList and TObjectList,
// which the server's classes take as parameters, are the small lists below.
// LoadFromFile and SaveToFile of TStrings are helpers here: they read and
// write the file as the server process, with its rights.

#include <vector>

#include "script/zbscrBinding.h"

// A list of objects. TObjectList frees its objects when cleared or freed
// while OwnsObjects is set (the default).
class TList : public TObject {
 public:
  TList() = default;
  ~TList() override = default;
  int Count() const noexcept { return static_cast<int>(fItems.size()); }
  TObject* Items(int aIndex) const;
  void SetItems(int aIndex, TObject* aItem);
  int Add(TObject* aItem);
  virtual void Clear();

 protected:
  std::vector<TObject*> fItems;
};

class TObjectList : public TList {
 public:
  explicit TObjectList(bool aOwnsObjects = true) : fOwnsObjects(aOwnsObjects) {}
  ~TObjectList() override;
  bool OwnsObjects() const noexcept { return fOwnsObjects; }
  void SetOwnsObjects(bool aValue) noexcept { fOwnsObjects = aValue; }
  void Clear() override;

 private:
  bool fOwnsObjects;
};

extern const TzbBindingUnit kzbStdBaseClassesUnit;
extern const TzbBindingUnit kzbStdClassesUnit;

// The four standard units, for a host's catalogue.
TzbBindingCatalogue zbScriptStdUnits() noexcept;

// Which binding units' declarations need each type a standard unit declares.
struct TzbStdTypeUse {
  const char* Type;
  const char* Units;
};
std::span<const TzbStdTypeUse> zbScriptStdTypeUses() noexcept;
