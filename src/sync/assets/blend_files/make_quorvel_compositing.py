# Builds quorvel_compositing.blend, the compositing scene the app ships.
#
# Run it with Blender in the background, from this folder:
#
#   blender --background --factory-startup --python make_quorvel_compositing.py -- quorvel_compositing.blend
#
# then write the new file's MD5 (lowercase hex) into
# quorvel_compositing.blend.checksum, so that the app unpacks the new file
# under a new name.
#
# The scene "QuorvelCompositing" holds a camera and a compositor node tree
# that lays the render over a backplate image: the Render Layers image goes
# over the backplate through an Alpha Over node, into the Composite output
# (and a Viewer). The link add-on fills the backplate image and the frame
# settings from a take; the names below are what it looks for.

import sys

import bpy

SCENE_NAME = "QuorvelCompositing"
COMPOSITOR_VERSION = "QuorvelCompositing_v1_1_4"


def output_path():
    argv = sys.argv
    if "--" not in argv or argv.index("--") + 1 >= len(argv):
        raise SystemExit("usage: blender -b --factory-startup --python make_quorvel_compositing.py -- <output.blend>")
    return argv[argv.index("--") + 1]


def empty_file():
    # Start from nothing: no default cube, light or extra scenes.
    bpy.ops.wm.read_factory_settings(use_empty=True)
    for block in (bpy.data.objects, bpy.data.cameras, bpy.data.lights, bpy.data.meshes, bpy.data.materials):
        for item in list(block):
            block.remove(item)


def build_scene():
    scene = bpy.data.scenes[0]
    scene.name = SCENE_NAME
    scene["quorvel_compositor_version"] = COMPOSITOR_VERSION
    scene.render.resolution_x = 1920
    scene.render.resolution_y = 1080
    scene.render.resolution_percentage = 100
    scene.render.film_transparent = True  # the backplate shows through where nothing was rendered
    scene.frame_start = 1
    scene.frame_end = 1

    camera_data = bpy.data.cameras.new("QuorvelCamera")
    camera_data.lens = 26.0
    camera = bpy.data.objects.new("QuorvelCamera", camera_data)
    camera.location = (0.0, -4.0, 1.5)
    camera.rotation_euler = (1.3, 0.0, 0.0)
    scene.collection.objects.link(camera)
    scene.camera = camera
    return scene


def build_compositor(scene):
    scene.use_nodes = True
    tree = scene.node_tree
    for node in list(tree.nodes):
        tree.nodes.remove(node)

    render = tree.nodes.new("CompositorNodeRLayers")
    render.name = render.label = "Render"
    render.scene = scene
    render.location = (-400, -150)

    backplate_image = bpy.data.images.new("Backplate", width=16, height=9, alpha=False)
    backplate_image.generated_color = (0.0, 0.0, 0.0, 1.0)
    backplate = tree.nodes.new("CompositorNodeImage")
    backplate.name = backplate.label = "Backplate"
    backplate.image = backplate_image
    backplate.location = (-400, 150)

    # The backplate, scaled to the render's size, is the background.
    fit = tree.nodes.new("CompositorNodeScale")
    fit.name = fit.label = "Fit Backplate"
    fit.space = "RENDER_SIZE"
    fit.frame_method = "CROP"
    fit.location = (-150, 150)

    over = tree.nodes.new("CompositorNodeAlphaOver")
    over.name = over.label = "Render Over Backplate"
    over.use_premultiply = True
    over.location = (100, 0)

    composite = tree.nodes.new("CompositorNodeComposite")
    composite.name = composite.label = "Composite"
    composite.use_alpha = True
    composite.location = (350, 0)

    viewer = tree.nodes.new("CompositorNodeViewer")
    viewer.name = viewer.label = "Viewer"
    viewer.location = (350, -200)

    links = tree.links
    links.new(backplate.outputs["Image"], fit.inputs["Image"])
    links.new(fit.outputs["Image"], over.inputs[1])
    links.new(render.outputs["Image"], over.inputs[2])
    links.new(over.outputs["Image"], composite.inputs["Image"])
    links.new(over.outputs["Image"], viewer.inputs["Image"])


def main():
    target = output_path()
    empty_file()
    scene = build_scene()
    build_compositor(scene)
    bpy.context.preferences.filepaths.save_version = 0  # no "<name>.blend1" beside an earlier file
    bpy.ops.wm.save_as_mainfile(filepath=target, compress=True, relative_remap=False)
    print("wrote", target)


main()
