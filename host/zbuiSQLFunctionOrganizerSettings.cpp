#include "host/zbuiSQLFunctionOrganizerSettings.h"

#include <algorithm>
#include <utility>

#include "dictionary/zbsdSqlFunctionServices.h"
#include "foundation/zbllComponent.h"
#include "host/zbpvPlatformImplementation.h"
#include "host/zbuiDialogService.h"
#include "platform/zbStringList.h"

namespace {

constexpr const char* cNetUnavailable =
    "Adding .NET libraries is not available: this server has no .NET runtime.";

// One memo section: the heading, its value indented by two blanks (each
// line of it), and an empty line before every section but the first.
void AddSection(std::string& aMemo, const std::string& aHeading, const std::string& aValue) {
  if (!aMemo.empty()) aMemo += "\n\n";
  aMemo += aHeading + "\n  ";
  for (char c : aValue) {
    if (c == '\r') continue;
    aMemo += c;
    if (c == '\n') aMemo += "  ";
  }
}

// Which resolvers' functions a filter item shows; false for "All".
bool FilterType(const std::string& aFilter, TzbSqlFunctionType& aType) {
  if (aFilter == TzbServerWideResolverHubSettings::cShowInternal)
    aType = zbsft_Internal;
  else if (aFilter == TzbServerWideResolverHubSettings::cShowNet)
    aType = zbsft_NET;
  else if (aFilter == TzbServerWideResolverHubSettings::cShowStored)
    aType = zbsft_Stored;
  else
    return false;
  return true;
}

}  // namespace

TzbServerWideResolverHubSettings::TzbServerWideResolverHubSettings()
    : TzbBaseSettingsForm("TzbServerWideResolverHubSettings") {
  paButton.SetVisible(false);
  tsLibraries.SetCaption("Libraries");
  tsFunctions.SetCaption("Functions");
  laKnownLibraries.SetCaption("Known Libraries");
  btnAdd.SetCaption("&Add");
  btnRemove.SetCaption("&Remove");
  laAvailableFunctions.SetCaption("Available Functions");
  laShow.SetCaption("Show");
  for (const char* item : {cShowAll, cShowInternal, cShowNet, cShowStored}) cbShow.AddItem(item);
  cbShow.SetItemIndex(0);
  cbShow.SetText(cShowAll);
  cbEnabled.SetCaption("Enabled");
  cbEnabled.SetEnabled(false);
  ListBox1.OnChange = [this] { ListBox1Click(); };
  ListBox1.OnClick = [this] { ListBox1Click(); };
  ListBox2.OnChange = [this] { ListBox2Click(); };
  ListBox2.OnClick = [this] { ListBox2Click(); };
  cbShow.OnChange = [this] { FillLists(); };
  cbEnabled.OnClick = [this] { cbEnabledClick(); };
  btnAdd.OnClick = [this] { btnAddClick(); };
  btnRemove.OnClick = [this] {
    try {
      btnRemoveClick();
    } catch (...) {
      zbShowCurrentException(this);
    }
  };
}

TzbAbstractServerWideResolverHub* TzbServerWideResolverHubSettings::Hub() const noexcept {
  return dynamic_cast<TzbAbstractServerWideResolverHub*>(bsfObject);
}

void TzbServerWideResolverHubSettings::RefreshControls() {
  TzbBaseSettingsForm::RefreshControls();
  FillLists();
}

void TzbServerWideResolverHubSettings::FillLists() {
  ListBox1.ClearItems();
  fFunctions.clear();
  ListBox2.ClearItems();
  fLibraries.clear();
  cbEnabled.SetEnabled(false);
  Memo1.SetText("");
  Memo2.SetText("");
  TzbAbstractServerWideResolverHub* hub = Hub();
  if (!hub) return;

  TzbSqlFunctionType type = zbsft_Internal;
  const bool filtered = FilterType(cbShow.Text(), type);
  std::vector<std::pair<std::string, TzbAbstractSqlFunction*>> functions;
  hub->IterateFunctions([&](TzbAbstractSqlFunction* aFunction) {
    TzbAbstractSqlFunctionResolver* resolver = aFunction->Resolver();
    if (filtered && (!resolver || resolver->FunctionType() != type)) return;
    functions.emplace_back(aFunction->FunctionName(), aFunction);
  });
  // The list is sorted by its text, without regard to case.
  std::stable_sort(functions.begin(), functions.end(),
                   [](const auto& a, const auto& b) { return zbCompareTextAscii(a.first, b.first) < 0; });
  for (auto& [name, function] : functions) {
    ListBox1.AddItem(name);
    fFunctions.push_back(function);
  }

  hub->IterateResolvers([&](TzbAbstractSqlFunctionResolver* aResolver) {
    if (!aResolver->ShowUI()) return;
    ListBox2.AddItem(aResolver->DisplayName());
    fLibraries.push_back(aResolver);
  });
}

template <class F>
bool TzbServerWideResolverHubSettings::WithFunction(int32_t aIndex, F&& aWork) {
  TzbAbstractServerWideResolverHub* hub = Hub();
  if (!hub || aIndex < 0 || static_cast<size_t>(aIndex) >= fFunctions.size()) return false;
  TzbAbstractSqlFunction* wanted = fFunctions[static_cast<size_t>(aIndex)];
  bool found = false;
  hub->IterateFunctions([&](TzbAbstractSqlFunction* aFunction) {
    if (found || aFunction != wanted) return;
    found = true;
    aWork(*aFunction);
  });
  return found;
}

TzbAbstractSqlFunctionResolver* TzbServerWideResolverHubSettings::SelectedLibrary() {
  TzbAbstractServerWideResolverHub* hub = Hub();
  const int32_t row = ListBox2.ItemIndex();
  if (!hub || row < 0 || static_cast<size_t>(row) >= fLibraries.size()) return nullptr;
  TzbAbstractSqlFunctionResolver* wanted = fLibraries[static_cast<size_t>(row)];
  bool found = false;
  hub->IterateResolvers([&](TzbAbstractSqlFunctionResolver* aResolver) { found = found || aResolver == wanted; });
  return found ? wanted : nullptr;
}

TzbRgbColor TzbServerWideResolverHubSettings::FunctionColor(int32_t aIndex) {
  TzbRgbColor color{0, 0, 0};
  WithFunction(aIndex, [&color](TzbAbstractSqlFunction& aFunction) {
    color = aFunction.Enabled() ? TfrmJournal::cGreen : TfrmJournal::cRed;
  });
  return color;
}

void TzbServerWideResolverHubSettings::ListBox1Click() {
  std::string memo;
  bool enabled = false;
  if (!WithFunction(ListBox1.ItemIndex(), [&](TzbAbstractSqlFunction& aFunction) {
        enabled = aFunction.Enabled();
        TzbAbstractSqlFunctionResolver* resolver = aFunction.Resolver();
        AddSection(memo, "Name:", aFunction.FunctionName());
        AddSection(memo, "Type:", resolver ? resolver->FunctionTypeStr() : std::string());
        AddSection(memo, "Storage:", resolver ? resolver->StorageInfo() : std::string());
        const std::pair<const char*, const std::string*> optional[] = {
            {"Implementation Details:", &aFunction.ImplementationDetail()},
            {"Description:", &aFunction.Description()},
            {"Syntax:", &aFunction.Syntax()},
            {"Example:", &aFunction.Example()},
        };
        for (const auto& [heading, value] : optional)
          if (!value->empty()) AddSection(memo, heading, *value);
      }))
    return;
  cbEnabled.SetVisible(true);
  cbEnabled.SetEnabled(true);
  cbEnabled.SetChecked(enabled);
  Memo1.SetText(memo);
}

void TzbServerWideResolverHubSettings::cbEnabledClick() {
  const bool enabled = cbEnabled.Checked();
  WithFunction(ListBox1.ItemIndex(), [enabled](TzbAbstractSqlFunction& aFunction) { aFunction.SetEnabled(enabled); });
}

void TzbServerWideResolverHubSettings::ListBox2Click() {
  TzbAbstractSqlFunctionResolver* library = SelectedLibrary();
  if (!library) return;
  std::string memo;
  AddSection(memo, "Storage Info:", library->StorageInfo());
  AddSection(memo, "SQL Name:", library->SqlName());
  memo += "\n\nImplements:";
  library->IterateFunctions([&memo](TzbAbstractSqlFunction* aFunction) { memo += "\n  " + aFunction->FunctionName(); });
  Memo2.SetText(memo);
}

// There is no .NET runtime to load an assembly into.
void TzbServerWideResolverHubSettings::btnAddClick() {
  zbDialogService().MessageDialog(cNetUnavailable, mtInformation, mbOK);
}

void TzbServerWideResolverHubSettings::btnRemoveClick() {
  if (ListBox2.ItemIndex() < 0) return;
  if (TzbAbstractSqlFunctionResolver* library = SelectedLibrary()) {
    if (library->CanRemove())
      library->RemoveFromHubs();
    else
      zbDialogService().MessageDialog("Can not remove that library", mtError, mbOK);
  }
  FillLists();
}

namespace {
const TzbUiPageRegistration<TzbServerWideResolverHubSettings> sResolverHubPage;
}  // namespace
