#pragma once
// The bridge's message forms as the add-on expects them: every envelope and
// record with its keys in order, their types, and the rules their values
// follow. Each check returns the problems it found (empty: as expected).

#include "ordered_json.h"

#include <QString>
#include <QStringList>

namespace qh::fakeblender {

struct TakeCheckOptions {
    QString sceneFolder; // folder of the open .blend, for "//" paths
    bool fileChecks = true;
};

class WireRecords {
public:
    static constexpr const char* kCompositorVersion = "QuorvelCompositing_v1_1_4";

    // The outer {"event": {"data": ..., "key": K}, "jdi_key": J}; on success
    // *data points at the payload.
    static QStringList envelope(const OrderedJson& message, const QString& jdiKey, const QString& key,
                                const OrderedJson** data);

    static QStringList connectionResponse(const OrderedJson& data, const QString& connectionId);
    static QStringList heartbeatResponse(const OrderedJson& data);
    // The summary of a version state, shared by the information reply and the push.
    static QStringList infoResult(const OrderedJson& summary);
    // expect: "result", "error" or "any".
    static QStringList infoResponse(const OrderedJson& data, const QString& expect);
    // expectSuccess: the acceptance or the refusal.
    static QStringList saveResponse(const OrderedJson& data, bool expectSuccess);
    static QStringList versionUpdatedNotifier(const OrderedJson& data);
    static QStringList takeFeedResponse(const OrderedJson& data, const TakeCheckOptions& options);

    // Known update messages and whether each means the version is changing.
    static bool knownUpdateMessage(const QString& message, bool* updating);
};

} // namespace qh::fakeblender
