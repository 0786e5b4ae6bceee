// End-to-end runs on what differs between hosts: how the program names
// itself, console line endings, native paths, the binary file contents, the
// replacing of an existing destination, and the release's table file.
#include "e2e_support.h"
#include "fixtures.h"
#include "host_only.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "windows_api.h"
#include <sddl.h>
#endif

namespace fs = std::filesystem;
using e2e::exeSuffix;
using e2e::Scratch;
using fixtures::Bytes;

namespace {

const std::string &dest = fixtures::defaultDestination;
const std::string &source = fixtures::defaultSource;
const std::string &table = fixtures::tableFile;

// Console lines, each ended the host's way.
std::string lines(const std::vector<std::string> &text)
{
    std::string out;
    for (const std::string &l : text)
        out += l + e2e::consoleNewline;
    return out;
}

} // namespace

// The name in the version and usage texts is the program file's own name,
// extension included, however the program was started.
TEST(ProgramName, IsTheFileNameHoweverStarted)
{
    Scratch s("name");
    fs::create_directories(s / "tools");
    const fs::path exe = s / ("tools/conv" + exeSuffix);
    fs::copy_file(e2e::pathOf(e2e::matconvPath()), exe);
    const std::string nativeAbs = e2e::utf8Of(exe);
    const std::string forwardAbs = exe.generic_u8string();
    const std::string nativeRel = e2e::utf8Of(fs::path(".") / "tools" / ("conv" + exeSuffix));
    const std::string name = "conv" + exeSuffix;
    const std::string version = fixtures::versionLine(name);

    const std::string versionText = version.substr(0, version.size() - 1);  // without its "\n"

    for (const std::string &program : {nativeAbs, forwardAbs, nativeRel}) {
        SCOPED_TRACE(program);
        const e2e::RunResult r = s.runProgram(program, {"/V"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.rawOut, lines({versionText}));
        EXPECT_EQ(r.err, "");
    }

    const e2e::RunResult help = s.runProgram(nativeAbs, {"/?"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, fixtures::usageText(name));
    EXPECT_EQ(help.err, "");
}

// Console text ends its lines the host's way (CR LF on Windows, LF
// elsewhere), while the destination holds exactly the converted bytes, even
// bytes a text-mode file would change: LF, CR and Ctrl-Z.
TEST(ConsoleAndFiles, TextIsNativeBytesAreExact)
{
    Scratch s("endings");
    s.write(source, Bytes{0, 1, 2, 3});
    s.write(table, Bytes{0x0A, 0x0D, 0x1A, 0x0A});
    const e2e::RunResult r = s.run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.rawOut, lines({"materialmap.raw is the inpath",
                               "HeightmapPrimary.mat is the outpath",
                               "tablesize is 4",
                               "found 1 file to open",
                               "filesize is 4",
                               "0 1 2 3 0 0 0 0 0 0 0 0 ",
                               "10 13 26 10 0 0 0 0 0 0 0 0 0 0 0 0 4 bytes written"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.read(dest), (Bytes{0x0A, 0x0D, 0x1A, 0x0A}));

    // Every byte value through an identity table comes out unchanged.
    Scratch all("identity");
    all.write(source, fixtures::identityTable());
    all.write(table, fixtures::identityTable());
    const e2e::RunResult id = all.run({});
    EXPECT_EQ(id.status, 0);
    EXPECT_EQ(all.read(dest), fixtures::identityTable());
}

// Source and destination named by relative and absolute paths in the host's
// own spelling (backslashes and a drive letter on Windows), in a folder
// whose name holds a blank.
TEST(NativePaths, SourceAndDestinationAnywhere)
{
    Scratch s("paths");
    fs::create_directories(s / "my maps");
    s.write("my maps/in.raw", Bytes{4, 6, 7});
    const fs::path relIn = fs::path("my maps") / "in.raw";
    const fs::path relOut = fs::path("my maps") / "out.mat";
    struct Case {
        std::string source;
        std::string destination;
    };
    const std::vector<Case> cases = {
        {e2e::utf8Of(relIn), e2e::utf8Of(relOut)},
        {e2e::utf8Of(s.dir() / relIn), e2e::utf8Of(s.dir() / relOut)},
        {(s.dir() / relIn).generic_u8string(), (s.dir() / relOut).generic_u8string()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        fs::remove(s / "my maps/out.mat");
        const e2e::RunResult r = s.run({c.source, c.destination});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.source + " is the inpath\n");
        EXPECT_NE(r.out.find("\n" + c.destination + " is the outpath\n"), std::string::npos) << r.out;
        EXPECT_EQ(s.read("my maps/out.mat"), (Bytes{8, 9, 7}));
        EXPECT_EQ(s.listing(), (std::vector<std::string>{"my maps"}));
    }
#if defined(_WIN32)
    // A path that starts with a drive letter and a backslash.
    EXPECT_EQ(e2e::utf8Of(s.dir() / relIn).substr(1, 2), ":\\");
#endif
}

// An existing destination is replaced as a whole, and no temporary is left
// beside it.
TEST(ReplaceDestination, LongerOldFileIsReplaced)
{
    Scratch s("replace");
    s.write(source, Bytes{1, 2, 3, 4});
    s.write(dest, Bytes(1000, 0xEE));
    const e2e::RunResult r = s.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(s.read(dest), (Bytes{1, 6, 5, 8}));
    EXPECT_EQ(s.listing(), (std::vector<std::string>{dest, source}));
}

// On Windows a file another program holds open cannot be replaced: the run
// fails with status 8 and leaves the old destination as it was, with no
// temporary beside it.
TEST(ReplaceDestination, HeldOpenDestinationIsKept)
{
    TEST_NEEDS_WINDOWS("files held open that cannot be replaced");
#if defined(_WIN32)
    Scratch s("held");
    s.write(source, Bytes{1, 2, 3, 4});
    s.write(dest, fixtures::oldDestination);
    e2e::RunResult r;
    {
        std::ifstream held(s / dest, std::ios::binary);
        ASSERT_TRUE(held.is_open());
        r = s.run({});
    }
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.out.find("Error writing to output file.\n\n"), std::string::npos) << r.out;
    // The system refuses the replacement of a file held open as a denied access.
    EXPECT_EQ(r.err, fixtures::faultLine(dest, e2e::reason::deniedForWriting()));
    EXPECT_EQ(s.read(dest), (fixtures::oldDestination));
    EXPECT_EQ(s.listing(), (std::vector<std::string>{dest, source}));
#endif
}

// A read-only destination is write-protected: the run is refused with
// status 8 before anything is written, and the old file stays as it was,
// with no temporary beside it.
TEST(ReplaceDestination, ReadOnlyDestinationIsRefused)
{
    TEST_NEEDS_WINDOWS("the read-only attribute (POSIX hosts: WriteProtection)");
#if defined(_WIN32)
    Scratch s("readonly");
    s.write(source, Bytes{1, 2, 3, 4});
    s.write(dest, fixtures::oldDestination);
    const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(s / dest, writable, fs::perm_options::remove);
    const e2e::RunResult r = s.run({});
    EXPECT_EQ(r.status, 8) << r.out;
    EXPECT_NE(r.out.find("1 6 5 8 0 0 0 0 0 0 0 0 0 0 0 0 Error opening output file.\n\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, fixtures::faultLine(dest, e2e::reason::deniedForWriting()));
    EXPECT_EQ(s.read(dest), (fixtures::oldDestination));
    EXPECT_EQ(s.listing(), (std::vector<std::string>{dest, source}));
    fs::permissions(s / dest, writable, fs::perm_options::add);
#endif
}

#if defined(_WIN32)
namespace {

// The permissions (DACL) of a file in the system's own text form, or
// "(unreadable)".
std::string daclOf(const fs::path &p)
{
    DWORD need = 0;
    GetFileSecurityW(p.wstring().c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
    std::vector<unsigned char> sd(need);
    LPWSTR text = nullptr;
    if (need == 0 || !GetFileSecurityW(p.wstring().c_str(), DACL_SECURITY_INFORMATION, sd.data(), need, &need) ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr))
        return "(unreadable)";
    const std::string out = e2e::utf8Of(fs::path(text));
    LocalFree(text);
    return out;
}

// The user this process runs as, as a SID in text form.
std::string userSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "";
    DWORD need = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &need);
    std::vector<unsigned char> info(need);
    std::string out;
    LPWSTR text = nullptr;
    if (need > 0 && GetTokenInformation(token, TokenUser, info.data(), need, &need) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(info.data())->User.Sid, &text)) {
        out = e2e::utf8Of(fs::path(text));
        LocalFree(text);
    }
    CloseHandle(token);
    return out;
}

bool setDacl(const fs::path &p, const std::string &sddl)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(e2e::pathOf(sddl).wstring().c_str(), SDDL_REVISION_1,
                                                              &sd, nullptr))
        return false;
    const BOOL set = SetFileSecurityW(p.wstring().c_str(), DACL_SECURITY_INFORMATION, sd);
    LocalFree(sd);
    return set != 0;
}

constexpr DWORD hiddenAndSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

DWORD keptAttributes(const fs::path &p) { return GetFileAttributesW(p.wstring().c_str()) & hiddenAndSystem; }

} // namespace
#endif

// A destination that is replaced keeps its hidden and system attributes; a
// new one gets neither.  The rename alone would keep the temporary's.
TEST(ReplaceDestination, KeepsHiddenAndSystemAttributes)
{
    TEST_NEEDS_WINDOWS("file attributes (POSIX hosts: Modes)");
#if defined(_WIN32)
    struct Case {
        const char *what;
        bool old;  // a destination there already
        DWORD attributes;
    };
    const Case cases[] = {
        {"hidden", true, FILE_ATTRIBUTE_HIDDEN},
        {"system", true, FILE_ATTRIBUTE_SYSTEM},
        {"hidden and system", true, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {"neither", true, 0},
        {"a new destination", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s("attributes");
        s.write(source, Bytes{1, 2, 3, 4});
        if (c.old) {
            s.write(dest, fixtures::oldDestination);
            ASSERT_TRUE(SetFileAttributesW((s / dest).wstring().c_str(), c.attributes | FILE_ATTRIBUTE_ARCHIVE));
            ASSERT_EQ(keptAttributes(s / dest), c.attributes) << "this host does not keep the attributes";
        }
        const e2e::RunResult r = s.run({});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(s.read(dest), (Bytes{1, 6, 5, 8}));
        EXPECT_EQ(keptAttributes(s / dest), c.attributes);
        EXPECT_EQ(s.listing(), (std::vector<std::string>{dest, source}));
        SetFileAttributesW((s / dest).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
#endif
}

// A destination that is replaced keeps its permissions: one that only its
// owner and the system may open does not become readable by everyone, as a
// new file in the same folder is.
TEST(ReplaceDestination, KeepsThePermissions)
{
    TEST_NEEDS_WINDOWS("file permissions as DACLs (POSIX hosts: Modes)");
#if defined(_WIN32)
    const std::string user = userSid();
    ASSERT_NE(user, "");
    Scratch s("dacl");
    s.write(source, Bytes{1, 2, 3, 4});
    s.write(dest, fixtures::oldDestination);
    ASSERT_TRUE(setDacl(s / dest, "D:P(A;;FA;;;SY)(A;;FA;;;" + user + ")"));
    const std::string kept = daclOf(s / dest);
    // What a new file gets here, which the test needs to differ.
    s.write("plain.mat", fixtures::oldDestination);
    const std::string plain = daclOf(s / "plain.mat");
    fs::remove(s / "plain.mat");
    ASSERT_NE(kept, "(unreadable)");
    ASSERT_NE(kept, plain) << "a new file here gets the restricted permissions anyway";

    const e2e::RunResult r = s.run({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(s.read(dest), (Bytes{1, 6, 5, 8}));
    EXPECT_EQ(daclOf(s / dest), kept);
    EXPECT_EQ(s.listing(), (std::vector<std::string>{dest, source}));
#endif
}

#if defined(_WIN32)
namespace {

// Makes every folder of an absolute path through its "\\?\" form, which
// Windows takes at any length.
bool makeFolders(const std::wstring &absolute)
{
    for (std::size_t at = absolute.find(L'\\', 3); at != std::wstring::npos; at = absolute.find(L'\\', at + 1)) {
        const std::wstring part = L"\\\\?\\" + absolute.substr(0, at);
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return CreateDirectoryW((L"\\\\?\\" + absolute).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

std::vector<std::string> longListing(const std::wstring &absolute)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW((L"\\\\?\\" + absolute + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(e2e::utf8Of(fs::path(name)));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace
#endif

// Destination paths just under MAX_PATH (260 units with the NUL), in the
// plain form that every Windows accepts for them: the temporary's name
// (29 units) is longer than the destination's, so a temporary named beside
// it in the plain form would pass the limit where long paths are not
// switched on, and the run would fail.  Absolute with backslashes or
// forward slashes, and relative to the folder the run starts in.
TEST(NativePaths, DestinationJustUnderMaxPath)
{
    TEST_NEEDS_WINDOWS("the MAX_PATH limit of Windows paths");
#if defined(_WIN32)
    Scratch s("maxpath");
    s.write(source, Bytes{1, 2, 3, 4});
    const std::wstring base = s.dir().wstring();
    const std::wstring name = L"out.mat";
    struct Case {
        const char *what;
        std::size_t units;  // the destination's whole path, without its NUL
        bool forwardSlashes;
        bool relative;
    };
    const Case cases[] = {
        {"235 units", 235, false, false},
        {"250 units", 250, false, false},
        {"259 units", 259, false, false},
        {"259 units, forward slashes", 259, true, false},
        {"259 units, relative", 259, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The folders between the scratch folder and the file, of at most
        // 100 units each, as many as make up the length.
        const std::size_t folderUnits = c.units - 1 - name.size();
        ASSERT_GE(folderUnits, base.size() + 2) << "the scratch folder's path is too long already";
        const std::size_t extra = folderUnits - base.size();
        const std::size_t parts = (extra + 100) / 101;
        std::wstring folder = base;
        for (std::size_t i = 0; i < parts; ++i) {
            const std::size_t units = (extra - parts) / parts + (i < (extra - parts) % parts ? 1 : 0);
            folder += L"\\" + std::wstring(units, static_cast<wchar_t>(L'a' + i));
        }
        ASSERT_EQ(folder.size(), folderUnits);
        ASSERT_TRUE(makeFolders(folder)) << "error " << GetLastError();
        std::wstring destination = c.relative ? folder.substr(base.size() + 1) + L"\\" + name : folder + L"\\" + name;
        if (c.forwardSlashes)
            std::replace(destination.begin(), destination.end(), L'\\', L'/');
        ASSERT_EQ(folder.size() + 1 + name.size(), c.units);
        ASSERT_EQ(c.relative ? base.size() + 1 + destination.size() : destination.size(), c.units);

        const std::string arg = e2e::utf8Of(fs::path(destination));
        const e2e::RunResult r = s.run({source, arg});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("\n" + arg + " is the outpath\n"), std::string::npos) << r.out;
        EXPECT_EQ(e2e::readFile(fs::path(L"\\\\?\\" + folder + L"\\" + name)), (Bytes{1, 6, 5, 8}));
        EXPECT_EQ(longListing(folder), (std::vector<std::string>{"out.mat"}));
        const std::size_t first = base.size() + 1;
        fs::remove_all(s.dir() / folder.substr(first, folder.find(L'\\', first) - first));
    }
#endif
}

// The release ships a "conversiontable.hex" for users to edit; as shipped it
// holds the built-in table and converts exactly as the built-in table does.
TEST(ReleaseTable, MatchesTheBuiltInTable)
{
    const Bytes shipped = e2e::readFile(fs::path(MATCONV_SOURCE_DIR) / "packaging" / table);
    EXPECT_EQ(shipped, fixtures::builtinTable);

    Scratch builtIn("builtin");
    builtIn.write(source, fixtures::identityTable());
    const e2e::RunResult a = builtIn.run({});
    EXPECT_EQ(a.status, 0);

    Scratch withTable("table");
    withTable.write(source, fixtures::identityTable());
    withTable.write(table, shipped);
    const e2e::RunResult b = withTable.run({});
    EXPECT_EQ(b.status, 0);
    EXPECT_NE(b.out.find("tablesize is 16\n"), std::string::npos) << b.out;

    EXPECT_EQ(builtIn.read(dest), withTable.read(dest));
}
