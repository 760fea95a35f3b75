/*
 * Pins the state numbers to their texts and to the rules that decide whether a method may start. A
 * state can come in as a VARIANT from a script, is turned into a number by StateFromArgument and
 * is then named by GetStateText. The last test ties the same numbers to the error codes for calls
 * made at the wrong time.
 */
#include <gtest/gtest.h>

#include "component/StateText.h"
#include "platform/windows.h"

namespace {

// Hosts may show or compare these texts, so they are checked to the letter, including the full
// stop that state 18 alone has. Numbers without a text, such as 27, 29 and both ends of the LONG
// range, must give "Unknown state" and not read past a table.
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

// State 18 is the exception to the plain comparison with 4: its number is higher, but the
// connection is still being made.
TEST(StateText, NotYetConnectedIsBelowConnectedOrProxyConnecting) {
    for (LONG s = -1; s <= 30; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(IsNotYetConnected(s), s < 4 || s == 18);
    }
}

}  // namespace

namespace {

// Sets the type tag alone; the caller must fill the member that matches it before use.
VARIANT Var(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

TEST(StateText, ArgumentNamesTheStateOrFallsBackToTheCurrentOne) {
    // These own the strings. The variants below merely borrow the pointers and are not cleared, so
    // the strings are freed once.
    CComBSTR four(u"4"), padded(u" 18 "), word(u"Connected");
    LONG i4 = 27;
    VARIANT i4Ref = Var(VT_BYREF | VT_I4);
    i4Ref.plVal = &i4;
    VARIANT inner = Var(VT_BSTR);
    inner.bstrVal = four;
    // Takes two steps to resolve: through the reference to the inner variant, then from its text
    // "4" to the number.
    VARIANT variantRef = Var(VT_BYREF | VT_VARIANT);
    variantRef.pvarVal = &inner;
    VARIANT number = Var(VT_I4);
    number.lVal = 99;
    VARIANT small = Var(VT_I2);
    small.iVal = 18;
    VARIANT real = Var(VT_R8);
    // Exactly halfway, so rounding to even gives 2 where rounding half up would give 3.
    real.dblVal = 2.5;  // banker's rounding
    VARIANT text = Var(VT_BSTR);
    text.bstrVal = four;
    VARIANT spaced = Var(VT_BSTR);
    spaced.bstrVal = padded;
    VARIANT notNumber = Var(VT_BSTR);
    notNumber.bstrVal = word;
    VARIANT missing = Var(VT_ERROR);
    // This error code is how Automation passes an optional argument that was left out, so it must
    // count as no argument.
    missing.scode = DISP_E_PARAMNOTFOUND;
    VARIANT empty = Var(VT_EMPTY);
    VARIANT null = Var(VT_NULL);
    struct Case {
        const char* what;
        const VARIANT* arg;
        LONG want;
    } cases[] = {
        {"I4", &number, 99},
        {"I2", &small, 18},
        {"R8", &real, 2},
        {"text", &text, 4},
        {"padded", &spaced, 18},
        {"I4 by ref", &i4Ref, 27},
        {"variant by ref", &variantRef, 4},
        {"word", &notNumber, 7},
        {"missing", &missing, 7},
        {"empty", &empty, 7},
        {"null", &null, 7},
        {"no argument", nullptr, 7},
    };
    // The fallback 7 is not the value of any argument in the table, so a result of 7 can only mean
    // that the current state was used. The 99 comes through unchanged, as range checking is left
    // to GetStateText.
    for (const Case& c : cases) EXPECT_EQ(StateFromArgument(c.arg, 7), c.want) << c.what;
    // The fallback 0 would read "Disconnected from server", so this text proves the argument was
    // used.
    EXPECT_STREQ(GetStateText(StateFromArgument(&text, 0)), "Connected to server - idle");
}

// Connected (4) alone gives 0, meaning go ahead. States below 4 and state 18 give 30002, for not
// yet connected; the others, up to the unused numbers at the end, count as busy with 30003.
TEST(StateText, MethodsRefuseUnlessIdle) {
    for (LONG s = -1; s <= 30; ++s) {
        const LONG want = (s < 4 || s == 18) ? 30002 : (s == 4 ? 0 : 30003);
        EXPECT_EQ(IdleCheckError(s), want) << s;
    }
}

}  // namespace
