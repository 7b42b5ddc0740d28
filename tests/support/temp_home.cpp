#include "support/temp_home.h"

#include <stdexcept>

namespace qh::test {

TempHome::TempHome()
{
    if (!m_dir.isValid()) {
        throw std::runtime_error("cannot create a temporary folder");
    }
}

std::filesystem::path TempHome::path() const
{
    return std::filesystem::path(m_dir.path().toStdString());
}

std::filesystem::path TempHome::sub(const char* name) const
{
    auto p = path() / name;
    std::filesystem::create_directories(p);
    return p;
}

} // namespace qh::test
