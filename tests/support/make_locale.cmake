# Builds a locale of our own from the system's locale sources for the tests
# that read numbers under it: cmake -DLOCALEDEF=... -DNAME=de_DE -DCHARMAP=UTF-8
# -DDIR=... -P make_locale.cmake makes DIR/NAME.CHARMAP. localedef's
# warnings (exit status 1 with the locale written) are shown and accepted;
# when it writes no locale, what it said is shown as a warning of the build
# and kept in DIR/NAME.CHARMAP.error, and the tests that need the locale say
# they were skipped and why (the test command fails on that skip, since the
# machine has the sources).
file(MAKE_DIRECTORY ${DIR})
set(out ${DIR}/${NAME}.${CHARMAP})
file(REMOVE ${out}.error)
execute_process(COMMAND ${LOCALEDEF} -c -i ${NAME} -f ${CHARMAP} ${out}
                RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT EXISTS ${out}/LC_NUMERIC)
  file(WRITE ${out}.error "localedef -c -i ${NAME} -f ${CHARMAP} ${out} (status ${result}): ${said}")
  message(WARNING "no test locale ${NAME}.${CHARMAP}: localedef (status ${result}) said: ${said}")
elseif(NOT result EQUAL 0 AND NOT said STREQUAL "")
  message(STATUS "localedef for ${NAME}.${CHARMAP} (status ${result}): ${said}")
endif()
