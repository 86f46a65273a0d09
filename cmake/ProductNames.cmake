# The product's names and ids are written once, in platform/ProductNames.h. The top-level
# CMakeLists.txt includes this, which reads the ones the build and the scripts need into KELVAN_*
# variables and writes them into product-names.txt in the build folder for the scripts.
set(KELVAN_PRODUCT_NAMES_HEADER ${PROJECT_SOURCE_DIR}/platform/ProductNames.h)
file(READ ${KELVAN_PRODUCT_NAMES_HEADER} KELVAN_PRODUCT_NAMES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELVAN_PRODUCT_NAMES_HEADER})

function(kelvan_product_name variable constant)
    if(NOT KELVAN_PRODUCT_NAMES MATCHES "${constant}\\[\\] = L?\"([^\"]+)\"")
        message(FATAL_ERROR "platform/ProductNames.h has no ${constant} in the form CMake reads")
    endif()
    set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

kelvan_product_name(KELVAN_DRIVER_NAME kDriverRegisteredName)
kelvan_product_name(KELVAN_DRIVER_NAME_WIDE kDriverRegisteredNameW)
if(NOT KELVAN_DRIVER_NAME STREQUAL KELVAN_DRIVER_NAME_WIDE)
    message(FATAL_ERROR "platform/ProductNames.h spells the driver's registered name two ways")
endif()
kelvan_product_name(KELVAN_PLUGIN_FILE kPluginFileName)
get_filename_component(KELVAN_PLUGIN_STEM ${KELVAN_PLUGIN_FILE} NAME_WE)
kelvan_product_name(KELVAN_DEMO_DRIVER_CLASS_ID kDemoDriverClassIdText)
kelvan_product_name(KELVAN_SYSTEM_AUDIO_CLASS_ID kSystemAudioClassIdText)
kelvan_product_name(KELVAN_JACK_CLASS_ID kJackDriverClassIdText)
kelvan_product_name(KELVAN_JACK_CLIENT_NAME kJackClientName)

configure_file(${CMAKE_CURRENT_LIST_DIR}/product-names.txt.in ${CMAKE_BINARY_DIR}/product-names.txt
               @ONLY)
