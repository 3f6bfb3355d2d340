# A build that speaks plain HTTP to anything but this machine would carry
# JSON-RPC and the node URL handed to the runtime in the clear.

# The host part of an absolute URL, without user information, port or brackets.
function(velmora_url_host url out_var)
  set(host "")
  if(url MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://(.*)$")
    set(authority "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "[/?#].*$" "" authority "${authority}")
    string(REGEX REPLACE "^.*@" "" authority "${authority}")
    if(authority MATCHES "^\\[")
      string(FIND "${authority}" "]" close)
      if(close GREATER 0)
        math(EXPR length "${close} - 1")
        string(SUBSTRING "${authority}" 1 ${length} host)
      endif()
    else()
      string(REGEX REPLACE ":[^:]*$" "" host "${authority}")
    endif()
  endif()
  set(${out_var} "${host}" PARENT_SCOPE)
endfunction()

function(velmora_is_loopback host out_var)
  string(TOLOWER "${host}" host)
  string(REGEX REPLACE "^\\[(.*)\\]$" "\\1" host "${host}")
  if(host STREQUAL "localhost" OR host STREQUAL "::1"
     OR host MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    set(${out_var} TRUE PARENT_SCOPE)
  else()
    set(${out_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Stops the configuration when the node endpoint or the pool URL is plain
# HTTP to a host that is not a loopback address, unless allowed.
function(velmora_check_transport rpc_scheme rpc_host pool_url allow_plaintext)
  if(allow_plaintext)
    return()
  endif()
  string(TOLOWER "${rpc_scheme}" scheme)
  if(scheme STREQUAL "http")
    velmora_is_loopback("${rpc_host}" loopback)
    if(NOT loopback)
      message(FATAL_ERROR
        "VELMORA_RPC_SCHEME is http but VELMORA_RPC_HOST \"${rpc_host}\" is not a loopback address: "
        "JSON-RPC and the node URL given to the runtime would travel in plaintext. "
        "Set -DVELMORA_RPC_SCHEME=https, or pass -DVELMORA_ALLOW_PLAINTEXT=ON to build it anyway.")
    endif()
  endif()
  string(TOLOWER "${pool_url}" pool)
  if(pool MATCHES "^http://")
    velmora_url_host("${pool_url}" pool_host)
    velmora_is_loopback("${pool_host}" loopback)
    if(NOT loopback)
      message(FATAL_ERROR
        "VELMORA_POOL_BASE_URL \"${pool_url}\" is plain http to \"${pool_host}\", which is not a loopback address. "
        "Use an https URL, or pass -DVELMORA_ALLOW_PLAINTEXT=ON to build it anyway.")
    endif()
  endif()
endfunction()
