// The Windows writer in-process, through the platform primitives the writer
// calls: the full "\\?\" form its files are named by, and the temporary's
// exclusive creation.  The names the temporary tries are set by the test
// (temporaryNameForAttempt), so that files and links can be planted at
// exactly those names: an existing file there must never be opened,
// truncated or followed, and the old destination must stay as it was until
// the rename.  The tests exist on every host and are skipped elsewhere.
#include "common/platform.h"
#include "common/platform_testing.h"

#include "host_only.h"
#include "unit_files.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include "windows_api.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#endif

namespace {

#if defined(_WIN32)

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

using unitfiles::names;
using unitfiles::readAll;
using unitfiles::Folder;
using unitfiles::writeAll;

// The names the writer tries, in turn, for one test; past the list's end it
// keeps trying the last one.
std::vector<std::string> plannedNames;
int namesAsked = 0;

const char *plannedName(int attempt)
{
    ++namesAsked;
    const std::size_t i = std::min(static_cast<std::size_t>(attempt), plannedNames.size() - 1);
    return plannedNames[i].c_str();
}

// Sets the names for one test, and the writer back to random names after it.
struct PlannedNames {
    explicit PlannedNames(std::vector<std::string> list)
    {
        plannedNames = std::move(list);
        namesAsked = 0;
        temporaryNameForAttempt = plannedName;
    }
    ~PlannedNames()
    {
        discardTemporary();
        temporaryNameForAttempt = nullptr;
    }
};

// Names of the writer's own pattern, as a random draw could give them.
const std::string taken0 = MATCONV_TEMPORARY_PREFIX "0000000000000000" MATCONV_TEMPORARY_SUFFIX;
const std::string taken1 = MATCONV_TEMPORARY_PREFIX "1111111111111111" MATCONV_TEMPORARY_SUFFIX;
const std::string taken2 = MATCONV_TEMPORARY_PREFIX "2222222222222222" MATCONV_TEMPORARY_SUFFIX;
const std::string fresh = MATCONV_TEMPORARY_PREFIX "ffffffffffffffff" MATCONV_TEMPORARY_SUFFIX;

const Bytes oldBytes = {'o', 'l', 'd', ' ', 'm', 'a', 'p'};
const Bytes newBytes = {1, 6, 5, 8, 0, 0x1A, 0x0D, 0x0A};

std::wstring currentFolder()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    return std::wstring(buffer.data(), n);
}

std::string narrow(const std::wstring &w) { return fs::path(w).u8string(); }

#endif

// The full "\\?\" form: made whole as Windows makes a plain path whole,
// prefixed for a drive or a network path, and left alone where it is given
// in that form already.
TEST(WindowsWriter, ExtendedLengthFormOfEveryKindOfPath)
{
    TEST_NEEDS_WINDOWS("Windows path forms");
#if defined(_WIN32)
    std::wstring here = currentFolder();
    const std::wstring hereSlash = here.back() == L'\\' ? here : here + L"\\";
    std::wstring deep = L"C:\\";
    for (int i = 0; i < 30; ++i)
        deep += L"abcdefghij\\";
    deep += L"level.mat";
    struct Case {
        const char *what;
        std::wstring path;
        std::wstring full;
    };
    const Case cases[] = {
        {"drive letter", L"C:\\maps\\level.mat", L"\\\\?\\C:\\maps\\level.mat"},
        {"forward slashes", L"C:/maps/level.mat", L"\\\\?\\C:\\maps\\level.mat"},
        {"dot and dot-dot", L"C:\\maps\\old\\..\\.\\level.mat", L"\\\\?\\C:\\maps\\level.mat"},
        {"trailing dots and blanks", L"C:\\maps\\level.mat. . ", L"\\\\?\\C:\\maps\\level.mat"},
        {"network path", L"\\\\server\\share\\maps\\level.mat", L"\\\\?\\UNC\\server\\share\\maps\\level.mat"},
        {"network path, forward slashes", L"//server/share/maps/level.mat",
         L"\\\\?\\UNC\\server\\share\\maps\\level.mat"},
        {"device form", L"\\\\.\\C:\\maps\\level.mat", L"\\\\?\\C:\\maps\\level.mat"},
        {"extended form, kept as it is", L"\\\\?\\C:\\maps\\..\\level.mat", L"\\\\?\\C:\\maps\\..\\level.mat"},
        {"extended network form, kept", L"\\\\?\\UNC\\server\\share\\level.mat",
         L"\\\\?\\UNC\\server\\share\\level.mat"},
        {"relative", L"level.mat", L"\\\\?\\" + hereSlash + L"level.mat"},
        {"relative through a folder", L"sub\\..\\level.mat", L"\\\\?\\" + hereSlash + L"level.mat"},
        {"from the drive's root", L"\\maps\\level.mat", L"\\\\?\\" + here.substr(0, 2) + L"\\maps\\level.mat"},
        {"longer than MAX_PATH", deep, L"\\\\?\\" + deep},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<wchar_t> out(32768, L'#');
        ASSERT_EQ(extendedLengthPath(c.path.c_str(), out.data(), out.size()), 1) << narrow(c.path);
        EXPECT_EQ(narrow(out.data()), narrow(c.full));

        // In place, as the writer uses it, and in a buffer that holds the
        // result exactly.
        std::vector<wchar_t> same(c.full.size() + 1, L'#');
        std::copy(c.path.begin(), c.path.end(), same.begin());
        same[c.path.size()] = L'\0';
        ASSERT_EQ(extendedLengthPath(same.data(), same.data(), same.size()), 1);
        EXPECT_EQ(narrow(same.data()), narrow(c.full));

        // One unit short: refused, not cut.
        std::vector<wchar_t> small(c.full.size(), L'#');
        EXPECT_EQ(extendedLengthPath(c.path.c_str(), small.data(), small.size()), 0);
    }
#endif
}

// With files of the writer's pattern at the first names it tries, it
// passes them by, creates a new file under the next one, and never opens
// or truncates one that was there.  The old destination stays as it was
// until the rename, and for good when the temporary is discarded instead.
TEST(WindowsWriter, TemporaryIsCreatedExclusively)
{
    TEST_NEEDS_WINDOWS("CreateFileW with CREATE_NEW");
#if defined(_WIN32)
    struct Case {
        const char *what;
        bool oldDestination;  // a destination there already
        std::vector<std::string> planted;
        bool rename;  // else discarded after the write
    };
    const Case cases[] = {
        {"replacing, three names taken", true, {taken0, taken1, taken2}, true},
        {"new destination, three names taken", false, {taken0, taken1, taken2}, true},
        {"replacing, the first name taken, discarded", true, {taken0}, false},
        {"nothing taken", true, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Folder f("exclusive");
        if (c.oldDestination)
            writeAll(f.dir / "map.mat", oldBytes);
        std::vector<std::string> planned = c.planted;
        planned.push_back(fresh);
        PlannedNames hook(planned);
        for (std::size_t i = 0; i < c.planted.size(); ++i) {
            // Each planted file holds its own bytes, more of them than the
            // writer writes, so that an open, a write or a truncation shows.
            writeAll(f.dir / c.planted[i], Bytes(64 + i, static_cast<unsigned char>('a' + i)));
        }

        ASSERT_EQ(openTarget(f.utf8("map.mat").c_str()), c.oldDestination ? targetRegular : targetMissing);
        ASSERT_EQ(openTemporary(), 1);
        EXPECT_EQ(namesAsked, static_cast<int>(c.planted.size()) + 1);
        ASSERT_TRUE(fs::exists(f.dir / fresh));
        EXPECT_EQ(fs::file_size(f.dir / fresh), 0u);

        // Nobody else reads or writes it while the writer holds it.
        const HANDLE other = CreateFileW((f.dir / fresh).wstring().c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "another program could read the temporary";
        if (other != INVALID_HANDLE_VALUE)
            CloseHandle(other);

        ASSERT_EQ(writeOutput(newBytes.data(), newBytes.size()), 1);
        if (c.oldDestination) {
            EXPECT_EQ(readAll(f.dir / "map.mat"), oldBytes);
        }
        if (c.rename) {
            ASSERT_EQ(finishTemporary(), 1);
            ASSERT_EQ(replaceTarget(completesStep), 1);
            EXPECT_EQ(readAll(f.dir / "map.mat"), newBytes);
        } else {
            discardTemporary();
            EXPECT_EQ(readAll(f.dir / "map.mat"), oldBytes);
        }
        std::vector<std::string> after = c.planted;
        if (c.oldDestination || c.rename)
            after.push_back("map.mat");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(names(f.dir), after);
        for (std::size_t i = 0; i < c.planted.size(); ++i) {
            EXPECT_EQ(readAll(f.dir / c.planted[i]), Bytes(64 + i, static_cast<unsigned char>('a' + i)))
                << c.planted[i];
        }
    }
#endif
}

// When every name it tries is taken, the writer gives up after a bounded
// number of tries, having made and touched nothing.
TEST(WindowsWriter, EveryNameTakenFailsAndKeepsTheOldFile)
{
    TEST_NEEDS_WINDOWS("CreateFileW with CREATE_NEW");
#if defined(_WIN32)
    Folder f("taken");
    writeAll(f.dir / "map.mat", oldBytes);
    writeAll(f.dir / taken0, Bytes(100, 'x'));
    PlannedNames hook({taken0});
    ASSERT_EQ(openTarget(f.utf8("map.mat").c_str()), targetRegular);
    EXPECT_EQ(openTemporary(), 0);
    EXPECT_GT(namesAsked, 1) << "no second name was tried";
    EXPECT_LT(namesAsked, 1000);
    discardTemporary();
    EXPECT_EQ(readAll(f.dir / "map.mat"), oldBytes);
    EXPECT_EQ(readAll(f.dir / taken0), Bytes(100, 'x'));
    EXPECT_EQ(names(f.dir), (std::vector<std::string>{taken0, "map.mat"}));
#endif
}

#if defined(_WIN32)
// A symbolic link at path to target, where this host makes one: Windows
// needs the right to create links, or developer mode.  Wine says it made
// one and makes nothing, so the link is looked at afterwards.
bool plantLink(const fs::path &path, const fs::path &target, std::string *why)
{
    if (!CreateSymbolicLinkW(path.wstring().c_str(), target.wstring().c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        *why = "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError()) +
               " (needs the right to create symbolic links, or developer mode)";
        return false;
    }
    const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        *why = "CreateSymbolicLinkW reports success but no link is there (wine makes none)";
        return false;
    }
    return true;
}
#endif

// Links at the names the writer tries, one dangling and one to a file
// outside the folder: both are names taken, never ways to somewhere else.
// The file a link names stays as it was, and a dangling link's target is
// not created.
TEST(WindowsWriter, LinksAtItsNamesAreNeverFollowed)
{
    TEST_NEEDS_WINDOWS("symbolic links on Windows");
#if defined(_WIN32)
    Folder f("links");
    Folder outside("victims");
    fs::create_directories(f.dir / "maps");
    writeAll(f.dir / "maps" / "map.mat", oldBytes);
    writeAll(outside.dir / "victim", Bytes(50, 'v'));
    std::string why;
    if (!plantLink(f.dir / "maps" / taken0, outside.dir / "missing", &why) ||
        !plantLink(f.dir / "maps" / taken1, outside.dir / "victim", &why))
        GTEST_SKIP() << "no symbolic link can be made here: " << why;

    PlannedNames hook({taken0, taken1, fresh});
    ASSERT_EQ(openTarget((f.dir / "maps" / "map.mat").u8string().c_str()), targetRegular);
    ASSERT_EQ(openTemporary(), 1);
    EXPECT_EQ(namesAsked, 3);
    ASSERT_EQ(writeOutput(newBytes.data(), newBytes.size()), 1);
    ASSERT_EQ(finishTemporary(), 1);
    ASSERT_EQ(replaceTarget(completesStep), 1);

    EXPECT_EQ(readAll(f.dir / "maps" / "map.mat"), newBytes);
    EXPECT_FALSE(fs::exists(outside.dir / "missing"));
    EXPECT_EQ(readAll(outside.dir / "victim"), Bytes(50, 'v'));
    EXPECT_TRUE(fs::is_symlink(f.dir / "maps" / taken0));
    EXPECT_TRUE(fs::is_symlink(f.dir / "maps" / taken1));
    EXPECT_EQ(names(f.dir / "maps"), (std::vector<std::string>{taken0, taken1, "map.mat"}));
#endif
}

} // namespace
