#pragma once
// The one statistics page: a two-column list ("Name", "Value") of the
// component's statistics captions and values. A refresh rewrites the values
// only while the component reports as many captions as there are rows;
// otherwise the list is rebuilt.

#include <cstdint>
#include <string>

#include "host/zbuiBaseSettingsForm.h"

class TStringList;

class TzbComponentStatistics : public TzbUiPage {
  ZB_CLASS(TzbComponentStatistics, TzbUiPage)

 public:
  TzbComponentStatistics();

  TzbComponent* zbObject() const noexcept override { return csObject; }
  // Keeps the component and rebuilds the list from its captions.
  void SetzbObject(TzbComponent* aValue) override;
  void Refresh();

  // Adds a row with aName and aValue as text: Extended with two decimals.
  virtual void AddStandardStat(const std::string& aName, const std::string& aValue);
  virtual void AddStandardStat(const std::string& aName, int32_t aValue);
  virtual void AddStandardStat(const std::string& aName, long double aValue);
  virtual void AddStandardStat(const std::string& aName, int64_t aValue);

  // The headings of the list's columns.
  static constexpr const char* kColumns[2] = {"Name", "Value"};

  TzbUiControl plHeader{this, TzbUiControlKind::Panel, "plHeader"};
  TzbUiControl lblCaption{this, TzbUiControlKind::Label, "lblCaption", &plHeader};
  TzbUiControl plClient{this, TzbUiControlKind::Panel, "plClient"};
  TzbUiControl plClientInner{this, TzbUiControlKind::Panel, "plClientInner", &plClient};
  // Items are the names; each row's cells are its csSubItems values.
  TzbUiControl lvStatistics{this, TzbUiControlKind::ListView, "lvStatistics", &plClientInner};
  TzbUiControl plBottom{this, TzbUiControlKind::Panel, "plBottom"};
  TzbUiControl lblVersion{this, TzbUiControlKind::Label, "lblVersion", &plBottom};

 protected:
  virtual std::string GetCaption();
  virtual void RefreshControls();

  // One row per caption, each value cell "0".
  void Rebuild(const TStringList& aCaptions);

  TzbComponent* csObject = nullptr;
  // Value cells per row.
  int32_t csSubItems = 1;
};
