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
    {"/INTERACTIVE",
     {"runs the server in the foreground: the terminal UI on a terminal, headless otherwise. ",
      "Ctrl-C (or SIGTERM) ends it after saving its settings."}},
    {"/CONFIG:folder",
     {"the folder the server keeps its settings, system database and data in (a relative ",
      "folder lies below the program's folder). Without it: the account's application data ",
      "folder (/var/lib/ for root, ~/.local/share/ for others)."}},
    {"/INSTALL",
     {"writes and enables a systemd unit that runs the server as a daemon (needs root). ",
      "/USERNAME: names the local account it runs as; an account other than root without ",
      "/CONFIG: gets the data folder /var/lib/<service name>, which systemd makes for it."}},
    {"/LOCALSYSTEMACCOUNT",
     {"When used in combination with /INSTALL then the daemon runs as root. ",
      "Please be aware of the security/access implications ",
      "of running a server with scripting capabilities as root."}},
    {"/UNINSTALL", {"disables and removes the systemd unit"}},
    {"/START", {"starts the daemon (systemctl start)"}},
    {"/STOP",
     {"If not used with /INTERACTIVE, stops the daemon (systemctl stop).",
      "If used with /INTERACTIVE, the server shuts itself down after starting, ", "eg after /RESET or /WRITECONFIG."}},
    {"/NOSTART", {"with /INSTALL: does not offer to start the daemon"}},
    {"/SILENT", {"no questions and no messages"}},
    {"/SERVICENAME:name", {"name of the daemon's unit; it also selects the daemon's home folder"}},
    {"/DISPLAYNAME:name", {"display name of the daemon"}},
    {"/DESCRIPTION:description", {"description of the daemon's unit"}},
    {"/USERNAME:user",
     {"the local Linux account the daemon runs as (with /INSTALL) or that an account ",
      "switch works on; \".\\user\" means the same account."}},
    // A command line is readable by every local user: the password can come
    // from standard input instead.
    {"/PASSWORD:pwd",
     {"password of the account /ADDUSER makes (systemd needs none to run the daemon)",
      "A password on the command line is readable by every local user of the machine: ",
      "/PASSWORD:- reads it from the first line of standard input instead."}},
    {"/LOGFILE:filename", {"name of an optional log file of these switches' steps"}},
    {"/DEBUG", {"waits 15 seconds at the daemon's start, for a debugger to attach"}},
    {"/ALLOWSYSTEM",
     {"allows the daemon to run as root. Needs to be specified on ", "installation of the daemon."}},
    {"/ADDUSER",
     {"adds a local Linux account (useradd). Username and Password need to be specified using ",
      "the /Username and /Password parameters. If the account already exists and the password is ",
      "incorrect, an error is raised, if the password matches the operation will be assumed ",
      "as successful. Available on local machine only!"}},
    {"/REMOVEUSER",
     {"removes the local account (userdel). Username needs to be specified using the /Username ",
      "parameter. An account can NOT be restored. Available on local machine only!"}},
    {"/ADDGROUP:group",
     {"adds the local account to a local group. Username needs to be specified ",
      "using the /Username parameter. Available on local machine only!"}},
    {"/REMOVEGROUP:group",
     {"removes the local account from a local group. Username needs to be ",
      "specified using the /Username parameter. Available on local machine only!"}},
    {"/SETPRIVILEGES:privileges",
     {"grants the local account rights. Username needs to be specified using ",
      "the /Username parameter. Rights are specified as a comma delimited list; ",
      "only SeServiceLogonRight is known. Available on local machine only!"}},
    {"/REMOVEPRIVILEGES:",
     {"Removes rights of the local account. Username needs to be specified using ",
      "the /Username parameter. Rights are specified as a comma delimited list.",
      "Available on local machine only!"}},
    {"/SETFULLACCESS:paths",
     {"Gives the local account full access to a number of files/folders. ",
      "Username needs to be specified using the /Username parameter. Paths is a comma delimited ",
      "list of file/folder names. If a path is a folder all subfolders and files inherit the ",
      "full access. Make sure to put the list of paths between \"\" if you have white spaces in ",
      "a path! Available on local machine only! /INSTALL gives a daemon's account its ",
      "configuration folder itself."}},
    {"/RESET",
     {"Forces the server to reset its configuration from the zbserver.init file ",
      "located in the same folder as the zbserver program. The zbserver.init file is the ",
      "same format as the normal zbdbworksettings file and is also loaded when no work settings ",
      "are found (for example on first start). If no zbserver.init file is available, /RESET ",
      "activates all modules of the server and sets its settings to the default values. ",
      "Note: only works in /INTERACTIVE mode. In this mode, /STOP can be used to shut server down ",
      "after initialization (eg, to initialize settings before starting the daemon). ",
      "Note: \"zbserver\" stands for the actual name of the program."}},
    {"/WRITECONFIG:pathandfilename",
     {"Instructs the server to write its configuration to the named file. The format is ",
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
                          "  with /INTERACTIVE: no terminal UI, the server runs headless");
  help.ShowModal(aOut);
  return true;
}
