# JUCE 8 from its source tree (fetched by scripts/setup.sh), and the one static library of
# JUCE modules that the processor, the editor, both deliverables and the test programs share.

set(VANTOR2_JUCE_DIR "$ENV{HOME}/.cache/vantor2/juce" CACHE PATH "JUCE 8 source tree")
if(NOT EXISTS "${VANTOR2_JUCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "No JUCE source tree at ${VANTOR2_JUCE_DIR}: run scripts/setup.sh first.")
endif()

# JUCE's own version check only accepts an exact version, so check "8.0 or later" here.
file(STRINGS "${VANTOR2_JUCE_DIR}/CMakeLists.txt" juce_project_line REGEX "project\\(JUCE VERSION")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" VANTOR2_JUCE_VERSION "${juce_project_line}")
if(NOT VANTOR2_JUCE_VERSION OR VANTOR2_JUCE_VERSION VERSION_LESS 8.0)
  message(FATAL_ERROR "JUCE 8.0 or later is needed; ${VANTOR2_JUCE_DIR} holds '${VANTOR2_JUCE_VERSION}'.")
endif()
message(STATUS "JUCE ${VANTOR2_JUCE_VERSION} from ${VANTOR2_JUCE_DIR}")

add_subdirectory("${VANTOR2_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)

find_package(PkgConfig REQUIRED)
# Debian's JUCE tree has no bundled codec or image code: use the system libraries.
pkg_check_modules(VANTOR2_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

add_library(vantor2_juce STATIC)
target_link_libraries(vantor2_juce
  PRIVATE
    juce::juce_audio_utils
    juce::juce_dsp
    juce::juce_gui_extra
  PUBLIC
    juce::juce_recommended_config_flags
    PkgConfig::VANTOR2_CODECS)
target_compile_definitions(vantor2_juce
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_PLUGINHOST_VST3=1
    # JACK (and PipeWire's JACK interface) as a device type of the standalone program. JUCE opens
    # libjack with dlopen when it scans for devices, so only the headers are needed to build and
    # the program still starts where no JACK library or server is present. The client name is
    # the one JACK's patchbays show.
    JUCE_JACK=1
    JUCE_JACK_CLIENT_NAME="Vantor2"
  INTERFACE
    $<TARGET_PROPERTY:vantor2_juce,COMPILE_DEFINITIONS>)
target_include_directories(vantor2_juce INTERFACE $<TARGET_PROPERTY:vantor2_juce,INCLUDE_DIRECTORIES>)
set_target_properties(vantor2_juce PROPERTIES
  POSITION_INDEPENDENT_CODE TRUE
  VISIBILITY_INLINES_HIDDEN TRUE
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)
