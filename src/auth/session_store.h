#pragma once
// Where the sign-in session (the refresh token and the uid it belongs to)
// survives the run: the OS credential store where one answers, otherwise a
// file that only the owner may read. Never the preferences store.

#include "core/provider.h"

#include <QCoroTask>

#include <filesystem>
#include <optional>
#include <string>

namespace qh::auth {

struct StoredSession {
    std::string uid;
    std::string refreshToken;
    bool anonymous = true;

    bool operator==(const StoredSession&) const = default;
};

class SessionStore {
public:
    virtual ~SessionStore() = default;
    // None when nothing is kept, or what is kept does not read (it is then forgotten).
    virtual QCoro::Task<std::optional<StoredSession>> load() = 0;
    // Throws when the session cannot be kept.
    virtual QCoro::Task<void> save(StoredSession session) = 0;
    virtual QCoro::Task<void> clear() = 0;
};

// One JSON file, created with owner-only permissions (0600) and replaced
// whole on every save; its folder is created owner-only too.
class OwnerOnlyFileSessionStore final : public SessionStore {
public:
    explicit OwnerOnlyFileSessionStore(std::filesystem::path file);

    QCoro::Task<std::optional<StoredSession>> load() override;
    QCoro::Task<void> save(StoredSession session) override;
    QCoro::Task<void> clear() override;

    const std::filesystem::path& file() const { return m_file; }

private:
    std::filesystem::path m_file;
};

// The OS credential store; a store that does not answer (no keyring on this
// desktop) hands over to `fallback` for the rest of the run.
class KeychainSessionStore final : public SessionStore {
public:
    KeychainSessionStore(QString service, std::unique_ptr<SessionStore> fallback);
    ~KeychainSessionStore() override;

    QCoro::Task<std::optional<StoredSession>> load() override;
    QCoro::Task<void> save(StoredSession session) override;
    QCoro::Task<void> clear() override;

private:
    QString m_service;
    std::unique_ptr<SessionStore> m_fallback;
    bool m_useFallback = false;
    // Its credential store jobs resume after the store may be gone.
    core::AliveToken m_alive;
};

// The credential store over the owner-only file in the app's support folder.
extern const core::Provider<SessionStore> sessionStoreProvider;

// The JSON text of a session and its strict reading (none when it does not read).
std::string sessionToJson(const StoredSession& session);
std::optional<StoredSession> sessionFromJson(const std::string& text);

} // namespace qh::auth
