#pragma once
// The server program's main routine. One executable runs in one of four
// modes, chosen from how it was started and from its command line:
//
// | mode        | chosen by                                   | creates                              |
// |-------------|---------------------------------------------|--------------------------------------|
// | service     | started by systemd as the unit, no command  | server lock, daemon, hidden window   |
// | command run | a service-control or account switch without | nothing lasting: the switches are    |
// |             | /INTERACTIVE                                | carried out and the process ends     |
// | interactive | /INTERACTIVE                                | server lock, window lock, the window |
// |             |                                             | (terminal UI, or headless)           |
// | front end   | none of the above                           | window lock, the service front end   |
//
// /HELP or /? prints the switch list and ends (after the server lock with
// /INTERACTIVE). Errors of the locks go to standard error and to syslog.
//
// Threads: the main thread.

#include <functional>
#include <iosfwd>
#include <string>

#include "host/zbServiceApp.h"

inline constexpr const char* zbServerServiceName = "kServer";
inline constexpr const char* zbServerDisplayName = "Kelvarin Server V4";

// The form the main routine creates: the administration window at program
// start, the service front end in front-end mode.
extern TzbFormClass zbMainFormClass;
TzbFormClass zbServerFormClass();
TzbFormClass zbTrayFormClass();

// CheckService of the program's service application with the program's
// names; answers whether the process must end.
bool zbCheckServiceSwitches();

// What the main routine runs for the window of each mode; tests replace them.
struct TzbProgramRunners {
  // The interactive server: aShowWindow false with /NOICON or with /STOP.
  std::function<int(bool aShowWindow)> Interactive;
  // The front end over zbMainFormClass.
  std::function<int()> FrontEnd;
};
TzbProgramRunners& zbProgramRunners();

// The main routine over the command line set with zbSetCommandLine; aOut
// and aErr take what it prints. Answers the exit code.
int zbRunMainRoutine(std::ostream& aOut, std::ostream& aErr);

// The program: hands over the command line, creates the dialog units and the
// platform hooks, runs the main routine.
int zbServerMain(int argc, const char* const* argv);
