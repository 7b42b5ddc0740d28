#pragma once
// The one liveness check of asynchronous UI code: a coroutine (or a callback
// that runs later) takes a core::AliveGuard before its first await and
// returns when it has turned false after each one. Holders give theirs
// (`guard()`), classes that own their work keep a core::AliveToken, and a
// widget that the work does not own (a menu's view, a page a toast belongs
// to) gives one here. A dialog's own guard turns false when its close starts
// (`routeGuard`, ui/dialogs/dialog_host.h).

#include "core/state_holder.h"

class QObject;

namespace qh::ui {

// True while `object` lives: it turns false when the object's children are
// deleted in its destruction (its own class's destructor has run by then),
// and is false from the start for null. UI thread only.
core::AliveGuard aliveGuard(const QObject* object);

} // namespace qh::ui
