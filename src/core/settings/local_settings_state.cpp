/*
 * Converts the settings state to JSON and back, and to readable text for messages. A tag field
 * tells the two alternatives apart: the writer sets it and the reader chooses by it before looking
 * at other fields. Small helpers read one field each, treat null like a missing key and throw a
 * type error naming the key when the value has the wrong type. Reading therefore yields a complete
 * state or throws, and a caller never gets one filled in halfway.
 */
#include "core/settings/local_settings_state.h"

#include "core/errors.h"

namespace qh::core {

namespace {

constexpr const char* kInitialized = "initialized";
constexpr const char* kBlenderPath = "blender_executable_path";
constexpr const char* kBlenderVersion = "blender_executable_version";
constexpr const char* kSceneLocation = "scene_location_path";
constexpr const char* kDownloaded = "user_downloaded_composables";
constexpr const char* kRuntimeType = "runtimeType";

// The pointer refers into j and is valid only while j lives unchanged.
const Json* field(const Json& j, const char* key)
{
    const auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
}

[[noreturn]] void wrongType(const char* key, const char* expected, const Json& v)
{
    throw TypeError(std::string("LocalSettingsState: \"") + key + "\" must be " + expected + ", not " +
                    v.type_name());
}

// whenAbsent covers a missing key and null alike, but not a wrong type: 0 or "false" throws
// instead of being converted.
bool readBool(const Json& j, const char* key, bool whenAbsent)
{
    const Json* v = field(j, key);
    if (v == nullptr) {
        return whenAbsent;
    }
    if (!v->is_boolean()) {
        wrongType(key, "a boolean", *v);
    }
    return v->get<bool>();
}

std::optional<std::string> readText(const Json& j, const char* key)
{
    const Json* v = field(j, key);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        wrongType(key, "a string", *v);
    }
    return v->get<std::string>();
}

// An absent list is an empty one, while a single bad element rejects the whole list. Null is
// accepted in place of the array but not inside it: ["a", null] throws and names the type of the
// element.
std::vector<std::string> readTexts(const Json& j, const char* key)
{
    const Json* v = field(j, key);
    if (v == nullptr) {
        return {};
    }
    if (!v->is_array()) {
        wrongType(key, "an array", *v);
    }
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const Json& item : *v) {
        if (!item.is_string()) {
            wrongType(key, "an array of strings", item);
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Absent becomes an explicit null, so the key is still written. On reading, null and a missing key
// give the same result.
Json optionalText(const std::optional<std::string>& s)
{
    return s ? Json(*s) : Json(nullptr);
}

std::string textOrNull(const std::optional<std::string>& s)
{
    return s ? *s : std::string("null");
}

const char* boolText(bool b)
{
    return b ? "true" : "false";
}

} // namespace

Json LocalSettingsState::toJson() const
{
    Json j = Json::object();
    if (const auto* s = initialized()) {
        j[kInitialized] = s->initialized;
        j[kBlenderPath] = optionalText(s->blenderExecutablePath);
        j[kBlenderVersion] = semVerToJson(s->blenderExecutableVersion);
        j[kSceneLocation] = optionalText(s->sceneLocationPath);
        j[kDownloaded] = s->userDownloadedComposables;
        // The tag must match what fromJson compares with; any other text here would make the saved
        // document unreadable on the next start.
        j[kRuntimeType] = "default";
    } else {
        j[kInitialized] = std::get<LocalSettingsUninitialized>(value).initialized;
        j[kRuntimeType] = "uninitialized";
    }
    return j;
}

std::string LocalSettingsState::toJsonText() const
{
    // Paths come from the OS and may hold bytes that are not UTF-8; they are
    // replaced rather than failing the save.
    return toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Unknown keys are ignored. A document without a tag is refused instead of being taken for either
// alternative, even if its other fields are sound.
LocalSettingsState LocalSettingsState::fromJson(const Json& j)
{
    if (!j.is_object()) {
        throw TypeError(std::string("LocalSettingsState must be a JSON object, not ") + j.type_name());
    }
    const auto tag = j.find(kRuntimeType);
    const bool isText = tag != j.end() && tag->is_string();
    if (isText && *tag == "uninitialized") {
        // Here a missing flag reads as false, while the initialized alternative below takes it as
        // true, so each falls back to the value that fits its tag.
        return {LocalSettingsUninitialized{readBool(j, kInitialized, false)}};
    }
    if (!isText || *tag != "default") {
        // Shows the tag in a form that fits its type: a missing tag or null gives "null", a string
        // appears as it is, and a number such as 5 is dumped as "5". Calling get<std::string>() on
        // a non-string would throw a different error.
        const std::string shown = tag == j.end() || tag->is_null() ? "null" : tag->is_string() ? tag->get<std::string>() : tag->dump();
        throw FormatError("Invalid union type \"" + shown + "\"!");
    }
    LocalSettingsInitialized s;
    s.initialized = readBool(j, kInitialized, true);
    s.blenderExecutablePath = readText(j, kBlenderPath);
    const auto version = j.find(kBlenderVersion);
    // Uses find directly because semVerFromJson handles null itself; only a missing key needs the
    // extra case. Malformed version text such as "3.6" throws and fails the whole document, not
    // just this field.
    s.blenderExecutableVersion = version == j.end() ? std::nullopt : semVerFromJson(*version);
    s.sceneLocationPath = readText(j, kSceneLocation);
    s.userDownloadedComposables = readTexts(j, kDownloaded);
    return {std::move(s)};
}

LocalSettingsState LocalSettingsState::fromJsonText(const std::string& text)
{
    // Exceptions are off, so broken text arrives as a discarded value and is reported as the
    // project's own FormatError instead of the JSON library's parse error.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        throw FormatError("LocalSettingsState: the stored text is not JSON");
    }
    return fromJson(j);
}

// Meant for reading, not for parsing back: texts are neither quoted nor escaped, so an absent path
// and a path spelled null look the same.
std::string LocalSettingsState::toString() const
{
    if (const auto* s = initialized()) {
        std::string list;
        for (const std::string& uid : s->userDownloadedComposables) {
            if (!list.empty()) {
                list += ", ";
            }
            list += uid;
        }
        return std::string("LocalSettingsState(initialized: ") + boolText(s->initialized) +
               ", blenderExecutablePath: " + textOrNull(s->blenderExecutablePath) +
               ", blenderExecutableVersion: " +
               (s->blenderExecutableVersion ? s->blenderExecutableVersion->toString() : std::string("null")) +
               ", sceneLocationPath: " + textOrNull(s->sceneLocationPath) + ", userDownloadedComposables: [" + list +
               "])";
    }
    return std::string("LocalSettingsState.uninitialized(initialized: ") +
           boolText(std::get<LocalSettingsUninitialized>(value).initialized) + ")";
}

} // namespace qh::core
