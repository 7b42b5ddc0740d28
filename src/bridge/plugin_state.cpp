/*
 * Gives the bridge's state and reply values their texts, hashes and, for the initialised state, an
 * equality that ignores the order of connections. Most hashes are taken from the text, so equal
 * values have to print alike. PluginState is the exception, because its text keeps the connection
 * order.
 */
#include "bridge/plugin_state.h"

#include <algorithm>

namespace qh::bridge {

namespace {

std::string connectionText(const PluginConnection& c)
{
    return c.toString();
}

std::size_t hashText(const std::string& text)
{
    return std::hash<std::string>{}(text);
}

} // namespace

const std::string& PluginConnection::connectionId() const
{
    // The explicit reference return type matters: without it the lambda would return a copy, and
    // the caller would get a reference to a destroyed string.
    return std::visit([](const auto& c) -> const std::string& { return c.connectionId; }, m_value);
}

std::int64_t PluginConnection::composableId() const
{
    return std::visit([](const auto& c) { return c.composableId; }, m_value);
}

std::string PluginConnection::toString() const
{
    if (const auto* c = std::get_if<Connecting>(&m_value)) {
        return "PluginConnection.connecting(platform: " + c->platform.toString() + ", connectionId: " + c->connectionId
               + ", composableId: " + std::to_string(c->composableId) + ")";
    }
    const auto& c = std::get<Connected>(m_value);
    return "PluginConnection.connected(platform: " + c.platform.toString() + ", connectionId: " + c.connectionId
           + ", composableId: " + std::to_string(c.composableId) + ", pluginPort: " + std::to_string(c.pluginPort)
           + ")";
}

std::size_t PluginConnection::hash() const
{
    return hashText(toString());
}

std::string PluginError::toString() const
{
    return "PluginError(message: " + message + ", timestamp: " + core::DateTimeHelpers::toIso8601(timestamp)
           + ", pluginLogPath: " + (pluginLogPath ? *pluginLogPath : std::string("null")) + ")";
}

bool PluginStateInitialised::operator==(const PluginStateInitialised& o) const
{
    // The size check lets the search run one way only. [a, b] equals [b, a], while [a, b] and [a,
    // c] differ because b is not found. With repeated ids this would break: [a, a] would pass as
    // equal to [a, b].
    if (error != o.error || appPort != o.appPort || connections.size() != o.connections.size()) {
        return false;
    }
    // A set comparison: ids are unique within a state, so sizes and
    // membership decide.
    return std::all_of(connections.begin(), connections.end(), [&](const PluginConnection& c) {
        return std::find(o.connections.begin(), o.connections.end(), c) != o.connections.end();
    });
}

std::string PluginState::toString() const
{
    const auto* i = initialised();
    if (i == nullptr) {
        return "PluginState.uninitialised()";
    }
    std::string set = "{";
    for (std::size_t n = 0; n < i->connections.size(); ++n) {
        // The separator goes before each entry but the first: no connections give "{}", two give
        // "{a, b}".
        set += (n > 0 ? ", " : "") + connectionText(i->connections[n]);
    }
    set += "}";
    return "PluginState.initialised(error: " + (i->error ? i->error->toString() : std::string("null"))
           + ", appPort: " + std::to_string(i->appPort) + ", connections: " + set + ")";
}

// Hashing toString() would not do here: equal states holding [a, b] and [b, a] print differently
// and would get different hashes.
std::size_t PluginState::hash() const
{
    const auto* i = initialised();
    if (i == nullptr) {
        return hashText("PluginState.uninitialised()");
    }
    // Order-independent over the set, like the equality.
    std::size_t h = hashText((i->error ? i->error->toString() : std::string("null")) + "|"
                             + std::to_string(i->appPort));
    for (const auto& c : i->connections) {
        // XOR gives the same result in either order, but two identical entries would cancel out,
        // so this too relies on unique ids.
        h ^= c.hash();
    }
    return h;
}

std::string HTTPResponse::toString() const
{
    if (const auto* j = std::get_if<Json>(&m_value)) {
        return "HTTPResponse.json(response: " + j->response.dump() + ")";
    }
    return "HTTPResponse.error(message: " + std::get<Error>(m_value).message + ")";
}

std::size_t HTTPResponse::hash() const
{
    // The text starts with the variant's name, so a JSON reply and an error with similar content
    // still hash from different texts.
    return hashText(toString());
}

} // namespace qh::bridge
