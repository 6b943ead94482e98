# wx::<component> targets for CMake versions whose FindwxWidgets does not
# make them (before 3.27). Each target carries the compile flags of the
# whole find_package() call and the libraries wx-config names for its own
# component, so a target that needs only wx::base links only wxBase.
if(TARGET wx::base OR NOT wxWidgets_FOUND)
  return()
endif()

foreach(component richtext html xml adv core base)
  add_library(wx::${component} INTERFACE IMPORTED GLOBAL)
  target_include_directories(wx::${component} SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(wx::${component} INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(wx::${component} INTERFACE ${wxWidgets_CXX_FLAGS})
  if(wxWidgets_CONFIG_EXECUTABLE)
    execute_process(COMMAND ${wxWidgets_CONFIG_EXECUTABLE} --libs ${component}
                    OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      set(libs ${wxWidgets_LIBRARIES})
    else()
      separate_arguments(libs UNIX_COMMAND "${libs}")
    endif()
  else()
    set(libs ${wxWidgets_LIBRARIES})
  endif()
  target_link_libraries(wx::${component} INTERFACE ${libs})
endforeach()
