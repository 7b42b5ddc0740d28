// Every operation and fragment document of the app. Each root-field argument
// takes the variable of the same name; no literals, aliases or directives.
// An abstract field is selected member by member, each through the member's
// own fragment; the client adds the __typename fields before sending.

#include "backend/graphql/operations/document_texts_p.h"

namespace qh::backend::graphql::ops::detail {

namespace {
using K = OperationKind;
} // namespace

std::vector<FragmentInfo> fragmentTable()
{
    return {
        { "ComposablePeek", R"gql(fragment ComposablePeek on ComposablePeek {
  id
  uid
  updated_at
  nested_updated_at
  created_at
  name
  current_composable_version_id
  updating_composable_version_id
  reprocessing_composable_version_id
  current_composable_version {
    ...ComposableVersionPeek
  }
  updating_composable_version {
    ...ComposableVersionPeek
  }
  reprocessing_composable_version {
    ...ComposableVersionPeek
  }
  asset_tags {
    ...TagPeek
  }
  reality_bridge
  take_count
  completed_take_count
  in_default_collection
  in_favourites_collection
  thumbnail_download_url
  background_hex
  has_audio
  has_animations
  license_type
  owner_uid
  editing_enabled
})gql" },
        { "ComposableVersionPeek", R"gql(fragment ComposableVersionPeek on ComposableVersionPeek {
  id
  updated_at
})gql" },
        { "TagPeek", R"gql(fragment TagPeek on TagPeek {
  uid
  key
  weight
  value
  featured_collection_uid
})gql" },
        { "TakePeek", R"gql(fragment TakePeek on TakePeek {
  id
  uid
  content_version
  sequence_number
  created_at
  updated_at
  nested_updated_at
  status {
    ... on DefaultTakeStatus {
      ...DefaultTakeStatus
    }
    ... on DeletedTakeStatus {
      ...DeletedTakeStatus
    }
    ... on FailedTakeStatus {
      ...FailedTakeStatus
    }
    ... on ProcessingTakeStatus {
      ...ProcessingTakeStatus
    }
    ... on QueuedForProcessingTakeStatus {
      ...QueuedForProcessingTakeStatus
    }
    ... on PendingDeleteTakeStatus {
      ...PendingDeleteTakeStatus
    }
  }
  thumbnail_download_url
  aspect_ratio_as_fraction
  take_type_key
  take_duration_seconds
})gql" },
        { "DefaultTakeStatus", R"gql(fragment DefaultTakeStatus on DefaultTakeStatus {
  message
})gql" },
        { "DeletedTakeStatus", R"gql(fragment DeletedTakeStatus on DeletedTakeStatus {
  message
})gql" },
        { "FailedTakeStatus", R"gql(fragment FailedTakeStatus on FailedTakeStatus {
  message
  error
  stack_trace
})gql" },
        { "ProcessingTakeStatus", R"gql(fragment ProcessingTakeStatus on ProcessingTakeStatus {
  message
})gql" },
        { "QueuedForProcessingTakeStatus", R"gql(fragment QueuedForProcessingTakeStatus on QueuedForProcessingTakeStatus {
  message
})gql" },
        { "PendingDeleteTakeStatus", R"gql(fragment PendingDeleteTakeStatus on PendingDeleteTakeStatus {
  message
})gql" },
        { "RenderPeek", R"gql(fragment RenderPeek on RenderPeek {
  id
  uid
  created_at
  updated_at
  thumbnail_download_url
  thumbnail_download_expire
  aspect_ratio_as_fraction
  render_type_key
  render_duration_seconds
  status {
    ... on DefaultRenderStatus {
      ...DefaultRenderStatus
    }
    ... on DeletedRenderStatus {
      ...DeletedRenderStatus
    }
    ... on QueuedRenderStatus {
      ...QueuedRenderStatus
    }
    ... on QueuedForPreparationRenderStatus {
      ...QueuedForPreparationRenderStatus
    }
    ... on RenderingRenderStatus {
      ...RenderingRenderStatus
    }
    ... on PreparingRenderStatus {
      ...PreparingRenderStatus
    }
    ... on FailedRenderStatus {
      ...FailedRenderStatus
    }
    ... on CancelledRenderStatus {
      ...CancelledRenderStatus
    }
    ... on PackagingRenderStatus {
      ...PackagingRenderStatus
    }
    ... on QueuedForRenderingRenderStatus {
      ...QueuedForRenderingRenderStatus
    }
    ... on QueuedForPackagingRenderStatus {
      ...QueuedForPackagingRenderStatus
    }
    ... on QueuedForVODPackagingRenderStatus {
      ...QueuedForVODPackagingRenderStatus
    }
    ... on VODPackagingRenderStatus {
      ...VODPackagingRenderStatus
    }
    ... on QueuedForStabilizingRenderStatus {
      ...QueuedForStabilizingRenderStatus
    }
    ... on StabilizingRenderStatus {
      ...StabilizingRenderStatus
    }
    ... on BuildingRenderStatus {
      ...BuildingRenderStatus
    }
  }
  owner_id
})gql" },
        { "DefaultRenderStatus", R"gql(fragment DefaultRenderStatus on DefaultRenderStatus {
  message
})gql" },
        { "DeletedRenderStatus", R"gql(fragment DeletedRenderStatus on DeletedRenderStatus {
  message
})gql" },
        { "QueuedRenderStatus", R"gql(fragment QueuedRenderStatus on QueuedRenderStatus {
  message
})gql" },
        { "PackagingRenderStatus", R"gql(fragment PackagingRenderStatus on PackagingRenderStatus {
  message
})gql" },
        { "RenderingRenderStatus", R"gql(fragment RenderingRenderStatus on RenderingRenderStatus {
  message
  rendered_frames
  total_frames
})gql" },
        { "QueuedForPreparationRenderStatus", R"gql(fragment QueuedForPreparationRenderStatus on QueuedForPreparationRenderStatus {
  message
})gql" },
        { "PreparingRenderStatus", R"gql(fragment PreparingRenderStatus on PreparingRenderStatus {
  message
})gql" },
        { "QueuedForRenderingRenderStatus", R"gql(fragment QueuedForRenderingRenderStatus on QueuedForRenderingRenderStatus {
  message
})gql" },
        { "QueuedForPackagingRenderStatus", R"gql(fragment QueuedForPackagingRenderStatus on QueuedForPackagingRenderStatus {
  message
})gql" },
        { "FailedRenderStatus", R"gql(fragment FailedRenderStatus on FailedRenderStatus {
  message
  error
  stack_trace
})gql" },
        { "CancelledRenderStatus", R"gql(fragment CancelledRenderStatus on CancelledRenderStatus {
  message
})gql" },
        { "QueuedForVODPackagingRenderStatus", R"gql(fragment QueuedForVODPackagingRenderStatus on QueuedForVODPackagingRenderStatus {
  message
})gql" },
        { "VODPackagingRenderStatus", R"gql(fragment VODPackagingRenderStatus on VODPackagingRenderStatus {
  message
})gql" },
        { "QueuedForStabilizingRenderStatus", R"gql(fragment QueuedForStabilizingRenderStatus on QueuedForStabilizingRenderStatus {
  message
})gql" },
        { "StabilizingRenderStatus", R"gql(fragment StabilizingRenderStatus on StabilizingRenderStatus {
  message
})gql" },
        { "BuildingRenderStatus", R"gql(fragment BuildingRenderStatus on BuildingRenderStatus {
  message
})gql" },
        { "RenderJobType", R"gql(fragment RenderJobType on RenderJobType {
  render_uid
  take_uid
  render_peek {
    ...RenderPeek
  }
})gql" },
        { "TakeJobType", R"gql(fragment TakeJobType on TakeJobType {
  take_uid
  take_peek {
    ...TakePeek
  }
})gql" },
        { "Job", R"gql(fragment Job on Job {
  uid
  job_type {
    ... on RenderJobType {
      ...RenderJobType
    }
    ... on TakeJobType {
      ...TakeJobType
    }
  }
})gql" },
        { "Splat", R"gql(fragment Splat on Splat {
  uid
  status {
    ... on QueuedSplatStatus {
      ...QueuedSplatStatus
    }
    ... on ReprocessQueuedSplatStatus {
      ...ReprocessQueuedSplatStatus
    }
    ... on RenderingSplatStatus {
      ...RenderingSplatStatus
    }
    ... on QueuedForTrainingDataPreparationSplatStatus {
      ...QueuedForTrainingDataPreparationSplatStatus
    }
    ... on PreparingTrainingDataSplatStatus {
      ...PreparingTrainingDataSplatStatus
    }
    ... on QueuedForSplatGenerationSplatStatus {
      ...QueuedForSplatGenerationSplatStatus
    }
    ... on GeneratingSplatStatus {
      ...GeneratingSplatStatus
    }
    ... on DefaultSplatStatus {
      ...DefaultSplatStatus
    }
    ... on FailedSplatStatus {
      ...FailedSplatStatus
    }
    ... on CancelledSplatStatus {
      ...CancelledSplatStatus
    }
  }
  artifacts {
    ...SplatArtifact
  }
})gql" },
        { "DefaultSplatStatus", R"gql(fragment DefaultSplatStatus on DefaultSplatStatus {
  message
  scene_extras {
    camera_start {
      position
      rotation
    }
  }
})gql" },
        { "QueuedSplatStatus", R"gql(fragment QueuedSplatStatus on QueuedSplatStatus {
  message
})gql" },
        { "ReprocessQueuedSplatStatus", R"gql(fragment ReprocessQueuedSplatStatus on ReprocessQueuedSplatStatus {
  message
})gql" },
        { "RenderingSplatStatus", R"gql(fragment RenderingSplatStatus on RenderingSplatStatus {
  message
})gql" },
        { "QueuedForTrainingDataPreparationSplatStatus", R"gql(fragment QueuedForTrainingDataPreparationSplatStatus on QueuedForTrainingDataPreparationSplatStatus {
  message
})gql" },
        { "PreparingTrainingDataSplatStatus", R"gql(fragment PreparingTrainingDataSplatStatus on PreparingTrainingDataSplatStatus {
  message
})gql" },
        { "QueuedForSplatGenerationSplatStatus", R"gql(fragment QueuedForSplatGenerationSplatStatus on QueuedForSplatGenerationSplatStatus {
  message
})gql" },
        { "GeneratingSplatStatus", R"gql(fragment GeneratingSplatStatus on GeneratingSplatStatus {
  message
})gql" },
        { "FailedSplatStatus", R"gql(fragment FailedSplatStatus on FailedSplatStatus {
  message
  error
  stack_trace
})gql" },
        { "CancelledSplatStatus", R"gql(fragment CancelledSplatStatus on CancelledSplatStatus {
  message
})gql" },
        { "SplatArtifact", R"gql(fragment SplatArtifact on SplatArtifact {
  artifact_type {
    ... on GaussianSplatSplatArtifactType {
      ...GaussianSplatSplatArtifactType
    }
    ... on ShadowPlaneSplatArtifactType {
      ...ShadowPlaneSplatArtifactType
    }
    ... on TrainingDataZstSplatArtifactType {
      ...TrainingDataZstSplatArtifactType
    }
    ... on CheckpointResultZstSplatArtifactType {
      ...CheckpointResultZstSplatArtifactType
    }
  }
  download_url
  download_expire
  checksum
  created_at
})gql" },
        { "GaussianSplatSplatArtifactType", R"gql(fragment GaussianSplatSplatArtifactType on GaussianSplatSplatArtifactType {
  message
})gql" },
        { "ShadowPlaneSplatArtifactType", R"gql(fragment ShadowPlaneSplatArtifactType on ShadowPlaneSplatArtifactType {
  message
})gql" },
        { "TrainingDataZstSplatArtifactType", R"gql(fragment TrainingDataZstSplatArtifactType on TrainingDataZstSplatArtifactType {
  message
})gql" },
        { "CheckpointResultZstSplatArtifactType", R"gql(fragment CheckpointResultZstSplatArtifactType on CheckpointResultZstSplatArtifactType {
  message
})gql" },
        { "RenderArtifact", R"gql(fragment RenderArtifact on RenderArtifact {
  artifact_type {
    ... on BeautyPassRenderArtifactType {
      ...BeautyPassRenderArtifactType
    }
    ... on BeautyPassOptimizedRenderArtifactType {
      ...BeautyPassOptimizedRenderArtifactType
    }
    ... on BeautyPass1KRenderArtifactType {
      ...BeautyPass1KRenderArtifactType
    }
    ... on BlendZipRenderArtifactType {
      ...BlendZipRenderArtifactType
    }
    ... on VideoRenderArtifactType {
      ...VideoRenderArtifactType
    }
    ... on ProresVideoRenderArtifactType {
      ...ProresVideoRenderArtifactType
    }
    ... on StabilizedVideoRenderArtifactType {
      ...StabilizedVideoRenderArtifactType
    }
    ... on ThumbnailRenderArtifactType {
      ...ThumbnailRenderArtifactType
    }
    ... on HlsHqRenderArtifactType {
      ...HlsHqRenderArtifactType
    }
    ... on Hls720pNoAudioRenderArtifactType {
      ...Hls720pNoAudioRenderArtifactType
    }
    ... on HlsMasterRenderArtifactType {
      ...HlsMasterRenderArtifactType
    }
    ... on BeautyPass512RenderArtifactType {
      ...BeautyPass512RenderArtifactType
    }
    ... on BlendZstRenderArtifactType {
      ...BlendZstRenderArtifactType
    }
    ... on StabilizedHlsHqRenderArtifactType {
      ...StabilizedHlsHqRenderArtifactType
    }
    ... on MultilayerExrFramesZipRenderArtifactType {
      ...MultilayerExrFramesZipRenderArtifactType
    }
    ... on MultilayerExrFrameRenderArtifactType {
      ...MultilayerExrFrameRenderArtifactType
    }
    ... on AudioMixdownLinearPCMRenderArtifactType {
      ...AudioMixdownLinearPCMRenderArtifactType
    }
  }
  download_url
  download_expire
  checksum
})gql" },
        { "BeautyPassRenderArtifactType", R"gql(fragment BeautyPassRenderArtifactType on BeautyPassRenderArtifactType {
  message
})gql" },
        { "BeautyPassOptimizedRenderArtifactType", R"gql(fragment BeautyPassOptimizedRenderArtifactType on BeautyPassOptimizedRenderArtifactType {
  message
})gql" },
        { "BeautyPass1KRenderArtifactType", R"gql(fragment BeautyPass1KRenderArtifactType on BeautyPass1KRenderArtifactType {
  message
})gql" },
        { "BlendZipRenderArtifactType", R"gql(fragment BlendZipRenderArtifactType on BlendZipRenderArtifactType {
  message
})gql" },
        { "VideoRenderArtifactType", R"gql(fragment VideoRenderArtifactType on VideoRenderArtifactType {
  message
})gql" },
        { "ProresVideoRenderArtifactType", R"gql(fragment ProresVideoRenderArtifactType on ProresVideoRenderArtifactType {
  message
})gql" },
        { "StabilizedVideoRenderArtifactType", R"gql(fragment StabilizedVideoRenderArtifactType on StabilizedVideoRenderArtifactType {
  message
})gql" },
        { "ThumbnailRenderArtifactType", R"gql(fragment ThumbnailRenderArtifactType on ThumbnailRenderArtifactType {
  message
})gql" },
        { "HlsHqRenderArtifactType", R"gql(fragment HlsHqRenderArtifactType on HlsHqRenderArtifactType {
  message
})gql" },
        { "Hls720pNoAudioRenderArtifactType", R"gql(fragment Hls720pNoAudioRenderArtifactType on Hls720pNoAudioRenderArtifactType {
  message
})gql" },
        { "HlsMasterRenderArtifactType", R"gql(fragment HlsMasterRenderArtifactType on HlsMasterRenderArtifactType {
  message
})gql" },
        { "BeautyPass512RenderArtifactType", R"gql(fragment BeautyPass512RenderArtifactType on BeautyPass512RenderArtifactType {
  message
})gql" },
        { "BlendZstRenderArtifactType", R"gql(fragment BlendZstRenderArtifactType on BlendZstRenderArtifactType {
  message
})gql" },
        { "StabilizedHlsHqRenderArtifactType", R"gql(fragment StabilizedHlsHqRenderArtifactType on StabilizedHlsHqRenderArtifactType {
  message
})gql" },
        { "MultilayerExrFramesZipRenderArtifactType", R"gql(fragment MultilayerExrFramesZipRenderArtifactType on MultilayerExrFramesZipRenderArtifactType {
  message
})gql" },
        { "MultilayerExrFrameRenderArtifactType", R"gql(fragment MultilayerExrFrameRenderArtifactType on MultilayerExrFrameRenderArtifactType {
  message
})gql" },
        { "AudioMixdownLinearPCMRenderArtifactType", R"gql(fragment AudioMixdownLinearPCMRenderArtifactType on AudioMixdownLinearPCMRenderArtifactType {
  message
})gql" },
        { "UploadSlot", R"gql(fragment UploadSlot on UploadSlot {
  uid
  file_class
  checksum
  status {
    __typename
    ... on UnconsumedUploadSlotStatus {
      message
    }
    ... on ConsumedUploadSlotStatus {
      size_bytes
    }
  }
  upload_expires_at
  upload_params {
    url
    fields
  }
})gql" },
        { "LoginToken", R"gql(fragment LoginToken on LoginToken {
  uid
  verified
  token
  created_at
  updated_at
})gql" },
        { "RemoteConfig", R"gql(fragment RemoteConfig on RemoteConfig {
  version
  created_at
  data
})gql" },
        { "RenderBase", R"gql(fragment RenderBase on RenderBase {
  uid
  content_version
  render_type {
    ... on ThumbnailRenderType {
      ...ThumbnailRenderType
    }
    ... on StillRenderType {
      ...StillRenderType
    }
    ... on VideoRenderType {
      ...VideoRenderType
    }
    ... on TestRenderType {
      ...TestRenderType
    }
  }
  status {
    ... on DefaultRenderStatus {
      ...DefaultRenderStatus
    }
    ... on DeletedRenderStatus {
      ...DeletedRenderStatus
    }
    ... on QueuedRenderStatus {
      ...QueuedRenderStatus
    }
    ... on QueuedForPreparationRenderStatus {
      ...QueuedForPreparationRenderStatus
    }
    ... on RenderingRenderStatus {
      ...RenderingRenderStatus
    }
    ... on PreparingRenderStatus {
      ...PreparingRenderStatus
    }
    ... on FailedRenderStatus {
      ...FailedRenderStatus
    }
    ... on CancelledRenderStatus {
      ...CancelledRenderStatus
    }
    ... on PackagingRenderStatus {
      ...PackagingRenderStatus
    }
    ... on QueuedForRenderingRenderStatus {
      ...QueuedForRenderingRenderStatus
    }
    ... on QueuedForPackagingRenderStatus {
      ...QueuedForPackagingRenderStatus
    }
    ... on QueuedForVODPackagingRenderStatus {
      ...QueuedForVODPackagingRenderStatus
    }
    ... on VODPackagingRenderStatus {
      ...VODPackagingRenderStatus
    }
    ... on QueuedForStabilizingRenderStatus {
      ...QueuedForStabilizingRenderStatus
    }
    ... on StabilizingRenderStatus {
      ...StabilizingRenderStatus
    }
    ... on BuildingRenderStatus {
      ...BuildingRenderStatus
    }
  }
  created_at
  updated_at
})gql" },
        { "RenderBaseSaturated", R"gql(fragment RenderBaseSaturated on RenderBaseSaturated {
  uid
  content_version
  render_type {
    ... on ThumbnailRenderType {
      ...ThumbnailRenderType
    }
    ... on StillRenderType {
      ...StillRenderType
    }
    ... on VideoRenderType {
      ...VideoRenderType
    }
    ... on TestRenderType {
      ...TestRenderType
    }
  }
  status {
    ... on DefaultRenderStatus {
      ...DefaultRenderStatus
    }
    ... on DeletedRenderStatus {
      ...DeletedRenderStatus
    }
    ... on QueuedRenderStatus {
      ...QueuedRenderStatus
    }
    ... on QueuedForPreparationRenderStatus {
      ...QueuedForPreparationRenderStatus
    }
    ... on RenderingRenderStatus {
      ...RenderingRenderStatus
    }
    ... on PreparingRenderStatus {
      ...PreparingRenderStatus
    }
    ... on FailedRenderStatus {
      ...FailedRenderStatus
    }
    ... on CancelledRenderStatus {
      ...CancelledRenderStatus
    }
    ... on PackagingRenderStatus {
      ...PackagingRenderStatus
    }
    ... on QueuedForRenderingRenderStatus {
      ...QueuedForRenderingRenderStatus
    }
    ... on QueuedForPackagingRenderStatus {
      ...QueuedForPackagingRenderStatus
    }
    ... on QueuedForVODPackagingRenderStatus {
      ...QueuedForVODPackagingRenderStatus
    }
    ... on VODPackagingRenderStatus {
      ...VODPackagingRenderStatus
    }
    ... on QueuedForStabilizingRenderStatus {
      ...QueuedForStabilizingRenderStatus
    }
    ... on StabilizingRenderStatus {
      ...StabilizingRenderStatus
    }
    ... on BuildingRenderStatus {
      ...BuildingRenderStatus
    }
  }
  created_at
  updated_at
  artifacts {
    ...RenderArtifact
  }
})gql" },
        { "ThumbnailRenderType", R"gql(fragment ThumbnailRenderType on ThumbnailRenderType {
  frame_index
})gql" },
        { "StillRenderType", R"gql(fragment StillRenderType on StillRenderType {
  frame_index
})gql" },
        { "VideoRenderType", R"gql(fragment VideoRenderType on VideoRenderType {
  frame_start
  frame_end
})gql" },
        { "TestRenderType", R"gql(fragment TestRenderType on TestRenderType {
  frame_index
})gql" },
        { "RendererSettings", R"gql(fragment RendererSettings on RendererSettings {
  render_resolution
  render_frame_file_format
})gql" },
        { "RenderTokenTransactionBase", R"gql(fragment RenderTokenTransactionBase on RenderTokenTransactionBase {
  uid
  amount
  transaction_type {
    ... on MintTokenTransactionType {
      ...MintTokenTransactionType
    }
    ... on TransferTokenTransactionType {
      ...TransferTokenTransactionType
    }
    ... on BurnTokenTransactionType {
      ...BurnTokenTransactionType
    }
  }
  created_at
})gql" },
        { "RenderTokenTransactionSaturated", R"gql(fragment RenderTokenTransactionSaturated on RenderTokenTransactionSaturated {
  uid
  amount
  transaction_type {
    ... on MintTokenTransactionType {
      ...MintTokenTransactionType
    }
    ... on TransferTokenTransactionType {
      ...TransferTokenTransactionType
    }
    ... on BurnTokenTransactionType {
      ...BurnTokenTransactionType
    }
  }
  created_at
  from_creator {
    ...CreatorBase
  }
  to_creator {
    ...CreatorBase
  }
  render {
    ...RenderBase
  }
  take_peek {
    ...TakePeek
  }
})gql" },
        { "MintTokenTransactionType", R"gql(fragment MintTokenTransactionType on MintTokenTransactionType {
  message
  mint_reason
})gql" },
        { "TransferTokenTransactionType", R"gql(fragment TransferTokenTransactionType on TransferTokenTransactionType {
  message
  transfer_reason
})gql" },
        { "BurnTokenTransactionType", R"gql(fragment BurnTokenTransactionType on BurnTokenTransactionType {
  message
  burn_reason
})gql" },
        { "Creator", R"gql(fragment Creator on Creator {
  uid
  name
  bio
  username
  profile_picture_download_expire
  profile_picture_download_url
  created_at
  updated_at
  follower_count
  following_count
  following
})gql" },
        { "CreatorBase", R"gql(fragment CreatorBase on CreatorBase {
  id
  uid
  name
  profile_picture_download_expire
  profile_picture_download_url
  username
})gql" },
        { "CreatorFull", R"gql(fragment CreatorFull on CreatorFull {
  uid
  name
  bio
  username
  profile_picture_download_expire
  profile_picture_download_url
  created_at
  updated_at
  is_supercreator
  fcm_tokens {
    ...FCMToken
  }
  render_token_balance {
    ...RenderTokenWalletBalance
  }
  follower_count
  following_count
  suspension {
    ...CreatorSuspension
  }
})gql" },
        { "RenderTokenWalletBalance", R"gql(fragment RenderTokenWalletBalance on RenderTokenWalletBalance {
  balance
  token_balances {
    ...TokenTypeBalance
  }
})gql" },
        { "TokenTypeBalance", R"gql(fragment TokenTypeBalance on TokenTypeBalance {
  token_type
  balance
})gql" },
        { "CreatorSuspension", R"gql(fragment CreatorSuspension on CreatorSuspension {
  description
})gql" },
        { "CreatorPeek", R"gql(fragment CreatorPeek on CreatorPeek {
  id
  uid
  username
  name
  profile_picture_download_expire
  profile_picture_download_url
  following
})gql" },
        { "FCMToken", R"gql(fragment FCMToken on FCMToken {
  token
  created_at
  updated_at
})gql" },
        { "DefaultComposableVersionStatus", R"gql(fragment DefaultComposableVersionStatus on DefaultComposableVersionStatus {
  message
})gql" },
        { "DeletedComposableVersionStatus", R"gql(fragment DeletedComposableVersionStatus on DeletedComposableVersionStatus {
  message
})gql" },
        { "BuildingComposableVersionStatus", R"gql(fragment BuildingComposableVersionStatus on BuildingComposableVersionStatus {
  message
  stage
})gql" },
        { "CancelledComposableVersionStatus", R"gql(fragment CancelledComposableVersionStatus on CancelledComposableVersionStatus {
  message
})gql" },
        { "FailedComposableVersionStatus", R"gql(fragment FailedComposableVersionStatus on FailedComposableVersionStatus {
  error
  message
  stack_trace
})gql" },
        { "ARSky", R"gql(fragment ARSky on ARSky {
  uid
  status {
    ... on DefaultARSkyStatus {
      ...DefaultARSkyStatus
    }
    ... on QueuedARSkyStatus {
      ...QueuedARSkyStatus
    }
    ... on ProcessingARSkyStatus {
      ...ProcessingARSkyStatus
    }
    ... on FailedARSkyStatus {
      ...FailedARSkyStatus
    }
  }
  artifacts {
    ...ARSkyArtifact
  }
  ar_sky_capture_config {
    ...ARSkyCaptureConfig
  }
})gql" },
        { "DefaultARSkyStatus", R"gql(fragment DefaultARSkyStatus on DefaultARSkyStatus {
  message
})gql" },
        { "QueuedARSkyStatus", R"gql(fragment QueuedARSkyStatus on QueuedARSkyStatus {
  message
})gql" },
        { "ProcessingARSkyStatus", R"gql(fragment ProcessingARSkyStatus on ProcessingARSkyStatus {
  message
  processing_stage
})gql" },
        { "FailedARSkyStatus", R"gql(fragment FailedARSkyStatus on FailedARSkyStatus {
  message
})gql" },
        { "ARSkyArtifact", R"gql(fragment ARSkyArtifact on ARSkyArtifact {
  artifact_type
  created_at
  download_url
  download_expire
  checksum
})gql" },
        { "ARSkyCaptureConfig", R"gql(fragment ARSkyCaptureConfig on ARSkyCaptureConfig {
  device_exposure_config {
    ...DeviceExposureConfig
  }
  initial_forward_vector
  initial_position_vector
  sun_direction_forward_vector
  chromaticity_x
  chromaticity_y
  temperature
  tint
})gql" },
        { "DeviceExposureConfig", R"gql(fragment DeviceExposureConfig on DeviceExposureConfig {
  duration
  iso
})gql" },
        { "Collection", R"gql(fragment Collection on Collection {
  uid
  status {
    ... on PrivateCollectionStatus {
      ...PrivateCollectionStatus
    }
    ... on PublicCollectionStatus {
      ...PublicCollectionStatus
    }
    ... on DeletedCollectionStatus {
      ...DeletedCollectionStatus
    }
  }
  collection_type {
    ... on DefaultCollectionType {
      ...DefaultCollectionType
    }
    ... on FavouriteCollectionType {
      ...FavouriteCollectionType
    }
    ... on PackCollectionType {
      ...PackCollectionType
    }
    ... on StoreCarouselCollectionType {
      ...StoreCarouselCollectionType
    }
    ... on SingleAssetCollectionType {
      ...SingleAssetCollectionType
    }
  }
  created_at
  updated_at
  nested_updated_at
  in_default_collection
  in_favourites_collection
  owner {
    ...CreatorBase
  }
  composable_count
  collection_count
})gql" },
        { "CollectionBase", R"gql(fragment CollectionBase on CollectionBase {
  uid
  status {
    ... on PrivateCollectionStatus {
      ...PrivateCollectionStatus
    }
    ... on PublicCollectionStatus {
      ...PublicCollectionStatus
    }
    ... on DeletedCollectionStatus {
      ...DeletedCollectionStatus
    }
  }
  collection_type {
    ... on DefaultCollectionType {
      ...DefaultCollectionType
    }
    ... on FavouriteCollectionType {
      ...FavouriteCollectionType
    }
    ... on PackCollectionType {
      ...PackCollectionType
    }
    ... on StoreCarouselCollectionType {
      ...StoreCarouselCollectionType
    }
    ... on SingleAssetCollectionType {
      ...SingleAssetCollectionType
    }
  }
  created_at
  updated_at
})gql" },
        { "CollectionMinimal", R"gql(fragment CollectionMinimal on CollectionMinimal {
  uid
})gql" },
        { "CollectionPeek", R"gql(fragment CollectionPeek on CollectionPeek {
  uid
  created_at
  updated_at
  nested_updated_at
  collection_peek_type {
    ... on DefaultCollectionPeekType {
      ...DefaultCollectionPeekType
    }
    ... on FavouriteCollectionPeekType {
      ...FavouriteCollectionPeekType
    }
    ... on PackCollectionPeekType {
      ...PackCollectionPeekType
    }
    ... on StoreCarouselCollectionPeekType {
      ...StoreCarouselCollectionPeekType
    }
    ... on SingleAssetCollectionPeekType {
      ...SingleAssetCollectionPeekType
    }
  }
  composable_count
  collection_count
  in_default_collection
  in_favourites_collection
})gql" },
        { "DefaultCollectionPeekType", R"gql(fragment DefaultCollectionPeekType on DefaultCollectionPeekType {
  message
})gql" },
        { "FavouriteCollectionPeekType", R"gql(fragment FavouriteCollectionPeekType on FavouriteCollectionPeekType {
  message
})gql" },
        { "PackCollectionPeekType", R"gql(fragment PackCollectionPeekType on PackCollectionPeekType {
  title
  subtitle
  banner_download_url
  banner_download_expire
})gql" },
        { "StoreCarouselCollectionPeekType", R"gql(fragment StoreCarouselCollectionPeekType on StoreCarouselCollectionPeekType {
  name
})gql" },
        { "SingleAssetCollectionPeekType", R"gql(fragment SingleAssetCollectionPeekType on SingleAssetCollectionPeekType {
  title
  subtitle
  banner_download_url
  banner_download_expire
  composable_peek {
    ...ComposablePeek
  }
})gql" },
        { "PrivateCollectionStatus", R"gql(fragment PrivateCollectionStatus on PrivateCollectionStatus {
  message
})gql" },
        { "PublicCollectionStatus", R"gql(fragment PublicCollectionStatus on PublicCollectionStatus {
  message
})gql" },
        { "DeletedCollectionStatus", R"gql(fragment DeletedCollectionStatus on DeletedCollectionStatus {
  message
})gql" },
        { "DefaultCollectionType", R"gql(fragment DefaultCollectionType on DefaultCollectionType {
  message
})gql" },
        { "FavouriteCollectionType", R"gql(fragment FavouriteCollectionType on FavouriteCollectionType {
  message
})gql" },
        { "PackCollectionType", R"gql(fragment PackCollectionType on PackCollectionType {
  name
  description
  banner_image_download_url
  banner_image_download_expire
})gql" },
        { "StoreCarouselCollectionType", R"gql(fragment StoreCarouselCollectionType on StoreCarouselCollectionType {
  order
  name
})gql" },
        { "SingleAssetCollectionType", R"gql(fragment SingleAssetCollectionType on SingleAssetCollectionType {
  message
})gql" },
        { "Tag", R"gql(fragment Tag on Tag {
  key
  uid
  value
  weight
})gql" },
        { "Vector2Int", R"gql(fragment Vector2Int on Vector2Int {
  x
  y
})gql" },
    };
}

std::vector<OperationInfo> operationTable()
{
    return {
        { "GetComposableFeedPeek", K::query, R"gql(query GetComposableFeedPeek($skip: Int, $limit: Int, $feed_filter_in: ComposableFeedFilterInput!) {
  getComposablesPeekFeed(skip: $skip, limit: $limit, feed_filter_in: $feed_filter_in) {
    ...ComposablePeek
  }
})gql" },
        { "GetTakeFeedPeek", K::query, R"gql(query GetTakeFeedPeek($skip: Int, $limit: Int, $feed_filter_in: TakeFeedFilterInput!) {
  getTakePeekFeed(skip: $skip, limit: $limit, feed_filter_in: $feed_filter_in) {
    ...TakePeek
  }
})gql" },
        { "GetRenderFeedPeek", K::query, R"gql(query GetRenderFeedPeek($skip: Int, $limit: Int, $feed_filter_in: RenderFeedFilterInput!) {
  getRenderPeekFeed(skip: $skip, limit: $limit, feed_filter_in: $feed_filter_in) {
    ...RenderPeek
  }
})gql" },
        { "GetJobsFeed", K::query, R"gql(query GetJobsFeed($skip: Int, $limit: Int, $feed_filter_in: JobsFeedFilterInput!) {
  getJobsFeed(skip: $skip, limit: $limit, feed_filter_in: $feed_filter_in) {
    ...Job
  }
})gql" },
        { "GetProcessingJobs", K::query, R"gql(query GetProcessingJobs($query_in: JobsQueryInput!) {
  getProcessingJobs(query_in: $query_in) {
    processing_jobs {
      ...Job
    }
    take_jobs_to_query_result {
      ...Job
    }
    render_token_balance
  }
})gql" },
        { "BatchExportTake", K::query, R"gql(query BatchExportTake($batch_export_in: TakeBatchExportInput!) {
  batchExportTake(batch_export_in: $batch_export_in) {
    artifacts {
      ...RenderArtifact
    }
  }
})gql" },
        { "BatchDeleteTake", K::mutation, R"gql(mutation BatchDeleteTake($batch_delete_in: TakeBatchDeleteInput!) {
  batchDeleteTake(batch_delete_in: $batch_delete_in) {
    takes_deleted
  }
})gql" },
        { "CreateComposable", K::mutation, R"gql(mutation CreateComposable($composable_in: ComposableInput!) {
  createComposable(composable_in: $composable_in) {
    uid
  }
})gql" },
        { "UpdateComposableVersion", K::mutation, R"gql(mutation UpdateComposableVersion($uid: ID!, $composable_version_in: ComposableVersionUpdateInput!) {
  updateComposableVersion(uid: $uid, composable_version_in: $composable_version_in) {
    uid
  }
})gql" },
        { "GenerateSplat", K::mutation, R"gql(mutation GenerateSplat($generate_splat_in: GenerateSplatInput!) {
  generateSplat(generate_splat_in: $generate_splat_in) {
    ...Splat
  }
})gql" },
        { "RegenerateSplat", K::mutation, R"gql(mutation RegenerateSplat($regenerate_splat_in: RegenerateSplatInput!) {
  regenerateSplat(regenerate_splat_in: $regenerate_splat_in) {
    ...Splat
  }
})gql" },
        { "CreateUploadSlot", K::mutation, R"gql(mutation CreateUploadSlot($upload_slot_in: UploadSlotIn!) {
  createUploadSlot(upload_slot_in: $upload_slot_in) {
    ...UploadSlot
  }
})gql" },
        { "GetRemoteConfigLatest", K::query, R"gql(query GetRemoteConfigLatest {
  getRemoteConfigLatest {
    ...RemoteConfig
  }
})gql" },
        { "CreateLoginToken", K::mutation, R"gql(mutation CreateLoginToken {
  createLoginToken {
    ...LoginToken
  }
})gql" },
        { "GenerateAuthToken", K::mutation, R"gql(mutation GenerateAuthToken($generate_in: AuthTokenGenerateInput!) {
  generateAuthToken(generate_in: $generate_in) {
    custom_firebase_token
  }
})gql" },
        { "CreateComposableVersion", K::mutation, R"gql(mutation CreateComposableVersion($composable_version_in: ComposableVersionInput!) {
  createComposableVersion(composable_version_in: $composable_version_in) {
    uid
  }
})gql" },
        { "UpdateComposable", K::mutation, R"gql(mutation UpdateComposable($uid: ID!, $composable_in: ComposableUpdateInput!) {
  updateComposable(uid: $uid, composable_in: $composable_in) {
    uid
  }
})gql" },
        { "PublishComposable", K::mutation, R"gql(mutation PublishComposable($uid: ID!, $license_in: ComposableLicenseInput!) {
  publishComposable(uid: $uid, license_in: $license_in) {
    uid
  }
})gql" },
        { "UnPublishComposable", K::mutation, R"gql(mutation UnPublishComposable($uid: ID!) {
  unPublishComposable(uid: $uid) {
    uid
  }
})gql" },
        { "DeleteComposable", K::mutation, R"gql(mutation DeleteComposable($uid: ID!) {
  deleteComposable(uid: $uid) {
    uid
  }
})gql" },
        { "RetryComposable", K::mutation, R"gql(mutation RetryComposable($uid: ID!) {
  retryComposable(uid: $uid) {
    uid
  }
})gql" },
        { "RetryComposableVersion", K::mutation, R"gql(mutation RetryComposableVersion($uid: ID!) {
  retryComposableVersion(uid: $uid) {
    uid
  }
})gql" },
        { "CancelComposableVersion", K::mutation, R"gql(mutation CancelComposableVersion($uid: ID!) {
  cancelComposableVersion(uid: $uid) {
    uid
  }
})gql" },
        { "GetCollection", K::query, R"gql(query GetCollection($uid: ID!) {
  getCollection(uid: $uid) {
    ...Collection
  }
})gql" },
        { "GetCollectionPeekFeed", K::query, R"gql(query GetCollectionPeekFeed($skip: Int, $limit: Int, $feed_filter_in: CollectionFeedFilterInput!) {
  getCollectionPeekFeed(skip: $skip, limit: $limit, feed_filter_in: $feed_filter_in) {
    ...CollectionPeek
  }
})gql" },
        { "AddComposableToCollection", K::mutation, R"gql(mutation AddComposableToCollection($uid: ID!, $composable_uid: ID!) {
  addComposableToCollection(uid: $uid, composable_uid: $composable_uid) {
    ...CollectionBase
  }
})gql" },
        { "RemoveComposableFromCollection", K::mutation, R"gql(mutation RemoveComposableFromCollection($uid: ID!, $composable_uid: ID!) {
  removeComposableFromCollection(uid: $uid, composable_uid: $composable_uid) {
    ...CollectionBase
  }
})gql" },
        { "AddCollectionToCollection", K::mutation, R"gql(mutation AddCollectionToCollection($uid: ID!, $collection_uid: ID!) {
  addCollectionToCollection(uid: $uid, collection_uid: $collection_uid) {
    ...CollectionBase
  }
})gql" },
        { "RemoveCollectionFromCollection", K::mutation, R"gql(mutation RemoveCollectionFromCollection($uid: ID!, $collection_uid: ID!) {
  removeCollectionFromCollection(uid: $uid, collection_uid: $collection_uid) {
    ...CollectionBase
  }
})gql" },
        { "GetMe", K::query, R"gql(query GetMe {
  getMe {
    ...CreatorBase
  }
})gql" },
        { "GetMeDetail", K::query, R"gql(query GetMeDetail {
  getMeDetail {
    ...CreatorFull
  }
})gql" },
        { "GetCreatorDetail", K::query, R"gql(query GetCreatorDetail($uid: ID!) {
  getCreatorDetail(uid: $uid) {
    ...Creator
  }
})gql" },
        { "GetCreatorPeekFeed", K::query, R"gql(query GetCreatorPeekFeed($skip: Int, $limit: Int, $feed_filter_in: CreatorFeedFilterInput!) {
  getCreatorPeekFeed(skip: $skip, limit: $limit, feed_filter_in: $feed_filter_in) {
    ...CreatorPeek
  }
})gql" },
        { "CreateCreator", K::mutation, R"gql(mutation CreateCreator($creator_info_in: CreatorInfoInput!) {
  createCreator(creator_info_in: $creator_info_in) {
    ...CreatorBase
  }
})gql" },
        { "UpdateCreator", K::mutation, R"gql(mutation UpdateCreator($uid: ID!, $creator_info_in: CreatorInfoInput!) {
  updateCreatorInfo(uid: $uid, creator_info_in: $creator_info_in) {
    ...CreatorBase
  }
})gql" },
        { "UpdateCreatorProfilePicture", K::mutation, R"gql(mutation UpdateCreatorProfilePicture($upload_slot_uid: ID!) {
  updateCreatorProfilePicture(upload_slot_uid: $upload_slot_uid) {
    ...CreatorBase
  }
})gql" },
        { "FollowCreator", K::mutation, R"gql(mutation FollowCreator($uid: ID!) {
  followCreator(uid: $uid) {
    ...CreatorBase
  }
})gql" },
        { "UnFollowCreator", K::mutation, R"gql(mutation UnFollowCreator($uid: ID!) {
  unFollowCreator(uid: $uid) {
    ...CreatorBase
  }
})gql" },
        { "VerifyLoginToken", K::mutation, R"gql(mutation VerifyLoginToken($verify_in: LoginTokenVerifyInput!) {
  verifyLoginToken(verify_in: $verify_in) {
    uid
    verified
    token
    created_at
    updated_at
  }
})gql" },
        { "CreateFCMToken", K::mutation, R"gql(mutation CreateFCMToken($token: String!) {
  createFCMToken(token: $token) {
    ...FCMToken
  }
})gql" },
        { "RefreshFCMToken", K::mutation, R"gql(mutation RefreshFCMToken($token: String!) {
  refreshFCMToken(token: $token) {
    ...FCMToken
  }
})gql" },
        { "DeleteFCMToken", K::mutation, R"gql(mutation DeleteFCMToken($token: String!) {
  deleteFCMToken(token: $token) {
    ...FCMToken
  }
})gql" },
        { "CreateStillRender", K::mutation, R"gql(mutation CreateStillRender($render_in: StillRenderInput!) {
  createStillRender(render_in: $render_in) {
    uid
  }
})gql" },
        { "CreateVideoRender", K::mutation, R"gql(mutation CreateVideoRender($render_in: VideoRenderInput!) {
  createVideoRender(render_in: $render_in) {
    uid
  }
})gql" },
        { "CancelRender", K::mutation, R"gql(mutation CancelRender($uid: ID!) {
  cancelRender(uid: $uid) {
    uid
  }
})gql" },
        { "RetryRender", K::mutation, R"gql(mutation RetryRender($uid: ID!) {
  retryRender(uid: $uid) {
    uid
  }
})gql" },
        { "DeleteRender", K::mutation, R"gql(mutation DeleteRender($uid: ID!) {
  deleteRender(uid: $uid) {
    uid
  }
})gql" },
        { "RetryTake", K::mutation, R"gql(mutation RetryTake($uid: ID!) {
  retryTake(uid: $uid) {
    id
  }
})gql" },
        { "GetRenderTokenTransactions", K::query, R"gql(query GetRenderTokenTransactions($skip: Int, $limit: Int, $feed_filter: RenderTokenTransactionFeedFilterInput!) {
  getRenderTokenTransactions(skip: $skip, limit: $limit, feed_filter: $feed_filter) {
    ...RenderTokenTransactionSaturated
  }
})gql" },
        { "MintRenderTokens", K::mutation, R"gql(mutation MintRenderTokens($mint_in: RenderTokenMintInput!) {
  mintRenderTokens(mint_in: $mint_in) {
    ...RenderTokenTransactionBase
  }
})gql" },
        { "BurnRenderTokens", K::mutation, R"gql(mutation BurnRenderTokens($burn_in: RenderTokenBurnInput!) {
  burnRenderTokens(burn_in: $burn_in) {
    ...RenderTokenTransactionBase
  }
})gql" },
        { "GetTagsPeekFeed", K::query, R"gql(query GetTagsPeekFeed($skip: Int, $limit: Int, $feed_filter_in: TagFeedFilterInput!) {
  getTagPeekFeed(skip: $skip, limit: $limit, feed_filter_in: $feed_filter_in) {
    ...Tag
  }
})gql" },
        { "CreateTag", K::mutation, R"gql(mutation CreateTag($tag_create_input: TagCreateInput!) {
  createTag(tag_create_input: $tag_create_input) {
    ...Tag
  }
})gql" },
        { "DeleteTag", K::mutation, R"gql(mutation DeleteTag($uid: ID!) {
  deleteTag(uid: $uid) {
    ...Tag
  }
})gql" },
        { "GetARSky", K::query, R"gql(query GetARSky($uid: ID!) {
  getARSky(uid: $uid) {
    ...ARSky
  }
})gql" },
    };
}

} // namespace qh::backend::graphql::ops::detail
