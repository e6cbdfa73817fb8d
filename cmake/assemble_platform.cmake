# Copies what the platform ships into the platform folder:
#   cmake -DSRC=<repo> -DDEST=<platform folder> -P assemble_platform.cmake
file(MAKE_DIRECTORY ${DEST}/static ${DEST}/data)
file(GLOB web_files ${SRC}/web/*)
foreach(f ${web_files})
  file(COPY ${f} DESTINATION ${DEST}/static)
endforeach()
foreach(name roads.json airports.json airlines.json)
  file(COPY ${SRC}/data/${name} DESTINATION ${DEST}/data)
endforeach()
if(EXISTS ${SRC}/installer/launchers/start-corvantis.sh)
  file(COPY ${SRC}/installer/launchers/start-corvantis.sh DESTINATION ${DEST}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
