// LocalCRC through the main object: every algorithm and range form against coreutils' programs
// and zlib's crc32() on the same bytes, the check values, files past 4 GiB, and the files it
// cannot open or read. No connection is made: LocalCRC works in any State.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/ftp/ObjectSession.h"
#include "tests/harness/random_bytes.h"

namespace {

namespace fs = std::filesystem;
using namespace zev::harness;
using namespace zev::test;

const char* const kPrograms[] = {nullptr, "/usr/bin/md5sum", "/usr/bin/sha1sum",
                                 "/usr/bin/sha256sum", "/usr/bin/sha512sum"};

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string CrcText(uLong crc) {
    char text[9];
    std::snprintf(text, sizeof text, "%08lX", crc);
    return text;
}

// What coreutils (or, for CRC-32, zlib) says of these bytes, in LocalCRC's form.
std::string Reference(LONG type, const std::string& bytes, const TempDir& dir) {
    if (type == iCRC)
        return CrcText(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                             static_cast<uInt>(bytes.size())));
    const fs::path file = dir.Write("reference.bin", bytes);
    const CommandResult r = RunCommand({kPrograms[type], file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return Upper(r.out.substr(0, r.out.find(' ')));
}

// A local path as the host hands it over: the file-system name (UTF-8) in UTF-16.
std::u16string Utf16(const std::string& utf8) {
    std::u16string wide(utf8.size(), u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      wide.data(), static_cast<int>(wide.size()));
    wide.resize(n > 0 ? n : 0);
    return wide;
}

struct Crc {
    HRESULT hr;
    std::u16string text;
};

Crc LocalCrc(IzevFtpKyrCom* itf, LONG type, const fs::path& file, const VARIANT& start,
             const VARIANT& length) {
    BSTR out = nullptr;
    const HRESULT hr = itf->LocalCRC(static_cast<IntegrityCheckEnum>(type),
                                     CComBSTR(Utf16(file.string()).c_str()), start, length, &out);
    Crc r{hr, out ? std::u16string(out, SysStringLen(out)) : u""};
    SysFreeString(out);
    return r;
}

TEST(LocalCrc, CheckValuesAndEmptyFiles) {
    TempDir dir;
    ObjectSession s;
    const fs::path digits = dir.Write("digits", "123456789");
    const fs::path empty = dir.Write("empty", "");
    // The host's characters name the file as they are, outside any ANSI code page too.
    const fs::path named = dir.Write("\xC3\xBC \xE2\x82\xAC \xE5\x90\x8D.bin", "123456789");
    struct Case {
        LONG type;
        const fs::path& file;
        std::u16string text;
    } cases[] = {
        {iCRC, digits, u"CBF43926"},
        {iCRC, empty, u"00000000"},
        {iCRC, named, u"CBF43926"},
        {iMD5, empty, u"D41D8CD98F00B204E9800998ECF8427E"},
        {iSHA1, digits, u"F7C3BC1D808E04732ADF679965CCC34CA7AE3441"},
        {iSHA256, digits, u"15E2B0D3C33891EBB0F1EF609EC419420C20E320CE94C65FBC8C3312448EB225"},
        {iSHA512, empty,
         u"CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE"
         u"47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81A538327AF927DA3E"},
        {7, digits, u""},  // a Type outside the table: empty text, no error
        {-1, digits, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string() + ", type " + std::to_string(c.type));
        const Crc r = LocalCrc(s.itf, c.type, c.file, Arg(), Arg());
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.text, c.text);
    }
    // Disconnected all along, and nothing was fired.
    EXPECT_EQ(s.obj->State, Disconnected);
    EXPECT_TRUE(s.sink.calls.empty());
}

// Every algorithm over whole files around the 65536-byte read piece, and over ranges, agrees
// with coreutils and zlib on the same bytes.
TEST(LocalCrc, AgreesWithCoreutilsAndZlib) {
    TempDir dir;
    ObjectSession s;
    for (const size_t size :
         {size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(300001)}) {
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
        const fs::path file = dir.Write("data.bin", bytes);
        for (LONG type = iCRC; type <= iSHA512; ++type) {
            SCOPED_TRACE(std::to_string(size) + " bytes, type " + std::to_string(type));
            const Crc r = LocalCrc(s.itf, type, file, Arg(), Arg());
            EXPECT_EQ(r.hr, S_OK);
            EXPECT_EQ(r.text, Wide(Reference(type, bytes, dir)));
        }
    }

    const std::string bytes = RandomBytes(200000, 7);
    const fs::path file = dir.Write("range.bin", bytes);
    VARIANT shortStart;
    shortStart.vt = VT_I2;
    shortStart.iVal = 1000;
    LONG byRefValue = 70000;
    VARIANT byRefLength;
    byRefLength.vt = VT_I4 | VT_BYREF;
    byRefLength.plVal = &byRefValue;
    struct Range {
        const char* name;
        VARIANT start, length;
        size_t from, count;
    } ranges[] = {
        {"start and length", Arg(3), Arg(4), 3, 4},
        {"start only: to the end", Arg(150000), Arg(), 150000, 50000},
        {"length only: from the start", Arg(), Arg(65537), 0, 65537},
        {"range past the end stops there", Arg(199990), Arg(100), 199990, 10},
        {"start past the end: nothing", Arg(300000), Arg(5), 200000, 0},
        {"negative length: nothing", Arg(10), Arg(-5), 10, 0},
        {"VT_I2 start, VT_I4 by reference length", shortStart, byRefLength, 1000, 70000},
        {"a text is no number", Arg(u"5"), Arg(u"5"), 0, 200000},
    };
    for (const Range& range : ranges) {
        for (LONG type = iCRC; type <= iSHA512; ++type) {
            SCOPED_TRACE(std::string(range.name) + ", type " + std::to_string(type));
            const Crc r = LocalCrc(s.itf, type, file, range.start, range.length);
            EXPECT_EQ(r.hr, S_OK);
            EXPECT_EQ(
                r.text,
                Wide(Reference(type, bytes.substr(std::min(range.from, bytes.size()), range.count),
                               dir)));
        }
    }
}

// A file past 4 GiB (sparse): its size and the range are counted in 64 bits.
TEST(LocalCrc, FilePastFourGiB) {
    TempDir dir;
    const fs::path file = dir.path() / "sparse.bin";
    const off_t zeros = (off_t(1) << 32) + 3;
    {
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "123456789", 9, zeros), 9);
        ::close(fd);
    }
    // The CRC of 2^32 zero bytes by doubling, then three more zeros and the digits.
    const Bytef zero[3] = {};
    uLong expected = crc32(0, zero, 1);
    for (int bits = 0; bits < 32; ++bits)
        expected = crc32_combine64(expected, expected, z_off64_t(1) << bits);
    expected = crc32_combine64(expected, crc32(0, zero, 3), 3);
    expected =
        crc32_combine64(expected, crc32(0, reinterpret_cast<const Bytef*>("123456789"), 9), 9);

    ObjectSession s;
    const Crc whole = LocalCrc(s.itf, iCRC, file, Arg(), Arg());
    EXPECT_EQ(whole.hr, S_OK);
    EXPECT_EQ(whole.text, Wide(CrcText(expected)));
}

// The files LocalCRC cannot open (30021), also while disconnected, and a read that fails
// (30023): never the checksum of what was read before the error.
TEST(LocalCrc, UnopenableAndUnreadableFiles) {
    TempDir dir;
    ObjectSession s;
    const fs::path missing = dir.path() / "missing";
    const fs::path dangling = dir.path() / "dangling";
    fs::create_symlink(missing, dangling);
    for (const fs::path& path : {missing, dangling, dir.path()}) {
        SCOPED_TRACE(path.string());
        const Crc r = LocalCrc(s.itf, iMD5, path, Arg(), Arg());
        EXPECT_EQ(r.hr, HRESULT(0x800A0000 | 30021));
        EXPECT_EQ(s.obj->LastError, 30021);
    }

    // The kernel answers a read of this process's memory at address 0 with EIO.
    const Crc eio = LocalCrc(s.itf, iCRC, "/proc/self/mem", Arg(0), Arg(4096));
    EXPECT_EQ(eio.hr, HRESULT(0x800A0000 | 30023));
    EXPECT_EQ(s.obj->LastError, 30023);

    // A negative start names no position.
    const fs::path digits = dir.Write("digits", "123456789");
    EXPECT_EQ(LocalCrc(s.itf, iCRC, digits, Arg(-1), Arg(4)).hr, HRESULT(0x800A0000 | 380));
    EXPECT_TRUE(s.sink.calls.empty());
}

// A file without read permission for the calling user; root reads everything, so the check
// then runs in a child that has given up root.
TEST(LocalCrc, FileWithoutReadPermission) {
    TempDir dir;
    const fs::path locked = dir.Write("locked", "secret");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const auto check = [&] {
        ObjectSession s;
        return LocalCrc(s.itf, iSHA1, locked, Arg(), Arg()).hr == HRESULT(0x800A0000 | 30021) &&
               s.obj->LastError == 30021;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(!dropped ? 2 : check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
