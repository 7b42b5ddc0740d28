#include "support/temp_home.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qh::test {

TempHome::TempHome()
{
    // A random name made with create_directory, which fails when the name is
    // taken: the same on POSIX and Windows, whose temporary folder is under
    // the user's profile.
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("qh-test-" + std::to_string(rng() % 1000000000000ULL));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            m_dir = candidate;
            return;
        }
        if (ec) {
            break;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempHome::~TempHome()
{
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

std::filesystem::path TempHome::path() const
{
    return m_dir;
}

std::filesystem::path TempHome::sub(const char* name) const
{
    auto p = path() / name;
    std::filesystem::create_directories(p);
    return p;
}

} // namespace qh::test
