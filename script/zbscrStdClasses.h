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

#include <functional>
#include <memory>
#include <vector>

#include "platform/zbStringList.h"
#include "script/zbscrBinding.h"

// A list of objects. TObjectList frees its objects when they are deleted or
// removed, and when it is cleared or freed, while OwnsObjects is set (the
// default); one a script made tells the script's executor of every object it
// frees, so that the script's references to them are refused afterwards.
class TList : public TObject {
 public:
  TList() = default;
  ~TList() override = default;
  int Count() const noexcept { return static_cast<int>(fItems.size()); }
  TObject* Items(int aIndex) const;
  void SetItems(int aIndex, TObject* aItem);
  int Add(TObject* aItem);
  // The first index of aItem, -1 when it is not in the list.
  int IndexOf(const TObject* aItem) const noexcept;
  virtual void Delete(int aIndex);
  // Deletes the first aItem; its former index, -1 when it was not there.
  int Remove(TObject* aItem);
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
  void Delete(int aIndex) override;
  void Clear() override;
  // The executor of the script that made the list.
  void SetScriptLink(std::shared_ptr<TzbScriptExecLink> aLink) { fLink = std::move(aLink); }

 private:
  void FreeItem(TObject* aItem) noexcept;

  bool fOwnsObjects;
  std::shared_ptr<TzbScriptExecLink> fLink;
};

// A string list that scripts edit in place of a component's own list (the
// component owns it): every change a script makes through the list's
// members reaches the component through Changed, as the native property's
// change notification does; changes inside BeginUpdate and EndUpdate once
// the bracket closes. Freed with its component, it tells the executor of
// the script it was handed to.
class TzbScriptOwnedStrings : public TStringList {
 public:
  ~TzbScriptOwnedStrings() override;
  // Scripts see the list class of the property.
  std::string ClassName() const override { return "TStringList"; }
  std::function<void(const TStringList&)> Changed;
  void SetScriptLink(std::shared_ptr<TzbScriptExecLink> aLink) { fLink = std::move(aLink); }

 private:
  std::shared_ptr<TzbScriptExecLink> fLink;
};

// Runs aList's Changed when it is an owned list outside an update bracket;
// every member of the standard units that changes a list calls it.
void zbScriptStringsChanged(TStringList* aList);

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
