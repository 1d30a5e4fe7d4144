#include "host/zbuiTerminalScreen.h"


#include <algorithm>
#include <cctype>

// Last, and without its OK: the model's modal results use that name.
#include <curses.h>
#undef OK

namespace {

// Colour pairs: 1 green, 2 red, 3 orange.
constexpr short kPairActive = 1;
constexpr short kPairInactive = 2;
constexpr short kPairSavedActiveFailed = 3;

bool IsFocusable(const TzbUiControl& aControl) {
  if (!aControl.IsVisible() || !aControl.IsEnabled()) return false;
  switch (aControl.Kind()) {
    case TzbUiControlKind::Label:
    case TzbUiControlKind::Panel:
      return false;
    case TzbUiControlKind::ListView:
      return !aControl.Items().empty();
    default:
      return true;
  }
}

std::string Join(const std::vector<std::string>& aCells, const std::string& aFirst, size_t aFirstWidth) {
  std::string line = aFirst;
  if (line.size() < aFirstWidth) line.append(aFirstWidth - line.size(), ' ');
  for (const std::string& cell : aCells) line += "  " + cell;
  return line;
}

}  // namespace

std::string zbStripAccelerator(const std::string& aCaption) {
  std::string text;
  for (size_t i = 0; i < aCaption.size(); ++i) {
    if (aCaption[i] == '&') {
      if (i + 1 < aCaption.size() && aCaption[i + 1] == '&') {
        text += '&';
        ++i;
      }
      continue;
    }
    text += aCaption[i];
  }
  return text;
}

char zbAcceleratorKey(const std::string& aCaption) {
  for (size_t i = 0; i + 1 < aCaption.size(); ++i) {
    if (aCaption[i] != '&') continue;
    if (aCaption[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<char>(std::tolower(static_cast<unsigned char>(aCaption[i + 1])));
  }
  return 0;
}

std::vector<std::string> zbWrapText(const std::string& aText, int aWidth) {
  std::vector<std::string> lines;
  const size_t width = static_cast<size_t>(std::max(aWidth, 1));
  std::string line;
  auto flush = [&] {
    while (line.size() > width) {
      size_t cut = line.rfind(' ', width);
      const bool atBlank = cut != std::string::npos && cut != 0;
      if (!atBlank) cut = width;
      lines.push_back(line.substr(0, cut));
      line.erase(0, atBlank ? cut + 1 : cut);
    }
    lines.push_back(line);
    line.clear();
  };
  for (size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n') ++i;
      flush();
    } else {
      line += c;
    }
  }
  flush();
  return lines;
}

// --- TzbTerminalScreen ------------------------------------------------------------

TzbTerminalScreen::TzbTerminalScreen() {
  // newterm, not initscr: a terminal that cannot be set up is reported
  // here instead of ending the process.
  fScreen = newterm(nullptr, stdout, stdin);
  if (!fScreen) return;
  set_term(fScreen);
  fActive = true;
  set_escdelay(25);
  // cbreak, not raw: Ctrl-C still raises SIGINT, which ends the window.
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  curs_set(0);
  if (has_colors()) {
    start_color();
    use_default_colors();
    fColours = true;
    f256 = COLORS >= 256;
    init_pair(kPairActive, f256 ? 28 : COLOR_GREEN, -1);
    init_pair(kPairInactive, f256 ? 196 : COLOR_RED, -1);
    init_pair(kPairSavedActiveFailed, f256 ? 209 : COLOR_YELLOW, -1);
  }
}

TzbTerminalScreen::~TzbTerminalScreen() {
  if (!fActive) return;
  endwin();
  delscreen(fScreen);
}

int TzbTerminalScreen::Rows() const { return fActive ? LINES : 0; }
int TzbTerminalScreen::Columns() const { return fActive ? COLS : 0; }

int TzbTerminalScreen::ReadKey(uint32_t aTimeoutMs) {
  if (!fActive) return -1;
  timeout(static_cast<int>(std::min<uint32_t>(aTimeoutMs, 1000)));
  const int key = getch();
  return key == ERR ? -1 : key;
}

void TzbTerminalScreen::Clear() {
  if (fActive) erase();
}

void TzbTerminalScreen::Refresh() {
  if (fActive) refresh();
}

void TzbTerminalScreen::Beep() {
  if (fActive) beep();
}

void TzbTerminalScreen::Print(int aRow, int aColumn, const std::string& aText, int aWidth, unsigned aAttributes) {
  if (!fActive || aRow < 0 || aRow >= LINES || aColumn < 0 || aColumn >= COLS || aWidth <= 0) return;
  const int width = std::min(aWidth, COLS - aColumn);
  std::string text = aText.substr(0, static_cast<size_t>(width));
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  attron(aAttributes);
  mvaddnstr(aRow, aColumn, text.c_str(), width);
  attroff(aAttributes);
}

void TzbTerminalScreen::FillLine(int aRow, int aColumn, int aWidth, unsigned aAttributes) {
  if (aWidth > 0) Print(aRow, aColumn, std::string(static_cast<size_t>(aWidth), ' '), aWidth, aAttributes);
}

void TzbTerminalScreen::Box(const TzbTerminalRect& aRect, const std::string& aTitle) {
  if (!fActive || aRect.Height < 2 || aRect.Width < 2) return;
  for (int row = aRect.Top; row < aRect.Top + aRect.Height; ++row) FillLine(row, aRect.Left, aRect.Width);
  // Plain characters: every terminal (and every capture of one) shows them.
  const std::string edge = "+" + std::string(static_cast<size_t>(aRect.Width - 2), '-') + "+";
  Print(aRect.Top, aRect.Left, edge, aRect.Width);
  Print(aRect.Top + aRect.Height - 1, aRect.Left, edge, aRect.Width);
  for (int row = aRect.Top + 1; row < aRect.Top + aRect.Height - 1; ++row) {
    Print(row, aRect.Left, "|", 1);
    Print(row, aRect.Left + aRect.Width - 1, "|", 1);
  }
  if (!aTitle.empty()) Print(aRect.Top, aRect.Left + 2, " " + aTitle + " ", aRect.Width - 4, A_BOLD);
}

int TzbTerminalScreen::ColourPair(const TzbRGB& aColour) const {
  if (aColour == zbTreeActiveColour) return kPairActive;
  if (aColour == zbTreeInactiveColour) return kPairInactive;
  if (aColour == zbTreeSavedActiveFailedColour) return kPairSavedActiveFailed;
  return 0;
}

unsigned TzbTerminalScreen::NodeAttributes(const TzbTreeNodeStyle& aStyle) const {
  unsigned attributes = 0;
  if (aStyle.Coloured && fColours) attributes |= static_cast<unsigned>(COLOR_PAIR(ColourPair(aStyle.Colour)));
  if (aStyle.Bold) attributes |= A_BOLD;
  if (aStyle.Highlighted) attributes |= A_REVERSE;
  return attributes;
}

unsigned TzbTerminalScreen::DimAttribute() const { return A_DIM; }

// --- TzbTerminalFormView ----------------------------------------------------------

std::vector<TzbUiControl*> TzbTerminalFormView::Focusable() const {
  std::vector<TzbUiControl*> controls;
  for (TzbUiControl* control : fForm.Controls())
    if (IsFocusable(*control)) controls.push_back(control);
  return controls;
}

TzbUiControl* TzbTerminalFormView::Focused() {
  const auto controls = Focusable();
  if (std::find(controls.begin(), controls.end(), fFocused) == controls.end())
    fFocused = controls.empty() ? nullptr : controls.front();
  return fFocused;
}

void TzbTerminalFormView::FocusNext(int aStep) {
  const auto controls = Focusable();
  if (controls.empty()) {
    fFocused = nullptr;
    return;
  }
  auto it = std::find(controls.begin(), controls.end(), fFocused);
  int index = it == controls.end() ? 0 : static_cast<int>(it - controls.begin()) + aStep;
  const int count = static_cast<int>(controls.size());
  index = ((index % count) + count) % count;
  fFocused = controls[static_cast<size_t>(index)];
}

std::vector<std::string> TzbTerminalFormView::ControlLines(const TzbUiControl& aControl, int aWidth) const {
  const std::string caption = zbStripAccelerator(aControl.Caption());
  std::vector<std::string> lines;
  switch (aControl.Kind()) {
    case TzbUiControlKind::Label: {
      const std::string text = caption.empty() ? aControl.Text() : caption;
      if (!text.empty()) lines = zbWrapText(text, aWidth);
      break;
    }
    case TzbUiControlKind::Panel:
      if (!caption.empty()) lines.push_back("[" + caption + "]");
      break;
    case TzbUiControlKind::Edit:
      lines.push_back((caption.empty() ? std::string() : caption + " ") + "[" + aControl.DisplayText() + "]");
      break;
    case TzbUiControlKind::Memo:
      if (!caption.empty()) lines.push_back(caption);
      for (const std::string& line : zbWrapText(aControl.Text(), aWidth - 2)) lines.push_back("| " + line);
      break;
    case TzbUiControlKind::Button:
      lines.push_back("< " + caption + " >");
      break;
    case TzbUiControlKind::CheckBox:
      lines.push_back(std::string(aControl.Checked() ? "[x] " : "[ ] ") + caption);
      break;
    case TzbUiControlKind::CheckList:
      if (!caption.empty()) lines.push_back(caption);
      for (size_t i = 0; i < aControl.Items().size(); ++i) {
        const bool checked = i < aControl.ItemChecks().size() && aControl.ItemChecks()[i];
        const bool current = static_cast<int32_t>(i) == aControl.ItemIndex();
        lines.push_back(std::string(current ? ">" : " ") + (checked ? "[x] " : "[ ] ") + aControl.Items()[i]);
      }
      break;
    case TzbUiControlKind::ComboBox:
      lines.push_back((caption.empty() ? std::string() : caption + " ") + "< " + aControl.Text() + " >");
      break;
    case TzbUiControlKind::ListBox:
      if (!caption.empty()) lines.push_back(caption);
      for (size_t i = 0; i < aControl.Items().size(); ++i)
        lines.push_back(std::string(static_cast<int32_t>(i) == aControl.ItemIndex() ? "> " : "  ") +
                        aControl.Items()[i]);
      break;
    case TzbUiControlKind::ListView: {
      size_t first = 0;
      for (const std::string& item : aControl.Items()) first = std::max(first, item.size());
      first = std::min<size_t>(first, static_cast<size_t>(std::max(aWidth / 2, 8)));
      for (size_t i = 0; i < aControl.Items().size(); ++i) {
        const std::vector<std::string> empty;
        const auto& cells = i < aControl.SubItems().size() ? aControl.SubItems()[i] : empty;
        lines.push_back(std::string(static_cast<int32_t>(i) == aControl.ItemIndex() ? "> " : "  ") +
                        Join(cells, aControl.Items()[i], first));
      }
      break;
    }
  }
  return lines;
}

int TzbTerminalFormView::LineCount(int aWidth) const {
  size_t count = 0;
  for (const TzbUiControl* control : fForm.Controls())
    if (control->IsVisible()) count += ControlLines(*control, aWidth).size();
  return static_cast<int>(count);
}

void TzbTerminalFormView::Draw(TzbTerminalScreen& aScreen, const TzbTerminalRect& aRect, bool aFocused) {
  TzbUiControl* focused = Focused();
  struct TLine {
    std::string Text;
    unsigned Attributes;
    bool Focus;
  };
  std::vector<TLine> lines;
  for (TzbUiControl* control : fForm.Controls()) {
    if (!control->IsVisible()) continue;
    unsigned attributes = control->IsEnabled() ? 0 : aScreen.DimAttribute();
    if (control->Kind() == TzbUiControlKind::Label && control->Name() == "lblCaption") attributes |= A_BOLD;
    const bool focus = aFocused && control == focused;
    for (const std::string& text : ControlLines(*control, aRect.Width))
      lines.push_back({text, attributes | (focus ? static_cast<unsigned>(A_REVERSE) : 0u), focus});
  }
  // Keep the focused control in view.
  int focusLine = -1;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].Focus) {
      focusLine = static_cast<int>(i);
      break;
    }
  if (focusLine >= 0) {
    if (focusLine < fScroll) fScroll = focusLine;
    if (focusLine >= fScroll + aRect.Height) fScroll = focusLine - aRect.Height + 1;
  }
  fScroll = std::clamp(fScroll, 0, std::max(0, static_cast<int>(lines.size()) - aRect.Height));
  for (int row = 0; row < aRect.Height; ++row) {
    const size_t index = static_cast<size_t>(fScroll + row);
    if (index >= lines.size()) break;
    aScreen.Print(aRect.Top + row, aRect.Left, lines[index].Text, aRect.Width, lines[index].Attributes);
  }
}

bool TzbTerminalFormView::HandleKey(int aKey) {
  switch (aKey) {
    case KEY_UP:
    case KEY_BTAB:
      FocusNext(-1);
      return true;
    case KEY_DOWN:
    case '\t':
      FocusNext(1);
      return true;
    default:
      break;
  }
  TzbUiControl* control = Focused();
  if (!control) return false;
  const bool enter = aKey == '\r' || aKey == '\n' || aKey == KEY_ENTER;
  switch (control->Kind()) {
    case TzbUiControlKind::Edit:
    case TzbUiControlKind::Memo:
      if (enter) {
        FocusNext(1);
        return true;
      }
      if (aKey == KEY_BACKSPACE || aKey == 127 || aKey == 8) {
        std::string text = control->Text();
        if (!text.empty()) text.pop_back();
        control->EditText(text);
        return true;
      }
      if (aKey >= 32 && aKey < 127) {
        control->EditText(control->Text() + static_cast<char>(aKey));
        return true;
      }
      return false;
    case TzbUiControlKind::Button:
    case TzbUiControlKind::CheckBox:
      if (enter || aKey == ' ') {
        control->Click();
        return true;
      }
      return false;
    case TzbUiControlKind::CheckList:
      if (aKey == KEY_LEFT || aKey == KEY_RIGHT) {
        const int32_t count = static_cast<int32_t>(control->Items().size());
        if (count == 0) return true;
        const int32_t step = aKey == KEY_LEFT ? -1 : 1;
        control->SetItemIndex(std::clamp(control->ItemIndex() + step, 0, count - 1));
        return true;
      }
      if (enter || aKey == ' ') {
        control->ToggleItemCheck(std::max(control->ItemIndex(), 0));
        return true;
      }
      return false;
    case TzbUiControlKind::ComboBox:
    case TzbUiControlKind::ListBox:
    case TzbUiControlKind::ListView:
      if (aKey == KEY_LEFT || aKey == KEY_RIGHT) {
        const int32_t count = static_cast<int32_t>(control->Items().size());
        if (count == 0) return true;
        const int32_t step = aKey == KEY_LEFT ? -1 : 1;
        control->Select(std::clamp(control->ItemIndex() + step, 0, count - 1));
        return true;
      }
      if (enter) {
        control->Click();
        return true;
      }
      return false;
    default:
      return false;
  }
}
