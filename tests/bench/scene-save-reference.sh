#!/usr/bin/env bash
# A scene save done with standard tools, one step after another: GNU tar of the
# folder, quorvel-diff from the final archive, md5sum of the delta and the tar,
# curl of CreateUploadSlot, curl -F to the slot and curl of the version update.
#
# usage: scene-save-reference.sh INFO BASE-URL VERSION-ID OUT-FOLDER QUORVEL-DIFF
#   INFO: "folder", "final" and "token" lines as scene_save_bench writes them.
set -euo pipefail
info=${1:?info}
base=${2:?base url}
version=${3:?version id}
out=${4:?out folder}
diff=${5:?quorvel-diff}
mkdir -p "$out"
folder=$(awk -F'\t' '$1 == "folder" {print $2}' "$info")
final=$(awk -F'\t' '$1 == "final" {print $2}' "$info")
token=$(awk -F'\t' '$1 == "token" {print $2}' "$info")

b64() { md5sum "$1" | cut -d' ' -f1 | xxd -r -p | base64; }

tar --format=pax -cf "$out/scene.tar" -C "$folder" .
"$diff" -f -c-zstd-0 "$final" "$out/scene.tar" "$out/scene.blend_delta" >/dev/null
delta_md5=$(b64 "$out/scene.blend_delta")
tar_md5=$(b64 "$out/scene.tar")

slot=$(curl -s -f -H "Authorization: $token" -H 'Content-Type: application/json' \
  -d "{\"operationName\":\"CreateUploadSlot\",\"query\":\"mutation CreateUploadSlot { __typename }\",\"variables\":{\"upload_slot_in\":{\"checksum\":\"$delta_md5\",\"file_class\":\"scene_blend_delta\"}}}" \
  "$base/graphql")
mapfile -t form < <(python3 -c '
import json, sys
s = json.loads(sys.argv[1])["data"]["createUploadSlot"]
print(s["uid"]); print(s["upload_params"]["url"])
for k, v in json.loads(s["upload_params"]["fields"]).items():
    print(f"{k}={v}")' "$slot")
args=()
for field in "${form[@]:2}"; do args+=(-F "$field"); done
status=$(curl -s -o /dev/null -w '%{http_code}' "${args[@]}" -F "file=@$out/scene.blend_delta;type=application/octet-stream" "${form[1]}")
[ "$status" = 204 ] || { echo "the upload got $status" >&2; exit 1; }
curl -s -f -o /dev/null -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d "{\"name\":\"Blend Original\",\"platform_type\":\"BlenderPlatformType\",\"auto_generate_proxy\":false,\"composable_type_in\":{\"previous_content_version\":1,\"composable_type_key\":\"SceneComposableType\",\"scene_type\":{\"scene_type_key\":\"BlenderComposableSceneType\",\"delta_update\":{\"blend_delta_upload_slot_uid\":\"${form[0]}\",\"blend_final_checksum\":\"$tar_md5\"}}}}" \
  "$base/composable-api/v2/composable-versions/$version/update"
