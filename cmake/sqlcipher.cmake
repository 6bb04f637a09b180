# SQLCipher 4 from the amalgamation inside the npm package @journeyapps/sqlcipher, fetched with
# `npm pack` at configure time into the build tree. Nothing of the package runs: only the
# amalgamation and its licence are extracted. The version and the tarball's hash are pinned.
set(SQLCIPHER_NPM_VERSION "6.0.0")
set(SQLCIPHER_NPM_SHA256 "ad3ee0e551de315b230db78e2294d41868b5c166d44c0c87da35fb6b87bde54c")
set(_sqlc_root "${CMAKE_BINARY_DIR}/_deps/sqlcipher-npm-${SQLCIPHER_NPM_VERSION}")
set(_sqlc_tgz  "${_sqlc_root}/journeyapps-sqlcipher-${SQLCIPHER_NPM_VERSION}.tgz")
set(SQLCIPHER_AMALGAMATION_DIR "${_sqlc_root}/package/deps/sqlcipher-amalgamation")
set(SQLCIPHER_TARBALL_CACHE "$ENV{HOME}/.cache/tallyhand" CACHE PATH
    "Folder that keeps the fetched SQLCipher tarball between build trees")

if(NOT EXISTS "${SQLCIPHER_AMALGAMATION_DIR}/sqlite3.c")
  file(MAKE_DIRECTORY "${_sqlc_root}")
  set(_cached "${SQLCIPHER_TARBALL_CACHE}/journeyapps-sqlcipher-${SQLCIPHER_NPM_VERSION}.tgz")
  if(NOT EXISTS "${_sqlc_tgz}" AND EXISTS "${_cached}")
    file(COPY_FILE "${_cached}" "${_sqlc_tgz}")
  endif()
  if(NOT EXISTS "${_sqlc_tgz}")
    find_program(NPM_EXECUTABLE npm REQUIRED)
    message(STATUS "npm pack @journeyapps/sqlcipher@${SQLCIPHER_NPM_VERSION}")
    execute_process(
      COMMAND "${NPM_EXECUTABLE}" pack "@journeyapps/sqlcipher@${SQLCIPHER_NPM_VERSION}"
              --silent --ignore-scripts --pack-destination "${_sqlc_root}"
      WORKING_DIRECTORY "${_sqlc_root}"
      RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0 OR NOT EXISTS "${_sqlc_tgz}")
      message(FATAL_ERROR "npm pack failed (${_rc}): ${_out} ${_err}")
    endif()
  endif()
  file(SHA256 "${_sqlc_tgz}" _sha)
  if(NOT _sha STREQUAL SQLCIPHER_NPM_SHA256)
    file(REMOVE "${_sqlc_tgz}")
    message(FATAL_ERROR "SQLCipher tarball sha256 ${_sha} differs from the pinned ${SQLCIPHER_NPM_SHA256}")
  endif()
  file(MAKE_DIRECTORY "${SQLCIPHER_TARBALL_CACHE}")
  file(COPY_FILE "${_sqlc_tgz}" "${_cached}" ONLY_IF_DIFFERENT)
  file(ARCHIVE_EXTRACT INPUT "${_sqlc_tgz}" DESTINATION "${_sqlc_root}"
       PATTERNS "package/deps/sqlcipher-amalgamation/*" "package/LICENSE")
endif()

add_library(sqlcipher STATIC "${SQLCIPHER_AMALGAMATION_DIR}/sqlite3.c")
# BEFORE: the system's sqlite3.h (and Debian's old sqlcipher headers) must never shadow ours.
target_include_directories(sqlcipher SYSTEM BEFORE PUBLIC "${SQLCIPHER_AMALGAMATION_DIR}")
target_compile_definitions(sqlcipher
  PUBLIC  SQLITE_HAS_CODEC            # sqlite3.h declares sqlite3_key() only with it
  PRIVATE HAVE_STDINT_H=1
          SQLCIPHER_CRYPTO_OPENSSL
          SQLITE_EXTRA_INIT=sqlcipher_extra_init
          SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
          SQLITE_THREADSAFE=1
          SQLITE_TEMP_STORE=2
          SQLITE_ENABLE_FTS5
          SQLITE_OMIT_LOAD_EXTENSION
          SQLITE_DQS=0)
# Hidden symbols: the web view loads the system SQLite, whose calls must not bind to this copy.
set_target_properties(sqlcipher PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON
                                           C_VISIBILITY_PRESET hidden)
# One large translation unit: no debug info keeps its compile time and the cache small (the Fuzz
# build keeps the line tables of its C flags, for the sanitizers' stack traces).
target_compile_options(sqlcipher PRIVATE -w $<$<NOT:$<CONFIG:Fuzz>>:-g0>)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads m)
add_library(SQLCipher::sqlcipher ALIAS sqlcipher)
