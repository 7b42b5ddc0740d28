#pragma once
// A private temporary folder per test, removed when the test ends. Needs no
// Qt, so the tests of the layers without Qt use it on every platform.

#include <filesystem>

namespace qh::test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    std::filesystem::path path() const;
    std::filesystem::path sub(const char* name) const;

private:
    std::filesystem::path m_dir;
};

} // namespace qh::test
