#pragma once
// The system's file operations (core/files/file_operations.h), except that
// the renames and removals of chosen paths are refused with a sharing
// violation, as Windows refuses them while another program holds the file.
// Waits between tries are recorded and never slept. Needs no Qt.

#include "core/files/file_operations.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace qh::test {

class RefusingOperations : public core::FileOperations {
public:
    // Refuses the calls on `path` `times` times (-1: always).
    void refuse(const std::filesystem::path& path, int times)
    {
        std::lock_guard lock(m_mutex);
        m_refusals[path.lexically_normal()] = times;
    }
    // Refuses the calls on every path whose last name is `name`.
    void refuseNamed(const std::filesystem::path& name, int times)
    {
        std::lock_guard lock(m_mutex);
        m_namedRefusals[name] = times;
    }

    std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) override
    {
        if (refused(from)) {
            return core::sharingViolation();
        }
        return FileOperations::rename(from, to, replace);
    }

    std::error_code remove(const std::filesystem::path& path) override
    {
        if (refused(path)) {
            return core::sharingViolation();
        }
        return FileOperations::remove(path);
    }

    void pause(std::chrono::milliseconds wait) override
    {
        std::lock_guard lock(m_mutex);
        m_waits.push_back(wait);
    }

    std::vector<std::chrono::milliseconds> waits() const
    {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }

    // How often a rename or removal of `path` was asked for.
    int calls(const std::filesystem::path& path) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_calls.find(path.lexically_normal());
        return it == m_calls.end() ? 0 : it->second;
    }

private:
    static bool take(std::map<std::filesystem::path, int>& refusals, const std::filesystem::path& key)
    {
        const auto it = refusals.find(key);
        if (it == refusals.end() || it->second == 0) {
            return false;
        }
        if (it->second > 0) {
            --it->second;
        }
        return true;
    }

    bool refused(const std::filesystem::path& path)
    {
        std::lock_guard lock(m_mutex);
        const std::filesystem::path key = path.lexically_normal();
        ++m_calls[key];
        return take(m_refusals, key) || take(m_namedRefusals, key.filename());
    }

    mutable std::mutex m_mutex;
    std::map<std::filesystem::path, int> m_refusals;
    std::map<std::filesystem::path, int> m_namedRefusals;
    std::map<std::filesystem::path, int> m_calls;
    std::vector<std::chrono::milliseconds> m_waits;
};

} // namespace qh::test
