#pragma once
// A private temporary folder per test, removed when the test ends.

#include <QTemporaryDir>

#include <filesystem>

namespace qh::test {

class TempHome {
public:
    TempHome();
    std::filesystem::path path() const;
    std::filesystem::path sub(const char* name) const;

private:
    QTemporaryDir m_dir;
};

} // namespace qh::test
