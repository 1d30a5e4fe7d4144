#pragma once
// The administration window without a screen: every form, page and dialog is
// a model made of these controls. Tests drive them directly; the terminal UI
// draws them and turns key presses into the same calls, so both see one
// behaviour. A control fires its events only from the user-side calls
// (Click, EditText, ToggleCheck, Select); the Set... accessors are what a
// form uses to load values and fire nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TzbUiForm;

using TzbUiEvent = std::function<void()>;

enum class TzbUiControlKind : uint8_t {
  Label,
  Edit,       // one line of text; Masked shows asterisks
  Button,
  CheckBox,
  CheckList,  // items, each with its own check
  ComboBox,   // items and the chosen one (ItemIndex); Text is the chosen text
  ListBox,
  ListView,   // rows of cells (Items are the first column)
  Panel,      // groups controls; disabling it disables what it holds
  Memo,
};

class TzbUiControl {
 public:
  TzbUiControl(TzbUiForm* aForm, TzbUiControlKind aKind, std::string aName,
               TzbUiControl* aParentPanel = nullptr);
  TzbUiControl(const TzbUiControl&) = delete;
  TzbUiControl& operator=(const TzbUiControl&) = delete;
  virtual ~TzbUiControl() = default;

  TzbUiControlKind Kind() const noexcept { return fKind; }
  const std::string& Name() const noexcept { return fName; }
  TzbUiControl* ParentPanel() const noexcept { return fParentPanel; }

  const std::string& Caption() const noexcept { return fCaption; }
  void SetCaption(std::string aValue) { fCaption = std::move(aValue); }
  const std::string& Text() const noexcept { return fText; }
  void SetText(std::string aValue) { fText = std::move(aValue); }
  bool Checked() const noexcept { return fChecked; }
  void SetChecked(bool aValue) noexcept { fChecked = aValue; }
  // Its own flag; IsEnabled also asks the panels that hold it.
  bool Enabled() const noexcept { return fEnabled; }
  void SetEnabled(bool aValue) noexcept { fEnabled = aValue; }
  bool IsEnabled() const noexcept;
  bool Visible() const noexcept { return fVisible; }
  void SetVisible(bool aValue) noexcept { fVisible = aValue; }
  bool IsVisible() const noexcept;
  bool Masked() const noexcept { return fMasked; }
  void SetMasked(bool aValue) noexcept { fMasked = aValue; }
  // What a screen shows of Text: asterisks for a masked edit.
  std::string DisplayText() const;

  std::vector<std::string>& Items() noexcept { return fItems; }
  const std::vector<std::string>& Items() const noexcept { return fItems; }
  // Per item: its check (CheckList) and its further cells (ListView).
  std::vector<bool>& ItemChecks() noexcept { return fItemChecks; }
  const std::vector<bool>& ItemChecks() const noexcept { return fItemChecks; }
  std::vector<std::vector<std::string>>& SubItems() noexcept { return fSubItems; }
  const std::vector<std::vector<std::string>>& SubItems() const noexcept { return fSubItems; }
  int32_t ItemIndex() const noexcept { return fItemIndex; }
  void SetItemIndex(int32_t aValue) noexcept { fItemIndex = aValue; }
  void ClearItems();
  void AddItem(std::string aText, bool aChecked = false, std::vector<std::string> aCells = {});
  // The chosen item's text, empty when none.
  std::string SelectedText() const;

  TzbUiEvent OnClick;
  TzbUiEvent OnChange;

  // The user's side. Each does nothing and answers false while the control
  // is disabled or hidden, as a screen would not let it be reached.
  bool Click();
  bool EditText(std::string aValue);
  bool ToggleCheck();
  bool ToggleItemCheck(int32_t aIndex);
  bool Select(int32_t aIndex);

 private:
  bool Reachable() const noexcept { return IsEnabled() && IsVisible(); }

  TzbUiForm* fForm;
  TzbUiControlKind fKind;
  std::string fName;
  TzbUiControl* fParentPanel;
  std::string fCaption;
  std::string fText;
  bool fChecked = false;
  bool fEnabled = true;
  bool fVisible = true;
  bool fMasked = false;
  std::vector<std::string> fItems;
  std::vector<bool> fItemChecks;
  std::vector<std::vector<std::string>> fSubItems;
  int32_t fItemIndex = -1;
};

// Modal results, in the order a message dialog answers its buttons.
enum class TzbModalResult : uint8_t { None, OK, Cancel, Abort, Retry, Ignore, Yes, No };

// A form, page or dialog: its caption, its controls in the order a screen
// shows them, and the result of a modal run.
class TzbUiForm {
 public:
  explicit TzbUiForm(std::string aClassName) : fClassName(std::move(aClassName)) {}
  TzbUiForm(const TzbUiForm&) = delete;
  TzbUiForm& operator=(const TzbUiForm&) = delete;
  virtual ~TzbUiForm() = default;

  const std::string& FormClassName() const noexcept { return fClassName; }
  const std::string& Caption() const noexcept { return fCaption; }
  void SetCaption(std::string aValue) { fCaption = std::move(aValue); }
  bool Visible() const noexcept { return fVisible; }
  void SetVisible(bool aValue) noexcept { fVisible = aValue; }
  bool Enabled() const noexcept { return fEnabled; }
  void SetEnabled(bool aValue) noexcept { fEnabled = aValue; }

  TzbModalResult ModalResult() const noexcept { return fModalResult; }
  // Setting a result other than None ends a modal run.
  void SetModalResult(TzbModalResult aValue) noexcept { fModalResult = aValue; }

  const std::vector<TzbUiControl*>& Controls() const noexcept { return fControls; }
  // nil when the form has no control of that name.
  TzbUiControl* FindControl(const std::string& aName) const;

  // What happens when a screen shows the form and when it closes; both run
  // from the dialog service and the window, never from tests of the model
  // directly unless they mean to.
  virtual void FormShow() {}
  virtual void FormClose() {}
  // A key pressed while the form has the focus (forms that close on any key).
  virtual void KeyPress(char) {}
  // The result of a run with nobody to answer: the default button's (a
  // dialog without one ends with None).
  virtual TzbModalResult DefaultResult() const { return TzbModalResult::None; }

 private:
  friend class TzbUiControl;
  std::string fClassName;
  std::string fCaption;
  bool fVisible = false;
  bool fEnabled = true;
  TzbModalResult fModalResult = TzbModalResult::None;
  std::vector<TzbUiControl*> fControls;
};
