#pragma once
// A registry fed from a table, Blender played by the stand-in (through
// links in a test folder, so paths and PATH are the test's own) and
// variables set for one test only.

#include "blender/blender_registry.h"
#include "core/files/path_text.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qh::blender::test {

// The build defines the folder as a macro; wrapping it in std::string makes the + a string
// concatenation.
inline std::string fakeBlender()
{
    return std::string(QH_FAKE_BLENDER_DIR) + "/blender";
}

// Keys missing from the table do not exist.
class TableRegistry final : public BlenderRegistry {
public:
    // The two maps are independent: a key present only here still counts as not found in
    // defaultValue.
    std::map<std::string, std::vector<std::string>> names;
    // An empty optional stands for a key that exists but has no default value, which is different
    // from an absent key.
    std::map<std::string, std::optional<std::string>> defaults;
    // Mutable because the const look-ups raise it; failed look-ups count as well.
    mutable int reads = 0;

    std::vector<std::string> valueNames(const std::string& key) const override
    {
        ++reads;
        const auto it = names.find(key);
        if (it == names.end()) {
            throw RegistryError(kRegistryKeyNotFound);
        }
        return it->second;
    }
    std::optional<std::string> defaultValue(const std::string& key) const override
    {
        ++reads;
        const auto it = defaults.find(key);
        if (it == defaults.end()) {
            throw RegistryError(kRegistryKeyNotFound);
        }
        return it->second;
    }
};

// On Windows the value names under this key are the program ids, so it suits names, while the key
// below keeps its command in the default value and suits defaults.
inline constexpr const char* kProgIds = "SOFTWARE\\Classes\\.blend\\OpenWithProgids";
inline constexpr const char* kLegacy = "SOFTWARE\\Classes\\blendfile\\shell\\open\\command";

// Sets environment variables and puts the old values back at the end.
class ScopedEnv {
public:
    ~ScopedEnv()
    {
        for (const auto& [name, old] : m_old) {
            // An empty optional means the variable didn't exist, so it is removed rather than set
            // to empty text.
            if (old) {
                qputenv(name.c_str(), *old);
            } else {
                qunsetenv(name.c_str());
            }
        }
    }
    void set(const std::string& name, const QByteArray& value)
    {
        // Only the first change saves the old value. If a variable goes from "a" to "b" to "c",
        // "a" is kept and comes back at the end.
        if (!m_old.count(name)) {
            m_old[name] = qEnvironmentVariableIsSet(name.c_str()) ? std::optional(qgetenv(name.c_str())) : std::nullopt;
        }
        qputenv(name.c_str(), value);
    }
    void unset(const std::string& name)
    {
        // The same rule as in set, so the two can be mixed freely on one name.
        if (!m_old.count(name)) {
            m_old[name] = qEnvironmentVariableIsSet(name.c_str()) ? std::optional(qgetenv(name.c_str())) : std::nullopt;
        }
        qunsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<QByteArray>> m_old;
};

class BlenderTest : public ::testing::Test {
protected:
    // A subclass that overrides this must call it first, or values from the caller's environment
    // remain in force.
    void SetUp() override
    {
        // Must match the folder that addonsFolder builds its paths on.
        env.set("XDG_CONFIG_HOME", QByteArray::fromStdString(core::toUtf8(home.path() / "config")));
        env.set("FAKE_BLENDER_STATE", QByteArray::fromStdString(core::toUtf8(home.path() / "addons-state.json")));
        env.unset("FAKE_BLENDER_VERSION");
        env.unset("FAKE_BLENDER_LINK_VERSION");
        env.unset("FAKE_BLENDER_ASSET_PREP_VERSION");
        env.unset("FAKE_BLENDER_INSTALL_FAIL");
        env.unset("FAKE_BLENDER_EXIT_CODE");
    }

    // A link to the stand-in at <test folder>/<relative>.
    std::string linkBlender(const std::string& relative) const
    {
        const std::filesystem::path link = home.path() / relative;
        std::filesystem::create_directories(link.parent_path());
        // Throws if the link already exists, so a test can use each relative path once.
        std::filesystem::create_symlink(fakeBlender(), link);
        return core::toUtf8(link);
    }

    // An executable shell script at <test folder>/<relative>.
    std::string script(const std::string& relative, const std::string& body) const
    {
        const std::filesystem::path p = home.path() / relative;
        std::filesystem::create_directories(p.parent_path());
        QFile f(core::toQString(p));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString("#!/bin/sh\n" + body + "\n"));
        // Linux refuses to execute a file that is still open for writing.
        f.close();
        // Adds the execute bits to the existing permissions, since a newly written file has none.
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        return core::toUtf8(p);
    }

    // For "4.4" this gives config/blender/4.4/scripts/addons in the test folder. It only builds
    // the path and creates nothing.
    std::string addonsFolder(const std::string& series) const
    {
        return core::toUtf8(home.path() / "config") + "/blender/" + series + "/scripts/addons";
    }

    // Declared before env, so the variables are restored before the folder object is destroyed.
    qh::test::TempHome home;
    ScopedEnv env;
};

} // namespace qh::blender::test
