#pragma once
// Token sources and a clock the test holds while the container owns what
// its factories return: the container gets a view that forwards to the
// test's object.

#include "backend/graphql/auth_token_source.h"
#include "backend/rest/service_endpoint.h"
#include "core/clock.h"

#include <memory>
#include <optional>
#include <string>

namespace qh::test {

// The ID token the REST clients send; none while `token` is empty.
class FixedIdTokenSource final : public backend::IdTokenSource {
public:
    FixedIdTokenSource() = default;
    explicit FixedIdTokenSource(std::string t) : token(std::move(t)) {}
    std::optional<std::string> token;
    QCoro::Task<std::optional<std::string>> idToken() override
    {
        std::optional<std::string> copy = token;
        co_return copy;
    }
};

class IdTokenView final : public backend::IdTokenSource {
public:
    explicit IdTokenView(std::shared_ptr<backend::IdTokenSource> source) : m_source(std::move(source)) {}
    QCoro::Task<std::optional<std::string>> idToken() override { return m_source->idToken(); }

private:
    std::shared_ptr<backend::IdTokenSource> m_source;
};

// The GraphQL layer's token source, signed in anonymously with a fixed token.
class FixedAuthTokenSource final : public backend::graphql::AuthTokenSource {
public:
    explicit FixedAuthTokenSource(std::string token) : m_token(std::move(token)) {}
    backend::graphql::AuthStateKind authState() const override
    {
        return backend::graphql::AuthStateKind::loggedInAnonymous;
    }
    QCoro::Task<std::string> currentIdToken() override { co_return std::string(m_token); }

private:
    std::string m_token;
};

// The GraphQL layer's token source, signed in as a creator with a fixed token.
class SignedInTokenSource final : public backend::graphql::AuthTokenSource {
public:
    explicit SignedInTokenSource(std::string token) : m_token(std::move(token)) {}
    backend::graphql::AuthStateKind authState() const override { return backend::graphql::AuthStateKind::loggedIn; }
    QCoro::Task<std::string> currentIdToken() override { co_return std::string(m_token); }

private:
    std::string m_token;
};

class ClockView final : public core::Clock {
public:
    explicit ClockView(std::shared_ptr<core::Clock> clock) : m_clock(std::move(clock)) {}
    core::Instant now() const override { return m_clock->now(); }
    QCoro::Task<void> delay(std::chrono::milliseconds d) override { return m_clock->delay(d); }

private:
    std::shared_ptr<core::Clock> m_clock;
};

} // namespace qh::test
