# Placeholder until the firmware image and its check land: an empty target so
# that the rest of the tree builds.
add_library(rova_firmware_image INTERFACE)
