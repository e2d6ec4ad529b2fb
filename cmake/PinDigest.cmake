# Writes a header pinning the SHA-256 of INPUT (the credential broker as built) into OUTPUT.
file(SHA256 "${INPUT}" digest)
set(content "#pragma once\n\n// The SHA-256 of the credential broker built with this application; written by the build.\nnamespace sonvela {\ninline constexpr const char* kPinnedBrokerDigest = \"${digest}\";\n}\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" existing)
endif()
if(NOT existing STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
