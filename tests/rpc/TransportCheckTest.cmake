# Which build settings configure and which stop: run with
#   cmake -DSOURCE_DIR=<repository> -DGENERATOR=<generator> -DWORK_DIR=<scratch folder> -P TransportCheckTest.cmake
# A case alone runs with -DCASE=ON and the four settings.

if(CASE)
  include(${SOURCE_DIR}/cmake/VelmoraTransportCheck.cmake)
  velmora_check_transport("${RPC_SCHEME}" "${RPC_HOST}" "${POOL_URL}" "${ALLOW}")
  return()
endif()

set(failures 0)

# expect: "ok", or a piece of the message that stops the configuration.
function(check_case name scheme host pool allow expect)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DCASE=ON -DSOURCE_DIR=${SOURCE_DIR} -DRPC_SCHEME=${scheme} -DRPC_HOST=${host}
            -DPOOL_URL=${pool} -DALLOW=${allow} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_VARIABLE output)
  if(expect STREQUAL "ok")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "${name}: refused, expected to pass:\n${output}")
    endif()
  else()
    string(REPLACE "\n" " " flat "${output}")
    string(REGEX REPLACE " +" " " flat "${flat}")
    string(FIND "${flat}" "${expect}" found)
    if(result EQUAL 0 OR found EQUAL -1)
      message(SEND_ERROR "${name}: expected a stop naming \"${expect}\", got ${result}:\n${output}")
    endif()
  endif()
endfunction()

set(local_pool "http://127.0.0.1:18546")
check_case("defaults" http 127.0.0.1 ${local_pool} OFF ok)
check_case("localhost in capitals" HTTP LocalHost http://localhost:1 OFF ok)
check_case("loopback range" http 127.3.4.5 http://[::1]:18546 OFF ok)
check_case("IPv6 loopback" http ::1 ${local_pool} OFF ok)
check_case("hosted over https" https rpc.example.org https://pool.example.org OFF ok)
check_case("remote host, default scheme" http rpc.example.org ${local_pool} OFF
           "VELMORA_RPC_HOST \"rpc.example.org\" is not a loopback address")
check_case("scheme in capitals" HTTP 10.0.0.1 ${local_pool} OFF "is not a loopback address")
check_case("lookalike of a loopback name" http 127.0.0.1.example.org ${local_pool} OFF "not a loopback")
check_case("remote pool over http" https rpc.example.org http://pool.example.org:8080/api OFF
           "VELMORA_POOL_BASE_URL \"http://pool.example.org:8080/api\" is plain http to \"pool.example.org\"")
check_case("pool with user information" https rpc.example.org http://127.0.0.1@pool.example.org OFF
           "plain http to \"pool.example.org\"")
check_case("switch allows plaintext" http rpc.example.org http://pool.example.org ON ok)

# The top level applies it before anything else is looked for.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/remote -G ${GENERATOR} -DVELMORA_RPC_HOST=rpc.example.org
          -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF
  RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_VARIABLE output)
string(FIND "${output}" "VELMORA_ALLOW_PLAINTEXT=ON" found)
if(result EQUAL 0 OR found EQUAL -1)
  message(SEND_ERROR "a remote host over http configured (${result}):\n${output}")
endif()
# The README's hosted line still configures.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/hosted -G ${GENERATOR} -DVELMORA_RPC_SCHEME=https
          -DVELMORA_RPC_HOST=rpc.example.org -DVELMORA_RPC_PORT=443 -DVELMORA_POOL_BASE_URL=https://pool.example.org
          -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF
  RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_VARIABLE output)
if(NOT result EQUAL 0)
  message(SEND_ERROR "the hosted build line no longer configures:\n${output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
