# The test build's update settings: endpoints on 127.0.0.1, a test minisign
# key and a test certificate authority, all made in this build folder by
# tests/e2e/update/make-fixtures.sh. The automation build (the one the
# end-to-end suite drives) takes them, so no test run ever contacts the
# maker's servers; "vellomar-update-next" is the same build one version
# ahead, the content of the update packages the tests serve.
#
# The two ports come from the build folder's path, so suites of different
# checkouts running side by side do not meet. The suite reads everything from
# <build>/update-test/settings.json.
set(UPDATE_TEST_DIR ${CMAKE_BINARY_DIR}/update-test)
# The next version is the project's with its minor number raised.
math(EXPR next_minor "${PROJECT_VERSION_MINOR} + 1")
set(UPDATE_TEST_NEXT_VERSION ${PROJECT_VERSION_MAJOR}.${next_minor}.0)
find_program(MINISIGN minisign)
find_program(OPENSSL openssl)
if(NOT MINISIGN OR NOT OPENSSL)
  message(FATAL_ERROR "minisign and openssl are needed for the test build (scripts/install-deps.sh)")
endif()
execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/tests/e2e/update/make-fixtures.sh ${UPDATE_TEST_DIR}
                RESULT_VARIABLE fixtures_made)
if(NOT fixtures_made EQUAL 0)
  message(FATAL_ERROR "cannot make the update test fixtures in ${UPDATE_TEST_DIR}")
endif()
execute_process(COMMAND base64 -w0 ${UPDATE_TEST_DIR}/test.pub OUTPUT_VARIABLE test_pubkey
                OUTPUT_STRIP_TRAILING_WHITESPACE)

string(SHA1 build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${build_hash}" 0 4 port_hex)
math(EXPR port_offset "0x${port_hex} % 5000 * 2")
math(EXPR UPDATE_TEST_PORT_1 "20000 + ${port_offset}")
math(EXPR UPDATE_TEST_PORT_2 "${UPDATE_TEST_PORT_1} + 1")
set(endpoint_1 "https://127.0.0.1:${UPDATE_TEST_PORT_1}/updates/latest.json")
set(endpoint_2 "https://127.0.0.1:${UPDATE_TEST_PORT_2}/updates/latest.json")

foreach(variant test test_next)
  if(variant STREQUAL "test")
    set(version ${PROJECT_VERSION})
  else()
    set(version ${UPDATE_TEST_NEXT_VERSION})
  endif()
  vellomar_config_library(vellomar_config_${variant} VERSION ${version}
    ENDPOINT_1 ${endpoint_1} ENDPOINT_2 ${endpoint_2} PUBKEY ${test_pubkey} CA_FILE ${UPDATE_TEST_DIR}/ca.pem)
endforeach()

file(WRITE ${UPDATE_TEST_DIR}/settings.json "{
  \"version\": \"${PROJECT_VERSION}\",
  \"nextVersion\": \"${UPDATE_TEST_NEXT_VERSION}\",
  \"ports\": [${UPDATE_TEST_PORT_1}, ${UPDATE_TEST_PORT_2}],
  \"dir\": \"${UPDATE_TEST_DIR}\"
}
")
