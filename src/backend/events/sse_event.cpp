/*
 * Turns a JSON envelope into a typed SSEEvent and back, with table row, enum value and variant
 * alternative of a kind tied together purely by position. Reading finds the row for "type", uses
 * its number to pick the payload reader, then reads the envelope's texts and hands everything to
 * the constructor. From then on the variant's index is the kind, and the time rule and the printed
 * name follow from it. A new kind needs the same position in all three lists.
 */
#include "backend/events/sse_event.h"

#include "backend/events/event_fields_p.h"

namespace qh::backend::events {

using core::Json;

namespace {

struct KindInfo {
    std::string_view wire;
    std::string_view name;
};

// In the order of SSEEventKind, which is the order "type" is compared in.
constexpr std::array<KindInfo, 16> kKinds{{
    {"rig.connection.create", "rigConnectionCreate"},
    {"rig.subscriptions_set", "subscriptionSet"},
    {"login-token-update", "loginTokenUpdate"},
    {"render-token-balance-update", "renderTokenBalanceUpdate"},
    {"creator-delta-update", "creatorDeltaUpdate"},
    {"composable-full-update", "composableFullUpdate"},
    {"composable-delta-update", "composableDeltaUpdate"},
    {"composable-version-full-update", "composableVersionFullUpdate"},
    {"composable-version-delta-update", "composableVersionDeltaUpdate"},
    {"take-full-update", "takeFullUpdate"},
    {"take-delta-update", "takeDeltaUpdate"},
    {"render-full-update", "renderFullUpdate"},
    {"render-delta-update", "renderDeltaUpdate"},
    {"jobs-full-update", "jobsFullUpdate"},
    {"workspace-full-update", "workspaceFullUpdate"},
    {"workspace-delta-update", "workspaceDeltaUpdate"},
}};
// Only the count is checked here: two swapped rows would still compile and read one kind's payload
// as the other's.
static_assert(std::variant_size_v<SSEEvent::Data> == kKinds.size());

// The one place that says which kinds carry a time; the constructor, fromJson and toString all ask
// it, so they agree.
bool hasTime(SSEEventKind kind)
{
    return kind == SSEEventKind::rigConnectionCreate || kind == SSEEventKind::subscriptionSet;
}

// Building by index rather than by type makes the result's index equal the table row, so kind()
// later gives back the row that matched "type".
template <std::size_t I>
SSEEvent::Data readData(const detail::Reader& r)
{
    using D = std::variant_alternative_t<I, SSEEvent::Data>;
    if constexpr (std::is_same_v<D, std::vector<RigSubscription>>) {
        return SSEEvent::Data(std::in_place_index<I>, r.list<RigSubscription>("data"));
    } else {
        return SSEEvent::Data(std::in_place_index<I>, r.record<D>("data"));
    }
}

// Turns a run-time index into a compile-time one: the pack expands to a table of function
// pointers, one readData per alternative, so index 9 calls readData<9>, which reads a
// TakeFullUpdate. The index is not checked here and must be below the size of the pack.
template <std::size_t... I>
SSEEvent::Data readDataAt(std::size_t index, const detail::Reader& r, std::index_sequence<I...>)
{
    using Fn = SSEEvent::Data (*)(const detail::Reader&);
    static constexpr std::array<Fn, sizeof...(I)> readers{&readData<I>...};
    return readers[index](r);
}

// The value under "type" as the error message quotes it.
std::string typeText(const Json& j)
{
    // A text is quoted bare and other values as their JSON text, so a number 7 reads as 7; an
    // absent key and an explicit null both read as null.
    const auto it = j.find("type");
    if (it == j.end() || it->is_null()) {
        return "null";
    }
    return it->is_string() ? it->get<std::string>() : it->dump();
}

} // namespace

std::string_view wireType(SSEEventKind kind)
{
    return kKinds[static_cast<std::size_t>(kind)].wire;
}

std::string_view kindName(SSEEventKind kind)
{
    return kKinds[static_cast<std::size_t>(kind)].name;
}

SSEEventTypeError::SSEEventTypeError(const std::string& value)
    : core::TypeError("Invalid union type \"" + value + "\"!")
{}

RigConnectionEventData RigConnectionEventData::fromJson(const Json& j)
{
    const detail::Reader r{j, "RigConnectionEventData"};
    r.requireObject();
    return {r.string("connection_token")};
}
Json RigConnectionEventData::toJson() const
{
    return Json{{"connection_token", connectionToken}};
}
std::string RigConnectionEventData::toString() const
{
    return "RigConnectionEventData(connectionToken: " + connectionToken + ")";
}

// Members are initialised in declaration order, so m_data is filled before kind() is called for
// m_time and m_type; declaring m_data after them would make both read an unset variant. A time
// given for any other kind is dropped.
SSEEvent::SSEEvent(Data data, std::string id, std::string source, std::string specversion,
                   std::optional<std::string> time, std::optional<std::string> type)
    : m_data(std::move(data)), m_id(std::move(id)), m_source(std::move(source)), m_specversion(std::move(specversion)),
      m_time(hasTime(kind()) ? std::move(time) : std::nullopt),
      m_type(type ? std::move(*type) : std::string(wireType(kind())))
{}

SSEEvent SSEEvent::fromJson(const Json& j)
{
    if (!j.is_object()) {
        throw core::TypeError("SSEEvent: expected object");
    }
    // Stays empty for a missing, non-text or unknown "type" alike, so all three end in the same
    // error, before any other key is read.
    std::optional<std::size_t> index;
    const auto type = j.find("type");
    if (type != j.end() && type->is_string()) {
        const auto& text = type->get_ref<const std::string&>();
        for (std::size_t i = 0; i < kKinds.size(); ++i) {
            if (kKinds[i].wire == text) {
                index = i;
                break;
            }
        }
    }
    if (!index) {
        throw SSEEventTypeError(typeText(j));
    }
    const detail::Reader r{j, "SSEEvent"};
    Data data = readDataAt(*index, r, std::make_index_sequence<kKinds.size()>{});
    std::string id = r.string("id");
    std::string source = r.string("source");
    std::string specversion = r.string("specversion");
    std::optional<std::string> time;
    if (hasTime(static_cast<SSEEventKind>(*index))) {
        time = r.string("time");
    }
    return SSEEvent(std::move(data),
                    std::move(id),
                    std::move(source),
                    std::move(specversion),
                    std::move(time),
                    type->get<std::string>());
}

Json SSEEvent::toJson() const
{
    Json j = Json::object();
    j["data"] = std::visit(
        [](const auto& d) -> Json {
            if constexpr (std::is_same_v<std::decay_t<decltype(d)>, std::vector<RigSubscription>>) {
                Json list = Json::array();
                for (const auto& s : d) {
                    list.push_back(s.toJson());
                }
                return list;
            } else {
                return d.toJson();
            }
        },
        m_data);
    j["id"] = m_id;
    j["source"] = m_source;
    j["specversion"] = m_specversion;
    // Without a time the key is left out, not written as null.
    if (m_time) {
        j["time"] = *m_time;
    }
    j["type"] = m_type;
    return j;
}

std::string SSEEvent::toString() const
{
    const std::string data = std::visit(
        [](const auto& d) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(d)>, std::vector<RigSubscription>>) {
                std::string s = "[";
                for (std::size_t i = 0; i < d.size(); ++i) {
                    s += (i > 0 ? ", " : "") + d[i].toString();
                }
                return s + "]";
            } else {
                return d.toString();
            }
        },
        m_data);
    std::string s = "SSEEvent." + std::string(kindName(kind())) + "(data: " + data + ", id: " + m_id
                    + ", source: " + m_source + ", specversion: " + m_specversion;
    // Goes by the kind, not by m_time: a connection event built without a time prints "time:
    // null".
    if (hasTime(kind())) {
        s += ", time: " + m_time.value_or("null");
    }
    return s + ")";
}

bool SSEEvent::operator==(const SSEEvent& other) const
{
    return m_data == other.m_data && m_id == other.m_id && m_source == other.m_source
           && m_specversion == other.m_specversion && m_time == other.m_time;
}

} // namespace qh::backend::events
