// The result types of the service as far as the app's documents select
// them, with the root fields and their arguments. The input objects,
// enumerations and scalars are the schema types of the schema library.

#include "backend/graphql/operations/registry.h"

namespace qh::backend::graphql::ops {

// Gives the output side of the service's schema as GraphQL definition text: the root fields of
// Query and Mutation, the object types they return and the unions. The text does not stand alone.
// Names such as ComposableFeedFilterInput, FileClass and SplatErrorType are used here but defined
// elsewhere, so it has to be joined with those definitions before a document can be checked
// against it. An object type lists only selected fields: Composable has just `uid` and Take just
// `id`. A document that selects another field needs that field added here first.
std::string_view resultTypeDefinitions()
{
    // A trailing "!" marks a value that is never null. Among the root fields only mintRenderTokens
    // and burnRenderTokens lack it, so just these two may answer null without an error. A union
    // has no fields of its own, so documents reach its members through inline fragments and tell
    // them apart by __typename, which GraphQL defines implicitly and which is therefore not
    // listed. A new union member needs its own type block as well as its name in the union line.
    // Similar types differ in detail: CreatorPeek has `following`, while CreatorBase and
    // CreatorFull do not.
    static constexpr std::string_view text = R"gql(
type Query {
  getComposablesPeekFeed(skip: Int, limit: Int, feed_filter_in: ComposableFeedFilterInput!): [ComposablePeek!]!
  getTakePeekFeed(skip: Int, limit: Int, feed_filter_in: TakeFeedFilterInput!): [TakePeek!]!
  getRenderPeekFeed(skip: Int, limit: Int, feed_filter_in: RenderFeedFilterInput!): [RenderPeek!]!
  getJobsFeed(skip: Int, limit: Int, feed_filter_in: JobsFeedFilterInput!): [Job!]!
  getProcessingJobs(query_in: JobsQueryInput!): JobsQueryResponse!
  batchExportTake(batch_export_in: TakeBatchExportInput!): TakeBatchExportResponse!
  getRemoteConfigLatest: RemoteConfig!
  getCollection(uid: ID!): Collection!
  getCollectionPeekFeed(skip: Int, limit: Int, feed_filter_in: CollectionFeedFilterInput!): [CollectionPeek!]!
  getMe: CreatorBase!
  getMeDetail: CreatorFull!
  getCreatorDetail(uid: ID!): Creator!
  getCreatorPeekFeed(skip: Int, limit: Int, feed_filter_in: CreatorFeedFilterInput!): [CreatorPeek!]!
  getRenderTokenTransactions(skip: Int, limit: Int, feed_filter: RenderTokenTransactionFeedFilterInput!): [RenderTokenTransactionSaturated!]!
  getTagPeekFeed(skip: Int, limit: Int, feed_filter_in: TagFeedFilterInput!): [Tag!]!
  getARSky(uid: ID!): ARSky!
}

type Mutation {
  batchDeleteTake(batch_delete_in: TakeBatchDeleteInput!): TakeBatchDeleteResponse!
  createComposable(composable_in: ComposableInput!): Composable!
  updateComposableVersion(uid: ID!, composable_version_in: ComposableVersionUpdateInput!): ComposableVersion!
  generateSplat(generate_splat_in: GenerateSplatInput!): Splat!
  regenerateSplat(regenerate_splat_in: RegenerateSplatInput!): Splat!
  createUploadSlot(upload_slot_in: UploadSlotIn!): UploadSlot!
  createLoginToken: LoginToken!
  generateAuthToken(generate_in: AuthTokenGenerateInput!): AuthTokenResponse!
  createComposableVersion(composable_version_in: ComposableVersionInput!): ComposableVersion!
  updateComposable(uid: ID!, composable_in: ComposableUpdateInput!): Composable!
  publishComposable(uid: ID!, license_in: ComposableLicenseInput!): Composable!
  unPublishComposable(uid: ID!): Composable!
  deleteComposable(uid: ID!): Composable!
  retryComposable(uid: ID!): Composable!
  retryComposableVersion(uid: ID!): ComposableVersion!
  cancelComposableVersion(uid: ID!): ComposableVersion!
  addComposableToCollection(uid: ID!, composable_uid: ID!): CollectionBase!
  removeComposableFromCollection(uid: ID!, composable_uid: ID!): CollectionBase!
  addCollectionToCollection(uid: ID!, collection_uid: ID!): CollectionBase!
  removeCollectionFromCollection(uid: ID!, collection_uid: ID!): CollectionBase!
  createCreator(creator_info_in: CreatorInfoInput!): CreatorBase!
  updateCreatorInfo(uid: ID!, creator_info_in: CreatorInfoInput!): CreatorBase!
  updateCreatorProfilePicture(upload_slot_uid: ID!): CreatorBase!
  followCreator(uid: ID!): CreatorBase!
  unFollowCreator(uid: ID!): CreatorBase!
  verifyLoginToken(verify_in: LoginTokenVerifyInput!): LoginToken!
  createFCMToken(token: String!): FCMToken!
  refreshFCMToken(token: String!): FCMToken!
  deleteFCMToken(token: String!): FCMToken!
  createStillRender(render_in: StillRenderInput!): Render!
  createVideoRender(render_in: VideoRenderInput!): Render!
  cancelRender(uid: ID!): Render!
  retryRender(uid: ID!): RenderBase!
  deleteRender(uid: ID!): Render!
  retryTake(uid: ID!): Take!
  mintRenderTokens(mint_in: RenderTokenMintInput!): RenderTokenTransactionBase
  burnRenderTokens(burn_in: RenderTokenBurnInput!): RenderTokenTransactionBase
  createTag(tag_create_input: TagCreateInput!): Tag!
  deleteTag(uid: ID!): Tag!
}

type ComposablePeek {
  id: Int!
  uid: String!
  updated_at: String!
  nested_updated_at: String!
  created_at: String!
  name: String!
  current_composable_version_id: Int!
  updating_composable_version_id: Int
  reprocessing_composable_version_id: Int
  current_composable_version: ComposableVersionPeek
  updating_composable_version: ComposableVersionPeek
  reprocessing_composable_version: ComposableVersionPeek
  asset_tags: [TagPeek!]!
  reality_bridge: Boolean!
  take_count: Int!
  completed_take_count: Int!
  in_default_collection: Boolean!
  in_favourites_collection: Boolean!
  thumbnail_download_url: String
  background_hex: String
  has_audio: Boolean!
  has_animations: Boolean!
  license_type: String
  owner_uid: String!
  editing_enabled: Boolean!
}

type ComposableVersionPeek {
  id: Int!
  updated_at: String!
}

type TagPeek {
  uid: String!
  key: String!
  weight: Int!
  value: String!
  featured_collection_uid: String
}

type TakePeek {
  id: Int!
  uid: String!
  content_version: Int!
  sequence_number: Int!
  created_at: String!
  updated_at: String!
  nested_updated_at: String!
  status: TakeStatus!
  thumbnail_download_url: String
  aspect_ratio_as_fraction: Float!
  take_type_key: String!
  take_duration_seconds: Int
}

type DefaultTakeStatus {
  message: String
}

type DeletedTakeStatus {
  message: String
}

type FailedTakeStatus {
  message: String
  error: String!
  stack_trace: String
}

type ProcessingTakeStatus {
  message: String
}

type QueuedForProcessingTakeStatus {
  message: String
}

type PendingDeleteTakeStatus {
  message: String
}

type RenderPeek {
  id: Int!
  uid: String!
  created_at: String!
  updated_at: String!
  thumbnail_download_url: String
  thumbnail_download_expire: String
  aspect_ratio_as_fraction: Float!
  render_type_key: String!
  render_duration_seconds: Int
  status: RenderStatus!
  owner_id: Int!
}

type DefaultRenderStatus {
  message: String
}

type DeletedRenderStatus {
  message: String
}

type QueuedRenderStatus {
  message: String
}

type PackagingRenderStatus {
  message: String
}

type RenderingRenderStatus {
  message: String
  rendered_frames: Int!
  total_frames: Int!
}

type QueuedForPreparationRenderStatus {
  message: String
}

type PreparingRenderStatus {
  message: String
}

type QueuedForRenderingRenderStatus {
  message: String
}

type QueuedForPackagingRenderStatus {
  message: String
}

type FailedRenderStatus {
  message: String
  error: String!
  stack_trace: String
}

type CancelledRenderStatus {
  message: String
}

type QueuedForVODPackagingRenderStatus {
  message: String
}

type VODPackagingRenderStatus {
  message: String
}

type QueuedForStabilizingRenderStatus {
  message: String
}

type StabilizingRenderStatus {
  message: String
}

type BuildingRenderStatus {
  message: String
}

type RenderJobType {
  render_uid: String!
  take_uid: String!
  render_peek: RenderPeek!
}

type TakeJobType {
  take_uid: String!
  take_peek: TakePeek!
}

type Job {
  uid: String!
  job_type: JobType!
}

type Splat {
  uid: String!
  status: SplatStatus!
  artifacts: [SplatArtifact!]
}

type DefaultSplatStatus {
  message: String
  scene_extras: SplatSceneExtras!
}

type SplatSceneExtras {
  camera_start: SplatCamera!
}

type SplatCamera {
  position: [Float!]!
  rotation: [Float!]!
}

type QueuedSplatStatus {
  message: String
}

type ReprocessQueuedSplatStatus {
  message: String
}

type RenderingSplatStatus {
  message: String
}

type QueuedForTrainingDataPreparationSplatStatus {
  message: String
}

type PreparingTrainingDataSplatStatus {
  message: String
}

type QueuedForSplatGenerationSplatStatus {
  message: String
}

type GeneratingSplatStatus {
  message: String
}

type FailedSplatStatus {
  message: String
  error: SplatErrorType!
  stack_trace: String
}

type CancelledSplatStatus {
  message: String
}

type SplatArtifact {
  artifact_type: SplatArtifactType!
  download_url: String!
  download_expire: String!
  checksum: String!
  created_at: String!
}

type GaussianSplatSplatArtifactType {
  message: String
}

type ShadowPlaneSplatArtifactType {
  message: String
}

type TrainingDataZstSplatArtifactType {
  message: String
}

type CheckpointResultZstSplatArtifactType {
  message: String
}

type RenderArtifact {
  artifact_type: RenderArtifactType!
  download_url: String!
  download_expire: String!
  checksum: String!
}

type BeautyPassRenderArtifactType {
  message: String
}

type BeautyPassOptimizedRenderArtifactType {
  message: String
}

type BeautyPass1KRenderArtifactType {
  message: String
}

type BlendZipRenderArtifactType {
  message: String
}

type VideoRenderArtifactType {
  message: String
}

type ProresVideoRenderArtifactType {
  message: String
}

type StabilizedVideoRenderArtifactType {
  message: String
}

type ThumbnailRenderArtifactType {
  message: String
}

type HlsHqRenderArtifactType {
  message: String
}

type Hls720pNoAudioRenderArtifactType {
  message: String
}

type HlsMasterRenderArtifactType {
  message: String
}

type BeautyPass512RenderArtifactType {
  message: String
}

type BlendZstRenderArtifactType {
  message: String
}

type StabilizedHlsHqRenderArtifactType {
  message: String
}

type MultilayerExrFramesZipRenderArtifactType {
  message: String
}

type MultilayerExrFrameRenderArtifactType {
  message: String
}

type AudioMixdownLinearPCMRenderArtifactType {
  message: String
}

type UploadSlot {
  uid: String!
  file_class: FileClass!
  checksum: String!
  status: UploadSlotStatus!
  upload_expires_at: String!
  upload_params: UploadUrl!
}

type UnconsumedUploadSlotStatus {
  message: String
}

type ConsumedUploadSlotStatus {
  size_bytes: Int!
}

type UploadUrl {
  url: String!
  fields: String!
}

type LoginToken {
  uid: String!
  verified: Boolean!
  token: String!
  created_at: String!
  updated_at: String
}

type RemoteConfig {
  version: Int!
  created_at: String!
  data: String!
}

type RenderBase {
  uid: String!
  content_version: Int!
  render_type: RenderType!
  status: RenderStatus!
  created_at: String!
  updated_at: String!
}

type RenderBaseSaturated {
  uid: String!
  content_version: Int!
  render_type: RenderType!
  status: RenderStatus!
  created_at: String!
  updated_at: String!
  artifacts: [RenderArtifact!]!
}

type ThumbnailRenderType {
  frame_index: Int!
}

type StillRenderType {
  frame_index: Int!
}

type VideoRenderType {
  frame_start: Int!
  frame_end: Int!
}

type TestRenderType {
  frame_index: Int!
}

type RendererSettings {
  render_resolution: String!
  render_frame_file_format: String!
}

type RenderTokenTransactionBase {
  uid: String!
  amount: Int!
  transaction_type: TokenTransactionType!
  created_at: String!
}

type RenderTokenTransactionSaturated {
  uid: String!
  amount: Int!
  transaction_type: TokenTransactionType!
  created_at: String!
  from_creator: CreatorBase!
  to_creator: CreatorBase!
  render: RenderBase
  take_peek: TakePeek
}

type MintTokenTransactionType {
  message: String
  mint_reason: String!
}

type TransferTokenTransactionType {
  message: String
  transfer_reason: String!
}

type BurnTokenTransactionType {
  message: String
  burn_reason: String!
}

type Creator {
  uid: String!
  name: String
  bio: String
  username: String!
  profile_picture_download_expire: String
  profile_picture_download_url: String
  created_at: String!
  updated_at: String!
  follower_count: Int!
  following_count: Int!
  following: Boolean!
}

type CreatorBase {
  id: Int!
  uid: String!
  name: String
  profile_picture_download_expire: String
  profile_picture_download_url: String
  username: String!
}

type CreatorFull {
  uid: String!
  name: String
  bio: String
  username: String!
  profile_picture_download_expire: String
  profile_picture_download_url: String
  created_at: String!
  updated_at: String!
  is_supercreator: Boolean!
  fcm_tokens: [FCMToken!]!
  render_token_balance: RenderTokenWalletBalance!
  follower_count: Int!
  following_count: Int!
  suspension: CreatorSuspension
}

type RenderTokenWalletBalance {
  balance: Int!
  token_balances: [TokenTypeBalance!]!
}

type TokenTypeBalance {
  token_type: String!
  balance: Int!
}

type CreatorSuspension {
  description: String!
}

type CreatorPeek {
  id: Int!
  uid: String!
  username: String!
  name: String
  profile_picture_download_expire: String
  profile_picture_download_url: String
  following: Boolean!
}

type FCMToken {
  token: String!
  created_at: String!
  updated_at: String!
}

type DefaultComposableVersionStatus {
  message: String
}

type DeletedComposableVersionStatus {
  message: String
}

type BuildingComposableVersionStatus {
  message: String
  stage: String!
}

type CancelledComposableVersionStatus {
  message: String
}

type FailedComposableVersionStatus {
  error: String!
  message: String
  stack_trace: String
}

type ARSky {
  uid: String!
  status: ARSkyStatus!
  artifacts: [ARSkyArtifact!]!
  ar_sky_capture_config: ARSkyCaptureConfig!
}

type DefaultARSkyStatus {
  message: String
}

type QueuedARSkyStatus {
  message: String
}

type ProcessingARSkyStatus {
  message: String
  processing_stage: String!
}

type FailedARSkyStatus {
  message: String
}

type ARSkyArtifact {
  artifact_type: String!
  created_at: String!
  download_url: String!
  download_expire: String!
  checksum: String!
}

type ARSkyCaptureConfig {
  device_exposure_config: DeviceExposureConfig!
  initial_forward_vector: [Float!]!
  initial_position_vector: [Float!]!
  sun_direction_forward_vector: [Float!]
  chromaticity_x: Float
  chromaticity_y: Float
  temperature: Float
  tint: Float
}

type DeviceExposureConfig {
  duration: Float!
  iso: Float!
}

type Collection {
  uid: String!
  status: CollectionStatus!
  collection_type: CollectionType!
  created_at: String!
  updated_at: String!
  nested_updated_at: String!
  in_default_collection: Boolean!
  in_favourites_collection: Boolean!
  owner: CreatorBase!
  composable_count: Int!
  collection_count: Int!
}

type CollectionBase {
  uid: String!
  status: CollectionStatus!
  collection_type: CollectionType!
  created_at: String!
  updated_at: String!
}

type CollectionMinimal {
  uid: String!
}

type CollectionPeek {
  uid: String!
  created_at: String!
  updated_at: String!
  nested_updated_at: String!
  collection_peek_type: CollectionPeekType!
  composable_count: Int!
  collection_count: Int!
  in_default_collection: Boolean!
  in_favourites_collection: Boolean!
}

type DefaultCollectionPeekType {
  message: String
}

type FavouriteCollectionPeekType {
  message: String
}

type PackCollectionPeekType {
  title: String!
  subtitle: String!
  banner_download_url: String!
  banner_download_expire: String!
}

type StoreCarouselCollectionPeekType {
  name: String!
}

type SingleAssetCollectionPeekType {
  title: String!
  subtitle: String!
  banner_download_url: String!
  banner_download_expire: String!
  composable_peek: ComposablePeek!
}

type PrivateCollectionStatus {
  message: String
}

type PublicCollectionStatus {
  message: String
}

type DeletedCollectionStatus {
  message: String
}

type DefaultCollectionType {
  message: String
}

type FavouriteCollectionType {
  message: String
}

type PackCollectionType {
  name: String!
  description: String!
  banner_image_download_url: String!
  banner_image_download_expire: String!
}

type StoreCarouselCollectionType {
  order: [String!]!
  name: String!
}

type SingleAssetCollectionType {
  message: String
}

type Tag {
  key: String!
  uid: String!
  value: String!
  weight: Int!
}

type Vector2Int {
  x: Int!
  y: Int!
}

type JobsQueryResponse {
  processing_jobs: [Job!]!
  take_jobs_to_query_result: [Job!]!
  render_token_balance: Int!
}

type TakeBatchExportResponse {
  artifacts: [RenderArtifact!]!
}

type TakeBatchDeleteResponse {
  takes_deleted: [String!]!
}

type Composable {
  uid: String!
}

type ComposableVersion {
  uid: String!
}

type AuthTokenResponse {
  custom_firebase_token: String!
}

type Render {
  uid: String!
}

type Take {
  id: Int!
}

union TakeStatus = DefaultTakeStatus | DeletedTakeStatus | FailedTakeStatus | ProcessingTakeStatus | QueuedForProcessingTakeStatus | PendingDeleteTakeStatus

union RenderStatus = DefaultRenderStatus | DeletedRenderStatus | QueuedRenderStatus | QueuedForPreparationRenderStatus | RenderingRenderStatus | PreparingRenderStatus | FailedRenderStatus | CancelledRenderStatus | PackagingRenderStatus | QueuedForRenderingRenderStatus | QueuedForPackagingRenderStatus | QueuedForVODPackagingRenderStatus | VODPackagingRenderStatus | QueuedForStabilizingRenderStatus | StabilizingRenderStatus | BuildingRenderStatus

union SplatStatus = QueuedSplatStatus | ReprocessQueuedSplatStatus | RenderingSplatStatus | QueuedForTrainingDataPreparationSplatStatus | PreparingTrainingDataSplatStatus | QueuedForSplatGenerationSplatStatus | GeneratingSplatStatus | DefaultSplatStatus | FailedSplatStatus | CancelledSplatStatus

union SplatArtifactType = GaussianSplatSplatArtifactType | ShadowPlaneSplatArtifactType | TrainingDataZstSplatArtifactType | CheckpointResultZstSplatArtifactType

union RenderArtifactType = BeautyPassRenderArtifactType | BeautyPassOptimizedRenderArtifactType | BeautyPass1KRenderArtifactType | BlendZipRenderArtifactType | VideoRenderArtifactType | ProresVideoRenderArtifactType | StabilizedVideoRenderArtifactType | ThumbnailRenderArtifactType | HlsHqRenderArtifactType | Hls720pNoAudioRenderArtifactType | HlsMasterRenderArtifactType | BeautyPass512RenderArtifactType | BlendZstRenderArtifactType | StabilizedHlsHqRenderArtifactType | MultilayerExrFramesZipRenderArtifactType | MultilayerExrFrameRenderArtifactType | AudioMixdownLinearPCMRenderArtifactType

union RenderType = ThumbnailRenderType | StillRenderType | VideoRenderType | TestRenderType

union TokenTransactionType = MintTokenTransactionType | TransferTokenTransactionType | BurnTokenTransactionType

union ComposableVersionStatus = DefaultComposableVersionStatus | DeletedComposableVersionStatus | BuildingComposableVersionStatus | CancelledComposableVersionStatus | FailedComposableVersionStatus

union ARSkyStatus = DefaultARSkyStatus | QueuedARSkyStatus | ProcessingARSkyStatus | FailedARSkyStatus

union CollectionStatus = PrivateCollectionStatus | PublicCollectionStatus | DeletedCollectionStatus

union CollectionType = DefaultCollectionType | FavouriteCollectionType | PackCollectionType | StoreCarouselCollectionType | SingleAssetCollectionType

union CollectionPeekType = DefaultCollectionPeekType | FavouriteCollectionPeekType | PackCollectionPeekType | StoreCarouselCollectionPeekType | SingleAssetCollectionPeekType

union JobType = RenderJobType | TakeJobType

union UploadSlotStatus = UnconsumedUploadSlotStatus | ConsumedUploadSlotStatus
)gql";
    // The view points at a string literal with static storage, so it stays valid for the whole run
    // and callers may keep it without copying. The raw literal ends only at its closing delimiter
    // with the gql tag, which is why the parentheses of the field arguments need no escaping. It
    // begins with a line break, which GraphQL ignores.
    return text;
}

} // namespace qh::backend::graphql::ops
