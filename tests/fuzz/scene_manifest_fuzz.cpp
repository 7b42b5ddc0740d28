// The scene manifest (scene.yaml) of a scene folder: YAML to a map, the map
// to the manifest record.

#include "core/yaml_map_converter.h"
#include "fuzz_input.h"
#include "model/scene_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qh::fuzz::refusedOrRead([&] {
        const qh::core::Json map = qh::core::YamlMapConverter::parseMap(qh::fuzz::text(data, size));
        (void)qh::model::SceneFile::fromJson(map);
    });
    return 0;
}
