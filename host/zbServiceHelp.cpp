// The switch list of the help text and the help printout.

#include <cstdio>
#include <iostream>
#include <string>

#include "foundation/zbllUtils.h"
#include "host/zbServiceApp.h"

namespace {

struct TSwitchHelp {
  const char* Switch;
  std::initializer_list<const char*> Lines;
};

// One entry per switch, in the order of the list; each explanation line is
// indented by four blanks.
const TSwitchHelp kSwitchHelp[] = {
    {"/HELP, /?", {"shows parameter help"}},
    {"/INTERACTIVE", {"start the server in interactive mode. Highly discouraged and deprecated"}},
    {"/INSTALL", {"installs the service"}},
    {"/LOCALSYSTEMACCOUNT",
     {"When used in combination with /INSTALL then the server will be ",
      "installed as LOCAL SYSTEM account. Please be aware of the security/access implications ",
      "of running a server with scripting capabilities as SYSTEM user."}},
    {"/UNINSTALL", {"uninstalls the service"}},
    {"/START", {"start service"}},
    {"/STOP",
     {"If not used with /INTERACTIVE, stops the zbserver service.",
      "If used with /INTERACTIVE, the zbServer instance shuts itself down, ", "eg after /RESET or /WRITECONFIG."}},
    {"/NOSTART", {"do not ask for starting service"}},
    {"/SILENT", {"no dialogs"}},
    {"/SERVICENAME:name", {"name of the service"}},
    {"/DISPLAYNAME:name", {"display name of the service"}},
    {"/DESCRIPTION:description", {"description of the service"}},
    {"/USERNAME:domain\\user",
     {"user account in domain\\username form for the service. If domain is not specified ",
      "a '.' for local machine is assumed."}},
    // A command line is readable by every local user: the password can come
    // from standard input instead.
    {"/PASSWORD:pwd",
     {"password for the service account",
      "A password on the command line is readable by every local user of the machine: ",
      "/PASSWORD:- reads it from the first line of standard input instead."}},
    {"/LOGFILE:filename", {"name of an optional logfile"}},
    {"/DEBUG", {"goes into a 15 second waiting loop for a debugger to attach to service"}},
    {"/ALLOWSYSTEM",
     {"allow the service to run as system account. Needs to be specified on ", "installation of the service."}},
    {"/ADDUSER",
     {"adds a new windows user. Username and Password need to be specified using ",
      "the /Username and /Password parameters. If the user already exists and the password is ",
      "incorrect, an error is raised, if the password matches the operation will be assumed ",
      "as successful. Available on local machine only!"}},
    {"/REMOVEUSER",
     {"removes windows user. Username needs to be specified using the /Username ",
      "parameter. A user can NOT be restored. Available on local machine only!"}},
    {"/ADDGROUP:group",
     {"adds a windows user to a windows user group. Username needs to be specified ",
      "using the /Username parameter. Available on local machine only!"}},
    {"/REMOVEGROUP:group",
     {"removes a windows user from a windows user group. Username needs to be ",
      "specified using the /Username parameter. Available on local machine only!"}},
    {"/SETPRIVILEGES:privileges",
     {"sets privileges for a windows user. Username needs to be specified using ",
      "the /Username parameter. Privileges are sepcified as a comma delimited list.",
      "Available on local machine only!"}},
    {"/REMOVEPRIVILEGES:",
     {"Removes privileges for a windows user. Username needs to be specified using ",
      "the /Username parameter. Privileges are sepcified as a comma delimited list.",
      "Available on local machine only!"}},
    {"/SETFULLACCESS:paths",
     {"Adds full access rights for a number of files/folders for a windows user. ",
      "Username needs to be specified using the /Username parameter. Paths is a comma delimited ",
      "list of file/folder names. If a path is a folder all subfolders and files inherit the ",
      "full access. Make sure to put the list of paths between \"\" if you have white spaces in ",
      "a path! Available on local machine only! A ZorbeDB Server service automatically grants ",
      "itself full access rights to the configuration and system folder on installation of the ", "service."}},
    {"/RESET",
     {"Forces the server to reset it's configuration from the zbserver.init file ",
      "located in the same folder as the zbserver.exe executable. The zbserver.init file is the ",
      "same format as the normal zbdbworksettings file and is also loaded when no work settings ",
      "file is found (for example on first start). If no zbserver.init file is available, /RESET ",
      "activates all modules of the server and sets its settings to the default values. ",
      "Note: only works in /INTERACTIVE mode. In this mode, /STOP can be used to shut server down ",
      "after initialization (eg, to initialize settings before starting as a service). ",
      "Note: \"zbServer\" is a placeholder for the actual name of the executable."}},
    {"/WRITECONFIG:pathandfilename",
     {"Instructs the server to write it's configuration to the named file. The format is ",
      "the same as the zbdbworksettings file. ",
      "Note: only works in /INTERACTIVE mode. In this mode, /STOP can be used to shut server down ",
      "after writing the file to disk. "}},
};

}  // namespace

std::string zbKnownParamsText() {
  std::string text;
  for (const TSwitchHelp& entry : kSwitchHelp) {
    text += entry.Switch;
    text += "\r\n";
    for (const char* line : entry.Lines) {
      text += "    ";
      text += line;
      text += "\r\n";
    }
  }
  return text;
}

// --- TzbCommandlineHelp --------------------------------------------------------

TzbCommandlineHelp::TzbCommandlineHelp(std::string aText) : fText(std::move(aText)) {}

std::string TzbCommandlineHelp::Printout() const {
  return std::string(Caption) + "\n" + Label + "\n" + Note + "\n\n" + fText;
}

void TzbCommandlineHelp::ShowModal(std::ostream& aOut) const { aOut << Printout() << std::flush; }

bool zbShowCommandLineHelp(std::ostream& aOut) {
  if (!zbFindSwitch("HELP") && !zbFindSwitch("?")) return false;
  TzbCommandlineHelp help(zbServiceApp().KnownParams() + "\r\n" + "/NOICON" + "\r\n" +
                          "  no tray icon and user interface");
  help.ShowModal(aOut);
  return true;
}
