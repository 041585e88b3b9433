# Reads profiles/${VOSTREL_PROFILE}.json and writes generated/build_config.hpp.
set(VOSTREL_PROFILE_FILE ${CMAKE_CURRENT_SOURCE_DIR}/profiles/${VOSTREL_PROFILE}.json)
if(NOT EXISTS ${VOSTREL_PROFILE_FILE})
  message(FATAL_ERROR "No deployment profile ${VOSTREL_PROFILE_FILE}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VOSTREL_PROFILE_FILE})
file(READ ${VOSTREL_PROFILE_FILE} _profile)

foreach(_key apiBaseUrl webOrigin storageOrigin fontStylesheetOrigin fontFileOrigin
             anthropicApiUrl updateEndpoint updatePubkey keyPrefix devUrl)
  string(JSON _value GET "${_profile}" ${_key})
  set(VOSTREL_PROFILE_${_key} "${_value}")
endforeach()
string(JSON VOSTREL_PROFILE_realtimeEndpoint GET "${_profile}" realtime endpoint)
string(JSON VOSTREL_PROFILE_realtimePort GET "${_profile}" realtime port)
string(JSON VOSTREL_PROFILE_realtimeTls GET "${_profile}" realtime tls)

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/build_config.hpp @ONLY)
