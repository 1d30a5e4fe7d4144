#include "host/zbuiTerminalDialogService.h"


#include <algorithm>
#include <vector>

#include "foundation/zbllThread.h"
#include "host/zbpvLoginFrm.h"
#include "host/zbuiTerminalScreen.h"

// Last, and without its OK: the model's modal results use that name.
#include <curses.h>
#undef OK

namespace {

constexpr const char* kButtonCaptions[11] = {"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore",
                                             "All", "No to All", "Yes to All", "Help"};

const char* TypeTitle(TzbMsgDlgType aType) {
  switch (aType) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirm";
    default: return "ZorbeDB";
  }
}

bool TerminalDialogServiceIsEnter(int aKey) { return aKey == '\r' || aKey == '\n' || aKey == KEY_ENTER; }

// A box of aHeight lines of content and up to aWidth columns, centred.
TzbTerminalRect Centred(const TzbTerminalScreen& aScreen, int aHeight, int aWidth) {
  TzbTerminalRect rect;
  rect.Width = std::min(aWidth + 4, std::max(aScreen.Columns(), 10));
  rect.Height = std::min(aHeight + 2, std::max(aScreen.Rows(), 3));
  rect.Top = std::max(0, (aScreen.Rows() - rect.Height) / 2);
  rect.Left = std::max(0, (aScreen.Columns() - rect.Width) / 2);
  return rect;
}

}  // namespace

int TzbTerminalDialogService::WaitKey() {
  while (!IsInterrupted()) {
    const int key = fScreen.ReadKey(100);
    // A client transport may need the main thread while a box is open.
    zbCheckSynchronize(0);
    if (key == KEY_RESIZE) return key;
    if (key >= 0) {
      if (OnInput) OnInput();
      return key;
    }
  }
  return -1;
}

int32_t TzbTerminalDialogService::MessageDialog(const std::string& aText, TzbMsgDlgType aType, uint32_t aButtons) {
  std::vector<int32_t> buttons;
  for (int32_t index = 0; index <= 10; ++index)
    if (aButtons & (1u << index)) buttons.push_back(index);
  if (buttons.empty()) buttons.push_back(2);  // a box always has a way out
  const int32_t preferred = TzbHeadlessDialogService::DefaultAnswer(aButtons);
  size_t chosen = 0;
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i] == preferred) chosen = i;

  for (;;) {
    const int width = std::clamp(fScreen.Columns() - 8, 20, 72);
    const std::vector<std::string> lines = zbWrapText(aText, width);
    if (DrawBackground) DrawBackground();
    const TzbTerminalRect rect = Centred(fScreen, static_cast<int>(lines.size()) + 2, width);
    fScreen.Box(rect, TypeTitle(aType));
    for (size_t i = 0; i < lines.size() && static_cast<int>(i) < rect.Height - 4; ++i)
      fScreen.Print(rect.Top + 1 + static_cast<int>(i), rect.Left + 2, lines[i], rect.Width - 4);
    int column = rect.Left + 2;
    for (size_t i = 0; i < buttons.size(); ++i) {
      const std::string caption = std::string("< ") + kButtonCaptions[buttons[i]] + " >";
      fScreen.Print(rect.Top + rect.Height - 2, column, caption, rect.Left + rect.Width - 2 - column,
                    i == chosen ? static_cast<unsigned>(A_REVERSE) : 0u);
      column += static_cast<int>(caption.size()) + 1;
    }
    fScreen.Refresh();

    const int key = WaitKey();
    if (key < 0 || key == 27) return zbMsgDlgClosed;
    if (TerminalDialogServiceIsEnter(key) || key == ' ') return buttons[chosen];
    if (key == KEY_LEFT || key == KEY_BTAB) chosen = (chosen + buttons.size() - 1) % buttons.size();
    if (key == KEY_RIGHT || key == '\t') chosen = (chosen + 1) % buttons.size();
    // Yes and No also answer by their letters.
    for (int32_t index : buttons) {
      if ((key == 'y' || key == 'Y') && index == 0) return 0;
      if ((key == 'n' || key == 'N') && index == 1) return 1;
    }
  }
}

TzbModalResult TzbTerminalDialogService::ShowModal(TzbUiForm& aForm) {
  aForm.SetModalResult(TzbModalResult::None);
  aForm.SetVisible(true);
  aForm.FormShow();
  TzbTerminalFormView view(aForm);
  auto* login = dynamic_cast<TfrmLogin*>(&aForm);
  uint32_t beeps = login ? login->Beeps() : 0;
  TzbUiControl* wanted = nullptr;
  auto followLogin = [&] {
    if (!login) return;
    // The dialog names the field it wants filled (and beeps when OK found
    // one empty); the focus goes there once each time it says so.
    const bool beeped = login->Beeps() != beeps;
    if (beeped) fScreen.Beep();
    beeps = login->Beeps();
    if (login->ActiveControl == wanted && !beeped) return;
    wanted = login->ActiveControl;
    for (TzbUiControl* first = view.Focused(); wanted && view.Focused() != wanted;) {
      view.FocusNext(1);
      if (view.Focused() == first) break;
    }
  };
  followLogin();

  while (aForm.ModalResult() == TzbModalResult::None) {
    if (DrawBackground) DrawBackground();
    const int width = std::clamp(fScreen.Columns() - 8, 24, 76);
    const int height = std::clamp(view.LineCount(width), 3, std::max(fScreen.Rows() - 4, 3));
    const TzbTerminalRect rect = Centred(fScreen, height, width);
    fScreen.Box(rect, aForm.Caption());
    view.Draw(fScreen, {rect.Top + 1, rect.Left + 2, rect.Height - 2, rect.Width - 4}, true);
    fScreen.Refresh();

    const int key = WaitKey();
    if (key < 0) break;
    if (key == KEY_RESIZE) continue;
    if (key == 27) {
      aForm.KeyPress(27);
      // A form that does not answer Escape is closed without a result.
      break;
    }
    const bool edit = view.Focused() && (view.Focused()->Kind() == TzbUiControlKind::Edit ||
                                         view.Focused()->Kind() == TzbUiControlKind::Memo);
    // Enter in a field of the log-on dialog submits it, as its OK does; OK
    // itself moves the focus to a field still empty.
    if (login && TerminalDialogServiceIsEnter(key) && view.Focused() && view.Focused()->Kind() == TzbUiControlKind::Edit) {
      login->btnOK.Click();
      followLogin();
      continue;
    }
    if (!view.HandleKey(key) && !edit && key > 0 && key < 256) aForm.KeyPress(static_cast<char>(key));
    followLogin();
  }
  aForm.FormClose();
  aForm.SetVisible(false);
  return aForm.ModalResult();
}

bool TzbTerminalDialogService::PromptPath(const std::string& aTitle, std::string& aPath) {
  std::string text = aPath;
  for (;;) {
    const int width = std::clamp(fScreen.Columns() - 8, 20, 76);
    if (DrawBackground) DrawBackground();
    const TzbTerminalRect rect = Centred(fScreen, 3, width);
    fScreen.Box(rect, aTitle);
    const int field = rect.Width - 4;
    const std::string shown =
        text.size() + 1 > static_cast<size_t>(field) ? text.substr(text.size() + 1 - static_cast<size_t>(field)) : text;
    fScreen.Print(rect.Top + 1, rect.Left + 2, shown + "_", field, A_REVERSE);
    fScreen.Print(rect.Top + 2, rect.Left + 2, "Enter: accept   Esc: cancel", field);
    fScreen.Refresh();

    const int key = WaitKey();
    if (key < 0 || key == 27) return false;
    if (TerminalDialogServiceIsEnter(key)) {
      aPath = text;
      return true;
    }
    if (key == KEY_BACKSPACE || key == 127 || key == 8) {
      if (!text.empty()) text.pop_back();
    } else if (key >= 32 && key < 127) {
      text += static_cast<char>(key);
    }
  }
}

void TzbTerminalDialogService::Notify(const std::string& aText) { MessageDialog(aText, mtInformation, mbOK); }
