#pragma once
// Runs the administration window in the process's terminal: the caption and
// the menu keys on top, the module tree on the left (state colours, roots
// bold, the selection highlighted), the selected page on the right, dialogs
// drawn over it. Without a terminal (or in service mode) the same window
// runs headless: nothing is drawn, every question is answered with its
// default and logged.
//
// Keys on the window: Up/Down and Left/Right in the tree, Enter selects a
// node (and opens or closes a category), Tab moves between the tree and the
// page; F2 Server, F3 Settings, F4 Help, F5 Tree, F6 Tray open the menus
// (also their letters S, T, H, R, A while the tree has the focus); F10 is
// the Server menu's Exit, labelled "Lock" while CloseServerFromTrayOnly
// makes it lock the window instead. In the log-on dialog Enter in a field
// submits it. SIGINT and SIGTERM end the window as the tray's
// Exit does, without asking; SIGHUP as the end of the session does.
//
// Threads: the calling thread becomes the window's main thread; it must be
// the one that serves zbCallInMainThread.

#include <memory>

class TzbUiClock;

struct TzbTerminalUIOptions {
  // nil: the system clock.
  std::shared_ptr<TzbUiClock> Clock;
  // Headless even when a terminal is there.
  bool Headless = false;
};

// Whether the process has a terminal to draw on (standard input and output
// are terminals and TERM is set) and is not a service.
bool zbTerminalAvailable();

// Creates the window (and with it the server), runs it until it closes and
// frees it (which saves the settings and stops the server). Answers the
// process's exit code: 0.
int zbRunTerminalUI(const TzbTerminalUIOptions& aOptions = {});
