# wx::base, wx::core and wx::adv of a toolkit cross-built for Windows, from
# its wx-config (Q4729_WX_CONFIG): CMake's FindwxWidgets does not take a
# cross-built toolkit. The static libraries and the system libraries they
# need come in the order wx-config gives them.
execute_process(COMMAND ${Q4729_WX_CONFIG} --cxxflags
                OUTPUT_VARIABLE _wx_cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _wx_result)
if(NOT _wx_result EQUAL 0)
  message(FATAL_ERROR "${Q4729_WX_CONFIG} --cxxflags failed")
endif()
separate_arguments(_wx_cxxflags UNIX_COMMAND "${_wx_cxxflags}")

set(wxWidgets_INCLUDE_DIRS)
set(wxWidgets_DEFINITIONS)
set(_wx_options)
foreach(flag IN LISTS _wx_cxxflags)
  if(flag MATCHES "^-I(.*)")
    list(APPEND wxWidgets_INCLUDE_DIRS ${CMAKE_MATCH_1})
  elseif(flag MATCHES "^-D(.*)")
    list(APPEND wxWidgets_DEFINITIONS ${CMAKE_MATCH_1})
  else()
    list(APPEND _wx_options ${flag})
  endif()
endforeach()

foreach(component adv core base)
  execute_process(COMMAND ${Q4729_WX_CONFIG} --libs ${component}
                  OUTPUT_VARIABLE _wx_libs OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _wx_result)
  if(NOT _wx_result EQUAL 0)
    message(FATAL_ERROR "${Q4729_WX_CONFIG} --libs ${component} failed")
  endif()
  separate_arguments(_wx_libs UNIX_COMMAND "${_wx_libs}")
  add_library(wx::${component} INTERFACE IMPORTED GLOBAL)
  # Plain (not system) include folders: the resource compiler takes them too.
  target_include_directories(wx::${component} INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(wx::${component} INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(wx::${component} INTERFACE ${_wx_options})
  target_link_libraries(wx::${component} INTERFACE ${_wx_libs})
endforeach()
set(wxWidgets_FOUND TRUE)
message(STATUS "Toolkit for Windows: ${Q4729_WX_CONFIG}")
