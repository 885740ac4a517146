# Compiler settings shared by every target of the project's own code.
function(zenla_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ZENLA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
