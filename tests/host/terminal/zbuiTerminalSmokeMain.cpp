// The administration window's terminal UI over a server in a folder of its
// own, for the smoke test: zb_ui_terminal_smoke <folder>. The folder holds
// the application data, runtime and program folders; the TCP transports
// listen on 127.0.0.1 on ports that were free at start.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/zbsrServerEngine.h"
#include "foundation/zbllUtils.h"
#include "host/zbpvJournalFrm.h"
#include "host/zbpvLoginFrm.h"
#include "host/zbpvPickServerFrm.h"
#include "host/zbpvPlatformImplementation.h"
#include "host/zbsrServerDataModule.h"
#include "host/zbuiBrowseFolder.h"
#include "host/zbuiTerminal.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "tests/host/zbsrHostTestPorts.h"
#include "transport/zbsmSharedMemoryTransport.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

std::string gRoot;
uint16_t gTcpPort = 0;
uint16_t gSecuredPort = 0;


TdmServer* MakeModule() {
  auto* module = new TdmServer(nullptr);
  module->ServerEngine->SetMaxRAM(16);
  module->ServerEngine->SetTempStoreSize(0);
  module->ServerEngine->SetTempStorePath(gRoot);
  TStringList loopback;
  loopback.Add("127.0.0.1");
  module->TCPIPv4Transport->SetListenAddresses(loopback);
  module->TCPIPv4Transport->SetPort(gTcpPort);
  module->zbWinsockTransport1->SetListenAddresses(loopback);
  module->zbWinsockTransport1->SetPort(gSecuredPort);
  // Shared-memory names are machine-wide: a port of this process's own.
  module->SharedMemoryTransport->SetPort(static_cast<uint16_t>(20000 + ::getpid() % 40000));
  return module;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gRoot = argv[1];
  for (const char* sub : {"/data", "/run", "/prog"}) std::filesystem::create_directories(gRoot + sub);
  zbSetAppDataFolder(gRoot + "/data/");
  zbSetRuntimeFolder(gRoot + "/run/");
  zbSetProgramFolder(gRoot + "/prog/");
  gTcpPort = FreeTcpPort();
  gSecuredPort = FreeTcpPort();
  TdmServer::RegisterClassRef(&MakeModule);
  // The prompts first, then the general hooks, as the program starts them.
  TzbJournalFrmUnit journal;
  TzbLoginFrmUnit login;
  TzbPickServerFrmUnit pickServer;
  TzbBrowseFolderUnit browseFolder;
  TzbPlatformImplementationUnit platform;
  return zbRunTerminalUI();
}
