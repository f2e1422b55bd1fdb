# The Windows suite under Wine: one emulator start per executable, since
# starting Wine for each case would cost more than running them.
#
# Left out there, by suite: the cases that hand one text to the host as a
# path and to the library as a URL. On POSIX hosts the two are the same text;
# with drive letters the host's "/tmp/x" (which Wine reads as the Unix path)
# is the URL "/z/tmp/x", and these cases have not been split into the two
# forms yet. Also left out: one listing that relies on "B" and "b" being two
# files, which a Windows file system does not allow.
set(BW_WINDOWS_PATH_CASES_test_vfs
  PlainStreams Cases/PlainStreamLines Cases/PlainStreamModes Cases/PlainStreamPutS
  Cases/PlainStreamUrls CurrentDirectory TreeStreams)
set(BW_WINDOWS_PATH_CASES_test_vfs_api
  Chdir Codes/PakMkdir Copying HostileEntryCopy InsidePak Lengths/HostListingPathLength
  Modes/HostWritePermission Mounting Paths/HostDirectorySearchStart PlainStat Road
  Sizes/CopySizes Sources/RefusedMount Targets/CopyTargetKind)
set(BW_WINDOWS_PATH_CASES_test_pak
  Cases/PakAcceptedArchive Cases/PakFileRead Cases/PakHeaderRead Cases/PakHeaderReject
  Cases/PakHostileArchive Cases/PakHostileLayout Counts/PakWrittenTable PakAcceptedArchive
  PakEmptyArchive PakFileBehaviour PakFileStorage PakHeaderRead PakHeaderWrite PakMount
  PakStorage PakUmount PakWriteBack Trees/PakWriteBack)
set(BW_WINDOWS_PATH_CASES_test_pak_memory Cases/PakMountMemory)
set(BW_WINDOWS_PATH_CASES_test_sample ArchiveSaves Formats/ArchiveLoads)
set(BW_WINDOWS_PATH_CASES_test_tool
  BwtoolAddDestinations/PakRefusedAddTest BwtoolCatPaths/PakCatRefusalTest
  BwtoolPakDamage/PakDamageTest BwtoolPakTest)
set(BW_WINDOWS_SINGLE_CASES_test_tool BwtoolTest.DemoMakesAMixAndAnArchiveWithoutASoundDevice)
set(BW_WINDOWS_SINGLE_CASES_test_vfs_api
  HostDirectorySearch.YieldsDotsFirstThenNamesInAscendingByteOrder)

function(bw_add_windows_test name)
  set(left_out ${BW_WINDOWS_SINGLE_CASES_${name}})
  foreach(suite ${BW_WINDOWS_PATH_CASES_${name}})
    list(APPEND left_out "${suite}.*")
  endforeach()
  set(filter "")
  if(left_out)
    list(JOIN left_out ":" joined)
    set(filter "--gtest_filter=-${joined}")
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 ${filter})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
