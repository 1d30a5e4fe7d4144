#pragma once
// The secured tunnel over the in-memory pair: a server tunnel with its
// secured command handler in front of a real handler, and a client tunnel
// over the pair's client, both keyed "tunnel key"; with the calls the tunnel
// tests make through it.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllStreams.h"
#include "tests/transport/zbptTestMedium.h"
#include "transport/zbBlowfishRC4SecuredTransport.h"
#include "transport/zbSecuredCommandHandler.h"

namespace zbTunnelTest {

template <class TReal>
class TTunnelPairTest : public ::testing::Test {
 protected:
  // Links aReal behind the server tunnel and aClientHandler behind the
  // client tunnel; nothing is started.
  void WireTunnels(std::unique_ptr<TReal> aReal, TzbBaseCommandHandler* aClientHandler) {
    fReal = std::move(aReal);
    fServerTunnel.reset(new TzbBlowfishRC4SecuredTransport(nullptr));
    fServerTunnel->SetName("ServerTunnel");
    fServerTunnel->SetMode(zbtmListen);
    fServerTunnel->SetKey("tunnel key");
    fServerTunnel->SetCommandHandler(fReal.get());
    fSecured.reset(new TzbSecuredCommandHandler(nullptr));
    fSecured->SetName("SecuredHandler");
    fSecured->SetSecuredTransport(fServerTunnel.get());
    fPair.Server->SetCommandHandler(fSecured.get());
    fClientTunnel.reset(new TzbBlowfishRC4SecuredTransport(nullptr));
    fClientTunnel->SetName("ClientTunnel");
    fClientTunnel->SetMode(zbtmSend);
    fClientTunnel->SetKey("tunnel key");
    fClientTunnel->SetTransport(fPair.Client.get());
    fClientTunnel->SetCommandHandler(aClientHandler);
  }
  // Frees the client end first, then the server end behind it.
  void FreeTunnels() {
    fClientTunnel.reset();
    fPair.Client.reset();
    fPair.Server.reset();
    fSecured.reset();
    fServerTunnel.reset();
    fReal.reset();
  }

  uint32_t LogOn(TzbSessionID& aSession, const std::string& aUser = "alice") {
    int32_t serverVersion = 0;
    return fClientTunnel->EstablishConnection(0, aUser, "pw", 5000, zbVersionNumber, serverVersion, aSession);
  }
  zbTestMedium::TTestReply Request(TzbSessionID aSession, TzbMsgID aMsgID, const std::vector<uint8_t>& aBody) {
    zbTestMedium::TTestReply reply;
    fClientTunnel->Request(0, aSession, 0, aMsgID, 5000, aBody.empty() ? nullptr : aBody.data(),
                           static_cast<int32_t>(aBody.size()), zbTestMedium::zbTestReplyInto, &reply);
    return reply;
  }
  // A carrying session of the client's carrier logged on as the tunnel user.
  TzbSessionID CarrierLogOn() {
    int32_t version = 0;
    TzbSessionID session = 0;
    EXPECT_EQ(fPair.Client->EstablishConnection(0, "SecuredUser", "ShieldedKeyText", 5000, zbVersionNumber, version,
                                                session),
              0u);
    return session;
  }
  // A tunnel logon packet for alice under the tunnel key.
  std::vector<uint8_t> LogonPacket() {
    TzbMemoryStream stream;
    {
      TzbWriter writer(stream);
      writer.WriteWideString(u"alice");
      writer.WriteWideString(u"pw");
      writer.WriteInteger(int32_t{5000});
      writer.WriteInteger(zbVersionNumber);
    }
    TzbBlowFishRC4 cipher("tunnel key");
    return zbSealSecuredPacket(cipher, 0, 5000, stream.Memory(), static_cast<int32_t>(stream.Size()), nullptr);
  }

  zbTestMedium::TTestPair fPair;
  std::unique_ptr<TReal> fReal;
  std::unique_ptr<TzbBlowfishRC4SecuredTransport> fServerTunnel;
  std::unique_ptr<TzbSecuredCommandHandler> fSecured;
  std::unique_ptr<TzbBlowfishRC4SecuredTransport> fClientTunnel;
};

}  // namespace zbTunnelTest
