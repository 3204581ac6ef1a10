# Brings the program folder users run (PROGRAM) up to date with the freshly built staging folder
# (STAGING), as an installation's update would: programs and delivered files are replaced, but what
# the site has made its own stays once it exists — the worklist database with its definition file
# and mapping, and the settings files the programs and the operator write.
cmake_minimum_required(VERSION 3.25)
set(kept
  Portico/database/Orvdb.mdb
  Portico/dicom.sql
  Portico/HL7.ini
  Portico/dicom.ini
  Portico/odbc.ini
  Portico/config.ini
  Portico/WorklistQuery.sql
  Portico/DBgrid.txt)
# A folder whose database was deleted gets the delivered definition file and mapping with the
# delivered database, so the three match again.
if(NOT EXISTS ${PROGRAM}/Portico/database/Orvdb.mdb)
  list(REMOVE_ITEM kept Portico/dicom.sql Portico/HL7.ini)
endif()
file(GLOB_RECURSE files RELATIVE ${STAGING} ${STAGING}/*)
foreach(f IN LISTS files)
  set(to ${PROGRAM}/${f})
  if(EXISTS ${to})
    if(f IN_LIST kept)
      continue()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${STAGING}/${f} ${to} RESULT_VARIABLE differs)
    if(differs EQUAL 0)
      continue()
    endif()
    # Removed first: a program that is running keeps its old file and is replaced all the same.
    file(REMOVE ${to})
  endif()
  get_filename_component(dir ${to} DIRECTORY)
  file(COPY ${STAGING}/${f} DESTINATION ${dir})
endforeach()
# The folder holds patient data: owner and group only, as in staging/, also for what an earlier
# build laid down open and for the folders made for the copies.
execute_process(COMMAND chmod -R u=rwX,g=rX,o= ${PROGRAM})
