/*
 * Turns version states and failures into text and decides which states count as a running
 * operation. The state's toString picks a lambda by the variant held and builds on the small
 * formatters above it, and on CVFailure's own toString for a stored failure. A failure kind has
 * two texts: its variant name for toString and a readable title from title().
 */
#include "sync/holders/composable_version_state.h"

#include "core/date_time.h"

#include <cstdio>

namespace qh::sync {

namespace {

// The returned view points at a string literal, so it stays valid after the call.
std::string_view kindName(CVFailure::Kind kind)
{
    switch (kind) {
    case CVFailure::Kind::buildingFailure:
        return "buildingFailure";
    case CVFailure::Kind::retryFailure:
        return "retryFailure";
    case CVFailure::Kind::cancelFailure:
        return "cancelFailure";
    case CVFailure::Kind::updateFailure:
        return "updateFailure";
    case CVFailure::Kind::extractingFailure:
        return "extractingFailure";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch,
    // compilers can warn when a new kind is not handled.
    return "buildingFailure";
}

std::string boolText(bool b)
{
    return b ? "true" : "false";
}
std::string instantText(Instant t)
{
    return core::DateTimeHelpers::toIso8601(t);
}

// Formats with six significant digits and keeps the result recognisable as a real number: 1 prints
// as "1" and becomes "1.0", while 0.5 stays "0.5".
std::string realText(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    std::string s(buf);
    // The e covers exponents such as "1e-07", and the n covers "inf" and "nan", none of which may
    // get ".0" appended.
    if (s.find_first_of(".eEn") == std::string::npos) {
        s += ".0";
    }
    return s;
}

} // namespace

std::string_view CVFailure::title() const
{
    switch (kind) {
    case Kind::buildingFailure:
        return "Building Error";
    case Kind::retryFailure:
        return "Retry Error";
    case Kind::cancelFailure:
        return "Cancel Error";
    case Kind::updateFailure:
        return "Update Error";
    case Kind::extractingFailure:
        return "Extracting Error";
    }
    return "Building Error";
}

std::string CVFailure::toString() const
{
    // The view is copied into a std::string because operator+ does not join a string literal and a
    // string_view.
    return "CVFailure." + std::string(kindName(kind)) + "(message: " + message
           + ", timestamp: " + instantText(timestamp) + ")";
}

bool ComposableVersionState::isOperationRunning() const
{
    // Retrying gives false here, just like Synced and NotSynced, although it is a state of its
    // own.
    return is<Building>() || is<BuildingDelta>() || is<Updating>() || is<Extracting>() || is<Cancelling>();
}

std::string ComposableVersionState::toString() const
{
    const std::string p = "ComposableVersionState.";
    return when([&](const NotSynced& s) { return notSyncedText("ComposableVersionState", s); },
                [&](const Synced& s) {
                    // A missing failure prints as null; a present one is nested with its own kind,
                    // message and timestamp.
                    return p + "synced(data: " + s.data.toString() + ", loadSource: " + entity::toString(s.loadSource)
                           + ", loadTime: " + instantText(s.loadTime) + ", downloaded: " + boolText(s.downloaded)
                           + ", extracted: " + boolText(s.extracted)
                           + ", wasLocalBuilding: " + boolText(s.wasLocalBuilding)
                           + ", failure: " + (s.failure ? s.failure->toString() : std::string("null")) + ")";
                },
                [&](const Building& s) { return p + "building(data: " + s.data.toString() + ")"; },
                [&](const BuildingDelta& s) {
                    return p + "buildingDelta(progress: " + realText(s.progress)
                           + ", progressMessage: " + s.progressMessage
                           + ", progressDescription: " + s.progressDescription + ", data: " + s.data.toString() + ")";
                },
                [&](const Updating& s) {
                    return p + "updating(progress: " + realText(s.progress) + ", data: " + s.data.toString() + ")";
                },
                [&](const Extracting& s) { return p + "extracting(data: " + s.data.toString() + ")"; },
                [&](const Retrying& s) { return p + "retrying(data: " + s.data.toString() + ")"; },
                [&](const Cancelling& s) { return p + "cancelling(data: " + s.data.toString() + ")"; });
}

} // namespace qh::sync
