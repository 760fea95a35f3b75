#include <gtest/gtest.h>

#include "component/StateText.h"

namespace {

TEST(StateText, EveryStateReadsAsItsText) {
    struct Case {
        LONG state;
        const char* text;
    } cases[] = {
        {0, "Disconnected from server"},
        {1, "Connecting to server"},
        {2, "Initializing secure connection"},
        {3, "Sending authentication data"},
        {4, "Connected to server - idle"},
        {5, "Getting secondary data channel"},
        {6, "Connecting secondary data channel"},
        {7, "Changing current directory"},
        {8, "Checking remote file size"},
        {9, "Setting restart position"},
        {10, "Creating directory on the server"},
        {11, "Removing file or directory"},
        {12, "Renaming file on the server"},
        {13, "Setting transfer mode"},
        {14, "Downloading directory list from the server"},
        {15, "Receiving data from server"},
        {16, "Sending data to server"},
        {17, "Executing command on the server"},
        {18, "Trying to establish connection on proxy server."},
        {19, "Disconnecting from server"},
        {20, "Setting data channel security"},
        {21, "Clearing command channel security"},
        {22, "Setting compression"},
        {23, "Calculating Remote CRC"},
        {24, "Checking if remote directory exists"},
        {25, "Checking remote file/folder attributes"},
        {26, "Setting remote file/folder attributes"},
        {27, "Unknown state"},
        {28, "Executing SITE command"},
        {29, "Unknown state"},
        {30, "Unknown state"},
        {99, "Unknown state"},
        {-1, "Unknown state"},
        {0x7FFFFFFF, "Unknown state"},
        {static_cast<LONG>(0x80000000), "Unknown state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_STREQ(GetStateText(c.state), c.text);
    }
}

TEST(StateText, NotYetConnectedIsBelowConnectedOrProxyConnecting) {
    for (LONG s = -1; s <= 30; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(IsNotYetConnected(s), s < 4 || s == 18);
    }
}

}  // namespace
