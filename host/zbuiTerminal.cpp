/*
 * Runs the server window on a text terminal, or without any screen when headless mode is asked for
 * or no usable terminal is found. Both ways build the same form and main loop, and differ in the
 * wait function they hand to the loop: the interactive one draws the screen and reads a key, the
 * headless one sleeps. Signals just set flags, which the wait functions and the open menu poll.
 * Scope objects swap in the dialog service, the operator echo and the signal handlers, and put the
 * previous ones back when the run ends.
 */
#include "host/zbuiTerminal.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllComponent.h"
#include "foundation/zbllEventLog.h"
#include "foundation/zbllThread.h"
#include "host/zbsrBaseServer.h"
#include "host/zbsrServerDataModule.h"
#include "host/zbsrServerSettings.h"
#include "host/zbuiDialogService.h"
#include "host/zbuiMainLoop.h"
#include "host/zbuiServerForm.h"
#include "host/zbuiTerminalDialogService.h"
#include "host/zbuiTerminalScreen.h"

// Last, and without its OK: the model's modal results use that name.
#include <curses.h>
#undef OK

namespace {

// The type is the one that a signal handler may write and normal code may read. The flags are
// polled, so a stop takes effect at the next check and not inside the handler.
volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gHangUp = 0;

void OnStopSignal(int aSignal) {
  // The hang-up flag is set before the stop flag, so code that sees the stop also sees why it
  // came.
  if (aSignal == SIGHUP) gHangUp = 1;
  gStopSignal = 1;
}

// SIGINT and SIGTERM end the window for as long as it runs; SIGHUP (the
// terminal went away) ends the session as the system's end of a session
// does, so that the settings are saved first. They are
// unblocked only once the handlers are in place: a signal that came while
// the process started (blocked by whoever started it) is then served, not
// lost and not fatal.
class TStopSignals {
 public:
  TStopSignals() {
    // Cleared before the handlers are installed, so a signal that ended an earlier run doesn't end
    // this one at once.
    gStopSignal = 0;
    gHangUp = 0;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &fOldInt);
    sigaction(SIGTERM, &action, &fOldTerm);
    sigaction(SIGHUP, &action, &fOldHup);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &set, &fOldMask);
  }
  ~TStopSignals() {
    // The old mask returns before the old handlers. A signal that was blocked before the run is
    // therefore blocked again by the time its old action is back in place.
    pthread_sigmask(SIG_SETMASK, &fOldMask, nullptr);
    sigaction(SIGINT, &fOldInt, nullptr);
    sigaction(SIGTERM, &fOldTerm, nullptr);
    sigaction(SIGHUP, &fOldHup, nullptr);
  }
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  static bool Raised() noexcept { return gStopSignal != 0; }
  // Ends aForm as the signal asks.
  static void Stop(TzbuiServerForm& aForm) {
    // Has to come before Terminate, so that the end-of-session work is done while the form is
    // still running.
    if (gHangUp) aForm.QueryEndSession();
    aForm.Terminate();
  }

 private:
  struct sigaction fOldInt {};
  struct sigaction fOldTerm {};
  struct sigaction fOldHup {};
  sigset_t fOldMask{};
};

// Puts the dialog service back when the run ends.
class TDialogServiceScope {
 public:
  // zbSetDialogService returns the service it replaces, which is kept here for the destructor.
  // Copying is deleted because two copies would both try to restore it.
  explicit TDialogServiceScope(std::shared_ptr<TzbDialogService> aService)
      : fPrevious(zbSetDialogService(std::move(aService))) {}
  ~TDialogServiceScope() { zbSetDialogService(std::move(fPrevious)); }
  TDialogServiceScope(const TDialogServiceScope&) = delete;
  TDialogServiceScope& operator=(const TDialogServiceScope&) = delete;

 private:
  std::shared_ptr<TzbDialogService> fPrevious;
};

// Enter can arrive as a carriage return, a line feed or the curses keypad code, depending on the
// terminal mode and the key.
bool IsEnter(int aKey) { return aKey == '\r' || aKey == '\n' || aKey == KEY_ENTER; }

// The window on the screen: what it draws and what its keys do.
class TMainScreen {
 public:
  TMainScreen(TzbTerminalScreen& aScreen, TzbuiServerForm& aForm) : fScreen(aScreen), fForm(aForm) {}

  void Draw();
  void HandleKey(int aKey);

 private:
  // A third of the screen, held between 20 and 40 columns: 80 columns give 26, 45 give 20 and 150
  // give 40.
  int TreeWidth() const { return std::clamp(fScreen.Columns() / 3, 20, 40); }
  void DrawTree(const TzbTerminalRect& aRect);
  void DrawPage(const TzbTerminalRect& aRect);
  void DrawLocked();
  // The node under the cursor, among the visible ones.
  TzbTreeNode* Cursor(const std::vector<TzbTreeNode*>& aVisible);
  void TreeKey(int aKey);
  void RunMenu(size_t aIndex);
  TzbTerminalFormView* PageView();

  TzbTerminalScreen& fScreen;
  TzbuiServerForm& fForm;
  TzbTreeNode* fCursor = nullptr;  // compared only, read once found visible
  int fTreeScroll = 0;
  bool fPageFocus = false;
  std::unique_ptr<TzbTerminalFormView> fPageView;
  TzbUiForm* fPageViewFor = nullptr;
};

TzbTerminalFormView* TMainScreen::PageView() {
  TzbUiForm* page = fForm.ModulePanel().CurrentPage();
  // The view is kept while the page stays the same, so what it remembers between keys isn't lost
  // at each redraw. A new page gets a new view, and no page drops the view. fPageViewFor is
  // compared as an address and not read through.
  if (page != fPageViewFor || (page && &fPageView->Form() != page)) {
    fPageView = page ? std::make_unique<TzbTerminalFormView>(*page) : nullptr;
    fPageViewFor = page;
  }
  return fPageView.get();
}

TzbTreeNode* TMainScreen::Cursor(const std::vector<TzbTreeNode*>& aVisible) {
  // Nodes can vanish or be hidden by a collapse between two calls, so the remembered pointer is
  // looked up among the visible nodes before anyone uses it. If it isn't there, the cursor goes to
  // the tree's selected node, else to the first visible one, and is null for an empty tree.
  if (std::find(aVisible.begin(), aVisible.end(), fCursor) == aVisible.end()) {
    TzbTreeNode* selected = fForm.ModulePanel().TreeView().Selected();
    fCursor = std::find(aVisible.begin(), aVisible.end(), selected) != aVisible.end() ? selected
              : aVisible.empty()                                                    ? nullptr
                                                                                    : aVisible.front();
  }
  return fCursor;
}

void TMainScreen::DrawLocked() {
  const int row = fScreen.Rows() / 2;
  const std::string text = "The window is locked. Press any key to log on.";
  // Centres the text, with column 0 as the limit for a narrow screen: the 46 characters start at
  // column 17 of 80.
  fScreen.Print(row, std::max(0, (fScreen.Columns() - static_cast<int>(text.size())) / 2), text, fScreen.Columns());
}

void TMainScreen::Draw() {
  fScreen.Clear();
  const int columns = fScreen.Columns();
  fScreen.FillLine(0, 0, columns, A_REVERSE);
  fScreen.Print(0, 1, fForm.Caption(), columns - 2, A_REVERSE | A_BOLD);
  // A minimized form counts as locked here, so the tree and the page are left out and just the
  // title and the notice are drawn.
  if (fForm.Minimized()) {
    DrawLocked();
    fScreen.Refresh();
    return;
  }
  // F10 is the Server menu's Exit, which only locks the window while the
  // server is to be closed from the tray alone.
  const TzbServerSettings* settings = fForm.DataModule() ? fForm.DataModule()->ServerSettings : nullptr;
  const bool locks = settings && settings->CloseServerFromTrayOnly() && !zbServiceMode;
  fScreen.Print(1, 1, std::string("F2 Server  F3 Settings  F4 Help  F5 Tree  F6 Tray  ") + (locks ? "F10 Lock" : "F10 Exit"),
                columns - 2);
  const int top = 2;
  // Two lines on top and the help line at the bottom are taken off, so 24 rows leave 21. The limit
  // of 0 keeps a tiny window from giving a negative height.
  const int height = std::max(0, fScreen.Rows() - top - 1);
  const int treeWidth = TreeWidth();
  DrawTree({top, 0, height, treeWidth});
  for (int row = top; row < top + height; ++row) fScreen.Print(row, treeWidth, "|", 1);
  // The page starts two columns after the tree's edge to leave room for the bar. On 80 columns the
  // tree takes 26, and the page starts at column 28 with a width of 51.
  if (fForm.plRight.IsVisible()) DrawPage({top, treeWidth + 2, height, columns - treeWidth - 3});
  fScreen.Print(fScreen.Rows() - 1, 1,
                fPageFocus ? "Tab: tree  Up/Down: field  Enter/Space: press  Left/Right: choose  type to edit"
                           : "Tab: page  Up/Down: move  Enter: select/open  Left/Right: close/open",
                columns - 2, A_DIM);
  fScreen.Refresh();
}

void TMainScreen::DrawTree(const TzbTerminalRect& aRect) {
  const TzbTreeView& tree = fForm.ModulePanel().TreeView();
  const std::vector<TzbTreeNode*> visible = tree.VisibleNodes();
  TzbTreeNode* cursor = Cursor(visible);
  const int cursorIndex =
      static_cast<int>(std::find(visible.begin(), visible.end(), cursor) - visible.begin());
  // Scrolls just far enough to keep the cursor in view. With 21 rows and no scrolling so far, a
  // cursor at index 25 moves the scroll to 5, so that rows 5 to 25 are shown.
  if (cursorIndex < fTreeScroll) fTreeScroll = cursorIndex;
  if (cursorIndex >= fTreeScroll + aRect.Height) fTreeScroll = cursorIndex - aRect.Height + 1;
  fTreeScroll = std::max(0, fTreeScroll);
  for (int row = 0; row < aRect.Height; ++row) {
    const size_t index = static_cast<size_t>(fTreeScroll + row);
    if (index >= visible.size()) break;
    const TzbTreeNode& node = *visible[index];
    // Two spaces for each level, then two characters for the open or closed mark. A node of level
    // 2 thus has a prefix of 6, and its text starts 7 columns in, after the cursor column. The
    // prefix is printed apart from the text, so the node's style covers the text alone.
    std::string prefix(static_cast<size_t>(node.Level()) * 2, ' ');
    prefix += node.Count() == 0 ? "  " : node.Expanded() ? "- " : "+ ";
    const bool atCursor = &node == cursor && !fPageFocus;
    fScreen.Print(aRect.Top + row, aRect.Left, atCursor ? ">" : " ", 1);
    const int indent = 1 + static_cast<int>(prefix.size());
    fScreen.Print(aRect.Top + row, aRect.Left + 1, prefix, aRect.Width - 1);
    fScreen.Print(aRect.Top + row, aRect.Left + indent, node.Text(), aRect.Width - indent,
                  fScreen.NodeAttributes(tree.NodeStyle(node)));
  }
}

void TMainScreen::DrawPage(const TzbTerminalRect& aRect) {
  TzbTerminalFormView* view = PageView();
  if (!view) {
    // The focus goes back to the tree when the page disappears; otherwise keys would be meant for
    // a page that isn't there.
    fPageFocus = false;
    return;
  }
  view->Draw(fScreen, aRect, fPageFocus);
}

// Opens a menu and keeps control until an item is chosen, the menu is left or a stop signal comes.
// It reads keys in its own loop, so the work that the main wait does between keys has to be
// repeated here. An index past the last menu is ignored.
void TMainScreen::RunMenu(size_t aIndex) {
  const auto& menus = fForm.Menus();
  if (aIndex >= menus.size()) return;
  const TzbUiMenu& menu = menus[aIndex];
  // Hidden items are left out, while null entries stay in as separator lines. The entries
  // therefore can be null, and selectable tests for that first.
  std::vector<TzbUiControl*> items;
  for (TzbUiControl* item : menu.Items)
    if (!item || item->IsVisible()) items.push_back(item);
  auto selectable = [&](size_t i) { return items[i] && items[i]->IsEnabled(); };
  // Starts on the first item that can be chosen. If there is none, current ends up equal to
  // items.size(), which is why Enter checks the range before using it.
  size_t current = 0;
  while (current < items.size() && !selectable(current)) ++current;
  int width = static_cast<int>(zbStripAccelerator(menu.Caption).size()) + 4;
  for (TzbUiControl* item : items)
    if (item) width = std::max(width, static_cast<int>(zbStripAccelerator(item->Caption()).size()) + 4);

  for (;;) {
    Draw();
    // Each menu opens four columns further right than the one before, so the one at index 3 starts
    // at column 14. The two extra rows are for the frame.
    const TzbTerminalRect rect{1, 2 + static_cast<int>(aIndex) * 4, static_cast<int>(items.size()) + 2, width};
    fScreen.Box(rect, zbStripAccelerator(menu.Caption));
    for (size_t i = 0; i < items.size(); ++i) {
      const int row = rect.Top + 1 + static_cast<int>(i);
      if (!items[i]) {
        fScreen.Print(row, rect.Left + 1, std::string(static_cast<size_t>(rect.Width - 2), '-'), rect.Width - 2);
        continue;
      }
      unsigned attributes = items[i]->IsEnabled() ? 0u : static_cast<unsigned>(A_DIM);
      if (i == current) attributes |= A_REVERSE;
      fScreen.Print(row, rect.Left + 2, zbStripAccelerator(items[i]->Caption()), rect.Width - 3, attributes);
    }
    fScreen.Refresh();

    // The wait is limited to 100 ms so that synchronized calls and stop signals are served while
    // no key is pressed.
    const int key = fScreen.ReadKey(100);
    // A client transport may need the main thread while a menu is open.
    zbCheckSynchronize(0);
    if (TStopSignals::Raised()) return;
    if (key < 0) continue;
    // These keys don't pass through HandleKey, so the form has to be told of the input here.
    fForm.NoteInput();
    if (key == 27 || key == KEY_LEFT || key == KEY_RIGHT) return;
    if (key == KEY_UP || key == KEY_DOWN) {
      const int step = key == KEY_UP ? -1 : 1;
      for (size_t tries = 0; tries < items.size(); ++tries) {
        // Adding the size first lets the step of -1 wrap without going below zero: of 5 items,
        // going up from 0 gives (0 + 5 - 1) % 5 = 4. The outer loop tries each item at most once,
        // so a menu with nothing to choose can't hang.
        current = (current + items.size() + static_cast<size_t>(step)) % items.size();
        if (selectable(current)) break;
      }
      continue;
    }
    TzbUiControl* chosen = nullptr;
    if (IsEnter(key) && current < items.size() && selectable(current)) chosen = items[current];
    // Runs when Enter chose nothing. The range test on the key comes before tolower, which isn't
    // defined for the larger curses key codes.
    for (size_t i = 0; i < items.size() && !chosen; ++i)
      if (selectable(i) && key > 0 && key < 256 && zbAcceleratorKey(items[i]->Caption()) == std::tolower(key))
        chosen = items[i];
    if (chosen) {
      // An exception from the click leaves the menu and is shown by RunShowingErrors.
      chosen->Click();
      return;
    }
  }
}

void TMainScreen::TreeKey(int aKey) {
  TzbTreeView& tree = fForm.ModulePanel().TreeView();
  const std::vector<TzbTreeNode*> visible = tree.VisibleNodes();
  TzbTreeNode* cursor = Cursor(visible);
  // The cursor is null just when no node is visible, so the index computed below is always a valid
  // one.
  if (!cursor) return;
  const auto at = std::find(visible.begin(), visible.end(), cursor) - visible.begin();
  switch (aKey) {
    case KEY_UP:
      if (at > 0) fCursor = visible[static_cast<size_t>(at - 1)];
      break;
    case KEY_DOWN:
      if (static_cast<size_t>(at + 1) < visible.size()) fCursor = visible[static_cast<size_t>(at + 1)];
      break;
    case KEY_RIGHT:
      tree.Expand(cursor);
      break;
    case KEY_LEFT:
      // The first press closes an open node, and the next one moves the cursor to the parent.
      if (cursor->Expanded() && cursor->Count() > 0)
        tree.Collapse(cursor);
      else if (cursor->Parent())
        fCursor = cursor->Parent();
      break;
    default:
      if (IsEnter(aKey) || aKey == ' ') {
        // A category opens or closes; a component node shows its page.
        if (cursor->Count() > 0) {
          if (cursor->Expanded())
            tree.Collapse(cursor);
          else
            tree.Expand(cursor);
        }
        tree.Select(cursor);
      }
      break;
  }
}

void TMainScreen::HandleKey(int aKey) {
  // A change of size isn't an action of the user, so it neither counts as input nor unlocks the
  // window.
  if (aKey == KEY_RESIZE) return;
  // Read before UserInput, because that call may end the locked state and the key would then go on
  // to act as a command.
  const bool locked = fForm.Minimized();
  fForm.UserInput();
  // The key that unlocks the window does nothing else.
  if (locked) return;
  // The position in this array is the index of the menu, so F2 opens menu 0 and F6 menu 4. The
  // function keys are tested before the page gets the key and thus work from either side.
  const int menuKeys[] = {KEY_F(2), KEY_F(3), KEY_F(4), KEY_F(5), KEY_F(6)};
  for (size_t i = 0; i < std::size(menuKeys); ++i)
    if (aKey == menuKeys[i]) return RunMenu(i);
  if (aKey == KEY_F(10)) {
    fForm.mniClose.Click();
    return;
  }
  if (aKey == '\t' && !fPageFocus) {
    // The focus moves just when there is a page to take it.
    fPageFocus = PageView() != nullptr;
    return;
  }
  if (fPageFocus) {
    TzbTerminalFormView* view = PageView();
    if (!view || aKey == KEY_BTAB || aKey == 27) {
      fPageFocus = false;
      return;
    }
    if (aKey == '\t') {
      fPageFocus = false;
      return;
    }
    view->HandleKey(aKey);
    return;
  }
  // Letters open menus while the tree has the focus; on the page they were handed to the view
  // above, so that they can be typed into a field.
  if (aKey > 0 && aKey < 256) {
    const auto& menus = fForm.Menus();
    for (size_t i = 0; i < menus.size(); ++i)
      if (zbAcceleratorKey(menus[i].Caption) == std::tolower(aKey)) return RunMenu(i);
  }
  TreeKey(aKey);
}

// Runs aLoop until it ends. What a key or a timer raises is shown as an
// error box (the application's handler) and the loop goes on: one failed
// command must not end the server.
void RunShowingErrors(TzbUiMainLoop& aLoop, const std::function<void(uint32_t)>& aWait) {
  // An exception leaves Run, so the loop is entered again after the box until something has
  // terminated it.
  while (!aLoop.Terminated()) {
    try {
      aLoop.Run(aWait);
    } catch (const std::exception& e) {
      zbDialogService().MessageDialog(e.what(), mtError, mbOK);
    }
  }
}

// What zbOperatorLog tells the operator while the interactive server runs,
// for as long as this lives.
class TOperatorEchoScope {
 public:
  // Holds the echo function that was in place before and gives it back at the end, so the new one
  // can refer to local variables of the run.
  explicit TOperatorEchoScope(std::function<void(const std::string&, TzbLogPriority)> aEcho)
      : fPrevious(zbSetOperatorEcho(std::move(aEcho))) {}
  ~TOperatorEchoScope() { zbSetOperatorEcho(std::move(fPrevious)); }
  TOperatorEchoScope(const TOperatorEchoScope&) = delete;
  TOperatorEchoScope& operator=(const TOperatorEchoScope&) = delete;

 private:
  std::function<void(const std::string&, TzbLogPriority)> fPrevious;
};

std::string TerminalEchoPrefix(TzbLogPriority aPriority) {
  return aPriority == lpError ? "Error: " : aPriority == lpWarn ? "Warning: " : "";
}

// Errors told from any thread, shown by the screen's loop (the rest would
// put a box over the window at every start).
class TTerminalEchoQueue {
 public:
  void Add(const std::string& aLine, TzbLogPriority aPriority) {
    if (aPriority != lpError) return;
    std::lock_guard guard(fLock);
    // Bounds the memory used if errors come faster than the screen shows them: with 100 lines
    // waiting, further ones are dropped until Take empties the list.
    if (fLines.size() < 100) fLines.push_back(TerminalEchoPrefix(aPriority) + aLine);
  }
  // Joins the waiting lines into one text and empties the list under the same lock, so many errors
  // give one box and a line added meanwhile isn't lost. The result is empty when nothing waits.
  std::string Take() {
    std::lock_guard guard(fLock);
    std::string text;
    for (const std::string& line : fLines) text += (text.empty() ? "" : "\n") + line;
    fLines.clear();
    return text;
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fLines;  // guarded by fLock
};

void RunHeadless(const TzbTerminalUIOptions& aOptions) {
  // A headless server's terminal is its standard error.
  TOperatorEchoScope echo([](const std::string& aLine, TzbLogPriority aPriority) {
    std::cerr << TerminalEchoPrefix(aPriority) + aLine + "\n" << std::flush;
  });
  // Stays null until the form is built and is cleared before the form goes, so the log function
  // writes to standard error at those times and doesn't touch a form that isn't there.
  TzbuiServerForm* window = nullptr;
  // Questions nobody can answer go to the server's event log while it
  // writes, else to standard error.
  auto log = [&window](const std::string& aLine) {
    TdmServer* module = window ? window->DataModule() : nullptr;
    TzbEventLog* eventLog = module ? module->EventLog : nullptr;
    if (eventLog && eventLog->Enabled() && !eventLog->GetCurrentFileName().empty())
      eventLog->WriteString(aLine, 0, lpWarn, "default", 0, zbUnknownTimeBias);
    else
      std::cerr << aLine << std::endl;
  };
  TDialogServiceScope dialogs(std::make_shared<TzbHeadlessDialogService>(log));
  TStopSignals signals;
  TzbUiMainLoop loop(aOptions.Clock);
  {
    TzbuiServerForm form(loop);
    window = &form;
    RunShowingErrors(loop, [&](uint32_t aTimeoutMs) {
      if (TStopSignals::Raised()) {
        TStopSignals::Stop(form);
        return;
      }
      // Sleeps for at most 50 ms even if the loop allows more, so that a stop signal is noticed
      // soon.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(aTimeoutMs, 50)));
    });
    window = nullptr;
  }
}

void RunInteractive(TzbTerminalScreen& aScreen, const TzbTerminalUIOptions& aOptions) {
  TTerminalEchoQueue echoed;
  TOperatorEchoScope echo(
      [&echoed](const std::string& aLine, TzbLogPriority aPriority) { echoed.Add(aLine, aPriority); });
  auto service = std::make_shared<TzbTerminalDialogService>(aScreen);
  TzbuiServerForm* window = nullptr;
  std::unique_ptr<TMainScreen> mainScreen;
  // A dialog can open before the main screen exists or after it is gone; it then gets an empty
  // background.
  service->DrawBackground = [&] {
    if (mainScreen)
      mainScreen->Draw();
    else
      aScreen.Clear();
  };
  // Keys typed in a dialog go to the service and not to HandleKey, so they are reported to the
  // form from here.
  service->OnInput = [&] {
    if (window) window->NoteInput();
  };
  service->Interrupted = [] { return TStopSignals::Raised(); };
  TDialogServiceScope dialogs(service);
  TStopSignals signals;
  TzbUiMainLoop loop(aOptions.Clock);
  {
    TzbuiServerForm form(loop);
    window = &form;
    mainScreen = std::make_unique<TMainScreen>(aScreen, form);
    form.FormShow();
    RunShowingErrors(loop, [&](uint32_t aTimeoutMs) {
      if (TStopSignals::Raised()) {
        TStopSignals::Stop(form);
        return;
      }
      // Errors can come from other threads, which just queue them. The box is opened here, on the
      // thread that owns the screen, before the next draw.
      if (const std::string told = echoed.Take(); !told.empty()) zbDialogService().MessageDialog(told, mtError, mbOK);
      mainScreen->Draw();
      const int key = aScreen.ReadKey(aTimeoutMs);
      // Checked again because the signal may arrive during the wait for a key, and a key read at
      // that moment shouldn't start a command.
      if (TStopSignals::Raised()) {
        TStopSignals::Stop(form);
        return;
      }
      if (key >= 0) mainScreen->HandleKey(key);
    });
    // The screen object holds a reference to the form, so it has to go first.
    mainScreen.reset();
    window = nullptr;
  }
}

}  // namespace

bool zbTerminalAvailable() {
  const char* term = std::getenv("TERM");
  // Both input and output must be terminals: with either one redirected, keys couldn't be read or
  // the window couldn't be drawn. An unset, empty or "dumb" TERM is refused too, as curses needs a
  // terminal it can control.
  return !zbServiceMode && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && term && *term &&
         std::string(term) != "dumb";
}

int zbRunTerminalUI(const TzbTerminalUIOptions& aOptions) {
  if (aOptions.Headless || !zbTerminalAvailable()) {
    RunHeadless(aOptions);
    return 0;
  }
  TzbTerminalScreen screen;
  // Curses may still fail to start on a terminal that passed the test; the server then runs
  // headless instead of ending.
  if (!screen.Active()) {
    RunHeadless(aOptions);
    return 0;
  }
  RunInteractive(screen, aOptions);
  return 0;
}
