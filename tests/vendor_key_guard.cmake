# The build refuses the public demo key unless a test build says so, whatever
# file the key is in, and takes any other key:
#   cmake -DROOT=SOURCES -DWORK=SCRATCH -P vendor_key_guard.cmake
# Each case runs the key's step of the configuration (bv_vendor_key_header)
# in a cmake of its own: "-DSTEP=header -DKEY=... -DALLOW=... -DOUT=...".
if(STEP STREQUAL "header")
  set(BV_VENDOR_KEY "${KEY}")
  set(BV_ALLOW_DEMO_KEY ${ALLOW})
  include("${ROOT}/cmake/VendorKey.cmake")
  bv_vendor_key_header("${OUT}")
  return()
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# The demo key under another name, and a key of our own.
configure_file("${ROOT}/server/demo-key/vendor.pub.pem" "${WORK}/renamed.pem" COPYONLY)
find_program(OPENSSL openssl REQUIRED)
execute_process(COMMAND ${OPENSSL} ecparam -name prime256v1 -genkey -noout -out "${WORK}/own.pem" RESULT_VARIABLE rc)
execute_process(COMMAND ${OPENSSL} pkey -in "${WORK}/own.pem" -pubout -out "${WORK}/own.pub.pem" RESULT_VARIABLE rc2)
if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0)
  message(FATAL_ERROR "openssl could not make a key")
endif()

# KEY ALLOW: whether the configuration goes on.
foreach(case "renamed.pem;OFF;refused" "renamed.pem;ON;taken" "own.pub.pem;OFF;taken")
  list(GET case 0 key)
  list(GET case 1 allow)
  list(GET case 2 want)
  file(REMOVE "${WORK}/key.h")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSTEP=header -DROOT=${ROOT} -DKEY=${WORK}/${key} -DALLOW=${allow}
                          -DOUT=${WORK}/key.h -P "${CMAKE_CURRENT_LIST_FILE}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(got taken)
  if(NOT rc EQUAL 0)
    set(got refused)
  endif()
  # CMake wraps the message where the path's length makes it.
  string(REGEX REPLACE "[ \n]+" " " flat "${err}")
  if(NOT got STREQUAL want)
    message(SEND_ERROR "${key} with BV_ALLOW_DEMO_KEY=${allow}: ${got}, expected ${want}\n${err}")
  elseif(got STREQUAL refused AND NOT flat MATCHES "is the public demo key of server/demo-key")
    message(SEND_ERROR "${key}: refused without naming the demo key:\n${err}")
  elseif(got STREQUAL taken)
    file(READ "${WORK}/key.h" header)
    if(NOT header MATCHES "#define BV_HAS_VENDOR_KEY 1")
      message(SEND_ERROR "${key}: no key in the header:\n${header}")
    endif()
  endif()
endforeach()
