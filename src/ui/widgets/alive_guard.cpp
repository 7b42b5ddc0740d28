#include "ui/widgets/alive_guard.h"

#include <QObject>

namespace qh::ui {

namespace {

// The token of one object, kept as its child, so it goes with the object's
// children.
class AliveAnchor final : public QObject {
public:
    explicit AliveAnchor(QObject* owner) : QObject(owner) {}
    core::AliveToken token;
};

} // namespace

core::AliveGuard aliveGuard(const QObject* object)
{
    if (object == nullptr) {
        return {};
    }
    auto* owner = const_cast<QObject*>(object);
    for (QObject* child : owner->children()) {
        if (auto* anchor = dynamic_cast<AliveAnchor*>(child)) {
            return anchor->token.guard();
        }
    }
    return (new AliveAnchor(owner))->token.guard();
}

} // namespace qh::ui
