# The Windows suite under Wine: one emulator start per executable, since
# starting Wine for each case would cost more than running them.
function(bw_add_windows_test name)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
