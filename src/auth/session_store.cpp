/*
 * Keeps one sign-in session across runs as a small JSON text, in the OS credential store or in an
 * owner-only file. Both stores share the same writer and strict reader, and text that does not
 * read counts as no session. The credential store is tried first; once load or save finds that
 * none answers, a flag sends later calls on that object to the file store. Each credential store
 * job suspends the coroutine, and the members may be touched afterwards only if the alive guard
 * still holds.
 */
#include "auth/session_store.h"

#include "core/files/durable_files.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/json.h"
#include "core/logger.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#ifdef QH_HAVE_KEYCHAIN
#include <QCoroSignal>
#include <qt6keychain/keychain.h>
#endif

#include <stdexcept>
#include <system_error>
#include <utility>

namespace qh::auth {

QH_LOGGER("session_store");

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

std::string sessionToJson(const StoredSession& session)
{
    return core::Json{{"uid", session.uid}, {"refresh_token", session.refreshToken}, {"anonymous", session.anonymous}}
        .dump();
}

// Gives a session only when all three keys are there with the right type and neither string is
// empty; other keys are ignored. For example {"uid":"u1","refresh_token":"","anonymous":false}
// gives none because of the empty token.
std::optional<StoredSession> sessionFromJson(const std::string& text)
{
    core::Json j;
    try {
        j = core::Json::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!j.is_object()) {
        return std::nullopt;
    }
    auto uid = j.find("uid");
    auto refresh = j.find("refresh_token");
    auto anonymous = j.find("anonymous");
    // Each key is checked for presence, then type, then content; get_ref throws on a value of
    // another type, so is_string must come first.
    if (uid == j.end() || !uid->is_string() || uid->get_ref<const std::string&>().empty() || refresh == j.end()
        || !refresh->is_string() || refresh->get_ref<const std::string&>().empty() || anonymous == j.end()
        || !anonymous->is_boolean()) {
        return std::nullopt;
    }
    return StoredSession{uid->get<std::string>(), refresh->get<std::string>(), anonymous->get<bool>()};
}

// ---- owner-only file ------------------------------------------------------------

OwnerOnlyFileSessionStore::OwnerOnlyFileSessionStore(std::filesystem::path file) : m_file(std::move(file)) {}

// A missing file means no session, while a file that cannot be opened throws and stays in place,
// so a passing read error does not lose the kept session.
QCoro::Task<std::optional<StoredSession>> OwnerOnlyFileSessionStore::load()
{
    QFile file(core::toQString(m_file));
    if (!file.exists()) {
        co_return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("the session file cannot be read: " + file.errorString().toStdString());
    }
    auto session = sessionFromJson(file.readAll().toStdString());
    // Closed before the removal below, since Windows does not delete an open file.
    file.close();
    if (!session) {
        logger.warning("the session file does not read and is forgotten");
        QFile::remove(core::toQString(m_file));
    }
    co_return session;
}

QCoro::Task<void> OwnerOnlyFileSessionStore::save(StoredSession session)
{
    const QString folder = core::toQString(m_file.parent_path());
    if (!QDir().exists(folder)) {
        if (!QDir().mkpath(folder)) {
            throw std::runtime_error("the session folder cannot be made");
        }
        // A folder needs the execute bit to be entered, so read and write alone would keep the
        // owner from the file inside. A folder that already existed keeps its permissions.
        QFile::setPermissions(folder, kOwnerOnly | QFileDevice::ExeOwner);
    }
    // QSaveFile writes to a temporary file first, so a throw before the commit leaves the previous
    // session file as it was.
    QSaveFile file(core::toQString(m_file));
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("the session file cannot be written: " + file.errorString().toStdString());
    }
    // Narrowed before the first byte is written; the rename keeps the mode.
    if (!file.setPermissions(kOwnerOnly)) {
        file.cancelWriting();
        throw std::runtime_error("the session file cannot be made owner-only");
    }
    const QByteArray bytes = QByteArray::fromStdString(sessionToJson(session));
    if (file.write(bytes) != bytes.size()) {
        throw std::runtime_error("the session file cannot be written: " + file.errorString().toStdString());
    }
    // A rename lost in a power cut would bring back a session whose tokens were already spent.
    if (const std::string error = core::commitDurably(file); !error.empty()) {
        throw std::runtime_error("the session file cannot be written: " + error);
    }
    co_return;
}

QCoro::Task<void> OwnerOnlyFileSessionStore::clear()
{
    QFile::remove(core::toQString(m_file));
    co_return;
}

// ---- OS credential store -----------------------------------------------------------

KeychainSessionStore::KeychainSessionStore(QString service, std::unique_ptr<SessionStore> fallback)
    : m_service(std::move(service)), m_fallback(std::move(fallback))
{
#ifndef QH_HAVE_KEYCHAIN
    m_useFallback = true;
#endif
}

KeychainSessionStore::~KeychainSessionStore() = default;

#ifdef QH_HAVE_KEYCHAIN
namespace {

const QString kKey = QStringLiteral("sign-in-session");
// The store went while the credential store answered (the app is closing).
constexpr const char* kClosed = "the session store closed while the credential store answered";

// No keyring answers here: the owner-only file serves for the rest of the run.
bool unavailable(QKeychain::Error error)
{
    // Denied access, for one, is not listed: load and save throw on it and do not move the session
    // to the file.
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented
           || error == QKeychain::OtherError;
}

} // namespace
#endif

QCoro::Task<std::optional<StoredSession>> KeychainSessionStore::load()
{
#ifdef QH_HAVE_KEYCHAIN
    if (!m_useFallback) {
        // Taken before the wait: after it, this object may be gone, and the guard is a local that
        // can still be asked.
        auto alive = m_alive.guard();
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
        // The unique_ptr owns the job; with auto-delete on, the job would also delete itself after
        // finishing.
        job->setAutoDelete(false);
        job->setKey(kKey);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (!alive) {
            throw std::runtime_error(kClosed);
        }
        if (job->error() == QKeychain::NoError) {
            auto session = sessionFromJson(job->textData().toStdString());
            if (!session) {
                logger.warning("the kept session does not read and is forgotten");
                // Asks for both the entry and the fallback file to be removed.
                co_await clear();
            }
            co_return session;
        }
        // The store answered and holds no entry, which is not a failure, so the fallback flag
        // stays off.
        if (job->error() == QKeychain::EntryNotFound) {
            co_return std::nullopt;
        }
        if (!unavailable(job->error())) {
            throw std::runtime_error("the credential store refused: " + job->errorString().toStdString());
        }
        logger.info("no credential store answers; the session is kept in an owner-only file");
        m_useFallback = true;
    }
#endif
    co_return co_await m_fallback->load();
}

// The session is moved only at the fallback call, so when no credential store answers, the same
// session is still whole and goes to the file within this call.
QCoro::Task<void> KeychainSessionStore::save(StoredSession session)
{
#ifdef QH_HAVE_KEYCHAIN
    if (!m_useFallback) {
        auto alive = m_alive.guard();
        auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
        job->setAutoDelete(false);
        job->setKey(kKey);
        job->setTextData(QString::fromStdString(sessionToJson(session)));
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (!alive) {
            throw std::runtime_error(kClosed);
        }
        if (job->error() == QKeychain::NoError) {
            co_return;
        }
        if (!unavailable(job->error())) {
            throw std::runtime_error("the credential store refused: " + job->errorString().toStdString());
        }
        logger.info("no credential store answers; the session is kept in an owner-only file");
        m_useFallback = true;
    }
#endif
    co_await m_fallback->save(std::move(session));
}

QCoro::Task<void> KeychainSessionStore::clear()
{
#ifdef QH_HAVE_KEYCHAIN
    if (!m_useFallback) {
        auto alive = m_alive.guard();
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
        job->setAutoDelete(false);
        job->setKey(kKey);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        // Checked before m_fallback is used below, since it goes with this object.
        if (!alive) {
            throw std::runtime_error(kClosed);
        }
    }
#endif
    // A file left by a run without a credential store goes too.
    co_await m_fallback->clear();
}

const core::Provider<SessionStore> sessionStoreProvider{
    "sessionStoreProvider", core::Lifetime::keepAlive, [](core::Ref& ref) -> std::unique_ptr<SessionStore> {
        // Only the path is set here; the session folder is made by the first save that finds it
        // missing.
        auto file = ref.read(core::foldersProvider)->applicationSupportPath() / "session" / "sign_in_session.json";
        return std::make_unique<KeychainSessionStore>(QStringLiteral("Quorvel Hub"),
                                                      std::make_unique<OwnerOnlyFileSessionStore>(std::move(file)));
    }};

} // namespace qh::auth
