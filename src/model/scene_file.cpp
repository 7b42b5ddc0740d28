/*
 * Describes three small types as constant tables and lets shared helpers do the JSON and text work
 * from them. A read hands the JSON to a helper, which finds the table through the type it is asked
 * for; writing and text output go back through the same table. The manifest's YAML is made from
 * its JSON form, so a field added to the table reaches both.
 */
#include "model/scene_file.h"

#include "core/yaml_writer.h"
#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<SceneFile> {
    // The version in this name is fixed: it begins the text form whatever the version field holds.
    static constexpr std::string_view name = "SceneFile.v0_0_1";
    static constexpr auto fields =
        std::make_tuple(field("composable_uid", &SceneFile::composableUid),
                        field("version_uid", &SceneFile::versionUid), field("version", &SceneFile::version));
};

template<>
struct EnumInfo<PlatformType> {
    static constexpr std::string_view name = "PlatformType";
    static constexpr PlatformType fallback = PlatformType::unknown;
    // A row holds the value, the name for the text form and the wire text, so blender prints as
    // "PlatformType.blender()" but travels as "BlenderPlatformType".
    static constexpr std::array<EnumCase<PlatformType>, 5> cases{{
        {PlatformType::mobileApp, "mobileApp", "MobileAppPlatformType"},
        {PlatformType::desktopApp, "desktopApp", "DesktopAppPlatformType"},
        {PlatformType::backend, "backend", "BackendPlatformType"},
        {PlatformType::blender, "blender", "BlenderPlatformType"},
        {PlatformType::unknown, "unknown", "UnknownPlatformType"},
    }};
};

template<>
struct RecordInfo<Vector2Int> {
    static constexpr std::string_view name = "Vector2Int";
    static constexpr auto fields = std::make_tuple(field("x", &Vector2Int::x), field("y", &Vector2Int::y));
};

} // namespace detail

SceneFile SceneFile::fromJson(const Json& j) { return detail::readRecord<SceneFile>(j); }
Json SceneFile::toJson() const { return detail::writeRecord(*this); }
std::string SceneFile::toString() const { return detail::recordText(*this); }
std::string SceneFile::toYaml() const { return core::YamlWriter().write(toJson()); }

PlatformType platformTypeFromJson(std::string_view text) { return detail::enumFromWire<PlatformType>(text); }
std::string_view platformTypeToJson(PlatformType type) { return detail::enumToWire(type); }
// The second parameter carries no data. C++ cannot overload on the return type, so it is what
// selects this enum among the fromWire functions.
PlatformType fromWire(std::string_view text, std::type_identity<PlatformType>) { return platformTypeFromJson(text); }
std::string_view toWire(PlatformType type) { return detail::enumToWire(type); }
std::string toString(PlatformType type) { return detail::enumText(type); }

Vector2Int Vector2Int::fromJson(const Json& j) { return detail::readRecord<Vector2Int>(j); }
Json Vector2Int::toJson() const { return detail::writeRecord(*this); }
std::string Vector2Int::toString() const { return detail::recordText(*this); }

} // namespace qh::model
