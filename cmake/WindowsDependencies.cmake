# The libraries of the Windows build: static archives cross-built from
# Debian's source packages by scripts/windows-deps.sh into ZOR_WINDOWS_PREFIX
# (see cmake/windows-toolchain.cmake), as the targets the Linux build gets
# from its packages.
if(NOT ZOR_WINDOWS_PREFIX OR NOT EXISTS ${ZOR_WINDOWS_PREFIX}/.complete)
  message(FATAL_ERROR "ZOR_WINDOWS_PREFIX must name the output of scripts/windows-deps.sh")
endif()

# The folders built for Windows so far, from the bottom of the dependency order.
set(ZOR_FOLDERS platform core support delivery evtx syslog beats config collection management service)

# The oldest Windows the program runs on: 10 (mingw-w64's default too).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)
# What <windows.h> declares is cut to what the program needs. NOUSER and
# NOSERVICE keep its macros (PostMessage, SERVICE_CONTROL_STOP, ...) off the
# names of platform/ that mean the same; the few sources that call those
# parts of the system undefine them.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX NOUSER NOSERVICE NOGDI NOMCX NOIME)

set(OPENSSL_ROOT_DIR ${ZOR_WINDOWS_PREFIX})
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
# A static OpenSSL on Windows needs the system's socket and crypto libraries.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)

function(zor_windows_archive target archive)
  cmake_parse_arguments(ARG "" "" "DEFINES;LINK" ${ARGN})
  find_library(ZOR_${archive}_FILE ${archive} REQUIRED NO_DEFAULT_PATH PATHS ${ZOR_WINDOWS_PREFIX}/lib)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${ZOR_${archive}_FILE}
    INTERFACE_INCLUDE_DIRECTORIES ${ZOR_WINDOWS_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${ARG_LINK}")
endfunction()

zor_windows_archive(zor_pcre2 libpcre2-8.a DEFINES PCRE2_STATIC)
zor_windows_archive(zor_pugixml libpugixml.a)
zor_windows_archive(CURL::libcurl libcurl.a DEFINES CURL_STATICLIB LINK "OpenSSL::SSL;ws2_32;crypt32;bcrypt")

# Header-only libraries, copied into the prefix.
foreach(target nlohmann_json::nlohmann_json CLI11::CLI11 PkgConfig::HTTPLIB)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ZOR_WINDOWS_PREFIX}/include)
endforeach()
# The HTTP library's server and client over Winsock, with TLS.
set_property(TARGET PkgConfig::HTTPLIB PROPERTY INTERFACE_LINK_LIBRARIES OpenSSL::SSL ws2_32)
set_property(TARGET PkgConfig::HTTPLIB PROPERTY INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_OPENSSL_SUPPORT)

# The system libraries the Windows side of platform/ calls.
set(ZOR_PLATFORM_SYSTEM_LIBS ws2_32 wintrust ole32 shell32 advapi32 user32 psapi)

# Whether the program will be signed: then it refuses to start without a valid
# signature. This tree's own builds cannot be signed, so by default a program
# without any signature starts (one with an invalid signature never does).
option(ZOR_SIGNED_PROGRAM "Refuse to start when the program carries no signature" OFF)
if(NOT ZOR_SIGNED_PROGRAM)
  add_compile_definitions(ZOR_UNSIGNED_PROGRAM)
endif()
