# Warning flags for the project's own targets (not for JUCE's sources).
add_library(vantor2_warnings INTERFACE)
target_compile_options(vantor2_warnings INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wno-unused-parameter>)
