// The transport against Paramiko as a server: the names no packaged server offers (blowfish-cbc,
// the rijndael names, pre-authentication "zlib"), the identification quirks through its version
// line, and server-started re-keys.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/harness.h"
#include "transport_client.h"

namespace {

using zev::harness::ParamikoSsh;
using zev::harness::ParamikoSshOptions;

TEST(TransportAgainstParamiko, CiphersOnlyItOffers) {
    // The server offers a single cipher per pass, so negotiation can only settle on that one or
    // fail. Run returns 0 only after a SERVICE_ACCEPT has come back, which means packets were
    // encrypted and decrypted with it in both directions.
    for (const char* cipher : {"blowfish-cbc", "rijndael128-cbc", "rijndael192-cbc",
                               "rijndael256-cbc", "rijndael-cbc@lysator.liu.se"}) {
        SCOPED_TRACE(cipher);
        ParamikoSshOptions options;
        options.ciphers = {cipher};
        ParamikoSsh server(options);
        TransportClient client;
        ASSERT_EQ(client.Run(server.port()), 0) << server.Logs();
        // Entries 2 and 3 are the sc and cs names in the order CryptoInformation stores them, so
        // each direction is checked separately.
        EXPECT_EQ(client.cryptoInformation[2], cipher);
        EXPECT_EQ(client.cryptoInformation[3], cipher);
    }
}

TEST(TransportAgainstParamiko, ZlibBeforeAuthenticationCompressesAtOnce) {
    ParamikoSshOptions options;
    options.compression = {"zlib"};
    ParamikoSsh server(options);
    TransportClient client;
    // The level must be set before Run, because the transport reads and updates these same
    // settings while negotiating. Here 6 survives; when the server offers only "none" it comes
    // back as 0.
    client.settings.compression = 6;
    ASSERT_EQ(client.Run(server.port()), 0) << server.Logs();
    EXPECT_EQ(client.settings.compression, 6);
    EXPECT_TRUE(client.transport.PacketLayer()->compressionAllowed);
    // The service request went out compressed and the accept came back compressed: send
    // another and read its answer through both streams.
    ASSERT_TRUE(client.SendMessage(SSH_MSG_SERVICE_REQUEST, "ssh-userauth"));
    // Run already left one SERVICE_ACCEPT in handedUp, so a size of 2 means the second answer
    // arrived. RunMore clears handUpStops, so the stop condition ends the wait, not the message
    // itself.
    EXPECT_EQ(client.RunMore([&] { return client.handedUp.size() == 2; }), 0) << server.Logs();
}

TEST(TransportAgainstParamiko, NoCompressionOfferedSetsTheLevelToZero) {
    ParamikoSshOptions options;
    options.compression = {"none"};
    ParamikoSsh server(options);
    TransportClient client;
    client.settings.compression = 6;
    ASSERT_EQ(client.Run(server.port()), 0) << server.Logs();
    EXPECT_EQ(client.settings.compression, 0);
}

TEST(TransportAgainstParamiko, IdentificationQuirks) {
    // The compat value is compared as a whole mask, so an extra flag fails a row just as a missing
    // one does. The two OpenSSH rows differ only in version, yet expect limits of 32 and 512.
    struct Case {
        const char* software;
        int compat;
        bool serviceAccept;
        bool uploadCheck;
        int pipeline;
    } cases[] = {
        {"2.1.0 Old", kCompatSessionIdWithoutLength | kCompatRawDssSignature, false, false, 512},
        {"CoreFTP-0.3", 0, true, false, 512},
        {"SRT_1", 0, false, true, 512},
        {"Serv-U_15", 0, false, true, 32},
        {"mod_sftp/1.0", 0, false, false, 32},
        {"OpenSSH_4.7", 0, false, false, 32},
        {"OpenSSH_9.2", 0, false, false, 512},
        // Prefixes are case-sensitive.
        {"coreftp-1", 0, false, false, 512},
    };
    // Each row needs its own connection, since the identification line is exchanged once, at the
    // start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.software);
        ParamikoSshOptions options;
        options.local_version = std::string("SSH-2.0-") + c.software;
        ParamikoSsh server(options);
        TransportClient client;
        ASSERT_EQ(client.Run(server.port()), 0) << server.Logs();
        EXPECT_EQ(client.settings.remoteName, options.local_version);
        EXPECT_EQ(client.transport.CompatFlags(), c.compat);
        EXPECT_EQ(client.transport.ServiceAcceptQuirk(), c.serviceAccept);
        EXPECT_EQ(client.transport.UploadCheckQuirk(), c.uploadCheck);
        EXPECT_EQ(client.settings.readPipelineLimit, c.pipeline);
    }
}

TEST(TransportAgainstParamiko, ServerStartedReKeyKeepsTheSession) {
    for (const char* kind : {"ecdsa256", "rsa"}) {
        SCOPED_TRACE(kind);
        ParamikoSshOptions options;
        options.host_keys = {kind};
        options.rekey = "same";
        ParamikoSsh server(options);
        TransportClient client;
        ASSERT_EQ(client.Run(server.port()), 0) << server.Logs();
        // The count includes the initial exchange, so 2 means one finished re-key. If it completed
        // while Run was still reading, the condition already holds and RunMore returns 0 at once.
        ASSERT_EQ(client.RunMore([&] { return client.transport.KeyExchangesDone() == 2; }), 0)
            << server.Logs();
        // Both directions run under the new keys: a request gets its answer.
        ASSERT_TRUE(client.SendMessage(SSH_MSG_SERVICE_REQUEST, "ssh-userauth"));
        EXPECT_EQ(client.RunMore([&] { return client.handedUp.size() == 2; }), 0) << server.Logs();
        // The summary is reported for the first exchange only, while the host key is shown again
        // in each one.
        EXPECT_EQ(client.cryptoInformationEvents, 1);
        ASSERT_EQ(client.fingerprints.size(), 2u);
        // presetAccept records the value passed in, before the host changes it. The client leaves
        // later keys as preset, so this true is what lets the re-key go on.
        EXPECT_TRUE(client.fingerprints[1].presetAccept);
    }
}

TEST(TransportAgainstParamiko, ReKeyWithAnotherHostKeyEndsWith30013) {
    ParamikoSshOptions options;
    options.rekey = "other";
    ParamikoSsh server(options);
    TransportClient client;
    ASSERT_EQ(client.Run(server.port()), 0) << server.Logs();
    // The condition never holds, so only a failure, a close by the peer or the time limit can end
    // the wait, and each gives a different code.
    EXPECT_EQ(client.RunMore([] { return false; }), kSshErrorRejected) << server.Logs();
    ASSERT_EQ(client.fingerprints.size(), 2u);
    // With the preset false and left untouched by the client, the changed key is refused.
    EXPECT_FALSE(client.fingerprints[1].presetAccept);
    EXPECT_NE(client.fingerprints[0].text, client.fingerprints[1].text);
}

}  // namespace
