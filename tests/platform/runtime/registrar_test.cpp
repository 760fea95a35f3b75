/*
 * Runs registration scripts against a temporary registry and reads the resulting keys back. A
 * script is text with a root key, nested keys, typed values and %NAME% variables; the same text
 * registers or unregisters depending on a flag. The tests first take the project's own scripts
 * through the full cycle, then a small script through the value types and quoting, then malformed
 * scripts that must leave no trace. Keys belonging to others are planted along the way, because
 * unregistering must spare them.
 */
#include <fstream>
#include <sstream>
#include <string>

#include "platform/codepage.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "temp_registry.h"

namespace {

using Registrar = TempRegistry;

// The default (or named) text value of a key, or "<missing>".
std::string Text(HKEY root, const char16_t* path, const char16_t* name = nullptr) {
    HKEY k;
    // A key that cannot be opened and a value that cannot be read give different markers, so a
    // failed comparison shows which of the two was absent.
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<missing>";
    WCHAR buf[512];
    DWORD size = sizeof buf, type = 0;
    LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return "<no value>";
    // The size is in bytes and counts the NUL: "x" is stored as 4 bytes, and 4 / 2 - 1 leaves one
    // character.
    return Utf16ToUtf8(std::u16string_view(buf, size / 2 - 1));
}

bool Exists(HKEY root, const char16_t* path) {
    HKEY k;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

std::string ProjectScript(const char* name) {
    // A file that cannot be opened ends up as an empty string, which is why the callers assert
    // that the script is not empty before they run it.
    std::ifstream in(std::string(ZEV_SOURCE_DIR) + "/typelib/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST_F(Registrar, RegistersAndUnregistersTheComponentScript) {
    const std::string script = ProjectScript("zevFtpKyrCom.rgs");
    ASSERT_FALSE(script.empty());
    // A class of someone else's under CLSID must survive our unregistration.
    HKEY other;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(other);

    // Stands in for %MODULE% in the script and comes back below as the InprocServer32 path.
    const RegistrarVariables vars = {{"MODULE", "/opt/lib/libzevftpkyr.so"}};
    std::string error;
    ASSERT_EQ(RegistrarRunScript(script, true, vars, &error), S_OK) << error;
    const char16_t* clsidKey = u"CLSID\\{FE5B9A96-B1A7-4E8B-9713-115F51088981}";
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, u"Quendrix.zevFtpKyrCom\\CLSID"),
              "{FE5B9A96-B1A7-4E8B-9713-115F51088981}");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, u"Quendrix.zevFtpKyrCom\\CurVer"), "Quendrix.zevFtpKyrCom.1");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, clsidKey), "zevFtpKyrCom Class");
    std::u16string inproc = std::u16string(clsidKey) + u"\\InprocServer32";
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, inproc.c_str()), "/opt/lib/libzevftpkyr.so");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, inproc.c_str(), u"ThreadingModel"), "Apartment");
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, (std::u16string(clsidKey) + u"\\Programmable").c_str()));

    // Registering again is idempotent; ForceRemove drops what an older version left.
    HKEY stale;
    // Planted inside the class's own key between two registrations. It can only vanish if the
    // second run clears the old subtree before writing; simply overwriting values would leave it.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (std::u16string(clsidKey) + u"\\Stale").c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &stale, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(stale);
    ASSERT_EQ(RegistrarRunScript(script, true, vars, &error), S_OK) << error;
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, (std::u16string(clsidKey) + u"\\Stale").c_str()));

    ASSERT_EQ(RegistrarRunScript(script, false, vars, &error), S_OK) << error;
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, clsidKey));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"Quendrix.zevFtpKyrCom"));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"Quendrix.zevFtpKyrCom.1"));
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u"CLSID"));  // NoRemove
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}"));
    // Unregistering what is not there is fine.
    EXPECT_EQ(RegistrarRunScript(script, false, vars, &error), S_OK) << error;

    for (const char* name : {"DirItems.rgs", "DirItem.rgs"}) {
        std::string s = ProjectScript(name);
        ASSERT_FALSE(s.empty()) << name;
        // Only the return codes are checked here, so each script must at least parse and run in
        // both directions.
        EXPECT_EQ(RegistrarRunScript(s, true, vars, &error), S_OK) << name << ": " << error;
        EXPECT_EQ(RegistrarRunScript(s, false, vars, &error), S_OK) << name << ": " << error;
    }
}

TEST_F(Registrar, ValueTypesQuotingAndSharedKeys) {
    // In this raw string the backslash reaches the registrar as it stands: 'a\0b' holds a
    // backslash and a zero, which the registrar itself turns into a string separator.
    const std::string script = R"(HKCU
{
    'Soft ware'
    {
        Mine = s 'it''s %%100 %NAME%'
        {
            val Count = d '0x2A'
            val Bytes = b '00ff10'
            val List = m 'a\0b'
        }
        Delete Old
    }
})";
    HKEY old;
    // Gives Old a sub-key, so that Delete has to remove a whole tree and not just an empty key.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Soft ware\\Old\\Deep", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &old, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(old);
    // The variable is passed as "name" while the script says %NAME%: the lookup ignores case.
    ASSERT_EQ(RegistrarRunScript(script, true, {{"name", "x"}}), S_OK);
    // A doubled quote gives one quote, %% gives one percent sign, and %NAME% gives x, so 'it''s
    // %%100 %NAME%' becomes "it's %100 x".
    EXPECT_EQ(Text(HKEY_CURRENT_USER, u"Soft ware\\Mine"), "it's %100 x");
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Soft ware\\Old"));
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Soft ware\\Mine", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD n = 0, size = 4, type = 0;
    ASSERT_EQ(RegQueryValueExW(k, u"Count", nullptr, &type, reinterpret_cast<BYTE*>(&n), &size),
              ERROR_SUCCESS);
    // The number was written as 0x2A, so the d type must accept hexadecimal: 2 * 16 + 10 = 42.
    EXPECT_EQ(n, 42u);
    BYTE bytes[8];
    // Each query overwrites size with the length it found, so the capacity is set again before the
    // next one.
    size = sizeof bytes;
    ASSERT_EQ(RegQueryValueExW(k, u"Bytes", nullptr, &type, bytes, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    // The explicit length 3 is needed because the first byte is zero and would end a plain C
    // string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), std::string("\x00\xff\x10", 3));
    WCHAR multi[8];
    size = sizeof multi;
    ASSERT_EQ(RegQueryValueExW(k, u"List", nullptr, &type, reinterpret_cast<BYTE*>(multi), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_MULTI_SZ);
    // A multi-string ends with an extra NUL: a, NUL, b, NUL, NUL are five characters, or 10 bytes.
    EXPECT_EQ(std::u16string(multi, size / 2), std::u16string(u"a\0b\0\0", 5));
    RegCloseKey(k);

    // A key someone else also put a sub-key into stays when we unregister.
    HKEY foreign;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Soft ware\\Theirs", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &foreign, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(foreign);
    // Mine goes, while the shared parent has to stay because Theirs still lies under it.
    ASSERT_EQ(RegistrarRunScript(script, false, {{"NAME", "x"}}), S_OK);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Soft ware\\Mine"));
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Soft ware\\Theirs"));
}

TEST_F(Registrar, BadScriptsWriteNothing) {
    const char* bad[] = {
        "HKCR { Key = s 'v' ",            // no closing brace
        "HKXX { Key }",                   // unknown root
        "HKCR { Key = s '%NOPE%' }",      // unknown variable
        "HKCR { Key = q 'v' }",           // unknown type
        "HKCR { Key = d 'ten' }",         // not a number
        "HKCR { Key = s 'open }",         // unterminated quote
        "HKCR { val = s 'x' }",           // a val without a name
        "HKCR { A { B = s 'x' } } HKCU",  // a root without a body
        "HKCR { 'a\\b' }",                // a separator inside a name
    };
    std::string nested = "HKCR { ";
    for (int i = 0; i < 600; ++i) nested += "K { ";
    std::vector<std::string> scripts(std::begin(bad), std::end(bad));
    scripts.push_back(nested);  // deeper than the registry allows
    for (const std::string& script : scripts) {
        // Fresh for each script, so a message left by the previous one cannot satisfy the check
        // below.
        std::string error;
        EXPECT_EQ(RegistrarRunScript(script, true, {}, &error), E_INVALIDARG) << script;
        EXPECT_FALSE(error.empty()) << script;
        EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"Key")) << script;
        // The script with a bare HKCU at its end is valid up to that point and names A. Had keys
        // been written while reading, A would exist now, so the whole script must be checked
        // before the first write.
        EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"A")) << script;
    }
    CRegObject reg;
    // The name is given without percent signs. The same object then serves both calls, with the
    // replacement added once.
    reg.AddReplacement(u"MODULE", u"/m.so");
    EXPECT_EQ(reg.StringRegister(u"HKCR { T = s '%MODULE%' }"), S_OK);
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, u"T"), "/m.so");
    EXPECT_EQ(reg.StringUnregister(u"HKCR { T = s '%MODULE%' }"), S_OK);
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"T"));
}
