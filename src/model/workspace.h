#pragma once
// A team workspace: the short form listed in the profile and the detail with
// its members.

#include "core/date_time.h"
#include "model/json_fwd.h"
#include "model/tagged_union.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qh::model {

struct WorkspaceStatusPrivate {
    bool operator==(const WorkspaceStatusPrivate&) const = default;
};
struct WorkspaceStatusDeleted {
    bool operator==(const WorkspaceStatusDeleted&) const = default;
};
struct WorkspaceStatusUnknown {
    bool operator==(const WorkspaceStatusUnknown&) const = default;
};

// Keyed by "status_type"; an unknown status keeps its text, or
// "UnknownWorkspaceStatus" when there was none.
struct WorkspaceStatus
    : TaggedUnion<WorkspaceStatus, WorkspaceStatusPrivate, WorkspaceStatusDeleted, WorkspaceStatusUnknown> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static WorkspaceStatus fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

// Travels as a plain text and keeps none: an unknown role writes
// "UnknownWorkspaceRolePermission".
enum class WorkspaceRolePermission { adminRole, ownerRole, unknown };

std::vector<WorkspaceRolePermission> workspaceRolePermissionFromJsonStringList(const Json& array);
Json workspaceRolePermissionToJsonStringList(const std::vector<WorkspaceRolePermission>& roles);
std::string_view workspaceRolePermissionToJsonString(WorkspaceRolePermission role);

WorkspaceRolePermission fromWire(std::string_view text, std::type_identity<WorkspaceRolePermission>);
std::string_view toWire(WorkspaceRolePermission role);
std::string toString(WorkspaceRolePermission role);

struct WorkspaceRoleData {
    std::vector<WorkspaceRolePermission> rolePermissions;

    static WorkspaceRoleData fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const WorkspaceRoleData&) const = default;
};

// A workspace member.
struct CreatorPeek {
    std::int64_t id = 0;
    std::string uid;
    std::optional<core::Instant> profilePictureDownloadExpire;
    std::optional<std::string> profilePictureDownloadUrl;
    std::string username;
    std::optional<std::string> name;
    bool following = false;
    std::optional<WorkspaceRoleData> workspaceRoleData;

    static CreatorPeek fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const CreatorPeek&) const = default;
};

struct WorkspaceBase {
    std::int64_t id = 0;
    std::string uid;
    std::string name;
    WorkspaceStatus status;
    std::int64_t ownerId = 0;
    core::Instant createdAt{};
    core::Instant updatedAt{};
    core::Instant nestedUpdatedAt{};

    static WorkspaceBase fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const WorkspaceBase&) const = default;
};

// Unlike WorkspaceBase, `ownerId` comes before `status`, in memory and on the wire.
struct Workspace {
    std::int64_t id = 0;
    std::string uid;
    std::string name;
    std::int64_t ownerId = 0;
    WorkspaceStatus status;
    core::Instant createdAt{};
    core::Instant updatedAt{};
    core::Instant nestedUpdatedAt{};
    std::int64_t sceneCount = 0;
    std::vector<CreatorPeek> members;

    static Workspace fromJson(const Json& j);
    // Read again after a live update merged `diff` into the object that
    // `previous` was read from: fromJson(merged), reading only the fields
    // whose keys the diff names.
    static Workspace fromMerged(const Json& merged, const Json& diff, Workspace previous);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const Workspace&) const = default;
};

} // namespace qh::model
