/*
 * Keeps a second copy of the component's error table and compares it with ErrorTextTable in both
 * directions: a lookup by code must find each expected text, and a walk over the real table must
 * meet the same rows in the same order and no others. The remaining tests cover how
 * ComposeErrorText picks between the row's text, the system's text and a fixed one, and how
 * ErrorCodeHResult packs a code into an HRESULT. A row added, moved or reworded in the table needs
 * the same change in kExpected, or these tests fail.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "component/ErrorTable.h"

namespace {

// Pairs a code with its text, written out by hand so that the expected values do not come from the
// table being tested.
struct Row {
    // The highest code listed, 60000, still fits in the low 16 bits of an HRESULT. The value -1
    // cannot be used for a row, because it marks the end of the table.
    LONG code;
    // Compared character by character, so the blanks at the end of the texts for 10065 and 30031
    // count and must not be tidied away.
    const char* text;
};

// Every code the component reports, with the text hosts see.
const Row kExpected[] = {
    {0, "No error."},
    {8, "Not enough memory is available to complete this operation."},
    {13, "Type mismatch."},
    {380, "Invalid Property Value."},
    {1460, "This operation returned because the timeout period expired."},
    {10004, "System level interrupt interrupted socket operation."},
    {10009, "Generic error for invalid format, bad format."},
    {10013, "Generic error for access violation."},
    {10014, "Generic error for fault."},
    {10022, "Generic error for invalid format, entry, etc."},
    {10024, "Generic error for file error."},
    {10025, "The IP address provided is not valid or the host specified by the IP does not exist."},
    {10038, "Invalid socket or not connected to remote."},
    {10048, "The specified address is already in use."},
    {10049, "The specified address is not available."},
    {10050, "The connected network is not available."},
    {10051, "The connected network is not reachable."},
    {10052, "The connected network connection has been reset."},
    {10053, "The current connection has been aborted by the network or intermediate services."},
    {10054, "The current socket connection has been reset."},
    {10057, "The current socket has not been connected."},
    {10058, "The connection has been shutdown."},
    {10060, "The current connection has timeout."},
    {10061, "The requested connection has been refused by the remote host."},
    {10063, "Specified host name is too long."},
    {10064, "Remote host is currently unavailable."},
    {10065, "Remote host is currently unreachable. "},
    {10091, "Remote system is not ready."},
    {10092, "Current socket version not supported by application."},
    {10093, "Socket API is not initialized."},
    {10101, "Socket has been disconnected."},
    {11001, "Host not found."},
    {30001, "Cannot connect at this time. Use Disconnect first."},
    {30002, "Cannot execute, not yet connected."},
    {30003, "Component busy."},
    {30004, "Cannot change Hostname at this time. Use Disconnect first."},
    {30005, "Cannot change Port at this time. Use Disconnect first."},
    {30006, "Cannot change Protocol at this time. Use Disconnect first."},
    {30007, "Please set login, and password/certificate first."},
    {30009, "Invalid local file name or path."},
    {30010, "Could not resolve given Hostname."},
    {30011, "Invalid data received from remote server. Protocol error."},
    {30012, "Protocol version mismatch error."},
    {30013, "Server signature does not match. Aborted by user."},
    {30014, "Bad server public DH value."},
    {30015, "Server signature does not match."},
    {30016, "Invalid username or password reported by server."},
    {30017, "Could not obtain pty on remote server."},
    {30018, "Server does not support password authentication."},
    {30019, "Server rejected due to bad fingerprint/certificate information."},
    {30020, "Failed to open channel on the server."},
    {30021, "LocalPath should specify a file, and such file does not exist."},
    {30022, "Error occurred trying to open local file."},
    {30023, "Error occurred trying to read from local file."},
    {30024, "Error occurred trying to write to local file."},
    {30025, "Server replied with invalid response ID."},
    {30026, "Failed to load key or certificate. Password invalid?"},
    {30027, "Cannot use this method when Resume property is set to True."},
    {30028, "Please set Hostname property."},
    {30029, "Component was busy while disconnected by the server."},
    {30030, "Given path on the server is a directory."},
    {30031, "Server returned an error: "},
    {30032, "Failed to create temporary file."},
    {30033, "Server returned invalid response to FXP_ATTRS."},
    {30034, "Server cannot write to a given path."},
    {30035, "Data connection has timed out."},
    {30036, "Cannot change this property while drag&drop operation is active."},
    {30037, "Not enabled in SFTP protocol."},
    {30038, "Selected proxy type cannot be used with selected protocol."},
    {30039, "Selected proxy type requires passive mode connection."},
    {30040, "Proxy server has closed the connection."},
    {30041, "Proxy server rejected supplied login credentials."},
    {30042, "Crypto algorithm could not be negotiated."},
    {30043, "Buffer size out of range 1kb-1mb."},
    {30044, "Only valid in SSL secured protocols."},
    {30045, "No more authentication methods available. Giving up..."},
    {30046, "Can not set attributes using provided set of arguments."},
    {30047, "Server requires Account property to be set."},
    {30048, "MinDataPort value must be lower than MaxDataPort value."},
    {30049, "Column index is invalid."},
    {30050, "Valid only when IconView property is set to lvwDetails."},
    {30051, "You cannot use IPv6 with proxy support."},
    {30052, "Internal SSL library failed to initialize."},
    {30053, "Cannot bind specified MinDataPort/MaxDataPort value."},
    {30054, "Failed to initialize SSL/TLS connection."},
    {30055, "Keyboard-interactive only available in SFTP protocol."},
    {30056, "Invalid virtual host name."},
    {33001, "Disconnect: Host not allowed to connect."},
    {33002, "Disconnect: Protocol error."},
    {33003, "Disconnect: Key exchange failed."},
    {33004, "Disconnect: Host authentication failed."},
    {33005, "Disconnect: MAC error."},
    {33006, "Disconnect: Compression error."},
    {33007, "Disconnect: Service not available."},
    {33008, "Disconnect: Protocol version not supported."},
    {33009, "Disconnect: Host key not verifiable."},
    {33010, "Disconnect: Connection lost."},
    {33011, "Disconnect: By application."},
    {33012, "Disconnect: Too many connections."},
    {33013, "Disconnect: Authentication cancelled by user."},
    {33014, "Disconnect: No more authentication methods available."},
    {33015, "Disconnect: Illegal user name."},
    {33016, "Unable to load FIPS library."},
    {33017, "FIPS library failed to initialize."},
    {33018, "Not supported when FIPS enabled."},
    {33019, "Cannot change at this time, Disconnect first."},
    {40110, "Restart marker reply."},
    {40120, "Service ready in few minutes."},
    {40125, "Data connection already open; transfer starting."},
    {40150, "File status okay; about to open data connection."},
    {40200, "Command okay."},
    {40202, "Command not implemented, superfluous at this site."},
    {40211, "System status, or system help reply."},
    {40212, "Directory status."},
    {40213, "File status."},
    {40214, "Help message."},
    {40215, "System type."},
    {40220, "Service ready for new user."},
    {40221, "Service closing control connection."},
    {40225, "Data connection open; no transfer in progress."},
    {40226, "Closing data connection."},
    {40227, "Entering Passive Mode."},
    {40230, "User logged in, proceed."},
    {40250, "Requested file action okay, completed."},
    {40257, "Path created."},
    {40331, "User name okay, need password."},
    {40332, "Need account for login."},
    {40350, "Requested file action pending further information."},
    {40421, "Service not available, closing control connection."},
    {40425, "Can't open data connection."},
    {40426, "Connection closed; transfer aborted."},
    {40450, "Requested file action not taken. File unavailable (e.g., file busy)."},
    {40451, "Requested action aborted: local error in processing."},
    {40452, "Requested action not taken. Insufficient storage space in system."},
    {40500, "Syntax error, command unrecognized."},
    {40501, "Syntax error in parameters or arguments."},
    {40502, "Command not implemented."},
    {40503, "Bad sequence of commands."},
    {40504, "Command not implemented for that parameter."},
    {40530, "Not logged in."},
    {40532, "Need account for storing files."},
    {40550, "Requested action not taken. File unavailable (e.g., file not found, no access)."},
    {40551, "Action aborted: broken pipe."},
    {40552,
     "Requested file action aborted. Exceeded storage allocation (for current directory or "
     "dataset)."},
    {40553, "Requested action not taken. File name not allowed."},
    {50000, "Certificate ok"},
    {50002, "Unable to get issuer certificate."},
    {50003, "Unable to get CRL (Certificate revocation list)."},
    {50004, "Unable to decrypt certificate signature."},
    {50005, "Unable to decrypt CRL (Certificate revocation list) signature."},
    {50006, "Unable to decode issuer public key."},
    {50007, "Certificate signature failure."},
    {50008, "CRL (Certificate revocation list). signature failure."},
    {50009, "Certificate not yet valid;"},
    {50010, "Certificate has expired."},
    {50011, "CRL not yet valid."},
    {50012, "CRL has expired."},
    {50013, "Certificate does not have 'before' field."},
    {50014, "Certificate does not have 'after' field."},
    {50015, "CRL does not have 'last update' field."},
    {50016, "CRL error in 'next update' field."},
    {50017, "Out of memory while reading certificate."},
    {50018, "Depth zero self signed certificate."},
    {50019, "Self signed certificate in chain."},
    {50020, "Unable to get issuer certificate locally."},
    {50021, "Unable to verify the first certificate."},
    {50022, "Certificate chain too long."},
    {50023, "Certificate revoked."},
    {50024, "Invalid Certificate Authority."},
    {50025, "Path length exceeded."},
    {50026, "Invalid certificate purpose."},
    {50027, "Certificate not trusted."},
    {50028, "Certificate rejected."},
    {50029, "Subject issuer mismatch."},
    {50030, "Authority and subject key identifier mismatch."},
    {50031, "Authority and issuer serial number mismatch."},
    {50032, "Key usage does not include certificate signing."},
    {50050, "Application verification failure."},
    {60000, "SSL protocol error"},
};

// Goes from the expected rows to the table. It finds missing or changed texts but would not notice
// a surplus row, a repeated code or a different order; the next test covers those.
TEST(ErrorTable, EveryCodeHasItsText) {
    for (const Row& row : kExpected) {
        // Adds the code to a failure message, since the assertions below are the same for each
        // row.
        SCOPED_TRACE(row.code);
        // A code without a row ends the whole test here, so rows after it are not checked in that
        // run.
        ASSERT_NE(GetErrorText(row.code), nullptr);
        // Compares the characters. Comparing the pointers could fail for equal texts, because the
        // two tables hold separate string literals.
        EXPECT_STREQ(GetErrorText(row.code), row.text);
        // A row wins over the system text, which is passed here just to show that it is ignored.
        // The row's text also comes back unchanged: 30031 keeps its closing blank, ready for the
        // server's message to follow.
        EXPECT_EQ(ComposeErrorText(row.code, "system text"), row.text);
    }
}

// Goes from the table to the expected rows, by index, so a row in the wrong place fails even when
// its code and text are right.
TEST(ErrorTable, HoldsExactlyTheseRowsInOrderEndingAtMinusOne) {
    // Declared outside the loop because it is needed afterwards, first as the number of rows and
    // then as the index of the end row.
    size_t n = 0;
    // Collects the codes met so far. The comparison by index would accept a code listed twice if
    // kExpected had the same repetition; this set would not.
    std::set<LONG> seen;
    // The table is walked without a length, up to the row whose code is -1, so that row has to
    // stay last. A real row placed behind it would never be reached here.
    for (; ErrorTextTable[n].code != -1; ++n) {
        // Has to stop the test rather than just record a failure: with one surplus row, n reaches
        // the size of kExpected and the next line would read past its end.
        ASSERT_LT(n, std::size(kExpected));
        EXPECT_EQ(ErrorTextTable[n].code, kExpected[n].code);
        // The second member of insert's result is false when the code was already in the set.
        EXPECT_TRUE(seen.insert(ErrorTextTable[n].code).second) << ErrorTextTable[n].code;
    }
    // Catches a table that ends too early. The loop is content with a short table, since the rows
    // it does meet all match.
    EXPECT_EQ(n, std::size(kExpected));
    // After the loop n is the index of the end row, which carries no text.
    EXPECT_EQ(ErrorTextTable[n].text, nullptr);
}

// The order of choice is row, then system text, then kNoErrorText. None of these codes has a row,
// so the system text decides. It ends at the first tab or line end, which is more than trimming:
// "Access is denied.\tmore" loses "more" as well. If nothing is left, as with "\r\n", the fixed
// text is used just as it is for null. The case of -1 makes sure that the end row is not taken for
// a match.
TEST(ErrorTable, CodesWithoutRowFallBackToSystemTextThenFixedText) {
    struct Case {
        LONG code;
        // Null means that the system has no text for the code; an empty string leads to the same
        // result.
        const char* system;
        const char* want;
    } cases[] = {
        {30008, nullptr, kNoErrorText},  // the one gap in the component's numbering
        {40999, nullptr, kNoErrorText},
        {50001, nullptr, kNoErrorText},
        {-1, nullptr, kNoErrorText},
        {2, "The system cannot find the file specified.\r\n",
         "The system cannot find the file specified."},
        {10035, "A non-blocking socket operation could not be completed immediately.",
         "A non-blocking socket operation could not be completed immediately."},
        {5, "Access is denied.\tmore", "Access is denied."},
        {87, "", kNoErrorText},
        {87, "\r\n", kNoErrorText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Guards the assumption behind the case. If one of these codes were given a row, the row's
        // text would win and the check below would no longer test the fallback.
        EXPECT_EQ(GetErrorText(c.code), nullptr);
        EXPECT_EQ(ComposeErrorText(c.code, c.system), c.want);
    }
}

// An HRESULT is built from three parts: the failure bit 0x80000000, facility 10 shifted to
// 0x000A0000, and the code in the low word. 30003 is 0x7533, so the sum is 0x800A7533.
TEST(ErrorTable, HResultCarriesTheCodeInControlFacility) {
    EXPECT_EQ(ErrorCodeHResult(30003), static_cast<HRESULT>(0x800A7533));
    EXPECT_EQ(ErrorCodeHResult(30002), static_cast<HRESULT>(0x800A7532));
    // 60000 is 0xEA60, which sets the top bit of the low word. Treated as a signed 16-bit number
    // it would extend to 0xFFFFEA60 and overwrite the facility, so this value checks that the code
    // is handled as unsigned.
    EXPECT_EQ(ErrorCodeHResult(60000), static_cast<HRESULT>(0x800AEA60));
    // The failure bit does not depend on the code. Even 0, whose text is "No error.", becomes a
    // failing HRESULT, so whether there is an error must be decided before converting.
    EXPECT_TRUE(FAILED(ErrorCodeHResult(0)));
}

}  // namespace
