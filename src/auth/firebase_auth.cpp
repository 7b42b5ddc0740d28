/*
 * Keeps the current user and tells subscribers about it. A provider implementation calls
 * publishUser(), which stores the user and emits userChanged; each subscription made by
 * authStateChanges() then reads the stored user.
 */
#include "auth/firebase_auth.h"

#include <QTimer>

#include <utility>

namespace qh::auth {

FirebaseAuthException::FirebaseAuthException(std::string code, const std::string& message, bool refusedByProvider)
    : std::runtime_error(message), m_code(std::move(code)), m_refused(refusedByProvider)
{
}

FirebaseAuth::FirebaseAuth(QObject* parent) : QObject(parent) {}

FirebaseAuth::~FirebaseAuth() = default;

QMetaObject::Connection FirebaseAuth::authStateChanges(QObject* context, std::function<void(const UserRef&)> onUser)
{
    // Shared, because the signal handler and the queued first event both need the callback and the
    // flag.
    auto deliver = std::make_shared<std::function<void(const UserRef&)>>(std::move(onUser));
    // The first event is the current user; when a change is delivered before
    // the queued first event runs, that change already said it.
    auto saidSomething = std::make_shared<bool>(false);
    auto connection = QObject::connect(this, &FirebaseAuth::userChanged, context, [this, deliver, saidSomething] {
        *saidSomething = true;
        (*deliver)(m_user);
    });
    // Before the restore ends nothing is queued: the first publishUser() emits in any case and
    // serves as the first event.
    if (m_restored) {
        // The timer is bound to `context`, not to this object, which may be gone when it fires.
        QPointer<FirebaseAuth> self(this);
        QTimer::singleShot(0, context, [self, deliver, saidSomething] {
            if (self && !*saidSomething) {
                *saidSomething = true;
                (*deliver)(self->m_user);
            }
        });
    }
    return connection;
}

void FirebaseAuth::publishUser(UserRef user)
{
    const bool first = !m_restored;
    m_restored = true;
    // The first call is let through even when it publishes none over none, since subscribers wait
    // for it to learn that the restore is over.
    if (!first && user == m_user) {
        return;
    }
    m_user = std::move(user);
    Q_EMIT userChanged();
}

} // namespace qh::auth
