// Small file helpers for the in-process tests of the writer, which link no
// end-to-end harness: a file's bytes, a file written whole, and a folder's
// names.
#ifndef MATCONV_TESTS_UNIT_FILES_H
#define MATCONV_TESTS_UNIT_FILES_H

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <string>
#include <vector>

namespace unitfiles {

using Bytes = std::vector<unsigned char>;

inline Bytes readAll(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const std::filesystem::path &p, const Bytes &b)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A fresh folder under the system's temporary folder, removed again by the
// destructor.  Its name carries a random number, so that the test processes
// CTest runs at the same time never share one.
struct Folder {
    std::filesystem::path dir;
    explicit Folder(const char *label)
    {
        dir = std::filesystem::temp_directory_path() /
              ("matconv-unit-" + std::string(label) + "-" + std::to_string(std::random_device{}()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    // The path of `name` in the folder, in UTF-8.
    std::string utf8(const char *name) const { return (dir / name).u8string(); }
};

// The names in the folder, in UTF-8, sorted.
inline std::vector<std::string> names(const std::filesystem::path &dir)
{
    std::vector<std::string> n;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        n.push_back(e.path().filename().u8string());
    std::sort(n.begin(), n.end());
    return n;
}

} // namespace unitfiles

#endif
