/*
 * Models a splat as a uid, a status and an optional list of files. The status and the kind of a
 * file are tagged unions, so each holds one case plus the discriminator text it was read with.
 * Status can come from two sources, the JSON form through fromJson or a GraphQL answer through
 * fromGql, and both end in the same type. Comparing two splats compares the cases and their
 * fields, with discriminator texts counting just while a DiscriminatorsCompared is alive.
 */
#pragma once
// A composable version's Gaussian splat: its status, made in stages, and its files.

#include "core/date_time.h"
#include "model/json_fwd.h"
#include "model/tagged_union.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::model {

// Both lists have whatever length the source gave, possibly zero, so check the size before taking
// a component by index.
struct SplatCamera {
    std::vector<double> position;
    std::vector<double> rotation;

    static SplatCamera fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const SplatCamera&) const = default;
};

struct SplatSceneExtras {
    SplatCamera cameraStart;

    static SplatSceneExtras fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const SplatSceneExtras&) const = default;
};

// Of the cases that carry data this is the one for the camera start; the failed case holds the
// error texts and the others are empty.
struct SplatStatusDefault {
    SplatSceneExtras sceneExtras;
    bool operator==(const SplatStatusDefault&) const = default;
};
// An empty struct is enough for a stage: the information is which type the variant holds. Two
// values of the same stage are equal.
struct SplatStatusQueued {
    bool operator==(const SplatStatusQueued&) const = default;
};
struct SplatStatusRendering {
    bool operator==(const SplatStatusRendering&) const = default;
};
struct SplatStatusQueuedForTrainingData {
    bool operator==(const SplatStatusQueuedForTrainingData&) const = default;
};
struct SplatStatusPreparingTrainingData {
    bool operator==(const SplatStatusPreparingTrainingData&) const = default;
};
struct SplatStatusQueuedForSplatGeneration {
    bool operator==(const SplatStatusQueuedForSplatGeneration&) const = default;
};
struct SplatStatusGeneratingSplat {
    bool operator==(const SplatStatusGeneratingSplat&) const = default;
};
// The error is plain text and may be empty, while message and stackTrace can be absent altogether,
// which equality treats as different from empty.
struct SplatStatusFailed {
    std::string error;
    std::optional<std::string> message;
    std::optional<std::string> stackTrace;
    bool operator==(const SplatStatusFailed&) const = default;
};
// Carries nothing itself. When read through fromJson, the text that was not recognised is in the
// union's discriminator.
struct SplatStatusUnknown {
    bool operator==(const SplatStatusUnknown&) const = default;
};

// Keyed by "status_type".
struct SplatStatus
    : TaggedUnion<SplatStatus, SplatStatusDefault, SplatStatusQueued, SplatStatusRendering,
                  SplatStatusQueuedForTrainingData, SplatStatusPreparingTrainingData,
                  SplatStatusQueuedForSplatGeneration, SplatStatusGeneratingSplat, SplatStatusFailed,
                  SplatStatusUnknown> {
    using TaggedUnion::TaggedUnion;
    // Called by the union's constructors for a case built in code, with 0 for the default status
    // and 8 for unknown, in the order of the case list above.
    static std::string_view defaultWire(std::size_t caseIndex);
    static SplatStatus fromJson(const Json& j);
    // From the status object of a GraphQL answer (the splat mutations and the
    // splat fragment), told apart by its "__typename"; none, or a kind this
    // client does not know, gives `unknown` holding "unknown". Never fails: a
    // value of another shape than the schema's reads as empty.
    static SplatStatus fromGql(const Json* status);
    Json toJson() const;
    std::string toString() const;
};

struct SplatArtifactTypeGaussianSplat {
    bool operator==(const SplatArtifactTypeGaussianSplat&) const = default;
};
struct SplatArtifactTypeShadowPlaneAsset {
    bool operator==(const SplatArtifactTypeShadowPlaneAsset&) const = default;
};
struct SplatArtifactTypeTrainingDataZst {
    bool operator==(const SplatArtifactTypeTrainingDataZst&) const = default;
};
struct SplatArtifactTypeCheckpointDataZst {
    bool operator==(const SplatArtifactTypeCheckpointDataZst&) const = default;
};
struct SplatArtifactTypeUnknown {
    bool operator==(const SplatArtifactTypeUnknown&) const = default;
};

// An object keyed by "type_key"; an unknown kind without the key keeps
// "UnknownSplatArtifactType".
struct SplatArtifactType
    : TaggedUnion<SplatArtifactType, SplatArtifactTypeGaussianSplat, SplatArtifactTypeShadowPlaneAsset,
                  SplatArtifactTypeTrainingDataZst, SplatArtifactTypeCheckpointDataZst, SplatArtifactTypeUnknown> {
    using TaggedUnion::TaggedUnion;
    // Index 0 is the Gaussian splat and 4 the unknown kind; a default-built value takes index 0.
    static std::string_view defaultWire(std::size_t caseIndex);
    static SplatArtifactType fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

// A default-built artifact already claims to be a Gaussian splat, since that is the union's first
// case, so set artifactType when building one in code.
struct SplatArtifact {
    SplatArtifactType artifactType;
    std::string downloadUrl;
    std::string checksum;
    core::Instant createdAt{};
    core::Instant downloadExpire{};

    static SplatArtifact fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const SplatArtifact&) const = default;
};

struct Splat {
    std::string uid;
    SplatStatus status;
    std::optional<std::vector<SplatArtifact>> artifacts; // none differs from empty

    static Splat fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const Splat&) const = default;
};

} // namespace qh::model
