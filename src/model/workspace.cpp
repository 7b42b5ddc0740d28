/*
 * Ties the workspace types to their JSON and text forms by means of tables. Each specialization in
 * detail lists the keys or case texts of one type, and the functions below pass that type to
 * generic helpers that read, write or print it. Types nest: a Workspace holds a status union and a
 * list of CreatorPeek members, whose optional role data holds a list of role enums. The
 * specializations must stay above the functions, because C++ requires an explicit specialization
 * to be declared before a use that would instantiate the template.
 */
#include "model/workspace.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct UnionInfo<WorkspaceStatus> {
    static constexpr std::string_view name = "WorkspaceStatus";
    static constexpr std::string_view key = "status_type";
    // Index into `cases`, counted from 0, so it must move with the "unknown" row.
    static constexpr std::size_t fallback = 2;
    // Rows keep the order of the case types in the WorkspaceStatus declaration: private 0, deleted
    // 1, unknown 2. Reordering one list without the other would pair a status with the wrong text.
    static constexpr std::array<CaseName, 3> cases{{
        {"private", "PrivateWorkspaceStatus"},
        {"deleted", "DeletedWorkspaceStatus"},
        {"unknown", "UnknownWorkspaceStatus"},
    }};
};

template<>
struct EnumInfo<WorkspaceRolePermission> {
    static constexpr std::string_view name = "WorkspaceRolePermission";
    static constexpr WorkspaceRolePermission fallback = WorkspaceRolePermission::unknown;
    static constexpr std::array<EnumCase<WorkspaceRolePermission>, 3> cases{{
        {WorkspaceRolePermission::adminRole, "adminRole", "AdminWorkspaceRolePermission"},
        {WorkspaceRolePermission::ownerRole, "ownerRole", "OwnerWorkspaceRolePermission"},
        {WorkspaceRolePermission::unknown, "unknown", "UnknownWorkspaceRolePermission"},
    }};
};

template<>
struct RecordInfo<WorkspaceRoleData> {
    static constexpr std::string_view name = "WorkspaceRoleData";
    static constexpr auto fields = std::make_tuple(field("role_permissions", &WorkspaceRoleData::rolePermissions));
};

template<>
struct RecordInfo<CreatorPeek> {
    static constexpr std::string_view name = "CreatorPeek";
    // The strings are the wire keys and the pointers say which member each one fills, so renaming
    // a member leaves the JSON unchanged while editing a string changes it.
    static constexpr auto fields = std::make_tuple(
        field("id", &CreatorPeek::id), field("uid", &CreatorPeek::uid),
        field("profile_picture_download_expire", &CreatorPeek::profilePictureDownloadExpire),
        field("profile_picture_download_url", &CreatorPeek::profilePictureDownloadUrl, kUrl),
        field("username", &CreatorPeek::username), field("name", &CreatorPeek::name),
        field("following", &CreatorPeek::following), field("workspace_role_data", &CreatorPeek::workspaceRoleData));
};

template<>
struct RecordInfo<WorkspaceBase> {
    static constexpr std::string_view name = "WorkspaceBase";
    static constexpr auto fields = std::make_tuple(
        field("id", &WorkspaceBase::id), field("uid", &WorkspaceBase::uid), field("name", &WorkspaceBase::name),
        field("status", &WorkspaceBase::status), field("owner_id", &WorkspaceBase::ownerId),
        field("created_at", &WorkspaceBase::createdAt), field("updated_at", &WorkspaceBase::updatedAt),
        field("nested_updated_at", &WorkspaceBase::nestedUpdatedAt));
};

template<>
struct RecordInfo<Workspace> {
    static constexpr std::string_view name = "Workspace";
    // Workspace does not derive from WorkspaceBase, so the shared keys are listed a second time
    // and a change to one of them has to be made in both tables.
    static constexpr auto fields = std::make_tuple(
        field("id", &Workspace::id), field("uid", &Workspace::uid), field("name", &Workspace::name),
        field("owner_id", &Workspace::ownerId), field("status", &Workspace::status),
        field("created_at", &Workspace::createdAt), field("updated_at", &Workspace::updatedAt),
        field("nested_updated_at", &Workspace::nestedUpdatedAt), field("scene_count", &Workspace::sceneCount),
        field("members", &Workspace::members));
};

} // namespace detail

std::string_view WorkspaceStatus::defaultWire(std::size_t i) { return detail::unionDefaultWire<WorkspaceStatus>(i); }
WorkspaceStatus WorkspaceStatus::fromJson(const Json& j) { return detail::readUnion<WorkspaceStatus>(j); }
Json WorkspaceStatus::toJson() const { return detail::writeUnion(*this); }
std::string WorkspaceStatus::toString() const { return detail::unionText(*this); }

std::vector<WorkspaceRolePermission> workspaceRolePermissionFromJsonStringList(const Json& array)
{
    std::vector<WorkspaceRolePermission> roles;
    // Where labels the read, as this list is read on its own and not as a field of a record.
    detail::readValue(array, roles, detail::Where{"WorkspaceRolePermission", "list"});
    return roles;
}
Json workspaceRolePermissionToJsonStringList(const std::vector<WorkspaceRolePermission>& roles)
{
    return detail::writeValue(roles);
}
std::string_view workspaceRolePermissionToJsonString(WorkspaceRolePermission role) { return detail::enumToWire(role); }
// A text outside the table becomes `unknown` with no log call here, and the text itself is lost:
// "X" reads as `unknown` and is written back as "UnknownWorkspaceRolePermission".
WorkspaceRolePermission fromWire(std::string_view text, std::type_identity<WorkspaceRolePermission>)
{
    return detail::enumFromWire<WorkspaceRolePermission>(text);
}
std::string_view toWire(WorkspaceRolePermission role) { return detail::enumToWire(role); }
std::string toString(WorkspaceRolePermission role) { return detail::enumText(role); }

WorkspaceRoleData WorkspaceRoleData::fromJson(const Json& j) { return detail::readRecord<WorkspaceRoleData>(j); }
Json WorkspaceRoleData::toJson() const { return detail::writeRecord(*this); }
std::string WorkspaceRoleData::toString() const { return detail::recordText(*this); }

CreatorPeek CreatorPeek::fromJson(const Json& j) { return detail::readRecord<CreatorPeek>(j); }
Json CreatorPeek::toJson() const { return detail::writeRecord(*this); }
std::string CreatorPeek::toString() const { return detail::recordText(*this); }

WorkspaceBase WorkspaceBase::fromJson(const Json& j) { return detail::readRecord<WorkspaceBase>(j); }
Json WorkspaceBase::toJson() const { return detail::writeRecord(*this); }
std::string WorkspaceBase::toString() const { return detail::recordText(*this); }

Workspace Workspace::fromJson(const Json& j) { return detail::readRecord<Workspace>(j); }
// Supplies the fromMerged declared in the header. If a diff names only "scene_count", only
// sceneCount is read from the merged JSON and the other nine fields keep their values from
// `previous`.
QH_MODEL_RECORD_MERGED(Workspace)
Json Workspace::toJson() const { return detail::writeRecord(*this); }
std::string Workspace::toString() const { return detail::recordText(*this); }

} // namespace qh::model
