#pragma once
// What scripts see of the dataset base classes of client/zbDB: TDataSet with
// its states, navigation, editing and fields, TField and its memo and
// variant kinds, the field and index definitions, parameters and data
// sources. It lies here, not beside the standard units of script/, because
// it binds client classes.
//
// The definition and parameter lists are members of their datasets, not
// objects of their own; a script reaches each through a small reference
// object the dataset owns (made on first use, freed with the dataset), so a
// list handed to a script never outlives its dataset. The dataset's fields
// are reached through Fields[i], FieldCount, FieldByName and FindField.

#include "script/zbscrBinding.h"

#include "client/zbDB.h"

extern const TzbBindingUnit kzbStdDataSetsUnit;

// The reference objects of a component's lists.
class TzbScriptFieldDefsRef : public TComponent {
  ZB_CLASS(TFieldDefs, TComponent)
 public:
  TzbScriptFieldDefsRef(TComponent* aOwner, TFieldDefs* aList) : TComponent(aOwner), List(aList) {}
  TFieldDefs* List;
};
class TzbScriptIndexDefsRef : public TComponent {
  ZB_CLASS(TIndexDefs, TComponent)
 public:
  TzbScriptIndexDefsRef(TComponent* aOwner, TIndexDefs* aList) : TComponent(aOwner), List(aList) {}
  TIndexDefs* List;
};
class TzbScriptParamsRef : public TComponent {
  ZB_CLASS(TParams, TComponent)
 public:
  TzbScriptParamsRef(TComponent* aOwner, TParams* aList) : TComponent(aOwner), List(aList) {}
  TParams* List;
};

// The reference object of aList, owned by aOwner; made on first use.
template <class TRef, class TList>
TRef* zbScriptListRef(TComponent* aOwner, TList* aList) {
  for (int i = 0; i < aOwner->ComponentCount(); ++i)
    if (auto* ref = dynamic_cast<TRef*>(aOwner->Components(i)); ref && ref->List == aList) return ref;
  return new TRef(aOwner, aList);
}

// Sets of the platform's bit masks (bit i is the enumeration's value i).
TzbScriptSet zbScriptMaskToSet(uint32_t aMask) noexcept;
uint32_t zbScriptSetToMask(const TzbScriptSet& aSet) noexcept;
