#pragma once
// The local stand-in of the cloud service: auth endpoints, GraphQL, REST, the
// realtime event stream, upload slots, signed downloads and test hooks over
// an in-memory store that a seed fills.

#include "http_server.h"

#include <QObject>
#include <QString>

#include <memory>

namespace qh::localservice {

struct ServiceOptions {
    QString seed = QStringLiteral("demo");
    QString dataDir;          // where seeded and uploaded files live; empty: a temporary folder
    int sceneMb = 0;          // > 0 adds a large demo scene for the benchmarks
    int heartbeatMs = 10000;  // interval of the event stream's heartbeats
    int urlTtlSeconds = 3600; // lifetime of signed download URLs
    // "host:port" of a Firebase Auth emulator whose (unsigned) ID tokens are
    // accepted besides the service's own; empty: only its own.
    QString authEmulator;
    int feedRows = 0;         // > 0 adds that many scenes and takes of one scene, for long feeds
    // An HLS folder (master.m3u8 and its segments) served as the stream of
    // the demo video render; empty: no render has a stream.
    QString streamDir;
    // > 0: the export renders' files are about N MB together, and the frames
    // render has 200 frames of 1 MB.
    int renderMb = 0;
    // > 0: that many video takes of the demo scene with distinct files of
    // about 50 MB a take.
    int benchTakes = 0;
    // > 0: an ordered render moves on by itself, one stage every N ms, from
    // queued to completed with its artifacts; 0: it stays queued.
    int renderStepMs = 0;
    // >= 0: every new login token is confirmed for the demo creator that
    // many seconds after it was issued, as if the phone app did it.
    int confirmLoginAfterSeconds = -1;
};

class LocalService : public QObject {
    Q_OBJECT
public:
    explicit LocalService(ServiceOptions options, QObject* parent = nullptr);
    ~LocalService() override;

    // Binds 127.0.0.1:port (0 picks a free one) and seeds the store.
    // Throws std::runtime_error when the port cannot be bound or the seed fails.
    void start(quint16 port);
    quint16 port() const;
    QString baseUrl() const;
    // Requests received and not yet answered in full (event streams aside).
    int openRequests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qh::localservice
