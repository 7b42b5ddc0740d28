#pragma once
// What the realtime channel's tests share: a profile holder the test sets
// (authenticated, signed out), a user with a JWT-shaped ID token, and a
// dispatch that records what reached it.

#include "auth/auth_user.h"
#include "auth/me_controller.h"
#include "backend/events/event_payloads.h"
#include "live/event_dispatch.h"

#include <QCoroTask>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qh::test {

// Shaped like an ID token, so the log sink's own redaction cannot be what
// keeps it out of a log line's test.
inline const std::string kIdToken = "eyJhbGciOiJSUzI1NiJ9.eyJ1c2VyX2lkIjoiY3JlYXRvci0xIn0.c2lnbmF0dXJl";

class TokenUser final : public auth::AuthUser {
public:
    explicit TokenUser(std::string uid, std::string token = kIdToken) : m_uid(std::move(uid)), m_token(std::move(token))
    {
    }
    std::string uid() const override { return m_uid; }
    bool isAnonymous() const override { return false; }
    QCoro::Task<std::string> idToken(bool) override
    {
        ++asked;
        if (fail) {
            throw std::runtime_error("network-request-failed");
        }
        std::string token = m_token;
        co_return token;
    }
    bool fail = false;
    int asked = 0;

private:
    std::string m_uid;
    std::string m_token;
};

// The profile holder with its state in the test's hands.
class SettableMe final : public auth::MeController {
public:
    using MeController::MeController;
    void set(auth::MeState state) { setState(std::move(state)); }
};

inline auth::MeState authenticated(std::shared_ptr<auth::AuthUser> user, std::int64_t creatorId = 9,
                                   const std::string& creatorUid = "creator-uid-9", bool isCache = false)
{
    auth::MeAuthenticated state;
    state.uid = creatorUid;
    state.firebaseUser = std::move(user);
    state.backendData.id = creatorId;
    state.backendData.uid = creatorUid;
    state.isCache = isCache;
    return state;
}

inline auth::MeState loggedOut()
{
    return auth::MeLoggedOut{};
}

// Each call noted as "<kind>:<id>" in arrival order.
class RecordingDispatch final : public live::EventDispatch {
public:
    void renderTokenBalanceUpdate(const backend::events::RenderTokenBalanceUpdate& u) override
    {
        note("balance:" + std::to_string(u.balance.balance));
    }
    void creatorDeltaUpdate(const backend::events::CreatorDeltaUpdate& u) override
    {
        note("creator:" + std::to_string(u.ownerId));
    }
    void composableFullUpdate(const backend::events::ComposableFullUpdate& u) override
    {
        note("composable-full:" + std::to_string(u.composable.id));
    }
    void composableDeltaUpdate(const backend::events::ComposableDeltaUpdate& u) override
    {
        note("composable-delta:" + std::to_string(u.composableId));
    }
    void composableVersionFullUpdate(const backend::events::ComposableVersionFullUpdate& u) override
    {
        note("version-full:" + std::to_string(u.composableVersion.id));
    }
    void composableVersionDeltaUpdate(const backend::events::ComposableVersionDeltaUpdate& u) override
    {
        note("version-delta:" + std::to_string(u.composableVersionId));
    }
    void takeFullUpdate(const backend::events::TakeFullUpdate& u) override
    {
        note("take-full:" + std::to_string(u.take.id));
    }
    void takeDeltaUpdate(const backend::events::TakeDeltaUpdate& u) override
    {
        note("take-delta:" + std::to_string(u.takeId));
        takeDiffs.push_back(u.resultDiff);
    }
    void renderFullUpdate(const backend::events::RenderFullUpdate& u) override
    {
        note("render-full:" + std::to_string(u.render.id));
    }
    void renderDeltaUpdate(const backend::events::RenderDeltaUpdate& u) override
    {
        note("render-delta:" + std::to_string(u.renderId));
    }
    void jobsFullUpdate(const backend::events::JobsFullUpdate& u) override
    {
        note("jobs:" + std::to_string(u.processingJobs.size()));
    }
    void workspaceFullUpdate(const backend::events::WorkspaceFullUpdate& u) override
    {
        note("workspace-full:" + std::to_string(u.workspace.id));
    }
    void workspaceDeltaUpdate(const backend::events::WorkspaceDeltaUpdate& u) override
    {
        note("workspace-delta:" + std::to_string(u.workspaceId));
    }

    std::vector<std::string> calls;
    std::vector<core::Json> takeDiffs;

private:
    void note(std::string call) { calls.push_back(std::move(call)); }
};

} // namespace qh::test
